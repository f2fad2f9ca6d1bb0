// The player: ordering across streams, subsample delivery to sinks,
// attachment, and decryption checked against the clear original.
#include "file_movie.h"
#include "player.h"
#include "sample_table_fixtures.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bw;
namespace fs = std::filesystem;

namespace {

// What a sink received, in the order it arrived at any sink of the test.
struct Delivery {
    std::string sink;
    uint64_t dts;
    int subsample;  // -1 for a whole sample
    // The file position of the sample, or, for a subsample, the offset passed by the player.
    uint64_t position;
    std::string bytes;
};

// A test sink. It derives from es_sink_t, so the es_sink_t pointer the player passes is cast back
// to it. All sinks in a test share one log, which is what lets the tests check the order of
// deliveries across sinks.
struct collect_sink_t : es_sink_t {
    std::string label;
    std::vector<Delivery>* log = nullptr;
    int entries_seen = 0;
    // The 1-based number of the sample_entry call that should fail. entries_seen is at least 1
    // when compared, so 0 never fails.
    int fail_at_entry = 0;
};

int collect_entry(es_sink_t* s, const mp4d_sampleentry_t*)
{
    auto* c = static_cast<collect_sink_t*>(s);
    ++c->entries_seen;
    // A non-zero result refuses the sample entry; the attachment test expects attachment to stop
    // there.
    return c->entries_seen == c->fail_at_entry ? 1 : 0;
}

int collect_sample(es_sink_t* s, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* c = static_cast<collect_sink_t*>(s);
    // Copies sample->size bytes, so the payload must hold the whole sample when this is called.
    c->log->push_back({c->label, sample->dts, -1, sample->pos,
                       std::string(reinterpret_cast<const char*>(payload), sample->size)});
    return 0;
}

int collect_subsample(uint32_t index, es_sink_t* s, const mp4d_sample_t* sample, const unsigned char* payload,
                      uint64_t offset, uint32_t size)
{
    auto* c = static_cast<collect_sink_t*>(s);
    // The payload points at the subsample itself, which is size bytes long; the index and its file
    // offset are logged with it.
    c->log->push_back({c->label, sample->dts, static_cast<int>(index), offset,
                       std::string(reinterpret_cast<const char*>(payload), size)});
    return 0;
}

void collect_destroy(es_sink_t* s)
{
    // Deletes through the derived type, matching the new collect_sink_t in collect_sink.
    delete static_cast<collect_sink_t*>(s);
}

es_sink_t* collect_sink(const std::string& label, std::vector<Delivery>* log, bool with_subsamples = true)
{
    auto* c = new collect_sink_t();
    c->label = label;
    c->log = log;
    c->sample_entry = collect_entry;
    c->sample_ready = collect_sample;
    // Without a subsample operation the player hands this sink whole samples, split ones included,
    // as the first player test checks.
    c->subsample_ready = with_subsamples ? collect_subsample : nullptr;
    c->destroy = collect_destroy;
    return c;
}

struct movie_deleter {
    // The movie is destroyed through its own destroy function.
    void operator()(movie_t* m) const { m->destroy(m); }
};

class Player : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One file per process, named by its ID, so concurrent test processes do not share it.
        path = (fs::temp_directory_path() / ("vlr_player_" + std::to_string(::getpid()) + ".mp4")).string();
    }
    void TearDown() override
    {
        // The player is destroyed here, before the movie member, which is released only when the
        // fixture object itself goes away.
        player_destroy(&player);
        fs::remove(path);
    }

    void open(const std::string& file)
    {
        movie_t* m = nullptr;
        // The movie must open before the player is made; the fixture keeps both for add and for
        // TearDown.
        ASSERT_EQ(movie_new_from_file(file.c_str(), &m), 0);
        movie.reset(m);
        ASSERT_EQ(player_new(&player), 0);
    }

    // Returns player_set_track's result. Only the first sink of a track gets a new fragment reader
    // from the movie; decrypt is passed through unchanged.
    int add(uint32_t track_ID, es_sink_t* sink, int decrypt = 0)
    {
        // A stream that exists already does not take a reader.
        for (const auto& ps : player->streams) {
            if (ps->stream.track_ID == track_ID) {
                return player_set_track(player, track_ID, nullptr, 0, movie.get(), nullptr, sink, decrypt);
            }
        }
        fragment_reader_t* reader = nullptr;
        EXPECT_EQ(movie->fragment_stream_new(movie.get(), track_ID, nullptr, 0, &reader), 0);
        return player_set_track(player, track_ID, nullptr, 0, movie.get(), reader, sink, decrypt);
    }

    std::string path;
    std::unique_ptr<movie_t, movie_deleter> movie;
    player_t* player = nullptr;
};

// Two audio tracks over one "mdat": track 1 (1000/s) has three samples,
// the first and last split by "subs"; track 2 (48000/s) has three samples at
// dts 0, 1 and 4801.
Bytes two_track_file()
{
    // Sample bytes in file order: 10, 12 and 8 bytes for track 1, then 2, 3 and 4 for track 2,
    // matching the stsz sizes.
    const std::string t1 = "AAAABBBBBB" "CCCCCCCCCCCC" "DDDEEFFF";
    const std::string t2 = "xx" "yyy" "zzzz";
    // Built twice: first at position 0 to measure the header, then with the real mdat payload
    // position. The size cannot change between the two builds, because the stco offset is a fixed
    // 32-bit field.
    auto build = [&](uint32_t mdat_payload) {
        const Bytes entry = fx::audio_entry("mp4a", 2, 16, 48000, box("esds", zeros(4)));
        // In subs, the second entry's 2 is a sample delta: 1 + 2 gives sample 3, whose 8 bytes
        // split as 3, 2 and 3 (DDD, EE, FFF).
        const Bytes trak1 = box(
            "trak", fx::tkhd(0, 1, 7, 0, 0),
            box("mdia", fx::mdhd(1000, 300, 0), fx::hdlr("soun"),
                box("minf", box("stbl", fx::stsd({entry}), st::stts({{3, 100}}), st::stsc({{1, 3, 1}}),
                                st::stsz(0, 3, {10, 12, 8}), st::stco({mdat_payload}),
                                st::subs({{1, {4, 6}}, {2, {3, 2, 3}}})))));
        // Track 2's stts gives one delta of 1 and then two of 4800, so its dts are 0, 1 and 4801.
        // Its chunk starts 30 bytes into the mdat payload, after track 1's 10 + 12 + 8 bytes.
        const Bytes trak2 = box(
            "trak", fx::tkhd(0, 2, 7, 0, 0),
            box("mdia", fx::mdhd(48000, 4802, 0), fx::hdlr("soun"),
                box("minf", box("stbl", fx::stsd({entry}), st::stts({{1, 1}, {2, 4800}}), st::stsc({{1, 3, 1}}),
                                st::stsz(0, 3, {2, 3, 4}), st::stco({mdat_payload + 30})))));
        return cat(fx::ftyp("isom", 0, {"isom"}), box("moov", fx::mvhd(0, 1000, 300), trak1, trak2));
    };
    const Bytes head = build(0);
    // The header size plus the 8-byte mdat header (size and type) gives the position where the
    // mdat payload begins.
    const uint32_t payload = static_cast<uint32_t>(head.size() + 8);
    return cat(build(payload), box("mdat", str(t1), str(t2)));
}

void write_file(const std::string& p, const Bytes& b)
{
    // The temporary stream is flushed and closed at the end of this statement, before any test
    // opens the file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST_F(Player, OrdersByMillisecondsAndSplitsSubsamples)
{
    write_file(path, two_track_file());
    open(path);
    std::vector<Delivery> log;
    ASSERT_EQ(add(1, collect_sink("A", &log)), 0);
    ASSERT_EQ(add(1, collect_sink("B", &log, false)), 0) << "a second sink on the same stream";
    ASSERT_EQ(add(2, collect_sink("C", &log)), 0);
    // Keys are milliseconds: track 2's dts 4801 at 48000/s gives 4801 * 1000 / 48000 = 100 after
    // truncation, so it ties with track 1's sample at 100.
    ASSERT_EQ(player_play_fragments(player, 0), 0);

    // Each delivery is written as sink:dts, then /index for a subsample, then =bytes, so one
    // string shows the whole order at once.
    std::string order;
    for (const Delivery& d : log) {
        order += d.sink + ":" + std::to_string(d.dts) + (d.subsample >= 0 ? "/" + std::to_string(d.subsample) : "") +
                 "=" + d.bytes + " ";
    }
    // Key 0 for track 1's first sample and for track 2's first two (0 and
    // 1/48000 s): the lower stream goes first on equal keys. At 100 ms the
    // tie is again won by track 1. Sink B has no subsample operation and
    // gets every sample whole, the split ones included.
    EXPECT_EQ(order,
              "A:0/0=AAAA A:0/1=BBBBBB B:0=AAAABBBBBB C:0=xx C:1=yyy A:100=CCCCCCCCCCCC B:100=CCCCCCCCCCCC "
              "C:4801=zzzz A:200/0=DDD A:200/1=EE A:200/2=FFF B:200=DDDEEFFF ");
    // Subsample positions are file positions, advancing by each size.
    ASSERT_GE(log.size(), 2u);
    // Subsample 1 starts 4 bytes after subsample 0, the size of "AAAA".
    EXPECT_EQ(log[1].position, log[0].position + 4);
}

// Samples that the file stream holds in a read window reach the sinks from
// there: the stream's buffer is never used for them. A sample larger than a
// window is loaded into the buffer, and the samples after it come from the
// windows again; every sink sees the bytes of the file.
TEST_F(Player, SamplesComeFromTheReadWindowsAndLargerOnesThroughTheBuffer)
{
    // The second sample, 3u << 20 bytes (3 MiB), is the one meant to pass through the buffer.
    const std::vector<uint32_t> sizes = {100, 3u << 20, 200, 5000};
    Bytes payload;
    for (uint32_t n : sizes) {
        // Each byte depends on its index and on its sample's size, so the samples differ and a
        // byte read from the wrong place shows up.
        for (uint32_t i = 0; i < n; ++i) payload.push_back(static_cast<uint8_t>((i * 131 + n) >> 3));
    }
    const Bytes entry = fx::audio_entry("mp4a", 2, 16, 48000, box("esds", zeros(4)));
    auto build = [&](uint32_t pos) {
        return cat(fx::ftyp("isom", 0, {"isom"}),
                   box("moov", fx::mvhd(0, 1000, 400),
                       box("trak", fx::tkhd(0, 1, 7, 0, 0),
                           box("mdia", fx::mdhd(1000, 400, 0), fx::hdlr("soun"),
                               box("minf", box("stbl", fx::stsd({entry}), st::stts({{4, 100}}),
                                               st::stsc({{1, 4, 1}}), st::stsz(0, 4, {100, 3u << 20, 200, 5000}), st::stco({pos})))))));
    };
    // The header size at position 0 plus the 8-byte mdat header; as above, the header's size does
    // not depend on the position.
    const uint32_t pos = static_cast<uint32_t>(build(0).size() + 8);
    write_file(path, cat(build(pos), box("mdat", payload)));
    open(path);
    std::vector<Delivery> log;
    ASSERT_EQ(add(1, collect_sink("A", &log)), 0);
    ASSERT_EQ(add(1, collect_sink("B", &log)), 0);
    ASSERT_EQ(player_play_fragments(player, 0), 0);
    // Two sinks get one delivery each per sample; there is no subs box, so there are no subsample
    // deliveries.
    ASSERT_EQ(log.size(), 2 * sizes.size());
    uint64_t offset = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const std::string want(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                               payload.begin() + static_cast<std::ptrdiff_t>(offset + sizes[k]));
        for (size_t j = 0; j < 2; ++j) {
            // Both sinks receive sample k before sample k + 1, so sample k's deliveries sit at 2k
            // and 2k + 1.
            const Delivery& d = log[2 * k + j];
            EXPECT_EQ(d.position, pos + offset) << "sample " << k;
            EXPECT_TRUE(d.bytes == want) << "sample " << k << " sink " << d.sink;
        }
        offset += sizes[k];
    }
    // The buffer's capacity is exactly the large sample's size.
    EXPECT_EQ(player->streams[0]->data_capacity, 3u << 20) << "only the large sample went through the buffer";
}

TEST_F(Player, AttachmentStopsAtTheFirstFailingSampleEntry)
{
    // Three identical sample entries are used; the sink refuses the second.
    const Bytes e = fx::audio_entry("mp4a", 2, 16, 48000, box("esds", zeros(4)));
    const Bytes moov = box("moov", fx::mvhd(0, 1000, 0),
                           box("trak", fx::tkhd(0, 1, 7, 0, 0),
                               box("mdia", fx::mdhd(1000, 0, 0), fx::hdlr("soun"),
                                   box("minf", box("stbl", fx::stsd({e, e, e}), st::stts({}), st::stsc({}),
                                                   st::stsz(0, 0), st::stco({}))))));
    write_file(path, cat(fx::ftyp("isom", 0, {}), moov, box("mdat")));
    open(path);
    std::vector<Delivery> log;
    auto* sink = static_cast<collect_sink_t*>(collect_sink("A", &log));
    sink->fail_at_entry = 2;
    // add returns 1, and the sink's counter shows that the player announced the entries in order
    // and stopped at the refused one.
    EXPECT_EQ(add(1, sink), 1);
    EXPECT_EQ(sink->entries_seen, 2) << "the third entry is not announced";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Track 7 is not in the movie, so the failure appears on stdout and a check message appears on
    // stderr.
    EXPECT_EQ(add(7, collect_sink("B", &log)), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: ERROR: Could not find stream information for track_ID = 7\n");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("FAILED: src/player: "), std::string::npos);

    // C and D join track 1's stream; E, the fourth sink offered to that stream after A, C and D,
    // is refused.
    ASSERT_EQ(add(1, collect_sink("C", &log)), 0);
    ASSERT_EQ(add(1, collect_sink("D", &log)), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(add(1, collect_sink("E", &log)), 1) << "a stream holds three sinks";
    ::testing::internal::GetCapturedStdout();
}

TEST_F(Player, SampleEntryCountIsNotTrustedForAllocation)
{
    // "stsd" claims a billion entries and holds one: the set-up stops at the
    // first missing entry instead of allocating for the claim.
    const Bytes e = fx::audio_entry("mp4a", 2, 16, 48000, box("esds", zeros(4)));
    // A full box (version 0, flags 0), then an entry count of 1000000000, then a single entry.
    const Bytes lying_stsd = box("stsd", fullbox(0, 0), u32(1000000000), e);
    const Bytes moov = box("moov", fx::mvhd(0, 1000, 0),
                           box("trak", fx::tkhd(0, 1, 7, 0, 0),
                               box("mdia", fx::mdhd(1000, 0, 0), fx::hdlr("soun"),
                                   box("minf", box("stbl", lying_stsd, st::stts({}), st::stsc({}), st::stsz(0, 0),
                                                   st::stco({}))))));
    write_file(path, cat(fx::ftyp("isom", 0, {}), moov, box("mdat")));
    open(path);
    std::vector<Delivery> log;
    // The set-up returns MP4D_E_IDX_OUT_OF_RANGE itself, not the 1 of a refused entry.
    EXPECT_EQ(add(1, collect_sink("A", &log)), MP4D_E_IDX_OUT_OF_RANGE);
}

// One sound track whose single sample starts the 16-byte payload of the last
// box, an "mdat", and claims `claimed` bytes: in "stsz", or in the "trun" of
// a fragment. sample_pos is where the sample starts in the file.
struct ClaimFile {
    Bytes bytes;
    uint64_t sample_pos = 0;
};

ClaimFile claim_file(bool fragmented, uint32_t claimed)
{
    // The payload is 16 bytes, so a claim of 16 ends exactly at the end of the file and a claim of
    // 17 runs one byte past it.
    const Bytes payload = str("0123456789abcdef");
    const Bytes entry = fx::audio_entry("mp4a", 2, 16, 48000, box("esds", zeros(4)));
    const Bytes head = fx::ftyp("isom", 0, {"isom"});
    // A moov with one sound track. tables holds the sample-table boxes that follow stsd, and mvex
    // comes after the track (it is empty for the plain file).
    auto moov = [&](const Bytes& tables, const Bytes& mvex) {
        return box("moov", fx::mvhd(0, 1000, 0),
                   box("trak", fx::tkhd(0, 1, 7, 0, 0),
                       box("mdia", fx::mdhd(1000, 0, 0), fx::hdlr("soun"),
                           box("minf", box("stbl", fx::stsd({entry}), tables)))),
                   mvex);
    };
    if (!fragmented) {
        auto build = [&](uint32_t pos) {
            return cat(head, moov(cat(st::stts({{1, 100}}), st::stsc({{1, 1, 1}}), st::stsz(0, 1, {claimed}),
                                      st::stco({pos})),
                                  Bytes()));
        };
        // The same two-pass build as in two_track_file: the header size plus the 8-byte mdat
        // header gives the sample position.
        const uint32_t pos = static_cast<uint32_t>(build(0).size() + 8);
        return {cat(build(pos), box("mdat", payload)), pos};
    }
    // The fragmented movie has empty sample tables; the trex for track 1 and the moof's trun
    // describe the sample.
    const Bytes movie = cat(head, moov(cat(st::stts({}), st::stsc({}), st::stsz(0, 0), st::stco({})),
                                       box("mvex", st::trex(1, 1, 100, 0, 0))));
    auto fragment = [&](int32_t data_offset) {
        // trun flags 0x201 mark the data offset and the per-sample sizes as present, so the single
        // sample carries the claimed size.
        return st::moof(st::traf(st::tfhd(1, {}), st::tfdt(0), st::trun(0x201, data_offset, 0, {{0, claimed, 0, 0}})));
    };
    // The trun data offset counts from the start of the moof, so the moof's size plus the mdat
    // header reaches the payload. The moof's size does not depend on the offset value, so
    // measuring it with 0 is exact.
    const int32_t data_offset = static_cast<int32_t>(fragment(0).size() + 8);
    // sample_pos is the bytes before the moof plus the data offset.
    return {cat(movie, fragment(data_offset), box("mdat", payload)), movie.size() + uint64_t(data_offset)};
}

struct SampleClaimCase {
    const char* name;
    bool fragmented;
    uint32_t claimed;
    bool delivered;
};

// Prints the case's name, so gtest messages name the case instead of dumping its bytes.
void PrintTo(const SampleClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

// The Player fixture's file, movie and player, driven by one SampleClaimCase per instance.
class PlayerSampleClaim : public Player, public ::testing::WithParamInterface<SampleClaimCase> {};

// A sample is loaded only when the file holds all of its bytes. One that
// runs past the end is refused as a failed read is, with the read's message
// and result 1, and the sample buffer never grows beyond what the file holds,
// so a claim of about 4 GiB in a small file allocates nothing for it.
TEST_P(PlayerSampleClaim, SampleBytesMustBeInTheFile)
{
    const SampleClaimCase& c = GetParam();
    const ClaimFile file = claim_file(c.fragmented, c.claimed);
    write_file(path, file.bytes);
    open(path);
    std::vector<Delivery> log;
    // Attaching succeeds for every claim; the size matters only when play reads the sample.
    ASSERT_EQ(add(1, collect_sink("A", &log)), 0);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = player_play_fragments(player, 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    if (c.delivered) {
        EXPECT_EQ(result, 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].position, file.sample_pos);
        EXPECT_EQ(log[0].bytes, "0123456789abcdef");
        EXPECT_EQ(out, "");
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(log.empty());
        // The message gives the claimed size and the file position the read started from, for
        // example 17 bytes at file.sample_pos.
        EXPECT_EQ(out, "[DEMUX]: ERROR: Reading " + std::to_string(c.claimed) + " bytes from input @" +
                           std::to_string(file.sample_pos) + " failed\n");
        EXPECT_NE(err.find("FAILED: src/file_stream: "), std::string::npos) << err;
        EXPECT_NE(err.find("fread(p_buffer, size, 1, fs->infile) == 1"), std::string::npos) << err;
    }
    ASSERT_EQ(player->streams.size(), 1u);
    // Whether or not the read failed, the stream's buffer is never larger than the whole file.
    EXPECT_LE(player->streams[0]->data_capacity, file.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Claims, PlayerSampleClaim,
    ::testing::Values(SampleClaimCase{"SampleTableClaimsFourGiB", false, 0xFFFFFFF0u, false},
                      SampleClaimCase{"SampleTableEndsOneBytePastTheFile", false, 17, false},
                      SampleClaimCase{"SampleTableEndsAtTheFileEnd", false, 16, true},
                      SampleClaimCase{"FragmentRunClaimsFourGiB", true, 0xFFFFFFF0u, false},
                      SampleClaimCase{"FragmentRunEndsOneBytePastTheFile", true, 17, false},
                      SampleClaimCase{"FragmentRunEndsAtTheFileEnd", true, 16, true}),
    [](const ::testing::TestParamInfo<SampleClaimCase>& info) { return std::string(info.param.name); });

// Every sample of every track of a file, keyed by track_ID.
std::map<uint32_t, std::vector<std::string>> play_all(const std::string& file, const unsigned char* kid,
                                                      const unsigned char* key, int decrypt, int* result)
{
    std::map<uint32_t, std::vector<std::string>> out;
    movie_t* m = nullptr;
    if (movie_new_from_file(file.c_str(), &m) != 0) {
        *result = -1;
        return out;
    }
    std::unique_ptr<movie_t, movie_deleter> movie(m);
    player_t* player = nullptr;
    player_new(&player);
    if (kid != nullptr) {
        // With a null kid, the player is given no key.
        player_decryption_key(player, kid, key);
    }
    static std::vector<Delivery> log;
    // Cleared on each call, so no deliveries carry over from an earlier call.
    log.clear();
    mp4d_movie_info_t mi;
    movie->get_movie_info(movie.get(), &mi);
    *result = 0;
    // Tracks are set up in index order, and the loop stops at the first player_set_track that
    // fails; nothing is played in that case.
    for (uint32_t t = 0; t < mi.num_tracks && *result == 0; ++t) {
        mp4d_stream_info_t si;
        // Stream info for track index t supplies the track_ID used for the reader and the sink.
        movie->get_stream_info(movie.get(), t, 0, &si, nullptr);
        fragment_reader_t* reader = nullptr;
        movie->fragment_stream_new(movie.get(), si.track_id, nullptr, 0, &reader);
        *result = player_set_track(player, si.track_id, nullptr, 0, movie.get(), reader,
                                   collect_sink(std::to_string(si.track_id), &log), decrypt);
    }
    if (*result == 0) {
        *result = player_play_fragments(player, 0);
    }
    for (const Delivery& d : log) {
        // Each sink's label is its track_ID in decimal, parsed back here to group the samples by
        // track.
        out[static_cast<uint32_t>(std::stoul(d.sink))].push_back(d.bytes);
    }
    // The player is destroyed first; the movie is released by its unique_ptr on return.
    player_destroy(&player);
    return out;
}

std::string media(const char* name)
{
    // VLR_PLAYER_DATA_DIR comes from the build; the media files are read from that folder.
    return std::string(VLR_PLAYER_DATA_DIR) + "/" + name;
}

// The key ID and key given to the player in the decryption tests.
const unsigned char k_kid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char k_key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(PlayerDecryption, CommonEncryptionDecryptsToTheClearSamples)
{
    int result = -1;
    const auto clear = play_all(media("clear.mp4"), nullptr, nullptr, 0, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(clear.size(), 2u);
    // Track 1 has more than five samples, so the comparisons below cover several samples.
    ASSERT_GT(clear.at(1).size(), 5u);
    // Each protected file must first play as stored without a key, then match clear.mp4 sample by
    // sample when played with the key and decrypt set.
    for (const char* file : {"cenc.mp4"}) {
        const auto stored = play_all(media(file), nullptr, nullptr, 0, &result);
        ASSERT_EQ(result, 0) << file;
        ASSERT_EQ(stored.size(), 2u) << file;
        EXPECT_NE(stored.at(1), clear.at(1)) << file << ": without a key the samples are delivered as stored";
        const auto decrypted = play_all(media(file), k_kid, k_key, 1, &result);
        ASSERT_EQ(result, 0) << file;
        // Every track of the clear file must match in sample count and in content.
        for (const auto& [track, samples] : clear) {
            ASSERT_EQ(decrypted.at(track).size(), samples.size()) << file << " track " << track;
            for (size_t i = 0; i < samples.size(); ++i) {
                EXPECT_EQ(decrypted.at(track)[i], samples[i]) << file << " track " << track << " sample " << i;
            }
        }
    }
}

TEST(PlayerDecryption, EntriesWithoutProtectionBoxStayClearWhenKeysAreGiven)
{
    // Keys make the player treat the clear entries as protected by the first
    // key; their samples carry no auxiliary information and are delivered
    // as stored instead of ending play.
    int result = -1;
    const auto clear = play_all(media("clear.mp4"), nullptr, nullptr, 0, &result);
    ASSERT_EQ(result, 0);
    ::testing::internal::CaptureStdout();
    const auto with_keys = play_all(media("clear.mp4"), k_kid, k_key, 1, &result);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << out;
    // The result has the same tracks, the same samples and the same bytes as playing without keys.
    EXPECT_EQ(with_keys, clear);
}

TEST(PlayerDecryption, MatchingKeyWithDecryptionDisabledIsRefused)
{
    int result = -1;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // decrypt is 0 while the key matches, so play ends with result 1 and the message below.
    play_all(media("cenc.mp4"), k_kid, k_key, 0, &result);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("[DEMUX]: ERROR: track_ID 1, SDI 1: is encrypted. Please re-compile with polarssl enabled.\n"),
              std::string::npos)
        << out;
}

TEST(PlayerKeys, MillisecondKeys)
{
    mp4d_sample_t s{};
    s.dts = 1;
    s.presentation_time = 72000;
    // 1 tick at 48000/s is 1000 / 48000 ms, which truncates to 0. A presentation_time of 72000 is
    // 1.5 s, so the pts key is 1500.
    EXPECT_EQ(get_sample_dts(&s, 48000), 0u);
    EXPECT_EQ(get_sample_pts(&s, 48000), 1500u);
    s.dts = ~uint64_t(0);
    // The largest dts is returned unchanged at 1000/s.
    EXPECT_EQ(get_sample_dts(&s, 1000), ~uint64_t(0)) << "no overflow for large times";
}

}  // namespace
