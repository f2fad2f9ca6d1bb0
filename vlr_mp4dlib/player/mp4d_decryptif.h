// Sample decryption: the decryptor object and the per-sample routines for
// Common Encryption ("cenc") and PIFF samples, AES-128-CTR in place.
#pragma once

#include "mp4d_trackreader.h"

#include <cstdint>

// Most auxiliary information bytes the player hands over per sample.
constexpr uint32_t k_max_aux_info_bytes = 256;

struct decryptor_t;

typedef int (*decryptor_crypt_fn)(decryptor_t* d, uint64_t length, const unsigned char* input, unsigned char* output);
typedef void (*decryptor_destroy_fn)(decryptor_t* d);

struct decryptor_t {
    decryptor_crypt_fn crypt = nullptr;
    decryptor_destroy_fn destroy = nullptr;
    unsigned char counter[16] = {};
    unsigned char key[16] = {};
    uint32_t counter_bits = 0;

    virtual ~decryptor_t() = default;
};

// Calls the decryptor's destroy operation; null is accepted.
void decryptor_destory(decryptor_t* d);

// Starts a sample: the counter becomes the IV followed by zero bytes.
void decryptor_set_iv(decryptor_t* d, const unsigned char* iv, uint32_t iv_size);

// Decrypts one "cenc" sample; aux holds the IV and, when the sample's
// auxiliary information is longer than the IV, its subsample map.
int mp4d_decrypt_sample_uv(decryptor_t* d, const mp4d_sample_t* sample, uint32_t iv_size, const unsigned char* aux,
                           const unsigned char* input, unsigned char* output);
// Decrypts one sample of `size` bytes with an explicit IV (8 or 16 bytes)
// and a subsample map of `count` 6-byte entries (BytesOfClearData 16 bits,
// BytesOfProtectedData 32 bits, as ISO/IEC 23001-7 7.2 lays them out in
// "senc") held in map_size bytes. Without a map (null) the whole sample is
// protected; a map of no entries protects nothing.
// The decryptor's scheme decides how a protected range is decrypted. 1 for
// a null argument, another IV size, a crypt error, or a map that runs past
// map_size or past the sample (what it covers before that is decrypted).
int mp4d_decrypt_sample_map(decryptor_t* d, const unsigned char* iv, uint32_t iv_size, const unsigned char* map,
                            uint64_t map_size, uint32_t count, uint64_t size, const unsigned char* input,
                            unsigned char* output);
// Decrypts one PIFF sample with aux_size bytes of sample encryption data.
int mp4d_decrypt_sample_piff(decryptor_t* d, const mp4d_sample_t* sample, uint32_t iv_size, const unsigned char* aux,
                             uint32_t aux_size, const unsigned char* input, unsigned char* output);
