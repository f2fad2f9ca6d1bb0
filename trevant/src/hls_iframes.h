// I-frame playlists (#EXT-X-I-FRAMES-ONLY, RFC 8216 section 4.3.3.6): each
// byte range is one segment holding one random-access frame. For a
// transport stream range this tells what the range holds: whole packets,
// the PAT and PMT it needs, and a first video PES that begins a
// random-access picture. The range ending inside that PES is expected.
#pragma once

#include <cstddef>
#include <cstdint>

struct ts_iframe_range_t {
    bool whole_packets = false;  // a non-empty run of 188-byte packets, each with its sync byte
    bool has_pat = false;
    bool has_pmt = false;        // a PMT on a PID the PAT names
    bool has_video_pes = false;  // a PES start on a video PID the PMT names
    bool random_access = false;  // that PES begins an IDR (H.264) or IRAP (HEVC) picture, or its packet says so
};

// Inspects size bytes of a range. When the range holds no PAT and PMT,
// psi (may be null) supplies them: packets read before the range, such as
// an #EXT-X-MAP section.
ts_iframe_range_t ts_inspect_iframe_range(const uint8_t* data, size_t size, const uint8_t* psi = nullptr,
                                          size_t psi_size = 0);
