// Bitstream information of AC-3 (ATSC A/52 clause 5.3, Annex D for bsid 6) and
// E-AC-3 (A/52 Annex E, ETSI TS 102 366) syncframes, read from 16-bit words in
// host order whose first word is the sync word 0x0B77.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_reader.h"
#include "vxpi_common.h"

// ---------------------------------------------------------------------------
// Bit reader over 16-bit words, most significant bit first. The reader is
// limited to a window of words; a read, skip or rewind that leaves the window
// fails, yields zeros and marks the reader failed for good (sticky).
// The record holds the reader's state; each operation runs the shared bit
// reader over the record's window and stores position and flag back. They
// are inline because the bitstream information unpackers call them per field.
// ---------------------------------------------------------------------------
struct bsod_reader_t {
    const uint16_t* words = nullptr;  // first word of the window
    uint32_t nwords = 0;              // words in the window
    uint32_t bitpos = 0;              // position in bits from words[0]
    bool failed = false;
};

using bsod_bits_t = vlr_word_bit_reader<vlr_past_end::refuse>;

inline bsod_bits_t bsod_bits(const bsod_reader_t* r)
{
    bsod_bits_t b(r->words, r->nwords, r->bitpos);
    if (r->failed) {
        b.fail();
    }
    return b;
}

inline int bsod_store(bsod_reader_t* r, const bsod_bits_t& b)
{
    r->bitpos = static_cast<uint32_t>(b.position());
    r->failed = b.failed();
    return r->failed ? 1 : 0;
}

inline int bsod_init(const uint16_t* words, uint32_t nwords, uint32_t bitpos, bsod_reader_t* r)
{
    r->words = words;
    r->nwords = words ? nwords : 0;
    r->bitpos = bitpos;
    r->failed = false;
    return bsod_store(r, bsod_bits(r));
}

// n bits (1 to 16) right-justified.
[[gnu::always_inline]] inline int bsod_unprj(bsod_reader_t* r, int16_t* out, int n)
{
    bsod_bits_t b = bsod_bits(r);
    uint32_t v = 0;
    if (n >= 1 && n <= 16) {
        v = b.read(static_cast<unsigned>(n));
    } else {
        b.fail();
    }
    *out = static_cast<int16_t>(static_cast<uint16_t>(v));
    return bsod_store(r, b);
}

// n bits (1 to 16) left-justified: the value ends up in the top n bits.
int bsod_unplj(bsod_reader_t* r, int16_t* out, int n);

inline int bsod_skip(bsod_reader_t* r, uint32_t n)
{
    bsod_bits_t b = bsod_bits(r);
    b.skip(n);
    return bsod_store(r, b);
}

inline int bsod_rewind(bsod_reader_t* r, uint32_t n)
{
    bsod_bits_t b = bsod_bits(r);
    b.rewind(n);
    return bsod_store(r, b);
}

// ---------------------------------------------------------------------------
// Tables (ATSC A/52).
// ---------------------------------------------------------------------------
extern const uint16_t gbl_msktab[17];
extern const int16_t gbl_frmsizetab[3][38];
extern const int32_t gbl_sampratetab[3];
extern const int16_t gbl_chanary[8];
extern const int16_t gbl_chantab[8][6];
extern const int16_t gbl_lxrx2cmix_tab[8];
extern const int16_t gbl_lxrx2surmix_tab[8];
extern const uint16_t crcfwdtab[256];

constexpr int VXPI_MAX_ADDBSI = 64;
constexpr int VXPI_MAX_BLOCKS = 6;

// Bitstream information of one frame. Per-program fields have two entries; the
// second belongs to the second channel of dual mono (acmod 0).
struct vxpi_bsi_t {
    int16_t syncword;
    int16_t crc1;
    int16_t fscod;
    int16_t frmsizecod;
    int16_t bsid;
    int16_t bsmod;
    int16_t acmod;
    int16_t lfeon;
    int16_t nfchans;
    int16_t nchans;
    int16_t programs;
    int16_t karaoke;
    int16_t cmixlev;
    int16_t surmixlev;
    int16_t dsurmod;
    int16_t dialnorm[2];
    int16_t compre[2];
    int16_t compr[2];          // left-justified: the 8-bit code in the top byte
    int16_t langcode[2];
    int16_t langcod[2];
    int16_t audprodie[2];
    int16_t mixlevel[2];
    int16_t roomtyp[2];
    int16_t copyrightb;
    int16_t origbs;
    int16_t timecod1e;
    int16_t timecod1;
    int16_t timecod2e;
    int16_t timecod2;
    int16_t xbsi1e;
    int16_t dmixmod;
    int16_t ltrtcmixlev;
    int16_t ltrtsurmixlev;
    int16_t lorocmixlev;
    int16_t lorosurmixlev;
    int16_t mixlevels_present;
    int16_t dmixmod_present;
    int16_t xbsi2e;
    int16_t dsurexmod;
    int16_t dheadphonmod;
    int16_t adconvtyp[2];
    int16_t xbsi2;
    int16_t encinfo;
    int16_t dsurexmod_present;
    int16_t dheadphonmod_present;
    int16_t addbsie;
    int16_t addbsil;
    int32_t addbsi_word;       // word offset of the first addbsi bit in the frame
    int16_t addbsi_bit;        // bit position inside that word
    int16_t addbsi[VXPI_MAX_ADDBSI];
    int16_t strmtyp;
    int16_t substreamid;
    int16_t frame_words;       // E-AC-3: frmsiz + 1
    int16_t chanmape;
    uint16_t chanmap;
    int16_t mixmdate;
    int16_t lfemixlevcode;
    int16_t lfemixlevcod;
    int16_t pgmscle[2];
    int16_t pgmscl[2];
    int16_t extpgmscle;
    int16_t extpgmscl;
    int16_t mixdef;
    int16_t mixdeflen;
    int16_t mixdata2e;
    int16_t premixcmpsel;
    int16_t drcsrc;
    int16_t premixcmpscl;
    int16_t extpgmlscle;
    int16_t extpgmlscl;
    int16_t extpgmcscle;
    int16_t extpgmcscl;
    int16_t extpgmrscle;
    int16_t extpgmrscl;
    int16_t extpgmlsscle;
    int16_t extpgmlsscl;
    int16_t extpgmrsscle;
    int16_t extpgmrsscl;
    int16_t extpgmlfescle;
    int16_t extpgmlfescl;
    int16_t dmixscle;
    int16_t dmixscl;
    int16_t addche;
    int16_t extpgmaux1scle;
    int16_t extpgmaux1scl;
    int16_t extpgmaux2scle;
    int16_t extpgmaux2scl;
    int16_t frmmixcfginfoe;
    int16_t blkmixcfginfoe[VXPI_MAX_BLOCKS];
    int16_t blkmixcfginfo[VXPI_MAX_BLOCKS];
    int16_t paninfoe[2];
    int16_t panmean[2];
    int16_t paninfo[2];
    int16_t infomdate;
    int16_t sourcefscod;
    int16_t convsync;
    int16_t blkid;
    int16_t numblkscod;
    int16_t blocks;            // blocks per frame: 1, 2, 3 or 6

    bool operator==(const vxpi_bsi_t&) const = default;
};

// Resets a record before an unpack (defaults of A/52 for absent fields).
void bsid_frminit(vxpi_bsi_t* bsi);

// Frame size probe; the reader must stand at the frame start.
int bsid_getfrmsize(bsod_reader_t* r, vxpi_bsi_t* bsi, int* frame_words);
int bsid_getbsid(const uint16_t* frame, uint32_t nwords, uint32_t bitpos, int16_t* bsid);
// Full unpack; the reader must stand at the frame start.
int bsid_unp(bsod_reader_t* r, vxpi_bsi_t* bsi);
int bsid_unpvx(bsod_reader_t* r, vxpi_bsi_t* bsi);
int bsid_unpvxp(bsod_reader_t* r, vxpi_bsi_t* bsi);

// ---------------------------------------------------------------------------
// Auxiliary data, located backwards from the frame end (A/52 clause 5.4.4).
// ---------------------------------------------------------------------------
struct vxpi_auxdata_t {
    int16_t auxdatae = 0;
    int16_t auxdatal = 0;
    int32_t start_bit = -1;    // bit position of the first aux bit in the frame, -1 none
    bool invalid = false;      // auxdatal reaches before the frame start
};

int axvx_init(vxpi_auxdata_t* aux);
// r stands on the first word after the frame (its window is the frame).
int axvx_unp(bsod_reader_t* r, vxpi_auxdata_t* aux);
// Positions r, standing at the frame end, at the first auxiliary data bit.
int axvx_seek(bsod_reader_t* r, const vxpi_auxdata_t* aux);

// Number of channels named by a dependent substream channel map.
int chx_getnumchanexts(uint16_t chanmap);

// CRC-16, generator 0x8005, initial value 0, words taken high byte first.
// Long runs fold with carry-less multiplication where the processor has it,
// others go through the sliced tables.
int crc_calcfwd(const uint16_t* words, int count, uint16_t* remainder);
// The same remainder through the sliced tables alone (four words a step).
int crc_calcfwd_sliced(const uint16_t* words, int count, uint16_t* remainder);
// The same remainder with one table lookup per byte: the plain form that
// tests and benchmarks hold crc_calcfwd against.
int crc_calcfwd_table(const uint16_t* words, int count, uint16_t* remainder);
// AC-3 frame: 0, VXPI_CRC_ERR_FIRST or VXPI_CRC_ERR_SECOND.
int crc_chkvxfrm(int frame_words, const uint16_t* frame);
