// The HTTP/HTTPS client of vlr_sources, through libcurl: the options and
// body handling every request shares, the connection of the server objects
// (one easy handle kept alive across the requests of a presentation) and
// the fetcher that reads playlists and MPDs into memory.
#include "streaming_server.h"

#include "http_fetch.h"
#include "http_transfer.h"
#include "server_internal.h"
#include "url_parts.h"
#include "util.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#define VLR_SRC_PATH "src/streaming_server"

using namespace server_internal;
using namespace url_parts;

namespace {

// Lets a unique_ptr release an easy handle through curl_easy_cleanup.
struct curl_easy_deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Together with CURLOPT_LOW_SPEED_TIME, a transfer that stays below this many bytes per second for
// the stall period is aborted.
constexpr long k_stall_bytes_per_second = 1000;
// A chain longer than this makes curl fail with CURLE_TOO_MANY_REDIRECTS, which error_of maps to
// http_error::redirects.
constexpr long k_max_redirects = 5;

// The server object: the http_server head is followed by the strings its host and path pointers
// point into. Those strings must not be reassigned after http_connection_new has set the pointers.
struct http_connection_t : http_server {
    std::string manifest_url;   // what relative resources resolve against
    std::string base;           // the host field
    std::string output_folder;  // the path field
    std::unique_ptr<CURL, curl_easy_deleter> curl;
    // Registered as CURLOPT_ERRORBUFFER; it is cleared before each request so that an earlier
    // request's text is never reported.
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Stops a transfer once the abort flag is raised (curl calls this about
// once a second even while nothing arrives, and after every chunk).
int check_abort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which is reported as
    // http_error::interrupted.
    return *static_cast<const volatile std::sig_atomic_t*>(flag) != 0 ? 1 : 0;
}

// Matches case-insensitively after leading blanks, and only as a whole token: "text/html;
// charset=utf-8" and "TEXT/HTML" match, "text/htmlx" does not. A null type never matches.
bool is_html(const char* content_type)
{
    if (content_type == nullptr) {
        return false;
    }
    std::string_view t(content_type);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
        t.remove_prefix(1);
    }
    constexpr std::string_view html = "text/html";
    return t.size() >= html.size() && equals_nocase(t.substr(0, html.size()), html) &&
           (t.size() == html.size() || t[html.size()] == ';' || t[html.size()] == ' ');
}

std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice. vsnprintf with a null buffer measures the length, and the copied va_list (the
// first one is used up) then writes into a string of exactly that size. The size()+1 covers the
// terminator std::string keeps. A negative length gives an empty string.
std::string text_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    }
    va_end(again);
    return out;
}

// The user:password part of a URL's authority, empty when none.
std::string userinfo_of(std::string_view url)
{
    const uri_parts_t p = split_uri(url);
    // The last '@' is taken, so for "a:b@c@host" the userinfo is "a:b@c".
    const size_t at = p.has_authority ? p.authority.rfind('@') : std::string_view::npos;
    return at == std::string_view::npos ? std::string() : std::string(p.authority.substr(0, at));
}

// Sorts curl's result codes into the classes callers act on; any code not listed becomes
// http_error::other.
http_error error_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return http_error::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return http_error::connection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return http_error::tls;
    case CURLE_TOO_MANY_REDIRECTS:
        return http_error::redirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return http_error::url;
    case CURLE_ABORTED_BY_CALLBACK:
        return http_error::interrupted;
    case CURLE_WRITE_ERROR:
        return http_error::write;
    default:
        return http_error::other;
    }
}

}  // namespace

namespace http_transfer {

bool curl_global_ready()
{
    // The function-local static runs curl_global_init once, thread-safely, and every later call
    // returns that first outcome.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    return init == CURLE_OK;
}

bool setup_easy(CURL* h, char* errbuf, const http_limits_t& limits)
{
    // The set lambda keeps ok false once any setopt fails but still applies the rest. NOSIGNAL
    // keeps curl from using signals, and FAILONERROR turns a status of 400 or above into
    // CURLE_HTTP_RETURNED_ERROR.
    bool ok = true;
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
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
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, k_stall_bytes_per_second));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds));
    // A total time limit is set only when positive; otherwise only the connect and stall limits
    // bound a transfer.
    if (limits.total_seconds > 0) {
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.total_seconds));
    }
    if (!limits.ca_file.empty()) {
        set(curl_easy_setopt(h, CURLOPT_CAINFO, limits.ca_file.c_str()));  // libcurl copies the text
    }
    // The progress callback runs only with NOPROGRESS set to 0, so it is enabled only when there
    // is a flag to watch.
    if (limits.abort_flag != nullptr) {
        set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, check_abort));
        set(curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                             const_cast<void*>(static_cast<const volatile void*>(limits.abort_flag))));
        set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    }
    return ok;
}

// curl's write callback. Returning n accepts the chunk, and returning anything else aborts with
// CURLE_WRITE_ERROR. The flags set here let the caller tell which refusal caused that error.
size_t write_body(char* data, size_t size, size_t nmemb, void* user)
{
    body_t* t = static_cast<body_t*>(user);
    const size_t n = size * nmemb;
    // On the first chunk the status is known. A range request answered with 200 means the server
    // ignored the range and sent the whole resource, so the wanted bytes must be cut out here.
    if (!t->status_known) {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->cut_range = t->has_range && status == 200;
        t->status_known = true;
        if (t->refuse_html) {
            char* type = nullptr;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type);
            if (is_html(type)) {
                t->html = true;
                return 0;
            }
        }
    }
    const char* keep = data;
    size_t keep_n = n;
    // position counts body bytes seen so far, and the kept part is where [begin, end) overlaps
    // [first, last]. For range 100-199 and a 64-byte chunk at 64: from=100, to=min(128,200)=128,
    // so 28 bytes are kept, starting 36 bytes into the chunk.
    if (t->cut_range) {
        const uint64_t begin = t->position;
        const uint64_t end = begin + n;  // exclusive
        const uint64_t from = std::max(begin, t->first);
        const uint64_t to = std::min(end, t->last + 1);
        keep = data + (from - begin);
        keep_n = from < to ? static_cast<size_t>(to - from) : 0;
    }
    t->position += n;
    // A chunk wholly outside the range is dropped but still acknowledged with n, so the transfer
    // goes on.
    if (keep_n == 0) {
        return n;
    }
    // max_bytes 0 means no cap. Comparing against max_bytes - kept cannot overflow, because kept
    // never exceeds max_bytes.
    if (t->max_bytes > 0 && keep_n > t->max_bytes - t->kept) {
        t->too_large = true;
        return 0;  // n > 0 here, so curl stops with a write error
    }
    if (t->memory != nullptr) {
        t->memory->append(keep, keep_n);
    } else if (std::fwrite(keep, 1, keep_n, t->out) != keep_n) {
        t->write_failed = true;
        return 0;
    }
    t->kept += keep_n;
    return n;
}

// Prepares one request on h: it resets r and the body state, refuses non-web URLs and bad ranges,
// and picks memory or a file as the destination. It returns false after abandon has filled in r's
// error. On true, the caller runs curl_easy_perform and passes its code to finish.
bool request_run_t::begin(CURL* h, char* errbuf, const http_request_t& request, http_result_t* r)
{
    *r = http_result_t{};
    r->url = request.url;
    h_ = h;
    errbuf_ = errbuf;
    const std::string url = encode_unsafe_bytes(request.url);
    // Kept for messages: the redacted URL to print, and the userinfo to strip from any text that
    // still contains it.
    shown_ = http_redact_url(url);
    secret_ = userinfo_of(url);
    body_ = body_t{};
    body_.curl = h;
    body_.refuse_html = request.refuse_html;

    const uri_parts_t p = split_uri(url);
    if (!p.has_scheme || !p.has_authority || p.authority.empty() ||
        !(equals_nocase(p.scheme, "http") || equals_nocase(p.scheme, "https"))) {
        abandon(http_error::url, "refused: not an http:// or https:// URL", r);
        return false;
    }
    std::string range;
    if (request.range) {
        const http_byte_range_t& b = *request.range;
        // Ranges are inclusive, so 0-0 asks for one byte; a range with last below first or above
        // INT64_MAX is refused before any transfer.
        if (b.last < b.first || b.last > static_cast<uint64_t>(INT64_MAX)) {
            abandon(http_error::range,
                    text_printf("refused: illegal byte range %" PRIu64 "-%" PRIu64, b.first, b.last).c_str(), r);
            return false;
        }
        body_.has_range = true;
        body_.first = b.first;
        body_.last = b.last;
        range = std::to_string(b.first) + "-" + std::to_string(b.last);
    }
    // Bodies kept in memory get k_http_document_cap unless the request sets a cap; file bodies
    // default to 0, which means no cap.
    if (request.file.empty()) {
        body_.memory = &r->body;
        body_.max_bytes = request.max_bytes.value_or(k_http_document_cap);
    } else {
        file_name_ = request.file;
        // The body goes to name.part and reaches name only through commit in finish; resetting
        // file_ removes the unfinished file.
        file_ = std::make_unique<output_file_t>(request.file + ".part", request.file);
        if (file_->get() == nullptr) {
            abandon(http_error::write, text_printf("failed: cannot open '%s.part' for writing", request.file.c_str()).c_str(),
                    r);
            return false;
        }
        body_.out = file_->get();
        body_.max_bytes = request.max_bytes.value_or(0);
    }
    errbuf_[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // A null range clears any range left on the reused handle by an earlier request.
    curl_easy_setopt(h, CURLOPT_RANGE, request.range ? range.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
    return true;
}

// The checks run in priority order. A refusal raised in write_body (HTML, too large, failed write)
// comes before the curl code, since each of those ends the transfer with CURLE_WRITE_ERROR.
void request_run_t::finish(CURLcode code, http_result_t* r)
{
    long status = 0;
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
    r->status = status;
    char* text = nullptr;
    curl_easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &text);
    r->final_url = text != nullptr ? text : r->url;
    text = nullptr;
    curl_easy_getinfo(h_, CURLINFO_CONTENT_TYPE, &text);
    r->content_type = text != nullptr ? text : "";
    // body_ is tied to this run, so the reused handle must stop pointing at it.
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    r->bytes = body_.kept;

    http_error error = http_error::none;
    std::string why;
    // HTML is checked again after a complete transfer, because an empty body never calls
    // write_body to see the type.
    if (body_.html || (code == CURLE_OK && body_.refuse_html && is_html(text))) {
        error = http_error::html;
        why = "refused: an HTML page (Content-Type: " + r->content_type + "), not the document asked for";
    } else if (body_.too_large) {
        error = http_error::too_large;
        why = text_printf("refused: the answer is longer than %" PRIu64 " bytes", body_.max_bytes);
    } else if (body_.write_failed) {
        error = http_error::write;
        why = text_printf("failed: cannot write '%s'", file_name_.c_str());
    } else if (code == CURLE_HTTP_RETURNED_ERROR) {
        error = http_error::status;
        why = text_printf("failed with status %ld", status);
    } else if (code != CURLE_OK) {
        error = error_of(code);
        // A server that is no HTTP server at all makes curl speak of an
        // unsupported protocol although the URL was a web one.
        if (error == http_error::url && status == 0 && r->final_url == r->url) {
            error = http_error::connection;
        }
        why = text_printf("failed: %s (status %ld)", errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(code), status);
    } else if (status < 200 || status >= 300) {
        error = http_error::status;
        why = text_printf("failed with status %ld", status);
    } else if (body_.cut_range && body_.position <= body_.first) {
        error = http_error::range;
        why = text_printf("failed: range %" PRIu64 "-%" PRIu64 " lies past the end (%" PRIu64 " bytes)", body_.first,
                          body_.last, body_.position);
    } else if (file_ != nullptr && !(file_->close() && file_->commit())) {
        error = http_error::write;
        why = text_printf("failed: cannot write '%s'", file_name_.c_str());
    }
    if (error == http_error::none) {
        file_.reset();
        return;
    }
    abandon(error, why.c_str(), r);
}

// Records the error in r and drops all that was received: the body is cleared, bytes set to 0 and
// the partial file removed. The message names the redacted URL, or r->url redacted here when begin
// never set shown_.
void request_run_t::abandon(http_error error, const char* why, http_result_t* r)
{
    if (h_ != nullptr) {
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    }
    file_.reset();  // removes the unfinished file
    r->error = error;
    r->body.clear();
    r->bytes = 0;
    r->message = "HTTP GET '" + (shown_.empty() ? http_redact_url(r->url) : shown_) + "' " + why;
    // curl's own texts never should, but no message may show a password.
    if (!secret_.empty()) {
        // Every occurrence of the userinfo is cut out, and the search resumes at the cut, so text
        // that follows it is checked as well.
        for (size_t at = r->message.find(secret_); at != std::string::npos; at = r->message.find(secret_, at)) {
            r->message.replace(at, secret_.size(), "");
        }
    }
}

}  // namespace http_transfer

using namespace http_transfer;

// Gives a fixed lowercase name for each error; the final return covers values outside the
// enumeration.
const char* http_error_name(http_error e)
{
    switch (e) {
    case http_error::none:
        return "none";
    case http_error::status:
        return "status";
    case http_error::timeout:
        return "timeout";
    case http_error::connection:
        return "connection";
    case http_error::tls:
        return "tls";
    case http_error::redirects:
        return "redirects";
    case http_error::url:
        return "url";
    case http_error::too_large:
        return "too_large";
    case http_error::html:
        return "html";
    case http_error::range:
        return "range";
    case http_error::write:
        return "write";
    case http_error::interrupted:
        return "interrupted";
    case http_error::other:
        return "other";
    }
    return "other";
}

// ---------------------------------------------------------------------------
// The fetcher.

struct http_fetcher::impl {
    http_limits_t limits;
    std::unique_ptr<CURL, curl_easy_deleter> curl;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool ready = false;
};

// The fetcher still constructs when curl cannot be readied. ready then stays false, and every
// fetch answers with http_error::other.
http_fetcher::http_fetcher(http_limits_t limits) : impl_(std::make_unique<impl>())
{
    impl_->limits = std::move(limits);
    if (curl_global_ready()) {
        impl_->curl.reset(curl_easy_init());
        impl_->ready = impl_->curl != nullptr && setup_easy(impl_->curl.get(), impl_->errbuf, impl_->limits);
    }
}

http_fetcher::~http_fetcher() = default;

// For documents: an HTML answer (for example an error page where a playlist was expected) is
// refused, and the body is capped at max_bytes.
http_result_t http_fetcher::get(std::string_view url, uint64_t max_bytes)
{
    http_request_t request;
    request.url = url;
    request.max_bytes = max_bytes;
    request.refuse_html = true;
    return fetch(request);
}

// One easy handle serves every fetch, which lets curl reuse its connections. Each call has its own
// request_run_t holding that request's state.
http_result_t http_fetcher::fetch(const http_request_t& request)
{
    http_result_t r;
    request_run_t run;
    if (!impl_->ready) {
        r.url = request.url;
        run.abandon(http_error::other, "failed: the HTTP client could not be initialised", &r);
        return r;
    }
    if (run.begin(impl_->curl.get(), impl_->errbuf, request, &r)) {
        run.finish(curl_easy_perform(impl_->curl.get()), &r);
    }
    return r;
}

// ---------------------------------------------------------------------------
// The connection of the server objects.

namespace {

int http_connection_destroy(http_server* s)
{
    // The record was created as http_connection_t, so deleting it as that type runs the member
    // destructors, including the easy-handle cleanup.
    delete static_cast<http_connection_t*>(s);
    return 0;
}

http_connection_t* as_connection(http_server* s)
{
    // A server counts as a connection only when its get is http_connection_get; any other server
    // gives null, so the setters return -1.
    return s != nullptr && s->get == http_connection_get ? static_cast<http_connection_t*>(s) : nullptr;
}

}  // namespace

// Checks the manifest URL, then builds the connection with its base and output folder and readies
// its handle with default limits. On any failure *p_s stays null, and the unique_ptr frees a
// partly built server.
int http_connection_new(http_server** p_s, const char* url, const char* output_folder)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(url != NULL, 1, "Null input");

    const std::string_view text(url);
    // A text meant as a URL may lack its "//" and still start with
    // "user:password@host"; the messages show neither form's credentials.
    std::string shown = http_redact_url(text);
    // If redaction changed nothing, a credential before '@' in the part before the first '/', '?'
    // or '#' is still dropped: "user:pw@host/x.mpd" is shown as "host/x.mpd".
    if (shown == text) {
        const size_t at = text.substr(0, text.find_first_of("/?#")).rfind('@');
        shown = at == std::string_view::npos ? std::string(text) : std::string(text.substr(at + 1));
    }
    // The slash must come before any query or fragment, so a URL whose only '/' is in its query is
    // refused.
    const std::string_view before_query = text.substr(0, std::min(text.find_first_of("?#"), text.size()));
    const size_t last_slash = before_query.rfind('/');
    const long i = last_slash == std::string_view::npos ? -1 : static_cast<long>(last_slash);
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
    // Both pointers point into the object's own strings and stay valid as long as the server
    // lives.
    server->host = server->base.c_str();
    server->path = output_folder != nullptr ? server->output_folder.c_str() : nullptr;

    // server is still owned here, so a failing check frees it.
    VLR_CHECK(curl_global_ready(), 1, "Failed to initialise the HTTP client");
    server->curl.reset(curl_easy_init());
    VLR_CHECK(server->curl != NULL, 1, "Failed to initialise the HTTP client");
    VLR_CHECK(setup_easy(server->curl.get(), server->errbuf, http_limits_t{}), 1, "Failed to initialise the HTTP client");

    *p_s = server.release();
    return 0;
}

int http_connection_set_timeouts(http_server* s, long connect_seconds, long stall_seconds)
{
    http_connection_t* c = as_connection(s);
    // Both limits must be positive. The result is -1 for a bad argument or a server that is not a
    // connection, and 1 when curl refuses an option; if the first setopt fails, the second is
    // skipped.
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

// Downloads url, resolved against the manifest URL, into the file local, limited to range when one
// is given. It makes the same checks as finish, but reports them through VLR_CHECK.
int http_connection_get(http_server* s, const char* url, const char* range, const char* local)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    http_connection_t* c = static_cast<http_connection_t*>(s);

    report_printf("HTTP GET \"%s\"%s%s --> %s\n", http_redact_url(url).c_str(), range != nullptr ? " " : "",
                  range != nullptr ? range : "", local);
    // Flushing puts the report line out before a possibly long transfer begins.
    std::fflush(stdout);

    body_t t;
    t.curl = c->curl.get();
    t.has_range = range != nullptr;
    // A range text that parse_range rejects ends the call before any request.
    if (t.has_range && parse_range(range, &t.first, &t.last) != 0) {
        return 1;
    }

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
    // A null range also clears one left on the handle by an earlier request.
    curl_easy_setopt(h, CURLOPT_RANGE, range);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode res = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // t lives on this stack frame, so the handle must stop pointing at it before any check
    // returns.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    // A failed write is checked first, because it also reaches curl as an error code.
    VLR_CHECK(!t.write_failed, 1, "Failed to write the response to '%s'", local);
    VLR_CHECK(res != CURLE_HTTP_RETURNED_ERROR, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    VLR_CHECK(res == CURLE_OK, 1, "HTTP GET '%s' failed: %s (status %ld)", shown.c_str(),
              c->errbuf[0] != '\0' ? c->errbuf : curl_easy_strerror(res), status);
    VLR_CHECK(status >= 200 && status < 300, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    // A range answered with 200 whose body ended at or before first delivered none of the wanted
    // bytes.
    VLR_CHECK(!t.cut_range || t.position > t.first, 1, "HTTP GET '%s': range %s lies past the end (%" PRIu64 " bytes)",
              shown.c_str(), range, t.position);
    VLR_CHECK(out.close(), 1, "Failed to write the response to '%s'", local);
    VLR_CHECK(out.commit(), 1, "Failed to rename '%s.part' to '%s'", local, local);
    return 0;
}
