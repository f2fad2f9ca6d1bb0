// Test-side writer of AC-3 and E-AC-3 syncframes (ATSC A/52 clause 5.3 and
// Annex E): the sync information and bsi with chosen field values, zero fill
// in place of the audio blocks, the optional auxiliary data, and correct CRC
// words. Frames come out as big-endian bytes (high byte of each word first).
#pragma once

#include <cstdint>
#include <vector>

namespace vxptest {

using Bytes = std::vector<uint8_t>;

// Fields of an E-AC-3 syncframe; defaults give a valid 2/0 independent frame
// of 6 blocks at 48 kHz with 256 words.
struct Eac3 {
    int strmtyp = 0;
    int substreamid = 0;
    int words = 256;           // frame size in 16-bit words (frmsiz + 1)
    int fscod = 0;
    int numblkscod = 3;
    int acmod = 2;
    int lfeon = 0;
    int bsid = 16;
    int dialnorm[2] = {27, 27};
    int compre[2] = {0, 0};
    int compr[2] = {0, 0};
    int chanmape = 0;
    int chanmap = 0;
    // Mixing metadata.
    int mixmdate = 0;
    int dmixmod = 0;
    int ltrtcmixlev = 4, lorocmixlev = 4, ltrtsurmixlev = 4, lorosurmixlev = 4;
    int lfemixlevcode = 0, lfemixlevcod = 0;
    int pgmscle[2] = {0, 0};
    int pgmscl[2] = {0, 0};
    int extpgmscle = 0, extpgmscl = 0;
    int mixdef = 0;
    int premixcmpsel = 0, drcsrc = 0, premixcmpscl = 0;
    int mixdeflen = 0;
    int mixdata2e = 0;
    int extpgm_scale_e[7] = {};  // l, c, r, ls, rs, lfe, dmix
    int extpgm_scale[7] = {};
    int addche = 0, extpgmaux1scle = 0, extpgmaux1scl = 0, extpgmaux2scle = 0, extpgmaux2scl = 0;
    int paninfoe[2] = {0, 0};
    int panmean[2] = {0, 0};
    int paninfo[2] = {0, 0};
    int frmmixcfginfoe = 0;
    // Informational metadata.
    int infomdate = 0;
    int bsmod = 0, copyrightb = 0, origbs = 0;
    int dsurmod = 0, dheadphonmod = 0, dsurexmod = 0;
    int audprodie[2] = {0, 0};
    int mixlevel[2] = {0, 0};
    int roomtyp[2] = {0, 0};
    int adconvtyp[2] = {0, 0};
    int sourcefscod = 0;
    int convsync = 1;
    int blkid = 0;
    int frmsizecod = 0;
    std::vector<uint8_t> addbsi;     // written when not empty
    std::vector<int> auxdata;        // auxiliary data bits, written when not empty
    int crcrsv = 0;
    bool bad_crc = false;
};

// Fields of an AC-3 syncframe; defaults give a valid 2/0 frame at 48 kHz,
// 96 kbps (192 words).
struct Ac3 {
    int fscod = 0;
    int frmsizecod = 12;
    int bsid = 8;
    int bsmod = 0;
    int acmod = 2;
    int cmixlev = 0, surmixlev = 0, dsurmod = 0;
    int lfeon = 0;
    int dialnorm[2] = {27, 27};
    int compre[2] = {0, 0};
    int compr[2] = {0, 0};
    int langcode[2] = {0, 0};
    int langcod[2] = {0, 0};
    int audprodie[2] = {0, 0};
    int mixlevel[2] = {0, 0};
    int roomtyp[2] = {0, 0};
    int copyrightb = 0, origbs = 1;
    int timecod1e = 0, timecod1 = 0, timecod2e = 0, timecod2 = 0;
    // Annex D (bsid 6).
    int xbsi1e = 0, dmixmod = 0, ltrtcmixlev = 0, ltrtsurmixlev = 0, lorocmixlev = 0, lorosurmixlev = 0;
    int xbsi2e = 0, dsurexmod = 0, dheadphonmod = 0, adconvtyp = 0, xbsi2 = 0, encinfo = 0;
    std::vector<uint8_t> addbsi;
    std::vector<int> auxdata;
    bool bad_crc1 = false;
    bool bad_crc2 = false;
};

Bytes write_eac3(const Eac3& f);
Bytes write_ac3(const Ac3& f);

// Frame size in words of an AC-3 frame (A/52 Table 5.18), computed here
// independently of the library's table.
int ac3_frame_words(int fscod, int frmsizecod);

// Swaps the two bytes of each 16-bit word (a low-byte-first stream).
Bytes byteswap(Bytes b);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes repeat(const Bytes& b, int n);
Bytes read_file(const char* path);

}  // namespace vxptest
