// Smooth Streaming inputs of the validator, whole runs of the program: an
// ffmpeg smoothstreaming presentation served by nginx on 127.0.0.1 (every
// stream at every bit rate passes, fetched fragments equal the served
// files, elementary streams decode to the source frames); local client
// manifests with a SMIL server manifest over ismv files (ffmpeg's and a
// third-party one) through the mock server; and bad inputs.
#include "ffmpeg_frames.h"
#include "local_nginx.h"
#include "smooth_manifests.h"
#include "test_files.h"
#include "quillon_run.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::write_file;

const fs::path k_smooth = fs::path(QUILLON_TEST_DATA_DIR) / "smooth";
const fs::path k_ss = k_smooth / "ss";
const fs::path k_ismv = fs::path(QUILLON_SMOOTH_MOCK_DATA_DIR) / "av.ismv";
const char* const k_bbb = "shaka-packager/media/test/data/BigBuckBunny_10s.ismv";

struct run_result_t {
    int status;
    std::string out;
};

// Merges the exit status with stdout followed by stderr, so a search finds a message from either
// stream, but the text of the two streams is not interleaved in the order it was printed.
run_result_t run(const std::vector<std::string>& args)
{
    const quillon_test::run_result q = quillon_test::run_quillon(args);
    return {q.status, q.out + q.err};
}

size_t count(const std::string& text, const std::string& part)
{
    size_t c = 0;
    // Each search restarts one character past the last match, so overlapping matches count: "aaa"
    // holds "aa" twice. An empty part matches at every position, giving text.size() + 1.
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++c;
    }
    return c;
}

using tsup::have_ffmpeg;

// The frames of the file's first stream of that kind ("v" or "a").
std::vector<std::string> framemd5(const fs::path& input, const char* kind)
{
    // "-map 0:v:0" or "0:a:0" picks the first video or audio stream of the only input, and the
    // path is shell-quoted because it ends up in a command line.
    return tsup::ffmpeg_frames("-i " + tsup::shell_quote(input.string()) + " -map 0:" + kind + ":0");
}

class SmoothRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name make the folder unique across parallel test processes
        // and across tests. It is removed first so leftovers of an earlier crashed run cannot
        // satisfy or break the checks.
        dir = fs::temp_directory_path() / ("vlr_qsmooth_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = (dir / "out").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // No file of the run outside the output folder and the inputs.
    void expect_only_in(const std::vector<fs::path>& allowed)
    {
        // A path counts as inside when its string starts with the output folder or with an allowed
        // path (rfind at position 0 is a prefix test). With an empty list, only the output folder
        // and what lies under it may exist in the test folder.
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            bool inside = e.path().string().rfind(out, 0) == 0;
            for (const fs::path& a : allowed) {
                inside = inside || e.path().string().rfind(a.string(), 0) == 0;
            }
            EXPECT_TRUE(inside) << e.path();
        }
    }

    fs::path dir;
    std::string out;
};

// ---------------------------------------------------------------------------
// The ffmpeg presentation over HTTP.

class RemoteSmooth : public SmoothRun {
protected:
    // The nginx instance is shared by every test of the suite, so it is deleted only once they
    // have all run.
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    static tsup::local_nginx* server()
    {
        // The first call creates and starts nginx, and started_ remembers the outcome, so later
        // tests neither retry a failed start nor copy the sites again. The object is kept after a
        // failed start so the first test can report its error().
        if (nginx_ == nullptr) {
            nginx_ = new tsup::local_nginx;
            started_ = nginx_->start();
            if (started_) {
                fs::copy(k_ss, nginx_->www() / "ss", fs::copy_options::recursive);
                // The same presentation under the lower-case manifest name.
                fs::copy(k_ss, nginx_->www() / "lower", fs::copy_options::recursive);
                // The same files served under "/lower" with the manifest renamed, so the run must
                // accept the lower-case "manifest" ending of the URL.
                fs::rename(nginx_->www() / "lower" / "Manifest", nginx_->www() / "lower" / "manifest");
                // A manifest whose fragments are not there.
                fs::create_directories(nginx_->www() / "nofrag");
                // Only the manifest is copied into "/nofrag", so every fragment request gets a
                // 404.
                fs::copy(k_ss / "Manifest", nginx_->www() / "nofrag" / "Manifest");
            }
        }
        return started_ ? nginx_ : nullptr;
    }
    static tsup::local_nginx* nginx_;
    static bool started_;
};
tsup::local_nginx* RemoteSmooth::nginx_ = nullptr;
bool RemoteSmooth::started_ = false;

// What each stream and bit rate of the presentation fetches: the file name
// prefix in the output folder and the served folder.
struct served_stream_t {
    const char* prefix;   // "<name>_<bit rate>"
    const char* folder;   // "QualityLevels(<bit rate>)"
    const char* name;     // track name in Fragments(...)
    // The time in each served "Fragments(<name>=<time>)" file name, in fetch order. Entry k pairs
    // with "<prefix>_segment_<k>.m4s" in the output folder.
    std::vector<uint64_t> starts;
};
// Two video bit rates and one audio bit rate: the three stream and bit rate pairs behind the three
// expected "Summary: PASS" lines.
const std::vector<served_stream_t> k_served = {
    {"video_49256", "QualityLevels(49256)", "video", {0, 5000000, 10000000, 15000000}},
    {"video_31428", "QualityLevels(31428)", "video", {0, 5000000, 10000000, 15000000}},
    {"audio_24048", "QualityLevels(24048)", "audio", {0, 5108390, 10216780, 15325170}},
};

TEST_F(RemoteSmooth, EveryStreamAtEveryBitRatePassesWithTheServedFragments)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        // nginx_ is non-null here only when start() failed, so its error() says why.
        GTEST_SKIP() << "no nginx: " << (nginx_ != nullptr ? nginx_->error() : std::string());
    }
    const run_result_t r = run({"--input", srv->url("/ss/Manifest"), "--output-folder", out});
    EXPECT_EQ(r.status, 0) << r.out;
    // The PIFF header must be followed directly by the client manifest URL exactly as given on the
    // command line.
    EXPECT_NE(r.out.find("[DEMUX]: ======================================== PIFF Info "
                         "========================================\n[DEMUX]: Client Manifest: " +
                         srv->url("/ss/Manifest") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Validate Stream 0, Bitrate #0: 49256 bps\n"), std::string::npos);
    EXPECT_NE(r.out.find("Validate Stream 0, Bitrate #1: 31428 bps\n"), std::string::npos);
    EXPECT_NE(r.out.find("Validate Stream 1, Bitrate #0: 24048 bps\n"), std::string::npos);
    // One verdict per stream and bit rate pair, all of them passing.
    EXPECT_EQ(count(r.out, "Summary: PASS"), 3u) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 0u) << r.out;
    EXPECT_EQ(read_file(fs::path(out) / "local.ismc"), read_file(k_ss / "Manifest"));
    for (const served_stream_t& s : k_served) {
        for (size_t k = 0; k < s.starts.size(); ++k) {
            // For example, "video_49256_segment_1.m4s" must equal
            // "QualityLevels(49256)/Fragments(video=5000000)" byte for byte.
            const fs::path fetched =
                fs::path(out) / (std::string(s.prefix) + "_segment_" + std::to_string(k) + ".m4s");
            const fs::path served =
                k_ss / s.folder / ("Fragments(" + std::string(s.name) + "=" + std::to_string(s.starts[k]) + ")");
            EXPECT_EQ(read_file(fetched), read_file(served)) << fetched;
            // Equality alone would also hold if both reads came back empty, so each fetched
            // fragment must also hold bytes.
            EXPECT_FALSE(read_file(fetched).empty()) << fetched;
        }
    }
    // The input is a URL, so nothing outside the output folder may be written.
    expect_only_in({});

    // Skipping here still keeps the verdicts of the checks above, so only the decode comparison
    // needs ffmpeg.
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    // Each bit rate's H.264 output decodes to its source's frames, the AAC
    // output to the source's audio frames.
    const std::map<std::string, std::string> video = {{"video_49256.h264", "v100k.mp4"},
                                                      {"video_31428.h264", "v50k.mp4"}};
    // Each bit rate's H.264 output must decode to the same per-frame hashes as the source it was
    // encoded from.
    for (const auto& [es, source] : video) {
        const auto src = framemd5(k_smooth / "source" / source, "v");
        ASSERT_FALSE(src.empty());
        EXPECT_EQ(framemd5(fs::path(out) / es, "v"), src) << es;
    }
    std::string adts;
    // The ADTS file name is not fixed, so any ".adts" file in the output folder is taken; if
    // several exist, the last one listed wins.
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".adts") {
            adts = e.path().string();
        }
    }
    ASSERT_FALSE(adts.empty());
    const auto audio = framemd5(k_smooth / "source" / "a.m4a", "a");
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(framemd5(adts, "a"), audio);
}

TEST_F(RemoteSmooth, LowerCaseManifestNameAndDisabledOutput)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        GTEST_SKIP() << "no nginx";
    }
    const run_result_t r =
        run({"--input", srv->url("/lower/manifest"), "--output-folder", out, "--disable-es-output"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), 3u) << r.out;
    EXPECT_EQ(read_file(fs::path(out) / "local.ismc"), read_file(k_ss / "Manifest"));
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_TRUE(e.path().extension() == ".m4s" || e.path().filename() == "local.ismc") << e.path();
    }
}

TEST_F(RemoteSmooth, MissingFragmentsFailEveryStream)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        GTEST_SKIP() << "no nginx";
    }
    const run_result_t r = run({"--input", srv->url("/nofrag/Manifest"), "--output-folder", out});
    // Fetch failures fail each stream but not the run, so the exit status stays 0 while all three
    // verdicts are FAILED.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 3u) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), 0u) << r.out;
    EXPECT_NE(r.out.find("404"), std::string::npos) << r.out;
    expect_only_in({});
}

TEST_F(RemoteSmooth, MissingManifestEndsTheRun)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        GTEST_SKIP() << "no nginx";
    }
    const run_result_t r = run({"--input", srv->url("/absent/Manifest"), "--output-folder", out});
    // Without a client manifest the run stops with status 1 before any movie is described.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("404"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Movie Info"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Local client manifests through the mock server.

// Writes the manifests for a copy of the media in the test folder.
tsup::smooth_manifests_t manifests_for(const fs::path& media, const fs::path& folder,
                                       const std::vector<std::string>& names = {})
{
    // The media is copied next to the manifests made for it, so the server manifest can refer to a
    // copy inside the test folder. Overwriting lets a folder be reused.
    fs::create_directories(folder);
    const fs::path copy = folder / media.filename();
    fs::copy_file(media, copy, fs::copy_options::overwrite_existing);
    tsup::smooth_manifest_options_t options;
    options.names = names;
    tsup::smooth_manifests_t m;
    // An empty error string means success. EXPECT rather than ASSERT lets the test go on, so
    // callers check m.media.tracks themselves before using it.
    const std::string err = tsup::write_smooth_manifests(copy.string(), options, &m);
    EXPECT_EQ(err, "");
    return m;
}

TEST_F(SmoothRun, LocalFfmpegIsmvPassesEveryStreamAndDecodesToItsFrames)
{
    const tsup::smooth_manifests_t m = manifests_for(k_ismv, dir / "pres");
    // av.ismv holds one video and one audio track, hence two verdicts below.
    ASSERT_EQ(m.media.tracks.size(), 2u);
    const run_result_t r = run({"--input", m.ismc, "--server-manifest", m.ism, "--output-folder", out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Mockup Server Manifest: " + m.ism + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 0u) << r.out;
    // One fragment file per chunk of each track, each starting with its
    // "moof".
    for (const tsup::smooth_track_t& t : m.media.tracks) {
        for (size_t k = 0; k < t.chunks.size(); ++k) {
            const fs::path f = fs::path(out) / (t.name + "_" + std::to_string(t.bitrate) + "_segment_" +
                                                std::to_string(k) + ".m4s");
            const std::string bytes = read_file(f);
            // At least 8 bytes are needed so that bytes 4 to 7, the type of the first box after
            // its 32-bit size, can be read.
            ASSERT_GE(bytes.size(), 8u) << f;
            EXPECT_EQ(bytes.substr(4, 4), "moof") << f;
        }
    }
    // The inputs and manifests live in "pres", so files there are allowed besides the output
    // folder.
    expect_only_in({dir / "pres"});
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    std::string es;
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".h264") {
            es = e.path().string();
        }
    }
    ASSERT_FALSE(es.empty());
    const auto src = framemd5(k_ismv, "v");
    ASSERT_FALSE(src.empty());
    EXPECT_EQ(framemd5(es, "v"), src);
}

TEST_F(SmoothRun, LocalThirdPartyIsmvPassesEveryStream)
{
    VLR_TESTMEDIA_OR_SKIP(bbb, k_bbb);
    const tsup::smooth_manifests_t m = manifests_for(bbb, dir / "pres");
    ASSERT_FALSE(m.media.tracks.empty());
    const run_result_t r = run({"--input", m.ismc, "--server-manifest", m.ism, "--output-folder", out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), m.media.tracks.size()) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 0u) << r.out;
}

TEST_F(SmoothRun, NamesWithSeparatorsStayInTheOutputFolder)
{
    // The video track is named "../../escape/v" and the audio track "..", to check that names
    // cannot lead output files out of the output folder.
    const tsup::smooth_manifests_t m = manifests_for(k_ismv, dir / "pres", {"../../escape/v", ".."});
    const run_result_t r = run({"--input", m.ismc, "--server-manifest", m.ism, "--output-folder", out});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), 2u) << r.out;
    const tsup::smooth_track_t& v = m.media.tracks[0];
    // Each "/" of the name becomes "_" while the dots stay, giving ".._.._escape_v_<bit
    // rate>_segment_0.m4s".
    EXPECT_TRUE(fs::exists(fs::path(out) / (".._.._escape_v_" + std::to_string(v.bitrate) + "_segment_0.m4s")));
    // The elementary-stream output is named after the stream, made safe too.
    EXPECT_TRUE(fs::exists(fs::path(out) / (".._.._escape_v_" + std::to_string(v.bitrate) + ".h264")));
    const tsup::smooth_track_t& a = m.media.tracks[1];
    // A name made only of dots, "..", becomes "__"; with the "_" before the bit rate that gives
    // "___<bit rate>".
    EXPECT_TRUE(fs::exists(fs::path(out) / ("___" + std::to_string(a.bitrate) + "_segment_0.m4s")));
    // Resolved from the output folder dir/out, one "../" would reach dir and two would reach the
    // temporary folder, so neither may have gained an "escape" entry.
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape"));
    expect_only_in({dir / "pres"});
}

// ---------------------------------------------------------------------------
// Bad inputs: a defined exit status and a message.

TEST_F(SmoothRun, ClientManifestWithoutServerManifestEndsAfterTheHeader)
{
    // A local client manifest with no --server-manifest: the run must print the PIFF header, then
    // the error, then end with status 1.
    const run_result_t r = run({"--input", (k_ss / "Manifest").string() + ".ismc", "--output-folder", out});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string header =
        "[DEMUX]: ======================================== PIFF Info ========================================\n";
    ASSERT_NE(r.out.find(header), std::string::npos) << r.out;
    const size_t at = r.out.find("[DEMUX]: ERROR: Missing --server-manifest option\n");
    EXPECT_NE(at, std::string::npos) << r.out;
    // The error must come after the header, so the header is printed before the option is checked.
    EXPECT_GT(at, r.out.find(header));
    EXPECT_NE(r.out.find("FAILED: src/quillon: "), std::string::npos);
    // The failed condition is printed with a "FAILED: src/quillon: " prefix, and both parts are
    // expected in the output.
    EXPECT_NE(r.out.find(": data.options.server_manifest != NULL\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Movie Info"), std::string::npos);
}

struct bad_case_t {
    const char* name;
    // Only the first "@" of each argument is replaced: "@/pres/ok.ismc" becomes "<test
    // folder>/pres/ok.ismc".
    std::vector<std::string> args;  // "@" stands for the test folder
    int status;
    const char* message;
};
// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const bad_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class BadSmooth : public SmoothRun, public ::testing::WithParamInterface<bad_case_t> {};

TEST_P(BadSmooth, EndsWithStatusAndMessage)
{
    const bad_case_t& c = GetParam();
    // bad.ismc has an MPD root, ok.ismc is the served presentation's manifest, and nosrc.ism is a
    // SMIL server manifest whose one video entry has no source file.
    write_file(dir / "pres" / "bad.ismc", "<MPD/>");
    write_file(dir / "pres" / "ok.ismc", read_file(k_ss / "Manifest"));
    write_file(dir / "pres" / "nosrc.ism", "<smil><body><switch><video systemBitrate='49256'><param name='trackName' "
                                            "value='video'/><param name='trackID' value='1'/></video></switch></body>"
                                            "</smil>");
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (const size_t at = a.find('@'); at != std::string::npos) {
            a.replace(at, 1, dir.string());
        }
        args.push_back(a);
    }
    // The output folder is appended after the case's own arguments, so each case lists only its
    // inputs.
    args.insert(args.end(), {"--output-folder", out});
    const run_result_t r = run(args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // No bad input may let any stream pass.
    EXPECT_EQ(r.out.find("Summary: PASS"), std::string::npos) << r.out;
    expect_only_in({dir / "pres"});
}

// The lambda names each instance after its case name, so each name must stay a valid gtest name:
// letters, digits and "_".
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadSmooth,
    ::testing::Values(
        // A remote client manifest URL without any "/".
        bad_case_t{"url_without_slash", {"--input", "httpmovie.ismc"}, 1, "missing '/'"},
        bad_case_t{"not_a_client_manifest",
                   {"--input", "@/pres/bad.ismc", "--server-manifest", "@/pres/nosrc.ism"},
                   1,
                   "Is not of type <SmoothStreamingMedia>"},
        bad_case_t{"client_manifest_absent",
                   {"--input", "@/pres/absent.ismc", "--server-manifest", "@/pres/nosrc.ism"},
                   1,
                   "Error opening client manifest"},
        // Every stream fails to fetch its first fragment; the run goes on.
        bad_case_t{"server_manifest_absent",
                   {"--input", "@/pres/ok.ismc", "--server-manifest", "@/pres/absent.ism"},
                   0,
                   "Failed to open server manifest"},
        bad_case_t{"server_manifest_without_src",
                   {"--input", "@/pres/ok.ismc", "--server-manifest", "@/pres/nosrc.ism"},
                   0,
                   "could not read the file source"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
