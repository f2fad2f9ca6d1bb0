// Transport stream integrity checks of one segment; see ts_integrity.h.
#include "ts_integrity.h"

#include "util.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// PTS and DTS are 33-bit counters, so they wrap at 2^33 ticks of 90 kHz; the PCR adds a 9-bit
// extension counted 300 times per base tick, which gives its modulus.
constexpr int64_t k_pts_modulus = int64_t(1) << 33;
constexpr int64_t k_pcr_modulus = k_pts_modulus * 300;

// a - b on a circle of the given modulus, in [-modulus/2, modulus/2).
int64_t wrapped_difference(int64_t a, int64_t b, int64_t modulus)
{
    // C++ `%` keeps the sign of a - b, so a negative remainder is moved into [0, modulus) before
    // it is folded into the signed half-range. Example with modulus 2^33: a = 5, b = 2^33 - 2
    // gives a remainder of -(2^33 - 7), then 7 after the addition, so a is 7 ticks after b across
    // the wrap.
    int64_t d = (a - b) % modulus;
    if (d < 0) {
        d += modulus;
    }
    // A distance of exactly half the modulus counts as negative, so the result is never modulus/2.
    return d >= modulus / 2 ? d - modulus : d;
}

// Builds the MSB-first table of the CRC_32 used by PSI sections, polynomial 0x04C11DB7, with no
// bit reflection. Each entry is the CRC of one byte value shifted into the top 8 bits.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

// Computed at compile time, so no table is built at run time.
constexpr std::array<uint32_t, 256> k_crc_table = make_crc_table();

// Converts a span in PCR ticks to milliseconds for the finding texts.
double ms(int64_t pcr_ticks)
{
    return static_cast<double>(pcr_ticks) / TS_PCR_TICKS_PER_MS;
}

// Converts a span in 90 kHz ticks to seconds; for example, 63000 ticks give 0.7 s.
double seconds_90k(int64_t ticks)
{
    return static_cast<double>(ticks) / 90000.0;
}

// Sets the place of a finding that concerns another packet than the one
// being read.
void place(const ts_integrity_t* t, int64_t packet, int64_t offset)
{
    // Without placed findings the place is left alone.
    if (t->place_findings) {
        findings_place().packet = packet;
        findings_place().offset = offset;
    }
}

// True when a finding of this kind is still listed in the segment.
bool listed(ts_integrity_t* t, ts_finding_kind_t kind)
{
    // Only the first TS_MAX_LISTED findings of each kind get their own line. The rest are only
    // counted in unlisted and summed up by ts_integrity_end, so the caller still sets its error
    // code when this returns false.
    if (t->listed[kind] < TS_MAX_LISTED) {
        t->listed[kind]++;
        return true;
    }
    t->unlisted[kind]++;
    return false;
}

bool is_pmt_pid(const ts_psi_t* psi, uint32_t pid)
{
    // Entries with program_number 0 name the network PID, not a PMT, so they are skipped. The
    // bound also caps a program_count larger than the table.
    for (uint32_t i = 0; i < psi->pat.program_count && i < uint32_t(TS_MAX_PROGRAMS); ++i) {
        if (psi->pat.programs[i].pmt_pid == pid && psi->pat.programs[i].program_number != 0) {
            return true;
        }
    }
    return false;
}

// Finds the repetition and CRC record of a PMT PID, or appends one. Returns null once
// TS_MAX_PROGRAMS records exist; callers then skip the timing and the section cache for that PID.
ts_psi_clock_t* pmt_clock(ts_integrity_t* t, uint32_t pid)
{
    for (int i = 0; i < t->pmt_count; ++i) {
        if (t->pmts[i].pid == pid) {
            return &t->pmts[i];
        }
    }
    if (t->pmt_count >= TS_MAX_PROGRAMS) {
        return nullptr;
    }
    ts_psi_clock_t* c = &t->pmts[t->pmt_count++];
    c->pid = pid;
    return c;
}

// The start of a PAT or PMT section: the time since the previous one.
void psi_repetition(ts_integrity_t* t, ts_psi_clock_t* c, const char* table, int64_t packet, int64_t offset)
{
    // Before the clock PID has given a PCR there is no time to measure against. The -2 marks the
    // table so that pcr_received can start it at the first PCR.
    if (t->clock < 0) {
        c->last_clock = -2;  // seen before the first PCR: timed from it
        return;
    }
    // A gap is measured only within one time base: after a PCR discontinuity the generation
    // differs and the next section just restarts the timing.
    if (c->last_clock >= 0 && c->generation == t->generation) {
        const int64_t gap = wrapped_difference(t->clock, c->last_clock, k_pcr_modulus);
        // A gap that is not listed produces no line here, but listed() still counts it for the end
        // summary. The finding is a warning only, so no code is returned.
        if (gap > TS_PSI_MAX_GAP && listed(t, TS_FIND_PSI_GAP)) {
            char found[32];
            std::snprintf(found, sizeof found, "%.3f s", ms(gap) / 1000.0);
            findings_note_values("<= 0.5 s", found);
            report_printf("WARNING: The %s on PID %u at packet %" PRId64 " (offset %" PRId64
                          ") comes %.3f s of PCR time after the previous one, more than 0.5 s (ETSI TR 101 290 %s).\n",
                          table, c->pid, packet, offset, ms(gap) / 1000.0, c->pid == 0 ? "1.3a" : "1.5a");
        }
    }
    c->last_clock = t->clock;
    c->generation = t->generation;
}

// A PCR on a PID: its step from the previous PCR of the PID.
int pcr_received(ts_integrity_t* t, uint32_t pid, int64_t pcr, bool discontinuity, int64_t packet, int64_t offset,
                 uint32_t clock_pid)
{
    // PCR steps are tracked per PID for up to TS_MAX_PCR_TRACKS PIDs. Beyond that the PCR is not
    // step-checked, but it can still drive the clock below.
    int result = 0;
    ts_pcr_track_t* track = nullptr;
    for (int i = 0; i < t->pcr_count; ++i) {
        if (t->pcr[i].pid == pid) {
            track = &t->pcr[i];
            break;
        }
    }
    if (track == nullptr && t->pcr_count < TS_MAX_PCR_TRACKS) {
        track = &t->pcr[t->pcr_count++];
        track->pid = pid;
    }
    if (track != nullptr) {
        // The first PCR of a track, and any PCR that carries a discontinuity_indicator, only sets
        // the reference for the next step.
        if (track->last_pcr >= 0 && !discontinuity) {
            const int64_t step = wrapped_difference(pcr, track->last_pcr, k_pcr_modulus);
            // A step that goes back or exceeds TS_PCR_MAX_INTERVAL is an error. A step between
            // TS_PCR_DVB_INTERVAL and that maximum is only counted, and its largest value and
            // place are kept for the single warning in ts_integrity_end.
            if (step < 0 || step > TS_PCR_MAX_INTERVAL) {
                result = TS_ERR_CHECK;
                if (listed(t, TS_FIND_PCR)) {
                    char found[32];
                    std::snprintf(found, sizeof found, "%.1f ms", ms(step));
                    findings_note_values("0 to 100 ms", found);
                    report_printf("ERROR: The PCR on PID %u at packet %" PRId64 " (offset %" PRId64
                                  ") comes %.1f ms after the previous PCR of the PID, outside 0 to 100 ms, without a "
                                  "discontinuity_indicator (ISO/IEC 13818-1 2.7.2, ETSI TR 101 290 2.3b).\n",
                                  pid, packet, offset, ms(step));
                }
            } else if (step > TS_PCR_DVB_INTERVAL) {
                track->over_dvb++;
                if (step > track->worst) {
                    track->worst = step;
                    track->worst_packet = packet;
                    track->worst_offset = offset;
                }
            }
        }
        track->last_pcr = pcr;
    }
    if (discontinuity) {
        t->generation++;  // a new time base: PSI gaps and timestamps restart
    }
    // When the PMT names no PCR_PID, the first PID that carried a PCR stays the clock PID for the
    // rest of the segment.
    if (clock_pid == TS_NO_PID) {
        clock_pid = t->clock_pid == TS_NO_PID ? pid : t->clock_pid;
    }
    t->clock_pid = clock_pid;
    // Only PCRs of the clock PID move t->clock, which times the PAT and PMT repetition.
    if (pid == clock_pid) {
        const bool first = t->clock < 0;
        t->clock = pcr;
        if (first) {
            // Sections seen before the first PCR are timed from it.
            auto start = [&](ts_psi_clock_t& c) {
                if (c.last_clock == -2) {
                    c.last_clock = pcr;
                    c.generation = t->generation;
                }
            };
            start(t->pat);
            for (int i = 0; i < t->pmt_count; ++i) {
                start(t->pmts[i]);
            }
        }
    }
    return result;
}

// The counter value expected and the one found, for the finding.
void note_counters(uint32_t expected, uint32_t found)
{
    // Both values go to the finding as decimal text.
    findings_note_values(std::to_string(expected), std::to_string(found));
}

// The continuity_counter of a packet with a payload (ISO/IEC 13818-1
// 2.4.3.3): one more than the previous packet of the PID, modulo 16; the
// same value once for a duplicate packet; any value after a
// discontinuity_indicator.
int continuity(ts_integrity_t* t, ts_pid_state_t& s, uint32_t pid, const uint8_t* p, bool discontinuity,
               int64_t packet, int64_t offset)
{
    int result = 0;
    // The counter is the low 4 bits of byte 3. The fingerprint of the whole packet lets a repeated
    // counter be told apart from a true duplicate.
    const uint32_t cc = p[3] & 0x0F;
    const uint64_t fingerprint = ts_packet_fingerprint(p);
    // cc_plus1 stores the counter plus one, so 0 means no packet with a payload has been seen on
    // this PID in the segment yet. The first counter is then compared with the one the previous
    // segment of the rendition left.
    if (s.cc_plus1 == 0) {
        const ts_cc_carry_t* carry = t->carry;
        if (carry != nullptr && carry->valid && !carry->discontinuity && carry->cc_plus1[pid] != 0 && !discontinuity) {
            const uint32_t last = carry->cc_plus1[pid] - 1u;
            const uint32_t expected = (last + 1) & 0x0F;
            // Across segments the last counter is also accepted again as a possible duplicate. A
            // break there is only a warning and leaves result at 0.
            if (cc != expected && cc != last) {
                note_counters(expected, cc);
                report_printf("WARNING: The continuity_counter of PID %u breaks between the previous segment and packet %"
                              PRId64 " (offset %" PRId64
                              "): expected %u, found %u, without #EXT-X-DISCONTINUITY.\n",
                              pid, packet, offset, expected, cc);
            }
        }
    } else {
        // Example: last = 15 gives expected = 0, since the counter wraps modulo 16.
        const uint32_t last = s.cc_plus1 - 1u;
        const uint32_t expected = (last + 1) & 0x0F;
        // A repeated counter is accepted once, and only when the packet is byte-identical (same
        // fingerprint) to the previous one. A second repeat, or a repeat with other bytes, is an
        // error.
        if (cc == last && !discontinuity) {
            if (s.copies == 0 && fingerprint == s.fingerprint) {
                s.copies = 1;  // the one duplicate allowed
            } else {
                result = TS_ERR_CHECK;
                if (listed(t, TS_FIND_CC)) {
                    note_counters(expected, cc);
                    report_printf("ERROR: The continuity_counter of PID %u does not advance at packet %" PRId64
                                  " (offset %" PRId64 "): expected %u, found %u%s.\n",
                                  pid, packet, offset, expected, cc,
                                  s.copies != 0 ? " (more than one duplicate)" : " (not a duplicate of the previous packet)");
                }
            }
        } else if (cc != expected && !discontinuity) {
            result = TS_ERR_CHECK;
            if (listed(t, TS_FIND_CC)) {
                note_counters(expected, cc);
                report_printf("ERROR: continuity_counter error on PID %u at packet %" PRId64 " (offset %" PRId64
                              "): expected %u, found %u.\n",
                              pid, packet, offset, expected, cc);
            }
        }
        // copies restarts only when the counter moves on, so a third identical packet in a row is
        // still caught.
        if (cc != last) {
            s.copies = 0;
        }
    }
    // Stored even after an error, so the next packet is checked against this counter and a single
    // break is reported once.
    s.cc_plus1 = static_cast<uint8_t>(cc + 1);
    s.fingerprint = fingerprint;
    return result;
}

// The well-known PIDs that carry no elementary stream of a program: PAT,
// CAT, TSDT, the reserved and DVB/ARIB service information PIDs up to 0x1F,
// ATSC PSIP (0x1FFB) and the null packets.
bool well_known_pid(uint32_t pid)
{
    // These PIDs are never reported as unreferenced.
    return pid <= 0x1F || pid >= 0x1FFB;
}

// CA_PID of a CA_descriptor (tag 0x09).
void mark_ca_pid(const ts_descriptor_t& d, bool* referenced)
{
    // The 13-bit CA_PID is read from bytes 4 and 5 of raw. The length test makes sure those bytes
    // belong to the descriptor.
    if (d.tag == 0x09 && d.length >= 4) {
        referenced[((uint32_t(d.raw[4]) & 0x1F) << 8) | d.raw[5]] = true;
    }
}

// Names a finding kind in the end summary; an unknown kind gives an empty string.
const char* kind_text(ts_finding_kind_t kind)
{
    switch (kind) {
    case TS_FIND_CC: return "continuity_counter";
    case TS_FIND_TEI: return "transport_error_indicator";
    case TS_FIND_CRC: return "CRC_32";
    case TS_FIND_PSI_GAP: return "PAT/PMT repetition";
    case TS_FIND_PCR: return "PCR step";
    case TS_FIND_PTS_GAP: return "PTS gap";
    case TS_FIND_DTS: return "DTS after PTS";
    case TS_FIND_DECODE_ORDER: return "decoding order";
    default: return "";
    }
}

}  // namespace

// Starts at 0xFFFFFFFF with no final inversion. Over a whole section including its stored CRC_32
// the result is 0, which is what ts_integrity_section tests; over the section without those 4
// bytes it gives the value that should have been stored.
uint32_t ts_crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ k_crc_table[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

// Only these fields are set here. The counters, tracks and clocks keep what the record already
// holds.
void ts_integrity_begin(ts_integrity_t* t, const ts_integrity_options_t& options, ts_cc_carry_t* carry,
                        bool place_findings)
{
    // The PAT clock record is fixed to PID 0, while PMT records are created on demand by
    // pmt_clock.
    t->options = options;
    t->carry = carry;
    t->place_findings = place_findings;
    t->pat.pid = 0;
}

int ts_integrity_packet_all(ts_integrity_t* t, const uint8_t* p, int64_t packet, int64_t offset,
                            const ts_psi_t* psi)
{
    int result = 0;
    // The PID is 13 bits: the low 5 bits of byte 1 and all of byte 2. adaptation_field_control is
    // bits 4-5 of byte 3; bit 1 means an adaptation field, bit 0 means a payload.
    const uint32_t pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
    const uint32_t afc = (p[3] >> 4) & 3;
    ts_pid_state_t& s = t->pids[pid];
    if (!s.seen) {
        s.seen = 1;
        t->first_packet[pid] = packet;
        t->first_offset[pid] = offset;
    }
    s.packets++;
    // Packet numbers start at 1 here, so packets 1 and 2 fill first_pids[0] and [1] for the start
    // check below.
    if (packet <= 2) {
        t->first_pids[packet - 1] = pid;
    }
    if ((p[1] & 0x80) != 0) {
        result = TS_ERR_CHECK;
        if (listed(t, TS_FIND_TEI)) {
            report_printf("ERROR: transport_error_indicator is set on PID %u at packet %" PRId64 " (offset %" PRId64
                          ") (ETSI TR 101 290 2.1).\n",
                          pid, packet, offset);
        }
    }
    // Scrambling is reported once per PID, and never for null packets or when the playlist
    // declares encryption.
    const uint32_t scrambling = p[3] >> 6;
    if (scrambling != 0 && pid != 0x1FFF && !t->options.encrypted && !s.scrambling_reported) {
        s.scrambling_reported = 1;
        result = TS_ERR_CHECK;
        findings_note_values("0", std::to_string(scrambling));
        report_printf("ERROR: transport_scrambling_control is %u on PID %u from packet %" PRId64 " (offset %" PRId64
                      "), but the playlist declares no encryption.\n",
                      scrambling, pid, packet, offset);
    }
    // A packet whose adaptation field runs past its end is not read (the
    // demultiplexer ignores it): no counter, no PCR.
    if ((afc == 3 && p[4] > 182) || (afc == 2 && p[4] > 183)) {
        return result;
    }
    bool discontinuity = false;
    // With an adaptation field length of 0 there is no flags byte, so no discontinuity or PCR can
    // be read.
    if ((afc & 2) != 0 && p[4] > 0) {
        const uint8_t flags = p[5];
        discontinuity = (flags & 0x80) != 0;
        // PCR_flag needs at least 7 bytes of adaptation field: the flags byte and the 6 PCR bytes.
        // In an I-frame-only range the packets are not contiguous, so PCR, continuity and
        // repetition checks are skipped.
        if ((flags & 0x10) != 0 && p[4] >= 7 && !t->options.iframe_range) {
            // program_clock_reference_base (33 bits), 6 reserved bits, extension (9 bits).
            const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                                 (int64_t(p[9]) << 1) | (p[10] >> 7);
            // The full PCR in 27 MHz ticks is base * 300 + ext. For example, base 1 with ext 5
            // gives 305.
            const int64_t ext = (int64_t(p[10] & 1) << 8) | p[11];
            const uint32_t clock_pid = psi->program_count > 0 && psi->programs[0] ? psi->programs[0]->PCR_PID
                                                                                : TS_NO_PID;
            result |= pcr_received(t, pid, base * 300 + ext, discontinuity, packet, offset, clock_pid);
        }
    }
    // Continuity is checked only on packets with a payload and never on the null PID 0x1FFF.
    if ((afc & 1) != 0 && pid != 0x1FFF && !t->options.iframe_range) {
        result |= continuity(t, s, pid, p, discontinuity, packet, offset);
    }
    // Repetition is timed only at section starts, signalled by payload_unit_start_indicator.
    if ((p[1] & 0x40) != 0 && (afc & 1) != 0 && !t->options.iframe_range) {
        if (pid == 0) {
            psi_repetition(t, &t->pat, "PAT", packet, offset);
        } else if (is_pmt_pid(psi, pid)) {
            if (ts_psi_clock_t* c = pmt_clock(t, pid)) {
                psi_repetition(t, c, "PMT", packet, offset);
            }
        }
    }
    // The check runs once, at packet 2, after the first packet's PAT may already have been parsed
    // into psi so that the PMT PID of packet 2 can be recognised.
    if (packet == 2 && t->options.hls_segment && !t->start_checked) {
        t->start_checked = true;
        if (t->first_pids[0] != 0 || !is_pmt_pid(psi, t->first_pids[1])) {
            // The finding is placed at packet 1. The place is then put back to the current packet
            // so that later findings are not misplaced.
            place(t, 1, t->first_offset[t->first_pids[0]]);
            findings_note_values("PAT, PMT", "PID " + std::to_string(t->first_pids[0]) + ", PID " +
                                                 std::to_string(t->first_pids[1]));
            report_printf("WARNING: The segment does not begin with a PAT and a PMT: its first two packets are on PIDs "
                          "%u and %u (RFC 8216 3.2).\n",
                          t->first_pids[0], t->first_pids[1]);
            place(t, packet, offset);
        }
    }
    return result;
}

int ts_integrity_section(ts_integrity_t* t, uint32_t pid, const uint8_t* section, uint32_t size, int64_t packet,
                         int64_t offset)
{
    // 8 bytes is the smallest size that still leaves 4 CRC bytes after the section header bytes.
    if (size < 8) {
        return 0;  // too short to carry a CRC_32; the section parsers report it
    }
    const char* table = pid == 0 ? "PAT" : "PMT";
    // The stored CRC is the last 4 bytes, big-endian.
    const uint32_t stored = (uint32_t(section[size - 4]) << 24) | (uint32_t(section[size - 3]) << 16) |
                            (uint32_t(section[size - 2]) << 8) | section[size - 1];
    ts_psi_clock_t* c = pid == 0 ? &t->pat : pmt_clock(t, pid);
    // A section byte-identical to the last good one is passed without computing the CRC again,
    // which saves work when a PMT is repeated many times.
    if (c != nullptr && c->good_size == size && std::memcmp(c->good, section, size) == 0) {
        return 0;  // the same bytes as the last good section
    }
    if (ts_crc32(section, size) != 0) {
        if (listed(t, TS_FIND_CRC)) {
            char want[16];
            char got[16];
            // Recomputed only without the stored CRC, so the finding can show the expected value.
            const uint32_t computed = ts_crc32(section, size - 4);
            std::snprintf(want, sizeof want, "0x%08x", computed);
            std::snprintf(got, sizeof got, "0x%08x", stored);
            findings_note_values(want, got);
            report_printf("ERROR: CRC_32 error in the %s section on PID %u ending at packet %" PRId64 " (offset %" PRId64
                          "): computed 0x%08x, stored 0x%08x (ETSI TR 101 290 2.2).\n",
                          table, pid, packet, offset, computed, stored);
        }
        return TS_ERR_CHECK;
    }
    // A PMT PID with no room left in the clock records still has its CRC checked, but it is
    // neither cached nor compared for changes.
    if (c == nullptr) {
        return 0;
    }
    // Larger sections are checked every time, since they do not fit the cache.
    if (size <= TS_PSI_SECTION_MAX) {
        std::memcpy(c->good, section, size);
        c->good_size = size;
    }
    // Changes are tracked only for PMTs: their CRC is compared with the first good one of the
    // segment and reported once. PAT changes are not tracked.
    if (pid != 0) {
        if (!c->has_first) {
            c->has_first = true;
            c->first_crc = stored;
        } else if (stored != c->first_crc && !c->change_reported) {
            c->change_reported = true;
            report_printf("WARNING: The PMT on PID %u changes inside the segment at packet %" PRId64
                          " (offset %" PRId64 ").\n",
                          pid, packet, offset);
        }
    }
    return 0;
}

int ts_integrity_timestamps(ts_integrity_t* t, int index, uint32_t pid, uint32_t pts_dts_flags, int64_t pts,
                            int64_t dts, bool discontinuity, bool legacy_reported, int64_t packet, int64_t offset)
{
    // Index 0 to TS_MAX_AUDIO covers the audio contexts and the video context. pts_dts_flags below
    // 2 means the PES header has no PTS, and a negative PTS means none was read.
    if (index < 0 || index > TS_MAX_AUDIO || pts_dts_flags < 2 || pts < 0) {
        return 0;
    }
    int result = 0;
    ts_es_clock_t& e = t->es[index];
    e.pid = pid;
    // After a discontinuity, a new PCR time base, or in an I-frame range, the jump and order
    // checks against the previous PTS are skipped.
    const bool restart = discontinuity || e.generation != t->generation || t->options.iframe_range;
    if (!restart && e.last_pts >= 0) {
        const int64_t step = wrapped_difference(pts, e.last_pts, k_pts_modulus);
        // A jump either way past TS_PTS_MAX_GAP is an error. The listed test only limits the lines
        // printed, which is why result is set in a separate test below.
        if ((step > TS_PTS_MAX_GAP || step < -TS_PTS_MAX_GAP) && listed(t, TS_FIND_PTS_GAP)) {
            char found[32];
            std::snprintf(found, sizeof found, "%.3f s", seconds_90k(step < 0 ? -step : step));
            findings_note_values("<= 0.7 s", found);
            report_printf("ERROR: The PTS of PID %u %s by %.3f s at packet %" PRId64 " (offset %" PRId64
                          "), more than 0.7 s (ISO/IEC 13818-1 2.7.4, ETSI TR 101 290 2.5).\n",
                          pid, step < 0 ? "goes back" : "jumps ahead", seconds_90k(step < 0 ? -step : step), packet,
                          offset);
        }
        if (step > TS_PTS_MAX_GAP || step < -TS_PTS_MAX_GAP) {
            result = TS_ERR_CHECK;
        }
    }
    // Without a DTS the PTS is the decoding time.
    const int64_t decode = pts_dts_flags == 3 ? dts : pts;
    // A DTS later than its PTS is reported unless the caller already reported it through its own
    // check.
    if (pts_dts_flags == 3 && !legacy_reported && wrapped_difference(dts, pts, k_pts_modulus) > 0) {
        result = TS_ERR_CHECK;
        if (listed(t, TS_FIND_DTS)) {
            findings_note_values("DTS <= PTS", std::to_string(dts) + " > " + std::to_string(pts));
            report_printf("ERROR: The DTS %" PRId64 " of PID %u at packet %" PRId64 " (offset %" PRId64
                          ") comes after its PTS %" PRId64 ".\n",
                          dts, pid, packet, offset, pts);
        }
    }
    // Decoding times must not go back within a time base; equal times pass.
    if (!restart && e.last_decode >= 0 && wrapped_difference(decode, e.last_decode, k_pts_modulus) < 0) {
        result = TS_ERR_CHECK;
        if (listed(t, TS_FIND_DECODE_ORDER)) {
            findings_note_values(">= " + std::to_string(e.last_decode), std::to_string(decode));
            report_printf("ERROR: The decoding time of PID %u goes back from %" PRId64 " to %" PRId64 " at packet %" PRId64
                          " (offset %" PRId64 ").\n",
                          pid, e.last_decode, decode, packet, offset);
        }
    }
    // Measurements: times unwrapped around the first PTS of the segment.
    if (e.first_pts < 0) {
        e.first_pts = pts;
        e.min_pts = pts;
        e.max_pts = pts;
    } else {
        if (restart) {
            e.one_time_base = false;  // another time base inside the segment
        }
        // The PTS is unwrapped around the first PTS of the segment. Example: first_pts = 2^33 -
        // 90000 and pts = 90000 give a difference of 180000, so u = 2^33 + 90000, and min and max
        // stay ordered across the wrap.
        const int64_t u = e.first_pts + wrapped_difference(pts, e.first_pts, k_pts_modulus);
        if (u < e.min_pts) {
            e.min_pts = u;
        }
        if (u > e.max_pts) {
            e.max_pts = u;
            // A new maximum drops the duration of the old last unit. ts_integrity_unit_duration
            // sets it again when the unit with this PTS is measured.
            e.max_pts_unit = -1;
        }
    }
    e.pts_count++;
    // The decoding time is unwrapped around the same first PTS as the measurements above.
    e.steps.add(e.first_pts + wrapped_difference(decode, e.first_pts, k_pts_modulus));
    e.last_pts = pts;
    e.last_decode = decode;
    e.generation = t->generation;
    return result;
}

void ts_integrity_unit_duration(ts_integrity_t* t, int index, int64_t pts, int64_t ticks)
{
    if (index < 0 || index > TS_MAX_AUDIO || pts < 0) {
        return;
    }
    ts_es_clock_t& e = t->es[index];
    // The duration is kept only for the unit whose unwrapped PTS is the current maximum, so the
    // end of the stream can later be taken as max_pts plus that duration.
    if (e.first_pts >= 0 && e.first_pts + wrapped_difference(pts, e.first_pts, k_pts_modulus) == e.max_pts) {
        e.max_pts_unit = ticks;
    }
}

int ts_integrity_end(ts_integrity_t* t, const ts_psi_t* psi)
{
    int result = 0;
    // One warning per PCR PID that exceeded the DVB interval, placed at its worst step.
    for (int i = 0; i < t->pcr_count; ++i) {
        const ts_pcr_track_t& track = t->pcr[i];
        if (track.over_dvb == 0) {
            continue;
        }
        place(t, track.worst_packet, track.worst_offset);
        char found[32];
        std::snprintf(found, sizeof found, "%.1f ms", ms(track.worst));
        findings_note_values("<= 40 ms", found);
        report_printf("WARNING: The PCR interval of PID %u exceeds 40 ms %" PRIu64
                      " times in the segment, up to %.1f ms at packet %" PRId64 " (offset %" PRId64
                      ") (ETSI TR 101 290 2.3a).\n",
                      track.pid, track.over_dvb, ms(track.worst), track.worst_packet, track.worst_offset);
    }
    // PIDs that carry packets but that no PMT references (TR 101 290 3.4).
    bool referenced[TS_PID_COUNT] = {};
    // Referenced PIDs: PMT PIDs from the PAT, then each program's PCR_PID, elementary PIDs and the
    // CA_PIDs of program and stream descriptors. The & 0x1FFF keeps every index inside the table.
    for (uint32_t i = 0; i < psi->pat.program_count && i < uint32_t(TS_MAX_PROGRAMS); ++i) {
        referenced[psi->pat.programs[i].pmt_pid & 0x1FFF] = true;
    }
    for (int i = 0; i < psi->program_count && i < TS_MAX_PROGRAMS; ++i) {
        if (!psi->programs[i]) {
            continue;
        }
        const ts_program_t& program = *psi->programs[i];
        referenced[program.PCR_PID & 0x1FFF] = true;
        for (uint32_t d = 0; d < program.descriptor_count && d < uint32_t(TS_MAX_PROGRAM_DESCRIPTORS); ++d) {
            mark_ca_pid(program.descriptors[d], referenced);
        }
        for (uint32_t k = 0; k < program.stream_count && k < uint32_t(TS_MAX_STREAMS); ++k) {
            const ts_stream_t& s = program.streams[k];
            referenced[s.elementary_PID & 0x1FFF] = true;
            for (uint32_t d = 0; d < s.descriptor_count && d < uint32_t(TS_MAX_DESCRIPTORS); ++d) {
                mark_ca_pid(s.descriptors[d], referenced);
            }
        }
    }
    // The warning is placed at the PID's first packet in the segment.
    for (uint32_t pid = 0; pid < TS_PID_COUNT; ++pid) {
        if (!t->pids[pid].seen || referenced[pid] || well_known_pid(pid)) {
            continue;
        }
        place(t, t->first_packet[pid], t->first_offset[pid]);
        report_printf("WARNING: PID %u carries %u packets, the first at packet %" PRId64 " (offset %" PRId64
                      "), but no PMT references it (ETSI TR 101 290 3.4).\n",
                      pid, t->pids[pid].packets, t->first_packet[pid], t->first_offset[pid]);
    }
    // -1 clears the place, so the summary lines below carry no packet.
    place(t, -1, -1);
    for (uint32_t k = 0; k < TS_FIND_KINDS; ++k) {
        if (t->unlisted[k] == 0) {
            continue;
        }
        // Unlisted PSI gaps stay warnings; any other unlisted kind makes the segment fail.
        const bool warning = k == TS_FIND_PSI_GAP;
        report_printf("%s: %" PRIu64 " further %s findings in the segment are not listed.\n",
                      warning ? "WARNING" : "ERROR", t->unlisted[k], kind_text(static_cast<ts_finding_kind_t>(k)));
        if (!warning) {
            result = TS_ERR_CHECK;
        }
    }
    // Only PIDs that carried a payload this segment overwrite their counter, so others keep what
    // earlier segments left. valid and discontinuity then tell the next segment to check its first
    // counters against these.
    if (t->carry != nullptr) {
        for (uint32_t pid = 0; pid < TS_PID_COUNT; ++pid) {
            if (t->pids[pid].cc_plus1 != 0) {
                t->carry->cc_plus1[pid] = t->pids[pid].cc_plus1;
            }
        }
        t->carry->valid = true;
        t->carry->discontinuity = false;
    }
    return result;
}
