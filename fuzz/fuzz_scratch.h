// The scratch file through which fuzz targets hand their input to code that
// reads a path: one file per process and target, in TMPDIR (or /tmp),
// rewritten for every input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Writes the input to the target's scratch file; its path, or null when the
// file cannot be written.
inline const char* fuzz_write_scratch(const char* target, const uint8_t* data, size_t size)
{
    static const std::string path = [target] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/fuzz_" + target + "_" + std::to_string(::getpid()) + ".mp4";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return nullptr;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written ? path.c_str() : nullptr;
}
