// The PIFF stream and movie: fragments of an ffmpeg-made Smooth Streaming
// presentation fetched through the DASH mock server (which serves the files
// beside the manifest by their relative names) into the output folder under
// both file name forms, read as one sequence of boxes; seeks; fragments cut
// short or missing; stream names that would leave the folder; the movie's
// slots.
#include "manifest_reader.h"
#include "piff_movie.h"
#include "piff_stream.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::write_file;

// The unchanged presentation folder; tests that alter its files first copy it with
// copy_presentation, so this tree is only ever read.
const fs::path k_ss = fs::path(VLR_SMOOTH_DATA_DIR) / "ss";

// Each deleter hands its handle back through that handle's own destroy function, so an ASSERT that
// leaves a test early still frees the server, reader or movie.
struct server_deleter {
    void operator()(http_server* s) const { http_server_destroy(s); }
};
using server_ptr = std::unique_ptr<http_server, server_deleter>;
struct reader_deleter {
    void operator()(fragment_reader_t* r) const { fragment_reader_destroy(r); }
};
using reader_ptr = std::unique_ptr<fragment_reader_t, reader_deleter>;
struct movie_deleter {
    // unique_ptr skips the deleter for a null pointer, so a movie that was never created never
    // reaches m->destroy.
    void operator()(movie_t* m) const { m->destroy(m); }
};
using movie_ptr = std::unique_ptr<movie_t, movie_deleter>;

// Each test gets its own folder, named from the process id and the test name, so tests never see
// one another's fetched fragments; TearDown removes it again.
class PiffStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_piff_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run that had the same process id and test name.
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        // out ends in a slash because piff_stream_file_name joins the folder and the file name as
        // they are, as "o/" shows in the file name test.
        out = (dir / "out").string() + "/";
    }
    void TearDown() override { fs::remove_all(dir); }

    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a helper that returns a value;
    // on failure s stays null and the returned pointer is empty.
    server_ptr mock(const fs::path& manifest)
    {
        http_server* s = nullptr;
        EXPECT_EQ(mockup_dash_server_new(&s, "mock.host", manifest.c_str()), 0);
        return server_ptr(s);
    }

    // Opens the stream, quietly (the mock prints every request).
    reader_ptr open(const fs::path& manifest, http_server* s, const char* name, uint32_t bitrate)
    {
        fragment_reader_t* r = nullptr;
        // On failure the reader stays null, and callers catch that with ASSERT_NE or through later
        // checks.
        EXPECT_EQ(piff_stream_new(&r, name, bitrate, manifest.c_str(), s, out.c_str()), 0);
        return reader_ptr(r);
    }

    // Types of the boxes next_atom delivers up to its first non-zero result.
    std::vector<std::string> walk(fragment_reader_t* r, int* end)
    {
        // Collects each box type in the order next_atom reports it; *end keeps the first non-zero
        // result, which tests compare with 2 for a normal end and 1 for a failed fetch.
        std::vector<std::string> types;
        // The cap of 1000 boxes stops a reader that never ends from hanging the test; if the cap
        // is reached, *end is left at 0.
        for (int i = 0; i < 1000; ++i) {
            *end = fragment_reader_next_atom(r);
            if (*end != 0) {
                break;
            }
            unsigned char t[4];
            // The type is four bytes with no terminating NUL, so the string is built with an
            // explicit length.
            mp4d_demuxer_get_type(r->demuxer, t);
            types.emplace_back(reinterpret_cast<const char*>(t), 4);
        }
        return types;
    }

    // A copy of the presentation whose files may be changed.
    fs::path copy_presentation()
    {
        // The copy lies inside dir, so TearDown removes it. The returned manifest path points into
        // the copy, so the mock serves the changed files.
        const fs::path copy = dir / "ss";
        fs::copy(k_ss, copy, fs::copy_options::recursive);
        return copy / "Manifest";
    }

    fs::path dir;
    std::string out;
};

// The numeric argument sets the index in the name; true gives the form without the underscore
// before "segment"; a null folder gives no prefix.
TEST(PiffStreamFileName, BothFormsAndUnsafeNames)
{
    EXPECT_EQ(piff_stream_file_name("o/", "audio_eng", 96, 0, false), "o/audio_eng_96_segment_0.m4s");
    EXPECT_EQ(piff_stream_file_name("o/", "audio_eng", 96, 1, false), "o/audio_eng_96_segment_1.m4s");
    EXPECT_EQ(piff_stream_file_name("o/", "audio_eng", 96, 3, true), "o/audio_eng_96segment_3.m4s");
    EXPECT_EQ(piff_stream_file_name(nullptr, "v", 1, 2, false), "v_1_segment_2.m4s");
    // Names with separators or made of dots cannot name another folder.
    EXPECT_EQ(piff_stream_file_name("o/", "../../etc/x", 1, 0, false), "o/.._.._etc_x_1_segment_0.m4s");
    EXPECT_EQ(piff_stream_file_name("o/", "..", 1, 0, false), "o/___1_segment_0.m4s");
    EXPECT_EQ(piff_stream_file_name("o/", "a b", 1, 0, false), "o/a b_1_segment_0.m4s");
    // Longer than 254 characters: refused.
    EXPECT_EQ(piff_stream_file_name("o/", std::string(240, 'n').c_str(), 1, 0, false), "");
}

// Both video bit rates are read through one server. Stdout is captured because the mock logs every
// request, and the log is then searched for each fragment URL.
TEST_F(PiffStream, ReadsEveryFragmentInOrderIntoFilesEqualToTheServedOnes)
{
    const fs::path manifest = k_ss / "Manifest";
    server_ptr s = mock(manifest);
    for (const uint32_t bitrate : {49256u, 31428u}) {
        ::testing::internal::CaptureStdout();
        reader_ptr r = open(manifest, s.get(), "video", bitrate);
        ASSERT_NE(r, nullptr);
        int end = 0;
        const std::vector<std::string> types = walk(r.get(), &end);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(end, 2);
        // ffmpeg's fragments are a "moof" and an "mdat" each.
        EXPECT_EQ(types, (std::vector<std::string>{"moof", "mdat", "moof", "mdat", "moof", "mdat", "moof", "mdat"}));
        // Fragment start times in the 10,000,000-per-second time scale, so each fragment spans
        // 5,000,000 ticks, which is half a second.
        const std::vector<uint64_t> starts = {0, 5000000, 10000000, 15000000};
        for (uint32_t k = 0; k < starts.size(); ++k) {
            // The mock serves files by their relative names, so the same string is both the logged
            // URL and the path of the expected file under k_ss.
            const std::string url =
                "QualityLevels(" + std::to_string(bitrate) + ")/Fragments(video=" + std::to_string(starts[k]) + ")";
            EXPECT_NE(log.find("HTTP GET, URL=\"" + url + "\""), std::string::npos) << log;
            // The k-th fragment read in sequence is saved under the underscore form with index k.
            const fs::path fetched =
                fs::path(out) / ("video_" + std::to_string(bitrate) + "_segment_" + std::to_string(k) + ".m4s");
            EXPECT_EQ(read_file(fetched), read_file(k_ss / url)) << fetched;
        }
        // Nothing more is asked for after the end.
        EXPECT_EQ(fragment_reader_next_atom(r.get()), 2);
    }
}

TEST_F(PiffStream, LoadsSamplesOfTheCurrentFragmentAtTheirOffsets)
{
    const fs::path manifest = k_ss / "Manifest";
    server_ptr s = mock(manifest);
    ::testing::internal::CaptureStdout();
    reader_ptr r = open(manifest, s.get(), "audio", 24048);
    ASSERT_EQ(fragment_reader_next_atom(r.get()), 0);  // moof
    // 99 is a sentinel, so the check proves that get_offset wrote the value; the first moof sits
    // at offset 0 of the fragment.
    uint64_t offset = 99;
    ASSERT_EQ(fragment_reader_get_offset(r.get(), &offset), 0);
    EXPECT_EQ(offset, 0u);
    ASSERT_EQ(fragment_reader_next_atom(r.get()), 0);  // mdat
    ASSERT_EQ(fragment_reader_get_offset(r.get(), &offset), 0);
    ::testing::internal::GetCapturedStdout();
    const std::string served = read_file(k_ss / "QualityLevels(24048)" / "Fragments(audio=0)");
    // Makes sure the served file holds 16 bytes past the mdat's 8-byte box header before they are
    // compared.
    ASSERT_GT(served.size(), offset + 16);
    unsigned char bytes[16];
    // offset + 8 skips the mdat's size and type fields, so the bytes loaded are the start of its
    // payload, read at file offsets within the current fragment.
    ASSERT_EQ(fragment_reader_load(r.get(), offset + 8, 16, bytes), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), served.substr(offset + 8, 16));
}

TEST_F(PiffStream, SeekFetchesTheFragmentUnderItsOwnNameAndNumbersOnFromIt)
{
    const fs::path manifest = k_ss / "Manifest";
    server_ptr s = mock(manifest);
    ::testing::internal::CaptureStdout();
    reader_ptr r = open(manifest, s.get(), "video", 49256);
    uint64_t found = 0;
    // 12,000,000 falls in the fragment spanning 10,000,000 to 15,000,000, the third one, so found
    // reports its start. It is saved with index 2 under the form without the underscore.
    ASSERT_EQ(fragment_reader_seek(r.get(), 0, 12000000, &found), 0);
    EXPECT_EQ(found, 10000000u);
    unsigned char t[4];
    // After the seek, the demuxer stands on that fragment's moof.
    mp4d_demuxer_get_type(r->demuxer, t);
    EXPECT_TRUE(MP4D_FOURCC_EQ(t, "moof"));
    EXPECT_EQ(read_file(fs::path(out) / "video_49256segment_2.m4s"),
              read_file(k_ss / "QualityLevels(49256)" / "Fragments(video=10000000)"));
    // A seek into the fragment being read fetches nothing.
    ASSERT_EQ(fragment_reader_seek(r.get(), 0, 14999999, &found), 0);
    EXPECT_EQ(found, 10000000u);
    int end = 0;
    // Reading resumes after the moof: this fragment's mdat, then the fourth fragment.
    EXPECT_EQ(walk(r.get(), &end), (std::vector<std::string>{"mdat", "moof", "mdat"}));
    EXPECT_EQ(end, 2);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("Fragments(video=0)"), std::string::npos) << log;
    // The first and last matches being equal means the fragment at 10,000,000 was requested once,
    // not again by the second seek.
    EXPECT_EQ(log.find("Fragments(video=10000000)"), log.rfind("Fragments(video=10000000)")) << log;
    // After a seek, numbering continues from the sought fragment, so the next fragment is saved
    // with index 3 in the underscore form.
    EXPECT_EQ(read_file(fs::path(out) / "video_49256_segment_3.m4s"),
              read_file(k_ss / "QualityLevels(49256)" / "Fragments(video=15000000)"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "video_49256_segment_0.m4s"));
    // Past the last fragment's end: no fragment.
    EXPECT_EQ(fragment_reader_seek(r.get(), 0, 20000000, &found), 2);
}

TEST_F(PiffStream, FragmentCutShortEndsThatFragmentAndTheNextIsFetched)
{
    const fs::path manifest = copy_presentation();
    const fs::path second = manifest.parent_path() / "QualityLevels(49256)" / "Fragments(video=5000000)";
    const std::string whole = read_file(second);
    // A second "moof" follows the fragment, cut after 40 bytes.
    write_file(second, whole + whole.substr(0, 40));
    server_ptr s = mock(manifest);
    ::testing::internal::CaptureStdout();
    reader_ptr r = open(manifest, s.get(), "video", 49256);
    int end = 0;
    const std::vector<std::string> types = walk(r.get(), &end);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(end, 2);
    EXPECT_EQ(types, (std::vector<std::string>{"moof", "mdat", "moof", "mdat", "moof", "mdat", "moof", "mdat"}));
}

TEST_F(PiffStream, MissingFragmentEndsTheStreamWithTheServersResult)
{
    const fs::path manifest = copy_presentation();
    // The second audio fragment is removed, so only the first fragment's boxes arrive, and the
    // walk ends with 1 instead of 2.
    fs::remove(manifest.parent_path() / "QualityLevels(24048)" / "Fragments(audio=5108390)");
    server_ptr s = mock(manifest);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    reader_ptr r = open(manifest, s.get(), "audio", 24048);
    int end = 0;
    const std::vector<std::string> types = walk(r.get(), &end);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(end, 1);
    EXPECT_EQ(types, (std::vector<std::string>{"moof", "mdat"}));
    // The mock reports in stdout that it could not open the removed file.
    EXPECT_NE(log.find("Fragments(audio=5108390)' for reading"), std::string::npos) << log;
}

TEST_F(PiffStream, StreamNameWithSeparatorsStaysInTheOutputFolder)
{
    // The client manifest names the audio stream "../../escape/a": the
    // movie hands the name out as written, opens the stream by it, and the
    // files the stream fetches stay in the output folder.
    const fs::path manifest = copy_presentation();
    std::string text = read_file(manifest);
    const std::string type = "<StreamIndex Type=\"audio\"";
    // Adds a Name attribute right after the audio StreamIndex's Type attribute.
    text.replace(text.find(type), type.size(), type + " Name=\"../../escape/a\"");
    write_file(manifest, text);
    server_ptr s = mock(manifest);
    movie_t* raw = nullptr;
    ASSERT_EQ(movie_new_from_piff(manifest.c_str(), s.get(), &raw, out.c_str()), 0);
    movie_ptr m(raw);
    mp4d_stream_info_t si{};
    movie_string_t name;
    // Stream 1 at 24048 is the audio stream.
    ASSERT_EQ(m->get_stream_info(m.get(), 1, 24048, &si, &name), 0);
    EXPECT_STREQ(name.get(), "../../escape/a");
    fragment_reader_t* fr = nullptr;
    ASSERT_EQ(m->fragment_stream_new(m.get(), 1, name.get(), 24048, &fr), 0);
    reader_ptr r(fr);
    ::testing::internal::CaptureStdout();
    int end = 0;
    walk(r.get(), &end);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(end, 2);
    // The saved name has its separators turned into underscores; index 3 is the fourth audio
    // fragment, which starts at 15325170.
    EXPECT_EQ(read_file(fs::path(out) / ".._.._escape_a_24048_segment_3.m4s"),
              read_file(k_ss / "QualityLevels(24048)" / "Fragments(audio=15325170)"));
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        // Every path under dir must lie inside out or the copied ss tree, or be out itself; out
        // carries a trailing slash, hence p + "/".
        EXPECT_TRUE(p.rfind(out, 0) == 0 || p.rfind((dir / "ss").string(), 0) == 0 || p + "/" == out) << p;
    }
}

// server says whether the mock is passed in; manifest is taken relative to k_ss; message is
// expected somewhere in stdout.
struct new_case_t {
    const char* name;
    bool server;
    const char* stream_name;
    const char* manifest;  // relative to the presentation, or absent
    const char* message;
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const new_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class PiffStreamNew : public PiffStream, public ::testing::WithParamInterface<new_case_t> {};

TEST_P(PiffStreamNew, RefusesWithAMessage)
{
    const new_case_t& c = GetParam();
    const fs::path manifest = k_ss / c.manifest;
    server_ptr s = mock(manifest);
    // r is preset to a non-null value that is never dereferenced, so the later check proves that
    // piff_stream_new writes null on failure.
    fragment_reader_t* r = reinterpret_cast<fragment_reader_t*>(this);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int err = piff_stream_new(&r, c.stream_name, 1, manifest.c_str(), c.server ? s.get() : nullptr, out.c_str());
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, 1);
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Besides the stdout message, each refusal writes a line to stderr that begins "FAILED: src/".
    EXPECT_NE(errors.find("FAILED: src/"), std::string::npos) << errors;
}

// The last argument names each instance by its case name, so failures read as
// Arguments/PiffStreamNew.RefusesWithAMessage/no_server and so on.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PiffStreamNew,
    ::testing::Values(new_case_t{"no_server", false, "video", "Manifest", "Null input"},
                      new_case_t{"no_stream_name", true, nullptr, "Manifest", "Null stream name"},
                      new_case_t{"manifest_absent", true, "video", "absent.ismc", "Error opening client manifest"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiffStream, MovieSlotsAnswerFromTheManifest)
{
    const fs::path manifest = k_ss / "Manifest";
    server_ptr s = mock(manifest);
    movie_t* raw = nullptr;
    ASSERT_EQ(movie_new_from_piff(manifest.c_str(), s.get(), &raw, out.c_str()), 0);
    movie_ptr m(raw);
    // The PIFF movie fills destroy but leaves get_manifest_info null.
    ASSERT_NE(m->destroy, nullptr);
    EXPECT_EQ(m->get_manifest_info, nullptr);
    mp4d_movie_info_t mi{};
    ASSERT_EQ(m->get_movie_info(m.get(), &mi), 0);
    EXPECT_EQ(mi.num_tracks, 2u);
    EXPECT_EQ(mi.time_scale, 10000000u);
    // 20,897,959 ticks at 10,000,000 per second is about 2.09 seconds.
    EXPECT_EQ(mi.duration, 20897959u);
    std::vector<uint32_t> rates;
    uint32_t br = 0;
    // Asks track 0 for quality q until a non-zero result, which collects the bit rates in manifest
    // order.
    for (uint32_t q = 0; m->get_bitrate(m.get(), 0, q, &br) == 0; ++q) {
        rates.push_back(br);
    }
    EXPECT_EQ(rates, (std::vector<uint32_t>{49256, 31428}));
    mp4d_stream_info_t si{};
    movie_string_t name;
    ASSERT_EQ(m->get_stream_info(m.get(), 1, 24048, &si, &name), 0);
    EXPECT_STREQ(name.get(), "audio");
    mp4d_sampleentry_t se{};
    ASSERT_EQ(m->get_sampleentry(m.get(), 1, 24048, 1, &se), 0);
    EXPECT_EQ(se.samplerate_depth, 22050u);
    // Both pointers are preset to non-null values, so nulls afterwards prove get_protected_info
    // wrote them for this unprotected presentation.
    const char* id = "x";
    const char* header = "x";
    EXPECT_EQ(m->get_protected_info(m.get(), &id, &header), 0);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(header, nullptr);

    // Slot 5 opens a PIFF stream of the named stream at the bit rate.
    fragment_reader_t* r = nullptr;
    ASSERT_EQ(m->fragment_stream_new(m.get(), 7, "video", 31428, &r), 0);
    reader_ptr stream(r);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fragment_reader_next_atom(r), 0);
    ::testing::internal::GetCapturedStdout();
    // The first next_atom fetches fragment 0 and saves it under the underscore form.
    EXPECT_TRUE(fs::exists(fs::path(out) / "video_31428_segment_0.m4s"));
}

TEST_F(PiffStream, MovieOverABadManifestIsNotCreated)
{
    // The text is well-formed XML, but its root is not SmoothStreamingMedia, so the movie is
    // refused.
    write_file(dir / "bad.ismc", "<MPD/>");
    server_ptr s = mock(dir / "bad.ismc");
    // m is preset to a non-null value so that the null check below proves the failed call wrote
    // it.
    movie_t* m = reinterpret_cast<movie_t*>(this);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(movie_new_from_piff((dir / "bad.ismc").c_str(), s.get(), &m, out.c_str()), 1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(log.find("Is not of type <SmoothStreamingMedia>"), std::string::npos) << log;
}

}  // namespace
