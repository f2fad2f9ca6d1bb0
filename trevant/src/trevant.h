// The HLS validator program: command line, banner and help text, the output
// folder, the three input modes (a playlist, a numbered series of transport
// stream files, one transport stream file), the walk over renditions,
// variants and segments, the verdict line and the exit status.
#pragma once

#include <cstdint>
#include <string>

struct hls_expectations_t;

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
};

void hls_print_banner();
void hls_print_help();

// Returns 0 (go on, possibly with no input and no mode) or -1 (the caller
// prints the help text and exits with -1).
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

// Validates one media playlist and ORs its failures into *failure.
// base_name prefixes the output files; expectations may be null.
void hls_validate_media_playlist(const char* playlist_path, const char* base_name, const char* output_folder,
                                 const hls_expectations_t* expectations, int32_t* failure);

// HLS_FILE_* from the first 8 bytes of the file, or -1 (after
// "ERROR: Invalid file path: %s\n" when it cannot be opened).
int32_t hls_probe_file(const char* path);

// The whole program; returns the exit status (0, or -1 for the errors that
// stop the run before the verdict).
int hls_main(int argc, const char* const* argv);
