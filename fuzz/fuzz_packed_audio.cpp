// libFuzzer target over the packed-audio path: ID3 tag and timestamp,
// codec detection, E-AC-3 frame groups through the E-AC-3 library and AC-4
// frames through the TOC parser. The first input byte chooses whether an
// expectation record (codec list and VXP_PROGRAM values) is given; the rest
// is the segment, handed over as a file. No output folder is given.
#include "fuzz_scratch.h"
#include "hls_master.h"
#include "hls_packed_audio.h"
#include "hls_playlist.h"
#include "seg_reader.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const char* path = fuzz_write_scratch("packed_audio", data + 1, size - 1);
    if (path == nullptr) {
        return 0;
    }
    seg_reader_t reader{};
    if (seg_reader_open(path, &reader) != 0) {
        return 0;
    }
    hls_expectations_t e;
    e.codecs = (mode & 2) ? "ec-3,ac-4.02.01.00" : "mp4a.40.2,ac-3";
    e.has_programs = (mode & 4) != 0;
    e.programs[0] = 0xC2;
    e.programs[1] = mode;
    hls_segment_t segment{};
    segment.uri = std::string("fuzz.ec3");
    hls_validate_packed_audio(&reader, &segment, nullptr, "fuzz", 1, (mode & 1) ? &e : nullptr);
    seg_reader_close(&reader);
    return 0;
}
