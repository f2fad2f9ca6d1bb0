/*
 * Console output helpers. logout prints messages filtered by verbosity to stdout, putting
 * "[DEMUX]: " at the start of each line. warning prints to stderr, sv_report prints one prefixed
 * line, and check_failed reports a failed check on both streams. A file-local flag records whether
 * stdout is at the start of a line, so a message split over several logout calls gets only one
 * prefix; logout_reset_line_state and check_failed set the flag back to true. Small string helpers
 * copy a C string, test for a suffix and turn text into a name free of path and reserved
 * characters.
 */
#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// logout prints only when its level is at most this value, so at 0 a level-1 message is dropped.
int32_t g_verbose_level = 0;

namespace {
// True when the last logout format ended in a newline, so the next logout opens a new line and
// gets the prefix.
bool is_newline = true;
// When set, check_failed prints each '/' in the source path as '\'.
bool backslash_paths = false;

void begin_line_if_needed()
{
    if (is_newline) {
        std::fputs("[DEMUX]: ", stdout);
    }
}
}  // namespace

void logout(int level, const char* format, ...)
{
    if (g_verbose_level < level || format == nullptr) {
        return;
    }
    begin_line_if_needed();
    const size_t len = std::strlen(format);
    // This is judged from the format's last character, not the printed text. "Track %u: " leaves
    // the flag false, so a following "ERROR: ..." call continues the same line with no second
    // prefix; an empty format also leaves it false.
    is_newline = len > 0 && format[len - 1] == '\n';
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void warning(const char* format, ...)
{
    std::fputs("WARNING: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Returns null for null input and also when the nothrow allocation fails; otherwise the copy
// includes the terminator.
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

// Always ends the line itself, so formats should not end in '\n'. It does not touch the logout
// line flag.
void sv_vreport(const char* format, va_list args)
{
    std::fputs("[SV]   : ", stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
}

void sv_report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sv_vreport(format, args);
    va_end(args);
}

// An empty suffix always matches. For ("a.mp4", "mp4"), n=5 and m=3, so the compare starts at
// text+2; a suffix longer than text returns false.
bool endswith(const char* text, const char* suffix)
{
    if (text == nullptr || suffix == nullptr) {
        return false;
    }
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

// Each control byte, DEL or reserved character becomes '_', keeping the length, so "a/b:c" gives
// "a_b_c". Bytes at or above 0x80 are kept as they are.
std::string safe_output_name(std::string_view text)
{
    std::string name;
    name.reserve(text.size());
    bool only_dots = true;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool refused = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr;
        name.push_back(refused ? '_' : ch);
        only_dots = only_dots && ch == '.';
    }
    // only_dots is also true for empty input. "" becomes "_" and ".." becomes "__", so the result
    // is never empty and never a dot-only name.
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
    // stdout is flushed first so pending console text comes out before the FAILED line. stderr is
    // flushed before the stdout error line so the two keep their order.
    std::fflush(stdout);
    std::fputs("FAILED: ", stderr);
    for (const char* c = src_path; *c != '\0'; ++c) {
        std::fputc(backslash_paths && *c == '/' ? '\\' : *c, stderr);
    }
    std::fprintf(stderr, ": %d: %s\n", line, condition);
    std::fflush(stderr);
    std::fputs("[DEMUX]: ERROR: ", stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // The error line ends in '\n', so the next logout starts with a prefix.
    is_newline = true;
}
