// The results a script reads: the JSON report (--json FILE, or --json - for
// the document alone on standard output) with its entries, places and
// compared values, and the failing exit status of --fail-on-error. Every
// run through run_quillon also has its report checked against its console
// by the test helper.
#include "testmedia.h"
#include "quillon_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quillon_test::run_quillon;
using quillon_test::run_result;
using quillon_test::shell_quote;
using quillon_test::slurp;

const fs::path k_sample = QUILLON_SAMPLE;
const fs::path k_player_data = fs::path(QUILLON_PLAYER_DATA_DIR);
const fs::path k_aac_mono = fs::path(QUILLON_TEST_DATA_DIR) / "config" / "aac_mono.mp4";
const fs::path k_shared = tsup::testmedia_dir();
const std::string k_kid = "0123456789abcdef0123456789abcdef";
const std::string k_key = "00112233445566778899aabbccddeeff";

// A scratch folder per test; the program runs inside it.
class Results : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_results_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    run_result run(const std::vector<std::string>& args) { return run_quillon(args, dir.string()); }

    // Runs a Python expression over the parsed report at path (bound to d)
    // and returns what it prints; a document that does not parse fails.
    std::string query(const fs::path& path, const std::string& expression)
    {
        const fs::path script = dir / "q.py";
        std::ofstream(script) << "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\nprint(("
                              << expression << "))\n";
        const fs::path out = dir / "q.out";
        const std::string cmd = "python3 " + shell_quote(script.string()) + " " + shell_quote(path.string()) + " >" +
                                shell_quote(out.string()) + " 2>&1";
        const int rc = std::system(cmd.c_str());
        std::string text = slurp(out.string());
        EXPECT_EQ(rc, 0) << text;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // A mono AAC file whose AudioSpecificConfig claims two channels: its
    // first access unit holds an SCE where the configuration calls for a CPE.
    fs::path failing_file()
    {
        std::string bytes = slurp(k_aac_mono.string());
        const size_t esds = bytes.find("esds");
        EXPECT_NE(esds, std::string::npos);
        // DecoderSpecificInfo: tag 5 and its size in four bytes, as
        // ffmpeg writes it.
        size_t asc = std::string::npos;
        for (size_t k = esds; k + 6 < bytes.size() && asc == std::string::npos; ++k) {
            if (bytes.compare(k, 4, std::string("\x05\x80\x80\x80", 4)) == 0) {
                asc = k + 5;
            }
        }
        EXPECT_NE(asc, std::string::npos);
        if (asc != std::string::npos) {
            bytes[asc + 1] = static_cast<char>((static_cast<unsigned char>(bytes[asc + 1]) & 0x87) | (2 << 3));
        }
        const fs::path p = dir / "mono_as_stereo.mp4";
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir;
};

// ---------------------------------------------------------------- --fail-on-error

struct exit_case {
    const char* name;
    std::vector<std::string> args;  // "FAILING" stands for the failing file
    int without_switch;
    int with_switch;
};

class FailOnError : public Results, public ::testing::WithParamInterface<exit_case> {};

// The switch changes only the status of a completed run with a FAILED
// stream; set-up errors keep their statuses, and the console stays as it is.
TEST_P(FailOnError, StatusWithAndWithoutTheSwitch)
{
    const exit_case& c = GetParam();
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
        if (a == "FAILING") {
            a = failing_file().string();
        }
    }
    const run_result plain = run(args);
    EXPECT_EQ(plain.status, c.without_switch) << plain.out;
    std::vector<std::string> with = args;
    with.push_back("--fail-on-error");
    const run_result switched = run(with);
    EXPECT_EQ(switched.status, c.with_switch) << switched.out;
    EXPECT_EQ(switched.out, plain.out);
    with.pop_back();
    with.insert(with.begin(), "--fail-on-error");
    EXPECT_EQ(run(with).status, c.with_switch);
}

const exit_case k_exit_cases[] = {
    {"PassingFile", {"--input", k_sample.string(), "--output-folder", "out"}, 0, 0},
    {"FailingFile", {"--input", "FAILING", "--output-folder", "out"}, 0, 65},
    {"FailingFileWithoutOutput", {"--input", "FAILING", "--disable-es-output"}, 0, 65},
    {"UnknownSwitch", {"--input", k_sample.string(), "-x"}, 1, 1},
    {"NoInput", {"--output-folder", "out"}, 1, 1},
    {"MissingFile", {"--input", "missing.mp4"}, 1, 1},
    {"OutputFolderUnderAFile", {"--input", k_sample.string(), "--output-folder", "/dev/null/out"}, 255, 255},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailOnError, ::testing::ValuesIn(k_exit_cases),
                         [](const ::testing::TestParamInfo<exit_case>& info) { return info.param.name; });

// ---------------------------------------------------------------- --json

// "--json -": standard output holds the document alone, which still
// reports the verdicts, findings and compared values of the run.
TEST_F(Results, ReportAloneOnStandardOutput)
{
    const fs::path file = failing_file();
    const run_result r = run({"--json", "-", "--input", file.string(), "--fail-on-error"});
    EXPECT_EQ(r.status, 65);
    const fs::path doc = dir / "doc.json";
    std::ofstream(doc, std::ios::binary) << r.out;
    EXPECT_EQ(r.out.find("[DEMUX]"), std::string::npos) << "no console line on standard output";
    EXPECT_EQ(query(doc, "d['result'], d['exit_status'], d['options']['report'], d['options']['fail_on_error']"),
              "('FAILED', 65, '-', True)");
    EXPECT_EQ(query(doc, "[(s['id'], s['verdict']) for s in d['streams']]"), "[('0@0', 'FAILED')]");
    // What the stream is.
    EXPECT_EQ(query(doc, "[d['streams'][0]['properties'][k] for k in "
                         "('track_ID', 'handler', 'codec', 'codec_string', 'encrypted')]"),
              "[1, 'soun', 'mp4a', 'mp4a.40.2', False]");
    // The channel element finding: at the first sample and its offset,
    // with the elements each side names.
    EXPECT_EQ(query(doc, "[(f['severity'], f['where']['stream'], f['where']['sample'], f['where']['offset'] > 0, "
                         "f['expected'], f['found']) for f in d['streams'][0]['findings']]"),
              "[('error', '0@0', 1, True, 'CPE', 'SCE')]");
    EXPECT_NE(query(doc, "d['streams'][0]['findings'][0]['text']")
                  .find("ERROR: AudioSpecificConfig channelConfiguration 2 calls for CPE"),
              std::string::npos);
}

// A report file that cannot be written stops the run before anything is
// validated or created.
TEST_F(Results, UnwritablePathIsRefusedBeforeValidation)
{
    fs::create_directories(dir / "folder");
    for (const fs::path& path : {dir / "none" / "r.json", dir / "folder"}) {
        const run_result r = run({"--json", path.string(), "--input", k_sample.string(), "--output-folder", "out"});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_NE(r.out.find("ERROR: Cannot write the JSON report to " + path.string() + ".\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Movie Info"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "out")) << "no output folder before the report can be written";
    }
}

// File names with quotes, backslashes, control characters and bytes that
// are not UTF-8 still give a valid document that keeps what it can.
TEST_F(Results, BadBytesInNamesGiveAValidDocument)
{
    const std::string name = std::string("a\"b\\c\x01\x1f d\xff\xfe.mp4");
    fs::copy_file(k_sample, dir / name);
    const run_result r = run({"--json", "r.json", "--input", name, "--output-folder", "o\"\x02\xc3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(query(dir / "r.json", "d['input']"), "a\"b\\c\x01\x1f d\xef\xbf\xbd\xef\xbf\xbd.mp4");
    EXPECT_EQ(query(dir / "r.json", "repr(d['options']['output_folder'])"), "'o\"\\x02\xef\xbf\xbd/'");
    EXPECT_EQ(query(dir / "r.json", "d['result']"), "PASS");
}

// A run stopped by its command line still writes its report, with the
// result ERROR.
TEST_F(Results, RejectedCommandLineIsAnErrorReport)
{
    const run_result r = run({"--json", "r.json", "--input", k_sample.string(), "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(query(dir / "r.json", "d['result'], d['exit_status'], d['streams']"), "('ERROR', 1, [])");
    // --json without a value is refused like a key switch without one.
    const run_result bare = run({"--input", k_sample.string(), "--json"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.out.find("Option description:"), std::string::npos);
}

// ---------------------------------------------------------------- result

struct result_case {
    const char* name;
    std::string input;   // "FAILING" stands for the failing file, "CUT" for a file cut short
    const char* result;  // of the report
    const char* verdicts;
};

class RunResult : public Results, public ::testing::WithParamInterface<result_case> {};

// The run's result follows its streams: PASS only when every stream was
// validated and passed; a stream that was not checked (encrypted without
// its key, copied without checks, unreadable) is NOT VALIDATED, and makes
// the run NOT VALIDATED when no stream was validated, INCOMPLETE when some
// were; an error anywhere makes it FAILED. Only a FAILED run exits with 65
// under --fail-on-error.
TEST_P(RunResult, FollowsTheStreams)
{
    const result_case& c = GetParam();
    std::string input = c.input;
    if (input == "FAILING") {
        input = failing_file().string();
    } else if (input == "CUT") {
        // A file whose second movie fragment is cut: its samples are not read.
        const std::string bytes = slurp(QUILLON_SOURCE_ROOT "/vlr_mp4dlib/mp4d/tests/data/trackreader/frag_every_frame.mp4");
        input = (dir / "cut.mp4").string();
        std::ofstream(input, std::ios::binary) << bytes.substr(0, 2100);
    } else if (!fs::exists(input)) {
        GTEST_SKIP() << input << " not present (shared test media folder absent)";
    }
    const run_result r = run({"--json", "r.json", "--input", input, "--output-folder", "out", "--fail-on-error"});
    EXPECT_EQ(r.status, std::string(c.result) == "FAILED" ? 65 : 0) << r.out;
    EXPECT_EQ(query(dir / "r.json", "d['result']"), c.result);
    EXPECT_EQ(query(dir / "r.json", "' '.join(s['verdict'].replace(' ', '_') for s in d['streams'])"), c.verdicts);
}

const result_case k_result_cases[] = {
    {"every_stream_passes", k_sample.string(), "PASS", "PASS PASS"},
    {"a_stream_fails", "FAILING", "FAILED", "FAILED"},
    {"encrypted_without_keys", (k_player_data / "cenc.mp4").string(), "NOT VALIDATED", "NOT_VALIDATED NOT_VALIDATED"},
    {"copied_without_checks", QUILLON_TEST_DATA_DIR "/audio/ac3.mp4", "NOT VALIDATED", "NOT_VALIDATED"},
    {"cut_inside_a_fragment", "CUT", "FAILED", "FAILED"},
    {"failed_passed_and_unreadable", QUILLON_TEST_DATA_DIR "/video/velorVision-hdr.MOV", "FAILED",
     "FAILED PASS NOT_VALIDATED NOT_VALIDATED NOT_VALIDATED"},
    {"copied_and_passed", (k_shared / "androidx-media/media/mp4/sample_ac3_aac.mp4").string(), "INCOMPLETE",
     "NOT_VALIDATED PASS"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunResult, ::testing::ValuesIn(k_result_cases),
                         [](const ::testing::TestParamInfo<result_case>& info) { return info.param.name; });

// ---------------------------------------------------------------- keys

// With keys, the key digits appear nowhere, on the console or in the
// report; the report says how many keys were given and that the stream was
// encrypted and checked. Without them the stream is not checked.
TEST_F(Results, KeysStayOutAndEncryptedStreamsAreMarked)
{
    const std::string cenc = (k_player_data / "cenc.mp4").string();
    const run_result keyed =
        run({"--json", "k.json", "--input", cenc, "--output-folder", "out", "--keys", k_kid + ":" + k_key});
    EXPECT_EQ(keyed.status, 0) << keyed.out;
    const std::string doc = slurp((dir / "k.json").string());
    EXPECT_EQ(doc.find(k_key), std::string::npos) << doc;
    EXPECT_EQ(keyed.out.find(k_key), std::string::npos);
    EXPECT_EQ(keyed.err.find(k_key), std::string::npos);
    EXPECT_EQ(query(dir / "k.json", "d['options']['keys_given']"), "1");
    EXPECT_EQ(query(dir / "k.json", "[(s['properties']['encrypted'], s['checked'], s['verdict']) "
                                    "for s in d['streams'] if s['properties']['handler'] == 'vide']"),
              "[(True, True, 'PASS')]");
    EXPECT_EQ(query(dir / "k.json", "[(s['properties']['codec'], s['properties']['codec_string'][:5]) "
                                    "for s in d['streams'] if s['properties']['handler'] == 'vide']"),
              "[('avc1', 'avc1.')]");

    const run_result locked = run({"--json", "l.json", "--input", cenc, "--output-folder", "out"});
    EXPECT_EQ(locked.status, 0) << locked.out;
    EXPECT_EQ(query(dir / "l.json", "sorted(set((s['checked'], s.get('not_checked_reason')) for s in d['streams'] "
                                    "if s['properties']['encrypted']))"),
              "[(False, 'encrypted')]");
    EXPECT_EQ(query(dir / "l.json", "'keys_given' in d['options']"), "False");
}

}  // namespace
