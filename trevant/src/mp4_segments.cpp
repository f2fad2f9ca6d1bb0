// Fragmented MP4 segments are not validated by this build (see the header):
// the presentation holds nothing and every segment fails.
#include "mp4_segments.h"

#include "hls_playlist.h"

#include <cstdio>
#include <new>

struct mp4_presentation_t {
    int32_t segments_seen = 0;
};

mp4_presentation_t* mp4_presentation_for_init(const char* /*output_folder*/, const char* /*playlist_base_name*/,
                                              const char* /*init_base_name*/,
                                              const hls_expectations_t* /*expectations*/, int32_t* failure)
{
    mp4_presentation_t* p = new (std::nothrow) mp4_presentation_t;
    if (p == nullptr) {
        *failure = -1;
    }
    return p;
}

void mp4_presentation_free(mp4_presentation_t* presentation)
{
    delete presentation;
}

int32_t hls_validate_fmp4_segment(seg_reader_t* /*reader*/, const hls_segment_t* segment,
                                  mp4_presentation_t* presentation)
{
    std::printf("ERROR: fragmented MP4 segments are not validated by this build: %s\n",
                segment != nullptr && segment->uri ? segment->uri->c_str() : "");
    if (presentation != nullptr) {
        ++presentation->segments_seen;
    }
    return 1;
}
