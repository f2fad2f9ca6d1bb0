// How long a live presentation is followed, as the command line of both
// validators says it: --follow SECONDS bounds the time since following
// began, --max-reloads N the reloads of an HLS media playlist, --max-updates
// N the updates of a DASH MPD. Whichever bound is reached first ends the
// run; without any of them a presentation is read once and not followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view k_live_switch_follow = "--follow";
inline constexpr std::string_view k_live_switch_max_reloads = "--max-reloads";
inline constexpr std::string_view k_live_switch_max_updates = "--max-updates";

// Largest values the switches take: 31 days, and a billion reloads.
inline constexpr int64_t k_live_max_follow_seconds = 31 * 24 * 3600;
inline constexpr uint64_t k_live_max_count = 1000000000;

struct live_bound_t {
    std::optional<std::chrono::milliseconds> follow;
    std::optional<uint64_t> max_reloads;
    std::optional<uint64_t> max_updates;

    bool following() const { return follow || max_reloads || max_updates; }
};

// Reads the value of one bound switch into *bound. name is the switch as
// the program's option parser hands it over: "--follow", "-follow" or
// "follow" (and the same for the other two). SECONDS is a decimal number
// with at most three digits after the point, above 0 and at most
// k_live_max_follow_seconds; N a whole number from 1 to k_live_max_count.
// Returns 0; 1 with *message saying what is wrong with the value; -1 when
// name is none of the three switches.
int live_bound_parse(std::string_view name, const char* value, live_bound_t* bound, std::string* message);

enum class live_count { reloads, updates };
enum class live_stop { none, time, count };

// Whether following ends now: the time bound against the time elapsed
// since following began, then the count bound that `counted` names against
// the reloads or updates done so far.
live_stop live_bound_check(const live_bound_t& bound, std::chrono::nanoseconds elapsed, uint64_t done,
                           live_count counted);

// When the time bound ends for following that began at the monotonic time
// `started`; none without --follow. A follow loop sleeps no further than
// this, so that it stops on time rather than at the next reload.
std::optional<std::chrono::nanoseconds> live_bound_deadline(const live_bound_t& bound,
                                                           std::chrono::nanoseconds started);
