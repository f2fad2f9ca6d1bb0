// The reader of fetched segment files under the DASH and Smooth Streaming
// streams: resources fetched in order through the server object into files
// of the output folder, their boxes handed out as one sequence, a failing
// fetch or a damaged file, the checks printed under the stream's own texts,
// and the file path limit.
#include "box_writer.h"
#include "segment_fetch.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bw::box;
using bw::Bytes;

// A server that answers from a table of resources and records each request.
struct table_server_t : http_server {
    std::map<std::string, Bytes> resources;
    std::vector<std::string> requests;  // "url range -> local"
};

int table_get(http_server* s, const char* url, const char* range, const char* local)
{
    auto* t = static_cast<table_server_t*>(s);
    t->requests.push_back(std::string(url) + " " + (range != nullptr ? range : "-") + " -> " + local);
    const auto it = t->resources.find(url);
    if (it == t->resources.end()) {
        return 7;  // passed through unchanged
    }
    tsup::write_file(local, std::string(it->second.begin(), it->second.end()));
    return 0;
}

const segment_stream_texts_t k_texts = {"src/test_stream", "test_reader != NULL", "No test file to load from",
                                        "No current test file", "Test file"};

// A stream of the resources "r0", "r1", ... up to `count`, each fetched
// into "file_<n>.m4s".
struct test_stream_t : segment_stream_t {
    uint32_t count = 0;
};

int fetch_next(segment_stream_t* s)
{
    auto* t = static_cast<test_stream_t*>(s);
    if (t->counter >= t->count) {
        return 2;
    }
    const std::string path = segment_file_path(s->folder(), "file_" + std::to_string(t->counter) + ".m4s");
    return segment_stream_fetch(s, ("r" + std::to_string(t->counter)).c_str(), nullptr, path);
}

class SegmentFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_segfetch_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = dir.string() + "/";
        server.get = table_get;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<test_stream_t> stream(uint32_t count)
    {
        auto s = std::make_unique<test_stream_t>();
        segment_stream_init(s.get(), &k_texts, fetch_next, &server, out.c_str());
        s->count = count;
        return s;
    }

    // Box types handed out up to the first non-zero result.
    std::vector<std::string> walk(fragment_reader_t* r, int* end)
    {
        std::vector<std::string> types;
        while ((*end = fragment_reader_next_atom(r)) == 0 && types.size() < 100) {
            unsigned char t[4];
            mp4d_demuxer_get_type(r->demuxer, t);
            types.emplace_back(reinterpret_cast<const char*>(t), 4);
        }
        return types;
    }

    fs::path dir;
    std::string out;
    table_server_t server;
};

TEST_F(SegmentFetch, FilesInOrderReadAsOneSequence)
{
    server.resources["r0"] = bw::cat(box("styp", bw::str("msdh")), box("free"));
    server.resources["r1"] = box("skip", bw::zeros(3));
    server.resources["r2"] = bw::cat(box("free"), box("mdat", bw::zeros(5)));
    auto s = stream(3);
    int end = 0;
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> types = walk(s.get(), &end);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(types, (std::vector<std::string>{"styp", "free", "skip", "free", "mdat"}));
    EXPECT_EQ(end, 2);
    EXPECT_EQ(s->counter, 3u);
    EXPECT_EQ(s->demuxer, nullptr);
    EXPECT_EQ(server.requests, (std::vector<std::string>{"r0 - -> " + out + "file_0.m4s", "r1 - -> " + out + "file_1.m4s",
                                                         "r2 - -> " + out + "file_2.m4s"}));
    // The fetched files stay in the output folder.
    EXPECT_EQ(tsup::read_file(dir / "file_1.m4s"), std::string(reinterpret_cast<const char*>(
                                                                    server.resources["r1"].data()),
                                                                server.resources["r1"].size()));
}

TEST_F(SegmentFetch, CurrentFileLoadsAndReportsOffsets)
{
    server.resources["r0"] = bw::cat(box("styp", bw::str("msdh")), box("mdat", Bytes{1, 2, 3, 4}));
    auto s = stream(1);
    ASSERT_EQ(fragment_reader_next_atom(s.get()), 0);
    EXPECT_TRUE(s->is_current(0));
    EXPECT_FALSE(s->is_current(1));
    ASSERT_EQ(fragment_reader_next_atom(s.get()), 0);
    uint64_t offset = 0;
    EXPECT_EQ(fragment_reader_get_offset(s.get(), &offset), 0);
    EXPECT_EQ(offset, 12u);  // the "mdat" follows the 12-byte "styp"
    unsigned char bytes[2] = {};
    EXPECT_EQ(fragment_reader_load(s.get(), 21, 2, bytes), 0);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 3);
}

// Without a current file the checks print the stream's own texts.
TEST_F(SegmentFetch, ChecksCarryTheStreamTexts)
{
    auto s = stream(0);
    unsigned char b = 0;
    uint64_t offset = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fragment_reader_load(s.get(), 0, 1, &b), 1);
    EXPECT_EQ(fragment_reader_get_offset(s.get(), &offset), 1);
    const std::string o = ::testing::internal::GetCapturedStdout();
    const std::string e = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(o, "[DEMUX]: ERROR: No test file to load from\n[DEMUX]: ERROR: No current test file\n");
    EXPECT_NE(e.find("FAILED: src/test_stream: "), std::string::npos) << e;
    EXPECT_NE(e.find(": test_reader != NULL\n"), std::string::npos) << e;
    EXPECT_EQ(fragment_reader_next_atom(s.get()), 2);  // no resource at all
}

TEST_F(SegmentFetch, FetchFailureAndDamagedFile)
{
    server.resources["r0"] = box("free");
    auto s = stream(2);  // "r1" is missing from the server
    int end = 0;
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> types = walk(s.get(), &end);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(types, std::vector<std::string>{"free"});
    EXPECT_EQ(end, 7);  // the server's result
    EXPECT_EQ(s->current, nullptr);

    // A file the file stream refuses (a box that claims more than the
    // file): its failure is the result, and the next file is not fetched.
    server.resources["r0"] = bw::box_sized(400, "moof", bw::zeros(8));
    server.resources["r1"] = box("free");
    server.requests.clear();
    auto d = stream(2);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const std::vector<std::string> damaged = walk(d.get(), &end);
    const std::string o = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(damaged.empty());
    EXPECT_NE(end, 0);
    EXPECT_NE(end, 2);
    EXPECT_EQ(d->counter, 0u);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_NE(o.find("file_0.m4s"), std::string::npos) << o;
}

TEST(SegmentFilePath, FolderAndLimit)
{
    EXPECT_EQ(segment_file_path("o/", "a.m4s"), "o/a.m4s");
    EXPECT_EQ(segment_file_path(nullptr, "a.m4s"), "a.m4s");
    EXPECT_EQ(segment_file_path("o/", std::string(252, 'x')), "o/" + std::string(252, 'x'));
    EXPECT_EQ(segment_file_path("o/", std::string(253, 'x')), "");
}

}  // namespace
