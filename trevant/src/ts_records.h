// Records of the transport stream layer of one segment (ISO/IEC 13818-1)
// that the demultiplexer fills and the checks read: the parsed PAT and PMT
// with their descriptors and the parsed fields of the audio and HDR-video
// descriptors, the PES being assembled and the per-segment statistics of
// the elementary streams; with the segment result codes and the limits.
//
// A descriptor may be shorter than its full layout (a DVB E-AC-3 descriptor
// can be one flags byte long): the parsers read only what the descriptor
// holds and mark which fields it carries.
#pragma once

#include <cstdint>
#include <memory>

// Segment results, ORed together; 0 means the segment passed.
enum : int {
    TS_ERR_OUTPUT = 3,     // an output file could not be created (reported, not propagated)
    TS_ERR_STREAM = 5,     // the stream itself is broken (sync lost, bad headers, two video PIDs)
    TS_ERR_INFO_TOOL = 10, // the E-AC-3 information library failed
    TS_ERR_CHECK = 11,     // a descriptor, program or PES rule failed
};

constexpr uint32_t TS_PACKET_SIZE = 188;
constexpr uint32_t TS_PES_BUFFER_SIZE = 1000000;  // one PES payload piece
constexpr int TS_MAX_AUDIO = 10;                   // audio PIDs per segment
constexpr int TS_MAX_SECTIONS = 20;                // PSI PIDs per segment
constexpr uint32_t TS_SECTION_SIZE = 10000;        // bytes per section
constexpr int TS_MAX_PROGRAMS = 10;                // programs in the PAT, programs parsed
constexpr int TS_MAX_STREAMS = 100;                // streams per PMT
constexpr int TS_MAX_DESCRIPTORS = 10;             // descriptors per stream
constexpr int TS_MAX_PROGRAM_DESCRIPTORS = 100;    // program-level descriptors per PMT
constexpr uint32_t TS_NO_PID = 0xFFFFFFFF;         // "no video PID"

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

// One PES being assembled. The payload buffer is allocated when the
// context's PID is registered.
struct ts_pes_t {
    std::unique_ptr<uint8_t[]> payload;  // TS_PES_BUFFER_SIZE bytes
    uint32_t collected;
    uint32_t expected;
    uint32_t PES_packet_length;
    uint32_t stream_id;
    uint32_t PES_header_data_length;
    int complete;
    uint32_t PTS_DTS_flags;
    int64_t PTS;
    int64_t DTS;
    int is_video;
    uint32_t pid;          // PID the context belongs to
    int active;            // a PES is being collected (bytes before the next start are dropped otherwise)
    int unbounded;         // PES_packet_length 0: collected in pieces until the next start
    int64_t start_packet;  // packet number and byte offset where the PES began
    int64_t start_offset;
    int first_piece;       // the bytes collected begin the PES (not a later piece of an unbounded one)
};

// Per-segment statistics of the registered elementary streams.
struct ts_es_summary_t {
    uint32_t audio_pids[TS_MAX_AUDIO];
    uint32_t stream_types[TS_MAX_AUDIO];
    int32_t audio_pid_count;
    uint32_t pes_starts[TS_MAX_AUDIO];
    uint32_t frames_in_last_pes[TS_MAX_AUDIO];
    uint32_t frame_duration[TS_MAX_AUDIO];
    int64_t smallest_pts[TS_MAX_AUDIO];
    int64_t largest_pts[TS_MAX_AUDIO];
    int64_t end_pts[TS_MAX_AUDIO];
    int64_t video_smallest_pts;
    int64_t video_largest_pts;
    uint32_t video_pes_count;
};

struct ts_descriptor_t {
    uint32_t tag;
    uint32_t length;
    char name[48];        // display name
    uint8_t raw[257];     // from the tag on, length + 2 bytes
    ts_eac3_descriptor_fields eac3;
    ts_ac4_descriptor_fields ac4;
    ts_hdr_descriptor_fields hdr;
};

struct ts_stream_t {
    uint32_t stream_type;
    uint32_t elementary_PID;
    uint32_t ES_info_length;
    uint32_t descriptor_count;
    ts_descriptor_t descriptors[TS_MAX_DESCRIPTORS];
};

// The large byte arrays of the PSI records are left uninitialised when the
// records are created (they are read only up to what was written); the
// other fields start cleared.
struct ts_section_t {
    int in_use = 0;
    uint32_t pid = 0;
    uint32_t table_id = 0;
    uint32_t private_indicator = 0;
    uint32_t section_length = 0;    // 12 bits
    uint8_t data[TS_SECTION_SIZE];  // from table_id on
    uint32_t collected = 0;
    int complete = 0;
    int started = 0;                // a section start was seen (continuations before it are dropped)
};

struct ts_pat_program_t {
    uint32_t program_number;
    uint32_t pmt_pid;
};

struct ts_pat_t {
    uint8_t section[TS_SECTION_SIZE];
    uint32_t section_size = 0;
    uint32_t transport_stream_id = 0;
    uint32_t version_number = 0;
    uint32_t current_next_indicator = 0;
    uint32_t section_number = 0;
    uint32_t last_section_number = 0;
    ts_pat_program_t programs[TS_MAX_PROGRAMS] = {};
    uint32_t program_count = 0;
};

// Streams and descriptors are cleared as they are stored.
struct ts_program_t {
    uint8_t section[TS_SECTION_SIZE];
    uint32_t section_size = 0;
    uint32_t program_number = 0;
    uint32_t version_number = 0;
    uint32_t current_next_indicator = 0;
    uint32_t section_number = 0;
    uint32_t last_section_number = 0;
    uint32_t PCR_PID = 0;
    uint32_t program_info_length = 0;
    uint32_t descriptor_count = 0;
    ts_descriptor_t descriptors[TS_MAX_PROGRAM_DESCRIPTORS];
    uint32_t stream_count = 0;
    ts_stream_t streams[TS_MAX_STREAMS];
    uint32_t pmt_pid = 0;
};

// PSI state of one segment. Programs are allocated as their PMTs are parsed.
struct ts_psi_t {
    ts_section_t sections[TS_MAX_SECTIONS];
    int32_t section_count = 0;
    ts_pat_t pat;
    std::unique_ptr<ts_program_t> programs[TS_MAX_PROGRAMS];
    int32_t program_count = 0;
    int warned_sections = 0;   // the PSI PID limit was reported
    int warned_programs = 0;   // the program limit was reported
};
