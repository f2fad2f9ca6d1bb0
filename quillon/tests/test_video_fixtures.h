// Fixture builders for the video validator tests: sample entries over the
// shared configuration writers, samples fed to a sink, NAL units and AVC
// sequence parameter sets, each built from its fields.
#pragma once

#include "bit_writer.h"
#include "box_writer.h"
#include "codec_config_writers.h"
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

// Configuration payloads and samples: the shared writers.
using ccw::avcc;
using ccw::hvcc;
using ccw::lumo;
using ccw::nal_sample;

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
