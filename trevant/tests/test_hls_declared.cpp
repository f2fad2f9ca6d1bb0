// What playlists declare against what their segments hold: playlists
// written around real segments (EXTINF, TARGETDURATION, BANDWIDTH,
// AVERAGE-BANDWIDTH, RESOLUTION, FRAME-RATE, CODECS, random access), the
// rules one by one on measured records, the peak segment bit rate, the
// measurements in the JSON report, byte-ranged TS segments, and ffmpeg's
// own presentations.
#include "hls_declared.h"
#include "hls_master.h"
#include "hls_playlist.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::finding_lines;
using trevant_test::json_query;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using trevant_test::write_file;

const std::string k_data = TREVANT_DATA_DIR;
const std::string k_passed = "\nvalidation result: PASSED\n";

// ---------------------------------------------------------------------------
// Playlists around real segments: a.ts is the clean 2 s segment of
// data/faults (H.264 Constrained Baseline, level 1.2, 160x90, 25 frames/s,
// AAC-LC; it begins with an IDR picture), n.ts the same with its first
// picture marked non-IDR (make_ts_faults.py).

// Findings that come from the segment files themselves rather than from the
// playlists under test: ffmpeg's SDT before the PAT and the PMT, and the
// counters that break where the same file is listed twice.
bool from_the_files(const std::string& line)
{
    return line.find("does not begin with a PAT and a PMT") != std::string::npos ||
           line.find("breaks between the previous segment") != std::string::npos;
}

// Replaces {PEAK} and {PEAK+1} ... in text: PEAK is the bit rate of a.ts
// over its 2 s; the forms {PEAK*3}, {PEAK-1}, {PEAK+1}, {PEAK*1.2} exist.
std::string with_rates(std::string text, int64_t peak)
{
    const std::pair<const char*, int64_t> forms[] = {{"{PEAK}", peak},
                                                     {"{PEAK-1}", peak - 1},
                                                     {"{PEAK+1}", peak + 1},
                                                     {"{PEAK*3}", peak * 3},
                                                     {"{PEAK*1.2}", peak * 12 / 10},
                                                     {"{PEAK*1.05}", peak * 105 / 100}};
    for (const auto& [form, value] : forms) {
        for (size_t at; (at = text.find(form)) != std::string::npos;) {
            text.replace(at, std::strlen(form), std::to_string(value));
        }
    }
    return text;
}

struct playlist_case {
    const char* name;
    std::string master;                 // master.m3u8 naming media.m3u8; empty: media.m3u8 is the input
    std::string media;                  // media.m3u8
    std::vector<std::string> findings;  // the finding lines, after those from_the_files
    bool fails;
};

void PrintTo(const playlist_case& c, std::ostream* os)
{
    *os << c.name;
}

class Declared : public testing::TestWithParam<playlist_case> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new scratch_dir;
        const std::string cmd = "python3 " + trevant_test::shell_quote(k_data + "/make_ts_faults.py") + " " +
                                trevant_test::shell_quote(k_data + "/faults/clean.ts") + " " +
                                trevant_test::shell_quote(*dir_ / "faults") + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        fs::copy_file(k_data + "/faults/clean.ts", *dir_ / "a.ts");
        fs::copy_file(*dir_ / "faults/non_idr.ts", *dir_ / "n.ts");
    }
    static void TearDownTestSuite() { delete dir_; }
    static scratch_dir* dir_;
};

scratch_dir* Declared::dir_ = nullptr;

TEST_P(Declared, FindsWhatDiffers)
{
    const playlist_case& c = GetParam();
    const int64_t peak = static_cast<int64_t>(fs::file_size(*dir_ / "a.ts")) * 8 / 2;
    write_file(*dir_ / "media.m3u8", with_rates(c.media, peak));
    std::string input = "media.m3u8";
    if (!c.master.empty()) {
        write_file(*dir_ / "master.m3u8", with_rates(c.master, peak));
        input = "master.m3u8";
    }
    const run_result r = run_trevant({"-i", input}, dir_->str());
    std::vector<std::string> lines = finding_lines(r.out);
    lines.erase(std::remove_if(lines.begin(), lines.end(), from_the_files), lines.end());
    std::vector<std::string> expected;
    for (const std::string& f : c.findings) {
        expected.push_back(with_rates(f, peak));
    }
    EXPECT_EQ(lines, expected) << r.out;
    EXPECT_NE(r.out.find(c.fails ? "validation result: FAILED" : "validation result: PASSED"), std::string::npos)
        << r.out;
}

const std::string k_media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n#EXT-X-ENDLIST\n";

std::string media(const std::string& target, const std::string& extinf, const char* file = "a.ts")
{
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + target + "\n#EXTINF:" + extinf + ",\n" + file +
           "\n#EXT-X-ENDLIST\n";
}

// A master playlist with one variant; its CODECS are the right ones unless
// the attributes give CODECS.
std::string master(const std::string& attributes)
{
    const std::string codecs =
        attributes.find("CODECS=") == std::string::npos ? ",CODECS=\"avc1.42c00c,mp4a.40.2\"" : "";
    return "#EXTM3U\n#EXT-X-STREAM-INF:" + attributes + codecs + "\nmedia.m3u8\n";
}

const std::string k_right = "BANDWIDTH={PEAK},RESOLUTION=160x90,FRAME-RATE=25.000,CODECS=\"avc1.42c00c,mp4a.40.2\"";

const playlist_case k_playlist_cases[] = {
    {"AllRight", master(k_right), k_media, {}, false},
    // #EXTINF against the duration the timestamps give (2.000 s): 0.4 s off
    // is within 0.5 s, 0.8 s is not.
    {"ExtinfSlightlyOff", "", media("2", "2.4"), {}, false},
    {"ExtinfFarOff", "", media("2", "1.2"),
     {"ERROR: The media duration of the segment measured from its timestamps (PID 256) is 2.000 s, but its #EXTINF "
      "says 1.200 s: they differ by 0.800 s, more than 0.500 s (the larger of 0.5 s and 10 % of #EXTINF)."},
     true},
    // One second of target duration, half a second of
    // #EXTINF, two seconds of media.
    {"TargetAndExtinfBothShort", "", media("1", "0.5"),
     {"WARNING: The measured media duration 2.000 s of the segment rounds to 2 s, more than #EXT-X-TARGETDURATION 1.",
      "ERROR: The media duration of the segment measured from its timestamps (PID 256) is 2.000 s, but its #EXTINF "
      "says 0.500 s: they differ by 1.500 s, more than 0.500 s (the larger of 0.5 s and 10 % of #EXTINF)."},
     true},
    // #EXTINF rounded to the nearest integer against TARGETDURATION: 1.6
    // rounds to 2, above 1; 1.4 rounds to 1.
    {"ExtinfRoundsAboveTarget", "", media("1", "1.6"),
     {"ERROR: The #EXTINF duration 1.600 s of the segment rounds to 2 s, more than #EXT-X-TARGETDURATION 1 (RFC 8216 "
      "4.3.3.1).",
      "WARNING: The measured media duration 2.000 s of the segment rounds to 2 s, more than #EXT-X-TARGETDURATION 1."},
     true},
    {"ExtinfRoundsToTarget", "", media("2", "2.49"), {}, false},
    // BANDWIDTH: below the peak fails; far above it warns.
    {"BandwidthBelowPeak", master("BANDWIDTH={PEAK-1}"), k_media,
     {"ERROR: The measured peak segment bit rate {PEAK} bit/s of the variant is above its BANDWIDTH {PEAK-1} (RFC 8216 "
      "4.3.4.2)."},
     true},
    {"BandwidthFarAbovePeak", master("BANDWIDTH={PEAK*3}"), k_media,
     {"WARNING: BANDWIDTH {PEAK*3} of the variant is more than twice its measured peak segment bit rate {PEAK} "
      "bit/s."},
     false},
    // Without #EXT-X-ENDLIST the presentation may still grow: a warning.
    {"BandwidthBelowPeakLive", master("BANDWIDTH={PEAK-1}"),
     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n",
     {"WARNING: The measured peak segment bit rate {PEAK} bit/s of the variant is above its BANDWIDTH {PEAK-1} (RFC "
      "8216 4.3.4.2)."},
     false},
    {"AverageBandwidthWithin10Percent", master("BANDWIDTH={PEAK},AVERAGE-BANDWIDTH={PEAK*1.05}"), k_media, {},
     false},
    {"AverageBandwidthOff", master("BANDWIDTH={PEAK*1.2},AVERAGE-BANDWIDTH={PEAK*1.2}"), k_media,
     {"WARNING: The measured average bit rate {PEAK} bit/s of the variant differs from its AVERAGE-BANDWIDTH "
      "{PEAK*1.2} by 16.7 %, more than 10 %."},
     false},
    {"ResolutionWrong", master("BANDWIDTH={PEAK},RESOLUTION=320x180"), k_media,
     {"ERROR: RESOLUTION 320x180 of the variant does not match the picture size 160x90 that the sequence parameter "
      "set of the segment gives (after cropping)."},
     true},
    {"FrameRateWrong", master("BANDWIDTH={PEAK},FRAME-RATE=30.000"), k_media,
     {"ERROR: FRAME-RATE 30.000 of the variant does not match the highest frame rate 25.000 measured from the "
      "decoding times of its video (segment a.ts)."},
     true},
    // CODECS: another profile, a lower level than the stream's; a higher
    // level and HE-AAC over AAC-LC headers fit.
    {"CodecsProfileWrong", master("BANDWIDTH={PEAK},CODECS=\"avc1.64000c,mp4a.40.2\""), k_media,
     {"ERROR: The CODECS entry avc1.64000c does not fit the sequence parameter set of the video, which gives "
      "avc1.42c00c (profile_idc 66, level_idc 12)."},
     true},
    {"CodecsLevelBelowStream", master("BANDWIDTH={PEAK},CODECS=\"avc1.42c00b,mp4a.40.2\""), k_media,
     {"ERROR: The CODECS entry avc1.42c00b does not fit the sequence parameter set of the video, which gives "
      "avc1.42c00c (profile_idc 66, level_idc 12)."},
     true},
    {"CodecsLevelAboveStreamAndHeAac", master("BANDWIDTH={PEAK},CODECS=\"avc1.42c01e,mp4a.40.5\""), k_media, {},
     false},
    {"CodecsAacObjectTypeWrong", master("BANDWIDTH={PEAK},CODECS=\"avc1.42c00c,mp4a.40.1\""), k_media,
     {"ERROR: The CODECS entry mp4a.40.1 does not fit the AAC audio of stream 257, whose audio object type is 2 "
      "(mp4a.40.2)."},
     true},
    // A segment that does not begin with an IDR picture: an error under
    // #EXT-X-INDEPENDENT-SEGMENTS (in the media or the master playlist), a
    // warning for the first segment otherwise, nothing for a later one.
    {"NonIdrStartIndependent", "",
     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nn.ts\n",
     {"ERROR: The segment does not begin with a random access point: its first video access unit (the PES at packet "
      "4, offset 564) is not an IDR picture, although the playlist has #EXT-X-INDEPENDENT-SEGMENTS (RFC 8216 "
      "4.3.5.1)."},
     true},
    {"NonIdrStartIndependentInMaster",
     "#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-STREAM-INF:BANDWIDTH={PEAK},CODECS=\"avc1.42c00c,mp4a.40.2\"\n"
     "media.m3u8\n",
     "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nn.ts\n#EXT-X-ENDLIST\n",
     {"ERROR: The segment does not begin with a random access point: its first video access unit (the PES at packet "
      "4, offset 564) is not an IDR picture, although the playlist has #EXT-X-INDEPENDENT-SEGMENTS (RFC 8216 "
      "4.3.5.1)."},
     true},
    {"NonIdrFirstSegment", "", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nn.ts\n#EXTINF:2.0,\na.ts\n",
     {"WARNING: The first segment of the playlist does not begin with a random access point: its first video access "
      "unit (the PES at packet 4, offset 564) is not an IDR picture."},
     false},
    {"NonIdrLaterSegment", "", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na.ts\n#EXTINF:2.0,\nn.ts\n", {},
     false},
};

INSTANTIATE_TEST_SUITE_P(Playlists, Declared, testing::ValuesIn(k_playlist_cases),
                         [](const testing::TestParamInfo<playlist_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The rules one by one, on measured records.

hls_segment_measure_t measured(double seconds, int32_t random_access = 1)
{
    hls_segment_measure_t m;
    m.in_packets = true;
    m.stream_count = 2;
    m.streams[0].id = 256;
    m.streams[0].is_video = true;
    m.streams[0].first_pts = 900;
    m.streams[0].duration = static_cast<int64_t>(seconds * 90000 + 0.5);
    m.streams[1].id = 257;
    m.streams[1].first_pts = 1000;
    m.streams[1].duration = static_cast<int64_t>((seconds + 0.3) * 90000);  // the video's wins
    m.random_access = random_access;
    m.random_access_unit = 4;
    m.random_access_offset = 564;
    return m;
}

struct rule_case {
    const char* name;
    double target;
    double extinf;
    double seconds;
    std::vector<std::string> starts;  // the start of each finding line
};

class SegmentRule : public testing::TestWithParam<rule_case> {};

TEST_P(SegmentRule, Limits)
{
    const rule_case& c = GetParam();
    hls_rendition_measure_t r;
    r.target_duration = c.target;
    const hls_segment_t seg;
    const hls_segment_measure_t m = measured(c.seconds);
    int32_t failed = 0;
    const std::string out =
        trevant_test::capture_stdout([&] { failed = hls_check_segment_declared(seg, c.extinf, 1000, &m, nullptr, &r); });
    const std::vector<std::string> lines = finding_lines(out);
    ASSERT_EQ(lines.size(), c.starts.size()) << out;
    bool error = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, c.starts[i].size()), c.starts[i]) << out;
        error = error || lines[i].rfind("ERROR", 0) == 0;
    }
    EXPECT_EQ(failed != 0, error);
}

const char* const k_off = "ERROR: The media duration of the segment measured from its timestamps (PID 256) is";
const char* const k_extinf_over = "ERROR: The #EXTINF duration";
const char* const k_measured_over = "WARNING: The measured media duration";

const rule_case k_rule_cases[] = {
    // The larger of 0.5 s and 10 % of #EXTINF.
    {"HalfSecondAllowed", 2, 2.0, 2.49, {}},
    {"OverHalfSecond", 3, 2.0, 2.51, {k_off}},
    {"TenPercentOfLongSegmentsAllowed", 11, 10.0, 10.95, {}},
    {"OverTenPercent", 12, 10.0, 11.05, {k_off}},
    {"ShortOnesCountToo", 10, 10.0, 8.9, {k_off}},
    // TARGETDURATION: #EXTINF rounded (an error), the measured duration
    // rounded (a warning).
    {"ExtinfRoundsDown", 2, 2.49, 2.4, {}},
    {"ExtinfRoundsUp", 2, 2.5, 2.4, {k_extinf_over}},
    {"MeasuredRoundsUp", 2, 2.4, 2.6, {k_measured_over}},
    {"NoTargetDuration", -1, 9.0, 9.0, {}},
    {"NoExtinf", 2, -1, 9.0, {k_measured_over}},
};

INSTANTIATE_TEST_SUITE_P(Segments, SegmentRule, testing::ValuesIn(k_rule_cases),
                         [](const testing::TestParamInfo<rule_case>& info) { return std::string(info.param.name); });

// A mismatch of the variant's picture size or codec is reported once per
// media playlist, at its first segment.
TEST(SegmentRules, ResolutionAndCodecsOncePerPlaylist)
{
    hls_expectations_t e;
    e.codecs = "avc1.4d401f,mp4a.40.2";
    e.width = 1280;
    e.height = 720;
    hls_segment_measure_t m = measured(2.0);
    m.video.codec = HLS_VIDEO_AVC;
    m.video.width = 640;
    m.video.height = 360;
    m.video.avc.profile_idc = 100;
    m.video.avc.level_idc = 31;
    m.aac_object_type = 2;
    m.aac_id = 257;
    hls_rendition_measure_t r;
    r.target_duration = 2;
    const hls_segment_t seg;
    std::string out = trevant_test::capture_stdout([&] {
        EXPECT_EQ(hls_check_segment_declared(seg, 2.0, 1000, &m, &e, &r), 1);
        EXPECT_EQ(hls_check_segment_declared(seg, 2.0, 1000, &m, &e, &r), 0);
    });
    EXPECT_EQ(out, "ERROR: RESOLUTION 1280x720 of the variant does not match the picture size 640x360 that the "
                   "sequence parameter set of the segment gives (after cropping).\n"
                   "ERROR: The CODECS entry avc1.4d401f does not fit the sequence parameter set of the video, which "
                   "gives avc1.64001f (profile_idc 100, level_idc 31).\n");
}

// HEVC: profile, tier and level against the hvc1 entry.
TEST(SegmentRules, HevcCodecEntries)
{
    hls_segment_measure_t m = measured(2.0);
    m.video.codec = HLS_VIDEO_HEVC;
    m.video.width = 1920;
    m.video.height = 1080;
    m.video.hevc.general_profile_idc = 1;
    m.video.hevc.general_profile_compatibility_flags = 0x60000000;
    m.video.hevc.general_constraint_bytes[0] = 0x90;
    m.video.hevc.general_level_idc = 120;
    const hls_segment_t seg;
    for (const auto& [codecs, fits] : std::vector<std::pair<std::string, bool>>{{"hvc1.1.6.L120.90", true},
                                                                                 {"hev1.1.6.L123.B0", true},
                                                                                 {"hvc1.1.6.L93.90", false},
                                                                                 {"hvc1.2.4.L120.90", false},
                                                                                 {"hvc1.1.6.H120.90", false}}) {
        hls_expectations_t e;
        e.codecs = codecs;
        hls_rendition_measure_t r;
        const std::string out =
            trevant_test::capture_stdout([&] { hls_check_segment_declared(seg, 2.0, 1000, &m, &e, &r); });
        EXPECT_EQ(out.empty(), fits) << codecs << ": " << out;
        if (!fits) {
            EXPECT_NE(out.find("which gives hvc1.1.6.L120.90 (general_profile_idc 1, main tier, general_level_idc 120)"),
                      std::string::npos)
                << out;
        }
    }
}

// The random access point: an error under INDEPENDENT-SEGMENTS, else a
// warning for the first segment only.
TEST(SegmentRules, RandomAccess)
{
    const hls_segment_t seg;
    const hls_segment_measure_t no = measured(2.0, 0);
    const hls_segment_measure_t yes = measured(2.0, 1);
    for (const bool independent : {false, true}) {
        hls_rendition_measure_t r;
        r.independent = independent;
        int32_t failed[3] = {};
        const std::string out = trevant_test::capture_stdout([&] {
            failed[0] = hls_check_segment_declared(seg, 2.0, 1000, &no, nullptr, &r);
            failed[1] = hls_check_segment_declared(seg, 2.0, 1000, &yes, nullptr, &r);
            failed[2] = hls_check_segment_declared(seg, 2.0, 1000, &no, nullptr, &r);
        });
        const std::vector<std::string> lines = finding_lines(out);
        if (independent) {
            ASSERT_EQ(lines.size(), 2u) << out;
            EXPECT_EQ(lines[0].rfind("ERROR: The segment does not begin with a random access point", 0), 0u);
            EXPECT_EQ(failed[0] | failed[2], 1);
        } else {
            ASSERT_EQ(lines.size(), 1u) << out;
            EXPECT_EQ(lines[0].rfind("WARNING: The first segment of the playlist does not begin with a random access", 0),
                      0u);
            EXPECT_EQ(failed[0] | failed[1] | failed[2], 0);
        }
    }
}

// An I-frame playlist (RFC 8216 4.3.3.6): each segment is one frame whose
// #EXTINF runs to the next I-frame, so the frame's own duration is not
// compared with #EXTINF, and whether it is a random access point is the
// segment validators' check; #EXTINF against TARGETDURATION and the bit
// rates against BANDWIDTH still apply.
TEST(SegmentRules, IframePlaylistKeepsTheExtinfLimitAndTheBitRates)
{
    const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-I-FRAMES-ONLY\n"
                             "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@0\nf.ts\n"
                             "#EXTINF:2.6,\n#EXT-X-BYTERANGE:1000@1000\nf.ts\n#EXT-X-ENDLIST\n";
    hls_playlist_t pl;
    ASSERT_EQ(hls_playlist_parse_text(text.data(), text.size(), "", &pl), 0);
    hls_expectations_t e;
    e.bandwidth = 1000;
    hls_rendition_measure_t r;
    hls_rendition_begin(pl, &e, &r);
    // One 40 ms frame that is not a random access point.
    const hls_segment_measure_t frame = measured(0.04, 0);
    std::vector<int32_t> failed;
    const std::string out = trevant_test::capture_stdout([&] {
        for (const hls_segment_t& seg : pl.segments) {
            if (seg.kind == HLS_SEG_MEDIA || seg.kind == HLS_SEG_MEDIA_RANGE) {
                failed.push_back(hls_check_segment_declared(seg, hls_extinf_seconds(*seg.duration), 1000, &frame, &e,
                                                            &r));
            }
        }
        failed.push_back(hls_check_rendition_declared(&e, &r, nullptr));
    });
    EXPECT_EQ(failed, (std::vector<int32_t>{0, 1, 1}));
    // The peak: 8000 bits over the 2 s segment alone (the two together
    // last more than 1.5 target durations plus 0.5 s).
    EXPECT_EQ(finding_lines(out),
              (std::vector<std::string>{"ERROR: The #EXTINF duration 2.600 s of the segment rounds to 3 s, more than "
                                        "#EXT-X-TARGETDURATION 2 (RFC 8216 4.3.3.1).",
                                        "ERROR: The measured peak segment bit rate 4000 bit/s of the variant is above "
                                        "its BANDWIDTH 1000 (RFC 8216 4.3.4.2)."}))
        << out;
}

// ---------------------------------------------------------------------------
// Peak and average segment bit rates.

struct peak_case {
    const char* name;
    double target;
    std::vector<hls_segment_rate_t> segments;
    int64_t peak;
};

class PeakBitRate : public testing::TestWithParam<peak_case> {};

TEST_P(PeakBitRate, OverRunsOfSegments)
{
    EXPECT_EQ(hls_peak_bit_rate(GetParam().segments, GetParam().target), GetParam().peak);
}

const peak_case k_peak_cases[] = {
    {"NoSegments", 6, {}, -1},
    // Each 6 s segment is a run of its own (0.5 to 1.5 target durations,
    // plus 0.5 s); the fastest wins.
    {"SingleSegmentRuns", 6, {{750000, 6}, {1500000, 6}, {600000, 6}}, 2000000},
    // 1 s segments with a target of 4 s: runs of 2 to 6.5 s, so one fast
    // second alone does not count, but averaged with its neighbours.
    {"ShortSegmentsAverage",
     4,
     {{125000, 1}, {125000, 1}, {500000, 1}, {125000, 1}, {125000, 1}, {125000, 1}},
     2500000},
    // A segment longer than every run still counts, alone.
    {"OverlongSegmentAlone", 2, {{1000000, 8}, {100, 1}}, 1000000},
    // A playlist shorter than half a target duration is one run.
    {"ShortPlaylist", 10, {{1000, 1}, {3000, 1}}, 16000},
    // Without a target duration each segment is a run.
    {"NoTarget", -1, {{1000, 1}, {3000, 2}}, 12000},
};

INSTANTIATE_TEST_SUITE_P(Runs, PeakBitRate, testing::ValuesIn(k_peak_cases),
                         [](const testing::TestParamInfo<peak_case>& info) { return std::string(info.param.name); });

TEST(AverageBitRate, TotalBitsOverTotalDuration)
{
    EXPECT_EQ(hls_average_bit_rate({}), -1);
    EXPECT_EQ(hls_average_bit_rate({{1000, 1}, {3000, 3}}), 8000);
}

// BANDWIDTH against the variant's peak plus the peak of its audio
// rendition; FRAME-RATE against the highest measured frame rate.
TEST(RenditionRules, AudioRenditionAddsItsPeak)
{
    hls_expectations_t e;
    e.bandwidth = 1100000;
    e.audio_peak_bit_rate = 128000;
    e.audio_average_bit_rate = 128000;
    e.frame_rate = 29.97;
    hls_rendition_measure_t r;
    r.target_duration = 6;
    r.finished = true;
    r.segments = {{750000, 6}};  // 1 Mbit/s
    r.max_frame_rate = 30000.0 / 1001.0;
    r.max_frame_rate_segment = "seg_7.ts";
    int32_t failed = 0;
    std::string out = trevant_test::capture_stdout([&] { failed = hls_check_rendition_declared(&e, &r, nullptr); });
    EXPECT_EQ(out, "ERROR: The measured peak segment bit rate 1128000 bit/s of the variant (with its audio rendition) is "
                   "above its BANDWIDTH 1100000 (RFC 8216 4.3.4.2).\n");
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(r.peak_bit_rate, 1000000);
    EXPECT_EQ(r.average_bit_rate, 1000000);
    e.bandwidth = 1128000;
    e.frame_rate = 30;
    out = trevant_test::capture_stdout([&] { failed = hls_check_rendition_declared(&e, &r, nullptr); });
    EXPECT_EQ(out, "ERROR: FRAME-RATE 30.000 of the variant does not match the highest frame rate 29.970 measured from "
                   "the decoding times of its video (segment seg_7.ts).\n");
    EXPECT_EQ(failed, 1);
}

// ---------------------------------------------------------------------------
// The measurements in the JSON report, and ffmpeg's own presentations.

// ffmpeg's HLS muxer with its defaults: two 2 s TS segments. No new finding
// but the SDT that ffmpeg writes before PAT and PMT; the report records per
// segment its media sequence number, #EXTINF, measured duration, random
// access and per PID the first PTS and duration, and per playlist its peak
// and average bit rates.
TEST(Measurements, FfmpegDefaultPresentation)
{
    scratch_dir dir;
    const std::string json = dir / "r.json";
    const run_result r = run_trevant({"-j", json, "-i", "default/index.m3u8"}, k_data);
    const std::string sdt = "WARNING: The segment does not begin with a PAT and a PMT: its first two packets are on "
                            "PIDs 17 and 0 (RFC 8216 3.2).";
    EXPECT_EQ(finding_lines(r.out), (std::vector<std::string>{sdt, sdt})) << r.out;
    EXPECT_NE(r.out.find(k_passed), std::string::npos);
    // ffmpeg packs the AAC frames into PES packets across the cut: the audio
    // of the first segment lasts 1.941 s, of the second 2.091 s.
    EXPECT_EQ(json_query(json, "[(s['properties'].get('media_sequence'), s['properties'].get('extinf_ms'), "
                               "s['properties'].get('measured_duration_ms'), s['properties'].get('random_access'), "
                               "[(c['pid'], c.get('duration_ms')) for c in s.get('components', [])]) "
                               "for s in d['streams'][1:]]"),
              "[(0, 2000, 2000, True, [(256, 2000), (257, 1941)]), (1, 2000, 2000, True, [(256, 2000), (257, "
              "2091)])]\n");
    // The first PTS of each PID in the second segment is the first PTS in
    // the first plus the duration measured there.
    EXPECT_EQ(json_query(json, "(lambda a, b: [round((y['first_pts'] - x['first_pts']) / 90) - x['duration_ms'] "
                               "for x, y in zip(a, b)])(d['streams'][1]['components'], d['streams'][2]['components'])"),
              "[0, 0]\n");
    EXPECT_EQ(json_query(json, "(lambda p, s: (p['measured_peak_bit_rate'] == max(x['bit_rate'] for x in s), "
                               "p['measured_average_bit_rate'] == round(sum(x['bytes'] for x in s) * 8 / 4)))"
                               "(d['streams'][0]['properties'], [x['properties'] for x in d['streams'][1:]])"),
              "(True, True)\n");
}

// The fragmented-MP4 presentations ffmpeg made give none of the new
// findings; their segments are measured from "tfdt" and "trun" (the H.265
// cut falls after 6 of the first second's frames, as ffprobe shows too).
TEST(Measurements, FfmpegFragmentedMp4)
{
    const std::pair<const char*, const char*> inputs[] = {{"fmp4/h264_aac/index.m3u8", "[(1000, True), (1000, True)]\n"},
                                                          {"fmp4/h265_aac/index.m3u8", "[(600, True), (1400, True)]\n"},
                                                          {"fmp4/master/master.m3u8", "[(1000, True), (1000, True)]\n"}};
    for (const auto& [input, durations] : inputs) {
        SCOPED_TRACE(input);
        scratch_dir dir;
        const std::string json = dir / "r.json";
        const run_result r = run_trevant({"-j", json, "-i", input}, k_data);
        EXPECT_EQ(finding_lines(r.out), std::vector<std::string>{}) << r.out;
        EXPECT_EQ(json_query(json, "[(s['properties'].get('measured_duration_ms'), s['properties'].get('random_access')) "
                                   "for s in d['streams'] if s['properties'].get('extinf_ms')]"),
                  durations);
        // The video of the second segment starts where the first one's ends.
        EXPECT_EQ(json_query(json, "(lambda v: round((v[1]['first_pts'] - v[0]['first_pts']) * 1000 / "
                                   "v[0]['timescale']) - v[0]['duration_ms'])([[c for c in s['components'] if "
                                   "c.get('handler') == 'video'][0] for s in d['streams'] if "
                                   "s['properties'].get('extinf_ms')])"),
                  "0\n");
    }
}

// A fragmented-MP4 segment whose first video sample is no sync sample.
TEST(Measurements, FragmentedMp4WithoutSyncStart)
{
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(k_data + "/fmp4/h264_aac")) {
        fs::copy_file(e.path(), dir.path() / e.path().filename());
    }
    // The first "trun" with first_sample_flags (flag 0x4): ffmpeg's
    // 0x02000000 (depends on no other sample) become 0x01010000 (depends on
    // others, not a sync sample).
    std::string seg = trevant_test::read_file(dir / "seg_000.m4s");
    size_t trun = 0;
    uint32_t trun_flags = 0;
    for (;;) {
        trun = seg.find("trun", trun + 1);
        ASSERT_NE(trun, std::string::npos);
        trun_flags = (uint32_t(uint8_t(seg[trun + 5])) << 16) | (uint32_t(uint8_t(seg[trun + 6])) << 8) |
                     uint8_t(seg[trun + 7]);
        if (trun_flags & 0x4) {
            break;
        }
    }
    const size_t first_flags = trun + 12 + ((trun_flags & 0x1) ? 4 : 0);
    ASSERT_EQ(seg.substr(first_flags, 4), std::string("\x02\x00\x00\x00", 4));
    seg.replace(first_flags, 4, std::string("\x01\x01\x00\x00", 4));
    write_file(dir / "seg_000.m4s", seg);
    // Its playlist has no #EXT-X-INDEPENDENT-SEGMENTS: a warning for the
    // first segment; with the tag, an error.
    const std::string unit = "its first video access unit (sample 1, offset 552) is not a sync sample";
    run_result r = run_trevant({"-i", "index.m3u8"}, dir.str());
    EXPECT_EQ(finding_lines(r.out),
              (std::vector<std::string>{"WARNING: The first segment of the playlist does not begin with a random "
                                        "access point: " + unit + "."}))
        << r.out;
    std::string playlist = trevant_test::read_file(dir / "index.m3u8");
    playlist.insert(playlist.find("#EXT-X-MAP"), "#EXT-X-INDEPENDENT-SEGMENTS\n");
    write_file(dir / "index.m3u8", playlist);
    r = run_trevant({"-i", "index.m3u8"}, dir.str());
    EXPECT_EQ(finding_lines(r.out),
              (std::vector<std::string>{"ERROR: The segment does not begin with a random access point: " + unit +
                                        ", although the playlist has #EXT-X-INDEPENDENT-SEGMENTS (RFC 8216 "
                                        "4.3.5.1)."}))
        << r.out;
}

// A single TS file cut into segments by byte ranges: each range is read as
// a segment of its own, so its measured duration is its own.
TEST(Measurements, ByteRangedTransportStream)
{
    scratch_dir dir;
    const std::string a = trevant_test::read_file(k_data + "/default/index0.ts");
    const std::string b = trevant_test::read_file(k_data + "/default/index1.ts");
    write_file(dir / "all.ts", a + b);
    write_file(dir / "list.m3u8", "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                                  "#EXT-X-BYTERANGE:" + std::to_string(a.size()) + "@0\nall.ts\n#EXTINF:2.0,\n"
                                  "#EXT-X-BYTERANGE:" + std::to_string(b.size()) + "\nall.ts\n#EXT-X-ENDLIST\n");
    const std::string json = dir / "r.json";
    const run_result r = run_trevant({"-j", json, "-i", "list.m3u8", "-o", "out"}, dir.str());
    const std::string sdt = "WARNING: The segment does not begin with a PAT and a PMT: its first two packets are on "
                            "PIDs 17 and 0 (RFC 8216 3.2).";
    EXPECT_EQ(finding_lines(r.out), (std::vector<std::string>{sdt, sdt})) << r.out;
    EXPECT_EQ(json_query(json, "[(s['properties'].get('byte_range'), s['properties'].get('bytes'), "
                               "s['properties'].get('measured_duration_ms')) for s in d['streams'][1:]]"),
              "[('" + std::to_string(a.size()) + "@0', " + std::to_string(a.size()) + ", 2000), ('" +
                  std::to_string(b.size()) + "', " + std::to_string(b.size()) + ", 2000)]\n");
    // The outputs are those of the two files one after the other.
    scratch_dir whole;
    ASSERT_EQ(run_trevant({"-i", "default/index.m3u8", "-o", whole.str()}, k_data).status, 0);
    EXPECT_TRUE(trevant_test::read_file(dir / "out/list_pid_256.h264") ==
                trevant_test::read_file(whole / "index_pid_256.h264"));
}

}  // namespace
