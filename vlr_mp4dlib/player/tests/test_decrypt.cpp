// Sample decryption. The expected keystream is built independently from
// AES-ECB of the counter blocks, so CTR handling is checked, not restated.
#include "decrypt_aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mbedtls/aes.h>
#include <memory>
#include <vector>

namespace {

const unsigned char k_key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Keystream of `blocks` counter blocks starting at the IV (padded with zeros).
std::vector<unsigned char> keystream(const std::vector<unsigned char>& iv, size_t blocks)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, k_key, 128);
    unsigned char counter[16] = {};
    std::memcpy(counter, iv.data(), iv.size());
    std::vector<unsigned char> out(blocks * 16);
    for (size_t b = 0; b < blocks; ++b) {
        mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, counter, out.data() + 16 * b);
        for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
        }
    }
    mbedtls_aes_free(&aes);
    return out;
}

struct decryptor_deleter {
    void operator()(decryptor_t* d) const { decryptor_destory(d); }
};

std::vector<unsigned char> plain_bytes(size_t n)
{
    std::vector<unsigned char> p(n);
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return p;
}

mp4d_sample_t sample_with_aux(uint32_t size, uint32_t aux_size)
{
    mp4d_sample_t s{};
    s.size = size;
    s.num_subsamples = 1;
    std::memcpy(s.aux_data[1].aux_info_type, "cenc", 4);
    s.aux_data[1].size = aux_size;  // the first used entry need not be entry 0
    return s;
}

std::vector<unsigned char> aux_bytes(const std::vector<unsigned char>& iv,
                                     std::initializer_list<std::pair<uint16_t, uint32_t>> ranges)
{
    std::vector<unsigned char> a = iv;
    if (ranges.size() == 0) {
        return a;
    }
    a.push_back(static_cast<unsigned char>(ranges.size() >> 8));
    a.push_back(static_cast<unsigned char>(ranges.size()));
    for (const auto& r : ranges) {
        a.push_back(static_cast<unsigned char>(r.first >> 8));
        a.push_back(static_cast<unsigned char>(r.first));
        for (int s = 24; s >= 0; s -= 8) {
            a.push_back(static_cast<unsigned char>(r.second >> s));
        }
    }
    return a;
}

TEST(Decrypt, WholeSampleWithEightAndSixteenByteIv)
{
    for (size_t iv_size : {8u, 16u}) {
        std::vector<unsigned char> iv(iv_size);
        for (size_t i = 0; i < iv_size; ++i) {
            iv[i] = static_cast<unsigned char>(0xF0 + i);
        }
        std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, iv_size * 8));
        ASSERT_TRUE(d);
        const std::vector<unsigned char> plain = plain_bytes(37);
        const std::vector<unsigned char> ks = keystream(iv, 3);
        std::vector<unsigned char> data(37);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = plain[i] ^ ks[i];
        }
        const mp4d_sample_t s = sample_with_aux(37, static_cast<uint32_t>(iv_size));
        const std::vector<unsigned char> aux = aux_bytes(iv, {});
        ASSERT_EQ(mp4d_decrypt_sample_uv(d.get(), &s, static_cast<uint32_t>(iv_size), aux.data(), data.data(),
                                         data.data()),
                  0);
        EXPECT_EQ(data, plain) << "IV size " << iv_size;
    }
}

// Encrypts plain by the (clear, encrypted) map with one continuous keystream.
std::vector<unsigned char> encrypt_ranges(const std::vector<unsigned char>& plain, const std::vector<unsigned char>& iv,
                                          std::initializer_list<std::pair<uint16_t, uint32_t>> ranges)
{
    const std::vector<unsigned char> ks = keystream(iv, plain.size() / 16 + 2);
    std::vector<unsigned char> out = plain;
    size_t pos = 0;
    size_t k = 0;
    for (const auto& r : ranges) {
        pos += r.first;
        for (uint32_t i = 0; i < r.second; ++i) {
            out[pos++] ^= ks[k++];
        }
    }
    return out;
}

TEST(Decrypt, SubsamplesShareOneKeystream)
{
    const std::vector<unsigned char> iv = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::initializer_list<std::pair<uint16_t, uint32_t>> ranges;
        size_t size;
    };
    // Block-aligned ranges, and ranges that end inside a block (the partly
    // used block carries over into the next range).
    const Case cases[] = {{{{5, 32}, {3, 16}}, 56}, {{{2, 10}, {3, 10}, {0, 7}}, 32}, {{{4, 0}, {1, 17}}, 22}};
    for (const Case& c : cases) {
        std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, 64));
        const std::vector<unsigned char> plain = plain_bytes(c.size);
        std::vector<unsigned char> data = encrypt_ranges(plain, iv, c.ranges);
        const std::vector<unsigned char> aux = aux_bytes(iv, c.ranges);
        const mp4d_sample_t s = sample_with_aux(static_cast<uint32_t>(c.size), static_cast<uint32_t>(aux.size()));
        std::vector<unsigned char> out(c.size, 0xEE);
        ASSERT_EQ(mp4d_decrypt_sample_uv(d.get(), &s, 8, aux.data(), data.data(), out.data()), 0);
        EXPECT_EQ(out, plain) << "clear ranges are copied when output differs from input";
    }
}

TEST(Decrypt, MapLargerThanTheSampleStopsAtTheLastFittingRange)
{
    const std::vector<unsigned char> iv = {9, 9, 9, 9, 9, 9, 9, 9};
    std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, 64));
    const std::vector<unsigned char> plain = plain_bytes(20);
    std::vector<unsigned char> data = encrypt_ranges(plain, iv, {{2, 8}});
    const std::vector<unsigned char> stored = data;
    const std::vector<unsigned char> aux = aux_bytes(iv, {{2, 8}, {5, 1000000}});
    const mp4d_sample_t s = sample_with_aux(20, static_cast<uint32_t>(aux.size()));
    EXPECT_EQ(mp4d_decrypt_sample_uv(d.get(), &s, 8, aux.data(), data.data(), data.data()), 1);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 10, data.begin()));
    EXPECT_TRUE(std::equal(stored.begin() + 10, stored.end(), data.begin() + 10)) << "the rest stays as stored";

    // A count of ranges larger than the map holds.
    std::vector<unsigned char> short_map = aux_bytes(iv, {{2, 8}});
    short_map[9] = 5;
    const mp4d_sample_t s2 = sample_with_aux(20, static_cast<uint32_t>(short_map.size()));
    std::vector<unsigned char> again = encrypt_ranges(plain, iv, {{2, 8}});
    EXPECT_EQ(mp4d_decrypt_sample_uv(d.get(), &s2, 8, short_map.data(), again.data(), again.data()), 1);

    // IV sizes other than 8 and 16.
    for (uint32_t iv_size : {0u, 4u, 12u, 17u}) {
        const mp4d_sample_t s3 = sample_with_aux(20, 20);
        std::vector<unsigned char> big(20);
        EXPECT_EQ(mp4d_decrypt_sample_uv(d.get(), &s3, iv_size, big.data(), again.data(), again.data()), 1) << iv_size;
        EXPECT_EQ(mp4d_decrypt_sample_piff(d.get(), &s3, iv_size, big.data(), 20, again.data(), again.data()), 1);
    }
}

TEST(Decrypt, PiffSamples)
{
    const std::vector<unsigned char> iv = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x1, 0x2};
    std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, 64));
    const std::vector<unsigned char> plain = plain_bytes(40);
    const std::vector<unsigned char> ks = keystream(iv, 3);
    std::vector<unsigned char> whole(40);
    for (size_t i = 0; i < 40; ++i) {
        whole[i] = plain[i] ^ ks[i];
    }
    mp4d_sample_t s{};
    s.size = 40;
    // Auxiliary information that is exactly the IV (or the IV and one more byte).
    for (uint32_t aux_size : {8u, 9u}) {
        std::vector<unsigned char> data = whole;
        std::vector<unsigned char> aux = iv;
        aux.push_back(0);
        ASSERT_EQ(mp4d_decrypt_sample_piff(d.get(), &s, 8, aux.data(), aux_size, data.data(), data.data()), 0);
        EXPECT_EQ(data, plain);
    }
    // subsample_count 0 leaves the sample untouched.
    std::vector<unsigned char> data = whole;
    std::vector<unsigned char> aux = iv;
    aux.push_back(0);
    aux.push_back(0);
    ASSERT_EQ(mp4d_decrypt_sample_piff(d.get(), &s, 8, aux.data(), 10, data.data(), data.data()), 0);
    EXPECT_EQ(data, whole);
    // A map that runs past the auxiliary bytes is read only as far as they go.
    std::vector<unsigned char> enc = encrypt_ranges(plain, iv, {{4, 12}});
    const std::vector<unsigned char> map = aux_bytes(iv, {{4, 12}, {1, 1}});
    ASSERT_EQ(mp4d_decrypt_sample_piff(d.get(), &s, 8, map.data(), static_cast<uint32_t>(map.size() - 3), enc.data(),
                                       enc.data()),
              0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 16, enc.begin()));
}

TEST(Decrypt, NullArgumentsAndCounterAdvance)
{
    std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, 64));
    mp4d_sample_t s{};
    unsigned char b[4] = {};
    EXPECT_EQ(mp4d_decrypt_sample_uv(nullptr, &s, 8, b, b, b), 1);
    EXPECT_EQ(mp4d_decrypt_sample_uv(d.get(), nullptr, 8, b, b, b), 1);
    EXPECT_EQ(mp4d_decrypt_sample_piff(d.get(), &s, 8, nullptr, 8, b, b), 1);
    decryptor_destory(nullptr);

    std::memset(d->counter, 0xFF, 16);
    d->counter[0] = 0;
    ASSERT_EQ(d->crypt(d.get(), 17, nullptr, nullptr), 0);  // two blocks, carrying across bytes
    EXPECT_EQ(d->counter[0], 1);
    EXPECT_EQ(d->counter[15], 1);
    EXPECT_EQ(d->counter[14], 0);
}

}  // namespace

// AES-128-CBC with PKCS#7 (HLS METHOD=AES-128). NIST SP 800-38A F.2.2: the
// first block decrypts to 6bc1...172a, whose last byte (0x2a) is no pad.
TEST(AesCbcPkcs7, KnownBlockRefusedForItsPadding)
{
    const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    const unsigned char iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const unsigned char cipher[16] = {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46,
                                      0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d};
    std::vector<unsigned char> plain{1, 2, 3};
    EXPECT_EQ(aes128_cbc_pkcs7_decrypt(key, iv, cipher, 16, &plain), AES_CBC_BAD_PADDING);
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(aes128_cbc_pkcs7_decrypt(key, iv, cipher, 15, &plain), AES_CBC_BAD_LENGTH);
    EXPECT_EQ(aes128_cbc_pkcs7_decrypt(key, iv, cipher, 0, &plain), AES_CBC_BAD_LENGTH);
    // The block with the plaintext's last byte turned into a pad of 1: the
    // IV's last byte flipped by 0x2a ^ 0x01 changes that plaintext byte only.
    unsigned char iv_pad[16];
    std::memcpy(iv_pad, iv, 16);
    iv_pad[15] ^= 0x2a ^ 0x01;
    ASSERT_EQ(aes128_cbc_pkcs7_decrypt(key, iv_pad, cipher, 16, &plain), AES_CBC_OK);
    const std::vector<unsigned char> want = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                             0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17};
    EXPECT_EQ(plain, want);
}

// "cbcs" (ISO/IEC 23001-7 10.4) against NIST SP 800-38A F.2.1: the four
// CBC-AES128 ciphertext blocks, chained, decrypt to the four plaintext
// blocks wherever the pattern puts them.
namespace {

const unsigned char k_nist_key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char k_nist_iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned char k_nist_plain[4][16] = {
    {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a},
    {0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51},
    {0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4, 0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef},
    {0xf6, 0x9f, 0x24, 0x45, 0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10}};
const unsigned char k_nist_cipher[4][16] = {
    {0x76, 0x49, 0xab, 0xac, 0x81, 0x19, 0xb2, 0x46, 0xce, 0xe9, 0x8e, 0x9b, 0x12, 0xe9, 0x19, 0x7d},
    {0x50, 0x86, 0xcb, 0x9b, 0x50, 0x72, 0x19, 0xee, 0x95, 0xdb, 0x11, 0x3a, 0x91, 0x76, 0x78, 0xb2},
    {0x73, 0xbe, 0xd6, 0xb8, 0xe3, 0xc1, 0x74, 0x3b, 0x71, 0x16, 0xe6, 0x9e, 0x22, 0x22, 0x95, 0x16},
    {0x3f, 0xf1, 0xca, 0xa1, 0x68, 0x1f, 0xac, 0x09, 0x12, 0x0e, 0xca, 0x30, 0x75, 0x86, 0xe1, 0xa7}};

struct CbcsCase {
    const char* name;
    uint32_t crypt;
    uint32_t skip;
    size_t size;
    std::vector<std::pair<uint16_t, uint32_t>> map;  // empty: the whole sample
    std::vector<size_t> offsets;                      // where the ciphertext blocks lie, in chain order
    std::vector<int> chain_restarts;                  // index of the NIST block each one decrypts to
};

class CbcsPattern : public ::testing::TestWithParam<CbcsCase> {};

TEST_P(CbcsPattern, DecryptsTheEncryptedBlocksAndKeepsTheOthers)
{
    const CbcsCase& c = GetParam();
    std::vector<unsigned char> stored = plain_bytes(c.size);
    std::vector<unsigned char> want = stored;
    for (size_t k = 0; k < c.offsets.size(); ++k) {
        const int n = c.chain_restarts[k];
        std::memcpy(stored.data() + c.offsets[k], k_nist_cipher[n], 16);
        std::memcpy(want.data() + c.offsets[k], k_nist_plain[n], 16);
    }
    std::vector<unsigned char> map;
    for (const auto& [clear, protected_bytes] : c.map) {
        map.push_back(static_cast<unsigned char>(clear >> 8));
        map.push_back(static_cast<unsigned char>(clear));
        for (int s = 24; s >= 0; s -= 8) {
            map.push_back(static_cast<unsigned char>(protected_bytes >> s));
        }
    }
    std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_cbcs_create(k_nist_key, c.crypt, c.skip));
    ASSERT_TRUE(d);
    // In place, and into another buffer (the clear bytes are copied).
    std::vector<unsigned char> in_place = stored;
    ASSERT_EQ(mp4d_decrypt_sample_map(d.get(), k_nist_iv, 16, c.map.empty() ? nullptr : map.data(), map.size(),
                                      static_cast<uint32_t>(c.map.size()), c.size, in_place.data(), in_place.data()),
              0);
    EXPECT_EQ(in_place, want);
    std::vector<unsigned char> out(c.size, 0xEE);
    ASSERT_EQ(mp4d_decrypt_sample_map(d.get(), k_nist_iv, 16, c.map.empty() ? nullptr : map.data(), map.size(),
                                      static_cast<uint32_t>(c.map.size()), c.size, stored.data(), out.data()),
              0);
    EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(
    Decrypt, CbcsPattern,
    ::testing::Values(
        // 1:9 (video): blocks 0, 10, 20 and 30 are encrypted and chained;
        // the five bytes after block 30 are a partial block.
        CbcsCase{"pattern_1_9_chains_across_skipped_blocks", 1, 9, 501, {}, {0, 160, 320, 480}, {0, 1, 2, 3}},
        // 0:0 (audio): every whole block; the partial last block is clear.
        CbcsCase{"no_pattern_every_whole_block", 0, 0, 69, {}, {0, 16, 32, 48}, {0, 1, 2, 3}},
        // Each subsample's chain starts again from the IV.
        CbcsCase{"chain_restarts_at_each_subsample", 1, 9, 80, {{3, 32}, {5, 40}}, {3, 40}, {0, 0}},
        // 2:1 with one block left for the last crypt group: the complete
        // block is decrypted, the partial one is not.
        CbcsCase{"short_last_crypt_group", 2, 1, 71, {}, {0, 16, 48}, {0, 1, 2}},
        // Ranges shorter than a block stay as stored.
        CbcsCase{"protected_range_below_one_block", 1, 9, 30, {{2, 15}, {0, 13}}, {}, {}}),
    [](const ::testing::TestParamInfo<CbcsCase>& info) { return std::string(info.param.name); });

TEST(Decrypt, SampleMapChecksItsArguments)
{
    std::unique_ptr<decryptor_t, decryptor_deleter> d(decrypt_aes_create(k_key, 64));
    const std::vector<unsigned char> iv = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<unsigned char> plain = plain_bytes(40);
    const std::vector<unsigned char> ks = keystream(iv, 3);
    std::vector<unsigned char> data(40);
    for (size_t i = 0; i < 40; ++i) {
        data[i] = plain[i] ^ ks[i];
    }
    // No map: the whole sample.
    std::vector<unsigned char> whole = data;
    ASSERT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), 8, nullptr, 0, 0, 40, whole.data(), whole.data()), 0);
    EXPECT_EQ(whole, plain);
    // A map without entries protects nothing; its bytes are copied.
    const unsigned char empty_map[1] = {0};
    std::vector<unsigned char> out(40, 0xEE);
    ASSERT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), 8, empty_map, 0, 0, 40, data.data(), out.data()), 0);
    EXPECT_EQ(out, data);
    // A map past the sample, IV sizes other than 8 and 16, null arguments.
    const std::vector<unsigned char> past = {0, 4, 0, 0, 0, 40};
    std::vector<unsigned char> copy = data;
    EXPECT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), 8, past.data(), 6, 1, 40, copy.data(), copy.data()), 1);
    EXPECT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), 8, past.data(), 5, 1, 44, copy.data(), copy.data()), 1)
        << "an entry that does not fit in the map";
    EXPECT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), 4, nullptr, 0, 0, 40, copy.data(), copy.data()), 1);
    EXPECT_EQ(mp4d_decrypt_sample_map(nullptr, iv.data(), 8, nullptr, 0, 0, 40, copy.data(), copy.data()), 1);
    EXPECT_EQ(mp4d_decrypt_sample_map(d.get(), nullptr, 8, nullptr, 0, 0, 40, copy.data(), copy.data()), 1);
}

}  // namespace
