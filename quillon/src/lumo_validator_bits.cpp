// Bit-level parsing for the video validators: the HDR-video configuration
// record, Exp-Golomb codes and the picture size and frame rate of an AVC
// sequence parameter set; and the HDR-video name tables.
#include "lumo_validator.h"

#include "io_buffer.h"
#include "vlr_handle.h"

#include <memory>

const char* const lm_profile_table_s[10] = {"lmav.per", "lmav.pen", "lmhe.der", "lmhe.den", "lmhe.dtr",
                                            "lmhe.stn", "lmhe.dth", "lmhe.dtb", "null",     "lmav.ser"};
const char* const lm_profile_8_table_s[5] = {"lmhe.sth", "lmhe.str", "lmhe.stl", "lmhe.stg", "lmhe.sts"};
const char* const lm_level_table_s[10] = {"NULL",  "hd24",  "hd30",  "fhd24", "fhd30",
                                          "fhd60", "uhd24", "uhd30", "uhd48", "uhd60"};
const char* const lm_level_table[10] = {"NULL", "01", "02", "03", "04", "05", "06", "07", "08", "09"};
const char* const lm_profile_table_avc1_hvc1[10] = {"lma1.00", "lma1.01", "lmh1.02", "lmh1.03", "lmh1.04",
                                                    "lmh1.05", "lmh1.06", "lmh1.07", "lmh1.08", "lma1.09"};
const char* const lm_profile_table_avc3_hev1[10] = {"lmav.00", "lmav.01", "lmhe.02", "lmhe.03", "lmhe.04",
                                                    "lmhe.05", "lmhe.06", "lmhe.07", "lmhe.08", "lmav.09"};

namespace {

using bbio_ptr = vlr_handle<bbio_t, bbio_call_destroy>;

// A read object over the caller's bytes (not owned).
bbio_ptr open_reader(const unsigned char* data, uint64_t size)
{
    bbio_buf_reg();
    bbio_ptr io(bbio_create('b', 'r'));
    if (io) {
        io->set_buffer(io.get(), const_cast<unsigned char*>(data), data != nullptr ? size : 0, 0);
    }
    return io;
}

// Leading zero bits of a byte; 8 for 0.
constexpr auto make_lzb_table()
{
    struct table_t {
        uint8_t v[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        while (n < 8 && (b & (0x80 >> n)) == 0) {
            ++n;
        }
        t.v[b] = static_cast<uint8_t>(n);
    }
    return t;
}
constexpr auto eg_lzb_tbl = make_lzb_table();

constexpr uint32_t k_ue_invalid = 0xFFFFFFFFu;

// Bounded bit reads for the parameter-set parser: a read past the end marks
// the reader failed and yields 0.
struct bit_reader_t {
    bbio_t* io;
    bool failed = false;

    uint32_t bits(uint32_t n)
    {
        if (src_following_bit_num(io) < static_cast<int64_t>(n)) {
            failed = true;
            return 0;
        }
        return src_read_bits(io, n);
    }
    uint32_t ue()
    {
        const uint32_t v = read_ue(io);
        if (v == k_ue_invalid) {
            failed = true;
            return 0;
        }
        return v;
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
};

}  // namespace

uint32_t read_ue(bbio_t* io)
{
    uint32_t leading_zeros = 0;
    for (;;) {
        if (src_following_bit_num(io) >= 8) {
            const uint32_t next = src_peek_bits(io, 8, 0);
            const uint32_t z = eg_lzb_tbl.v[next & 0xFF];
            leading_zeros += z;
            if (z < 8) {
                src_skip_bits(io, z + 1);
                break;
            }
            src_skip_bits(io, 8);
        } else {
            // Fewer than 8 bits left: one at a time.
            if (src_following_bit_num(io) <= 0) {
                return k_ue_invalid;
            }
            if (src_read_bit(io) != 0) {
                break;
            }
            ++leading_zeros;
        }
        if (leading_zeros > 31) {
            return k_ue_invalid;
        }
    }
    if (leading_zeros == 0) {
        return 0;
    }
    if (src_following_bit_num(io) < static_cast<int64_t>(leading_zeros)) {
        return k_ue_invalid;
    }
    return ((1u << leading_zeros) - 1) + src_read_bits(io, leading_zeros);
}

int parse_lumo_sample_entry(const unsigned char* data, uint64_t size, lumo_config_t* config)
{
    *config = lumo_config_t{};
    bbio_ptr io = open_reader(data, size);
    if (!io) {
        return 1;
    }
    // Bits past the end of a short box read as zero (src_read_bits).
    config->lm_version_major = src_read_bits(io.get(), 8);
    config->lm_version_minor = src_read_bits(io.get(), 8);
    config->lm_profile = src_read_bits(io.get(), 7);
    config->lm_level = src_read_bits(io.get(), 6);
    config->rpu_present_flag = src_read_bits(io.get(), 1);
    config->el_present_flag = src_read_bits(io.get(), 1);
    config->bl_present_flag = src_read_bits(io.get(), 1);
    config->lm_bl_signal_compatibility_id = src_read_bits(io.get(), 4);
    return 0;
}

namespace {

void skip_scaling_list(bit_reader_t& r, int size)
{
    int64_t last = 8;
    int64_t next = 8;
    for (int j = 0; j < size && !r.failed; ++j) {
        if (next != 0) {
            const int64_t delta = r.se();
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

// ITU-T H.264 7.3.2.1.1 seq_parameter_set_data and E.1.1 vui_parameters, as
// far as timing_info.
int parse_lumo_level_info(const unsigned char* rbsp, uint64_t size, lm_pic_info_t* info)
{
    *info = lm_pic_info_t{};
    bbio_ptr io = open_reader(rbsp, size);
    if (!io) {
        return 1;
    }
    bit_reader_t r{io.get()};
    const uint32_t profile_idc = r.bits(8);
    r.bits(16);  // constraint flags, level_idc
    r.ue();      // seq_parameter_set_id
    uint32_t chroma_format_idc = 1;
    uint32_t separate_colour_plane_flag = 0;
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        chroma_format_idc = r.ue();
        if (chroma_format_idc == 3) {
            separate_colour_plane_flag = r.bits(1);
        }
        r.ue();  // bit_depth_luma_minus8
        r.ue();  // bit_depth_chroma_minus8
        r.bits(1);
        if (r.bits(1)) {  // seq_scaling_matrix_present_flag
            const int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.failed; ++i) {
                if (r.bits(1)) {
                    skip_scaling_list(r, i < 6 ? 16 : 64);
                }
            }
        }
        break;
    default:
        break;
    }
    r.ue();  // log2_max_frame_num_minus4
    const uint32_t pic_order_cnt_type = r.ue();
    if (pic_order_cnt_type == 0) {
        r.ue();
    } else if (pic_order_cnt_type == 1) {
        r.bits(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && !r.failed; ++i) {
            r.se();
        }
    }
    r.ue();    // max_num_ref_frames
    r.bits(1); // gaps_in_frame_num_value_allowed_flag
    const uint64_t pic_width_in_mbs = uint64_t(r.ue()) + 1;
    const uint64_t pic_height_in_map_units = uint64_t(r.ue()) + 1;
    const uint32_t frame_mbs_only_flag = r.bits(1);
    if (!frame_mbs_only_flag) {
        r.bits(1);  // mb_adaptive_frame_field_flag
    }
    r.bits(1);  // direct_8x8_inference_flag
    uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
    if (r.bits(1)) {
        crop_left = r.ue();
        crop_right = r.ue();
        crop_top = r.ue();
        crop_bottom = r.ue();
    }
    float frame_rate = 0.0f;
    if (r.bits(1)) {  // vui_parameters_present_flag
        if (r.bits(1)) {  // aspect_ratio_info_present_flag
            if (r.bits(8) == 255) {
                r.bits(16);
                r.bits(16);
            }
        }
        if (r.bits(1)) {
            r.bits(1);  // overscan_appropriate_flag
        }
        if (r.bits(1)) {  // video_signal_type_present_flag
            r.bits(4);
            if (r.bits(1)) {
                r.bits(24);
            }
        }
        if (r.bits(1)) {  // chroma_loc_info_present_flag
            r.ue();
            r.ue();
        }
        if (r.bits(1)) {  // timing_info_present_flag
            const uint32_t num_units_in_tick = r.bits(32);
            const uint32_t time_scale = r.bits(32);
            if (num_units_in_tick != 0) {
                frame_rate = static_cast<float>(static_cast<double>(time_scale) / num_units_in_tick * 0.5);
            }
        }
    }
    if (r.failed) {
        return 1;
    }
    // Cropping units, ITU-T H.264 7.4.2.1.1 (Table 6-1).
    const uint32_t chroma_array_type = separate_colour_plane_flag ? 0 : chroma_format_idc;
    const uint64_t sub_width_c = chroma_array_type == 3 ? 1 : 2;
    const uint64_t sub_height_c = chroma_array_type == 1 ? 2 : 1;
    const uint64_t crop_unit_x = chroma_array_type == 0 ? 1 : sub_width_c;
    const uint64_t crop_unit_y = (chroma_array_type == 0 ? 1 : sub_height_c) * (2 - frame_mbs_only_flag);
    const uint64_t width = pic_width_in_mbs * 16;
    const uint64_t height = (2 - frame_mbs_only_flag) * pic_height_in_map_units * 16;
    const uint64_t crop_w = crop_unit_x * (crop_left + crop_right);
    const uint64_t crop_h = crop_unit_y * (crop_top + crop_bottom);
    if (crop_w >= width || crop_h >= height || width > INT32_MAX || height > INT32_MAX) {
        return 1;
    }
    info->width = static_cast<int32_t>(width - crop_w);
    info->height = static_cast<int32_t>(height - crop_h);
    info->frame_rate = frame_rate;
    return 0;
}

uint32_t lm_level_from_pixel_rate(double pixel_rate)
{
    static constexpr double k_limits[9] = {22118400.0,  27648000.0,  49766400.0,  62208000.0, 124416000.0,
                                           199065600.0, 248832000.0, 398131200.0, 497664000.0};
    for (uint32_t i = 0; i < 9; ++i) {
        if (pixel_rate <= k_limits[i]) {
            return i + 1;
        }
    }
    return 0;
}
