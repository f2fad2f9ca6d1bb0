// AES-128-CTR decryptor (mbed TLS), the AES-128-CBC pattern decryptor of
// ISO/IEC 23001-7 "cbcs", and whole-buffer AES-128-CBC with PKCS#7 padding
// (HLS METHOD=AES-128, RFC 8216 section 4.3.2.4).
#pragma once

#include "mp4d_decryptif.h"

#include <cstddef>
#include <vector>

// A decryptor with the key schedule prepared; null when allocation fails.
decryptor_t* decrypt_aes_create(const unsigned char key[16], uint32_t counter_bits);
void decrypt_aes_destroy(decryptor_t* d);
// CTR transform; with null input or output only advances the counter by
// ceil(length / 16) blocks.
int aes_ctr_encrypt(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output);

// A decryptor of ISO/IEC 23001-7 "cbcs" samples (10.4): each crypt call
// decrypts one protected range with AES-128-CBC, the chain starting from
// the IV set for the sample, so it restarts at every subsample. Of each
// crypt_byte_block + skip_byte_block blocks the first crypt_byte_block are
// encrypted (pattern 0:0: every block); where fewer remain, the complete
// ones among them are. A partial last block stays as stored. Null when
// allocation fails.
decryptor_t* decrypt_aes_cbcs_create(const unsigned char key[16], uint32_t crypt_byte_block,
                                     uint32_t skip_byte_block);
// The crypt operation of that decryptor; with null input or output it does
// nothing.
int aes_cbcs_decrypt(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output);

// Results of aes128_cbc_pkcs7_decrypt.
enum aes_cbc_result : int {
    AES_CBC_OK = 0,
    AES_CBC_BAD_LENGTH = 1,   // empty, or not a whole number of 16-byte blocks
    AES_CBC_BAD_PADDING = 2,  // the last block does not end in a PKCS#7 pad of 1 to 16 equal bytes
    AES_CBC_FAILED = 3,       // the cipher could not be set up
};

// Decrypts n bytes of AES-128-CBC ciphertext with key and iv into *plain
// and removes the PKCS#7 padding. On a failure *plain is left empty.
int aes128_cbc_pkcs7_decrypt(const unsigned char key[16], const unsigned char iv[16], const unsigned char* input,
                             size_t n, std::vector<unsigned char>* plain);
