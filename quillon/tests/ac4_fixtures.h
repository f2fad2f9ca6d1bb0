// Matching DSI and TOC records for the comparison tests, and helpers that
// write them, parse them back and run the comparison.
#pragma once

#include "ac4_bitstream_writer.h"
#include "ac4_validator.h"

#include <gtest/gtest.h>

#include <string>

namespace ac4fx {

// Copies the characters of s, without the terminating zero, into a byte vector: tag("en") gives
// two bytes and tag("en-") gives three, which is how the tests vary n_language_tag_bytes.
inline std::vector<uint8_t> tag(const char* s)
{
    return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s));
}

// A sample entry around a dac4 payload, with the values the checks want.
inline mp4d_sampleentry_t entry_for(const ac4w::Bytes& payload, uint16_t channelcount = 2,
                                    uint32_t samplerate = 48000, uint32_t timescale = 48000)
{
    // Value-initialised, so every field not set below reads zero. dsi points into payload's
    // buffer, so payload must stay alive and unchanged for as long as the entry is used.
    mp4d_sampleentry_t e{};
    MP4D_FOURCC_ASSIGN(e.dsi_type, "dac4");
    e.dsi = payload.data();
    e.dsi_size = payload.size();
    e.channelcount_width = channelcount;
    e.samplesize_height = 16;
    e.samplerate_depth = samplerate;
    e.media_time_scale = timescale;
    return e;
}

// Bitstream version 2, 48 kHz, 25 fps, two presentations:
// 0: two channel-coded groups (7.1.4 without centre, with back channels
//    and one top pair, plus stereo), a language-tagged group, frame-rate
//    multiplier 2, a core that differs;
// 1: one A-JOC object group with additional EMDF and a presentation filter.
struct fixture_v2_t {
    // The two records describe the same stream field for field, so writing, parsing and comparing
    // them raises nothing. The rule tests edit one side to make exactly one rule fire.
    ac4_dsi_t dsi;
    ac4_toc_t toc;
};

inline fixture_v2_t fixture_v2()
{
    fixture_v2_t f;
    ac4_toc_t& t = f.toc;
    t.bitstream_version = 2;
    t.fs_index = 1;
    t.frame_rate_index = 2;
    t.b_iframe_global = 1;

    ac4_toc_presentation_v1_t p0;
    p0.presentation_config = 0;
    p0.presentation_version = 1;
    p0.mdcompat = 2;
    p0.b_presentation_id = 1;
    p0.presentation_id = 3;
    // b_multiplier alone pairs with dsi_frame_rate_multiply_info 1 in the DSI below. In
    // fixture_v0, b_multiplier with multiplier_bit 1 pairs with 2.
    p0.b_multiplier = 1;
    p0.emdf.emdf_version = 1;
    p0.emdf.key_id = 5;
    // These are indexes into t.substream_groups: presentation 0 uses g0 and g1, and presentation 1
    // uses g2. The DSI nests the same groups inside each presentation, so g2 is reported there as
    // group 0 of presentation 1.
    p0.group_index = {0, 1};
    ac4_toc_presentation_v1_t p1;
    // A single substream group pairs with presentation_config_v1 31 (0x1f) in d1, the value the
    // compare rule demands.
    p1.b_single_substream_group = 1;
    p1.presentation_version = 1;
    p1.mdcompat = 1;
    p1.b_presentation_filter = 1;
    p1.b_enable_presentation = 1;
    p1.group_index = {2};
    p1.b_add_emdf_substreams = 1;
    ac4_toc_emdf_info_t extra;
    extra.emdf_version = 2;
    extra.key_id = 3;
    p1.emdf_list = {extra};
    t.presentations_v1 = {p0, p1};

    ac4_toc_substream_group_t g0;
    g0.b_substreams_present = 1;
    g0.b_channel_coded = 1;
    ac4_toc_substream_t s714;
    // ch_mode 12 with four back channels and one top pair. The DSI gives presentation 0 the same
    // ch_mode and the mask 0x5D, which is what ac4_substream_channel_mask derives from this
    // substream.
    s714.ch_mode = 12;
    s714.b_4_back_channels_present = 1;
    s714.top_channels_present = 1;
    s714.b_bitrate_info = 1;
    s714.bitrate_indicator = 2;
    g0.substreams = {s714};
    g0.b_content_type = 1;
    g0.content.b_language_indicator = 1;
    g0.content.language_tag_bytes = tag("en");
    ac4_toc_substream_group_t g1;
    g1.b_substreams_present = 1;
    g1.b_channel_coded = 1;
    ac4_toc_substream_t stereo;
    stereo.ch_mode = 1;
    g1.substreams = {stereo};
    // g2 is not channel coded, so presentation 1 has no channel mode (-1), and d1 sets none of the
    // presentation channel fields.
    ac4_toc_substream_group_t g2;
    g2.b_substreams_present = 1;
    ac4_toc_substream_t obj;
    obj.b_ajoc = 1;
    // Five downmix and ten upmix signals, stored minus one, match n_dmx_objects_minus1 4 and
    // n_umx_objects_minus1 9 in dobj.
    obj.n_fullband_dmx_signals_minus1 = 4;
    obj.dmx_assignment.b_dyn_objects_only = 1;
    obj.n_fullband_upmix_signals_minus1 = 9;
    obj.umx_assignment.b_isf = 1;  // isf_config 0: 4 objects, fewer than 10 signals
    g2.substreams = {obj};
    g2.b_content_type = 1;
    t.substream_groups = {g0, g1, g2};

    ac4_dsi_t& d = f.dsi;
    d.dsi_version = 1;
    d.bitstream_version = 2;
    d.fs_index = 1;
    d.frame_rate_index = 2;
    d.bit_rate_mode = 1;
    d.bit_rate = 128000;
    d.bit_rate_precision = 0xFFFFFFFF;
    ac4_presentation_dsi_t d0;
    d0.presentation_version = 1;
    ac4_presentation_v1_dsi_t& v0 = d0.v1;
    v0.presentation_config_v1 = 0;
    v0.mdcompat = 2;
    v0.b_presentation_id = 1;
    v0.presentation_id = 3;
    v0.dsi_frame_rate_multiply_info = 1;
    v0.presentation_emdf_version = 1;
    v0.presentation_key_id = 5;
    v0.b_presentation_channel_coded = 1;
    v0.dsi_presentation_ch_mode = 12;
    v0.pres_b_4_back_channels_present = 1;
    v0.pres_top_channel_pairs = 1;
    v0.presentation_channel_mask_v1 = 0x5D;
    // The core flags are set, so the compare checks dsi_presentation_channel_mode_core against the
    // TOC's pres_ch_mode_core, which reads back as 6.
    v0.b_presentation_core_differs = 1;
    v0.b_presentation_core_channel_coded = 1;
    v0.dsi_presentation_channel_mode_core = 3;  // 7.1 core, 6 - 3
    ac4_substream_group_dsi_t dg0;
    dg0.b_substreams_present = 1;
    dg0.b_channel_coded = 1;
    ac4_group_substream_dsi_t ds714;
    ds714.b_substream_bitrate_indicator = 1;
    ds714.substream_bitrate_indicator = 2;
    ds714.dsi_substream_channel_mask = 0x5D;
    dg0.substreams = {ds714};
    dg0.b_content_type = 1;
    dg0.b_language_indicator = 1;
    dg0.language_tag_bytes = tag("en");
    ac4_substream_group_dsi_t dg1;
    dg1.b_substreams_present = 1;
    dg1.b_channel_coded = 1;
    ac4_group_substream_dsi_t dstereo;
    dstereo.dsi_substream_channel_mask = 0x1;
    dg1.substreams = {dstereo};
    v0.substream_groups = {dg0, dg1};
    ac4_presentation_dsi_t d1;
    d1.presentation_version = 1;
    ac4_presentation_v1_dsi_t& v1 = d1.v1;
    // 31 because the TOC marks presentation 1 as a single substream group; its channel fields stay
    // at their defaults.
    v1.presentation_config_v1 = 31;
    v1.mdcompat = 1;
    v1.b_presentation_filter = 1;
    v1.b_enable_presentation = 1;
    ac4_substream_group_dsi_t dg2;
    dg2.b_substreams_present = 1;
    ac4_group_substream_dsi_t dobj;
    dobj.b_ajoc = 1;
    dobj.n_dmx_objects_minus1 = 4;
    dobj.n_umx_objects_minus1 = 9;
    dobj.objects_assignment_mask = 0x6;  // dynamic and ISF
    dg2.substreams = {dobj};
    dg2.b_content_type = 1;
    v1.substream_groups = {dg2};
    v1.b_add_emdf_substreams = 1;
    v1.emdf = {ac4_emdf_entry_t{2, 3}};
    d.presentations = {d0, d1};
    return f;
}

// Bitstream version 0, one version-0 presentation with two substreams:
// 7.0 (5/2/0) with add_ch_base, the 96 kHz multiplier, a 5-bit bitrate
// code and a language tag, then stereo; pre-virtualized, two EMDF entries.
inline fixture_v2_t fixture_v0()
{
    // Version-0 counterpart: the TOC fills presentations_v0, and the DSI fills dp.v0 with a flat
    // list of substreams rather than groups.
    fixture_v2_t f;
    ac4_toc_t& t = f.toc;
    t.bitstream_version = 0;
    t.fs_index = 1;
    t.frame_rate_index = 2;
    t.b_iframe_global = 1;
    ac4_toc_presentation_v0_t p;
    p.presentation_config = 2;
    p.mdcompat = 1;
    p.b_multiplier = 1;
    p.multiplier_bit = 1;
    p.emdf.emdf_version = 1;
    p.emdf.key_id = 2;
    ac4_toc_substream_v0_t s0;
    s0.channel_mode = 7;
    s0.add_ch_base = 1;
    s0.b_sf_multiplier = 1;
    s0.b_bitrate_info = 1;
    s0.bitrate_indicator = 13;
    s0.b_content_type = 1;
    s0.content.content_classifier = 1;
    s0.content.b_language_indicator = 1;
    s0.content.language_tag_bytes = tag("de");
    ac4_toc_substream_v0_t s1;
    s1.channel_mode = 1;
    p.substreams = {s0, s1};
    p.b_pre_virtualized = 1;
    p.b_add_emdf_substreams = 1;
    ac4_toc_emdf_info_t e0;
    e0.emdf_version = 1;
    e0.key_id = 4;
    ac4_toc_emdf_info_t e1;
    // emdf_version is left at its default, which the DSI entry {0, 6} matches.
    e1.key_id = 6;
    p.emdf_list = {e0, e1};
    t.presentations_v0 = {p};

    ac4_dsi_t& d = f.dsi;
    d.dsi_version = 1;
    d.fs_index = 1;
    d.frame_rate_index = 2;
    ac4_presentation_dsi_t dp;
    ac4_presentation_v0_dsi_t& v = dp.v0;
    v.presentation_config = 2;
    v.mdcompat = 1;
    v.dsi_frame_rate_multiply_info = 2;
    v.presentation_emdf_version = 1;
    v.presentation_key_id = 2;
    // write_parse_compare masks this with 0x7FFFF, which leaves 0x20007 unchanged before the
    // channel-count lookup.
    v.presentation_channel_mask = 0x20007;
    ac4_substream_dsi_t ds0;
    ds0.channel_mode = 7;
    ds0.dsi_sf_multiplier = 1;
    ds0.b_substream_bitrate_indicator = 1;
    ds0.substream_bitrate_indicator = 13;
    ds0.add_ch_base = 1;
    ds0.b_content_type = 1;
    ds0.content_classifier = 1;
    ds0.b_language_indicator = 1;
    ds0.language_tag_bytes = tag("de");
    ac4_substream_dsi_t ds1;
    ds1.channel_mode = 1;
    v.substreams = {ds0, ds1};
    v.b_pre_virtualized = 1;
    v.b_add_emdf_substreams = 1;
    v.emdf = {ac4_emdf_entry_t{1, 4}, ac4_emdf_entry_t{0, 6}};
    d.presentations = {dp};
    return f;
}

// Outcome of one write_parse_compare run. The two status codes start at -1, which is neither the 0
// nor the 1 the tests look for. out holds what parsing and comparing printed to standard output.
struct compare_run_t {
    int dsi_result = -1;
    int result = -1;
    std::string out;
    ac4_dsi_t dsi;
    ac4_toc_t toc;
};

// Writes both records, parses them back and compares, capturing the report.
inline compare_run_t write_parse_compare(const fixture_v2_t& f, int caller = AC4_CALLER_MP4)
{
    compare_run_t r;
    const ac4w::Bytes payload = ac4w::dsi_payload(f.dsi);
    const ac4w::Bytes frame = ac4w::toc_frame(f.toc);
    // Stays 2 when the DSI has no presentation or no table entry matches its mask.
    uint16_t channels = 2;
    if (!f.dsi.presentations.empty()) {
        const ac4_presentation_dsi_t& p = f.dsi.presentations[0];
        // The first presentation's mask, taken from v0 or v1 by its version and cut to the low 19
        // bits: fixture_v2 gives 0x5D, fixture_v0 gives 0x20007.
        const uint32_t mask =
            (p.presentation_version == 0 ? p.v0.presentation_channel_mask : p.v1.presentation_channel_mask_v1) &
            0x7FFFF;
        // Scans every mode without stopping at a match, so the last mode whose mask matches sets
        // the channel count that goes into the sample entry.
        for (int k = 0; k < AC4_CHANNEL_MODE_COUNT; ++k) {
            if (chmode_2_channel_mask[k] == mask) {
                channels = static_cast<uint16_t>(chmode_2_channel_count[k]);
            }
        }
    }
    mp4d_sampleentry_t e = entry_for(payload, channels);
    ::testing::internal::CaptureStdout();
    r.dsi_result = ac4_dsi_parse_entry(&r.dsi, &e, caller);
    // The TOC is read from the frame's first byte. ac4_toc_parse's return value is not kept, so a
    // short frame shows only through r.toc.b_truncated.
    uint32_t pos = 0;
    ac4_toc_parse(frame.data(), frame.size(), &pos, &r.toc);
    // The parsed records are compared, not the fixtures, so any loss in writing or parsing also
    // shows as a difference.
    r.result = ac4_toc_compare_for(&r.dsi, &r.toc, caller);
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace ac4fx
