// Whole-file validation: the stream loop with its verdict lines, the
// validator choice, the key list, the HDR-video stream checks and the
// stream checks chosen by the input kind.
#include "test_files.h"
#include "box_writer.h"
#include "file_movie.h"
#include "mp4_fixtures.h"
#include "player.h"
#include "lumo_validator.h"
#include "quillon_track.h"
#include "quillon_run.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace fx;
namespace fs = std::filesystem;

namespace {

using tsup::read_file;

// Result of one program run: the exit status and the captured output with the start-up banner
// already removed by run().
struct RunResult {
    int status;
    std::string out;
};

// Each test gets its own scratch folder, which is cleared before the test and removed after it;
// write() puts inputs there and run() starts the program inside it, so relative output folders
// land there too.
class Validate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name are both in the folder name, so tests running in
        // parallel processes, and different tests in one process, never share a folder.
        dir = fs::temp_directory_path() /
              ("vlr_validate_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same id and name is wiped first, so stale
        // output files cannot satisfy the size and emptiness checks.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the program with the given argument text in the test folder; the banner is removed so
    // that goldens and searches compare only the validation output.
    RunResult run(const std::string& args)
    {
        const quillon_test::run_result q = quillon_test::run_quillon(args, dir.string());
        RunResult r{q.status, q.out};
        // Matches the banner line, the two lines after it and the blank line that ends it; only
        // the first match is removed, so the same text later in the output stays.
        static const std::regex banner(R"(\*\*\* Velor Quillon \*\*\*\n(.*\n){2}\n)");
        r.out = std::regex_replace(r.out, banner, "", std::regex_constants::format_first_only);
        return r;
    }

    // The temporary stream is flushed and closed at the end of the full expression, so the file is
    // complete before its path is returned.
    std::string write(const std::string& name, const Bytes& b)
    {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        return (dir / name).string();
    }

    fs::path dir;
};

// Path of a file in the checked-in test data folder.
std::string data(const std::string& name)
{
    return std::string(QUILLON_TEST_DATA_DIR) + "/" + name;
}

// The sample's full output is compared byte for byte with a golden file; setting VLR_UPDATE_GOLDEN
// rewrites the golden instead, and the comparison is then skipped.
TEST_F(Validate, DemoSampleVerdicts)
{
    const RunResult r = run(std::string("--input '") + QUILLON_SAMPLE + "' --output-folder out");
    EXPECT_EQ(r.status, 0);
    // golden: what a user sees first on the bundled sample
    const std::string golden = read_file(fs::path(QUILLON_GOLDEN_DIR) / "demo_validate.txt");
    // In update mode the test passes whatever the output is, so the rewritten golden must be
    // checked by eye.
    if (std::getenv("VLR_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(fs::path(QUILLON_GOLDEN_DIR) / "demo_validate.txt", std::ios::binary) << r.out;
    } else {
        EXPECT_EQ(r.out, golden);
    }
    // With output enabled, both of the sample's elementary streams must be written and non-empty.
    EXPECT_GT(fs::file_size(dir / "out" / "out_1.h264"), 0u);
    EXPECT_GT(fs::file_size(dir / "out" / "out_2.adts"), 0u);

    // The same input again with --disable-es-output; fs::is_empty throws if the path is missing,
    // so this also requires the program to create the folder "none" while writing nothing into it.
    const RunResult quiet = run(std::string("--input '") + QUILLON_SAMPLE + "' --output-folder none --disable-es-output");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(fs::is_empty(dir / "none")) << "no stream is written with --disable-es-output";
}

TEST_F(Validate, Eac3FileThroughTheWholeProgram)
{
    const RunResult r = run("--input '" + data("audio/eac3_51.mp4") + "' --output-folder o");
    EXPECT_EQ(r.status, 0);
    // The stream header line carries a trailing space before its newline, and the verdict must
    // follow it directly.
    EXPECT_NE(r.out.find("[DEMUX]: Validate Stream 0 \n[DEMUX]: Summary: PASS\n"), std::string::npos) << r.out;
    // The written E-AC-3 stream must equal the expected file exactly.
    EXPECT_TRUE(read_file(dir / "o" / "out_1.ec3") == read_file(data("audio/eac3_51.expected.ec3")));
}

// A video-type entry placed under a sound handler: both errors must appear in this order, directly
// followed by FAILED, while the exit status stays 0 because a failed verdict does not change it.
TEST_F(Validate, HandlerCodecMismatchIsNotPlayed)
{
    // An "lmhe" entry under a sound handler and without "vmhd".
    const Bytes entry = video_entry("lmhe", 64, 64, "", box("hvcC", zeros(23)));
    // Track built as trak > mdia > minf > stbl > stsd with a single entry, and no vmhd under minf.
    const Bytes trak_box = box("trak", tkhd(0, 1, 7, 0, 0),
                               box("mdia", mdhd(1000, 0, 0), hdlr("soun"), box("minf", box("stbl", stsd({entry})))));
    // The smallest whole file: ftyp, a moov holding mvhd and the one track, then an empty mdat.
    const std::string file = write("mismatch.mp4", cat(ftyp("isom", 0, {"isom"}), box("moov", mvhd(0, 1000, 0), trak_box),
                                                       box("mdat")));
    const RunResult r = run("--input '" + file + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[SV]   : ERROR: Mismatch handler type with codec type.\n"
                         "[SV]   : ERROR: There's no 'vmhd' box within this video track.\n"
                         "[DEMUX]: Summary: FAILED\n"),
              std::string::npos)
        << r.out;
}

// A sample description the demuxer cannot read (its query gives 9: a
// timed-metadata entry it does not know, an entry the box claims but does
// not hold): a stream that would only be copied is not validated
// and says so; one whose codec is validated fails with the reason. Neither
// passes.
TEST_F(Validate, UnreadableSampleDescriptionVerdicts)
{
    // One case: the handler type, the whole stsd box and the exact run of output lines expected
    // from the stream header to the verdict.
    struct Row {
        const char* name;
        const char* handler;
        Bytes stsd_box;
        std::string lines;  // from the stream header to the verdict
    };
    // An avc1 entry whose avcC holds 7 zero bytes; it is used in the second case.
    const Bytes avc1 = video_entry("avc1", 64, 48, "", box("avcC", zeros(7)));
    // The mebx case warns under [SV] and ends NOT VALIDATED; the avc1 case claims 2 entries but
    // holds 1, so it reports an ERROR under [DEMUX] for entry 2 and ends FAILED.
    const Row rows[] = {
        {"timed_metadata", "meta", stsd({box("mebx", zeros(6), u16(1))}),
         "[DEMUX]: Validate Stream 0 \n"
         "[SV]   : WARNING: track_ID 1: sample description 1 ('mebx') cannot be read (result 9): the stream was not "
         "checked.\n"
         "[DEMUX]: Summary: NOT VALIDATED\n"},
        // Two entries claimed, one present.
        {"avc_second_entry_missing", "vide", box("stsd", fullbox(0, 0), u32(2), avc1),
         "[DEMUX]: Validate Stream 0 \n"
         "[DEMUX]: ERROR: track_ID 1: sample description 2 ('avc1') cannot be read (result 9)\n"
         "[DEMUX]: Summary: FAILED\n"},
    };
    // Each row is written to a file named after the row and run without an output folder.
    for (const Row& row : rows) {
        const Bytes trak_box =
            box("trak", tkhd(0, 1, 7, 0, 0),
                box("mdia", mdhd(1000, 0, 0), hdlr(row.handler), box("minf", box("stbl", row.stsd_box))));
        const std::string file = write(std::string(row.name) + ".mp4",
                                       cat(ftyp("isom", 0, {"isom"}), box("moov", mvhd(0, 1000, 0), trak_box), box("mdat")));
        const RunResult r = run("--input '" + file + "'");
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_NE(r.out.find(row.lines), std::string::npos) << row.name << "\n" << r.out;
    }
}

// An input that ends inside a box was not read whole: each stream that
// reads to that end says where and fails, whether the cut box holds media
// (a movie fragment), was delivered by its header (a "free" box claiming
// more than the file has) or lies in a DASH segment (which the run goes on
// after).
TEST_F(Validate, InputsCutShortFailWithTheReason)
{
    // One case: the input relative to the test folder, the exact error line, and how many streams
    // must report it.
    struct Row {
        const char* name;
        std::string input;  // made in the test folder
        std::string error;
        size_t streams;  // that report it and fail
    };
    // A fragmented file from the demuxer's own test data, cut below to 2100 bytes; the moof at
    // offset 2063 then keeps 2100 - 2063 = 37 of its 112 bytes.
    const std::string frag = read_file(std::string(QUILLON_SOURCE_ROOT) +
                                       "/vlr_mp4dlib/mp4d/tests/data/trackreader/frag_every_frame.mp4");
    std::ofstream(dir / "frag_cut.mp4", std::ios::binary) << frag.substr(0, 2100);
    const std::string demo = read_file(QUILLON_SAMPLE);
    // A free box header claiming 0x6c = 108 bytes is appended after the sample, followed by 20
    // zero bytes, so 8 + 20 = 28 bytes of it are present at the offset equal to the sample's size.
    std::ofstream(dir / "demo_free.mp4", std::ios::binary)
        << demo << std::string("\0\0\0\x6c" "free", 8) << std::string(20, '\0');
    // The DASH data set is copied first, so bytes can be appended to one segment without touching
    // the checked-in data.
    const fs::path dash = fs::path(QUILLON_DASH_DATA_DIR) / "number";
    fs::create_directories(dir / "dash");
    for (const auto& e : fs::directory_iterator(dash)) {
        fs::copy_file(e.path(), dir / "dash" / e.path().filename());
    }
    // Three stray bytes go onto the end of this segment; the expected message places them at
    // offset 1185, the end of the copied segment.
    std::ofstream(dir / "dash" / "chunk-stream0-00002.m4s", std::ios::binary | std::ios::app) << "abc";
    const std::string demo_size = std::to_string(demo.size());
    // Counts: the cut fragment is reported by its single stream, the free box by both of the
    // sample's streams, and the DASH segment by the one stream that reads it.
    const Row rows[] = {
        {"movie_fragment_cut", "frag_cut.mp4",
         "[DEMUX]: ERROR: The input ends inside the 'moof' box at offset 2063: 37 of its 112 bytes are present\n", 1},
        {"box_claims_more_than_the_file", "demo_free.mp4",
         "[DEMUX]: ERROR: The input ends inside the 'free' box at offset " + demo_size +
             ": 28 of its 108 bytes are present\n",
         2},
        {"dash_segment_with_stray_bytes", "dash/manifest.mpd",
         "[DEMUX]: ERROR: Segment 'chunk-stream0-00002.m4s' ends with 3 bytes at offset 1185 that are not a whole "
         "box\n",
         1},
    };
    // Every row gets its own output folder, so the rows cannot see each other's files.
    for (const Row& row : rows) {
        const RunResult r = run("--input '" + (dir / row.input).string() + "' --output-folder out_" + row.name);
        EXPECT_EQ(r.status, 0) << row.name;
        // Counts every occurrence of the error line; the search restarts one byte after each match
        // so the same match is never counted twice.
        size_t reported = 0;
        for (size_t p = r.out.find(row.error); p != std::string::npos; p = r.out.find(row.error, p + 1)) {
            ++reported;
        }
        EXPECT_EQ(reported, row.streams) << row.name << "\n" << r.out;
        // No stream anywhere in the output may pass.
        EXPECT_EQ(r.out.find("Summary: PASS"), std::string::npos) << row.name << "\n" << r.out;
    }
}

// ---------------------------------------------------------------------------
// Key list

struct KeyCase {
    const char* why;
    std::string keys;
    int result;
    const char* message;  // expected in the output
};

// Each case parses a key list into a fresh player: a well-formed list of two kid:key pairs
// succeeds, and each malformed one returns 1 with its own message on standard output.
TEST(KeyList, ParsesEntriesAndRefusesMalformedOnes)
{
    // The kid mixes upper and lower case; the expected "key_id" line prints it in lower case.
    const std::string kid = "0123456789abcdefFEDCBA9876543210";
    const std::string key = "00112233445566778899aabbccddeeff";
    const KeyCase cases[] = {
        {"two entries", kid + ":" + key + "," + key + ":" + kid, 0,
         "key_id = 0123456789abcdeffedcba9876543210\nkey_id = 00112233445566778899aabbccddeeff\n"},
        {"missing colon", kid + "-" + key, 1, "expected ':'"},
        {"premature end", kid + ":" + key.substr(0, 10), 1, "Premature end of decryption key spec"},
        {"missing comma", kid + ":" + key + ";" + kid + ":" + key, 1, "',' expected"},
        {"bad digit", "x" + kid.substr(1) + ":" + key, 1, "Illegal character: 'x', hex digit expected"},
    };
    for (const KeyCase& c : cases) {
        player_t* player = nullptr;
        ASSERT_EQ(player_new(&player), 0);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(hand_over_keys(c.keys.c_str(), player), c.result) << c.why;
        // Standard error is captured only to keep it off the console; only standard output is
        // checked.
        const std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.why << ": " << out;
        // On success both pairs are stored: the first key's byte 0 comes from its leading "00",
        // and kid[8] is 0xFE, taken from hex characters 16 and 17 ("FE") of the kid.
        if (c.result == 0) {
            ASSERT_EQ(player->decrypt_info.keys.size(), 2u);
            EXPECT_EQ(player->decrypt_info.keys[0].key[0], 0x00);
            EXPECT_EQ(player->decrypt_info.keys[0].kid[8], 0xFE);
        }
        player_destroy(&player);
    }
}

// ---------------------------------------------------------------------------
// HDR-video stream checks

struct LumoCase {
    const char* why;
    const char* entry_type;
    uint8_t profile;
    bool avcC, avcE, hvcC, hvcE;
    // Copied into the entry's dependent track id; the lmav case sets it to 5.
    uint32_t dependent;
    const char* brands;
    // Sync sample list of the run's data (ref_sync), compared against the list passed to the
    // checks.
    std::vector<uint32_t> ref;
    // Sync samples passed to the checks; an empty vector gives a count of 0.
    std::vector<uint32_t> sync;
    std::vector<std::string> errors;
    // Whether the checks must raise the fatal flag; only the wrong entry name case does.
    bool fatal;
};

// Each case turns one condition on or off and expects exactly the listed error lines, a pass only
// when none is listed, and the matching fatal flag.
TEST(LumoChecks, EachCheckFiresAndStaysQuiet)
{
    // Common start of every HDR-video error line; each case adds only its own text.
    const std::string b = "[SV]   : ERROR: Velor vision ";
    // The sync cases show that a list holding every ref_sync sample plus a later one passes, while
    // a list missing 97 fails.
    const LumoCase cases[] = {
        {"lmh1 with brands", "lmh1", 5, false, false, true, false, 0, "isomvlr1", {}, {}, {}, false},
        {"no vlr1 brand", "lmh1", 5, false, false, true, false, 0, "isommp42", {}, {}, {b + "stream should have compatible brand 'vlr1' "}, false},
        {"hvc1 profile 8 without hvcE", "hvc1", 8, false, false, true, false, 0, "vlr1", {}, {}, {}, false},
        {"hvc1 profile 4 without hvcE", "hvc1", 4, false, false, true, false, 0, "vlr1", {}, {}, {b + "single track, missing hvcE 'box'! "}, false},
        {"hev1 without hvcC", "hev1", 8, false, false, false, false, 0, "vlr1", {}, {}, {b + "single track, missing 'hvcC' box! "}, false},
        {"avc1 without avcC", "avc1", 9, false, false, false, false, 0, "vlr1", {}, {}, {b + "single track, missing 'avcC' box! "}, false},
        {"avc1 profile 1 without avcE", "avc1", 1, true, false, false, false, 0, "vlr1", {}, {}, {b + "single track, missing avcE 'box'! "}, false},
        {"lmav profile 1 without avcE", "lmav", 1, true, false, false, false, 5, "vlr1", {}, {}, {b + "single track, missing avcE 'box'! "}, false},
        {"lmhe even profile without vdep", "lmhe", 4, false, false, true, false, 0, "vlr1", {}, {}, {b + "dual track, EL track should have 'tref' box with 'vdep' "}, false},
        {"same sync samples", "lmh1", 5, false, false, true, false, 0, "vlr1", {1, 25, 49, 73, 97}, {1, 25, 49, 73, 97, 121}, {}, false},
        {"fewer sync samples", "lmh1", 5, false, false, true, false, 0, "vlr1", {1, 25, 49, 73, 97}, {1, 25, 49, 73}, {b + "dual track stream should have the same 'stss' "}, false},
        {"wrong entry name", "dvh1", 5, false, false, true, false, 0, "vlr1", {}, {}, {b + "stream, sample entry name is not correct! "}, true},
    };
    // Configuration bytes used by every case; byte 2 is replaced below with the case's profile.
    static const unsigned char cfg_template[5] = {1, 0, 0, 0x0F, 0x10};
    for (const LumoCase& c : cases) {
        quillon_data_t data;
        std::strcpy(data.major_brand, "isom");
        std::strcpy(data.compatible_brands, c.brands);
        data.ref_sync = c.ref;
        unsigned char cfg[5];
        std::memcpy(cfg, cfg_template, 5);
        // The profile sits above bit 0 of byte 2, so profile 5 gives 10 and profile 8 gives 16.
        cfg[2] = static_cast<unsigned char>(c.profile << 1);
        // Value-initialised, so every flag the case does not set is zero.
        mp4d_sampleentry_t e{};
        e.hdr_dsi = cfg;
        e.hdr_dsi_size = 5;
        e.has_lmvC = 1;
        MP4D_FOURCC_ASSIGN(e.hdr_entry_type, c.entry_type);
        e.has_avcC = c.avcC;
        e.has_avcE = c.avcE;
        e.has_hvcC = c.hvcC;
        e.has_hvcE = c.hvcE;
        e.dependent_track_id = c.dependent;
        // Starts false, so only the checks can set it.
        bool fatal = false;
        ::testing::internal::CaptureStdout();
        const bool passed = lumo_stream_checks(&data, &e, static_cast<uint32_t>(c.sync.size()), c.sync.data(), &fatal);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::string errors;
        for (const std::string& line : c.errors) {
            errors += line + "\n";
        }
        // Compares only from the first [SV] line on, skipping the report printed before it; with
        // no [SV] line the case must list no errors.
        const size_t at = out.find("[SV]");
        EXPECT_EQ(at == std::string::npos ? std::string() : out.substr(at), errors) << c.why;
        EXPECT_EQ(passed, c.errors.empty()) << c.why;
        EXPECT_EQ(fatal, c.fatal) << c.why;
        // The profile report is printed in every case, failing ones included.
        EXPECT_NE(out.find("Lumo stream profile    : "), std::string::npos) << c.why;
    }
}

// Each report line is derived from the five configuration bytes and printed in a fixed order.
TEST(LumoChecks, ReportFieldsFromTheConfigurationBytes)
{
    quillon_data_t data;
    std::strcpy(data.major_brand, "mp42");
    std::strcpy(data.compatible_brands, "isomvlr1");
    // profile 8 (byte 2 >> 1; its low bit is not part of the level), level 1
    // (byte 3 >> 3), rpu/el/bl flags, bl_compatible_id 2 (byte 4 >> 4).
    const unsigned char cfg[5] = {1, 0, (8 << 1) | 1, (1 << 3) | 5, 0x20};
    mp4d_sampleentry_t e{};
    e.hdr_dsi = cfg;
    e.hdr_dsi_size = 5;
    e.has_lmvC = 1;
    e.has_hvcC = 1;
    MP4D_FOURCC_ASSIGN(e.hdr_entry_type, "hvc1");
    bool fatal = false;
    // The exact comparison expects every line to start with its prefix, so the logger's line state
    // is reset before capturing.
    logout_reset_line_state();
    ::testing::internal::CaptureStdout();
    // No sync samples are passed (count 0 and a null list), and the run still passes.
    EXPECT_TRUE(lumo_stream_checks(&data, &e, 0, nullptr, &fatal));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Bytes 0 and 1 give version 1.0; the low three bits of byte 3, 5 = binary 101, give rpu Yes,
    // el No, bl Yes; 0x20 >> 4 gives bl_compatible_id 2.
    EXPECT_EQ(out, std::string("[DEMUX]: ======================================= Lumo Stream Info"
                               "====================================\n") +
                       "[DEMUX]: Lumo stream profile    : " + lm_profile_8_table_s[1] + " (08) \n" +
                       "[DEMUX]: Lumo stream level      : " + lm_level_table_s[1] + " (01) \n" +
                       "[DEMUX]: Lumo stream version_major    : 1\n"
                       "[DEMUX]: Lumo stream version_minor    : 0\n"
                       "[DEMUX]: Lumo stream rpu_present      : Yes\n"
                       "[DEMUX]: Lumo stream el_present       : No\n"
                       "[DEMUX]: Lumo stream bl_present       : Yes\n"
                       "[DEMUX]: Lumo stream bl_compatible_id : 2\n");
}

// ---------------------------------------------------------------------------
// Stream checks by input kind: the per-stream code runs the manifest checks
// that the run's data hands it, else the HDR-video checks of a local file,
// whatever the input text says.

// What the manifest checks of a case saw; reset before each case.
struct ManifestCall {
    // Number of manifest-check calls in the current case; each field after it holds the arguments
    // of the latest call.
    int calls = 0;
    uint32_t stream_index = 0;
    uint32_t bitrate_index = 0;
    // Four characters from the entry's dsi_type, or empty when no entry was passed.
    std::string entry_config;
};
// Shared by the check functions below, since they take no context of their own; every case resets
// it before it runs.
ManifestCall g_manifest_call;

// Records one call and returns 0, the value the passing and failing checks hand back.
int record_call(uint32_t i, uint32_t n, const mp4d_sampleentry_t* entry)
{
    ++g_manifest_call.calls;
    g_manifest_call.stream_index = i;
    g_manifest_call.bitrate_index = n;
    g_manifest_call.entry_config =
        entry != nullptr ? std::string(reinterpret_cast<const char*>(entry->dsi_type), 4) : "";
    return 0;
}

int movie_checks_unused(movie_t*, uint32_t)
{
    return 0;
}

// Records the call and leaves the failed flag alone, so the stream passes.
const manifest_checks_t k_passing_checks = {movie_checks_unused,
                                            [](movie_t*, uint32_t i, uint32_t n, const mp4d_sampleentry_t* e, bool*) {
                                                return record_call(i, n, e);
                                            }};
// Sets the failed flag but returns 0: the stream fails while end_run stays 0.
const manifest_checks_t k_failing_checks = {movie_checks_unused,
                                            [](movie_t*, uint32_t i, uint32_t n, const mp4d_sampleentry_t* e,
                                               bool* failed) {
                                                *failed = true;
                                                return record_call(i, n, e);
                                            }};
// Returns 7, which the case expects back as the verdict's end_run.
const manifest_checks_t k_ending_checks = {movie_checks_unused,
                                           [](movie_t*, uint32_t i, uint32_t n, const mp4d_sampleentry_t* e, bool*) {
                                               record_call(i, n, e);
                                               return 7;
                                           }};

// One case: the input kind and manifest checks the driver chose, and the verdict, call count,
// entry configuration and HDR report they must produce.
struct StreamChecksCase {
    const char* name;
    const char* file;                  // under the test data folder
    const char* input;                 // the input text the options carry
    input_kind_t kind;                 // the kind the driver decided
    const manifest_checks_t* checks;   // the manifest checks it chose
    // Expected end_run of the verdict; nonzero only when the checks return a nonzero value.
    int end_run;
    bool passed;
    int manifest_calls;
    const char* entry_config;          // configuration box of the entry the manifest checks got
    bool hdr_report;                   // the HDR-video report was printed
};

// Makes gtest print a case by its name alone.
void PrintTo(const StreamChecksCase& c, std::ostream* os)
{
    *os << c.name;
}

class StreamChecks : public ::testing::TestWithParam<StreamChecksCase> {};

// Runs the per-stream code with the chosen kind and checks and confirms that the input text itself
// decides nothing.
TEST_P(StreamChecks, FollowTheKindAndTheChecksTheDriverChose)
{
    const StreamChecksCase& c = GetParam();
    // A separate folder per process and case, because the options point an output folder there
    // even though stream output is disabled.
    const fs::path out = fs::temp_directory_path() / ("vlr_stream_checks_" + std::to_string(::getpid()) + "_" + c.name);
    fs::remove_all(out);
    fs::create_directories(out);
    // The output folder is given with a trailing "/".
    const std::string folder = out.string() + "/";
    movie_t* movie = nullptr;
    ASSERT_EQ(movie_new_from_file(data(c.file).c_str(), &movie), 0);
    quillon_data_t qd;
    qd.options.input = c.input;
    qd.options.input_class.kind = c.kind;
    qd.options.output_folder = folder.c_str();
    qd.options.disable_es_output = 1;
    qd.manifest_checks = c.checks;
    // 3 is not the default, so the manifest checks must prove they received the run's own bit-rate
    // index.
    qd.bitrate_index = 3;
    std::strcpy(qd.major_brand, "isom");
    // Clears the last case's record, so call counts start at zero.
    g_manifest_call = ManifestCall{};
    logout_reset_line_state();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const stream_verdict_t v = validate_stream(&qd, movie, 0, 0, 1);
    const std::string text = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // The movie and the folder are released before the expectations, so a failed expectation
    // cannot leak them.
    movie->destroy(movie);
    fs::remove_all(out);
    EXPECT_EQ(v.end_run, c.end_run);
    EXPECT_EQ(v.passed, c.passed) << text;
    EXPECT_EQ(g_manifest_call.calls, c.manifest_calls);
    if (c.manifest_calls != 0) {
        EXPECT_EQ(g_manifest_call.stream_index, 0u);
        EXPECT_EQ(g_manifest_call.bitrate_index, 3u) << "the bit-rate index of the run's data";
        EXPECT_EQ(g_manifest_call.entry_config, c.entry_config);
    }
    // The HDR report must appear exactly in the cases that expect it: only a local file with no
    // manifest checks gets it.
    EXPECT_EQ(text.find("Lumo Stream Info") != std::string::npos, c.hdr_report) << text;
}

// Cases are named after their name field, so each shows up as its own test.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamChecks,
    ::testing::Values(
        StreamChecksCase{"manifest_checks_pass", "audio/eac3_51.mp4", "p.mpd", input_kind_t::dash, &k_passing_checks,
                         0, true, 1, "dec3", false},
        StreamChecksCase{"manifest_checks_fail_the_stream", "audio/eac3_51.mp4", "p.mpd", input_kind_t::dash,
                         &k_failing_checks, 0, false, 1, "dec3", false},
        StreamChecksCase{"manifest_checks_end_the_run", "audio/eac3_51.mp4", "p.mpd", input_kind_t::dash,
                         &k_ending_checks, 7, false, 1, "dec3", false},
        // The input text is not tested again: a local file named ".mpd"
        // gets no manifest checks.
        StreamChecksCase{"mpd_name_of_a_local_file", "audio/eac3_51.mp4", "p.mpd", input_kind_t::local_file, nullptr,
                         0, true, 0, "", false},
        // No "vlr1" brand: the HDR-video checks of a local file fail it.
        StreamChecksCase{"hdr_checks_of_a_local_file", "video/hev1_lumo_p8.mp4", "p.mp4", input_kind_t::local_file,
                         nullptr, 0, false, 0, "", true},
        StreamChecksCase{"no_hdr_checks_for_smooth_streaming", "video/hev1_lumo_p8.mp4", "p.mp4",
                         input_kind_t::smooth, nullptr, 0, true, 0, "", false},
        StreamChecksCase{"manifest_checks_instead_of_hdr_checks", "video/hev1_lumo_p8.mp4", "p.mp4",
                         input_kind_t::dash, &k_passing_checks, 0, true, 1, "hvcC", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
