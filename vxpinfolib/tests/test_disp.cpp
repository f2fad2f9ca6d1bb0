// Information display.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "test_util.h"
#include "vxpi_disp.h"
#include "vxpinfo_api.h"

using namespace vxptest;

namespace {

// Each search resumes one character past the previous hit, so overlapping matches are counted too.
size_t count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// A new parser is created for each call and deleted before returning, so no state carries over
// between calls; only stdout is captured, and the return code is handed back only when rc is
// given.
std::string parse_output(const Bytes& b, int* rc = nullptr)
{
    vxp_es_parser_t* p = vxp_es_parser_new(0);
    vxp_es_info_t info;
    testing::internal::CaptureStdout();
    const int r = vxp_es_parser(b.data(), b.size(), p, &info);
    std::string out = testing::internal::GetCapturedStdout();
    vxp_es_parser_delete(p);
    if (rc) *rc = r;
    return out;
}

// A clean stream must print nothing and return 0; the sample file shows the same for real frames.
TEST(Display, ParserFlagsPrintNothingForACleanStream)
{
    Eac3 f;
    int rc = -1;
    EXPECT_EQ(parse_output(repeat(write_eac3(f), 5), &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(parse_output(read_file(VXPI_TEST_DATA_DIR "/sample_eac3joc.ec3")), "");
}

// All five frames share the bad BSID, so the failure line is printed once for the first timeslice
// and once more in the file summary, and the parser returns 1.
TEST(Display, RepeatedFailurePrintedForFirstTimesliceAndInSummary)
{
    Eac3 f;
    f.bsid = 15;
    int rc = -1;
    const std::string out = parse_output(repeat(write_eac3(f), 5), &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "    068 - FAILURE: Velor Redurur Idov: Primary audio: I0: BSID is not 16.\n"
                   "    068 - FAILURE: Velor Redurur Idov: Primary audio: I0: BSID is not 16.\n");
}

// Frames with a different word count start a new timeslice, so codes 63 and 77 appear twice: once
// when that timeslice fails and once in the closing summary.
TEST(Display, CompliancePrintedAgainWhenResultsChange)
{
    Eac3 a, b;
    b.words = 300;
    const std::string out = parse_output(cat({write_eac3(a), write_eac3(a), write_eac3(b), write_eac3(b)}));
    // Timeslice 3 fails 63/77 (printed), timeslice 4 passes (results changed,
    // nothing to print), then the file summary lists both.
    EXPECT_EQ(count(out, "    063 - "), 2u);
    EXPECT_EQ(count(out, "    077 - "), 2u);
}

// The text table spans codes 51 to 191, and codes outside it give an empty string; each code
// inside either starts with a FAILURE or WARNING prefix or is one of two fixed texts.
TEST(Display, ErrorStrings)
{
    EXPECT_STREQ(disp_geterrstring(51), "FAILURE: VX+: AC3: BSID shall be 6 or 8");
    EXPECT_STREQ(disp_geterrstring(152),
                 "FAILURE: Blu-ray: Secondary Audio: EC3 (I0): The \"mixmdate\" metadata parameter shall be set to 1");
    EXPECT_STREQ(disp_geterrstring(167), "Currently unused");
    EXPECT_STREQ(disp_geterrstring(191),
                 "FAILURE: Blu-ray: Secondary Audio: EC3 (I0): The \"mixdef\" metadata parameter shall be set to either 0 or 3");
    EXPECT_STREQ(disp_geterrstring(50), "");
    EXPECT_STREQ(disp_geterrstring(192), "");
    std::set<std::string> distinct;
    for (int k = 51; k <= 191; ++k) {
        const std::string s = disp_geterrstring(k);
        EXPECT_TRUE(s.rfind("FAILURE: ", 0) == 0 || s.rfind("WARNING: ", 0) == 0 || s == "Currently unused" ||
                    s == "TSC: Unspecified compliance error detected")
            << k;
        distinct.insert(s);
    }
    EXPECT_EQ(distinct.size(), 140u);  // 167 and 168 share their text
    // These six codes are the ones whose text must start with the WARNING prefix.
    for (int k : {176, 178, 179, 180, 181, 186}) EXPECT_EQ(std::string(disp_geterrstring(k)).rfind("WARNING: ", 0), 0u) << k;
}

// Flags in the array decide which channel names are listed, and none of the three status calls
// adds a newline, so all the output joins into one string.
TEST(Display, ChannelListAndStatus)
{
    int16_t chans[16] = {};
    for (int i : {0, 1, 2, 3, 4, 6, 15}) chans[i] = 1;
    testing::internal::CaptureStdout();
    disp_printchans(chans);
    disp_printstatus(0);
    disp_printstatus(2);
    disp_printstatus(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[L, C, R, Ls, Rs, Lrs, Rrs, LFE]No CRC errors"
              "Partial frame CRC error exists (information may be corrupt!)Unknown");
}

// Sets only the substream ID; the test below pairs a frame built this way with a default one.
Eac3 with_program(int sid)
{
    Eac3 f;
    f.substreamid = sid;
    return f;
}

// Analysis of written frames for the display functions.
struct Fed {
    // The state sits on the heap through a unique_ptr and is shared by the constructor and the
    // tests that read it afterwards.
    std::unique_ptr<vxpi_tsi_state_t> st = std::make_unique<vxpi_tsi_state_t>();
    Fed(std::initializer_list<Eac3> frames, int crc = 0)
    {
        // The state is initialised before any frame is handled; each written frame is then
        // unpacked and processed in primary mode with the same CRC status, and a flush closes the
        // last timeslice so the tests can read it from st->prev.
        tsi_sysinit(st.get());
        for (const Eac3& f : frames) {
            vxpi_bsi_t b;
            unpack(write_eac3(f), &b);
            vxpi_tsi_answer_t a;
            tsi_procframe(&b, crc, VXPI_MODE_PRIMARY, 0, nullptr, nullptr, st.get(), &a);
        }
        tsi_flush(VXPI_MODE_PRIMARY, st.get());
    }
};

// With CRC status 2 on both frames, every total in the summary is marked "(?)" and code 166 is
// listed; a stream processed with status 0 prints no mark and reports no CRC errors.
TEST(Display, FileSummaryMarksLinesWhenTheStreamHadCrcErrors)
{
    vxpi_disp_settings_t ds;
    ds.flags = VXPI_DISP_TOTALS | VXPI_DISP_FILECODES;
    Fed bad({Eac3{}, Eac3{}}, 2);
    testing::internal::CaptureStdout();
    disp_printfilesummary(&ds, 1, bad.st.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Total number of timeslices: 2 (?)\n"
              "Total number of frames: 2 (?)\n"
              "Total playing time: 0.1 seconds (?)\n"
              "Overall data rate: 128.0 kbps (?)\n"
              "Overall bitstream status: Partial frame CRC error exists (information may be corrupt!)\n"
              "    166 - FAILURE: No CRC errors shall exist in the bitstream (for HD-DVD and BD)\n");
    Fed good({Eac3{}});
    testing::internal::CaptureStdout();
    disp_printfilesummary(&ds, 1, good.st.get());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, "(?)"), 0u);
    EXPECT_NE(out.find("Overall bitstream status: No CRC errors\n"), std::string::npos);
}

// The independent frame has acmod 7 and LFE on, and the dependent frame adds a channel map;
// together they make one program whose combined rate, 256 kbps, is the sum of two 128 kbps
// substreams.
TEST(Display, ProgramAndFrameSummaries)
{
    Eac3 i0;
    i0.acmod = 7;
    i0.lfeon = 1;
    Eac3 d0;
    d0.strmtyp = 1;
    d0.chanmape = 1;
    d0.chanmap = 0x0200;
    Fed fed({i0, d0});
    vxpi_disp_settings_t ds;
    ds.flags = VXPI_DISP_PROGRAM | VXPI_DISP_INDEP | VXPI_DISP_DEP;
    auto prev = std::make_unique<vxpi_timeslice_t>();
    tsi_tsinit(prev.get());
    int64_t idx = 0;
    testing::internal::CaptureStdout();
    disp_printtsinfo(&ds, 7, &idx, prev.get(), &fed.st->prev, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The index passed in, 7, is stored in idx after printing.
    EXPECT_EQ(idx, 7);
    EXPECT_NE(out.find("    Combined data rate: 256.0 kbps\n"
                       "    Number of dependent substreams: 1\n"
                       "    Number of 16b words between sync frames (+/-1): 512\n"
                       "    Number of coded channels: 7.1\n"
                       "    Program status: No CRC errors\n"
                       "    Coded channels present: [L, C, R, Ls, Rs, Lrs, Rrs, LFE]\n"
                       "        INDEPENDENT SUBSTREAM INFORMATION:\n"
                       "            BSID: 16 (Velor Redurur Idov)\n"
                       "            Substream ID: 0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("        DEPENDENT SUBSTREAM 0 INFORMATION:\n"), std::string::npos);
    EXPECT_NE(out.find("            Converter sync flag: Yes\n"), std::string::npos);
    EXPECT_NE(out.find("            Channel map: 0x0200\n"), std::string::npos);
    EXPECT_NE(out.find("            Audio coding mode: 3/2\n"), std::string::npos);
    EXPECT_NE(out.find("            Coded channels: [L, C, R, Ls, Rs, LFE]\n"), std::string::npos);
    EXPECT_NE(out.find("            Data rate: 128.0 kbps\n"), std::string::npos);
    // The same timeslice again is not printed; final forces it.
    testing::internal::CaptureStdout();
    // Nothing is printed for a timeslice that matches the one printed before unless the last
    // argument is 1.
    disp_printtsinfo(&ds, 8, &idx, prev.get(), &fed.st->prev, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    disp_printtsinfo(&ds, 8, &idx, prev.get(), &fed.st->prev, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

// CRC status 1 marks each printed line of the frame with " (?)", which the last check confirms by
// counting newlines against marked line ends.
TEST(Display, FrameLinesMarkedWhenTheFrameHadACrcError)
{
    Fed fed({Eac3{}}, 1);
    testing::internal::CaptureStdout();
    disp_printfrminfo(VXPI_DISP_INDEP, &fed.st->prev.programs[0].indep);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("            BSID: 16 (Velor Redurur Idov) (?)\n"), std::string::npos);
    EXPECT_NE(out.find("            Frame status: Full frame CRC error exists (information may be corrupt!) (?)\n"),
              std::string::npos);
    EXPECT_EQ(count(out, "\n"), count(out, " (?)\n"));
}

// disp_new_ts compares a previous and a current timeslice under the given flags and returns a
// reason code, with 0 when nothing differs; the cases check how the flags and the timeslice pairs
// choose that code.
TEST(Display, ChangeDetectionReasons)
{
    Fed a({Eac3{}, Eac3{}});
    Eac3 big;
    big.words = 300;
    Fed b({big, big});
    Fed two({Eac3{}, with_program(1)});
    auto empty = std::make_unique<vxpi_timeslice_t>();
    tsi_tsinit(empty.get());
    const vxpi_timeslice_t& ta = a.st->prev;
    struct Case { uint16_t flags; const vxpi_timeslice_t* p; const vxpi_timeslice_t* c; int reason; };
    const Case cases[] = {
        {0x51, &ta, &ta, 0},
        {0x51, empty.get(), &ta, 2},
        {0x02, empty.get(), &ta, 1},
        {0x02, &ta, &b.st->prev, 1},      // words differ by more than one
        {0x04, &ta, &b.st->prev, 2},
        {0x100, &ta, &b.st->prev, 5},
        {0x51, &ta, &two.st->prev, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(disp_new_ts(c.flags, c.p, c.c), c.reason) << std::hex << c.flags;
    auto failed = std::make_unique<vxpi_timeslice_t>();
    // A byte copy of the timeslice with one result entry set differs only in its results, which
    // must give reason 4.
    std::memcpy(failed.get(), &ta, sizeof ta);
    failed->results[69] = 1;
    EXPECT_EQ(disp_new_ts(0x51, &ta, failed.get()), 4);
}

// Packs an AC-3 frame with bsid 6, acmod 7, compression and encinfo, then checks the printed
// fields.
TEST(Display, BitstreamInformation)
{
    vxpi_bsi_t b;
    Ac3 a;
    a.bsid = 6;
    a.acmod = 7;
    a.compre[0] = 1;
    a.compr[0] = 0x1F;  // 12.04 + (-0.28) dB
    a.xbsi2e = 1;
    a.encinfo = 1;
    ASSERT_EQ(unpack(write_ac3(a), &b), 0);
    testing::internal::CaptureStdout();
    disp_printbsi(&b, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("        Velor Digital Bitstream Information:\n        Annex D Information:\n", 0), 0u);
    EXPECT_NE(out.find("            fscod: 0x0000 (Sample rate code: 48 kHz)\n"), std::string::npos);
    EXPECT_NE(out.find("            dialnorm: 0x001B (Dialog Normalization: -27dB)\n"), std::string::npos);
    // 0x1F gives 12.04 + (-0.28) = 11.76 dB, printed with six decimals.
    EXPECT_NE(out.find("            compr: 0x001F (Heavy Compression: 11.760000dB)\n"), std::string::npos);
    EXPECT_NE(out.find("            Mix level: 105dB SPL (default, not in bitstream)\n"), std::string::npos);
    EXPECT_NE(out.find("            encinfo: 0x0001"), std::string::npos);
    // The bsid is changed only after unpacking, so the print routine itself must reject it and
    // print the unsupported message.
    b.bsid = 9;
    testing::internal::CaptureStdout();
    disp_printbsi(&b, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("BSID not supported, bit stream information not available."), std::string::npos);
    testing::internal::CaptureStdout();
    // With its first argument 0 the encinfo routine prints the "no information" line; with 1 it
    // prints the value.
    disp_printencinfo(0, 0, 0);
    disp_printencinfo(1, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "            No Encinfo information exists\n            Encinfo: 1\n");
}

TEST(Display, WarningsListedWithFlag0x800)
{
    auto st = std::make_unique<vxpi_tsi_state_t>();
    tsi_sysinit(st.get());
    // The results array is indexed with code + 1, so this entry belongs to code 176.
    st->results[176 + 1] = VXPI_ST_WARN;
    vxpi_disp_settings_t ds;
    ds.flags = VXPI_DISP_FILECODES;
    testing::internal::CaptureStdout();
    // A code that only holds a warning is listed only when the warnings flag is set as well.
    disp_printfilesummary(&ds, 3, st.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ds.flags = VXPI_DISP_FILECODES | VXPI_DISP_WARNINGS;
    testing::internal::CaptureStdout();
    disp_printfilesummary(&ds, 3, st.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    176 - WARNING: HD-DVD: EC3: Secondary Audio: I0: The \"acmod\" of primary cannot be 1 (1/0)\n");
}

}  // namespace
