/*
 * Checks that attaching a finding recorder leaves console text unchanged while each error and
 * warning line the helpers print reaches it as one whole finding. print_everything prints one of
 * each kind of line. These include an error split over two logout calls, one split over two
 * report_printf calls, a failed check and a warning on stderr. The fixture resets the line-start
 * state and the shared finding place before each test and removes the recorder afterwards, so no
 * test sees another's state.
 */
#include "util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#define VLR_SRC_PATH "src/test_findings"

// Keeps every finding in arrival order so tests can check them by index.
struct keep_all : finding_recorder {
    std::vector<finding> got;
    void record(const finding& f) override { got.push_back(f); }
};

int failing_check(int value)
{
    // With value 3 the condition fails; the tests expect the finding "[DEMUX]: ERROR: Value 3 is
    // not two" with condition "value == 2".
    VLR_CHECK(value == 2, 1, "Value %d is not two", value);
    return 0;
}

// Prints one of every kind of line the programs print.
void print_everything()
{
    logout(0, "Track %u: ", 1u);
    logout(0, "ERROR: bad thing %s\n", "here");
    logout(0, "plain information\n");
    sv_report("WARNING: odd value %d", 7);
    // The tests expect "6" and "2" to attach to the next finding, the channel-count mismatch at
    // index 2, and not to the warning before it.
    findings_note_values("6", "2");
    sv_report("ERROR: Mismatch in channel count");
    // The tests expect these two calls to form one finding, "ERROR: part one, part two", while "no
    // finding here" adds none.
    report_printf("ERROR: part one, ");
    report_printf("part two\nno finding here\n");
    failing_check(3);
    warning("a %s on standard error\n", "warning");
}

class Findings : public testing::Test {
protected:
    void SetUp() override
    {
        logout_reset_line_state();
        findings_place() = finding_place{};
    }
    void TearDown() override { findings_set_recorder(nullptr); }
};

TEST_F(Findings, ConsoleTextIsTheSameWithAndWithoutARecorder)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    const std::string plain_out = testing::internal::GetCapturedStdout();
    const std::string plain_err = testing::internal::GetCapturedStderr();

    keep_all rec;
    findings_set_recorder(&rec);
    // Gives the second run the same line-start state as the first, so both outputs can be compared
    // byte for byte.
    logout_reset_line_state();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), plain_out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), plain_err);
    // Proves the split logout pair prints the prefix once: "Track 1: " leaves the line open for
    // the ERROR part.
    EXPECT_NE(plain_out.find("[DEMUX]: Track 1: ERROR: bad thing here\n"), std::string::npos) << plain_out;
}

TEST_F(Findings, EveryErrorAndWarningLineIsRecordedWhole)
{
    keep_all rec;
    findings_set_recorder(&rec);
    findings_place().stream = "track 1";
    findings_place().sample = 41;
    findings_place().offset = 123456789012;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_everything();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // Six findings are expected: the logout error, the sv warning and error, the joined
    // report_printf error, the check failure and the stderr warning. "plain information" adds
    // none.
    ASSERT_EQ(rec.got.size(), 6u);
    const std::vector<std::pair<finding_severity, std::string>> want = {
        {finding_severity::error, "[DEMUX]: Track 1: ERROR: bad thing here"},
        {finding_severity::warning, "[SV]   : WARNING: odd value 7"},
        {finding_severity::error, "[SV]   : ERROR: Mismatch in channel count"},
        {finding_severity::error, "ERROR: part one, part two"},
        {finding_severity::error, "[DEMUX]: ERROR: Value 3 is not two"},
        {finding_severity::warning, "WARNING: a warning on standard error"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rec.got[i].severity, want[i].first) << i;
        EXPECT_EQ(rec.got[i].text, want[i].second) << i;
        // Each finding carries the place set before printing.
        EXPECT_EQ(rec.got[i].place.stream, "track 1");
        EXPECT_EQ(rec.got[i].place.sample, 41);
        EXPECT_EQ(rec.got[i].place.offset, 123456789012);
    }
    // Values and conditions go with their own finding only.
    EXPECT_EQ(rec.got[2].expected, "6");
    EXPECT_EQ(rec.got[2].found, "2");
    EXPECT_TRUE(rec.got[1].expected.empty());
    EXPECT_TRUE(rec.got[3].expected.empty());
    EXPECT_EQ(rec.got[4].condition, "value == 2");
    EXPECT_TRUE(rec.got[3].condition.empty());
}

TEST_F(Findings, NothingIsRecordedAfterTheRecorderIsRemoved)
{
    keep_all rec;
    findings_set_recorder(&rec);
    // Passing null removes the recorder.
    findings_set_recorder(nullptr);
    testing::internal::CaptureStdout();
    sv_report("ERROR: not kept");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rec.got.empty());
}

}  // namespace
