// A small AC-4 bitstream writer for tests: it writes DSI payloads and
// frame TOCs field by field from the same records the parsers fill, so a
// fixture states its structure as a record and one test case changes one
// field. Bits go through the shared test bit writer.
#pragma once

#include "ac4_dsi.h"
#include "ac4_toc.h"
#include "bit_writer.h"

#include <cstdint>
#include <vector>

namespace ac4w {

using Bytes = std::vector<uint8_t>;

// variable_bits(n): the inverse of value += read; if more, (value + 1) << n.
inline void put_vb(tsup::bit_writer& w, uint32_t value, uint32_t n)
{
    // Groups are collected least significant first. Each group after the lowest subtracts one
    // first, which undoes the reader's (value + 1) << n. For example, value 5 with n 2 gives
    // groups [1, 0]. These are written as 00 1 01 0, and the reader turns that back into ((0 + 1)
    // << 2) + 1 = 5.
    std::vector<uint32_t> groups;
    uint64_t v = value;
    // The lowest group takes no bias, because the reader adds nothing before its first read.
    groups.push_back(static_cast<uint32_t>(v & ((1u << n) - 1)));
    v >>= n;
    while (v > 0) {
        v -= 1;
        groups.push_back(static_cast<uint32_t>(v & ((1u << n) - 1)));
        v >>= n;
    }
    // The groups are written from most significant to least. The i-- > 0 form visits index 0 last
    // and then stops without wrapping the size_t.
    for (size_t i = groups.size(); i-- > 0;) {
        w.put(groups[i], n);
        // Each group except the last one written is followed by a 1 more bit. The final group gets
        // a 0.
        w.put(i > 0 ? 1 : 0, 1);
    }
}

// ---- DSI (ac4_dsi_v1) ----

inline void put_dsi_content(tsup::bit_writer& w, uint8_t b_content_type, uint8_t classifier, uint8_t b_language,
                            const std::vector<uint8_t>& tag)
{
    // The classifier and language flag appear only when b_content_type is set. The tag bytes
    // appear only when both flags are set, after a 6-bit count.
    w.put(b_content_type, 1);
    if (b_content_type) {
        w.put(classifier, 3);
        w.put(b_language, 1);
        if (b_language) {
            w.put(tag.size(), 6);
            for (uint8_t b : tag) {
                w.put(b, 8);
            }
        }
    }
}

inline void put_dsi_emdf(tsup::bit_writer& w, const std::vector<ac4_emdf_entry_t>& list)
{
    // A 7-bit entry count comes first. Each entry then takes 15 bits: a 5-bit version and a 10-bit
    // key id.
    w.put(list.size(), 7);
    for (const ac4_emdf_entry_t& e : list) {
        w.put(e.substream_emdf_version, 5);
        w.put(e.substream_key_id, 10);
    }
}

inline void put_presentation_v0(tsup::bit_writer& w, const ac4_presentation_v0_dsi_t& p)
{
    // start is kept so that the closing align_from measures from where this presentation body
    // began.
    const uint64_t start = w.bits();
    w.put(p.presentation_config, 5);
    // Config 6 writes only the config itself. It then writes the EMDF list, but only if the
    // record's b_add_emdf_substreams is set.
    if (p.presentation_config != 6) {
        w.put(p.mdcompat, 3);
        w.put(p.b_presentation_id, 1);
        if (p.b_presentation_id) {
            w.put(p.presentation_id, 5);
        }
        w.put(p.dsi_frame_rate_multiply_info, 2);
        w.put(p.presentation_emdf_version, 5);
        w.put(p.presentation_key_id, 10);
        w.put(p.presentation_channel_mask, 24);
        // b_hsf_ext is left out when the config is 31.
        if (p.presentation_config != 31) {
            w.put(p.b_hsf_ext, 1);
        }
        // No substream count is written here. The length of the record's substream list alone
        // decides how many entries follow.
        for (const ac4_substream_dsi_t& s : p.substreams) {
            w.put(s.channel_mode, 5);
            w.put(s.dsi_sf_multiplier, 2);
            w.put(s.b_substream_bitrate_indicator, 1);
            if (s.b_substream_bitrate_indicator) {
                w.put(s.substream_bitrate_indicator, 5);
            }
            // add_ch_base exists only for channel modes 7 through 10. The v1 path and the TOC
            // substream writers use the same range.
            if (s.channel_mode >= 7 && s.channel_mode <= 10) {
                w.put(s.add_ch_base, 1);
            }
            put_dsi_content(w, s.b_content_type, s.content_classifier, s.b_language_indicator,
                            s.language_tag_bytes);
        }
        // Config 31 stops after the substreams. It skips b_pre_virtualized, b_add_emdf_substreams
        // and the EMDF list, and goes straight to alignment.
        if (p.presentation_config == 31) {
            w.align_from(start);
            return;
        }
        w.put(p.b_pre_virtualized, 1);
        w.put(p.b_add_emdf_substreams, 1);
    }
    if (p.b_add_emdf_substreams) {
        put_dsi_emdf(w, p.emdf);
    }
    w.align_from(start);
}

inline void put_presentation_v1(tsup::bit_writer& w, const ac4_presentation_v1_dsi_t& p)
{
    const uint64_t start = w.bits();
    // The layout follows the v0 body, adding a frame rate fraction, optional channel-coded
    // presentation fields, core and filter fields, and substream groups in place of flat
    // substreams.
    w.put(p.presentation_config_v1, 5);
    if (p.presentation_config_v1 != 6) {
        w.put(p.mdcompat, 3);
        w.put(p.b_presentation_id, 1);
        if (p.b_presentation_id) {
            w.put(p.presentation_id, 5);
        }
        w.put(p.dsi_frame_rate_multiply_info, 2);
        w.put(p.dsi_frame_rate_fraction_info, 2);
        w.put(p.presentation_emdf_version, 5);
        w.put(p.presentation_key_id, 10);
        w.put(p.b_presentation_channel_coded, 1);
        if (p.b_presentation_channel_coded) {
            w.put(p.dsi_presentation_ch_mode, 5);
            // Presentation channel modes 11 through 14 carry two more fields: the back-channel
            // flag and a 2-bit top channel pair count.
            if (p.dsi_presentation_ch_mode >= 11 && p.dsi_presentation_ch_mode <= 14) {
                w.put(p.pres_b_4_back_channels_present, 1);
                w.put(p.pres_top_channel_pairs, 2);
            }
            w.put(p.presentation_channel_mask_v1, 24);
        }
        w.put(p.b_presentation_core_differs, 1);
        if (p.b_presentation_core_differs) {
            w.put(p.b_presentation_core_channel_coded, 1);
            if (p.b_presentation_core_channel_coded) {
                w.put(p.dsi_presentation_channel_mode_core, 2);
            }
        }
        w.put(p.b_presentation_filter, 1);
        if (p.b_presentation_filter) {
            w.put(p.b_enable_presentation, 1);
            // The filter payload is an 8-bit byte count followed by that many raw bytes.
            w.put(p.filter_data.size(), 8);
            for (uint8_t b : p.filter_data) {
                w.put(b, 8);
            }
        }
        // b_multi_pid is skipped for config 31. Config 5 adds the group count minus two in 3 bits,
        // so three groups write 1.
        if (p.presentation_config_v1 != 31) {
            w.put(p.b_multi_pid, 1);
            if (p.presentation_config_v1 == 5) {
                w.put(p.substream_groups.size() - 2, 3);
            }
        }
        // Each group writes three flags and an 8-bit substream count. The group's b_channel_coded
        // flag then picks each substream's layout: a 24-bit channel mask, or the object fields.
        for (const ac4_substream_group_dsi_t& g : p.substream_groups) {
            w.put(g.b_substreams_present, 1);
            w.put(g.b_hsf_ext, 1);
            w.put(g.b_channel_coded, 1);
            w.put(g.substreams.size(), 8);
            for (const ac4_group_substream_dsi_t& s : g.substreams) {
                w.put(s.dsi_sf_multiplier, 2);
                w.put(s.b_substream_bitrate_indicator, 1);
                if (s.b_substream_bitrate_indicator) {
                    w.put(s.substream_bitrate_indicator, 5);
                }
                if (g.b_channel_coded) {
                    w.put(s.dsi_substream_channel_mask, 24);
                } else {
                    // For example, an A-JOC substream with a dynamic downmix writes 1 + 1 + 4 + 6
                    // bits here, then the 4-bit assignment mask, which is 16 bits after the
                    // bitrate fields.
                    w.put(s.b_ajoc, 1);
                    if (s.b_ajoc) {
                        w.put(s.b_static_dmx, 1);
                        if (!s.b_static_dmx) {
                            w.put(s.n_dmx_objects_minus1, 4);
                        }
                        w.put(s.n_umx_objects_minus1, 6);
                    }
                    w.put(s.objects_assignment_mask, 4);
                }
            }
            put_dsi_content(w, g.b_content_type, g.content_classifier, g.b_language_indicator,
                            g.language_tag_bytes);
        }
        w.put(p.b_pre_virtualized, 1);
        w.put(p.b_add_emdf_substreams, 1);
    }
    if (p.b_add_emdf_substreams) {
        put_dsi_emdf(w, p.emdf);
    }
    // Both trailing flags are written as zero. This means no fixture built here reaches the
    // bitrate-info or alternative branches of a parser.
    w.put(0, 1);  // b_presentation_bitrate_info
    w.put(0, 1);  // b_alternative
    w.align_from(start);
}

// The whole dac4 payload. pres_bytes is each body's own length plus
// extra_pres_bytes (filler the parser skips).
inline Bytes dsi_payload(const ac4_dsi_t& d, uint32_t extra_pres_bytes = 0)
{
    tsup::bit_writer w;
    // The fixed header is 3 + 7 + 1 + 4 + 9 = 24 bits. The 9-bit field is the presentation count,
    // taken from the vector length.
    w.put(d.dsi_version, 3);
    w.put(d.bitstream_version, 7);
    w.put(d.fs_index, 1);
    w.put(d.frame_rate_index, 4);
    w.put(d.presentations.size(), 9);
    // Program id fields exist only when bitstream_version is above 1. The UUID is written as eight
    // 16-bit words from the record.
    if (d.bitstream_version > 1) {
        w.put(d.b_program_id, 1);
        if (d.b_program_id) {
            w.put(d.short_program_id, 16);
            w.put(d.b_uuid, 1);
            if (d.b_uuid) {
                for (uint16_t u : d.program_uuid) {
                    w.put(u, 16);
                }
            }
        }
    }
    // The bit rate block adds 2 + 32 + 32 bits before the header is padded.
    w.put(d.bit_rate_mode, 2);
    w.put(d.bit_rate, 32);
    w.put(d.bit_rate_precision, 32);
    // The header is aligned from bit 0, so each presentation entry starts on a byte boundary.
    w.align_from(0);
    for (const ac4_presentation_dsi_t& p : d.presentations) {
        // Each body goes into its own writer, so its byte length is known before the length prefix
        // has to be written.
        tsup::bit_writer body;
        if (p.presentation_version == 0) {
            put_presentation_v0(body, p.v0);
        } else {
            put_presentation_v1(body, p.v1);
        }
        const Bytes b = body.bytes();
        const uint32_t pres_bytes = static_cast<uint32_t>(b.size()) + extra_pres_bytes;
        w.put(p.presentation_version, 8);
        // Lengths below 255 take one byte. Longer ones write the 255 escape and then the rest in
        // 16 bits. For example, 300 becomes 255 followed by 45.
        if (pres_bytes < 255) {
            w.put(pres_bytes, 8);
        } else {
            w.put(255, 8);
            w.put(pres_bytes - 255, 16);
        }
        for (uint8_t x : b) {
            w.put(x, 8);
        }
        // The zero filler is counted in pres_bytes. A parser must therefore skip by the stated
        // length rather than stop where the body ends.
        for (uint32_t i = 0; i < extra_pres_bytes; ++i) {
            w.put(0, 8);
        }
    }
    return w.bytes();
}

// ---- TOC (ac4_toc) ----

inline void put_channel_mode(tsup::bit_writer& w, uint32_t index)
{
    // k_length gives the bit width of the code for each of the 16 direct channel mode indices. The
    // code itself comes from chmode_2_channel_mode.
    static const uint8_t k_length[16] = {1, 2, 4, 4, 4, 7, 7, 7, 7, 7, 7, 8, 8, 9, 9, 9};
    // Indices of 16 and above use the 9-bit escape 511, then index minus 16 as variable_bits(2).
    // Index 18 therefore writes 511, then 10 and a 0 stop bit.
    if (index >= 16) {
        w.put(511, 9);
        put_vb(w, index - 16, 2);
        return;
    }
    w.put(chmode_2_channel_mode[index], k_length[index]);
}

inline void put_emdf_info(tsup::bit_writer& w, const ac4_toc_emdf_info_t& e, uint32_t key_id_full)
{
    // Versions 0 to 2 fit in the 2-bit field. Higher versions write the escape 3 and then version
    // minus 3 as variable_bits(2).
    if (e.emdf_version < 3) {
        w.put(e.emdf_version, 2);
    } else {
        w.put(3, 2);
        put_vb(w, e.emdf_version - 3, 2);
    }
    // Key ids 0 to 6 fit in 3 bits. Id 7 and above write the escape 7, then the remainder as
    // variable_bits(3).
    if (key_id_full < 7) {
        w.put(key_id_full, 3);
    } else {
        w.put(7, 3);
        put_vb(w, key_id_full - 7, 3);
    }
    // The trailer is fixed: no payload substream info, a primary protection code of 1, no
    // secondary protection, and one 8-bit protection byte of matching length.
    w.put(0, 1);  // b_emdf_payloads_substream_info
    w.put(1, 2);  // protection_length_primary: 8 bits
    w.put(0, 2);  // protection_length_secondary: none
    w.put(0xA5, 8);
}

inline void put_emdf_list(tsup::bit_writer& w, const std::vector<ac4_toc_emdf_info_t>& list)
{
    // Counts 1 to 3 are written directly in 2 bits. Any other count writes 0 and then count minus
    // 4 as variable_bits(2). Five entries, for example, give 0 then vb(1).
    if (list.size() >= 1 && list.size() <= 3) {
        w.put(list.size(), 2);
    } else {
        w.put(0, 2);
        put_vb(w, static_cast<uint32_t>(list.size() - 4), 2);
    }
    for (const ac4_toc_emdf_info_t& e : list) {
        put_emdf_info(w, e, e.key_id);
    }
}

inline void put_bitrate(tsup::bit_writer& w, uint8_t b_bitrate_info, uint8_t code)
{
    // The indicator follows only a set flag. Its width comes from the code value: 3 bits for 0 to
    // 7, and 5 bits for 8 and up.
    w.put(b_bitrate_info, 1);
    if (b_bitrate_info) {
        if (code >= 8) {
            w.put(code, 5);  // 5-bit code: the first three bits are odd
        } else {
            w.put(code, 3);
        }
    }
}

inline void put_sf(tsup::bit_writer& w, const ac4_toc_t& toc, uint8_t b_sf, uint8_t sf)
{
    // Sample rate multiplier bits exist only when the TOC's fs_index is 1. Otherwise nothing is
    // written, whatever the record holds.
    if (toc.fs_index == 1) {
        w.put(b_sf, 1);
        if (b_sf) {
            w.put(sf, 1);
        }
    }
}

inline void put_content_type(tsup::bit_writer& w, const ac4_toc_content_type_t& c)
{
    w.put(c.content_classifier, 3);
    w.put(c.b_language_indicator, 1);
    // A serialized tag sends one start flag and a single 16-bit chunk. A whole tag sends a 6-bit
    // byte count followed by the bytes.
    if (c.b_language_indicator) {
        w.put(c.b_serialized_language_tag, 1);
        if (c.b_serialized_language_tag) {
            w.put(c.b_start_tag, 1);
            w.put(c.language_tag_chunk, 16);
        } else {
            w.put(c.language_tag_bytes.size(), 6);
            for (uint8_t b : c.language_tag_bytes) {
                w.put(b, 8);
            }
        }
    }
}

inline uint32_t frame_rate_factor(const ac4_toc_t& toc, uint8_t b_multiplier, uint8_t multiplier_bit)
{
    // The factor is the bit width that put_group and the v0 writer give to b_audio_ndot. It
    // follows the same index ranges as put_frame_rate_multiply. For example, index 3 with
    // multiplier flag 1 and bit 1 gives 4, while bit 0 gives 2.
    if (toc.frame_rate_index >= 2 && toc.frame_rate_index <= 4 && b_multiplier) {
        return multiplier_bit ? 4 : 2;
    }
    // Indices 0, 1 and 7 to 9 have only the flag, so a set flag always means a factor of 2.
    if ((toc.frame_rate_index <= 1 || (toc.frame_rate_index >= 7 && toc.frame_rate_index <= 9)) && b_multiplier) {
        return 2;
    }
    return 1;
}

inline void put_frame_rate_multiply(tsup::bit_writer& w, const ac4_toc_t& toc, uint8_t b_multiplier, uint8_t multiplier_bit)
{
    // Indices outside these ranges write no multiplier bits, and for those indices
    // frame_rate_factor returns 1.
    if (toc.frame_rate_index >= 2 && toc.frame_rate_index <= 4) {
        w.put(b_multiplier, 1);
        if (b_multiplier) {
            w.put(multiplier_bit, 1);
        }
    } else if (toc.frame_rate_index <= 1 || (toc.frame_rate_index >= 7 && toc.frame_rate_index <= 9)) {
        w.put(b_multiplier, 1);
    }
}

inline void put_unary(tsup::bit_writer& w, uint32_t v)
{
    // The value is written as v one-bits and a closing zero, so 2 becomes 110.
    for (uint32_t i = 0; i < v; ++i) {
        w.put(1, 1);
    }
    w.put(0, 1);
}

inline void put_bed_dyn_obj(tsup::bit_writer& w, const ac4_toc_bed_dyn_obj_t& a, uint32_t n_signals)
{
    // This is a chain of flags. The first flag that is set writes its payload and ends the
    // assignment. Only when every flag is clear does the explicit signal list follow.
    w.put(a.b_dyn_objects_only, 1);
    if (a.b_dyn_objects_only) {
        return;
    }
    w.put(a.b_isf, 1);
    if (a.b_isf) {
        w.put(a.isf_config, 3);
        return;
    }
    w.put(a.b_ch_assign_code, 1);
    if (a.b_ch_assign_code) {
        w.put(a.bed_chan_assign_code, 3);
        return;
    }
    w.put(a.b_chan_assign_mask, 1);
    if (a.b_chan_assign_mask) {
        w.put(a.b_nonstd_bed_channel_assignment, 1);
        if (a.b_nonstd_bed_channel_assignment) {
            w.put(a.nonstd_bed_channel_assignment_mask, 17);
        } else {
            w.put(a.std_bed_channel_assignment_mask, 10);
        }
        return;
    }
    // width is the smallest w with 2^w at least n_signals. Five signals give a width of 3. Signal
    // counts of 0 or 1 write no count at all.
    uint32_t width = 0;
    while ((1u << width) < n_signals) {
        ++width;
    }
    if (n_signals > 1) {
        w.put(a.n_bed_signals - 1, width);
    }
    // Each bed signal is written as its own position (0, 1, 2 and so on) in 4 bits. The record
    // holds no per-signal values.
    for (uint32_t b = 0; b < a.n_bed_signals; ++b) {
        w.put(b, 4);
    }
}

inline void put_group(tsup::bit_writer& w, const ac4_toc_t& toc, const ac4_toc_substream_group_t& g, uint32_t factor)
{
    w.put(g.b_substreams_present, 1);
    w.put(g.b_hsf_ext, 1);
    const size_t n = g.substreams.size();
    // A single substream sets this flag. Otherwise the count minus two follows in 2 bits.
    w.put(n == 1 ? 1 : 0, 1);
    if (n != 1) {
        w.put(n - 2, 2);  // fixtures keep 2 to 4 substreams
    }
    w.put(g.b_channel_coded, 1);
    // b_oamd_substream is written, as zero, only for groups that are not channel coded.
    if (!g.b_channel_coded) {
        w.put(0, 1);  // b_oamd_substream
    }
    for (const ac4_toc_substream_t& s : g.substreams) {
        if (g.b_channel_coded) {
            put_channel_mode(w, s.ch_mode);
            if (s.ch_mode >= 11 && s.ch_mode <= 14) {
                w.put(s.b_4_back_channels_present, 1);
                w.put(s.b_centre_present, 1);
                w.put(s.top_channels_present, 2);
            }
            put_sf(w, toc, s.b_sf_multiplier, s.sf_multiplier);
            put_bitrate(w, s.b_bitrate_info, s.bitrate_indicator);
            if (s.ch_mode >= 7 && s.ch_mode <= 10) {
                w.put(s.add_ch_base, 1);
            }
        } else {
            w.put(s.b_ajoc, 1);
            if (s.b_ajoc) {
                w.put(s.b_lfe, 1);
                w.put(s.b_static_dmx, 1);
                if (!s.b_static_dmx) {
                    w.put(s.n_fullband_dmx_signals_minus1, 4);
                    put_bed_dyn_obj(w, s.dmx_assignment, s.n_fullband_dmx_signals_minus1 + 1u);
                }
                w.put(0, 1);  // b_oamd_common_data_present
                // A non-zero n_fullband_upmix_signals takes precedence. Otherwise the count is the
                // minus1 field plus one.
                const uint32_t n_umx = s.n_fullband_upmix_signals != 0 ? s.n_fullband_upmix_signals
                                                                       : s.n_fullband_upmix_signals_minus1 + 1u;
                // Counts below 16 are written as count minus one in 4 bits. Above that, 15 acts as
                // an escape: 20 signals write 15, then 4 as variable_bits(3).
                if (n_umx < 16) {
                    w.put(n_umx - 1, 4);
                } else {
                    w.put(15, 4);
                    put_vb(w, n_umx - 16, 3);
                }
                put_bed_dyn_obj(w, s.umx_assignment, n_umx);
            } else {
                w.put(s.n_objects_code, 3);
                w.put(s.b_dynamic_objects, 1);
                if (s.b_dynamic_objects) {
                    w.put(s.b_lfe, 1);
                } else {
                    w.put(s.b_bed_objects, 1);
                    if (s.b_bed_objects) {
                        w.put(0, 1);  // b_bed_start
                    } else {
                        w.put(s.b_isf, 1);
                        if (s.b_isf) {
                            w.put(0, 1);  // b_isf_start
                        } else {
                            // A res_bytes value of 1 is followed by exactly one zero byte, so the
                            // reader has one byte to skip.
                            w.put(1, 4);  // res_bytes
                            w.put(0, 8);
                        }
                    }
                }
            }
            put_sf(w, toc, s.b_sf_multiplier, s.sf_multiplier);
            put_bitrate(w, s.b_bitrate_info, s.bitrate_indicator);
        }
        // b_audio_ndot takes factor zero bits. The factor comes from the presentation that refers
        // to this group, as computed in toc_frame.
        w.put(0, factor);  // b_audio_ndot
        if (g.b_substreams_present) {
            w.put(0, 2);  // substream_index
        }
        // When both the HSF and substreams-present flags are set, a second 2-bit substream index
        // of 1 follows.
        if (g.b_hsf_ext && g.b_substreams_present) {
            w.put(1, 2);
        }
    }
    w.put(g.b_content_type, 1);
    if (g.b_content_type) {
        put_content_type(w, g.content);
    }
}

inline void put_presentation_v1(tsup::bit_writer& w, const ac4_toc_t& toc, const ac4_toc_presentation_v1_t& p)
{
    w.put(p.b_single_substream_group, 1);
    if (!p.b_single_substream_group) {
        w.put(p.presentation_config, 3);
    }
    put_unary(w, p.presentation_version);
    // A multi-group presentation with config 6 is only an EMDF list. None of the fields below are
    // written for it.
    if (!p.b_single_substream_group && p.presentation_config == 6) {
        put_emdf_list(w, p.emdf_list);
        return;
    }
    w.put(p.mdcompat, 3);
    w.put(p.b_presentation_id, 1);
    if (p.b_presentation_id) {
        put_vb(w, p.presentation_id, 2);
    }
    put_frame_rate_multiply(w, toc, p.b_multiplier, p.multiplier_bit);
    const uint32_t factor = frame_rate_factor(toc, p.b_multiplier, p.multiplier_bit);
    // For indices 5 to 9, the fraction flag exists only when no multiplier applies (factor 1).
    // Indices 10 to 12 always carry it, with a further is-4 flag when it is set.
    if (toc.frame_rate_index >= 5 && toc.frame_rate_index <= 9) {
        if (factor == 1) {
            w.put(p.b_frame_rate_fraction, 1);
        }
    } else if (toc.frame_rate_index >= 10 && toc.frame_rate_index <= 12) {
        w.put(p.b_frame_rate_fraction, 1);
        if (p.b_frame_rate_fraction) {
            w.put(p.b_frame_rate_fraction_is_4, 1);
        }
    }
    put_emdf_info(w, p.emdf, p.emdf.key_id);
    w.put(p.b_presentation_filter, 1);
    if (p.b_presentation_filter) {
        w.put(p.b_enable_presentation, 1);
    }
    if (!p.b_single_substream_group) {
        w.put(p.b_multi_pid, 1);
        if (p.presentation_config == 5) {
            w.put(p.group_index.size() - 2, 2);  // fixtures keep 2 to 4 groups
        }
    }
    // Group indices 0 to 6 take 3 bits. Index 7 and above write 7, then index minus 7 as
    // variable_bits(2). toc_frame reads the same indices to assign each group's factor.
    for (uint32_t g : p.group_index) {
        if (g < 7) {
            w.put(g, 3);
        } else {
            w.put(7, 3);
            put_vb(w, g - 7, 2);
        }
    }
    w.put(p.b_pre_virtualized, 1);
    w.put(p.b_add_emdf_substreams, 1);
    // These flags and the substream index are written as constants, so fixtures cannot vary them.
    w.put(0, 1);  // b_alternative
    w.put(0, 1);  // b_pres_ndot
    w.put(0, 2);  // substream_index
    if (p.b_add_emdf_substreams) {
        put_emdf_list(w, p.emdf_list);
    }
}

inline void put_presentation_v0(tsup::bit_writer& w, const ac4_toc_t& toc, const ac4_toc_presentation_v0_t& p)
{
    w.put(p.b_single_substream, 1);
    if (!p.b_single_substream) {
        w.put(p.presentation_config, 3);
    }
    put_unary(w, p.presentation_version);
    if (!p.b_single_substream && p.presentation_config == 6) {
        put_emdf_list(w, p.emdf_list);
        return;
    }
    w.put(p.mdcompat, 3);
    w.put(p.b_presentation_id, 1);
    if (p.b_presentation_id) {
        put_vb(w, p.presentation_id, 2);
    }
    put_frame_rate_multiply(w, toc, p.b_multiplier, p.multiplier_bit);
    const uint32_t factor = frame_rate_factor(toc, p.b_multiplier, p.multiplier_bit);
    put_emdf_info(w, p.emdf, p.emdf.key_id);
    // b_hsf_ext is written only for presentations that carry more than one substream.
    if (!p.b_single_substream) {
        w.put(p.b_hsf_ext, 1);
    }
    for (size_t i = 0; i < p.substreams.size(); ++i) {
        const ac4_toc_substream_v0_t& s = p.substreams[i];
        put_channel_mode(w, s.channel_mode);
        put_sf(w, toc, s.b_sf_multiplier, s.sf_multiplier);
        put_bitrate(w, s.b_bitrate_info, s.bitrate_indicator);
        if (s.channel_mode >= 7 && s.channel_mode <= 10) {
            w.put(s.add_ch_base, 1);
        }
        w.put(s.b_content_type, 1);
        if (s.b_content_type) {
            put_content_type(w, s.content);
        }
        w.put(0, factor);  // b_audio_ndot
        w.put(0, 2);       // substream_index
        // Only the first substream of an HSF presentation gets the extra 2-bit substream index,
        // with the value 2.
        if (i == 0 && p.b_hsf_ext && !p.b_single_substream) {
            w.put(2, 2);
        }
    }
    w.put(p.b_pre_virtualized, 1);
    w.put(p.b_add_emdf_substreams, 1);
    if (p.b_add_emdf_substreams) {
        put_emdf_list(w, p.emdf_list);
    }
}

// A whole frame: the TOC, then filler bytes standing in for the substreams.
inline Bytes toc_frame(const ac4_toc_t& toc, size_t filler = 4)
{
    tsup::bit_writer w;
    // Versions 0 to 2 are written directly. Higher versions write the escape 3 and then version
    // minus 3 as variable_bits(2).
    if (toc.bitstream_version < 3) {
        w.put(toc.bitstream_version, 2);
    } else {
        w.put(3, 2);
        put_vb(w, toc.bitstream_version - 3, 2);
    }
    w.put(0x155, 10);  // sequence_counter
    w.put(0, 1);       // b_wait_frames
    w.put(toc.fs_index, 1);
    w.put(toc.frame_rate_index, 4);
    w.put(toc.b_iframe_global, 1);
    // Bitstream versions above 1 take their presentations from the v1 list. Lower versions take
    // them from the v0 list.
    const size_t n = toc.bitstream_version > 1 ? toc.presentations_v1.size() : toc.presentations_v0.size();
    // One presentation sets the single flag. Otherwise a more-presentations flag follows, and for
    // two or more, count minus two goes in variable_bits(2). Three presentations give 0, 1, then
    // vb(1). An empty list writes 0, 0.
    w.put(n == 1 ? 1 : 0, 1);
    if (n != 1) {
        w.put(n > 1 ? 1 : 0, 1);
        if (n > 1) {
            put_vb(w, static_cast<uint32_t>(n - 2), 2);
        }
    }
    w.put(0, 1);  // b_payload_base
    if (toc.bitstream_version > 1) {
        // Program fields appear when the short id is non-zero or the UUID flag is set. A zero id
        // without a UUID therefore writes only a 0 flag.
        const bool program = toc.short_program_id != 0 || toc.b_program_uuid_present;
        w.put(program ? 1 : 0, 1);
        if (program) {
            w.put(static_cast<uint16_t>(toc.short_program_id), 16);
            w.put(toc.b_program_uuid_present, 1);
            if (toc.b_program_uuid_present) {
                for (uint8_t b : toc.program_uuid) {
                    w.put(b, 8);
                }
            }
        }
        // Each group takes its factor from the first presentation that lists it. Indices past the
        // group list are ignored, and groups no presentation lists fall back to 1. All groups are
        // written only after every presentation.
        std::vector<uint32_t> factors(toc.substream_groups.size(), 0);
        for (const ac4_toc_presentation_v1_t& p : toc.presentations_v1) {
            put_presentation_v1(w, toc, p);
            for (uint32_t g : p.group_index) {
                if (g < factors.size() && factors[g] == 0) {
                    factors[g] = frame_rate_factor(toc, p.b_multiplier, p.multiplier_bit);
                }
            }
        }
        for (size_t g = 0; g < toc.substream_groups.size(); ++g) {
            put_group(w, toc, toc.substream_groups[g], factors[g] != 0 ? factors[g] : 1);
        }
    } else {
        for (const ac4_toc_presentation_v0_t& p : toc.presentations_v0) {
            put_presentation_v0(w, toc, p);
        }
    }
    // The table is fixed to one substream with no size fields. The frame is then aligned from bit
    // 0, and the filler bytes follow.
    w.put(1, 2);  // substream_index_table: one substream
    w.put(0, 1);  // b_size_present
    w.align_from(0);
    for (size_t i = 0; i < filler; ++i) {
        w.put(0x5A, 8);
    }
    return w.bytes();
}

}  // namespace ac4w
