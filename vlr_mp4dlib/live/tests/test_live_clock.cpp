// The clocks: the fake moves only when told or slept, the synchronised
// wall clock, the real clock's monotonic time and sleep, xs:dateTime texts.
#include "live_clock.h"
#include "live_interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Parses a timestamp that a test builds on. A refused text fails the calling test, but the
// function still returns.
live_utc utc_of(const char* text)
{
    live_utc t;
    EXPECT_TRUE(live_utc_parse(text, &t)) << text;
    return t;
}

TEST(FakeClock, MovesOnlyWhenAdvancedOrSlept)
{
    // The fake clock's monotonic time starts at 0 whatever UTC it is given, and its utc() moves
    // with it, so 1500 ms after 23:59:59 on a leap day is half a second into 1 March.
    live_fake_clock c(utc_of("2024-02-29T23:59:59Z"));
    EXPECT_EQ(c.now(), 0ns);
    c.advance(1500ms);
    EXPECT_EQ(c.now(), 1500ms);
    EXPECT_EQ(live_utc_format(c.utc()), "2024-03-01T00:00:00.500Z");
    EXPECT_TRUE(c.sleep_until(4s));
    EXPECT_EQ(c.now(), 4s);
    // A deadline in the past does not move time back.
    EXPECT_TRUE(c.sleep_until(1s));
    EXPECT_EQ(c.now(), 4s);
    // Every sleep deadline is recorded in the order asked, including deadlines already past.
    ASSERT_EQ(c.sleeps().size(), 2u);
    EXPECT_EQ(c.sleeps()[0], 4s);
    EXPECT_EQ(c.sleeps()[1], 1s);
}

TEST(FakeClock, InterruptEndsTheSleepThatReachesIt)
{
    // The interrupt state is process-wide, so it is cleared before and after the test to keep
    // other tests unaffected.
    live_interrupt_clear();
    live_fake_clock c;
    // A sleep to 2 s does not reach the interrupt planned at 2500 ms. The sleep to 5 s stops
    // there, returns false and records SIGTERM, whose exit status is 128 + 15 = 143.
    c.interrupt_at(2500ms, SIGTERM);
    EXPECT_TRUE(c.sleep_until(2s));
    EXPECT_FALSE(live_interrupted());
    EXPECT_FALSE(c.sleep_until(5s));
    EXPECT_EQ(c.now(), 2500ms);
    EXPECT_EQ(live_interrupt_signal(), SIGTERM);
    EXPECT_EQ(live_interrupt_exit_status(), 143);
    live_interrupt_clear();
}

TEST(WallClock, OffsetIsAddedOnceSet)
{
    live_fake_clock c(utc_of("2024-05-01T12:00:00Z"));
    // Until an offset is set, the wall clock reports the fake clock's UTC unchanged. A negative
    // offset moves it back: 12:00:00 - 2.5 s = 11:59:57.500.
    live_wall_clock w(c);
    EXPECT_FALSE(w.synchronised());
    EXPECT_EQ(w.now(), c.utc());
    w.set_offset(-2500ms);
    EXPECT_TRUE(w.synchronised());
    EXPECT_EQ(live_utc_format(w.now()), "2024-05-01T11:59:57.500Z");
}

// The source's time belongs to the middle of the exchange: a request sent
// at 10 s and answered at 10.4 s, whose answer says 12:00:05, makes the
// source 4.8 s ahead of a clock that read 12:00:00.2 at 10.2 s.
TEST(WallClock, SynchronisedToTheMiddleOfTheExchange)
{
    live_fake_clock c(utc_of("2024-05-01T11:59:50Z"));
    live_wall_clock w(c);
    c.advance(10s);
    const live_time sent = c.now();
    c.advance(400ms);
    const live_time received = c.now();
    c.advance(3s);  // used later
    w.synchronise(utc_of("2024-05-01T12:00:05Z"), sent, received);
    EXPECT_EQ(w.offset(), 4800ms);
    // After the extra 3 s the fake clock reads 12:00:03.400, and adding the 4.8 s offset gives
    // 12:00:08.200.
    EXPECT_EQ(live_utc_format(w.now()), "2024-05-01T12:00:08.200Z");
}

TEST(SystemClock, MonotonicAndSleepsToTheDeadline)
{
    live_interrupt_clear();
    live_system_clock c;
    const live_time a = c.now();
    EXPECT_TRUE(c.sleep_until(a + 20ms));
    // A real sleep may overshoot its deadline but must not return before it.
    EXPECT_GE(c.now(), a + 20ms);
    EXPECT_TRUE(c.sleep_until(a));  // already past
    const live_utc u = c.utc();
    // Compared with a fixed past date, which shows that utc() gives wall time and not the
    // monotonic count.
    EXPECT_GT(u, utc_of("2020-01-01T00:00:00Z"));
}

TEST(SystemClock, PendingInterruptEndsASleepAtOnce)
{
    live_system_clock c;
    // The signal is noted before the sleep begins, so the sleep has to look at the flag on entry,
    // not only when it wakes.
    live_interrupt_note(SIGINT);
    // A deadline an hour away: only the interrupt can end this sleep.
    EXPECT_FALSE(c.sleep_until(c.now() + hours(1)));
    live_interrupt_clear();
}

// A null formatted value means the text must be refused.
struct utc_case_t {
    const char* name;
    const char* text;
    const char* formatted;  // null: refused
};

void PrintTo(const utc_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class UtcText : public ::testing::TestWithParam<utc_case_t> {};

// Output is always UTC with a Z. Milliseconds appear only when they are non-zero, and then as
// exactly three digits.
TEST_P(UtcText, ReadAndWrittenBackInUtc)
{
    const utc_case_t& c = GetParam();
    live_utc t{};
    const bool ok = live_utc_parse(c.text, &t);
    if (c.formatted == nullptr) {
        EXPECT_FALSE(ok);
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(live_utc_format(t), c.formatted);
}

// A zone offset is subtracted to reach UTC (02:00+02:00 is 00:00Z). Finer fractions are cut, not
// rounded. Second 60 rolls into the next minute, and a text without a zone counts as UTC. The
// layout must be exact, so texts without seconds, with a blank for T, with an empty fraction, with
// a zone that has no colon, with trailing text or with a two-digit year are refused.
const utc_case_t k_utc[] = {
    {"Zulu", "2024-05-01T12:34:56Z", "2024-05-01T12:34:56Z"},
    {"NoZoneIsUtc", "2024-05-01T12:34:56", "2024-05-01T12:34:56Z"},
    {"Milliseconds", "2024-05-01T12:34:56.789Z", "2024-05-01T12:34:56.789Z"},
    {"OneFractionDigit", "2024-05-01T12:34:56.5Z", "2024-05-01T12:34:56.500Z"},
    {"MicrosecondsCut", "2024-05-01T12:34:56.123456Z", "2024-05-01T12:34:56.123Z"},
    {"PositiveZone", "2024-05-01T02:00:00+02:00", "2024-05-01T00:00:00Z"},
    {"NegativeZoneNextDay", "2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
    {"NginxStyle", "2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
    {"LeapDay", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
    {"LeapSecond", "2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
    {"Epoch", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
    {"NotALeapYear", "2023-02-29T00:00:00Z", nullptr},
    {"Month13", "2024-13-01T00:00:00Z", nullptr},
    {"Hour24", "2024-05-01T24:00:00Z", nullptr},
    {"NoSeconds", "2024-05-01T12:34Z", nullptr},
    {"SpaceForT", "2024-05-01 12:34:56Z", nullptr},
    {"EmptyFraction", "2024-05-01T12:34:56.Z", nullptr},
    {"ZoneWithoutColon", "2024-05-01T12:34:56+0200", nullptr},
    {"TrailingText", "2024-05-01T12:34:56Zx", nullptr},
    {"ShortYear", "24-05-01T12:34:56Z", nullptr},
    {"Empty", "", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, UtcText, ::testing::ValuesIn(k_utc),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
