// Real AC-4 files through the player and the AC-4 validator: no message,
// and the ".ac4" output holds every frame behind its sync header, exactly
// as ExoPlayer's extractor dumps list them (length and Arrays.hashCode of
// each sync-framed sample).
#include "ac4_validator.h"
#include "param_names.h"
#include "file_movie.h"
#include "player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct movie_deleter {
    // Frees the movie through its own destroy hook rather than delete.
    void operator()(movie_t* m) const { m->destroy(m); }
};

// Keeps a copy of every sample the player delivers, beside the validator.
struct record_sink_t : es_sink_t {
    // Points at the caller's play_result_t::samples, which must outlive the player run; the sink
    // does not own it.
    std::vector<Bytes>* frames = nullptr;
};

// The sample entry is ignored; only payloads are recorded.
int record_entry(es_sink_t*, const mp4d_sampleentry_t*)
{
    return 0;
}

int record_sample(es_sink_t* s, const mp4d_sample_t* sample, const unsigned char* payload)
{
    // Copies sample->size bytes, so later reuse of the player's buffer does not change the record.
    static_cast<record_sink_t*>(s)->frames->emplace_back(payload, payload + sample->size);
    return 0;
}

void record_destroy(es_sink_t* s)
{
    // Pairs with the new in play; the object is freed through this hook.
    delete static_cast<record_sink_t*>(s);
}

Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct play_result_t {
    // Stays -1 when the movie cannot be opened, since play then returns early.
    int result = -1;
    std::string out;
    std::vector<Bytes> samples;
    Bytes written;
};

// Plays the first track of a file with the AC-4 validator writing into a
// fresh folder.
play_result_t play(const std::string& name)
{
    play_result_t r;
    // The process id and file name keep the output folders of concurrent runs apart.
    const fs::path folder = fs::temp_directory_path() / ("vlr_ac4_" + std::to_string(::getpid()) + "_" + name);
    fs::create_directories(folder);
    const std::string prefix = folder.string() + "/";
    const std::string file = std::string(AC4_TEST_DATA) + "/" + name;

    movie_t* m = nullptr;
    EXPECT_EQ(movie_new_from_file(file.c_str(), &m), 0);
    if (m == nullptr) {
        return r;
    }
    std::unique_ptr<movie_t, movie_deleter> movie(m);
    mp4d_stream_info_t si{};
    // Track 0's stream info supplies the track id used by every later call and by the output file
    // name.
    EXPECT_EQ(movie->get_stream_info(movie.get(), 0, 0, &si, nullptr), 0);

    player_t* player = nullptr;
    EXPECT_EQ(player_new(&player), 0);
    ::testing::internal::CaptureStdout();
    es_sink_t* validator = nullptr;
    EXPECT_EQ(ac4_validator_new(&validator, si.track_id, nullptr, prefix.c_str(), 0), 0);
    fragment_reader_t* reader = nullptr;
    EXPECT_EQ(movie->fragment_stream_new(movie.get(), si.track_id, nullptr, 0, &reader), 0);
    // Two sinks share the track. The recorder receives the fragment reader; the validator is added
    // with none.
    auto* rec = new record_sink_t();
    rec->frames = &r.samples;
    rec->sample_entry = record_entry;
    rec->sample_ready = record_sample;
    rec->destroy = record_destroy;
    EXPECT_EQ(player_set_track(player, si.track_id, nullptr, 0, movie.get(), reader, rec, 0), 0);
    EXPECT_EQ(player_set_track(player, si.track_id, nullptr, 0, movie.get(), nullptr, validator, 0), 0);
    // The test accepts both 0 and 2 from this call.
    r.result = player_play_fragments(player, 0);
    player_destroy(&player);  // closes the output file
    // Capture ends after destroy, so messages printed during teardown are also checked.
    r.out = ::testing::internal::GetCapturedStdout();
    // The validator names its output out_<track_id>.ac4 under the prefix.
    r.written = read_file(folder / ("out_" + std::to_string(si.track_id) + ".ac4"));
    fs::remove_all(folder);
    return r;
}

// Splits an ".ac4" file into sync frames (header included); fails the test
// on a header other than AC 40 FF FF + 24-bit size.
std::vector<Bytes> split_sync_frames(const Bytes& data)
{
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos < data.size()) {
        // A header is 7 bytes: the four fixed bytes, then a 24-bit big-endian body size.
        if (data.size() - pos < 7 || data[pos] != 0xAC || data[pos + 1] != 0x40 || data[pos + 2] != 0xFF ||
            data[pos + 3] != 0xFF) {
            ADD_FAILURE() << "no sync header at offset " << pos;
            break;
        }
        // For example, bytes 00 01 00 give a 256-byte body and a 263-byte frame.
        const size_t size = (size_t(data[pos + 4]) << 16) | (size_t(data[pos + 5]) << 8) | data[pos + 6];
        // Comparing against the remaining length avoids overflow; the first check guarantees at
        // least 7 bytes remain.
        if (data.size() - pos - 7 < size) {
            ADD_FAILURE() << "frame at offset " << pos << " runs past the end";
            break;
        }
        frames.emplace_back(data.begin() + pos, data.begin() + pos + 7 + size);
        pos += 7 + size;
    }
    return frames;
}

// java.util.Arrays.hashCode(byte[]): h = 31 * h + (signed) b, from h = 1.
uint32_t java_hash(const Bytes& b)
{
    uint32_t h = 1;
    for (uint8_t v : b) {
        // Each byte is sign-extended, so 0xFF adds -1. Unsigned wraparound then matches Java's int
        // overflow.
        h = 31 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    }
    return h;
}

struct dump_sample_t {
    size_t length;
    uint32_t hash;
};

std::vector<dump_sample_t> read_dump(const std::string& name)
{
    std::ifstream in(std::string(AC4_TEST_DATA) + "/" + name);
    std::vector<dump_sample_t> out;
    // Only sample lines match. The hash is read as hex, and lines without it are ignored.
    const std::regex line(R"(data = length (\d+), hash ([0-9A-F]+))");
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            out.push_back({std::stoul(m[1]), static_cast<uint32_t>(std::stoul(m[2], nullptr, 16))});
        }
    }
    return out;
}

class Ac4Files : public ::testing::TestWithParam<const char*> {};

TEST_P(Ac4Files, PassWithoutMessageAndWriteEveryFrame)
{
    const play_result_t r = play(GetParam());
    // Beyond the return code, silence means neither the "[SV]" prefix nor "ERROR" appears in the
    // captured output.
    EXPECT_TRUE(r.result == 0 || r.result == 2) << r.result;
    EXPECT_EQ(r.out.find("[SV]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    ASSERT_FALSE(r.samples.empty());
    const std::vector<Bytes> frames = split_sync_frames(r.written);
    ASSERT_EQ(frames.size(), r.samples.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // The header's 7 bytes are skipped so each body is compared with the payload the recorder
        // saw for the same sample.
        EXPECT_TRUE(std::equal(frames[i].begin() + 7, frames[i].end(), r.samples[i].begin(), r.samples[i].end()))
            << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Androidx, Ac4Files,
                         ::testing::Values("sample_ac4.mp4", "sample_ac4_fragmented.mp4", "sample_ac4_level4.mp4",
                                           "sample_ac4_level4_fragmented.mp4",
                                           "sample_ac4_multiple_presentations.mp4"),
                         tsup::case_name());

class Ac4DumpOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(Ac4DumpOracle, WrittenFramesEqualExtractorDump)
{
    const std::string name = GetParam();
    // The dump file sits beside the movie, named after it with ".0.dump" appended.
    const std::vector<dump_sample_t> dump = read_dump(name + ".0.dump");
    ASSERT_FALSE(dump.empty());
    const play_result_t r = play(name);
    const std::vector<Bytes> frames = split_sync_frames(r.written);
    ASSERT_EQ(frames.size(), dump.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // Length and hash cover the whole sync frame, header included.
        EXPECT_EQ(frames[i].size(), dump[i].length) << "sample " << i;
        EXPECT_EQ(java_hash(frames[i]), dump[i].hash) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Androidx, Ac4DumpOracle,
                         ::testing::Values("sample_ac4.mp4", "sample_ac4_fragmented.mp4", "sample_ac4_level4.mp4",
                                           "sample_ac4_level4_fragmented.mp4"),
                         tsup::case_name());

}  // namespace
