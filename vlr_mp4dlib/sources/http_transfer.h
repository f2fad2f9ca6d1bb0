// What every HTTP request of vlr_sources shares, whichever way it is made
// (the connection of the server objects, the fetcher, the pipeline): the
// options of the easy handle, where the body of one answer goes, and how a
// finished transfer becomes a result. Private to vlr_sources.
#pragma once

#include "http_fetch.h"
#include "server_internal.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace http_transfer {

bool curl_global_ready();

// The options of every request: the body callback, no signals, an error for
// 4xx/5xx, at most 5 redirects, http and https only (also after a
// redirect), TLS peers and host names verified, the timeouts, CA bundle and
// abort flag of the limits. errbuf (CURL_ERROR_SIZE bytes) gets curl's
// description of a failure. False when curl refused an option.
bool setup_easy(CURL* h, char* errbuf, const http_limits_t& limits);

// Where the body of one answer goes: a file or memory. A server that
// ignores the Range header answers 200 with the whole resource; then only
// the requested bytes are kept. Over the cap, an HTML page where one is
// refused, or a failed write, the transfer stops with a write error and the
// flag says why.
struct body_t {
    CURL* curl = nullptr;
    FILE* out = nullptr;
    std::string* memory = nullptr;
    uint64_t max_bytes = 0;  // 0: no cap
    bool refuse_html = false;
    bool has_range = false;
    uint64_t first = 0;
    uint64_t last = 0;
    bool status_known = false;
    bool cut_range = false;
    uint64_t position = 0;  // bytes of the body received so far
    uint64_t kept = 0;      // bytes written or kept
    bool write_failed = false;
    bool too_large = false;
    bool html = false;
};

size_t write_body(char* data, size_t size, size_t nmemb, void* user);

// One request of the fetcher or the pipeline on a handle set up by
// setup_easy. begin() sets the URL, range and destination; false when the
// request cannot start (bad URL or range, destination not writable), with
// the result filled. finish() turns curl's outcome into the result and
// keeps or drops the destination file.
class request_run_t {
public:
    bool begin(CURL* h, char* errbuf, const http_request_t& request, http_result_t* result);
    void finish(CURLcode code, http_result_t* result);
    // An outcome decided outside curl (cancelled before or while running).
    void abandon(http_error error, const char* why, http_result_t* result);

private:
    CURL* h_ = nullptr;
    char* errbuf_ = nullptr;
    std::string shown_;  // the request URL without credentials
    std::string secret_; // the URL's user:password part, kept out of messages
    body_t body_;
    std::unique_ptr<server_internal::output_file_t> file_;
    std::string file_name_;
};

}  // namespace http_transfer
