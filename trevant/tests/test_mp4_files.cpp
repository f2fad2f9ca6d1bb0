// The program on fragmented-MP4 HLS presentations: the ffmpeg-made ones of
// data/fmp4 (see make_fmp4.sh) against ffmpeg itself (decoded frames equal,
// E-AC-3 byte-identical), playlists written around them (an init section
// after the first segment, two init sections), AC-4 against the raw AC-4
// file of the same content, and third-party presentations.
#include "testmedia.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::files_under;
using trevant_test::read_file;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using trevant_test::shell_quote;
using trevant_test::write_file;

const std::string k_fmp4 = std::string(TREVANT_DATA_DIR) + "/fmp4/";
const std::string k_passed = "\nvalidation result: PASSED\n";
const std::string k_failed = "\nvalidation result: FAILED\n";

bool have_ffmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

bool ffmpeg(const std::string& args, const std::string& out)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + shell_quote(out) +
                            " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The decoded-frame checksums of the first stream of a kind ("v", "a").
std::vector<std::string> frame_md5s(const std::string& input, const char* kind, const scratch_dir& tmp)
{
    const std::string out = tmp / (fs::path(input).filename().string() + "." + kind + ".framemd5");
    if (!ffmpeg("-i " + shell_quote(input) + " -map 0:" + kind + ":0 -f framemd5", out)) {
        ADD_FAILURE() << "ffmpeg framemd5 failed on " << input;
        return {};
    }
    std::vector<std::string> md5s;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') {
            md5s.push_back(line.substr(line.find_last_of(',') + 1));
        }
    }
    return md5s;
}

// Files joined into one (an init section and its segments).
std::string join(const std::vector<std::string>& parts, const std::string& to)
{
    std::string all;
    for (const std::string& p : parts) {
        all += read_file(p);
    }
    write_file(to, all);
    return to;
}

// The report lines that are neither the walk's frame nor the verdict.
std::vector<std::string> messages(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const bool frame = line.empty() || line == std::string(48, '-') ||
                           line.find("has been verified.") != std::string::npos ||
                           (!line.empty() && line.back() == ':' && line.find(".m3u8") != std::string::npos) ||
                           line.rfind("validation result: ", 0) == 0;
        if (!frame) {
            lines.push_back(line);
        }
    }
    return lines;
}

// ---------------------------------------------------------------------------
// ffmpeg presentations: PASSED, and outputs equal to what ffmpeg takes out

struct ffmpeg_case_t {
    const char* name;
    const char* playlist;            // under data/fmp4
    std::vector<std::string> parts;  // the files ffmpeg reads joined, under data/fmp4
    std::string video;               // output names
    std::string audio;
    bool eac3;
};

const ffmpeg_case_t k_ffmpeg_cases[] = {
    {"h264_aac", "h264_aac/index.m3u8", {"h264_aac/init.mp4", "h264_aac/seg_000.m4s", "h264_aac/seg_001.m4s"},
     "index_init_track_id_1.264", "index_init_track_id_2.aac", false},
    {"h264_eac3", "h264_eac3/index.m3u8", {"h264_eac3/init.mp4", "h264_eac3/seg_000.m4s", "h264_eac3/seg_001.m4s"},
     "index_init_track_id_1.264", "index_init_track_id_2.ec3", true},
    {"h265_aac", "h265_aac/index.m3u8", {"h265_aac/init.mp4", "h265_aac/seg_000.m4s", "h265_aac/seg_001.m4s"},
     "index_init_track_id_1.265", "index_init_track_id_2.aac", false},
    {"single_file_byte_ranges", "single_file/index.m3u8", {"single_file/index.m4s"}, "index_index_track_id_1.264",
     "index_index_track_id_2.aac", false},
    {"master_with_codecs", "master/master.m3u8", {"master/init.mp4", "master/seg_000.m4s", "master/seg_001.m4s"},
     "index_init_track_id_1.264", "index_init_track_id_2.ec3", true},
};

class mp4_ffmpeg_test : public ::testing::TestWithParam<ffmpeg_case_t> {};

TEST_P(mp4_ffmpeg_test, passes_and_outputs_match_ffmpeg)
{
    const ffmpeg_case_t& c = GetParam();
    scratch_dir out;
    const run_result r = run_trevant({"-i", k_fmp4 + c.playlist, "-o", out.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.size() >= k_passed.size() && r.out.substr(r.out.size() - k_passed.size()) == k_passed)
        << r.out;
    EXPECT_EQ(messages(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(files_under(out.path()), (std::vector<std::string>{c.video, c.audio}));
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed: the output comparisons need it";
    }
    scratch_dir tmp;
    std::vector<std::string> parts;
    for (const std::string& p : c.parts) {
        parts.push_back(k_fmp4 + p);
    }
    const std::string whole = join(parts, tmp / "whole.mp4");
    const std::vector<std::string> video = frame_md5s(out / c.video, "v", tmp);
    EXPECT_FALSE(video.empty());
    EXPECT_EQ(video, frame_md5s(whole, "v", tmp));
    if (c.eac3) {
        const std::string ref = tmp / "ref.ec3";
        ASSERT_TRUE(ffmpeg("-i " + shell_quote(whole) + " -map 0:a -c copy -f eac3", ref));
        EXPECT_TRUE(read_file(out / c.audio) == read_file(ref)) << "E-AC-3 output differs from ffmpeg's copy";
    } else {
        const std::vector<std::string> audio = frame_md5s(out / c.audio, "a", tmp);
        EXPECT_FALSE(audio.empty());
        EXPECT_EQ(audio, frame_md5s(whole, "a", tmp));
    }
}

INSTANTIATE_TEST_SUITE_P(presentations, mp4_ffmpeg_test, ::testing::ValuesIn(k_ffmpeg_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Playlists written around the ffmpeg segments

const std::string k_head = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n";

std::string map_line(const std::string& uri)
{
    return "#EXT-X-MAP:URI=\"" + uri + "\"\n";
}

std::string media_line(const std::string& uri)
{
    return "#EXTINF:1.0,\n" + uri + "\n";
}

// URIs of a playlist are relative to its folder: the files it names are
// linked in beside it.
void link_in(const scratch_dir& dir, const std::string& target, const std::string& name)
{
    fs::create_symlink(target, dir / name);
}

// A media segment listed before the #EXT-X-MAP fails alone; the rest of
// the playlist validates.
TEST(mp4_playlists, media_segment_before_the_init_section_fails_that_segment)
{
    scratch_dir dir;
    for (const char* name : {"init.mp4", "seg_000.m4s", "seg_001.m4s"}) {
        link_in(dir, k_fmp4 + "h264_aac/" + name, name);
    }
    write_file(dir / "pl.m3u8", k_head + media_line("seg_000.m4s") + map_line("init.mp4") + media_line("seg_000.m4s") +
                                    media_line("seg_001.m4s") + "#EXT-X-ENDLIST\n");
    scratch_dir out;
    const run_result r = run_trevant({"-i", dir / "pl.m3u8", "-o", out.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(messages(r.out), (std::vector<std::string>{"ERROR: " + (dir / "seg_000.m4s") +
                                                          " comes before any #EXT-X-MAP init section; "
                                                          "it is not validated."}))
        << r.out;
    EXPECT_NE(r.out.find(k_failed), std::string::npos);
    EXPECT_EQ(files_under(out.path()), (std::vector<std::string>{"pl_init_track_id_1.264", "pl_init_track_id_2.aac"}));
}

// Two init sections: each one's tracks go to files named after it, and
// each file holds only the samples of its own presentation.
TEST(mp4_playlists, two_init_sections_write_files_named_after_each)
{
    scratch_dir dir;
    const std::string a = k_fmp4 + "h264_aac/";
    const std::string b = k_fmp4 + "h264_eac3/";
    link_in(dir, a + "init.mp4", "init_a.mp4");
    link_in(dir, b + "init.mp4", "init_b.mp4");
    for (const char* name : {"seg_000.m4s", "seg_001.m4s"}) {
        link_in(dir, a + name, std::string("a_") + name);
        link_in(dir, b + name, std::string("b_") + name);
    }
    write_file(dir / "pl.m3u8", k_head + map_line("init_a.mp4") + media_line("a_seg_000.m4s") +
                                    media_line("a_seg_001.m4s") + map_line("init_b.mp4") +
                                    media_line("b_seg_000.m4s") + media_line("b_seg_001.m4s") + "#EXT-X-ENDLIST\n");
    scratch_dir out;
    const run_result r = run_trevant({"-i", dir / "pl.m3u8", "-o", out.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(k_passed), std::string::npos) << r.out;
    EXPECT_EQ(files_under(out.path()),
              (std::vector<std::string>{"pl_init_a_track_id_1.264", "pl_init_a_track_id_2.aac",
                                        "pl_init_b_track_id_1.264", "pl_init_b_track_id_2.ec3"}));
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed: the output comparisons need it";
    }
    scratch_dir tmp;
    const std::string whole_b = join({b + "init.mp4", b + "seg_000.m4s", b + "seg_001.m4s"}, tmp / "b.mp4");
    const std::string ref = tmp / "ref.ec3";
    ASSERT_TRUE(ffmpeg("-i " + shell_quote(whole_b) + " -map 0:a -c copy -f eac3", ref));
    EXPECT_TRUE(read_file(out / "pl_init_b_track_id_2.ec3") == read_file(ref));
    const std::string whole_a = join({a + "init.mp4", a + "seg_000.m4s", a + "seg_001.m4s"}, tmp / "a.mp4");
    EXPECT_EQ(frame_md5s(out / "pl_init_a_track_id_1.264", "v", tmp), frame_md5s(whole_a, "v", tmp));
}

// The AC-4 track of a fragmented file becomes sync frames whose payloads
// are the frames of the raw AC-4 file of the same content.
TEST(mp4_playlists, ac4_output_is_sync_frames_of_the_samples)
{
    VLR_TESTMEDIA_OR_SKIP(mp4, "androidx-media/media/mp4/sample_ac4_fragmented.mp4");
    VLR_TESTMEDIA_OR_SKIP(raw, "androidx-media/media/ts/sample.ac4");
    scratch_dir dir;
    link_in(dir, mp4, "sample_ac4_fragmented.mp4");
    write_file(dir / "pl.m3u8", k_head + map_line("sample_ac4_fragmented.mp4") + "#EXT-X-ENDLIST\n");
    scratch_dir out;
    const run_result r = run_trevant({"-i", dir / "pl.m3u8", "-o", out.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(k_passed), std::string::npos) << r.out;
    const std::string ours = read_file(out / "pl_sample_ac4_fragmented_track_id_1.ac4");
    ASSERT_GE(ours.size(), 7u);
    EXPECT_EQ(ours.substr(0, 4), std::string("\xAC\x40\xFF\xFF", 4));
    // Frame payloads of a sync-frame stream (16-bit or 24-bit sizes, with
    // or without CRC).
    auto frames = [](const std::string& s) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i + 4 <= s.size()) {
            const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
            if (b(0) != 0xAC || (b(1) != 0x40 && b(1) != 0x41)) {
                ADD_FAILURE() << "no sync word at " << i;
                break;
            }
            size_t size = (size_t(b(2)) << 8) | b(3);
            size_t header = 4;
            if (size == 0xFFFF) {
                size = (size_t(b(4)) << 16) | (size_t(b(5)) << 8) | b(6);
                header = 7;
            }
            out.push_back(s.substr(i + header, size));
            i += header + size + (b(1) == 0x41 ? 2 : 0);
        }
        return out;
    };
    const std::vector<std::string> ours_frames = frames(ours);
    EXPECT_EQ(ours_frames.size(), 19u);
    EXPECT_EQ(ours_frames, frames(read_file(raw)));
}

// ---------------------------------------------------------------------------
// Third-party presentations

struct third_party_case_t {
    const char* name;      // the verdict and its reason
    const char* playlist;  // under the test media folder
    const char* verdict;   // "PASSED", "FAILED" or "NOT VALIDATED"
    // The distinct message lines, in the order they first appear (paths
    // made relative to the media folder).
    std::vector<std::string> messages;
};

const char* const k_p = "shaka-packager/app/test/testdata/";

const std::string k_encrypted_track =
    "WARNING: The samples of track 1 that use its protected sample entry are not checked: encrypted (no key given).";

std::string sample_aes(const std::string& segment)
{
    return "WARNING: The samples of " + std::string(k_p) + segment +
           " are not checked: encrypted (METHOD=SAMPLE-AES, no key given).";
}

const third_party_case_t k_third_party[] = {
    // Shaka Packager HDR-video profile 8, ranged segments without offsets.
    {"shaka_hdr_profile_8_media_passes",
     "shaka-packager/app/test/testdata/velor-vision-profile-8-supplemental-codecs/stream_0.m3u8", "PASSED", {}},
    // Its master names the HDR-video codec only in SUPPLEMENTAL-CODECS,
    // which is read beside CODECS. Its BANDWIDTH is the bit rate of its
    // largest segment, while the run of that segment and the 0.017 s one
    // after it (2.019 s, within 0.5 to 1.5 target durations plus 0.5 s) is
    // a little faster.
    {"shaka_hdr_profile_8_master_with_supplemental_codecs_fails_for_bandwidth_below_the_peak",
     "shaka-packager/app/test/testdata/velor-vision-profile-8-supplemental-codecs/output.m3u8", "FAILED",
     {"ERROR: The measured peak segment bit rate 809835 bit/s of the variant is above its BANDWIDTH 807837 (RFC 8216 "
      "4.3.4.2)."}},
    // Its second variant names lmh1.08 (backward compatible) without the
    // hvc1 base layer in its CODECS.
    // Its first variant names hvc1 alone, without the HDR-video entry.
    // Its BANDWIDTH falls below the peak as above's does.
    {"shaka_hdr_profile_8_encrypted_master_fails_for_lmh1_without_hvc1_and_hvc1_without_lmh1",
     "shaka-packager/app/test/testdata/velor-vision-profile-8-with-encryption/output.m3u8", "FAILED",
     {"ERROR: Backward-compatible Velor Vision stream was indicated in the CODECS string of #EXT-X-STREAM-INF but, "
      "meanwhile, SDR fourcc code is missing.",
      "[SV]   : ERROR: Missing lmhe or lmh1 in the CODECS (or SUPPLEMENTAL-CODECS) string in master manifest.",
      k_encrypted_track,
      "ERROR: The measured peak segment bit rate 820802 bit/s of the variant is above its BANDWIDTH 818598 (RFC 8216 "
      "4.3.4.2)."}},
    {"shaka_avc_ac3_master_passes", "shaka-packager/app/test/testdata/avc-ac3-ts-to-mp4/output.m3u8", "PASSED", {}},
    // I-frame playlists cut the "mdat" after the key frame, by design.
    {"shaka_fmp4_iframes_pass_with_the_mdat_cut",
     "shaka-packager/app/test/testdata/avc-ac3-ts-to-mp4/bear-640x360-ac3-video-iframe.m3u8", "PASSED", {}},
    // Transport stream I-frame ranges: the PAT and PMT come from the start
    // of each file.
    {"shaka_ts_iframes_pass_with_psi_from_the_file_start",
     "shaka-packager/app/test/testdata/avc-ac3-ts/bear-640x360-ac3-video-iframe.m3u8", "PASSED", {}},
    // Encrypted with a clear lead: two sample entries in one "stsd"; its
    // one segment uses the clear entry (sample_description_index 2) and is
    // checked whole.
    {"shaka_hdr10_clear_lead_segment_passes", "shaka-packager/app/test/testdata/hdr10-with-encryption/stream_0.m3u8",
     "PASSED", {}},
    {"shaka_cenc_video_clear_lead_passes_encrypted_samples_not_checked",
     "shaka-packager/app/test/testdata/ec3-and-hls-single-segment-mp4-encrypted/bear-640x360-ec3-video.m3u8",
     "PASSED", {k_encrypted_track}},
    {"shaka_cenc_iframes_pass_encrypted_samples_not_checked",
     "shaka-packager/app/test/testdata/ec3-and-hls-single-segment-mp4-encrypted/bear-640x360-ec3-video-iframe.m3u8",
     "PASSED", {k_encrypted_track}},
    // SAMPLE-AES transport streams: containers checked, samples not.
    {"shaka_sample_aes_ts_passes_samples_not_checked",
     "shaka-packager/app/test/testdata/avc-ac3-ts-with-encryption/output.m3u8", "PASSED",
     {"#EXT-X-DISCONTINUITY", sample_aes("avc-ac3-ts-with-encryption/bear-640x360-ac3-audio-2.ts"),
      sample_aes("avc-ac3-ts-with-encryption/bear-640x360-ac3-audio-3.ts"),
      sample_aes("avc-ac3-ts-with-encryption/bear-640x360-ac3-video-2.ts"),
      sample_aes("avc-ac3-ts-with-encryption/bear-640x360-ac3-video-3.ts")}},
    // SAMPLE-AES packed E-AC-3: the clear first segment is 44.1 kHz, which
    // the E-AC-3 checks refuse.
    {"shaka_sample_aes_packed_ec3_fails_for_its_44100_hz_clear_lead",
     "shaka-packager/app/test/testdata/ec3-packed-audio-encrypted/bear-640x360-ec3-audio.m3u8", "FAILED",
     {"ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.", "#EXT-X-DISCONTINUITY",
      sample_aes("ec3-packed-audio-encrypted/bear-640x360-ec3-audio-2.ec3"),
      sample_aes("ec3-packed-audio-encrypted/bear-640x360-ec3-audio-3.ec3")}},
    // shaka-player's HDR-video manifests come without their media.
    {"shaka_player_hdr_profile_8_1_without_media_is_not_validated", "shaka-player/hdrv-p8-1-hevc/master.m3u8",
     "NOT VALIDATED",
     {"ERROR: Invalid segment path: shaka-player/hdrv-p8-1-hevc/media-video-hvc1-lmh1-db1p-1.mp4",
      "ERROR: 37 of the 37 segments and init sections of shaka-player/hdrv-p8-1-hevc/media.m3u8 could not be read; "
      "they are not validated."}},
    {"androidx_cmaf_master_passes", "androidx-media/media/cmaf/multi-segment/playlist.m3u8", "PASSED", {}},
    {"androidx_hevc_aac_passes", "androidx-media/media/hls/multi-segment/playlist.m3u8", "PASSED", {}},
};

class mp4_third_party_test : public ::testing::TestWithParam<third_party_case_t> {};

TEST_P(mp4_third_party_test, verdict_and_messages)
{
    const third_party_case_t& c = GetParam();
    VLR_TESTMEDIA_OR_SKIP(playlist, c.playlist);
    scratch_dir out;
    const run_result r = run_trevant({"-i", playlist, "-o", out.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("\nvalidation result: ") + c.verdict + "\n"), std::string::npos) << r.out;
    std::vector<std::string> distinct;
    const std::string media = tsup::testmedia_dir().string() + "/";
    for (std::string line : messages(r.out)) {
        for (size_t at = line.find(media); at != std::string::npos; at = line.find(media)) {
            line.erase(at, media.size());
        }
        if (std::find(distinct.begin(), distinct.end(), line) == distinct.end() && line.rfind("  ", 0) != 0) {
            distinct.push_back(line);
        }
    }
    EXPECT_EQ(distinct, c.messages) << r.out;
}

INSTANTIATE_TEST_SUITE_P(presentations, mp4_third_party_test, ::testing::ValuesIn(k_third_party),
                         [](const auto& info) { return std::string(info.param.name); });

// An I-frame variant's BANDWIDTH is compared with the peak segment bit rate
// of its I-frame playlist (each range's size over its #EXTINF): Shaka's
// 217180 passes (the peak is 175972 bit/s), a lower one fails.
TEST(mp4_third_party, iframe_variant_bandwidth_against_the_measured_peak)
{
    VLR_TESTMEDIA_OR_SKIP(master, std::string(k_p) + "avc-ac3-ts/output.m3u8");
    scratch_dir work;
    fs::copy(master.parent_path(), work.path() / "p");
    // The copies keep the media folder's read-only modes.
    fs::permissions(work.path() / "p", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(work.path() / "p/output.m3u8", fs::perms::owner_write, fs::perm_options::add);
    const std::string text = read_file((work.path() / "p/output.m3u8").string());
    const size_t at = text.find("BANDWIDTH=217180,");
    ASSERT_NE(at, std::string::npos);
    for (const auto& [bandwidth, verdict] :
         std::vector<std::pair<std::string, std::string>>{{"217180", "PASSED"}, {"150000", "FAILED"}}) {
        write_file(work / "p/output.m3u8", std::string(text).replace(at + 10, 6, bandwidth));
        const run_result r = run_trevant({"-i", "p/output.m3u8"}, work.str());
        EXPECT_NE(r.out.find("\nvalidation result: " + verdict + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ERROR: The measured peak segment bit rate 175972 bit/s of the variant is above its "
                             "BANDWIDTH 150000 (RFC 8216 4.3.4.2).\n") != std::string::npos,
                  verdict == "FAILED")
            << r.out;
    }
}

// HEVC and AAC of a third-party presentation decode to the frames ffmpeg
// decodes from the joined init section and segments.
TEST(mp4_third_party, hevc_and_aac_outputs_decode_like_the_source)
{
    VLR_TESTMEDIA_OR_SKIP(folder, "androidx-media/media/hls/multi-segment/playlist.m3u8");
    const std::string d = folder.parent_path().string() + "/";
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    scratch_dir out;
    const run_result r = run_trevant({"-i", d + "playlist.m3u8", "-o", out.str()});
    ASSERT_NE(r.out.find(k_passed), std::string::npos) << r.out;
    scratch_dir tmp;
    const std::string whole = join({d + "init.mp4", d + "playlist0.m4s", d + "playlist1.m4s"}, tmp / "whole.mp4");
    const std::vector<std::string> video = frame_md5s(out / "playlist_init_track_id_1.265", "v", tmp);
    EXPECT_FALSE(video.empty());
    EXPECT_EQ(video, frame_md5s(whole, "v", tmp));
    EXPECT_EQ(frame_md5s(out / "playlist_init_track_id_2.aac", "a", tmp), frame_md5s(whole, "a", tmp));
}

}  // namespace
