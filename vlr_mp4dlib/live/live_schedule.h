// When to load a live playlist or MPD again.
// - live_reload_scheduler: HLS media playlists (RFC 8216, section 6.3.4),
//   several in one process, each on its own schedule. After the first load
//   of a playlist and after a load that changed it, the next load is due
//   one target duration after the start of that load; after a load that
//   found it unchanged, half a target duration after. It answers which
//   playlist is due next and when.
// - live_update_scheduler: a DASH MPD, fetched again minimumUpdatePeriod
//   after the start of the fetch that got it (ISO/IEC 23009-1, 5.4: the
//   MPD's validity counts from the start of its download); an MPD without
//   minimumUpdatePeriod does not change and is not fetched again.
// No interval is shorter than k_live_min_interval, so a playlist that says
// 0 cannot make the validator hammer its server.
#pragma once

#include "live_clock.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

inline constexpr std::chrono::milliseconds k_live_min_interval{500};

struct live_due_t {
    size_t id = 0;
    live_time when{0};
};

class live_reload_scheduler {
public:
    // A playlist to follow, its first load due at `when`; returns its id
    // (0, 1, 2, ... in the order of adding).
    size_t add(live_time when);
    // A load of playlist id started at `started`: the first one, or one
    // that found the playlist changed (changed true), or one that found it
    // as before. target_duration is the playlist's EXT-X-TARGETDURATION.
    void loaded(size_t id, live_time started, bool changed, std::chrono::milliseconds target_duration);
    // No more loads of playlist id (EXT-X-ENDLIST, or given up).
    void finish(size_t id);

    bool active(size_t id) const { return id < entries_.size() && entries_[id].active; }
    // When playlist id is due (meaningful while it is active).
    live_time due(size_t id) const { return id < entries_.size() ? entries_[id].due : live_time{0}; }
    // The active playlist due first (on equal times, the one added first);
    // none when every playlist is finished.
    std::optional<live_due_t> next() const;

private:
    struct entry_t {
        live_time due{0};
        bool active = true;
    };
    std::vector<entry_t> entries_;
};

class live_update_scheduler {
public:
    // The MPD was fetched by a request that started at `started`; its
    // minimumUpdatePeriod, when it has one.
    void fetched(live_time started, std::optional<std::chrono::milliseconds> minimum_update_period);
    // No more updates (the presentation ended, or given up).
    void finish() { due_.reset(); }
    // When the next fetch is due; none when the MPD is not to be fetched
    // again.
    std::optional<live_time> next() const { return due_; }

private:
    std::optional<live_time> due_;
};
