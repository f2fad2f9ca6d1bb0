// The AC-4 validator sink: parses each sample entry's AC4SpecificBox,
// compares every frame's table of contents with it (ac4_compare) and writes
// the frames as AC-4 sync frames.
#include "ac4_validator.h"

#include "util.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#define VLR_SRC_PATH "src/ac4_validator"

// Copies the demuxer entry's fields into an ac4_entry_info_t so that ac4_dsi_parse_info works on
// that plain record. is_dac4 is true only when dsi_type is "dac4". The caller code and the parse
// result pass through unchanged.
int ac4_dsi_parse_entry(ac4_dsi_t* dsi, const mp4d_sampleentry_t* entry, int caller)
{
    ac4_entry_info_t info;
    info.is_dac4 = MP4D_FOURCC_EQ(entry->dsi_type, "dac4");
    info.dsi = entry->dsi;
    info.dsi_size = entry->dsi_size;
    info.media_time_scale = entry->media_time_scale;
    info.channelcount_width = entry->channelcount_width;
    info.samplesize_height = entry->samplesize_height;
    info.samplerate_depth = entry->samplerate_depth;
    return ac4_dsi_parse_info(dsi, &info, caller);
}

int ac4_dsi_parser(es_sink_t* sink, const mp4d_sampleentry_t* entry)
{
    auto* v = static_cast<ac4_validator_t*>(sink);
    // The record is appended and counted before it is parsed, so it exists even when the parse
    // fails. Its entry_number is its 1-based position, truncated to 16 bits; for example, the
    // third entry gets dsi_count 3 and entry_number 3, which sample_ready compares with
    // sample_description_index.
    v->dsi.emplace_back();
    v->dsi_count = static_cast<uint32_t>(v->dsi.size());
    v->dsi.back().entry_number = static_cast<uint16_t>(v->dsi_count);
    return ac4_dsi_parse_entry(&v->dsi.back(), entry, AC4_CALLER_MP4);
}

int ac4_validator_new(es_sink_t** out, uint32_t track_ID, const char* stream_name, const char* output_folder,
                      int no_output)
{
    *out = nullptr;
    // Until release() at the end, any early return from a check deletes the half-built validator
    // and leaves *out null.
    std::unique_ptr<ac4_validator_t> v(new (std::nothrow) ac4_validator_t());
    VLR_CHECK_TEXT(v != nullptr, "*p_es_sink != NULL", 1, "Could not open AC4 validator");
    v->sample_entry = ac4_dsi_parser;
    v->sample_ready = ac4_validator_sample_ready;
    v->subsample_ready = nullptr;
    v->destroy = ac4_validator_destroy;
    v->track_ID = track_ID;

    if (!no_output) {
        constexpr size_t k_name_size = 256;  // 255 characters and the terminator
        char filename[k_name_size] = {};
        const size_t folder_len = output_folder != nullptr ? std::strlen(output_folder) : 0;
        // Track 0 takes its file name from stream_name; any other track is named by its number.
        const bool named = track_ID == 0;
        bool fits = folder_len < k_name_size;
        if (fits) {
            std::memcpy(filename, output_folder, folder_len);
            // n is the room left after the folder, terminator included. snprintf returns the
            // length it wanted, so written >= n means the name was cut. For example, folder "out/"
            // (4 bytes) and track 7 give n = 252, and "out_7.ac4" is 9 characters, so it fits.
            const int n = static_cast<int>(k_name_size - folder_len);
            const int written = named ? std::snprintf(filename + folder_len, n, "%s.ac4",
                                                      stream_name != nullptr ? stream_name : "")
                                      : std::snprintf(filename + folder_len, n, "out_%" PRIu32 ".ac4", track_ID);
            fits = written >= 0 && written < n;
        }
        // The two checks differ only in the text they report.
        if (named) {
            VLR_CHECK_TEXT(fits, "snprintf(filename + folder_len, n, \"%s.ac4\", stream_name) < n", 1,
                           "Output file name is too long");
        } else {
            VLR_CHECK_TEXT(fits, "snprintf(filename + folder_len, n, \"out_%\" PRIu32 \".ac4\", track_ID) < n", 1,
                           "Output file name is too long");
        }
        v->out_file.reset(std::fopen(filename, "wb"));
        VLR_CHECK(v->out_file != nullptr, 1, "Could not open '%s' for writing", filename);
        logout(1, "Writing track_ID = %u to %s\n", track_ID, filename);
    }
    // The validator starts with no sample entries and an empty TOC; ac4_dsi_parser adds the
    // entries.
    v->dsi.clear();
    v->dsi_count = 0;
    v->toc = ac4_toc_t{};
    *out = v.release();
    return 0;
}

int ac4_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* p_ac4_validator = static_cast<ac4_validator_t*>(sink);
    // Exactly one sample entry is accepted. With none, or with two or more, every sample returns
    // 1.
    if (p_ac4_validator->dsi_count != 1) {
        sv_report("ERROR: Currently only support single sample entry!");
        return 1;
    }
    // With one entry, entry_number is 1, so only sample_description_index 1 passes.
    if (sample->sample_description_index != p_ac4_validator->dsi[0].entry_number) {
        sv_report("Sample description index %u is unknown", sample->sample_description_index);
        return 1;
    }
    // The size check keeps the read of the first two bytes inside the payload. A frame starting
    // with 0xAC40 or 0xAC41 is refused, because a header is added only on output.
    if (sample->size >= 2 && payload[0] == 0xAC && (payload[1] == 0x40 || payload[1] == 0x41)) {
        sv_report("ERROR: Sync words must not exist after demultiplexing.");
        return 1;
    }
    // The TOC is cleared for every frame so no field from the previous frame survives a short
    // parse. Parsing starts at bit 0 of the payload.
    p_ac4_validator->toc = ac4_toc_t{};
    uint32_t bit_pos = 0;
    ac4_toc_parse(payload, sample->size, &bit_pos, &p_ac4_validator->toc);
    if (p_ac4_validator->toc.b_truncated) {
        sv_report("ERROR: The TOC of a frame of %u bytes runs past the end of the frame.", sample->size);
        return 1;
    }
    // A DSI that differs from the stream differs from most of its frames:
    // the first such frame is reported in full, the others are counted (and
    // not written) and the stream goes on.
    ++p_ac4_validator->compared;
    // A frame counts as the first only while no mismatch has been counted. After the first
    // mismatch, every comparison runs with a findings_mute object in scope, whether it matches or
    // not.
    const bool first = p_ac4_validator->mismatched == 0;
    int differs = 0;
    if (first) {
        differs = ac4_toc_compare(&p_ac4_validator->dsi[0], &p_ac4_validator->toc);
    } else {
        findings_mute counted_only;
        differs = ac4_toc_compare(&p_ac4_validator->dsi[0], &p_ac4_validator->toc);
    }
    // A differing frame returns 0, so the stream goes on, and it is neither written nor reported
    // again here.
    if (differs != 0) {
        if (first) {
            sv_report("ERROR: Mismatch in TOC value between the Velor AC-4 elementary stream and the dac4 box.");
        }
        ++p_ac4_validator->mismatched;
        return 0;
    }
    if (p_ac4_validator->out_file != nullptr) {
        // The header is the sync word, two 0xFF bytes and the size as three big-endian bytes; for
        // example, size 1000 (0x0003E8) gives 0x00, 0x03, 0xE8. Bits of the size above 24 are
        // dropped.
        const unsigned char header[7] = {0xAC,
                                         0x40,
                                         0xFF,
                                         0xFF,
                                         static_cast<unsigned char>(sample->size >> 16),
                                         static_cast<unsigned char>(sample->size >> 8),
                                         static_cast<unsigned char>(sample->size)};
        std::FILE* f = p_ac4_validator->out_file.get();
        VLR_CHECK_TEXT(std::fwrite(header, sizeof header, 1, f) == 1,
                       "fwrite(header, 7, 1, p_ac4_validator->out_file) == 1", 1, "Failed to write %u bytes to output",
                       7u);
        // An empty payload skips fwrite, whose count would be 0 and fail the == 1 test.
        VLR_CHECK_TEXT(sample->size == 0 || std::fwrite(payload, sample->size, 1, f) == 1,
                       "fwrite(payload, sample->size, 1, p_ac4_validator->out_file) == 1", 1,
                       "Failed to write %u bytes to output", sample->size);
    }
    return 0;
}

void ac4_validator_destroy(es_sink_t* sink)
{
    // Taking ownership deletes the validator, and closes its file, after the summary. A null sink
    // reports nothing. compared counts both matching and differing frames.
    std::unique_ptr<ac4_validator_t> v(static_cast<ac4_validator_t*>(sink));
    if (v != nullptr && v->mismatched != 0) {
        sv_report("ERROR: Mismatch in TOC value between the Velor AC-4 elementary stream and the dac4 box in %lu of "
                  "%lu samples.",
                  static_cast<unsigned long>(v->mismatched), static_cast<unsigned long>(v->compared));
    }
}
