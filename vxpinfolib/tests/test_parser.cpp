// End-to-end tests of the ES parser on encoder output and written frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame_writer.h"
#include "vxpinfo_api.h"

using namespace vxptest;

namespace {

struct Parser {
    vxp_es_parser_t* p = vxp_es_parser_new(0);
    ~Parser() { vxp_es_parser_delete(p); }
    int parse(const Bytes& b, vxp_es_info_t* info) { return vxp_es_parser(b.data(), b.size(), p, info); }
};

Bytes data_file(const std::string& name) { return read_file((std::string(VXPI_TEST_DATA_DIR) + "/" + name).c_str()); }

// Frame sizes of a raw stream, read from its own syncinfo.
std::vector<size_t> split_frames(const Bytes& b)
{
    std::vector<size_t> sizes;
    size_t pos = 0;
    while (pos + 6 <= b.size()) {
        const int bsid = b[pos + 5] >> 3;
        size_t words;
        if (bsid <= 8)
            words = static_cast<size_t>(ac3_frame_words(b[pos + 4] >> 6, b[pos + 4] & 0x3F));
        else
            words = (((b[pos + 2] & 7u) << 8) | b[pos + 3]) + 1u;
        sizes.push_back(2 * words);
        pos += 2 * words;
    }
    return sizes;
}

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
    ASSERT_EQ(split_frames(b).size(), static_cast<size_t>(s.frames));
    Parser ps;
    vxp_es_info_t info;
    testing::internal::CaptureStdout();
    const int rc = ps.parse(b, &info);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, s.verdict);
    EXPECT_EQ(info.little_endian, 0u);
    EXPECT_EQ(info.programs, 1u);
    EXPECT_EQ(info.access_units, static_cast<uint32_t>(s.frames));
    EXPECT_NEAR(static_cast<int>(info.data_rate), s.kbps, 1);
    const vxp_es_substream_t& i0 = info.program[0].indep;
    EXPECT_EQ(i0.bsid, static_cast<uint32_t>(s.bsid));
    EXPECT_EQ(i0.fscod, static_cast<uint32_t>(s.fscod));
    EXPECT_EQ(i0.acmod, static_cast<uint32_t>(s.acmod));
    EXPECT_EQ(i0.lfeon, static_cast<uint32_t>(s.lfeon));
    EXPECT_EQ(i0.strmtyp, 0u);
    EXPECT_EQ(info.program[0].num_deps, 0u);
}

TEST_P(RealStreams, FrameByFrameGivesOneAccessUnitPerFrameAndSameVerdict)
{
    const RealStream& s = GetParam();
    const Bytes b = data_file(s.file);
    Parser ps;
    size_t pos = 0;
    int rc = 0;
    testing::internal::CaptureStdout();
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
    Parser a, c;
    vxp_es_info_t ia, ic;
    testing::internal::CaptureStdout();
    const int ra = a.parse(b, &ia);
    const int rc = c.parse(byteswap(b), &ic);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ra, rc);
    EXPECT_EQ(ic.little_endian, 1u);
    ic.little_endian = 0;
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
    EXPECT_GE(i0.addbsi_len, 2u);
    EXPECT_EQ(i0.addbsi[0], 1u);
    EXPECT_GT(i0.addbsi[1], 0u);
}

}  // namespace
