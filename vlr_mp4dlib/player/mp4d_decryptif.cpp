#include "mp4d_decryptif.h"

#include <cstring>

namespace {

// Size of the sample's auxiliary information: its first used entry.
uint32_t aux_info_size(const mp4d_sample_t* sample)
{
    for (const mp4d_auxdata_t& aux : sample->aux_data) {
        if (aux.size != 0) {
            return aux.size < k_max_aux_info_bytes ? aux.size : k_max_aux_info_bytes;
        }
    }
    return 0;
}

void copy_clear(const unsigned char* input, unsigned char* output, uint64_t n)
{
    if (input != output && n > 0) {
        std::memmove(output, input, static_cast<size_t>(n));
    }
}

// Decrypts the (clear, encrypted) ranges of a map of `count` 6-byte
// entries held in `map_size` bytes. Entries that do not fit in the map or
// in the sample end the walk (*complete is cleared); what they cover stays
// as stored.
int decrypt_ranges(decryptor_t* d, const unsigned char* map, uint64_t map_size, uint32_t count, uint64_t sample_size,
                   const unsigned char* input, unsigned char* output, bool* complete)
{
    uint64_t left = sample_size;
    *complete = map_size >= 6 * uint64_t(count);
    for (uint32_t i = 0; i < count && map_size >= 6 * (uint64_t(i) + 1); ++i) {
        const unsigned char* e = map + 6 * uint64_t(i);
        const uint64_t clear = (uint64_t(e[0]) << 8) | e[1];
        const uint64_t encrypted =
            (uint64_t(e[2]) << 24) | (uint64_t(e[3]) << 16) | (uint64_t(e[4]) << 8) | uint64_t(e[5]);
        if (clear + encrypted > left) {
            *complete = false;
            break;
        }
        copy_clear(input, output, clear);
        if (encrypted > 0) {
            const int err = d->crypt(d, encrypted, input + clear, output + clear);
            if (err != 0) {
                return err;
            }
        }
        input += clear + encrypted;
        output += clear + encrypted;
        left -= clear + encrypted;
    }
    return 0;
}

}  // namespace

void decryptor_destory(decryptor_t* d)
{
    if (d != nullptr && d->destroy != nullptr) {
        d->destroy(d);
    }
}

int mp4d_decrypt_sample_map(decryptor_t* d, const unsigned char* iv, uint32_t iv_size, const unsigned char* map,
                            uint64_t map_size, uint32_t count, uint64_t size, const unsigned char* input,
                            unsigned char* output)
{
    if (d == nullptr || iv == nullptr || input == nullptr || output == nullptr || (iv_size != 8 && iv_size != 16)) {
        return 1;
    }
    decryptor_set_iv(d, iv, iv_size);
    if (map == nullptr) {
        return d->crypt(d, size, input, output);
    }
    if (count == 0) {
        copy_clear(input, output, size);
        return 0;
    }
    // A map that claims more ranges than it holds, or more bytes than the
    // sample has, is an error: the sample cannot be decrypted correctly.
    bool complete = true;
    const int err = decrypt_ranges(d, map, map_size, count, size, input, output, &complete);
    return err != 0 ? err : (complete ? 0 : 1);
}

int mp4d_decrypt_sample_uv(decryptor_t* d, const mp4d_sample_t* sample, uint32_t iv_size, const unsigned char* aux,
                           const unsigned char* input, unsigned char* output)
{
    if (d == nullptr || sample == nullptr || aux == nullptr || input == nullptr || output == nullptr) {
        return 1;
    }
    const uint32_t aux_size = aux_info_size(sample);
    if ((iv_size != 8 && iv_size != 16) || aux_size < iv_size) {
        return 1;
    }
    if (aux_size <= iv_size + 1) {
        return mp4d_decrypt_sample_map(d, aux, iv_size, nullptr, 0, 0, sample->size, input, output);  // no map
    }
    const uint32_t count = (uint32_t(aux[iv_size]) << 8) | aux[iv_size + 1];
    return mp4d_decrypt_sample_map(d, aux, iv_size, aux + iv_size + 2, aux_size - iv_size - 2, count, sample->size,
                                   input, output);
}

int mp4d_decrypt_sample_piff(decryptor_t* d, const mp4d_sample_t* sample, uint32_t iv_size, const unsigned char* aux,
                             uint32_t aux_size, const unsigned char* input, unsigned char* output)
{
    if (d == nullptr || sample == nullptr || aux == nullptr || input == nullptr || output == nullptr) {
        return 1;
    }
    if ((iv_size != 8 && iv_size != 16) || aux_size < iv_size) {
        return 1;
    }
    decryptor_set_iv(d, aux, iv_size);
    if (aux_size == iv_size || aux_size == iv_size + 1) {
        return d->crypt(d, sample->size, input, output);
    }
    const uint32_t count = (uint32_t(aux[iv_size]) << 8) | aux[iv_size + 1];
    if (count == 0) {
        copy_clear(input, output, sample->size);
        return 0;
    }
    // PIFF: decrypted up to the last range that fits; the rest stays as stored.
    bool complete = true;
    return decrypt_ranges(d, aux + iv_size + 2, aux_size - iv_size - 2, count, sample->size, input, output, &complete);
}
