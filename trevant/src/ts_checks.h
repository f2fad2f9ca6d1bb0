// Checks that the transport stream demultiplexer calls at fixed points:
// the PMT descriptor parsers and the program checks (after each PMT
// packet), the PES start rules and the payload checks of complete audio
// PES packets. The checks keep their own state record, which the
// demultiplexer owns and hands to them.
//
// A rule about a field a descriptor does not carry does not fire.
#pragma once

#include "ts_records.h"

#include <cstdint>
#include <string>

struct hls_expectations_t;  // what the master playlist promises (hls_master.h)
struct vxp_es_parser_t;

struct ts_parser_slot_t {
    uint32_t pid;
    vxp_es_parser_t* parser;
};

// What the checks of one segment keep and read: the master playlist's
// promises (none: no expectation checks), the E-AC-3 parser instance of
// each audio PID, and the ES statistics of the segment, whose PES start
// counts the payload checks read and to which they add the frame count and
// frame duration of each audio PID.
struct ts_check_state_t {
    const hls_expectations_t* expectations = nullptr;
    ts_es_summary_t* summary = nullptr;
    ts_parser_slot_t parsers[TS_MAX_AUDIO] = {};
    int32_t parser_count = 0;
};

// Releases the E-AC-3 parser instances of the state.
void ts_check_state_release(ts_check_state_t* checks);

// Descriptor parsers; bytes start at the tag and hold length + 2 bytes.
// Each returns 0, or 11 when a descriptor rule fails.
int ts_parse_eac3_descriptor(const uint8_t* bytes, ts_eac3_descriptor_fields* fields);
int ts_parse_ac4_descriptor(const uint8_t* bytes, ts_ac4_descriptor_fields* fields);
int ts_parse_hdr_descriptor(const uint8_t* bytes, ts_hdr_descriptor_fields* fields);

// Keeps the HDR-video entries (containing "lma" or "lmh") of a codec list,
// joined by commas; true when the result is exactly one 10-character entry
// such as lmhe.05.06 (profile: characters 5-6, level: 8-9).
bool hls_extract_hdr_codecs(const std::string& codecs, std::string* result);

// Program checks over the first parsed program (psi->program_count >= 1
// when called) and the expectation record of the check state. Returns the OR of
// the codes of the rules that failed.
int ts_check_program(ts_check_state_t* checks, const ts_psi_t* psi);

// stream_id rules at the start of a PES, called once stream_id and
// PES_packet_length are in the context (the PID is pes->pid): stream_id
// against the stream_type and descriptors of the PMT. Returns 0, or 11
// (the caller then empties the context and drops the rest of that PES).
int ts_check_pes_start(ts_pes_t* pes, const uint8_t* packet, ts_check_state_t* checks, const ts_psi_t* psi);

// PTS against DTS, called once the timestamps of the PES header are in the
// context. Returns 0, or 11 (the PES is still collected).
int ts_check_pes_pts_dts(ts_pes_t* pes);

// Checks of a complete audio PES payload with stream_id 0xBD; may store
// the frame count and frame duration of the PID in the ES summary.
int ts_check_pes_payload(ts_pes_t* pes, ts_check_state_t* checks, const ts_psi_t* psi);

// Checks of one E-AC-3 PES payload against its descriptor; returns 0, 10
// (the E-AC-3 library failed) or 11.
int ts_check_eac3_pes(const ts_eac3_descriptor_fields* d, ts_pes_t* pes, ts_check_state_t* checks);

// Frame walk of one AC-4 PES payload of pes->pid; returns 0, 5 (a frame
// cannot be walked or its TOC cannot be parsed) or 11.
int ts_check_ac4_pes(const uint8_t* payload, uint32_t size, uint32_t pid, ts_check_state_t* checks);

// E-AC-3 parser instance of a PID, created on first use; none when no
// instance can be made. The state releases the instances.
vxp_es_parser_t* vxp_parser_for_pid(ts_check_state_t* checks, uint32_t pid);
