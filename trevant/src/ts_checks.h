// Checks that the transport stream demultiplexer calls at fixed points:
// the PMT descriptor parsers and the program checks (after each PMT
// packet), the PES start rules and the payload checks of complete audio
// PES packets. Also the parsed-field records of the audio and HDR-video
// descriptors that the PMT keeps.
//
// A descriptor may be shorter than its full layout (a DVB E-AC-3 descriptor
// can be one flags byte long): the parsers read only what the descriptor
// holds, mark which fields it carries, and a rule about a field the
// descriptor does not carry does not fire.
#pragma once

#include <cstdint>
#include <string>

struct ts_segment_ctx_t;
struct ts_demux_t;
struct ts_psi_t;
struct ts_pes_t;
struct vxp_es_parser_t;

// Fields carried by an E-AC-3 descriptor (bits of ts_eac3_descriptor_fields::present).
enum : uint32_t {
    TS_EAC3_HAS_FLAGS = 1u << 0,           // byte 2: bsid_flag .. substream3_flag
    TS_EAC3_HAS_SERVICE = 1u << 1,         // byte 3: full_service_flag, service_type, number_of_channels
    TS_EAC3_HAS_LANGUAGE_FLAGS = 1u << 2,  // byte 4: language_flag, language_flag_2 (and bsid)
    TS_EAC3_HAS_BSID = 1u << 3,
    TS_EAC3_HAS_MAINID = 1u << 4,
    TS_EAC3_HAS_ASVC = 1u << 5,
    TS_EAC3_HAS_SUBSTREAM1 = 1u << 6,
    TS_EAC3_HAS_SUBSTREAM2 = 1u << 7,
    TS_EAC3_HAS_SUBSTREAM3 = 1u << 8,
    TS_EAC3_HAS_LANGUAGE = 1u << 9,
    TS_EAC3_HAS_LANGUAGE_2 = 1u << 10,
    TS_EAC3_HAS_SUBSTREAM1_LANG = 1u << 11,
    TS_EAC3_HAS_SUBSTREAM2_LANG = 1u << 12,
    TS_EAC3_HAS_SUBSTREAM3_LANG = 1u << 13,
    TS_EAC3_HAS_EXTENSION = 1u << 14,      // flag_ec3_extension_type_a
    TS_EAC3_HAS_COMPLEXITY = 1u << 15,     // complexity_index_type_a
};

// E-AC-3 descriptor, ATSC tag 0xCC and DVB tag 0x7A (one layout; absent
// fields read 0 and their bit in present is clear).
struct ts_eac3_descriptor_fields {
    uint32_t present;
    uint8_t bsid_flag;
    uint8_t mainid_flag;
    uint8_t asvc_flag;
    uint8_t mixinfoexists;
    uint8_t substream1_flag;
    uint8_t substream2_flag;
    uint8_t substream3_flag;
    uint8_t full_service_flag;
    uint8_t service_type;
    uint8_t number_of_channels;
    uint8_t language_flag;
    uint8_t language_flag_2;
    uint8_t bsid;
    uint8_t priority;
    uint8_t mainid;
    uint8_t asvc;
    uint8_t substream1;
    uint8_t substream2;
    uint8_t substream3;
    uint8_t language[3];
    uint8_t language_2[3];
    uint8_t substream1_lang[3];
    uint8_t substream2_lang[3];
    uint8_t substream3_lang[3];
    uint8_t flag_ec3_extension_type_a;
    uint8_t complexity_index_type_a;
};

// AC-4 descriptor, DVB tag 0x7F with tag extension 0x15. The TOC and the
// additional_info bytes lie in the descriptor's raw bytes; the offsets
// count from the descriptor tag.
struct ts_ac4_descriptor_fields {
    uint8_t has_tag_extension;
    uint8_t has_flags;
    uint8_t has_channel_mode;
    uint8_t has_toc;
    uint8_t tag_extension;
    uint8_t ac4_config_flag;
    uint8_t ac4_toc_flag;
    uint8_t ac4_dialog_enhancement_enabled;
    uint8_t ac4_channel_mode;
    uint8_t ac4_toc_len;
    uint16_t toc_offset;
    uint16_t additional_info_count;
    uint16_t additional_info_offset;
};

// HDR-video (Velor Vision) descriptor, tag 0xB0. has_version: bytes 2 and
// 3 present; has_core: bytes 4 and 5 (profile, level, present flags) too.
struct ts_hdr_descriptor_fields {
    uint8_t has_version;
    uint8_t has_core;
    uint8_t has_dependency_pid;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t profile;
    uint8_t level;
    uint8_t rpu_present;
    uint8_t el_present;
    uint8_t bl_present;
    uint16_t dependency_pid;
    uint8_t bl_compatibility_id;
    uint8_t has_bl_compatibility_id;
};

// Descriptor parsers; bytes start at the tag and hold length + 2 bytes.
// Each returns 0, or 11 when a descriptor rule fails.
int ts_parse_eac3_descriptor(const uint8_t* bytes, ts_eac3_descriptor_fields* fields);
int ts_parse_ac4_descriptor(const uint8_t* bytes, ts_ac4_descriptor_fields* fields);
int ts_parse_hdr_descriptor(const uint8_t* bytes, ts_hdr_descriptor_fields* fields);

// Keeps the HDR-video entries (containing "lma" or "lmh") of a codec list,
// joined by commas; true when the result is exactly one 10-character entry
// such as lmhe.05.06 (profile: characters 5-6, level: 8-9).
bool hls_extract_hdr_codecs(const std::string& codecs, std::string* result);

// Program checks over the first parsed program (psi->program_count >= 1
// when called) and the expectation record of the state. Returns the OR of
// the codes of the rules that failed.
int ts_check_program(ts_segment_ctx_t* ctx, ts_demux_t* state, ts_psi_t* psi);

// stream_id rules at the start of a PES, called once stream_id and
// PES_packet_length are in the context (the PID is pes->pid): stream_id
// against the stream_type and descriptors of the PMT. Returns 0, or 11
// (the caller then empties the context and drops the rest of that PES).
int ts_check_pes_start(ts_pes_t* pes, const uint8_t* packet, ts_demux_t* state, ts_psi_t* psi);

// PTS against DTS, called once the timestamps of the PES header are in the
// context. Returns 0, or 11 (the PES is still collected).
int ts_check_pes_pts_dts(ts_pes_t* pes);

// Checks of a complete audio PES payload with stream_id 0xBD; may store
// the frame count and frame duration of the PID in the ES summary.
int ts_check_pes_payload(ts_pes_t* pes, ts_demux_t* state, ts_psi_t* psi);

// Checks of one E-AC-3 PES payload against its descriptor; returns 0, 10
// (the E-AC-3 library failed) or 11.
int ts_check_eac3_pes(const ts_eac3_descriptor_fields* d, ts_pes_t* pes, ts_demux_t* state);

// Frame walk of one AC-4 PES payload of pes->pid; returns 0, 5 (a frame
// cannot be walked or its TOC cannot be parsed) or 11.
int ts_check_ac4_pes(const uint8_t* payload, uint32_t size, uint32_t pid, ts_demux_t* state);

// E-AC-3 parser instance of a PID, created on first use; none when no
// instance can be made. The state releases the instances.
vxp_es_parser_t* vxp_parser_for_pid(ts_demux_t* state, uint32_t pid);
