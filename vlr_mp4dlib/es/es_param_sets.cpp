// Leading fields of AVC and HEVC parameter sets.
#include "es_param_sets.h"

#include "bit_reader.h"
#include "es_rbsp.h"

#include <cstdio>

namespace {

// The fields these parsers read lie well inside the first bytes of a unit
// (at most about 130 for an HEVC SPS with seven sub-layers), so only this
// much of the payload is unescaped.
constexpr size_t k_max_head_bytes = 256;

using head_reader_t = vlr_bit_reader<vlr_past_end::refuse>;

// The RBSP of at most k_max_head_bytes payload bytes after the NAL header:
// emulation prevention bytes (00 00 03) removed.
struct head_rbsp_t {
    // Unescaping only drops bytes, so capping the input at k_max_head_bytes keeps the output
    // within this array; es_unescape_rbsp needs room for as many bytes as it is given.
    unsigned char bytes[k_max_head_bytes];
    size_t size = 0;

    // A payload longer than the cap is cut to its first 256 bytes, so a field that lies past them
    // would report ES_PS_PARSE_CUT, never a wrong value.
    head_rbsp_t(const unsigned char* payload, size_t n)
    {
        size = es_unescape_rbsp(payload, n < k_max_head_bytes ? n : k_max_head_bytes, bytes);
    }
};

// ue(v); a code that is cut or longer than 32 bits fails the reader.
uint32_t read_ue(head_reader_t& r)
{
    // Once the reader has failed, later calls return 0 without decoding, so a parser can chain
    // reads and test failed() once at the end.
    if (r.failed()) {
        return 0;
    }
    const uint32_t v = es_read_ue(r);
    // The sentinel cannot clash with a real code: 31 leading zeros give at most (2^31 - 1) + (2^31
    // - 1) = 0xFFFFFFFE. A cut or over-long code therefore becomes a reader failure, reported as
    // ES_PS_PARSE_CUT.
    if (v == ES_UE_INVALID) {
        r.fail();
        return 0;
    }
    return v;
}

}  // namespace

// The default branch serves ES_PS_PARSE_NOT_BASE as well as any value outside the enum.
const char* es_ps_parse_text(es_ps_parse_t status)
{
    switch (status) {
    case ES_PS_PARSE_OK:
        return "parses";
    case ES_PS_PARSE_WRONG_TYPE:
        return "has another NAL unit type";
    case ES_PS_PARSE_CUT:
        return "ends before its mandatory fields";
    case ES_PS_PARSE_RANGE:
        return "has a field out of its range";
    default:
        return "belongs to a layer other than the base layer";
    }
}

// ITU-T H.264 7.3.2.1.1.
es_ps_parse_t es_avc_sps_parse_head(const unsigned char* nal, size_t size, es_avc_sps_head_t* sps)
{
    *sps = es_avc_sps_head_t{};
    // This check runs before nal[0] is read; size 0 also keeps the later size - 1 from wrapping.
    if (nal == nullptr || size < 1) {
        return ES_PS_PARSE_CUT;
    }
    // Bit 0x80 is forbidden_zero_bit and the low five bits are nal_unit_type; for example, header
    // 0x67 gives 0x67 & 0x1F = 7, an SPS.
    if ((nal[0] & 0x80) != 0 || (nal[0] & 0x1F) != 7) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    const head_rbsp_t rbsp(nal + 1, size - 1);
    head_reader_t r(rbsp.bytes, rbsp.size);
    // The fixed-width reads are not checked one by one; the single failed() test below covers them
    // all.
    sps->profile_idc = static_cast<uint8_t>(r.read(8));
    sps->constraint_flags = static_cast<uint8_t>(r.read(8));
    sps->level_idc = static_cast<uint8_t>(r.read(8));
    sps->seq_parameter_set_id = read_ue(r);
    // Only these profiles carry chroma_format_idc and the bit depths; for the rest the struct
    // defaults (1 and 0, meaning 4:2:0 at 8 bits) stay.
    switch (sps->profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        sps->chroma_format_idc = read_ue(r);
        if (sps->chroma_format_idc == 3) {
            // The flag is read only to step over it, so that the bit depths are taken from the
            // right position.
            r.read(1);  // separate_colour_plane_flag
        }
        sps->bit_depth_luma_minus8 = read_ue(r);
        sps->bit_depth_chroma_minus8 = read_ue(r);
        break;
    default:
        break;
    }
    // Any failure in the reads above gives CUT, even though fields decoded before it keep their
    // values in *sps.
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    // Range checks come after the cut check, so a cut unit never reports RANGE. The limits are id
    // 0..31, chroma_format_idc 0..3, and bit depths of 8 to 14.
    if (sps->seq_parameter_set_id > 31 || sps->chroma_format_idc > 3 || sps->bit_depth_luma_minus8 > 6 ||
        sps->bit_depth_chroma_minus8 > 6) {
        return ES_PS_PARSE_RANGE;
    }
    return ES_PS_PARSE_OK;
}

// ITU-T H.264 7.3.2.2, up to num_slice_groups_minus1.
es_ps_parse_t es_avc_pps_parse_head(const unsigned char* nal, size_t size, es_avc_pps_head_t* pps)
{
    *pps = es_avc_pps_head_t{};
    if (nal == nullptr || size < 1) {
        return ES_PS_PARSE_CUT;
    }
    // Type 8 is a picture parameter set; the one-byte header has the same layout as in the SPS
    // parser.
    if ((nal[0] & 0x80) != 0 || (nal[0] & 0x1F) != 8) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    const head_rbsp_t rbsp(nal + 1, size - 1);
    head_reader_t r(rbsp.bytes, rbsp.size);
    pps->pic_parameter_set_id = read_ue(r);
    pps->seq_parameter_set_id = read_ue(r);
    // These two flags are read only to reach num_slice_groups_minus1.
    r.read(1);  // entropy_coding_mode_flag
    r.read(1);  // bottom_field_pic_order_in_frame_present_flag
    pps->num_slice_groups_minus1 = read_ue(r);
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    // The allowed values are pic_parameter_set_id up to 255, seq_parameter_set_id up to 31, and at
    // most 8 slice groups.
    if (pps->pic_parameter_set_id > 255 || pps->seq_parameter_set_id > 31 || pps->num_slice_groups_minus1 > 7) {
        return ES_PS_PARSE_RANGE;
    }
    return ES_PS_PARSE_OK;
}

// ITU-T H.265 7.3.2.2.1 and 7.3.3 (profilePresentFlag 1).
es_ps_parse_t es_hevc_sps_parse_head(const unsigned char* nal, size_t size, es_hevc_sps_head_t* sps)
{
    *sps = es_hevc_sps_head_t{};
    // HEVC NAL headers are two bytes, so a shorter unit cannot even hold its header.
    if (nal == nullptr || size < 2) {
        return ES_PS_PARSE_CUT;
    }
    // nal_unit_type is bits 1 to 6 of the first byte; for example, 0x42 >> 1 = 0x21 = 33, an SPS.
    if ((nal[0] & 0x80) != 0 || ((nal[0] >> 1) & 0x3F) != 33) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    // nuh_layer_id is the low bit of byte 0 followed by the top five bits of byte 1; for example,
    // 0x42 0x01 gives 0. Other layers are refused before any payload bit is read.
    if ((((nal[0] & 1) << 5) | (nal[1] >> 3)) != 0) {
        return ES_PS_PARSE_NOT_BASE;
    }
    const head_rbsp_t rbsp(nal + 2, size - 2);
    head_reader_t r(rbsp.bytes, rbsp.size);
    r.read(4);  // sps_video_parameter_set_id
    const uint32_t max_sub_layers_minus1 = r.read(3);
    r.read(1);  // sps_temporal_id_nesting_flag
    // The range test is skipped when the reads failed, so a cut there reaches the CUT return below
    // instead.
    if (!r.failed() && max_sub_layers_minus1 > 6) {
        return ES_PS_PARSE_RANGE;
    }
    sps->general_profile_space = static_cast<uint8_t>(r.read(2));
    sps->general_tier_flag = static_cast<uint8_t>(r.read(1));
    sps->general_profile_idc = static_cast<uint8_t>(r.read(5));
    // The general profile_tier_level is 2+1+5+32+48+8 = 96 bits, so a unit needs 14 bytes
    // including the header to get past this block.
    sps->general_profile_compatibility_flags = r.read(32);
    for (uint8_t& b : sps->general_constraint_bytes) {
        b = static_cast<uint8_t>(r.read(8));  // source and constraint flags
    }
    sps->general_level_idc = static_cast<uint8_t>(r.read(8));
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    // This is set before the sub-layer part, so a unit cut later still reports a usable profile
    // and level.
    sps->ptl_complete = true;
    uint32_t profile_present = 0;
    uint32_t level_present = 0;
    // Flag i goes to bit i of each mask; i stays below 6 after the range check, so 32-bit masks
    // are enough.
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        profile_present |= r.read(1) << i;
        level_present |= r.read(1) << i;
    }
    if (max_sub_layers_minus1 > 0) {
        // Padding fills up to eight sub-layer slots at 2 bits each; for example,
        // max_sub_layers_minus1 = 3 skips 2 * (8 - 3) = 10 bits.
        r.skip(2 * (8 - uint64_t(max_sub_layers_minus1)));  // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
        if (profile_present & (1u << i)) {
            // 88 bits are the sub-layer profile fields (2+1+5+32+48) and 8 the sub-layer level.
            r.skip(88);
        }
        if (level_present & (1u << i)) {
            r.skip(8);
        }
    }
    sps->sps_seq_parameter_set_id = read_ue(r);
    sps->chroma_format_idc = read_ue(r);
    uint32_t separate_colour_plane_flag = 0;
    if (sps->chroma_format_idc == 3) {
        separate_colour_plane_flag = r.read(1);
    }
    // Holding the sizes in 64 bits lets the crop products and sums below be computed without
    // wrapping.
    const uint64_t width = read_ue(r);   // pic_width_in_luma_samples
    const uint64_t height = read_ue(r);  // pic_height_in_luma_samples
    uint64_t window[4] = {0, 0, 0, 0};   // left, right, top, bottom offsets
    // Without a conformance window all offsets stay 0, and the cropped size equals the coded size.
    if (r.read(1)) {  // conformance_window_flag
        for (uint64_t& w : window) {
            w = read_ue(r);
        }
    }
    // Offsets count in chroma units (Table 6-1: SubWidthC, SubHeightC).
    const uint32_t chroma_array_type = separate_colour_plane_flag ? 0 : sps->chroma_format_idc;
    // SubWidthC is 2 for 4:2:0 and 4:2:2 and SubHeightC is 2 only for 4:2:0; for example, 1088
    // rows at 4:2:0 with a bottom offset of 4 give 1088 - 2*4 = 1080.
    const uint64_t sub_width = chroma_array_type == 1 || chroma_array_type == 2 ? 2 : 1;
    const uint64_t sub_height = chroma_array_type == 1 ? 2 : 1;
    const uint64_t crop_w = sub_width * (window[0] + window[1]);
    const uint64_t crop_h = sub_height * (window[2] + window[3]);
    // A window that removes all samples, or a size beyond 32 bits, leaves both cropped sizes at 0.
    if (crop_w < width && crop_h < height && width <= UINT32_MAX && height <= UINT32_MAX) {
        sps->cropped_width = static_cast<uint32_t>(width - crop_w);
        sps->cropped_height = static_cast<uint32_t>(height - crop_h);
    }
    sps->bit_depth_luma_minus8 = read_ue(r);
    sps->bit_depth_chroma_minus8 = read_ue(r);
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    // This is set only after both bit depths are read, and the picture size comes before them, so
    // it covers the size too.
    sps->format_complete = true;
    // HEVC allows seq_parameter_set_id 0..15 and bit depths up to 16 (minus8 up to 8).
    if (sps->sps_seq_parameter_set_id > 15 || sps->chroma_format_idc > 3 || sps->bit_depth_luma_minus8 > 8 ||
        sps->bit_depth_chroma_minus8 > 8) {
        return ES_PS_PARSE_RANGE;
    }
    return ES_PS_PARSE_OK;
}

// ITU-T H.264 7.3.3: the first three fields of slice_header().
es_ps_parse_t es_avc_slice_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id)
{
    *pps_id = 0;
    if (nal == nullptr || size < 1) {
        return ES_PS_PARSE_CUT;
    }
    const uint32_t type = nal[0] & 0x1F;
    // Types 1 to 5 are the coded slice NAL units, the only ones that start with slice_header().
    if ((nal[0] & 0x80) != 0 || type < 1 || type > 5) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    const head_rbsp_t rbsp(nal + 1, size - 1);
    head_reader_t r(rbsp.bytes, rbsp.size);
    // first_mb_in_slice is decoded only to advance to slice_type.
    read_ue(r);  // first_mb_in_slice
    const uint32_t slice_type = read_ue(r);
    *pps_id = read_ue(r);
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    // slice_type 0..4 plus the same five types offset by 5 give the limit of 9.
    return slice_type > 9 || *pps_id > 255 ? ES_PS_PARSE_RANGE : ES_PS_PARSE_OK;
}

// ITU-T H.265 7.3.6.1: the fields of slice_segment_header() up to
// slice_pic_parameter_set_id.
es_ps_parse_t es_hevc_slice_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id)
{
    *pps_id = 0;
    if (nal == nullptr || size < 2) {
        return ES_PS_PARSE_CUT;
    }
    const uint32_t type = (nal[0] >> 1) & 0x3F;
    // Types 0..9 and 16..21 are the slice NAL units this accepts; any other type, the PPS's 34
    // included, is WRONG_TYPE.
    if ((nal[0] & 0x80) != 0 || !(type <= 9 || (type >= 16 && type <= 21))) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    if ((((nal[0] & 1) << 5) | (nal[1] >> 3)) != 0) {
        return ES_PS_PARSE_NOT_BASE;
    }
    const head_rbsp_t rbsp(nal + 2, size - 2);
    head_reader_t r(rbsp.bytes, rbsp.size);
    r.read(1);  // first_slice_segment_in_pic_flag
    // Only the IRAP types, 16 and above here, carry no_output_of_prior_pics_flag before the PPS
    // id.
    if (type >= 16) {
        r.read(1);  // no_output_of_prior_pics_flag
    }
    *pps_id = read_ue(r);
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    return *pps_id > 63 ? ES_PS_PARSE_RANGE : ES_PS_PARSE_OK;
}

es_ps_parse_t es_hevc_pps_id(const unsigned char* nal, size_t size, uint32_t* pps_id)
{
    *pps_id = 0;
    if (nal == nullptr || size < 2) {
        return ES_PS_PARSE_CUT;
    }
    // The check covers only forbidden_zero_bit and type 34; pps_pic_parameter_set_id is the first
    // field of the payload.
    if ((nal[0] & 0x80) != 0 || ((nal[0] >> 1) & 0x3F) != 34) {
        return ES_PS_PARSE_WRONG_TYPE;
    }
    const head_rbsp_t rbsp(nal + 2, size - 2);
    head_reader_t r(rbsp.bytes, rbsp.size);
    *pps_id = read_ue(r);
    if (r.failed()) {
        return ES_PS_PARSE_CUT;
    }
    return *pps_id > 63 ? ES_PS_PARSE_RANGE : ES_PS_PARSE_OK;
}

std::string es_avc_codec_string(const char* fourcc, uint32_t profile_idc, uint32_t constraint_flags,
                                uint32_t level_idc)
{
    char text[32];
    // %.4s takes at most four characters of fourcc, and each byte prints as two lowercase hex
    // digits; for example, "avc1", 100, 0, 40 gives "avc1.640028".
    std::snprintf(text, sizeof text, "%.4s.%02x%02x%02x", fourcc, profile_idc & 0xFFu, constraint_flags & 0xFFu,
                  level_idc & 0xFFu);
    return text;
}

std::string es_hevc_codec_string(const char* fourcc, uint32_t profile_space, uint32_t tier_flag, uint32_t profile_idc,
                                 uint32_t compatibility_flags, const uint8_t constraint_bytes[6], uint32_t level_idc)
{
    // Profile space 0 prints nothing before profile_idc; spaces 1 to 3 print as A to C.
    static const char* const k_space[4] = {"", "A", "B", "C"};
    uint32_t reversed = 0;
    // Each pass shifts in bit k, so input bit 0 ends at bit 31. Flags 0x60000000 become 6; with
    // profile 1, level 93 and a first constraint byte of 0xB0, the result is "hvc1.1.6.L93.B0".
    for (int k = 0; k < 32; ++k) {
        reversed = (reversed << 1) | ((compatibility_flags >> k) & 1u);
    }
    char text[96];
    int n = std::snprintf(text, sizeof text, "%.4s.%s%u.%X.%c%u", fourcc, k_space[profile_space & 3u],
                          profile_idc & 0x1Fu, reversed, tier_flag != 0 ? 'H' : 'L', level_idc & 0xFFu);
    // last ends at the final non-zero constraint byte, or at -1 when all six are zero, which
    // appends nothing.
    int last = 5;
    while (last >= 0 && constraint_bytes[last] == 0) {
        --last;
    }
    // The loop stops on a negative snprintf result or a full buffer, so text + n never points past
    // the array.
    for (int k = 0; k <= last && n > 0 && static_cast<size_t>(n) < sizeof text; ++k) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%X", constraint_bytes[k]);
    }
    return text;
}
