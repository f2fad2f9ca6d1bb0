// Fragmented-MP4 segment validation: the sample-entry checks against CODECS
// and CHANNELS, the HDR-video configuration and picture checks, the E-AC-3
// comparison with "dec3", the per-track outputs in their exact forms, byte
// ranges, and data offsets that leave the file or the range.
#include "fmp4_fixtures.h"

#include "bit_writer.h"
#include "vxpinfo_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fmp4;
using trevant_test::read_file;
using trevant_test::scratch_dir;

// Parameter-set payloads used both to build the avcC and hvcC boxes and to build the expected
// Annex B outputs, so an output comparison only holds while the same constant feeds both sides.
const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes k_vps = {0x40, 0x01, 0x0C, 0x01};
const Bytes k_hsps = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes k_hpps = {0x44, 0x01, 0xC1, 0x72};
// Start code that the output tests expect before every unit written to an Annex B
// elementary-stream file, parameter sets included.
const Bytes k_sc = {0, 0, 0, 1};

// Validates one file (written to a scratch folder) as an init section.
result_t validate_init(mp4_presentation_t* p, const Bytes& file, const scratch_dir& dir, const char* name = "init.mp4")
{
    // The scratch folder gives each test its own path, so files written by one case never reach
    // another.
    const std::string path = dir / name;
    write_bytes(path, file);
    // The presentation keeps what the init section sets up, so a later media segment validated
    // with the same p depends on this call having run first.
    return validate(p, path, segment_record(path, HLS_SEG_INIT));
}

// Renders bytes as uppercase hex pairs, high nibble first, so a failing byte comparison prints
// readably; for example "\xAC\x40" gives "AC40" and an empty string gives an empty string.
std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Reading through unsigned char keeps bytes above 0x7F from sign-extending, so c >> 4
        // stays in 0..15 and indexes the digit table.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// Sample-entry checks

// A dac4 payload whose codecs string is ac-4.02.01.03 (bitstream_version 2,
// one presentation of version 1 with mdcompat 3).
Bytes dac4_v2()
{
    // Each put(value, bits) appends that many bits; the cases "ac4_listed" and
    // "ac4_other_codecs_string" rely on exactly these values giving the codecs string in the
    // comment above, so any changed field changes which strings match.
    tsup::bit_writer b;
    b.put(1, 3).put(2, 7).put(1, 1).put(1, 4).put(1, 9);  // dsi_version ... n_presentations
    b.put(0, 1);                                           // b_program_id
    // align() pads to a byte boundary before the presentation bytes that follow.
    b.put(0, 2).put(0, 32).put(0, 32).align();             // bit rate
    b.put(1, 8).put(2, 8).put(0, 5).put(3, 3).put(0, 8);   // version 1, pres_bytes 2, config 0, mdcompat 3
    return b.bytes();
}

// One row of the sample-entry table: the entry is put into a one-track init section, and code and
// out are compared exactly with what the validator returns.
struct entry_case_t {
    const char* name;
    Bytes entry;
    const char* codecs;    // null: no codec list
    const char* channels;  // null: no CHANNELS
    // 11 is the result whenever a mismatch is printed and 0 when the output is empty, as every row
    // below pairs them.
    int32_t code;
    // Compared in full with the captured output, so every character counts, the trailing newline
    // included.
    std::string out;
};

// Shared expected messages; they must match the validator's wording byte for byte, because the
// test compares whole strings and not substrings.
const std::string k_aac_codecs =
    "[SV]   : ERROR: Mismatch in the codecs attribute value between the AACSampleEntry and the CODECS string in the "
    "master manifest.\n";
const std::string k_ec3_codecs =
    "[SV]   : ERROR: Mismatch in the codecs attribute value between the EC3SampleEntry and the CODECS string in the "
    "master manifest.\n";
const std::string k_ec3_channels =
    "[SV]   : ERROR: Mismatch in the channels attribute value between the Representation 0 element in the "
    "EC3SampleEntry and the CHANNELS string in the master manifest.\n";
const std::string k_ac4_codecs =
    "[SV]   : ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
    "AC4SampleEntry and the CODECS string in the master manifest.\n";
const std::string k_ac4_channels =
    "[SV]   : ERROR: Mismatch in the channels attribute value between the Representation 0 element in the "
    "AC4SampleEntry and the CHANNELS string in the master manifest.\n";

std::vector<entry_case_t> entry_cases()
{
    // A two-channel AAC entry whose expected codecs string is mp4a.40.2, as "aac_listed" shows.
    const Bytes aac = audio_entry("mp4a", 2, 16, 48000, box("esds", esds(asc(2, 3, 2))));
    const Bytes ac3 = audio_entry("ac-3", 2, 16, 48000, box("dac3", zeros(3)));
    // The six channels here are what "ec3_listed_with_channels" matches against CHANNELS "6",
    // while "2" is reported as a channel mismatch.
    const Bytes ec3 = audio_entry("ec-3", 6, 16, 48000, box("dec3", dec3(384, 7, 1)));
    // Adding the type_a extension makes CHANNELS "16" fail twice, with the channel mismatch and
    // the "16/JOC" demand, while "16/JOC" passes.
    const Bytes joc = audio_entry("ec-3", 2, 16, 48000, box("dec3", dec3(384, 7, 1, ec3_extension_t::type_a)));
    const Bytes ac4 = audio_entry("ac-4", 2, 16, 48000, box("dac4", dac4_v2()));
    const Bytes hevc = video_entry("hvc1", 64, 64, "", box("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps})));
    const Bytes avc = video_entry("avc3", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps})));
    // The CODECS value is a comma-separated list, and the entry passes when any item matches, as
    // "aac_listed" shows with avc1 first; "hevc_listed" shows a hev1 string accepted for an hvc1
    // entry, and a null list skips the comparison.
    return {
        {"aac_listed", aac, "avc1.64001f,mp4a.40.2", nullptr, 0, ""},
        {"aac_not_listed", aac, "avc1.64001f,ec-3", nullptr, 11, k_aac_codecs},
        {"aac_without_codec_list", aac, nullptr, nullptr, 0, ""},
        {"ac3_not_listed", ac3, "mp4a.40.2", nullptr, 11,
         "[SV]   : ERROR: Mismatch in the codecs attribute value between the AC3SampleEntry and the CODECS string in "
         "the master manifest.\n"},
        {"ec3_listed_with_channels", ec3, "ec-3", "6", 0, ""},
        {"ec3_not_listed", ec3, "mp4a.40.5", nullptr, 11, k_ec3_codecs},
        {"ec3_channels_differ", ec3, "ec-3", "2", 11, k_ec3_channels},
        {"ec3_joc_with_16", joc, "ec-3", "16", 11,
         k_ec3_channels + "[SV]   : ERROR: CHANNELS attribute should be \"16/JOC\"\n"},
        {"ec3_joc_with_16_joc", joc, "ec-3", "16/JOC", 0, ""},
        {"ac4_listed", ac4, "ac-4.02.01.03", "2", 0, ""},
        {"ac4_other_codecs_string", ac4, "ac-4.02.01.02", nullptr, 11, k_ac4_codecs},
        {"ac4_not_listed", ac4, "mp4a.40.2", nullptr, 11, k_ac4_codecs},
        {"ac4_channels_differ", ac4, "ac-4.02.01.03", "6", 11, k_ac4_channels},
        {"hevc_listed", hevc, "hev1.1.6.L93.B0", nullptr, 0, ""},
        {"hevc_not_listed", hevc, "avc1.64001f", nullptr, 11,
         "[SV]   : ERROR: Mismatch in the codecs attribute value between the HEVC SampleEntry and the CODECS string "
         "in the master manifest.\n"},
        {"avc_listed", avc, "avc3.64001f", nullptr, 0, ""},
        {"avc_not_listed", avc, "hvc1.1.6.L93.B0", nullptr, 11,
         "[SV]   : ERROR: Mismatch in the codecs attribute value between the AVC SampleEntry and the CODECS string "
         "in the master manifest.\n"},
    };
}

class mp4_entry_check_test : public ::testing::TestWithParam<entry_case_t> {};

// Each case builds one track with handler "soun" and the case's entry, and validates it as an init
// section only, so only the checks on the sample entry can produce output.
TEST_P(mp4_entry_check_test, codecs_and_channels)
{
    const entry_case_t& c = GetParam();
    // A null codecs or channels pointer means the attribute is absent, which the rows without a
    // list use to check that no comparison is made.
    presentation_t pres(c.codecs, c.channels);
    scratch_dir dir;
    const result_t r = validate_init(pres.p.get(), init({track(1, "soun", c.entry)}), dir);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
}

// The case name becomes the test name, so every name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(entries, mp4_entry_check_test, ::testing::ValuesIn(entry_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// HDR-video configuration checks

struct hdr_case_t {
    // One row of the HDR-video table; record is the payload of the lmcC box built by lumo.
    const char* name;
    const char* entry_type;
    Bytes record;
    // Whether an enhancement-layer config box (hvcE or avcE) is added; several rows differ from a
    // passing row only in this flag.
    bool el_box;
    const char* codecs;
    int32_t code;
    // Empty means the validator must print nothing and return 0; the rows show that several
    // messages keep their order.
    std::vector<std::string> messages;  // in order, each after "[SV]   : "
};

Bytes hdr_entry(const hdr_case_t& c)
{
    // Copied into a std::string so that == compares the text and not the pointer.
    const std::string type = c.entry_type;
    // These four types take an hvcC and an hvcE box, and every other type takes avcC and avcE, so
    // a new HEVC-family type must be added here or it gets AVC boxes.
    const bool hevc = type == "hvc1" || type == "hev1" || type == "lmhe" || type == "lmh1";
    const Bytes config = hevc ? box("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps})) : box("avcC", avcc({k_sps}, {k_pps}));
    // Only the presence of the EL box matters to these cases; its four zero bytes are never
    // checked.
    const Bytes el = c.el_box ? box(hevc ? "hvcE" : "avcE", zeros(4)) : Bytes{};
    return video_entry(c.entry_type, 64, 64, "", config, box("lmcC", c.record), el);
}

// Expected texts copied exactly from the validator's output, wording included, because the test
// compares whole strings.
const char* const k_hevc_el = "ERROR: single track velor vision must have EL config box.";
const char* const k_version =
    "ERROR: velor vision stream compliant with this Velor Vision stream within ISO BMFF spec!";
const char* const k_rpu = "ERROR: velor vision stream, RPU must be present!";
const char* const k_hevc_profile = "ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!";
const char* const k_avc_el = "ERROR: single track velor vision, must have EL config box";

std::vector<hdr_case_t> hdr_cases()
{
    // The lumo arguments, as the rows vary them, are version major, version minor, profile, level,
    // then the rpu, el and bl flags, a compatibility id and an optional extra byte; "lmhe.05.06"
    // comes from profile 5 and level 6.
    return {
        {"hevc_lmhe_listed", "lmhe", lumo(1, 0, 5, 6, 1, 0, 1, 0), true, "lmhe.05.06", 0, {}},
        {"hevc_lmhe_other_level", "lmhe", lumo(1, 0, 5, 6, 1, 0, 1, 0), true, "lmhe.05.07", 11,
         {"ERROR: The velor vision profile and level (05.06) of the HEVC stream are not in the CODECS string in "
          "master manifest."}},
        {"hevc_lmh1_listed", "lmh1", lumo(1, 0, 5, 6, 1, 0, 1, 0), false, "lmh1.05.06", 0, {}},
        {"hevc_codecs_without_hdr_entry", "hvc1", lumo(1, 0, 8, 6, 1, 0, 1, 1), false, "hvc1.2.4.L93", 11,
         {"ERROR: Missing lmhe or lmh1 in the CODECS (or SUPPLEMENTAL-CODECS) string in master manifest."}},
        {"hevc_without_codec_list", "hvc1", lumo(1, 0, 8, 6, 1, 0, 1, 1), false, nullptr, 0, {}},
        {"hevc_hev1_without_el_box", "lmhe", lumo(1, 0, 5, 6, 1, 0, 1, 0), false, nullptr, 11, {k_hevc_el}},
        {"hevc_profile_8_compatible_without_el_box", "hev1", lumo(1, 0, 8, 6, 1, 0, 1, 4), false, nullptr, 0, {}},
        // With bl_present 0 the compatibility id comes from byte 5.
        {"hevc_compat_id_from_byte_5", "hev1", lumo(1, 0, 8, 6, 1, 0, 0, 0, 3), false, nullptr, 0, {}},
        {"hevc_compat_id_of_byte_4_unused", "hev1", lumo(1, 0, 8, 6, 1, 0, 0, 3, 0), false, nullptr, 11, {k_hevc_el}},
        {"hevc_version_2_0", "lmhe", lumo(2, 0, 5, 6, 1, 0, 1, 0), true, nullptr, 11, {k_version}},
        {"hevc_lmhe_without_rpu", "lmhe", lumo(1, 0, 5, 6, 0, 0, 1, 0), true, nullptr, 11, {k_rpu}},
        {"hevc_profile_9", "hvc1", lumo(1, 0, 9, 6, 1, 0, 1, 0), false, nullptr, 11, {k_hevc_profile}},
        {"avc_lma1_listed", "lma1", lumo(1, 0, 1, 5, 1, 1, 1, 0), true, "lma1.01.05", 0, {}},
        {"avc_lma1_other_level", "lma1", lumo(1, 0, 1, 5, 1, 1, 1, 0), true, "lma1.01.06", 11,
         {"ERROR: Mismatch profile or level is found in the codec attribute value between the LMA1SampleEntry and "
          "the CODECS string in the master manifest."}},
        {"avc_lma1_not_listed", "lma1", lumo(1, 0, 1, 5, 1, 1, 1, 0), true, "avc1.64001f", 11,
         {"ERROR: Missing lmav or lma1 in CODECS string in master manifest.",
          "ERROR: Missing lma1 in CODECS string in master manifest."}},
        {"avc_lmav_with_lma1_listed", "lmav", lumo(1, 0, 0, 5, 1, 0, 0, 0), false, "lma1.00.05", 11,
         {"ERROR: Missing lmav in CODECS string in master manifest."}},
        {"avc_lmav_other_profile", "lmav", lumo(1, 0, 0, 5, 1, 0, 0, 0), false, "lmav.01.05", 11,
         {"ERROR: Mismatch profile or level is found in the codec attribute value between the LMAVSampleEntry and "
          "the CODECS string in the master manifest."}},
        {"avc_lmav_without_rpu", "lmav", lumo(1, 0, 0, 5, 0, 0, 0, 0), false, nullptr, 11, {k_rpu}},
        {"avc_without_el_box", "lma1", lumo(1, 0, 1, 5, 1, 1, 1, 0), false, nullptr, 11, {k_avc_el}},
        {"avc_profile_9_compatible_without_el_box", "avc1", lumo(1, 0, 9, 5, 1, 0, 1, 2), false, nullptr, 0, {}},
        {"avc_profile_9_without_bl", "avc1", lumo(1, 0, 9, 5, 1, 0, 0, 0, 2), false, nullptr, 11,
         {"ERROR: velor vision profile 9, BL and RPU must be present!"}},
        {"avc_without_el_layer", "lma1", lumo(1, 0, 1, 5, 1, 0, 1, 0), true, nullptr, 11,
         {"ERROR: velor vision single track stream, BL, EL and RPU must be present!"}},
        {"avc_profile_2", "lma1", lumo(1, 0, 2, 5, 1, 1, 1, 0), true, nullptr, 11,
         {"ERROR: velor vision avc stream, profile should be 0 or 1 or 9!"}},
        {"avc_version_1_1", "lma1", lumo(1, 1, 1, 5, 1, 1, 1, 0), true, nullptr, 11, {k_version}},
    };
}

// Fixture class only; each row of hdr_cases() becomes one test through INSTANTIATE_TEST_SUITE_P
// below.
class mp4_hdr_check_test : public ::testing::TestWithParam<hdr_case_t> {};

TEST_P(mp4_hdr_check_test, configuration_against_codecs_and_rules)
{
    const hdr_case_t& c = GetParam();
    // Only CODECS is given; CHANNELS plays no part in these checks.
    presentation_t pres(c.codecs);
    scratch_dir dir;
    // The track uses handler "vide", unlike the sample-entry table, and the validation stops after
    // the init section, so the checks run on the configuration boxes alone.
    const result_t r = validate_init(pres.p.get(), init({track(1, "vide", hdr_entry(c))}), dir);
    std::string expected;
    // Each expected line gets the same "[SV]   : " prefix and newline, so the rows list only the
    // message text.
    for (const std::string& m : c.messages) {
        expected += "[SV]   : " + m + "\n";
    }
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(records, mp4_hdr_check_test, ::testing::ValuesIn(hdr_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// E-AC-3 summary against "dec3"

struct vxp_case_t {
    // Each case starts from agreeing() and applies change to the summary, the dec3, or both; a
    // case that changes nothing must pass.
    const char* name;
    void (*change)(vxp_es_info_t&, es_dec3_t&);
    std::vector<std::string> messages;
};

// A summary and a dec3 that agree: one 5.1 program with one dependent
// substream whose chanmap carries Lc/Rc (chan_loc bit 0), no object audio.
void agreeing(vxp_es_info_t& s, es_dec3_t& d)
{
    // Resetting both sides to value-initialized structs means every field not set below is zero on
    // both sides, so fields such as bsmod and fscod agree until a case changes them.
    s = vxp_es_info_t{};
    d = es_dec3_t{};
    s.data_rate = 640;
    s.programs = 1;
    s.program[0].num_deps = 1;
    s.program[0].indep = vxp_es_substream_t{};
    s.program[0].indep.bsid = 16;
    s.program[0].indep.acmod = 7;
    s.program[0].indep.lfeon = 1;
    // Paired with chan_loc 1 below; "chan_loc" shows that a chanmap of 0x0002 no longer agrees
    // with it.
    s.program[0].dep[0].chanmap = 0x0400;
    d.data_rate = 640;
    d.ind_sub[0].bsid = 16;
    d.ind_sub[0].acmod = 7;
    d.ind_sub[0].lfeon = 1;
    d.ind_sub[0].num_dep_sub = 1;
    d.ind_sub[0].chan_loc = 1;
}

// Builds the common mismatch message around a field description, so each case lists only the part
// that differs.
std::string mismatch(const char* what)
{
    return std::string("ERROR: Mismatch in ") + what +
           " between the Velor Redurur Idov elementary stream and the MP4 sample description.";
}

std::vector<vxp_case_t> vxp_cases()
{
    // Rows with several messages show that the comparison keeps going after a mismatch and reports
    // each differing field in a fixed order, bsid before lfeon and bsmod before fscod before
    // acmod.
    return {
        {"agree", [](vxp_es_info_t&, es_dec3_t&) {}, {}},
        {"data_rate", [](vxp_es_info_t& s, es_dec3_t&) { s.data_rate = 639; }, {mismatch("data-rate value")}},
        {"independent_substreams", [](vxp_es_info_t& s, es_dec3_t&) { s.programs = 2; },
         {mismatch("the number of independent substreams")}},
        {"dependent_substreams", [](vxp_es_info_t&, es_dec3_t& d) { d.ind_sub[0].num_dep_sub = 2; },
         {mismatch("the number of dependent substream")}},
        {"bsid_and_lfeon",
         [](vxp_es_info_t& s, es_dec3_t&) {
             s.program[0].indep.bsid = 6;
             s.program[0].indep.lfeon = 0;
         },
         {mismatch("bsid value"), mismatch("lfeon value")}},
        {"bsmod_fscod_acmod",
         [](vxp_es_info_t&, es_dec3_t& d) {
             d.ind_sub[0].bsmod = 1;
             d.ind_sub[0].fscod = 1;
             d.ind_sub[0].acmod = 2;
         },
         {mismatch("bsmod value"), mismatch("fscod value"), mismatch("acmod value")}},
        {"chan_loc", [](vxp_es_info_t& s, es_dec3_t&) { s.program[0].dep[0].chanmap = 0x0002; },
         {mismatch("chan_loc value")}},
        {"orbis_flag_in_stream_only",
         [](vxp_es_info_t& s, es_dec3_t&) {
             // addbsi_len and addbsi[0] are set while addbsie stays 0 and the dec3 flag stays 0,
             // and this alone is reported as a flag mismatch.
             s.program[0].dep[0].addbsi_len = 2;
             s.program[0].dep[0].addbsi[0] = 1;
         },
         {"ERROR: Mismatch in Velor Orbis-specific flag settings between the Velor Redurur Idov elementary stream "
          "and the MP4 sample description."}},
        {"orbis_flag_without_addbsi",
         [](vxp_es_info_t&, es_dec3_t& d) {
             // The dec3 claims the extension while the stream's dependent substream has no addbsi
             // bytes, which gives the invalid bse_addbsil message.
             d.flag_ec3_extension_type_a = 1;
             d.complexity_index_type_a = 16;
         },
         {"ERROR: The MP4 sample description identifies Velor Orbis content, but bse_addbsil value is invalid."}},
        {"orbis_flag_and_complexity_differ",
         [](vxp_es_info_t& s, es_dec3_t& d) {
             d.flag_ec3_extension_type_a = 1;
             d.complexity_index_type_a = 16;
             // addbsi[0] is compared with the dec3 flag and addbsi[1] with the complexity index:
             // here 2 against 1 and 12 against 16, so both are reported, while "orbis_agree" uses
             // 1 and 16.
             s.program[0].dep[0].addbsie = 1;
             s.program[0].dep[0].addbsi_len = 2;
             s.program[0].dep[0].addbsi[0] = 2;
             s.program[0].dep[0].addbsi[1] = 12;
         },
         {mismatch("flag_ec3_extension_type_a setting"), mismatch("complex_index setting")}},
        {"orbis_agree",
         [](vxp_es_info_t& s, es_dec3_t& d) {
             d.flag_ec3_extension_type_a = 1;
             d.complexity_index_type_a = 16;
             s.program[0].dep[0].addbsie = 1;
             s.program[0].dep[0].addbsi_len = 2;
             s.program[0].dep[0].addbsi[0] = 1;
             s.program[0].dep[0].addbsi[1] = 16;
         },
         {}},
        {"orbis_without_substreams",
         [](vxp_es_info_t& s, es_dec3_t& d) {
             // The baseline passes with programs 1 against num_ind_sub 0, so the count is compared
             // one lower on the dec3 side; 0 against 0 is therefore reported, and a complexity
             // index without programs adds the second message.
             s.programs = 0;
             d.num_ind_sub = 0;
             d.complexity_index_type_a = 16;
         },
         {mismatch("the number of independent substreams"),
          "ERROR: The MP4 sample description identifies Velor Orbis content, but the num_of_dep_frm and num_of_pgms "
          "are not correctly set in the Velor Redurur Idov elementary stream."}},
    };
}

class mp4_vxp_compare_test : public ::testing::TestWithParam<vxp_case_t> {};

TEST_P(mp4_vxp_compare_test, summary_against_dec3)
{
    const vxp_case_t& c = GetParam();
    presentation_t pres;
    // The presentation starts with no tracks, so one default track is added to hold the dec3 that
    // the check reads by index 0.
    pres.p->tracks.push_back(std::make_unique<mp4_track_t>());
    vxp_es_info_t summary;
    agreeing(summary, pres.p->tracks[0]->dec3);
    c.change(summary, pres.p->tracks[0]->dec3);
    // Starts at -1 so that a call that never ran cannot pass the 0 or 1 check.
    int32_t r = -1;
    const std::string out =
        trevant_test::capture_stdout([&] { r = mp4_check_vxp_sample(&summary, pres.p.get(), 0); });
    std::string expected;
    for (const std::string& m : c.messages) {
        expected += "[SV]   : " + m + "\n";
    }
    // The result is 1 when any message is printed and 0 otherwise.
    EXPECT_EQ(r, c.messages.empty() ? 0 : 1);
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(fields, mp4_vxp_compare_test, ::testing::ValuesIn(vxp_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Outputs

// Validates an init section and its fragment (two files) with outputs in
// dir; returns the fragment's result.
result_t init_and_fragment(mp4_presentation_t* p, const Bytes& init_file, const Bytes& frag, const scratch_dir& dir)
{
    // A failing init would make the fragment's result meaningless, so it is checked here and its
    // output is shown on failure.
    const result_t first = validate_init(p, init_file, dir);
    EXPECT_EQ(first.code, 0) << first.out;
    // The fragment file sits in the same folder as the outputs; "names_by_codec_kind" therefore
    // expects seg_0.m4s and init.mp4 in its listing.
    const std::string path = dir / "seg_0.m4s";
    write_bytes(path, frag);
    return validate(p, path, segment_record(path, HLS_SEG_MEDIA));
}

TEST(mp4_outputs, avc_annex_b_with_parameter_sets_once)
{
    scratch_dir dir;
    presentation_t pres;
    // output_to makes the validator write the elementary-stream files into this folder; the
    // default names start with "pl_init", as the expected file name shows.
    pres.output_to(dir.str());
    const Bytes sei = {0x06, 0x05, 0x01};
    const Bytes idr = {0x65, 0x88, 0x84};
    const Bytes p_slice = {0x41, 0x9A, 0x02};
    const Bytes file = init({track(1, "vide", video_entry("avc1", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps}))))});
    const result_t r = init_and_fragment(pres.p.get(), file,
                                         fragment({run_t{1, {{nal_sample({sei, idr})}, {nal_sample({p_slice})},
                                                             {nal_sample({idr})}}}}),
                                         dir);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // The avcC's SPS and PPS appear once at the start, and the second IDR is written without them,
    // unlike in the HEVC test that follows.
    const Bytes expected = cat(k_sc, k_sps, k_sc, k_pps, k_sc, sei, k_sc, idr, k_sc, p_slice, k_sc, idr);
    // Both sides go through hex() so that a difference shows as readable digits.
    EXPECT_EQ(hex(read_file(dir / "pl_init_track_id_1.264")), hex(std::string(expected.begin(), expected.end())));
}

TEST(mp4_outputs, hevc_parameter_sets_before_every_idr_and_hdr_units_noted)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes idr = {0x26, 0x01, 0xAF};    // IDR_W_RADL (19)
    const Bytes trail = {0x02, 0x01, 0xD0};  // TRAIL_R (1)
    const Bytes rpu = {0x7C, 0x01, 0x08};    // type 62
    const Bytes file =
        init({track(1, "vide", video_entry("hvc1", 64, 64, "", box("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps}))))});
    // The first sample carries an IDR and an RPU unit, the second a trailing picture, and the
    // third another IDR, so the expected file shows where the parameter sets are repeated.
    const Bytes frag = fragment({run_t{1, {{nal_sample({idr, rpu})}, {nal_sample({trail})}, {nal_sample({idr})}}}});
    const result_t r = init_and_fragment(pres.p.get(), file, frag, dir);
    EXPECT_EQ(r.code, 0) << r.out;
    const Bytes ps = cat(k_sc, k_vps, k_sc, k_hsps, k_sc, k_hpps);
    // VPS, SPS and PPS come before each IDR, including the third sample, but not before the RPU
    // that follows the first IDR in the same sample.
    const Bytes expected = cat(ps, k_sc, idr, k_sc, rpu, k_sc, trail, ps, k_sc, idr);
    EXPECT_EQ(hex(read_file(dir / "pl_init_track_id_1.265")), hex(std::string(expected.begin(), expected.end())));
    // Seeing unit type 62 sets rpu_nal_seen; no enhancement-layer unit appears, so el_nal_seen
    // stays false.
    EXPECT_TRUE(pres.p->tracks[0]->rpu_nal_seen);
    EXPECT_FALSE(pres.p->tracks[0]->el_nal_seen);
}

TEST(mp4_outputs, nal_running_past_the_sample_ends_it)
{
    scratch_dir dir;
    presentation_t pres;
    const Bytes file = init({track(1, "vide", video_entry("avc1", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps}))))});
    // Length 100 with 3 bytes left: the first sample's single unit runs past its end.
    const Bytes overrun = cat(u32(100), Bytes{0x65, 1, 2});
    // One unit of length 1 leaves 2 bytes, fewer than the 4-byte length field, which gives the
    // second message; both samples are reported and the result is 1.
    const Bytes cut_length = cat(u32(1), Bytes{0x65}, u16(0));
    const result_t r =
        init_and_fragment(pres.p.get(), file, fragment({run_t{1, {{overrun}, {cut_length}}}}), dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "[SV]   : NAL size (100) exceeds remaining data (3 bytes)\n"
              "[SV]   : NAL length field (4 bytes) exceeds remaining data (2 bytes)\n");
}

TEST(mp4_outputs, aac_frames_get_adts_headers)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes file = init({track(2, "soun", audio_entry("mp4a", 2, 16, 48000, box("esds", esds(asc(2, 3, 2)))))});
    // A 10-byte and a 300-byte frame; each output frame length counts the 7-byte header, giving 17
    // and 307.
    const Bytes f1(10, 0x11);
    const Bytes f2(300, 0x22);
    const result_t r = init_and_fragment(pres.p.get(), file, fragment({run_t{2, {{f1}, {f2}}}}), dir);
    EXPECT_EQ(r.code, 0) << r.out;
    // AAC LC (profile 1), 48 kHz (index 3), 2 channels, frame lengths 17 and 307.
    const Bytes expected = cat(Bytes{0xFF, 0xF9, 0x4C, 0x80, 0x02, 0x3F, 0xFC}, f1,
                               Bytes{0xFF, 0xF9, 0x4C, 0x80, 0x26, 0x7F, 0xFC}, f2);
    EXPECT_EQ(hex(read_file(dir / "pl_init_track_id_2.aac")), hex(std::string(expected.begin(), expected.end())));
}

// A DecoderSpecificInfo that claims more bytes than its
// DecoderConfigDescriptor has left is not read as an AudioSpecificConfig,
// although the bytes after it would make one.
TEST(mp4_outputs, esds_child_past_its_parent_gives_no_adts_header)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    Bytes cfg = esds(asc(2, 3, 2));
    // Guards the fixture layout: if esds() changes, the offset no longer lands on the tag and the
    // size patch below would corrupt another byte.
    ASSERT_EQ(cfg[4 + 2 + 3 + 2 + 13], 0x05);  // the DecoderSpecificInfo tag
    // The size 5 claims more than the 2 bytes its parent has left, so the AudioSpecificConfig
    // parse must stop at the parent's end.
    cfg[4 + 2 + 3 + 2 + 13 + 1] = 5;           // its size: 5 of the 2 bytes left
    const Bytes file = init({track(2, "soun", audio_entry("mp4a", 2, 16, 48000, box("esds", cfg)))});
    const result_t r = init_and_fragment(pres.p.get(), file, fragment({run_t{2, {{Bytes(10, 0x11)}}}}), dir);
    // Only checks that the message is present; other lines may come with it.
    EXPECT_NE(r.out.find("[SV]   : ERROR: The esds box of track 2 holds no AudioSpecificConfig usable in an ADTS "
                         "header.\n"),
              std::string::npos)
        << r.out;
}

TEST(mp4_outputs, ac4_samples_become_sync_frames)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes file = init({track(3, "soun", audio_entry("ac-4", 2, 16, 48000, box("dac4", dac4_v2())), 48000)});
    // 0x1234 bytes of 0x5A, so the length in the written header can be read back from the hex.
    const Bytes frame(0x1234, 0x5A);
    const result_t r = init_and_fragment(pres.p.get(), file, fragment({run_t{3, {{frame}}}}), dir);
    const std::string out = read_file(dir / "pl_init_track_id_3.ac4");
    ASSERT_EQ(out.size(), 7 + frame.size());
    // The last three header bytes, 001234, equal the frame's length, and the 7-byte header is
    // followed by the frame as it is.
    EXPECT_EQ(hex(out.substr(0, 7)), "AC40FFFF001234");
    EXPECT_EQ(out.substr(7), std::string(frame.begin(), frame.end()));
    // The frame is no AC-4 frame: the checks say so.
    EXPECT_NE(r.code, 0);
}

TEST(mp4_outputs, ec3_that_does_not_parse_is_reported_and_written)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes file = init({track(1, "soun", audio_entry("ec-3", 2, 16, 48000, box("dec3", dec3(96, 2, 0))))});
    const Bytes junk(64, 0x33);
    const result_t r = init_and_fragment(pres.p.get(), file, fragment({run_t{1, {{junk}}}}), dir);
    // A parse failure of the E-AC-3 payload gives result 10, not 1, and the payload is still
    // written out unchanged.
    EXPECT_EQ(r.code, 10);
    EXPECT_NE(r.out.find("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "pl_init_track_id_1.ec3"), std::string(junk.begin(), junk.end()));
}

// Output names: folder, playlist and init base names, track_ID, and the
// extension of the codec kind; other kinds are written as they are.
TEST(mp4_outputs, names_by_codec_kind)
{
    scratch_dir dir;
    presentation_t pres;
    // Output names are <playlist>_<init>_track_id_<track_ID>.<ext>, built from these two
    // arguments.
    pres.output_to(dir.str(), "audio_en", "init_a");
    // Tracks 7 and 8 carry no samples in the fragment, yet the listing expects files for them, so
    // the output files exist once the init section is read.
    const Bytes file = init({track(5, "soun", audio_entry("ac-3", 2, 16, 48000, box("dac3", zeros(3)))),
                             track(6, "text", box("tx3g", zeros(6), u16(1), zeros(40))),
                             track(7, "vide", video_entry("hev1", 64, 64, "")),
                             track(8, "vide", video_entry("avc3", 64, 64, ""))});
    const Bytes text = {'h', 'i'};
    const Bytes ac3 = {0x0B, 0x77, 1, 2};
    const result_t r = init_and_fragment(pres.p.get(), file, fragment({run_t{5, {{ac3}}}, run_t{6, {{text}}}}), dir);
    EXPECT_EQ(r.code, 0) << r.out;
    // ac-3 gives .ac3, text gives .data, hev1 gives .265 and avc3 gives .264; init.mp4 and
    // seg_0.m4s are the test's own input files in the same folder.
    EXPECT_EQ(trevant_test::files_under(dir.path()),
              (std::vector<std::string>{"audio_en_init_a_track_id_5.ac3", "audio_en_init_a_track_id_6.data",
                                        "audio_en_init_a_track_id_7.265", "audio_en_init_a_track_id_8.264",
                                        "init.mp4", "seg_0.m4s"}));
    // The text sample is written as it is, with no framing.
    EXPECT_EQ(read_file(dir / "audio_en_init_a_track_id_6.data"), "hi");
    EXPECT_EQ(read_file(dir / "audio_en_init_a_track_id_5.ac3"), std::string(ac3.begin(), ac3.end()));
}

TEST(mp4_outputs, output_that_cannot_be_opened_ends_the_call)
{
    scratch_dir dir;
    presentation_t pres;
    // The folder does not exist, so opening an output fails while the init section is validated.
    pres.output_to(dir / "missing_folder");
    const result_t r = validate_init(pres.p.get(), init({track(1, "soun", audio_entry("mp4a", 2, 16, 48000))}), dir);
    // The failure ends the call with result 1 instead of continuing without output.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("ERROR: Cannot open the output file"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// HDR-video picture check of dual-layer AVC

// A unit of type 30 carrying the enhancement layer's SPS (after two bytes,
// the SPS NAL header 0x67 at byte 2), ended by a 0x7E byte.
Bytes el_sps_unit(uint32_t width, uint32_t height, uint32_t fps)
{
    tsup::bit_writer b;
    // Macroblock counts round up: 1080 lines give 68 macroblock rows, or 1088 lines.
    const uint32_t mbs_w = (width + 15) / 16;
    const uint32_t mbs_h = (height + 15) / 16;
    // Header bytes, then Exp-Golomb ids and picture size in macroblocks minus one, as the picture
    // check reads them.
    b.put(66, 8).put(0xC0, 8).put(40, 8).ue(0).ue(0).ue(2).ue(1).put(0, 1).ue(mbs_w - 1).ue(mbs_h - 1);
    b.put(1, 1).put(1, 1);
    // Cropping counts in units of two pixels: 1088 - 1080 = 8 lines give crop_bottom 4, and 540
    // lines (34 rows, 544 lines) give 2.
    const uint32_t crop_right = (mbs_w * 16 - width) / 2;
    const uint32_t crop_bottom = (mbs_h * 16 - height) / 2;
    if (crop_right != 0 || crop_bottom != 0) {
        b.put(1, 1).ue(0).ue(crop_right).ue(0).ue(crop_bottom);
    } else {
        b.put(0, 1);
    }
    // Timing with num_units_in_tick 1000 and time_scale fps * 2000; since H.264 frame rate is
    // time_scale / (2 * num_units_in_tick), 24 gives 48000 / 2000 = 24 frames/s.
    b.put(1, 1).put(0, 4).put(1, 1).put(1000, 32).put(fps * 2000, 32).put(1, 1).put(0, 4);
    b.rbsp_trailing_bits();
    Bytes rbsp = b.bytes();
    Bytes escaped;
    int zeros_run = 0;
    // Emulation prevention: after two zero bytes, any byte of 0 to 3 gets an 0x03 inserted before
    // it, so the payload never forms a start code.
    for (uint8_t v : rbsp) {
        if (zeros_run >= 2 && v <= 3) {
            escaped.push_back(3);
            zeros_run = 0;
        }
        escaped.push_back(v);
        zeros_run = v == 0 ? zeros_run + 1 : 0;
    }
    // Without the escaped bytes from the loop, a zero run in the size fields could be read as a
    // start code and split the unit.
    return cat(Bytes{0x1E, 0x01, 0x67}, escaped, Bytes{0x7E});
}

Bytes sps_nal(uint32_t width, uint32_t height, uint32_t fps)
{
    // The unit is built once and its three-byte prefix and 0x7E trailer are dropped, so the base
    // layer and enhancement layer share the same SPS encoding.
    Bytes unit = el_sps_unit(width, height, fps);
    // The same SPS with its own NAL header, as an avcC carries it.
    return cat(Bytes{0x67}, Bytes(unit.begin() + 3, unit.end() - 1));
}

// One row of the picture check: the base layer is always 1920x1080 at 24 frames/s, and the row
// sets the lmvC profile and level and the enhancement layer's size.
struct picture_case_t {
    const char* name;
    uint32_t profile;
    uint32_t level;
    uint32_t el_width;
    uint32_t el_height;
    std::vector<std::string> messages;
};

std::vector<picture_case_t> picture_cases()
{
    const std::string bad_profile = "ERROR: velor vision profile setting not correct!";
    const std::string bad_level = "ERROR: velor vision level setting not correct!";
    // Base layer 1920x1080 at 24 frames/s: 49766400 pixels/s, level 3.
    return {
        {"profile_1_same_size", 1, 3, 1920, 1080, {}},
        {"profile_0_half_size", 0, 3, 960, 540, {}},
        {"profile_0_same_size", 0, 3, 1920, 1080, {bad_profile}},
        {"profile_1_other_level", 1, 4, 1920, 1080, {bad_level}},
        {"profile_0_same_size_other_level", 0, 5, 1920, 1080, {bad_profile, bad_level}},
    };
}

class mp4_picture_check_test : public ::testing::TestWithParam<picture_case_t> {};

TEST_P(mp4_picture_check_test, layers_against_profile_and_level_once)
{
    const picture_case_t& c = GetParam();
    scratch_dir dir;
    presentation_t pres;
    // The base SPS sits in the avcC, the record goes in an lmvC box, and the avcE box marks a
    // dual-layer entry.
    const Bytes entry = video_entry("avc1", 1920, 1080, "", box("avcC", avcc({sps_nal(1920, 1080, 24)}, {k_pps})),
                                    box("lmvC", lumo(1, 0, int(c.profile), int(c.level), 1, 1, 1, 0)),
                                    box("avcE", zeros(4)));
    const Bytes el = el_sps_unit(c.el_width, c.el_height, 24);
    const Bytes idr = {0x65, 0x88, 0x84};
    // The check runs on the first sample with the enhancement-layer SPS only.
    const result_t r = init_and_fragment(pres.p.get(), init({track(1, "vide", entry)}),
                                         fragment({run_t{1, {{nal_sample({idr, el})}, {nal_sample({idr, el})}}}}), dir);
    std::string expected;
    for (const std::string& m : c.messages) {
        expected += "[SV]   : " + m + "\n";
    }
    EXPECT_EQ(r.out, expected);
    // The result is 1 when any message is printed and 0 otherwise.
    EXPECT_EQ(r.code, c.messages.empty() ? 0 : 1);
    EXPECT_TRUE(pres.p->tracks[0]->pictures_checked);
    EXPECT_TRUE(pres.p->tracks[0]->el_nal_seen);
}

INSTANTIATE_TEST_SUITE_P(layers, mp4_picture_check_test, ::testing::ValuesIn(picture_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An "avc3" entry without parameter sets: the base layer's SPS is the one
// the samples carry before the enhancement layer's.
TEST(mp4_picture_check, base_layer_sps_of_the_samples)
{
    // Both branches run in one test so that the same entry is seen to pass or fail only on whether
    // the sample carries the base SPS.
    for (const bool inband : {true, false}) {
        scratch_dir dir;
        presentation_t pres;
        // The avcC holds a PPS but no SPS, so the base layer's size can come only from the
        // samples.
        const Bytes entry = video_entry("avc3", 1920, 1080, "", box("avcC", avcc({}, {k_pps})),
                                        box("lmvC", lumo(1, 0, 1, 3, 1, 1, 1, 0)), box("avcE", zeros(4)));
        const Bytes idr = {0x65, 0x88, 0x84};
        std::vector<Bytes> units = {idr, el_sps_unit(1920, 1080, 24)};
        if (inband) {
            // The base SPS goes before the IDR and the enhancement-layer unit, so it is seen
            // first.
            units.insert(units.begin(), sps_nal(1920, 1080, 24));
        }
        const result_t r = init_and_fragment(pres.p.get(), init({track(1, "vide", entry)}),
                                             fragment({run_t{1, {{nal_sample(units)}}}}), dir);
        // Without the in-band SPS the base layer's size is unknown, and both the profile and the
        // level are reported.
        EXPECT_EQ(r.out, inband ? std::string()
                                : "[SV]   : ERROR: velor vision profile setting not correct!\n"
                                  "[SV]   : ERROR: velor vision level setting not correct!\n");
        EXPECT_EQ(r.code, inband ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------
// Byte ranges, data offsets and the presentation's life

// One file holding the init section and two fragments, read as three
// ranges; the third range has no offset and follows the second.
TEST(mp4_ranges, ranged_init_and_segments_in_one_file)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes head = init({track(1, "soun", audio_entry("ac-3", 2, 16, 48000))});
    // Fragments with sequence numbers 1 and 2; the presentation keeps the last one seen, as
    // checked below.
    const Bytes f1 = fragment({run_t{1, {{Bytes{1, 2, 3}}}}}, 1);
    const Bytes f2 = fragment({run_t{1, {{Bytes{4, 5}}}}}, 2);
    const std::string path = dir / "all.mp4";
    write_bytes(path, cat(head, f1, f2));
    const std::string n_head = std::to_string(head.size());
    const std::string n1 = std::to_string(f1.size());
    const std::string n2 = std::to_string(f2.size());
    // segment_record takes the length and then the offset as strings, as a BYTERANGE attribute
    // would give them.
    const result_t a = validate(pres.p.get(), path, segment_record(path, HLS_SEG_INIT, n_head.c_str(), "0"));
    const result_t b =
        validate(pres.p.get(), path, segment_record(path, HLS_SEG_MEDIA_RANGE, n1.c_str(), n_head.c_str()));
    // No offset: the range starts where the previous range of the same file ended, at head plus
    // f1.
    const result_t c = validate(pres.p.get(), path, segment_record(path, HLS_SEG_MEDIA_RANGE, n2.c_str()));
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(b.code, 0) << b.out;
    EXPECT_EQ(c.code, 0) << c.out;
    EXPECT_EQ(pres.p->sequence_number, 2u);
    // Samples from both ranges go into one output file in order: 1, 2, 3 then 4, 5.
    EXPECT_EQ(read_file(dir / "pl_init_track_id_1.ac3"), std::string("\x01\x02\x03\x04\x05", 5));
}

struct range_case_t {
    const char* name;
    int32_t kind;
    const char* length;
    const char* offset;
    const char* message;
};

class mp4_bad_range_test : public ::testing::TestWithParam<range_case_t> {};

TEST_P(mp4_bad_range_test, refused_with_a_message)
{
    const range_case_t& c = GetParam();
    scratch_dir dir;
    presentation_t pres;
    const std::string path = dir / "all.mp4";
    // The file holds only an init section, so every range here is refused for its numbers and not
    // for its contents.
    write_bytes(path, init({track(1, "soun", audio_entry("ac-3", 2, 16, 48000))}));
    const result_t r = validate(pres.p.get(), path, segment_record(path, c.kind, c.length, c.offset));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

// The values cover a range past the file's end, an offset past it, a length with trailing letters,
// 4294967296 (2^32, one past the 32-bit maximum), and a null offset with no earlier range to
// follow.
INSTANTIATE_TEST_SUITE_P(
    ranges, mp4_bad_range_test,
    ::testing::Values(range_case_t{"past_end_of_file", HLS_SEG_MEDIA_RANGE, "100000", "0", "lies outside"},
                      range_case_t{"offset_past_end_of_file", HLS_SEG_INIT, "8", "99999999999", "lies outside"},
                      range_case_t{"length_not_a_number", HLS_SEG_MEDIA_RANGE, "12a", "0", "Invalid byte range 12a@0"},
                      range_case_t{"length_beyond_32_bits", HLS_SEG_MEDIA_RANGE, "4294967296", "0",
                                   "Invalid byte range"},
                      range_case_t{"no_offset_and_no_range_before", HLS_SEG_MEDIA_RANGE, "8", nullptr,
                                   "has no offset and follows no range of the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Samples whose data lies outside the file, or outside the range of the
// segment, are refused before anything is read.
TEST(mp4_ranges, data_offsets_outside_the_file_or_the_range)
{
    scratch_dir dir;
    presentation_t pres;
    const Bytes head = init({track(1, "soun", audio_entry("ac-3", 2, 16, 48000))});
    Bytes far = fragment({run_t{1, {{Bytes{1, 2, 3}}}}});
    // Point the trun's data offset far beyond the end of the file.
    const size_t trun = std::string(far.begin(), far.end()).find("trun");
    const Bytes big = u32(0x7FFFFFF0);
    std::copy(big.begin(), big.end(), far.begin() + trun + 12);
    const Bytes next = fragment({run_t{1, {{Bytes{7, 8}}}}}, 2);
    const std::string path = dir / "all.mp4";
    write_bytes(path, cat(head, far, next));
    const std::string n_head = std::to_string(head.size());
    ASSERT_EQ(validate(pres.p.get(), path, segment_record(path, HLS_SEG_INIT, n_head.c_str(), "0")).code, 0);
    const std::string n_far = std::to_string(far.size());
    const result_t a =
        validate(pres.p.get(), path, segment_record(path, HLS_SEG_MEDIA_RANGE, n_far.c_str(), n_head.c_str()));
    EXPECT_EQ(a.code, 1);
    // The reported offset is head.size() + 0x7FFFFFF0, so the data offset counts from the start of
    // this moof, which begins right after the init section; the message has no "[SV]" prefix.
    EXPECT_EQ(a.out, "ERROR: Sample 1 of track 1 (3 bytes at offset " + std::to_string(head.size() + 0x7FFFFFF0) +
                         ") lies outside the segment data.\n");
    // The second fragment's moof alone: its data (in the mdat after the
    // range) lies inside the file but outside the range.
    const std::string moof_only = std::to_string(next.size() - 10);
    const std::string at = std::to_string(head.size() + far.size());
    const result_t b =
        validate(pres.p.get(), path, segment_record(path, HLS_SEG_MEDIA_RANGE, moof_only.c_str(), at.c_str()));
    EXPECT_EQ(b.code, 1);
    EXPECT_NE(b.out.find("lies outside"), std::string::npos) << b.out;
}

TEST(mp4_ranges, media_segment_before_any_init_section_fails)
{
    scratch_dir dir;
    const std::string path = dir / "seg.m4s";
    write_bytes(path, fragment({run_t{1, {{Bytes{1}}}}}));
    // A null presentation stands for a media segment with no init section read before it; the file
    // is then not validated.
    const result_t r = validate(nullptr, path, segment_record(path, HLS_SEG_MEDIA));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ERROR: " + path + " comes before any #EXT-X-MAP init section; it is not validated.\n");
    // Setting a range on a null presentation is refused with 1.
    EXPECT_EQ(mp4_presentation_set_range(nullptr, 0, 0), 1);
}

// Each file clears the sample tables of the one before: a segment's samples
// are written once.
TEST(mp4_ranges, every_file_starts_from_empty_tables)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const Bytes file = init({track(1, "soun", audio_entry("ac-3", 2, 16, 48000))});
    ASSERT_EQ(validate_init(pres.p.get(), file, dir).code, 0);
    // Three fragments, each with one one-byte sample 'a', 'b' or 'c' and sequence numbers 1 to 3.
    for (int n = 0; n < 3; ++n) {
        const std::string path = dir / ("seg_" + std::to_string(n) + ".m4s");
        write_bytes(path, fragment({run_t{1, {{Bytes{uint8_t('a' + n)}}}}}, uint32_t(n + 1)));
        EXPECT_EQ(validate(pres.p.get(), path, segment_record(path, HLS_SEG_MEDIA)).code, 0);
        // The sample count stays 1 after every file; if tables were not cleared, earlier samples
        // would be written again.
        EXPECT_EQ(mp4_sample_count(pres.p->tracks[0].get()), 1u);
    }
    // Each sample appears exactly once in the output, in order.
    EXPECT_EQ(read_file(dir / "pl_init_track_id_1.ac3"), "abc");
}

}  // namespace
