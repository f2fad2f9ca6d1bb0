// Window reads, box headers, the container walk, dispatch and find.
#include "box_writer.h"
#include "mp4d_nav.h"

#include <gtest/gtest.h>

#include <string>

using namespace bw;

namespace {

// Wraps the whole of b in a read window that points at b's bytes rather than holding them, so b
// must outlive every read made through the window.
mp4d_buffer_t window(const Bytes& b)
{
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, b.data(), b.size());
    return buf;
}

// Each field has distinct bytes, so a wrong byte order or a width that takes one byte too many or
// too few changes a value; the 1+2+3+4+8+4 = 22 bytes are used up exactly, leaving remaining at 0
// with no failure.
TEST(Mp4dBuffer, ReadsBigEndianFieldsInOrder)
{
    const Bytes b = cat(u8(0x12), u16(0x3456), u24(0x789ABC), u32(0xDEADBEEF), u64(0x0102030405060708ull), str("moov"));
    mp4d_buffer_t buf = window(b);
    EXPECT_EQ(mp4d_read_u8(&buf), 0x12);
    EXPECT_EQ(mp4d_read_u16(&buf), 0x3456);
    EXPECT_EQ(mp4d_read_u24(&buf), 0x789ABCu);
    EXPECT_EQ(mp4d_read_u32(&buf), 0xDEADBEEFu);
    EXPECT_EQ(mp4d_read_u64(&buf), 0x0102030405060708ull);
    unsigned char cc[4];
    mp4d_read_fourcc(&buf, cc);
    EXPECT_TRUE(MP4D_FOURCC_EQ(cc, "moov"));
    EXPECT_EQ(buf.remaining, 0u);
    EXPECT_FALSE(mp4d_buffer_failed(&buf));
}

// The window is 3+4 = 7 bytes, so after the skip the u32 is one byte short and returns all ones.
TEST(Mp4dBuffer, ShortReadFailsAndStaysFailed)
{
    const Bytes b = cat(u24(0x010203), u32(0x04050607));
    mp4d_buffer_t buf = window(b);
    mp4d_skip_bytes(&buf, 4);  // 3 bytes left of the u32
    EXPECT_EQ(buf.remaining, 3u);
    EXPECT_EQ(mp4d_read_u32(&buf), 0xFFFFFFFFu);
    EXPECT_TRUE(mp4d_buffer_failed(&buf));
    // Every later read fails, even one that would have fitted before.
    EXPECT_EQ(mp4d_read_u8(&buf), 0xFF);
    EXPECT_EQ(mp4d_read_u16(&buf), 0xFFFF);
    // A failed u24 read yields the 32-bit all-ones value, not 0xFFFFFF.
    EXPECT_EQ(mp4d_read_u24(&buf), 0xFFFFFFFFu);
    EXPECT_EQ(mp4d_read_u64(&buf), ~uint64_t(0));
    unsigned char cc[4] = {1, 2, 3, 4};
    mp4d_read_fourcc(&buf, cc);
    // On failure the fourcc and plain reads zero-fill the destination instead of leaving its old
    // bytes.
    EXPECT_EQ(cc[0] | cc[1] | cc[2] | cc[3], 0);
    unsigned char dst[3] = {9, 9, 9};
    mp4d_read(&buf, dst, 3);
    EXPECT_EQ(dst[0] | dst[1] | dst[2], 0);
}

// Skipping 5 bytes in a 4-byte window fails and leaves the cursor where it was, at the start of
// the window.
TEST(Mp4dBuffer, SkipPastEndKeepsCursor)
{
    const Bytes b = zeros(4);
    mp4d_buffer_t buf = window(b);
    mp4d_skip_bytes(&buf, 5);
    EXPECT_TRUE(mp4d_buffer_failed(&buf));
    EXPECT_EQ(buf.cursor, b.data());
}

// Seek offsets count from the start of the window, not from the cursor: after skipping 2 of 4
// bytes, seeking to 3 leaves 1 byte, the value 4. An offset equal to the length, which would leave
// nothing to read, fails.
TEST(Mp4dBuffer, SeekMustLandStrictlyInsideTheWindow)
{
    const Bytes b = cat(u8(1), u8(2), u8(3), u8(4));
    mp4d_buffer_t buf = window(b);
    mp4d_skip_bytes(&buf, 2);
    mp4d_seek(&buf, 3);
    EXPECT_EQ(buf.remaining, 1u);
    EXPECT_EQ(mp4d_read_u8(&buf), 4);
    mp4d_seek(&buf, 0);  // back to the start
    EXPECT_EQ(buf.remaining, 4u);
    mp4d_seek(&buf, 4);  // equal to the window length
    EXPECT_TRUE(mp4d_buffer_failed(&buf));
}

// One header case: the input, how many of its bytes to hand over, and the expected result, header
// size, payload size and flags.
struct HeaderCase {
    const char* name;
    Bytes data;
    uint64_t length;  // bytes supplied (0: all)
    mp4d_error_t result;
    uint32_t header_size;
    uint64_t size;
    uint32_t flags;
};

class AtomHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AtomHeader, ParsesSizeForms)
{
    const HeaderCase& c = GetParam();
    mp4d_atom_t atom;
    const uint64_t length = c.length ? c.length : c.data.size();
    // The atom fields are checked even when the parse fails, so the failing cases also fix what an
    // unsuccessful parse leaves in the atom.
    EXPECT_EQ(mp4d_parse_atom_header(c.data.data(), length, &atom), c.result);
    EXPECT_EQ(atom.header_size, c.header_size);
    EXPECT_EQ(atom.size, c.size);
    EXPECT_EQ(atom.flags, c.flags);
}

const Bytes k_uuid = str("0123456789ABCDEF");

// Worked sizes: a plain 12-byte box has an 8-byte header and 4 payload bytes; a 64-bit size makes
// the header 16; a uuid box adds its 16-byte type for 24; "uuid64" is 4+4+8+16 = 32 header bytes
// of a declared 34, leaving 2.
INSTANTIATE_TEST_SUITE_P(
    Forms, AtomHeader,
    ::testing::Values(
        HeaderCase{"plain", box("free", zeros(4)), 0, MP4D_NO_ERROR, 8, 4, 0},
        HeaderCase{"size0_runs_to_end", cat(box_sized(0, "mdat"), zeros(10)), 0, MP4D_NO_ERROR, 8, 10,
                   MP4D_ATOM_FLAG_SIZE0},
        HeaderCase{"size64", box64("mdat", zeros(5)), 0, MP4D_NO_ERROR, 16, 5, MP4D_ATOM_FLAG_SIZE64},
        HeaderCase{"size64_only_12_bytes", box64("mdat", zeros(5)), 12, MP4D_E_BUFFER_TOO_SMALL, 16, 12,
                   MP4D_ATOM_FLAG_SIZE64},
        HeaderCase{"size_smaller_than_header", box_sized(4, "free", zeros(8)), 0, MP4D_E_INVALID_ATOM, 8, 4, 0},
        HeaderCase{"short_header", zeros(5), 0, MP4D_E_BUFFER_TOO_SMALL, 8, 5, 0},
        HeaderCase{"incomplete_payload", box("free", zeros(20)), 12, MP4D_E_BUFFER_TOO_SMALL, 8, 20, 0},
        HeaderCase{"uuid", uuid_box(k_uuid, zeros(3)), 0, MP4D_NO_ERROR, 24, 3, 0},
        HeaderCase{"uuid64", cat(u32(1), str("uuid"), u64(32 + 2), k_uuid, zeros(2)), 0, MP4D_NO_ERROR, 32, 2,
                   MP4D_ATOM_FLAG_SIZE64},
        HeaderCase{"uuid_truncated_type", uuid_box(k_uuid, zeros(3)), 12, MP4D_E_BUFFER_TOO_SMALL, 24, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// For a uuid box, uuid points at the 16 bytes after size and type and the payload starts 24 bytes
// in; a header parsed on its own has no parent, and a plain box leaves uuid null.
TEST(AtomHeaderDetail, UuidPointsAtExtendedTypeAndPayloadFollows)
{
    const Bytes b = uuid_box(k_uuid, str("xy"));
    mp4d_atom_t atom;
    ASSERT_EQ(mp4d_parse_atom_header(b.data(), b.size(), &atom), MP4D_NO_ERROR);
    ASSERT_NE(atom.uuid, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(atom.uuid), 16), "0123456789ABCDEF");
    EXPECT_EQ(atom.payload, b.data() + 24);
    EXPECT_EQ(atom.parent, nullptr);

    const Bytes plain = box("moov");
    ASSERT_EQ(mp4d_parse_atom_header(plain.data(), plain.size(), &atom), MP4D_NO_ERROR);
    EXPECT_EQ(atom.uuid, nullptr);
}

// A null data pointer or a null output atom is refused before anything is read.
TEST(AtomHeaderDetail, NullArgumentsAreRejected)
{
    const Bytes b = box("free");
    mp4d_atom_t atom;
    EXPECT_EQ(mp4d_parse_atom_header(nullptr, 8, &atom), MP4D_E_WRONG_ARGUMENT);
    EXPECT_EQ(mp4d_parse_atom_header(b.data(), b.size(), nullptr), MP4D_E_WRONG_ARGUMENT);
}

// The boxes take 10, 8 and 18 bytes, 36 in all; with 33 in the window the third is 3 bytes short
// and reports too small although its header fits. Each returned atom records the parent passed in.
TEST(NextAtom, AdvancesPastWholeBoxesAndStopsOnShortData)
{
    const Bytes b = cat(box("aaaa", zeros(2)), box("bbbb"), box("cccc", zeros(10)));
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, b.data(), b.size() - 3);  // last box cut
    mp4d_atom_t parent{};
    mp4d_atom_t atom;
    ASSERT_EQ(mp4d_next_atom(&buf, &parent, &atom), MP4D_NO_ERROR);
    EXPECT_TRUE(MP4D_FOURCC_EQ(atom.type, "aaaa"));
    EXPECT_EQ(atom.parent, &parent);
    ASSERT_EQ(mp4d_next_atom(&buf, &parent, &atom), MP4D_NO_ERROR);
    EXPECT_TRUE(MP4D_FOURCC_EQ(atom.type, "bbbb"));
    EXPECT_EQ(mp4d_next_atom(&buf, &parent, &atom), MP4D_E_BUFFER_TOO_SMALL);
}

// Records which handler saw which box.
std::string g_trace;

// Returns an error so that the walk tests can show the container walk still ends in success,
// whatever a handler returns.
mp4d_error_t trace_a(mp4d_navigator_t*, mp4d_atom_t atom)
{
    g_trace += "A:" + std::string(reinterpret_cast<const char*>(atom.type), 4) + ";";
    return MP4D_E_INVALID_ATOM;  // must not propagate
}

mp4d_error_t trace_b(mp4d_navigator_t*, mp4d_atom_t atom)
{
    g_trace += "B:" + std::string(reinterpret_cast<const char*>(atom.type), 4) + ";";
    return MP4D_NO_ERROR;
}

// Reports the type of the box's parent, which is set only when the walk descends into a nested
// container; for an atom with no parent this would dereference null.
mp4d_error_t trace_parent(mp4d_navigator_t*, mp4d_atom_t atom)
{
    g_trace += "P:" + std::string(reinterpret_cast<const char*>(atom.parent->type), 4) + ";";
    return MP4D_NO_ERROR;
}

// Rows are tried in order and the first whose type matches wins, so the second "kid1" row never
// runs; "ctnr" maps to mp4d_parse_box so that a nested container is walked in turn.
const mp4d_callback_t k_test_list[] = {
    {"kid1", trace_a}, {"kid1", trace_b}, {"kid2", trace_b}, {"ctnr", mp4d_parse_box}, {"leaf", trace_parent},
    {"dumy", nullptr},
};

// Keyed by the 16-byte extended type: uuid children are matched here rather than by fourcc, and
// the handler then sees the type "uuid".
const mp4d_callback_t k_test_uuid_list[] = {
    {"0123456789ABCDEF", trace_b},
    {"dumy", nullptr},
};

// Each test starts with an empty trace and a navigator over both tables; walk parses the header of
// the whole container and lets mp4d_parse_box visit its children.
class Walk : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_trace.clear();
        mp4d_navigator_init(&nav, k_test_list, k_test_uuid_list, nullptr);
    }
    mp4d_error_t walk(const Bytes& container)
    {
        mp4d_atom_t atom;
        EXPECT_EQ(mp4d_parse_atom_header(container.data(), container.size(), &atom), MP4D_NO_ERROR);
        return mp4d_parse_box(&nav, atom);
    }
    mp4d_navigator_t nav;
};

// "kid1" matches two rows but only trace_a runs, and its error does not reach the caller.
TEST_F(Walk, FirstMatchingRowWinsAndHandlerErrorsDoNotPropagate)
{
    EXPECT_EQ(walk(box("ctnr", box("kid1"), box("kid2"))), MP4D_NO_ERROR);
    EXPECT_EQ(g_trace, "A:kid1;B:kid2;");
}

// The unknown "zzzz" box and the uuid box whose id is in no table are passed over without ending
// the walk.
TEST_F(Walk, UnknownChildIsSkippedAndUuidChildUsesUuidTable)
{
    EXPECT_EQ(walk(box("ctnr", box("zzzz", zeros(3)), uuid_box(k_uuid), uuid_box(str("fedcba9876543210")),
                       box("kid2"))),
              MP4D_NO_ERROR);
    EXPECT_EQ(g_trace, "B:uuid;B:kid2;");
}

TEST_F(Walk, NestedContainerSetsParent)
{
    EXPECT_EQ(walk(box("ctnr", box("ctnr", box("leaf")))), MP4D_NO_ERROR);
    EXPECT_EQ(g_trace, "P:ctnr;");
}

// 1 to 7 leftover bytes, fewer than a box header, make the walk report too small, but only after
// the complete child before them has been handled.
TEST_F(Walk, StrayBytesEndTheWalkAfterCompleteChildren)
{
    for (size_t stray = 1; stray <= 7; ++stray) {
        g_trace.clear();
        EXPECT_EQ(walk(box("ctnr", box("kid2"), zeros(stray))), MP4D_E_BUFFER_TOO_SMALL) << stray;
        EXPECT_EQ(g_trace, "B:kid2;") << stray;
    }
}

// A child declaring 4 bytes, less than its own 8-byte header, ends the walk as invalid; one
// claiming 100 bytes inside an 8-byte payload ends it as too small before its handler runs. The
// trace is not cleared between the two walks, so it holds only the first walk's child.
TEST_F(Walk, BadChildSizesEndTheWalk)
{
    EXPECT_EQ(walk(box("ctnr", box("kid2"), box_sized(4, "kid2"))), MP4D_E_INVALID_ATOM);
    EXPECT_EQ(walk(box("ctnr", box_sized(100, "kid2"))), MP4D_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(g_trace, "B:kid2;");
}

// Dispatch on a type found in no row gives unknown; a navigator set up with null tables gets
// k_dummy_list, against which even "kid2" is unknown.
TEST_F(Walk, DispatchReportsUnknownBoxesAndEmptyTables)
{
    const Bytes b = box("nope");
    mp4d_atom_t atom;
    ASSERT_EQ(mp4d_parse_atom_header(b.data(), b.size(), &atom), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_dispatch(&nav, &atom), MP4D_E_ATOM_UNKNOWN);
    mp4d_navigator_t empty;
    mp4d_navigator_init(&empty, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.atom_hdlr_list, k_dummy_list);
    const Bytes k = box("kid2");
    ASSERT_EQ(mp4d_parse_atom_header(k.data(), k.size(), &atom), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_dispatch(&empty, &atom), MP4D_E_ATOM_UNKNOWN);
    EXPECT_EQ(mp4d_dispatch(&nav, &atom), MP4D_NO_ERROR);
    EXPECT_EQ(g_trace, "B:kid2;");
}

// The index counts only children of the requested type, from 0: "trak" index 1 is the second one
// (payload 2), and index 2 runs past both. "uuid" finds the uuid box by its fourcc.
TEST(FindAtom, CountsMatchesByType)
{
    const Bytes b = box("ctnr", box("trak", u8(1)), box("free"), box("trak", u8(2)), uuid_box(k_uuid, u8(3)));
    mp4d_atom_t parent;
    ASSERT_EQ(mp4d_parse_atom_header(b.data(), b.size(), &parent), MP4D_NO_ERROR);
    mp4d_atom_t child;
    ASSERT_EQ(mp4d_find_atom(&parent, "trak", 1, &child), MP4D_NO_ERROR);
    EXPECT_EQ(child.payload[0], 2);
    EXPECT_EQ(child.parent, &parent);
    EXPECT_EQ(mp4d_find_atom(&parent, "trak", 2, &child), MP4D_E_ATOM_UNKNOWN);
    ASSERT_EQ(mp4d_find_atom(&parent, "uuid", 0, &child), MP4D_NO_ERROR);
    EXPECT_EQ(child.payload[0], 3);

    const Bytes single = box("ctnr", box("trak"));
    ASSERT_EQ(mp4d_parse_atom_header(single.data(), single.size(), &parent), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_find_atom(&parent, "trak", 1, &child), MP4D_E_ATOM_UNKNOWN);

    // A child too small for its own header, met before any match, turns the search into invalid
    // atom instead of unknown.
    const Bytes damaged = box("ctnr", box("free"), box_sized(3, "trak"));
    ASSERT_EQ(mp4d_parse_atom_header(damaged.data(), damaged.size(), &parent), MP4D_NO_ERROR);
    EXPECT_EQ(mp4d_find_atom(&parent, "trak", 0, &child), MP4D_E_INVALID_ATOM);
}

}  // namespace
