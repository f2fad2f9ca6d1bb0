// Most-significant-bit-first reading over units in memory: bytes, or 16-bit
// words taken as host-order values. The reader keeps a bit position and a
// sticky failure flag; what a read past the end yields is its policy.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// What a reader does with bits past the end of its data. Every policy marks
// the reader failed when a read, skip or seek leaves the data; the flag
// stays set until the reader is rebuilt.
enum class vlr_past_end : uint8_t {
    zeros,   // missing bits read as 0; the position still advances
    ones,    // missing bits read as 1; the position still advances
    refuse,  // nothing moves, a read yields 0, and every later operation fails
};

template <typename Unit, vlr_past_end Policy>
class vlr_basic_bit_reader {
    static_assert(std::is_same_v<Unit, uint8_t> || std::is_same_v<Unit, uint16_t>, "bytes or 16-bit words");

public:
    static constexpr unsigned unit_bits = sizeof(Unit) * 8;
    // A skip that leaves the data advances at most this far, so skips of
    // stream-given lengths cannot wrap the position.
    static constexpr uint64_t max_skip_past_end = uint64_t(1) << 40;

    vlr_basic_bit_reader() = default;

    // count units from data (none when data is null), positioned at bit_pos
    // counted from the first bit of data.
    vlr_basic_bit_reader(const Unit* data, uint64_t count, uint64_t bit_pos = 0)
        : data_(data), end_(data != nullptr ? count * unit_bits : 0), units_(data != nullptr ? count : 0),
          pos_(bit_pos)
    {
        failed_ = Policy == vlr_past_end::refuse && pos_ > end_;
    }

    // The same with the length given in bits: the data ends inside a unit.
    static vlr_basic_bit_reader with_size_bits(const Unit* data, uint64_t size_bits, uint64_t bit_pos = 0)
    {
        vlr_basic_bit_reader r(data, (size_bits + unit_bits - 1) / unit_bits, bit_pos);
        if (data != nullptr) {
            r.end_ = size_bits;
            r.failed_ = Policy == vlr_past_end::refuse && r.pos_ > r.end_;
        }
        return r;
    }

    // The next n bits (0 to 32; more reads 32), first bit most significant.
    [[gnu::always_inline]] uint32_t read(unsigned n)
    {
        if (n > 32) {
            n = 32;
        }
        if constexpr (Policy == vlr_past_end::refuse) {
            if (failed_ || n > end_ - pos_) {
                failed_ = true;
                return 0;
            }
        } else if (pos_ + n > end_) {
            failed_ = true;
        }
        const uint32_t v = bits_at(pos_, n);
        pos_ += n;
        return v;
    }

    // The next n bits, 0 to 64 (more reads 64).
    uint64_t read64(unsigned n)
    {
        if (n <= 32) {
            return read(n);
        }
        if (n > 64) {
            n = 64;
        }
        if constexpr (Policy == vlr_past_end::refuse) {
            if (failed_ || n > end_ - pos_) {
                failed_ = true;
                return 0;
            }
        }
        const uint64_t high = read(n - 32);
        return (high << 32) | read(32);
    }

    // What read(n) would return, without moving or failing.
    uint32_t peek(unsigned n) const
    {
        if (n > 32) {
            n = 32;
        }
        if constexpr (Policy == vlr_past_end::refuse) {
            if (failed_ || n > end_ - pos_) {
                return 0;
            }
        }
        return bits_at(pos_, n);
    }

    void skip(uint64_t n)
    {
        if constexpr (Policy == vlr_past_end::refuse) {
            if (failed_ || n > end_ - pos_) {
                failed_ = true;
                return;
            }
        } else if (n > bits_left()) {
            failed_ = true;
            if (n > max_skip_past_end) {
                n = max_skip_past_end;
            }
        }
        pos_ += n;
    }

    // Moves back n bits; moving before the first bit fails and moves nothing.
    void rewind(uint64_t n)
    {
        if (n > pos_ || (Policy == vlr_past_end::refuse && failed_)) {
            failed_ = true;
            return;
        }
        pos_ -= n;
    }

    // Moves to a bit position; a position past the end fails.
    void seek(uint64_t bit_pos)
    {
        if constexpr (Policy == vlr_past_end::refuse) {
            if (failed_ || bit_pos > end_) {
                failed_ = true;
                return;
            }
        } else if (bit_pos > end_) {
            failed_ = true;
        }
        pos_ = bit_pos;
    }

    // Skips to the next multiple of 8 bits counted from bit ref (a byte
    // boundary of the data for ref 0); nothing when already there.
    void align_from(uint64_t ref)
    {
        const uint64_t used = pos_ - ref;
        if (used % 8 != 0) {
            skip(8 - used % 8);
        }
    }
    void align() { align_from(0); }

    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    uint64_t position() const { return pos_; }
    uint64_t size_bits() const { return end_; }
    uint64_t bits_left() const { return pos_ < end_ ? end_ - pos_ : 0; }
    const Unit* data() const { return data_; }

private:
    // Reads of up to this many bits fit a 32-bit window at any bit offset.
    static constexpr unsigned k_narrow_bits = 33 - unit_bits;

    // 32 or 64 bits from unit u on; the caller checks that they are present.
    uint32_t window32(uint64_t u) const
    {
        if constexpr (std::is_same_v<Unit, uint8_t>) {
            uint32_t w;
            std::memcpy(&w, data_ + u, sizeof w);
            if constexpr (std::endian::native == std::endian::little) {
                w = __builtin_bswap32(w);
            }
            return w;
        } else {
            return (uint32_t(data_[u]) << 16) | data_[u + 1];
        }
    }
    uint64_t window64(uint64_t u) const
    {
        if constexpr (std::is_same_v<Unit, uint8_t>) {
            uint64_t w;
            std::memcpy(&w, data_ + u, sizeof w);
            if constexpr (std::endian::native == std::endian::little) {
                w = __builtin_bswap64(w);
            }
            return w;
        } else {
            return (uint64_t(window32(u)) << 32) | window32(u + 2);
        }
    }

    // n bits (0 to 32) from bit p, with the policy's fill past the end.
    [[gnu::always_inline]] uint32_t bits_at(uint64_t p, unsigned n) const
    {
        if (n == 0) {
            return 0;
        }
        const uint64_t u = p / unit_bits;
        const unsigned off = static_cast<unsigned>(p % unit_bits);
        // A refusing reader has checked the length already.
        if (Policy == vlr_past_end::refuse || p + n <= end_) {
            if (n <= k_narrow_bits) {
                if (u + 32 / unit_bits <= units_) [[likely]] {
                    return static_cast<uint32_t>((window32(u) << off) >> (32 - n));
                }
            } else if (u + 64 / unit_bits <= units_) [[likely]] {
                return static_cast<uint32_t>((window64(u) << off) >> (64 - n));
            }
        }
        return bits_near_end(p, n);
    }

    // The slow path: unit by unit up to the end, then the fill bits.
    [[gnu::noinline]] uint32_t bits_near_end(uint64_t p, unsigned n) const
    {
        const unsigned present = p < end_ ? static_cast<unsigned>(end_ - p < n ? end_ - p : n) : 0;
        uint64_t v = 0;
        for (unsigned left = present; left > 0;) {
            const unsigned off = static_cast<unsigned>(p % unit_bits);
            const unsigned take = unit_bits - off < left ? unit_bits - off : left;
            const uint32_t unit = data_[p / unit_bits];
            v = (v << take) | ((unit >> (unit_bits - off - take)) & ((1u << take) - 1));
            p += take;
            left -= take;
        }
        const unsigned fill = n - present;
        v <<= fill;
        if constexpr (Policy == vlr_past_end::ones) {
            v |= (uint64_t(1) << fill) - 1;
        }
        return static_cast<uint32_t>(v);
    }

    const Unit* data_ = nullptr;
    uint64_t end_ = 0;    // size in bits
    uint64_t units_ = 0;  // units that hold the bits before end_
    uint64_t pos_ = 0;
    bool failed_ = false;
};

// Readers over bytes, and over 16-bit words in host order.
template <vlr_past_end Policy>
using vlr_bit_reader = vlr_basic_bit_reader<uint8_t, Policy>;
template <vlr_past_end Policy>
using vlr_word_bit_reader = vlr_basic_bit_reader<uint16_t, Policy>;

// The expandable size of ISO/IEC 14496-1 (8.3.3, sizeOfInstance): up to
// four bytes, each a continuation bit and seven value bits. *open (when
// given) tells whether the fourth byte still announced another one.
template <typename Unit, vlr_past_end Policy>
uint32_t vlr_read_expandable_size(vlr_basic_bit_reader<Unit, Policy>& r, bool* open = nullptr)
{
    uint32_t value = 0;
    uint32_t more = 0;
    for (int i = 0; i < 4; ++i) {
        more = r.read(1);
        value = (value << 7) | r.read(7);
        if (more == 0) {
            break;
        }
    }
    if (open != nullptr) {
        *open = more != 0;
    }
    return value;
}
