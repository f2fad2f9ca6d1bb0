/*
 * Decrypts media sample data with AES-128 through mbedtls, in two modes: CTR, and CBC with an
 * encrypt/skip block pattern. It also decrypts whole PKCS#7-padded CBC buffers in one call. Each
 * create function fills a decryptor_t with the key, counter_bits and the crypt and destroy
 * function pointers that callers go through. decryptor_set_iv must load a sample's IV into counter
 * before that sample's crypt calls. In CTR mode the keystream position carries over from one range
 * to the next, while each CBC pattern range restarts its chain from counter.
 */
#include "decrypt_aes.h"

#include <algorithm>
#include <cstring>
#include <mbedtls/aes.h>
#include <new>

namespace {

struct aes_decryptor_t : decryptor_t {
    mbedtls_aes_context cipher;
    // One keystream runs through all encrypted ranges of a sample
    // (ISO/IEC 23001-7): the unused bytes of a partly used block carry
    // over into the next range.
    unsigned char stream_block[16] = {};
    // Index into stream_block of the next unused keystream byte; 0 makes mbedtls encrypt a fresh
    // counter block before using more keystream.
    size_t nc_off = 0;

    aes_decryptor_t() { mbedtls_aes_init(&cipher); }
    ~aes_decryptor_t() override { mbedtls_aes_free(&cipher); }
};

struct cbcs_decryptor_t : decryptor_t {
    mbedtls_aes_context cipher;
    // Both counts are in 16-byte blocks of the pattern: decrypt crypt_byte_block blocks, then pass
    // skip_byte_block blocks through.
    uint32_t crypt_byte_block = 0;
    uint32_t skip_byte_block = 0;

    cbcs_decryptor_t() { mbedtls_aes_init(&cipher); }
    ~cbcs_decryptor_t() override { mbedtls_aes_free(&cipher); }
};

void cbcs_destroy(decryptor_t* d)
{
    delete static_cast<cbcs_decryptor_t*>(d);
}

// Adds to the counter as a big-endian 128-bit number, from the last byte up with carry, and stops
// once nothing is left to add. Example: last byte 0xFF plus 1 gives sum 0x100, stores 0x00 and
// carries 1 into the byte before it. A carry out of byte 0 is dropped.
void add_blocks(unsigned char counter[16], uint64_t blocks)
{
    for (int i = 15; i >= 0 && blocks != 0; --i) {
        const uint64_t sum = counter[i] + (blocks & 0xFF);
        counter[i] = static_cast<unsigned char>(sum);
        blocks = (blocks >> 8) + (sum >> 8);
    }
}

}  // namespace

decryptor_t* decrypt_aes_create(const unsigned char key[16], uint32_t counter_bits)
{
    auto* d = new (std::nothrow) aes_decryptor_t();
    if (d == nullptr) {
        return nullptr;
    }
    std::memcpy(d->key, key, 16);
    d->counter_bits = counter_bits;
    // CTR decrypts by encrypting the counter, so the cipher needs the encryption key schedule.
    if (mbedtls_aes_setkey_enc(&d->cipher, d->key, 128) != 0) {
        delete d;
        return nullptr;
    }
    d->crypt = aes_ctr_encrypt;
    d->destroy = decrypt_aes_destroy;
    return d;
}

void decrypt_aes_destroy(decryptor_t* d)
{
    delete static_cast<aes_decryptor_t*>(d);
}

int aes_ctr_encrypt(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output)
{
    auto* a = static_cast<aes_decryptor_t*>(d);
    if (input == nullptr || output == nullptr) {
        // With no buffers, the range is stepped over: the counter moves by the rounded-up block
        // count (20 bytes gives 2 blocks). Resetting nc_off discards any leftover keystream, so
        // the next range starts on a fresh block.
        add_blocks(a->counter, (length + 15) / 16);
        a->nc_off = 0;
        return 0;
    }
    return mbedtls_aes_crypt_ctr(&a->cipher, static_cast<size_t>(length), &a->nc_off, a->counter, a->stream_block,
                                 input, output) == 0
               ? 0
               : 1;
}

decryptor_t* decrypt_aes_cbcs_create(const unsigned char key[16], uint32_t crypt_byte_block,
                                     uint32_t skip_byte_block)
{
    auto* d = new (std::nothrow) cbcs_decryptor_t();
    if (d == nullptr) {
        return nullptr;
    }
    std::memcpy(d->key, key, 16);
    d->counter_bits = 128;
    d->crypt_byte_block = crypt_byte_block;
    d->skip_byte_block = skip_byte_block;
    if (mbedtls_aes_setkey_dec(&d->cipher, d->key, 128) != 0) {
        delete d;
        return nullptr;
    }
    d->crypt = aes_cbcs_decrypt;
    d->destroy = cbcs_destroy;
    return d;
}

int aes_cbcs_decrypt(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output)
{
    // Nothing needs skipping here, because every range rebuilds its chain from counter.
    if (input == nullptr || output == nullptr) {
        return 0;
    }
    auto* c = static_cast<cbcs_decryptor_t*>(d);
    // The chain of this range starts from the sample's IV; d->counter
    // keeps the IV for the next range.
    unsigned char chain[16];
    std::memcpy(chain, d->counter, 16);
    // Pattern 0:0 is no pattern: every block is encrypted.
    const bool whole = c->crypt_byte_block == 0 && c->skip_byte_block == 0;
    // Example, pattern 1:9 over 200 bytes: decrypt 16, copy 144, decrypt 16, then copy the last
    // 24. With pattern 0:0, n covers every whole block and clear covers only the tail shorter than
    // 16 bytes.
    const uint64_t crypt_bytes = whole ? UINT64_MAX : uint64_t(c->crypt_byte_block) * 16;
    const uint64_t skip_bytes = whole ? 0 : uint64_t(c->skip_byte_block) * 16;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t left = length - done;
        const uint64_t blocks_left = left - left % 16;
        const uint64_t n = std::min(crypt_bytes, blocks_left);
        if (n > 0 && mbedtls_aes_crypt_cbc(&c->cipher, MBEDTLS_AES_DECRYPT, static_cast<size_t>(n), chain,
                                           input + done, output + done) != 0) {
            return 1;
        }
        done += n;
        // The skipped blocks, or the partial last block, stay as stored;
        // a pattern without encrypted blocks leaves the range as stored.
        const uint64_t clear = n == 0 ? length - done : std::min(skip_bytes, length - done);
        // When decrypting in place, the clear bytes are already where they belong.
        if (clear > 0 && input != output) {
            std::memmove(output + done, input + done, static_cast<size_t>(clear));
        }
        done += clear;
    }
    return 0;
}

void decryptor_set_iv(decryptor_t* d, const unsigned char* iv, uint32_t iv_size)
{
    // An IV shorter than 16 bytes, such as an 8-byte IV, is zero-padded on the right; a longer one
    // is cut to 16.
    std::memset(d->counter, 0, sizeof(d->counter));
    std::memcpy(d->counter, iv, iv_size < 16 ? iv_size : 16);
    if (d->crypt == aes_ctr_encrypt) {
        static_cast<aes_decryptor_t*>(d)->nc_off = 0;
    }
}

// Returns AES_CBC_OK with the padding stripped; on every other result plain is left empty.
int aes128_cbc_pkcs7_decrypt(const unsigned char key[16], const unsigned char iv[16], const unsigned char* input,
                             size_t n, std::vector<unsigned char>* plain)
{
    plain->clear();
    if (n == 0 || n % 16 != 0) {
        return AES_CBC_BAD_LENGTH;
    }
    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    unsigned char chain[16];
    std::memcpy(chain, iv, 16);
    plain->resize(n);
    const bool ok = mbedtls_aes_setkey_dec(&ctx, key, 128) == 0 &&
                    mbedtls_aes_crypt_cbc(&ctx, MBEDTLS_AES_DECRYPT, n, chain, input, plain->data()) == 0;
    mbedtls_aes_free(&ctx);
    if (!ok) {
        plain->clear();
        return AES_CBC_FAILED;
    }
    // PKCS#7: the last byte gives a pad length from 1 to 16, and that many trailing bytes must all
    // equal it. For example, a buffer ending 03 03 03 loses 3 bytes.
    const unsigned char pad = plain->back();
    bool padded = pad >= 1 && pad <= 16;
    for (size_t i = 0; padded && i < pad; ++i) {
        padded = (*plain)[n - 1 - i] == pad;
    }
    if (!padded) {
        plain->clear();
        return AES_CBC_BAD_PADDING;
    }
    plain->resize(n - pad);
    return AES_CBC_OK;
}
