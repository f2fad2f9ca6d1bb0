// The demuxer: top-level parsing, movie and track queries, indexes and metadata.
#include "mp4_fixtures.h"
#include "mp4d_demux.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fx;

namespace {

// Each test gets a fresh demuxer. mp4d_demuxer_query_mem reports byte counts; size / 8 + 1 words
// of uint64_t give at least that many zeroed, 8-byte-aligned bytes, and the unique_ptrs keep both
// areas alive as long as dmx is used.
class Demux : public ::testing::Test {
protected:
    void SetUp() override
    {
        uint64_t state_size = 0;
        uint64_t scratch_size = 0;
        ASSERT_EQ(mp4d_demuxer_query_mem(&state_size, &scratch_size), MP4D_NO_ERROR);
        state.reset(new uint64_t[state_size / 8 + 1]());
        scratch.reset(new uint64_t[scratch_size / 8 + 1]());
        ASSERT_EQ(mp4d_demuxer_init(&dmx, state.get(), scratch.get()), MP4D_NO_ERROR);
    }

    // Parses one top-level box; the bytes stay alive in the fixture.
    mp4d_error_t parse(const Bytes& b, int eof = 1)
    {
        // The copy keeps the box's bytes alive after b is gone, since query results such as
        // payload pointers point into them; each parse replaces the previous box, and queries then
        // see only the new one. The needed size is not checked here.
        data = b;
        uint64_t needed = 0;
        return mp4d_demuxer_parse(dmx, data.data(), data.size(), eof, 0, &needed);
    }

    std::unique_ptr<uint64_t[]> state;
    std::unique_ptr<uint64_t[]> scratch;
    mp4d_demuxer_t dmx = nullptr;
    Bytes data;
};

// Turns four bytes into a string for comparison; they need not end in NUL.
std::string fourcc(const unsigned char* t)
{
    return std::string(reinterpret_cast<const char*>(t), 4);
}

TEST_F(Demux, VersionIsTwoThreeZero)
{
    const mp4d_version_t* v = mp4d_get_version();
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 3u);
    EXPECT_EQ(v->patch, 0u);
}

// 5 bytes cannot hold an 8-byte header, so 8 is needed; with 20 bytes of a moov of 8 + 100 bytes,
// the whole box, 108, is needed. A box that did not parse leaves nothing to query.
TEST_F(Demux, ShortInputReportsNeededSize)
{
    const Bytes b = zeros(5);
    uint64_t needed = 0;
    EXPECT_EQ(mp4d_demuxer_parse(dmx, b.data(), b.size(), 0, 0, &needed), MP4D_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 8u);

    const Bytes moov = box("moov", zeros(100));
    EXPECT_EQ(mp4d_demuxer_parse(dmx, moov.data(), 20, 0, 0, &needed), MP4D_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 108u);
    mp4d_movie_info_t mi;
    EXPECT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_E_INVALID_ATOM) << "incomplete box must not be queried";
}

// A size-0 box runs to the end of the input, which is known only when eof is set; with eof 0 more
// data could follow, so the parse asks for more.
TEST_F(Demux, SizeZeroBoxOnlyAcceptedAtEndOfInput)
{
    const Bytes b = cat(box_sized(0, "ftyp"), str("isom"), u32(1), str("iso6"));
    EXPECT_EQ(parse(b, 0), MP4D_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(parse(b, 1), MP4D_NO_ERROR);
    mp4d_ftyp_info_t ft;
    ASSERT_EQ(mp4d_demuxer_get_ftyp_info(dmx, &ft), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(ft.major_brand), "isom");
    EXPECT_EQ(ft.num_compat_brands, 1u);
}

// compat_brands is a packed run of fourccs, so the third brand starts at byte 8. Queries for kinds
// the current box does not hold fail: movie and stream info with invalid atom, sample entry and
// base location with info not available. A "styp" is read like "ftyp", here with no brands after
// the minor version.
TEST_F(Demux, FileTypeAndWrongKindQueries)
{
    ASSERT_EQ(parse(ftyp("dash", 7, {"iso6", "mp41", "avc1"})), MP4D_NO_ERROR);
    mp4d_ftyp_info_t ft;
    ASSERT_EQ(mp4d_demuxer_get_ftyp_info(dmx, &ft), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(ft.major_brand), "dash");
    EXPECT_EQ(ft.minor_version, 7u);
    ASSERT_EQ(ft.num_compat_brands, 3u);
    EXPECT_EQ(fourcc(ft.compat_brands + 8), "avc1");
    unsigned char t[4];
    mp4d_demuxer_get_type(dmx, t);
    EXPECT_EQ(fourcc(t), "ftyp");

    mp4d_movie_info_t mi;
    EXPECT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_E_INVALID_ATOM);
    mp4d_stream_info_t si;
    EXPECT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_E_INVALID_ATOM);
    mp4d_sampleentry_t se;
    EXPECT_EQ(mp4d_demuxer_get_sampleentry(dmx, 0, 1, &se), MP4D_E_INFO_NOT_AVAIL);
    mp4d_bloc_info_t bl;
    EXPECT_EQ(mp4d_demuxer_get_bloc_info(dmx, &bl), MP4D_E_INFO_NOT_AVAIL);

    ASSERT_EQ(parse(box("styp", str("msdh"), u32(0))), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_ftyp_info(dmx, &ft), MP4D_NO_ERROR);
    EXPECT_EQ(ft.num_compat_brands, 0u);
}

// An "mp4a" entry with 2 channels, 16 bits, 48000 Hz and an "esds" box, shared by the audio tracks
// below.
const Bytes k_aac_entry = audio_entry("mp4a", 2, 16, 48000, box("esds", fullbox(0, 0), zeros(20)));

TEST_F(Demux, MovieWithThreeTracks)
{
    const Bytes avc = video_entry("avc1", 640, 360, "x264", box("avcC", u8(1), zeros(6)));
    ASSERT_EQ(parse(box("moov", mvhd(0, 600, 3000), trak(1, "vide", stsd({avc}), 12800),
                        trak(2, "soun", stsd({k_aac_entry}), 48000), trak(3, "soun", stsd({k_aac_entry})))),
              MP4D_NO_ERROR);
    mp4d_movie_info_t mi;
    ASSERT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.num_tracks, 3u);
    EXPECT_EQ(mi.time_scale, 600u);
    EXPECT_EQ(mi.duration, 3000u);

    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(si.track_id, 1u);
    EXPECT_EQ(si.flags, 7u);
    EXPECT_EQ(si.time_scale, 12800u);
    EXPECT_EQ(si.duration, 5u * 12800);
    EXPECT_EQ(si.language, 0x55C4);
    EXPECT_EQ(fourcc(si.hdlr), "vide");
    EXPECT_EQ(fourcc(si.codec), "avc1");
    EXPECT_EQ(si.num_sample_descriptions, 1u);
    EXPECT_EQ(si.width, 640u << 16);
    EXPECT_EQ(si.height, 360u << 16);
    EXPECT_EQ(si.video_header_present, 1u);

    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 1, &si), MP4D_NO_ERROR);
    EXPECT_EQ(si.track_id, 2u);
    EXPECT_EQ(fourcc(si.hdlr), "soun");
    EXPECT_EQ(fourcc(si.codec), "mp4a");
    EXPECT_EQ(si.video_header_present, 0u);

    // Index 3 is past the three tracks: stream info says invalid atom while sample entry says
    // track not found; description index 0 is a wrong argument.
    EXPECT_EQ(mp4d_demuxer_get_stream_info(dmx, 3, &si), MP4D_E_INVALID_ATOM);
    mp4d_sampleentry_t se;
    EXPECT_EQ(mp4d_demuxer_get_sampleentry(dmx, 3, 1, &se), MP4D_E_TRACK_NOT_FOUND);
    EXPECT_EQ(mp4d_demuxer_get_sampleentry(dmx, 0, 0, &se), MP4D_E_WRONG_ARGUMENT);
}

// The moov parses, but three stray bytes after its only trak leave the track count at 0.
TEST_F(Demux, StrayBytesAfterLastTrackLeaveNoTracks)
{
    ASSERT_EQ(parse(box("moov", mvhd(0, 600, 1), trak(1, "soun", stsd({k_aac_entry})), zeros(3))), MP4D_NO_ERROR);
    mp4d_movie_info_t mi;
    ASSERT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.num_tracks, 0u);
}

// A version 0 mehd duration replaces the mvhd duration of 0.
TEST_F(Demux, MovieExtendsHeaderOverridesDuration)
{
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 0), box("mvex", box("mehd", fullbox(0, 0), u32(900000))))),
              MP4D_NO_ERROR);
    mp4d_movie_info_t mi;
    ASSERT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.duration, 900000u);

    // mvhd version 1 carries a 64-bit duration; the version 2 mehd is skipped, so the mvhd value
    // stands.
    ASSERT_EQ(parse(box("moov", mvhd(1, 90000, 0x1'0000'0000ull),
                        box("mvex", box("mehd", fullbox(2, 0), u32(5))))),
              MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.time_scale, 90000u);
    EXPECT_EQ(mi.duration, 0x1'0000'0000ull) << "mehd version 2 is not read";
}

// A tkhd of version 2, or one with track id 0, leaves its track counted but unreadable; the
// version 1 header still gives id 9 and flags 3.
TEST_F(Demux, TrackHeaderFailuresMakeTheTrackUnusable)
{
    const Bytes bad_version = box("trak", tkhd(2, 1, 7, 0, 0), box("mdia", mdhd(1000, 1, 0), hdlr("soun")));
    const Bytes zero_id = box("trak", tkhd(0, 0, 7, 0, 0), box("mdia", mdhd(1000, 1, 0), hdlr("soun")));
    const Bytes v1 = box("trak", tkhd(1, 9, 3, 0, 0), box("mdia", mdhd(1000, 1, 0), hdlr("soun")));
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), bad_version, zero_id, v1)), MP4D_NO_ERROR);
    mp4d_stream_info_t si;
    EXPECT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_E_INVALID_ATOM);
    EXPECT_EQ(mp4d_demuxer_get_stream_info(dmx, 1, &si), MP4D_E_INVALID_ATOM);
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 2, &si), MP4D_NO_ERROR);
    EXPECT_EQ(si.track_id, 9u);
    EXPECT_EQ(si.flags, 3u);
}

// Only the hdlr directly under mdia sets the reported handler; the one inside minf is passed over.
TEST_F(Demux, DataHandlerInMinfDoesNotReplaceMediaHandler)
{
    const Bytes t = box("trak", tkhd(0, 1, 1, 0, 0),
                        box("mdia", mdhd(1000, 1, 0), hdlr("soun"), box("minf", hdlr("alis"), box("stbl"))));
    ASSERT_EQ(parse(box("moov", t)), MP4D_NO_ERROR);
    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(si.hdlr), "soun");
}

// A requested rate and the two (rate, initial delay) entries expected to bracket it.
struct PdinCase {
    uint32_t rate;
    mp4d_pdin_pair_t lower;
    mp4d_pdin_pair_t upper;
};

// Entries are (1000, 9), (2000, 5) and (4000, 2): a rate between two entries gets those two, and
// one beyond either end gets the two entries nearest that end. Version 1 is refused, and after a
// "free" box no pdin data remains.
TEST_F(Demux, ProgressiveDownloadPairs)
{
    ASSERT_EQ(parse(box("pdin", fullbox(0, 0), u32(1000), u32(9), u32(2000), u32(5), u32(4000), u32(2))),
              MP4D_NO_ERROR);
    const PdinCase cases[] = {
        {3000, {2000, 5}, {4000, 2}},  // interpolation
        {5000, {2000, 5}, {4000, 2}},  // extrapolation upward: the two highest
        {500, {1000, 9}, {2000, 5}},   // extrapolation downward: the two lowest
        {2000, {2000, 5}, {4000, 2}},  // an exact rate counts as the lower one
    };
    for (const PdinCase& c : cases) {
        mp4d_pdin_pair_t lower;
        mp4d_pdin_pair_t upper;
        ASSERT_EQ(mp4d_demuxer_get_pdin_pair(dmx, c.rate, &lower, &upper), MP4D_NO_ERROR);
        EXPECT_EQ(lower.rate, c.lower.rate) << c.rate;
        EXPECT_EQ(lower.initial_delay, c.lower.initial_delay) << c.rate;
        EXPECT_EQ(upper.rate, c.upper.rate) << c.rate;
        EXPECT_EQ(upper.initial_delay, c.upper.initial_delay) << c.rate;
    }
    ASSERT_EQ(parse(box("pdin", fullbox(1, 0), u32(1000), u32(9))), MP4D_NO_ERROR);
    mp4d_pdin_pair_t lower;
    mp4d_pdin_pair_t upper;
    EXPECT_EQ(mp4d_demuxer_get_pdin_pair(dmx, 1, &lower, &upper), MP4D_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(parse(box("free")), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_pdin_pair(dmx, 1, &lower, &upper), MP4D_E_INFO_NOT_AVAIL);
}

// The payload after the full-box header is 1024 bytes: 256 of base location, 256 of purchase
// location and 512 reserved. With only 300 bytes, base takes 256, purchase the remaining 44, and
// there is no reserved part.
TEST_F(Demux, BaseLocationFieldsAreLimitedToTheBox)
{
    ASSERT_EQ(parse(box("bloc", fullbox(0, 0), str("http://base/"), zeros(256 - 12), str("buy"), zeros(256 - 3),
                        zeros(512))),
              MP4D_NO_ERROR);
    mp4d_bloc_info_t bl;
    ASSERT_EQ(mp4d_demuxer_get_bloc_info(dmx, &bl), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bl.base_location)), "http://base/");
    EXPECT_EQ(bl.base_location_size, 256u);
    EXPECT_EQ(bl.purchase_location_size, 256u);
    EXPECT_EQ(bl.reserved_size, 512u);

    ASSERT_EQ(parse(box("bloc", fullbox(0, 0), zeros(300))), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_bloc_info(dmx, &bl), MP4D_NO_ERROR);
    EXPECT_EQ(bl.base_location_size, 256u);
    EXPECT_EQ(bl.purchase_location_size, 44u);
    EXPECT_EQ(bl.reserved, nullptr);
    EXPECT_EQ(bl.reserved_size, 0u);
}

// Version 0 stores each entry's time and offset in 32 bits, version 1 in 64. The length-size word
// 0x04 sets the traf, trun and sample number widths to 1, 2 and 1 bytes, matching the three fields
// after each time and offset.
Bytes tfra(uint8_t version, uint32_t track_id, std::initializer_list<std::pair<uint64_t, uint64_t>> entries)
{
    Bytes list;
    for (const auto& e : entries) {
        if (version == 1) {
            append(list, u64(e.first), u64(e.second));
        } else {
            append(list, u32(e.first), u32(e.second));
        }
        append(list, u8(1), u16(1), u8(1));  // traf 1 byte, trun 2 bytes, sample 1 byte
    }
    return box("tfra", fullbox(version, 0), u32(track_id), u32(0x04), u32(entries.size()), list);
}

TEST(RandomAccess, LatestFragmentAtOrBeforeTime)
{
    // Track 2's table comes first, so lookup must pick a table by track id, not by position.
    const Bytes mfra = box("mfra", tfra(0, 2, {{0, 7}, {5000, 7}}),
                           tfra(0, 1, {{0, 100}, {1000, 5000}, {2000, 9000}}),
                           box("mfro", fullbox(0, 0), u32(0)));
    struct Case {
        uint32_t track;
        uint64_t time;
        uint64_t offset;
        uint64_t entry_time;
    };
    // Track 1 at 1500 gets the entry at 1000 (offset 5000), at 0 the first entry, at 99999 the
    // last (2000, 9000); track 3 has no table and gets offset 0 and time 0 with success.
    const Case cases[] = {{1, 1500, 5000, 1000}, {1, 0, 100, 0}, {1, 99999, 9000, 2000}, {2, 10, 7, 0},
                          {3, 1500, 0, 0}};
    for (const Case& c : cases) {
        // Outputs start at 1 so that a case expecting 0 shows they were written.
        uint64_t offset = 1;
        uint64_t t = 1;
        ASSERT_EQ(mp4d_demuxer_fragment_for_time(mfra.data(), mfra.size(), c.track, c.time, &offset, &t),
                  MP4D_NO_ERROR);
        EXPECT_EQ(offset, c.offset) << c.track << "@" << c.time;
        EXPECT_EQ(t, c.entry_time) << c.track << "@" << c.time;
    }
    const Bytes v1 = box("mfra", tfra(1, 1, {{0x1'0000'0000ull, 0x2'0000'0000ull}}));
    uint64_t offset = 0;
    uint64_t t = 0;
    ASSERT_EQ(mp4d_demuxer_fragment_for_time(v1.data(), v1.size(), 1, ~uint64_t(0), &offset, &t), MP4D_NO_ERROR);
    EXPECT_EQ(offset, 0x2'0000'0000ull);

    // A box that is not "mfra" is not an error; both outputs are set to 0.
    const Bytes not_mfra = box("moof", zeros(8));
    offset = t = 5;
    EXPECT_EQ(mp4d_demuxer_fragment_for_time(not_mfra.data(), not_mfra.size(), 1, 0, &offset, &t), MP4D_NO_ERROR);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(t, 0u);

    // A count larger than the entries present reads only what is there.
    const Bytes lying = box("mfra", box("tfra", fullbox(0, 0), u32(1), u32(0), u32(1000000), u32(10), u32(77)));
    // The entry's time 10 and offset 77 are present but its three one-byte index fields are not;
    // the expected offset is 0, not 77.
    ASSERT_EQ(mp4d_demuxer_fragment_for_time(lying.data(), lying.size(), 1, 50, &offset, &t), MP4D_NO_ERROR);
    EXPECT_EQ(offset, 0u);
}

// The mfro is found at the end of the input after 30 other bytes; 15 bytes are fewer than the 16
// an mfro takes. Version 1 is refused, and a box of another type gives size 0 without error.
TEST(RandomAccess, TrailingMfro)
{
    uint32_t size = 0;
    const Bytes tail = cat(zeros(30), box("mfro", fullbox(0, 0), u32(1234)));
    ASSERT_EQ(mp4d_demuxer_read_mfro(tail.data(), tail.size(), &size), MP4D_NO_ERROR);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(mp4d_demuxer_read_mfro(tail.data(), 15, &size), MP4D_E_BUFFER_TOO_SMALL);
    const Bytes v1 = box("mfro", fullbox(1, 0), u32(1234));
    EXPECT_EQ(mp4d_demuxer_read_mfro(v1.data(), v1.size(), &size), MP4D_E_UNSUPPORTED_FORMAT);
    const Bytes other = box("free", zeros(8));
    ASSERT_EQ(mp4d_demuxer_read_mfro(other.data(), other.size(), &size), MP4D_NO_ERROR);
    EXPECT_EQ(size, 0u);
}

// Each reference is (size word, duration) with a fixed third word; reference id 1, timescale 1000.
// Version 1 widens the earliest time and first offset to 64 bits, and claimed, when given,
// replaces the reference count.
Bytes sidx(uint8_t version, uint64_t ept, uint64_t first_offset, std::initializer_list<std::pair<uint32_t, uint32_t>> refs,
           int claimed = -1)
{
    Bytes list;
    for (const auto& r : refs) {
        append(list, u32(r.first), u32(r.second), u32(0x90000000));
    }
    const Bytes times = version == 1 ? cat(u64(ept), u64(first_offset)) : cat(u32(ept), u32(first_offset));
    return box("sidx", fullbox(version, 0), u32(1), u32(1000), times, u16(0),
               u16(claimed >= 0 ? claimed : int(refs.size())), list);
}

TEST_F(Demux, SegmentIndexEntriesAndLookup)
{
    // Subsegments of 100, 200 and 300 bytes each last 10. A lookup passes whole subsegments that
    // end at or before the time: at 15 it passes the first, giving index 1, start time 10, offset
    // 100 and the size of the one passed, 100.
    ASSERT_EQ(parse(sidx(0, 0, 0, {{100, 10}, {200, 10}, {300, 10}})), MP4D_NO_ERROR);
    uint64_t offset = 0;
    uint64_t time = 0;
    uint32_t size = 0;
    uint32_t index = 0;
    ASSERT_EQ(mp4d_demuxer_get_sidx_offset(dmx, 15, &time, &offset, &size, &index), MP4D_NO_ERROR);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(time, 10u);
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(size, 100u);
    size = 42;
    // At 5 no subsegment ends in time, so index, time and offset are 0 and size keeps its earlier
    // value.
    ASSERT_EQ(mp4d_demuxer_get_sidx_offset(dmx, 5, &time, &offset, &size, &index), MP4D_NO_ERROR);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 42u) << "size untouched when no subsegment was passed";
    // At 1000 all three are passed: index 3, offset 100+200+300 = 600.
    ASSERT_EQ(mp4d_demuxer_get_sidx_offset(dmx, 1000, &time, &offset, &size, &index), MP4D_NO_ERROR);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(offset, 600u);

    // Entry 2 starts after 100+200 bytes and 10+10 time units.
    ASSERT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 2, &offset, &size, &time), MP4D_NO_ERROR);
    EXPECT_EQ(offset, 300u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(time, 20u);
    EXPECT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 3, &offset, &size, &time), MP4D_E_IDX_OUT_OF_RANGE);

    // With version 1, entry 0 starts at the 64-bit first offset and earliest time; the top bit of
    // its size word, 0x80000000 | 50, is dropped.
    ASSERT_EQ(parse(sidx(1, 0x1'0000'0000ull, 0x2'0000'0000ull, {{0x80000000u | 50, 7}})), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 0, &offset, &size, &time), MP4D_NO_ERROR);
    EXPECT_EQ(offset, 0x2'0000'0000ull);
    EXPECT_EQ(time, 0x1'0000'0000ull);
    EXPECT_EQ(size, 50u) << "reference type bit is not part of the size";

    // The count claims 40 references where one is present, so entry 30, and a lookup that must
    // pass more than one entry, both give invalid atom.
    ASSERT_EQ(parse(sidx(0, 0, 0, {{100, 10}}, 40)), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 30, &offset, &size, &time), MP4D_E_INVALID_ATOM);
    EXPECT_EQ(mp4d_demuxer_get_sidx_offset(dmx, 1000, &time, &offset, &size, &index), MP4D_E_INVALID_ATOM);

    // Version 2 is refused; after a "free" box no index remains.
    ASSERT_EQ(parse(box("sidx", fullbox(2, 0), zeros(40))), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 0, &offset, &size, &time), MP4D_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(parse(box("free")), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_sidx_entry(dmx, 0, &offset, &size, &time), MP4D_E_INFO_NOT_AVAIL);
}

// Wraps children in a "meta" full box whose hdlr names handler; metadata requests are matched
// against that handler type.
Bytes meta(const char* handler, const Bytes& children)
{
    return box("meta", fullbox(0, 0), hdlr(handler, ""), children);
}

TEST_F(Demux, MetadataFromMetaAndUserData)
{
    const Bytes ilst = box("ilst", box("\xa9nam", box("data", u32(1), u32(0), str("title"))));
    // The "mdir" request returns the meta's child: size is the ilst payload, 8 less than the whole
    // box, and its header is 8 bytes.
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), meta("mdir", ilst))), MP4D_NO_ERROR);
    mp4d_metadata_t md;
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("mdir"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(md.type), "ilst");
    EXPECT_EQ(md.size, ilst.size() - 8);
    EXPECT_EQ(md.header_size, 8u);
    EXPECT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("cfmd"), &md), MP4D_E_INFO_NOT_AVAIL);

    // Through "udta": a nested "meta", and a child of the requested type itself.
    const Bytes xml = box("xml ", fullbox(0, 0), str("<a/>"));
    // Under "udta", a nested meta matches by its handler, and a udta child matches by its own type
    // ("cprt", 6 payload bytes).
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), box("udta", box("cprt", zeros(6)), meta("cfmd", xml)))),
              MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("cfmd"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(md.type), "xml ");
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("cprt"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(md.size, 6u);
    EXPECT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("mdir"), &md), MP4D_E_INFO_NOT_AVAIL);

    // A top-level "meta" box.
    ASSERT_EQ(parse(meta("vlrk", xml)), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("vlrk"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(md.type), "xml ");
    // The user data of the previous box is gone with it.
    EXPECT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("cprt"), &md), MP4D_E_INFO_NOT_AVAIL);

    // After a "free" box no metadata is found.
    ASSERT_EQ(parse(box("free")), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("mdir"), &md), MP4D_E_INFO_NOT_AVAIL);
}

TEST_F(Demux, AudioInformationInsideUuidContainer)
{
    const Bytes velr = str("VELR-METADATA-00");
    // "ainf" may sit inside a uuid container or directly in moov; its size is the 4-byte full-box
    // header plus the text, 4 + 7 for "second!".
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), uuid_box(velr, box("ainf", fullbox(0, 0), str("first"))),
                        box("ainf", fullbox(0, 0), str("second!")))),
              MP4D_NO_ERROR);
    mp4d_metadata_t md;
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("ainf"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(md.size, 4u + 7u) << "the last one found wins";
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), uuid_box(velr, box("ainf", fullbox(0, 0), str("first"))))),
              MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("ainf"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(md.size, 4u + 5u);
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1))), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("ainf"), &md), MP4D_E_INFO_NOT_AVAIL);
}

// Each ID32 box is a full-box header, a 16-bit language word, then ID3 data; size counts the data,
// 5 and 6 bytes here. Tags are indexed from 0 in box order.
TEST_F(Demux, Id3v2TagsByIndex)
{
    const Bytes tag0 = box("ID32", fullbox(0, 0), u16(0x15C7), str("ID3"), u8(4), u8(0));
    const Bytes tag1 = box("ID32", fullbox(0, 0), u16(0x0000), str("ID3"), u8(3), u8(0), u8(0));
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), meta("ID32", cat(tag0, tag1)))), MP4D_NO_ERROR);
    mp4d_id3v2_tag_t tag;
    ASSERT_EQ(mp4d_demuxer_get_id3v2_tag(dmx, 0, &tag), MP4D_NO_ERROR);
    EXPECT_EQ(tag.language, 0x15C7);
    EXPECT_EQ(tag.size, 5u);
    ASSERT_EQ(mp4d_demuxer_get_id3v2_tag(dmx, 1, &tag), MP4D_NO_ERROR);
    EXPECT_EQ(tag.size, 6u);
    EXPECT_EQ(mp4d_demuxer_get_id3v2_tag(dmx, 2, &tag), MP4D_E_IDX_OUT_OF_RANGE);

    // An ID32 box of version 1 is refused, and a meta whose handler is not "ID32" yields no tags.
    ASSERT_EQ(parse(meta("ID32", box("ID32", fullbox(1, 0), u16(0)))), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_id3v2_tag(dmx, 0, &tag), MP4D_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(parse(box("moov", mvhd(0, 1000, 1), meta("mdir", box("ilst")))), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_id3v2_tag(dmx, 0, &tag), MP4D_E_INFO_NOT_AVAIL);
}

// Builds an iloc with two items: id 99 with two extents, which the lookup must step over, then
// item_id with its construction method, data reference 0, base offset and one extent.
Bytes iloc(uint8_t version, uint16_t item_id, uint32_t base, uint32_t extent_offset, uint32_t extent_length,
           uint16_t method = 1)
{
    // offset_size 4, length_size 4, base_offset_size 4, index_size 0.
    return box("iloc", fullbox(version, 0), u16(0x4440), u16(2),
               // an item that does not match (two extents)
               u16(99), u16(1), u16(0), u32(0), u16(2), u32(0), u32(1), u32(0), u32(1),
               u16(item_id), u16(method), u16(0), u32(base), u16(1), u32(extent_offset), u32(extent_length));
}

TEST_F(Demux, ItemsStoredInIdat)
{
    const Bytes idat = box("idat", str("0123456789"));
    ASSERT_EQ(parse(box("moov", box("meta", fullbox(0, 0), iloc(1, 7, 2, 3, 4), idat))), MP4D_NO_ERROR);
    const unsigned char* item = nullptr;
    uint64_t size = 0;
    // Item 7 starts at base 2 plus extent offset 3, byte 5 of the 10-byte idat payload, and runs 4
    // bytes, giving "5678".
    ASSERT_EQ(mp4d_demuxer_get_meta_item(dmx, 7, &item, &size), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item), size), "5678");
    EXPECT_EQ(mp4d_demuxer_get_meta_item(dmx, 8, &item, &size), MP4D_E_INFO_NOT_AVAIL);

    // The idat may come before the iloc, and the meta may be a top-level box.
    ASSERT_EQ(parse(box("meta", fullbox(0, 0), idat, iloc(1, 7, 0, 0, 0))), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_demuxer_get_meta_item(dmx, 7, &item, &size), MP4D_NO_ERROR);
    EXPECT_EQ(size, 10u) << "length 0 means the whole idat";

    struct Bad {
        const char* why;
        Bytes box;
    };
    // Each box parses, but item 7 cannot be fetched: iloc version 0, construction method 0, no
    // idat, base 8 plus 4 bytes past the 10-byte idat, offsets far beyond it, and an offset width
    // of 3.
    const Bad bad[] = {
        {"iloc version 0", box("meta", fullbox(0, 0), iloc(0, 7, 0, 0, 4), idat)},
        {"construction method 0", box("meta", fullbox(0, 0), iloc(1, 7, 0, 0, 4, 0), idat)},
        {"no idat", box("meta", fullbox(0, 0), iloc(1, 7, 0, 0, 4))},
        {"item past the idat", box("meta", fullbox(0, 0), iloc(1, 7, 8, 0, 4), idat)},
        {"offset far past the idat", box("meta", fullbox(0, 0), iloc(1, 7, 0xFFFFFFF0u, 0xFFFFFFF0u, 4), idat)},
        {"bad field width", box("meta", fullbox(0, 0), box("iloc", fullbox(1, 0), u16(0x3440), u16(0)), idat)},
    };
    for (const Bad& b : bad) {
        ASSERT_EQ(parse(b.box), MP4D_NO_ERROR);
        EXPECT_EQ(mp4d_demuxer_get_meta_item(dmx, 7, &item, &size), MP4D_E_INFO_NOT_AVAIL) << b.why;
    }
}

// ---------------------------------------------------------------------------
// Sample descriptions

class SampleEntry : public Demux {
protected:
    mp4d_error_t query(const char* handler, std::initializer_list<Bytes> entries, uint32_t index,
                       mp4d_sampleentry_t* se, const Bytes& extra_trak_child = {})
    {
        // Builds a one-track movie whose stsd holds entries under handler, with extra_trak_child
        // placed before mdia. se is zeroed so that fields the demuxer leaves unset read as 0
        // rather than as leftovers from the last query.
        const Bytes t = box("trak", tkhd(0, 1, 1, 0, 0), extra_trak_child,
                            box("mdia", mdhd(1000, 1, 0), hdlr(handler), box("minf", box("stbl", stsd(entries)))));
        EXPECT_EQ(parse(box("moov", t)), MP4D_NO_ERROR);
        std::memset(se, 0, sizeof(*se));
        return mp4d_demuxer_get_sampleentry(dmx, 0, index, se);
    }
};

TEST_F(SampleEntry, SecondOfTwoAudioEntries)
{
    const Bytes e1 = audio_entry("mp4a", 2, 16, 44100, box("esds", zeros(4)));
    const Bytes e2 = audio_entry("ec-3", 6, 16, 48000, box("dec3", u16(0x1234), zeros(3)));
    mp4d_sampleentry_t se;
    // Description index 2 selects e2, whose dec3 payload is 2 + 3 = 5 bytes; index 3 is past the
    // two entries.
    ASSERT_EQ(query("soun", {e1, e2}, 2, &se), MP4D_NO_ERROR);
    EXPECT_EQ(se.channelcount_width, 6);
    EXPECT_EQ(se.samplerate_depth, 48000u);
    EXPECT_EQ(fourcc(se.dsi_type), "dec3");
    EXPECT_EQ(se.dsi_size, 5u);
    EXPECT_EQ(se.dsi[0], 0x12);
    EXPECT_EQ(se.data_reference_index, 1);
    EXPECT_EQ(query("soun", {e1, e2}, 3, &se), MP4D_E_IDX_OUT_OF_RANGE);
    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(si.codec), "ec-3") << "codec is the last entry's type";
    EXPECT_EQ(si.num_sample_descriptions, 2u);
}

TEST_F(SampleEntry, SoundVersionOneAndTwo)
{
    const Bytes wave_le = box("wave", box("frma", str("lpcm")), box("enda", u16(1)), box("esds", zeros(2)));
    // After the 6 reserved bytes and data reference index come sound version 1, revision, vendor,
    // 2 channels, 8 bits, compression id, packet size and the 16.16 rate, then the four version 1
    // fields: 1 sample per packet and 2, 4 and 2 bytes per packet, frame and sample.
    const Bytes v1 = box("lpcm", zeros(6), u16(1), u16(1), u16(0), u32(0), u16(2), u16(8), u16(0), u16(0),
                         u32(48000u << 16), u32(1), u32(2), u32(4), u32(2));
    mp4d_sampleentry_t se;
    ASSERT_EQ(query("soun", {v1}, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(se.samplesize_height, 16) << "bytesPerFrame / channelcount * 8";
    EXPECT_EQ(se.flags_aspect, 2u);
    EXPECT_EQ(se.version_hspacing, 1u);

    // cat leaves the entry's size field at the version 1 entry's own length, so the wave box would
    // fall outside it; bytes 0 to 3 are rewritten with the combined size, big-endian.
    const Bytes v1_le = cat(v1, wave_le);
    Bytes fixed = v1_le;
    const uint32_t size = fixed.size();
    fixed[0] = size >> 24;
    fixed[1] = size >> 16;
    fixed[2] = size >> 8;
    fixed[3] = size;
    ASSERT_EQ(query("soun", {fixed}, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(se.flags_aspect, 0u) << "enda 1 marks little-endian";
    // The DSI is taken from the esds inside the wave box.
    EXPECT_EQ(fourcc(se.dsi_type), "esds");

    // Version 2 stores the rate as a 64-bit double, copied bit for bit into a u64 field; 6
    // channels, 24 bits and flags 0xC come from the version 2 fields.
    uint64_t rate_bits = 0;
    const double rate = 44100.0;
    std::memcpy(&rate_bits, &rate, 8);
    const Bytes v2 = box("lpcm", zeros(6), u16(1), u16(2), u16(0), u32(0), u16(3), u16(16), u16(0xFFFE), u16(0),
                         u32(0x00010000), u32(72), u64(rate_bits), u32(6), u32(0x7F000000), u32(24), u32(0xC),
                         u32(0), u32(0));
    ASSERT_EQ(query("soun", {v2}, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(se.samplerate_depth, 44100u);
    EXPECT_EQ(se.channelcount_width, 6);
    EXPECT_EQ(se.samplesize_height, 24);
    EXPECT_EQ(se.flags_aspect, 0xCu);
}

TEST_F(SampleEntry, VideoEntryChildren)
{
    mp4d_sampleentry_t se;
    const std::string long_name(40, 'n');
    ASSERT_EQ(query("vide", {video_entry("avc1", 1920, 1080, long_name, box("avcC", zeros(7)))}, 1, &se),
              MP4D_NO_ERROR);
    // A 40-character compressor name is cut to 31 characters.
    EXPECT_EQ(std::string(se.compressorname), std::string(31, 'n'));
    EXPECT_EQ(se.channelcount_width, 1920);
    EXPECT_EQ(se.samplesize_height, 1080);
    EXPECT_EQ(se.samplerate_depth, 0x18u);
    EXPECT_EQ(se.has_avcC, 1u);

    ASSERT_EQ(query("vide", {video_entry("avc1", 16, 16, "", box("colr", str("nclx"), zeros(7)), box("avcC", zeros(7)),
                                         box("pasp", u32(4), u32(3)))},
                    1, &se),
              MP4D_NO_ERROR);
    // With colr before avcC, colr becomes the reported DSI and has_avcC stays 0; pasp 4:3 sets the
    // aspect flag and the two spacings.
    EXPECT_EQ(fourcc(se.dsi_type), "colr");
    EXPECT_EQ(se.has_avcC, 0u);
    EXPECT_EQ(se.flags_aspect, 1u);
    EXPECT_EQ(se.version_hspacing, 4u);
    EXPECT_EQ(se.vspacing, 3u);

    ASSERT_EQ(query("vide", {video_entry("hvc1", 16, 16, "", box("hvcC", zeros(23)), box("lmvC", zeros(24)),
                                         box("hvcE", zeros(5)))},
                    1, &se),
              MP4D_NO_ERROR);
    // hvcC is the DSI; lmvC and hvcE are reported with their payload sizes, 24 and 5, and
    // hdr_entry_type repeats the entry's type.
    EXPECT_EQ(fourcc(se.dsi_type), "hvcC");
    EXPECT_EQ(se.has_hvcC, 1u);
    EXPECT_EQ(se.has_lmvC, 1u);
    EXPECT_EQ(se.hdr_dsi_size, 24u);
    EXPECT_EQ(fourcc(se.hdr_entry_type), "hvc1");
    EXPECT_EQ(se.has_hvcE, 1u);
    EXPECT_EQ(se.el_dsi_size, 5u);

    // The tref "vdep" lists ids 5 and 6; the first is reported.
    const Bytes vdep = box("tref", box("vdep", u32(5), u32(6)));
    ASSERT_EQ(query("vide", {video_entry("avc1", 16, 16, "", box("avcC", zeros(7)))}, 1, &se, vdep), MP4D_NO_ERROR);
    EXPECT_EQ(se.dependent_track_id, 5u);

    // An entry too short for its fixed fields is not decoded.
    EXPECT_EQ(query("vide", {box("avc1", zeros(20))}, 1, &se), MP4D_E_IDX_OUT_OF_RANGE);
}

// Original format "avc1", the scheme with its version, and a tenc whose isProtected byte is 1 (the
// low byte of the 24-bit field), the given IV size and a 16-byte KID.
Bytes sinf(const char* scheme, uint32_t version, uint8_t iv_size)
{
    return box("sinf", box("frma", str("avc1")), box("schm", fullbox(0, 0), str(scheme), u32(version)),
               box("schi", box("tenc", fullbox(0, 0), u24(1), u8(iv_size), str("KID-0123456789ab"))));
}

TEST_F(SampleEntry, ProtectedEntries)
{
    mp4d_sampleentry_t se;
    // Scheme "cenc" version 0x10000 is decoded, and stream info reports the original format as the
    // codec.
    ASSERT_EQ(query("vide", {video_entry("encv", 16, 16, "", box("avcC", zeros(7)), sinf("cenc", 0x10000, 8))}, 1, &se),
              MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(se.original_format), "avc1");
    EXPECT_EQ(se.crypt_info.default_isProtected, 1u);
    EXPECT_EQ(se.crypt_info.default_IV_size, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(se.crypt_info.default_KID), 16), "KID-0123456789ab");
    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(si.codec), "avc1");

    // "cbcs", and "cenc" with version 0x20000, leave the defaults undecoded: isProtected 255, IV
    // size 0, KID zeroed.
    for (const auto& scheme : {std::pair<const char*, uint32_t>{"cbcs", 0x10000}, {"cenc", 0x20000}}) {
        ASSERT_EQ(query("vide",
                        {video_entry("encv", 16, 16, "", box("avcC", zeros(7)), sinf(scheme.first, scheme.second, 8))},
                        1, &se),
                  MP4D_NO_ERROR);
        EXPECT_EQ(se.crypt_info.default_isProtected, 255u) << scheme.first;
        EXPECT_EQ(se.crypt_info.default_IV_size, 0);
        EXPECT_EQ(se.crypt_info.default_KID[0], 0);
    }

    // PIFF: track encryption as a uuid box inside "schi".
    const Bytes piff_tenc = uuid_box(cat(u32(0x8974dbce), u32(0x7be74c51), u32(0x84f97148), u32(0xf9882554)),
                                     fullbox(0, 0), u24(1), u8(16), str("PIFF-KID-0123456"));
    const Bytes piff_sinf = box("sinf", box("frma", str("mp4a")),
                                box("schm", fullbox(0, 0), str("piff"), u32(0x10001)), box("schi", piff_tenc));
    ASSERT_EQ(query("soun", {audio_entry("enca", 2, 16, 48000, box("esds", zeros(4)), piff_sinf)}, 1, &se),
              MP4D_NO_ERROR);
    EXPECT_EQ(fourcc(se.original_format), "mp4a");
    EXPECT_EQ(se.crypt_info.default_IV_size, 16);
    EXPECT_EQ(fourcc(se.dsi_type), "esds");
}

TEST_F(SampleEntry, IndexBeyondTheEntriesPresentWhateverTheHandler)
{
    // "stsd" claims four billion entries and holds one, under a handler the
    // demuxer does not decode: the claim gives no entries.
    mp4d_sampleentry_t se;
    const Bytes stsd_lying = box("stsd", fullbox(0, 0), u32(0xFFFFFFFF), box("hint", zeros(8)));
    const Bytes t = box("trak", tkhd(0, 1, 1, 0, 0),
                        box("mdia", mdhd(1000, 1, 0), hdlr("hint"), box("minf", box("stbl", stsd_lying))));
    ASSERT_EQ(parse(box("moov", t)), MP4D_NO_ERROR);
    // The single hint entry present is index 1; index 2 is out of range whatever the count says.
    EXPECT_EQ(mp4d_demuxer_get_sampleentry(dmx, 0, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_demuxer_get_sampleentry(dmx, 0, 2, &se), MP4D_E_IDX_OUT_OF_RANGE);
    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(si.num_sample_descriptions, 0xFFFFFFFFu) << "the claim itself is still reported";
}

TEST_F(SampleEntry, SubtitleStringsAndTimedMetadata)
{
    mp4d_sampleentry_t se;
    // The three strings are namespace, schema location and auxiliary MIME types; cstr ends each
    // with a NUL, so the empty schema location has size 0.
    ASSERT_EQ(query("subt", {box("stpp", zeros(6), u16(1), cstr("urn:ttml"), cstr(""), str("image/png"))}, 1, &se),
              MP4D_NO_ERROR);
    EXPECT_EQ(std::string(se.subt_namespace), "urn:ttml");
    EXPECT_EQ(se.subt_string_sizes[1], 0u);
    EXPECT_EQ(se.subt_string_sizes[2], 9u) << "a string without NUL runs to the end of the entry";
    EXPECT_EQ(std::string(se.auxiliary_mime_types, se.subt_string_sizes[2]), "image/png");
    // A "mett" entry under the "meta" handler gives index 1 out of range.
    EXPECT_EQ(query("meta", {box("mett", zeros(6), u16(1), cstr(""), cstr("text/xml"))}, 1, &se),
              MP4D_E_IDX_OUT_OF_RANGE);
}

}  // namespace
