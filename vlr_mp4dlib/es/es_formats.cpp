// Elementary-stream formats shared by the MP4 and the HLS validators.
#include "es_formats.h"

#include "bit_reader.h"
#include "es_rbsp.h"
#include "io_buffer.h"
#include "vlr_handle.h"

#include <memory>

// ---------------------------------------------------------------------------
// Audio

void es_adts_header(uint32_t audio_object_type, uint32_t sampling_frequency_index, uint32_t channel_configuration,
                    uint32_t frame_size, unsigned char header[7])
{
    // The header's own 7 bytes are added, and the total is kept to the 13-bit field. For example,
    // frame_size 371 gives 378 (0x17A): header[3] gets 0 from bit 11, header[4] gets 47, and
    // header[5] gets (2 << 5) | 0x1F = 0x5F.
    const uint32_t frame_length = ((frame_size & 0xFFFF) + 7) & 0x1FFF;
    // The 2-bit profile is the object type minus one; type 2 gives 1.
    const uint32_t profile = (audio_object_type - 1u) & 3;
    header[0] = 0xFF;
    header[1] = 0xF9;  // syncword, ID 1, layer 0, protection_absent 1
    // channel_configuration is split: its bit 2 ends header[2], and its low two bits start
    // header[3].
    header[2] = static_cast<unsigned char>((profile << 6) | ((sampling_frequency_index & 0xF) << 2) |
                                           ((channel_configuration >> 2) & 1));
    header[3] = static_cast<unsigned char>(((channel_configuration & 3) << 6) | (frame_length >> 11));
    header[4] = static_cast<unsigned char>((frame_length >> 3) & 0xFF);
    // The 0x1F here and the first six bits of 0xFC set the 11-bit buffer fullness to all ones.
    header[5] = static_cast<unsigned char>(((frame_length & 7) << 5) | 0x1F);
    header[6] = 0xFC;  // buffer fullness low bits, one raw data block
}

namespace {

// Each step clears the lowest set bit, so the loop runs once per set bit; for example, 0b101 gives
// 2.
int count_set_bits(uint32_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

}  // namespace

// ETSI TS 102 366 F.6 ec3_specific_box.
void es_dec3_parse(const unsigned char* payload, uint64_t size, es_dec3_t* d)
{
    *d = es_dec3_t{};
    // With zeros past the end, no read fails, so a short payload still yields a full structure;
    // bits_read is what exposes the shortfall.
    vlr_bit_reader<vlr_past_end::zeros> br(payload, payload != nullptr ? size : 0);
    d->data_rate = static_cast<uint16_t>(br.read(13));
    d->num_ind_sub = static_cast<uint8_t>(br.read(3));
    // num_ind_sub is a count minus one read from 3 bits, so the loop runs 1 to 8 times, matching
    // ind_sub[8].
    for (uint32_t i = 0; i <= d->num_ind_sub; ++i) {
        es_dec3_substream_t& s = d->ind_sub[i];
        s.fscod = static_cast<uint8_t>(br.read(2));
        s.bsid = static_cast<uint8_t>(br.read(5));
        s.bsmod = static_cast<uint8_t>(br.read(5));
        s.acmod = static_cast<uint8_t>(br.read(3));
        s.lfeon = static_cast<uint8_t>(br.read(1));
        // The three reserved bits are not stored, only how many of them are set.
        s.reserved_bits_set = static_cast<uint8_t>(count_set_bits(br.read(3)));
        s.num_dep_sub = static_cast<uint8_t>(br.read(4));
        // With dependent substreams, 9 bits of chan_loc follow; otherwise one reserved bit does,
        // and it is added to the same count.
        if (s.num_dep_sub > 0) {
            s.chan_loc = static_cast<uint16_t>(br.read(9));
        } else {
            s.reserved_bits_set = static_cast<uint8_t>(s.reserved_bits_set + br.read(1));
        }
    }
    // The extension is read only when bits remain after the substreams; the 7 bits before the flag
    // are discarded unchecked.
    if (br.position() < br.size_bits()) {
        br.read(7);
        d->flag_ec3_extension_type_a = static_cast<uint8_t>(br.read(1));
        if (d->flag_ec3_extension_type_a == 1) {
            d->complexity_index_type_a = static_cast<uint8_t>(br.read(8));
        }
    }
    d->bits_read = br.position();
}

uint32_t es_chan_loc_from_chanmap(uint32_t chanmap)
{
    uint32_t loc = 0;
    // chanmap bit b, counted from 0x8000, becomes loc bit b − 5. For example, chanmap 0x0400 (bit
    // 5) gives loc 0x001, and 0x0002 (bit 14) gives loc 0x100 below.
    for (uint32_t b = 5; b <= 12; ++b) {
        if (chanmap & (0x8000u >> b)) {
            loc |= 1u << (b - 5);
        }
    }
    if (chanmap & (0x8000u >> 14)) {
        loc |= 1u << 8;
    }
    return loc;
}

// ---------------------------------------------------------------------------
// Configuration records

const char* es_ps_kind_name(es_ps_kind_t kind)
{
    switch (kind) {
    case ES_PS_VPS:
        return "VPS";
    case ES_PS_SPS:
        return "SPS";
    case ES_PS_PPS:
        return "PPS";
    default:
        return "NAL";
    }
}

namespace {

// Big-endian, n at most 4 to fit in 32 bits; for example, {0x01, 0x02} with n 2 gives 0x0102.
uint32_t read_be(const unsigned char* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Returns true when a callback asked to stop, after recording its result so the caller can just
// return.
bool stopped(int r, es_ps_walk_t* result)
{
    if (r != 0) {
        result->status = ES_PS_WALK_STOPPED;
        result->callback_result = r;
        return true;
    }
    return false;
}

// count sets of one kind, each a 16-bit length and its bytes, from pos on.
// A set or its length field running past the record ends the walk.
bool walk_sets(const unsigned char* d, uint64_t size, uint64_t& pos, uint32_t count, es_ps_kind_t kind,
               const es_ps_visitor_t* v, es_ps_walk_t* result)
{
    for (uint32_t k = 0; k < count; ++k) {
        // A cut length field reads as length 0 while offset is still pos + 2. For example, with
        // size 10 and pos 9, offset 11 exceeds 10, so the overrun is reported with length 0.
        const uint64_t length = pos + 2 <= size ? read_be(d + pos, 2) : 0;
        const uint64_t offset = pos + 2;
        if (offset + length > size) {
            result->status = ES_PS_WALK_SET_OVERRUN;
            result->kind = kind;
            result->offset = offset;
            result->length = length;
            return false;
        }
        // The unit callback runs only after the bounds check, so data + length always lies inside
        // the record.
        if (v != nullptr && v->unit != nullptr && stopped(v->unit(v->ctx, kind, d + offset, length), result)) {
            return false;
        }
        // pos is a reference, so the caller continues from the byte after the last set walked.
        pos = offset + length;
    }
    return true;
}

// A missing visitor or list callback counts as "continue" (0).
int call_list(const es_ps_visitor_t* v, uint32_t index, uint8_t header, uint32_t count)
{
    return v != nullptr && v->list != nullptr ? v->list(v->ctx, index, header, count) : 0;
}

}  // namespace

// ISO/IEC 14496-15 5.3.3.1 AVCDecoderConfigurationRecord.
void es_avcc_walk(const unsigned char* d, uint64_t size, const es_ps_visitor_t* v, es_ps_walk_t* result)
{
    *result = es_ps_walk_t{};
    // A record shorter than its six header bytes is reported as an SPS set overrun at offset 6
    // with length 0.
    if (d == nullptr || size < 6) {
        result->status = ES_PS_WALK_SET_OVERRUN;
        result->kind = ES_PS_SPS;
        result->offset = 6;
        return;
    }
    // Only the low 5 bits of byte 5 count SPS; the list callback still receives the whole byte as
    // header.
    const uint32_t num_sps = d[5] & 0x1F;
    if (stopped(call_list(v, 0, d[5], num_sps), result)) {
        return;
    }
    uint64_t pos = 6;
    if (!walk_sets(d, size, pos, num_sps, ES_PS_SPS, v, result)) {
        return;
    }
    // The PPS count byte is treated as part of the PPS area, so its absence is reported as a PPS
    // overrun at pos + 1.
    if (pos + 1 > size) {
        result->status = ES_PS_WALK_SET_OVERRUN;
        result->kind = ES_PS_PPS;
        result->offset = pos + 1;
        result->length = 0;
        return;
    }
    const uint32_t num_pps = d[pos];
    if (stopped(call_list(v, 1, d[pos], num_pps), result)) {
        return;
    }
    pos += 1;
    // The return value is not needed: on failure, result already holds the status, and nothing
    // follows.
    walk_sets(d, size, pos, num_pps, ES_PS_PPS, v, result);
}

// ISO/IEC 14496-15 8.3.3.1 HEVCDecoderConfigurationRecord.
void es_hvcc_walk(const unsigned char* d, uint64_t size, const es_ps_visitor_t* v, es_ps_walk_t* result)
{
    *result = es_ps_walk_t{};
    // A record shorter than 23 bytes is reported as an overrun of array 0.
    if (d == nullptr || size < 23) {
        result->status = ES_PS_WALK_ARRAY_OVERRUN;
        return;
    }
    const uint32_t num_arrays = d[22];
    uint64_t pos = 23;
    for (uint32_t a = 0; a < num_arrays; ++a) {
        // Each array header is 3 bytes: a byte whose low 6 bits are the NAL unit type, then a
        // 16-bit unit count.
        if (pos + 3 > size) {
            result->status = ES_PS_WALK_ARRAY_OVERRUN;
            result->array = a;
            return;
        }
        const uint32_t type = d[pos] & 0x3F;
        const uint32_t num_nalus = read_be(d + pos + 1, 2);
        if (stopped(call_list(v, a, d[pos], num_nalus), result)) {
            return;
        }
        pos += 3;
        // Types 32, 33 and 34 are the H.265 VPS, SPS and PPS; units of any other type are still
        // walked and bounds-checked, as ES_PS_OTHER.
        const es_ps_kind_t kind = type == 32   ? ES_PS_VPS
                                  : type == 33 ? ES_PS_SPS
                                  : type == 34 ? ES_PS_PPS
                                               : ES_PS_OTHER;
        if (!walk_sets(d, size, pos, num_nalus, kind, v, result)) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Annex B output

namespace {

int write_ps_list(const es_annexb_sink_t* sink, const std::vector<es_param_set_t>& list, es_ps_kind_t kind)
{
    for (const es_param_set_t& set : list) {
        // Each set is written as a start code followed by its bytes; the first nonzero result
        // stops the whole list.
        int r = sink->ps_start_code(sink->ctx);
        if (r == 0) {
            r = sink->ps(sink->ctx, kind, set);
        }
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// Every VPS (HEVC), then every SPS, then every PPS.
int write_param_sets(const es_annexb_sink_t* sink, const es_param_sets_t& sets, bool hevc)
{
    // The VPS list is written only for HEVC; for H.264, any VPS entries are ignored.
    int r = hevc ? write_ps_list(sink, sets.vps, ES_PS_VPS) : 0;
    if (r == 0) {
        r = write_ps_list(sink, sets.sps, ES_PS_SPS);
    }
    if (r == 0) {
        r = write_ps_list(sink, sets.pps, ES_PS_PPS);
    }
    return r;
}

bool sink_stopped(int r, es_annexb_result_t* result)
{
    if (r != 0) {
        result->status = ES_ANNEXB_STOPPED;
        result->sink_result = r;
        return true;
    }
    return false;
}

}  // namespace

void es_annexb_write_sample(const unsigned char* payload, uint32_t size, bool hevc, const es_param_sets_t& sets,
                            es_annexb_state_t* state, const es_annexb_sink_t* sink, es_annexb_result_t* result)
{
    *result = es_annexb_result_t{};
    // one_of_each decides whether the sets may follow a leading delimiter; many decides whether
    // H.264 IDR units repeat them.
    const bool one_of_each = sets.sps.size() == 1 && sets.pps.size() == 1 && (!hevc || sets.vps.size() == 1);
    const bool many = sets.sps.size() > 1 || sets.pps.size() > 1;
    const uint32_t length_size = sets.nal_length_size;
    // A null payload is treated as empty: the loop does not run, and the result stays OK.
    if (payload == nullptr) {
        size = 0;
    }
    uint32_t in_pos = 0;
    while (in_pos < size) {
        // in_pos < size holds here, so the subtraction cannot wrap.
        if (size - in_pos < length_size) {
            result->status = ES_ANNEXB_LENGTH_CUT;
            result->value = length_size;
            result->remaining = size - in_pos;
            return;
        }
        // length_size bytes big-endian; read_be accumulates into 32 bits, so sizes above 4 keep
        // only the last four bytes.
        const uint32_t nal_size = read_be(payload + in_pos, length_size);
        in_pos += length_size;
        // The NAL size is compared with the remainder rather than adding it to in_pos, which could
        // overflow 32 bits.
        if (nal_size > size - in_pos) {
            result->status = ES_ANNEXB_NAL_OVERRUN;
            result->value = nal_size;
            result->remaining = size - in_pos;
            return;
        }
        const unsigned char* nal = payload + in_pos;
        in_pos += nal_size;
        // The type is −1 for an empty unit; H.265 keeps the type in bits 1–6 of the first byte,
        // H.264 in the low 5 bits.
        const int type = nal_size == 0 ? -1 : hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        const bool aud = hevc ? type == 35 : type == 9;
        const bool idr = hevc ? type == 19 : (type == 5 && many);
        int r = 0;
        // The first unit of the track that is not a delimiter gets the sets before it. ps_written
        // is set even when the write failed, and the failure stops the sample just below.
        if (!state->ps_written && !aud) {
            r = write_param_sets(sink, sets, hevc);
            state->ps_written = 1;
        } else if (idr && !state->ps_just_written) {
            r = write_param_sets(sink, sets, hevc);
        }
        if (r == 0) {
            r = sink->start_code(sink->ctx);
        }
        if (r == 0) {
            r = sink->unit(sink->ctx, nal, nal_size);
        }
        if (sink_stopped(r, result)) {
            return;
        }
        // Cleared after every unit, so a sets write following a delimiter suppresses the repeat
        // only for the very next unit.
        state->ps_just_written = 0;
        // With a leading delimiter and exactly one set of each kind, the sets go right after it.
        // For example, HEVC [AUD, IDR]: AUD, sets, then the IDR without a repeat. With several
        // sets, they instead wait for the first non-delimiter unit at 570.
        if (!state->ps_written && aud && one_of_each) {
            if (sink_stopped(write_param_sets(sink, sets, hevc), result)) {
                return;
            }
            state->ps_written = 1;
            state->ps_just_written = 1;
        }
        // unit_done runs after the unit and after any sets written behind it.
        if (sink->unit_done != nullptr && sink_stopped(sink->unit_done(sink->ctx, type, nal, nal_size), result)) {
            return;
        }
    }
}

// out must have room for n bytes. A 03 after two or more zeros is dropped whatever follows, and
// the zero count restarts, so "00 00 03 01" gives "00 00 01".
size_t es_unescape_rbsp(const unsigned char* in, size_t n, unsigned char* out)
{
    size_t written = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && in[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = in[i] == 0 ? zeros + 1 : 0;
        out[written++] = in[i];
    }
    return written;
}

// The output is never longer than the input, so sizing to n first lets es_unescape_rbsp write in
// place; the vector then shrinks to the written count. For n == 0, the unescape call is skipped.
void es_nal_to_rbsp(const unsigned char* p, size_t n, std::vector<unsigned char>& rbsp)
{
    rbsp.resize(n);
    rbsp.resize(n != 0 ? es_unescape_rbsp(p, n, rbsp.data()) : 0);
}

// ---------------------------------------------------------------------------
// HDR video

namespace {

using bbio_ptr = vlr_handle<bbio_t, bbio_call_destroy>;

// A read object over the caller's bytes (not owned).
bbio_ptr open_reader(const unsigned char* data, uint64_t size)
{
    bbio_buf_reg();
    bbio_ptr io(bbio_create('b', 'r'));
    if (io) {
        // A failed create leaves the handle empty; both parsers then return 1. A null data pointer
        // is given as size 0.
        io->set_buffer(io.get(), const_cast<unsigned char*>(data), data != nullptr ? size : 0, 0);
    }
    return io;
}

// The bit source of es_read_ue over a bbio read object.
struct bbio_bits_t {
    bbio_t* io;
    uint64_t bits_left() const
    {
        // A negative remaining count is clamped to 0.
        const int64_t n = src_following_bit_num(io);
        return n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    uint32_t peek(uint32_t n) const { return src_peek_bits(io, n, 0); }
    void skip(uint32_t n) { src_skip_bits(io, n); }
    uint32_t read(uint32_t n) { return src_read_bits(io, n); }
};

// Bounded bit reads for the parameter-set parser: a read past the end marks
// the reader failed and yields 0.
struct bit_reader_t {
    bbio_t* io;
    bool failed = false;

    uint32_t bits(uint32_t n)
    {
        // Remaining bits are checked before reading, so no read goes past the end. failed is only
        // ever set, never cleared, which lets callers check it once after a run of reads.
        if (src_following_bit_num(io) < static_cast<int64_t>(n)) {
            failed = true;
            return 0;
        }
        return src_read_bits(io, n);
    }
    uint32_t ue()
    {
        const uint32_t v = read_ue(io);
        // read_ue returns ES_UE_INVALID for a cut or overlong code, and this maps it to the sticky
        // failure.
        if (v == ES_UE_INVALID) {
            failed = true;
            return 0;
        }
        return v;
    }
    int32_t se()
    {
        const uint32_t k = ue();
        // Maps ue to se: k = 0, 1, 2, 3 give 0, 1, −1, 2.
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
};

void skip_scaling_list(bit_reader_t& r, int size)
{
    // The list is read only to move past it. Once next reaches 0, no more deltas are read. The
    // double modulo keeps the value in 0..255 for negative deltas: last 8 with delta −10 gives
    // 254.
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

uint32_t read_ue(bbio_t* io)
{
    // Adapts the bbio object to the bits_left, peek, skip and read interface that es_read_ue uses.
    bbio_bits_t bits{io};
    return es_read_ue(bits);
}

const char k_lumo_version_message[] =
    "ERROR: velor vision stream compliant with this Velor Vision stream within ISO BMFF spec!";

// Returns 1 only when no reader can be created. The fields total 36 bits, inside the first 5
// bytes.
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
    // Only these profile_idc values carry the chroma, bit-depth and scaling-matrix fields; the
    // others keep 4:2:0 (chroma_format_idc 1).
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
            // There are 8 lists, or 12 for 4:4:4; the first 6 have 16 coefficients and the rest
            // 64.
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
    // Type 0 carries one ue, type 1 a flag, two offsets and a cycle of offsets; type 2 carries
    // nothing.
    if (pic_order_cnt_type == 0) {
        r.ue();
    } else if (pic_order_cnt_type == 1) {
        r.bits(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        // The loop stops at the first failure, so a cut stream does not keep looping through the
        // cycle count.
        for (uint32_t i = 0; i < cycle && !r.failed; ++i) {
            r.se();
        }
    }
    r.ue();    // max_num_ref_frames
    r.bits(1); // gaps_in_frame_num_value_allowed_flag
    // Widened to 64 bits before the + 1, so a maximal ue value cannot wrap.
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
            // aspect_ratio_idc 255 (Extended_SAR) is followed by a 16-bit sar_width and
            // sar_height.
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
                // With colour_description_present_flag set, 24 bits of primaries, transfer and
                // matrix follow.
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
                // The halving follows the field rate convention; for example, 60000 / 1001 gives
                // about 29.97.
                frame_rate = static_cast<float>(static_cast<double>(time_scale) / num_units_in_tick * 0.5);
            }
        }
    }
    // One check covers every read above, since failed is sticky.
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
    // Cropping must leave at least one column and one row, and both sizes must fit the int32
    // fields.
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
    // The level is the first index whose limit is not below the rate, plus one; a rate above the
    // last limit gives 0.
    for (uint32_t i = 0; i < 9; ++i) {
        if (pixel_rate <= k_limits[i]) {
            return i + 1;
        }
    }
    return 0;
}

void lm_check_avc_layers(uint32_t profile, uint32_t level, const unsigned char* bl_sps, size_t bl_sps_size,
                         const unsigned char* el_nal, size_t el_nal_size, std::vector<unsigned char>& scratch,
                         lm_layer_check_t* check)
{
    lm_pic_info_t bl{};
    lm_pic_info_t el{};
    // bl_sps starts with the one-byte NAL header, which is skipped before unescaping.
    if (bl_sps != nullptr && bl_sps_size > 1) {
        es_nal_to_rbsp(bl_sps + 1, bl_sps_size - 1, scratch);
        parse_lumo_level_info(scratch.data(), scratch.size(), &bl);
    }
    // end stops at the first 0x7E at or after byte 3, or at the unit's end; the enhancement SPS is
    // the bytes from 3 up to there.
    size_t end = 3;
    while (end < el_nal_size && el_nal[end] != 0x7E) {
        ++end;
    }
    if (el_nal != nullptr && el_nal_size > 3) {
        // scratch is reused; the base-layer values were already copied out into bl.
        es_nal_to_rbsp(el_nal + 3, end - 3, scratch);
        parse_lumo_level_info(scratch.data(), scratch.size(), &el);
    }
    check->bl = bl;
    check->el = el;
    // Profiles 0, 2 and 4 need the base layer twice the enhancement in width or height, by integer
    // division, so 1920 / 960 passes. Profiles 1 and 3 need an equal width or height, 5 and 6
    // pass, and any other fails.
    switch (profile) {
    case 0:
    case 2:
    case 4:
        check->profile_ok =
            (el.width != 0 && bl.width / el.width == 2) || (el.height != 0 && bl.height / el.height == 2);
        break;
    case 1:
    case 3:
        check->profile_ok = bl.height == el.height || bl.width == el.width;
        break;
    case 5:
    case 6:
        check->profile_ok = true;
        break;
    default:
        check->profile_ok = false;
        break;
    }
    // Only the base layer sets the level. Without timing, frame_rate is 0, so the rate is 0 and
    // the level found is 1.
    const double pixel_rate = double(bl.width) * double(bl.height) * double(bl.frame_rate);
    check->level_ok = lm_level_from_pixel_rate(pixel_rate) == level;
}
