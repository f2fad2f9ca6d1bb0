// Packed-audio segments are not validated by this build (see the header).
#include "hls_packed_audio.h"

#include "hls_playlist.h"

#include <cstdio>

int32_t hls_validate_packed_audio(seg_reader_t* /*reader*/, const hls_segment_t* segment,
                                  const char* /*output_folder*/, const char* /*base_name*/,
                                  int32_t /*first_segment*/, const hls_expectations_t* /*expectations*/)
{
    std::printf("ERROR: packed-audio segments are not validated by this build: %s\n",
                segment != nullptr && segment->uri ? segment->uri->c_str() : "");
    return -1;
}
