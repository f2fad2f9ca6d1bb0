// libFuzzer target over the live-rule comparison of HLS media playlists.
// The input is a byte giving the time between reloads (in tenths of a
// second), then up to four playlist versions separated by zero bytes; each
// version is read and handed to one tracker, which compares it with the one
// before.
#include "hls_live.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::chrono::milliseconds step(100 * (1 + data[0]));
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    hls_live_tracker tracker;
    std::chrono::nanoseconds at{0};
    for (int version = 0; version < 4 && left > 0; ++version) {
        const void* nul = std::memchr(p, '\0', left);
        const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - p) : left;
        hls_live_playlist_t pl;
        std::string why;
        if (hls_live_read(p, n, &pl, &why)) {
            for (const hls_live_finding_t& f : tracker.loaded(std::move(pl), at)) {
                // Every finding names a rule and carries its two values.
                if (hls_live_rule_name(f.rule) == nullptr || f.what.empty()) {
                    __builtin_trap();
                }
            }
        }
        at += step;
        p += n;
        left -= n;
        if (left > 0) {
            ++p;  // the separator
            --left;
        }
    }
    return 0;
}
