// I-frame playlists (#EXT-X-I-FRAMES-ONLY, RFC 8216 section 4.3.3.6): each
// byte range is one segment holding one random-access frame. For a
// transport stream range this tells what the range holds: whole packets,
// the PAT and PMT it needs, and a first video PES that begins a
// random-access picture. The range may go on past that PES (into the next
// one); when it ends inside it, the packets after the range in the file
// tell whether the frame goes on.
#pragma once

#include <cstddef>
#include <cstdint>

struct ts_iframe_range_t {
    static constexpr uint32_t k_no_pid = 0x2000;
    bool whole_packets = false;  // a non-empty run of 188-byte packets, each with its sync byte
    bool has_pat = false;
    bool has_pmt = false;             // a PMT on a PID the PAT names
    uint32_t video_pid = k_no_pid;    // the first video PID of that PMT
    bool has_video_pes = false;       // a PES start on that PID in the range
    bool random_access = false;  // its first PES begins an IDR (H.264) or IRAP (HEVC) picture, or its packet says so
    bool frame_ends = false;     // the next PES of that PID starts in the range
};

// Inspects size bytes of a range. When the range holds no PAT and PMT,
// psi (may be null) supplies them: packets read before the range, such as
// an #EXT-X-MAP section. The PAT and PMT may come anywhere in the range:
// the frame is the range's first video PES all the same.
ts_iframe_range_t ts_inspect_iframe_range(const uint8_t* data, size_t size, const uint8_t* psi = nullptr,
                                          size_t psi_size = 0);

// True when the frame of a range that ends inside it (not frame_ends) goes
// on past the range: in the file at path, the first packet of the video
// PID after range_end continues the PES instead of starting one. False
// when a PES starts there, when the file ends first, or when the bytes
// after the range cannot be read as packets.
bool ts_iframe_goes_on(const char* path, uint64_t range_end, const ts_iframe_range_t& r);
