// Audio/video start times of consecutive TS segments.
#include "hls_timing.h"

#include "ts_demux.h"
#include "util.h"

#include <cstdio>
#include <string>

// Walks each audio PID of the current segment whose stream type is 0x87 and checks its smallest
// PTS against the segment's video start, then, if the previous segment had a 0x87 stream at the
// same index, compares the two segments' audio and video gaps. Each failure is printed and the
// loop goes on, so one call can report several errors. Returns 1 when any check failed, else 0.
int32_t hls_check_av_timing(const ts_segment_timing_t* current, const ts_segment_timing_t* previous,
                            int32_t series_mode)
{
    int32_t failed = 0;
    const int64_t v = current->video_start;
    const int64_t p_end = previous->video_end;
    // The per-PID arrays hold TS_MAX_AUDIO entries, so a larger count is clamped to that size.
    const uint32_t count = current->audio_pid_count < uint32_t(TS_MAX_AUDIO) ? current->audio_pid_count
                                                                              : uint32_t(TS_MAX_AUDIO);
    for (uint32_t i = 0; i < count; ++i) {
        if (current->stream_type[i] != 0x87) {
            continue;
        }
        const int64_t a = current->smallest_pts[i];
        // Unsigned comparisons: a missing PTS (-1) counts as the largest value.
        if (uint64_t(a) < uint64_t(v)) {
            findings_note_values(std::to_string(v), std::to_string(a));
            report_printf("ERROR: The smallest Velor Redurur Idov audio PTS of a segment must be greater than or equal "
                          "to the smallest video PTS of the segment\n (audio: %lld; video: %lld)\n",
                          static_cast<long long>(a), static_cast<long long>(v));
            failed = 1;
            // An audio start before the video start skips the offset-limit and carry-over checks
            // for this PID, so it yields a single error.
            continue;
        }
        // Here a is at least v, so the unsigned difference is the true offset. Example: a = 93600
        // and v = 90000 give 3600, which is at least 2880 and fails.
        if (uint64_t(a) - uint64_t(v) >= uint64_t(AV_OFFSET_LIMIT)) {
            report_printf("ERROR: The offset between the smallest audio PTS of a segment and the smallest video PTS is "
                          "more than 2,879 ticks (audio [%lld], video [%lld], difference is [%lld]).\n",
                          static_cast<long long>(a), static_cast<long long>(v), static_cast<long long>(a - v));
            failed = 1;
        }
        if (i < previous->audio_pid_count && previous->stream_type[i] == 0x87) {
            // The offsets on the low 32 bits, as a signed 32-bit difference.
            const uint32_t audio_gap = uint32_t(uint64_t(a)) - uint32_t(uint64_t(previous->end_pts[i]));
            const uint32_t video_gap = uint32_t(uint64_t(v)) - uint32_t(uint64_t(p_end));
            // Both gaps are taken modulo 2^32, so d is exact whenever the true difference fits in
            // a signed 32-bit value. Example: an audio gap of 3003 against a video gap of 3002
            // gives d = 1, which passes; an audio gap of 3005 gives 3, which fails.
            const int32_t d = static_cast<int32_t>(audio_gap - video_gap);
            if (d > 1 || d < -1) {
                // The A/V offset of the previous segment against this one's.
                findings_note_values(std::to_string(static_cast<int32_t>(video_gap)),
                                     std::to_string(static_cast<int32_t>(audio_gap)));
                // series_mode changes only a trailing space in the message.
                report_printf("ERROR: The A/V PTS offset (the time offset between the Audio_In time and Video_In time "
                              "of the same segment) of the current segment must be identical to the A/V PTS offset "
                              "of the previous segment.%s\n",
                              series_mode ? " " : "");
                failed = 1;
            }
        }
    }
    return failed;
}
