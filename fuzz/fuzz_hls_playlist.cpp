// libFuzzer target over the HLS playlist parser: the input is playlist
// text. A master playlist is then put through the master checks and the
// codec filters, the way the validator uses what the parser built.
#include "hls_master.h"
#include "hls_playlist.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hls_playlist_t pl;
    if (hls_playlist_parse_text(reinterpret_cast<const char*>(data), size, "media/", &pl) != 0) {
        return 0;
    }
    if (pl.kind == HLS_PLAYLIST_MASTER) {
        hls_check_master(&pl);
        std::string filtered;
        for (const hls_variant_t& v : pl.variants) {
            if (v.codecs) {
                hls_filter_codecs(HLS_CODECS_AUDIO, *v.codecs, filtered);
                hls_filter_codecs(HLS_CODECS_VIDEO, *v.codecs, filtered);
            }
        }
        uint32_t value = 0;
        for (const hls_rendition_t& r : pl.renditions) {
            for (const hls_text_t* p : {&r.vxp_program0, &r.vxp_program1, &r.vxp_program2, &r.vxp_program3}) {
                if (*p) {
                    hls_parse_program_attr((*p)->c_str(), &value);
                }
            }
        }
    }
    hls_playlist_free(&pl);
    return 0;
}
