// Sequential sample reading speed of the track reader: a plain-file track
// and a fragment, each with a few hundred thousand samples built in memory.
#include "mp4d_trackreader.h"

#include "box_writer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using bw::Bytes;

// 300 000 samples give 30 000 chunks of 10 and 10 000 sync samples.
constexpr uint32_t k_samples = 300000;

void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(static_cast<uint8_t>(v >> s));
    }
}

using bw::box;

// A video-like track: B-frame composition offsets (one "ctts" entry per
// sample), listed sizes, 10 samples per chunk, a sync sample every 30.
Bytes plain_movie()
{
    Bytes tkhd(84, 0);
    tkhd[15] = 1;  // track_ID 1 (version 0: after flags and two times)
    Bytes stts, ctts, stsz, stsc, stco, stss;
    // A single "stts" entry gives every sample a duration of 512; the "ctts" entries repeat the
    // offsets 0, 512, 1024.
    put32(stts, 0), put32(stts, 1), put32(stts, k_samples), put32(stts, 512);
    put32(ctts, 0), put32(ctts, k_samples);
    for (uint32_t i = 0; i < k_samples; ++i) {
        put32(ctts, 1), put32(ctts, (i % 3) * 512);
    }
    // Sample size 0 means the sizes are listed: 100 to 149, cycling.
    put32(stsz, 0), put32(stsz, 0), put32(stsz, k_samples);
    for (uint32_t i = 0; i < k_samples; ++i) {
        put32(stsz, 100 + i % 50);
    }
    // Version/flags, one entry: from chunk 1 on, 10 samples per chunk, sample description 1.
    put32(stsc, 0), put32(stsc, 1), put32(stsc, 1), put32(stsc, 10), put32(stsc, 1);
    const uint32_t chunks = k_samples / 10;
    put32(stco, 0), put32(stco, chunks);
    for (uint32_t c = 0; c < chunks; ++c) {
        // Ten samples of at most 149 bytes take under 1490 bytes, so chunks 2000 bytes apart never
        // overlap.
        put32(stco, 4096 + c * 2000);
    }
    put32(stss, 0), put32(stss, k_samples / 30);
    for (uint32_t i = 0; i < k_samples / 30; ++i) {
        // Sample numbers start at 1, so the sync samples are 1, 31, 61, … and each is the first of
        // a run of 30.
        put32(stss, 1 + i * 30);
    }
    const Bytes stbl = box("stbl", bw::cat(box("stts", stts), box("ctts", ctts), box("stsz", stsz), box("stsc", stsc),
                                         box("stco", stco), box("stss", stss)));
    return box("moov", box("trak", bw::cat(box("tkhd", tkhd), box("mdia", box("minf", stbl)))));
}

// One "traf" with one "trun" listing duration, size, flags and offset.
Bytes fragment()
{
    Bytes tfhd, trun;
    // Flags 0x020000 (default-base-is-moof), then track_ID 1.
    put32(tfhd, 0x020000), put32(tfhd, 1);
    // Flags 0xF01: data offset, then per-sample duration, size, flags and composition offset; the
    // data offset is 0.
    put32(trun, 0xF01), put32(trun, k_samples), put32(trun, 0);
    for (uint32_t i = 0; i < k_samples; ++i) {
        // Every 30th sample, from the first, is flagged as a sync sample depending on no other;
        // the rest are non-sync and depend on others, as in plain_movie.
        put32(trun, 512), put32(trun, 100 + i % 50), put32(trun, i % 30 ? 0x01010000 : 0x02000000),
            put32(trun, (i % 3) * 512);
    }
    return box("moof", box("traf", bw::cat(box("tfhd", tfhd), box("trun", trun))));
}

void read_track(benchmark::State& state, const Bytes& segment_box)
{
    uint64_t size = 0, second = 0;
    // The reader works in caller-supplied memory: size/8 + 1 zeroed 64-bit words give at least
    // size bytes, 8-byte aligned; mem outlives the reader, freed only after
    // mp4d_trackreader_destroy.
    mp4d_trackreader_query_mem(&size, &second);
    std::unique_ptr<uint64_t[]> mem(new uint64_t[size / 8 + 1]());
    mp4d_trackreader_t reader = nullptr;
    mp4d_trackreader_init(&reader, mem.get());
    mp4d_segment_t seg = {};
    // The box header is parsed once; each iteration re-initialises the segment so all samples are
    // read again from the first.
    mp4d_parse_atom_header(segment_box.data(), segment_box.size(), &seg.atom);

    uint64_t total = 0;
    for (auto _ : state) {
        const uint64_t start = 0;
        if (mp4d_trackreader_init_segment(reader, &seg, 1, 1000, 12800, &start) != MP4D_NO_ERROR) {
            state.SkipWithError("init_segment failed");
            break;
        }
        mp4d_sample_t s;
        uint64_t bytes = 0;
        uint32_t n = 0;
        // Reads until the reader returns anything but MP4D_NO_ERROR; the count then shows whether
        // that came at the end.
        while (mp4d_trackreader_next_sample(reader, &s) == MP4D_NO_ERROR) {
            bytes += s.size;
            ++n;
        }
        benchmark::DoNotOptimize(bytes);
        if (n != k_samples) {
            state.SkipWithError("wrong sample count");
            break;
        }
        total += n;
    }
    // kIsRate divides by the elapsed time, giving samples per second.
    state.counters["samples"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    mp4d_trackreader_destroy(reader);
}

void BM_PlainTrack(benchmark::State& state)
{
    // Static, so the 300 000-sample box is built once per process.
    static const Bytes moov = plain_movie();
    read_track(state, moov);
}

void BM_FragmentTrack(benchmark::State& state)
{
    static const Bytes moof = fragment();
    read_track(state, moof);
}

}  // namespace

BENCHMARK(BM_PlainTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FragmentTrack)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
