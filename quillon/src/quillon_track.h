// Per-stream validation: the player with its keys, the track set-up that
// chooses the codec validator, the playback and the stream-level checks
// (HDR-video report and checks of local files).
#pragma once

#include "movie.h"
#include "player.h"
#include "quillon_types.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads the key list ("<32 hex KID>:<32 hex key>,...") into out (when not
// null), printing each key ID; 1 on a malformed list. Its messages show the
// list with the key digits masked.
int parse_keys(const char* keys, std::vector<player_key_t>* out);

// The key list as the console may show it: key IDs kept, key digits '*'.
std::string masked_key_list(const char* keys);

// Hands the keys of the list to the player. 1 on a malformed list, or the
// player's result.
int hand_over_keys(const char* keys, player_t* player);

// Protection of a stream's audio or video sample entries.
struct stream_protection_t {
    bool encrypted = false;              // an entry is protected by its own protection box
    std::vector<uint32_t> locked_sdi;    // sample description indexes of entries that cannot be decrypted
    bool unknown_scheme = false;         // the first such entry uses a scheme the player does not decrypt
    unsigned char kid[16] = {};          // else its key ID, for which no key was given

    bool locked() const { return !locked_sdi.empty(); }
};

// Looks at the sample entries of stream i at bit rate b; a key counts as
// given when the player holds it (player may be null: no keys).
stream_protection_t stream_protection(movie_t* movie, uint32_t stream_index, uint32_t bitrate,
                                      const player_t* player);

// Reports the track, chooses its validator and attaches it (and the sample
// printer when configured) to options->player.
int set_one_track(quillon_options_t* options, movie_t* movie, uint32_t stream_index, uint32_t bitrate, int is_uv);

// Outcome of one stream at one bit rate.
struct stream_verdict_t {
    int end_run;   // nonzero: the run ends with this exit status
    bool passed;   // no step failed and no check set the failure mark
    int result = 0;                     // the result of the step that failed
    const char* failed_step = nullptr;  // "set up" or "played to its end", when one failed
};

// Validates stream i at bit rate b: player, keys, set-up, playback, checks.
stream_verdict_t validate_stream(quillon_data_t* data, movie_t* movie, uint32_t stream_index, uint32_t bitrate,
                                 uint32_t stream_count);

// The HDR-video report and checks of a local file's stream. Returns true
// when the stream passes; *fatal is set when the sample entry name is
// wrong (the stream fails at once).
bool lumo_stream_checks(const quillon_data_t* data, const mp4d_sampleentry_t* entry, uint32_t sync_count,
                        const uint32_t* sync_table, bool* fatal);
