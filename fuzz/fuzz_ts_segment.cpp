// libFuzzer target over the transport stream demultiplexer: the input is
// one segment file, read through the segment reader as the program reads
// it. The input lives in an in-memory file so no disk is touched; no output
// folder is given.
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
    seg_reader_t reader{};
    if (seg_reader_open(path.c_str(), &reader) != 0) {
        return 0;
    }
    ts_segment_timing_t timing;
    ts_segment_timing_clear(&timing);
    ts_validate_segment(&reader, nullptr, "fuzz", 1, nullptr, &timing);
    return 0;
}
