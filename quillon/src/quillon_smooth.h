// Smooth Streaming inputs of the validator: the "PIFF Info" header, the
// server object (an HTTP connection that first fetches a remote client
// manifest into the output folder, or the mock server that answers
// fragment requests from the server manifest of a local client manifest)
// and the PIFF movie.
#pragma once

#include "movie.h"
#include "quillon_types.h"
#include "streaming_server.h"

// True for an input that names a Smooth Streaming presentation: a text
// ending in ".ismc", "/manifest" or "/Manifest" (case-sensitive).
bool is_smooth_input(const char* input);

// Sets up a Smooth Streaming input. On success (0) *server and *movie are
// set; otherwise the exit status, with whatever was created already handed
// back for the caller to destroy.
int smooth_input_new(const quillon_options_t* options, http_server** server, movie_t** movie);
