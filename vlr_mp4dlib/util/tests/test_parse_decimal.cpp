// The decimal number reader behind option values, byte ranges, bit rates
// and playlist numbers: digits only, bounded, never overflowing.
#include "util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One case: the text, the largest value allowed, whether reading succeeds, and the value read when
// it does.
struct decimal_case_t {
    const char* name;
    const char* text;
    uint64_t max;
    bool ok;
    uint64_t value;
};

void PrintTo(const decimal_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class ParseDecimal : public ::testing::TestWithParam<decimal_case_t> {};

TEST_P(ParseDecimal, ReadsOnlyBoundedDigits)
{
    const decimal_case_t& c = GetParam();
    // A value that no case reads, so a failure shows *value left untouched.
    uint64_t v = 12345;  // left alone on failure
    EXPECT_EQ(parse_decimal(c.text, c.max, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 12345u);
}

// Limits are tested one past each maximum; MaximumZero fails because the digit 1 is already above
// a maximum of 0, and leading zeros never count against the limit.
const decimal_case_t k_cases[] = {
    {"Zero", "0", 10, true, 0},
    {"LeadingZeros", "007", 10, true, 7},
    {"AtTheMaximum", "4294967295", UINT32_MAX, true, UINT32_MAX},
    {"PastTheMaximum", "4294967296", UINT32_MAX, false, 0},
    {"Uint64Maximum", "18446744073709551615", UINT64_MAX, true, UINT64_MAX},
    {"Uint64Overflow", "18446744073709551616", UINT64_MAX, false, 0},
    {"ManyDigits", "000000000000000000000000000042", 100, true, 42},
    {"MaximumZero", "1", 0, false, 0},
    {"Empty", "", 10, false, 0},
    {"Sign", "+1", 10, false, 0},
    {"Negative", "-1", 10, false, 0},
    {"Blank", " 1", 10, false, 0},
    {"TrailingLetter", "1a", 10, false, 0},
    {"Fraction", "1.5", 10, false, 0},
};

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDecimal, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
