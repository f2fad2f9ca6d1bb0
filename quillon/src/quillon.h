// The validator program: command line, output folder, input kind, the scan
// over the top-level boxes of a local file, and the run configuration.
#pragma once

#include "fragment_stream.h"
#include "movie.h"

#include <cstdint>
#include <vector>

class run_report;

#define DIRECTORY_SEPARATOR '/'

// Longest output folder path accepted (the buffer also holds the appended
// separator and the terminating zero).
constexpr size_t k_max_output_folder_length = 254;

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

// Exit status of a completed run with a failed stream, with --fail-on-error.
constexpr int k_exit_failed = 65;

// True when text has at least 4 characters and begins with "http".
bool startswith(const char* text);
int print_version();

// File-type report of the current "ftyp"/"styp" box.
int on_ftyp(mp4d_demuxer_t demuxer, mp4d_ftyp_info_t* ftyp, char* major_brand, char* compatible_brands);

// Walks the top-level boxes of a local file up to its first "mdat".
int top_level_scan(quillon_data_t* data, fragment_reader_t* reader);

// Copies the folder path with a trailing separator into the options'
// buffer and creates the folder when missing; 255 when that fails.
int prepare_output_folder(quillon_options_t* options, const char* folder);

// One verdict per stream and bit rate; returns the exit status.
int stream_loop(quillon_data_t* data, movie_t* movie, uint32_t stream_count);

// The whole program; returns the exit status.
int quillon_main(int argc, char** argv);
