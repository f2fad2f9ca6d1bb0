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

// One row of the table of "uuid" boxes, keyed by the 16-byte extended type.
typedef struct dump_uuid_entry_t {
    unsigned char key[16];
    dump_fn fn;
} dump_uuid_entry_t;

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
    const dump_uuid_entry_t* uuid_table;  // "uuid" boxes known by their extended type
    dump_output_state_t out_state;
    dump_printer_t* printer;
    // Box positions for the opening tags (show_offsets set): the file
    // offset of the top-level box and where its payload lies in memory.
    uint32_t show_offsets;
    uint64_t top_offset;
    uint32_t top_header_size;
    const unsigned char* top_payload;
    // End of the bytes present when the top-level box runs past the end of
    // the data, else null; boxes reaching it are dumped as far as they go.
    const unsigned char* cut_end;
    uint32_t truncated;  // set once a truncation line was printed
} dump_ctx_t;

// Dump tables (exposed for the structure tests).
extern const dump_entry_t k_dump_top_list[];
extern const dump_uuid_entry_t k_dump_uuid_list[];

// Walks must not nest deeper than this; the tables themselves never lead
// deeper than a dozen levels (no table reaches a box that leads back to it).
constexpr int32_t k_dump_max_depth = 64;

// Where and how one top-level box is dumped.
typedef struct dump_top_t {
    uint64_t offset;         // file offset of the box header
    uint32_t show_offsets;   // 1: offset and header size in every opening tag
    uint64_t claimed_size;   // payload size the header states; when larger than
                             // the atom's size the box was cut by the end of the data
} dump_top_t;

// Dumps one top-level box: its tags at depth 0 and its fields and children.
int scoria_dump_atom(const mp4d_atom_t* atom, dump_printer_t* printer);
// The same with a position and a possible truncation; returns 1 when a
// truncation line was printed, else 0.
int scoria_dump_atom_at(const mp4d_atom_t* atom, dump_printer_t* printer, const dump_top_t* top);

// Exit status of a run whose input was damaged (a box cut by the end of the file).
constexpr int k_scoria_damaged_input = 65;

// Runs the child walk over the payload of parent from byte offset on,
// with the given table. Returns 0 when the payload was used up, otherwise
// the result of the header that stopped it.
int dump_children(dump_ctx_t* ctx, const mp4d_atom_t* parent, uint64_t offset, const dump_entry_t* table);

// Looks a type up in a table; null when the table has no routine for it.
dump_fn dump_find(const dump_entry_t* table, const unsigned char type[4]);

// Dumps every top-level box found in a memory buffer (used by the tests
// and the fuzz target; the program itself reads through the file stream).
// Returns 0, or the header result that stopped the walk; a last box cut by
// the end of the buffer is dumped as far as it goes and gives
// k_scoria_damaged_input.
int scoria_dump_buffer(const unsigned char* data, uint64_t size, dump_printer_t* printer, bool show_offsets = false);

// Parses a box header at data (size bytes present) without checking that
// the payload fits; false when the header itself does not fit or is invalid.
bool dump_cut_header(const unsigned char* data, uint64_t size, mp4d_atom_t* atom, uint64_t* claimed_payload);
