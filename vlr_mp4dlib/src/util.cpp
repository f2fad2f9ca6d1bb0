#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

int32_t g_verbose_level = 0;

namespace {
bool is_newline = true;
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
    is_newline = true;
}
