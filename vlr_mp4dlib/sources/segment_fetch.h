// Fragment reader over resources fetched one after another: each segment
// or fragment is fetched through a server object into its own file of the
// output folder and read with a file stream, so the reader sees one
// continuous sequence of top-level boxes. The DASH and Smooth Streaming
// streams derive from it and supply the next resource; private to
// vlr_sources.
#pragma once

#include "fragment_stream.h"
#include "streaming_server.h"
#include "vlr_handle.h"

#include <cstdint>
#include <string>

// What a stream's checks print: its source path and the names they give
// the current file.
struct segment_stream_texts_t {
    const char* src_path;       // "src/dash_stream"
    const char* current_check;  // "segment_reader != NULL"
    const char* no_load;        // "No segment to load from"
    const char* no_current;     // "No current segment"
    const char* kind;           // "Segment": how a cut-short file is named
};

struct segment_stream_t;

// Fetches the resource numbered `counter` that is read next in order into
// the current file (segment_stream_fetch); 2 when none is left.
typedef int (*segment_stream_fetch_next_fn)(segment_stream_t* s);

struct segment_stream_t : fragment_reader_t {
    const segment_stream_texts_t* texts = nullptr;
    segment_stream_fetch_next_fn fetch_next = nullptr;
    http_server* server = nullptr;
    std::string output_folder;
    bool has_folder = false;
    uint32_t counter = 0;  // number of the next resource read in order
    vlr_handle<fragment_reader_t, fragment_reader_destroy> current;  // file stream on the current file
    std::string current_name;  // the current file as messages name it: "Segment '<URL>'"

    // The folder text as given, or null without one.
    const char* folder() const { return has_folder ? output_folder.c_str() : nullptr; }
    // Whether resource `number` is the current file.
    bool is_current(uint64_t number) const { return current != nullptr && counter >= 1 && number == counter - 1; }
};

// Sets the common fields and the next_atom, load, get_offset and destroy
// operations; the stream sets seek.
void segment_stream_init(segment_stream_t* s, const segment_stream_texts_t* texts,
                         segment_stream_fetch_next_fn fetch_next, http_server* server, const char* output_folder);

// Fetches url (the byte range, or whole without one) through server into
// the file at path and opens a file stream on it into *reader.
int segment_fetch_file(http_server* server, const char* url, const char* range, const char* path,
                       fragment_reader_t** reader);

// The same into the current file: the previous one is closed first.
int segment_stream_fetch(segment_stream_t* s, const char* url, const char* range, const std::string& path);

// The path of a fetched file: the folder text followed by name; empty when
// it would exceed 254 characters.
std::string segment_file_path(const char* output_folder, const std::string& name);

int segment_stream_next_atom(fragment_reader_t* reader);
int segment_stream_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst);
// Position of the current box within the current file, the frame of
// reference of the positions that load takes.
int segment_stream_get_offset(fragment_reader_t* reader, uint64_t* position);
int segment_stream_destroy(fragment_reader_t* reader);
