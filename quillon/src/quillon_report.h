// Reports of the validator: the movie, each track with its sample entries,
// and the top-level boxes of a local file (progressive download, base
// location, metadata, ID3v2 tags).
#pragma once

#include "movie.h"

#include <cstdint>

// "Movie Info" block; returns a failing get_movie_info result.
int movie_report(movie_t* movie);

// Track lines and sample entries of stream i at bit rate b. On return
// *info holds the stream information, its codec replaced by the original
// format of protected entries; *skip_stream is set for codecs that are not
// validated at all ("H263", "cvid", "raw ").
// The stream name goes to *name when it is given.
int track_report(movie_t* movie, uint32_t i, uint32_t bitrate, mp4d_stream_info_t* info, bool* skip_stream,
                 movie_string_t* name = nullptr);

// "%s (scheme: '%s')" or "<none>", level 1, no newline.
void print_descriptor(const char* scheme, const char* value);

int handle_metadata(mp4d_demuxer_t demuxer);
int pdin_report(mp4d_demuxer_t demuxer, const char* pdin_rates);
int bloc_report(mp4d_demuxer_t demuxer);
int moov_report(mp4d_demuxer_t demuxer, const char* item_file_name, const char* output_folder);
