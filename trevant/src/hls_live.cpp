// Live-rule comparison of two versions of a media playlist. The segments,
// their URIs, durations, byte ranges, discontinuities and the end marker
// come from the playlist parser; the lines it does not keep (the tags of
// each segment, the playlist tags, the discontinuity sequence number,
// EXT-X-SKIP) from one walk over the text that takes the lines of each
// segment the way the parser does: #EXTINF:, then an optional
// #EXT-X-BYTERANGE line, then the URI line.
#include "hls_live.h"

#include "hls_playlist.h"
#include "util.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace {

// Sequence numbers and sizes above this are taken as unreadable, so that
// sums of them cannot overflow.
constexpr uint64_t k_max_number = uint64_t(1) << 62;

bool read_number(std::string_view text, uint64_t* value)
{
    return parse_decimal(text, k_max_number, value);
}

std::optional<double> read_seconds(std::string_view text)
{
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || text.empty() || !(v >= 0 && v < 1e12)) {
        return std::nullopt;
    }
    (void)end;  // "6.0 s" and the like read as their number
    return v;
}

std::string seconds_text(double s)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%.3f s", s);
    return text;
}

// A line as the parser tests it: up to its first zero byte, without
// leading spaces and tabs and without trailing white space.
std::string_view trimmed(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(trimmed(text.substr(0, nl)));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return lines;
}

std::string_view tag_name(std::string_view line)
{
    return line.substr(0, line.find(':'));
}

// Playlist tags: they apply to the whole playlist, not to a segment.
bool is_playlist_tag(std::string_view name)
{
    static constexpr std::string_view k_tags[] = {
        "#EXTM3U",          "#EXT-X-VERSION",         "#EXT-X-TARGETDURATION",       "#EXT-X-PLAYLIST-TYPE",
        "#EXT-X-I-FRAMES-ONLY", "#EXT-X-INDEPENDENT-SEGMENTS", "#EXT-X-START",        "#EXT-X-DEFINE",
        "#EXT-X-SERVER-CONTROL", "#EXT-X-PART-INF",      "#EXT-X-ALLOW-CACHE",
    };
    return std::find(std::begin(k_tags), std::end(k_tags), name) != std::end(k_tags);
}

// Lines the comparison leaves out: partial segments and hints live at the
// edge and go again, date ranges may be dropped once they no longer apply,
// the end marker is checked on its own.
bool is_ignored_tag(std::string_view name)
{
    return name == "#EXT-X-PART" || name == "#EXT-X-PRELOAD-HINT" || name == "#EXT-X-RENDITION-REPORT" ||
           name == "#EXT-X-DATERANGE" || name == "#EXT-X-ENDLIST" || name == "#EXT-X-SKIP";
}

// SKIPPED-SEGMENTS of an EXT-X-SKIP attribute list.
uint64_t skipped_segments(std::string_view line)
{
    constexpr std::string_view key = "SKIPPED-SEGMENTS=";
    const size_t colon = line.find(':');
    std::string_view list = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view piece = list.substr(0, comma);
        uint64_t n = 0;
        if (piece.starts_with(key) && read_number(piece.substr(key.size()), &n)) {
            return n;
        }
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return 0;
}

// What the walk over the lines finds.
struct line_facts_t {
    std::vector<std::vector<std::string>> tags;  // per #EXTINF, in order
    std::vector<std::string> header;
    std::vector<std::string> tail;
    uint64_t discontinuity_sequence = 0;
    uint64_t skipped = 0;
};

line_facts_t read_lines(std::string_view text)
{
    line_facts_t facts;
    const std::vector<std::string_view> lines = lines_of(text);
    std::vector<std::string> pending;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.starts_with("#EXTINF:")) {
            // The parser's rule: an optional byte range line, then the URI
            // line, whatever either holds.
            if (i + 1 < lines.size() && lines[i + 1].starts_with("#EXT-X-BYTERANGE")) {
                ++i;
            }
            ++i;
            facts.tags.push_back(std::move(pending));
            pending.clear();
            continue;
        }
        if (!line.starts_with("#EXT")) {
            continue;  // blank lines, comments, stray URI lines
        }
        const std::string_view name = tag_name(line);
        if (name == "#EXT-X-MEDIA-SEQUENCE") {
            continue;
        }
        if (name == "#EXT-X-DISCONTINUITY-SEQUENCE") {
            uint64_t n = 0;
            if (read_number(line.substr(std::min(line.size(), name.size() + 1)), &n)) {
                facts.discontinuity_sequence = n;
            }
            continue;
        }
        if (name == "#EXT-X-SKIP") {
            facts.skipped = skipped_segments(line);
            continue;
        }
        if (is_playlist_tag(name)) {
            facts.header.emplace_back(line);
        } else if (!is_ignored_tag(name)) {
            pending.emplace_back(line);
        }
    }
    facts.tail = std::move(pending);
    return facts;
}

// "length[@offset]" with the offset a bare length continues from: the end
// of the previous segment's range in the same resource.
void resolve_range(const hls_byte_range_t& r, const hls_live_segment_t* before, hls_live_segment_t* s)
{
    s->byte_range = r.length.value_or("");
    if (r.offset) {
        s->byte_range += "@" + *r.offset;
    }
    uint64_t length = 0;
    if (!r.length || !read_number(*r.length, &length)) {
        return;
    }
    s->range_length = length;
    uint64_t offset = 0;
    if (r.offset) {
        if (read_number(*r.offset, &offset)) {
            s->range_offset = offset;
        }
    } else if (before != nullptr && before->uri == s->uri && before->range_length && before->range_offset) {
        s->range_offset = *before->range_offset + *before->range_length;
    }
}

const hls_live_segment_t* segment_at(const hls_live_playlist_t& pl, uint64_t msn)
{
    if (msn < pl.first_msn() || msn >= pl.end_msn()) {
        return nullptr;
    }
    return &pl.segments[static_cast<size_t>(msn - pl.first_msn())];
}

bool same_duration(const std::string& a, const std::string& b)
{
    const std::optional<double> x = read_seconds(a);
    const std::optional<double> y = read_seconds(b);
    return x && y ? *x == *y : a == b;
}

bool same_range(const hls_live_segment_t& a, const hls_live_segment_t& b)
{
    if (a.byte_range.empty() || b.byte_range.empty() || !a.range_length || !b.range_length) {
        return a.byte_range == b.byte_range;
    }
    if (*a.range_length != *b.range_length) {
        return false;
    }
    return !a.range_offset || !b.range_offset || *a.range_offset == *b.range_offset;
}

// First place where `later` does not start with `lines`: the index, or
// lines.size() when it does.
size_t first_difference(const std::vector<std::string>& lines, const std::vector<std::string>& later)
{
    size_t i = 0;
    while (i < lines.size() && i < later.size() && lines[i] == later[i]) {
        ++i;
    }
    return i;
}

std::string line_or_none(const std::vector<std::string>& lines, size_t i)
{
    return i < lines.size() ? lines[i] : std::string("(none)");
}

class comparison_t {
public:
    comparison_t(const hls_live_playlist_t& p, const hls_live_playlist_t& c, const hls_live_timing_t& t)
        : prev_(p), cur_(c), timing_(t)
    {
    }

    std::vector<hls_live_finding_t> run()
    {
        ended();
        header();
        const bool aligned = sequence();
        window();
        if (aligned) {
            segments();
        }
        stale();
        return std::move(findings_);
    }

private:
    void add(hls_live_rule rule, std::optional<uint64_t> msn, std::string uri, std::string what,
             std::string expected, std::string found, hls_live_severity severity = hls_live_severity::error)
    {
        hls_live_finding_t f;
        f.rule = rule;
        f.severity = severity;
        f.reload = timing_.reload;
        f.msn = msn;
        f.uri = std::move(uri);
        f.what = std::move(what);
        f.expected = std::move(expected);
        f.found = std::move(found);
        findings_.push_back(std::move(f));
    }

    bool prev_ended() const { return prev_.endlist || prev_.playlist_type == "VOD"; }

    // A playlist with EXT-X-ENDLIST, or of type VOD, never changes.
    void ended()
    {
        if (!prev_ended()) {
            return;
        }
        const std::vector<std::string_view> a = lines_of(prev_.text);
        const std::vector<std::string_view> b = lines_of(cur_.text);
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) {
            ++i;
        }
        if (i == a.size() && i == b.size()) {
            return;
        }
        add(hls_live_rule::ended_playlist_changed, std::nullopt, "", "line " + std::to_string(i + 1),
            i < a.size() ? std::string(a[i]) : "(none)", i < b.size() ? std::string(b[i]) : "(none)");
    }

    void header()
    {
        const size_t i = first_difference(prev_.header, cur_.header);
        if (i < prev_.header.size() || i < cur_.header.size()) {
            add(hls_live_rule::lines_changed, std::nullopt, "", "playlist tag", line_or_none(prev_.header, i),
                line_or_none(cur_.header, i));
        }
    }

    // The media sequence: never back; raised only for segments that left
    // the head, which an EVENT playlist never loses. False when the two
    // versions cannot be lined up by sequence number.
    bool sequence()
    {
        if (cur_.media_sequence < prev_.media_sequence) {
            add(hls_live_rule::media_sequence_decreased, cur_.media_sequence,
                cur_.segments.empty() ? "" : cur_.segments.front().uri, "EXT-X-MEDIA-SEQUENCE",
                "at least " + std::to_string(prev_.media_sequence), std::to_string(cur_.media_sequence));
            return false;
        }
        if (prev_.playlist_type == "EVENT" && cur_.media_sequence > prev_.media_sequence) {
            const hls_live_segment_t* gone = segment_at(prev_, prev_.first_msn());
            add(hls_live_rule::event_segments_removed, prev_.media_sequence, gone != nullptr ? gone->uri : "",
                "EXT-X-MEDIA-SEQUENCE", std::to_string(prev_.media_sequence), std::to_string(cur_.media_sequence));
        }
        if (cur_.media_sequence > prev_.end_msn() && prev_.target_duration) {
            const double limit = k_hls_skip_window * static_cast<double>(*prev_.target_duration);
            const double elapsed = static_cast<double>(timing_.since_previous_load.count()) / 1000.0;
            if (elapsed < limit) {
                add(hls_live_rule::segments_skipped, prev_.end_msn(), "", "EXT-X-MEDIA-SEQUENCE",
                    "at most " + std::to_string(prev_.end_msn()) + " after " + seconds_text(elapsed),
                    std::to_string(cur_.media_sequence));
            }
        }
        return true;
    }

    // A removal must leave three target durations in a playlist without
    // EXT-X-ENDLIST.
    void window()
    {
        if (cur_.media_sequence <= prev_.media_sequence || cur_.endlist || !cur_.target_duration || cur_.skipped > 0) {
            return;
        }
        const double minimum = 3.0 * static_cast<double>(*cur_.target_duration);
        if (cur_.seconds() < minimum) {
            add(hls_live_rule::window_too_short, cur_.first_msn(), cur_.segments.empty() ? "" : cur_.segments.front().uri,
                "playlist duration", "at least " + seconds_text(minimum), seconds_text(cur_.seconds()));
        }
    }

    // Segments listed in both versions, and what follows the previous
    // version's last segment.
    void segments()
    {
        const uint64_t lo = std::max(prev_.first_msn(), cur_.first_msn());
        const uint64_t hi = std::min(prev_.end_msn(), cur_.end_msn());
        // The new head may carry tags of removed segments that still apply
        // (EXT-X-KEY, EXT-X-MAP, EXT-X-PROGRAM-DATE-TIME) and lose their
        // EXT-X-DISCONTINUITY: its tags are not compared.
        const bool head_removed = cur_.first_msn() > prev_.first_msn();
        bool dsn_reported = false;
        for (uint64_t m = lo; m < hi; ++m) {
            const hls_live_segment_t& p = *segment_at(prev_, m);
            const hls_live_segment_t& c = *segment_at(cur_, m);
            if (p.uri != c.uri) {
                if (moved_up(m, c.uri)) {
                    add(hls_live_rule::removed_not_from_head, m, c.uri, "URI", p.uri, c.uri);
                    return;
                }
                add(hls_live_rule::segment_changed, m, c.uri, "URI", p.uri, c.uri);
            }
            if (!same_duration(p.duration, c.duration)) {
                add(hls_live_rule::segment_changed, m, c.uri, "EXTINF", p.duration, c.duration);
            }
            if (!same_range(p, c)) {
                add(hls_live_rule::segment_changed, m, c.uri, "EXT-X-BYTERANGE", p.byte_range.empty() ? "(none)" : p.byte_range,
                    c.byte_range.empty() ? "(none)" : c.byte_range);
            }
            if (p.dsn != c.dsn && !dsn_reported) {
                add(hls_live_rule::discontinuity_sequence, m, c.uri, "discontinuity sequence number",
                    std::to_string(p.dsn), std::to_string(c.dsn));
                dsn_reported = true;
            }
            if (!(head_removed && m == cur_.first_msn())) {
                compare_tags(m, c.uri, p.tags, c.tags);
            }
        }
        if (cur_.end_msn() < prev_.end_msn() && cur_.end_msn() >= lo) {
            const hls_live_segment_t& gone = *segment_at(prev_, std::max(cur_.end_msn(), prev_.first_msn()));
            add(hls_live_rule::removed_not_from_head, gone.msn, gone.uri, "last media sequence number",
                std::to_string(prev_.end_msn() - 1),
                cur_.segments.empty() ? std::string("(none)") : std::to_string(cur_.end_msn() - 1));
            return;
        }
        // Tags after the last segment belong to the next one.
        if (prev_.tail.empty() || prev_.end_msn() < cur_.first_msn() ||
            (head_removed && prev_.end_msn() == cur_.first_msn())) {
            return;
        }
        const hls_live_segment_t* next = segment_at(cur_, prev_.end_msn());
        const std::vector<std::string>& later = next != nullptr ? next->tags : cur_.tail;
        const size_t i = first_difference(prev_.tail, later);
        if (i < prev_.tail.size()) {
            add(hls_live_rule::lines_changed, next != nullptr ? std::optional<uint64_t>(next->msn) : std::nullopt,
                next != nullptr ? next->uri : "", "tag line", prev_.tail[i], line_or_none(later, i));
        }
    }

    // The segment now at m was listed further on before: segments in
    // between were removed. The URIs of the previous version are indexed
    // once, on the first mismatch.
    bool moved_up(uint64_t m, const std::string& uri)
    {
        if (!later_uris_) {
            later_uris_.emplace();
            for (const hls_live_segment_t& s : prev_.segments) {
                (*later_uris_)[s.uri] = s.msn;  // the last number a URI has
            }
        }
        const auto it = later_uris_->find(uri);
        return it != later_uris_->end() && it->second > m;
    }

    void compare_tags(uint64_t m, const std::string& uri, const std::vector<std::string>& before,
                      const std::vector<std::string>& now)
    {
        const size_t i = first_difference(before, now);
        if (i < before.size() || i < now.size()) {
            add(hls_live_rule::lines_changed, m, uri, "tag line", line_or_none(before, i), line_or_none(now, i));
        }
    }

    // No new segment for longer than the limits: reported on the reload
    // that crosses each limit, once the error limit is crossed only that.
    void stale()
    {
        if (prev_ended() || cur_.endlist || !cur_.target_duration || cur_.end_msn() > prev_.end_msn()) {
            return;
        }
        const double td_ms = static_cast<double>(*cur_.target_duration) * 1000.0;
        const double age = static_cast<double>(timing_.since_last_new_segment.count());
        const double before = age - static_cast<double>(timing_.since_previous_load.count());
        const double error_limit = k_hls_stale_error * td_ms;
        const double warning_limit = k_hls_stale_warning * td_ms;
        const hls_live_segment_t* last = cur_.segments.empty() ? nullptr : &cur_.segments.back();
        auto report = [&](double limit, hls_live_severity severity) {
            add(hls_live_rule::stale, last != nullptr ? std::optional<uint64_t>(last->msn) : std::nullopt,
                last != nullptr ? last->uri : "", "time without a new segment", "at most " + seconds_text(limit / 1000.0),
                seconds_text(age / 1000.0), severity);
        };
        if (age > error_limit && before <= error_limit) {
            report(error_limit, hls_live_severity::error);
        } else if (age > warning_limit && before <= warning_limit) {
            report(warning_limit, hls_live_severity::warning);
        }
    }

    const hls_live_playlist_t& prev_;
    const hls_live_playlist_t& cur_;
    const hls_live_timing_t& timing_;
    std::vector<hls_live_finding_t> findings_;
    std::optional<std::unordered_map<std::string_view, uint64_t>> later_uris_;
};

}  // namespace

double hls_live_playlist_t::seconds() const
{
    double total = 0;
    for (const hls_live_segment_t& s : segments) {
        total += read_seconds(s.duration).value_or(0.0);
    }
    return total;
}

bool hls_live_read(const char* data, size_t size, hls_live_playlist_t* out, std::string* why)
{
    *out = hls_live_playlist_t{};
    hls_playlist_t pl;
    if (hls_playlist_parse_text(data, size, "", &pl) != 0 || pl.kind != HLS_PLAYLIST_MEDIA) {
        *why = "not a media playlist";
        return false;
    }
    out->text.assign(data, size);
    uint64_t n = 0;
    if (pl.target_duration && read_number(*pl.target_duration, &n)) {
        out->target_duration = n;
    }
    if (pl.media_sequence && read_number(*pl.media_sequence, &n)) {
        out->media_sequence = n;
    }
    out->playlist_type = pl.playlist_type.value_or("");
    line_facts_t facts = read_lines(std::string_view(data, size));
    out->discontinuity_sequence = facts.discontinuity_sequence;
    out->skipped = facts.skipped;
    out->header = std::move(facts.header);
    out->tail = std::move(facts.tail);

    uint64_t discontinuities = 0;
    for (const hls_segment_t& s : pl.segments) {
        if (s.kind == HLS_SEG_DISCONTINUITY) {
            ++discontinuities;
        } else if (s.kind == HLS_SEG_END) {
            out->endlist = true;
        } else if (s.kind == HLS_SEG_MEDIA || s.kind == HLS_SEG_MEDIA_RANGE) {
            hls_live_segment_t seg;
            seg.msn = out->media_sequence + out->skipped + out->segments.size();
            seg.dsn = out->discontinuity_sequence + discontinuities;
            seg.uri = s.uri.value_or("");
            seg.duration = s.duration.value_or("");
            if (s.byte_range) {
                resolve_range(*s.byte_range, out->segments.empty() ? nullptr : &out->segments.back(), &seg);
            }
            // Both read the lines of a segment the same way, so the n-th
            // media segment record is the n-th #EXTINF.
            if (out->segments.size() < facts.tags.size()) {
                seg.tags = std::move(facts.tags[out->segments.size()]);
            }
            out->segments.push_back(std::move(seg));
        }
    }
    return true;
}

const char* hls_live_rule_name(hls_live_rule rule)
{
    switch (rule) {
    case hls_live_rule::media_sequence_decreased:
        return "media_sequence_decreased";
    case hls_live_rule::segments_skipped:
        return "segments_skipped";
    case hls_live_rule::window_too_short:
        return "window_too_short";
    case hls_live_rule::segment_changed:
        return "segment_changed";
    case hls_live_rule::removed_not_from_head:
        return "removed_not_from_head";
    case hls_live_rule::lines_changed:
        return "lines_changed";
    case hls_live_rule::discontinuity_sequence:
        return "discontinuity_sequence";
    case hls_live_rule::ended_playlist_changed:
        return "ended_playlist_changed";
    case hls_live_rule::event_segments_removed:
        return "event_segments_removed";
    case hls_live_rule::stale:
        return "stale";
    }
    return "unknown";
}

std::vector<hls_live_finding_t> hls_live_compare(const hls_live_playlist_t& previous,
                                                 const hls_live_playlist_t& current,
                                                 const hls_live_timing_t& timing)
{
    return comparison_t(previous, current, timing).run();
}

std::vector<hls_live_finding_t> hls_live_tracker::loaded(hls_live_playlist_t version, std::chrono::nanoseconds started)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (!previous_) {
        previous_ = std::move(version);
        previous_start_ = started;
        last_new_segment_start_ = started;
        changed_ = true;
        return {};
    }
    ++reloads_;
    hls_live_timing_t timing;
    timing.reload = reloads_;
    timing.since_previous_load = duration_cast<milliseconds>(started - previous_start_);
    timing.since_last_new_segment = duration_cast<milliseconds>(started - last_new_segment_start_);
    std::vector<hls_live_finding_t> findings = hls_live_compare(*previous_, version, timing);
    changed_ = version.text != previous_->text;
    if (version.end_msn() > previous_->end_msn()) {
        last_new_segment_start_ = started;
    }
    previous_ = std::move(version);
    previous_start_ = started;
    return findings;
}
