// Sample table iterators (ISO/IEC 14496-12, 8.6-8.8; ISO/IEC 23001-7, 7).
//
// Each iterator reads one table box in place, entry by entry, as samples are
// delivered; none decodes a table as a whole. An iterator starts with a
// read window over the table payload; a window whose cursor is null means
// the table is absent. Reaching the end of a table gives MP4D_E_NEXT_SEGMENT;
// an entry that the table announces but the box does not hold gives
// MP4D_E_INVALID_ATOM (the box is truncated), never a read past the box.
//
// The iterators allocate nothing, except the sync sample iterator, which
// keeps a host-order copy of the sync sample numbers sized from the entries
// the box really holds.
#pragma once

#include "mp4d_buffer.h"

#include <cstdint>
#include <memory>

// Time to sample ("stts", decode deltas) or composition offsets ("ctts").
// The iterator stands on a sample: `delivered` is the index of the next
// sample, `decode_time` and `value` describe sample `delivered - 1`.
typedef struct mp4d_tts_t {
    mp4d_buffer_t buf;
    mp4d_buffer_t first;    // window standing on the first entry (restarts)
    uint32_t is_stts;       // non-zero: decode deltas; zero: composition offsets
    uint8_t version;
    uint32_t entry_count;
    uint32_t entries_read;
    uint64_t delivered;     // samples delivered (index of the next sample)
    uint64_t decode_time;   // decode time of the sample stood on ("stts")
    uint32_t sample_count;  // of the current entry
    uint32_t value;         // sample_delta or sample_offset of the current entry
    uint32_t used;          // samples of the current entry used
} mp4d_tts_t;

// Sample sizes ("stsz" or the compact "stz2").
typedef struct mp4d_stsz_t {
    mp4d_buffer_t buf;
    mp4d_buffer_t first;    // window standing on the first entry (random access)
    uint32_t sample_size;   // constant size, 0 when sizes are listed
    uint32_t sample_count;
    uint32_t field_size;    // bits per entry: 4, 8, 16 or 32
    uint32_t delivered;
    uint8_t last_byte;      // 4-bit fields: the byte holding the next low nibble
} mp4d_stsz_t;

// Sample to chunk ("stsc").
typedef struct mp4d_stsc_t {
    mp4d_buffer_t buf;
    uint32_t entry_count;
    uint32_t entries_read;
    uint32_t chunk;              // current chunk number (1-based)
    uint32_t samples_per_chunk;  // of the current entry
    uint32_t sample_description_index;
    uint32_t next_first_chunk;   // first_chunk of the next entry, all ones after the last
    uint32_t index_in_chunk;     // index of the next sample within the current chunk
} mp4d_stsc_t;

// Chunk offsets ("stco" or "co64").
typedef struct mp4d_co_t {
    mp4d_buffer_t buf;
    uint32_t entry_count;
    uint32_t entries_read;
    uint32_t is_64;
} mp4d_co_t;

// Sync samples ("stss"). Sample numbers count from 1.
typedef struct mp4d_stss_t {
    mp4d_buffer_t buf;
    uint32_t entries_left;
    uint32_t last_sync;       // last sync sample number read
    uint32_t current;         // number of the sample last asked about
    uint32_t entry_count;     // entries copied (those the box really holds)
    std::unique_ptr<uint32_t[]> copy;  // the sync sample numbers, host order
} mp4d_stss_t;

// Edit list ("elst").
typedef struct mp4d_elst_t {
    mp4d_buffer_t buf;
    mp4d_buffer_t first;         // window standing on the first entry (restarts)
    uint8_t version;
    uint32_t entry_count;
    uint32_t entries_left;
    uint32_t media_time_scale;
    uint32_t movie_time_scale;
    uint32_t has_current;        // an entry has been read since the last restart
    uint64_t segment_duration;   // current edit, movie time scale
    int64_t media_time;          // current edit, media time scale; -1: empty edit
    int16_t media_rate_integer;
    int64_t last_media_time;     // last non-empty media_time read (-1 before one)
    uint64_t accumulated;        // duration of the edits before the current one (movie scale)
    uint32_t dwell;              // the edit chosen last is a dwell edit (rate 0)
} mp4d_elst_t;

// One value per sample: "sdtp" (8 bits), "stdp" (16 bits), "trik" (8 bits).
typedef struct mp4d_sdtp_t {
    mp4d_buffer_t buf;
    uint32_t sample_count;
    uint32_t delivered;
} mp4d_sdtp_t;
typedef mp4d_sdtp_t mp4d_stdp_t;
typedef mp4d_sdtp_t mp4d_trik_t;

// Sample encryption ("senc", ISO/IEC 23001-7, 7.2).
typedef struct mp4d_senc_t {
    mp4d_buffer_t buf;
    uint32_t flags;
    uint32_t sample_count;
    uint32_t delivered;
} mp4d_senc_t;

// Padding bits ("padb").
typedef struct mp4d_padb_t {
    mp4d_buffer_t buf;
    uint32_t sample_count;
    uint32_t delivered;
    uint8_t last_byte;
} mp4d_padb_t;

// Subsample information ("subs").
typedef struct mp4d_subs_t {
    mp4d_buffer_t buf;
    uint8_t version;
    uint32_t entries_left;
    uint64_t current;          // number of the current sample (from 1)
    uint64_t next_described;   // number of the next sample that has an entry
    uint16_t subsample_count;  // of that entry
    uint32_t unread;           // subsample entries of the last description not read yet
    uint32_t expected;         // sizes still to deliver for the current sample
    uint64_t offset;           // byte offset within the current sample
} mp4d_subs_t;

// Auxiliary information sizes ("saiz").
typedef struct mp4d_saiz_t {
    mp4d_buffer_t buf;
    mp4d_fourcc_t aux_info_type;
    uint8_t default_sample_info_size;
    uint32_t samples_left;
} mp4d_saiz_t;

// Auxiliary information offsets ("saio").
typedef struct mp4d_saio_t {
    mp4d_buffer_t buf;
    uint8_t version;
    mp4d_fourcc_t aux_info_type;
    uint32_t entry_count;
    uint32_t entries_left;
} mp4d_saio_t;

// Time to sample. kind non-zero: "stts"; zero: "ctts".
mp4d_error_t mp4d_tts_init(mp4d_tts_t* it, const mp4d_atom_t* box, int kind);
mp4d_error_t mp4d_tts_get_stts_next(mp4d_tts_t* it, uint64_t* decode_time, uint32_t* duration);
mp4d_error_t mp4d_tts_get_ctts_next(mp4d_tts_t* it, uint32_t* offset);
// Random access. For "stts" value is the decode time and duration is
// required; for "ctts" value is the composition offset and duration must be null.
mp4d_error_t mp4d_tts_get_ts(mp4d_tts_t* it, uint64_t sample_index, uint64_t* value, uint32_t* duration);

mp4d_error_t mp4d_stsz_init(mp4d_stsz_t* it, const mp4d_atom_t* box, int compact);
mp4d_error_t mp4d_stsz_get_next(mp4d_stsz_t* it, uint32_t* size);
mp4d_error_t mp4d_stsz_get(mp4d_stsz_t* it, uint32_t sample_index, uint32_t* size);

mp4d_error_t mp4d_stsc_init(mp4d_stsc_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_stsc_get_next(mp4d_stsc_t* it, uint32_t* chunk, uint32_t* sample_description_index,
                                uint32_t* index_in_chunk);

mp4d_error_t mp4d_co_init(mp4d_co_t* it, const mp4d_atom_t* box, int is_64);
mp4d_error_t mp4d_co_get_next(mp4d_co_t* it, uint64_t* offset);

// A null box makes every sample a sync sample.
mp4d_error_t mp4d_stss_init(mp4d_stss_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_stss_get_next(mp4d_stss_t* it, uint32_t* is_sync);
// Drops the window and the copy.
void mp4d_stss_clear(mp4d_stss_t* it);

// A null box maps media times one to one.
mp4d_error_t mp4d_elst_init(mp4d_elst_t* it, const mp4d_atom_t* box, uint32_t media_time_scale,
                            uint32_t movie_time_scale);
// Maps a composition time t (media time scale) of a sample of duration d
// through the edit list. presentation_time is taken modulo 2^64: a sample
// that starts before its edit gets the two's complement of the negative time.
mp4d_error_t mp4d_elst_get_presentation_time(mp4d_elst_t* it, uint64_t media_time, uint32_t duration,
                                             uint64_t* presentation_time, uint32_t* skipped,
                                             uint32_t* presented);

mp4d_error_t mp4d_sdtp_init(mp4d_sdtp_t* it, const mp4d_atom_t* box, uint32_t sample_count);
mp4d_error_t mp4d_sdtp_get_next(mp4d_sdtp_t* it, uint8_t* dependency);
mp4d_error_t mp4d_stdp_init(mp4d_stdp_t* it, const mp4d_atom_t* box, uint32_t sample_count);
mp4d_error_t mp4d_stdp_get_next(mp4d_stdp_t* it, uint16_t* priority);
// sample_count 0: one entry per payload byte after version and flags.
mp4d_error_t mp4d_trik_init(mp4d_trik_t* it, const mp4d_atom_t* box, uint32_t sample_count);
mp4d_error_t mp4d_trik_get_next(mp4d_trik_t* it, uint8_t* pic_type, uint8_t* dependency_level);

mp4d_error_t mp4d_senc_init(mp4d_senc_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_senc_get_next(mp4d_senc_t* it, unsigned char* iv, uint32_t iv_size, uint16_t* subsample_count,
                                const unsigned char** subsamples);

mp4d_error_t mp4d_padb_init(mp4d_padb_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_padb_get_next(mp4d_padb_t* it, uint8_t* pad);

// A null box means no subsample information: every sample is one subsample.
mp4d_error_t mp4d_subs_init(mp4d_subs_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_subs_get_next_count(mp4d_subs_t* it, uint16_t* count);
mp4d_error_t mp4d_subs_get_next_size(mp4d_subs_t* it, uint32_t sample_size, uint32_t* size, uint32_t* offset);

mp4d_error_t mp4d_saiz_init(mp4d_saiz_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_saiz_get_next_size(mp4d_saiz_t* it, uint8_t* size);

mp4d_error_t mp4d_saio_init(mp4d_saio_t* it, const mp4d_atom_t* box);
mp4d_error_t mp4d_saio_get_next(mp4d_saio_t* it, uint64_t default_offset, uint64_t* offset);
