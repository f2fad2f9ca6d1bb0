// Protected streams through the whole program: the verdicts with and
// without their keys (encrypted samples are never checked or written as the
// stream; with the key the elementary streams equal those of the clear
// originals), the key switches and their masked messages, HDR-video entries
// that are protected, the missing-metadata report, and samples split by
// "subs" reaching the codec writers.
#include "ffmpeg_frames.h"
#include "file_movie.h"
#include "player.h"
#include "test_files.h"
#include "quillon_run.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::write_file;

const fs::path k_shared = tsup::testmedia_dir();
const fs::path k_data = QUILLON_TEST_DATA_DIR;
// ffmpeg-made H.264 + AAC, clear and with Common Encryption (see its make_encrypted.sh).
const fs::path k_player_data = fs::path(QUILLON_PLAYER_DATA_DIR);

const char* const k_ffmpeg_keys = "0123456789abcdef0123456789abcdef:00112233445566778899aabbccddeeff";
const char* const k_ac4_keys = "91341951696b5e1ba232439ecec1f12a:0a247b0751cbf1a827e2fedfb87479a2";
// shaka-player's clear-encrypted set: the content keys equal the key IDs.
const char* const k_shaka_keys =
    "517453862d4256fd8bad4f58422004d7:517453862d4256fd8bad4f58422004d7,"
    "26470f4296d45d04a9babb442e169800:26470f4296d45d04a9babb442e169800";
const char* const k_packager_keys = "31323334353637383930313233343536:32333435363738393021323334353637";

#define SV "[SV]   : "
#define PASS "[DEMUX]: Summary: PASS"
#define FAILED "[DEMUX]: Summary: FAILED"
#define NOT_VALIDATED "[DEMUX]: Summary: NOT VALIDATED"
#define NOT_CHECKED ": its samples were not checked and no elementary stream was written."

struct run_result_t {
    int status;
    std::string out;
};

// A temporary working folder per test; the program runs inside it.
class work_dir_t {
public:
    work_dir_t()
    {
        dir_ = fs::temp_directory_path() / ("vlr_protected_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~work_dir_t() { fs::remove_all(dir_); }
    const fs::path& path() const { return dir_; }

    run_result_t run(const std::string& args) const
    {
        const quillon_test::run_result q = quillon_test::run_quillon(args, dir_.string());
        return {q.status, q.out + q.err};
    }

private:
    fs::path dir_;
};

// The "[SV]" lines and the verdict lines, in order.
std::vector<std::string> verdict_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.rfind("[SV]", 0) == 0 || line.rfind("[DEMUX]: Summary:", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::set<std::string> files_in(const fs::path& folder)
{
    std::set<std::string> names;
    if (fs::exists(folder)) {
        for (const auto& e : fs::directory_iterator(folder)) {
            names.insert(e.path().filename().string());
        }
    }
    return names;
}

// An input: one file, or an initialization segment and media segments that
// are joined into one file.
struct input_t {
    fs::path root;
    std::vector<std::string> parts;

    // The first part that is not there; empty when all are.
    fs::path missing() const
    {
        for (const std::string& p : parts) {
            if (!fs::exists(root / p)) {
                return root / p;
            }
        }
        return {};
    }
    std::string materialise(const fs::path& dir, const std::string& name) const
    {
        if (parts.size() == 1) {
            return (root / parts[0]).string();
        }
        std::string joined;
        for (const std::string& p : parts) {
            joined += read_file(root / p);
        }
        write_file(dir / name, joined);
        return (dir / name).string();
    }
};

struct protected_case_t {
    const char* name;
    input_t input;
    const char* keys;   // "" for none
    bool keys_in_file;  // given through --keys-file (with trailing white space)
    std::vector<std::string> lines;
    std::set<std::string> files;  // written into the output folder
    input_t clear;                // the clear original: its files must be equal (no parts: no comparison)
};

void PrintTo(const protected_case_t& c, std::ostream* os)
{
    *os << c.name;
}

const input_t k_ac4_protected{k_shared, {"androidx-media/media/mp4/sample_ac4_protected.mp4"}};
const input_t k_ac4_clear{k_data / "ac4", {"sample_ac4_fragmented.mp4"}};
const input_t k_cenc{k_player_data, {"cenc.mp4"}};
const input_t k_cenc_clear{k_player_data, {"clear.mp4"}};
const fs::path k_shaka = k_shared / "shaka-player/clear-encrypted";
const input_t k_shaka_enc_v{k_shaka, {"enc-v-init.mp4", "enc-v-s1.mp4", "enc-v-s2.mp4"}};
const input_t k_shaka_clear_v{k_shaka, {"clear-v-init.mp4", "clear-v-s1.mp4", "clear-v-s2.mp4"}};
const input_t k_shaka_enc_a{k_shaka, {"enc-a-init.mp4", "enc-a-s1.mp4", "enc-a-s2.mp4"}};
const input_t k_shaka_clear_a{k_shaka, {"clear-a-init.mp4", "clear-a-s1.mp4", "clear-a-s2.mp4"}};
const input_t k_lumo_5_enc{
    k_shared, {"shaka-packager/app/test/testdata/velor-vision-profile-5-with-encryption/sparks_lumo_5-video.mp4"}};
const input_t k_lumo_5_clear{k_shared, {"shaka-packager/media/test/data/sparks_lumo_5.mp4"}};
const input_t k_lumo_8{k_shared, {"shaka-packager/media/test/data/sparks_lumo_8.mp4"}};

std::string warning(const char* who, const char* kid)
{
    return std::string(SV "WARNING: ") + who + " is encrypted (key_id " + kid + ") and no key was given for it" +
           NOT_CHECKED;
}

std::vector<protected_case_t> protected_cases()
{
    const char* ac4_kid = "91341951696b5e1ba232439ecec1f12a";
    const char* ff_kid = "0123456789abcdef0123456789abcdef";
    const std::string shaka_unused =
        SV "WARNING: track_ID 1 is encrypted (key_id 517453862d4256fd8bad4f58422004d7) and no key was given for "
           "it: none of its samples used its encrypted sample entries and all were checked, but no elementary "
           "stream was written.";
    return {
        // Without its key the AC-4 stream is no longer compared with the DSI
        // as ciphertext ("n_presentations in dsi does not match in toc"); its
        // samples are not checked, so it is not validated.
        {"ac4_without_key", k_ac4_protected, "", false, {warning("track_ID 1", ac4_kid), NOT_VALIDATED}, {}, {}},
        {"ac4_with_key", k_ac4_protected, k_ac4_keys, false, {PASS}, {"out_1.ac4"}, k_ac4_clear},
        // ffmpeg's CENC output passed with ciphertext written as H.264 and AAC.
        {"ffmpeg_cenc_without_keys",
         k_cenc,
         "",
         false,
         {warning("track_ID 1", ff_kid), NOT_VALIDATED, warning("track_ID 2", ff_kid), NOT_VALIDATED},
         {},
         {}},
        {"ffmpeg_cenc_with_keys", k_cenc, k_ffmpeg_keys, false, {PASS, PASS}, {"out_1.h264", "out_2.adts"},
         k_cenc_clear},
        {"ffmpeg_cenc_with_keys_file", k_cenc, k_ffmpeg_keys, true, {PASS, PASS}, {"out_1.h264", "out_2.adts"},
         k_cenc_clear},
        // The media segments use the clear-lead entry beside the encrypted one.
        {"shaka_video_without_key", k_shaka_enc_v, "", false, {shaka_unused, PASS}, {}, {}},
        {"shaka_video_with_keys", k_shaka_enc_v, k_shaka_keys, false, {PASS}, {"out_1.h264"}, k_shaka_clear_v},
        {"shaka_audio_with_keys", k_shaka_enc_a, k_shaka_keys, false, {PASS}, {"out_1.adts"}, k_shaka_clear_a},
        // "encv" with original format "lmh1": the entry-name check no longer
        // fails ("sample entry name is not correct!").
        {"packager_lumo_5_encrypted_without_key",
         k_lumo_5_enc,
         "",
         false,
         {warning("track_ID 1", "31323334353637383930313233343536"), NOT_VALIDATED},
         {},
         {}},
        // Decrypted, "lmh1" is copied as a generic stream: not validated.
        {"packager_lumo_5_encrypted_with_key", k_lumo_5_enc, k_packager_keys, false, {NOT_VALIDATED}, {"out_1.dat"},
         k_lumo_5_clear},
        // Profile 8 in "hvc1" is accepted and played; the file lacks the
        // brand the HDR-video stream checks ask for.
        {"packager_lumo_8_hvc1",
         k_lumo_8,
         "",
         false,
         {SV "ERROR: Velor vision stream should have compatible brand 'vlr1' ", FAILED},
         {"out_1.h265"},
         {}},
    };
}

class protected_stream_test : public ::testing::TestWithParam<protected_case_t> {};

TEST_P(protected_stream_test, verdict_and_output)
{
    const protected_case_t& c = GetParam();
    ASSERT_FALSE(c.input.parts.empty());
    for (const input_t* in : {&c.input, &c.clear}) {
        const fs::path missing = in->missing();
        if (!missing.empty()) {
            GTEST_SKIP() << tsup::testmedia_not_found(missing);
        }
    }
    work_dir_t dir;
    const std::string input = c.input.materialise(dir.path(), "input.mp4");
    std::string args = "--input '" + input + "' --output-folder out";
    if (c.keys[0] != '\0') {
        if (c.keys_in_file) {
            write_file(dir.path() / "keys.txt", std::string(c.keys) + "\n \n");
            args += " --keys-file keys.txt";
        } else {
            args += std::string(" --keys ") + c.keys;
        }
    }
    const run_result_t r = dir.run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(verdict_lines(r.out), c.lines) << r.out;
    EXPECT_EQ(files_in(dir.path() / "out"), c.files);
    if (c.keys[0] != '\0') {
        // The key IDs may show, the keys never.
        std::string text = c.keys;
        for (size_t entry = 0; entry < text.size(); entry += 66) {
            const std::string key = text.substr(entry + 33, 32);
            if (key != text.substr(entry, 32)) {
                EXPECT_EQ(r.out.find(key), std::string::npos);
            }
        }
    }
    if (c.clear.parts.empty()) {
        return;
    }
    const std::string clear = c.clear.materialise(dir.path(), "clear.mp4");
    const run_result_t rc = dir.run("--input '" + clear + "' --output-folder clear_out");
    ASSERT_EQ(rc.status, 0) << rc.out;
    for (const std::string& f : c.files) {
        const std::string expected = read_file(dir.path() / "clear_out" / f);
        ASSERT_FALSE(expected.empty()) << f;
        EXPECT_TRUE(read_file(dir.path() / "out" / f) == expected) << f << " differs from the clear original's";
    }
}

INSTANTIATE_TEST_SUITE_P(files, protected_stream_test, ::testing::ValuesIn(protected_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

using tsup::have_ffmpeg;

std::vector<std::string> frame_md5s(const std::string& args)
{
    return tsup::ffmpeg_frames(args);
}

TEST(protected_stream, decrypted_h264_decodes_to_the_clear_frames)
{
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not found";
    }
    work_dir_t dir;
    const run_result_t r =
        dir.run("--input '" + (k_player_data / "cenc.mp4").string() + "' --output-folder out --keys " + k_ffmpeg_keys);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto expected = frame_md5s("-i '" + (k_player_data / "clear.mp4").string() + "' -map 0:v");
    ASSERT_GE(expected.size(), 5u);
    EXPECT_EQ(frame_md5s("-f h264 -i '" + (dir.path() / "out" / "out_1.h264").string() + "'"), expected);
}

// ---------------------------------------------------------------------------
// Key switches

struct key_switch_case_t {
    const char* name;
    std::string args;       // after --input
    int status;
    std::string shown;      // text the console must hold
    std::string not_shown;  // text it must not hold (key digits)
};

void PrintTo(const key_switch_case_t& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<key_switch_case_t> key_switch_cases()
{
    const std::string kid = "0123456789abcdef0123456789abcdef";
    const std::string key = "00112233445566778899aabbccddeeff";
    return {
        {"premature_end_masks_the_key", "--keys " + kid + ":" + key.substr(0, 16), 1,
         "ERROR: Premature end of decryption key spec: '" + kid + ":****************'", key.substr(0, 16)},
        {"key_without_key_id_is_masked_whole", "--keys " + key, 1,
         "ERROR: Premature end of decryption key spec: '********************************'", key},
        {"missing_comma_masks_every_key", "--keys '" + kid + ":" + key + ";" + kid + ":" + key + "'", 1,
         "ERROR: Failed to parse decryption keys '" + kid + ":" + std::string(32, '*') + ";" +
             std::string(32, '*') + ":" + std::string(32, '*') + "', ',' expected",
         key},
        {"missing_colon_masks_the_remaining_text", "--keys " + kid + "-" + key, 1,
         "remaining '" + std::string(65, '*').replace(32, 1, "-") + "', expected ':'", key},
        {"unreadable_keys_file", "--keys-file missing_keys.txt", 1,
         "[DEMUX]: ERROR: Could not read the keys file 'missing_keys.txt'", ""},
        {"keys_without_value", "--keys", 1, "Option description:", ""},
        {"keys_file_without_value", "--keys-file", 1, "Option description:", ""},
    };
}

class key_switch_test : public ::testing::TestWithParam<key_switch_case_t> {};

TEST_P(key_switch_test, status_and_console)
{
    const key_switch_case_t& c = GetParam();
    work_dir_t dir;
    const run_result_t r = dir.run("--input '" + (k_player_data / "cenc.mp4").string() + "' " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    if (!c.not_shown.empty()) {
        EXPECT_EQ(r.out.find(c.not_shown), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Summary:"), std::string::npos) << "the run ends before any verdict";
}

INSTANTIATE_TEST_SUITE_P(cases, key_switch_test, ::testing::ValuesIn(key_switch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Samples split by "subs"

uint32_t be32(const std::string& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

void put32(std::string& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) {
        b[at + k] = static_cast<char>(v >> (24 - 8 * k));
    }
}

// Offset of the first child box of the given type within [begin, end); npos when absent.
size_t find_box(const std::string& b, size_t begin, size_t end, const char* type)
{
    for (size_t at = begin; at + 8 <= end;) {
        const uint32_t size = be32(b, at);
        if (size < 8 || at + size > end) {
            return std::string::npos;
        }
        if (b.compare(at + 4, 4, type) == 0) {
            return at;
        }
        at += size;
    }
    return std::string::npos;
}

// The file with a "subs" box added to the first track's sample table that
// splits its first sample in two. The "moov" must be the last box, so no
// sample moves.
std::string with_subs(const std::string& file)
{
    std::string b = file;
    std::vector<size_t> path;
    size_t at = find_box(b, 0, b.size(), "moov");
    for (const char* type : {"trak", "mdia", "minf", "stbl"}) {
        if (at == std::string::npos) {
            return "";
        }
        path.push_back(at);
        at = find_box(b, at + 8, at + be32(b, at), type);
    }
    if (at == std::string::npos || path.front() + be32(b, path.front()) != b.size()) {
        return "";
    }
    path.push_back(at);
    const size_t stbl_end = at + be32(b, at);
    const size_t stsz = find_box(b, at + 8, stbl_end, "stsz");
    if (stsz == std::string::npos) {
        return "";
    }
    const uint32_t first = be32(b, stsz + 12) != 0 ? be32(b, stsz + 12) : be32(b, stsz + 20);
    std::string subs(8 + 4 + 4 + 4 + 2 + 2 * 8, '\0');
    put32(subs, 0, static_cast<uint32_t>(subs.size()));
    subs.replace(4, 4, "subs");
    put32(subs, 12, 1);   // entry_count
    put32(subs, 16, 1);   // sample_delta
    subs[21] = 2;         // subsample_count (16 bits)
    subs[22] = 0;         // first subsample: 6 bytes (16-bit size, priority, discardable, reserved)
    subs[23] = 6;
    subs[30] = static_cast<char>((first - 6) >> 8);
    subs[31] = static_cast<char>(first - 6);
    b.insert(stbl_end, subs);
    for (size_t box : path) {
        put32(b, box, be32(b, box) + static_cast<uint32_t>(subs.size()));
    }
    return b;
}

// Counts the subsamples handed to a sink that takes them.
struct subsample_counter_t : es_sink_t {
    int subsamples = 0;
};

int count_entry(es_sink_t*, const mp4d_sampleentry_t*)
{
    return 0;
}

int count_sample(es_sink_t*, const mp4d_sample_t*, const unsigned char*)
{
    return 0;
}

int count_subsample(uint32_t, es_sink_t* s, const mp4d_sample_t*, const unsigned char*, uint64_t, uint32_t)
{
    ++static_cast<subsample_counter_t*>(s)->subsamples;
    return 0;
}

void count_destroy(es_sink_t* s)
{
    delete static_cast<subsample_counter_t*>(s);
}

// Subsamples the player hands to a sink with a subsample operation.
int subsamples_played(const std::string& file)
{
    movie_t* m = nullptr;
    if (movie_new_from_file(file.c_str(), &m) != 0) {
        return -1;
    }
    std::unique_ptr<movie_t, void (*)(movie_t*)> movie(m, [](movie_t* mv) { mv->destroy(mv); });
    player_t* player = nullptr;
    player_new(&player);
    auto* counter = new subsample_counter_t();
    counter->sample_entry = count_entry;
    counter->sample_ready = count_sample;
    counter->subsample_ready = count_subsample;
    counter->destroy = count_destroy;
    fragment_reader_t* reader = nullptr;
    int n = -1;
    if (movie->fragment_stream_new(movie.get(), 1, nullptr, 0, &reader) == 0 &&
        player_set_track(player, 1, nullptr, 0, movie.get(), reader, counter, 0) == 0 &&
        player_play_fragments(player, 0) == 0) {
        n = counter->subsamples;
    }
    player_destroy(&player);
    return n;
}

TEST(subsample_delivery, split_samples_reach_the_h264_writer_whole)
{
    work_dir_t dir;
    const fs::path plain = k_data / "video" / "avc1_plain.mp4";
    const std::string split = with_subs(read_file(plain));
    ASSERT_FALSE(split.empty()) << "fixture: moov must be the last box";
    write_file(dir.path() / "split.mp4", split);
    ASSERT_EQ(subsamples_played((dir.path() / "split.mp4").string()), 2) << "fixture: the first sample is split";
    const run_result_t r = dir.run("--input split.mp4 --output-folder out");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(verdict_lines(r.out), std::vector<std::string>{PASS});
    const run_result_t rp = dir.run("--input '" + plain.string() + "' --output-folder plain_out");
    ASSERT_EQ(rp.status, 0) << rp.out;
    const std::string expected = read_file(dir.path() / "plain_out" / "out_1.h264");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(read_file(dir.path() / "out" / "out_1.h264") == expected)
        << "every sample, the split one included, is written";
}

}  // namespace
