// The MPD reader: presentation, adaptation-set and representation records;
// segment URLs from templates (both width forms), timelines, constant
// durations, segment lists and BaseURL/SegmentBase; every failure message;
// MPDs built to loop, overflow or exhaust; and real MPDs, ffmpeg's and
// third-party, whose segment files must be exactly the ones listed.
#include "dash_reader.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr hand the reader to dash_reader_destroy, so each reader a test opens is
// destroyed even when an ASSERT leaves the test early.
struct reader_deleter {
    void operator()(dash_reader_t* r) const { dash_reader_destroy(r); }
};
using reader_ptr = std::unique_ptr<dash_reader_t, reader_deleter>;

// An MPD written to a scratch file, removed with the object.
struct mpd_file {
    // Writes text unchanged to a fresh file in the temporary folder; the reader opens it by path
    // afterwards, so the file has to exist for as long as the reader reads it.
    explicit mpd_file(const std::string& text)
    {
        // Counts the objects made in this process, so two MPDs of one test never share a name; the
        // process id in the name keeps test processes running side by side apart.
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("vlr_dash_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".mpd"))
                   .string();
        // The temporary stream is flushed and closed at the end of this statement, before any
        // reader opens the file; binary mode keeps the bytes exactly as written.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Removing the file here means a reader declared after the mpd_file is destroyed first, since
    // locals are destroyed in reverse order.
    ~mpd_file() { std::remove(path.c_str()); }
    std::string path;
};

// Opens the reader with EXPECT rather than ASSERT, so a failed open is recorded and a null
// reader_ptr comes back; callers that need the reader check for null themselves.
reader_ptr open_reader(const std::string& path)
{
    dash_reader_t* r = nullptr;
    EXPECT_EQ(dash_reader_new(&r, path.c_str()), 0) << path;
    return reader_ptr(r);
}

// One adaptation set with one representation (id "v") holding body.
std::string one_rep(const std::string& body, const std::string& mpd_attrs = "",
                    const std::string& rep_attrs = "id='v' bandwidth='1000' mimeType='video/mp4' codecs='avc1'")
{
    // The default representation attributes carry id, bandwidth, mimeType and codecs, the four
    // that dash_reader_get_representation_info requires, as the failure cases further down show.
    return "<MPD " + mpd_attrs + "><Period><AdaptationSet><Representation " + rep_attrs + ">" + body +
           "</Representation></AdaptationSet></Period></MPD>";
}

// "(none)" tells an absent text apart from an empty one in the compared strings.
std::string str(const dash_string_t& s)
{
    return s ? std::string(s.get()) : std::string("(none)");
}

std::string str(const char* s)
{
    return s ? std::string(s) : std::string("(none)");
}

// The URLs segment_next gives until there is no further segment, each
// followed by "|range" when a range is handed out. Stops at max.
std::vector<std::string> all_segments(dash_reader_t* r, size_t max = 100)
{
    // Each URL is appended with "|range" only when a range is handed out, so "a.mp4|0-99" and
    // "a.mp4" tell a ranged part from a whole file.
    std::vector<std::string> out;
    for (size_t i = 0; i < max; ++i) {
        dash_string_t url;
        dash_string_t range;
        const int err = dash_reader_segment_next(r, &url, &range);
        // Return code 2 marks the end of the segments and is no failure; any other nonzero code
        // fails the test and also stops the loop.
        if (err == 2) {
            break;
        }
        EXPECT_EQ(err, 0);
        if (err != 0) {
            break;
        }
        // For a template with four segments and no ranges the result reads {"s1", "s2", "s3",
        // "s4"}.
        out.push_back(str(url) + (range ? "|" + str(range) : ""));
    }
    return out;
}

// Opens the MPD, activates representation `id` of adaptation set 0 and lists its segments; max
// bounds the list when no period end is known and segments would go on without end.
std::vector<std::string> segments_of(const std::string& mpd, const char* id = "v", size_t max = 100)
{
    mpd_file f(mpd);
    reader_ptr r = open_reader(f.path);
    // A reader that did not open or activate yields a one-element vector, so the comparison in the
    // test fails with a readable value instead of a null dereference.
    if (!r || dash_reader_set_active_representation(r.get(), 0, id) != 0) {
        return {"(not opened)"};
    }
    return all_segments(r.get(), max);
}

// Result of one dash_reader_segment_seek: err stays -1 only if the seek was never made; start and
// index are the found segment's start time and position.
struct seek_result {
    int err = -1;
    uint64_t start = 0;
    uint64_t index = 0;
    std::string url;
};

seek_result seek(dash_reader_t* r, uint64_t time)
{
    // The range output is taken but dropped; tests that care about it call
    // dash_reader_segment_seek directly.
    seek_result s;
    dash_string_t url;
    dash_string_t range;
    s.err = dash_reader_segment_seek(r, time, &s.start, &url, &range, &s.index);
    s.url = str(url);
    return s;
}

// Standard output and standard error of one call.
struct captured {
    int err;
    std::string out;
    std::string errout;
};

// Runs call with standard output and standard error captured separately; the reader prints its
// "[DEMUX]: ERROR:" messages on stdout and its "FAILED:" check reports on stderr, as DashMessages
// expects.
captured capture(const std::function<int()>& call)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int err = call();
    // Both captures are started before the call and read back after it, so the whole output of the
    // call lands in c.
    captured c{err, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return c;
}

// ---------------------------------------------------------------------------
// Records

TEST(DashInfo, PresentationAttributesAndBaseUrls)
{
    // Two BaseURLs, three adaptation sets in the first Period and one in the second; only the
    // first Period is counted.
    mpd_file f(
        "<MPD availabilityStartTime='2024-01-01T00:00:00Z' minimumUpdatePeriod='PT5S'>"
        "<BaseURL>http://a/</BaseURL><BaseURL>\n b/ </BaseURL>"
        "<Period><AdaptationSet/><AdaptationSet/><AdaptationSet/></Period>"
        "<Period><AdaptationSet/></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    dash_mpd_info_t info{};
    ASSERT_EQ(dash_reader_get_info(r.get(), &info), 0);
    // No type attribute in the MPD, yet "static" is reported.
    EXPECT_STREQ(info.type, "static") << "absent type";
    EXPECT_STREQ(info.availabilityStartTime, "2024-01-01T00:00:00Z");
    EXPECT_EQ(info.availabilityEndTime, nullptr);
    EXPECT_STREQ(info.minimumUpdatePeriod, "PT5S");
    ASSERT_EQ(info.num_base_urls, 2u);
    EXPECT_STREQ(info.base_urls[0], "http://a/");
    // Neither the newline nor the spaces around "b/" are stripped.
    EXPECT_STREQ(info.base_urls[1], "\n b/ ") << "texts as written";
    EXPECT_EQ(info.num_adaptation_sets, 3u) << "the second period is not read";
    // Asked again, the list is rebuilt rather than appended to.
    ASSERT_EQ(dash_reader_get_info(r.get(), &info), 0);
    // The same count after a second call: asking twice gives two base URLs, not four.
    EXPECT_EQ(info.num_base_urls, 2u);
}

TEST(DashInfo, AdaptationSetRecord)
{
    // The first adaptation set has two Roles, one Accessibility and two representations; the
    // second has no attributes or children at all.
    mpd_file f(
        "<MPD type='dynamic'><Period>"
        "<AdaptationSet mimeType='audio/mp4' codecs='ec-3' lang='en' subsegmentAlignment='true' "
        "subsegmentStartsWithSAP='1'>"
        "<Role schemeIdUri='urn:mpeg:dash:role:2011' value='main'/><Role schemeIdUri='x' value='y'/>"
        "<Accessibility schemeIdUri='urn:acc' value='2'/>"
        "<Representation id='a'/><Representation id='b'/></AdaptationSet>"
        "<AdaptationSet/></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    dash_mpd_info_t mi{};
    ASSERT_EQ(dash_reader_get_info(r.get(), &mi), 0);
    EXPECT_STREQ(mi.type, "dynamic");
    dash_adaptation_set_info_t a{};
    ASSERT_EQ(dash_reader_get_adaptation_set_info(r.get(), 0, &a), 0);
    EXPECT_STREQ(a.mimeType, "audio/mp4");
    EXPECT_STREQ(a.codecs, "ec-3");
    EXPECT_STREQ(a.lang, "en");
    EXPECT_STREQ(a.role_scheme, "urn:mpeg:dash:role:2011");
    // Only the first Role fills the record; the second, with scheme "x", is ignored.
    EXPECT_STREQ(a.role_value, "main") << "the first Role";
    EXPECT_STREQ(a.accessibility_scheme, "urn:acc");
    EXPECT_STREQ(a.accessibility_value, "2");
    EXPECT_EQ(a.num_representations, 2u);
    EXPECT_STREQ(a.subsegmentAlignment, "true");
    EXPECT_STREQ(a.subsegmentStartsWithSAP, "1");
    // An adaptation set without attributes gives null texts and zero representations rather than
    // an error.
    ASSERT_EQ(dash_reader_get_adaptation_set_info(r.get(), 1, &a), 0);
    EXPECT_EQ(a.mimeType, nullptr);
    EXPECT_EQ(a.role_scheme, nullptr);
    EXPECT_EQ(a.num_representations, 0u);
}

TEST(DashInfo, RepresentationTakesWhatItLacksFromItsAdaptationSet)
{
    // Representation b overrides every attribute of its adaptation set except height, a takes them
    // all from the set, and c sits in a set with neither width nor height.
    mpd_file f(
        "<MPD><Period><AdaptationSet mimeType='audio/mp4' codecs='ec-3' audioSamplingRate='48000' width='640' "
        "height='360' sar='1:1' frameRate='25'>"
        "<AudioChannelConfiguration schemeIdUri='as-scheme' value='2'/>"
        "<Representation id='a' bandwidth='96000'/>"
        "<Representation id='b' dependencyId='a' bandwidth='4294967295' mimeType='video/mp4' codecs='avc1' "
        "audioSamplingRate='44100' width='1920' sar='16:15' frameRate='30000/1001'>"
        "<AudioChannelConfiguration schemeIdUri='rep-scheme' value='F801'/></Representation>"
        "</AdaptationSet><AdaptationSet mimeType='video/mp4' codecs='hvc1'><Representation id='c' bandwidth='1'/>"
        "</AdaptationSet></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    dash_representation_info_t a{};
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 0, 0, &a), 0);
    EXPECT_STREQ(a.id, "a");
    EXPECT_EQ(a.dependencyId, nullptr);
    EXPECT_STREQ(a.mimeType, "audio/mp4");
    EXPECT_STREQ(a.codecs, "ec-3");
    EXPECT_EQ(a.bandwidth, 96000u);
    EXPECT_STREQ(a.audioSamplingRate, "48000");
    // The adaptation set's AudioChannelConfiguration stands in for the one a lacks.
    EXPECT_STREQ(a.channel_config_scheme, "as-scheme");
    EXPECT_STREQ(a.channel_config_value, "2");
    EXPECT_EQ(a.width, 640u);
    EXPECT_EQ(a.height, 360u);
    EXPECT_STREQ(a.sar, "1:1");
    EXPECT_STREQ(a.frameRate, "25");

    dash_representation_info_t b{};
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 0, 1, &b), 0);
    EXPECT_STREQ(b.dependencyId, "a");
    EXPECT_STREQ(b.mimeType, "video/mp4");
    EXPECT_STREQ(b.codecs, "avc1");
    // 4294967295 is the largest 32-bit value and is accepted; 4294967296 is rejected among the
    // failure cases below.
    EXPECT_EQ(b.bandwidth, 4294967295u);
    EXPECT_STREQ(b.audioSamplingRate, "44100");
    // b's own AudioChannelConfiguration replaces the adaptation set's one as a whole pair, scheme
    // and value.
    EXPECT_STREQ(b.channel_config_scheme, "rep-scheme");
    EXPECT_STREQ(b.channel_config_value, "F801");
    EXPECT_EQ(b.width, 1920u);
    EXPECT_EQ(b.height, 360u) << "height from the adaptation set";
    EXPECT_STREQ(b.sar, "16:15");
    EXPECT_STREQ(b.frameRate, "30000/1001");

    dash_representation_info_t c{};
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 1, 0, &c), 0);
    // Neither the representation nor its set gives width or height, so both read 0, and texts
    // without any source are null.
    EXPECT_EQ(c.width, 0u);
    EXPECT_EQ(c.height, 0u);
    EXPECT_EQ(c.sar, nullptr);
    EXPECT_EQ(c.channel_config_scheme, nullptr);
}

// SupplementalProperty descriptors: which ones are read and what they fill.
struct supplemental_case {
    // One case of the SupplementalProperty table: name names the test, as_props and rep_props are
    // the descriptors written into the adaptation set and the representation.
    std::string name;
    std::string as_props;
    std::string rep_props;
    std::string ext;         // "scheme=value", "none", or "keep" for the caller's values
    std::string complexity;  // likewise
};

void PrintTo(const supplemental_case& c, std::ostream* os)
{
    *os << c.name;
}

std::string prop(const char* scheme, const char* value)
{
    // Builds one SupplementalProperty element from a scheme URI and a value.
    return std::string("<SupplementalProperty schemeIdUri='") + scheme + "' value='" + value + "'/>";
}

const std::string k_ext = prop(SCHEME_EC3_EXTENSION_TYPE, "JOC");
const std::string k_cplx = prop(SCHEME_EC3_COMPLEXITY_INDEX, "16");
const std::string k_other = prop("urn:other", "x");
// The extension-type URI with one more character: the reader must not treat a longer scheme that
// merely starts with the URI as a match.
const std::string k_ext_prefix_only =
    prop((std::string(SCHEME_EC3_EXTENSION_TYPE) + "X").c_str(), "JOC");  // longer scheme: no match

class DashSupplemental : public ::testing::TestWithParam<supplemental_case> {};

TEST_P(DashSupplemental, FillsThePairsItsSchemesName)
{
    // Each case writes its descriptors into one audio adaptation set with representation "a" and
    // compares both pairs of the record afterwards.
    const supplemental_case& c = GetParam();
    mpd_file f(std::string("<MPD><Period><AdaptationSet mimeType='audio/mp4' codecs='ec-3'>") + c.as_props +
               "<Representation id='a' bandwidth='1'>" + c.rep_props + "</Representation></AdaptationSet></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    // The record's four fields start out pointing at this array; a field still pointing here
    // afterwards was left untouched by the reader.
    static const char keep[] = "keep";
    dash_representation_info_t info{};
    info.ext_type_scheme = keep;
    info.ext_type_value = keep;
    info.complexity_scheme = keep;
    info.complexity_value = keep;
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 0, 0, &info), 0);
    const auto pair = [&](const char* scheme, const char* value) {
        // The test compares pointers, not texts: "keep" is reported only when both scheme and
        // value are still the very array set above.
        if (scheme == keep && value == keep) {
            return std::string("keep");
        }
        // Both fields null means the reader cleared them.
        if (scheme == nullptr && value == nullptr) {
            return std::string("none");
        }
        return str(scheme) + "=" + str(value);
    };
    EXPECT_EQ(pair(info.ext_type_scheme, info.ext_type_value), c.ext);
    EXPECT_EQ(pair(info.complexity_scheme, info.complexity_value), c.complexity);
}

// The text that pair() gives for a filled extension-type field: the scheme, "=", the value.
const std::string k_ext_filled = std::string(SCHEME_EC3_EXTENSION_TYPE) + "=JOC";
const std::string k_cplx_filled = std::string(SCHEME_EC3_COMPLEXITY_INDEX) + "=16";

// Expected by this table: with no SupplementalProperty anywhere all four fields are cleared; when
// some exist but none matches, the caller's values stay; the representation's descriptors hide the
// adaptation set's entirely; of the representation's descriptors only the first two are looked at;
// and when only the adaptation set has them, just the first of its two fills the record.
const supplemental_case k_supplemental_cases[] = {
    {"both_on_representation", "", k_ext + k_cplx, k_ext_filled, k_cplx_filled},
    {"order_does_not_matter", "", k_cplx + k_ext, k_ext_filled, k_cplx_filled},
    {"none_anywhere_clears_all", "", "", "none", "none"},
    {"unknown_scheme_keeps_callers_values", "", k_other, "keep", "keep"},
    {"scheme_compared_whole", "", k_ext_prefix_only, "keep", "keep"},
    {"adaptation_set_when_representation_has_none", k_ext + k_cplx, "", k_ext_filled, "keep"},
    {"representation_hides_adaptation_set", k_cplx, k_other, "keep", "keep"},
    {"second_of_representation", "", k_other + k_ext, k_ext_filled, "keep"},
    {"third_is_not_read", "", k_other + k_other + k_ext, "keep", "keep"},
};

// The case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Cases, DashSupplemental, ::testing::ValuesIn(k_supplemental_cases),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Template substitution

struct template_case {
    // One template substitution: tmpl is the template, number the value for $Number$, and expected
    // either the URL built or the error text that follows "m.mpd: ".
    const char* name;
    const char* tmpl;
    const char* number;  // null: not available (initialization template)
    const char* expected;  // URL, or the message after the MPD path
};

void PrintTo(const template_case& c, std::ostream* os)
{
    *os << c.name;
}

class DashTemplate : public ::testing::TestWithParam<template_case> {};

// Calls dash_reader_substitute with identifier "rep_1", bandwidth "0500", the case's number and
// time "90000", so each case checks which of these texts lands where.
TEST_P(DashTemplate, Builds)
{
    const template_case& c = GetParam();
    dash_string_t url;
    const captured out = capture([&] {
        return dash_reader_substitute("m.mpd", c.tmpl, "rep_1", "0500", c.number, "90000", &url);
    });
    if (out.err == 0) {
        // On success no message may be printed at all.
        EXPECT_EQ(str(url), c.expected);
        EXPECT_EQ(out.out, "");
    } else {
        // On failure the code is 1, url stays null, and the message names the MPD path passed in,
        // here "m.mpd".
        EXPECT_EQ(out.err, 1);
        EXPECT_EQ(url, nullptr);
        EXPECT_EQ(out.out, std::string("[DEMUX]: ERROR: m.mpd: ") + c.expected + "\n");
    }
}

// Widths are "%0<n>d" before or after the identifier name; a width below the value's length does
// not cut it ("12345" stays whole), bandwidth is put in as written ("0500", not 500), and an error
// names the position of the '$' that opens the failed substitution, as 4 for "seg_$Foo$.m4s".
const template_case k_template_cases[] = {
    {"plain_text", "seg.m4s", "7", "seg.m4s"},
    {"representation_id", "$RepresentationID$/i.mp4", "7", "rep_1/i.mp4"},
    {"bandwidth_as_written", "b$Bandwidth$", "7", "b0500"},
    {"number", "n$Number$.m4s", "7", "n7.m4s"},
    {"time", "t$Time$.m4s", "7", "t90000.m4s"},
    {"dollars", "a$$b$$c", "7", "a$b$c"},
    {"all_together", "$RepresentationID$_$Bandwidth$_$Number$_$Time$", "7", "rep_1_0500_7_90000"},
    {"width_before_name", "$%04dNumber$", "7", "0007"},
    {"width_after_name", "$Number%05d$", "7", "00007"},
    {"time_width_after_name", "$Time%010d$", "7", "0000090000"},
    {"bandwidth_width_after_name", "$Bandwidth%08d$", "7", "00000500"},
    {"width_below_length", "$Number%02d$", "12345", "12345"},
    {"width_without_digits", "$Number%d$", "7", "7"},
    {"unknown_identifier", "seg_$Foo$.m4s", "7", "'seg_$Foo$.m4s': Unrecognized substitution from character 4"},
    {"identifiers_are_case_sensitive", "$number$", "7", "'$number$': Unrecognized substitution from character 0"},
    {"no_width_for_representation_id", "$RepresentationID%05d$", "7",
     "'$RepresentationID%05d$': Unrecognized substitution from character 0"},
    {"width_must_end_in_d", "$Number%05x$", "7", "'$Number%05x$': Unrecognized substitution from character 0"},
    {"width_then_more", "$Number%05dx$", "7", "'$Number%05dx$': Unrecognized substitution from character 0"},
    {"both_widths", "$%03dNumber%03d$", "7", "'$%03dNumber%03d$': Unrecognized substitution from character 0"},
    {"unclosed_dollar", "seg_$Number", "7", "Premature end of template URL 'seg_$Number', expected '$'"},
    {"unclosed_after_width", "x$%05dNumber", "7", "Premature end of template URL 'x$%05dNumber', expected '$'"},
    {"width_before_name_without_d", "$%05$", "7", "Premature end of template URL '$%05$', expected 'd.' after $%..."},
    {"number_in_init_template", "init_$Number$.mp4", nullptr,
     "Cannot substitute Number/Time into init segment template 'init_$Number$.mp4'"},
    {"huge_width", "$Number%0999999999999999999999d$", "7",
     "URL built from template '$Number%0999999999999999999999d$' is longer than 65536 characters"},
};

// The case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Cases, DashTemplate, ::testing::ValuesIn(k_template_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each $RepresentationID$ is replaced by a 4000-character id; 2000 of them make 8,000,000
// characters, far past the 65536-character limit, so the build fails instead of producing the
// text.
TEST(DashTemplateLimits, RepeatedLongIdentifiersCannotMultiplyTheMpd)
{
    // 2000 references to a 4000-character id would build 8 MB.
    std::string tmpl;
    for (int i = 0; i < 2000; ++i) {
        tmpl += "$RepresentationID$";
    }
    const std::string id(4000, 'i');
    dash_string_t url;
    const captured out = capture(
        [&] { return dash_reader_substitute("m.mpd", tmpl.c_str(), id.c_str(), "1", "1", "1", &url); });
    // The failure is reported, with the limit named in the message.
    EXPECT_EQ(out.err, 1);
    EXPECT_NE(out.out.find("is longer than 65536 characters"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Segment addressing

TEST(DashSegments, NumberWithStartNumberAndInitialization)
{
    // startNumber 5 and 30 s of 10 s segments give three segments numbered 5, 6 and 7; with an
    // initialization template, its URL comes first, with $Bandwidth$ as "1".
    const std::string rep = "id='a1' bandwidth='1'";
    const std::string length = "mediaPresentationDuration='PT30S'";
    EXPECT_EQ(segments_of(one_rep("<SegmentTemplate media='seg_$RepresentationID$_$Number$.m4s' startNumber='5' "
                                  "duration='10'/>",
                                  length, rep),
                          "a1"),
              (std::vector<std::string>{"seg_a1_5.m4s", "seg_a1_6.m4s", "seg_a1_7.m4s"}));
    EXPECT_EQ(segments_of(one_rep("<SegmentTemplate media='seg_$RepresentationID$_$Number$.m4s' startNumber='5' "
                                  "duration='10' initialization='$RepresentationID$/init_$Bandwidth$.mp4'/>",
                                  length, rep),
                          "a1"),
              (std::vector<std::string>{"a1/init_1.mp4", "seg_a1_5.m4s", "seg_a1_6.m4s", "seg_a1_7.m4s"}));
}

TEST(DashSegments, ConstantDurationEndsWithThePeriod)
{
    // Without a time scale the duration counts seconds: ceil(25 / 10) = 3.
    const std::string tmpl = "<SegmentTemplate media='s$Number$' duration='10'/>";
    // Without a Period duration the presentation's 25 s bounds the period. In the cases below: 1.5
    // s of 500/1000 s segments makes 3; from 10 s to the next period's 60 s, 50 s of 4 s segments
    // is 12.5, rounded up to 13; one day and 2 s, 86402 s, of 3600 s segments rounds up to 25.
    EXPECT_EQ(segments_of(one_rep(tmpl, "mediaPresentationDuration='PT25S'")),
              (std::vector<std::string>{"s1", "s2", "s3"}));
    // The period's own duration wins; fractions of seconds count.
    EXPECT_EQ(segments_of("<MPD mediaPresentationDuration='PT1H'><Period duration='PT0H0M1.5S'><AdaptationSet>"
                          "<Representation id='v' bandwidth='1'><SegmentTemplate media='s$Number$' timescale='1000' "
                          "duration='500' initialization='i'/></Representation></AdaptationSet></Period></MPD>"),
              (std::vector<std::string>{"i", "s1", "s2", "s3"}));
    // The next period's start ends the first one.
    EXPECT_EQ(segments_of("<MPD mediaPresentationDuration='PT1H'><Period start='PT10S'><AdaptationSet>"
                          "<Representation id='v' bandwidth='1'><SegmentTemplate media='s$Number$' duration='4'/>"
                          "</Representation></AdaptationSet></Period><Period start='PT1M'/></MPD>")
                  .size(),
              13u);
    // Days, hours, minutes and seconds add up: one day and 2 s of 1 h segments.
    EXPECT_EQ(segments_of(one_rep("<SegmentTemplate media='s$Number$' duration='3600'/>",
                                  "mediaPresentationDuration='P1DT0H0M2S'"))
                  .size(),
              25u);
    // No length known: segments go on.
    EXPECT_EQ(segments_of(one_rep(tmpl), "v", 50).size(), 50u);
    // No period end can be worked out, so the only bound is the 50 asked for.
    EXPECT_EQ(segments_of(one_rep(tmpl, "mediaPresentationDuration='P1Y'"), "v", 50).size(), 50u)
        << "years have no fixed length";
}

TEST(DashSegments, ConstantDurationIndexAndTime)
{
    // Constant duration 1000 with the default time scale: media segment number k starts at (k - 1)
    // * 1000, and index 0 belongs to the initialization segment.
    mpd_file f(one_rep("<SegmentTemplate media='$Number$_$Time$' initialization='init' duration='1000'/>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    EXPECT_EQ(all_segments(r.get(), 4), (std::vector<std::string>{"init", "1_0", "2_1000", "3_2000"}))
        << "index 3 is number 3 at 2000";
    // 2500 lies in the segment from 2000 to 3000: number 3, and index 3 because the initialization
    // segment takes index 0.
    seek_result s = seek(r.get(), 2500);
    EXPECT_EQ(s.err, 0);
    EXPECT_EQ(s.url, "3_2000");
    EXPECT_EQ(s.start, 2000u);
    EXPECT_EQ(s.index, 3u);
    EXPECT_EQ(all_segments(r.get(), 1), (std::vector<std::string>{"4_3000"})) << "next goes on after a seek";
    s = seek(r.get(), 0);
    // Seeking to time 0 gives the initialization segment rather than the first media segment.
    EXPECT_EQ(s.url, "init") << "time 0 is the initialization segment";
    EXPECT_EQ(s.index, 0u);
}

TEST(DashSegments, TimelineRunsByIndexAndByTime)
{
    // Run t=0 d=100 r=2 gives three segments at 0, 100 and 200, and the following S d=50 starts
    // where the run ended, at 300; the timeline ends at 350.
    mpd_file f(one_rep("<SegmentTemplate media='$Time$'><SegmentTimeline><S t='0' d='100' r='2'/><S d='50'/>"
                       "</SegmentTimeline></SegmentTemplate>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"0", "100", "200", "300"}));
    seek_result s = seek(r.get(), 320);
    EXPECT_EQ(s.err, 0);
    // No initialization segment here, so index 3 is the fourth media segment, the one at 300.
    EXPECT_EQ(s.index, 3u);
    EXPECT_EQ(s.start, 300u);
    // 400 lies past the timeline's end at 350: code 2, no segment.
    EXPECT_EQ(seek(r.get(), 400).err, 2);
    s = seek(r.get(), 199);
    EXPECT_EQ(s.url, "100") << "seeking backwards";
    // After the seek to 199, segment_next goes on with the segments after the one found.
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"200", "300"}));
}

TEST(DashSegments, TimelineGapsAndExplicitStarts)
{
    // startNumber 0; first run at 1000 and 1010, then an explicit t=2000 leaves a gap from 1020 to
    // 2000, and the last S follows at 2005.
    mpd_file f(one_rep("<SegmentTemplate media='$Number$@$Time$' startNumber='0'><SegmentTimeline>"
                       "<S t='1000' d='10' r='1'/><S t='2000' d='5'/><S d='5'/></SegmentTimeline></SegmentTemplate>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"0@1000", "1@1010", "2@2000", "3@2005"}));
    EXPECT_EQ(seek(r.get(), 5).url, "0@1000") << "a time before the first segment takes the first";
    EXPECT_EQ(seek(r.get(), 1500).url, "2@2000") << "a time in a gap takes the segment after it";
    // 2009 lies inside the 5-tick segment from 2005 to 2010.
    EXPECT_EQ(seek(r.get(), 2009).url, "3@2005");
}

TEST(DashSegments, RepeatUntilNextRunOrEndOfPeriod)
{
    // r = -1 repeats up to the next run's start (ceil(1000 / 300) = 4), and
    // in the last run up to the end of the period.
    const std::string timeline =
        "<SegmentTimeline><S t='0' d='300' r='-1'/><S t='1000' d='500' r='-1'/></SegmentTimeline>";
    // First run: 0, 300, 600, 900, with 900 overlapping the next start 1000; second run: 500 ms
    // steps from 1000 until the 3000 ms period end. Next case: 1000 plus 3 s at time scale 1 ends
    // at 1003, giving 1000, 1001, 1002.
    EXPECT_EQ(segments_of(one_rep("<SegmentTemplate media='$Time$' timescale='1000'>" + timeline + "</SegmentTemplate>",
                                  "mediaPresentationDuration='PT3S'")),
              (std::vector<std::string>{"0", "300", "600", "900", "1000", "1500", "2000", "2500"}));
    // The period end counts from the presentation time offset.
    EXPECT_EQ(segments_of(one_rep("<SegmentTemplate media='$Time$' presentationTimeOffset='1000'><SegmentTimeline>"
                                  "<S t='1000' d='1' r='-1'/></SegmentTimeline></SegmentTemplate>",
                                  "mediaPresentationDuration='PT3S'")),
              (std::vector<std::string>{"1000", "1001", "1002"}));
    // Without a known end the run goes on: seeking far needs no walk.
    mpd_file f(one_rep("<SegmentTemplate media='$Number$'><SegmentTimeline><S t='0' d='2' r='-1'/></SegmentTimeline>"
                       "</SegmentTemplate>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    // With d=2 and the default startNumber 1, time 9000000000000000001 falls in the segment
    // starting at 9000000000000000000, whose number is 9000000000000000000 / 2 + 1.
    const seek_result s = seek(r.get(), 9000000000000000001ull);
    EXPECT_EQ(s.err, 0);
    EXPECT_EQ(s.url, "4500000000000000001");
    EXPECT_EQ(s.start, 9000000000000000000ull);
}

TEST(DashSegments, HugeRepeatCountsAreNotWalked)
{
    // The first run holds 2^63 - 1 one-tick segments from 0; the second holds two 7-tick segments
    // from 2^63 - 1; startNumber 4294967295 pushes numbers past 32 bits.
    mpd_file f(one_rep("<SegmentTemplate media='$Number$_$Time$' startNumber='4294967295'><SegmentTimeline>"
                       "<S t='0' d='1' r='9223372036854775806'/><S d='7' r='1'/></SegmentTimeline></SegmentTemplate>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    // Time 5000000000000000000 is segment index 5000000000000000000, numbered 5000000000000000000
    // + 4294967295.
    seek_result s = seek(r.get(), 5000000000000000000ull);
    EXPECT_EQ(s.err, 0);
    EXPECT_EQ(s.index, 5000000000000000000ull);
    EXPECT_EQ(s.url, "5000000004294967295_5000000000000000000") << "numbers past 2^32 in 64 bits";
    // Past the long run: the two 7-tick segments after 2^63 - 1 ticks.
    s = seek(r.get(), 9223372036854775807ull + 8);
    EXPECT_EQ(s.err, 0);
    EXPECT_EQ(s.index, 9223372036854775808ull);
    EXPECT_EQ(s.start, 9223372036854775807ull + 7);
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{})) << "that was the last";
    // 2^63 - 1 + 14 is exactly the end of the last segment, so no segment holds it.
    EXPECT_EQ(seek(r.get(), 9223372036854775807ull + 14).err, 2);
}

TEST(DashSegments, OnlyBaseUrlIsOneSegment)
{
    // With no template or list, the representation's BaseURL alone is the whole media.
    mpd_file f(one_rep("<BaseURL>media/all.mp4</BaseURL>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"media/all.mp4"}));
    // Any time maps to that single file, at start 0 and index 0.
    const seek_result s = seek(r.get(), 123456);
    EXPECT_EQ(s.err, 0);
    EXPECT_EQ(s.url, "media/all.mp4");
    EXPECT_EQ(s.start, 0u);
    EXPECT_EQ(s.index, 0u);
}

TEST(DashSegments, SegmentListYieldsEachListedPart)
{
    // Time scale 10 and duration 20: index 0 is the Initialization range of all.mp4, and listed
    // part k (from 1) starts at (k - 1) * 20, so the parts start at 0, 20 and 40 and the list ends
    // at 60.
    const std::string list =
        "<BaseURL>all.mp4</BaseURL><SegmentList timescale='10' duration='20'><Initialization range='0-99'/>"
        "<SegmentURL mediaRange='100-199'/><SegmentURL media='b.m4s'/><SegmentURL media='c.m4s' mediaRange='5-6'/>"
        "</SegmentList>";
    mpd_file f(one_rep(list));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "v"), 0);
    EXPECT_EQ(all_segments(r.get()),
              (std::vector<std::string>{"all.mp4|0-99", "all.mp4|100-199", "b.m4s", "c.m4s|5-6"}));
    // A listed segment without range hands out none, replacing what was there.
    const seek_result s = seek(r.get(), 45);
    // 45 lies in the third part, 40 to 60: index 3.
    EXPECT_EQ(s.url, "c.m4s");
    EXPECT_EQ(s.start, 40u);
    EXPECT_EQ(s.index, 3u);
    dash_string_t url;
    // range starts out holding a buffer so that the test can see it reset to null.
    dash_string_t range = std::make_unique<char[]>(1);
    uint64_t start = 0, index = 0;
    ASSERT_EQ(dash_reader_segment_seek(r.get(), 25, &start, &url, &range, &index), 0);
    EXPECT_EQ(str(url), "b.m4s");
    EXPECT_EQ(range, nullptr);
    // 60 is the end of the last part, so no segment holds it.
    EXPECT_EQ(seek(r.get(), 60).err, 2);
    // Initialization and index queries leave the list to segment_next.
    dash_string_t init_url, init_range;
    EXPECT_EQ(dash_reader_get_init_segment(r.get(), &init_url, &init_range), 0);
    // For a SegmentList both queries succeed with a null URL; its Initialization is handed out
    // through segment_next only.
    EXPECT_EQ(init_url, nullptr);
    EXPECT_EQ(dash_reader_get_index_segment(r.get(), &init_url, &init_range), 0);
    EXPECT_EQ(init_url, nullptr);
}

TEST(DashSegments, SegmentListFromTheAdaptationSetWithSourceUrl)
{
    // The SegmentList sits on the adaptation set, and Initialization sourceURL gives the
    // initialization URL without a range.
    EXPECT_EQ(segments_of("<MPD><Period><AdaptationSet><SegmentList><Initialization sourceURL='i.mp4'/>"
                          "<SegmentURL media='1.m4s'/><SegmentURL media='2.m4s'/></SegmentList>"
                          "<Representation id='v' bandwidth='1'/></AdaptationSet></Period></MPD>"),
              (std::vector<std::string>{"i.mp4", "1.m4s", "2.m4s"}));
}

TEST(DashSegments, TemplateOfRepresentationThenAdaptationSetThenPeriod)
{
    // r has its own template, s has none and takes its adaptation set's, t's adaptation set has
    // none and falls back to the Period's.
    const std::string mpd =
        "<MPD><Period><SegmentTemplate media='p$Number$' duration='1'/>"
        "<AdaptationSet><SegmentTemplate media='a$Number$' duration='1'/>"
        "<Representation id='r' bandwidth='1'><SegmentTemplate media='r$Number$' duration='1'/></Representation>"
        "<Representation id='s' bandwidth='1'/></AdaptationSet>"
        "<AdaptationSet><Representation id='t' bandwidth='1'/></AdaptationSet></Period></MPD>";
    mpd_file f(mpd);
    reader_ptr r = open_reader(f.path);
    // Each pair is an adaptation set index and a representation id.
    const std::pair<uint32_t, const char*> reps[] = {{0, "r"}, {0, "s"}, {1, "t"}};
    std::vector<std::string> first;
    for (const auto& [as, id] : reps) {
        ASSERT_EQ(dash_reader_set_active_representation(r.get(), as, id), 0);
        // The first URL of each is enough to tell whose template was used.
        first.push_back(all_segments(r.get(), 1).at(0));
    }
    EXPECT_EQ(first, (std::vector<std::string>{"r1", "a1", "p1"}));
}

TEST(DashSegments, SegmentBaseInitializationAndIndex)
{
    // a: SegmentBase with both ranges on a BaseURL; b: Initialization with its own sourceURL; c:
    // BaseURL only; d: a template.
    mpd_file f(
        "<MPD><Period><AdaptationSet>"
        "<Representation id='a' bandwidth='1'><BaseURL>a.mp4</BaseURL>"
        "<SegmentBase indexRange='800-1499'><Initialization range='0-799'/></SegmentBase></Representation>"
        "<Representation id='b' bandwidth='1'><BaseURL>b.mp4</BaseURL>"
        "<SegmentBase><Initialization sourceURL='b-init.mp4'/></SegmentBase></Representation>"
        "<Representation id='c' bandwidth='1'><BaseURL>c.mp4</BaseURL></Representation>"
        "<Representation id='d' bandwidth='1'><SegmentTemplate media='x'/></Representation>"
        "</AdaptationSet></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    struct expected {
        const char* id;
        const char* init;
        const char* index;
    };
    // Expected "init|index" texts: sourceURL replaces the BaseURL and carries no range; a BaseURL
    // alone is the initialization with no range and no index.
    const expected rows[] = {
        {"a", "a.mp4|0-799", "a.mp4|800-1499"},
        {"b", "b-init.mp4|(none)", "(none)|(none)"},
        {"c", "c.mp4|(none)", "(none)|(none)"},
        {"d", "(none)|(none)", "(none)|(none)"},  // a template: nothing here
    };
    for (const expected& e : rows) {
        ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, e.id), 0);
        // Outputs start non-null, so a "(none)" proves the call reset them rather than leaving
        // them untouched.
        dash_string_t url = std::make_unique<char[]>(1);
        dash_string_t range = std::make_unique<char[]>(1);
        ASSERT_EQ(dash_reader_get_init_segment(r.get(), &url, &range), 0);
        EXPECT_EQ(str(url) + "|" + str(range), e.init) << e.id;
        ASSERT_EQ(dash_reader_get_index_segment(r.get(), &url, &range), 0);
        EXPECT_EQ(str(url) + "|" + str(range), e.index) << e.id;
    }
}

TEST(DashSegments, ActiveRepresentationById)
{
    // The second representation has no id; a second Period holds z.
    mpd_file f(
        "<MPD><Period><AdaptationSet><Representation id='x' bandwidth='1'><BaseURL>x</BaseURL></Representation>"
        "<Representation bandwidth='1'><BaseURL>no-id</BaseURL></Representation>"
        "<Representation id='y' bandwidth='1'><BaseURL>y</BaseURL></Representation></AdaptationSet></Period>"
        "<Period><AdaptationSet><Representation id='z' bandwidth='1'/></AdaptationSet></Period></MPD>");
    reader_ptr r = open_reader(f.path);
    // A representation without id between others is passed over; one without id standing first
    // fails activation, as the failure cases below show.
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "y"), 0) << "one without id is passed over";
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"y"}));
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "x"), 0);
    // Switching to x again starts its segments from the beginning.
    EXPECT_EQ(all_segments(r.get()), (std::vector<std::string>{"x"})) << "counted from the start again";
    const captured c = capture([&] { return dash_reader_set_active_representation(r.get(), 1, "z"); });
    // Only the first Period is read, so adaptation set 1 does not exist.
    EXPECT_EQ(c.err, 1) << "the second period is never read";
}

// ---------------------------------------------------------------------------
// Every failure: its message and the condition the check report names.

struct message_case {
    // One failure: mpd is the file text, action the call expected to fail after a successful open,
    // message the printed error text and condition the check named at the end of the stderr
    // report.
    std::string name;
    std::string mpd;  // empty: no file at all
    std::function<int(dash_reader_t*)> action;  // null: the failure is in dash_reader_new
    // Every "@" is replaced by the path of the MPD written for the case.
    std::string message;    // "@" stands for the MPD path
    std::string condition;
};

void PrintTo(const message_case& c, std::ostream* os)
{
    *os << c.name;
}

class DashMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(DashMessages, Reported)
{
    const message_case& c = GetParam();
    // f owns the scratch MPD; when the case has no text, the fixed path below is used and no file
    // is made.
    std::unique_ptr<mpd_file> f;
    std::string path = (fs::temp_directory_path() / "vlr_dash_absent.mpd").string();
    if (!c.mpd.empty()) {
        f = std::make_unique<mpd_file>(c.mpd);
        path = f->path;
    }
    std::string message = c.message;
    // After each replacement the search goes on past the inserted path, so an "@" inside the path
    // itself is never replaced again.
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + path.size())) {
        message.replace(at, 1, path);
    }
    reader_ptr r;
    // The reader is kept in r, so it is destroyed at the end of the test whatever the action
    // returned.
    const captured out = capture([&] {
        dash_reader_t* raw = nullptr;
        const int err = dash_reader_new(&raw, path.c_str());
        r.reset(raw);
        // With no action the result of dash_reader_new is the one tested; if the open fails
        // although an action is set, its error comes back and the message compare shows which step
        // failed.
        if (!c.action || err != 0) {
            return err;
        }
        return c.action(raw);
    });
    EXPECT_EQ(out.err, 1);
    // The error line must be the whole of stdout: exactly one message.
    EXPECT_EQ(out.out, "[DEMUX]: ERROR: " + message + "\n");
    const std::string prefix = "FAILED: src/dash_reader: ";
    // The stderr report starts with the module prefix and ends in ": " plus the failed condition,
    // with anything between allowed.
    EXPECT_EQ(out.errout.compare(0, prefix.size(), prefix), 0) << out.errout;
    const std::string suffix = ": " + c.condition + "\n";
    EXPECT_TRUE(out.errout.size() > suffix.size() &&
                out.errout.compare(out.errout.size() - suffix.size(), suffix.size(), suffix) == 0)
        << out.errout;
    // A failed dash_reader_new must hand back no reader.
    if (!c.action) {
        EXPECT_EQ(r, nullptr);
    }
}

int activate(dash_reader_t* r)
{
    // Activates representation "v" of adaptation set 0, which one_rep builds by default.
    return dash_reader_set_active_representation(r, 0, "v");
}

// Activates "v" and asks for n segments; the result of the last request.
std::function<int(dash_reader_t*)> nth_next(int n)
{
    // Activates "v" and asks for up to n segments, stopping at the first nonzero code, so the
    // result is that of the failing step or of the nth request.
    return [n](dash_reader_t* r) {
        int err = activate(r);
        for (int i = 0; i < n && err == 0; ++i) {
            dash_string_t url, range;
            err = dash_reader_segment_next(r, &url, &range);
        }
        return err;
    };
}

std::function<int(dash_reader_t*)> seek_to(uint64_t time)
{
    // Activates "v" and seeks to time, returning the first nonzero code.
    return [time](dash_reader_t* r) {
        int err = activate(r);
        if (err == 0) {
            dash_string_t url, range;
            uint64_t start = 0, index = 0;
            err = dash_reader_segment_seek(r, time, &start, &url, &range, &index);
        }
        return err;
    };
}

std::function<int(dash_reader_t*)> rep_info(uint32_t as, uint32_t rep)
{
    // Asks for the record of representation rep in adaptation set as.
    return [as, rep](dash_reader_t* r) {
        dash_representation_info_t info{};
        return dash_reader_get_representation_info(r, as, rep, &info);
    };
}

std::function<int(dash_reader_t*)> init_segment()
{
    // Activates "v" and asks for its initialization segment.
    return [](dash_reader_t* r) {
        int err = activate(r);
        if (err == 0) {
            dash_string_t url, range;
            err = dash_reader_get_init_segment(r, &url, &range);
        }
        return err;
    };
}

std::string tl(const std::string& runs, const std::string& attrs = "media='$Number$'")
{
    // Wraps runs, a string of S elements, in a SegmentTimeline inside a template with attrs,
    // inside one_rep's representation "v".
    return one_rep("<SegmentTemplate " + attrs + "><SegmentTimeline>" + runs + "</SegmentTimeline></SegmentTemplate>");
}

std::vector<message_case> message_cases()
{
    // A valid MPD: constant-duration template on representation "v"; cases using it fail only
    // through their action.
    const std::string ok = one_rep("<SegmentTemplate media='$Number$' duration='1'/>");
    // An MPD with a BaseURL but no Period.
    const std::string no_period = "<MPD><BaseURL>x</BaseURL></MPD>";
    // One million nested, never-closed <a> elements; the parser's nesting limit of 1024 must stop
    // it before the missing close tags are seen.
    const std::string deep = "<MPD>" + [] {
        std::string s;
        for (int i = 0; i < 1000000; ++i) {
            s += "<a>";
        }
        return s;
    }();
    // Entity l0 is 9 characters and each of l1 to l9 holds ten references to the one before, so l9
    // would expand to 10^9 copies of l0, 9 * 10^9 characters.
    std::string laughs = "<!DOCTYPE MPD [<!ENTITY l0 'lollollol'>";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) {
            laughs += "&l" + std::to_string(i - 1) + ";";
        }
        laughs += "'>";
    }
    laughs += "]><MPD>&l9;</MPD>";
    // Asks for the presentation record.
    const auto info = [](dash_reader_t* r) {
        dash_mpd_info_t i{};
        return dash_reader_get_info(r, &i);
    };
    // Makes an action that asks for the record of adaptation set as.
    const auto as_info = [](uint32_t as) {
        return [as](dash_reader_t* r) {
            dash_adaptation_set_info_t i{};
            return dash_reader_get_adaptation_set_info(r, as, &i);
        };
    };
    const std::string malformed = "@: Malformed MPD [error near line ";
    // The expected texts are taken as the reader prints them: the same missing Period reads
    // "required" or "mandatory" depending on the call, and some messages, such as the unavailable
    // AdaptationSet or the missing active representation, carry no MPD path.
    return {
        // Opening.
        {"file_missing", "", nullptr, "Error opening MPD '@'", "r->doc != NULL"},
        {"not_an_mpd", "<Period/>", nullptr, "@: Is not of type <MPD>", "r->doc->name != NULL && strcmp(r->doc->name, \"MPD\") == 0"},
        {"not_xml", "MPD, but no XML", nullptr, "@: Is not of type <MPD>",
         "r->doc->name != NULL && strcmp(r->doc->name, \"MPD\") == 0"},
        {"truncated", "<MPD><Period><AdaptationSet>", nullptr, malformed + "1]: unclosed tag <AdaptationSet>",
         "ezxml_error(r->doc.get())[0] == '\\0'"},
        {"billion_laughs", laughs, nullptr,
         malformed + "1]: limit on input amplification factor (from DTD and entities) breached",
         "ezxml_error(r->doc.get())[0] == '\\0'"},
        {"million_deep", deep, nullptr, malformed + "1]: elements nested deeper than 1024",
         "ezxml_error(r->doc.get())[0] == '\\0'"},
        // Records.
        {"info_without_period", no_period, info, "@: Missing required tag <MPD><Period>", "as != NULL"},
        {"set_info_without_period", no_period, as_info(0), "@: Missing mandatory tag <MPD><Period>", "period != NULL"},
        {"set_index_too_large", ok, as_info(1), "AdaptationSet 1 is not available", "as != NULL"},
        {"rep_info_without_period", no_period, rep_info(0, 0), "@: Missing mandatory tag <MPD><Period>",
         "period != NULL"},
        {"rep_info_set_index_too_large", ok, rep_info(2, 0), "@: AdaptationSet index 2 is not available",
         "as != NULL"},
        {"rep_index_too_large", ok, rep_info(0, 1), "@: Representation index 0, 1 is not available", "rep != NULL"},
        {"rep_without_id", one_rep("", "", "bandwidth='1' mimeType='m' codecs='c'"), rep_info(0, 0),
         "@: Missing mandatory attribute <Representation id=...>", "p_info->id != NULL"},
        {"rep_without_mime_type", one_rep("", "", "id='v' bandwidth='1' codecs='c'"), rep_info(0, 0),
         "@: Missing mandatory attribute. Expected <AdaptationSet mimeType=...> or <Representation mimeType=...>",
         "p_info->mimeType != NULL"},
        {"rep_without_codecs", one_rep("", "", "id='v' bandwidth='1' mimeType='m'"), rep_info(0, 0),
         "@: Missing mandatory attribute. Expected <AdaptationSet codecs=...> or <Representation codecs=...>",
         "p_info->codecs != NULL"},
        {"rep_without_bandwidth", one_rep("", "", "id='v' mimeType='m' codecs='c'"), rep_info(0, 0),
         "@: Missing attribute <Representation bandwidth=...>", "a != NULL"},
        {"bandwidth_not_a_number", one_rep("", "", "id='v' bandwidth='12x' mimeType='m' codecs='c'"), rep_info(0, 0),
         "@: Could not convert <Representation bandwidth='12x'> to integer",
         "a[0] != '\\0' && end_ptr[0] == '\\0'"},
        {"bandwidth_empty", one_rep("", "", "id='v' bandwidth='' mimeType='m' codecs='c'"), rep_info(0, 0),
         "@: Could not convert <Representation bandwidth=''> to integer", "a[0] != '\\0' && end_ptr[0] == '\\0'"},
        {"bandwidth_past_32_bits", one_rep("", "", "id='v' bandwidth='4294967296' mimeType='m' codecs='c'"),
         rep_info(0, 0), "@: Could not convert <Representation bandwidth='4294967296'> to integer",
         "value >= 0 && value <= max"},
        {"width_negative", one_rep("", "", "id='v' bandwidth='1' mimeType='m' codecs='c' width='-4'"), rep_info(0, 0),
         "@: Could not convert <Representation width='-4'> to integer", "value >= 0 && value <= max"},
        {"height_of_adaptation_set",
         "<MPD><Period><AdaptationSet height='tall'><Representation id='v' bandwidth='1' mimeType='m' codecs='c'/>"
         "</AdaptationSet></Period></MPD>",
         rep_info(0, 0), "@: Could not convert <AdaptationSet height='tall'> to integer",
         "a[0] != '\\0' && end_ptr[0] == '\\0'"},
        // The active representation.
        {"activate_without_period", no_period, activate, "@: Missing mandatory tag <MPD><Period>", "period != NULL"},
        {"activate_set_index_too_large", ok, [](dash_reader_t* r) { return dash_reader_set_active_representation(r, 3, "v"); },
         "@: AdaptationSet index 3 is not available", "as != NULL"},
        {"activate_first_without_id", one_rep("", "", "bandwidth='1'"), activate,
         "@: Missing required attribute <Representation id=...>", "ezxml_attr(rep, \"id\") != NULL"},
        {"activate_unknown_id", ok, [](dash_reader_t* r) { return dash_reader_set_active_representation(r, 0, "w"); },
         "@: AdaptationSet 0, Representation id='w' was not found", "r->rep != NULL"},
        {"segment_without_active_representation", ok,
         [](dash_reader_t* r) {
             // Asks for a segment without activating a representation first.
             dash_string_t url, range;
             return dash_reader_segment_next(r, &url, &range);
         },
         "No active representation was set", "r->rep != NULL"},
        // Segments of templates.
        {"template_without_timing_by_index", one_rep("<SegmentTemplate media='$Number$'/>"), nth_next(1),
         "@: Missing either <SegmentTemplate duration=...> attribute or <SegmentTemplate><SegmentTimeline>, cannot "
         "get time of segment index 0",
         "s != NULL"},
        {"template_without_timing_by_time", one_rep("<SegmentTemplate media='$Number$'/>"), seek_to(77),
         "@: Missing either <SegmentTemplate duration=...> attribute or <SegmentTemplate><SegmentTimeline>, cannot "
         "get segment with time 77 (media time scale)",
         "s != NULL"},
        {"timeline_without_runs", tl(""), nth_next(1), "@: Missing <SegmentTemplate><SegmentTimeline><S>", "S != NULL"},
        {"run_without_duration", tl("<S t='0'/>"), nth_next(1), "@: Missing attribute <S d=...>", "a != NULL"},
        {"run_duration_zero", tl("<S d='0'/>"), nth_next(1), "@: Illegal <S d='0'>, expected a positive duration",
         "d > 0"},
        {"run_start_not_a_number", tl("<S t='0x10' d='1'/>"), nth_next(1),
         "@: Could not convert <S t='0x10'> to integer", "a[0] != '\\0' && end_ptr[0] == '\\0'"},
        {"run_repeat_below_minus_one", tl("<S d='1' r='-2'/>"), nth_next(1), "@: Illegal <S r='-2'>, expected -1 or more",
         "rep >= -1"},
        {"run_repeat_past_64_bits", tl("<S d='1' r='9223372036854775808'/>"), nth_next(1),
         "@: Could not convert <S r='9223372036854775808'> to integer", "value >= INT64_MIN && value <= INT64_MAX"},
        {"open_run_before_run_without_start", tl("<S t='0' d='1' r='-1'/><S d='1'/>"), nth_next(1),
         "@: <S r='-1'> must be followed by an <S t=...> or end the <SegmentTimeline>",
         "ezxml_attr(following, \"t\") != NULL"},
        {"constant_duration_zero", one_rep("<SegmentTemplate media='$Number$' duration='0'/>"), nth_next(1),
         "@: Illegal <SegmentTemplate duration='0'>, expected a positive duration", "d > 0"},
        {"start_number_not_a_number", one_rep("<SegmentTemplate media='$Number$' duration='1' startNumber='one'/>"),
         nth_next(1), "@: Could not convert <SegmentTemplate startNumber='one'> to integer",
         "a[0] != '\\0' && end_ptr[0] == '\\0'"},
        {"time_text_too_long", tl("<S t='0' d='1' r='-1'/>"), seek_to(10000000000000000000ull),
         "Could not write 10000000000000000000 to string", "snprintf(time_, 20, \"%\" PRIu64, t) < 20"},
        {"number_text_too_long", tl("<S t='0' d='1' r='-1'/>", "media='$Number$' startNumber='2'"),
         seek_to(9999999999999999999ull), "Could not write 10000000000000000001 to string",
         "snprintf(number, 20, \"%\" PRIu64, media_segment_number) < 20"},
        {"segment_time_past_64_bits", tl("<S t='9999999999999999999' d='9000000000000000000' r='5'/>"), nth_next(2),
         "@: Segment 1 of run <S d='9000000000000000000'> lies past 64-bit times", "time_fits && number_fits"},
        {"constant_duration_time_past_64_bits",
         one_rep("<SegmentTemplate media='$Number$' duration='9223372036854775808'/>"), nth_next(3),
         "@: Start time of segment 2 lies past 64-bit times", "!__builtin_mul_overflow(pos.s, d, &pos.t)"},
        {"template_without_media", one_rep("<SegmentTemplate initialization='i' duration='1'/>"), nth_next(2),
         "@: Missing attribute <SegmentTemplate media=...>, cannot get segment index 2",
         "ezxml_attr(st, \"media\") != NULL"},
        {"media_unknown_identifier", one_rep("<SegmentTemplate media='a$Id$' duration='1'/>"), nth_next(1),
         "@: 'a$Id$': Unrecognized substitution from character 1", "0"},
        {"media_unclosed_identifier", one_rep("<SegmentTemplate media='a$Number' duration='1'/>"), nth_next(1),
         "@: Premature end of template URL 'a$Number', expected '$'", "j < n"},
        {"media_width_without_d", one_rep("<SegmentTemplate media='$%09$' duration='1'/>"), nth_next(1),
         "@: Premature end of template URL '$%09$', expected 'd.' after $%...", "ii < n"},
        {"init_with_number", one_rep("<SegmentTemplate initialization='i$Number$' media='m' duration='1'/>"),
         nth_next(1), "@: Cannot substitute Number/Time into init segment template 'i$Number$'", "sub != NULL"},
        {"init_with_time_by_seek", one_rep("<SegmentTemplate initialization='i$Time$' media='m' duration='1'/>"),
         seek_to(0), "@: Cannot substitute Number/Time into init segment template 'i$Time$'", "sub != NULL"},
        // BaseURL addressing.
        {"no_template_no_base_url", one_rep(""), nth_next(1), "@: Missing <Representation><BaseURL>", "bu != NULL"},
        {"init_segment_without_base_url", one_rep("<SegmentBase indexRange='1-2'/>"), init_segment(),
         "@: Missing <Representation><BaseURL>", "bu != NULL"},
        {"list_part_without_url", one_rep("<SegmentList><SegmentURL mediaRange='0-1'/></SegmentList>"), nth_next(1),
         "@: Missing <Representation><BaseURL>", "bu != NULL"},
        {"list_seek_without_timing", one_rep("<SegmentList><SegmentURL media='a'/></SegmentList>"), seek_to(5),
         "@: Missing either <SegmentList duration=...> attribute or <SegmentList><SegmentTimeline>, cannot get "
         "segment with time 5 (media time scale)",
         "s != NULL"},
        // Null arguments.
        {"null_reader", ok, [](dash_reader_t*) { return dash_reader_set_active_representation(nullptr, 0, "v"); },
         "Null input", "r != NULL"},
        {"null_info", ok, [](dash_reader_t* r) { return dash_reader_get_info(r, nullptr); }, "Null pointer",
         "p_info != NULL"},
        {"null_url", ok,
         [](dash_reader_t* r) {
             // A null url output is refused before anything else is done.
             dash_string_t range;
             return dash_reader_segment_next(r, nullptr, &range);
         },
         "Null pointer", "url != NULL"},
        {"null_range", ok,
         [](dash_reader_t* r) {
             // A null range output is refused.
             dash_string_t url;
             return dash_reader_get_index_segment(r, &url, nullptr);
         },
         "Null pointer", "range != NULL"},
        {"null_out_time", ok,
         [](dash_reader_t* r) {
             // A null start-time output of the seek is refused.
             dash_string_t url, range;
             uint64_t index = 0;
             return dash_reader_segment_seek(r, 0, nullptr, &url, &range, &index);
         },
         "Null pointer", "out_time != NULL"},
        {"null_segment_index", ok,
         [](dash_reader_t* r) {
             // A null index output of the seek is refused.
             dash_string_t url, range;
             uint64_t start = 0;
             return dash_reader_segment_seek(r, 0, &start, &url, &range, nullptr);
         },
         "Null pointer", "segment_index != NULL"},
        {"null_filename", ok,
         [](dash_reader_t*) {
             // A second dash_reader_new with a null file name; the reader opened by the test stays
             // unused.
             dash_reader_t* r = nullptr;
             return dash_reader_new(&r, nullptr);
         },
         "Null input", "filename != NULL"},
    };
}

// message_cases() is called once, when the suite is registered.
INSTANTIATE_TEST_SUITE_P(Cases, DashMessages, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DashEnd, NoFurtherSegmentIsSilent)
{
    // One segment of one tick: the timeline ends after it.
    mpd_file f(one_rep("<SegmentTemplate media='$Number$'><SegmentTimeline><S d='1'/></SegmentTimeline>"
                       "</SegmentTemplate>"));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(activate(r.get()), 0);
    // The single segment is handed out.
    EXPECT_EQ(all_segments(r.get()).size(), 1u);
    dash_string_t url, range;
    const captured c = capture([&] { return dash_reader_segment_next(r.get(), &url, &range); });
    // The end of the segments is reported by code 2 with nothing printed on either stream, unlike
    // the failures above.
    EXPECT_EQ(c.err, 2);
    EXPECT_EQ(c.out + c.errout, "");
}

// ---------------------------------------------------------------------------
// Real MPDs: the segments listed are exactly the files next to the MPD.

// The files of a folder but the MPD, by name.
std::set<std::string> files_beside(const fs::path& mpd)
{
    // Collects the regular files beside the MPD, leaving out the MPD itself, other manifests (.mpd
    // and .m3u8) and make_dash.sh.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(mpd.parent_path())) {
        // Subfolders are skipped, as only regular files count.
        if (e.is_regular_file() && e.path() != mpd && e.path().extension() != ".mpd" &&
            e.path().extension() != ".m3u8" && e.path().filename() != "make_dash.sh") {
            names.insert(e.path().filename().string());
        }
    }
    return names;
}

// Every representation of every adaptation set, with its segments.
std::vector<std::vector<std::string>> every_representation(dash_reader_t* r)
{
    // Activates each representation by the id its own record reports, and collects up to 1000
    // segments of each.
    std::vector<std::vector<std::string>> out;
    dash_mpd_info_t mi{};
    EXPECT_EQ(dash_reader_get_info(r, &mi), 0);
    for (uint32_t as = 0; as < mi.num_adaptation_sets; ++as) {
        dash_adaptation_set_info_t ai{};
        EXPECT_EQ(dash_reader_get_adaptation_set_info(r, as, &ai), 0);
        for (uint32_t k = 0; k < ai.num_representations; ++k) {
            dash_representation_info_t ri{};
            EXPECT_EQ(dash_reader_get_representation_info(r, as, k, &ri), 0);
            // Activation restarts the reader's segment walk, so each list starts with the
            // initialization segment.
            EXPECT_EQ(dash_reader_set_active_representation(r, as, ri.id), 0);
            out.push_back(all_segments(r, 1000));
        }
    }
    return out;
}

fs::path ffmpeg_mpd(const char* folder)
{
    // VLR_DASH_DATA_DIR is the folder of the MPDs written by ffmpeg; each presentation lives in
    // its own subfolder as manifest.mpd.
    return fs::path(VLR_DASH_DATA_DIR) / folder / "manifest.mpd";
}

class DashFfmpeg : public ::testing::TestWithParam<const char*> {};

TEST_P(DashFfmpeg, ListsExactlyTheSegmentFilesWritten)
{
    const fs::path mpd = ffmpeg_mpd(GetParam());
    reader_ptr r = open_reader(mpd.string());
    ASSERT_NE(r, nullptr);
    // A multiset, so a URL listed twice differs from the set of files and fails the comparison.
    std::multiset<std::string> listed;
    for (const auto& rep : every_representation(r.get())) {
        for (const std::string& url : rep) {
            listed.insert(url);
        }
    }
    const std::set<std::string> files = files_beside(mpd);
    // Exactly the files beside the MPD must be listed, each one once.
    EXPECT_EQ(listed, std::multiset<std::string>(files.begin(), files.end()));
}

// Each value names an ffmpeg output folder and becomes the test name.
INSTANTIATE_TEST_SUITE_P(Presentations, DashFfmpeg, ::testing::Values("timeline", "time", "number", "list"),
                         [](const auto& info) { return std::string(info.param); });

TEST(DashFfmpegSingleFile, RangesCoverEachFileInOrder)
{
    // Here each representation is one file handed out in byte ranges.
    const fs::path mpd = ffmpeg_mpd("single_file");
    reader_ptr r = open_reader(mpd.string());
    ASSERT_NE(r, nullptr);
    std::set<std::string> seen;
    for (const auto& rep : every_representation(r.get())) {
        // At least the initialization part and one media part.
        ASSERT_GE(rep.size(), 2u);
        const std::string file = rep[0].substr(0, rep[0].find('|'));
        seen.insert(file);
        uint64_t next = 0;
        for (const std::string& part : rep) {
            const size_t bar = part.find('|');
            ASSERT_NE(bar, std::string::npos) << part;
            EXPECT_EQ(part.substr(0, bar), file);
            const std::string range = part.substr(bar + 1);
            // Each range must start one past the end of the previous one, the first at 0; ranges
            // "0-99" then "100-199" pass, "0-99" then "101-199" fail.
            EXPECT_EQ(std::stoull(range.substr(0, range.find('-'))), next) << range;
            next = std::stoull(range.substr(range.find('-') + 1)) + 1;
        }
        // The last range must end on the file's last byte, so the ranges cover the file without
        // gap or overlap.
        EXPECT_EQ(next, fs::file_size(mpd.parent_path() / file)) << file;
    }
    // Every file beside the MPD belongs to some representation.
    EXPECT_EQ(seen, files_beside(mpd));
}

TEST(DashFfmpegTime, SeekingToEachSegmentStartFindsIt)
{
    reader_ptr r = open_reader(ffmpeg_mpd("time").string());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "0"), 0);
    // urls[0] is the initialization segment, so media segments start at position 1.
    const std::vector<std::string> urls = all_segments(r.get());
    ASSERT_GE(urls.size(), 3u);
    for (size_t i = 1; i < urls.size(); ++i) {
        // "seg-0-<time>.m4s"
        const std::string time = urls[i].substr(6, urls[i].size() - 6 - 4);
        // One tick past the start still lies in the same segment, so the seek must find it, its
        // start and its position i.
        const seek_result s = seek(r.get(), std::stoull(time) + 1);
        EXPECT_EQ(s.url, urls[i]);
        EXPECT_EQ(s.start, std::stoull(time));
        EXPECT_EQ(s.index, i);
    }
}

// Third-party MPDs: their records, and segments that exist beside them.
struct third_party_case {
    // One third-party MPD and what it is expected to yield: the MPD type, the number of adaptation
    // sets, the first representation's record and segment counts.
    const char* name;
    const char* mpd;  // below the shared test media folder
    const char* type;
    uint32_t adaptation_sets;
    const char* first_rep;  // "id bandwidth codecs mimeType"
    // Counts include the initialization segment: four for an initialization plus three media
    // segments.
    std::vector<size_t> segments;  // per representation, in order
    bool all_files_listed;  // the folder holds nothing else
};

void PrintTo(const third_party_case& c, std::ostream* os)
{
    *os << c.name;
}

class DashThirdParty : public ::testing::TestWithParam<third_party_case> {};

TEST_P(DashThirdParty, ParsesWithItsValues)
{
    const third_party_case& c = GetParam();
    // mpd is set to the path of c.mpd below the shared test media folder.
    VLR_TESTMEDIA_OR_SKIP(mpd, c.mpd);
    reader_ptr r = open_reader(mpd.string());
    ASSERT_NE(r, nullptr);
    dash_mpd_info_t mi{};
    ASSERT_EQ(dash_reader_get_info(r.get(), &mi), 0);
    EXPECT_STREQ(mi.type, c.type);
    EXPECT_EQ(mi.num_adaptation_sets, c.adaptation_sets);
    dash_representation_info_t ri{};
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 0, 0, &ri), 0);
    // The first representation's id, bandwidth, codecs and mimeType, joined by spaces.
    EXPECT_EQ(std::string(ri.id) + " " + std::to_string(ri.bandwidth) + " " + ri.codecs + " " + ri.mimeType,
              c.first_rep);
    const auto reps = every_representation(r.get());
    std::vector<size_t> counts;
    std::set<std::string> listed;
    for (const auto& rep : reps) {
        counts.push_back(rep.size());
        for (const std::string& url : rep) {
            // Only the file name counts: a "|range" suffix is cut off.
            const std::string file = url.substr(0, url.find('|'));
            EXPECT_TRUE(fs::exists(mpd.parent_path() / file)) << file;
            listed.insert(file);
        }
    }
    EXPECT_EQ(counts, c.segments);
    // When the folder holds other files too, only existence of each listed one is checked.
    if (c.all_files_listed) {
        EXPECT_EQ(listed, files_beside(mpd));
    }
}

// The encrypted clear-encrypted presentation is named for its first period, the only one read, and
// its folder holds more files than that period lists.
const third_party_case k_third_party[] = {
    {"shaka_dash_audio_ac3", "shaka-player/dash-audio-ac3/dash.mpd", "static", 1, "0 195101 ac-3 audio/mp4", {3}, true},
    {"shaka_dash_clearkey", "shaka-player/dash-clearkey/dash.mpd", "static", 1, "7 513226 avc1.640015 video/mp4",
     {6}, true},
    {"shaka_clear_encrypted_first_period", "shaka-player/clear-encrypted/manifest.mpd", "static", 2,
     "10 100803 avc1.42c01e video/mp4", {3, 3}, false},
    {"androidx_dash_emsg_segment_base", "androidx-media/media/dash/emsg/sample.mpd", "static", 1,
     "0 78099 mp4a.40.2 audio/mp4", {1}, true},
    {"androidx_dash_multi_track_width_after_name", "androidx-media/media/dash/multi-track/sample.mpd", "static", 1,
     "0 300000 avc1.4d400d video/mp4", {2, 2}, true},
    {"androidx_dash_template_of_adaptation_set", "androidx-media/media/dash/multi-segment-with-emsg0/manifest.mpd",
     "static", 1, "1 104336 avc1.F4001E video/mp4", {3}, true},
    {"androidx_cmaf_multi_segment", "androidx-media/media/cmaf/multi-segment/manifest.mpd", "static", 2,
     "0 1129338 avc1.4d401e video/mp4", {13, 13}, true},
    {"shaka_packager_live_profile", "shaka-packager/app/test/testdata/live-profile-and-encryption/output.mpd",
     "dynamic", 2, "0 134304 mp4a.40.2 audio/mp4", {4, 4}, true},
};

// The case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Cases, DashThirdParty, ::testing::ValuesIn(k_third_party),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DashThirdPartyRecords, LiveProfileAndSegmentBase)
{
    VLR_TESTMEDIA_OR_SKIP(live, "shaka-packager/app/test/testdata/live-profile-and-encryption/output.mpd");
    VLR_TESTMEDIA_OR_SKIP(emsg, "androidx-media/media/dash/emsg/sample.mpd");
    // The live-profile MPD: dynamic, with an audio set and a video set.
    reader_ptr r = open_reader(live.string());
    dash_mpd_info_t mi{};
    ASSERT_EQ(dash_reader_get_info(r.get(), &mi), 0);
    // The attribute text is handed out as written, not checked as a date.
    EXPECT_STREQ(mi.availabilityStartTime, "some_time");
    EXPECT_STREQ(mi.minimumUpdatePeriod, "PT5S");
    dash_representation_info_t ri{};
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 0, 0, &ri), 0);
    EXPECT_STREQ(ri.channel_config_scheme, "urn:mpeg:dash:23003:3:audio_channel_configuration:2011");
    EXPECT_STREQ(ri.channel_config_value, "2");
    EXPECT_STREQ(ri.audioSamplingRate, "44100");
    ASSERT_EQ(dash_reader_get_representation_info(r.get(), 1, 0, &ri), 0);
    // Width, height and frame rate of the video representation come from its adaptation set.
    EXPECT_EQ(ri.width, 640u) << "from the adaptation set";
    EXPECT_EQ(ri.height, 360u);
    EXPECT_STREQ(ri.frameRate, "30000/1001");
    // Representation "1" of set 1 lists its initialization segment and then three media segments.
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 1, "1"), 0);
    EXPECT_EQ(all_segments(r.get()),
              (std::vector<std::string>{"bear-640x360-video-init.mp4", "bear-640x360-video-1.m4s",
                                        "bear-640x360-video-2.m4s", "bear-640x360-video-3.m4s"}));
    // 60060 is the start of the third media segment, so the tick before it still belongs to the
    // second.
    EXPECT_EQ(seek(r.get(), 60059).url, "bear-640x360-video-2.m4s");
    EXPECT_EQ(seek(r.get(), 60060).url, "bear-640x360-video-3.m4s");

    // The emsg MPD addresses a single file through SegmentBase.
    r = open_reader(emsg.string());
    ASSERT_EQ(dash_reader_set_active_representation(r.get(), 0, "0"), 0);
    dash_string_t url, range;
    ASSERT_EQ(dash_reader_get_init_segment(r.get(), &url, &range), 0);
    // The initialization range and the index range are adjacent: 0-756 and then 757-800 of
    // sample.audio.mp4.
    EXPECT_EQ(str(url) + " " + str(range), "sample.audio.mp4 0-756");
    ASSERT_EQ(dash_reader_get_index_segment(r.get(), &url, &range), 0);
    EXPECT_EQ(str(url) + " " + str(range), "sample.audio.mp4 757-800");
}

}  // namespace
