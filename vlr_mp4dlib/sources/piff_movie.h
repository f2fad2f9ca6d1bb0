// The movie of a Smooth Streaming presentation: each StreamIndex of the
// client manifest is one stream and each of its QualityLevels one bit rate;
// stream descriptions and sample entries come from the manifest attributes,
// and each stream is read through a PIFF stream that fetches its fragments.
#pragma once

#include "movie.h"
#include "streaming_server.h"

// Creates the movie over the client manifest at client_manifest_path;
// fragments are fetched through server (not owned) into output_folder (the
// text is used as given, or none). On failure *movie is null.
int movie_new_from_piff(const char* client_manifest_path, http_server* server, movie_t** movie,
                        const char* output_folder);

// Slot 2 hands out the stream's key made safe as one file name (the
// program names output files after it); slot 5 takes such a name of the
// stream at stream_index back to the key the manifest writes.
int piff_movie_destroy(movie_t* movie);
int piff_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info);
int piff_movie_get_stream_info(movie_t* movie, uint32_t stream_index, uint32_t bitrate, mp4d_stream_info_t* info,
                               movie_string_t* name);
int piff_movie_get_sampleentry(movie_t* movie, uint32_t stream_index, uint32_t bitrate,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry);
int piff_movie_get_bitrate(movie_t* movie, uint32_t stream_index, uint32_t quality_index, uint32_t* bitrate);
int piff_movie_fragment_stream_new(movie_t* movie, uint32_t stream_index, const char* stream_name, uint32_t bitrate,
                                   fragment_reader_t** reader);
int piff_movie_get_protected_info(movie_t* movie, const char** system_id, const char** header);
