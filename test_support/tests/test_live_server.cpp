// The live test server: served versions are the documents it means, the
// HLS window and the DASH timeline slide, the MPDs' times and UTCTiming
// resource agree with the clock, each fault breaks its rule (checked with
// the live-rule comparison and with real fetches), hooks edit versions,
// and publishing ends by itself.
#include "live_server.h"

#include "hls_live.h"
#include "http_fetch.h"
#include "live_clock.h"
#include "url.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using tsup::live_fault;
using tsup::live_server;
using tsup::live_server_options;
using tsup::mpd_addressing;

// Caps, in seconds, on connecting, on a stalled transfer and on a whole fetch, kept short so that
// every request these tests make to the local server has a bounded time.
http_limits_t short_limits()
{
    http_limits_t l;
    l.connect_seconds = 5;
    l.stall_seconds = 2;
    l.total_seconds = 10;
    return l;
}

// Parses a served playlist. A parse failure is recorded as a non-fatal failure carrying the reason
// from hls_live_read, and the playlist is returned as parsing left it, so the test carries on.
hls_live_playlist_t read(const std::string& text)
{
    hls_live_playlist_t pl;
    std::string why;
    EXPECT_TRUE(hls_live_read(text.data(), text.size(), &pl, &why)) << why;
    return pl;
}

// Returns the value of the first attribute called name anywhere in the text, or empty when there
// is none. The leading space in the pattern keeps a short name from matching the end of a longer
// one: " d=" does not match inside id="...".
std::string attribute(const std::string& xml, const std::string& name)
{
    std::smatch m;
    const std::regex re(" " + name + "=\"([^\"]*)\"");
    return std::regex_search(xml, m, re) ? m[1].str() : std::string();
}

// Fetches a document and finds which version it is, among those due
// before and after the fetch; -1 when none.
int64_t fetch_version(const live_server& s, http_fetcher& f, const std::string& url,
                      const std::function<std::string(uint64_t)>& version_text, std::string* body)
{
    // Reading the version count on both sides of the fetch brackets whichever version the server
    // sent while the request was in flight.
    const uint64_t before = s.versions();
    const http_result_t r = f.get(url);
    const uint64_t after = s.versions();
    EXPECT_TRUE(r.ok()) << r.message;
    *body = r.body;
    // Versions are counted, so the newest one due before the fetch has index before - 1, and the
    // newest due after it has index after - 1. With before 3 and after 4, the loop tries versions
    // 2 and 3. With a count of 0 it starts at version 0.
    for (uint64_t p = before == 0 ? 0 : before - 1; p < after; ++p) {
        if (r.body == version_text(p)) {
            return static_cast<int64_t>(p);
        }
    }
    return -1;
}

// Fixture holding a live_server built from per-test options, plus one fetcher that all of the
// test's requests share.
class LiveServer : public ::testing::Test {
protected:
    // Builds and starts the server. A start error is added as a non-fatal failure and false is
    // returned, so callers wrap the call in ASSERT_TRUE to end the test.
    bool start(live_server_options o = {})
    {
        server = std::make_unique<live_server>(std::move(o));
        if (!server->start()) {
            ADD_FAILURE() << server->error();
            return false;
        }
        return true;
    }
    std::unique_ptr<live_server> server;
    http_fetcher fetcher{short_limits()};
};

TEST_F(LiveServer, HlsWindowSlidesAndItsSegmentsAreServed)
{
    ASSERT_TRUE(start());
    auto hls = [this](uint64_t p) { return server->hls_text(p); };
    std::string body;
    const int64_t first = fetch_version(*server, fetcher, server->hls_url(), hls, &body);
    ASSERT_GE(first, 0) << body;
    const hls_live_playlist_t a = read(body);
    // The media sequence of the served playlist equals its version index: each version slides the
    // four-segment window forward by one segment.
    EXPECT_EQ(a.media_sequence, static_cast<uint64_t>(first));
    EXPECT_EQ(a.target_duration, 1u);
    ASSERT_EQ(a.segments.size(), 4u);
    for (const hls_live_segment_t& seg : a.segments) {
        // Each listed URI is resolved against the playlist URL, and the fetched bytes must match
        // what segment_content gives for that media sequence number.
        const http_result_t r = fetcher.get(http_resolve_url(server->hls_url(), seg.uri));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.body, server->segment_content(seg.msn));
        EXPECT_EQ(r.content_type, "video/mp2t");
    }

    // Waiting for first + 3 versions makes the newest due index at least first + 2, so the second
    // fetch must return a later window.
    ASSERT_TRUE(server->wait_for_versions(static_cast<uint64_t>(first) + 3));
    const int64_t later = fetch_version(*server, fetcher, server->hls_url(), hls, &body);
    ASSERT_GT(later, first) << body;
    const hls_live_playlist_t b = read(body);
    EXPECT_EQ(b.media_sequence, static_cast<uint64_t>(later));
    EXPECT_EQ(b.segments.size(), 4u);
}

// Consecutive versions without a fault break no live rule.
TEST_F(LiveServer, VersionsKeepTheLiveRules)
{
    live_server s;  // not started: versions are pure texts
    for (uint64_t p = 0; p < 8; ++p) {
        hls_live_timing_t t;
        // Each comparison is given one-second gaps between loads and between new segments, the
        // pace at which the server publishes one version a second.
        t.reload = p + 1;
        t.since_previous_load = 1s;
        t.since_last_new_segment = 1s;
        const std::vector<hls_live_finding_t> f = hls_live_compare(read(s.hls_text(p)), read(s.hls_text(p + 1)), t);
        EXPECT_TRUE(f.empty()) << "version " << p + 1 << ": " << hls_live_rule_name(f.front().rule);
    }
}

// Pairs a named fault with the exact rules, in order, that the comparison must report for the
// version the fault is set at.
struct fault_case_t {
    const char* name;
    live_fault fault;
    std::vector<hls_live_rule> rules;  // what the version at fault_at breaks
};

// Lets gtest print a parameter by its case name rather than by its raw bytes.
void PrintTo(const fault_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class LiveServerFaults : public ::testing::TestWithParam<fault_case_t> {};

// Each playlist fault breaks its rule at the version it names, and only
// there.
TEST_P(LiveServerFaults, BreakTheirRuleAtTheirVersion)
{
    live_server_options o;
    o.fault = GetParam().fault;
    // With fault_at 3, only the comparison of versions 2 and 3 (p == 2) may report anything; every
    // other consecutive pair must compare clean.
    o.fault_at = 3;
    live_server s(o);
    for (uint64_t p = 0; p < 7; ++p) {
        hls_live_timing_t t;
        t.since_previous_load = 1s;
        t.since_last_new_segment = 1s;
        std::vector<hls_live_rule> rules;
        for (const hls_live_finding_t& f : hls_live_compare(read(s.hls_text(p)), read(s.hls_text(p + 1)), t)) {
            rules.push_back(f.rule);
        }
        EXPECT_EQ(rules, p + 1 == o.fault_at ? GetParam().rules : std::vector<hls_live_rule>{}) << "version " << p + 1;
    }
}

// The name in each case also becomes the test-case suffix, through the name generator passed to
// INSTANTIATE_TEST_SUITE_P.
const fault_case_t k_faults[] = {
    {"MediaSequenceBack", live_fault::media_sequence_back, {hls_live_rule::media_sequence_decreased}},
    {"DurationChanged", live_fault::duration_changed, {hls_live_rule::segment_changed}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiveServerFaults, ::testing::ValuesIn(k_faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveServer, StaleFaultFreezesEveryDocument)
{
    live_server_options o;
    o.fault = live_fault::stale;
    // With fault_at 1, publishing freezes after version 0: once three versions are due, the served
    // playlist is still version 0's text.
    o.fault_at = 1;
    ASSERT_TRUE(start(o));
    ASSERT_TRUE(server->wait_for_versions(3));
    http_result_t r = fetcher.get(server->hls_url());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, server->hls_text(0));
    // Followed, the frozen playlist is stale.
    hls_live_tracker tracker;
    // Loading version 0 at 0 s and then the same text again at 2 s is what a player polling a
    // frozen playlist sees. The tracker must report exactly one finding, a stale warning.
    tracker.loaded(read(server->hls_text(0)), 0s);
    const std::vector<hls_live_finding_t> f = tracker.loaded(read(r.body), 2s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].rule, hls_live_rule::stale);
    EXPECT_EQ(f[0].severity, hls_live_severity::warning);

    // Both MPD addressings must also still serve their version 0 text.
    for (const mpd_addressing a : {mpd_addressing::number, mpd_addressing::timeline}) {
        r = fetcher.get(server->mpd_url(a));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.body, server->mpd_text(a, 0));
    }
}

TEST_F(LiveServer, MissingSegmentIsListedButNotFound)
{
    live_server_options o;
    o.fault = live_fault::missing_segment;
    o.fault_at = 1;
    ASSERT_TRUE(start(o));
    // Once two versions are due, the served playlist is version 1 or later, and so it lists
    // segment 4.
    ASSERT_TRUE(server->wait_for_versions(2));
    // Version 1 adds segment 4 (window 4): listed, never written.
    const hls_live_playlist_t pl = read(fetcher.get(server->hls_url()).body);
    // An end_msn of 5 or more means segment 4 is listed. Its index in segments is counted from
    // first_msn.
    ASSERT_GE(pl.end_msn(), 5u);
    EXPECT_EQ(pl.segments.at(4 - pl.first_msn()).uri, "s4.ts");
    http_result_t r = fetcher.get(server->url("/hls/s4.ts"));
    EXPECT_EQ(r.error, http_error::status);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(fetcher.get(server->url("/hls/s3.ts")).ok());
    // The same segment must be missing under both DASH names, while segment 3 before it is served.
    for (const std::string& name : {live_server::number_segment_name(4), server->timeline_segment_name(4)}) {
        r = fetcher.get(server->url("/dash/" + name));
        EXPECT_EQ(r.status, 404) << name;
    }
    EXPECT_TRUE(fetcher.get(server->url("/dash/" + live_server::number_segment_name(3))).ok());
}

// The $Number$ MPD: the segment that the time says is the newest is there,
// one three segments later is not yet; the UTCTiming resource tells the
// time.
TEST_F(LiveServer, NumberMpdAgreesWithTheClock)
{
    ASSERT_TRUE(start());
    std::string mpd;
    const int64_t p = fetch_version(
        *server, fetcher, server->mpd_url(mpd_addressing::number),
        [this](uint64_t v) { return server->mpd_text(mpd_addressing::number, v); }, &mpd);
    ASSERT_GE(p, 0) << mpd;
    EXPECT_EQ(attribute(mpd, "type"), "dynamic");
    // One new version a second and a four-second buffer: the same four one-second segments that
    // the HLS window lists.
    EXPECT_EQ(attribute(mpd, "minimumUpdatePeriod"), "PT1.000S");
    EXPECT_EQ(attribute(mpd, "timeShiftBufferDepth"), "PT4.000S");
    live_utc ast{};
    ASSERT_TRUE(live_utc_parse(attribute(mpd, "availabilityStartTime"), &ast));
    live_utc published{};
    ASSERT_TRUE(live_utc_parse(attribute(mpd, "publishTime"), &published));
    // Version p is published 4 s plus p seconds after the availability start: version 0 at AST + 4
    // s, version 2 at AST + 6 s.
    EXPECT_EQ(published - ast, milliseconds(4000 + 1000 * p));

    // The test expects the first value attribute in the MPD to belong to the UTCTiming element and
    // to name the server's time URL.
    const std::string time_url = attribute(mpd, "value");
    EXPECT_EQ(time_url, server->time_url());
    const http_result_t t = fetcher.get(time_url);
    ASSERT_TRUE(t.ok()) << t.message;
    live_utc now{};
    ASSERT_TRUE(live_utc_parse(t.body, &now)) << t.body;
    live_system_clock clock;
    // The time the resource returns must lie within a minute of the local clock.
    EXPECT_LT(abs(clock.utc() - now), 60s) << t.body;

    // Segment Number N (startNumber 1) ends at AST + N s. Four segments
    // are available from the start; the time resource gives whole seconds,
    // so the newest by its time may be one before the newest there is.
    const int64_t newest = duration_cast<seconds>(now - ast).count();
    ASSERT_GE(newest, 3);
    http_result_t r = fetcher.get(server->url("/dash/seg_" + std::to_string(newest) + ".m4s"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.body, server->segment_content(static_cast<uint64_t>(newest - 1)));
    // Three segment numbers past the newest that the clock allows must not be available yet.
    r = fetcher.get(server->url("/dash/seg_" + std::to_string(newest + 3) + ".m4s"));
    EXPECT_EQ(r.status, 404);
    r = fetcher.get(server->url("/dash/init.mp4"));
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.content_type, "video/mp4");
}

TEST_F(LiveServer, TimelineMpdListsTheBufferAndSlides)
{
    ASSERT_TRUE(start());
    auto timeline = [this](uint64_t v) { return server->mpd_text(mpd_addressing::timeline, v); };
    std::string mpd;
    const int64_t p = fetch_version(*server, fetcher, server->mpd_url(mpd_addressing::timeline), timeline, &mpd);
    ASSERT_GE(p, 0) << mpd;
    // t is the start of the oldest listed segment, advancing by 1000 per version. d 1000 with r 3
    // lists four entries, the whole buffer.
    EXPECT_EQ(attribute(mpd, "t"), std::to_string(1000 * p));
    EXPECT_EQ(attribute(mpd, "d"), "1000");
    EXPECT_EQ(attribute(mpd, "r"), "3");
    for (uint64_t k = static_cast<uint64_t>(p); k < static_cast<uint64_t>(p) + 4; ++k) {
        // Timeline segments are named by their start time, so the segment with index k is
        // chunk_<1000 * k>.m4s.
        const http_result_t r = fetcher.get(server->url("/dash/chunk_" + std::to_string(1000 * k) + ".m4s"));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.body, server->segment_content(k));
    }
    ASSERT_TRUE(server->wait_for_versions(static_cast<uint64_t>(p) + 3));
    const int64_t later = fetch_version(*server, fetcher, server->mpd_url(mpd_addressing::timeline), timeline, &mpd);
    ASSERT_GT(later, p) << mpd;
    EXPECT_EQ(attribute(mpd, "t"), std::to_string(1000 * later));
    // availabilityStartTime never changes.
    EXPECT_EQ(server->availability_start_time(static_cast<uint64_t>(later)),
              server->availability_start_time(static_cast<uint64_t>(p)));
}

TEST(LiveServerTexts, AstChangedFaultMovesTheStartOnce)
{
    live_server_options o;
    o.fault = live_fault::ast_changed;
    o.fault_at = 2;
    live_server s(o);
    live_utc before{}, at{}, after{};
    // Versions 1 and 2 of the $Number$ MPD bracket the fault. Version 5 of the timeline MPD shows
    // that the moved start is kept later on and is shared by the other addressing.
    ASSERT_TRUE(live_utc_parse(attribute(s.mpd_text(mpd_addressing::number, 1), "availabilityStartTime"), &before));
    ASSERT_TRUE(live_utc_parse(attribute(s.mpd_text(mpd_addressing::number, 2), "availabilityStartTime"), &at));
    ASSERT_TRUE(live_utc_parse(attribute(s.mpd_text(mpd_addressing::timeline, 5), "availabilityStartTime"), &after));
    // The start moves by exactly one second at fault_at and then stays at the new value.
    EXPECT_EQ(at - before, 1s);
    EXPECT_EQ(after, at);
}

TEST_F(LiveServer, HooksEditTheVersionsThatAreServed)
{
    live_server_options o;
    // From version 1 on, the playlist's tail becomes a preload hint. Version 0 therefore has none,
    // while any version served once two are due must have it.
    o.edit_playlist = [](uint64_t p, tsup::hls_media_playlist& pl) {
        if (p >= 1) {
            pl.tail = {"#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"next.mp4\""};
        }
    };
    o.edit_mpd = [](uint64_t p, mpd_addressing, std::string& text) {
        if (p >= 1) {
            // Replacing zero characters inserts the comment just before the Period element; the
            // hook expects "<Period" to be present in the text.
            text.replace(text.find("<Period"), 0, "<!-- edited -->\n  ");
        }
    };
    ASSERT_TRUE(start(o));
    EXPECT_EQ(server->hls_text(0).find("PRELOAD-HINT"), std::string::npos);
    // With two versions due, the served version is at least version 1, the first one that both
    // hooks edit.
    ASSERT_TRUE(server->wait_for_versions(2));
    EXPECT_NE(fetcher.get(server->hls_url()).body.find("#EXT-X-PRELOAD-HINT:TYPE=PART"), std::string::npos);
    EXPECT_NE(fetcher.get(server->mpd_url(mpd_addressing::timeline)).body.find("<!-- edited -->"), std::string::npos);
}

TEST_F(LiveServer, PublishingEndsByItself)
{
    live_server_options o;
    // With a one-second lifetime only two versions are ever published. Waiting 2.5 s for a third
    // must fail, and the count must stay at 2.
    o.lifetime = 1s;
    ASSERT_TRUE(start(o));
    EXPECT_TRUE(server->wait_for_versions(2));
    EXPECT_FALSE(server->wait_for_versions(3, 2500ms));
    EXPECT_EQ(server->versions(), 2u);
}

TEST_F(LiveServer, GivenSegmentsAreUsedInTurn)
{
    live_server_options o;
    // Given segments are used in turn: the segment with index k carries entry k % 3, so segment 3
    // repeats "first".
    o.segments = {"first", "second", "third"};
    ASSERT_TRUE(start(o));
    for (uint64_t k = 0; k < 4; ++k) {
        const http_result_t r = fetcher.get(server->url("/hls/" + live_server::hls_segment_name(k)));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.body, o.segments[k % 3]);
    }
}

}  // namespace
