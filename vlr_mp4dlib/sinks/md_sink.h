// Metadata writer: turns metadata boxes into text on an output stream.
// iTunes item lists become a small XML document, "xml " boxes are copied
// as text, "ainf" boxes become four lines and ID3v2 tags a hex dump.
#pragma once

#include "mp4d_demux.h"

#include <cstdio>

extern const mp4d_callback_t k_dispatcher_metadata[];

// One row of the iTunes item names.
typedef struct md_itunes_tag_t {
    const char* type;  // 4 bytes; "\xa9" stands for the copyright sign
    const char* name;
} md_itunes_tag_t;

extern const md_itunes_tag_t k_itunes_tags[20];

// -1 when out is null; otherwise writes the box of the record and returns 0.
int metadata_write(FILE* out, const mp4d_metadata_t* md);
// The three letters of a packed ISO 639-2/T language code.
void md_language_letters(uint16_t language, char letters[4]);

int md_write_id32(const mp4d_id3v2_tag_t* tag, FILE* out);

mp4d_error_t md_write_xml(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t md_write_ainf(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t md_write_ilst(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t md_write_itunes_atom(mp4d_navigator_t* nav, mp4d_atom_t atom);
mp4d_error_t md_write_itunes_data(mp4d_navigator_t* nav, mp4d_atom_t atom);
