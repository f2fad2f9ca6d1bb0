// The shared bit reader: reads of every width at every bit offset against a
// bit-at-a-time reference over bytes and 16-bit words, each past-the-end
// policy, the sticky failure, peek, skip, rewind, seek and alignment.
#include "bit_reader.h"
#include "bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Short names for the three past-the-end policies, used both as template arguments and as switch
// cases in the tests below.
constexpr vlr_past_end k_zeros = vlr_past_end::zeros;
constexpr vlr_past_end k_ones = vlr_past_end::ones;
constexpr vlr_past_end k_refuse = vlr_past_end::refuse;

// n bits from bit pos, one bit at a time; bits at or after size_bits are
// the fill bit.
template <typename Unit>
uint64_t reference_bits(const std::vector<Unit>& d, uint64_t size_bits, uint64_t pos, unsigned n, uint32_t fill)
{
    constexpr unsigned unit_bits = sizeof(Unit) * 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t p = pos + i;
        // Bit p lies in unit p / unit_bits, counted from its most significant bit; for bytes, p =
        // 10 is bit 1 of d[1], taken by shifting right 8 - 1 - 2 = 5.
        const uint32_t bit = p < size_bits ? (d[p / unit_bits] >> (unit_bits - 1 - p % unit_bits)) & 1u : fill;
        // Each new bit goes in at the bottom, so the first bit read ends up most significant, the
        // order the reader is expected to use.
        v = (v << 1) | bit;
    }
    return v;
}

// 13 bytes and 7 words of mixed bits (no run of equal bytes).
const std::vector<uint8_t> k_bytes = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x81, 0x7E, 0x24, 0xDB, 0x55, 0xC3, 0x18, 0xE7};
const std::vector<uint16_t> k_words = {0x0B77, 0xA53C, 0xF00F, 0x9681, 0x7E24, 0xDB55, 0xC318};

// Every start bit of the data, a little past its end too, for one width and
// one policy: value, position and failure flag as the policy defines them.
template <typename Unit, vlr_past_end Policy>
void check_width(const std::vector<Unit>& d, unsigned n)
{
    constexpr unsigned unit_bits = sizeof(Unit) * 8;
    const uint64_t size_bits = d.size() * unit_bits;
    // Starts run three bits past size_bits, so reads that begin after the last bit are covered
    // too: 0 to 107 for the 104 bits of k_bytes.
    for (uint64_t start = 0; start <= size_bits + 3; ++start) {
        vlr_basic_bit_reader<Unit, Policy> r(d.data(), d.size(), start);
        // For example an 8-bit read from start 97 of 104 bits needs bits up to 105, so it does not
        // fit.
        const bool fits = start + n <= size_bits;
        // Widths above 32 go through read64, because read returns at most 32 bits (see the
        // width_above_32_reads_32 row).
        const uint64_t got = n <= 32 ? r.read(n) : r.read64(n);
        SCOPED_TRACE("start bit " + std::to_string(start));
        // A refusing reader reads nothing on a read that does not fit: it returns 0 and keeps its
        // position; the filling policies append fill bits and advance the full n.
        if (Policy == k_refuse && !fits) {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(r.position(), start);
        } else {
            EXPECT_EQ(got, reference_bits(d, size_bits, start, n, Policy == k_ones ? 1 : 0));
            EXPECT_EQ(r.position(), start + n);
        }
        // Under every policy the failure flag is set exactly when the read does not fit, even when
        // a fill value was returned.
        EXPECT_EQ(r.failed(), !fits);
    }
}

// Parameterised by the read width n.
class bit_reader_width : public ::testing::TestWithParam<unsigned> {};

TEST_P(bit_reader_width, matches_bit_by_bit_reading_at_every_offset)
{
    // Each width runs six sweeps: both unit sizes under each of the three policies.
    const unsigned n = GetParam();
    check_width<uint8_t, k_zeros>(k_bytes, n);
    check_width<uint8_t, k_ones>(k_bytes, n);
    check_width<uint8_t, k_refuse>(k_bytes, n);
    check_width<uint16_t, k_zeros>(k_words, n);
    check_width<uint16_t, k_ones>(k_words, n);
    check_width<uint16_t, k_refuse>(k_words, n);
}

// Widths 1 to 64, every width that read or read64 accepts in these tests.
std::vector<unsigned> all_widths()
{
    std::vector<unsigned> w;
    for (unsigned n = 1; n <= 64; ++n) {
        w.push_back(n);
    }
    return w;
}

// Tests are named after their width, for example bits_17.
INSTANTIATE_TEST_SUITE_P(widths, bit_reader_width, ::testing::ValuesIn(all_widths()),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "bits_" + std::to_string(info.param);
                         });

// One read from a start position, under each policy.
struct policy_row_t {
    const char* name;
    vlr_past_end policy;
    std::vector<uint8_t> bytes;
    bool null_data;        // the data pointer is null (the size is ignored)
    uint64_t size_bits;    // 0: all bytes
    uint64_t start;
    unsigned n;
    // Expected result of read(n).
    uint32_t value;
    // Expected position after the read.
    uint64_t position;
    bool failed;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const policy_row_t& row, std::ostream* os)
{
    *os << row.name;
}

template <vlr_past_end Policy>
void run_row(const policy_row_t& row)
{
    const uint8_t* data = row.null_data ? nullptr : row.bytes.data();
    // Since 0 means the whole vector, a row cannot ask for a size of zero bits over non-empty
    // bytes; the null-data rows give 8 instead.
    const uint64_t size_bits = row.size_bits != 0 ? row.size_bits : row.bytes.size() * 8;
    // with_size_bits takes the length in bits, so the data can end inside a byte.
    auto r = vlr_bit_reader<Policy>::with_size_bits(data, size_bits, row.start);
    EXPECT_EQ(r.read(row.n), row.value);
    EXPECT_EQ(r.position(), row.position);
    EXPECT_EQ(r.failed(), row.failed);
}

class bit_reader_policy : public ::testing::TestWithParam<policy_row_t> {};

TEST_P(bit_reader_policy, read_near_and_past_the_end)
{
    const policy_row_t& row = GetParam();
    // The switch turns the row's runtime policy into the compile-time template argument run_row
    // needs.
    switch (row.policy) {
    case k_zeros:
        return run_row<k_zeros>(row);
    case k_ones:
        return run_row<k_ones>(row);
    case k_refuse:
        return run_row<k_refuse>(row);
    }
}

// Worked case for the first row: from bit 4 of 0xAB an 8-bit read gets the low nibble B and four
// fill zeros, 0xB0, at position 12 and failed; with ones it gets 0xBF, and refuse gives 0 at
// position 4. With size_bits 5, 0xFF read for 8 bits under zeros gives 11111000 = 0xF8.
const policy_row_t k_policy_rows[] = {
    {"zeros_fill_after_the_last_byte", k_zeros, {0xAB}, false, 0, 4, 8, 0xB0, 12, true},
    {"ones_fill_after_the_last_byte", k_ones, {0xAB}, false, 0, 4, 8, 0xBF, 12, true},
    {"refuse_moves_nothing", k_refuse, {0xAB}, false, 0, 4, 8, 0, 4, true},
    {"zeros_read_to_the_exact_end", k_zeros, {0xAB, 0xCD}, false, 0, 4, 12, 0xBCD, 16, false},
    {"ones_read_to_the_exact_end", k_ones, {0xAB, 0xCD}, false, 0, 4, 12, 0xBCD, 16, false},
    {"refuse_read_to_the_exact_end", k_refuse, {0xAB, 0xCD}, false, 0, 4, 12, 0xBCD, 16, false},
    {"zeros_start_past_the_end", k_zeros, {0xAB}, false, 0, 16, 4, 0, 20, true},
    {"ones_start_past_the_end", k_ones, {0xAB}, false, 0, 16, 4, 0xF, 20, true},
    {"refuse_start_past_the_end", k_refuse, {0xAB}, false, 0, 16, 4, 0, 16, true},
    {"zeros_empty_read_past_the_end_fails", k_zeros, {0xAB}, false, 0, 9, 0, 0, 9, true},
    {"zeros_empty_read_at_the_end_does_not", k_zeros, {0xAB}, false, 0, 8, 0, 0, 8, false},
    {"zeros_null_data_has_no_bits", k_zeros, {0xAB}, true, 8, 0, 8, 0, 8, true},
    {"ones_null_data_has_no_bits", k_ones, {0xAB}, true, 8, 0, 8, 0xFF, 8, true},
    {"refuse_null_data_has_no_bits", k_refuse, {0xAB}, true, 8, 0, 8, 0, 0, true},
    {"zeros_size_in_bits_ends_inside_a_byte", k_zeros, {0xFF}, false, 5, 0, 8, 0xF8, 8, true},
    {"ones_size_in_bits_ends_inside_a_byte", k_ones, {0x00}, false, 5, 0, 8, 0x07, 8, true},
    {"refuse_size_in_bits_ends_inside_a_byte", k_refuse, {0xFF}, false, 5, 0, 6, 0, 0, true},
    {"refuse_size_in_bits_exact", k_refuse, {0xFF}, false, 5, 0, 5, 0x1F, 5, false},
    {"width_above_32_reads_32", k_zeros, {1, 2, 3, 4, 5}, false, 0, 0, 40, 0x01020304, 32, false},
};

// Each row's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(rows, bit_reader_policy, ::testing::ValuesIn(k_policy_rows),
                         [](const ::testing::TestParamInfo<policy_row_t>& info) { return info.param.name; });

// Reads 4 of 16 bits, then asks for 13 more (17 in all), which is refused; from then on every
// read, peek, skip, seek and rewind is a no-op that leaves position 4.
TEST(bit_reader, refusing_reader_stays_failed)
{
    const uint8_t d[2] = {0xF0, 0x0F};
    vlr_bit_reader<k_refuse> r(d, 2);
    EXPECT_EQ(r.read(4), 0xFu);
    EXPECT_EQ(r.read(13), 0u);
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.read(1), 0u) << "one bit would fit, but the reader has failed";
    r.skip(1);
    r.seek(0);
    r.rewind(1);
    EXPECT_EQ(r.position(), 4u);
    EXPECT_EQ(r.peek(4), 0u);
    EXPECT_EQ(r.read64(40), 0u);
}

// A filling reader that failed still moves and reads after a seek back, but its failure flag never
// clears; the ones reader at bit 12 returns the 4 bits of 0x0F's low nibble and 32 fill ones, 36
// ones in all.
TEST(bit_reader, advancing_readers_keep_the_flag_but_read_again_after_a_seek_back)
{
    const uint8_t d[2] = {0xF0, 0x0F};
    vlr_bit_reader<k_zeros> r(d, 2);
    r.skip(20);
    EXPECT_TRUE(r.failed());
    r.seek(8);
    EXPECT_EQ(r.read(8), 0x0Fu);
    EXPECT_TRUE(r.failed()) << "the flag is sticky";

    vlr_bit_reader<k_ones> o(d, 2, 12);
    EXPECT_EQ(o.read64(36), 0xFFFFFFFFFull);
    o.rewind(36);
    EXPECT_EQ(o.read(4), 0xFu);
    EXPECT_TRUE(o.failed());
}

// From bit 2 of 0xAB (10101011) the six real bits are 101011: with six zero fill bits that is
// 0xAC0, with six one bits 0xAFF; peek never sets the flag, and under refuse it returns 0 when the
// bits do not fit.
TEST(bit_reader, peek_moves_nothing_and_never_fails)
{
    const uint8_t d[1] = {0xAB};
    vlr_bit_reader<k_zeros> z(d, 1, 2);
    EXPECT_EQ(z.peek(12), 0xAC0u);
    EXPECT_EQ(z.position(), 2u);
    EXPECT_FALSE(z.failed());
    vlr_bit_reader<k_ones> o(d, 1, 2);
    EXPECT_EQ(o.peek(12), 0xAFFu);
    EXPECT_FALSE(o.failed());
    vlr_bit_reader<k_refuse> f(d, 1, 2);
    EXPECT_EQ(f.peek(7), 0u) << "does not fit";
    EXPECT_EQ(f.peek(6), 0x2Bu);
    EXPECT_FALSE(f.failed());
    EXPECT_EQ(f.read(6), 0x2Bu);
}

// Skipping 12 bits of 12 34 56 lands mid-byte, so the 8-bit read takes 4 from 0x34 and 5 from
// 0x56, 0x45; after that the reader stands at bit 20.
TEST(bit_reader, skip_inside_at_and_past_the_end)
{
    const uint8_t d[3] = {0x12, 0x34, 0x56};
    vlr_bit_reader<k_zeros> z(d, 3);
    z.skip(12);
    EXPECT_EQ(z.read(8), 0x45u);
    z.skip(4);
    EXPECT_FALSE(z.failed()) << "a skip to the exact end fits";
    EXPECT_EQ(z.bits_left(), 0u);
    z.skip(5);
    EXPECT_TRUE(z.failed());
    // A filling skip past the end moves the position anyway while bits_left stays clamped at 0.
    EXPECT_EQ(z.position(), 29u);
    EXPECT_EQ(z.bits_left(), 0u);
    z.skip(uint64_t(1) << 50);
    EXPECT_EQ(z.position(), 29u + (uint64_t(1) << 40)) << "a skip past the end advances at most 2^40 bits";

    vlr_bit_reader<k_refuse> f(d, 3);
    f.skip(20);
    f.skip(5);
    EXPECT_TRUE(f.failed());
    // The refused skip of 5 from bit 20 would end at 25, past the 24 bits, so the position stays
    // at 20.
    EXPECT_EQ(f.position(), 20u);
}

TEST(bit_reader, align_and_align_from)
{
    const uint8_t d[3] = {0x12, 0x34, 0x56};
    struct row_t {
        uint64_t start, ref, expected;
    };
    // Each row is start, reference bit and expected position: align_from rounds up to a byte
    // boundary counted from the reference, so 5 from 3 becomes 11 and 11 from 3 stays.
    const row_t rows[] = {{0, 0, 0}, {1, 0, 8}, {7, 0, 8}, {8, 0, 8}, {9, 0, 16}, {5, 3, 11}, {11, 3, 11}};
    for (const row_t& row : rows) {
        vlr_bit_reader<k_refuse> r(d, 3, row.start);
        r.align_from(row.ref);
        EXPECT_EQ(r.position(), row.expected) << row.start << " from " << row.ref;
        EXPECT_FALSE(r.failed());
    }
    // Bit 9 aligns to 16, the start of the third byte, 0x56.
    vlr_bit_reader<k_refuse> r(d, 3, 9);
    r.align();
    EXPECT_EQ(r.read(8), 0x56u);

    // Aligning needs the bits it passes.
    const auto short_one = vlr_bit_reader<k_refuse>::with_size_bits(d, 12, 10);
    // With 12 bits, aligning from 10 to 16 passes 4 missing bits: the refusing reader stays at 10
    // and the zeros reader moves to 16, both failed.
    auto a = short_one;
    a.align();
    EXPECT_TRUE(a.failed());
    EXPECT_EQ(a.position(), 10u);
    auto z = vlr_bit_reader<k_zeros>::with_size_bits(d, 12, 10);
    z.align();
    EXPECT_TRUE(z.failed());
    EXPECT_EQ(z.position(), 16u);
}

TEST(bit_reader, rewind_and_seek)
{
    const uint8_t d[2] = {0x12, 0x34};
    vlr_bit_reader<k_zeros> z(d, 2, 4);
    // Rewinding 5 from bit 4 would go before bit 0: it fails and the position stays 4, even under
    // the zeros policy.
    z.rewind(5);
    EXPECT_TRUE(z.failed()) << "before the first bit";
    EXPECT_EQ(z.position(), 4u);
    z.rewind(4);
    EXPECT_EQ(z.read(8), 0x12u);

    vlr_bit_reader<k_refuse> f(d, 2, 4);
    f.rewind(4);
    EXPECT_EQ(f.read(4), 0x1u);
    f.seek(16);
    // Seeking to size_bits itself fits, but 17 is refused and the position stays 16.
    EXPECT_FALSE(f.failed()) << "the end itself is a position";
    f.seek(17);
    EXPECT_TRUE(f.failed());
    EXPECT_EQ(f.position(), 16u);

    vlr_bit_reader<k_ones> o(d, 2);
    // Under ones a seek past the end still moves there, and reads from there return fill bits.
    o.seek(20);
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(o.position(), 20u);
    EXPECT_EQ(o.read(4), 0xFu);
}

TEST(bit_reader, words_are_host_order_values)
{
    // The value of each word is read most significant bit first, whatever
    // the byte order of the machine.
    const uint16_t w[3] = {0x0B77, 0x1234, 0xFFFF};
    // The reader covers 2 of the 3 words, so size_bits is 32 and the third word is out of range.
    vlr_word_bit_reader<k_refuse> r(w, 2);
    EXPECT_EQ(r.read(16), 0x0B77u);
    r.seek(12);
    // Bit 12 is the last nibble of 0x0B77, 7, followed by the first nibble of 0x1234, 1, giving
    // 0x71.
    EXPECT_EQ(r.read(8), 0x71u);
    EXPECT_EQ(r.read(12), 0x234u);
    EXPECT_EQ(r.read(1), 0u) << "the window ends before the third word";
    EXPECT_TRUE(r.failed());

    vlr_word_bit_reader<k_zeros> z(w, 2, 20);
    // From bit 20 the 12 remaining bits 0x234 come first, then 20 zero fill bits.
    EXPECT_EQ(z.read(32), 0x23400000u);
    EXPECT_EQ(z.size_bits(), 32u);
    EXPECT_EQ(z.data(), w);
}

// Each byte gives 7 value bits and its top bit says another byte follows; {0x81, 0x00} is 1 << 7 |
// 0 = 128, and four 0xFF..0x7F bytes give 28 one bits, 0x0FFFFFFF.
TEST(bit_reader, expandable_size)
{
    struct row_t {
        std::vector<uint8_t> bytes;
        uint32_t value;
        uint64_t position;
        bool failed;
    };
    const row_t rows[] = {
        {{0x05}, 5, 8, false},
        {{0x81, 0x00}, 128, 16, false},
        {{0x80, 0x80, 0x80, 0x05}, 5, 32, false},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF, 32, false},
        {{0x80, 0x80, 0x80, 0x81, 0x01}, 1, 32, false},  // four bytes at most
        {{0x81}, 128, 8, true},                            // the second byte is missing
    };
    for (const row_t& row : rows) {
        vlr_bit_reader<k_refuse> r(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(vlr_read_expandable_size(r), row.value) << row.bytes.size();
        EXPECT_EQ(r.position(), row.position);
        EXPECT_EQ(r.failed(), row.failed);
    }
}

// Whether the fourth byte still announces a fifth (a size the form does
// not allow).
TEST(bit_reader, expandable_size_left_open)
{
    struct row_t {
        std::vector<uint8_t> bytes;
        bool open;
    };
    const row_t rows[] = {
        {{0x05}, false},
        {{0x80, 0x80, 0x80, 0x05}, false},
        {{0x80, 0x80, 0x80, 0x81, 0x01}, true},
        {{0x81}, false},  // cut: the reader fails instead
    };
    for (const row_t& row : rows) {
        vlr_bit_reader<k_refuse> r(row.bytes.data(), row.bytes.size());
        // open starts as the opposite of the expected value, so the test sees the function set it.
        bool open = !row.open;
        vlr_read_expandable_size(r, &open);
        EXPECT_EQ(open, row.open) << row.bytes.size();
    }
}

TEST(bit_reader, reads_back_what_the_fixture_writer_wrote)
{
    struct field_t {
        uint64_t value;
        unsigned width;
    };
    // The widths add up to 211 bits, so the writer yields 27 bytes with 5 padding bits, and the
    // fields start at many different bit offsets.
    const field_t fields[] = {{1, 1},      {0x2, 3},          {0x1FFF, 13}, {0, 7},      {0xABCDE, 20},
                              {0x5, 4},    {0xDEADBEEF, 32},  {0x3, 2},     {0x7F, 8},   {0x123456789ull, 36},
                              {0x1, 1},    {~uint64_t(0), 64}, {0x15, 5},   {0x2AAA, 15}};
    tsup::bit_writer w;
    for (const field_t& f : fields) {
        w.put(f.value, f.width);
    }
    const std::vector<uint8_t> bytes = w.bytes();
    // The writer's byte count is its bit count rounded up to whole bytes.
    ASSERT_EQ(bytes.size(), (w.bits() + 7) / 8);
    vlr_bit_reader<k_refuse> r(bytes.data(), bytes.size());
    for (const field_t& f : fields) {
        EXPECT_EQ(r.read64(f.width), f.value) << f.width;
    }
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.position(), w.bits());
    EXPECT_EQ(r.bits_left(), bytes.size() * 8 - w.bits());
    // The trailing bits_left are the padding, here 5 bits, expected to read as 0.
    EXPECT_EQ(r.read(static_cast<unsigned>(r.bits_left())), 0u) << "zero padding";
}

}  // namespace
