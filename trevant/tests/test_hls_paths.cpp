// Path helpers: the playlist folder that relative URIs are resolved
// against, the base names that prefix output files, and the safe form of
// those names.
#include "hls_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// text to search, the character sought, and the index expected or -1.
struct last_char_case {
    const char* name;
    const char* text;
    char c;
    int32_t index;
};

class FindLastChar : public testing::TestWithParam<last_char_case> {};

// The search begins at the second-to-last character and moves toward the front. "a/b/" gives 1
// because its final slash is never examined, and a one-character or empty text gives -1.
TEST_P(FindLastChar, SearchesFromSecondToLast)
{
    EXPECT_EQ(hls_find_last_char(GetParam().text, GetParam().c), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Texts, FindLastChar,
                         testing::Values(last_char_case{"Middle", "a/b/c", '/', 3},
                                         last_char_case{"LastCharacterNotSearched", "a/b/", '/', 1},
                                         last_char_case{"First", "/abc", '/', 0},
                                         last_char_case{"None", "abc", '/', -1},
                                         last_char_case{"OneCharacter", "/", '/', -1},
                                         last_char_case{"Empty", "", '/', -1}),
                         [](const testing::TestParamInfo<last_char_case>& info) { return info.param.name; });

struct dir_case {
    const char* name;
    const char* path;
    const char* folder;
};

class PathDir : public testing::TestWithParam<dir_case> {};

// The folder is everything up to and including the last slash or backslash, whichever comes later.
// A path with neither gives an empty folder, and "stale" shows the output is always overwritten.
TEST_P(PathDir, Folder)
{
    std::string folder = "stale";
    hls_path_dir(GetParam().path, &folder);
    EXPECT_EQ(folder, GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathDir,
    testing::Values(dir_case{"Relative", "media/master.m3u8", "media/"},
                    dir_case{"Nested", "/srv/hls/a/index.m3u8", "/srv/hls/a/"},
                    dir_case{"NoFolder", "master.m3u8", ""},
                    dir_case{"EndsInSlash", "media/", "media/"},
                    dir_case{"EndsInBackslash", "media\\", "media\\"},
                    dir_case{"Backslashes", "C:\\hls\\master.m3u8", "C:\\hls\\"},
                    dir_case{"BackslashAfterSlash", "a/b\\c.m3u8", "a/b\\"},
                    dir_case{"SlashAfterBackslash", "a\\b/c.m3u8", "a\\b/"},
                    // A playlist in the root folder resolves against "/", not
                    // against the current folder.
                    dir_case{"RootFolder", "/master.m3u8", "/"},
                    dir_case{"Empty", "", ""}),
    [](const testing::TestParamInfo<dir_case>& info) { return info.param.name; });

// The same path feeds both hls_path_base_name and hls_output_base_name, which must agree on the
// result code.
struct base_case {
    const char* name;
    const char* path;
    int32_t result;
    const char* base;  // hls_path_base_name
    const char* safe;  // hls_output_base_name
};

class BaseName : public testing::TestWithParam<base_case> {};

// The rows pin the plain name: the part before the last dot, with the folder dropped when the last
// separator precedes that dot ("media/clip.v2.ts" gives "clip.v2"), but kept before a dot inside a
// folder name ("a.b/c" gives "a").
TEST_P(BaseName, PlainAndSafe)
{
    const base_case& c = GetParam();
    std::string base = "stale";
    EXPECT_EQ(hls_path_base_name(c.path, &base), c.result);
    std::string safe = "stale";
    EXPECT_EQ(hls_output_base_name(c.path, &safe), c.result);
    // On success the safe name holds no slash or backslash and is never ".", ".." or empty.
    // Separators become underscores ("/y" gives "_y"), and "." or "" become "_", so the name
    // cannot leave the output folder.
    if (c.result == 0) {
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(safe, c.safe);
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find('\\'), std::string::npos);
        EXPECT_NE(safe, "..");
        EXPECT_NE(safe, ".");
        EXPECT_FALSE(safe.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BaseName,
    testing::Values(base_case{"InFolder", "media/audio/en.m3u8", 0, "en", "en"},
                    base_case{"NoFolder", "index.m3u8", 0, "index", "index"},
                    base_case{"Template", "dir/seg_%03d.ts", 0, "seg_%03d", "seg_%03d"},
                    base_case{"Backslashes", "C:\\hls\\x.ts", 0, "x", "x"},
                    base_case{"TwoDots", "media/clip.v2.ts", 0, "clip.v2", "clip.v2"},
                    base_case{"DotInFolderOnly", "a.b/c", 0, "a", "a"},
                    base_case{"NoDot", "media/index", -1, "", ""},
                    // Names that would leave the output folder.
                    base_case{"ParentFolders", "../../x", 0, "../.", ".._."},
                    base_case{"ResolvedParentFolders", "media/../../x", 0, "media/../.", "media_.._."},
                    base_case{"RootFile", "/y.ts", 0, "/y", "_y"},
                    base_case{"DotFolderOnly", "../x", 0, ".", "_"},
                    base_case{"AbsoluteWithDottedFolder", "/abs.d/y", 0, "/abs", "_abs"},
                    base_case{"HiddenFile", "dir/.ts", 0, "", "_"},
                    base_case{"CurrentFolder", "./a.ts", 0, "a", "a"}),
    [](const testing::TestParamInfo<base_case>& info) { return info.param.name; });

}  // namespace
