// The reload and update schedules.
#include "live_schedule.h"

#include <algorithm>

// The returned id is the entry's index. Finished entries stay in entries_ as inactive, so ids are
// never reused.
size_t live_reload_scheduler::add(live_time when)
{
    entries_.push_back(entry_t{when, true});
    return entries_.size() - 1;
}

void live_reload_scheduler::loaded(size_t id, live_time started, bool changed,
                                   std::chrono::milliseconds target_duration)
{
    if (id >= entries_.size() || !entries_[id].active) {
        return;
    }
    // A changed playlist waits a full target duration and an unchanged one half, counted from when
    // the load started and never less than k_live_min_interval. Example: target 6 s, unchanged,
    // gives started + 3 s.
    const live_time wait = changed ? live_time(target_duration) : live_time(target_duration) / 2;
    entries_[id].due = started + std::max<live_time>(wait, k_live_min_interval);
}

void live_reload_scheduler::finish(size_t id)
{
    if (id < entries_.size()) {
        entries_[id].active = false;
    }
}

std::optional<live_due_t> live_reload_scheduler::next() const
{
    std::optional<live_due_t> best;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // The strict < keeps the lowest id when two entries are due at the same time.
        if (entries_[i].active && (!best || entries_[i].due < best->when)) {
            best = live_due_t{i, entries_[i].due};
        }
    }
    return best;
}

void live_update_scheduler::fetched(live_time started, std::optional<std::chrono::milliseconds> minimum_update_period)
{
    // Without a minimum update period, no update is scheduled.
    if (!minimum_update_period) {
        due_.reset();
        return;
    }
    due_ = started + std::max<live_time>(live_time(*minimum_update_period), k_live_min_interval);
}
