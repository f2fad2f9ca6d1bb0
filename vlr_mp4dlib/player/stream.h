// A stream: one track read from its own fragment reader through a track
// reader, one pending sample at a time.
#pragma once

#include "fragment_stream.h"
#include "mp4d_trackreader.h"

#include <cstdint>
#include <memory>

// Highest track_ID tried when a stream looks its track up (track_ID 0).
constexpr uint32_t k_stream_max_track_id_search = 1024;

struct stream_t {
    uint32_t track_ID = 0;  // 0: the first track_ID the fragments contain
    std::unique_ptr<char[]> name;
    uint32_t movie_time_scale = 0;
    uint32_t media_time_scale = 0;
    mp4d_trackreader_t track_reader = nullptr;
    std::unique_ptr<uint64_t[]> track_reader_mem;
    fragment_reader_t* reader = nullptr;  // owned
    int started = 0;
    int sample_ready = 0;
    mp4d_sample_t sample = {};
    std::unique_ptr<uint64_t[]> subsample_pos;
    std::unique_ptr<uint32_t[]> subsample_size;
    uint64_t subsample_capacity = 0;
    int subtitle = 0;
    uint32_t sync_count = 0;
    const uint32_t* sync_table = nullptr;
};

int stream_init(stream_t* stream, fragment_reader_t* reader, uint32_t track_ID, const char* name,
                uint32_t movie_time_scale, uint32_t media_time_scale);
void stream_deinit(stream_t* stream);
// 0 with or without a ready sample; 2 at the end of the input; 1 on failure.
int stream_next_sample(stream_t* stream, int single_fragment);
// 0 always; a sample is ready only when the next subtitle fragment was found.
int subtitle_next_sample(stream_t* stream);
int stream_seek(stream_t* stream, uint64_t time, uint64_t* found_time);
int stream_set_tenc(stream_t* stream, uint32_t isProtected, uint8_t iv_size, const unsigned char kid[16]);
int stream_get_cur_tenc(stream_t* stream, uint32_t* isProtected, uint8_t* iv_size, unsigned char kid[16]);
