// Configuration records against the streams they describe: "avcC" and
// "hvcC" fields against the first SPS, the AudioSpecificConfig against the
// sample entry's rate and against the syntax elements of the raw data
// blocks. Each check fires on one changed field and is silent without it;
// ffmpeg-made streams pass with no stream-check line.
#include "adts_validator.h"
#include "config_record_checks.h"
#include "es_aac.h"
#include "es_param_sets.h"
#include "test_video_fixtures.h"

#include <functional>

namespace {

using namespace vfix;
using vtest::console_capture_t;
using tsup::bit_writer;

// Prefix of every stream-check line the validators print. The expected outputs are built from it,
// and config_file_test uses it to pick those lines out of all captured output.
#define SV "[SV]   : "

// Lets a unique_ptr call sink_destroy, so the validator is released even when a later EXPECT or
// ASSERT leaves the test early.
struct sink_deleter_t {
    void operator()(es_sink_t* s) const { sink_destroy(s); }
};
using sink_ptr = std::unique_ptr<es_sink_t, sink_deleter_t>;

// ---------------------------------------------------------------------------
// AVC

// An SPS NAL unit of the given profile, constraint byte and level, with
// seq_parameter_set_id, and for the High profiles chroma_format_idc and the
// bit depths, then a few fields of the rest.
Bytes avc_sps(uint32_t profile, uint32_t flags, uint32_t level, uint32_t sps_id = 0, uint32_t chroma = 1,
              uint32_t depth_luma = 0, uint32_t depth_chroma = 0)
{
    bit_writer b;
    // Writes profile_idc, the constraint-flag byte and level_idc as 8 bits each, then
    // seq_parameter_set_id as Exp-Golomb, so an id of 32 (used below) is still writable.
    b.put(profile, 8).put(flags, 8).put(level, 8).ue(sps_id);
    // Only these High profiles carry chroma_format_idc and the bit depths. The two zero bits that
    // follow are qpprime_y_zero_transform_bypass_flag and seq_scaling_matrix_present_flag, so no
    // scaling lists follow.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
        b.ue(chroma).ue(depth_luma).ue(depth_chroma).put(0, 1).put(0, 1);
    }
    // The rest of the SPS: log2_max_frame_num_minus4 0, pic_order_cnt_type 2 (no further POC
    // fields), one reference frame, no gaps, 4x3 macroblocks (64x48), frame_mbs_only 1,
    // direct_8x8_inference 1, and no cropping or VUI.
    b.ue(0).ue(2).ue(1).put(0, 1).ue(3).ue(2).put(1, 1).put(1, 1).put(0, 1).put(0, 1);
    b.rbsp_trailing_bits();
    // The header byte 0x67 (nal_ref_idc 3, type 7) is prepended after escaping, because emulation
    // prevention applies to the payload only.
    return cat(Bytes{0x67}, escape_rbsp(b.bytes()));
}

// One fixed PPS that every AVC case puts in its record. Only avc_pps_without_head adds a second,
// one-byte PPS.
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};

// An avcC with the given header fields and, when ext is given, the
// extension of the High profiles (chroma_format, bit depths).
Bytes avc_record(uint32_t profile, uint32_t compat, uint32_t level, const std::vector<Bytes>& sps,
                 const std::vector<Bytes>& pps, const Bytes& ext = {})
{
    // The avcC header: version 1, the three profile and level bytes, then 0xFF (reserved bits and
    // lengthSizeMinusOne 3), then 0xE0 with the SPS count in its low five bits.
    Bytes out = cat(u8(1), u8(profile), u8(compat), u8(level), u8(0xFF), u8(0xE0 | sps.size()));
    for (const Bytes& s : sps) {
        // Each parameter set is stored as a 16-bit big-endian length followed by the NAL unit
        // bytes, in the order given. Message numbers such as "SPS 2" count from 1 in that order.
        out = cat(out, u16(s.size()), s);
    }
    // Unlike the SPS count, the PPS count takes the whole byte.
    out = cat(out, u8(pps.size()));
    for (const Bytes& p : pps) {
        out = cat(out, u16(p.size()), p);
    }
    // With an empty ext the record ends after the PPS array.
    // avc_agrees_through_emulation_prevention relies on this, giving a High-profile record without
    // the extension.
    return cat(out, ext);
}

Bytes high_ext(uint32_t chroma, uint32_t luma, uint32_t chroma_depth)
{
    // Each field sits under its reserved 1 bits: chroma_format under six (0xFC), each bit depth
    // minus 8 under five (0xF8). The final 0 is numOfSequenceParameterSetExt. Example: high_ext(1,
    // 2, 0) gives FD FA F8 00.
    return Bytes{uint8_t(0xFC | chroma), uint8_t(0xF8 | luma), uint8_t(0xF8 | chroma_depth), 0};
}

// One sample-entry case. result is the value sink_sample_entry must return, and output is compared
// in full, so any extra line also fails.
struct record_case_t {
    const char* name;
    bool hevc;
    Bytes record;
    int result;
    std::string output;  // the whole standard output of the sample entry
};

std::vector<record_case_t> avc_cases()
{
    // Shared by most cases: High profile, no constraint flags, level_idc 30, 4:2:0 and 8-bit,
    // matching high_ext(1, 0, 0).
    const Bytes high = avc_sps(100, 0, 30);
    const Bytes main_base = avc_sps(77, 0x80, 30);  // Main, constraint_set0_flag: also Baseline
    // Level 0 with no constraint flags: 64 00 00 needs an emulation prevention byte.
    const Bytes escaped = avc_sps(100, 0, 0);
    // Record fields that claim more than the SPS (other profile, extra compatibility flags, lower
    // level, a broken unit) expect 1 with an ERROR. Fields that claim less, or that the SPS
    // constraint flags cover, and the AVC extension fields expect 0 with a WARNING. In
    // avc_level_1b_two_ways, record level 11 with flag 0x10 against SPS level 9 yields only the
    // compatibility line.
    return {
        {"avc_agrees", false, avc_record(100, 0, 30, {high}, {k_pps}, high_ext(1, 0, 0)), 0, ""},
        {"avc_agrees_through_emulation_prevention", false, avc_record(100, 0, 0, {escaped}, {k_pps}), 0, ""},
        {"avc_profile_main_over_high_sps", false, avc_record(77, 0, 30, {high}, {k_pps}), 1,
         SV "ERROR: avcC AVCProfileIndication (77) differs from profile_idc (100) of the first SPS\n"},
        {"avc_profile_declared_by_constraint_flag", false, avc_record(66, 0x80, 30, {main_base}, {k_pps}), 0,
         SV "WARNING: avcC AVCProfileIndication (66) differs from profile_idc (77) of the first SPS, whose "
            "constraint flags declare conformance to it\n"},
        {"avc_compat_flag_sps_lacks", false, avc_record(100, 0x40, 30, {high}, {k_pps}), 1,
         SV "ERROR: avcC profile_compatibility (0x40) sets flags that the first SPS does not set (0x00)\n"},
        {"avc_compat_flag_record_lacks", false, avc_record(77, 0x00, 30, {main_base}, {k_pps}), 0,
         SV "WARNING: avcC profile_compatibility (0x00) lacks flags that the first SPS sets (0x80)\n"},
        {"avc_level_below_sps", false, avc_record(100, 0, 21, {high}, {k_pps}), 1,
         SV "ERROR: avcC AVCLevelIndication (21) is below level_idc (30) of the first SPS\n"},
        {"avc_level_above_sps", false, avc_record(100, 0, 40, {high}, {k_pps}), 0,
         SV "WARNING: avcC AVCLevelIndication (40) is above level_idc (30) of the first SPS\n"},
        {"avc_level_1b_two_ways", false, avc_record(66, 0x10, 11, {avc_sps(66, 0x00, 9)}, {k_pps}), 1,
         SV "ERROR: avcC profile_compatibility (0x10) sets flags that the first SPS does not set (0x00)\n"},
        {"avc_ext_chroma_format", false, avc_record(100, 0, 30, {high}, {k_pps}, high_ext(0, 0, 0)), 0,
         SV "WARNING: avcC chroma_format (0) differs from chroma_format_idc (1) of the first SPS\n"},
        {"avc_ext_bit_depth_luma", false, avc_record(100, 0, 30, {high}, {k_pps}, high_ext(1, 2, 0)), 0,
         SV "WARNING: avcC bit_depth_luma_minus8 (2) differs from bit_depth_luma_minus8 (0) of the first SPS\n"},
        {"avc_ext_bit_depth_chroma", false,
         avc_record(110, 0, 30, {avc_sps(110, 0, 30, 0, 1, 2, 2)}, {k_pps}, high_ext(1, 2, 0)), 0,
         SV "WARNING: avcC bit_depth_chroma_minus8 (0) differs from bit_depth_chroma_minus8 (2) of the first SPS\n"},
        {"avc_sps_not_an_sps", false, avc_record(100, 0, 30, {cat(Bytes{0x68}, Bytes(high.begin() + 1, high.end()))},
                                                 {k_pps}),
         1, SV "ERROR: avcC SPS 1 has another NAL unit type\n"},
        {"avc_sps_cut_before_its_id", false, avc_record(66, 0, 30, {{0x67, 66, 0, 30}}, {k_pps}), 1,
         SV "ERROR: avcC SPS 1 ends before its mandatory fields\n"},
        {"avc_second_sps_id_out_of_range", false, avc_record(100, 0, 30, {high, avc_sps(100, 0, 30, 32)}, {k_pps}),
         1, SV "ERROR: avcC SPS 2 has a field out of its range\n"},
        {"avc_pps_without_head", false, avc_record(100, 0, 30, {high}, {k_pps, {0x68}}), 1,
         SV "ERROR: avcC PPS 2 ends before its mandatory fields\n"},
    };
}

// ---------------------------------------------------------------------------
// HEVC

struct hevc_fields_t {
    uint32_t space = 0;
    uint32_t tier = 0;
    uint32_t profile = 1;
    uint32_t compat = 0x60000000;  // Main and Main 10
    // The default level_idc, which hevc_sps also writes. cut_units_end_cleanly checks for 93 after
    // parsing.
    uint32_t level = 93;
    uint32_t chroma = 1;
    uint32_t luma_depth = 0;
    uint32_t chroma_depth = 0;
    // hevc_picture_size_after_the_conformance_window shows how chroma_format_idc scales these: 4
    // in 4:2:0 removes 8 luma samples, 4 in 4:4:4 removes 4.
    uint32_t crop_right = 0;   // conformance window offsets, in chroma units
    uint32_t crop_bottom = 0;
};

// An HEVC SPS NAL unit with two temporal sub-layers (profile and level of
// the first sub-layer present), so the walk has to skip their fields.
Bytes hevc_sps(const hevc_fields_t& f)
{
    bit_writer b;
    // max_sub_layers_minus1 of 1 makes profile_tier_level carry one sub-layer entry after the
    // general fields.
    b.put(0, 4).put(1, 3).put(1, 1);  // vps id, max_sub_layers_minus1, temporal_id_nesting
    b.put(f.space, 2).put(f.tier, 1).put(f.profile, 5).put(f.compat, 32).put(0x9, 4).put(0, 44);
    b.put(f.level, 8);
    b.put(1, 1).put(1, 1);  // sub_layer_profile_present_flag, sub_layer_level_present_flag
    // While max_sub_layers_minus1 is above 0, two reserved bits follow for each index from it up
    // to 7, here 7 pairs (14 bits).
    b.put(0, 2 * 7);        // reserved_zero_2bits
    // The sub-layer profile (88 bits) and its level_idc 90. Because 90 differs from the general
    // 93, a parser that stops at the wrong level field reports the wrong level.
    b.put(0, 88).put(90, 8);
    b.ue(0).ue(f.chroma);
    // separate_colour_plane_flag exists only for 4:4:4, so the bit is written only when chroma is
    // 3.
    if (f.chroma == 3) {
        b.put(0, 1);
    }
    // Writes width 64 and height 48, then conformance_window_flag 1 with left 0, the given right,
    // top 0 and the given bottom offset.
    b.ue(64).ue(48).put(1, 1).ue(0).ue(f.crop_right).ue(0).ue(f.crop_bottom);  // size, conformance window
    // After the bit depths comes log2_max_pic_order_cnt_lsb_minus4 4, then trailing bits; nothing
    // past that is written.
    b.ue(f.luma_depth).ue(f.chroma_depth).ue(4);
    b.rbsp_trailing_bits();
    // The two-byte header 0x42 0x01 is NAL type 33 (SPS), layer 0, temporal_id_plus1 1.
    return cat(Bytes{0x42, 0x01}, escape_rbsp(b.bytes()));
}

Bytes hevc_record(const hevc_fields_t& f, const Bytes& sps)
{
    // Built from f, independently of the SPS bytes, so the two can disagree. The layout is:
    // version 1, space/tier/profile byte, 32 compatibility flags, constraint bytes 0x90 and five
    // zeros, level, then reserved-padded fields with chromaFormat and the bit depths. Next come
    // 0x0F (one temporal layer, nested, 4-byte lengths) and three complete arrays of one unit
    // each, for VPS (32), SPS (33) and PPS (34).
    return cat(u8(1), u8((f.space << 6) | (f.tier << 5) | f.profile), u32(f.compat), u8(0x90), bw::zeros(5),
               u8(f.level), u16(0xF000), u8(0xFC), u8(0xFC | f.chroma), u8(0xF8 | f.luma_depth),
               u8(0xF8 | f.chroma_depth), u16(0), u8(0x0F), u8(3), cat(u8(0xA0), u16(1), u16(4), Bytes{0x40, 1, 0xC, 1}),
               cat(u8(0xA1), u16(1), u16(sps.size()), sps), cat(u8(0xA2), u16(1), u16(4), Bytes{0x44, 1, 0xC1, 0x72}));
}

std::vector<record_case_t> hevc_cases()
{
    // The SPS every case starts from. Cases differ only in the record, except hevc_tier_below_sps,
    // which changes the SPS instead.
    const hevc_fields_t sps;
    // One field of the record changed, the SPS as before.
    auto changed = [&](const std::function<void(hevc_fields_t&)>& edit) {
        hevc_fields_t r = sps;
        edit(r);
        return hevc_record(r, hevc_sps(sps));
    };
    hevc_fields_t high_tier = sps;
    high_tier.tier = 1;
    // Profile 2 is covered by the SPS compatibility flags, so it only warns, while profile 3 is an
    // error. Unlike the AVC extension, chroma format and bit depth mismatches here return 1.
    return {
        {"hevc_agrees", true, hevc_record(sps, hevc_sps(sps)), 0, ""},
        {"hevc_profile_space", true, changed([](hevc_fields_t& r) { r.space = 1; }), 1,
         SV "ERROR: hvcC general_profile_space (1) differs from general_profile_space (0) of the first SPS\n"},
        {"hevc_tier_below_sps", true, hevc_record(sps, hevc_sps(high_tier)), 1,
         SV "ERROR: hvcC general_tier_flag (0) is below general_tier_flag (1) of the first SPS\n"},
        {"hevc_tier_above_sps", true, changed([](hevc_fields_t& r) { r.tier = 1; }), 0,
         SV "WARNING: hvcC general_tier_flag (1) is above general_tier_flag (0) of the first SPS\n"},
        {"hevc_profile_idc", true, changed([](hevc_fields_t& r) { r.profile = 3; }), 1,
         SV "ERROR: hvcC general_profile_idc (3) differs from general_profile_idc (1) of the first SPS\n"},
        {"hevc_profile_idc_declared_by_compatibility", true, changed([](hevc_fields_t& r) { r.profile = 2; }), 0,
         SV "WARNING: hvcC general_profile_idc (2) differs from general_profile_idc (1) of the first SPS, whose "
            "compatibility flags declare conformance to it\n"},
        {"hevc_compat_flag_sps_lacks", true, changed([](hevc_fields_t& r) { r.compat = 0x70000000; }), 1,
         SV "ERROR: hvcC general_profile_compatibility_flags (0x70000000) sets flags that the first SPS does not set "
            "(0x60000000)\n"},
        {"hevc_compat_flag_record_lacks", true, changed([](hevc_fields_t& r) { r.compat = 0x40000000; }), 0,
         SV "WARNING: hvcC general_profile_compatibility_flags (0x40000000) lacks flags that the first SPS sets "
            "(0x60000000)\n"},
        {"hevc_level_below_sps", true, changed([](hevc_fields_t& r) { r.level = 90; }), 1,
         SV "ERROR: hvcC general_level_idc (90) is below general_level_idc (93) of the first SPS\n"},
        {"hevc_level_above_sps", true, changed([](hevc_fields_t& r) { r.level = 120; }), 0,
         SV "WARNING: hvcC general_level_idc (120) is above general_level_idc (93) of the first SPS\n"},
        {"hevc_chroma_format", true, changed([](hevc_fields_t& r) { r.chroma = 2; }), 1,
         SV "ERROR: hvcC chromaFormat (2) differs from chroma_format_idc (1) of the first SPS\n"},
        {"hevc_bit_depth_luma", true, changed([](hevc_fields_t& r) { r.luma_depth = 2; }), 1,
         SV "ERROR: hvcC bitDepthLumaMinus8 (2) differs from bit_depth_luma_minus8 (0) of the first SPS\n"},
        {"hevc_bit_depth_chroma", true, changed([](hevc_fields_t& r) { r.chroma_depth = 2; }), 1,
         SV "ERROR: hvcC bitDepthChromaMinus8 (2) differs from bit_depth_chroma_minus8 (0) of the first SPS\n"},
        {"hevc_sps_array_holds_a_pps", true, hevc_record(sps, Bytes{0x44, 0x01, 0xC1, 0x72}), 1,
         SV "ERROR: hvcC SPS 1 has another NAL unit type\n"},
    };
}

class config_record_test : public ::testing::TestWithParam<record_case_t> {};

TEST_P(config_record_test, check_fires_on_its_field_only)
{
    const record_case_t& c = GetParam();
    es_sink_t* raw = nullptr;
    // The validator is picked by codec. Its other arguments are the same in every case.
    ASSERT_EQ(c.hevc ? hevc_validator_new(&raw, 1, "v", nullptr, 0, 1) : h264_validator_new(&raw, 1, "v", nullptr, 1),
              0);
    // Ownership passes to the deleter only once creation succeeded, so a failed ASSERT leaves
    // nothing to destroy.
    sink_ptr sink(raw);
    // Exactly sized, so a read past the record is caught by ASan.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.record.size()]);
    std::memcpy(exact.get(), c.record.data(), c.record.size());
    entry_t e(c.hevc ? "hvcC" : "avcC", c.record);
    // Points the entry's dsi at the exact-size copy, so the validator reads the record from that
    // buffer, not from the one inside entry_t.
    e.se.dsi = exact.get();
    console_capture_t cap;
    // Capture covers only the sample-entry call, so output is judged for that call alone.
    cap.begin();
    const int r = sink_sample_entry(sink.get(), &e.se);
    cap.end();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.out, c.output);
}

std::vector<record_case_t> all_record_cases()
{
    // AVC cases first, then the HEVC cases moved in. Names must differ across both lists because
    // they become gtest parameter names.
    std::vector<record_case_t> all = avc_cases();
    for (record_case_t& c : hevc_cases()) {
        all.push_back(std::move(c));
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(records, config_record_test, ::testing::ValuesIn(all_record_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Parameter sets cut anywhere never make the parsers read past them.
TEST(config_param_sets, cut_units_end_cleanly)
{
    const Bytes avc = avc_sps(100, 0, 30);
    const Bytes hevc = hevc_sps(hevc_fields_t{});
    // Every strict prefix of the HEVC SPS is parsed, from 0 bytes up to all but the last byte.
    for (size_t n = 0; n < hevc.size(); ++n) {
        std::unique_ptr<unsigned char[]> exact(new unsigned char[n + 1]);
        // Only the first n bytes are copied, and n is the length passed to the parser.
        std::memcpy(exact.get(), hevc.data(), n);
        es_hevc_sps_head_t h;
        const es_ps_parse_t r = es_hevc_sps_parse_head(exact.get(), n, &h);
        // A cut unit must report ES_PS_PARSE_OK exactly when the head marks its format fields
        // complete. It must not report OK while missing them, nor fail after reading them all.
        EXPECT_EQ(r == ES_PS_PARSE_OK, h.format_complete) << n;
        // The AVC SPS is shorter, so only its own prefixes are parsed. The result is ignored; the
        // call only has to finish within the given length.
        if (n < avc.size()) {
            std::memcpy(exact.get(), avc.data(), n);
            es_avc_sps_head_t a;
            es_avc_sps_parse_head(exact.get(), n, &a);
        }
    }
    es_hevc_sps_head_t h;
    ASSERT_EQ(es_hevc_sps_parse_head(hevc.data(), hevc.size(), &h), ES_PS_PARSE_OK);
    EXPECT_EQ(h.general_level_idc, 93);
    EXPECT_EQ(h.general_profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(h.chroma_format_idc, 1u);
    EXPECT_EQ(h.cropped_width, 64u);
    EXPECT_EQ(h.cropped_height, 48u);
    EXPECT_EQ(h.general_constraint_bytes[0], 0x90);
    // Worked out: profile 1, compatibility 0x60000000 bit-reversed to 6, tier 0 as L, level 93,
    // then constraint byte 0x90 with the trailing zero bytes dropped.
    EXPECT_EQ(es_hevc_codec_string("hvc1", h.general_profile_space, h.general_tier_flag, h.general_profile_idc,
                                   h.general_profile_compatibility_flags, h.general_constraint_bytes,
                                   h.general_level_idc),
              "hvc1.1.6.L93.90");
}

// The conformance window counts in chroma samples: 4:2:0 halves both
// directions, 4:4:4 neither; a window as large as the picture leaves no
// picture size.
TEST(config_param_sets, hevc_picture_size_after_the_conformance_window)
{
    struct size_case {
        uint32_t chroma;
        uint32_t right;
        uint32_t bottom;
        uint32_t width;
        uint32_t height;
    };
    // 4:2:0: 64-2*4=56 and 48-2*4=40. 4:2:2: 56 and 48-4=44. 4:4:4: 60 and 44. The last case
    // removes 2*32=64 columns, the whole width, and expects both dimensions as 0 even with no
    // bottom offset.
    for (const size_case& c : {size_case{1, 4, 4, 56, 40}, size_case{2, 4, 4, 56, 44}, size_case{3, 4, 4, 60, 44},
                               size_case{1, 32, 0, 0, 0}}) {
        hevc_fields_t f;
        f.chroma = c.chroma;
        f.crop_right = c.right;
        f.crop_bottom = c.bottom;
        const Bytes sps = hevc_sps(f);
        es_hevc_sps_head_t h;
        ASSERT_EQ(es_hevc_sps_parse_head(sps.data(), sps.size(), &h), ES_PS_PARSE_OK) << c.chroma;
        EXPECT_EQ(h.cropped_width, c.width) << c.chroma;
        EXPECT_EQ(h.cropped_height, c.height) << c.chroma;
    }
}

// RFC 6381 codec strings from parameter-set fields: AVC bytes in
// hexadecimal; HEVC with the profile space letter, reversed compatibility
// flags, tier letter and the constraint bytes up to the last non-zero one.
TEST(config_param_sets, codec_strings)
{
    // Each of profile, constraint byte and level becomes two lowercase hex digits: 100→64, 0→00,
    // 30→1e, and 66→42, 0xC0→c0, 12→0c.
    EXPECT_EQ(es_avc_codec_string("avc1", 100, 0, 30), "avc1.64001e");
    EXPECT_EQ(es_avc_codec_string("avc3", 66, 0xC0, 12), "avc3.42c00c");
    const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t some[6] = {0xB0, 0, 0x20, 0, 0, 0};
    // Profile space 0 adds no letter, and all-zero constraint bytes add nothing after the level.
    EXPECT_EQ(es_hevc_codec_string("hev1", 0, 0, 1, 0x60000000, none, 120), "hev1.1.6.L120");
    // Space 2 gives the prefix B, compatibility 0x20000000 reverses to 4, tier 1 gives H, and the
    // bytes B0, 0, 20 are kept up to the last non-zero one.
    EXPECT_EQ(es_hevc_codec_string("hvc1", 2, 1, 2, 0x20000000, some, 150), "hvc1.B2.4.H150.B0.0.20");
}

// ---------------------------------------------------------------------------
// AAC: AudioSpecificConfig

struct asc_case_t {
    const char* name;
    Bytes asc;
    int result;
    es_asc_t expected;
};

// Builds the expected parse result; parameters follow the order of the fields set.
es_asc_t asc_of(uint32_t aot, uint32_t core, uint32_t index, uint32_t rate, uint32_t channels, bool sbr, bool ps,
                uint32_t ext_rate)
{
    es_asc_t a;
    a.audio_object_type = aot;
    a.core_object_type = core;
    a.sampling_frequency_index = index;
    a.sampling_frequency = rate;
    a.channel_configuration = channels;
    a.sbr_present = sbr;
    a.ps_present = ps;
    a.extension_sampling_frequency = ext_rate;
    return a;
}

std::vector<asc_case_t> asc_cases()
{
    return {
        {"lc_48k_stereo", bit_writer().put(2, 5).put(3, 4).put(2, 4).put(0, 3).bytes(), 0,
         asc_of(2, 2, 3, 48000, 2, false, false, 0)},
        {"explicit_frequency", bit_writer().put(2, 5).put(15, 4).put(50000, 24).put(1, 4).put(0, 3).bytes(), 0,
         asc_of(2, 2, 15, 50000, 1, false, false, 0)},
        {"explicit_sbr", bit_writer().put(5, 5).put(6, 4).put(2, 4).put(3, 4).put(2, 5).put(0, 3).bytes(), 0,
         asc_of(5, 2, 6, 24000, 2, true, false, 48000)},
        {"backward_compatible_sbr_and_ps",
         bit_writer().put(2, 5).put(6, 4).put(1, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(1, 1).put(3, 4)
             .put(0x548, 11).put(1, 1).bytes(),
         0, asc_of(2, 2, 6, 24000, 1, true, true, 48000)},
        {"cut_in_channel_configuration", Bytes{0x11}, 1, asc_of(2, 2, 2, 64000, 0, false, false, 0)},
    };
}

class asc_test : public ::testing::TestWithParam<asc_case_t> {};

TEST_P(asc_test, fields_read)
{
    const asc_case_t& c = GetParam();
    es_asc_t a;
    ASSERT_EQ(es_asc_parse(c.asc.data(), c.asc.size(), &a), c.result);
    // For a failing parse the fields are not compared, so the expected struct of such a case is
    // never checked.
    if (c.result != 0) {
        return;
    }
    EXPECT_EQ(a.audio_object_type, c.expected.audio_object_type);
    EXPECT_EQ(a.core_object_type, c.expected.core_object_type);
    EXPECT_EQ(a.sampling_frequency_index, c.expected.sampling_frequency_index);
    EXPECT_EQ(a.sampling_frequency, c.expected.sampling_frequency);
    EXPECT_EQ(a.channel_configuration, c.expected.channel_configuration);
    EXPECT_EQ(a.sbr_present, c.expected.sbr_present);
    EXPECT_EQ(a.ps_present, c.expected.ps_present);
    EXPECT_EQ(a.extension_sampling_frequency, c.expected.extension_sampling_frequency);
}

INSTANTIATE_TEST_SUITE_P(asc, asc_test, ::testing::ValuesIn(asc_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct rate_case_t {
    const char* name;
    es_asc_t asc;
    uint32_t sample_rate;
    int result;
    std::string output;
};

std::vector<rate_case_t> rate_cases()
{
    // LC at index 4 (44100 Hz). The SBR config has a 24000 Hz core and 48000 Hz output, and either
    // rate in the sample entry passes.
    const es_asc_t lc = asc_of(2, 2, 4, 44100, 2, false, false, 0);
    const es_asc_t sbr = asc_of(5, 2, 6, 24000, 2, true, false, 48000);
    return {
        {"equal", lc, 44100, 0, ""},
        {"sbr_output_rate", sbr, 48000, 0, ""},
        {"sbr_core_rate", sbr, 24000, 0, ""},
        {"above_16_bits", asc_of(2, 2, 0, 96000, 2, false, false, 0), 0, 0, ""},
        {"differs", lc, 48000, 1,
         SV "ERROR: AudioSpecificConfig sampling frequency (44100 Hz, samplingFrequencyIndex 4) differs from the "
            "sample entry's SampleRate (48000)\n"},
        {"differs_with_sbr", sbr, 44100, 1,
         SV "ERROR: AudioSpecificConfig sampling frequency (24000 Hz, samplingFrequencyIndex 6, SBR 48000 Hz) differs "
            "from the sample entry's SampleRate (44100)\n"},
        {"double_without_sbr_signalled", asc_of(2, 2, 6, 24000, 2, false, false, 0), 48000, 0,
         SV "WARNING: AudioSpecificConfig sampling frequency (24000 Hz, samplingFrequencyIndex 6) is half the sample "
            "entry's SampleRate (48000): only implicitly signalled SBR would explain it\n"},
    };
}

class aac_rate_test : public ::testing::TestWithParam<rate_case_t> {};

TEST_P(aac_rate_test, sample_entry_rate)
{
    const rate_case_t& c = GetParam();
    console_capture_t cap;
    cap.begin();
    // Takes an already parsed config and the entry rate; nothing is read from bytes.
    const int r = aac_check_sample_rate(c.asc, c.sample_rate);
    cap.end();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(rates, aac_rate_test, ::testing::ValuesIn(rate_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// AAC: raw data blocks

// A silent individual_channel_stream: long window, max_sfb sections all of
// the zero codebook; optional pulse and TNS data.
void silent_ics(bit_writer& b, bool with_info, uint32_t max_sfb, bool pulse = false, bool tns = false)
{
    // Writes only the ICS fields; the element id and tag come from the caller.
    b.put(100, 8);  // global_gain
    if (with_info) {
        // ics_info: reserved bit 0, window_sequence 0 (one long window), window_shape 0, max_sfb
        // in 6 bits, no predictor data. Shared-window CPE channels omit it.
        b.put(0, 1).put(0, 2).put(0, 1).put(max_sfb, 6).put(0, 1);
    }
    if (max_sfb > 0) {
        // sections of the zero codebook: 31 bands (escape), then the rest
        b.put(0, 4).put(31, 5).put(max_sfb - 31, 5);
    }
    b.put(pulse ? 1 : 0, 1);
    if (pulse) {
        // number_pulse 1 (two pulses) from band 3, each pulse with a 5-bit offset and 4-bit
        // amplitude, written as two 9-bit runs of ones.
        b.put(1, 2).put(3, 6).put(0x1FF, 9).put(0x1FF, 9);
    }
    b.put(tns ? 1 : 0, 1);
    if (tns) {
        // One filter: coef_res 1, length 20, order 2, direction 0, coef_compress 1. Each
        // coefficient therefore takes 4-1=3 bits: 0 and 7.
        b.put(1, 2).put(1, 1).put(20, 6).put(2, 5).put(0, 1).put(1, 1).put(0, 3).put(7, 3);
    }
    b.put(0, 1);  // gain_control_data_present
}

// Eight short windows in three groups, sections of the zero codebook.
void silent_short_ics(bit_writer& b)
{
    // window_sequence 2 (eight short windows), max_sfb 14 in 4 bits. Grouping bits 1011011 put
    // windows in groups {0,1}, {2,3,4} and {5,6,7}, hence three groups.
    b.put(100, 8).put(0, 1).put(2, 2).put(0, 1).put(14, 4).put(0b1011011, 7);
    for (int g = 0; g < 3; ++g) {
        // Short-window section lengths use 3 bits with 7 as the escape, so 7+7+0 gives one
        // zero-codebook section of 14 bands per group.
        b.put(0, 4).put(7, 3).put(7, 3).put(0, 3);  // 7 + 7 bands
    }
    b.put(0, 1).put(1, 1);  // no pulse; TNS
    for (int w = 0; w < 8; ++w) {
        // Only window 2 has a TNS filter.
        b.put(w == 2 ? 1 : 0, 1);
        if (w == 2) {
            // coef_res 0, length 5, order 1, direction 1, no compression: the single coefficient
            // takes 3 bits, here 3.
            b.put(0, 1).put(5, 4).put(1, 3).put(1, 1).put(0, 1).put(3, 3);
        }
    }
    b.put(0, 1);
}

Bytes block(const std::function<void(bit_writer&)>& body)
{
    bit_writer b;
    body(b);
    // Every block ends with the END element, then is padded to a byte boundary.
    b.put(ES_AAC_END, 3);
    return b.align().bytes();
}

struct walk_case_t {
    const char* name;
    Bytes block;
    es_aac_walk_end_t end;
    // Only SCE, CPE and LFE elements are listed, in stream order; FIL and DSE elements are skipped
    // over but not listed.
    std::vector<es_aac_element_t> channel_elements;
};

std::vector<walk_case_t> walk_cases()
{
    // Tag 0, ics_info with max_sfb 40, pulse and TNS, so the walk must skip all three kinds of
    // side data.
    const auto sce = [](bit_writer& b) { b.put(ES_AAC_SCE, 3).put(0, 4); silent_ics(b, true, 40, true, true); };
    const auto cpe_common = [](bit_writer& b) {
        // Tag 1 with common_window 1: one ics_info is shared and the two ICS that follow omit it.
        b.put(ES_AAC_CPE, 3).put(1, 4).put(1, 1);
        b.put(0, 1).put(0, 2).put(0, 1).put(33, 6).put(0, 1);  // shared ics_info
        // ms_mask_present 1 requires one ms_used bit per band, 33 bits for max_sfb 33.
        b.put(1, 2).put(0x1FFFFFFFF, 33);                     // ms_mask_present 1, ms_used per band
        silent_ics(b, false, 33);
        silent_ics(b, false, 33);
    };
    const auto lfe = [](bit_writer& b) { b.put(ES_AAC_LFE, 3).put(0, 4); silent_ics(b, true, 0); };
    // A count of 15 escapes to an 8-bit esc_count: 15+3-1=17 fill bytes follow.
    const auto fil = [](bit_writer& b) { b.put(ES_AAC_FIL, 3).put(15, 4).put(3, 8).put(0, 17 * 8); };
    // data_byte_align_flag 1 aligns the bit position before the 2 data bytes, so the walk must
    // align too.
    const auto dse = [](bit_writer& b) { b.put(ES_AAC_DSE, 3).put(0, 4).put(1, 1).put(2, 8).align().put(0x4C61, 16); };
    return {
        {"silent_sce", block(sce), ES_AAC_WALK_END, {ES_AAC_SCE}},
        {"fil_dse_then_5_1", block([&](bit_writer& b) {
             fil(b);
             dse(b);
             sce(b);
             cpe_common(b);
             cpe_common(b);
             lfe(b);
         }),
         ES_AAC_WALK_END, {ES_AAC_SCE, ES_AAC_CPE, ES_AAC_CPE, ES_AAC_LFE}},
        {"short_windows_with_tns", block([](bit_writer& b) { b.put(ES_AAC_SCE, 3).put(0, 4); silent_short_ics(b); }),
         ES_AAC_WALK_END, {ES_AAC_SCE}},
        {"spectral_data_stops_the_walk", block([](bit_writer& b) {
             // A CPE without a common window whose first ICS uses codebook 1 over 10 bands, so
             // spectral data follows. The walk lists the CPE and ends with ES_AAC_WALK_SPECTRAL.
             b.put(ES_AAC_CPE, 3).put(0, 4).put(0, 1).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(10, 6).put(0, 1);
             b.put(1, 4).put(10, 5).put(0, 64);
         }),
         ES_AAC_WALK_SPECTRAL, {ES_AAC_CPE}},
        {"coupling_channel_is_not_walked", block([](bit_writer& b) { b.put(ES_AAC_CCE, 3).put(0, 32); }),
         ES_AAC_WALK_UNSUPPORTED, {}},
        {"cut_inside_an_element", Bytes{0x00, 0x19}, ES_AAC_WALK_CUT, {ES_AAC_SCE}},
    };
}

class aac_walk_test : public ::testing::TestWithParam<walk_case_t> {};

TEST_P(aac_walk_test, elements_counted_in_order)
{
    const walk_case_t& c = GetParam();
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.block.size()]);
    std::memcpy(exact.get(), c.block.data(), c.block.size());
    es_aac_block_walk_t w;
    // The return value is ignored; the outcome is judged by w.end and the listed elements.
    es_aac_walk_raw_data_block(exact.get(), c.block.size(), &w);
    EXPECT_EQ(w.end, c.end);
    // Count is asserted first so the loop never indexes past what the walk filled.
    ASSERT_EQ(w.num_channel_elements, c.channel_elements.size());
    for (size_t i = 0; i < c.channel_elements.size(); ++i) {
        EXPECT_EQ(w.channel_elements[i], c.channel_elements[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(blocks, aac_walk_test, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct element_case_t {
    const char* name;
    uint32_t channel_configuration;
    Bytes block;
    int result;
    std::string output;
};

std::vector<element_case_t> element_cases()
{
    const Bytes silent_sce = block([](bit_writer& b) { b.put(ES_AAC_SCE, 3).put(0, 4); silent_ics(b, true, 0); });
    // A CPE with common_window 0, so each of its two ICS carries its own ics_info.
    const Bytes silent_sce_cpe = block([](bit_writer& b) {
        b.put(ES_AAC_SCE, 3).put(0, 4);
        silent_ics(b, true, 0);
        b.put(ES_AAC_CPE, 3).put(0, 4).put(0, 1);
        silent_ics(b, true, 0);
        silent_ics(b, true, 0);
    });
    // A CPE with spectral data: only its id is known.
    const Bytes loud_cpe = block([](bit_writer& b) {
        b.put(ES_AAC_CPE, 3).put(0, 4).put(0, 1).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(10, 6).put(0, 1);
        b.put(1, 4).put(10, 5).put(0, 64);
    });
    // The message says "holds" when the whole block was walked and "begins with" when the walk
    // stopped at spectral data. In the second case only the known prefix is compared, so a CPE
    // prefix passes for configuration 2 but fails for 6.
    return {
        {"mono_agrees", 1, silent_sce, 0, ""},
        {"sce_and_cpe_agree_with_3", 3, silent_sce_cpe, 0, ""},
        {"prefix_agrees_with_2", 2, loud_cpe, 0, ""},
        {"whole_block_short_of_config_6", 6, silent_sce_cpe, 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 6 calls for SCE CPE CPE LFE, but the raw_data_block of "
            "access unit 1 holds SCE CPE\n"},
        {"whole_block_beyond_config_1", 1, silent_sce_cpe, 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 1 calls for SCE, but the raw_data_block of access unit 1 "
            "holds SCE CPE\n"},
        {"stereo_frames_under_config_6", 6, loud_cpe, 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 6 calls for SCE CPE CPE LFE, but the raw_data_block of "
            "access unit 1 begins with CPE\n"},
        {"config_0_not_checked", 0, loud_cpe, 0, ""},
    };
}

class aac_element_test : public ::testing::TestWithParam<element_case_t> {};

TEST_P(aac_element_test, channel_configuration_against_elements)
{
    const element_case_t& c = GetParam();
    // Only the channel configuration varies; the other config fields stay those of 48 kHz LC.
    const es_asc_t asc = asc_of(2, 2, 3, 48000, c.channel_configuration, false, false, 0);
    // A fresh state per case, so each message reports access unit 1.
    aac_element_check_t state;
    console_capture_t cap;
    cap.begin();
    const int r = aac_check_raw_data_block(asc, c.block.data(), static_cast<uint32_t>(c.block.size()), &state);
    cap.end();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cap.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(elements, aac_element_test, ::testing::ValuesIn(element_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Whole files: ffmpeg-made streams, and copies with one field changed

std::string config_media(const std::string& name)
{
    return std::string(VIDEO_TEST_DATA_DIR) + "/../config/" + name;
}

// The payload of the first box of the given type (searched as bytes).
size_t box_payload(const std::vector<uint8_t>& file, const char* type)
{
    // Starts at 4, since a box type follows its 4-byte size. Returns the offset just past the
    // type; 0 then means not found. The first match wins, even inside unrelated data.
    for (size_t i = 4; i + 4 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, type, 4) == 0) {
            return i + 4;
        }
    }
    return 0;
}

// The AudioSpecificConfig inside an "esds" payload: after the
// DecoderSpecificInfo tag (5) and its expandable size.
size_t asc_offset(const std::vector<uint8_t>& file)
{
    const size_t esds = box_payload(file, "esds");
    // Skips the 4 version and flag bytes of the esds payload. Only a tag 5 whose first size byte
    // has its continuation bit set is taken.
    for (size_t i = esds + 4; esds != 0 && i + 2 < file.size(); ++i) {
        if (file[i] == 5 && (file[i + 1] & 0x80) != 0) {
            size_t p = i + 1;
            // Walks the size bytes while the high bit is set. Example: 05 80 80 80 02 leaves p on
            // 02, and the config starts right after it.
            while (p < file.size() && (file[p] & 0x80) != 0) {
                ++p;
            }
            return p + 1;
        }
    }
    return 0;
}

enum track_kind_t { k_avc_track, k_hevc_track, k_aac_track };

struct file_case_t {
    const char* name;
    const char* file;
    track_kind_t kind;
    // Changes one field of the file; null: the file as it is.
    std::function<void(std::vector<uint8_t>&)> patch;
    int result;
    std::string output;  // the stream-check lines of the run
};

void set_channel_configuration(std::vector<uint8_t>& f, uint8_t channels)
{
    const size_t a = asc_offset(f);
    ASSERT_NE(a, 0u);
    // With an object type below 31, the 4-bit channel configuration sits in bits 6..3 of the
    // second config byte. The mask 0x87 keeps the index's low bit and the three bits below.
    // Example: 6 sets 0x30.
    f[a + 1] = static_cast<uint8_t>((f[a + 1] & 0x87) | (channels << 3));
}

std::vector<file_case_t> file_cases()
{
    const auto avcc_byte = [](size_t offset, uint8_t value) {
        // Offsets into the avcC payload: 1 is AVCProfileIndication, 2 is profile_compatibility.
        return [=](std::vector<uint8_t>& f) { f[box_payload(f, "avcC") + offset] = value; };
    };
    const auto hvcc_byte = [](size_t offset, uint8_t value) {
        // Offsets into the hvcC payload: 1 is the space/tier/profile byte, 12 is
        // general_level_idc, 17 is bitDepthLumaMinus8 under its reserved bits (0xFA gives 2).
        return [=](std::vector<uint8_t>& f) { f[box_payload(f, "hvcC") + offset] = value; };
    };
    const auto channels = [](uint8_t c) { return [=](std::vector<uint8_t>& f) { set_channel_configuration(f, c); }; };
    return {
        {"h264_high_passes", "h264_high.mp4", k_avc_track, nullptr, 0, ""},
        {"h264_high10_passes", "h264_high10.mp4", k_avc_track, nullptr, 0, ""},
        {"hevc_main_passes", "hevc_main.mp4", k_hevc_track, nullptr, 0, ""},
        {"aac_mono_passes", "aac_mono.mp4", k_aac_track, nullptr, 0, ""},
        {"aac_stereo_passes", "aac_stereo.mp4", k_aac_track, nullptr, 0, ""},
        {"aac_5_1_passes", "aac_51.mp4", k_aac_track, nullptr, 0, ""},
        {"aac_44100_passes", "aac_stereo_44100.mp4", k_aac_track, nullptr, 0, ""},
        {"h264_avcc_says_main", "h264_high.mp4", k_avc_track, avcc_byte(1, 77), 1,
         SV "ERROR: avcC AVCProfileIndication (77) differs from profile_idc (100) of the first SPS\n"},
        {"h264_avcc_compatibility_flag_not_in_sps", "h264_high10.mp4", k_avc_track, avcc_byte(2, 0x40), 1,
         SV "ERROR: avcC profile_compatibility (0x40) sets flags that the first SPS does not set (0x00)\n"},
        {"hevc_hvcc_says_main_still_picture", "hevc_main.mp4", k_hevc_track, hvcc_byte(1, 0x03), 1,
         SV "ERROR: hvcC general_profile_idc (3) differs from general_profile_idc (1) of the first SPS\n"},
        {"hevc_hvcc_level_too_low", "hevc_main.mp4", k_hevc_track, hvcc_byte(12, 20), 1,
         SV "ERROR: hvcC general_level_idc (20) is below general_level_idc (30) of the first SPS\n"},
        {"hevc_hvcc_says_10_bit", "hevc_main.mp4", k_hevc_track, hvcc_byte(17, 0xFA), 1,
         SV "ERROR: hvcC bitDepthLumaMinus8 (2) differs from bit_depth_luma_minus8 (0) of the first SPS\n"},
        {"aac_stereo_under_config_6", "aac_stereo.mp4", k_aac_track, channels(6), 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 6 calls for SCE CPE CPE LFE, but the raw_data_block of "
            "access unit 1 begins with CPE\n"},
        {"aac_mono_under_config_2", "aac_mono.mp4", k_aac_track, channels(2), 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 2 calls for CPE, but the raw_data_block of access unit 1 "
            "begins with SCE\n"},
        {"aac_5_1_under_config_2", "aac_51.mp4", k_aac_track, channels(2), 1,
         SV "ERROR: AudioSpecificConfig channelConfiguration 2 calls for CPE, but the raw_data_block of access unit 1 "
            "begins with SCE\n"},
        {"aac_44100_says_48000", "aac_stereo_44100.mp4", k_aac_track,
         [](std::vector<uint8_t>& f) {
             const size_t a = asc_offset(f);
             ASSERT_NE(a, 0u);
             // samplingFrequencyIndex 4 -> 3: the low bit sits in the next byte.
             f[a + 1] = static_cast<uint8_t>(f[a + 1] | 0x80);
             // Index 4 (0100) becomes 3 (0011): the upper three bits in the low bits of byte a go
             // from 010 to 001, and the low bit in bit 7 of the next byte is set.
             f[a] = static_cast<uint8_t>((f[a] & 0xF8) | 1);
         },
         1,
         SV "ERROR: AudioSpecificConfig sampling frequency (48000 Hz, samplingFrequencyIndex 3) differs from the "
            "sample entry's SampleRate (44100)\n"},
    };
}

class config_file_test : public ::testing::TestWithParam<file_case_t> {};

TEST_P(config_file_test, verdict_and_stream_check_lines)
{
    const file_case_t& c = GetParam();
    // Reading first checks that the media exists and provides the bytes to patch; unpatched cases
    // play the original path.
    std::vector<uint8_t> bytes = vtest::read_file(config_media(c.file));
    ASSERT_FALSE(bytes.empty()) << c.file;
    vtest::temp_folder_t dir;
    std::string path = config_media(c.file);
    if (c.patch) {
        c.patch(bytes);
        // A patched copy goes to a temporary folder, leaving the file on disk unchanged for later
        // cases.
        path = dir.prefix() + "patched.mp4";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), bytes.size(), 1, f), 1u);
        std::fclose(f);
    }
    es_sink_t* sink = nullptr;
    switch (c.kind) {
    // AVC and HEVC tracks are checked by their video validators, AAC tracks by the ADTS validator.
    case k_avc_track: ASSERT_EQ(h264_validator_new(&sink, 1, "v", nullptr, 1), 0); break;
    case k_hevc_track: ASSERT_EQ(hevc_validator_new(&sink, 1, "v", nullptr, 0, 1), 0); break;
    case k_aac_track: ASSERT_EQ(adts_validator_new(&sink, 1, "a", nullptr, 1), 0); break;
    }
    console_capture_t cap;
    cap.begin();
    const int r = vtest::play_track(path, 1, sink);
    cap.end();
    // Any non-zero result from play_track counts as 1.
    EXPECT_EQ(r != 0 ? 1 : 0, c.result) << r;
    std::string lines;
    size_t pos = 0;
    // Keeps only text from each prefix up to and including its newline, so other console output
    // never affects the comparison.
    while ((pos = cap.out.find(SV, pos)) != std::string::npos) {
        const size_t end = cap.out.find('\n', pos);
        lines += cap.out.substr(pos, end - pos + 1);
        pos = end;
    }
    EXPECT_EQ(lines, c.output);
}

INSTANTIATE_TEST_SUITE_P(files, config_file_test, ::testing::ValuesIn(file_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
