// Timeslice analysis and compliance checks. A timeslice runs from one
// independent frame with substream ID 0 (I0) up to the next one and holds up
// to 8 programs (independent substreams I0..I7), each with up to 8 dependent
// substreams (D0..D7) (A/52 Annex E clause E.3.8).
#pragma once

#include <cstdint>

#include "vxpi_bsi.h"

constexpr int VXPI_NUM_RESULTS = 193;  // entry 0 overall failure flag, entry k + 1 status of code k
constexpr int VXPI_MAX_PROGRAMS = 8;
constexpr int VXPI_MAX_DEPS = 8;
constexpr int VXPI_NUM_CHANLOCS = 16;  // channel-map locations, 0x8000 >> i

// Compliance result status values.
enum : int8_t { VXPI_ST_PASS = 0, VXPI_ST_FAIL = 1, VXPI_ST_WARN = 2 };

// Compliance modes.
enum : int {
    VXPI_MODE_NONE = 0,
    VXPI_MODE_PRIMARY = 1,          // E-AC-3 programs (HD DVD primary audio rules)
    VXPI_MODE_BLURAY_PRIMARY = 2,
    VXPI_MODE_HDDVD_SECONDARY = 3,
    VXPI_MODE_BLURAY_SECONDARY = 4,
};

using vxpi_results_t = int8_t[VXPI_NUM_RESULTS];

struct vxpi_frame_info_t {
    int16_t present;
    int16_t acmod;
    int32_t given_words;          // words handed over with the frame
    int16_t first_words_present;
    uint16_t first_words[16];
    int16_t extra_present;
    uint16_t extra_word;
    int32_t crc_status;           // -1 unknown, 0 none, 1 full-frame, 2 partial-frame error
    float data_rate;              // kbps
    int32_t frame_bytes;
    int16_t blocks;
    int16_t lfeon;
    int16_t nfchans;
    int16_t nchans;
    int32_t words;                // words per frame
    int32_t samplerate;
    int32_t source_samplerate;    // samplerate, doubled when sourcefscod is set
    int16_t convsync;
    int16_t bsid;
    int16_t strmtyp;
    int16_t substreamid;
    vxpi_bsi_t bsi;
    uint16_t chanmap;             // dependent frames
    int16_t chanloc[VXPI_NUM_CHANLOCS];
    // Metadata flags used by the secondary-audio rules.
    int16_t mixmdate;
    int16_t pgmscle;
    int16_t extpgmscle;
    int16_t paninfoe;
    int16_t mixdef;
    int16_t premixcmpsel;
    int16_t drcsrc;
    int16_t extpgmlscle;
    int16_t extpgmcscle;
    int16_t extpgmrscle;
    int16_t extpgmlsscle;
    int16_t extpgmrsscle;
    int16_t extpgmlfescle;

    bool operator==(const vxpi_frame_info_t&) const = default;
};

struct vxpi_program_t {
    int16_t chan_present[VXPI_NUM_CHANLOCS];  // in channel-map order; index 15 is LFE
    int16_t num_deps;
    int16_t total_chans;          // channels named by the program's combined channel map
    int16_t lfe_chans;            // of which LFE or LFE2
    float data_rate;              // kbps, sum of the frames
    int32_t words;                // words per timeslice
    int32_t crc_status;
    // Converter sync bookkeeping of the independent frame (program 0 only):
    // I0 frames since the last frame with convsync set (0 for the stream's
    // first I0 frame), and the count including this frame for the end check.
    int16_t cs_first;
    int32_t cs_gap;
    int32_t cs_run;
    vxpi_frame_info_t indep;
    vxpi_frame_info_t dep[VXPI_MAX_DEPS];

    bool operator==(const vxpi_program_t&) const = default;
};

struct vxpi_timeslice_t {
    int16_t num_programs;
    int8_t results[VXPI_NUM_RESULTS];
    vxpi_program_t programs[VXPI_MAX_PROGRAMS];
    // Records written since the timeslice was initialised, per program: bit 0
    // the program's own fields and its independent frame, bit 1 + k dependent
    // frame k. A record whose bit is clear still holds its initial state (no
    // frame present), so a reset or a copy of a timeslice touches only the
    // marked records (a timeslice is about 40 KiB, one frame about 600 bytes)
    // and the checks look for present frames among them only. Timeslices are
    // filled by tsi_procframe alone, which keeps the marks.
    uint16_t written[VXPI_MAX_PROGRAMS];
};

struct vxpi_tsi_state_t {
    int64_t ts_count;             // timeslices completed
    int64_t frame_count;
    float play_time;              // seconds
    float overall_rate;           // kbps, mean over the timeslices
    float prev_mean;
    int32_t crc_status;
    vxpi_timeslice_t cur;
    vxpi_timeslice_t prev;
    int8_t results[VXPI_NUM_RESULTS];
    // Bookkeeping of the running analysis.
    int16_t last_program;         // program of the last independent frame, -1 none
    int32_t cs_since;             // I0 frames since the last convsync bit (stream start counts)
    int16_t seen_i0;
};

// Answer of tsi_procframe / the tool interface.
struct vxpi_tsi_answer_t {
    int16_t ts_complete;
    const vxpi_tsi_state_t* result;
};

int tsi_sysinit(vxpi_tsi_state_t* st);
int tsi_procframe(const vxpi_bsi_t* bsi, int32_t crc_status, int mode, int32_t given_words,
                  const uint16_t* first_words, const uint16_t* extra_word, vxpi_tsi_state_t* st,
                  vxpi_tsi_answer_t* answer);
int tsi_flush(int mode, vxpi_tsi_state_t* st);
// Initialises every field of ts.
int tsi_tsinit(vxpi_timeslice_t* ts);
// Returns a timeslice that tsi_tsinit initialised and only tsi_procframe
// filled since to its initial state, resetting the records it marked written.
int tsi_tsreset(vxpi_timeslice_t* ts);
// Makes dst equal to src (both kept as tsi_tsreset requires), copying the
// records that either of them marked written.
void tsi_tscopy(vxpi_timeslice_t* dst, const vxpi_timeslice_t* src);
int tsc_tsinit(int8_t* results);
int tsi_handle_new_ts(int mode, vxpi_tsi_state_t* st);
// 0 when the two timeslices hold the same frames (results are not compared).
int tsi_compare_ts(const vxpi_timeslice_t* a, const vxpi_timeslice_t* b);
int tsi_determinestatus(int32_t crc_status, int32_t* field);

int tsc_chkts(int mode, vxpi_timeslice_t* ts, int8_t* stream_results);
int tsc_chkfrm(int mode, const vxpi_frame_info_t* frm, int8_t* results);
int tsc_chkprg(int mode, int eos, const vxpi_timeslice_t* prev, vxpi_timeslice_t* cur, int8_t* stream_results,
               int has_prev);
// Merges timeslice results into stream results (1 stays 1, 2 may become 1).
void tsc_merge(const int8_t* src, int8_t* dst);
