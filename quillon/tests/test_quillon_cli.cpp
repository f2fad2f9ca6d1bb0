// The validator program run as a user runs it: command lines, exit
// statuses and output. Golden texts live in golden/; run the tests with
// VLR_UPDATE_GOLDEN=1 to rewrite them after an intended change.
#include "test_files.h"
#include "box_writer.h"
#include "mp4_fixtures.h"
#include "file_stream.h"
#include "quillon.h"
#include "quillon_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace bw;
namespace fs = std::filesystem;

namespace {

using tsup::read_file;

// Outcome of one child run of the program: its exit status, its standard output after run() has
// masked the build stamp and the binary path, and its standard error exactly as printed. This is
// why tests search stderr for substrings instead of comparing it whole.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};


// The build date and time in the banner change with every build.
std::string mask_banner(const std::string& out)
{
    // Matches the banner's build stamp: a three-letter month with a capital first letter, then a
    // two-character day whose first character may be a space or a digit, then a four-digit year
    // and hh:mm:ss, then the three asterisks that close the line.
    static const std::regex date(R"(built on: [A-Z][a-z]{2} [ 0-9]\d \d{4} \d{2}:\d{2}:\d{2}\*\*\*)");
    // Every match is replaced. A stamp of any other shape is left alone, so every comparison
    // against k_banner fails, which is the visible sign that the pattern needs changing.
    return std::regex_replace(out, date, "built on: DATE TIME***");
}

// The banner as it reads after mask_banner, blank line included. Cases build expected stdout by
// concatenating it, so a run that prints the banner twice expects it twice.
const std::string k_banner =
    "*** Velor Quillon ***\n*** Version 1.1.4 ***\n*** Based on the vlr_mp4dlib v2.3.0, built on: DATE TIME***\n\n";

// Each test runs the program in its own empty temporary folder, passed to run_quillon as its
// second argument. Relative paths on the command line land inside it, as the made_here and out
// checks show, and TearDown deletes the folder.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test binaries apart and the test name keeps this
        // binary's tests apart. remove_all before create clears whatever a crashed earlier run
        // with the same id left behind.
        dir = fs::temp_directory_path() /
              ("vlr_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with args in dir and normalizes stdout in two steps: the build stamp first,
    // then each occurrence of the binary path QUILLON_BIN becomes plain quillon. The usage line in
    // the help golden then reads the same in every build folder.
    RunResult run(const std::vector<std::string>& args)
    {
        const quillon_test::run_result q = quillon_test::run_quillon(args, dir.string());
        RunResult r;
        r.status = q.status;
        r.out = mask_banner(q.out);
        // The program path differs between build folders.
        for (size_t at = 0; (at = r.out.find(QUILLON_BIN, at)) != std::string::npos;) {
            r.out.replace(at, std::strlen(QUILLON_BIN), "quillon");
        }
        r.err = q.err;
        return r;
    }

    // Writes content as raw bytes to dir/name and returns the full path. The stream closes when
    // the function returns, so the file is complete before any run reads it.
    std::string write(const std::string& name, const Bytes& content)
    {
        const fs::path p = dir / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), content.size());
        return p.string();
    }

    // Compares with golden/<name>.txt, or rewrites it when asked to.
    void expect_golden(const std::string& name, const std::string& actual)
    {
        const fs::path golden = fs::path(QUILLON_GOLDEN_DIR) / (name + ".txt");
        // Any value of the variable, even an empty one or 0, switches to rewrite mode. The test
        // then passes without comparing, so an update run is never also a check run.
        if (std::getenv("VLR_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(golden, std::ios::binary) << actual;
            return;
        }
        // The golden text is compared byte for byte, so line endings and trailing spaces in the
        // file matter.
        EXPECT_EQ(actual, read_file(golden)) << "golden " << golden;
    }

    fs::path dir;
};

// The help text comes from the same golden file the no-arguments test checks, so CommandLine cases
// stay in step with it whenever the golden is rewritten.
std::string help_text()
{
    return read_file(fs::path(QUILLON_GOLDEN_DIR) / "help.txt");
}

TEST_F(Cli, NoArgumentsPrintsBannerAndHelp)
{
    const RunResult r = run({});
    EXPECT_EQ(r.status, 1);
    // golden: the help text exactly as users see it (after the banner)
    ASSERT_EQ(r.out.substr(0, k_banner.size()), k_banner);
    expect_golden("help", r.out.substr(k_banner.size()));
    // Checked outside the golden as well, so rewriting goldens cannot quietly accept a changed
    // usage heading.
    EXPECT_NE(r.out.find("Usage: \n    quillon [options]\n\nOption description:\n"),
              std::string::npos);
    EXPECT_EQ(r.err, "");
}

// One row of the command-line table: a name that gtest uses as the case name, the arguments, the
// expected exit status and the expected stdout.
struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string stdout_text;  // after masking; "HELP" stands for the help text
};

// Parameterized over CommandCase and built on Cli, so each row also gets its own temporary working
// folder.
class CommandLine : public Cli, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLine, StatusAndOutput)
{
    const CommandCase& c = GetParam();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string expected = c.stdout_text;
    // Only the first HELP is expanded. For version_with_value the expected text becomes banner,
    // banner, then the contents of the help file.
    const size_t at = expected.find("HELP");
    if (at != std::string::npos) {
        // Four is the length of the marker HELP.
        expected.replace(at, 4, help_text());
    }
    EXPECT_EQ(r.out, expected);
}

// The rows pin behavior as it stands. --version alone prints only the banner, and a value after it
// prints the banner twice plus help. -5 after --input is read as a path, and only the lower-case
// .mpd suffix selects DASH. A folder whose parent is missing ends with 255 after the banner.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandCase{"version_alone", {"--version"}, 1, k_banner},
        CommandCase{"version_with_value", {"--version", "1"}, 1, k_banner + k_banner + "HELP"},
        CommandCase{"help", {"--help", "--input", "x.mp4"}, 1, k_banner + "HELP"},
        CommandCase{"unknown_switch", {"--input", "x.mp4", "--bogus"}, 1, k_banner + "HELP"},
        CommandCase{"input_twice", {"--input", "x.mp4", "--input", "y.mp4"}, 1, k_banner + "HELP"},
        CommandCase{"input_without_value", {"--input"}, 1, k_banner + "HELP"},
        CommandCase{"value_first", {"x.mp4", "--input", "y.mp4"}, 1, k_banner + "HELP"},
        CommandCase{"twenty_five_switches",
                    {"--input", "x", "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-i", "-j", "-k", "-l", "-m",
                     "-n", "-o", "-p", "-q", "-r", "-s", "-t", "-u", "-v", "-w", "-x"},
                    1, k_banner + "HELP"},
        CommandCase{"dash_digit_is_the_input_path", {"--input", "-5"}, 1,
                    k_banner + "[DEMUX]: ERROR: Failed to open input file '-5'\n"},
        CommandCase{"upper_case_mpd_is_a_local_file", {"--input", "x.MPD"}, 1,
                    k_banner + "[DEMUX]: ERROR: Failed to open input file 'x.MPD'\n"},
        CommandCase{"dash_presentation_missing", {"--input", "x.mpd"}, 1,
                    k_banner + "[DEMUX]: ERROR: Error opening MPD 'x.mpd'\n"},
        CommandCase{"smooth_presentation_without_server_manifest", {"--input", "x.ismc"}, 1,
                    k_banner +
                        "[DEMUX]: ======================================== PIFF Info "
                        "========================================\n"
                        "[DEMUX]: Client Manifest: x.ismc\n"
                        "[DEMUX]: ERROR: Missing --server-manifest option\n"},
        CommandCase{"folder_that_cannot_be_created", {"--input", "x.mp4", "--output-folder", "no/such/parent"}, 255,
                    k_banner}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected classification of one input text: its kind, whether it counts as remote, and whether it
// is treated as an ultraviolet file.
struct InputCase {
    const char* name;
    const char* input;
    input_kind_t kind;
    bool remote;
    bool ultraviolet;
};

// gtest uses this to print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputClass : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputClass, DecidedFromTheInputText)
{
    const InputCase& c = GetParam();
    // classify_input is called in this process; no child is started.
    const input_class_t got = classify_input(c.input);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.remote, c.remote);
    EXPECT_EQ(got.ultraviolet, c.ultraviolet);
}

// Read together, the rows show these rules. Suffix matches are case-sensitive, except that both
// Manifest and manifest select smooth. A smooth suffix wins over .mpd. Remote depends only on a
// leading http: https and the bare word http count, htt and ftp do not. Remote and kind are
// independent, as with a remote .mp4.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputClass,
    ::testing::Values(
        InputCase{"local_mp4", "clip.mp4", input_kind_t::local_file, false, false},
        InputCase{"ultraviolet_file", "clip.uvu", input_kind_t::local_file, false, true},
        InputCase{"upper_case_uvu_is_not_ultraviolet", "clip.UVU", input_kind_t::local_file, false, false},
        InputCase{"local_mpd", "dir/p.mpd", input_kind_t::dash, false, false},
        InputCase{"upper_case_mpd_is_a_local_file", "p.MPD", input_kind_t::local_file, false, false},
        InputCase{"remote_mpd", "http://127.0.0.1/p.mpd", input_kind_t::dash, true, false},
        InputCase{"ftp_mpd_is_not_remote", "ftp://host/p.mpd", input_kind_t::dash, false, false},
        InputCase{"local_client_manifest", "p.ismc", input_kind_t::smooth, false, false},
        InputCase{"remote_manifest", "https://127.0.0.1/p.ism/Manifest", input_kind_t::smooth, true, false},
        InputCase{"remote_lower_case_manifest", "http://127.0.0.1/p.ism/manifest", input_kind_t::smooth, true, false},
        InputCase{"upper_case_manifest_suffix_is_a_local_file", "p.ism/MANIFEST", input_kind_t::local_file, false,
                  false},
        InputCase{"smooth_suffix_wins_over_mpd", "p.mpd/manifest", input_kind_t::smooth, false, false},
        InputCase{"mpd_after_ismc", "p.ismc.mpd", input_kind_t::dash, false, false},
        InputCase{"remote_mp4_is_a_local_file", "http://127.0.0.1/clip.mp4", input_kind_t::local_file, true, false},
        InputCase{"http_alone_counts_as_remote", "http", input_kind_t::local_file, true, false},
        InputCase{"htt_is_too_short", "htt", input_kind_t::local_file, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run with only --output-folder exits 1 yet leaves made_here behind, so the folder is made
// before the missing input is reported.
TEST_F(Cli, OutputFolderIsCreatedEvenWhenTheCommandLineIsRejected)
{
    const RunResult r = run({"--output-folder", "made_here"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(dir / "made_here"));
}

TEST_F(Cli, OverlongOutputFolderIsRefused)
{
    // 255 characters, one more than the 254 that the message names as the limit.
    const std::string longpath(255, 'a');
    const RunResult r = run({"--input", "x.mp4", "--output-folder", longpath});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, k_banner + "[DEMUX]: ERROR: Output folder path is longer than 254 characters: " + longpath + "\n");
    // The failure report goes to stderr and names src/quillon, and the over-long folder is not
    // created.
    EXPECT_NE(r.err.find("FAILED: src/quillon: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / longpath));
}

// Calls prepare_output_folder directly. The stored folder ends with exactly one slash whether or
// not the argument had one, and an existing folder is accepted. A path whose parent is missing
// gives 255 and leaves output_folder null, so creation is not recursive.
TEST(OutputFolder, SeparatorIsAppendedOnlyWhenMissing)
{
    // Named by process id only, since this plain TEST has no fixture folder.
    const fs::path base = fs::temp_directory_path() / ("vlr_folder_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    quillon_options_t a;
    ASSERT_EQ(prepare_output_folder(&a, (base / "one").c_str()), 0);
    EXPECT_EQ(std::string(a.output_folder), (base / "one").string() + "/");
    EXPECT_TRUE(fs::is_directory(base / "one"));
    quillon_options_t b;
    ASSERT_EQ(prepare_output_folder(&b, ((base / "two").string() + "/").c_str()), 0);
    EXPECT_EQ(std::string(b.output_folder), (base / "two").string() + "/");
    quillon_options_t c;
    ASSERT_EQ(prepare_output_folder(&c, (base / "one").c_str()), 0) << "an existing folder is used as it is";
    quillon_options_t d;
    // x does not exist under base, so x/y cannot be made.
    EXPECT_EQ(prepare_output_folder(&d, (base / "x" / "y").c_str()), 255);
    EXPECT_EQ(d.output_folder, nullptr);
    fs::remove_all(base);
}

TEST_F(Cli, BadInputFiles)
{
    // An empty file opens but yields no boxes, which is reported with the full path.
    const std::string empty = write("empty.mp4", {});
    RunResult r = run({"--input", empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, k_banner + "[DEMUX]: ERROR: Found no boxes in " + empty + "\n");

    // The fixture folder itself as input: opening it as a file fails.
    r = run({"--input", dir.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, k_banner + "[DEMUX]: ERROR: Failed to open input file '" + dir.string() + "'\n");

    // Random bytes: no crash, a defined status.
    Bytes noise(3000);
    // A fixed seed makes the noise identical on every run, so a crash found here reproduces.
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        // Each byte takes bits 16 to 23 of the state.
        b = static_cast<uint8_t>(x >> 16);
    }
    r = run({"--input", write("noise.bin", noise)});
    // The bytes decide which error is hit, so only the range of the status is checked.
    EXPECT_GE(r.status, 0);
    EXPECT_LE(r.status, 255);
}

// An ftyp and then a hundred thousand nested "moof" headers: the walks stop
// at the nesting limit with the failed-check report instead of exhausting
// the stack, and the run ends as for a file without a movie.
TEST_F(Cli, EndlesslyNestedBoxesAreRefusedBeyondTheLimit)
{
    // The ftyp has major brand isom, minor version 0 and no compatible brands. The output folder
    // is given so the run goes on to the box walk.
    const std::string deep = write("deep.mp4", cat(box("ftyp", str("isom"), u32(0)), fx::nested("moof", 100000)));
    const RunResult r = run({"--input", deep, "--output-folder", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[DEMUX]: ERROR: Box 'moof' nested deeper than 32 levels, not parsed\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[DEMUX]: ERROR: " + deep + ": Missing 'moov' box\n"), std::string::npos) << r.out;
    // Besides the stdout error line, the nesting failure is reported on stderr from src/mp4d_nav.
    EXPECT_NE(r.err.find("FAILED: src/mp4d_nav: "), std::string::npos) << r.err;
}

// The report printed for empty_moov: duration 0 over a timescale of 1000, and no streams.
const std::string k_empty_movie_report =
    "[DEMUX]: ======================================== Movie Info ========================================\n"
    "[DEMUX]: moov: duration = (0 / 1000) s\n"
    "[DEMUX]:       num streams = 0\n";

Bytes empty_moov()
{
    // A version 0 mvhd with creation and modification times 0, timescale 1000 and duration 0. The
    // 80 zero bytes fill rate, volume, reserved, matrix, pre_defined and next_track_ID.
    return box("moov", box("mvhd", fullbox(0, 0), u32(0), u32(0), u32(1000), u32(0), zeros(80)));
}

// An ftyp with major brand isom, minor version 512 and count compatible brands named b000, b001
// and so on. Each name is four characters while count stays below 1000.
Bytes ftyp_with_brands(int count)
{
    Bytes brands;
    for (int i = 0; i < count; ++i) {
        char b[16];
        std::snprintf(b, sizeof(b), "b%03d", i);
        append(brands, str(b));
    }
    return box("ftyp", str("isom"), u32(512), brands);
}

TEST_F(Cli, ScanEndsAtTheFirstMediaData)
{
    const Bytes moov = empty_moov();
    // A movie fragment header with sequence number 1 placed between moov and mdat: the scan passes
    // over it and still stops at the mdat.
    const Bytes moof = box("moof", box("mfhd", fullbox(0, 0), u32(1)));
    // moov and moof, then mdat: the scan ends at the mdat with 0.
    RunResult r = run({"--input", write("frag.mp4", cat(ftyp_with_brands(2), moov, moof, box("mdat", zeros(8))))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_banner + k_empty_movie_report);
    // moov and no mdat: end of input with a movie seen gives 2, before any report.
    r = run({"--input", write("nomdat.mp4", cat(ftyp_with_brands(2), moov))});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, k_banner);
    // neither: the scan ends without error, the movie report finds no movie.
    const std::string nomoov = write("nomoov.mp4", cat(ftyp_with_brands(2), box("free")));
    r = run({"--input", nomoov});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, k_banner + "[DEMUX]: ERROR: " + nomoov + ": Missing 'moov' box\n");
}

TEST_F(Cli, VerboseFileTypeReportListsEveryBrand)
{
    // All 40 brands are printed, each followed by one space, before the empty movie report.
    const RunResult r = run({"--input", write("brands.mp4", cat(ftyp_with_brands(40), empty_moov(), box("mdat"))), "--verbose"});
    EXPECT_EQ(r.status, 0);
    std::string brands;
    for (int i = 0; i < 40; ++i) {
        char b[16];
        std::snprintf(b, sizeof(b), "b%03d ", i);
        brands += b;
    }
    EXPECT_EQ(r.out, k_banner + "[DEMUX]: ftyp: major_brand = isom\n[DEMUX]: ftyp: minor_version = 512\n"
                                "[DEMUX]: ftyp: compatible_brands: " + brands + "\n" + k_empty_movie_report);

    // A value after --verbose: the switch is consumed but verbosity stays 0.
    const RunResult quiet = run({"--verbose", "1", "--input", (dir / "brands.mp4").string()});
    EXPECT_EQ(quiet.status, 0);
    // brands.mp4 is the file the first run wrote into this test's folder; without verbosity its
    // ftyp lines are not printed.
    EXPECT_EQ(quiet.out, k_banner + k_empty_movie_report);
}

// Calls on_ftyp directly on a file with 40 brands. The compatible-brands text keeps 31 of them,
// 124 characters, and ends with b030 at offset 120.
TEST(FileTypeReport, BrandBufferKeepsThirtyOne)
{
    // Plain TEST, so the file is named by process id in the temporary folder and removed at the
    // end.
    const fs::path p = fs::temp_directory_path() / ("vlr_brands_" + std::to_string(::getpid()) + ".mp4");
    {
        const Bytes b = cat(ftyp_with_brands(40), box("mdat"));
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    fragment_reader_t* reader = nullptr;
    // The stream must read the first box, the ftyp, before on_ftyp can report it.
    ASSERT_EQ(file_stream_new(&reader, p.c_str()), 0);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    char major[128];
    char compat[128];
    // Prefilled with z rather than zeros, so the length check measures what on_ftyp wrote,
    // terminator included.
    std::memset(compat, 'z', sizeof(compat));
    mp4d_ftyp_info_t ft;
    ASSERT_EQ(on_ftyp(reader->demuxer, &ft, major, compat), 0);
    EXPECT_STREQ(major, "isom");
    EXPECT_EQ(std::strlen(compat), 31u * 4);
    EXPECT_EQ(std::string(compat + 30 * 4, 4), "b030");
    // The reader is destroyed before the file it reads is removed.
    fragment_reader_destroy(reader);
    fs::remove(p);
}

TEST_F(Cli, DemoSampleScan)
{
    // out is relative and so lands in the fixture folder; QUILLON_SAMPLE names the bundled sample.
    const RunResult r = run({"--input", QUILLON_SAMPLE, "--output-folder", "out", "--verbose"});
    EXPECT_EQ(r.status, 0);
    // golden: verbose run on the bundled sample
    expect_golden("demo_verbose", r.out);
    EXPECT_TRUE(fs::is_directory(dir / "out"));
}

}  // namespace
