// Bounds-checked window reads and box header parsing (ISO/IEC 14496-12, 4.2).
#include "mp4d_buffer.h"

#include <cstring>

namespace {

// True when `width` bytes can be read; otherwise marks the window failed.
inline bool take(mp4d_buffer_t* buf, uint64_t width)
{
    // MP4D_BUFFER_FAILED is the largest uint64_t, so `remaining < width` alone could never catch a
    // failed window; it is tested first, and once set it stays set for every later read.
    if (buf->remaining == MP4D_BUFFER_FAILED || buf->remaining < width) {
        buf->remaining = MP4D_BUFFER_FAILED;
        return false;
    }
    return true;
}

// Assembles `width` bytes most significant first: bytes 0x01 0x02 with width 2 give 0x0102. A
// failed read returns all ones and leaves the cursor in place; the typed readers truncate that to
// 0xFF, 0xFFFF or 0xFFFFFFFF.
inline uint64_t read_be(mp4d_buffer_t* buf, unsigned width)
{
    if (!take(buf, width)) {
        return ~uint64_t(0);
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | buf->cursor[i];
    }
    buf->cursor += width;
    buf->remaining -= width;
    return value;
}

}  // namespace

void mp4d_buffer_init(mp4d_buffer_t* buf, const unsigned char* data, uint64_t size)
{
    buf->cursor = data;
    buf->base = data;
    // A null data pointer gives an empty window, so any read of one or more bytes fails it.
    buf->remaining = (data == nullptr) ? 0 : size;
}

uint8_t mp4d_read_u8(mp4d_buffer_t* buf)
{
    return static_cast<uint8_t>(read_be(buf, 1));
}

uint16_t mp4d_read_u16(mp4d_buffer_t* buf)
{
    return static_cast<uint16_t>(read_be(buf, 2));
}

uint32_t mp4d_read_u24(mp4d_buffer_t* buf)
{
    const uint64_t v = read_be(buf, 3);
    return v == ~uint64_t(0) ? ~uint32_t(0) : static_cast<uint32_t>(v);
}

uint32_t mp4d_read_u32(mp4d_buffer_t* buf)
{
    return static_cast<uint32_t>(read_be(buf, 4));
}

uint64_t mp4d_read_u64(mp4d_buffer_t* buf)
{
    return read_be(buf, 8);
}

void mp4d_read_fourcc(mp4d_buffer_t* buf, unsigned char out[4])
{
    if (!take(buf, 4)) {
        // On failure the output is zeroed, so a truncated box reads as an all-zero type rather
        // than stale bytes.
        std::memset(out, 0, 4);
        return;
    }
    std::memcpy(out, buf->cursor, 4);
    buf->cursor += 4;
    buf->remaining -= 4;
}

void mp4d_read(mp4d_buffer_t* buf, unsigned char* dst, uint32_t length)
{
    // A zero length on a live window succeeds without touching dst; on failure dst, if given, is
    // zeroed over the full length.
    if (!take(buf, length)) {
        if (dst != nullptr) {
            std::memset(dst, 0, length);
        }
        return;
    }
    if (length > 0) {
        std::memcpy(dst, buf->cursor, length);
    }
    buf->cursor += length;
    buf->remaining -= length;
}

void mp4d_skip_bytes(mp4d_buffer_t* buf, uint64_t count)
{
    // A skip past the end fails the window and leaves the cursor where it was.
    if (!take(buf, count)) {
        return;
    }
    buf->cursor += count;
    buf->remaining -= count;
}

void mp4d_seek(mp4d_buffer_t* buf, uint64_t offset)
{
    if (buf->remaining == MP4D_BUFFER_FAILED) {
        return;
    }
    // `end` is the window size measured from base: a 100-byte window with 30 bytes read has
    // remaining 70, so end is 100, and seeking to 40 leaves 60 remaining. An offset equal to end
    // fails as well.
    const uint64_t end = static_cast<uint64_t>(buf->cursor - buf->base) + buf->remaining;
    if (offset >= end) {
        buf->remaining = MP4D_BUFFER_FAILED;
        return;
    }
    buf->cursor = buf->base + offset;
    buf->remaining = end - offset;
}

void mp4d_atom_to_buffer(mp4d_buffer_t* buf, const mp4d_atom_t* atom)
{
    buf->cursor = atom->payload;
    buf->base = atom->payload;
    // `remaining` becomes the payload size, so the atom must come from a header parse that already
    // subtracted header_size.
    buf->remaining = atom->size;
}

mp4d_error_t mp4d_parse_atom_header(const unsigned char* data, uint64_t length, mp4d_atom_t* atom)
{
    if (atom == nullptr || data == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // The box size is set before every early return so callers can work out how many bytes the box
    // needs: with fewer than 8 bytes, only the 8-byte header is known.
    std::memset(atom, 0, sizeof(*atom));
    atom->header_size = 8;
    atom->size = length;
    if (length < 8) {
        return MP4D_E_BUFFER_TOO_SMALL;
    }

    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, data, length);
    const uint32_t stored = mp4d_read_u32(&buf);
    atom->size = stored;
    // A stored size of 1 means a 64-bit size follows the type; fewer than 16 bytes cannot hold it,
    // so only the 16-byte header is asked for.
    if (stored == 1) {
        atom->flags |= MP4D_ATOM_FLAG_SIZE64;
        atom->header_size = 16;
        if (length < 16) {
            atom->size = length;
            return MP4D_E_BUFFER_TOO_SMALL;
        }
    } else if (stored == 0) {
        atom->flags |= MP4D_ATOM_FLAG_SIZE0;
        atom->size = length;
    }
    mp4d_read_fourcc(&buf, atom->type);
    if (stored == 1) {
        atom->size = mp4d_read_u64(&buf);
    }
    if (MP4D_FOURCC_EQ(atom->type, "uuid")) {
        atom->header_size += 16;
        if (buf.remaining < 16) {
            // The extended type is not in the data yet: the box is incomplete
            // (or, when it claims to end here, malformed).
            if (atom->size < atom->header_size) {
                return MP4D_E_INVALID_ATOM;
            }
            atom->size -= atom->header_size;
            return MP4D_E_BUFFER_TOO_SMALL;
        }
        atom->uuid = buf.cursor;
        mp4d_skip_bytes(&buf, 16);
    }
    // Rejects sizes that cannot hold their own header, such as a stored size of 4.
    if (atom->size < atom->header_size) {
        return MP4D_E_INVALID_ATOM;
    }
    atom->size -= atom->header_size;
    atom->payload = buf.cursor;
    // The payload must lie wholly in the data: with length 20 and a stored size of 100, size
    // becomes 92 and 12 < 92 gives MP4D_E_BUFFER_TOO_SMALL, while header_size + size still gives
    // the full 100 bytes.
    return (length - atom->header_size >= atom->size) ? MP4D_NO_ERROR : MP4D_E_BUFFER_TOO_SMALL;
}

mp4d_error_t mp4d_next_atom(mp4d_buffer_t* buf, const mp4d_atom_t* parent, mp4d_atom_t* atom)
{
    // A failed window is parsed as zero bytes, which yields MP4D_E_BUFFER_TOO_SMALL instead of
    // reading through the failed state.
    const uint64_t length = mp4d_buffer_failed(buf) ? 0 : buf->remaining;
    const mp4d_error_t err = mp4d_parse_atom_header(buf->cursor, length, atom);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    atom->parent = parent;
    // header_size + size equals the stored box size, so the sum cannot overflow.
    const uint64_t total = atom->header_size + atom->size;
    if (buf->remaining < total) {
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    // Moves the cursor past header and payload to the next sibling; for a stored size of 0 that
    // consumes the rest of the window.
    mp4d_skip_bytes(buf, total);
    return MP4D_NO_ERROR;
}
