// Packed-audio segments: a raw audio elementary stream behind an ID3v2 tag
// that carries the HLS transport stream timestamp (PRIV frame).
#pragma once

#include <cstdint>
#include <cstdio>

struct seg_reader_t;
struct hls_segment_t;
struct hls_expectations_t;
struct report_stream;

// Validates one packed-audio segment read from reader; the stream goes to
// "<output folder>/<base name><extension>", created for the first segment
// of the playlist and appended to afterwards. Returns 0 or a non-zero
// failure.
// A segment without the timestamp PRIV frame fails with -1 and no message.
// With a report entry, the timestamp and the codec are described in it.
int32_t hls_validate_packed_audio(seg_reader_t* reader, const hls_segment_t* segment, const char* output_folder,
                                  const char* base_name, int32_t first_segment,
                                  const hls_expectations_t* expectations, report_stream* entry = nullptr);

// E-AC-3 frame groups of the rest of the segment through the E-AC-3
// information library (VXP_PROGRAM values checked on the first group), each
// group written to out (none: not written). Returns 0 or -1.
int32_t hls_check_packed_eac3(FILE* out, seg_reader_t* reader, const hls_expectations_t* expectations);

// AC-4 sync frames (0xAC40) of the rest of the segment: TOC, CODECS entry,
// first frame an I-frame; each frame written to out. Returns 0 or -1.
int32_t hls_check_packed_ac4(FILE* out, seg_reader_t* reader, const hls_expectations_t* expectations);
