// Fixture builders for the video validator tests: configuration records,
// HDR-video configuration payloads, sample entries, length-prefixed samples
// and AVC sequence parameter sets, each built from its fields.
#pragma once

#include "bit_writer.h"
#include "box_writer.h"
#include "io_buffer.h"
#include "lumo_validator.h"
#include "test_video_common.h"

#include <cstring>

namespace vfix {

using bw::Bytes;
using bw::cat;
using bw::u16;
using bw::u24;
using bw::u32;
using bw::u8;

// ISO/IEC 14496-15 AVCDecoderConfigurationRecord. Profile, compatibility
// and level are copied from the first SPS, as a muxer does (100, 0, 30
// without one).
inline Bytes avcc(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps, uint8_t length_size_minus_one = 3)
{
    const bool from_sps = !sps.empty() && sps[0].size() >= 4 && (sps[0][0] & 0x1F) == 7;
    Bytes out = cat(u8(1), u8(from_sps ? sps[0][1] : 100), u8(from_sps ? sps[0][2] : 0), u8(from_sps ? sps[0][3] : 30),
                    u8(0xFC | length_size_minus_one), u8(0xE0 | sps.size()));
    for (const Bytes& s : sps) {
        out = cat(out, u16(s.size()), s);
    }
    out = cat(out, u8(pps.size()));
    for (const Bytes& p : pps) {
        out = cat(out, u16(p.size()), p);
    }
    return out;
}

// ISO/IEC 14496-15 HEVCDecoderConfigurationRecord with one array per set kind.
inline Bytes hvcc(const std::vector<Bytes>& vps, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                  uint8_t length_size_minus_one = 3)
{
    Bytes out = cat(u8(1), u8(0x01), u32(0x60000000), u8(0x90), bw::zeros(5), u8(93), u16(0xF000), u8(0xFC),
                    u8(0xFD), u8(0xF8), u8(0xF8), u16(0), u8(0x0C | length_size_minus_one));
    int arrays = 0;
    Bytes body;
    const std::pair<int, const std::vector<Bytes>*> kinds[] = {{32, &vps}, {33, &sps}, {34, &pps}};
    for (const auto& [type, list] : kinds) {
        if (list->empty()) {
            continue;
        }
        ++arrays;
        body = cat(body, u8(0x80 | type), u16(list->size()));
        for (const Bytes& n : *list) {
            body = cat(body, u16(n.size()), n);
        }
    }
    return cat(out, u8(arrays), body);
}

// HDR-video configuration payload: version, profile (7 bits), level (6),
// rpu, el, bl presence flags, bl_signal_compatibility_id (4), then zeros.
inline Bytes lumo(int major, int minor, int profile, int level, int rpu, int el, int bl, int compat)
{
    const uint32_t v = (uint32_t(profile) << 13) | (uint32_t(level) << 7) | (uint32_t(rpu) << 6) |
                       (uint32_t(el) << 5) | (uint32_t(bl) << 4) | uint32_t(compat);
    return cat(u8(major), u8(minor), u24(v << 4), bw::zeros(19));
}

// A sample entry record over bytes the test keeps alive.
struct entry_t {
    Bytes dsi;
    Bytes hdr;
    mp4d_sampleentry_t se{};

    entry_t(const char* dsi_type, Bytes config, uint16_t width = 1920, uint16_t height = 1080)
        : dsi(std::move(config))
    {
        std::memcpy(se.dsi_type, dsi_type, 4);
        se.dsi = dsi.data();
        se.dsi_size = dsi.size();
        se.channelcount_width = width;
        se.samplesize_height = height;
        se.has_avcC = std::strncmp(dsi_type, "avcC", 4) == 0;
        se.has_hvcC = std::strncmp(dsi_type, "hvcC", 4) == 0;
    }
    // Adds an HDR-video box ("lmvC") to an entry of the given coding name.
    entry_t& with_hdr(const char* coding_name, Bytes payload, bool el_box = false)
    {
        hdr = std::move(payload);
        se.has_lmvC = 1;
        se.hdr_dsi = hdr.data();
        se.hdr_dsi_size = hdr.size();
        std::memcpy(se.hdr_entry_type, coding_name, 4);
        if (el_box) {
            se.has_avcE = 1;
        }
        return *this;
    }
};

// A sample of NAL units, each preceded by a big-endian length.
inline Bytes nal_sample(const std::vector<Bytes>& units, int length_size = 4)
{
    Bytes out;
    for (const Bytes& u : units) {
        out = cat(out, bw::be(u.size(), length_size), u);
    }
    return out;
}

inline mp4d_sample_t sample_of(const Bytes& payload, uint32_t sdi = 1)
{
    mp4d_sample_t s{};
    s.size = static_cast<uint32_t>(payload.size());
    s.sample_description_index = sdi;
    s.num_subsamples = 1;
    return s;
}

inline int feed(es_sink_t* sink, const Bytes& payload, uint32_t sdi = 1)
{
    const mp4d_sample_t s = sample_of(payload, sdi);
    return sink_sample_ready(sink, &s, payload.data());
}

// AVC and HEVC NAL units with a given type and a little payload.
inline Bytes avc_nal(int type, uint8_t tag = 0x88) { return Bytes{uint8_t(0x60 | type), tag, 0x11}; }
inline Bytes hevc_nal(int type, uint8_t tag = 0x88) { return Bytes{uint8_t(type << 1), 0x01, tag, 0x22}; }

// NAL unit payload from an RBSP: emulation prevention bytes inserted
// (ITU-T H.264 7.4.1).
inline Bytes escape_rbsp(const Bytes& rbsp)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A baseline-profile SPS RBSP (no NAL header) for a picture of width x height
// (multiples of 2) at the given frame rate (0: no timing information).
// With frame_mbs_only 0 the height counts two fields (multiples of 32).
inline Bytes sps_rbsp(uint32_t width, uint32_t height, uint32_t fps, bool frame_mbs_only = true)
{
    const uint32_t unit_h = frame_mbs_only ? 16 : 32;
    const uint32_t mbs_w = (width + 15) / 16;
    const uint32_t map_h = (height + unit_h - 1) / unit_h;
    const uint32_t crop_right = (mbs_w * 16 - width) / 2;
    const uint32_t crop_bottom = (map_h * unit_h - height) / (frame_mbs_only ? 2 : 4);
    tsup::bit_writer b;
    b.put(66, 8).put(0xC0, 8).put(40, 8).ue(0).ue(0).ue(2).ue(1).put(0, 1).ue(mbs_w - 1).ue(map_h - 1);
    if (frame_mbs_only) {
        b.put(1, 1);
    } else {
        b.put(0, 1).put(0, 1);
    }
    b.put(1, 1);  // direct_8x8_inference_flag
    if (crop_right != 0 || crop_bottom != 0) {
        b.put(1, 1).ue(0).ue(crop_right).ue(0).ue(crop_bottom);
    } else {
        b.put(0, 1);
    }
    b.put(1, 1);                                // vui_parameters_present_flag
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1);  // aspect, overscan, video signal, chroma location
    if (fps != 0) {
        b.put(1, 1).put(1000, 32).put(fps * 2000, 32).put(1, 1);
    } else {
        b.put(0, 1);
    }
    b.put(0, 1).put(0, 1).put(0, 1).put(0, 1);  // HRD, pic_struct, bitstream restriction
    b.rbsp_trailing_bits();
    return b.bytes();
}

}  // namespace vfix
