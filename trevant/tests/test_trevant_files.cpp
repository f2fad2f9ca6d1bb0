// The program on real HLS presentations made by ffmpeg (see
// data/make_hls.sh) and on playlists written around them: the walk over
// renditions, variants and segments, the output files it leaves, and the
// verdict line.
#include "testmedia.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::files_under;
using trevant_test::read_file;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using trevant_test::write_file;

const std::string k_data = TREVANT_DATA_DIR;
const std::string k_passed = "\nvalidation result: PASSED\n";
const std::string k_failed = "\nvalidation result: FAILED\n";
const std::string k_not_validated = "\nvalidation result: NOT VALIDATED\n";
const std::string k_rule = "------------------------------------------------\n";

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Contents of every file under a folder, by relative path.
std::map<std::string, std::string> folder_contents(const fs::path& root)
{
    std::map<std::string, std::string> m;
    for (const std::string& name : files_under(root)) {
        m[name] = read_file((root / name).string());
    }
    return m;
}

// Copies the files of one data presentation into a folder.
void copy_presentation(const std::string& name, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(k_data + "/" + name)) {
        fs::copy_file(e.path(), to / e.path().filename());
    }
}

// ---------------------------------------------------------------------------
// Each ffmpeg presentation validates and ends with the verdict.

struct presentation_case {
    const char* name;
    std::vector<std::string> args;  // run in the data folder; "-o <out>" is added
    std::string report;             // standard output up to the verdict
    std::vector<std::string> outputs;
    std::string verdict = k_passed;
};

// The line printed for each E-AC-3 PES of a stream of type 0x87 whose PMT
// entry has no 0xCC descriptor (ffmpeg writes only the "EAC3" registration).
std::string no_ec3_descriptor(int pes_count)
{
    std::string s;
    for (int i = 0; i < pes_count; ++i) {
        s += "ERROR: Cannot get the ec3 descriptor.\n";
    }
    return s;
}

// What each ffmpeg-made segment of these presentations adds to the report:
// ffmpeg writes an SDT before the PAT and the PMT (RFC 8216 3.2 wants a PAT
// and a PMT first; in a playlist or a numbered series only), and it sends a
// PCR with video frames only, 100 ms apart at 10 frames/s and 80 ms at
// 25 frames/s (ETSI TR 101 290 2.3a: 40 ms).
const std::string k_sdt_first = "WARNING: The segment does not begin with a PAT and a PMT: its first two packets are "
                                "on PIDs 17 and 0 (RFC 8216 3.2).\n";

std::string pcr_spacing(int times, const char* worst, int packet, int offset)
{
    return "WARNING: The PCR interval of PID 256 exceeds 40 ms " + std::to_string(times) +
           " times in the segment, up to " + worst + " ms at packet " + std::to_string(packet) + " (offset " +
           std::to_string(offset) + ") (ETSI TR 101 290 2.3a).\n";
}

// The two 1 s segments of h264_aac, h264_eac3 and master/out_0, and the
// second one alone as a transport stream file.
const std::string k_seg0_pcr = pcr_spacing(9, "100.0", 13, 2256);
const std::string k_seg1_pcr = pcr_spacing(9, "100.0", 10, 1692);
const std::string k_two_segments = k_sdt_first + k_seg0_pcr + k_sdt_first + k_seg1_pcr;
// The 1 s transport stream files of data/ts (25 frames/s).
const std::string k_ts_file_pcr = pcr_spacing(12, "80.0", 17, 3008);

class Presentation : public testing::TestWithParam<presentation_case> {};

TEST_P(Presentation, PassesAndWritesStreams)
{
    const presentation_case& c = GetParam();
    scratch_dir out;
    std::vector<std::string> args = c.args;
    args.push_back("-o");
    args.push_back(out.str());
    const run_result r = run_trevant(args, k_data);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.report + c.verdict);
    EXPECT_EQ(files_under(out.path()), c.outputs);
    for (const auto& [name, bytes] : folder_contents(out.path())) {
        EXPECT_GT(bytes.size(), 1000u) << name;
    }
}

const presentation_case k_presentations[] = {
    {"H264AacPlaylist",
     {"-i", "h264_aac/index.m3u8"},
     k_rule + "h264_aac/index.m3u8:\n" + k_two_segments + "h264_aac/index.m3u8 has been verified.\n",
     {"index_pid_256.h264", "index_pid_257.adts"}},
    {"H264Eac3Playlist",
     {"-i", "h264_eac3/index.m3u8"},
     k_rule + "h264_eac3/index.m3u8:\n" + k_sdt_first + no_ec3_descriptor(4) + k_seg0_pcr + k_sdt_first +
         no_ec3_descriptor(6) + k_seg1_pcr + "h264_eac3/index.m3u8 has been verified.\n",
     {"index_pid_256.h264", "index_pid_257.ec3"},
     k_failed},
    {"H264Eac3SystemBPlaylist",
     {"-i", "h264_eac3_system_b/index.m3u8"},
     // These segments carry stream type 0x87 (the segment options of the
     // HLS muxer did not reach the TS muxer), so they fail like the above.
     k_rule + "h264_eac3_system_b/index.m3u8:\n" + k_sdt_first + no_ec3_descriptor(4) + k_seg0_pcr + k_sdt_first +
         no_ec3_descriptor(6) + k_seg1_pcr + "h264_eac3_system_b/index.m3u8 has been verified.\n",
     {"index_pid_256.h264", "index_pid_257.ec3"},
     k_failed},
    // ffmpeg writes BANDWIDTH from the encoders' target rates plus 10 %:
    // 57200 for the 20 kbit/s variant, whose second segment holds 72192
    // bit/s with its audio and the transport stream overhead, so the
    // measured peak is above it (RFC 8216 4.3.4.2).
    {"MasterWithTwoVariants",
     {"-i", "master/master.m3u8"},
     k_rule + "master/out_0.m3u8:\n" + k_two_segments + "master/out_0.m3u8 has been verified.\n" + k_rule +
         "master/out_1.m3u8:\n" + k_sdt_first + pcr_spacing(9, "100.0", 12, 2068) + k_sdt_first +
         pcr_spacing(9, "100.0", 9, 1504) +
         "ERROR: The measured peak segment bit rate 72192 bit/s of the variant is above its BANDWIDTH 57200 (RFC "
         "8216 4.3.4.2).\n"
         "master/out_1.m3u8 has been verified.\n",
     {"out_0_pid_256.h264", "out_0_pid_257.adts", "out_1_pid_256.h264", "out_1_pid_257.adts"},
     k_failed},
    {"NumberedSeries",
     {"-i", "h264_aac/seg_%03d.ts"},
     k_two_segments,
     {"seg_%03d_pid_256.h264", "seg_%03d_pid_257.adts"}},
    {"OneTsFile",
     {"-i", "h264_eac3/seg_001.ts"},
     no_ec3_descriptor(6) + k_seg1_pcr,
     {"seg_001_pid_256.h264", "seg_001_pid_257.ec3"},
     k_failed},
    // Stream type 0x06 with the one-byte DVB E-AC-3 descriptor passes.
    {"OneTsFileSystemB", {"-i", "ts/h264_eac3_system_b.ts"}, k_ts_file_pcr,
     {"h264_eac3_system_b_pid_256.h264", "h264_eac3_system_b_pid_257.ec3"}},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Presentation, testing::ValuesIn(k_presentations),
                         [](const testing::TestParamInfo<presentation_case>& info) { return info.param.name; });

// The streams of a playlist are those of its segments one after the other:
// the first segment creates the files, the later ones append.
TEST(PresentationOutputs, PlaylistEqualsItsSegmentsInOrder)
{
    for (const char* name : {"h264_aac", "h264_eac3"}) {
        scratch_dir whole;
        scratch_dir seg0;
        scratch_dir seg1;
        ASSERT_EQ(run_trevant({"-i", std::string(name) + "/index.m3u8", "-o", whole.str()}, k_data).status, 0);
        ASSERT_EQ(run_trevant({"-i", std::string(name) + "/seg_000.ts", "-o", seg0.str()}, k_data).status, 0);
        ASSERT_EQ(run_trevant({"-i", std::string(name) + "/seg_001.ts", "-o", seg1.str()}, k_data).status, 0);
        const auto w = folder_contents(whole.path());
        const auto a = folder_contents(seg0.path());
        const auto b = folder_contents(seg1.path());
        ASSERT_EQ(w.size(), 2u) << name;
        for (const auto& [file, bytes] : w) {
            const std::string suffix = file.substr(file.find("_pid_"));
            EXPECT_EQ(bytes, a.at("seg_000" + suffix) + b.at("seg_001" + suffix)) << name << " " << file;
        }
    }
}

// A numbered series from a start index: "%03d" with -s 1 starts at
// seg_001.ts, stops at the first missing number, and a second run
// replaces the files rather than appending to them.
TEST(PresentationOutputs, SeriesFromStartIndex)
{
    scratch_dir single;
    ASSERT_EQ(run_trevant({"-i", "h264_aac/seg_001.ts", "-o", single.str()}, k_data).status, 0);
    scratch_dir out;
    for (int run = 0; run < 2; ++run) {
        const run_result r = run_trevant({"-i", "h264_aac/seg_%03d.ts", "-s", "1", "-o", out.str()}, k_data);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, k_sdt_first + k_seg1_pcr + k_passed);
    }
    const auto s = folder_contents(single.path());
    const auto o = folder_contents(out.path());
    ASSERT_EQ(o.size(), 2u);
    for (const auto& [file, bytes] : o) {
        EXPECT_EQ(bytes, s.at("seg_001" + file.substr(file.find("_pid_")))) << file;
    }
}

TEST(PresentationOutputs, SeriesIndexFieldPadsToItsDigits)
{
    scratch_dir dir;
    fs::copy_file(k_data + "/h264_aac/seg_000.ts", dir.path() / "clip_0007.ts");
    fs::copy_file(k_data + "/h264_aac/seg_001.ts", dir.path() / "clip_0008.ts");
    fs::copy_file(k_data + "/h264_aac/seg_001.ts", dir.path() / "clip_0010.ts");
    scratch_dir from7;
    ASSERT_EQ(run_trevant({"-i", "clip_%04d.ts", "-s", "7", "-o", from7.str()}, dir.str()).out,
              k_two_segments + k_passed);
    scratch_dir whole;
    ASSERT_EQ(run_trevant({"-i", "h264_aac/index.m3u8", "-o", whole.str()}, k_data).status, 0);
    // clip_0007 and clip_0008 hold the playlist's two segments; clip_0010
    // is after the gap and not read.
    const auto a = folder_contents(from7.path());
    const auto w = folder_contents(whole.path());
    ASSERT_EQ(a.size(), 2u);
    for (const auto& [file, bytes] : a) {
        EXPECT_EQ(bytes, w.at("index" + file.substr(file.find("_pid_")))) << file;
    }
    // "%d" pads nothing: clip_7.ts does not exist.
    EXPECT_EQ(run_trevant({"-i", "clip_%d.ts", "-s", "7"}, dir.str()).out,
              "ERROR: No matching files have been found which follow the rules of the template:clip_%d.ts\n");
}

// Without -o nothing is written anywhere and the verdict is printed.
TEST(PresentationOutputs, WithoutOutputFolderNothingIsWritten)
{
    scratch_dir dir;
    copy_presentation("h264_aac", dir.path());
    const auto before = files_under(dir.path());
    const run_result r = run_trevant({"-i", "index.m3u8"}, dir.str());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, k_passed)) << r.out;
    EXPECT_EQ(files_under(dir.path()), before);
}

// ---------------------------------------------------------------------------
// Media playlists written around the ffmpeg segments.

struct walk_case {
    const char* name;
    std::string playlist;     // written as list.m3u8 beside copies of h264_aac
    std::string report;       // between the playlist heading and "has been verified"
    std::string verdict;
    std::vector<std::string>  // segment files whose streams make each output, in order
        streams;
};

class MediaWalk : public testing::TestWithParam<walk_case> {};

TEST_P(MediaWalk, ReportVerdictAndStreams)
{
    const walk_case& c = GetParam();
    scratch_dir dir;
    copy_presentation("h264_aac", dir.path() / "p");
    write_file(dir / "p/garbage.ts", std::string(400, 'g'));
    write_file(dir / "p/id3.aac", "ID3\x04" + std::string(40, '\0'));
    write_file(dir / "p/frag.mp4", std::string("\0\0\0\x18" "ftypiso6", 12) + std::string(12, '\0'));
    write_file(dir / "p/list.m3u8", c.playlist);
    // An earlier run's files in the output folder must be replaced.
    write_file(dir / "out/list_pid_256.h264", "stale");
    write_file(dir / "out/list_pid_257.adts", "stale");

    const run_result r = run_trevant({"-i", "p/list.m3u8", "-o", "out"}, dir.str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_rule + "p/list.m3u8:\n" + c.report + "p/list.m3u8 has been verified.\n" + c.verdict);

    std::map<std::string, std::string> expected;
    for (const std::string& seg : c.streams) {
        scratch_dir one;
        ASSERT_EQ(run_trevant({"-i", "p/" + seg, "-o", one.str()}, dir.str()).status, 0);
        for (const auto& [file, bytes] : folder_contents(one.path())) {
            expected["list" + file.substr(file.find("_pid_"))] += bytes;
        }
    }
    auto produced = folder_contents(dir.path() / "out");
    if (c.streams.empty()) {
        expected = {{"list_pid_256.h264", "stale"}, {"list_pid_257.adts", "stale"}};
    }
    EXPECT_EQ(produced, expected);
}

const std::string k_head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";

// The findings of seg_000.ts and seg_001.ts of h264_aac in a playlist; the
// same file twice breaks the continuity counters between the two (no
// #EXT-X-DISCONTINUITY between them).
const std::string k_seg0 = k_sdt_first + k_seg0_pcr;
const std::string k_seg1 = k_sdt_first + k_seg1_pcr;
const std::string k_seg0_again =
    k_sdt_first +
    "WARNING: The continuity_counter of PID 256 breaks between the previous segment and packet 4 (offset 564): "
    "expected 4, found 0, without #EXT-X-DISCONTINUITY.\n"
    "WARNING: The continuity_counter of PID 257 breaks between the previous segment and packet 19 (offset 3384): "
    "expected 5, found 0, without #EXT-X-DISCONTINUITY.\n" +
    k_seg0_pcr;

const walk_case k_walk_cases[] = {
    {"SameFileTwiceValidatedTwice", k_head + "#EXTINF:1,\nseg_000.ts\n#EXTINF:1,\nseg_000.ts\n#EXT-X-ENDLIST\n",
     k_seg0 + k_seg0_again, k_passed, {"seg_000.ts", "seg_000.ts"}},
    {"DiscontinuityPrinted",
     k_head + "#EXTINF:1,\nseg_000.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nseg_001.ts\n#EXT-X-ENDLIST\n",
     k_seg0 + "#EXT-X-DISCONTINUITY\n" + k_seg1, k_passed, {"seg_000.ts", "seg_001.ts"}},
    // The first segment handed to the demultiplexer starts the files, even
    // after a leading discontinuity.
    {"LeadingDiscontinuityStillStartsFiles",
     k_head + "#EXT-X-DISCONTINUITY\n#EXTINF:1,\nseg_000.ts\n#EXTINF:1,\nseg_001.ts\n",
     "#EXT-X-DISCONTINUITY\n" + k_seg0 + k_seg1, k_passed, {"seg_000.ts", "seg_001.ts"}},
    // A segment that cannot be read is an error: it is not validated, and
    // the playlist cannot pass.
    {"MissingSegmentFailsThePlaylist", k_head + "#EXTINF:1,\nnothere.ts\n#EXTINF:1,\nseg_001.ts\n",
     "ERROR: Invalid segment path: p/nothere.ts\n" + k_seg1 +
         "ERROR: 1 of the 2 segments and init sections of p/list.m3u8 could not be read; they are not validated.\n",
     k_failed, {"seg_001.ts"}},
    {"HttpSegmentFailsThePlaylist", k_head + "#EXTINF:1,\nhttp://host/seg.ts\n#EXTINF:1,\nseg_001.ts\n",
     "ERROR: Invalid segment path: http://host/seg.ts\n" + k_seg1 +
         "ERROR: 1 of the 2 segments and init sections of p/list.m3u8 could not be read; they are not validated.\n",
     k_failed, {"seg_001.ts"}},
    {"AllSegmentsMissingIsNotValidated", k_head + "#EXTINF:1,\nnothere.ts\n",
     "ERROR: Invalid segment path: p/nothere.ts\n"
     "ERROR: 1 of the 1 segments and init sections of p/list.m3u8 could not be read; they are not validated.\n",
     k_not_validated, {}},
    {"GapSegmentIsNotValidatedNorMissing",
     k_head + "#EXTINF:1,\n#EXT-X-GAP\nnothere.ts\n#EXTINF:1,\nseg_001.ts\n",
     k_seg1 + "WARNING: 1 segments of p/list.m3u8 are gap, skipped or encrypted segments and are not validated.\n",
     k_passed, {"seg_001.ts"}},
    {"UnknownSegmentKindFails", k_head + "#EXTINF:1,\nseg_000.ts\n#EXTINF:1,\ngarbage.ts\n",
     k_seg0 + "ERROR: p/garbage.ts is not a transport stream, fragmented MP4 or packed-audio file.\n", k_failed,
     {"seg_000.ts"}},
    {"PlaylistAsSegmentIsNotValidated", k_head + "#EXTINF:1,\nindex.m3u8\n",
     "ERROR: p/index.m3u8 is not a transport stream, fragmented MP4 or packed-audio file.\n"
     "WARNING: p/list.m3u8 lists no segment that could be validated.\n",
     k_not_validated, {}},
    {"PackedAudioWithoutTimestampFails", k_head + "#EXTINF:1,\nseg_000.ts\n#EXTINF:1,\nid3.aac\n",
     k_seg0 + "ERROR: The ID3 tag of the packed-audio segment does not begin with the PRIV frame of the HLS timestamp "
              "(com.apple.streaming.transportStreamTimestamp).\n",
     k_failed, {"seg_000.ts"}},
    // A file holding only "ftyp": an init section and a segment without tracks.
    {"FragmentedMp4WithoutTracks", k_head + "#EXT-X-MAP:URI=\"frag.mp4\"\n#EXTINF:1,\nfrag.mp4\n#EXT-X-ENDLIST\n",
     "", k_passed, {}},
    {"FragmentedMp4BeforeItsInitSectionFails",
     k_head + "#EXTINF:1,\nfrag.mp4\n#EXT-X-MAP:URI=\"frag.mp4\"\n#EXT-X-ENDLIST\n",
     "ERROR: p/frag.mp4 comes before any #EXT-X-MAP init section; it is not validated.\n", k_failed, {}},
    {"RecordWithoutUriIsNotValidated", k_head + "#EXTINF:1,",
     "WARNING: p/list.m3u8 lists no segment that could be validated.\n", k_not_validated, {}},
};

INSTANTIATE_TEST_SUITE_P(Records, MediaWalk, testing::ValuesIn(k_walk_cases),
                         [](const testing::TestParamInfo<walk_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Master playlists written around the ffmpeg media playlists.

const std::string k_no_avc = "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'avc' when it "
                             "refers H.264 video stream.\n";

TEST(MasterWalk, AudioRenditionsThenVariants)
{
    scratch_dir dir;
    copy_presentation("h264_aac", dir.path() / "aac");
    copy_presentation("h264_eac3", dir.path() / "eac3");
    copy_presentation("master", dir.path() / "var");
    write_file(dir / "master.m3u8",
               "#EXTM3U\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"unused\",NAME=\"x\",LANGUAGE=\"en\",URI=\"eac3/index.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",LANGUAGE=\"en\",URI=\"aac/index.m3u8\"\n"
               "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"s\",URI=\"eac3/index.m3u8\"\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=79200,CODECS=\"avc1.4d500b,mp4a.40.2\",AUDIO=\"aud\"\n"
               "var/out_0.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=57200,CODECS=\"avc1.4d400a,mp4a.40.2\"\n"
               "var/out_1.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=57200,CODECS=\"avc1.4d400a,mp4a.40.2\"\n"
               "var/out_1.m3u8\n");
    const run_result r = run_trevant({"-i", "master.m3u8", "-o", "out"}, dir.str());
    EXPECT_EQ(r.status, 0);
    // The group nobody references is a warning and is not validated; the subtitle rendition is not a media playlist to validate;
    // the repeated variant is validated once. The rendition's codec list is
    // its audio entry alone while its segments also carry H.264 (one
    // message per segment). BANDWIDTH is measured against the variant's
    // segments plus the peak of the audio rendition of its group (here a
    // whole audio and video presentation), and ffmpeg's 57200 is below the
    // peak of out_1 alone.
    EXPECT_EQ(r.out, "WARNING: No match AUDIO= \"unused\" found in #EXT-X-STREAM-INF.\n" + k_rule +
                         "aac/index.m3u8:\n" + k_sdt_first + k_no_avc + k_seg0_pcr + k_sdt_first + k_no_avc +
                         k_seg1_pcr + "aac/index.m3u8 has been verified.\n" + k_rule + "var/out_0.m3u8:\n" +
                         k_two_segments +
                         "ERROR: The measured peak segment bit rate 156416 bit/s of the variant (with its audio "
                         "rendition) is above its BANDWIDTH 79200 (RFC 8216 4.3.4.2).\n"
                         "var/out_0.m3u8 has been verified.\n" +
                         k_rule + "var/out_1.m3u8:\n" + k_sdt_first + pcr_spacing(9, "100.0", 12, 2068) + k_sdt_first +
                         pcr_spacing(9, "100.0", 9, 1504) +
                         "ERROR: The measured peak segment bit rate 72192 bit/s of the variant is above its BANDWIDTH "
                         "57200 (RFC 8216 4.3.4.2).\n"
                         "var/out_1.m3u8 has been verified.\n" +
                         k_failed);
    EXPECT_EQ(files_under(dir.path() / "out"),
              (std::vector<std::string>{"index_pid_256.h264", "index_pid_257.adts", "out_0_pid_256.h264",
                                        "out_0_pid_257.adts", "out_1_pid_256.h264", "out_1_pid_257.adts"}));
}

TEST(MasterWalk, UnreadableMediaPlaylistIsNotValidated)
{
    scratch_dir dir;
    write_file(dir / "master.m3u8", "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f\"\nmissing.m3u8\n");
    const run_result r = run_trevant({"-i", "master.m3u8"}, dir.str());
    EXPECT_EQ(r.status, 0);
    // Nothing could be validated: the run says so.
    EXPECT_EQ(r.out, k_rule + "missing.m3u8:\nERROR: Invalid manifest path: missing.m3u8\nmissing.m3u8 has been "
                              "verified.\n" + k_not_validated);
}

// ---------------------------------------------------------------------------
// Output names come from playlist text; none may leave the output folder.

TEST(OutputSafety, ParentFolderUrisStayInsideOutputFolder)
{
    scratch_dir dir;
    const fs::path root = dir.path();
    // Media playlists without an extension: the base name of
    // "../../../x" is "../../.", that of "<root>/d.ir/y" is "<root>/d".
    copy_presentation("h264_aac", root / "media");
    write_file((root / "x").string(), "#EXTINF:1,\nmedia/seg_000.ts\n#EXTINF:1,\nmedia/seg_001.ts\n");
    write_file((root / "d.ir/y").string(), "#EXTINF:1,\n../media/seg_000.ts\n#EXTINF:1,\n../media/seg_001.ts\n");
    fs::create_directories(root / "a/b/work");
    write_file((root / "a/b/work/master.m3u8").string(),
               "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d500b,mp4a.40.2\"\n../../../x\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d500b,mp4a.40.2\"\n" +
                   (root / "d.ir/y").string() + "\n");
    const auto before = files_under(root);
    const run_result r = run_trevant({"-i", "master.m3u8", "-o", "out"}, (root / "a/b/work").string());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, k_passed)) << r.out;

    std::vector<std::string> created;
    for (const std::string& f : files_under(root)) {
        if (std::find(before.begin(), before.end(), f) == before.end()) {
            created.push_back(f);
        }
    }
    const std::string out = "a/b/work/out/";
    for (const std::string& f : created) {
        EXPECT_EQ(f.rfind(out, 0), 0u) << f << " was written outside the output folder";
        EXPECT_EQ(f.find('/', out.size()), std::string::npos) << f;
    }
    // Both variants wrote their two streams.
    EXPECT_EQ(created.size(), 4u) << r.out;
    EXPECT_TRUE(fs::exists(root / "a/b/work/out/.._.._._pid_256.h264"));
}

// Third-party packed E-AC-3 with SAMPLE-AES encrypted frames: the timestamp
// is reported, the E-AC-3 library refuses the encrypted frames, FAILED.
TEST(ThirdParty, PackedAudioPresentationIsNotPassed)
{
    VLR_TESTMEDIA_OR_SKIP(playlist, "shaka-packager/app/test/testdata/ec3-packed-audio-encrypted/output.m3u8");
    const std::string dir = playlist.parent_path().string();
    const run_result r = run_trevant({"-i", "output.m3u8"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  bear-640x360-ec3-audio-1.ec3 (pts:8477)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(ends_with(r.out, k_failed)) << r.out;
}

}  // namespace
