// Builders for the movie-level boxes used by the demuxer and file stream
// tests, on top of the box writer.
#pragma once

#include "box_writer.h"

namespace fx {

using namespace bw;

inline Bytes ftyp(const char* major, uint32_t minor, std::initializer_list<const char*> brands)
{
    // Each brand is read as exactly 4 characters, so every brand string must hold at least 4.
    Bytes list;
    for (const char* b : brands) {
        append(list, str(std::string(b, 4)));
    }
    return box("ftyp", str(std::string(major, 4)), u32(minor), list);
}

inline Bytes mvhd(uint8_t version, uint32_t time_scale, uint64_t duration)
{
    // Version 1 writes the two times and the duration in 64 bits; any other version writes them in
    // 32. The remaining 80 bytes are zeros.
    if (version == 1) {
        return box("mvhd", fullbox(1, 0), u64(0), u64(0), u32(time_scale), u64(duration), zeros(80));
    }
    return box("mvhd", fullbox(version, 0), u32(0), u32(0), u32(time_scale), u32(duration), zeros(80));
}

inline Bytes tkhd(uint8_t version, uint32_t track_id, uint32_t flags, uint32_t width, uint32_t height)
{
    // The times and duration widen to 64 bits for version 1, as in mvhd.
    const Bytes times = version == 1 ? cat(u64(0), u64(0)) : cat(u32(0), u32(0));
    const Bytes duration = version == 1 ? u64(0) : u32(0);
    return box("tkhd", fullbox(version, flags), times, u32(track_id), u32(0), duration, zeros(52), u32(width),
               u32(height));
}

inline Bytes mdhd(uint32_t time_scale, uint32_t duration, uint16_t language)
{
    // Always version 0, so the times and duration are written in 32 bits.
    return box("mdhd", fullbox(0, 0), u32(0), u32(0), u32(time_scale), u32(duration), u16(language), u16(0));
}

inline Bytes hdlr(const char* type, const std::string& name = "handler")
{
    // The handler type is taken as exactly 4 characters; the name follows as a C string.
    return box("hdlr", fullbox(0, 0), u32(0), str(std::string(type, 4)), zeros(12), cstr(name));
}

inline Bytes stsd(std::initializer_list<Bytes> entries)
{
    Bytes all;
    for (const Bytes& e : entries) {
        append(all, e);
    }
    // The entry count comes from the list size, so an empty list gives count 0.
    return box("stsd", fullbox(0, 0), u32(entries.size()), all);
}

// Audio sample entry, version 0 fields, then the children.
template <typename... Children>
Bytes audio_entry(const char* type, uint16_t channels, uint16_t samplesize, uint32_t rate, const Children&... kids)
{
    // The rate is shifted into the upper 16 bits, e.g. 48000 is written as 48000 << 16; a rate
    // above 65535 loses its high bits.
    return box(type, zeros(6), u16(1), u16(0), u16(0), u32(0), u16(channels), u16(samplesize), u16(0), u16(0),
               u32(rate << 16), kids...);
}

// Video sample entry with a compressor name, then the children.
template <typename... Children>
Bytes video_entry(const char* type, uint16_t w, uint16_t h, const std::string& compressor, const Children&... kids)
{
    // The 32-byte name field holds a length byte, then at most 31 characters, with zero padding
    // after.
    Bytes name(32, 0);
    name[0] = static_cast<uint8_t>(compressor.size());
    for (size_t i = 0; i < compressor.size() && i < 31; ++i) {
        name[1 + i] = static_cast<uint8_t>(compressor[i]);
    }
    return box(type, zeros(6), u16(1), zeros(16), u16(w), u16(h), zeros(14), name, u16(0x18), u16(0xFFFF), kids...);
}

// A complete track: tkhd, mdia(mdhd, hdlr, minf(..., stbl(stsd))).
inline Bytes trak(uint32_t track_id, const char* handler, const Bytes& sample_description, uint32_t time_scale = 1000)
{
    // Only the 4 characters "vide" select the video form; any other handler gets an smhd box and
    // zero width and height.
    const bool video = std::string(handler, 4) == "vide";
    const Bytes media_header = video ? box("vmhd", fullbox(0, 1), zeros(8)) : box("smhd", fullbox(0, 0), zeros(4));
    // The width and height are written shifted left by 16. The media duration is 5 × time_scale,
    // e.g. 5000 at the default 1000. The dref holds no entries.
    return box("trak", tkhd(0, track_id, 7, video ? (640u << 16) : 0, video ? (360u << 16) : 0),
               box("mdia", mdhd(time_scale, 5 * time_scale, 0x55C4), hdlr(handler),
                   box("minf", media_header, box("dinf", box("dref", fullbox(0, 0), u32(0))),
                       box("stbl", sample_description))));
}

// levels boxes of the given type, each the only child of the one before,
// around an optional innermost payload: moof(moof(moof(...))).
inline Bytes nested(const char* type, size_t levels, const Bytes& inner = {})
{
    Bytes out;
    out.reserve(levels * 8 + inner.size());
    for (size_t i = 0; i < levels; ++i) {
        // Each header is 8 bytes: a size word plus the type. The outer box's size covers every
        // inner header and the payload. For example, 3 levels around 4 bytes give sizes 28, 20 and
        // 12.
        append(out, u32(8 * (levels - i) + inner.size()), str(std::string(type, 4)));
    }
    append(out, inner);
    return out;
}

}  // namespace fx
