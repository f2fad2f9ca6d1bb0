// libFuzzer target over the fragmented-MP4 validation of the HLS validator:
// the input is one file, validated as an init section, then as a media
// segment of that presentation, then as a byte range of itself (the range
// taken from the input's length), as the playlist walk would hand it over.
// The presentation expects a codec list and CHANNELS so that the
// sample-entry checks run, and holds the keys of the seeds' protected
// entries so that their samples are decrypted; no output folder is given.
#include "fuzz_scratch.h"
#include "hls_playlist.h"
#include "mp4_segments.h"
#include "seg_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

void validate(mp4_presentation_t* p, const char* path, int32_t kind, const std::string& length,
              const std::string& offset)
{
    hls_segment_t seg;
    seg.uri = path;
    seg.kind = kind;
    if (!length.empty()) {
        hls_byte_range_t range;
        range.length = length;
        range.offset = offset;
        seg.byte_range = range;
    }
    seg_reader_t reader{};
    if (seg_reader_open(path, &reader) != 0) {
        return;
    }
    hls_validate_fmp4_segment(&reader, &seg, p);
    seg_reader_close(&reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_scratch("fmp4_segment", data, size);
    if (path == nullptr) {
        return 0;
    }
    std::unique_ptr<mp4_presentation_t, decltype(&mp4_presentation_free)> p(
        mp4_presentation_new("avc1.64001f,lma1.01.05,hvc1.2.4.L93,lmhe.05.06,mp4a.40.2,ec-3,ac-3,ac-4.02.01.03", "2",
                             nullptr),
        mp4_presentation_free);
    if (!p) {
        return 0;
    }
    // Key IDs 0123456789abcdef0123456789abcdef (the cenc test presentation)
    // and 10 11 ... 1f (the seeds built box by box).
    static const std::vector<player_key_t> keys = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef},
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f},
         {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf}},
    };
    p->keys = &keys;
    validate(p.get(), path, HLS_SEG_INIT, "", "");
    validate(p.get(), path, HLS_SEG_MEDIA, "", "");
    validate(p.get(), path, HLS_SEG_MEDIA_RANGE, std::to_string(size / 2 + 1), std::to_string(size / 4));
    return 0;
}
