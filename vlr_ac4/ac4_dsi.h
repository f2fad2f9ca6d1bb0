// AC-4 decoder specific information: the AC4SpecificBox ("dac4") payload
// (ac4_dsi_v1, ETSI TS 103 190-2 Annex E) parsed into records, the checks of
// the AC4SampleEntry around it, and the constant channel-mode tables shared
// with the TOC parser and the comparison.
#pragma once


#include "bit_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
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

// The reader of both parsers over one payload (bytes, size, start bit):
// bits past the end read as zero, the position still advances, and the
// failure flag records the overrun.
struct ac4_bits_t : vlr_bit_reader<vlr_past_end::zeros> {
    using vlr_basic_bit_reader::vlr_basic_bit_reader;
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

// What the DSI checks read of the sample entry that carries the box; the
// field names are those of the demuxer's sample entry record.
struct ac4_entry_info_t {
    bool is_dac4 = false;                   // the configuration box is a "dac4"
    const unsigned char* dsi = nullptr;     // its payload
    uint64_t dsi_size = 0;
    uint32_t media_time_scale = 0;
    uint16_t channelcount_width = 0;
    uint16_t samplesize_height = 0;
    uint32_t samplerate_depth = 0;
};

// Parses a "dac4" payload into a caller-owned record and checks it against
// its sample entry. 0 when every check passed; the number of counted
// failures, or 1 after a stopping failure.
int ac4_dsi_parse_info(ac4_dsi_t* dsi, const ac4_entry_info_t* entry, int caller);

// Light pass over a dac4 payload of size bytes for the manifest checks.
// Every output is optional. The arrays hold n_presentations values each;
// they are left empty when n_presentations is 0. Always 0.
int extract_value_dac4(const unsigned char* dsi, uint64_t size, uint32_t* n_presentations,
                       uint32_t* bitstream_version, std::vector<int32_t>* versions, std::vector<int32_t>* mdcompat,
                       std::vector<int32_t>* channel_masks);


// The values of the AC-4 codecs parameter "ac-4.VV.PP.MM" (ETSI TS 103
// 190-2 Annex E.13, RFC 6381): the bitstream_version, and the
// presentation_version and mdcompat of the first presentation.
struct ac4_codec_values_t {
    uint32_t bitstream_version = 0;
    uint32_t presentation_version = 0;
    uint32_t mdcompat = 0;
    bool has_presentation = false;  // false: no first presentation, its two values are 0
};

// The values from a "dac4" payload of size bytes (bits past the end read
// as zero).
ac4_codec_values_t ac4_codec_values_of_dsi(const unsigned char* dsi, uint64_t size);

// "ac-4.VV.PP.MM", two lower-case hexadecimal digits each. A missing first
// presentation gives 00 for its two values: callers that treat that case
// otherwise test has_presentation first.
std::string ac4_codec_string(const ac4_codec_values_t& values);
