// Dump speed of a "moov" whose "stsz" lists 100 000 samples, in both
// syntaxes, through the buffered writer into a FILE (/dev/null).
#include "scoria_dump.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void put32(std::vector<unsigned char>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(static_cast<unsigned char>(v >> s));
    }
}

// Wraps payload in a box of the given type.
std::vector<unsigned char> box(const char* type, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> b;
    b.reserve(payload.size() + 8);
    put32(b, static_cast<uint32_t>(payload.size() + 8));
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(type[i]));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<unsigned char> big_moov(uint32_t samples)
{
    std::vector<unsigned char> stsz;
    put32(stsz, 0);        // version, flags
    put32(stsz, 0);        // sample_size
    put32(stsz, samples);  // sample_count
    for (uint32_t i = 0; i < samples; ++i) {
        put32(stsz, 1000 + i % 700);
    }
    return box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stsz", stsz))))));
}

void BM_DumpStsz100k(benchmark::State& state)
{
    const std::vector<unsigned char> moov = big_moov(100000);
    FILE* sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        dump_writer_t w(sink);
        auto printer = dump_printer_new(state.range(0) == 1, &w);
        mp4d_atom_t atom;
        mp4d_parse_atom_header(moov.data(), moov.size(), &atom);
        scoria_dump_atom(&atom, printer.get());
        w.flush();
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

BENCHMARK(BM_DumpStsz100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
