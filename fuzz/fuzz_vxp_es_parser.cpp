// Fuzz target over the E-AC-3 / AC-3 elementary stream parser: the whole
// input in one call, then the same bytes split in two buffers handed to one
// parser, so state carried across calls is exercised too.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxpinfo_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copies, so a read past either buffer is caught.
    const std::vector<uint8_t> whole(data, data + size);
    vxp_es_info_t info;
    vxp_es_parser_t* p = vxp_es_parser_new(0);
    if (!p) return 0;
    vxp_es_parser(whole.data(), whole.size(), p, &info);
    vxp_es_parser_delete(p);

    const size_t half = (size / 2) & ~static_cast<size_t>(1);
    const std::vector<uint8_t> first(data, data + half);
    const std::vector<uint8_t> second(data + half, data + size);
    p = vxp_es_parser_new(1);
    if (!p) return 0;
    vxp_es_parser(first.data(), first.size(), p, &info);
    vxp_es_parser(second.data(), second.size(), p, &info);
    vxp_es_parser_delete(p);
    return 0;
}
