/*
 * The shared side of every fragment source: it allocates and frees the demuxer's two memory
 * blocks, reports once when an input ends inside a box, and forwards each operation through the
 * reader's function pointers. A source calls fragment_reader_init before it uses the demuxer and
 * fragment_reader_deinit when it is done. The wrappers check only for a null reader or an unset
 * operation: destroy answers those with 0, the others with -1.
 */
#include "fragment_stream.h"

#include "util.h"

#include <new>

#define VLR_SRC_PATH "src/fragment_stream"

namespace {
// Rounds the byte count up to whole 64-bit words and value-initialises them to zero, so 13 bytes
// become 2 words (16 bytes). A zero size still gets one word, so a successful block is never null;
// a failed allocation gives a null pointer and does not throw.
std::unique_ptr<uint64_t[]> zeroed_block(uint64_t bytes)
{
    const uint64_t words = (bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t);
    return std::unique_ptr<uint64_t[]>(new (std::nothrow) uint64_t[words ? words : 1]());
}
}  // namespace

bool fragment_reader_report_cut(fragment_reader_t* reader, const char* input)
{
    if (reader == nullptr || !reader->cut.present) {
        return false;
    }
    // The record is copied and present is cleared before reporting, so a second call returns false
    // and reports nothing.
    const fragment_reader_cut_t c = reader->cut;
    reader->cut.present = false;
    // The type as it can be printed (bytes of a damaged header may be anything).
    char t[4];
    // Bytes outside printable ASCII become '?', so that a damaged type such as {0x01,'m','d','a'}
    // prints as "?mda".
    for (int k = 0; k < 4; ++k) {
        t[k] = c.type[k] >= 0x20 && c.type[k] < 0x7F ? static_cast<char>(c.type[k]) : '?';
    }
    const unsigned long offset = static_cast<unsigned long>(c.offset);
    const unsigned long available = static_cast<unsigned long>(c.available);
    // A non-zero size means the header was read and the box runs past the end. Zero means even the
    // header is incomplete, so only the leftover byte count can be named.
    if (c.size != 0) {
        check_failed(VLR_SRC_PATH, __LINE__, "box_offset + box_size <= input_size",
                     "%s ends inside the '%c%c%c%c' box at offset %lu: %lu of its %lu bytes are present", input, t[0],
                     t[1], t[2], t[3], offset, available, static_cast<unsigned long>(c.size));
    } else {
        check_failed(VLR_SRC_PATH, __LINE__, "box_offset + box_size <= input_size",
                     "%s ends with %lu byte%s at offset %lu that %s not a whole box", input, available,
                     available == 1 ? "" : "s", offset, available == 1 ? "is" : "are");
    }
    return true;
}

int fragment_reader_init(fragment_reader_t* reader)
{
    if (reader == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint64_t state_size = 0;
    uint64_t scratch_size = 0;
    const int err = mp4d_demuxer_query_mem(&state_size, &scratch_size);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // Both blocks are zeroed before the demuxer sees them. If either allocation fails, both are
    // released and 1 is returned.
    reader->demuxer_state = zeroed_block(state_size);
    reader->demuxer_scratch = zeroed_block(scratch_size);
    if (!reader->demuxer_state || !reader->demuxer_scratch) {
        fragment_reader_deinit(reader);
        return 1;
    }
    // The result is the demuxer's own init code; the reader keeps owning both blocks, which must
    // outlive the demuxer handle.
    return mp4d_demuxer_init(&reader->demuxer, reader->demuxer_state.get(), reader->demuxer_scratch.get());
}

void fragment_reader_deinit(fragment_reader_t* reader)
{
    if (reader == nullptr) {
        return;
    }
    // The handle is cleared before the blocks it was initialised into are freed, so it never
    // refers to freed memory.
    reader->demuxer = nullptr;
    reader->demuxer_state.reset();
    reader->demuxer_scratch.reset();
}

int fragment_reader_destroy(fragment_reader_t* reader)
{
    // A null reader or an unset destroy counts as nothing to do, so this returns 0 rather than -1.
    if (reader == nullptr || reader->destroy == nullptr) {
        return 0;
    }
    return reader->destroy(reader);
}

int fragment_reader_next_atom(fragment_reader_t* reader)
{
    if (reader == nullptr || reader->next_atom == nullptr) {
        return -1;
    }
    return reader->next_atom(reader);
}

int fragment_reader_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time)
{
    if (reader == nullptr || reader->seek == nullptr) {
        return -1;
    }
    return reader->seek(reader, track_id, time, found_time);
}

int fragment_reader_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst)
{
    if (reader == nullptr || reader->load == nullptr) {
        return -1;
    }
    return reader->load(reader, position, size, dst);
}

int fragment_reader_get_offset(fragment_reader_t* reader, uint64_t* position)
{
    if (reader == nullptr || reader->get_offset == nullptr) {
        return -1;
    }
    return reader->get_offset(reader, position);
}

int fragment_reader_get_type(fragment_reader_t* reader, mp4d_ftyp_info_t* type)
{
    if (reader == nullptr || reader->get_type == nullptr) {
        return -1;
    }
    return reader->get_type(reader, type);
}

int fragment_reader_peek(fragment_reader_t* reader, uint64_t position, uint32_t size, const unsigned char** data)
{
    // peek may be unset on purpose; the non-zero answer tells the caller to load the range
    // instead.
    if (reader == nullptr || reader->peek == nullptr) {
        return -1;
    }
    return reader->peek(reader, position, size, data);
}
