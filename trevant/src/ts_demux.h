// MPEG-2 transport stream demultiplexer (ISO/IEC 13818-1) of the HLS
// validator. ts_validate_segment takes one segment through a fresh state:
// 188-byte packets, PAT and PMT sections, registration of the audio PIDs
// and the video PID with one output file each, PES assembly with the
// payloads written to those files, and the PTS statistics that the
// segment-timing checks read. The state holds fixed per-PID buffers, so
// nothing is allocated per packet.
#pragma once

#include "hls_measure.h"
#include "seg_reader.h"
#include "ts_checks.h"
#include "ts_integrity.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct report_stream;

// Packet classes of ts_demux_t::packet_class.
enum : int32_t {
    TS_CLASS_OTHER = 0,
    TS_CLASS_PES = 1,
    TS_CLASS_PAT = 2,
    TS_CLASS_PMT = 3,
    TS_CLASS_NETWORK = 4,
};

struct ts_file_closer {
    void operator()(FILE* f) const
    {
        if (f) {
            fclose(f);
        }
    }
};
using ts_file_ptr = std::unique_ptr<FILE, ts_file_closer>;

// Write buffer of each output file: PES payloads are small (a few KB), so
// they are gathered into large writes.
constexpr size_t TS_OUTPUT_BUFFER_SIZE = 256 * 1024;

// An output file with its own write buffer. The buffer is declared first,
// so the file is closed (and flushed) before the buffer goes.
struct ts_output_file_t {
    std::unique_ptr<char[]> buffer;
    ts_file_ptr file;

    ts_output_file_t() = default;
    ts_output_file_t(ts_output_file_t&&) = default;
    ts_output_file_t& operator=(ts_output_file_t&& other) noexcept
    {
        reset();
        buffer = std::move(other.buffer);
        file = std::move(other.file);
        return *this;
    }
    ~ts_output_file_t() { reset(); }

    FILE* get() const { return file.get(); }
    explicit operator bool() const { return file != nullptr; }
    void reset()
    {
        file.reset();
        buffer.reset();
    }
};

// Timing of one segment, filled for the caller (all times 90 kHz, -1 none).
struct ts_segment_timing_t {
    uint32_t audio_pid_count;
    uint32_t stream_type[TS_MAX_AUDIO];
    int64_t smallest_pts[TS_MAX_AUDIO];
    int64_t end_pts[TS_MAX_AUDIO];
    int64_t video_start;
    int64_t video_end;     // expected end of the video
};

// Clears a timing record: no audio, no video start.
void ts_segment_timing_clear(ts_segment_timing_t* timing);

struct ts_output_slot_t {
    int in_use;
    uint32_t pid;
    ts_output_file_t file;
};

// Outputs of one segment.
struct ts_segment_ctx_t {
    seg_reader_t* reader;
    uint32_t video_pid;
    ts_output_file_t video_output;
    ts_output_slot_t audio_outputs[TS_MAX_AUDIO];
    int32_t audio_output_count;
    int32_t video_output_count;
    int first_segment;            // create the outputs (else append)
    const char* output_folder;    // none: no output file is opened
    const char* base_name;        // prefix of every output name
    report_stream* entry;         // report entry of the segment; none: no report
};

using ts_write_es_fn = int (*)(ts_segment_ctx_t* ctx, const uint8_t* bytes, int is_video, uint32_t size, uint32_t pid);
using ts_open_es_output_fn = int (*)(const char* suffix, int is_video, uint32_t pid, ts_segment_ctx_t* ctx);

// Demultiplexer state of one segment.
struct ts_demux_t {
    uint8_t packet[TS_PACKET_SIZE];  // a packet that straddles two chunks of the reader
    const uint8_t* data;             // the packet being handled (in the reader's chunk or in packet)
    int64_t packet_count;
    int32_t packet_class;
    uint32_t program_number;
    int payload_unit_start;
    uint32_t pid;
    int32_t adaptation_field_control;
    uint32_t adaptation_field_length;
    ts_pes_t pes[TS_MAX_AUDIO + 1];  // audio contexts, then the video context
    uint32_t video_pid;
    ts_write_es_fn write_es;
    ts_open_es_output_fn open_es_output;
    ts_es_summary_t summary;
    ts_check_state_t checks;         // what the checks keep; its summary is the one above
    int warned_audio_limit;          // the audio PID limit was reported
    int64_t packet_offset;           // byte offset of the packet being handled
    ts_integrity_t integrity;        // the transport stream layer checks
    int32_t video_codec;             // HLS_VIDEO_* of the video PID
    bool video_rap_known;            // the first video access unit was examined
    bool video_sps_read;             // a sequence parameter set was read
    std::vector<uint8_t> rbsp;       // scratch of the parameter set reader
    hls_segment_measure_t measure;   // filled at the end of the run
};

constexpr int TS_VIDEO_CONTEXT = TS_MAX_AUDIO;

// What a playlist walk adds to the validation of one of its segments: what
// the playlist says about it, the continuity counters the rendition's
// previous segment left (in and out), and where the measurements of the
// segment go (none: not needed).
struct ts_segment_playlist_t {
    ts_integrity_options_t options;
    ts_cc_carry_t* carry = nullptr;
    hls_segment_measure_t* measure = nullptr;
};

// Validates one segment read from reader (open; closed on return).
// Returns 0 (passed), -1 (no state could be created) or the OR of the
// TS_ERR_* codes. With a report entry, the segment's programs and streams
// are described in it, and findings carry the packet number and offset.
// playlist: what a playlist walk adds (none: a transport stream on its own).
int ts_validate_segment(seg_reader_t* reader, const char* output_folder, const char* base_name, int first_segment,
                        const hls_expectations_t* expectations, ts_segment_timing_t* timing,
                        report_stream* entry = nullptr, const ts_segment_playlist_t* playlist = nullptr);

// Creates a cleared state (ES summary empty, every PTS -1, no video PID).
// Returns 0, or -1 when memory is short.
int ts_demux_new(const hls_expectations_t* expectations, ts_demux_t** state);
void ts_demux_free(ts_demux_t* state);

// Reads and handles every packet of ctx->reader, then flushes the open
// PES contexts. Returns the OR of the codes of the segment.
int ts_demux_run(ts_demux_t* state, ts_segment_ctx_t* ctx);

int ts_handle_packet(ts_segment_ctx_t* ctx, ts_demux_t* state, ts_psi_t* psi);
int ts_handle_section(ts_segment_ctx_t* ctx, uint32_t payload_offset, ts_demux_t* state, ts_psi_t* psi);

// Section parsers; section holds size bytes from table_id on.
int ts_parse_pat(const uint8_t* section, uint32_t size, ts_pat_t* pat);
int ts_parse_pmt(const uint8_t* section, uint32_t size, ts_program_t* program);
// bytes: available bytes from the tag on. *size: bytes the descriptor
// takes (length + 2). Returns the descriptor parser's code, or
// TS_ERR_STREAM when the descriptor does not fit in the available bytes.
int ts_parse_descriptor(const uint8_t* bytes, uint32_t available, ts_descriptor_t* descriptor, uint32_t* size);

int ts_handle_pes(ts_segment_ctx_t* ctx, uint32_t payload_offset, ts_pes_t* pes, ts_demux_t* state, ts_psi_t* psi);
int ts_flush_pes(ts_segment_ctx_t* ctx, ts_pes_t* pes, ts_demux_t* state, uint32_t pid);

int ts_write_es(ts_segment_ctx_t* ctx, const uint8_t* bytes, int is_video, uint32_t size, uint32_t pid);
// Returns 0 or TS_ERR_OUTPUT.
int ts_open_es_output(const char* suffix, int is_video, uint32_t pid, ts_segment_ctx_t* ctx);
void ts_close_outputs(ts_segment_ctx_t* ctx);
