// What a playlist declares against what its segments hold (RFC 8216):
// each segment's #EXTINF against #EXT-X-TARGETDURATION and against the
// duration its timestamps give, the random access point at its start, the
// variant's RESOLUTION, FRAME-RATE and CODECS against the parameter sets
// and audio headers, and at the end of a media playlist the measured peak
// and average segment bit rates against BANDWIDTH and AVERAGE-BANDWIDTH.
//
// The playlist walk keeps one hls_rendition_measure_t per media playlist,
// calls hls_check_segment_declared after each media segment and
// hls_check_rendition_declared after the last one.
#pragma once

#include "hls_measure.h"

#include <cstdint>
#include <string>
#include <vector>

struct hls_expectations_t;
struct hls_playlist_t;
struct hls_segment_t;
struct hls_variant_t;
struct report_stream;

// Largest difference allowed between a segment's #EXTINF and its measured
// media duration: the larger of HLS_EXTINF_TOLERANCE_SECONDS and
// HLS_EXTINF_TOLERANCE_SHARE of the #EXTINF.
inline constexpr double HLS_EXTINF_TOLERANCE_SECONDS = 0.5;
inline constexpr double HLS_EXTINF_TOLERANCE_SHARE = 0.10;
// AVERAGE-BANDWIDTH may differ from the measured average by this share.
inline constexpr double HLS_AVERAGE_BANDWIDTH_TOLERANCE = 0.10;
// BANDWIDTH above this many times the measured peak is reported.
inline constexpr double HLS_BANDWIDTH_OVER_PEAK = 2.0;

// Size and #EXTINF duration of one media segment.
struct hls_segment_rate_t {
    uint64_t bytes = 0;
    double seconds = 0;
};

// What the walk over one media playlist collects.
struct hls_rendition_measure_t {
    double target_duration = -1;   // #EXT-X-TARGETDURATION; -1 absent or unreadable
    bool finished = false;         // the playlist has #EXT-X-ENDLIST
    bool independent = false;      // #EXT-X-INDEPENDENT-SEGMENTS in the media or master playlist
    // #EXT-X-I-FRAMES-ONLY: each segment is one frame whose #EXTINF runs to
    // the next I-frame (RFC 8216 4.3.3.6), so its media duration is not
    // compared with #EXTINF, and the random-access rule of I-frames is the
    // segment validators' own.
    bool iframes_only = false;
    std::vector<hls_segment_rate_t> segments;
    uint32_t media_segments = 0;   // media segment records checked so far
    double max_frame_rate = 0;     // largest measured frame rate
    std::string max_frame_rate_segment;
    bool resolution_reported = false;
    bool codecs_reported = false;
    bool aac_reported = false;
    // Results of hls_check_rendition_declared: bit/s, -1 when unknown.
    int64_t peak_bit_rate = -1;
    int64_t average_bit_rate = -1;
};

// Starts the record of a media playlist.
void hls_rendition_begin(const hls_playlist_t& playlist, const hls_expectations_t* expectations,
                         hls_rendition_measure_t* rendition);

// A decimal #EXTINF duration in seconds; -1 when the text is not one.
double hls_extinf_seconds(const std::string& text);

// The checks of one media segment (a #EXTINF record) after it was
// validated: extinf is its #EXTINF in seconds (-1 unreadable), bytes its
// size, measure what its media holds (null: nothing measured). Returns 0 or
// 1 when an ERROR was reported.
int32_t hls_check_segment_declared(const hls_segment_t& segment, double extinf, uint64_t bytes,
                                   const hls_segment_measure_t* measure, const hls_expectations_t* expectations,
                                   hls_rendition_measure_t* rendition);

// The checks at the end of a media playlist: peak and average bit rates
// (stored in the record and, with an entry, as its properties) against
// BANDWIDTH and AVERAGE-BANDWIDTH, and the frame rate against FRAME-RATE.
// Returns 0 or 1 when an ERROR was reported.
int32_t hls_check_rendition_declared(const hls_expectations_t* expectations, hls_rendition_measure_t* rendition,
                                     report_stream* entry);

// Peak segment bit rate (RFC 8216 4.1, draft-pantos-hls-rfc8216bis 4.1):
// the largest bit rate of a contiguous run of segments whose total #EXTINF
// duration lies between 0.5 times the target duration and 1.5 times the
// target duration plus 0.5 s; a segment longer than that alone is a run
// of its own, and when no run reaches the lower bound the whole playlist
// is one. -1 without segments.
int64_t hls_peak_bit_rate(const std::vector<hls_segment_rate_t>& segments, double target_duration);

// Total bits over total #EXTINF duration; -1 without duration.
int64_t hls_average_bit_rate(const std::vector<hls_segment_rate_t>& segments);

// The variant attributes of the master playlist as numbers in the
// expectation record: BANDWIDTH, AVERAGE-BANDWIDTH, RESOLUTION, FRAME-RATE.
void hls_declared_from_variant(const hls_variant_t& variant, hls_expectations_t* expectations);
