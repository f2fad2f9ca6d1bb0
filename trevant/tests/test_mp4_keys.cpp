// The program with content keys (--keys, --keys-file) on encrypted
// fragmented-MP4 presentations: the "cenc" presentation of data/fmp4/cenc,
// whose ciphertext ffmpeg made (make_cenc.sh), gives the outputs of its
// clear twin byte for byte; without its key it stays "not checked:
// encrypted"; a wrong key is an ERROR naming each segment. Third-party
// "cbcs" and "cenc" presentations of Shaka Packager, with the packager's own
// decryption as the oracle. Key digits appear neither on the console nor in
// the JSON report.
#include "testmedia.h"
#include "test_files.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::files_under;
using trevant_test::finding_lines;
using trevant_test::read_file;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using trevant_test::write_file;

const std::string k_cenc = std::string(TREVANT_DATA_DIR) + "/fmp4/cenc/";
const std::string k_media = tsup::testmedia_dir().string() + "/";
const std::string k_kid = "0123456789abcdef0123456789abcdef";
const std::string k_key = "00112233445566778899aabbccddeeff";
const std::string k_other_kid = "fedcba9876543210fedcba9876543210";
const std::string k_wrong_key = "00112233445566778899aabbccddeefe";
const std::vector<std::string> k_outputs = {"index_init_track_id_1.264", "index_init_track_id_2.aac"};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Neither the key digits nor any 16-digit run of them, in either case.
void expect_no_key_digits(const std::string& text, const std::string& key, const std::string& what)
{
    const std::string t = lower(text);
    for (size_t at = 0; at + 16 <= key.size(); at += 8) {
        EXPECT_EQ(t.find(lower(key.substr(at, 16))), std::string::npos) << what << " shows key digits";
    }
}

// The outputs of the clear twin, once.
const std::vector<std::string>& clear_outputs()
{
    static const std::vector<std::string> outputs = [] {
        scratch_dir out;
        const run_result r = run_trevant({"-i", k_cenc + "clear/index.m3u8", "-o", out.str()});
        EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
        std::vector<std::string> files;
        for (const std::string& name : k_outputs) {
            files.push_back(read_file(out / name));
            EXPECT_GT(files.back().size(), 1000u) << name;
        }
        return files;
    }();
    return outputs;
}

struct key_case_t {
    const char* name;
    std::vector<std::string> keys;  // the --keys and --keys-file arguments; "@" names the keys file
    std::string keys_file;          // its text
    const char* verdict;
    std::vector<std::string> findings;  // exactly; "{seg0}" and "{seg1}" stand for the segment paths
    bool outputs_are_clear;             // else both outputs are empty
};

const std::string k_no_key =
    "WARNING: The samples of track %d that use its protected sample entry are not checked: encrypted (no key given).";
std::string no_key(int track)
{
    std::string s = k_no_key;
    s.replace(s.find("%d"), 2, std::to_string(track));
    return s;
}
std::string other_kid(int track)
{
    return "WARNING: The samples of track " + std::to_string(track) +
           " that use its protected sample entry are not checked: encrypted, and no key was given for its key ID " +
           k_kid + ".";
}

const key_case_t k_key_cases[] = {
    {"right_key", {"--keys", k_kid + ":" + k_key}, "", "PASSED", {}, true},
    {"right_key_in_a_keys_file", {"--keys-file", "@"}, k_kid + ":" + k_key + "\n", "PASSED", {}, true},
    {"right_key_among_others", {"--keys", k_other_kid + ":" + k_wrong_key + "," + k_kid + ":" + k_key}, "", "PASSED",
     {}, true},
    {"right_key_from_the_file_after_others", {"--keys", k_other_kid + ":" + k_wrong_key, "--keys-file", "@"},
     k_kid + ":" + k_key, "PASSED", {}, true},
    {"no_key", {}, "", "PASSED", {no_key(1), no_key(2)}, false},
    {"key_for_another_key_id", {"--keys", k_other_kid + ":" + k_key}, "", "PASSED", {other_kid(1), other_kid(2)},
     false},
};

class mp4_keys_test : public ::testing::TestWithParam<key_case_t> {};

TEST_P(mp4_keys_test, verdict_findings_and_outputs)
{
    const key_case_t& c = GetParam();
    scratch_dir out;
    scratch_dir work;
    std::vector<std::string> args = {"-i", k_cenc + "encrypted/index.m3u8", "-o", out.str()};
    for (const std::string& a : c.keys) {
        args.push_back(a == "@" ? work / "keys.txt" : a);
    }
    if (!c.keys_file.empty()) {
        write_file(work / "keys.txt", c.keys_file);
    }
    const run_result r = run_trevant(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\nvalidation result: ") + c.verdict + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(finding_lines(r.out), c.findings) << r.out;
    for (size_t i = 0; i < k_outputs.size(); ++i) {
        const std::string got = read_file(out / k_outputs[i]);
        if (c.outputs_are_clear) {
            EXPECT_TRUE(got == clear_outputs()[i]) << k_outputs[i] << " differs from the clear presentation's";
        } else {
            EXPECT_EQ(got, "") << k_outputs[i];
        }
    }
    expect_no_key_digits(r.out + r.err, k_key, "the console");
}

INSTANTIATE_TEST_SUITE_P(cenc, mp4_keys_test, ::testing::ValuesIn(k_key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A wrong key: each segment fails with an ERROR naming it, never PASSED.
TEST(mp4_keys, wrong_key_fails_every_segment_by_name)
{
    scratch_dir out;
    const run_result r =
        run_trevant({"-i", k_cenc + "encrypted/index.m3u8", "-o", out.str(), "--keys", k_kid + ":" + k_wrong_key});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nvalidation result: FAILED\n"), std::string::npos) << r.out;
    const std::vector<std::string> lines = finding_lines(r.out);
    for (const char* segment : {"index0.m4s", "index1.m4s"}) {
        for (const char* codec : {"avc1", "mp4a"}) {
            const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind("ERROR: ", 0) == 0 && l.find(std::string("encrypted/") + segment) != std::string::npos &&
                       l.find(std::string("do not read as ") + codec) != std::string::npos &&
                       l.find("the key given for key ID " + k_kid + " is wrong") != std::string::npos;
            });
            EXPECT_TRUE(named) << segment << " " << codec << ":\n" << r.out;
        }
    }
    expect_no_key_digits(r.out, k_wrong_key, "the console");
}

// The JSON report: what was decrypted, with which key ID, how many keys
// were given and from which file, never the keys.
TEST(mp4_keys, report_names_key_ids_and_counts_never_keys)
{
    scratch_dir out;
    scratch_dir work;
    write_file(work / "keys.txt", k_kid + ":" + k_key);
    const std::string report = work / "report.json";
    // The report switch after the key switches is still found.
    const run_result r = run_trevant({"--keys", k_other_kid + ":" + k_wrong_key, "--keys-file", work / "keys.txt",
                                      "-j", report, "-i", k_cenc + "encrypted/index.m3u8", "-o", out.str()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string json = read_file(report);
    ASSERT_FALSE(json.empty());
    EXPECT_NE(json.find("\"keys_given\":2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"keys_file\":\"" + work / "keys.txt" + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"key_id\":\"" + k_kid + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"scheme\":\"cenc\""), std::string::npos) << json;
    // Per segment: 10 video and 17 audio samples in the first, 10 and 16
    // in the second.
    for (const char* counts : {"\"decrypted_samples\":10,\"key_confirmed\":true",
                               "\"decrypted_samples\":17,\"key_confirmed\":true",
                               "\"decrypted_samples\":16,\"key_confirmed\":true"}) {
        EXPECT_NE(json.find(counts), std::string::npos) << counts << "\n" << json;
    }
    expect_no_key_digits(json, k_key, "the report");
    expect_no_key_digits(json, k_wrong_key, "the report");
}

// ---------------------------------------------------------------------------
// Third-party presentations

// A media playlist around a fragmented MP4 file: its header up to the first
// "sidx" or "moof" as the #EXT-X-MAP, each "moof" with its "mdat" as a
// segment, every range by absolute path.
std::string playlist_for(const std::string& mp4, const std::string& to)
{
    const std::vector<tsup::box_pos_t> boxes = tsup::top_level_boxes(read_file(mp4));
    std::string pl = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:3\n";
    for (const tsup::box_pos_t& b : boxes) {
        if (b.type == "sidx" || b.type == "moof") {
            pl += "#EXT-X-MAP:URI=\"" + mp4 + "\",BYTERANGE=\"" + std::to_string(b.offset) + "@0\"\n";
            break;
        }
    }
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
        if (boxes[i].type == "moof" && boxes[i + 1].type == "mdat") {
            pl += "#EXTINF:1.0,\n#EXT-X-BYTERANGE:" + std::to_string(boxes[i].size + boxes[i + 1].size) + "@" +
                  std::to_string(boxes[i].offset) + "\n" + mp4 + "\n";
        }
    }
    pl += "#EXT-X-ENDLIST\n";
    write_file(to, pl);
    return to;
}

const std::string k_shaka = "shaka-packager/app/test/testdata/";
const std::string k_shaka_keys = "31323334353637383930313233343536:32333435363738393021323334353637";
const std::string k_shaka_wrong = "31323334353637383930313233343536:32333435363738393021323334353600";

// The packager's "cbcs" outputs (a clear-lead fragment, then pattern 1:9
// video and whole-block audio with a constant IV) decrypt to its own
// decrypted files: the outputs are equal byte for byte.
TEST(mp4_keys_third_party, shaka_cbcs_decrypts_to_the_packagers_decryption)
{
    const std::string d = k_media + k_shaka + "encryption-cbcs/";
    if (!fs::exists(d + "bear-640x360-video.mp4")) {
        GTEST_SKIP() << "the third-party cbcs presentation is not present";
    }
    struct pair_t {
        const char* encrypted;
        const char* decrypted;
        const char* output;
        bool video;
    };
    const pair_t pairs[] = {{"bear-640x360-video", "decrypted-bear-640x360-video-0", "_track_id_1.264", true},
                            {"bear-640x360-audio", "decrypted-bear-640x360-audio-0", "_track_id_1.aac", false}};
    for (const pair_t& p : pairs) {
        scratch_dir work;
        const run_result enc = run_trevant({"-i", playlist_for(d + p.encrypted + ".mp4", work / "enc.m3u8"), "-o",
                                            work / "enc", "--keys", k_shaka_keys});
        const run_result dec =
            run_trevant({"-i", playlist_for(d + p.decrypted + ".mp4", work / "dec.m3u8"), "-o", work / "dec"});
        EXPECT_NE(enc.out.find("\nvalidation result: PASSED\n"), std::string::npos) << enc.out;
        EXPECT_NE(dec.out.find("\nvalidation result: PASSED\n"), std::string::npos) << dec.out;
        const std::string got = read_file(work / "enc" + "/enc_" + p.encrypted + p.output);
        const std::string want = read_file(work / "dec" + "/dec_" + p.decrypted + p.output);
        EXPECT_GT(want.size(), 10000u);
        EXPECT_TRUE(got == want) << p.encrypted << ": " << got.size() << " bytes, the packager's " << want.size();
        // The video's encrypted ranges hold slice data only: nothing read
        // from them shows a wrong key, and the run says so.
        const std::vector<std::string> lines = finding_lines(enc.out);
        if (p.video) {
            ASSERT_EQ(lines.size(), 1u) << enc.out;
            EXPECT_EQ(lines[0].rfind("WARNING: The key of track 1 cannot be confirmed in ", 0), 0u) << enc.out;
        } else {
            EXPECT_TRUE(lines.empty()) << enc.out;
        }
    }
}

TEST(mp4_keys_third_party, shaka_cbcs_audio_with_a_wrong_key_fails)
{
    const std::string d = k_media + k_shaka + "encryption-cbcs/";
    if (!fs::exists(d + "bear-640x360-audio.mp4")) {
        GTEST_SKIP() << "the third-party cbcs presentation is not present";
    }
    scratch_dir work;
    const run_result r = run_trevant(
        {"-i", playlist_for(d + "bear-640x360-audio.mp4", work / "a.m3u8"), "--keys", k_shaka_wrong});
    EXPECT_NE(r.out.find("\nvalidation result: FAILED\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("do not read as mp4a"), std::string::npos) << r.out;
    // Its first digits are also those of the key ID; the rest are the key's own.
    expect_no_key_digits(r.out, k_shaka_wrong.substr(33 + 8), "the console");
}

// Shaka's "cenc" E-AC-3 presentation with its clear lead: the video
// decrypts with the key (its slice headers stay clear, so the key cannot
// be confirmed) and decodes without an error.
TEST(mp4_keys_third_party, shaka_cenc_video_with_its_key)
{
    const std::string pl = k_media + k_shaka + "ec3-and-hls-single-segment-mp4-encrypted/bear-640x360-ec3-video.m3u8";
    if (!fs::exists(pl)) {
        GTEST_SKIP() << "the third-party cenc presentation is not present";
    }
    scratch_dir out;
    const run_result r = run_trevant({"-i", pl, "-o", out.str(), "--keys", k_shaka_keys});
    EXPECT_NE(r.out.find("\nvalidation result: PASSED\n"), std::string::npos) << r.out;
    const std::vector<std::string> lines = finding_lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].rfind("WARNING: The key of track 1 cannot be confirmed in ", 0), 0u);
    const std::vector<std::string> files = files_under(out.path());
    ASSERT_EQ(files.size(), 1u);
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string errors = out / "errors.txt";
    const std::string cmd = "ffmpeg -nostdin -v error -i " + trevant_test::shell_quote(out / files[0]) +
                            " -f null - 2>" + trevant_test::shell_quote(errors);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(errors), "") << "the decrypted video decodes without errors";
}

// Shaka's live-profile "cenc" segments (8-byte IVs, the first segment
// clear) as HLS playlists: with the key the audio passes and both outputs
// decode without an error; with a wrong key the audio fails in each
// encrypted segment, by name.
TEST(mp4_keys_third_party, shaka_cenc_live_segments)
{
    const std::string d = k_media + k_shaka + "live-profile-and-encryption/";
    if (!fs::exists(d + "bear-640x360-audio-init.mp4")) {
        GTEST_SKIP() << "the third-party cenc segments are not present";
    }
    scratch_dir work;
    for (const std::string kind : {"audio", "video"}) {
        std::string pl = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:3\n#EXT-X-MAP:URI=\"" + d + "bear-640x360-" +
                         kind + "-init.mp4\"\n";
        for (int i = 1; i <= 3; ++i) {
            pl += "#EXTINF:1.0,\n" + d + "bear-640x360-" + kind + "-" + std::to_string(i) + ".m4s\n";
        }
        write_file(work / (kind + ".m3u8"), pl + "#EXT-X-ENDLIST\n");
    }
    const run_result audio = run_trevant({"-i", work / "audio.m3u8", "-o", work / "out", "--keys", k_shaka_keys});
    EXPECT_NE(audio.out.find("\nvalidation result: PASSED\n"), std::string::npos) << audio.out;
    EXPECT_TRUE(finding_lines(audio.out).empty()) << audio.out;
    const run_result video = run_trevant({"-i", work / "video.m3u8", "-o", work / "out", "--keys", k_shaka_keys});
    EXPECT_NE(video.out.find("\nvalidation result: PASSED\n"), std::string::npos) << video.out;
    const run_result wrong = run_trevant({"-i", work / "audio.m3u8", "--keys", k_shaka_wrong});
    EXPECT_NE(wrong.out.find("\nvalidation result: FAILED\n"), std::string::npos) << wrong.out;
    for (const char* segment : {"bear-640x360-audio-2.m4s", "bear-640x360-audio-3.m4s"}) {
        EXPECT_NE(wrong.out.find("decrypted in " + d + segment + " do not read as mp4a"), std::string::npos)
            << segment << "\n" << wrong.out;
    }
    EXPECT_EQ(wrong.out.find("audio-1.m4s do not read"), std::string::npos) << "the first segment is clear";
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    for (const char* output :
         {"audio_bear-640x360-audio-init_track_id_1.aac", "video_bear-640x360-video-init_track_id_1.264"}) {
        const std::string errors = work / "errors.txt";
        const std::string cmd = "ffmpeg -nostdin -v error -i " +
                                trevant_test::shell_quote(work / "out" + "/" + output) + " -f null - 2>" +
                                trevant_test::shell_quote(errors);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << output;
        EXPECT_EQ(read_file(errors), "") << output << " decodes without errors";
    }
}

}  // namespace
