// The track reader over small movies and fragments built with the box
// writer: plain-file chunk layout, composition offsets, flags, edit lists,
// subsamples and auxiliary information; fragments with their defaults,
// several runs, encryption boxes; seeking; and bad input.
#include "sample_table_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Counts every allocation of this test program, so a test can show that
// reading samples allocates nothing. (GCC takes the replaced operators'
// malloc/free pairing for a mismatch once they are inlined.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Running count of every allocation made through the replaced operators below. A test reads it
// before and after a call and compares the two, so any allocation in between shows up, whether the
// library or the test made it.
long g_allocations = 0;

// Counts the request, then takes the memory from malloc. A zero-byte request asks for one byte, so
// a successful call still returns a non-null pointer, as operator new must.
void* counted_alloc(std::size_t n)
{
    ++g_allocations;
    return std::malloc(n != 0 ? n : 1);
}
}  // namespace

// The throwing form turns a null from malloc into std::bad_alloc, as the standard requires of the
// replaceable operator.
void* operator new(std::size_t n)
{
    if (void* p = counted_alloc(n)) {
        return p;
    }
    throw std::bad_alloc();
}
// The array form goes through the scalar one, so each array allocation is counted exactly once.
void* operator new[](std::size_t n)
{
    return operator new(n);
}
// The nothrow forms return malloc's null instead of throwing, and they are counted too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return counted_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return counted_alloc(n);
}
// Every delete form frees with std::free because every new form above allocated with malloc. The
// sized forms ignore the size.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

using namespace st;

namespace {

// Sample flags in the ISO layout put sample_depends_on in bits 24-25, so 2 gives 0x02000000. The
// non-sync value has depends_on 1 (0x01000000) plus the sample_is_non_sync bit 16 (0x00010000).
constexpr uint32_t k_sync = 0x02000000;      // sample_depends_on 2
constexpr uint32_t k_non_sync = 0x01010000;  // sample_depends_on 1, non-sync

// Wraps the given boxes in a "moov" after the "mvhd" built by fx::mvhd, so a test lists only its
// "trak" and "mvex" boxes.
template <typename... Parts>
Bytes movie(const Parts&... parts)
{
    return box("moov", fx::mvhd(0, 1000, 0), parts...);
}

// The four required tables of a track whose samples all lie in chunk 1 at 1000.
Bytes three_samples_trak(uint32_t track_id = 1)
{
    // stts gives 3 samples of duration 10, stsz gives sizes 10, 20 and 30, stsc puts 3 samples
    // with description 1 in each chunk from chunk 1, and stco places chunk 1 at 1000. The samples
    // therefore sit at 1000, 1010 and 1030, with decode times 0, 10 and 20.
    return trak_with(track_id, {}, stts({{3, 10}}), stsz(0, 3, {10, 20, 30}), stsc({{1, 3, 1}}), stco({1000}));
}

// Collects the sample positions in reading order, so a whole read can be compared with one vector
// literal.
std::vector<uint64_t> positions(const std::vector<mp4d_sample_t>& samples)
{
    std::vector<uint64_t> out;
    for (const mp4d_sample_t& s : samples) {
        out.push_back(s.pos);
    }
    return out;
}

std::vector<uint64_t> decode_times(const std::vector<mp4d_sample_t>& samples)
{
    std::vector<uint64_t> out;
    for (const mp4d_sample_t& s : samples) {
        out.push_back(s.dts);
    }
    return out;
}

// ------------------------------------------------------------------ plain files

TEST(PlainFile, SamplesOfAChunkFollowEachOther)
{
    // read_all pulls samples until the reader stops and reports through its argument why it
    // stopped.
    const Bytes moov = movie(three_samples_trak());
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    mp4d_error_t end = MP4D_NO_ERROR;
    const auto samples = tr.read_all(&end);
    // Running past the last sample of a plain file reports MP4D_E_NEXT_SEGMENT rather than
    // success.
    EXPECT_EQ(end, MP4D_E_NEXT_SEGMENT);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(positions(samples), (std::vector<uint64_t>{1000, 1010, 1030}));
    EXPECT_EQ(decode_times(samples), (std::vector<uint64_t>{0, 10, 20}));
    for (const mp4d_sample_t& s : samples) {
        EXPECT_EQ(s.flags, k_sync) << "no stss: every sample is a sync sample";
        EXPECT_EQ(s.cts, s.dts);
        EXPECT_EQ(s.sample_description_index, 1u);
        EXPECT_EQ(s.samples_per_chunk, 3u);
        EXPECT_EQ(s.num_subsamples, 1u);
        EXPECT_EQ(s.presentation_time, s.cts) << "no edit list";
        EXPECT_EQ(s.presentation_duration, 10u);
    }
}

TEST(PlainFile, ChunksFromStscAndCo64)
{
    // The stsc rows {1,2,1} and {3,1,2} mean chunks 1 and 2 hold 2 samples with description 1, and
    // chunk 3 onward holds 1 sample with description 2. With sizes 1 to 6, chunk 1 at 100 gives
    // 100 and 101, and chunk 2 at 200 gives 200 and 203. Then come 0x100000000 and 400; that third
    // offset needs the 64-bit co64 table.
    const Bytes moov = movie(trak_with(7, {}, stts({{6, 1}}), stsz(0, 6, {1, 2, 3, 4, 5, 6}),
                                       stsc({{1, 2, 1}, {3, 1, 2}}), co64({100, 200, 0x100000000ull, 400})));
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 7), MP4D_NO_ERROR);
    const auto samples = tr.read_all();
    ASSERT_EQ(samples.size(), 6u);
    EXPECT_EQ(positions(samples), (std::vector<uint64_t>{100, 101, 200, 203, 0x100000000ull, 400}));
    std::vector<uint32_t> sdi;
    for (const mp4d_sample_t& s : samples) {
        sdi.push_back(s.sample_description_index);
    }
    EXPECT_EQ(sdi, (std::vector<uint32_t>{1, 1, 1, 1, 2, 2}));
}

TEST(PlainFile, OtherTracksAreNotRead)
{
    // Track 2 has two samples of fixed size 3 in one chunk at 50, so its second sample lies at 53
    // with decode time 7. Track 1 is skipped entirely.
    const Bytes moov = movie(trak_with(1, {}, stts({{1, 5}}), stsz(9, 1), stsc({{1, 1, 1}}), stco({10})),
                             trak_with(2, {}, stts({{2, 7}}), stsz(3, 2), stsc({{1, 2, 1}}), stco({50})));
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 2), MP4D_NO_ERROR);
    const auto samples = tr.read_all();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].dts, 7u);
    EXPECT_EQ(samples[1].pos, 53u);
    TrackReader other;
    // Asking for a track_ID that no trak carries fails at start.
    EXPECT_EQ(other.start(moov, 3), MP4D_E_INFO_NOT_AVAIL) << "no trak with that track_ID";
}

TEST(PlainFile, CompositionOffsetSignedness)
{
    struct cts_case {
        const char* brand;
        uint8_t ctts_version;
        uint64_t cts_of_second;
    };
    // Every ctts offset is 0xFFFFFFFF, and the second sample decodes at 10. Under brand "qt  " a
    // version 0 offset counts as signed (-1), giving 9. Under "isom" version 0 is unsigned, giving
    // 10 + 0xFFFFFFFF. Version 1 is signed, giving 9.
    const std::vector<cts_case> cases = {
        {"qt  ", 0, 10 - 1},
        {"isom", 0, 10 + 0xFFFFFFFFull},
        {"isom", 1, 10 - 1},
    };
    for (const cts_case& c : cases) {
        const Bytes moov = movie(trak_with(1, {}, stts({{2, 10}}), ctts({{2, 0xFFFFFFFFu}}, c.ctts_version),
                                           stsz(1, 2), stsc({{1, 2, 1}}), stco({0})));
        TrackReader tr;
        // Sets the brand the reader goes by when it interprets the ctts, ahead of start.
        mp4d_trackreader_set_type(tr.get(), reinterpret_cast<const unsigned char*>(c.brand));
        ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
        const auto samples = tr.read_all();
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[1].cts, c.cts_of_second) << c.brand << " v" << int(c.ctts_version);
    }
}

TEST(PlainFile, FlagsFromSyncDependencyPriorityAndPadding)
{
    // "sdtp" ahead of "stsz", as ffmpeg writes it.
    const Bytes moov = movie(trak_with(1, {}, stts({{3, 1}}), stss({1}), sdtp({0x24, 0x18, 0x1A}),
                                       stdp({5, 6, 7}), stsz(1, 3), padb(3, {0x12, 0x30}), stsc({{1, 3, 1}}),
                                       stco({0})));
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    const auto samples = tr.read_all();
    ASSERT_EQ(samples.size(), 3u);
    // Worked trace: sdtp bytes 0x24, 0x18 and 0x1A go to bits 20-27. The padb byte 0x12 gives
    // padding 1 and 2 to samples 1 and 2, and 0x30 gives 3 to sample 3, all at bit 17. stdp
    // supplies priorities 5, 6 and 7 in the low bits. Only sample 1 is in stss, so samples 2 and 3
    // gain bit 16.
    EXPECT_EQ(samples[0].flags, (1u << 17) | (0x24u << 20) | 5u);
    EXPECT_EQ(samples[1].flags, (2u << 17) | (0x18u << 20) | (1u << 16) | 6u);
    EXPECT_EQ(samples[2].flags, (3u << 17) | (0x1Au << 20) | (1u << 16) | 7u);

    // Without "sdtp" the dependency follows the sync flag.
    const Bytes plain = movie(trak_with(1, {}, stts({{2, 1}}), stss({2}), stsz(1, 2), stsc({{1, 2, 1}}), stco({0})));
    // The same reader is started again on another movie for the same track_ID, and it then reads
    // from the new tables.
    ASSERT_EQ(tr.start(plain, 1), MP4D_NO_ERROR);
    const auto s2 = tr.read_all();
    ASSERT_EQ(s2.size(), 2u);
    EXPECT_EQ(s2[0].flags, k_non_sync);
    EXPECT_EQ(s2[1].flags, k_sync);
    // get_stss_count hands out the sync sample table itself: a count and a pointer to the sample
    // numbers.
    uint32_t count = 0;
    const uint32_t* numbers = nullptr;
    ASSERT_EQ(mp4d_trackreader_get_stss_count(tr.get(), &count, &numbers), MP4D_NO_ERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(numbers[0], 2u);

    const Bytes no_stss = movie(three_samples_trak());
    ASSERT_EQ(tr.start(no_stss, 1), MP4D_NO_ERROR);
    // With no stss the call reports no information, even though every sample then counts as sync.
    EXPECT_EQ(mp4d_trackreader_get_stss_count(tr.get(), &count, &numbers), MP4D_E_INFO_NOT_AVAIL);
}

TEST(PlainFile, EditListGivesPresentationTimes)
{
    // An empty edit of 1000 (media time -1), followed by 20 units played from media time 10.
    const Bytes edts = box("edts", elst({{1000, -1}, {20, 10}}));
    const Bytes moov = movie(trak_with(1, edts, stts({{3, 10}}), stsz(1, 3), stsc({{1, 3, 1}}), stco({0})));
    TrackReader tr;
    // Movie and media scale are both 1000, so edit durations and media times share one unit here.
    ASSERT_EQ(tr.start(moov, 1, 0, 1000, 1000), MP4D_NO_ERROR);
    const auto samples = tr.read_all();
    ASSERT_EQ(samples.size(), 3u);
    // Sample 1 decodes at 0, before media time 10 where the edit begins, so it gets no
    // presentation span. Sample 2 at 10 is shown right after the empty edit, at 1000. Sample 3 is
    // shown at 1010 for its full 10.
    EXPECT_EQ(samples[0].presentation_duration, 0u) << "before the edit";
    EXPECT_EQ(samples[0].presentation_time, 0u);
    EXPECT_EQ(samples[1].presentation_time, 1000u);
    EXPECT_EQ(samples[2].presentation_time, 1010u);
    EXPECT_EQ(samples[2].presentation_duration, 10u);

    // A list of five version 0 entries (68 payload bytes) is not used.
    const Bytes long_edts = box("edts", elst({{1, -1}, {1, -1}, {1, -1}, {1, -1}, {20, 10}}));
    // Five version 0 entries take 4 bytes of version and flags, 4 of count and 5 x 12 of entries,
    // 68 bytes in all. The reader then gives presentation times equal to composition times, as
    // with no edit list.
    const Bytes moov2 = movie(trak_with(1, long_edts, stts({{3, 10}}), stsz(1, 3), stsc({{1, 3, 1}}), stco({0})));
    ASSERT_EQ(tr.start(moov2, 1), MP4D_NO_ERROR);
    const auto s2 = tr.read_all();
    ASSERT_EQ(s2.size(), 3u);
    EXPECT_EQ(s2[0].presentation_time, 0u);
    EXPECT_EQ(s2[0].presentation_duration, 10u);
}

TEST(PlainFile, SubsamplesAndAuxiliaryInformation)
{
    // Two chunks (2 + 1 samples); "saio" gives one offset per chunk.
    const Bytes moov = movie(trak_with(1, {}, stts({{3, 1}}), stsz(0, 3, {100, 50, 60}), stsc({{1, 2, 1}}),
                                       stco({1000, 5000}), subs({{1, {30, 70}}}), saiz(0, 3, {8, 16, 8}),
                                       saio({500, 900})));
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    // Reads the first sample on its own so its subsamples can be walked while it is the current
    // sample.
    mp4d_sample_t s;
    ASSERT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), MP4D_NO_ERROR);
    // subs splits sample 1, 100 bytes, into parts of 30 and 70. Samples without a subs entry count
    // as one subsample.
    EXPECT_EQ(s.num_subsamples, 2u);
    std::vector<std::pair<uint64_t, uint32_t>> parts;
    uint64_t pos = 0;
    uint32_t size = 0;
    // Each call returns the next part of the current sample and advances the position by the
    // previous part's size: first 1000, then 1000 + 30.
    while (mp4d_trackreader_next_subsample(tr.get(), &s, &pos, &size) == MP4D_NO_ERROR) {
        parts.push_back({pos, size});
    }
    EXPECT_EQ(parts, (std::vector<std::pair<uint64_t, uint32_t>>{{1000, 30}, {1030, 70}}));
    // The saiz and saio here carry no type, and the sample reports their data as "cenc". The
    // second aux slot is unused and has size 0.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.aux_data[0].aux_info_type), 4), "cenc");
    EXPECT_EQ(s.aux_data[0].offset, 500u);
    EXPECT_EQ(s.aux_data[0].size, 8u);
    EXPECT_EQ(s.aux_data[1].size, 0u);

    // The per-sample sizes are 8, 16 and 8, with one saio offset per chunk. Sample 1 sits at 500
    // and sample 2 follows at 500 + 8 = 508. Sample 3, the first of chunk 2, restarts at that
    // chunk's 900.
    std::vector<uint64_t> aux_offsets = {s.aux_data[0].offset};
    while (mp4d_trackreader_next_sample(tr.get(), &s) == MP4D_NO_ERROR) {
        aux_offsets.push_back(s.aux_data[0].offset);
        EXPECT_EQ(s.num_subsamples, 1u);
    }
    EXPECT_EQ(aux_offsets, (std::vector<uint64_t>{500, 508, 900}));
}

// One table-driven case: the result of start, how many samples read_all returns when start
// succeeds, and the error it stops with.
struct bad_movie_case {
    const char* name;
    Bytes moov;
    mp4d_error_t init;
    size_t good_samples;
    mp4d_error_t end;
};

TEST(PlainFile, MissingAndInconsistentTables)
{
    const Bytes t = stts({{3, 1}});
    const Bytes z = stsz(1, 3);
    const Bytes c = stsc({{1, 3, 1}});
    const Bytes o = stco({0});
    // Each case breaks one table of an otherwise valid 3-sample track. A missing table, a missing
    // tkhd or stts version 1 fails at start. Tables that run out early fail only on the first
    // sample they no longer cover: 2 sizes, 2 one-sample chunks, or ctts covering 2 samples each
    // give 2 good samples and then MP4D_E_INVALID_ATOM. Decreasing stsc chunk numbers fail on the
    // first sample; decreasing stss numbers fail after the second.
    const std::vector<bad_movie_case> cases = {
        {"no stts", movie(trak_with(1, {}, z, c, o)), MP4D_E_INFO_NOT_AVAIL, 0, MP4D_NO_ERROR},
        {"no stsz", movie(trak_with(1, {}, t, c, o)), MP4D_E_INFO_NOT_AVAIL, 0, MP4D_NO_ERROR},
        {"no stsc", movie(trak_with(1, {}, t, z, o)), MP4D_E_INFO_NOT_AVAIL, 0, MP4D_NO_ERROR},
        {"no chunk offsets", movie(trak_with(1, {}, t, z, c)), MP4D_E_INFO_NOT_AVAIL, 0, MP4D_NO_ERROR},
        {"stts version 1", movie(trak_with(1, {}, stts({{3, 1}}, 1), z, c, o)), MP4D_E_UNSUPPORTED_FORMAT, 0,
         MP4D_NO_ERROR},
        {"trak without tkhd", movie(box("trak", box("mdia"))), MP4D_E_INFO_NOT_AVAIL, 0, MP4D_NO_ERROR},
        {"fewer sizes than decode times", movie(trak_with(1, {}, t, stsz(1, 2), c, o)), MP4D_NO_ERROR, 2,
         MP4D_E_INVALID_ATOM},
        {"fewer chunks than the samples need", movie(trak_with(1, {}, t, z, stsc({{1, 1, 1}}), stco({0, 5}))),
         MP4D_NO_ERROR, 2, MP4D_E_INVALID_ATOM},
        {"fewer offsets than ctts entries need", movie(trak_with(1, {}, t, ctts({{2, 1}}), z, c, o)), MP4D_NO_ERROR,
         2, MP4D_E_INVALID_ATOM},
        {"decreasing chunk numbers", movie(trak_with(1, {}, t, z, stsc({{2, 1, 1}, {1, 1, 1}}), stco({0, 1}))),
         MP4D_NO_ERROR, 0, MP4D_E_UNSUPPORTED_FORMAT},
        {"sync sample numbers decrease", movie(trak_with(1, {}, t, z, c, o, stss({2, 1}))), MP4D_NO_ERROR, 2,
         MP4D_E_UNSUPPORTED_FORMAT},
    };
    for (const bad_movie_case& bc : cases) {
        TrackReader tr;
        ASSERT_EQ(tr.start(bc.moov, 1), bc.init) << bc.name;
        // After a failed start no segment is loaded, so reading is refused as a wrong argument.
        if (bc.init != MP4D_NO_ERROR) {
            mp4d_sample_t s;
            EXPECT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), MP4D_E_WRONG_ARGUMENT) << bc.name;
            continue;
        }
        mp4d_error_t end = MP4D_NO_ERROR;
        EXPECT_EQ(tr.read_all(&end).size(), bc.good_samples) << bc.name;
        EXPECT_EQ(end, bc.end) << bc.name;
    }
}

TEST(PlainFile, MoovWithStrayBytesIsRefused)
{
    // The moov size counts 3 bytes after the trak, too few for another box header, so the walk
    // over its children fails and start returns that walk's error.
    const Bytes inner = cat(fx::mvhd(0, 1000, 0), three_samples_trak(), Bytes{1, 2, 3});
    const Bytes moov = cat(u32(inner.size() + 8), str("moov"), inner);
    TrackReader tr;
    EXPECT_EQ(tr.start(moov, 1), MP4D_E_BUFFER_TOO_SMALL) << "the walk error is returned";
}

TEST(TrackReaderInterface, ArgumentsAndTrackIdentity)
{
    const Bytes moov = movie(three_samples_trak());
    const Bytes mdat = box("mdat", zeros(4));
    TrackReader tr;
    mp4d_segment_t seg = {atom_of(moov), 0};
    // A null segment, track_ID 0, or a zero movie or media time scale is each refused before
    // anything is read.
    EXPECT_EQ(mp4d_trackreader_init_segment(tr.get(), nullptr, 1, 1000, 1000, nullptr), MP4D_E_WRONG_ARGUMENT);
    EXPECT_EQ(mp4d_trackreader_init_segment(tr.get(), &seg, 0, 1000, 1000, nullptr), MP4D_E_WRONG_ARGUMENT);
    EXPECT_EQ(mp4d_trackreader_init_segment(tr.get(), &seg, 1, 0, 1000, nullptr), MP4D_E_WRONG_ARGUMENT);
    EXPECT_EQ(mp4d_trackreader_init_segment(tr.get(), &seg, 1, 1000, 0, nullptr), MP4D_E_WRONG_ARGUMENT);
    // A top box that is neither a moov nor a moof is not accepted as a segment.
    EXPECT_EQ(tr.start(mdat, 1), MP4D_E_UNSUPPORTED_FORMAT);
    mp4d_sample_t s;
    EXPECT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), MP4D_E_WRONG_ARGUMENT) << "no segment yet";

    // A failed first start keeps no track_ID; a later one with another ID is refused.
    EXPECT_EQ(tr.start(movie(), 4), MP4D_E_INFO_NOT_AVAIL);
    uint32_t id = 99;
    ASSERT_EQ(mp4d_trackreader_get_track_ID(tr.get(), &id), MP4D_NO_ERROR);
    EXPECT_EQ(id, 0u);
    // The first successful start binds the reader to track 1. A later start for track 2 is
    // refused, and the bound ID stays 1.
    ASSERT_EQ(tr.start(moov, 1, 0, 600, 90000), MP4D_NO_ERROR);
    EXPECT_EQ(tr.start(moov, 2), MP4D_E_WRONG_ARGUMENT);
    ASSERT_EQ(mp4d_trackreader_get_track_ID(tr.get(), &id), MP4D_NO_ERROR);
    EXPECT_EQ(id, 1u);
    uint32_t movie_scale = 0, media_scale = 0;
    // The scales come back exactly as passed to the successful start: 600 and 90000.
    ASSERT_EQ(mp4d_trackreader_get_time_scale(tr.get(), &movie_scale, &media_scale), MP4D_NO_ERROR);
    EXPECT_EQ(movie_scale, 600u);
    EXPECT_EQ(media_scale, 90000u);

    uint64_t size = 0, second = 7;
    // query_mem reports a nonzero first size and 0 for the second.
    ASSERT_EQ(mp4d_trackreader_query_mem(&size, &second), MP4D_NO_ERROR);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(second, 0u);
}

// ------------------------------------------------------------------ fragments

constexpr uint32_t k_dur = 0x08, k_size = 0x10, k_flags = 0x20, k_base_is_moof = 0x020000;

// tfhd flag 0x020000 makes the moof the data base, and 0x08, 0x10 and 0x20 make the tfhd carry a
// default duration, size and flags. A trun with empty entries then takes every value from here.
tfhd_fields defaults(uint32_t duration, uint32_t size, uint32_t flags = k_non_sync)
{
    tfhd_fields f;
    f.flags = k_base_is_moof | k_dur | k_size | k_flags;
    f.duration = duration;
    f.size = size;
    f.sample_flags = flags;
    return f;
}

TEST(Fragment, DataOffsetFromMoofAndDecodeTimesContinue)
{
    // Each fragment holds one run with flag 0x001 and data offset 8, and its empty entries give
    // samples of size 10 and duration 100.
    const Bytes m1 = moof(traf(tfhd(1, defaults(100, 10)), trun(0x001, 8, 0, {{}, {}, {}})));
    const Bytes m2 = moof(traf(tfhd(1, defaults(100, 10)), trun(0x001, 8, 0, {{}, {}})));
    TrackReader tr;
    // The moof lies at 5000. With the base at the moof, data offset 8 puts the samples at 5008,
    // 5018 and 5028.
    ASSERT_EQ(tr.start(m1, 1, 5000), MP4D_NO_ERROR);
    mp4d_error_t end = MP4D_NO_ERROR;
    const auto s1 = tr.read_all(&end);
    EXPECT_EQ(end, MP4D_E_NEXT_SEGMENT);
    EXPECT_EQ(positions(s1), (std::vector<uint64_t>{5008, 5018, 5028}));
    EXPECT_EQ(decode_times(s1), (std::vector<uint64_t>{0, 100, 200}));
    EXPECT_EQ(s1[0].first_in_fragment, 1u);
    EXPECT_EQ(s1[1].first_in_fragment, 0u);
    // With no tfdt, the second fragment continues the decode time where the first ended, 3 x 100 =
    // 300. Positions restart from its own moof at 9000.
    ASSERT_EQ(tr.start(m2, 1, 9000), MP4D_NO_ERROR);
    const auto s2 = tr.read_all();
    EXPECT_EQ(decode_times(s2), (std::vector<uint64_t>{300, 400})) << "no tfdt: decode times run on";
    EXPECT_EQ(s2[0].pos, 9008u);
    EXPECT_EQ(s2[0].first_in_fragment, 1u);

    const uint64_t start = 7;
    // An explicit start time overrides the carried-on decode time, giving 7 and 7 + 100.
    ASSERT_EQ(tr.start(m2, 1, 9000, 1000, 1000, &start), MP4D_NO_ERROR);
    EXPECT_EQ(decode_times(tr.read_all()), (std::vector<uint64_t>{7, 107})) << "an explicit start time wins";
}

TEST(Fragment, TfdtSetsTheDecodeTime)
{
    const uint64_t start = 5;
    // A tfdt of either version sets the first decode time to 90000 and beats the explicit start
    // time of 5. Samples then step by the default duration of 3000.
    for (uint8_t version : {0, 1}) {
        const Bytes m = moof(traf(tfhd(1, defaults(3000, 1)), tfdt(90000, version), trun(0x001, 0, 0, {{}, {}})));
        TrackReader tr;
        ASSERT_EQ(tr.start(m, 1, 0, 1000, 90000, &start), MP4D_NO_ERROR);
        EXPECT_EQ(decode_times(tr.read_all()), (std::vector<uint64_t>{90000, 93000}));
    }
}

TEST(Fragment, SeveralRunsInOneTraf)
{
    // Run 1: 3 samples at moof + 100; run 2 without a data offset follows it;
    // run 3 names its own offset.
    const Bytes m = moof(traf(tfhd(1, defaults(10, 4)), trun(0x001, 100, 0, {{}, {}, {}}), trun(0, 0, 0, {{}, {}}),
                              trun(0x001, 500, 0, {{}})));
    // The moof is at 1000 and the default size is 4. Run 1 starts at 1100 and steps to 1108. Run 2
    // has no offset and continues at 1112 and 1116. Run 3 jumps to 1000 + 500. Decode times run on
    // across all runs in steps of 10.
    TrackReader tr;
    ASSERT_EQ(tr.start(m, 1, 1000), MP4D_NO_ERROR);
    mp4d_error_t end = MP4D_NO_ERROR;
    const auto samples = tr.read_all(&end);
    EXPECT_EQ(end, MP4D_E_NEXT_SEGMENT);
    EXPECT_EQ(positions(samples), (std::vector<uint64_t>{1100, 1104, 1108, 1112, 1116, 1500}));
    EXPECT_EQ(decode_times(samples), (std::vector<uint64_t>{0, 10, 20, 30, 40, 50}));
    std::vector<uint32_t> first;
    for (const mp4d_sample_t& s : samples) {
        first.push_back(s.first_in_fragment);
    }
    // Only the fragment's first sample is marked first, not the first sample of each run.
    EXPECT_EQ(first, (std::vector<uint32_t>{1, 0, 0, 0, 0, 0}));
}

TEST(Fragment, EntryFieldsFirstSampleFlagsAndOffsets)
{
    // Durations, sizes, flags and composition offsets from the entries;
    // first_sample_flags for the first sample of a run without flags.
    const Bytes m = moof(traf(tfhd(1, defaults(1, 1)),
                              trun(0xF01, 0, 0, {{10, 100, k_sync, 20}, {11, 101, k_non_sync, 0xFFFFFFF6u}}, 1),
                              trun(0x305, 0, 0x02000000, {{12, 102}, {13, 103}})));
    // Run 1 (0xF01, version 1) gives each entry a duration, size, flags and signed composition
    // offset. Run 2 (0x305) gives durations and sizes, plus first_sample_flags 0x02000000. Decode
    // times are 0, 10, 10 + 11 = 21 and 21 + 12 = 33.
    TrackReader tr;
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    const auto s = tr.read_all();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(decode_times(s), (std::vector<uint64_t>{0, 10, 21, 33}));
    EXPECT_EQ(s[0].cts, 20u);
    // The entry offset 0xFFFFFFF6 is -10 in a version 1 run, so sample 2's composition time is 10
    // - 10 = 0.
    EXPECT_EQ(s[1].cts, 10u - 10u) << "version 1 run: signed offset";
    EXPECT_EQ(s[1].size, 101u);
    EXPECT_EQ(s[0].flags, k_sync);
    EXPECT_EQ(s[1].flags, k_non_sync);
    EXPECT_EQ(s[2].flags, 0x02000000u) << "first_sample_flags";
    EXPECT_EQ(s[3].flags, k_non_sync) << "tfhd default";
    EXPECT_EQ(s[2].cts, s[2].dts);

    // A version 0 run with only composition offsets (0x800) holds the same all-ones 32 bits, which
    // are read here as unsigned.
    const Bytes v0 = moof(traf(tfhd(1, defaults(1, 1)), trun(0x800, 0, 0, {{0, 0, 0, 0xFFFFFFFFu}})));
    const uint64_t zero = 0;
    // Start time 0 is passed so the decode time is 0 regardless of the earlier fragment. The
    // composition time then equals the offset.
    ASSERT_EQ(tr.start(v0, 1, 0, 1000, 1000, &zero), MP4D_NO_ERROR);
    EXPECT_EQ(tr.read_all().at(0).cts, 0xFFFFFFFFull) << "version 0 run: unsigned offset";
}

TEST(Fragment, TrexDefaultsAndMissingValues)
{
    // An empty trak plus a trex for track 1 giving description 2, duration 1024, size 77 and
    // non-sync flags.
    const Bytes moov = movie(trak_with(1, {}, stts({}), stsz(0, 0), stsc({}), stco({})),
                             box("mvex", trex(1, 2, 1024, 77, k_non_sync)));
    tfhd_fields none;  // no defaults in tfhd
    const Bytes m = moof(traf(tfhd(1, none), trun(0x001, 0, 0, {{}, {}})));
    TrackReader tr;
    // Reading the moov yields no samples, but the reader keeps the trex defaults for the fragments
    // it reads afterwards.
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    mp4d_error_t end = MP4D_NO_ERROR;
    EXPECT_TRUE(tr.read_all(&end).empty());
    EXPECT_EQ(end, MP4D_E_NEXT_SEGMENT);
    // This tfhd sets no defaults of its own, so duration, size, flags and description index all
    // come from the trex. The second sample therefore decodes at 1024.
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    const auto s = tr.read_all();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].dts, 1024u);
    EXPECT_EQ(s[1].size, 77u);
    EXPECT_EQ(s[1].flags, k_non_sync);
    EXPECT_EQ(s[1].sample_description_index, 2u);

    struct missing_case {
        const char* name;
        tfhd_fields tfhd;
        uint32_t trun_flags;
    };
    tfhd_fields size_only;
    size_only.flags = k_base_is_moof | k_size;
    size_only.size = 5;
    tfhd_fields duration_only;
    duration_only.flags = k_base_is_moof | k_dur;
    duration_only.duration = 5;
    // Each case leaves duration or size with no source: not in the trun entries, not in the tfhd,
    // and not in a trex, because a fresh reader has seen no moov. Start accepts the fragment, and
    // the first read reports the value as unavailable.
    const std::vector<missing_case> cases = {
        {"no duration anywhere", size_only, 0x001},
        {"no size anywhere", duration_only, 0x001},
    };
    for (const missing_case& c : cases) {
        const Bytes mm = moof(traf(tfhd(1, c.tfhd), trun(c.trun_flags, 0, 0, {{}})));
        TrackReader fresh;
        ASSERT_EQ(fresh.start(mm, 1), MP4D_NO_ERROR) << c.name;
        mp4d_sample_t sample;
        EXPECT_EQ(mp4d_trackreader_next_sample(fresh.get(), &sample), MP4D_E_INFO_NOT_AVAIL) << c.name;
    }
}

TEST(Fragment, DataOffsetRulesAndTrafChecks)
{
    struct frag_case {
        const char* name;
        Bytes moof;
        mp4d_error_t result;
        uint64_t first_pos;
    };
    // Clearing base-is-moof and leaving flag 0x01 unset gives an implicit base. explicit_base sets
    // 0x01 with base 70000.
    tfhd_fields implicit = defaults(1, 1);
    implicit.flags &= ~k_base_is_moof;
    tfhd_fields explicit_base = implicit;
    explicit_base.flags |= 0x01;
    explicit_base.base_data_offset = 70000;
    // A traf for track 2, so a moof holding only this traf has none for track 1.
    const Bytes other = traf(tfhd(2, implicit), trun(0x001, 0, 0, {{}}));
    const Bytes no_offset_moof = moof(traf(tfhd(1, implicit), trun(0, 0, 0, {{}})));
    // The moof sits at 1000. With an implicit base and no data offset, data begins right after the
    // moof, past an 8-byte mdat header. An explicit base wins: 70000 + 4, or 70000 alone. An
    // implicit base after another track's traf is refused, while base-is-moof still resolves to
    // 1000 + 4. Offset -2000 lands before byte 0 and is invalid.
    const std::vector<frag_case> cases = {
        {"no data offset: mdat right after the moof", no_offset_moof, MP4D_NO_ERROR,
         1000 + no_offset_moof.size() + 8},
        {"explicit base", moof(traf(tfhd(1, explicit_base), trun(0x001, 4, 0, {{}}))), MP4D_NO_ERROR, 70004},
        {"explicit base, no data offset", moof(traf(tfhd(1, explicit_base), trun(0, 0, 0, {{}}))), MP4D_NO_ERROR,
         70000},
        {"implicit base after another track", moof(other, traf(tfhd(1, implicit), trun(0x001, 4, 0, {{}}))),
         MP4D_E_UNSUPPORTED_FORMAT, 0},
        {"base is moof after another track", moof(other, traf(tfhd(1, defaults(1, 1)), trun(0x001, 4, 0, {{}}))),
         MP4D_NO_ERROR, 1004},
        {"offset before the file start", moof(traf(tfhd(1, defaults(1, 1)), trun(0x001, -2000, 0, {{}}))),
         MP4D_E_INVALID_ATOM, 0},
        {"no traf of the track", moof(other), MP4D_E_TRACK_NOT_FOUND, 0},
        {"two trafs of the track",
         moof(traf(tfhd(1, defaults(1, 1)), trun(0, 0, 0, {{}})), traf(tfhd(1, defaults(1, 1)))),
         MP4D_E_UNSUPPORTED_FORMAT, 0},
        {"traf without tfhd", moof(traf(trun(0, 0, 0, {{}}))), MP4D_E_TRACK_NOT_FOUND, 0},
        {"tfhd version 1", moof(traf(tfhd(1, defaults(1, 1), 1), trun(0, 0, 0, {{}}))), MP4D_E_UNSUPPORTED_FORMAT,
         0},
        {"trun version 2", moof(traf(tfhd(1, defaults(1, 1)), trun(0, 0, 0, {{}}, 2))), MP4D_E_UNSUPPORTED_FORMAT,
         0},
        {"trun sample_count beyond the box",
         moof(traf(tfhd(1, defaults(1, 1)), trun_claiming(0x300, 1000000, cat(u32(1), u32(2))))),
         MP4D_E_INVALID_ATOM, 0},
        {"traf without trun", moof(traf(tfhd(1, defaults(1, 1)))), MP4D_NO_ERROR, ~uint64_t(0)},
    };
    // A missing traf, two trafs for the track, no tfhd, tfhd version 1, trun version 2, or a trun
    // claiming 1000000 samples in 8 bytes all fail at start. A traf without trun starts fine, and
    // its first read ends the segment; ~0 in first_pos marks that case.
    for (const frag_case& c : cases) {
        TrackReader tr;
        ASSERT_EQ(tr.start(c.moof, 1, 1000), c.result) << c.name;
        if (c.result != MP4D_NO_ERROR) {
            continue;
        }
        mp4d_sample_t s;
        const mp4d_error_t err = mp4d_trackreader_next_sample(tr.get(), &s);
        if (c.first_pos == ~uint64_t(0)) {
            EXPECT_EQ(err, MP4D_E_NEXT_SEGMENT) << c.name;
        } else {
            ASSERT_EQ(err, MP4D_NO_ERROR) << c.name;
            EXPECT_EQ(s.pos, c.first_pos) << c.name;
        }
    }
}

TEST(Fragment, LaterRunThatOverrunsItsBoxEndsTheFragment)
{
    // The second run claims 0xFFFFFFFF samples but holds one duration field. The first run's
    // single sample is still delivered, and reaching the second run stops the read with
    // MP4D_E_INVALID_ATOM.
    const Bytes m = moof(traf(tfhd(1, defaults(1, 1)), trun(0x001, 0, 0, {{}}),
                              trun_claiming(0x100, 0xFFFFFFFFu, u32(5))));
    TrackReader tr;
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    mp4d_error_t end = MP4D_NO_ERROR;
    EXPECT_EQ(tr.read_all(&end).size(), 1u);
    EXPECT_EQ(end, MP4D_E_INVALID_ATOM);
}

TEST(Fragment, PerTrafTablesRunAcrossRuns)
{
    // "sdtp" and "stdp" ahead of the runs; "padb" and "trik" after them.
    const Bytes m = moof(traf(tfhd(1, defaults(1, 1, 0)), sdtp({0x20, 0x10, 0x14}), stdp({1, 2, 3}),
                              trun(0x001, 0, 0, {{}, {}}), trun(0, 0, 0, {{}}), padb(3, {0x12, 0x30}),
                              trik({0x40, 0x81, 0xC2})));
    // The default flags are 0, so flags come only from the per-traf tables. sdtp fills bits 20-27,
    // padb gives padding 1, 2 and 3 at bit 17, and stdp puts the priority in the low bits. These
    // tables count the traf's samples as one sequence, so the third sample, the first of run 2,
    // takes the third entry of each.
    TrackReader tr;
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    const auto s = tr.read_all();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].flags, (0x20u << 20) | (1u << 17) | 1u);
    EXPECT_EQ(s[1].flags, (0x10u << 20) | (2u << 17) | 2u);
    EXPECT_EQ(s[2].flags, (0x14u << 20) | (3u << 17) | 3u) << "third sample is in the second run";
    // trik byte 0xC2 holds pic_type in its top 2 bits (3) and dependency_level in its low 6 bits
    // (2). Byte 0x40 gives pic_type 1.
    EXPECT_EQ(s[2].pic_type, 3u);
    EXPECT_EQ(s[2].dependency_level, 2u);
    EXPECT_EQ(s[0].pic_type, 1u);
}

TEST(Fragment, SampleEncryptionAndAuxiliaryOffsets)
{
    // Three 8-byte IVs. senc flag 2 adds subsample entries, each a 2-byte clear size followed by a
    // 4-byte protected size.
    const Bytes iv1(8, 0x11), iv2(8, 0x22), iv3(8, 0x33);
    const Bytes enc = senc(2, {{iv1, {{5, 95}}}, {iv2, {}}, {iv3, {{1, 2}, {3, 4}}}});
    // One "saio" entry for the whole traf: the aux data of run 2 follows run 1's.
    const Bytes m = moof(traf(tfhd(1, defaults(1, 100)), trun(0x001, 0, 0, {{}, {}}), trun(0, 0, 0, {{}}),
                              saiz(0, 3, {16, 10, 22}), saio({200}), enc));
    TrackReader tr;
    const unsigned char kid[16] = {1};
    // Sets the track's default IV size to 8 before start; the senc box carries no IV size of its
    // own.
    ASSERT_EQ(mp4d_trackreader_set_tenc(tr.get(), 1, 8, kid), MP4D_NO_ERROR);
    ASSERT_EQ(tr.start(m, 1, 3000), MP4D_NO_ERROR);
    const auto s = tr.read_all();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(Bytes(s[0].iv, s[0].iv + 8), iv1);
    EXPECT_EQ(s[0].num_enc_subsamples, 1u);
    ASSERT_NE(s[0].enc_subsamples, nullptr);
    // The subsample entries are handed out as raw box bytes: u16 5, then u32 95.
    EXPECT_EQ(Bytes(s[0].enc_subsamples, s[0].enc_subsamples + 6), cat(u16(5), u32(95)));
    EXPECT_EQ(s[1].num_enc_subsamples, 0u);
    // A sample with no subsample entries gets a null pointer and a count of 0.
    EXPECT_EQ(s[1].enc_subsamples, nullptr);
    EXPECT_EQ(Bytes(s[2].iv, s[2].iv + 8), iv3);
    EXPECT_EQ(s[2].num_enc_subsamples, 2u);
    std::vector<uint64_t> offsets;
    for (const mp4d_sample_t& x : s) {
        offsets.push_back(x.aux_data[0].offset);
    }
    // The moof is at 3000 with one saio offset of 200. The three samples' aux data is contiguous:
    // 3200, then 3200 + 16, then 3216 + 10.
    EXPECT_EQ(offsets, (std::vector<uint64_t>{3200, 3216, 3226}));

    // One "saio" entry per run.
    const Bytes per_run = moof(traf(tfhd(1, defaults(1, 100)), trun(0x001, 0, 0, {{}, {}}), trun(0, 0, 0, {{}}),
                                    saiz(8, 3), saio({200, 900})));
    // Two saio offsets with a default size of 8: run 1 at 3200 and 3208, and run 2 restarting at
    // 3000 + 900.
    ASSERT_EQ(tr.start(per_run, 1, 3000), MP4D_NO_ERROR);
    offsets.clear();
    for (const mp4d_sample_t& x : tr.read_all()) {
        offsets.push_back(x.aux_data[0].offset);
    }
    EXPECT_EQ(offsets, (std::vector<uint64_t>{3200, 3208, 3900}));
}

TEST(Fragment, AuxiliaryInformationErrors)
{
    struct aux_case {
        const char* name;
        Bytes moof;
        mp4d_error_t init;
        mp4d_error_t first;
    };
    // Each case reads one default sample; only the aux boxes vary.
    const Bytes run = trun(0x001, 0, 0, {{}});
    const Bytes h = tfhd(1, defaults(1, 1));
    // A saiz with no saio, or a saio typed "cbcs" against an untyped saiz, fails on the first
    // sample. Five saiz or five saio boxes already fail at start. A saiz of another type is
    // dropped, so the sample reads normally.
    const std::vector<aux_case> cases = {
        {"size without saio", moof(traf(h, run, saiz(8, 1))), MP4D_NO_ERROR, MP4D_E_UNSUPPORTED_FORMAT},
        {"saio of another type", moof(traf(h, run, saiz(8, 1), box("saio", fullbox(0, 1), str("cbcs"), u32(0),
                                                                    u32(1), u32(0)))),
         MP4D_NO_ERROR, MP4D_E_UNSUPPORTED_FORMAT},
        {"five saiz", moof(traf(h, run, saiz(1, 1), saiz(1, 1), saiz(1, 1), saiz(1, 1), saiz(1, 1), saio({0}))),
         MP4D_E_UNSUPPORTED_FORMAT, MP4D_NO_ERROR},
        {"five saio", moof(traf(h, run, saio({0}), saio({0}), saio({0}), saio({0}), saio({0}))),
         MP4D_E_UNSUPPORTED_FORMAT, MP4D_NO_ERROR},
        {"non-cenc saiz is not kept", moof(traf(h, run, saiz_typed("abcd", 8, 1))), MP4D_NO_ERROR, MP4D_NO_ERROR},
    };
    for (const aux_case& c : cases) {
        TrackReader tr;
        ASSERT_EQ(tr.start(c.moof, 1), c.init) << c.name;
        if (c.init == MP4D_NO_ERROR) {
            mp4d_sample_t s;
            EXPECT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), c.first) << c.name;
        }
    }
}

TEST(Fragment, PiffSampleEncryptionBox)
{
    const Bytes kid(16, 0xAB);
    // flags 3: override (AlgorithmID 1, IV size 16, KID) and subsample entries.
    const Bytes piff = uuid_box(piff_senc_uuid(), fullbox(0, 3), u24(1), u8(16), kid,
                                senc_body(2, {{Bytes(16, 1), {{4, 6}}}, {Bytes(16, 2), {}}}));
    // With flags 3 the box carries its own algorithm, a 16-byte IV size and a KID, followed by
    // per-sample entries. Sample 1 takes 16 + 2 + one 6-byte subsample = 24 bytes; sample 2 has no
    // subsamples and takes 18 bytes.
    const Bytes m = moof(traf(tfhd(1, defaults(1, 10)), trun(0x001, 0, 0, {{}, {}}), piff));
    TrackReader tr;
    const unsigned char default_kid[16] = {};
    // Track defaults with IV size 8. The box's override replaces them while this fragment is
    // current.
    mp4d_trackreader_set_tenc(tr.get(), 1, 8, default_kid);
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    const auto s = tr.read_all();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s[0].aux_data[0].aux_info_type), 4), "piff");
    EXPECT_EQ(s[0].aux_data[0].size, 16u + 2 + 6);
    EXPECT_EQ(s[1].aux_data[0].size, 16u + 2);
    // Here the aux offset is the memory address of the entry inside the moof buffer, not a file
    // position, so the test reads the IV through it directly.
    const unsigned char* entry = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(s[1].aux_data[0].offset));
    EXPECT_EQ(Bytes(entry, entry + 16), Bytes(16, 2)) << "the offset addresses the entry inside the moof";

    uint32_t prot = 0;
    uint8_t iv_size = 0;
    unsigned char got_kid[16];
    // Reports the protection in force for the current fragment: the override's algorithm 1, IV
    // size 16 and KID.
    ASSERT_EQ(mp4d_trackreader_get_cur_tenc(tr.get(), &prot, &iv_size, got_kid), MP4D_NO_ERROR);
    EXPECT_EQ(prot, 1u);
    EXPECT_EQ(iv_size, 16u);
    EXPECT_EQ(Bytes(got_kid, got_kid + 16), kid);

    // A fragment without the box reports the defaults.
    const Bytes plain = moof(traf(tfhd(1, defaults(1, 10)), trun(0x001, 0, 0, {{}})));
    // A fragment without the box brings back the defaults, with IV size 8.
    ASSERT_EQ(tr.start(plain, 1), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_trackreader_get_cur_tenc(tr.get(), &prot, &iv_size, got_kid), MP4D_NO_ERROR);
    EXPECT_EQ(iv_size, 8u);

    // Entries running past the box.
    const Bytes cut = uuid_box(piff_senc_uuid(), fullbox(0, 2), u32(2), Bytes(8, 1), u16(50));
    // The cut box has flags 2, two samples, one 8-byte IV and a subsample count of 50 with no
    // entries after it. Start accepts it; the first read fails.
    const Bytes mc = moof(traf(tfhd(1, defaults(1, 10)), trun(0x001, 0, 0, {{}}), cut));
    ASSERT_EQ(tr.start(mc, 1), MP4D_NO_ERROR);
    mp4d_sample_t x;
    EXPECT_EQ(mp4d_trackreader_next_sample(tr.get(), &x), MP4D_E_INVALID_ATOM);
    // Flags 1 promise an override, but the box ends after the 3-byte algorithm field, so start
    // refuses it.
    const Bytes short_box = uuid_box(piff_senc_uuid(), fullbox(0, 1), u24(1));
    EXPECT_EQ(tr.start(moof(traf(tfhd(1, defaults(1, 10)), trun(0x001, 0, 0, {{}}), short_box)), 1),
              MP4D_E_INVALID_ATOM);
}

// ------------------------------------------------------------------ memory

TEST(Memory, ReadingSamplesAllocatesNothing)
{
    // 1000 samples, with sizes cycling from 10 to 16. Every tenth sdtp byte is 0x20 and the rest
    // are 0x10.
    Bytes sizes, deps;
    for (int i = 0; i < 1000; ++i) {
        append(sizes, u32(10 + i % 7));
        deps.push_back(i % 10 ? 0x10 : 0x20);
    }
    // The movie uses every per-sample table: an edit list, two ctts runs of 500, stss, sdtp,
    // explicit sizes, subs for samples 1 and 11, and saiz with saio. stsc asks for 10 samples per
    // chunk, but co64 lists one chunk, so only samples 1 to 10 can be read.
    const Bytes moov = movie(trak_with(1, box("edts", elst({{100000, 0}})), stts({{1000, 10}}),
                                       ctts({{500, 20}, {500, 0}}), stss({1, 11, 21, 31}), sdtp(deps),
                                       box("stsz", fullbox(0, 0), u32(0), u32(1000), sizes), stsc({{1, 10, 1}}),
                                       co64({0}), subs({{1, {4, 6}}, {10, {5}}}), saiz(8, 1000), saio({1})));
    TrackReader tr;
    const long before_start = g_allocations;
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    // Start allocates exactly once for this movie.
    EXPECT_EQ(g_allocations - before_start, 1) << "the sync sample copy, and nothing else";
    // Chunk offsets run out after chunk 1: read what the tables allow.
    mp4d_sample_t s;
    const long before = g_allocations;
    int n = 0;
    // Reading each sample and walking all its subsamples must leave the counter unchanged.
    while (mp4d_trackreader_next_sample(tr.get(), &s) == MP4D_NO_ERROR) {
        uint64_t pos = 0;
        uint32_t size = 0;
        while (mp4d_trackreader_next_subsample(tr.get(), &s, &pos, &size) == MP4D_NO_ERROR) {
        }
        ++n;
    }
    EXPECT_EQ(n, 10);
    EXPECT_EQ(g_allocations, before);

    Bytes entries;
    for (int i = 0; i < 1000; ++i) {
        // 1000 entries of 16 bytes each (duration 10, size 20, non-sync flags, offset 5) go into a
        // hand-built trun with flags 0xF01. A second run of 2 default samples follows, and the
        // sdtp covers all 1002.
        append(entries, u32(10), u32(20), u32(k_non_sync), u32(5));
    }
    const Bytes m = moof(traf(tfhd(1, defaults(1, 1)), box("trun", fullbox(0, 0xF01), u32(1000), u32(0), entries),
                              trun(0x001, 0, 0, {{}, {}}), sdtp(Bytes(1002, 0x10))));
    ASSERT_EQ(tr.start(m, 1), MP4D_NO_ERROR);
    const long before_frag = g_allocations;
    n = 0;
    // Reading all 1002 samples across both runs must leave the counter unchanged.
    while (mp4d_trackreader_next_sample(tr.get(), &s) == MP4D_NO_ERROR) {
        ++n;
    }
    EXPECT_EQ(n, 1002);
    EXPECT_EQ(g_allocations, before_frag);
}

// ------------------------------------------------------------------ seeking

TEST(Seek, FragmentWithOneSyncSampleAtItsStart)
{
    // Media scale 90000, movie scale 1000; samples of 3000 (1/30 s) from 90000.
    const Bytes m = moof(traf(tfhd(1, defaults(3000, 10, k_non_sync)), tfdt(90000),
                              trun(0x005, 0, k_sync, {{}, {}, {}, {}, {}})));
    // With 90000 media units per 1000 movie units, tfdt 90000 places the fragment at 1000.
    // first_sample_flags make sample 1 the only sync sample, and the default flags mark the rest
    // non-sync.
    TrackReader tr;
    ASSERT_EQ(tr.start(m, 1, 0, 1000, 90000), MP4D_NO_ERROR);
    uint64_t found = 0;
    // 1070 in movie time is 96300 media units, inside sample 3 (96000 to 99000). The last sync
    // sample at or before it is sample 1, so found is 1000 and the next read returns sample 1.
    ASSERT_EQ(mp4d_trackreader_seek_to(tr.get(), 1070, &found), MP4D_NO_ERROR);  // inside sample 3
    EXPECT_EQ(found, 1000u);
    mp4d_sample_t s;
    ASSERT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), MP4D_NO_ERROR);
    EXPECT_EQ(s.dts, 90000u);
    EXPECT_EQ(s.first_in_fragment, 1u);

    // 500 lies before the fragment's first decode time. 5000 lies past its end at 90000 + 5 x 3000
    // = 105000, which is 1166 in movie time.
    EXPECT_EQ(mp4d_trackreader_seek_to(tr.get(), 500, &found), MP4D_E_PREV_SEGMENT) << "before the segment";
    EXPECT_EQ(mp4d_trackreader_seek_to(tr.get(), 5000, &found), MP4D_E_NEXT_SEGMENT) << "beyond it";
}

TEST(Seek, PlainFileLandsOnTheLastSyncSampleBefore)
{
    // Eight samples of duration 10, with sync samples 1 and 5 at 0 and 40. In this movie the found
    // times equal decode times.
    const Bytes moov = movie(trak_with(1, {}, stts({{8, 10}}), stss({1, 5}), stsz(1, 8), stsc({{1, 8, 1}}),
                                       stco({0})));
    TrackReader tr;
    ASSERT_EQ(tr.start(moov, 1), MP4D_NO_ERROR);
    struct seek_case {
        uint64_t time;
        uint64_t found;
        uint64_t next_dts;
    };
    // A seek to 65 lands on sync sample 5 at 40. A seek to 39, just before it, falls back to
    // sample 1 at 0. A seek to exactly 40 keeps sample 5.
    for (const seek_case& c : {seek_case{65, 40, 40}, seek_case{39, 0, 0}, seek_case{40, 40, 40}}) {
        uint64_t found = 0;
        ASSERT_EQ(mp4d_trackreader_seek_to(tr.get(), c.time, &found), MP4D_NO_ERROR) << c.time;
        EXPECT_EQ(found, c.found) << c.time;
        mp4d_sample_t s;
        ASSERT_EQ(mp4d_trackreader_next_sample(tr.get(), &s), MP4D_NO_ERROR);
        EXPECT_EQ(s.dts, c.next_dts) << c.time;
    }
    // A track with no random access point before the time.
    const Bytes late = movie(trak_with(1, {}, stts({{4, 10}}), stss({3}), stsz(1, 4), stsc({{1, 4, 1}}), stco({0})));
    ASSERT_EQ(tr.start(late, 1), MP4D_NO_ERROR);
    uint64_t found = 0;
    // The only sync sample is sample 3 at 20, so a seek to 15 has no random access point at or
    // before it and points to the previous segment.
    EXPECT_EQ(mp4d_trackreader_seek_to(tr.get(), 15, &found), MP4D_E_PREV_SEGMENT);
}

}  // namespace
