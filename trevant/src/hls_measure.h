// What the media of one segment holds, measured from its timestamps and
// parameter sets, for the comparison with what its playlist declares
// (RFC 8216): per elementary stream its first presentation time and its
// duration, whether the first video access unit is a random access point,
// and the picture size, frame rate, profile and level of the video and the
// object type of AAC audio. The transport stream demultiplexer and the
// fragmented-MP4 reader fill it; the playlist checks read it.
//
// The functions below read single access units and PES payloads: the NAL
// units of a video access unit (Annex B or length-prefixed) and the frame
// headers of ADTS, AC-3 and E-AC-3 audio.
#pragma once

#include "es_param_sets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct report_stream;

constexpr uint32_t HLS_MAX_MEASURED_STREAMS = 16;

enum : int32_t {
    HLS_VIDEO_NONE = 0,
    HLS_VIDEO_AVC = 1,
    HLS_VIDEO_HEVC = 2,
};

// One elementary stream (a PID) or track of a segment. Times count in
// timescale ticks (90 kHz in transport streams).
struct hls_es_measure_t {
    uint32_t id = 0;             // PID, or track_ID
    bool is_video = false;
    uint32_t timescale = 90000;
    int64_t first_pts = -1;      // presentation time of its first unit in the segment; -1: none
    // First to last presentation time plus the duration of the last unit;
    // -1 when it cannot be told (fewer than two units and no frame length).
    int64_t duration = -1;
};

// The video of a segment, from its first sequence parameter set and its
// decoding times.
struct hls_video_measure_t {
    int32_t codec = HLS_VIDEO_NONE;  // kind of the sequence parameter set read; NONE: none was read
    uint32_t width = 0;              // luma samples after cropping
    uint32_t height = 0;
    es_avc_sps_head_t avc;
    es_hevc_sps_head_t hevc;
    double frame_rate = 0;           // frames per second from the decoding-time steps; 0: unknown
};

struct hls_segment_measure_t {
    hls_es_measure_t streams[HLS_MAX_MEASURED_STREAMS];
    uint32_t stream_count = 0;
    // The first video access unit of the segment is a random access point
    // (1) or not (0); -1 when the segment has no video access unit.
    int32_t random_access = -1;
    int64_t random_access_unit = -1;  // its TS packet number (in_packets) or sample number
    int64_t random_access_offset = -1;
    bool in_packets = false;          // measured from a transport stream (ids are PIDs)
    hls_video_measure_t video;
    // AAC object type of the first ADTS header (profile + 1); 0: no AAC.
    uint32_t aac_object_type = 0;
    uint32_t aac_id = 0;  // PID or track_ID of that stream

    // The segment's media duration in seconds: of its video stream, else of
    // its first audio stream with a duration; negative when unknown.
    double duration_seconds() const;
    // The stream of that duration, or null.
    const hls_es_measure_t* duration_stream() const;
};

// Decoding-time steps of a video stream, one unit after the other, for its
// frame rate.
struct hls_frame_steps_t {
    int64_t first = -1;
    int64_t last = -1;
    int64_t min_step = -1;
    int64_t max_step = -1;
    uint64_t count = 0;

    void add(int64_t decode_time);
    // timescale / step: the mean step when no step is longer than the
    // shortest by more than one tick (no dropped frame), else the shortest
    // step; 0 with fewer than two units.
    double frame_rate(uint32_t timescale) const;
};

// The first NAL units of one video access unit: the kind of its first
// video coding layer unit and the first sequence parameter set before it.
struct hls_video_au_t {
    int32_t random_access = -1;   // first VCL unit is IDR (AVC) or IRAP (HEVC): 1, another: 0, none: -1
    const uint8_t* sps = nullptr; // the sequence parameter set unit (header included), or null
    size_t sps_size = 0;
};

// Walks the NAL units of an access unit up to its first VCL unit. With
// length_size 0 the units are separated by Annex B start codes, else each
// is preceded by a big-endian length of that many bytes (1 to 4). Never
// reads outside data.
void hls_scan_video_au(const uint8_t* data, size_t size, bool hevc, uint32_t length_size, hls_video_au_t* au);

// Reads a sequence parameter set unit (header included) into video: codec,
// profile, level and the cropped picture size. rbsp is scratch memory.
// False when the unit cannot be read.
bool hls_read_sps(const uint8_t* nal, size_t size, bool hevc, std::vector<uint8_t>& rbsp, hls_video_measure_t* video);

// The audio frames of a PES payload or sample: ADTS (ISO/IEC 13818-7),
// AC-3 or E-AC-3 (ETSI TS 102 366) frames from the first byte on.
struct hls_audio_frames_t {
    uint32_t frames = 0;           // frames read whole (E-AC-3: independent frames of substream 0)
    uint64_t samples = 0;          // audio samples they hold
    uint32_t sample_rate = 0;      // of the first frame
    uint32_t aac_object_type = 0;  // ADTS profile + 1, 0 for AC-3/E-AC-3
    bool known = false;            // the payload begins with one of the three syncwords
};
void hls_read_audio_frames(const uint8_t* data, size_t size, hls_audio_frames_t* frames);

// Duration of the frames in ticks of timescale; -1 when unknown.
int64_t hls_audio_frames_ticks(const hls_audio_frames_t& frames, uint32_t timescale);

// The measurements as properties of a segment's report entry:
// measured_duration_ms, random_access, the picture size and frame rate of
// the video; and on each component whose id_key property ("pid" or
// "track_ID") names a measured stream, its first_pts (with its timescale)
// and duration_ms.
void hls_measure_describe(const hls_segment_measure_t& measure, const char* id_key, report_stream* entry);
