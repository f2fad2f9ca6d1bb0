// Event message boxes (ISO/IEC 23009-1 5.10.3.3) in fragmented-MP4
// segments: both versions read field by field, wherever they stand among
// the top-level boxes; every other layout an ERROR with the segment and the
// box offset, after which the segment's samples are still validated; the
// fields in the report; a third-party segment series that carries them.
#include "testmedia.h"
#include "fmp4_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fmp4;
using trevant_test::read_file;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using trevant_test::write_file;

// Parameter sets for the avcC of the single video track in the init section; every run below uses
// them.
const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};

// Builds a version 0 emsg. The two null-terminated strings come first, then the 32-bit timescale,
// presentation_time_delta, event_duration and id. The message bytes fill the rest of the box with
// no length field, so their size is whatever remains.
Bytes emsg_v0(const std::string& scheme, const std::string& value, uint32_t timescale, uint32_t delta,
              uint32_t duration, uint32_t id, const Bytes& message)
{
    return box("emsg", fullbox(0, 0), cstr(scheme), cstr(value), u32(timescale), u32(delta), u32(duration), u32(id),
               message);
}

// Version 1 puts the numbers before the strings and widens the time to 64 bits: timescale,
// presentation_time, event_duration, id, then scheme and value, then the message to the end of the
// box.
Bytes emsg_v1(uint32_t timescale, uint64_t time, uint32_t duration, uint32_t id, const std::string& scheme,
              const std::string& value, const Bytes& message)
{
    return box("emsg", fullbox(1, 0), u32(timescale), u64(time), u32(duration), u32(id), cstr(scheme), cstr(value),
               message);
}

// What one validation of the media segment leaves: the result code and printed messages, the
// segment path the messages name, the events copied from the presentation, and the written track
// file.
struct segment_run_t {
    result_t r;
    std::string path;
    std::vector<mp4_event_message_t> events;
    std::string output;
};

// An init section, then a media segment made of `before`, one fragment of
// two samples and `after`; outputs in a scratch folder.
segment_run_t run(const Bytes& before, const Bytes& after = {})
{
    scratch_dir dir;
    presentation_t pres;
    pres.output_to(dir.str());
    const std::string init_path = dir / "init.mp4";
    write_bytes(init_path,
                init({track(1, "vide", video_entry("avc1", 64, 64, "", box("avcC", avcc({k_sps}, {k_pps}))))}));
    // The init section goes through the same presentation first, so track 1 is known when the
    // fragment is read; it must validate with code 0.
    EXPECT_EQ(validate(pres.p.get(), init_path, segment_record(init_path, HLS_SEG_INIT)).code, 0);
    segment_run_t s;
    s.path = dir / "seg_0.m4s";
    // One IDR NAL unit forms the fragment's only sample.
    const Bytes idr = {0x65, 0x88, 0x84};
    // The extra boxes are joined around the fragment as top-level boxes, so whatever `before`
    // holds starts at offset 0 of the file.
    write_bytes(s.path, cat(before, fragment({run_t{1, {sample_t{nal_sample({idr}), 1024, 0}}, false}}), after));
    s.r = validate(pres.p.get(), s.path, segment_record(s.path, HLS_SEG_MEDIA));
    // Copied out because the presentation is local to this call.
    s.events = pres.p->events;
    // The tests treat a non-empty track 1 output as proof that the fragment's samples were
    // validated and written, even after a bad box.
    s.output = read_file(dir / "pl_init_track_id_1.264");
    return s;
}

TEST(mp4_emsg, both_versions_read_field_by_field_before_and_after_a_fragment)
{
    const Bytes v0 = emsg_v0("urn:mpeg:dash:event:2012", "1", 1000, 40, 500, 7, {0xDE, 0xAD});
    const Bytes v1 = emsg_v1(90000, 0x123456789AULL, 900, 8, "https://aomedia.org/emsg/ID3", "", Bytes(40, 0x49));
    // The styp box is 8 header bytes plus a 12-byte body (major brand, minor version 0, one
    // compatible brand), so the version 0 emsg after it starts at offset 20, as checked below; the
    // version 1 box comes after the fragment.
    const segment_run_t s = run(cat(box("styp", str("msdh"), u32(0), str("msdh")), v0), v1);
    EXPECT_EQ(s.r.code, 0) << s.r.out;
    EXPECT_EQ(s.r.out, "");
    ASSERT_EQ(s.events.size(), 2u);
    const mp4_event_message_t& a = s.events[0];
    EXPECT_EQ(a.offset, 20);
    EXPECT_EQ(a.version, 0u);
    EXPECT_EQ(a.scheme_id_uri, "urn:mpeg:dash:event:2012");
    EXPECT_EQ(a.value, "1");
    EXPECT_EQ(a.timescale, 1000u);
    EXPECT_EQ(a.presentation_time, 40u);
    EXPECT_EQ(a.event_duration, 500u);
    EXPECT_EQ(a.id, 7u);
    EXPECT_EQ(a.message_data_size, 2u);
    // message_data_head is the lowercase hex of the message's first bytes, two digits per byte.
    EXPECT_EQ(a.message_data_head, "dead");
    const mp4_event_message_t& b = s.events[1];
    EXPECT_EQ(b.version, 1u);
    EXPECT_EQ(b.timescale, 90000u);
    EXPECT_EQ(b.presentation_time, 0x123456789AULL);
    EXPECT_EQ(b.event_duration, 900u);
    EXPECT_EQ(b.id, 8u);
    EXPECT_EQ(b.scheme_id_uri, "https://aomedia.org/emsg/ID3");
    EXPECT_EQ(b.value, "");
    EXPECT_EQ(b.message_data_size, 40u);
    // The version 1 message has 40 bytes, but only the first 32 go into the head, giving 64 hex
    // digits.
    std::string head;
    for (int i = 0; i < 32; ++i) {
        head += "49";
    }
    EXPECT_EQ(b.message_data_head, head) << "the first 32 bytes";
    EXPECT_FALSE(s.output.empty()) << "the fragment is validated as always";
}

// One malformed or questionable emsg placed first in the segment, which is why every message says
// offset 0.
struct bad_case_t {
    const char* name;
    Bytes box_bytes;
    std::string message;  // after "ERROR: The emsg box ", or the whole WARNING; {seg} the segment
    bool warning_only;
};

// Each box breaks one rule: a version outside 0 and 1, nonzero flags, a 2-byte body shorter than
// the 4 bytes of version and flags, a string with no terminator, fixed fields 4 bytes short of
// their id, or a zero timescale, which only warns.
std::vector<bad_case_t> bad_cases()
{
    return {
        {"version_2", box("emsg", fullbox(2, 0), cstr("urn:x"), cstr(""), u32(1), u32(0), u32(0), u32(0)),
         "(version 2) at offset 0 of {seg} has a version other than 0 and 1", false},
        {"flags_set", box("emsg", fullbox(0, 1), cstr("urn:x"), cstr(""), u32(1), u32(0), u32(0), u32(0)),
         "(version 0) at offset 0 of {seg} has flags other than 0", false},
        {"shorter_than_version_and_flags", box("emsg", u16(0)),
         "at offset 0 of {seg} is shorter than its version and flags", false},
        {"v0_scheme_without_terminator", box("emsg", fullbox(0, 0), str("urn:x")),
         "(version 0) at offset 0 of {seg} has no null-terminated scheme_id_uri", false},
        {"v0_value_without_terminator", box("emsg", fullbox(0, 0), cstr("urn:x"), str("v")),
         "(version 0) at offset 0 of {seg} has no null-terminated value", false},
        {"v0_fields_cut", box("emsg", fullbox(0, 0), cstr("urn:x"), cstr(""), u32(1), u32(0), u32(0)),
         "(version 0) at offset 0 of {seg} ends before its timescale, presentation_time_delta, event_duration and id",
         false},
        {"v1_fields_cut", box("emsg", fullbox(1, 0), u32(1), u64(0), u32(0)),
         "(version 1) at offset 0 of {seg} ends before its timescale, presentation_time, event_duration and id",
         false},
        {"v1_scheme_without_terminator", box("emsg", fullbox(1, 0), u32(1), u64(0), u32(0), u32(0), str("urn:x")),
         "(version 1) at offset 0 of {seg} has no null-terminated scheme_id_uri", false},
        {"timescale_0", emsg_v0("urn:x", "", 0, 10, 10, 1, {}),
         "WARNING: The emsg box at offset 0 of {seg} has the timescale 0; its times cannot be read.", true},
    };
}

class mp4_emsg_layout_test : public ::testing::TestWithParam<bad_case_t> {};

TEST_P(mp4_emsg_layout_test, error_with_segment_and_offset_and_the_samples_still_validated)
{
    const bad_case_t& c = GetParam();
    const segment_run_t s = run(c.box_bytes);
    // Errors get the common prefix and the clause appended; a warning case holds its whole line.
    // Every message must contain {seg}, whose length is the 5; if find returned npos, replace
    // would throw std::out_of_range.
    std::string want = c.warning_only ? c.message : "ERROR: The emsg box " + c.message + " (ISO/IEC 23009-1 5.10.3.3).";
    want.replace(want.find("{seg}"), 5, s.path);
    EXPECT_EQ(s.r.out, want + "\n");
    // A warning leaves code 0 and still records the event; an error drops the box and sets code 1.
    EXPECT_EQ(s.r.code, c.warning_only ? 0 : 1);
    EXPECT_EQ(s.events.size(), c.warning_only ? 1u : 0u);
    EXPECT_FALSE(s.output.empty()) << "the fragment after the box is validated";
}

// Each instance is named after its case, so the names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(layouts, mp4_emsg_layout_test, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// androidx-media's DASH segments with a version 0 event message after their
// "sidx", as the segments of an HLS playlist: they pass, and the report
// gives each segment's event.
TEST(mp4_emsg_third_party, androidx_segments_with_event_messages)
{
    // Folder of the third-party segments under the test media folder; when they are absent the
    // test is skipped, not failed.
    const std::string d =
        tsup::testmedia_dir().string() + "/androidx-media/media/dash/multi-segment-with-emsg0/";
    if (!fs::exists(d + "segment_1.m4s")) {
        GTEST_SKIP() << "the third-party segments are not present";
    }
    scratch_dir work;
    // An HLS playlist written around the DASH files with absolute URIs: the init section as
    // #EXT-X-MAP and two 0.5 s segments, within the target duration of 1.
    write_file(work / "events.m3u8", "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"" + d +
                                         "segment_init.mp4\"\n#EXTINF:0.5,\n" + d + "segment_1.m4s\n#EXTINF:0.5,\n" +
                                         d + "segment_2.m4s\n#EXT-X-ENDLIST\n");
    const std::string report = work / "report.json";
    // -j names the JSON report file, which is read back below.
    const run_result r = run_trevant({"-i", work / "events.m3u8", "-j", report});
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    const std::string json = read_file(report);
    // The report is matched as text, so key order and the lack of spaces matter; both segments
    // carry an event with these same fields.
    const std::string fields = "\"version\":0,\"scheme_id_uri\":\"urn:example:event\",\"value\":\"1\","
                               "\"timescale\":30000,\"presentation_time_delta\":0,\"event_duration\":0,\"id\":1,"
                               "\"message_data_size\":16";
    // The two segments' boxes sit at different offsets, 68 and 72; each prefix must be followed
    // directly by the shared fields.
    for (const char* at : {"{\"box\":\"emsg\",\"offset\":68,", "{\"box\":\"emsg\",\"offset\":72,"}) {
        EXPECT_NE(json.find(at + fields), std::string::npos) << at << "\n" << json;
    }
}

}  // namespace
