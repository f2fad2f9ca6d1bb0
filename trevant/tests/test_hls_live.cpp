// Live rules between two versions of a media playlist: one named case per
// rule (and per way of breaking it), clean sequences that give no finding,
// the reading of a version, and the tracker that times the comparisons.
#include "hls_live.h"

#include "hls_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using P = tsup::hls_media_playlist;

// A window of four-second segments s<first>.ts .. s<last>.ts.
P w(uint64_t first, uint64_t last)
{
    // The first argument becomes the #EXT-X-TARGETDURATION value, as PlaylistTagChanged shows by
    // passing 6 with "4.000" segments, so here the target and each EXTINF are both 4.
    return P::window(4, first, last);
}

// The playlist is taken by value, so the change lands on a copy and the caller's window stays as
// it was; only the written text comes back.
std::string edit(P p, const std::function<void(P&)>& change)
{
    change(p);
    return p.text();
}

// EndedPlaylistChanged relies on this: the #EXT-X-ENDLIST line sits where the next version puts
// the new segment's EXTINF.
P ended(P p)
{
    p.endlist = true;
    return p;
}

P typed(P p, const char* type)
{
    p.playlist_type = type;
    return p;
}

// A window whose segments are byte ranges of one file, 1000 bytes each;
// the first has its offset, the others continue from it.
P ranges(uint64_t first, uint64_t last, uint64_t first_offset)
{
    // With the first segment at offset 0, s10 covers 0..999, s11 starts at 1000 and so on, because
    // a bare length continues from the segment before it.
    P p = w(first, last);
    for (tsup::hls_segment_line& s : p.segments) {
        s.uri = "media.ts";
        s.byte_range = "1000";
    }
    // Only the head gets an explicit offset. ByteRangeOffsetWrittenOutOnTheNewHead writes s11 at
    // 1000, which is the offset it already had implicitly, so the change in how it is written is
    // no finding.
    p.segments.front().byte_range = "1000@" + std::to_string(first_offset);
    return p;
}

// Flattens a finding into the one string the case tables compare against. An absent msn prints
// "-", and warnings get a suffix, so a warning and an error with the same text still differ.
std::string describe(const hls_live_finding_t& f)
{
    std::string s = std::string(hls_live_rule_name(f.rule)) + " msn=" + (f.msn ? std::to_string(*f.msn) : "-") +
                    " uri=" + f.uri + " " + f.what + ": " + f.expected + " -> " + f.found;
    if (f.severity == hls_live_severity::warning) {
        s += " (warning)";
    }
    return s;
}

// EXPECT_TRUE rather than ASSERT lets a failed read mark the test failed while still returning pl,
// so the test goes on to its own checks.
hls_live_playlist_t read(const std::string& text)
{
    hls_live_playlist_t pl;
    std::string why;
    EXPECT_TRUE(hls_live_read(text.data(), text.size(), &pl, &why)) << why;
    return pl;
}

// since_previous_ms is the time since the previous load and since_new_segment_ms the time since a
// segment last appeared. The findings are expected in exactly this order.
struct live_case_t {
    const char* name;
    std::string previous;
    std::string current;
    int64_t since_previous_ms;
    int64_t since_new_segment_ms;
    std::vector<std::string> findings;
};

// gtest finds this by argument lookup and prints only the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const live_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class LiveRules : public ::testing::TestWithParam<live_case_t> {};

TEST_P(LiveRules, GiveExactlyTheirFindings)
{
    const live_case_t& c = GetParam();
    hls_live_timing_t t;
    // Any reload number would do; each finding must carry it back unchanged, which the loop below
    // checks.
    t.reload = 3;
    t.since_previous_load = std::chrono::milliseconds(c.since_previous_ms);
    t.since_last_new_segment = std::chrono::milliseconds(c.since_new_segment_ms);
    const std::vector<hls_live_finding_t> found = hls_live_compare(read(c.previous), read(c.current), t);
    std::vector<std::string> described;
    for (const hls_live_finding_t& f : found) {
        EXPECT_EQ(f.reload, 3u);
        described.push_back(describe(f));
    }
    // Comparing whole vectors also checks order, e.g. discontinuity_sequence before lines_changed
    // when one inserted tag breaks both rules.
    EXPECT_EQ(described, c.findings) << "previous:\n" << c.previous << "current:\n" << c.current;
}

const std::string k_pdt8 = "#EXT-X-PROGRAM-DATE-TIME:2024-05-01T12:00:08.000Z";
const std::string k_pdt9 = "#EXT-X-PROGRAM-DATE-TIME:2024-05-01T12:00:09.000Z";
// The same key line is fine when it moves onto the new head (KeyCarriedToTheNewHead) but counts as
// a change when it appears on a segment that was already listed.
const std::string k_key = "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"";
// In the clean cases, when s11, which carries the discontinuity, leaves the window the
// discontinuity sequence must rise from 0 to 1. A discontinuity kept on the new head keeps 0.
const std::string k_disc = "#EXT-X-DISCONTINUITY";

// Stale limits work out as 1.5 and 3 target durations: 6 s and 12 s here.
// StaleWarningGivenOnlyOnce: the previous load was 11000 − 4000 = 7000 ms after the last new
// segment, already past 6 s, so its warning was given then; 11000 is still under 12000, so nothing
// new.
const live_case_t k_clean[] = {
    {"SlidingWindow", w(10, 14).text(), w(11, 15).text(), 4000, 4000, {}},
    {"Appended", w(0, 2).text(), w(0, 3).text(), 4000, 4000, {}},
    {"UnchangedWithinOneAndAHalfTargetDurations", w(10, 14).text(), w(10, 14).text(), 2000, 6000, {}},
    {"DiscontinuityLeavesWithTheHead",
     edit(w(10, 14), [](P& p) { p.at(11).tags = {k_disc}; }),
     edit(w(12, 16), [](P& p) { p.discontinuity_sequence = 1; }), 8000, 8000, {}},
    {"DiscontinuityKeptOnTheNewHead",
     edit(w(10, 14), [](P& p) { p.at(11).tags = {k_disc}; }),
     edit(w(11, 15), [](P& p) { p.at(11).tags = {k_disc}; }), 4000, 4000, {}},
    {"DiscontinuityDroppedFromTheNewHeadAndCounted",
     edit(w(10, 14), [](P& p) { p.at(11).tags = {k_disc}; }),
     edit(w(11, 15), [](P& p) { p.discontinuity_sequence = 1; }), 4000, 4000, {}},
    {"KeyCarriedToTheNewHead",
     edit(w(10, 14), [](P& p) { p.at(10).tags = {k_key}; }),
     edit(w(11, 15), [](P& p) { p.at(11).tags = {k_key}; }), 4000, 4000, {}},
    {"PartsComeAndGo",
     edit(w(10, 14),
          [](P& p) {
              // The parts in the tail belong to s15, which is not finished yet, followed by a
              // preload hint and a rendition report.
              p.header = {"#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=3.0",
                          "#EXT-X-PART-INF:PART-TARGET=1.0"};
              p.tail = {"#EXT-X-PART:DURATION=1.0,URI=\"s15.0.mp4\"", "#EXT-X-PART:DURATION=1.0,URI=\"s15.1.mp4\"",
                        "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"s15.2.mp4\"",
                        "#EXT-X-RENDITION-REPORT:URI=\"../a/list.m3u8\",LAST-MSN=14"};
          }),
     edit(w(10, 15),
          [](P& p) {
              p.header = {"#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=3.0",
                          "#EXT-X-PART-INF:PART-TARGET=1.0"};
              // Once s15 is complete its four parts become its tags. Parts moving out of the tail
              // onto the finished segment give no finding.
              p.at(15).tags = {"#EXT-X-PART:DURATION=1.0,URI=\"s15.0.mp4\"", "#EXT-X-PART:DURATION=1.0,URI=\"s15.1.mp4\"",
                               "#EXT-X-PART:DURATION=1.0,URI=\"s15.2.mp4\"", "#EXT-X-PART:DURATION=1.0,URI=\"s15.3.mp4\""};
              // The previous hint and rendition report vanish and a new hint for s16 appears; none
              // of this is compared.
              p.tail = {"#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"s16.0.mp4\""};
          }),
     1000, 1000, {}},
    {"EndlistAdded", w(10, 14).text(), ended(w(10, 15)).text(), 4000, 4000, {}},
    {"SegmentsMissedAfterALongPause", w(10, 14).text(), w(20, 24).text(), 40000, 40000, {}},
    {"DateRangeDroppedOnceOver",
     edit(w(10, 14), [](P& p) { p.at(12).tags = {"#EXT-X-DATERANGE:ID=\"ad\",START-DATE=\"2024-05-01T12:00:08Z\""}; }),
     w(11, 15).text(), 4000, 4000, {}},
    {"ByteRangeOffsetWrittenOutOnTheNewHead", ranges(10, 14, 0).text(), ranges(11, 15, 1000).text(), 4000, 4000, {}},
    {"DurationWrittenAnotherWay", w(10, 14).text(), edit(w(11, 15), [](P& p) { p.at(12).duration = "4"; }), 4000,
     4000, {}},
    {"StaleWarningGivenOnlyOnce", w(10, 14).text(), w(10, 14).text(), 4000, 11000, {}},
};

// gtest uses the case name as the test name, so names in both tables must be distinct and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clean, LiveRules, ::testing::ValuesIn(k_clean),
                         [](const auto& info) { return std::string(info.param.name); });

// SegmentsSkippedBetweenCloseReloads: after 4 s the first msn may be at most 15 but is 17, whereas
// SegmentsMissedAfterALongPause lets 10 jump to 20 after 40 s. WindowTooShortAfterRemoval: s14 and
// s15 give 2 × 4 = 8 s against 3 × 4 = 12 s. StaleStraightPastBothLimits: the previous load was 3
// s after the last new segment, under 6 s, and now it is 13 s, so only the error is reported.
const live_case_t k_broken[] = {
    {"MediaSequenceDecreased", w(10, 14).text(), w(9, 13).text(), 4000, 4000,
     {"media_sequence_decreased msn=9 uri=s9.ts EXT-X-MEDIA-SEQUENCE: at least 10 -> 9"}},
    {"SegmentsSkippedBetweenCloseReloads", w(10, 14).text(), w(17, 21).text(), 4000, 4000,
     {"segments_skipped msn=15 uri= EXT-X-MEDIA-SEQUENCE: at most 15 after 4.000 s -> 17"}},
    {"WindowTooShortAfterRemoval", w(10, 14).text(), w(14, 15).text(), 4000, 4000,
     {"window_too_short msn=14 uri=s14.ts playlist duration: at least 12.000 s -> 8.000 s"}},
    {"PartsDoNotCountInTheWindow", w(10, 14).text(),
     edit(w(14, 15),
          [](P& p) {
              // Eight one-second parts would reach 16 s if counted, but the window is still
              // reported as 8.000 s.
              for (int i = 0; i < 8; ++i) {
                  p.tail.push_back("#EXT-X-PART:DURATION=1.0,URI=\"s16." + std::to_string(i) + ".mp4\"");
              }
          }),
     4000, 4000, {"window_too_short msn=14 uri=s14.ts playlist duration: at least 12.000 s -> 8.000 s"}},
    {"SegmentUriChanged", w(10, 14).text(), edit(w(11, 15), [](P& p) { p.at(12).uri = "x12.ts"; }), 4000, 4000,
     {"segment_changed msn=12 uri=x12.ts URI: s12.ts -> x12.ts"}},
    {"SegmentDurationChanged", w(10, 14).text(), edit(w(11, 15), [](P& p) { p.at(12).duration = "3.500"; }), 4000,
     4000, {"segment_changed msn=12 uri=s12.ts EXTINF: 4.000 -> 3.500"}},
    {"SegmentByteRangeChanged", ranges(10, 14, 0).text(),
     edit(ranges(11, 15, 1000),
          [](P& p) {
              // Before the change s12 was at 2000 and s13 at 3000. Moving s12 to 2500 would push
              // an implicit s13 to 3500, so s13 is given 3000 explicitly and only s12 is reported.
              p.at(12).byte_range = "1000@2500";
              p.at(13).byte_range = "1000@3000";  // the segments after it stay where they were
          }),
     4000, 4000,
     {"segment_changed msn=12 uri=media.ts EXT-X-BYTERANGE: 1000 -> 1000@2500"}},
    {"RemovedFromTheMiddle", w(10, 14).text(),
     edit(w(10, 15), [](P& p) { p.segments.erase(p.segments.begin() + 2); }), 4000, 4000,
     {"removed_not_from_head msn=12 uri=s13.ts URI: s12.ts -> s13.ts"}},
    {"RemovedFromTheEnd", w(10, 14).text(), w(10, 12).text(), 4000, 4000,
     {"removed_not_from_head msn=13 uri=s13.ts last media sequence number: 14 -> 12"}},
    {"TagLineChanged", edit(w(10, 14), [](P& p) { p.at(12).tags = {k_pdt8}; }),
     edit(w(11, 15), [](P& p) { p.at(12).tags = {k_pdt9}; }), 4000, 4000,
     {"lines_changed msn=12 uri=s12.ts tag line: " + k_pdt8 + " -> " + k_pdt9}},
    {"TagLineAddedToAListedSegment", w(10, 14).text(), edit(w(11, 15), [](P& p) { p.at(13).tags = {k_key}; }), 4000,
     4000, {"lines_changed msn=13 uri=s13.ts tag line: (none) -> " + k_key}},
    {"PlaylistTagChanged", w(10, 14).text(), P::window(6, 11, 15, "4.000").text(), 4000, 4000,
     {"lines_changed msn=- uri= playlist tag: #EXT-X-TARGETDURATION:4 -> #EXT-X-TARGETDURATION:6"}},
    {"DiscontinuitySequenceNotRaised", edit(w(10, 14), [](P& p) { p.at(11).tags = {k_disc}; }), w(12, 16).text(),
     8000, 8000, {"discontinuity_sequence msn=12 uri=s12.ts discontinuity sequence number: 1 -> 0"}},
    {"DiscontinuityInsertedBeforeAListedSegment", w(10, 14).text(),
     edit(w(10, 15), [](P& p) { p.at(12).tags = {k_disc}; }), 4000, 4000,
     {"discontinuity_sequence msn=12 uri=s12.ts discontinuity sequence number: 0 -> 1",
      "lines_changed msn=12 uri=s12.ts tag line: (none) -> " + k_disc}},
    {"TrailingTagDropped", edit(w(10, 14), [](P& p) { p.tail = {k_disc}; }), w(10, 15).text(), 4000, 4000,
     {"lines_changed msn=15 uri=s15.ts tag line: " + k_disc + " -> (none)"}},
    {"EndedPlaylistChanged", ended(w(10, 14)).text(), ended(w(10, 15)).text(), 4000, 4000,
     {"ended_playlist_changed msn=- uri= line 15: #EXT-X-ENDLIST -> #EXTINF:4.000,"}},
    {"VodPlaylistChanged", typed(w(0, 2), "VOD").text(), typed(w(0, 3), "VOD").text(), 4000, 4000,
     {"ended_playlist_changed msn=- uri= line 12: (none) -> #EXTINF:4.000,"}},
    {"EventPlaylistLostSegments", typed(w(0, 4), "EVENT").text(), typed(w(1, 5), "EVENT").text(), 4000, 4000,
     {"event_segments_removed msn=0 uri=s0.ts EXT-X-MEDIA-SEQUENCE: 0 -> 1"}},
    {"StaleWarning", w(10, 14).text(), w(10, 14).text(), 4000, 7000,
     {"stale msn=14 uri=s14.ts time without a new segment: at most 6.000 s -> 7.000 s (warning)"}},
    {"StaleError", w(10, 14).text(), w(10, 14).text(), 4000, 13000,
     {"stale msn=14 uri=s14.ts time without a new segment: at most 12.000 s -> 13.000 s"}},
    {"StaleStraightPastBothLimits", w(10, 14).text(), w(10, 14).text(), 10000, 13000,
     {"stale msn=14 uri=s14.ts time without a new segment: at most 12.000 s -> 13.000 s"}},
};

INSTANTIATE_TEST_SUITE_P(Broken, LiveRules, ::testing::ValuesIn(k_broken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveRuleNames, AreDistinct)
{
    std::set<std::string> names;
    // Relies on the rule enumerators running from 0 up to stale with stale last, so every rule is
    // visited once.
    for (int r = 0; r <= static_cast<int>(hls_live_rule::stale); ++r) {
        names.insert(hls_live_rule_name(static_cast<hls_live_rule>(r)));
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(hls_live_rule::stale) + 1);
    // A rule that falls to the name "unknown" would mean hls_live_rule_name lacks a case for it.
    EXPECT_EQ(names.count("unknown"), 0u);
}

// ---------------------------------------------------------------------------
// Reading a version

TEST(LiveRead, RefusesWhatIsNoMediaPlaylist)
{
    // A master playlist, and one mixing master and media lines, are both refused with the same
    // reason.
    for (const std::string text : {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
                                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n"}) {
        hls_live_playlist_t pl;
        std::string why;
        EXPECT_FALSE(hls_live_read(text.data(), text.size(), &pl, &why));
        EXPECT_EQ(why, "not a media playlist");
    }
}

TEST(LiveRead, KeepsWhatTheRulesNeed)
{
    // CRLF endings, a comment line, leading spaces before an EXTINF and tags the reader has no use
    // for are all mixed in.
    const std::string text = "#EXTM3U\r\n"
                             "#EXT-X-TARGETDURATION:6\r\n"
                             "#EXT-X-MEDIA-SEQUENCE:100\r\n"
                             "#EXT-X-DISCONTINUITY-SEQUENCE:7\r\n"
                             "#EXT-X-PLAYLIST-TYPE:EVENT\r\n"
                             "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
                             "#EXTINF:6.0,\r\n"
                             "#EXT-X-BYTERANGE:500@0\r\n"
                             "all.mp4\r\n"
                             "# a comment\r\n"
                             "#EXT-X-PART:DURATION=2,URI=\"p.mp4\"\r\n"
                             "#EXT-X-DISCONTINUITY\r\n"
                             "  #EXTINF:5.5,title\r\n"
                             "#EXT-X-BYTERANGE:700\r\n"
                             "all.mp4\r\n"
                             "#EXT-X-GAP\r\n"
                             "#EXT-X-ENDLIST\r\n";
    const hls_live_playlist_t pl = read(text);
    EXPECT_EQ(pl.target_duration, 6u);
    EXPECT_EQ(pl.media_sequence, 100u);
    EXPECT_EQ(pl.discontinuity_sequence, 7u);
    EXPECT_EQ(pl.playlist_type, "EVENT");
    EXPECT_TRUE(pl.endlist);
    // The sequence numbers go into their own fields and not into the header lines.
    EXPECT_EQ(pl.header, (std::vector<std::string>{"#EXTM3U", "#EXT-X-TARGETDURATION:6", "#EXT-X-PLAYLIST-TYPE:EVENT"}));
    ASSERT_EQ(pl.segments.size(), 2u);
    EXPECT_EQ(pl.segments[0].msn, 100u);
    // dsn starts at the discontinuity sequence; the second segment gets 8 because its
    // discontinuity tag raises it by one.
    EXPECT_EQ(pl.segments[0].dsn, 7u);
    EXPECT_EQ(pl.segments[0].uri, "all.mp4");
    EXPECT_EQ(pl.segments[0].duration, "6.0");
    EXPECT_EQ(pl.segments[0].byte_range, "500@0");
    // The MAP tag attaches to the segment after it; the comment and the EXT-X-PART line end up in
    // no segment's tags.
    EXPECT_EQ(pl.segments[0].tags, (std::vector<std::string>{"#EXT-X-MAP:URI=\"init.mp4\""}));
    EXPECT_EQ(pl.segments[1].msn, 101u);
    EXPECT_EQ(pl.segments[1].dsn, 8u);
    EXPECT_EQ(pl.segments[1].duration, "5.5");
    EXPECT_EQ(pl.segments[1].byte_range, "700");
    EXPECT_EQ(pl.segments[1].range_length, 700u);
    // The bare length 700 continues where the previous range ended: 0 + 500 = 500.
    EXPECT_EQ(pl.segments[1].range_offset, 500u);
    EXPECT_EQ(pl.segments[1].tags, (std::vector<std::string>{"#EXT-X-DISCONTINUITY"}));
    // The gap tag after the last URI stays in the tail, while ENDLIST only sets the endlist flag.
    EXPECT_EQ(pl.tail, (std::vector<std::string>{"#EXT-X-GAP"}));
    // 6.0 + 5.5 = 11.5 s. end_msn is one past the last msn, 101 + 1 = 102.
    EXPECT_DOUBLE_EQ(pl.seconds(), 11.5);
    EXPECT_EQ(pl.end_msn(), 102u);
}

TEST(LiveRead, SkippedSegmentsOfADeltaUpdateKeepTheirNumbers)
{
    const std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:10\n"
                             "#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n#EXTINF:4,\ns13.ts\n#EXTINF:4,\ns14.ts\n";
    const hls_live_playlist_t delta = read(text);
    // MEDIA-SEQUENCE 10 plus 3 skipped segments puts the first listed segment at 13.
    EXPECT_EQ(delta.skipped, 3u);
    ASSERT_EQ(delta.segments.size(), 2u);
    EXPECT_EQ(delta.segments[0].msn, 13u);
    EXPECT_EQ(delta.first_msn(), 13u);
    // Compared with the full version before it: the same segments, no
    // finding, and the window rule does not count skipped segments.
    hls_live_timing_t t;
    t.since_previous_load = 4s;
    t.since_last_new_segment = 4s;
    // The delta lists only 2 × 4 = 8 s, which alone would be too short against 12 s.
    const std::vector<hls_live_finding_t> f = hls_live_compare(read(w(9, 13).text()), delta, t);
    // The streamed describe runs only when the expectation fails, so f.front() is only reached
    // when f has an element.
    EXPECT_TRUE(f.empty()) << describe(f.front());
}

TEST(LiveRead, UnreadableNumbersCountAsAbsent)
{
    // A word, a negative number, a value past 64 bits and an unreadable EXTINF.
    const hls_live_playlist_t pl =
        read("#EXTM3U\n#EXT-X-TARGETDURATION:six\n#EXT-X-MEDIA-SEQUENCE:-3\n"
             "#EXT-X-DISCONTINUITY-SEQUENCE:99999999999999999999\n#EXTINF:x,\na.ts\n");
    EXPECT_FALSE(pl.target_duration);
    EXPECT_EQ(pl.media_sequence, 0u);
    EXPECT_EQ(pl.discontinuity_sequence, 0u);
    EXPECT_DOUBLE_EQ(pl.seconds(), 0.0);
    // Without a target duration the rules that need it stay silent.
    hls_live_timing_t t;
    t.since_previous_load = 100s;
    t.since_last_new_segment = 100s;
    // 100 s without a new segment would pass either stale limit for any target here, yet with no
    // target duration nothing is reported.
    EXPECT_TRUE(hls_live_compare(pl, pl, t).empty());
}

// ---------------------------------------------------------------------------
// The tracker

TEST(LiveTracker, TimesTheComparisonsFromTheLoadStarts)
{
    hls_live_tracker tracker;
    EXPECT_EQ(tracker.current(), nullptr);
    // Loads every 4 s; the playlist stops growing after the second.
    EXPECT_TRUE(tracker.loaded(read(w(10, 14).text()), 0s).empty());
    // The first load counts as a change.
    EXPECT_TRUE(tracker.changed());
    EXPECT_TRUE(tracker.loaded(read(w(11, 15).text()), 4s).empty());
    EXPECT_TRUE(tracker.changed());
    EXPECT_TRUE(tracker.loaded(read(w(11, 15).text()), 8s).empty());
    EXPECT_FALSE(tracker.changed());
    // Counted from the load of w(11, 15) at 4 s: 10.5 − 4 = 6.5 s, past the 6 s warning limit. The
    // load at 8 s was only 4 s after it.
    std::vector<hls_live_finding_t> f = tracker.loaded(read(w(11, 15).text()), 10500ms);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(describe(f[0]), "stale msn=15 uri=s15.ts time without a new segment: at most 6.000 s -> 6.500 s (warning)");
    EXPECT_EQ(f[0].reload, 3u);
    // 10 s is past the warning limit, whose warning was already given, and still under 12 s.
    EXPECT_TRUE(tracker.loaded(read(w(11, 15).text()), 14s).empty());
    f = tracker.loaded(read(w(11, 15).text()), 16500ms);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(describe(f[0]), "stale msn=15 uri=s15.ts time without a new segment: at most 12.000 s -> 12.500 s");
    // A new segment starts the count again.
    EXPECT_TRUE(tracker.loaded(read(w(12, 16).text()), 20s).empty());
    // 25 − 20 = 5 s, under the warning limit.
    EXPECT_TRUE(tracker.loaded(read(w(12, 16).text()), 25s).empty());
    // Eight loads happened (0, 4, 8, 10.5, 14, 16.5, 20 and 25 s); the first is not counted as a
    // reload, which also gives the reload number 3 on the 10.5 s finding.
    EXPECT_EQ(tracker.reloads(), 7u);
    ASSERT_NE(tracker.current(), nullptr);
    EXPECT_EQ(tracker.current()->media_sequence, 12u);
}

TEST(LiveTracker, EachReloadIsComparedWithTheOneBefore)
{
    hls_live_tracker tracker;
    tracker.loaded(read(w(10, 14).text()), 0s);
    std::vector<hls_live_finding_t> f = tracker.loaded(read(w(9, 13).text()), 4s);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].rule, hls_live_rule::media_sequence_decreased);
    // The second load is reload 1.
    EXPECT_EQ(f[0].reload, 1u);
    // The next version is compared with the faulty one, not the first.
    f = tracker.loaded(read(w(10, 14).text()), 8s);
    // describe(f[0]) is only evaluated if f is unexpectedly non-empty.
    EXPECT_TRUE(f.empty()) << describe(f[0]);
}

}  // namespace
