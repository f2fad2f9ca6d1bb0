// bbio: a byte- and bit-level input/output object over a byte store, with
// a registry that creates objects by kind and mode, big- and little-endian
// integer readers and writers, and an MSB-first bit reader and writer that
// keep one partial byte in the object.
#pragma once

#include <cstddef>
#include <cstdint>

struct bbio_t;
typedef bbio_t* (*bbio_creator_fn)(char mode);

struct bbio_t {
    char kind;  // 'b': memory backed
    char mode;  // 'r' read, 'w' write, 'e' both
    void (*destroy)(bbio_t* io);
    int (*open)(bbio_t* io);
    void (*close)(bbio_t* io);
    int64_t (*position)(bbio_t* io);
    int (*seek)(bbio_t* io, int64_t offset, int whence);
    void* reserved;
    // The store is taken as it is; in mode 'w', and in mode 'r' with
    // growable set, the object owns it (allocated with new[]) and frees it.
    void (*set_buffer)(bbio_t* io, unsigned char* store, size_t size, int growable);
    // Mode 'w': hands the store out and detaches it (release it with
    // bbio_release_buffer). Mode 'r': the start of the store, size = bytes
    // left from the position; the store stays attached.
    unsigned char* (*get_buffer)(bbio_t* io, size_t* size, size_t* capacity);
    size_t (*write)(bbio_t* io, const unsigned char* bytes, size_t count);
    size_t (*read)(bbio_t* io, unsigned char* dst, size_t count);
    int64_t (*data_size)(bbio_t* io);
    int (*is_EOD)(bbio_t* io);
    int (*is_more_byte)(bbio_t* io);
    int (*is_more_byte2)(bbio_t* io);
    int (*skip_bytes)(bbio_t* io, int64_t count);
    uint32_t bit_count;  // reading: unread bits cached; writing: bits placed
    uint32_t bit_cache;  // the partial byte, right-aligned
    int64_t end_of_data;
    int64_t pos;
    unsigned char* store;
    int64_t capacity;
    int32_t growable;
};

struct bbio_reg_t {
    char kind;
    char mode;
    bbio_creator_fn creator;
};

constexpr int k_bbio_registry_size = 7;
extern bbio_reg_t reg_bbios[k_bbio_registry_size];
extern int reg_bbio_num;
extern const uint32_t byte_bit_mask[9];

// Registers a creator; an existing (kind, mode) entry is replaced, and a
// full table refuses new pairs (returns 1).
int reg_bbio_set(char kind, char mode, bbio_creator_fn creator);
// The first registered creator for (kind, mode) called with mode; null when none.
bbio_t* bbio_create(char kind, char mode);
void bbio_call_destroy(bbio_t* io);
int bbio_call_open(bbio_t* io);
void bbio_copy(bbio_t* sink, bbio_t* source, size_t count);
// Frees a store handed out by get_buffer in mode 'w'.
void bbio_release_buffer(unsigned char* store);

// Big-endian readers; 0 when the bytes are not there.
uint8_t src_read_u8(bbio_t* io);
uint16_t src_read_u16(bbio_t* io);
uint32_t src_read_u24(bbio_t* io);
uint32_t src_read_u32(bbio_t* io);
uint64_t src_read_u64(bbio_t* io);
// 0 and the value, or 1 and 0 when not all bytes were read.
int src_rd_u8(bbio_t* io, uint8_t* value);
int src_rd_u16(bbio_t* io, uint16_t* value);
int src_rd_u24(bbio_t* io, uint32_t* value);
int src_rd_u32(bbio_t* io, uint32_t* value);
int src_rd_u64(bbio_t* io, uint64_t* value);
uint16_t src_read_u16_le(bbio_t* io);
uint32_t src_read_u32_le(bbio_t* io);
uint64_t src_read_u64_le(bbio_t* io);

// MSB-first bit reader.
uint32_t src_read_bits(bbio_t* io, uint32_t n);
uint32_t src_read_bit(bbio_t* io);
uint32_t src_peek_bits(bbio_t* io, uint32_t n, int64_t byte_offset);
void src_skip_bits(bbio_t* io, uint64_t n);
void src_byte_align(bbio_t* io);
uint32_t src_bits_cached(bbio_t* io);
int64_t src_following_bit_num(bbio_t* io);

// Writers.
void sink_write_u8(bbio_t* io, uint8_t v);
void sink_write_u16(bbio_t* io, uint16_t v);
void sink_write_u32(bbio_t* io, uint32_t v);
void sink_write_u64(bbio_t* io, uint64_t v);
void sink_write_u16_le(bbio_t* io, uint16_t v);
void sink_write_u32_le(bbio_t* io, uint32_t v);
void sink_write_u64_le(bbio_t* io, uint64_t v);
void sink_write_4CC(bbio_t* io, const char* cc);
void sink_write_4CC_le(bbio_t* io, const char* cc);
void sink_write_GUID_le(bbio_t* io, const unsigned char* guid);
void sink_write_bits(bbio_t* io, uint32_t n, uint32_t value);
void sink_write_bit(bbio_t* io, uint32_t bit);
void sink_flush_bits(bbio_t* io);
