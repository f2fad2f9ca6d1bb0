// Sample loads of the local file stream through its read-ahead windows:
// every load returns exactly the bytes of the file, whatever the order of
// the loads (sequential, two runs of separate tracks, scattered, backwards),
// samples straddling window ends or larger than a window, positions past
// 4 GiB, and a load past the end fails with its message while later loads
// still work. Peeks at the windows hand out the same bytes without a copy.
#include "file_stream.h"
#include "mp4_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace fx;
namespace fs = std::filesystem;

namespace {

// Byte at a file position; no short period, so a load from a wrong place
// shows.
unsigned char pattern(uint64_t pos)
{
    uint64_t x = pos * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<unsigned char>(x ^ (x >> 17));
}

constexpr uint64_t k_head = 16 + 16;  // ftyp, "mdat" header with a 64-bit size

class FileStreamWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("vlr_fsw_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fragment_reader_destroy(reader);
        fs::remove_all(dir);
    }

    // ftyp, then one "mdat" whose payload is the pattern up to file_size.
    void open_media(uint64_t file_size)
    {
        path = (dir / "media.mp4").string();
        const Bytes head = cat(ftyp("isom", 0, {}), u32(1), str("mdat"), u64(file_size - 16));
        ASSERT_EQ(head.size(), k_head);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
        std::vector<char> chunk(1 << 16);
        for (uint64_t pos = k_head; pos < file_size; pos += chunk.size()) {
            const uint64_t n = std::min<uint64_t>(chunk.size(), file_size - pos);
            for (uint64_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(pattern(pos + i));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
        }
        out.close();
        ASSERT_EQ(file_stream_new(&reader, path.c_str()), 0);
    }

    // Loads [pos, pos + size) and checks every byte; false on a mismatch.
    ::testing::AssertionResult load_ok(uint64_t pos, uint32_t size)
    {
        buf.assign(size, 0xEE);
        if (fragment_reader_load(reader, pos, size, buf.data()) != 0) {
            return ::testing::AssertionFailure() << "load of " << size << " @" << pos << " failed";
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (buf[i] != pattern(pos + i)) {
                return ::testing::AssertionFailure() << "load of " << size << " @" << pos << ": byte " << i;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Peeks at [pos, pos + size) and checks every byte handed out.
    ::testing::AssertionResult peek_ok(uint64_t pos, uint32_t size)
    {
        const unsigned char* data = nullptr;
        if (fragment_reader_peek(reader, pos, size, &data) != 0 || data == nullptr) {
            return ::testing::AssertionFailure() << "peek of " << size << " @" << pos << " refused";
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (data[i] != pattern(pos + i)) {
                return ::testing::AssertionFailure() << "peek of " << size << " @" << pos << ": byte " << i;
            }
        }
        return ::testing::AssertionSuccess();
    }

    fs::path dir;
    std::string path;
    fragment_reader_t* reader = nullptr;
    std::vector<unsigned char> buf;
};

TEST_F(FileStreamWindow, SequentialSamplesOfMixedSizesAcrossManyWindows)
{
    const uint64_t size = 9u << 20;
    open_media(size);
    std::mt19937 rng(1);
    uint64_t pos = k_head;
    while (pos < size) {
        // Mostly small samples, now and then one of several hundred KiB, so
        // samples straddle the ends of the windows at many offsets.
        const uint32_t want = rng() % 16 == 0 ? rng() % 600000 : rng() % 3000 + 1;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(want, size - pos));
        ASSERT_TRUE(load_ok(pos, n));
        pos += n;
    }
}

TEST_F(FileStreamWindow, TwoSeparateRunsReadInTurnAndScatteredLoads)
{
    const uint64_t size = 12u << 20;
    open_media(size);
    // A file whose tracks are not interleaved: video samples from the start,
    // audio samples from the second half, asked for in turn.
    uint64_t video = k_head;
    uint64_t audio = size / 2;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(load_ok(video, 1500));
        ASSERT_TRUE(load_ok(audio, 700));
        video += 1500;
        audio += 700;
    }
    // Scattered and backward loads.
    std::mt19937 rng(2);
    for (int i = 0; i < 500; ++i) {
        const uint32_t n = rng() % 5000 + 1;
        const uint64_t pos = k_head + rng() % (size - k_head - n);
        ASSERT_TRUE(load_ok(pos, n));
    }
    ASSERT_TRUE(load_ok(size - 1, 1));
    ASSERT_TRUE(load_ok(k_head, 1));
}

TEST_F(FileStreamWindow, SampleLargerThanAWindowAndWholeFile)
{
    const uint64_t size = 7u << 20;
    open_media(size);
    ASSERT_TRUE(load_ok(k_head + 10, 100));
    ASSERT_TRUE(load_ok(k_head + 50, (5u << 20) + 3));  // starts inside a window, larger than it
    ASSERT_TRUE(load_ok(k_head, static_cast<uint32_t>(size - k_head)));  // all of the media data
    ASSERT_TRUE(load_ok(k_head + 60, 100)) << "windows still right after a direct read";
}

// A load that runs past the end fails with the message of a short read,
// whether it starts inside a filled window or not; the ones after it work.
TEST_F(FileStreamWindow, LoadPastTheEndFailsWithItsMessageAndLaterLoadsWork)
{
    const uint64_t size = 3u << 20;
    open_media(size);
    const std::pair<uint64_t, uint32_t> bad[] = {
        {size - 100, 101}, {size - 10, 5u << 20}, {size, 1}, {size + 4096, 10}, {1ull << 40, 8}};
    ASSERT_TRUE(load_ok(size - 200, 100));  // a window that ends at the end of the file
    for (const auto& [pos, n] : bad) {
        std::vector<unsigned char> b(n);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fragment_reader_load(reader, pos, n, b.data()), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[DEMUX]: ERROR: Reading " + std::to_string(n) + " bytes from input @" + std::to_string(pos) +
                      " failed\n");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(": fread(p_buffer, size, 1, fs->infile) == 1\n"), std::string::npos) << err;
        ASSERT_TRUE(load_ok(size - 50, 50));
        ASSERT_TRUE(load_ok(k_head, 4000));
    }
    // Without a destination only the presence of the range is checked.
    EXPECT_EQ(fragment_reader_load(reader, size - 10, 10, nullptr), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fragment_reader_load(reader, size - 10, 11, nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: ERROR: Reading 11 bytes from input @" + std::to_string(size - 10) + " failed\n");
    ::testing::internal::GetCapturedStderr();
}

// Peeks hand out the bytes of the file from the windows, mixed with loads
// in any order; a range the windows cannot hold (empty, larger than a
// window, past the end) is refused without a message, and the load the
// caller then makes reports it.
TEST_F(FileStreamWindow, PeeksHandOutTheFileBytesAndRefuseSilently)
{
    const uint64_t size = 9u << 20;
    open_media(size);
    std::mt19937 rng(3);
    uint64_t pos = k_head;
    for (int i = 0; pos < size; ++i) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rng() % 3000 + 1, size - pos));
        ASSERT_TRUE(i % 3 == 0 ? load_ok(pos, n) : peek_ok(pos, n));
        pos += n;
    }
    for (int i = 0; i < 300; ++i) {
        const uint32_t n = rng() % 5000 + 1;
        ASSERT_TRUE(peek_ok(k_head + rng() % (size - k_head - n), n));
    }
    constexpr uint32_t window = k_file_stream_window_size;
    ASSERT_TRUE(peek_ok(size - window, window)) << "a range of a whole window";
    const unsigned char* data = nullptr;
    const std::pair<uint64_t, uint32_t> refused[] = {{k_head, 0},          {k_head, window + 1},
                                                     {size - 100, 101},    {size, 1},
                                                     {1ull << 40, 8},      {~0ull - 4, 2}};
    for (const auto& [p, n] : refused) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_NE(fragment_reader_peek(reader, p, n, &data), 0) << n << " @" << p;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << n << " @" << p;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << n << " @" << p;
        ASSERT_TRUE(peek_ok(size - 50, 50));
    }
    ASSERT_TRUE(load_ok(k_head, window + 1)) << "the range too large to peek at loads";
    fragment_reader_t none;
    EXPECT_EQ(fragment_reader_peek(&none, k_head, 1, &data), -1) << "a reader without the operation";
    EXPECT_EQ(fragment_reader_peek(nullptr, k_head, 1, &data), -1);
}

TEST_F(FileStreamWindow, PositionsPastFourGibibytes)
{
    // A sparse file: zeros up to 5 GiB, then a run of the pattern.
    path = (dir / "big.mp4").string();
    const uint64_t start = 5ull << 30;
    const uint64_t size = start + (3u << 20);
    {
        const Bytes head = cat(ftyp("isom", 0, {}), u32(1), str("mdat"), u64(size - 16));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(start)), 0);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::vector<char> run(size - start);
        for (uint64_t i = 0; i < run.size(); ++i) run[i] = static_cast<char>(pattern(start + i));
        out.write(run.data(), static_cast<std::streamsize>(run.size()));
    }
    ASSERT_EQ(file_stream_new(&reader, path.c_str()), 0);
    for (uint64_t pos = start; pos + 1000 <= size; pos += 1000) {
        ASSERT_TRUE(load_ok(pos, 1000));
        ASSERT_TRUE(peek_ok(pos + 500, 1000));
    }
    std::vector<unsigned char> zeros_read(64, 0xEE);
    ASSERT_EQ(fragment_reader_load(reader, start - 32, 64, zeros_read.data()), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(zeros_read[i], 0) << i;
    for (int i = 32; i < 64; ++i) EXPECT_EQ(zeros_read[i], pattern(start + i - 32)) << i;
}

}  // namespace
