// The leading fields of AVC and HEVC parameter sets, as far as a
// configuration record repeats them: profile, level and picture format of a
// sequence parameter set (ITU-T H.264 7.3.2.1.1, H.265 7.3.2.2.1 with
// profile_tier_level 7.3.3), and the mandatory head of an AVC picture
// parameter set (H.264 7.3.2.2). The parsers take whole NAL units (header
// included), remove emulation prevention bytes from a bounded prefix and
// never read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum es_ps_parse_t : int {
    ES_PS_PARSE_OK = 0,
    ES_PS_PARSE_WRONG_TYPE = 1,  // forbidden_zero_bit set or another nal_unit_type
    ES_PS_PARSE_CUT = 2,         // the unit ends before the fields
    ES_PS_PARSE_RANGE = 3,       // a field holds a value its syntax does not allow
    ES_PS_PARSE_NOT_BASE = 4,    // HEVC: an SPS of a layer other than 0 (other syntax)
};

// Why a parse ended, as the end of a sentence ("ends before its mandatory
// fields"), for messages.
const char* es_ps_parse_text(es_ps_parse_t status);

// ITU-T H.264 seq_parameter_set_data up to bit_depth_chroma_minus8. For the
// profiles without chroma_format_idc in the SPS the inferred values are set
// (4:2:0, 8 bits).
struct es_avc_sps_head_t {
    uint8_t profile_idc = 0;
    uint8_t constraint_flags = 0;  // the byte between profile_idc and level_idc
    uint8_t level_idc = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 1;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
};
es_ps_parse_t es_avc_sps_parse_head(const unsigned char* nal, size_t size, es_avc_sps_head_t* sps);

// ITU-T H.264 pic_parameter_set_rbsp up to num_slice_groups_minus1.
struct es_avc_pps_head_t {
    uint32_t pic_parameter_set_id = 0;
    uint32_t seq_parameter_set_id = 0;
    uint32_t num_slice_groups_minus1 = 0;
};
es_ps_parse_t es_avc_pps_parse_head(const unsigned char* nal, size_t size, es_avc_pps_head_t* pps);

// ITU-T H.265 seq_parameter_set_rbsp (nuh_layer_id 0) with the general part
// of its profile_tier_level, up to bit_depth_chroma_minus8. ptl_complete
// tells that the general profile fields and general_level_idc were read,
// format_complete that chroma_format_idc and both bit depths were; the
// result is ES_PS_PARSE_CUT unless both are. format_complete also covers the
// picture size.
struct es_hevc_sps_head_t {
    uint8_t general_profile_space = 0;
    uint8_t general_tier_flag = 0;
    uint8_t general_profile_idc = 0;
    uint32_t general_profile_compatibility_flags = 0;  // flag j is bit 31 - j
    uint8_t general_constraint_bytes[6] = {};          // progressive_source_flag on, 48 bits
    uint8_t general_level_idc = 0;
    uint32_t sps_seq_parameter_set_id = 0;
    uint32_t chroma_format_idc = 0;
    // Picture size in luma samples after the conformance window (7.4.3.2.1);
    // 0 when the window removes the whole picture.
    uint32_t cropped_width = 0;
    uint32_t cropped_height = 0;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    bool ptl_complete = false;
    bool format_complete = false;
};
es_ps_parse_t es_hevc_sps_parse_head(const unsigned char* nal, size_t size, es_hevc_sps_head_t* sps);

// The picture parameter set a slice names, read from the head of its slice
// header: ITU-T H.264 7.3.3 (first_mb_in_slice, slice_type up to 9,
// pic_parameter_set_id up to 255; NAL unit types 1 to 5) and H.265 7.3.6.1
// (first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag of IRAP
// pictures, slice_pic_parameter_set_id up to 63; NAL unit types 0 to 9 and
// 16 to 21 of layer 0).
es_ps_parse_t es_avc_slice_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id);
es_ps_parse_t es_hevc_slice_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id);

// ITU-T H.265 7.3.2.3.1: pps_pic_parameter_set_id (up to 63).
es_ps_parse_t es_hevc_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id);

// RFC 6381 codec strings (ISO/IEC 14496-15 Annex E) from the fields a
// configuration record or a sequence parameter set carries: "avc1.PPCCLL"
// (fourcc, profile_idc, the constraint byte and level_idc in hexadecimal)
// and "hvc1.[A-C]P.F.TL.B..." (profile space letter and profile_idc, the
// compatibility flags in reverse bit order in hexadecimal, tier L or H with
// level_idc, then the constraint bytes up to the last one that is not 0).
std::string es_avc_codec_string(const char* fourcc, uint32_t profile_idc, uint32_t constraint_flags,
                                uint32_t level_idc);
std::string es_hevc_codec_string(const char* fourcc, uint32_t profile_space, uint32_t tier_flag, uint32_t profile_idc,
                                 uint32_t compatibility_flags, const uint8_t constraint_bytes[6], uint32_t level_idc);
