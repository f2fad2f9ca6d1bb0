// AVC and HEVC elementary-stream sinks and the enhancement-layer writer of
// dual-track HDR video ("Lumo"): they turn length-prefixed NAL units
// (ISO/IEC 14496-15) into Annex B byte streams (ITU-T H.264 / H.265 Annex B)
// and check the HDR-video signalling of the track. Also the HDR-video name
// tables used to print profiles and levels and to build codecs strings.
#pragma once

#include "es_formats.h"
#include "es_sink.h"
#include "io_base.h"

#include <cstdint>

// The coding name that the HDR-video checks compare: the type of the entry
// holding the HDR configuration box, or for a protected entry ("encv",
// "enca") the original format its "frma" box names.
const unsigned char* lm_coding_name(const mp4d_sampleentry_t* entry);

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

// The HDR-video configuration record, the AVC SPS picture information and
// the level table are those of es_formats.h.

// HDR-video name tables, indexed by profile or level (profile 8 names by
// bl_signal_compatibility_id - 1).
extern const char* const lm_profile_table_s[10];
extern const char* const lm_profile_8_table_s[5];
extern const char* const lm_level_table_s[10];
extern const char* const lm_level_table[10];
extern const char* const lm_profile_table_avc1_hvc1[10];
extern const char* const lm_profile_table_avc3_hev1[10];
