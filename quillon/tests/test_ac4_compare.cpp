// The DSI/TOC comparison rule by rule: each case changes one field of a
// matching DSI/TOC pair (written by the test bitstream writer and parsed
// back) and names the one message it must raise; the unchanged pair
// raises none.
#include "ac4_fixtures.h"

#include <functional>

using namespace ac4fx;

namespace {

// Expected console form of one compare message: the "[SV]   : " prefix plus a trailing newline, so
// r.out must equal exactly one line.
std::string sv(const std::string& text)
{
    return "[SV]   : " + text + "\n";
}

// One rule case. Its name also picks the fixture: names beginning "v0" run against fixture_v0, and
// all others run against fixture_v2.
struct rule_case_t {
    const char* name;
    // Edits the DSI or the TOC side in place before the pair is written and parsed.
    std::function<void(fixture_v2_t&)> change;
    std::string message;  // the only line expected
};

// Lets googletest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const rule_case_t& c, std::ostream* os)
{
    *os << c.name;
}

// Baseline for every rule case. With no change, both fixtures parse and compare with status 0,
// print nothing and leave the TOC untruncated, so any message in a rule case comes from its
// change.
TEST(Ac4Compare, UnchangedFixturesMatch)
{
    // Each fixture is built fresh, so the edits made by rule cases never reach this baseline.
    for (const fixture_v2_t& f : {fixture_v2(), fixture_v0()}) {
        const compare_run_t r = write_parse_compare(f);
        EXPECT_EQ(r.dsi_result, 0) << r.out;
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(r.out, "");
        // 0 shows the written frame holds every field the TOC parser reads.
        EXPECT_EQ(r.toc.b_truncated, 0);
    }
}

// The parsed records hold what the fixtures wrote (the writer and the two
// parsers agree on the layout).
TEST(Ac4Compare, FixturesParseBackToTheirFields)
{
    // Checks the values the compare derives from the TOC, not only raw fields, since the rules
    // hold DSI fields against these derived values.
    const compare_run_t r = write_parse_compare(fixture_v2());
    // ASSERT stops the test before indexing into vectors that came back too short.
    ASSERT_EQ(r.toc.presentations_v1.size(), 2u);
    ASSERT_EQ(r.toc.substream_groups.size(), 3u);
    EXPECT_EQ(r.toc.presentations_v1[0].n_substream_groups, 2u);
    // Both groups of presentation 0 are channel coded, so both count toward its channel mode,
    // which reads 12.
    EXPECT_EQ(r.toc.presentations_v1[0].n_groups_for_ch_mode, 2u);
    EXPECT_EQ(ac4_pres_ch_mode(&r.toc, &r.toc.presentations_v1[0]), 12);
    // Core mode 6 is what the DSI's dsi_presentation_channel_mode_core 3 is checked against, as 6
    // - 3.
    EXPECT_EQ(ac4_pres_ch_mode_core(&r.toc, &r.toc.presentations_v1[0]), 6);
    // Presentation 1 has only the object group g2, so it has no channel mode.
    EXPECT_EQ(ac4_pres_ch_mode(&r.toc, &r.toc.presentations_v1[1]), -1);
    EXPECT_EQ(ac4_substream_channel_mask(&r.toc.substream_groups[0].substreams[0]), 0x5Du);
    // 0x6 is the same value as the DSI's objects_assignment_mask for dobj.
    EXPECT_EQ(ac4_object_flags(&r.toc.substream_groups[2].substreams[0]), 0x6);
    EXPECT_EQ(r.toc.substream_groups[0].content.language_tag_bytes, tag("en"));
    ASSERT_EQ(r.dsi.presentations.size(), 2u);
    EXPECT_EQ(r.dsi.presentations[0].v1.presentation_channel_mask_v1, 0x5Du);
    EXPECT_EQ(r.dsi.presentations[1].v1.emdf.size(), 1u);

    // The version-0 fixture keeps its flat substream list, the bitrate code 13 and both EMDF
    // entries.
    const compare_run_t r0 = write_parse_compare(fixture_v0());
    ASSERT_EQ(r0.toc.presentations_v0.size(), 1u);
    ASSERT_EQ(r0.toc.presentations_v0[0].substreams.size(), 2u);
    EXPECT_EQ(r0.toc.presentations_v0[0].substreams[0].channel_mode, 7);
    EXPECT_EQ(r0.toc.presentations_v0[0].substreams[0].bitrate_indicator, 13);
    EXPECT_EQ(r0.toc.presentations_v0[0].emdf_list.size(), 2u);
}

class Ac4CompareRule : public ::testing::TestWithParam<rule_case_t> {};

// result 1 marks a mismatch. The output must be that one message and nothing else, which is why
// several cases change a field together with the fields that depend on it.
TEST_P(Ac4CompareRule, FiresOnOneFieldChange)
{
    const rule_case_t& c = GetParam();
    // Only the first two characters are checked: a "v0" prefix selects the version-0 fixture.
    fixture_v2_t f = c.name[0] == 'v' && c.name[1] == '0' ? fixture_v0() : fixture_v2();
    c.change(f);
    // The edited pair goes through the same write, parse and compare path as the baseline.
    const compare_run_t r = write_parse_compare(f);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, sv(c.message));
}

// Version-1 DSI info of presentation i, the side most cases edit.
ac4_presentation_v1_dsi_t& P(fixture_v2_t& f, int i)
{
    return f.dsi.presentations[i].v1;
}
// First substream of group g of presentation p, with groups counted within that presentation as
// the DSI does.
ac4_group_substream_dsi_t& GS(fixture_v2_t& f, int p, int g)
{
    return f.dsi.presentations[p].v1.substream_groups[g].substreams[0];
}
// Version-0 DSI info of the one presentation in fixture_v0.
ac4_presentation_v0_dsi_t& P0(fixture_v2_t& f)
{
    return f.dsi.presentations[0].v0;
}

// Each entry edits one side of the pair and names the single message expected. Group and substream
// numbers in the messages count within their presentation.
const rule_case_t k_rules[] = {
    // stream level
    {"toc_frame_rate_index", [](fixture_v2_t& f) { f.toc.frame_rate_index = 7; },
     "ERROR: frame_rate_index in dsi does not match in toc."},
    {"toc_one_presentation_fewer",
     [](fixture_v2_t& f) {
         // Drops presentation 1 together with g2, the group only it used, so the TOC stays
         // self-consistent and only the presentation count differs.
         f.toc.presentations_v1.pop_back();
         f.toc.substream_groups.pop_back();
     },
     "ERROR: n_presentations in dsi does not match in toc."},
    {"toc_short_program_id", [](fixture_v2_t& f) { f.toc.short_program_id = 77; },
     "ERROR: short_program_id in dsi does not match in toc."},
    {"dsi_b_uuid",
     [](fixture_v2_t& f) {
         // The DSI gains a program id with a uuid, which the unchanged TOC does not signal.
         f.dsi.b_program_id = 1;
         f.dsi.b_uuid = 1;
     },
     "ERROR: b_uuid in dsi does not match in toc."},
    {"dsi_program_uuid",
     [](fixture_v2_t& f) {
         // Both sides now signal a uuid and the TOC's short_program_id is zeroed, so the flags
         // agree and only the uuid values can differ: 0x0102 in DSI element 7 against bytes 0x01
         // and 0x03 at TOC positions 14 and 15.
         f.dsi.b_program_id = 1;
         f.dsi.b_uuid = 1;
         f.dsi.program_uuid[7] = 0x0102;
         f.toc.short_program_id = 0;
         f.toc.b_program_uuid_present = 1;
         f.toc.program_uuid[14] = 0x01;
         f.toc.program_uuid[15] = 0x03;
     },
     "ERROR: program_uuid in dsi does not match in toc."},
    // version-1 presentation
    {"toc_single_group_needs_config_31",
     [](fixture_v2_t& f) {
         // The TOC now says single group while the DSI keeps presentation_config_v1 0. The group
         // list is cut to one so that only the config rule fires.
         f.toc.presentations_v1[0].b_single_substream_group = 1;
         f.toc.presentations_v1[0].group_index = {0};
     },
     "ERROR: if the b_single_substream_group element is set to 1, the presentation_config_v1 element value of "
     "presentation 0 shall be set to 0x1f"},
    {"dsi_mdcompat", [](fixture_v2_t& f) { P(f, 0).mdcompat = 3; },
     "ERROR: mdcompat of presentation 0 info in dsi does not match in toc."},
    {"dsi_b_presentation_id",
     [](fixture_v2_t& f) {
         // Presentation 1 has no id in the TOC, so turning the flag on in the DSI is the whole
         // change.
         P(f, 1).b_presentation_id = 1;
     },
     "ERROR: b_presentation_group_index of presentation 1 info in dsi does not match in toc."},
    {"dsi_presentation_id", [](fixture_v2_t& f) { P(f, 0).presentation_id = 4; },
     "ERROR: presentation_group_index of presentation 0 info in dsi does not match in toc."},
    {"dsi_frame_rate_multiply_info", [](fixture_v2_t& f) { P(f, 0).dsi_frame_rate_multiply_info = 2; },
     "ERROR: frame_rate_multiply_info of presentation 0 info in dsi does not match in toc."},
    {"dsi_frame_rate_fraction_info", [](fixture_v2_t& f) { P(f, 1).dsi_frame_rate_fraction_info = 1; },
     "ERROR: frame_rate_fraction_info of presentation 1 info in dsi does not match in toc."},
    {"dsi_presentation_emdf_version", [](fixture_v2_t& f) { P(f, 0).presentation_emdf_version = 2; },
     "ERROR: presentation_emdf_version of presentation 0 info in dsi does not match in toc."},
    {"dsi_presentation_key_id", [](fixture_v2_t& f) { P(f, 0).presentation_key_id = 6; },
     "ERROR: presentation_key_id of presentation 0 info in dsi does not match in toc."},
    {"dsi_b_presentation_channel_coded",
     [](fixture_v2_t& f) {
         // Channel mode and mask are set too, so the DSI entry is complete and the flag is the
         // only reported difference from the object-only TOC presentation.
         P(f, 1).b_presentation_channel_coded = 1;
         P(f, 1).dsi_presentation_ch_mode = 1;
         P(f, 1).presentation_channel_mask_v1 = 1;
     },
     "ERROR: b_presentation_channel_coded of presentation 1 info in dsi does not match in toc."},
    {"dsi_presentation_ch_mode",
     [](fixture_v2_t& f) {
         // 11 against the 12 the TOC derives.
         P(f, 0).dsi_presentation_ch_mode = 11;
     },
     "ERROR: presentation_ch_mode of presentation 0 info in dsi does not match in toc."},
    {"toc_n_substream_groups",
     [](fixture_v2_t& f) {
         // config 5 with three groups: the channel mode stays 12.
         f.toc.presentations_v1[0].presentation_config = 5;
         // Group 1 is listed twice, so no new group has to exist in substream_groups.
         f.toc.presentations_v1[0].group_index = {0, 1, 1};
     },
     "ERROR: n_substream_groups of presentation 0 info in dsi does not match in toc"},
    {"dsi_pres_b_4_back_channels_present",
     [](fixture_v2_t& f) {
         // Cleared in the DSI while the TOC's substream still has four back channels.
         P(f, 0).pres_b_4_back_channels_present = 0;
     },
     "ERROR: pres_b_4_back_channels_present of presentation 0 info in dsi does not match in toc."},
    {"dsi_pres_top_channel_pairs", [](fixture_v2_t& f) { P(f, 0).pres_top_channel_pairs = 2; },
     "ERROR: pres_top_channel_pairs of presentation 0 info in dsi does not match top_channels_present in toc."},
    {"dsi_presentation_channel_mask", [](fixture_v2_t& f) { P(f, 0).presentation_channel_mask_v1 = 0x7F; },
     "ERROR: presentation_channel_mask of presentation 0 info in dsi does not match pre_channel_mask in toc."},
    {"dsi_b_presentation_core_differs",
     [](fixture_v2_t& f) {
         // Clearing differs alone would leave the core fields set, so they are cleared with it and
         // the flag is the only reported mismatch.
         P(f, 0).b_presentation_core_differs = 0;
         P(f, 0).b_presentation_core_channel_coded = 0;
         P(f, 0).dsi_presentation_channel_mode_core = 0;
     },
     "ERROR: b_presentation_core_differs of presentation 0 info in dsi does not match the result of "
     "\"pres_ch_mode_core != -1\" in toc."},
    {"dsi_b_presentation_core_channel_coded",
     [](fixture_v2_t& f) {
         // The core still differs but is marked not channel coded, with its mode zeroed alongside.
         P(f, 0).b_presentation_core_channel_coded = 0;
         P(f, 0).dsi_presentation_channel_mode_core = 0;
     },
     "ERROR: b_presentation_core_channel_coded of presentation 0 info in dsi does not match the result of "
     "\"pres_ch_mode_core != -1\" in toc."},
    {"dsi_presentation_channel_mode_core", [](fixture_v2_t& f) { P(f, 0).dsi_presentation_channel_mode_core = 2; },
     "ERROR: dsi_presentation_channel_mode_core of presentation 0 info in dsi does not match the result of "
     "\"pres_ch_mode_core - 3\" in toc."},
    {"dsi_b_presentation_filter", [](fixture_v2_t& f) { P(f, 1).b_presentation_filter = 0; },
     "ERROR: b_presentation_filter of presentation 1 info in dsi does not match in toc."},
    {"dsi_b_enable_presentation", [](fixture_v2_t& f) { P(f, 1).b_enable_presentation = 0; },
     "ERROR: b_enable_presentation of presentation 1 info in dsi does not match in toc."},
    {"dsi_n_filter_bytes", [](fixture_v2_t& f) { P(f, 1).filter_data = {0x12}; },
     "ERROR: n_filter_bytes of presentation 1 info in dsi should be 0."},
    {"dsi_b_multi_pid", [](fixture_v2_t& f) { P(f, 0).b_multi_pid = 1; },
     "ERROR: b_multi_pid of presentation 0 info in dsi does not match in toc."},
    {"dsi_b_pre_virtualized", [](fixture_v2_t& f) { P(f, 0).b_pre_virtualized = 1; },
     "ERROR: b_pre_virtualized of presentation 0 info in dsi does not match in toc."},
    {"dsi_b_add_emdf_substreams",
     [](fixture_v2_t& f) {
         // The DSI flag is set with no entries and the TOC count is pinned to 0, so the flag
         // rather than the count is reported.
         P(f, 0).b_add_emdf_substreams = 1;
         f.toc.presentations_v1[0].n_add_emdf_substreams = 0;
     },
     "ERROR: b_add_emdf_substreams of presentation 0 info in dsi does not match in toc."},
    {"dsi_n_add_emdf_substreams", [](fixture_v2_t& f) { P(f, 1).emdf.push_back({2, 3}); },
     "ERROR: n_add_emdf_substreams of presentation 1 info in dsi does not match in toc."},
    {"dsi_emdf_version", [](fixture_v2_t& f) { P(f, 1).emdf[0].substream_emdf_version = 1; },
     "ERROR: emdf_version of emdf substream 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_key_id", [](fixture_v2_t& f) { P(f, 1).emdf[0].substream_key_id = 4; },
     "ERROR: key_id of emdf substream 0 of presentation 1 info in dsi does not match in toc."},
    // substream groups
    {"dsi_b_substreams_present", [](fixture_v2_t& f) { P(f, 0).substream_groups[1].b_substreams_present = 0; },
     "ERROR: b_substreams_present of group 1 of presentation 0 info in dsi does not match in toc."},
    {"dsi_b_hsf_ext", [](fixture_v2_t& f) { P(f, 1).substream_groups[0].b_hsf_ext = 1; },
     "ERROR: b_hsf_ext of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_b_channel_coded", [](fixture_v2_t& f) { P(f, 0).substream_groups[1].b_channel_coded = 0; },
     "ERROR: b_channel_coded of group 1 of presentation 0 info in dsi does not match in toc."},
    {"dsi_n_substreams", [](fixture_v2_t& f) { P(f, 1).substream_groups[0].substreams.push_back(GS(f, 1, 0)); },
     "ERROR: n_substreams of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_dsi_sf_multiplier", [](fixture_v2_t& f) { GS(f, 0, 1).dsi_sf_multiplier = 1; },
     "ERROR: dsi_sf_multiplier of substream 0 of group 1 of presentation 0 info in dsi does not match in toc."},
    {"dsi_substream_channel_mask", [](fixture_v2_t& f) { GS(f, 0, 0).dsi_substream_channel_mask = 0x7F; },
     "ERROR: dsi_substream_channel_mask of substream 0 of group 0 of presentation 0 info in dsi does not match "
     "in toc."},
    {"dsi_b_ajoc",
     [](fixture_v2_t& f) {
         // b_ajoc is cleared while objects_assignment_mask stays 0x6, so the mask still agrees and
         // only b_ajoc differs.
         GS(f, 1, 0).b_ajoc = 0;
         GS(f, 1, 0).objects_assignment_mask = 0x6;
     },
     "ERROR: b_ajoc of substream 0 of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_b_static_dmx", [](fixture_v2_t& f) { GS(f, 1, 0).b_static_dmx = 1; },
     "ERROR: b_static_dmx of substream 0 of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_n_dmx_objects_minus1", [](fixture_v2_t& f) { GS(f, 1, 0).n_dmx_objects_minus1 = 5; },
     "ERROR: n_dmx_objects_minus1 of substream 0 of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_n_umx_objects_minus1", [](fixture_v2_t& f) { GS(f, 1, 0).n_umx_objects_minus1 = 10; },
     "ERROR: n_umx_objects_minus1 of substream 0 of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_objects_assignment_mask", [](fixture_v2_t& f) { GS(f, 1, 0).objects_assignment_mask = 0x8; },
     "ERROR: objects_assignment_mask of substream 0 of group 0 of presentation 1 info in dsi does not match in "
     "toc."},
    {"toc_b_content_type", [](fixture_v2_t& f) { f.toc.substream_groups[2].b_content_type = 0; },
     "ERROR: b_content_type of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_content_classifier", [](fixture_v2_t& f) { P(f, 1).substream_groups[0].content_classifier = 3; },
     "ERROR: content_classifier of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_b_language_indicator",
     [](fixture_v2_t& f) {
         // The DSI now declares a language for g2, for which the TOC carries none.
         P(f, 1).substream_groups[0].b_language_indicator = 1;
         P(f, 1).substream_groups[0].language_tag_bytes = tag("fr");
     },
     "ERROR: b_language_indicator of group 0 of presentation 1 info in dsi does not match in toc."},
    {"dsi_n_language_tag_bytes",
     [](fixture_v2_t& f) {
         // Three bytes against the TOC's two, so the lengths differ and only the length message is
         // expected.
         P(f, 0).substream_groups[0].language_tag_bytes = tag("en-");
     },
     "ERROR: n_language_tag_bytes of group 0 of presentation 0 info in dsi does not match in toc."},
    {"dsi_language_tag_bytes", [](fixture_v2_t& f) { P(f, 0).substream_groups[0].language_tag_bytes = tag("es"); },
     "ERROR:language_tag_bytes of group 0 of presentation 0 info in dsi does not match in toc."},
    // version-0 presentation
    {"v0_dsi_mdcompat", [](fixture_v2_t& f) { P0(f).mdcompat = 0; },
     "ERROR: mdcompat of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_b_presentation_id", [](fixture_v2_t& f) { P0(f).b_presentation_id = 1; },
     "ERROR: b_presentation_group_index of presentation 0 info in dsi does not match in toc."},
    {"v0_toc_presentation_id",
     [](fixture_v2_t& f) {
         // Both sides get the id flag so it matches; the TOC's id 9 then differs from the DSI's
         // id.
         P0(f).b_presentation_id = 1;
         f.toc.presentations_v0[0].b_presentation_id = 1;
         f.toc.presentations_v0[0].presentation_id = 9;
     },
     "ERROR: presentation_group_index of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_frame_rate_multiply_info", [](fixture_v2_t& f) { P0(f).dsi_frame_rate_multiply_info = 1; },
     "ERROR: frame_rate_multiply_info of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_presentation_emdf_version", [](fixture_v2_t& f) { P0(f).presentation_emdf_version = 0; },
     "ERROR: presentation_emdf_version of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_presentation_key_id", [](fixture_v2_t& f) { P0(f).presentation_key_id = 3; },
     "ERROR: presentation_key_id of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_presentation_channel_mask", [](fixture_v2_t& f) { P0(f).presentation_channel_mask = 0x7; },
     "ERROR: presentation_channel_mask of presentation 0 info in dsi does not match in toc"},
    {"v0_dsi_b_hsf_ext", [](fixture_v2_t& f) { P0(f).b_hsf_ext = 1; },
     "ERROR: b_hsf_ext of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_b_pre_virtualized", [](fixture_v2_t& f) { P0(f).b_pre_virtualized = 0; },
     "ERROR: b_pre_virtualized of presentation 0 info in dsi does not match in toc."},
    {"v0_toc_b_add_emdf_substreams",
     [](fixture_v2_t& f) {
         // The EMDF entries go from both sides, but the DSI keeps b_add_emdf_substreams 1 from the
         // fixture while the TOC's becomes 0.
         P0(f).emdf.clear();
         f.toc.presentations_v0[0].b_add_emdf_substreams = 0;
         f.toc.presentations_v0[0].emdf_list.clear();
     },
     "ERROR: b_add_emdf_substreams of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_n_add_emdf_substreams", [](fixture_v2_t& f) { P0(f).emdf.pop_back(); },
     "ERROR: n_add_emdf_substreams of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_substream_emdf_version", [](fixture_v2_t& f) { P0(f).emdf[1].substream_emdf_version = 2; },
     "ERROR: substream_emdf_version of emdf_substreams 1 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_substream_key_id", [](fixture_v2_t& f) { P0(f).emdf[0].substream_key_id = 5; },
     "ERROR: substream_key_id of emdf_substreams 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_channel_mode", [](fixture_v2_t& f) { P0(f).substreams[1].channel_mode = 0; },
     "ERROR: channel_mode of substream 1 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_sf_multiplier", [](fixture_v2_t& f) { P0(f).substreams[0].dsi_sf_multiplier = 2; },
     "ERROR: sf_multiplier of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_b_bitrate_indicator",
     [](fixture_v2_t& f) {
         // The flag is set on the stereo substream, which has no bitrate code in the TOC.
         P0(f).substreams[1].b_substream_bitrate_indicator = 1;
     },
     "ERROR: b_bitrate_indicator of substream 1 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_bitrate_indicator", [](fixture_v2_t& f) { P0(f).substreams[0].substream_bitrate_indicator = 12; },
     "ERROR: bitrate_indicator of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_add_ch_base", [](fixture_v2_t& f) { P0(f).substreams[0].add_ch_base = 0; },
     "ERROR: add_ch_base of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_b_content_type", [](fixture_v2_t& f) { P0(f).substreams[0].b_content_type = 0; },
     "ERROR: b_content_type of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_content_classifier", [](fixture_v2_t& f) { P0(f).substreams[0].content_classifier = 4; },
     "ERROR: content_classifier of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_b_language_indicator",
     [](fixture_v2_t& f) {
         // Cleared in the DSI while the TOC's substream 0 keeps its "de" tag; the DSI's tag bytes
         // stay as the fixture set them.
         P0(f).substreams[0].b_language_indicator = 0;
     },
     "ERROR: b_language_indicator of substream 0 of presentation 0 info in dsi does not match in toc."},
    {"v0_dsi_language_tag_bytes", [](fixture_v2_t& f) { P0(f).substreams[0].language_tag_bytes = tag("da"); },
     "ERROR: language_tag_bytes of substream 0 of presentation 0 info in dsi does not match in toc."},
};

// The case names become the test names, so each must be unique and usable as a googletest name.
INSTANTIATE_TEST_SUITE_P(Rules, Ac4CompareRule, ::testing::ValuesIn(k_rules),
                         [](const ::testing::TestParamInfo<rule_case_t>& i) { return std::string(i.param.name); });

}  // namespace
