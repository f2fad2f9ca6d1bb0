// Fragment reader over a local file: reads the file piecewise into a
// growing box buffer, never buffers media data boxes ("mdat", "free", "skip"
// are delivered with their header only), loads samples through a few
// read-ahead windows of fixed size, and finds fragments through the
// "mfra"/"mfro" index at the end of the file or through a "sidx" box.
#pragma once

#include "fragment_stream.h"

#include <cstdint>
#include <cstdio>

// Size of a read-ahead window: small enough that a window the kernel has
// just filled is still in the processor's cache when the samples in it are
// read (512 KiB measured faster than 1 and 2 MiB on the bench file).
constexpr uint32_t k_file_stream_window_size = 512u << 10;

// Creates a file stream over the file at path; on failure *reader is null.
int file_stream_new(fragment_reader_t** reader, const char* path);

int file_stream_next_atom(fragment_reader_t* reader);
int file_stream_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time);
int file_stream_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst);
// Hands out a range of at most one read-ahead window from the window that
// holds it (refilling one when none does); non-zero for an empty range, a
// larger one, or one the file does not hold.
int file_stream_peek(fragment_reader_t* reader, uint64_t position, uint32_t size, const unsigned char** data);
int file_stream_get_offset(fragment_reader_t* reader, uint64_t* position);
int file_stream_get_type(fragment_reader_t* reader, mp4d_ftyp_info_t* type);
int file_stream_destroy(fragment_reader_t* reader);

// Positions the stream at the subsegment of its "sidx" that holds time (in
// the index's time scale); without a "sidx" before the first "moof" it
// stands at the first "moov"/"moof" and reports fallback_time.
int file_stream_seek_sidx(fragment_reader_t* reader, uint64_t time, uint64_t fallback_time, uint64_t* out_time);

// Capacity of the box buffer (for tests and diagnostics).
uint64_t file_stream_buffer_size(const fragment_reader_t* reader);
