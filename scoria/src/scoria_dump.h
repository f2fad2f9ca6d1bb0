// The box dump: a walk over nested boxes driven by dump tables, and one
// routine per known box that prints the box's fields read again from its
// bytes, most significant bit first.
#pragma once

#include "dump_output.h"
#include "mp4d_buffer.h"

#include <cstdint>

struct dump_ctx_t;

// A dump routine prints the fields (and children) of one box.
typedef int (*dump_fn)(const mp4d_atom_t* atom, dump_ctx_t* ctx);

// One dump table row; tables end with a row whose routine is null ("dumy").
typedef struct dump_entry_t {
    const char* key;
    dump_fn fn;
} dump_entry_t;

// Output state carried through the routines of one top-level box.
typedef struct dump_output_state_t {
    int32_t depth;                   // indentation depth
    uint32_t last_sample_count;      // from the last "stsz" or "trun"
    uint32_t has_sample_count;       // 1 once one of them was seen
    unsigned char handler_type[4];   // from the "hdlr" of "mdia" or "meta"
    uint32_t is_xml;                 // 1 for the XML syntax
} dump_output_state_t;

// Dump context, one per top-level box. The bit reader lives in each
// routine (it reads that box's payload); the context keeps what crosses
// between boxes.
typedef struct dump_ctx_t {
    const dump_entry_t* atom_table;  // table of the walk in progress
    const dump_entry_t* uuid_table;  // always the empty table
    dump_output_state_t out_state;
    dump_printer_t* printer;
} dump_ctx_t;

// Dump tables (exposed for the structure tests).
extern const dump_entry_t k_dump_top_list[];
extern const dump_entry_t k_dump_uuid_list[];

// Walks must not nest deeper than this; the tables themselves never lead
// deeper than a dozen levels (no table reaches a box that leads back to it).
constexpr int32_t k_dump_max_depth = 64;

// Dumps one top-level box: its tags at depth 0 and its fields and children.
int scoria_dump_atom(const mp4d_atom_t* atom, dump_printer_t* printer);

// Runs the child walk over the payload of parent from byte offset on,
// with the given table. Returns 0 when the payload was used up, otherwise
// the result of the header that stopped it.
int dump_children(dump_ctx_t* ctx, const mp4d_atom_t* parent, uint64_t offset, const dump_entry_t* table);

// Looks a type up in a table; null when the table has no routine for it.
dump_fn dump_find(const dump_entry_t* table, const unsigned char type[4]);

// Dumps every top-level box found in a memory buffer (used by the tests
// and the fuzz target; the program itself reads through the file stream).
// Returns 0, or the header result that stopped the walk.
int scoria_dump_buffer(const unsigned char* data, uint64_t size, dump_printer_t* printer);
