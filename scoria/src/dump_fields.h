// Bit reader over one box payload and the field helpers the dump routines
// use: each helper reads one field and prints it at the current depth.
#pragma once

#include "scoria_dump.h"

#include <cstdint>
#include <vector>

// Reads a payload most significant bit first, one byte at a time. Reading
// beyond the payload yields 1-bits (the byte 255) and marks the reader
// failed; it never touches memory outside the payload.
class dump_bits_t {
public:
    dump_bits_t(const unsigned char* data, uint64_t size) : data_(data), size_(data ? size : 0) {}

    uint64_t read(int n)
    {
        uint64_t v = 0;
        while (n > 0) {
            if (left_ == 0) {
                fetch();
            }
            const int take = n < left_ ? n : left_;
            left_ -= take;
            v = (v << take) | ((cur_ >> left_) & ((1u << take) - 1));
            n -= take;
        }
        return v;
    }
    bool failed() const { return failed_; }
    // Nothing left to read (all bytes fetched and used).
    bool at_end() const { return pos_ >= size_ && left_ == 0; }
    // Whole bytes not yet fetched.
    uint64_t bytes_left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    // Byte offset of the next whole byte (a partly used byte counts as used).
    uint64_t byte_pos() const { return pos_; }
    // Bits consumed from the start of the payload.
    uint64_t bit_pos() const { return pos_ * 8 - static_cast<uint64_t>(left_); }
    // Drops the rest of a partly used byte.
    void align() { left_ = 0; }
    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }
    // Moves to a byte offset (never beyond the end).
    void seek(uint64_t offset)
    {
        left_ = 0;
        pos_ = offset < size_ ? offset : size_;
    }

private:
    void fetch()
    {
        if (pos_ < size_) {
            cur_ = data_[pos_++];
        } else {
            cur_ = 0xFF;
            failed_ = true;
        }
        left_ = 8;
    }

    const unsigned char* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    uint32_t cur_ = 0;
    int left_ = 0;
    bool failed_ = false;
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
