// Bit reader over one box payload and the field helpers the dump routines
// use: each helper reads one field and prints it at the current depth.
#pragma once

#include "bit_reader.h"
#include "scoria_dump.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Reads a payload most significant bit first. Reading beyond the payload
// yields 1-bits (the byte 255) and marks the reader failed; it never touches
// memory outside the payload. Positions are those of a byte-at-a-time reader:
// a partly used byte counts as fetched, and past the end the reader stands in
// a virtual byte of 1-bits after the last one.
class dump_bits_t {
public:
    dump_bits_t(const unsigned char* data, uint64_t size) : r_(data, data ? size : 0) {}

    // n bits (up to 64; of a longer field the last 64 bits).
    uint64_t read(int n)
    {
        if (n <= 0) {
            return 0;
        }
        if (n > 64) {
            r_.skip(static_cast<uint64_t>(n) - 64);
            n = 64;
        }
        return r_.read64(static_cast<unsigned>(n));
    }
    bool failed() const { return r_.failed(); }
    // Nothing left to read (all bytes fetched and used).
    bool at_end() const { return r_.position() >= r_.size_bits() && past_end() % 8 == 0; }
    // Whole bytes not yet fetched.
    uint64_t bytes_left() const { return size() - byte_pos(); }
    // Byte offset of the next whole byte (a partly used byte counts as used).
    uint64_t byte_pos() const { return past_end() > 0 ? size() : (r_.position() + 7) / 8; }
    // Bits consumed from the start of the payload; inside the virtual byte
    // past the end, the bits of it not yet used are counted off.
    uint64_t bit_pos() const
    {
        const uint64_t over = past_end() % 8;
        return past_end() > 0 && over != 0 ? r_.size_bits() - (8 - over) : std::min(r_.position(), r_.size_bits());
    }
    // Drops the rest of a partly used byte.
    void align() { r_.align(); }
    const unsigned char* data() const { return r_.data(); }
    uint64_t size() const { return r_.size_bits() / 8; }
    // Moves to a byte offset (never beyond the end).
    void seek(uint64_t offset) { r_.seek((offset < size() ? offset : size()) * 8); }

private:
    uint64_t past_end() const { return r_.position() > r_.size_bits() ? r_.position() - r_.size_bits() : 0; }

    vlr_bit_reader<vlr_past_end::ones> r_;
};

// Field reading and printing for one box.
class dump_box_t {
public:
    dump_box_t(const mp4d_atom_t* atom, dump_ctx_t* ctx)
        : atom(atom), ctx(ctx), r(atom->payload, atom->size), p(ctx->printer)
    {
    }

    int32_t depth() const { return ctx->out_state.depth; }

    uint64_t num(field_kind kind, const char* name, int width, const char* prefix = nullptr)
    {
        const uint64_t v = r.read(width);
        p->field(depth(), kind, prefix, name, width, v);
        return v;
    }
    uint64_t u(const char* name, int width) { return num(field_kind::uint_n, name, width); }
    uint64_t b(const char* name, int width) { return num(field_kind::bit_n, name, width); }
    uint64_t s16(const char* name) { return num(field_kind::s16, name, 16); }
    uint64_t s32(const char* name) { return num(field_kind::s32, name, 32); }
    uint64_t s64(const char* name) { return num(field_kind::s64, name, 64); }
    uint64_t u64(const char* name) { return num(field_kind::u64, name, 64); }
    uint64_t fourcc(const char* name) { return num(field_kind::fourcc, name, 32); }
    uint64_t hex32(const char* name) { return num(field_kind::hex32, name, 32); }
    uint64_t hex16(const char* name) { return num(field_kind::hex16, name, 16); }
    uint64_t lang(const char* name) { return num(field_kind::lang, name, 15); }
    // u(32) for size 4, U64 for size 8, nothing otherwise.
    void sized(const char* name, uint64_t size)
    {
        if (size == 4) {
            u(name, 32);
        } else if (size == 8) {
            u64(name);
        }
    }
    // version u(8), flags u(24); returns the version, flags in *flags.
    unsigned version_flags(uint32_t* flags = nullptr, const char* flags_name = "flags")
    {
        const unsigned v = static_cast<unsigned>(u("version", 8));
        const uint32_t f = static_cast<uint32_t>(u(flags_name, 24));
        if (flags != nullptr) {
            *flags = f;
        }
        return v;
    }

    // NUL-terminated text at the current byte, read no further than limit
    // bytes nor past the payload; the reader moves past the NUL.
    void str(const char* name, uint64_t limit = ~uint64_t(0));
    // n bytes as a byte string (bytes past the payload read as 0xFF).
    void hex(const char* name, uint64_t n);
    // A run of n bytes whose length comes from the file: only the bytes
    // present are printed; returns false when the run was cut.
    bool hex_present(const char* name, uint64_t n)
    {
        r.align();
        const uint64_t left = r.bytes_left();
        hex(name, n < left ? n : left);
        return n <= left;
    }
    // Bits up to the next byte boundary counted from bit `start` of the
    // payload, as one unsigned field (nothing when already aligned).
    void align_field(const char* name, uint64_t start = 0)
    {
        const int pad = static_cast<int>((8 - (r.bit_pos() - start) % 8) % 8);
        if (pad > 0) {
            u(name, pad);
        }
    }

    // Child walk over the rest of the payload (from the next whole byte).
    int children(const dump_entry_t* table) { return dump_children(ctx, atom, r.byte_pos(), table); }

    const mp4d_atom_t* atom;
    dump_ctx_t* ctx;
    dump_bits_t r;
    dump_printer_t* p;
};

// One depth level deeper for the lifetime of the guard.
class dump_deeper_t {
public:
    explicit dump_deeper_t(dump_ctx_t* ctx) : ctx_(ctx) { ++ctx_->out_state.depth; }
    ~dump_deeper_t() { --ctx_->out_state.depth; }
    dump_deeper_t(const dump_deeper_t&) = delete;
    dump_deeper_t& operator=(const dump_deeper_t&) = delete;

private:
    dump_ctx_t* ctx_;
};

// Codec configuration routines (ETSI TS 102 366, TS 103 190-2, ISO/IEC 14496-15).
int dump_dac3(const mp4d_atom_t* atom, dump_ctx_t* ctx);
int dump_dec3(const mp4d_atom_t* atom, dump_ctx_t* ctx);
int dump_dac4(const mp4d_atom_t* atom, dump_ctx_t* ctx);
int dump_avcc(const mp4d_atom_t* atom, dump_ctx_t* ctx);
int dump_hvcc(const mp4d_atom_t* atom, dump_ctx_t* ctx);
int dump_lmcc(const mp4d_atom_t* atom, dump_ctx_t* ctx);
// Elementary stream descriptor box (ISO/IEC 14496-14) and its descriptors
// (ISO/IEC 14496-1), with the AudioSpecificConfig of ISO/IEC 14496-3.
int dump_esds(const mp4d_atom_t* atom, dump_ctx_t* ctx);
