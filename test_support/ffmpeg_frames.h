// Frames as ffmpeg decodes them, for comparing an output with its source,
// and the ffmpeg tools' output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tsup {

inline bool have_ffmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

inline bool have_ffprobe()
{
    return std::system("ffprobe -version > /dev/null 2>&1") == 0;
}

// The standard output of a shell command (empty when it cannot run).
inline std::string command_output(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    return out;
}

// One "size,checksum" text per frame of `ffmpeg -v error ARGS -f framemd5 -`,
// in output order. Timestamps are left out: they differ between containers
// and raw streams, the frames must not.
inline std::vector<std::string> ffmpeg_frames(const std::string& args)
{
    const std::string out = command_output("ffmpeg -hide_banner -v error " + args + " -f framemd5 - 2>/dev/null");
    std::vector<std::string> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> cols;
        std::istringstream ls(line);
        std::string col;
        while (std::getline(ls, col, ',')) {
            cols.push_back(col.substr(col.find_first_not_of(' ') == std::string::npos ? col.size()
                                                                                       : col.find_first_not_of(' ')));
        }
        if (cols.size() >= 6) {
            frames.push_back(cols[4] + "," + cols[5]);
        }
    }
    return frames;
}

}  // namespace tsup
