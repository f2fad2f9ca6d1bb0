// I-frame playlists (#EXT-X-I-FRAMES-ONLY, RFC 8216 section 4.3.3.6) over
// presentations ffmpeg makes at test time: a transport stream series with
// AAC beside the video, fragmented MP4 in one file with one fragment per
// GOP, and one with a fragment per frame. The I-frame playlists are
// written here from the frame positions ffprobe lists, as packagers write
// them (ffmpeg 5.1's own iframes_only gives whole segments, or with
// single_file ranges that are not whole packets), both whole and with one
// kind of fault in every range.
#include "trevant_test_util.h"

#include "ffmpeg_frames.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace trevant_test;
using tsup::have_ffmpeg;

constexpr uint64_t k_packet = 188;

// One video frame as ffprobe lists it: where its PES (transport stream)
// or its sample data (MP4) begins in its file, its size and whether it is
// a key frame.
struct frame_t {
    std::string file;
    uint64_t pos = 0;
    uint64_t size = 0;
    bool key = false;
};

// The media of one presentation in a folder: its files, video frames in
// file order, the #EXT-X-MAP line an I-frame playlist of it needs (none
// for TS), the CODECS of the video and a master playlist naming ffmpeg's
// media playlist, to which an I-frame stream can be added.
struct presentation_t {
    std::string dir;
    std::vector<std::string> files;
    std::vector<frame_t> frames;
    std::string map;
    std::string video_codecs;
    std::string master;
};

// The video frames of a file: `ffprobe -show_entries packet=pos,size,flags`
// in its compact form, "packet|size=3129|pos=1191|flags=K_".
std::vector<frame_t> video_frames(const std::string& dir, const std::string& file)
{
    const std::string out = tsup::command_output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,flags -of compact " +
        shell_quote(dir + "/" + file));
    std::vector<frame_t> frames;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("packet|", 0) != 0) {
            continue;
        }
        frame_t f;
        f.file = file;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
            if (key == "pos") {
                f.pos = std::stoull(value);
            } else if (key == "size") {
                f.size = std::stoull(value);
            } else if (key == "flags") {
                f.key = value.find('K') != std::string::npos;
            }
        }
        frames.push_back(f);
    }
    return frames;
}

// The video entry of the CODECS ffmpeg writes in its master playlist.
std::string codecs_in_master(const std::string& master)
{
    const std::string text = read_file(master);
    const size_t at = text.find("CODECS=\"");
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t end = text.find_first_of(",\"", at + 8);
    return text.substr(at + 8, end - at - 8);
}

// "avc1.PPCCLL" from the first "avcC" of a file (RFC 6381 section 3.3).
std::string codecs_in_avcc(const std::string& bytes)
{
    const size_t at = bytes.find("avcC");
    if (at == std::string::npos || at + 8 > bytes.size()) {
        return std::string();
    }
    char text[16];
    std::snprintf(text, sizeof text, "avc1.%02x%02x%02x", uint8_t(bytes[at + 5]), uint8_t(bytes[at + 6]),
                  uint8_t(bytes[at + 7]));
    return text;
}

bool run_ffmpeg(const std::string& dir, const std::string& args)
{
    fs::create_directories(dir);
    const std::string cmd = "cd " + shell_quote(dir) + " && ffmpeg -nostdin -hide_banner -loglevel error -y " + args +
                            " -master_pl_name master.m3u8 index.m3u8 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// H.264 at 160x120, 25 frames a second, a key frame every 25 frames and
// none elsewhere, with B-frames.
const std::string k_video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
const std::string k_h264 = "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 2 -pix_fmt yuv420p ";

enum class source { ts, fmp4_gops, fmp4_frames };

const char* source_name(source s)
{
    switch (s) {
    case source::ts:
        return "ts";
    case source::fmp4_gops:
        return "fmp4_gops";
    case source::fmp4_frames:
        return "fmp4_frames";
    }
    return "";
}

// Makes one presentation in dir; false when ffmpeg or ffprobe fails.
bool make_presentation(source s, const std::string& dir, presentation_t* p)
{
    p->dir = dir;
    bool made = false;
    switch (s) {
    case source::ts:
        // Two segments of two GOPs, AAC beside the video.
        made = run_ffmpeg(dir, k_video + "-f lavfi -i sine=frequency=440:sample_rate=48000 " + k_h264 +
                                   "-c:a aac -b:a 64k -t 4 "
                                   "-f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod "
                                   "-hls_segment_filename seg_%d.ts");
        p->files = {"seg_0.ts", "seg_1.ts"};
        break;
    case source::fmp4_gops:
        // One file, one fragment per GOP.
        made = run_ffmpeg(dir, k_video + k_h264 + "-t 3 -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod "
                                         "-hls_segment_type fmp4 -hls_flags single_file");
        p->files = {"index.m4s"};
        break;
    case source::fmp4_frames:
        // One file, one fragment per frame.
        made = run_ffmpeg(dir, k_video + k_h264 + "-t 2 -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod "
                                         "-hls_segment_type fmp4 -hls_flags single_file "
                                         "-hls_segment_options movflags=+frag_every_frame");
        p->files = {"index.m4s"};
        break;
    }
    if (!made) {
        return false;
    }
    for (const std::string& f : p->files) {
        const std::vector<frame_t> frames = video_frames(dir, f);
        p->frames.insert(p->frames.end(), frames.begin(), frames.end());
    }
    if (s == source::ts) {
        // ffmpeg's master playlist with its CODECS; its BANDWIDTH counts
        // only the rates the encoders were given (the audio's here), so the
        // variant gets one above its measured peak instead: the largest
        // segment over its two seconds, and half as much again.
        p->video_codecs = codecs_in_master(dir + "/master.m3u8");
        uint64_t largest = 0;
        for (const std::string& f : p->files) {
            largest = std::max<uint64_t>(largest, fs::file_size(dir + "/" + f));
        }
        p->master = read_file(dir + "/master.m3u8");
        const size_t at = p->master.find("BANDWIDTH=");
        if (at != std::string::npos) {
            const size_t end = p->master.find_first_not_of("0123456789", at + 10);
            p->master.replace(at + 10, end - (at + 10), std::to_string(largest * 8 * 3 / 4));
        }
    } else {
        // The init section: "ftyp" and "moov", before the first fragment.
        // (ffmpeg 5.1 writes no variant into the master of fragmented MP4.)
        const std::string bytes = read_file(dir + "/index.m4s");
        uint64_t init = 0;
        for (const tsup::box_pos_t& b : tsup::top_level_boxes(bytes)) {
            if (b.type != "ftyp" && b.type != "moov") {
                break;
            }
            init = b.offset + b.size;
        }
        p->map = "#EXT-X-MAP:URI=\"index.m4s\",BYTERANGE=\"" + std::to_string(init) + "@0\"\n";
        p->video_codecs = codecs_in_avcc(bytes.substr(0, init));
        p->master = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\"" + p->video_codecs +
                    "\",RESOLUTION=160x120\nindex.m3u8\n";
    }
    return !p->frames.empty() && !p->video_codecs.empty();
}

// The presentations of this process, each made on first use (test cases
// run one per process under CTest: each makes only the one it needs).
const presentation_t* presentation(source s)
{
    static std::unique_ptr<scratch_dir> root;
    static std::map<source, presentation_t> made;
    static std::map<source, bool> failed;
    if (made.count(s) != 0) {
        return &made[s];
    }
    if (failed[s]) {
        return nullptr;
    }
    if (!root) {
        root = std::make_unique<scratch_dir>();
    }
    presentation_t p;
    if (!make_presentation(s, *root / source_name(s), &p)) {
        failed[s] = true;
        return nullptr;
    }
    return &(made[s] = std::move(p));
}

// One #EXT-X-BYTERANGE record.
struct range_t {
    std::string file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

uint64_t file_size(const presentation_t& p, const std::string& file)
{
    return fs::file_size(p.dir + "/" + file);
}

// Transport stream: the packets of frame i, from the packet that starts
// its PES to the one that starts the next video PES (or the file's end).
range_t ts_frame(const presentation_t& p, size_t i)
{
    const frame_t& f = p.frames[i];
    const bool last = i + 1 == p.frames.size() || p.frames[i + 1].file != f.file;
    const uint64_t end = last ? file_size(p, f.file) : p.frames[i + 1].pos;
    return {f.file, f.pos, end - f.pos};
}

// True when the packet at offset of a file carries the start of a PAT,
// PMT or SDT section (ISO/IEC 13818-1 2.4.4).
bool psi_packet_at(const std::string& bytes, uint64_t offset)
{
    if (offset + k_packet > bytes.size() || uint8_t(bytes[offset]) != 0x47 || (bytes[offset + 1] & 0x40) == 0 ||
        ((bytes[offset + 3] >> 4) & 3) != 1 || bytes[offset + 4] != 0) {
        return false;
    }
    const uint8_t table_id = uint8_t(bytes[offset + 5]);
    return table_id == 0x00 || table_id == 0x02 || table_id == 0x42;
}

// Fragmented MP4: the top-level box that holds or precedes offset.
tsup::box_pos_t box_before(const presentation_t& p, const std::string& file, uint64_t offset, const char* type)
{
    tsup::box_pos_t found{"", 0, 0};
    for (const tsup::box_pos_t& b : tsup::top_level_boxes(read_file(p.dir + "/" + file))) {
        if (b.offset < offset && b.type == type) {
            found = b;
        }
    }
    return found;
}

// How the ranges of a case are cut, one per key frame (or per frame that
// follows one).
enum class cut {
    ts_key_frame,              // the key frame's packets; PAT and PMT from the file start
    ts_key_frame_with_psi,     // the PAT and PMT before the key frame too
    ts_key_frame_short,        // the first half of the key frame's packets
    ts_key_frame_off_packets,  // the key frame's packets shifted by half a packet, less one
    ts_key_frame_mid_packet,   // the key frame's packets, the last one cut in half
    ts_next_frame,             // the frame after the key frame
    ts_frame_before_psi,       // the frame before the key frame's PAT and PMT, up to its end
    mp4_moof_to_sample_end,    // the "moof" to the end of the first sample
    mp4_sidx_to_sample_end,    // the "sidx" before it to the end of the first sample
    mp4_sample_short,          // the "moof" to 100 bytes before the end of the first sample
    mp4_next_fragment,         // the fragment of the frame after the key frame
};

std::vector<range_t> ranges_of(const presentation_t& p, cut c)
{
    std::vector<range_t> ranges;
    std::map<std::string, std::string> bytes;
    for (size_t i = 0; i < p.frames.size(); ++i) {
        const frame_t& f = p.frames[i];
        const bool follows_key = i > 0 && p.frames[i - 1].key && p.frames[i - 1].file == f.file && !f.key;
        const bool pick = c == cut::ts_next_frame || c == cut::mp4_next_fragment ? follows_key : f.key;
        if (!pick) {
            continue;
        }
        const range_t frame = ts_frame(p, i);  // for the transport stream cuts
        const uint64_t sample_end = f.pos + f.size;
        switch (c) {
        case cut::ts_key_frame:
        case cut::ts_next_frame:
            ranges.push_back(frame);
            break;
        case cut::ts_key_frame_with_psi: {
            std::string& file = bytes[f.file];
            if (file.empty()) {
                file = read_file(p.dir + "/" + f.file);
            }
            range_t r = frame;
            while (r.offset >= k_packet && psi_packet_at(file, r.offset - k_packet)) {
                r.offset -= k_packet;
                r.length += k_packet;
            }
            EXPECT_LT(r.offset, frame.offset) << "ffmpeg wrote no PAT and PMT before the key frame at " << f.pos;
            ranges.push_back(r);
            break;
        }
        case cut::ts_key_frame_short:
            ranges.push_back({f.file, frame.offset, frame.length / 2 / k_packet * k_packet});
            break;
        case cut::ts_key_frame_off_packets:
            ranges.push_back({f.file, frame.offset + k_packet / 2, frame.length - k_packet});
            break;
        case cut::ts_key_frame_mid_packet:
            ranges.push_back({f.file, frame.offset, frame.length - k_packet / 2});
            break;
        case cut::ts_frame_before_psi:
            // A range that opens on the last frame of the previous GOP (the
            // key frame's PAT and PMT follow it): none at a file's start.
            if (i > 0 && p.frames[i - 1].file == f.file) {
                const range_t before = ts_frame(p, i - 1);
                ranges.push_back({f.file, before.offset, frame.offset + frame.length - before.offset});
            }
            break;
        case cut::mp4_moof_to_sample_end:
        case cut::mp4_next_fragment: {
            const tsup::box_pos_t moof = box_before(p, f.file, f.pos, "moof");
            ranges.push_back({f.file, moof.offset, sample_end - moof.offset});
            break;
        }
        case cut::mp4_sidx_to_sample_end: {
            const tsup::box_pos_t sidx = box_before(p, f.file, f.pos, "sidx");
            ranges.push_back({f.file, sidx.offset, sample_end - sidx.offset});
            break;
        }
        case cut::mp4_sample_short: {
            const tsup::box_pos_t moof = box_before(p, f.file, f.pos, "moof");
            ranges.push_back({f.file, moof.offset, sample_end - 100 - moof.offset});
            break;
        }
        }
    }
    return ranges;
}

std::string range_text(const range_t& r)
{
    return std::to_string(r.length) + "@" + std::to_string(r.offset) + " of " + r.file;
}

// The one finding each range of a faulty case gives.
enum class finding { none, ts_frame_cut, ts_not_packets, ts_not_random_access, mp4_frame_cut, mp4_not_random_access };

std::string finding_text(finding f, const range_t& r)
{
    switch (f) {
    case finding::none:
        break;
    case finding::ts_frame_cut:
        return "ERROR: The byte range " + range_text(r) +
               " does not hold its frame whole: the frame goes on after the range.";
    case finding::ts_not_packets:
        return "ERROR: The byte range " + range_text(r) + " is not a run of whole 188-byte transport stream packets.";
    case finding::ts_not_random_access:
        return "ERROR: The frame in the byte range " + range_text(r) + " is not a random-access frame.";
    case finding::mp4_frame_cut:
        return "ERROR: The byte range of " + r.file + " does not hold the first frame of track 1 whole.";
    case finding::mp4_not_random_access:
        return "ERROR: The first frame of track 1 in the byte range of " + r.file + " is not a random-access frame.";
    }
    return std::string();
}

// The I-frame playlist of a case: one record per range, each an I-frame
// of one second (a GOP).
std::string iframe_playlist(const presentation_t& p, const std::vector<range_t>& ranges, bool psi_from_map)
{
    // Byte ranges need version 4, an #EXT-X-MAP in an I-frame playlist 5.
    const bool map = psi_from_map || !p.map.empty();
    std::string text = std::string("#EXTM3U\n#EXT-X-VERSION:") + (map ? "5" : "4") +
                       "\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                       "#EXT-X-I-FRAMES-ONLY\n";
    text += p.map;
    if (psi_from_map) {
        // The PAT and PMT at the start of the first segment.
        text += "#EXT-X-MAP:URI=\"" + p.frames.front().file + "\",BYTERANGE=\"" +
                std::to_string(p.frames.front().pos) + "@0\"\n";
    }
    for (const range_t& r : ranges) {
        text += "#EXTINF:1.000,\n#EXT-X-BYTERANGE:" + std::to_string(r.length) + "@" + std::to_string(r.offset) +
                "\n" + r.file + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}

struct iframe_case {
    const char* name;
    source media;
    cut ranges;
    finding expected;           // none: the run passes
    bool psi_from_map = false;  // TS: an #EXT-X-MAP with the PAT and PMT
    // Run on a master playlist that names ffmpeg's media playlist and, in
    // an #EXT-X-I-FRAME-STREAM-INF, the I-frame playlist.
    bool via_master = false;
};

const iframe_case k_cases[] = {
    // Whole I-frames pass, with the PAT and PMT from each place they may
    // come from, and through a master playlist.
    {"ts_psi_from_the_file_start_passes", source::ts, cut::ts_key_frame, finding::none},
    {"ts_psi_in_each_range_passes", source::ts, cut::ts_key_frame_with_psi, finding::none},
    {"ts_psi_from_the_map_passes", source::ts, cut::ts_key_frame, finding::none, true},
    {"ts_master_with_iframe_stream_passes", source::ts, cut::ts_key_frame, finding::none, false, true},
    // The range cuts the "mdat" after the frame, which is expected; it may
    // open on the fragment's "sidx".
    {"fmp4_moof_and_first_sample_pass", source::fmp4_gops, cut::mp4_moof_to_sample_end, finding::none},
    {"fmp4_sidx_moof_and_first_sample_pass", source::fmp4_gops, cut::mp4_sidx_to_sample_end, finding::none},
    {"fmp4_master_with_iframe_stream_passes", source::fmp4_gops, cut::mp4_moof_to_sample_end, finding::none, false,
     true},
    {"fmp4_key_frame_fragments_pass", source::fmp4_frames, cut::mp4_moof_to_sample_end, finding::none},
    // One kind of fault in every range, one finding each.
    {"ts_range_cut_inside_the_iframe_fails", source::ts, cut::ts_key_frame_short, finding::ts_frame_cut},
    {"ts_range_cut_inside_the_iframe_fails_through_the_master", source::ts, cut::ts_key_frame_short,
     finding::ts_frame_cut, false, true},
    {"ts_range_off_the_packet_boundary_fails", source::ts, cut::ts_key_frame_off_packets, finding::ts_not_packets},
    {"ts_range_ending_mid_packet_fails", source::ts, cut::ts_key_frame_mid_packet, finding::ts_not_packets},
    {"ts_range_at_a_non_key_frame_fails", source::ts, cut::ts_next_frame, finding::ts_not_random_access},
    {"ts_range_opening_on_a_frame_before_the_psi_fails", source::ts, cut::ts_frame_before_psi,
     finding::ts_not_random_access},
    {"fmp4_range_stopping_inside_the_sample_fails", source::fmp4_gops, cut::mp4_sample_short,
     finding::mp4_frame_cut},
    {"fmp4_range_at_a_non_key_fragment_fails", source::fmp4_frames, cut::mp4_next_fragment,
     finding::mp4_not_random_access},
};

void PrintTo(const iframe_case& c, std::ostream* os)
{
    *os << c.name;
}

class HlsIframes : public testing::TestWithParam<iframe_case> {};

TEST_P(HlsIframes, VerdictAndFindings)
{
    const iframe_case& c = GetParam();
    if (!have_ffmpeg() || !tsup::have_ffprobe()) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    }
    const presentation_t* p = presentation(c.media);
    ASSERT_NE(p, nullptr) << "ffmpeg could not make the " << source_name(c.media) << " presentation";
    const std::vector<range_t> ranges = ranges_of(*p, c.ranges);
    ASSERT_GE(ranges.size(), 2u) << "too few frames to cut ranges from";
    const std::string name = c.name;
    write_file(p->dir + "/" + name + ".m3u8", iframe_playlist(*p, ranges, c.psi_from_map));
    std::string input = name + ".m3u8";
    if (c.via_master) {
        input = name + "_master.m3u8";
        // BANDWIDTH a little above the largest range over its one-second
        // EXTINF (the PAT and PMT read beside a TS range included), so the
        // bit-rate rules hold.
        uint64_t largest = 0;
        for (const range_t& range : ranges) {
            largest = std::max(largest, range.length);
        }
        const std::string bandwidth = std::to_string((largest + 1000) * 8 * 6 / 5);
        write_file(p->dir + "/" + input, p->master + "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=" + bandwidth + ",CODECS=\"" +
                                             p->video_codecs + "\",RESOLUTION=160x120,URI=\"" + name + ".m3u8\"\n");
    }
    scratch_dir out;
    const run_result r = run_trevant({"-i", input, "-o", out.str()}, p->dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected;
    if (c.expected != finding::none) {
        for (const range_t& range : ranges) {
            expected.push_back(finding_text(c.expected, range));
        }
    }
    // The findings of the I-frame playlist; those of the master's other
    // playlists (the broadcast-profile WARNINGs of ffmpeg's TS segments)
    // are not what this test is about.
    std::string section = r.out;
    if (c.via_master) {
        const size_t from = r.out.find("\n" + name + ".m3u8:\n");
        const size_t to = r.out.find(name + ".m3u8 has been verified.");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
            << "no section of " << name << ".m3u8 in the output:\n"
            << r.out;
        section = r.out.substr(from, to - from);
    }
    EXPECT_EQ(finding_lines(section), expected) << r.out;
    const char* verdict = c.expected == finding::none ? "PASSED" : "FAILED";
    EXPECT_NE(r.out.find(std::string("\nvalidation result: ") + verdict + "\n"), std::string::npos) << r.out;
    if (c.via_master) {
        // The I-frame playlist is validated as one of the master's.
        EXPECT_NE(r.out.find(name + ".m3u8 has been verified."), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, HlsIframes, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<iframe_case>& info) { return info.param.name; });

}  // namespace
