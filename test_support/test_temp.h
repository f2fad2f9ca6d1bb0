// Scratch folders named after the running test, and bytes that differ at
// every offset, for tests that write and compare files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tsup {

// A fresh, empty folder <temp>/<prefix>_<tag>_<pid>_<test name>.
inline std::filesystem::path test_temp_dir(const std::string& prefix, const std::string& tag)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + "_" + tag + "_" + std::to_string(::getpid()) + "_" +
                       (info != nullptr ? std::string(info->name()) : std::string("suite"));
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Deterministic bytes that differ at every offset, so a shifted or cut
// copy never compares equal.
inline std::string pattern_bytes(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace tsup
