// The AC-4 validator sink (frame checks, the ".ac4" writer, output names)
// and the comparison rules that differ for the HLS validator.
#include "ac4_fixtures.h"
#include "findings_capture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ac4fx;
using ac4w::Bytes;
namespace fs = std::filesystem;

namespace {

// Builds the exact line the validator prints for a stream-validation message: the "[SV]   : "
// prefix, the text and a newline, so tests can compare whole captured outputs with string
// equality.
std::string sv(const std::string& text)
{
    return "[SV]   : " + text + "\n";
}


// Fixture that owns the sink under test and a per-process output folder; open() must run before
// frame(), and written() ends the sink so its output file can be read back.
class Ac4Validator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name carries the process id, so concurrent test processes never share output
        // files.
        folder = fs::temp_directory_path() / ("vlr_ac4v_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The trailing slash matters because the validator constructor appends the output file
        // name directly to this prefix.
        prefix = folder.string() + "/";
    }
    void TearDown() override
    {
        // Still runs after written() has destroyed the sink; written() nulls the pointer so the
        // sink is not destroyed a second time here.
        sink_destroy(sink);
        fs::remove_all(folder);
    }
    // A validator with the v0 fixture's sample entry.
    void open(uint32_t track_ID = 3, const char* name = nullptr, int no_output = 0)
    {
        // With track_ID 3 and no name, the output file is "out_3.ac4" inside the folder.
        ASSERT_EQ(ac4_validator_new(&sink, track_ID, name, prefix.c_str(), no_output), 0);
        payload = ac4w::dsi_payload(fixture_v0().dsi);
        entry = entry_for(payload, 7);
        // Registers the v0 fixture's DSI as the single sample entry; every later frame's TOC is
        // compared against it.
        ASSERT_EQ(sink_sample_entry(sink, &entry), 0);
    }
    // Hands one sample to the sink and keeps only what this call printed in out. sdi 1 is the
    // entry registered by open(). Returns the sink's result: 0 when the frame is accepted, 1 when
    // it is refused.
    int frame(const Bytes& data, uint32_t sdi = 1)
    {
        mp4d_sample_t s{};
        s.size = static_cast<uint32_t>(data.size());
        s.sample_description_index = sdi;
        ::testing::internal::CaptureStdout();
        const int r = sink_sample_ready(sink, &s, data.data());
        out = ::testing::internal::GetCapturedStdout();
        return r;
    }
    Bytes written(const std::string& name)
    {
        // The sink is destroyed before the file is opened so that everything it wrote is in the
        // file when it is read.
        sink_destroy(sink);
        sink = nullptr;
        std::ifstream in(folder / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path folder;
    std::string prefix;
    es_sink_t* sink = nullptr;
    Bytes payload;
    mp4d_sampleentry_t entry{};
    std::string out;
};

TEST_F(Ac4Validator, MatchingFramesAreWrittenBehindSyncHeaders)
{
    open(3);
    const Bytes f1 = ac4w::toc_frame(fixture_v0().toc, 2);
    const Bytes f2 = ac4w::toc_frame(fixture_v0().toc, 300);
    EXPECT_EQ(frame(f1), 0);
    EXPECT_EQ(frame(f2), 0);
    EXPECT_EQ(out, "");
    // Each accepted frame is expected behind a seven-byte header: 0xAC 0x40, then 0xFF 0xFF, then
    // the frame size in three big-endian bytes. For example, a 300-byte frame gives 0x00 0x01
    // 0x2C.
    Bytes expected;
    for (const Bytes* f : {&f1, &f2}) {
        const size_t n = f->size();
        const Bytes header = {0xAC, 0x40, 0xFF, 0xFF, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), f->begin(), f->end());
    }
    EXPECT_EQ(written("out_3.ac4"), expected);
}

TEST_F(Ac4Validator, StreamNameWhenTrackIdIsZeroAndNoOutput)
{
    // With track ID 0 the given stream name names the file, and the file exists as soon as the
    // constructor returns.
    ASSERT_EQ(ac4_validator_new(&sink, 0, "audio_en", prefix.c_str(), 0), 0);
    EXPECT_TRUE(fs::exists(folder / "audio_en.ac4"));
    sink_destroy(sink);
    sink = nullptr;
    // no_output 1 suppresses the file even for a numbered track.
    ASSERT_EQ(ac4_validator_new(&sink, 9, nullptr, prefix.c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(folder / "out_9.ac4"));
}

TEST_F(Ac4Validator, OverlongFileNameFailsTheConstructor)
{
    // A 250-character folder name makes the output path too long for the constructor. It then
    // returns 1, leaves sink null, prints the failed check to stderr and prints a demux error to
    // stdout.
    const std::string long_folder = prefix + std::string(250, 'x') + "/";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ac4_validator_new(&sink, 12345, nullptr, long_folder.c_str(), 0), 1);
    const std::string o = ::testing::internal::GetCapturedStdout();
    const std::string e = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink, nullptr);
    EXPECT_NE(e.find("FAILED: src/ac4_validator: "), std::string::npos);
    EXPECT_NE(e.find("snprintf(filename + folder_len, n, \"out_%\" PRIu32 \".ac4\", track_ID) < n"),
              std::string::npos);
    EXPECT_NE(o.find("[DEMUX]: ERROR: "), std::string::npos);
}

TEST_F(Ac4Validator, FrameChecksBeforeTheComparison)
{
    open(4);
    const Bytes good = ac4w::toc_frame(fixture_v0().toc);
    // Both 0xAC40 and 0xAC41 at the start of a sample count as sync words. Demultiplexing must
    // already have removed them, so each frame is refused.
    for (uint8_t second : {0x40, 0x41}) {
        Bytes synced = {0xAC, second};
        synced.insert(synced.end(), good.begin(), good.end());
        EXPECT_EQ(frame(synced), 1);
        EXPECT_EQ(out, sv("ERROR: Sync words must not exist after demultiplexing."));
    }
    // Only sample description 1 was registered, so index 2 is unknown.
    EXPECT_EQ(frame(good, 2), 1);
    EXPECT_EQ(out, sv("Sample description index 2 is unknown"));

    // A 3-byte prefix of a valid frame cannot hold its TOC; the message names the frame size.
    EXPECT_EQ(frame(Bytes(good.begin(), good.begin() + 3)), 1);
    EXPECT_EQ(out, sv("ERROR: The TOC of a frame of 3 bytes runs past the end of the frame."));
    EXPECT_EQ(written("out_4.ac4"), Bytes());  // nothing failing was written
}

// A DSI that does not match the stream is reported once per stream: the
// first differing frame in full, then the stream goes on (the frames that
// match are still checked and written), later differing frames are counted
// silently, and the count closes the stream.
TEST_F(Ac4Validator, DsiMismatchIsReportedOncePerStreamWithItsCount)
{
    open(6);
    const Bytes good = ac4w::toc_frame(fixture_v0().toc);
    // Two different corruptions: mdcompat 5 and mdcompat 3 both differ from the DSI, so both
    // frames count as mismatching, but only the first one prints anything.
    fixture_v2_t bad = fixture_v0();
    bad.toc.presentations_v0[0].mdcompat = 5;
    fixture_v2_t other = fixture_v0();
    other.toc.presentations_v0[0].mdcompat = 3;
    // Counts the findings recorded while it lives: two at the first mismatch, none for the silent
    // frames, and one more when the stream closes.
    tsup::findings_capture findings;
    EXPECT_EQ(frame(good), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(frame(ac4w::toc_frame(bad.toc)), 0);
    EXPECT_EQ(out, sv("ERROR: mdcompat of presentation 0 info in dsi does not match in toc.") +
                       sv("ERROR: Mismatch in TOC value between the Velor AC-4 elementary stream and the dac4 box."));
    // A repeat of the same mismatch is counted but prints nothing.
    EXPECT_EQ(frame(ac4w::toc_frame(bad.toc)), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(frame(good), 0);
    EXPECT_EQ(frame(ac4w::toc_frame(other.toc)), 0);  // another difference, counted too
    EXPECT_EQ(out, "");
    EXPECT_EQ(findings.seen.size(), 2u);  // nothing recorded for the silent frames

    ::testing::internal::CaptureStdout();
    // Closing the stream prints the total: frames 2, 3 and 5 of the five differed, which gives "3
    // of 5 samples".
    const Bytes file = written("out_6.ac4");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              sv("ERROR: Mismatch in TOC value between the Velor AC-4 elementary stream and the dac4 box in 3 of 5 "
                 "samples."));
    ASSERT_EQ(findings.seen.size(), 3u);
    // Frames 1 and 4 are the only matching ones, so the file is the good frame twice, each behind
    // its header.
    const size_t n = good.size();
    Bytes one = {0xAC, 0x40, 0xFF, 0xFF, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    one.insert(one.end(), good.begin(), good.end());
    Bytes both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(file, both);  // the two matching frames only
}

TEST_F(Ac4Validator, TwoSampleEntriesAreRefused)
{
    open(5);
    ::testing::internal::CaptureStdout();
    // The second entry itself is accepted with 0; the refusal only shows up at the next frame.
    EXPECT_EQ(sink_sample_entry(sink, &entry), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(frame(ac4w::toc_frame(fixture_v0().toc)), 1);
    EXPECT_EQ(out, sv("ERROR: Currently only support single sample entry!"));
}

// Immersive stereo: one TOC presentation of version 2 whose 7.0 substream
// is stereo; the DSI carries it twice (version 2, then the version-1 twin)
// and the comparison ends after the first.
fixture_v2_t immersive_stereo()
{
    fixture_v2_t f = fixture_v2();
    // Keeps only presentation 0 on substream group 0. Its first substream is reset to defaults and
    // given ch_mode 5, and the group carries no content type.
    f.toc.presentations_v1.resize(1);
    ac4_toc_presentation_v1_t& p = f.toc.presentations_v1[0];
    p.b_single_substream_group = 1;
    p.presentation_config = 0;
    p.presentation_version = 2;
    p.group_index = {0};
    f.toc.substream_groups.resize(1);
    ac4_toc_substream_group_t& g = f.toc.substream_groups[0];
    g.substreams[0] = ac4_toc_substream_t{};
    g.substreams[0].ch_mode = 5;
    g.b_content_type = 0;

    ac4_presentation_dsi_t d;
    d.presentation_version = 2;
    ac4_presentation_v1_dsi_t& v = d.v1;
    // DSI values that the comparison accepts for this TOC: the presentation is channel-coded
    // stereo (ch_mode 1, mask 1) and pre-virtualized, with one channel-coded group whose substream
    // mask is 1.
    v.presentation_config_v1 = 31;
    v.mdcompat = 2;
    v.b_presentation_id = 1;
    v.presentation_id = 3;
    v.dsi_frame_rate_multiply_info = 1;
    v.presentation_emdf_version = 1;
    v.presentation_key_id = 5;
    v.b_presentation_channel_coded = 1;
    v.dsi_presentation_ch_mode = 1;
    v.presentation_channel_mask_v1 = 0x1;
    v.b_pre_virtualized = 1;
    ac4_substream_group_dsi_t dg;
    dg.b_substreams_present = 1;
    dg.b_channel_coded = 1;
    dg.substreams.resize(1);
    dg.substreams[0].dsi_substream_channel_mask = 1;
    v.substream_groups = {dg};
    // The twin copies d and differs only in version, b_pre_virtualized and mdcompat.
    ac4_presentation_dsi_t twin = d;
    twin.presentation_version = 1;
    twin.v1.b_pre_virtualized = 0;
    twin.v1.mdcompat = 7;  // never compared
    f.dsi.presentations = {d, twin};
    return f;
}

TEST(Ac4CompareSpecial, ImmersiveStereo)
{
    const compare_run_t r = write_parse_compare(immersive_stereo());
    // The presentation's channel mode comes out as 1 (stereo) although the substream's ch_mode is
    // 5.
    EXPECT_EQ(ac4_pres_ch_mode(&r.toc, &r.toc.presentations_v1[0]), 1);
    EXPECT_EQ(r.result, 0) << r.out;

    fixture_v2_t one = immersive_stereo();
    // Without the twin the DSI lists fewer presentations than the comparison expects.
    one.dsi.presentations.pop_back();
    EXPECT_EQ(write_parse_compare(one).out, sv("ERROR: n_presentations in dsi does not match in toc."));

    fixture_v2_t mask = immersive_stereo();
    // An immersive-stereo substream mask must be exactly 1; 0xF is refused.
    mask.dsi.presentations[0].v1.substream_groups[0].substreams[0].dsi_substream_channel_mask = 0xF;
    EXPECT_EQ(write_parse_compare(mask).out,
              sv("ERROR: IMS dsi_substream_channel_mask of substream 0 of group 0 of presentation 0 info in dsi does "
                 "not eqaul to 1."));

    fixture_v2_t virt = immersive_stereo();
    // The version-2 presentation must be marked pre-virtualized to match the TOC.
    virt.dsi.presentations[0].v1.b_pre_virtualized = 0;
    EXPECT_EQ(write_parse_compare(virt).out,
              sv("ERROR: b_pre_virtualized of presentation 0 info in dsi does not match in toc."));
}

TEST(Ac4CompareSpecial, MixedChannelAndObjectGroupsAreNotChannelCoded)
{
    fixture_v2_t f = fixture_v2();
    // Listing groups 0 and 2 gives the presentation no single channel mode (-1), while the fixture
    // DSI still claims it is channel-coded.
    f.toc.presentations_v1[0].group_index = {0, 2};
    const compare_run_t r = write_parse_compare(f);
    EXPECT_EQ(ac4_pres_ch_mode(&r.toc, &r.toc.presentations_v1[0]), -1);
    EXPECT_EQ(r.out, sv("ERROR: b_presentation_channel_coded of presentation 0 info in dsi does not match in toc."));
}

TEST(Ac4CompareSpecial, SupersetTableIsUsedAsListed)
{
    ac4_toc_t toc;
    ac4_toc_presentation_v1_t p;
    p.group_index = {0, 1};
    p.n_groups_for_ch_mode = 2;
    toc.substream_groups.resize(2);
    for (auto& g : toc.substream_groups) {
        g.b_channel_coded = 1;
        g.substreams.resize(1);
    }
    toc.substream_groups[0].substreams[0].ch_mode = 8;
    toc.substream_groups[1].substreams[0].ch_mode = 9;
    // With two channel-coded groups, the result follows the listed order: 8 then 9 gives 8, and
    // after the swap 9 then 8 gives 9.
    EXPECT_EQ(ac4_pres_ch_mode(&toc, &p), 8);
    std::swap(toc.substream_groups[0], toc.substream_groups[1]);
    EXPECT_EQ(ac4_pres_ch_mode(&toc, &p), 9);
    // A reserved channel mode does not index past the tables.
    toc.substream_groups[0].substreams[0].ch_mode = 16;
    toc.substream_groups[1].substreams[0].ch_mode = 16;
    EXPECT_EQ(ac4_pres_ch_mode(&toc, &p), 16);
    EXPECT_EQ(ac4_substream_channel_mask(&toc.substream_groups[0].substreams[0]), 0u);
}

// Rules that differ when the HLS validator compares.
TEST(Ac4CompareHls, DifferencesFromTheMp4Rules)
{
    fixture_v2_t fri = fixture_v2();
    fri.toc.frame_rate_index = 7;
    // For HLS this mismatch prints without the "[SV]   : " prefix that sv() adds.
    EXPECT_EQ(write_parse_compare(fri, AC4_CALLER_HLS).out, "ERROR: frame_rate_index in dsi does not match in toc.\n");

    fixture_v2_t id = fixture_v2();
    // HLS compares presentation_id and b_presentation_id, reporting the first differing
    // presentation.
    id.dsi.presentations[0].v1.presentation_id = 4;
    EXPECT_EQ(write_parse_compare(id, AC4_CALLER_HLS).out,
              sv("ERROR: presentation_id of presentation 0 info in dsi does not match in toc."));
    id.dsi.presentations[0].v1.presentation_id = 3;
    id.dsi.presentations[1].v1.b_presentation_id = 1;
    EXPECT_EQ(write_parse_compare(id, AC4_CALLER_HLS).out,
              sv("ERROR: b_presentation_id of presentation 1 info in dsi does not match in toc."));

    // Channel mode and group count counted and reported separately, and the
    // comparison goes on to the mask.
    fixture_v2_t mode = fixture_v2();
    // Three changes at once: the DSI channel mode, the TOC presentation config and a three-entry
    // group list. The result is 1, and each difference is reported on its own, in the order
    // checked.
    mode.dsi.presentations[0].v1.dsi_presentation_ch_mode = 11;
    mode.toc.presentations_v1[0].presentation_config = 5;
    mode.toc.presentations_v1[0].group_index = {0, 1, 1};
    const compare_run_t m = write_parse_compare(mode, AC4_CALLER_HLS);
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.out, sv("ERROR: presentation_ch_mode of presentation 0 info in dsi does not match in toc.") +
                         sv("ERROR: n_substream_groups of presentation 0 info in dsi does not match in toc") +
                         sv("ERROR: presentation_channel_mask of presentation 0 info in dsi does not match "
                            "pre_channel_mask in toc."));

    fixture_v2_t obj = fixture_v2();
    // Mask 0xC makes the DSI disagree with the TOC on both the bed-object flag and the ISF-object
    // flag of the same substream.
    obj.dsi.presentations[1].v1.substream_groups[0].substreams[0].objects_assignment_mask = 0xC;
    EXPECT_EQ(write_parse_compare(obj, AC4_CALLER_HLS).out,
              sv("ERROR: b_substream_contains_bed_objects of substream 0 of group 0 of presentation 1 info in dsi "
                 "does not match in toc.") +
                  sv("ERROR: b_substream_contains_ISF_objects of substream 0 of group 0 of presentation 1 info in dsi "
                     "does not match in toc."));

    fixture_v2_t ims = fixture_v0();
    // DSI and TOC agree on 0, so the MP4 rules pass, but HLS requires 1 for this presentation.
    ims.dsi.presentations[0].v0.b_pre_virtualized = 0;
    ims.toc.presentations_v0[0].b_pre_virtualized = 0;
    EXPECT_EQ(write_parse_compare(ims, AC4_CALLER_HLS).out,
              sv("ERROR: b_pre_virtualized of presentation 0 (IMS) info should be 1."));
    EXPECT_EQ(write_parse_compare(ims, AC4_CALLER_MP4).out, "");
}

TEST(Ac4CompareHls, MorePresentationsInTheDsiUseTheFirstTocPresentation)
{
    // DSI of bitstream version 2 with the immersive twin, TOC with one
    // presentation of version 1: accepted for HLS (n_presentations rule),
    // both DSI presentations compare against TOC presentation 0, whose
    // substream masks must then be 1.
    fixture_v2_t f = immersive_stereo();
    // Aligns DSI presentation 0 with a version-1 TOC presentation that is not pre-virtualized and
    // has ch_mode 1. It also sets the twin's mdcompat to 2 so that both DSI presentations match
    // TOC presentation 0.
    f.toc.presentations_v1[0].presentation_version = 1;
    f.dsi.presentations[0].presentation_version = 1;
    f.dsi.presentations[0].v1.b_pre_virtualized = 0;
    f.dsi.presentations[1].v1.mdcompat = 2;
    f.toc.substream_groups[0].substreams[0].ch_mode = 1;
    const compare_run_t r = write_parse_compare(f, AC4_CALLER_HLS);
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(write_parse_compare(f, AC4_CALLER_MP4).out, sv("ERROR: n_presentations in dsi does not match in toc."));
}

}  // namespace
