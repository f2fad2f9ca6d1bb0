// The E-AC-3 CRC-16 over frame-sized runs of words, in bytes per second: one
// table lookup per byte, the sliced tables, and the form quillon uses (carry-
// less multiplication where the processor has it).
#include "../vxpinfolib/src/vxpi_bsi.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<uint16_t> random_words(size_t n)
{
    std::mt19937 rng(1);
    std::vector<uint16_t> w(n);
    for (uint16_t& x : w) x = static_cast<uint16_t>(rng());
    return w;
}

template <int (*Crc)(const uint16_t*, int, uint16_t*)>
void crc_words(benchmark::State& state)
{
    const int words = static_cast<int>(state.range(0));
    const std::vector<uint16_t> frame = random_words(static_cast<size_t>(words));
    for (auto _ : state) {
        uint16_t rem = 0;
        Crc(frame.data(), words, &rem);
        benchmark::DoNotOptimize(rem);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * words * 2);
}

// 192 kb/s and 640 kb/s E-AC-3 frames at 48 kHz, and a maximal frame.
BENCHMARK_TEMPLATE(crc_words, crc_calcfwd_table)->Arg(384)->Arg(1280)->Arg(2048);
BENCHMARK_TEMPLATE(crc_words, crc_calcfwd_sliced)->Arg(384)->Arg(1280)->Arg(2048);
BENCHMARK_TEMPLATE(crc_words, crc_calcfwd)->Arg(384)->Arg(1280)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
