// Command-line option parser. The whole state lives in one caller-owned
// block; switches are stored with their first dash removed, so "--input"
// is looked up as "-input".
#pragma once

#include <cstdint>

constexpr int VLR_GETPARAM_MAX_ENTRIES = 24;

typedef struct getparam_usage_t {
    const char* name;
    const char* help;
} getparam_usage_t;

typedef struct getparam_switch_t {
    const char* name;   // the argument after its first dash
    const char* value;  // the following argument, or null
    int32_t used;       // consumed by a lookup
} getparam_switch_t;

typedef struct getparam_state {
    int32_t usage_count;
    getparam_usage_t usage_table[VLR_GETPARAM_MAX_ENTRIES];
    int32_t switch_count;  // -1 after finalize or a parse error
    getparam_switch_t switch_table[VLR_GETPARAM_MAX_ENTRIES];
} getparam_state;

typedef getparam_state* vlr_getparam_t;

int vlr_getparam_mem_query(uint64_t* size);
vlr_getparam_t vlr_getparam_open(void* block);
// 0 success; 1 a value without a preceding switch; 2 more than 24 switches.
int vlr_getparam_parse(vlr_getparam_t h, int argc, const char* const* argv);
int vlr_getparam_left(vlr_getparam_t h);
int vlr_getparam_nextremaining(vlr_getparam_t h, const char** name, const char** value);
void vlr_getparam_finalize(vlr_getparam_t h);
// 0 found with value; 6 absent; 8 no value; 9 already consumed.
int vlr_getparam_string(vlr_getparam_t h, const char* name, const char** out, const char* help);
// As the string lookup; 2 when the value is max_len characters or longer.
int vlr_getparam_maxlenstring(vlr_getparam_t h, const char* name, const char** out, uint64_t max_len,
                              const char* help);
// 0 with the flag 0 (absent) or 1 (present without value); 1 when given a
// value or already consumed (flag untouched).
int vlr_getparam_bool(vlr_getparam_t h, const char* name, int32_t* flag, const char* help);
// 0 success; 6 absent; 8 no value; 9 consumed; 1 not a number or overflow;
// 10 minimum not below maximum; 7 value outside [minimum, maximum].
int vlr_getparam_int(vlr_getparam_t h, const char* name, int64_t* value, int64_t minimum, int64_t maximum,
                     const char* help);
void vlr_getparam_usage_show(vlr_getparam_t h, int flag);
