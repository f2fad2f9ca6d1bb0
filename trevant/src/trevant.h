// The HLS validator program: command line, banner and help text, the output
// folder, the three input modes (a playlist, a numbered series of transport
// stream files, one transport stream file), the walk over renditions,
// variants and segments, the verdict line and the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player.h"
#include "run_report.h"

struct hls_expectations_t;
struct hls_walk_state;

// Exit status of a completed run with -e whose verdict is FAILED (the
// status a damaged input gives in the other programs of the suite).
constexpr int HLS_EXIT_FAILED = 65;
// Exit status of a completed run with -e that could validate nothing (no
// segment could be read): "validation result: NOT VALIDATED".
constexpr int HLS_EXIT_NOT_VALIDATED = 66;

enum hls_input_mode : int32_t {
    HLS_INPUT_NONE = 0,
    HLS_INPUT_PLAYLIST = 1,
    HLS_INPUT_TS_SERIES = 2,
    HLS_INPUT_TS_FILE = 3,
};

// Kinds of file told apart by their first bytes.
enum : int32_t {
    HLS_FILE_PLAYLIST = 0,
    HLS_FILE_TS = 1,
    HLS_FILE_MP4 = 2,
    HLS_FILE_PACKED_AUDIO = 3,
};

// Run options, filled by hls_parse_command_line. Texts point into the
// program arguments.
struct hls_run_options {
    const char* input = nullptr;          // -i
    const char* output_folder = nullptr;  // -o; none: no output file anywhere
    int32_t start_index = 0;              // -s
    int32_t start_index_given = 0;        // -s appeared, valid or not
    hls_input_mode mode = HLS_INPUT_NONE;
    const char* report_path = nullptr;    // -j: JSON report file, "-" for standard output
    int32_t fail_status = 0;              // -e: a FAILED verdict gives HLS_EXIT_FAILED
    const char* keys = nullptr;           // --keys: KID:KEY[,KID:KEY...]
    const char* keys_file = nullptr;      // --keys-file: a file holding such a list
    std::vector<player_key_t> content_keys;  // both read, in that order
};

void hls_print_banner();
void hls_print_help();

// Returns 0 (go on, possibly with no input and no mode) or -1 (the caller
// prints the help text and exits with -1). The key list of --keys and
// --keys-file is read here; a malformed one, or a keys file that cannot be
// read, is an error of the command line (its messages show the list with
// the key digits masked).
int32_t hls_parse_command_line(int argc, const char* const* argv, hls_run_options* options);

// True when the template holds an index field: "%d", or '%', one or more
// decimal digits and 'd' (such as "%04d").
bool hls_has_index_field(const char* name);

// The template with its first index field replaced by index, zero-padded to
// the field's digit count.
std::string hls_format_index_name(const std::string& name, int64_t index);

// Creates the folder and every missing parent. Returns 0, non-zero when a
// folder could not be created.
int32_t hls_make_output_folder(const char* path);

// The value of -j as hls_parse_command_line would find it, without
// printing anything; null when the command line names no report.
const char* hls_report_path(int argc, const char* const* argv);

// Peak and average segment bit rates a media playlist walk measured, in
// bit/s (-1: unknown).
struct hls_playlist_rates_t {
    int64_t peak = -1;
    int64_t average = -1;
};

// Validates one media playlist and ORs its failures into *failure.
// base_name prefixes the output files; expectations may be null. With a
// report, the playlist gets an entry (with the given attributes from the
// master playlist) followed by one entry per segment record. A segment
// that cannot be read (missing, remote, undecryptable) is reported as an
// ERROR and not validated; gap and skipped segments are not validated and
// are no error. state (may be null) carries what the run's playlists
// share: the count of validated segments and the keys read. With rates,
// the measured bit rates of the playlist are stored there.
void hls_validate_media_playlist(const char* playlist_path, const char* base_name, const char* output_folder,
                                 const hls_expectations_t* expectations, int32_t* failure,
                                 run_report* report = nullptr, const report_properties& attributes = {},
                                 hls_walk_state* state = nullptr, hls_playlist_rates_t* rates = nullptr);

// HLS_FILE_* from the first 8 bytes of the file, or -1 (after
// "ERROR: Invalid file path: %s\n" when it cannot be opened).
int32_t hls_probe_file(const char* path);

// HLS_FILE_* from the first bytes of a file, or -1. A file whose first box
// is "ftyp", "styp", "moof", "sidx", "emsg" or "prft" is fragmented MP4.
int32_t hls_probe_bytes(const uint8_t* data, size_t size);

// The whole program; returns the exit status (0, or -1 for the errors that
// stop the run before the verdict; with -e, HLS_EXIT_FAILED for a FAILED
// verdict). With -j the JSON report is written before it returns.
int hls_main(int argc, const char* const* argv);
