// Elementary-stream formats shared by the MP4 and the HLS validators: pure
// functions over bytes that both read or write the same way. Audio: the
// ADTS header of a raw AAC frame (ISO/IEC 13818-7) and the EC3SpecificBox
// fields (ETSI TS 102 366 F.6). Video: the parameter sets of "avcC" and
// "hvcC" records (ISO/IEC 14496-15), length-prefixed samples written as an
// Annex B byte stream (ITU-T H.264 / H.265 Annex B), and the HDR-video
// configuration record with the picture-size checks of its layers.
#pragma once

#include "io_base.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Audio

// The 7-byte ADTS header (MPEG-4, no CRC) of a raw frame of frame_size
// bytes, from the AudioSpecificConfig fields of its track.
void es_adts_header(uint32_t audio_object_type, uint32_t sampling_frequency_index, uint32_t channel_configuration,
                    uint32_t frame_size, unsigned char header[7]);

// One independent substream of an EC3SpecificBox.
struct es_dec3_substream_t {
    uint8_t fscod = 0;
    uint8_t bsid = 0;
    uint8_t bsmod = 0;
    uint8_t acmod = 0;
    uint8_t lfeon = 0;
    uint8_t num_dep_sub = 0;
    uint16_t chan_loc = 0;          // read only when num_dep_sub > 0
    uint8_t reserved_bits_set = 0;  // reserved bits of the entry found set
};

// The fields of an EC3SpecificBox payload. Bits past the end of the payload
// read as zero; bits_read tells how far the syntax went, so a caller can
// compare it with the payload size.
struct es_dec3_t {
    uint16_t data_rate = 0;
    uint8_t num_ind_sub = 0;  // independent substreams minus one
    es_dec3_substream_t ind_sub[8];
    // Present when bits follow the substreams; complexity_index_type_a is
    // read only when the flag is 1.
    uint8_t flag_ec3_extension_type_a = 0;
    uint8_t complexity_index_type_a = 0;
    uint64_t bits_read = 0;
};

void es_dec3_parse(const unsigned char* payload, uint64_t size, es_dec3_t* dec3);

// chan_loc of a dependent substream from its 16-bit chanmap (A/52 numbering,
// bit 0 is 0x8000): chan_loc bits 0 to 7 are chanmap bits 5 to 12, chan_loc
// bit 8 is chanmap bit 14.
uint32_t es_chan_loc_from_chanmap(uint32_t chanmap);

// ---------------------------------------------------------------------------
// Parameter sets of AVC and HEVC configuration records

enum es_ps_kind_t : int { ES_PS_VPS = 0, ES_PS_SPS = 1, ES_PS_PPS = 2, ES_PS_OTHER = 3 };

// "VPS", "SPS", "PPS" or "NAL".
const char* es_ps_kind_name(es_ps_kind_t kind);

// Callbacks of a configuration-record walk. A nonzero result stops the walk
// and becomes its result. Either pointer may be null.
struct es_ps_visitor_t {
    void* ctx = nullptr;
    // A list of parameter sets: for "avcC" list 0 holds the SPS and list 1
    // the PPS (header is the count byte); for "hvcC" one list per NAL unit
    // array (header is the array's first byte).
    int (*list)(void* ctx, uint32_t index, uint8_t header, uint32_t count) = nullptr;
    // One parameter set, inside the record.
    int (*unit)(void* ctx, es_ps_kind_t kind, const unsigned char* data, uint64_t size) = nullptr;
};

enum : int {
    ES_PS_WALK_OK = 0,
    ES_PS_WALK_SET_OVERRUN = 1,    // a parameter set (or its length field) runs past the record
    ES_PS_WALK_ARRAY_OVERRUN = 2,  // an hvcC array header runs past the record
    ES_PS_WALK_STOPPED = 3,        // a callback returned nonzero
};

// Where and why a walk ended.
struct es_ps_walk_t {
    int status = ES_PS_WALK_OK;
    int callback_result = 0;       // with ES_PS_WALK_STOPPED
    es_ps_kind_t kind = ES_PS_OTHER;
    uint64_t offset = 0;           // first byte of the set that overran (after its length field)
    uint64_t length = 0;           // its declared length (0 when the length field is cut)
    uint32_t array = 0;            // the hvcC array that overran
};

// Walks the SPS and PPS lists of an "avcC" payload from byte 6 on (the
// caller has checked that the six header bytes are present). The count
// byte of the PPS list counts as part of the PPS area: when it is missing
// the walk ends with a set overrun at its offset + 1 with length 0.
void es_avcc_walk(const unsigned char* data, uint64_t size, const es_ps_visitor_t* visitor, es_ps_walk_t* result);

// Walks the NAL unit arrays of an "hvcC" payload from byte 23 on (the
// caller has checked that the 23 header bytes are present).
void es_hvcc_walk(const unsigned char* data, uint64_t size, const es_ps_visitor_t* visitor, es_ps_walk_t* result);

// ---------------------------------------------------------------------------
// Annex B output of length-prefixed samples

using es_param_set_t = std::vector<unsigned char>;

// The parameter sets of one sample entry and the size of its NAL length
// fields.
struct es_param_sets_t {
    uint32_t nal_length_size = 4;
    std::vector<es_param_set_t> vps;
    std::vector<es_param_set_t> sps;
    std::vector<es_param_set_t> pps;
};

// Where the writer sends a sample. Each write returns 0, or nonzero to stop
// the sample with that result. unit_done may be null.
struct es_annexb_sink_t {
    void* ctx = nullptr;
    int (*start_code)(void* ctx) = nullptr;  // the start code of a unit of the sample
    int (*unit)(void* ctx, const unsigned char* nal, uint32_t size) = nullptr;
    int (*ps_start_code)(void* ctx) = nullptr;  // the start code of a parameter set
    int (*ps)(void* ctx, es_ps_kind_t kind, const es_param_set_t& set) = nullptr;
    // After a unit went out: its NAL unit type (-1 for an empty unit).
    int (*unit_done)(void* ctx, int nal_type, const unsigned char* nal, uint32_t size) = nullptr;
};

// What the writer remembers between the samples of one track. A caller
// that switches to another sample entry clears ps_written.
struct es_annexb_state_t {
    int ps_written = 0;       // the parameter sets went out before a unit
    int ps_just_written = 0;  // the last bytes written are the parameter sets
};

enum : int {
    ES_ANNEXB_OK = 0,
    ES_ANNEXB_LENGTH_CUT = 1,   // a NAL length field runs past the sample
    ES_ANNEXB_NAL_OVERRUN = 2,  // a NAL unit runs past the sample
    ES_ANNEXB_STOPPED = 3,      // a sink write returned nonzero
};

struct es_annexb_result_t {
    int status = ES_ANNEXB_OK;
    int sink_result = 0;   // with ES_ANNEXB_STOPPED
    uint32_t value = 0;    // the length field size or the NAL size that overran
    uint32_t remaining = 0;  // bytes of the sample left at that point
};

// Writes one sample of length-prefixed NAL units (hevc: H.265 unit types,
// else H.264). The parameter sets go out before the first unit that is not
// an access unit delimiter, and again before every IDR unit (H.265 type 19;
// H.264 type 5 only when the entry has more than one SPS or PPS) unless
// they were the last thing written; after a leading delimiter they follow
// it when the entry has exactly one of each kind.
void es_annexb_write_sample(const unsigned char* payload, uint32_t size, bool hevc, const es_param_sets_t& sets,
                            es_annexb_state_t* state, const es_annexb_sink_t* sink, es_annexb_result_t* result);

// Removes the emulation prevention bytes (00 00 03) of a NAL unit payload
// into rbsp (replaced).
void es_nal_to_rbsp(const unsigned char* data, size_t size, std::vector<unsigned char>& rbsp);

// ---------------------------------------------------------------------------
// HDR video ("Lumo")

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

// The stream check both validators print when a configuration record is not
// version 1.0.
extern const char k_lumo_version_message[];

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

// Exp-Golomb ue(v) from a bit source (ITU-T H.264 9.1); 0xFFFFFFFF when
// the code is cut or longer than 32 bits.
uint32_t read_ue(bbio_t* io);

// The two layers of a dual-layer AVC HDR-video stream against the profile
// and level of its configuration: the base layer from the entry's first SPS
// (NAL header included), the enhancement layer from the SPS a type-30 unit
// carries (from its fourth byte up to the next 0x7E byte).
struct lm_layer_check_t {
    lm_pic_info_t bl;
    lm_pic_info_t el;
    bool profile_ok;  // the layer sizes agree with the profile
    bool level_ok;    // the base layer's pixel rate gives the level
};
void lm_check_avc_layers(uint32_t profile, uint32_t level, const unsigned char* bl_sps, size_t bl_sps_size,
                         const unsigned char* el_nal, size_t el_nal_size, std::vector<unsigned char>& scratch,
                         lm_layer_check_t* check);
