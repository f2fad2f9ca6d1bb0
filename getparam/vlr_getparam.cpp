/*
 * Parses a command line into a caller-owned getparam_state and answers lookups against it. The
 * expected order is: query the size, open the block, parse argv, then look switches up by name.
 * Each lookup consumes the first unused entry with that name and records the name and help text
 * for the usage list. Afterwards, left, nextremaining and usage_show report whatever no lookup
 * consumed. A switch_count of -1, set by a parse error or by finalize, makes every lookup find
 * nothing.
 */
#include "vlr_getparam.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These codes are the numbers the header documents for each call.
enum : int {
    GP_OK = 0,
    GP_BAD = 1,
    GP_TOO_LONG = 2,
    GP_ABSENT = 6,
    GP_RANGE = 7,
    GP_NO_VALUE = 8,
    GP_CONSUMED = 9,
    GP_BAD_LIMITS = 10,
};

// Every lookup registers its option for the usage list; registrations past
// the table's capacity are dropped rather than written out of bounds.
void register_usage(vlr_getparam_t h, const char* name, const char* help)
{
    if (h->usage_count >= 0 && h->usage_count < VLR_GETPARAM_MAX_ENTRIES) {
        h->usage_table[h->usage_count].name = name;
        h->usage_table[h->usage_count].help = help;
        ++h->usage_count;
    }
}

// Consumes the first unused entry of that name. Returns GP_OK with the
// entry, GP_CONSUMED when all such entries are used, GP_ABSENT when none.
int consume(vlr_getparam_t h, const char* name, getparam_switch_t** entry)
{
    // seen tells apart a name whose entries are all used (9) from a name never given (6). Repeated
    // switches are handed out in command-line order.
    bool seen = false;
    for (int32_t i = 0; i < h->switch_count; ++i) {
        getparam_switch_t* s = &h->switch_table[i];
        if (std::strcmp(s->name, name) != 0) {
            continue;
        }
        if (!s->used) {
            s->used = 1;
            *entry = s;
            return GP_OK;
        }
        seen = true;
    }
    return seen ? GP_CONSUMED : GP_ABSENT;
}

bool is_switch(const char* arg)
{
    // "-5" counts as a value. A lone "-" counts as a switch, because its second character is the
    // terminator.
    return arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

int vlr_getparam_mem_query(uint64_t* size)
{
    if (size != nullptr) {
        *size = sizeof(getparam_state);
    }
    return 0;
}

vlr_getparam_t vlr_getparam_open(void* block)
{
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(getparam_state));
    return static_cast<vlr_getparam_t>(block);
}

int vlr_getparam_parse(vlr_getparam_t h, int argc, const char* const* argv)
{
    // Both counts are reset first, so a second parse on the same block starts fresh. With argc
    // below 2 the result is zero switches.
    h->usage_count = 0;
    h->switch_count = 0;
    if (argc < 2) {
        return 0;
    }
    int32_t stored = 0;
    bool expect_value = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) {
            break;
        }
        if (is_switch(arg)) {
            // The capacity check comes before the write. A twenty-fifth switch fails with 2, and
            // switch_count becomes -1.
            if (stored == VLR_GETPARAM_MAX_ENTRIES) {
                h->switch_count = -1;
                return 2;
            }
            h->switch_table[stored].name = arg + 1;
            h->switch_table[stored].value = nullptr;
            h->switch_table[stored].used = 0;
            ++stored;
            expect_value = true;
        } else {
            // A value is accepted only directly after a switch. After one value, expect_value
            // drops, so a second value in a row fails with 1.
            if (!expect_value) {
                h->switch_count = -1;
                return 1;
            }
            // stored is at least 1 here, because expect_value is set only after a switch has been
            // stored.
            h->switch_table[stored - 1].value = arg;
            expect_value = false;
        }
    }
    h->switch_count = stored;
    return 0;
}

int vlr_getparam_left(vlr_getparam_t h)
{
    // The value 0 or -1 is passed through as it is, so callers can tell a parse error or finalize
    // apart from nothing being left.
    if (h->switch_count <= 0) {
        return h->switch_count;
    }
    int left = 0;
    for (int32_t i = 0; i < h->switch_count; ++i) {
        left += h->switch_table[i].used ? 0 : 1;
    }
    return left;
}

int vlr_getparam_nextremaining(vlr_getparam_t h, const char** name, const char** value)
{
    for (int32_t i = 0; i < h->switch_count; ++i) {
        getparam_switch_t* s = &h->switch_table[i];
        // Marking the entry as used makes each call yield the next leftover entry in order.
        if (!s->used) {
            s->used = 1;
            if (name != nullptr) {
                *name = s->name;
            }
            if (value != nullptr) {
                *value = s->value;
            }
            return GP_OK;
        }
    }
    return GP_ABSENT;
}

void vlr_getparam_finalize(vlr_getparam_t h)
{
    h->switch_count = -1;
}

int vlr_getparam_string(vlr_getparam_t h, const char* name, const char** out, const char* help)
{
    getparam_switch_t* entry = nullptr;
    int result = consume(h, name, &entry);
    // out is written only when an entry was found. It becomes null when the switch had no value,
    // and that case returns 8.
    if (result == GP_OK) {
        *out = entry->value;
        if (entry->value == nullptr) {
            result = GP_NO_VALUE;
        }
    }
    // Registration happens whatever the result, so the usage list shows every option that was
    // asked for.
    register_usage(h, name, help);
    return result;
}

int vlr_getparam_maxlenstring(vlr_getparam_t h, const char* name, const char** out, uint64_t max_len,
                              const char* help)
{
    int result = vlr_getparam_string(h, name, out, help);
    // The length must stay below max_len. With max_len 4, "123" is accepted and "1234" is refused.
    if (result == GP_OK && std::strlen(*out) >= max_len) {
        *out = nullptr;
        result = GP_TOO_LONG;
    }
    return result;
}

int vlr_getparam_bool(vlr_getparam_t h, const char* name, int32_t* flag, const char* help)
{
    getparam_switch_t* entry = nullptr;
    const int found = consume(h, name, &entry);
    int result = GP_OK;
    if (found == GP_OK) {
        // A flag followed by a value is refused, and the flag keeps its old value.
        if (entry->value != nullptr) {
            result = GP_BAD;
        } else {
            *flag = 1;
        }
    } else if (found == GP_CONSUMED) {
        result = GP_BAD;
    } else {
        *flag = 0;
    }
    register_usage(h, name, help);
    return result;
}

int vlr_getparam_int(vlr_getparam_t h, const char* name, int64_t* value, int64_t minimum, int64_t maximum,
                     const char* help)
{
    const char* text = nullptr;
    const int result = vlr_getparam_string(h, name, &text, help);
    if (result != GP_OK) {
        return result;
    }
    char* end = nullptr;
    // errno is cleared so that any ERANGE seen afterwards comes from this conversion.
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0') {
        return GP_BAD;
    }
    // Overflow clamps to LLONG_MAX or LLONG_MIN. Those values are therefore rejected even when
    // they were written exactly.
    if (errno == ERANGE || v == LLONG_MAX || v == LLONG_MIN) {
        return GP_BAD;
    }
    // Limits of 0 and 0 mean no range check. Otherwise the bounds are inclusive, and *value is
    // written only on success.
    if (minimum != 0 || maximum != 0) {
        if (minimum >= maximum) {
            return GP_BAD_LIMITS;
        }
        if (v > maximum || v < minimum) {
            return GP_RANGE;
        }
    }
    *value = v;
    return GP_OK;
}

void vlr_getparam_usage_show(vlr_getparam_t h, int flag)
{
    if (flag) {
        for (int32_t i = 0; i < h->switch_count; ++i) {
            if (!h->switch_table[i].used) {
                std::printf("Unknown or duplicated switch: -%s\n", h->switch_table[i].name);
            }
        }
    }
    // The capacity bound keeps the loop inside usage_table whatever usage_count holds.
    for (int32_t i = 0; i < h->usage_count && i < VLR_GETPARAM_MAX_ENTRIES; ++i) {
        std::printf("-%s %s\n", h->usage_table[i].name, h->usage_table[i].help);
    }
}
