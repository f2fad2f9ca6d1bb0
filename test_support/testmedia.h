// Third-party test media beside the project (the folder the build names in
// VLR_TESTMEDIA_DIR). A clone without it still passes: a test that needs a
// file from it asks for the path through VLR_TESTMEDIA_OR_SKIP and is
// skipped when the file is not there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tsup {

// The test-media folder the build was configured with.
inline std::filesystem::path testmedia_dir()
{
    return std::filesystem::path(VLR_TESTMEDIA_DIR);
}

// A file or folder below the test-media folder.
inline std::filesystem::path testmedia(std::string_view relative)
{
    return testmedia_dir() / relative;
}

// The reason given when a test skips for want of path.
inline std::string testmedia_not_found(const std::filesystem::path& path)
{
    return "test media " + path.string() + " not found (VLR_TESTMEDIA_DIR)";
}

}  // namespace tsup

// Declares `const std::filesystem::path var` for a file or folder below the
// test media, or skips the running test when it is not there. For test
// bodies and SetUp().
#define VLR_TESTMEDIA_OR_SKIP(var, relative)                       \
    const std::filesystem::path var = ::tsup::testmedia(relative); \
    if (!std::filesystem::exists(var)) {                           \
        GTEST_SKIP() << ::tsup::testmedia_not_found(var);          \
    }                                                              \
    static_assert(true, "")
