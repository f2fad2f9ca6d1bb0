// Builders of fragmented-MP4 fixtures for the HLS validator tests, on top
// of the shared box and codec configuration writers: init sections,
// fragments (moof + mdat with the data offsets filled in), and a runner
// that validates one file through the segment reader.
#pragma once

#include "codec_config_writers.h"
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

// Configuration payloads: the shared writers.
using ccw::asc;
using ccw::avcc;
using ccw::dec3;
using ccw::ec3_config_t;
using ccw::ec3_extension_t;
using ccw::esds;
using ccw::hvcc;
using ccw::lumo;
using ccw::nal_sample;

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
    // first_sample_flags marking a sync sample, the others non-sync by the
    // tfhd default_sample_flags (as muxers write a run that opens a GOP)
    bool first_is_sync = false;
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
            const Bytes tfhd = run.first_is_sync
                                   ? box("tfhd", fullbox(0, 0x020020), u32(run.track_id), u32(0x01010000))
                                   : box("tfhd", fullbox(0, 0x020000), u32(run.track_id));
            append(trafs, box("traf", tfhd,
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
