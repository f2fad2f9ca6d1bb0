// The fragment reader interface: a source that delivers the top-level boxes
// of one ISO base media file one at a time, each parsed by a demuxer the
// reader owns, and that loads byte ranges of media data on request. Local
// files, DASH segments and Smooth Streaming fragments all look alike
// through it.
#pragma once

#include "mp4d_demux.h"

#include <cstdint>
#include <memory>

struct fragment_reader_t;

typedef int (*fragment_reader_destroy_fn)(fragment_reader_t* reader);
typedef int (*fragment_reader_next_atom_fn)(fragment_reader_t* reader);
typedef int (*fragment_reader_seek_fn)(fragment_reader_t* reader, uint32_t track_id, uint64_t time,
                                       uint64_t* found_time);
typedef int (*fragment_reader_load_fn)(fragment_reader_t* reader, uint64_t position, uint32_t size,
                                       unsigned char* dst);
typedef int (*fragment_reader_get_offset_fn)(fragment_reader_t* reader, uint64_t* position);
typedef int (*fragment_reader_get_type_fn)(fragment_reader_t* reader, mp4d_ftyp_info_t* type);
typedef int (*fragment_reader_peek_fn)(fragment_reader_t* reader, uint64_t position, uint32_t size,
                                       const unsigned char** data);

// Common head of every fragment source; a source's own fields follow it
// (sources derive from this record).
struct fragment_reader_t {
    mp4d_demuxer_t demuxer = nullptr;
    std::unique_ptr<uint64_t[]> demuxer_state;    // state block of the demuxer
    std::unique_ptr<uint64_t[]> demuxer_scratch;  // track information block
    fragment_reader_destroy_fn destroy = nullptr;
    fragment_reader_next_atom_fn next_atom = nullptr;
    fragment_reader_seek_fn seek = nullptr;
    fragment_reader_load_fn load = nullptr;
    fragment_reader_get_offset_fn get_offset = nullptr;
    fragment_reader_get_type_fn get_type = nullptr;
    fragment_reader_peek_fn peek = nullptr;  // may be empty

    virtual ~fragment_reader_t() = default;
};

// Allocates the two demuxer blocks and initialises the demuxer into them.
int fragment_reader_init(fragment_reader_t* reader);
// Frees the demuxer blocks.
void fragment_reader_deinit(fragment_reader_t* reader);

// Wrappers: -1 for a null reader or a missing operation.
int fragment_reader_destroy(fragment_reader_t* reader);
int fragment_reader_next_atom(fragment_reader_t* reader);
int fragment_reader_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time);
// With a null dst, load copies nothing and only answers whether the source
// holds the range, failing as a read of it would.
int fragment_reader_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst);
int fragment_reader_get_offset(fragment_reader_t* reader, uint64_t* position);
int fragment_reader_get_type(fragment_reader_t* reader, mp4d_ftyp_info_t* type);
// Points *data at the bytes [position, position + size) where the reader
// holds them in its own memory, so that they are read without a copy; the
// bytes stay valid until the reader's next operation. 0 when it does; -1
// for a null reader or a missing operation, and non-zero (with nothing
// reported) when the reader cannot hand out the range: the caller then loads
// it, and the load reports what is wrong.
int fragment_reader_peek(fragment_reader_t* reader, uint64_t position, uint32_t size, const unsigned char** data);
