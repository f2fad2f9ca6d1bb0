/*
 * Parses a comma-separated list of 65-character "KID:KEY" entries into 16-byte pairs. It reports
 * the first error with its offset and, for a bad digit, the character itself. It also masks such a
 * list for display, loads a list from a keys file of bounded size, and looks up a key by its key
 * ID. Parsing stops at the first error, and the pairs read before it stay in the vector.
 */
#include "key_list.h"

#include "util.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// 32 hex digits into 16 bytes; the index of the first other character, or
// -1 when all are digits.
int read_hex16(const char* text, unsigned char out[16])
{
    // An even digit overwrites byte i/2 with its high nibble, and the odd digit after it ORs in
    // the low nibble, so "a3" gives 0xa3.
    for (int i = 0; i < 32; ++i) {
        const int v = hex_digit_value(text[i]);
        if (v < 0) {
            return i;
        }
        if (i % 2 == 0) {
            out[i / 2] = static_cast<unsigned char>(v << 4);
        } else {
            out[i / 2] |= static_cast<unsigned char>(v);
        }
    }
    return -1;
}

}  // namespace

key_list_result_t key_list_parse(const char* text, std::vector<player_key_t>* keys)
{
    key_list_result_t r;
    if (text == nullptr) {
        return r;
    }
    const char* p = text;
    bool first = true;
    while (*p != '\0') {
        if (!first) {
            if (*p != ',') {
                r.error = KEY_LIST_COMMA_EXPECTED;
                r.offset = static_cast<size_t>(p - text);
                return r;
            }
            ++p;
        }
        first = false;
        r.offset = static_cast<size_t>(p - text);
        // This length check lets read_hex16 and p[32] index all 65 characters safely. For this
        // error and the colon error, offset stays at the start of the entry. A trailing comma ends
        // here too, because the remainder after it is empty.
        if (std::strlen(p) < 32 + 1 + 32) {
            r.error = KEY_LIST_PREMATURE_END;
            return r;
        }
        if (p[32] != ':') {
            r.error = KEY_LIST_COLON_EXPECTED;
            return r;
        }
        player_key_t pair;
        int bad = read_hex16(p, pair.kid);
        if (bad < 0) {
            bad = read_hex16(p + 33, pair.key);
            // An index from the second read counts from the start of the key, so 33 is added to
            // count from the start of the entry. For example, a bad fifth key digit (index 4)
            // reports entry + 37.
            bad = bad < 0 ? -1 : bad + 33;
        }
        if (bad >= 0) {
            r.error = KEY_LIST_BAD_DIGIT;
            r.offset = static_cast<size_t>(p - text) + static_cast<size_t>(bad);
            r.bad_char = p[bad];
            return r;
        }
        if (keys != nullptr) {
            keys->push_back(pair);
        }
        // The entry's 32 + 1 + 32 characters are consumed, so the next character must be ',' or
        // the terminator.
        p += 65;
    }
    // On success, offset is the length of the text.
    r.offset = static_cast<size_t>(p - text);
    return r;
}

std::string key_list_masked(const char* keys)
{
    std::string text = keys != nullptr ? keys : "";
    // Each entry keeps its key ID when a ':' follows it at its place; every
    // other hex digit of the entry may be key material and is masked.
    size_t entry = 0;
    // The loop uses <= so the last entry is also handled, including an empty one after a trailing
    // comma. Setting entry to end + 1 past the size ends the loop. An empty text makes one pass
    // that masks nothing.
    while (entry <= text.size()) {
        size_t end = text.find(',', entry);
        if (end == std::string::npos) {
            end = text.size();
        }
        // A key ID is kept only when more than 32 characters precede the comma and ':' sits at
        // offset 32. Otherwise the whole entry is masked, for example an entry whose ':' follows
        // 31 digits.
        const bool kid_shown = end - entry > 32 && text[entry + 32] == ':';
        for (size_t k = kid_shown ? entry + 33 : entry; k < end; ++k) {
            if (std::isxdigit(static_cast<unsigned char>(text[k]))) {
                text[k] = '*';
            }
        }
        entry = end + 1;
    }
    return text;
}

bool key_list_read_file(const char* path, std::string* text)
{
    text->clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "rb"), std::fclose);
    if (!f) {
        return false;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f.get())) > 0) {
        // The check runs before append, so a file of exactly the limit is accepted and one more
        // byte fails. The text read so far stays in *text.
        if (text->size() + n > k_key_list_max_file_size) {
            return false;
        }
        text->append(chunk, n);
    }
    if (std::ferror(f.get()) != 0) {
        return false;
    }
    // Trailing white space, such as a final newline, is removed so that key_list_parse does not
    // report a comma expected at the end.
    while (!text->empty() && std::isspace(static_cast<unsigned char>(text->back()))) {
        text->pop_back();
    }
    return true;
}

const player_key_t* key_list_find(const std::vector<player_key_t>& keys, const unsigned char kid[16])
{
    // When key IDs repeat, the first match wins. The returned pointer points into the vector and
    // lasts until the vector reallocates.
    for (const player_key_t& k : keys) {
        if (std::memcmp(k.kid, kid, 16) == 0) {
            return &k;
        }
    }
    return nullptr;
}
