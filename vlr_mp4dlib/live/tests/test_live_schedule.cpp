// The reload and update schedules against the fake clock, and a follow
// loop made of the live pieces.
#include "live_bound.h"
#include "live_clock.h"
#include "live_interrupt.h"
#include "live_schedule.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct reload_step_t {
    const char* name;
    bool changed;
    int64_t target_duration_ms;
    int64_t started_ms;
    int64_t due_ms;
};

void PrintTo(const reload_step_t& c, std::ostream* os)
{
    *os << c.name;
}

class ReloadInterval : public ::testing::TestWithParam<reload_step_t> {};

// RFC 8216, section 6.3.4: one target duration after a changed load, half
// of it after an unchanged one, both from the start of the load.
TEST_P(ReloadInterval, FollowsTheLoadOutcome)
{
    const reload_step_t& c = GetParam();
    live_reload_scheduler s;
    const size_t id = s.add(0ms);
    s.loaded(id, std::chrono::milliseconds(c.started_ms), c.changed, std::chrono::milliseconds(c.target_duration_ms));
    EXPECT_EQ(s.due(id), std::chrono::milliseconds(c.due_ms));
}

const reload_step_t k_reload_steps[] = {
    {"Changed", true, 6000, 1000, 7000},
    {"Unchanged", false, 6000, 1000, 4000},
    {"UnchangedOddSeconds", false, 5000, 0, 2500},
    {"ChangedOneSecond", true, 1000, 250, 1250},
    {"UnchangedOneSecondFloor", false, 1000, 0, 500},
    {"ZeroTargetDurationFloor", true, 0, 3000, 3500},
    {"UnchangedZeroFloor", false, 0, 3000, 3500},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReloadInterval, ::testing::ValuesIn(k_reload_steps),
                         [](const auto& info) { return std::string(info.param.name); });

// Three playlists with target durations 2 s, 3 s and 1 s, every load
// changing them, followed for 6 s of fake time: each keeps its own
// cadence, and the order of loads is that of their due times.
TEST(ReloadScheduler, SeveralPlaylistsEachOnItsOwnSchedule)
{
    live_fake_clock clock;
    live_reload_scheduler s;
    const std::vector<std::chrono::milliseconds> td = {2s, 3s, 1s};
    for (size_t i = 0; i < td.size(); ++i) {
        EXPECT_EQ(s.add(clock.now()), i);
    }
    std::string order;
    while (auto due = s.next()) {
        if (due->when > 6s) {
            break;
        }
        ASSERT_TRUE(clock.sleep_until(due->when));
        order += std::to_string(due->id) + "@" + std::to_string(due->when.count() / 1000000) + " ";
        s.loaded(due->id, clock.now(), true, td[due->id]);
    }
    EXPECT_EQ(order, "0@0 1@0 2@0 2@1000 0@2000 2@2000 1@3000 2@3000 0@4000 2@4000 2@5000 0@6000 1@6000 2@6000 ");
}

TEST(ReloadScheduler, UnchangedLoadsComeTwiceAsOften)
{
    live_fake_clock clock;
    live_reload_scheduler s;
    const size_t id = s.add(clock.now());
    std::vector<int64_t> loads;
    for (int i = 0; i < 5; ++i) {
        const auto due = s.next();
        ASSERT_TRUE(due);
        ASSERT_TRUE(clock.sleep_until(due->when));
        loads.push_back(clock.now().count() / 1000000);
        // Only the first load counts as changed. The load takes 100 ms;
        // the wait counts from its start.
        const live_time started = clock.now();
        clock.advance(100ms);
        s.loaded(id, started, i == 0, 4s);
    }
    EXPECT_EQ(loads, (std::vector<int64_t>{0, 4000, 6000, 8000, 10000}));
}

TEST(ReloadScheduler, FinishedPlaylistsAreNoLongerDue)
{
    live_reload_scheduler s;
    const size_t a = s.add(1s);
    const size_t b = s.add(2s);
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.next()->id, a);
    s.finish(a);
    EXPECT_FALSE(s.active(a));
    s.loaded(a, 0s, true, 1s);  // ignored once finished
    EXPECT_EQ(s.next()->id, b);
    s.finish(b);
    EXPECT_FALSE(s.next());
    s.finish(7);  // unknown ids are ignored
    s.loaded(7, 0s, true, 1s);
    EXPECT_FALSE(s.active(7));
}

TEST(ReloadScheduler, EqualTimesGoInTheOrderOfAdding)
{
    live_reload_scheduler s;
    s.add(5s);
    s.add(3s);
    s.add(3s);
    EXPECT_EQ(s.next()->id, 1u);
    EXPECT_EQ(s.next()->when, 3s);
}

struct update_case_t {
    const char* name;
    int64_t mup_ms;  // -1: no minimumUpdatePeriod
    int64_t started_ms;
    int64_t due_ms;  // -1: never again
};

void PrintTo(const update_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateInterval : public ::testing::TestWithParam<update_case_t> {};

TEST_P(UpdateInterval, CountsFromTheStartOfTheFetch)
{
    const update_case_t& c = GetParam();
    live_update_scheduler s;
    EXPECT_FALSE(s.next());
    std::optional<std::chrono::milliseconds> mup;
    if (c.mup_ms >= 0) {
        mup = std::chrono::milliseconds(c.mup_ms);
    }
    s.fetched(std::chrono::milliseconds(c.started_ms), mup);
    if (c.due_ms < 0) {
        EXPECT_FALSE(s.next());
    } else {
        ASSERT_TRUE(s.next());
        EXPECT_EQ(*s.next(), std::chrono::milliseconds(c.due_ms));
    }
}

const update_case_t k_updates[] = {
    {"EveryTwoSeconds", 2000, 10000, 12000},
    {"NoPeriodNoUpdate", -1, 10000, -1},
    {"ZeroPeriodFloor", 0, 10000, 10500},
    {"TinyPeriodFloor", 100, 0, 500},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateInterval, ::testing::ValuesIn(k_updates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateScheduler, EndsWhenFinishedOrWhenThePeriodGoes)
{
    live_update_scheduler s;
    s.fetched(0s, 1s);
    EXPECT_EQ(*s.next(), 1s);
    s.fetched(1s, std::nullopt);  // the last MPD has no period: the end of live
    EXPECT_FALSE(s.next());
    s.fetched(2s, 1s);
    s.finish();
    EXPECT_FALSE(s.next());
}

}  // namespace

// ---------------------------------------------------------------------------
// The pieces together, the way a follow loop uses them: the bound is
// checked and the interrupt flag looked at between steps, and the loop
// sleeps until the next playlist is due.

namespace {

struct follow_outcome_t {
    std::string loads;  // "<id>@<ms> " per load
    int exit_status = 0;
    live_stop stop = live_stop::none;
};

follow_outcome_t follow(live_fake_clock& clock, const live_bound_t& bound)
{
    follow_outcome_t out;
    live_reload_scheduler s;
    const live_time started = clock.now();
    s.add(clock.now());
    s.add(clock.now());
    uint64_t reloads = 0;
    while (auto due = s.next()) {
        out.stop = live_bound_check(bound, clock.now() - started, reloads, live_count::reloads);
        if (out.stop != live_stop::none || live_interrupted()) {
            break;
        }
        const std::optional<live_time> deadline = live_bound_deadline(bound, started);
        if (deadline && *deadline < due->when) {
            if (!clock.sleep_until(*deadline)) {
                break;
            }
            continue;  // the bound check ends the loop
        }
        if (!clock.sleep_until(due->when)) {
            break;  // interrupted while waiting
        }
        out.loads += std::to_string(due->id) + "@" + std::to_string(due->when.count() / 1000000) + " ";
        if (clock.now() > started) {
            ++reloads;
        }
        s.loaded(due->id, clock.now(), true, due->id == 0 ? 2s : 3s);
    }
    out.exit_status = live_interrupt_exit_status();
    return out;
}

TEST(FollowLoop, EndsAtTheTimeBound)
{
    live_interrupt_clear();
    live_fake_clock clock;
    live_bound_t bound;
    bound.follow = 5s;
    const follow_outcome_t out = follow(clock, bound);
    EXPECT_EQ(out.loads, "0@0 1@0 0@2000 1@3000 0@4000 ");
    EXPECT_EQ(out.stop, live_stop::time);
    EXPECT_EQ(out.exit_status, 0);
    EXPECT_EQ(clock.now(), 5s);  // not the next reload at 6 s
}

TEST(FollowLoop, EndsAtTheReloadBound)
{
    live_interrupt_clear();
    live_fake_clock clock;
    live_bound_t bound;
    bound.max_reloads = 2;
    const follow_outcome_t out = follow(clock, bound);
    EXPECT_EQ(out.loads, "0@0 1@0 0@2000 1@3000 ");
    EXPECT_EQ(out.stop, live_stop::count);
}

TEST(FollowLoop, SignalWhileWaitingEndsItWithItsStatus)
{
    live_interrupt_clear();
    live_fake_clock clock;
    clock.interrupt_at(3500ms, SIGINT);
    live_bound_t bound;
    bound.follow = 60s;
    const follow_outcome_t out = follow(clock, bound);
    EXPECT_EQ(out.loads, "0@0 1@0 0@2000 1@3000 ");
    EXPECT_EQ(out.stop, live_stop::none);
    EXPECT_EQ(out.exit_status, 130);
    EXPECT_EQ(clock.now(), 3500ms);
    live_interrupt_clear();
}

}  // namespace
