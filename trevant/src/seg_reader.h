// Buffered reader of one segment file: reads the file in 1 MiB chunks and
// hands out bytes from the chunk, optionally limited to a byte range of the
// file. One reader serves a whole media playlist; the caller owns it and
// starts from a value-initialised record (seg_reader_t reader{};).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Size of one chunk read from the file.
constexpr uint32_t SEG_READER_CHUNK = 0x100000;

struct seg_reader_file_closer {
    void operator()(FILE* f) const
    {
        if (f) {
            fclose(f);
        }
    }
};

struct seg_reader_t {
    std::unique_ptr<FILE, seg_reader_file_closer> file;  // open segment, or none
    int64_t position = 0;                 // bytes consumed, from the file start (or the range start)
    std::unique_ptr<uint8_t[]> buffer;    // the current chunk
    uint32_t buffer_size = 0;             // bytes allocated for the chunk
    uint32_t filled = 0;                  // bytes valid in the buffer
    uint32_t index = 0;                   // next byte to hand out
    uint32_t ranged = 0;                  // 1: a byte range applies
    int64_t range_offset = 0;             // first byte of the range in the file
    int64_t range_remaining = 0;          // bytes of the range not yet consumed
    std::string path;                     // path of the file now open
    int64_t chunk_offset = 0;             // file offset of buffer[0]
};

// Opens path for binary reading and fills the first chunk. Range fields set
// before the call select the range. Returns 0, or 3 after printing
// "ERROR: Invalid segment path: %s\n".
int seg_reader_open(const char* path, seg_reader_t* reader);

// As seg_reader_open, for data held in memory (a decrypted segment): the
// reader serves a private in-memory copy under the name path. Returns 0,
// or 3 after an "ERROR:" line when the copy cannot be made.
int seg_reader_open_memory(const char* path, const uint8_t* data, size_t size, seg_reader_t* reader);

// Copies up to n bytes to destination; returns the bytes delivered, 0 at
// the end of the file (or of the range).
uint32_t seg_reader_read(void* destination, uint32_t n, seg_reader_t* reader);

// Hands out the next n bytes without copying when the chunk holds them
// whole; otherwise copies them into scratch (n bytes long) and points
// there. *delivered is the count handed out (short at the end). Used for
// the 188-byte packets of the demultiplexer.
const uint8_t* seg_reader_next(uint32_t n, uint8_t* scratch, uint32_t* delivered, seg_reader_t* reader);

// Moves by n bytes (n may be negative).
void seg_reader_skip(int64_t n, seg_reader_t* reader);

// Rewinds to the range offset (the file start without a range) and refills
// the chunk.
void seg_reader_reload(seg_reader_t* reader);

// Closes the file, releases the chunk and clears every field.
void seg_reader_close(seg_reader_t* reader);

struct hls_segment_t;

// The byte range of a segment record of the file at path: offset and
// length as written (both 0 without a range); a range without an offset
// starts where the previous media segment range of the same file ended,
// which *last_path and *last_end keep. Returns 0, or 1 after a message for
// a range that cannot be read.
int32_t seg_reader_segment_range(const hls_segment_t& segment, const std::string& path, std::string* last_path,
                                 uint64_t* last_end, int64_t* offset, uint32_t* length);
