// Smooth Streaming manifests for a fragmented MP4 file (an ffmpeg "-f ismv"
// file, or any file with a "moov", movie fragments and an "mfra"): a client
// manifest (.ismc) whose streams come from the "moov" tracks and whose
// chunks are the file's "tfra" entries, and a SMIL server manifest (.ism)
// that names the file. The file is read with a box walker of its own, so
// the manifests do not depend on the library under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsup {

// One fragment of a track: start time and duration in the track's time
// scale, and the file position of its "moof".
struct smooth_chunk_t {
    uint64_t t = 0;
    uint64_t d = 0;
    uint64_t moof_offset = 0;
};

struct smooth_track_t {
    uint32_t track_ID = 0;
    std::string type;        // "video" or "audio"
    std::string name;        // StreamIndex Name and SMIL trackName
    uint32_t timescale = 0;  // the track's media time scale (StreamIndex TimeScale)
    uint32_t bitrate = 0;    // QualityLevel Bitrate and SMIL systemBitrate
    std::string fourcc;      // "H264", "AACL" or "EC-3"
    std::string codec_private_data;  // hexadecimal, upper case
    std::string language;    // three letters, "und" when the file has none
    // Video.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t nal_length_size = 0;
    // Audio.
    uint32_t sampling_rate = 0;
    uint32_t channels = 0;
    uint32_t bits_per_sample = 0;
    uint32_t packet_size = 0;
    uint32_t audio_tag = 0;  // 255 for AAC, 65534 for E-AC-3
    std::vector<smooth_chunk_t> chunks;
};

struct smooth_media_t {
    std::string path;
    std::vector<smooth_track_t> tracks;  // in "moov" order
    uint64_t duration = 0;               // in units of 100 ns
};

// Reads the tracks and fragments of a fragmented MP4 file. Tracks other
// than H.264 video, AAC and E-AC-3 audio are an error. Each track's chunks
// are its "tfra" entries (one per "moof", in time order); a duration is
// the distance to the next chunk, for the last one the sum of the sample
// durations of its fragment. The bit rate is the track's sample bytes over
// its duration (the data rate of the "dec3" box for E-AC-3). Empty on
// success, else what is wrong.
std::string read_smooth_media(const std::string& path, smooth_media_t* media);

struct smooth_manifest_options_t {
    // Where the manifests go; empty: beside the media file.
    std::string folder;
    // File name of both manifests without extension; empty: the media
    // file's name without its extension.
    std::string stem;
    // Stream names in "moov" track order; a missing or empty one becomes
    // "<type>_<track_ID>" (for example "audio_2"). A name may hold spaces
    // (written as %20 in the Url pattern).
    std::vector<std::string> names;
    // Leave out the StreamIndex Name, so a stream's key is its Type and its
    // Url asks for Fragments(video=...) or Fragments(audio=...).
    bool names_from_type = false;
};

struct smooth_manifests_t {
    std::string ismc;  // path of the client manifest
    std::string ism;   // path of the server manifest
    smooth_media_t media;
};

// Writes <stem>.ismc and <stem>.ism for the media file. The SMIL's src is
// the media's path relative to the manifests' folder (its base name when
// both lie in one folder). Empty on success, else what is wrong.
std::string write_smooth_manifests(const std::string& media_path, const smooth_manifest_options_t& options,
                                   smooth_manifests_t* out);

// The fragment request a client makes for a chunk of a track, as the Url
// pattern of the written client manifest gives it:
// "QualityLevels(<bit rate>)/Fragments(<name>=<t>)", spaces as %20.
std::string smooth_fragment_url(const smooth_track_t& track, const smooth_chunk_t& chunk,
                                bool names_from_type = false);

}  // namespace tsup
