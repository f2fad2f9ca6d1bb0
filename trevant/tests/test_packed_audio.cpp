// Packed-audio segments: the ID3 PRIV timestamp, codec detection against
// CODECS, E-AC-3 frame groups with the VXP_PROGRAM values, AC-4 frames,
// the output file, and segments that end early; third-party packed AC-3
// and E-AC-3 (shaka-player) validate and are copied frame for frame.
#include "hls_master.h"
#include "hls_packed_audio.h"
#include "hls_playlist.h"
#include "seg_reader.h"
#include "testmedia.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using trevant_test::scratch_dir;

const std::string k_owner("com.apple.streaming.transportStreamTimestamp\0", 45);
// Raw AC-4 sync frames below the test media.
const char* const k_ac4_raw = "androidx-media/media/ts/sample.ac4";

std::string synchsafe(uint32_t v)
{
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

// ID3v2.4 tag with one frame of the given id and body.
std::string id3(const std::string& frame_id, const std::string& body, std::optional<uint32_t> size = std::nullopt)
{
    const std::string frame = frame_id + synchsafe(uint32_t(body.size())) + std::string(2, '\0') + body;
    return std::string("ID3\x04\0\0", 6) + synchsafe(size.value_or(uint32_t(frame.size()))) + frame;
}

std::string priv(uint64_t pts)
{
    std::string ts;
    for (int i = 7; i >= 0; --i) {
        ts.push_back(char((pts >> (8 * i)) & 0xFF));
    }
    return id3("PRIV", k_owner + ts);
}

std::string data(const std::string& name)
{
    return trevant_test::read_file(std::string(TREVANT_DATA_DIR) + "/checks/" + name);
}

// Sync frames of sample.ac4 (0xAC41 with CRC) rewritten without CRC.
std::string ac4_frames(size_t count)
{
    const std::string s = trevant_test::read_file(tsup::testmedia(k_ac4_raw).string());
    std::string out;
    size_t p = 0;
    for (size_t k = 0; k < count && p + 4 <= s.size(); ++k) {
        const size_t n = (uint8_t(s[p + 2]) << 8) | uint8_t(s[p + 3]);
        std::string f = s.substr(p, 4 + n);
        f[1] = 0x40;
        out += f;
        p += 4 + n + 2;
    }
    return out;
}

struct packed_run {
    int32_t code = 0;
    std::string out;
    std::string written;  // the output file, empty when none
};

packed_run validate(const std::string& segment, const hls_expectations_t* e, const std::string& ext,
                    const std::string& name = "seg.ec3")
{
    scratch_dir dir;
    const std::string path = dir / name;
    trevant_test::write_file(path, segment);
    fs::create_directories(dir.path() / "out");
    const std::string out = dir / "out";
    hls_segment_t seg{};
    seg.uri = name;
    packed_run r;
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        r.code = hls_validate_packed_audio(&reader, &seg, out.c_str(), "list", 1, e);
        seg_reader_close(&reader);
    });
    if (fs::exists(out + "/list" + ext)) {
        r.written = trevant_test::read_file(out + "/list" + ext);
    }
    return r;
}

TEST(PackedAudio, TimestampTagRequired)
{
    const std::string stream = data("stereo.ec3");
    const std::string no_tag = "ERROR: The packed-audio segment does not start with a whole ID3v2 tag header.\n";
    const std::string no_priv =
        "ERROR: The ID3 tag of the packed-audio segment does not begin with the PRIV frame of the HLS timestamp "
        "(com.apple.streaming.transportStreamTimestamp).\n";
    packed_run r = validate(stream, nullptr, ".ec3");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, no_tag);

    // A TXXX frame first: fails, and says why.
    r = validate(id3("TXXX", std::string(60, 'x')) + stream, nullptr, ".ec3");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, no_priv);
    EXPECT_EQ(r.written, "");

    // Another owner.
    std::string other = priv(900000);
    other[20] = 'X';
    r = validate(other + stream, nullptr, ".ec3");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, no_priv);

    // A tag size past the end of the file.
    r = validate(id3("PRIV", k_owner + std::string(8, '\0'), 100000) + stream, nullptr, ".ec3");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "ERROR: The ID3 tag of 100000 bytes runs past the end of the packed-audio segment.\n");
}

TEST(PackedAudio, Eac3WrittenFrameForFrame)
{
    const std::string stream = data("stereo.ec3");
    const packed_run r = validate(priv(900000) + stream, nullptr, ".ec3");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "  seg.ec3 (pts:900000)\n");
    EXPECT_EQ(r.written, stream);
}

struct eac3_case {
    const char* name;
    const char* file;
    std::string codecs;
    std::optional<uint32_t> program0;
    std::string message;
};

class PackedEac3 : public testing::TestWithParam<eac3_case> {};

TEST_P(PackedEac3, CodecsAndPrograms)
{
    const eac3_case& c = GetParam();
    hls_expectations_t e;
    e.codecs = c.codecs;
    if (c.program0) {
        e.has_programs = true;
        e.programs[0] = *c.program0;
    }
    const packed_run r = validate(priv(0) + data(c.file), &e, ".ec3");
    EXPECT_EQ(r.out, "  seg.ec3 (pts:0)\n" + c.message);
    EXPECT_EQ(r.code, c.message.empty() ? 0 : -1);
}

const eac3_case k_eac3_cases[] = {
    {"CodecPresent", "stereo.ec3", "ec-3", std::nullopt, ""},
    {"CodecMissing", "stereo.ec3", "mp4a.40.2", std::nullopt,
     "ERROR: No 'ec-3' found in CODECS attribute of the #EXT-X-STREAM-INF.\n"},
    // bsmod 0, acmod 2: 0x80 | 0x40 (full service) | 2.
    {"StereoProgram0", "stereo.ec3", "ec-3", 0xC2, ""},
    {"StereoProgram0Differs", "stereo.ec3", "ec-3", 0xC4,
     "ERROR: #EXT-X-MEDIA VXP_PROGRAM0 attribute value does not match the BSI full_service_flag,service_type,and "
     "number_of_channels of the elementary stream.\n"},
    // bsmod 0, acmod 7 without a dependent substream: 0xC4.
    {"SurroundProgram0", "surround.ec3", "ec-3", 0xC4, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, PackedEac3, testing::ValuesIn(k_eac3_cases),
                         [](const testing::TestParamInfo<eac3_case>& info) { return info.param.name; });

TEST(PackedAudio, CodecDetectionAgainstCodecs)
{
    hls_expectations_t e;
    e.codecs = "ec-3";
    // AC-3 (bsid 8): copied as it is.
    std::string ac3 = std::string("\x0B\x77\x12\x34\x14\x40", 6) + std::string(200, '\x11');
    packed_run r = validate(priv(0) + ac3, &e, ".ac3", "seg.ac3");
    EXPECT_EQ(r.out, "  seg.ac3 (pts:0)\nERROR: No 'ac-3' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.written, ac3);

    // bsid 10: neither AC-3 nor E-AC-3, copied without a codec check.
    std::string b10 = ac3;
    b10[5] = char(10 << 3);
    r = validate(priv(0) + b10, &e, ".ac3", "seg.ac3");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("bsid 10"), std::string::npos) << r.out;
    EXPECT_EQ(r.written, b10);

    const std::string adts = std::string("\xFF\xF1\x50\x80", 4) + std::string(100, '\x22');
    r = validate(priv(0) + adts, &e, ".aac", "seg.aac");
    EXPECT_EQ(r.out, "  seg.aac (pts:0)\nERROR: No 'mp4a' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
    EXPECT_EQ(r.written, adts);

    // Unknown data: nothing checked or written.
    r = validate(priv(0) + std::string(100, '\x33'), &e, ".aac", "seg.aac");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.written, "");
}

TEST(PackedAudio, Ac4FramesAndCodecs)
{
    VLR_TESTMEDIA_OR_SKIP(raw, k_ac4_raw);
    const std::string frames = ac4_frames(3);
    packed_run r = validate(priv(0) + frames, nullptr, ".ac4", "seg.ac4");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.written, frames);

    hls_expectations_t e;
    e.codecs = "mp4a";
    r = validate(priv(0) + frames, &e, ".ac4", "seg.ac4");
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.out.find("ERROR: No 'ac-4' found in CODECS attribute of the #EXT-X-STREAM-INF.\n"), std::string::npos);
    EXPECT_NE(r.out.find("ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
                         "toc and the CODECS string in the master manifest.\n"),
              std::string::npos);
}

TEST(PackedAudio, SegmentsEndingEarly)
{
    // E-AC-3 cut inside its last frame: the whole frames are written.
    const std::string stream = data("stereo.ec3");
    packed_run r = validate(priv(0) + stream.substr(0, stream.size() - 100), nullptr, ".ec3");
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.out.find("ERROR: The packed-audio segment ends inside an E-AC-3 frame"), std::string::npos) << r.out;
    EXPECT_EQ(r.written, stream.substr(0, stream.size() - 384));

    // AC-4 with the 24-bit size escape at the end of the data.
    r = validate(priv(0) + std::string("\xAC\x40\xFF\xFF\x00", 5), nullptr, ".ac4", "seg.ac4");
    EXPECT_EQ(r.code, -1);
    EXPECT_NE(r.out.find("ERROR: The packed-audio segment ends inside an AC-4 frame header.\n"), std::string::npos);

    // AC-4 frame shorter than its size; a TOC that runs out of bits.
    r = validate(priv(0) + std::string("\xAC\x40\x01\x00\x80", 5), nullptr, ".ac4", "seg.ac4");
    EXPECT_NE(r.out.find("ends inside an AC-4 frame (1 of 256 bytes)"), std::string::npos) << r.out;
    r = validate(priv(0) + std::string("\xAC\x40\x00\x01\x80", 5), nullptr, ".ac4", "seg.ac4");
    EXPECT_NE(r.out.find("ERROR: Error occurs when parsing the payload data.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.code, -1);
}

// shaka-player packed AC-3 and E-AC-3 segments through a playlist naming
// them: each prints its timestamp, the verdict is PASSED and the output is
// the segments' audio (after their ID3 tags) one after the other.
TEST(PackedAudio, ThirdPartySegments)
{
    for (const std::string kind : {"ac3", "ec3"}) {
        VLR_TESTMEDIA_OR_SKIP(media, "shaka-player/hls-raw-" + kind);
        const std::string folder = media.string();
        scratch_dir dir;
        std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n";
        std::string expected_out;
        std::string expected_stream;
        const uint64_t pts[3] = {900000, 1438560, 1977120};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "fileSequence" + std::to_string(i) + "." + kind;
            fs::copy_file(folder + "/" + name, dir.path() / name);
            list += "#EXTINF:5.984,\n" + name + "\n";
            expected_out += "  " + name + " (pts:" + std::to_string(pts[i]) + ")\n";
            const std::string seg = trevant_test::read_file(folder + "/" + name);
            const size_t tag = 10 + ((uint32_t(seg[6]) << 21) | (uint32_t(seg[7]) << 14) | (uint32_t(seg[8]) << 7) |
                                     uint32_t(seg[9]));
            expected_stream += seg.substr(tag);
        }
        trevant_test::write_file(dir / "list.m3u8", list + "#EXT-X-ENDLIST\n");
        const trevant_test::run_result r = trevant_test::run_trevant({"-i", "list.m3u8", "-o", "out"}, dir.str());
        EXPECT_EQ(r.out, "------------------------------------------------\nlist.m3u8:\n" + expected_out +
                             "list.m3u8 has been verified.\n\nvalidation result: PASSED\n");
        EXPECT_EQ(trevant_test::read_file(dir / ("out/list." + kind)), expected_stream) << kind;
    }
}

}  // namespace
