// Bit reader, tables, CRC and bitstream information unpacking.
#include <gtest/gtest.h>

#include "test_util.h"
#include "vxpi_bsi.h"

using namespace vxptest;

namespace {

// ---------------------------------------------------------------------------
// Bit reader
// ---------------------------------------------------------------------------
TEST(BitReader, ReadsAcrossWordsRightAndLeftJustified)
{
    // The arguments are the words, the window length in words and the starting bit offset. unprj
    // returns bits right-justified in the 16-bit value and unplj left-justified.
    const uint16_t w[2] = {0xABCD, 0x1234};
    bsod_reader_t r;
    bsod_init(w, 2, 12, &r);
    int16_t v = 0;
    EXPECT_EQ(bsod_unprj(&r, &v, 8), 0);  // 0xD then 0x1
    EXPECT_EQ(static_cast<uint16_t>(v), 0xD1);
    // From bit 4 the eight bits are 0xBC; left-justified they fill the high byte.
    bsod_init(w, 2, 4, &r);
    EXPECT_EQ(bsod_unplj(&r, &v, 8), 0);
    EXPECT_EQ(static_cast<uint16_t>(v), 0xBC00);
    // Sixteen bits from bit 12 cross the word boundary: 0xD from the first word and 0x123 from the
    // second.
    EXPECT_EQ(bsod_unprj(&r, &v, 16), 0);
    EXPECT_EQ(static_cast<uint16_t>(v), 0xD123);
    // After 8 + 16 bits read from bit 4 the position is 28, so rewinding 28 returns to bit 0.
    bsod_rewind(&r, 28);
    EXPECT_EQ(bsod_unprj(&r, &v, 4), 0);
    EXPECT_EQ(v, 0xA);
}

TEST(BitReader, FailureAtWindowEndIsStickyAndYieldsZero)
{
    const uint16_t w[2] = {0xFFFF, 0xFFFF};
    bsod_reader_t r;
    // The read would need bits 10 to 16, one bit past the 16-bit window, so it fails.
    bsod_init(w, 1, 10, &r);  // window of one word only
    int16_t v = 0;
    EXPECT_NE(bsod_unprj(&r, &v, 7), 0);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(r.failed);
    EXPECT_NE(bsod_unprj(&r, &v, 1), 0);  // stays failed although one bit would fit
    // From bit 3, rewinding 4 would go before the window start.
    bsod_init(w, 1, 3, &r);
    EXPECT_NE(bsod_rewind(&r, 4), 0);
    // Skipping 17 bits from bit 0 passes the end of the 16-bit window.
    bsod_init(w, 1, 0, &r);
    EXPECT_NE(bsod_skip(&r, 17), 0);
}

// ---------------------------------------------------------------------------
// Tables and CRC
// ---------------------------------------------------------------------------
TEST(Tables, FrameSizeTableMatchesBitRateFormula)
{
    // Compares every pair of the 3 valid sample rate codes and the 38 frame size codes with the
    // writer's separate formula.
    for (int fs = 0; fs < 3; ++fs)
        for (int c = 0; c < 38; ++c) EXPECT_EQ(gbl_frmsizetab[fs][c], ac3_frame_words(fs, c)) << fs << "/" << c;
    // 48 kHz at 32 kbps gives 2 * 32 = 64 words; 1394 is the odd 44.1 kHz code at 640 kbps; 1920
    // is 3 * 640 at 32 kHz.
    EXPECT_EQ(gbl_frmsizetab[0][0], 64);
    EXPECT_EQ(gbl_frmsizetab[1][37], 1394);
    EXPECT_EQ(gbl_frmsizetab[2][36], 1920);
}

TEST(Crc, TableIsCrc16Of0x8005AndRegionWithItsCrcGivesZero)
{
    // Entry i is the register after feeding byte i into a zero register, with the same MSB-first
    // step as the writer's crc16.
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
        ASSERT_EQ(crcfwdtab[i], static_cast<uint16_t>(c)) << i;
    }
    const uint16_t eight[4] = {0x3132, 0x3334, 0x3536, 0x3738};
    uint16_t rem = 0;
    crc_calcfwd(eight, 4, &rem);
    EXPECT_NE(rem, 0);
    // Appending the remainder as a fifth word must drive the new remainder to zero.
    const uint16_t with[5] = {0x3132, 0x3334, 0x3536, 0x3738, rem};
    // zero starts at 1 so that a call which leaves it unchanged cannot pass.
    uint16_t zero = 1;
    crc_calcfwd(with, 5, &zero);
    EXPECT_EQ(zero, 0);
    // A one-bit change in the data, 0x3738 to 0x3739, must give a nonzero remainder.
    const uint16_t flipped[5] = {0x3132, 0x3334, 0x3536, 0x3739, rem};
    crc_calcfwd(flipped, 5, &zero);
    EXPECT_NE(zero, 0);
}

TEST(Crc, Ac3FrameCheckTellsWhichPartFailed)
{
    struct Case { bool bad1, bad2; int expect; };
    // When both regions are bad the result names the first one.
    for (const Case& c : {Case{false, false, 0}, Case{true, false, VXPI_CRC_ERR_FIRST},
                          Case{false, true, VXPI_CRC_ERR_SECOND}, Case{true, true, VXPI_CRC_ERR_FIRST}}) {
        Ac3 f;
        f.bad_crc1 = c.bad1;
        f.bad_crc2 = c.bad2;
        const auto w = to_words(write_ac3(f));
        EXPECT_EQ(crc_chkvxfrm(static_cast<int>(w.size()), w.data()), c.expect) << c.bad1 << c.bad2;
    }
}

TEST(ChannelMap, CountsChannelsPerLocation)
{
    struct Case { uint16_t map; int n; };
    // 0x0400 alone counts 2 and those four bits together count 8, so each of these bits stands for
    // two channels. 0xFFFF gives 21: its 16 bits plus one more for each of the five two-channel
    // bits.
    for (const Case& c : {Case{0x0004, 1}, Case{0x0400, 2}, Case{0xF801, 6}, Case{0x8000, 1}, Case{0x0001, 1},
                          Case{0x0200 | 0x0040 | 0x0020 | 0x0010, 8}, Case{0xFFFF, 21}, Case{0x0000, 0}})
        EXPECT_EQ(chx_getnumchanexts(c.map), c.n) << std::hex << c.map;
}

// ---------------------------------------------------------------------------
// Frame size probe
// ---------------------------------------------------------------------------
struct ProbeCase {
    const char* name;
    Bytes frame;
    int rc;
    int words;
};

// bsid sits in the top five bits of byte 5 in both AC-3 and E-AC-3 headers; the low three bits of
// that byte are kept.
Bytes with_bsid(Bytes b, int bsid)
{
    b[5] = static_cast<uint8_t>((b[5] & 0x07) | (bsid << 3));
    return b;
}

// In an AC-3 frame byte 4 holds fscod in its top two bits and frmsizecod in the low six; the rest
// stays as in the default 192-word frame.
Bytes ac3_with(int fscod, int frmsizecod)
{
    Bytes b = write_ac3(Ac3{});
    b[4] = static_cast<uint8_t>((fscod << 6) | frmsizecod);
    return b;
}

TEST(FrameSize, ProbeTable)
{
    Eac3 small;
    small.words = 100;
    Eac3 tiny;
    tiny.words = 64;
    Bytes three_words = write_eac3(tiny);
    // Bytes 2 and 3 hold strmtyp, substreamid and the 11-bit frmsiz; clearing the low three bits
    // of byte 2 keeps the first two fields.
    three_words[2] = static_cast<uint8_t>(three_words[2] & 0xF8);
    three_words[3] = 2;  // frmsiz 2: 3 words, too small for any syncframe
    const ProbeCase cases[] = {
        {"eac3", write_eac3(small), 0, 100},
        {"ac3_48k", write_ac3(Ac3{}), 0, 192},
        {"ac3_44k_odd", ac3_with(1, 37), 0, 1394},
        {"ac3_fscod3", ac3_with(3, 12), VXPI_BSI_ERR_FSCOD, 0},
        {"ac3_frmsizecod38", ac3_with(0, 38), VXPI_BSI_ERR_FRMSIZECOD, 0},
        {"bsid9", with_bsid(write_ac3(Ac3{}), 9), VXPI_BSI_ERR_BSID, 0},
        {"bsid10", with_bsid(write_eac3(small), 10), VXPI_BSI_ERR_BSID, 0},
        {"bsid17", with_bsid(write_eac3(small), 17), VXPI_BSI_ERR_BSID, 0},
        {"eac3_three_words", three_words, VXPI_BSI_ERR_FRMSIZECOD, 0},
    };
    // The probe prints its errors to standard output; both messages are looked for once all the
    // cases have run.
    testing::internal::CaptureStdout();
    for (const ProbeCase& c : cases) {
        const auto w = to_words(c.frame);
        bsod_reader_t r;
        bsod_init(w.data(), 3, 0, &r);  // the probe sees the first three words only
        vxpi_bsi_t bsi;
        bsid_frminit(&bsi);
        // Starts at -1, so the expected 0 in failing cases shows that the probe writes the output
        // even when it refuses the frame.
        int words = -1;
        EXPECT_EQ(bsid_getfrmsize(&r, &bsi, &words), c.rc) << c.name;
        EXPECT_EQ(words, c.words) << c.name;
    }
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("ERROR: Invalid sampling rate code (src/bsid_vx)\n"), std::string::npos);
    EXPECT_NE(err.find("ERROR: Unsupported bitstream id (src/"), std::string::npos);
}

// ---------------------------------------------------------------------------
// E-AC-3 bsi
// ---------------------------------------------------------------------------
TEST(Eac3Bsi, CoreFieldsRoundTrip)
{
    Eac3 f;
    f.strmtyp = 0;
    f.substreamid = 2;
    f.words = 300;
    f.fscod = 1;
    // numblkscod 1 means 2 blocks.
    f.numblkscod = 1;
    // acmod 6 gives four full-bandwidth channels, and lfeon brings the total to 5.
    f.acmod = 6;
    f.lfeon = 1;
    f.bsid = 12;
    f.dialnorm[0] = 31;
    f.compre[0] = 1;
    f.compr[0] = 0xA5;
    // convsync is written because strmtyp is 0 and numblkscod is not 3; the value 0 tells it apart
    // from the default of 1.
    f.convsync = 0;
    f.addbsi = {0x01, 0x10, 0xFF};
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.strmtyp, 0);
    EXPECT_EQ(b.substreamid, 2);
    EXPECT_EQ(b.frame_words, 300);
    EXPECT_EQ(b.fscod, 1);
    EXPECT_EQ(b.blocks, 2);
    EXPECT_EQ(b.acmod, 6);
    EXPECT_EQ(b.nfchans, 4);
    EXPECT_EQ(b.nchans, 5);
    EXPECT_EQ(b.programs, 1);
    EXPECT_EQ(b.bsid, 12);
    EXPECT_EQ(b.dialnorm[0], 31);
    EXPECT_EQ(static_cast<uint16_t>(b.compr[0]), 0xA500);  // left-justified
    EXPECT_EQ(b.convsync, 0);
    EXPECT_EQ(b.addbsie, 1);
    // addbsil holds the byte count minus one, so 3 bytes give 2.
    EXPECT_EQ(b.addbsil, 2);
    EXPECT_EQ(b.addbsi[0], 0x01);
    EXPECT_EQ(b.addbsi[2], 0xFF);
    // Defaults of fields that are absent.
    EXPECT_EQ(b.copyrightb, 1);
    EXPECT_EQ(b.origbs, 1);
    EXPECT_EQ(b.lfemixlevcod, 10);
    EXPECT_EQ(b.ltrtcmixlev, 4);
    EXPECT_EQ(b.pgmscl[0], 51);
}

TEST(Eac3Bsi, DefaultChannelMapOfDependentSubstreams)
{
    // Without chanmape a dependent substream's map comes from acmod and lfeon: lfeon adds 0x0001,
    // as 0xF801 against 0xF800 shows, and acmod 0 maps like acmod 2.
    struct Case { int acmod, lfeon; uint16_t map; };
    for (const Case& c : {Case{7, 1, 0xF801}, Case{7, 0, 0xF800}, Case{1, 0, 0x4000}, Case{1, 1, 0x4001},
                          Case{2, 0, 0xA000}, Case{4, 1, 0xB001}, Case{6, 0, 0xB800}, Case{0, 0, 0xA000}}) {
        Eac3 f;
        f.strmtyp = 1;
        f.acmod = c.acmod;
        f.lfeon = c.lfeon;
        vxpi_bsi_t b;
        ASSERT_EQ(unpack(write_eac3(f), &b), 0);
        EXPECT_EQ(b.chanmap, c.map) << c.acmod << "/" << c.lfeon;
    }
    // An explicit chanmap replaces the derived one.
    Eac3 f;
    f.strmtyp = 1;
    f.chanmape = 1;
    f.chanmap = 0x0600;
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.chanmap, 0x0600);
}

TEST(Eac3Bsi, MixingMetadataLevelsAndDerivedMixLevels)
{
    Eac3 f;
    // acmod 7 makes the writer emit dmixmod and both the ltrt and loro centre and surround levels;
    // sourcefscod follows because fscod is 0.
    f.acmod = 7;
    f.lfeon = 1;
    f.mixmdate = 1;
    f.dmixmod = 2;
    f.ltrtcmixlev = 3;
    f.lorocmixlev = 6;
    // Surround levels 0 and 1 are written so that the unpacker's raise to 3 shows in the results.
    f.ltrtsurmixlev = 0;
    f.lorosurmixlev = 1;
    f.lfemixlevcode = 1;
    f.lfemixlevcod = 17;
    f.pgmscle[0] = 1;
    f.pgmscl[0] = 40;
    f.extpgmscle = 1;
    f.extpgmscl = 22;
    f.mixdef = 1;
    f.premixcmpsel = 1;
    f.drcsrc = 1;
    f.premixcmpscl = 5;
    f.infomdate = 1;
    f.bsmod = 7;
    // dsurexmod is written only because acmod is 6 or more.
    f.dsurexmod = 2;
    f.audprodie[0] = 1;
    f.mixlevel[0] = 25;
    f.roomtyp[0] = 2;
    f.adconvtyp[0] = 1;
    f.sourcefscod = 1;
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.dmixmod, 2);
    EXPECT_EQ(b.dmixmod_present, 1);
    EXPECT_EQ(b.lorocmixlev, 6);
    EXPECT_EQ(b.cmixlev, 2);          // lorocmixlev 6 -> -6 dB
    EXPECT_EQ(b.ltrtsurmixlev, 3);    // raised to 3
    EXPECT_EQ(b.lorosurmixlev, 3);
    EXPECT_EQ(b.surmixlev, 0);
    EXPECT_EQ(b.lfemixlevcod, 17);
    EXPECT_EQ(b.pgmscl[0], 40);
    EXPECT_EQ(b.extpgmscl, 22);
    EXPECT_EQ(b.premixcmpsel, 1);
    EXPECT_EQ(b.drcsrc, 1);
    EXPECT_EQ(b.premixcmpscl, 5);
    EXPECT_EQ(b.bsmod, 7);
    // bsmod 7 with acmod 7 is reported as karaoke.
    EXPECT_EQ(b.karaoke, 1);
    EXPECT_EQ(b.dsurexmod, 2);
    EXPECT_EQ(b.dsurexmod_present, 1);
    EXPECT_EQ(b.mixlevel[0], 25);
    EXPECT_EQ(b.roomtyp[0], 2);
    EXPECT_EQ(b.adconvtyp[0], 1);
    EXPECT_EQ(b.sourcefscod, 1);
}

TEST(Eac3Bsi, DualMonoReadsEveryPerProgramFieldTwice)
{
    Eac3 f;
    // acmod 0 makes each per-program field appear twice; program 1 gets values that differ from
    // program 0's, so a swap of slots would show.
    f.acmod = 0;
    f.dialnorm[0] = 10;
    f.dialnorm[1] = 20;
    f.compre[1] = 1;
    f.compr[1] = 0x3C;
    f.mixmdate = 1;
    f.pgmscle[1] = 1;
    f.pgmscl[1] = 33;
    // paninfo exists only for acmod below 2.
    f.paninfoe[1] = 1;
    f.panmean[1] = 200;
    f.paninfo[1] = 45;
    f.infomdate = 1;
    f.audprodie[1] = 1;
    f.mixlevel[1] = 9;
    f.addbsi = {0x5A};
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.programs, 2);
    EXPECT_EQ(b.dialnorm[0], 10);
    EXPECT_EQ(b.dialnorm[1], 20);
    EXPECT_EQ(b.compre[0], 0);
    EXPECT_EQ(static_cast<uint16_t>(b.compr[1]), 0x3C00);
    EXPECT_EQ(b.pgmscle[0], 0);
    EXPECT_EQ(b.pgmscl[1], 33);
    EXPECT_EQ(b.panmean[1], 200);
    EXPECT_EQ(b.paninfo[1], 45);
    EXPECT_EQ(b.mixlevel[1], 9);
    EXPECT_EQ(b.addbsi[0], 0x5A);  // everything after the second program stays aligned
}

TEST(Eac3Bsi, MixingDataFieldIsSkippedToItsDeclaredLength)
{
    // The fields after the mixdef 3 block land right whatever mixdeflen says.
    for (int len : {5, 8, 31}) {
        Eac3 f;
        f.mixmdate = 1;
        f.mixdef = 3;
        f.mixdeflen = len;
        f.mixdata2e = 1;
        f.premixcmpscl = 6;
        // Indices 0, 5 and 6 of extpgm_scale come back as extpgmlscl, extpgmlfescl and dmixscl.
        f.extpgm_scale_e[0] = 1;
        f.extpgm_scale[0] = 9;
        f.extpgm_scale_e[5] = 1;
        f.extpgm_scale[5] = 15;
        f.extpgm_scale_e[6] = 1;
        f.extpgm_scale[6] = 3;
        f.addche = 1;
        f.extpgmaux2scle = 1;
        f.extpgmaux2scl = 7;
        f.infomdate = 1;
        f.bsmod = 5;
        f.addbsi = {0xC3};
        vxpi_bsi_t b;
        ASSERT_EQ(unpack(write_eac3(f), &b), 0) << len;
        EXPECT_EQ(b.mixdeflen, len);
        EXPECT_EQ(b.premixcmpscl, 6);
        EXPECT_EQ(b.extpgmlscl, 9);
        EXPECT_EQ(b.extpgmlfescl, 15);
        EXPECT_EQ(b.dmixscl, 3);
        // Only the second auxiliary scale was enabled, so the first reads back as 0.
        EXPECT_EQ(b.extpgmaux1scle, 0);
        EXPECT_EQ(b.extpgmaux2scl, 7);
        EXPECT_EQ(b.bsmod, 5) << len;
        EXPECT_EQ(b.addbsi[0], 0xC3) << len;
    }
}

TEST(Eac3Bsi, ConvertedStreamCarriesBlkidAndFrmsizecod)
{
    Eac3 f;
    // With strmtyp 2 and 6 blocks, blkid is not in the frame yet reads back as 1, and frmsizecod
    // follows it.
    f.strmtyp = 2;
    f.numblkscod = 3;
    f.frmsizecod = 17;
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.blkid, 1);
    EXPECT_EQ(b.frmsizecod, 17);
    // With fewer blocks and blkid 0 neither field is written, which leaves frmsizecod at 0.
    f.numblkscod = 0;
    f.blkid = 0;
    ASSERT_EQ(unpack(write_eac3(f), &b), 0);
    EXPECT_EQ(b.blkid, 0);
    EXPECT_EQ(b.frmsizecod, 0);
    EXPECT_EQ(b.convsync, 1);  // not in converted streams
}

TEST(Eac3Bsi, RefusesHalfRateAndShortFrames)
{
    // Capture starts here because both refusals print.
    testing::internal::CaptureStdout();
    Eac3 f;
    Bytes b = write_eac3(f);
    // Setting both fscod bits gives fscod 3, which the unpacker refuses.
    b[4] = static_cast<uint8_t>(b[4] | 0xC0);  // fscod 3
    vxpi_bsi_t bsi;
    EXPECT_EQ(unpack(b, &bsi), VXPI_BSI_ERR_HALFRATE);
    // A frame that ends inside its addbsi bytes.
    f.addbsi.assign(64, 0xAA);
    f.words = 300;
    Bytes full = write_eac3(f);
    // 64 addbsi bytes are 512 bits, more than the 320 bits left after cutting the frame to 40
    // bytes.
    full.resize(40);
    EXPECT_EQ(unpack(full, &bsi), VXPI_BSI_ERR_SHORT);
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Half sample rate unsupported"), std::string::npos);
}

// ---------------------------------------------------------------------------
// AC-3 bsi
// ---------------------------------------------------------------------------
TEST(Ac3Bsi, FieldsAndTimeCodes)
{
    Ac3 a;
    a.fscod = 1;
    a.frmsizecod = 15;
    a.bsid = 8;
    a.bsmod = 7;
    // acmod 5 brings cmixlev and surmixlev into the bsi, and with lfeon the channel count is 5.
    a.acmod = 5;
    a.cmixlev = 2;
    a.surmixlev = 1;
    a.lfeon = 1;
    a.langcode[0] = 1;
    a.langcod[0] = 0x09;
    a.audprodie[0] = 1;
    a.mixlevel[0] = 30;
    a.roomtyp[0] = 1;
    a.copyrightb = 1;
    a.origbs = 0;
    a.timecod1e = 1;
    // Both time codes fit in the 14-bit fields.
    a.timecod1 = 0x2ABC;
    a.timecod2e = 1;
    a.timecod2 = 0x1234;
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_ac3(a), &b), 0);
    EXPECT_EQ(b.fscod, 1);
    EXPECT_EQ(b.frmsizecod, 15);
    EXPECT_EQ(b.bsmod, 7);
    EXPECT_EQ(b.karaoke, 1);
    EXPECT_EQ(b.cmixlev, 2);
    EXPECT_EQ(b.surmixlev, 1);
    EXPECT_EQ(b.nchans, 5);
    EXPECT_EQ(b.langcod[0], 0x09);
    EXPECT_EQ(b.mixlevel[0], 30);
    EXPECT_EQ(b.roomtyp[0], 1);
    EXPECT_EQ(b.copyrightb, 1);
    EXPECT_EQ(b.origbs, 0);
    EXPECT_EQ(b.timecod1, 0x2ABC);
    EXPECT_EQ(b.timecod2, 0x1234);
    // An AC-3 frame reports 6 blocks.
    EXPECT_EQ(b.blocks, 6);
}

TEST(Ac3Bsi, AnnexDAlternateSyntax)
{
    struct Case { int acmod; bool levels_read; bool dsurex_read; bool dheadphon_read; };
    // The writer emits all xbsi fields whatever acmod is, and acmod decides what the unpacker
    // reports: the levels and dmixmod for 7 and 3, dsurexmod only for 7, dheadphonmod only for 2.
    for (const Case& c : {Case{7, true, true, false}, Case{2, false, false, true}, Case{3, true, false, false}}) {
        Ac3 a;
        a.bsid = 6;
        a.acmod = c.acmod;
        a.xbsi1e = 1;
        a.dmixmod = 1;
        a.ltrtcmixlev = 5;
        a.ltrtsurmixlev = 2;
        a.lorocmixlev = 7;
        a.lorosurmixlev = 6;
        a.xbsi2e = 1;
        a.dsurexmod = 2;
        a.dheadphonmod = 2;
        a.adconvtyp = 1;
        a.xbsi2 = 0x5A;
        a.encinfo = 1;
        a.addbsi = {0x77};
        vxpi_bsi_t b;
        ASSERT_EQ(unpack(write_ac3(a), &b), 0) << c.acmod;
        EXPECT_EQ(b.dmixmod_present, c.levels_read ? 1 : 0) << c.acmod;
        EXPECT_EQ(b.ltrtcmixlev, c.levels_read ? 5 : 4) << c.acmod;
        EXPECT_EQ(b.ltrtsurmixlev, c.levels_read ? 3 : 4) << c.acmod;  // 2 raised to 3
        EXPECT_EQ(b.lorosurmixlev, c.levels_read ? 6 : 4) << c.acmod;
        EXPECT_EQ(b.dsurexmod_present, c.dsurex_read ? 1 : 0) << c.acmod;
        EXPECT_EQ(b.dheadphonmod_present, c.dheadphon_read ? 1 : 0) << c.acmod;
        EXPECT_EQ(b.adconvtyp[0], 1);
        EXPECT_EQ(b.xbsi2, 0x5A);
        EXPECT_EQ(b.encinfo, 1);
        // bsid 6 replaces the time codes, so none is reported.
        EXPECT_EQ(b.timecod1e, 0);
        // addbsi reads back right in every case, so the xbsi bits are consumed even where acmod
        // leaves their fields at defaults.
        EXPECT_EQ(b.addbsi[0], 0x77) << c.acmod;
    }
}

TEST(Ac3Bsi, DualMonoSecondProgram)
{
    Ac3 a;
    // Only the second program's fields are set, so the checks show they are read into the second
    // slot.
    a.acmod = 0;
    a.dialnorm[1] = 3;
    a.compre[1] = 1;
    a.compr[1] = 0x81;
    a.langcode[1] = 1;
    a.langcod[1] = 0x44;
    a.audprodie[1] = 1;
    a.mixlevel[1] = 11;
    a.roomtyp[1] = 3;
    a.copyrightb = 1;
    vxpi_bsi_t b;
    ASSERT_EQ(unpack(write_ac3(a), &b), 0);
    EXPECT_EQ(b.programs, 2);
    EXPECT_EQ(b.dialnorm[1], 3);
    EXPECT_EQ(static_cast<uint16_t>(b.compr[1]), 0x8100);
    EXPECT_EQ(b.langcod[1], 0x44);
    EXPECT_EQ(b.mixlevel[1], 11);
    EXPECT_EQ(b.roomtyp[1], 3);
    EXPECT_EQ(b.copyrightb, 1);
}

// ---------------------------------------------------------------------------
// Auxiliary data
// ---------------------------------------------------------------------------
TEST(AuxData, LocatedBackwardsFromTheFrameEnd)
{
    Eac3 f;
    // Nine aux bits in a 256-word frame: the data starts at 4096 - 32 - 9 = 4055, where the 32
    // bits are the CRC, crcrsv, auxdatae and the 14-bit auxdatal.
    f.auxdata = {1, 0, 1, 1, 0, 0, 1, 0, 1};
    const auto w = to_words(write_eac3(f));
    bsod_reader_t r;
    // The window covers the whole frame, and the reader starts at its end bit.
    bsod_init(w.data(), static_cast<uint32_t>(w.size()), static_cast<uint32_t>(w.size()) * 16, &r);
    vxpi_auxdata_t aux;
    axvx_unp(&r, &aux);
    EXPECT_EQ(aux.auxdatae, 1);
    EXPECT_EQ(aux.auxdatal, 9);
    EXPECT_EQ(aux.start_bit, static_cast<int32_t>(w.size() * 16 - 32 - 9));
    // A fresh reader at the frame end goes to axvx_seek, which leaves it at the first aux bit, so
    // the 9 bits read back in the order they were written.
    bsod_init(w.data(), static_cast<uint32_t>(w.size()), static_cast<uint32_t>(w.size()) * 16, &r);
    axvx_seek(&r, &aux);
    int16_t v = 0;
    bsod_unprj(&r, &v, 9);
    EXPECT_EQ(v, 0b101100101);

    // auxdatal pointing before the frame start is flagged, not followed.
    std::vector<uint16_t> bad(4, 0);
    bad[2] = 0xFFFE;  // auxdatal 0x3FFF and auxdatae 1 in a frame of 64 bits
    // Word 3 counts as the CRC, so the lowest bit of 0xFFFE supplies crcrsv 0.
    bsod_init(bad.data(), 4, 64, &r);
    axvx_unp(&r, &aux);
    EXPECT_EQ(aux.auxdatae, 1);
    EXPECT_TRUE(aux.invalid);
}

}  // namespace
