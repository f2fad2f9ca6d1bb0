#include "decrypt_aes.h"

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
    size_t nc_off = 0;

    aes_decryptor_t() { mbedtls_aes_init(&cipher); }
    ~aes_decryptor_t() override { mbedtls_aes_free(&cipher); }
};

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
        add_blocks(a->counter, (length + 15) / 16);
        a->nc_off = 0;
        return 0;
    }
    return mbedtls_aes_crypt_ctr(&a->cipher, static_cast<size_t>(length), &a->nc_off, a->counter, a->stream_block,
                                 input, output) == 0
               ? 0
               : 1;
}

void decryptor_set_iv(decryptor_t* d, const unsigned char* iv, uint32_t iv_size)
{
    std::memset(d->counter, 0, sizeof(d->counter));
    std::memcpy(d->counter, iv, iv_size < 16 ? iv_size : 16);
    if (d->crypt == aes_ctr_encrypt) {
        static_cast<aes_decryptor_t*>(d)->nc_off = 0;
    }
}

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
