// libFuzzer target over the transport stream demultiplexer: the input is
// one segment file, read through the segment reader as the program reads
// it, on its own and as a segment of a playlist. The input lives in an
// in-memory file so no disk is touched; no output folder is given.
#include "seg_reader.h"
#include "ts_demux.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("ts_segment", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    // On its own, then as a segment of a playlist: the HLS rules, counters
    // carried in from an earlier segment, the measurements.
    for (int in_playlist = 0; in_playlist < 2; ++in_playlist) {
        seg_reader_t reader{};
        if (seg_reader_open(path.c_str(), &reader) != 0) {
            return 0;
        }
        ts_segment_timing_t timing;
        ts_segment_timing_clear(&timing);
        if (in_playlist == 0) {
            ts_validate_segment(&reader, nullptr, "fuzz", 1, nullptr, &timing);
            continue;
        }
        ts_cc_carry_t carry;
        carry.valid = true;
        for (uint32_t pid = 0; pid < TS_PID_COUNT; ++pid) {
            carry.cc_plus1[pid] = static_cast<uint8_t>(1 + pid % 16);
        }
        hls_segment_measure_t measure;
        ts_segment_playlist_t playlist;
        playlist.options.hls_segment = true;
        playlist.carry = &carry;
        playlist.measure = &measure;
        ts_validate_segment(&reader, nullptr, "fuzz", 1, nullptr, &timing, nullptr, &playlist);
    }
    return 0;
}
