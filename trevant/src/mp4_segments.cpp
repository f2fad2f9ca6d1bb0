// Fragmented MP4 segments: the presentation of an init section, the
// sample-entry checks against the master playlist, the sample checks and
// the per-track outputs.
#include "mp4_segments.h"

#include "ac4_compare.h"
#include "ac4_dsi.h"
#include "ac4_toc.h"
#include "bit_reader.h"
#include "hls_master.h"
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
    const mp4_presentation_t* p;
    bool contains(const std::string& s) const { return p->codecs.find(s) != std::string::npos; }
};

int32_t check_hevc_hdr(mp4_presentation_t* p, mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    lumo_config_t c{};
    mp4_hdr_config(t, &c);
    char form[32];
    std::snprintf(form, sizeof form, ".%02d.%02d", static_cast<int>(c.lm_profile), static_cast<int>(c.lm_level));
    if (p->has_codecs) {
        if (!codecs.contains("lmhe") && !codecs.contains("lmh1")) {
            r |= 11;
        } else if ((t->hdr_kind == MP4_HDR_LMHE && !codecs.contains(std::string("lmhe") + form)) ||
                   (t->hdr_kind == MP4_HDR_LMH1 && !codecs.contains(std::string("lmh1") + form))) {
            r |= 11;
        }
    }
    if (t->codec_kind == MP4_CODEC_HEV1 && !t->has_el_config &&
        !(c.lm_profile == 8 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("ERROR: single track velor vision must have EL config box.");
        r |= 11;
    }
    if (c.lm_version_major != 1 || c.lm_version_minor != 0) {
        sv_report("%s", k_lumo_version_message);
        r |= 11;
    }
    if (t->hdr_kind == MP4_HDR_LMHE && c.rpu_present_flag != 1) {
        sv_report("ERROR: velor vision stream, RPU must be present!");
        r |= 11;
    }
    if (c.lm_profile < 1 || c.lm_profile > 8) {
        sv_report("ERROR: velor vision hevc stream, profile should be larger than 1, less than 9!");
        r |= 11;
    }
    t->hdr_profile = c.lm_profile;
    t->hdr_level = c.lm_level;
    return r;
}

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
    if (!t->has_el_config && t->hdr_kind != MP4_HDR_LMAV &&
        !(c.lm_profile == 9 && c.lm_bl_signal_compatibility_id != 0)) {
        sv_report("ERROR: single track velor vision, must have EL config box");
        r |= 11;
    }
    if (c.lm_version_major != 1 || c.lm_version_minor != 0) {
        sv_report("%s", k_lumo_version_message);
        r |= 11;
    }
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
    if (!profile_9_rule && c.lm_profile != 0 && c.lm_profile != 1 && c.lm_profile != 9) {
        sv_report("ERROR: velor vision avc stream, profile should be 0 or 1 or 9!");
        r |= 11;
    }
    t->hdr_profile = c.lm_profile;
    t->hdr_level = c.lm_level;
    return r;
}

int32_t check_ec3_entry(const mp4_presentation_t* p, const mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    if (p->has_codecs && !codecs.contains("ec-3")) {
        sv_report("ERROR: Mismatch in the codecs attribute value between the EC3SampleEntry and the CODECS string in "
                  "the master manifest.");
        r |= 11;
    }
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

int32_t check_ac4_entry(const mp4_presentation_t* p, const mp4_track_t* t)
{
    int32_t r = 0;
    const codecs_t codecs{p};
    if (p->has_codecs) {
        if (!codecs.contains("ac-4")) {
            r |= 11;
        }
        uint32_t n_presentations = 0;
        uint32_t bitstream_version = 0;
        std::vector<int32_t> versions;
        std::vector<int32_t> mdcompat;
        extract_value_dac4(t->config.data(), t->config.size(), &n_presentations, &bitstream_version, &versions,
                           &mdcompat, nullptr);
        char form[32];
        std::snprintf(form, sizeof form, "ac-4.%02x.%02x.%02x", bitstream_version,
                      versions.empty() ? 0u : static_cast<unsigned>(versions[0]),
                      mdcompat.empty() ? 0u : static_cast<unsigned>(mdcompat[0]));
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
    uint32_t audio_object_type = 0;
    uint32_t sampling_frequency_index = 0;
    uint32_t channel_configuration = 0;
};

using desc_bits_t = vlr_bit_reader<vlr_past_end::refuse>;

// Descriptor tag and size (ISO/IEC 14496-1 8.3.3, expandable size).
uint32_t read_descriptor(desc_bits_t& r, uint32_t* size)
{
    const uint32_t tag = r.read(8);
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t more = r.read(1);
        value = (value << 7) | r.read(7);
        if (!more) {
            break;
        }
    }
    *size = value;
    return tag;
}

uint32_t frequency_index_of(uint32_t rate)
{
    static const uint32_t k_rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    for (uint32_t i = 0; i < sizeof k_rates / sizeof k_rates[0]; ++i) {
        if (k_rates[i] == rate) {
            return i;
        }
    }
    return 15;
}

// ES_Descriptor, DecoderConfigDescriptor, DecoderSpecificInfo (ISO/IEC
// 14496-1 7.2.6), then AudioSpecificConfig (ISO/IEC 14496-3 1.6.2.1) as far
// as channelConfiguration. False when the box does not hold them.
bool parse_esds(const std::vector<unsigned char>& esds, asc_fields_t* asc)
{
    desc_bits_t r(esds.data(), esds.size());
    r.skip(32);  // version and flags
    uint32_t size = 0;
    if (read_descriptor(r, &size) != 3) {
        return false;
    }
    r.skip(16);  // ES_ID
    const uint32_t stream_dependence = r.read(1);
    const uint32_t url = r.read(1);
    const uint32_t ocr_stream = r.read(1);
    r.skip(5);
    if (stream_dependence) {
        r.skip(16);
    }
    if (url) {
        r.skip(uint64_t(r.read(8)) * 8);
    }
    if (ocr_stream) {
        r.skip(16);
    }
    if (read_descriptor(r, &size) != 4) {
        return false;
    }
    r.skip(8 + 8 + 24 + 32 + 32);  // objectTypeIndication ... avgBitrate
    if (read_descriptor(r, &size) != 5) {
        return false;
    }
    uint32_t aot = r.read(5);
    if (aot == 31) {
        aot = 32 + r.read(6);
    }
    uint32_t index = r.read(4);
    if (index == 15) {
        index = frequency_index_of(r.read(24));
    }
    asc->audio_object_type = aot;
    asc->sampling_frequency_index = index;
    asc->channel_configuration = r.read(4);
    return !r.failed() && index != 15;
}

// ---------------------------------------------------------------------------
// Samples

// What one call keeps for the track whose samples it handles.
struct track_run_t {
    mp4_presentation_t* p;
    mp4_track_t* t;
    FILE* out;           // the track output, or null
    int32_t codes = 0;   // codes ORed by callbacks
    vlr_handle<vxp_es_parser_t, vxp_es_parser_delete> vxp;
    bool vxp_failed = false;
    bool has_asc = false;
    asc_fields_t asc;
};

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
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    if (run.out != nullptr && std::fwrite(k_start_code, 4, 1, run.out) != 1) {
        sv_report("Failed to write 4 bytes to output file");
        return 1;
    }
    return 0;
}

int annexb_unit(void* ctx, const unsigned char* nal, uint32_t size)
{
    return write_bytes(*static_cast<track_run_t*>(ctx), nal, size);
}

int annexb_ps_start_code(void* ctx)
{
    track_run_t& run = *static_cast<track_run_t*>(ctx);
    if (run.out != nullptr && std::fwrite(k_start_code, 4, 1, run.out) != 1) {
        sv_report("Failed to fwrite NAL header to out file");
        return 1;
    }
    return 0;
}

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
    const double rate = std::trunc(double(check.bl.width) * double(check.bl.height) * double(check.bl.frame_rate));
    if (lm_level_from_pixel_rate(rate) != t->hdr_level) {
        sv_report("ERROR: velor vision level setting not correct!");
        run.codes |= 1;
    }
}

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

// Handles every sample of one track.
// The first video sample of a file: a random access point when its sample
// flags make it a sync sample and its first picture is IDR (AVC) or IRAP
// (HEVC); the first sequence parameter set it carries in band.
void first_video_sample(mp4_track_t* t, const mp4_sample_info_t& info, const unsigned char* data)
{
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
    if (count > p->data_size) {
        report_printf("ERROR: Track %" PRIu32 " lists %" PRIu64 " samples, more than the %" PRIu64
                      " bytes of the segment.\n",
                      t->track_ID, count, p->data_size);
        return 1;
    }
    if (t->codec_kind == MP4_CODEC_AAC) {
        run.has_asc = parse_esds(t->config, &run.asc);
        if (!run.has_asc) {
            sv_report("ERROR: The esds box of track %" PRIu32 " holds no AudioSpecificConfig usable in an ADTS header.",
                      t->track_ID);
            r |= 11;
        }
    }
    reader->ranged = p->range_length != 0 ? 1 : 0;
    reader->range_offset = static_cast<int64_t>(p->data_offset);
    reader->range_remaining = reader->ranged ? static_cast<int64_t>(p->data_size) : 0;
    seg_reader_reload(reader);
    if (p->sample_buffer.size() < k_sample_buffer_size) {
        p->sample_buffer.resize(k_sample_buffer_size);
    }
    const uint64_t data_end = p->data_offset + p->data_size;
    // Findings of the samples carry the sample number (from 1, as the
    // console counts) and its file offset.
    struct place_reset {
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
        if (info.position < p->data_offset || info.position > data_end || info.size > data_end - info.position) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " (%" PRIu32 " bytes at offset %" PRIu64
                          ") lies outside the segment data.\n",
                          i + 1, t->track_ID, info.size, info.position);
            return r | 1;
        }
        seg_reader_skip(static_cast<int64_t>(info.position) - reader->position, reader);
        if (p->sample_buffer.size() < info.size) {
            p->sample_buffer.resize(info.size);
        }
        unsigned char* data = p->sample_buffer.data();
        if (seg_reader_read(data, info.size, reader) != info.size) {
            report_printf("ERROR: Sample %" PRIu64 " of track %" PRIu32 " could not be read.\n", i + 1, t->track_ID);
            return r | 1;
        }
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
        r |= run.codes;
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Presentation

mp4_presentation_t* mp4_presentation_new(const char* codecs, const char* channels, const uint32_t* programs)
{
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

int32_t mp4_presentation_set_range(mp4_presentation_t* presentation, int64_t offset, uint32_t length)
{
    if (presentation == nullptr) {
        return 1;
    }
    presentation->range_offset = offset;
    presentation->range_length = length;
    for (const auto& track : presentation->tracks) {
        mp4_track_clear_tables(track.get());
    }
    return 0;
}

std::string mp4_track_output_path(const mp4_presentation_t* p, const mp4_track_t* t)
{
    return p->output_folder + "/" + p->playlist_base_name + "_" + p->init_base_name + "_track_id_" +
           std::to_string(t->track_ID) + output_extension(t->codec_kind);
}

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
        if (d.flag_ec3_extension_type_a != 0 || d.complexity_index_type_a != 0) {
            fail("ERROR: The MP4 sample description identifies Velor Orbis content, but the num_of_dep_frm and "
                 "num_of_pgms are not correctly set in the Velor Redurur Idov elementary stream.");
            return 1;
        }
        return r;
    }
    const vxp_es_program_t& first = summary->program[0];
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
        const bool checked = t->codec_kind == MP4_CODEC_EC3 || t->codec_kind == MP4_CODEC_AC4 ||
                             t->hdr_kind != MP4_HDR_NONE;
        c.set("checked", checked);
        if (!checked) {
            c.set("not_checked_reason", std::string("samples written out without checks"));
        }
    }
}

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
    int32_t result = 0;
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
            report_printf("ERROR: Allocation failure.\n");
            return result | 1;
        }
    }
    return result;
}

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
        measure->video.frame_rate = steps.frame_rate(t->media_timescale);
        if (measure->random_access < 0 && t->first_random_access >= 0) {
            measure->random_access = t->first_random_access;
            measure->random_access_unit = 1;
            measure->random_access_offset = t->first_position;
        }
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
