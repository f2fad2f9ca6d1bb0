// libFuzzer target over the "esds" walk: the input is an esds payload; the
// DecoderSpecificInfo it finds is parsed as an AudioSpecificConfig.
#include "es_aac.h"
#include "es_esds.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    es_esds_t esds;
    const int status = es_esds_parse(data, size, &esds);
    const std::string text = es_esds_status_text(esds);
    if ((status == ES_ESDS_OK) != text.empty()) {
        std::abort();
    }
    if (status == ES_ESDS_OK) {
        // The DecoderSpecificInfo lies inside the payload.
        if (esds.dsi < data || esds.dsi + esds.dsi_size > data + size) {
            std::abort();
        }
        es_asc_t asc;
        es_asc_parse(esds.dsi, esds.dsi_size, &asc);
    }
    return 0;
}
