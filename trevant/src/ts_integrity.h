// Integrity of the transport stream layer of one segment (ISO/IEC 13818-1;
// the first- and second-priority indicators of ETSI TR 101 290 that apply to
// a file): continuity counters, transport_error_indicator,
// transport_scrambling_control, the CRC_32 of PAT and PMT sections, the
// repetition of PAT and PMT, PMT changes, PCR spacing and jumps, PTS gaps
// and decoding order of every elementary stream, and PIDs that no PMT
// references. The demultiplexer feeds it every packet, every complete
// section and every PES header; it reports each finding with the PID, the
// packet number and byte offset and the measured value next to the limit.
//
// The record is part of the demultiplexer's per-segment state: fixed
// arrays indexed by PID, so nothing is allocated per packet.
#pragma once

#include "hls_measure.h"
#include "ts_records.h"

#include <cstdint>
#include <cstring>

constexpr uint32_t TS_PID_COUNT = 8192;

// Limits, in the clocks the checks compare (27 MHz for PCR, 90 kHz for PTS).
constexpr int64_t TS_PCR_TICKS_PER_MS = 27000;
// ISO/IEC 13818-1 2.7.2: at most 0.1 s between PCRs of a program; also the
// range 0 to 100 ms of TR 101 290 2.3b (PCR_discontinuity_indicator_error).
constexpr int64_t TS_PCR_MAX_INTERVAL = 100 * TS_PCR_TICKS_PER_MS;
// TR 101 290 2.3a (PCR_repetition_error) as the DVB profile has it (TR 101
// 290 up to V1.3.1, ETSI TS 101 154): 40 ms.
constexpr int64_t TS_PCR_DVB_INTERVAL = 40 * TS_PCR_TICKS_PER_MS;
// TR 101 290 1.3a and 1.5a (PAT_error_2, PMT_error_2): a PAT and each PMT
// at least every 0.5 s.
constexpr int64_t TS_PSI_MAX_GAP = 500 * TS_PCR_TICKS_PER_MS;
// ISO/IEC 13818-1 2.7.4 and TR 101 290 2.5 (PTS_error): at most 0.7 s
// between the PTS of an elementary stream.
constexpr int64_t TS_PTS_MAX_GAP = 63000;
// Largest PAT or PMT section (ISO/IEC 13818-1 2.4.4.3: section_length at
// most 1021).
constexpr uint32_t TS_PSI_SECTION_MAX = 1024;
// Findings of one kind listed per segment; the rest are counted in one line.
constexpr uint32_t TS_MAX_LISTED = 10;

// What the playlist says about the segment.
struct ts_integrity_options_t {
    bool hls_segment = false;  // an HLS media segment without EXT-X-MAP (RFC 8216 3.2: PAT and PMT first)
    bool encrypted = false;    // the playlist declares the segment encrypted (scrambled packets allowed)
    // A byte range of an I-frame playlist, with the PAT and PMT read from
    // elsewhere in the file: its packets do not follow on from what comes
    // before them, so the counter, PCR, PTS-step and PSI-repetition rules
    // do not apply.
    bool iframe_range = false;
};

// The continuity counters one segment of a rendition leaves for the next.
struct ts_cc_carry_t {
    bool valid = false;          // a previous segment left its counters
    bool discontinuity = false;  // EXT-X-DISCONTINUITY before the next segment
    uint8_t cc_plus1[TS_PID_COUNT] = {};  // last continuity_counter + 1; 0: PID not seen
};

// Timestamps of one registered elementary stream (a PES context of the
// demultiplexer): what the timestamp checks compare with, and what the
// segment measurements are made from.
struct ts_es_clock_t {
    uint32_t pid = TS_NO_PID;
    int64_t last_pts = -1;
    int64_t last_decode = -1;     // DTS, or PTS where there is no DTS
    uint32_t generation = 0;      // time-base generation of last_pts and last_decode
    // Measurements.
    int64_t first_pts = -1;       // of the first PES with a PTS
    int64_t min_pts = -1;         // unwrapped around first_pts
    int64_t max_pts = -1;
    uint64_t pts_count = 0;
    int64_t max_pts_unit = -1;    // duration of the PES holding max_pts (audio frames), -1 unknown
    bool one_time_base = true;     // no time-base change inside the segment
    hls_frame_steps_t steps;      // decoding times, unwrapped like the PTS
};

enum ts_finding_kind_t : uint32_t {
    TS_FIND_CC = 0,
    TS_FIND_TEI,
    TS_FIND_CRC,
    TS_FIND_PSI_GAP,
    TS_FIND_PCR,
    TS_FIND_PTS_GAP,
    TS_FIND_DTS,
    TS_FIND_DECODE_ORDER,
    TS_FIND_KINDS,
};

struct ts_pid_state_t {
    uint8_t cc_plus1 = 0;      // last continuity_counter of a payload packet + 1; 0: none yet
    uint8_t copies = 0;        // times the last payload packet was repeated
    uint8_t scrambling_reported = 0;
    uint8_t seen = 0;
    uint32_t packets = 0;
    uint64_t fingerprint = 0;  // of the last payload packet, for duplicates
};

struct ts_pcr_track_t {
    uint32_t pid = TS_NO_PID;
    int64_t last_pcr = -1;     // 27 MHz
    uint64_t over_dvb = 0;     // intervals above TS_PCR_DVB_INTERVAL (and within TS_PCR_MAX_INTERVAL)
    int64_t worst = 0;         // longest of them
    int64_t worst_packet = -1;
    int64_t worst_offset = -1;
};

constexpr int TS_MAX_PCR_TRACKS = 8;

struct ts_psi_clock_t {
    uint32_t pid = TS_NO_PID;
    int64_t last_clock = -1;   // PCR time of the last section start on the PID
    uint32_t generation = 0;
    uint32_t first_crc = 0;    // CRC_32 of its first good section (PMT change check)
    bool has_first = false;
    bool change_reported = false;
    // The last section whose CRC_32 was right: a repetition of the same
    // bytes is not computed again.
    uint32_t good_size = 0;
    uint8_t good[TS_PSI_SECTION_MAX];
};

struct ts_integrity_t {
    ts_integrity_options_t options;
    ts_cc_carry_t* carry = nullptr;   // in and out; none outside a playlist walk
    bool place_findings = false;      // set the findings place for deferred findings

    ts_pid_state_t pids[TS_PID_COUNT];
    int64_t first_packet[TS_PID_COUNT];  // set when the PID is first seen
    int64_t first_offset[TS_PID_COUNT];

    ts_pcr_track_t pcr[TS_MAX_PCR_TRACKS];
    int32_t pcr_count = 0;
    int64_t clock = -1;               // latest PCR of the program's PCR_PID (any PCR while it is unknown)
    uint32_t clock_pid = TS_NO_PID;
    uint32_t generation = 0;          // raised at every discontinuity_indicator on a PCR

    ts_psi_clock_t pat;
    ts_psi_clock_t pmts[TS_MAX_PROGRAMS];
    int32_t pmt_count = 0;

    uint32_t first_pids[2] = {TS_NO_PID, TS_NO_PID};  // PIDs of packets 1 and 2
    bool start_checked = false;

    ts_es_clock_t es[TS_MAX_AUDIO + 1];  // by PES context (audio contexts, then video)

    uint32_t listed[TS_FIND_KINDS] = {};
    uint64_t unlisted[TS_FIND_KINDS] = {};
};

// Starts the checks of a segment (the record is cleared by its owner).
void ts_integrity_begin(ts_integrity_t* t, const ts_integrity_options_t& options, ts_cc_carry_t* carry,
                        bool place_findings);

// One packet in sync, before it is demultiplexed. packet: 1-based number,
// offset: its byte offset. psi: what the segment's PSI gave so far.
// Returns 0 or TS_ERR_CHECK when an error was found.
int ts_integrity_packet_all(ts_integrity_t* t, const uint8_t* p, int64_t packet, int64_t offset, const ts_psi_t* psi);

// The fingerprint of a packet with a payload, to tell a duplicate
// (ISO/IEC 13818-1 2.4.3.3: the same bytes but for the PCR) from another
// packet with the same counter: its header and its first 8 payload bytes
// (the adaptation field, where a duplicate may carry another PCR, is left
// out). It reads near the header, where the packet has just been read.
inline uint64_t ts_packet_fingerprint(const uint8_t* p)
{
    uint32_t at = (p[3] & 0x20) != 0 ? 5u + p[4] : 4u;
    if (at > TS_PACKET_SIZE - 8) {
        at = TS_PACKET_SIZE - 8;
    }
    uint64_t payload = 0;
    std::memcpy(&payload, p + at, sizeof payload);
    const uint64_t head = (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    return (payload * 0x9E3779B97F4A7C15ull) ^ head;
}

// The same, with the common case handled here: a packet of a PID already
// seen, payload only, not the start of a unit, no error or scrambling bit,
// its counter one more than the previous one.
inline int ts_integrity_packet(ts_integrity_t* t, const uint8_t* p, int64_t packet, int64_t offset,
                               const ts_psi_t* psi)
{
    const uint32_t pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
    ts_pid_state_t& s = t->pids[pid];
    if ((p[1] & 0xC0) == 0 && (p[3] & 0xF0) == 0x10 && s.cc_plus1 != 0 && (p[3] & 0x0F) == (s.cc_plus1 & 0x0F) &&
        packet > 2 && pid != 0x1FFF) {
        s.packets++;
        s.cc_plus1 = static_cast<uint8_t>((p[3] & 0x0F) + 1);
        s.copies = 0;
        s.fingerprint = ts_packet_fingerprint(p);
        return 0;
    }
    return ts_integrity_packet_all(t, p, packet, offset, psi);
}

// A complete section on PID 0 (table_id 0x00) or on a PMT PID (0x02),
// bytes from table_id on. Returns 0 or TS_ERR_CHECK (CRC_32 error).
int ts_integrity_section(ts_integrity_t* t, uint32_t pid, const uint8_t* section, uint32_t size, int64_t packet,
                         int64_t offset);

// The timestamps of a PES header of PES context index (PTS_DTS_flags 2:
// PTS, 3: PTS and DTS). discontinuity: the packet's discontinuity_indicator.
// legacy_reported: the PTS-before-DTS rule of the PES checks already
// reported this header. Returns 0 or TS_ERR_CHECK.
int ts_integrity_timestamps(ts_integrity_t* t, int index, uint32_t pid, uint32_t pts_dts_flags, int64_t pts,
                            int64_t dts, bool discontinuity, bool legacy_reported, int64_t packet, int64_t offset);

// The duration (90 kHz) of the audio frames of the PES whose PTS is pts.
void ts_integrity_unit_duration(ts_integrity_t* t, int index, int64_t pts, int64_t ticks);

// End of the segment: the PCR spacing summary, the PIDs no PMT references,
// the counts of findings not listed; the continuity counters go to the
// carry record. Returns 0 or TS_ERR_CHECK.
int ts_integrity_end(ts_integrity_t* t, const ts_psi_t* psi);

// CRC_32 of ISO/IEC 13818-1 Annex A (polynomial 0x04C11DB7, initial value
// 0xFFFFFFFF, no reflection, no final inversion); 0 over a whole section
// whose CRC_32 is right.
uint32_t ts_crc32(const uint8_t* data, size_t size);

// The discontinuity_indicator of a packet with an adaptation field.
inline bool ts_discontinuity_indicator(const uint8_t* p)
{
    return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x80) != 0;
}
