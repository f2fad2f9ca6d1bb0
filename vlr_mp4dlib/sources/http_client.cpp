// The HTTP/HTTPS connection of the server objects, through libcurl: one
// easy handle kept alive across the requests of a presentation.
#include "streaming_server.h"

#include "server_internal.h"
#include "url_parts.h"
#include "util.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#define VLR_SRC_PATH "src/streaming_server"

using namespace server_internal;
using namespace url_parts;

namespace {

struct curl_easy_deleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

constexpr long k_default_connect_seconds = 20;
constexpr long k_default_stall_seconds = 30;
constexpr long k_stall_bytes_per_second = 1000;
constexpr long k_max_redirects = 5;

struct http_connection_t : http_server {
    std::string manifest_url;   // what relative resources resolve against
    std::string base;           // the host field
    std::string output_folder;  // the path field
    std::unique_ptr<CURL, curl_easy_deleter> curl;
    char errbuf[CURL_ERROR_SIZE] = {};
};

// Where the body of one response goes. A server that ignores the Range
// header answers 200 with the whole resource; then only the requested
// bytes are kept.
struct transfer_t {
    CURL* curl = nullptr;
    FILE* out = nullptr;
    std::string* memory = nullptr;  // instead of out: the body kept in memory
    size_t memory_limit = 0;
    bool has_range = false;
    uint64_t first = 0;
    uint64_t last = 0;
    bool status_known = false;
    bool cut_range = false;
    uint64_t position = 0;  // bytes of the body received so far
    bool write_failed = false;
};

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
        keep_n = from < to ? static_cast<size_t>(to - from) : 0;
    }
    t->position += n;
    if (t->memory != nullptr) {
        if (keep_n > t->memory_limit - t->memory->size()) {
            t->write_failed = true;
            return 0;
        }
        t->memory->append(keep, keep_n);
        return n;
    }
    if (keep_n > 0 && std::fwrite(keep, 1, keep_n, t->out) != keep_n) {
        t->write_failed = true;
        return 0;  // n > 0 here, so curl stops with a write error
    }
    return n;
}

bool curl_global_ready()
{
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    return init == CURLE_OK;
}

// Options that hold for every request of the connection.
bool setup_handle(http_connection_t* c)
{
    CURL* h = c->curl.get();
    bool ok = true;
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
    return ok;
}

int http_connection_destroy(http_server* s)
{
    delete static_cast<http_connection_t*>(s);
    return 0;
}

http_connection_t* as_connection(http_server* s)
{
    return s != nullptr && s->get == http_connection_get ? static_cast<http_connection_t*>(s) : nullptr;
}

}  // namespace

int http_connection_new(http_server** p_s, const char* url, const char* output_folder)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(url != NULL, 1, "Null input");

    const std::string_view text(url);
    // A text meant as a URL may lack its "//" and still start with
    // "user:password@host"; the messages show neither form's credentials.
    std::string shown = http_redact_url(text);
    if (shown == text) {
        const size_t at = text.substr(0, text.find_first_of("/?#")).rfind('@');
        shown = at == std::string_view::npos ? std::string(text) : std::string(text.substr(at + 1));
    }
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
    server->host = server->base.c_str();
    server->path = output_folder != nullptr ? server->output_folder.c_str() : nullptr;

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
    http_connection_t* c = static_cast<http_connection_t*>(s);

    report_printf("HTTP GET \"%s\"%s%s --> %s\n", http_redact_url(url).c_str(), range != nullptr ? " " : "",
                  range != nullptr ? range : "", local);
    std::fflush(stdout);

    transfer_t t;
    t.curl = c->curl.get();
    t.has_range = range != nullptr;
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
    curl_easy_setopt(h, CURLOPT_RANGE, range);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode res = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    VLR_CHECK(!t.write_failed, 1, "Failed to write the response to '%s'", local);
    VLR_CHECK(res != CURLE_HTTP_RETURNED_ERROR, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    VLR_CHECK(res == CURLE_OK, 1, "HTTP GET '%s' failed: %s (status %ld)", shown.c_str(),
              c->errbuf[0] != '\0' ? c->errbuf : curl_easy_strerror(res), status);
    VLR_CHECK(status >= 200 && status < 300, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    VLR_CHECK(!t.cut_range || t.position > t.first, 1, "HTTP GET '%s': range %s lies past the end (%" PRIu64 " bytes)",
              shown.c_str(), range, t.position);
    VLR_CHECK(out.close(), 1, "Failed to write the response to '%s'", local);
    VLR_CHECK(out.commit(), 1, "Failed to rename '%s.part' to '%s'", local, local);
    return 0;
}

int http_connection_get_memory(http_server* s, const char* url, size_t limit, std::string* body)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(body != NULL, 1, "Null input");
    http_connection_t* c = as_connection(s);
    VLR_CHECK(c != NULL, 1, "Not an HTTP connection");
    body->clear();
    const std::string request = encode_unsafe_bytes(http_resolve_url(c->manifest_url, url));
    const std::string shown = http_redact_url(request);
    report_printf("HTTP GET \"%s\"\n", shown.c_str());
    std::fflush(stdout);

    transfer_t t;
    t.curl = c->curl.get();
    t.memory = body;
    t.memory_limit = limit;
    CURL* h = c->curl.get();
    c->errbuf[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, request.c_str());
    curl_easy_setopt(h, CURLOPT_RANGE, static_cast<const char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    const CURLcode res = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    VLR_CHECK(!t.write_failed, 1, "HTTP GET '%s': the response is larger than %zu bytes", shown.c_str(), limit);
    VLR_CHECK(res != CURLE_HTTP_RETURNED_ERROR, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    VLR_CHECK(res == CURLE_OK, 1, "HTTP GET '%s' failed: %s (status %ld)", shown.c_str(),
              c->errbuf[0] != '\0' ? c->errbuf : curl_easy_strerror(res), status);
    VLR_CHECK(status >= 200 && status < 300, 1, "HTTP GET '%s' failed with status %ld", shown.c_str(), status);
    return 0;
}
