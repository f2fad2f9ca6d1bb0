// Per-stream validation: the player with its keys, the track set-up that
// chooses the codec validator, the playback and the stream-level checks
// (HDR-video report and checks of local files).
#pragma once

#include "movie.h"
#include "player.h"
#include "quillon.h"

#include <cstdint>

// Hands the keys of the list ("<32 hex KID>:<32 hex key>,...") to the
// player. 1 on a malformed list, or the player's result.
int hand_over_keys(const char* keys, player_t* player);

// Reports the track, chooses its validator and attaches it (and the sample
// printer when configured) to options->player.
int set_one_track(quillon_options_t* options, movie_t* movie, uint32_t stream_index, uint32_t bitrate, int is_uv);

// Outcome of one stream at one bit rate.
struct stream_verdict_t {
    int end_run;   // nonzero: the run ends with this exit status
    bool passed;   // the verdict line when the run goes on
};

// Validates stream i at bit rate b: player, keys, set-up, playback, checks.
stream_verdict_t validate_stream(quillon_data_t* data, movie_t* movie, uint32_t stream_index, uint32_t bitrate,
                                 uint32_t stream_count);

// The HDR-video report and checks of a local file's stream. Returns true
// when the stream passes; *fatal is set when the sample entry name is
// wrong (the stream fails at once).
bool lumo_stream_checks(const quillon_data_t* data, const mp4d_sampleentry_t* entry, uint32_t sync_count,
                        const uint32_t* sync_table, bool* fatal);
