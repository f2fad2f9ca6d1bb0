// Content keys as the validators take them on their command lines:
// "KID:KEY[,KID:KEY...]", each key ID and key 32 hexadecimal digits (the
// 16-byte default_KID of ISO/IEC 23001-7 and its AES-128 key), and the
// masked form of such a list that alone may be shown.
#pragma once

#include "player.h"

#include <cstddef>
#include <string>
#include <vector>

enum key_list_error_t : int {
    KEY_LIST_OK = 0,
    KEY_LIST_COMMA_EXPECTED = 1,  // an entry is not followed by ',' or the end
    KEY_LIST_PREMATURE_END = 2,   // fewer than 32 + 1 + 32 characters left for an entry
    KEY_LIST_COLON_EXPECTED = 3,  // no ':' after the 32 digits of a key ID
    KEY_LIST_BAD_DIGIT = 4,       // a character of a key ID or key that is not a hex digit
};

struct key_list_result_t {
    key_list_error_t error = KEY_LIST_OK;
    size_t offset = 0;  // where the error lies in the text: the entry, or the bad character
    char bad_char = 0;  // KEY_LIST_BAD_DIGIT: that character
};

// Reads the list (null or empty: no key). The entries read before an error
// are in *keys (when not null), in order; nothing is printed.
key_list_result_t key_list_parse(const char* text, std::vector<player_key_t>* keys);

// The list as a console or report may show it: each key ID kept where a
// ':' follows it at its place, every other hex digit (key material) '*'.
std::string key_list_masked(const char* text);

// Largest keys file read.
constexpr size_t k_key_list_max_file_size = size_t(1) << 20;

// The key list of a keys file without its trailing white space; false when
// the file cannot be read whole or is larger than a key list can be.
bool key_list_read_file(const char* path, std::string* text);

// The key given for a key ID, or null.
const player_key_t* key_list_find(const std::vector<player_key_t>& keys, const unsigned char kid[16]);
