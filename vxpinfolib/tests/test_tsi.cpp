// Timeslice analysis and compliance rules, fed with written frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "test_util.h"
#include "vxpi_tsi.h"

using namespace vxptest;

namespace {

// One frame to feed to the analysis, plus the CRC status passed with it.
struct F {
    Eac3 f;
    int crc = 0;
};
using Seq = std::vector<F>;

// Runs frames through the timeslice analysis in one mode. Each frame is written to bytes and
// unpacked again, so the analysis sees the same header fields a real stream would carry.
struct Analysis {
    std::unique_ptr<vxpi_tsi_state_t> st = std::make_unique<vxpi_tsi_state_t>();
    int mode;
    // tsi_sysinit prepares the state before the first frame is added.
    explicit Analysis(int m = VXPI_MODE_PRIMARY) : mode(m) { tsi_sysinit(st.get()); }
    int add(const Eac3& f, int crc = 0, vxpi_tsi_answer_t* out = nullptr)
    {
        vxpi_bsi_t bsi;
        EXPECT_EQ(unpack(write_eac3(f), &bsi), 0);
        vxpi_tsi_answer_t ans{};
        // Only the frame, its CRC status, the mode and the state are given; the remaining
        // arguments are 0 and null. The answer is copied out on request.
        const int rc = tsi_procframe(&bsi, crc, mode, 0, nullptr, nullptr, st.get(), &ans);
        if (out) *out = ans;
        return rc;
    }
    int run(const Seq& s)
    {
        for (const F& x : s) {
            const int rc = add(x.f, x.crc);
            // Stops at the first nonzero code, so a structural error skips the flush.
            if (rc != 0) return rc;
        }
        // The flush closes the last timeslice, whose program rules would otherwise not run.
        return tsi_flush(mode, st.get());
    }
    // Rule code k is stored at index k + 1. Index 0 is a separate entry: the tests expect it to be
    // 1 when a rule has failed and 0 when only warnings are recorded.
    int status(int code) const { return st->results[code + 1]; }
};

Eac3 I(int sid = 0)
{
    Eac3 f;
    f.substreamid = sid;
    return f;
}

// Dependent substream with an explicit channel map; acmod 2 carries the
// Lrs/Rrs pair by default (the 7.1 extension of a 5.1 program).
Eac3 D(int sid = 0, int chanmap = 0x0200, int acmod = 2)
{
    Eac3 f;
    f.strmtyp = 1;
    f.substreamid = sid;
    f.chanmape = 1;
    f.chanmap = chanmap;
    f.acmod = acmod;
    return f;
}

// Applies the setter to a copy, so rows can derive variants of a shared frame without changing it.
Eac3 with(Eac3 f, const std::function<void(Eac3&)>& set)
{
    set(f);
    return f;
}

Seq seq(std::initializer_list<Eac3> frames)
{
    Seq s;
    for (const Eac3& f : frames) s.push_back({f});
    return s;
}

// I0 frames of n blocks, convsync set on the listed frame indexes.
Seq blocks_run(int blocks, int frames, std::initializer_list<int> sync_at)
{
    Seq s;
    for (int i = 0; i < frames; ++i) {
        Eac3 f;
        // numblkscod 3 means six blocks; one to three blocks map to codes 0 to 2.
        f.numblkscod = blocks == 6 ? 3 : blocks - 1;
        // Words grow with the block count, keeping 64 words per block whatever the frame size.
        f.words = 64 * blocks;
        f.convsync = 0;
        for (int k : sync_at)
            if (k == i) f.convsync = 1;
        s.push_back({f});
    }
    return s;
}

Seq repeat_sync(int blocks, int frames, int period)
{
    Seq s = blocks_run(blocks, frames, {});
    // convsync falls on frames 0, period, 2 × period and so on; for example, three-block frames
    // with period 2 mark one frame every six blocks.
    for (int i = 0; i < frames; i += period) s[static_cast<size_t>(i)].f.convsync = 1;
    return s;
}

// The program rules need a previous timeslice, so single-timeslice cases are
// played twice.
Seq twice(const Seq& s)
{
    Seq out = s;
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// A rule code with one sequence that must fail it and one that must pass it; an empty fires
// sequence means only the passing side is checked.
struct Rule {
    const char* name;
    int code;
    Seq fires;
    Seq passes;
};

// Returns a setter for with() that fixes the word count.
const auto set_words = [](int w) { return [w](Eac3& f) { f.words = w; }; };

std::vector<Rule> mode1_rules()
{
    // Worked examples: convsync_1_block fails 83 with one-block frames marked every third frame
    // and passes when they are marked every sixth; incomplete_frame_set_at_end fails 172 with four
    // one-block frames, two blocks short of six, and passes with twelve; convsync_3_blocks fails
    // 81 with marks at frames 0, 1, 2 and 4 and passes with marks at 0, 2 and 4.
    const Eac3 i0 = I();
    const Eac3 i1 = I(1);
    // i0_words_changed_44k_not_checked has no failing sequence: at fscod 1 a change in the I0 word
    // count must leave code 77 passing. Rules that need a previous timeslice use twice().
    return {
        {"programs_changed", 61, seq({i0, i0, i1}), seq({i0, i1, i0, i1})},
        {"total_channels_changed", 62, seq({i0, with(i0, [](Eac3& f) { f.acmod = 3; })}), seq({i0, i0})},
        {"words_per_timeslice_changed", 63, seq({i0, with(i0, set_words(300))}), seq({i0, i0})},
        {"sample_rate_changed", 64, seq({i0, with(i0, [](Eac3& f) { f.fscod = 1; })}), seq({i0, i0})},
        {"dependent_other_than_d0", 65, seq({i0, D(0), D(1), i0}), seq({i0, D(0), i0, D(0)})},
        {"d0_blocks_differ_from_i0", 66, twice(seq({i0, with(D(0), [](Eac3& f) { f.numblkscod = 2; })})), twice(seq({i0, D(0)}))},
        {"data_rate_above_3024", 67,
         twice(seq({with(i0, [](Eac3& f) { f.numblkscod = 0; f.words = 1100; f.convsync = 1; })})),
         twice(seq({with(i0, [](Eac3& f) { f.numblkscod = 0; f.words = 1000; f.convsync = 1; })}))},
        {"i0_bsid_not_12_or_16", 68, seq({with(i0, [](Eac3& f) { f.bsid = 15; })}),
         seq({with(i0, [](Eac3& f) { f.bsid = 12; })})},
        {"dependent_count_changed", 69, seq({i0, D(0), i0}), seq({i0, D(0), i0, D(0)})},
        {"independent_substream_id_above_3", 70, seq({i0, I(1), I(2), I(3), I(4)}), seq({i0, I(1), I(2), I(3)})},
        {"i0_channels_changed", 71, seq({i0, with(i0, [](Eac3& f) { f.lfeon = 1; })}), seq({i0, i0})},
        {"i0_acmod_changed", 72, seq({i0, with(i0, [](Eac3& f) { f.acmod = 4; })}), seq({i0, i0})},
        {"i0_dual_mono", 73, seq({with(i0, [](Eac3& f) { f.acmod = 0; })}), seq({i0})},
        {"i0_not_48k", 74, seq({with(i0, [](Eac3& f) { f.fscod = 2; })}), seq({i0})},
        {"i0_blocks_changed", 76, seq({i0, with(i0, [](Eac3& f) { f.numblkscod = 2; f.convsync = 1; })}),
         seq({i0, i0})},
        {"i0_words_changed_48k", 77, seq({i0, with(i0, set_words(257))}), seq({i0, i0})},
        {"i0_words_changed_44k_not_checked", 77, {},
         seq({with(i0, [](Eac3& f) { f.fscod = 1; }), with(i0, [](Eac3& f) { f.fscod = 1; f.words = 257; })})},
        {"convsync_3_blocks", 81, blocks_run(3, 6, {0, 1, 2, 4}), repeat_sync(3, 6, 2)},
        {"convsync_2_blocks", 82, blocks_run(2, 9, {0, 2, 3, 6}), repeat_sync(2, 9, 3)},
        {"convsync_1_block", 83, repeat_sync(1, 12, 3), repeat_sync(1, 12, 6)},
        {"d0_bsid_not_16", 84, seq({i0, with(D(0), [](Eac3& f) { f.bsid = 11; })}), seq({i0, D(0)})},
        {"i0_bsid_with_dependents", 84, twice(seq({with(i0, [](Eac3& f) { f.bsid = 15; }), D(0)})), twice(seq({i0, D(0)}))},
        {"dependent_substream_id_not_0", 85, seq({i0, D(0), D(1)}), seq({i0, D(0)})},
        {"d0_channels_changed", 86, seq({i0, D(0), i0, D(0, 0x0280, 3)}), seq({i0, D(0), i0, D(0)})},
        {"d0_chanmap_changed", 87, seq({i0, D(0, 0x0600, 6), i0, D(0, 0x0240, 6)}),
         seq({i0, D(0, 0x0600, 6), i0, D(0, 0x0600, 6)})},
        {"d0_channels_against_chanmap", 88, seq({i0, D(0, 0x0600, 2)}), seq({i0, D(0, 0x0400, 2)})},
        {"d0_chanmap_lts_counts_one", 88, seq({i0, D(0, 0x0004, 2)}), seq({i0, D(0, 0x0004, 1)})},
        {"d0_acmod_changed", 89, seq({i0, D(0, 0x0100, 1), i0, D(0, 0x0400, 2)}), seq({i0, D(0), i0, D(0)})},
        {"d0_dual_mono", 90, seq({i0, D(0, 0x0400, 0)}), seq({i0, D(0, 0x0400, 2)})},
        {"d0_not_48k", 91, seq({i0, with(D(0), [](Eac3& f) { f.fscod = 1; })}), seq({i0, D(0)})},
        {"d0_source_rate_differs", 93, twice(seq({i0, with(D(0), [](Eac3& f) { f.infomdate = 1; f.sourcefscod = 1; })})),
         twice(seq({with(i0, [](Eac3& f) { f.infomdate = 1; f.sourcefscod = 1; }),
              with(D(0), [](Eac3& f) { f.infomdate = 1; f.sourcefscod = 1; })}))},
        {"d0_blocks_changed", 94, seq({i0, D(0), i0, with(D(0), [](Eac3& f) { f.numblkscod = 2; })}),
         seq({i0, D(0), i0, D(0)})},
        {"d0_blocks_differ_95", 95, twice(seq({i0, with(D(0), [](Eac3& f) { f.numblkscod = 1; })})), twice(seq({i0, D(0)}))},
        {"convsync_missing_in_first_frame", 170, blocks_run(1, 6, {}), repeat_sync(1, 6, 6)},
        {"convsync_missing_every_sixth_block", 171, blocks_run(2, 6, {0}), repeat_sync(2, 6, 3)},
        {"incomplete_frame_set_at_end", 172, repeat_sync(1, 4, 6), repeat_sync(1, 12, 6)},
        {"incomplete_frame_set_3_blocks", 172, repeat_sync(3, 3, 2), repeat_sync(3, 4, 2)},
        {"converted_stream_type", 187, seq({with(i0, [](Eac3& f) { f.strmtyp = 2; f.frmsizecod = 10; })}),
         seq({i0})},
    };
}

// Each sequence runs in a fresh analysis and must finish with code 0, so these rules are recorded
// as results rather than stopping the analysis.
TEST(Mode1Rules, EachRuleFiresAndStaysQuietOnItsCounterpart)
{
    testing::internal::CaptureStdout();  // out-of-order warnings of some cases
    for (const Rule& r : mode1_rules()) {
        if (!r.fires.empty()) {
            Analysis a;
            ASSERT_EQ(a.run(r.fires), 0) << r.name;
            EXPECT_EQ(a.status(r.code), VXPI_ST_FAIL) << r.name << " should fire " << r.code;
            // Index 0 marks that the failing run recorded a failure.
            EXPECT_EQ(a.st->results[0], 1) << r.name;
        }
        Analysis b;
        ASSERT_EQ(b.run(r.passes), 0) << r.name;
        EXPECT_EQ(b.status(r.code), VXPI_ST_PASS) << r.name << " should not fire " << r.code;
    }
    testing::internal::GetCapturedStdout();
}

TEST(Mode1Rules, CrcErrorOfAnyFrameIsCode166)
{
    // CRC status 1 and CRC status 2 on the dependent frame both fail code 166.
    for (int crc : {1, 2}) {
        Analysis a;
        a.add(I(), 0);
        a.add(D(0), crc);
        // Flushing closes the timeslice, so the CRC status reaches program 0 of the previous
        // timeslice as well as the state.
        tsi_flush(a.mode, a.st.get());
        EXPECT_EQ(a.status(166), VXPI_ST_FAIL) << crc;
        EXPECT_EQ(a.st->crc_status, crc);
        EXPECT_EQ(a.st->prev.programs[0].crc_status, crc);
    }
    Analysis ok;
    ok.run(seq({I(), D(0), I()}));
    EXPECT_EQ(ok.status(166), VXPI_ST_PASS);
    EXPECT_EQ(ok.st->crc_status, 0);
}

TEST(Mode1Rules, CleanStreamsRecordNothing)
{
    const Seq streams[] = {seq({I(), I(), I()}), seq({I(), D(0), I(), D(0)}), repeat_sync(1, 24, 6),
                           repeat_sync(2, 12, 3), seq({I(), I(1), I(2), I(), I(1), I(2)})};
    for (const Seq& s : streams) {
        Analysis a;
        ASSERT_EQ(a.run(s), 0);
        // Every entry, index 0 included, must stay 0 for these streams.
        for (int k = 0; k < VXPI_NUM_RESULTS; ++k) EXPECT_EQ(a.st->results[k], 0) << "entry " << k;
    }
}

TEST(Timeslices, CountsProgramsChannelsAndRates)
{
    Analysis a;
    Eac3 i0 = I();
    i0.acmod = 7;
    i0.lfeon = 1;
    i0.words = 768;  // 384 kbps at 6 blocks
    vxpi_tsi_answer_t ans{};
    a.add(i0, 0, &ans);
    EXPECT_EQ(ans.ts_complete, 0);  // nothing completed before the first I0
    a.add(D(0, 0x0200, 2));
    a.add(I(1));
    // The second I0 closes the first timeslice, which is then found in prev and reported through
    // an answer that points at the state.
    a.add(i0, 0, &ans);
    EXPECT_EQ(ans.ts_complete, 1);
    EXPECT_EQ(ans.result, a.st.get());
    const vxpi_timeslice_t& ts = a.st->prev;
    EXPECT_EQ(ts.num_programs, 2);
    const vxpi_program_t& p0 = ts.programs[0];
    EXPECT_EQ(p0.num_deps, 1);
    EXPECT_EQ(p0.total_chans, 8);  // 5.1 plus the Lrs/Rrs pair
    EXPECT_EQ(p0.lfe_chans, 1);
    // An I0 of 768 words plus the default 256-word D0 gives 1024 words, and 384 plus 128 kbps.
    EXPECT_EQ(p0.words, 768 + 256);
    EXPECT_FLOAT_EQ(p0.data_rate, 384.0f + 128.0f);
    EXPECT_EQ(p0.chan_present[6], 1);   // Lrs, Rrs
    EXPECT_EQ(p0.chan_present[15], 1);  // LFE
    EXPECT_EQ(ts.programs[1].total_chans, 2);
    EXPECT_EQ(a.st->ts_count, 1);
    EXPECT_EQ(a.st->frame_count, 4);
    // The expected overall rate adds the closed timeslice (512 for program 0 and 128 for I1) to
    // the 384 of the I0 already added, then halves the sum.
    EXPECT_FLOAT_EQ(a.st->overall_rate, (512.0f + 128.0f + 384.0f) / 2.0f);
    tsi_flush(a.mode, a.st.get());
    EXPECT_EQ(a.st->ts_count, 2);
    // After the flush, two timeslices of 1536 samples at 48 kHz have been played.
    EXPECT_NEAR(a.st->play_time, 2 * 1536.0 / 48000.0, 1e-6);
}

TEST(Timeslices, StructuralErrors)
{
    struct Case { const char* name; Seq frames; const char* msg; };
    const Case cases[] = {
        {"dependent_first", seq({D(0)}), "Dependent stream type has no associated independent frames."},
        {"i1_before_i0", seq({I(1)}), "First independent frame is not I0."},
        {"same_dependent_twice", seq({I(), D(0), D(0)}), "Multiple dependent frames exist with same substream ID."},
        {"same_program_twice", seq({I(), I(1), I(1)}), "Multiple independent frames exist for the same program."},
        {"reserved_stream_type", seq({with(I(), [](Eac3& f) { f.strmtyp = 3; })}), "Streamtype is not supported."},
    };
    // Each case stops at the first frame that returns an error, and the message must carry the
    // source location suffix " (src/tsi".
    for (const Case& c : cases) {
        Analysis a;
        testing::internal::CaptureStdout();
        int rc = 0;
        for (const F& x : c.frames)
            if ((rc = a.add(x.f)) != 0) break;
        const std::string err = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, VXPI_TSI_ERR) << c.name;
        EXPECT_NE(err.find(std::string("ERROR: Invalid bitstream detected.  ") + c.msg + " (src/tsi"),
                  std::string::npos)
            << c.name << ": " << err;
    }
    // Order problems are warnings only.
    Analysis a;
    testing::internal::CaptureStdout();
    // D1 without D0 and I2 without I1 are only out of order: warnings are printed and the run
    // still returns 0.
    EXPECT_EQ(a.run(seq({I(), D(1), I(2)})), 0);
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("WARNING: Invalid bitstream detected.  Dependent frames are out of order.\n"), std::string::npos);
    EXPECT_NE(err.find("WARNING: Invalid bitstream detected.  Indpendent frames are out of order.\n"), std::string::npos);
}

TEST(Timeslices, StatusCombination)
{
    struct Case { int32_t crc, field, out, rc; };
    // Examples: a field of -1 takes the CRC status, CRC 1 wins over a field of 2, CRC -1 leaves a
    // field of 2 unchanged, and CRC 3 is rejected with VXPI_TSI_ERR, leaving the field at 0.
    const Case cases[] = {{0, -1, 0, 0}, {1, -1, 1, 0}, {2, -1, 2, 0}, {0, 0, 0, 0},  {2, 0, 2, 0},
                          {0, 2, 2, 0},  {1, 2, 1, 0},  {0, 1, 1, 0},  {-1, 0, -1, 0}, {-1, 2, 2, 0},
                          {3, 0, 0, VXPI_TSI_ERR}};
    for (const Case& c : cases) {
        int32_t f = c.field;
        EXPECT_EQ(tsi_determinestatus(c.crc, &f), c.rc) << c.crc << "," << c.field;
        EXPECT_EQ(f, c.out) << c.crc << "," << c.field;
    }
}

TEST(Results, MergeKeepsFailuresAndUpgradesWarnings)
{
    int8_t stream[VXPI_NUM_RESULTS] = {};
    int8_t ts[VXPI_NUM_RESULTS] = {};
    ts[101] = VXPI_ST_WARN;
    ts[102] = VXPI_ST_FAIL;
    // A warning and a failure in the timeslice both carry into the empty stream results.
    tsc_merge(ts, stream);
    EXPECT_EQ(stream[101], VXPI_ST_WARN);
    EXPECT_EQ(stream[102], VXPI_ST_FAIL);
    tsc_tsinit(ts);
    ts[101] = VXPI_ST_FAIL;
    ts[102] = VXPI_ST_WARN;
    ts[0] = 1;
    // A failure upgrades a stored warning, a warning never lowers a stored failure, and index 0 is
    // carried across.
    tsc_merge(ts, stream);
    EXPECT_EQ(stream[101], VXPI_ST_FAIL);
    EXPECT_EQ(stream[102], VXPI_ST_FAIL);
    EXPECT_EQ(stream[0], 1);
    tsc_tsinit(ts);
    // An empty timeslice after tsc_tsinit leaves the stored statuses unchanged.
    tsc_merge(ts, stream);
    EXPECT_EQ(stream[101], VXPI_ST_FAIL);
}

// Every pair of statuses at every code: the merge is one rule per entry.
TEST(Results, MergeRuleForEveryPairOfStatusesAtEveryCode)
{
    const int8_t st[3] = {VXPI_ST_PASS, VXPI_ST_FAIL, VXPI_ST_WARN};
    // merged[dst][src]
    const int8_t merged[3][3] = {{VXPI_ST_PASS, VXPI_ST_FAIL, VXPI_ST_WARN},
                                 {VXPI_ST_FAIL, VXPI_ST_FAIL, VXPI_ST_FAIL},
                                 {VXPI_ST_WARN, VXPI_ST_FAIL, VXPI_ST_WARN}};
    // Table rule: a passing destination takes the source status, a failing one stays failed, and a
    // warning becomes a failure only when the source failed. dst cycles with k and src with k / 3,
    // so each run of nine entries holds all nine pairs, and the shift moves which pair falls on
    // which entry.
    for (int shift = 0; shift < 9; ++shift) {
        int8_t src[VXPI_NUM_RESULTS] = {};
        int8_t dst[VXPI_NUM_RESULTS] = {};
        for (int k = 1; k < VXPI_NUM_RESULTS; ++k) {
            dst[k] = st[(k + shift) % 3];
            src[k] = st[(k / 3 + shift) % 3];
        }
        tsc_merge(src, dst);
        for (int k = 1; k < VXPI_NUM_RESULTS; ++k)
            EXPECT_EQ(dst[k], merged[(k + shift) % 3][(k / 3 + shift) % 3]) << "entry " << k << " shift " << shift;
        // Entry 0 starts at 0 in both arrays and must stay 0.
        EXPECT_EQ(dst[0], 0);
    }
}

// The analysis resets and copies only the records a timeslice had written;
// the timeslices must still equal what a full initialisation and a full copy
// give, whether the next timeslice has more, fewer or other substreams.
TEST(Timeslices, ResetAndCopyMatchFullInitialisationAndCopy)
{
    // A fully initialised timeslice is the reference for what reset records must look like.
    auto init = std::make_unique<vxpi_timeslice_t>();
    tsi_tsinit(init.get());
    const std::vector<Seq> slices = {
        seq({I(), D(0), D(1), I(1), D(0), I(2)}),
        seq({I()}),
        seq({I(), I(1), D(0), D(2), I(3), D(7)}),
        seq({I(), D(0)}),
        seq({I(), D(0)}),  // the same again: the copy to the previous timeslice is left out
        seq({I(), I(1), I(2), I(3), I(4), I(5), I(6), I(7)}),
        seq({I(), D(3)}),
    };
    for (int mode : {VXPI_MODE_PRIMARY, VXPI_MODE_BLURAY_PRIMARY}) {
        Analysis a(mode);
        testing::internal::CaptureStdout();  // out-of-order warnings
        auto last = std::make_unique<vxpi_timeslice_t>();
        for (size_t n = 0; n < slices.size(); ++n) {
            for (const F& x : slices[n]) ASSERT_EQ(a.add(x.f), 0);
            // Snapshot of the open timeslice, taken before it is closed.
            std::memcpy(last.get(), &a.st->cur, sizeof(*last));
            // Adding an I0 closes the timeslice, except after the last slice, where the flush does
            // it.
            ASSERT_EQ(n + 1 < slices.size() ? a.add(I()) : tsi_flush(mode, a.st.get()), 0);
            const vxpi_timeslice_t& prev = a.st->prev;
            const vxpi_timeslice_t& cur = a.st->cur;
            EXPECT_EQ(prev.num_programs, last->num_programs) << "timeslice " << n;
            // The closed timeslice must equal the snapshot, both by tsi_compare_ts and program by
            // program.
            EXPECT_EQ(tsi_compare_ts(&prev, last.get()), 0) << "timeslice " << n;
            for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
                EXPECT_TRUE(prev.programs[i] == last->programs[i]) << "timeslice " << n << " program " << i;
                // The next timeslice holds its I0 only (none after the flush).
                vxpi_program_t expect = init->programs[i];
                // Only program 0 of the new timeslice holds data, the I0 just added, and all of
                // its dependent records must match the initialised ones.
                if (i == 0 && n + 1 < slices.size()) {
                    expect = cur.programs[0];
                    for (const vxpi_frame_info_t& d : cur.programs[0].dep) EXPECT_TRUE(d == init->programs[0].dep[0]);
                }
                EXPECT_TRUE(cur.programs[i] == expect) << "timeslice " << n << " program " << i;
            }
        }
        testing::internal::GetCapturedStdout();
        // After the final flush, no written entry of the open timeslice is left set.
        for (uint16_t w : a.st->cur.written) EXPECT_EQ(w, 0);
    }
}

TEST(OtherModes, SecondaryAudioWarningsAndBluRayRules)
{
    testing::internal::CaptureStdout();
    {
        Analysis a(VXPI_MODE_HDDVD_SECONDARY);
        a.run(seq({I(), I()}));
        EXPECT_EQ(a.status(176), VXPI_ST_WARN);  // 2/0 secondary audio
        // Warnings alone leave index 0 at 0.
        EXPECT_EQ(a.st->results[0], 0);
        Analysis b(VXPI_MODE_HDDVD_SECONDARY);
        // An acmod 3 I0 with mixing metadata and a program scale, followed by a D0, must fail
        // three codes.
        b.run(seq({with(I(), [](Eac3& f) { f.acmod = 3; f.mixmdate = 1; f.pgmscle[0] = 1; }), D(0)}));
        EXPECT_EQ(b.status(105), VXPI_ST_FAIL);
        EXPECT_EQ(b.status(173), VXPI_ST_FAIL);
        EXPECT_EQ(b.status(101), VXPI_ST_FAIL);
    }
    {
        Eac3 s = I();
        s.acmod = 1;
        s.words = 384;
        s.mixmdate = 1;
        s.mixdef = 3;
        s.mixdeflen = 6;
        s.mixdata2e = 1;
        s.extpgm_scale_e[1] = 1;  // extpgmcscle
        Analysis a(VXPI_MODE_BLURAY_SECONDARY);
        // With mixdef 3 this Blu-ray secondary frame only warns on 182 and passes 179 and 180.
        a.run(seq({s, s}));
        EXPECT_EQ(a.status(182), VXPI_ST_WARN);
        EXPECT_EQ(a.status(179), VXPI_ST_PASS);
        EXPECT_EQ(a.status(180), VXPI_ST_PASS);
        EXPECT_EQ(a.st->results[0], 0);
        // Switching to mixdef 1 with drcsrc set warns on 178 and fails 190 and 191.
        s.mixdef = 1;
        s.drcsrc = 1;
        Analysis b(VXPI_MODE_BLURAY_SECONDARY);
        b.run(seq({s, s}));
        EXPECT_EQ(b.status(178), VXPI_ST_WARN);
        EXPECT_EQ(b.status(190), VXPI_ST_FAIL);
        EXPECT_EQ(b.status(191), VXPI_ST_FAIL);
    }
    {
        Analysis a(VXPI_MODE_BLURAY_PRIMARY);
        // Two timeslices of I0, D0 and I1 in Blu-ray primary mode.
        a.run(twice(seq({I(), D(0), I(1)})));
        EXPECT_EQ(a.status(117), VXPI_ST_FAIL);  // an E-AC-3 independent substream
        EXPECT_EQ(a.status(113), VXPI_ST_FAIL);  // two programs
        EXPECT_EQ(a.status(141), VXPI_ST_PASS);  // D0 of 512 bytes
        EXPECT_EQ(a.status(129), VXPI_ST_PASS);
    }
    {
        Analysis a(VXPI_MODE_NONE);
        // With no mode set, even bsid 11 records nothing.
        a.run(seq({with(I(), [](Eac3& f) { f.bsid = 11; }), I()}));
        for (int k = 0; k < VXPI_NUM_RESULTS; ++k) EXPECT_EQ(a.st->results[k], 0);
    }
    testing::internal::GetCapturedStdout();
}

TEST(OtherModes, UnknownModeIsAnError)
{
    vxpi_frame_info_t f{};
    int8_t r[VXPI_NUM_RESULTS] = {};
    testing::internal::CaptureStdout();
    // Mode 9 matches no known mode: the frame check and the program check both return
    // VXPI_TSC_ERR_MODE, each with its own message.
    EXPECT_EQ(tsc_chkfrm(9, &f, r), VXPI_TSC_ERR_MODE);
    auto ts = std::make_unique<vxpi_timeslice_t>();
    EXPECT_EQ(tsc_chkprg(9, 0, ts.get(), ts.get(), r, 0), VXPI_TSC_ERR_MODE);
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("ERROR: Unknown compliance mode requested (src/"), std::string::npos);
    EXPECT_NE(err.find("ERROR: Unknown compliance mode (src/"), std::string::npos);
}

}  // namespace
