// Frame input and the frame interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_util.h"
#include "vxpi_fio.h"

using namespace vxptest;

namespace {

// detectbyteorder reads the first two bytes: 0B 77 sets byteorder 1, 77 0B sets 0, and any other
// pair returns the sync error; the change warning appears once, since only the first switch
// changes the order.
TEST(FrameInput, ByteOrderDetectionAndChangeWarning)
{
    auto fio = std::make_unique<vxpi_fio_t>();
    const uint8_t be[2] = {0x0B, 0x77}, le[2] = {0x77, 0x0B}, bad[2] = {0x0B, 0x0B};
    // The argument is the number of input bytes available; reopening resets the state, so the
    // second block below starts over.
    openfilebufs(8, fio.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(detectbyteorder(be, fio.get()), 0);
    EXPECT_EQ(fio->byteorder, 1);
    EXPECT_EQ(detectbyteorder(le, fio.get()), 0);
    EXPECT_EQ(fio->byteorder, 0);
    EXPECT_EQ(detectbyteorder(le, fio.get()), 0);
    EXPECT_EQ(detectbyteorder(bad, fio.get()), VXPI_FIO_ERR_SYNC);
    std::string err = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.find("WARNING: FIO: Byte order status changed\n"), 0u) << err;
    // Starting the search at offset 12 skips the first warning, so a second copy would be found if
    // the repeated low-byte-first word had warned again.
    EXPECT_EQ(err.find("FIO: Byte order status changed", 12), std::string::npos);  // once only
    EXPECT_NE(err.find("ERROR: Invalid syncword detected while detecting byte order (src/dit_fio)\n"),
              std::string::npos);

    // Starting low byte first and switching to high byte first warns too.
    openfilebufs(8, fio.get());
    testing::internal::CaptureStdout();
    detectbyteorder(le, fio.get());
    detectbyteorder(be, fio.get());
    err = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("FIO: Byte order status changed"), std::string::npos);
}

// Three end cases: no input bytes set eof with success, a single byte cannot make the sync word
// and is a read error, and a read past the remaining bytes is refused.
TEST(FrameInput, EndOfInputCases)
{
    auto fio = std::make_unique<vxpi_fio_t>();
    const uint8_t src[6] = {0x0B, 0x77, 0x12, 0x34, 0x56, 0x78};
    // With 0 bytes the sync word is never read, yet detection returns 0 and only sets eof.
    openfilebufs(0, fio.get());
    EXPECT_EQ(detectbyteorder(src, fio.get()), 0);
    EXPECT_EQ(fio->eof, 1);

    openfilebufs(1, fio.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(detectbyteorder(src, fio.get()), VXPI_FIO_ERR_READ);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot read from input file"), std::string::npos);

    openfilebufs(6, fio.get());
    detectbyteorder(src, fio.get());
    testing::internal::CaptureStdout();
    // The refused read leaves the input unchanged, so the next read still starts at the sync word
    // and 0x1234 lands at index 1.
    EXPECT_EQ(readfilein(4, 0, 0, src, fio.get()), VXPI_FIO_ERR_READ);  // 8 bytes wanted, 6 left
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readfilein(3, 0, 0, src, fio.get()), 0);
    EXPECT_EQ(fio->framebufs[0][1], 0x1234);
    EXPECT_EQ(fio->remaining, 0u);
    // Arguments are word count, target index in the buffer and buffer number; reading with nothing
    // left sets eof and returns 0.
    EXPECT_EQ(readfilein(1, 3, 0, src, fio.get()), 0);  // nothing left: end of input, not an error
    EXPECT_EQ(fio->eof, 1);
}

// Low-byte-first bytes 77 0B and 34 12 are stored as the host values 0x0B77 and 0x1234, placed
// from index 5 onward.
TEST(FrameInput, LowByteFirstWordsAreLoadedInHostOrder)
{
    auto fio = std::make_unique<vxpi_fio_t>();
    const uint8_t src[4] = {0x77, 0x0B, 0x34, 0x12};
    openfilebufs(4, fio.get());
    detectbyteorder(src, fio.get());
    ASSERT_EQ(readfilein(2, 5, 0, src, fio.get()), 0);
    EXPECT_EQ(fio->framebufs[0][5], 0x0B77);
    EXPECT_EQ(fio->framebufs[0][6], 0x1234);
    uint16_t w[2] = {0x1122, 0xA0B0};
    // performbyterev swaps the two bytes of each word in place; a negative count leaves the words
    // untouched.
    performbyterev(2, w);
    EXPECT_EQ(w[0], 0x2211);
    EXPECT_EQ(w[1], 0xB0A0);
    performbyterev(-1, w);
    EXPECT_EQ(w[0], 0x2211);
}

// Word counts around the runs the loader converts at once, in both byte
// orders, against words composed one at a time; a new buffer starts zeroed.
TEST(FrameInput, WordsOfAnyCountInBothOrdersAndClearedOnOpen)
{
    // Every word count is loaded at index 1 in both byte orders; index 0 and the word after the
    // last one must still be zero, showing that the load touches only its own range and that
    // opening clears the buffer.
    auto fio = std::make_unique<vxpi_fio_t>();
    for (const bool high_first : {true, false}) {
        for (const int n : {1, 15, 16, 17, 33, 384, VXPI_FRAME_WORDS - 1}) {
            std::vector<uint8_t> src(2 * static_cast<size_t>(n) + 2);
            for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
            src[0] = high_first ? 0x0B : 0x77;
            src[1] = high_first ? 0x77 : 0x0B;
            // The source holds 2n + 2 bytes, but only n words are read, starting at its first
            // byte, which includes the sync word.
            openfilebufs(src.size(), fio.get());
            // Each open must leave the whole buffer zeroed, including words written by the
            // previous count.
            for (const uint16_t w : fio->framebufs[0]) ASSERT_EQ(w, 0) << n;
            ASSERT_EQ(detectbyteorder(src.data(), fio.get()), 0);
            ASSERT_EQ(readfilein(n, 1, 0, src.data(), fio.get()), 0);
            EXPECT_EQ(fio->framebufs[0][0], 0);
            for (int i = 0; i < n; ++i) {
                const uint8_t a = src[2 * i], b = src[2 * i + 1];
                const uint16_t want = high_first ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
                ASSERT_EQ(fio->framebufs[0][static_cast<size_t>(i) + 1], want) << n << " words, word " << i;
            }
            // With n = VXPI_FRAME_WORDS - 1 the word after the load would lie past the end of the
            // buffer, so that check is skipped.
            if (n + 1 < VXPI_FRAME_WORDS) {
                EXPECT_EQ(fio->framebufs[0][static_cast<size_t>(n) + 1], 0);
            }
        }
    }
    // Opening with no input must still clear the buffer.
    openfilebufs(0, fio.get());
    for (const uint16_t w : fio->framebufs[0]) ASSERT_EQ(w, 0);
}

TEST(FrameInput, RefusesReadsOutsideTheFrameBuffer)
{
    auto fio = std::make_unique<vxpi_fio_t>();
    std::vector<uint8_t> src(2 * VXPI_FRAME_WORDS + 2, 0);
    openfilebufs(src.size(), fio.get());
    testing::internal::CaptureStdout();
    // Two words at index VXPI_FRAME_WORDS - 1 would end one word past the buffer, so the read is
    // refused; buffer number 1 is refused as well.
    EXPECT_EQ(readfilein(2, VXPI_FRAME_WORDS - 1, 0, src.data(), fio.get()), VXPI_FIO_ERR_READ);
    EXPECT_EQ(readfilein(1, 0, 1, src.data(), fio.get()), VXPI_FIO_ERR_READ);
    testing::internal::GetCapturedStdout();
}

// A frame loaded into a frame buffer, as the parser does it.
struct Loaded {
    // The words are padded with zeros to a full frame buffer, while valid holds how many words
    // count as loaded: the frame's own word count by default, or a smaller number to simulate a
    // partial load.
    std::vector<uint16_t> words;
    vxpi_bufdesc_t desc;
    vxpi_fmi_t fmi;
    explicit Loaded(const Bytes& frame, int valid = -1)
    {
        words = to_words(frame);
        words.resize(VXPI_FRAME_WORDS, 0);
        desc.words = words.data();
        desc.capacity = VXPI_FRAME_WORDS;
        desc.valid = static_cast<int16_t>(valid < 0 ? frame.size() / 2 : static_cast<size_t>(valid));
    }
    int open()
    {
        // Only the return code is kept; the size reported by the open is discarded.
        int size = 0;
        return vxpi_fmi_openframe(&fmi, &desc, &size);
    }
};

// Frame check status is 0 for a clean frame, 1 when the first CRC fails and 2 when the later CRC
// fails; with status 1 every present group reports a CRC error, with status 2 only type 10, plus
// type 11 for E-AC-3.
TEST(FrameInterface, CrcStatusAndFlaggedParameterTypes)
{
    struct Case { const char* name; Bytes frame; int status; bool eac3; };
    Eac3 bad;
    bad.bad_crc = true;
    Ac3 bad1, bad2;
    bad1.bad_crc1 = true;
    bad2.bad_crc2 = true;
    bad2.bsid = 6;
    bad2.xbsi2e = 1;
    const Case cases[] = {{"eac3_ok", write_eac3(Eac3{}), 0, true},
                          {"eac3_bad", write_eac3(bad), 1, true},
                          {"ac3_ok", write_ac3(Ac3{}), 0, false},
                          {"ac3_bad_first", write_ac3(bad1), 1, false},
                          {"ac3_bad_rest", write_ac3(bad2), 2, false}};
    for (const Case& c : cases) {
        Loaded l(c.frame);
        ASSERT_EQ(l.open(), 0) << c.name;
        int32_t st = -5;
        ASSERT_EQ(vxpi_fmi_checkframe(&l.fmi, &l.desc, &st), 0) << c.name;
        EXPECT_EQ(st, c.status) << c.name;
        for (int type = 0; type <= 11; ++type) {
            vxpi_paramgroup_t g;
            const int rc = vxpi_fmi_getframeparam(&l.fmi, &l.desc, type, &g, &st);
            if (rc == VXPI_FMI_ERR_ABSENT) continue;
            const bool flagged = c.status == 1 || (c.status == 2 && (type == 10 || (type == 11 && c.eac3)));
            EXPECT_EQ(rc, flagged ? VXPI_FMI_ERR_CRC : 0) << c.name << " type " << type;
        }
    }
}

TEST(FrameInterface, FrameCheckNeedsTheWholeFrame)
{
    // 100 of the 256 words are loaded, so the open succeeds but the check needs the whole frame
    // and fails.
    Loaded l(write_eac3(Eac3{}), 100);  // 256-word frame, 100 words loaded
    ASSERT_EQ(l.open(), 0);
    int32_t st = -5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(vxpi_fmi_checkframe(&l.fmi, &l.desc, &st), VXPI_FMI_ERR_WORDS);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Insufficient data in input frame buffer (src/fmi_api)\n"),
              std::string::npos);
}

TEST(FrameInterface, OpenAndCheckRefuseBadBitstreamIds)
{
    Bytes b = write_ac3(Ac3{});
    for (int bsid : {9, 10}) {
        // The bsid sits in the top five bits of byte 5; the low three bits are kept.
        b[5] = static_cast<uint8_t>((b[5] & 7) | (bsid << 3));
        Loaded l(b);
        testing::internal::CaptureStdout();
        EXPECT_EQ(l.open(), VXPI_FMI_ERR_BSID);
        int32_t st = 0;
        EXPECT_EQ(vxpi_fmi_checkframe(&l.fmi, &l.desc, &st), VXPI_FMI_ERR_BSID);
        testing::internal::GetCapturedStdout();
    }
    Bytes c = write_ac3(Ac3{});
    // Setting the two top bits of byte 4 gives the fscod 3 named in the comment, which the open
    // refuses with the information error.
    c[4] = 0xC0 | 12;  // fscod 3
    Loaded l(c);
    testing::internal::CaptureStdout();
    EXPECT_EQ(l.open(), VXPI_FMI_ERR_BSI);
    testing::internal::GetCapturedStdout();
}

// A dependent frame with many optional fields present, so each parameter group can be checked
// against known values.
TEST(FrameInterface, ParameterGroups)
{
    Eac3 f;
    f.strmtyp = 1;
    f.substreamid = 3;
    f.acmod = 7;
    f.lfeon = 1;
    f.fscod = 1;
    f.dialnorm[0] = 24;
    f.compre[0] = 1;
    f.compr[0] = 0x12;
    f.mixmdate = 1;
    f.lfemixlevcode = 1;
    f.lfemixlevcod = 3;
    f.addbsi = {0x01, 0x02};
    f.auxdata = std::vector<int>(20, 1);
    f.crcrsv = 1;
    Loaded l(write_eac3(f));
    ASSERT_EQ(l.open(), 0);
    vxpi_paramgroup_t g;
    int32_t st = 0;
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_INFO, &g, &st), 0);
    // 44100 does not fit in int16_t, so the expected value is its wrapped cast, matching how the
    // group stores it.
    const int16_t info[] = {16, static_cast<int16_t>(44100), 1, 3, 6, 7, 1};
    ASSERT_EQ(g.count, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(g.val[i], info[i]) << i;
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_MIXING, &g, &st), 0);
    EXPECT_EQ(g.count, 27);
    EXPECT_EQ(g.val[7], 51);   // pgmscl absent
    EXPECT_EQ(g.val[14], 3);   // lfemixlevcod
    EXPECT_EQ(g.val[18], -1);  // extpgm scale factors absent
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_COMPR, &g, &st), 0);
    EXPECT_EQ(g.val[0], 1);
    // The compression value comes back in the high byte of the word: 0x12 becomes 0x1200.
    EXPECT_EQ(static_cast<uint16_t>(g.val[1]), 0x1200);
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_CHANMAP, &g, &st), 0);
    EXPECT_EQ(static_cast<uint16_t>(g.val[0]), 0xF801);
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_ADDBSI, &g, &st), 0);
    // val[0] holds the number of addbsi bytes, and the bytes follow from val[1].
    EXPECT_EQ(g.val[0], 2);
    EXPECT_EQ(g.val[2], 0x02);
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_AUXDATA, &g, &st), 0);
    // val[0] is the aux data length in bits; 20 bits fill one word with 16 ones and leave 4 for
    // the next word.
    EXPECT_EQ(g.val[0], 20);
    EXPECT_EQ(static_cast<uint16_t>(g.val[1]), 0xFFFF);
    EXPECT_EQ(static_cast<uint16_t>(g.val[2]), 0xF000);  // last 4 bits left-justified
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_ENCINFO, &g, &st), 0);
    EXPECT_EQ(g.val[0], 1);  // the bit before the CRC word
    EXPECT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_TIMECODE, &g, &st), VXPI_FMI_ERR_ABSENT);
    // Valid types run from 0 to 11, so 12 is rejected as a bad type.
    EXPECT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, 12, &g, &st), VXPI_FMI_ERR_TYPE);

    // An independent frame has no channel map group and no aux data here.
    Loaded i(write_eac3(Eac3{}));
    ASSERT_EQ(i.open(), 0);
    EXPECT_EQ(vxpi_fmi_getframeparam(&i.fmi, &i.desc, VXPI_PARAM_CHANMAP, &g, &st), VXPI_FMI_ERR_ABSENT);
    EXPECT_EQ(vxpi_fmi_getframeparam(&i.fmi, &i.desc, VXPI_PARAM_AUXDATA, &g, &st), VXPI_FMI_ERR_ABSENT);
    // Even when the aux data group is absent, val[0] is left at zero.
    EXPECT_EQ(g.val[0], 0);
    EXPECT_EQ(vxpi_fmi_getframeparam(&i.fmi, &i.desc, VXPI_PARAM_ADDBSI, &g, &st), VXPI_FMI_ERR_ABSENT);
}

TEST(FrameInterface, Ac3TimeCodeGroup)
{
    Ac3 a;
    a.timecod1e = 1;
    a.timecod1 = (13 << 9) | (42 << 3) | 5;       // 13 h 42 min, seconds high part 5
    a.timecod2e = 1;
    a.timecod2 = (3 << 11) | (17 << 6) | 33;      // seconds low 3, frame 17, fraction 33
    Loaded l(write_ac3(a));
    ASSERT_EQ(l.open(), 0);
    vxpi_paramgroup_t g;
    int32_t st = 0;
    ASSERT_EQ(vxpi_fmi_getframeparam(&l.fmi, &l.desc, VXPI_PARAM_TIMECODE, &g, &st), 0);
    // The seconds are the high part shifted left three bits plus the low part: 5 × 8 + 3 = 43.
    const int16_t want[] = {3, 13, 42, 43, 17, 33};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g.val[i], want[i]) << i;

    // With bsid 6 and no first time code, the frame yields neither a time code group nor an
    // encinfo group.
    Ac3 d;
    d.bsid = 6;
    d.timecod1e = 0;
    Loaded m(write_ac3(d));
    ASSERT_EQ(m.open(), 0);
    EXPECT_EQ(vxpi_fmi_getframeparam(&m.fmi, &m.desc, VXPI_PARAM_TIMECODE, &g, &st), VXPI_FMI_ERR_ABSENT);
    EXPECT_EQ(vxpi_fmi_getframeparam(&m.fmi, &m.desc, VXPI_PARAM_ENCINFO, &g, &st), VXPI_FMI_ERR_ABSENT);
}

}  // namespace
