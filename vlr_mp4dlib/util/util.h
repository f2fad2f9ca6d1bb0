// Console output shared by every module: levelled logging with the
// "[DEMUX]: " line prefix, warnings, the failed-check report, and small
// text helpers.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// 0 by default, 1 with the verbose switch. logout prints a message only
// when its level is not above this value.
extern int32_t g_verbose_level;

// Levelled output to standard output. A message that starts a new output
// line is preceded by "[DEMUX]: "; whether the next one starts a line is
// decided by the last character of the format (not of the formatted text).
void logout(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "WARNING: " and the message on standard error, no newline added.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Heap copy of a text; null when memory is short or text is null.
std::unique_ptr<char[]> string_dup(const char* text);

// A validator's stream check: "[SV]   : " and the message on standard
// output, with a newline added.
void sv_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sv_vreport(const char* format, va_list args);

// Value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

// A decimal number written with digits only (at least one) whose value is
// at most max: true with *value set; false for anything else, a sign,
// blanks or a value past max (however many digits) included.
bool parse_decimal(std::string_view text, uint64_t max, uint64_t* value);

// True when text ends with suffix; false when either is null.
bool endswith(const char* text, const char* suffix);

// Makes text taken from a manifest, a playlist or a command line safe to
// use as one file name inside an output folder: folder separators, control
// characters and characters that file systems refuse become '_', and a name
// that is empty or made only of dots becomes that many '_' (at least one),
// so the result can never name another folder.
std::string safe_output_name(std::string_view text);

// Resets the line-start state of logout (for tests that capture output).
void logout_reset_line_state();

// Report of a failed check: "FAILED: <path>: <line>: <condition>\n" on
// standard error, then "[DEMUX]: ERROR: <message>\n" on standard output.
void check_failed(const char* src_path, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Programs that report source paths Windows-style ("src\file_stream")
// switch the failed-check report to backslashes once at start.
void check_use_backslash_paths(bool enable);

// Findings for the machine-readable report. Every line the programs print
// through logout, warning, sv_report, check_failed or report_printf passes
// one place: it is printed as it always was and, while a recorder is set,
// each completed line that carries "ERROR", "FAILURE" or "WARNING" (the
// first of them in the line decides) is handed to the recorder, with the place the
// program is at and, where the check compares two values, the two values.
enum class finding_severity { error, warning };

struct finding_place {
    std::string stream;   // which stream or playlist the program is checking
    int64_t sample = -1;  // index of the sample being checked, -1 when none
    int64_t offset = -1;  // file offset of that sample or packet, -1 when none
    std::string segment;  // segment URI, empty when none
    int64_t packet = -1;  // packet number within the segment, -1 when none
};

struct finding {
    finding_severity severity = finding_severity::error;
    std::string text;       // the whole console line, without its newline
    std::string condition;  // failed-check condition, when the line reports one
    std::string expected;   // the two values a comparing check found unequal
    std::string found;
    finding_place place;
};

class finding_recorder {
public:
    virtual ~finding_recorder() = default;
    virtual void record(const finding& f) = 0;
};

// Sets the recorder (null stops recording). Lines printed without a
// recorder cost nothing extra.
void findings_set_recorder(finding_recorder* recorder);
// The current place; programs update it as they move through their input.
finding_place& findings_place();
// Attaches two compared values to the next finding recorded.
void findings_note_values(std::string_view expected, std::string_view found);
// While one lives, the findings path prints and records nothing: for a
// check whose outcome is counted rather than reported again, such as a
// comparison that repeats one already reported in full.
class findings_mute {
public:
    findings_mute();
    ~findings_mute();
    findings_mute(const findings_mute&) = delete;
    findings_mute& operator=(const findings_mute&) = delete;
};
// printf to standard output through the findings path.
void report_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_vprintf(const char* format, va_list args);
// The same to standard error.
void report_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Checks a condition; when it does not hold, reports it with the module's
// source path (the macro VLR_SRC_PATH, defined by each source file) and
// returns the given value from the calling function.
#define VLR_CHECK(cond, ret, ...)                                        \
    do {                                                                 \
        if (!(cond)) {                                                   \
            check_failed(VLR_SRC_PATH, __LINE__, #cond, __VA_ARGS__);    \
            return ret;                                                  \
        }                                                                \
    } while (0)

// As VLR_CHECK, for conditions whose C++ form differs from the text the
// report names (for example a container that cannot be compared to NULL).
#define VLR_CHECK_TEXT(ok, text, ret, ...)                               \
    do {                                                                 \
        if (!(ok)) {                                                     \
            check_failed(VLR_SRC_PATH, __LINE__, text, __VA_ARGS__);     \
            return ret;                                                  \
        }                                                                \
    } while (0)
