// The validator program: command line, output folder, input kind, the scan
// over the top-level boxes of a local file and the stream loop.
#pragma once

#include "fragment_stream.h"
#include "movie.h"
#include "quillon_types.h"

// True when text has at least 4 characters and begins with "http".
bool startswith(const char* text);

// The input kind and the other facts of the input text: Smooth Streaming
// for ".ismc", "/manifest" or "/Manifest", else MPEG-DASH for ".mpd", else
// a local file (case-sensitive); remote for "http...", UltraViolet for
// ".uvu".
input_class_t classify_input(const char* input);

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
