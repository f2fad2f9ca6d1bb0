// libFuzzer target over the XML reader and the MPD reader: the input is an
// MPD. The tree is walked through every lookup, then every record query
// runs and every representation is activated and its segments listed and
// sought, the way the DASH movie and stream use the reader.
#include "dash_reader.h"
#include "ezxml.h"
#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Visits every node without recursion, looking up a few names on each.
void walk_tree(ezxml_t root)
{
    std::vector<ezxml_t> pending{root};
    size_t visited = 0;
    while (!pending.empty() && visited < 100000) {
        const ezxml_t x = pending.back();
        pending.pop_back();
        ++visited;
        ezxml_attr(x, "id");
        ezxml_attr(x, "t");
        ezxml_child(x, "S");
        ezxml_error(x);
        for (ezxml_t c = x->child; c != nullptr; c = c->ordered) {
            pending.push_back(c);
        }
    }
}

void list_representation(dash_reader_t* r)
{
    dash_string_t url, range;
    dash_reader_get_init_segment(r, &url, &range);
    dash_reader_get_index_segment(r, &url, &range);
    for (int i = 0; i < 64 && dash_reader_segment_next(r, &url, &range) == 0; ++i) {
    }
    uint64_t start = 0, index = 0;
    for (const uint64_t time : {uint64_t(0), uint64_t(1), uint64_t(1000), uint64_t(90000 * 3600),
                                uint64_t(1) << 40, ~uint64_t(0) / 3, ~uint64_t(0)}) {
        if (dash_reader_segment_seek(r, time, &start, &url, &range, &index) == 0) {
            dash_reader_segment_next(r, &url, &range);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ezxml_t root = ezxml_parse_str(reinterpret_cast<const char*>(data), size)) {
        walk_tree(root);
        ezxml_free(root);
    }

    const char* path = fuzz_write_scratch("mpd_reader", data, size);
    if (path == nullptr) {
        return 0;
    }
    dash_reader_t* r = nullptr;
    if (dash_reader_new(&r, path) == 0) {
        dash_mpd_info_t mi{};
        const uint32_t sets = dash_reader_get_info(r, &mi) == 0 ? mi.num_adaptation_sets : 1;
        for (uint32_t as = 0; as <= sets && as < 8; ++as) {
            dash_adaptation_set_info_t ai{};
            const uint32_t reps =
                dash_reader_get_adaptation_set_info(r, as, &ai) == 0 ? ai.num_representations : 1;
            for (uint32_t k = 0; k <= reps && k < 8; ++k) {
                dash_representation_info_t ri{};
                if (dash_reader_get_representation_info(r, as, k, &ri) == 0 &&
                    dash_reader_set_active_representation(r, as, ri.id) == 0) {
                    list_representation(r);
                }
            }
            if (dash_reader_set_active_representation(r, as, "0") == 0) {
                list_representation(r);
            }
        }
        dash_reader_destroy(r);
    }
    std::remove(path);
    return 0;
}
