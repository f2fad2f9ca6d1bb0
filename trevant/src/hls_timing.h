// Timing checks between consecutive MPEG-2 TS segments of one media
// playlist or numbered file series: the E-AC-3 audio of a segment starts
// no earlier than its video and less than AV_OFFSET_LIMIT ticks after it,
// and the audio/video offset carries over from the previous segment.
// The playlist walk and the numbered-file mode keep the current and
// previous timing records and call the check after each TS segment.
#pragma once

#include <cstdint>

struct ts_segment_timing_t;

// Audio start minus video start at or above which a segment fails (90 kHz).
inline constexpr int64_t AV_OFFSET_LIMIT = 2880;

// Reports and returns non-zero when a check failed. series_mode selects the
// message text of the numbered-file mode.
int32_t hls_check_av_timing(const ts_segment_timing_t* current, const ts_segment_timing_t* previous,
                            int32_t series_mode);
