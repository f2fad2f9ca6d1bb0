// Helpers shared by the library tests.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_writer.h"
#include "vxpi_bsi.h"

namespace vxptest {

// Big-endian bytes to 16-bit words in host order.
inline std::vector<uint16_t> to_words(const Bytes& b)
{
    std::vector<uint16_t> w(b.size() / 2);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return w;
}

// Unpacks the bitstream information of a written frame.
inline int unpack(const Bytes& frame, vxpi_bsi_t* bsi)
{
    const std::vector<uint16_t> w = to_words(frame);
    bsod_reader_t r;
    bsod_init(w.data(), static_cast<uint32_t>(w.size()), 0, &r);
    return bsid_unp(&r, bsi);
}

}  // namespace vxptest
