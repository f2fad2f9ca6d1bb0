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

// Where a reader's input ended inside a box: next_atom returned 2 (no
// further box) while bytes were left at the end of the input that do not
// make a whole box, or the last box it delivered by its header runs past
// that end. The input was not read whole.
struct fragment_reader_cut_t {
    bool present = false;
    uint64_t offset = 0;         // position of the incomplete box in the input
    uint64_t available = 0;      // bytes of it the input holds
    uint64_t size = 0;           // its size as its header gives it; 0 when the header is cut too
    unsigned char type[4] = {};  // its type; zero bytes when the header is cut
};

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
    fragment_reader_cut_t cut;               // set when the input ends inside a box

    virtual ~fragment_reader_t() = default;
};

// Reports, once, that the reader's input ends inside a box (when it does):
// a failed check whose message names what the input is ("The file",
// "Segment 'x.m4s'"), the box and how much of it is present. True when it
// reported.
bool fragment_reader_report_cut(fragment_reader_t* reader, const char* input);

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
