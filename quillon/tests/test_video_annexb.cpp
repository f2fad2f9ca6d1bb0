// Round trips through real files: the Annex B stream a sink writes must
// decode (with ffmpeg, the independent oracle) to the same frames as the
// MP4 track itself.
#include "test_video_common.h"


namespace {

using namespace vtest;

struct roundtrip_case_t {
    const char* name;
    const char* file;
    bool hevc;
};

const roundtrip_case_t k_roundtrip_cases[] = {
    {"avc1_plain", "avc1_plain.mp4", false},
    {"avc1_fragmented_with_aud", "avc1_frag_aud.mp4", false},
    {"avc1_fragmented_without_tfdt", "avc1_frag_notfdt.ismv", false},
    {"hvc1_plain_idr_w_radl", "hvc1_plain.mp4", true},
    {"hev1_fragmented_with_aud", "hev1_frag_aud.mp4", true},
    {"hvc1_fragmented_cra", "hvc1_frag_cra.mp4", true},
};

class video_roundtrip_test : public ::testing::TestWithParam<roundtrip_case_t> {};

TEST_P(video_roundtrip_test, annexb_output_decodes_to_the_track_frames)
{
    const roundtrip_case_t& c = GetParam();
    temp_folder_t out;
    es_sink_t* sink = nullptr;
    const std::string name = std::string(c.name) + "_0";
    ASSERT_EQ(c.hevc ? hevc_validator_new(&sink, 1, name.c_str(), out.prefix().c_str(), 0, 0)
                     : h264_validator_new(&sink, 1, name.c_str(), out.prefix().c_str(), 0),
              0);
    ASSERT_EQ(play_track(data_path(c.file), 1, sink), 0);

    const std::string es = out.prefix() + (c.hevc ? "out_1.h265" : "out_1.h264");
    ASSERT_TRUE(std::filesystem::exists(es));
    // Only the track's own file is written into the output folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path), std::filesystem::directory_iterator()), 1);

    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found: the decoded-frame comparison needs it";
    }
    const auto expected = frame_md5s("-i '" + data_path(c.file) + "' -map 0:v");
    const auto actual = frame_md5s(std::string("-f ") + (c.hevc ? "hevc" : "h264") + " -i '" + es + "'");
    ASSERT_GE(expected.size(), 10u);
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(files, video_roundtrip_test, ::testing::ValuesIn(k_roundtrip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// NAL unit type of an Annex B unit.
int nal_type(const std::vector<uint8_t>& u, bool hevc)
{
    return u.empty() ? -1 : hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F;
}

// Where the parameter sets land in a real stream: VPS, SPS and PPS in front
// of the first unit (an IDR_N_LP picture here) and again in front of every
// IDR_W_RADL unit, never in front of later IDR_N_LP or CRA units.
TEST(video_ps_placement_files, hevc_parameter_sets_before_idr_w_radl_only)
{
    temp_folder_t out;
    es_sink_t* sink = nullptr;
    ASSERT_EQ(hevc_validator_new(&sink, 1, "x", out.prefix().c_str(), 0, 0), 0);
    ASSERT_EQ(play_track(data_path("hev1_frag_aud.mp4"), 1, sink), 0);
    const auto units = split_annexb(read_file(out.prefix() + "out_1.h265"));
    ASSERT_GE(units.size(), 4u);
    EXPECT_EQ(nal_type(units[0], true), 32);
    EXPECT_EQ(nal_type(units[1], true), 33);
    EXPECT_EQ(nal_type(units[2], true), 34);
    int idr_w_radl = 0;
    int vps = 0;
    for (size_t i = 3; i < units.size(); ++i) {
        const int t = nal_type(units[i], true);
        vps += t == 32;
        if (t == 19) {
            ++idr_w_radl;
            EXPECT_EQ(nal_type(units[i - 1], true), 34) << "unit " << i;
            EXPECT_EQ(nal_type(units[i - 2], true), 33) << "unit " << i;
            EXPECT_EQ(nal_type(units[i - 3], true), 32) << "unit " << i;
        }
        if ((t == 20 || t == 21) && i > 3) {
            EXPECT_NE(nal_type(units[i - 1], true), 34) << "parameter sets before unit " << i << " of type " << t;
        }
    }
    EXPECT_EQ(idr_w_radl, 3);
    EXPECT_EQ(vps, 3);
}

// An AVC entry with one SPS and one PPS gets them once, at the start.
TEST(video_ps_placement_files, avc_single_sps_pps_written_once)
{
    temp_folder_t out;
    es_sink_t* sink = nullptr;
    ASSERT_EQ(h264_validator_new(&sink, 1, "x", out.prefix().c_str(), 0), 0);
    ASSERT_EQ(play_track(data_path("avc1_plain.mp4"), 1, sink), 0);
    const auto units = split_annexb(read_file(out.prefix() + "out_1.h264"));
    ASSERT_GE(units.size(), 3u);
    EXPECT_EQ(nal_type(units[0], false), 7);
    EXPECT_EQ(nal_type(units[1], false), 8);
    int sps = 0;
    int idr = 0;
    for (const auto& u : units) {
        sps += nal_type(u, false) == 7;
        idr += nal_type(u, false) == 5;
    }
    EXPECT_EQ(sps, 1);
    EXPECT_GE(idr, 2);
}

// With the output switched off the sink still checks, and writes nothing.
TEST(video_output_files, disabled_output_writes_no_file)
{
    temp_folder_t out;
    es_sink_t* sink = nullptr;
    ASSERT_EQ(hevc_validator_new(&sink, 1, "x", out.prefix().c_str(), 0, 1), 0);
    ASSERT_EQ(play_track(data_path("hvc1_plain.mp4"), 1, sink), 0);
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

}  // namespace
