// Whole-file reads and writes for tests that compare program output and
// build input files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsup {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes content to path, creating the folders on the way.
inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A big-endian 32-bit number at byte at of s (4 bytes there assumed).
inline uint32_t be32(const std::string& s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// One top-level box of a file: its type, offset and size.
struct box_pos_t {
    std::string type;
    uint64_t offset;
    uint64_t size;
};

// The top-level boxes of a file's bytes (32-bit sizes), up to the first
// whose size is below a header; that one is listed too.
inline std::vector<box_pos_t> top_level_boxes(const std::string& file)
{
    std::vector<box_pos_t> boxes;
    for (size_t p = 0; p + 8 <= file.size();) {
        const uint32_t size = be32(file, p);
        boxes.push_back({file.substr(p + 4, 4), p, size});
        if (size < 8) {
            break;
        }
        p += size;
    }
    return boxes;
}

}  // namespace tsup
