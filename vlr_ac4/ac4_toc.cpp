// AC-4 TOC parsing (ETSI TS 103 190-2 clause 6.2.1 ac4_toc and the
// elements below it). Counts taken from the stream never size an
// allocation: every list grows one element per element actually read and
// stops once the frame's bits are used up.
#include "ac4_toc.h"

#include "ac4_dsi.h"

#include <algorithm>

namespace {

struct toc_reader_t {
    ac4_bits_t& r;
    ac4_toc_t& toc;
};

// Channel-mode prefix code (TS 103 190-2 table 78); returns the index and
// the code word. 111111111 is reserved and extended by variable_bits(2).
uint16_t read_channel_mode(ac4_bits_t& r, uint16_t* code)
{
    // Reads a prefix code one bit at a time: *code gets the code word as a number and the return
    // value is its index. Longer words start with more ones. For example, 0 gives index 0, 10
    // gives index 1 with code 2, and 11 followed by two bits below 11 gives indices 2 to 4 with
    // codes 12 to 14.
    if (r.read(1) == 0) {
        *code = 0;
        return 0;
    }
    if (r.read(1) == 0) {
        *code = 2;
        return 1;
    }
    const uint32_t v = r.read(2);
    if (v < 3) {
        *code = static_cast<uint16_t>(12 + v);
        return static_cast<uint16_t>(2 + v);
    }
    // After 1111, two bits below 11 plus one more bit form a 7-bit word. For example, 1111 01 1
    // gives w 1 and b 1, so the code is 123 and the index is 8.
    const uint32_t w = r.read(2);
    if (w < 3) {
        const uint32_t b = r.read(1);
        *code = static_cast<uint16_t>(120 + 2 * w + b);
        return static_cast<uint16_t>(5 + 2 * w + b);
    }
    // After six ones, a zero and one more bit form the 8-bit words 1111110x, which are indices 11
    // and 12.
    if (r.read(1) == 0) {
        const uint32_t b = r.read(1);
        *code = static_cast<uint16_t>(252 + b);
        return static_cast<uint16_t>(11 + b);
    }
    // After seven ones, two bits below 11 give the 9-bit words with indices 13 to 15. Nine ones
    // give index 16, and the code word is raised by the escape value.
    const uint32_t b = r.read(2);
    if (b < 3) {
        *code = static_cast<uint16_t>(508 + b);
        return static_cast<uint16_t>(13 + b);
    }
    *code = static_cast<uint16_t>(511 + r.variable_bits(2));
    return 16;
}

void read_emdf_info(ac4_bits_t& r, ac4_toc_emdf_info_t& e)
{
    // A version field of 3 is an escape: the value becomes 3 plus variable_bits(2). key_id below
    // uses 7 as its escape in the same way.
    e.emdf_version = r.read(2);
    if (e.emdf_version == 3) {
        e.emdf_version += r.variable_bits(2);
    }
    uint32_t key_id = r.read(3);
    if (key_id == 7) {
        key_id += r.variable_bits(3);
    }
    // key_id is stored in 8 bits, so a value above 255 keeps only its low byte.
    e.key_id = static_cast<uint8_t>(key_id);
    e.b_emdf_payloads_substream_info = static_cast<uint8_t>(r.read(1));
    if (e.b_emdf_payloads_substream_info) {
        // The substream index of the EMDF payloads is read and dropped. A value of 3 is extended
        // by variable_bits(2).
        if (r.read(2) == 3) {
            r.variable_bits(2);
        }
    }
    // emdf_protection
    const uint32_t primary = r.read(2);
    const uint32_t secondary = r.read(2);
    // Each 2-bit protection field picks how many bits to skip. Code 0 skips nothing, code 2 skips
    // 32 bits and code 3 skips 128 bits.
    static const uint32_t k_protection_bits[4] = {0, 8, 32, 128};
    r.skip(k_protection_bits[primary]);
    r.skip(k_protection_bits[secondary]);
}

void read_emdf_list(ac4_bits_t& r, uint32_t* count, std::vector<ac4_toc_emdf_info_t>& out)
{
    *count = r.read(2);
    // A count field of 0 means four or more: the count becomes 4 plus variable_bits(2).
    if (*count == 0) {
        *count = r.variable_bits(2) + 4;
    }
    // The list grows one info per info actually read. A failed reader stops the loop, so out can
    // hold fewer than *count entries.
    for (uint32_t k = 0; k < *count && !r.failed(); ++k) {
        out.emplace_back();
        read_emdf_info(r, out.back());
    }
}

void read_substream_index(ac4_bits_t& r)
{
    // substream_index: a value of 3 is extended by variable_bits(2). Neither value is kept.
    if (r.read(2) == 3) {
        r.variable_bits(2);
    }
}

// 3-bit code, extended to 5 bits when odd (TS 103 190-2 4.3.3.7.5).
uint8_t read_bitrate_indicator(ac4_bits_t& r)
{
    uint32_t v = r.read(3);
    // An odd 3-bit value gets two more low bits. For example, 011 followed by 10 gives (3 << 2) |
    // 2 = 14. An even value such as 4 stays a 3-bit value.
    if (v & 1) {
        v = (v << 2) | r.read(2);
    }
    return static_cast<uint8_t>(v);
}

void read_content_type(ac4_bits_t& r, ac4_toc_content_type_t& c)
{
    c.content_classifier = static_cast<uint8_t>(r.read(3));
    c.b_language_indicator = static_cast<uint8_t>(r.read(1));
    // A serialized tag stores a start flag and one 16-bit chunk. Otherwise a 6-bit count of tag
    // bytes follows.
    if (c.b_language_indicator) {
        c.b_serialized_language_tag = static_cast<uint8_t>(r.read(1));
        if (c.b_serialized_language_tag) {
            c.b_start_tag = static_cast<uint8_t>(r.read(1));
            c.language_tag_chunk = static_cast<uint16_t>(r.read(16));
        } else {
            c.n_language_tag_bytes = static_cast<uint8_t>(r.read(6));
            // Bytes are pushed only as they are read. A failure stops the loop, so
            // language_tag_bytes can be shorter than n_language_tag_bytes.
            for (uint32_t n = 0; n < c.n_language_tag_bytes && !r.failed(); ++n) {
                c.language_tag_bytes.push_back(static_cast<uint8_t>(r.read(8)));
            }
        }
    }
}

// frame_rate_multiply_info; returns frame_rate_factor.
uint32_t read_frame_rate_multiply(ac4_bits_t& r, uint8_t frame_rate_index, uint8_t* b_multiplier,
                                  uint8_t* multiplier_bit)
{
    uint32_t factor = 1;
    // Indices 2 to 4 can double or quadruple the factor, and indices 0, 1 and 7 to 9 can only
    // double it. Any other index reads no bits, leaves both out-parameters untouched and returns
    // 1.
    if (frame_rate_index >= 2 && frame_rate_index <= 4) {
        *b_multiplier = static_cast<uint8_t>(r.read(1));
        if (*b_multiplier) {
            *multiplier_bit = static_cast<uint8_t>(r.read(1));
            // For example, at index 3 the bits 1 then 1 give a factor of 4, and 1 then 0 give 2.
            factor = *multiplier_bit ? 4 : 2;
        }
    } else if (frame_rate_index <= 1 || (frame_rate_index >= 7 && frame_rate_index <= 9)) {
        *b_multiplier = static_cast<uint8_t>(r.read(1));
        if (*b_multiplier) {
            factor = 2;
        }
    }
    return factor;
}

void read_sf_bitrate(ac4_bits_t& r, const ac4_toc_t& toc, uint8_t* b_sf_multiplier, uint8_t* sf_multiplier,
                     uint8_t* b_bitrate_info, uint8_t* bitrate_indicator)
{
    // The sample-frequency multiplier bits exist only when fs_index is 1. The bitrate flag follows
    // in every case.
    if (toc.fs_index == 1) {
        *b_sf_multiplier = static_cast<uint8_t>(r.read(1));
        if (*b_sf_multiplier) {
            *sf_multiplier = static_cast<uint8_t>(r.read(1));
        }
    }
    *b_bitrate_info = static_cast<uint8_t>(r.read(1));
    if (*b_bitrate_info) {
        *bitrate_indicator = read_bitrate_indicator(r);
    }
}

// presentation_config_ext_info: the nested form is skipped whole.
void skip_presentation_config_ext_info(ac4_bits_t& r)
{
    // The low five bits of the byte count come first; the extension adds variable_bits(2) shifted
    // above them. For example, 3 with extension 1 gives 35 bytes, so 280 bits are skipped. The
    // count is kept in 64 bits so multiplying by 8 stays exact.
    uint64_t n_skip_bytes = r.read(5);
    if (r.read(1)) {
        n_skip_bytes += uint64_t(r.variable_bits(2)) << 5;
    }
    r.skip(n_skip_bytes * 8);
}

// ac4_substream_info (version-0 presentations).
void read_substream_v0(ac4_bits_t& r, const ac4_toc_t& toc, uint32_t frame_rate_factor, ac4_toc_substream_v0_t& s)
{
    uint16_t code = 0;
    s.channel_mode = read_channel_mode(r, &code);
    read_sf_bitrate(r, toc, &s.b_sf_multiplier, &s.sf_multiplier, &s.b_bitrate_info, &s.bitrate_indicator);
    // Only channel-mode indices 7 to 10 carry add_ch_base.
    if (s.channel_mode >= 7 && s.channel_mode <= 10) {
        s.add_ch_base = static_cast<uint8_t>(r.read(1));
    }
    s.b_content_type = static_cast<uint8_t>(r.read(1));
    if (s.b_content_type) {
        read_content_type(r, s.content);
    }
    // One b_audio_ndot bit is skipped for each frame the factor covers, so a factor of 4 skips 4
    // bits.
    r.skip(frame_rate_factor);  // b_audio_ndot per frame
    read_substream_index(r);
}

// ac4_presentation_info (bitstream_version <= 1).
void read_presentation_v0(ac4_bits_t& r, const ac4_toc_t& toc, ac4_toc_presentation_v0_t& p)
{
    p.b_single_substream = static_cast<uint8_t>(r.read(1));
    if (!p.b_single_substream) {
        p.presentation_config = r.read(3);
        // A presentation_config of 7 is an escape extended by variable_bits(2). Configs read as 7
        // or more all take the extension-info path below.
        if (p.presentation_config == 7) {
            p.presentation_config += r.variable_bits(2);
        }
    }
    // presentation_version is coded in unary: ones are counted up to the first zero, so 110 gives
    // 2.
    while (r.read(1) == 1 && !r.failed()) {
        ++p.presentation_version;
    }
    // Config 6 carries only additional EMDF substreams. Everything between is absent, and the EMDF
    // list is read as if its flag were set.
    if (!p.b_single_substream && p.presentation_config == 6) {
        p.b_add_emdf_substreams = 1;
    } else {
        p.mdcompat = static_cast<uint8_t>(r.read(3));
        p.b_presentation_id = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_id) {
            p.presentation_id = r.variable_bits(2);
        }
        // The one factor is captured by the lambda, so every substream of this presentation skips
        // the same number of ndot bits.
        const uint32_t factor = read_frame_rate_multiply(r, toc.frame_rate_index, &p.b_multiplier, &p.multiplier_bit);
        read_emdf_info(r, p.emdf);
        auto substream = [&]() {
            p.substreams.emplace_back();
            read_substream_v0(r, toc, factor, p.substreams.back());
        };
        if (p.b_single_substream) {
            substream();
        } else {
            p.b_hsf_ext = static_cast<uint8_t>(r.read(1));
            uint32_t count = 0;
            // Configs 0 to 2 have two substreams, 3 and 4 have three, and 5 has one. Higher
            // configs skip their extension info and read no substreams.
            if (p.presentation_config <= 2) {
                count = 2;
            } else if (p.presentation_config <= 4) {
                count = 3;
            } else if (p.presentation_config == 5) {
                count = 1;
            } else {
                skip_presentation_config_ext_info(r);
            }
            for (uint32_t i = 0; i < count; ++i) {
                substream();
                // The HSF extension index follows only the first substream.
                if (i == 0 && p.b_hsf_ext) {
                    read_substream_index(r);  // ac4_hsf_ext_substream_info
                }
            }
        }
        p.b_pre_virtualized = static_cast<uint8_t>(r.read(1));
        p.b_add_emdf_substreams = static_cast<uint8_t>(r.read(1));
    }
    if (p.b_add_emdf_substreams) {
        read_emdf_list(r, &p.n_add_emdf_substreams, p.emdf_list);
    }
}

uint32_t read_sgi_specifier(ac4_bits_t& r)
{
    uint32_t index = r.read(3);
    // A 3-bit group index where 7 is an escape extended by variable_bits(2).
    if (index == 7) {
        index += r.variable_bits(2);
    }
    return index;
}

// ac4_presentation_v1_info (bitstream_version >= 2); returns frame_rate_factor.
uint32_t read_presentation_v1(ac4_bits_t& r, const ac4_toc_t& toc, ac4_toc_presentation_v1_t& p)
{
    // The factor stays 1 for config 6, which reads no frame-rate multiplier.
    uint32_t factor = 1;
    p.b_single_substream_group = static_cast<uint8_t>(r.read(1));
    if (!p.b_single_substream_group) {
        p.presentation_config = r.read(3);
        if (p.presentation_config == 7) {
            p.presentation_config += r.variable_bits(2);
        }
    }
    while (r.read(1) == 1 && !r.failed()) {
        ++p.presentation_version;
    }
    if (!p.b_single_substream_group && p.presentation_config == 6) {
        p.b_add_emdf_substreams = 1;
    } else {
        p.mdcompat = static_cast<uint8_t>(r.read(3));
        p.b_presentation_id = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_id) {
            p.presentation_id = r.variable_bits(2);
        }
        factor = read_frame_rate_multiply(r, toc.frame_rate_index, &p.b_multiplier, &p.multiplier_bit);
        // frame_rate_fractions_info
        if (toc.frame_rate_index >= 5 && toc.frame_rate_index <= 9) {
            if (factor == 1) {
                p.b_frame_rate_fraction = static_cast<uint8_t>(r.read(1));
            }
        } else if (toc.frame_rate_index >= 10 && toc.frame_rate_index <= 12) {
            p.b_frame_rate_fraction = static_cast<uint8_t>(r.read(1));
            if (p.b_frame_rate_fraction) {
                p.b_frame_rate_fraction_is_4 = static_cast<uint8_t>(r.read(1));
            }
        }
        read_emdf_info(r, p.emdf);
        p.b_presentation_filter = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_filter) {
            p.b_enable_presentation = static_cast<uint8_t>(r.read(1));
        }
        // count is the number of group indices to read. n_groups_for_ch_mode is how many of the
        // first ones the config assigns to the channel mode.
        uint32_t count = 0;
        if (p.b_single_substream_group) {
            count = 1;
            p.n_groups_for_ch_mode = 1;
        } else {
            p.b_multi_pid = static_cast<uint8_t>(r.read(1));
            switch (p.presentation_config) {
            case 0: count = 2; p.n_groups_for_ch_mode = 2; break;
            case 1: count = 2; p.n_groups_for_ch_mode = 1; break;
            case 2: count = 2; p.n_groups_for_ch_mode = 2; break;
            case 3: count = 3; p.n_groups_for_ch_mode = 3; break;
            case 4: count = 3; p.n_groups_for_ch_mode = 2; break;
            case 5:
                // Two bits plus 2 give 2 to 5 groups. The bits 11 give 5, which is extended by
                // variable_bits(2).
                count = r.read(2) + 2;
                if (count == 5) {
                    count += r.variable_bits(2);
                }
                p.n_groups_for_ch_mode = count;
                break;
            default:
                skip_presentation_config_ext_info(r);
                break;
            }
        }
        for (uint32_t i = 0; i < count && !r.failed(); ++i) {
            p.group_index.push_back(read_sgi_specifier(r));
        }
        p.n_substream_groups = static_cast<uint32_t>(p.group_index.size());
        p.n_groups_for_ch_mode = std::min(p.n_groups_for_ch_mode, p.n_substream_groups);
        p.b_pre_virtualized = static_cast<uint8_t>(r.read(1));
        p.b_add_emdf_substreams = static_cast<uint8_t>(r.read(1));
        // ac4_presentation_substream_info: b_alternative, b_pres_ndot, substream_index
        r.skip(2);
        read_substream_index(r);
    }
    if (p.b_add_emdf_substreams) {
        read_emdf_list(r, &p.n_add_emdf_substreams, p.emdf_list);
    }
    return factor;
}

// bed_dyn_obj_assignment(n_signals).
void read_bed_dyn_obj(ac4_bits_t& r, uint32_t n_signals, ac4_toc_bed_dyn_obj_t& a)
{
    // used counts the signals the bed or ISF part takes. It comes from these tables by the 3-bit
    // code, from a mask, or from the explicit bed-signal count.
    static const uint32_t k_isf_objects[8] = {4, 8, 10, 14, 15, 30, 0, 0};
    static const uint32_t k_bed_channels[8] = {2, 3, 6, 8, 10, 8, 10, 12};
    a.b_dyn_objects_only = static_cast<uint8_t>(r.read(1));
    if (a.b_dyn_objects_only) {
        // A dynamic-objects-only assignment stops here, leaving b_more_signals at its prior value.
        return;
    }
    uint64_t used = 0;
    a.b_isf = static_cast<uint8_t>(r.read(1));
    if (a.b_isf) {
        a.isf_config = static_cast<uint8_t>(r.read(3));
        used = k_isf_objects[a.isf_config];
    } else {
        a.b_ch_assign_code = static_cast<uint8_t>(r.read(1));
        if (a.b_ch_assign_code) {
            a.bed_chan_assign_code = static_cast<uint8_t>(r.read(3));
            used = k_bed_channels[a.bed_chan_assign_code];
        } else {
            a.b_chan_assign_mask = static_cast<uint8_t>(r.read(1));
            if (a.b_chan_assign_mask) {
                a.b_nonstd_bed_channel_assignment = static_cast<uint8_t>(r.read(1));
                if (a.b_nonstd_bed_channel_assignment) {
                    a.nonstd_bed_channel_assignment_mask = r.read(17);
                    // The non-standard mask takes one signal per set bit among its 17 bits.
                    for (uint32_t b = 0; b < 17; ++b) {
                        used += (a.nonstd_bed_channel_assignment_mask >> b) & 1;
                    }
                } else {
                    a.std_bed_channel_assignment_mask = r.read(10);
                    // Flags in reading order; L/R-style pairs count two,
                    // the centre, LFE and LFE2 flags (1, 2, 9) count one.
                    for (uint32_t k = 0; k < 10; ++k) {
                        // k counts from the most significant flag. For example, mask 1100000001
                        // sets k 0, 1 and 9, giving 2 + 1 + 1 = 4.
                        if ((a.std_bed_channel_assignment_mask >> (9 - k)) & 1) {
                            used += (k == 1 || k == 2 || k == 9) ? 1 : 2;
                        }
                    }
                }
            } else {
                uint32_t width = 0;
                // width is the smallest value with 2^width >= n_signals, so 5 signals give width
                // 3. When n_signals is 1 or less, no bits are read and n_bed_signals is 1.
                while (width < 32 && (uint64_t(1) << width) < n_signals) {
                    ++width;
                }
                a.n_bed_signals = n_signals > 1 ? r.read(width) + 1 : 1;
                for (uint32_t b = 0; b < a.n_bed_signals && !r.failed(); ++b) {
                    // Each bed signal carries a 4-bit field, which is skipped.
                    r.skip(4);
                }
                used = a.n_bed_signals;
            }
        }
    }
    // For example, 8 signals with a bed code whose table entry is 6 leave signals over, so
    // b_more_signals is 1.
    a.b_more_signals = n_signals > used ? 1 : 0;
}

void read_oamd_common_data(ac4_bits_t& r)
{
    // The 5-bit screen ratio is present only when the default-ratio flag is clear.
    if (r.read(1) == 0) {  // b_default_screen_size_ratio
        r.skip(5);
    }
    r.skip(1);  // b_bed_object_chan_distribute
    if (r.read(1)) {  // b_additional_data
        // The size is 1 or 2 bytes, and 2 is extended by variable_bits(2). For example, extension
        // 3 gives 5 bytes, so 40 bits are skipped.
        uint64_t add_data_bytes = r.read(1) + 1;
        if (add_data_bytes == 2) {
            add_data_bytes += r.variable_bits(2);
        }
        r.skip(add_data_bytes * 8);
    }
}

void read_substream_tail(ac4_bits_t& r, const ac4_toc_t& toc, ac4_toc_substream_t& s)
{
    read_sf_bitrate(r, toc, &s.b_sf_multiplier, &s.sf_multiplier, &s.b_bitrate_info, &s.bitrate_indicator);
}

void read_substream_end(ac4_bits_t& r, uint32_t factor, uint8_t b_substreams_present)
{
    // The substream index is present only when the group carries its substreams in this frame.
    r.skip(factor);  // b_audio_ndot per frame
    if (b_substreams_present) {
        read_substream_index(r);
    }
}

void read_substream_chan(ac4_bits_t& r, const ac4_toc_t& toc, uint32_t factor, uint8_t present,
                         ac4_toc_substream_t& s)
{
    // ch_mode gets the channel-mode index and channel_mode gets the code word.
    s.ch_mode = read_channel_mode(r, &s.channel_mode);
    // Indices 11 to 14 carry back, centre and top flags. These come before the sf and bitrate
    // fields, which come before add_ch_base.
    if (s.ch_mode >= 11 && s.ch_mode <= 14) {
        s.b_4_back_channels_present = static_cast<uint8_t>(r.read(1));
        s.b_centre_present = static_cast<uint8_t>(r.read(1));
        s.top_channels_present = static_cast<uint8_t>(r.read(2));
    }
    read_substream_tail(r, toc, s);
    if (s.ch_mode >= 7 && s.ch_mode <= 10) {
        s.add_ch_base = static_cast<uint8_t>(r.read(1));
    }
    read_substream_end(r, factor, present);
}

void read_substream_ajoc(ac4_bits_t& r, const ac4_toc_t& toc, uint32_t factor, uint8_t present,
                         ac4_toc_substream_t& s)
{
    s.b_lfe = static_cast<uint8_t>(r.read(1));
    s.b_static_dmx = static_cast<uint8_t>(r.read(1));
    if (!s.b_static_dmx) {
        s.n_fullband_dmx_signals_minus1 = static_cast<uint8_t>(r.read(4));
        // The downmix assignment uses the coded count plus one, which ranges from 1 to 16.
        read_bed_dyn_obj(r, s.n_fullband_dmx_signals_minus1 + 1u, s.dmx_assignment);
    }
    if (r.read(1)) {  // b_oamd_common_data_present
        read_oamd_common_data(r);
    }
    s.n_fullband_upmix_signals_minus1 = static_cast<uint8_t>(r.read(4));
    s.n_fullband_upmix_signals = s.n_fullband_upmix_signals_minus1 + 1u;
    // A coded 15 gives 16, which is extended by variable_bits(3). For example, extension 2 gives
    // 18 upmix signals.
    if (s.n_fullband_upmix_signals == 16) {
        s.n_fullband_upmix_signals += r.variable_bits(3);
    }
    read_bed_dyn_obj(r, s.n_fullband_upmix_signals, s.umx_assignment);
    read_substream_tail(r, toc, s);
    read_substream_end(r, factor, present);
}

void read_substream_obj(ac4_bits_t& r, const ac4_toc_t& toc, uint32_t factor, uint8_t present,
                        ac4_toc_substream_t& s)
{
    s.n_objects_code = static_cast<uint8_t>(r.read(3));
    s.b_dynamic_objects = static_cast<uint8_t>(r.read(1));
    if (s.b_dynamic_objects) {
        s.b_lfe = static_cast<uint8_t>(r.read(1));
    } else {
        s.b_bed_objects = static_cast<uint8_t>(r.read(1));
        if (s.b_bed_objects) {
            // A bed start carries one of three layouts, skipped as 3, 17 or 10 bits depending on
            // the flags read.
            if (r.read(1)) {  // b_bed_start
                if (r.read(1)) {  // b_ch_assign_code
                    r.skip(3);
                } else if (r.read(1)) {  // b_nonstd_bed_channel_assignment
                    r.skip(17);
                } else {
                    r.skip(10);
                }
            }
        } else {
            s.b_isf = static_cast<uint8_t>(r.read(1));
            if (s.b_isf) {
                if (r.read(1)) {  // b_isf_start
                    r.skip(3);
                }
            } else {
                // Neither bed nor ISF: a 4-bit byte count, whose bytes are skipped.
                const uint32_t res_bytes = r.read(4);
                r.skip(uint64_t(res_bytes) * 8);
            }
        }
    }
    read_substream_tail(r, toc, s);
    read_substream_end(r, factor, present);
}

// ac4_substream_group_info.
void read_group(ac4_bits_t& r, const ac4_toc_t& toc, uint32_t factor, ac4_toc_substream_group_t& g)
{
    g.b_substreams_present = static_cast<uint8_t>(r.read(1));
    g.b_hsf_ext = static_cast<uint8_t>(r.read(1));
    g.b_single_substream = static_cast<uint8_t>(r.read(1));
    if (g.b_single_substream) {
        g.n_lf_substreams = 1;
    } else {
        // Two bits plus 2 give 2 to 5 substreams, and 5 is extended by variable_bits(2).
        g.n_lf_substreams = r.read(2) + 2;
        if (g.n_lf_substreams == 5) {
            g.n_lf_substreams += r.variable_bits(2);
        }
    }
    g.b_channel_coded = static_cast<uint8_t>(r.read(1));
    // Only object-coded groups can carry an OAMD substream. Its index is present only when the
    // group's substreams are present.
    if (!g.b_channel_coded) {
        g.b_oamd_substream = static_cast<uint8_t>(r.read(1));
        if (g.b_oamd_substream) {
            r.skip(1);  // b_oamd_ndot
            if (g.b_substreams_present) {
                read_substream_index(r);
            }
        }
    }
    // One substream is added per iteration and a failure stops the loop, so substreams can be
    // shorter than n_lf_substreams.
    for (uint32_t s = 0; s < g.n_lf_substreams && !r.failed(); ++s) {
        g.substreams.emplace_back();
        ac4_toc_substream_t& sub = g.substreams.back();
        // Channel-coded groups read channel substreams. Other groups pick A-JOC or plain object
        // coding per substream from its own b_ajoc bit.
        if (g.b_channel_coded) {
            if (toc.bitstream_version == 1) {
                sub.sus_ver = static_cast<uint8_t>(r.read(1));
            }
            read_substream_chan(r, toc, factor, g.b_substreams_present, sub);
        } else {
            sub.b_ajoc = static_cast<uint8_t>(r.read(1));
            if (sub.b_ajoc) {
                read_substream_ajoc(r, toc, factor, g.b_substreams_present, sub);
            } else {
                read_substream_obj(r, toc, factor, g.b_substreams_present, sub);
            }
        }
        // The HSF extension index follows every substream of the group when both flags are set.
        if (g.b_hsf_ext && g.b_substreams_present) {
            read_substream_index(r);  // ac4_hsf_ext_substream_info
        }
    }
    g.b_content_type = static_cast<uint8_t>(r.read(1));
    if (g.b_content_type) {
        read_content_type(r, g.content);
    }
}

void read_substream_index_table(ac4_bits_t& r)
{
    uint32_t n_substreams = r.read(2);
    // A count of 0 means four or more: 4 plus variable_bits(2).
    if (n_substreams == 0) {
        n_substreams = r.variable_bits(2) + 4;
    }
    uint32_t b_size_present = 1;
    // The size flag is coded only for exactly one substream. With more than one, sizes are always
    // present.
    if (n_substreams == 1) {
        b_size_present = r.read(1);
    }
    if (b_size_present) {
        for (uint32_t s = 0; s < n_substreams && !r.failed(); ++s) {
            // Each size is 10 bits, followed by a variable_bits(2) extension when b_more_bits is
            // set. All sizes are dropped.
            const uint32_t b_more_bits = r.read(1);
            r.skip(10);
            if (b_more_bits) {
                r.variable_bits(2);
            }
        }
    }
}

}  // namespace

int ac4_toc_parse(const unsigned char* payload, uint64_t size, uint32_t* bit_pos, ac4_toc_t* toc)
{
    // A null payload gets length 0, so every read runs past the end and the TOC is marked
    // truncated.
    ac4_bits_t r(payload, payload != nullptr ? size : 0, *bit_pos);
    // start is kept so the final alignment counts from the TOC's first bit, not from the
    // payload's.
    const uint64_t start = r.position();
    toc->bitstream_version = r.read(2);
    if (toc->bitstream_version == 3) {
        toc->bitstream_version += r.variable_bits(2);
    }
    r.skip(10);  // sequence_counter
    // With b_wait_frames, a nonzero 3-bit wait count is followed by two more bits, which are
    // skipped.
    if (r.read(1)) {  // b_wait_frames
        if (r.read(3) != 0) {
            r.skip(2);
        }
    }
    toc->fs_index = static_cast<uint8_t>(r.read(1));
    toc->frame_rate_index = static_cast<uint8_t>(r.read(4));
    toc->b_iframe_global = static_cast<uint8_t>(r.read(1));
    toc->b_single_presentation = static_cast<uint8_t>(r.read(1));
    // A single presentation gives 1. Otherwise b_more_presentations gives 2 plus variable_bits(2),
    // and a clear flag gives 0.
    if (toc->b_single_presentation) {
        toc->n_presentations = 1;
    } else {
        toc->b_more_presentations = static_cast<uint8_t>(r.read(1));
        toc->n_presentations = toc->b_more_presentations ? r.variable_bits(2) + 2 : 0;
    }
    if (r.read(1)) {  // b_payload_base
        // A payload-base field of 31 (read value plus 1 equals 32) is an escape extended by
        // variable_bits(3).
        if (r.read(5) + 1 == 32) {
            r.variable_bits(3);
        }
    }
    // Bitstream versions 2 and up use v1 presentations followed by substream groups. Versions 0
    // and 1 use v0 presentations, which contain their substreams.
    if (toc->bitstream_version > 1) {
        if (r.read(1)) {  // b_program_id
            toc->short_program_id = static_cast<int16_t>(r.read(16));
            toc->b_program_uuid_present = static_cast<uint8_t>(r.read(1));
            if (toc->b_program_uuid_present) {
                for (uint8_t& b : toc->program_uuid) {
                    b = static_cast<uint8_t>(r.read(8));
                }
            }
        }
        // frame_rate_factor of each group: that of the first presentation
        // naming it.
        std::vector<uint32_t> factors;
        // factors[i] holds the frame_rate_factor of presentations_v1[i], and the group loop below
        // depends on that pairing.
        for (uint32_t i = 0; i < toc->n_presentations && !r.failed(); ++i) {
            toc->presentations_v1.emplace_back();
            factors.push_back(read_presentation_v1(r, *toc, toc->presentations_v1.back()));
        }
        // The group count is the largest index any presentation names plus one. For example,
        // indices {0, 2} and {1} give 3 groups. The sum is clamped to 32 bits.
        uint64_t max_index = 0;
        for (const ac4_toc_presentation_v1_t& p : toc->presentations_v1) {
            for (uint32_t g : p.group_index) {
                max_index = std::max<uint64_t>(max_index, g);
            }
        }
        toc->total_n_substream_groups = static_cast<uint32_t>(std::min<uint64_t>(max_index + 1, 0xFFFFFFFFu));
        for (uint32_t j = 0; j < toc->total_n_substream_groups && !r.failed(); ++j) {
            uint32_t factor = 1;
            bool found = false;
            // Presentations are searched in order, so the first one naming group j sets its
            // factor. A group no presentation names keeps a factor of 1.
            for (size_t i = 0; i < toc->presentations_v1.size() && !found; ++i) {
                for (uint32_t g : toc->presentations_v1[i].group_index) {
                    if (g == j) {
                        factor = factors[i];
                        found = true;
                        break;
                    }
                }
            }
            toc->substream_groups.emplace_back();
            read_group(r, *toc, factor, toc->substream_groups.back());
        }
    } else {
        for (uint32_t i = 0; i < toc->n_presentations && !r.failed(); ++i) {
            toc->presentations_v0.emplace_back();
            read_presentation_v0(r, *toc, toc->presentations_v0.back());
        }
    }
    // The substream index table follows all presentations and groups.
    read_substream_index_table(r);
    r.align_from(start);
    // The TOC is marked truncated when the reader failed or when either list is shorter than the
    // count the stream announced.
    if (r.failed() || toc->presentations_v0.size() + toc->presentations_v1.size() < toc->n_presentations ||
        toc->substream_groups.size() < toc->total_n_substream_groups) {
        toc->b_truncated = 1;
    }
    *bit_pos = static_cast<uint32_t>(std::min<uint64_t>(r.position(), 0xFFFFFFFFu));
    return 0;
}

ac4_codec_values_t ac4_codec_values_of_toc(const ac4_toc_t& toc)
{
    ac4_codec_values_t v;
    v.bitstream_version = toc.bitstream_version;
    // presentation_version follows from bitstream_version alone: 1 from version 2 on, 0 before.
    v.presentation_version = toc.bitstream_version > 1 ? 1u : 0u;
    // mdcompat comes from the first presentation of the list the version selects. With that list
    // empty, has_presentation and mdcompat keep the values v was constructed with.
    if (toc.bitstream_version <= 1) {
        if (!toc.presentations_v0.empty()) {
            v.has_presentation = true;
            v.mdcompat = toc.presentations_v0[0].mdcompat;
        }
    } else if (!toc.presentations_v1.empty()) {
        v.has_presentation = true;
        v.mdcompat = toc.presentations_v1[0].mdcompat;
    }
    return v;
}
