// Segment reader: reads across chunk boundaries, moves both ways, keeps to
// a byte range, rewinds, and hands out packets without copying when it can.
#include "seg_reader.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trevant_test::scratch_dir;
using Bytes = std::vector<uint8_t>;

// A file of n bytes whose byte i is a function of i (not periodic in 256),
// so a byte out of place shows.
Bytes content(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    }
    return b;
}

class SegReader : public testing::Test {
protected:
    void make(size_t n)
    {
        data_ = content(n);
        path_ = dir_ / "seg.ts";
        trevant_test::write_file(path_, std::string(data_.begin(), data_.end()));
    }

    Bytes slice(size_t from, size_t n) const
    {
        return Bytes(data_.begin() + from, data_.begin() + std::min(from + n, data_.size()));
    }

    Bytes read(uint32_t n)
    {
        Bytes out(n);
        out.resize(seg_reader_read(out.data(), n, &reader_));
        return out;
    }

    scratch_dir dir_;
    std::string path_;
    Bytes data_;
    seg_reader_t reader_{};
};

const size_t CHUNK = SEG_READER_CHUNK;

TEST_F(SegReader, ReadsAcrossChunksToTheEnd)
{
    make(2 * CHUNK + CHUNK / 2 + 13);
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    EXPECT_EQ(reader_.filled, CHUNK);
    // Odd request sizes so requests straddle the chunk boundaries.
    Bytes all;
    for (;;) {
        const Bytes part = read(777777);
        if (part.empty()) {
            break;
        }
        all.insert(all.end(), part.begin(), part.end());
        EXPECT_EQ(reader_.position, int64_t(all.size()));
    }
    EXPECT_EQ(all, data_);
    EXPECT_EQ(read(10).size(), 0u);
    seg_reader_close(&reader_);
}

TEST_F(SegReader, SkipInsideAndOutsideTheChunk)
{
    make(3 * CHUNK);
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    seg_reader_skip(100, &reader_);  // inside the chunk
    EXPECT_EQ(read(4), slice(100, 4));
    seg_reader_skip(int64_t(CHUNK) + 50, &reader_);  // past the chunk
    EXPECT_EQ(reader_.position, int64_t(CHUNK) + 154);
    EXPECT_EQ(read(8), slice(CHUNK + 154, 8));
    seg_reader_skip(-int64_t(CHUNK), &reader_);  // back before the chunk
    EXPECT_EQ(read(8), slice(162, 8));
    seg_reader_skip(-10, &reader_);  // back inside
    EXPECT_EQ(read(3), slice(160, 3));
    seg_reader_skip(int64_t(10 * CHUNK), &reader_);  // past the end of the file
    EXPECT_EQ(read(8).size(), 0u);
    seg_reader_skip(-int64_t(10 * CHUNK) - 173, &reader_);  // before the file: stops at its start
    EXPECT_EQ(read(2), slice(0, 2));
}

TEST_F(SegReader, RangeLimitsEveryRead)
{
    make(CHUNK + 5000);
    reader_.ranged = 1;
    reader_.range_offset = 1000;
    reader_.range_remaining = 3000;
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    EXPECT_EQ(reader_.buffer_size, 3000u);  // a range of at most 1 MiB sizes the buffer
    EXPECT_EQ(reader_.position, 1000);
    EXPECT_EQ(read(100), slice(1000, 100));
    seg_reader_skip(100, &reader_);
    EXPECT_EQ(reader_.range_remaining, 2800);
    EXPECT_EQ(read(5000), slice(1200, 2800));  // cut to the range
    EXPECT_EQ(read(1).size(), 0u);
}

TEST_F(SegReader, SkipPastTheRange)
{
    make(20000);
    reader_.ranged = 1;
    reader_.range_offset = 100;
    reader_.range_remaining = 1000;
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    const std::string out = trevant_test::capture_stdout([&] { seg_reader_skip(1001, &reader_); });
    EXPECT_EQ(out, "ERROR: Invalid offset value for seeking.\n");
    EXPECT_EQ(reader_.position, 1101);
    // Nothing past the range is handed out.
    EXPECT_EQ(read(10).size(), 0u);
}

TEST_F(SegReader, LargeRangeReadsInChunks)
{
    make(3 * CHUNK);
    reader_.ranged = 1;
    reader_.range_offset = 10;
    reader_.range_remaining = int64_t(CHUNK) + 20;
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    EXPECT_EQ(reader_.buffer_size, CHUNK);
    EXPECT_EQ(read(uint32_t(2 * CHUNK)), slice(10, CHUNK + 20));
}

TEST_F(SegReader, ReloadRewinds)
{
    make(CHUNK + 300);
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    read(uint32_t(CHUNK + 100));
    seg_reader_reload(&reader_);
    EXPECT_EQ(reader_.position, 0);
    EXPECT_EQ(read(uint32_t(CHUNK + 300)), data_);
}

TEST_F(SegReader, OpenFailureAndClose)
{
    const std::string missing = dir_ / "missing.ts";
    int code = 0;
    const std::string out =
        trevant_test::capture_stdout([&] { code = seg_reader_open(missing.c_str(), &reader_); });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out, "ERROR: Invalid segment path: " + missing + "\n");
    EXPECT_FALSE(reader_.file);

    make(100);
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    EXPECT_EQ(reader_.path, path_);
    read(10);
    seg_reader_close(&reader_);
    EXPECT_FALSE(reader_.file);
    EXPECT_FALSE(reader_.buffer);
    EXPECT_EQ(reader_.position, 0);
    EXPECT_EQ(reader_.filled, 0u);
    EXPECT_EQ(reader_.path, "");
    EXPECT_EQ(read(10).size(), 0u);  // a closed reader delivers nothing
}

// Packets come straight from the chunk; the one that straddles two chunks
// is copied into the caller's scratch bytes.
TEST_F(SegReader, NextHandsOutPacketsFromTheChunk)
{
    const size_t packets = CHUNK / 188 + 10;
    make(packets * 188);
    ASSERT_EQ(seg_reader_open(path_.c_str(), &reader_), 0);
    uint8_t scratch[188];
    size_t copied = 0;
    for (size_t i = 0; i < packets; ++i) {
        uint32_t got = 0;
        const uint8_t* p = seg_reader_next(188, scratch, &got, &reader_);
        ASSERT_EQ(got, 188u);
        ASSERT_EQ(Bytes(p, p + 188), slice(i * 188, 188)) << "packet " << i;
        copied += (p == scratch);
    }
    EXPECT_EQ(copied, 1u);
    uint32_t got = 1;
    seg_reader_next(188, scratch, &got, &reader_);
    EXPECT_EQ(got, 0u);
}

}  // namespace
