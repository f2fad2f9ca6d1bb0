// MPEG-2 transport stream demultiplexer (ISO/IEC 13818-1): packets, PAT
// and PMT sections, output registration, PES assembly and the PTS
// statistics of one segment.
#include "ts_demux.h"

#include "bit_reader.h"
#include "hls_measure.h"
#include "run_report.h"
#include "vxpinfo_api.h"
#include "util.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

namespace {

// Sections and PES headers are read with a reader that refuses to go past
// its bytes and stays failed once a read did not fit.
using ts_reader = vlr_bit_reader<vlr_past_end::refuse>;

// 33-bit timestamp in the marker-bit layout of a PES header (ISO/IEC
// 13818-1 2.4.3.7): 4-bit prefix, 3 bits, marker, 15 bits, marker, 15 bits,
// marker.
int64_t read_timestamp(ts_reader& r)
{
    // The 4-bit prefix is stepped over without being compared with the PTS_DTS_flags; a read past
    // the end leaves the reader failed, and the caller tests that after both timestamps.
    r.skip(4);
    // Bits 32..30 go to the top. For example, a PTS of 900000 (10 s at 90 kHz) is 0 here, 27 in
    // the middle field and 15264 in the low field: 27 << 15 = 884736, and 884736 + 15264 = 900000.
    int64_t t = int64_t(r.read(3)) << 30;
    r.skip(1);
    t |= int64_t(r.read(15)) << 15;
    r.skip(1);
    t |= r.read(15);
    r.skip(1);
    return t;
}

// Walks a descriptor loop of length bytes: the first max descriptors are
// parsed into out (*count of them), the rest are stepped over. Returns a
// descriptor parser's code, or TS_ERR_STREAM for a descriptor that does
// not fit the loop. *over_limit tells whether descriptors were left out.
int parse_descriptor_loop(const uint8_t* loop, uint32_t length, ts_descriptor_t* out, uint32_t* count,
                          uint32_t max, bool* over_limit)
{
    *over_limit = false;
    // Byte position inside the loop. Each pass moves it on by at least 2 (the tag and length
    // bytes), so the loop always ends.
    uint32_t pos = 0;
    while (pos < length) {
        uint32_t used = 0;
        // Counting goes on from the caller's *count, so the caller sets it first; ts_parse_pmt
        // zeroes it for each stream.
        if (*count < max) {
            // ts_parse_descriptor checks that the descriptor fits the remaining length - pos bytes
            // and sets used to its length + 2.
            const int r = ts_parse_descriptor(loop + pos, length - pos, &out[*count], &used);
            // A non-zero code ends the whole loop: either the descriptor does not fit, or a
            // descriptor rule failed with 11. The descriptors stored before it stay in out.
            if (r != 0) {
                return r;
            }
            (*count)++;
        } else {
            // Past max, only the tag and length are read. The descriptor is stepped over without
            // being stored or run through its parser.
            ts_reader d(loop + pos, length - pos);
            const uint32_t tag = d.read(8);
            const uint32_t len = d.read(8);
            // This is the same fit test as in ts_parse_descriptor. For example, a length of 4
            // needs 32 more bits after the two header bytes.
            if (d.failed() || uint64_t(len) * 8 > d.bits_left()) {
                report_printf("ERROR: A descriptor (tag 0x%02x) runs past the end of its descriptor loop.\n", tag);
                return TS_ERR_STREAM;
            }
            *over_limit = true;
            used = len + 2;
        }
        pos += used;
    }
    return 0;
}

// This list only decides the "Unknown stream type" warning in ts_parse_pmt. Registration is
// decided in register_streams, which still takes 0x04 as audio.
bool known_stream_type(uint32_t t)
{
    switch (t) {
    case 0x01: case 0x02: case 0x06: case 0x0F: case 0x11:
    case 0x1B: case 0x24: case 0x40: case 0x81: case 0x87:
        return true;
    default:
        return false;
    }
}

// These are the display names stored in ts_descriptor_t::name. nullptr makes ts_parse_descriptor
// write a generic name that holds the tag.
const char* descriptor_name(uint32_t tag)
{
    switch (tag) {
    case 0x0A: return "(0x0A) ISO 639 Language Descriptor";
    case 0x6A: return "(0x6A) AC-3 Descriptor (DVB)";
    case 0x7A: return "(0x7A) Enhanced AC-3 Descriptor (DVB)";
    case 0x7F: return "(0x7F) AC4 Descriptor";
    case 0x81: return "(0x81) AC-3 / Descriptor (DVB)";
    case 0xB0: return "(0xB0) LUMO Descriptor";
    case 0xCC: return "(0xCC) Enhanced AC-3 Descriptor (ATSC)";
    default: return nullptr;
    }
}

// Tags present on a stream that decide its kind and its output name.
struct stream_tags_t {
    bool ac4 = false;
    bool eac3 = false;
    bool ac3 = false;
    bool avc = false;
    bool hevc = false;
};

// Only the descriptors stored for the stream are seen (at most TS_MAX_DESCRIPTORS). A descriptor
// stepped over past that limit sets no flag.
stream_tags_t stream_tags(const ts_stream_t& s)
{
    stream_tags_t t;
    for (uint32_t i = 0; i < s.descriptor_count; ++i) {
        switch (s.descriptors[i].tag) {
        case 0x7F: t.ac4 = true; break;
        // Both E-AC-3 descriptor tags set the same flag, so the two are treated alike from here
        // on.
        case 0xCC: case 0x7A: t.eac3 = true; break;
        case 0x6A: t.ac3 = true; break;
        case 0x28: t.avc = true; break;
        case 0x38: t.hevc = true; break;
        default: break;
        }
    }
    return t;
}

// Codec of a PMT stream, from its stream_type and the descriptors that
// name the codec of a private stream (0x06); the same reading that names
// the output files.
const char* stream_codec(const ts_stream_t& s)
{
    const stream_tags_t tags = stream_tags(s);
    switch (s.stream_type) {
    case 0x01: return "mpeg1_video";
    case 0x02: return "mpeg2_video";
    case 0x03: case 0x04: return "mpeg_audio";
    case 0x0F: return "aac_adts";
    case 0x11: return "aac_latm";
    case 0x1B: return "avc";
    case 0x24: return "hevc";
    case 0x81: return "ac3";
    case 0x87: return "eac3";
    // For private data the first matching tag wins, in the order AC-3, E-AC-3, AC-4, AVC, HEVC.
    // For example, a stream carrying both 0x6A and 0x7A is "ac3". register_streams picks the file
    // extension with the same precedence.
    case 0x06:
        if (tags.ac3) {
            return "ac3";
        }
        if (tags.eac3) {
            return "eac3";
        }
        if (tags.ac4) {
            return "ac4";
        }
        if (tags.avc) {
            return "avc";
        }
        if (tags.hevc) {
            return "hevc";
        }
        return "private";
    // Every other stream_type, including the SAMPLE-AES types accepted in ts_parse_pmt, is
    // reported as "unknown".
    default: return "unknown";
    }
}

// Three language characters as text; empty when they are not letters.
std::string language_text(const uint8_t* c)
{
    // For example, the bytes "eng" give "eng", while "en" followed by a zero byte gives an empty
    // string.
    std::string text;
    for (int i = 0; i < 3; ++i) {
        // Only ASCII letters pass, so any other byte makes the whole code empty.
        if (!((c[i] >= 'a' && c[i] <= 'z') || (c[i] >= 'A' && c[i] <= 'Z'))) {
            return std::string();
        }
        text += static_cast<char>(c[i]);
    }
    return text;
}

// The streams of every parsed program as components of the segment's
// report entry: PID, stream_type, codec, language, the channel fields of
// the audio descriptors and the HDR-video profile and level, and whether
// the payloads are checked (E-AC-3 and AC-4) or only written out.
void describe_streams(const ts_psi_t& psi, const ts_demux_t& state, report_stream* entry)
{
    // packet_count includes the damaged packets that were dropped, since ts_demux_run counts every
    // whole packet read.
    entry->set("packets", state.packet_count);
    char hex[8];
    // Every parsed program is described, not only the one whose streams were registered for
    // output.
    for (int p = 0; p < psi.program_count; ++p) {
        const ts_program_t& program = *psi.programs[p];
        for (uint32_t k = 0; k < program.stream_count; ++k) {
            const ts_stream_t& s = program.streams[k];
            report_component& c = entry->add_component();
            c.set("program_number", static_cast<int64_t>(program.program_number));
            c.set("pid", static_cast<int64_t>(s.elementary_PID));
            // The value is masked to one byte, so "0x", two hex digits and the terminator always
            // fit in hex[8].
            std::snprintf(hex, sizeof hex, "0x%02x", s.stream_type & 0xFFu);
            c.set("stream_type", std::string(hex));
            const std::string codec = stream_codec(s);
            c.set("codec", codec);
            for (uint32_t i = 0; i < s.descriptor_count; ++i) {
                const ts_descriptor_t& d = s.descriptors[i];
                // raw begins with the tag and length bytes, so the language code is at raw + 2.
                // length >= 3 guarantees that all three characters lie inside the descriptor.
                if (d.tag == 0x0A && d.length >= 3) {
                    const std::string lang = language_text(d.raw + 2);
                    if (!lang.empty()) {
                        c.set("language", lang);
                    }
                } else if (d.tag == 0xCC || d.tag == 0x7A) {
                    if (d.eac3.present & TS_EAC3_HAS_LANGUAGE) {
                        const std::string lang = language_text(d.eac3.language);
                        if (!lang.empty()) {
                            c.set("language", lang);
                        }
                    }
                    if (d.eac3.present & TS_EAC3_HAS_SERVICE) {
                        c.set("number_of_channels", static_cast<int64_t>(d.eac3.number_of_channels));
                        c.set("service_type", static_cast<int64_t>(d.eac3.service_type));
                    }
                } else if (d.tag == 0x7F && d.ac4.has_tag_extension && d.ac4.tag_extension == 0x15 &&
                           d.ac4.has_channel_mode) {
                    c.set("ac4_channel_mode", static_cast<int64_t>(d.ac4.ac4_channel_mode));
                } else if (d.tag == 0xB0 && d.hdr.has_core) {
                    c.set("hdr_profile", static_cast<int64_t>(d.hdr.profile));
                    c.set("hdr_level", static_cast<int64_t>(d.hdr.level));
                }
            }
            // The flag follows the codec name alone. A private stream named "eac3" or "ac4" by its
            // descriptors counts as checked just like stream_type 0x87.
            const bool checked = codec == "eac3" || codec == "ac4";
            c.set("checked", checked);
            if (!checked) {
                c.set("not_checked_reason", std::string("payload written out without checks"));
            }
        }
    }
}

// Linear search over the registered audio PIDs. The index it returns is both the slot in the
// summary arrays and the PES context in state->pes; -1 means the PID is not registered.
int audio_index(const ts_es_summary_t& sum, uint32_t pid)
{
    for (int i = 0; i < sum.audio_pid_count; ++i) {
        if (sum.audio_pids[i] == pid) {
            return i;
        }
    }
    return -1;
}

// Allocates the payload buffer of a PES context as its PID is registered.
bool arm_pes(ts_pes_t* pes, uint32_t pid)
{
    // The buffer is allocated once per context and kept across drop_pes and later PES packets. A
    // context that is armed again reuses it.
    if (!pes->payload) {
        pes->payload.reset(new (std::nothrow) uint8_t[TS_PES_BUFFER_SIZE]);
        if (!pes->payload) {
            report_printf("ERROR: Not enough memory for the PES buffer of PID %u.\n", pid);
            return false;
        }
    }
    // The PID is set only once the buffer exists. After a failed allocation the context keeps its
    // old PID.
    pes->pid = pid;
    return true;
}

// Empties a PES context without writing it or counting its PTS.
void drop_pes(ts_pes_t* pes)
{
    // Only the per-PES fields are cleared. The payload buffer, pid, is_video, first_piece and the
    // start position stay. PTS and DTS of -1 mean "absent", which ts_flush_pes tests.
    pes->collected = 0;
    pes->expected = 0;
    pes->PES_packet_length = 0;
    pes->stream_id = 0;
    pes->PES_header_data_length = 0;
    pes->complete = 0;
    pes->PTS_DTS_flags = 0;
    pes->PTS = -1;
    pes->DTS = -1;
    pes->active = 0;
    pes->unbounded = 0;
}

// Registers the outputs of the streams of one program: every new audio
// PID, and the video PID. Returns 5 for a second video PID, -1 when a
// buffer cannot be allocated.
int register_streams(ts_segment_ctx_t* ctx, ts_demux_t* state, const ts_program_t& program)
{
    // The codes of the streams are ORed together. ORing -1 in makes the whole result -1, whatever
    // else is set.
    int result = 0;
    char suffix[32];
    for (uint32_t k = 0; k < program.stream_count; ++k) {
        const ts_stream_t& s = program.streams[k];
        const stream_tags_t tags = stream_tags(s);
        const uint32_t type = s.stream_type;
        const uint32_t pid = s.elementary_PID;
        // A stream that is neither audio nor video is not registered, so ts_handle_packet ignores
        // its packets. This includes 0x03 and undescribed private streams.
        const bool audio = type == 0x04 || type == 0x81 || type == 0x0F || type == 0x11 || type == 0x87 ||
                           (type == 0x06 && (tags.ac4 || tags.eac3 || tags.ac3));
        const bool video = (type == 0x06 && (tags.avc || tags.hevc)) || type == 0x1B || type == 0x24 ||
                           type == 0x01 || type == 0x02;
        if (audio) {
            ts_es_summary_t& sum = state->summary;
            // Every complete PMT section calls this function again. A PID seen before is skipped,
            // so each output is opened only once.
            if (audio_index(sum, pid) >= 0) {
                continue;
            }
            // PIDs past TS_MAX_AUDIO are not registered and their packets are ignored. The warning
            // is printed once per demultiplexer state.
            if (sum.audio_pid_count >= TS_MAX_AUDIO) {
                if (!state->warned_audio_limit) {
                    report_printf("WARNING: More than %d audio PIDs in the segment; PID %u and later ones are ignored.\n",
                                  TS_MAX_AUDIO, pid);
                    state->warned_audio_limit = 1;
                }
                continue;
            }
            // MPEG audio (0x04) without one of the four audio descriptors.
            const char* ext = ".mpa";
            // Trace for type 0x06 carrying 0x7F and 0x7A: ".ac4" is set, then ".ec3" replaces it,
            // and with no AC-3 tag the switch leaves it as is. For type 0x0F without tags the
            // switch gives ".adts".
            if (tags.ac4) {
                ext = ".ac4";
            }
            if (tags.eac3) {
                ext = ".ec3";
            }
            if (!tags.ac3) {
                switch (type) {
                case 0x0F: ext = ".adts"; break;
                case 0x11: ext = ".aac"; break;
                case 0x81: ext = ".ac3"; break;
                case 0x87: ext = ".ec3"; break;
                default: break;
                }
            } else {
                ext = ".ac3";
            }
            // A new PID takes the next slot: its PES context pes[i] and the summary entries at
            // index i.
            const int i = sum.audio_pid_count;
            // On failure audio_pid_count is not raised, so the PID stays unregistered and the next
            // PMT section tries again.
            if (!arm_pes(&state->pes[i], pid)) {
                result |= -1;
                continue;
            }
            snprintf(suffix, sizeof suffix, "_pid_%u%s", pid, ext);
            // The return code is not tested. A PID whose file could not be opened stays
            // registered, and ts_write_es then finds no file for it.
            state->open_es_output(suffix, 0, pid, ctx);
            sum.audio_pids[i] = pid;
            sum.stream_types[i] = type;
            sum.audio_pid_count = i + 1;
        } else if (video) {
            // Only the first video PID is demultiplexed. A different one adds TS_ERR_STREAM at
            // every PMT section that lists it; the same PID is skipped quietly.
            if (state->video_pid != TS_NO_PID) {
                if (state->video_pid != pid) {
                    report_printf("ERROR: Multiple video pid case has not been supported yet.\n");
                    result |= TS_ERR_STREAM;
                }
                continue;
            }
            const char* ext = ".mpeg";
            if (tags.avc || type == 0x1B) {
                ext = ".h264";
            } else if (tags.hevc || type == 0x24) {
                ext = ".h265";
            }
            if (!arm_pes(&state->pes[TS_VIDEO_CONTEXT], pid)) {
                result |= -1;
                continue;
            }
            // MPEG-1 and MPEG-2 video give HLS_VIDEO_NONE, so measure_payload takes no video
            // measurements for them.
            state->video_codec = (tags.avc || type == 0x1B) ? HLS_VIDEO_AVC
                                 : (tags.hevc || type == 0x24) ? HLS_VIDEO_HEVC
                                                               : HLS_VIDEO_NONE;
            snprintf(suffix, sizeof suffix, "_pid_%u%s", pid, ext);
            state->open_es_output(suffix, 1, pid, ctx);
            state->video_pid = pid;
        }
    }
    return result;
}

// A complete PMT section of the PMT PID of the current packet.
int handle_pmt_section(ts_segment_ctx_t* ctx, const ts_section_t& sec, ts_demux_t* state, ts_psi_t* psi)
{
    // state->pid is the PID of the current packet, which is the PMT PID.
    const uint32_t pmt_pid = state->pid;
    bool parsed = false;
    // A PMT PID already in psi->programs keeps its first parsed program. Later sections on that
    // PID, new versions included, are not parsed again; they only register the streams again.
    for (int i = 0; i < psi->program_count; ++i) {
        if (psi->programs[i]->pmt_pid == pmt_pid) {
            parsed = true;
            break;
        }
    }
    if (!parsed) {
        // PMTs past TS_MAX_PROGRAMS are never parsed. The warning is printed once per psi.
        if (psi->program_count >= TS_MAX_PROGRAMS) {
            if (!psi->warned_programs) {
                report_printf("WARNING: More than %d programs in the segment; the PMT on PID %u is ignored.\n",
                              TS_MAX_PROGRAMS, pmt_pid);
                psi->warned_programs = 1;
            }
        } else {
            std::unique_ptr<ts_program_t> program(new (std::nothrow) ts_program_t);
            if (!program) {
                report_printf("ERROR: Not enough memory for the PMT on PID %u.\n", pmt_pid);
                return -1;
            }
            const int r = ts_parse_pmt(sec.data, sec.collected, program.get());
            if (r != 0) {
                return r;  // parsed again at its next occurrence
            }
            program->pmt_pid = pmt_pid;
            psi->programs[psi->program_count++] = std::move(program);
        }
    }
    // When the PAT has exactly one program, its number is followed. Otherwise the default of 1 set
    // in ts_demux_new stays, so only a program numbered 1 is demultiplexed.
    if (psi->pat.program_count == 1) {
        state->program_number = psi->pat.programs[0].program_number;
    }
    // Only the streams of the selected program are registered; other programs are parsed and
    // described but not demultiplexed. The function returns 0 while the selected program is not
    // yet parsed.
    for (int i = 0; i < psi->program_count; ++i) {
        if (psi->programs[i]->program_number == state->program_number) {
            return register_streams(ctx, state, *psi->programs[i]);
        }
    }
    return 0;
}

// What one complete PES (or the first piece of an unbounded one) adds to
// the segment's measurements: the first video access unit says whether the
// segment starts at a random access point, the first sequence parameter
// set gives picture size, profile and level; audio frames give the length
// of the PES that holds the latest PTS, and the AAC object type.
void measure_payload(ts_demux_t* state, const ts_pes_t* pes)
{
    // size is the count of bytes collected: a whole PES, or one buffer-full piece of an unbounded
    // one.
    const uint8_t* data = pes->payload.get();
    const uint32_t size = pes->collected;
    // The position of the context in state->pes is the stream slot that the integrity record uses.
    const int index = static_cast<int>(pes - state->pes);
    if (pes->is_video) {
        // Video is measured only on the first piece of a PES, and only until both the random
        // access state and the SPS are known. Later PES packets cost nothing here.
        if (state->video_codec == HLS_VIDEO_NONE || !pes->first_piece ||
            (state->video_rap_known && state->video_sps_read)) {
            return;
        }
        const bool hevc = state->video_codec == HLS_VIDEO_HEVC;
        hls_video_au_t au;
        hls_scan_video_au(data, size, hevc, 0, &au);
        if (!state->video_rap_known) {
            state->video_rap_known = true;
            // A negative result (not determined) is recorded as 0.
            state->measure.random_access = au.random_access < 0 ? 0 : au.random_access;
            // The random access point is placed at the packet number and byte offset where the
            // first video PES began.
            state->measure.random_access_unit = pes->start_packet;
            state->measure.random_access_offset = pes->start_offset;
        }
        if (!state->video_sps_read && au.sps != nullptr) {
            // A false result leaves video_sps_read false, so the next PES is searched for an SPS
            // again.
            state->video_sps_read = hls_read_sps(au.sps, au.sps_size, hevc, state->rbsp, &state->measure.video);
        }
        return;
    }
    // Audio durations are taken only from the first piece of a PES that carries a PTS, since the
    // duration is tied to that PTS.
    if (pes->PTS < 0 || !pes->first_piece) {
        return;
    }
    hls_audio_frames_t frames;
    hls_read_audio_frames(data, size, &frames);
    // The first non-zero AAC object type of any audio PID wins, and aac_id records which PID gave
    // it.
    if (frames.aac_object_type != 0 && state->measure.aac_object_type == 0) {
        state->measure.aac_object_type = frames.aac_object_type;
        state->measure.aac_id = pes->pid;
    }
    // Frame duration in 90 kHz ticks. A negative value means unknown: nothing is recorded, and
    // finish_measure falls back on the mean PTS step.
    const int64_t ticks = hls_audio_frames_ticks(frames, 90000);
    if (ticks >= 0) {
        ts_integrity_unit_duration(&state->integrity, index, pes->PTS, ticks);
    }
}

// The measurements of the segment from the timestamps of its streams: per
// stream the first PTS and the duration from its first to its last PTS plus
// the last unit (the audio frames of that PES, else the mean PES step; for
// video one frame per PES), and the video frame rate.
void finish_measure(ts_demux_t* state)
{
    hls_segment_measure_t& m = state->measure;
    m.stream_count = 0;
    // Indices 0..TS_MAX_AUDIO cover the audio contexts and the video context. Streams without any
    // PTS are skipped, and the list stops at HLS_MAX_MEASURED_STREAMS.
    for (int i = 0; i <= TS_MAX_AUDIO && m.stream_count < HLS_MAX_MEASURED_STREAMS; ++i) {
        const ts_es_clock_t& e = state->integrity.es[i];
        if (e.pts_count == 0) {
            continue;
        }
        hls_es_measure_t& s = m.streams[m.stream_count++];
        s.id = e.pid;
        s.is_video = i == TS_VIDEO_CONTEXT;
        s.timescale = 90000;
        s.first_pts = e.first_pts;
        // Example: video PTS 0, 3000, 6000, 9000 give pts_count 4, so unit = (9000 - 0) / 3 = 3000
        // and duration = 9000 - 0 + 3000 = 12000.
        int64_t unit = s.is_video ? -1 : e.max_pts_unit;
        if (unit < 0 && e.pts_count >= 2) {
            unit = (e.max_pts - e.min_pts) / int64_t(e.pts_count - 1);
        }
        // The duration is -1 when the PTS did not stay on one time base or no unit is known. One
        // example is a video stream with a single PTS, where the mean step cannot be taken.
        s.duration = e.one_time_base && unit >= 0 ? e.max_pts - e.min_pts + unit : -1;
        if (s.is_video) {
            m.video.frame_rate = e.steps.frame_rate(90000);
        }
    }
}

}  // namespace

// -1 marks "no timestamp" for every audio slot and for the video start and end.
void ts_segment_timing_clear(ts_segment_timing_t* timing)
{
    *timing = ts_segment_timing_t{};
    for (int i = 0; i < TS_MAX_AUDIO; ++i) {
        timing->smallest_pts[i] = -1;
        timing->end_pts[i] = -1;
    }
    timing->video_start = -1;
    timing->video_end = -1;
}

int ts_demux_new(const hls_expectations_t* expectations, ts_demux_t** state)
{
    *state = nullptr;
    // Value-initialized, so every counter, flag and pointer of the state starts at zero.
    ts_demux_t* s = new (std::nothrow) ts_demux_t{};
    if (!s) {
        return -1;
    }
    // Program 1 is demultiplexed unless the PAT lists exactly one program (see
    // handle_pmt_section).
    s->program_number = 1;
    s->video_pid = TS_NO_PID;
    // Output goes through these pointers, so replacing them redirects or silences writing without
    // touching the demultiplexer.
    s->write_es = ts_write_es;
    s->open_es_output = ts_open_es_output;
    s->checks.expectations = expectations;
    // The checks reach the ES summary through this pointer. Both belong to the same state, so the
    // pointer lives exactly as long as the summary.
    s->checks.summary = &s->summary;
    s->measure.in_packets = true;
    // Every context, the audio slots and the video one, begins empty with PID TS_NO_PID until
    // register_streams arms it.
    for (int i = 0; i <= TS_MAX_AUDIO; ++i) {
        drop_pes(&s->pes[i]);
        s->pes[i].pid = TS_NO_PID;
    }
    // Only the video context is video, and drop_pes never clears the flag.
    s->pes[TS_VIDEO_CONTEXT].is_video = 1;
    ts_es_summary_t& sum = s->summary;
    for (int i = 0; i < TS_MAX_AUDIO; ++i) {
        sum.smallest_pts[i] = -1;
        sum.largest_pts[i] = -1;
        sum.end_pts[i] = -1;
    }
    sum.video_smallest_pts = -1;
    sum.video_largest_pts = -1;
    *state = s;
    return 0;
}

void ts_demux_free(ts_demux_t* state)
{
    if (!state) {
        return;
    }
    // The parser instances are released before the state that holds them is deleted.
    ts_check_state_release(&state->checks);
    delete state;
}

int ts_validate_segment(seg_reader_t* reader, const char* output_folder, const char* base_name, int first_segment,
                        const hls_expectations_t* expectations, ts_segment_timing_t* timing, report_stream* entry,
                        const ts_segment_playlist_t* playlist)
{
    ts_segment_ctx_t ctx{};
    ctx.reader = reader;
    ctx.video_pid = TS_NO_PID;
    ctx.first_segment = first_segment;
    ctx.output_folder = output_folder;
    ctx.base_name = base_name ? base_name : "";
    ctx.entry = entry;

    ts_demux_t* state = nullptr;
    // On failure the outputs and the reader are still closed, as on the normal path, so the reader
    // is closed in every case.
    if (ts_demux_new(expectations, &state) != 0) {
        ts_close_outputs(&ctx);
        seg_reader_close(reader);
        return -1;
    }
    // Without a playlist the default options and no carry record are used. Reporting is switched
    // on only when there is a report entry.
    ts_integrity_begin(&state->integrity, playlist != nullptr ? playlist->options : ts_integrity_options_t{},
                       playlist != nullptr ? playlist->carry : nullptr, entry != nullptr);
    const int result = ts_demux_run(state, &ctx);
    // The measurements are copied even when the run failed.
    if (playlist != nullptr && playlist->measure != nullptr) {
        *playlist->measure = state->measure;
    }
    // timing is filled only on success; otherwise the caller's values stay unchanged.
    if (result == 0 && timing) {
        const ts_es_summary_t& sum = state->summary;
        timing->audio_pid_count = static_cast<uint32_t>(sum.audio_pid_count);
        for (int i = 0; i < sum.audio_pid_count; ++i) {
            timing->stream_type[i] = sum.stream_types[i];
            timing->smallest_pts[i] = sum.smallest_pts[i];
            timing->end_pts[i] = sum.end_pts[i];
        }
        // This needs at least two video PES starts. Example: smallest 0, largest 9000 and 4 PES
        // starts give video_end = 9000 + 9000 / 3 = 12000.
        if (sum.video_pes_count > 1) {
            const int64_t largest = sum.video_largest_pts;
            const int64_t smallest = sum.video_smallest_pts;
            timing->video_end = largest + (largest - smallest) / int64_t(sum.video_pes_count - 1);
            timing->video_start = smallest;
        }
    }
    ts_demux_free(state);
    ts_close_outputs(&ctx);
    seg_reader_close(reader);
    if (entry != nullptr) {
        // The place is reset after the segment, so findings reported later carry no packet
        // position.
        findings_place().packet = -1;
        findings_place().offset = -1;
    }
    return result;
}

int ts_demux_run(ts_demux_t* state, ts_segment_ctx_t* ctx)
{
    std::unique_ptr<ts_psi_t> psi(new (std::nothrow) ts_psi_t);
    if (!psi) {
        return -1;
    }
    int result = 0;
    bool synced = false;  // the packet now held began with 0x47
    for (;;) {
        uint32_t got = 0;
        // got is the number of bytes read, at most one packet.
        const uint8_t* p = seg_reader_next(TS_PACKET_SIZE, state->packet, &got, ctx->reader);
        // After a good packet, a short read is the normal end of the segment.
        if (synced) {
            if (got < TS_PACKET_SIZE) {
                if (got > 0) {
                    report_printf("WARNING: %u bytes at the end of the segment do not make a whole packet; they are ignored.\n",
                                  got);
                }
                break;
            }
        } else if (got < TS_PACKET_SIZE || p[0] != 0x47) {
            report_printf("ERROR: Lost sync, or did not find sync frame where expected.\n");
            return TS_ERR_STREAM;
        }
        // Packet numbers start at 1 and count dropped packets too.
        state->packet_count++;
        // The reader has just moved past the whole packet, so this is where the packet starts. For
        // example, after the third packet the position is 564 and the offset is 376.
        state->packet_offset = ctx->reader->position - TS_PACKET_SIZE;
        if (ctx->entry != nullptr) {
            findings_place().packet = state->packet_count;
            findings_place().offset = state->packet_offset;
        }
        if (p[0] != 0x47) {
            // A damaged packet is dropped; the next one must be in sync.
            report_printf("WARNING: Packet %" PRId64 " does not begin with the sync byte 0x47; it is dropped.\n",
                          state->packet_count);
            synced = false;
            continue;
        }
        synced = true;
        state->data = p;
        // payload_unit_start_indicator is bit 6 of byte 1; the PID is the low 5 bits of byte 1
        // plus byte 2; adaptation_field_control is bits 5-4 of byte 3.
        state->payload_unit_start = (p[1] >> 6) & 1;
        state->pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
        state->adaptation_field_control = (p[3] >> 4) & 3;
        // The adaptation field's PCR is not used.
        state->adaptation_field_length =
            (state->adaptation_field_control == 2 || state->adaptation_field_control == 3) ? p[4] : 0;
        // The integrity checks see every synced packet of any PID before it is demultiplexed.
        // Codes are ORed in, so the run goes on after a failed rule.
        result |= ts_integrity_packet(&state->integrity, p, state->packet_count, state->packet_offset, psi.get());
        result |= ts_handle_packet(ctx, state, psi.get());
    }
    // A section still being collected at the end is reported but never parsed.
    for (int i = 0; i < psi->section_count; ++i) {
        const ts_section_t& sec = psi->sections[i];
        if (sec.started && sec.collected > 0) {
            report_printf("WARNING: The section on PID %u is incomplete at the end of the segment (%u of %u bytes).\n",
                          sec.pid, sec.collected, sec.section_length + 3);
        }
    }
    // PES packets still open at the end (cut short, or unbounded) are written out and their PTS
    // counted, without the payload checks.
    for (int i = 0; i < state->summary.audio_pid_count; ++i) {
        ts_flush_pes(ctx, &state->pes[i], state, state->summary.audio_pids[i]);
    }
    if (state->video_pid != TS_NO_PID) {
        ts_flush_pes(ctx, &state->pes[TS_VIDEO_CONTEXT], state, state->video_pid);
    }
    // This comes after the flushes, so the frame durations that measure_payload records for the
    // last PES are included. finish_measure then reads the finished integrity records.
    result |= ts_integrity_end(&state->integrity, psi.get());
    finish_measure(state);
    if (ctx->entry != nullptr) {
        describe_streams(*psi, *state, ctx->entry);
        hls_measure_describe(state->measure, "pid", ctx->entry);
    }
    psi.reset();
    return result;
}

int ts_handle_packet(ts_segment_ctx_t* ctx, ts_demux_t* state, ts_psi_t* psi)
{
    // The class is reset for each packet. Only PAT, PMT, network and PES packets get another value
    // below.
    state->packet_class = TS_CLASS_OTHER;
    // Adaptation field only, so there is no payload.
    if (state->adaptation_field_control == 2) {
        return 0;
    }
    // With control 0 or 1 the payload starts right after the 4-byte header.
    uint32_t offset = 4;
    if (state->adaptation_field_control == 3) {
        // 4 header bytes + the length byte + the field itself; adaptation_field_length 7 gives 12.
        // An offset of exactly 188 is allowed and leaves no payload, which the handlers then
        // ignore.
        offset = 5 + state->adaptation_field_length;
        if (offset > TS_PACKET_SIZE) {
            report_printf("WARNING: adaptation_field_length %u on PID %u runs past the packet; the packet is ignored.\n",
                          state->adaptation_field_length, state->pid);
            return 0;
        }
    }
    const uint32_t pid = state->pid;
    if (pid == 0) {
        state->packet_class = TS_CLASS_PAT;
        return ts_handle_section(ctx, offset, state, psi);
    }
    // PMT PIDs are known only once a PAT is parsed. Before that, their packets match nothing below
    // and are ignored.
    for (uint32_t i = 0; i < psi->pat.program_count; ++i) {
        if (psi->pat.programs[i].pmt_pid == pid) {
            // Program number 0 names the network PID. Its sections are collected, but
            // section_complete parses none of them.
            state->packet_class = psi->pat.programs[i].program_number != 0 ? TS_CLASS_PMT : TS_CLASS_NETWORK;
            const int r = ts_handle_section(ctx, offset, state, psi);
            if (r != 0 || state->packet_class != TS_CLASS_PMT) {
                return r;
            }
            // The program checks run after every packet on a PMT PID, whether or not it completed
            // a section, once at least one program has been parsed.
            return psi->program_count > 0 ? ts_check_program(&state->checks, psi) : 0;
        }
    }
    // PAT and PMT PIDs are looked up first, so a PID listed as a PMT is never handled as PES.
    // video_pes_count feeds the video_end extrapolation in ts_validate_segment.
    if (pid == state->video_pid) {
        state->packet_class = TS_CLASS_PES;
        if (state->payload_unit_start) {
            state->summary.video_pes_count++;
        }
        return ts_handle_pes(ctx, offset, &state->pes[TS_VIDEO_CONTEXT], state, psi);
    }
    const int i = audio_index(state->summary, pid);
    if (i >= 0) {
        state->packet_class = TS_CLASS_PES;
        // Counted before the payload is handled, so the payload checks of
        // a one-packet PES see it as begun.
        if (state->payload_unit_start) {
            state->summary.pes_starts[i]++;
        }
        return ts_handle_pes(ctx, offset, &state->pes[i], state, psi);
    }
    return 0;
}

namespace {

// Parses a complete section and readies the buffer for the next one.
int section_complete(ts_segment_ctx_t* ctx, ts_section_t* sec, ts_demux_t* state, ts_psi_t* psi)
{
    sec->complete = 1;
    int result = 0;
    // On the PAT PID only table 0x00 is parsed, and on a PMT PID only 0x02. Other tables, and
    // everything on a network PID, are dropped.
    if (state->packet_class == TS_CLASS_PAT) {
        if (sec->table_id == 0x00) {
            // The integrity rules see the section before it is parsed, and the codes of both are
            // ORed.
            result = ts_integrity_section(&state->integrity, state->pid, sec->data, sec->collected,
                                          state->packet_count, state->packet_offset);
            result |= ts_parse_pat(sec->data, sec->collected, &psi->pat);
        }
    } else if (state->packet_class == TS_CLASS_PMT) {
        if (sec->table_id == 0x02) {
            result = ts_integrity_section(&state->integrity, state->pid, sec->data, sec->collected,
                                          state->packet_count, state->packet_offset);
            result |= handle_pmt_section(ctx, *sec, state, psi);
        }
    }
    // The buffer is reset even after a parse error. With started 0, continuation packets are
    // ignored until the next section start.
    sec->collected = 0;
    sec->complete = 0;
    sec->started = 0;
    return result;
}

// Appends up to len bytes to a started section; true when it is complete.
bool section_feed(ts_section_t* sec, const uint8_t* bytes, uint32_t len)
{
    // Total size = 3 header bytes + section_length; section_length 13 gives 16.
    const uint32_t total = sec->section_length + 3;
    // take never exceeds the room left. The caller keeps total within TS_SECTION_SIZE, so the copy
    // stays inside data.
    const uint32_t take = std::min(len, total - sec->collected);
    memcpy(sec->data + sec->collected, bytes, take);
    sec->collected += take;
    return sec->collected == total;
}

}  // namespace

int ts_handle_section(ts_segment_ctx_t* ctx, uint32_t payload_offset, ts_demux_t* state, ts_psi_t* psi)
{
    // Each PID has its own reassembly slot, so sections on different PIDs can be collected at the
    // same time.
    const uint32_t pid = state->pid;
    ts_section_t* sec = nullptr;
    for (int i = 0; i < psi->section_count; ++i) {
        if (psi->sections[i].pid == pid) {
            sec = &psi->sections[i];
            break;
        }
    }
    if (!sec) {
        // PIDs past TS_MAX_SECTIONS get no slot and their sections are ignored. The warning is
        // printed once.
        if (psi->section_count >= TS_MAX_SECTIONS) {
            if (!psi->warned_sections) {
                report_printf("WARNING: More than %d PSI PIDs in the segment; the sections on PID %u are ignored.\n",
                              TS_MAX_SECTIONS, pid);
                psi->warned_sections = 1;
            }
            return 0;
        }
        sec = &psi->sections[psi->section_count++];
        sec->in_use = 1;
        sec->pid = pid;
    }
    const uint8_t* p = state->data;
    uint32_t pos = payload_offset;
    int result = 0;
    if (!state->payload_unit_start) {
        // A continuation carries no pointer_field.
        if (!sec->started || pos >= TS_PACKET_SIZE) {
            return 0;  // no section start seen on this PID
        }
        // The whole rest of the packet is offered. section_feed keeps only the bytes up to the
        // section's end.
        if (section_feed(sec, p + pos, TS_PACKET_SIZE - pos)) {
            return section_complete(ctx, sec, state, psi);
        }
        return 0;
    }
    if (pos >= TS_PACKET_SIZE) {
        report_printf("ERROR: The section header on PID %u lies past the end of its packet.\n", pid);
        return TS_ERR_STREAM;
    }
    // pointer_field, then the section header: table_id, the syntax and
    // private indicators, section_length.
    ts_reader h(p + pos, TS_PACKET_SIZE - pos);
    // pointer_field counts the bytes of the previous section's tail that come before the new one.
    // Skipping them here lets the header of the new section be read.
    const uint32_t pointer = h.read(8);
    h.skip(uint64_t(pointer) * 8);
    const uint32_t table_id = h.read(8);
    h.skip(1);
    const uint32_t private_indicator = h.read(1);
    h.skip(2);
    const uint32_t section_length = h.read(12);
    // This also fails when the pointer runs past the packet; any partial previous section is then
    // dropped without its tail.
    if (h.failed()) {
        report_printf("ERROR: The section header on PID %u lies past the end of its packet.\n", pid);
        sec->started = 0;
        sec->collected = 0;
        return TS_ERR_STREAM;
    }
    // p + pos now points at the tail of the previous section.
    pos += 1;
    // The bytes before the new section end the previous one.
    if (sec->started && pointer > 0 && section_feed(sec, p + pos, pointer)) {
        result |= section_complete(ctx, sec, state, psi);
    }
    // Data still collected here means the tail was not enough. After section_complete, collected
    // is 0, so a completed section gives no warning.
    if (sec->started && sec->collected > 0) {
        report_printf("WARNING: The section on PID %u ended after %u of its %u bytes; it is dropped.\n", pid,
                      sec->collected, sec->section_length + 3);
    }
    sec->started = 0;
    sec->collected = 0;
    sec->complete = 0;
    // pos is now at the table_id of the new section.
    pos += pointer;
    if (table_id == 0xFF) {
        return result;  // stuffing, no section
    }
    sec->table_id = table_id;
    sec->private_indicator = private_indicator;
    sec->section_length = section_length;
    // An overlong section leaves started at 0, so its continuation packets are ignored too.
    if (sec->section_length + 3 > TS_SECTION_SIZE) {
        report_printf("WARNING: The section on PID %u is longer than %u bytes; it is ignored.\n", pid, TS_SECTION_SIZE);
        return result;
    }
    sec->started = 1;
    // Only the first section that starts in a packet is read; what follows
    // it in the same packet is stuffing in the streams this tool reads.
    if (section_feed(sec, p + pos, TS_PACKET_SIZE - pos)) {
        result |= section_complete(ctx, sec, state, psi);
    }
    return result;
}

int ts_parse_pat(const uint8_t* section, uint32_t size, ts_pat_t* pat)
{
    ts_reader r(section, size);
    r.skip(12);  // table_id, indicators
    // Reading starts past table_id and the three indicator bits.
    const uint32_t section_length = r.read(12);
    // 9 = 5 header bytes after section_length + 4 CRC bytes. The whole section must be in size,
    // and size must fit pat->section.
    if (r.failed() || section_length < 9 || section_length + 3 > size || size > TS_SECTION_SIZE) {
        report_printf("ERROR: The PAT section_length %u is too short.\n", section_length);
        return TS_ERR_STREAM;
    }
    memcpy(pat->section, section, size);
    pat->section_size = size;
    pat->transport_stream_id = r.read(16);
    r.skip(2);
    pat->version_number = r.read(5);
    pat->current_next_indicator = r.read(1);
    pat->section_number = r.read(8);
    pat->last_section_number = r.read(8);
    // Each program entry is 4 bytes. section_length 13 gives 1 entry, 21 gives 3.
    uint32_t count = (section_length - 9) / 4;
    if (count > uint32_t(TS_MAX_PROGRAMS)) {
        report_printf("WARNING: The PAT lists %u programs; only the first %d are used.\n", count, TS_MAX_PROGRAMS);
        count = TS_MAX_PROGRAMS;
    }
    for (uint32_t k = 0; k < count; ++k) {
        pat->programs[k].program_number = r.read(16);
        // Three reserved bits before the PID.
        r.skip(3);
        pat->programs[k].pmt_pid = r.read(13);
    }
    // If any read failed, the program list is left empty. The PAT is still stored and 0 is
    // returned.
    pat->program_count = r.failed() ? 0 : count;
    return 0;
}

int ts_parse_descriptor(const uint8_t* bytes, uint32_t available, ts_descriptor_t* descriptor, uint32_t* size)
{
    ts_reader r(bytes, available);
    const uint32_t tag = r.read(8);
    const uint32_t length = r.read(8);
    // The descriptor body must fit the bytes available after the tag and length.
    if (r.failed() || uint64_t(length) * 8 > r.bits_left()) {
        report_printf("ERROR: A descriptor (tag 0x%02x) runs past the end of its descriptor loop.\n", tag);
        *size = available;
        // On failure *size covers all that was available, so a caller that advances by it passes
        // the rest of the loop.
        return TS_ERR_STREAM;
    }
    *descriptor = ts_descriptor_t{};
    // The record is zeroed first, so fields a parser does not fill are never left over from a
    // previous descriptor.
    descriptor->tag = tag;
    descriptor->length = length;
    // raw holds the tag, the length and the body, copied only after the length was shown to fit.
    memcpy(descriptor->raw, bytes, descriptor->length + 2);
    if (const char* name = descriptor_name(descriptor->tag)) {
        snprintf(descriptor->name, sizeof descriptor->name, "%s", name);
    } else {
        snprintf(descriptor->name, sizeof descriptor->name, "(0x%02x) STREAM DESCRIPTOR IS OF UNKNOWN TYPE",
                 descriptor->tag);
    }
    *size = descriptor->length + 2;
    // The descriptor parsers read from raw, beginning at the tag; their code is returned as is.
    switch (descriptor->tag) {
    case 0x7A:
    case 0xCC:
        return ts_parse_eac3_descriptor(descriptor->raw, &descriptor->eac3);
    case 0x7F:
        return ts_parse_ac4_descriptor(descriptor->raw, &descriptor->ac4);
    case 0xB0:
        return ts_parse_hdr_descriptor(descriptor->raw, &descriptor->hdr);
    default:
        return 0;
    }
}

int ts_parse_pmt(const uint8_t* section, uint32_t size, ts_program_t* program)
{
    ts_reader r(section, size);
    r.skip(12);  // table_id, indicators
    const uint32_t section_length = r.read(12);
    // 13 = 9 header bytes after section_length + 4 CRC bytes.
    if (r.failed() || section_length < 13 || section_length + 3 > size || size > TS_SECTION_SIZE) {
        report_printf("ERROR: The PMT section_length %u is too short.\n", section_length);
        return TS_ERR_STREAM;
    }
    memcpy(program->section, section, size);
    program->section_size = size;
    program->program_number = r.read(16);
    r.skip(2);
    program->version_number = r.read(5);
    program->current_next_indicator = r.read(1);
    program->section_number = r.read(8);
    program->last_section_number = r.read(8);
    r.skip(3);
    program->PCR_PID = r.read(13);
    r.skip(4);
    program->program_info_length = r.read(12);
    // The CRC starts at 3 + section_length - 4. section_length 23 makes a 26-byte section with the
    // CRC in bytes 22..25.
    const uint32_t crc_start = section_length - 1;  // CRC_32 from here on
    // Bytes 0..11 run from table_id to program_info_length.
    const uint32_t info_end = 12 + program->program_info_length;
    if (info_end > crc_start) {
        report_printf("ERROR: The PMT program_info_length %u runs past the end of the section.\n",
                      program->program_info_length);
        return TS_ERR_STREAM;
    }
    bool over = false;
    // The program descriptors start at byte 12.
    int code = parse_descriptor_loop(section + 12, program->program_info_length, program->descriptors,
                                     &program->descriptor_count, TS_MAX_PROGRAM_DESCRIPTORS, &over);
    if (code != 0) {
        return code;
    }
    if (over) {
        report_printf("WARNING: The PMT has more than %d program descriptors; the rest are ignored.\n",
                      TS_MAX_PROGRAM_DESCRIPTORS);
    }
    // The stream loop, up to the CRC_32.
    ts_reader loop(section + info_end, crc_start - info_end);
    // Each entry has 5 header bytes followed by its ES_info. Fewer than 5 bytes left makes the
    // reader fail, which is an error.
    while (loop.bits_left() > 0) {
        const uint32_t stream_type = loop.read(8);
        loop.skip(3);
        const uint32_t pid = loop.read(13);
        loop.skip(4);
        const uint32_t es_info_length = loop.read(12);
        if (loop.failed()) {
            report_printf("ERROR: A PMT stream entry runs past the end of the section.\n");
            return TS_ERR_STREAM;
        }
        // ES_info must end before the CRC.
        if (uint64_t(es_info_length) * 8 > loop.bits_left()) {
            report_printf("ERROR: The ES_info_length %u of PID %u runs past the end of the PMT section.\n", es_info_length,
                          pid);
            return TS_ERR_STREAM;
        }
        // position() counts bits from info_end, so dividing by 8 gives the byte where ES_info
        // starts.
        const uint8_t* es_info = section + info_end + loop.position() / 8;
        loop.skip(uint64_t(es_info_length) * 8);
        // Further entries are ignored; those already stored stay.
        if (program->stream_count >= uint32_t(TS_MAX_STREAMS)) {
            report_printf("WARNING: The PMT lists more than %d streams; the rest are ignored.\n", TS_MAX_STREAMS);
            break;
        }
        // 0xDB, 0xCF, 0xC1, 0xC2: H.264, AAC, AC-3 and E-AC-3 with HLS
        // SAMPLE-AES; their samples are encrypted and not checked.
        const bool sample_aes = stream_type == 0xDB || stream_type == 0xCF || stream_type == 0xC1 || stream_type == 0xC2;
        if (!known_stream_type(stream_type) && !sample_aes) {
            report_printf("WARNING: Unknown stream type = 0x%x in PMT.\n", stream_type);
        }
        ts_stream_t& s = program->streams[program->stream_count];
        s.stream_type = stream_type;
        s.elementary_PID = pid;
        s.ES_info_length = es_info_length;
        // Zeroed because parse_descriptor_loop appends to the count it is given.
        s.descriptor_count = 0;
        code = parse_descriptor_loop(es_info, es_info_length, s.descriptors, &s.descriptor_count, TS_MAX_DESCRIPTORS,
                                     &over);
        if (code != 0) {
            return code;
        }
        if (over) {
            report_printf("WARNING: The stream on PID %u has more than %d descriptors; the rest are ignored.\n", pid,
                          TS_MAX_DESCRIPTORS);
        }
        program->stream_count++;
    }
    return 0;
}

int ts_handle_pes(ts_segment_ctx_t* ctx, uint32_t payload_offset, ts_pes_t* pes, ts_demux_t* state, ts_psi_t* psi)
{
    // n is the number of payload bytes in this packet.
    const uint8_t* p = state->data + payload_offset;
    const uint32_t n = TS_PACKET_SIZE - payload_offset;
    const uint32_t pid = state->pid;
    int result = 0;
    uint32_t pos = 0;
    if (state->payload_unit_start) {
        // Data collected from an unbounded PES, or from one cut short, is written out before the
        // new PES replaces it.
        if (pes->collected > 0) {
            ts_flush_pes(ctx, pes, state, pid);  // an unbounded or unfinished PES
        }
        drop_pes(pes);
        // PES header (ISO/IEC 13818-1 2.4.3.6): start code prefix,
        // stream_id, PES_packet_length, flags, PES_header_data_length.
        ts_reader h(p, n);
        // The 24-bit start code prefix is stepped over.
        h.skip(24);
        const uint32_t stream_id = h.read(8);
        const uint32_t packet_length = h.read(16);
        // This skips the flag byte before PTS_DTS_flags.
        h.skip(8);
        const uint32_t pts_dts_flags = h.read(2);
        h.skip(6);
        const uint32_t header_data_length = h.read(8);
        // The 9 fixed header bytes must lie inside this packet.
        if (h.failed()) {
            report_printf("ERROR: The PES header on PID %u runs past the end of its packet.\n", pid);
            return TS_ERR_STREAM;
        }
        // These are stored before ts_check_pes_start because the checks read them from the
        // context.
        pes->stream_id = stream_id;
        pes->PES_packet_length = packet_length;
        pes->start_packet = state->packet_count;
        pes->start_offset = state->packet_offset;
        pes->first_piece = 1;
        // After a rejection, active is 0, so later packets of this PES stop at the !pes->active
        // test.
        if (const int r = ts_check_pes_start(pes, state->data, &state->checks, psi); r != 0) {
            drop_pes(pes);  // the rest of this PES is dropped
            return r;
        }
        pes->PTS_DTS_flags = pts_dts_flags;
        pes->PES_header_data_length = header_data_length;
        // Flags 2 give a PTS and 3 give a PTS and a DTS. With 0 or 1 both stay -1.
        if (pts_dts_flags >= 2) {
            pes->PTS = read_timestamp(h);
        }
        if (pts_dts_flags == 3) {
            pes->DTS = read_timestamp(h);
        }
        // The whole optional header must lie in this packet. Example: header_data_length 10 with n
        // = 184 passes, and the payload starts at byte 19.
        if (h.failed() || 9 + header_data_length > n) {
            report_printf("ERROR: The PES header on PID %u runs past the end of its packet.\n", pid);
            drop_pes(pes);
            return TS_ERR_STREAM;
        }
        // The PTS/DTS code is ORed into the result and also passed to the integrity record as a
        // flag.
        const int legacy = ts_check_pes_pts_dts(pes);
        result |= legacy;
        result |= ts_integrity_timestamps(&state->integrity, static_cast<int>(pes - state->pes), pid, pts_dts_flags,
                                          pes->PTS, pes->DTS, ts_discontinuity_indicator(state->data), legacy != 0,
                                          state->packet_count, state->packet_offset);
        // Length 0 means unbounded. Bytes are collected until the buffer is full and written out
        // in pieces.
        if (pes->PES_packet_length == 0) {
            pes->expected = TS_PES_BUFFER_SIZE;
            pes->unbounded = 1;
        } else if (pes->PES_packet_length < 3 + pes->PES_header_data_length) {
            report_printf("ERROR: The PES_packet_length %u on PID %u is shorter than its header.\n", pes->PES_packet_length,
                          pid);
            drop_pes(pes);
            return result | TS_ERR_STREAM;
        } else {
            pes->expected = pes->PES_packet_length - 3 - pes->PES_header_data_length;
        }
        pes->active = 1;
        // The payload starts after the 9 fixed bytes and the header data.
        pos = 9 + pes->PES_header_data_length;
    } else if (!pes->active) {
        return 0;  // no PES begun on this PID, or the rest of a finished one
    }
    for (;;) {
        // expected may be 0. The PES is then complete at once: nothing is written, but its PTS is
        // still counted.
        if (pes->collected == pes->expected) {
            pes->complete = 1;
            const bool unbounded = pes->unbounded != 0;
            // The checks run before the flush, so the frame count and duration they store are used
            // by ts_flush_pes for end_pts. drop_pes sets stream_id to 0, so later pieces of an
            // unbounded PES are not checked.
            if (!pes->is_video && pes->stream_id == 0xBD) {
                result |= ts_check_pes_payload(pes, &state->checks, psi);
            }
            // The flush empties the context and sets PTS to -1, so later pieces add no PTS of
            // their own.
            ts_flush_pes(ctx, pes, state, pid);
            if (!unbounded) {
                break;  // the rest of the packet is not part of the PES
            }
            // A PES without a length goes on in a further piece.
            pes->active = 1;
            pes->first_piece = 0;
            pes->unbounded = 1;
            pes->expected = TS_PES_BUFFER_SIZE;
        }
        if (pos >= n) {
            break;
        }
        // take is the smaller of what is left in the packet and the room left in the PES.
        const uint32_t take = std::min(n - pos, pes->expected - pes->collected);
        memcpy(pes->payload.get() + pes->collected, p + pos, take);
        pes->collected += take;
        pos += take;
    }
    return result;
}

int ts_flush_pes(ts_segment_ctx_t* ctx, ts_pes_t* pes, ts_demux_t* state, uint32_t pid)
{
    // Measurement comes before the bytes are written; an empty context writes nothing.
    if (pes->collected > 0 && pes->payload) {
        measure_payload(state, pes);
        state->write_es(ctx, pes->payload.get(), pes->is_video, pes->collected, pid);
    }
    const int64_t pts = pes->PTS;
    ts_es_summary_t& sum = state->summary;
    if (pes->is_video) {
        // -1 means no PTS, both for the stored extremes and for this PES.
        if (pts != -1 && (sum.video_smallest_pts == -1 || pts < sum.video_smallest_pts)) {
            sum.video_smallest_pts = pts;
        }
        if (pts != -1 && (sum.video_largest_pts == -1 || pts > sum.video_largest_pts)) {
            sum.video_largest_pts = pts;
        }
    } else if (const int i = audio_index(sum, pid); i >= 0) {
        if (pts != -1 && (sum.smallest_pts[i] == -1 || pts < sum.smallest_pts[i])) {
            sum.smallest_pts[i] = pts;
        }
        // The end is the largest PTS plus the frames of the PES that stored the frame values.
        // Example: 3 frames of 1920 ticks give a span of 5760, so a largest PTS of 900000 gives
        // end_pts 905760.
        if (sum.largest_pts[i] == -1 || (pts != -1 && pts > sum.largest_pts[i])) {
            sum.largest_pts[i] = pts;
            const int32_t span = static_cast<int32_t>(sum.frames_in_last_pes[i] * sum.frame_duration[i]);
            sum.end_pts[i] = sum.largest_pts[i] + span;
        }
    }
    // The context is always emptied, and the function returns 0.
    drop_pes(pes);
    return 0;
}

int ts_write_es(ts_segment_ctx_t* ctx, const uint8_t* bytes, int is_video, uint32_t size, uint32_t pid)
{
    FILE* f = nullptr;
    if (is_video) {
        // Video always goes to the single video output, when one was opened.
        if (ctx->video_output_count != 0) {
            f = ctx->video_output.get();
        }
    } else {
        for (int i = 0; i < ctx->audio_output_count; ++i) {
            // Audio is matched by PID. Bytes with no matching file are discarded.
            if (ctx->audio_outputs[i].in_use && ctx->audio_outputs[i].pid == pid) {
                f = ctx->audio_outputs[i].file.get();
                break;
            }
        }
    }
    if (f && size > 0) {
        fwrite(bytes, 1, size, f);
    }
    return 0;
}

int ts_open_es_output(const char* suffix, int is_video, uint32_t pid, ts_segment_ctx_t* ctx)
{
    // Without an output folder no files are made, and 0 is returned.
    if (!ctx->output_folder) {
        return 0;
    }
    // Past TS_MAX_AUDIO files, further audio PIDs get no file.
    if (!is_video && ctx->audio_output_count >= TS_MAX_AUDIO) {
        return 0;
    }
    // Example: folder "out", base "seg" and suffix "_pid_257.ec3" give "out/seg_pid_257.ec3".
    std::string path = ctx->output_folder;
    path += '/';
    path += ctx->base_name ? ctx->base_name : "";
    path += suffix;
    ts_output_file_t f;
    // The first segment truncates the file and later segments append, so each PID's output runs on
    // across segments.
    f.file.reset(fopen(path.c_str(), ctx->first_segment ? "wb" : "ab"));
    if (!f) {
        report_printf("ERROR: Failed to create elementary stream path: %s\n", path.c_str());
        return TS_ERR_OUTPUT;
    }
    // If the buffer cannot be allocated, the file keeps its default buffering.
    f.buffer.reset(new (std::nothrow) char[TS_OUTPUT_BUFFER_SIZE]);
    if (f.buffer) {
        setvbuf(f.get(), f.buffer.get(), _IOFBF, TS_OUTPUT_BUFFER_SIZE);
    }
    if (is_video) {
        ctx->video_output = std::move(f);
        ctx->video_output_count = 1;
        ctx->video_pid = pid;
    } else {
        ts_output_slot_t& slot = ctx->audio_outputs[ctx->audio_output_count++];
        slot.in_use = 1;
        slot.pid = pid;
        slot.file = std::move(f);
    }
    return 0;
}

void ts_close_outputs(ts_segment_ctx_t* ctx)
{
    // Every audio slot is released and cleared, and the counts are zeroed, so the context can be
    // used again.
    for (ts_output_slot_t& slot : ctx->audio_outputs) {
        slot.file.reset();
        slot.in_use = 0;
        slot.pid = 0;
    }
    ctx->audio_output_count = 0;
    ctx->video_output.reset();
    ctx->video_output_count = 0;
}
