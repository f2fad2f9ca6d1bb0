// Text of an HLS media playlist (RFC 8216) built from a small record, for
// tests of the live rules and for the live test server: a window of
// segments s<N>.ts, each of which can be given other values or tags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tsup {

struct hls_segment_line {
    std::string uri;
    std::string duration;               // the EXTINF value
    std::string byte_range;             // EXT-X-BYTERANGE value, empty for none
    std::vector<std::string> tags;      // lines before the EXTINF (e.g. "#EXT-X-DISCONTINUITY")
};

struct hls_media_playlist {
    uint64_t target_duration = 1;
    uint64_t media_sequence = 0;
    std::optional<uint64_t> discontinuity_sequence;
    std::string playlist_type;                // EXT-X-PLAYLIST-TYPE value, empty for none
    std::vector<std::string> header;          // more playlist tags, after the sequence numbers
    std::vector<hls_segment_line> segments;   // from media_sequence on
    std::vector<std::string> tail;            // lines after the last segment
    bool endlist = false;

    // A window of segments first..last (media sequence numbers), named
    // s<N>.ts, each lasting `duration` seconds as written.
    static hls_media_playlist window(uint64_t target_duration, uint64_t first, uint64_t last,
                                     const std::string& duration = "")
    {
        hls_media_playlist p;
        p.target_duration = target_duration;
        p.media_sequence = first;
        const std::string d = duration.empty() ? std::to_string(target_duration) + ".000" : duration;
        for (uint64_t n = first; n <= last; ++n) {
            p.segments.push_back({"s" + std::to_string(n) + ".ts", d, "", {}});
        }
        return p;
    }

    // The segment with media sequence number msn (which must be listed).
    hls_segment_line& at(uint64_t msn) { return segments.at(static_cast<size_t>(msn - media_sequence)); }

    std::string text() const
    {
        std::string t = "#EXTM3U\n#EXT-X-VERSION:3\n";
        t += "#EXT-X-TARGETDURATION:" + std::to_string(target_duration) + "\n";
        if (!playlist_type.empty()) {
            t += "#EXT-X-PLAYLIST-TYPE:" + playlist_type + "\n";
        }
        t += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(media_sequence) + "\n";
        if (discontinuity_sequence) {
            t += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(*discontinuity_sequence) + "\n";
        }
        for (const std::string& h : header) {
            t += h + "\n";
        }
        for (const hls_segment_line& s : segments) {
            for (const std::string& tag : s.tags) {
                t += tag + "\n";
            }
            t += "#EXTINF:" + s.duration + ",\n";
            if (!s.byte_range.empty()) {
                t += "#EXT-X-BYTERANGE:" + s.byte_range + "\n";
            }
            t += s.uri + "\n";
        }
        for (const std::string& line : tail) {
            t += line + "\n";
        }
        if (endlist) {
            t += "#EXT-X-ENDLIST\n";
        }
        return t;
    }
};

}  // namespace tsup
