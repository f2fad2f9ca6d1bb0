// E-AC-3 / AC-3 elementary stream parser: the entry point through which the
// validators use the bitstream information library. One parser lives as long
// as the track it checks; each call takes one buffer of whole syncframes and
// returns a summary of it. Compliance rules that require values to stay
// constant compare across all buffers handed to the same parser.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VXP_ES_MAX_PROGRAMS = 8;
constexpr int VXP_ES_MAX_DEPS = 8;
constexpr int VXP_ES_MAX_ADDBSI = 64;

// One substream of the summary (26 32-bit words).
struct vxp_es_substream_t {
    uint32_t bsid;
    uint32_t bsmod;
    uint32_t fscod;
    uint32_t acmod;
    uint32_t lfeon;
    uint32_t chanmap;
    uint32_t strmtyp;
    uint32_t substreamid;
    uint32_t addbsie;
    uint32_t addbsi_len;                   // addbsil + 1 when addbsie is 1
    uint8_t addbsi[VXP_ES_MAX_ADDBSI];
};

struct vxp_es_program_t {
    uint32_t num_deps;                     // dependent substreams of the program
    vxp_es_substream_t indep;
    vxp_es_substream_t dep[VXP_ES_MAX_DEPS];
};

// Summary of one buffer; zero-filled by each call before it is filled.
struct vxp_es_info_t {
    uint32_t little_endian;                // 1: words stored low byte first
    uint32_t data_rate;                    // overall kbps so far, truncated
    uint32_t access_units;                 // 1536-sample access units in the buffer
    uint32_t programs;                     // independent substreams in the last timeslice
    vxp_es_program_t program[VXP_ES_MAX_PROGRAMS];
};

struct vxp_es_parser_t;

// Results of vxp_es_parser.
enum : int {
    VXP_ES_OK = 0,             // parsed, no compliance failure recorded
    VXP_ES_COMPLIANCE = 1,     // parsed (or cut short by an incomplete last frame), failure recorded
    VXP_ES_ERROR = 2,          // input or frame error, or no parser
};

// flag nonzero: detail level 2. Returns nullptr when memory runs out.
vxp_es_parser_t* vxp_es_parser_new(int flag);
// 2 when parser is nullptr, else 0.
int vxp_es_parser_delete(vxp_es_parser_t* parser);
int vxp_es_parser(const uint8_t* buf, size_t size, vxp_es_parser_t* parser, vxp_es_info_t* info);

// The header fields of one AC-3 or E-AC-3 syncframe that give its length
// and the time it covers (ETSI TS 102 366 5.3 and E.1.2): bsid 0 to 8 is
// AC-3 (frame size from frmsizecod, 1536 samples), 11 to 16 E-AC-3 (frame
// size from frmsiz, 256 samples per audio block).
struct vxp_syncframe_t {
    uint32_t bsid;
    uint32_t frame_bytes;
    uint32_t samples;
    uint32_t sample_rate;   // Hz
    uint32_t strmtyp;       // E-AC-3: 0 independent, 1 dependent, 2 independent (AC-3 converted); AC-3: 0
    uint32_t substreamid;   // E-AC-3; AC-3: 0
};
// Reads the header of the syncframe at data (size bytes available, at
// least 6 needed). 0, or 1 when no syncword is there or a field holds a
// reserved value.
int vxp_syncframe_header(const uint8_t* data, size_t size, vxp_syncframe_t* frame);
