// A tiny writer for MPEG-2 transport stream fixtures (ISO/IEC 13818-1), so
// each test shows the structure it feeds:
//   tsw::stream ts;
//   ts.section(0, tsw::pat({{1, 0x1000}}));
//   ts.section(0x1000, tsw::pmt(1, 0x100, {{0x1B, 0x100}, {0x0F, 0x101}}));
//   ts.pes(0x101, tsw::pes(0xC0, payload, 90000));
// with explicit helpers for broken packets and wrong lengths.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tsw {

using Bytes = std::vector<uint8_t>;

constexpr size_t PACKET = 188;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// CRC_32 of PSI sections (MPEG-2: polynomial 0x04C11DB7, no reflection).
inline uint32_t crc32_mpeg(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
    }
    return crc;
}

// A long-form section: table_id, section_length, table_id_extension,
// version 0, current, section 0 of 0, body, CRC_32. length_adjust is added
// to the stored section_length (to build wrong lengths).
inline Bytes section(uint8_t table_id, uint16_t table_id_extension, const Bytes& body, int length_adjust = 0)
{
    Bytes s;
    s.push_back(table_id);
    const uint32_t length = static_cast<uint32_t>(5 + body.size() + 4 + length_adjust);
    put16(s, 0xB000 | (length & 0x0FFF));
    put16(s, table_id_extension);
    s.push_back(0xC1);  // version 0, current_next_indicator 1
    s.push_back(0);
    s.push_back(0);
    s.insert(s.end(), body.begin(), body.end());
    put32(s, crc32_mpeg(s.data(), s.size()));
    return s;
}

struct pat_entry {
    uint16_t program_number;
    uint16_t pid;
};

inline Bytes pat(const std::vector<pat_entry>& programs, uint16_t transport_stream_id = 1)
{
    Bytes body;
    for (const pat_entry& p : programs) {
        put16(body, p.program_number);
        put16(body, 0xE000 | p.pid);
    }
    return section(0x00, transport_stream_id, body);
}

inline Bytes descriptor(uint8_t tag, const Bytes& body)
{
    Bytes d{tag, static_cast<uint8_t>(body.size())};
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

struct pmt_stream {
    uint8_t stream_type;
    uint16_t pid;
    Bytes descriptors = {};
};

// ES_info_length is the size of the descriptors unless es_info_length is given.
inline Bytes pmt_entry(const pmt_stream& s, std::optional<uint16_t> es_info_length = std::nullopt)
{
    Bytes e{s.stream_type};
    put16(e, 0xE000 | s.pid);
    put16(e, 0xF000 | es_info_length.value_or(static_cast<uint16_t>(s.descriptors.size())));
    e.insert(e.end(), s.descriptors.begin(), s.descriptors.end());
    return e;
}

inline Bytes pmt_body(uint16_t pcr_pid, const std::vector<pmt_stream>& streams, const Bytes& program_info = {})
{
    Bytes body;
    put16(body, 0xE000 | pcr_pid);
    put16(body, 0xF000 | program_info.size());
    body.insert(body.end(), program_info.begin(), program_info.end());
    for (const pmt_stream& s : streams) {
        Bytes e = pmt_entry(s);
        body.insert(body.end(), e.begin(), e.end());
    }
    return body;
}

inline Bytes pmt(uint16_t program_number, uint16_t pcr_pid, const std::vector<pmt_stream>& streams,
                 const Bytes& program_info = {})
{
    return section(0x02, program_number, pmt_body(pcr_pid, streams, program_info));
}

// 33-bit timestamp in the PES marker-bit layout; prefix 2 (PTS only), 3
// (PTS of PTS+DTS) or 1 (DTS).
inline void put_timestamp(Bytes& b, uint8_t prefix, uint64_t t)
{
    b.push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
    put16(b, static_cast<uint32_t>((((t >> 15) & 0x7FFF) << 1) | 1));
    put16(b, static_cast<uint32_t>(((t & 0x7FFF) << 1) | 1));
}

struct pes_options {
    std::optional<uint64_t> pts;
    std::optional<uint64_t> dts;
    bool unbounded = false;           // PES_packet_length 0
    std::optional<uint16_t> length;   // stored PES_packet_length, when set
    uint8_t extra_header = 0;         // stuffing bytes in the header
    std::optional<uint8_t> header_data_length;  // stored value, when set
};

// A PES packet: start code, stream_id, PES_packet_length, the optional
// header with the timestamps, the payload.
inline Bytes pes(uint8_t stream_id, const Bytes& payload, const pes_options& o = {})
{
    Bytes h;
    uint8_t flags = 0;
    Bytes ts;
    if (o.pts && o.dts) {
        flags = 0xC0;
        put_timestamp(ts, 3, *o.pts);
        put_timestamp(ts, 1, *o.dts);
    } else if (o.pts) {
        flags = 0x80;
        put_timestamp(ts, 2, *o.pts);
    }
    const uint8_t hdl = o.header_data_length.value_or(static_cast<uint8_t>(ts.size() + o.extra_header));
    const size_t length = 3 + ts.size() + o.extra_header + payload.size();
    Bytes p{0, 0, 1, stream_id};
    put16(p, o.length.value_or(o.unbounded ? 0 : static_cast<uint16_t>(length)));
    p.push_back(0x80);
    p.push_back(flags);
    p.push_back(hdl);
    p.insert(p.end(), ts.begin(), ts.end());
    p.insert(p.end(), o.extra_header, 0xFF);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Bytes pes(uint8_t stream_id, const Bytes& payload, uint64_t pts)
{
    pes_options o;
    o.pts = pts;
    return pes(stream_id, payload, o);
}

// One 188-byte packet. A payload shorter than 184 bytes is padded with an
// adaptation field of stuffing in front of it (stuff_with_adaptation) or
// with 0xFF bytes after it (as PSI sections are).
inline Bytes packet(uint16_t pid, bool payload_unit_start, const Bytes& payload, uint8_t continuity = 0,
                    bool stuff_with_adaptation = true)
{
    Bytes p{0x47, static_cast<uint8_t>((payload_unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F)),
            static_cast<uint8_t>(pid)};
    const size_t n = std::min(payload.size(), PACKET - 4);
    if (n < PACKET - 4 && stuff_with_adaptation) {
        const size_t af = PACKET - 4 - n;  // adaptation field bytes, length byte included
        p.push_back(static_cast<uint8_t>(0x30 | (continuity & 0x0F)));
        p.push_back(static_cast<uint8_t>(af - 1));
        if (af > 1) {
            p.push_back(0x00);  // no flags
            p.insert(p.end(), af - 2, 0xFF);
        }
    } else {
        p.push_back(static_cast<uint8_t>(0x10 | (continuity & 0x0F)));
    }
    p.insert(p.end(), payload.begin(), payload.begin() + n);
    p.resize(PACKET, 0xFF);
    return p;
}

// A packet with only an adaptation field (adaptation_field_control 2).
inline Bytes adaptation_only(uint16_t pid)
{
    Bytes p{0x47, static_cast<uint8_t>((pid >> 8) & 0x1F), static_cast<uint8_t>(pid), 0x20, 183, 0x00};
    p.resize(PACKET, 0xFF);
    return p;
}

// Packets in order, with a continuity counter per PID.
class stream {
public:
    // A section in packets: pointer_field 0 in the first, 0xFF stuffing after.
    stream& section(uint16_t pid, const Bytes& s)
    {
        Bytes first{0};
        first.insert(first.end(), s.begin(), s.end());
        return split(pid, first, false);
    }

    // A PES in packets; the last one is padded with an adaptation field.
    stream& pes(uint16_t pid, const Bytes& p) { return split(pid, p, true); }

    // One packet with the given payload (starts a unit when pusi).
    stream& packet(uint16_t pid, bool pusi, const Bytes& payload, bool stuff_with_adaptation = true)
    {
        append(tsw::packet(pid, pusi, payload, cc_[pid]++, stuff_with_adaptation));
        return *this;
    }

    stream& append(const Bytes& raw)
    {
        bytes_.insert(bytes_.end(), raw.begin(), raw.end());
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }

private:
    stream& split(uint16_t pid, const Bytes& data, bool stuff_with_adaptation)
    {
        size_t pos = 0;
        bool first = true;
        do {
            const size_t n = std::min(data.size() - pos, PACKET - 4);
            packet(pid, first, Bytes(data.begin() + pos, data.begin() + pos + n), stuff_with_adaptation);
            pos += n;
            first = false;
        } while (pos < data.size());
        return *this;
    }

    Bytes bytes_;
    std::map<uint16_t, uint8_t> cc_;
};

}  // namespace tsw
