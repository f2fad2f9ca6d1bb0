// Fragmented MP4 segments of a media playlist: an init section (#EXT-X-MAP)
// starts a presentation that lives until the next init section or the end
// marker; every file of the playlist (the init section included) is parsed
// into it, its sample entries are checked against the master playlist's
// CODECS and CHANNELS and the HDR-video rules, every sample is checked where
// the codec allows it and appended to one output file per track.
#pragma once

#include "hls_measure.h"
#include "mp4_box_reader.h"

#include <cstdint>

struct seg_reader_t;
struct hls_segment_t;
struct hls_expectations_t;
struct vxp_es_info_t;
struct report_stream;

// A presentation holding the expectations (each null: none). Returns null
// when memory runs out.
mp4_presentation_t* mp4_presentation_new(const char* codecs, const char* channels, const uint32_t* programs);

// Starts the presentation of an init section. Output files are named from
// the output folder (none: no output), the playlist base name and the init
// base name. Returns the presentation, or null with *failure set to -1.
mp4_presentation_t* mp4_presentation_for_init(const char* output_folder, const char* playlist_base_name,
                                              const char* init_base_name, const hls_expectations_t* expectations,
                                              int32_t* failure);

// Closes the track outputs and releases the presentation (null: nothing).
void mp4_presentation_free(mp4_presentation_t* presentation);

// Sets the byte range of the next file (length 0: the whole file) and
// clears every track's sample tables. Returns 1 when there is no
// presentation, else 0.
int32_t mp4_presentation_set_range(mp4_presentation_t* presentation, int64_t offset, uint32_t length);

// Validates the file of one segment record (init section or media segment)
// against the presentation. Returns 0, 1, or the OR of check codes.
int32_t hls_validate_fmp4_segment(seg_reader_t* reader, const hls_segment_t* segment,
                                  mp4_presentation_t* presentation);

// The sample-entry checks of one track: CODECS and CHANNELS, and the
// HDR-video configuration (whose profile and level it stores in the
// track). Returns 0 or the OR of the codes of its failed checks.
int32_t mp4_check_sample_entry(mp4_presentation_t* presentation, uint32_t track_index);

// Compares the summary of an E-AC-3 sample with the track's "dec3" fields;
// prints each mismatch. Returns 0 or 1.
int32_t mp4_check_vxp_sample(const vxp_es_info_t* summary, const mp4_presentation_t* presentation,
                             uint32_t track_index);

// The tracks of the presentation as components of a segment's report
// entry: track_ID, handler, codec, channels and sample rate, picture size,
// HDR-video profile and level, and whether the samples are checked.
void mp4_describe_tracks(const mp4_presentation_t* presentation, report_stream* entry);

// The output file of a track: "<folder>/<playlist>_<init>_track_id_<ID>"
// with the extension of its codec kind.
std::string mp4_track_output_path(const mp4_presentation_t* presentation, const mp4_track_t* track);

// What the file just validated holds, for the playlist checks: per track
// its earliest presentation time and its duration (first decoding time to
// the end of its last sample), whether the first video sample is a random
// access point, the video's sequence parameter set and frame rate, and the
// AAC object type of the AudioSpecificConfig.
void mp4_measure_segment(const mp4_presentation_t* presentation, hls_segment_measure_t* measure);
