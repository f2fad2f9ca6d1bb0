// bbio: memory store, registry, integer and bit readers and writers.
#include "io_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct io_deleter {
    // Destroying through bbio_call_destroy also frees any store the object owns.
    void operator()(bbio_t* io) const { bbio_call_destroy(io); }
};
using io_ptr = std::unique_ptr<bbio_t, io_deleter>;

// A reader over caller bytes (not owned).
io_ptr reader(std::vector<unsigned char>& bytes)
{
    io_ptr io(buf_create('r'));
    // growable 0 in mode 'r' means the vector keeps its bytes, so it must outlive the reader.
    io->set_buffer(io.get(), bytes.data(), bytes.size(), 0);
    return io;
}

io_ptr writer()
{
    io_ptr io(buf_create('w'));
    // There is no store yet, so the first write allocates one sized by grown_capacity.
    io->set_buffer(io.get(), nullptr, 0, 1);
    return io;
}

std::vector<unsigned char> written(bbio_t* io)
{
    size_t size = 0;
    // Detaches the store, whose size is end_of_data, then frees it after the copy.
    unsigned char* store = io->get_buffer(io, &size, nullptr);
    std::vector<unsigned char> out(store, store + size);
    bbio_release_buffer(store);
    return out;
}

TEST(Bbio, RegistryCreatesByKindAndMode)
{
    bbio_buf_reg();
    bbio_buf_reg();  // registering again keeps lookups working
    // Two entries remain because the second call replaces rather than appends; this count assumes
    // nothing was registered earlier.
    EXPECT_EQ(reg_bbio_num, 2);
    io_ptr r(bbio_create('b', 'r'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mode, 'r');
    EXPECT_NE(r->read, nullptr);
    // Mode 'r' gets no write function.
    EXPECT_EQ(r->write, nullptr);
    EXPECT_EQ(bbio_call_open(r.get()), 0);
    EXPECT_EQ(bbio_create('f', 'r'), nullptr);
}

TEST(Bbio, BitReads)
{
    std::vector<unsigned char> b = {0xAB, 0xCD, 0xEF, 0x01};
    io_ptr io = reader(b);
    EXPECT_EQ(src_read_bits(io.get(), 12), 0xABCu);
    EXPECT_EQ(src_read_bits(io.get(), 4), 0xDu);
    EXPECT_EQ(src_read_bit(io.get()), 1u);
    // The seven cached bits of EF (0x6F) plus the byte 01 give 0x6F01.
    EXPECT_EQ(src_read_bits(io.get(), 15), 0x6F01u);
    EXPECT_EQ(src_following_bit_num(io.get()), 0);
    EXPECT_EQ(src_read_bits(io.get(), 8), 0u) << "missing bytes read as 0";

    std::vector<unsigned char> w = {0x12, 0x34, 0x56, 0x78, 0x9A};
    io_ptr wide = reader(w);
    src_read_bits(wide.get(), 4);
    // Four bits of 12 stay cached (2), and 28 more come from the store (0x3456789).
    EXPECT_EQ(src_read_bits(wide.get(), 32), 0x23456789u);
}

TEST(Bbio, PeekAndSkip)
{
    std::vector<unsigned char> b = {0xF0, 0x0F, 0xAA};
    io_ptr io = reader(b);
    src_read_bits(io.get(), 2);
    // Reading 2 bits of F0 leaves 6 cached bits, 110000 = 0x30. Offset 1 skips 0F and peeks AA.
    EXPECT_EQ(src_peek_bits(io.get(), 6, 0), 0x30u);
    EXPECT_EQ(src_peek_bits(io.get(), 8, 1), 0xAAu);
    EXPECT_EQ(src_read_bits(io.get(), 6), 0x30u) << "peeking moves nothing";

    std::vector<unsigned char> one = {0x80};
    io_ptr short_io = reader(one);
    // 16 bits exceed the 8 available, so all ones comes back and nothing moves.
    EXPECT_EQ(src_peek_bits(short_io.get(), 16, 0), 0xFFFFFFFFu);
    EXPECT_EQ(short_io->pos, 0);
    EXPECT_EQ(src_bits_cached(short_io.get()), 0u);

    std::vector<unsigned char> s = {0x00, 0xFF, 0x05};
    io_ptr sk = reader(s);
    src_skip_bits(sk.get(), 13);
    EXPECT_EQ(sk->pos, 2) << "one byte skipped, the second one loaded";
    EXPECT_EQ(src_bits_cached(sk.get()), 3u);
    EXPECT_EQ(src_read_bits(sk.get(), 3), 7u);
    src_byte_align(sk.get());
    // Nothing is cached here, and pos 2 already points at 05.
    EXPECT_EQ(src_read_u8(sk.get()), 0x05);
}

TEST(Bbio, ByteReaders)
{
    std::vector<unsigned char> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    io_ptr io = reader(b);
    EXPECT_EQ(src_read_u16(io.get()), 0x0102);
    EXPECT_EQ(src_read_u24(io.get()), 0x030405u);
    // Bytes 06 07, with the last byte high.
    EXPECT_EQ(src_read_u16_le(io.get()), 0x0706);
    uint32_t v = 99;
    // Only 08 09 remain, so the result is 1 with value 0, and both bytes are consumed, which
    // reaches the end of data.
    EXPECT_EQ(src_rd_u32(io.get(), &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(io->is_EOD(io.get()), 1);

    std::vector<unsigned char> c = {1, 2, 3, 4, 5, 6, 7, 8};
    io_ptr le = reader(c);
    EXPECT_EQ(src_read_u64_le(le.get()), 0x0807060504030201ull);
    // 9 exceeds capacity 8; -2 from the end gives pos 6.
    EXPECT_EQ(le->seek(le.get(), 9, 0), -1);
    EXPECT_EQ(le->seek(le.get(), -2, 2), 0);
    EXPECT_EQ(src_read_u16(le.get()), 0x0708);
}

TEST(Bbio, Writers)
{
    io_ptr io = writer();
    sink_write_bit(io.get(), 1);
    sink_write_bit(io.get(), 0);
    sink_write_bit(io.get(), 1);
    sink_flush_bits(io.get());
    sink_write_u16_le(io.get(), 0x1234);
    sink_write_u64_le(io.get(), 0x0102030405060708ull);
    sink_write_4CC_le(io.get(), "abcd");
    sink_write_bits(io.get(), 12, 0xABC);
    sink_write_bits(io.get(), 12, 0xDEF);
    unsigned char guid[16];
    for (int i = 0; i < 16; ++i) {
        guid[i] = static_cast<unsigned char>(i);
    }
    sink_write_GUID_le(io.get(), guid);
    // Bits 101 flush as 0xA0, and 0xABC and 0xDEF pack into AB CD EF.
    std::vector<unsigned char> expected = {0xA0, 0x34, 0x12, 8, 7, 6, 5, 4, 3, 2, 1, 'd', 'c', 'b', 'a',
                                           0xAB, 0xCD, 0xEF};
    for (int i = 15; i >= 0; --i) {
        expected.push_back(static_cast<unsigned char>(i));
    }
    EXPECT_EQ(written(io.get()), expected);
}

TEST(Bbio, GrowableStoreGrowsInSteps)
{
    io_ptr io = writer();
    const unsigned char ten[10] = {};
    EXPECT_EQ(io->write(io.get(), ten, 10), 10u);
    // From capacity 0 the value grows 4, 6, 9, 13, the first not below 10.
    EXPECT_EQ(io->capacity, 13);

    io_ptr fixed(buf_create('w'));
    fixed->set_buffer(fixed.get(), nullptr, 4, 0);
    EXPECT_EQ(fixed->write(fixed.get(), ten, 3), 3u);
    // 3 + 2 exceeds capacity 4, so neither of the two bytes is written.
    EXPECT_EQ(fixed->write(fixed.get(), ten, 2), 0u) << "a fixed store refuses to overflow";
    EXPECT_EQ(fixed->data_size(fixed.get()), 3);
}

}  // namespace
