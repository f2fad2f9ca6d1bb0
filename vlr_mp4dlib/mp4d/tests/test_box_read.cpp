// Sample table iterators: sequential and random access reading, table ends,
// version checks, and tables that claim more than they hold.
#include "sample_table_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace st;

namespace {

// The box bytes must outlive the iterator: each test keeps them in a local.

// ------------------------------------------------------------------ stts/ctts

TEST(Tts, DecodeTimesSkipEmptyEntriesAndEndWithNextSegment)
{
    // Entries are (sample_count, delta): two samples of 100, an empty run, then one of 40, so the
    // decode times accumulate as 0, 100, 200, and the zero-count entry yields no sample at all.
    const Bytes b = stts({{2, 100}, {0, 50}, {1, 40}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_tts_t it;
    // The third argument selects the table kind: 1 for a decode-time stts as here, 0 for a
    // composition-offset ctts as in the tests below.
    ASSERT_EQ(mp4d_tts_init(&it, &a, 1), MP4D_NO_ERROR);
    const std::vector<std::pair<uint64_t, uint32_t>> want = {{0, 100}, {100, 100}, {200, 40}};
    for (const auto& w : want) {
        uint64_t dts = 0;
        uint32_t dur = 0;
        ASSERT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_NO_ERROR);
        EXPECT_EQ(dts, w.first);
        EXPECT_EQ(dur, w.second);
    }
    uint64_t dts = 0;
    uint32_t dur = 0;
    // Three samples were read, so the fourth call finds no further entry and reports the segment's
    // end rather than an error.
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_NEXT_SEGMENT);
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_NEXT_SEGMENT) << "the end must be stable";
}

TEST(Tts, RandomAccessInAnyOrderEqualsSequentialReading)
{
    // Runs of 3, 0, 2 and 4 samples give nine samples in all; the entry of 99 holds no sample and
    // must not shift any time.
    const Bytes b = stts({{3, 10}, {0, 99}, {2, 25}, {4, 7}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_tts_t seq;
    ASSERT_EQ(mp4d_tts_init(&seq, &a, 1), MP4D_NO_ERROR);
    std::vector<std::pair<uint64_t, uint32_t>> expected;
    uint64_t dts = 0;
    uint32_t dur = 0;
    // Reads until the first non-zero result, collecting the reference values that random access
    // must reproduce.
    while (mp4d_tts_get_stts_next(&seq, &dts, &dur) == MP4D_NO_ERROR) {
        expected.push_back({dts, dur});
    }
    ASSERT_EQ(expected.size(), 9u);
    // Sample 8 is the fourth of the last run: 3*10 + 2*25 covers the first two runs and three
    // earlier deltas of 7 follow, giving 101.
    EXPECT_EQ(expected[8].first, 3 * 10u + 2 * 25u + 3 * 7u);

    mp4d_tts_t ra;
    // A fresh iterator, so the first random request starts from the table's beginning.
    ASSERT_EQ(mp4d_tts_init(&ra, &a, 1), MP4D_NO_ERROR);
    // Forward, backward (restart), repeated, jumps across entries.
    for (uint64_t n : {3u, 2u, 2u, 8u, 0u, 5u, 4u, 7u, 1u, 6u}) {
        // mp4d_tts_get_ts takes a zero-based sample index; the order mixes forward steps, repeats
        // and jumps back that force a restart from the first entry.
        ASSERT_EQ(mp4d_tts_get_ts(&ra, n, &dts, &dur), MP4D_NO_ERROR) << n;
        EXPECT_EQ(dts, expected[n].first) << n;
        EXPECT_EQ(dur, expected[n].second) << n;
    }
    // Index 9 equals the sample total, one past the last sample.
    EXPECT_EQ(mp4d_tts_get_ts(&ra, 9, &dts, &dur), MP4D_E_NEXT_SEGMENT);
    // The iterator still answers after running off the end.
    ASSERT_EQ(mp4d_tts_get_ts(&ra, 4, &dts, &dur), MP4D_NO_ERROR);
    // A miss past the end must not leave the iterator stuck: a lower index is still served.
    EXPECT_EQ(dts, expected[4].first);
    // Sequential reading continues from where random access left it.
    ASSERT_EQ(mp4d_tts_get_stts_next(&ra, &dts, &dur), MP4D_NO_ERROR);
    // After get_ts for sample 4, get_stts_next returns sample 5, so random access leaves the
    // position just after the requested sample.
    EXPECT_EQ(dts, expected[5].first);
}

TEST(Tts, HugeSampleCountIsSkippedInOneStep)
{
    // The first run holds 0xFFFFFFFF samples of delta 3; the second entry's single sample has
    // index 0xFFFFFFFF.
    const Bytes b = stts({{0xFFFFFFFFu, 3}, {1, 5}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_tts_t it;
    ASSERT_EQ(mp4d_tts_init(&it, &a, 1), MP4D_NO_ERROR);
    uint64_t dts = 0;
    uint32_t dur = 0;
    // The requested index lands on the first sample of the second entry, so its decode time is the
    // whole first run, 0xFFFFFFFF * 3, which needs 64 bits.
    ASSERT_EQ(mp4d_tts_get_ts(&it, 0xFFFFFFFFull, &dts, &dur), MP4D_NO_ERROR);
    EXPECT_EQ(dts, 0xFFFFFFFFull * 3);
    EXPECT_EQ(dur, 5u);
}

TEST(Tts, CompositionOffsetsAndArgumentRules)
{
    // A ctts of version 1, whose 32-bit offsets the test reads as signed: 0xFFFFFFFF stands for
    // -1. Two samples take that offset, then one takes 512.
    const Bytes b = ctts({{2, 0xFFFFFFFFu}, {1, 512}}, 1);
    const mp4d_atom_t a = atom_of(b);
    mp4d_tts_t it;
    ASSERT_EQ(mp4d_tts_init(&it, &a, 0), MP4D_NO_ERROR);
    uint32_t offset = 0;
    ASSERT_EQ(mp4d_tts_get_ctts_next(&it, &offset), MP4D_NO_ERROR);
    // Offsets come back as uint32_t; the caller reinterprets them as int32_t for version 1 tables.
    EXPECT_EQ(static_cast<int32_t>(offset), -1);
    uint64_t dts = 0;
    uint32_t dur = 0;
    // A ctts iterator refuses the decode-time reader, whatever its position.
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_WRONG_ARGUMENT) << "decode times of a ctts";
    // For a ctts, get_ts must be called with a null duration pointer; a non-null one is rejected.
    EXPECT_EQ(mp4d_tts_get_ts(&it, 2, &dts, &dur), MP4D_E_WRONG_ARGUMENT) << "ctts takes no duration";
    uint64_t value = 0;
    // Index 2 is the first sample of the second entry, so the offset returned through the 64-bit
    // value is 512.
    ASSERT_EQ(mp4d_tts_get_ts(&it, 2, &value, nullptr), MP4D_NO_ERROR);
    EXPECT_EQ(value, 512u);

    const Bytes s = stts({{1, 1}});
    const mp4d_atom_t sa = atom_of(s);
    mp4d_tts_t stts_it;
    ASSERT_EQ(mp4d_tts_init(&stts_it, &sa, 1), MP4D_NO_ERROR);
    // The reverse pairing: an stts iterator refuses ctts reads.
    EXPECT_EQ(mp4d_tts_get_ctts_next(&stts_it, &offset), MP4D_E_WRONG_ARGUMENT);
    // For an stts, get_ts requires the duration pointer, so a null one is rejected.
    EXPECT_EQ(mp4d_tts_get_ts(&stts_it, 0, &value, nullptr), MP4D_E_WRONG_ARGUMENT) << "stts needs the duration";
}

// One initialisation case: the box bytes, the kind passed as mp4d_tts_init's third argument, and
// the result expected.
struct init_case {
    const char* name;
    Bytes box;
    int kind;
    mp4d_error_t result;
};

TEST(Tts, InitChecksVersionFlagsAndLength)
{
    // Only stts version 0 with zero flags and ctts versions 0 and 1 are accepted; a box that ends
    // after its version and flags lacks the 32-bit entry_count and is malformed.
    const std::vector<init_case> cases = {
        {"stts version 1", stts({{1, 1}}, 1), 1, MP4D_E_UNSUPPORTED_FORMAT},
        {"stts flags", stts({{1, 1}}, 0, 1), 1, MP4D_E_UNSUPPORTED_FORMAT},
        {"ctts version 1", ctts({{1, 1}}, 1), 0, MP4D_NO_ERROR},
        {"ctts version 2", ctts({{1, 1}}, 2), 0, MP4D_E_UNSUPPORTED_FORMAT},
        {"no entry_count", box("stts", fullbox(0, 0)), 1, MP4D_E_INVALID_ATOM},
    };
    for (const init_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_tts_t it;
        EXPECT_EQ(mp4d_tts_init(&it, &a, c.kind), c.result) << c.name;
        // A failed init must still leave the iterator in a state that refuses reads, even though
        // the struct was uninitialised before the call.
        if (c.result != MP4D_NO_ERROR) {
            uint64_t dts = 0;
            uint32_t dur = 0;
            EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_WRONG_ARGUMENT) << c.name << ": left usable";
        }
    }
    mp4d_tts_t it;
    // A null box is an argument error.
    EXPECT_EQ(mp4d_tts_init(&it, nullptr, 1), MP4D_E_WRONG_ARGUMENT);
}

TEST(Tts, EmptyTableAndTableShorterThanItsCount)
{
    // An entry_count of 0: the very first read already reports the segment's end.
    const Bytes empty = stts({});
    const mp4d_atom_t ea = atom_of(empty);
    mp4d_tts_t it;
    ASSERT_EQ(mp4d_tts_init(&it, &ea, 1), MP4D_NO_ERROR);
    uint64_t dts = 0;
    uint32_t dur = 0;
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_NEXT_SEGMENT);

    // entry_count 1000 but one entry present.
    const Bytes claim = box("stts", fullbox(0, 0), u32(1000), u32(2), u32(10));
    // The box claims 1000 entries but holds one, (2, 10), i.e. two samples.
    const mp4d_atom_t ca = atom_of(claim);
    ASSERT_EQ(mp4d_tts_init(&it, &ca, 1), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_NO_ERROR);
    // The third sample needs the second entry, which lies past the box, so the shortfall is
    // reported as a malformed box rather than as the end of the segment.
    EXPECT_EQ(mp4d_tts_get_stts_next(&it, &dts, &dur), MP4D_E_INVALID_ATOM);
    // Random access into the missing entries fails the same way.
    EXPECT_EQ(mp4d_tts_get_ts(&it, 500, &dts, &dur), MP4D_E_INVALID_ATOM);
}

// ------------------------------------------------------------------ stsz/stz2

struct size_case {
    // Case label used in the failure messages.
    const char* name;
    Bytes box;
    // Sizes expected from consecutive get_next calls, in order.
    std::vector<uint32_t> sizes;
    mp4d_error_t end;  // result after the sizes
};

TEST(Stsz, SizesOfEveryLayout)
{
    // stsz(size, count, list) gives a constant size or, with size 0, a listed size per sample;
    // stz2(field_bits, count, bytes) packs sizes in 4, 8 or 16 bits, e.g. bytes 0x12 0x30 unpack
    // to 1, 2, 3, 0.
    const std::vector<size_case> cases = {
        {"constant", stsz(7, 3), {7, 7, 7}, MP4D_E_NEXT_SEGMENT},
        {"listed", stsz(0, 3, {10, 20, 30}), {10, 20, 30}, MP4D_E_NEXT_SEGMENT},
        {"4-bit, high nibble first", stz2(4, 4, {0x12, 0x30}), {1, 2, 3, 0}, MP4D_E_NEXT_SEGMENT},
        {"4-bit, odd count", stz2(4, 3, {0xAB, 0xC0}), {0xA, 0xB, 0xC}, MP4D_E_NEXT_SEGMENT},
        {"8-bit", stz2(8, 2, {200, 7}), {200, 7}, MP4D_E_NEXT_SEGMENT},
        {"16-bit", stz2(16, 2, cat(u16(0x1234), u16(2))), {0x1234, 2}, MP4D_E_NEXT_SEGMENT},
        {"count beyond the entries", stsz(0, 5, {1, 2}), {1, 2}, MP4D_E_INVALID_ATOM},
        {"4-bit count beyond the bytes", stz2(4, 5, {0x12}), {1, 2}, MP4D_E_INVALID_ATOM},
    };
    for (const size_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_stsz_t it;
        // The third argument is 1 for a compact stz2 box and 0 for stsz, decided here from the box
        // type.
        ASSERT_EQ(mp4d_stsz_init(&it, &a, MP4D_FOURCC_EQ(a.type, "stz2")), MP4D_NO_ERROR) << c.name;
        for (uint32_t want : c.sizes) {
            uint32_t size = 0;
            ASSERT_EQ(mp4d_stsz_get_next(&it, &size), MP4D_NO_ERROR) << c.name;
            EXPECT_EQ(size, want) << c.name;
        }
        uint32_t size = 0;
        // A table that ends as counted gives the segment's end; one whose count outruns its
        // entries gives a malformed-box error.
        EXPECT_EQ(mp4d_stsz_get_next(&it, &size), c.end) << c.name;
    }
}

TEST(Stsz, RandomAccessLeavesIteratorAfterTheSample)
{
    // Five 4-bit sizes from nibbles 1, 2, 3, 4, 5 (the last nibble 0 is padding), so sample n has
    // size n + 1.
    const Bytes b = stz2(4, 5, {0x12, 0x34, 0x50});
    const mp4d_atom_t a = atom_of(b);
    mp4d_stsz_t it;
    ASSERT_EQ(mp4d_stsz_init(&it, &a, 1), MP4D_NO_ERROR);
    uint32_t size = 0;
    // mp4d_stsz_get takes a zero-based index and accepts jumps in any direction, including back to
    // 0.
    for (uint32_t n : {3u, 0u, 4u, 1u}) {
        ASSERT_EQ(mp4d_stsz_get(&it, n, &size), MP4D_NO_ERROR);
        EXPECT_EQ(size, n + 1);
    }
    // The last random read was sample 1, so the sequential reader continues with sample 2, size 3.
    ASSERT_EQ(mp4d_stsz_get_next(&it, &size), MP4D_NO_ERROR);
    EXPECT_EQ(size, 3u) << "sample 2 follows sample 1";
    // Index 5 equals the count and is past the last sample.
    EXPECT_EQ(mp4d_stsz_get(&it, 5, &size), MP4D_E_NEXT_SEGMENT);

    const Bytes l = stsz(0, 3, {10, 20, 30});
    const mp4d_atom_t la = atom_of(l);
    // Reinitialising the same iterator on a listed stsz resets it fully.
    ASSERT_EQ(mp4d_stsz_init(&it, &la, 0), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_stsz_get(&it, 2, &size), MP4D_NO_ERROR);
    EXPECT_EQ(size, 30u);
    // Reading the last sample by index leaves nothing for the sequential reader.
    EXPECT_EQ(mp4d_stsz_get_next(&it, &size), MP4D_E_NEXT_SEGMENT);
}

TEST(Stsz, InitRejectsVersionsAndFieldSizes)
{
    // Field sizes other than the 4, 8 and 16 shown above are rejected, as are stsz version 1 and
    // nonzero stz2 flags; an stsz with only its sample_size and no sample_count is malformed.
    const std::vector<init_case> cases = {
        {"stsz version 1", box("stsz", fullbox(1, 0), u32(0), u32(0)), 0, MP4D_E_UNSUPPORTED_FORMAT},
        {"stz2 field size 32", stz2(32, 1, u32(1)), 1, MP4D_E_UNSUPPORTED_FORMAT},
        {"stz2 field size 5", stz2(5, 1, {1}), 1, MP4D_E_UNSUPPORTED_FORMAT},
        {"stz2 flags", box("stz2", fullbox(0, 1), u24(0), u8(8), u32(0)), 1, MP4D_E_UNSUPPORTED_FORMAT},
        {"stsz cut in its header", box("stsz", fullbox(0, 0), u32(0)), 0, MP4D_E_INVALID_ATOM},
    };
    for (const init_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_stsz_t it;
        EXPECT_EQ(mp4d_stsz_init(&it, &a, c.kind), c.result) << c.name;
    }
}

// ------------------------------------------------------------------ stsc

struct chunk_sample {
    // One-based chunk number the sample lies in.
    uint32_t chunk;
    // Sample description index of that chunk's entry.
    uint32_t sdi;
    // Zero-based position of the sample inside its chunk.
    uint32_t index;
};

TEST(Stsc, RunsOfChunks)
{
    // Entries are (first_chunk, samples_per_chunk, sdi): chunks 1 and 2 hold three samples each
    // with description 1, and chunk 3 onward one sample each with description 2, since the last
    // entry runs on without an end.
    const Bytes b = stsc({{1, 3, 1}, {3, 1, 2}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_stsc_t it;
    ASSERT_EQ(mp4d_stsc_init(&it, &a), MP4D_NO_ERROR);
    const std::vector<chunk_sample> want = {{1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {2, 1, 0}, {2, 1, 1},
                                            {2, 1, 2}, {3, 2, 0}, {4, 2, 0}, {5, 2, 0}};
    // Nine samples: six from chunks 1 and 2, then chunks 3, 4 and 5 with one each, showing that
    // the last entry keeps producing chunks.
    for (const chunk_sample& w : want) {
        uint32_t chunk = 0, sdi = 0, index = 0;
        ASSERT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), MP4D_NO_ERROR);
        EXPECT_EQ(chunk, w.chunk);
        EXPECT_EQ(sdi, w.sdi);
        EXPECT_EQ(index, w.index);
    }
}

TEST(Stsc, EntriesWithoutSamplesAndRepeatedFirstChunkArePassedOver)
{
    // (1, 2, 1), (2, 0, 9): chunk 2 has no samples; (3, 1, 3).
    const Bytes b = stsc({{1, 2, 1}, {2, 0, 9}, {3, 1, 3}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_stsc_t it;
    ASSERT_EQ(mp4d_stsc_init(&it, &a), MP4D_NO_ERROR);
    std::vector<uint32_t> chunks, sdis;
    for (int i = 0; i < 4; ++i) {
        uint32_t chunk = 0, sdi = 0, index = 0;
        ASSERT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), MP4D_NO_ERROR);
        chunks.push_back(chunk);
        sdis.push_back(sdi);
    }
    // Chunk 2 is skipped because its entry has no samples, and the last entry continues into chunk
    // 4 with its description index 3.
    EXPECT_EQ(chunks, (std::vector<uint32_t>{1, 1, 3, 4}));
    EXPECT_EQ(sdis, (std::vector<uint32_t>{1, 1, 3, 3}));

    // Two entries name chunk 1; the second, one sample with description 2, replaces the first.
    const Bytes same = stsc({{1, 5, 1}, {1, 1, 2}});
    const mp4d_atom_t sa = atom_of(same);
    ASSERT_EQ(mp4d_stsc_init(&it, &sa), MP4D_NO_ERROR);
    uint32_t chunk = 0, sdi = 0, index = 0;
    ASSERT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), MP4D_NO_ERROR);
    EXPECT_EQ(sdi, 2u) << "the later entry for the same chunk wins";
    ASSERT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), MP4D_NO_ERROR);
    // Chunk 1 held only the one sample given by the later entry, so the next sample already
    // belongs to chunk 2.
    EXPECT_EQ(chunk, 2u);
}

// A bad stsc: samples that must read cleanly before the failure, then the result expected from the
// next read.
struct stsc_bad_case {
    const char* name;
    Bytes box;
    int good_samples;
    mp4d_error_t result;
};

TEST(Stsc, BadTables)
{
    // Every case expects even the first read to fail, so problems in later entries are found
    // before any sample of the first entry is delivered; an empty table, or one whose only entry
    // has no samples, simply ends.
    const std::vector<stsc_bad_case> cases = {
        {"no entries", stsc({}), 0, MP4D_E_NEXT_SEGMENT},
        {"decreasing first_chunk", stsc({{3, 1, 1}, {2, 1, 1}}), 0, MP4D_E_UNSUPPORTED_FORMAT},
        {"first_chunk 0", stsc({{0, 1, 1}}), 0, MP4D_E_UNSUPPORTED_FORMAT},
        {"only entry has no samples", stsc({{1, 0, 1}}), 0, MP4D_E_NEXT_SEGMENT},
        {"count beyond the entries", box("stsc", fullbox(0, 0), u32(3), u32(1), u32(2), u32(1)), 0,
         MP4D_E_INVALID_ATOM},
        {"entry cut short", box("stsc", fullbox(0, 0), u32(1), u32(1), u32(2)), 0, MP4D_E_INVALID_ATOM},
    };
    for (const stsc_bad_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_stsc_t it;
        // Init accepts all these tables; the faults surface only when reading.
        ASSERT_EQ(mp4d_stsc_init(&it, &a), MP4D_NO_ERROR) << c.name;
        uint32_t chunk = 0, sdi = 0, index = 0;
        for (int i = 0; i < c.good_samples; ++i) {
            ASSERT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), MP4D_NO_ERROR) << c.name;
        }
        EXPECT_EQ(mp4d_stsc_get_next(&it, &chunk, &sdi, &index), c.result) << c.name;
    }
    const Bytes v1 = box("stsc", fullbox(1, 0), u32(0));
    const mp4d_atom_t va = atom_of(v1);
    mp4d_stsc_t it;
    // Unlike the entry faults above, a version other than 0 is rejected at init.
    EXPECT_EQ(mp4d_stsc_init(&it, &va), MP4D_E_UNSUPPORTED_FORMAT);
}

// ------------------------------------------------------------------ stco/co64

TEST(ChunkOffsets, ThirtyTwoAndSixtyFourBit)
{
    // Expected offsets from consecutive reads, then the result of the read after them.
    struct co_case {
        const char* name;
        Bytes box;
        std::vector<uint64_t> offsets;
        mp4d_error_t end;
    };
    const std::vector<co_case> cases = {
        {"stco", stco({1000, 0xFFFFFFFFu}), {1000, 0xFFFFFFFFu}, MP4D_E_NEXT_SEGMENT},
        {"co64", co64({0x100000000ull, 5}), {0x100000000ull, 5}, MP4D_E_NEXT_SEGMENT},
        {"count beyond the entries", box("stco", fullbox(0, 0), u32(4), u32(8)), {8}, MP4D_E_INVALID_ATOM},
    };
    for (const co_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_co_t it;
        // The third argument is 1 for a 64-bit co64 box and 0 for stco.
        ASSERT_EQ(mp4d_co_init(&it, &a, MP4D_FOURCC_EQ(a.type, "co64")), MP4D_NO_ERROR) << c.name;
        for (uint64_t want : c.offsets) {
            uint64_t offset = 0;
            ASSERT_EQ(mp4d_co_get_next(&it, &offset), MP4D_NO_ERROR) << c.name;
            EXPECT_EQ(offset, want) << c.name;
        }
        uint64_t offset = 0;
        EXPECT_EQ(mp4d_co_get_next(&it, &offset), c.end) << c.name;
    }
    const Bytes flagged = box("stco", fullbox(0, 1), u32(0));
    const mp4d_atom_t fa = atom_of(flagged);
    mp4d_co_t it;
    // Nonzero flags are rejected at init.
    EXPECT_EQ(mp4d_co_init(&it, &fa, 0), MP4D_E_UNSUPPORTED_FORMAT);
}

// ------------------------------------------------------------------ stss

std::string sync_pattern(mp4d_stss_t* it, int samples, mp4d_error_t* err)
{
    // One character per sample: S for a sync sample, - otherwise.
    std::string out;
    for (int i = 0; i < samples; ++i) {
        uint32_t sync = 9;
        *err = mp4d_stss_get_next(it, &sync);
        if (*err != MP4D_NO_ERROR) {
            break;
        }
        out += sync ? 'S' : '-';
    }
    return out;
}

// Each case gives the pattern of the samples read and the result of the last read.
TEST(Stss, SyncSamplePatterns)
{
    struct stss_case {
        const char* name;
        Bytes box;  // empty: no "stss"
        std::string pattern;
        mp4d_error_t result;
    };
    // Numbers in stss are one-based sample numbers; with no table every sample is sync, an empty
    // table makes none sync, and numbers must strictly increase and be nonzero.
    const std::vector<stss_case> cases = {
        {"no table: all sync", {}, "SSSSSS", MP4D_NO_ERROR},
        {"1 and 5", stss({1, 5}), "S---S---", MP4D_NO_ERROR},
        {"empty table: none", stss({}), "---", MP4D_NO_ERROR},
        {"decreasing numbers", stss({3, 2}), "--S", MP4D_E_UNSUPPORTED_FORMAT},
        {"repeated number", stss({2, 2}), "-S", MP4D_E_UNSUPPORTED_FORMAT},
        {"number 0", stss({0}), "", MP4D_E_UNSUPPORTED_FORMAT},
        {"count beyond the entries", box("stss", fullbox(0, 0), u32(3), u32(2)), "-S", MP4D_E_INVALID_ATOM},
    };
    for (const stss_case& c : cases) {
        mp4d_stss_t it;
        mp4d_atom_t a;
        if (!c.box.empty()) {
            a = atom_of(c.box);
        }
        // A null atom stands for a track without an stss box and is accepted.
        ASSERT_EQ(mp4d_stss_init(&it, c.box.empty() ? nullptr : &a), MP4D_NO_ERROR) << c.name;
        mp4d_error_t err = MP4D_NO_ERROR;
        // When an error is expected, one more sample than the pattern is read so that the failing
        // call happens inside sync_pattern: e.g. stss({3, 2}) yields --S, and sample 4 finds 2 not
        // above 3.
        const int samples = static_cast<int>(c.pattern.size()) + (c.result == MP4D_NO_ERROR ? 0 : 1);
        EXPECT_EQ(sync_pattern(&it, samples, &err), c.pattern) << c.name;
        EXPECT_EQ(err, c.result) << c.name;
    }
}

TEST(Stss, CopyIsSizedFromTheEntriesPresent)
{
    // Claims 0x40000000 entries (4 GiB of copy) but holds two.
    const Bytes b = box("stss", fullbox(0, 0), u32(0x40000000u), u32(1), u32(4));
    // The box holds exactly two numbers after the count: 1 and 4.
    const mp4d_atom_t a = atom_of(b);
    mp4d_stss_t it;
    ASSERT_EQ(mp4d_stss_init(&it, &a), MP4D_NO_ERROR);
    // entry_count reflects the two entries present, not the 0x40000000 claimed, and copy holds
    // their values in order.
    ASSERT_EQ(it.entry_count, 2u);
    EXPECT_EQ(it.copy[0], 1u);
    EXPECT_EQ(it.copy[1], 4u);
}

// ------------------------------------------------------------------ elst

struct presentation {
    // Result of mp4d_elst_get_presentation_time; the other fields are meaningful where the cases
    // check them.
    mp4d_error_t result;
    // Presentation time of the sample's start, in media time units; it wraps below zero when the
    // sample starts before the edit.
    uint64_t time;
    // Media units at the sample's start that fall before the edit.
    uint32_t skipped;
    // Media units of the sample that the edit shows.
    uint32_t presented;
};

// Asks for the presentation of a sample starting at media time t with duration d, both in media
// units.
presentation present_at(mp4d_elst_t* it, uint64_t t, uint32_t d)
{
    presentation p = {};
    p.result = mp4d_elst_get_presentation_time(it, t, d, &p.time, &p.skipped, &p.presented);
    return p;
}

// A name, the edit list (none when empty), the two time scales, the sample's time and duration,
// and the answer expected.
struct elst_case {
    const char* name;
    Bytes box;  // empty: no edit list
    uint32_t media_scale;
    uint32_t movie_scale;
    uint64_t t;
    uint32_t d;
    presentation want;
};

TEST(Elst, PresentationOfSamples)
{
    // Each edit is (segment_duration in movie units, media_time); a third value is the rate, as
    // the dwell edit with rate 0 shows, and media_time -1 marks an empty edit.
    const Bytes one = elst({{1000, 500}});
    const Bytes empty_first = elst({{2000, -1}, {1000, 0}});
    const Bytes scaled = elst({{500, 1000}});  // movie 1000, media 48000: edit covers 24000 media units
    const Bytes dwell = elst({{1000, 300, 0}});
    // Two back-to-back edits in a version 1 box: media 0 to 100 then media 1000 to 1100, shown at
    // presentation 0 and 100.
    const Bytes two = elst({{100, 0}, {100, 1000}}, 1);
    // Traced on edit (1000, 500), which shows media 500 to 1500: a sample at 400 lasting 200
    // starts 100 before the edit, giving time -100, 100 skipped and 100 presented; one at 1450
    // lasting 100 shows its first 50 at 950.
    const std::vector<elst_case> cases = {
        {"no edit list", {}, 1000, 1000, 123, 10, {MP4D_NO_ERROR, 123, 0, 10}},
        {"start of the edit", one, 1000, 1000, 500, 100, {MP4D_NO_ERROR, 0, 0, 100}},
        {"straddles the edit start", one, 1000, 1000, 400, 200, {MP4D_NO_ERROR, uint64_t(-100), 100, 100}},
        {"ends where the edit starts", one, 1000, 1000, 400, 100, {MP4D_E_INFO_NOT_AVAIL, 0, 0, 0}},
        {"after the edit", one, 1000, 1000, 1600, 10, {MP4D_E_INFO_NOT_AVAIL, 0, 0, 0}},
        {"runs past the edit end", one, 1000, 1000, 1450, 100, {MP4D_NO_ERROR, 950, 0, 50}},
        {"contains the whole edit", elst({{10, 500}}), 1000, 1000, 495, 100, {MP4D_NO_ERROR, uint64_t(-5), 5, 10}},
        {"empty edit first", empty_first, 1000, 1000, 0, 10, {MP4D_NO_ERROR, 2000, 0, 10}},
        {"time scales differ", scaled, 48000, 1000, 1000 + 23000, 1024, {MP4D_NO_ERROR, 23000, 0, 1000}},
        {"dwell edit", dwell, 1000, 1000, 280, 50, {MP4D_E_UNSUPPORTED_FORMAT, uint64_t(-20), 20, 30}},
        {"ends before the dwell point", dwell, 1000, 1000, 200, 50, {MP4D_E_INFO_NOT_AVAIL, 0, 0, 0}},
        {"second edit, version 1", two, 1000, 1000, 1050, 10, {MP4D_NO_ERROR, 150, 0, 10}},
    };
    // With scales 48000 and 1000, the 500-unit edit covers 24000 media units from 1000; the sample
    // at 24000 sits 23000 in and only 1000 of its 1024 units fit before 25000.
    for (const elst_case& c : cases) {
        mp4d_elst_t it;
        mp4d_atom_t a;
        if (!c.box.empty()) {
            a = atom_of(c.box);
        }
        // With no edit list the media time passes straight through as the presentation time.
        ASSERT_EQ(mp4d_elst_init(&it, c.box.empty() ? nullptr : &a, c.media_scale, c.movie_scale), MP4D_NO_ERROR)
            << c.name;
        const presentation p = present_at(&it, c.t, c.d);
        // The dwell case expects an unsupported-format result yet still fills time, skipped and
        // presented, all compared below.
        EXPECT_EQ(p.result, c.want.result) << c.name;
        EXPECT_EQ(p.time, c.want.time) << c.name;
        EXPECT_EQ(p.skipped, c.want.skipped) << c.name;
        EXPECT_EQ(p.presented, c.want.presented) << c.name;
    }
}

TEST(Elst, RestartsForEarlierTimesAndRunsOnForLaterOnes)
{
    // Edits show media 0, 1000 and 5000 at presentation 0, 100 and 200.
    const Bytes b = elst({{100, 0}, {100, 1000}, {100, 5000}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_elst_t it;
    ASSERT_EQ(mp4d_elst_init(&it, &a, 1000, 1000), MP4D_NO_ERROR);
    // Media 5010 is 10 into the third edit, shown at 200 + 10.
    EXPECT_EQ(present_at(&it, 5010, 10).time, 210u);
    // An earlier media time than the last query is still found, in the first edit.
    EXPECT_EQ(present_at(&it, 10, 10).time, 10u) << "earlier time: list restarted";
    EXPECT_EQ(present_at(&it, 1020, 10).time, 120u);
    // Media 500 lies after the first edit's end at 100 and before the second's start at 1000.
    EXPECT_EQ(present_at(&it, 500, 10).result, MP4D_E_INFO_NOT_AVAIL) << "between edits";
    EXPECT_EQ(present_at(&it, 1030, 10).time, 130u) << "answers again after a miss";
}

TEST(Elst, BadListsAndArguments)
{
    struct bad_case {
        const char* name;
        Bytes box;
        mp4d_error_t init;
        mp4d_error_t read;
    };
    // Rate must be exactly 1 (16-bit integer part 1, fraction 0), media_time may not be below -1
    // and media times of the edits must not decrease; these are found on reading, while version 2
    // and nonzero flags fail at init.
    const std::vector<bad_case> cases = {
        {"rate 2", elst({{10, 0, 2}}), MP4D_NO_ERROR, MP4D_E_UNSUPPORTED_FORMAT},
        {"rate fraction", box("elst", fullbox(0, 0), u32(1), u32(10), u32(0), u16(1), u16(1)), MP4D_NO_ERROR,
         MP4D_E_UNSUPPORTED_FORMAT},
        {"media_time -2", elst({{10, -2}}), MP4D_NO_ERROR, MP4D_E_UNSUPPORTED_FORMAT},
        {"decreasing media times", elst({{10, 500}, {10, 100}}), MP4D_NO_ERROR, MP4D_E_UNSUPPORTED_FORMAT},
        {"count beyond the entries", box("elst", fullbox(0, 0), u32(2), u32(10), u32(900), u16(1), u16(0)),
         MP4D_NO_ERROR, MP4D_E_INVALID_ATOM},
        {"no entries", elst({}), MP4D_NO_ERROR, MP4D_E_INFO_NOT_AVAIL},
        {"version 2", box("elst", fullbox(2, 0), u32(0)), MP4D_E_UNSUPPORTED_FORMAT, MP4D_NO_ERROR},
        {"flags", box("elst", fullbox(0, 1), u32(0)), MP4D_E_UNSUPPORTED_FORMAT, MP4D_NO_ERROR},
    };
    for (const bad_case& c : cases) {
        const mp4d_atom_t a = atom_of(c.box);
        mp4d_elst_t it;
        ASSERT_EQ(mp4d_elst_init(&it, &a, 1000, 1000), c.init) << c.name;
        // Reading is checked only for lists that init accepted.
        if (c.init == MP4D_NO_ERROR) {
            EXPECT_EQ(present_at(&it, 1000, 10).result, c.read) << c.name;
        }
    }
    mp4d_elst_t it;
    // A zero media or movie time scale is rejected even without an edit list.
    EXPECT_EQ(mp4d_elst_init(&it, nullptr, 0, 1000), MP4D_E_WRONG_ARGUMENT);
    EXPECT_EQ(mp4d_elst_init(&it, nullptr, 1000, 0), MP4D_E_WRONG_ARGUMENT);
}

TEST(Elst, AbsurdValuesGiveAnswersNotOverflows)
{
    // Durations near 2^64 scaled by a large ratio, media times near 2^63.
    const Bytes b = elst({{~uint64_t(0) - 1, int64_t(0x7FFFFFFFFFFFFF00)}, {~uint64_t(0), int64_t(0x7FFFFFFFFFFFFFFF)}},
                         1);
    const mp4d_atom_t a = atom_of(b);
    mp4d_elst_t it;
    // Media scale 0xFFFFFFFF over movie scale 1 multiplies the near-2^64 durations by almost 2^32.
    ASSERT_EQ(mp4d_elst_init(&it, &a, 0xFFFFFFFFu, 1), MP4D_NO_ERROR);
    // The sample starts 0x10 after the first edit's media_time 0x7FFFFFFFFFFFFF00, so time is 0x10
    // and the whole duration lies inside the scaled edit.
    const presentation p = present_at(&it, 0x7FFFFFFFFFFFFF10ull, 0xFFFFFFFFu);
    EXPECT_EQ(p.result, MP4D_NO_ERROR);
    EXPECT_EQ(p.time, 0x10u);
    EXPECT_EQ(p.presented, 0xFFFFFFFFu);
    // Media time 0 lies before the first edit's media_time, so nothing is shown.
    EXPECT_EQ(present_at(&it, 0, 1).result, MP4D_E_INFO_NOT_AVAIL);
}

// ------------------------------------------------------------------ sdtp/stdp/trik/padb

TEST(PerSampleTables, ValuesThenEnd)
{
    // One byte per sample; the sample count comes from the caller, here 3, and each byte comes
    // back unchanged.
    const Bytes sd = sdtp({0x20, 0x10, 0xA5});
    const mp4d_atom_t sda = atom_of(sd);
    mp4d_sdtp_t sdtp_it;
    ASSERT_EQ(mp4d_sdtp_init(&sdtp_it, &sda, 3), MP4D_NO_ERROR);
    std::vector<uint8_t> deps;
    uint8_t dep = 0;
    while (mp4d_sdtp_get_next(&sdtp_it, &dep) == MP4D_NO_ERROR) {
        deps.push_back(dep);
    }
    EXPECT_EQ(deps, (std::vector<uint8_t>{0x20, 0x10, 0xA5}));
    // The end stays stable on a repeated call.
    EXPECT_EQ(mp4d_sdtp_get_next(&sdtp_it, &dep), MP4D_E_NEXT_SEGMENT);

    // More samples than bytes: the missing entry is a truncation.
    ASSERT_EQ(mp4d_sdtp_init(&sdtp_it, &sda, 4), MP4D_NO_ERROR);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(mp4d_sdtp_get_next(&sdtp_it, &dep), MP4D_NO_ERROR);
    }
    // The fourth sample has no byte left in the box, so it is reported as malformed rather than as
    // the end.
    EXPECT_EQ(mp4d_sdtp_get_next(&sdtp_it, &dep), MP4D_E_INVALID_ATOM);

    // Two 16-bit priorities, one per sample; 0xFFFF checks the full width.
    const Bytes sp = stdp({7, 0xFFFF});
    const mp4d_atom_t spa = atom_of(sp);
    mp4d_stdp_t stdp_it;
    ASSERT_EQ(mp4d_stdp_init(&stdp_it, &spa, 2), MP4D_NO_ERROR);
    uint16_t prio = 0;
    ASSERT_EQ(mp4d_stdp_get_next(&stdp_it, &prio), MP4D_NO_ERROR);
    EXPECT_EQ(prio, 7u);
    ASSERT_EQ(mp4d_stdp_get_next(&stdp_it, &prio), MP4D_NO_ERROR);
    EXPECT_EQ(prio, 0xFFFFu);
    EXPECT_EQ(mp4d_stdp_get_next(&stdp_it, &prio), MP4D_E_NEXT_SEGMENT);

    // A version other than 0 is rejected at init.
    const Bytes bad = box("sdtp", fullbox(1, 0), u8(0));
    const mp4d_atom_t ba = atom_of(bad);
    EXPECT_EQ(mp4d_sdtp_init(&sdtp_it, &ba, 1), MP4D_E_UNSUPPORTED_FORMAT);
}

TEST(PerSampleTables, TrikCountsPayloadBytesWhenNoCountIsGiven)
{
    // Each byte carries the picture type in its top two bits and the dependency level in the low
    // six, so 0x40|5 reads as (1, 5), 0x80|63 as (2, 63) and 0xC0 as (3, 0).
    const Bytes b = trik({0x40 | 5, 0x80 | 63, 0xC0});
    const mp4d_atom_t a = atom_of(b);
    mp4d_trik_t it;
    // A sample count of 0 makes the iterator take one sample per payload byte, three here.
    ASSERT_EQ(mp4d_trik_init(&it, &a, 0), MP4D_NO_ERROR);
    uint8_t pic = 0, level = 0;
    const std::vector<std::pair<uint8_t, uint8_t>> want = {{1, 5}, {2, 63}, {3, 0}};
    for (const auto& w : want) {
        ASSERT_EQ(mp4d_trik_get_next(&it, &pic, &level), MP4D_NO_ERROR);
        EXPECT_EQ(pic, w.first);
        EXPECT_EQ(level, w.second);
    }
    EXPECT_EQ(mp4d_trik_get_next(&it, &pic, &level), MP4D_E_NEXT_SEGMENT);

    const Bytes none = trik({});
    const mp4d_atom_t na = atom_of(none);
    ASSERT_EQ(mp4d_trik_init(&it, &na, 0), MP4D_NO_ERROR);
    // With count 0 and no payload bytes there are no samples, and the first read is refused as an
    // argument error.
    EXPECT_EQ(mp4d_trik_get_next(&it, &pic, &level), MP4D_E_WRONG_ARGUMENT) << "count 0";
}

TEST(PerSampleTables, PaddingBitsTwoPerByte)
{
    // Samples: 3, 5, 7 (high nibble first; the top bit of each nibble is reserved).
    const Bytes b = padb(3, {0xB5, 0x70});
    const mp4d_atom_t a = atom_of(b);
    mp4d_padb_t it;
    // The sample count of 3 comes from the box itself; the second byte holds 7 in its high nibble
    // and 0 as padding.
    ASSERT_EQ(mp4d_padb_init(&it, &a), MP4D_NO_ERROR);
    std::vector<uint8_t> pads;
    uint8_t pad = 0;
    while (mp4d_padb_get_next(&it, &pad) == MP4D_NO_ERROR) {
        pads.push_back(pad);
    }
    EXPECT_EQ(pads, (std::vector<uint8_t>{3, 5, 7}));
    EXPECT_EQ(mp4d_padb_get_next(&it, &pad), MP4D_E_NEXT_SEGMENT);
}

// ------------------------------------------------------------------ senc

TEST(Senc, IvAndSubsampleEntries)
{
    // Two 8-byte IVs; the IV size is not in the box and is given on each read.
    const Bytes iv1 = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes iv2 = {9, 9, 9, 9, 9, 9, 9, 9};
    // Flags 2 marks that subsample lists follow each IV; the first sample has two subsamples, the
    // second none.
    const Bytes b = senc(2, {{iv1, {{10, 100}, {20, 200}}}, {iv2, {}}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_senc_t it;
    ASSERT_EQ(mp4d_senc_init(&it, &a), MP4D_NO_ERROR);
    unsigned char iv[16] = {};
    uint16_t count = 0;
    const unsigned char* entries = nullptr;
    // The IV is copied into the caller's buffer; count and entries describe the subsample list.
    ASSERT_EQ(mp4d_senc_get_next(&it, iv, 8, &count, &entries), MP4D_NO_ERROR);
    EXPECT_EQ(Bytes(iv, iv + 8), iv1);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(entries, nullptr);
    // entries points at the raw records of six bytes each, a 16-bit then a 32-bit big-endian
    // value, so two subsamples span 12 bytes.
    EXPECT_EQ(Bytes(entries, entries + 12), cat(u16(10), u32(100), u16(20), u32(200)));
    ASSERT_EQ(mp4d_senc_get_next(&it, iv, 8, &count, &entries), MP4D_NO_ERROR);
    EXPECT_EQ(Bytes(iv, iv + 8), iv2);
    EXPECT_EQ(count, 0u);
    // With no subsamples the pointer comes back null rather than pointing into the box.
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(mp4d_senc_get_next(&it, iv, 8, &count, &entries), MP4D_E_NEXT_SEGMENT);
}

TEST(Senc, WithoutSubsamplesAndBadInput)
{
    // A 16-byte IV with flags 0, so no subsample list follows it.
    const Bytes iv = Bytes(16, 0x42);
    const Bytes plain = senc(0, {{iv, {}}});
    const mp4d_atom_t pa = atom_of(plain);
    mp4d_senc_t it;
    ASSERT_EQ(mp4d_senc_init(&it, &pa), MP4D_NO_ERROR);
    unsigned char out[16] = {};
    // count and entries start with values that must be overwritten, proving the call clears them.
    uint16_t count = 7;
    const unsigned char* entries = plain.data();
    // An IV size of 4 is refused, and the next call still finds the same sample, so the failed
    // read consumed nothing.
    EXPECT_EQ(mp4d_senc_get_next(&it, out, 4, &count, &entries), MP4D_E_WRONG_ARGUMENT) << "IV size 4";
    ASSERT_EQ(mp4d_senc_get_next(&it, out, 16, &count, &entries), MP4D_NO_ERROR);
    EXPECT_EQ(Bytes(out, out + 16), iv);
    EXPECT_EQ(count, 0u);
    // Without the subsample flag the count is 0 and the pointer null.
    EXPECT_EQ(entries, nullptr);

    // A subsample count that runs past the box.
    const Bytes over = box("senc", fullbox(0, 2), u32(1), Bytes(8, 1), u16(1000), u16(1), u32(1));
    const mp4d_atom_t oa = atom_of(over);
    ASSERT_EQ(mp4d_senc_init(&it, &oa), MP4D_NO_ERROR);
    // The claimed list runs past the box, so the whole read fails as malformed.
    EXPECT_EQ(mp4d_senc_get_next(&it, out, 8, &count, &entries), MP4D_E_INVALID_ATOM);

    const Bytes v1 = box("senc", fullbox(1, 0), u32(0));
    const mp4d_atom_t va = atom_of(v1);
    // A version other than 0 is rejected at init.
    EXPECT_EQ(mp4d_senc_init(&it, &va), MP4D_E_UNSUPPORTED_FORMAT);
}

// ------------------------------------------------------------------ subs

// Subsample counts and (size, offset) lists of consecutive samples.
std::string subsample_layout(mp4d_subs_t* it, const std::vector<uint32_t>& sample_sizes)
{
    // One group per sample, as count: then size@offset pairs, closed by "; ".
    std::string out;
    for (uint32_t sample_size : sample_sizes) {
        uint16_t count = 0;
        const mp4d_error_t err = mp4d_subs_get_next_count(it, &count);
        if (err != MP4D_NO_ERROR) {
            // A failing count read ends the layout with the numeric error, e.g. "error 3" for
            // MP4D_E_INVALID_ATOM.
            return out + "error " + std::to_string(err);
        }
        out += std::to_string(count) + ":";
        uint32_t size = 0, offset = 0;
        // The sample's total size is passed so sizes can be completed against it; sizes are read
        // until the first non-zero result.
        while (mp4d_subs_get_next_size(it, sample_size, &size, &offset) == MP4D_NO_ERROR) {
            out += " " + std::to_string(size) + "@" + std::to_string(offset);
        }
        out += "; ";
    }
    return out;
}

TEST(Subs, SubsampleLayouts)
{
    struct subs_case {
        const char* name;
        Bytes box;  // empty: no "subs"
        std::vector<uint32_t> sample_sizes;
        std::string layout;
    };
    // Entries are (sample_delta, sizes): a delta of 1 describes the next sample, 2 skips one.
    // Sample 3 lists 5 of its 50 bytes, so a remainder 45@5 follows though the count says 1; an
    // undescribed sample is one subsample covering all of it.
    const std::vector<subs_case> cases = {
        {"no table", {}, {30, 40}, "1: 30@0; 1: 40@0; "},
        {"samples 1 and 3 described", subs({{1, {10, 20}}, {2, {5}}}), {30, 40, 50},
         "2: 10@0 20@10; 1: 40@0; 1: 5@0 45@5; "},
        {"version 1 sizes", subs({{2, {70000, 1}}}, 1), {30, 70001}, "1: 30@0; 2: 70000@0 1@70000; "},
        {"zero subsample_count counts as one", subs({{1, {}}}), {30, 40}, "1: 30@0; 1: 40@0; "},
        {"zero sample_delta", subs({{1, {1}}, {0, {2}}}), {30, 40}, "1: 1@0 29@1; error 3"},
        {"count beyond the entries", box("subs", fullbox(0, 0), u32(2), u32(1), u16(0)), {30, 40},
         "1: 30@0; error 3"},
    };
    for (const subs_case& c : cases) {
        mp4d_subs_t it;
        mp4d_atom_t a;
        if (!c.box.empty()) {
            a = atom_of(c.box);
        }
        // A null atom stands for a track without a subs box and is accepted.
        ASSERT_EQ(mp4d_subs_init(&it, c.box.empty() ? nullptr : &a), MP4D_NO_ERROR) << c.name;
        EXPECT_EQ(subsample_layout(&it, c.sample_sizes), c.layout) << c.name;
    }
}

TEST(Subs, UnreadSubsamplesAreSkipped)
{
    // The first described sample has three subsamples, the second one of size 4.
    const Bytes b = subs({{1, {1, 2, 3}}, {1, {4}}});
    const mp4d_atom_t a = atom_of(b);
    mp4d_subs_t it;
    ASSERT_EQ(mp4d_subs_init(&it, &a), MP4D_NO_ERROR);
    uint16_t count = 0;
    ASSERT_EQ(mp4d_subs_get_next_count(&it, &count), MP4D_NO_ERROR);
    EXPECT_EQ(count, 3u);
    uint32_t size = 0, offset = 0;
    // Only the first of three sizes is read before moving on.
    ASSERT_EQ(mp4d_subs_get_next_size(&it, 100, &size, &offset), MP4D_NO_ERROR);  // only the first
    ASSERT_EQ(mp4d_subs_get_next_count(&it, &count), MP4D_NO_ERROR);
    EXPECT_EQ(count, 1u);
    // The next count read skipped the two unread sizes, so this size comes from the second entry.
    ASSERT_EQ(mp4d_subs_get_next_size(&it, 100, &size, &offset), MP4D_NO_ERROR);
    EXPECT_EQ(size, 4u);

    const Bytes flagged = box("subs", fullbox(0, 1), u32(0));
    const mp4d_atom_t fa = atom_of(flagged);
    // Nonzero flags are rejected at init.
    EXPECT_EQ(mp4d_subs_init(&it, &fa), MP4D_E_UNSUPPORTED_FORMAT);
}

// ------------------------------------------------------------------ saiz/saio

TEST(AuxInfo, SizesAndOffsets)
{
    // saiz(default_size, sample_count, sizes): a default of 0 means sizes are listed, one per
    // sample; this helper types the box as cenc.
    const Bytes listed = saiz(0, 3, {16, 8, 24});
    const mp4d_atom_t la = atom_of(listed);
    mp4d_saiz_t sz;
    ASSERT_EQ(mp4d_saiz_init(&sz, &la), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sz.aux_info_type), 4), "cenc");
    std::vector<uint8_t> sizes;
    for (int i = 0; i < 5; ++i) {
        uint8_t s = 99;
        ASSERT_EQ(mp4d_saiz_get_next_size(&sz, &s), MP4D_NO_ERROR);
        sizes.push_back(s);
    }
    // Reads past sample_count keep succeeding and give size 0.
    EXPECT_EQ(sizes, (std::vector<uint8_t>{16, 8, 24, 0, 0})) << "0 once sample_count is used up";

    // A cbcs-typed box with a default size of 8 for its two samples, so no list follows.
    const Bytes fixed = saiz_typed("cbcs", 8, 2);
    const mp4d_atom_t fa = atom_of(fixed);
    ASSERT_EQ(mp4d_saiz_init(&sz, &fa), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sz.aux_info_type), 4), "cbcs");
    uint8_t s = 0;
    ASSERT_EQ(mp4d_saiz_get_next_size(&sz, &s), MP4D_NO_ERROR);
    EXPECT_EQ(s, 8u);

    // sample_count 3 but only one listed size.
    const Bytes truncated = saiz(0, 3, {16});
    const mp4d_atom_t ta = atom_of(truncated);
    ASSERT_EQ(mp4d_saiz_init(&sz, &ta), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_saiz_get_next_size(&sz, &s), MP4D_NO_ERROR);
    // The second size lies past the box and is reported as malformed.
    EXPECT_EQ(mp4d_saiz_get_next_size(&sz, &s), MP4D_E_INVALID_ATOM);

    // Version 1 stores 64-bit offsets; the second argument of get_next is the offset returned once
    // the listed ones are used up.
    const Bytes o64 = saio({0x100000000ull, 7}, 1);
    const mp4d_atom_t oa = atom_of(o64);
    mp4d_saio_t so;
    ASSERT_EQ(mp4d_saio_init(&so, &oa), MP4D_NO_ERROR);
    uint64_t off = 0;
    ASSERT_EQ(mp4d_saio_get_next(&so, 55, &off), MP4D_NO_ERROR);
    EXPECT_EQ(off, 0x100000000ull);
    ASSERT_EQ(mp4d_saio_get_next(&so, 55, &off), MP4D_NO_ERROR);
    EXPECT_EQ(off, 7u);
    ASSERT_EQ(mp4d_saio_get_next(&so, 55, &off), MP4D_NO_ERROR);
    EXPECT_EQ(off, 55u) << "the default once the entries are used up";

    // With no listed offsets, the first read already returns the caller's default.
    const Bytes none = saio({});
    const mp4d_atom_t na = atom_of(none);
    ASSERT_EQ(mp4d_saio_init(&so, &na), MP4D_NO_ERROR);
    ASSERT_EQ(mp4d_saio_get_next(&so, 1234, &off), MP4D_NO_ERROR);
    EXPECT_EQ(off, 1234u);

    const Bytes v1 = box("saiz", fullbox(1, 0), u8(0), u32(0));
    const mp4d_atom_t v1a = atom_of(v1);
    // saiz accepts only version 0 here, while saio is shown to accept version 1 and rejects
    // version 2.
    EXPECT_EQ(mp4d_saiz_init(&sz, &v1a), MP4D_E_UNSUPPORTED_FORMAT);
    const Bytes v2 = box("saio", fullbox(2, 0), u32(0));
    const mp4d_atom_t v2a = atom_of(v2);
    EXPECT_EQ(mp4d_saio_init(&so, &v2a), MP4D_E_UNSUPPORTED_FORMAT);
}

}  // namespace
