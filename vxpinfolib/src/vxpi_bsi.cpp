// Bitstream information unpacking for AC-3 and E-AC-3 syncframes.
#include "vxpi_bsi.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Source tags passed through fail to vxpi_fatal: k_src_vx tags checks of the AC-3 syntax (bsid 0
// to 8), k_src_vxp checks of the E-AC-3 syntax (bsid 11 to 16), and k_src_bsid the checks made
// before either syntax is chosen.
constexpr const char* k_src_vx = "src/bsid_vx";
constexpr const char* k_src_vxp = "src/bsid_vxp";
constexpr const char* k_src_bsid = "src/bsid";

// A/52 Table 5.18, 44.1 kHz column for the even frame size codes.
constexpr int16_t k_frmsize_441[19] = {69,  87,  104, 121, 139, 174, 208, 243,  278, 348,
                                       417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
// Nominal bit rate in kbit/s for each pair of frame size codes: codes 2k and 2k+1 share entry k,
// so both tables are indexed with frmsizecod >> 1.
constexpr int16_t k_kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                192, 224, 256, 320, 384, 448, 512, 576, 640};

// Builds the frame size table in 16-bit words, one row per fscod (48, 44.1, 32 kHz) and one column
// per frmsizecod. A 1536-sample frame lasts 32 ms at 48 kHz, so R kbit/s gives R*32/16 = 2R words,
// and 3R at 32 kHz. At 44.1 kHz the size is not whole, so the odd code of each pair adds one word.
// Example: code 9 uses entry 4 (64 kbit/s), giving 128, 139+1 = 140 and 192 words.
constexpr std::array<std::array<int16_t, 38>, 3> make_frmsizetab()
{
    std::array<std::array<int16_t, 38>, 3> t{};
    for (int c = 0; c < 38; ++c) {
        t[0][c] = static_cast<int16_t>(2 * k_kbps[c >> 1]);
        t[1][c] = static_cast<int16_t>(k_frmsize_441[c >> 1] + (c & 1));
        t[2][c] = static_cast<int16_t>(3 * k_kbps[c >> 1]);
    }
    return t;
}
constexpr auto k_frmsizetab = make_frmsizetab();

// Byte-wise table of the CRC-16 polynomial 0x8005 (x^16 + x^15 + x^2 + 1), most significant bit
// first. Each entry is byte i placed in the top of the register after eight shift-and-xor steps.
// Example: i = 1 starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth shift gives
// (0x10000 ^ 0x8005) & 0xFFFF = 0x8005.
constexpr std::array<uint16_t, 256> make_crctab()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        t[i] = static_cast<uint16_t>(c & 0xFFFF);
    }
    return t;
}
constexpr auto k_crctab = make_crctab();

// Slicing tables: k_crcslice[k][b] is the remainder of byte b followed by k
// zero bytes, so eight bytes are folded in with eight independent lookups
// instead of a chain of eight dependent ones.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crcslice()
{
    std::array<std::array<uint16_t, 256>, 8> t{};
    // Slice 0 is the plain byte table. Each further slice advances the previous slice's remainder
    // by one more zero byte.
    t[0] = make_crctab();
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = t[k - 1][i];
            // One zero byte after a 16-bit remainder: its low byte moves up, and its outgoing high
            // byte is reduced through the base table. Example: k = 1, i = 1 takes prev = 0x8005 to
            // 0x0500 ^ t[0][0x80].
            t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}
constexpr auto k_crcslice = make_crcslice();

// Reports through vxpi_fatal and returns the code, so every check can be written as a single
// return fail(...) statement.
int fail(int code, const char* msg, const char* src, int line)
{
    vxpi_fatal(msg, src, line);
    return code;
}

// Reads n bits into a field; keeps the code of the unpackers short.
inline int16_t rd(bsod_reader_t* r, int n)
{
    // The return code of bsod_unprj is dropped here. Callers find short reads by testing
    // r->failed, once through finish or directly after a read they must act on.
    int16_t v = 0;
    bsod_unprj(r, &v, n);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------
const uint16_t gbl_msktab[17] = {0x0000, 0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00,
                                 0xFF80, 0xFFC0, 0xFFE0, 0xFFF0, 0xFFF8, 0xFFFC, 0xFFFE, 0xFFFF};
// Exported copy of k_frmsizetab. ROW writes out all 38 columns because a std::array cannot
// initialise a plain C array.
const int16_t gbl_frmsizetab[3][38] = {
#define ROW(f)                                                                                                   \
    {k_frmsizetab[f][0],  k_frmsizetab[f][1],  k_frmsizetab[f][2],  k_frmsizetab[f][3],  k_frmsizetab[f][4],  \
     k_frmsizetab[f][5],  k_frmsizetab[f][6],  k_frmsizetab[f][7],  k_frmsizetab[f][8],  k_frmsizetab[f][9],  \
     k_frmsizetab[f][10], k_frmsizetab[f][11], k_frmsizetab[f][12], k_frmsizetab[f][13], k_frmsizetab[f][14], \
     k_frmsizetab[f][15], k_frmsizetab[f][16], k_frmsizetab[f][17], k_frmsizetab[f][18], k_frmsizetab[f][19], \
     k_frmsizetab[f][20], k_frmsizetab[f][21], k_frmsizetab[f][22], k_frmsizetab[f][23], k_frmsizetab[f][24], \
     k_frmsizetab[f][25], k_frmsizetab[f][26], k_frmsizetab[f][27], k_frmsizetab[f][28], k_frmsizetab[f][29], \
     k_frmsizetab[f][30], k_frmsizetab[f][31], k_frmsizetab[f][32], k_frmsizetab[f][33], k_frmsizetab[f][34], \
     k_frmsizetab[f][35], k_frmsizetab[f][36], k_frmsizetab[f][37]}
    ROW(0), ROW(1), ROW(2)
#undef ROW
};
// Sampling rate per fscod. Both unpackers reject fscod 3 before it could index this table.
const int32_t gbl_sampratetab[3] = {48000, 44100, 32000};
// Full-bandwidth channel count per acmod, without the LFE. acmod 0 counts 2 because it carries two
// single-channel programs (programs is set to 2 for it).
const int16_t gbl_chanary[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// For each acmod, the location of each coded channel in order, then location 5 for the LFE, padded
// with -1. bsid_unpvxp uses it to build a default chanmap. Example: acmod 3 with lfeon has nchans
// 4, reads locations 0, 1, 2, 5 and gives 0x8000 | 0x4000 | 0x2000 | 0x0001 = 0xE001.
const int16_t gbl_chantab[8][6] = {
    {0, 2, 5, -1, -1, -1}, {1, 5, -1, -1, -1, -1}, {0, 2, 5, -1, -1, -1}, {0, 1, 2, 5, -1, -1},
    {0, 2, 3, 5, -1, -1},  {0, 1, 2, 3, 5, -1},    {0, 2, 3, 4, 5, -1},   {0, 1, 2, 3, 4, 5},
};
// Converts a 3-bit Lo/Ro centre mix level code (0 to 7) into the 2-bit cmixlev code kept alongside
// it. The next table does the same for the surround level and surmixlev.
const int16_t gbl_lxrx2cmix_tab[8] = {0, 0, 0, 0, 0, 1, 2, 2};
const int16_t gbl_lxrx2surmix_tab[8] = {0, 0, 0, 0, 0, 1, 1, 2};
// Exported copy of k_crctab. C8 and C64 expand to all 256 entries in index order.
const uint16_t crcfwdtab[256] = {
#define C8(i) k_crctab[i], k_crctab[i + 1], k_crctab[i + 2], k_crctab[i + 3], k_crctab[i + 4], k_crctab[i + 5], k_crctab[i + 6], k_crctab[i + 7]
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192)
#undef C64
#undef C8
};

// ---------------------------------------------------------------------------
// Bit reader
// ---------------------------------------------------------------------------
int bsod_unplj(bsod_reader_t* r, int16_t* out, int n)
{
    // Reads n bits right-justified, then moves them to the top of the 16-bit result and masks away
    // anything above n bits. Example: n = 8 and v = 0x5A give (0x5A << 8) & 0xFF00 = 0x5A00. n
    // must be 0 to 16 to stay within gbl_msktab.
    int16_t v = 0;
    const int rc = bsod_unprj(r, &v, n);
    *out = static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(v)) << (16 - n)) &
                                                      gbl_msktab[n]));
    return rc;
}

// ---------------------------------------------------------------------------
// Bitstream information
// ---------------------------------------------------------------------------
void bsid_frminit(vxpi_bsi_t* bsi)
{
    // Clears the whole record first, so no field of an earlier frame survives. The assignments
    // that follow set the values a frame keeps when it leaves the matching field out; for example
    // blocks 6 matches numblkscod 3.
    std::memset(bsi, 0, sizeof(*bsi));
    bsi->copyrightb = 1;
    bsi->origbs = 1;
    bsi->ltrtcmixlev = 4;
    bsi->ltrtsurmixlev = 4;
    bsi->lorocmixlev = 4;
    bsi->lorosurmixlev = 4;
    bsi->blocks = 6;
    bsi->numblkscod = 3;
    bsi->convsync = 1;
    bsi->lfemixlevcod = 10;
    bsi->pgmscl[0] = bsi->pgmscl[1] = 51;
    bsi->extpgmscl = 51;
}

// Works for both syntaxes because bsid always starts 40 bits after the sync word. In AC-3 those
// bits are 16 sync + 16 crc1 + 2 + 6. In E-AC-3 they are 16 + 2 + 3 + 11 + 2 + 2 + 3 acmod + 1
// lfeon.
int bsid_getbsid(const uint16_t* frame, uint32_t nwords, uint32_t bitpos, int16_t* bsid)
{
    bsod_reader_t r;
    bsod_init(frame, nwords, bitpos + 40, &r);
    *bsid = rd(&r, 5);
    if (r.failed) return VXPI_BSI_ERR_SHORT;
    // Accepted ids are 0 to 8 and 11 to 16. The same test is repeated in bsid_getfrmsize and
    // bsid_unp.
    if (*bsid > 16 || *bsid == 9 || *bsid == 10) return VXPI_BSI_ERR_BSID;
    return 0;
}

// Reads only from the copy p, so r is left where it was and the caller can still unpack the frame
// from its start. Returns the size in 16-bit words and leaves *frame_words at 0 on any failure.
int bsid_getfrmsize(bsod_reader_t* r, vxpi_bsi_t* bsi, int* frame_words)
{
    *frame_words = 0;
    bsod_reader_t p = *r;
    bsod_skip(&p, 40);
    const int16_t bsid = rd(&p, 5);
    if (p.failed) return fail(VXPI_BSI_ERR_SHORT, "Frame ends inside its bitstream information", k_src_bsid, __LINE__);
    if (bsid > 16 || bsid == 9 || bsid == 10)
        return fail(VXPI_BSI_ERR_BSID, "Unsupported bitstream id", k_src_bsid, __LINE__);
    bsi->bsid = bsid;
    if (bsid <= 8) {
        // The fscod and frmsizecod bits lie before the bsid just read, so the AC-3 path needs no
        // second failed test.
        p = *r;
        // Skips the sync word and crc1 to reach fscod.
        bsod_skip(&p, 32);
        const int16_t fscod = rd(&p, 2);
        const int16_t frmsizecod = rd(&p, 6);
        if (fscod == 3) return fail(VXPI_BSI_ERR_FSCOD, "Invalid sampling rate code", k_src_vx, __LINE__);
        if (frmsizecod > 37) return fail(VXPI_BSI_ERR_FRMSIZECOD, "Invalid frame size code", k_src_vx, __LINE__);
        bsi->fscod = fscod;
        bsi->frmsizecod = frmsizecod;
        *frame_words = gbl_frmsizetab[fscod][frmsizecod];
    } else {
        p = *r;
        // Skips sync (16), strmtyp (2) and substreamid (3) to reach the 11-bit frmsiz, which
        // counts words minus one.
        bsod_skip(&p, 21);
        const int16_t frmsiz = rd(&p, 11);
        // A syncframe holds at least its sync information and CRC word.
        if (frmsiz + 1 < 4) return fail(VXPI_BSI_ERR_FRMSIZECOD, "Invalid frame size code", k_src_vxp, __LINE__);
        // Only the E-AC-3 branch stores frame_words in the record; for AC-3 the size is kept as
        // fscod and frmsizecod.
        bsi->frame_words = static_cast<int16_t>(frmsiz + 1);
        *frame_words = frmsiz + 1;
    }
    return 0;
}

// Checks the bsid on a copy of the reader, then hands the untouched r to the unpacker for that
// syntax. That unpacker reads again from the sync word and repeats its own checks, so it can also
// be called directly.
int bsid_unp(bsod_reader_t* r, vxpi_bsi_t* bsi)
{
    bsid_frminit(bsi);
    bsod_reader_t p = *r;
    bsod_skip(&p, 40);
    const int16_t bsid = rd(&p, 5);
    if (p.failed) return fail(VXPI_BSI_ERR_SHORT, "Frame ends inside its bitstream information", k_src_bsid, __LINE__);
    if (bsid > 16 || bsid == 9 || bsid == 10)
        return fail(VXPI_BSI_ERR_BSID, "Unsupported bitstream id", k_src_bsid, __LINE__);
    return bsid >= 11 ? bsid_unpvxp(r, bsi) : bsid_unpvx(r, bsi);
}

namespace {

// addbsie, addbsil and the addbsi bytes, shared by both syntaxes.
void unp_addbsi(bsod_reader_t* r, vxpi_bsi_t* bsi)
{
    // addbsil + 1 bytes follow when the flag is set, so the values 0 to 63 give 1 to 64 bytes.
    // Their start is kept as a word index and a bit offset within that word; example: bitpos 100
    // gives word 6, bit 4.
    bsi->addbsie = rd(r, 1);
    if (!bsi->addbsie) return;
    bsi->addbsil = rd(r, 6);
    bsi->addbsi_word = static_cast<int32_t>(r->bitpos >> 4);
    bsi->addbsi_bit = static_cast<int16_t>(r->bitpos & 15u);
    for (int i = 0; i <= bsi->addbsil; ++i) bsi->addbsi[i] = rd(r, 8);
}

// One check at the end of unpacking stands for every field read, because rd ignores per-read
// errors and leaves them in r->failed.
int finish(bsod_reader_t* r, const char* src, int line)
{
    if (r->failed) return fail(VXPI_BSI_ERR_SHORT, "Frame ends inside its bitstream information", src, line);
    return 0;
}

}  // namespace

// AC-3 syncinfo and bsi (A/52 clause 5.3.1, 5.3.2; Annex D for bsid 6).
int bsid_unpvx(bsod_reader_t* r, vxpi_bsi_t* bsi)
{
    // Fields are read in stream order, and each range check follows its own field, so a failure
    // leaves later fields at their bsid_frminit values.
    bsi->syncword = rd(r, 16);
    if (static_cast<uint16_t>(bsi->syncword) != 0x0B77)
        return fail(VXPI_BSI_ERR_SYNC, "Invalid synchronization word", k_src_vx, __LINE__);
    bsi->crc1 = rd(r, 16);
    bsi->fscod = rd(r, 2);
    if (bsi->fscod == 3) return fail(VXPI_BSI_ERR_FSCOD, "Invalid sampling rate code", k_src_vx, __LINE__);
    bsi->frmsizecod = rd(r, 6);
    if (bsi->frmsizecod > 37) return fail(VXPI_BSI_ERR_FRMSIZECOD, "Invalid frame size code", k_src_vx, __LINE__);
    bsi->bsid = rd(r, 5);
    if (bsi->bsid > 8) return fail(VXPI_BSI_ERR_BSID, "Unsupported bitstream id", k_src_vx, __LINE__);
    bsi->bsmod = rd(r, 3);
    bsi->acmod = rd(r, 3);
    const int acmod = bsi->acmod;
    // cmixlev exists only with a centre among several front channels (acmod 3, 5, 7), surmixlev
    // only with surrounds (acmod 4 to 7), and dsurmod only for acmod 2.
    if ((acmod & 1) && acmod != 1) bsi->cmixlev = rd(r, 2);
    if (acmod & 4) bsi->surmixlev = rd(r, 2);
    if (acmod == 2) bsi->dsurmod = rd(r, 2);
    bsi->lfeon = rd(r, 1);
    bsi->nfchans = gbl_chanary[acmod];
    bsi->nchans = static_cast<int16_t>(bsi->nfchans + bsi->lfeon);
    bsi->programs = acmod == 0 ? 2 : 1;
    bsi->karaoke = (acmod >= 2 && bsi->bsmod == 7) ? 1 : 0;
    // Runs twice for acmod 0, once for each of its two programs.
    for (int p = 0; p < bsi->programs; ++p) {
        bsi->dialnorm[p] = rd(r, 5);
        bsi->compre[p] = rd(r, 1);
        // compr is stored left-justified in 16 bits; see bsod_unplj.
        if (bsi->compre[p]) bsod_unplj(r, &bsi->compr[p], 8);
        bsi->langcode[p] = rd(r, 1);
        if (bsi->langcode[p]) bsi->langcod[p] = rd(r, 8);
        bsi->audprodie[p] = rd(r, 1);
        if (bsi->audprodie[p]) {
            bsi->mixlevel[p] = rd(r, 5);
            bsi->roomtyp[p] = rd(r, 2);
        }
    }
    bsi->copyrightb = rd(r, 1);
    bsi->origbs = rd(r, 1);
    // With bsid 6 the two timecode slots carry the xbsi1 and xbsi2 fields instead.
    if (bsi->bsid == 6) {
        bsi->xbsi1e = rd(r, 1);
        if (bsi->xbsi1e) {
            if (acmod >= 3) {
                bsi->dmixmod = rd(r, 2);
                bsi->ltrtcmixlev = rd(r, 3);
                bsi->ltrtsurmixlev = rd(r, 3);
                bsi->lorocmixlev = rd(r, 3);
                bsi->lorosurmixlev = rd(r, 3);
                // Surround mix level codes below 3 are raised to 3 before they are stored.
                if (bsi->ltrtsurmixlev < 3) bsi->ltrtsurmixlev = 3;
                if (bsi->lorosurmixlev < 3) bsi->lorosurmixlev = 3;
                bsi->mixlevels_present = 1;
                bsi->dmixmod_present = 1;
            } else {
                // Without three front channels the 14 bits of dmixmod and the four mix levels
                // (2+3+3+3+3) are skipped unread, which keeps later fields aligned.
                bsod_skip(r, 14);
            }
        }
        bsi->xbsi2e = rd(r, 1);
        if (bsi->xbsi2e) {
            if (acmod >= 6) {
                bsi->dsurexmod = rd(r, 2);
                bsi->dsurexmod_present = 1;
            } else {
                bsod_skip(r, 2);
            }
            if (acmod == 2) {
                bsi->dheadphonmod = rd(r, 2);
                bsi->dheadphonmod_present = 1;
            } else {
                bsod_skip(r, 2);
            }
            bsi->adconvtyp[0] = rd(r, 1);
            bsi->xbsi2 = rd(r, 8);
            bsi->encinfo = rd(r, 1);
        }
    } else {
        bsi->timecod1e = rd(r, 1);
        if (bsi->timecod1e) bsi->timecod1 = rd(r, 14);
        bsi->timecod2e = rd(r, 1);
        if (bsi->timecod2e) bsi->timecod2 = rd(r, 14);
    }
    unp_addbsi(r, bsi);
    // AC-3 frames always hold six blocks.
    bsi->blocks = 6;
    bsi->numblkscod = 3;
    return finish(r, k_src_vx, __LINE__);
}

// E-AC-3 syncinfo and bsi (A/52 Annex E clause E.1.2.2).
int bsid_unpvxp(bsod_reader_t* r, vxpi_bsi_t* bsi)
{
    // Blocks per frame indexed by numblkscod (0 to 3).
    static constexpr int16_t k_blocks[4] = {1, 2, 3, 6};
    bsi->syncword = rd(r, 16);
    if (static_cast<uint16_t>(bsi->syncword) != 0x0B77)
        return fail(VXPI_BSI_ERR_SYNC, "Invalid synchronization word", k_src_vxp, __LINE__);
    bsi->strmtyp = rd(r, 2);
    bsi->substreamid = rd(r, 3);
    bsi->frame_words = static_cast<int16_t>(rd(r, 11) + 1);
    bsi->fscod = rd(r, 2);
    // When fscod is 3 the stream carries a second rate code where numblkscod would be, so such
    // frames are refused before any more is read.
    if (bsi->fscod == 3) return fail(VXPI_BSI_ERR_HALFRATE, "Half sample rate unsupported", k_src_vxp, __LINE__);
    bsi->numblkscod = rd(r, 2);
    bsi->blocks = k_blocks[bsi->numblkscod];
    bsi->acmod = rd(r, 3);
    const int acmod = bsi->acmod;
    bsi->programs = acmod == 0 ? 2 : 1;
    bsi->lfeon = rd(r, 1);
    bsi->nfchans = gbl_chanary[acmod];
    bsi->nchans = static_cast<int16_t>(bsi->nfchans + bsi->lfeon);
    bsi->bsid = rd(r, 5);
    // Only E-AC-3 ids pass here; the AC-3 ids go through bsid_unpvx.
    if (bsi->bsid < 11 || bsi->bsid > 16)
        return fail(VXPI_BSI_ERR_BSID, "Unsupported bitstream id", k_src_vxp, __LINE__);
    for (int p = 0; p < bsi->programs; ++p) {
        bsi->dialnorm[p] = rd(r, 5);
        bsi->compre[p] = rd(r, 1);
        if (bsi->compre[p]) bsod_unplj(r, &bsi->compr[p], 8);
    }
    // Only strmtyp 1 carries chanmap. Without an explicit map, one is built from gbl_chantab, and
    // the LFE bit is set only when lfeon.
    if (bsi->strmtyp == 1) {
        bsi->chanmape = rd(r, 1);
        if (bsi->chanmape) {
            bsi->chanmap = static_cast<uint16_t>(rd(r, 16));
        } else {
            uint16_t map = 0;
            // Stops at nchans, so the LFE location is reached only when lfeon adds it to the
            // count.
            for (int i = 0; i < bsi->nchans && i < 6; ++i) {
                const int loc = gbl_chantab[acmod][i];
                if (loc == 5) {
                    if (bsi->lfeon) map |= 0x0001;
                } else if (loc >= 0) {
                    map |= static_cast<uint16_t>(0x8000u >> loc);
                }
            }
            bsi->chanmap = map;
        }
    }
    bsi->mixmdate = rd(r, 1);
    if (bsi->mixmdate) {
        if (acmod > 2) {
            bsi->dmixmod = rd(r, 2);
            bsi->dmixmod_present = 1;
        }
        // Centre levels exist for acmod 3, 5 and 7. cmixlev is derived from the Lo/Ro level;
        // example: lorocmixlev 6 gives cmixlev 2.
        if ((acmod & 1) && acmod > 2) {
            bsi->ltrtcmixlev = rd(r, 3);
            bsi->lorocmixlev = rd(r, 3);
            bsi->cmixlev = gbl_lxrx2cmix_tab[bsi->lorocmixlev];
        }
        if (acmod & 4) {
            bsi->ltrtsurmixlev = rd(r, 3);
            bsi->lorosurmixlev = rd(r, 3);
            if (bsi->ltrtsurmixlev < 3) bsi->ltrtsurmixlev = 3;
            if (bsi->lorosurmixlev < 3) bsi->lorosurmixlev = 3;
            bsi->surmixlev = gbl_lxrx2surmix_tab[bsi->lorosurmixlev];
        }
        bsi->mixlevels_present = 1;
        // The LFE mix level needs an LFE channel; without its code lfemixlevcod keeps the value
        // from bsid_frminit.
        if (bsi->lfeon) {
            bsi->lfemixlevcode = rd(r, 1);
            if (bsi->lfemixlevcode) bsi->lfemixlevcod = rd(r, 5);
        }
        // Program scales, mixdef and the later mixing fields belong to strmtyp 0 only.
        if (bsi->strmtyp == 0) {
            for (int p = 0; p < bsi->programs; ++p) {
                bsi->pgmscle[p] = rd(r, 1);
                if (bsi->pgmscle[p]) bsi->pgmscl[p] = rd(r, 6);
            }
            bsi->extpgmscle = rd(r, 1);
            if (bsi->extpgmscle) bsi->extpgmscl = rd(r, 6);
            bsi->mixdef = rd(r, 2);
            if (bsi->mixdef == 1) {
                bsi->premixcmpsel = rd(r, 1);
                bsi->drcsrc = rd(r, 1);
                bsi->premixcmpscl = rd(r, 3);
            } else if (bsi->mixdef == 2) {
                bsod_skip(r, 12);
            } else if (bsi->mixdef == 3) {
                bsi->mixdeflen = rd(r, 5);
                // The field end is taken right after mixdeflen is read. Example: mixdeflen 3 gives
                // 8 * 5 = 40 bits from here.
                const uint32_t field_end = r->bitpos + 8u * static_cast<uint32_t>(bsi->mixdeflen + 2);
                bsi->mixdata2e = rd(r, 1);
                if (bsi->mixdata2e) {
                    bsi->premixcmpsel = rd(r, 1);
                    bsi->drcsrc = rd(r, 1);
                    bsi->premixcmpscl = rd(r, 3);
                    struct Scale { int16_t* e; int16_t* v; };
                    const Scale scales[] = {{&bsi->extpgmlscle, &bsi->extpgmlscl},   {&bsi->extpgmcscle, &bsi->extpgmcscl},
                                            {&bsi->extpgmrscle, &bsi->extpgmrscl},   {&bsi->extpgmlsscle, &bsi->extpgmlsscl},
                                            {&bsi->extpgmrsscle, &bsi->extpgmrsscl}, {&bsi->extpgmlfescle, &bsi->extpgmlfescl},
                                            {&bsi->dmixscle, &bsi->dmixscl}};
                    for (const Scale& s : scales) {
                        *s.e = rd(r, 1);
                        if (*s.e) *s.v = rd(r, 4);
                    }
                    bsi->addche = rd(r, 1);
                    if (bsi->addche) {
                        bsi->extpgmaux1scle = rd(r, 1);
                        if (bsi->extpgmaux1scle) bsi->extpgmaux1scl = rd(r, 4);
                        bsi->extpgmaux2scle = rd(r, 1);
                        if (bsi->extpgmaux2scle) bsi->extpgmaux2scl = rd(r, 4);
                    }
                }
                // The mixing data field is exactly (mixdeflen + 2) bytes long,
                // whatever its inner fields took.
                if (!r->failed) {
                    if (r->bitpos <= field_end)
                        bsod_skip(r, field_end - r->bitpos);
                    else
                        bsod_rewind(r, r->bitpos - field_end);
                }
            }
            // Pan information exists only for the single-channel modes, acmod 0 and 1, and is read
            // once per program.
            if (acmod < 2) {
                for (int p = 0; p < bsi->programs; ++p) {
                    bsi->paninfoe[p] = rd(r, 1);
                    if (bsi->paninfoe[p]) {
                        bsi->panmean[p] = rd(r, 8);
                        bsi->paninfo[p] = rd(r, 6);
                    }
                }
            }
            bsi->frmmixcfginfoe = rd(r, 1);
            if (bsi->frmmixcfginfoe) {
                // A one-block frame has no per-block flag, so the flag is implied as 1.
                if (bsi->blocks == 1) {
                    bsi->blkmixcfginfoe[0] = 1;
                    bsi->blkmixcfginfo[0] = rd(r, 5);
                } else {
                    for (int b = 0; b < bsi->blocks; ++b) {
                        bsi->blkmixcfginfoe[b] = rd(r, 1);
                        if (bsi->blkmixcfginfoe[b]) bsi->blkmixcfginfo[b] = rd(r, 5);
                    }
                }
            }
        }
    }
    // Fields this block skips keep their bsid_frminit values, which only bsid_unp sets before
    // calling here.
    bsi->infomdate = rd(r, 1);
    if (bsi->infomdate) {
        bsi->bsmod = rd(r, 3);
        bsi->karaoke = (acmod >= 2 && bsi->bsmod == 7) ? 1 : 0;
        bsi->copyrightb = rd(r, 1);
        bsi->origbs = rd(r, 1);
        if (acmod == 2) {
            bsi->dsurmod = rd(r, 2);
            bsi->dheadphonmod = rd(r, 2);
            bsi->dheadphonmod_present = 1;
        }
        if (acmod >= 6) {
            bsi->dsurexmod = rd(r, 2);
            bsi->dsurexmod_present = 1;
        }
        for (int p = 0; p < bsi->programs; ++p) {
            bsi->audprodie[p] = rd(r, 1);
            if (bsi->audprodie[p]) {
                bsi->mixlevel[p] = rd(r, 5);
                bsi->roomtyp[p] = rd(r, 2);
                bsi->adconvtyp[p] = rd(r, 1);
            }
        }
        if (bsi->fscod < 3) bsi->sourcefscod = rd(r, 1);
    }
    // convsync is read only for strmtyp 0 frames with fewer than six blocks; otherwise it stays at
    // its default of 1.
    if (bsi->strmtyp == 0 && bsi->blocks < 6) bsi->convsync = rd(r, 1);
    if (bsi->strmtyp == 2) {
        // A six-block frame implies blkid 1 without reading it. frmsizecod then follows.
        bsi->blkid = bsi->blocks == 6 ? 1 : rd(r, 1);
        if (bsi->blkid) bsi->frmsizecod = rd(r, 6);
    }
    unp_addbsi(r, bsi);
    return finish(r, k_src_vxp, __LINE__);
}

// ---------------------------------------------------------------------------
// Auxiliary data
// ---------------------------------------------------------------------------
int axvx_init(vxpi_auxdata_t* aux)
{
    *aux = vxpi_auxdata_t{};
    return 0;
}

// Expects r at the end of the frame, which closes with crcrsv (1 bit) and crc2 (16 bits).
// Rewinding 18 lands on auxdatae; after that bit, rewinding 15 reaches auxdatal; after those 14
// bits, rewinding auxdatal + 14 reaches the first aux bit. A short frame is marked invalid, yet
// still returns 0.
int axvx_unp(bsod_reader_t* r, vxpi_auxdata_t* aux)
{
    axvx_init(aux);
    bsod_rewind(r, 18);
    aux->auxdatae = rd(r, 1);
    if (r->failed) {
        aux->auxdatae = 0;
        aux->invalid = true;
        return 0;
    }
    if (aux->auxdatae) {
        bsod_rewind(r, 15);
        aux->auxdatal = rd(r, 14);
        bsod_rewind(r, static_cast<uint32_t>(aux->auxdatal) + 14u);
        if (r->failed)
            aux->invalid = true;
        else
            aux->start_bit = static_cast<int32_t>(r->bitpos);
    }
    return 0;
}

int axvx_seek(bsod_reader_t* r, const vxpi_auxdata_t* aux)
{
    // From the frame end the aux data starts auxdatal + 14 + 1 + 1 + 16 bits back, which is
    // auxdatal + 32.
    bsod_rewind(r, static_cast<uint32_t>(aux->auxdatal) + 32u);
    return 0;
}

// ---------------------------------------------------------------------------
// Channel map and CRC
// ---------------------------------------------------------------------------
int chx_getnumchanexts(uint16_t chanmap)
{
    // Channels per chanmap bit, most significant bit first (A/52 Table E2.5).
    // Bit 13 (0x0004) counts as one channel.
    static constexpr int k_count[16] = {1, 1, 1, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1};
    // Adds the channel count of each set bit. Example: chanmap 0xE001 sets bits 0, 1, 2 and 15,
    // giving 1 + 1 + 1 + 1 = 4.
    int n = 0;
    for (int i = 0; i < 16; ++i)
        if (chanmap & (0x8000u >> i)) n += k_count[i];
    return n;
}

namespace {

// Four words (eight bytes) a step: the running remainder is added to the
// first word, then each byte goes through the table of its distance from
// the end of the step.
uint16_t crc_update_sliced(uint16_t crc, const uint16_t* words, int count)
{
    const auto& t = k_crcslice;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // The 16-bit remainder lines up with exactly one word, so it is folded into the first word
        // of the step before the lookups.
        const unsigned w0 = static_cast<uint16_t>(words[i] ^ crc);
        const unsigned w1 = words[i + 1];
        const unsigned w2 = words[i + 2];
        const unsigned w3 = words[i + 3];
        crc = static_cast<uint16_t>(t[7][w0 >> 8] ^ t[6][w0 & 0xFF] ^ t[5][w1 >> 8] ^ t[4][w1 & 0xFF] ^
                                    t[3][w2 >> 8] ^ t[2][w2 & 0xFF] ^ t[1][w3 >> 8] ^ t[0][w3 & 0xFF]);
    }
    // Words left after the last full step of four go through the byte table, high byte first, two
    // lookups per word.
    for (; i < count; ++i) {
        const uint16_t w = words[i];
        crc = static_cast<uint16_t>((crc << 8) ^ crcfwdtab[((crc >> 8) ^ (w >> 8)) & 0xFF]);
        crc = static_cast<uint16_t>((crc << 8) ^ crcfwdtab[((crc >> 8) ^ w) & 0xFF]);
    }
    return crc;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VXPI_CRC_CLMUL 1

// x^n mod P(x) for the CRC polynomial P = x^16 + x^15 + x^2 + 1.
constexpr long long xpow_mod(unsigned n)
{
    // Shifts in one factor of x at a time and reduces whenever bit 16 is set. Example: n = 16
    // gives 0x10000 ^ 0x18005 = 0x8005.
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= 0x18005u;
    }
    return r;
}

// Folding with carry-less multiplication (the method of Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ"): a 128-bit block
// R = H x^64 + L of the message, moved n bits on, is congruent to
// H (x^(n+64) mod P) + L (x^n mod P), which fits in 128 bits again, so the
// message folds into one block congruent to it modulo P; the remainder of
// that block (through the tables) is the remainder of the message. Four
// blocks fold side by side, 64 bytes a step.
// Eight host-order words as one 128-bit polynomial, the first word holding
// the highest terms (bytes are taken high byte first).
[[gnu::target("pclmul,ssse3")]] inline __m128i load_block(const uint16_t* words)
{
    // Reverses all 16 bytes, so the high byte of words[0] becomes the top byte of the 128-bit
    // value and the low byte of words[7] the bottom byte.
    const __m128i order = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), order);
}

[[gnu::target("pclmul,ssse3")]] inline __m128i fold(__m128i r, __m128i k)
{
    // Low 64 bits times x^n mod P, xored with high 64 bits times x^(n+64) mod P. Each product has
    // at most 64 + 16 bits.
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11));
}

// Needs count of at least 32 words for the four starting blocks; crc_calcfwd keeps to this through
// k_clmul_min_words. k512 moves a lane four blocks (512 bits) ahead, onto the next block loaded
// into it.
[[gnu::target("pclmul,ssse3")]] uint16_t crc_clmul(const uint16_t* words, int count)
{
    const auto load = [words](int i) { return load_block(words + i); };
    // Constants of a move by n bits: x^n mod P low, x^(n+64) mod P high.
    const __m128i k128 = _mm_set_epi64x(xpow_mod(192), xpow_mod(128));
    const __m128i k256 = _mm_set_epi64x(xpow_mod(320), xpow_mod(256));
    const __m128i k384 = _mm_set_epi64x(xpow_mod(448), xpow_mod(384));
    const __m128i k512 = _mm_set_epi64x(xpow_mod(576), xpow_mod(512));

    __m128i x0 = load(0), x1 = load(8), x2 = load(16), x3 = load(24);
    int i = 32;
    for (; i + 32 <= count; i += 32) {
        x0 = _mm_xor_si128(fold(x0, k512), load(i));
        x1 = _mm_xor_si128(fold(x1, k512), load(i + 8));
        x2 = _mm_xor_si128(fold(x2, k512), load(i + 16));
        x3 = _mm_xor_si128(fold(x3, k512), load(i + 24));
    }
    // Merges the four lanes: x0 lies three blocks before x3 and is moved 384 bits, x1 256 bits, x2
    // 128 bits, and x3 is not moved.
    __m128i r = _mm_xor_si128(_mm_xor_si128(fold(x0, k384), fold(x1, k256)), _mm_xor_si128(fold(x2, k128), x3));
    // Remaining whole blocks of eight words are folded in one at a time; fewer than eight words
    // stay for the table path.
    for (; i + 8 <= count; i += 8) r = _mm_xor_si128(fold(r, k128), load(i));

    // The block's remainder, its highest word first, then the words left.
    alignas(16) uint16_t w[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), r);
    const uint16_t block[8] = {w[7], w[6], w[5], w[4], w[3], w[2], w[1], w[0]};
    // The folded block's remainder starts a zero register, and the leftover words continue from
    // it, so the result matches the plain table loop.
    return crc_update_sliced(crc_update_sliced(0, block, 8), words + i, count - i);
}

// Runs of at least this many words take the folding path.
constexpr int k_clmul_min_words = 32;

bool have_clmul()
{
    // Probed once on first call and cached in the function-local static.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

// Initial remainder 0 with no final xor. Long runs take the folding path when the CPU has PCLMUL
// and SSSE3; shorter runs or other CPUs take the slicing path.
int crc_calcfwd(const uint16_t* words, int count, uint16_t* remainder)
{
#ifdef VXPI_CRC_CLMUL
    if (count >= k_clmul_min_words && have_clmul()) {
        *remainder = crc_clmul(words, count);
        return 0;
    }
#endif
    *remainder = crc_update_sliced(0, words, count);
    return 0;
}

// Always uses the slicing path, whatever the length or CPU.
int crc_calcfwd_sliced(const uint16_t* words, int count, uint16_t* remainder)
{
    *remainder = crc_update_sliced(0, words, count);
    return 0;
}

// Always uses the byte table path, two lookups per word.
int crc_calcfwd_table(const uint16_t* words, int count, uint16_t* remainder)
{
    uint16_t crc = 0;
    for (int i = 0; i < count; ++i) {
        const uint16_t w = words[i];
        crc = static_cast<uint16_t>((crc << 8) ^ crcfwdtab[((crc >> 8) ^ (w >> 8)) & 0xFF]);
        crc = static_cast<uint16_t>((crc << 8) ^ crcfwdtab[((crc >> 8) ^ w) & 0xFF]);
    }
    *remainder = crc;
    return 0;
}

int crc_chkvxfrm(int frame_words, const uint16_t* frame)
{
    // b is 5/8 of the frame, the span crc1 covers. Example: 128 words give 64 + 16 = 80, so words
    // 1 to 79 are checked (the sync word is skipped), then words 80 to 127. Each span passes only
    // when its remainder, check word included, is 0.
    const int b = (frame_words >> 1) + (frame_words >> 3);
    uint16_t rem = 0;
    crc_calcfwd(frame + 1, b - 1, &rem);
    if (rem != 0) return VXPI_CRC_ERR_FIRST;
    crc_calcfwd(frame + b, frame_words - b, &rem);
    if (rem != 0) return VXPI_CRC_ERR_SECOND;
    return 0;
}
