// The follow bound switches: values read, values refused with their
// message, and when a bound ends following.
#include "live_bound.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

// One switch and value that live_bound_parse must accept, with the three bound fields expected
// afterwards; -1 means that optional must stay empty, so each case also proves that a switch
// leaves the other two bounds alone.
struct accepted_case_t {
    const char* name;
    const char* option;
    const char* value;
    int64_t follow_ms;     // -1: not set
    int64_t max_reloads;   // -1: not set
    int64_t max_updates;   // -1: not set
};

// Gives a case its own name in gtest output instead of a dump of the struct's bytes.
void PrintTo(const accepted_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class BoundAccepted : public ::testing::TestWithParam<accepted_case_t> {};

// A return of 0 means accepted. The message must stay empty, and following() must turn true once
// any single field is set.
TEST_P(BoundAccepted, SetsOnlyItsOwnField)
{
    const accepted_case_t& c = GetParam();
    live_bound_t b;
    std::string message;
    ASSERT_EQ(live_bound_parse(c.option, c.value, &b, &message), 0) << message;
    EXPECT_TRUE(message.empty());
    EXPECT_TRUE(b.following());
    // An empty optional is mapped to -1 so it compares with the table's marker; follow is compared
    // as a count of milliseconds.
    EXPECT_EQ(b.follow ? b.follow->count() : -1, c.follow_ms);
    EXPECT_EQ(b.max_reloads ? static_cast<int64_t>(*b.max_reloads) : -1, c.max_reloads);
    EXPECT_EQ(b.max_updates ? static_cast<int64_t>(*b.max_updates) : -1, c.max_updates);
}

// Follow values are seconds with at most three decimals, read into milliseconds: "2.5" gives 2500,
// "0.001" gives 1 and "7." gives 7000, while 2678400 is the largest accepted. The switch name is
// matched with two dashes, one dash or none.
const accepted_case_t k_accepted[] = {
    {"FollowWholeSeconds", "--follow", "30", 30000, -1, -1},
    {"FollowFraction", "--follow", "2.5", 2500, -1, -1},
    {"FollowMilliseconds", "--follow", "0.001", 1, -1, -1},
    {"FollowTrailingPoint", "--follow", "7.", 7000, -1, -1},
    {"FollowLongest", "--follow", "2678400", 2678400000, -1, -1},
    {"FollowOneDash", "-follow", "1", 1000, -1, -1},
    {"FollowNoDash", "follow", "1", 1000, -1, -1},
    {"MaxReloads", "--max-reloads", "5", -1, 5, -1},
    {"MaxReloadsOneDash", "-max-reloads", "1", -1, 1, -1},
    {"MaxUpdates", "--max-updates", "1000000000", -1, -1, 1000000000},
};

// The lambda names each instantiation after its case, so a failure reads as
// Cases/BoundAccepted.FollowFraction and similar.
INSTANTIATE_TEST_SUITE_P(Cases, BoundAccepted, ::testing::ValuesIn(k_accepted),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that must be refused, with the exact message expected; a null value stands for a switch
// given with nothing after it.
struct refused_case_t {
    const char* name;
    const char* option;
    const char* value;
    const char* message;
};

void PrintTo(const refused_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class BoundRefused : public ::testing::TestWithParam<refused_case_t> {};

// A return of 1 means the switch was recognised but its value was refused; the bound must stay
// untouched, so following() stays false.
TEST_P(BoundRefused, LeavesTheBoundAndSaysWhy)
{
    const refused_case_t& c = GetParam();
    live_bound_t b;
    std::string message;
    EXPECT_EQ(live_bound_parse(c.option, c.value, &b, &message), 1);
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(b.following());
}

// Message prefixes for the table below. The offending text follows in single quotes exactly as it
// was given, including empty or blank text.
#define FOLLOW_MSG "--follow needs a number of seconds above 0 and at most 2678400, got "
#define RELOADS_MSG "--max-reloads needs a whole number from 1 to 1000000000, got "

// Refused follow texts include zero written with decimals, any sign, a fourth decimal, an
// exponent, a unit suffix, a point without digits before it, a leading blank, and a value too
// large for any integer. The missing-value message names the switch with two dashes even when it
// was given with one, as ReloadsMissing shows.
const refused_case_t k_refused[] = {
    {"FollowMissing", "--follow", nullptr, "--follow needs a value"},
    {"FollowZero", "--follow", "0", FOLLOW_MSG "'0'"},
    {"FollowZeroFraction", "--follow", "0.000", FOLLOW_MSG "'0.000'"},
    {"FollowNegative", "--follow", "-5", FOLLOW_MSG "'-5'"},
    {"FollowPlus", "--follow", "+5", FOLLOW_MSG "'+5'"},
    {"FollowTooLong", "--follow", "2678400.001", FOLLOW_MSG "'2678400.001'"},
    {"FollowFourDecimals", "--follow", "1.0001", FOLLOW_MSG "'1.0001'"},
    {"FollowExponent", "--follow", "1e3", FOLLOW_MSG "'1e3'"},
    {"FollowUnit", "--follow", "10s", FOLLOW_MSG "'10s'"},
    {"FollowEmpty", "--follow", "", FOLLOW_MSG "''"},
    {"FollowOnlyPoint", "--follow", ".", FOLLOW_MSG "'.'"},
    {"FollowLeadingPoint", "--follow", ".5", FOLLOW_MSG "'.5'"},
    {"FollowBlank", "--follow", " 5", FOLLOW_MSG "' 5'"},
    {"FollowHuge", "--follow", "99999999999999999999999", FOLLOW_MSG "'99999999999999999999999'"},
    {"ReloadsZero", "--max-reloads", "0", RELOADS_MSG "'0'"},
    {"ReloadsFraction", "--max-reloads", "1.5", RELOADS_MSG "'1.5'"},
    {"ReloadsTooMany", "--max-reloads", "1000000001", RELOADS_MSG "'1000000001'"},
    {"ReloadsOverflow", "--max-reloads", "18446744073709551617", RELOADS_MSG "'18446744073709551617'"},
    {"ReloadsMissing", "-max-reloads", nullptr, "--max-reloads needs a value"},
    {"UpdatesNegative", "--max-updates", "-1",
     "--max-updates needs a whole number from 1 to 1000000000, got '-1'"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoundRefused, ::testing::ValuesIn(k_refused),
                         [](const auto& info) { return std::string(info.param.name); });

// A return of -1 means the name is not a bound switch, so a caller can try its other options. Near
// misses such as an extra dash or a missing letter do not match, and neither the bound nor the
// message is written.
TEST(Bound, OtherSwitchesAreNotBoundSwitches)
{
    live_bound_t b;
    std::string message;
    for (const char* name : {"--input", "--followed", "---follow", "--max-reload", "", "-"}) {
        EXPECT_EQ(live_bound_parse(name, "5", &b, &message), -1) << name;
    }
    EXPECT_FALSE(b.following());
    EXPECT_TRUE(message.empty());
}

// Each call changes only its own field, and a repeated switch replaces the earlier value instead
// of adding to it.
TEST(Bound, SwitchesCombineAndTheLastValueWins)
{
    live_bound_t b;
    std::string message;
    ASSERT_EQ(live_bound_parse("--follow", "10", &b, &message), 0);
    ASSERT_EQ(live_bound_parse("--max-reloads", "3", &b, &message), 0);
    ASSERT_EQ(live_bound_parse("--max-reloads", "4", &b, &message), 0);
    EXPECT_EQ(*b.follow, 10s);
    EXPECT_EQ(*b.max_reloads, 4u);
    EXPECT_FALSE(b.max_updates);
}

// Inputs to live_bound_check: the bounds (-1 for unset), the time elapsed since following began,
// the count done so far, which kind of count that is, and the stop expected.
struct check_case_t {
    const char* name;
    int64_t follow_ms;  // -1: none
    int64_t max_reloads;
    int64_t max_updates;
    int64_t elapsed_ms;
    uint64_t done;
    live_count counted;
    live_stop expected;
};

void PrintTo(const check_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class BoundCheck : public ::testing::TestWithParam<check_case_t> {};

TEST_P(BoundCheck, StopsAtTheFirstBoundReached)
{
    const check_case_t& c = GetParam();
    live_bound_t b;
    if (c.follow_ms >= 0) {
        b.follow = std::chrono::milliseconds(c.follow_ms);
    }
    if (c.max_reloads >= 0) {
        b.max_reloads = static_cast<uint64_t>(c.max_reloads);
    }
    if (c.max_updates >= 0) {
        b.max_updates = static_cast<uint64_t>(c.max_updates);
    }
    // The check gets the elapsed time as a duration, not as a deadline; bounds the case leaves at
    // -1 stay empty optionals.
    EXPECT_EQ(live_bound_check(b, std::chrono::milliseconds(c.elapsed_ms), c.done, c.counted), c.expected);
}

// Reaching a bound stops inclusively: 10000 ms elapsed against a 10 s bound stops, and 9999 ms
// does not; 3 reloads done against a maximum of 3 stops. When time and count are both reached,
// time is reported. max_reloads applies only while reloads are counted, and max_updates only while
// updates are counted.
const check_case_t k_checks[] = {
    {"NoBoundNeverStops", -1, -1, -1, 1000000, 1000, live_count::reloads, live_stop::none},
    {"BeforeTheTime", 10000, -1, -1, 9999, 0, live_count::reloads, live_stop::none},
    {"AtTheTime", 10000, -1, -1, 10000, 0, live_count::reloads, live_stop::time},
    {"BeforeTheCount", -1, 3, -1, 0, 2, live_count::reloads, live_stop::none},
    {"AtTheCount", -1, 3, -1, 0, 3, live_count::reloads, live_stop::count},
    {"TimeBeforeCount", 1000, 3, -1, 1000, 3, live_count::reloads, live_stop::time},
    {"UpdatesIgnoreMaxReloads", -1, 3, -1, 0, 5, live_count::updates, live_stop::none},
    {"ReloadsIgnoreMaxUpdates", -1, -1, 2, 0, 5, live_count::reloads, live_stop::none},
    {"UpdatesAtTheCount", -1, -1, 2, 0, 2, live_count::updates, live_stop::count},
};

// The deadline is the start plus the follow bound, here 7 s + 2500 ms = 9500 ms; a count bound
// alone gives no deadline.
TEST(Bound, DeadlineOnlyWithATimeBound)
{
    live_bound_t b;
    b.max_reloads = 3;
    EXPECT_FALSE(live_bound_deadline(b, 7s));
    b.follow = 2500ms;
    ASSERT_TRUE(live_bound_deadline(b, 7s));
    EXPECT_EQ(*live_bound_deadline(b, 7s), 9500ms);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundCheck, ::testing::ValuesIn(k_checks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
