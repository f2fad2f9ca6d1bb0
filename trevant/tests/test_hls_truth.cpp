// Truthful verdicts over real presentations: AES-128 segments made by
// ffmpeg (key in a local file or served over HTTP by nginx on 127.0.0.1,
// with and without an explicit IV, and with a wrong key), playlists whose
// names collide, and the verdict rules held over every playlist and
// transport stream of the test data and the third-party media.
#include "trevant.h"
#include "trevant_test_util.h"

#include "ffmpeg_frames.h"
#include "local_nginx.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace trevant_test;
using tsup::have_ffmpeg;

const std::string k_data = TREVANT_DATA_DIR;
const std::string k_media = tsup::testmedia_dir().string();
const std::string k_key = std::string("0123456789abcdef0123456789abcdef");

std::map<std::string, std::string> folder_contents(const fs::path& root)
{
    std::map<std::string, std::string> m;
    for (const std::string& name : files_under(root)) {
        m[name] = read_file((root / name).string());
    }
    return m;
}

std::string hex_bytes(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// An AES-128 presentation of the clear h264_aac segments, made by ffmpeg:
// the key file at key_path, the key URI written in the playlist, and an IV
// or none (the media sequence number then).
bool make_encrypted(const fs::path& dir, const std::string& key_uri, const std::string& iv)
{
    fs::create_directories(dir);
    write_file(dir / "enc.key", hex_bytes(k_key));
    write_file(dir / "key_info", key_uri + "\n" + (dir / "enc.key").string() + "\n" + iv + (iv.empty() ? "" : "\n"));
    const std::string cmd = "cd " + shell_quote(dir.string()) + " && ffmpeg -nostdin -loglevel error -y -i " +
                            shell_quote(k_data + "/ts/h264_aac.ts") +
                            " -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_key_info_file key_info "
                            "-hls_segment_filename 'seg_%03d.ts' index.m3u8";
    return std::system(cmd.c_str()) == 0 && fs::exists(dir / "index.m3u8");
}

// The clear run of the same segments, for the outputs to compare with.
std::map<std::string, std::string> clear_outputs(const fs::path& work)
{
    const fs::path clear = work / "clear";
    fs::create_directories(clear);
    const std::string cmd = "cd " + shell_quote(clear.string()) + " && ffmpeg -nostdin -loglevel error -y -i " +
                            shell_quote(k_data + "/ts/h264_aac.ts") +
                            " -c copy -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename 'seg_%03d.ts' "
                            "index.m3u8";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const run_result r = run_trevant({"-i", "clear/index.m3u8", "-o", "clear_out"}, work.string());
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    return folder_contents(work / "clear_out");
}

struct aes_case {
    const char* name;
    const char* iv;  // "" : from the media sequence number
};

class Aes128 : public testing::TestWithParam<aes_case> {};

TEST_P(Aes128, LocalKeyDecryptsToTheClearOutputs)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    scratch_dir work;
    ASSERT_TRUE(make_encrypted(work.path() / "enc", "enc.key", GetParam().iv));
    const run_result r = run_trevant({"-i", "enc/index.m3u8", "-o", "enc_out"}, work.str());
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const auto clear = clear_outputs(work.path());
    ASSERT_FALSE(clear.empty());
    EXPECT_EQ(folder_contents(work.path() / "enc_out"), clear);
}

TEST_P(Aes128, KeyServedOverHttp)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    tsup::local_nginx server;
    if (!server.start()) {
        GTEST_SKIP() << "nginx cannot start: " << server.error();
    }
    scratch_dir work;
    tsup::write_text(server.www() / "keys/enc.key", hex_bytes(k_key));
    ASSERT_TRUE(make_encrypted(work.path() / "enc", server.url("/keys/enc.key"), GetParam().iv));
    const run_result r = run_trevant({"-i", "enc/index.m3u8", "-o", "enc_out"}, work.str());
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    EXPECT_EQ(folder_contents(work.path() / "enc_out"), clear_outputs(work.path()));
}

INSTANTIATE_TEST_SUITE_P(Iv, Aes128,
                         testing::Values(aes_case{"ExplicitIv", "000102030405060708090a0b0c0d0e0f"},
                                         aes_case{"IvFromSequenceNumber", ""}),
                         [](const testing::TestParamInfo<aes_case>& info) { return info.param.name; });

TEST(Aes128Errors, WrongKeyNamesTheSegmentAndFails)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    scratch_dir work;
    ASSERT_TRUE(make_encrypted(work.path() / "enc", "enc.key", ""));
    write_file(work.path() / "enc/enc.key", std::string(16, 'w'));
    const run_result r = run_trevant({"-i", "enc/index.m3u8", "-e"}, work.str());
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.out.find("ERROR: enc/seg_000.ts cannot be decrypted with the key enc/enc.key"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nvalidation result: FAILED\n"), std::string::npos) << r.out;
}

TEST(Aes128Errors, MissingKeyIsNotValidated)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    scratch_dir work;
    ASSERT_TRUE(make_encrypted(work.path() / "enc", "enc.key", ""));
    fs::remove(work.path() / "enc/enc.key");
    const run_result r = run_trevant({"-i", "enc/index.m3u8", "-e"}, work.str());
    EXPECT_EQ(r.status, 66);
    EXPECT_NE(r.out.find("ERROR: The key enc/enc.key of enc/seg_000.ts cannot be read."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nvalidation result: NOT VALIDATED\n"), std::string::npos) << r.out;
}

// Two variants whose playlists share a base name write two distinct,
// complete sets of files: the first keeps its name, the second carries its
// place in the master playlist.
TEST(OutputNames, CollidingVariantsWriteDistinctCompleteSets)
{
    scratch_dir work;
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(work.path() / folder);
        for (const auto& e : fs::directory_iterator(k_data + "/h264_aac")) {
            fs::copy_file(e.path(), work.path() / folder / e.path().filename());
        }
    }
    // BANDWIDTH: above the measured peak segment bit rate (78208 bit/s)
    // and less than twice it.
    write_file(work.path() / "master.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"avc1.4d500b,mp4a.40.2\"\na/index.m3u8\n"
               "#EXT-X-STREAM-INF:BANDWIDTH=100000,CODECS=\"avc1.4d500b,mp4a.40.2\"\nb/index.m3u8\n");
    const run_result r = run_trevant({"-i", "master.m3u8", "-o", "out"}, work.str());
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    const run_result one = run_trevant({"-i", "a/index.m3u8", "-o", "one"}, work.str());
    const auto single = folder_contents(work.path() / "one");
    ASSERT_FALSE(single.empty());
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : single) {
        expected[name] = bytes;
        expected["index_variant1" + name.substr(std::string("index").size())] = bytes;
    }
    EXPECT_EQ(folder_contents(work.path() / "out"), expected);
}

// Every playlist and transport stream of the test data and of the
// third-party media: each run's JSON report matches its console and holds
// the verdict rules (see trevant_test_util.h). The low-latency playlists
// (kept without an extension) are copied in beside nothing, as a new user
// would try them; with their segments absent they are not PASSED.
std::vector<fs::path> inputs_under(const fs::path& root)
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::exists(root, ec)) {
        return found;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".m3u8" || ext == ".ts")) {
            found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(VerdictRules, HoldOverTheTestData)
{
    const auto inputs = inputs_under(k_data);
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        run_trevant({"-i", p.string()});
    }
}

TEST(VerdictRules, HoldOverTheThirdPartyMedia)
{
    if (!fs::exists(k_media)) {
        GTEST_SKIP() << tsup::testmedia_not_found(k_media);
    }
    const auto inputs = inputs_under(k_media);
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        run_trevant({"-i", p.string()});
    }
}

TEST(VerdictRules, LowLatencyPlaylistsWithoutSegmentsAreNotPassed)
{
    const fs::path folder = fs::path(k_media) / "androidx-media/media/m3u8";
    if (!fs::exists(folder)) {
        GTEST_SKIP() << tsup::testmedia_not_found(folder);
    }
    size_t seen = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("live_low_latency_", 0) != 0 || name.find("multivariant") != std::string::npos) {
            continue;
        }
        SCOPED_TRACE(name);
        scratch_dir work;
        fs::copy_file(e.path(), work.path() / (name + ".m3u8"));
        const run_result r = run_trevant({"-i", name + ".m3u8", "-e"}, work.str());
        EXPECT_EQ(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nvalidation result: NOT VALIDATED\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 66);
        ++seen;
    }
    EXPECT_GT(seen, 10u);
}

}  // namespace

namespace {

// A media segment may open with its type, an index, an event message or a
// producer reference time box (ISO/IEC 14496-12, ISO/IEC 23000-19).
struct probe_case {
    const char* name;
    std::string bytes;
    int32_t kind;
};

class Probe : public testing::TestWithParam<probe_case> {};

TEST_P(Probe, KindFromFirstBytes)
{
    const std::string& b = GetParam().bytes;
    EXPECT_EQ(hls_probe_bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size()), GetParam().kind);
}

std::string head(const char* type)
{
    return std::string("\0\0\0\x10", 4) + type + std::string(8, '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Segments, Probe,
    testing::Values(probe_case{"Ftyp", head("ftyp"), HLS_FILE_MP4}, probe_case{"Styp", head("styp"), HLS_FILE_MP4},
                    probe_case{"Moof", head("moof"), HLS_FILE_MP4}, probe_case{"Sidx", head("sidx"), HLS_FILE_MP4},
                    probe_case{"Emsg", head("emsg"), HLS_FILE_MP4}, probe_case{"Prft", head("prft"), HLS_FILE_MP4},
                    probe_case{"Mdat", head("mdat"), -1}, probe_case{"Ts", std::string("\x47\x40\x00\x10", 4), HLS_FILE_TS},
                    probe_case{"Id3", std::string("ID3\x04", 4), HLS_FILE_PACKED_AUDIO},
                    probe_case{"Playlist", "#M3U8", HLS_FILE_PLAYLIST}, probe_case{"TooShort", "\0\0\0", -1}),
    [](const testing::TestParamInfo<probe_case>& info) { return info.param.name; });

}  // namespace
