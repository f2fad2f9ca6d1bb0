// The player: delivers the samples of several tracks, each read from its
// own fragment reader, to the sinks of their tracks in one time order,
// decrypting and splitting them into subsamples on the way.
#pragma once

#include "es_sink.h"
#include "movie.h"
#include "mp4d_decryptif.h"
#include "stream.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr int k_player_max_sinks = 3;

struct player_sample_entry_t {
    uint32_t sample_description_index = 0;
    mp4d_sampleentry_t entry = {};
    decryptor_t* decryptor = nullptr;  // owned
    uint8_t iv_size = 0;
};

// One track of the player: its stream and the player's per-track fields.
struct player_stream_t {
    stream_t stream;
    std::vector<player_sample_entry_t> sample_entries;
    uint32_t sample_entry_count = 0;
    es_sink_t* sinks[k_player_max_sinks] = {};
    int finished = 0;
    std::unique_ptr<unsigned char[]> data;
    uint64_t data_capacity = 0;
};

struct player_key_t {
    unsigned char kid[16];
    unsigned char key[16];
};

typedef uint64_t (*player_order_fn)(const mp4d_sample_t* sample, uint32_t media_time_scale);

struct player_t {
    uint32_t movie_time_scale = 0;
    std::vector<std::unique_ptr<player_stream_t>> streams;
    uint64_t stop_time = ~uint64_t(0);
    player_order_fn ordering_key = nullptr;
    int single_fragment = 0;
    struct {
        std::vector<player_key_t> keys;
    } decrypt_info;
};

int player_new(player_t** player);
void player_destroy(player_t** player);
int player_decryption_key(player_t* p_d, const unsigned char kid[16], const unsigned char key[16]);
// Adds sink to the stream of the track (track_ID, or stream name when the
// track_ID is 0), creating the stream first; a new stream takes ownership
// of reader, an existing one leaves it to the caller.
int player_set_track(player_t* p_d, uint32_t track_ID, const char* name, uint32_t bitrate, movie_t* movie,
                     fragment_reader_t* reader, es_sink_t* sink, int decrypt);
int player_play_fragments(player_t* p_d, uint32_t fragment_count);
int player_play_time_range(player_t* p_d, const float* start_time, const float* stop_time);

// Ordering keys in integer milliseconds.
uint64_t get_sample_dts(const mp4d_sample_t* sample, uint32_t media_time_scale);
uint64_t get_sample_pts(const mp4d_sample_t* sample, uint32_t media_time_scale);
