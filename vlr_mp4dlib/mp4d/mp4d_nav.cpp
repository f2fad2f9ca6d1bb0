// Dispatch of boxes to handler tables and the generic container walk.
#include "mp4d_nav.h"

#include "util.h"

#include <cstring>

#define VLR_SRC_PATH "src/mp4d_nav"

namespace {

// Calls a handler one level deeper; every walk and dispatch goes through
// here, so recursion through any handler is bounded.
mp4d_error_t call_handler(mp4d_navigator_t* nav, mp4d_handler_fn handler, const mp4d_atom_t& atom)
{
    // The limit is checked before depth is raised, so a box at the limit is refused without
    // running its handler, and depth is lowered again after each call returns.
    VLR_CHECK(nav->depth < MP4D_MAX_BOX_DEPTH, MP4D_E_INVALID_ATOM,
              "Box '%.4s' nested deeper than %u levels, not parsed", reinterpret_cast<const char*>(atom.type),
              MP4D_MAX_BOX_DEPTH);
    ++nav->depth;
    (void)handler(nav, atom);  // a handler's own failure is not propagated
    --nav->depth;
    return MP4D_NO_ERROR;
}

}  // namespace

// Its only row has a null handler, so any search of this table stops at once and finds nothing.
const mp4d_callback_t k_dummy_list[] = {
    {"0123456789abcdef", nullptr},
};

void mp4d_navigator_init(mp4d_navigator_t* nav, const mp4d_callback_t* atom_list,
                         const mp4d_callback_t* uuid_list, void* p_data)
{
    // Null tables are swapped for the placeholder so that the search loops always have a table
    // ending in a null handler.
    nav->atom_hdlr_list = atom_list != nullptr ? atom_list : k_dummy_list;
    nav->uuid_hdlr_list = uuid_list != nullptr ? uuid_list : k_dummy_list;
    nav->p_data = p_data;
    nav->depth = 0;
}

mp4d_handler_fn mp4d_find_handler(const mp4d_navigator_t* nav, const mp4d_atom_t* atom)
{
    // Linear search from the first row; the first match wins.
    if (atom->uuid != nullptr) {
        for (const mp4d_callback_t* row = nav->uuid_hdlr_list; row != nullptr && row->handler != nullptr; ++row) {
            if (std::memcmp(row->key, atom->uuid, 16) == 0) {
                return row->handler;
            }
        }
        return nullptr;
    }
    for (const mp4d_callback_t* row = nav->atom_hdlr_list; row != nullptr && row->handler != nullptr; ++row) {
        if (MP4D_FOURCC_EQ(row->key, atom->type)) {
            return row->handler;
        }
    }
    return nullptr;
}

mp4d_error_t mp4d_dispatch(mp4d_navigator_t* nav, const mp4d_atom_t* atom)
{
    if (nav == nullptr || atom == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    const mp4d_handler_fn handler = mp4d_find_handler(nav, atom);
    // Unlike mp4d_parse_box, which skips children with no handler, a direct dispatch reports them
    // as unknown.
    if (handler == nullptr) {
        return MP4D_E_ATOM_UNKNOWN;
    }
    return call_handler(nav, handler, *atom);
}

mp4d_error_t mp4d_parse_box(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // The walk ends when the parent's payload is used up or the buffer has failed.
    while (buf.remaining != 0 && !mp4d_buffer_failed(&buf)) {
        mp4d_atom_t child;
        const mp4d_error_t err = mp4d_next_atom(&buf, &atom, &child);
        if (err != MP4D_NO_ERROR) {
            return err;  // 2: stray bytes or a child larger than its parent; 3: bad size
        }
        const mp4d_handler_fn handler = mp4d_find_handler(nav, &child);
        if (handler != nullptr && call_handler(nav, handler, child) != MP4D_NO_ERROR) {
            return MP4D_E_INVALID_ATOM;
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_find_atom(const mp4d_atom_t* parent, const char* type, uint32_t index, mp4d_atom_t* child)
{
    if (parent == nullptr || type == nullptr || child == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, parent);
    uint32_t matches = 0;
    while (buf.remaining != 0 && !mp4d_buffer_failed(&buf)) {
        if (mp4d_next_atom(&buf, parent, child) != MP4D_NO_ERROR) {
            return MP4D_E_INVALID_ATOM;
        }
        // Index counts only children of the requested type, from zero: with index 1, the first
        // match is passed over and the second is returned.
        if (MP4D_FOURCC_EQ(child->type, type)) {
            if (matches == index) {
                return MP4D_NO_ERROR;
            }
            ++matches;
        }
    }
    // Here child still holds the last child read, not a match.
    return MP4D_E_ATOM_UNKNOWN;
}
