// AC4SpecificBox parsing (ETSI TS 103 190-2 Annex E, ac4_dsi_v1) and the
// AC4SampleEntry checks that depend on it.
#include "ac4_dsi.h"

#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#define VLR_SRC_PATH "src/ac4_validator"

const uint16_t sampling_frequency[2] = {44100, 48000};

const uint32_t chmode_2_channel_mask[AC4_CHANNEL_MODE_COUNT] = {
    0x2,     0x1,     0x3,  0x7,  0x47,    0xF,     0x4F,    0x20007,
    0x20047, 0x40007, 0x40047, 0x3F, 0x7F, 0x1003F, 0x1007F, 0x2FF7F};
const uint32_t chmode_2_channel_count[AC4_CHANNEL_MODE_COUNT] = {1, 2, 3, 5, 6, 7, 8, 7,
                                                                   8, 7, 8, 11, 12, 13, 14, 24};
const uint32_t chmode_2_channel_mode[AC4_CHANNEL_MODE_COUNT] = {0,   2,   12,  13,  14,  120, 121, 122,
                                                                  123, 124, 125, 252, 253, 508, 509, 510};

// Builds a fresh reader at *bit_pos for each call, reads n bits and writes the advanced position
// back. For example, *bit_pos 6 and n 4 read bits 6 to 9, which span the first two bytes, and
// leave *bit_pos at 10.
uint32_t read_bits(uint32_t* bit_pos, const unsigned char* bytes, uint64_t size, uint32_t n)
{
    vlr_bit_reader<vlr_past_end::zeros> r(bytes, size, *bit_pos);
    const uint32_t v = r.read(n);
    *bit_pos = static_cast<uint32_t>(r.position());
    return v;
}

// Each round adds n bits, then a continuation bit of 1 gives (value + 1) << n before the next
// round. For n = 2 and the bits 11 1 01 0, the first round gives 3, the continuation makes
// (3+1)<<2 = 16, and the second round adds 1, giving 17.
uint32_t ac4_bits_t::variable_bits(uint32_t n)
{
    uint32_t value = 0;
    for (;;) {
        value += read(n);
        // Stopping on failure ends the loop once the payload is exhausted, rather than relying on
        // the zero bits read past the end.
        if (read(1) == 0 || failed()) {
            break;
        }
        value = (value + 1) << n;
    }
    return value;
}

namespace {

void read_emdf_entries(ac4_bits_t& r, uint32_t count, std::vector<ac4_emdf_entry_t>& out)
{
    // A count read from a truncated payload stops adding entries once the reader has failed. Each
    // entry takes 5 + 10 bits.
    for (uint32_t k = 0; k < count && !r.failed(); ++k) {
        ac4_emdf_entry_t e;
        e.substream_emdf_version = static_cast<uint8_t>(r.read(5));
        e.substream_key_id = static_cast<uint16_t>(r.read(10));
        out.push_back(e);
    }
}

void read_language_bytes(ac4_bits_t& r, uint32_t count, std::vector<uint8_t>& out)
{
    // Up to 63 bytes, because the count comes from a 6-bit field, and the loop stops early on
    // overrun.
    for (uint32_t n = 0; n < count && !r.failed(); ++n) {
        out.push_back(static_cast<uint8_t>(r.read(8)));
    }
}

// ac4_substream_dsi (TS 103 190-2 E.9).
void read_substream_dsi(ac4_bits_t& r, ac4_substream_dsi_t& s)
{
    s.channel_mode = static_cast<uint8_t>(r.read(5));
    s.dsi_sf_multiplier = static_cast<uint8_t>(r.read(2));
    s.b_substream_bitrate_indicator = static_cast<uint8_t>(r.read(1));
    if (s.b_substream_bitrate_indicator) {
        s.substream_bitrate_indicator = static_cast<uint8_t>(r.read(5));
    }
    // The add_ch_base bit is present only for channel-mode indices 7 to 10.
    if (s.channel_mode >= 7 && s.channel_mode <= 10) {
        s.add_ch_base = static_cast<uint8_t>(r.read(1));
    }
    s.b_content_type = static_cast<uint8_t>(r.read(1));
    if (s.b_content_type) {
        s.content_classifier = static_cast<uint8_t>(r.read(3));
        s.b_language_indicator = static_cast<uint8_t>(r.read(1));
        if (s.b_language_indicator) {
            s.n_language_tag_bytes = static_cast<uint8_t>(r.read(6));
            read_language_bytes(r, s.n_language_tag_bytes, s.language_tag_bytes);
        }
    }
}

// ac4_presentation_v0_dsi.
void read_presentation_v0(ac4_bits_t& r, ac4_presentation_v0_dsi_t& p, uint64_t start)
{
    p.presentation_config = static_cast<uint8_t>(r.read(5));
    // Config 6 sets the EMDF flag and returns right after the 5 bits. The caller's seek by
    // pres_bytes then passes over the rest of the presentation.
    if (p.presentation_config == 6) {
        p.b_add_emdf_substreams = 1;
        return;
    }
    p.mdcompat = static_cast<uint8_t>(r.read(3));
    p.b_presentation_id = static_cast<uint8_t>(r.read(1));
    if (p.b_presentation_id) {
        p.presentation_id = static_cast<uint8_t>(r.read(5));
    }
    p.dsi_frame_rate_multiply_info = static_cast<uint8_t>(r.read(2));
    p.presentation_emdf_version = static_cast<uint8_t>(r.read(5));
    p.presentation_key_id = static_cast<uint16_t>(r.read(10));
    p.presentation_channel_mask = r.read(24);
    // Config 31 carries exactly one substream and no b_hsf_ext, b_pre_virtualized or
    // b_add_emdf_substreams bits.
    if (p.presentation_config == 31) {
        p.substreams.resize(1);
        read_substream_dsi(r, p.substreams[0]);
        p.n_substreams = 1;
    } else {
        p.b_hsf_ext = static_cast<uint8_t>(r.read(1));
        uint32_t count = 0;
        // Configs 0 to 2 give 2 substreams, 3 and 4 give 3, and 5 gives 1. Any other config skips
        // n_skip_bytes whole bytes and adds no substream record, so n_substreams is then 0.
        if (p.presentation_config <= 2) {
            count = 2;
        } else if (p.presentation_config <= 4) {
            count = 3;
        } else if (p.presentation_config == 5) {
            count = 1;
        } else {
            const uint32_t n_skip_bytes = r.read(7);
            r.skip(uint64_t(n_skip_bytes) * 8);
        }
        for (uint32_t i = 0; i < count && !r.failed(); ++i) {
            p.substreams.emplace_back();
            read_substream_dsi(r, p.substreams.back());
        }
        // n_substreams is taken from the records actually read, which can be fewer than count
        // after an overrun.
        p.n_substreams = static_cast<uint32_t>(p.substreams.size());
        p.b_pre_virtualized = static_cast<uint8_t>(r.read(1));
        p.b_add_emdf_substreams = static_cast<uint8_t>(r.read(1));
    }
    if (p.b_add_emdf_substreams) {
        p.n_add_emdf_substreams = static_cast<uint8_t>(r.read(7));
        read_emdf_entries(r, p.n_add_emdf_substreams, p.emdf);
    }
    // Pads to a whole number of bytes counted from start, the first bit after the pres_bytes
    // field.
    r.align_from(start);
}

// ac4_substream_group_dsi.
void read_group_dsi(ac4_bits_t& r, ac4_substream_group_dsi_t& g)
{
    g.b_substreams_present = static_cast<uint8_t>(r.read(1));
    g.b_hsf_ext = static_cast<uint8_t>(r.read(1));
    g.b_channel_coded = static_cast<uint8_t>(r.read(1));
    g.n_substreams = r.read(8);
    // The 8-bit n_substreams allows up to 255 entries, and the loop stops on overrun.
    for (uint32_t s = 0; s < g.n_substreams && !r.failed(); ++s) {
        ac4_group_substream_dsi_t d;
        d.dsi_sf_multiplier = static_cast<uint8_t>(r.read(2));
        d.b_substream_bitrate_indicator = static_cast<uint8_t>(r.read(1));
        if (d.b_substream_bitrate_indicator) {
            d.substream_bitrate_indicator = static_cast<uint8_t>(r.read(5));
        }
        // Channel-coded groups carry a 24-bit mask per substream. Object-coded groups carry the
        // A-JOC fields and the 4-bit objects_assignment_mask instead.
        if (g.b_channel_coded) {
            d.dsi_substream_channel_mask = r.read(24);
        } else {
            d.b_ajoc = static_cast<uint8_t>(r.read(1));
            if (d.b_ajoc) {
                d.b_static_dmx = static_cast<uint8_t>(r.read(1));
                // The downmix object count is present only when the downmix is not static.
                if (!d.b_static_dmx) {
                    d.n_dmx_objects_minus1 = static_cast<uint8_t>(r.read(4));
                }
                d.n_umx_objects_minus1 = static_cast<uint8_t>(r.read(6));
            }
            d.objects_assignment_mask = static_cast<uint8_t>(r.read(4));
        }
        g.substreams.push_back(d);
    }
    g.b_content_type = static_cast<uint8_t>(r.read(1));
    if (g.b_content_type) {
        g.content_classifier = static_cast<uint8_t>(r.read(3));
        g.b_language_indicator = static_cast<uint8_t>(r.read(1));
        if (g.b_language_indicator) {
            g.n_language_tag_bytes = r.read(6);
            read_language_bytes(r, g.n_language_tag_bytes, g.language_tag_bytes);
        }
    }
}

// ac4_presentation_v1_dsi, up to the byte alignment before its tail.
void read_presentation_v1(ac4_bits_t& r, ac4_presentation_v1_dsi_t& p, uint64_t start)
{
    p.presentation_config_v1 = static_cast<uint8_t>(r.read(5));
    // Config 6 has no body, so control falls through to the EMDF entries and the tail fields.
    if (p.presentation_config_v1 == 6) {
        p.b_add_emdf_substreams = 1;
    } else {
        p.mdcompat = static_cast<uint8_t>(r.read(3));
        p.b_presentation_id = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_id) {
            p.presentation_id = static_cast<uint8_t>(r.read(5));
        }
        p.dsi_frame_rate_multiply_info = static_cast<uint8_t>(r.read(2));
        p.dsi_frame_rate_fraction_info = static_cast<uint8_t>(r.read(2));
        p.presentation_emdf_version = static_cast<uint8_t>(r.read(5));
        p.presentation_key_id = static_cast<uint16_t>(r.read(10));
        p.b_presentation_channel_coded = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_channel_coded) {
            p.dsi_presentation_ch_mode = static_cast<uint8_t>(r.read(5));
            // Only the channel-mode indices 11 to 14 add the 1 + 2 bits for back channels and top
            // pairs.
            if (p.dsi_presentation_ch_mode >= 11 && p.dsi_presentation_ch_mode <= 14) {
                p.pres_b_4_back_channels_present = static_cast<uint8_t>(r.read(1));
                p.pres_top_channel_pairs = static_cast<uint8_t>(r.read(2));
            }
            p.presentation_channel_mask_v1 = r.read(24);
        }
        p.b_presentation_core_differs = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_core_differs) {
            p.b_presentation_core_channel_coded = static_cast<uint8_t>(r.read(1));
            if (p.b_presentation_core_channel_coded) {
                p.dsi_presentation_channel_mode_core = static_cast<uint8_t>(r.read(2));
            }
        }
        p.b_presentation_filter = static_cast<uint8_t>(r.read(1));
        if (p.b_presentation_filter) {
            p.b_enable_presentation = static_cast<uint8_t>(r.read(1));
            p.n_filter_bytes = r.read(8);
            for (uint32_t i = 0; i < p.n_filter_bytes && !r.failed(); ++i) {
                p.filter_data.push_back(static_cast<uint8_t>(r.read(8)));
            }
        }
        uint32_t groups = 0;
        // Config 31 gives 1 group and no b_multi_pid bit. Configs 0 to 2 give 2 groups, 3 and 4
        // give 3, and 5 reads a 3-bit count plus 2, so 2 to 9 groups (a read of 7 gives 9). Other
        // configs skip n_skip_bytes bytes and give no group.
        if (p.presentation_config_v1 == 31) {
            groups = 1;
        } else {
            p.b_multi_pid = static_cast<uint8_t>(r.read(1));
            if (p.presentation_config_v1 <= 2) {
                groups = 2;
            } else if (p.presentation_config_v1 <= 4) {
                groups = 3;
            } else if (p.presentation_config_v1 == 5) {
                groups = r.read(3) + 2;
            } else {
                const uint32_t n_skip_bytes = r.read(7);
                r.skip(uint64_t(n_skip_bytes) * 8);
            }
        }
        for (uint32_t g = 0; g < groups && !r.failed(); ++g) {
            p.substream_groups.emplace_back();
            read_group_dsi(r, p.substream_groups.back());
        }
        p.n_substream_groups = static_cast<uint32_t>(p.substream_groups.size());
        p.b_pre_virtualized = static_cast<uint8_t>(r.read(1));
        p.b_add_emdf_substreams = static_cast<uint8_t>(r.read(1));
    }
    if (p.b_add_emdf_substreams) {
        p.n_add_emdf_substreams = r.read(7);
        read_emdf_entries(r, p.n_add_emdf_substreams, p.emdf);
    }
    p.b_presentation_bitrate_info = static_cast<uint8_t>(r.read(1));
    if (p.b_presentation_bitrate_info) {
        // The 66 bitrate bits are passed over without being stored.
        r.skip(66);
    }
    p.b_alternative = static_cast<uint8_t>(r.read(1));
    // The alternative block starts on a byte boundary. It holds a 16-bit name length in bytes,
    // then a 5-bit target count with 11 bits per target, so 2 targets skip 22 bits.
    if (p.b_alternative) {
        r.align_from(start);
        const uint32_t name_len = r.read(16);
        r.skip(uint64_t(name_len) * 8);
        const uint32_t n_targets = r.read(5);
        r.skip(uint64_t(n_targets) * 11);
    }
    r.align_from(start);
}

// Media timescale against fs_index and frame_rate_index (Table E.1).
void check_timescale(const ac4_dsi_t& d, uint32_t timescale, int* counted)
{
    // With fs_index 1 (48000 in sampling_frequency), index 3 accepts 48000 or 240000, indices 8
    // and 11 accept only 240000, and other indices up to 13 accept 48000. Indices 14 and 15 are
    // not checked. With fs_index 0, only index 13 is checked, against 44100.
    if (d.fs_index == 1) {
        const uint8_t i = d.frame_rate_index;
        bool ok = true;
        if (i == 3) {
            ok = timescale == 48000 || timescale == 240000;
        } else if (i == 8 || i == 11) {
            ok = timescale == 240000;
        } else if (i <= 13) {
            ok = timescale == 48000;
        }
        if (!ok) {
            sv_report("ERROR: The timescale parameter in the Media Header Box mismatches the media time scale "
                       "which depends on frame_rate and base_samp_freq in dsi.");
            // A timescale mismatch is counted and parsing goes on; it does not stop the parse.
            ++*counted;
        }
    } else if (d.frame_rate_index == 13 && timescale != 44100) {
        sv_report("ERROR: Invalid value of the timescale parameter in the Media Header Box found.");
        ++*counted;
    }
}

}  // namespace

int ac4_dsi_parse_info(ac4_dsi_t* d, const ac4_entry_info_t* entry, int caller)
{
    // Without a dac4 box nothing is parsed, and the function returns 1 at once.
    if (!entry->is_dac4) {
        sv_report("ERROR: can't find 'dac4' box");
        return 1;
    }
    // A null payload is treated as zero bytes, so every read overruns and the size check below
    // reports it.
    const uint64_t payload_size = entry->dsi != nullptr ? entry->dsi_size : 0;
    ac4_bits_t r(entry->dsi, payload_size);
    int counted = 0;

    d->dsi_version = static_cast<uint8_t>(r.read(3));
    d->bitstream_version = static_cast<uint8_t>(r.read(7));
    d->fs_index = static_cast<uint8_t>(r.read(1));
    d->frame_rate_index = static_cast<uint8_t>(r.read(4));
    // The check runs before the presentations and uses the fs_index and frame_rate_index just
    // read.
    check_timescale(*d, entry->media_time_scale, &counted);
    d->n_presentations = r.read(9);
    // The program id fields exist only for bitstream_version above 1. The UUID is eight 16-bit
    // words, 128 bits.
    if (d->bitstream_version > 1) {
        d->b_program_id = static_cast<uint8_t>(r.read(1));
        if (d->b_program_id) {
            d->short_program_id = static_cast<uint16_t>(r.read(16));
            d->b_uuid = static_cast<uint8_t>(r.read(1));
            if (d->b_uuid) {
                for (uint16_t& w : d->program_uuid) {
                    w = static_cast<uint16_t>(r.read(16));
                }
            }
        }
    }
    d->bit_rate_mode = static_cast<uint8_t>(r.read(2));
    d->bit_rate = r.read(32);
    d->bit_rate_precision = r.read(32);
    // Pads to a byte boundary from the payload start, so each presentation begins on a whole byte.
    r.align_from(0);

    // Each presentation takes at least 16 bits, so a count larger than the
    // bits left cannot be honoured; the record array grows only while bits
    // remain and the size check reports the shortfall.
    for (uint32_t i = 0; i < d->n_presentations && !r.failed(); ++i) {
        d->presentations.emplace_back();
        ac4_presentation_dsi_t& p = d->presentations.back();
        p.presentation_version = static_cast<uint8_t>(r.read(8));
        uint32_t pres_bytes = r.read(8);
        // A value of 255 escapes to 255 plus a 16-bit extension. For example, 255 followed by
        // 0x0010 gives 271 bytes.
        if (pres_bytes == 255) {
            pres_bytes = 255 + r.read(16);
        }
        const uint64_t start = r.position();
        // A version-0 presentation with bitstream_version above 1 stops parsing with 1.
        if (p.presentation_version == 0) {
            if (d->bitstream_version > 1) {
                sv_report("ERROR: presentation %d version should be 0 while bitstream version is not bigger than 1.",
                           static_cast<int>(i));
                return 1;
            }
            read_presentation_v0(r, p.v0, start);
        } else if (p.presentation_version == 1 || p.presentation_version == 2) {
            if (d->bitstream_version != 1 && d->bitstream_version != 2) {
                sv_report("ERROR: presentation %d version should be 1 or 2 while bitstream version is 1 or 2.",
                           static_cast<int>(i));
                return 1;
            }
            read_presentation_v1(r, p.v1, start);
        } else if (caller == AC4_CALLER_HLS) {
            r.seek(start);  // the body is not read; the skip below passes it
        } else {
            sv_report("ERROR: presentation %d version should be 1 or 2 while bitstream version is 1 or 2.",
                       static_cast<int>(i));
            return 1;
        }
        const uint64_t consumed = r.position() - start;
        // If the parser read more than pres_bytes declares, HLS stops with 1. MP4 counts the
        // failure and continues from where parsing ended, without reseeking.
        if (uint64_t(pres_bytes) * 8 < consumed) {
            sv_report("ERROR: pres_bytes should not smaller than presentation_bytes.");
            if (caller == AC4_CALLER_HLS) {
                return 1;
            }
            ++counted;
        } else {
            // Repositions to start + pres_bytes so unread tail bytes are skipped. With pres_bytes
            // 10 and 72 bits read, the position moves to start + 80.
            r.seek(start);
            r.skip(uint64_t(pres_bytes) * 8);
        }
    }

    // The payload must be consumed exactly and without overrun. The message rounds bits up to
    // bytes, so 83 bits show as 11 bytes.
    if (r.position() != payload_size * 8 || r.failed()) {
        sv_report("ERROR: size of AC4SpecificBox is incorrect, parsing 0x%x bytes while the box size is 0x%x bytes",
                   static_cast<unsigned>((r.position() + 7) / 8), static_cast<unsigned>(payload_size));
        return 1;
    }
    if (entry->samplesize_height != 16) {
        sv_report("ERROR: The SampleSize value in the AC4SampleEntry box is not set to 16.");
        return 1;
    }
    // The & 1 keeps the index within the two-entry table.
    if (entry->samplerate_depth != sampling_frequency[d->fs_index & 1]) {
        sv_report("ERROR: The SampleRate value in the AC4SampleEntry box is incorrect.");
        return 1;
    }
    // Only the first presentation's channel mask is checked. A zero mask skips the check: the v1
    // layout not channel-coded, config 6, or a version that was not parsed.
    if (!d->presentations.empty()) {
        const ac4_presentation_dsi_t& p = d->presentations[0];
        uint32_t mask = 0;
        if (p.presentation_version == 0) {
            mask = p.v0.presentation_channel_mask;
        } else if (p.v1.b_presentation_channel_coded) {
            mask = p.v1.presentation_channel_mask_v1;
        }
        if (mask != 0) {
            // Only the low 19 bits take part in the lookup. The first table entry equal to the
            // masked value gives the expected ChannelCount, and no match means no check.
            mask &= 0x7FFFF;
            for (int k = 0; k < AC4_CHANNEL_MODE_COUNT; ++k) {
                if (chmode_2_channel_mask[k] == mask) {
                    if (entry->channelcount_width != chmode_2_channel_count[k]) {
                        sv_report("ERROR: The ChannelCount value in the AC4SampleEntry box is incorrect.");
                        return 1;
                    }
                    break;
                }
            }
        }
    }
    // Returns 0, or the count of non-stopping failures: the timescale check and, for MP4, the
    // pres_bytes check.
    return counted;
}

int extract_value_dac4(const unsigned char* dsi, uint64_t size, uint32_t* n_presentations,
                       uint32_t* bitstream_version, std::vector<int32_t>* versions, std::vector<int32_t>* mdcompat,
                       std::vector<int32_t>* channel_masks)
{
    ac4_bits_t r(dsi, dsi != nullptr ? size : 0);
    r.read(3);
    const uint32_t bsv = r.read(7);
    // Passes over fs_index and frame_rate_index (1 + 4 bits) without keeping them.
    r.read(5);
    const uint32_t n = r.read(9);
    if (n_presentations != nullptr) {
        *n_presentations = n;
    }
    if (bitstream_version != nullptr) {
        *bitstream_version = bsv;
    }
    for (std::vector<int32_t>* v : {versions, mdcompat, channel_masks}) {
        if (v != nullptr) {
            // Arrays are sized to n before any presentation is read, so entries past an overrun
            // stay 0.
            v->assign(n, 0);
        }
    }
    if (bsv > 1 && r.read(1)) {
        r.skip(16);
        if (r.read(1)) {
            r.skip(128);
        }
    }
    // 66 bits are the bit_rate_mode, bit_rate and bit_rate_precision fields (2 + 32 + 32).
    r.skip(66);
    r.align_from(0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t version = r.read(8);
        uint32_t pres_bytes = r.read(8);
        if (pres_bytes == 255) {
            pres_bytes = 255 + r.read(16);
        }
        const uint64_t start = r.position();
        int32_t md = 0;
        int32_t mask = 0;
        const uint32_t config = r.read(5);
        if (version == 0) {
            // Config 6 has no mdcompat or mask, so both stay 0. Otherwise mdcompat and the
            // optional id come first, then the 2 + 5 + 10 bits before the 24-bit mask, following
            // the full parser's v0 order.
            if (config != 6) {
                md = static_cast<int32_t>(r.read(3));
                if (r.read(1)) {
                    r.skip(5);
                }
                r.skip(2 + 5 + 10);
                mask = static_cast<int32_t>(r.read(24));
            }
        } else if (config != 6) {
            md = static_cast<int32_t>(r.read(3));
            if (r.read(1)) {
                r.skip(5);
            }
            r.skip(2 + 2 + 5 + 10);
            if (r.read(1)) {
                const uint32_t ch_mode = r.read(5);
                // These are the 1 + 2 bits for back channels and top pairs that the full parser
                // stores.
                if (ch_mode >= 11 && ch_mode <= 14) {
                    r.skip(3);
                }
                mask = static_cast<int32_t>(r.read(24));
            }
        }
        if (versions != nullptr) {
            (*versions)[i] = static_cast<int32_t>(version);
        }
        if (mdcompat != nullptr) {
            (*mdcompat)[i] = md;
        }
        if (channel_masks != nullptr) {
            (*channel_masks)[i] = mask;
        }
        // The next presentation is always located by pres_bytes, whatever this pass read.
        r.seek(start);
        r.skip(uint64_t(pres_bytes) * 8);
        // After an overrun the loop ends and the remaining entries keep their zeros.
        if (r.failed()) {
            break;
        }
    }
    return 0;
}

ac4_codec_values_t ac4_codec_values_of_dsi(const unsigned char* dsi, uint64_t size)
{
    ac4_codec_values_t v;
    uint32_t n_presentations = 0;
    std::vector<int32_t> versions;
    std::vector<int32_t> mdcompat;
    extract_value_dac4(dsi, size, &n_presentations, &v.bitstream_version, &versions, &mdcompat, nullptr);
    // versions and mdcompat hold n entries after the call, so this tests for at least one
    // presentation. A config-6 first presentation still gives mdcompat 0.
    if (n_presentations >= 1 && !versions.empty() && !mdcompat.empty()) {
        v.has_presentation = true;
        v.presentation_version = static_cast<uint32_t>(versions[0]);
        v.mdcompat = static_cast<uint32_t>(mdcompat[0]);
    }
    return v;
}

std::string ac4_codec_string(const ac4_codec_values_t& values)
{
    char text[32];  // room for three 32-bit values
    std::snprintf(text, sizeof text, "ac-4.%02x.%02x.%02x", values.bitstream_version, values.presentation_version,
                  values.mdcompat);
    return text;
}
