// Fragmented MP4 segments of a media playlist: an init section (#EXT-X-MAP)
// starts a presentation that lives until the next init section or the end
// marker; every file of the playlist is validated against it.
#pragma once

#include <cstdint>

struct seg_reader_t;
struct hls_segment_t;
struct hls_expectations_t;
struct mp4_presentation_t;

// Starts the presentation of an init section. Output files are named from
// the output folder (none: no output), the playlist base name and the init
// base name. Returns the presentation, or null with *failure set to -1.
mp4_presentation_t* mp4_presentation_for_init(const char* output_folder, const char* playlist_base_name,
                                              const char* init_base_name, const hls_expectations_t* expectations,
                                              int32_t* failure);

// Closes the track outputs and releases the presentation (null: nothing).
void mp4_presentation_free(mp4_presentation_t* presentation);

// Validates the file of one segment record (init section or media segment)
// against the presentation. Returns 0, 1, or the OR of check codes.
//
// This build does not validate fragmented MP4: it reports the segment as not
// validated and returns 1, so no verdict passes content that was not checked.
int32_t hls_validate_fmp4_segment(seg_reader_t* reader, const hls_segment_t* segment,
                                  mp4_presentation_t* presentation);
