// libFuzzer target over the fragmented-MP4 validation of the HLS validator:
// the input is one file, validated as an init section, then as a media
// segment of that presentation, then as a byte range of itself (the range
// taken from the input's length), as the playlist walk would hand it over.
// The presentation expects a codec list and CHANNELS so that the
// sample-entry checks run; no output folder is given.
#include "fuzz_scratch.h"
#include "hls_playlist.h"
#include "mp4_segments.h"
#include "seg_reader.h"

#include <cstdint>
#include <memory>
#include <string>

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
    validate(p.get(), path, HLS_SEG_INIT, "", "");
    validate(p.get(), path, HLS_SEG_MEDIA, "", "");
    validate(p.get(), path, HLS_SEG_MEDIA_RANGE, std::to_string(size / 2 + 1), std::to_string(size / 4));
    return 0;
}
