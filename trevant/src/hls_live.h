// How a live HLS media playlist may change from one reload to the next
// (RFC 8216, sections 6.2.1 and 6.2.2): only lines appended, segments
// removed from the head in order with the tags that apply only to them,
// EXT-X-MEDIA-SEQUENCE and EXT-X-DISCONTINUITY-SEQUENCE raised to match,
// EXT-X-ENDLIST added. hls_live_compare checks two consecutive versions and
// returns one finding per broken rule; it prints nothing. Partial segments
// (EXT-X-PART), preload and rendition hints are not segments and may come
// and go; EXT-X-DATERANGE tags may be dropped once they no longer apply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One media segment of a playlist version.
struct hls_live_segment_t {
    uint64_t msn = 0;        // media sequence number
    uint64_t dsn = 0;        // discontinuity sequence number
    std::string uri;         // as written
    std::string duration;    // the EXTINF value as written
    std::string byte_range;  // "length@offset" or "length", empty when none
    // The byte range with the offset that a bare length continues from;
    // no offset when this version does not tell it.
    std::optional<uint64_t> range_length;
    std::optional<uint64_t> range_offset;
    // The tag lines before it that apply to it, in order, other than
    // EXTINF, EXT-X-BYTERANGE, partial segments, hints and date ranges.
    std::vector<std::string> tags;
};

// What the comparison needs of one version of a media playlist, filled from
// the parsed playlist (hls_playlist.h) and from the lines of its text that
// the parser does not keep.
struct hls_live_playlist_t {
    std::string text;                         // the version as loaded
    std::optional<uint64_t> target_duration;  // seconds, when readable
    uint64_t media_sequence = 0;              // EXT-X-MEDIA-SEQUENCE, 0 when absent
    uint64_t discontinuity_sequence = 0;      // EXT-X-DISCONTINUITY-SEQUENCE, 0 when absent
    uint64_t skipped = 0;                     // EXT-X-SKIP SKIPPED-SEGMENTS
    std::string playlist_type;                // "EVENT", "VOD" or empty
    bool endlist = false;
    // Playlist tags other than the two sequence numbers, in order.
    std::vector<std::string> header;
    std::vector<hls_live_segment_t> segments;
    // Tag lines after the last segment (they belong to segments to come).
    std::vector<std::string> tail;

    // Sum of the EXTINF durations (an unreadable value counts 0).
    double seconds() const;
    // Media sequence number of the first listed segment, and the one after
    // the last.
    uint64_t first_msn() const { return media_sequence + skipped; }
    uint64_t end_msn() const { return media_sequence + skipped + segments.size(); }
};

// Reads one version. False with *why for text that is not a media
// playlist.
bool hls_live_read(const char* data, size_t size, hls_live_playlist_t* out, std::string* why);

enum class hls_live_rule {
    media_sequence_decreased,  // EXT-X-MEDIA-SEQUENCE went back
    segments_skipped,          // segments came and went between two reloads close together
    window_too_short,          // after a removal, less than three target durations left
    segment_changed,           // a known media sequence number with another URI, EXTINF or byte range
    removed_not_from_head,     // a segment removed other than from the head, in order
    lines_changed,             // lines changed other than by appending or head removal
    discontinuity_sequence,    // a segment's discontinuity sequence number changed
    ended_playlist_changed,    // a playlist with EXT-X-ENDLIST (or of type VOD) changed
    event_segments_removed,    // an EVENT playlist lost segments
    stale,                     // no new segment for too long
};

// Stable name of a rule ("media_sequence_decreased", ...).
const char* hls_live_rule_name(hls_live_rule rule);

enum class hls_live_severity { error, warning };

struct hls_live_finding_t {
    hls_live_rule rule = hls_live_rule::lines_changed;
    hls_live_severity severity = hls_live_severity::error;
    uint64_t reload = 0;          // number of the reload that showed it (the first reload is 1)
    std::optional<uint64_t> msn;  // media sequence number concerned, when one is
    std::string uri;              // that segment's URI, when one is
    std::string what;             // the value compared, e.g. "EXTINF"
    // The two values compared: what the rule expects (for a change, the
    // previous version's value) and what this version has.
    std::string expected;
    std::string found;
};

// Staleness limits in target durations. RFC 8216 (6.2.1) wants a version
// with a new segment within 1.5 target durations of the last one: past it
// a warning, past twice that an error.
inline constexpr double k_hls_stale_warning = 1.5;
inline constexpr double k_hls_stale_error = 3.0;
// Segments that appeared and left between two reloads are a fault only
// when the reloads were less than this many target durations apart: a
// segment leaves only once later segments of three target durations
// follow it, which a live stream takes that long to produce.
inline constexpr double k_hls_skip_window = 3.0;

struct hls_live_timing_t {
    uint64_t reload = 0;
    // From the start of the previous load to the start of this one.
    std::chrono::milliseconds since_previous_load{0};
    // From the start of the load that first listed the previous version's
    // last segment to the start of this one.
    std::chrono::milliseconds since_last_new_segment{0};
};

std::vector<hls_live_finding_t> hls_live_compare(const hls_live_playlist_t& previous,
                                                 const hls_live_playlist_t& current,
                                                 const hls_live_timing_t& timing);

// Keeps the previous version of one media playlist and the times the
// comparison needs; one per followed playlist.
class hls_live_tracker {
public:
    // A version loaded by a request that started at `started` (monotonic).
    // The first version becomes the reference; later ones are compared with
    // the one before. Returns the findings of this reload.
    std::vector<hls_live_finding_t> loaded(hls_live_playlist_t version, std::chrono::nanoseconds started);
    // Whether the last version differs from the one before it (the first
    // version counts as changed), for the reload schedule.
    bool changed() const { return changed_; }
    // Reloads compared so far.
    uint64_t reloads() const { return reloads_; }
    // The last version, null before the first.
    const hls_live_playlist_t* current() const { return previous_ ? &*previous_ : nullptr; }

private:
    std::optional<hls_live_playlist_t> previous_;
    std::chrono::nanoseconds previous_start_{0};
    std::chrono::nanoseconds last_new_segment_start_{0};
    uint64_t reloads_ = 0;
    bool changed_ = false;
};
