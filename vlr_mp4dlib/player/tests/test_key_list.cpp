// The key list of the validators' --keys and --keys-file switches: what is
// read, where a malformed list goes wrong, and that the masked form never
// shows key digits.
#include "key_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Key IDs and keys are 32 hex digits each, so one "kid:key" entry is 65 characters and a second
// entry starts at 66, after the comma. k_kid1 mixes lower- and upper-case digits.
const std::string k_kid1 = "0123456789abcdef0123456789ABCDEF";
const std::string k_key1 = "00112233445566778899aabbccddeeff";
const std::string k_kid2 = "31323334353637383930313233343536";
const std::string k_key2 = "32333435363738393021323334353637";

// One parse case. Going by the cases, a bad digit or a missing comma is placed at its own
// character, while a missing colon or an early end is placed at the start of its entry: 0 for the
// first entry, or 66 after a trailing comma.
struct ParseCase {
    const char* name;
    std::string text;
    key_list_error_t error;
    size_t keys_read;  // entries read before the error (or all)
    size_t offset;     // where the error lies
};

class KeyListParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyListParse, ReadsOrSaysWhere)
{
    const ParseCase& c = GetParam();
    std::vector<player_key_t> keys;
    const key_list_result_t r = key_list_parse(c.text.c_str(), &keys);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(keys.size(), c.keys_read);
    // The offset is checked only on failure; the successful cases carry 0, but nothing asserts it.
    if (c.error != KEY_LIST_OK) {
        EXPECT_EQ(r.offset, c.offset);
    }
}

// Worked offsets: the ';' after the first entry sits at 65, and the "g" that replaces the second
// key's last digit sits at 66 + 33 + 31 = 130. When the kid is one digit short, ':' lands at 31
// and a key digit at 32, and the case expects a missing colon rather than a bad digit.
INSTANTIATE_TEST_SUITE_P(
    KeyList, KeyListParse,
    ::testing::Values(ParseCase{"empty", "", KEY_LIST_OK, 0, 0},
                      ParseCase{"one_entry", k_kid1 + ":" + k_key1, KEY_LIST_OK, 1, 0},
                      ParseCase{"two_entries", k_kid1 + ":" + k_key1 + "," + k_kid2 + ":" + k_key2, KEY_LIST_OK, 2, 0},
                      ParseCase{"no_comma_between_entries", k_kid1 + ":" + k_key1 + ";" + k_kid2 + ":" + k_key2,
                                KEY_LIST_COMMA_EXPECTED, 1, 65},
                      ParseCase{"trailing_comma", k_kid1 + ":" + k_key1 + ",", KEY_LIST_PREMATURE_END, 1, 66},
                      ParseCase{"key_one_digit_short", k_kid1 + ":" + k_key1.substr(1), KEY_LIST_PREMATURE_END, 0, 0},
                      ParseCase{"kid_one_digit_short", k_kid1.substr(1) + ":" + k_key1 + "0", KEY_LIST_COLON_EXPECTED,
                                0, 0},
                      ParseCase{"bad_digit_in_kid", "x" + k_kid1.substr(1) + ":" + k_key1, KEY_LIST_BAD_DIGIT, 0, 0},
                      ParseCase{"bad_digit_in_second_key",
                                k_kid1 + ":" + k_key1 + "," + k_kid2 + ":" + k_key2.substr(0, 31) + "g",
                                KEY_LIST_BAD_DIGIT, 1, 66 + 33 + 31}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(KeyList, ReadsBytesOfBothCases)
{
    std::vector<player_key_t> keys;
    // Upper- and lower-case hex give the same bytes: the "ABCDEF" in k_kid1 reads as 0xab 0xcd
    // 0xef, as the arrays below state.
    ASSERT_EQ(key_list_parse((k_kid1 + ":" + k_key1).c_str(), &keys).error, KEY_LIST_OK);
    ASSERT_EQ(keys.size(), 1u);
    const unsigned char kid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const unsigned char key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(keys[0].kid, kid, 16));
    EXPECT_EQ(0, std::memcmp(keys[0].key, key, 16));
    // key_list_find returns a pointer into the vector itself, and nullptr for an ID that is not in
    // the list.
    EXPECT_EQ(key_list_find(keys, kid), &keys[0]);
    unsigned char other[16] = {};
    EXPECT_EQ(key_list_find(keys, other), nullptr);
    // A null text is read as success.
    EXPECT_EQ(key_list_parse(nullptr, &keys).error, KEY_LIST_OK);
}

TEST(KeyList, MaskedFormKeepsKeyIdsAndHidesEveryKeyDigit)
{
    const std::string two = k_kid1 + ":" + k_key1 + "," + k_kid2 + ":" + k_key2;
    EXPECT_EQ(key_list_masked(two.c_str()), k_kid1 + ":" + std::string(32, '*') + "," + k_kid2 + ":" +
                                                std::string(32, '*'));
    // An entry whose key ID is not followed by ':' at its place shows no
    // digit at all; other characters stay.
    EXPECT_EQ(key_list_masked("12ab:cd;ef"), "****:**;**");
    // The second entry has no ':' between its ID and its key, so by the rule above all 64 of its
    // digits are masked.
    const std::string broken = k_kid1 + ":" + k_key1 + "," + k_kid2 + k_key2;
    const std::string masked = key_list_masked(broken.c_str());
    EXPECT_EQ(masked.find(k_key1), std::string::npos);
    // Searching for an 8-digit prefix of the second key catches a partial leak as well as a whole
    // one.
    EXPECT_EQ(masked.find(k_key2.substr(0, 8)), std::string::npos);
    EXPECT_EQ(key_list_masked(nullptr), "");
}

TEST(KeyList, KeysFileLosesTrailingWhiteSpaceAndRefusesWhatCannotBeOne)
{
    // The process ID keeps this folder apart from that of another test process running at the same
    // time.
    const std::string name = "vlr_key_list_" + std::to_string(::getpid());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "keys.txt").string();
    {
        std::ofstream f(path, std::ios::binary);
        // A trailing space, CR, tab and newlines follow the entry; the text that is read must end
        // at the key's last digit.
        f << k_kid1 << ":" << k_key1 << " \r\n\t\n";
    }
    // Filled beforehand, so the check below shows that the text is replaced, not appended to.
    std::string text = "stale";
    ASSERT_TRUE(key_list_read_file(path.c_str(), &text));
    EXPECT_EQ(text, k_kid1 + ":" + k_key1);
    EXPECT_FALSE(key_list_read_file((dir / "missing.txt").string().c_str(), &text));
    {
        std::ofstream f(path, std::ios::binary);
        // One byte over k_key_list_max_file_size, so the read is refused on size alone.
        f << std::string(k_key_list_max_file_size + 1, 'a');
    }
    EXPECT_FALSE(key_list_read_file(path.c_str(), &text));
    std::filesystem::remove_all(dir);
}

}  // namespace
