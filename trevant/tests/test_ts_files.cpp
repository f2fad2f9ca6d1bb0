// The demultiplexer on real transport streams, against independent oracles:
// ffmpeg (byte-identical E-AC-3 and AC-3, equal decoded frames for H.264,
// H.265 and AAC) and the ExoPlayer extractor dumps (per-sample hashes).
#include "ts_demux.h"
#include "testmedia.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::scratch_dir;
using trevant_test::shell_quote;

const std::string DATA_TS = std::string(TREVANT_DATA_DIR) + "/ts/";

bool have_ffmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// ffmpeg with the given arguments writing to out; true on success.
bool ffmpeg(const std::string& args, const std::string& out)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + shell_quote(out) +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The per-frame checksums of ffmpeg's framemd5 output of the first stream
// of the given kind ("v" or "a") in a file (the header lines and the
// timestamps differ between containers; the decoded frames must not).
std::vector<std::string> frame_md5s(const std::string& input, const char* kind, const scratch_dir& tmp)
{
    const std::string out = tmp / (fs::path(input).filename().string() + "." + kind + ".framemd5");
    if (!ffmpeg("-i " + shell_quote(input) + " -map 0:" + kind + ":0 -f framemd5", out)) {
        ADD_FAILURE() << "ffmpeg framemd5 failed on " << input;
        return {};
    }
    std::vector<std::string> md5s;
    std::istringstream lines(trevant_test::read_file(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        md5s.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return md5s;
}

// A result without a stream-level failure: the checks of the stream rules
// give only 10 and 11, and any result ORed with 5 is 5 or 15.
bool no_stream_failure(int code)
{
    return code == 0 || code == TS_ERR_INFO_TOOL || code == TS_ERR_CHECK;
}

struct demuxed {
    int code = -1;
    std::string out;
    scratch_dir dir;
    std::string file(const std::string& name) const { return dir / name; }
};

// Validates one TS file with outputs named base_pid_N.ext in a fresh folder.
void demux_file(const std::string& path, const char* base, demuxed* d)
{
    d->out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        const std::string folder = d->dir.str();
        d->code = ts_validate_segment(&reader, folder.c_str(), base, 1, nullptr, nullptr);
    });
}

// ---------------------------------------------------------------------
// ffmpeg-made segments.

class FfmpegSegments : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_ffmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
    }
    scratch_dir tmp_;
};

// E-AC-3 as DVB private data (0x06 + 0x7A) and with stream_type 0x87:
// byte-identical to ffmpeg's copy of the audio; the H.264 output decodes to
// the frames of the segment. (ffmpeg's descriptors are judged by the PMT
// and PES rules, which may fail them; the demultiplexing must not.)
TEST_F(FfmpegSegments, H264AndEac3)
{
    for (const char* name : {"h264_eac3_system_b", "h264_eac3"}) {
        SCOPED_TRACE(name);
        const std::string seg = DATA_TS + name + ".ts";
        demuxed d;
        demux_file(seg, "seg", &d);
        EXPECT_TRUE(no_stream_failure(d.code)) << d.code << "\n" << d.out;
        EXPECT_EQ(trevant_test::files_under(d.dir.path()),
                  (std::vector<std::string>{"seg_pid_256.h264", "seg_pid_257.ec3"}));
        const std::string ref = tmp_ / (std::string(name) + ".ec3");
        ASSERT_TRUE(ffmpeg("-i " + shell_quote(seg) + " -map 0:a -c copy -f eac3", ref));
        const std::string ours = trevant_test::read_file(d.file("seg_pid_257.ec3"));
        EXPECT_FALSE(ours.empty());
        EXPECT_TRUE(ours == trevant_test::read_file(ref)) << "E-AC-3 output differs from ffmpeg's copy";
        const auto frames = frame_md5s(seg, "v", tmp_);
        EXPECT_EQ(frames.size(), 25u);
        EXPECT_EQ(frame_md5s(d.file("seg_pid_256.h264"), "v", tmp_), frames);
    }
}

TEST_F(FfmpegSegments, H264AndAac)
{
    const std::string seg = DATA_TS + "h264_aac.ts";
    demuxed d;
    demux_file(seg, "seg", &d);
    ASSERT_EQ(d.code, 0) << d.out;
    EXPECT_EQ(trevant_test::files_under(d.dir.path()),
              (std::vector<std::string>{"seg_pid_256.h264", "seg_pid_257.adts"}));
    const auto video = frame_md5s(seg, "v", tmp_);
    EXPECT_EQ(video.size(), 25u);
    EXPECT_EQ(frame_md5s(d.file("seg_pid_256.h264"), "v", tmp_), video);
    const auto audio = frame_md5s(seg, "a", tmp_);
    EXPECT_GT(audio.size(), 40u);
    EXPECT_EQ(frame_md5s(d.file("seg_pid_257.adts"), "a", tmp_), audio);
}

// ---------------------------------------------------------------------
// Third-party transport streams against the ExoPlayer extractor dumps: the
// audio output cut into the dump's sample lengths gives every sample's hash.

struct dump_sample {
    size_t length;
    uint32_t hash;
};

// The samples of one track of an extractor dump.
std::vector<dump_sample> dump_samples(const std::string& dump, unsigned track)
{
    std::vector<dump_sample> samples;
    std::istringstream lines(trevant_test::read_file(dump));
    bool in_track = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("track ", 0) == 0) {
            in_track = line == "track " + std::to_string(track) + ":";
            continue;
        }
        // "    data = length 4000, hash BAEAFB2A"
        unsigned long length = 0;
        unsigned hash = 0;
        if (in_track && std::sscanf(line.c_str(), " data = length %lu, hash %X", &length, &hash) == 2) {
            samples.push_back({length, hash});
        }
    }
    return samples;
}

// Java's Arrays.hashCode over the bytes taken as signed.
uint32_t java_hash(const uint8_t* p, size_t n)
{
    uint32_t h = 1;
    for (size_t i = 0; i < n; ++i) {
        h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
    }
    return h;
}

struct dump_case {
    const char* file;      // under media/ts/
    unsigned pid;          // the audio track of the dump
    const char* output;    // our output file
    bool whole;            // the dump holds every byte of our output
};

void PrintTo(const dump_case& c, std::ostream* os)
{
    *os << c.file;
}

class ExtractorDumps : public testing::TestWithParam<dump_case> {};

TEST_P(ExtractorDumps, AudioSamplesHashAlike)
{
    const dump_case& c = GetParam();
    VLR_TESTMEDIA_OR_SKIP(ts, std::string("androidx-media/media/ts/") + c.file);
    VLR_TESTMEDIA_OR_SKIP(dump, std::string("androidx-media/extractordumps/ts/") + c.file + ".0.dump");
    demuxed d;
    demux_file(ts, "out", &d);
    EXPECT_TRUE(no_stream_failure(d.code)) << d.code << "\n" << d.out;
    EXPECT_EQ(d.out.find("Lost sync"), std::string::npos) << d.out;
    const std::string bytes = trevant_test::read_file(d.file(c.output));
    const auto samples = dump_samples(dump, c.pid);
    ASSERT_GT(samples.size(), 10u);
    size_t pos = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_LE(pos + samples[i].length, bytes.size()) << "sample " << i << " is past our output";
        EXPECT_EQ(java_hash(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, samples[i].length), samples[i].hash)
            << "sample " << i;
        pos += samples[i].length;
    }
    if (c.whole) {
        EXPECT_EQ(pos, bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Androidx, ExtractorDumps,
    testing::Values(dump_case{"sample_ac4.ts", 1900, "out_pid_1900.ac4", true},
                    dump_case{"sample_eac3.ts", 1900, "out_pid_1900.ec3", true},
                    dump_case{"sample_eac3joc.ts", 1900, "out_pid_1900.ec3", true},
                    // ExoPlayer leaves out the last, incomplete frame.
                    dump_case{"sample_ait.ts", 330, "out_pid_330.ec3", false}),
    [](const testing::TestParamInfo<dump_case>& info) {
        std::string n = info.param.file;
        for (char& ch : n) {
            if (!isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return n;
    });

// AC-3, H.264 and H.265 files run through cleanly and give what ffmpeg
// gives: the same AC-3 bytes, the same decoded video frames.
TEST(ThirdPartyTs, Ac3H264H265LikeFfmpeg)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    VLR_TESTMEDIA_OR_SKIP(ac3_ts, "androidx-media/media/ts/sample_ac3.ts");
    const std::string dir = ac3_ts.parent_path().string() + "/";
    scratch_dir tmp;
    // What the transport stream checks find in these files: PCRs further
    // apart than 40 ms (ETSI TR 101 290 2.3a), and in the H.265 file 0.8 s
    // between two PATs and two PMTs (TR 101 290 1.3a, 1.5a); warnings only.
    const std::string ac3_findings =
        "WARNING: The PCR interval of PID 1900 exceeds 40 ms 4 times in the segment, up to 63.2 ms at packet 26 "
        "(offset 4700) (ETSI TR 101 290 2.3a).\n";
    const std::map<std::string, std::string> video_findings = {
        {"sample_h264.ts",
         "WARNING: The PCR interval of PID 256 exceeds 40 ms 9 times in the segment, up to 100.0 ms at packet 68 "
         "(offset 12596) (ETSI TR 101 290 2.3a).\n"},
        {"sample_h265.ts",
         "WARNING: The PAT on PID 0 at packet 128 (offset 23876) comes 0.800 s of PCR time after the previous one, "
         "more than 0.5 s (ETSI TR 101 290 1.3a).\n"
         "WARNING: The PMT on PID 4096 at packet 129 (offset 24064) comes 0.800 s of PCR time after the previous "
         "one, more than 0.5 s (ETSI TR 101 290 1.5a).\n"
         "WARNING: The PCR interval of PID 256 exceeds 40 ms 9 times in the segment, up to 100.0 ms at packet 70 "
         "(offset 12972) (ETSI TR 101 290 2.3a).\n"}};
    {
        demuxed d;
        demux_file(dir + "sample_ac3.ts", "out", &d);
        ASSERT_EQ(d.code, 0) << d.out;
        EXPECT_EQ(d.out, ac3_findings);
        const std::string ref = tmp / "ref.ac3";
        ASSERT_TRUE(ffmpeg("-i " + shell_quote(dir + "sample_ac3.ts") + " -map 0:a -c copy -f ac3", ref));
        const std::string ours = trevant_test::read_file(d.file("out_pid_1900.ac3"));
        EXPECT_FALSE(ours.empty());
        EXPECT_TRUE(ours == trevant_test::read_file(ref)) << "AC-3 output differs from ffmpeg's copy";
    }
    for (const auto& [file, output] : {std::pair<const char*, const char*>{"sample_h264.ts", "out_pid_256.h264"},
                                       {"sample_h265.ts", "out_pid_256.h265"}}) {
        SCOPED_TRACE(file);
        demuxed d;
        demux_file(dir + file, "out", &d);
        ASSERT_EQ(d.code, 0) << d.out;
        EXPECT_EQ(d.out, video_findings.at(file));
        const auto frames = frame_md5s(dir + file, "v", tmp);
        EXPECT_GT(frames.size(), 10u);
        EXPECT_EQ(frame_md5s(d.file(output), "v", tmp), frames);
    }
}

}  // namespace

// ---------------------------------------------------------------------
// The program on transport stream files.

namespace {

std::string copy_to(const std::string& from, const std::string& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

// One file: PASSED, and the outputs named after the file hold its streams.
TEST(TrevantTs, OneFile)
{
    scratch_dir dir;
    const std::string seg = copy_to(DATA_TS + "h264_aac.ts", dir / "clip.ts");
    const auto r = trevant_test::run_trevant({"-i", seg, "-o", dir / "out"});
    EXPECT_EQ(r.status, 0);
    // ffmpeg sends a PCR with every other video frame, 80 ms apart (ETSI TR
    // 101 290 2.3a: 40 ms); a warning.
    EXPECT_EQ(r.out, "WARNING: The PCR interval of PID 256 exceeds 40 ms 12 times in the segment, up to 80.0 ms at "
                     "packet 17 (offset 3008) (ETSI TR 101 290 2.3a).\n\nvalidation result: PASSED\n");
    EXPECT_EQ(trevant_test::files_under(dir.path() / "out"),
              (std::vector<std::string>{"clip_pid_256.h264", "clip_pid_257.adts"}));
    demuxed d;
    demux_file(seg, "clip", &d);
    for (const char* name : {"clip_pid_256.h264", "clip_pid_257.adts"}) {
        const std::string ours = trevant_test::read_file(d.file(name));
        EXPECT_FALSE(ours.empty());
        EXPECT_TRUE(trevant_test::read_file(dir / ("out/" + std::string(name))) == ours) << name;
    }
}

// A numbered series: the first file creates the outputs, the next appends.
TEST(TrevantTs, NumberedSeriesAppends)
{
    scratch_dir dir;
    copy_to(DATA_TS + "h264_aac.ts", dir / "seg_000.ts");
    copy_to(DATA_TS + "h264_aac.ts", dir / "seg_001.ts");
    const auto r = trevant_test::run_trevant({"-i", dir / "seg_%03d.ts", "-o", dir / "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("validation result: PASSED"), std::string::npos) << r.out;
    demuxed d;
    demux_file(DATA_TS + "h264_aac.ts", "seg", &d);
    const std::string once = trevant_test::read_file(d.file("seg_pid_257.adts"));
    ASSERT_FALSE(once.empty());
    EXPECT_TRUE(trevant_test::read_file(dir / "out/seg_%03d_pid_257.adts") == once + once);
}

// A file that is no transport stream fails with the sync message; the run
// itself completes.
TEST(TrevantTs, NoTransportStream)
{
    scratch_dir dir;
    trevant_test::write_file(dir / "bad.ts", std::string(1000, 'x'));
    const auto r = trevant_test::run_trevant({"-i", dir / "bad.ts"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "ERROR: Lost sync, or did not find sync frame where expected.\n\nvalidation result: FAILED\n");
}

}  // namespace
