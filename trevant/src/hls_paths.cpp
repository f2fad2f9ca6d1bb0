// Path helpers of the HLS validator.
#include "hls_paths.h"

#include "util.h"

namespace {

// Index of the last of '/' and '\\' in path (searched over the whole text),
// -1 when it has neither.
int64_t last_separator(std::string_view path)
{
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? -1 : static_cast<int64_t>(pos);
}

}  // namespace

int32_t hls_find_last_char(std::string_view text, char c)
{
    if (text.size() < 2) {
        return -1;
    }
    for (size_t i = text.size() - 1; i-- > 0;) {
        if (text[i] == c) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void hls_path_dir(std::string_view path, std::string* folder)
{
    folder->clear();
    if (path.empty()) {
        return;
    }
    if (path.back() == '/' || path.back() == '\\') {
        folder->assign(path);
        return;
    }
    const int64_t s = last_separator(path);
    const char sep = s >= 0 ? path[static_cast<size_t>(s)] : '/';
    const int32_t idx = hls_find_last_char(path, sep);
    // A path in the root folder ("/master.m3u8") keeps its "/": resolving
    // its URIs against the current folder instead would name other files.
    if (idx >= 0) {
        folder->assign(path.substr(0, static_cast<size_t>(idx) + 1));
    }
}

int32_t hls_path_base_name(std::string_view path, std::string* name)
{
    name->clear();
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return -1;
    }
    const int64_t s = last_separator(path);
    const int64_t d = static_cast<int64_t>(dot);
    if (s >= 1 && d > s) {
        name->assign(path.substr(static_cast<size_t>(s) + 1, static_cast<size_t>(d - s - 1)));
    } else {
        name->assign(path.substr(0, dot));
    }
    return 0;
}

int32_t hls_output_base_name(std::string_view path, std::string* name)
{
    if (hls_path_base_name(path, name) != 0) {
        return -1;
    }
    *name = safe_output_name(*name);
    return 0;
}
