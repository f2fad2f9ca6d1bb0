// Types and constants that every module of the validator shares: the run
// configuration, the run's data, the input kind and the manifest checks
// chosen for it. Includes no module header of the validator, so every
// module can include it without depending on another.
#pragma once

#include "movie.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class run_report;

#define DIRECTORY_SEPARATOR '/'

// Longest output folder path accepted (the buffer also holds the appended
// separator and the terminating zero).
constexpr size_t k_max_output_folder_length = 254;

// Exit status of a completed run with a failed stream, with --fail-on-error.
constexpr int k_exit_failed = 65;

// What the input text names; decided once, before anything is opened.
enum class input_kind_t : uint8_t {
    local_file,  // an ISO base media file read directly (MP4, PIFF, ".uvu")
    dash,        // an MPEG-DASH MPD (ISO/IEC 23009-1), ".mpd"
    smooth,      // a Smooth Streaming client manifest: ".ismc", "/manifest", "/Manifest"
};

// The input kind with the other facts the per-stream code reads from the
// input text.
struct input_class_t {
    input_kind_t kind = input_kind_t::local_file;
    bool remote = false;       // starts with "http": the manifest is fetched over HTTP
    bool ultraviolet = false;  // ends in ".uvu"
};

// The manifest checks of an input kind that has them (MPEG-DASH): the
// manifest against the movie after the movie report, and against each
// stream's sample entry after its playback.
struct manifest_checks_t {
    // Returns the exit status (0 to go on).
    int (*movie_checks)(movie_t* movie, uint32_t stream_count);
    // Stream i at bit-rate index n; entry is the stream's first sample
    // entry (null when the player has none). Sets *failed when a check
    // failed; returns nonzero when the run ends, with that exit status.
    int (*stream_checks)(movie_t* movie, uint32_t stream_index, uint32_t bitrate_index,
                         const mp4d_sampleentry_t* entry, bool* failed);
};

// Run configuration: the command line sets a few fields, the rest keep
// their fixed defaults.
struct quillon_options_t {
    int32_t skip_track_setup = 0;
    int32_t generic_es_only = 0;
    int32_t disable_es_output = 0;
    int32_t print_samples = 0;
    const char* pdin_rates = "0,1000,10000,1000000";
    const char* keys = "";
    const char* input = nullptr;
    // What input names, decided once by the driver before the input is
    // opened (classify_input).
    input_class_t input_class;
    const char* output_folder = nullptr;
    char folder_buffer[256] = {};
    const char* server_manifest = nullptr;
    const char* item_file_name = "";
    uint32_t start_fragment = 0;
    void* player = nullptr;
    void* http_server = nullptr;
    // The machine-readable report of --json, when asked for: the stream
    // loop gives it one entry per stream and bit rate, the track set-up
    // describes the stream in it.
    run_report* report = nullptr;
};

struct quillon_data_t {
    quillon_options_t options;
    // The manifest checks of the input kind; null for kinds without them.
    const manifest_checks_t* manifest_checks = nullptr;
    char major_brand[128] = {};
    char compatible_brands[128] = {};
    // Sync samples of stream 0 (AVC/HEVC), the reference for the HDR-video
    // checks of the other streams.
    std::vector<uint32_t> ref_sync;
    // Bit-rate index of the stream being validated (the manifest checks
    // pick the representation by it).
    uint32_t bitrate_index = 0;
    // Streams and bit rates whose verdict was "Summary: FAILED".
    uint32_t failed_streams = 0;
};
