// HDR-video signalling: the sample-entry checks of the three sinks, the
// profile and level check against the base and enhancement layers, the
// missing-metadata report, and the bit-level parsers behind them.
#include "test_video_fixtures.h"

#include <algorithm>

namespace {

using namespace vfix;
using vtest::console_capture_t;

// Plays the same role as in the record tests, adding k_el_lmav for the enhancement-layer writer
// under the "lmav" coding name.
enum hdr_sink_t { k_avc, k_hevc, k_el_lmhe, k_el_lmav };

struct sink_deleter_t {
    void operator()(es_sink_t* s) const { sink_destroy(s); }
};
using sink_ptr = std::unique_ptr<es_sink_t, sink_deleter_t>;

// Every sink here gets no folder and a last argument of 1, so only the checks run and no stream is
// written.
sink_ptr make_sink(hdr_sink_t kind)
{
    es_sink_t* s = nullptr;
    switch (kind) {
    case k_avc: EXPECT_EQ(h264_validator_new(&s, 1, "v", nullptr, 1), 0); break;
    case k_hevc: EXPECT_EQ(hevc_validator_new(&s, 1, "v", nullptr, 0, 1), 0); break;
    case k_el_lmhe: EXPECT_EQ(lm_el_validator_new(&s, 1, "v", "lmhe", nullptr, 1), 0); break;
    case k_el_lmav: EXPECT_EQ(lm_el_validator_new(&s, 1, "v", "lmav", nullptr, 1), 0); break;
    }
    return sink_ptr(s);
}

const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};

// AVC-based sinks get an avcC record and the rest an hvcC with two-byte parameter sets; the HDR
// box is added separately through with_hdr.
entry_t plain_entry(hdr_sink_t kind)
{
    if (kind == k_avc || kind == k_el_lmav) {
        return entry_t("avcC", avcc({k_sps}, {k_pps}));
    }
    return entry_t("hvcC", hvcc({{0x40, 0x01}}, {{0x42, 0x01}}, {{0x44, 0x01}}));
}

// ---------------------------------------------------------------------------
// Sample-entry checks

struct entry_case_t {
    const char* name;
    hdr_sink_t sink;
    const char* coding_name;  // null: no HDR box
    Bytes hdr;
    // Sets has_avcE on the entry, the EL configuration box that the refusal messages ask for.
    bool el_box;
    int result;
    const char* output;  // the whole standard output
};

// Prefix of every HDR report; adjacent string literals join it to each message.
#define SV "[SV]   : "

// lumo takes the major and minor version, profile, level, the RPU, EL and BL present flags, then
// the base-layer compatibility id, as the lumo_configuration_fields test reads them back.
std::vector<entry_case_t> entry_cases()
{
    const char* const version = SV "ERROR: velor vision stream compliant with this Velor Vision stream within ISO BMFF spec!\n";
    const char* const single = SV "ERROR: velor vision single track stream, BL, EL and RPU must be present!\n";
    // avc_profile_9_compatible_without_el_box passes with compatibility id 2 and no EL box, while
    // the same entry with id 0 needs one; Bytes{1, 0} reads its missing bytes as zero, so every
    // flag is 0 and the single-track message follows; Bytes{2} reads major 2, minor 0 and fails
    // the version check.
    return {
        // AVC sink.
        {"avc_no_hdr_box", k_avc, nullptr, {}, false, 0, ""},
        {"avc_dual_layer_profile_0", k_avc, "avc1", lumo(1, 0, 0, 3, 1, 1, 1, 0), true, 0, ""},
        {"avc_coding_name_not_avc", k_avc, "hvc1", lumo(1, 0, 0, 3, 1, 1, 1, 0), true, 1,
         "debug, fourcc h,v,c,1 \n" SV "ERROR: velor vision stream, but can't find 'avc*' box\n"},
        {"avc4_is_an_avc_name", k_avc, "avc4", lumo(1, 0, 1, 3, 1, 1, 1, 0), true, 0, ""},
        {"avc_no_el_box", k_avc, "avc3", lumo(1, 0, 0, 3, 1, 1, 1, 0), false, 1,
         SV "single track velor vision, must have EL config box\n"},
        {"avc_profile_9_compatible_without_el_box", k_avc, "avc1", lumo(1, 0, 9, 5, 1, 0, 1, 2), false, 0, ""},
        {"avc_profile_9_without_compat_id_needs_el_box", k_avc, "avc1", lumo(1, 0, 9, 5, 1, 0, 1, 0), false, 1,
         SV "single track velor vision, must have EL config box\n"},
        {"avc_profile_9_without_bl", k_avc, "avc1", lumo(1, 0, 9, 5, 1, 0, 0, 2), false, 1,
         SV "ERROR: velor vision profile 9, BL and RPU must be present!\n"},
        {"avc_profile_9_without_rpu", k_avc, "avc1", lumo(1, 0, 9, 5, 0, 0, 1, 2), false, 1,
         SV "ERROR: velor vision profile 9, BL and RPU must be present!\n"},
        {"avc_version_2_0", k_avc, "avc1", lumo(2, 0, 0, 3, 1, 1, 1, 0), true, 1, version},
        {"avc_version_1_1", k_avc, "avc1", lumo(1, 1, 0, 3, 1, 1, 1, 0), true, 1, version},
        {"avc_short_hdr_box_reads_zero_flags", k_avc, "avc1", Bytes{1, 0}, true, 1, single},
        {"avc_one_byte_hdr_box_reads_zero_minor", k_avc, "avc1", Bytes{2}, true, 1, version},
        {"avc_single_track_without_el_flag", k_avc, "avc1", lumo(1, 0, 1, 3, 1, 0, 1, 0), true, 1, single},
        {"avc_profile_2", k_avc, "avc2", lumo(1, 0, 2, 3, 1, 1, 1, 0), true, 1,
         SV "ERROR: velor vision avc stream, profile should be 0 or 1 or 9!\n"},
        {"lmav_needs_rpu", k_el_lmav, "lmav", lumo(1, 0, 1, 3, 0, 1, 1, 0), false, 1,
         SV "ERROR: velor vision stream, RPU must be present!\n"},
        {"lmav_rpu_only_without_el_box", k_el_lmav, "lmav", lumo(1, 0, 1, 3, 1, 0, 0, 0), false, 0, ""},
        {"lmav_profile_9", k_el_lmav, "lmav", lumo(1, 0, 9, 3, 1, 0, 0, 0), false, 0, ""},
        {"lmav_profile_5", k_el_lmav, "lmav", lumo(1, 0, 5, 3, 1, 0, 0, 0), false, 1,
         SV "ERROR: velor vision avc stream, profile should be 0 or 1 or 9!\n"},
        // HEVC sink.
        {"hevc_no_hdr_box", k_hevc, nullptr, {}, false, 0, ""},
        {"hevc_dual_layer_profile_4", k_hevc, "hev1", lumo(1, 0, 4, 3, 1, 1, 1, 0), true, 0, ""},
        // "hvc1" carries profile 8 only (its base layer plays on any HEVC decoder).
        {"hevc_hvc1_profile_8_accepted", k_hevc, "hvc1", lumo(1, 0, 8, 1, 1, 0, 1, 2), false, 0, ""},
        {"hevc_hvc1_profile_8_without_compat_id_needs_el_box", k_hevc, "hvc1", lumo(1, 0, 8, 1, 1, 0, 1, 0), false,
         1, SV "ERROR: single track velor vision must have EL config box\n"},
        {"hevc_hvc1_profile_5_refused", k_hevc, "hvc1", lumo(1, 0, 5, 3, 1, 0, 1, 0), true, 1,
         SV "ERROR: velor vision stream, but can't find 'hev1' box\n"},
        {"hevc_hvc1_profile_4_refused", k_hevc, "hvc1", lumo(1, 0, 4, 3, 1, 1, 1, 0), true, 1,
         SV "ERROR: velor vision stream, but can't find 'hev1' box\n"},
        {"hevc_hvc2_profile_8_refused", k_hevc, "hvc2", lumo(1, 0, 8, 1, 1, 0, 1, 2), false, 1,
         SV "ERROR: velor vision stream, but can't find 'hev1' box\n"},
        {"hevc_no_el_box", k_hevc, "hev1", lumo(1, 0, 5, 3, 1, 0, 1, 0), false, 1,
         SV "ERROR: single track velor vision must have EL config box\n"},
        {"hevc_profile_8_compatible_without_el_box", k_hevc, "hev1", lumo(1, 0, 8, 1, 1, 0, 1, 1), false, 0, ""},
        {"hevc_profile_8_without_compat_id", k_hevc, "hev1", lumo(1, 0, 8, 1, 1, 0, 1, 0), false, 1,
         SV "ERROR: single track velor vision must have EL config box\n"},
        {"hevc_version_0_9", k_hevc, "hev1", lumo(0, 9, 4, 3, 1, 1, 1, 0), true, 1, version},
        {"hevc_profile_9", k_hevc, "hev1", lumo(1, 0, 9, 3, 1, 1, 1, 0), true, 1,
         SV "ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!\n"},
        {"hevc_profile_0", k_hevc, "hev1", lumo(1, 0, 0, 3, 1, 1, 1, 0), true, 1,
         SV "ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!\n"},
        // Enhancement-layer writer.
        {"el_no_hdr_box", k_el_lmhe, nullptr, {}, false, 0, ""},
        {"el_lmhe_profile_4", k_el_lmhe, "lmhe", lumo(1, 0, 4, 3, 1, 1, 0, 0), false, 0, ""},
        {"el_wrong_coding_name", k_el_lmhe, "hev1", lumo(1, 0, 4, 3, 1, 1, 0, 0), false, 1,
         SV "ERROR: velor vision stream, but can't find 'lmhe' or 'lmav' box\n"},
        {"el_version_1_1", k_el_lmhe, "lmhe", lumo(1, 1, 4, 3, 1, 1, 0, 0), false, 1, version},
        {"el_lmhe_without_rpu", k_el_lmhe, "lmhe", lumo(1, 0, 4, 3, 0, 1, 0, 0), false, 1, single},
        {"el_lmhe_profile_0", k_el_lmhe, "lmhe", lumo(1, 0, 0, 3, 1, 1, 0, 0), false, 1,
         SV "ERROR: velor vision hevc stream, profile should be larger than 1!\n"},
        {"el_lmav_entry_in_hevc_writer_without_rpu", k_el_lmhe, "lmav", lumo(1, 0, 1, 3, 0, 1, 0, 0), false, 0, ""},
    };
}

class video_hdr_entry_test : public ::testing::TestWithParam<entry_case_t> {};

TEST_P(video_hdr_entry_test, entry_accepted_or_refused_with_report)
{
    const entry_case_t& c = GetParam();
    auto sink = make_sink(c.sink);
    entry_t e = plain_entry(c.sink);
    if (c.coding_name != nullptr) {
        // Only cases with a coding name get an HDR box; a null name leaves has_lmvC at 0.
        e.with_hdr(c.coding_name, c.hdr, c.el_box);
    }
    console_capture_t cap;
    cap.begin();
    const int r = sink_sample_entry(sink.get(), &e.se);
    cap.end();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.out, c.output);
    // HDR refusals print only on standard output; unlike the record checks, nothing goes to
    // standard error.
    EXPECT_EQ(cap.err, "");
}

INSTANTIATE_TEST_SUITE_P(entries, video_hdr_entry_test, ::testing::ValuesIn(entry_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A PIFF entry is not checked for HDR video, whatever its HDR box says.
TEST(video_hdr_entry, piff_entry_skips_hdr_checks)
{
    // Each kind gets a PIFF entry whose HDR box has version 7.7, which the version check would
    // refuse, so silent acceptance shows the checks were skipped.
    for (hdr_sink_t kind : {k_avc, k_hevc, k_el_lmhe}) {
        auto sink = make_sink(kind);
        const Bytes cpd = kind == k_avc ? cat(u32(1), k_sps, u32(1), k_pps) : cat(u32(1), Bytes{0x40, 0x01}, u32(1), Bytes{0x42, 0x01});
        entry_t e("PIFF", cpd);
        e.with_hdr("xxxx", lumo(7, 7, 0, 0, 0, 0, 0, 0));
        console_capture_t cap;
        cap.begin();
        EXPECT_EQ(sink_sample_entry(sink.get(), &e.se), 0) << kind;
        sink.reset();  // no HDR flag: no missing-metadata report either
        cap.end();
        EXPECT_EQ(cap.out, "") << kind;
    }
}

// ---------------------------------------------------------------------------
// Profile and level against the layers' parameter sets

struct level_case_t {
    const char* name;
    // Profile and level go into the HDR box; the presence flags and the EL box are derived from
    // the profile in the test body.
    int lm_profile;
    int lm_level;
    Bytes base_sps;  // with NAL header
    Bytes el_rbsp;   // without NAL header
    const char* output;
};

// Puts the one-byte header in front of the escaped RBSP, giving a unit in the form of base_sps.
Bytes with_header(const Bytes& rbsp)
{
    return cat(Bytes{0x67}, escape_rbsp(rbsp));
}

// The libx264 SPS of avc1_plain.mp4: High profile, 160x96, 25 fps, with
// emulation prevention bytes.
const Bytes k_x264_sps = {0x67, 0x64, 0x00, 0x0b, 0xac, 0xd9, 0x42, 0x8d, 0xb0, 0x11, 0x00, 0x00,
                          0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x14, 0x29, 0x96};

// Rates are width × height × fps: 1920×1080×24 = 49,766,400 is level 3, 1280×720×30 = 27,648,000
// is level 2, 3840×2160×60 = 497,664,000 is level 9, 4096×2160×60 maps to 0, and 160×96×25 is
// level 1. Profile 0 accepts 960×540 and 1920×528 but not 1920×544 or the full size; profile 1
// needs the full size.
std::vector<level_case_t> level_cases()
{
    const Bytes fhd24 = with_header(sps_rbsp(1920, 1080, 24));
    const char* const profile_msg = SV "ERROR: velor vision profile setting not correct!\n";
    const char* const level_msg = SV "ERROR: velor vision level setting not correct!\n";
    return {
        {"profile_0_half_size_el_level_3", 0, 3, fhd24, sps_rbsp(960, 540, 24), ""},
        {"profile_0_level_4_expected_3", 0, 4, fhd24, sps_rbsp(960, 540, 24), level_msg},
        {"profile_0_half_height_only", 0, 3, fhd24, sps_rbsp(1920, 528, 24), ""},
        {"profile_0_el_just_over_half_height", 0, 3, fhd24, sps_rbsp(1920, 544, 24), profile_msg},
        {"profile_0_same_size_el", 0, 3, fhd24, sps_rbsp(1920, 1080, 24), profile_msg},
        {"profile_1_same_size_el", 1, 3, fhd24, sps_rbsp(1920, 1080, 24), ""},
        {"profile_1_half_size_el", 1, 3, fhd24, sps_rbsp(960, 540, 24), profile_msg},
        {"profile_9_fails_the_rule", 9, 3, fhd24, sps_rbsp(1920, 1080, 24), profile_msg},
        {"profile_1_uhd60_level_9", 1, 9, with_header(sps_rbsp(3840, 2160, 60)), sps_rbsp(3840, 2160, 60), ""},
        {"profile_1_above_level_9_is_0", 1, 0, with_header(sps_rbsp(4096, 2160, 60)), sps_rbsp(4096, 2160, 60), ""},
        {"profile_0_hd30_level_2", 0, 2, with_header(sps_rbsp(1280, 720, 30)), sps_rbsp(640, 360, 30), ""},
        {"interlaced_base_counts_two_fields", 1, 3, with_header(sps_rbsp(1920, 1080, 24, false)),
         sps_rbsp(1920, 1080, 24), ""},
        {"libx264_base_with_emulation_prevention", 1, 1, k_x264_sps, sps_rbsp(160, 96, 25), ""},
        {"libx264_base_level_2_wrong", 1, 2, k_x264_sps, sps_rbsp(160, 96, 25), level_msg},
    };
}

class video_hdr_level_test : public ::testing::TestWithParam<level_case_t> {};

TEST_P(video_hdr_level_test, layers_checked_once_against_profile_and_level)
{
    const level_case_t& c = GetParam();
    // The enhancement-layer SPS is escaped like the base one but carries no header byte.
    const Bytes el_sps = escape_rbsp(c.el_rbsp);
    // The SPS inside the type-30 unit ends at the next 0x7E, so an escaped SPS holding that byte
    // would be cut short; such a case stops here.
    ASSERT_EQ(std::find(el_sps.begin(), el_sps.end(), 0x7E), el_sps.end());
    auto sink = make_sink(k_avc);
    entry_t e("avcC", avcc({c.base_sps}, {k_pps}));
    // Profile 9 is built single-layer: EL flag 0, compatibility id 1 and no EL box; other profiles
    // get EL flag 1, id 0 and the box, so each entry itself passes.
    const bool single = c.lm_profile == 9;
    e.with_hdr("avc1", lumo(1, 0, c.lm_profile, c.lm_level, 1, single ? 0 : 1, 1, single ? 1 : 0), !single);
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    // Type-30 unit wrapping the enhancement-layer SPS; the SPS ends at the next 0x7E.
    const Bytes el_unit = cat(Bytes{0x7E, 0x01, 0x67}, el_sps, Bytes{0x7E, 0x01, 0x68, 0xCE});
    console_capture_t cap;
    cap.begin();
    // The type-28 unit marks RPU presence, so destroy prints no missing-metadata report; both
    // samples carry the EL SPS, yet the expected output holds at most one message, so the check
    // runs only once.
    EXPECT_EQ(feed(sink.get(), nal_sample({avc_nal(5), avc_nal(28), el_unit})), 0);
    EXPECT_EQ(feed(sink.get(), nal_sample({avc_nal(1), avc_nal(28), el_unit})), 0);
    sink.reset();
    cap.end();
    EXPECT_EQ(cap.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(layers, video_hdr_level_test, ::testing::ValuesIn(level_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Type-30 units that do not carry an SPS (third byte not 0x67), or that are
// too short to, do not trigger the check.
TEST(video_hdr_level, only_type_30_units_with_sps_trigger_the_check)
{
    auto sink = make_sink(k_avc);
    entry_t e("avcC", avcc({with_header(sps_rbsp(1920, 1080, 24))}, {k_pps}));
    e.with_hdr("avc1", lumo(1, 0, 0, 7, 1, 1, 1, 0), true);  // level 7 would be wrong
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    console_capture_t cap;
    cap.begin();
    // Neither type-30 unit carries a full SPS, so the wrong level 7 goes unchecked, while the
    // type-28 unit keeps the missing-metadata report away.
    EXPECT_EQ(feed(sink.get(), nal_sample({avc_nal(28), Bytes{0x7E, 0x01, 0x65, 0x88}, Bytes{0x7E, 0x01, 0x67}})), 0);
    sink.reset();
    cap.end();
    EXPECT_EQ(cap.out, "");
}

// ---------------------------------------------------------------------------
// Missing metadata report at destroy

struct metadata_case_t {
    const char* name;
    hdr_sink_t sink;
    // Whether the entry gets an HDR box; without one, nothing is ever reported.
    bool hdr;
    std::vector<Bytes> units;
    bool reported;
};

std::vector<metadata_case_t> metadata_cases()
{
    // Type 28 counts as metadata for AVC and 62 for HEVC; 30, 63, and for HEVC also 28, do not.
    return {
        {"avc_with_rpu_unit", k_avc, true, {avc_nal(5), avc_nal(28)}, false},
        {"avc_without_rpu_unit", k_avc, true, {avc_nal(5), avc_nal(30)}, true},
        {"avc_without_samples_says_nothing", k_avc, true, {}, false},
        {"avc_not_hdr", k_avc, false, {avc_nal(5)}, false},
        {"hevc_with_rpu_unit", k_hevc, true, {hevc_nal(19), hevc_nal(62)}, false},
        {"hevc_el_unit_is_not_metadata", k_hevc, true, {hevc_nal(19), hevc_nal(63)}, true},
        {"hevc_avc_rpu_type_is_not_metadata", k_hevc, true, {hevc_nal(19), hevc_nal(28)}, true},
        {"el_writer_never_reports", k_el_lmhe, true, {hevc_nal(63)}, false},
    };
}

class video_hdr_metadata_test : public ::testing::TestWithParam<metadata_case_t> {};

TEST_P(video_hdr_metadata_test, destroy_reports_missing_metadata_units)
{
    const metadata_case_t& c = GetParam();
    auto sink = make_sink(c.sink);
    entry_t e = plain_entry(c.sink);
    if (c.hdr) {
        // Name and profile (0 for AVC, 4 otherwise) are picked per sink so the entry itself is
        // accepted.
        const char* name = c.sink == k_avc ? "avc1" : c.sink == k_hevc ? "hev1" : "lmhe";
        e.with_hdr(name, lumo(1, 0, c.sink == k_avc ? 0 : 4, 3, 1, 1, 1, 0), true);
    }
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    console_capture_t cap;
    cap.begin();
    // With no units nothing is fed, so the sink reaches destroy without having seen a sample.
    if (!c.units.empty()) {
        EXPECT_EQ(feed(sink.get(), nal_sample(c.units)), 0);
    }
    // The report is printed at destroy, so the sink is reset inside the capture.
    sink.reset();
    cap.end();
    EXPECT_EQ(cap.out, c.reported ? SV "ERROR: velor vision stream triggered from container, but no related NALs!\n" : "");
}

INSTANTIATE_TEST_SUITE_P(streams, video_hdr_metadata_test, ::testing::ValuesIn(metadata_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Bit-level parsers

TEST(video_hdr_parsers, level_from_pixel_rate_boundaries)
{
    // Each level's upper rate is inclusive: 22,118,400 is still level 1 and one more is level 2;
    // any rate above 497,664,000 gives 0.
    const std::pair<double, uint32_t> rows[] = {
        {0.0, 1},          {22118400.0, 1},  {22118401.0, 2},  {1920.0 * 1080 * 24, 3}, {62208000.0, 4},
        {124416000.0, 5},  {199065600.0, 6}, {248832000.0, 7}, {398131200.0, 8},        {497664000.0, 9},
        {497664001.0, 0},
    };
    for (const auto& [rate, level] : rows) {
        EXPECT_EQ(lm_level_from_pixel_rate(rate), level) << rate;
    }
}

TEST(video_hdr_parsers, lumo_configuration_fields)
{
    lumo_config_t c{};
    const Bytes b = lumo(1, 0, 8, 9, 1, 0, 1, 4);
    // All five bytes are given, the full box as lumo builds it.
    ASSERT_EQ(parse_lumo_sample_entry(b.data(), 5, &c), 0);
    EXPECT_EQ(c.lm_version_major, 1u);
    EXPECT_EQ(c.lm_version_minor, 0u);
    EXPECT_EQ(c.lm_profile, 8u);
    EXPECT_EQ(c.lm_level, 9u);
    EXPECT_EQ(c.rpu_present_flag, 1u);
    EXPECT_EQ(c.el_present_flag, 0u);
    EXPECT_EQ(c.bl_present_flag, 1u);
    EXPECT_EQ(c.lm_bl_signal_compatibility_id, 4u);
    // A 3-byte box: the fields in the missing bytes read as zero.
    const Bytes all_ones(5, 0xFF);
    // From 3 bytes of 0xFF, profile reads 127 from 7 bits, level reads 32 from its one bit in byte
    // 2 followed by five zero bits, and later fields read 0.
    ASSERT_EQ(parse_lumo_sample_entry(all_ones.data(), 3, &c), 0);
    EXPECT_EQ(c.lm_profile, 127u);
    EXPECT_EQ(c.lm_level, 32u);  // the low bit of byte 2, then zeros
    EXPECT_EQ(c.rpu_present_flag, 0u);
    EXPECT_EQ(c.lm_bl_signal_compatibility_id, 0u);
    // A null, empty box still parses and leaves every field at zero.
    ASSERT_EQ(parse_lumo_sample_entry(nullptr, 0, &c), 0);
    EXPECT_EQ(c.lm_version_major, 0u);
}

TEST(video_hdr_parsers, exp_golomb_codes)
{
    struct row_t {
        std::string bits;
        uint32_t value;
    };
    // An Exp-Golomb code of n zeros, a 1, then n value bits gives 2^n − 1 plus those bits, so 8
    // zeros then 8 zero bits give 255; 0xFFFFFFFF is returned for a code with no terminating 1 or
    // with cut value bits.
    const row_t rows[] = {
        {"1", 0},
        {"010", 1},
        {"011", 2},
        {"00100", 3},
        {"000000001000000000", 255},
        {std::string(31, '0') + "1" + std::string(31, '1'), 0xFFFFFFFEu},  // the largest code
        {std::string(32, '0') + "1", 0xFFFFFFFFu},  // no terminating 1 within 31 zeros
        {"00000001", 0xFFFFFFFFu},                   // the value bits are missing
        {"", 0xFFFFFFFFu},
    };
    // Registration is done once before any bbio_create; each row then gets its own reader over its
    // own bytes, destroyed before the next row.
    bbio_buf_reg();
    for (const row_t& r : rows) {
        // One bit is written per character of the row's pattern.
        tsup::bit_writer b;
        for (char ch : r.bits) {
            b.put(ch == '1', 1);
        }
        Bytes data = b.bytes();
        bbio_t* io = bbio_create('b', 'r');
        io->set_buffer(io, data.data(), data.size(), 0);
        EXPECT_EQ(read_ue(io), r.value) << r.bits;
        bbio_call_destroy(io);
    }
}

TEST(video_hdr_parsers, sps_picture_size_and_frame_rate)
{
    struct row_t {
        const char* name;
        Bytes rbsp;
        int32_t width, height;
        float fps;
    };
    // The libx264 SPS without its header and emulation prevention bytes.
    const Bytes x264 = {0x64, 0x00, 0x0b, 0xac, 0xd9, 0x42, 0x8d, 0xb0, 0x11, 0x00, 0x00,
                        0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x0f, 0x14, 0x29, 0x96};
    // sps_rbsp(1920, 1080) codes 120×68 macroblocks, 1920×1088, and crops (1088 − 1080) / 2 = 4
    // units off the bottom, so the parser must report the cropped 1920×1080.
    const row_t rows[] = {
        {"fhd_cropped", sps_rbsp(1920, 1080, 24), 1920, 1080, 24.0f},
        {"uhd", sps_rbsp(3840, 2160, 60), 3840, 2160, 60.0f},
        {"no_timing", sps_rbsp(640, 360, 0), 640, 360, 0.0f},
        {"interlaced", sps_rbsp(720, 576, 25, false), 720, 576, 25.0f},
        {"libx264_high_profile", x264, 160, 96, 25.0f},
    };
    for (const row_t& r : rows) {
        lm_pic_info_t info{};
        ASSERT_EQ(parse_lumo_level_info(r.rbsp.data(), r.rbsp.size(), &info), 0) << r.name;
        EXPECT_EQ(info.width, r.width) << r.name;
        EXPECT_EQ(info.height, r.height) << r.name;
        EXPECT_FLOAT_EQ(info.frame_rate, r.fps) << r.name;
    }
    // Truncated parameter sets are reported, never read past.
    const Bytes full = sps_rbsp(1920, 1080, 24);
    // Every prefix more than three bytes shorter than the full SPS must fail with 1.
    for (size_t n = 0; n + 3 < full.size(); ++n) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n + 1]);
        std::memcpy(exact.get(), full.data(), n);
        lm_pic_info_t info{};
        EXPECT_EQ(parse_lumo_level_info(exact.get(), n, &info), 1) << n;
    }
}

TEST(video_hdr_tables, names_by_profile_and_level)
{
    EXPECT_STREQ(lm_profile_table_s[5], "lmhe.stn");
    EXPECT_STREQ(lm_profile_table_s[9], "lmav.ser");
    EXPECT_STREQ(lm_profile_8_table_s[4], "lmhe.sts");
    // Level entry 3 is "fhd24", matching the boundary test, where 1920×1080×24 maps to level 3.
    EXPECT_STREQ(lm_level_table_s[3], "fhd24");
    EXPECT_STREQ(lm_level_table[9], "09");
    EXPECT_STREQ(lm_profile_table_avc1_hvc1[8], "lmh1.08");
    EXPECT_STREQ(lm_profile_table_avc3_hev1[0], "lmav.00");
}

}  // namespace
