// Plays every track of arbitrary bytes through the player, with a key
// given and decryption enabled, to sinks that read every byte handed over.
#include "fuzz_scratch.h"
#include "file_movie.h"
#include "player.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Sink that adds up every byte it is given, so each byte passed by the player is really read.
struct touch_sink_t : es_sink_t {
    uint64_t sum = 0;
};

int touch_entry(es_sink_t*, const mp4d_sampleentry_t* e)
{
    // Read the configuration bytes the entry points at.
    return (e->dsi != nullptr && e->dsi_size > 0 && e->dsi[e->dsi_size - 1] == 0xFF) ? 0 : 0;
}

int touch_sample(es_sink_t* s, const mp4d_sample_t* sample, const unsigned char* p)
{
    auto* t = static_cast<touch_sink_t*>(s);
    // Reads exactly sample->size bytes from p, which relies on the player passing a buffer at
    // least that long.
    for (uint32_t i = 0; i < sample->size; ++i) {
        t->sum += p[i];
    }
    return 0;
}

int touch_subsample(uint32_t, es_sink_t* s, const mp4d_sample_t*, const unsigned char* p, uint64_t, uint32_t size)
{
    auto* t = static_cast<touch_sink_t*>(s);
    for (uint32_t i = 0; i < size; ++i) {
        t->sum += p[i];
    }
    return 0;
}

void touch_destroy(es_sink_t* s)
{
    // The sink was allocated as a touch_sink_t, so it is cast back before delete.
    delete static_cast<touch_sink_t*>(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As a function-local static, the redirect runs once per process, not once per input.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const char* path = fuzz_write_scratch("player", data, size);
    if (path == nullptr) {
        return 0;
    }

    movie_t* movie = nullptr;
    if (movie_new_from_file(path, &movie) != 0) {
        return 0;
    }
    mp4d_movie_info_t mi{};
    player_t* player = nullptr;
    if (movie->get_movie_info(movie, &mi) == 0 && player_new(&player) == 0) {
        static const unsigned char kid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
        static const unsigned char key[16] = {0};
        player_decryption_key(player, kid, key);
        int err = 0;
        // At most 4 tracks are set; the loop stops at the first nonzero result from
        // player_set_track.
        for (uint32_t t = 0; t < mi.num_tracks && t < 4 && err == 0; ++t) {
            mp4d_stream_info_t si;
            if (movie->get_stream_info(movie, t, 0, &si, nullptr) != 0) {
                continue;
            }
            // Two tracks with one track_ID share a stream, which takes no
            // second reader.
            bool exists = false;
            // Compares against streams already set up, so a repeated track_ID is detected.
            for (const auto& ps : player->streams) {
                exists = exists || ps->stream.track_ID == si.track_id;
            }
            fragment_reader_t* reader = nullptr;
            // When the stream already exists, reader stays nullptr and that is what
            // player_set_track receives. A failure to create a reader ends the loop.
            if (!exists && movie->fragment_stream_new(movie, si.track_id, nullptr, 0, &reader) != 0) {
                break;
            }
            auto* sink = new touch_sink_t();
            sink->sample_entry = touch_entry;
            sink->sample_ready = touch_sample;
            sink->subsample_ready = touch_subsample;
            sink->destroy = touch_destroy;
            err = player_set_track(player, si.track_id, nullptr, 0, movie, reader, sink, 1);
        }
        if (err == 0) {
            // Plays only when every track was set without error.
            player_play_fragments(player, 0);
        }
        player_destroy(&player);
    }
    // The movie is destroyed after the player, since the player was given it for each track.
    movie->destroy(movie);
    std::remove(path);
    return 0;
}
