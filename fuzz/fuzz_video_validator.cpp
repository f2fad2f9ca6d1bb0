// Fuzz target for the AVC, HEVC and enhancement-layer sinks: arbitrary bytes
// become sample entries (configuration record, HDR-video box, picture size)
// and samples, fed as the player feeds them. Output files are switched off.
//
// Input layout:
//   u8  mode: bits 0-1 sink (AVC, HEVC, EL "lmhe", EL "lmav"), bit 2 HDR box,
//       bit 3 EL configuration box, bit 4 PIFF entries, bits 5-7 coding name
//   u8  number of sample entries - 1 (low 2 bits)
//   per entry: u16 configuration size, bytes; u8 HDR box size, bytes;
//              u16 width, u16 height
//   then samples: u8 sample description index, u16 size, bytes
#include "lumo_validator.h"
#include "util.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct input_t {
    const uint8_t* p;
    size_t left;
    uint32_t u(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | (left ? (--left, *p++) : 0);
        }
        return v;
    }
    // An exactly sized heap copy of the next n bytes (fewer at the end), so
    // the sanitizers see any read past it.
    std::unique_ptr<unsigned char[]> take(size_t n, size_t* got)
    {
        n = n < left ? n : left;
        std::unique_ptr<unsigned char[]> b(new unsigned char[n ? n : 1]);
        if (n) {
            std::memcpy(b.get(), p, n);
        }
        p += n;
        left -= n;
        *got = n;
        return b;
    }
};

const char* const k_names[8] = {"avc1", "avc3", "lmav", "hev1", "hvc1", "lmhe", "avc2", "xxxx"};

struct entry_bytes_t {
    std::unique_ptr<unsigned char[]> dsi;
    std::unique_ptr<unsigned char[]> hdr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_verbose_level = 0;
    input_t in{data, size};
    const uint32_t mode = in.u(1);
    const uint32_t entries = (in.u(1) & 3) + 1;
    es_sink_t* sink = nullptr;
    int r = 1;
    switch (mode & 3) {
    case 0: r = h264_validator_new(&sink, 1, "f", nullptr, 1); break;
    case 1: r = hevc_validator_new(&sink, 1, "f", nullptr, 0, 1); break;
    case 2: r = lm_el_validator_new(&sink, 1, "f", "lmhe", nullptr, 1); break;
    default: r = lm_el_validator_new(&sink, 1, "f", "lmav", nullptr, 1); break;
    }
    if (r != 0) {
        return 0;
    }
    std::vector<entry_bytes_t> keep(entries);
    for (uint32_t i = 0; i < entries && r == 0; ++i) {
        mp4d_sampleentry_t se{};
        size_t n = 0;
        keep[i].dsi = in.take(in.u(2), &n);
        se.dsi = keep[i].dsi.get();
        se.dsi_size = n;
        std::memcpy(se.dsi_type, (mode & 0x10) ? "PIFF" : (mode & 3) == 1 ? "hvcC" : "avcC", 4);
        keep[i].hdr = in.take(in.u(1), &n);
        if (mode & 4) {
            se.has_lmvC = 1;
            se.hdr_dsi = keep[i].hdr.get();
            se.hdr_dsi_size = n;
            std::memcpy(se.hdr_entry_type, k_names[(mode >> 5) & 7], 4);
        }
        se.has_avcE = (mode >> 3) & 1;
        se.channelcount_width = static_cast<uint16_t>(in.u(2));
        se.samplesize_height = static_cast<uint16_t>(in.u(2));
        r = sink_sample_entry(sink, &se);
    }
    while (r == 0 && in.left > 0) {
        mp4d_sample_t s{};
        s.sample_description_index = in.u(1);
        s.num_subsamples = 1;
        size_t n = 0;
        auto payload = in.take(in.u(2), &n);
        s.size = static_cast<uint32_t>(n);
        r = sink_sample_ready(sink, &s, payload.get());
    }
    sink_destroy(sink);
    return 0;
}
