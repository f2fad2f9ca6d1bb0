// The program's command line as users run it: help and banner, switches,
// input modes chosen by the extension, the errors that stop a run before
// the verdict and their exit status (-1, seen as 255).
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;

// The whole output of -v, and also the start of k_help, so any change to it changes every case
// that expects the help text.
const std::string k_banner =
    "*** HLS stream validator tool ***\n"
    "*** Version 2.2.0 ***\n"
    "*** built on Jul 24 2018 ***\n";

// Printed alone for no arguments and -h, and after each parse error; outputs are compared whole,
// so the trailing space after "only." and the final blank line must stay.
const std::string k_help = k_banner +
    "\n"
    "This tool validates that playlist files, segment files and ID3 streams conform to HTTP Live Streaming and "
    "the Velor Redurur Idov or Velor AC-4 specs.\n"
    "This tool supports local playlist file or MPEG-2 TS only. \n"
    "\n"
    "Usage:\n"
    "   trevant -i <local_input_playlist_filename_or_local_input_ts> -o <output_directory>\n"
    "\n"
    "Option description:\n"
    "   -e   Exits with status 65 when the validation result is FAILED\n"
    "   -h   Displays help information\n"
    "   -i   Specifies the input playlist file or MPEG-2 TS files\n"
    "   -j   Writes the results as a JSON report to the file (- for standard output)\n"
    "   -o   Sets the output folder path\n"
    "   -s   Specifies the beginning index segment for validation\n"
    "   -v   Prints version information\n"
    "   --keys KID:KEY[,KID:KEY...]\n"
    "        Decryption keys of cenc and cbcs fragmented MP4 segments: 32 hex digits of key ID, ':', 32 hex digits "
    "of key\n"
    "   --keys-file FILE\n"
    "        Reads the decryption keys, written as for --keys, from a file (keeps them out of the process list)\n"
    "\n"
    "Segment durations:\n"
    "   The duration a segment's timestamps give must match its #EXTINF within 0.5 s or\n"
    "   10 % of the #EXTINF, whichever is larger.\n"
    "\n"
    "Examples:\n"
    "1. Parse the playlists, demultiplex and validate the segments, and write the demultiplexed audio and video "
    "to the folder tmp:\n"
    "   trevant -i input.m3u8 -o tmp\n"
    "2. Validate all numbered segment files from input_0.ts on:\n"
    "   trevant -i input_%d.ts -o tmp\n"
    "3. Validate the numbered segment files starting from input_2.ts:\n"
    "   trevant -i input_%d.ts -s 2 -o tmp\n"
    "4. Validate numbered segment files whose index numbers have x digits:\n"
    "   trevant -i input_%0[x]d.ts -o tmp\n"
    "   For example, for input_0000.ts, input_0001.ts and so on:\n"
    "   trevant -i input_%04d.ts -o tmp\n"
    "\n";

// Expected both for -o without -i and for -i with no value after it, in each case followed by the
// help text.
const std::string k_need_input = "ERROR: Command line parsing error.\nERROR: You must specify -i at least.\n";

// Key ID and key are 32 hex digits each, the length the key parser demands; the cases build --keys
// values from them.
const std::string k_kid = "0123456789abcdef0123456789abcdef";
const std::string k_key = "00112233445566778899aabbccddeeff";
// Expected in place of a key in error messages. In the cases below, hex digits are masked while
// separators and the bad 'z' stay visible, and a key ID stays readable in some cases.
const std::string k_masked_key(32, '*');

// One command line with its exit status as the shell reports it (-1 becomes 255) and its whole
// standard output.
struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // whole standard output
};

class CommandLine : public testing::TestWithParam<cli_case> {};

// Each case runs in an empty scratch folder that holds one regular file,
// "file.txt".
TEST_P(CommandLine, OutputAndStatus)
{
    // Cases run in parallel-safe scratch folders, so relative paths such as "file.txt/out" resolve
    // inside this folder.
    const cli_case& c = GetParam();
    scratch_dir dir;
    // The regular file lets the output-folder cases point -o at a file or below one.
    trevant_test::write_file(dir / "file.txt", "x");
    const run_result r = run_trevant(c.args, dir.str());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Every message in these cases goes to standard output; nothing may reach standard error.
    EXPECT_EQ(r.err, "");
    // No case may leave an output folder or report behind, including those whose folder creation
    // fails.
    EXPECT_EQ(trevant_test::files_under(dir.path()), std::vector<std::string>{"file.txt"})
        << "no run here may write a file";
}

// .m3u8 and .m3u select the playlist mode, .ts and .trp the transport stream mode, and other or
// upper-case extensions select no mode. A missing .ts prints two lines: the reader's open error,
// then the dispatch error. In KeysWithoutComma, character 66 is the ';' after 32 + 1 + 32 = 65
// valid characters. In KeyWithANonHexDigit, 32 + 1 + 20 = 53 characters come before the 'z', so
// the 'z' is character 54.
const cli_case k_cli_cases[] = {
    {"NoArgumentsPrintsHelp", {}, 0, k_help},
    {"VersionPrintsBanner", {"-v"}, 0, k_banner},
    {"HelpPrintsHelp", {"-h"}, 0, k_help},
    {"HelpStopsTheWalk", {"-h", "-x"}, 0, k_help},
    {"UnknownSwitch", {"-x"}, 255, "ERROR: unsupport parameters(-x). Need -i and -o options.\n" + k_help},
    {"SwitchesAreWholeTexts", {"-input", "a.ts"}, 255,
     "ERROR: unsupport parameters(-input). Need -i and -o options.\n" + k_help},
    {"OutputWithoutInput", {"-o", "out"}, 255, k_need_input + k_help},
    {"InputWithoutValue", {"-i"}, 255, k_need_input + k_help},
    {"StartIndexWithoutValue", {"-i", "a.ts", "-s"}, 255, "Error: -s needs an argument\n" + k_help},
    {"ReportWithoutValue", {"-i", "a.ts", "-j"}, 255, "ERROR: -j needs an argument\n" + k_help},
    // -e takes no value: the walk goes on at the next argument.
    {"FailingStatusTakesNoValue", {"-e", "-i", "list", "-e"}, 255, "ERROR: Invalid input file path: list\n"},
    {"UpperCaseExtensionHasNoMode", {"-i", "list.M3U8"}, 255, "ERROR: Invalid input file path: list.M3U8\n"},
    {"NoExtensionHasNoMode", {"-i", "list"}, 255, "ERROR: Invalid input file path: list\n"},
    {"OtherExtensionHasNoMode", {"-i", "clip.mp4"}, 255, "ERROR: Invalid input file path: clip.mp4\n"},
    // The input stays set when -v ends the walk; without a mode the run
    // ends at the dispatch.
    {"VersionAfterInput", {"-i", "index.m3u8", "-v"}, 255,
     k_banner + "ERROR: Invalid input file path: index.m3u8\n"},
    {"MissingPlaylist", {"-i", "missing.m3u8"}, 255, "ERROR: Invalid manifest path: missing.m3u8\n"},
    {"MissingM3uPlaylist", {"-i", "missing.m3u"}, 255, "ERROR: Invalid manifest path: missing.m3u\n"},
    {"HttpPlaylist", {"-i", "http://host/index.m3u8"}, 255,
     "ERROR: Invalid manifest path: http://host/index.m3u8\n"},
    {"PlaylistIgnoresStartIndex", {"-i", "missing.m3u8", "-s", "2"}, 255,
     "WARNING: Input file is HLS, -s option will be skipped.\nERROR: Invalid manifest path: missing.m3u8\n"},
    {"MissingTsFile", {"-i", "missing.ts"}, 255,
     "ERROR: Invalid segment path: missing.ts\nERROR: Invalid input file path: missing.ts\n"},
    {"MissingTrpFile", {"-i", "missing.trp"}, 255,
     "ERROR: Invalid segment path: missing.trp\nERROR: Invalid input file path: missing.trp\n"},
    {"HttpTsFile", {"-i", "http://host/a.ts"}, 255,
     "ERROR: Invalid segment path: http://host/a.ts\nERROR: Invalid input file path: http://host/a.ts\n"},
    {"SeriesWithoutFiles", {"-i", "none_%03d.ts", "-s", "4"}, 255,
     "ERROR: No matching files have been found which follow the rules of the template:none_%03d.ts\n"},
    {"OutputFolderUnderAFile", {"-i", "missing.m3u8", "-o", "file.txt/out"}, 255,
     "ERROR: create output folider (file.txt/out) failed.\n"},
    {"OutputFolderIsAFile", {"-i", "missing.m3u8", "-o", "file.txt"}, 255,
     "ERROR: create output folider (file.txt) failed.\n"},
    {"EmptyOutputFolder", {"-i", "missing.m3u8", "-o", ""}, 255, "ERROR: create output folider () failed.\n"},
    // The key switches take a value; a list that cannot be read stops the
    // run, and its message never shows a key digit.
    {"KeysWithoutValue", {"-i", "a.ts", "--keys"}, 255, "ERROR: --keys needs an argument\n" + k_help},
    {"KeysFileWithoutValue", {"-i", "a.ts", "--keys-file"}, 255, "ERROR: --keys-file needs an argument\n" + k_help},
    {"UnreadableKeysFile", {"-i", "a.ts", "--keys-file", "missing.txt"}, 255,
     "ERROR: Cannot read the keys file missing.txt.\n" + k_help},
    {"KeysFileThatHoldsNoKeyList", {"-i", "a.ts", "--keys-file", "file.txt"}, 255,
     "ERROR: The decryption keys 'x' cannot be read: the entry at character 1 is shorter than 32 hex digits, ':' and "
     "32 hex digits.\n" +
         k_help},
    {"KeysWithoutComma", {"-i", "a.ts", "--keys", k_kid + ":" + k_key + ";" + k_kid + ":" + k_key}, 255,
     "ERROR: The decryption keys '" + k_kid + ":" + k_masked_key + ";" + std::string(32, '*') + ":" + k_masked_key +
         "' cannot be read: ',' expected at character 66.\n" + k_help},
    {"KeyOneDigitShort", {"-i", "a.ts", "--keys", k_kid + ":" + k_key.substr(1)}, 255,
     "ERROR: The decryption keys '" + k_kid + ":" + std::string(31, '*') +
         "' cannot be read: the entry at character 1 is shorter than 32 hex digits, ':' and 32 hex digits.\n" +
         k_help},
    {"KeyIdWithoutColon", {"-i", "a.ts", "--keys", k_kid + "-" + k_key}, 255,
     "ERROR: The decryption keys '" + std::string(32, '*') + "-" + k_masked_key +
         "' cannot be read: ':' expected after the 32 digits of the key ID at character 1.\n" + k_help},
    {"KeyWithANonHexDigit", {"-i", "a.ts", "--keys", k_kid + ":" + k_key.substr(0, 20) + "z" + k_key.substr(21)},
     255,
     "ERROR: The decryption keys '" + k_kid + ":" + std::string(20, '*') + "z" + std::string(11, '*') +
         "' cannot be read: character 54 is not a hex digit.\n" + k_help},
    // Keys given with a transport stream input are read and not used.
    {"KeysWithMissingTsFile", {"--keys", k_kid + ":" + k_key, "-i", "missing.ts"}, 255,
     "ERROR: Invalid segment path: missing.ts\nERROR: Invalid input file path: missing.ts\n"},
};

// Each instance is named from its cli_case name, so names must stay unique and valid as test
// names.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, testing::ValuesIn(k_cli_cases),
                         [](const testing::TestParamInfo<cli_case>& info) { return info.param.name; });

// The output folder and all its parents are created before the playlist is opened, so they exist
// even though the run then fails on the missing manifest; a trailing slash is accepted.
TEST(CommandLineFolders, OutputFolderAndParentsCreated)
{
    scratch_dir dir;
    // "a/b/c/" is relative and resolves inside the scratch folder the run starts in.
    const run_result r = run_trevant({"-i", "missing.m3u8", "-o", "a/b/c/"}, dir.str());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: Invalid manifest path: missing.m3u8\n");
    // The second run passes an absolute path to a folder that already exists; only the manifest
    // error may be printed.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c"));
    // An existing folder is no error.
    EXPECT_EQ(run_trevant({"-i", "missing.m3u8", "-o", dir / "a/b"}, dir.str()).out,
              "ERROR: Invalid manifest path: missing.m3u8\n");
}

// A playlist that mixes master and media tags ends the run with status 255 and prints nothing to
// standard output.
TEST(CommandLineFolders, PlaylistMixingMasterAndMediaTagsStopsTheRun)
{
    scratch_dir dir;
    // #EXT-X-STREAM-INF is a master tag and #EXTINF a media tag, so this file holds both kinds.
    trevant_test::write_file(dir / "mixed.m3u8",
                             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1\"\nv.m3u8\n#EXTINF:1,\na.ts\n");
    const run_result r = run_trevant({"-i", "mixed.m3u8"}, dir.str());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

// "-s" values: every character that is not a digit prints the message, and
// the series then starts at index 0.
struct start_index_case {
    // Used both as the -s value and as part of the expected message text.
    const char* name;
    const char* value;
    // How many times the message is printed: once per non-digit character, so "1a" gives 1, "ab"
    // gives 2, "-3" gives 1 for the '-', and "" gives 0.
    int messages;
    // The index that a plain run must start from to print the same report; 0 in every case here.
    int first_index;
};

class StartIndex : public testing::TestWithParam<start_index_case> {};

// Exit status stays 0 although the verdict is FAILED, because -e is not given.
TEST_P(StartIndex, MessagesAndFirstFile)
{
    const start_index_case& c = GetParam();
    scratch_dir dir;
    // Files that are not transport streams: each is visited and fails, and
    // the output shows which were visited.
    for (int i = 0; i < 4; ++i) {
        // Four files, seg_0.ts to seg_3.ts, so the report shows which index the series started
        // from.
        trevant_test::write_file(dir / ("seg_" + std::to_string(i) + ".ts"), "not a transport stream");
    }
    const run_result r = run_trevant({"-i", "seg_%d.ts", "-s", c.value}, dir.str());
    EXPECT_EQ(r.status, 0);
    // The leading space and the missing space after the comma are part of the text the program
    // prints.
    const std::string message = std::string("ERROR: Command line parsing error.\n ") + c.value +
                                " is not a integer value,Please input an integer value for -s option, either it "
                                "will start on index number 0.\n";
    std::string expected;
    for (int i = 0; i < c.messages; ++i) {
        expected += message;
    }
    // The messages must be exactly the first bytes of output, repeated c.messages times.
    ASSERT_EQ(r.out.substr(0, expected.size()), expected);
    // No further copy of the message may appear after the expected ones, which pins the count per
    // character.
    EXPECT_EQ(r.out.find(message, expected.size()), std::string::npos);
    EXPECT_NE(r.out.find("\nvalidation result: FAILED\n"), std::string::npos) << r.out;

    // The same run from the expected first index prints the same report.
    const run_result plain =
        run_trevant({"-i", "seg_%d.ts", "-s", std::to_string(c.first_index)}, dir.str());
    // Everything after the messages must equal the plain run's output byte for byte.
    EXPECT_EQ(r.out.substr(expected.size()), plain.out);
}

// "-3" counts as one bad character because the '-' is not a digit; the empty value prints nothing
// and still starts at 0.
INSTANTIATE_TEST_SUITE_P(Values, StartIndex,
                         testing::Values(start_index_case{"OneBadCharacter", "1a", 1, 0},
                                         start_index_case{"TwoBadCharacters", "ab", 2, 0},
                                         start_index_case{"Negative", "-3", 1, 0},
                                         start_index_case{"Empty", "", 0, 0}),
                         [](const testing::TestParamInfo<start_index_case>& info) { return info.param.name; });

}  // namespace
