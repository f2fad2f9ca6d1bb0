// The field helpers of dump_box_t that have a body: strings and byte runs.
#include "dump_fields.h"

#include <vector>

void dump_box_t::str(const char* name, uint64_t limit)
{
    std::vector<unsigned char> text;
    // Strings start on a whole byte and end at the payload end or at start + limit, whichever
    // comes first.
    r.align();
    const uint64_t start = r.byte_pos();
    uint64_t end = r.size();
    if (limit < end - start) {
        end = start + limit;
    }
    uint64_t i = start;
    while (i < end && r.data()[i] != 0) {
        ++i;
    }
    text.assign(r.data() + start, r.data() + i);
    // The reader moves past the NUL when one is found; otherwise it stops at the end and the text
    // without its terminator is printed.
    r.seek(i < end ? i + 1 : end);
    p->string_field(depth(), name, text.data(), text.size());
}

void dump_box_t::hex(const char* name, uint64_t n)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(n < r.bytes_left() + 1 ? n : r.bytes_left() + 1);
    for (uint64_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<unsigned char>(r.read(8)));
    }
    p->hex_field(depth(), name, bytes.data(), bytes.size());
}
