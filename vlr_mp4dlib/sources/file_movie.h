// The movie of a local ISO base media file.
#pragma once

#include "movie.h"

// Creates the movie for path. The file is not opened until its first info query.
int movie_new_from_file(const char* path, movie_t** movie);

// Frees the movie and its "moov" reader. A null movie returns 0.
int file_movie_destroy(movie_t* movie);
int file_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info);
int file_movie_get_stream_info(movie_t* movie, uint32_t track_index, uint32_t bitrate, mp4d_stream_info_t* info,
                               movie_string_t* name);
int file_movie_get_sampleentry(movie_t* movie, uint32_t track_index, uint32_t bitrate,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry);
// Only bitrate index 0 exists, and it reports bitrate 0.
int file_movie_get_bitrate(movie_t* movie, uint32_t track_index, uint32_t bitrate_index, uint32_t* bitrate);
int file_movie_fragment_stream_new(movie_t* movie, uint32_t track_selector, const char* stream_name,
                                   uint32_t bitrate, fragment_reader_t** reader);
