// The DASH stream and movie over the DASH mock server: which files each
// addressing form fetches into the output folder (byte-identical to the
// source segments or their byte ranges), the box sequence a reader sees,
// the movie slots, seeking, safe file names from hostile Representation
// ids, and failures (bad index segment, index entries outside the file,
// missing segments).
#include "test_files.h"
#include "dash_movie.h"
#include "dash_reader.h"
#include "dash_stream.h"
#include "streaming_server.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::box_pos_t;
using tsup::read_file;
using tsup::top_level_boxes;
using tsup::write_file;

const fs::path k_data = VLR_DASH_DATA_DIR;

// Releases a movie through its own destroy slot, because a movie_t is torn down by the function it
// carries and not by delete.
struct movie_deleter {
    void operator()(movie_t* m) const { m->destroy(m); }
};
struct server_deleter {
    void operator()(http_server* s) const { http_server_destroy(s); }
};
struct reader_deleter {
    void operator()(fragment_reader_t* r) const { fragment_reader_destroy(r); }
};
// These owners let an ASSERT that leaves a test early still release the reader, movie and server.
typedef std::unique_ptr<movie_t, movie_deleter> movie_ptr;
typedef std::unique_ptr<http_server, server_deleter> server_ptr;
typedef std::unique_ptr<fragment_reader_t, reader_deleter> reader_ptr;

// Valid only after a successful fragment_reader_next_atom or seek, when the demuxer holds a
// current box. The four type bytes are copied as they are, with no terminator.
std::string box_type(fragment_reader_t* r)
{
    unsigned char t[4];
    mp4d_demuxer_get_type(r->demuxer, t);
    return std::string(reinterpret_cast<char*>(t), 4);
}

class DashStream : public ::testing::Test {
protected:
    // The pid and the test name keep parallel runs and separate tests out of each other's folders.
    // "pres" holds what the mock server serves and "out" receives fetched segments.
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_dash_stream_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier crashed run of the same test, so checks that a file does
        // not exist are not fooled.
        fs::remove_all(dir);
        fs::create_directories(dir / "pres");
        fs::create_directories(dir / "out");
        // The trailing "/" matters because out is passed as a plain prefix string: "…/out/" plus
        // "0_v1_index.m4s" names a file inside the folder.
        out = (dir / "out").string() + "/";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Mock server and movie over the MPD at path.
    void open(const fs::path& mpd)
    {
        // The server is created first because movie_new_from_dash takes it as an argument. An
        // ASSERT here returns only from this helper, not from the calling test.
        http_server* s = nullptr;
        ASSERT_EQ(mockup_dash_server_new(&s, "host", mpd.c_str()), 0);
        server.reset(s);
        movie_t* m = nullptr;
        ASSERT_EQ(movie_new_from_dash(mpd.c_str(), server.get(), &m, out.c_str()), 0);
        movie.reset(m);
    }

    // All top-level box types a reader delivers until its end (result 2).
    std::vector<std::string> read_all(fragment_reader_t* r, int* end_result)
    {
        // Stops at the first nonzero reader result and reports it through end_result: 2 is a clean
        // end and 1 is a failure in these tests.
        std::vector<std::string> types;
        // The 1000-box cap keeps a reader that never ends from hanging the test. -100 marks
        // hitting the cap and differs from every result the tests expect.
        for (int k = 0; k < 1000; ++k) {
            const int err = fragment_reader_next_atom(r);
            if (err != 0) {
                *end_result = err;
                return types;
            }
            types.push_back(box_type(r));
        }
        *end_result = -100;
        return types;
    }

    // Lists every regular file under dir, except those directly in "pres", relative to dir and
    // sorted. A fetch that escaped "out" would show up here as an extra entry.
    std::vector<std::string> out_files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file() && e.path().parent_path() != dir / "pres") {
                names.push_back(fs::relative(e.path(), dir).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    std::string out;
    // Members are destroyed in reverse order, so the movie goes before the server it was built
    // over.
    server_ptr server;
    movie_ptr movie;
};

// MPD over a file with one global "sidx", addressed by SegmentBase.
std::string segment_base_mpd(const std::string& rep_id, const std::string& index_range, const std::string& init_range,
                             const std::string& url = "video.mp4")
{
    // Builds a static MPD with one representation. index_range and init_range are inclusive
    // "first-last" byte ranges, so a sidx at offset 1000 with size 52 gives "1000-1051" and an
    // init range of "0-999".
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n<Period>\n"
           "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.f4000a\">\n"
           "<Representation id=\"" + rep_id + "\" bandwidth=\"25000\" width=\"64\" height=\"48\">\n"
           "<BaseURL>" + url + "</BaseURL>\n"
           "<SegmentBase indexRange=\"" + index_range + "\"><Initialization range=\"" + init_range +
           "\"/></SegmentBase>\n"
           "</Representation>\n</AdaptationSet>\n</Period>\n</MPD>\n";
}

TEST_F(DashStream, SegmentBaseFetchesIndexInitAndEachIndexedRange)
{
    const std::string src = read_file(k_data / "segment_base" / "video.mp4");
    const auto boxes = top_level_boxes(src);
    // The index must be the third box, after ftyp and moov, and at least one more box must follow
    // it.
    ASSERT_GE(boxes.size(), 4u);
    ASSERT_EQ(boxes[2].type, "sidx");
    const uint64_t sidx_first = boxes[2].offset;
    // The index range is inclusive, so its last byte is offset + size - 1.
    const uint64_t sidx_last = boxes[2].offset + boxes[2].size - 1;
    write_file(dir / "pres" / "video.mp4", src);
    write_file(dir / "pres" / "m.mpd", segment_base_mpd("v1", std::to_string(sidx_first) + "-" +
                                                                    std::to_string(sidx_last),
                                                        "0-" + std::to_string(sidx_first - 1)));
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, "ignored", 25000, &raw), 0);
    reader_ptr r(raw);
    int end = 0;
    const std::vector<std::string> types = read_all(r.get(), &end);
    EXPECT_EQ(end, 2);

    // The reader sees the initialization segment, then one moof+mdat per
    // index entry: the source's boxes without the index.
    std::vector<std::string> expected;
    // The reader never delivers the index itself, nor a trailing mfra: it sees the init boxes
    // followed by each fetched range's boxes.
    for (const box_pos_t& b : boxes) {
        if (b.type != "sidx" && b.type != "mfra") {
            expected.push_back(b.type);
        }
    }
    EXPECT_EQ(types, expected);

    // Files are named "<set>_<representation id>_index.m4s" and "_segment_<k>.m4s". Segment 0 is
    // exactly the init range, bytes 0 to sidx_first - 1.
    EXPECT_EQ(read_file(dir / "out" / "0_v1_index.m4s"), src.substr(sidx_first, boxes[2].size));
    EXPECT_EQ(read_file(dir / "out" / "0_v1_segment_0.m4s"), src.substr(0, sidx_first));
    // Media segment k: the k-th indexed range, starting right after the index.
    uint32_t k = 1;
    // Boxes 3 and 4 form the first moof+mdat pair, boxes 5 and 6 the second, and so on. The loop
    // stops at the first box that is not a moof.
    for (size_t b = 3; b + 1 < boxes.size() && boxes[b].type == "moof"; b += 2, ++k) {
        const uint64_t size = boxes[b].size + boxes[b + 1].size;
        EXPECT_EQ(read_file(dir / "out" / ("0_v1_segment_" + std::to_string(k) + ".m4s")),
                  src.substr(boxes[b].offset, size))
            << "segment " << k;
    }
    // k ends at 5 only if exactly four pairs were compared, one for each index entry. No fifth
    // segment may have been fetched.
    EXPECT_EQ(k, 5u);
    EXPECT_FALSE(fs::exists(dir / "out" / "0_v1_segment_5.m4s"));
}

TEST_F(DashStream, SeekWithIndexFetchesTheSegmentHoldingTheTime)
{
    const std::string src = read_file(k_data / "segment_base" / "video.mp4");
    const auto boxes = top_level_boxes(src);
    const uint64_t sidx_first = boxes[2].offset;
    write_file(dir / "pres" / "video.mp4", src);
    write_file(dir / "pres" / "m.mpd",
               segment_base_mpd("v1", std::to_string(sidx_first) + "-" + std::to_string(sidx_first + boxes[2].size - 1),
                                "0-" + std::to_string(sidx_first - 1)));
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 25000, &raw), 0);
    reader_ptr r(raw);
    // Time scale of the index is the track's (10 fps H.264 from ffmpeg:
    // 10240); 1.2 s lies in the third half-second fragment.
    uint64_t found = 0;
    // 12288 is 1.2 s × 10240. Half-second fragments start at 0, 5120 and 10240, so the third one
    // holds the time and found is 10240. That fragment is media segment 3, boxes 7 and 8.
    ASSERT_EQ(fragment_reader_seek(r.get(), 1, 12288, &found), 0);
    EXPECT_EQ(found, 10240u);
    EXPECT_EQ(box_type(r.get()), "moof");
    EXPECT_EQ(read_file(dir / "out" / "0_v1_segment_3.m4s"), src.substr(boxes[7].offset, boxes[7].size + boxes[8].size));
    // Seeking to 0 goes back to the initialization segment.
    ASSERT_EQ(fragment_reader_seek(r.get(), 1, 0, &found), 0);
    // After a seek the current box is the init segment's moov, not its ftyp.
    EXPECT_EQ(box_type(r.get()), "moov");
}

TEST_F(DashStream, TemplateFetchesInitializationAsSegmentZeroThenMedia)
{
    const fs::path pres = k_data / "timeline";
    open(pres / "manifest.mpd");
    uint32_t bitrate = 0;
    // The bit rate of representation index 0 in set 1 is read back so the stream is requested with
    // a bit rate that exists.
    ASSERT_EQ(movie->get_bitrate(movie.get(), 1, 0, &bitrate), 0);
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 1, nullptr, bitrate, &raw), 0);
    reader_ptr r(raw);
    int end = 0;
    const std::vector<std::string> types = read_all(r.get(), &end);
    EXPECT_EQ(end, 2);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], "ftyp");
    EXPECT_EQ(types[1], "moov");
    // The initialization file becomes segment 0. Media chunk k is saved as segment k, and %05d
    // pads its number, e.g. chunk-stream1-00003.m4s.
    EXPECT_EQ(read_file(dir / "out" / "1_1_segment_0.m4s"), read_file(pres / "init-stream1.m4s"));
    for (int k = 1; k <= 5; ++k) {
        char name[32];
        std::snprintf(name, sizeof(name), "chunk-stream1-%05d.m4s", k);
        EXPECT_EQ(read_file(dir / "out" / ("1_1_segment_" + std::to_string(k) + ".m4s")), read_file(pres / name))
            << name;
    }
}

TEST_F(DashStream, SegmentListRangesAreCopiedExactly)
{
    const fs::path pres = k_data / "single_file";
    open(pres / "manifest.mpd");
    fragment_reader_t* raw = nullptr;
    // 24132 must match a representation's bandwidth in that manifest, or no stream is created.
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 24132, &raw), 0);
    reader_ptr r(raw);
    int end = 0;
    read_all(r.get(), &end);
    EXPECT_EQ(end, 2);
    const std::string src = read_file(pres / "manifest-stream0.mp4");
    // substr takes (start, length), so segment 1 is bytes 814 to 2593 (1780 bytes) and segment 4
    // is bytes 4883 to 6032. These offsets must match the ranges in the manifest.
    EXPECT_EQ(read_file(dir / "out" / "0_0_segment_0.m4s"), src.substr(0, 814));
    EXPECT_EQ(read_file(dir / "out" / "0_0_segment_1.m4s"), src.substr(814, 2594 - 814));
    EXPECT_EQ(read_file(dir / "out" / "0_0_segment_4.m4s"), src.substr(4883, 6033 - 4883));
}

TEST_F(DashStream, BaseUrlOnlyIsFetchedOnceWhole)
{
    const std::string src = read_file(k_data / "segment_base" / "video.mp4");
    write_file(dir / "pres" / "video.mp4", src);
    // With no SegmentBase, SegmentList or SegmentTemplate, the whole file is one segment.
    write_file(dir / "pres" / "m.mpd",
               "<MPD><Period><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.f4000a\"><Representation id=\"whole\" bandwidth=\"7\">"
               "<BaseURL>video.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>");
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 7, &raw), 0);
    reader_ptr r(raw);
    int end = 0;
    const std::vector<std::string> types = read_all(r.get(), &end);
    EXPECT_EQ(end, 2);
    // Unlike SegmentBase addressing, every top-level box of the file reaches the reader, the sidx
    // included.
    EXPECT_EQ(types.size(), top_level_boxes(src).size());
    EXPECT_EQ(read_file(dir / "out" / "0_whole_segment_0.m4s"), src);
    EXPECT_FALSE(fs::exists(dir / "out" / "0_whole_segment_1.m4s"));
}

// Three adaptation sets over the same one-track segments.
std::string three_sets_mpd()
{
    // Each of the three sets has "lo" at 1000 bps and "hi" at 2000 bps. A duration of 5120 at
    // timescale 10240 is 0.5 s per segment, and $Number%05d$ from startNumber 1 gives
    // chunk-stream0-00001.m4s.
    std::string m = "<MPD><Period>";
    for (int a = 0; a < 3; ++a) {
        m += "<AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.f4000a\">"
             "<SegmentTemplate initialization=\"init-stream0.m4s\" media=\"chunk-stream0-$Number%05d$.m4s\" "
             "startNumber=\"1\" duration=\"5120\" timescale=\"10240\"/>"
             "<Representation id=\"lo\" bandwidth=\"1000\"/><Representation id=\"hi\" bandwidth=\"2000\"/>"
             "</AdaptationSet>";
    }
    return m + "</Period></MPD>";
}

TEST_F(DashStream, MovieSlots)
{
    // Only the init and two chunks are copied. MissingSegmentFailsTheNextBox copies one chunk less
    // to make the next fetch fail.
    for (const char* f : {"init-stream0.m4s", "chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s"}) {
        write_file(dir / "pres" / f, read_file(k_data / "number" / f));
    }
    write_file(dir / "pres" / "m.mpd", three_sets_mpd());
    open(dir / "pres" / "m.mpd");

    // The movie reports the adaptation-set count, not the init's tracks.
    mp4d_movie_info_t mi{};
    ASSERT_EQ(movie->get_movie_info(movie.get(), &mi), 0);
    EXPECT_EQ(mi.num_tracks, 3u);
    // get_movie_info has already fetched the init of set 0's first representation, "lo", as
    // segment 0.
    EXPECT_TRUE(fs::exists(dir / "out" / "0_lo_segment_0.m4s"));

    uint32_t bitrate = 0;
    // Index 1 of set 2 is "hi". Index 2 is past the two representations and returns 2.
    EXPECT_EQ(movie->get_bitrate(movie.get(), 2, 1, &bitrate), 0);
    EXPECT_EQ(bitrate, 2000u);
    EXPECT_EQ(movie->get_bitrate(movie.get(), 2, 2, &bitrate), 2);

    // Stream information: track_ID 0, name AS<set>; an unknown bit rate
    // falls back to the set's first representation.
    mp4d_stream_info_t si{};
    movie_string_t name;
    // A bit rate of 2000 selects "hi", and its init is fetched under set 2's prefix.
    ASSERT_EQ(movie->get_stream_info(movie.get(), 2, 2000, &si, &name), 0);
    EXPECT_EQ(si.track_id, 0u);
    ASSERT_TRUE(name);
    EXPECT_STREQ(name.get(), "AS2");
    EXPECT_TRUE(fs::exists(dir / "out" / "2_hi_segment_0.m4s"));
    ASSERT_EQ(movie->get_stream_info(movie.get(), 1, 12345, &si, &name), 0);
    EXPECT_STREQ(name.get(), "AS1");
    EXPECT_TRUE(fs::exists(dir / "out" / "1_lo_segment_0.m4s"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(si.codec), 4), "avc1");

    mp4d_sampleentry_t se{};
    // The arguments are track 0, bit rate 1000 ("lo") and sample entry index 1.
    ASSERT_EQ(movie->get_sampleentry(movie.get(), 0, 1000, 1, &se), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(se.dsi_type), 4), "avcC");

    // No representation with that bit rate: no stream.
    testing::internal::CaptureStdout();
    fragment_reader_t* raw = nullptr;
    // Neither 1000 nor 2000 matches 1500, so creation returns 1, leaves raw null and prints the
    // message on stdout.
    EXPECT_EQ(movie->fragment_stream_new(movie.get(), 1, nullptr, 1500, &raw), 1);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(text.find("AdaptationSet 1 has no representation with bitrate = 1500 bps"), std::string::npos) << text;

    // Manifest slots pass the MPD reader's records through.
    dash_mpd_info_t mpd{};
    ASSERT_EQ(movie->get_manifest_info(movie.get(), &mpd), 0);
    EXPECT_EQ(mpd.num_adaptation_sets, 3u);
    dash_adaptation_set_info_t as{};
    ASSERT_EQ(movie->get_manifest_adaptation_info_by_index(movie.get(), 1, &as), 0);
    EXPECT_EQ(as.num_representations, 2u);
    dash_representation_info_t rep{};
    // Representation index 1 of set 1 is the second Representation element, "hi".
    ASSERT_EQ(movie->get_manifest_adaptation_representation_info_by_index(movie.get(), 1, 1, &rep), 0);
    EXPECT_STREQ(rep.id, "hi");
}

TEST_F(DashStream, IndexSegmentThatIsNoSidxFailsCreation)
{
    const std::string src = read_file(k_data / "timeline" / "chunk-stream0-00001.m4s");
    // Bytes 4 to 7 are the first box's type, so the chosen index range starts at a styp box and
    // not a sidx.
    ASSERT_EQ(src.substr(4, 4), "styp");
    write_file(dir / "pres" / "seg.m4s", src);
    write_file(dir / "pres" / "m.mpd", segment_base_mpd("v1", "0-23", "0-10", "seg.m4s"));
    open(dir / "pres" / "m.mpd");
    testing::internal::CaptureStdout();
    fragment_reader_t* raw = nullptr;
    // dash_stream_new is called directly, with set 0 and representation "v1". It fetches the index
    // into "out" under its usual name before checking the first box, which is why that path
    // appears in the message.
    EXPECT_EQ(dash_stream_new(&raw, 0, "v1", (dir / "pres" / "m.mpd").c_str(), server.get(), out.c_str()), 1);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(text.find("Index segment " + out + "0_v1_index.m4s does not begin with a 'sidx' box, found a styp box"),
              std::string::npos)
        << text;
}

TEST_F(DashStream, IndexEntriesPastTheFileFailTheFetch)
{
    // The index claims media after the file's end: the copy of such a range
    // fails and leaves no segment file.
    const std::string src = read_file(k_data / "segment_base" / "video.mp4");
    const auto boxes = top_level_boxes(src);
    // The file stops where boxes[4], the first mdat, would begin, so the index still lists ranges
    // the file does not hold.
    const std::string cut = src.substr(0, boxes[4].offset);  // ftyp moov sidx moof, no mdat
    write_file(dir / "pres" / "video.mp4", cut);
    write_file(dir / "pres" / "m.mpd",
               segment_base_mpd("v1", std::to_string(boxes[2].offset) + "-" +
                                          std::to_string(boxes[2].offset + boxes[2].size - 1),
                                "0-" + std::to_string(boxes[2].offset - 1)));
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    // Creation still succeeds: the range failure only shows up once the reader fetches.
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 25000, &raw), 0);
    reader_ptr r(raw);
    testing::internal::CaptureStdout();
    int end = 0;
    read_all(r.get(), &end);
    testing::internal::GetCapturedStdout();
    // The reader ends with 1, a failure, not 2.
    EXPECT_EQ(end, 1);
    // The second entry starts past the end of the file: no file for it.
    EXPECT_TRUE(fs::exists(dir / "out" / "0_v1_segment_1.m4s"));
    EXPECT_FALSE(fs::exists(dir / "out" / "0_v1_segment_2.m4s"));
}

TEST_F(DashStream, MissingSegmentFailsTheNextBox)
{
    for (const char* f : {"init-stream0.m4s", "chunk-stream0-00001.m4s"}) {
        write_file(dir / "pres" / f, read_file(k_data / "number" / f));
    }
    write_file(dir / "pres" / "m.mpd", three_sets_mpd());
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 1000, &raw), 0);
    reader_ptr r(raw);
    testing::internal::CaptureStdout();
    int end = 0;
    const std::vector<std::string> types = read_all(r.get(), &end);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(end, 1);
    // The failure message names the missing source chunk.
    EXPECT_NE(text.find("chunk-stream0-00002.m4s"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "out" / "0_lo_segment_2.m4s"));
}

// Representation ids that would name other folders if used as they are.
struct id_case_t {
    // name labels the case in test names and output, and id goes into the MPD as it is.
    const char* name;
    const char* id;
};
// gtest uses this overload to print the parameter as its name rather than as raw bytes.
void PrintTo(const id_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class DashStreamIds : public DashStream, public ::testing::WithParamInterface<id_case_t> {};

TEST_P(DashStreamIds, FetchedFilesStayInTheOutputFolder)
{
    const std::string id = GetParam().id;
    // The arguments are set 3 and segment 7.
    const std::string name = dash_stream_file_name(out.c_str(), 3, id.c_str(), 7);
    ASSERT_EQ(name.rfind(out, 0), 0u);
    EXPECT_EQ(name.find('/', out.size()), std::string::npos) << name;
    // Because out ends with "/", fs::path(out).parent_path() is the out folder itself, so the name
    // must sit directly in it.
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(out).parent_path());
    EXPECT_NE(fs::path(name).filename(), "..");

    // A real fetch under that id writes only inside the output folder.
    const std::string src = read_file(k_data / "segment_base" / "video.mp4");
    write_file(dir / "pres" / "video.mp4", src);
    write_file(dir / "pres" / "m.mpd",
               "<MPD><Period><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1.f4000a\"><Representation id=\"" + id +
                   "\" bandwidth=\"7\"><BaseURL>video.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>");
    open(dir / "pres" / "m.mpd");
    fragment_reader_t* raw = nullptr;
    ASSERT_EQ(movie->fragment_stream_new(movie.get(), 0, nullptr, 7, &raw), 0);
    reader_ptr r(raw);
    // One box is enough to make the stream fetch the whole file as segment 0.
    ASSERT_EQ(fragment_reader_next_atom(r.get()), 0);
    const std::vector<std::string> files = out_files();
    // Exactly one file may exist outside "pres", and it must be inside "out" with the set-0 prefix
    // and hold the source bytes.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("out/0_", 0), 0u) << files[0];
    EXPECT_EQ(read_file(dir / files[0]), src);
}

INSTANTIATE_TEST_SUITE_P(Hostile, DashStreamIds,
                         ::testing::Values(id_case_t{"parent_folders", "../../x"}, id_case_t{"subfolder", "a/b"},
                                           id_case_t{"dots", ".."}, id_case_t{"absolute", "/tmp/evil"},
                                           id_case_t{"backslash", "..\\..\\x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DashStreamNames, LongNamesAreRefused)
{
    // A 300-character id gives an empty name, meaning refused. Segment number -1 names the index
    // file, and a null prefix gives a bare file name.
    EXPECT_EQ(dash_stream_file_name("out/", 0, std::string(300, 'a').c_str(), 1), "");
    EXPECT_EQ(dash_stream_file_name("out/", 0, "v1", -1), "out/0_v1_index.m4s");
    EXPECT_EQ(dash_stream_file_name(nullptr, 2, "v1", 0), "2_v1_segment_0.m4s");
}

}  // namespace
