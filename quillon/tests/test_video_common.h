// Helpers shared by the video validator tests: temporary output folders,
// playing a file's track through a sink, capturing console output, and
// splitting Annex B byte streams into NAL units.
#pragma once

#include "file_movie.h"
#include "lumo_validator.h"
#include "player.h"
#include "util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

inline std::string data_path(const std::string& name)
{
    return std::string(VIDEO_TEST_DATA_DIR) + "/" + name;
}

// A fresh folder under the system temporary directory, removed at the end.
struct temp_folder_t {
    std::filesystem::path path;
    temp_folder_t()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("vlr_video_") + info->test_suite_name() + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~temp_folder_t() { std::filesystem::remove_all(path); }
    // The folder as the validators take it: ending in "/".
    std::string prefix() const { return path.string() + "/"; }
};

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct movie_deleter_t {
    void operator()(movie_t* m) const { m->destroy(m); }
};

// Plays one track of a local file through the sink (which the player then
// owns). Returns the result of the track set-up, or else of the playback.
inline int play_track(const std::string& file, uint32_t track_ID, es_sink_t* sink)
{
    movie_t* m = nullptr;
    if (movie_new_from_file(file.c_str(), &m) != 0) {
        sink_destroy(sink);
        return -100;
    }
    std::unique_ptr<movie_t, movie_deleter_t> movie(m);
    player_t* player = nullptr;
    if (player_new(&player) != 0) {
        sink_destroy(sink);
        return -101;
    }
    fragment_reader_t* reader = nullptr;
    int r = movie->fragment_stream_new(movie.get(), track_ID, nullptr, 0, &reader);
    if (r == 0) {
        r = player_set_track(player, track_ID, nullptr, 0, movie.get(), reader, sink, 0);
    } else {
        sink_destroy(sink);
    }
    if (r == 0) {
        r = player_play_fragments(player, 0);
    }
    player_destroy(&player);
    return r;
}

// Captures what a piece of code prints on standard output and error.
struct console_capture_t {
    void begin()
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    void end()
    {
        fflush(stdout);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
    }
    std::string out;
    std::string err;
};

// NAL units of an Annex B stream written with 4-byte start codes.
inline std::vector<std::vector<uint8_t>> split_annexb(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0;
    auto is_start = [&](size_t p) {
        return p + 4 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1;
    };
    while (i < s.size()) {
        if (!is_start(i)) {
            ADD_FAILURE() << "no start code at offset " << i;
            break;
        }
        size_t j = i + 4;
        while (j < s.size() && !is_start(j)) {
            ++j;
        }
        units.emplace_back(s.begin() + i + 4, s.begin() + j);
        i = j;
    }
    return units;
}

inline bool have_ffmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// Frame checksums (the last column of ffmpeg's framemd5 output), in output order.
inline std::vector<std::string> frame_md5s(const std::string& args)
{
    const std::string cmd = "ffmpeg -v error " + args + " -f framemd5 - 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::vector<std::string> md5s;
    if (!pipe) {
        return md5s;
    }
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        std::string l(line.data());
        if (l.empty() || l[0] == '#') {
            continue;
        }
        const size_t comma = l.find_last_of(',');
        if (comma == std::string::npos) {
            continue;
        }
        std::string md5 = l.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5.erase(md5.find_last_not_of(" \r\n") + 1);
        md5s.push_back(md5);
    }
    return md5s;
}

}  // namespace vtest
