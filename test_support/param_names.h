// Names of parameterised test cases. GoogleTest accepts only
// [A-Za-z0-9_] in them, and CTest lists every case under its name, so a
// case is named by what it guards (its `name` field) or by its text
// parameter (a file name), never by its bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tsup {

// The text with every character outside [A-Za-z0-9_] turned into '_'.
inline std::string test_name(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) {
            c = '_';
        }
    }
    return out;
}

// Name generator for INSTANTIATE_TEST_SUITE_P: the case's `name` field
// when it has one, else the parameter itself as text.
struct case_name {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        if constexpr (requires { info.param.name; }) {
            return test_name(info.param.name);
        } else {
            return test_name(info.param);
        }
    }
};

}  // namespace tsup
