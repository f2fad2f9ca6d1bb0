/*
 * Tests json_writer in two ways. append_string must turn any byte string into a JSON string
 * literal, escaping quotes, backslashes and control bytes and replacing bytes that are not valid
 * UTF-8. Documents built with the writer must also parse under Python's json module with the
 * values that were written, checked by running python3 through std::system on a temporary file.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <string>

#include "test_files.h"

namespace {

// One escaping case: a name for the test, the raw bytes, and the expected literal with its quotes.
struct escape_case {
    const char* name;
    std::string input;
    std::string literal;
};

// Lets gtest name a failing case by its name instead of printing its raw bytes.
void PrintTo(const escape_case& c, std::ostream* os) { *os << c.name; }

class JsonEscape : public testing::TestWithParam<escape_case> {};

TEST_P(JsonEscape, GivesTheExpectedLiteral)
{
    std::string out;
    json_writer::append_string(out, GetParam().input);
    EXPECT_EQ(out, GetParam().literal);
}

// Each byte of a rejected sequence becomes one U+FFFD: two bytes give two, three give three, four
// give four; 0x7f is escaped even though it is not below 0x20.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonEscape,
    testing::Values(
        escape_case{"plain", "abc", "\"abc\""},
        escape_case{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        escape_case{"short_escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        escape_case{"other_controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        escape_case{"nul_byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        escape_case{"valid_utf8_kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
        escape_case{"lone_continuation_byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        escape_case{"latin1_byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
        escape_case{"truncated_sequence_at_end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
        escape_case{"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        escape_case{"utf16_surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        escape_case{"above_u10ffff", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const testing::TestParamInfo<escape_case>& info) { return std::string(info.param.name); });

// Runs Python's JSON parser on text; returns its exit status and writes
// what the script printed to `printed`.
int python_json(const std::string& text, const char* script, std::string& printed)
{
    // A folder per process, so tests running at once do not share files.
    const auto dir = std::filesystem::temp_directory_path() / ("vlr_json_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto doc = dir / "doc.json";
    const auto out = dir / "out.txt";
    tsup::write_file(doc.string(), text);
    // The script sits inside single quotes, so it must not contain one; its output and errors both
    // go to the file.
    const std::string cmd = std::string("python3 -c '") + script + "' " + doc.string() + " > " + out.string() + " 2>&1";
    // The raw status from std::system, which is 0 when python3 ran the script without error.
    const int status = std::system(cmd.c_str());
    printed = tsup::read_file(out.string());
    std::filesystem::remove_all(dir);
    return status;
}

TEST(JsonWriter, NestedDocumentParsesWithTheValuesWritten)
{
    json_writer w;
    w.begin_object();
    w.member("program", "quillon");
    w.member("count", 3);
    // The largest uint64_t must come back exactly, not as a rounded float.
    w.member("big", static_cast<uint64_t>(18446744073709551615ull));
    w.member("negative", static_cast<int64_t>(-5));
    w.member("ok", false);
    // A null string is written as JSON null, which Python reads as None.
    w.key("missing").value(static_cast<const char*>(nullptr));
    w.key("streams").begin_array();
    for (int i = 0; i < 2; ++i) {
        w.begin_object().member("index", i).key("findings").begin_array().end_array().end_object();
    }
    w.end_array();
    w.key("empty").begin_object().end_object();
    w.end_object();
    ASSERT_TRUE(w.complete());

    std::string printed;
    const char* script =
        "import json,sys; d=json.load(open(sys.argv[1])); "
        "print(d[\"program\"], d[\"count\"], d[\"big\"], d[\"negative\"], d[\"ok\"], d[\"missing\"], "
        "[s[\"index\"] for s in d[\"streams\"]], d[\"streams\"][1][\"findings\"], d[\"empty\"])";
    ASSERT_EQ(python_json(w.text(), script, printed), 0) << printed;
    EXPECT_EQ(printed, "quillon 3 18446744073709551615 -5 False None [0, 1] [] {}\n");
}

// Whatever bytes a file name or a metadata string holds, the document
// stays valid JSON, and valid UTF-8 comes back unchanged.
TEST(JsonWriter, ArbitraryBytesGiveValidJson)
{
    // A fixed seed makes the same 200 strings on each run.
    std::mt19937 rng(1234);
    json_writer w;
    w.begin_array();
    std::string valid = "name \"with\" quotes\\ and \xE2\x9C\x93 and tabs\t";
    w.value(valid);
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 0 to 39, and any byte value can occur, including quotes, backslashes,
        // nulls and broken UTF-8.
        std::string bytes(rng() % 40, '\0');
        for (auto& c : bytes) {
            c = static_cast<char>(rng() & 0xFF);
        }
        w.value(bytes);
    }
    w.end_array();
    ASSERT_TRUE(w.complete());

    std::string printed;
    const char* script =
        "import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\")); "
        "sys.stdout.buffer.write(d[0].encode(\"utf-8\")); print(); print(len(d))";
    ASSERT_EQ(python_json(w.text(), script, printed), 0) << printed;
    // The first string comes back byte for byte; 201 counts it and the 200 random ones.
    EXPECT_EQ(printed, valid + "\n201\n");
}

}  // namespace
