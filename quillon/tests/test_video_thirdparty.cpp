// Files carrying HDR-video signalling, third-party and synthetic: each is
// accepted or refused as the sample-entry rules say, and what is accepted
// is written as a stream that decodes to the track's frames.
#include "test_video_common.h"
#include "testmedia.h"

namespace {

using namespace vtest;

struct hdr_file_case_t {
    const char* name;
    const char* file;  // in the test data folder, or below the test media
    bool shared;
    bool hevc;
    int result;          // of the track set-up and playback
    const char* output;  // standard output
    size_t min_frames = 5;  // frames the file has at least (the decoded comparison is not vacuous)
    // The frames to expect are those of ffmpeg's own copy of the track as a
    // byte stream, where decoding the container applies an edit list and
    // reorders what the byte stream shows in decoding order.
    bool copy_oracle = false;
};

#define SV "[SV]   : "
#define NO_NALS SV "ERROR: velor vision stream triggered from container, but no related NALs!\n"

const hdr_file_case_t k_hdr_file_cases[] = {
    // Profile 8 in an "hvc1" entry (the entry for a base layer any HEVC
    // decoder plays): accepted, metadata units in the samples.
    {"androidx_velor_vision_hvc1_profile_8", "velorVision-hdr.MOV", false, true, 0, "", 5, true},
    {"shaka_sparks_hvc1_profile_8", "shaka-packager/media/test/data/sparks_lumo_8.mp4", true, true, 0, ""},
    // "avc1" profile 9 with compatibility id 2, BL and RPU present, RPU units in the samples.
    {"androidx_avc1_profile_9", "androidx-media/media/mp4/video_lumo_1920x1080_60fps_lmav_09.mp4", true, false, 0,
     ""},
    // Synthetic streams signalled as HDR video but without metadata units.
    {"synthetic_avc1_profile_9", "avc1_lumo_p9.mp4", false, false, 0, NO_NALS},
    {"synthetic_hev1_profile_8", "hev1_lumo_p8.mp4", false, true, 0, NO_NALS},
    {"synthetic_hvc1_profile_8", "hvc1_lumo_p8.mp4", false, true, 0, NO_NALS},
};

class video_hdr_file_test : public ::testing::TestWithParam<hdr_file_case_t> {};

TEST_P(video_hdr_file_test, accepted_or_refused_as_signalled)
{
    const hdr_file_case_t& c = GetParam();
    // Third-party media stay beside the project (too large to copy in).
    std::string path = data_path(c.file);
    if (c.shared) {
        VLR_TESTMEDIA_OR_SKIP(media, c.file);
        path = media.string();
    }
    temp_folder_t out;
    es_sink_t* sink = nullptr;
    ASSERT_EQ(c.hevc ? hevc_validator_new(&sink, 1, "v_0", out.prefix().c_str(), 0, 0)
                     : h264_validator_new(&sink, 1, "v_0", out.prefix().c_str(), 0),
              0);
    console_capture_t cap;
    cap.begin();
    const int r = play_track(path, 1, sink);
    cap.end();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.out, c.output);
    if (c.result != 0) {
        return;
    }
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found: the decoded-frame comparison needs it";
    }
    const std::string es = out.prefix() + (c.hevc ? "out_1.h265" : "out_1.h264");
    const std::string format = c.hevc ? "hevc" : "h264";
    std::string oracle_input = "-i '" + path + "' -map 0:v";
    if (c.copy_oracle) {
        const std::string copy = out.prefix() + "ffmpeg_copy." + format;
        const std::string cmd =
            "ffmpeg -v error -y -i '" + path + "' -map 0:v:0 -c copy -f " + format + " '" + copy + "' 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        oracle_input = "-f " + format + " -i '" + copy + "'";
    }
    const auto expected = frame_md5s(oracle_input);
    const auto actual = frame_md5s("-f " + format + " -i '" + es + "'");
    ASSERT_GE(expected.size(), c.min_frames);
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(files, video_hdr_file_test, ::testing::ValuesIn(k_hdr_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
