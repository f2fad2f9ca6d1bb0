// libFuzzer target over the AC-4 TOC parser and the DSI/TOC comparison:
// the input is a 2-byte DSI length, a dac4 payload and one AC-4 frame.
#include "ac4_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const int caller = (data[0] & 0x80) ? AC4_CALLER_HLS : AC4_CALLER_MP4;
    size_t dsi_size = ((size_t(data[0]) & 0x7F) << 8) | data[1];
    data += 2;
    size -= 2;
    if (dsi_size > size) {
        dsi_size = size;
    }
    ac4_entry_info_t e;
    e.is_dac4 = true;
    e.dsi = data;
    e.dsi_size = dsi_size;
    e.samplesize_height = 16;
    e.samplerate_depth = 48000;
    e.media_time_scale = 48000;
    ac4_dsi_t dsi;
    ac4_dsi_parse_info(&dsi, &e, caller);
    ac4_toc_t toc;
    uint32_t pos = 0;
    ac4_toc_parse(data + dsi_size, size - dsi_size, &pos, &toc);
    ac4_toc_compare_for(&dsi, &toc, caller);
    return 0;
}
