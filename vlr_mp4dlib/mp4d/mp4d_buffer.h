// Bounds-checked big-endian reading over a window of bytes in memory.
// A read that does not fit marks the window failed; every later read on
// that window fails too, so parsers read whole runs of fields and test the
// window state only where a loop must stop.
#pragma once

#include "mp4d_types.h"

#include <cstdint>

// Value of `remaining` that marks a failed window.
constexpr uint64_t MP4D_BUFFER_FAILED = ~uint64_t(0);

typedef struct mp4d_buffer_t {
    const unsigned char* cursor;  // next byte to read
    uint64_t remaining;           // bytes left in the window, or MP4D_BUFFER_FAILED
    const unsigned char* base;    // first byte of the window (reference of mp4d_seek)
} mp4d_buffer_t;

// Box header record. `size` is the payload size once the header parsed.
typedef struct mp4d_atom_t {
    mp4d_fourcc_t type;
    uint32_t header_size;
    uint64_t size;
    uint32_t flags;                 // MP4D_ATOM_FLAG_*
    const unsigned char* uuid;      // extended type of a "uuid" box, else null
    const unsigned char* payload;   // first byte after the header
    const struct mp4d_atom_t* parent;
} mp4d_atom_t;

enum : uint32_t {
    MP4D_ATOM_FLAG_SIZE0 = 1,  // stored size 0: the box runs to the end of the data
    MP4D_ATOM_FLAG_SIZE64 = 2, // stored size 1: a 64-bit size follows the type
};

inline bool mp4d_buffer_failed(const mp4d_buffer_t* buf)
{
    return buf->remaining == MP4D_BUFFER_FAILED;
}

// Window over explicit bytes (cursor = base = data).
void mp4d_buffer_init(mp4d_buffer_t* buf, const unsigned char* data, uint64_t size);

uint8_t mp4d_read_u8(mp4d_buffer_t* buf);
uint16_t mp4d_read_u16(mp4d_buffer_t* buf);
uint32_t mp4d_read_u24(mp4d_buffer_t* buf);
uint32_t mp4d_read_u32(mp4d_buffer_t* buf);
uint64_t mp4d_read_u64(mp4d_buffer_t* buf);
void mp4d_read_fourcc(mp4d_buffer_t* buf, unsigned char out[4]);
void mp4d_read(mp4d_buffer_t* buf, unsigned char* dst, uint32_t length);
void mp4d_skip_bytes(mp4d_buffer_t* buf, uint64_t count);
void mp4d_seek(mp4d_buffer_t* buf, uint64_t offset);

// Window over the payload of a box.
void mp4d_atom_to_buffer(mp4d_buffer_t* buf, const mp4d_atom_t* atom);

// Parses one box header at data with length bytes available.
mp4d_error_t mp4d_parse_atom_header(const unsigned char* data, uint64_t length, mp4d_atom_t* atom);

// Parses the header at the cursor, stores parent and skips the whole box.
mp4d_error_t mp4d_next_atom(mp4d_buffer_t* buf, const mp4d_atom_t* parent, mp4d_atom_t* atom);
