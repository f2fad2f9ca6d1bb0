// M3U8 playlist parser: the renditions, variants and I-frame variants of a
// master playlist, or the ordered segment records of a media playlist, with
// relative URIs resolved against the playlist's own folder. The parser
// checks almost nothing; the rules about the entries are applied afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A text attribute of a playlist: absent (std::nullopt) or the stored value.
using hls_text_t = std::optional<std::string>;

inline constexpr int32_t HLS_PLAYLIST_MEDIA = 0;
inline constexpr int32_t HLS_PLAYLIST_MASTER = 1;

inline constexpr int32_t HLS_SEG_MEDIA = 1;          // #EXTINF and its URI
inline constexpr int32_t HLS_SEG_MEDIA_RANGE = 2;    // #EXTINF, #EXT-X-BYTERANGE and the URI
inline constexpr int32_t HLS_SEG_INIT = 3;           // #EXT-X-MAP
inline constexpr int32_t HLS_SEG_DISCONTINUITY = 4;  // #EXT-X-DISCONTINUITY
inline constexpr int32_t HLS_SEG_END = 5;            // #EXT-X-ENDLIST

// One #EXT-X-MEDIA line.
struct hls_rendition_t {
    hls_text_t type;
    hls_text_t group_id;
    hls_text_t name;
    hls_text_t default_;
    hls_text_t autoselect;
    hls_text_t language;
    hls_text_t assoc_language;
    hls_text_t channels;
    hls_text_t uri;
    hls_text_t forced;
    hls_text_t instream_id;
    hls_text_t characteristics;
    hls_text_t vxp_program0;
    hls_text_t vxp_program1;
    hls_text_t vxp_program2;
    hls_text_t vxp_program3;
    int32_t validate = 0;  // set by the master playlist checks
};

// One #EXT-X-STREAM-INF or #EXT-X-I-FRAME-STREAM-INF line.
struct hls_variant_t {
    hls_text_t bandwidth;
    hls_text_t codecs;
    hls_text_t resolution;
    hls_text_t frame_rate;
    hls_text_t average_bandwidth;
    hls_text_t hdcp_level;
    hls_text_t audio;
    hls_text_t video;
    hls_text_t subtitle;
    hls_text_t closed_captions;
    hls_text_t uri;
    int32_t validate = 0;  // set by the master playlist checks
};

// A byte range as written: "length@offset", or the length alone.
struct hls_byte_range_t {
    hls_text_t offset;
    hls_text_t length;
};

// One segment record: a media segment, an init section, a discontinuity or
// the end marker.
struct hls_segment_t {
    hls_text_t duration;  // first comma-separated field after "#EXTINF:"
    hls_text_t uri;       // resolved URI
    std::optional<hls_byte_range_t> byte_range;
    int32_t kind = 0;     // HLS_SEG_*; 0 for a record whose line was taken as a URI
    bool encrypted = false;  // an #EXT-X-KEY with a METHOD other than NONE applies to it
};

struct hls_playlist_t {
    int32_t kind = HLS_PLAYLIST_MEDIA;
    hls_text_t version;
    // Master playlist.
    std::vector<hls_rendition_t> renditions;
    std::vector<hls_variant_t> variants;
    std::vector<hls_variant_t> iframe_variants;
    // Media playlist.
    hls_text_t target_duration;
    hls_text_t media_sequence;
    hls_text_t playlist_type;
    int32_t independent_segments = 0;
    int32_t iframes_only = 0;
    int32_t discontinuity_sequence = 0;
    std::vector<hls_segment_t> segments;
};

// Parses the local playlist at path into *playlist (which is cleared first).
// Returns 0, or 1 after "ERROR: Invalid manifest path: %s\n" for a path that
// begins with "http://" or cannot be opened, or (silently) for a playlist
// that mixes #EXT-X-STREAM-INF with segment tags.
int32_t hls_playlist_parse(const char* path, hls_playlist_t* playlist);

// Parses playlist text held in memory; relative URIs are resolved against
// folder (the text put in front of them, separator included). Returns 0, or
// 1 for a playlist that mixes #EXT-X-STREAM-INF with segment tags.
int32_t hls_playlist_parse_text(const char* data, size_t size, const std::string& folder,
                                hls_playlist_t* playlist);

// Releases everything the playlist holds; the record stays, with no entries.
void hls_playlist_free(hls_playlist_t* playlist);
