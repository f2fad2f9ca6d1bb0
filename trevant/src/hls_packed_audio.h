// Packed-audio segments: a raw audio elementary stream behind an ID3v2 tag
// that carries the HLS transport stream timestamp (PRIV frame).
#pragma once

#include <cstdint>

struct seg_reader_t;
struct hls_segment_t;
struct hls_expectations_t;

// Validates one packed-audio segment read from reader; the stream goes to
// "<output folder>/<base name><extension>", created for the first segment
// of the playlist and appended to afterwards. Returns 0 or a non-zero
// failure.
//
// This build does not validate packed audio: it reports the segment as not
// validated and fails, so no verdict passes content that was not checked.
int32_t hls_validate_packed_audio(seg_reader_t* reader, const hls_segment_t* segment, const char* output_folder,
                                  const char* base_name, int32_t first_segment,
                                  const hls_expectations_t* expectations);
