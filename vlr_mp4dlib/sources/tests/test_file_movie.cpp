// The movie of a local file: queries on its "moov", bit rates and
// independent fragment readers.
#include "file_movie.h"
#include "mp4_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace fx;
namespace fs = std::filesystem;

namespace {

// A movie_t is released through its own destroy slot, not delete.
struct movie_deleter {
    void operator()(movie_t* m) const { m->destroy(m); }
};
using movie_ptr = std::unique_ptr<movie_t, movie_deleter>;

// Uses EXPECT, so a creation failure is recorded but the pointer, possibly null, is still
// returned.
movie_ptr open_movie(const std::string& path)
{
    movie_t* m = nullptr;
    EXPECT_EQ(movie_new_from_file(path.c_str(), &m), 0);
    return movie_ptr(m);
}

std::string data_file(const char* name)
{
    return std::string(VLR_TEST_DATA_DIR) + "/" + name;
}

std::string type_of(fragment_reader_t* r)
{
    unsigned char t[4];
    mp4d_demuxer_get_type(r->demuxer, t);
    return std::string(reinterpret_cast<const char*>(t), 4);
}

TEST(FileMovie, SlotsAndSingleBitrate)
{
    movie_ptr m = open_movie(data_file("plain.mp4"));
    // A file movie fills the movie-info slot but leaves the protected-content and manifest slots
    // null.
    EXPECT_NE(m->get_movie_info, nullptr);
    EXPECT_EQ(m->get_protected_info, nullptr);
    EXPECT_EQ(m->get_manifest_info, nullptr);
    // rate starts at 77 to prove the call writes 0. A local file has one bit-rate entry, so index
    // 1 returns 2.
    uint32_t rate = 77;
    EXPECT_EQ(m->get_bitrate(m.get(), 0, 0, &rate), 0);
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(m->get_bitrate(m.get(), 0, 1, &rate), 2);
}

TEST(FileMovie, MovieAtTheEndBehindMediaData)
{
    // plain.mp4 is ftyp, free, mdat, moov: the source skips the mdat.
    movie_ptr m = open_movie(data_file("plain.mp4"));
    mp4d_movie_info_t mi;
    ASSERT_EQ(m->get_movie_info(m.get(), &mi), 0);
    EXPECT_EQ(mi.num_tracks, 2u);
    mp4d_stream_info_t si;
    // name starts as a one-character string to prove the call sets it to null.
    movie_string_t name(new char[2]{'x', 0});
    ASSERT_EQ(m->get_stream_info(m.get(), 1, 0, &si, &name), 0);
    EXPECT_EQ(name, nullptr) << "a local file has no stream names";
    // Stream index 1 maps to track_ID 2.
    EXPECT_EQ(si.track_id, 2u);
    mp4d_sampleentry_t se;
    ASSERT_EQ(m->get_sampleentry(m.get(), 0, 0, 1, &se), 0);
    EXPECT_EQ(se.has_avcC, 1u);
    // Queries repeat in any order on the same "moov".
    ASSERT_EQ(m->get_movie_info(m.get(), &mi), 0);
    EXPECT_EQ(mi.num_tracks, 2u);
}

TEST(FileMovie, FragmentedFileTracksComeFromTheMovieBox)
{
    movie_ptr m = open_movie(data_file("fragmented.mp4"));
    mp4d_stream_info_t si;
    ASSERT_EQ(m->get_stream_info(m.get(), 0, 0, &si, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(si.codec), 4), "avc1");
    mp4d_sampleentry_t se;
    ASSERT_EQ(m->get_sampleentry(m.get(), 1, 0, 1, &se), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(se.dsi_type), 4), "esds");
}

TEST(FileMovie, FragmentReadersAreIndependent)
{
    movie_ptr m = open_movie(data_file("fragmented.mp4"));
    fragment_reader_t* a = nullptr;
    fragment_reader_t* b = nullptr;
    // -999 wraps to a large unsigned track number, and creation still succeeds.
    ASSERT_EQ(m->fragment_stream_new(m.get(), static_cast<uint32_t>(-999), nullptr, 0, &a), 0);
    ASSERT_EQ(m->fragment_stream_new(m.get(), 0, nullptr, 0, &b), 0);
    ASSERT_EQ(fragment_reader_next_atom(a), 0);
    ASSERT_EQ(fragment_reader_next_atom(a), 0);
    // Three boxes in, reader a is at the first moof, after ftyp and moov.
    ASSERT_EQ(fragment_reader_next_atom(a), 0);
    EXPECT_EQ(type_of(a), "moof");
    ASSERT_EQ(fragment_reader_next_atom(b), 0);
    EXPECT_EQ(type_of(b), "ftyp") << "a new reader starts before the first box";
    mp4d_movie_info_t mi;
    ASSERT_EQ(m->get_movie_info(m.get(), &mi), 0) << "the movie's own source is unaffected";
    ASSERT_EQ(fragment_reader_next_atom(a), 0);
    // a resumes where it stopped even though b and the movie query read the same file.
    EXPECT_EQ(type_of(a), "mdat");
    fragment_reader_destroy(a);
    fragment_reader_destroy(b);
}

TEST(FileMovie, MissingMovieBox)
{
    const fs::path p = fs::temp_directory_path() / ("vlr_nomoov_" + std::to_string(::getpid()) + ".mp4");
    {
        // The file holds ftyp and a 10-byte mdat, but no moov.
        const Bytes b = cat(ftyp("isom", 0, {}), box("mdat", zeros(10)));
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    movie_ptr m = open_movie(p.string());
    mp4d_movie_info_t mi;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The first query fails with 1, prints the demuxer error on stdout and a check message on
    // stderr.
    EXPECT_EQ(m->get_movie_info(m.get(), &mi), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[DEMUX]: ERROR: " + p.string() + ": Missing 'moov' box\n");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("FAILED: src/file_movie: "), std::string::npos);
    // The source stays open: later queries get the demuxer's answers.
    EXPECT_EQ(m->get_movie_info(m.get(), &mi), 3);
    mp4d_stream_info_t si;
    EXPECT_EQ(m->get_stream_info(m.get(), 0, 0, &si, nullptr), 3);
    mp4d_sampleentry_t se;
    EXPECT_EQ(m->get_sampleentry(m.get(), 0, 0, 1, &se), 7);
    fs::remove(p);

    // A file that cannot be opened: every query tries again.
    movie_ptr missing = open_movie((fs::temp_directory_path() / "vlr_no_such_file.mp4").string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(missing->get_movie_info(missing.get(), &mi), 1);
    EXPECT_EQ(missing->get_movie_info(missing.get(), &mi), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // find and rfind differ only if the message appears at least twice, one per query.
    EXPECT_NE(out.find("Failed to open input file"), out.rfind("Failed to open input file")) << out;
}

}  // namespace
