// Protected fragmented-MP4 samples (ISO/IEC 23001-7) with the keys given:
// "cenc" and "cbcs" samples decrypted from "senc", from "saiz"/"saio" into
// the "moof", from a PIFF "uuid" box or with the constant IV of "tenc", and
// written as the clear samples would be; what stays encrypted and why; the
// sample encryption boxes that do not agree with their fragment; decrypted
// samples that do not read as their codec (a wrong key).
#include "fmp4_fixtures.h"

#include "bit_writer.h"
#include "decrypt_aes.h"

#include <gtest/gtest.h>

#include <mbedtls/aes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace fmp4;
using trevant_test::read_file;
using trevant_test::scratch_dir;

const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};  // pic_parameter_set_id 0
// Key ID written into every tenc; k_kid_text is the same 16 bytes as lowercase hex, the form in
// which messages name it.
const Bytes k_kid = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// The AES-128 key that both encryption helpers use and that k_keys hands to the validator.
const unsigned char k_key[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const std::string k_kid_text = "101112131415161718191a1b1c1d1e1f";

// Pairs a key ID with its key for the validator's key list; 16 bytes are copied from each, so kid
// must hold at least 16.
player_key_t key_for(const Bytes& kid, const unsigned char key[16])
{
    player_key_t k;
    std::memcpy(k.kid, kid.data(), 16);
    std::memcpy(k.key, key, 16);
    return k;
}

using map_t = std::vector<std::pair<uint16_t, uint32_t>>;  // (clear, protected) bytes

// Serialises subsample entries as senc stores them: a 16-bit clear count then a 32-bit protected
// count, 6 bytes per entry, with no entry count in front (callers add it).
Bytes map_bytes(const map_t& map)
{
    Bytes out;
    for (const auto& [clear, protected_bytes] : map) {
        append(out, u16(clear), u32(protected_bytes));
    }
    return out;
}

// A slice NAL unit (ITU-T H.264 7.3.3) of picture parameter set 0 with
// `payload` more bytes.
Bytes slice(uint8_t header, uint32_t slice_type, size_t payload)
{
    // Header fields in the order of 7.3.3: first_mb_in_slice 0, slice_type, pic_parameter_set_id
    // 0, then one more bit, padded to a byte boundary.
    tsup::bit_writer w;
    w.ue(0).ue(slice_type).ue(0).put(1, 1).align();
    Bytes nal = {header};
    append(nal, w.bytes());
    // Filler bytes cycle through 0x40 to 0x7C, so no payload byte is zero.
    for (size_t i = 0; i < payload; ++i) {
        nal.push_back(static_cast<uint8_t>(0x40 + i % 61));
    }
    return nal;
}

// Two samples of one IDR and one P slice; the map leaves the 4-byte length
// and the NAL header clear, as ffmpeg's encryption of H.264 does.
const Bytes k_idr = nal_sample({slice(0x65, 7, 45)});
const Bytes k_p = nal_sample({slice(0x41, 5, 30)});
// Leaves 5 bytes clear (the 4-byte length prefix and the 1-byte NAL header) and protects the rest;
// the sample must be longer than 5 bytes, or the unsigned subtraction wraps.
map_t nal_map(const Bytes& sample)
{
    return {{5, static_cast<uint32_t>(sample.size() - 5)}};
}

// "cenc": AES-CTR is its own inverse, so the library's transform with the
// right key encrypts (the cipher itself is checked against independent
// keystreams in the library's tests).
Bytes ctr_encrypt(const Bytes& plain, const Bytes& iv, const map_t* map)
{
    std::unique_ptr<decryptor_t, mp4_decryptor_deleter> d(decrypt_aes_create(k_key, 64));
    Bytes out = plain;
    const Bytes m = map != nullptr ? map_bytes(*map) : Bytes{};
    // Works in place with one buffer as input and output. With no map, a null pointer and zero
    // entries make the whole sample one protected range; the call must return 0.
    EXPECT_EQ(mp4d_decrypt_sample_map(d.get(), iv.data(), static_cast<uint32_t>(iv.size()),
                                      map != nullptr ? m.data() : nullptr, m.size(),
                                      map != nullptr ? static_cast<uint32_t>(map->size()) : 0, out.size(), out.data(),
                                      out.data()),
              0);
    return out;
}

// "cbcs" (ISO/IEC 23001-7 10.4) with mbed TLS: in each protected range,
// crypt of every crypt + skip blocks AES-128-CBC encrypted from the IV.
Bytes cbcs_encrypt(const Bytes& plain, const Bytes& iv16, uint32_t crypt, uint32_t skip, const map_t& map)
{
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, k_key, 128);
    Bytes out = plain;
    size_t at = 0;
    const map_t whole = {{0, static_cast<uint32_t>(plain.size())}};
    // With no map, the whole sample is one protected range with no clear bytes before it.
    for (const auto& [clear, protected_bytes] : map.empty() ? whole : map) {
        at += clear;
        unsigned char chain[16];
        // The chain restarts from the IV at each protected range and advances only through
        // encrypted blocks, since mbedtls_aes_crypt_cbc updates it in place and clear blocks never
        // touch it.
        std::memcpy(chain, iv16.data(), 16);
        size_t block = 0;
        // Only whole 16-byte blocks are counted, so a trailing partial block stays clear; with
        // crypt 1 and skip 9, blocks 0, 10, 20 and so on are encrypted.
        for (size_t left = protected_bytes; left >= 16; left -= 16, ++block) {
            // A 0:0 pattern means every whole block is encrypted.
            const bool encrypted = (crypt == 0 && skip == 0) || block % (crypt + skip) < crypt;
            if (encrypted) {
                mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, 16, chain, out.data() + at + 16 * block,
                                      out.data() + at + 16 * block);
            }
        }
        // Advances by the full range, partial tail included, so the next entry's clear bytes start
        // at the right place.
        at += protected_bytes;
    }
    mbedtls_aes_free(&aes);
    return out;
}

// Lays out a track encryption box: a reserved byte, the pattern byte (read as crypt and skip in
// version 1), the default protection flag, the per-sample IV size and the key ID. The size byte
// and the constant IV follow only when a constant IV is given.
Bytes tenc(int version, uint8_t pattern, uint8_t is_protected, uint8_t iv_size, const Bytes& constant_iv = {})
{
    Bytes body = cat(fullbox(static_cast<uint8_t>(version), 0), u8(0), u8(pattern), u8(is_protected), u8(iv_size),
                     k_kid);
    if (!constant_iv.empty()) {
        body = cat(body, u8(constant_iv.size()), constant_iv);
    }
    return box("tenc", body);
}

// A protection scheme box for `format`; the schi holding the tenc is left out when tenc_box is
// empty, which yields an entry with no track encryption box.
Bytes sinf(const char* format, const char* scheme, const Bytes& tenc_box)
{
    return box("sinf", box("frma", str(format)), box("schm", fullbox(0, 0), str(scheme), u32(0x10000)),
               tenc_box.empty() ? Bytes{} : box("schi", tenc_box));
}

// The protected form of k_avc1: the same avcC, with the sinf appended after it.
Bytes encv(const Bytes& sinf_box)
{
    return video_entry("encv", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps})), sinf_box);
}

const Bytes k_avc1 = video_entry("avc1", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps})));

// Per-sample encryption data: the IV (empty when a constant IV applies) and the subsample map.
struct aux_t {
    Bytes iv;
    map_t map;
};

// Flag 2 means each entry carries a 16-bit subsample count and its map; without it the entries are
// IVs only. An empty IV adds no bytes, which is how cbcs entries with a constant IV are built.
Bytes senc_payload(bool with_maps, const std::vector<aux_t>& entries)
{
    Bytes out = cat(fullbox(0, with_maps ? 2 : 0), u32(entries.size()));
    for (const aux_t& e : entries) {
        append(out, e.iv);
        if (with_maps) {
            append(out, u16(e.map.size()), map_bytes(e.map));
        }
    }
    return out;
}

// What a run of the two files gives: the fragment's result, the output.
struct outcome_t {
    result_t r;
    std::string output;
    std::string segment;  // its path, as the messages name it
    // Counters and the key-confirmed flag, read from the presentation's first track after the
    // media segment.
    uint64_t decrypted = 0;
    uint64_t encrypted = 0;
    bool confirmed = false;
};

// Validates an init section with one track using `entry`, then one fragment of `samples` with
// traf_extra inside its traf. Both go through the same presentation, so the track and the keys
// carry over.
outcome_t run(const Bytes& entry, const std::vector<Bytes>& samples, const Bytes& traf_extra,
              const std::vector<player_key_t>& keys, const char* handler = "vide", uint32_t track_id = 1)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    // The presentation keeps a pointer to `keys`, which lives for the whole call.
    pres.p->keys = &keys;
    outcome_t o;
    const std::string init_path = dir / "init.mp4";
    write_bytes(init_path, init({track(track_id, handler, entry)}));
    const result_t first = validate(pres.p.get(), init_path, segment_record(init_path, HLS_SEG_INIT));
    EXPECT_EQ(first.code, 0) << first.out;
    run_t r{track_id, {}, false};
    for (const Bytes& s : samples) {
        r.samples.push_back(sample_t{s, 1024, 0});
    }
    o.segment = dir / "seg_0.m4s";
    write_bytes(o.segment, fragment({r}, 1, {traf_extra}));
    o.r = validate(pres.p.get(), o.segment, segment_record(o.segment, HLS_SEG_MEDIA));
    // Video tracks write a .264 file and any other handler a .aac one, so only these two kinds are
    // run here.
    const std::string ext = std::string(handler) == "vide" ? ".264" : ".aac";
    o.output = read_file(dir / ("pl_init_track_id_" + std::to_string(track_id) + ext));
    // tracks[0] is the only track the init section declares.
    o.decrypted = pres.p->tracks[0]->decrypted_samples;
    o.encrypted = pres.p->tracks[0]->encrypted_samples;
    o.confirmed = pres.p->tracks[0]->key_confirmed;
    return o;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // rescanned and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

const std::vector<player_key_t> k_keys = {key_for(k_kid, k_key)};
// Two 8-byte IVs, one per sample, differing in the last byte; 8 matches the IV size of the cenc
// tenc.
const Bytes k_iv1 = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes k_iv2 = {1, 2, 3, 4, 5, 6, 7, 9};

// The clear samples through a clear entry: what every decryption must give.
std::string clear_output()
{
    // The same two samples through the unprotected avc1 entry with no keys.
    return run(k_avc1, {k_idr, k_p}, {}, {}).output;
}

// ---------------------------------------------------------------------------
// Decrypted and written as the clear samples

TEST(mp4_decryption, cenc_subsamples_from_senc_give_the_clear_output)
{
    const map_t m1 = nal_map(k_idr);
    const map_t m2 = nal_map(k_p);
    const Bytes senc = box("senc", senc_payload(true, {{k_iv1, m1}, {k_iv2, m2}}));
    // A saiz with default size 0, a count of 2 and per-sample sizes of 16: 8 IV bytes, a 2-byte
    // subsample count and one 6-byte map entry.
    const Bytes saiz = box("saiz", fullbox(0, 0), u8(0), u32(2), u8(16), u8(16));
    const outcome_t o = run(encv(sinf("avc1", "cenc", tenc(0, 0, 1, 8))),
                            {ctr_encrypt(k_idr, k_iv1, &m1), ctr_encrypt(k_p, k_iv2, &m2)}, cat(saiz, senc), k_keys);
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.r.out, "");
    EXPECT_EQ(o.output, clear_output());
    EXPECT_EQ(o.decrypted, 2u);
    // The key is confirmed only by a parsed field in protected bytes; the slice header starts
    // right after the 5 clear bytes.
    EXPECT_TRUE(o.confirmed) << "the slice headers lay in the encrypted bytes";
}

TEST(mp4_decryption, cenc_aux_information_where_saio_points_in_the_moof)
{
    const map_t m1 = nal_map(k_idr);
    const map_t m2 = nal_map(k_p);
    const Bytes aux = cat(k_iv1, u16(1), map_bytes(m1), k_iv2, u16(1), map_bytes(m2));
    // Default size 16 for both samples, so no per-sample size table follows.
    const Bytes saiz = box("saiz", fullbox(0, 0), u8(16), u32(2));
    // The information in a "free" box of the traf; saio counts from the
    // moof, whose layout the fragment writer fixes: find it in a first build.
    auto extra = [&](uint32_t offset) { return cat(saiz, box("saio", fullbox(0, 0), u32(1), u32(offset)),
                                                   box("free", aux)); };
    const std::vector<Bytes> samples = {ctr_encrypt(k_idr, k_iv1, &m1), ctr_encrypt(k_p, k_iv2, &m2)};
    const run_t probe{1, {sample_t{samples[0], 1024, 0}, sample_t{samples[1], 1024, 0}}, false};
    // The saio offset is a fixed 4-byte field, so a build with 0 has the same layout as the real
    // one, and the position of the aux bytes in it is the offset to write.
    const Bytes built = fragment({probe}, 1, {extra(0)});
    const auto at = std::search(built.begin(), built.end(), aux.begin(), aux.end());
    ASSERT_NE(at, built.end());
    const outcome_t o =
        run(encv(sinf("avc1", "cenc", tenc(0, 0, 1, 8))), samples, extra(static_cast<uint32_t>(at - built.begin())),
            k_keys);
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.output, clear_output());
    EXPECT_EQ(o.decrypted, 2u);
}

TEST(mp4_decryption, piff_sample_encryption_box_with_its_own_iv_size)
{
    const map_t m1 = nal_map(k_idr);
    const map_t m2 = nal_map(k_p);
    const Bytes iv16a = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const Bytes iv16b = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 7};
    // flags 3: the override fields (AlgorithmID 1, IV_size 16, KID) and maps.
    const Bytes piff = cat(u32(0xA2394F52), u32(0x5A9B4F14), u32(0xA2446C42), u32(0x7C648DF4), fullbox(0, 3),
                           u24(1), u8(16), k_kid, u32(2), iv16a, u16(1), map_bytes(m1), iv16b, u16(1), map_bytes(m2));
    // The samples are encrypted with the 16-byte IVs, so they decrypt only if the uuid box's IV
    // size is used.
    const outcome_t o = run(encv(sinf("avc1", "cenc", tenc(0, 0, 1, 8))),
                            {ctr_encrypt(k_idr, iv16a, &m1), ctr_encrypt(k_p, iv16b, &m2)}, box("uuid", piff),
                            k_keys);
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.output, clear_output());
}

TEST(mp4_decryption, cbcs_pattern_with_constant_iv_and_maps_only_in_senc)
{
    const Bytes iv = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    // Longer slices, so the 1:9 pattern leaves clear blocks between
    // encrypted ones and a partial block at the end.
    const Bytes idr = nal_sample({slice(0x65, 7, 200)});
    const Bytes p = nal_sample({slice(0x41, 5, 170)});
    const map_t m1 = nal_map(idr);
    const map_t m2 = nal_map(p);
    // The entries hold maps only; each sample's IV is the tenc's constant one.
    const Bytes senc = box("senc", senc_payload(true, {{{}, m1}, {{}, m2}}));
    // tenc version 1 with pattern byte 0x19, per-sample IV size 0 and the 16-byte constant IV; the
    // boxes test below reads that byte as crypt 1 and skip 9.
    const outcome_t o = run(encv(sinf("avc1", "cbcs", tenc(1, 0x19, 1, 0, iv))),
                            {cbcs_encrypt(idr, iv, 1, 9, m1), cbcs_encrypt(p, iv, 1, 9, m2)}, senc, k_keys);
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.output, run(k_avc1, {idr, p}, {}, {}).output);
    EXPECT_EQ(o.decrypted, 2u);
}

TEST(mp4_decryption, cbcs_whole_samples_without_senc_use_the_constant_iv)
{
    // AAC whose channel configuration 0 (a program_config_element) leaves
    // the element check out: decrypted, written, and the key cannot be
    // confirmed.
    const Bytes iv = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
    // The 8-byte IV is padded with 8 zero bytes to the 16 that the CBC helper copies.
    const Bytes iv16 = cat(iv, zeros(8));
    // 40 bytes give two encrypted blocks and 8 clear bytes; 21 bytes give one block and 5 clear
    // bytes.
    const Bytes f1(40, 0x31);
    const Bytes f2(21, 0x32);
    const Bytes entry = audio_entry("enca", 2, 16, 48000, box("esds", esds(asc(2, 3, 0))),
                                    sinf("mp4a", "cbcs", tenc(1, 0x00, 1, 0, iv)));
    const Bytes clear_entry = audio_entry("mp4a", 2, 16, 48000, box("esds", esds(asc(2, 3, 0))));
    // Pattern 0 and no senc: each sample is one protected range with every whole block encrypted.
    // Track 2 with the sound handler selects the .aac output.
    const outcome_t o =
        run(entry, {cbcs_encrypt(f1, iv16, 0, 0, {}), cbcs_encrypt(f2, iv16, 0, 0, {})}, {}, k_keys, "soun", 2);
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.output, run(clear_entry, {f1, f2}, {}, {}, "soun", 2).output);
    EXPECT_FALSE(o.confirmed);
    EXPECT_EQ(o.r.out, "WARNING: The key of track 2 cannot be confirmed in " + o.segment +
                           ": no field read from its decrypted samples lay in their encrypted bytes, so a wrong key "
                           "would go unnoticed.\n");
}

TEST(mp4_decryption, entry_whose_samples_are_clear_by_default_needs_no_key)
{
    // Protection flag 0 and IV size 0: the entry is protected by name only, and the samples pass
    // in clear with no keys.
    const outcome_t o = run(encv(sinf("avc1", "cenc", tenc(0, 0, 0, 0))), {k_idr, k_p}, {}, {});
    EXPECT_EQ(o.r.code, 0) << o.r.out;
    EXPECT_EQ(o.r.out, "");
    EXPECT_EQ(o.output, clear_output());
    EXPECT_EQ(o.encrypted, 0u);
}

// ---------------------------------------------------------------------------
// What stays encrypted, what cannot be decrypted, and a wrong key

struct case_t {
    const char* name;
    Bytes entry;
    std::vector<Bytes> samples;
    Bytes traf_extra;
    std::vector<player_key_t> keys;
    // Expected exit code of the media segment's validation.
    int32_t code;
    std::string out;  // "{seg}" stands for the segment's path
    uint64_t encrypted;   // samples left encrypted
    uint64_t decrypted;   // samples decrypted, checked and written
};

std::vector<case_t> cases()
{
    const map_t m1 = nal_map(k_idr);
    const map_t m2 = nal_map(k_p);
    const std::vector<Bytes> cenc_samples = {ctr_encrypt(k_idr, k_iv1, &m1), ctr_encrypt(k_p, k_iv2, &m2)};
    const Bytes cenc_entry = encv(sinf("avc1", "cenc", tenc(0, 0, 1, 8)));
    const Bytes senc = box("senc", senc_payload(true, {{k_iv1, m1}, {k_iv2, m2}}));
    // Differs from k_key only in its last byte.
    const unsigned char wrong[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                     0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0x00};
    const Bytes other_kid(16, 0x77);
    const std::string no_key = "WARNING: The samples of track 1 that use its protected sample entry are not checked: ";
    // Samples that stay encrypted warn with code 0 and count both as encrypted. Where decryption
    // is impossible the code is 1 and none are counted. In the map case only sample 2 decrypts,
    // since 5 + 10 = 15 bytes fall short of sample 1's size.
    return {
        {"no_key_given", cenc_entry, cenc_samples, senc, {}, 0, no_key + "encrypted (no key given).\n", 2, 0},
        {"key_for_another_key_id", cenc_entry, cenc_samples, senc, {key_for(other_kid, k_key)}, 0,
         no_key + "encrypted, and no key was given for its key ID " + k_kid_text + ".\n", 2, 0},
        {"scheme_not_decrypted_here", encv(sinf("avc1", "cens", tenc(1, 0x19, 1, 8))), cenc_samples, senc, k_keys, 0,
         no_key + "encrypted with the scheme 'cens', which is not decrypted here.\n", 2, 0},
        {"protected_entry_without_tenc", encv(sinf("avc1", "cenc", {})), cenc_samples, senc, k_keys, 1,
         "ERROR: The protected sample entry 1 of track 1 has no track encryption box (tenc); its samples cannot be "
         "decrypted.\n",
         0, 0},
        // Encrypted with the right key, decrypted with another: the slice
        // header of the second sample names a PPS the track does not have
        // (the first one's garbage happens to read as PPS 0).
        {"wrong_key", cenc_entry, cenc_samples, senc, {key_for(k_kid, wrong)}, 1,
         "ERROR: 1 of the 2 samples of track 1 decrypted in {seg} do not read as avc1, the first sample 2 with a "
         "slice naming a picture parameter set the track does not have: the key given for key ID " +
             k_kid_text + " is wrong, or the samples are damaged.\n",
         0, 1},
        {"no_sample_encryption_box", cenc_entry, cenc_samples, {}, k_keys, 1,
         "ERROR: Sample 1 of track 1 in {seg} cannot be decrypted: the segment gives no sample encryption "
         "information (senc) for it.\n",
         0, 0},
        {"senc_for_fewer_samples", cenc_entry, cenc_samples, box("senc", senc_payload(true, {{k_iv1, m1}})), k_keys, 1,
         "ERROR: The sample encryption box at offset 92 of {seg} describes 1 samples of track 1; its track "
         "fragment has 2.\n"
         "ERROR: Sample 1 of track 1 in {seg} cannot be decrypted: the segment gives no sample encryption "
         "information (senc) for it.\n",
         0, 0},
        {"senc_entry_cut", cenc_entry, cenc_samples,
         box("senc", cat(fullbox(0, 2), u32(2), k_iv1, u16(1), map_bytes(m1), k_iv2, u16(1))), k_keys, 1,
         "ERROR: The sample encryption box at offset 92 of {seg} ends inside the entry of sample 2 of track 1 "
         "(IV size 8).\n"
         "ERROR: Sample 1 of track 1 in {seg} cannot be decrypted: the segment gives no sample encryption "
         "information (senc) for it.\n",
         0, 0},
        // The sizes disagree; the samples still decrypt from "senc".
        {"saiz_disagrees_with_senc", cenc_entry, cenc_samples,
         cat(box("saiz", fullbox(0, 0), u8(8), u32(2)), senc), k_keys, 1,
         "ERROR: The sample auxiliary information sizes of track 1 in {seg} give 8 bytes to sample 1, whose sample "
         "encryption entry has 16.\n",
         0, 2},
        {"map_short_of_the_sample", cenc_entry, cenc_samples,
         box("senc", senc_payload(true, {{k_iv1, {{5, 10}}}, {k_iv2, m2}})), k_keys, 1,
         "ERROR: Sample 1 of track 1 in {seg} cannot be decrypted: its subsample map covers 15 bytes of its " +
             std::to_string(k_idr.size()) + " (ISO/IEC 23001-7 7.2).\n",
         0, 1},
        {"aux_information_outside_the_moof", cenc_entry, cenc_samples,
         cat(box("saiz", fullbox(0, 0), u8(16), u32(2)), box("saio", fullbox(0, 0), u32(1), u32(100000))), k_keys,
         0,
         "WARNING: The sample auxiliary information of track 1 in {seg} lies outside its moof box, where it is not "
         "read; its samples are not decrypted.\n",
         2, 0},
    };
}

class mp4_protected_test : public ::testing::TestWithParam<case_t> {};

TEST_P(mp4_protected_test, messages_and_code)
{
    const case_t& c = GetParam();
    const outcome_t o = run(c.entry, c.samples, c.traf_extra, c.keys);
    EXPECT_EQ(o.r.code, c.code) << o.r.out;
    EXPECT_EQ(o.r.out, replace_all(c.out, "{seg}", o.segment));
    EXPECT_EQ(o.encrypted, c.encrypted);
    EXPECT_EQ(o.decrypted, c.decrypted);
    // Only when nothing was decrypted is the output known to be empty; when some samples decrypt,
    // what is written is not compared here.
    if (c.decrypted == 0) {
        EXPECT_EQ(o.output, "") << "no sample that stayed encrypted or read wrong is written";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, mp4_protected_test, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The protection boxes as the reader keeps them.
TEST(mp4_protection_boxes, tenc_versions_and_malformed_ones)
{
    scratch_dir dir;
    // Validates an init section with `entry` under a fresh presentation and copies the first
    // entry's protection into *out; when no track or entry was kept, *out keeps its earlier
    // values.
    auto read = [&](const Bytes& entry, mp4_protection_t* out) {
        presentation_t pres;
        const std::string path = dir / "init.mp4";
        write_bytes(path, init({track(1, "vide", entry)}));
        const result_t r = validate(pres.p.get(), path, segment_record(path, HLS_SEG_INIT));
        if (!pres.p->tracks.empty() && !pres.p->tracks[0]->entry_protection.empty()) {
            *out = pres.p->tracks[0]->entry_protection[0];
        }
        return r;
    };
    mp4_protection_t pr;
    const Bytes iv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(read(encv(sinf("avc1", "cbcs", tenc(1, 0x19, 1, 0, iv))), &pr).code, 0);
    EXPECT_TRUE(pr.is_protected);
    EXPECT_TRUE(pr.has_tenc);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pr.scheme_type), 4), "cbcs");
    EXPECT_EQ(pr.crypt_byte_block, 1);
    EXPECT_EQ(pr.skip_byte_block, 9);
    EXPECT_EQ(pr.constant_iv_size, 16);
    EXPECT_EQ(Bytes(pr.constant_iv, pr.constant_iv + 16), iv);
    EXPECT_EQ(Bytes(pr.default_kid, pr.default_kid + 16), k_kid);
    // Version 0 has no pattern: the byte is reserved.
    ASSERT_EQ(read(encv(sinf("avc1", "cenc", tenc(0, 0x19, 1, 16))), &pr).code, 0);
    EXPECT_EQ(pr.crypt_byte_block, 0);
    EXPECT_EQ(pr.per_sample_iv_size, 16);

    struct bad_t {
        Bytes tenc_box;
        const char* what;
    };
    // Each bad tenc must give code 1 and an error naming box tenc with its reason: IV size 12, a
    // 4-byte constant IV, no constant IV after IV size 0, and a key ID cut to 10 bytes.
    const bad_t bad[] = {
        {tenc(0, 0, 1, 12), "has a default_Per_Sample_IV_Size other than 0, 8 and 16"},
        {tenc(1, 0, 1, 0, Bytes(4, 1)), "has a default_constant_IV_size other than 8 and 16"},
        {tenc(1, 0, 1, 0), "has a default_constant_IV_size other than 8 and 16"},
        {box("tenc", fullbox(0, 0), u8(0), u8(0), u8(1), u8(8), Bytes(10, 0)),
         "is shorter than a track encryption box"},
    };
    for (const bad_t& b : bad) {
        const result_t r = read(encv(sinf("avc1", "cenc", b.tenc_box)), &pr);
        EXPECT_EQ(r.code, 1) << b.what;
        EXPECT_NE(r.out.find(std::string("ERROR: Box 'tenc' at offset ")), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(b.what), std::string::npos) << r.out;
    }
}

// A clear-lead entry beside the protected one: the fragment's
// sample_description_index picks which; the clear one needs no key.
TEST(mp4_protection_boxes, clear_lead_entry_beside_the_protected_one)
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const std::vector<player_key_t> keys = k_keys;
    pres.p->keys = &keys;
    const std::string init_path = dir / "init.mp4";
    // The stsd lists the protected entry first and the clear avc1 second, so
    // sample_description_index 1 and 2 select them.
    write_bytes(init_path, init({{1, trak(1, "vide", stsd({encv(sinf("avc1", "cenc", tenc(0, 0, 1, 8))), k_avc1}))}}));
    ASSERT_EQ(validate(pres.p.get(), init_path, segment_record(init_path, HLS_SEG_INIT)).code, 0);
    // entry_protection follows the stsd order, one element per entry.
    ASSERT_EQ(pres.p->tracks[0]->entry_protection.size(), 2u);
    EXPECT_TRUE(pres.p->tracks[0]->entry_protection[0].is_protected);
    EXPECT_FALSE(pres.p->tracks[0]->entry_protection[1].is_protected);
    EXPECT_TRUE(pres.p->tracks[0]->entry_protection[0].has_tenc);
}

}  // namespace
