// Registry, integer readers and writers and the bit reader/writer of bbio.
#include "io_base.h"

#include "bit_reader.h"

// Registered creators, filled from slot 0; only the first reg_bbio_num slots are in use.
bbio_reg_t reg_bbios[k_bbio_registry_size];
int reg_bbio_num = 0;
// Entry n has the low n bits set, for n from 0 to 8: byte_bit_mask[3] is 7.
const uint32_t byte_bit_mask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

int reg_bbio_set(char kind, char mode, bbio_creator_fn creator)
{
    // The search for an existing (kind, mode) pair comes before the size check, so registering a
    // pair again succeeds even when the table is full.
    for (int i = 0; i < reg_bbio_num; ++i) {
        if (reg_bbios[i].kind == kind && reg_bbios[i].mode == mode) {
            reg_bbios[i].creator = creator;  // registering again keeps one entry
            return 0;
        }
    }
    if (reg_bbio_num >= k_bbio_registry_size) {
        return 1;
    }
    reg_bbios[reg_bbio_num++] = {kind, mode, creator};
    return 0;
}

bbio_t* bbio_create(char kind, char mode)
{
    // The creator is given the mode, so one creator can serve several modes, as buf_create does
    // for 'r' and 'w'.
    for (int i = 0; i < reg_bbio_num; ++i) {
        if (reg_bbios[i].kind == kind && reg_bbios[i].mode == mode) {
            return reg_bbios[i].creator(mode);
        }
    }
    return nullptr;
}

void bbio_call_destroy(bbio_t* io)
{
    if (io != nullptr && io->destroy != nullptr) {
        io->destroy(io);
    }
}

int bbio_call_open(bbio_t* io)
{
    return (io != nullptr && io->open != nullptr) ? io->open(io) : -1;
}

void bbio_copy(bbio_t* sink, bbio_t* source, size_t count)
{
    unsigned char chunk[4096];
    // Moves up to count bytes in chunks of at most 4096 and stops early when the source yields
    // nothing. Source needs a read function and sink a write function, and neither is checked. A
    // count of 10000 moves 4096, 4096, then 1808.
    while (count > 0) {
        const size_t want = count < sizeof(chunk) ? count : sizeof(chunk);
        const size_t got = source->read(source, chunk, want);
        if (got == 0) {
            return;
        }
        sink->write(sink, chunk, got);
        count -= got;
    }
}

void bbio_release_buffer(unsigned char* store)
{
    delete[] store;
}

namespace {

// Reads width bytes most significant first; false when they are not all there.
bool read_be(bbio_t* io, unsigned width, uint64_t* value)
{
    // width must be at most 8. On a short read *value is 0 and false is returned, though the bytes
    // that were there stay consumed. Bytes 01 02 with width 2 give 0x0102.
    unsigned char b[8];
    const size_t got = io->read(io, b, width);
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
        v = (v << 8) | b[i];
    }
    *value = got == width ? v : 0;
    return got == width;
}

// The last byte is the most significant, so bytes 01 02 give 0x0201. A short read yields 0, and
// the bytes present stay consumed.
uint64_t read_le(bbio_t* io, unsigned width)
{
    unsigned char b[8];
    if (io->read(io, b, width) != width) {
        return 0;
    }
    uint64_t v = 0;
    for (unsigned i = width; i-- > 0;) {
        v = (v << 8) | b[i];
    }
    return v;
}

// Only the low width bytes of v are written, highest first: 0x1234 with width 2 writes 12 34, and
// write_le writes 34 12.
void write_be(bbio_t* io, uint64_t v, unsigned width)
{
    unsigned char b[8];
    for (unsigned i = 0; i < width; ++i) {
        b[width - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
    }
    io->write(io, b, width);
}

void write_le(bbio_t* io, uint64_t v, unsigned width)
{
    unsigned char b[8];
    for (unsigned i = 0; i < width; ++i) {
        b[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    io->write(io, b, width);
}

// The bits of the store from the byte position on, over the data present
// (none without a store); bits past the end of data read as 0.
using store_bits_t = vlr_bit_reader<vlr_past_end::zeros>;

store_bits_t store_bits(const bbio_t* io)
{
    // Only end_of_data bytes count as data. With no store, or nothing in it, the reader has no
    // bits and every read is 0.
    const uint64_t present = io->store != nullptr && io->end_of_data > 0 ? static_cast<uint64_t>(io->end_of_data) : 0;
    return store_bits_t(io->store, present, static_cast<uint64_t>(io->pos) * 8);
}

// Moves the byte position past the bytes that `loads` byte loads took:
// loads stop advancing at the end of data.
void advance_loaded(bbio_t* io, uint64_t loads)
{
    // At or past the end the position stays put. Otherwise it moves loads bytes, capped at the
    // end: pos 3, end 4 and 2 loads give 4.
    const int64_t present = io->store != nullptr ? io->end_of_data : 0;
    if (io->pos < present) {
        io->pos = static_cast<uint64_t>(present - io->pos) < loads ? present : io->pos + static_cast<int64_t>(loads);
    }
}

// Loads the next byte into the bit cache (0 when there is none).
void load_byte(bbio_t* io)
{
    io->bit_cache = store_bits(io).read(8);
    io->bit_count = 8;
    advance_loaded(io, 1);
}

}  // namespace

// These drop read_be's flag, and the 0 it stores on a short read becomes the result. Byte reads
// start at pos and ignore cached bits, because pos has already passed the byte those bits came
// from.
uint8_t src_read_u8(bbio_t* io)
{
    uint64_t v;
    read_be(io, 1, &v);
    return static_cast<uint8_t>(v);
}

uint16_t src_read_u16(bbio_t* io)
{
    uint64_t v;
    read_be(io, 2, &v);
    return static_cast<uint16_t>(v);
}

uint32_t src_read_u24(bbio_t* io)
{
    uint64_t v;
    read_be(io, 3, &v);
    return static_cast<uint32_t>(v);
}

uint32_t src_read_u32(bbio_t* io)
{
    uint64_t v;
    read_be(io, 4, &v);
    return static_cast<uint32_t>(v);
}

uint64_t src_read_u64(bbio_t* io)
{
    uint64_t v;
    read_be(io, 8, &v);
    return v;
}

int src_rd_u8(bbio_t* io, uint8_t* value)
{
    uint64_t v;
    const bool ok = read_be(io, 1, &v);
    *value = static_cast<uint8_t>(v);
    return ok ? 0 : 1;
}

int src_rd_u16(bbio_t* io, uint16_t* value)
{
    uint64_t v;
    const bool ok = read_be(io, 2, &v);
    *value = static_cast<uint16_t>(v);
    return ok ? 0 : 1;
}

int src_rd_u24(bbio_t* io, uint32_t* value)
{
    uint64_t v;
    const bool ok = read_be(io, 3, &v);
    *value = static_cast<uint32_t>(v);
    return ok ? 0 : 1;
}

int src_rd_u32(bbio_t* io, uint32_t* value)
{
    uint64_t v;
    const bool ok = read_be(io, 4, &v);
    *value = static_cast<uint32_t>(v);
    return ok ? 0 : 1;
}

int src_rd_u64(bbio_t* io, uint64_t* value)
{
    return read_be(io, 8, value) ? 0 : 1;
}

uint16_t src_read_u16_le(bbio_t* io)
{
    return static_cast<uint16_t>(read_le(io, 2));
}

uint32_t src_read_u32_le(bbio_t* io)
{
    return static_cast<uint32_t>(read_le(io, 4));
}

uint64_t src_read_u64_le(bbio_t* io)
{
    return read_le(io, 8);
}

// The cached bits first; the rest from the store, loaded byte by byte, the
// unread bits of the last loaded byte staying in the cache.
uint32_t src_read_bits(bbio_t* io, uint32_t n)
{
    if (n == 0) {
        return 0;
    }
    if (n > 32) {
        n = 32;
    }
    // The unread bits are the low bit_count bits of bit_cache (at most 8), and the top n of them
    // are taken. n == 32 has its own mask because 1u << 32 is undefined.
    if (io->bit_count >= n) {
        io->bit_count -= n;
        return (io->bit_cache >> io->bit_count) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1));
    }
    // The cached bits become the high part, and the rest comes from the store at pos. For bytes AB
    // CD EF 01 with an empty cache and n = 12: 0xABC, two bytes loaded, 4 bits cached as 0xD, pos
    // 2.
    const uint32_t wanted = n - io->bit_count;
    const uint64_t head = io->bit_cache & byte_bit_mask[io->bit_count];
    store_bits_t bits = store_bits(io);
    const uint64_t result = (head << wanted) | bits.read(wanted);
    // Whole bytes are loaded for the wanted bits. The unread bits of the last byte are peeked into
    // the cache, right-aligned, and read as zeros past the end.
    const uint32_t loads = (wanted + 7) / 8;
    io->bit_count = loads * 8 - wanted;
    io->bit_cache = bits.peek(io->bit_count);
    advance_loaded(io, loads);
    return static_cast<uint32_t>(result);
}

uint32_t src_read_bit(bbio_t* io)
{
    if (io->bit_count == 0) {
        load_byte(io);
    }
    --io->bit_count;
    return (io->bit_cache >> io->bit_count) & 1;
}

uint32_t src_peek_bits(bbio_t* io, uint32_t n, int64_t byte_offset)
{
    // The request must fit in the bits left, cached bits included; otherwise 0xFFFFFFFF comes back
    // and nothing moves.
    if (static_cast<int64_t>(n) + byte_offset * 8 > src_following_bit_num(io)) {
        return 0xFFFFFFFFu;
    }
    const int64_t saved_pos = io->pos;
    const uint32_t saved_count = io->bit_count;
    const uint32_t saved_cache = io->bit_cache;
    // A nonzero offset drops the cache and counts whole bytes from pos, the byte after the cached
    // bits. After 2 bits of F0 0F AA, offset 1 peeks 0xAA.
    if (byte_offset != 0) {
        io->bit_count = 0;
        io->seek(io, byte_offset, 1);
    }
    const uint32_t bits = src_read_bits(io, n);
    // Position and cache are restored whatever was read, so a peek consumes nothing.
    io->seek(io, saved_pos, 0);
    io->bit_count = saved_count;
    io->bit_cache = saved_cache;
    return bits;
}

void src_skip_bits(bbio_t* io, uint64_t n)
{
    // When the cache falls short, the cached bits are dropped first. Whole bytes are then seeked
    // over, and a leftover part loads one byte and keeps its low 8 - rest bits. Skipping 13 bits
    // of 00 FF 05 seeks one byte, loads FF, keeps 3 bits (7), and leaves pos at 2.
    if (io->bit_count >= n) {
        io->bit_count -= static_cast<uint32_t>(n);
        return;
    }
    n -= io->bit_count;
    io->bit_count = 0;
    if (n / 8 > 0) {
        io->seek(io, static_cast<int64_t>(n / 8), 1);
    }
    const uint32_t rest = static_cast<uint32_t>(n % 8);
    if (rest != 0) {
        load_byte(io);
        io->bit_count = 8 - rest;
        io->bit_cache &= byte_bit_mask[io->bit_count];
    }
}

void src_byte_align(bbio_t* io)
{
    // Only the cached bits are dropped. pos is already past their byte, so the next read starts on
    // a byte boundary.
    io->bit_count = 0;
}

uint32_t src_bits_cached(bbio_t* io)
{
    return io->bit_count;
}

int64_t src_following_bit_num(bbio_t* io)
{
    // The bytes after pos plus the cached bits: 2 bits into a three-byte store gives (3 - 1) * 8 +
    // 6 = 22.
    return (io->end_of_data - io->pos) * 8 + io->bit_count;
}

void sink_write_u8(bbio_t* io, uint8_t v)
{
    write_be(io, v, 1);
}

void sink_write_u16(bbio_t* io, uint16_t v)
{
    write_be(io, v, 2);
}

void sink_write_u32(bbio_t* io, uint32_t v)
{
    write_be(io, v, 4);
}

void sink_write_u64(bbio_t* io, uint64_t v)
{
    write_be(io, v, 8);
}

void sink_write_u16_le(bbio_t* io, uint16_t v)
{
    write_le(io, v, 2);
}

void sink_write_u32_le(bbio_t* io, uint32_t v)
{
    write_le(io, v, 4);
}

void sink_write_u64_le(bbio_t* io, uint64_t v)
{
    write_le(io, v, 8);
}

void sink_write_4CC(bbio_t* io, const char* cc)
{
    io->write(io, reinterpret_cast<const unsigned char*>(cc), 4);
}

void sink_write_4CC_le(bbio_t* io, const char* cc)
{
    const unsigned char b[4] = {static_cast<unsigned char>(cc[3]), static_cast<unsigned char>(cc[2]),
                                static_cast<unsigned char>(cc[1]), static_cast<unsigned char>(cc[0])};
    io->write(io, b, 4);
}

void sink_write_GUID_le(bbio_t* io, const unsigned char* guid)
{
    unsigned char b[16];
    for (int i = 0; i < 16; ++i) {
        b[i] = guid[15 - i];
    }
    io->write(io, b, 16);
}

void sink_write_bits(bbio_t* io, uint32_t n, uint32_t value)
{
    // bit_cache holds bit_count placed bits, fewer than 8 between calls. While the new bits
    // overflow the current byte, its free bits are filled from the top of the remaining value and
    // the byte is written. With 0xC placed in 4 bits, writing 12 bits of 0xDEF emits 0xCD, then
    // 0xEF.
    while (io->bit_count + n > 8) {
        const uint32_t free_bits = 8 - io->bit_count;
        n -= free_bits;
        const uint32_t top = (value >> n) & byte_bit_mask[free_bits];
        const unsigned char byte = static_cast<unsigned char>((io->bit_cache << free_bits) | top);
        io->write(io, &byte, 1);
        io->bit_cache = 0;
        io->bit_count = 0;
    }
    // Here n is at most 8 - bit_count, so the mask index stays in range. A byte completed exactly
    // is written at once.
    io->bit_cache = (io->bit_cache << n) | (value & byte_bit_mask[n]);
    io->bit_count += n;
    if (io->bit_count == 8) {
        const unsigned char byte = static_cast<unsigned char>(io->bit_cache);
        io->write(io, &byte, 1);
        io->bit_cache = 0;
        io->bit_count = 0;
    }
}

void sink_write_bit(bbio_t* io, uint32_t bit)
{
    sink_write_bits(io, 1, bit);
}

void sink_flush_bits(bbio_t* io)
{
    if (io->bit_count == 0) {
        return;
    }
    // The placed bits go to the top and zeros fill the rest: bits 101 give 0xA0.
    const unsigned char byte = static_cast<unsigned char>(io->bit_cache << (8 - io->bit_count));
    io->write(io, &byte, 1);
    io->bit_cache = 0;
    io->bit_count = 0;
}
