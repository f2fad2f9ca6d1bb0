// libFuzzer target over the Smooth Streaming client manifest reader: the
// input is a client manifest. Every query runs on the parsed document the
// way the PIFF movie and stream use it: movie and stream information,
// sample entries and bit rates of every stream (and one past the last),
// the protection header, and each stream activated at each of its bit
// rates with its fragments listed and sought.
#include "fuzz_scratch.h"
#include "manifest_reader.h"

#include <cstdint>
#include <cstdio>

namespace {

void list_fragments(manifest_reader_t* r)
{
    manifest_string_t url;
    for (int i = 0; i < 64 && manifest_reader_segment_next(r, &url) == 0; ++i) {
    }
    uint64_t start = 0;
    uint32_t index = 0;
    for (const uint64_t time : {uint64_t(0), uint64_t(1), uint64_t(10000000), uint64_t(1) << 40,
                                ~uint64_t(0) / 3, ~uint64_t(0)}) {
        if (manifest_reader_segment_seek(r, time, &start, &url, &index) == 0) {
            manifest_reader_segment_next(r, &url);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_scratch("smooth_manifest", data, size);
    if (path == nullptr) {
        return 0;
    }
    manifest_reader_t* r = nullptr;
    if (manifest_reader_new(&r, path) == 0) {
        mp4d_movie_info_t mi{};
        const uint32_t streams = manifest_reader_get_movie_info(r, &mi) == 0 ? mi.num_tracks : 1;
        const char* system_id = nullptr;
        const char* header = nullptr;
        manifest_reader_get_protected_info(r, &system_id, &header);
        for (uint32_t s = 0; s <= streams && s < 8; ++s) {
            manifest_string_t key;
            manifest_reader_get_stream_key(r, s, &key);
            for (uint32_t q = 0; q < 8; ++q) {
                uint32_t bitrate = 0;
                const int err = manifest_reader_get_bitrate(r, s, q, &bitrate);
                if (err != 0 && q > 0) {
                    break;
                }
                mp4d_stream_info_t si{};
                manifest_string_t name;
                manifest_reader_get_stream_info(r, s, bitrate, &si, &name);
                mp4d_sampleentry_t se{};
                if (manifest_reader_get_sampleentry(r, s, bitrate, 1, &se) == 0 && se.dsi_size > 0) {
                    // Touch the decoded configuration, first and last byte.
                    volatile unsigned char sink = se.dsi[0];
                    sink = se.dsi[se.dsi_size - 1];
                    (void)sink;
                }
                manifest_reader_get_sampleentry(r, s, bitrate, 2, &se);
                if (key != nullptr && manifest_reader_set_active_stream(r, key.get(), bitrate) == 0) {
                    list_fragments(r);
                }
            }
        }
        uint32_t current = 0;
        manifest_reader_get_current_bitrate(r, &current);
        manifest_reader_destroy(r);
    }
    std::remove(path);
    return 0;
}
