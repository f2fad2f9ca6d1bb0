// Bit-level writer for test fixtures: fields are appended most significant
// bit first and a partly filled last byte reads as zero-padded, so a
// fixture states a bitstream field by field (AC-4 TOCs and DSIs, E-AC-3
// frames, H.264 parameter sets, bit-packed box fields). It is written
// independently of the library's bit reader and writer, so fixtures do not
// depend on the code they test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tsup {

class bit_writer {
public:
    // The width low bits of value, most significant first (bits above the
    // 64 of value are zero).
    bit_writer& put(uint64_t value, unsigned width)
    {
        for (unsigned i = width; i-- > 0;) {
            if (bits_ % 8 == 0) {
                out_.push_back(0);
            }
            if (i < 64 && ((value >> i) & 1)) {
                out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> (bits_ % 8)));
            }
            ++bits_;
        }
        return *this;
    }

    // Exp-Golomb ue(v) (ITU-T H.264 9.1): leading zeros, then value + 1.
    bit_writer& ue(uint32_t value)
    {
        const uint64_t code = uint64_t(value) + 1;
        unsigned len = 0;
        while ((code >> len) > 1) {
            ++len;
        }
        put(0, len);
        return put(code, len + 1);
    }

    // Zero bits up to the next multiple of 8 counted from bit ref.
    bit_writer& align_from(uint64_t ref)
    {
        while ((bits_ - ref) % 8 != 0) {
            put(0, 1);
        }
        return *this;
    }
    bit_writer& align() { return align_from(0); }

    // rbsp_trailing_bits() (ITU-T H.264 7.3.2.11): a 1, then zero bits to
    // the byte boundary.
    bit_writer& rbsp_trailing_bits()
    {
        put(1, 1);
        return align();
    }

    // Bits written so far.
    uint64_t bits() const { return bits_; }
    // The bytes written so far, the last one padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    std::vector<uint8_t> out_;
    uint64_t bits_ = 0;
};

// (value, width) fields packed most significant bit first, zero-padded.
inline std::vector<uint8_t> pack_bits(std::initializer_list<std::pair<uint64_t, unsigned>> fields)
{
    bit_writer w;
    for (const auto& [value, width] : fields) {
        w.put(value, width);
    }
    return w.bytes();
}

}  // namespace tsup
