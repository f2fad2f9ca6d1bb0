// Configuration records against their elementary streams.
#include "config_record_checks.h"

#include "es_formats.h"
#include "es_param_sets.h"
#include "util.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One parameter set inside a configuration record.
struct ps_span_t {
    es_ps_kind_t kind;
    const unsigned char* data;
    uint64_t size;
};

int collect_span(void* ctx, es_ps_kind_t kind, const unsigned char* data, uint64_t size)
{
    static_cast<std::vector<ps_span_t>*>(ctx)->push_back(ps_span_t{kind, data, size});
    return 0;
}

// The parameter sets of a record; the caller has walked it without error.
std::vector<ps_span_t> record_sets(const unsigned char* d, uint64_t size, bool hevc)
{
    std::vector<ps_span_t> sets;
    es_ps_visitor_t v;
    v.ctx = &sets;
    v.unit = collect_span;
    es_ps_walk_t w;
    if (hevc) {
        es_hvcc_walk(d, size, &v, &w);
    } else {
        es_avcc_walk(d, size, &v, &w);
    }
    return sets;
}

// Level as a number that orders level 1b (level_idc 11 with
// constraint_set3_flag in the Baseline, Main and Extended profiles, or 9)
// between levels 1 and 1.1 (ITU-T H.264 A.3.1, Table A-1).
uint32_t avc_level_rank(uint32_t profile_idc, uint32_t constraint_flags, uint32_t level_idc)
{
    const bool low_profile = profile_idc == 66 || profile_idc == 77 || profile_idc == 88;
    if (level_idc == 9 || (level_idc == 11 && low_profile && (constraint_flags & 0x10) != 0)) {
        return 105;
    }
    return level_idc * 10;
}

// An SPS whose profile differs from the record's may still declare that the
// stream conforms to the record's profile: constraint_set0/1/2_flag for
// Baseline, Main and Extended.
bool avc_sps_conforms_to(uint32_t profile, uint32_t constraint_flags)
{
    return (profile == 66 && (constraint_flags & 0x80) != 0) || (profile == 77 && (constraint_flags & 0x40) != 0) ||
           (profile == 88 && (constraint_flags & 0x20) != 0);
}

// "0x" and the value in the report's hex digits, for compared values.
std::string hex_text(uint32_t value, int hex_digits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", hex_digits, value);
    return text;
}

// Compares a value of the record with the SPS's: an ERROR where the record
// must equal it, a WARNING (errors null) where it only describes it.
void expect_equal(int* errors, const char* record, const char* record_field, uint32_t record_value,
                  const char* sps_field, uint32_t sps_value)
{
    if (record_value != sps_value) {
        findings_note_values(std::to_string(sps_value), std::to_string(record_value));
        sv_report("%s: %s %s (%u) differs from %s (%u) of the first SPS", errors != nullptr ? "ERROR" : "WARNING",
                  record, record_field, record_value, sps_field, sps_value);
        if (errors != nullptr) {
            ++*errors;
        }
    }
}

// A capability the record may state above the SPS's (level, tier) but not
// below it.
void expect_at_least(int* errors, const char* record, const char* record_field, uint32_t record_value,
                     uint32_t record_rank, const char* sps_field, uint32_t sps_value, uint32_t sps_rank)
{
    if (record_rank < sps_rank) {
        findings_note_values(std::to_string(sps_value), std::to_string(record_value));
        sv_report("ERROR: %s %s (%u) is below %s (%u) of the first SPS", record, record_field, record_value,
                  sps_field, sps_value);
        ++*errors;
    } else if (record_rank > sps_rank) {
        findings_note_values(std::to_string(sps_value), std::to_string(record_value));
        sv_report("WARNING: %s %s (%u) is above %s (%u) of the first SPS", record, record_field, record_value,
                  sps_field, sps_value);
    }
}

// Compatibility flags: the record may set only flags that the SPS sets.
void expect_flag_subset(int* errors, const char* record, const char* field, uint32_t record_flags,
                        uint32_t sps_flags, int hex_digits)
{
    if ((record_flags & ~sps_flags) != 0) {
        findings_note_values(hex_text(sps_flags, hex_digits), hex_text(record_flags, hex_digits));
        sv_report("ERROR: %s %s (0x%0*X) sets flags that the first SPS does not set (0x%0*X)", record, field,
                  hex_digits, record_flags, hex_digits, sps_flags);
        ++*errors;
    } else if (record_flags != sps_flags) {
        findings_note_values(hex_text(sps_flags, hex_digits), hex_text(record_flags, hex_digits));
        sv_report("WARNING: %s %s (0x%0*X) lacks flags that the first SPS sets (0x%0*X)", record, field, hex_digits,
                  record_flags, hex_digits, sps_flags);
    }
}

// "SCE CPE CPE LFE"; "none" for no element.
std::string element_list(const es_aac_element_t* ids, uint32_t count)
{
    static const char* const k_names[8] = {"SCE", "CPE", "CCE", "LFE", "DSE", "PCE", "FIL", "END"};
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ");
        out += k_names[ids[i] & 7];
    }
    return out.empty() ? "none" : out;
}

}  // namespace

// ISO/IEC 14496-15 5.3.3.1.2: the record's profile, compatibility and level
// are those of its SPS (level and flags valid for every SPS); chroma_format
// and bit_depth_*_minus8 are the SPS's fields.
int avcc_check_parameter_sets(const unsigned char* d, uint64_t size)
{
    if (d == nullptr || size < 6) {
        return 0;
    }
    const std::vector<ps_span_t> sets = record_sets(d, size, false);
    int errors = 0;
    uint32_t sps_number = 0;
    uint32_t pps_number = 0;
    bool have_first = false;
    es_avc_sps_head_t first{};
    uint64_t after_sets = 6;  // where the PPS count byte, then the extension, lies
    for (const ps_span_t& s : sets) {
        after_sets = static_cast<uint64_t>(s.data - d) + s.size;
        if (s.kind == ES_PS_SPS) {
            ++sps_number;
            es_avc_sps_head_t sps;
            const es_ps_parse_t r = es_avc_sps_parse_head(s.data, s.size, &sps);
            if (r != ES_PS_PARSE_OK) {
                sv_report("ERROR: avcC SPS %u %s", sps_number, es_ps_parse_text(r));
                ++errors;
            } else if (sps_number == 1) {
                first = sps;
                have_first = true;
            }
        } else {
            ++pps_number;
            es_avc_pps_head_t pps;
            const es_ps_parse_t r = es_avc_pps_parse_head(s.data, s.size, &pps);
            if (r != ES_PS_PARSE_OK) {
                sv_report("ERROR: avcC PPS %u %s", pps_number, es_ps_parse_text(r));
                ++errors;
            }
        }
    }
    if (pps_number == 0) {
        after_sets += 1;  // the PPS count byte
    }
    if (!have_first) {
        return errors != 0 ? 1 : 0;
    }
    const uint32_t profile = d[1];
    const uint32_t compat = d[2];
    const uint32_t level = d[3];
    if (profile != first.profile_idc) {
        if (avc_sps_conforms_to(profile, first.constraint_flags)) {
            sv_report("WARNING: avcC AVCProfileIndication (%u) differs from profile_idc (%u) of the first SPS, "
                      "whose constraint flags declare conformance to it",
                      profile, first.profile_idc);
        } else {
            expect_equal(&errors, "avcC", "AVCProfileIndication", profile, "profile_idc", first.profile_idc);
        }
    }
    expect_flag_subset(&errors, "avcC", "profile_compatibility", compat, first.constraint_flags, 2);
    if (level != first.level_idc) {
        expect_at_least(&errors, "avcC", "AVCLevelIndication", level, avc_level_rank(profile, compat, level),
                        "level_idc", first.level_idc,
                        avc_level_rank(first.profile_idc, first.constraint_flags, first.level_idc));
    }
    // The extension of the High profiles describes the SPS's format; the
    // standard states no requirement on it, and decoders take the format
    // from the SPS, so a difference is a WARNING.
    const bool high = profile == 100 || profile == 110 || profile == 122 || profile == 144;
    if (high && after_sets + 4 <= size) {
        const unsigned char* ext = d + after_sets;
        expect_equal(nullptr, "avcC", "chroma_format", ext[0] & 3u, "chroma_format_idc", first.chroma_format_idc);
        expect_equal(nullptr, "avcC", "bit_depth_luma_minus8", ext[1] & 7u, "bit_depth_luma_minus8",
                     first.bit_depth_luma_minus8);
        expect_equal(nullptr, "avcC", "bit_depth_chroma_minus8", ext[2] & 7u, "bit_depth_chroma_minus8",
                     first.bit_depth_chroma_minus8);
    }
    return errors != 0 ? 1 : 0;
}

// ISO/IEC 14496-15 8.3.3.1.2: profile space, profile and compatibility
// flags of the stream, a tier and level at least those of every SPS, and
// chromaFormat and the bit depths of the SPS.
int hvcc_check_parameter_sets(const unsigned char* d, uint64_t size)
{
    if (d == nullptr || size < 23) {
        return 0;
    }
    const std::vector<ps_span_t> sets = record_sets(d, size, true);
    const ps_span_t* first_sps = nullptr;
    for (const ps_span_t& s : sets) {
        if (s.kind == ES_PS_SPS) {
            first_sps = &s;
            break;
        }
    }
    if (first_sps == nullptr) {
        return 0;
    }
    es_hevc_sps_head_t sps;
    const es_ps_parse_t r = es_hevc_sps_parse_head(first_sps->data, first_sps->size, &sps);
    int errors = 0;
    if (r == ES_PS_PARSE_WRONG_TYPE || r == ES_PS_PARSE_RANGE) {
        sv_report("ERROR: hvcC SPS 1 %s", es_ps_parse_text(r));
        ++errors;
    }
    if (r == ES_PS_PARSE_WRONG_TYPE || r == ES_PS_PARSE_NOT_BASE) {
        return errors != 0 ? 1 : 0;
    }
    if (sps.ptl_complete) {
        const uint32_t space = d[1] >> 6;
        const uint32_t tier = (d[1] >> 5) & 1;
        const uint32_t profile = d[1] & 0x1F;
        const uint32_t compat = (uint32_t(d[2]) << 24) | (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8) | d[5];
        const uint32_t level = d[12];
        expect_equal(&errors, "hvcC", "general_profile_space", space, "general_profile_space",
                     sps.general_profile_space);
        if (profile != sps.general_profile_idc) {
            if ((sps.general_profile_compatibility_flags & (0x80000000u >> profile)) != 0) {
                sv_report("WARNING: hvcC general_profile_idc (%u) differs from general_profile_idc (%u) of the first "
                          "SPS, whose compatibility flags declare conformance to it",
                          profile, sps.general_profile_idc);
            } else {
                expect_equal(&errors, "hvcC", "general_profile_idc", profile, "general_profile_idc",
                             sps.general_profile_idc);
            }
        }
        expect_at_least(&errors, "hvcC", "general_tier_flag", tier, tier, "general_tier_flag", sps.general_tier_flag,
                        sps.general_tier_flag);
        expect_flag_subset(&errors, "hvcC", "general_profile_compatibility_flags", compat,
                           sps.general_profile_compatibility_flags, 8);
        expect_at_least(&errors, "hvcC", "general_level_idc", level, level, "general_level_idc",
                        sps.general_level_idc, sps.general_level_idc);
    }
    if (sps.format_complete) {
        expect_equal(&errors, "hvcC", "chromaFormat", d[16] & 3u, "chroma_format_idc", sps.chroma_format_idc);
        expect_equal(&errors, "hvcC", "bitDepthLumaMinus8", d[17] & 7u, "bit_depth_luma_minus8",
                     sps.bit_depth_luma_minus8);
        expect_equal(&errors, "hvcC", "bitDepthChromaMinus8", d[18] & 7u, "bit_depth_chroma_minus8",
                     sps.bit_depth_chroma_minus8);
    }
    return errors != 0 ? 1 : 0;
}

int aac_check_sample_rate(const es_asc_t& asc, uint32_t sample_rate)
{
    const uint32_t rate = asc.sampling_frequency;
    // A rate above 65535 Hz does not fit the 16-bit integer part of
    // SampleRate (ISO/IEC 14496-12 AudioSampleEntry): nothing to compare.
    if (rate == sample_rate || rate > 0xFFFF || (asc.sbr_present && asc.extension_sampling_frequency == sample_rate)) {
        return 0;
    }
    findings_note_values(std::to_string(sample_rate), std::to_string(rate));
    if (!asc.sbr_present && rate * 2 == sample_rate) {
        sv_report("WARNING: AudioSpecificConfig sampling frequency (%u Hz, samplingFrequencyIndex %u) is half the "
                  "sample entry's SampleRate (%u): only implicitly signalled SBR would explain it",
                  rate, asc.sampling_frequency_index, sample_rate);
        return 0;
    }
    if (asc.sbr_present) {
        sv_report("ERROR: AudioSpecificConfig sampling frequency (%u Hz, samplingFrequencyIndex %u, SBR %u Hz) "
                  "differs from the sample entry's SampleRate (%u)",
                  rate, asc.sampling_frequency_index, asc.extension_sampling_frequency, sample_rate);
    } else {
        sv_report("ERROR: AudioSpecificConfig sampling frequency (%u Hz, samplingFrequencyIndex %u) differs from the "
                  "sample entry's SampleRate (%u)",
                  rate, asc.sampling_frequency_index, sample_rate);
    }
    return 1;
}

int aac_check_raw_data_block(const es_asc_t& asc, const unsigned char* au, uint32_t size, aac_element_check_t* state)
{
    if (state->done) {
        return 0;
    }
    es_aac_channel_elements_t expected;
    es_aac_block_walk_t walk;
    const es_aac_agreement_t agreement = es_aac_block_agrees(asc, au, size, &walk, &expected);
    if (agreement == ES_AAC_ELEMENTS_NOT_CHECKED) {
        state->done = true;
        return 0;
    }
    ++state->access_units;
    const bool whole = walk.end == ES_AAC_WALK_END;
    const uint32_t seen = walk.num_channel_elements;
    const bool agrees = agreement == ES_AAC_ELEMENTS_AGREE;
    if (!agrees) {
        const uint32_t shown = seen < 16 ? seen : 16;
        findings_note_values(element_list(expected.ids, expected.count), element_list(walk.channel_elements, shown));
        sv_report("ERROR: AudioSpecificConfig channelConfiguration %u calls for %s, but the raw_data_block of access "
                  "unit %u %s %s%s",
                  asc.channel_configuration, element_list(expected.ids, expected.count).c_str(), state->access_units,
                  whole ? "holds" : "begins with", element_list(walk.channel_elements, shown).c_str(),
                  seen > shown ? " ..." : "");
        state->done = true;
        return 1;
    }
    state->done = whole || state->access_units >= k_aac_element_check_units;
    return 0;
}
