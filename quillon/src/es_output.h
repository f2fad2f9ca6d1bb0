// Output files of the elementary-stream sinks: "<folder>out_<track_ID>.<ext>",
// or "<folder><stream name>.<ext>" for streams known by name.
#pragma once

#include "vlr_handle.h"

#include <cstdint>
#include <cstdio>
#include <memory>

typedef vlr_file_t es_file_t;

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
