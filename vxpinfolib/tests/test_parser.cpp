// End-to-end tests of the ES parser on encoder output and written frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "findings_capture.h"
#include "frame_writer.h"
#include "vxpinfo_api.h"

#include <vector>

using namespace vxptest;

namespace {

// Owns one parser created with argument 0 and deletes it when the test scope ends. State kept by
// the parser carries across parse calls on the same instance but never across instances, which is
// why each case that must start fresh builds its own Parser.
struct Parser {
    vxp_es_parser_t* p = vxp_es_parser_new(0);
    ~Parser() { vxp_es_parser_delete(p); }
    int parse(const Bytes& b, vxp_es_info_t* info) { return vxp_es_parser(b.data(), b.size(), p, info); }
};

// Reads a stream from the directory named by VXPI_TEST_DATA_DIR; callers treat an empty result as
// a missing or unreadable file.
Bytes data_file(const std::string& name) { return read_file((std::string(VXPI_TEST_DATA_DIR) + "/" + name).c_str()); }

// Frame sizes of a raw stream, read from its own syncinfo.
std::vector<size_t> split_frames(const Bytes& b)
{
    // Walks the stream one header at a time without the parser under test, giving an independent
    // frame count and size list. Six bytes must remain because bsid sits in the top five bits of
    // byte 5. A tail shorter than that is ignored, while a frame whose size overruns the buffer is
    // still listed.
    std::vector<size_t> sizes;
    size_t pos = 0;
    while (pos + 6 <= b.size()) {
        const int bsid = b[pos + 5] >> 3;
        size_t words;
        // bsid 8 or below is read as AC-3: fscod is the top two bits of byte 4 and frmsizecod the
        // low six, turned into words by the helper. Higher values are read as E-AC-3, whose 11-bit
        // frmsiz spans bytes 2 and 3 and counts words minus one.
        if (bsid <= 8)
            words = static_cast<size_t>(ac3_frame_words(b[pos + 4] >> 6, b[pos + 4] & 0x3F));
        else
            words = (((b[pos + 2] & 7u) << 8) | b[pos + 3]) + 1u;
        // Sizes are in 16-bit words, so the byte count is twice that; for example frmsiz 255 gives
        // 256 words and a 512-byte frame.
        sizes.push_back(2 * words);
        pos += 2 * words;
    }
    return sizes;
}

// One row per encoded file: expected fields of the first independent substream, the bit rate, the
// frame count and the return code of a whole-file parse.
struct RealStream {
    const char* file;
    int bsid;
    int fscod;
    int acmod;
    int lfeon;
    int kbps;           // ffprobe bit rate (E-AC-3 at 44.1 kHz: frame-size based)
    int frames;
    int verdict;        // mode 1 rules: only 48 kHz E-AC-3 with bsid 16 passes
};

class RealStreams : public ::testing::TestWithParam<RealStream> {};

TEST_P(RealStreams, WholeStreamParsesWithExpectedFields)
{
    const RealStream& s = GetParam();
    const Bytes b = data_file(s.file);
    ASSERT_FALSE(b.empty());
    // The frame count is first checked against split_frames, so a mismatch in access_units below
    // points at the parser rather than at the data file.
    ASSERT_EQ(split_frames(b).size(), static_cast<size_t>(s.frames));
    Parser ps;
    vxp_es_info_t info;
    // Standard output is captured only to keep the parser's report out of the test log; the text
    // is discarded.
    testing::internal::CaptureStdout();
    const int rc = ps.parse(b, &info);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, s.verdict);
    EXPECT_EQ(info.little_endian, 0u);
    EXPECT_EQ(info.programs, 1u);
    EXPECT_EQ(info.access_units, static_cast<uint32_t>(s.frames));
    // data_rate is compared as an integer with one kbps of slack.
    EXPECT_NEAR(static_cast<int>(info.data_rate), s.kbps, 1);
    const vxp_es_substream_t& i0 = info.program[0].indep;
    EXPECT_EQ(i0.bsid, static_cast<uint32_t>(s.bsid));
    EXPECT_EQ(i0.fscod, static_cast<uint32_t>(s.fscod));
    EXPECT_EQ(i0.acmod, static_cast<uint32_t>(s.acmod));
    EXPECT_EQ(i0.lfeon, static_cast<uint32_t>(s.lfeon));
    EXPECT_EQ(i0.strmtyp, 0u);
    EXPECT_EQ(info.program[0].num_deps, 0u);
}

// The syncframe header reader walks the stream frame by frame like the
// syncinfo does, and gives each frame's length in samples and its rate.
TEST_P(RealStreams, SyncframeHeadersWalkTheStream)
{
    const RealStream& s = GetParam();
    const Bytes b = data_file(s.file);
    const std::vector<size_t> sizes = split_frames(b);
    // Indexed by fscod, so only rows with fscod 0 to 2 can be checked here.
    static const uint32_t k_rates[3] = {48000, 44100, 32000};
    size_t pos = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        vxp_syncframe_t f;
        // The remaining length is passed, so the reader sees only the bytes from the current frame
        // to the end; the frame index is printed on failure.
        ASSERT_EQ(vxp_syncframe_header(b.data() + pos, b.size() - pos, &f), 0) << i;
        EXPECT_EQ(f.bsid, static_cast<uint32_t>(s.bsid));
        EXPECT_EQ(f.frame_bytes, sizes[i]) << i;
        EXPECT_EQ(f.samples, 1536u);  // ffmpeg's encoders write six blocks
        EXPECT_EQ(f.sample_rate, k_rates[s.fscod]);
        EXPECT_EQ(f.strmtyp, 0u);
        // Advancing by the reader's own frame_bytes rather than by sizes[i] lets the final check
        // confirm that the reader alone steps exactly to the end of the file.
        pos += f.frame_bytes;
    }
    EXPECT_EQ(pos, b.size());
}

TEST_P(RealStreams, FrameByFrameGivesOneAccessUnitPerFrameAndSameVerdict)
{
    const RealStream& s = GetParam();
    const Bytes b = data_file(s.file);
    Parser ps;
    size_t pos = 0;
    int rc = 0;
    testing::internal::CaptureStdout();
    // Each frame is handed over as its own buffer to one parser, so access_units counts only that
    // buffer, while the return code of the last call must equal the whole-file verdict.
    for (size_t sz : split_frames(b)) {
        vxp_es_info_t info;
        rc = vxp_es_parser(b.data() + pos, sz, ps.p, &info);
        EXPECT_EQ(info.access_units, 1u);
        pos += sz;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, s.verdict);
}

TEST_P(RealStreams, ByteSwappedStreamGivesSameSummary)
{
    const RealStream& s = GetParam();
    const Bytes b = data_file(s.file);
    // Separate parsers, so the byte order seen in one parse cannot leak into the other.
    Parser a, c;
    vxp_es_info_t ia, ic;
    testing::internal::CaptureStdout();
    const int ra = a.parse(b, &ia);
    const int rc = c.parse(byteswap(b), &ic);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ra, rc);
    EXPECT_EQ(ic.little_endian, 1u);
    ic.little_endian = 0;
    // With the byte-order flag cleared, memcmp over the whole struct requires every other byte of
    // the two summaries to match.
    EXPECT_EQ(0, std::memcmp(&ia, &ic, sizeof ia));
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealStreams,
    ::testing::Values(RealStream{"ac3_stereo_48k_96k.ac3", 8, 0, 2, 0, 96, 6, 1},
                      RealStream{"ac3_mono_32k_64k.ac3", 8, 2, 1, 0, 64, 4, 1},
                      RealStream{"ac3_51_44k_192k.ac3", 8, 1, 7, 1, 192, 4, 1},
                      RealStream{"eac3_stereo_48k_96k.ec3", 16, 0, 2, 0, 96, 6, 0},
                      RealStream{"eac3_51_48k_192k.ec3", 16, 0, 7, 1, 192, 5, 0},
                      RealStream{"eac3_mono_44k_64k.ec3", 16, 1, 1, 0, 64, 6, 1},
                      RealStream{"sample_eac3joc.ec3", 16, 0, 7, 1, 640, 64, 0}),
    [](const ::testing::TestParamInfo<RealStream>& i) {
        // Test names are built from the file name with dots turned into underscores, since gtest
        // accepts only letters, digits and underscores in parameter names.
        std::string n = i.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST(Parser, JocStreamCarriesObjectAudioFlagInAddbsi)
{
    // TS 103 420: addbsi byte 0 holds the flag_ec3_extension_type_a bit,
    // byte 1 the complexity index.
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ps.parse(data_file("sample_eac3joc.ec3"), &info), 0);
    testing::internal::GetCapturedStdout();
    const vxp_es_substream_t& i0 = info.program[0].indep;
    EXPECT_EQ(i0.addbsie, 1u);
    // At least two bytes must be recorded before bytes 0 and 1 are read.
    EXPECT_GE(i0.addbsi_len, 2u);
    EXPECT_EQ(i0.addbsi[0], 1u);
    EXPECT_GT(i0.addbsi[1], 0u);
}

}  // namespace

namespace {

// An E-AC-3 frame with strmtyp 1; written alone it is a dependent substream with no independent
// frame before it.
Eac3 with_dep()
{
    Eac3 f;
    f.strmtyp = 1;
    return f;
}

// Out-of-the-ordinary buffers: each row names what it guards.
struct BadInput {
    const char* name;
    Bytes buf;
    int rc;
    const char* fatal;  // expected fatal message text, or nullptr
};

// n default E-AC-3 frames back to back, each of them complete.
Bytes eac3_frames(int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i) out = cat({out, write_eac3(Eac3{})});
    return out;
}

std::vector<BadInput> bad_inputs()
{
    Bytes overclaim = write_eac3(Eac3{});
    overclaim[2] = 0x07;  // frmsiz 2047: claims 4096 bytes, 512 present
    overclaim[3] = 0xFF;
    Bytes bsid9 = write_ac3(Ac3{});
    // Replaces the five bsid bits at the top of byte 5 while keeping the low three bits.
    bsid9[5] = static_cast<uint8_t>((bsid9[5] & 7) | (9 << 3));
    Bytes bsid20 = write_eac3(Eac3{});
    bsid20[5] = static_cast<uint8_t>((bsid20[5] & 7) | (20 << 3));
    Bytes ac3_big = write_ac3(Ac3{});
    ac3_big[4] = 37;  // frmsizecod 37: 1280 words claimed, 192 present
    // Four bytes after a complete frame stand where the next sync word would be.
    Bytes garbage_after = cat({write_eac3(Eac3{}), Bytes{0x12, 0x34, 0x56, 0x78}});
    Eac3 bad;
    bad.bad_crc = true;
    Bytes cut = eac3_frames(2);
    // Drops the last 100 bytes, so the second 512-byte frame keeps only 412 of them.
    cut.resize(cut.size() - 100);
    // Rows are added one by one: GCC 12 mis-destroys temporaries in a
    // braced list of these rows when built without optimisation.
    std::vector<BadInput> rows;
    rows.push_back(BadInput{"random_bytes", Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}, VXP_ES_ERROR,
         "Invalid syncword detected while detecting byte order"});
    rows.push_back(BadInput{"one_byte", Bytes{0x0B}, VXP_ES_ERROR, "Cannot read from input file"});
    // Truncated frames are reported as a fatal line yet still return VXP_ES_OK, unlike the rows
    // that return VXP_ES_ERROR.
    rows.push_back(BadInput{"frmsiz_overclaims", overclaim, VXP_ES_OK, "Incomplete frame"});
    rows.push_back(BadInput{"frmsizecod_overclaims", ac3_big, VXP_ES_OK, "Incomplete frame"});
    rows.push_back(BadInput{"last_frame_cut", cut, VXP_ES_OK, "Incomplete frame"});
    // A complete frame followed by four bytes that begin with a sync word but stop inside the
    // header.
    rows.push_back(BadInput{"cut_inside_header", cat({write_eac3(Eac3{}), Bytes{0x0B, 0x77, 0x00, 0xFF}}), VXP_ES_OK, "Incomplete frame"});
    // A single leftover byte after a complete frame gets the same code and message as a one-byte
    // buffer, not the incomplete-frame outcome.
    rows.push_back(BadInput{"odd_trailing_byte", cat({write_eac3(Eac3{}), Bytes{0x0B}}), VXP_ES_ERROR, "Cannot read from input file"});
    rows.push_back(BadInput{"bsid_9", bsid9, VXP_ES_ERROR, "Unsupported bitstream id"});
    rows.push_back(BadInput{"bsid_20", bsid20, VXP_ES_ERROR, "Unsupported bitstream id"});
    rows.push_back(BadInput{"garbage_after_frame", garbage_after, VXP_ES_ERROR, "Invalid syncword detected while detecting byte order"});
    // For the CRC error only the return code is checked, with no message text.
    rows.push_back(BadInput{"crc_error", write_eac3(bad), VXP_ES_ERROR, nullptr});
    rows.push_back(BadInput{"dependent_first", write_eac3(with_dep()), VXP_ES_ERROR, "Processing error in DIT subroutine"});
    return rows;
}

}  // namespace

namespace {

TEST(ParserBadInput, ResultCodesAndFatalMessages)
{
    for (const BadInput& c : bad_inputs()) {
        Parser ps;
        vxp_es_info_t info;
        // Filling info with 0xAB first shows that the zero checks below come from the parser
        // writing those fields on every outcome, not from leftover memory.
        std::memset(&info, 0xAB, sizeof info);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int rc = ps.parse(c.buf, &info);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.name;
        // The refusal is a line of the report on standard output; nothing
        // goes to standard error.
        if (c.fatal) {
            // The message must be followed by the source location suffix " (src/".
            EXPECT_NE(out.find(std::string("ERROR: ") + c.fatal + " (src/"), std::string::npos) << c.name << out;
        }
        EXPECT_EQ(err, "") << c.name;
        EXPECT_EQ(info.little_endian, 0u) << c.name;  // zero-filled even when not filled
        EXPECT_EQ(info.programs, 0u) << c.name;
    }
}

// Each refusal or warning must be recorded exactly once as a finding with the given severity and
// text, and must also appear as a whole line on standard output.
TEST(ParserBadInput, RefusalsAndWarningsAreFindings)
{
    struct Row {
        const char* name;
        Bytes buf;
        finding_severity severity;
        const char* text;
    };
    const Bytes f = write_eac3(Eac3{});
    Bytes cut = eac3_frames(2);
    cut.resize(cut.size() - 100);
    // byte_order_change puts a frame before its byte-swapped copy, so the order flips once and one
    // warning is expected.
    const std::vector<Row> rows = {
        {"no_sync_word", Bytes{0xDE, 0xAD, 0xBE, 0xEF}, finding_severity::error,
         "ERROR: Invalid syncword detected while detecting byte order (src/dit_fio)"},
        {"last_frame_cut", cut, finding_severity::error, "ERROR: Incomplete frame (src/vxpinfo_api)"},
        {"byte_order_change", cat({f, byteswap(f)}), finding_severity::warning,
         "WARNING: FIO: Byte order status changed"},
    };
    for (const Row& r : rows) {
        Parser ps;
        vxp_es_info_t info;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::vector<finding> seen;
        {
            // The capture lives only inside this block, so the findings are copied out before it
            // is destroyed and before standard output is read back.
            tsup::findings_capture findings;
            ps.parse(r.buf, &info);
            seen = findings.seen;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.name;
        size_t matching = 0;
        for (const finding& x : seen) {
            matching += x.text == r.text && x.severity == r.severity ? 1 : 0;
        }
        EXPECT_EQ(matching, 1u) << r.name << ": " << out;
        EXPECT_NE(out.find(std::string(r.text) + "\n"), std::string::npos) << r.name;
    }
}

TEST(Parser, IncompleteLastFrameReturnsVerdictSoFar)
{
    // A failing stream (bsid 15) cut inside its second frame returns 1.
    Eac3 f;
    f.bsid = 15;
    Bytes b = repeat(write_eac3(f), 2);
    b.resize(b.size() - 10);
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ps.parse(b, &info), VXP_ES_OK);  // nothing analysed to the end yet
    // Feeding a complete frame on the same parser finishes the analysis, and the bsid 15 failure
    // becomes the verdict.
    EXPECT_EQ(ps.parse(write_eac3(f), &info), VXP_ES_COMPLIANCE);
    // The same truncated buffer now returns the failure, since the parser keeps the verdict across
    // calls.
    EXPECT_EQ(ps.parse(b, &info), VXP_ES_COMPLIANCE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: Incomplete frame (src/vxpinfo_api)\n"),
              std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(info.programs, 0u);
}

TEST(Parser, ByteOrderSwitchInsideOneBuffer)
{
    const Bytes f = write_eac3(Eac3{});
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Big-endian, little-endian, big-endian: the byte order changes twice, so the warning must
    // appear twice, and all three frames still count as access units.
    const int rc = ps.parse(cat({f, byteswap(f), f}), &info);
    // Despite its name, err holds standard output, where the warnings are written.
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rc, VXP_ES_OK);
    EXPECT_EQ(info.access_units, 3u);
    EXPECT_EQ(info.little_endian, 0u);  // the last frame was high byte first
    size_t n = 0;
    for (size_t p = err.find("FIO: Byte order status changed"); p != std::string::npos;
         p = err.find("FIO: Byte order status changed", p + 1))
        ++n;
    EXPECT_EQ(n, 2u);
}

TEST(Parser, AccessUnitsFollowBlocksPerFrame)
{
    struct Case { int numblkscod; int frames; int period; uint32_t units; };
    // numblkscod 0 to 3 mean 1, 2, 3 and 6 blocks. An access unit spans six blocks starting at a
    // convsync frame: for example, four three-block frames with convsync on every second frame
    // give two units, and twelve one-block frames with convsync on every sixth give two.
    for (const Case& c : {Case{3, 1, 1, 1}, Case{0, 6, 6, 1}, Case{1, 3, 3, 1}, Case{2, 4, 2, 2}, Case{0, 12, 6, 2}}) {
        Bytes b;
        for (int i = 0; i < c.frames; ++i) {
            Eac3 f;
            f.numblkscod = c.numblkscod;
            // convsync is set on the first frame of each period.
            f.convsync = i % c.period == 0;
            b = cat({b, write_eac3(f)});
        }
        Parser ps;
        vxp_es_info_t info;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ps.parse(b, &info), VXP_ES_OK) << c.numblkscod;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(info.access_units, c.units) << c.numblkscod << "x" << c.frames;
    }
}

// E-AC-3 frames of fewer blocks, dependent substreams and reduced sample
// rates; headers that are no syncframe.
TEST(SyncframeHeader, BlocksSubstreamsAndRates)
{
    struct Case { int numblkscod; int fscod; int strmtyp; int substreamid; uint32_t samples; uint32_t rate; };
    // Samples are 256 per block: numblkscod 0 gives 256, 1 gives 512, 2 gives 768 and 3 gives
    // 1536. fscod 0, 1 and 2 give 48000, 44100 and 32000.
    for (const Case& c : {Case{0, 0, 0, 0, 256, 48000}, Case{1, 1, 1, 0, 512, 44100}, Case{2, 2, 2, 1, 768, 32000},
                          Case{3, 0, 0, 2, 1536, 48000}}) {
        Eac3 e;
        e.numblkscod = c.numblkscod;
        e.fscod = c.fscod;
        e.strmtyp = c.strmtyp;
        e.substreamid = c.substreamid;
        const Bytes f = write_eac3(e);
        vxp_syncframe_t h;
        ASSERT_EQ(vxp_syncframe_header(f.data(), f.size(), &h), 0) << c.numblkscod;
        EXPECT_EQ(h.frame_bytes, f.size());
        EXPECT_EQ(h.samples, c.samples);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.strmtyp, static_cast<uint32_t>(c.strmtyp));
        EXPECT_EQ(h.substreamid, static_cast<uint32_t>(c.substreamid));
    }
    // fscod 3 with fscod2: half the rate, six blocks.
    Bytes half = write_eac3(Eac3{});
    // Sets fscod to 3 in the top two bits of byte 4 and fscod2 to 1 in the next two; with fscod 3
    // the block count is not coded and six blocks are implied.
    half[4] = static_cast<uint8_t>(0xC0 | (1 << 4) | (half[4] & 0x0F));
    vxp_syncframe_t h;
    ASSERT_EQ(vxp_syncframe_header(half.data(), half.size(), &h), 0);
    EXPECT_EQ(h.sample_rate, 22050u);
    EXPECT_EQ(h.samples, 1536u);
    // No syncword, too short, reserved fscod2, a bsid of neither kind.
    const Bytes good = write_eac3(Eac3{});
    Bytes bad = good;
    bad[0] = 0x0C;
    EXPECT_EQ(vxp_syncframe_header(bad.data(), bad.size(), &h), 1);
    // Five bytes are too few to reach bsid in byte 5.
    EXPECT_EQ(vxp_syncframe_header(good.data(), 5, &h), 1);
    bad = good;
    // fscod 3 with fscod2 3, the reserved value.
    bad[4] = static_cast<uint8_t>(0xF0 | (bad[4] & 0x0F));
    EXPECT_EQ(vxp_syncframe_header(bad.data(), bad.size(), &h), 1);
    bad = good;
    // bsid 10 falls in neither range the reader accepts.
    bad[5] = static_cast<uint8_t>((10 << 3) | (bad[5] & 7));
    EXPECT_EQ(vxp_syncframe_header(bad.data(), bad.size(), &h), 1);
}

TEST(Parser, SummaryOfProgramsAndDependentSubstreams)
{
    Eac3 i0;
    i0.acmod = 7;
    i0.lfeon = 1;
    i0.infomdate = 1;
    i0.bsmod = 2;
    Eac3 d0;
    d0.strmtyp = 1;
    d0.chanmape = 1;
    d0.chanmap = 0x0200;
    d0.addbsi = {0x01, 0x10};
    Eac3 i1;
    i1.substreamid = 1;
    i1.acmod = 1;
    // One timeslice of I0 (5.1 with one dependent D0) and I1 (mono), repeated twice, so two access
    // units and two programs are expected.
    const Bytes ts = cat({write_eac3(i0), write_eac3(d0), write_eac3(i1)});
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ps.parse(repeat(ts, 2), &info), VXP_ES_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.programs, 2u);
    EXPECT_EQ(info.access_units, 2u);
    // Each default frame is 256 words, which is 4096 bits per 1536 samples at 48 kHz, or 128 kbps;
    // the three substreams of a timeslice add up to 384.
    EXPECT_EQ(info.data_rate, 128u + 128u + 128u);
    EXPECT_EQ(info.program[0].num_deps, 1u);
    EXPECT_EQ(info.program[0].indep.acmod, 7u);
    EXPECT_EQ(info.program[0].indep.bsmod, 2u);
    EXPECT_EQ(info.program[0].dep[0].chanmap, 0x0200u);
    EXPECT_EQ(info.program[0].dep[0].strmtyp, 1u);
    EXPECT_EQ(info.program[0].dep[0].addbsi_len, 2u);
    EXPECT_EQ(info.program[0].dep[0].addbsi[1], 0x10u);
    EXPECT_EQ(info.program[1].num_deps, 0u);
    EXPECT_EQ(info.program[1].indep.substreamid, 1u);
    EXPECT_EQ(info.program[1].indep.acmod, 1u);
}

TEST(Parser, RulesSpanBuffersAndEmptyBufferKeepsVerdict)
{
    Eac3 a;
    Eac3 b;
    b.words = 300;  // data rate change between buffers: words per timeslice not constant
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ps.parse(write_eac3(a), &info), VXP_ES_OK);
    EXPECT_EQ(ps.parse(write_eac3(a), &info), VXP_ES_OK);
    // The third frame's word count differs from the earlier timeslices, so code 063 fails; a frame
    // fed in one call is compared with timeslices from earlier calls.
    EXPECT_EQ(ps.parse(write_eac3(b), &info), VXP_ES_COMPLIANCE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("    063 - FAILURE: Velor Redurur Idov: Program: Total number of words per time_slice is not constant.\n"),
              std::string::npos);
    testing::internal::CaptureStdout();
    // A null, empty buffer adds no access unit but keeps the failure verdict found by earlier
    // calls.
    EXPECT_EQ(vxp_es_parser(nullptr, 0, ps.p, &info), VXP_ES_COMPLIANCE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(info.access_units, 0u);
}

TEST(Parser, NullParserAndDelete)
{
    vxp_es_info_t info;
    const uint8_t b[2] = {0x0B, 0x77};
    // Without a parser the call returns VXP_ES_ERROR; deleting a null parser returns 2 and
    // deleting a real one returns 0.
    EXPECT_EQ(vxp_es_parser(b, 2, nullptr, &info), VXP_ES_ERROR);
    EXPECT_EQ(vxp_es_parser_delete(nullptr), 2);
    vxp_es_parser_t* p = vxp_es_parser_new(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vxp_es_parser_delete(p), 0);
}

}  // namespace
