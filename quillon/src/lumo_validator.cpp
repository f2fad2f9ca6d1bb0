// AVC and HEVC sinks and the enhancement-layer writer: configuration
// records (ISO/IEC 14496-15 avcC 5.3.3.1, hvcC 8.3.3.1, or Smooth Streaming
// CodecPrivateData in Annex B form), HDR-video signalling checks, and the
// conversion of length-prefixed samples to Annex B byte streams.
#include "lumo_validator.h"

#include "config_record_checks.h"
#include "util.h"
#include "vlr_handle.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#define VLR_SRC_PATH "src/lumo_validator"

namespace {

// Cap on kept parameter sets of one kind. HEVC lists are held to it, and so is the avcC PPS count.
constexpr size_t k_max_param_sets = 32;     // per kind and entry
// Folder, name and extension together must fit here; a longer name is reported as too long.
constexpr size_t k_filename_size = 255;     // 254 characters and the NUL
// stdio buffer given to each file that open_output opens.
constexpr size_t k_out_buffer_size = 1u << 18;
// Largest slice of an HEVC unit passed to a single fwrite.
constexpr size_t k_hevc_write_piece = 1024;
// Start code written before every unit and parameter set, and also the separator searched for in
// AVC PIFF CodecPrivateData.
const unsigned char k_start_code[4] = {0, 0, 0, 1};

using param_set_t = es_param_set_t;

// One sample entry: NAL length size and the parameter sets of its
// configuration record.
struct video_entry_t : es_param_sets_t {
    // 1-based, in the order entries are added; video_sample_ready matches it against each sample's
    // sample_description_index.
    uint16_t entry_number = 0;
    // Two bits, so NAL length fields are 1 to 4 bytes long. PIFF data always sets 3, meaning
    // 4-byte lengths.
    uint8_t nal_length_size_minus_one = 0;
    uint8_t num = 0;  // number of arrays (HEVC) or of SPS (AVC)
};

// The values index k_texts, so they must stay 0, 1 and 2 in the order of its rows.
enum writer_kind_t { k_kind_h264 = 0, k_kind_hevc = 1, k_kind_lm_el = 2 };

// The texts of the checks that differ only by the writer they name.
struct kind_texts_t {
    const char* sdi;
    const char* open;
    const char* start_code;
    const char* unit;
    const char* ps_header;
    const char* ps_bytes;
};
// Indexed by writer_kind_t. The enhancement-layer row has empty sdi and parameter-set texts
// because that writer keeps no sample entries and writes no parameter sets.
constexpr kind_texts_t k_texts[3] = {
    {"i < p_h264_writer->num_sample_entries", "p_h264_writer->out_file != NULL",
     "fwrite(start_code, 4, 1, p_h264_writer->out_file) == 1",
     "fwrite(nal, nal_size, 1, p_h264_writer->out_file) == 1",
     "fwrite(start_code, 4, 1, p_h264_writer->out_file) == 1",
     "fwrite(ps.data(), ps.size(), 1, p_h264_writer->out_file) == 1"},
    {"i < p_hevc_writer->num_sample_entries", "p_hevc_writer->out_file != NULL",
     "fwrite(start_code, 4, 1, p_hevc_writer->out_file) == 1",
     "fwrite(nal + pos, piece, 1, p_hevc_writer->out_file) == 1",
     "fwrite(start_code, 4, 1, p_hevc_writer->out_file) == 1",
     "fwrite(ps.data(), ps.size(), 1, p_hevc_writer->out_file) == 1"},
    {"", "p_lm_writer->out_file != NULL", "fwrite(start_code, 4, 1, p_lm_writer->out_file) == 1",
     "fwrite(nal, nal_size, 1, p_lm_writer->out_file) == 1", "", ""},
};

// One sink for all three writer kinds. make_writer fills the es_sink_t callbacks according to
// kind, and lumo_writer_destroy frees it.
struct lumo_writer_t : es_sink_t {
    writer_kind_t kind = k_kind_h264;
    std::unique_ptr<char[]> out_buffer;  // stdio buffer; declared first so it outlives out_file
    vlr_file_t out_file;  // standard output is only flushed
    uint32_t track_ID = 0;
    std::vector<video_entry_t> sample_entries;
    // Kept equal to sample_entries.size(), and used as the bound of the entry search.
    uint32_t num_sample_entries = 0;
    // Created on the first entry with an HDR box; later entries parse into the same record.
    std::unique_ptr<lumo_config_t> lumo_config;
    int lm_flag = 0;            // the track signals HDR video
    int el_nal_flag = 0;        // an enhancement-layer NAL unit was seen
    int el_level_checked = 0;   // the profile and level check ran
    int md_nal_flag = 0;        // a metadata (RPU) NAL unit was seen
    uint64_t samples_examined = 0;  // samples whose units were walked
    // Filled by the level check; for AVC, bl_info width and height are first taken from the sample
    // entry.
    lm_pic_info_t bl_info{};
    lm_pic_info_t el_info{};
    es_annexb_state_t annexb;   // where the parameter sets went out
    // Starts at 0, so ps_written is cleared only when a sample uses a different entry than the one
    // before it.
    uint32_t last_entry = 0;    // index of the entry of the previous sample
    std::vector<unsigned char> rbsp;  // scratch for SPS parsing; only grows
};


// True when the entry carries either of the two HDR-video configuration boxes.
bool has_hdr_box(const mp4d_sampleentry_t* e)
{
    return e->has_lmcC != 0 || e->has_lmvC != 0;
}

// True when the entry carries an AVC or HEVC enhancement-layer configuration box.
bool has_el_box(const mp4d_sampleentry_t* e)
{
    return e->has_avcE != 0 || e->has_hvcE != 0;
}

// Big-endian unsigned value of n bytes, with n at most 4. For example, 00 00 01 2C gives 300.
uint32_t read_be(const unsigned char* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Copies a parameter set into the record's list; false when memory is short.
bool keep_param_set(std::vector<param_set_t>& list, const unsigned char* bytes, size_t size)
{
    // Only bad_alloc is turned into false, and callers report that as an allocation failure. A
    // size of 0 keeps an empty set.
    try {
        list.emplace_back(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Output file

int open_output(lumo_writer_t* w, const char* who_open, uint32_t track_ID, const char* name,
                const char* output_folder, const char* base, const char* ext)
{
    // The name is folder + name + ext for track 0 with a stream name, otherwise folder + base +
    // track_ID + ext. For example, folder "o/", base "out_", track 7 and ext ".h264" give
    // "o/out_7.h264".
    char filename[k_filename_size];
    const char* folder = output_folder != nullptr ? output_folder : "";
    const size_t folder_len = std::strlen(folder);
    VLR_CHECK(folder_len < sizeof(filename), 1, "Output folder name too long: '%s'", folder);
    std::memcpy(filename, folder, folder_len);
    // Bytes left after the folder, counting the NUL.
    const size_t n = sizeof(filename) - folder_len;
    if (track_ID == 0 && name != nullptr) {
        // The condition text is only used in the report of a failed check.
        const std::string cond = std::string("snprintf(filename + folder_len, n, \"%s") + ext + "\", name) < n";
        const int len = std::snprintf(filename + folder_len, n, "%s%s", name, ext);
        VLR_CHECK_TEXT(len >= 0 && static_cast<size_t>(len) < n, cond.c_str(), 1, "Output file name too long");
    } else {
        const std::string cond = std::string("snprintf(filename + folder_len, n, \"") + base + "%\" PRIu32 \"" + ext +
                                 "\", track_ID) < n";
        const int len = std::snprintf(filename + folder_len, n, "%s%" PRIu32 "%s", base, track_ID, ext);
        VLR_CHECK_TEXT(len >= 0 && static_cast<size_t>(len) < n, cond.c_str(), 1, "Output file name too long");
    }
    // setvbuf is called right after fopen because it has to come before any I/O on the stream.
    FILE* f = std::fopen(filename, "wb");
    VLR_CHECK_TEXT(f != nullptr, who_open, 1, "Could not open '%s' for writing", filename);
    // If the allocation fails, the file keeps stdio's default buffer.
    w->out_buffer.reset(new (std::nothrow) char[k_out_buffer_size]);
    if (w->out_buffer) {
        std::setvbuf(f, w->out_buffer.get(), _IOFBF, k_out_buffer_size);
    }
    w->out_file.reset(f);
    logout(1, "Writing track_ID = %u to %s\n", track_ID, filename);
    return 0;
}

// ---------------------------------------------------------------------------
// Configuration records

// Smooth Streaming AVC CodecPrivateData: 00 00 00 01 SPS 00 00 00 01 PPS.
int parse_piff_avc(const mp4d_sampleentry_t* p_entry, video_entry_t& rec)
{
    const unsigned char* d = p_entry->dsi;
    const uint64_t size = d != nullptr ? p_entry->dsi_size : 0;
    // PIFF CodecPrivateData carries no length size; its samples use 4-byte lengths.
    rec.nal_length_size_minus_one = 3;
    rec.num = 1;
    // Only logged. The first 4 bytes are taken as the leading start code and skipped without being
    // compared.
    logout(1, "syncword = %d\n", size >= 4 ? static_cast<int>(read_be(d, 4)) : 0);
    const uint64_t offset = 4;
    uint64_t length = 0;
    // Looks for the second start code, and length ends as the SPS size. For example, 00 00 00 01 +
    // 10 SPS bytes + 00 00 00 01 + 4 PPS bytes (22 bytes in all) stops at length 10, because 4 +
    // 10 + 4 = 18 < 22.
    while (offset + length + 4 < size && std::memcmp(d + offset + length, k_start_code, 4) != 0) {
        ++length;
    }
    // Passes only if a second start code was found with at least one byte after it, so the PPS is
    // never empty.
    VLR_CHECK_TEXT(d != nullptr && offset + length + 4 < p_entry->dsi_size, "offset + length + 4 < p_entry->dsi_size",
                   1, "Missing syncword 0x0001 in CodecPrivateData");
    const uint64_t pps_offset = offset + length + 4;
    // The SPS is the bytes between the two start codes; the PPS is everything after the second
    // one.
    VLR_CHECK(keep_param_set(rec.sps, d + offset, length) &&
                  keep_param_set(rec.pps, d + pps_offset, size - pps_offset),
              1, "Allocation failure");
    return 0;
}

// Keeps the parameter sets a configuration-record walk finds.
struct ps_collector_t {
    video_entry_t* rec;
    // HEVC lists get the per-kind cap here; for AVC, avcc_list checks the PPS count instead.
    bool hevc;
};

// Unit callback of the record walks. It appends each VPS, SPS or PPS to the matching list of the
// entry and skips any other kind with 0. A nonzero result comes back through walk_result when the
// walk ends as stopped.
int collect_param_set(void* ctx, es_ps_kind_t kind, const unsigned char* data, uint64_t size)
{
    auto* c = static_cast<ps_collector_t*>(ctx);
    std::vector<param_set_t>* list = kind == ES_PS_VPS   ? &c->rec->vps
                                     : kind == ES_PS_SPS ? &c->rec->sps
                                     : kind == ES_PS_PPS ? &c->rec->pps
                                                         : nullptr;
    if (list == nullptr) {
        return 0;
    }
    if (c->hevc) {
        // Checked before adding, so 32 sets of a kind pass and the 33rd fails.
        VLR_CHECK_TEXT(list->size() < k_max_param_sets, "list->size() < k_max_param_sets", 1,
                       "More than %u %s in the configuration record", static_cast<unsigned>(k_max_param_sets),
                       es_ps_kind_name(kind));
    }
    VLR_CHECK_TEXT(keep_param_set(*list, data, size), "keep_param_set(*list, d + offset, length)", 1,
                   "Allocation failure");
    return 0;
}

// The PPS count of an avcC; the SPS count is logged before the walk.
int avcc_list(void*, uint32_t index, uint8_t, uint32_t count)
{
    // Index 0 is the SPS list, whose count parse_avcc has already logged; any other index is taken
    // as the PPS list.
    if (index == 0) {
        return 0;
    }
    logout(1, "num_pps = %d\n", count);
    // A count of 32 passes and 33 fails.
    VLR_CHECK_TEXT(count <= k_max_param_sets, "num_pps <= k_max_param_sets", 1,
                   "%u PPS exceed the %u a sample entry can hold", count, static_cast<unsigned>(k_max_param_sets));
    return 0;
}

// List callback of the hvcC walk. It only logs the top two bits of each array's header byte; for
// example, 0xA1 logs completeness 1 and reserved 0. Storing the sets is left to collect_param_set.
int hvcc_list(void*, uint32_t, uint8_t header, uint32_t)
{
    logout(1, "array_completeness = %d\n", header >> 7);
    logout(1, "reserved = %d\n", (header >> 6) & 1);
    return 0;
}

// Reports how a configuration-record walk ended.
int walk_result(const es_ps_walk_t& w, uint64_t dsi_size)
{
    switch (w.status) {
    case ES_PS_WALK_OK:
        return 0;
    case ES_PS_WALK_STOPPED:
        return w.callback_result;
    case ES_PS_WALK_ARRAY_OVERRUN:
        VLR_CHECK_TEXT(false, "pos + 3 <= p_entry->dsi_size", 1, "NAL unit array %u exceeds DSI size (%lu)", w.array,
                       static_cast<unsigned long>(dsi_size));
        return 1;
    // Every other status is a unit whose offset plus length runs past the record.
    default:
        VLR_CHECK_TEXT(false, "offset + length <= p_entry->dsi_size", 1,
                       "%s offset + length (%u + %u) exceeds DSI size (%lu)", es_ps_kind_name(w.kind),
                       static_cast<unsigned>(w.offset), static_cast<unsigned>(w.length),
                       static_cast<unsigned long>(dsi_size));
        return 1;
    }
}

int parse_avcc(const mp4d_sampleentry_t* p_entry, video_entry_t& rec)
{
    const unsigned char* d = p_entry->dsi;
    // Six bytes reach numOfSequenceParameterSets. A missing record is reported with size 0.
    VLR_CHECK(d != nullptr && p_entry->dsi_size >= 6, 1, "avcC too short (%lu bytes)",
              static_cast<unsigned long>(d != nullptr ? p_entry->dsi_size : 0));
    VLR_CHECK(p_entry->dsi_size <= UINT32_MAX, 1, "avcC too large (%lu bytes)",
              static_cast<unsigned long>(p_entry->dsi_size));
    logout(1, "version = %d\n", d[0]);
    logout(1, "profile = %d\n", d[1]);
    logout(1, "profile_compat = %d\n", d[2]);
    logout(1, "level = %d\n", d[3]);
    // Low 2 bits of byte 4: for example, 0xFF gives 3, which means 4-byte lengths.
    rec.nal_length_size_minus_one = d[4] & 3;
    logout(1, "length_minus_one = %d\n", rec.nal_length_size_minus_one);
    // Low 5 bits, so 0 to 31 SPS.
    const uint32_t num_sps = d[5] & 0x1F;
    rec.num = static_cast<uint8_t>(num_sps);
    logout(1, "num_sps = %d\n", num_sps);
    ps_collector_t collector{&rec, false};
    es_ps_visitor_t visitor;
    visitor.ctx = &collector;
    visitor.list = avcc_list;
    visitor.unit = collect_param_set;
    es_ps_walk_t w;
    // The walk fills w, and walk_result turns its status into this function's result.
    es_avcc_walk(d, p_entry->dsi_size, &visitor, &w);
    return walk_result(w, p_entry->dsi_size);
}

// Smooth Streaming HEVC CodecPrivateData: parameter sets in Annex B form,
// split at 3- or 4-byte start codes and sorted by NAL unit type.
int parse_piff_hevc(const mp4d_sampleentry_t* p_entry, video_entry_t& rec)
{
    const unsigned char* d = p_entry->dsi;
    const uint64_t size = d != nullptr ? p_entry->dsi_size : 0;
    // As with AVC PIFF data, samples use 4-byte lengths.
    rec.nal_length_size_minus_one = 3;
    uint64_t i = 0;
    // UINT64_MAX means no start code has been seen yet, so bytes before the first one belong to no
    // unit.
    uint64_t unit_start = UINT64_MAX;
    // Closes the unit from unit_start to end, reads its type from bits 1 to 6 of the first header
    // byte, and files types 32, 33 and 34 in vps, sps and pps. For example, a first byte of 0x42
    // gives 33 and goes to sps; any other type is dropped.
    auto finish = [&](uint64_t end) -> int {
        if (unit_start == UINT64_MAX || end <= unit_start) {
            return 0;
        }
        while (end > unit_start && d[end - 1] == 0) {
            --end;  // trailing zero bytes belong to the next start code
        }
        if (end == unit_start) {
            return 0;
        }
        const uint32_t type = (d[unit_start] >> 1) & 0x3F;
        std::vector<param_set_t>* list = type == 32 ? &rec.vps : type == 33 ? &rec.sps : type == 34 ? &rec.pps : nullptr;
        if (list == nullptr) {
            return 0;
        }
        VLR_CHECK(list->size() < k_max_param_sets, 1, "More than %u parameter sets of NAL unit type %u",
                  static_cast<unsigned>(k_max_param_sets), type);
        VLR_CHECK(keep_param_set(*list, d + unit_start, end - unit_start), 1, "Allocation failure");
        return 0;
    };
    // Looks only for 3-byte start codes; a 4-byte one leaves an extra 00 that finish strips from
    // the unit before it.
    while (i + 3 <= size) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (finish(i) != 0) {
                return 1;
            }
            i += 3;
            unit_start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the data.
    if (finish(size) != 0) {
        return 1;
    }
    // Fails only when non-empty data held no VPS, SPS or PPS; empty data passes with no sets.
    VLR_CHECK(rec.sps.size() + rec.pps.size() + rec.vps.size() != 0 || size == 0, 1,
              "Missing syncword 0x0001 in CodecPrivateData");
    return 0;
}

int parse_hvcc(const mp4d_sampleentry_t* p_entry, video_entry_t& rec)
{
    const unsigned char* d = p_entry->dsi;
    // 23 bytes reach numOfArrays at byte 22.
    VLR_CHECK(d != nullptr && p_entry->dsi_size >= 23, 1, "hvcC too short (%lu bytes)",
              static_cast<unsigned long>(d != nullptr ? p_entry->dsi_size : 0));
    VLR_CHECK(p_entry->dsi_size <= UINT32_MAX, 1, "hvcC too large (%lu bytes)",
              static_cast<unsigned long>(p_entry->dsi_size));
    logout(1, "configurationVersion = %d\n", d[0]);
    logout(1, "profile_space = %d\n", d[1] >> 6);
    logout(1, "tier_flag = %d\n", (d[1] >> 5) & 1);
    logout(1, "profile_idc = %d\n", d[1] & 0x1F);
    logout(1, "profile_compatibility_indications = %d\n", static_cast<int>(read_be(d + 2, 4)));
    logout(1, "progressive_source_flag = %d \n", d[6] >> 7);
    logout(1, "interlaced_source_flag = %d \n", (d[6] >> 6) & 1);
    logout(1, "non_packed_constraint_flag = %d \n", (d[6] >> 5) & 1);
    logout(1, "frame_only_constraint_flag = %d \n", (d[6] >> 4) & 1);
    // The remaining 44 bits of general_constraint_indicator_flags; the low 32
    // of them are printed.
    uint64_t constraint = d[6] & 0x0F;
    // 4 bits of byte 6 and 40 bits of bytes 7 to 11 make the 44 bits.
    for (int k = 7; k < 12; ++k) {
        constraint = (constraint << 8) | d[k];
    }
    logout(1, "constraint_indicator_flags = %d \n", static_cast<int>(static_cast<uint32_t>(constraint)));
    logout(1, "level_idc = %d\n", d[12]);
    logout(1, "reserved = %d\n", d[13] >> 4);
    // min_spatial_segmentation_idc is the low 12 bits of bytes 13 and 14.
    logout(1, "min_spatial_segmentation_idc = %d\n", static_cast<int>(read_be(d + 13, 2) & 0x0FFF));
    logout(1, "parallelismType = %d\n", d[15] & 3);
    logout(1, "chromaFormat = %d\n", d[16] & 3);
    logout(1, "bitDepthLumaMinus8 = %d\n", d[17] & 7);
    logout(1, "bitDepthChromaMinus8 = %d\n", d[18] & 7);
    logout(1, "avgFrameRate = %d\n", static_cast<int>(read_be(d + 19, 2)));
    logout(1, "constantFrameRate = %d\n", d[21] >> 6);
    logout(1, "numTemporalLayers = %d\n", (d[21] >> 3) & 7);
    logout(1, "temporalIdNested = %d\n", (d[21] >> 2) & 1);
    // lengthSizeMinusOne is the low 2 bits of byte 21.
    rec.nal_length_size_minus_one = d[21] & 3;
    // numOfArrays.
    rec.num = d[22];
    ps_collector_t collector{&rec, true};
    es_ps_visitor_t visitor;
    visitor.ctx = &collector;
    visitor.list = hvcc_list;
    visitor.unit = collect_param_set;
    es_ps_walk_t w;
    es_hvcc_walk(d, p_entry->dsi_size, &visitor, &w);
    return walk_result(w, p_entry->dsi_size);
}

int add_entry(lumo_writer_t* w, video_entry_t&& rec)
{
    // Entries are numbered 1, 2, and so on in the order they are added; samples find their entry
    // by this number.
    rec.entry_number = static_cast<uint16_t>(w->num_sample_entries + 1);
    // 1 to 4, the byte count of each NAL length field in the entry's samples.
    rec.nal_length_size = rec.nal_length_size_minus_one + 1u;
    try {
        w->sample_entries.push_back(std::move(rec));
    } catch (const std::bad_alloc&) {
        VLR_CHECK_TEXT(false, "p_entry != NULL", 1, "Allocation failure");
    }
    // Re-derived from the vector so the two never disagree.
    w->num_sample_entries = static_cast<uint32_t>(w->sample_entries.size());
    return 0;
}

// Parses the HDR-video configuration box into the writer's record.
int keep_lumo_config(lumo_writer_t* w, const mp4d_sampleentry_t* p_entry)
{
    // A single record per writer; each later HDR entry is parsed into the same storage.
    if (!w->lumo_config) {
        w->lumo_config.reset(new (std::nothrow) lumo_config_t{});
        VLR_CHECK_TEXT(w->lumo_config != nullptr, "p_lumo_config != NULL", 1, "Allocation failure");
    }
    return parse_lumo_sample_entry(p_entry->hdr_dsi, p_entry->hdr_dsi_size, w->lumo_config.get());
}

bool version_is_1_0(const lumo_config_t& c)
{
    // Only records of version 1.0 pass the sample-entry checks.
    return c.lm_version_major == 1 && c.lm_version_minor == 0;
}

// Shared by the AVC entry check and the enhancement-layer entry check.
const char* const k_msg_single_track = "ERROR: velor vision single track stream, BL, EL and RPU must be present!";

// ---------------------------------------------------------------------------
// Sample entries

int h264_writer_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* p_entry)
{
    auto* p_h264_writer = static_cast<lumo_writer_t*>(sink);
    // PIFF data is parsed as Annex B and skips both the avcC parameter-set checks and every HDR
    // check.
    const bool piff = MP4D_FOURCC_EQ(p_entry->dsi_type, "PIFF");
    video_entry_t rec;
    if ((piff ? parse_piff_avc(p_entry, rec) : parse_avcc(p_entry, rec)) != 0) {
        return 1;
    }
    if (!piff && avcc_check_parameter_sets(p_entry->dsi, p_entry->dsi_size) != 0) {
        return 1;
    }
    // The entry is kept before the HDR checks, so samples of an entry that fails them can still be
    // looked up.
    if (add_entry(p_h264_writer, std::move(rec)) != 0) {
        return 1;
    }
    // Without an HDR box the track is plain AVC and this entry is complete.
    if (piff || !has_hdr_box(p_entry)) {
        return 0;
    }
    p_h264_writer->lm_flag = 1;
    p_h264_writer->bl_info.width = p_entry->channelcount_width;
    p_h264_writer->bl_info.height = p_entry->samplesize_height;
    // For an encrypted entry this is the original format, so protection does not hide the codec.
    const unsigned char* cc = lm_coding_name(p_entry);
    const bool lmav = MP4D_FOURCC_EQ(cc, "lmav");
    // avc1 to avc4 are accepted as the base-layer coding name, and lmav is accepted as well.
    const bool avc_n = cc[0] == 'a' && cc[1] == 'v' && cc[2] == 'c' && cc[3] >= '1' && cc[3] <= '4';
    if (!avc_n && !lmav) {
        std::printf("debug, fourcc %c,%c,%c,%c \n", cc[0], cc[1], cc[2], cc[3]);
        sv_report("ERROR: velor vision stream, but can't find 'avc*' box");
        return 1;
    }
    if (keep_lumo_config(p_h264_writer, p_entry) != 0) {
        return 1;
    }
    const lumo_config_t& c = *p_h264_writer->lumo_config;
    // The EL box may be missing only for lmav, or for profile 9 with a nonzero compatibility id.
    if (!has_el_box(p_entry) && !lmav && !(c.lm_profile == 9 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("single track velor vision, must have EL config box");
        return 1;
    }
    if (!version_is_1_0(c)) {
        sv_report("%s", k_lumo_version_message);
        return 1;
    }
    // For entries other than lmav, profile 9 needs BL and RPU and returns before the profile
    // check, while other profiles need RPU, EL and BL. lmav needs only RPU.
    if (!lmav) {
        if (c.lm_profile == 9) {
            if (!c.rpu_present_flag || !c.bl_present_flag) {
                sv_report("ERROR: velor vision profile 9, BL and RPU must be present!");
                return 1;
            }
            return 0;
        }
        if (!c.rpu_present_flag || !c.el_present_flag || !c.bl_present_flag) {
            sv_report("%s", k_msg_single_track);
            return 1;
        }
    } else if (!c.rpu_present_flag) {
        sv_report("ERROR: velor vision stream, RPU must be present!");
        return 1;
    }
    // Reached by lmav and by non-9 entries: only profiles 0, 1 and 9 pass.
    if (c.lm_profile != 0 && c.lm_profile != 1 && c.lm_profile != 9) {
        sv_report("ERROR: velor vision avc stream, profile should be 0 or 1 or 9!");
        return 1;
    }
    return 0;
}

int hevc_writer_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* p_entry)
{
    auto* p_hevc_writer = static_cast<lumo_writer_t*>(sink);
    const bool piff = MP4D_FOURCC_EQ(p_entry->dsi_type, "PIFF");
    video_entry_t rec;
    if ((piff ? parse_piff_hevc(p_entry, rec) : parse_hvcc(p_entry, rec)) != 0) {
        return 1;
    }
    if (!piff && hvcc_check_parameter_sets(p_entry->dsi, p_entry->dsi_size) != 0) {
        return 1;
    }
    if (add_entry(p_hevc_writer, std::move(rec)) != 0) {
        return 1;
    }
    // Without an HDR box, or for PIFF data, the entry needs no HDR checks.
    if (piff || !has_hdr_box(p_entry)) {
        return 0;
    }
    p_hevc_writer->lm_flag = 1;
    if (keep_lumo_config(p_hevc_writer, p_entry) != 0) {
        return 1;
    }
    const lumo_config_t& c = *p_hevc_writer->lumo_config;
    // Profile 8 is a single-layer stream whose base layer any HEVC decoder
    // plays, so it is carried in "hvc1" as well as in "hev1" (the stream
    // checks accept it there too); the other profiles need "hev1".
    const unsigned char* name = lm_coding_name(p_entry);
    if (!MP4D_FOURCC_EQ(name, "hev1") && !(MP4D_FOURCC_EQ(name, "hvc1") && c.lm_profile == 8)) {
        sv_report("ERROR: velor vision stream, but can't find 'hev1' box");
        return 1;
    }
    // Only profile 8 with a nonzero compatibility id may go without the EL box.
    if (!has_el_box(p_entry) && !(c.lm_profile == 8 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("ERROR: single track velor vision must have EL config box");
        return 1;
    }
    if (!version_is_1_0(c)) {
        sv_report("%s", k_lumo_version_message);
        return 1;
    }
    // Profiles 1 to 8 pass; 0 and anything above 8 fail.
    if (c.lm_profile < 1 || c.lm_profile > 8) {
        sv_report("ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!");
        return 1;
    }
    return 0;
}

int lm_el_writer_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* p_entry)
{
    auto* p_lm_writer = static_cast<lumo_writer_t*>(sink);
    // Enhancement-layer entries from PIFF data or without an HDR box get no checks.
    if (MP4D_FOURCC_EQ(p_entry->dsi_type, "PIFF") || !has_hdr_box(p_entry)) {
        return 0;
    }
    // The coding name must be lmhe or lmav; only lmhe also needs the RPU flag.
    const bool lmhe = MP4D_FOURCC_EQ(lm_coding_name(p_entry), "lmhe");
    if (!lmhe && !MP4D_FOURCC_EQ(lm_coding_name(p_entry), "lmav")) {
        sv_report("ERROR: velor vision stream, but can't find 'lmhe' or 'lmav' box");
        return 1;
    }
    if (keep_lumo_config(p_lm_writer, p_entry) != 0) {
        return 1;
    }
    const lumo_config_t& c = *p_lm_writer->lumo_config;
    if (!version_is_1_0(c)) {
        sv_report("%s", k_lumo_version_message);
        return 1;
    }
    if (lmhe && !c.rpu_present_flag) {
        sv_report("%s", k_msg_single_track);
        return 1;
    }
    // Any profile of 1 or more passes here.
    if (c.lm_profile < 1) {
        sv_report("ERROR: velor vision hevc stream, profile should be larger than 1!");
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Samples

int write_start_code(lumo_writer_t* w)
{
    // The condition text names the writer of w->kind.
    VLR_CHECK_TEXT(std::fwrite(k_start_code, 4, 1, w->out_file.get()) == 1, k_texts[w->kind].start_code, 1,
                   "Failed to write 4 bytes to output file");
    return 0;
}

int write_unit(lumo_writer_t* w, const unsigned char* nal, uint32_t nal_size)
{
    // Without an output file nothing is written, and the unit counts as done.
    if (!w->out_file) {
        return 0;
    }
    if (write_start_code(w) != 0) {
        return 1;
    }
    // HEVC units go out in pieces of at most 1024 bytes.
    const uint32_t piece_max = w->kind == k_kind_hevc ? k_hevc_write_piece : UINT32_MAX;
    // For example, a 2500-byte HEVC unit goes out as 1024, 1024 and 452 bytes; other kinds write
    // each unit in one call.
    for (uint32_t pos = 0; pos < nal_size;) {
        const uint32_t piece = nal_size - pos < piece_max ? nal_size - pos : piece_max;
        VLR_CHECK_TEXT(std::fwrite(nal + pos, piece, 1, w->out_file.get()) == 1, k_texts[w->kind].unit, 1,
                       "Failed to fwrite %d bytes to file", static_cast<int>(piece));
        pos += piece;
    }
    return 0;
}

// Once per track: the HDR profile and level against the base layer (the
// entry's first SPS) and the enhancement layer (the SPS carried in a type-30
// unit).
void h264_check_lumo_level(lumo_writer_t* w, const video_entry_t& e, const unsigned char* nal, uint32_t nal_size)
{
    // Set first, so the check runs at most once per track even when it reports an error.
    w->el_level_checked = 1;
    // Without a parsed HDR config there are no profile or level to compare.
    if (!w->lumo_config) {
        return;
    }
    const param_set_t* bl = e.sps.empty() ? nullptr : &e.sps[0];
    lm_layer_check_t check{};
    // The base layer is the entry's first SPS, or none when the entry has no SPS; the enhancement
    // layer is this unit; rbsp is reused as scratch.
    lm_check_avc_layers(w->lumo_config->lm_profile, w->lumo_config->lm_level, bl != nullptr ? bl->data() : nullptr,
                        bl != nullptr ? bl->size() : 0, nal, nal_size, w->rbsp, &check);
    w->bl_info = check.bl;
    w->el_info = check.el;
    // A wrong profile is reported alone, and the level is judged only after the profile passes.
    if (!check.profile_ok) {
        sv_report("ERROR: velor vision profile setting not correct!");
        return;
    }
    if (!check.level_ok) {
        sv_report("ERROR: velor vision level setting not correct!");
    }
}

// The writer of one sample: the units and parameter sets go to the
// writer's file, if it has one.
struct sample_output_t {
    lumo_writer_t* w;
    // Entry of the current sample; out_unit_done passes it on to the level check.
    const video_entry_t* e;
};

int out_start_code(void* ctx)
{
    lumo_writer_t* w = static_cast<sample_output_t*>(ctx)->w;
    // Start code before a sample unit; nothing is written when there is no file.
    return w->out_file ? write_start_code(w) : 0;
}

int out_unit(void* ctx, const unsigned char* nal, uint32_t nal_size)
{
    lumo_writer_t* w = static_cast<sample_output_t*>(ctx)->w;
    if (!w->out_file) {
        return 0;
    }
    // HEVC units go out in pieces of at most 1024 bytes.
    const uint32_t piece_max = w->kind == k_kind_hevc ? k_hevc_write_piece : UINT32_MAX;
    // Same slicing as write_unit: HEVC in 1024-byte slices, other kinds in one write.
    for (uint32_t pos = 0; pos < nal_size;) {
        const uint32_t piece = nal_size - pos < piece_max ? nal_size - pos : piece_max;
        VLR_CHECK_TEXT(std::fwrite(nal + pos, piece, 1, w->out_file.get()) == 1, k_texts[w->kind].unit, 1,
                       "Failed to fwrite %d bytes to file", static_cast<int>(piece));
        pos += piece;
    }
    return 0;
}

int out_ps_start_code(void* ctx)
{
    lumo_writer_t* w = static_cast<sample_output_t*>(ctx)->w;
    if (!w->out_file) {
        return 0;
    }
    // Start code before a parameter set, reported with the parameter-set condition text.
    VLR_CHECK_TEXT(std::fwrite(k_start_code, 4, 1, w->out_file.get()) == 1, k_texts[w->kind].ps_header, 1,
                   "Failed to fwrite NAL header to out file");
    return 0;
}

int out_ps(void* ctx, es_ps_kind_t kind, const param_set_t& ps)
{
    lumo_writer_t* w = static_cast<sample_output_t*>(ctx)->w;
    if (!w->out_file) {
        return 0;
    }
    // An empty set is skipped, because fwrite with a size of 0 returns 0, which would look like a
    // failure.
    VLR_CHECK_TEXT(ps.empty() || std::fwrite(ps.data(), ps.size(), 1, w->out_file.get()) == 1,
                   k_texts[w->kind].ps_bytes, 1, "Failed to fwrite %u bytes %s to out file",
                   static_cast<unsigned>(ps.size()), es_ps_kind_name(kind));
    return 0;
}

// HDR-video units noted after they went out.
int out_unit_done(void* ctx, int type, const unsigned char* nal, uint32_t nal_size)
{
    auto* o = static_cast<sample_output_t*>(ctx);
    lumo_writer_t* w = o->w;
    // Only tracks that signal HDR video track these units.
    if (!w->lm_flag) {
        return 0;
    }
    if (w->kind == k_kind_hevc) {
        // HEVC types 62 and 63 set the metadata and enhancement-layer flags; AVC uses 28 and 30.
        w->md_nal_flag |= type == 62;
        w->el_nal_flag |= type == 63;
    } else {
        w->md_nal_flag |= type == 28;
        w->el_nal_flag |= type == 30;
        // The level check runs on the first type-30 unit longer than 3 bytes whose byte 2 is 0x67,
        // and never again, because el_level_checked stays set.
        if (type == 30 && !w->el_level_checked && nal_size > 3 && nal[2] == 0x67) {
            h264_check_lumo_level(w, *o->e, nal, nal_size);
        }
    }
    return 0;
}

// Common to the AVC and HEVC sinks: length-prefixed units to Annex B, with
// the entry's parameter sets in front of the first unit and of IDR units.
int video_sample_ready(lumo_writer_t* w, const mp4d_sample_t* sample, const unsigned char* payload)
{
    uint32_t i = 0;
    // Linear search by entry number; for example, sample_description_index 2 finds
    // sample_entries[1].
    while (i < w->num_sample_entries && w->sample_entries[i].entry_number != sample->sample_description_index) {
        ++i;
    }
    // A sample whose index matches no entry fails.
    VLR_CHECK_TEXT(i < w->num_sample_entries, k_texts[w->kind].sdi, 1, "Sample description index %u is unknown",
                   sample->sample_description_index);
    const video_entry_t& e = w->sample_entries[i];
    // Counted before conversion, so lumo_writer_destroy knows samples were looked at even if a
    // write fails later.
    ++w->samples_examined;
    if (i != w->last_entry) {
        // A different sample entry: its parameter sets go out before its first unit.
        w->last_entry = i;
        w->annexb.ps_written = 0;
    }
    // The callbacks send the converter's output to w's file, and each writes nothing when there is
    // no file. The unit walk and the HDR unit bookkeeping run either way.
    sample_output_t out{w, &e};
    es_annexb_sink_t sink;
    sink.ctx = &out;
    sink.start_code = out_start_code;
    sink.unit = out_unit;
    sink.ps_start_code = out_ps_start_code;
    sink.ps = out_ps;
    sink.unit_done = out_unit_done;
    es_annexb_result_t r;
    // A null payload is walked as an empty sample; w->annexb records which parameter sets have
    // already gone out.
    es_annexb_write_sample(payload, payload != nullptr ? sample->size : 0, w->kind == k_kind_hevc, e, &w->annexb,
                           &sink, &r);
    // A stop returns the sink's own result; a cut length field or a unit that runs past the sample
    // is reported and returns 1.
    switch (r.status) {
    case ES_ANNEXB_OK:
        return 0;
    case ES_ANNEXB_STOPPED:
        return r.sink_result;
    case ES_ANNEXB_LENGTH_CUT:
        VLR_CHECK_TEXT(false, "in_pos + nal_length_size <= sample->size", 1,
                       "NAL length field (%u bytes) exceeds remaining data (%u bytes)", r.value, r.remaining);
        return 1;
    default:
        VLR_CHECK_TEXT(false, "in_pos + nal_size <= sample->size", 1, "NAL size (%u) exceeds remaining data (%u bytes)",
                       r.value, r.remaining);
        return 1;
    }
}

int h264_writer_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    // The AVC and HEVC sinks share the converter; w->kind selects the HEVC handling.
    return video_sample_ready(static_cast<lumo_writer_t*>(sink), sample, payload);
}

int hevc_writer_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    return video_sample_ready(static_cast<lumo_writer_t*>(sink), sample, payload);
}

// Enhancement-layer track: 4-byte lengths, units written as they are.
int lm_el_writer_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* p_lm_writer = static_cast<lumo_writer_t*>(sink);
    const uint32_t size = payload != nullptr ? sample->size : 0;
    uint32_t in_pos = 0;
    // Each unit is a 4-byte big-endian length followed by its bytes. For example, 00 00 00 05 plus
    // 5 bytes consumes 9 bytes, and the loop goes on to the next unit.
    while (in_pos < size) {
        // Fewer than 4 bytes left is a cut length field.
        VLR_CHECK_TEXT(size - in_pos >= 4, "in_pos + nal_length_size <= sample->size", 1,
                       "NAL length field (%u bytes) exceeds remaining data (%u bytes)", 4u, size - in_pos);
        const uint32_t nal_size = read_be(payload + in_pos, 4);
        in_pos += 4;
        // Compared against what remains, which cannot wrap because in_pos never passes size.
        VLR_CHECK_TEXT(nal_size <= size - in_pos, "in_pos + nal_size <= sample->size", 1,
                       "NAL size (%u) exceeds remaining data (%u bytes)", nal_size, size - in_pos);
        if (write_unit(p_lm_writer, payload + in_pos, nal_size) != 0) {
            return 1;
        }
        in_pos += nal_size;
    }
    return 0;
}

void lumo_writer_destroy(es_sink_t* sink)
{
    // The unique_ptr frees the writer on return, closing its file after the check below.
    std::unique_ptr<lumo_writer_t> w(static_cast<lumo_writer_t*>(sink));
    // Only samples that were looked at can tell that the units are missing.
    if (w->lm_flag && w->samples_examined != 0 && !w->md_nal_flag) {
        sv_report("ERROR: velor vision stream triggered from container, but no related NALs!");
    }
}

std::unique_ptr<lumo_writer_t> make_writer(writer_kind_t kind, uint32_t track_ID)
{
    // Allocated without throwing; callers report a null result as an allocation failure.
    std::unique_ptr<lumo_writer_t> w(new (std::nothrow) lumo_writer_t());
    if (!w) {
        return w;
    }
    w->kind = kind;
    w->track_ID = track_ID;
    // Every kind shares the destroy callback; the switch picks the entry and sample callbacks.
    w->destroy = lumo_writer_destroy;
    switch (kind) {
    case k_kind_h264:
        w->sample_entry = h264_writer_sample_entry;
        w->sample_ready = h264_writer_sample_ready;
        break;
    case k_kind_hevc:
        w->sample_entry = hevc_writer_sample_entry;
        w->sample_ready = hevc_writer_sample_ready;
        break;
    case k_kind_lm_el:
        w->sample_entry = lm_el_writer_sample_entry;
        w->sample_ready = lm_el_writer_sample_ready;
        break;
    }
    return w;
}

int finish_new(es_sink_t** out, std::unique_ptr<lumo_writer_t> w, const char* who_open, uint32_t track_ID,
               const char* name, const char* output_folder, int disable_es_output, const char* base, const char* ext)
{
    // With output disabled no file is opened and the writer is handed out anyway. If the open
    // fails, w is freed here.
    if (!disable_es_output && open_output(w.get(), who_open, track_ID, name, output_folder, base, ext) != 0) {
        return 1;
    }
    *out = w.release();
    return 0;
}

}  // namespace

const unsigned char* lm_coding_name(const mp4d_sampleentry_t* entry)
{
    const unsigned char* type = entry->hdr_entry_type;
    const unsigned char* original = entry->original_format;
    const bool protected_entry = MP4D_FOURCC_EQ(type, "encv") || MP4D_FOURCC_EQ(type, "enca");
    // For encv or enca entries, the original format is returned when any of its four bytes is
    // nonzero; otherwise the entry type is returned.
    if (protected_entry && (original[0] | original[1] | original[2] | original[3]) != 0) {
        return original;
    }
    return type;
}

int h264_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* output_folder,
                       int disable_es_output)
{
    // A null out pointer fails without any report.
    if (out == nullptr) {
        return 1;
    }
    *out = nullptr;
    auto w = make_writer(k_kind_h264, track_ID);
    VLR_CHECK_TEXT(w != nullptr, "p_h264_writer != NULL", 1, "Allocation failure");
    // Writes out_<track_ID>.h264, or <name>.h264 for track 0 when a name is given.
    return finish_new(out, std::move(w), k_texts[k_kind_h264].open, track_ID, name, output_folder, disable_es_output,
                      "out_", ".h264");
}

int hevc_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* output_folder,
                       int to_stdout, int disable_es_output)
{
    if (out == nullptr) {
        return 1;
    }
    *out = nullptr;
    auto w = make_writer(k_kind_hevc, track_ID);
    VLR_CHECK_TEXT(w != nullptr, "p_hevc_writer != NULL", 1, "Allocation failure");
    // For standard output no file is opened and no buffer is set; per the out_file field, standard
    // output is only flushed, not closed.
    if (to_stdout && !disable_es_output) {
        w->out_file.reset(stdout);
        *out = w.release();
        return 0;
    }
    // Writes out_<track_ID>.h265, or <name>.h265 for track 0 when a name is given.
    return finish_new(out, std::move(w), k_texts[k_kind_hevc].open, track_ID, name, output_folder, disable_es_output,
                      "out_", ".h265");
}

int lm_el_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* codec,
                        const char* output_folder, int disable_es_output)
{
    if (out == nullptr) {
        return 1;
    }
    *out = nullptr;
    // An lmav codec string makes an AVC writer with AVC entry checks and Annex B conversion; any
    // other codec gets the pass-through enhancement-layer writer.
    const bool lmav = codec != nullptr && std::strncmp(codec, "lmav", 4) == 0;
    auto w = make_writer(lmav ? k_kind_h264 : k_kind_lm_el, track_ID);
    VLR_CHECK_TEXT(w != nullptr, "p_lm_writer != NULL", 1, "Allocation failure");
    // Files are named lm_el_out_<track_ID> with .h264 or .h265. The open-failure text is the
    // enhancement-layer writer's in both cases.
    return finish_new(out, std::move(w), k_texts[k_kind_lm_el].open, track_ID, name, output_folder,
                      disable_es_output, "lm_el_out_", lmav ? ".h264" : ".h265");
}
