// The DASH mock server: resources of a local MPD are the files beside it.
#include "streaming_server.h"

#include "util.h"

#include <memory>
#include <new>

#define VLR_SRC_PATH "src/streaming_server"

namespace {

// Owns the text behind the base class's host and path pointers, so those pointers stay valid for
// as long as the server object lives.
struct mockup_dash_server_t : http_server {
    std::string host_text;
    std::string mpd_path;
};

int mockup_dash_server_destroy(http_server* s)
{
    delete static_cast<mockup_dash_server_t*>(s);
    return 0;
}

}  // namespace

// host may be null and is then exposed as a null pointer; mpd_path is required. *p_s is cleared
// right after the first check, so every later failure leaves it null.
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
    // The c_str pointers are taken only after both strings are assigned, because assigning can
    // move a string's storage.
    m->host = host != nullptr ? m->host_text.c_str() : nullptr;
    m->path = m->mpd_path.c_str();
    *p_s = m.release();
    return 0;
}

// Each URL is served from the local file system: file_copy receives the resolved source together
// with the range and the local destination, unchanged.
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
    return file_copy(source.c_str(), range, local);
}
