/*
 * Writes the validators' console output and takes findings from it. Each print routine writes its
 * text, and when a recorder is set the same text is added to a partial line for standard output or
 * standard error. Each completed line that holds ERROR, FAILURE or WARNING becomes a finding sent
 * to the recorder. A finding copies the current place, takes any condition from a failed check and
 * any values noted before it, and then clears them. While a findings_mute object lives, nothing is
 * printed, noted or recorded.
 */
#include "util.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// logout prints only when its level is at most this.
int32_t g_verbose_level = 0;

namespace {
// Whether the next logout starts a line and so gets the "[DEMUX]: " prefix.
bool is_newline = true;
// When set, check_failed prints each '/' of the source path as a backslash.
bool backslash_paths = false;

// Findings state: the recorder, the current place, and what waits to be
// attached to the next finding.
finding_recorder* recorder = nullptr;
// Copied into each finding; callers change it through findings_place().
finding_place place;
std::string pending_condition;
std::string pending_expected;
std::string pending_found;
// Expected and found attach only while this is set, so noted values go with the next finding
// alone.
bool have_values = false;
// Text printed since the last newline, per output.
std::string partial_out;
// Kept apart per output, so interleaved standard output and standard error text never join into
// one line.
std::string partial_err;
// Nesting depth of findings_mute objects: nothing is printed while above 0.
int mute_depth = 0;

// std::min works because npos is the largest size_t: "x ERROR" gives e = 2 and w = npos, so the
// line is an error.
void record_line(std::string_view line)
{
    // "FAILURE" is how the E-AC-3 compliance texts mark an error.
    const size_t e = std::min(line.find("ERROR"), line.find("FAILURE"));
    const size_t w = line.find("WARNING");
    if (e == std::string_view::npos && w == std::string_view::npos) {
        return;
    }
    finding f;
    // The earlier keyword decides: "WARNING: ERROR" has w = 0 and e = 9, so it is a warning.
    f.severity = e < w ? finding_severity::error : finding_severity::warning;
    f.text = line;
    f.condition = std::move(pending_condition);
    if (have_values) {
        f.expected = std::move(pending_expected);
        f.found = std::move(pending_found);
    }
    f.place = place;
    pending_condition.clear();
    pending_expected.clear();
    pending_found.clear();
    have_values = false;
    // Reached only through take_text, which runs only with a recorder set, so recorder is not null
    // here.
    recorder->record(f);
}

// Adds printed text to the output's partial line and records each line it
// completes.
void take_text(FILE* f, std::string_view text)
{
    // Any stream other than stderr is counted as standard output.
    std::string& partial = f == stderr ? partial_err : partial_out;
    partial.append(text);
    size_t start = 0;
    // Records each line that ends in a newline; with partial "a\nb" it records "a" and keeps "b".
    for (size_t nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n', start)) {
        record_line(std::string_view(partial).substr(start, nl - start));
        start = nl + 1;
    }
    // Keeps only the unterminated tail for the next call.
    partial.erase(0, start);
}

void out_text(FILE* f, const char* text)
{
    if (mute_depth > 0) {
        return;
    }
    std::fputs(text, f);
    if (recorder != nullptr) {
        take_text(f, text);
    }
}

void out_vformat(FILE* f, const char* format, va_list args)
{
    if (mute_depth > 0) {
        return;
    }
    // Without a recorder, the text is formatted straight onto the stream.
    if (recorder == nullptr) {
        std::vfprintf(f, format, args);
        return;
    }
    va_list copy;
    // The first vsnprintf uses up the list it gets, so the measuring pass uses a copy and args
    // stays usable for the real one.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Empty output or a formatting error prints nothing.
    if (n <= 0) {
        return;
    }
    std::string text(static_cast<size_t>(n), '\0');
    // The extra byte lets vsnprintf write its terminator into the string's own end slot.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    // The same bytes vfprintf would have written, so the console text matches with or without a
    // recorder.
    std::fwrite(text.data(), 1, text.size(), f);
    take_text(f, text);
}

void begin_line_if_needed()
{
    if (is_newline) {
        out_text(stdout, "[DEMUX]: ");
    }
}
}  // namespace

// Clearing the partial lines and the pending condition keeps text from before the switch out of
// the new recorder's findings.
void findings_set_recorder(finding_recorder* r)
{
    recorder = r;
    partial_out.clear();
    partial_err.clear();
    pending_condition.clear();
    have_values = false;
}

finding_place& findings_place()
{
    return place;
}

findings_mute::findings_mute()
{
    ++mute_depth;
}

findings_mute::~findings_mute()
{
    --mute_depth;
}

void findings_note_values(std::string_view expected, std::string_view found)
{
    // Values noted while muted or without a recorder are dropped, so they never reach a later
    // finding.
    if (recorder == nullptr || mute_depth > 0) {
        return;
    }
    pending_expected = expected;
    pending_found = found;
    have_values = true;
}

void report_vprintf(const char* format, va_list args)
{
    out_vformat(stdout, format, args);
}

void report_eprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    out_vformat(stderr, format, args);
    va_end(args);
}

void report_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    out_vformat(stdout, format, args);
    va_end(args);
}

void logout(int level, const char* format, ...)
{
    // A muted logout returns before it touches is_newline, so muting leaves the line state as it
    // was.
    if (g_verbose_level < level || format == nullptr || mute_depth > 0) {
        return;
    }
    begin_line_if_needed();
    const size_t len = std::strlen(format);
    // The state comes from the format's last character: "Track %u: " sets it false, so the next
    // logout continues the line without a prefix.
    is_newline = len > 0 && format[len - 1] == '\n';
    va_list args;
    va_start(args, format);
    out_vformat(stdout, format, args);
    va_end(args);
}

void warning(const char* format, ...)
{
    // The prefix goes through out_text, so it joins stderr's partial line and the finding starts
    // with "WARNING: ".
    out_text(stderr, "WARNING: ");
    va_list args;
    va_start(args, format);
    out_vformat(stderr, format, args);
    va_end(args);
}

// A null text gives null; the allocation does not throw, so a failed one also gives null.
std::unique_ptr<char[]> string_dup(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const size_t len = std::strlen(text);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[len + 1]);
    if (copy) {
        std::memcpy(copy.get(), text, len + 1);
    }
    return copy;
}

void sv_vreport(const char* format, va_list args)
{
    // The prefix and the newline around the text make each call complete exactly one line.
    out_text(stdout, "[SV]   : ");
    out_vformat(stdout, format, args);
    out_text(stdout, "\n");
}

void sv_report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sv_vreport(format, args);
    va_end(args);
}

// Returns 0 to 15 for a hex digit of either case, and -1 otherwise.
int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parse_decimal(std::string_view text, uint64_t max, uint64_t* value)
{
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Checking d > max first keeps max - d from wrapping; then v * 10 + d <= max holds exactly
        // when v <= (max - d) / 10. With max 4294967295 and v 429496729, d = 5 passes because the
        // bound is 429496729, but d = 6 fails because the bound is 429496728.
        if (d > max || v > (max - d) / 10) {
            return false;
        }
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

bool endswith(const char* text, const char* suffix)
{
    // A null text or suffix gives false.
    if (text == nullptr || suffix == nullptr) {
        return false;
    }
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

std::string safe_output_name(std::string_view text)
{
    std::string name;
    name.reserve(text.size());
    bool only_dots = true;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Control bytes, DEL and the listed path and wildcard characters each become '_', so the
        // name keeps its length.
        const bool refused = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr;
        name.push_back(refused ? '_' : ch);
        only_dots = only_dots && ch == '.';
    }
    // A name made only of dots, or an empty one, becomes underscores: "" gives "_" and ".." gives
    // "__".
    if (only_dots) {
        name.assign(name.empty() ? 1 : name.size(), '_');
    }
    return name;
}

void logout_reset_line_state()
{
    is_newline = true;
}

void check_use_backslash_paths(bool enable)
{
    backslash_paths = enable;
}

void check_failed(const char* src_path, int line, const char* condition, const char* format, ...)
{
    if (mute_depth > 0) {
        return;
    }
    // Flushing standard output first makes the text printed before it appear ahead of the FAILED
    // line.
    std::fflush(stdout);
    // The FAILED line is written with fputs and fprintf directly, so it is never recorded; only
    // the ERROR line below is.
    std::fputs("FAILED: ", stderr);
    for (const char* c = src_path; *c != '\0'; ++c) {
        std::fputc(backslash_paths && *c == '/' ? '\\' : *c, stderr);
    }
    std::fprintf(stderr, ": %d: %s\n", line, condition);
    std::fflush(stderr);
    if (recorder != nullptr) {
        // Taken by the ERROR line below, the next finding.
        pending_condition = condition;
    }
    out_text(stdout, "[DEMUX]: ERROR: ");
    va_list args;
    va_start(args, format);
    out_vformat(stdout, format, args);
    va_end(args);
    out_text(stdout, "\n");
    // The line is complete, so the next logout starts with the prefix.
    is_newline = true;
}
