// libFuzzer target over the AC4SpecificBox parser: the input is a dac4
// payload; the first byte picks the caller's rules and the sample entry's
// channel count.
#include "ac4_dsi.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    ac4_entry_info_t e;
    e.is_dac4 = true;
    e.dsi = data + 1;
    e.dsi_size = size - 1;
    e.channelcount_width = mode & 0x1F;
    e.samplesize_height = 16;
    e.samplerate_depth = 48000;
    e.media_time_scale = (mode & 0x20) ? 240000 : 48000;
    ac4_dsi_t dsi;
    ac4_dsi_parse_info(&dsi, &e, (mode & 0x80) ? AC4_CALLER_HLS : AC4_CALLER_MP4);
    uint32_t n = 0;
    uint32_t bsv = 0;
    std::vector<int32_t> versions;
    std::vector<int32_t> mdcompat;
    std::vector<int32_t> masks;
    extract_value_dac4(e.dsi, e.dsi_size, &n, &bsv, &versions, &mdcompat, &masks);
    const ac4_codec_values_t codec = ac4_codec_values_of_dsi(e.dsi, e.dsi_size);
    if (ac4_codec_string(codec).size() < 13) {
        std::abort();  // "ac-4.VV.PP.MM" at the least
    }
    return 0;
}
