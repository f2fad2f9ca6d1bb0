// The track reader: turns the boxes of one track into a sequence of samples,
// from the sample tables of a "trak" in "moov" (plain files) or from the
// "traf" boxes of each "moof" (fragmented files). It never reads sample data
// and does not own the boxes: the caller keeps the current "moov" or "moof"
// in memory until the next mp4d_trackreader_init_segment.
//
// Memory: the caller asks mp4d_trackreader_query_mem for the size of the
// state, hands a block of that size (aligned for 64-bit values) to
// mp4d_trackreader_init and calls mp4d_trackreader_destroy before it
// releases the block. The only allocation the reader makes is the copy of
// the sync sample table (sized from the entries the box holds).
#pragma once

#include "mp4d_box_read.h"
#include "mp4d_nav.h"

#include <cstdint>

#define MP4D_MAX_AUXDATA 4

// Auxiliary information of one sample.
typedef struct mp4d_auxdata_t {
    mp4d_fourcc_t aux_info_type;  // "cenc" ("saiz"/"saio"), or "piff" (PIFF sample encryption box)
    uint64_t offset;              // "cenc": absolute file position; "piff": address inside the "moof" buffer
    uint32_t size;                // 0 marks an unused entry
} mp4d_auxdata_t;

// One sample. Times are in the media time scale.
typedef struct mp4d_sample_t {
    uint64_t dts;
    uint64_t cts;                  // dts + composition offset
    uint32_t flags;                // ISO/IEC 14496-12 sample_flags layout
    uint64_t pos;                  // file position of the sample data
    uint32_t size;
    uint32_t sample_description_index;
    uint16_t num_subsamples;       // 1 when the sample is not divided
    mp4d_auxdata_t aux_data[MP4D_MAX_AUXDATA];
    unsigned char iv[16];          // from "senc" (the first default_IV_size bytes)
    uint16_t num_enc_subsamples;
    const unsigned char* enc_subsamples;  // (BytesOfClearData 16, BytesOfEncryptedData 32) pairs, or null
    uint64_t presentation_time;    // cts through the edit list, modulo 2^64
    uint32_t presentation_skip;    // part of the duration before the sample's edit
    uint32_t presentation_duration;// part of the duration the edit presents
    uint8_t pic_type;              // "trik"
    uint8_t dependency_level;      // "trik"
    uint32_t samples_per_chunk;    // plain files
    uint32_t first_in_fragment;    // fragments: first sample of the first run
} mp4d_sample_t;

// The box a segment is read from ("moov" or "moof") and its file position.
typedef struct mp4d_segment_t {
    mp4d_atom_t atom;
    uint64_t position;
} mp4d_segment_t;

typedef struct mp4d_trackreader_state_t* mp4d_trackreader_t;

// Sample flag bits (ISO/IEC 14496-12, 8.8.3.1).
enum : uint32_t {
    MP4D_SAMPLE_FLAG_NON_SYNC = 0x00010000,
    MP4D_SAMPLE_DEPENDS_ON_MASK = 0x03000000,
    MP4D_SAMPLE_DEPENDS_ON_NONE = 0x02000000,  // sample_depends_on 2: an I picture
};

mp4d_error_t mp4d_trackreader_query_mem(uint64_t* state_size, uint64_t* second_size);
mp4d_error_t mp4d_trackreader_init(mp4d_trackreader_t* handle, void* memory);
// Releases what the reader holds (the sync sample copy); the caller then frees the block.
mp4d_error_t mp4d_trackreader_destroy(mp4d_trackreader_t reader);
mp4d_error_t mp4d_trackreader_set_type(mp4d_trackreader_t reader, const unsigned char major_brand[4]);
mp4d_error_t mp4d_trackreader_init_segment(mp4d_trackreader_t reader, const mp4d_segment_t* segment,
                                           uint32_t track_ID, uint32_t movie_time_scale,
                                           uint32_t media_time_scale, const uint64_t* start_time);
mp4d_error_t mp4d_trackreader_next_sample(mp4d_trackreader_t reader, mp4d_sample_t* sample);
mp4d_error_t mp4d_trackreader_next_subsample(mp4d_trackreader_t reader, const mp4d_sample_t* sample,
                                             uint64_t* position, uint32_t* size);
mp4d_error_t mp4d_trackreader_seek_to(mp4d_trackreader_t reader, uint64_t time, uint64_t* found_time);
mp4d_error_t mp4d_trackreader_get_track_ID(mp4d_trackreader_t reader, uint32_t* track_ID);
mp4d_error_t mp4d_trackreader_get_time_scale(mp4d_trackreader_t reader, uint32_t* movie_time_scale,
                                             uint32_t* media_time_scale);
mp4d_error_t mp4d_trackreader_get_stss_count(mp4d_trackreader_t reader, uint32_t* count,
                                             const uint32_t** sync_samples);
mp4d_error_t mp4d_trackreader_set_tenc(mp4d_trackreader_t reader, uint32_t isProtected, uint8_t iv_size,
                                       const unsigned char kid[16]);
mp4d_error_t mp4d_trackreader_get_cur_tenc(mp4d_trackreader_t reader, uint32_t* isProtected, uint8_t* iv_size,
                                           unsigned char kid[16]);

// Dispatch tables of the walks over "moov" and "moof".
extern const mp4d_callback_t k_dispatcher_track_reader[];
extern const mp4d_callback_t k_dispatcher_moof_reader[];
extern const mp4d_callback_t k_uuid_dispatcher_track_reader[];

// Box handlers (context: the track reader state).
mp4d_error_t tr_parse_trak(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_elst(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stsc(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_co(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stts(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_ctts(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stz(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stss(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_subs(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_saiz(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_saio(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_sdtp_moov(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stdp_moov(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_padb(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_trex(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_traf(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_tfdt(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_trun(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_sdtp_moof(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_stdp_moof(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_trik(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_senc(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t tr_parse_piff_senc(mp4d_navigator_t* nav, mp4d_atom_t atom);
