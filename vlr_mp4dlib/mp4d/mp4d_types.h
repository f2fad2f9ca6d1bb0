// Basic types and result codes of the demux library.
#pragma once

#include <cstdint>

typedef int mp4d_error_t;

enum : int {
    MP4D_NO_ERROR = 0,             // success
    MP4D_E_WRONG_ARGUMENT = 1,     // null pointer or argument out of its domain
    MP4D_E_BUFFER_TOO_SMALL = 2,   // more data needed; for fragment sources: no further box
    MP4D_E_INVALID_ATOM = 3,       // malformed box, or not the kind the query needs
    MP4D_E_ATOM_UNKNOWN = 4,       // no handler, or the requested child does not exist
    MP4D_E_NEXT_SEGMENT = 5,       // samples of this segment used up
    MP4D_E_PREV_SEGMENT = 6,       // requested time lies before the current segment
    MP4D_E_INFO_NOT_AVAIL = 7,     // information not present in the parsed data
    MP4D_E_TRACK_NOT_FOUND = 8,    // track not in the current movie box or fragment
    MP4D_E_IDX_OUT_OF_RANGE = 9,   // index beyond the last entry
    MP4D_E_UNSUPPORTED_FORMAT = 10,// version or field width not handled
    MP4D_E_SKIP_BIG_BOX = 11,      // a fragment source skipped a box it does not load
};

// A box type: four raw bytes as stored in the file.
typedef unsigned char mp4d_fourcc_t[4];

// Compares four bytes of two types (either may be a 4-character literal).
#define MP4D_FOURCC_EQ(a, b)                                                         \
    (((const unsigned char*)(a))[0] == ((const unsigned char*)(b))[0] &&             \
     ((const unsigned char*)(a))[1] == ((const unsigned char*)(b))[1] &&             \
     ((const unsigned char*)(a))[2] == ((const unsigned char*)(b))[2] &&             \
     ((const unsigned char*)(a))[3] == ((const unsigned char*)(b))[3])

#define MP4D_FOURCC_ASSIGN(dst, src)                                                 \
    do {                                                                             \
        (dst)[0] = ((const unsigned char*)(src))[0];                                 \
        (dst)[1] = ((const unsigned char*)(src))[1];                                 \
        (dst)[2] = ((const unsigned char*)(src))[2];                                 \
        (dst)[3] = ((const unsigned char*)(src))[3];                                 \
    } while (0)

// Big-endian value of a 4-character code, as metadata types are passed.
constexpr uint32_t mp4d_fourcc_value(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
