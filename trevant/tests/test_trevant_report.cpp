// The results a script reads: the JSON report (-j FILE, or -j - for the
// document alone on standard output) with its entries, places and compared
// values, and the failing exit status of -e. Every run through run_trevant
// also has its report checked against its console by the test helper.
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;

const std::string k_data = TREVANT_DATA_DIR;

std::string copy_to(const std::string& from, const std::string& to)
{
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

std::string query(const std::string& path, const std::string& expression)
{
    return trevant_test::json_query(path, expression);
}

// ---------------------------------------------------------------- -e

struct exit_case {
    const char* name;
    std::vector<std::string> args;  // run in a scratch folder holding good.ts, bad.ts and file.txt
    int without_e;
    int with_e;
};

class FailingExitStatus : public testing::TestWithParam<exit_case> {};

// -e changes only the status of a completed run whose verdict is FAILED;
// the set-up errors keep -1 (255) either way.
TEST_P(FailingExitStatus, StatusWithAndWithoutTheSwitch)
{
    const exit_case& c = GetParam();
    scratch_dir dir;
    copy_to(k_data + "/ts/h264_aac.ts", dir / "good.ts");
    trevant_test::write_file(dir / "bad.ts", std::string(1000, 'x'));
    trevant_test::write_file(dir / "file.txt", "x");
    const run_result plain = run_trevant(c.args, dir.str());
    EXPECT_EQ(plain.status, c.without_e);
    std::vector<std::string> with = c.args;
    with.push_back("-e");
    const run_result e = run_trevant(with, dir.str());
    EXPECT_EQ(e.status, c.with_e);
    // The switch changes no console line.
    EXPECT_EQ(e.out, plain.out);
    // Nor does it when it comes first.
    with.pop_back();
    with.insert(with.begin(), "-e");
    EXPECT_EQ(run_trevant(with, dir.str()).status, c.with_e);
}

const exit_case k_exit_cases[] = {
    {"PassingFile", {"-i", "good.ts"}, 0, 0},
    {"FailingFile", {"-i", "bad.ts"}, 0, 65},
    {"FailingSeries", {"-i", "%d.ts"}, 255, 255},  // no 0.ts: nothing found
    {"UnknownSwitch", {"-x"}, 255, 255},
    {"MissingPlaylist", {"-i", "missing.m3u8"}, 255, 255},
    {"MissingFile", {"-i", "missing.ts"}, 255, 255},
    {"NoMode", {"-i", "list"}, 255, 255},
    {"OutputFolderIsAFile", {"-i", "good.ts", "-o", "file.txt"}, 255, 255},
    {"VersionOnly", {"-v"}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingExitStatus, testing::ValuesIn(k_exit_cases),
                         [](const testing::TestParamInfo<exit_case>& info) { return info.param.name; });

// A failing playlist run with -e: 65; its passing twin: 0.
TEST(FailingExitStatusPlaylist, FailedSegmentOfAPlaylist)
{
    scratch_dir dir;
    copy_to(k_data + "/ts/h264_aac.ts", dir / "a.ts");
    trevant_test::write_file(dir / "b.ts", "no packets here");
    trevant_test::write_file(dir / "good.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
    trevant_test::write_file(dir / "bad.m3u8",
                             "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(run_trevant({"-e", "-i", "good.m3u8"}, dir.str()).status, 0);
    const run_result bad = run_trevant({"-e", "-i", "bad.m3u8"}, dir.str());
    EXPECT_EQ(bad.status, 65);
    EXPECT_NE(bad.out.find("\nvalidation result: FAILED\n"), std::string::npos) << bad.out;
}

// ---------------------------------------------------------------- -j

// A report that cannot be written stops the run before anything is
// validated or created.
TEST(JsonReport, UnwritablePathIsRefusedBeforeValidation)
{
    scratch_dir dir;
    copy_to(k_data + "/ts/h264_aac.ts", dir / "good.ts");
    fs::create_directories(dir.path() / "folder");
    for (const std::string& path : {dir / "none/r.json", dir / "folder"}) {
        const run_result r = run_trevant({"-j", path, "-i", "good.ts", "-o", "out", "-e"}, dir.str());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "ERROR: Cannot write the JSON report to " + path + ".\n");
        EXPECT_FALSE(fs::exists(dir.path() / "out")) << "no output folder before the report is known writable";
    }
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

// -j -: the document alone on standard output, whatever the console said.
TEST(JsonReport, StandardOutputHoldsTheDocumentAlone)
{
    scratch_dir dir;
    trevant_test::write_file(dir / "bad.ts", std::string(1000, 'x'));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-j", "-", "-i", "bad.ts"}, std::vector<std::string>{"-i", "bad.ts", "-j", "-"},
          std::vector<std::string>{"-j", "-", "-i", "missing.m3u8", "-s", "x"}}) {
        const run_result r = run_trevant(args, dir.str());
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.front(), '{') << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one document, one line: " << r.out;
        trevant_test::write_file(dir / "doc.json", r.out);
        EXPECT_EQ(query(dir / "doc.json", "d['result'], d['exit_status'], [f['text'] for f in d['findings']]"),
                  std::find(args.begin(), args.end(), "bad.ts") != args.end()
                      ? "('FAILED', 0, [])\n"
                      : "('ERROR', 255, ['ERROR: Command line parsing error.', "
                        "'WARNING: Input file is HLS, -s option will be skipped.', "
                        "'ERROR: Invalid manifest path: missing.m3u8'])\n");
    }
    // The same failing run with -j - and -e: the status is the one -e gives.
    EXPECT_EQ(run_trevant({"-j", "-", "-e", "-i", "bad.ts"}, dir.str()).status, 65);
}

// A segment with a damaged packet: the finding names the playlist, the
// segment, the packet number and its byte offset; the segment entry says
// what it holds (PIDs with stream type and codec) and the playlist entry
// what the playlist is.
TEST(JsonReport, SegmentEntriesAndPacketPlaces)
{
    scratch_dir dir;
    std::string ts = trevant_test::read_file(k_data + "/ts/h264_aac.ts");
    ASSERT_GT(ts.size(), 4u * 188u);
    ts[2 * 188] = 0x00;  // packet 3 loses its sync byte
    trevant_test::write_file(dir / "p/seg_0.ts", ts);
    copy_to(k_data + "/ts/h264_aac.ts", dir / "p/seg_1.ts");
    trevant_test::write_file(dir / "p/list.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                                  "#EXTINF:1.0,\nseg_0.ts\n#EXTINF:1.25,\nseg_1.ts\n"
                                                  "#EXTINF:1,\nmissing.ts\n#EXT-X-ENDLIST\n");
    const std::string json = dir / "r.json";
    const run_result r = run_trevant({"-j", json, "-i", "p/list.m3u8"}, dir.str());
    EXPECT_EQ(r.status, 0);
    // The missing segment is not validated, and the playlist and the run
    // cannot pass with it.
    EXPECT_EQ(query(json, "d['result'], d['input'], d['options']"),
              "('FAILED', 'p/list.m3u8', {'report': '" + json + "', 'failed_exit_status': False})\n");
    EXPECT_EQ(query(json, "[(s['id'], s['properties']['kind'], s['checked'], s.get('not_checked_reason'), "
                          "s['verdict']) for s in d['streams']]"),
              "[('p/list.m3u8', 'media_playlist', True, None, 'FAILED'), "
              "('p/seg_0.ts', 'segment', True, None, 'PASS'), ('p/seg_1.ts', 'segment', True, None, 'PASS'), "
              "('p/missing.ts', 'segment', False, 'cannot be opened', 'NOT VALIDATED')]\n");
    EXPECT_EQ(query(json, "[f['text'] for f in d['streams'][0]['findings']]"),
              "['ERROR: 1 of the 3 segments and init sections of p/list.m3u8 could not be read; they are not "
              "validated.']\n");
    // The damaged packet held the start of the first video picture, so the
    // first picture read is not an IDR one; the segment file (ffmpeg, 25
    // frames/s) begins with an SDT and has its PCRs 80 ms apart.
    EXPECT_EQ(query(json, "[(f['text'], f['severity'], f['where']) for f in d['streams'][1]['findings']]"),
              "[('WARNING: The segment does not begin with a PAT and a PMT: its first two packets are on PIDs 17 "
              "and 0 (RFC 8216 3.2).', 'warning', {'stream': 'p/list.m3u8', 'offset': 0, 'segment': 'p/seg_0.ts', "
              "'packet': 1}), "
              "('WARNING: Packet 3 does not begin with the sync byte 0x47; it is dropped.', 'warning', "
              "{'stream': 'p/list.m3u8', 'offset': 376, 'segment': 'p/seg_0.ts', 'packet': 3}), "
              "('WARNING: The PCR interval of PID 256 exceeds 40 ms 12 times in the segment, up to 80.0 ms at "
              "packet 17 (offset 3008) (ETSI TR 101 290 2.3a).', 'warning', {'stream': 'p/list.m3u8', 'offset': "
              "3008, 'segment': 'p/seg_0.ts', 'packet': 17}), "
              "('WARNING: The first segment of the playlist does not begin with a random access point: its first "
              "video access unit (the PES at packet 20, offset 3572) is not an IDR picture.', 'warning', "
              "{'stream': 'p/list.m3u8', 'offset': 3572, 'segment': 'p/seg_0.ts', 'packet': 20})]\n");
    const std::string size = std::to_string(ts.size());
    const std::string pids = "[(256, '0x1b', 'avc', False), (257, '0x0f', 'aac_adts', False)]";
    EXPECT_EQ(query(json, "[(s['properties'].get('container'), s['properties'].get('index'), "
                          "s['properties'].get('bytes'), "
                          "[(c['pid'], c['stream_type'], c['codec'], c['checked']) for c in s.get('components', [])]) "
                          "for s in d['streams'][1:]]"),
              "[('ts', 0, " + size + ", " + pids + "), ('ts', 1, " + size + ", " + pids + "), "
              "(None, 2, None, [])]\n");
    // Bit rate from the size and the #EXTINF duration.
    EXPECT_EQ(query(json, "d['streams'][2]['properties']['bit_rate'] == round(d['streams'][2]['properties']"
                          "['bytes'] * 8 / 1.25)"),
              "True\n");
    EXPECT_EQ(query(json, "[f['text'] for f in d['streams'][3]['findings']]"),
              "['ERROR: Invalid segment path: p/missing.ts']\n");
}

// A master playlist: its entry with its own checks, then each media
// playlist with the attributes the master gives it; a comparing check
// (CHANNELS against the sample entry) carries both values, and the place of
// a sample-entry finding is the playlist and the segment.
TEST(JsonReport, MasterAttributesAndComparedValues)
{
    scratch_dir dir;
    for (const char* name : {"index.m3u8", "init.mp4", "seg_000.m4s", "seg_001.m4s"}) {
        copy_to(k_data + "/fmp4/h264_eac3/" + name, dir / (std::string("a/") + name));
    }
    // The playlist serves as the rendition and as the variant: its video
    // track fails the rendition's audio CODECS, its audio track the
    // variant's video CODECS, and its audio channel count the CHANNELS.
    trevant_test::write_file(
        dir / "master.m3u8",
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",LANGUAGE=\"en\",CHANNELS=\"9\",URI=\"a/index.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=149600,RESOLUTION=96x64,CODECS=\"avc1.4d500b,ec-3\",AUDIO=\"aud\"\n"
        "a/index.m3u8\n");
    const std::string json = dir / "r.json";
    const run_result r = run_trevant({"-i", "master.m3u8", "-j", json, "-e"}, dir.str());
    EXPECT_EQ(r.status, 65) << r.out;
    EXPECT_EQ(query(json, "[(s['id'], s['properties']['kind'], s['verdict']) for s in d['streams'] "
                          "if s['properties']['kind'] != 'segment']"),
              "[('master.m3u8', 'master_playlist', 'PASS'), ('a/index.m3u8', 'media_playlist', 'FAILED'), "
              "('a/index.m3u8', 'media_playlist', 'FAILED')]\n");
    EXPECT_EQ(query(json, "[{k: s['properties'].get(k) for k in ('type', 'group_id', 'language', 'channels', "
                          "'expected_codecs', 'expected_channels', 'bandwidth', 'width', 'height', 'audio_group')} "
                          "for s in d['streams'] if s['properties']['kind'] == 'media_playlist']"),
              "[{'type': 'AUDIO', 'group_id': 'aud', 'language': 'en', 'channels': 9, 'expected_codecs': 'ec-3', "
              "'expected_channels': '9', 'bandwidth': None, 'width': None, 'height': None, 'audio_group': None}, "
              "{'type': None, 'group_id': None, 'language': None, 'channels': None, 'expected_codecs': "
              "'avc1.4d500b', 'expected_channels': None, 'bandwidth': 149600, 'width': 96, 'height': 64, "
              "'audio_group': 'aud'}]\n");
    // The CHANNELS finding (the sample entries are checked with every file
    // of the playlist): both values, at each file of the rendition's
    // playlist.
    EXPECT_EQ(query(json, "sorted({(f['expected'], f['found'] != '9' and f['found'].isdigit(), f['where']['stream'], "
                          "f['where']['segment']) for s in d['streams'] for f in s['findings'] "
                          "if 'channels attribute' in f['text']})"),
              "[('9', True, 'a/index.m3u8', 'a/init.mp4'), ('9', True, 'a/index.m3u8', 'a/seg_000.m4s'), "
              "('9', True, 'a/index.m3u8', 'a/seg_001.m4s')]\n");
    // The tracks of the fragmented MP4 segments.
    EXPECT_EQ(query(json, "sorted({(c['track_ID'], c['handler'], c['codec'], c.get('channels', 0) > 0, "
                          "c.get('sample_rate'), c.get('width'), c.get('height'), c['checked']) "
                          "for s in d['streams'] for c in s.get('components', [])})"),
              "[(1, 'video', 'avc1', False, None, 96, 64, False), (2, 'audio', 'ec-3', True, 48000, None, None, "
              "True)]\n");
}

// Names and texts that are not clean UTF-8 (quotes, control characters,
// bytes that are no UTF-8 at all) in the input name, the segment URIs and
// the playlist attributes still give a valid document (the helper parses
// it and compares it with the console), with the bad bytes replaced.
TEST(JsonReport, BadBytesStillGiveAValidDocument)
{
    scratch_dir dir;
    const std::string seg = "se\"g\\\t\x01\xff.ts";
    const std::string list = "li\"st\x1b\xc3(.m3u8";
    copy_to(k_data + "/ts/h264_aac.ts", dir / seg);
    trevant_test::write_file(dir / list, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + seg +
                                             "\n#EXTINF:1,\nmi\"ss\x02\xfe.ts\n#EXT-X-ENDLIST\n");
    trevant_test::write_file(dir / "master.m3u8",
                             "#EXTM3U\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\x7f\",NAME=\"n\xff\",LANGUAGE=\"\xe2\x82\","
                             "URI=\"" + list + "\"\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=1x,CODECS=\"avc1,mp4a\xf0\",AUDIO=\"a\x7f\"\n" + list + "\n");
    const std::string json = dir / "r.json";
    for (const std::string& input : {list, std::string("master.m3u8")}) {
        const run_result r = run_trevant({"-j", json, "-i", input}, dir.str());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string ids = query(json, "ascii(sorted({s['id'] for s in d['streams']}))");
        const std::string segments = "'mi\"ss\\x02\\ufffd.ts', 'se\"g\\\\\\t\\x01\\ufffd.ts'";
        if (input == list) {
            EXPECT_EQ(ids, "['li\"st\\x1b\\ufffd(.m3u8', " + segments + "]\n");
        } else {
            EXPECT_NE(ids.find("'master.m3u8'"), std::string::npos) << ids;
        }
        // The same run with the report on standard output.
        const run_result s = run_trevant({"-j", "-", "-i", input}, dir.str());
        trevant_test::write_file(dir / "doc.json", s.out);
        EXPECT_EQ(query(dir / "doc.json", "d['input'] == d['streams'][0]['id'], d['result'] in ('PASS', 'FAILED')"),
                  "(True, True)\n");
    }
}

}  // namespace
