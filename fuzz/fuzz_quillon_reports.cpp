// Runs the validator's top-level scan, movie report and track reports
// (verbose, so every printing path runs) over arbitrary bytes.
#include "fuzz_scratch.h"
#include "file_movie.h"
#include "quillon.h"
#include "quillon_report.h"
#include "util.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // A verbose level of 1 makes the reports take their printing paths.
    g_verbose_level = 1;

    const char* path = fuzz_write_scratch("quillon_reports", data, size);
    if (path == nullptr) {
        return 0;
    }

    movie_t* movie = nullptr;
    if (movie_new_from_file(path, &movie) != 0) {
        return 0;
    }
    fragment_reader_t* reader = nullptr;
    // The track ID is -999 cast to uint32_t.
    if (movie->fragment_stream_new(movie, static_cast<uint32_t>(-999), nullptr, 0, &reader) == 0) {
        quillon_data_t qd;
        top_level_scan(&qd, reader);
        // The reader is destroyed before the movie reports, which work from the movie alone.
        fragment_reader_destroy(reader);
        if (movie_report(movie) == 0) {
            mp4d_movie_info_t mi;
            movie->get_movie_info(movie, &mi);
            // Reports at most 8 tracks, whatever the result of get_movie_info.
            for (uint32_t i = 0; i < mi.num_tracks && i < 8; ++i) {
                mp4d_stream_info_t info;
                bool skip = false;
                track_report(movie, i, 0, &info, &skip);
            }
        }
    }
    movie->destroy(movie);
    std::remove(path);
    return 0;
}
