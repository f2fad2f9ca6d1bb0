// The option parser: command lines as a table of cases, then the lookups.
#include "vlr_getparam.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

namespace {

// Wraps one parse run. Switch names and values stored by the parser point into the strings held in
// args_, so a Parser must outlive every lookup made through h. argv_ is filled only after args_ is
// moved in, so those c_str() pointers stay put.
class Parser {
public:
    explicit Parser(std::vector<std::string> args) : args_(std::move(args))
    {
        uint64_t size = 0;
        // The state block is sized by the library's query, and the test checks that this size
        // equals sizeof(getparam_state).
        EXPECT_EQ(vlr_getparam_mem_query(&size), 0);
        EXPECT_EQ(size, sizeof(getparam_state));
        block_.reset(new unsigned char[size]);
        std::memset(block_.get(), 0xAB, size);  // open must clear it
        h = vlr_getparam_open(block_.get());
        argv_.push_back("prog");
        for (const std::string& a : args_) {
            argv_.push_back(a.c_str());
        }
        parse_result = vlr_getparam_parse(h, static_cast<int>(argv_.size()), argv_.data());
    }
    vlr_getparam_t h = nullptr;
    int parse_result = -1;

private:
    std::vector<std::string> args_;
    std::vector<const char*> argv_;
    std::unique_ptr<unsigned char[]> block_;
};

struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    int result;
    int left;  // vlr_getparam_left right after parsing
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ResultAndSwitchCount)
{
    const ParseCase& c = GetParam();
    // A failed parse sets switch_count to -1, and vlr_getparam_left passes that through. The
    // failing rows therefore expect -1 rather than a count.
    Parser p(c.args);
    EXPECT_EQ(p.parse_result, c.result);
    EXPECT_EQ(vlr_getparam_left(p.h), c.left);
}

std::vector<std::string> many_switches(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("--s" + std::to_string(i));
    }
    return out;
}

// Traced cases. "a.mp4" before any switch returns 1. "--input a b" returns 1 because the second
// value has no switch to attach to. "-5" is a value, because a digit after the dash rules out a
// switch. "-" is a switch with an empty name. Twenty-four switches fill the table exactly, and a
// twenty-fifth returns 2.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Parse,
    ::testing::Values(ParseCase{"no_arguments", {}, 0, 0},
                      ParseCase{"switch_with_value", {"--input", "a.mp4"}, 0, 1},
                      ParseCase{"flags_and_values", {"--verbose", "--input", "a.mp4", "--help"}, 0, 3},
                      ParseCase{"value_first", {"a.mp4", "--input"}, 1, -1},
                      ParseCase{"two_values_in_a_row", {"--input", "a", "b"}, 1, -1},
                      ParseCase{"negative_number_is_a_value", {"--offset", "-5"}, 0, 1},
                      ParseCase{"lone_dash_is_a_switch", {"-"}, 0, 1},
                      ParseCase{"twenty_four_switches", many_switches(24), 0, 24},
                      ParseCase{"twenty_five_switches", many_switches(25), 2, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetparamLookup, StringConsumesEntriesInOrder)
{
    // The third "--input" is followed by nothing, so its entry has a null value. That entry gives
    // 8 with v set to null. Once all three entries are used the lookup gives 9, and a name never
    // given gives 6.
    Parser p({"--input", "a.mp4", "--input", "b.mp4", "--input"});
    const char* v = nullptr;
    EXPECT_EQ(vlr_getparam_string(p.h, "-input", &v, "help"), 0);
    EXPECT_STREQ(v, "a.mp4");
    EXPECT_EQ(vlr_getparam_string(p.h, "-input", &v, "help"), 0);
    EXPECT_STREQ(v, "b.mp4");
    EXPECT_EQ(vlr_getparam_string(p.h, "-input", &v, "help"), 8);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(vlr_getparam_string(p.h, "-input", &v, "help"), 9);
    EXPECT_EQ(vlr_getparam_string(p.h, "-output", &v, "help"), 6);
    EXPECT_EQ(vlr_getparam_left(p.h), 0);
    // Five lookups were made, including the failed ones, so usage_count is 5.
    EXPECT_EQ(p.h->usage_count, 5) << "every lookup registers its option";
}

TEST(GetparamLookup, MaxLenString)
{
    Parser p({"--a", "1234", "--b", "123"});
    const char* v = "x";
    // The limit counts the terminator. "1234" is 4 characters, and 4 is not below 4, so it is
    // refused with 2 and v is cleared. "123" passes.
    EXPECT_EQ(vlr_getparam_maxlenstring(p.h, "-a", &v, 4, ""), 2);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(vlr_getparam_maxlenstring(p.h, "-b", &v, 4, ""), 0);
    EXPECT_STREQ(v, "123");
}

TEST(GetparamLookup, BoolFlags)
{
    // "--verbose" gets no value because the next argument is itself a switch. "--help" takes "yes"
    // as its value.
    Parser p({"--verbose", "--help", "yes", "--x", "--x"});
    int32_t flag = 7;
    EXPECT_EQ(vlr_getparam_bool(p.h, "-verbose", &flag, ""), 0);
    EXPECT_EQ(flag, 1);
    flag = 7;
    EXPECT_EQ(vlr_getparam_bool(p.h, "-help", &flag, ""), 1);
    EXPECT_EQ(flag, 7) << "a flag given a value is left untouched";
    EXPECT_EQ(vlr_getparam_bool(p.h, "-absent", &flag, ""), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(vlr_getparam_bool(p.h, "-x", &flag, ""), 0);
    EXPECT_EQ(vlr_getparam_bool(p.h, "-x", &flag, ""), 0);
    flag = 7;
    EXPECT_EQ(vlr_getparam_bool(p.h, "-x", &flag, ""), 1) << "only used entries left";
    EXPECT_EQ(flag, 7);
    vlr_getparam_finalize(p.h);
    EXPECT_EQ(vlr_getparam_left(p.h), -1);
    flag = 7;
    // After finalize, the lookup loop runs zero times, so this is reported as absent: the result
    // is 0 and the flag is cleared.
    EXPECT_EQ(vlr_getparam_bool(p.h, "-verbose", &flag, ""), 0);
    EXPECT_EQ(flag, 0) << "a finalized table finds nothing";
}

struct IntCase {
    const char* text;
    int64_t min;
    int64_t max;
    int result;
    int64_t value;
};

TEST(GetparamLookup, IntegerConversionAndLimits)
{
    // With base 0, "0x1F" is read as hex (31) and "010" as octal (8). LLONG_MAX is refused even
    // though it fits, and the 20-digit number overflows. The limits 10..10 give 10 because the
    // minimum is not below the maximum. Limits of 0,0 switch off the range check.
    const IntCase cases[] = {
        {"42", 0, 0, 0, 42},
        {"0x1F", 0, 0, 0, 31},
        {"010", 0, 0, 0, 8},
        {"-7", -10, 10, 0, -7},
        {"12abc", 0, 0, 1, 0},
        {"", 0, 0, 1, 0},
        {"9223372036854775807", 0, 0, 1, 0},
        {"99999999999999999999", 0, 0, 1, 0},
        {"5", 10, 10, 10, 0},
        {"11", 0, 10, 7, 0},
        {"-1", 0, 10, 7, 0},
    };
    for (const IntCase& c : cases) {
        Parser p({"--n", c.text});
        // An empty text would be stored as the value of --n. This row instead checks a switch with
        // no following argument, which yields 8.
        if (std::string(c.text).empty()) {
            Parser q({"--n"});
            int64_t v = 0;
            EXPECT_EQ(vlr_getparam_int(q.h, "-n", &v, 0, 0, ""), 8);
            continue;
        }
        int64_t v = -999;
        EXPECT_EQ(vlr_getparam_int(p.h, "-n", &v, c.min, c.max, ""), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(GetparamLookup, NextRemainingAndUsage)
{
    // "--bogus v" is never looked up, so it stays unused.
    Parser p({"--input", "a", "--bogus", "v"});
    const char* v = nullptr;
    vlr_getparam_string(p.h, "-input", &v, "[input file]: the input");
    ::testing::internal::CaptureStdout();
    vlr_getparam_usage_show(p.h, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unknown or duplicated switch: --bogus\n--input [input file]: the input\n");
    const char* name = nullptr;
    ASSERT_EQ(vlr_getparam_nextremaining(p.h, &name, &v), 0);
    EXPECT_STREQ(name, "-bogus");
    EXPECT_STREQ(v, "v");
    // The first call marked the only leftover entry as used, so a second call finds nothing and
    // gives 6.
    EXPECT_EQ(vlr_getparam_nextremaining(p.h, &name, &v), 6);
}

TEST(GetparamLookup, MoreLookupsThanTheUsageTableHoldsAreSafe)
{
    Parser p({"--a"});
    const char* v = nullptr;
    for (int i = 0; i < 40; ++i) {
        vlr_getparam_string(p.h, "-zz", &v, "");
    }
    // There are 40 registrations, but only 24 fit. The state struct lays switch_count and
    // switch_table right after usage_table, so the intact switch name shows that nothing was
    // written beyond the table.
    EXPECT_EQ(p.h->usage_count, VLR_GETPARAM_MAX_ENTRIES);
    EXPECT_STREQ(p.h->switch_table[0].name, "-a") << "the switch table is intact";
}

}  // namespace
