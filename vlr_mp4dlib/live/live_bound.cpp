// The follow bound switches: their values read strictly (no sign, no
// exponent, no blanks), so a typing error is a message, not a surprise.
#include "live_bound.h"

#include "util.h"

#include <cstdio>

namespace {

// At most two leading dashes are removed, so "--follow", "-follow" and "follow" all reduce to the
// same bare name; "---follow" keeps one dash and then matches none of the switches.
std::string_view without_dashes(std::string_view name)
{
    for (int i = 0; i < 2 && name.starts_with('-'); ++i) {
        name.remove_prefix(1);
    }
    return name;
}

// "S", "S." or "S.f" with one to three digits f, in milliseconds.
bool read_seconds(std::string_view text, int64_t* ms)
{
    // The whole seconds are everything before the first dot, or the whole text when there is none.
    // parse_decimal gets k_live_max_follow_seconds as its limit, which keeps whole * 1000 far
    // below the uint64_t range.
    const size_t dot = text.find('.');
    uint64_t whole = 0;
    if (!parse_decimal(text.substr(0, dot), static_cast<uint64_t>(k_live_max_follow_seconds), &whole)) {
        return false;
    }
    uint64_t frac = 0;
    if (dot != std::string_view::npos) {
        const std::string_view f = text.substr(dot + 1);
        // A fraction of more than three digits is refused rather than rounded; an empty one, as in
        // "5.", skips parse_decimal and stays zero.
        if (f.size() > 3 || (!f.empty() && !parse_decimal(f, 999, &frac))) {
            return false;
        }
        // Scales the fraction by the digits it lacks: "1.5" gives 5 times 10 twice, 500 ms; "1.05"
        // gives 50 ms.
        for (size_t i = f.size(); i < 3; ++i) {
            frac *= 10;
        }
    }
    *ms = static_cast<int64_t>(whole * 1000 + frac);
    return true;
}

}  // namespace

int live_bound_parse(std::string_view name, const char* value, live_bound_t* bound, std::string* message)
{
    const std::string_view bare = without_dashes(name);
    std::string_view shown;
    // count stays null only for --follow; the branches below tell the seconds switch from the two
    // count switches by this alone.
    std::optional<uint64_t>* count = nullptr;
    if (bare == without_dashes(k_live_switch_follow)) {
        // shown keeps the dashed spelling, so a message names "--follow" whichever form of the
        // name was passed.
        shown = k_live_switch_follow;
    } else if (bare == without_dashes(k_live_switch_max_reloads)) {
        shown = k_live_switch_max_reloads;
        count = &bound->max_reloads;
    } else if (bare == without_dashes(k_live_switch_max_updates)) {
        shown = k_live_switch_max_updates;
        count = &bound->max_updates;
    } else {
        return -1;
    }
    char text[160];
    if (value == nullptr) {
        std::snprintf(text, sizeof(text), "%.*s needs a value", static_cast<int>(shown.size()), shown.data());
        *message = text;
        return 1;
    }
    if (count == nullptr) {
        int64_t ms = 0;
        // read_seconds bounds only the whole part, so the ms limit catches a fraction on top of
        // the maximum: 2678400.5 gives 2678400500 ms and is refused. ms <= 0 refuses "0" and
        // "0.000".
        if (!read_seconds(value, &ms) || ms <= 0 || ms > k_live_max_follow_seconds * 1000) {
            std::snprintf(text, sizeof(text), "%.*s needs a number of seconds above 0 and at most %lld, got '",
                          static_cast<int>(shown.size()), shown.data(),
                          static_cast<long long>(k_live_max_follow_seconds));
            *message = std::string(text) + value + "'";
            return 1;
        }
        // *bound changes only on success, so a refused value leaves any earlier setting of the
        // switch in place.
        bound->follow = std::chrono::milliseconds(ms);
        return 0;
    }
    uint64_t n = 0;
    if (!parse_decimal(value, k_live_max_count, &n) || n < 1) {
        std::snprintf(text, sizeof(text), "%.*s needs a whole number from 1 to %llu, got '",
                      static_cast<int>(shown.size()), shown.data(), static_cast<unsigned long long>(k_live_max_count));
        *message = std::string(text) + value + "'";
        return 1;
    }
    *count = n;
    return 0;
}

live_stop live_bound_check(const live_bound_t& bound, std::chrono::nanoseconds elapsed, uint64_t done,
                           live_count counted)
{
    // The time bound is checked first, so when both bounds are reached together the answer is
    // live_stop::time. Of the two counts, only the one `counted` names is compared.
    if (bound.follow && elapsed >= *bound.follow) {
        return live_stop::time;
    }
    const std::optional<uint64_t>& max = counted == live_count::reloads ? bound.max_reloads : bound.max_updates;
    if (max && done >= *max) {
        return live_stop::count;
    }
    return live_stop::none;
}

// A count bound alone gives no deadline; only --follow does, as started plus its milliseconds.
std::optional<std::chrono::nanoseconds> live_bound_deadline(const live_bound_t& bound, std::chrono::nanoseconds started)
{
    if (!bound.follow) {
        return std::nullopt;
    }
    return started + std::chrono::nanoseconds(*bound.follow);
}
