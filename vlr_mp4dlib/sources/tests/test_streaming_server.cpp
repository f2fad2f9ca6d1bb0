// The server objects: file_copy and the DASH mock server on local files,
// the HTTP connection against a real nginx (started here on 127.0.0.1 with a
// generated configuration) and against one-shot socket servers that
// misbehave, URL reference resolution and credential redaction.
#include "test_files.h"
#include "testmedia.h"
#include "test_temp.h"
#include "streaming_server.h"
#include "util.h"
#include "local_nginx.h"
#include "one_shot_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace fs = std::filesystem;

namespace {

using tsup::pattern_bytes;
using tsup::read_file;
using tsup::write_file;

// ---------------------------------------------------------------------------
// Helpers

fs::path make_temp_dir(const std::string& tag)
{
    return tsup::test_temp_dir("vlr_srv", tag);
}

// Result and console output of one call.
struct call_output_t {
    int result = 0;
    std::string out;
    std::string err;
};

template <typename F>
call_output_t capture(F&& f)
{
    call_output_t r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.result = f();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// Byte-for-byte comparison that reports sizes and the first difference
// instead of printing binary contents.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
        ++i;
    }
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                         << ", first difference at offset " << i;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct server_deleter {
    void operator()(http_server* s) const { http_server_destroy(s); }
};
using server_ptr = std::unique_ptr<http_server, server_deleter>;

// ---------------------------------------------------------------------------
// file_copy

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("copy");
        small = pattern_bytes(150, 1);
        large = pattern_bytes(200000, 2);  // several copy chunks
        write_file(dir / "small.bin", small);
        write_file(dir / "large.bin", large);
        write_file(dir / "empty.bin", "");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string src(const char* name) const { return (dir / name).string(); }

    fs::path dir;
    std::string small;
    std::string large;
};

struct copy_case_t {
    const char* name;
    const char* file;
    const char* range;    // null: whole file
    size_t from;          // expected copy: bytes [from, to) of the file
    size_t to;
};

void PrintTo(const copy_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class FileCopyRanges : public FileCopy, public ::testing::WithParamInterface<copy_case_t> {};

TEST_P(FileCopyRanges, CopiesExactlyTheRequestedBytes)
{
    const copy_case_t& c = GetParam();
    const std::string whole = read_file(src(c.file));
    const std::string dst = (dir / "out.bin").string();
    ASSERT_EQ(file_copy(src(c.file).c_str(), c.range, dst.c_str()), 0);
    EXPECT_TRUE(same_bytes(read_file(dst), whole.substr(c.from, c.to - c.from)));
}

const copy_case_t k_copy_cases[] = {
    {"WholeSmallFile", "small.bin", nullptr, 0, 150},
    {"WholeLargeFile", "large.bin", nullptr, 0, 200000},
    {"WholeEmptyFile", "empty.bin", nullptr, 0, 0},
    {"FirstByte", "small.bin", "0-0", 0, 1},
    {"LastByte", "small.bin", "149-149", 149, 150},
    {"MiddleRange", "small.bin", "10-19", 10, 20},
    {"RangeAcrossChunks", "large.bin", "65000-140000", 65000, 140001},
    {"RangeEndingPastTheEndCopiesWhatExists", "small.bin", "100-199", 100, 150},
    {"RangeToTheLargestPosition", "small.bin", "140-9223372036854775807", 140, 150},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyRanges, ::testing::ValuesIn(k_copy_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct copy_failure_t {
    const char* name;
    const char* range;
    const char* condition;  // the check named on standard error
    const char* message;    // the message on standard output ("%s": the source)
};

void PrintTo(const copy_failure_t& c, std::ostream* os)
{
    *os << c.name;
}

class FileCopyBadRanges : public FileCopy, public ::testing::WithParamInterface<copy_failure_t> {};

TEST_P(FileCopyBadRanges, FailWithTheirMessageAndLeaveNoFile)
{
    const copy_failure_t& c = GetParam();
    const std::string dst = (dir / "out.bin").string();
    write_file(dst, "an older copy");
    const call_output_t r = capture([&] { return file_copy(src("small.bin").c_str(), c.range, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    std::string message = c.message;
    if (const size_t at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, src("small.bin"));
    }
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: " + message + "\n");
    EXPECT_TRUE(r.err.starts_with("FAILED: src/streaming_server: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string(": ") + c.condition + "\n")) << r.err;
    EXPECT_FALSE(fs::exists(dst));
}

const copy_failure_t k_copy_failures[] = {
    {"LastBelowFirst", "300-200", "bytes_left >= first", "Illegal byte range 300 - 200"},
    {"NoDash", "100", "i < strlen(range)", "Missing '-' in range"},
    {"Empty", "", "i < strlen(range)", "Missing '-' in range"},
    {"OpenEnded", "100-", "range is <first>-<last>", "Illegal byte range '100-'"},
    {"NoFirst", "-100", "range is <first>-<last>", "Illegal byte range '-100'"},
    {"Letters", "a-b", "range is <first>-<last>", "Illegal byte range 'a-b'"},
    {"Signs", "+1-+2", "range is <first>-<last>", "Illegal byte range '+1-+2'"},
    {"Spaces", "1 - 2", "range is <first>-<last>", "Illegal byte range '1 - 2'"},
    {"HeaderInjection", "0-1\r\nX: y", "range is <first>-<last>", "Illegal byte range '0-1\r\nX: y'"},
    {"BeyondFilePositions", "9223372036854775808-9223372036854775809", "range is <first>-<last>",
     "Illegal byte range '9223372036854775808-9223372036854775809'"},
    {"StartsAtTheEnd", "150-160", "first < file_size", "Byte range 150-160 starts past the end of '%s' (150 bytes)"},
    {"StartsPastTheEnd", "1000-2000", "first < file_size",
     "Byte range 1000-2000 starts past the end of '%s' (150 bytes)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileCopyBadRanges, ::testing::ValuesIn(k_copy_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileCopy, MissingSourceFailsAndLeavesNoTarget)
{
    const std::string missing = src("missing.bin");
    const std::string dst = (dir / "out.bin").string();
    const call_output_t r = capture([&] { return file_copy(missing.c_str(), nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: Failed to open '" + missing + "' for reading\n");
    EXPECT_TRUE(contains(r.err, ": f1 != NULL\n")) << r.err;
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(FileCopy, FolderAsSourceFailsInsteadOfCopyingNothing)
{
    fs::create_directories(dir / "folder");
    const std::string dst = (dir / "out.bin").string();
    const call_output_t r = capture([&] { return file_copy(src("folder").c_str(), nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: '" + src("folder") + "' is not a regular file\n");
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(FileCopy, DeviceAsSourceIsRefused)
{
    const std::string dst = (dir / "out.bin").string();
    const call_output_t r = capture([&] { return file_copy("/dev/zero", nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: '/dev/zero' is not a regular file\n");
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(FileCopy, UnwritableTargetFails)
{
    const std::string dst = (dir / "no_such_folder" / "out.bin").string();
    const call_output_t r = capture([&] { return file_copy(src("small.bin").c_str(), nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: Failed to open '" + dst + "' for writing\n");
    EXPECT_TRUE(contains(r.err, ": f2 != NULL\n")) << r.err;
}

// A failed copy removes what it opened, but never a folder in the target's
// place.
TEST_F(FileCopy, FolderAsTargetIsLeftAlone)
{
    fs::create_directories(dir / "target");
    const std::string dst = (dir / "target").string();
    const call_output_t r = capture([&] { return file_copy(src("small.bin").c_str(), nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(fs::is_directory(dir / "target"));
}

TEST_F(FileCopy, ReplacesAnOlderTarget)
{
    const std::string dst = (dir / "out.bin").string();
    write_file(dst, pattern_bytes(5000, 9));
    ASSERT_EQ(file_copy(src("small.bin").c_str(), "0-9", dst.c_str()), 0);
    EXPECT_TRUE(same_bytes(read_file(dst), small.substr(0, 10)));
}

TEST_F(FileCopy, NullArgumentsFail)
{
    const std::string dst = (dir / "out.bin").string();
    EXPECT_EQ(capture([&] { return file_copy(nullptr, nullptr, dst.c_str()); }).result, 1);
    EXPECT_EQ(capture([&] { return file_copy(src("small.bin").c_str(), nullptr, nullptr); }).result, 1);
    EXPECT_FALSE(fs::exists(dst));
}

// ---------------------------------------------------------------------------
// DASH mock server

class DashMock : public FileCopy {};

TEST_F(DashMock, ReadsResourcesBesideTheMpdAndPrintsTheRequest)
{
    write_file(dir / "pres" / "manifest.mpd", "<MPD/>");
    write_file(dir / "pres" / "audio" / "seg 1.m4s", large);
    const std::string mpd = (dir / "pres" / "manifest.mpd").string();
    http_server* raw = nullptr;
    ASSERT_EQ(mockup_dash_server_new(&raw, "mockup.example", mpd.c_str()), 0);
    server_ptr s(raw);
    EXPECT_STREQ(s->host, "mockup.example");
    EXPECT_STREQ(s->path, mpd.c_str());

    const std::string dst = (dir / "out.bin").string();
    call_output_t r = capture([&] { return http_server_get(s.get(), "audio/seg 1.m4s", nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "HTTP GET, URL=\"audio/seg 1.m4s\"\n");
    EXPECT_TRUE(same_bytes(read_file(dst), large));

    r = capture([&] { return http_server_get(s.get(), "audio/seg 1.m4s", "70000-70099", dst.c_str()); });
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(same_bytes(read_file(dst), large.substr(70000, 100)));

    // Resources may lie anywhere relative to the MPD.
    r = capture([&] { return http_server_get(s.get(), "../small.bin", nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(same_bytes(read_file(dst), small));
}

TEST_F(DashMock, MissingResourceAndBadRangeFail)
{
    const std::string mpd = (dir / "manifest.mpd").string();
    http_server* raw = nullptr;
    ASSERT_EQ(mockup_dash_server_new(&raw, "mockup.example", mpd.c_str()), 0);
    server_ptr s(raw);
    const std::string dst = (dir / "out.bin").string();

    call_output_t r = capture([&] { return http_server_get(s.get(), "missing.m4s", nullptr, dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "HTTP GET, URL=\"missing.m4s\"\n[DEMUX]: ERROR: Failed to open '" + dir.string() +
                         "//missing.m4s' for reading\n");
    EXPECT_FALSE(fs::exists(dst));

    r = capture([&] { return http_server_get(s.get(), "small.bin", "300-200", dst.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "[DEMUX]: ERROR: Illegal byte range 300 - 200\n")) << r.out;
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(DashMock, MpdPathWithoutFolderReadsFromTheWorkingDirectory)
{
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    http_server* raw = nullptr;
    ASSERT_EQ(mockup_dash_server_new(&raw, "mockup.example", "manifest.mpd"), 0);
    server_ptr s(raw);
    const std::string dst = (dir / "out.bin").string();
    const call_output_t r = capture([&] { return http_server_get(s.get(), "small.bin", "5-14", dst.c_str()); });
    fs::current_path(old);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(same_bytes(read_file(dst), small.substr(5, 10)));
}

// A published DASH presentation: the initialization segment whole and the
// first bytes of a media segment, as a player would ask for them.
TEST_F(DashMock, ServesAPublishedPresentation)
{
    VLR_TESTMEDIA_OR_SKIP(mpd, "shaka-player/dash-audio-ac3/dash.mpd");
    const fs::path pres = mpd.parent_path();
    http_server* raw = nullptr;
    ASSERT_EQ(mockup_dash_server_new(&raw, "mockup.example", (pres / "dash.mpd").c_str()), 0);
    server_ptr s(raw);
    const std::string dst = (dir / "init.mp4").string();
    const std::string init = read_file(pres / "audio_und_2c_192k_ac3_init.mp4");
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(capture([&] {
                  return http_server_get(s.get(), "audio_und_2c_192k_ac3_init.mp4", nullptr, dst.c_str());
              }).result,
              0);
    EXPECT_TRUE(same_bytes(read_file(dst), init));
    const std::string seg = read_file(pres / "audio_und_2c_192k_ac3_1.mp4");
    ASSERT_GT(seg.size(), 1000u);
    EXPECT_EQ(capture([&] {
                  return http_server_get(s.get(), "audio_und_2c_192k_ac3_1.mp4", "0-999", dst.c_str());
              }).result,
              0);
    EXPECT_TRUE(same_bytes(read_file(dst), seg.substr(0, 1000)));
}

TEST(ServerObject, DispatchersRefuseMissingServersAndOperations)
{
    EXPECT_EQ(http_server_get(nullptr, "a", nullptr, "b"), -1);
    EXPECT_EQ(http_server_destroy(nullptr), -1);
    http_server empty;
    EXPECT_EQ(http_server_get(&empty, "a", nullptr, "b"), -1);
    EXPECT_EQ(http_server_destroy(&empty), -1);
    EXPECT_EQ(http_connection_set_timeouts(&empty, 1, 1), -1);
    EXPECT_EQ(http_connection_set_ca_file(&empty, "/x"), -1);

    const call_output_t r = capture([] { return mockup_dash_server_new(nullptr, "h", "m.mpd"); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: Null input\n");
    EXPECT_TRUE(contains(r.err, ": p_s != NULL\n")) << r.err;
}

// ---------------------------------------------------------------------------
// URL texts

struct resolve_case_t {
    const char* name;
    const char* ref;
    const char* expected;
};

void PrintTo(const resolve_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class ResolveUrl : public ::testing::TestWithParam<resolve_case_t> {};

// The examples of RFC 3986, section 5.4, against its base URI.
TEST_P(ResolveUrl, FollowsTheRfcExamples)
{
    EXPECT_EQ(http_resolve_url("http://a/b/c/d;p?q", GetParam().ref), GetParam().expected);
}

const resolve_case_t k_resolve_cases[] = {
    {"OtherScheme", "g:h", "g:h"},
    {"Relative", "g", "http://a/b/c/g"},
    {"DotRelative", "./g", "http://a/b/c/g"},
    {"TrailingSlash", "g/", "http://a/b/c/g/"},
    {"AbsolutePath", "/g", "http://a/g"},
    {"SchemeRelative", "//g", "http://g"},
    {"QueryOnly", "?y", "http://a/b/c/d;p?y"},
    {"RelativeWithQuery", "g?y", "http://a/b/c/g?y"},
    {"FragmentOnly", "#s", "http://a/b/c/d;p?q#s"},
    {"Empty", "", "http://a/b/c/d;p?q"},
    {"Dot", ".", "http://a/b/c/"},
    {"DotDot", "..", "http://a/b/"},
    {"DotDotSlashG", "../g", "http://a/b/g"},
    {"TwoUp", "../../g", "http://a/g"},
    {"AboveTheRoot", "../../../g", "http://a/g"},
    {"DotSegmentsInAbsolutePath", "/./g", "http://a/g"},
    {"DotsInsideNames", "g..", "http://a/b/c/g.."},
    {"DotInTheMiddle", "./g/.", "http://a/b/c/g/"},
    {"UpAfterDown", "g/../h", "http://a/b/c/h"},
    {"ColonAfterSlash", "./g:h", "http://a/b/c/g:h"},
    {"AbsoluteHttps", "https://cdn.example/x/../y.m4s?t=1", "https://cdn.example/y.m4s?t=1"},
};

INSTANTIATE_TEST_SUITE_P(Rfc3986, ResolveUrl, ::testing::ValuesIn(k_resolve_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveUrlBase, BaseWithoutPath)
{
    EXPECT_EQ(http_resolve_url("http://host", "seg.m4s"), "http://host/seg.m4s");
    EXPECT_EQ(http_resolve_url("http://host:8080/dash/m.mpd", "QualityLevels(800)/Fragments(audio=0)"),
              "http://host:8080/dash/QualityLevels(800)/Fragments(audio=0)");
}

TEST(RedactUrl, DropsUserAndPassword)
{
    EXPECT_EQ(http_redact_url("http://user:secret@host:81/a/b?c=d@e"), "http://host:81/a/b?c=d@e");
    EXPECT_EQ(http_redact_url("//user:secret@host/a"), "//host/a");
    EXPECT_EQ(http_redact_url("http://host/a@b"), "http://host/a@b");
    // Names without an authority have no credentials to hide.
    EXPECT_EQ(http_redact_url("audio@128k.m4s"), "audio@128k.m4s");
}

// ---------------------------------------------------------------------------
// nginx on 127.0.0.1, started once per test process on first use and
// stopped at its end.

using tsup::free_port;
using tsup::local_nginx;

// Redirects, errors, credentials and a folder without range support.
const std::string k_server_locations =
    "    location = /dash/moved.bin { return 302 /media/seg.bin; }\n"
    "    location = /dash/twice.bin { return 301 /dash/moved.bin; }\n"
    "    location = /dash/loop.bin { return 302 /dash/loop.bin; }\n"
    "    location = /dash/to-file.bin { return 302 file:///etc/hostname; }\n"
    "    location = /dash/forbidden.bin { return 403 \"error page body\"; }\n"
    "    location /private/ { auth_basic \"media\"; auth_basic_user_file @PREFIX@/htpasswd; }\n"
    "    location /norange/ { max_ranges 0; alias @PREFIX@/www/media/; }\n";

local_nginx* g_nginx = nullptr;
bool g_nginx_started = false;

// Stops nginx when the test program ends.
class nginx_environment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete g_nginx;
        g_nginx = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const g_nginx_env =
    ::testing::AddGlobalTestEnvironment(new nginx_environment);

// Content the nginx tests fetch.
const std::string& k_seg()
{
    static const std::string s = pattern_bytes(1 << 20, 7);
    return s;
}
const std::string k_manifest = "<?xml version=\"1.0\"?><MPD type=\"static\"/>\n";

local_nginx* nginx_server()
{
    if (g_nginx == nullptr) {
        g_nginx = new local_nginx(k_server_locations);
        g_nginx_started = g_nginx->start();
        if (g_nginx_started) {
            write_file(g_nginx->www() / "dash" / "manifest.mpd", k_manifest);
            write_file(g_nginx->www() / "dash" / "seg.bin", k_seg());
            write_file(g_nginx->www() / "dash" / "with space.bin", k_seg());
            write_file(g_nginx->www() / "media" / "seg.bin", k_seg());
            write_file(g_nginx->www() / "private" / "seg.bin", k_seg().substr(0, 5000));
        }
    }
    return g_nginx_started ? g_nginx : nullptr;
}

class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        ng = nginx_server();
        ASSERT_NE(ng, nullptr) << (g_nginx != nullptr ? g_nginx->error() : std::string());
        ng->clear_access_log();
        dir = make_temp_dir("http");
        local = (dir / "seg.bin").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    server_ptr connect(const std::string& manifest_url)
    {
        http_server* raw = nullptr;
        const call_output_t r = capture([&] { return http_connection_new(&raw, manifest_url.c_str(), dir.c_str()); });
        EXPECT_EQ(r.result, 0) << r.out;
        return server_ptr(raw);
    }

    call_output_t get(http_server* s, const std::string& name, const char* range = nullptr)
    {
        return capture([&] { return http_server_get(s, name.c_str(), range, local.c_str()); });
    }

    local_nginx* ng = nullptr;
    fs::path dir;
    std::string local;
};

TEST_F(Http, ManifestAndWholeSegment)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->host), ng->url("/dash"));
    EXPECT_EQ(std::string(s->path), dir.string());

    const std::string mpd = (dir / "local.mpd").string();
    const call_output_t m = capture([&] { return http_server_get(s.get(), "manifest.mpd", nullptr, mpd.c_str()); });
    EXPECT_EQ(m.result, 0) << m.out;
    EXPECT_EQ(m.out, "HTTP GET \"manifest.mpd\" --> " + mpd + "\n");
    EXPECT_TRUE(same_bytes(read_file(mpd), k_manifest));

    const call_output_t r = get(s.get(), "seg.bin");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg()));
    EXPECT_FALSE(fs::exists(local + ".part"));
}

// The Range header is "bytes=first-last"; nginx answers 206 with the bytes.
TEST_F(Http, ByteRange)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    const call_output_t r = get(s.get(), "seg.bin", "1000-70999");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(r.out, "HTTP GET \"seg.bin\" 1000-70999 --> " + local + "\n");
    EXPECT_TRUE(same_bytes(read_file(local), k_seg().substr(1000, 70000)));
    const std::vector<std::string> log = ng->access_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with(" /dash/seg.bin \"bytes=1000-70999\" 206")) << log[0];
}

// A server that ignores the Range header answers 200 with the whole
// resource; only the requested bytes are kept.
TEST_F(Http, RangeIgnoredByTheServerIsCutOut)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    call_output_t r = get(s.get(), "/norange/seg.bin", "100000-100499");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg().substr(100000, 500)));
    ASSERT_EQ(ng->access_log(1).size(), 1u);
    EXPECT_TRUE(ng->access_log(1)[0].ends_with(" 200")) << ng->access_log(1)[0];

    r = get(s.get(), "/norange/seg.bin", "2000000-2000099");
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(fs::exists(local));
}

TEST_F(Http, ConnectionIsKeptAliveAcrossRequests)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(get(s.get(), "seg.bin", "0-99").result, 0);
    EXPECT_EQ(get(s.get(), "manifest.mpd").result, 0);
    EXPECT_EQ(get(s.get(), "seg.bin").result, 0);
    const std::vector<std::string> log = ng->access_log(3);
    ASSERT_EQ(log.size(), 3u);
    const std::string conn = log[0].substr(0, log[0].find(' '));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].starts_with(conn + " " + std::to_string(i + 1) + " ")) << log[i];
    }
}

struct reference_case_t {
    const char* name;
    const char* ref;  // "@" stands for 127.0.0.1:<port>
    const char* logged_uri;
};

void PrintTo(const reference_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class HttpReferences : public Http, public ::testing::WithParamInterface<reference_case_t> {};

TEST_P(HttpReferences, AreResolvedAgainstTheManifestUrl)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd?token=1"));
    ASSERT_NE(s, nullptr);
    std::string ref = GetParam().ref;
    const std::string authority = ng->url("").substr(std::strlen("http://"));
    if (const size_t at = ref.find('@'); at != std::string::npos) {
        ref.replace(at, 1, authority);
    }
    const call_output_t r = get(s.get(), ref, "0-4095");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg().substr(0, 4096)));
    const std::vector<std::string> log = ng->access_log(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(contains(log[0], std::string(" ") + GetParam().logged_uri + " ")) << log[0];
}

const reference_case_t k_reference_cases[] = {
    {"RelativePath", "seg.bin", "/dash/seg.bin"},
    {"RelativeWithQuery", "seg.bin?x=1/2", "/dash/seg.bin?x=1/2"},
    {"DotDot", "../media/seg.bin", "/media/seg.bin"},
    {"DotSegments", "./sub/../../media/seg.bin", "/media/seg.bin"},
    {"AbsolutePath", "/media/seg.bin", "/media/seg.bin"},
    {"SchemeRelative", "//@/media/seg.bin", "/media/seg.bin"},
    {"AbsoluteUrl", "http://@/media/seg.bin", "/media/seg.bin"},
    {"SpaceInName", "with space.bin", "/dash/with%20space.bin"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpReferences, ::testing::ValuesIn(k_reference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Http, RedirectsAreFollowed)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    const call_output_t r = get(s.get(), "twice.bin");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg()));
    const std::vector<std::string> log = ng->access_log(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].ends_with(" /dash/twice.bin \"-\" 301")) << log[0];
    EXPECT_TRUE(log[1].ends_with(" /dash/moved.bin \"-\" 302")) << log[1];
    EXPECT_TRUE(log[2].ends_with(" /media/seg.bin \"-\" 200")) << log[2];
}

struct http_failure_t {
    const char* name;
    const char* resource;
    const char* range;
    const char* resolved;  // path of the URL the message names
    const char* message;   // what the message says after the URL
};

void PrintTo(const http_failure_t& c, std::ostream* os)
{
    *os << c.name;
}

class HttpFailures : public Http, public ::testing::WithParamInterface<http_failure_t> {};

// A failed fetch names the URL and the reason, and leaves no file: neither
// an error page nor an older file of the same name.
TEST_P(HttpFailures, FailWithAClearMessageAndLeaveNoFile)
{
    const http_failure_t& c = GetParam();
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    write_file(local, "an older copy");
    const call_output_t r = get(s.get(), c.resource, c.range);
    EXPECT_EQ(r.result, 1);
    const std::string line = "[DEMUX]: ERROR: HTTP GET '" + ng->url(c.resolved) + "' " + c.message;
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    EXPECT_TRUE(r.err.starts_with("FAILED: src/streaming_server: ")) << r.err;
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(local + ".part"));
}

const http_failure_t k_http_failures[] = {
    {"NotFound", "missing.bin", nullptr, "/dash/missing.bin", "failed with status 404\n"},
    {"Forbidden", "forbidden.bin", nullptr, "/dash/forbidden.bin", "failed with status 403\n"},
    {"RangePastTheEnd", "seg.bin", "2000000-2000099", "/dash/seg.bin", "failed with status 416\n"},
    {"NoCredentials", "../private/seg.bin", nullptr, "/private/seg.bin", "failed with status 401\n"},
    {"RedirectLoop", "loop.bin", nullptr, "/dash/loop.bin", "failed: Maximum (5) redirects followed"},
    {"RedirectToALocalFile", "to-file.bin", nullptr, "/dash/to-file.bin", "failed: "},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpFailures, ::testing::ValuesIn(k_http_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Http, CredentialsAreSentButNeverPrinted)
{
    const std::string with_user = "http://user:secret@" + ng->url("/private/manifest.mpd").substr(7);
    server_ptr s = connect(with_user);
    ASSERT_NE(s, nullptr);
    call_output_t r = get(s.get(), "seg.bin");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg().substr(0, 5000)));
    r = get(s.get(), "missing.bin");
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "HTTP GET '" + ng->url("/private/missing.bin") + "' failed with status 404"))
        << r.out;
    r = get(s.get(), "http://other:secret@" + ng->url("/private/none.bin").substr(7));
    EXPECT_EQ(r.result, 1);
    EXPECT_FALSE(contains(r.out + r.err, "secret")) << r.out << r.err;
    r = capture([&] {
        http_server* raw = nullptr;
        return http_connection_new(&raw, "user:secret@nowhere", dir.c_str());
    });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: Illegal manifest URL 'nowhere' (missing '/')\n");
}

TEST_F(Http, UnwritableLocalFileFails)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    const std::string bad = (dir / "no_such_folder" / "seg.bin").string();
    const call_output_t r = capture([&] { return http_server_get(s.get(), "seg.bin", nullptr, bad.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "[DEMUX]: ERROR: Failed to open '" + bad + ".part' for writing\n")) << r.out;
}

TEST_F(Http, BadRangeIsRefusedBeforeAnyRequest)
{
    server_ptr s = connect(ng->url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    const call_output_t r = get(s.get(), "seg.bin", "0-1\r\nX-Injected: 1");
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "[DEMUX]: ERROR: Illegal byte range '")) << r.out;
    EXPECT_FALSE(fs::exists(local));
    EXPECT_TRUE(ng->access_log(0).empty());
}

TEST_F(Http, TlsPeersAreVerified)
{
    if (!ng->has_tls()) {
        GTEST_SKIP() << "openssl is needed to make the test certificate";
    }
    server_ptr s = connect(ng->tls_url("/dash/manifest.mpd"));
    ASSERT_NE(s, nullptr);
    // The certificate is self-signed: not trusted by the system's bundle.
    call_output_t r = get(s.get(), "seg.bin", "0-999");
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "HTTP GET '" + ng->tls_url("/dash/seg.bin") + "' failed: ")) << r.out;
    EXPECT_FALSE(fs::exists(local));

    ASSERT_EQ(http_connection_set_ca_file(s.get(), ng->ca_file().c_str()), 0);
    r = get(s.get(), "seg.bin", "0-999");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(same_bytes(read_file(local), k_seg().substr(0, 1000)));
}

// ---------------------------------------------------------------------------
// Servers that misbehave: one connection on 127.0.0.1, answered badly.

using tsup::misbehaviour;
using tsup::one_shot_server;

struct misbehaviour_case_t {
    const char* name;
    misbehaviour how;
    const char* message;  // part of curl's description of the failure
};

void PrintTo(const misbehaviour_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class HttpMisbehavingServer : public ::testing::TestWithParam<misbehaviour_case_t> {};

TEST_P(HttpMisbehavingServer, IsAFailedFetchNotAHang)
{
    const fs::path dir = make_temp_dir("bad");
    const std::string local = (dir / "seg.bin").string();
    one_shot_server srv(GetParam().how);
    ASSERT_GT(srv.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "/dash/manifest.mpd";
    http_server* raw = nullptr;
    ASSERT_EQ(capture([&] { return http_connection_new(&raw, url.c_str(), dir.c_str()); }).result, 0);
    server_ptr s(raw);
    ASSERT_EQ(http_connection_set_timeouts(s.get(), 5, 1), 0);
    const call_output_t r = capture([&] { return http_server_get(s.get(), "seg.bin", nullptr, local.c_str()); });
    EXPECT_EQ(r.result, 1);
    const std::string line = "[DEMUX]: ERROR: HTTP GET 'http://127.0.0.1:" + std::to_string(srv.port()) +
                             "/dash/seg.bin' failed: ";
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    EXPECT_TRUE(contains(r.out, GetParam().message)) << r.out;
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(local + ".part"));
    fs::remove_all(dir);
}

const misbehaviour_case_t k_misbehaviours[] = {
    {"ClosesAtOnce", misbehaviour::close_at_once, "Empty reply from server"},
    {"TruncatedBody", misbehaviour::truncated_body, "transfer closed with 99986 bytes remaining"},
    {"NotHttp", misbehaviour::garbage, "(status 0)"},
    {"Stalls", misbehaviour::stall, "too slow"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpMisbehavingServer, ::testing::ValuesIn(k_misbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpConnection, NobodyListening)
{
    const fs::path dir = make_temp_dir("closed");
    const std::string local = (dir / "seg.bin").string();
    const int port = free_port();  // nobody listens there
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/m.mpd";
    http_server* raw = nullptr;
    ASSERT_EQ(capture([&] { return http_connection_new(&raw, url.c_str(), dir.c_str()); }).result, 0);
    server_ptr s(raw);
    const call_output_t r = capture([&] { return http_server_get(s.get(), "seg.bin", nullptr, local.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, "HTTP GET 'http://127.0.0.1:" + std::to_string(port) + "/seg.bin' failed: ")) << r.out;
    EXPECT_FALSE(fs::exists(local));
    fs::remove_all(dir);
}

struct bad_manifest_url_t {
    const char* name;
    const char* url;
    const char* condition;
    const char* message;
};

void PrintTo(const bad_manifest_url_t& c, std::ostream* os)
{
    *os << c.name;
}

class HttpConnectionNew : public ::testing::TestWithParam<bad_manifest_url_t> {};

TEST_P(HttpConnectionNew, RefusesUrlsItCannotFetchFrom)
{
    http_server* raw = reinterpret_cast<http_server*>(&raw);  // must be cleared
    const call_output_t r = capture([&] { return http_connection_new(&raw, GetParam().url, "out/"); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(r.out, std::string("[DEMUX]: ERROR: ") + GetParam().message + "\n");
    EXPECT_TRUE(r.err.ends_with(std::string(": ") + GetParam().condition + "\n")) << r.err;
}

const bad_manifest_url_t k_bad_manifest_urls[] = {
    {"NoSlash", "manifest.mpd", "i >= 0", "Illegal manifest URL 'manifest.mpd' (missing '/')"},
    {"SlashOnlyInQuery", "manifest.mpd?a=/b", "i >= 0", "Illegal manifest URL 'manifest.mpd?a=/b' (missing '/')"},
    {"NotHttp", "ftp://host/dir/manifest.mpd", "url is http://... or https://...",
     "Illegal manifest URL 'ftp://host/dir/manifest.mpd' (not an http:// or https:// URL)"},
    {"LocalFile", "file:///tmp/manifest.mpd", "url is http://... or https://...",
     "Illegal manifest URL 'file:///tmp/manifest.mpd' (not an http:// or https:// URL)"},
    {"NoHost", "http:/dir/manifest.mpd", "url is http://... or https://...",
     "Illegal manifest URL 'http:/dir/manifest.mpd' (not an http:// or https:// URL)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpConnectionNew, ::testing::ValuesIn(k_bad_manifest_urls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpConnection, NullOutArgument)
{
    const call_output_t r = capture([] { return http_connection_new(nullptr, "http://h/m.mpd", "out/"); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "[DEMUX]: ERROR: Null input\n");
    EXPECT_TRUE(r.err.ends_with(": p_s != NULL\n")) << r.err;
}

TEST(HttpConnection, BaseIsTheManifestFolder)
{
    http_server* raw = nullptr;
    ASSERT_EQ(http_connection_new(&raw, "https://host:8443/live/pres/Manifest", "out/"), 0);
    server_ptr s(raw);
    EXPECT_STREQ(s->host, "https://host:8443/live/pres");
    EXPECT_STREQ(s->path, "out/");
    ASSERT_EQ(http_connection_new(&raw, "http://host/Manifest?x=a/b", "out/"), 0);
    s.reset(raw);
    EXPECT_STREQ(s->host, "http://host");
}

}  // namespace
