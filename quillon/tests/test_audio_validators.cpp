// E-AC-3, AAC and generic validators: real ffmpeg-made tracks played
// through them, the written streams compared with ffmpeg's own extraction,
// and the sample-entry checks on hand-built configuration records.
#include "test_files.h"
#include "adts_validator.h"
#include "box_writer.h"
#include "codec_config_writers.h"
#include "file_movie.h"
#include "player.h"
#include "util.h"
#include "vxp_validator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace bw;
using ccw::dec3;
using ccw::ec3_config_t;
using ccw::ec3_extension_t;
using ccw::esds;
namespace fs = std::filesystem;

namespace {

using tsup::read_file;

std::string audio(const std::string& name)
{
    // Test media lives under the audio subfolder of the configured test data directory.
    return std::string(QUILLON_TEST_DATA_DIR) + "/audio/" + name;
}

struct movie_deleter {
    // Releases the movie through its own destroy function pointer rather than delete.
    void operator()(movie_t* m) const { m->destroy(m); }
};

// Plays track 1 of a file through the sink; returns the playback result.
int play_track(const std::string& file, es_sink_t* sink, std::string* log = nullptr)
{
    movie_t* m = nullptr;
    EXPECT_EQ(movie_new_from_file(file.c_str(), &m), 0);
    std::unique_ptr<movie_t, movie_deleter> movie(m);
    player_t* player = nullptr;
    player_new(&player);
    fragment_reader_t* reader = nullptr;
    // Opens a fragment reader on track 1. Playback runs only if setting the track returned 0, so
    // the result is the first failure.
    movie->fragment_stream_new(movie.get(), 1, nullptr, 0, &reader);
    // Capture starts before the track is set, so setup messages are in the log too; it ends after
    // player_destroy, so teardown messages are included as well.
    if (log != nullptr) {
        ::testing::internal::CaptureStdout();
    }
    int result = player_set_track(player, 1, nullptr, 0, movie.get(), reader, sink, 0);
    if (result == 0) {
        result = player_play_fragments(player, 0);
    }
    player_destroy(&player);
    if (log != nullptr) {
        *log = ::testing::internal::GetCapturedStdout();
    }
    return result;
}

class AudioOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is named by process id and test name, and removed first so leftovers from
        // an earlier run cannot pass as output.
        dir = fs::temp_directory_path() /
              ("vlr_audio_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        folder = dir.string() + "/";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string folder;
};

TEST_F(AudioOut, Eac3StreamsAreWrittenExactly)
{
    for (const char* name : {"eac3_20", "eac3_51", "eac3_frag"}) {
        es_sink_t* sink = nullptr;
        ASSERT_EQ(vxp_validator_new(&sink, 1, nullptr, folder.c_str(), 1, 0), 0);
        std::string log;
        EXPECT_EQ(play_track(audio(std::string(name) + ".mp4"), sink, &log), 0) << name << "\n" << log;
        // Any "[SV]" line in the log means the validator reported something for a stream that
        // should be clean.
        EXPECT_EQ(log.find("[SV]"), std::string::npos) << name << ": " << log;
        const std::string written = read_file(dir / "out_1.ec3");
        // Requiring non-empty output keeps the exact comparison below from passing when both sides
        // are empty.
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == read_file(audio(std::string(name) + ".expected.ec3"))) << name;
        // Removed so the next file's run starts without the previous output.
        fs::remove(dir / "out_1.ec3");
    }
}

TEST_F(AudioOut, Ac3TrackThroughTheGenericSink)
{
    es_sink_t* sink = nullptr;
    // The generic sink writes a ".dat" file, which is compared byte for byte with the reference
    // AC-3 extraction.
    ASSERT_EQ(es_validator_new(&sink, 1, nullptr, folder.c_str(), 0), 0);
    EXPECT_EQ(play_track(audio("ac3.mp4"), sink), 0);
    EXPECT_TRUE(read_file(dir / "out_1.dat") == read_file(audio("ac3.expected.ac3")));
}

std::string framemd5(const std::string& args)
{
    // Runs ffmpeg through the shell with stderr discarded; if the pipe cannot be opened the result
    // is an empty string.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error " + args + " -f framemd5 - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return "";
    }
    std::string out;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    // Keep the hash column only: time bases differ between the containers.
    std::string hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines starting with '#' are framemd5's header. For every other line, only the text after
        // the last comma (the frame's hash) is kept.
        if (!line.empty() && line[0] != '#') {
            hashes += line.substr(line.rfind(',') + 1) + "\n";
        }
    }
    return hashes;
}

TEST_F(AudioOut, AdtsStreamsDecodeToTheSameAudio)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed: the ADTS decode comparison needs it";
    }
    for (const char* name : {"aac", "aac_frag"}) {
        es_sink_t* sink = nullptr;
        ASSERT_EQ(adts_validator_new(&sink, 1, nullptr, folder.c_str(), 0), 0);
        EXPECT_EQ(play_track(audio(std::string(name) + ".mp4"), sink), 0) << name;
        const std::string mine = framemd5("-i '" + (dir / "out_1.adts").string() + "' -map 0:a");
        // The track as stored, every frame: the edit list that hides the
        // encoder's priming frame is a presentation matter.
        const std::string theirs =
            framemd5("-ignore_editlist 1 -i '" + audio(std::string(name) + ".mp4") + "' -map 0:a");
        // Guards against a failed ffmpeg run on both sides making two empty strings compare equal.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(mine, theirs) << name;
        fs::remove(dir / "out_1.adts");
    }
}

TEST(AdtsHeader, FieldsAndFrameLength)
{
    const adts_entry_t lc{1, 2, 3, 2};
    unsigned char h[7];
    adts_header(&lc, 371, h);
    const unsigned char expected[7] = {0xFF, 0xF9, 0x4C, 0x80, 0x2F, 0x5F, 0xFC};
    EXPECT_EQ(std::memcmp(h, expected, 7), 0);
    const adts_entry_t sbr{1, 5, 6, 1};
    adts_header(&sbr, 100, h);
    EXPECT_EQ(h[2] >> 6, 0) << "AOT 5 gives profile 0";
    adts_header(&lc, 9000, h);
    // The 13-bit frame length spans the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
    // byte 5. It includes the 7 header bytes, so a 9000-byte payload gives 9007, and 9007 & 0x1FFF
    // = 815.
    const uint32_t len = ((h[3] & 3u) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
    EXPECT_EQ(len, (9000u + 7) & 0x1FFF) << "only 13 bits of the frame length";
}

mp4d_sampleentry_t entry_with(const char* type, const Bytes& dsi, uint16_t channels = 2, uint16_t samplesize = 16,
                              uint32_t rate = 48000)
{
    // A static copy keeps e.dsi pointing at live storage after the function returns. Each call
    // replaces the copy, so an entry's dsi is only valid until the next entry_with call.
    static Bytes keep;
    keep = dsi;
    mp4d_sampleentry_t e{};
    MP4D_FOURCC_ASSIGN(e.dsi_type, type);
    e.dsi = keep.data();
    e.dsi_size = keep.size();
    e.channelcount_width = channels;
    e.samplesize_height = samplesize;
    e.samplerate_depth = rate;
    return e;
}

// The shared esds payload with the DecoderSpecificInfo claiming `size` bytes.
Bytes esds_dsi_size(uint8_t size)
{
    Bytes b = esds(0x1190);
    b[4 + 2 + 3 + 2 + 13 + 1] = size;
    return b;
}

// The same without its last `n` bytes.
Bytes esds_cut(size_t n)
{
    const Bytes b = esds(0x1190);
    // std::min clamps the cut, so asking for more bytes than the payload holds gives an empty
    // payload.
    return Bytes(b.begin(), b.end() - static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

struct sink_deleter {
    void operator()(es_sink_t* s) const { sink_destroy(s); }
};

TEST(AdtsSampleEntry, RefusedLayouts)
{
    struct Case {
        const char* why;
        Bytes dsi;
        int result;
        const char* message;
    };
    // Each case gets a fresh sink. The message is checked only when the expected result is
    // nonzero.
    const Case cases[] = {
        {"plain AAC-LC", esds(0x1190), 0, ""},
        {"streamDependenceFlag", esds(0x1190, 0x80), 1, "streamDependenceFlag is not 0"},
        {"OCRstreamFlag", esds(0x1190, 0x20), 1, "OCRstreamFlag is not 0"},
        {"escape AOT", esds(0xF800), 1, "multi-byte AOT (31) is unsupported"},
        {"explicit frequency", esds(0x1780), 1, "explicit frequency (15 is unsupported"},
        {"DecoderSpecificInfo past its parent", esds_dsi_size(5), 1,
         "esds: the DecoderSpecificInfo declares 5 bytes, more than the 2 left in the DecoderConfigDescriptor"},
        {"ES_Descriptor past the payload", esds_cut(3), 1,
         "esds: the ES_Descriptor declares 25 bytes, more than the 22 left in the payload"},
    };
    for (const Case& c : cases) {
        es_sink_t* raw = nullptr;
        ASSERT_EQ(adts_validator_new(&raw, 3, nullptr, nullptr, 1), 0);
        std::unique_ptr<es_sink_t, sink_deleter> sink(raw);
        const mp4d_sampleentry_t e = entry_with("esds", c.dsi);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(sink_sample_entry(sink.get(), &e), c.result) << c.why;
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        if (c.result != 0) {
            // The message must appear as a complete "[DEMUX]: ERROR: " line, newline included.
            EXPECT_NE(out.find(std::string("[DEMUX]: ERROR: ") + c.message + "\n"), std::string::npos) << out;
        }
    }
    // Smooth Streaming AAC: the frequency index comes from SampleRate.
    es_sink_t* raw = nullptr;
    ASSERT_EQ(adts_validator_new(&raw, 3, nullptr, nullptr, 1), 0);
    std::unique_ptr<es_sink_t, sink_deleter> sink(raw);
    // PIFF entries carry no DSI, and a SampleRate of 22050 or 0 is still accepted.
    for (uint32_t rate : {22050u, 0u}) {
        const mp4d_sampleentry_t e = entry_with("PIFF", {}, 2, 16, rate);
        EXPECT_EQ(sink_sample_entry(sink.get(), &e), 0);
    }
    mp4d_sample_t s{};
    s.sample_description_index = 3;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // After the two accepted PIFF entries, index 3 is reported unknown and the call returns 1,
    // with a null payload pointer.
    EXPECT_EQ(sink_sample_ready(sink.get(), &s, nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEMUX]: ERROR: Sample description index 3 is unknown\n");
    ::testing::internal::GetCapturedStderr();
}

struct EntryCase {
    const char* why;
    mp4d_sampleentry_t entry;
    int result;
    std::string output;
};

TEST(Eac3SampleEntry, BoxAndEntryChecks)
{
    const std::string bad_size = "[SV]   : ERROR: The size of EC3SpecificBox is invalid.\n";
    auto with = [](const char* t, const Bytes& d, uint16_t ch = 2, uint16_t ss = 16, uint32_t r = 48000) {
        mp4d_sampleentry_t e = entry_with(t, d, ch, ss, r);
        static std::vector<Bytes> keep;
        keep.push_back(d);
        e.dsi = keep.back().data();
        return e;
    };
    // Output is compared exactly. The complexity case prints a demux note yet passes, while a set
    // extension flag with no following byte prints the same note and then the size error.
    const EntryCase cases[] = {
        {"five-byte box", with("dec3", dec3(96, 2, 0)), 0, ""},
        {"extension flag 0", with("dec3", dec3(96, 2, 0, ec3_extension_t::flag_clear)), 0, ""},
        {"extension with complexity", with("dec3", dec3(96, 2, 0, ec3_extension_t::type_a, 16)), 0,
         "[DEMUX]: Orbis content found \n"},
        {"extension flag without its byte", with("dec3", cat(dec3(96, 2, 0), u8(1))), 1,
         "[DEMUX]: Orbis content found \n" + bad_size},
        {"trailing bytes", with("dec3", cat(dec3(96, 2, 0, ec3_extension_t::flag_clear), u16(0))), 1, bad_size},
        {"short box", with("dec3", u16(0x0C00)), 1, bad_size},
        {"wrong type", with("dac3", dec3(96, 2, 0)), 1, "[SV]   : ERROR: Wrong Codec type.\n"},
        {"sample size and rate", with("dec3", dec3(96, 2, 0), 2, 24, 44100), 1,
         "[SV]   : ERROR: The SampleSize value in the EC3SampleEntry box is not set to 16.\n"
         "[SV]   : ERROR: The SampleRate value in the EC3SampleEntry box is not set to 48000.\n"
         "[SV]   : ERROR: Cannot parse the Velor Redurur Idov elementary stream.\n"},
        {"channel count", with("dec3", dec3(96, 2, 0), 6), 1,
         "[SV]   : ERROR: The ChannelCount value in the EC3SampleEntry box is not set to 2.\n"
         "[SV]   : ERROR: Cannot parse the Velor Redurur Idov elementary stream.\n"},
    };
    for (const EntryCase& c : cases) {
        es_sink_t* raw = nullptr;
        ASSERT_EQ(vxp_validator_new(&raw, 1, nullptr, nullptr, 1, 1), 0);
        std::unique_ptr<es_sink_t, sink_deleter> sink(raw);
        logout_reset_line_state();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(sink_sample_entry(sink.get(), &c.entry), c.result) << c.why;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.why;
    }
}

TEST(Eac3ChannelMasks, FromAcmodLfeAndChanLoc)
{
    // Starts from all-zero fields; acmod 7 with lfeon 1 gives the 5.1 mask 0x3F.
    vxp_dsi_substream_t s{};
    s.acmod = 7;
    s.lfeon = 1;
    EXPECT_EQ(vxp_expected_channel_mask(&s), 0x3Fu) << "5.1";
    s.num_dep_sub = 1;
    s.chan_loc = 0x2;  // Lrs/Rrs: the surrounds move to the side pair
    // chan_loc 0x2 adds 0x600 to 0x3F, which gives 0x63F.
    EXPECT_EQ(vxp_expected_channel_mask(&s), 0x63Fu);
    s.chan_loc = 0x1 | 0x40;
    // The two chan_loc bits add 0xC0 and 0x5000 to the 5.1 mask, 0x50FF in all.
    EXPECT_EQ(vxp_expected_channel_mask(&s), 0x3Fu + 0xC0 + 0x5000);
    // chanmap bit 5 (Lc/Rc) is 0x0400, bit 14 (LFE2) is 0x0002.
    EXPECT_EQ(vxp_chan_loc_from_chanmap(0x0400), 0x1u);
    EXPECT_EQ(vxp_chan_loc_from_chanmap(0x0002), 0x100u);
    EXPECT_EQ(vxp_chan_loc_from_chanmap(0x0004 | 0x8000), 0x0u) << "Lts/Rts and the main channels are not carried";
}

TEST_F(AudioOut, Eac3StreamThatDisagreesWithItsBox)
{
    // Play eac3_20.mp4 (stereo, 96 kbps) but announce a 5.1 box at 192 kbps.
    es_sink_t* sink = nullptr;
    ASSERT_EQ(vxp_validator_new(&sink, 1, nullptr, folder.c_str(), 1, 0), 0);
    // A box announcing 192 kbps, acmod 7 and lfeon 1, against a stereo 96 kbps stream.
    const Bytes wrong = dec3(192, 7, 1);
    mp4d_sampleentry_t e = entry_with("dec3", wrong);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(sink_sample_entry(sink, &e), 0);
    mp4d_sample_t s{};
    s.sample_description_index = 1;
    const std::string es = read_file(audio("eac3_20.expected.ec3"));
    s.size = static_cast<uint32_t>(es.size() / 16);  // frames are equal-sized; take the first
    // One frame is checked against the wrong box and refused, with each mismatched field named.
    const int r = sink_sample_ready(sink, &s, reinterpret_cast<const unsigned char*>(es.data()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    sink_destroy(sink);
    EXPECT_EQ(r, 1);
    EXPECT_NE(out.find("[SV]   : ERROR: Mismatch in data-rate value"), std::string::npos) << out;
    EXPECT_NE(out.find("[SV]   : ERROR: Mismatch in acmod value"), std::string::npos) << out;
    EXPECT_NE(out.find("[SV]   : ERROR: Mismatch in lfeon value"), std::string::npos) << out;
    EXPECT_NE(out.find("[SV]   : ERROR: Failed to pass VX+ ES and MP4 info validation\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir / "out_1.ec3"), 0u) << "a failing sample is not written";
}

TEST(Eac3Damage, CrcErrorAndDependentSubstreamCount)
{
    const std::string es = read_file(audio("eac3_20.expected.ec3"));
    // Same equal-sized-frame split as above: one sixteenth of the file is the first frame.
    const size_t frame = es.size() / 16;
    struct Case {
        const char* why;
        Bytes box;
        bool corrupt;
        const char* message;
    };
    // dec3 of the stream as it is (stereo, 96 kbps), and one that announces
    // a dependent substream with chan_loc 0x001 (Lc/Rc).
    const Bytes with_dep =
        dec3(ec3_config_t{.data_rate = 96, .substreams = {{.acmod = 2, .num_dep_sub = 1, .chan_loc = 0x001}}});
    const Case cases[] = {
        {"clean", dec3(96, 2, 0), false, nullptr},
        {"broken CRC", dec3(96, 2, 0), true, "[SV]   : ERROR: Can't parse the VX+ ES compliance validation\n"},
        {"dependent substream announced", with_dep, false,
         "[SV]   : ERROR: Mismatch in the number of dependent substream between the Velor Redurur Idov elementary "
         "stream and the MP4 sample description.\n"},
    };
    for (const Case& c : cases) {
        es_sink_t* raw = nullptr;
        ASSERT_EQ(vxp_validator_new(&raw, 1, nullptr, nullptr, 1, 1), 0);
        std::unique_ptr<es_sink_t, sink_deleter> sink(raw);
        mp4d_sampleentry_t e = entry_with("dec3", c.box);
        std::string sample = es.substr(0, frame);
        if (c.corrupt) {
            // Flipping bits in the middle byte of the frame makes it fail its integrity check.
            sample[frame / 2] = static_cast<char>(sample[frame / 2] ^ 0x5A);
        }
        mp4d_sample_t s{};
        s.sample_description_index = 1;
        s.size = static_cast<uint32_t>(frame);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(sink_sample_entry(sink.get(), &e), 0) << c.why;
        const int r = sink_sample_ready(sink.get(), &s, reinterpret_cast<const unsigned char*>(sample.data()));
        const std::string out = ::testing::internal::GetCapturedStdout();
        // A case passes with 0 only if it expects no message; otherwise 1 is expected and the
        // message must appear in the output.
        EXPECT_EQ(r, c.message == nullptr ? 0 : 1) << c.why << ": " << out;
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos) << c.why << ": " << out;
        }
    }
}

}  // namespace
