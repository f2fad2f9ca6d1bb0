// Running a program under test through the shell: its arguments quoted,
// its exit status and both outputs kept.
#pragma once

#include <string>
#include <vector>

namespace tsup {

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// One argument as shell text, single-quoted.
inline std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// Arguments as one shell text, each quoted.
inline std::string quote_args(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        text += (text.empty() ? "" : " ") + shell_quote(a);
    }
    return text;
}

}  // namespace tsup
