// Dispatch and the container walk: the nesting limit that keeps a file of
// endlessly nested boxes from exhausting the stack, in the walk itself and
// in the demuxer.
#include "mp4_fixtures.h"
#include "mp4d_demux.h"
#include "mp4d_nav.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fx;

namespace {

// Counts the "leaf" boxes a walk reaches.
mp4d_error_t count_leaf(mp4d_navigator_t* nav, mp4d_atom_t)
{
    ++*static_cast<int*>(nav->p_data);
    return MP4D_NO_ERROR;
}

const mp4d_callback_t k_nest_list[] = {
    {"moof", mp4d_parse_box},
    {"leaf", count_leaf},
    {"dumy", nullptr},
};

struct nest_case {
    const char* name;
    size_t levels;     // nested "moof" boxes around the leaf
    bool leaf_reached;
};

void PrintTo(const nest_case& c, std::ostream* os)
{
    *os << c.name;
}

class NestingLimit : public ::testing::TestWithParam<nest_case> {};

// The walk reaches a leaf at the limit's depth and refuses the level beyond
// it, with the failed-check report; the result says the walk was cut.
TEST_P(NestingLimit, LeafReachedOnlyWithinTheLimit)
{
    const nest_case& c = GetParam();
    const Bytes file = nested("moof", c.levels, box("leaf"));
    mp4d_atom_t top{};
    ASSERT_EQ(mp4d_parse_atom_header(file.data(), file.size(), &top), MP4D_NO_ERROR);

    int leaves = 0;
    mp4d_navigator_t nav;
    mp4d_navigator_init(&nav, k_nest_list, nullptr, &leaves);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const mp4d_error_t err = mp4d_dispatch(&nav, &top);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err_text = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, MP4D_NO_ERROR);  // the top box itself is within the limit
    EXPECT_EQ(nav.depth, 0u);       // every level was left again
    EXPECT_EQ(leaves, c.leaf_reached ? 1 : 0);
    if (c.leaf_reached) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(err_text, "");
    } else {
        EXPECT_EQ(out, "[DEMUX]: ERROR: Box '" + std::string(c.levels > MP4D_MAX_BOX_DEPTH ? "moof" : "leaf") +
                           "' nested deeper than 32 levels, not parsed\n");
        EXPECT_NE(err_text.find("FAILED: src/mp4d_nav: "), std::string::npos);
        EXPECT_NE(err_text.find("nav->depth < MP4D_MAX_BOX_DEPTH"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, NestingLimit,
    ::testing::Values(nest_case{"leaf_at_depth_32", MP4D_MAX_BOX_DEPTH - 1, true},
                      nest_case{"leaf_one_level_too_deep", MP4D_MAX_BOX_DEPTH, false},
                      nest_case{"hundred_thousand_levels", 100000, false}),
    [](const ::testing::TestParamInfo<nest_case>& info) { return std::string(info.param.name); });

TEST(NestingLimit, DispatchRefusesBeyondTheLimit)
{
    const Bytes leaf = box("leaf");
    mp4d_atom_t atom{};
    ASSERT_EQ(mp4d_parse_atom_header(leaf.data(), leaf.size(), &atom), MP4D_NO_ERROR);
    int leaves = 0;
    mp4d_navigator_t nav;
    mp4d_navigator_init(&nav, k_nest_list, nullptr, &leaves);
    nav.depth = MP4D_MAX_BOX_DEPTH;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp4d_dispatch(&nav, &atom), MP4D_E_INVALID_ATOM);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(leaves, 0);
    EXPECT_EQ(nav.depth, MP4D_MAX_BOX_DEPTH);
}

// The demuxer's own walks ("moof", "traf", "moov", "mvex" call themselves)
// stop at the limit on a hundred thousand nested boxes of each kind.
class DeepDemux : public ::testing::TestWithParam<const char*> {};

TEST_P(DeepDemux, ParsesWithoutExhaustingTheStack)
{
    uint64_t state_size = 0;
    uint64_t scratch_size = 0;
    ASSERT_EQ(mp4d_demuxer_query_mem(&state_size, &scratch_size), MP4D_NO_ERROR);
    std::unique_ptr<uint64_t[]> state(new uint64_t[state_size / 8 + 1]());
    std::unique_ptr<uint64_t[]> scratch(new uint64_t[scratch_size / 8 + 1]());
    mp4d_demuxer_t dmx = nullptr;
    ASSERT_EQ(mp4d_demuxer_init(&dmx, state.get(), scratch.get()), MP4D_NO_ERROR);

    const std::string type = GetParam();
    const Bytes file = type == "mvex" ? box("moov", nested("mvex", 100000))
                       : type == "traf" ? box("moof", nested("traf", 100000))
                                        : nested(type.c_str(), 100000);
    uint64_t needed = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const mp4d_error_t err = mp4d_demuxer_parse(dmx, file.data(), file.size(), 1, 0, &needed);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, MP4D_NO_ERROR);
    EXPECT_NE(out.find("nested deeper than 32 levels"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Containers, DeepDemux, ::testing::Values("moof", "moov", "traf", "mvex"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
