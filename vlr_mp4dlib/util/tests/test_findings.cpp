/*
 * Tests the findings mechanism and run_report together. Text printed through logout, sv_report,
 * report_printf, warning and failing checks must reach the console unchanged, while each completed
 * ERROR, FAILURE or WARNING line goes to the recorder set with findings_set_recorder, carrying the
 * place and any noted condition or values. run_report acts as that recorder, sorting findings into
 * the entry current at the time or into the run. Its written JSON is checked by parsing it with
 * python3. The line state and the place are globals, so the fixture resets them and removes the
 * recorder after each test.
 */
#include "util.h"

#include "run_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "test_files.h"

#include <string>
#include <vector>

namespace {

#define VLR_SRC_PATH "src/test_findings"

// A recorder that keeps every finding in order, so tests can compare count, text and place.
struct keep_all : finding_recorder {
    std::vector<finding> got;
    void record(const finding& f) override { got.push_back(f); }
};

// Fails its check for any value but 2; with 3 the recorded text is "[DEMUX]: ERROR: Value 3 is not
// two" and its condition is the checked expression.
int failing_check(int value)
{
    VLR_CHECK(value == 2, 1, "Value %d is not two", value);
    return 0;
}

// Prints one of every kind of line the programs print.
void print_everything()
{
    // No newline here, so the next logout continues this line without a prefix of its own; the two
    // calls make one recorded line.
    logout(0, "Track %u: ", 1u);
    logout(0, "ERROR: bad thing %s\n", "here");
    // Has no ERROR or WARNING, so it is printed but not recorded.
    logout(0, "plain information\n");
    sv_report("WARNING: odd value %d", 7);
    // These values attach to the next finding, the channel count error, and to no other.
    findings_note_values("6", "2");
    sv_report("ERROR: Mismatch in channel count");
    // Split across two calls: the finding is made only when the newline arrives, so its text joins
    // both parts, while "no finding here" is printed but not recorded.
    report_printf("ERROR: part one, ");
    report_printf("part two\nno finding here\n");
    // FAILURE counts as an error as well.
    report_printf("    003 - FAILURE: compliance text\n");
    // Prints a FAILED line on standard error, which is not recorded, and an ERROR line on standard
    // output, which is.
    failing_check(3);
    // Goes to standard error, so it builds its own partial line, apart from standard output's.
    warning("a %s on standard error\n", "warning");
}

class Findings : public testing::Test {
protected:
    // The line state and the place are globals that earlier tests leave changed; resetting them
    // starts each test on a fresh line with an empty place.
    void SetUp() override
    {
        logout_reset_line_state();
        findings_place() = finding_place{};
    }
    // Removing the recorder keeps the globals from pointing at a recorder the test has destroyed.
    void TearDown() override { findings_set_recorder(nullptr); }
};

TEST_F(Findings, ConsoleTextIsTheSameWithAndWithoutARecorder)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    const std::string plain_out = testing::internal::GetCapturedStdout();
    const std::string plain_err = testing::internal::GetCapturedStderr();

    // The same calls again with a recorder: the recording path formats into a string and then
    // writes it, and must print the same bytes.
    keep_all rec;
    findings_set_recorder(&rec);
    // Puts the second pass on the same line state as the first.
    logout_reset_line_state();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), plain_out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), plain_err);
    // The prefix appears once, for the line begun by "Track 1: ".
    EXPECT_NE(plain_out.find("[DEMUX]: Track 1: ERROR: bad thing here\n"), std::string::npos) << plain_out;
}

TEST_F(Findings, EveryErrorAndWarningLineIsRecordedWhole)
{
    keep_all rec;
    findings_set_recorder(&rec);
    // Every finding copies the place as it is when its line completes, so all seven carry these
    // three values.
    findings_place().stream = "track 1";
    findings_place().sample = 41;
    findings_place().offset = 123456789012;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // Seven lines hold a keyword; "plain information" and "no finding here" have none, and the
    // check's FAILED line is written to standard error without reaching the recorder.
    ASSERT_EQ(rec.got.size(), 7u);
    const std::vector<std::pair<finding_severity, std::string>> want = {
        {finding_severity::error, "[DEMUX]: Track 1: ERROR: bad thing here"},
        {finding_severity::warning, "[SV]   : WARNING: odd value 7"},
        {finding_severity::error, "[SV]   : ERROR: Mismatch in channel count"},
        {finding_severity::error, "ERROR: part one, part two"},
        {finding_severity::error, "    003 - FAILURE: compliance text"},
        {finding_severity::error, "[DEMUX]: ERROR: Value 3 is not two"},
        {finding_severity::warning, "WARNING: a warning on standard error"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rec.got[i].severity, want[i].first) << i;
        EXPECT_EQ(rec.got[i].text, want[i].second) << i;
        EXPECT_EQ(rec.got[i].place.stream, "track 1");
        EXPECT_EQ(rec.got[i].place.sample, 41);
        EXPECT_EQ(rec.got[i].place.offset, 123456789012);
    }
    // Values and conditions go with their own finding only.
    EXPECT_EQ(rec.got[2].expected, "6");
    EXPECT_EQ(rec.got[2].found, "2");
    // The warning before the noting and the error after the finding that took the values both have
    // none.
    EXPECT_TRUE(rec.got[1].expected.empty());
    EXPECT_TRUE(rec.got[3].expected.empty());
    // The condition comes from the failing check; the error before it has none.
    EXPECT_EQ(rec.got[5].condition, "value == 2");
    EXPECT_TRUE(rec.got[3].condition.empty());
}

TEST_F(Findings, NothingIsRecordedAfterTheRecorderIsRemoved)
{
    keep_all rec;
    findings_set_recorder(&rec);
    // With the recorder removed at once, the line below is still printed but nothing receives it.
    findings_set_recorder(nullptr);
    testing::internal::CaptureStdout();
    sv_report("ERROR: not kept");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rec.got.empty());
}

// A run with a passing stream, a failing one with two findings, and a
// finding outside any stream gives a document whose parsed form holds
// exactly those, with the console text of each finding.
TEST_F(Findings, RunReportCarriesStreamsVerdictsAndFindings)
{
    // The quote and the control byte in the input must come back as the same bytes after JSON
    // escaping and parsing.
    run_report report("quillon", "1.2.3", "in\"put\x01.mp4");
    report.add_option("disable_es_output", true);
    findings_set_recorder(&report);
    testing::internal::CaptureStdout();
    // Logged before any entry begins, so it becomes a finding of the run, printed on the last line
    // of the script's output.
    logout(0, "WARNING: before any stream\n");
    auto& a = report.begin_stream("1@128000");
    a.set("handler", std::string("soun"));
    a.set("channels", int64_t{2});
    a.verdict = "PASS";
    auto& b = report.begin_stream("2@0");
    // An entry that is not checked keeps its reason and still collects findings.
    b.checked = false;
    b.not_checked_reason = "encrypted";
    // The place is set after the entry is begun; both findings below copy it.
    findings_place().stream = "2@0";
    findings_place().sample = 7;
    findings_place().offset = 4096;
    findings_note_values("6", "2");
    sv_report("ERROR: channel count");
    failing_check(1);
    report.streams()[1].verdict = "FAILED";
    // Findings recorded after this would go to the run.
    report.end_stream();
    testing::internal::GetCapturedStdout();
    findings_set_recorder(nullptr);
    report.set_exit_status(0);
    // One entry with verdict FAILED makes the result FAILED, with exit status 0 and the run not
    // stopped.
    EXPECT_EQ(report.result(), "FAILED");

    // A folder named after the process id, so test processes running at once use different files.
    const auto dir = std::filesystem::temp_directory_path() / ("vlr_report_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string doc = (dir / "r.json").string();
    ASSERT_EQ(report.write(doc), 0);
    const std::string out = (dir / "out.txt").string();
    const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "print(d[\"program\"], d[\"input\"].encode(), d[\"options\"], d[\"result\"]); "
                            "[print(s[\"id\"], s[\"properties\"], s[\"checked\"], s.get(\"not_checked_reason\"), "
                            "s[\"verdict\"], [(f[\"severity\"], f[\"text\"], f.get(\"condition\"), f.get(\"expected\"), "
                            "f.get(\"found\"), f[\"where\"]) for f in s[\"findings\"]]) for s in d[\"streams\"]]; "
                            "print([f[\"text\"] for f in d[\"findings\"]])' " +
                            doc + " > " + out + " 2>&1";
    // Standard error joins the output file, so a Python failure shows in the message.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << tsup::read_file(out);
    // get prints None for a member that is absent or null, as for the first entry's
    // not_checked_reason; findings carry severity, text, condition or values, and their place
    // under "where".
    EXPECT_EQ(tsup::read_file(out),
              "quillon b'in\"put\\x01.mp4' {'disable_es_output': True} FAILED\n"
              "1@128000 {'handler': 'soun', 'channels': 2} True None PASS []\n"
              "2@0 {} False encrypted FAILED [('error', '[SV]   : ERROR: channel count', None, '6', '2', "
              "{'stream': '2@0', 'sample': 7, 'offset': 4096}), ('error', '[DEMUX]: ERROR: Value 1 is not two', "
              "'value == 2', None, None, {'stream': '2@0', 'sample': 7, 'offset': 4096})]\n"
              "['[DEMUX]: WARNING: before any stream']\n");
    std::filesystem::remove_all(dir);
}

// While muted, nothing of any kind is printed or recorded (and values noted
// then are not attached to a later finding); printing resumes when the last
// nested mute ends, at the start of a line as before.
TEST_F(Findings, MutedLinesAreNeitherPrintedNorRecorded)
{
    keep_all k;
    findings_set_recorder(&k);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logout(0, "before\n");
    {
        // Mutes nest: printing resumes only when both have ended.
        findings_mute outer;
        {
            findings_mute inner;
            sv_report("ERROR: hidden %d", 1);
        }
        // Dropped because it is muted, so "shown" below gets no values.
        findings_note_values("1", "2");
        print_everything();
        warning("hidden too\n");
        // A muted check writes nothing, not even its FAILED line on standard error.
        failing_check(1);
    }
    sv_report("ERROR: shown");
    // Muted logouts left the line state as "before\n" set it, so this line starts with the prefix.
    logout(0, "after\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    findings_set_recorder(nullptr);
    EXPECT_EQ(out, "[DEMUX]: before\n[SV]   : ERROR: shown\n[DEMUX]: after\n");
    // Nothing reached standard error, since the warnings and the check were muted.
    EXPECT_EQ(err, "");
    ASSERT_EQ(k.got.size(), 1u);
    EXPECT_EQ(k.got[0].text, "[SV]   : ERROR: shown");
    EXPECT_TRUE(k.got[0].expected.empty() && k.got[0].found.empty());
}

// An entry begun for a step that might fail is removed when it did not,
// and what it recorded stays in the report as the run's own; error
// findings are counted over the run and its entries; a result the
// program sets replaces the derived one.
TEST_F(Findings, CancelledEntryKeepsItsFindingsAndErrorsAreCounted)
{
    run_report report("quillon", "1.2.3", "in.mpd");
    findings_set_recorder(&report);
    testing::internal::CaptureStdout();
    // An entry for a step that might fail; the warning below goes to it until it is cancelled.
    report.begin_stream("in.mpd");
    logout(0, "WARNING: an odd attribute\n");
    // The warning moves to the run's own findings, which the JSON check below looks for.
    report.cancel_stream();
    EXPECT_TRUE(report.streams().empty());
    EXPECT_EQ(report.current(), nullptr);
    report.begin_stream("0@0").verdict = "PASS";
    // Goes to the 0@0 entry even though its verdict already says PASS.
    logout(0, "ERROR: in the stream\n");
    report.end_stream();
    report.cancel_stream();  // no current entry: the passed one stays
    // With no entry current, this becomes an error of the run itself.
    logout(0, "ERROR: after the streams\n");
    testing::internal::GetCapturedStdout();
    findings_set_recorder(nullptr);
    ASSERT_EQ(report.streams().size(), 1u);
    EXPECT_EQ(report.streams()[0].findings.size(), 1u);
    EXPECT_TRUE(report.streams()[0].has_error());
    EXPECT_FALSE(report_stream{}.has_error());
    // One error in the entry and one of the run; the cancelled warning is not counted.
    EXPECT_EQ(report.error_count(), 2u);
    // Still PASS despite the entry's error: the result comes from verdicts, not from findings.
    EXPECT_EQ(report.result(), "PASS");
    report.set_result("FAILED");
    EXPECT_EQ(report.result(), "FAILED");
    const std::string doc = report.to_json();
    EXPECT_NE(doc.find("\"result\":\"FAILED\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("[DEMUX]: WARNING: an odd attribute"), std::string::npos) << doc;
}

// An entry with parts (the elementary streams of a segment) lists each
// part's properties in order under "components"; an entry without parts
// has no such member. The input may be set once the command line is read.
TEST(RunReport, ComponentsOfAnEntryAreListedInOrder)
{
    // No recorder is set here; the entries and their parts are filled in directly.
    run_report report("trevant", "2.2.0", "");
    report.set_input("index.m3u8");
    auto& seg = report.begin_stream("seg_000.ts");
    seg.set("kind", std::string("segment"));
    auto& video = seg.add_component();
    video.set("pid", int64_t{256});
    video.set("codec", std::string("avc"));
    // Setting an existing key replaces its value in place, so "codec" keeps its position after
    // "pid".
    video.set("codec", std::string("h264"));
    auto& audio = seg.add_component();
    audio.set("pid", int64_t{257});
    audio.set("language", std::string("e\"n\xff"));
    seg.verdict = "PASS";
    // An entry without parts must have no "components" member, so get prints None.
    report.begin_stream("index.m3u8").verdict = "PASS";

    const auto dir = std::filesystem::temp_directory_path() / ("vlr_report_c_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string doc = (dir / "r.json").string();
    ASSERT_EQ(report.write(doc), 0);
    const std::string out = (dir / "out.txt").string();
    const std::string cmd = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                            "print(d[\"input\"]); "
                            "[print(s[\"id\"], ascii(s.get(\"components\"))) for s in d[\"streams\"]]' " +
                            doc + " > " + out + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << tsup::read_file(out);
    EXPECT_EQ(tsup::read_file(out),
              "index.m3u8\n"
              "seg_000.ts [{'pid': 256, 'codec': 'h264'}, {'pid': 257, 'language': 'e\"n\\ufffd'}]\n"
              "index.m3u8 None\n");
    std::filesystem::remove_all(dir);
}

// Findings recorded after resume_stream go to the entry resumed, not to
// the last one begun; an index past the entries resumes nothing.
TEST(RunReport, ResumedEntryGetsTheFindings)
{
    run_report report("trevant", "2.2.0", "index.m3u8");
    findings_set_recorder(&report);
    report.begin_stream("index.m3u8");
    report.begin_stream("seg_000.ts");
    testing::internal::CaptureStdout();
    // The last entry begun is current, so this goes to seg_000.ts.
    report_printf("WARNING: one\n");
    ASSERT_NE(report.resume_stream(0), nullptr);
    report_printf("ERROR: two\n");
    // An index past the two entries returns null and leaves index.m3u8 current, so "three" goes
    // there too.
    EXPECT_EQ(report.resume_stream(5), nullptr);
    report_printf("ERROR: three\n");
    testing::internal::GetCapturedStdout();
    findings_set_recorder(nullptr);
    ASSERT_EQ(report.streams()[0].findings.size(), 2u);
    EXPECT_EQ(report.streams()[0].findings[0].text, "ERROR: two");
    EXPECT_EQ(report.streams()[0].findings[1].text, "ERROR: three");
    ASSERT_EQ(report.streams()[1].findings.size(), 1u);
    EXPECT_EQ(report.streams()[1].findings[0].text, "WARNING: one");
}

TEST(RunReport, UnwritablePathIsRefusedBeforeTheRun)
{
    // A folder that does not exist cannot hold the file, so the probe fails before any run.
    EXPECT_EQ(run_report_probe_path("/nonexistent-folder/x/report.json"), 1);
    // Standard output needs no file, so "-" passes.
    EXPECT_EQ(run_report_probe_path("-"), 0);
}

}  // namespace
