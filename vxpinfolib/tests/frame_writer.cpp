/*
 * Builds test syncframes bit by bit. write_eac3 and write_ac3 push each bsi field through a
 * bit_writer in bitstream order, skipping fields that the enable flags, strmtyp or acmod rule out.
 * layout then zero-fills up to the frame size and places the auxiliary data, its length and flag,
 * crcrsv and an empty CRC word at the tail. The CRC words are computed last over the finished
 * bytes and stored big-endian by store, so every field must be in place before them. byteswap,
 * cat, repeat and read_file assemble streams from frames or files.
 */
#include "frame_writer.h"

#include "bit_writer.h"

#include <cstdio>
#include <stdexcept>

namespace vxptest {
namespace {

// CRC-16 (x^16 + x^15 + x^2 + 1), initial 0, bitwise: independent of the
// library's table-driven version.
uint16_t crc16(const uint8_t* p, size_t n)
{
    // Runs MSB first: each byte enters the high half of the register, and each of the eight shifts
    // xors in 0x8005 when the bit shifted out is set. Because the start value is 0, running it
    // over a region followed by that region's CRC word yields 0, which is the property the frame
    // CRC words rely on.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : (crc << 1));
    }
    return crc;
}

// Places the bsi bits at the start of a frame of `words` words, the
// auxiliary data and its trailer at the end, leaving the CRC word zero.
Bytes layout(tsup::bit_writer& w, int words, const std::vector<int>& aux, int crcrsv)
{
    // tail counts the end fields: 16 CRC bits, 1 crcrsv and 1 auxdatae, plus 14 auxdatal bits and
    // the aux bits themselves when aux is present. For 256 words and 9 aux bits the frame has 4096
    // bits and a 41-bit tail, so zero padding runs up to bit 4055 and the aux bits fill bits 4055
    // to 4063.
    const size_t total = static_cast<size_t>(words) * 16;
    const size_t tail = 18 + (aux.empty() ? 0 : 14 + aux.size());
    // Throws instead of truncating when the bsi already reaches into the tail, so a test that asks
    // for too much bsi for its word count fails loudly.
    if (w.bits() + tail > total) throw std::runtime_error("frame too small for its fields");
    while (w.bits() < total - tail) w.put(0, 1);
    // The aux bits come before their length and flag, so a reader finds them by walking back from
    // the frame end.
    for (int bit : aux) w.put(static_cast<uint32_t>(bit & 1), 1);
    if (!aux.empty()) w.put(static_cast<uint32_t>(aux.size()), 14);
    w.put(aux.empty() ? 0 : 1, 1);
    w.put(static_cast<uint32_t>(crcrsv), 1);
    // Placeholder for the final CRC word, which the caller overwrites once the rest of the frame
    // is fixed.
    w.put(0, 16);
    return w.bytes();
}

// Writes a 16-bit value high byte first at word index word; the caller must keep word below
// b.size() / 2.
void store(Bytes& b, size_t word, uint16_t v)
{
    b[2 * word] = static_cast<uint8_t>(v >> 8);
    b[2 * word + 1] = static_cast<uint8_t>(v);
}

}  // namespace

// Picks the rate by frmsizecod >> 1, so codes 0 to 37 cover the 19 rates with two codes per rate,
// and only the 44.1 kHz branch uses the low bit. Example: fscod 1 with code 37 gives 640 kbps; 640
// * 1536 * 10 / 441 = 22291, then / 16 = 1393, plus 1 = 1394 words.
int ac3_frame_words(int fscod, int frmsizecod)
{
    static const int kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int rate = kbps[frmsizecod >> 1];
    if (fscod == 0) return 2 * rate;  // 48 kHz: 1536 samples at rate kbps, in words
    // 32 kHz: 1536 samples take rate * 1536 / 32 bits, which is 3 * rate words of 16 bits; 640
    // kbps gives 1920.
    if (fscod == 2) return 3 * rate;
    // 44.1 kHz: floor(rate * 1536 / 44.1 / 16) words, one more for odd codes.
    return rate * 1536 * 10 / 441 / 16 + (frmsizecod & 1);
}

// frmsiz holds words - 1, so words must lie in 1 to 2048 to fit its 11 bits. A field's presence
// depends on strmtyp, acmod, lfeon, numblkscod or an enable flag, so a caller must set both the
// flag and the value.
Bytes write_eac3(const Eac3& f)
{
    tsup::bit_writer w;
    w.put(0x0B77, 16);
    w.put(f.strmtyp, 2);
    w.put(f.substreamid, 3);
    w.put(f.words - 1, 11);
    w.put(f.fscod, 2);
    w.put(f.numblkscod, 2);
    w.put(f.acmod, 3);
    w.put(f.lfeon, 1);
    w.put(f.bsid, 5);
    // acmod 0 is dual mono, where each per-program field appears once for each of the two
    // programs.
    const int programs = f.acmod == 0 ? 2 : 1;
    // numblkscod 0, 1 and 2 mean 1, 2 and 3 blocks; 3 means 6.
    const int blocks = f.numblkscod == 3 ? 6 : f.numblkscod + 1;
    for (int p = 0; p < programs; ++p) {
        w.put(f.dialnorm[p], 5);
        w.put(f.compre[p], 1);
        if (f.compre[p]) w.put(f.compr[p], 8);
    }
    // Only dependent substreams carry chanmape and the 16-bit channel map.
    if (f.strmtyp == 1) {
        w.put(f.chanmape, 1);
        if (f.chanmape) w.put(f.chanmap, 16);
    }
    w.put(f.mixmdate, 1);
    if (f.mixmdate) {
        if (f.acmod > 2) w.put(f.dmixmod, 2);
        if ((f.acmod & 1) && f.acmod > 2) {
            w.put(f.ltrtcmixlev, 3);
            w.put(f.lorocmixlev, 3);
        }
        if (f.acmod & 4) {
            w.put(f.ltrtsurmixlev, 3);
            w.put(f.lorosurmixlev, 3);
        }
        if (f.lfeon) {
            w.put(f.lfemixlevcode, 1);
            if (f.lfemixlevcode) w.put(f.lfemixlevcod, 5);
        }
        if (f.strmtyp == 0) {
            for (int p = 0; p < programs; ++p) {
                w.put(f.pgmscle[p], 1);
                if (f.pgmscle[p]) w.put(f.pgmscl[p], 6);
            }
            w.put(f.extpgmscle, 1);
            if (f.extpgmscle) w.put(f.extpgmscl, 6);
            w.put(f.mixdef, 2);
            if (f.mixdef == 1) {
                w.put(f.premixcmpsel, 1);
                w.put(f.drcsrc, 1);
                w.put(f.premixcmpscl, 3);
            } else if (f.mixdef == 2) {
                // The 12 bits of mixdef 2 are written as zeros.
                w.put(0, 12);
            } else if (f.mixdef == 3) {
                w.put(f.mixdeflen, 5);
                // end marks the close of the mixing-data field, mixdeflen + 2 bytes after the
                // length field. mixdeflen 5 reserves 56 bits, which holds even the largest content
                // of 52 bits; smaller lengths can overflow and throw below.
                const size_t end = w.bits() + 8u * static_cast<size_t>(f.mixdeflen + 2);
                w.put(f.mixdata2e, 1);
                if (f.mixdata2e) {
                    w.put(f.premixcmpsel, 1);
                    w.put(f.drcsrc, 1);
                    w.put(f.premixcmpscl, 3);
                    for (int i = 0; i < 7; ++i) {
                        w.put(f.extpgm_scale_e[i], 1);
                        if (f.extpgm_scale_e[i]) w.put(f.extpgm_scale[i], 4);
                    }
                    w.put(f.addche, 1);
                    if (f.addche) {
                        w.put(f.extpgmaux1scle, 1);
                        if (f.extpgmaux1scle) w.put(f.extpgmaux1scl, 4);
                        w.put(f.extpgmaux2scle, 1);
                        if (f.extpgmaux2scle) w.put(f.extpgmaux2scl, 4);
                    }
                }
                // Content longer than the declared field is refused; shorter content is
                // zero-padded so the following fields start where a reader that skips mixdeflen +
                // 2 bytes expects them.
                if (w.bits() > end) throw std::runtime_error("mixdeflen too small");
                while (w.bits() < end) w.put(0, 1);
            }
            if (f.acmod < 2) {
                for (int p = 0; p < programs; ++p) {
                    w.put(f.paninfoe[p], 1);
                    if (f.paninfoe[p]) {
                        w.put(f.panmean[p], 8);
                        w.put(f.paninfo[p], 6);
                    }
                }
            }
            w.put(f.frmmixcfginfoe, 1);
            if (f.frmmixcfginfoe) {
                // A frame of one block gets 5 zero bits; more blocks get one zero bit each.
                if (blocks == 1)
                    w.put(0, 5);
                else
                    for (int b = 0; b < blocks; ++b) w.put(0, 1);
            }
        }
    }
    w.put(f.infomdate, 1);
    if (f.infomdate) {
        w.put(f.bsmod, 3);
        w.put(f.copyrightb, 1);
        w.put(f.origbs, 1);
        if (f.acmod == 2) {
            w.put(f.dsurmod, 2);
            w.put(f.dheadphonmod, 2);
        }
        if (f.acmod >= 6) w.put(f.dsurexmod, 2);
        for (int p = 0; p < programs; ++p) {
            w.put(f.audprodie[p], 1);
            if (f.audprodie[p]) {
                w.put(f.mixlevel[p], 5);
                w.put(f.roomtyp[p], 2);
                w.put(f.adconvtyp[p], 1);
            }
        }
        // sourcefscod exists only when fscod is not 3.
        if (f.fscod < 3) w.put(f.sourcefscod, 1);
    }
    // convsync appears only in independent substreams that do not hold 6 blocks.
    if (f.strmtyp == 0 && f.numblkscod != 3) w.put(f.convsync, 1);
    if (f.strmtyp == 2) {
        // In converted streams blkid is written only for fewer than 6 blocks, and frmsizecod is
        // written when there are 6 blocks or blkid is set.
        if (f.numblkscod != 3) w.put(f.blkid, 1);
        if (f.numblkscod == 3 || f.blkid) w.put(f.frmsizecod, 6);
    }
    w.put(f.addbsi.empty() ? 0 : 1, 1);
    if (!f.addbsi.empty()) {
        // addbsil is the byte count minus one in 6 bits, so 1 to 64 bytes fit.
        w.put(static_cast<uint32_t>(f.addbsi.size() - 1), 6);
        for (uint8_t b : f.addbsi) w.put(b, 8);
    }
    Bytes out = layout(w, f.words, f.auxdata, f.crcrsv);
    // crc2 covers the frame after the sync word (A/52 Annex E).
    uint16_t crc = crc16(out.data() + 2, out.size() - 4);
    // bad_crc flips bits after the CRC is computed, so the frame fails its check while all its
    // fields stay intact.
    if (f.bad_crc) crc ^= 0x1234;
    // Stored in the last word, which the crc16 call above left out of its region, so the remainder
    // over bytes 2 to the end becomes zero.
    store(out, static_cast<size_t>(f.words - 1), crc);
    return out;
}

Bytes write_ac3(const Ac3& f)
{
    // Reserved fscod 3 and frmsizecod above 37 are replaced by 0 only to size the frame, while the
    // header still carries the given codes, so frames with reserved codes can still be built.
    const int words = ac3_frame_words(f.fscod == 3 ? 0 : f.fscod, f.frmsizecod > 37 ? 0 : f.frmsizecod);
    tsup::bit_writer w;
    w.put(0x0B77, 16);
    w.put(0, 16);  // crc1, computed below
    w.put(f.fscod, 2);
    w.put(f.frmsizecod, 6);
    w.put(f.bsid, 5);
    w.put(f.bsmod, 3);
    w.put(f.acmod, 3);
    // cmixlev is present for odd acmod other than 1, surmixlev when bit 2 of acmod is set, and
    // dsurmod only for acmod 2.
    if ((f.acmod & 1) && f.acmod != 1) w.put(f.cmixlev, 2);
    if (f.acmod & 4) w.put(f.surmixlev, 2);
    if (f.acmod == 2) w.put(f.dsurmod, 2);
    w.put(f.lfeon, 1);
    const int programs = f.acmod == 0 ? 2 : 1;
    for (int p = 0; p < programs; ++p) {
        w.put(f.dialnorm[p], 5);
        w.put(f.compre[p], 1);
        if (f.compre[p]) w.put(f.compr[p], 8);
        w.put(f.langcode[p], 1);
        if (f.langcode[p]) w.put(f.langcod[p], 8);
        w.put(f.audprodie[p], 1);
        if (f.audprodie[p]) {
            w.put(f.mixlevel[p], 5);
            w.put(f.roomtyp[p], 2);
        }
    }
    w.put(f.copyrightb, 1);
    w.put(f.origbs, 1);
    // bsid 6 uses the Annex D extended fields in place of the two time codes.
    if (f.bsid == 6) {
        w.put(f.xbsi1e, 1);
        if (f.xbsi1e) {
            w.put(f.dmixmod, 2);
            w.put(f.ltrtcmixlev, 3);
            w.put(f.ltrtsurmixlev, 3);
            w.put(f.lorocmixlev, 3);
            w.put(f.lorosurmixlev, 3);
        }
        w.put(f.xbsi2e, 1);
        if (f.xbsi2e) {
            w.put(f.dsurexmod, 2);
            w.put(f.dheadphonmod, 2);
            w.put(f.adconvtyp, 1);
            w.put(f.xbsi2, 8);
            w.put(f.encinfo, 1);
        }
    } else {
        w.put(f.timecod1e, 1);
        if (f.timecod1e) w.put(f.timecod1, 14);
        w.put(f.timecod2e, 1);
        if (f.timecod2e) w.put(f.timecod2, 14);
    }
    w.put(f.addbsi.empty() ? 0 : 1, 1);
    if (!f.addbsi.empty()) {
        w.put(static_cast<uint32_t>(f.addbsi.size() - 1), 6);
        for (uint8_t b : f.addbsi) w.put(b, 8);
    }
    Bytes out = layout(w, words, f.auxdata, 0);
    // crc2 covers words B .. N-1, crc1 words 1 .. B-1 with B at 5/8 of the
    // frame (A/52 clause 7.10.1).
    const size_t n = static_cast<size_t>(words);
    // B is n/2 + n/8 with each term rounded down: 192 words give 96 + 24 = 120.
    const size_t b = (n >> 1) + (n >> 3);
    // The region runs from word B through word n-2, 2 * (n - B) - 2 bytes (142 for 192 words). It
    // is computed only after every other field is written.
    uint16_t crc2 = crc16(out.data() + 2 * b, 2 * (n - b) - 2);
    if (f.bad_crc2) crc2 ^= 0x0F0F;
    store(out, n - 1, crc2);
    // crc1 stands at the start of its region: find the value that makes the
    // region's remainder zero. The CRC is linear, so the remainder of the
    // region is M*crc1 xor r0 with r0 the remainder for crc1 = 0.
    const uint16_t r0 = crc16(out.data() + 2, 2 * (b - 1));
    uint16_t cols[16];
    // zero has the length of crc1's region; with only bit i of its first word set, its CRC is
    // column i of M.
    Bytes zero(2 * (b - 1), 0);
    for (int i = 0; i < 16; ++i) {
        zero[0] = static_cast<uint8_t>((1u << i) >> 8);
        zero[1] = static_cast<uint8_t>(1u << i);
        cols[i] = crc16(zero.data(), zero.size());
    }
    uint16_t crc1 = 0;
    bool found = false;
    // Tries every 16-bit value and keeps the first x whose image under M equals r0, so that r0 xor
    // M*x is zero.
    for (uint32_t x = 0; x < 65536 && !found; ++x) {
        uint16_t m = 0;
        for (int i = 0; i < 16; ++i)
            if (x & (1u << i)) m ^= cols[i];
        if (m == r0) {
            crc1 = static_cast<uint16_t>(x);
            found = true;
        }
    }
    // Throws when no 16-bit value cancels r0.
    if (!found) throw std::runtime_error("no crc1");
    // bad_crc1 flips two bits after solving; word 1 lies before B, so only the first region fails.
    if (f.bad_crc1) crc1 ^= 0x8001;
    // Word 1 directly follows the syncword.
    store(out, 1, crc1);
    return out;
}

Bytes byteswap(Bytes b)
{
    // An odd trailing byte stays where it is.
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes& b, int n)
{
    Bytes out;
    // n of zero or less gives an empty vector.
    for (int i = 0; i < n; ++i) out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes read_file(const char* path)
{
    Bytes out;
    FILE* fp = std::fopen(path, "rb");
    // A file that cannot be opened gives an empty vector, the same result as an empty file.
    if (!fp) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(fp);
    return out;
}

}  // namespace vxptest
