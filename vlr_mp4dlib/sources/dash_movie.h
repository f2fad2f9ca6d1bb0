// The movie of an MPEG-DASH presentation: each adaptation set of the first
// period is one stream and each of its representations one bit rate; track
// and sample-entry answers come from the representation's initialization
// segment, and the manifest queries from the MPD itself.
#pragma once

#include "movie.h"
#include "streaming_server.h"

// Creates the movie over the MPD at mpd_path; segments are fetched through
// server (not owned) into output_folder (the text is used as given, or
// none). On failure *movie is null.
int movie_new_from_dash(const char* mpd_path, http_server* server, movie_t** movie, const char* output_folder);

int dash_movie_destroy(movie_t* movie);
int dash_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info);
int dash_movie_get_stream_info(movie_t* movie, uint32_t as_index, uint32_t bitrate, mp4d_stream_info_t* info,
                               movie_string_t* name);
int dash_movie_get_sampleentry(movie_t* movie, uint32_t as_index, uint32_t bitrate,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry);
int dash_movie_get_bitrate(movie_t* movie, uint32_t as_index, uint32_t rep_index, uint32_t* bitrate);
int dash_movie_fragment_stream_new(movie_t* movie, uint32_t as_index, const char* stream_name, uint32_t bitrate,
                                   fragment_reader_t** reader);
// info: dash_mpd_info_t.
int dash_movie_get_manifest_info(movie_t* movie, void* info);
// info: dash_adaptation_set_info_t.
int dash_movie_get_manifest_adaptation_info_by_index(movie_t* movie, uint32_t as_index, void* info);
// info: dash_representation_info_t.
int get_manifest_adaptation_representation_info_by_index(movie_t* movie, uint32_t as_index, uint32_t rep_index,
                                                         void* info);
