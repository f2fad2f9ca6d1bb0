// Real files made by ffmpeg (tests/data/trackreader/make_media.sh): the
// samples the track reader yields must equal the packets ffprobe reports.
//
// How the fields compare. The track reader gives dts and cts in the media
// time scale as the tables store them, and the presentation time through the
// edit list. ffprobe's time base for an MP4 stream is 1/media time scale, and
// it shifts dts and pts of a track by the edit list (empty edits minus the
// first media_time), so for each track there is one constant
//     shift = cts - presentation_time    (over samples inside the edit)
// and ffprobe's dts = dts - shift, pts = cts - shift. The test derives the
// shift from the reader's own presentation times, checks that it is the
// same for every sample inside the edit, and then compares every sample,
// including those outside the edit (the AAC priming frame, which the reader
// marks with presentation_duration 0 and ffprobe with the discard flag "D").
// Size, file position and the key frame flag ("K") compare directly.
#include "sample_table_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace st;

namespace {

struct packet {
    int64_t pts;
    int64_t dts;
    uint64_t size;
    uint64_t pos;
    bool key;
};

// ffprobe -show_entries packet=stream_index,pts,dts,duration,size,pos,flags -of csv=p=0
std::map<int, std::vector<packet>> read_packets(const std::string& path)
{
    std::map<int, std::vector<packet>> streams;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;  // side data lines
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) {
            f.push_back(field);
        }
        if (f.size() < 7) {
            continue;
        }
        streams[std::stoi(f[0])].push_back(
            {std::stoll(f[1]), std::stoll(f[2]), std::stoull(f[4]), std::stoull(f[5]), f[6].find('K') != std::string::npos});
    }
    return streams;
}

struct media_case {
    const char* name;
    const char* guards;
    size_t tracks;
};

void PrintTo(const media_case& c, std::ostream* os)
{
    *os << c.name;
}

class TrackReaderFiles : public ::testing::TestWithParam<media_case> {};

TEST_P(TrackReaderFiles, SamplesEqualFfprobePackets)
{
    const media_case& c = GetParam();
    const std::string base = std::string(VLR_TRACKREADER_DATA_DIR) + "/" + c.name;
    std::string error;
    const std::vector<track_samples> tracks = read_file(base + ".mp4", &error);
    ASSERT_EQ(error, "");
    const auto packets = read_packets(base + ".packets.csv");
    ASSERT_EQ(tracks.size(), c.tracks);
    ASSERT_EQ(packets.size(), c.tracks);

    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(tracks[t].track_id));
        const std::vector<mp4d_sample_t>& samples = tracks[t].samples;
        const std::vector<packet>& pk = packets.at(static_cast<int>(t));
        ASSERT_EQ(samples.size(), pk.size());
        ASSERT_FALSE(samples.empty());

        bool have_shift = false;
        int64_t shift = 0;
        for (const mp4d_sample_t& s : samples) {
            if (s.presentation_duration == 0) {
                continue;
            }
            const int64_t this_shift = static_cast<int64_t>(s.cts - s.presentation_time);
            if (!have_shift) {
                shift = this_shift;
                have_shift = true;
            }
            EXPECT_EQ(this_shift, shift) << "edit list maps samples unevenly at dts " << s.dts;
        }
        ASSERT_TRUE(have_shift);

        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const mp4d_sample_t& s = samples[i];
            EXPECT_EQ(static_cast<int64_t>(s.dts) - shift, pk[i].dts);
            EXPECT_EQ(static_cast<int64_t>(s.cts) - shift, pk[i].pts);
            if (s.presentation_duration != 0) {
                EXPECT_EQ(static_cast<int64_t>(s.presentation_time), pk[i].pts);
            }
            EXPECT_EQ(s.size, pk[i].size);
            EXPECT_EQ(s.pos, pk[i].pos);
            EXPECT_EQ((s.flags & MP4D_SAMPLE_FLAG_NON_SYNC) == 0, pk[i].key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, TrackReaderFiles,
    ::testing::Values(
        // Plain file: H.264 with B-frames ("ctts", an edit for the delay) and AAC with its priming edit.
        media_case{"plain_av", "ctts, two edit lists, two tracks in chunks", 2},
        // Plain video that starts 0.5 s late: an empty edit before the media edit.
        media_case{"plain_offset", "empty edit", 1},
        // Fragmented, both tracks interleaved in each mdat: several trun per traf.
        media_case{"frag_interleaved", "several trun per traf, two tracks per moof", 2},
        // Fragmented, one sample per moof.
        media_case{"frag_every_frame", "one sample per fragment, decode times from tfdt", 1}),
    [](const ::testing::TestParamInfo<media_case>& info) { return std::string(info.param.name); });

// The edit lists of the plain file as the reader sees them: the priming AAC
// frame lies outside the edit, the first video frame starts the presentation.
TEST(TrackReaderFilesEdits, PrimingFrameOutsideEditAndVideoStartsAtZero)
{
    std::string error;
    const auto tracks = read_file(std::string(VLR_TRACKREADER_DATA_DIR) + "/plain_av.mp4", &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(tracks.size(), 2u);
    const mp4d_sample_t& v0 = tracks[0].samples.at(0);
    EXPECT_EQ(v0.presentation_time, 0u);
    EXPECT_GT(v0.presentation_duration, 0u);
    const mp4d_sample_t& a0 = tracks[1].samples.at(0);
    EXPECT_EQ(a0.presentation_duration, 0u);
    EXPECT_EQ(tracks[1].samples.at(1).presentation_time, 0u);
}

}  // namespace
