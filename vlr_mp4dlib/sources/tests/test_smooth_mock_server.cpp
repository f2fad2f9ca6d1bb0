// The Smooth Streaming mock server: fragment URLs taken apart (one row per
// message), the SMIL server manifest lookup (one document per rule), and
// write_segment cutting movie fragments out of an ffmpeg-made ismv file,
// checked against the file's own box layout; the manifests the test helper
// writes for an ismv, checked with xmllint and ffprobe and served fragment
// by fragment.
#include "ezxml.h"
#include "smooth_manifests.h"
#include "streaming_server.h"
#include "test_files.h"
#include "testmedia.h"
#include "test_temp.h"
#include "util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::smooth_chunk_t;
using tsup::smooth_manifest_options_t;
using tsup::smooth_manifests_t;
using tsup::smooth_track_t;
using tsup::write_file;
using tsup::write_smooth_manifests;

// Folder of the checked-in Smooth data files, set at build time by VLR_SMOOTH_DATA_DIR; SmoothMock
// copies av.ismv out of it into each test folder, so the checked-in file is never written.
const fs::path k_data = fs::path(VLR_SMOOTH_DATA_DIR);

// Each tag gets its own folder from tsup::test_temp_dir; the caller removes it, in TearDown or at
// the end of the test.
fs::path make_temp_dir(const std::string& tag)
{
    return tsup::test_temp_dir("vlr_smooth", tag);
}

// Holds one call's result code together with both captured streams, so a test can check the return
// value, the error lines on standard output and the check reports on standard error together.
struct call_output_t {
    int result = 0;
    std::string out;
    std::string err;
};

// Runs f with gtest capturing standard output and error and returns what it printed; the log line
// state is reset before capturing starts, and f must return something that converts to an int
// result code.
template <typename F>
call_output_t capture(F&& f)
{
    call_output_t r;
    logout_reset_line_state();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    r.result = f();
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

bool contains(const std::string& text, const std::string& part)
{
    // Substring test, used where other lines may surround the expected one in the captured output.
    return text.find(part) != std::string::npos;
}

// The error lines a failed check prints on standard output.
std::string error_line(const std::string& message)
{
    // Builds a whole line with prefix and trailing newline, so a match cannot stop inside a longer
    // message; e.g. error_line("Null input") gives "[DEMUX]: ERROR: Null input\n".
    return "[DEMUX]: ERROR: " + message + "\n";
}

// The condition part of a check report on standard error.
std::string condition_line(const std::string& condition)
{
    // Tests match it with ends_with, so it must be the last check reported; e.g.
    // condition_line("fin != NULL") gives ": fin != NULL\n", the tail of the FAILED report.
    return ": " + condition + "\n";
}

struct server_deleter {
    // Lets server_ptr release a server through http_server_destroy instead of delete.
    void operator()(http_server* s) const { http_server_destroy(s); }
};
using server_ptr = std::unique_ptr<http_server, server_deleter>;

server_ptr make_server(const std::string& manifest_path)
{
    http_server* s = nullptr;
    // EXPECT rather than ASSERT because an ASSERT cannot return a value; a failed creation is
    // recorded and s is wrapped as mockup_server_new left it.
    EXPECT_EQ(mockup_server_new(&s, "MOCK_SERVER_HOST", manifest_path.c_str()), 0);
    return server_ptr(s);
}

// Byte-for-byte comparison that reports sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    // Equal strings pass at once; the scan below runs only to explain a failure.
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    // i counts the common prefix: "abc" against "abd" stops at 2, and when one string is a prefix
    // of the other it stops at the shorter length.
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
        ++i;
    }
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                         << ", first difference at offset " << i;
}

// ---------------------------------------------------------------------------
// An independent look at the file: its top-level boxes and the entries of
// its "tfra" boxes.

uint64_t be(const std::string& d, size_t pos, int n)
{
    // Reads n bytes at pos as a big-endian unsigned number; d.at throws std::out_of_range rather
    // than read past the end. E.g. the bytes 00 00 00 0C with n = 4 give 12.
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | static_cast<unsigned char>(d.at(pos + i));
    }
    return v;
}

struct top_box_t {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

std::vector<top_box_t> top_boxes(const std::string& d)
{
    // Walks the top level only; children are never entered, and each header needs 8 bytes to be
    // read.
    std::vector<top_box_t> boxes;
    uint64_t pos = 0;
    while (pos + 8 <= d.size()) {
        uint64_t size = be(d, pos, 4);
        // A 32-bit size of 1 means the real size is the 64-bit field right after the type, and 0
        // means the box runs to the end of the data.
        if (size == 1) {
            size = be(d, pos + 8, 8);
        } else if (size == 0) {
            size = d.size() - pos;
        }
        boxes.push_back({d.substr(pos + 4, 4), pos, size});
        // A size under 8 cannot cover its own header; the box is still recorded, but the walk
        // stops since the next position would fall inside this header.
        if (size < 8) {
            break;
        }
        // E.g. a 12-byte styp at 0 moves pos to 12, where the next box starts.
        pos += size;
    }
    return boxes;
}

struct ra_entry_t {
    uint32_t track_ID = 0;
    uint64_t time = 0;
    uint64_t moof_offset = 0;
};

std::vector<ra_entry_t> tfra_entries(const std::string& d)
{
    std::vector<ra_entry_t> out;
    // Only top-level mfra boxes are searched; a file without one yields no entries.
    for (const top_box_t& b : top_boxes(d)) {
        if (b.type != "mfra") {
            continue;
        }
        // Children of the mfra start after its 8-byte header; an mfro or any other child that is
        // not tfra is stepped over by its size.
        uint64_t pos = b.offset + 8;
        while (pos + 8 <= b.offset + b.size) {
            const uint64_t size = be(d, pos, 4);
            if (d.substr(pos + 4, 4) == "tfra") {
                // tfra is a full box: version byte at +8, three flag bytes, track_ID at +12, the
                // length-size word at +16, the entry count at +20 and the entries from +24.
                const int version = static_cast<unsigned char>(d[pos + 8]);
                const uint32_t track = static_cast<uint32_t>(be(d, pos + 12, 4));
                const uint32_t sizes = static_cast<uint32_t>(be(d, pos + 16, 4));
                const uint32_t count = static_cast<uint32_t>(be(d, pos + 20, 4));
                // The low six bits of the length-size word hold, two bits each, the byte count
                // minus one of the traf, trun and sample numbers that end every entry; adding 3
                // turns them into byte counts. E.g. a word of 0 gives skip 3, so a version 0 entry
                // takes 4 + 4 + 3 = 11 bytes.
                const int skip = static_cast<int>(((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3);
                uint64_t p = pos + 24;
                for (uint32_t i = 0; i < count; ++i) {
                    // Version 1 stores time and moof_offset as 64-bit values, version 0 as 32-bit.
                    const int w = version == 1 ? 8 : 4;
                    out.push_back({track, be(d, p, w), be(d, p + w, w)});
                    p += 2 * w + skip;
                }
            }
            pos += size;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// A presentation on disk: the ismv beside a SMIL that names it.

const char* const k_smil =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<smil xmlns='http://www.w3.org/2001/SMIL20/Language'>\n"
    "  <head><meta name='clientManifestRelativePath' content='av.ismc'/></head>\n"
    "  <body>\n"
    "    <switch>\n"
    "      <video src='av.ismv' systemBitrate='60000'>\n"
    "        <param name='trackID' value='1' valuetype='data'/>\n"
    "        <param name='trackName' value='camera one' valuetype='data'/>\n"
    "      </video>\n"
    "      <audio src='av.ismv' systemBitrate='24000'>\n"
    "        <param name='trackID' value='2' valuetype='data'/>\n"
    "        <param name='trackName' value='audio_eng' valuetype='data'/>\n"
    "      </audio>\n"
    "    </switch>\n"
    "  </body>\n"
    "</smil>\n";

class SmoothMock : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = make_temp_dir("mock");
        media = read_file(k_data / "av.ismv");
        // Stops the test before any file is written when the data file is absent or empty.
        ASSERT_FALSE(media.empty()) << "missing " << (k_data / "av.ismv");
        write_file(dir / "av.ismv", media);
        write_file(dir / "av.ism", k_smil);
        server = make_server((dir / "av.ism").string());
    }
    void TearDown() override
    {
        // The server is destroyed before its folder is removed.
        server.reset();
        fs::remove_all(dir);
        // The verbose level is global and RequestIsPrintedOnlyWhenVerbose raises it, so it is put
        // back to 0 for the tests that follow.
        g_verbose_level = 0;
    }

    call_output_t get(const std::string& url, const char* range = nullptr)
    {
        // Every request writes to the same out.m4s in the test folder, which failure tests then
        // check for.
        const std::string local = (dir / "out.m4s").string();
        return capture([&] { return mockup_server_get(server.get(), url.c_str(), range, local.c_str()); });
    }

    // The bytes from the moof at offset up to the next moof or the end.
    std::string expected_fragment(uint64_t offset) const
    {
        // The end is the first moof starting after offset, so for the last fragment it is the file
        // end and the expected piece includes the mfra.
        const std::vector<top_box_t> boxes = top_boxes(media);
        uint64_t end = media.size();
        for (const top_box_t& b : boxes) {
            if (b.type == "moof" && b.offset > offset) {
                end = b.offset;
                break;
            }
        }
        return media.substr(offset, end - offset);
    }

    fs::path dir;
    std::string media;
    server_ptr server;
};

// ---------------------------------------------------------------------------
// The URL grammar: one row per message.

struct url_case_t {
    // Row name, used by PrintTo and as the instantiated test's name.
    const char* name;
    const char* url;
    // Passed as the byte range; only the RangeRefused row sets one.
    const char* range;
    const char* condition;  // the last check reported
    // Compared against a whole error line, so it must be the exact text.
    const char* message;    // the last error line's text
};

// Every row must fail with result 1. The bit rate must be plain digits that fit in 32 bits, so
// 24k, an empty field, -1 and 4294967296 all fail the same check; the start time is refused from
// 9223372036854775808 up, while 9223372036854775807 parses and fails only at the fragment lookup.
const url_case_t k_url_cases[] = {
    {"RangeRefused", "QualityLevels(24000)/Fragments(audio_eng=0)", "0-99", "range == NULL",
     "Byte range unsupported by mockup PIFF server"},
    {"NoQualityLevels", "Fragments(audio_eng=0)", nullptr,
     "strncmp(url + i, \"QualityLevels(\", strlen(\"QualityLevels(\")) == 0",
     "Invalid URL 'Fragments(audio_eng=0)', must start with 'QualityLevels'"},
    {"QualityLevelsUnclosed", "QualityLevels(24000", nullptr, "url[i] == ')'",
     "Invalid URL 'QualityLevels(24000', must start with 'QualityLevels(...)'"},
    {"BitrateNotANumber", "QualityLevels(24k)/Fragments(audio_eng=0)", nullptr, "end_ptr[0] == ')'",
     "Could not read bitrate from URL 'QualityLevels(24k)/Fragments(audio_eng=0)', expected integer, got '24k'"},
    {"BitrateEmpty", "QualityLevels()/Fragments(audio_eng=0)", nullptr, "end_ptr[0] == ')'",
     "Could not read bitrate from URL 'QualityLevels()/Fragments(audio_eng=0)', expected integer, got ''"},
    {"BitrateSigned", "QualityLevels(-1)/Fragments(audio_eng=0)", nullptr, "end_ptr[0] == ')'",
     "Could not read bitrate from URL 'QualityLevels(-1)/Fragments(audio_eng=0)', expected integer, got '-1'"},
    {"BitrateOver32Bits", "QualityLevels(4294967296)/Fragments(audio_eng=0)", nullptr, "end_ptr[0] == ')'",
     "Could not read bitrate from URL 'QualityLevels(4294967296)/Fragments(audio_eng=0)', expected integer, got "
     "'4294967296'"},
    {"NoFragments", "QualityLevels(24000)/Fragment(audio_eng=0)", nullptr,
     "strncmp(url + i, \"/Fragments(\", strlen(\"/Fragments(\")) == 0",
     "Invalid URL 'QualityLevels(24000)/Fragment(audio_eng=0)', must start with 'QualityLevels(...)/Fragments('"},
    {"PercentNot20", "QualityLevels(24000)/Fragments(audio%2Deng=0)", nullptr,
     "i + 2 < strlen(url) && url[i+1] == '2' && url[i+2] == '0'",
     "Unsupported encoding in URL 'QualityLevels(24000)/Fragments(audio%2Deng=0)'. The '%' character must be "
     "followed by '20'"},
    {"PercentAtEnd", "QualityLevels(24000)/Fragments(audio%2", nullptr,
     "i + 2 < strlen(url) && url[i+1] == '2' && url[i+2] == '0'",
     "Unsupported encoding in URL 'QualityLevels(24000)/Fragments(audio%2'. The '%' character must be followed "
     "by '20'"},
    {"NoEquals", "QualityLevels(24000)/Fragments(audio_eng)", nullptr, "url[i] == '='",
     "Invalid URL 'QualityLevels(24000)/Fragments(audio_eng)', missing '=' inside Fragments(...=...)"},
    {"FragmentsUnclosed", "QualityLevels(24000)/Fragments(audio_eng=0", nullptr, "url[i] == ')'",
     "Invald URL 'QualityLevels(24000)/Fragments(audio_eng=0', missing ')' after 'Fragments(...=...'"},
    {"TimeNotANumber", "QualityLevels(24000)/Fragments(audio_eng=12x)", nullptr,
     "str2uint64(url, url+j, start_time, end_ptr) == 0",
     "Could not read fragment time from URL 'QualityLevels(24000)/Fragments(audio_eng=12x)', expected integer, "
     "got '12x'"},
    {"TimeEmpty", "QualityLevels(24000)/Fragments(audio_eng=)", nullptr,
     "str2uint64(url, url+j, start_time, end_ptr) == 0",
     "Could not read fragment time from URL 'QualityLevels(24000)/Fragments(audio_eng=)', expected integer, got "
     "''"},
    {"TimeOverflows", "QualityLevels(24000)/Fragments(audio_eng=9223372036854775808)", nullptr,
     "str2uint64(url, url+j, start_time, end_ptr) == 0",
     "Could not read fragment time from URL 'QualityLevels(24000)/Fragments(audio_eng=9223372036854775808)', "
     "expected integer, got '9223372036854775808'"},
    {"TextAfterFragments", "QualityLevels(24000)/Fragments(audio_eng=0)?x", nullptr, "i + 1 == len",
     "Invalid URL 'QualityLevels(24000)/Fragments(audio_eng=0)?x', unexpected text after 'Fragments(...=...)'"},
    // The largest start time parses; the file has no fragment there.
    {"TimeAtSignedLimit", "QualityLevels(24000)/Fragments(audio_eng=9223372036854775807)", nullptr,
     "seek_time == start_time",
     "Sorry could not get segment for time 9223372036854775807, have segment for time 28328345"},
};

// gtest prints a failing parameter through this overload, found by argument-dependent lookup in
// this namespace, so reports show the row name rather than the struct's raw bytes.
void PrintTo(const url_case_t& c, std::ostream* os)
{
    *os << c.name;
}

// Adds the SmoothMock folder and server to a parameterized suite over k_url_cases.
class SmoothMockUrls : public SmoothMock, public ::testing::WithParamInterface<url_case_t> {};

TEST_P(SmoothMockUrls, FailWithTheirMessageAndWriteNothing)
{
    const url_case_t& c = GetParam();
    const call_output_t r = get(c.url, c.range);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(contains(r.out, error_line(c.message))) << r.out;
    EXPECT_TRUE(contains(r.err, "FAILED: src/streaming_server: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(condition_line(c.condition))) << r.err;
    // Shows that a refused URL never creates the output file.
    EXPECT_FALSE(fs::exists(dir / "out.m4s"));
}

// The generator names each instance after its row, so row names must be unique and valid gtest
// names.
INSTANTIATE_TEST_SUITE_P(Cases, SmoothMockUrls, ::testing::ValuesIn(k_url_cases),
                         [](const ::testing::TestParamInfo<url_case_t>& i) { return std::string(i.param.name); });

TEST_F(SmoothMock, StartTimeFaultsAreReportedTwice)
{
    // The digit reader reports what it refused, the request parser that the
    // time could not be read.
    const call_output_t bad = get("QualityLevels(24000)/Fragments(audio_eng=1x)");
    // For 1x the digit reader's own check is among the reports, and the same error line is printed
    // once by each layer.
    EXPECT_TRUE(contains(bad.err, condition_line("'\\0' == end_ptr[0] || ')' == end_ptr[0]"))) << bad.err;
    EXPECT_EQ(bad.out,
              error_line("Could not read fragment time from URL 'QualityLevels(24000)/Fragments(audio_eng=1x)', "
                         "expected integer, got '1x'") +
                  error_line("Could not read fragment time from URL 'QualityLevels(24000)/Fragments(audio_eng=1x)', "
                             "expected integer, got '1x'"));

    // Twenty digits overflow while being read, so the overflow check and message appear instead.
    const call_output_t over = get("QualityLevels(24000)/Fragments(audio_eng=99999999999999999999)");
    EXPECT_TRUE(contains(over.err, condition_line("( LLONG_MAX - start_tmp )/10 >= *start_time"))) << over.err;
    EXPECT_TRUE(contains(over.out, error_line("Sorry, segment start time '99999999999999999999' overflows a long "
                                              "int (8 bytes)")))
        << over.out;
}

TEST_F(SmoothMock, RequestIsPrintedOnlyWhenVerbose)
{
    // Time 0 of audio_eng at 24000 is a fragment of the file, so both calls succeed and differ
    // only in the printed request line.
    const std::string url = "QualityLevels(24000)/Fragments(audio_eng=0)";
    const call_output_t quiet = get(url);
    EXPECT_EQ(quiet.result, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "");
    // Any level above 0 is enough to print the request; TearDown resets it.
    g_verbose_level = 1;
    const call_output_t loud = get(url);
    EXPECT_EQ(loud.result, 0);
    EXPECT_EQ(loud.out, "[DEMUX]: HTTP GET, URL=\"" + url + "\"\n");
}

TEST_F(SmoothMock, EscapedSpaceNamesTheTrackAndTheFragmentIsCut)
{
    // "camera one" is the video track's trackName.
    const call_output_t r = get("QualityLevels(60000)/Fragments(camera%20one=10000000)");
    // Time 10000000 of track 1 is the fragment whose moof is at 6533, the tfra entry
    // WriteSegmentFailures also checks as entries[1].
    ASSERT_EQ(r.result, 0) << r.out << r.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "out.m4s"), expected_fragment(6533)));
}

TEST(SmoothMockServer, NewRefusesMissingArguments)
{
    // A null output pointer is refused before the manifest path is used.
    const call_output_t no_out = capture([] { return mockup_server_new(nullptr, "h", "x.ism"); });
    EXPECT_EQ(no_out.result, 1);
    EXPECT_EQ(no_out.out, error_line("Null input"));
    EXPECT_TRUE(no_out.err.ends_with(condition_line("p_s != NULL")));
    // s starts as a non-null dummy so the check below shows that a failing call writes nullptr
    // into it.
    http_server* s = reinterpret_cast<http_server*>(1);
    EXPECT_EQ(capture([&] { return mockup_server_new(&s, "h", nullptr); }).result, 1);
    EXPECT_EQ(s, nullptr);
    // The resolver is the Smooth mock's only.
    http_server* dash = nullptr;
    // A DASH mock server is made only to show mockup_server_resolve refusing it with result 1.
    ASSERT_EQ(mockup_dash_server_new(&dash, "h", "x.mpd"), 0);
    // Owns the DASH server so it is destroyed at the end of the test.
    server_ptr owner(dash);
    mockup_fragment_t f;
    EXPECT_EQ(capture([&] { return mockup_server_resolve(dash, "QualityLevels(1)/Fragments(a=0)", &f); }).result, 1);
}

// ---------------------------------------------------------------------------
// The server manifest lookup: one document per rule.

struct smil_case_t {
    const char* name;
    // A null pointer leaves no file at all, which the NoManifestFile row needs.
    const char* smil;      // written as server.ism; null: no file
    const char* url;
    // Zero marks a failing row: file is then null, and condition and message are checked instead.
    uint32_t track_ID;     // 0: the lookup fails
    const char* file;      // expected file name beside the manifest
    const char* condition;
    // Filled with the full path of server.ism before matching, since that path differs per run.
    const char* message;   // "%m" stands for the manifest path
};

// Both macros join string literals at compile time, so each row's SMIL is one constant; ELEMENT
// writes one media element with src, systemBitrate and the trackID and trackName params.
#define SWITCH(body) "<smil><body><switch>" body "</switch></body></smil>"
#define ELEMENT(kind, src, bitrate, id, name)                                                           \
    "<" kind " src='" src "' systemBitrate='" bitrate "'><param name='trackID' value='" id "'/>"          \
    "<param name='trackName' value='" name "'/></" kind ">"

// Rows on matching: a track needs both its trackName and its systemBitrate; audio and video stand
// for any track of that kind; when kinds share a name audio wins over video and video over text,
// regardless of document order; within one kind the first element wins. The file is src joined to
// the manifest's folder.
const smil_case_t k_smil_cases[] = {
    {"ByTrackName", SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "eng") ELEMENT("audio", "b.ismv", "100", "3", "fra")),
     "QualityLevels(100)/Fragments(fra=0)", 3, "b.ismv", nullptr, nullptr},
    {"BitrateMustMatch",
     SWITCH(ELEMENT("video", "lo.ismv", "100", "1", "v") ELEMENT("video", "hi.ismv", "200", "5", "v")),
     "QualityLevels(200)/Fragments(v=0)", 5, "hi.ismv", nullptr, nullptr},
    {"AudioNameIsAnyAudioTrack",
     SWITCH(ELEMENT("video", "v.ismv", "100", "1", "cam") ELEMENT("audio", "x.ismv", "50", "7", "eng")
                ELEMENT("audio", "y.ismv", "100", "8", "fra")),
     "QualityLevels(100)/Fragments(audio=0)", 8, "y.ismv", nullptr, nullptr},
    {"VideoNameIsAnyVideoTrack",
     SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "eng") ELEMENT("video", "v.ismv", "100", "1", "cam")),
     "QualityLevels(100)/Fragments(video=0)", 1, "v.ismv", nullptr, nullptr},
    {"AudioKindsBeforeVideoBeforeText",
     SWITCH(ELEMENT("text", "t.ismv", "100", "3", "x") ELEMENT("video", "v.ismv", "100", "1", "x")
                ELEMENT("audio", "a.ismv", "100", "2", "x")),
     "QualityLevels(100)/Fragments(x=0)", 2, "a.ismv", nullptr, nullptr},
    {"TextTrackByName", SWITCH(ELEMENT("text", "t.ismv", "100", "3", "subs")),
     "QualityLevels(100)/Fragments(subs=0)", 3, "t.ismv", nullptr, nullptr},
    {"FirstInDocumentOrderWins",
     SWITCH(ELEMENT("audio", "first.ismv", "100", "2", "eng") ELEMENT("audio", "second.ismv", "100", "4", "eng")),
     "QualityLevels(100)/Fragments(eng=0)", 2, "first.ismv", nullptr, nullptr},
    {"EscapedSpaceInName", SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "English stereo")),
     "QualityLevels(100)/Fragments(English%20stereo=0)", 2, "a.ismv", nullptr, nullptr},
    {"SrcInASubfolder", SWITCH(ELEMENT("audio", "media/a.ismv", "100", "2", "eng")),
     "QualityLevels(100)/Fragments(eng=0)", 2, "media/a.ismv", nullptr, nullptr},
    {"NoManifestFile", nullptr, "QualityLevels(100)/Fragments(eng=0)", 0, nullptr, "doc != NULL",
     "Failed to open server manifest '%m'"},
    {"RootIsNotSmil", "<SmoothStreamingMedia/>", "QualityLevels(100)/Fragments(eng=0)", 0, nullptr,
     "strcmp(doc->name, \"smil\") == 0", "Illegal XML document, <smil>...</smil> expected, got <SmoothStreamingMedia>"},
    {"EmptyDocument", "", "QualityLevels(100)/Fragments(eng=0)", 0, nullptr, "strcmp(doc->name, \"smil\") == 0",
     "Illegal XML document, <smil>...</smil> expected, got <>"},
    {"NoBody", "<smil><head/></smil>", "QualityLevels(100)/Fragments(eng=0)", 0, nullptr, "switch_tag != NULL",
     "%m: Missing tag <smil><body>"},
    {"NoSwitch", "<smil><body><par/></body></smil>", "QualityLevels(100)/Fragments(eng=0)", 0, nullptr,
     "switch_tag != NULL", "%m: Missing tag <smil><body><switch>"},
    {"TrackIdZero", SWITCH(ELEMENT("audio", "a.ismv", "100", "0", "eng")), "QualityLevels(100)/Fragments(eng=0)",
     0, nullptr, "current_track_ID > 0",
     "Found track with name 'eng', but could not read the track_ID from <param name='trackID' value='...'>"},
    {"TrackIdNotANumber", SWITCH(ELEMENT("audio", "a.ismv", "100", "two", "eng")),
     "QualityLevels(100)/Fragments(eng=0)", 0, nullptr, "current_track_ID > 0",
     "Found track with name 'eng', but could not read the track_ID from <param name='trackID' value='...'>"},
    {"TrackIdMissing",
     SWITCH("<audio src='a.ismv' systemBitrate='100'><param name='trackName' value='eng'/></audio>"),
     "QualityLevels(100)/Fragments(eng=0)", 0, nullptr, "current_track_ID > 0",
     "Found track with name 'eng', but could not read the track_ID from <param name='trackID' value='...'>"},
    {"NoSrc",
     SWITCH("<video systemBitrate='100'><param name='trackID' value='1'/><param name='trackName' value='cam'/>"
            "</video>"),
     "QualityLevels(100)/Fragments(cam=0)", 0, nullptr, "piff_src != NULL",
     "Found track with name 'cam', but could not read the file source from <video src='...'>"},
    {"NameNotFound", SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "eng")), "QualityLevels(100)/Fragments(deu=0)",
     0, nullptr, "*track_ID > 0", "Could not find trackName 'deu' in %m"},
    {"BitrateNotFound", SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "eng")),
     "QualityLevels(101)/Fragments(eng=0)", 0, nullptr, "*track_ID > 0", "Could not find trackName 'eng' in %m"},
    {"NameIsCaseSensitive", SWITCH(ELEMENT("audio", "a.ismv", "100", "2", "eng")),
     "QualityLevels(100)/Fragments(ENG=0)", 0, nullptr, "*track_ID > 0", "Could not find trackName 'ENG' in %m"},
    // "audio" selects audio tracks only, even when a video track has the
    // requested bit rate.
    {"AudioNameSkipsVideoTracks", SWITCH(ELEMENT("video", "v.ismv", "100", "1", "cam")),
     "QualityLevels(100)/Fragments(audio=0)", 0, nullptr, "*track_ID > 0", "Could not find trackName 'audio' in %m"},
    {"Malformed", "<smil><body><switch><audio src='a.ismv'", "QualityLevels(100)/Fragments(eng=0)", 0, nullptr,
     "ezxml_error(doc.get())[0] == '\\0'", "%m: Malformed server manifest"},
};

#undef SWITCH
#undef ELEMENT

void PrintTo(const smil_case_t& c, std::ostream* os)
{
    *os << c.name;
}

class SmilLookup : public ::testing::TestWithParam<smil_case_t> {
protected:
    // Each instance gets its own folder; the manifest is written per row as server.ism.
    void SetUp() override { dir = make_temp_dir("smil"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(SmilLookup, PicksTheElementOrSaysWhyNot)
{
    const smil_case_t& c = GetParam();
    const std::string manifest = (dir / "server.ism").string();
    // Rows with a null smil write nothing, so the lookup meets a missing file.
    if (c.smil != nullptr) {
        write_file(manifest, c.smil);
    }
    // Failing rows expect mockup_server_new to accept any manifest path and the fault to show only
    // at resolve; otherwise make_server's EXPECT fails the test.
    server_ptr server = make_server(manifest);
    mockup_fragment_t f;
    const call_output_t r = capture([&] { return mockup_server_resolve(server.get(), c.url, &f); });
    if (c.track_ID != 0) {
        ASSERT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(f.track_ID, c.track_ID);
        EXPECT_EQ(f.file, (dir / c.file).string());
        // Every row's URL asks for time 0, so a successful lookup reports start time 0.
        EXPECT_EQ(f.start_time, 0u);
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.result, 1);
    std::string message = c.message;
    const size_t m = message.find("%m");
    if (m != std::string::npos) {
        // Only the first %m is replaced; e.g. "Could not find trackName 'deu' in %m" becomes that
        // text with dir/server.ism.
        message.replace(m, 2, manifest);
    }
    EXPECT_TRUE(contains(r.out, "[DEMUX]: ERROR: " + message)) << r.out;
    EXPECT_TRUE(r.err.ends_with(condition_line(c.condition))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SmilLookup, ::testing::ValuesIn(k_smil_cases),
                         [](const ::testing::TestParamInfo<smil_case_t>& i) { return std::string(i.param.name); });

TEST(SmilLookupPath, ManifestWithoutFolderNamesTheFileAlone)
{
    const fs::path dir = make_temp_dir("cwd");
    const fs::path old = fs::current_path();
    // Works inside the temporary folder so the manifest path has no folder part.
    fs::current_path(dir);
    write_file("server.ism",
               "<smil><body><switch><audio src='a.ismv' systemBitrate='9'><param name='trackID' value='2'/>"
               "<param name='trackName' value='eng'/></audio></switch></body></smil>");
    server_ptr server = make_server("server.ism");
    mockup_fragment_t f;
    const int result = mockup_server_resolve(server.get(), "QualityLevels(9)/Fragments(eng=40)", &f);
    // The old directory is restored and the folder removed before any ASSERT, since a failing
    // ASSERT returns at once and would leave later tests in a deleted working directory.
    fs::current_path(old);
    fs::remove_all(dir);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(f.file, "a.ismv");
    EXPECT_EQ(f.track_ID, 2u);
    // The 40 in the URL comes back unchanged as the start time.
    EXPECT_EQ(f.start_time, 40u);
}

// ---------------------------------------------------------------------------
// write_segment on the ffmpeg ismv.

TEST_F(SmoothMock, EveryFragmentIsItsMoofAndMdatAndThePiecesRebuildTheFile)
{
    // The tfra entries give each fragment's track, time and moof offset, read straight from the
    // file apart from write_segment.
    const std::vector<ra_entry_t> entries = tfra_entries(media);
    ASSERT_EQ(entries.size(), 8u);  // four fragments of each track
    const std::vector<top_box_t> boxes = top_boxes(media);

    std::vector<std::pair<uint64_t, std::string>> pieces;
    for (const ra_entry_t& e : entries) {
        // Labels any failure below with the entry it came from.
        SCOPED_TRACE("track " + std::to_string(e.track_ID) + " time " + std::to_string(e.time));
        const std::string local = (dir / "piece.m4s").string();
        // write_segment cuts by track and time; its output is checked against the file's own box
        // at the tfra offset.
        const call_output_t r =
            capture([&] { return write_segment((dir / "av.ismv").c_str(), e.track_ID, e.time, local.c_str()); });
        ASSERT_EQ(r.result, 0) << r.out;
        const std::string piece = read_file(local);
        // It starts with the moof at that offset, holds that moof's whole
        // mdat, and nothing of the next fragment.
        const std::vector<top_box_t> inner = top_boxes(piece);
        ASSERT_GE(inner.size(), 2u);
        EXPECT_EQ(inner[0].type, "moof");
        EXPECT_EQ(inner[1].type, "mdat");
        const auto moof = std::find_if(boxes.begin(), boxes.end(),
                                       [&](const top_box_t& b) { return b.offset == e.moof_offset; });
        ASSERT_NE(moof, boxes.end());
        // The sizes must equal the moof at the entry's offset and the box right after it in the
        // file, which is that moof's mdat.
        EXPECT_EQ(inner[0].size, moof->size);
        EXPECT_EQ(inner[1].size, std::next(moof)->size);
        EXPECT_TRUE(same_bytes(piece, expected_fragment(e.moof_offset)));
        pieces.emplace_back(e.moof_offset, piece);
    }
    // The init part (ftyp, moov) and the pieces in file order are the file;
    // the last piece carries the mfra after its mdat.
    std::sort(pieces.begin(), pieces.end());
    // After sorting by moof offset, the bytes before the lowest offset plus the pieces in order
    // must give the file again, so no byte is lost or repeated between fragments.
    std::string rebuilt = media.substr(0, pieces.front().first);
    for (const auto& p : pieces) {
        rebuilt += p.second;
    }
    EXPECT_TRUE(same_bytes(rebuilt, media));
    const std::vector<top_box_t> last = top_boxes(pieces.back().second);
    // The last fragment's moof, its mdat, and the mfra that expected_fragment keeps as its tail.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2].type, "mfra");
}

TEST_F(SmoothMock, EveryFragmentThroughTheServer)
{
    // The SMIL names track 1 "camera one" at 60000 and track 2 "audio_eng"
    // at 24000.
    for (const ra_entry_t& e : tfra_entries(media)) {
        // Track 1 is asked for by its escaped trackName and any other track by audio_eng, each
        // with the bit rate its SMIL element gives.
        const std::string url = e.track_ID == 1
                                    ? "QualityLevels(60000)/Fragments(camera%20one=" + std::to_string(e.time) + ")"
                                    : "QualityLevels(24000)/Fragments(audio_eng=" + std::to_string(e.time) + ")";
        const call_output_t r = get(url);
        ASSERT_EQ(r.result, 0) << url << "\n" << r.out;
        EXPECT_TRUE(same_bytes(read_file(dir / "out.m4s"), expected_fragment(e.moof_offset))) << url;
    }
}

struct segment_failure_t {
    const char* name;
    // Every row except those naming av.ismv uses a copy the test body makes.
    const char* file;  // in the test folder; "av.ismv" is the ffmpeg file
    uint32_t track_ID;
    uint64_t time;
    const char* condition;
    // Only the first %f is replaced, by the full path of the row's file.
    const char* message;  // "%f" stands for the file path
};

// Each row must fail with result 1, its message and condition, and leave no output file. Time
// 15000000 lies between track 1's fragments and the message names the start time found instead,
// 10000000; track 3 has no entries in the file's random access box.
const segment_failure_t k_segment_failures[] = {
    {"TimeBetweenFragments", "av.ismv", 1, 15000000, "seek_time == start_time",
     "Sorry could not get segment for time 15000000, have segment for time 10000000"},
    {"TimeBeforeTheFirstAudioFragment", "av.ismv", 2, 8359183, "seek_time == start_time",
     "Sorry could not get segment for time 8359183, have segment for time 0"},
    {"TrackWithoutRandomAccessEntries", "av.ismv", 3, 0, "moof of track_ID at start_time",
     "'%f' has no fragment of track 3 at time 0 in its random access box"},
    {"NoMfra", "no_mfra.mp4", 1, 0, "mfra_size > 0",
     "'%f' has no movie fragment random access box ('mfra' ending in 'mfro'), cannot find the fragment of track 1 "
     "at time 0"},
    {"MissingFile", "missing.ismv", 1, 0, "fin != NULL", "Could not open '%f' for reading"},
    {"FolderAsFile", "folder.ismv", 1, 0, "fin != NULL", "Could not open '%f' for reading"},
    {"EntryPointsAtAnotherTracksMoof", "swapped.ismv", 1, 10000000, "moof of track_ID at start_time",
     "'%f' has no fragment of track 1 at time 10000000 in its random access box"},
    {"MdatPastTheEnd", "cut.ismv", 2, 28328345, "offset + size <= file size",
     "The fragment at 17915 in '%f' runs past the end of the file"},
};

void PrintTo(const segment_failure_t& c, std::ostream* os)
{
    *os << c.name;
}

class WriteSegmentFailures : public SmoothMock, public ::testing::WithParamInterface<segment_failure_t> {};

TEST_P(WriteSegmentFailures, HaveAMessageAndLeaveNoFile)
{
    const segment_failure_t& c = GetParam();
    // The media without its random access box.
    const size_t mfra = media.rfind("mfra") - 4;
    // The file cut off right before that box, so it has no random access box left.
    write_file(dir / "no_mfra.mp4", media.substr(0, mfra));
    // A directory with an ismv name, so opening it for reading fails.
    fs::create_directories(dir / "folder.ismv");
    // Track 1's second tfra entry points at track 2's first moof.
    std::string swapped = media;
    const std::vector<ra_entry_t> entries = tfra_entries(media);
    // The search starts at the mfra so it finds the tfra entry and not the same bytes earlier in
    // the media.
    const size_t entry = swapped.find(std::string("\x00\x00\x19\x85", 4), mfra);  // offset 6533 of track 1
    ASSERT_NE(entry, std::string::npos);
    // Confirms that entry is track 1's second one, so the swapped file fails at time 10000000 as
    // the row expects.
    ASSERT_EQ(entries[1].moof_offset, 6533u);
    swapped.replace(entry, 4, std::string("\x00\x00\x0d\xa4", 4));  // 3492
    write_file(dir / "swapped.ismv", swapped);
    // The last mdat claims 1000 bytes more than the file holds before the
    // mfra, which is kept so the fragment is found.
    std::string cut = media;
    const std::vector<top_box_t> boxes = top_boxes(media);
    // The last top-level box is the mfra, so the one before it is the last mdat.
    const top_box_t& last_mdat = boxes[boxes.size() - 2];
    ASSERT_EQ(last_mdat.type, "mdat");
    // claimed is the real distance from that mdat to the file end plus 1000; the loop writes it
    // big-endian over the 32-bit size field, shifting by 24, 16, 8 and 0 bits.
    const uint32_t claimed = static_cast<uint32_t>(media.size() - last_mdat.offset + 1000);
    for (int i = 0; i < 4; ++i) {
        cut[last_mdat.offset + i] = static_cast<char>(claimed >> (24 - 8 * i));
    }
    write_file(dir / "cut.ismv", cut);

    // All damaged files are made in every run; each row picks one of them or the untouched
    // av.ismv.
    const std::string file = (dir / c.file).string();
    const std::string local = (dir / "out.m4s").string();
    const call_output_t r =
        capture([&] { return write_segment(file.c_str(), c.track_ID, c.time, local.c_str()); });
    EXPECT_EQ(r.result, 1);
    std::string message = c.message;
    const size_t f = message.find("%f");
    if (f != std::string::npos) {
        message.replace(f, 2, file);
    }
    EXPECT_TRUE(contains(r.out, error_line(message))) << r.out;
    EXPECT_TRUE(r.err.ends_with(condition_line(c.condition))) << r.err;
    // A failed cut must leave nothing at the target path.
    EXPECT_FALSE(fs::exists(local));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSegmentFailures, ::testing::ValuesIn(k_segment_failures),
                         [](const ::testing::TestParamInfo<segment_failure_t>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(SmoothMock, UnwritableTargetFails)
{
    // Two missing folders in the path make opening the target fail.
    const std::string local = (dir / "no" / "such" / "folder.m4s").string();
    const call_output_t r =
        capture([&] { return write_segment((dir / "av.ismv").c_str(), 1, 0, local.c_str()); });
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, error_line("Could not open '" + local + "' for writing"));
    EXPECT_TRUE(r.err.ends_with(condition_line("fout != NULL")));
}

TEST_F(SmoothMock, AFailedCutRemovesAnOlderFile)
{
    // A stale file at the target; time 1 has no audio fragment, and the failed request must remove
    // it.
    write_file(dir / "out.m4s", "older fragment");
    EXPECT_EQ(get("QualityLevels(24000)/Fragments(audio_eng=1)").result, 1);
    EXPECT_FALSE(fs::exists(dir / "out.m4s"));
}

// ---------------------------------------------------------------------------
// Manifests made for an ismv by the test helper.

const fs::path k_bbb = tsup::testmedia("shaka-packager/media/test/data/BigBuckBunny_10s.ismv");

std::string run(const std::string& command)
{
    std::string out;
    // Runs the command through the shell; only standard output is read, and a failed popen gives
    // an empty string.
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n = 0;
    // Reads until fread returns 0, at the end of the output or on an error.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    ::pclose(p);
    return out;
}

// What ffprobe says of each stream: codec type, sizes, rates and the
// codec's extradata in hexadecimal (upper case).
struct probed_stream_t {
    std::string codec_type;
    std::string codec_name;
    std::string bit_rate;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    std::string extradata;
};

std::vector<probed_stream_t> ffprobe_streams(const fs::path& file)
{
    // -show_data adds the extradata hex dump; the path is put in single quotes for the shell.
    const std::string text = run("ffprobe -v error -show_streams -show_data '" + file.string() + "'");
    std::vector<probed_stream_t> out;
    std::istringstream in(text);
    std::string line;
    bool in_data = false;
    while (std::getline(in, line)) {
        // [STREAM] opens a new record; lines before the first one are ignored.
        if (line == "[STREAM]") {
            out.emplace_back();
            continue;
        }
        if (out.empty()) {
            continue;
        }
        probed_stream_t& s = out.back();
        // While in_data, each dump line has an offset, ': ', the hex columns and a text column;
        // the 39 characters after ': ' are taken as the hex columns, with spaces dropped and
        // digits raised to upper case.
        if (in_data) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos || line.empty()) {
                // A line without ': ' ends the dump and is then read as an ordinary key=value line
                // below.
                in_data = false;
            } else {
                for (const char c : line.substr(colon + 2, 39)) {
                    if (c != ' ') {
                        s.extradata.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
                    }
                }
                continue;
            }
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "extradata") {
            // The key line carries no data; the dump follows on the next lines.
            in_data = true;
        } else if (key == "codec_type") {
            s.codec_type = value;
        } else if (key == "codec_name") {
            s.codec_name = value;
        } else if (key == "bit_rate") {
            s.bit_rate = value;
        } else if (key == "width") {
            // std::stoul throws on a value that does not start with a number.
            s.width = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "height") {
            s.height = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "sample_rate") {
            s.sample_rate = static_cast<uint32_t>(std::stoul(value));
        } else if (key == "channels") {
            s.channels = static_cast<uint32_t>(std::stoul(value));
        }
    }
    return out;
}

// Smooth Streaming's H.264 CodecPrivateData for an avcC given in hex:
// 00000001 + SPS, 00000001 + PPS.
std::string annex_b_from_avcc(const std::string& avcc_hex)
{
    // Works on the hex text, so byte i is the two characters at 2i; bytes 0 to 4 are the avcC
    // header, and the SPS count is the low five bits of byte 5.
    auto byte = [&](size_t i) { return static_cast<size_t>(std::stoul(avcc_hex.substr(2 * i, 2), nullptr, 16)); };
    std::string out;
    size_t pos = 5;
    const size_t sps_count = byte(pos++) & 31;
    for (size_t i = 0; i < sps_count; ++i) {
        // Each parameter set has a 16-bit big-endian length; e.g. a length of 25 takes 50 hex
        // characters, starting after the two length bytes.
        const size_t len = byte(pos) << 8 | byte(pos + 1);
        out += "00000001" + avcc_hex.substr(2 * (pos + 2), 2 * len);
        pos += 2 + len;
    }
    // The PPS count is a full byte right after the last SPS.
    const size_t pps_count = byte(pos++);
    for (size_t i = 0; i < pps_count; ++i) {
        const size_t len = byte(pos) << 8 | byte(pos + 1);
        out += "00000001" + avcc_hex.substr(2 * (pos + 2), 2 * len);
        pos += 2 + len;
    }
    return out;
}

struct ezxml_deleter {
    // Frees a parsed document with ezxml_free when the pointer goes out of scope.
    void operator()(ezxml* x) const { ezxml_free(x); }
};
using ezxml_ptr = std::unique_ptr<ezxml, ezxml_deleter>;

std::string attr(ezxml_t e, const char* name)
{
    // A missing attribute reads as an empty string, so it can be compared and joined as a
    // std::string.
    const char* v = ezxml_attr(e, name);
    return v != nullptr ? v : "";
}

// Every fragment URL the client manifest lists: its Url pattern with
// {bitrate} and {start time} filled in, the start times running on with d
// where a chunk has no t. Paired with the track's index in the file.
struct listed_fragment_t {
    // The Url pattern with both placeholders filled, as sent to the mock server.
    std::string url;
    // Position of the StreamIndex in the manifest, used as an index into the track list.
    size_t stream = 0;
    uint64_t t = 0;
};

std::vector<listed_fragment_t> listed_fragments(const std::string& ismc)
{
    std::vector<listed_fragment_t> out;
    ezxml_ptr doc(ezxml_parse_file(ismc.c_str()));
    // An unreadable manifest gives an empty list, which the callers' size checks report.
    if (!doc) {
        return out;
    }
    size_t stream = 0;
    // ezxml_child gives the first StreamIndex and next the following sibling of the same name, so
    // stream counts them in document order.
    for (ezxml_t si = ezxml_child(doc.get(), "StreamIndex"); si != nullptr; si = si->next, ++stream) {
        const std::string pattern = attr(si, "Url");
        // Only the first QualityLevel's Bitrate fills {bitrate}.
        const std::string bitrate = attr(ezxml_child(si, "QualityLevel"), "Bitrate");
        uint64_t t = 0;
        uint64_t d = 0;
        for (ezxml_t c = ezxml_child(si, "c"); c != nullptr; c = c->next) {
            // A chunk without t starts where the previous one ended: after t=0 d=20000000, a chunk
            // with only d gets t=20000000; a chunk without d counts as duration 0.
            t = ezxml_attr(c, "t") != nullptr ? std::stoull(attr(c, "t")) : t + d;
            d = ezxml_attr(c, "d") != nullptr ? std::stoull(attr(c, "d")) : 0;
            std::string url = pattern;
            // The pattern must hold both placeholders; otherwise find gives npos and replace
            // throws std::out_of_range.
            url.replace(url.find("{bitrate}"), 9, bitrate);
            url.replace(url.find("{start time}"), 12, std::to_string(t));
            out.push_back({url, stream, t});
        }
    }
    return out;
}

struct manifest_media_t {
    const char* name;
    // A null here makes media_file use k_bbb, which SetUp skips when absent.
    const char* data_file;  // in data/smooth; null: the third-party ismv
    smooth_manifest_options_t options;
};

void PrintTo(const manifest_media_t& m, std::ostream* os)
{
    *os << m.name;
}

fs::path media_file(const manifest_media_t& m)
{
    return m.data_file == nullptr ? k_bbb : k_data / m.data_file;
}

const manifest_media_t k_manifest_media[] = {
    {"FfmpegIsmv", "av.ismv", {}},
    {"FfmpegIsmvNamesWithSpaces", "av.ismv", {"", "", {"camera one", "English stereo"}, false}},
    {"FfmpegIsmvStreamsKeyedByType", "av.ismv", {"", "", {}, true}},
    {"FfmpegEac3Ismv", "ec3.ismv", {}},
    {"BigBuckBunny", nullptr, {}},
};

class SmoothManifests : public ::testing::TestWithParam<manifest_media_t> {
protected:
    void SetUp() override
    {
        // Only the third-party file may be missing; a missing data file fails in
        // write_smooth_manifests instead.
        const fs::path media = media_file(GetParam());
        if (GetParam().data_file == nullptr && !fs::exists(media)) {
            GTEST_SKIP() << tsup::testmedia_not_found(media);
        }
        dir = make_temp_dir("manifests");
        smooth_manifest_options_t options = GetParam().options;
        // Manifests go to a subfolder of the test folder, whatever folder the row sets.
        options.folder = (dir / "manifests").string();
        const std::string err = write_smooth_manifests(media.string(), options, &made);
        ASSERT_EQ(err, "");
        // The media bytes, read again for the tfra, box and dec3 checks.
        bytes = read_file(media);
    }
    void TearDown() override
    {
        // dir stays empty when SetUp skipped before creating it.
        if (!dir.empty()) {
            fs::remove_all(dir);
        }
    }

    fs::path dir;
    smooth_manifests_t made;
    std::string bytes;
};

TEST_P(SmoothManifests, AreWellFormedXml)
{
    // std::system gives 0 only when xmllint exits 0 on both files.
    EXPECT_EQ(std::system(("xmllint --noout '" + made.ismc + "' '" + made.ism + "'").c_str()), 0);
}

TEST_P(SmoothManifests, DescribeTheTracksAsFfprobeSeesThem)
{
    const std::vector<probed_stream_t> probed = ffprobe_streams(media_file(GetParam()));
    // One StreamIndex per ffprobe stream, in the same order, which the loop walks side by side.
    ASSERT_EQ(probed.size(), made.media.tracks.size());
    ezxml_ptr doc(ezxml_parse_file(made.ismc.c_str()));
    ASSERT_TRUE(doc);
    ezxml_t si = ezxml_child(doc.get(), "StreamIndex");
    for (size_t i = 0; i < probed.size(); ++i, si = si->next) {
        SCOPED_TRACE("stream " + std::to_string(i));
        ASSERT_NE(si, nullptr);
        ezxml_t ql = ezxml_child(si, "QualityLevel");
        EXPECT_EQ(attr(si, "Type"), probed[i].codec_type);
        EXPECT_EQ(attr(si, "Chunks"), std::to_string(made.media.tracks[i].chunks.size()));
        if (probed[i].codec_type == "video") {
            EXPECT_EQ(attr(ql, "FourCC"), "H264");
            EXPECT_EQ(attr(ql, "MaxWidth"), std::to_string(probed[i].width));
            EXPECT_EQ(attr(ql, "MaxHeight"), std::to_string(probed[i].height));
            // Compared with the Annex B form rebuilt from ffprobe's avcC.
            EXPECT_EQ(attr(ql, "CodecPrivateData"), annex_b_from_avcc(probed[i].extradata));
        } else if (probed[i].codec_name == "eac3") {
            // WAVEFORMATEXTENSIBLE extra data (6 samples per block, the
            // stereo channel mask 0x3, the E-AC-3 SubFormat GUID), then the
            // dec3 payload; the bit rate is the dec3 data rate.
            EXPECT_EQ(attr(ql, "FourCC"), "EC-3");
            EXPECT_EQ(attr(ql, "AudioTag"), "65534");
            EXPECT_EQ(attr(ql, "Bitrate"), probed[i].bit_rate);
            EXPECT_EQ(attr(ql, "SamplingRate"), std::to_string(probed[i].sample_rate));
            EXPECT_EQ(attr(ql, "Channels"), std::to_string(probed[i].channels));
            // The dec3 payload comes from the media bytes: the box size stands 4 bytes before its
            // type, and the payload is that size minus the 8-byte header.
            const size_t dec3 = bytes.find("dec3");
            ASSERT_NE(dec3, std::string::npos);
            const std::string payload = bytes.substr(dec3 + 4, be(bytes, dec3 - 4, 4) - 8);
            std::string payload_hex;
            for (const char c : payload) {
                // Upper-case digits match the form the expected text uses.
                static const char digits[] = "0123456789ABCDEF";
                payload_hex += digits[static_cast<unsigned char>(c) >> 4];
                payload_hex += digits[static_cast<unsigned char>(c) & 15];
            }
            EXPECT_EQ(attr(ql, "CodecPrivateData"), "060003000000AF87FBA7022DFB42A4D405CD93843BDD" + payload_hex);
        } else {
            // Any other stream is taken as AAC, whose CodecPrivateData is ffprobe's extradata as
            // it stands.
            EXPECT_EQ(attr(ql, "FourCC"), "AACL");
            EXPECT_EQ(attr(ql, "AudioTag"), "255");
            EXPECT_EQ(attr(ql, "SamplingRate"), std::to_string(probed[i].sample_rate));
            EXPECT_EQ(attr(ql, "Channels"), std::to_string(probed[i].channels));
            EXPECT_EQ(attr(ql, "CodecPrivateData"), probed[i].extradata);
        }
    }
    // Null only when the ismc has no StreamIndex beyond the probed streams.
    EXPECT_EQ(si, nullptr);
}

TEST_P(SmoothManifests, ChunksAreTheRandomAccessEntries)
{
    const std::vector<ra_entry_t> entries = tfra_entries(bytes);
    const std::vector<listed_fragment_t> listed = listed_fragments(made.ismc);
    // Equal counts keep extra chunks out; each listed track and time must also be a tfra entry.
    ASSERT_EQ(listed.size(), entries.size());
    for (const listed_fragment_t& f : listed) {
        // The stream index picks the track whose ID the tfra entries use.
        const uint32_t id = made.media.tracks.at(f.stream).track_ID;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const ra_entry_t& e) { return e.track_ID == id && e.time == f.t; }))
            << f.url;
    }
    // The chunks of a stream follow each other without gaps.
    for (const smooth_track_t& t : made.media.tracks) {
        for (size_t i = 0; i + 1 < t.chunks.size(); ++i) {
            // E.g. a chunk at t 0 with d 20000000 must be followed by one at t 20000000.
            EXPECT_EQ(t.chunks[i].t + t.chunks[i].d, t.chunks[i + 1].t);
        }
        // The last chunk has no successor to check against, so only a non-zero duration is
        // required.
        EXPECT_GT(t.chunks.back().d, 0u);
    }
}

TEST_P(SmoothManifests, TheMockServesEveryListedFragment)
{
    server_ptr server = make_server(made.ism);
    const std::vector<top_box_t> boxes = top_boxes(bytes);
    const std::vector<listed_fragment_t> listed = listed_fragments(made.ismc);
    ASSERT_FALSE(listed.empty());
    const std::string local = (dir / "fragment.m4s").string();
    std::string all;
    for (const listed_fragment_t& f : listed) {
        const call_output_t r =
            capture([&] { return mockup_server_get(server.get(), f.url.c_str(), nullptr, local.c_str()); });
        ASSERT_EQ(r.result, 0) << f.url << "\n" << r.out;
        const std::string piece = read_file(local);
        // The moof of this track and time, up to the next moof.
        const smooth_track_t& t = made.media.tracks.at(f.stream);
        // The chunk with the listed time gives the moof offset; the expected piece runs to the
        // next moof or the file end.
        const auto chunk = std::find_if(t.chunks.begin(), t.chunks.end(),
                                        [&](const smooth_chunk_t& c) { return c.t == f.t; });
        ASSERT_NE(chunk, t.chunks.end());
        uint64_t end = bytes.size();
        for (const top_box_t& b : boxes) {
            if (b.type == "moof" && b.offset > chunk->moof_offset) {
                end = b.offset;
                break;
            }
        }
        EXPECT_TRUE(same_bytes(piece, bytes.substr(chunk->moof_offset, end - chunk->moof_offset))) << f.url;
        all += piece;
    }
    // All fragments together are the file after its init part.
    const auto first_moof =
        std::find_if(boxes.begin(), boxes.end(), [](const top_box_t& b) { return b.type == "moof"; });
    ASSERT_NE(first_moof, boxes.end());
    // Only sizes are compared: the served pieces must add up to the file from its first moof to
    // the end, mfra included.
    EXPECT_EQ(all.size(), bytes.size() - first_moof->offset);
}

INSTANTIATE_TEST_SUITE_P(Media, SmoothManifests, ::testing::ValuesIn(k_manifest_media),
                         [](const ::testing::TestParamInfo<manifest_media_t>& i) {
                             return std::string(i.param.name);
                         });

TEST(SmoothManifestsOptions, NamesAndSrcBesideTheMedia)
{
    const fs::path dir = make_temp_dir("beside");
    fs::copy_file(k_data / "av.ismv", dir / "movie.ismv");
    smooth_manifests_t made;
    // With default options the manifests go beside the media, named after its stem.
    ASSERT_EQ(write_smooth_manifests((dir / "movie.ismv").string(), {}, &made), "");
    EXPECT_EQ(made.ismc, (dir / "movie.ismc").string());
    EXPECT_EQ(made.ism, (dir / "movie.ism").string());
    ezxml_ptr smil(ezxml_parse_file(made.ism.c_str()));
    ASSERT_TRUE(smil);
    ezxml_t video = ezxml_child(ezxml_child(ezxml_child(smil.get(), "body"), "switch"), "video");
    // The SMIL src is the bare file name, relative to the manifest beside it.
    EXPECT_EQ(attr(video, "src"), "movie.ismv");
    EXPECT_EQ(attr(video, "systemBitrate"), std::to_string(made.media.tracks[0].bitrate));
    ezxml_ptr ismc(ezxml_parse_file(made.ismc.c_str()));
    ASSERT_TRUE(ismc);
    ezxml_t si = ezxml_child(ismc.get(), "StreamIndex");
    // Here the names are video_1 and audio_2, the kinds with track IDs 1 and 2, and the Url
    // pattern uses the name.
    EXPECT_EQ(attr(si, "Name"), "video_1");
    EXPECT_EQ(attr(si, "Url"), "QualityLevels({bitrate})/Fragments(video_1={start time})");
    EXPECT_EQ(attr(si->next, "Name"), "audio_2");
    fs::remove_all(dir);
}

TEST(SmoothManifestsOptions, FilesTheyCannotDescribe)
{
    const fs::path dir = make_temp_dir("refused");
    const std::string media = read_file(k_data / "av.ismv");
    // The file cut before its mfra box, as in WriteSegmentFailures.
    write_file(dir / "no_mfra.mp4", media.substr(0, media.rfind("mfra") - 4));
    smooth_manifests_t made;
    // Failures come back as non-empty error text; this one must mention the missing mfra.
    EXPECT_NE(write_smooth_manifests((dir / "no_mfra.mp4").string(), {}, &made).find("no mfra"), std::string::npos);
    EXPECT_NE(write_smooth_manifests((dir / "missing.ismv").string(), {}, &made), "");
    // A refused file leaves no manifest beside it.
    EXPECT_FALSE(fs::exists(dir / "no_mfra.ismc"));
    fs::remove_all(dir);
}

}  // namespace
