// The movie interface: the presentation-level view of one input (tracks,
// their stream information and sample entries, bit rates) and the way to
// open a fragment reader over the boxes that hold its samples. Local
// files, DASH and Smooth Streaming presentations implement it.
#pragma once

#include "fragment_stream.h"

#include <cstdint>
#include <memory>

struct movie_t;

// A stream name handed to the caller, who owns it.
typedef std::unique_ptr<char[]> movie_string_t;

typedef int (*movie_destroy_fn)(movie_t* movie);
typedef int (*movie_get_movie_info_fn)(movie_t* movie, mp4d_movie_info_t* info);
typedef int (*movie_get_stream_info_fn)(movie_t* movie, uint32_t track_index, uint32_t bitrate,
                                        mp4d_stream_info_t* info, movie_string_t* name);
typedef int (*movie_get_sampleentry_fn)(movie_t* movie, uint32_t track_index, uint32_t bitrate,
                                        uint32_t sample_description_index, mp4d_sampleentry_t* entry);
typedef int (*movie_get_bitrate_fn)(movie_t* movie, uint32_t track_index, uint32_t bitrate_index,
                                    uint32_t* bitrate);
typedef int (*movie_fragment_stream_new_fn)(movie_t* movie, uint32_t track_selector, const char* stream_name,
                                            uint32_t bitrate, fragment_reader_t** reader);
typedef int (*movie_get_protected_info_fn)(movie_t* movie, const char** system_id, const char** header);
typedef int (*movie_get_manifest_info_fn)(movie_t* movie, void* info);
typedef int (*movie_get_manifest_adaptation_info_by_index_fn)(movie_t* movie, uint32_t adaptation_index,
                                                              void* info);
typedef int (*movie_get_manifest_adaptation_representation_info_by_index_fn)(movie_t* movie,
                                                                             uint32_t adaptation_index,
                                                                             uint32_t representation_index,
                                                                             void* info);

// Operation slots in their fixed order; optional slots may be null.
struct movie_t {
    movie_destroy_fn destroy = nullptr;
    movie_get_movie_info_fn get_movie_info = nullptr;
    movie_get_stream_info_fn get_stream_info = nullptr;
    movie_get_sampleentry_fn get_sampleentry = nullptr;
    movie_get_bitrate_fn get_bitrate = nullptr;
    movie_fragment_stream_new_fn fragment_stream_new = nullptr;
    movie_get_protected_info_fn get_protected_info = nullptr;
    movie_get_manifest_info_fn get_manifest_info = nullptr;
    movie_get_manifest_adaptation_info_by_index_fn get_manifest_adaptation_info_by_index = nullptr;
    movie_get_manifest_adaptation_representation_info_by_index_fn
        get_manifest_adaptation_representation_info_by_index = nullptr;

    virtual ~movie_t() = default;
};
