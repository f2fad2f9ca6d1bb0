// Writers of codec configuration payloads for test fixtures, each built
// from its fields: AVC and HEVC decoder configuration records, the
// HDR-video configuration payload, length-prefixed NAL unit samples, the
// MPEG-4 audio "esds" payload and the E-AC-3 "dec3" payload. They return
// box payloads only; wrap them with bw::box() where a box is wanted.
#pragma once

#include "bit_writer.h"
#include "box_writer.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ccw {

// Built on the box writer's byte helpers (Bytes, cat, u8 ... u32).
using namespace bw;

// ISO/IEC 14496-15 AVCDecoderConfigurationRecord. Profile, compatibility
// and level are copied from the first SPS, as a muxer does (100, 0, 30
// without one).
inline Bytes avcc(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps, uint8_t length_size_minus_one = 3)
{
    const bool from_sps = !sps.empty() && sps[0].size() >= 4 && (sps[0][0] & 0x1F) == 7;
    Bytes out = cat(u8(1), u8(from_sps ? sps[0][1] : 100), u8(from_sps ? sps[0][2] : 0), u8(from_sps ? sps[0][3] : 30),
                    u8(0xFC | length_size_minus_one), u8(0xE0 | sps.size()));
    for (const Bytes& s : sps) {
        append(out, u16(s.size()), s);
    }
    append(out, u8(pps.size()));
    for (const Bytes& p : pps) {
        append(out, u16(p.size()), p);
    }
    return out;
}

// ISO/IEC 14496-15 HEVCDecoderConfigurationRecord (Main profile, level 3.1)
// with one array per parameter-set kind that has units.
inline Bytes hvcc(const std::vector<Bytes>& vps, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                  uint8_t length_size_minus_one = 3)
{
    Bytes out = cat(u8(1), u8(0x01), u32(0x60000000), u8(0x90), zeros(5), u8(93), u16(0xF000), u8(0xFC),
                    u8(0xFD), u8(0xF8), u8(0xF8), u16(0), u8(0x0C | length_size_minus_one));
    int arrays = 0;
    Bytes body;
    const std::pair<int, const std::vector<Bytes>*> kinds[] = {{32, &vps}, {33, &sps}, {34, &pps}};
    for (const auto& [type, list] : kinds) {
        if (list->empty()) {
            continue;
        }
        ++arrays;
        append(body, u8(0x80 | type), u16(list->size()));
        for (const Bytes& n : *list) {
            append(body, u16(n.size()), n);
        }
    }
    return cat(out, u8(arrays), body);
}

// HDR-video configuration payload (24 bytes): version major and minor,
// profile (7 bits), level (6), rpu, el and bl presence flags,
// bl_signal_compatibility_id (4), then byte 5 whose high nibble is
// byte5_nibble (where later versions keep the compatibility id), then zeros.
inline Bytes lumo(int major, int minor, int profile, int level, int rpu, int el, int bl, int compat,
                  int byte5_nibble = 0)
{
    const uint32_t v = (uint32_t(profile) << 13) | (uint32_t(level) << 7) | (uint32_t(rpu) << 6) |
                       (uint32_t(el) << 5) | (uint32_t(bl) << 4) | uint32_t(compat);
    return cat(u8(major), u8(minor), u24(v << 4), u8(byte5_nibble << 4), zeros(18));
}

// A sample of NAL units, each preceded by a big-endian length of
// length_size bytes (ISO/IEC 14496-15 5.3.2).
inline Bytes nal_sample(const std::vector<Bytes>& units, int length_size = 4)
{
    Bytes out;
    for (const Bytes& u : units) {
        append(out, be(u.size(), length_size), u);
    }
    return out;
}

// Two-byte AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1): object type,
// sampling frequency index and channel configuration.
inline uint16_t asc(uint32_t aot, uint32_t frequency_index, uint32_t channels)
{
    return static_cast<uint16_t>((aot << 11) | (frequency_index << 7) | (channels << 3));
}

// "esds" payload (ISO/IEC 14496-1 7.2.6.5, 14496-14 5.6): version and
// flags, an ES_Descriptor with the given flags byte, a DecoderConfigDescriptor
// for MPEG-4 audio at 128 kbit/s holding the two-byte AudioSpecificConfig,
// and an SLConfigDescriptor.
inline Bytes esds(uint16_t audio_specific_config, uint8_t es_flags = 0)
{
    const Bytes dsi = cat(u8(5), u8(2), u16(audio_specific_config));
    const Bytes dcd = cat(u8(4), u8(13 + dsi.size()), u8(0x40), u8(0x15), u24(0), u32(128000), u32(128000), dsi);
    const Bytes es = cat(u8(3), u8(3 + dcd.size() + 3), u16(1), u8(es_flags), dcd, u8(6), u8(1), u8(2));
    return cat(fullbox(0, 0), es);
}

// One substream of an EC3SpecificBox (ETSI TS 102 366 F.6). The 3-bit
// reserved field is a parameter so a fixture can set it; chan_loc is
// written only with dependent substreams.
struct ec3_substream_t {
    uint32_t fscod = 0;
    uint32_t bsid = 16;
    uint32_t asvc = 0;
    uint32_t bsmod = 0;
    uint32_t acmod = 2;
    uint32_t lfeon = 0;
    uint32_t reserved = 0;
    uint32_t num_dep_sub = 0;
    uint32_t chan_loc = 0;
};

// What follows the substreams: nothing, the byte holding
// flag_ec3_extension_type_a at 0, or the flag at 1 followed by
// complexity_index_type_a (E-AC-3 with joint object coding).
enum class ec3_extension_t { none, flag_clear, type_a };

struct ec3_config_t {
    uint32_t data_rate = 96;
    std::vector<ec3_substream_t> substreams = std::vector<ec3_substream_t>(1);  // num_ind_sub + 1 of them
    ec3_extension_t extension = ec3_extension_t::none;
    uint32_t complexity_index = 16;
};

// "dec3" payload (ETSI TS 102 366 F.6).
inline Bytes dec3(const ec3_config_t& c)
{
    tsup::bit_writer w;
    w.put(c.data_rate, 13).put(c.substreams.empty() ? 0 : c.substreams.size() - 1, 3);
    for (const ec3_substream_t& s : c.substreams) {
        w.put(s.fscod, 2).put(s.bsid, 5).put(0, 1).put(s.asvc, 1).put(s.bsmod, 3).put(s.acmod, 3).put(s.lfeon, 1);
        w.put(s.reserved, 3).put(s.num_dep_sub, 4);
        if (s.num_dep_sub > 0) {
            w.put(s.chan_loc, 9);
        } else {
            w.put(0, 1);
        }
    }
    if (c.extension != ec3_extension_t::none) {
        w.put(0, 7).put(c.extension == ec3_extension_t::type_a ? 1 : 0, 1);
        if (c.extension == ec3_extension_t::type_a) {
            w.put(c.complexity_index, 8);
        }
    }
    return w.bytes();
}

// "dec3" payload of one independent substream (48 kHz, bsid 16) with the
// given channel fields.
inline Bytes dec3(uint32_t data_rate, uint32_t acmod, uint32_t lfeon,
                  ec3_extension_t extension = ec3_extension_t::none, uint32_t complexity_index = 16)
{
    ec3_config_t c;
    c.data_rate = data_rate;
    c.substreams[0].acmod = acmod;
    c.substreams[0].lfeon = lfeon;
    c.extension = extension;
    c.complexity_index = complexity_index;
    return dec3(c);
}

}  // namespace ccw
