// Table-driven dispatch of boxes to handlers and the walk over children.
#pragma once

#include "mp4d_buffer.h"

struct mp4d_navigator_t;

typedef mp4d_error_t (*mp4d_handler_fn)(struct mp4d_navigator_t* nav, mp4d_atom_t atom);

// One dispatch row: a 4-character type (or 16-byte uuid) and its handler.
// Tables end with a row whose handler is null (key "dumy").
typedef struct mp4d_callback_t {
    const char* key;
    mp4d_handler_fn handler;
} mp4d_callback_t;

typedef struct mp4d_navigator_t {
    const mp4d_callback_t* atom_hdlr_list;  // 4CC table
    const mp4d_callback_t* uuid_hdlr_list;  // uuid table
    void* p_data;                           // owner state reached by the handlers
    uint32_t depth;                         // handlers of this navigator now running
} mp4d_navigator_t;

// How deep handlers may nest on one navigator. Real files nest about ten
// levels; the limit keeps a file of endlessly nested containers from
// exhausting the stack.
#define MP4D_MAX_BOX_DEPTH 32u

// The empty table.
extern const mp4d_callback_t k_dummy_list[];

void mp4d_navigator_init(mp4d_navigator_t* nav, const mp4d_callback_t* atom_list,
                         const mp4d_callback_t* uuid_list, void* p_data);

// Finds the handler of one box and calls it; 4 when there is none, 3 when
// the box lies deeper than MP4D_MAX_BOX_DEPTH (reported as a failed check;
// the box and its children are not visited).
mp4d_error_t mp4d_dispatch(mp4d_navigator_t* nav, const mp4d_atom_t* atom);

// Walks all children of a container box and dispatches each known one;
// children deeper than MP4D_MAX_BOX_DEPTH are refused as in mp4d_dispatch.
mp4d_error_t mp4d_parse_box(mp4d_navigator_t* nav, mp4d_atom_t atom);

// Finds the index-th (from 0) child of the given type.
mp4d_error_t mp4d_find_atom(const mp4d_atom_t* parent, const char* type, uint32_t index,
                            mp4d_atom_t* child);

// Handler lookup shared by dispatch and the container walk.
mp4d_handler_fn mp4d_find_handler(const mp4d_navigator_t* nav, const mp4d_atom_t* atom);
