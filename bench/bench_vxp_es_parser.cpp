// Throughput of the E-AC-3 ES parser over a long stream, one call per frame
// as the MP4 validator makes them. The stream is the 5.1 JOC test stream
// repeated to about 10000 frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "vxpinfo_api.h"

namespace {

std::vector<uint8_t> load(const char* path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

void BM_VxpEsParserPerFrame(benchmark::State& state)
{
    const std::vector<uint8_t> one = load(VXP_BENCH_STREAM);
    if (one.size() < 6) {
        state.SkipWithError("test stream not found");
        return;
    }
    // Frame sizes from the E-AC-3 syncinfo (frmsiz + 1 words).
    std::vector<size_t> sizes;
    for (size_t pos = 0; pos + 4 <= one.size();) {
        const size_t bytes = 2 * ((((one[pos + 2] & 7u) << 8) | one[pos + 3]) + 1u);
        sizes.push_back(bytes);
        pos += bytes;
    }
    std::vector<uint8_t> stream;
    std::vector<size_t> frame_sizes;
    while (frame_sizes.size() < 10000) {
        stream.insert(stream.end(), one.begin(), one.end());
        frame_sizes.insert(frame_sizes.end(), sizes.begin(), sizes.end());
    }
    int64_t frames = 0;
    for (auto _ : state) {
        vxp_es_parser_t* p = vxp_es_parser_new(0);
        vxp_es_info_t info;
        size_t pos = 0;
        for (size_t sz : frame_sizes) {
            const int rc = vxp_es_parser(stream.data() + pos, sz, p, &info);
            benchmark::DoNotOptimize(rc);
            pos += sz;
        }
        vxp_es_parser_delete(p);
        frames += static_cast<int64_t>(frame_sizes.size());
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_VxpEsParserPerFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
