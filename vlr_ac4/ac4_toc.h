// AC-4 table of contents (ETSI TS 103 190-2 ac4_toc): the values the
// AC4SpecificBox also describes, kept per frame; every other element is
// read and dropped.
#pragma once

#include "ac4_dsi.h"

#include <cstdint>
#include <vector>

// content_type(). A serialized language tag (b_serialized_language_tag)
// carries one 16-bit chunk per frame instead of the byte list.
struct ac4_toc_content_type_t {
    uint8_t content_classifier = 0;
    uint8_t b_language_indicator = 0;
    uint8_t b_serialized_language_tag = 0;
    uint8_t b_start_tag = 0;
    uint16_t language_tag_chunk = 0;
    uint8_t n_language_tag_bytes = 0;
    std::vector<uint8_t> language_tag_bytes;
};

struct ac4_toc_emdf_info_t {
    uint32_t emdf_version = 0;
    uint8_t key_id = 0;  // modulo 256
    uint8_t b_emdf_payloads_substream_info = 0;
};

// ac4_substream_info of a version-0 presentation.
struct ac4_toc_substream_v0_t {
    uint16_t channel_mode = 0;  // channel-mode index (16 = reserved)
    uint8_t b_sf_multiplier = 0;
    uint8_t sf_multiplier = 0;
    uint8_t b_bitrate_info = 0;
    uint8_t bitrate_indicator = 0;
    uint8_t add_ch_base = 0;
    uint8_t b_content_type = 0;
    ac4_toc_content_type_t content;
};

struct ac4_toc_presentation_v0_t {
    uint8_t b_single_substream = 0;
    uint32_t presentation_config = 0;
    uint32_t presentation_version = 0;
    uint8_t b_add_emdf_substreams = 0;
    uint8_t mdcompat = 0;
    uint8_t b_presentation_id = 0;
    uint32_t presentation_id = 0;
    uint8_t b_multiplier = 0;
    uint8_t multiplier_bit = 0;
    ac4_toc_emdf_info_t emdf;
    uint8_t b_hsf_ext = 0;
    uint8_t b_pre_virtualized = 0;
    uint32_t n_add_emdf_substreams = 0;
    std::vector<ac4_toc_emdf_info_t> emdf_list;
    std::vector<ac4_toc_substream_v0_t> substreams;
};

struct ac4_toc_presentation_v1_t {
    uint8_t b_single_substream_group = 0;
    uint32_t presentation_config = 0;
    uint32_t presentation_version = 0;
    uint8_t mdcompat = 0;
    uint8_t b_presentation_id = 0;
    uint32_t presentation_id = 0;
    uint8_t b_multiplier = 0;
    uint8_t multiplier_bit = 0;
    uint8_t b_frame_rate_fraction = 0;
    uint8_t b_frame_rate_fraction_is_4 = 0;
    ac4_toc_emdf_info_t emdf;
    uint8_t b_presentation_filter = 0;
    uint8_t b_enable_presentation = 0;
    uint8_t b_multi_pid = 0;
    uint32_t n_groups_for_ch_mode = 0;  // the first ones of the index list
    uint32_t n_substream_groups = 0;
    std::vector<uint32_t> group_index;
    uint8_t b_pre_virtualized = 0;
    uint8_t b_add_emdf_substreams = 0;
    uint32_t n_add_emdf_substreams = 0;
    std::vector<ac4_toc_emdf_info_t> emdf_list;
};

// bed_dyn_obj_assignment(n_signals).
struct ac4_toc_bed_dyn_obj_t {
    uint8_t b_dyn_objects_only = 0;
    uint8_t b_isf = 0;
    uint8_t isf_config = 0;
    uint8_t b_ch_assign_code = 0;
    uint8_t bed_chan_assign_code = 0;
    uint8_t b_chan_assign_mask = 0;
    uint8_t b_nonstd_bed_channel_assignment = 0;
    uint32_t nonstd_bed_channel_assignment_mask = 0;
    uint32_t std_bed_channel_assignment_mask = 0;
    uint32_t n_bed_signals = 0;
    uint8_t b_more_signals = 0;  // n_signals exceeds what the bed or ISF part uses
};

// A substream of a substream group: channel-coded, A-JOC or object-coded.
struct ac4_toc_substream_t {
    uint8_t sus_ver = 1;
    // channel-coded
    uint16_t ch_mode = 0;   // channel-mode index (16 = reserved)
    uint16_t channel_mode = 0;  // code word
    uint8_t b_4_back_channels_present = 0;
    uint8_t b_centre_present = 0;
    uint8_t top_channels_present = 0;
    uint8_t add_ch_base = 0;
    // object-coded
    uint8_t b_ajoc = 0;
    uint8_t b_lfe = 0;
    uint8_t b_static_dmx = 0;
    uint8_t n_fullband_dmx_signals_minus1 = 0;
    ac4_toc_bed_dyn_obj_t dmx_assignment;
    // The 4-bit field as coded (the DSI's n_umx_objects_minus1 carries it),
    // and the signal count after the variable_bits(3) escape of 15.
    uint8_t n_fullband_upmix_signals_minus1 = 0;
    uint32_t n_fullband_upmix_signals = 0;
    ac4_toc_bed_dyn_obj_t umx_assignment;
    uint8_t n_objects_code = 0;
    uint8_t b_dynamic_objects = 0;
    uint8_t b_bed_objects = 0;
    uint8_t b_isf = 0;
    // common
    uint8_t b_sf_multiplier = 0;
    uint8_t sf_multiplier = 0;
    uint8_t b_bitrate_info = 0;
    uint8_t bitrate_indicator = 0;
};

struct ac4_toc_substream_group_t {
    uint8_t b_substreams_present = 0;
    uint8_t b_hsf_ext = 0;
    uint8_t b_single_substream = 0;
    uint32_t n_lf_substreams = 0;
    uint8_t b_channel_coded = 0;
    std::vector<ac4_toc_substream_t> substreams;
    uint8_t b_oamd_substream = 0;
    uint8_t b_content_type = 0;
    ac4_toc_content_type_t content;
};

struct ac4_toc_t {
    uint32_t bitstream_version = 0;
    uint8_t fs_index = 0;
    uint8_t frame_rate_index = 0;
    uint8_t b_iframe_global = 0;
    uint8_t b_single_presentation = 0;
    uint8_t b_more_presentations = 0;
    uint32_t n_presentations = 0;
    int16_t short_program_id = 0;
    uint8_t b_program_uuid_present = 0;
    uint8_t program_uuid[16] = {};
    std::vector<ac4_toc_presentation_v0_t> presentations_v0;
    std::vector<ac4_toc_presentation_v1_t> presentations_v1;
    uint32_t total_n_substream_groups = 0;
    std::vector<ac4_toc_substream_group_t> substream_groups;
    // Set when the syntax asked for bits past the end of the frame (they
    // read as zero) or named more presentations or groups than the frame
    // can hold; the arrays then hold only what the bits did describe.
    uint8_t b_truncated = 0;
};

// Fills toc from the bit position given (0 for an MP4 sample) in a payload
// of size bytes; leaves the position after the byte-aligned TOC. The
// caller clears toc first (toc = {}). Always 0.
int ac4_toc_parse(const unsigned char* payload, uint64_t size, uint32_t* bit_pos, ac4_toc_t* toc);

// The codecs-parameter values of a frame: its bitstream_version, the
// presentation_version that version implies (1 from bitstream_version 2
// on) and the mdcompat of its first presentation.
ac4_codec_values_t ac4_codec_values_of_toc(const ac4_toc_t& toc);
