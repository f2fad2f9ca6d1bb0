// HTTP fetches for following live presentations, beside the server objects
// of streaming_server.h and with the same client rules (libcurl: at most 5
// redirects, http and https only, TLS peers verified, credentials never
// shown in messages):
// - http_fetcher: one request at a time into memory, for playlists and
//   MPDs, with a size cap, HTML pages refused, and the URL the answer
//   finally came from (relative references resolve against it, RFC 3986);
// - http_pipeline: up to N requests (to files or memory, optionally byte
//   ranges) running concurrently on one worker thread while the caller
//   works, their results handed back in the order they were queued.
// A failed fetch is a result with a message, never an exception.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Largest playlist or MPD kept in memory unless the caller says otherwise.
inline constexpr uint64_t k_http_document_cap = 16u << 20;
// Requests an http_pipeline keeps queued or running unless told otherwise.
inline constexpr size_t k_http_pipeline_depth = 4;

// Time limits and trust of every request of a fetcher or pipeline. The
// defaults are those of the HTTP connection of streaming_server.h.
struct http_limits_t {
    long connect_seconds = 20;  // connecting (TCP and TLS) takes longer: fails
    long stall_seconds = 30;    // slower than 1000 bytes/s this long: fails
    long total_seconds = 0;     // a whole request takes longer: fails; 0: no limit
    std::string ca_file;        // certificates TLS peers are checked against; empty: the system's
    // Raised by a signal handler: running requests stop and report
    // http_error::interrupted. Null: none.
    const volatile std::sig_atomic_t* abort_flag = nullptr;
};

enum class http_error {
    none,
    status,       // the server answered with an error status (4xx, 5xx, or no 2xx)
    timeout,      // a limit of http_limits_t ran out
    connection,   // refused, reset, closed before the whole body, or no HTTP answer
    tls,          // handshake failed or the peer's certificate is not trusted
    redirects,    // more than 5 redirects (a loop)
    url,          // not an http:// or https:// URL (also as a redirect target)
    too_large,    // the body is longer than the cap
    html,         // an HTML page where a document was refused as one
    range,        // a server that ignored Range sent no byte of the range
    write,        // the destination file could not be written
    interrupted,  // the abort flag was raised, or the pipeline cancelled
    other,
};

// Readable name of an error kind ("status", "timeout", ...).
const char* http_error_name(http_error e);

struct http_byte_range_t {
    uint64_t first = 0;  // inclusive byte positions, as in a Range header
    uint64_t last = 0;
};

struct http_result_t {
    http_error error = http_error::none;
    long status = 0;            // last HTTP status seen, 0 when none
    std::string url;            // as requested
    std::string final_url;      // after redirects; may hold credentials the request URL had
    std::string content_type;   // of the final answer, empty when none
    std::string body;           // memory destination: the body (range cut applied)
    uint64_t bytes = 0;         // bytes kept (in body or written to the file)
    std::string message;        // why it failed, credentials removed; empty on success
    bool ok() const { return error == http_error::none; }
};

struct http_request_t {
    std::string url;  // absolute http:// or https:// URL
    std::optional<http_byte_range_t> range;
    // Destination file, written beside as "<file>.part" and renamed when
    // the whole answer arrived (a failure leaves no file); empty: memory.
    std::string file;
    // Longest body kept; absent: k_http_document_cap in memory, none for a file.
    std::optional<uint64_t> max_bytes;
    bool refuse_html = false;  // a Content-Type text/html answer fails
};

// One request at a time, kept-alive connections reused across requests.
class http_fetcher {
public:
    explicit http_fetcher(http_limits_t limits = {});
    ~http_fetcher();
    http_fetcher(const http_fetcher&) = delete;
    http_fetcher& operator=(const http_fetcher&) = delete;

    // GET url into memory: at most max_bytes, an HTML page refused.
    http_result_t get(std::string_view url, uint64_t max_bytes = k_http_document_cap);
    // Any request, waiting until it is complete.
    http_result_t fetch(const http_request_t& request);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Requests queued in order and run concurrently by one worker thread (with
// every signal blocked, so signals reach the caller's thread).
class http_pipeline {
public:
    explicit http_pipeline(size_t depth = k_http_pipeline_depth, http_limits_t limits = {});
    // Stops what still runs; unfinished files are removed.
    ~http_pipeline();
    http_pipeline(const http_pipeline&) = delete;
    http_pipeline& operator=(const http_pipeline&) = delete;

    size_t depth() const;
    // Requests submitted and not yet collected by next().
    size_t queued() const;
    bool full() const { return queued() >= depth(); }

    // Queues a request; it starts at once. False when depth requests are
    // outstanding already (collect one with next() first).
    bool submit(http_request_t request);

    enum class wait_status { ready, pending, empty };
    // The result of the oldest outstanding request: ready (moved to *out),
    // pending when it did not finish within timeout (a bounded wait: a
    // caller that waits long loops, looking at its interrupt flag between
    // waits), empty when nothing is queued.
    wait_status next(http_result_t* out, std::chrono::milliseconds timeout);

    // Stops every outstanding request: each reports http_error::interrupted
    // (a request that already finished keeps its result), and so does every
    // request submitted later.
    void cancel();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
