// The two steps every parameter-set parser of this library takes over a NAL
// unit payload (ITU-T H.264 / H.265): removing the emulation prevention
// bytes, and reading Exp-Golomb codes. Private to vlr_es.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies n payload bytes into out (room for n bytes) without the
// emulation prevention byte of each 00 00 03 (H.264 7.4.1); returns the
// bytes written.
size_t es_unescape_rbsp(const unsigned char* in, size_t n, unsigned char* out);

// What es_read_ue returns for a code that is cut or whose prefix is longer
// than 31 zero bits.
constexpr uint32_t ES_UE_INVALID = 0xFFFFFFFFu;

// Leading zero bits of a byte; 8 for 0.
struct es_lzb_table_t {
    uint8_t v[256];
};
constexpr es_lzb_table_t es_make_lzb_table()
{
    es_lzb_table_t t{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        while (n < 8 && (b & (0x80 >> n)) == 0) {
            ++n;
        }
        t.v[b] = static_cast<uint8_t>(n);
    }
    return t;
}
inline constexpr es_lzb_table_t eg_lzb_tbl = es_make_lzb_table();

// Exp-Golomb ue(v) (H.264 9.1) from an MSB-first bit source with
// bits_left(), peek(n), skip(n) and read(n): the leading zeros are counted
// a byte at a time through eg_lzb_tbl. ES_UE_INVALID when the code is cut
// or its prefix is longer than 31 zeros.
template <typename Source>
uint32_t es_read_ue(Source& src)
{
    uint32_t leading_zeros = 0;
    for (;;) {
        if (src.bits_left() >= 8) {
            const uint32_t z = eg_lzb_tbl.v[src.peek(8) & 0xFF];
            leading_zeros += z;
            if (z < 8) {
                src.skip(z + 1);
                break;
            }
            src.skip(8);
        } else {
            // Fewer than 8 bits left: one at a time.
            if (src.bits_left() <= 0) {
                return ES_UE_INVALID;
            }
            if (src.read(1) != 0) {
                break;
            }
            ++leading_zeros;
        }
        if (leading_zeros > 31) {
            return ES_UE_INVALID;
        }
    }
    if (leading_zeros == 0) {
        return 0;
    }
    if (src.bits_left() < leading_zeros) {
        return ES_UE_INVALID;
    }
    return ((1u << leading_zeros) - 1) + src.read(leading_zeros);
}
