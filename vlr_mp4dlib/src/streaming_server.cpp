#include "streaming_server.h"

#include "util.h"
#include "vlr_handle.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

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
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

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
    const size_t colon = u.find_first_of(":/?#");
    if (colon != std::string_view::npos && u[colon] == ':' && is_scheme(u.substr(0, colon))) {
        p.has_scheme = true;
        p.scheme = u.substr(0, colon);
        u.remove_prefix(colon + 1);
    }
    if (u.size() >= 2 && u[0] == '/' && u[1] == '/') {
        u.remove_prefix(2);
        const size_t end = std::min(u.find_first_of("/?#"), u.size());
        p.has_authority = true;
        p.authority = u.substr(0, end);
        u.remove_prefix(end);
    }
    const size_t path_end = std::min(u.find_first_of("?#"), u.size());
    p.path = u.substr(0, path_end);
    u.remove_prefix(path_end);
    if (!u.empty() && u[0] == '?') {
        const size_t end = std::min(u.find('#'), u.size());
        p.has_query = true;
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
    std::string out;
    out.reserve(in.size());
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
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const size_t next = std::min(in.find('/', 1), in.size());
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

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
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        const uint64_t d = static_cast<uint64_t>(c - '0');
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
    const size_t i = std::min(text.find('-'), text.size());
    VLR_CHECK(i < strlen(range), 1, "Missing '-' in range");
    VLR_CHECK_TEXT(parse_position(text.substr(0, i), first) && parse_position(text.substr(i + 1), last),
                   "range is <first>-<last>", 1, "Illegal byte range '%s'", range);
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
    output_file_t(std::string path, std::string final_path)
        : path_(std::move(path)), final_path_(std::move(final_path)), file_(std::fopen(path_.c_str(), "wb"))
    {
    }
    ~output_file_t()
    {
        if (committed_ || !opened_) {
            return;
        }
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
        FILE* f = file_.release();
        return f != nullptr && std::fclose(f) == 0;
    }
    // Keeps the file, moved to its final name.
    bool commit()
    {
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
    bool opened_ = file_ != nullptr;
    bool committed_ = false;
};

// ---------------------------------------------------------------------------
// HTTP connection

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

// ---------------------------------------------------------------------------
// DASH mock server

struct mockup_dash_server_t : http_server {
    std::string host_text;
    std::string mpd_path;
};

int mockup_dash_server_destroy(http_server* s)
{
    delete static_cast<mockup_dash_server_t*>(s);
    return 0;
}

constexpr size_t k_copy_chunk = 64 * 1024;

}  // namespace

std::string http_resolve_url(std::string_view base, std::string_view ref)
{
    const uri_parts_t r = split_uri(ref);
    if (r.has_scheme) {
        return compose_uri(r, remove_dot_segments(r.path));
    }
    const uri_parts_t b = split_uri(base);
    uri_parts_t t = r;
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
    if (r.has_authority) {
        return compose_uri(t, remove_dot_segments(r.path));
    }
    t.has_authority = b.has_authority;
    t.authority = b.authority;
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

    std::printf("HTTP GET \"%s\"%s%s --> %s\n", http_redact_url(url).c_str(), range != nullptr ? " " : "",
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
    std::printf("HTTP GET, URL=\"%s\"\n", http_redact_url(url).c_str());

    // Resources lie beside the MPD (or in the working directory when its
    // path names no folder).
    const std::string_view mpd = s->path != nullptr ? s->path : "";
    const size_t slash = mpd.rfind('/');
    std::string source;
    if (slash != std::string_view::npos) {
        source.assign(mpd.substr(0, slash + 1)).append("/");
    }
    source.append(url);
    return file_copy(source.c_str(), range, local);
}

int http_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    if (s == nullptr || s->get == nullptr) {
        return -1;
    }
    return s->get(s, url, range, local);
}

int http_server_destroy(http_server* s)
{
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
    output_file_t f2(dst, dst);
    VLR_CHECK(f1 != NULL, 1, "Failed to open '%s' for reading", src);
    VLR_CHECK_TEXT(f2.get() != NULL, "f2 != NULL", 1, "Failed to open '%s' for writing", dst);

    // Only regular files: a folder reads as nothing, and a device or pipe
    // could be endless.
    struct stat st = {};
    VLR_CHECK(fstat(fileno(f1.get()), &st) == 0 && S_ISREG(st.st_mode), 1, "'%s' is not a regular file", src);
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    uint64_t first = 0;
    uint64_t count = UINT64_MAX;
    if (range != nullptr) {
        uint64_t last = 0;
        if (parse_range(range, &first, &last) != 0) {
            return 1;
        }
        count = last - first + 1;  // positions are at most INT64_MAX
        // Like a server's 416: a range that holds no byte of the file.
        VLR_CHECK(first < file_size, 1, "Byte range %s starts past the end of '%s' (%" PRIu64 " bytes)", range,
                  src, file_size);
        VLR_CHECK_TEXT(fseeko(f1.get(), static_cast<off_t>(first), SEEK_SET) == 0,
                       "fseek(f1, (long)first, SEEK_SET) == 0", 1, "Failed to seek to %zu in file '%s'",
                       static_cast<size_t>(first), src);
    }

    // A range past the end copies what exists.
    std::vector<unsigned char> buf(k_copy_chunk);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size()));
        const size_t n = std::fread(buf.data(), 1, want, f1.get());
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
