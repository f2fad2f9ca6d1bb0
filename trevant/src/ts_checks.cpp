// PMT descriptor parsers and checks, program checks against the master
// playlist's promises, and the PES start and payload rules of the audio
// streams (E-AC-3 through the E-AC-3 information library, AC-4 through the
// TOC parser).
#include "ts_checks.h"

#include "ac4_toc.h"
#include "bit_reader.h"
#include "hls_master.h"
#include "vxpinfo_api.h"
#include "util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using bits_t = vlr_bit_reader<vlr_past_end::refuse>;

// Every rule failure in this file returns this one code, so callers can OR results together. A
// failing E-AC-3 information tool gives TS_ERR_INFO_TOOL instead, and broken AC-4 framing gives
// TS_ERR_STREAM.
constexpr int kCheck = TS_ERR_CHECK;

// A reader over the body of a descriptor (from byte 2 on, length bytes).
bits_t descriptor_body(const uint8_t* bytes)
{
    // bytes[0] is the tag and bytes[1] the body length, so the caller must supply at least 2 +
    // bytes[1] readable bytes; the reader never looks past that body.
    return bits_t(bytes + 2, bytes[1]);
}

// A plain substring test, so "lma" also matches "lmav" and "lma1", and "avc" matches
// "avc1.640028"; the CODECS checks below rely on this.
bool has(const std::string& s, const char* what)
{
    return s.find(what) != std::string::npos;
}

// Position of pid in the summary's audio PID list, scanning no further than both the recorded
// count and TS_MAX_AUDIO. Returns -1 when the PID is not listed, and callers then skip their
// per-slot summary updates.
int audio_slot(const ts_es_summary_t& sum, uint32_t pid)
{
    for (int i = 0; i < sum.audio_pid_count && i < TS_MAX_AUDIO; ++i) {
        if (sum.audio_pids[i] == pid) {
            return i;
        }
    }
    return -1;
}

// Stops at TS_MAX_DESCRIPTORS even when descriptor_count is larger; later descriptors with the
// same tag are never returned.
const ts_descriptor_t* first_descriptor(const ts_stream_t& s, uint32_t tag)
{
    for (uint32_t i = 0; i < s.descriptor_count && i < TS_MAX_DESCRIPTORS; ++i) {
        if (s.descriptors[i].tag == tag) {
            return &s.descriptors[i];
        }
    }
    return nullptr;
}

// Reads n bytes into out when they are all there; marks the field present.
bool read_bytes(bits_t& r, uint8_t* out, unsigned n)
{
    // out is left untouched on failure, so callers test the return value (or the present bit they
    // set from it) before trusting the field.
    if (r.bits_left() < uint64_t(n) * 8) {
        r.skip(r.bits_left() + 1);  // sticky: nothing after a missing field is read
        return false;
    }
    for (unsigned i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(r.read(8));
    }
    return true;
}

// An AC-4 descriptor: the DVB extension descriptor with tag extension 0x15
// (one without its tag_extension byte is taken as one).
bool is_ac4(const ts_descriptor_t& d)
{
    return d.tag == 0x7F && (!d.ac4.has_tag_extension || d.ac4.tag_extension == 0x15);
}

const char* yes_no(uint32_t v)
{
    return v ? "Yes" : "No";
}

// Indexed directly by the descriptor's profile, 0 to 9; ts_parse_hdr_descriptor rejects profile 10
// and above before any lookup.
constexpr const char* HDR_PROFILE_NAMES[] = {"lmav.per", "lmav.pen", "lmhe.der", "lmhe.den", "lmhe.dtr",
                                             "lmhe.stn", "lmhe.dth", "lmhe.dtb", "unassigned", "lmav.ser"};
// Profile 8 by bl_compatibility_id; identifier 0 has no name of its own.
constexpr const char* HDR_PROFILE8_NAMES[] = {"unassigned", "lmhe.sth", "lmhe.str", "lmhe.stl", "lmhe.stg",
                                              "lmhe.sts"};
// Indexed by level minus one, so levels 1 to 9 map onto the nine entries; level 0 and levels of 10
// or more are rejected before any lookup.
constexpr const char* HDR_LEVEL_NAMES[] = {"hd24", "hd30", "fhd24", "fhd30", "fhd60",
                                           "uhd24", "uhd30", "uhd48", "uhd60"};

// The E-AC-3 descriptor's view of a VXP_PROGRAM value comparison; a field
// the descriptor does not carry is not compared.
int compare_programs(const ts_eac3_descriptor_fields& d, const hls_expectations_t& e, bool only_non_zero)
{
    int r = 0;
    // With only_non_zero, an expected value of 0 means nothing is promised and that program is
    // skipped; without it, every program the descriptor carries is compared.
    auto wanted = [&](int k) { return !only_non_zero || e.programs[k] != 0; };
    if (wanted(0) && (d.present & TS_EAC3_HAS_SERVICE)) {
        const uint32_t v = e.programs[0];
        // programs[0] uses the same bit layout as the descriptor's service byte: bit 6
        // full_service_flag, bits 5-3 service_type, bits 2-0 number_of_channels. Example: 0x42
        // expects full service 1, service type 0 and 2 channels.
        if (((v >> 6) & 1) != d.full_service_flag || ((v >> 3) & 7) != d.service_type ||
            (v & 7) != d.number_of_channels) {
            // The expected value and the descriptor's own fields, repacked into that layout, are
            // noted as hex with the expected value first.
            findings_note_values(hls_hex_text(v), hls_hex_text((uint32_t(d.full_service_flag) << 6) |
                                                               (uint32_t(d.service_type & 7) << 3) |
                                                               (d.number_of_channels & 7u)));
            report_printf("ERROR: The #EXT-X-MEDIA VXP_PROGRAM0 attribute value does not match the syntaxs "
                          "full_service_flag, service_type, and number_of_channels of EAC-3 descriptor.\n");
            r = kCheck;
        }
    }
    // programs[1..3] are compared byte for byte with substream1..3, each only when the descriptor
    // actually carried that substream byte.
    const uint8_t values[3] = {d.substream1, d.substream2, d.substream3};
    const uint32_t present[3] = {TS_EAC3_HAS_SUBSTREAM1, TS_EAC3_HAS_SUBSTREAM2, TS_EAC3_HAS_SUBSTREAM3};
    for (int k = 1; k <= 3; ++k) {
        if (wanted(k) && (d.present & present[k - 1]) && e.programs[k] != values[k - 1]) {
            findings_note_values(hls_hex_text(e.programs[k]), hls_hex_text(values[k - 1]));
            report_printf("ERROR: The #EXT-X-MEDIA VXP_PROGRAM%d attribute value does not match the substream%d of EAC-3 "
                          "descriptor.\n",
                          k, k);
            r = kCheck;
        }
    }
    return r;
}

// What the PMT of the first program declares, gathered over all of its streams and tested against
// the CODECS attribute only after the stream loop has finished.
struct program_flags {
    bool aac = false;
    bool ac3 = false;
    bool eac3 = false;
    bool eac3_joc = false;
    bool ac4 = false;
    bool avc = false;
    bool hevc = false;
    bool hdr_descriptor = false;
    bool hdr_registration = false;
};

// The extension type A flag separates the JOC flavour from plain E-AC-3. Both need "ec-3" in
// CODECS, but each gets its own message.
void mark_eac3(program_flags& f, const ts_eac3_descriptor_fields& d)
{
    if (d.flag_ec3_extension_type_a) {
        f.eac3_joc = true;
    } else {
        f.eac3 = true;
    }
}

// version, rpu_present and bl_present of an HDR-video descriptor.
int hdr_descriptor_rules(const ts_hdr_descriptor_fields& h)
{
    int r = 0;
    // has_version and has_core gate each rule, so a descriptor too short to carry a field is never
    // faulted on that field.
    if (h.has_version && (h.version_major != 1 || h.version_minor != 0)) {
        report_printf("ERROR: The lm_version_major and lm_version_minor of Velor Vision video stream descriptor must be "
                      "set to 1 and 0.\n");
        r = kCheck;
    }
    if (h.has_core && h.rpu_present != 1) {
        report_printf("ERROR: The rpu_present_flag of Velor Vision video stream descriptor must be set to 1.\n");
        r = kCheck;
    }
    if (h.has_core && h.bl_present != 1) {
        report_printf("ERROR: The bl_present_flag of Velor Vision video stream descriptor must be set to 1.\n");
        r = kCheck;
    }
    return r;
}

// The CODECS HDR-video entry against the descriptor (AVC: el_present rule
// for codec profile 0, HEVC: for codec profile 4).
int hdr_codec_entry_rules(const ts_hdr_descriptor_fields& h, const std::string& codecs, int el_profile)
{
    int r = 0;
    std::string entry;
    if (hls_extract_hdr_codecs(codecs, &entry)) {
        // Success of hls_extract_hdr_codecs guarantees a ten-character entry with digits at
        // positions 5, 6, 8 and 9, so these reads stay in range. Example: "lmav.09.06" gives
        // profile 9 and level 6.
        const int profile = (entry[5] - '0') * 10 + (entry[6] - '0');
        const int level = (entry[8] - '0') * 10 + (entry[9] - '0');
        if (h.has_core && profile != h.profile) {
            report_printf("ERROR: profile_id in the CODECS attribute of the #EXT-X-STREAM-INF must be 4.\n");
            r = kCheck;
        }
        if (h.has_core && level != h.level) {
            report_printf("ERROR: profile_id in the CODECS attribute of the #EXT-X-STREAM-INF must be 4.\n");
            r = kCheck;
        }
        // The enhancement layer flag is required only when the CODECS profile equals el_profile,
        // which is 0 for the AVC caller and 4 for the HEVC caller.
        if (profile == el_profile && h.has_core && h.el_present != 1) {
            report_printf("ERROR: The el_present_flag of Velor Vision video stream descriptor must be set to 1.\n");
            r = kCheck;
        }
    } else {
        // Reached when CODECS holds no HDR entry, more than one, or one not of the form
        // xxxx.PP.LL.
        report_printf("ERROR: Invalid Velor Vision descriptor was found in the CODECS attribute of the "
                      "#EXT-X-STREAM-INF.\n");
        r = kCheck;
    }
    return r;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int ts_parse_eac3_descriptor(const uint8_t* bytes, ts_eac3_descriptor_fields* fields)
{
    // Fields are built in a local and copied out before the rule checks, so the caller receives
    // every parsed field even when a rule fails.
    ts_eac3_descriptor_fields d{};
    bits_t r = descriptor_body(bytes);
    uint8_t b = 0;
    // The first body byte holds the seven presence flags, with substream3_flag in the low bit.
    if (read_bytes(r, &b, 1)) {
        d.present |= TS_EAC3_HAS_FLAGS;
        d.bsid_flag = (b >> 6) & 1;
        d.mainid_flag = (b >> 5) & 1;
        d.asvc_flag = (b >> 4) & 1;
        d.mixinfoexists = (b >> 3) & 1;
        d.substream1_flag = (b >> 2) & 1;
        d.substream2_flag = (b >> 1) & 1;
        d.substream3_flag = b & 1;
    }
    // The second byte is the service byte that compare_programs checks against VXP_PROGRAM0.
    // Example: 0x42 reads as full service 1, service type 0 and 2 channels.
    if (read_bytes(r, &b, 1)) {
        d.present |= TS_EAC3_HAS_SERVICE;
        d.full_service_flag = (b >> 6) & 1;
        d.service_type = (b >> 3) & 7;
        d.number_of_channels = b & 7;
    }
    // The third byte carries the language flags. bsid sits in its low five bits and counts as
    // present only when bsid_flag was set in the first byte.
    if (read_bytes(r, &b, 1)) {
        d.present |= TS_EAC3_HAS_LANGUAGE_FLAGS;
        d.language_flag = (b >> 7) & 1;
        d.language_flag_2 = (b >> 6) & 1;
        if (d.bsid_flag) {
            d.present |= TS_EAC3_HAS_BSID;
            d.bsid = b & 0x1F;
        }
    }
    // Optional fields in layout order; the first one that does not fit
    // ends the reading.
    if (d.mainid_flag && read_bytes(r, &b, 1)) {
        // priority is bits 4-3 and mainid bits 2-0 of this byte.
        d.present |= TS_EAC3_HAS_MAINID;
        d.priority = (b >> 3) & 3;
        d.mainid = b & 7;
    }
    if (d.asvc_flag && read_bytes(r, &d.asvc, 1)) {
        d.present |= TS_EAC3_HAS_ASVC;
    }
    if (d.substream1_flag && read_bytes(r, &d.substream1, 1)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM1;
    }
    if (d.substream2_flag && read_bytes(r, &d.substream2, 1)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM2;
    }
    if (d.substream3_flag && read_bytes(r, &d.substream3, 1)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM3;
    }
    if (d.language_flag && read_bytes(r, d.language, 3)) {
        d.present |= TS_EAC3_HAS_LANGUAGE;
    }
    if (d.language_flag_2 && read_bytes(r, d.language_2, 3)) {
        d.present |= TS_EAC3_HAS_LANGUAGE_2;
    }
    if (d.substream1_flag && read_bytes(r, d.substream1_lang, 3)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM1_LANG;
    }
    if (d.substream2_flag && read_bytes(r, d.substream2_lang, 3)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM2_LANG;
    }
    if (d.substream3_flag && read_bytes(r, d.substream3_lang, 3)) {
        d.present |= TS_EAC3_HAS_SUBSTREAM3_LANG;
    }
    // The extension byte is read only when the three fixed bytes were present and no earlier
    // optional field ran short. Only its low bit is kept, as flag_ec3_extension_type_a.
    if ((d.present & TS_EAC3_HAS_LANGUAGE_FLAGS) && !r.failed() && r.bits_left() >= 8) {
        d.present |= TS_EAC3_HAS_EXTENSION;
        d.flag_ec3_extension_type_a = static_cast<uint8_t>(r.read(8) & 1);
        // The complexity byte follows only when that bit is 1; ts_check_eac3_pes later compares it
        // with the second addbsi byte of the stream.
        if (d.flag_ec3_extension_type_a && read_bytes(r, &d.complexity_index_type_a, 1)) {
            d.present |= TS_EAC3_HAS_COMPLEXITY;
        }
    }
    *fields = d;

    // These four flags must be zero whatever else the descriptor holds. This rule is checked first
    // and, like every rule below, returns on the first failure.
    if (d.mainid_flag || d.asvc_flag || d.mixinfoexists || d.language_flag_2) {
        report_printf("ERROR: Check the EAC3 descriptor, and make sure that all of the following fields are set to 0, "
                      "mainid_flag, asvc_flag, mixinfoexists_flag, and language_flag_2.\n");
        return kCheck;
    }
    // Without the service byte there is nothing to test the service-type rules against, so the
    // descriptor passes.
    if (!(d.present & TS_EAC3_HAS_SERVICE)) {
        return 0;
    }
    // Service type 0 needs full service, 1 and 4 need it cleared, 5 needs zero channels, and 6
    // needs both full service and zero channels; other types have no rule here.
    switch (d.service_type) {
    case 0:
        if (d.full_service_flag != 1) {
            report_printf("ERROR: Check the EAC3 descriptor, and make sure that the service_type=0, while "
                          "full_service_flag = %d .\n",
                          d.full_service_flag);
            return kCheck;
        }
        break;
    case 1:
    case 4:
        if (d.full_service_flag != 0) {
            report_printf("ERROR: Check the EAC3 descriptor, and make sure that the service_type=1 or 4,w hile "
                          "full_service_flag = %d .\n",
                          d.full_service_flag);
            return kCheck;
        }
        break;
    case 5:
        if (d.number_of_channels != 0) {
            report_printf("ERROR: Check the EAC3 descriptor, and make sure that the service_type=5, while "
                          "number_of_channels = %d .\n",
                          d.number_of_channels);
            return kCheck;
        }
        break;
    case 6:
        if (d.full_service_flag != 1 || d.number_of_channels != 0) {
            report_printf("ERROR: Check the EAC3 descriptor, and make sure that the service_type=6, while "
                          "full_service_flag = %d, number_of_channels = %d .\n",
                          d.full_service_flag, d.number_of_channels);
            return kCheck;
        }
        break;
    default:
        break;
    }
    return 0;
}

int ts_parse_ac4_descriptor(const uint8_t* bytes, ts_ac4_descriptor_fields* fields)
{
    ts_ac4_descriptor_fields a{};
    bits_t r = descriptor_body(bytes);
    // The body length, used to keep the TOC inside the descriptor.
    const uint32_t length = bytes[1];
    uint8_t b = 0;
    // A descriptor with an empty body has no tag extension byte and is then handled as AC-4, the
    // same way is_ac4 treats it.
    if (read_bytes(r, &a.tag_extension, 1)) {
        a.has_tag_extension = 1;
    }
    if (a.has_tag_extension && a.tag_extension != 0x15) {
        // Tag 0x7F is the DVB extension descriptor; other extensions (such
        // as the audio preselection descriptor, 0x19) are not AC-4
        // descriptors and are left alone.
        *fields = a;
        return 0;
    }
    if (read_bytes(r, &b, 1)) {
        a.has_flags = 1;
        a.ac4_config_flag = (b >> 7) & 1;
        a.ac4_toc_flag = (b >> 6) & 1;
    }
    // The channel-mode byte exists only with ac4_config_flag: bit 7 is dialog enhancement and bits
    // 6-5 the channel mode.
    if (a.ac4_config_flag && read_bytes(r, &b, 1)) {
        a.has_channel_mode = 1;
        a.ac4_dialog_enhancement_enabled = (b >> 7) & 1;
        a.ac4_channel_mode = (b >> 5) & 3;
    }
    if (a.ac4_toc_flag && read_bytes(r, &a.ac4_toc_len, 1)) {
        // at is the TOC's offset from the descriptor's first byte, tag and length included.
        // Example: with the config flag set, tag_extension, flags, channel mode and toc_len take
        // four body bytes, so at = 6.
        const uint32_t at = 2 + static_cast<uint32_t>(r.position() / 8);
        // The TOC must end inside the body. With at = 6 and length 9, a toc_len of 5 fits (11 <=
        // 11), but 6 does not.
        if (at + a.ac4_toc_len <= 2 + length) {
            a.has_toc = 1;
            a.toc_offset = static_cast<uint16_t>(at);
            r.skip(uint64_t(a.ac4_toc_len) * 8);
        } else {
            r.skip(r.bits_left() + 1);  // the TOC runs past the descriptor: nothing after it
        }
    }
    // Any bytes still unread after the TOC are additional_info. Their offset and byte count are
    // stored before the error is reported.
    if (!r.failed() && r.bits_left() > 0) {
        a.additional_info_offset = static_cast<uint16_t>(2 + r.position() / 8);
        a.additional_info_count = static_cast<uint16_t>(r.bits_left() / 8);
        *fields = a;
        report_printf("ERROR: The additional_info in Velor AC-4 audio stream descriptor must not be used.\n");
        return kCheck;
    }
    *fields = a;
    return 0;
}

int ts_parse_hdr_descriptor(const uint8_t* bytes, ts_hdr_descriptor_fields* fields)
{
    ts_hdr_descriptor_fields h{};
    bits_t r = descriptor_body(bytes);
    uint8_t v[2] = {};
    // The first two body bytes are the major and minor version, printed as read.
    if (read_bytes(r, v, 2)) {
        h.has_version = 1;
        h.version_major = v[0];
        h.version_minor = v[1];
        report_printf("  Lumo stream version_major    : %d\n", h.version_major);
        report_printf("  Lumo stream version_minor    : %d\n", h.version_minor);
    }
    // Without the next two bytes there is no profile, level or flags. has_core then stays 0, so
    // later rules skip this descriptor.
    if (!read_bytes(r, v, 2)) {
        *fields = h;
        report_printf("\n");
        return 0;  // profile, level and flags are not carried
    }
    h.has_core = 1;
    // Bit packing: profile is the top 7 bits of the first byte; level is that byte's low bit
    // followed by the top 5 bits of the second; then come the rpu, el and bl flags. Example: 0x12
    // 0x35 gives profile 9, level 6, rpu 1, el 0, bl 1.
    h.profile = v[0] >> 1;
    h.level = static_cast<uint8_t>(((v[0] & 1) << 5) | (v[1] >> 3));
    h.rpu_present = (v[1] >> 2) & 1;
    h.el_present = (v[1] >> 1) & 1;
    h.bl_present = v[1] & 1;
    *fields = h;
    // Rejecting here, before any name is printed, keeps the profile and level inside the name
    // tables.
    if (h.profile >= 10) {
        report_printf("ERROR: Invalid lumo stream profile %d.\n", h.profile);
        return kCheck;
    }
    if (h.level == 0 || h.level >= 10) {
        report_printf("ERROR: Invalid lumo stream level %d\n", h.level);
        return kCheck;
    }
    // A dependency PID follows only when no base layer is present. It is 13 bits: 8 from the first
    // byte and the top 5 of the second.
    if (h.bl_present == 0 && read_bytes(r, v, 2)) {
        h.has_dependency_pid = 1;
        h.dependency_pid = static_cast<uint16_t>((uint32_t(v[0]) << 5) | (v[1] >> 3));
        report_printf("  Lumo stream dependency PID   : %d\n", h.dependency_pid);
    }
    // level is 1 to 9 by this point, so level - 1 indexes HDR_LEVEL_NAMES.
    const char* level_name = HDR_LEVEL_NAMES[h.level - 1];
    // Exactly one byte left means a compatibility byte, whose high nibble is bl_compatibility_id;
    // any other remainder takes the branch without it.
    if (!r.failed() && r.bits_left() == 8) {
        h.bl_compatibility_id = static_cast<uint8_t>(r.read(8) >> 4);
        h.has_bl_compatibility_id = 1;
        *fields = h;
        // Profile 8 names come from HDR_PROFILE8_NAMES, indexed by compatibility id, so ids of 6
        // and above are rejected before the lookup.
        if (h.profile == 8 && h.bl_compatibility_id >= 6) {
            report_printf("ERROR: Invalid lumo stream bl_signal_compatibility_id %d\n", h.bl_compatibility_id);
            return kCheck;
        }
        const char* name =
            h.profile == 8 ? HDR_PROFILE8_NAMES[h.bl_compatibility_id] : HDR_PROFILE_NAMES[h.profile];
        report_printf("  Lumo stream profile          : %s(%d)\n", name, h.profile);
        report_printf("  Lumo stream level            : %s(%d)\n", level_name, h.level);
        report_printf("  Lumo stream rpu_present      : %s\n", yes_no(h.rpu_present));
        report_printf("  Lumo stream el_present       : %s\n", yes_no(h.el_present));
        report_printf("  Lumo stream bl_present       : %s\n", yes_no(h.bl_present));
        report_printf("  Lumo stream bl_compatible_id : %d\n", h.bl_compatibility_id);
    } else {
        *fields = h;
        // Without a compatibility id, profile 8 prints the plain table's entry for 8.
        report_printf("  Lumo stream profile          : %s(%d)\n", HDR_PROFILE_NAMES[h.profile], h.profile);
        report_printf("  Lumo stream level            : %s(%d)\n", level_name, h.level);
        report_printf("  Lumo stream rpu_present      : %s\n", yes_no(h.rpu_present));
        report_printf("  Lumo stream el_present       : %s\n", yes_no(h.el_present));
        report_printf("  Lumo stream bl_present       : %s\n", yes_no(h.bl_present));
        // Left-over bytes that are not a single compatibility byte only give a warning; the return
        // value stays 0.
        if (!r.failed() && r.bits_left() > 0) {
            report_printf("WARNING: Unknown bytes left in the descriptor.\n");
        }
    }
    report_printf("\n");
    return 0;
}

bool hls_extract_hdr_codecs(const std::string& codecs, std::string* result)
{
    // Entries containing "lma" or "lmh" are comma-joined into result, which stays empty when there
    // is none. Example: "avc1.640028,lmav.09.06" yields "lmav.09.06" and true, while two HDR
    // entries join to at least 21 characters and give false.
    result->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = codecs.find(',', start);
        // Each comma-separated entry; the last one runs to the end of the string.
        const std::string entry = codecs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (has(entry, "lma") || has(entry, "lmh")) {
            if (!result->empty()) {
                result->push_back(',');
            }
            *result += entry;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // One entry of the form xxxx.PP.LL, its numbers in decimal.
    return result->size() == 10 && is_digit((*result)[5]) && is_digit((*result)[6]) && is_digit((*result)[8]) &&
           is_digit((*result)[9]);
}

int ts_check_program(ts_check_state_t* checks, const ts_psi_t* psi)
{
    // Only the first program is checked; without one there is nothing to test.
    if (psi->program_count < 1 || !psi->programs[0]) {
        return 0;
    }
    const ts_program_t& program = *psi->programs[0];
    const hls_expectations_t* e = checks->expectations;
    // Without expectations, codecs refers to an empty string. The descriptor rules below still
    // run, while every CODECS comparison is guarded by e.
    const std::string empty;
    const std::string& codecs = e ? e->codecs : empty;
    program_flags f;
    int r = 0;
    for (uint32_t si = 0; si < program.stream_count && si < TS_MAX_STREAMS; ++si) {
        const ts_stream_t& s = program.streams[si];
        // Descriptor scans are capped at TS_MAX_DESCRIPTORS even when the PMT listed more.
        const uint32_t nd = s.descriptor_count < TS_MAX_DESCRIPTORS ? s.descriptor_count : TS_MAX_DESCRIPTORS;
        switch (s.stream_type) {
        // Stream type 0x87 (ATSC E-AC-3) expects its descriptor under tag 0xCC. Each 0x7A found
        // before the first 0xCC is reported, and the scan stops at that 0xCC.
        case 0x87: {
            const ts_descriptor_t* cc = nullptr;
            for (uint32_t k = 0; k < nd; ++k) {
                if (s.descriptors[k].tag == 0xCC) {
                    cc = &s.descriptors[k];
                    break;
                }
                if (s.descriptors[k].tag == 0x7A) {
                    report_printf("ERROR: The EAC-3 descriptor tag should be set value as 0xCC but not 0x7A when audio "
                                  "stream type value is 0x87 in ATSC or MPEG standard.\n");
                    r = kCheck;
                }
            }
            // Without a 0xCC descriptor no E-AC-3 flag is set, so the "ec-3" CODECS rule does not
            // apply to this stream.
            if (cc) {
                mark_eac3(f, cc->eac3);
                if (e && e->has_programs) {
                    // The ATSC form compares every program the descriptor carries, expected zeros
                    // included.
                    r |= compare_programs(cc->eac3, *e, false);
                }
            }
            break;
        }
        case 0x81:
            f.ac3 = true;
            break;
        case 0x0F:
        case 0x11:
            f.aac = true;
            break;
        // Stream type 0x1B (H.264): only the first descriptor tagged 0xB0 is read, as the
        // HDR-video descriptor.
        case 0x1B: {
            f.avc = true;
            const ts_descriptor_t* d = first_descriptor(s, 0xB0);
            if (!d) {
                break;
            }
            f.hdr_descriptor = true;
            const ts_hdr_descriptor_fields& h = d->hdr;
            if (e && h.has_core) {
                char form[16];
                // The descriptor's profile and level written as ".PP.LL" in decimal, for example
                // ".09.06" for profile 9, level 6.
                snprintf(form, sizeof form, ".%02d.%02d", h.profile, h.level);
                // Only the first of "lmav" and "lma1" found in CODECS is tested. The text after it
                // must contain the form somewhere, not necessarily right after the fourcc.
                for (const char* fourcc : {"lmav", "lma1"}) {
                    const size_t at = codecs.find(fourcc);
                    if (at == std::string::npos) {
                        continue;
                    }
                    const std::string after = codecs.substr(at + 4);
                    if (after.size() < 6 || !has(after, form)) {
                        report_printf("ERROR: There is a mismatch between %s description in CODECS attribute of the "
                                      "#EXT-X-STREAM-INF and lumo descriptor in stream.\n",
                                      fourcc);
                        r = kCheck;
                    }
                    break;
                }
            }
            // The descriptor's own rules apply with or without expectations.
            r |= hdr_descriptor_rules(h);
            if (e) {
                r |= hdr_codec_entry_rules(h, codecs, 0);
            }
            break;
        }
        // Stream type 0x24 (HEVC): unlike AVC, every 0xB0 descriptor of the stream is checked.
        case 0x24:
            f.hevc = true;
            for (uint32_t k = 0; k < nd; ++k) {
                if (s.descriptors[k].tag != 0xB0) {
                    continue;
                }
                f.hdr_descriptor = true;
                const ts_hdr_descriptor_fields& h = s.descriptors[k].hdr;
                if (e) {
                    if (!has(codecs, "lmhe") && !has(codecs, "lmh1")) {
                        report_printf("ERROR: The Velor Vision stream must include a matching fourcc code in the CODECS "
                                      "attribute.\n");
                        r = kCheck;
                    } else if (h.has_core) {
                        // "lmhe" is preferred when both fourccs appear. It was found just above,
                        // so find never returns npos here.
                        const char* fourcc = has(codecs, "lmhe") ? "lmhe" : "lmh1";
                        int profile = -1;
                        int level = -1;
                        const std::string after = codecs.substr(codecs.find(fourcc) + 4);
                        // A CODECS entry that does not parse leaves profile or level at -1, which
                        // then counts as a mismatch.
                        std::sscanf(after.c_str(), ".%d.%d", &profile, &level);
                        if (profile != h.profile || level != h.level) {
                            report_printf("ERROR: Invalid %s description found in the CODECS attribute of the "
                                          "#EXT-X-STREAM-INF.\n",
                                          fourcc);
                            r = kCheck;
                        }
                    }
                }
                r |= hdr_descriptor_rules(h);
                if (e) {
                    r |= hdr_codec_entry_rules(h, codecs, 4);
                }
            }
            break;
        // Stream type 0x06 (private data): the descriptors decide what the stream carries.
        case 0x06:
            for (uint32_t k = 0; k < nd; ++k) {
                const ts_descriptor_t& d = s.descriptors[k];
                switch (d.tag) {
                case 0x05:
                    // A registration descriptor whose format identifier (the four bytes after tag
                    // and length) is "LUMO" requires an HDR fourcc in CODECS and forbids AVC and
                    // HEVC base entries.
                    if (d.length == 4 && std::memcmp(d.raw + 2, "LUMO", 4) == 0) {
                        f.hdr_registration = true;
                        if (e) {
                            if (!has(codecs, "lmav") && !has(codecs, "lma1") && !has(codecs, "lmhe") &&
                                !has(codecs, "lmh1")) {
                                report_printf("ERROR: No 'lmav', 'lma1' or 'lmhe' or 'lmh1' found in CODECS attribute of "
                                              "the #EXT-X-STREAM-INF.\n");
                                r = kCheck;
                            }
                            if (has(codecs, "avc") || has(codecs, "hvc1") || has(codecs, "hev1")) {
                                report_printf("ERROR:  Neither 'avc', 'hvc1' nor 'hev1' should be found in the CODECS "
                                              "attribute of the #EXT-X-STREAM-INF.\n");
                                r = kCheck;
                            }
                        }
                    }
                    break;
                case 0x6A:
                    f.ac3 = true;  // AC-3 as DVB private data (ETSI EN 300 468 annex D)
                    break;
                case 0x7A:
                    mark_eac3(f, d.eac3);
                    // The DVB form skips expected programs of zero.
                    if (e && e->has_programs) {
                        r |= compare_programs(d.eac3, *e, true);
                    }
                    break;
                case 0x7F:
                    // Tag 0x7F with any other extension, such as an audio preselection descriptor,
                    // is not AC-4 and adds nothing.
                    if (!is_ac4(d)) {
                        break;
                    }
                    f.ac4 = true;
                    if (e) {
                        const size_t at = codecs.find("ac-4");
                        if (at != std::string::npos) {
                            const std::string after = codecs.substr(at + 4);
                            const bool form = after.size() >= 9 && after[0] == '.' && is_digit(after[1]) &&
                                              is_digit(after[2]) && after[3] == '.' && is_digit(after[4]) &&
                                              is_digit(after[5]) && after[6] == '.' && is_digit(after[7]) &&
                                              is_digit(after[8]);
                            if (!form) {
                                report_printf("ERROR: Invalid ac-4 description found in the CODECS attribute of the "
                                              "#EXT-X-STREAM-INF.\n");
                                r = kCheck;
                            }
                        } else {
                            report_printf("ERROR: The value of the CODECS in EXT-X-STREAM-INF parameters must include "
                                          "'ac-4' in the HLS playlist.\n");
                            r = kCheck;
                        }
                    }
                    break;
                case 0xB0:
                    r |= hdr_descriptor_rules(d.hdr);
                    // Both rules depend on flags set earlier in the PMT walk: hdr_registration
                    // from a registration descriptor already seen, and hdr_descriptor from an AVC
                    // or HEVC stream listed earlier. Descriptor order therefore changes which rule
                    // applies, and both can fire for one descriptor.
                    if (d.hdr.has_core && f.hdr_registration && d.hdr.el_present != 0) {
                        report_printf("ERROR: The el_present_flag of Velor Vision video stream descriptor in the non-sdr "
                                      "case must be set to 0.\n");
                        r = kCheck;
                    }
                    if (d.hdr.has_core && f.hdr_descriptor && d.hdr.el_present != 1) {
                        report_printf("ERROR: The el_present_flag of Velor Vision video stream descriptor in the sdr "
                                      "case must be set to 1.\n");
                        r = kCheck;
                    }
                    break;
                // In a 0x06 stream the ATSC E-AC-3 tag is reported and does not mark the stream as
                // E-AC-3.
                case 0xCC:
                    report_printf("ERROR: The EAC-3 descriptor tag should be set value as 0x7A but not 0xCC when audio "
                                  "stream type value is 0x06 in DVB standard.\n");
                    r = kCheck;
                    break;
                default:
                    break;
                }
            }
            break;
        default:
            break;
        }
    }
    // Without expectations, only the descriptor rules above are reported.
    if (!e) {
        return r;
    }
    // The audio CODECS rules are skipped when the expectations mark audio as carried elsewhere.
    if (!e->audio_elsewhere) {
        if (f.aac && !has(codecs, "mp4a")) {
            report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'mp4a' when it refers to an "
                          "AAC audio stream.\n");
            r = kCheck;
        }
        if (f.ac3 && !has(codecs, "ac-3")) {
            report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ac-3' when it refers to a "
                          "Velor Digital audio stream.\n");
            r = kCheck;
        }
        if (f.eac3 && !has(codecs, "ec-3")) {
            report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ec-3' when it refers Velor "
                          "Redurur Idov audio stream.\n");
            r = kCheck;
        }
        if (f.eac3_joc && !has(codecs, "ec-3")) {
            report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ec-3' when it refers Velor "
                          "Redurur Idov JOC audio stream.\n");
            r = kCheck;
        }
        if (f.ac4 && !has(codecs, "ac-4")) {
            report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ac-4' when it refers AC4 "
                          "audio stream.\n");
            r = kCheck;
        }
    }
    if (f.avc && !has(codecs, "avc")) {
        report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'avc' when it refers H.264 video "
                      "stream.\n");
        r = kCheck;
    }
    if (f.hevc && !has(codecs, "hvc1") && !has(codecs, "hev1")) {
        report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'hvc1' or 'hev1' when it refers "
                      "H.265 video stream.\n");
        r = kCheck;
    }
    // True when any of the four HDR fourccs appears in CODECS.
    const bool hdr_codec = has(codecs, "lmav") || has(codecs, "lma1") || has(codecs, "lmhe") || has(codecs, "lmh1");
    // "lma" and "lmh" also match the fourccs behind hdr_codec, so any one of them satisfies this
    // rule.
    if ((f.hdr_descriptor || f.hdr_registration) && !has(codecs, "lma") && !has(codecs, "lmh")) {
        report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'lma' or 'lmh' when it refers "
                      "Velor Vision video stream.\n");
        r = kCheck;
    }
    // An HDR fourcc with no AVC or HEVC base entry needs the "LUMO" registration descriptor in the
    // PMT.
    if (!has(codecs, "avc") && !has(codecs, "hvc1") && !has(codecs, "hev1") && hdr_codec && !f.hdr_registration) {
        report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF indicates it refers a non-backward-compatible "
                      "Velor Vision stream, but the Velor Vision registration descriptor has not been found in PMT of "
                      "current TS segment.\n");
        r = kCheck;
    }
    // An HDR fourcc needs at least one HDR descriptor on an AVC or HEVC stream, or the
    // registration descriptor.
    if (hdr_codec && !f.hdr_descriptor && !f.hdr_registration) {
        report_printf("ERROR: The CODECS attribute in the #EXT-X-STREAM-INF indicates it refers a Velor Vision stream, but "
                      "none Velor Vision stream or registration descriptor has been found in PMT of current TS "
                      "segment.\n");
        r = kCheck;
    }
    return r;
}

// Every program is searched for streams carrying this PES's PID, and the first rule broken returns
// kCheck. 0xBD is private_stream_1: E-AC-3 and AC-4 streams must use it, and other stream types,
// except 0x81, must not.
int ts_check_pes_start(ts_pes_t* pes, const uint8_t*, ts_check_state_t*, const ts_psi_t* psi)
{
    for (int pi = 0; pi < psi->program_count && pi < TS_MAX_PROGRAMS; ++pi) {
        if (!psi->programs[pi]) {
            continue;
        }
        const ts_program_t& program = *psi->programs[pi];
        for (uint32_t si = 0; si < program.stream_count && si < TS_MAX_STREAMS; ++si) {
            const ts_stream_t& s = program.streams[si];
            if (s.elementary_PID != pes->pid) {
                continue;
            }
            if (s.stream_type == 0x87) {
                if (pes->stream_id != 0xBD) {
                    report_printf("ERROR: In a Velor Redurur Idov stream, the stream_id must be set to 0xbd in the PES "
                                  "header.\n");
                    return kCheck;
                }
            } else if (s.stream_type == 0x06) {
                // Any AC-4 descriptor on the stream makes 0xBD mandatory; a 0x06 stream without
                // one has no stream_id rule.
                for (uint32_t k = 0; k < s.descriptor_count && k < TS_MAX_DESCRIPTORS; ++k) {
                    if (is_ac4(s.descriptors[k]) && pes->stream_id != 0xBD) {
                        report_printf("ERROR: In a Velor AC4 stream, the stream_id must be set to 0xbd in the PES "
                                      "header.\n");
                        return kCheck;
                    }
                }
            } else if (s.stream_type != 0x81 && pes->stream_id == 0xBD) {
                report_printf("ERROR: In a Velor Redurur Idov or Velor AC4 stream, stream type must be set to 0x87 or 0x06 "
                              "in the Program Map Table.\n");
                return kCheck;
            }
        }
    }
    return 0;
}

int ts_check_pes_pts_dts(ts_pes_t* pes)
{
    // Only a PES header carrying both stamps (PTS_DTS_flags 3) is compared, and only when its PTS
    // is at least 1 << 32.
    if (pes->PTS_DTS_flags == 3 && pes->PTS >= (int64_t(1) << 32) && pes->PTS < pes->DTS) {
        report_printf("ERROR: PTS %lld is smaller than DTS %lld in PES.\n", static_cast<long long>(pes->PTS),
                      static_cast<long long>(pes->DTS));
        return kCheck;
    }
    return 0;
}

int ts_check_pes_payload(ts_pes_t* pes, ts_check_state_t* checks, const ts_psi_t* psi)
{
    // Only collected, non-video private_stream_1 payloads are parsed; everything else passes.
    if (pes->is_video || pes->stream_id != 0xBD || !pes->payload) {
        return 0;
    }
    int result = 0;
    // Each program that lists this PID is checked on its own, so a PID shared by two programs is
    // checked twice.
    for (int pi = 0; pi < psi->program_count && pi < TS_MAX_PROGRAMS; ++pi) {
        if (!psi->programs[pi]) {
            continue;
        }
        const ts_program_t& program = *psi->programs[pi];
        const ts_stream_t* s = nullptr;
        for (uint32_t si = 0; si < program.stream_count && si < TS_MAX_STREAMS; ++si) {
            if (program.streams[si].elementary_PID == pes->pid) {
                s = &program.streams[si];
                break;
            }
        }
        if (!s) {
            continue;
        }
        bool eac3_ok = false;
        bool ac4_failed = false;
        for (uint32_t k = 0; k < s->descriptor_count && k < TS_MAX_DESCRIPTORS; ++k) {
            const ts_descriptor_t& d = s->descriptors[k];
            // The first descriptor that fits the stream type decides: 0xCC in an ATSC 0x87 stream
            // or 0x7A in a DVB 0x06 stream means E-AC-3, and an AC-4 descriptor in a 0x06 stream
            // means AC-4.
            if ((d.tag == 0xCC && s->stream_type == 0x87) || (d.tag == 0x7A && s->stream_type == 0x06)) {
                const int r = ts_check_eac3_pes(&d.eac3, pes, checks);
                result |= r;
                eac3_ok = r == 0;
                break;
            }
            if (is_ac4(d) && s->stream_type == 0x06) {
                const int r = ts_check_ac4_pes(pes->payload.get(), pes->collected, pes->pid, checks);
                result |= r;
                ac4_failed = r != 0;
                break;
            }
        }
        // eac3_ok stays false both when no fitting descriptor exists and when the check itself
        // failed, so either case adds this message to the result.
        if (s->stream_type == 0x87 && !eac3_ok) {
            report_printf("ERROR: Cannot get the ec3 descriptor.\n");
            result |= kCheck;
        }
        // For 0x06 streams this message follows only a failed AC-4 check; a stream with no fitting
        // descriptor passes.
        if (s->stream_type == 0x06 && ac4_failed) {
            report_printf("ERROR: Cannot get the ac4 descriptor.\n");
            result |= kCheck;
        }
    }
    return result;
}

int ts_check_eac3_pes(const ts_eac3_descriptor_fields* d, ts_pes_t* pes, ts_check_state_t* checks)
{
    // Each audio PID keeps its own parser across PES packets. Having no parser (table full or
    // creation failed) counts as a tool error.
    vxp_es_parser_t* parser = vxp_parser_for_pid(checks, pes->pid);
    vxp_es_info_t info;
    if (!parser || vxp_es_parser(pes->payload.get(), pes->collected, parser, &info) != VXP_ES_OK) {
        report_printf("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n");
        return TS_ERR_INFO_TOOL;
    }
    // Frames per PES and a fixed frame duration of 2880 go into the PID's summary slot. A PES with
    // no access unit is reported, but the checks below still run, and this alone does not change
    // the return value.
    if (info.access_units > 0) {
        const int i = audio_slot(*checks->summary, pes->pid);
        if (i >= 0) {
            checks->summary->frames_in_last_pes[i] = info.access_units;
            checks->summary->frame_duration[i] = 2880;
        }
    } else {
        report_printf("ERROR: A PES package must contain at least one Velor Redurur Idov access unit.\n");
    }
    // Caps the parsed program count at VXP_ES_MAX_PROGRAMS so program[] is indexed in range.
    const uint32_t programs = info.programs < VXP_ES_MAX_PROGRAMS ? info.programs : VXP_ES_MAX_PROGRAMS;
    if (d->present & TS_EAC3_HAS_FLAGS) {
        const uint8_t flags[4] = {0, d->substream1_flag, d->substream2_flag, d->substream3_flag};
        // A program k (1 to 3) whose independent substream id equals k needs substreamk_flag set
        // in the descriptor; a descriptor without its flags byte skips this rule.
        for (uint32_t k = 1; k <= 3 && k < programs; ++k) {
            if (info.program[k].indep.substreamid == k && flags[k] != 1) {
                report_printf("ERROR: Velor Redurur Idov descriptor does %s the Velor Redurur Idov audio data "
                              "information. \nThere is an additional independent stream with substreamid = %u, "
                              "substream%u_flag must be 1 not %d.\n",
                              k == 3 ? "not math" : "not match", k, k, flags[k]);
                return kCheck;
            }
        }
    }
    int code = 0;
    if ((d->present & TS_EAC3_HAS_SERVICE) && programs >= 1) {
        static const char prefix[] =
            "ERROR: Velor Redurur Idov descriptor does not match the Velor Redurur Idov audio data information. \n";
        const uint32_t acmod = info.program[0].indep.acmod;
        // number_of_channels is matched against acmod of program 0's independent substream: 1
        // needs acmod 0, 2 needs 2, 4 and 5 need 3 or more, and 6 and 7 are reserved; 0 and 3 have
        // no rule.
        switch (d->number_of_channels) {
        case 1:
            if (acmod != 0) {
                report_printf("%sNum of Channels Field(001) must match the acmod field. acmode = %u.\n", prefix, acmod);
                return kCheck;
            }
            break;
        case 2:
            if (acmod != 2) {
                report_printf("%sNum of Channels Field(010) must match the acmod field. acmode = %u.\n", prefix, acmod);
                return kCheck;
            }
            break;
        case 4:
            if (acmod < 3) {
                report_printf("%sNum of Channels Field(100) must match the acmod field. acmode = %u.\n", prefix, acmod);
                return kCheck;
            }
            break;
        // For 5, an acmod mismatch is kept in code while the service fields are still checked, so
        // both messages can appear.
        case 5:
            if (acmod < 3) {
                report_printf("%sNum of Channels Field(101) must match the acmod field. acmode = %u.\n", prefix, acmod);
                code = kCheck;
            }
            if (d->full_service_flag != 1 || d->service_type != 0) {
                report_printf("%sNum of Channels Field(101) full_service_flag must be set to 1(in fact %d),service_type "
                              "must be set to 000(in fact,  %d).\n",
                              prefix, d->full_service_flag, d->service_type);
                return kCheck;
            }
            break;
        case 6:
        case 7:
            report_printf("ERROR: The number value of the channels field(%d) is wrong. It is reserved for future use.\n",
                          d->number_of_channels);
            return kCheck;
        default:
            break;
        }
    }
    // With no programs parsed, the channel block above did not run; only the absence of the
    // extension is checked.
    if (programs == 0) {
        if (d->flag_ec3_extension_type_a || d->complexity_index_type_a) {
            report_printf("ERROR: Velor Orbis feature is signaled in the descriptor of the TS PMT but invalid "
                          "num_of_dep_frm and num_of_pgms values are found in Velor Redurur Idov elementary stream.\n");
            return kCheck;
        }
        return code;
    }
    const vxp_es_program_t& p0 = info.program[0];
    // The extension bytes come from program 0's first dependent substream when it has one,
    // otherwise from its independent substream.
    const vxp_es_substream_t& sub = p0.num_deps > 0 ? p0.dep[0] : p0.indep;
    const uint32_t addbsi_len = sub.addbsi_len < VXP_ES_MAX_ADDBSI ? sub.addbsi_len : VXP_ES_MAX_ADDBSI;
    // Without the extension flag, addbsi must be empty or start with 0.
    if (!d->flag_ec3_extension_type_a) {
        if (addbsi_len != 0 && sub.addbsi[0] != 0) {
            report_printf("ERROR: Velor Orbis is absent from the TS PMT while addbsi is found in Velor Redurur Idov "
                          "elementary stream.\n");
            return kCheck;
        }
        return code;
    }
    // With the flag, addbsi must be enabled and hold at least two bytes: the extension type and
    // then the complexity index, each compared with the descriptor below.
    if (sub.addbsie != 1 || addbsi_len < 2) {
        report_printf("ERROR: The descriptor of the TS PMT features Velor Orbis but invalid bse_addbsie and bse_addbsil "
                      "are found in the Velor Redurur Idov elementary stream.\n");
        return kCheck;
    }
    if (sub.addbsi[0] != d->flag_ec3_extension_type_a) {
        findings_note_values(hls_hex_text(d->flag_ec3_extension_type_a), hls_hex_text(sub.addbsi[0]));
        report_printf("ERROR: The flag_ec3_extension_type_a(0x%x) in the descriptor of the TS PMT does not match what is "
                      "written in the Velor Redurur Idov elementary stream (0x%x).\n",
                      d->flag_ec3_extension_type_a, sub.addbsi[0]);
        return kCheck;
    }
    if (sub.addbsi[1] != d->complexity_index_type_a) {
        findings_note_values(hls_hex_text(d->complexity_index_type_a), hls_hex_text(sub.addbsi[1]));
        report_printf("ERROR: The complexity_index_type_a(0x%x) in the descriptor of the TS PMT does not match what is "
                      "written in the Velor Redurur Idov elementary stream (0x%x).\n",
                      d->complexity_index_type_a, sub.addbsi[1]);
        return kCheck;
    }
    return code;
}

// Walks the AC-4 sync frames of one PES payload in turn. Returns TS_ERR_STREAM when framing runs
// out of bytes or a TOC is truncated, kCheck for a broken rule, and 0 once the frames end within
// the payload.
int ts_check_ac4_pes(const uint8_t* payload, uint32_t size, uint32_t pid, ts_check_state_t* checks)
{
    uint32_t length = size;
    if (length < 2 || payload[0] != 0xAC) {
        report_printf("ERROR: No AC-4 sync word found in the elementary stream.\n");
        return kCheck;
    }
    // Frames with sync word 0xAC41 end in a two-byte CRC, so length drops by 2 and frame ends are
    // tested against the length without it; 0xAC40 frames carry no CRC.
    if (payload[1] == 0x41) {
        length = length >= 2 ? length - 2 : 0;
    } else if (payload[1] != 0x40) {
        report_printf("ERROR: An unsupported CRC word found in the elementary stream.\n");
        return kCheck;
    }
    ts_es_summary_t& summary = *checks->summary;
    const int slot = audio_slot(summary, pid);
    const hls_expectations_t* e = checks->expectations;
    // p points at the 16-bit frame_size that follows each sync word.
    uint64_t p = 2;
    uint32_t n = 0;
    for (;;) {
        // frame_size, with the 0xFFFF escape to 24 bits; the size field
        // itself must lie inside the payload.
        if (p + 2 > size) {
            return TS_ERR_STREAM;
        }
        // The value 0xFFFF escapes to a 24-bit size in the next three bytes, so data then starts 5
        // bytes after p instead of 2.
        uint64_t frame_size = (uint32_t(payload[p]) << 8) | payload[p + 1];
        uint64_t data = p + 2;
        if (frame_size == 0xFFFF) {
            if (p + 5 > size) {
                return TS_ERR_STREAM;
            }
            frame_size = (uint32_t(payload[p + 2]) << 16) | (uint32_t(payload[p + 3]) << 8) | payload[p + 4];
            data = p + 5;
        }
        // A zero size would keep the walk from advancing, so it is treated as broken framing.
        if (frame_size == 0) {
            return TS_ERR_STREAM;
        }
        // The TOC parser sees at most the frame's bytes and never reads past the payload; a size
        // reaching beyond the payload gives it only what remains.
        const uint64_t available = data < size ? std::min<uint64_t>(frame_size, size - data) : 0;
        ac4_toc_t toc{};
        uint32_t bit_pos = 0;
        ac4_toc_parse(payload + (data < size ? data : size), available, &bit_pos, &toc);
        if (toc.b_truncated) {
            return TS_ERR_STREAM;
        }
        // With expectations, the codec string built from each frame's TOC must appear in CODECS.
        if (e) {
            // A frame without presentations is compared with mdcompat 00.
            const std::string form = ac4_codec_string(ac4_codec_values_of_toc(toc));
            if (!has(e->codecs, form.c_str())) {
                report_printf("ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
                              "toc and the CODECS string in the master manifest.\n");
                return kCheck;
            }
        }
        // The I-frame rule applies only to the first frame of the first PES of this stream in the
        // segment (pes_starts of 1).
        if (n == 0 && slot >= 0 && summary.pes_starts[slot] == 1 && toc.b_iframe_global == 0) {
            report_printf("ERROR: The first AC-4 sample in each segment is not an I-frame.\n");
            return kCheck;
        }
        ++n;
        // Example: payload AC 40 00 10 ... gives frame_size 16, data 4, end 20 and next 22. With
        // length 20 this is the last frame and it fits, so n = 1 is stored and 0 returned.
        const uint64_t end = data + frame_size;
        const uint64_t next = end + 2;
        // A frame is the last when the next frame's size field would start at or after length;
        // that frame must then end within length, otherwise it runs on into the next PES.
        if (next >= length) {
            if (end <= length) {
                if (slot >= 0) {
                    summary.frames_in_last_pes[slot] = n;
                }
                return 0;
            }
            report_printf("ERROR: An AC-4 frame must not span multiple PES packet payloads.\n");
            return kCheck;
        }
        // Skipping the next frame's two-byte sync word lands p on its frame_size.
        p = next;
    }
}

// Parsers are created on first use, one per PID, up to TS_MAX_AUDIO; the check state owns them
// until ts_check_state_release.
vxp_es_parser_t* vxp_parser_for_pid(ts_check_state_t* checks, uint32_t pid)
{
    for (int i = 0; i < checks->parser_count && i < TS_MAX_AUDIO; ++i) {
        if (checks->parsers[i].pid == pid) {
            return checks->parsers[i].parser;
        }
    }
    // When the table is full the new PID gets no parser, and ts_check_eac3_pes reports a tool
    // error for it.
    if (checks->parser_count >= TS_MAX_AUDIO) {
        return nullptr;
    }
    vxp_es_parser_t* parser = vxp_es_parser_new(0);
    if (!parser) {
        return nullptr;
    }
    checks->parsers[checks->parser_count].pid = pid;
    checks->parsers[checks->parser_count].parser = parser;
    checks->parser_count++;
    return parser;
}

// Deletes every parser, nulls each entry and resets the count, so the same state can collect new
// PIDs again.
void ts_check_state_release(ts_check_state_t* checks)
{
    for (int i = 0; i < checks->parser_count && i < TS_MAX_AUDIO; ++i) {
        vxp_es_parser_delete(checks->parsers[i].parser);
        checks->parsers[i].parser = nullptr;
    }
    checks->parser_count = 0;
}
