// Checks of a master playlist on its own, and the record of what it promises
// about one media playlist (codecs, CHANNELS, VXP_PROGRAM values), which the
// segment checks compare the streams against.
#pragma once

#include <cstdint>
#include <string>

struct hls_playlist_t;
struct hls_variant_t;

// Languages accepted without a warning in a LANGUAGE attribute.
inline constexpr const char* HLS_KNOWN_LANGUAGES[] = {"en", "fr", "de", "ja", "zh", "es"};

// What the master playlist promises about one media playlist. Built by the
// playlist walk for each validated rendition or variant and released after it.
struct hls_expectations_t {
    // The variant's CODECS, whole or filtered to its audio or video entries;
    // empty when the variant has no CODECS. Tested by substring.
    std::string codecs;
    // The audio rendition's CHANNELS value (has_channels false: none).
    bool has_channels = false;
    std::string channels;
    // VXP_PROGRAM0 to VXP_PROGRAM3 of the audio rendition; present when at
    // least one of the four attributes is, each 0 when absent or unreadable.
    // Bit 6 of programs[0] is full_service_flag, bits 5-3 service_type,
    // bits 2-0 number_of_channels; programs[1..3] are compared whole with
    // substream1 to substream3.
    bool has_programs = false;
    uint32_t programs[4] = {0, 0, 0, 0};
    // 1 when the variant's audio comes from a separate rendition: the segment
    // checks then do not require audio codecs in the codec list.
    int32_t audio_elsewhere = 0;

    // What a variant declares about its media, compared with what its
    // segments hold (each -1 or 0 when not declared or not readable).
    int64_t bandwidth = -1;          // BANDWIDTH, bit/s
    int64_t average_bandwidth = -1;  // AVERAGE-BANDWIDTH, bit/s
    uint32_t width = 0;              // RESOLUTION
    uint32_t height = 0;
    double frame_rate = 0;           // FRAME-RATE
    // The master playlist has #EXT-X-INDEPENDENT-SEGMENTS (it covers every
    // media playlist).
    bool independent_segments = false;
    // The largest peak and average bit rates measured over the audio
    // renditions that play with the variant (0: none), added to the
    // variant's own for BANDWIDTH and AVERAGE-BANDWIDTH.
    int64_t audio_peak_bit_rate = 0;
    int64_t audio_average_bit_rate = 0;
};

// The variant's CODECS followed by the codecs of its SUPPLEMENTAL-CODECS
// (each without its "/brand" part); empty when it has neither.
std::string hls_variant_codecs(const hls_variant_t& variant);

// Codec filter modes of hls_filter_codecs.
inline constexpr int HLS_CODECS_AUDIO = 0;
inline constexpr int HLS_CODECS_VIDEO = 1;

// Checks LANGUAGE values, the pairing of renditions with variants, CODECS and
// BANDWIDTH, the audio codecs of variants sharing an audio group and the
// HDR-video codec entries; sets the validate flag of every rendition and
// variant. Returns 0, or -1 when a check failed.
int32_t hls_check_master(hls_playlist_t* master);

// Keeps the audio (mode 0: mp4a, ac-3, ac-4, ec-3) or video (mode 1: avc,
// hev, hvc, lma, lmh) entries of a comma-separated codec list, joined by
// commas; when none is kept, the whole list. result is replaced.
void hls_filter_codecs(int mode, const std::string& codecs, std::string& result);

// A value as the playlist attributes write it, "0x" and hexadecimal digits.
inline std::string hls_hex_text(uint32_t value)
{
    static const char k_digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), k_digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

// Reads a VXP_PROGRAM value: unsigned hexadecimal, optional "0x". Returns 0,
// or -1 with *value 0 when nothing was read or the text is negative.
int32_t hls_parse_program_attr(const char* text, uint32_t* value);
