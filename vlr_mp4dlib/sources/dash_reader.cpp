/*
 * Reads an MPD with ezxml and answers two kinds of questions about its first period: descriptive
 * info on the manifest, its adaptation sets and representations, and the URL and byte range of
 * each segment of one active representation. Segment lookups go through locate_segment, which uses
 * a SegmentTemplate, else a SegmentList, else a bare BaseURL; templates and lists may be inherited
 * from the adaptation set or period. Segments are found by index or by time, with positions
 * computed arithmetically, and cursors in the reader remember the last timeline run, list entry
 * and n-th child so walking forward stays cheap. dash_reader_set_active_representation must come
 * before the segment calls, and it resets these cursors.
 */
#include "dash_reader.h"

#include "ezxml.h"
#include "util.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#define VLR_SRC_PATH "src/dash_reader"

namespace {

// A URL built from a template may not grow past this (width forms and
// long representation ids would otherwise multiply a small MPD).
constexpr size_t k_max_url_length = 64 * 1024;

// Marks a count or time that is unknown or does not fit; as the largest uint64_t it compares above
// every real position.
constexpr uint64_t k_unbounded = std::numeric_limits<uint64_t>::max();

using u128 = unsigned __int128;

struct ezxml_deleter {
    void operator()(ezxml* x) const { ezxml_free(x); }
};

// Where the last timeline walk stopped: the run holding the last segment
// found, so walking on from segment to segment costs nothing per step.
struct timeline_cursor {
    ezxml_t timeline = nullptr;
    ezxml_t run = nullptr;
    uint64_t default_start = 0;  // start of the run when it has no "t"
    uint64_t earlier = 0;        // segments in the runs before it
    uint64_t max_end = 0;        // latest end of the runs before it
};

// The SegmentURL element of the last list lookup.
struct list_cursor {
    // list is compared by pointer. A different list, an exhausted cursor or a lower index restarts
    // the walk from the first SegmentURL.
    ezxml_t list = nullptr;
    ezxml_t segment = nullptr;
    uint64_t index = 0;
};

// The last n-th child looked up by name, so that asking for child after
// child (every representation of a set) walks the siblings once.
struct nth_cursor {
    // name is compared by pointer, which works because every caller passes a string literal.
    ezxml_t parent = nullptr;
    const char* name = nullptr;
    uint64_t index = 0;
    ezxml_t node = nullptr;
};

}  // namespace

// rep and as are the active representation and its adaptation set, null until
// dash_reader_set_active_representation succeeds. next_index is the index dash_reader_segment_next
// looks up; when a template or list has an initialization segment, that segment is index 0.
// base_urls backs the pointer array that dash_reader_get_info hands out.
struct dash_reader_t {
    std::string path;
    std::unique_ptr<ezxml, ezxml_deleter> doc;
    std::vector<const char*> base_urls;
    ezxml_t rep = nullptr;
    ezxml_t as = nullptr;
    uint64_t next_index = 0;
    timeline_cursor timeline;
    list_cursor list;
    nth_cursor adaptation_sets;
    nth_cursor representations;
};

namespace {

// Segment found by index or by time: number s counted from 0 over media
// segments, and start time t in the representation's time scale.
struct segment_pos {
    uint64_t s = 0;
    uint64_t t = 0;
};

const char* path_of(const dash_reader_t* r)
{
    return r->path.c_str();
}

dash_string_t make_text(std::string_view s)
{
    // The allocation is nothrow; copy_text reports a null result as a malloc failure.
    dash_string_t out(new (std::nothrow) char[s.size() + 1]);
    if (out) {
        std::memcpy(out.get(), s.data(), s.size());
        out[s.size()] = '\0';
    }
    return out;
}

int copy_text(std::string_view s, dash_string_t* out)
{
    *out = make_text(s);
    VLR_CHECK_TEXT(*out != nullptr, "*out != NULL", 1, "malloc failure");
    return 0;
}

ezxml_t nth_child(nth_cursor& c, ezxml_t parent, const char* name, uint64_t index)
{
    // Restarts from the first child when the parent or name differs, the cursor has run off the
    // end, or the index went backwards; otherwise it walks on from the cached node. ezxml's next
    // links siblings of the same name, so asking for 0, 1, 2 in turn costs one step each.
    if (c.parent != parent || c.name != name || c.node == nullptr || index < c.index) {
        c = {parent, name, 0, ezxml_child(parent, name)};
    }
    while (c.node != nullptr && c.index < index) {
        c.node = c.node->next;
        ++c.index;
    }
    return c.node;
}

uint32_t count_children(ezxml_t parent, const char* name)
{
    uint32_t n = 0;
    // The count is capped at UINT32_MAX so it fits the 32-bit fields it fills.
    for (ezxml_t x = ezxml_child(parent, name); x != nullptr && n < UINT32_MAX; x = x->next) {
        ++n;
    }
    return n;
}

// A whole decimal number, optionally signed: magnitude and sign; false for
// any other text or a magnitude past 64 bits.
bool parse_decimal(const char* a, uint64_t* magnitude, bool* negative)
{
    *negative = *a == '-';
    // The sign is optional. An empty string, a lone "+" or "-", and any non-digit character all
    // fail. "-0" parses with negative set and a magnitude of 0.
    if (*a == '-' || *a == '+') {
        ++a;
    }
    if (*a == '\0') {
        return false;
    }
    uint64_t v = 0;
    for (; *a != '\0'; ++a) {
        if (*a < '0' || *a > '9') {
            return false;
        }
        // The overflow builtins reject values past 64 bits; for example, "18446744073709551616"
        // fails at its last digit.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(*a - '0'), &v)) {
            return false;
        }
    }
    *magnitude = v;
    return true;
}

// Integer attributes. A missing attribute, a text that is not a whole
// number, and a number outside the field fail with a message.
int read_unsigned(const dash_reader_t* r, ezxml_t el, const char* name, uint64_t max, uint64_t* out)
{
    const char* a = ezxml_attr(el, name);
    VLR_CHECK(a != NULL, 1, "%s: Missing attribute <%s %s=...>", path_of(r), el->name, name);
    uint64_t v = 0;
    bool negative = false;
    const bool whole = parse_decimal(a, &v, &negative);
    VLR_CHECK_TEXT(whole, "a[0] != '\\0' && end_ptr[0] == '\\0'", 1, "%s: Could not convert <%s %s='%s'> to integer",
                   path_of(r), el->name, name, a);
    // A negative value is accepted only as "-0", which reads as 0. The upper bound is the maximum
    // of the target field.
    VLR_CHECK_TEXT((!negative || v == 0) && v <= max, "value >= 0 && value <= max", 1,
                   "%s: Could not convert <%s %s='%s'> to integer", path_of(r), el->name, name, a);
    *out = v;
    return 0;
}

int read_u32(const dash_reader_t* r, ezxml_t el, const char* name, uint32_t* out)
{
    uint64_t v = 0;
    const int err = read_unsigned(r, el, name, UINT32_MAX, &v);
    if (err == 0) {
        *out = static_cast<uint32_t>(v);
    }
    return err;
}

int read_u64(const dash_reader_t* r, ezxml_t el, const char* name, uint64_t* out)
{
    return read_unsigned(r, el, name, UINT64_MAX, out);
}

int read_i64(const dash_reader_t* r, ezxml_t el, const char* name, int64_t* out)
{
    const char* a = ezxml_attr(el, name);
    VLR_CHECK(a != NULL, 1, "%s: Missing attribute <%s %s=...>", path_of(r), el->name, name);
    uint64_t v = 0;
    bool negative = false;
    const bool whole = parse_decimal(a, &v, &negative);
    VLR_CHECK_TEXT(whole, "a[0] != '\\0' && end_ptr[0] == '\\0'", 1, "%s: Could not convert <%s %s='%s'> to integer",
                   path_of(r), el->name, name, a);
    // A negative magnitude may reach 2^63 so that INT64_MIN parses. Negating in unsigned
    // arithmetic and then casting yields it exactly.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    VLR_CHECK_TEXT(v <= limit, "value >= INT64_MIN && value <= INT64_MAX", 1,
                   "%s: Could not convert <%s %s='%s'> to integer", path_of(r), el->name, name, a);
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return 0;
}

// An optional attribute without a message: the value, or the fallback when
// it is absent or not a number in range.
uint64_t quiet_u64(ezxml_t el, const char* name, uint64_t fallback)
{
    const char* a = ezxml_attr(el, name);
    uint64_t v = 0;
    bool negative = false;
    // Works like read_unsigned but reports nothing: "-5", "abc" or an absent attribute give the
    // fallback, and "-0" gives 0.
    if (a == nullptr || !parse_decimal(a, &v, &negative) || (negative && v != 0)) {
        return fallback;
    }
    return v;
}

// ISO 8601 duration "PnDTnHnMn.nS" (weeks and days too; years and months
// have no fixed length and give false) in nanoseconds.
bool parse_duration_ns(const char* text, uint64_t* ns)
{
    // Accumulates nanoseconds in 128 bits. Each component is a number with an optional fraction
    // (after "." or ",") followed by a unit letter. For example, "PT1.5S" adds 1*1e9 + 5*(1e9/10)
    // = 1.5e9, and "P1DT2H" adds 86400e9 + 7200e9.
    if (text == nullptr || *text != 'P') {
        return false;
    }
    const char* p = text + 1;
    bool in_time = false;
    bool any = false;
    u128 total = 0;
    // Numbers and running totals above 2^100 are refused as they appear; the final total must also
    // fit in 64 bits.
    constexpr u128 k_limit = u128(1) << 100;
    while (*p != '\0') {
        if (*p == 'T' && !in_time) {
            in_time = true;
            ++p;
            continue;
        }
        u128 whole = 0;
        u128 frac = 0;
        u128 frac_scale = 1;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            whole = whole * 10 + unsigned(*p - '0');
            if (whole > k_limit) {
                return false;
            }
            ++p;
        }
        if (*p == '.' || *p == ',') {
            ++p;
            while (*p >= '0' && *p <= '9') {
                // Fraction digits past the ninth are consumed but ignored, since nanoseconds keep
                // only nine.
                if (frac_scale < 1000000000) {
                    frac = frac * 10 + unsigned(*p - '0');
                    frac_scale *= 10;
                }
                ++p;
            }
        }
        // A unit letter with no number before it, as in "PTS", fails.
        if (p == digits) {
            return false;
        }
        u128 unit_s = 0;
        switch (*p) {
        case 'W':
            // A unit on the wrong side of T maps to 0 and is rejected below, so "PT1D" and "P1H"
            // both fail.
            unit_s = in_time ? 0 : 7 * 86400;
            break;
        case 'D':
            unit_s = in_time ? 0 : 86400;
            break;
        case 'H':
            unit_s = in_time ? 3600 : 0;
            break;
        case 'M':
            // Months (an M before T) and years pass only when zero, as in "P0Y0M", and then add
            // nothing.
            if (!in_time) {
                if (whole != 0 || frac != 0) {
                    return false;  // months
                }
                unit_s = 1;
            } else {
                unit_s = 60;
            }
            break;
        case 'S':
            unit_s = in_time ? 1 : 0;
            break;
        case 'Y':
            if (whole != 0 || frac != 0) {
                return false;
            }
            unit_s = 1;
            break;
        default:
            return false;
        }
        if (unit_s == 0) {
            return false;
        }
        total += whole * unit_s * 1000000000u + frac * unit_s * (1000000000u / frac_scale);
        if (total > k_limit) {
            return false;
        }
        any = true;
        ++p;
    }
    // A bare "P" or "PT" has no component and fails.
    if (!any || total > UINT64_MAX) {
        return false;
    }
    *ns = static_cast<uint64_t>(total);
    return true;
}

ezxml_t first_period(const dash_reader_t* r)
{
    return ezxml_child(r->doc.get(), "Period");
}

// Length of the first period in nanoseconds: its duration, else up to the
// start of the next period, else up to the end of the presentation.
bool period_length_ns(const dash_reader_t* r, uint64_t* ns)
{
    // Without a first period the length is unknown, and callers then treat segment counts as
    // unbounded.
    const ezxml_t period = first_period(r);
    if (period == nullptr) {
        return false;
    }
    if (parse_duration_ns(ezxml_attr(period, "duration"), ns)) {
        return true;
    }
    // Without its own duration, the period runs from its start (0 when absent) to the next
    // period's start. When there is no next period, or it has no start, the end is
    // mediaPresentationDuration. For example, a start of PT10S in a PT60S presentation gives 50 s.
    uint64_t start = 0;
    const char* start_text = ezxml_attr(period, "start");
    if (start_text != nullptr && !parse_duration_ns(start_text, &start)) {
        return false;
    }
    uint64_t end = 0;
    const ezxml_t following = period->next;
    const bool has_end = following != nullptr && ezxml_attr(following, "start") != nullptr
                             ? parse_duration_ns(ezxml_attr(following, "start"), &end)
                             : parse_duration_ns(ezxml_attr(r->doc.get(), "mediaPresentationDuration"), &end);
    // An end before the start is treated as an unknown length rather than a negative one.
    if (!has_end || end < start) {
        return false;
    }
    *ns = end - start;
    return true;
}

// ceil(ns * timescale / (unit * 1e9)); k_unbounded when it does not fit.
uint64_t ceil_units(uint64_t ns, uint64_t timescale, uint64_t unit)
{
    // 128-bit arithmetic keeps ns * timescale exact. For example, a 10 s period (1e10 ns) with
    // timescale 90000 and unit 180000 gives ceil(9e14 / 1.8e14) = 5.
    const u128 num = static_cast<u128>(ns) * timescale;
    const u128 den = static_cast<u128>(unit) * 1000000000u;
    const u128 q = (num + den - 1) / den;
    return q >= k_unbounded ? k_unbounded : static_cast<uint64_t>(q);
}

// The number of segments of duration d that the first period holds;
// k_unbounded when the MPD does not say how long the period is.
uint64_t segments_in_period(const dash_reader_t* r, ezxml_t st, uint64_t d)
{
    uint64_t ns = 0;
    // timescale defaults to 1. A value of 0, or one past 32 bits, gives an unbounded count instead
    // of a division by zero.
    const uint64_t timescale = quiet_u64(st, "timescale", 1);
    if (timescale == 0 || timescale > UINT32_MAX || !period_length_ns(r, &ns)) {
        return k_unbounded;
    }
    return ceil_units(ns, timescale, d);
}

// End of the first period on the timeline of st (presentationTimeOffset
// included); k_unbounded when unknown.
uint64_t period_end_on_timeline(const dash_reader_t* r, ezxml_t st)
{
    uint64_t ns = 0;
    const uint64_t timescale = quiet_u64(st, "timescale", 1);
    if (timescale == 0 || timescale > UINT32_MAX || !period_length_ns(r, &ns)) {
        return k_unbounded;
    }
    // The period length in timescale units is shifted by presentationTimeOffset, because S@t
    // values count from that offset. For example, a 10 s period at timescale 1000 with an offset
    // of 5000 ends at 15000.
    const uint64_t length = ceil_units(ns, timescale, 1);
    uint64_t end = 0;
    if (length == k_unbounded || __builtin_add_overflow(length, quiet_u64(st, "presentationTimeOffset", 0), &end)) {
        return k_unbounded;
    }
    return end;
}

uint64_t ceil_div(uint64_t a, uint64_t b)
{
    // Rounds up, so ceil_div(10, 4) is 3.
    return a / b + (a % b != 0 ? 1 : 0);
}

// Finds segment s (by_time false: s = value) or the segment holding time
// value (by_time true) in a SegmentTimeline of the SegmentTemplate or
// SegmentList st. Runs are S elements: start "t" (else the end of the run
// before), duration "d", and "r" repetitions more; r = -1 repeats up to the
// next run's start or the end of the period. Counts are never iterated:
// the run holding the segment is found arithmetically. 2 when the runs end
// first.
int timeline_find(dash_reader_t* r, ezxml_t st, ezxml_t timeline, bool by_time, uint64_t value, segment_pos* out)
{
    ezxml_t run = ezxml_child(timeline, "S");
    VLR_CHECK_TEXT(run != nullptr, "S != NULL", 1, "%s: Missing <%s><SegmentTimeline><S>", path_of(r), st->name);
    uint64_t default_start = 0;
    uint64_t earlier = 0;
    uint64_t max_end = 0;
    const timeline_cursor& c = r->timeline;
    // The cursor is reused only for the same timeline, and only when no run before it can hold the
    // target. For an index that means value >= earlier; for a time it means value >= max_end.
    // Otherwise the walk restarts from the first S.
    if (c.timeline == timeline && (by_time ? value >= c.max_end : value >= c.earlier)) {
        run = c.run;
        default_start = c.default_start;
        earlier = c.earlier;
        max_end = c.max_end;
    }
    uint64_t period_end = 0;
    bool period_end_known = false;
    for (; run != nullptr; run = run->next) {
        uint64_t start = default_start;
        // A present but invalid t fails. An absent t keeps default_start, so the run begins where
        // the previous one ended (0 for the first run).
        if (ezxml_attr(run, "t") != nullptr && read_u64(r, run, "t", &start) != 0) {
            return 1;
        }
        uint64_t d = 0;
        if (read_u64(r, run, "d", &d) != 0) {
            return 1;
        }
        VLR_CHECK(d > 0, 1, "%s: Illegal <S d='%s'>, expected a positive duration", path_of(r), ezxml_attr(run, "d"));
        uint64_t length = 1;
        if (ezxml_attr(run, "r") != nullptr) {
            int64_t rep = 0;
            if (read_i64(r, run, "r", &rep) != 0) {
                return 1;
            }
            VLR_CHECK(rep >= -1, 1, "%s: Illegal <S r='%s'>, expected -1 or more", path_of(r), ezxml_attr(run, "r"));
            if (rep >= 0) {
                // r counts extra repetitions, so r = 2 gives three segments.
                length = static_cast<uint64_t>(rep) + 1;
            } else if (run->next != nullptr) {
                const ezxml_t following = run->next;
                VLR_CHECK(ezxml_attr(following, "t") != NULL, 1,
                          "%s: <S r='-1'> must be followed by an <S t=...> or end the <SegmentTimeline>", path_of(r));
                uint64_t end = 0;
                if (read_u64(r, following, "t", &end) != 0) {
                    return 1;
                }
                // For example, r = -1 with start 0 and d = 4, followed by a run with t = 10, gives
                // ceil(10 / 4) = 3 segments. A next start at or before this start gives none.
                length = end > start ? ceil_div(end - start, d) : 0;
            } else {
                // The period end is computed at most once per call, and only when a repeat-to-end
                // run is the last one. An unknown end makes that run unbounded.
                if (!period_end_known) {
                    period_end = period_end_on_timeline(r, st);
                    period_end_known = true;
                }
                length = period_end == k_unbounded ? k_unbounded
                                                   : (period_end > start ? ceil_div(period_end - start, d) : 0);
            }
        }
        uint64_t span = 0;
        uint64_t end = 0;
        // An end past 64 bits becomes k_unbounded, so the run still accepts any later time.
        if (__builtin_mul_overflow(length, d, &span) || __builtin_add_overflow(start, span, &end)) {
            end = k_unbounded;
        }
        bool found = false;
        uint64_t k = 0;
        // Worked example with runs <S t=0 d=2 r=2/> and <S d=3/>: index 3 misses the first run,
        // which has 3 segments, and is segment 0 of the second, giving s = 3 and t = 6. Time 7
        // lies past the first run's end of 6 and falls in the second run at k = (7 - 6) / 3 = 0,
        // giving the same segment.
        if (!by_time) {
            found = value >= earlier && value - earlier < length;
            k = value - earlier;
        } else if (value < end) {
            found = true;
            k = value < start ? 0 : (value - start) / d;  // a time in a gap belongs to the run after it
        }
        if (found) {
            // The cursor records the values from before this run, so the next call re-enters at
            // this run.
            r->timeline = {timeline, run, default_start, earlier, max_end};
            segment_pos pos;
            const bool time_fits = !__builtin_mul_overflow(k, d, &pos.t) && !__builtin_add_overflow(pos.t, start, &pos.t);
            const bool number_fits = !__builtin_add_overflow(earlier, k, &pos.s);
            VLR_CHECK(time_fits && number_fits, 1, "%s: Segment %" PRIu64 " of run <S d='%s'> lies past 64-bit times",
                      path_of(r), k, ezxml_attr(run, "d"));
            *out = pos;
            return 0;
        }
        if (__builtin_add_overflow(earlier, length, &earlier)) {
            // Every index was in this run; a later time has no 64-bit number.
            VLR_CHECK(!by_time, 1, "%s: <SegmentTimeline> holds more than 2^64 segments", path_of(r));
            return 2;
        }
        // max_end keeps the latest end seen, because a run with an explicit t may start before the
        // previous run's end.
        max_end = end > max_end ? end : max_end;
        default_start = end;
    }
    // Falling off the last run means the index or time lies beyond the timeline.
    return 2;
}

// Segment s and its time from a template or list that gives a constant
// duration "d" or a SegmentTimeline; by_time as for timeline_find.
int find_segment(dash_reader_t* r, ezxml_t st, bool by_time, uint64_t value, uint64_t index, segment_pos* out)
{
    // A constant duration attribute takes precedence over any SegmentTimeline.
    if (ezxml_attr(st, "duration") != nullptr) {
        uint64_t d = 0;
        if (read_u64(r, st, "duration", &d) != 0) {
            return 1;
        }
        VLR_CHECK(d > 0, 1, "%s: Illegal <%s duration='%s'>, expected a positive duration", path_of(r), st->name,
                  ezxml_attr(st, "duration"));
        segment_pos pos;
        // The position is direct. For example, d = 180000 and time 400000 give s = 2 and t =
        // 360000; an index gives s = value and t = s * d.
        pos.s = by_time ? value / d : value;
        VLR_CHECK(!__builtin_mul_overflow(pos.s, d, &pos.t), 1,
                  "%s: Start time of segment %" PRIu64 " lies past 64-bit times", path_of(r), pos.s);
        // Only templates are bounded by the period here; a list is bounded by its number of
        // SegmentURLs instead. For example, with a 10 s period at timescale 90000 and d = 180000,
        // s = 5 and above return 2.
        if (std::strcmp(st->name, "SegmentTemplate") == 0 && pos.s >= segments_in_period(r, st, d)) {
            return 2;
        }
        *out = pos;
        return 0;
    }
    const ezxml_t s = ezxml_child(st, "SegmentTimeline");
    if (by_time) {
        VLR_CHECK(s != NULL, 1,
                  "%s: Missing either <%s duration=...> attribute or <%s><SegmentTimeline>, cannot get segment with "
                  "time %" PRIu64 " (media time scale)",
                  path_of(r), st->name, st->name, value);
    } else {
        VLR_CHECK(s != NULL, 1,
                  "%s: Missing either <%s duration=...> attribute or <%s><SegmentTimeline>, cannot get time of "
                  "segment index %" PRIu64,
                  path_of(r), st->name, st->name, index);
    }
    // index is used only in the messages above; value is what timeline_find searches for.
    return timeline_find(r, st, s, by_time, value, out);
}

// The element of that name of the representation, else of its adaptation
// set, else of the first period.
ezxml_t inherited(const dash_reader_t* r, const char* name)
{
    // ezxml_child returns null for a null parent, so a missing adaptation set or period simply
    // ends the chain.
    ezxml_t x = ezxml_child(r->rep, name);
    if (x == nullptr) {
        x = ezxml_child(r->as, name);
    }
    if (x == nullptr) {
        x = ezxml_child(first_period(r), name);
    }
    return x;
}

ezxml_t segment_template(const dash_reader_t* r)
{
    return inherited(r, "SegmentTemplate");
}

ezxml_t segment_list(const dash_reader_t* r)
{
    return inherited(r, "SegmentList");
}

int format_u64(uint64_t v, char (&text)[20], const char* condition)
{
    // The 20-byte buffer holds at most 19 digits plus the terminator, so values of 10^19 and above
    // are refused.
    const int n = std::snprintf(text, sizeof text, "%" PRIu64, v);
    VLR_CHECK_TEXT(n >= 0 && n < 20, condition, 1, "Could not write %" PRIu64 " to string", v);
    return 0;
}

int url_from_template(const dash_reader_t* r, const char* tmpl, const char* number, const char* time,
                      dash_string_t* url)
{
    // Only the representation's own id and bandwidth fill $RepresentationID$ and $Bandwidth$; they
    // are not inherited from the adaptation set.
    return dash_reader_substitute(path_of(r), tmpl, ezxml_attr(r->rep, "id"), ezxml_attr(r->rep, "bandwidth"),
                                  number, time, url);
}

// A segment of a SegmentTemplate representation. Index 0 (or time 0) is
// the initialization segment when the template has one.
int template_segment(dash_reader_t* r, ezxml_t st, bool by_time, uint64_t value, uint64_t* start_time,
                     dash_string_t* url)
{
    const char* init = ezxml_attr(st, "initialization");
    // Index 0 and time 0 both give the initialization URL, which takes no Number or Time. The next
    // index is then 1, the first media segment.
    if (init != nullptr && value == 0) {
        const int err = url_from_template(r, init, nullptr, nullptr, url);
        if (err != 0) {
            return err;
        }
        *start_time = 0;
        r->next_index = 1;
        return 0;
    }
    const uint64_t has_init = init != nullptr ? 1 : 0;
    segment_pos pos;
    // An index counts the initialization segment, so it is shifted down by one before the media
    // search; with an initialization segment, index 3 is media segment 2. Times are passed
    // unchanged.
    const int err = find_segment(r, st, by_time, by_time ? value : value - has_init, value, &pos);
    if (err != 0) {
        return err;
    }
    uint64_t number = 0;
    // Numbers start at startNumber, which defaults to 1, so media segment 2 gets $Number$ 3.
    uint64_t start_number = 1;
    if (ezxml_attr(st, "startNumber") != nullptr) {
        uint32_t sn = 0;
        if (read_u32(r, st, "startNumber", &sn) != 0) {
            return 1;
        }
        start_number = sn;
    }
    VLR_CHECK(!__builtin_add_overflow(pos.s, start_number, &number), 1,
              "%s: Number of segment %" PRIu64 " lies past 64 bits", path_of(r), pos.s);
    char time_[20];
    char number_text[20];
    if (format_u64(pos.t, time_, "snprintf(time_, 20, \"%\" PRIu64, t) < 20") != 0 ||
        format_u64(number, number_text, "snprintf(number, 20, \"%\" PRIu64, media_segment_number) < 20") != 0) {
        return 1;
    }
    uint64_t next = 0;
    // next_index is the found media segment plus one, with the initialization segment counted back
    // in; for example, media segment 2 with an initialization segment gives 4.
    VLR_CHECK(!__builtin_add_overflow(pos.s, 1 + has_init, &next), 1,
              "%s: Index of segment %" PRIu64 " lies past 64 bits", path_of(r), pos.s);
    r->next_index = next;
    const char* media = ezxml_attr(st, "media");
    VLR_CHECK_TEXT(media != nullptr, "ezxml_attr(st, \"media\") != NULL", 1,
                   "%s: Missing attribute <SegmentTemplate media=...>, cannot get segment index %" PRIu64, path_of(r),
                   r->next_index);
    *start_time = pos.t;
    return url_from_template(r, media, number_text, time_, url);
}

ezxml_t representation_base_url(const dash_reader_t* r)
{
    return ezxml_child(r->rep, "BaseURL");
}

// The s-th SegmentURL of a list, walking on from the last one looked up.
ezxml_t list_entry(dash_reader_t* r, ezxml_t list, uint64_t s)
{
    list_cursor& c = r->list;
    // Follows the same reuse rule as nth_child: a different list, an exhausted cursor or a lower
    // index restarts from the first SegmentURL.
    if (c.list != list || c.segment == nullptr || s < c.index) {
        c = {list, ezxml_child(list, "SegmentURL"), 0};
    }
    while (c.segment != nullptr && c.index < s) {
        c.segment = c.segment->next;
        ++c.index;
    }
    return c.segment;
}

// URL of a listed part: its own attribute, else the representation's
// BaseURL; the range attribute, when present, as byte range.
int list_part(const dash_reader_t* r, ezxml_t part, const char* url_attr, const char* range_attr, dash_string_t* url,
              dash_string_t* range)
{
    const char* own = ezxml_attr(part, url_attr);
    const ezxml_t bu = representation_base_url(r);
    // Falling back to the BaseURL requires one to exist. A missing range attribute leaves range
    // empty.
    if (own == nullptr) {
        VLR_CHECK(bu != NULL, 1, "%s: Missing <Representation><BaseURL>", path_of(r));
    }
    if (copy_text(own != nullptr ? own : bu->txt, url) != 0) {
        return 1;
    }
    const char* listed_range = ezxml_attr(part, range_attr);
    if (listed_range == nullptr) {
        range->reset();
        return 0;
    }
    return copy_text(listed_range, range);
}

// A segment of a SegmentList representation: its Initialization first,
// then each SegmentURL in order.
int list_segment(dash_reader_t* r, ezxml_t list, bool by_time, uint64_t value, uint64_t* start_time,
                 dash_string_t* url, dash_string_t* range)
{
    const ezxml_t init = ezxml_child(list, "Initialization");
    // Value 0 gives the Initialization element whether asked by index or by time, as with
    // templates.
    if (init != nullptr && value == 0) {
        *start_time = 0;
        r->next_index = 1;
        return list_part(r, init, "sourceURL", "range", url, range);
    }
    const uint64_t has_init = init != nullptr ? 1 : 0;
    segment_pos pos;
    // Only a time needs a search, through the list's constant duration or timeline. An index maps
    // straight to the s-th SegmentURL, and its start time stays 0 because segment_pos starts
    // zeroed.
    if (by_time) {
        const int err = find_segment(r, list, true, value, value, &pos);
        if (err != 0) {
            return err;
        }
    } else {
        pos.s = value - has_init;
    }
    const ezxml_t entry = list_entry(r, list, pos.s);
    // Past the last SegmentURL the list has ended, which returns the same end-of-segments code, 2,
    // as templates and timelines.
    if (entry == nullptr) {
        return 2;
    }
    *start_time = pos.t;
    r->next_index = pos.s + 1 + has_init;  // below the index given or the number of elements
    return list_part(r, entry, "media", "mediaRange", url, range);
}

// The segment at an index (by_time false) or holding a time (by_time true)
// of the active representation; sets the next segment index.
int locate_segment(dash_reader_t* r, bool by_time, uint64_t value, uint64_t* start_time, dash_string_t* url,
                   dash_string_t* range)
{
    VLR_CHECK(r->rep != NULL, 1, "No active representation was set");
    // The first source found wins: a template, then a list, then the bare BaseURL.
    if (const ezxml_t st = segment_template(r)) {
        return template_segment(r, st, by_time, value, start_time, url);
    }
    if (const ezxml_t list = segment_list(r)) {
        return list_segment(r, list, by_time, value, start_time, url, range);
    }
    // Only a BaseURL: the whole resource is one segment.
    const ezxml_t bu = representation_base_url(r);
    VLR_CHECK(bu != NULL, 1, "%s: Missing <Representation><BaseURL>", path_of(r));
    // Index 0, or any time, gives the single BaseURL segment; index 1 and beyond lie past the end.
    if (!by_time && value != 0) {
        return 2;
    }
    *start_time = 0;
    r->next_index = 1;
    return copy_text(bu->txt, url);
}

ezxml_t adaptation_set(dash_reader_t* r, uint32_t index)
{
    // Adaptation sets are counted only within the first period.
    return nth_child(r->adaptation_sets, first_period(r), "AdaptationSet", index);
}

const char* attr_or(ezxml_t first, ezxml_t second, const char* name)
{
    const char* v = ezxml_attr(first, name);
    return v != nullptr ? v : ezxml_attr(second, name);
}

// A 32-bit number of the representation, else of its adaptation set, else 0.
int inherited_u32(const dash_reader_t* r, ezxml_t rep, ezxml_t as, const char* name, uint32_t* out)
{
    // The representation's value wins when present, and an unparsable value fails rather than
    // falling back to the adaptation set.
    if (ezxml_attr(rep, name) != nullptr) {
        return read_u32(r, rep, name, out);
    }
    if (ezxml_attr(as, name) != nullptr) {
        return read_u32(r, as, name, out);
    }
    *out = 0;
    return 0;
}

// Fills the E-AC-3 extension-type or complexity pair from one
// SupplementalProperty, whichever its scheme names.
void take_supplemental(ezxml_t prop, dash_representation_info_t* p_info)
{
    const char* scheme = ezxml_attr(prop, "schemeIdUri");
    if (scheme == nullptr) {
        return;
    }
    // Only the two E-AC-3 schemes are kept and any other property is ignored. A later matching
    // property overwrites the pair filled by an earlier one.
    if (std::strcmp(scheme, SCHEME_EC3_EXTENSION_TYPE) == 0) {
        p_info->ext_type_scheme = scheme;
        p_info->ext_type_value = ezxml_attr(prop, "value");
    } else if (std::strcmp(scheme, SCHEME_EC3_COMPLEXITY_INDEX) == 0) {
        p_info->complexity_scheme = scheme;
        p_info->complexity_value = ezxml_attr(prop, "value");
    }
}

int check_output_slots(const void* url, const void* range)
{
    VLR_CHECK(url != NULL, 1, "Null pointer");
    VLR_CHECK(range != NULL, 1, "Null pointer");
    return 0;
}

}  // namespace

int dash_reader_substitute(const char* path, const char* tmpl, const char* rep_id, const char* bandwidth,
                           const char* number, const char* time, dash_string_t* url)
{
    VLR_CHECK(url != NULL, 1, "Null pointer");
    VLR_CHECK(tmpl != NULL, 1, "Null input");
    if (path == nullptr) {
        path = "";
    }
    // Walks the template once, copying plain characters and replacing each $...$ identifier with
    // its text, zero-padded when a width is given. For example, "seg-$Number%05d$.m4s" with number
    // "42" gives "seg-00042.m4s", and "$$" gives a single "$".
    const size_t n = std::strlen(tmpl);
    std::string out;
    out.reserve(n < k_max_url_length ? n : k_max_url_length);
    for (size_t i = 0; i < n; ++i) {
        // Each copied character is checked, so the URL never exceeds k_max_url_length (65536)
        // characters.
        if (tmpl[i] != '$') {
            VLR_CHECK_TEXT(out.size() < k_max_url_length, "length <= k_max_url_length", 1,
                           "%s: URL built from template '%s' is longer than %zu characters", path, tmpl,
                           k_max_url_length);
            out.push_back(tmpl[i]);
            continue;
        }
        size_t j = i + 1;
        while (j < n && tmpl[j] != '$') {
            ++j;
        }
        // An opening $ without a closing one fails.
        VLR_CHECK(j < n, 1, "%s: Premature end of template URL '%s', expected '$'", path, tmpl);
        std::string_view id(tmpl + i + 1, j - i - 1);
        if (id.empty()) {
            out.push_back('$');
            i = j;
            continue;
        }
        // A width is written "%0<digits>d", before the name as this reader
        // always took it, or after it as ISO/IEC 23009-1 (and every common
        // packager) writes it.
        bool well_formed = true;
        bool has_width = false;
        size_t width = 0;
        // Reads the digits after % into width. Once width exceeds the URL limit it stops growing,
        // so a long digit run cannot overflow, and the pad check below rejects it.
        const auto read_width = [&](std::string_view fmt, size_t* used) {
            size_t ii = 1;
            for (; ii < fmt.size() && fmt[ii] >= '0' && fmt[ii] <= '9'; ++ii) {
                width = width > k_max_url_length ? width : width * 10 + size_t(fmt[ii] - '0');
            }
            *used = ii;
            return ii;
        };
        // Width before the name, as in "$%05dNumber$": a 'd' must follow the digits, and the rest
        // is the identifier name.
        if (id[0] == '%') {
            size_t ii = 0;
            read_width(id, &ii);
            VLR_CHECK_TEXT(ii < id.size(), "ii < n", 1,
                           "%s: Premature end of template URL '%s', expected 'd.' after $%%...", path, tmpl);
            well_formed = id[ii] == 'd';
            id.remove_prefix(ii + 1);
            has_width = true;
        } else if (const size_t pct = id.find('%'); pct != std::string_view::npos) {
            size_t ii = 0;
            read_width(id.substr(pct), &ii);
            well_formed = pct + ii + 1 == id.size() && id.back() == 'd';
            id = id.substr(0, pct);
            has_width = true;
        }
        const char* sub = nullptr;
        bool known = well_formed;
        // RepresentationID takes no width. A width on it, a malformed width, or an unknown name
        // makes the template fail.
        if (id == "RepresentationID" && !has_width) {
            sub = rep_id;
        } else if (id == "Bandwidth") {
            sub = bandwidth;
        } else if (id == "Number") {
            sub = number;
        } else if (id == "Time") {
            sub = time;
        } else {
            known = false;
        }
        VLR_CHECK_TEXT(known, "0", 1, "%s: '%s': Unrecognized substitution from character %zu", path, tmpl, i);
        // A known identifier without a value fails, for example $Number$ or $Time$ when building
        // an initialization URL.
        VLR_CHECK(sub != NULL, 1, "%s: Cannot substitute Number/Time into init segment template '%s'", path, tmpl);
        const size_t len = std::strlen(sub);
        // Padding only ever lengthens: width 5 with "42" adds three zeros, and width 1 with "42"
        // adds none.
        const size_t pad = width > len ? width - len : 0;
        VLR_CHECK_TEXT(pad <= k_max_url_length && len <= k_max_url_length &&
                           out.size() + pad + len <= k_max_url_length,
                       "length <= k_max_url_length", 1,
                       "%s: URL built from template '%s' is longer than %zu characters", path, tmpl,
                       k_max_url_length);
        out.append(pad, '0');
        out.append(sub, len);
        i = j;
    }
    return copy_text(out, url);
}

int dash_reader_new(dash_reader_t** reader, const char* filename)
{
    VLR_CHECK(reader != NULL, 1, "Null pointer");
    *reader = nullptr;
    VLR_CHECK(filename != NULL, 1, "Null input");
    std::unique_ptr<dash_reader_t> r(new (std::nothrow) dash_reader_t());
    VLR_CHECK(r != NULL, 1, "malloc failure");
    r->path = filename;
    r->doc.reset(ezxml_parse_file(filename));
    VLR_CHECK(r->doc != NULL, 1, "Error opening MPD '%s'", filename);
    VLR_CHECK(r->doc->name != NULL && strcmp(r->doc->name, "MPD") == 0, 1, "%s: Is not of type <MPD>", filename);
    // A document the XML reader could not read to its end (cut short,
    // malformed, or past the reader's limits) would be validated from the
    // part that was read: refuse it.
    VLR_CHECK(ezxml_error(r->doc.get())[0] == '\0', 1, "%s: Malformed MPD %s", filename, ezxml_error(r->doc.get()));
    *reader = r.release();
    return 0;
}

void dash_reader_destroy(dash_reader_t* r)
{
    delete r;
}

int dash_reader_get_info(dash_reader_t* r, dash_mpd_info_t* p_info)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(p_info != NULL, 1, "Null pointer");
    const ezxml_t mpd = r->doc.get();
    // A missing type defaults to "static"; the time attributes stay null when absent.
    const char* type = ezxml_attr(mpd, "type");
    p_info->type = type != nullptr ? type : "static";
    p_info->availabilityStartTime = ezxml_attr(mpd, "availabilityStartTime");
    p_info->availabilityEndTime = ezxml_attr(mpd, "availabilityEndTime");
    p_info->minimumUpdatePeriod = ezxml_attr(mpd, "minimumUpdatePeriod");
    // base_urls is rebuilt on every call, so the array handed out earlier changes with the next
    // call. Its strings point into the document.
    r->base_urls.clear();
    for (ezxml_t bu = ezxml_child(mpd, "BaseURL"); bu != nullptr && r->base_urls.size() < UINT32_MAX; bu = bu->next) {
        r->base_urls.push_back(bu->txt);
    }
    p_info->num_base_urls = static_cast<uint32_t>(r->base_urls.size());
    p_info->base_urls = r->base_urls.data();
    const ezxml_t as = first_period(r);
    // The first period is required, and only its adaptation sets are counted.
    VLR_CHECK(as != NULL, 1, "%s: Missing required tag <MPD><Period>", path_of(r));
    p_info->num_adaptation_sets = count_children(as, "AdaptationSet");
    return 0;
}

int dash_reader_get_adaptation_set_info(dash_reader_t* r, uint32_t as_index, dash_adaptation_set_info_t* p_info)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(p_info != NULL, 1, "Null pointer");
    const ezxml_t period = first_period(r);
    VLR_CHECK(period != NULL, 1, "%s: Missing mandatory tag <MPD><Period>", path_of(r));
    const ezxml_t as = adaptation_set(r, as_index);
    VLR_CHECK(as != NULL, 1, "AdaptationSet %u is not available", as_index);
    p_info->mimeType = ezxml_attr(as, "mimeType");
    p_info->codecs = ezxml_attr(as, "codecs");
    p_info->lang = ezxml_attr(as, "lang");
    const ezxml_t role = ezxml_child(as, "Role");
    // Role and Accessibility may be absent; ezxml_attr returns null for a null element, so those
    // fields are then null.
    p_info->role_scheme = ezxml_attr(role, "schemeIdUri");
    p_info->role_value = ezxml_attr(role, "value");
    const ezxml_t acc = ezxml_child(as, "Accessibility");
    p_info->accessibility_scheme = ezxml_attr(acc, "schemeIdUri");
    p_info->accessibility_value = ezxml_attr(acc, "value");
    p_info->num_representations = count_children(as, "Representation");
    p_info->subsegmentAlignment = ezxml_attr(as, "subsegmentAlignment");
    p_info->subsegmentStartsWithSAP = ezxml_attr(as, "subsegmentStartsWithSAP");
    return 0;
}

int dash_reader_get_representation_info(dash_reader_t* r, uint32_t as_index, uint32_t rep_index,
                                        dash_representation_info_t* p_info)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(p_info != NULL, 1, "Null pointer");
    const ezxml_t period = first_period(r);
    VLR_CHECK(period != NULL, 1, "%s: Missing mandatory tag <MPD><Period>", path_of(r));
    const ezxml_t as = adaptation_set(r, as_index);
    VLR_CHECK(as != NULL, 1, "%s: AdaptationSet index %u is not available", path_of(r), as_index);
    // Thanks to the cursor, asking for representations 0, 1, 2 of one set walks the siblings only
    // once.
    const ezxml_t rep = nth_child(r->representations, as, "Representation", rep_index);
    VLR_CHECK(rep != NULL, 1, "%s: Representation index %u, %u is not available", path_of(r), as_index, rep_index);

    // id, mimeType, codecs and bandwidth are required; mimeType and codecs may come from the
    // adaptation set instead.
    p_info->id = ezxml_attr(rep, "id");
    VLR_CHECK(p_info->id != NULL, 1, "%s: Missing mandatory attribute <Representation id=...>", path_of(r));
    p_info->dependencyId = ezxml_attr(rep, "dependencyId");
    p_info->mimeType = attr_or(rep, as, "mimeType");
    VLR_CHECK(p_info->mimeType != NULL, 1,
              "%s: Missing mandatory attribute. Expected <AdaptationSet mimeType=...> or <Representation mimeType=...>",
              path_of(r));
    p_info->codecs = attr_or(rep, as, "codecs");
    VLR_CHECK(p_info->codecs != NULL, 1,
              "%s: Missing mandatory attribute. Expected <AdaptationSet codecs=...> or <Representation codecs=...>",
              path_of(r));
    if (read_u32(r, rep, "bandwidth", &p_info->bandwidth) != 0) {
        return 1;
    }
    p_info->audioSamplingRate = attr_or(rep, as, "audioSamplingRate");
    ezxml_t acc = ezxml_child(rep, "AudioChannelConfiguration");
    if (acc == nullptr) {
        acc = ezxml_child(as, "AudioChannelConfiguration");
    }
    p_info->channel_config_scheme = ezxml_attr(acc, "schemeIdUri");
    p_info->channel_config_value = ezxml_attr(acc, "value");

    // The first property of the representation (or, without one, of the
    // adaptation set), then the representation's second.
    const ezxml_t rep_prop = ezxml_child(rep, "SupplementalProperty");
    const ezxml_t first = rep_prop != nullptr ? rep_prop : ezxml_child(as, "SupplementalProperty");
    if (first == nullptr) {
        p_info->ext_type_scheme = nullptr;
        p_info->ext_type_value = nullptr;
        p_info->complexity_scheme = nullptr;
        p_info->complexity_value = nullptr;
    } else {
        take_supplemental(first, p_info);
        // Only the representation's own second property is read; once the representation has a
        // property, the adaptation set's are not used.
        if (rep_prop != nullptr && rep_prop->next != nullptr) {
            take_supplemental(rep_prop->next, p_info);
        }
    }

    // width and height are 0 when neither element gives them.
    if (inherited_u32(r, rep, as, "width", &p_info->width) != 0 ||
        inherited_u32(r, rep, as, "height", &p_info->height) != 0) {
        return 1;
    }
    p_info->sar = attr_or(rep, as, "sar");
    p_info->frameRate = attr_or(rep, as, "frameRate");
    return 0;
}

int dash_reader_set_active_representation(dash_reader_t* r, uint32_t as_index, const char* rep_id)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(rep_id != NULL, 1, "Null input");
    // The previous selection and every segment cursor are cleared first, so a failed call leaves
    // no active representation, and cursors from another representation are never reused.
    r->rep = nullptr;
    r->as = nullptr;
    r->next_index = 0;
    r->timeline = timeline_cursor();
    r->list = list_cursor();
    const ezxml_t period = first_period(r);
    VLR_CHECK(period != NULL, 1, "%s: Missing mandatory tag <MPD><Period>", path_of(r));
    const ezxml_t as = adaptation_set(r, as_index);
    VLR_CHECK(as != NULL, 1, "%s: AdaptationSet index %u is not available", path_of(r), as_index);
    ezxml_t rep = ezxml_child(as, "Representation");
    // Only the first representation's id is required; later representations without an id are
    // skipped while matching.
    if (rep != nullptr) {
        VLR_CHECK(ezxml_attr(rep, "id") != NULL, 1, "%s: Missing required attribute <Representation id=...>",
                  path_of(r));
    }
    for (; rep != nullptr; rep = rep->next) {
        const char* id = ezxml_attr(rep, "id");
        if (id != nullptr && std::strcmp(id, rep_id) == 0) {
            break;
        }
    }
    r->rep = rep;
    VLR_CHECK(r->rep != NULL, 1, "%s: AdaptationSet %u, Representation id='%s' was not found", path_of(r), as_index,
              rep_id);
    r->as = as;
    return 0;
}

int dash_reader_get_init_segment(dash_reader_t* r, dash_string_t* url, dash_string_t* range)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    if (check_output_slots(url, range) != 0) {
        return 1;
    }
    url->reset();
    range->reset();
    VLR_CHECK(r->rep != NULL, 1, "No active representation was set");
    // With a template or list, the initialization segment is index 0 of the segment calls, so both
    // outputs stay empty here.
    if (segment_template(r) != nullptr || segment_list(r) != nullptr) {
        return 0;
    }
    const ezxml_t bu = representation_base_url(r);
    VLR_CHECK(bu != NULL, 1, "%s: Missing <Representation><BaseURL>", path_of(r));
    // SegmentBase may be absent. In that case the whole BaseURL is the initialization URL, with no
    // range.
    const ezxml_t init = ezxml_child(ezxml_child(r->rep, "SegmentBase"), "Initialization");
    const char* source = ezxml_attr(init, "sourceURL");
    if (copy_text(source != nullptr ? source : bu->txt, url) != 0) {
        return 1;
    }
    const char* init_range = ezxml_attr(init, "range");
    // If the range copy fails the URL is dropped too, so the outputs are never half set.
    if (init_range != nullptr && copy_text(init_range, range) != 0) {
        url->reset();
        return 1;
    }
    return 0;
}

int dash_reader_get_index_segment(dash_reader_t* r, dash_string_t* url, dash_string_t* range)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    if (check_output_slots(url, range) != 0) {
        return 1;
    }
    url->reset();
    range->reset();
    VLR_CHECK(r->rep != NULL, 1, "No active representation was set");
    if (segment_template(r) != nullptr || segment_list(r) != nullptr) {
        return 0;
    }
    const ezxml_t bu = representation_base_url(r);
    VLR_CHECK(bu != NULL, 1, "%s: Missing <Representation><BaseURL>", path_of(r));
    // Without indexRange there is no index segment, and both outputs stay empty.
    const char* index_range = ezxml_attr(ezxml_child(r->rep, "SegmentBase"), "indexRange");
    if (index_range == nullptr) {
        return 0;
    }
    if (copy_text(bu->txt, url) != 0 || copy_text(index_range, range) != 0) {
        url->reset();
        return 1;
    }
    return 0;
}

int dash_reader_segment_next(dash_reader_t* r, dash_string_t* url, dash_string_t* range)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    if (check_output_slots(url, range) != 0) {
        return 1;
    }
    uint64_t start_time = 0;
    // next_index is 0 right after the representation is activated and advances with each lookup.
    // Repeated calls therefore walk the segments in order until 2 signals the end.
    return locate_segment(r, false, r->next_index, &start_time, url, range);
}

int dash_reader_segment_seek(dash_reader_t* r, uint64_t time, uint64_t* out_time, dash_string_t* url,
                             dash_string_t* range, uint64_t* segment_index)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(out_time != NULL, 1, "Null pointer");
    VLR_CHECK(segment_index != NULL, 1, "Null pointer");
    if (check_output_slots(url, range) != 0) {
        return 1;
    }
    uint64_t start_time = 0;
    // The lookup leaves next_index one past the found segment. segment_index is therefore that
    // segment's index in dash_reader_segment_next numbering, and a following
    // dash_reader_segment_next continues after it. Time 0 with an initialization segment gives
    // that segment at index 0.
    const int err = locate_segment(r, true, time, &start_time, url, range);
    if (err != 0) {
        return err;
    }
    *out_time = start_time;
    *segment_index = r->next_index - 1;
    return 0;
}
