// libFuzzer target over the Smooth Streaming mock server's request parsing
// and server manifest lookup. The input is a fragment URL, a newline, and
// a SMIL document, which the server reads from a scratch file. Only the
// lookup runs: the file a matching element names is not opened.
#include "fuzz_scratch.h"
#include "streaming_server.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t url_size = newline != nullptr ? static_cast<size_t>(newline - data) : size;
    const std::string url(reinterpret_cast<const char*>(data), url_size);
    const uint8_t* smil = newline != nullptr ? newline + 1 : data + size;
    const size_t smil_size = size - (smil - data);

    const char* path = fuzz_write_scratch("smooth_mock_server", smil, smil_size);
    if (path == nullptr) {
        return 0;
    }
    http_server* server = nullptr;
    if (mockup_server_new(&server, "MOCK_SERVER_HOST", path) != 0) {
        return 0;
    }
    mockup_fragment_t fragment;
    if (mockup_server_resolve(server, url.c_str(), &fragment) == 0) {
        // A found element names a file beside the manifest.
        const std::string folder = std::string(path).substr(0, std::string(path).rfind('/') + 1);
        if (fragment.track_ID == 0 || fragment.file.compare(0, folder.size(), folder) != 0) {
            __builtin_trap();
        }
    }
    // A byte range is refused before anything else is looked at.
    if (mockup_server_get(server, url.c_str(), "0-1", "/nonexistent/fragment.m4s") != 1) {
        __builtin_trap();
    }
    http_server_destroy(server);
    std::remove(path);
    return 0;
}
