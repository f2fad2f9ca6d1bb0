// Plays a long two-track file (written once, ~96 MB) to sinks that only
// count bytes or that read every byte (the samples come to them from the
// file stream's read windows), and reports MB/s next to the MB/s of
// `cat FILE > /dev/null` measured in the same run.
#include "file_movie.h"
#include "player.h"

#include "box_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bw::Bytes;

// Appends v as four bytes, most significant first, as box fields are stored: 40000 (0x9C40)
// becomes 00 00 9C 40.
void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(static_cast<unsigned char>(v >> s));
    }
}

using bw::box;

// Builds the body of a full box: the version/flags word vf, then each word in order, each four
// bytes big-endian.
Bytes full(uint32_t vf, std::initializer_list<uint32_t> words)
{
    Bytes b;
    put32(b, vf);
    for (uint32_t w : words) {
        put32(b, w);
    }
    return b;
}

// Each sample pair takes 1900 + 500 = 2400 bytes, so the media data is 40000 × 2400 = 96 000 000
// bytes.
constexpr uint32_t k_samples = 40000;
constexpr uint32_t k_video_size = 1900;
constexpr uint32_t k_audio_size = 500;

// One track whose samples sit in chunks of one sample at the given offsets.
Bytes trak(uint32_t id, const char* handler, uint32_t time_scale, uint32_t delta, uint32_t size, uint64_t first,
           uint64_t stride)
{
    // Sample entry body: six reserved bytes, data reference index 1 in two bytes, then twenty zero
    // bytes of audio entry fields; both tracks use this same "mp4a" entry.
    Bytes entry = Bytes(6, 0);
    entry.insert(entry.end(), {0, 1});
    entry.resize(entry.size() + 20, 0);
    Bytes stco = full(0, {k_samples});
    // "stsc" puts one sample in each chunk, so each sample gets its own offset: with stride 2400,
    // video sample i sits at first + 2400·i and audio sample i at first + 1900 + 2400·i, so the
    // two tracks alternate in the file.
    for (uint32_t i = 0; i < k_samples; ++i) {
        put32(stco, static_cast<uint32_t>(first + i * stride));
    }
    const Bytes stbl = box("stbl", bw::cat(box("stsd", bw::cat(full(0, {1}), box("mp4a", bw::cat(entry, box("esds", Bytes(4, 0)))))),
                                        box("stts", full(0, {1, k_samples, delta})), box("stsc", full(0, {1, 1, 1, 1})),
                                        box("stsz", full(0, {size, k_samples})), box("stco", stco)));
    // Version 0 layout: creation and modification times, track_ID as the third word, a reserved
    // word and the duration, then 60 zero bytes for the rest of the box.
    Bytes tkhd = full(7, {0, 0, id, 0, 0});
    tkhd.resize(tkhd.size() + 60, 0);
    // Pre-defined word, the four-character handler type, then twelve reserved bytes and a one-byte
    // empty name.
    Bytes hdlr = full(0, {0});
    hdlr.insert(hdlr.end(), handler, handler + 4);
    hdlr.resize(hdlr.size() + 13, 0);
    // Duration is k_samples × delta in the track's time scale: 40000 × 1000 / 25000 and 40000 ×
    // 1920 / 48000 both give 1600 s, matching the 1 600 000 ms written in "mvhd".
    return box("trak", bw::cat(box("tkhd", tkhd),
                            box("mdia", bw::cat(box("mdhd", full(0, {0, 0, time_scale, k_samples * delta, 0})),
                                             box("hdlr", hdlr), box("minf", stbl)))));
}

std::string make_file()
{
    // The process id keeps two runs at once from writing the same file.
    const std::string path = "/tmp/vlr_bench_player_" + std::to_string(::getpid()) + ".mp4";
    auto build = [](uint64_t mdat_payload) {
        const uint64_t stride = k_video_size + k_audio_size;
        Bytes mvhd = full(0, {0, 0, 1000, k_samples * 40});
        mvhd.resize(mvhd.size() + 80, 0);
        return bw::cat(box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0}),
                    box("moov", bw::cat(box("mvhd", mvhd), trak(1, "vide", 25000, 1000, k_video_size, mdat_payload, stride),
                                     trak(2, "soun", 48000, 1920, k_audio_size, mdat_payload + k_video_size, stride))));
    };
    // Every offset is a fixed 32-bit field, so the header's size does not depend on the offsets: a
    // first build with 0 measures it, and the second puts the payload right after the header and
    // the 8-byte "mdat" header.
    const Bytes head = build(0);
    const Bytes moov = build(head.size() + 8);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(moov.data(), 1, moov.size(), f);
    Bytes mdat_header;
    // 8 + 96 000 000 fits in the 32-bit size field.
    put32(mdat_header, static_cast<uint32_t>(8 + uint64_t(k_samples) * (k_video_size + k_audio_size)));
    mdat_header.insert(mdat_header.end(), {'m', 'd', 'a', 't'});
    std::fwrite(mdat_header.data(), 1, mdat_header.size(), f);
    const Bytes pair(k_video_size + k_audio_size, 0x5A);
    for (uint32_t i = 0; i < k_samples; ++i) {
        std::fwrite(pair.data(), 1, pair.size(), f);
    }
    std::fclose(f);
    return path;
}

// Derives from es_sink_t so the player can call its hooks and they can cast back; bytes points at
// one counter that both tracks' sinks add to.
struct count_sink_t : es_sink_t {
    uint64_t* bytes = nullptr;
    uint64_t sum = 0;
};

int count_entry(es_sink_t*, const mp4d_sampleentry_t*)
{
    return 0;
}

// Counts the sample's size without touching its payload.
int count_sample(es_sink_t* s, const mp4d_sample_t* sample, const unsigned char*)
{
    *static_cast<count_sink_t*>(s)->bytes += sample->size;
    return 0;
}

// Counts the bytes and reads them all, as a validator that checks or
// writes every byte does.
int read_sample(es_sink_t* s, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* c = static_cast<count_sink_t*>(s);
    *c->bytes += sample->size;
    uint64_t sum = 0;
    // Touches every payload byte, as a consumer that checks or copies the sample does.
    for (uint32_t i = 0; i < sample->size; ++i) sum += payload[i];
    c->sum += sum;
    return 0;
}

// Deletes through the derived type, matching the new count_sink_t that created it.
void count_destroy(es_sink_t* s)
{
    delete static_cast<count_sink_t*>(s);
}

void BM_PlayTwoTracks(benchmark::State& state)
{
    // Static, so the ~96 MB file is written only on the first call in the process.
    static const std::string path = make_file();
    uint64_t total = 0;
    for (auto _ : state) {
        movie_t* movie = nullptr;
        movie_new_from_file(path.c_str(), &movie);
        player_t* player = nullptr;
        player_new(&player);
        uint64_t bytes = 0;
        // Tracks 1 and 2 each get their own reader and sink.
        for (uint32_t id : {1u, 2u}) {
            fragment_reader_t* reader = nullptr;
            movie->fragment_stream_new(movie, id, nullptr, 0, &reader);
            auto* sink = new count_sink_t();
            sink->bytes = &bytes;
            sink->sample_entry = count_entry;
            // Argument 1 makes the sinks read every byte; argument 0 makes them only count.
            sink->sample_ready = state.range(0) != 0 ? read_sample : count_sample;
            sink->destroy = count_destroy;
            player_set_track(player, id, nullptr, 0, movie, reader, sink, 0);
        }
        if (player_play_fragments(player, 0) != 0) {
            state.SkipWithError("playback failed");
        }
        player_destroy(&player);
        movie->destroy(movie);
        // Summed over all iterations, so SetBytesProcessed yields the rate for both tracks
        // together.
        total += bytes;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));

    // The same file through cat, for comparison.
    const auto start = std::chrono::steady_clock::now();
    // The time includes starting a shell and cat, not only the read.
    const std::string cmd = "cat '" + path + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("cat failed");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Counts only the 96 MB of samples, not the header, so the figure compares with the bytes the
    // sinks receive.
    const double file_mb = (uint64_t(k_samples) * (k_video_size + k_audio_size)) / 1e6;
    state.counters["cat_MB_per_s"] = file_mb / seconds;
}

// Argument 0: the sinks only count bytes; 1: they read every byte.
BENCHMARK(BM_PlayTwoTracks)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
