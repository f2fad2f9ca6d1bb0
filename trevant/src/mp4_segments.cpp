// Fragmented MP4 segments: the presentation of an init section, the
// sample-entry checks against the master playlist, the sample checks and
// the per-track outputs.
#include "mp4_segments.h"

#include "ac4_compare.h"
#include "ac4_dsi.h"
#include "ac4_toc.h"
#include "bit_reader.h"
#include "decrypt_aes.h"
#include "es_aac.h"
#include "es_esds.h"
#include "es_param_sets.h"
#include "hls_master.h"
#include "key_list.h"
#include "hls_playlist.h"
#include "run_report.h"
#include "seg_reader.h"
#include "util.h"
#include "vxpinfo_api.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Size of the sample buffer at first; it grows to the largest sample.
constexpr size_t k_sample_buffer_size = 0x100000;
// An AC-4 sync frame carries the frame size in 24 bits.
constexpr uint32_t k_max_ac4_frame = 0xFFFFFF;

const unsigned char k_start_code[4] = {0, 0, 0, 1};

const char* codec_name(int32_t kind)
{
    switch (kind) {
    case MP4_CODEC_AAC: return "mp4a";
    case MP4_CODEC_AVC1: return "avc1";
    case MP4_CODEC_AVC3: return "avc3";
    case MP4_CODEC_AC3: return "ac-3";
    case MP4_CODEC_EC3: return "ec-3";
    case MP4_CODEC_METX: return "metx";
    case MP4_CODEC_TX3G: return "tx3g";
    case MP4_CODEC_MLPA: return "mlpa";
    case MP4_CODEC_S263: return "s263";
    case MP4_CODEC_HEV1: return "hev1";
    case MP4_CODEC_HVC1: return "hvc1";
    case MP4_CODEC_AC4: return "ac-4";
    default: return "other";
    }
}

bool is_hevc(int32_t codec_kind)
{
    return codec_kind == MP4_CODEC_HEV1 || codec_kind == MP4_CODEC_HVC1;
}

const char* output_extension(int32_t codec_kind)
{
    switch (codec_kind) {
    case MP4_CODEC_AAC:
        return ".aac";
    case MP4_CODEC_AVC1:
    case MP4_CODEC_AVC3:
        return ".264";
    case MP4_CODEC_HEV1:
    case MP4_CODEC_HVC1:
        return ".265";
    case MP4_CODEC_AC3:
        return ".ac3";
    case MP4_CODEC_EC3:
        return ".ec3";
    case MP4_CODEC_AC4:
        return ".ac4";
    default:
        return ".data";
    }
}

// A CHANNELS value read as a decimal number: its leading digits.
uint64_t decimal_prefix(const std::string& text)
{
    // Reads only the leading decimal digits: "6/JOC" gives 6, "16/JOC" gives 16, and "" or "x6"
    // give 0. Each step caps the value at UINT32_MAX + 1, so a long run of digits such as
    // "99999999999999999999" stops at 4294967296 instead of wrapping, and that value can never
    // equal a 16-bit channelcount.
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), UINT32_MAX + uint64_t(1));
    }
    return v;
}

// ---------------------------------------------------------------------------
// Sample-entry checks

struct codecs_t {
    // contains is a plain substring test over the whole CODECS attribute. "avc" matches
    // "avc1.640028", and a four-character code matches wherever it appears, even inside another
    // codec string. Callers test has_codecs first, because an absent attribute leaves the string
    // empty and every test would fail.
    const mp4_presentation_t* p;
    bool contains(const std::string& s) const { return p->codecs.find(s) != std::string::npos; }
};

// Reads the HDR-video configuration record and checks it against CODECS and the sample entry.
// Profile and level are formatted as ".PP.LL" with two-digit zero padding, so profile 8 level 6
// gives ".08.06", and the entry kind picks whether "lmhe.08.06" or "lmh1.08.06" must appear. Each
// failed rule reports a line and ORs its code into r, so one pass reports every problem. Profile
// and level are stored on the track for the picture check and the track description.
int32_t check_hevc_hdr(mp4_presentation_t* p, mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    lumo_config_t c{};
    mp4_hdr_config(t, &c);
    // 32 bytes hold ".%02d.%02d" for any two int values: at most 1 + 11 + 1 + 11 characters plus
    // the terminator.
    char form[32];
    std::snprintf(form, sizeof form, ".%02d.%02d", static_cast<int>(c.lm_profile), static_cast<int>(c.lm_level));
    if (p->has_codecs) {
        if (!codecs.contains("lmhe") && !codecs.contains("lmh1")) {
            sv_report("ERROR: Missing lmhe or lmh1 in the CODECS (or SUPPLEMENTAL-CODECS) string in master "
                      "manifest.");
            r |= 11;
        } else if ((t->hdr_kind == MP4_HDR_LMHE && !codecs.contains(std::string("lmhe") + form)) ||
                   (t->hdr_kind == MP4_HDR_LMH1 && !codecs.contains(std::string("lmh1") + form))) {
            // form + 1 drops the leading dot, so the message shows "08.06".
            sv_report("ERROR: The velor vision profile and level (%s) of the HEVC stream are not in the CODECS "
                      "string in master manifest.",
                      form + 1);
            r |= 11;
        }
    }
    // Only "hev1" entries are held to this rule. Such an entry may lack the enhancement-layer box
    // only when it has profile 8 and a nonzero base-layer compatibility ID. "hvc1" entries skip
    // the test.
    if (t->codec_kind == MP4_CODEC_HEV1 && !t->has_el_config &&
        !(c.lm_profile == 8 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("ERROR: single track velor vision must have EL config box.");
        r |= 11;
    }
    if (c.lm_version_major != 1 || c.lm_version_minor != 0) {
        sv_report("%s", k_lumo_version_message);
        r |= 11;
    }
    // RPU presence is required here only of LMHE entries; LMH1 entries are not tested for it.
    if (t->hdr_kind == MP4_HDR_LMHE && c.rpu_present_flag != 1) {
        sv_report("ERROR: velor vision stream, RPU must be present!");
        r |= 11;
    }
    // The accepted HEVC profile range is 1 to 8 inclusive. The stored profile below is kept even
    // when this check fails.
    if (c.lm_profile < 1 || c.lm_profile > 8) {
        sv_report("ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!");
        r |= 11;
    }
    t->hdr_profile = c.lm_profile;
    t->hdr_level = c.lm_level;
    return r;
}

// The AVC counterpart of check_hevc_hdr, with the same ".PP.LL" form. The k_rules table holds one
// row per AVC HDR kind. The row matching the entry reports "missing" when its bare four-character
// code is absent from CODECS, and "mismatch" when the code is there but never followed by the
// exact profile and level. An entry of any other HDR kind matches no row.
int32_t check_avc_hdr(mp4_presentation_t* p, mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    lumo_config_t c{};
    mp4_hdr_config(t, &c);
    char form[32];
    std::snprintf(form, sizeof form, ".%02d.%02d", static_cast<int>(c.lm_profile), static_cast<int>(c.lm_level));
    if (p->has_codecs) {
        if (!codecs.contains("lmav") && !codecs.contains("lma1")) {
            sv_report("ERROR: Missing lmav or lma1 in CODECS string in master manifest.");
            r |= 11;
        }
        struct kind_rule_t {
            int32_t hdr_kind;
            const char* entry;
            const char* mismatch;
            const char* missing;
        };
        static const kind_rule_t k_rules[] = {
            {MP4_HDR_LMA1, "lma1",
             "ERROR: Mismatch profile or level is found in the codec attribute value between the LMA1SampleEntry "
             "and the CODECS string in the master manifest.",
             "ERROR: Missing lma1 in CODECS string in master manifest."},
            {MP4_HDR_LMAV, "lmav",
             "ERROR: Mismatch profile or level is found in the codec attribute value between the LMAVSampleEntry "
             "and the CODECS string in the master manifest.",
             "ERROR: Missing lmav in CODECS string in master manifest."},
        };
        for (const kind_rule_t& rule : k_rules) {
            if (t->hdr_kind != rule.hdr_kind) {
                continue;
            }
            if (!codecs.contains(rule.entry)) {
                sv_report("%s", rule.missing);
                r |= 11;
            } else if (!codecs.contains(std::string(rule.entry) + form)) {
                sv_report("%s", rule.mismatch);
                r |= 11;
            }
        }
    }
    // LMAV entries never need the enhancement-layer box. Other kinds are excused only at profile 9
    // with a nonzero base-layer compatibility ID.
    if (!t->has_el_config && t->hdr_kind != MP4_HDR_LMAV &&
        !(c.lm_profile == 9 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("ERROR: single track velor vision, must have EL config box");
        r |= 11;
    }
    if (c.lm_version_major != 1 || c.lm_version_minor != 0) {
        sv_report("%s", k_lumo_version_message);
        r |= 11;
    }
    // Chooses which presence flags must be set. LMAV entries need RPU only. A profile-9 entry of
    // another kind needs BL and RPU. Every other entry needs BL, EL and RPU. When the profile-9
    // branch ran, profile_9_rule skips the profile check below.
    bool profile_9_rule = false;
    if (t->hdr_kind == MP4_HDR_LMAV) {
        if (c.rpu_present_flag != 1) {
            sv_report("ERROR: velor vision stream, RPU must be present!");
            r |= 11;
        }
    } else if (c.lm_profile == 9) {
        profile_9_rule = true;
        if (c.rpu_present_flag != 1 || c.bl_present_flag != 1) {
            sv_report("ERROR: velor vision profile 9, BL and RPU must be present!");
            r |= 11;
        }
    } else if (c.rpu_present_flag != 1 || c.bl_present_flag != 1 || c.el_present_flag != 1) {
        sv_report("ERROR: velor vision single track stream, BL, EL and RPU must be present!");
        r |= 11;
    }
    // The AVC profiles accepted are 0, 1 and 9. For example, profile 5 on an LMAV entry is
    // reported here.
    if (!profile_9_rule && c.lm_profile != 0 && c.lm_profile != 1 && c.lm_profile != 9) {
        sv_report("ERROR: velor vision avc stream, profile should be 0 or 1 or 9!");
        r |= 11;
    }
    t->hdr_profile = c.lm_profile;
    t->hdr_level = c.lm_level;
    return r;
}

// Checks an E-AC-3 entry against the master playlist. The CHANNELS rule depends on
// flag_ec3_extension_type_a in "dec3". When the flag is not 1, the leading number of CHANNELS must
// equal channelcount: "6" against 6 passes, while "2" against 6 notes both values and reports.
// When the flag is 1, the attribute must be exactly "16/JOC".
int32_t check_ec3_entry(const mp4_presentation_t* p, const mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    if (p->has_codecs && !codecs.contains("ec-3")) {
        sv_report("ERROR: Mismatch in the codecs attribute value between the EC3SampleEntry and the CODECS string in "
                  "the master manifest.");
        r |= 11;
    }
    // Without a CHANNELS attribute there is nothing more to compare, so the CODECS result is
    // returned as it stands.
    if (!p->has_channels) {
        return r;
    }
    static const char* const k_channels_mismatch =
        "ERROR: Mismatch in the channels attribute value between the Representation 0 element in the "
        "EC3SampleEntry and the CHANNELS string in the master manifest.";
    if (t->dec3.flag_ec3_extension_type_a != 1) {
        if (decimal_prefix(p->channels) != t->channelcount) {
            findings_note_values(p->channels, std::to_string(t->channelcount));
            sv_report("%s", k_channels_mismatch);
            r |= 11;
        }
    } else if (p->channels != "16/JOC") {
        sv_report("%s", k_channels_mismatch);
        sv_report("ERROR: CHANNELS attribute should be \"16/JOC\"");
        r |= 11;
    }
    return r;
}

// Checks an AC-4 entry. The expected codec string is built from the values read out of the track's
// DSI and must appear as a substring of CODECS. An absent "ac-4" only sets the code here; the line
// that reports comes from the form test that follows. CHANNELS is compared by its leading number
// with the entry's channelcount.
int32_t check_ac4_entry(const mp4_presentation_t* p, const mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    if (p->has_codecs) {
        if (!codecs.contains("ac-4")) {
            r |= 11;
        }
        // A DSI without presentations is compared as "ac-4.VV.00.00".
        const std::string form = ac4_codec_string(ac4_codec_values_of_dsi(t->config.data(), t->config.size()));
        if (!codecs.contains(form)) {
            sv_report("ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
                      "AC4SampleEntry and the CODECS string in the master manifest.");
            r |= 11;
        }
    }
    if (p->has_channels && decimal_prefix(p->channels) != t->channelcount) {
        findings_note_values(p->channels, std::to_string(t->channelcount));
        sv_report("ERROR: Mismatch in the channels attribute value between the Representation 0 element in the "
                  "AC4SampleEntry and the CHANNELS string in the master manifest.");
        r |= 11;
    }
    return r;
}

// ---------------------------------------------------------------------------
// AAC: the AudioSpecificConfig of the "esds" box

struct asc_fields_t {
    // The three AudioSpecificConfig fields that both the ADTS header and the raw-data-block check
    // need.
    uint32_t audio_object_type = 0;
    uint32_t sampling_frequency_index = 0;
    uint32_t channel_configuration = 0;
};

// The AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) of the box as far as
// channelConfiguration; an explicit frequency of the table gets its index.
// False when the box does not hold one or its frequency has no index.
bool parse_esds(const std::vector<unsigned char>& esds, asc_fields_t* asc)
{
    // es_esds_parse locates the decoder-specific info. es_asc_parse then reads it as far as it can
    // and records how far in extent. An extent short of ES_ASC_HEAD means the fields up to
    // channelConfiguration are not all there. Index 15 is the escape for an explicit frequency.
    // When the explicit value is not in the table, the index stays 15; the fields are still
    // filled, but the result is false.
    es_esds_t descriptors;
    if (es_esds_parse(esds.data(), esds.size(), &descriptors) != ES_ESDS_OK) {
        return false;
    }
    es_asc_t config;
    es_asc_parse(descriptors.dsi, descriptors.dsi_size, &config);
    if (config.extent < ES_ASC_HEAD) {
        return false;
    }
    uint32_t index = config.sampling_frequency_index;
    if (index == 15) {
        index = es_aac_frequency_index(config.sampling_frequency);
    }
    asc->audio_object_type = config.audio_object_type;
    asc->sampling_frequency_index = index;
    asc->channel_configuration = config.channel_configuration;
    return index != 15;
}

// ---------------------------------------------------------------------------
// Samples

// What one call keeps for the track whose samples it handles.
struct track_run_t {
    // Lives for one track_samples call. The Annex B callbacks reach it through their void*
    // context. vxp is created at the first E-AC-3 sample. vxp_failed keeps a failed creation from
    // being retried and reported for every later sample.
    mp4_presentation_t* p;
    mp4_track_t* t;
    FILE* out;           // the track output, or null
    // Set by check_avc_pictures from inside the Annex B callbacks; track_samples ORs it into its
    // result after each sample. Because it is only ever ORed, a code once set stays for the rest
    // of the track.
    int32_t codes = 0;   // codes ORed by callbacks
    vlr_handle<vxp_es_parser_t, vxp_es_parser_delete> vxp;
    bool vxp_failed = false;
    bool has_asc = false;
    asc_fields_t asc;
};

// Does nothing and returns 0 when there is no output file or no data. The whole block is written
// as one fwrite item, so a short write shows as a failure. The message casts the size to 32 bits.
int32_t write_bytes(track_run_t& run, const void* data, size_t size)
{
    if (run.out == nullptr || size == 0) {
        return 0;
    }
    if (std::fwrite(data, size, 1, run.out) != 1) {
        sv_report("Failed to write %" PRIu32 " bytes to output file", static_cast<uint32_t>(size));
        return 1;
    }
    return 0;
}

// --- Annex B sink -------------------------------------------------------------

int annexb_start_code(void* ctx)
{
    // The sink callback called before each NAL unit of the sample. Nothing is written when the
    // track has no output file.
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    if (run.out != nullptr && std::fwrite(k_start_code, 4, 1, run.out) != 1) {
        sv_report("Failed to write 4 bytes to output file");
        return 1;
    }
    return 0;
}

// Writes one NAL unit payload through write_bytes, so an empty unit or a missing output writes
// nothing.
int annexb_unit(void* ctx, const unsigned char* nal, uint32_t size)
{
    return write_bytes(*static_cast<track_run_t*>(ctx), nal, size);
}

// Writes the same four bytes as annexb_start_code, but is called before each parameter set the
// writer emits from the track's param_sets, and fails with a message of its own.
int annexb_ps_start_code(void* ctx)
{
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    if (run.out != nullptr && std::fwrite(k_start_code, 4, 1, run.out) != 1) {
        sv_report("Failed to fwrite NAL header to out file");
        return 1;
    }
    return 0;
}

// An empty parameter set writes nothing. A write failure names the set's kind in the message.
int annexb_ps(void* ctx, es_ps_kind_t kind, const es_param_set_t& set)
{
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    if (run.out != nullptr && !set.empty() && std::fwrite(set.data(), set.size(), 1, run.out) != 1) {
        sv_report("Failed to fwrite %" PRIu32 " bytes %s to out file", static_cast<uint32_t>(set.size()),
                  es_ps_kind_name(kind));
        return 1;
    }
    return 0;
}

// The HDR-video picture check of an AVC track, on the first unit that
// carries the enhancement layer's SPS (a type-30 unit whose third byte
// starts an SPS): the layer sizes against the profile, the base layer's
// pixel rate against the level. The base layer's SPS is the first of the
// "avcC", or (an "avc3" entry without one) the last SPS of the samples.
void check_avc_pictures(track_run_t& run, const unsigned char* nal, uint32_t size)
{
    // Setting pictures_checked first means the check runs at most once per track, even when it
    // reports, so later type-30 units do not repeat it. The layer check reuses the presentation's
    // rbsp scratch buffer. A missing base-layer SPS is passed as null with size 0.
    mp4_track_t* t = run.t;
    t->pictures_checked = true;
    const es_param_set_t* bl = !t->param_sets.sps.empty() ? &t->param_sets.sps[0]
                               : !t->inband_sps.empty()   ? &t->inband_sps
                                                          : nullptr;
    lm_layer_check_t check{};
    lm_check_avc_layers(t->hdr_profile, t->hdr_level, bl != nullptr ? bl->data() : nullptr,
                        bl != nullptr ? bl->size() : 0, nal, size, run.p->rbsp, &check);
    if (!check.profile_ok) {
        sv_report("ERROR: velor vision profile setting not correct!");
        run.codes |= 1;
    }
    // Pixel rate is width × height × frame rate with the fraction dropped. For example, 1920 ×
    // 1080 × 23.976 = 49716633.6 gives 49716633, and this must map to the level stored from the
    // configuration record.
    const double rate = std::trunc(double(check.bl.width) * double(check.bl.height) * double(check.bl.frame_rate));
    if (lm_level_from_pixel_rate(rate) != t->hdr_level) {
        sv_report("ERROR: velor vision level setting not correct!");
        run.codes |= 1;
    }
}

// Called after each unit is written. HEVC tracks only record whether types 62 and 63 appeared. AVC
// tracks record types 28 and 30. While the picture check is still waiting, an AVC track with no
// "avcC" SPS also keeps the latest in-band SPS (type 7) as the base layer. The check then runs on
// a type-30 unit whose byte 2 is 0x67; size > 3 guarantees that byte exists.
int annexb_unit_done(void* ctx, int type, const unsigned char* nal, uint32_t size)
{
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    mp4_track_t* t = run.t;
    if (is_hevc(t->codec_kind)) {
        t->rpu_nal_seen = t->rpu_nal_seen || type == 62;
        t->el_nal_seen = t->el_nal_seen || type == 63;
        return 0;
    }
    t->rpu_nal_seen = t->rpu_nal_seen || type == 28;
    t->el_nal_seen = t->el_nal_seen || type == 30;
    if (type == 7 && t->has_hdr_config && !t->pictures_checked && t->param_sets.sps.empty()) {
        t->inband_sps.assign(nal, nal + size);
    }
    if (type == 30 && t->has_hdr_config && !t->pictures_checked && size > 3 && nal[2] == 0x67) {
        check_avc_pictures(run, nal, size);
    }
    return 0;
}

// Converts one length-prefixed sample to Annex B through the sink callbacks. The writer's state in
// t->annexb carries from sample to sample. NAL_OVERRUN means a unit's length exceeds the bytes
// left. LENGTH_CUT means fewer bytes remain than the length field needs. Any other non-OK status
// fails without a line here.
int32_t video_sample(track_run_t& run, const unsigned char* data, uint32_t size)
{
    mp4_track_t* t = run.t;
    es_annexb_sink_t sink;
    sink.ctx = &run;
    sink.start_code = annexb_start_code;
    sink.unit = annexb_unit;
    sink.ps_start_code = annexb_ps_start_code;
    sink.ps = annexb_ps;
    sink.unit_done = annexb_unit_done;
    es_annexb_result_t result;
    es_annexb_write_sample(data, size, is_hevc(t->codec_kind), t->param_sets, &t->annexb, &sink, &result);
    switch (result.status) {
    case ES_ANNEXB_OK:
        return 0;
    case ES_ANNEXB_NAL_OVERRUN:
        sv_report("NAL size (%" PRIu32 ") exceeds remaining data (%" PRIu32 " bytes)", result.value,
                  result.remaining);
        return 1;
    case ES_ANNEXB_LENGTH_CUT:
        sv_report("NAL length field (%" PRIu32 " bytes) exceeds remaining data (%" PRIu32 " bytes)", result.value,
                  result.remaining);
        return 1;
    default:
        return 1;
    }
}

// The stream parser is made once per track run. A failed creation is reported once and not
// retried, so later samples are only written. Each parsed sample is compared with the entry's
// "dec3" by mp4_check_vxp_sample. The sample is written raw to the output whatever the checks
// found.
int32_t ec3_sample(track_run_t& run, uint32_t track_index, const unsigned char* data, uint32_t size)
{
    int32_t r = 0;
    if (!run.vxp && !run.vxp_failed) {
        run.vxp.reset(vxp_es_parser_new(1));
        if (!run.vxp) {
            run.vxp_failed = true;
            report_printf("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n");
            r |= 10;
        }
    }
    if (run.vxp) {
        vxp_es_info_t info;
        if (vxp_es_parser(data, size, run.vxp.get(), &info) != VXP_ES_OK) {
            report_printf("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n");
            r |= 10;
        } else if (mp4_check_vxp_sample(&info, run.p, track_index) != 0) {
            r |= 11;
        }
    }
    return r | write_bytes(run, data, size);
}

// Parses the TOC at the start of the sample and re-reads the "dac4" DSI from the track's fields on
// every call, comparing the two. A truncated TOC is reported but the sample is still framed and
// written. Each sample is then wrapped in a 7-byte sync-frame header.
int32_t ac4_sample(track_run_t& run, const unsigned char* data, uint32_t size)
{
    const mp4_track_t* t = run.t;
    int32_t r = 0;
    ac4_toc_t toc{};
    uint32_t bit_pos = 0;
    ac4_toc_parse(data, size, &bit_pos, &toc);
    if (toc.b_truncated) {
        report_printf("ERROR: Failed to parse the Velor AC-4 elementary stream.\n");
        r |= 11;
    }
    ac4_entry_info_t entry;
    entry.is_dac4 = MP4D_FOURCC_EQ(t->config_type, "dac4");
    entry.dsi = t->config.data();
    entry.dsi_size = t->config.size();
    entry.media_time_scale = t->media_timescale;
    entry.channelcount_width = t->channelcount;
    entry.samplesize_height = t->sample_size;
    entry.samplerate_depth = t->samplerate;
    ac4_dsi_t dsi;
    if (ac4_dsi_parse_info(&dsi, &entry, AC4_CALLER_HLS) != 0) {
        report_printf("ERROR: Failed to parse the Velor AC-4 dsi.\n");
        r |= 11;
    } else if (ac4_toc_compare_for(&dsi, &toc, AC4_CALLER_HLS) != 0) {
        report_printf("ERROR: Mismatch in TOC value between the Velor AC-4 elementary stream and the dac4 box.\n");
        r |= 11;
    }
    // The frame size must fit the header's 24 bits. A larger sample is reported and not written.
    if (size > k_max_ac4_frame) {
        report_printf("ERROR: An AC-4 sample of %" PRIu32 " bytes is too large for a sync frame.\n", size);
        return r | 1;
    }
    // Sync frame (ETSI TS 103 190-2 Annex G): sync word 0xAC40, frame_size
    // 0xFFFF announcing the 24-bit size that follows.
    const unsigned char header[7] = {0xAC,
                                     0x40,
                                     0xFF,
                                     0xFF,
                                     static_cast<unsigned char>(size >> 16),
                                     static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size)};
    r |= write_bytes(run, header, sizeof header);
    return r | write_bytes(run, data, size);
}

// Each sample gets a 7-byte ADTS header built from the cached AudioSpecificConfig fields and the
// sample size, then the raw block. Without a usable config nothing is written. The error for that
// was given once, when track_samples parsed the "esds".
int32_t aac_sample(track_run_t& run, const unsigned char* data, uint32_t size)
{
    if (!run.has_asc) {
        return 0;  // reported once for the file
    }
    unsigned char header[7];
    es_adts_header(run.asc.audio_object_type, run.asc.sampling_frequency_index, run.asc.channel_configuration, size,
                   header);
    if (write_bytes(run, header, sizeof header) != 0) {
        return 1;
    }
    return write_bytes(run, data, size);
}

// --- protected samples ------------------------------------------------------------

// A key ID as 32 hexadecimal digits.
std::string kid_text(const unsigned char kid[16])
{
    // The high nibble comes first, so byte 0x3A gives "3a"; 16 bytes give 32 lowercase digits.
    static const char k_hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += k_hex[kid[i] >> 4];
        text += k_hex[kid[i] & 15];
    }
    return text;
}

// Compares the four "schm" scheme_type bytes. An entry without "schm" keeps zero bytes, so it
// matches neither "cenc" nor "cbcs".
bool is_scheme(const mp4_protection_t& pr, const char* scheme)
{
    return MP4D_FOURCC_EQ(pr.scheme_type, scheme);
}

// The key that decrypts the samples of a protected entry, or null with the
// reason in *locked.
const player_key_t* entry_key(const mp4_presentation_t* p, const mp4_protection_t& pr, int32_t* locked)
{
    // The reasons are tested in a fixed order: scheme, then "tenc", then whether any key was
    // given, then the key-ID lookup. A track with an unknown scheme and no keys is therefore
    // locked by its scheme. A "cbcs" entry with "tenc" whose key ID is missing from a nonempty key
    // list gives MP4_LOCKED_KID.
    if (!is_scheme(pr, "cenc") && !is_scheme(pr, "cbcs")) {
        *locked = MP4_LOCKED_SCHEME;
        return nullptr;
    }
    if (!pr.has_tenc) {
        *locked = MP4_LOCKED_NO_TENC;
        return nullptr;
    }
    if (p->keys == nullptr || p->keys->empty()) {
        *locked = MP4_LOCKED_NO_KEY;
        return nullptr;
    }
    const player_key_t* key = key_list_find(*p->keys, pr.default_kid);
    *locked = key != nullptr ? MP4_LOCKED_NONE : MP4_LOCKED_KID;
    return key;
}

// The one line that says why the protected samples of a track were not
// checked (once per track and presentation).
void report_locked(mp4_track_t* t, const mp4_protection_t& pr)
{
    // encrypted_reported is not cleared by mp4_presentation_set_range, so the warning comes once
    // per track for the whole presentation. Reasons other than no key, key ID and scheme print
    // nothing here.
    if (t->encrypted_reported) {
        return;
    }
    t->encrypted_reported = true;
    switch (t->locked) {
    case MP4_LOCKED_NO_KEY:
        report_printf("WARNING: The samples of track %" PRIu32 " that use its protected sample entry are not "
                      "checked: encrypted (no key given).\n",
                      t->track_ID);
        break;
    case MP4_LOCKED_KID:
        report_printf("WARNING: The samples of track %" PRIu32 " that use its protected sample entry are not "
                      "checked: encrypted, and no key was given for its key ID %s.\n",
                      t->track_ID, kid_text(pr.default_kid).c_str());
        break;
    case MP4_LOCKED_SCHEME: {
        // named tests only the first byte. Bytes outside printable ASCII show as '.', so a binary
        // scheme type cannot break the report line.
        const bool named = pr.scheme_type[0] != 0;
        char scheme[5] = {};
        for (int i = 0; i < 4; ++i) {
            scheme[i] = pr.scheme_type[i] >= 0x20 && pr.scheme_type[i] < 0x7F ? static_cast<char>(pr.scheme_type[i])
                                                                               : '.';
        }
        report_printf("WARNING: The samples of track %" PRIu32 " that use its protected sample entry are not "
                      "checked: encrypted with %s%s%s, which is not decrypted here.\n",
                      t->track_ID, named ? "the scheme '" : "no scheme type box (schm)", named ? scheme : "",
                      named ? "'" : "");
        break;
    }
    default:
        break;
    }
}

// The subsample map of a decrypted sample: count entries, or none (null)
// when the whole sample is protected.
struct sample_map_t {
    // Each map entry is 6 bytes: a big-endian 16-bit clear count, then a big-endian 32-bit
    // protected count.
    const unsigned char* map = nullptr;
    uint32_t count = 0;

    // Whether byte pos of the sample lies in a protected range.
    bool is_protected(uint64_t pos) const
    {
        // Walks the entries from the start on every call, so the cost grows with count. Example
        // with one entry {clear 5, protected 100}: positions 0 to 4 give false, 5 to 104 give
        // true, and 105 on give false. A null map means the whole sample is protected.
        if (map == nullptr) {
            return true;
        }
        uint64_t at = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const unsigned char* e = map + 6 * k;
            const uint64_t clear = (uint64_t(e[0]) << 8) | e[1];
            const uint64_t protected_bytes =
                (uint64_t(e[2]) << 24) | (uint64_t(e[3]) << 16) | (uint64_t(e[4]) << 8) | e[5];
            if (pos < at + clear) {
                return false;
            }
            if (pos < at + clear + protected_bytes) {
                return true;
            }
            at += clear + protected_bytes;
        }
        return false;
    }
};

// Decrypts one sample of a protected entry in place with its key, from
// the sample's IV (or the constant IV of "tenc") and subsample map, which
// is left in *used. 0, or 1 (after an "ERROR:" line naming the segment and
// the sample when say is set).
int32_t decrypt_sample(mp4_track_t* t, uint32_t entry, const player_key_t& key, uint64_t i, unsigned char* data,
                       uint32_t size, const char* path, sample_map_t* used, bool say)
{
    // entry is 1-based and already range-checked by the caller. The IV is chosen in this order:
    // the sample's own IV from the aux table when its size is nonzero; otherwise the "tenc"
    // constant IV when per_sample_iv_size is 0 and a constant IV exists; otherwise the sample
    // fails. say limits the "ERROR:" lines so only the caller's first failing sample prints one.
    const mp4_protection_t& pr = t->entry_protection[entry - 1];
    const mp4_sample_tables_t& tab = t->tables;
    const mp4_sample_aux_t* aux =
        i < tab.aux.size() && tab.aux[i].offset != mp4_sample_aux_t::k_none ? &tab.aux[i] : nullptr;
    const unsigned char* iv = nullptr;
    uint32_t iv_size = 0;
    if (aux != nullptr && aux->iv_size != 0) {
        iv = tab.aux_bytes.data() + aux->offset;
        iv_size = aux->iv_size;
    } else if (pr.per_sample_iv_size == 0 && pr.constant_iv_size != 0) {
        iv = pr.constant_iv;
        iv_size = pr.constant_iv_size;
    } else {
        if (say) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " in %s cannot be decrypted: the segment "
                          "gives no sample encryption information (senc) for it.\n",
                          i + 1, t->track_ID, path);
        }
        return 1;
    }
    const unsigned char* map = nullptr;
    uint32_t count = 0;
    // The subsample map must cover the sample exactly before any byte is changed. For a 1000-byte
    // sample, {clear 100, protected 900} passes, while {clear 100, protected 800} covers 900 and
    // is rejected.
    if (aux != nullptr && aux->has_map) {
        map = tab.aux_bytes.data() + aux->offset + aux->iv_size;
        count = aux->subsample_count;
        uint64_t covered = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const unsigned char* e = map + 6 * k;
            covered += ((uint64_t(e[0]) << 8) | e[1]) +
                       ((uint64_t(e[2]) << 24) | (uint64_t(e[3]) << 16) | (uint64_t(e[4]) << 8) | e[5]);
        }
        if (covered != size) {
            if (say) {
                report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " in %s cannot be decrypted: its "
                              "subsample map covers %" PRIu64 " bytes of its %" PRIu32 " (ISO/IEC 23001-7 7.2).\n",
                              i + 1, t->track_ID, path, covered, size);
            }
            return 1;
        }
    }
    // Decryptor slots grow to one per "stsd" entry. A slot is filled at the entry's first
    // decrypted sample and then reused for every later sample of that entry, across files.
    if (t->decryptors.size() < t->entry_protection.size()) {
        t->decryptors.resize(t->entry_protection.size());
    }
    mp4_decryptor_ptr& d = t->decryptors[entry - 1];
    if (!d) {
        // "cbcs" entries get a pattern decryptor built from the "tenc" crypt and skip block
        // counts. Every other entry gets a decryptor given the IV length in bits, for example 8
        // bytes gives 64.
        d.reset(is_scheme(pr, "cbcs") ? decrypt_aes_cbcs_create(key.key, pr.crypt_byte_block, pr.skip_byte_block)
                                      : decrypt_aes_create(key.key, iv_size * 8u));
        if (!d) {
            report_printf("ERROR: Allocation failure.\n");
            return 1;
        }
    }
    // *used is filled before decrypting, so the caller can later tell which bytes were protected.
    // Decryption writes in place, with input and output both set to data.
    used->map = map;
    used->count = count;
    if (mp4d_decrypt_sample_map(d.get(), iv, iv_size, map, uint64_t(count) * 6, count, size, data, data) != 0) {
        if (say) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " in %s cannot be decrypted.\n", i + 1,
                          t->track_ID, path);
        }
        return 1;
    }
    return 0;
}

// The picture parameter sets the slices of a track may name: those of its
// configuration record, and those of its decrypted samples.
void note_pps_id(mp4_track_t* t, uint32_t id)
{
    // Keeps the IDs unique with a linear search over the list.
    if (std::find(t->pps_ids.begin(), t->pps_ids.end(), id) == t->pps_ids.end()) {
        t->pps_ids.push_back(id);
    }
}

// HEVC reads only the PPS ID. AVC parses the PPS head and takes pic_parameter_set_id from it.
bool pps_id_of(bool hevc, const unsigned char* nal, size_t size, uint32_t* id)
{
    if (hevc) {
        return es_hevc_pps_id(nal, size, id) == ES_PS_PARSE_OK;
    }
    es_avc_pps_head_t head;
    const bool ok = es_avc_pps_parse_head(nal, size, &head) == ES_PS_PARSE_OK;
    *id = head.pic_parameter_set_id;
    return ok;
}

// Whether a decrypted sample reads as its codec, where a wrong key would
// show at once: the NAL units of AVC and HEVC samples (forbidden_zero_bit
// clear, each slice naming a known picture parameter set), the syntax
// elements of an AAC raw data block against its channel configuration,
// the sync word of AC-3 and E-AC-3 frames. Other codecs are left to their
// own checks. why names what does not hold. *confirmed is set when a field
// read lay in protected bytes, so that a wrong key would have shown.
bool reads_as_codec(track_run_t& run, const unsigned char* data, uint32_t size, const sample_map_t& map,
                    const char** why, bool* confirmed)
{
    // NAL units are walked by the length size of the configuration record. A length that cannot be
    // read or does not fit ends the walk with true; the Annex B writer reports those lengths. A
    // PPS unit (HEVC 34, AVC 8) must parse, and its ID joins the known IDs for this and later
    // samples. Other units are tried as slice headers; units that are not slices, or not of the
    // base layer, are skipped.
    mp4_track_t* t = run.t;
    switch (t->codec_kind) {
    case MP4_CODEC_AVC1:
    case MP4_CODEC_AVC3:
    case MP4_CODEC_HEV1:
    case MP4_CODEC_HVC1: {
        const bool hevc = is_hevc(t->codec_kind);
        // The IDs of the configuration record's parameter sets are read once per track, on its
        // first decrypted video sample.
        if (!t->pps_ids_read) {
            t->pps_ids_read = true;
            for (const es_param_set_t& pps : t->param_sets.pps) {
                uint32_t id = 0;
                if (pps_id_of(hevc, pps.data(), pps.size(), &id)) {
                    note_pps_id(t, id);
                }
            }
        }
        const uint32_t length_size = t->param_sets.nal_length_size;
        uint64_t pos = 0;
        while (pos < size) {
            if (length_size == 0 || length_size > 4 || size - pos < length_size) {
                return true;  // the output's own checks report the lengths
            }
            uint64_t n = 0;
            for (uint32_t k = 0; k < length_size; ++k) {
                n = (n << 8) | data[pos + k];
            }
            pos += length_size;
            if (n == 0 || n > size - pos) {
                return true;
            }
            const unsigned char* nal = data + pos;
            const uint64_t header = hevc ? 2 : 1;
            // Tests the first byte after the NAL header, where the slice header and its PPS ID
            // begin. For example, with 4-byte lengths and an HEVC unit starting at byte 4, byte 6
            // is tested. n > header guarantees that byte exists.
            const bool header_protected = n > header && map.is_protected(pos + header);
            pos += n;
            if ((nal[0] & 0x80) != 0) {
                *why = "a NAL unit with its forbidden_zero_bit set";
                return false;
            }
            const uint32_t type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            uint32_t id = 0;
            if ((hevc && type == 34) || (!hevc && type == 8)) {
                if (!pps_id_of(hevc, nal, n, &id)) {
                    *why = "a picture parameter set that does not parse";
                    return false;
                }
                note_pps_id(t, id);
                continue;
            }
            const es_ps_parse_t slice =
                hevc ? es_hevc_slice_pps_id(nal, n, &id) : es_avc_slice_pps_id(nal, n, &id);
            if (slice == ES_PS_PARSE_WRONG_TYPE || slice == ES_PS_PARSE_NOT_BASE) {
                continue;
            }
            if (slice != ES_PS_PARSE_OK) {
                *why = "a slice header that does not parse";
                return false;
            }
            // A slice naming an unknown PPS fails only when some IDs are known. With an empty
            // list, nothing can be compared, and nothing is confirmed either.
            if (!t->pps_ids.empty() && std::find(t->pps_ids.begin(), t->pps_ids.end(), id) == t->pps_ids.end()) {
                *why = "a slice naming a picture parameter set the track does not have";
                return false;
            }
            *confirmed = *confirmed || (header_protected && !t->pps_ids.empty());
        }
        return true;
    }
    case MP4_CODEC_AAC: {
        if (!run.has_asc) {
            return true;
        }
        // The check gets a config built from the cached fields: core_object_type is set to the
        // same object type, and parametric stereo is assumed only for object type 29.
        es_asc_t asc;
        asc.audio_object_type = run.asc.audio_object_type;
        asc.core_object_type = run.asc.audio_object_type;
        asc.ps_present = run.asc.audio_object_type == 29;
        asc.channel_configuration = run.asc.channel_configuration;
        const es_aac_agreement_t agreement = es_aac_block_agrees(asc, data, size, nullptr, nullptr);
        if (agreement == ES_AAC_ELEMENTS_DIFFER) {
            *why = "a raw data block whose elements differ from its channel configuration";
            return false;
        }
        *confirmed = *confirmed || (agreement == ES_AAC_ELEMENTS_AGREE && size > 0 && map.is_protected(0));
        return true;
    }
    case MP4_CODEC_AC3:
    case MP4_CODEC_EC3:
        // Only the first two bytes are tested. A key is confirmed when byte 0 was protected.
        if (size < 2 || data[0] != 0x0B || data[1] != 0x77) {
            *why = "a frame without the sync word 0x0B77";
            return false;
        }
        *confirmed = *confirmed || map.is_protected(0);
        return true;
    default:
        return true;
    }
}

// Handles every sample of one track.
// The first video sample of a file: a random access point when its sample
// flags make it a sync sample and its first picture is IDR (AVC) or IRAP
// (HEVC); the first sequence parameter set it carries in band.
void first_video_sample(mp4_track_t* t, const mp4_sample_info_t& info, const unsigned char* data)
{
    // The sync value comes from the first run's sample flags when a "trun" gave them
    // (first_flags_sync ≥ 0); otherwise it comes from the tables. The in-band SPS is kept only
    // when the access unit carries one.
    const bool hevc = t->codec_kind == MP4_CODEC_HEV1 || t->codec_kind == MP4_CODEC_HVC1;
    hls_video_au_t au;
    hls_scan_video_au(data, info.size, hevc, t->param_sets.nal_length_size, &au);
    const int32_t sync = t->first_flags_sync >= 0 ? t->first_flags_sync : info.sync;
    t->first_random_access = sync != 0 && au.random_access != 0 ? 1 : 0;
    t->first_position = static_cast<int64_t>(info.position);
    if (au.sps != nullptr) {
        t->first_inband_sps.assign(au.sps, au.sps + au.sps_size);
    }
}

// Handles one track of the file. After the guards, each sample is located, checked against the
// data window, decrypted when its entry is protected and its key was given, checked as its codec,
// and written. Encrypted samples without a key are counted and skipped. Decrypted samples that do
// not read as their codec are counted and withheld. Summary lines come after the loop.
int32_t track_samples(mp4_presentation_t* p, uint32_t index, seg_reader_t* reader)
{
    mp4_track_t* t = p->tracks[index].get();
    track_run_t run;
    run.p = p;
    run.t = t;
    run.out = t->output.get();
    int32_t r = 0;
    const uint64_t count = mp4_sample_count(t);
    if (count == 0) {
        return 0;
    }
    // Rejects a count larger than the data's byte count, for example 5000 samples in 4000 bytes.
    // This also bounds the loop by the data size.
    if (count > p->data_size) {
        report_printf("ERROR: Track %" PRIu32 " lists %" PRIu64 " samples, more than the %" PRIu64
                      " bytes of the segment.\n",
                      t->track_ID, count, p->data_size);
        return 1;
    }
    // The "esds" is parsed once per file. A failure is reported here, and aac_sample then writes
    // nothing for the track.
    if (t->codec_kind == MP4_CODEC_AAC) {
        run.has_asc = parse_esds(t->config, &run.asc);
        if (!run.has_asc) {
            sv_report("ERROR: The esds box of track %" PRIu32 " holds no AudioSpecificConfig usable in an ADTS header.",
                      t->track_ID);
            r |= 11;
        }
    }
    // Reading restarts over the data mp4_parse_file walked: it begins at data_offset, and is
    // bounded to data_size bytes only when the file is a byte range.
    reader->ranged = p->range_length != 0 ? 1 : 0;
    reader->range_offset = static_cast<int64_t>(p->data_offset);
    reader->range_remaining = reader->ranged ? static_cast<int64_t>(p->data_size) : 0;
    seg_reader_reload(reader);
    // The buffer starts at 1 MiB and grows to the largest sample seen. It lives in the
    // presentation, so later tracks and files reuse it.
    if (p->sample_buffer.size() < k_sample_buffer_size) {
        p->sample_buffer.resize(k_sample_buffer_size);
    }
    const uint64_t data_end = p->data_offset + p->data_size;
    // Decrypted samples that do not read as their codec, and the first.
    uint64_t decrypted = 0;
    uint64_t undecryptable = 0;
    uint64_t unreadable = 0;
    uint64_t first_unreadable = 0;
    uint64_t first_unreadable_offset = 0;
    const char* unreadable_why = "";
    const unsigned char* unreadable_kid = nullptr;
    const mp4_protection_t* locked_entry = nullptr;
    bool confirmed = false;  // a decrypted sample showed its key right
    // Findings of the samples carry the sample number (from 1, as the
    // console counts) and its file offset.
    struct place_reset {
        // Runs on every return path, clearing the sample and offset places so that later findings
        // are not tied to the last sample.
        ~place_reset()
        {
            findings_place().sample = -1;
            findings_place().offset = -1;
        }
    } reset_place;
    for (uint64_t i = 0; i < count; ++i) {
        const mp4_sample_info_t info = mp4_sample_info(t, i);
        findings_place().sample = static_cast<int64_t>(i + 1);
        findings_place().offset = info.found ? static_cast<int64_t>(info.position) : -1;
        if (!info.found) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " lies in no chunk of the sample tables.\n",
                          i + 1, t->track_ID);
            return r | 1;
        }
        // A sample must lie wholly inside [data_offset, data_end]. Testing position > data_end
        // first keeps data_end - position from wrapping. Example: data from 1000 to 2000 and a
        // 200-byte sample at 1900 gives 200 > 100, so the sample is outside.
        const bool outside =
            info.position < p->data_offset || info.position > data_end || info.size > data_end - info.position;
        if (p->iframes_only && i == 0 && (outside || info.sync == 0)) {
            // An I-frame segment holds one whole random-access frame.
            if (outside) {
                report_printf("ERROR: The byte range of %s does not hold the first frame of track %" PRIu32
                              " whole.\n",
                              reader->path.c_str(), t->track_ID);
            } else {
                report_printf("ERROR: The first frame of track %" PRIu32
                              " in the byte range of %s is not a random-access frame.\n",
                              t->track_ID, reader->path.c_str());
            }
            return r | 1;
        }
        // Once the first frame passed, any later sample outside the window ends the track quietly.
        if (p->iframes_only && outside) {
            break;  // the fragment's later frames lie past the range by design
        }
        if (outside) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " (%" PRIu32 " bytes at offset %" PRIu64
                          ") lies outside the segment data.\n",
                          i + 1, t->track_ID, info.size, info.position);
            return r | 1;
        }
        // The sample entry the sample uses: a sample of a protected entry
        // is decrypted when its key was given; else it stays encrypted and
        // is neither checked nor written.
        const uint32_t entry = info.sample_description_index;
        // With entries recorded, the index must lie between 1 and their count. A track with none
        // recorded treats every sample as clear.
        if (!t->entry_protection.empty() && (entry == 0 || entry > t->entry_protection.size())) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " uses sample description %" PRIu32
                          "; the track has %zu.\n",
                          i + 1, t->track_ID, entry, t->entry_protection.size());
            return r | 1;
        }
        const mp4_protection_t* protection =
            entry != 0 && entry <= t->entry_protection.size() && t->entry_protection[entry - 1].is_protected
                ? &t->entry_protection[entry - 1]
                : nullptr;
        // A protected entry whose samples are clear by default
        // (default_isProtected 0) needs no key.
        const bool encrypted =
            protection != nullptr && !(protection->has_tenc && protection->default_is_protected == 0);
        const player_key_t* key = nullptr;
        if (encrypted) {
            int32_t locked = MP4_LOCKED_NONE;
            key = entry_key(p, *protection, &locked);
            // An aux entry marked k_unread means the sample's IV and map were never read. The key
            // is withheld and the sample counts as locked.
            if (key != nullptr && i < t->tables.aux.size() &&
                t->tables.aux[i].offset == mp4_sample_aux_t::k_unread) {
                key = nullptr;  // its encryption information is not read (said for the fragment)
                locked = MP4_LOCKED_UNREAD;
            }
            // A protected entry without "tenc" ends the track with an error. Any other reason
            // counts the sample as encrypted and skips it unread. Only the first reason is kept on
            // the track, and its entry is kept for the warning.
            if (key == nullptr) {
                if (locked == MP4_LOCKED_NO_TENC) {
                    report_printf("ERROR: The protected sample entry %" PRIu32 " of track %" PRIu32
                                  " has no track encryption box (tenc); its samples cannot be decrypted.\n",
                                  entry, t->track_ID);
                    return r | 1;
                }
                if (t->locked == MP4_LOCKED_NONE) {
                    t->locked = locked;
                    locked_entry = protection;
                }
                ++t->encrypted_samples;
                continue;
            }
        }
        // Moves the reader by the distance from its current position to the sample.
        seg_reader_skip(static_cast<int64_t>(info.position) - reader->position, reader);
        if (p->sample_buffer.size() < info.size) {
            p->sample_buffer.resize(info.size);
        }
        unsigned char* data = p->sample_buffer.data();
        if (seg_reader_read(data, info.size, reader) != info.size) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " could not be read.\n", i + 1, t->track_ID);
            return r | 1;
        }
        if (key != nullptr) {
            sample_map_t map;
            // The first sample that cannot be decrypted says why; the
            // others of the track in this file fail with it.
            if (decrypt_sample(t, entry, *key, i, data, info.size, reader->path.c_str(), &map, undecryptable == 0) !=
                0) {
                ++undecryptable;
                r |= 1;
                continue;
            }
            const char* why = nullptr;
            // A sample that does not read as its codec is neither checked nor written. The first
            // one's number, offset, reason and key ID are kept for the single summary line.
            if (!reads_as_codec(run, data, info.size, map, &why, &confirmed)) {
                if (unreadable == 0) {
                    first_unreadable = i;
                    first_unreadable_offset = info.position;
                    unreadable_why = why;
                    unreadable_kid = protection->default_kid;
                }
                ++unreadable;
                continue;
            }
            ++t->decrypted_samples;
            ++decrypted;
        }
        // Samples of protected entries reach this point only after decryption, so the checks and
        // the output see clear bytes.
        switch (t->codec_kind) {
        case MP4_CODEC_EC3:
            r |= ec3_sample(run, index, data, info.size);
            break;
        case MP4_CODEC_AC4:
            r |= ac4_sample(run, data, info.size);
            break;
        case MP4_CODEC_AAC:
            r |= aac_sample(run, data, info.size);
            break;
        case MP4_CODEC_AVC1:
        case MP4_CODEC_AVC3:
        case MP4_CODEC_HEV1:
        case MP4_CODEC_HVC1:
            if (i == 0) {
                first_video_sample(t, info, data);
            }
            r |= video_sample(run, data, info.size);
            break;
        default:
            r |= write_bytes(run, data, info.size);
            break;
        }
        // run.codes is ORed in after every sample, so a picture-check failure counts from the
        // sample that raised it onward.
        r |= run.codes;
    }
    if (unreadable > 0) {
        // A wrong key gives samples that do not read as their codec; they
        // are neither checked further nor written.
        findings_place().sample = static_cast<int64_t>(first_unreadable + 1);
        findings_place().offset = static_cast<int64_t>(first_unreadable_offset);
        report_printf("ERROR: %" PRIu64 " of the %" PRIu64 " samples of track %" PRIu32 " decrypted in %s do not "
                      "read as %s, the first sample %" PRIu64 " with %s: the key given for key ID %s is wrong, or the "
                      "samples are damaged.\n",
                      unreadable, unreadable + decrypted, t->track_ID, reader->path.c_str(), codec_name(t->codec_kind),
                      first_unreadable + 1, unreadable_why, kid_text(unreadable_kid).c_str());
        r |= 1;
    }
    if (t->encrypted_samples > 0 && locked_entry != nullptr) {
        report_locked(t, *locked_entry);
    }
    // key_confirmed is sticky across files. The unconfirmed warning comes at most once per track:
    // when samples were decrypted in this file, all of them read as their codec, and none
    // confirmed the key.
    t->key_confirmed = t->key_confirmed || confirmed;
    if (decrypted > 0 && unreadable == 0 && !confirmed && !t->unconfirmed_reported) {
        t->unconfirmed_reported = true;
        report_printf("WARNING: The key of track %" PRIu32 " cannot be confirmed in %s: no field read from its "
                      "decrypted samples lay in their encrypted bytes, so a wrong key would go unnoticed.\n",
                      t->track_ID, reader->path.c_str());
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Presentation

mp4_presentation_t* mp4_presentation_new(const char* codecs, const char* channels, const uint32_t* programs)
{
    // Allocation uses nothrow new. Copying the strings can still throw bad_alloc, which frees the
    // presentation and returns null. programs must point at 4 values.
    mp4_presentation_t* p = new (std::nothrow) mp4_presentation_t;
    if (p == nullptr) {
        return nullptr;
    }
    try {
        if (codecs != nullptr) {
            p->has_codecs = true;
            p->codecs = codecs;
        }
        if (channels != nullptr) {
            p->has_channels = true;
            p->channels = channels;
        }
    } catch (const std::bad_alloc&) {
        delete p;
        return nullptr;
    }
    if (programs != nullptr) {
        p->has_programs = true;
        std::copy(programs, programs + 4, p->programs);
    }
    return p;
}

// With expectations, the codecs pointer is never null, so has_codecs is set whenever an
// expectation record is given. *failure is written only on failure, with -1.
mp4_presentation_t* mp4_presentation_for_init(const char* output_folder, const char* playlist_base_name,
                                              const char* init_base_name, const hls_expectations_t* expectations,
                                              int32_t* failure)
{
    mp4_presentation_t* p = nullptr;
    if (expectations != nullptr) {
        p = mp4_presentation_new(expectations->codecs.c_str(),
                                 expectations->has_channels ? expectations->channels.c_str() : nullptr,
                                 expectations->has_programs ? expectations->programs : nullptr);
    } else {
        p = mp4_presentation_new(nullptr, nullptr, nullptr);
    }
    if (p == nullptr) {
        *failure = -1;
        return nullptr;
    }
    try {
        if (output_folder != nullptr) {
            p->has_output_folder = true;
            p->output_folder = output_folder;
        }
        p->playlist_base_name = playlist_base_name != nullptr ? playlist_base_name : "";
        p->init_base_name = init_base_name != nullptr ? init_base_name : "";
    } catch (const std::bad_alloc&) {
        delete p;
        *failure = -1;
        return nullptr;
    }
    return p;
}

void mp4_presentation_free(mp4_presentation_t* presentation)
{
    delete presentation;
}

// Each new file or range clears the tables and the per-file sample counts. Other track state
// carries from file to file: decryptors, known PPS IDs, reported flags, output files.
int32_t mp4_presentation_set_range(mp4_presentation_t* presentation, int64_t offset, uint32_t length)
{
    if (presentation == nullptr) {
        return 1;
    }
    presentation->range_offset = offset;
    presentation->range_length = length;
    for (const auto& track : presentation->tracks) {
        mp4_track_clear_tables(track.get());
        // The counts of protected samples are the file's.
        track->encrypted_samples = 0;
        track->decrypted_samples = 0;
    }
    return 0;
}

// Example: folder "out", playlist "main", init "init" and AVC track 1 give
// "out/main_init_track_id_1.264".
std::string mp4_track_output_path(const mp4_presentation_t* p, const mp4_track_t* t)
{
    return p->output_folder + "/" + p->playlist_base_name + "_" + p->init_base_name + "_track_id_" +
           std::to_string(t->track_ID) + output_extension(t->codec_kind);
}

// AAC and AC-3 entries need only their code in CODECS. The HEVC test accepts any of four codes.
// The AVC test matches the bare "avc" prefix, so both "avc1" and "avc3" pass. The HDR checks run
// only when the track has an HDR configuration record. Other codecs are not checked.
int32_t mp4_check_sample_entry(mp4_presentation_t* p, uint32_t track_index)
{
    mp4_track_t* t = p->tracks[track_index].get();
    const codecs_t codecs{p};
    int32_t r = 0;
    switch (t->codec_kind) {
    case MP4_CODEC_AAC:
        if (p->has_codecs && !codecs.contains("mp4a")) {
            sv_report("ERROR: Mismatch in the codecs attribute value between the AACSampleEntry and the CODECS string "
                      "in the master manifest.");
            r |= 11;
        }
        break;
    case MP4_CODEC_AC3:
        if (p->has_codecs && !codecs.contains("ac-3")) {
            sv_report("ERROR: Mismatch in the codecs attribute value between the AC3SampleEntry and the CODECS string "
                      "in the master manifest.");
            r |= 11;
        }
        break;
    case MP4_CODEC_EC3:
        r |= check_ec3_entry(p, t);
        break;
    case MP4_CODEC_AC4:
        r |= check_ac4_entry(p, t);
        break;
    case MP4_CODEC_HEV1:
    case MP4_CODEC_HVC1:
        if (p->has_codecs && !codecs.contains("hvc1") && !codecs.contains("hev1") && !codecs.contains("lmhe") &&
            !codecs.contains("lmh1")) {
            sv_report("ERROR: Mismatch in the codecs attribute value between the HEVC SampleEntry and the CODECS "
                      "string in the master manifest.");
            r |= 11;
        }
        if (t->has_hdr_config) {
            r |= check_hevc_hdr(p, t);
        }
        break;
    case MP4_CODEC_AVC1:
    case MP4_CODEC_AVC3:
        if (p->has_codecs && !codecs.contains("avc") && !codecs.contains("lmav") && !codecs.contains("lma1")) {
            sv_report("ERROR: Mismatch in the codecs attribute value between the AVC SampleEntry and the CODECS "
                      "string in the master manifest.");
            r |= 11;
        }
        if (t->has_hdr_config) {
            r |= check_avc_hdr(p, t);
        }
        break;
    default:
        break;
    }
    return r;
}

// Compares the parser's summary of one E-AC-3 frame with the entry's "dec3". fail reports every
// mismatch and sets r to 1, so all differences are listed. The number of independent substreams is
// num_ind_sub + 1, so 0 gives 1.
int32_t mp4_check_vxp_sample(const vxp_es_info_t* summary, const mp4_presentation_t* presentation,
                             uint32_t track_index)
{
    const es_dec3_t& d = presentation->tracks[track_index]->dec3;
    int32_t r = 0;
    auto fail = [&r](const char* message) {
        sv_report("%s", message);
        r = 1;
    };
    if (summary->data_rate != d.data_rate) {
        findings_note_values(std::to_string(d.data_rate), std::to_string(summary->data_rate));
        fail("ERROR: Mismatch in data-rate value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description.");
    }
    const uint32_t independent = d.num_ind_sub + 1u;
    if (summary->programs != independent) {
        fail("ERROR: Mismatch in the number of independent substreams between the Velor Redurur Idov elementary "
             "stream and the MP4 sample description.");
    }
    // The loop runs over the smallest of the two program counts and VXP_ES_MAX_PROGRAMS, so
    // differing counts never index past either table.
    const uint32_t programs =
        std::min<uint32_t>({summary->programs, independent, static_cast<uint32_t>(VXP_ES_MAX_PROGRAMS)});
    for (uint32_t n = 0; n < programs; ++n) {
        const vxp_es_program_t& prog = summary->program[n];
        const es_dec3_substream_t& s = d.ind_sub[n];
        if (prog.num_deps != s.num_dep_sub) {
            fail("ERROR: Mismatch in the number of dependent substream between the Velor Redurur Idov elementary "
                 "stream and the MP4 sample description.");
        }
        const struct {
            uint32_t stream;
            uint32_t box;
            const char* message;
        } fields[] = {
            {prog.indep.bsid, s.bsid,
             "ERROR: Mismatch in bsid value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description."},
            {prog.indep.bsmod, s.bsmod,
             "ERROR: Mismatch in bsmod value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description."},
            {prog.indep.fscod, s.fscod,
             "ERROR: Mismatch in fscod value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description."},
            {prog.indep.acmod, s.acmod,
             "ERROR: Mismatch in acmod value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description."},
            {prog.indep.lfeon, s.lfeon,
             "ERROR: Mismatch in lfeon value between the Velor Redurur Idov elementary stream and the MP4 sample "
             "description."},
        };
        for (const auto& f : fields) {
            if (f.stream != f.box) {
                findings_note_values(std::to_string(f.box), std::to_string(f.stream));
                fail(f.message);
            }
        }
        // Dependent substreams are capped at VXP_ES_MAX_DEPS before their chanmaps are compared
        // with the entry's chan_loc.
        const uint32_t deps = std::min<uint32_t>(prog.num_deps, VXP_ES_MAX_DEPS);
        for (uint32_t k = 0; k < deps; ++k) {
            if (es_chan_loc_from_chanmap(prog.dep[k].chanmap) != s.chan_loc) {
                fail("ERROR: Mismatch in chan_loc value between the Velor Redurur Idov elementary stream and the MP4 "
                     "sample description.");
            }
        }
    }

    // Object audio signalling, in the addbsi of the first dependent
    // substream of the first program, or of the program itself.
    if (summary->programs == 0) {
        // A frame with no programs cannot carry the signalling. When the entry's type-A flags are
        // set anyway, it fails at once with 1.
        if (d.flag_ec3_extension_type_a != 0 || d.complexity_index_type_a != 0) {
            fail("ERROR: The MP4 sample description identifies Velor Orbis content, but the num_of_dep_frm and "
                 "num_of_pgms are not correctly set in the Velor Redurur Idov elementary stream.");
            return 1;
        }
        return r;
    }
    const vxp_es_program_t& first = summary->program[0];
    // The signalling is read from the first dependent substream when the first program has one,
    // else from the independent one. With the flag clear, a present addbsi must start with 0. With
    // the flag set, addbsie must be 1 and addbsi at least 2 bytes long, holding the flag and then
    // the complexity index.
    const vxp_es_substream_t& ref = first.num_deps > 0 ? first.dep[0] : first.indep;
    if (d.flag_ec3_extension_type_a == 0) {
        if (ref.addbsi_len != 0 && ref.addbsi[0] != 0) {
            fail("ERROR: Mismatch in Velor Orbis-specific flag settings between the Velor Redurur Idov elementary "
                 "stream and the MP4 sample description.");
        }
    } else if (ref.addbsie != 1 || ref.addbsi_len < 2) {
        fail("ERROR: The MP4 sample description identifies Velor Orbis content, but bse_addbsil value is invalid.");
    } else {
        if (ref.addbsi[0] != d.flag_ec3_extension_type_a) {
            fail("ERROR: Mismatch in flag_ec3_extension_type_a setting between the Velor Redurur Idov elementary "
                 "stream and the MP4 sample description.");
        }
        if (ref.addbsi[1] != d.complexity_index_type_a) {
            fail("ERROR: Mismatch in complex_index setting between the Velor Redurur Idov elementary stream and the "
                 "MP4 sample description.");
        }
    }
    return r;
}

namespace {

const char* handler_name(int32_t kind)
{
    switch (kind) {
    case MP4_HANDLER_AUDIO: return "audio";
    case MP4_HANDLER_VIDEO: return "video";
    case MP4_HANDLER_TEXT: return "text";
    case MP4_HANDLER_META: return "meta";
    case MP4_HANDLER_HINT: return "hint";
    default: return "other";
    }
}

}  // namespace

// Adds one component per track, then one per "emsg" box. "checked" is true only for EC-3, AC-4 or
// HDR tracks with no encrypted samples in this file. The key ID and scheme come from the first
// protected entry that has "tenc".
void mp4_describe_tracks(const mp4_presentation_t* presentation, report_stream* entry)
{
    if (presentation == nullptr || entry == nullptr) {
        return;
    }
    for (const auto& t : presentation->tracks) {
        report_component& c = entry->add_component();
        c.set("track_ID", static_cast<int64_t>(t->track_ID));
        c.set("handler", std::string(handler_name(t->handler_kind)));
        c.set("codec", std::string(codec_name(t->codec_kind)));
        if (t->handler_kind == MP4_HANDLER_AUDIO) {
            c.set("channels", static_cast<int64_t>(t->channelcount));
            c.set("sample_rate", static_cast<int64_t>(t->samplerate));
        }
        if (t->handler_kind == MP4_HANDLER_VIDEO) {
            c.set("width", static_cast<int64_t>(t->width));
            c.set("height", static_cast<int64_t>(t->height));
        }
        if (t->hdr_kind != MP4_HDR_NONE) {
            c.set("hdr_profile", static_cast<int64_t>(t->hdr_profile));
            c.set("hdr_level", static_cast<int64_t>(t->hdr_level));
        }
        const bool encrypted = t->encrypted_samples > 0;
        const bool checked = !encrypted && (t->codec_kind == MP4_CODEC_EC3 || t->codec_kind == MP4_CODEC_AC4 ||
                                            t->hdr_kind != MP4_HDR_NONE);
        c.set("checked", checked);
        for (const mp4_protection_t& pr : t->entry_protection) {
            if (pr.is_protected && pr.has_tenc) {
                c.set("key_id", kid_text(pr.default_kid));
                if (pr.scheme_type[0] != 0) {
                    c.set("scheme", std::string(reinterpret_cast<const char*>(pr.scheme_type), 4));
                }
                break;
            }
        }
        if (t->decrypted_samples > 0) {
            c.set("decrypted_samples", static_cast<int64_t>(t->decrypted_samples));
            c.set("key_confirmed", t->key_confirmed);
        }
        if (encrypted) {
            c.set("encrypted_samples", static_cast<int64_t>(t->encrypted_samples));
            c.set("not_checked_reason", std::string("encrypted"));
        } else if (!checked) {
            c.set("not_checked_reason", std::string("samples written out without checks"));
        }
    }
    // The event messages of the file (ISO/IEC 23009-1 5.10.3.3), as the box
    // walk read them.
    for (const mp4_event_message_t& e : presentation->events) {
        report_component& c = entry->add_component();
        c.set("box", std::string("emsg"));
        c.set("offset", e.offset);
        c.set("version", static_cast<int64_t>(e.version));
        c.set("scheme_id_uri", e.scheme_id_uri);
        c.set("value", e.value);
        c.set("timescale", static_cast<int64_t>(e.timescale));
        // The time is capped at INT64_MAX because components take signed 64-bit values.
        c.set(e.version == 0 ? "presentation_time_delta" : "presentation_time",
              static_cast<int64_t>(std::min<uint64_t>(e.presentation_time, INT64_MAX)));
        c.set("event_duration", static_cast<int64_t>(e.event_duration));
        c.set("id", static_cast<int64_t>(e.id));
        c.set("message_data_size", static_cast<int64_t>(e.message_data_size));
        if (!e.message_data_head.empty()) {
            c.set("message_data", e.message_data_head);
        }
    }
}

// The order matters. A segment needs the init presentation. Its byte range is resolved next, where
// a range without an offset continues from the last range's end in the same file. Setting the
// range clears the tables before parsing. Each track is then checked, gets its output opened once
// and kept open, and has its samples handled.
int32_t hls_validate_fmp4_segment(seg_reader_t* reader, const hls_segment_t* segment,
                                  mp4_presentation_t* presentation)
{
    const char* uri = segment != nullptr && segment->uri ? segment->uri->c_str() : "";
    if (presentation == nullptr) {
        report_printf("ERROR: %s comes before any #EXT-X-MAP init section; it is not validated.\n", uri);
        return 1;
    }
    int64_t offset = 0;
    uint32_t length = 0;
    if (segment != nullptr && seg_reader_segment_range(*segment, reader->path, &presentation->last_range_path,
                                                      &presentation->last_range_end, &offset, &length) != 0) {
        return 1;
    }
    if (mp4_presentation_set_range(presentation, offset, length) != 0) {
        return 1;
    }
    if (mp4_parse_file(presentation, reader) != 0) {
        return 1;
    }
    // Box-walk failures that did not stop the walk seed the result.
    int32_t result = presentation->walk_failure;
    for (uint32_t i = 0; i < presentation->tracks.size(); ++i) {
        mp4_track_t* t = presentation->tracks[i].get();
        result |= mp4_check_sample_entry(presentation, i);
        if (presentation->has_output_folder && !t->output) {
            const std::string path = mp4_track_output_path(presentation, t);
            t->output.reset(std::fopen(path.c_str(), "wb"));
            if (!t->output) {
                report_printf("ERROR: Cannot open the output file %s.\n", path.c_str());
                return result | 1;
            }
        }
        try {
            result |= track_samples(presentation, i, reader);
        } catch (const std::bad_alloc&) {
            // An allocation failure in any track's samples ends the segment.
            report_printf("ERROR: Allocation failure.\n");
            return result | 1;
        }
    }
    return result;
}

void mp4_decryptor_deleter::operator()(decryptor_t* d) const
{
    // Releases a decryptor made in decrypt_sample.
    decryptor_destory(d);
}

// Measures each track that has samples and a timescale, up to HLS_MAX_MEASURED_STREAMS. Video
// tracks also give the frame rate, the first random-access result and the SPS fields. The first
// AAC track whose "esds" parses gives the object type.
void mp4_measure_segment(const mp4_presentation_t* presentation, hls_segment_measure_t* measure)
{
    *measure = hls_segment_measure_t{};
    std::vector<uint8_t> rbsp;
    for (const auto& track : presentation->tracks) {
        mp4_track_t* t = track.get();
        const uint64_t count = mp4_sample_count(t);
        if (count == 0 || t->media_timescale == 0 || measure->stream_count >= HLS_MAX_MEASURED_STREAMS) {
            continue;
        }
        const bool hevc = t->codec_kind == MP4_CODEC_HEV1 || t->codec_kind == MP4_CODEC_HVC1;
        const bool video = hevc || t->codec_kind == MP4_CODEC_AVC1 || t->codec_kind == MP4_CODEC_AVC3 ||
                           t->handler_kind == MP4_HANDLER_VIDEO;
        // Presentation times of the samples; the duration runs from the
        // first decoding time to the end of the last sample.
        int64_t first_pts = INT64_MAX;
        uint64_t first_decode = 0;
        uint64_t last_decode = 0;
        hls_frame_steps_t steps;
        for (uint64_t i = 0; i < count; ++i) {
            const mp4_sample_info_t info = mp4_sample_info(t, i);
            if (!info.found) {
                break;
            }
            // Takes the smallest decode time plus composition offset over all samples, because
            // reordered pictures can put the earliest presentation time after the first sample.
            first_pts = std::min(first_pts, static_cast<int64_t>(info.decode_time) + info.composition_offset);
            if (i == 0) {
                first_decode = info.decode_time;
            }
            last_decode = info.decode_time;
            if (video) {
                steps.add(static_cast<int64_t>(info.decode_time));
            }
        }
        if (first_pts == INT64_MAX) {
            continue;
        }
        // The decoding times of the tables count from the fragment's
        // baseMediaDecodeTime.
        if (t->first_tfdt > 0 && first_pts <= INT64_MAX - t->first_tfdt) {
            first_pts += t->first_tfdt;
        }
        const mp4_sample_tables_t& tab = t->tables;
        const int64_t last_duration = tab.stts.empty() ? -1 : tab.stts.back().value;
        hls_es_measure_t& s = measure->streams[measure->stream_count++];
        s.id = t->track_ID;
        s.is_video = video;
        s.timescale = t->media_timescale;
        s.first_pts = first_pts;
        // Example: decode times 0, 1000, … 9000 and a last "stts" run of 1000 give 10000. Without
        // "stts", the duration is -1.
        s.duration = last_duration >= 0 && last_decode >= first_decode
                         ? static_cast<int64_t>(last_decode - first_decode) + last_duration
                         : -1;
        if (!video) {
            if (t->codec_kind == MP4_CODEC_AAC && measure->aac_object_type == 0) {
                asc_fields_t asc;
                if (parse_esds(t->config, &asc)) {
                    measure->aac_object_type = asc.audio_object_type;
                    measure->aac_id = t->track_ID;
                }
            }
            continue;
        }
        // Each video track writes this, so the last video track measured sets the frame rate.
        measure->video.frame_rate = steps.frame_rate(t->media_timescale);
        if (measure->random_access < 0 && t->first_random_access >= 0) {
            measure->random_access = t->first_random_access;
            measure->random_access_unit = 1;
            measure->random_access_offset = t->first_position;
        }
        // The SPS is read only for the first video track measured, from "avcC"/"hvcC" or else from
        // the first in-band SPS.
        if (measure->video.codec == HLS_VIDEO_NONE) {
            const es_param_set_t* sps = !t->param_sets.sps.empty() ? &t->param_sets.sps.front()
                                        : !t->first_inband_sps.empty() ? &t->first_inband_sps
                                                                       : nullptr;
            if (sps != nullptr) {
                hls_read_sps(sps->data(), sps->size(), hevc, rbsp, &measure->video);
            }
        }
    }
}
