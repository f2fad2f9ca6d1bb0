// The sample read path of the local file stream: many small loads from a
// temporary file (in the page cache after the first pass), in file order,
// and from two separate runs in turn as in a file whose tracks are not
// interleaved; and samples read by their consumer after a copy (load) or in
// place in the read window (peek). Reports bytes per second of samples
// delivered.
#include "file_stream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t k_file_size = 64u << 20;
constexpr uint64_t k_head = 32;  // ftyp (16) + "mdat" header with a 64-bit size (16)

void put(std::vector<unsigned char>& b, uint64_t v, int bytes)
{
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// Writes the file once per process; returns its path.
const std::string& media_file()
{
    static std::string path;
    if (!path.empty()) {
        return path;
    }
    char name[] = "/tmp/vlr_bench_sample_read.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        std::abort();
    }
    path = name;
    std::vector<unsigned char> head;
    put(head, 16, 4);
    head.insert(head.end(), {'f', 't', 'y', 'p', 'i', 's', 'o', 'm'});
    put(head, 0, 4);
    put(head, 1, 4);
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    put(head, k_file_size - 16, 8);
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 7);
    bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (uint64_t pos = k_head; ok && pos < k_file_size; pos += chunk.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), k_file_size - pos));
        ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
    }
    ::close(fd);
    if (!ok) {
        std::abort();
    }
    std::atexit([] { std::remove(path.c_str()); });
    return path;
}

// Sample sizes of an H.264 + E-AC-3 file: a video sample, then an audio one.
constexpr uint32_t k_video = 3000;
constexpr uint32_t k_audio = 768;

void sequential_samples(benchmark::State& state)
{
    fragment_reader_t* reader = nullptr;
    if (file_stream_new(&reader, media_file().c_str()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<unsigned char> buf(k_video);
    uint64_t pos = k_head;
    int64_t bytes = 0;
    bool audio = false;
    for (auto _ : state) {
        const uint32_t size = audio ? k_audio : k_video;
        audio = !audio;
        if (pos + size > k_file_size) {
            pos = k_head;
        }
        if (fragment_reader_load(reader, pos, size, buf.data()) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
        pos += size;
        bytes += size;
    }
    state.SetBytesProcessed(bytes);
    fragment_reader_destroy(reader);
}
BENCHMARK(sequential_samples);

// Sum of a sample's bytes, eight at a time: a consumer that reads them all.
uint64_t checksum(const unsigned char* p, uint32_t n)
{
    uint64_t sum = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        sum += w;
    }
    for (; i < n; ++i) sum += p[i];
    return sum;
}

// The samples of sequential_samples read by their consumer, delivered by a
// copy into a buffer (load, as the player does for samples it decrypts) or
// in place in the read window (peek, as the player hands most samples over).
template <bool Peek>
void sequential_samples_read(benchmark::State& state)
{
    fragment_reader_t* reader = nullptr;
    if (file_stream_new(&reader, media_file().c_str()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<unsigned char> buf(k_video);
    uint64_t pos = k_head;
    int64_t bytes = 0;
    bool audio = false;
    uint64_t sum = 0;
    for (auto _ : state) {
        const uint32_t size = audio ? k_audio : k_video;
        audio = !audio;
        if (pos + size > k_file_size) {
            pos = k_head;
        }
        const unsigned char* data = buf.data();
        const int err = Peek ? fragment_reader_peek(reader, pos, size, &data)
                             : fragment_reader_load(reader, pos, size, buf.data());
        if (err != 0) {
            state.SkipWithError("read failed");
            break;
        }
        sum += checksum(data, size);
        pos += size;
        bytes += size;
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(bytes);
    fragment_reader_destroy(reader);
}
BENCHMARK_TEMPLATE(sequential_samples_read, false)->Name("sequential_samples_read/load");
BENCHMARK_TEMPLATE(sequential_samples_read, true)->Name("sequential_samples_read/peek");

void two_runs_in_turn(benchmark::State& state)
{
    fragment_reader_t* reader = nullptr;
    if (file_stream_new(&reader, media_file().c_str()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<unsigned char> buf(k_video);
    const uint64_t half = k_file_size / 2;
    uint64_t video = k_head;
    uint64_t audio = half;
    int64_t bytes = 0;
    for (auto _ : state) {
        if (video + k_video > half || audio + k_audio > k_file_size) {
            video = k_head;
            audio = half;
        }
        if (fragment_reader_load(reader, video, k_video, buf.data()) != 0 ||
            fragment_reader_load(reader, audio, k_audio, buf.data()) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
        video += k_video;
        audio += k_audio;
        bytes += k_video + k_audio;
    }
    state.SetBytesProcessed(bytes);
    fragment_reader_destroy(reader);
}
BENCHMARK(two_runs_in_turn);

}  // namespace

BENCHMARK_MAIN();
