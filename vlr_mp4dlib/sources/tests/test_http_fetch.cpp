// The fetcher and the request pipeline of http_fetch.h against a real nginx
// (started here on 127.0.0.1) and against one-shot socket servers that
// misbehave: bodies, final URLs, caps, HTML refusal, every kind of failure
// as a result with its message, results in queue order, concurrency while
// the caller works, cancellation.
#include "http_fetch.h"
#include "local_nginx.h"
#include "one_shot_server.h"
#include "test_files.h"
#include "test_temp.h"
#include "url.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::local_nginx;
using tsup::misbehaviour;
using tsup::one_shot_server;
using tsup::pattern_bytes;
using tsup::read_file;
using tsup::write_file;

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part)
{
    // True when part occurs anywhere in text; the checks below use it for fragments of messages
    // and log lines so the exact wording around them may vary.
    return text.find(part) != std::string::npos;
}

// Served as /live/list.m3u8 and /private/list.m3u8; the redirect target /other/list.m3u8 gets an
// extra seg1.ts line, so a test can tell from the body which of the two files came back.
const std::string k_playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n";

// Redirects, errors, an HTML page, credentials, a folder without range
// support and a slow folder (300 kB at 1 MB/s: about 0.3 s a file).
const std::string k_locations =
    "    location /live/ { types { application/vnd.apple.mpegurl m3u8; } }\n"
    "    location = /live/moved.m3u8 { return 302 /other/list.m3u8; }\n"
    "    location = /live/loop.m3u8 { return 302 /live/loop.m3u8; }\n"
    "    location = /live/to-file.m3u8 { return 302 file:///etc/hostname; }\n"
    "    location = /live/forbidden.m3u8 { return 403; }\n"
    "    location = /live/broken.m3u8 { return 503; }\n"
    "    location /html/ { default_type \"text/html; charset=utf-8\"; }\n"
    "    location /private/ { auth_basic \"media\"; auth_basic_user_file @PREFIX@/htpasswd; }\n"
    "    location /norange/ { max_ranges 0; alias @PREFIX@/www/media/; }\n"
    "    location /slow/ { limit_rate 1m; alias @PREFIX@/www/media/; }\n";

// Created on the first call of nginx_server and shared by every test of the run; g_started keeps
// whether its start succeeded, so a failed start is not retried and each later test sees nullptr.
local_nginx* g_nginx = nullptr;
bool g_started = false;

class nginx_environment : public ::testing::Environment {
public:
    // Runs once after all tests, so the shared server is stopped exactly once whatever order the
    // tests ran in; the pointer is reset so nothing touches the deleted server.
    void TearDown() override
    {
        delete g_nginx;
        g_nginx = nullptr;
    }
};

// Registered during static initialisation, before any test runs; gtest takes the environment, and
// the constant exists only for this side effect, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new nginx_environment);

const std::string& k_segment()
{
    // Built once on first use: 300000 bytes from pattern_bytes with seed 3; the same string is
    // written to media/seg.ts and compared against every download of it, and at the 1 MB/s of
    // /slow/ it takes about 0.3 s.
    static const std::string s = pattern_bytes(300000, 3);
    return s;
}

local_nginx* nginx_server()
{
    // Only the first call builds and starts the server; the files are written only when start
    // succeeded, and later calls return the same server or nullptr without touching it again.
    if (g_nginx == nullptr) {
        g_nginx = new local_nginx(k_locations);
        g_started = g_nginx->start();
        if (g_started) {
            const fs::path www = g_nginx->www();
            write_file(www / "live" / "list.m3u8", k_playlist);
            write_file(www / "other" / "list.m3u8", k_playlist + "#EXTINF:1,\nseg1.ts\n");
            // One byte over the document cap, while cap.m3u8 below is exactly the cap; together
            // they pin the boundary checked by ExactlyTheCapIsKeptOneByteMoreIsRefused.
            write_file(www / "live" / "big.m3u8", std::string(k_http_document_cap + 1, '#'));
            write_file(www / "live" / "cap.m3u8", std::string(k_http_document_cap, '#'));
            write_file(www / "html" / "index.m3u8", "<html><body>Sign in</body></html>\n");
            write_file(www / "private" / "list.m3u8", k_playlist);
            // /norange/ and /slow/ alias www/media, so this one file is reachable with ranges,
            // without ranges and slowly under three paths.
            write_file(www / "media" / "seg.ts", k_segment());
            write_file(www / "media" / "a.ts", pattern_bytes(1000, 11));
            write_file(www / "media" / "b.ts", pattern_bytes(2000, 12));
            write_file(www / "media" / "c.ts", pattern_bytes(3000, 13));
        }
    }
    return g_started ? g_nginx : nullptr;
}

fs::path make_temp_dir(const std::string& tag)
{
    return tsup::test_temp_dir("vlr_fetch", tag);
}

// Short limits: every failure case ends within a few seconds.
http_limits_t short_limits()
{
    http_limits_t l;
    l.connect_seconds = 5;
    // One second without data ends a stalled transfer, so the stall cases of the misbehaving
    // servers fail in about a second instead of hanging; total_seconds caps everything else at 10
    // s.
    l.stall_seconds = 1;
    l.total_seconds = 10;
    return l;
}

// Waits (at most 10 s) for the pipeline's oldest result.
http_result_t collect(http_pipeline& p)
{
    http_result_t r;
    // EXPECT rather than ASSERT because the function returns a value; on a timeout the default
    // result comes back and the caller's own checks on it fail as well.
    EXPECT_EQ(p.next(&r, 10s), http_pipeline::wait_status::ready);
    return r;
}

class Fetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ng = nginx_server();
        ASSERT_NE(ng, nullptr) << (g_nginx != nullptr ? g_nginx->error() : std::string());
        // Emptied before each test so access_log(n) in the test sees only the requests that test
        // made.
        ng->clear_access_log();
    }
    local_nginx* ng = nullptr;
};

// ---------------------------------------------------------------------------
// The fetcher

TEST_F(Fetch, PlaylistIntoMemoryWithStatusAndFinalUrl)
{
    http_fetcher f(short_limits());
    const http_result_t r = f.get(ng->url("/live/list.m3u8"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k_playlist);
    EXPECT_EQ(r.bytes, k_playlist.size());
    EXPECT_EQ(r.url, ng->url("/live/list.m3u8"));
    // Without a redirect the final URL equals the requested one.
    EXPECT_EQ(r.final_url, ng->url("/live/list.m3u8"));
    EXPECT_EQ(r.content_type, "application/vnd.apple.mpegurl");
    EXPECT_TRUE(r.message.empty());
}

// Relative segment URIs of a redirected playlist resolve against where it
// was finally found (RFC 3986, section 5.1.3).
TEST_F(Fetch, FinalUrlAfterRedirect)
{
    http_fetcher f(short_limits());
    const http_result_t r = f.get(ng->url("/live/moved.m3u8"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.final_url, ng->url("/other/list.m3u8"));
    EXPECT_TRUE(contains(r.body, "seg1.ts"));
    // The relative URI resolves against /other/, where the playlist was finally found, not against
    // /live/ where it was asked for.
    EXPECT_EQ(http_resolve_url(r.final_url, "seg1.ts"), ng->url("/other/seg1.ts"));
}

TEST_F(Fetch, ExactlyTheCapIsKeptOneByteMoreIsRefused)
{
    http_fetcher f(short_limits());
    http_result_t r = f.get(ng->url("/live/cap.m3u8"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body.size(), k_http_document_cap);

    r = f.get(ng->url("/live/big.m3u8"));
    EXPECT_EQ(r.error, http_error::too_large);
    EXPECT_EQ(r.message, "HTTP GET '" + ng->url("/live/big.m3u8") + "' refused: the answer is longer than " +
                             std::to_string(k_http_document_cap) + " bytes");
    EXPECT_TRUE(r.body.empty());

    // The second argument is a per-call cap: the 52-byte playlist is over 10, so the same
    // too_large refusal applies to a cap smaller than the default.
    r = f.get(ng->url("/live/list.m3u8"), 10);
    EXPECT_EQ(r.error, http_error::too_large);
    EXPECT_TRUE(contains(r.message, "longer than 10 bytes")) << r.message;
}

TEST_F(Fetch, ConnectionIsKeptAliveAcrossReloads)
{
    http_fetcher f(short_limits());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.get(ng->url("/live/list.m3u8")).ok());
    }
    const std::vector<std::string> log = ng->access_log(3);
    ASSERT_EQ(log.size(), 3u);
    // The first field of the first log line; the loop then requires every line to share it and to
    // carry 1, 2, 3 as second field, which holds only when the three reloads used one connection.
    const std::string conn = log[0].substr(0, log[0].find(' '));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].starts_with(conn + " " + std::to_string(i + 1) + " ")) << log[i];
    }
}

TEST_F(Fetch, RangeIntoMemoryAlsoFromAServerThatIgnoresIt)
{
    http_fetcher f(short_limits());
    http_request_t q;
    q.url = ng->url("/media/seg.ts");
    // Both ends are inclusive: 1000-1999 is 1000 bytes, matching substr(1000, 1000).
    q.range = http_byte_range_t{1000, 1999};
    http_result_t r = f.fetch(q);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, k_segment().substr(1000, 1000));

    q.url = ng->url("/norange/seg.ts");
    // This location ignores ranges and answers 200 with the whole file; the result must still hold
    // only bytes 1000-1999.
    r = f.fetch(q);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k_segment().substr(1000, 1000));

    // Starts past the 300000-byte file, so it fails as a range error naming the file length.
    q.range = http_byte_range_t{400000, 400099};
    r = f.fetch(q);
    EXPECT_EQ(r.error, http_error::range);
    EXPECT_TRUE(contains(r.message, "range 400000-400099 lies past the end (300000 bytes)")) << r.message;

    // An end before its start is refused as illegal before anything is sent.
    q.range = http_byte_range_t{10, 9};
    r = f.fetch(q);
    EXPECT_EQ(r.error, http_error::range);
    EXPECT_TRUE(contains(r.message, "refused: illegal byte range 10-9")) << r.message;
}

struct failure_case_t {
    const char* name;
    const char* path;
    http_error error;
    long status;
    // Only a prefix is compared, so a case may give just the start of a message whose tail varies.
    const char* message;  // what follows "HTTP GET '<url>' "
};

// Makes gtest print a case by its name instead of dumping the struct bytes.
void PrintTo(const failure_case_t& c, std::ostream* os)
{
    *os << c.name;
}

// Derives from Fetch so each case gets the shared nginx and a cleared access log.
class FetchFailures : public Fetch, public ::testing::WithParamInterface<failure_case_t> {};

// Every failure is a result naming the URL and the reason, with no body.
TEST_P(FetchFailures, AreResultsWithAClearMessage)
{
    const failure_case_t& c = GetParam();
    http_fetcher f(short_limits());
    const http_result_t r = f.get(ng->url(c.path));
    EXPECT_EQ(r.error, c.error) << http_error_name(r.error) << ": " << r.message;
    EXPECT_EQ(r.status, c.status);
    // Every failure message starts with the requested URL in quotes, then the case's words.
    EXPECT_TRUE(r.message.starts_with("HTTP GET '" + ng->url(c.path) + "' " + c.message)) << r.message;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.bytes, 0u);
}

const failure_case_t k_failures[] = {
    {"NotFound", "/live/missing.m3u8", http_error::status, 404, "failed with status 404"},
    {"Forbidden", "/live/forbidden.m3u8", http_error::status, 403, "failed with status 403"},
    {"ServiceUnavailable", "/live/broken.m3u8", http_error::status, 503, "failed with status 503"},
    {"NoCredentials", "/private/list.m3u8", http_error::status, 401, "failed with status 401"},
    {"RedirectLoop", "/live/loop.m3u8", http_error::redirects, 302, "failed: Maximum (5) redirects followed"},
    {"RedirectToALocalFile", "/live/to-file.m3u8", http_error::url, 302, "failed: "},
    {"HtmlPage", "/html/index.m3u8", http_error::html, 200,
     "refused: an HTML page (Content-Type: text/html; charset=utf-8), not the document asked for"},
};

// Names each instance after its case, for example
// Cases/FetchFailures.AreResultsWithAClearMessage/HtmlPage.
INSTANTIATE_TEST_SUITE_P(Cases, FetchFailures, ::testing::ValuesIn(k_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fetch, HtmlIsAcceptedWhenNotRefused)
{
    http_fetcher f(short_limits());
    http_request_t q;
    q.url = ng->url("/html/index.m3u8");
    // The same page that get refused in the HtmlPage case comes back ok through fetch with a
    // default request.
    const http_result_t r = f.fetch(q);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.content_type.starts_with("text/html"));
}

TEST_F(Fetch, CredentialsAreSentButNeverShown)
{
    http_fetcher f(short_limits());
    const std::string with_user = "http://user:secret@" + ng->url("/private/list.m3u8").substr(7);
    http_result_t r = f.get(with_user);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, k_playlist);

    const std::string wrong = "http://user:wrongsecret@" + ng->url("/private/list.m3u8").substr(7);
    r = f.get(wrong);
    EXPECT_EQ(r.error, http_error::status);
    // The message names the URL without the user and password that were in the request.
    EXPECT_EQ(r.message, "HTTP GET '" + ng->url("/private/list.m3u8") + "' failed with status 401");
    EXPECT_FALSE(contains(r.message, "secret"));
}

TEST_F(Fetch, TlsPeerWithAnUnknownAuthorityFails)
{
    if (!ng->has_tls()) {
        // Skipped rather than failed when the server could not set up TLS.
        GTEST_SKIP() << "openssl is needed to make the test certificate";
    }
    http_fetcher untrusted(short_limits());
    http_result_t r = untrusted.get(ng->tls_url("/live/list.m3u8"));
    EXPECT_EQ(r.error, http_error::tls) << http_error_name(r.error) << ": " << r.message;
    EXPECT_TRUE(r.message.starts_with("HTTP GET '" + ng->tls_url("/live/list.m3u8") + "' failed: ")) << r.message;

    http_limits_t l = short_limits();
    // Trusting the test's own authority makes the very request that failed above succeed.
    l.ca_file = ng->ca_file().string();
    http_fetcher trusted(l);
    r = trusted.get(ng->tls_url("/live/list.m3u8"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, k_playlist);
}

TEST(FetchUrls, OnlyWebUrlsAreFetched)
{
    http_fetcher f(short_limits());
    // A local file URL, another scheme, a bare path and a malformed http URL are all refused
    // before any connection is tried.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x.m3u8", "/local/list.m3u8", "http:/x"}) {
        const http_result_t r = f.get(url);
        EXPECT_EQ(r.error, http_error::url) << url;
        EXPECT_TRUE(contains(r.message, "refused: not an http:// or https:// URL")) << r.message;
    }
}

TEST(FetchUrls, NobodyListening)
{
    // A port with nobody listening, so the connection is refused; status 0 means no HTTP answer
    // was received.
    const int port = tsup::free_port();
    ASSERT_GT(port, 0);
    http_fetcher f(short_limits());
    const http_result_t r = f.get("http://127.0.0.1:" + std::to_string(port) + "/list.m3u8");
    EXPECT_EQ(r.error, http_error::connection) << r.message;
    EXPECT_EQ(r.status, 0);
}

struct misbehaviour_case_t {
    const char* name;
    misbehaviour how;
    http_error error;
};

void PrintTo(const misbehaviour_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class FetchFromMisbehavingServer : public ::testing::TestWithParam<misbehaviour_case_t> {};

// Whatever the server does, the fetch ends (stall limit 1 s) with a result.
TEST_P(FetchFromMisbehavingServer, IsAFailedResultNotAHang)
{
    // Each case starts its own server that answers the one request in the way named by how.
    one_shot_server srv(GetParam().how);
    ASSERT_GT(srv.port(), 0);
    http_fetcher f(short_limits());
    const http_result_t r = f.get(srv.url("/live/list.m3u8"));
    EXPECT_EQ(r.error, GetParam().error) << http_error_name(r.error) << ": " << r.message;
    EXPECT_TRUE(r.message.starts_with("HTTP GET '" + srv.url("/live/list.m3u8") + "' failed: ")) << r.message;
    EXPECT_TRUE(r.body.empty());
}

// Closing, truncating, sending non-HTTP and resetting end as connection errors; the two stalls end
// as timeouts through the 1 s stall limit.
const misbehaviour_case_t k_misbehaviours[] = {
    {"ClosesAtOnce", misbehaviour::close_at_once, http_error::connection},
    {"ClosesInTheBody", misbehaviour::truncated_body, http_error::connection},
    {"NotHttp", misbehaviour::garbage, http_error::connection},
    {"ResetsTheConnection", misbehaviour::reset, http_error::connection},
    {"StallsBeforeAnswering", misbehaviour::stall, http_error::timeout},
    {"StallsInTheBody", misbehaviour::stall_in_body, http_error::timeout},
};

INSTANTIATE_TEST_SUITE_P(Cases, FetchFromMisbehavingServer, ::testing::ValuesIn(k_misbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FetchLimits, TotalTimeLimitEndsASlowTrickle)
{
    one_shot_server srv(misbehaviour::stall_in_body);
    http_limits_t l = short_limits();
    // A 30 s stall limit cannot fire within the test, so the timeout must come from the 1 s total
    // limit.
    l.stall_seconds = 30;
    l.total_seconds = 1;
    http_fetcher f(l);
    const http_result_t r = f.get(srv.url("/live/list.m3u8"));
    EXPECT_EQ(r.error, http_error::timeout) << r.message;
}

TEST(FetchLimits, RaisedAbortFlagInterrupts)
{
    one_shot_server srv(misbehaviour::stall);
    // Already raised before the fetch starts, and the 30 s stall limit rules out a timeout, so
    // only the flag can end it, as interrupted.
    volatile std::sig_atomic_t flag = 1;
    http_limits_t l = short_limits();
    l.stall_seconds = 30;
    l.abort_flag = &flag;
    http_fetcher f(l);
    const http_result_t r = f.get(srv.url("/live/list.m3u8"));
    EXPECT_EQ(r.error, http_error::interrupted) << r.message;
}

// ---------------------------------------------------------------------------
// The pipeline

class Pipeline : public Fetch {
protected:
    void SetUp() override
    {
        // Starts with the shared server and cleared log, then gets a fresh folder for the
        // downloaded files.
        Fetch::SetUp();
        dir = make_temp_dir("pipe");
    }
    void TearDown() override { fs::remove_all(dir); }

    http_request_t to_file(const std::string& path, const std::string& name) const
    {
        // Setting file sends the body to that path; to_memory leaves it unset so the body comes
        // back in the result.
        http_request_t q;
        q.url = ng->url(path);
        q.file = (dir / name).string();
        return q;
    }
    http_request_t to_memory(const std::string& path) const
    {
        http_request_t q;
        q.url = ng->url(path);
        return q;
    }

    fs::path dir;
};

// The slow request comes back first because it was queued first, although
// the others finished before it: they ran concurrently.
TEST_F(Pipeline, ResultsComeBackInQueueOrder)
{
    // Depth 4 lets all four requests run at once; the slow one is first in the queue.
    http_pipeline p(4, short_limits());
    EXPECT_EQ(p.depth(), 4u);
    ASSERT_TRUE(p.submit(to_file("/slow/seg.ts", "slow.ts")));
    ASSERT_TRUE(p.submit(to_file("/media/a.ts", "a.ts")));
    http_request_t ranged = to_memory("/media/b.ts");
    ranged.range = http_byte_range_t{100, 199};
    ASSERT_TRUE(p.submit(ranged));
    ASSERT_TRUE(p.submit(to_memory("/media/c.ts")));
    EXPECT_EQ(p.queued(), 4u);

    http_result_t r = collect(p);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.url, ng->url("/slow/seg.ts"));
    EXPECT_EQ(r.bytes, k_segment().size());
    EXPECT_EQ(read_file(dir / "slow.ts"), k_segment());
    // The download leaves no .part file behind once it finished.
    EXPECT_FALSE(fs::exists(dir / "slow.ts.part"));

    r = collect(p);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.url, ng->url("/media/a.ts"));
    // A request with a destination file returns no body in the result.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(read_file(dir / "a.ts"), pattern_bytes(1000, 11));

    r = collect(p);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, pattern_bytes(2000, 12).substr(100, 100));

    r = collect(p);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, pattern_bytes(3000, 13));

    // A zero wait on an empty queue reports empty rather than pending.
    EXPECT_EQ(p.next(&r, 0ms), http_pipeline::wait_status::empty);
    // nginx logs a request when it is answered: the slow one last.
    const std::vector<std::string> log = ng->access_log(4);
    ASSERT_EQ(log.size(), 4u);
    // The slow request was answered last, so the results above came back in queue order, not in
    // the order they finished.
    EXPECT_TRUE(contains(log[3], " /slow/seg.ts ")) << log[3];
}

TEST_F(Pipeline, HoldsAtMostDepthRequests)
{
    http_pipeline p(2, short_limits());
    ASSERT_TRUE(p.submit(to_memory("/media/a.ts")));
    ASSERT_TRUE(p.submit(to_memory("/media/b.ts")));
    // With two requests held a depth of 2 is full and the third submit is refused with false, not
    // queued.
    EXPECT_TRUE(p.full());
    EXPECT_FALSE(p.submit(to_memory("/media/c.ts")));
    EXPECT_EQ(collect(p).body, pattern_bytes(1000, 11));
    // Collecting the oldest result frees a place for the next submit.
    EXPECT_FALSE(p.full());
    ASSERT_TRUE(p.submit(to_memory("/media/c.ts")));
    EXPECT_EQ(collect(p).body, pattern_bytes(2000, 12));
    EXPECT_EQ(collect(p).body, pattern_bytes(3000, 13));
}

// The transfers go on while the caller does not call into the pipeline at
// all, on separate connections at the same time.
TEST_F(Pipeline, RunsConcurrentlyWhileTheCallerWorks)
{
    http_pipeline p(3, short_limits());
    for (const char* name : {"1.ts", "2.ts", "3.ts"}) {
        ASSERT_TRUE(p.submit(to_file("/slow/seg.ts", name)));
    }
    // Returns only when three lines are logged, so all three transfers were answered without any
    // call into the pipeline.
    const std::vector<std::string> log = ng->access_log(3);  // waits until nginx answered all three
    ASSERT_EQ(log.size(), 3u);
    std::set<std::string> connections;
    for (const std::string& line : log) {
        connections.insert(line.substr(0, line.find(' ')));
    }
    // Three different first fields mean three connections at the same time.
    EXPECT_EQ(connections.size(), 3u);
    for (const char* name : {"1.ts", "2.ts", "3.ts"}) {
        const http_result_t r = collect(p);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(read_file(dir / name), k_segment()) << name;
    }
}

// Failures are results in their place of the queue; the requests after a
// failed one are not held up by it.
TEST_F(Pipeline, FailuresAreResultsInTheirPlace)
{
    one_shot_server stalled(misbehaviour::stall);
    http_pipeline p(4, short_limits());
    // An older copy at the destination: after the 404 below it must be gone, with no .part file
    // either.
    write_file(dir / "missing.ts", "an older copy");
    ASSERT_TRUE(p.submit(to_file("/media/missing.ts", "missing.ts")));
    http_request_t stall;
    stall.url = stalled.url("/seg.ts");
    stall.file = (dir / "stalled.ts").string();
    ASSERT_TRUE(p.submit(stall));
    ASSERT_TRUE(p.submit(to_memory("/live/loop.m3u8")));
    ASSERT_TRUE(p.submit(to_file("/media/a.ts", "a.ts")));

    http_result_t r = collect(p);
    EXPECT_EQ(r.error, http_error::status);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.message, "HTTP GET '" + ng->url("/media/missing.ts") + "' failed with status 404");
    // A failed download leaves neither the destination nor its .part file.
    EXPECT_FALSE(fs::exists(dir / "missing.ts"));
    EXPECT_FALSE(fs::exists(dir / "missing.ts.part"));

    r = collect(p);
    EXPECT_EQ(r.error, http_error::timeout) << r.message;
    // The stalled server ends after the 1 s stall limit; its partial file is removed.
    EXPECT_FALSE(fs::exists(dir / "stalled.ts.part"));

    r = collect(p);
    EXPECT_EQ(r.error, http_error::redirects) << r.message;

    r = collect(p);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(read_file(dir / "a.ts"), pattern_bytes(1000, 11));
}

TEST_F(Pipeline, UnwritableDestinationIsAResult)
{
    http_pipeline p(2, short_limits());
    // The folder does not exist, so the .part file cannot be opened and the result is a write
    // error naming that path.
    ASSERT_TRUE(p.submit(to_file("/media/a.ts", "no_such_folder/a.ts")));
    const http_result_t r = collect(p);
    EXPECT_EQ(r.error, http_error::write);
    EXPECT_TRUE(contains(r.message, "failed: cannot open '" + (dir / "no_such_folder/a.ts").string() +
                                        ".part' for writing"))
        << r.message;
}

TEST_F(Pipeline, PendingUntilTheOldestFinishes)
{
    one_shot_server stalled(misbehaviour::stall);
    http_pipeline p(2, short_limits());
    http_request_t q;
    q.url = stalled.url("/seg.ts");
    ASSERT_TRUE(p.submit(q));
    http_result_t r;
    // A 1 ms wait while the oldest request still stalls reports pending and leaves it queued.
    EXPECT_EQ(p.next(&r, 1ms), http_pipeline::wait_status::pending);
    EXPECT_EQ(p.queued(), 1u);
    // collect waits up to 10 s, well past the 1 s stall limit, so the timeout result arrives.
    r = collect(p);
    EXPECT_EQ(r.error, http_error::timeout) << r.message;
}

TEST_F(Pipeline, CancelInterruptsEveryOutstandingRequest)
{
    one_shot_server stalled(misbehaviour::stall_in_body);
    http_limits_t l = short_limits();
    // Limits of 30 s keep timeouts out of the way, so only cancel can end these transfers.
    l.stall_seconds = 30;
    l.total_seconds = 30;
    http_pipeline p(3, l);
    http_request_t q;
    q.url = stalled.url("/seg.ts");
    q.file = (dir / "stalled.ts").string();
    ASSERT_TRUE(p.submit(q));
    ASSERT_TRUE(p.submit(to_file("/slow/seg.ts", "slow.ts")));
    p.cancel();
    http_result_t r = collect(p);
    EXPECT_EQ(r.error, http_error::interrupted) << r.message;
    // An interrupted request gets the plain message, with no "failed:" and no reason.
    EXPECT_EQ(r.message, "HTTP GET '" + stalled.url("/seg.ts") + "' interrupted");
    EXPECT_FALSE(fs::exists(dir / "stalled.ts"));
    EXPECT_FALSE(fs::exists(dir / "stalled.ts.part"));
    r = collect(p);
    EXPECT_EQ(r.error, http_error::interrupted) << r.message;
    EXPECT_FALSE(fs::exists(dir / "slow.ts.part"));

    ASSERT_TRUE(p.submit(to_memory("/media/a.ts")));
    // Cancel lasts: a request submitted afterwards also comes back interrupted.
    EXPECT_EQ(collect(p).error, http_error::interrupted);
}

TEST_F(Pipeline, RaisedAbortFlagInterrupts)
{
    one_shot_server stalled(misbehaviour::stall);
    volatile std::sig_atomic_t flag = 0;
    http_limits_t l = short_limits();
    l.stall_seconds = 30;
    l.total_seconds = 30;
    l.abort_flag = &flag;
    http_pipeline p(2, l);
    http_request_t q;
    q.url = stalled.url("/seg.ts");
    ASSERT_TRUE(p.submit(q));
    http_result_t r;
    // Pending after 50 ms shows the flag was not raised at submit time; raising it afterwards must
    // still end the waiting transfer.
    EXPECT_EQ(p.next(&r, 50ms), http_pipeline::wait_status::pending);
    flag = 1;
    r = collect(p);
    EXPECT_EQ(r.error, http_error::interrupted) << r.message;
}

// Destroying the pipeline with transfers running ends them and leaves no
// unfinished file.
TEST_F(Pipeline, DestroyedWhileRunning)
{
    one_shot_server stalled(misbehaviour::stall_in_body);
    {
        http_limits_t l = short_limits();
        l.stall_seconds = 30;
        l.total_seconds = 30;
        http_pipeline p(2, l);
        http_request_t q;
        q.url = stalled.url("/seg.ts");
        q.file = (dir / "stalled.ts").string();
        ASSERT_TRUE(p.submit(q));
        ASSERT_TRUE(p.submit(to_file("/slow/seg.ts", "slow.ts")));
        http_result_t r;
        // Confirms both transfers were still running when the pipeline is destroyed.
        EXPECT_EQ(p.next(&r, 100ms), http_pipeline::wait_status::pending);
    }
    // After destruction neither the stalled nor the slow download left a partial or finished file.
    EXPECT_FALSE(fs::exists(dir / "stalled.ts.part"));
    EXPECT_FALSE(fs::exists(dir / "stalled.ts"));
    EXPECT_FALSE(fs::exists(dir / "slow.ts.part"));
}

}  // namespace
