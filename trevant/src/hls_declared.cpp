// Declared against measured values of HLS playlists; see hls_declared.h.
#include "hls_declared.h"

#include "hls_master.h"
#include "hls_playlist.h"
#include "run_report.h"
#include "util.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Accepts ASCII digits only, without regard to the locale.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal-integer attribute value (RFC 8216 4.2) below 10^18; -1 when it
// is not one.
int64_t decimal_integer(std::string_view text)
{
    uint64_t v = 0;
    // The upper bound passed to parse_decimal keeps every accepted value within int64_t, which
    // leaves negative numbers free to signal a rejected text.
    return parse_decimal(text, 999999999999999999u, &v) ? static_cast<int64_t>(v) : -1;
}

// A decimal-floating-point value: digits with at most one dot; -1 when it
// is not one.
double decimal_float(std::string_view text)
{
    // Empty texts and texts over 32 characters are rejected before any conversion.
    if (text.empty() || text.size() > 32) {
        return -1;
    }
    bool dot = false;
    bool digit = false;
    for (const char c : text) {
        // A second dot falls through to the last branch and rejects the text, so "1.2.3" gives -1.
        // A lone "." has no digit and also gives -1, while "6." and ".5" are accepted.
        if (c == '.' && !dot) {
            dot = true;
        } else if (is_digit(c)) {
            digit = true;
        } else {
            return -1;
        }
    }
    // strtod needs a terminated string, which a string_view does not promise, hence the copy. With
    // only digits and at most one dot present, the whole text converts.
    return digit ? std::strtod(std::string(text).c_str(), nullptr) : -1;
}

std::string seconds_text(double s)
{
    char text[32];
    // Three decimals and a unit, for example "6.006 s", used for both the expected and the found
    // value of a finding.
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// The entries of a CODECS list, spaces around them removed.
std::vector<std::string> codec_entries(const std::string& codecs)
{
    // Splits at each comma, trims spaces and tabs, and drops blank entries. For example,
    // "avc1.64001f, mp4a.40.2" gives two entries, while ", ," and "" give none.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = codecs.find(',', start);
        std::string entry = codecs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = entry.find_first_not_of(" \t");
        const size_t last = entry.find_last_not_of(" \t");
        if (first != std::string::npos) {
            out.push_back(entry.substr(first, last - first + 1));
        }
        if (comma == std::string::npos) {
            return out;
        }
        start = comma + 1;
    }
}

bool starts_with(const std::string& text, const char* prefix)
{
    // rfind starting at position 0 can only match at the very start of the text.
    return text.rfind(prefix, 0) == 0;
}

int hex_value(char c)
{
    return hex_digit_value(c);
}

// "avc1.PPCCLL" (RFC 6381 3.3): profile_idc, constraint byte, level_idc.
struct avc_codec_t {
    uint32_t profile_idc = 0;
    uint32_t constraints = 0;
    uint32_t level_idc = 0;
};

bool parse_avc_codec(const std::string& entry, avc_codec_t* c)
{
    // The entry must be exactly 11 characters: a five-character prefix and six hex digits, two per
    // field. For example, "avc1.64001F" gives profile_idc 100, constraints 0 and level_idc 31.
    if (!(starts_with(entry, "avc1.") || starts_with(entry, "avc3.")) || entry.size() != 11) {
        return false;
    }
    uint32_t v[3];
    for (int k = 0; k < 3; ++k) {
        const int hi = hex_value(entry[5 + 2 * k]);
        const int lo = hex_value(entry[6 + 2 * k]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        v[k] = uint32_t(hi * 16 + lo);
    }
    *c = avc_codec_t{v[0], v[1], v[2]};
    return true;
}

// "hvc1.[A-C]P.F.TL[.B...]" (ISO/IEC 14496-15 E.3): profile space and
// profile_idc, compatibility flags, tier and level_idc.
struct hevc_codec_t {
    uint32_t profile_space = 0;
    uint32_t profile_idc = 0;
    uint32_t tier = 0;
    uint32_t level_idc = 0;
};

bool parse_hevc_codec(const std::string& entry, hevc_codec_t* c)
{
    if (!(starts_with(entry, "hvc1.") || starts_with(entry, "hev1."))) {
        return false;
    }
    size_t p = 5;
    // The profile-space letter is optional: A to C give 1 to 3, and without a letter the field
    // keeps 0.
    if (p < entry.size() && entry[p] >= 'A' && entry[p] <= 'C') {
        c->profile_space = uint32_t(entry[p] - 'A' + 1);
        ++p;
    }
    uint32_t profile = 0;
    size_t digits = 0;
    // One to three decimal digits make up the profile.
    while (p < entry.size() && is_digit(entry[p]) && digits < 3) {
        profile = profile * 10 + uint32_t(entry[p++] - '0');
        ++digits;
    }
    if (digits == 0 || p >= entry.size() || entry[p] != '.') {
        return false;
    }
    c->profile_idc = profile;
    ++p;
    // Compatibility flags are skipped without being read, since only the fields of hevc_codec_t
    // are compared.
    while (p < entry.size() && hex_value(entry[p]) >= 0) {
        ++p;  // compatibility flags
    }
    // A dot, then L or H, then at least one more character must follow. In "hvc1.1.6.L93.B0",
    // parsing reaches this point at ".L93.B0".
    if (p + 2 >= entry.size() || entry[p] != '.' || (entry[p + 1] != 'L' && entry[p + 1] != 'H')) {
        return false;
    }
    c->tier = entry[p + 1] == 'H' ? 1 : 0;
    p += 2;
    uint32_t level = 0;
    digits = 0;
    while (p < entry.size() && is_digit(entry[p]) && digits < 3) {
        level = level * 10 + uint32_t(entry[p++] - '0');
        ++digits;
    }
    // The level may end the entry or be followed by a dot and constraint bytes, which are not
    // parsed. "hvc1.1.6.L93.B0" gives profile space 0, profile_idc 1, main tier and level_idc 93.
    if (digits == 0 || (p < entry.size() && entry[p] != '.')) {
        return false;
    }
    c->level_idc = level;
    return true;
}

// "mp4a.40.N": the MPEG-4 audio object type N.
bool parse_aac_codec(const std::string& entry, uint32_t* object_type)
{
    // A length of 9 or 10 allows a one- or two-digit type: "mp4a.40.2" gives 2 and "mp4a.40.29"
    // gives 29.
    if (!starts_with(entry, "mp4a.40.") || entry.size() < 9 || entry.size() > 10) {
        return false;
    }
    uint32_t v = 0;
    for (size_t p = 8; p < entry.size(); ++p) {
        if (!is_digit(entry[p])) {
            return false;
        }
        v = v * 10 + uint32_t(entry[p] - '0');
    }
    *object_type = v;
    return true;
}

// An AAC stream whose headers give object type stream fits a CODECS object
// type declared: the same, or HE-AAC (5) or HE-AAC v2 (29) declared over
// AAC-LC headers (implicit SBR and PS signalling, ISO/IEC 14496-3 1.6.6),
// or HE-AAC v2 over HE-AAC.
bool aac_fits(uint32_t declared, uint32_t stream)
{
    // For example, declaring 5 over a stream of type 2 fits, but declaring 2 over a stream of type
    // 5 does not.
    return declared == stream || (stream == 2 && (declared == 5 || declared == 29)) ||
           (stream == 5 && declared == 29);
}

// The unit that a random-access finding names.
std::string unit_text(const hls_segment_measure_t& m)
{
    char text[96];
    // Transport streams name a PES by its packet number; other containers name a sample by its
    // number. Both also give a byte offset.
    if (m.in_packets) {
        std::snprintf(text, sizeof text, "the PES at packet %" PRId64 ", offset %" PRId64, m.random_access_unit,
                      m.random_access_offset);
    } else {
        std::snprintf(text, sizeof text, "sample %" PRId64 ", offset %" PRId64, m.random_access_unit,
                      m.random_access_offset);
    }
    return text;
}

// Sets the place that findings carry, so the next report names the unit. clear_unit_place resets
// the same fields to -1 once the report is written.
void place_unit(const hls_segment_measure_t& m)
{
    if (m.in_packets) {
        findings_place().packet = m.random_access_unit;
    } else {
        findings_place().sample = m.random_access_unit;
    }
    findings_place().offset = m.random_access_offset;
}

void clear_unit_place()
{
    findings_place().packet = -1;
    findings_place().sample = -1;
    findings_place().offset = -1;
}

// The entries of a CODECS list that parse as one kind of codec string:
// the first of them (empty when none does) and whether any fits.
template <typename Codec, typename Parse, typename Fits>
std::string declared_entry(const std::vector<std::string>& entries, Parse parse, Fits fits, bool* any_fits)
{
    // Entries of other kinds are skipped, so a list with only audio entries gives an empty video
    // result and no video check. A single parsed entry that fits is enough: with
    // "avc1.4d401e,avc1.640028", a stream with profile_idc 100 and level_idc 40 fits through the
    // second entry.
    std::string first;
    *any_fits = false;
    for (const std::string& entry : entries) {
        Codec c;
        if (!parse(entry, &c)) {
            continue;
        }
        first = first.empty() ? entry : first;
        *any_fits = *any_fits || fits(c);
    }
    return first;
}

// CODECS against the sequence parameter set and the AAC headers.
int32_t check_codecs(const hls_segment_measure_t& m, const hls_expectations_t& e, hls_rendition_measure_t* r)
{
    // Each kind of check reports at most once per rendition: the flags set in r silence later
    // segments after a first mismatch.
    int32_t failed = 0;
    const std::vector<std::string> entries = codec_entries(e.codecs);
    bool fits = false;
    if (m.video.codec == HLS_VIDEO_AVC && !r->codecs_reported) {
        const es_avc_sps_head_t& s = m.video.avc;
        // AVC fits when profile_idc matches exactly and the stream's level is at most the declared
        // one. For example, a stream at level_idc 30 fits "avc1.64001F" (level 31), but one at 40
        // does not. Constraint flags are not compared.
        const std::string declared = declared_entry<avc_codec_t>(
            entries, parse_avc_codec,
            [&s](const avc_codec_t& c) { return c.profile_idc == s.profile_idc && s.level_idc <= c.level_idc; },
            &fits);
        if (!declared.empty() && !fits) {
            r->codecs_reported = true;
            const std::string found =
                es_avc_codec_string(declared.c_str(), s.profile_idc, s.constraint_flags, s.level_idc);
            // The finding pairs the first declared entry of this kind with the codec string built
            // from the stream's parameter-set values.
            findings_note_values(declared, found);
            report_printf("ERROR: The CODECS entry %s does not fit the sequence parameter set of the video, which gives "
                          "%s (profile_idc %u, level_idc %u).\n",
                          declared.c_str(), found.c_str(), s.profile_idc, s.level_idc);
            failed = 1;
        }
    } else if (m.video.codec == HLS_VIDEO_HEVC && !r->codecs_reported) {
        const es_hevc_sps_head_t& s = m.video.hevc;
        const std::string declared = declared_entry<hevc_codec_t>(
            entries, parse_hevc_codec,
            [&s](const hevc_codec_t& c) {
                // HEVC fits only with equal profile_idc, profile space and tier, and with the
                // stream's level at most the declared one.
                return c.profile_idc == s.general_profile_idc && c.profile_space == s.general_profile_space &&
                       c.tier == s.general_tier_flag && s.general_level_idc <= c.level_idc;
            },
            &fits);
        if (!declared.empty() && !fits) {
            r->codecs_reported = true;
            const std::string found = es_hevc_codec_string(
                declared.c_str(), s.general_profile_space, s.general_tier_flag, s.general_profile_idc,
                s.general_profile_compatibility_flags, s.general_constraint_bytes, s.general_level_idc);
            findings_note_values(declared, found);
            report_printf("ERROR: The CODECS entry %s does not fit the sequence parameter set of the video, which gives "
                          "%s (general_profile_idc %u, %s tier, general_level_idc %u).\n",
                          declared.c_str(), found.c_str(), s.general_profile_idc,
                          s.general_tier_flag ? "high" : "main", s.general_level_idc);
            failed = 1;
        }
    }
    // The check runs only when an AAC object type was measured, and not when the expectations set
    // audio_elsewhere.
    if (m.aac_object_type != 0 && !e.audio_elsewhere && !r->aac_reported) {
        const std::string declared = declared_entry<uint32_t>(
            entries, parse_aac_codec, [&m](uint32_t type) { return aac_fits(type, m.aac_object_type); }, &fits);
        if (!declared.empty() && !fits) {
            r->aac_reported = true;
            const std::string found = "mp4a.40." + std::to_string(m.aac_object_type);
            findings_note_values(declared, found);
            report_printf("ERROR: The CODECS entry %s does not fit the AAC audio of stream %u, whose audio object type "
                          "is %u (%s).\n",
                          declared.c_str(), m.aac_id, m.aac_object_type, found.c_str());
            failed = 1;
        }
    }
    return failed;
}

}  // namespace

double hls_extinf_seconds(const std::string& text)
{
    // A negative result means the text is not a decimal-floating-point number;
    // hls_check_segment_declared treats a negative value as no duration.
    return decimal_float(text);
}

// Must run before the segment checks: it clears the measure and sets the target duration, the
// finished state and the flags that hls_check_segment_declared and hls_check_rendition_declared
// read.
void hls_rendition_begin(const hls_playlist_t& playlist, const hls_expectations_t* expectations,
                         hls_rendition_measure_t* rendition)
{
    *rendition = hls_rendition_measure_t{};
    if (playlist.target_duration) {
        // An unparseable target duration becomes -1, which turns off the target-duration
        // comparisons; an absent one leaves the cleared default in place.
        const int64_t td = decimal_integer(*playlist.target_duration);
        rendition->target_duration = td >= 0 ? static_cast<double>(td) : -1;
    }
    for (const hls_segment_t& s : playlist.segments) {
        // The rendition counts as finished when any entry is HLS_SEG_END. That decides later
        // whether a BANDWIDTH excess is an error or only a warning.
        rendition->finished = rendition->finished || s.kind == HLS_SEG_END;
    }
    // Independence comes from the playlist's tag or, when expectations are given, from their flag.
    rendition->independent =
        playlist.independent_segments != 0 || (expectations != nullptr && expectations->independent_segments);
    rendition->iframes_only = playlist.iframes_only != 0;
}

int32_t hls_check_segment_declared(const hls_segment_t& segment, double extinf, uint64_t bytes,
                                   const hls_segment_measure_t* measure, const hls_expectations_t* expectations,
                                   hls_rendition_measure_t* r)
{
    int32_t failed = 0;
    // Whether this is the first media segment is decided before the counter is incremented.
    const bool first = r->media_segments == 0;
    r->media_segments++;
    // Only segments with a usable #EXTINF feed the bit-rate figures.
    if (extinf >= 0) {
        r->segments.push_back(hls_segment_rate_t{bytes, extinf});
    }
    const double td = r->target_duration;
    // RFC 8216 4.3.3.1: each #EXTINF, rounded to the nearest integer, at
    // most the target duration.
    if (extinf >= 0 && td >= 0 && std::llround(extinf) > std::llround(td)) {
        findings_note_values("<= " + std::to_string(std::llround(td)) + " s", seconds_text(extinf));
        report_printf("ERROR: The #EXTINF duration %.3f s of the segment rounds to %lld s, more than "
                      "#EXT-X-TARGETDURATION %lld (RFC 8216 4.3.3.1).\n",
                      extinf, static_cast<long long>(std::llround(extinf)), static_cast<long long>(std::llround(td)));
        failed = 1;
    }
    // Without a measure, only the #EXTINF rule above can be checked.
    if (measure == nullptr) {
        return failed;
    }
    const hls_es_measure_t* stream = measure->duration_stream();
    const double measured = measure->duration_seconds();
    // I-frame-only playlists skip both the measured-duration and the random-access checks.
    if (stream != nullptr && measured >= 0 && !r->iframes_only) {
        // An overlong measured duration is only a warning and does not set failed.
        if (td >= 0 && std::llround(measured) > std::llround(td)) {
            findings_note_values("<= " + std::to_string(std::llround(td)) + " s", seconds_text(measured));
            report_printf("WARNING: The measured media duration %.3f s of the segment rounds to %lld s, more than "
                          "#EXT-X-TARGETDURATION %lld.\n",
                          measured, static_cast<long long>(std::llround(measured)),
                          static_cast<long long>(std::llround(td)));
        }
        // The allowed gap is the larger of a fixed time and a share of #EXTINF. With the 0.5 s and
        // 10 % that the message names, 6 s allows 0.6 s and 2 s allows 0.5 s.
        const double limit = std::max(HLS_EXTINF_TOLERANCE_SECONDS, HLS_EXTINF_TOLERANCE_SHARE * extinf);
        if (extinf >= 0 && std::fabs(measured - extinf) > limit) {
            findings_note_values(seconds_text(extinf), seconds_text(measured));
            report_printf("ERROR: The media duration of the segment measured from its timestamps (%s %u) is %.3f s, "
                          "but its #EXTINF says %.3f s: they differ by %.3f s, more than %.3f s (the larger of 0.5 s "
                          "and 10 %% of #EXTINF).\n",
                          measure->in_packets ? "PID" : "track", stream->id, measured, extinf,
                          std::fabs(measured - extinf), limit);
            failed = 1;
        }
    }
    // The check applies to every segment when segments are independent, where a miss is an error.
    // Otherwise it applies only to the first segment, where a miss is a warning.
    if (measure->random_access == 0 && (r->independent || first) && !r->iframes_only) {
        const char* picture = measure->in_packets ? (measure->video.codec == HLS_VIDEO_HEVC ? "an IRAP picture"
                                                                                            : "an IDR picture")
                                                  : "a sync sample";
        place_unit(*measure);
        findings_note_values("random access point", "not " + std::string(picture));
        if (r->independent) {
            report_printf("ERROR: The segment does not begin with a random access point: its first video access unit "
                          "(%s) is not %s, although the playlist has #EXT-X-INDEPENDENT-SEGMENTS (RFC 8216 "
                          "4.3.5.1).\n",
                          unit_text(*measure).c_str(), picture);
            failed = 1;
        } else {
            report_printf("WARNING: The first segment of the playlist does not begin with a random access point: its "
                          "first video access unit (%s) is not %s.\n",
                          unit_text(*measure).c_str(), picture);
        }
        clear_unit_place();
    }
    // Keeps the highest frame rate seen and the URI of the segment that had it, for the FRAME-RATE
    // report.
    if (measure->video.frame_rate > r->max_frame_rate) {
        r->max_frame_rate = measure->video.frame_rate;
        r->max_frame_rate_segment = segment.uri.value_or(std::string());
    }
    if (expectations == nullptr) {
        return failed;
    }
    const hls_expectations_t& e = *expectations;
    // RESOLUTION is compared only when it is declared and video was measured, and it is reported
    // at most once per rendition.
    if (e.width != 0 && measure->video.codec != HLS_VIDEO_NONE && !r->resolution_reported &&
        (measure->video.width != e.width || measure->video.height != e.height)) {
        r->resolution_reported = true;
        const std::string want = std::to_string(e.width) + "x" + std::to_string(e.height);
        const std::string got = std::to_string(measure->video.width) + "x" + std::to_string(measure->video.height);
        findings_note_values(want, got);
        report_printf("ERROR: RESOLUTION %s of the variant does not match the picture size %s that the sequence "
                      "parameter set of the segment gives (after cropping).\n",
                      want.c_str(), got.c_str());
        failed = 1;
    }
    if (!e.codecs.empty()) {
        failed |= check_codecs(*measure, e, r);
    }
    return failed;
}

int64_t hls_peak_bit_rate(const std::vector<hls_segment_rate_t>& segments, double target_duration)
{
    // With a positive target duration, every run of consecutive segments lasting between 0.5 and
    // 1.5 target durations + 0.5 s is a candidate. For target 6, the bounds are 3 s and 9.5 s, so
    // with three 4 s segments, runs of 4 s and 8 s count and a run of 12 s does not. Without a
    // target, each segment counts alone.
    if (segments.empty()) {
        return -1;
    }
    double best = -1;
    auto consider = [&best](double bits, double seconds) {
        if (seconds > 0) {
            best = std::max(best, bits / seconds);
        }
    };
    if (target_duration > 0) {
        const double low = 0.5 * target_duration;
        const double high = 1.5 * target_duration + 0.5;
        for (size_t i = 0; i < segments.size(); ++i) {
            double bits = 0;
            double seconds = 0;
            for (size_t j = i; j < segments.size(); ++j) {
                bits += 8.0 * static_cast<double>(segments[j].bytes);
                seconds += segments[j].seconds;
                if (seconds > high) {
                    // A single segment already past the upper bound is still weighed on its own,
                    // so that every segment is covered by some run.
                    if (j == i) {
                        consider(bits, seconds);  // a segment longer than every run
                    }
                    break;
                }
                if (seconds >= low) {
                    consider(bits, seconds);
                }
            }
        }
    } else {
        for (const hls_segment_rate_t& s : segments) {
            consider(8.0 * static_cast<double>(s.bytes), s.seconds);
        }
    }
    // When no run had a positive duration, the average is returned instead, which is itself -1
    // when there is no duration at all.
    if (best < 0) {
        return hls_average_bit_rate(segments);
    }
    return static_cast<int64_t>(std::llround(best));
}

int64_t hls_average_bit_rate(const std::vector<hls_segment_rate_t>& segments)
{
    // Total bits over total seconds: two 1,000,000-byte segments of 4 s each give 16,000,000 bits
    // over 8 s, which is 2,000,000 bit/s.
    double bits = 0;
    double seconds = 0;
    for (const hls_segment_rate_t& s : segments) {
        bits += 8.0 * static_cast<double>(s.bytes);
        seconds += s.seconds;
    }
    return seconds > 0 ? static_cast<int64_t>(std::llround(bits / seconds)) : -1;
}

int32_t hls_check_rendition_declared(const hls_expectations_t* expectations, hls_rendition_measure_t* r,
                                     report_stream* entry)
{
    // Both rates come from the segments that hls_check_segment_declared collected and use the
    // target duration set by hls_rendition_begin.
    r->peak_bit_rate = hls_peak_bit_rate(r->segments, r->target_duration);
    r->average_bit_rate = hls_average_bit_rate(r->segments);
    if (entry != nullptr) {
        if (r->peak_bit_rate >= 0) {
            entry->set("measured_peak_bit_rate", r->peak_bit_rate);
        }
        if (r->average_bit_rate >= 0) {
            entry->set("measured_average_bit_rate", r->average_bit_rate);
        }
        if (r->max_frame_rate > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", r->max_frame_rate);
            entry->set("measured_frame_rate", std::string(text));
        }
    }
    if (expectations == nullptr) {
        return 0;
    }
    const hls_expectations_t& e = *expectations;
    int32_t failed = 0;
    if (entry != nullptr && (e.audio_peak_bit_rate > 0 || e.audio_average_bit_rate > 0)) {
        entry->set("audio_peak_bit_rate", e.audio_peak_bit_rate);
        entry->set("audio_average_bit_rate", e.audio_average_bit_rate);
    }
    // BANDWIDTH (RFC 8216 4.3.4.2): at least the sum of the peak segment bit
    // rates of the renditions played together.
    if (e.bandwidth > 0 && r->peak_bit_rate >= 0) {
        // The audio rendition's peak is added, since BANDWIDTH covers the renditions played
        // together.
        const int64_t peak = r->peak_bit_rate + e.audio_peak_bit_rate;
        const char* with_audio = e.audio_peak_bit_rate > 0 ? " (with its audio rendition)" : "";
        if (peak > e.bandwidth) {
            findings_note_values("<= " + std::to_string(e.bandwidth), std::to_string(peak));
            report_printf("%s: The measured peak segment bit rate %" PRId64 " bit/s of the variant%s is above its "
                          "BANDWIDTH %" PRId64 " (RFC 8216 4.3.4.2).\n",
                          r->finished ? "ERROR" : "WARNING", peak, with_audio, e.bandwidth);
            // Only a finished playlist turns an excess into a failure; for a playlist still
            // growing it stays a warning.
            failed = r->finished ? 1 : failed;
        } else if (static_cast<double>(e.bandwidth) > HLS_BANDWIDTH_OVER_PEAK * static_cast<double>(peak)) {
            findings_note_values("<= " + std::to_string(static_cast<int64_t>(HLS_BANDWIDTH_OVER_PEAK * peak)),
                                 std::to_string(e.bandwidth));
            report_printf("WARNING: BANDWIDTH %" PRId64 " of the variant is more than twice its measured peak segment "
                          "bit rate %" PRId64 " bit/s%s.\n",
                          e.bandwidth, peak, with_audio);
        }
    }
    if (e.average_bandwidth > 0 && r->average_bit_rate >= 0) {
        const int64_t average = r->average_bit_rate + e.audio_average_bit_rate;
        // The difference is taken relative to the declared value, which the condition above keeps
        // positive. For example, 2,300,000 against 2,000,000 gives 0.15, which is above a 10 %
        // tolerance.
        const double share = std::fabs(static_cast<double>(average - e.average_bandwidth)) / e.average_bandwidth;
        if (share > HLS_AVERAGE_BANDWIDTH_TOLERANCE) {
            findings_note_values(std::to_string(e.average_bandwidth) + " +/- 10 %", std::to_string(average));
            report_printf("WARNING: The measured average bit rate %" PRId64 " bit/s of the variant%s differs from its "
                          "AVERAGE-BANDWIDTH %" PRId64 " by %.1f %%, more than 10 %%.\n",
                          average, e.audio_average_bit_rate > 0 ? " (with its audio rendition)" : "",
                          e.average_bandwidth, share * 100.0);
        }
    }
    // FRAME-RATE (RFC 8216 4.3.4.2): the maximum frame rate, to three
    // decimals.
    if (e.frame_rate > 0 && r->max_frame_rate > 0 && std::fabs(r->max_frame_rate - e.frame_rate) > 0.01) {
        char want[32];
        char got[32];
        std::snprintf(want, sizeof want, "%.3f", e.frame_rate);
        std::snprintf(got, sizeof got, "%.3f", r->max_frame_rate);
        findings_note_values(want, got);
        report_printf("ERROR: FRAME-RATE %s of the variant does not match the highest frame rate %s measured from the "
                      "decoding times of its video (segment %s).\n",
                      want, got, r->max_frame_rate_segment.c_str());
        failed = 1;
    }
    return failed;
}

void hls_declared_from_variant(const hls_variant_t& v, hls_expectations_t* e)
{
    if (v.bandwidth) {
        // An unparseable value becomes -1, which the checks that require a value above 0 then
        // ignore.
        e->bandwidth = decimal_integer(*v.bandwidth);
    }
    if (v.average_bandwidth) {
        e->average_bandwidth = decimal_integer(*v.average_bandwidth);
    }
    if (v.resolution) {
        // The value is split at the first 'x', so "1920x1080" gives 1920 and 1080.
        const size_t x = v.resolution->find('x');
        if (x != std::string::npos) {
            const int64_t w = decimal_integer(std::string_view(*v.resolution).substr(0, x));
            const int64_t h = decimal_integer(std::string_view(*v.resolution).substr(x + 1));
            // Both parts must be positive and fit in 32 bits; otherwise width and height stay as
            // they were, and a width of 0 turns off the resolution check.
            if (w > 0 && h > 0 && w <= UINT32_MAX && h <= UINT32_MAX) {
                e->width = static_cast<uint32_t>(w);
                e->height = static_cast<uint32_t>(h);
            }
        }
    }
    if (v.frame_rate) {
        const double f = decimal_float(*v.frame_rate);
        // An invalid or non-positive rate is stored as 0, which turns off the FRAME-RATE check.
        e->frame_rate = f > 0 ? f : 0;
    }
}
