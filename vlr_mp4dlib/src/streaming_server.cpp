/*
 * Implements the http_server objects and their helpers: a libcurl connection that fetches
 * resources named relative to a manifest URL into local files, a DASH mock that copies files lying
 * beside an MPD, and a Smooth Streaming mock that parses "QualityLevels(...)/Fragments(...)"
 * requests, looks them up in a SMIL server manifest and cuts the matching fragment out of a PIFF
 * file. Each constructor fills the get and destroy function pointers of its object, and
 * http_server_get and http_server_destroy dispatch through them. Written files go through
 * output_file_t, which removes what it wrote unless commit() runs. The URL helpers split a URI
 * into views, rebuild it, resolve references and strip credentials for messages.
 */
#include "streaming_server.h"

#include "ezxml.h"
#include "file_stream.h"
#include "fragment_stream.h"
#include "mp4d_buffer.h"
#include "mp4d_demux.h"
#include "mp4d_nav.h"
#include "util.h"
#include "vlr_handle.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// Source path handed to check_failed when parse_fragment_url reports a failure directly.
#define VLR_SRC_PATH "src/streaming_server"

namespace {

// ---------------------------------------------------------------------------
// URL texts

// The five components of a URI reference (RFC 3986, appendix B); an absent
// component differs from an empty one.
struct uri_parts_t {
    bool has_scheme = false;
    bool has_authority = false;
    bool has_query = false;
    bool has_fragment = false;
    // Views into the text given to split_uri, without their delimiters; they are valid only while
    // that text lives.
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

// ASCII letters only; used both by the scheme test and by the case folding of equals_nocase.
bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view s)
{
    // An empty name is no scheme, so ":x" is read as a path.
    if (s.empty() || !is_alpha(s[0])) {
        return false;
    }
    for (const char c : s) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

uri_parts_t split_uri(std::string_view u)
{
    uri_parts_t p;
    // A colon starts a scheme only when it comes before any "/", "?" or "#" and the text before it
    // is a valid scheme, so in "a/b:c" or "1x:y" the colon stays part of the path.
    const size_t colon = u.find_first_of(":/?#");
    if (colon != std::string_view::npos && u[colon] == ':' && is_scheme(u.substr(0, colon))) {
        p.has_scheme = true;
        p.scheme = u.substr(0, colon);
        u.remove_prefix(colon + 1);
    }
    if (u.size() >= 2 && u[0] == '/' && u[1] == '/') {
        u.remove_prefix(2);
        // The min turns npos into the end of the text.
        const size_t end = std::min(u.find_first_of("/?#"), u.size());
        p.has_authority = true;
        p.authority = u.substr(0, end);
        u.remove_prefix(end);
    }
    // The path is always set, possibly empty; only the other components can be absent.
    const size_t path_end = std::min(u.find_first_of("?#"), u.size());
    p.path = u.substr(0, path_end);
    u.remove_prefix(path_end);
    if (!u.empty() && u[0] == '?') {
        const size_t end = std::min(u.find('#'), u.size());
        p.has_query = true;
        // u still starts with '?', so the query is the text between that '?' and the '#' or the
        // end.
        p.query = u.substr(1, end - 1);
        u.remove_prefix(end);
    }
    if (!u.empty() && u[0] == '#') {
        p.has_fragment = true;
        p.fragment = u.substr(1);
    }
    return p;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in)
{
    // out collects the result while each pass of the loop removes one prefix from in. For example,
    // "/a/b/../c/./d" moves "/a" and "/b", then "/../" drops "/b", then "/c" moves, "/./" becomes
    // "/", and "/d" moves, giving "/a/c/d".
    std::string out;
    out.reserve(in.size());
    // Cuts out from its last "/" on, or empties it when it has no slash. "/../x" therefore gives
    // "/x": ".." cannot climb above the root.
    auto drop_last_segment = [&out] {
        const size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Removes only "/." and keeps the "/", so the next segment still starts with a slash.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // Leaves "/rest" in place for the next pass, and removes the segment already written.
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1, so a leading "/" belongs to the segment: "/a/b" moves "/a",
            // and "a/b" moves "a".
            const size_t next = std::min(in.find('/', 1), in.size());
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// The path argument stands in for p.path, which is ignored. This lets callers pass a merged path
// or one without dot segments while keeping the other components. The reserve covers all
// components plus their delimiters.
std::string compose_uri(const uri_parts_t& p, std::string_view path)
{
    std::string u;
    u.reserve(p.scheme.size() + p.authority.size() + path.size() + p.query.size() + p.fragment.size() + 6);
    if (p.has_scheme) {
        u.append(p.scheme).push_back(':');
    }
    if (p.has_authority) {
        u.append("//").append(p.authority);
    }
    u.append(path);
    if (p.has_query) {
        u.append("?").append(p.query);
    }
    if (p.has_fragment) {
        u.append("#").append(p.fragment);
    }
    return u;
}

// Compares ASCII text without regard to case. Setting bit 0x20 folds 'A'..'Z' onto 'a'..'z', and
// it is applied only to letters, so '@' (0x40) and '`' (0x60) stay distinct.
bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = static_cast<char>(a[i] | (is_alpha(a[i]) ? 0x20 : 0));
        const char y = static_cast<char>(b[i] | (is_alpha(b[i]) ? 0x20 : 0));
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Percent-encodes the bytes that may not stand in a URL as they are
// (controls, space, non-ASCII), so names with spaces work and no line
// break can reach the request.
std::string encode_unsafe_bytes(std::string_view u)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(u.size());
    for (const char ch : u) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Bytes 0x00-0x20 and 0x7F-0xFF become "%XX" in upper-case hex: a space gives "%20" and
        // byte 0xC3 gives "%C3". A '%' passes unchanged, so escapes already present are not
        // encoded twice.
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Byte ranges

// A decimal number of at most INT64_MAX (a file position), all of text.
bool parse_position(std::string_view text, uint64_t* value)
{
    // Signs are refused as well, so "-5" and "+5" are no position; *value is written only on
    // success.
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // v * 10 + d stays at most INT64_MAX exactly when v <= (INT64_MAX - d) / 10. For v =
        // 922337203685477580 the digit 7 passes, while the digit 8 fails, since
        // (9223372036854775807 - 8) / 10 = 922337203685477579.
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
            return false;
        }
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// Reads "first-last" (inclusive byte positions).
int parse_range(const char* range, uint64_t* first, uint64_t* last)
{
    const std::string_view text(range);
    // i is the first '-', or the length when there is none. For example, "100-199" gives first 100
    // and last 199. The suffix form "-500" and the open form "100-" both fail, because one side is
    // empty.
    const size_t i = std::min(text.find('-'), text.size());
    VLR_CHECK(i < strlen(range), 1, "Missing '-' in range");
    VLR_CHECK_TEXT(parse_position(text.substr(0, i), first) && parse_position(text.substr(i + 1), last),
                   "range is <first>-<last>", 1, "Illegal byte range '%s'", range);
    // Equal ends are allowed: "5-5" names one byte.
    VLR_CHECK_TEXT(*last >= *first, "bytes_left >= first", 1, "Illegal byte range %zu - %zu",
                   static_cast<size_t>(*first), static_cast<size_t>(*last));
    return 0;
}

// ---------------------------------------------------------------------------
// Output files

// Owns the file a get writes, opened at `path` and kept at `final_path`:
// unless commit() is called, the file is closed and removed again together
// with any older file at final_path, so a failed fetch leaves nothing
// behind that could pass for a segment. unlink() never removes a folder.
class output_file_t {
public:
    // Opens path for writing at once, which truncates any file there. When fopen fails, get() is
    // null and the destructor removes nothing, since no file was made.
    output_file_t(std::string path, std::string final_path)
        : path_(std::move(path)), final_path_(std::move(final_path)), file_(std::fopen(path_.c_str(), "wb"))
    {
    }
    ~output_file_t()
    {
        if (committed_ || !opened_) {
            return;
        }
        // Closes before unlinking, so buffered data is not flushed into a file that is already
        // removed.
        file_.reset();
        ::unlink(path_.c_str());
        if (final_path_ != path_) {
            ::unlink(final_path_.c_str());
        }
    }
    output_file_t(const output_file_t&) = delete;
    output_file_t& operator=(const output_file_t&) = delete;

    FILE* get() const { return file_.get(); }
    // Closes the file; false when buffered data could not be written.
    bool close()
    {
        // Releasing first keeps the destructor from closing the stream a second time. After this,
        // get() is null, and a second call returns false.
        FILE* f = file_.release();
        return f != nullptr && std::fclose(f) == 0;
    }
    // Keeps the file, moved to its final name.
    bool commit()
    {
        // rename replaces any file at final_path. When both names are equal, nothing moves and
        // commit always succeeds.
        if (final_path_ != path_ && std::rename(path_.c_str(), final_path_.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string path_;
    std::string final_path_;
    vlr_file_t file_;
    // file_ is declared before this member, so it is initialised from the result of fopen. It
    // records whether there is a file to remove.
    bool opened_ = file_ != nullptr;
    bool committed_ = false;
};

// ---------------------------------------------------------------------------
// HTTP connection

struct curl_easy_deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Connect timeout in seconds, which http_connection_set_timeouts can replace.
constexpr long k_default_connect_seconds = 20;
// A transfer slower than k_stall_bytes_per_second for this many seconds is aborted by libcurl.
constexpr long k_default_stall_seconds = 30;
constexpr long k_stall_bytes_per_second = 1000;
// Redirects followed per request before libcurl gives up.
constexpr long k_max_redirects = 5;

// Derives from http_server so the generic pointer can be cast back. as_connection tells these
// objects apart by their get pointer.
struct http_connection_t : http_server {
    // The URL given to http_connection_new, credentials included.
    std::string manifest_url;   // what relative resources resolve against
    // The host field of http_server points into this string, so it must not change after
    // construction.
    std::string base;           // the host field
    std::string output_folder;  // the path field
    std::unique_ptr<CURL, curl_easy_deleter> curl;
    // libcurl writes its error text here. It is cleared before each request so that no stale
    // message is shown.
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Where the body of one response goes. A server that ignores the Range
// header answers 200 with the whole resource; then only the requested
// bytes are kept.
struct transfer_t {
    CURL* curl = nullptr;
    FILE* out = nullptr;
    // has_range, first and last come from parse_range of the request's range text.
    bool has_range = false;
    uint64_t first = 0;
    uint64_t last = 0;
    // The status is read once, at the first chunk of the body, and decides cut_range for the whole
    // response.
    bool status_known = false;
    bool cut_range = false;
    // Counts every byte received, kept or not, and so ends as the length of the body.
    uint64_t position = 0;  // bytes of the body received so far
    bool write_failed = false;
};

// Writes a chunk of the body to the output file, keeping only [first, last] when the server
// ignored the range. For range 100-199 with chunks of 64, 128 and 64 bytes, the first chunk keeps
// nothing, the second keeps 92 bytes from offset 36, and the third keeps 8, which makes 100.
size_t write_body(char* data, size_t size, size_t nmemb, void* user)
{
    transfer_t* t = static_cast<transfer_t*>(user);
    const size_t n = size * nmemb;
    if (!t->status_known) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->cut_range = t->has_range && status == 200;
        t->status_known = true;
    }
    const char* keep = data;
    size_t keep_n = n;
    if (t->cut_range) {
        const uint64_t begin = t->position;
        const uint64_t end = begin + n;  // exclusive
        const uint64_t from = std::max(begin, t->first);
        const uint64_t to = std::min(end, t->last + 1);
        keep = data + (from - begin);
        // A chunk wholly outside the range keeps 0 bytes but still returns n, so the transfer runs
        // on to the end.
        keep_n = from < to ? static_cast<size_t>(to - from) : 0;
    }
    t->position += n;
    if (keep_n > 0 && std::fwrite(keep, 1, keep_n, t->out) != keep_n) {
        t->write_failed = true;
        // Any count other than n makes libcurl end the transfer with CURLE_WRITE_ERROR.
        return 0;  // n > 0 here, so curl stops with a write error
    }
    return n;
}

bool curl_global_ready()
{
    // The static is initialised once, on the first call, and its result is kept. A failed global
    // init is therefore not retried; every later call reports it again.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    return init == CURLE_OK;
}

// Options that hold for every request of the connection.
bool setup_handle(http_connection_t* c)
{
    // These options stay on the handle for all its requests. Per request, http_connection_get sets
    // only the URL, the range and the write target. Newer libcurl takes the protocol lists as
    // text; older ones take bit masks.
    CURL* h = c->curl.get();
    bool ok = true;
    // Once ok is false, it stays false, but the remaining options are still applied.
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c->errbuf));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, k_max_redirects));
    // Only web resources, also after a redirect: a manifest must not be
    // able to read local files or reach other services through the client.
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
#else
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)));
#endif
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, k_default_connect_seconds));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, k_stall_bytes_per_second));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, k_default_stall_seconds));
    // False when libcurl refused any option; http_connection_new then fails.
    return ok;
}

int http_connection_destroy(http_server* s)
{
    // Deletes through the derived type so the strings and the curl handle, via its deleter, are
    // released too.
    delete static_cast<http_connection_t*>(s);
    return 0;
}

http_connection_t* as_connection(http_server* s)
{
    // The get pointer serves as the type test: objects made by http_connection_new carry
    // http_connection_get. Null or any other server gives null.
    return s != nullptr && s->get == http_connection_get ? static_cast<http_connection_t*>(s) : nullptr;
}

// ---------------------------------------------------------------------------
// DASH mock server

struct mockup_dash_server_t : http_server {
    // Owns the host text. host points into it, or is null when none was given.
    std::string host_text;
    // The path field points into this string.
    std::string mpd_path;
};

int mockup_dash_server_destroy(http_server* s)
{
    delete static_cast<mockup_dash_server_t*>(s);
    return 0;
}

// Size of the buffer that file_copy reads and writes through.
constexpr size_t k_copy_chunk = 64 * 1024;

// ---------------------------------------------------------------------------
// Smooth Streaming mock server

struct mockup_server_t : http_server {
    std::string host_text;
    std::string manifest_path;
};

int mockup_server_destroy(http_server* s)
{
    delete static_cast<mockup_server_t*>(s);
    return 0;
}

struct ezxml_deleter {
    // Freeing the root releases the whole parsed document.
    void operator()(ezxml* x) const { ezxml_free(x); }
};
using ezxml_ptr = std::unique_ptr<ezxml, ezxml_deleter>;

// A decimal number of digits only (at least one) that fits 32 bits.
bool parse_u32(std::string_view text, uint32_t* value)
{
    // UINT32_MAX has 10 digits, so longer texts cannot fit. This also keeps v from overflowing.
    // "4294967295" passes, "4294967296" fails at the bound below, and "00000000001" fails here.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Reads the start time text [begin, end) digit by digit, refusing values
// past the signed 64-bit range and any character other than a digit; an
// empty text is no number either. 0 or 1.
int str2uint64(const char* url, const char* begin, const char* end, uint64_t* start_time, const char*& end_ptr)
{
    // A copy of the text, used only for messages.
    const std::string text(begin, end);
    *start_time = 0;
    end_ptr = begin;
    for (; end_ptr < end && is_digit(*end_ptr); ++end_ptr) {
        const uint64_t start_tmp = static_cast<uint64_t>(*end_ptr - '0');
        // Refuses a digit that would take the value past LLONG_MAX, using the same bound as
        // parse_position.
        VLR_CHECK_TEXT((LLONG_MAX - start_tmp) / 10 >= *start_time, "( LLONG_MAX - start_tmp )/10 >= *start_time", 1,
                  "Sorry, segment start time '%s' overflows a long int (%zu bytes)", text.c_str(), size_t(8));
        *start_time = *start_time * 10 + start_tmp;
    }
    // Every character must be a digit: the scan must have read at least one and stopped at the
    // end, at a NUL or at ')'. "123x" and "" both fail.
    VLR_CHECK_TEXT(end_ptr > begin && (end_ptr == end || '\0' == end_ptr[0] || ')' == end_ptr[0]),
                   "'\\0' == end_ptr[0] || ')' == end_ptr[0]", 1,
                   "Could not read fragment time from URL '%s', expected integer, got '%s'", url, text.c_str());
    return 0;
}

// The request "QualityLevels(<bit rate>)/Fragments(<track name>=<start
// time>)" taken apart; "%20" in the name stands for a space.
struct fragment_request_t {
    uint32_t bitrate = 0;
    std::string track_name;
    uint64_t start_time = 0;
};

// Takes the request apart strictly. "QualityLevels(1500000)/Fragments(video%20en=2000000)" gives
// bit rate 1500000, track "video en" and start time 2000000.
int parse_fragment_url(const char* url, fragment_request_t* req)
{
    const size_t len = strlen(url);
    size_t i = 0;
    VLR_CHECK(strncmp(url + i, "QualityLevels(", strlen("QualityLevels(")) == 0, 1,
              "Invalid URL '%s', must start with 'QualityLevels'", url);
    i += strlen("QualityLevels(");
    const size_t bitrate_begin = i;
    while (url[i] != '\0' && url[i] != ')') {
        ++i;
    }
    VLR_CHECK(url[i] == ')', 1, "Invalid URL '%s', must start with 'QualityLevels(...)'", url);
    // The bit rate is digits only (at least one, 32 bits), ending exactly
    // at the ')'.
    const std::string bitrate_text(url + bitrate_begin, i - bitrate_begin);
    VLR_CHECK_TEXT(parse_u32(bitrate_text, &req->bitrate), "end_ptr[0] == ')'", 1,
                   "Could not read bitrate from URL '%s', expected integer, got '%s'", url, bitrate_text.c_str());
    ++i;
    VLR_CHECK(strncmp(url + i, "/Fragments(", strlen("/Fragments(")) == 0, 1,
              "Invalid URL '%s', must start with 'QualityLevels(...)/Fragments('", url);
    i += strlen("/Fragments(");

    req->track_name.clear();
    while (url[i] != '\0' && url[i] != '=') {
        // "%20" is the only escape accepted; any other '%' fails the request.
        if (url[i] == '%') {
            VLR_CHECK_TEXT(i + 2 < len && url[i + 1] == '2' && url[i + 2] == '0',
                           "i + 2 < strlen(url) && url[i+1] == '2' && url[i+2] == '0'", 1,
                      "Unsupported encoding in URL '%s'. The '%%' character must be followed by '20'", url);
            req->track_name.push_back(' ');
            i += 3;
        } else {
            req->track_name.push_back(url[i]);
            ++i;
        }
    }
    VLR_CHECK(url[i] == '=', 1, "Invalid URL '%s', missing '=' inside Fragments(...=...)", url);
    ++i;
    // j marks the first character of the start time, which runs up to the ')'.
    const size_t j = i;
    while (url[i] != '\0' && url[i] != ')') {
        ++i;
    }
    VLR_CHECK(url[i] == ')', 1, "Invald URL '%s', missing ')' after 'Fragments(...=...'", url);
    const char* time_end = nullptr;
    // str2uint64 reports its own failure first; this then adds a message naming the whole request.
    if (str2uint64(url, url + j, url + i, &req->start_time, time_end) != 0) {
        check_failed(VLR_SRC_PATH, __LINE__, "str2uint64(url, url+j, start_time, end_ptr) == 0",
                     "Could not read fragment time from URL '%s', expected integer, got '%s'", url,
                     std::string(url + j, i - j).c_str());
        return 1;
    }
    // Nothing may follow the closing parenthesis.
    VLR_CHECK(i + 1 == len, 1, "Invalid URL '%s', unexpected text after 'Fragments(...=...)'", url);
    return 0;
}

// Finds the element of the server manifest's switch that serves the
// request: its kind (audio, video, text, searched in that order), its
// trackID param, and the file its src names beside the manifest.
int smil_lookup(const char* manifest_path, const fragment_request_t& req, mockup_fragment_t* out)
{
    // The manifest is read again on each lookup; the deleter frees it on every return.
    ezxml_ptr doc(ezxml_parse_file(manifest_path));
    VLR_CHECK(doc != NULL, 1, "Failed to open server manifest '%s'", manifest_path);
    // A missing root name is shown as empty in the message.
    const char* root_name = doc->name != nullptr ? doc->name : "";
    VLR_CHECK_TEXT(strcmp(root_name, "smil") == 0, "strcmp(doc->name, \"smil\") == 0", 1,
                   "Illegal XML document, <smil>...</smil> expected, got <%s>", root_name);
    // A document cut short or malformed would be searched only in part.
    VLR_CHECK(ezxml_error(doc.get())[0] == '\0', 1, "%s: Malformed server manifest %s", manifest_path,
              ezxml_error(doc.get()));
    // Only the first <body> and, inside it, the first <switch> are searched.
    ezxml_t body = ezxml_child(doc.get(), "body");
    ezxml_t switch_tag = body != nullptr ? ezxml_child(body, "switch") : nullptr;
    VLR_CHECK_TEXT(body != nullptr, "switch_tag != NULL", 1, "%s: Missing tag <smil><body>", manifest_path);
    VLR_CHECK(switch_tag != NULL, 1, "%s: Missing tag <smil><body><switch>", manifest_path);

    const char* name = req.track_name.c_str();
    uint32_t track_ID = 0;
    for (const char* kind : {"audio", "video", "text"}) {
        // "audio" and "video" as a track name stand for any track of that
        // kind (the stream key of a client manifest stream without Name).
        const bool wildcard = req.track_name == kind && strcmp(kind, "text") != 0;
        for (ezxml_t e = ezxml_child(switch_tag, kind); e != nullptr; e = e->next) {
            const char* track_name = nullptr;
            const char* track_id_text = nullptr;
            // When several params share a name, the first trackName and the first trackID win.
            for (ezxml_t p = ezxml_child(e, "param"); p != nullptr; p = p->next) {
                const char* param_name = ezxml_attr(p, "name");
                if (param_name == nullptr) {
                    continue;
                }
                if (track_name == nullptr && strcmp(param_name, "trackName") == 0) {
                    track_name = ezxml_attr(p, "value");
                } else if (track_id_text == nullptr && strcmp(param_name, "trackID") == 0) {
                    track_id_text = ezxml_attr(p, "value");
                }
            }
            if (!wildcard && (track_name == nullptr || req.track_name != track_name)) {
                continue;
            }
            const char* bitrate_text = ezxml_attr(e, "systemBitrate");
            uint32_t bitrate = 0;
            // The element's systemBitrate must equal the requested bit rate exactly. A missing or
            // unreadable one skips the element.
            if (bitrate_text == nullptr || !parse_u32(bitrate_text, &bitrate) || bitrate != req.bitrate) {
                continue;
            }
            uint32_t current_track_ID = 0;
            // An unreadable trackID counts as 0, which the check below turns into a failure of the
            // whole lookup, not a skip.
            if (track_id_text == nullptr || !parse_u32(track_id_text, &current_track_ID)) {
                current_track_ID = 0;
            }
            VLR_CHECK(current_track_ID > 0, 1,
                      "Found track with name '%s', but could not read the track_ID from <param name='trackID' "
                      "value='...'>",
                      name);
            const char* piff_src = ezxml_attr(e, "src");
            VLR_CHECK(piff_src != NULL, 1,
                      "Found track with name '%s', but could not read the file source from <%s src='...'>", name,
                      kind);
            // The file lies beside the server manifest.
            const std::string_view manifest(manifest_path);
            const size_t slash = manifest.rfind('/');
            // Keeps the manifest's folder with its trailing '/': "media/srv.ism" with src "a.ismv"
            // gives "media/a.ismv". A manifest path without a slash gives src alone.
            out->file.assign(slash == std::string_view::npos ? std::string_view() : manifest.substr(0, slash + 1));
            out->file.append(piff_src);
            track_ID = current_track_ID;
            // The first element that matches ends the search, in the order of the document and of
            // the kinds.
            break;
        }
        if (track_ID > 0) {
            break;
        }
    }
    VLR_CHECK_TEXT(track_ID > 0, "*track_ID > 0", 1, "Could not find trackName '%s' in %s", name, manifest_path);
    out->track_ID = track_ID;
    out->start_time = req.start_time;
    return 0;
}

// ---------------------------------------------------------------------------
// Fragment extraction

using fragment_reader_ptr = vlr_handle<fragment_reader_t, fragment_reader_destroy>;

constexpr uint32_t k_segment_chunk = 1024;

bool current_box_is(fragment_reader_t* fr, const char* type)
{
    unsigned char t[4];
    // Reads the four-character type of the box where the demuxer stands.
    mp4d_demuxer_get_type(fr->demuxer, t);
    return MP4D_FOURCC_EQ(t, type);
}

uint64_t current_box_size(fragment_reader_t* fr)
{
    mp4d_atom_t atom;
    mp4d_demuxer_get_atom(fr->demuxer, &atom);
    // The whole box: header plus payload.
    return atom.header_size + atom.size;
}

// True when the current "moof" holds a track fragment of track_ID.
bool moof_holds_track(fragment_reader_t* fr, uint32_t track_ID)
{
    mp4d_atom_t moof;
    mp4d_demuxer_get_atom(fr->demuxer, &moof);
    mp4d_atom_t traf;
    // Walks the traf boxes by index until none is left.
    for (uint32_t i = 0; mp4d_find_atom(&moof, "traf", i, &traf) == MP4D_NO_ERROR; ++i) {
        mp4d_atom_t tfhd;
        if (mp4d_find_atom(&traf, "tfhd", 0, &tfhd) != MP4D_NO_ERROR) {
            continue;
        }
        mp4d_buffer_t buf;
        mp4d_atom_to_buffer(&buf, &tfhd);
        // After the version and flags, a tfhd begins with the track_ID.
        mp4d_skip_bytes(&buf, 4);  // version and flags
        const uint32_t id = mp4d_read_u32(&buf);
        // A tfhd too short to hold the ID sets the buffer's failure flag and does not match.
        if (!mp4d_buffer_failed(&buf) && id == track_ID) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string http_resolve_url(std::string_view base, std::string_view ref)
{
    const uri_parts_t r = split_uri(ref);
    if (r.has_scheme) {
        // An absolute reference only loses its dot segments; the base is not read.
        return compose_uri(r, remove_dot_segments(r.path));
    }
    const uri_parts_t b = split_uri(base);
    // t keeps the query and fragment of the reference, which every case below uses.
    uri_parts_t t = r;
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
    if (r.has_authority) {
        return compose_uri(t, remove_dot_segments(r.path));
    }
    t.has_authority = b.has_authority;
    t.authority = b.authority;
    // With an empty path, the base's path is kept, and so is its query unless the reference has
    // its own. The fragment always comes from the reference.
    if (r.path.empty()) {
        if (!r.has_query) {
            t.has_query = b.has_query;
            t.query = b.query;
        }
        return compose_uri(t, b.path);
    }
    if (r.path[0] == '/') {
        return compose_uri(t, remove_dot_segments(r.path));
    }
    std::string merged;
    if (b.has_authority && b.path.empty()) {
        merged = "/";
    } else {
        // Keeps the base path up to its last '/'. A base path without a slash contributes nothing.
        const size_t slash = b.path.rfind('/');
        merged = slash == std::string_view::npos ? std::string() : std::string(b.path.substr(0, slash + 1));
    }
    merged.append(r.path);
    return compose_uri(t, remove_dot_segments(merged));
}

std::string http_redact_url(std::string_view url)
{
    uri_parts_t p = split_uri(url);
    const size_t at = p.has_authority ? p.authority.rfind('@') : std::string_view::npos;
    if (at == std::string_view::npos) {
        // Without an authority or an '@' in it, the text comes back unchanged.
        return std::string(url);
    }
    p.authority.remove_prefix(at + 1);
    return compose_uri(p, p.path);
}

int http_connection_new(http_server** p_s, const char* url, const char* output_folder)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(url != NULL, 1, "Null input");

    const std::string_view text(url);
    // A text meant as a URL may lack its "//" and still start with
    // "user:password@host"; the messages show neither form's credentials.
    std::string shown = http_redact_url(text);
    // Unchanged text may still carry "u:p@" with no "//", where split_uri reads "u" as a scheme.
    // The fallback cuts everything up to the last '@' before the first "/", "?" or "#":
    // "u:p@h/m.mpd" is shown as "h/m.mpd".
    if (shown == text) {
        const size_t at = text.substr(0, text.find_first_of("/?#")).rfind('@');
        shown = at == std::string_view::npos ? std::string(text) : std::string(text.substr(at + 1));
    }
    const std::string_view before_query = text.substr(0, std::min(text.find_first_of("?#"), text.size()));
    const size_t last_slash = before_query.rfind('/');
    const long i = last_slash == std::string_view::npos ? -1 : static_cast<long>(last_slash);
    // The text before any query or fragment must hold some '/'. The "//" of a URL counts, so only
    // slash-free texts fail here.
    VLR_CHECK(i >= 0, 1, "Illegal manifest URL '%s' (missing '/')", shown.c_str());

    const uri_parts_t p = split_uri(text);
    const bool is_web_url = p.has_scheme && p.has_authority && !p.authority.empty() &&
                            (equals_nocase(p.scheme, "http") || equals_nocase(p.scheme, "https"));
    VLR_CHECK_TEXT(is_web_url, "url is http://... or https://...", 1,
                   "Illegal manifest URL '%s' (not an http:// or https:// URL)", shown.c_str());

    std::unique_ptr<http_connection_t> server(new (std::nothrow) http_connection_t());
    VLR_CHECK(server != NULL, 1, "Allocation error");
    server->manifest_url = url;
    // The base is the manifest's folder: the URL cut before the last "/" of
    // its path (scheme and authority alone when the path has none).
    const size_t slash = p.path.rfind('/');
    server->base = std::string(p.scheme) + "://" + std::string(p.authority) +
                   std::string(p.path.substr(0, slash == std::string_view::npos ? 0 : slash));
    server->output_folder = output_folder != nullptr ? output_folder : "";
    server->get = http_connection_get;
    server->destroy = http_connection_destroy;
    // host and path point into the object's own strings, so they stay valid as long as the object
    // does. path is null when no output folder was given.
    server->host = server->base.c_str();
    server->path = output_folder != nullptr ? server->output_folder.c_str() : nullptr;

    // The global init must run before the first easy handle is made.
    VLR_CHECK(curl_global_ready(), 1, "Failed to initialise the HTTP client");
    server->curl.reset(curl_easy_init());
    VLR_CHECK(server->curl != NULL, 1, "Failed to initialise the HTTP client");
    VLR_CHECK(setup_handle(server.get()), 1, "Failed to initialise the HTTP client");

    *p_s = server.release();
    return 0;
}

int http_connection_set_timeouts(http_server* s, long connect_seconds, long stall_seconds)
{
    http_connection_t* c = as_connection(s);
    // -1 for an object that is not a connection or for a non-positive time; 1 when libcurl refuses
    // a value. If the second option is refused, the new connect timeout stays set.
    if (c == nullptr || connect_seconds <= 0 || stall_seconds <= 0) {
        return -1;
    }
    const bool ok = curl_easy_setopt(c->curl.get(), CURLOPT_CONNECTTIMEOUT, connect_seconds) == CURLE_OK &&
                    curl_easy_setopt(c->curl.get(), CURLOPT_LOW_SPEED_TIME, stall_seconds) == CURLE_OK;
    return ok ? 0 : 1;
}

int http_connection_set_ca_file(http_server* s, const char* ca_file)
{
    http_connection_t* c = as_connection(s);
    if (c == nullptr || ca_file == nullptr) {
        return -1;
    }
    // libcurl copies the text.
    return curl_easy_setopt(c->curl.get(), CURLOPT_CAINFO, ca_file) == CURLE_OK ? 0 : 1;
}

int http_connection_get(http_server* s, const char* url, const char* range, const char* local)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    // The cast is unchecked, so s must be a connection, as it is when called through
    // http_server_get on one.
    http_connection_t* c = static_cast<http_connection_t*>(s);

    report_printf("HTTP GET \"%s\"%s%s --> %s\n", http_redact_url(url).c_str(), range != nullptr ? " " : "",
                  range != nullptr ? range : "", local);
    std::fflush(stdout);

    transfer_t t;
    t.curl = c->curl.get();
    t.has_range = range != nullptr;
    // The range is checked before any file is opened or byte is requested.
    if (t.has_range && parse_range(range, &t.first, &t.last) != 0) {
        return 1;
    }

    // Resolved against the full manifest URL, not against base, then escaped: "seg 1.m4s" becomes
    // ".../seg%201.m4s".
    const std::string request = encode_unsafe_bytes(http_resolve_url(c->manifest_url, url));
    const std::string shown = http_redact_url(request);

    // The body goes to a name beside the target and replaces it only when
    // the whole response arrived.
    output_file_t out(std::string(local) + ".part", local);
    VLR_CHECK(out.get() != NULL, 1, "Failed to open '%s.part' for writing", local);
    t.out = out.get();

    CURL* h = c->curl.get();
    c->errbuf[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, request.c_str());
    // A null range clears the range of an earlier request on the reused handle.
    curl_easy_setopt(h, CURLOPT_RANGE, range);
    // t lives on this stack frame, so the handle's pointer to it is cleared after the transfer.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode res = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    // A write failure is checked first: libcurl reports it only as a write error, and this message
    // names the file.
    VLR_CHECK(!t.write_failed, 1, "Failed to write the response to '%s'", local);
    // With CURLOPT_FAILONERROR, a status of 400 or more ends as CURLE_HTTP_RETURNED_ERROR.
    VLR_CHECK(res != CURLE_HTTP_RETURNED_ERROR, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    VLR_CHECK(res == CURLE_OK, 1, "HTTP GET '%s' failed: %s (status %ld)", shown.c_str(),
              c->errbuf[0] != '\0' ? c->errbuf : curl_easy_strerror(res), status);
    // After redirects, status is that of the last response.
    VLR_CHECK(status >= 200 && status < 300, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    // For a server that sent the whole resource, the range must start inside it. Range "5000-5999"
    // of a 4000-byte body keeps nothing and fails, while "3000-5999" keeps the 1000 bytes that
    // exist.
    VLR_CHECK(!t.cut_range || t.position > t.first, 1, "HTTP GET '%s': range %s lies past the end (%" PRIu64 " bytes)",
              shown.c_str(), range, t.position);
    // Flushes and closes before renaming, so a failed flush keeps the old target from being
    // replaced.
    VLR_CHECK(out.close(), 1, "Failed to write the response to '%s'", local);
    VLR_CHECK(out.commit(), 1, "Failed to rename '%s.part' to '%s'", local, local);
    return 0;
}

int mockup_dash_server_new(http_server** p_s, const char* host, const char* mpd_path)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(mpd_path != NULL, 1, "Null input");
    std::unique_ptr<mockup_dash_server_t> m(new (std::nothrow) mockup_dash_server_t());
    VLR_CHECK(m != NULL, 1, "Allocation error");
    m->host_text = host != nullptr ? host : "";
    m->mpd_path = mpd_path;
    m->get = mockup_dash_server_get;
    m->destroy = mockup_dash_server_destroy;
    // A null host stays null in the object, not an empty text.
    m->host = host != nullptr ? m->host_text.c_str() : nullptr;
    m->path = m->mpd_path.c_str();
    *p_s = m.release();
    return 0;
}

int mockup_dash_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    report_printf("HTTP GET, URL=\"%s\"\n", http_redact_url(url).c_str());

    // Resources lie beside the MPD (or in the working directory when its
    // path names no folder).
    const std::string_view mpd = s->path != nullptr ? s->path : "";
    const size_t slash = mpd.rfind('/');
    std::string source;
    if (slash != std::string_view::npos) {
        source.assign(mpd.substr(0, slash + 1)).append("/");
    }
    source.append(url);
    // The range goes on to file_copy, which applies it to the local file.
    return file_copy(source.c_str(), range, local);
}

int mockup_server_new(http_server** p_s, const char* host, const char* server_manifest_path)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(server_manifest_path != NULL, 1, "Null input");
    std::unique_ptr<mockup_server_t> m(new (std::nothrow) mockup_server_t());
    VLR_CHECK(m != NULL, 1, "Allocation error");
    m->host_text = host != nullptr ? host : "";
    m->manifest_path = server_manifest_path;
    m->get = mockup_server_get;
    m->destroy = mockup_server_destroy;
    m->host = host != nullptr ? m->host_text.c_str() : nullptr;
    m->path = m->manifest_path.c_str();
    *p_s = m.release();
    return 0;
}

int mockup_server_resolve(http_server* s, const char* url, mockup_fragment_t* fragment)
{
    // The get pointer test makes sure s is a Smooth Streaming mock, whose path is its server
    // manifest.
    VLR_CHECK_TEXT(s != NULL && s->get == mockup_server_get && s->path != nullptr, "s != NULL", 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(fragment != NULL, 1, "Null input");
    fragment_request_t req;
    if (parse_fragment_url(url, &req) != 0) {
        return 1;
    }
    return smil_lookup(s->path, req, fragment);
}

int mockup_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    logout(1, "HTTP GET, URL=\"%s\"\n", url);
    // Fragments are cut whole, so a byte range fails the request.
    VLR_CHECK(range == NULL, 1, "Byte range unsupported by mockup PIFF server");
    mockup_fragment_t fragment;
    if (mockup_server_resolve(s, url, &fragment) != 0) {
        return 1;
    }
    return write_segment(fragment.file.c_str(), fragment.track_ID, fragment.start_time, local);
}

int write_segment(const char* piff_file, uint32_t track_ID, uint64_t start_time, const char* local)
{
    VLR_CHECK(piff_file != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    // A failed cut leaves no file at local, not even an older one that
    // could pass for the requested fragment.
    struct remove_on_failure_t {
        // Its destructor runs on every return of write_segment and removes local unless keep was
        // set.
        const char* path;
        bool keep = false;
        ~remove_on_failure_t()
        {
            if (!keep) {
                ::unlink(path);
            }
        }
    } guard{local};

    // Only a regular file: a folder has no boxes and a pipe or device
    // could be endless.
    struct stat st = {};
    // stat follows links, so a link to a regular file is accepted.
    const bool regular = ::stat(piff_file, &st) == 0 && S_ISREG(st.st_mode);
    VLR_CHECK_TEXT(regular, "fin != NULL", 1, "Could not open '%s' for reading", piff_file);
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    fragment_reader_t* opened = nullptr;
    const int err_open = file_stream_new(&opened, piff_file);
    fragment_reader_ptr fr(opened);
    VLR_CHECK_TEXT(err_open == 0, "fin != NULL", 1, "Could not open '%s' for reading", piff_file);

    // Without a random access box a seek stands at the "moov" with time 0,
    // which would hand out the first fragment of any track for time 0.
    uint32_t mfra_size = 0;
    // The "mfro" box is the last 16 bytes of the file; shorter files cannot hold it. When the load
    // fails, mfra_size stays 0 and the check below fails.
    if (file_size >= 16) {
        unsigned char mfro[16];
        if (fragment_reader_load(fr.get(), file_size - 16, 16, mfro) == 0 &&
            mp4d_demuxer_read_mfro(mfro, 16, &mfra_size) != MP4D_NO_ERROR) {
            mfra_size = 0;
        }
    }
    VLR_CHECK(mfra_size > 0, 1, "'%s' has no movie fragment random access box ('mfra' ending in 'mfro'), "
              "cannot find the fragment of track %u at time %lu", piff_file, track_ID,
              static_cast<unsigned long>(start_time));

    uint64_t seek_time = 0;
    const int err_seek = fragment_reader_seek(fr.get(), track_ID, start_time, &seek_time);
    VLR_CHECK(err_seek == 0, 1, "Failed to seek '%s' to time %lu of track %u", piff_file,
              static_cast<unsigned long>(start_time), track_ID);
    // The fragment must start exactly at the requested time. A fragment that merely covers it,
    // starting earlier, is refused.
    VLR_CHECK(seek_time == start_time, 1, "Sorry could not get segment for time %lu, have segment for time %lu",
              static_cast<unsigned long>(start_time), static_cast<unsigned long>(seek_time));
    // The seek stops at the "moov" when the track has no random access entry
    // at or before the time, and at the entry's "moof" otherwise.
    VLR_CHECK_TEXT(current_box_is(fr.get(), "moof") && moof_holds_track(fr.get(), track_ID),
                   "moof of track_ID at start_time", 1,
                   "'%s' has no fragment of track %u at time %lu in its random access box", piff_file, track_ID,
                   static_cast<unsigned long>(start_time));

    uint64_t offset = 0;
    VLR_CHECK(fragment_reader_get_offset(fr.get(), &offset) == 0, 1, "Could not get the offset of the fragment");
    // The fragment is its "moof" plus the boxes that follow, such as "mdat", up to the next "moof"
    // or the end of the file (next_atom returns 2).
    uint64_t size = current_box_size(fr.get());
    for (;;) {
        const int err_next = fragment_reader_next_atom(fr.get());
        if (err_next == 2) {
            break;
        }
        VLR_CHECK(err_next == 0, 1, "Failed to read the boxes after the fragment at %lu in '%s'",
                  static_cast<unsigned long>(offset), piff_file);
        if (current_box_is(fr.get(), "moof")) {
            break;
        }
        const uint64_t box_size = current_box_size(fr.get());
        // Keeps the running sum of box sizes from wrapping around 64 bits.
        VLR_CHECK_TEXT(box_size <= UINT64_MAX - size, "offset + size <= file size", 1,
                       "The fragment at %lu in '%s' runs past the end of the file", static_cast<unsigned long>(offset),
                       piff_file);
        size += box_size;
    }
    // A last box that claims more bytes than the file holds is not copied
    // in part.
    VLR_CHECK_TEXT(offset <= file_size && size <= file_size - offset, "offset + size <= file size", 1,
                   "The fragment at %lu in '%s' runs past the end of the file", static_cast<unsigned long>(offset),
                   piff_file);

    // The output is written in place under its final name. The guard and output_file_t both remove
    // it when the copy fails.
    output_file_t fout(local, local);
    VLR_CHECK_TEXT(fout.get() != NULL, "fout != NULL", 1, "Could not open '%s' for writing", local);
    unsigned char buffer[k_segment_chunk];
    uint64_t position = offset;
    uint64_t left = size;
    while (left > 0) {
        // At most k_segment_chunk bytes, so the count fits 32 bits.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, k_segment_chunk));
        if (fragment_reader_load(fr.get(), position, n, buffer) != 0) {
            return 1;
        }
        VLR_CHECK_TEXT(fwrite(buffer, n, 1, fout.get()) == 1, "fwrite(buffer, n, 1, fout) == 1", 1,
                       "Failed to write to '%s'", local);
        position += n;
        left -= n;
    }
    VLR_CHECK_TEXT(fout.close(), "fwrite(buffer, n, 1, fout) == 1", 1, "Failed to write to '%s'", local);
    // With equal names, commit moves nothing and succeeds, so the file is kept.
    guard.keep = fout.commit();
    return 0;
}

int http_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    // -1 when there is no server or no get function; otherwise whatever that function returns.
    if (s == nullptr || s->get == nullptr) {
        return -1;
    }
    return s->get(s, url, range, local);
}

int http_server_destroy(http_server* s)
{
    // -1 when there is no server or no destroy function. After a call, s must not be used again.
    if (s == nullptr || s->destroy == nullptr) {
        return -1;
    }
    return s->destroy(s);
}

int file_copy(const char* src, const char* range, const char* dst)
{
    VLR_CHECK(src != NULL, 1, "Null input");
    VLR_CHECK(dst != NULL, 1, "Null input");

    vlr_file_t f1(std::fopen(src, "rb"));
    // dst is opened, and so truncated, before src is checked. On any failure the destructor
    // removes dst, so no partial or older file stays there.
    output_file_t f2(dst, dst);
    VLR_CHECK(f1 != NULL, 1, "Failed to open '%s' for reading", src);
    VLR_CHECK_TEXT(f2.get() != NULL, "f2 != NULL", 1, "Failed to open '%s' for writing", dst);

    // Only regular files: a folder reads as nothing, and a device or pipe
    // could be endless.
    struct stat st = {};
    VLR_CHECK(fstat(fileno(f1.get()), &st) == 0 && S_ISREG(st.st_mode), 1, "'%s' is not a regular file", src);
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    uint64_t first = 0;
    // Without a range, count has no real limit and the copy runs to the end of the file.
    uint64_t count = UINT64_MAX;
    if (range != nullptr) {
        uint64_t last = 0;
        if (parse_range(range, &first, &last) != 0) {
            return 1;
        }
        // "0-99" gives 100 bytes.
        count = last - first + 1;  // positions are at most INT64_MAX
        // Like a server's 416: a range that holds no byte of the file.
        VLR_CHECK(first < file_size, 1, "Byte range %s starts past the end of '%s' (%" PRIu64 " bytes)", range,
                  src, file_size);
        // fseeko takes an off_t, so positions past the range of long are reached too.
        VLR_CHECK_TEXT(fseeko(f1.get(), static_cast<off_t>(first), SEEK_SET) == 0,
                       "fseek(f1, (long)first, SEEK_SET) == 0", 1, "Failed to seek to %zu in file '%s'",
                       static_cast<size_t>(first), src);
    }

    // A range past the end copies what exists.
    std::vector<unsigned char> buf(k_copy_chunk);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size()));
        const size_t n = std::fread(buf.data(), 1, want, f1.get());
        // A short read of 0 means end of file or a read error; the ferror check below tells them
        // apart.
        if (n == 0) {
            break;
        }
        VLR_CHECK(std::fwrite(buf.data(), 1, n, f2.get()) == n, 1, "Failed to write %zu bytes to '%s'", n, dst);
        count -= n;
    }
    VLR_CHECK(std::ferror(f1.get()) == 0, 1, "Failed to read '%s'", src);
    VLR_CHECK(f2.close(), 1, "Failed to write '%s'", dst);
    f2.commit();
    return 0;
}
