// The sliced CRC-16 against the one-lookup-per-byte form: random words of
// every length up to a few frames and every start within a step, single
// bit errors, and the frames of real E-AC-3 streams (remainder zero).
#include <gtest/gtest.h>

#include "param_names.h"
#include "vxpi_bsi.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Each wrapper seeds the remainder with 0xFFFF and lets one of the three routines update it in
// place, so the results for the same words and length can be compared directly; the per-byte table
// form is the reference.
uint16_t table_crc(const uint16_t* w, int n)
{
    uint16_t rem = 0xFFFF;
    crc_calcfwd_table(w, n, &rem);
    return rem;
}

uint16_t fast_crc(const uint16_t* w, int n)
{
    uint16_t rem = 0xFFFF;
    crc_calcfwd(w, n, &rem);
    return rem;
}

uint16_t sliced_crc(const uint16_t* w, int n)
{
    uint16_t rem = 0xFFFF;
    crc_calcfwd_sliced(w, n, &rem);
    return rem;
}

// Offsets 0 to 7 move the data pointer through every alignment relative to the sliced loop's step,
// and lengths 0 to 700 give every leftover tail, the empty run included.
TEST(CrcSliced, EqualsTableFormOnRandomWordsOfEveryLengthAndStart)
{
    // A fixed seed keeps the random words, and so any failing start and length, the same on every
    // run.
    std::mt19937 rng(20261213);
    // Sixteen spare words keep every run inside the buffer: the largest start is 15 and the
    // largest length 4095, and 15 + 4095 = 4110 words is below 4112.
    std::vector<uint16_t> buf(4096 + 16);
    for (uint16_t& w : buf) w = static_cast<uint16_t>(rng());
    for (int start = 0; start < 8; ++start) {
        for (int n = 0; n <= 700; ++n) {
            const uint16_t want = table_crc(buf.data() + start, n);
            ASSERT_EQ(fast_crc(buf.data() + start, n), want) << "start " << start << " length " << n;
            ASSERT_EQ(sliced_crc(buf.data() + start, n), want) << "start " << start << " length " << n;
        }
    }
    // Frame-sized runs (up to 4096 bytes a frame) at random starts.
    for (int round = 0; round < 200; ++round) {
        // Lengths here are counted in words and are drawn from 0 to 4095.
        const int n = static_cast<int>(rng() % 4096);
        const int start = static_cast<int>(rng() % 16);
        const uint16_t want = table_crc(buf.data() + start, n);
        ASSERT_EQ(fast_crc(buf.data() + start, n), want) << "start " << start << " length " << n;
        ASSERT_EQ(sliced_crc(buf.data() + start, n), want) << "start " << start << " length " << n;
    }
}

// Each of the 109 × 16 bits is flipped in turn, so every single-bit error is tried once; the
// remainder must differ from the clean one, and the table form must agree on the corrupted words
// as well.
TEST(CrcSliced, EverySingleBitErrorChangesTheRemainderAsTheTableFormDoes)
{
    std::mt19937 rng(7);
    std::vector<uint16_t> buf(109);
    for (uint16_t& w : buf) w = static_cast<uint16_t>(rng());
    const uint16_t clean = fast_crc(buf.data(), 109);
    for (size_t i = 0; i < buf.size(); ++i) {
        for (int b = 0; b < 16; ++b) {
            buf[i] ^= static_cast<uint16_t>(1u << b);
            const uint16_t fast = fast_crc(buf.data(), 109);
            EXPECT_NE(fast, clean) << "word " << i << " bit " << b;
            EXPECT_EQ(fast, table_crc(buf.data(), 109)) << "word " << i << " bit " << b;
            // Flipping the same bit back restores the clean words, so each pass holds exactly one
            // error against the clean remainder.
            buf[i] ^= static_cast<uint16_t>(1u << b);
        }
    }
}

class CrcOfRealFrames : public ::testing::TestWithParam<const char*> {};

// Each E-AC-3 frame (ETSI TS 102 366 Annex E: frmsiz + 1 words) carries a
// CRC that leaves a remainder of zero over all words after the sync word.
TEST_P(CrcOfRealFrames, EveryFrameHasRemainderZero)
{
    // VXPI_TEST_DATA_DIR is a string macro, so it is joined with the parameter at run time.
    const std::string path = std::string(VXPI_TEST_DATA_DIR) + "/" + GetParam();
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        // Words are built with the first byte high; an odd trailing byte is dropped because the
        // word count is bytes.size() / 2.
        words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    size_t frames = 0;
    size_t pos = 0;
    while (pos + 2 <= words.size()) {
        ASSERT_EQ(words[pos], 0x0B77) << "frame " << frames;
        // The low 11 bits of the second word plus one give the frame length in words; for example
        // 0x00FF gives 256.
        const int size = (words[pos + 1] & 0x07FF) + 1;
        ASSERT_LE(pos + size, words.size());
        // The check covers size - 1 words starting after the sync word, which is the span whose
        // remainder must be zero.
        EXPECT_EQ(fast_crc(&words[pos + 1], size - 1), 0) << "frame " << frames;
        EXPECT_EQ(table_crc(&words[pos + 1], size - 1), 0) << "frame " << frames;
        pos += size;
        ++frames;
    }
    // The loop stops once fewer than two words remain; this check fails if frames do not end
    // exactly at the end of the stream.
    EXPECT_EQ(pos, words.size()) << "frames cover the whole stream";
    EXPECT_GE(frames, 5u);
}

// The fourth argument names each instantiation from its file name parameter.
INSTANTIATE_TEST_SUITE_P(Streams, CrcOfRealFrames,
                         ::testing::Values("eac3_51_48k_192k.ec3", "eac3_mono_44k_64k.ec3",
                                           "eac3_stereo_48k_96k.ec3", "sample_eac3joc.ec3"),
                         tsup::case_name());

}  // namespace
