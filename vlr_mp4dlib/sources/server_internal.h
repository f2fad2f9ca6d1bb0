// Pieces every server object of vlr_sources shares: the output file that a
// failed fetch leaves behind as nothing, and the byte-range text. Private to
// vlr_sources.
#pragma once

#include "vlr_handle.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace server_internal {

// Owns the file a get writes, opened at `path` and kept at `final_path`:
// unless commit() is called, the file is closed and removed again together
// with any older file at final_path, so a failed fetch leaves nothing
// behind that could pass for a segment. unlink() never removes a folder.
class output_file_t {
public:
    output_file_t(std::string path, std::string final_path)
        : path_(std::move(path)), final_path_(std::move(final_path)), file_(std::fopen(path_.c_str(), "wb"))
    {
    }
    ~output_file_t()
    {
        if (committed_ || !opened_) {
            return;
        }
        file_.reset();
        ::unlink(path_.c_str());
        if (final_path_ != path_) {
            ::unlink(final_path_.c_str());
        }
    }
    output_file_t(const output_file_t&) = delete;
    output_file_t& operator=(const output_file_t&) = delete;

    FILE* get() const { return file_.get(); }
    // Closes the file; false when buffered data could not be written.
    bool close()
    {
        FILE* f = file_.release();
        return f != nullptr && std::fclose(f) == 0;
    }
    // Keeps the file, moved to its final name.
    bool commit()
    {
        if (final_path_ != path_ && std::rename(path_.c_str(), final_path_.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    std::string final_path_;
    vlr_file_t file_;
    bool opened_ = file_ != nullptr;
    bool committed_ = false;
};

// Reads "first-last" (inclusive byte positions); 0, or 1 with the failed
// check reported.
int parse_range(const char* range, uint64_t* first, uint64_t* last);

// Size of the chunks in which local files are copied.
constexpr size_t k_copy_chunk = 64 * 1024;

}  // namespace server_internal
