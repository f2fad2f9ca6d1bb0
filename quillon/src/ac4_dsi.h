// AC-4 decoder specific information: the AC4SpecificBox ("dac4") payload
// (ac4_dsi_v1, ETSI TS 103 190-2 Annex E) parsed into records, the checks of
// the AC4SampleEntry around it, and the constant channel-mode tables shared
// with the TOC parser and the comparison.
#pragma once

#include "mp4d_demux.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct es_sink_t;

constexpr int AC4_CHANNEL_MODE_COUNT = 16;

extern const uint16_t sampling_frequency[2];
extern const uint32_t chmode_2_channel_mask[AC4_CHANNEL_MODE_COUNT];
extern const uint32_t chmode_2_channel_count[AC4_CHANNEL_MODE_COUNT];
extern const uint32_t chmode_2_channel_mode[AC4_CHANNEL_MODE_COUNT];

// Which validator drives the parser and the comparison: the MP4 validator
// of quillon, or the HLS validator (a few rules differ there).
enum ac4_caller_t : int { AC4_CALLER_MP4 = 0, AC4_CALLER_HLS = 1 };

// MSB-first bit reading over a bounded byte array. Bits past the end read
// as zero; the position still advances so a later size check sees how far
// the syntax went. The position is a count of bits from the first byte.
uint32_t read_bits(uint32_t* bit_pos, const unsigned char* bytes, uint64_t size, uint32_t n);

// A reader over one payload with a sticky overrun flag, used by both
// parsers. Positions are 64-bit so skips driven by the stream cannot wrap.
struct ac4_bits_t {
    const unsigned char* data = nullptr;
    uint64_t size_bits = 0;
    uint64_t pos = 0;
    bool overrun = false;

    ac4_bits_t(const unsigned char* bytes, uint64_t size, uint64_t start_bit = 0)
        : data(bytes), size_bits(size * 8), pos(start_bit)
    {
    }
    uint32_t read(uint32_t n);
    void skip(uint64_t n);
    // Advance to the next multiple of 8 counted from a reference position.
    void align_from(uint64_t ref);
    uint64_t left() const { return pos < size_bits ? size_bits - pos : 0; }
    // AC-4 variable_bits(n).
    uint32_t variable_bits(uint32_t n);
};

struct ac4_emdf_entry_t {
    uint8_t substream_emdf_version = 0;
    uint16_t substream_key_id = 0;
};

struct ac4_substream_dsi_t {
    uint8_t channel_mode = 0;  // channel-mode index, not the TOC code word
    uint8_t dsi_sf_multiplier = 0;
    uint8_t b_substream_bitrate_indicator = 0;
    uint8_t substream_bitrate_indicator = 0;
    uint8_t add_ch_base = 0;
    uint8_t b_content_type = 0;
    uint8_t content_classifier = 0;
    uint8_t b_language_indicator = 0;
    uint8_t n_language_tag_bytes = 0;
    std::vector<uint8_t> language_tag_bytes;
};

struct ac4_group_substream_dsi_t {
    uint8_t dsi_sf_multiplier = 0;
    uint8_t b_substream_bitrate_indicator = 0;
    uint8_t substream_bitrate_indicator = 0;
    uint32_t dsi_substream_channel_mask = 0;
    uint8_t b_ajoc = 0;
    uint8_t b_static_dmx = 0;
    uint8_t n_dmx_objects_minus1 = 0;
    uint8_t n_umx_objects_minus1 = 0;
    // bed, dynamic, ISF, reserved; the first bit read is the most significant.
    uint8_t objects_assignment_mask = 0;
};

struct ac4_substream_group_dsi_t {
    uint8_t b_substreams_present = 0;
    uint8_t b_hsf_ext = 0;
    uint8_t b_channel_coded = 0;
    uint32_t n_substreams = 0;
    std::vector<ac4_group_substream_dsi_t> substreams;
    uint8_t b_content_type = 0;
    uint8_t content_classifier = 0;
    uint8_t b_language_indicator = 0;
    uint32_t n_language_tag_bytes = 0;
    std::vector<uint8_t> language_tag_bytes;
};

struct ac4_presentation_v0_dsi_t {
    uint8_t presentation_config = 0;
    uint8_t mdcompat = 0;
    uint8_t b_presentation_id = 0;
    uint8_t presentation_id = 0;
    uint8_t dsi_frame_rate_multiply_info = 0;
    uint8_t presentation_emdf_version = 0;
    uint16_t presentation_key_id = 0;
    uint32_t presentation_channel_mask = 0;
    uint8_t b_hsf_ext = 0;
    uint8_t b_pre_virtualized = 0;
    uint8_t b_add_emdf_substreams = 0;
    uint8_t n_add_emdf_substreams = 0;
    uint32_t n_substreams = 0;
    std::vector<ac4_substream_dsi_t> substreams;
    std::vector<ac4_emdf_entry_t> emdf;
};

struct ac4_presentation_v1_dsi_t {
    uint8_t presentation_config_v1 = 0;
    uint8_t b_add_emdf_substreams = 0;
    uint8_t mdcompat = 0;
    uint8_t b_presentation_id = 0;
    uint8_t presentation_id = 0;
    uint8_t dsi_frame_rate_multiply_info = 0;
    uint8_t dsi_frame_rate_fraction_info = 0;
    uint8_t presentation_emdf_version = 0;
    uint16_t presentation_key_id = 0;
    uint8_t b_presentation_channel_coded = 0;
    uint8_t dsi_presentation_ch_mode = 0;
    uint8_t pres_b_4_back_channels_present = 0;
    uint8_t pres_top_channel_pairs = 0;
    uint32_t presentation_channel_mask_v1 = 0;
    uint8_t b_presentation_core_differs = 0;
    uint8_t b_presentation_core_channel_coded = 0;
    uint8_t dsi_presentation_channel_mode_core = 0;
    uint8_t b_presentation_filter = 0;
    uint8_t b_enable_presentation = 0;
    uint32_t n_filter_bytes = 0;
    std::vector<uint8_t> filter_data;
    uint8_t b_multi_pid = 0;
    uint32_t n_substream_groups = 0;
    std::vector<ac4_substream_group_dsi_t> substream_groups;
    uint8_t b_pre_virtualized = 0;
    uint32_t n_add_emdf_substreams = 0;
    uint8_t b_presentation_bitrate_info = 0;
    uint8_t b_alternative = 0;
    std::vector<ac4_emdf_entry_t> emdf;
};

// One presentation: only the part that matches presentation_version is filled.
struct ac4_presentation_dsi_t {
    uint8_t presentation_version = 0;
    ac4_presentation_v0_dsi_t v0;
    ac4_presentation_v1_dsi_t v1;
};

struct ac4_dsi_t {
    uint16_t entry_number = 0;
    uint8_t dsi_version = 0;
    uint8_t bitstream_version = 0;
    uint8_t fs_index = 0;
    uint8_t frame_rate_index = 0;
    uint32_t n_presentations = 0;
    uint8_t b_program_id = 0;
    uint16_t short_program_id = 0;
    uint8_t b_uuid = 0;
    uint16_t program_uuid[8] = {};
    uint8_t bit_rate_mode = 0;
    uint32_t bit_rate = 0;
    uint32_t bit_rate_precision = 0;
    std::vector<ac4_presentation_dsi_t> presentations;  // empty when n_presentations is 0
};

// The sink's sample-entry operation: appends one record to the validator
// and fills it from the entry's "dac4" payload. 0 when every check passed;
// the number of counted failures, or 1 after a stopping failure.
int ac4_dsi_parser(es_sink_t* validator, const mp4d_sampleentry_t* entry);

// The same parse into a caller-owned record (the HLS validator's entry
// point, and the core of ac4_dsi_parser).
int ac4_dsi_parse_entry(ac4_dsi_t* dsi, const mp4d_sampleentry_t* entry, int caller);

// Light pass over a dac4 payload of size bytes for the manifest checks.
// Every output is optional. The arrays hold n_presentations values each;
// they are left empty when n_presentations is 0. Always 0.
int extract_value_dac4(const unsigned char* dsi, uint64_t size, uint32_t* n_presentations,
                       uint32_t* bitstream_version, std::vector<int32_t>* versions, std::vector<int32_t>* mdcompat,
                       std::vector<int32_t>* channel_masks);

// Prints "[SV]   : " + message + newline on standard output.
void ac4_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
