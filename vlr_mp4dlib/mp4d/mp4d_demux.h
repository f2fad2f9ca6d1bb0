// The demuxer: parses one top-level box at a time in the caller's buffer and
// answers queries about it (file type, movie and tracks, sample
// descriptions, progressive download, base location, segment and random
// access indexes, metadata). It allocates nothing: the caller hands it two
// zeroed blocks whose sizes mp4d_demuxer_query_mem reports.
#pragma once

#include "mp4d_nav.h"

#include <cstdint>

typedef struct mp4d_version_t {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
} mp4d_version_t;

// File type ("ftyp"/"styp").
typedef struct mp4d_ftyp_info_t {
    mp4d_fourcc_t major_brand;
    uint32_t minor_version;
    uint32_t num_compat_brands;
    const unsigned char* compat_brands;  // 4 bytes each, in file order
} mp4d_ftyp_info_t;

typedef struct mp4d_movie_info_t {
    uint32_t num_tracks;
    uint32_t time_scale;
    uint64_t duration;
} mp4d_movie_info_t;

typedef struct mp4d_stream_info_t {
    uint32_t track_id;
    uint32_t flags;
    uint32_t time_scale;
    uint64_t duration;
    uint16_t language;
    mp4d_fourcc_t hdlr;
    mp4d_fourcc_t codec;
    uint32_t num_sample_descriptions;
    uint32_t width;   // 16.16 fixed point
    uint32_t height;  // 16.16 fixed point
    uint32_t video_header_present;
} mp4d_stream_info_t;

// Track encryption defaults ("tenc" or the PIFF track encryption box).
typedef struct mp4d_crypt_info_t {
    uint32_t default_isProtected;
    uint8_t default_IV_size;
    unsigned char default_KID[16];
} mp4d_crypt_info_t;

// One decoded sample entry. Pointers point into the "moov" box.
typedef struct mp4d_sampleentry_t {
    uint16_t data_reference_index;
    mp4d_fourcc_t dsi_type;             // configuration box type
    union {
        uint64_t dsi_size;              // audio/video: configuration payload size
        const char* subt_namespace;     // subtitles
    };
    union {
        const unsigned char* dsi;       // audio/video: configuration payload
        const char* schema_location;    // subtitles
    };
    union {
        mp4d_fourcc_t original_format;  // protected entries: "frma" data_format
        const char* auxiliary_mime_types;
    };
    uint64_t subt_string_sizes[3];     // subtitles: bytes of each string before its NUL
                                       // (or the end of the entry)
    mp4d_crypt_info_t crypt_info;
    uint64_t child_area_size;
    const unsigned char* child_area;
    uint16_t channelcount_width;   // audio: channelcount; video: width
    uint16_t samplesize_height;    // audio: samplesize; video: height
    uint32_t samplerate_depth;     // audio: samplerate (Hz); video: depth
    uint32_t flags_aspect;         // audio: PCM format flags; video: "pasp" present
    uint32_t version_hspacing;     // audio: sound version; video: hSpacing
    uint32_t vspacing;
    char compressorname[32];
    uint32_t has_avcC;
    uint32_t has_hvcC;
    uint32_t has_lmcC;
    uint32_t has_lmvC;
    uint32_t has_avcE;
    uint32_t has_hvcE;
    uint32_t dependent_track_id;
    uint64_t hdr_dsi_size;
    const unsigned char* hdr_dsi;
    uint64_t el_dsi_size;
    const unsigned char* el_dsi;
    mp4d_fourcc_t hdr_entry_type;
    uint32_t media_time_scale;     // filled in by the player
} mp4d_sampleentry_t;

typedef struct mp4d_bloc_info_t {
    const unsigned char* base_location;
    uint64_t base_location_size;
    const unsigned char* purchase_location;
    uint64_t purchase_location_size;
    const unsigned char* reserved;
    uint64_t reserved_size;
} mp4d_bloc_info_t;

typedef struct mp4d_pdin_pair_t {
    uint32_t rate;
    uint32_t initial_delay;
} mp4d_pdin_pair_t;

typedef struct mp4d_metadata_t {
    mp4d_fourcc_t type;
    uint32_t header_size;
    uint64_t size;
    const unsigned char* payload;
} mp4d_metadata_t;

typedef struct mp4d_id3v2_tag_t {
    const unsigned char* data;
    uint64_t size;
    uint16_t language;
} mp4d_id3v2_tag_t;

typedef struct mp4d_meta_info_t {
    mp4d_fourcc_t type;   // handler_type of the last "meta" parsed
    mp4d_atom_t content;  // box holding the metadata of that type
} mp4d_meta_info_t;

// Track information block: the scratch block of the demuxer.
typedef struct mp4d_trackinfo_t {
    uint32_t wanted_sample_description;
    uint32_t entries_present;  // sample entries actually found in "stsd"
    mp4d_stream_info_t stream_info;
    mp4d_sampleentry_t sample_entry;
    mp4d_fourcc_t scheme_type;
    uint32_t scheme_version;
    mp4d_crypt_info_t crypt_info;
} mp4d_trackinfo_t;

typedef struct mp4d_moov_info_t {
    uint32_t num_tracks;
    uint32_t time_scale;
    uint64_t duration;
    mp4d_meta_info_t meta;
} mp4d_moov_info_t;

typedef struct mp4d_pdin_info_t {
    uint32_t entry_count;
    uint32_t requested_rate;
    mp4d_pdin_pair_t upper;
    mp4d_pdin_pair_t lower;
} mp4d_pdin_info_t;

// Demuxer state: the first block.
typedef struct mp4d_demuxer_state_t {
    mp4d_atom_t atom;            // current top-level box
    uint64_t atom_position;      // its file position, as given by the caller
    uint32_t trak_counter;
    union {
        mp4d_ftyp_info_t ftyp;
        mp4d_moov_info_t moov;
        mp4d_pdin_info_t pdin;
        mp4d_bloc_info_t bloc;
    } info;
    mp4d_fourcc_t hdlr_type;
    const unsigned char* hdlr_name;
    uint64_t hdlr_name_size;     // bytes from the name to the end of its "hdlr" box
    mp4d_meta_info_t meta;
    mp4d_fourcc_t meta_request;  // metadata type searched in "udta"
    uint32_t id3v2_index;
    mp4d_atom_t udta;
    mp4d_atom_t selected;
    const mp4d_callback_t* trak_dispatcher;
    mp4d_trackinfo_t* trackinfo;  // set only while a track query runs
    mp4d_trackinfo_t* scratch;    // the track information block
    uint32_t atom_complete;       // the whole current box is in the caller's data
    mp4d_navigator_t navigator;
    // Item lookup state of mp4d_demuxer_get_meta_item.
    mp4d_atom_t idat;
    uint16_t item_id;
    uint32_t item_found;
    uint64_t item_offset;
    uint64_t item_length;
    uint32_t ainf_found;
} mp4d_demuxer_state_t;

typedef mp4d_demuxer_state_t* mp4d_demuxer_t;

extern const mp4d_callback_t k_main_dispatcher_list[];
extern const mp4d_callback_t k_trak_dispatcher_list[];
extern const mp4d_callback_t k_uuid_dispatcher_list[];

const mp4d_version_t* mp4d_get_version();

mp4d_error_t mp4d_demuxer_query_mem(uint64_t* state_size, uint64_t* scratch_size);
mp4d_error_t mp4d_demuxer_init(mp4d_demuxer_t* handle, void* state_mem, void* scratch_mem);
mp4d_error_t mp4d_demuxer_parse(mp4d_demuxer_t handle, const unsigned char* data, uint64_t length,
                                int is_eof, uint64_t position, uint64_t* needed);
mp4d_error_t mp4d_demuxer_get_type(mp4d_demuxer_t handle, unsigned char type[4]);
mp4d_error_t mp4d_demuxer_get_atom(mp4d_demuxer_t handle, mp4d_atom_t* atom);
mp4d_error_t mp4d_demuxer_get_movie_info(mp4d_demuxer_t handle, mp4d_movie_info_t* info);
mp4d_error_t mp4d_demuxer_get_stream_info(mp4d_demuxer_t handle, uint32_t track_index,
                                          mp4d_stream_info_t* info);
mp4d_error_t mp4d_demuxer_get_sampleentry(mp4d_demuxer_t handle, uint32_t track_index,
                                          uint32_t sample_description_index,
                                          mp4d_sampleentry_t* entry);
mp4d_error_t mp4d_demuxer_get_ftyp_info(mp4d_demuxer_t handle, mp4d_ftyp_info_t* info);
mp4d_error_t mp4d_demuxer_get_bloc_info(mp4d_demuxer_t handle, mp4d_bloc_info_t* info);
mp4d_error_t mp4d_demuxer_get_pdin_pair(mp4d_demuxer_t handle, uint32_t rate,
                                        mp4d_pdin_pair_t* lower, mp4d_pdin_pair_t* upper);
mp4d_error_t mp4d_demuxer_get_meta_item(mp4d_demuxer_t handle, uint16_t item_id,
                                        const unsigned char** data, uint64_t* size);
mp4d_error_t mp4d_demuxer_get_metadata(mp4d_demuxer_t handle, uint32_t type, mp4d_metadata_t* md);
mp4d_error_t mp4d_demuxer_get_id3v2_tag(mp4d_demuxer_t handle, uint32_t index, mp4d_id3v2_tag_t* tag);
mp4d_error_t mp4d_demuxer_fragment_for_time(const unsigned char* data, uint64_t length, uint32_t track_id,
                                            uint64_t time, uint64_t* moof_offset, uint64_t* entry_time);
mp4d_error_t mp4d_demuxer_read_mfro(const unsigned char* data, uint64_t length, uint32_t* mfra_size);
mp4d_error_t mp4d_demuxer_get_sidx_entry(mp4d_demuxer_t handle, uint32_t entry_index, uint64_t* offset,
                                         uint32_t* size, uint64_t* time);
mp4d_error_t mp4d_demuxer_get_sidx_offset(mp4d_demuxer_t handle, uint64_t time, uint64_t* out_time,
                                          uint64_t* offset, uint32_t* size, uint32_t* index);

// Box handlers (context: the demuxer state).
mp4d_error_t mp4d_parse_ftyp(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_pdin(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_bloc(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_moov(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_mvhd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_trak(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_mehd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_mfhd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_udta(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_meta(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_hdlr(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_tkhd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_tref(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_mdia(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_mdhd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_vmhd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_tfra(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_meta_iloc(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_idat(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_iloc(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_ainf(mp4d_navigator_t* nav, mp4d_atom_t atom);
// Sample descriptions and protection boxes.
mp4d_error_t mp4d_parse_stsd(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_frma(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_schm(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t mp4d_parse_tenc(mp4d_navigator_t* nav, mp4d_atom_t atom);
