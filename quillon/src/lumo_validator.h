// AVC and HEVC elementary-stream sinks and the enhancement-layer writer of
// dual-track HDR video ("Lumo"): they turn length-prefixed NAL units
// (ISO/IEC 14496-15) into Annex B byte streams (ITU-T H.264 / H.265 Annex B)
// and check the HDR-video signalling of the track. Also the HDR-video name
// tables used to print profiles and levels and to build codecs strings.
#pragma once

#include "es_sink.h"
#include "io_base.h"

#include <cstdint>

// AVC sink for "avc1"/"avc3" (and Smooth Streaming "H264") entries; writes
// <output_folder>out_<track_ID>.h264 (or <name>.h264 when track_ID is 0).
int h264_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* output_folder,
                       int disable_es_output);

// HEVC sink for "hvc1"/"hev1" (and Smooth Streaming "HEVC") entries; writes
// <output_folder>out_<track_ID>.h265 (or <name>.h265), or standard output
// when to_stdout is set.
int hevc_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* output_folder,
                       int to_stdout, int disable_es_output);

// Separate enhancement-layer track: an AVC sink for codec "lmav", otherwise
// the enhancement-layer writer (lm_el_out_<track_ID>.h265).
int lm_el_validator_new(es_sink_t** out, uint32_t track_ID, const char* name, const char* codec,
                        const char* output_folder, int disable_es_output);

// HDR-video configuration ("lmcC"/"lmvC" payload), read MSB first from its
// first 5 bytes; missing bytes read as zero.
struct lumo_config_t {
    uint32_t lm_version_major;
    uint32_t lm_version_minor;
    uint32_t lm_profile;
    uint32_t lm_level;
    uint32_t rpu_present_flag;
    uint32_t el_present_flag;
    uint32_t bl_present_flag;
    uint32_t lm_bl_signal_compatibility_id;
};
int parse_lumo_sample_entry(const unsigned char* data, uint64_t size, lumo_config_t* config);

// Picture information of one layer: luma width and height after cropping,
// and frame rate = time_scale / num_units_in_tick / 2 (0 without timing).
struct lm_pic_info_t {
    int32_t width;
    int32_t height;
    float frame_rate;
};
// Parses an AVC sequence parameter set RBSP (the bytes after the NAL header,
// emulation prevention bytes removed). 0 on success, 1 when it is truncated.
int parse_lumo_level_info(const unsigned char* rbsp, uint64_t size, lm_pic_info_t* info);
// HDR level (1 to 9, 0 above level 9) for a pixel rate width x height x fps.
uint32_t lm_level_from_pixel_rate(double pixel_rate);

// Exp-Golomb ue(v) from a bit source (ITU-T H.264 9.1).
uint32_t read_ue(bbio_t* io);

// HDR-video name tables, indexed by profile or level (profile 8 names by
// bl_signal_compatibility_id - 1).
extern const char* const lm_profile_table_s[10];
extern const char* const lm_profile_8_table_s[5];
extern const char* const lm_level_table_s[10];
extern const char* const lm_level_table[10];
extern const char* const lm_profile_table_avc1_hvc1[10];
extern const char* const lm_profile_table_avc3_hev1[10];
