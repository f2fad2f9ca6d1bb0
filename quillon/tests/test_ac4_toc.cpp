// AC-4 TOC parsing: escapes, the serialized language tag, alignment, and
// frames that end early.
#include "ac4_fixtures.h"

using namespace ac4fx;
using ac4w::Bytes;

namespace {

ac4_toc_t parse(const Bytes& frame, uint32_t* pos_out = nullptr)
{
    ac4_toc_t toc;
    uint32_t pos = 0;
    ac4_toc_parse(frame.data(), frame.size(), &pos, &toc);
    if (pos_out != nullptr) {
        *pos_out = pos;
    }
    return toc;
}

// ETSI TS 103 190-2 content_type(): after b_language_indicator comes
// b_serialized_language_tag; a serialized tag is b_start_tag and a 16-bit
// chunk instead of the byte list. Fields after it must still line up.
TEST(Ac4Toc, SerializedLanguageTagIsReadAndComparisonSkipsTheBytes)
{
    fixture_v2_t f = fixture_v2();
    ac4_toc_content_type_t& c = f.toc.substream_groups[0].content;
    c.b_serialized_language_tag = 1;
    c.b_start_tag = 1;
    c.language_tag_chunk = 0x656E;  // "en"
    c.language_tag_bytes.clear();
    const compare_run_t r = write_parse_compare(f);
    const ac4_toc_content_type_t& parsed = r.toc.substream_groups[0].content;
    EXPECT_EQ(parsed.b_serialized_language_tag, 1);
    EXPECT_EQ(parsed.b_start_tag, 1);
    EXPECT_EQ(parsed.language_tag_chunk, 0x656E);
    EXPECT_EQ(parsed.n_language_tag_bytes, 0);
    // The groups after it parse as written.
    EXPECT_EQ(r.toc.substream_groups[1].substreams[0].ch_mode, 1);
    EXPECT_EQ(r.toc.substream_groups[2].substreams[0].n_fullband_upmix_signals_minus1, 9);
    EXPECT_EQ(r.toc.b_truncated, 0);
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(r.out, "");

    // The same in a version-0 substream.
    fixture_v2_t f0 = fixture_v0();
    ac4_toc_content_type_t& c0 = f0.toc.presentations_v0[0].substreams[0].content;
    c0.b_serialized_language_tag = 1;
    c0.language_tag_chunk = 0x6465;
    c0.language_tag_bytes.clear();
    const compare_run_t r0 = write_parse_compare(f0);
    EXPECT_EQ(r0.toc.presentations_v0[0].substreams[0].content.language_tag_chunk, 0x6465);
    EXPECT_EQ(r0.toc.presentations_v0[0].substreams[1].channel_mode, 1);
    EXPECT_EQ(r0.toc.presentations_v0[0].emdf_list.size(), 2u);
    EXPECT_EQ(r0.result, 0) << r0.out;
}

// bitstream_version 3 and emdf_version 3 are extended by variable_bits(2).
TEST(Ac4Toc, VersionEscapes)
{
    fixture_v2_t f = fixture_v2();
    f.toc.bitstream_version = 5;
    f.toc.presentations_v1[0].emdf.emdf_version = 9;
    const ac4_toc_t t = parse(ac4w::toc_frame(f.toc));
    EXPECT_EQ(t.bitstream_version, 5u);
    ASSERT_EQ(t.presentations_v1.size(), 2u);
    EXPECT_EQ(t.presentations_v1[0].emdf.emdf_version, 9u);
    EXPECT_EQ(t.substream_groups.size(), 3u);
    EXPECT_EQ(t.b_truncated, 0);
}

TEST(Ac4Toc, KeyIdIsKeptModulo256)
{
    // A minimal bitstream-version-0 frame whose presentation emdf_info has
    // key_id 7 + variable_bits(3) = 307.
    ac4_toc_emdf_info_t e;
    tsup::bit_writer frame;
    frame.put(0, 2);       // bitstream_version
    frame.put(0, 10);      // sequence_counter
    frame.put(0, 1);       // b_wait_frames
    frame.put(1, 1);       // fs_index
    frame.put(13, 4);      // frame_rate_index: no multiplier bits
    frame.put(1, 1);       // b_iframe_global
    frame.put(1, 1);       // b_single_presentation
    frame.put(0, 1);       // b_payload_base
    frame.put(1, 1);       // b_single_substream
    frame.put(0, 1);       // presentation_version 0
    frame.put(0, 3);       // mdcompat
    frame.put(0, 1);       // b_presentation_id
    ac4w::put_emdf_info(frame, e, 7 + 300);
    frame.put(0, 1);       // channel_mode mono
    frame.put(0, 1);       // b_sf_multiplier
    frame.put(0, 1);       // b_bitrate_info
    frame.put(0, 1);       // b_content_type
    frame.put(0, 1);       // b_audio_ndot
    frame.put(0, 2);       // substream_index
    frame.put(0, 2);       // b_pre_virtualized, b_add_emdf_substreams
    frame.put(1, 2);       // substream_index_table
    frame.put(0, 1);
    frame.align_from(0);
    const ac4_toc_t t = parse(frame.bytes());
    ASSERT_EQ(t.presentations_v0.size(), 1u);
    EXPECT_EQ(t.presentations_v0[0].emdf.key_id, (7 + 300) % 256);
    EXPECT_EQ(t.b_truncated, 0);
}

TEST(Ac4Toc, NoPresentationsAndTheReturnedPosition)
{
    ac4_toc_t toc;
    toc.bitstream_version = 0;
    toc.fs_index = 1;
    toc.frame_rate_index = 2;
    const Bytes frame = ac4w::toc_frame(toc, 0);
    uint32_t pos = 0;
    const ac4_toc_t t = parse(frame, &pos);
    EXPECT_EQ(t.n_presentations, 0u);
    EXPECT_EQ(t.b_more_presentations, 0);
    EXPECT_EQ(pos, frame.size() * 8);  // the whole aligned TOC

    // Starting mid-frame, alignment counts from the start position.
    Bytes shifted(3 + frame.size(), 0xEE);
    std::copy(frame.begin(), frame.end(), shifted.begin() + 3);
    uint32_t start = 24;
    ac4_toc_t t2;
    ac4_toc_parse(shifted.data(), shifted.size(), &start, &t2);
    EXPECT_EQ(start, shifted.size() * 8);
    EXPECT_EQ(t2.frame_rate_index, 2);
}

TEST(Ac4Toc, MorePresentationsUseVariableBits)
{
    fixture_v2_t f = fixture_v2();
    f.toc.presentations_v1.push_back(f.toc.presentations_v1[1]);
    f.toc.presentations_v1.push_back(f.toc.presentations_v1[1]);
    const ac4_toc_t t = parse(ac4w::toc_frame(f.toc));
    EXPECT_EQ(t.n_presentations, 4u);
    EXPECT_EQ(t.presentations_v1.size(), 4u);
    EXPECT_EQ(t.total_n_substream_groups, 3u);
}

// Every prefix of a valid frame parses without reading outside it and is
// marked truncated; a frame that claims many presentations holds only
// what its bits describe.
TEST(Ac4Toc, TruncatedFramesAreMarked)
{
    const Bytes frame = ac4w::toc_frame(fixture_v2().toc, 0);
    for (size_t n = 0; n + 1 < frame.size(); ++n) {
        const ac4_toc_t t = parse(Bytes(frame.begin(), frame.begin() + n));
        EXPECT_EQ(t.b_truncated, 1) << n;
        EXPECT_LE(t.presentations_v1.size(), 2u);
    }
    Bytes many = {0x80, 0x00, 0x12, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF};  // b_more_presentations, long escape
    const ac4_toc_t t = parse(many);
    EXPECT_EQ(t.b_truncated, 1);
    EXPECT_LT(t.presentations_v1.size(), 64u);
}

}  // namespace
