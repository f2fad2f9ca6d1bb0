// MPEG-DASH inputs of the validator: the server object (HTTP connection or
// local mock), the fetch of a remote manifest, the MPD report, the DASH
// movie, and the manifest checks that compare the MPD's descriptors and
// codecs attributes with each stream's sample entry.
#pragma once

#include "movie.h"
#include "mp4d_demux.h"
#include "quillon_types.h"
#include "streaming_server.h"

#include <cstdint>
#include <string>

// Fetches a remote manifest through a new HTTP connection into the output
// folder as local_name ("local.mpd", "local.ismc"). On success *server is
// the connection and *local_path the local copy. Returns the exit status.
int fetch_remote_manifest(const quillon_options_t* options, const char* local_name, http_server** server,
                          std::string* local_path);

// Sets up an MPEG-DASH input: server object, MPD report and movie. On
// success (0) *server and *movie are set; otherwise the exit status, with
// whatever was created already handed back for the caller to destroy.
int dash_input_new(const quillon_options_t* options, http_server** server, movie_t** movie);

// After the movie report: the MPD must have as many adaptation sets as the
// movie has streams. Returns the exit status (0 to go on).
int dash_check_manifest_info(movie_t* movie, uint32_t stream_count);

// Manifest checks of stream i at bit-rate index n after its playback.
// Sets *failed when a check failed; returns nonzero when the run ends,
// with that exit status.
int dash_manifest_checks(movie_t* movie, uint32_t i, uint32_t n, const mp4d_sampleentry_t* entry, bool* failed);

// The two checks above as the manifest checks of MPEG-DASH inputs.
extern const manifest_checks_t k_dash_manifest_checks;

// The audio channel configuration value that a "dec3" payload calls for
// (the AudioChannelConfiguration value of the 2014 scheme, as a number).
uint16_t dec3_channel_config(const unsigned char* dsi, uint64_t size);
