// Audio/video start timing between consecutive TS segments: the checks on
// timing records, and the run loop calling them for a playlist (failing)
// and for a numbered file series (reported only).
#include "hls_timing.h"
#include "trevant_test_util.h"
#include "ts_demux.h"
#include "ts_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tsw::Bytes;

const std::string k_smaller = "ERROR: The smallest Velor Redurur Idov audio PTS of a segment must be greater than or "
                              "equal to the smallest video PTS of the segment\n";
const std::string k_offset = "ERROR: The offset between the smallest audio PTS of a segment and the smallest video "
                             "PTS is more than 2,879 ticks";
const std::string k_av = "ERROR: The A/V PTS offset (the time offset between the Audio_In time and Video_In time of "
                         "the same segment) of the current segment must be identical to the A/V PTS offset of the "
                         "previous segment.";

// A record with one audio entry of the given type.
ts_segment_timing_t record(int64_t video_start, int64_t video_end, int64_t audio_start, int64_t audio_end,
                           uint32_t type = 0x87)
{
    ts_segment_timing_t t;
    ts_segment_timing_clear(&t);
    t.video_start = video_start;
    t.video_end = video_end;
    t.audio_pid_count = 1;
    t.stream_type[0] = type;
    t.smallest_pts[0] = audio_start;
    t.end_pts[0] = audio_end;
    return t;
}

struct timing_case {
    const char* name;
    int64_t audio_start;  // current segment, video starts at 90000
    uint32_t previous_type;
    uint32_t current_type;
    std::string message;  // empty: passes
};

class AvTiming : public testing::TestWithParam<timing_case> {};

// Previous segment: video 0 .. expected end 90000, audio ends at 90000.
TEST_P(AvTiming, RuleFiresOnItsTick)
{
    const timing_case& c = GetParam();
    const ts_segment_timing_t previous = record(0, 90000, 0, 90000, c.previous_type);
    const ts_segment_timing_t current = record(90000, 180000, c.audio_start, c.audio_start + 90000, c.current_type);
    int32_t failed = -1;
    const std::string out =
        trevant_test::capture_stdout([&] { failed = hls_check_av_timing(&current, &previous, 0); });
    if (c.message.empty()) {
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(out, "");
    } else {
        EXPECT_NE(failed, 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

const timing_case k_timing_cases[] = {
    {"SameStart", 90000, 0x87, 0x87, ""},
    {"AudioTenTicksBeforeVideo", 89990, 0x87, 0x87, k_smaller + " (audio: 89990; video: 90000)\n"},
    // An offset of 1 tick against the previous segment is tolerated.
    {"DriftPlusOne", 90001, 0x87, 0x87, ""},
    {"DriftMinusOneFromStart", 90000, 0x87, 0x87, ""},
    {"DriftPlusTwo", 90002, 0x87, 0x87, k_av + "\n"},
    {"OffsetOverLimitAlsoDrifts", 90000 + 2880, 0x87, 0x87,
     k_offset + " (audio [92880], video [90000], difference is [2880]).\n"},
    // Not E-AC-3: no rule.
    {"AacNotChecked", 89000, 0x87, 0x0F, ""},
    // The previous entry is not E-AC-3: only the start rules.
    {"PreviousNotEac3", 90100, 0x0F, 0x87, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, AvTiming, testing::ValuesIn(k_timing_cases),
                         [](const testing::TestParamInfo<timing_case>& info) { return info.param.name; });

TEST(AvTiming, StartLimitAt2879And2880)
{
    // No previous E-AC-3 entry: only the start offset is checked.
    const ts_segment_timing_t previous = record(0, 90000, 0, 90000, 0x0F);
    for (const int64_t gap : {int64_t(2879), int64_t(2880)}) {
        const ts_segment_timing_t current = record(90000, 180000, 90000 + gap, 180000 + gap);
        int32_t failed = -1;
        const std::string out =
            trevant_test::capture_stdout([&] { failed = hls_check_av_timing(&current, &previous, 0); });
        EXPECT_EQ(failed != 0, gap == 2880) << gap;
        EXPECT_EQ(out.find(k_offset) != std::string::npos, gap == 2880) << out;
    }
}

TEST(AvTiming, DriftBothWaysAndSeriesText)
{
    // The previous audio ended 2 ticks later (or earlier) relative to its video.
    for (const int64_t d : {int64_t(-2), int64_t(2)}) {
        const ts_segment_timing_t previous = record(0, 90000, 0, 90000 + d);
        const ts_segment_timing_t current = record(90000, 180000, 90000, 180000);
        std::string out = trevant_test::capture_stdout([&] { EXPECT_NE(hls_check_av_timing(&current, &previous, 0), 0); });
        EXPECT_EQ(out, k_av + "\n");
        out = trevant_test::capture_stdout([&] { EXPECT_NE(hls_check_av_timing(&current, &previous, 1), 0); });
        EXPECT_EQ(out, k_av + " \n");
    }
}

// ---------------------------------------------------------------------------
// Through the run loop, on segments built with the TS writer and E-AC-3
// frames made by ffmpeg (1536 samples each, 2880 ticks).

std::vector<Bytes> eac3_frames()
{
    const std::string s = trevant_test::read_file(std::string(TREVANT_DATA_DIR) + "/checks/stereo.ec3");
    std::vector<Bytes> frames;
    size_t p = 0;
    while (p + 4 <= s.size()) {
        const size_t n = ((uint8_t(s[p + 2]) & 7u) * 256 + uint8_t(s[p + 3]) + 1) * 2;
        frames.emplace_back(s.begin() + p, s.begin() + p + n);
        p += n;
    }
    return frames;
}

// Video PES at v and v + 3000 (expected end v + 6000), one audio PES of two
// frames at a (ending at a + 5760).
Bytes segment(uint64_t v, uint64_t a)
{
    const std::vector<Bytes> f = eac3_frames();
    Bytes audio = f.at(0);
    audio.insert(audio.end(), f.at(1).begin(), f.at(1).end());
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, 0x1000}}));
    ts.section(0x1000, tsw::pmt(1, 0x100, {{0x1B, 0x100}, {0x87, 0x101, tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30})}}));
    ts.pes(0x100, tsw::pes(0xE0, Bytes(300, 0), v));
    ts.pes(0x101, tsw::pes(0xBD, audio, a));
    ts.pes(0x100, tsw::pes(0xE0, Bytes(300, 0), v + 3000));
    return ts.bytes();
}

struct loop_case {
    const char* name;
    int64_t drift;  // audio start of the second segment against a steady offset
    bool fails;
};

class AvTimingLoop : public testing::TestWithParam<loop_case> {};

TEST_P(AvTimingLoop, PlaylistAndSeriesFail)
{
    const loop_case& c = GetParam();
    trevant_test::scratch_dir dir;
    // Segment 1: video 0, audio 240 (ends 6000 = the expected video end).
    const Bytes s0 = segment(0, 240);
    const Bytes s1 = segment(6000, static_cast<uint64_t>(6000 + c.drift));
    trevant_test::write_file(dir / "seg_000.ts", std::string(s0.begin(), s0.end()));
    trevant_test::write_file(dir / "seg_001.ts", std::string(s1.begin(), s1.end()));
    // Each segment lasts 6000 ticks (two video frames of 3000).
    trevant_test::write_file(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.067,\nseg_000.ts\n"
                                               "#EXTINF:0.067,\nseg_001.ts\n#EXT-X-ENDLIST\n");
    const trevant_test::run_result p = trevant_test::run_trevant({"-i", "list.m3u8"}, dir.str());
    EXPECT_EQ(p.out.find(k_av + "\n") != std::string::npos, c.fails) << p.out;
    EXPECT_NE(p.out.find(c.fails ? "validation result: FAILED" : "validation result: PASSED"), std::string::npos)
        << p.out;

    const trevant_test::run_result s = trevant_test::run_trevant({"-i", "seg_%03d.ts"}, dir.str());
    // A series that reports the offset ERROR fails as the playlist does.
    EXPECT_EQ(s.out.find(k_av + " \n") != std::string::npos, c.fails) << s.out;
    EXPECT_NE(s.out.find(c.fails ? "validation result: FAILED" : "validation result: PASSED"), std::string::npos)
        << s.out;
}

const loop_case k_loop_cases[] = {
    {"Steady", 0, false},
    {"DriftOneTick", 1, false},
    {"DriftTwoTicks", 2, true},
};

INSTANTIATE_TEST_SUITE_P(Segments, AvTimingLoop, testing::ValuesIn(k_loop_cases),
                         [](const testing::TestParamInfo<loop_case>& info) { return info.param.name; });

}  // namespace
