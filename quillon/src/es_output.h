// Output files of the elementary-stream sinks: "<folder>out_<track_ID>.<ext>",
// or "<folder><stream name>.<ext>" for streams known by name.
#pragma once

#include "vlr_handle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Size of the stdio buffer of every elementary-stream output file: samples
// leave in a few large writes instead of one per 4 KiB.
constexpr size_t k_es_output_buffer_size = 1u << 18;

// An output file holding its own large stdio buffer, which lives as long as
// the file; used like the owning FILE handle it wraps.
class es_file_t {
public:
    std::FILE* get() const { return file_.get(); }
    explicit operator bool() const { return file_ != nullptr; }
    bool operator==(std::nullptr_t) const { return file_ == nullptr; }
    // Closes the file held before, then takes f (fresh from fopen, before
    // any I/O on it) and gives it the buffer.
    void reset(std::FILE* f = nullptr);

private:
    std::unique_ptr<char[]> buffer_;  // declared first so that it outlives file_
    vlr_file_t file_;
};

struct es_output_desc_t {
    const char* src_path;          // source path for failed-check reports
    const char* ext;               // "ec3", "adts", "dat", ...
    bool by_name;                  // track_ID 0 uses the stream name
    const char* open_condition;    // condition text of a failed open
    const char* open_message;      // message of a failed open, with one %s
};

// Opens the output file for writing; reports a name longer than the path
// limit or a failed open with the check convention and returns 1.
int es_output_open(const es_output_desc_t* desc, const char* folder, uint32_t track_ID, const char* stream_name,
                   es_file_t* out);
