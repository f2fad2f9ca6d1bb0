// Builders of fragmented-MP4 fixtures for the HLS validator tests, on top
// of the shared box writer: sample entries with their configuration boxes,
// init sections, fragments (moof + mdat with the data offsets filled in),
// and a runner that validates one file through the segment reader.
#pragma once

#include "hls_playlist.h"
#include "mp4_fixtures.h"
#include "mp4_segments.h"
#include "seg_reader.h"
#include "trevant_test_util.h"

#include <memory>
#include <string>
#include <vector>

namespace fmp4 {

using namespace fx;

// ---------------------------------------------------------------------------
// Configuration boxes

// ISO/IEC 14496-15 AVCDecoderConfigurationRecord.
inline Bytes avcc(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps, uint8_t length_size_minus_one = 3)
{
    Bytes out = cat(u8(1), u8(100), u8(0), u8(30), u8(0xFC | length_size_minus_one), u8(0xE0 | sps.size()));
    for (const Bytes& s : sps) {
        out = cat(out, u16(s.size()), s);
    }
    out = cat(out, u8(pps.size()));
    for (const Bytes& p : pps) {
        out = cat(out, u16(p.size()), p);
    }
    return out;
}

// ISO/IEC 14496-15 HEVCDecoderConfigurationRecord, one array per kind.
inline Bytes hvcc(const std::vector<Bytes>& vps, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps)
{
    Bytes out = cat(u8(1), u8(0x01), u32(0x60000000), u8(0x90), zeros(5), u8(93), u16(0xF000), u8(0xFC), u8(0xFD),
                    u8(0xF8), u8(0xF8), u16(0), u8(0x0F));
    Bytes body;
    int arrays = 0;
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

// HDR-video configuration record: version, profile (7 bits), level (6),
// rpu, el and bl flags, bl_signal_compatibility_id (4), then byte 5 whose
// high nibble is `byte5_nibble`, then zeros up to 24 bytes.
inline Bytes lumo(int major, int minor, int profile, int level, int rpu, int el, int bl, int compat,
                  int byte5_nibble = 0)
{
    const uint32_t v = (uint32_t(profile) << 13) | (uint32_t(level) << 7) | (uint32_t(rpu) << 6) |
                       (uint32_t(el) << 5) | (uint32_t(bl) << 4) | uint32_t(compat);
    return cat(u8(major), u8(minor), u24(v << 4), u8(byte5_nibble << 4), zeros(18));
}

// "esds" payload: ES_Descriptor with a DecoderConfigDescriptor and the
// AudioSpecificConfig of the given fields.
inline Bytes esds(uint32_t aot, uint32_t frequency_index, uint32_t channels)
{
    const uint16_t asc = static_cast<uint16_t>((aot << 11) | (frequency_index << 7) | (channels << 3));
    const Bytes dsi = cat(u8(5), u8(2), u16(asc));
    const Bytes dcd = cat(u8(4), u8(13 + dsi.size()), u8(0x40), u8(0x15), u24(0), u32(128000), u32(128000), dsi);
    const Bytes es = cat(u8(3), u8(3 + dcd.size() + 3), u16(1), u8(0), dcd, u8(6), u8(1), u8(2));
    return cat(fullbox(0, 0), es);
}

// "dec3" payload of one independent substream (ETSI TS 102 366 F.6); with
// joc the extension byte pair flag_ec3_extension_type_a 1 and complexity.
inline Bytes dec3(uint32_t data_rate, uint32_t acmod, uint32_t lfeon, bool joc = false, uint32_t complexity = 16,
                  uint32_t reserved = 0)
{
    const uint64_t bits = (uint64_t(data_rate) << 27) | (0ull << 24) | (0ull << 22) | (16ull << 17) | (0ull << 12) |
                          (uint64_t(acmod) << 9) | (uint64_t(lfeon) << 8) | (uint64_t(reserved) << 5) | (0ull << 1);
    Bytes out = be(bits, 5);
    if (joc) {
        out = cat(out, u8(1), u8(complexity));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Init sections

inline Bytes trex(uint32_t track_id, uint32_t duration = 1024, uint32_t size = 0)
{
    return box("trex", fullbox(0, 0), u32(track_id), u32(1), u32(duration), u32(size), u32(0));
}

// ftyp, moov (mvhd, the tracks, mvex with a trex per track).
inline Bytes init(const std::vector<std::pair<uint32_t, Bytes>>& tracks)
{
    Bytes traks;
    Bytes trexes;
    for (const auto& [id, trak] : tracks) {
        append(traks, trak);
        append(trexes, trex(id));
    }
    return cat(ftyp("iso6", 1, {"iso6", "mp41"}), box("moov", mvhd(0, 1000, 0), traks, box("mvex", trexes)));
}

// One track of an init section.
inline std::pair<uint32_t, Bytes> track(uint32_t id, const char* handler, const Bytes& entry,
                                        uint32_t time_scale = 1000)
{
    return {id, trak(id, handler, stsd({entry}), time_scale)};
}

// ---------------------------------------------------------------------------
// Fragments

struct sample_t {
    Bytes data;
    uint32_t duration = 1024;
    int32_t cto = 0;
};

struct run_t {
    uint32_t track_id;
    std::vector<sample_t> samples;
    bool first_is_sync = false;  // first_sample_flags marking a sync sample
};

// moof (mfhd, one traf per run with default-base-is-moof) + mdat holding
// the runs' samples in order; each trun's data offset points at its data.
// traf_extras[r], when given, follows the trun of run r (sample encryption
// boxes, ...).
inline Bytes fragment(const std::vector<run_t>& runs, uint32_t sequence = 1,
                      const std::vector<Bytes>& traf_extras = {})
{
    auto build = [&](const std::vector<uint32_t>& offsets) {
        Bytes trafs;
        for (size_t r = 0; r < runs.size(); ++r) {
            const run_t& run = runs[r];
            const uint32_t flags = 0x1 | 0x100 | 0x200 | 0x800 | (run.first_is_sync ? 0x4 : 0);
            Bytes entries;
            for (const sample_t& s : run.samples) {
                append(entries, u32(s.duration), u32(s.data.size()), u32(uint32_t(s.cto)));
            }
            const Bytes first_flags = run.first_is_sync ? u32(0x02000000) : Bytes{};
            append(trafs, box("traf", box("tfhd", fullbox(0, 0x020000), u32(run.track_id)),
                              box("trun", fullbox(1, flags), u32(run.samples.size()), u32(offsets[r]), first_flags,
                                  entries),
                              r < traf_extras.size() ? traf_extras[r] : Bytes{}));
        }
        return box("moof", box("mfhd", fullbox(0, 0), u32(sequence)), trafs);
    };
    std::vector<uint32_t> offsets(runs.size(), 0);
    const size_t moof_size = build(offsets).size();
    Bytes data;
    for (size_t r = 0; r < runs.size(); ++r) {
        offsets[r] = static_cast<uint32_t>(moof_size + 8 + data.size());
        for (const sample_t& s : runs[r].samples) {
            append(data, s.data);
        }
    }
    return cat(build(offsets), box("mdat", data));
}

// A sample of NAL units, each preceded by a big-endian length.
inline Bytes nal_sample(const std::vector<Bytes>& units, int length_size = 4)
{
    Bytes out;
    for (const Bytes& u : units) {
        append(out, be(u.size(), length_size), u);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Running the validation on files

struct result_t {
    int32_t code = -1;
    std::string out;
};

// A presentation with the given expectations (null: none); no output
// folder unless given.
struct presentation_t {
    std::unique_ptr<mp4_presentation_t, decltype(&mp4_presentation_free)> p{nullptr, mp4_presentation_free};

    explicit presentation_t(const char* codecs = nullptr, const char* channels = nullptr)
    {
        p.reset(mp4_presentation_new(codecs, channels, nullptr));
    }
    void output_to(const std::string& folder, const std::string& playlist = "pl", const std::string& init = "init")
    {
        p->has_output_folder = true;
        p->output_folder = folder;
        p->playlist_base_name = playlist;
        p->init_base_name = init;
    }
};

inline hls_segment_t segment_record(const std::string& uri, int32_t kind, const char* length = nullptr,
                                    const char* offset = nullptr)
{
    hls_segment_t seg;
    seg.uri = uri;
    seg.kind = kind;
    if (length != nullptr) {
        hls_byte_range_t range;
        range.length = std::string(length);
        if (offset != nullptr) {
            range.offset = std::string(offset);
        }
        seg.byte_range = range;
    }
    return seg;
}

// Validates the file at path as the given record against p.
inline result_t validate(mp4_presentation_t* p, const std::string& path, const hls_segment_t& seg)
{
    result_t r;
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        if (seg_reader_open(path.c_str(), &reader) != 0) {
            return;
        }
        r.code = hls_validate_fmp4_segment(&reader, &seg, p);
        seg_reader_close(&reader);
    });
    return r;
}

// Writes bytes to path.
inline void write_bytes(const std::string& path, const Bytes& data)
{
    trevant_test::write_file(path, std::string(data.begin(), data.end()));
}

}  // namespace fmp4
