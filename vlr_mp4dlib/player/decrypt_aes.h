// AES-128-CTR decryptor (mbed TLS).
#pragma once

#include "mp4d_decryptif.h"

// A decryptor with the key schedule prepared; null when allocation fails.
decryptor_t* decrypt_aes_create(const unsigned char key[16], uint32_t counter_bits);
void decrypt_aes_destroy(decryptor_t* d);
// CTR transform; with null input or output only advances the counter by
// ceil(length / 16) blocks.
int aes_ctr_encrypt(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output);
