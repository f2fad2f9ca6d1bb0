// Master playlist checks: renditions first, then variants, in playlist
// order; every entry is examined and each failure only adds to the result.
#include "hls_master.h"

#include "hls_playlist.h"
#include "util.h"

#include <cstdio>
#include <string_view>

namespace {

// Plain substring search with no regard to entry boundaries, so "avc" also matches "avc1" and
// "avc3".
bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// An absent attribute contains nothing; the search runs only on a present value.
bool text_contains(const hls_text_t& text, std::string_view part)
{
    return text && contains(std::string_view(*text), part);
}

// Two present values that are equal (absent values never match).
bool same_text(const hls_text_t& a, const hls_text_t& b)
{
    return a && b && *a == *b;
}

// Prefixes looked for anywhere inside each CODECS entry: "mp4a.40.2" counts as audio,
// "avc1.64001f" as video.
constexpr std::string_view k_audio_codecs[] = {"mp4a", "ac-3", "ac-4", "ec-3"};
constexpr std::string_view k_video_codecs[] = {"avc", "hev", "hvc", "lma", "lmh"};

// Calls f with each comma-separated entry of a list, empty ones included.
template <typename F>
void for_each_entry(std::string_view list, F&& f)
{
    // For "a,,b" f sees "a", "" and "b"; an empty list still gives one call with an empty entry,
    // since the loop calls f before testing for a comma.
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        f(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            return;
        }
        start = comma + 1;
    }
}

bool is_known_language(const std::string& language)
{
    for (const char* known : HLS_KNOWN_LANGUAGES) {
        if (language == known) {
            return true;
        }
    }
    return false;
}

// Each rendition starts out to be validated and loses that only when it has no URI or its group is
// unmatched; a LANGUAGE that is not two characters, or a missing NAME, makes the result -1 but
// does not clear it.
int32_t check_renditions(hls_playlist_t* master)
{
    int32_t result = 0;
    for (hls_rendition_t& r : master->renditions) {
        r.validate = 1;
        if (!r.uri) {
            report_printf("WARNING: #EXT-X-MEDIA does not have a URI attribute.\n");
            r.validate = 0;
        }
        if (r.language) {
            // Only the length is tested here; a two-character value is then looked up in
            // HLS_KNOWN_LANGUAGES, where a miss is only a warning.
            if (r.language->size() != 2) {
                report_printf("ERROR: The LANGUAGE attribute of #EXT-X-MEDIA should be 2 characters, please refer to "
                              "[RFC5646].\n");
                result = -1;
            } else if (!is_known_language(*r.language)) {
                report_printf("WARNING: Unknown LANGUAGE attribute %s of #EXT-X-MEDIA has been found.\n",
                              r.language->c_str());
            }
        }
        const bool is_audio = r.type && *r.type == "AUDIO";
        const bool is_video = r.type && *r.type == "VIDEO";
        // Only the first variant naming this group is looked at, so the ec-3 rule below depends on
        // that variant's CODECS alone.
        const hls_variant_t* match = nullptr;
        for (const hls_variant_t& v : master->variants) {
            if ((is_audio && same_text(v.audio, r.group_id)) || (is_video && same_text(v.video, r.group_id))) {
                match = &v;
                break;
            }
        }
        if (match != nullptr) {
            if (is_audio && text_contains(match->codecs, "ec-3") && !r.name) {
                report_printf("ERROR: #EXT-X-MEDIA parameter must include a NAME attribute.\n");
                result = -1;
            }
        } else if (r.group_id && (is_audio || is_video)) {
            // A group that no variant refers to is never played: a warning,
            // and its playlist is not validated.
            report_printf(is_audio ? "WARNING: No match AUDIO= \"%s\" found in #EXT-X-STREAM-INF.\n"
                                 : "WARNING: No match VIDEO= \"%s\" found in #EXT-X-STREAM-INF.\n",
                          r.group_id->c_str());
            r.validate = 0;
        }
    }
    return result;
}

// Substring rules on the HDR-video (Velor Vision) entries of a CODECS list.
int32_t check_hdr_codecs(std::string_view codecs)
{
    static const char* const k_backward_compatible =
        "ERROR: Backward-compatible Velor Vision stream was indicated in the CODECS string of #EXT-X-STREAM-INF "
        "but, meanwhile, SDR fourcc code is missing.\n";
    int32_t result = 0;
    // Each rule that holds prints the same message, so one CODECS list can report it up to four
    // times; an "lmhe.05" or "lmh1.05" entry is exempt here and checked by the next test instead.
    const bool rules[] = {
        contains(codecs, "lmav") && !contains(codecs, "avc3"),
        contains(codecs, "lma1") && !contains(codecs, "avc1"),
        contains(codecs, "lmhe") && !contains(codecs, "lmhe.05") && !contains(codecs, "hev1"),
        contains(codecs, "lmh1") && !contains(codecs, "lmh1.05") && !contains(codecs, "hvc1"),
    };
    for (const bool broken : rules) {
        if (broken) {
            report_printf("%s", k_backward_compatible);
            result = -1;
        }
    }
    if ((contains(codecs, "lmhe.05") || contains(codecs, "lmh1.05")) &&
        (contains(codecs, "avc3") || contains(codecs, "avc1") || contains(codecs, "hev1") ||
         contains(codecs, "hvc1"))) {
        report_printf("ERROR: Non-backward-compatible Velor Vision stream profile was indicated in the CODECS string "
                      "of #EXT-X-STREAM-INF but, meanwhile, SDR fourcc code exist too.\n");
        result = -1;
    }
    return result;
}

// The BANDWIDTH of a variant stream or of an I-frame stream (RFC 8216
// sections 4.3.4.2 and 4.3.4.3 require it in both tags): one check for
// both, tag naming the line in the message.
int32_t check_bandwidth(const hls_variant_t& v, const char* tag)
{
    // Fails only when the attribute is absent; the value itself is not compared with anything.
    if (v.bandwidth) {
        return 0;
    }
    report_printf("ERROR: The BANDWIDTH attribute of %s parameter in the playlist must match what is written in the "
                  "reference stream.\n",
                  tag);
    return -1;
}

// Each media playlist is validated once: a later entry naming the same URI
// is not.
void validate_once(std::vector<hls_variant_t>& variants)
{
    // Entries already not validated do not clear later ones, and entries without a URI never match
    // because same_text rejects absent values; the first entry with a URI keeps the flag.
    for (size_t j = 0; j < variants.size(); ++j) {
        if (!variants[j].validate) {
            continue;
        }
        for (size_t k = j + 1; k < variants.size(); ++k) {
            if (same_text(variants[j].uri, variants[k].uri)) {
                variants[k].validate = 0;
            }
        }
    }
}

int32_t check_variants(hls_playlist_t* master)
{
    int32_t result = 0;
    std::vector<hls_variant_t>& variants = master->variants;
    for (size_t j = 0; j < variants.size(); ++j) {
        hls_variant_t& v = variants[j];
        // A variant without CODECS skips every later check, including BANDWIDTH, and its validate
        // flag is left as it was.
        if (!v.codecs) {
            report_printf("ERROR: No CODECS attribute found in #EXT-X-STREAM-INF.\n");
            result = -1;
            continue;
        }
        std::string audio_j;
        hls_filter_codecs(HLS_CODECS_AUDIO, *v.codecs, audio_j);
        // Only later variants with the same AUDIO group are compared, and variants without AUDIO
        // are never compared; break keeps it to one message per variant j.
        for (size_t k = j + 1; k < variants.size(); ++k) {
            if (!same_text(v.audio, variants[k].audio)) {
                continue;
            }
            std::string audio_k;
            // A variant with no CODECS filters an empty list and so gives an empty string, which
            // differs from any non-empty audio_j.
            hls_filter_codecs(HLS_CODECS_AUDIO, variants[k].codecs.value_or(std::string()), audio_k);
            if (audio_j != audio_k) {
                report_printf("ERROR: Inaccordance audio codec found in #EXT-X-STREAM-INF which has the same attribute "
                              "of AUDIO=\"%s\".\n",
                              v.audio->c_str());
                result = -1;
                break;
            }
        }
        if (check_hdr_codecs(hls_variant_codecs(v)) != 0) {
            result = -1;
        }
        // Setting validate here must come before validate_once below, which clears it on later
        // entries with a repeated URI.
        if (!v.uri && !v.audio && !v.video) {
            report_printf("ERROR: Neither URL nor AUDIO/VIDEO group id has been specified in the "
                          "#EXT-X-STREAM-INF.\n");
            result = -1;
        } else {
            v.validate = 1;
        }
        if (check_bandwidth(v, "#EXT-X-STREAM-INF") != 0) {
            result = -1;
        }
    }
    validate_once(variants);
    return result;
}

// I-frame variants (RFC 8216 section 4.3.4.3): BANDWIDTH and URI are
// required; each one with a URI is validated as a media playlist.
int32_t check_iframe_variants(hls_playlist_t* master)
{
    int32_t result = 0;
    for (hls_variant_t& v : master->iframe_variants) {
        if (!v.uri) {
            report_printf("ERROR: No URI attribute found in #EXT-X-I-FRAME-STREAM-INF.\n");
            result = -1;
        } else {
            v.validate = 1;
        }
        if (check_bandwidth(v, "#EXT-X-I-FRAME-STREAM-INF") != 0) {
            result = -1;
        }
        // Without CODECS the supplemental list alone is not checked, unlike in check_variants,
        // which always runs the HDR rules.
        if (v.codecs && check_hdr_codecs(hls_variant_codecs(v)) != 0) {
            result = -1;
        }
    }
    validate_once(master->iframe_variants);
    return result;
}

}  // namespace

// With CODECS "avc1.64001f" and SUPPLEMENTAL-CODECS "x.1/y,,z" the result is "avc1.64001f,x.1,z":
// brands are cut at '/', empty entries dropped, and no comma is added before the first entry when
// CODECS is absent.
std::string hls_variant_codecs(const hls_variant_t& v)
{
    std::string list = v.codecs.value_or(std::string());
    if (!v.supplemental_codecs) {
        return list;
    }
    // Each entry is "codec[/brand...]": the codec alone is what the
    // CODECS checks compare.
    for_each_entry(*v.supplemental_codecs, [&list](std::string_view entry) {
        entry = entry.substr(0, entry.find('/'));
        if (!entry.empty()) {
            if (!list.empty()) {
                list += ',';
            }
            list += entry;
        }
    });
    return list;
}

// Keeps the entries of the chosen kind, joined by commas in their order: audio over
// "avc1.64001f,mp4a.40.2" gives "mp4a.40.2"; any mode other than HLS_CODECS_AUDIO filters video.
void hls_filter_codecs(int mode, const std::string& codecs, std::string& result)
{
    result.clear();
    for_each_entry(codecs, [mode, &result](std::string_view entry) {
        bool keep = false;
        if (mode == HLS_CODECS_AUDIO) {
            for (const std::string_view c : k_audio_codecs) {
                keep = keep || contains(entry, c);
            }
        } else {
            for (const std::string_view c : k_video_codecs) {
                keep = keep || contains(entry, c);
            }
        }
        if (keep) {
            if (!result.empty()) {
                result += ',';
            }
            result += entry;
        }
    });
    // When no entry matches, the whole input is returned, so two lists with no audio codec compare
    // as their full CODECS strings.
    if (result.empty()) {
        result = codecs;
    }
}

// Digits are always read in base 16, with or without the prefix: " +0x1F" and "1F" both give 31,
// "10" gives 16, and reading stops at the first non-hex character, so "1Fz" also gives 31.
int32_t hls_parse_program_attr(const char* text, uint32_t* value)
{
    *value = 0;
    if (text == nullptr) {
        return -1;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') {
        ++p;
    }
    // A leading minus fails outright; *value stays 0 on every failure.
    if (*p == '-') {
        return -1;
    }
    if (*p == '+') {
        ++p;
    }
    // "0x" counts as a prefix only when a hexadecimal digit follows it; "0x"
    // alone reads as the number 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit_value(p[2]) >= 0) {
        p += 2;
    }
    uint64_t v = 0;
    size_t digits = 0;
    // v is at most UINT32_MAX before each step, so v * 16 + 15 cannot overflow 64 bits before the
    // test.
    for (; hex_digit_value(*p) >= 0; ++p, ++digits) {
        v = v * 16 + static_cast<uint64_t>(hex_digit_value(*p));
        // A value that does not fit 32 bits cannot be a program value.
        if (v > UINT32_MAX) {
            return -1;
        }
    }
    if (digits == 0) {
        return -1;
    }
    *value = static_cast<uint32_t>(v);
    return 0;
}

// All three checks always run, so every problem is printed; the result is -1 if any of them
// failed, otherwise 0.
int32_t hls_check_master(hls_playlist_t* master)
{
    int32_t result = 0;
    if (check_renditions(master) != 0) {
        result = -1;
    }
    if (check_variants(master) != 0) {
        result = -1;
    }
    if (check_iframe_variants(master) != 0) {
        result = -1;
    }
    return result;
}
