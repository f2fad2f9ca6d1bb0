// The server object through which manifests and segments are fetched: one
// operation gets a resource of the presentation (optionally a byte range of
// it) into a local file. The HTTP connection performs real HTTP/HTTPS GET
// requests; the DASH mock server answers from the files beside a local MPD;
// the Smooth Streaming mock server cuts the requested movie fragment out of
// the fragmented MP4 file that the SMIL server manifest names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "url.h"

struct http_server;

// Gets resource `url` (relative to the presentation, or absolute) into the
// file `local`; `range` is "first-last" (inclusive byte positions) or null.
typedef int (*http_server_get_fn)(http_server* s, const char* url, const char* range, const char* local);
typedef int (*http_server_destroy_fn)(http_server* s);

// Common head of every server; an implementation's own fields follow it.
struct http_server {
    http_server_get_fn get = nullptr;
    http_server_destroy_fn destroy = nullptr;
    // Mock servers: the host text they were given (kept, not used). HTTP
    // connection: the manifest URL cut before the last "/" of its path.
    const char* host = nullptr;
    // DASH mock: the MPD path. Smooth mock: the server manifest path. HTTP
    // connection: the output folder.
    const char* path = nullptr;

    virtual ~http_server() = default;
};

// Real HTTP/HTTPS connection for the presentation whose manifest is at
// `url`; relative resources are resolved against that URL. One connection
// is kept alive across requests.
int http_connection_new(http_server** p_s, const char* url, const char* output_folder);
int http_connection_get(http_server* s, const char* url, const char* range, const char* local);

// Limits of a connection: a connect that takes longer than connect_seconds,
// or a transfer slower than 1000 bytes per second for stall_seconds, fails
// the request. Defaults: 20 and 30 seconds. -1 when s is no HTTP connection.
int http_connection_set_timeouts(http_server* s, long connect_seconds, long stall_seconds);
// Certificate bundle that TLS peers are verified against instead of the
// system's. -1 when s is no HTTP connection.
int http_connection_set_ca_file(http_server* s, const char* ca_file);

// DASH mock server: resources are files relative to the folder of `mpd_path`.
int mockup_dash_server_new(http_server** p_s, const char* host, const char* mpd_path);
int mockup_dash_server_get(http_server* s, const char* url, const char* range, const char* local);

// Smooth Streaming mock server: answers QualityLevels(<bit rate>)/
// Fragments(<track name>=<start time>) with the movie fragment of that
// track and start time, found through the SMIL server manifest at
// `server_manifest_path` and the random access box of the file it names.
int mockup_server_new(http_server** p_s, const char* host, const char* server_manifest_path);
int mockup_server_get(http_server* s, const char* url, const char* range, const char* local);

// What a Smooth Streaming fragment request names: the track's file (beside
// the server manifest), its track_ID and the fragment's start time.
struct mockup_fragment_t {
    std::string file;
    uint32_t track_ID = 0;
    uint64_t start_time = 0;
};
// The URL parsing and server manifest lookup of mockup_server_get, without
// the fetch; 0 or 1, with the failed check reported.
int mockup_server_resolve(http_server* s, const char* url, mockup_fragment_t* fragment);

// Copies the movie fragment of track_ID that starts at start_time (found
// through the file's "mfra" box, time in the track's time scale) from the
// fragmented MP4 file `piff_file` to `local`: the "moof" and every top-level
// box after it up to the next "moof" or the end of the file. 0 or 1; a
// failure leaves no file at local.
int write_segment(const char* piff_file, uint32_t track_ID, uint64_t start_time, const char* local);

// Dispatch to the server's operations; -1 for a missing server or operation.
int http_server_get(http_server* s, const char* url, const char* range, const char* local);
int http_server_destroy(http_server* s);

// Copies the file `src` (or its byte range "first-last") to `dst`; 0 or 1.
// A failed copy leaves no file at dst.
int file_copy(const char* src, const char* range, const char* dst);
