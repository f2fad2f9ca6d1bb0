// The MP4 box reader of the HLS validator: fills an mp4_presentation_t with
// the tracks, sample entries, codec configuration records and sample tables
// of one file (or byte range) of a media playlist (ISO/IEC 14496-12).
//
// Top-level boxes are read through the segment reader; each one the reader
// needs is loaded whole (mdat and unknown boxes are skipped) and walked in
// memory through bounded windows, so no handler can read outside its box.
// MP4_BOX_HANDLERS holds one row per box type, walked by one generic
// container walker that clamps children to their parent.
#pragma once

#include "es_formats.h"
#include "mp4d_buffer.h"
#include "player.h"
#include "vlr_handle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct seg_reader_t;
struct decryptor_t;

// Codec kinds of a track.
enum : int32_t {
    MP4_CODEC_OTHER = 0,
    MP4_CODEC_AAC = 1,
    MP4_CODEC_AVC1 = 2,
    MP4_CODEC_AVC3 = 4,
    MP4_CODEC_AC3 = 6,
    MP4_CODEC_EC3 = 7,
    MP4_CODEC_METX = 8,
    MP4_CODEC_TX3G = 9,
    MP4_CODEC_MLPA = 10,
    MP4_CODEC_S263 = 11,
    MP4_CODEC_HEV1 = 12,
    MP4_CODEC_HVC1 = 13,
    MP4_CODEC_AC4 = 14,
};

// HDR-video kinds: the sample entry types that carry the HDR-video layers.
enum : int32_t {
    MP4_HDR_NONE = 0,
    MP4_HDR_LMAV = 1,
    MP4_HDR_LMA1 = 2,
    MP4_HDR_LMHE = 3,
    MP4_HDR_LMH1 = 4,
};

// Handler kinds from "hdlr".
enum : int32_t {
    MP4_HANDLER_OTHER = 0,
    MP4_HANDLER_AUDIO = 1,
    MP4_HANDLER_VIDEO = 2,
    MP4_HANDLER_TEXT = 3,
    MP4_HANDLER_META = 4,
    MP4_HANDLER_HINT = 5,
};

constexpr uint32_t MP4_MAX_TRACKS = 64;
// Deepest box nesting walked; real files nest about ten levels.
constexpr uint32_t MP4_MAX_BOX_DEPTH = 32;
// Largest top-level box (other than "mdat") loaded into memory.
constexpr uint64_t MP4_MAX_LOADED_BOX = uint64_t(256) << 20;
// Bytes of the HDR-video configuration record kept.
constexpr uint32_t MP4_HDR_CONFIG_SIZE = 24;
// Bytes of a "tx3g" sample entry kept.
constexpr uint32_t MP4_TX3G_SIZE = 38;
// Schema location of the maker's mobile metadata ("metx"): namespace and
// schema file, 52 bytes with the terminating zero.
inline constexpr char MP4_METX_SCHEMA[] = "http://www.velor.com/mobile/1.0 mobile_metadata.xsd";

struct mp4_stsc_entry_t {
    uint32_t first_chunk;  // 1-based
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
};

// A run of samples sharing a value: "stts" durations or "ctts" offsets.
struct mp4_run_entry_t {
    uint32_t sample_count;
    int64_t value;
};

// Where the sample auxiliary information of one protected sample lies
// (ISO/IEC 23001-7 7.2): its IV and its subsample map in the track's
// aux_bytes.
struct mp4_sample_aux_t {
    static constexpr uint32_t k_none = UINT32_MAX;        // the segment gives none
    static constexpr uint32_t k_unread = UINT32_MAX - 1;  // it lies where it is not read
    uint32_t offset = k_none;       // of the IV in aux_bytes
    uint8_t iv_size = 0;            // 0: the constant IV of "tenc"
    bool has_map = false;           // a subsample map follows the IV
    uint16_t subsample_count = 0;
};

// Sample tables, as the plain boxes give them; each "trun" adds one chunk
// with its samples.
struct mp4_sample_tables_t {
    uint32_t fixed_size = 0;        // "stsz" sample_size; 0: the sizes table
    uint64_t sample_count = 0;      // samples claimed
    std::vector<uint32_t> sizes;    // the entries present (a short table is clamped)
    std::vector<uint64_t> chunk_offsets;
    std::vector<mp4_stsc_entry_t> stsc;
    std::vector<mp4_run_entry_t> stts;
    std::vector<mp4_run_entry_t> ctts;
    uint64_t stts_samples = 0;      // samples the stts runs cover
    uint64_t ctts_samples = 0;      // samples the ctts runs cover
    bool has_sync_table = false;
    std::vector<uint32_t> sync;     // 1-based sample numbers
    // Sample encryption ("senc", or "saiz"/"saio" in the "moof") of the
    // protected samples, one entry per sample from the first on (a
    // shorter table: none for the rest).
    std::vector<mp4_sample_aux_t> aux;
    std::vector<unsigned char> aux_bytes;
};

// Where the lookup stands, so that sample after sample costs O(1).
struct mp4_sample_cursor_t {
    bool valid = false;
    uint64_t sample = 0;
    uint64_t chunk = 0;             // 0-based
    size_t stsc_index = 0;
    uint64_t sample_in_chunk = 0;
    uint64_t samples_in_chunk = 0;
    uint64_t offset_in_chunk = 0;   // bytes of the chunk before the sample
    size_t stts_index = 0;
    uint64_t stts_used = 0;
    uint64_t decode_time = 0;
    size_t ctts_index = 0;
    uint64_t ctts_used = 0;
    size_t sync_index = 0;
};

struct mp4_sample_info_t {
    bool found = false;             // the tables give the sample a position
    uint64_t position = 0;          // in the file
    uint32_t size = 0;
    uint64_t decode_time = 0;
    int64_t composition_offset = 0;
    uint32_t sample_description_index = 0;
    int32_t sync = 0;
};

// Per-track defaults of "trex".
struct mp4_trex_t {
    uint32_t track_ID = 0;
    uint32_t sample_description_index = 1;
    uint32_t sample_duration = 0;
    uint32_t sample_size = 0;
    uint32_t sample_flags = 0;
};

// The protection of one sample entry (ISO/IEC 23001-7 8): its "schm"
// scheme and the defaults of its "tenc".
struct mp4_protection_t {
    bool is_protected = false;          // "encv", "enca", "enct" or "encs"
    unsigned char scheme_type[4] = {};  // "schm"; zero bytes when there is none
    bool has_tenc = false;
    uint8_t crypt_byte_block = 0;       // "tenc" version 1
    uint8_t skip_byte_block = 0;
    uint8_t default_is_protected = 0;
    uint8_t per_sample_iv_size = 0;     // 0, 8 or 16
    unsigned char default_kid[16] = {};
    uint8_t constant_iv_size = 0;       // 8 or 16 with per_sample_iv_size 0
    unsigned char constant_iv[16] = {};
};

// Destroys a decryptor of the player library.
struct mp4_decryptor_deleter {
    void operator()(decryptor_t* d) const;
};
using mp4_decryptor_ptr = std::unique_ptr<decryptor_t, mp4_decryptor_deleter>;

// Why the protected samples of a track stay encrypted.
enum : int32_t {
    MP4_LOCKED_NONE = 0,
    MP4_LOCKED_NO_KEY = 1,       // no key given at all
    MP4_LOCKED_KID = 2,          // keys given, none for the entry's key ID
    MP4_LOCKED_SCHEME = 3,       // a scheme other than "cenc" and "cbcs"
    MP4_LOCKED_NO_TENC = 4,      // the protected entry has no "tenc"
    MP4_LOCKED_UNREAD = 5,       // its sample encryption information lies where it is not read
};

// One "emsg" box (ISO/IEC 23009-1 5.10.3.3) of the file being validated.
struct mp4_event_message_t {
    int64_t offset = 0;             // of the box in the file
    uint32_t version = 0;
    std::string scheme_id_uri;
    std::string value;
    uint32_t timescale = 0;
    uint64_t presentation_time = 0;  // version 1; presentation_time_delta in version 0
    uint32_t event_duration = 0;
    uint32_t id = 0;
    uint64_t message_data_size = 0;
    std::string message_data_head;  // hexadecimal, the first bytes at most
};

struct mp4_track_t {
    int32_t handler_kind = MP4_HANDLER_OTHER;
    uint32_t track_ID = 0;
    uint32_t media_timescale = 0;
    int32_t codec_kind = MP4_CODEC_OTHER;
    int32_t hdr_kind = MP4_HDR_NONE;
    // Audio sample entry.
    uint16_t channelcount = 0;
    uint16_t sample_size = 0;
    uint32_t samplerate = 0;        // integer part
    // Visual sample entry.
    uint16_t width = 0;
    uint16_t height = 0;
    // Raw payload of "esds", "dac3", "dmlp", "dac4" or "d263".
    unsigned char config_type[4] = {0, 0, 0, 0};
    std::vector<unsigned char> config;
    bool has_dec3 = false;
    es_dec3_t dec3;
    // "avcC" / "hvcC" parameter sets.
    bool has_video_config = false;
    es_param_sets_t param_sets;
    bool has_el_config = false;     // "avcE" or "hvcE"
    bool has_hdr_config = false;    // "lmcC" or "lmvC"
    unsigned char hdr_config[MP4_HDR_CONFIG_SIZE] = {};
    uint32_t hdr_config_size = 0;
    unsigned char tx3g[MP4_TX3G_SIZE] = {};
    uint32_t tx3g_size = 0;
    uint32_t edit_count = 0;        // "elst" entries
    std::vector<mp4_protection_t> entry_protection;  // per "stsd" entry, in order
    uint64_t encrypted_samples = 0;        // samples of protected entries, not checked
    bool encrypted_reported = false;       // the WARNING about them was given
    int32_t locked = MP4_LOCKED_NONE;      // why the first of them stayed encrypted
    uint64_t decrypted_samples = 0;        // samples of protected entries decrypted and checked
    bool key_confirmed = false;            // a decrypted field that a wrong key would have spoilt read right
    bool unconfirmed_reported = false;     // the WARNING that it could not be was given
    std::vector<mp4_decryptor_ptr> decryptors;  // per "stsd" entry, made at its first sample
    std::vector<uint32_t> pps_ids;         // of the configuration record and the decrypted samples
    bool pps_ids_read = false;

    // The fragment being read: its base and where the next run starts.
    mp4_trex_t defaults;            // "trex" overridden by "tfhd"
    uint64_t fragment_base = 0;     // base of the data offsets of "trun"
    uint64_t next_data_offset = 0;  // where a run without a data offset starts

    mp4_sample_tables_t tables;
    mp4_sample_cursor_t cursor;

    // Stored by the checks and the outputs.
    uint32_t hdr_profile = 0;
    uint32_t hdr_level = 0;
    bool rpu_nal_seen = false;      // HDR-video metadata units (HEVC 62, AVC 28)
    bool el_nal_seen = false;       // enhancement-layer units (HEVC 63, AVC 30)
    bool pictures_checked = false;  // the AVC HDR-video picture check ran
    es_param_set_t inband_sps;      // last SPS of the samples, while the check waits for it
    es_annexb_state_t annexb;
    vlr_file_t output;

    // The first sample of the file being validated, for the playlist
    // checks: whether it is a random access point (its sample flags make it
    // a sync sample and, for AVC and HEVC, its first picture is IDR or
    // IRAP; -1 not read), where it lies, and the first sequence parameter
    // set it carries in band.
    int32_t first_random_access = -1;
    int64_t first_position = -1;
    es_param_set_t first_inband_sps;
    int32_t first_flags_sync = -1;  // sync by the sample flags of the file's first sample; -1 no run
    int64_t first_tfdt = -1;        // baseMediaDecodeTime of the file's first "tfdt"; -1 none
};

struct mp4_presentation_t {
    unsigned char major_brand[4] = {0, 0, 0, 0};
    uint32_t movie_timescale = 0;
    uint64_t creation_time = 0;
    uint64_t modification_time = 0;
    uint32_t sequence_number = 0;   // last "mfhd"
    std::vector<std::unique_ptr<mp4_track_t>> tracks;
    int32_t current_track = -1;     // index into tracks, or -1
    std::vector<mp4_trex_t> trex;
    int64_t moof_position = 0;
    int64_t metadata_position = -1;  // payload of the "VELR-METADATA-00" uuid box
    uint32_t metadata_size = 0;
    uint32_t metadata_items = 0;    // "ilst" items

    // The file being validated: its byte range (length 0: the whole file).
    int64_t range_offset = 0;
    uint32_t range_length = 0;
    // The playlist is an I-frame playlist (#EXT-X-I-FRAMES-ONLY): each
    // range holds a fragment's header and its first frame, so the "mdat"
    // and the fragment's later samples are cut by design.
    bool iframes_only = false;
    // Set by mp4_parse_file: the first byte and the size of the data walked.
    uint64_t data_offset = 0;
    uint64_t data_size = 0;
    // End of the last byte range and its file, where a range given without
    // an offset starts.
    std::string last_range_path;
    uint64_t last_range_end = 0;

    bool has_output_folder = false;
    std::string output_folder;
    std::string playlist_base_name;
    std::string init_base_name;

    // Content keys of the run (none: null); "emsg" boxes of the file being
    // validated; failures of the walk that did not stop it.
    const std::vector<player_key_t>* keys = nullptr;
    std::vector<mp4_event_message_t> events;
    int32_t walk_failure = 0;

    // From the expectation record.
    bool has_codecs = false;
    std::string codecs;
    bool has_channels = false;
    std::string channels;
    bool has_programs = false;
    uint32_t programs[4] = {0, 0, 0, 0};

    // Scratch memory reused from box to box and sample to sample.
    std::vector<unsigned char> box_buffer;
    std::vector<unsigned char> sample_buffer;
    std::vector<unsigned char> rbsp;
};

// Parses the presentation's byte range of the reader's file (the whole file
// when the range length is 0) into the presentation. Returns 0, or 1 when a
// box is malformed, the range lies outside the file, or memory runs out.
int32_t mp4_parse_file(mp4_presentation_t* presentation, seg_reader_t* reader);

// The walk state of one loaded box: the presentation, and where the loaded
// bytes lie in the file.
struct mp4_walk_t {
    mp4_presentation_t* presentation = nullptr;
    const unsigned char* base = nullptr;  // first loaded byte
    uint64_t base_position = 0;           // its offset in the file
    bool in_trak = false;                 // walking the children of a "trak"
    uint64_t base_size = 0;               // loaded bytes
    const char* path = "";                // the file, for messages
    int32_t entry_index = -1;             // the "stsd" entry being walked (0-based), -1 outside
    // The sample encryption boxes of the "traf" being walked.
    struct traf_crypto_t {
        uint64_t first_sample = 0;        // the track's sample count at its "tfhd"
        const unsigned char* senc = nullptr;  // payload after version and flags
        uint64_t senc_size = 0;
        uint32_t senc_flags = 0;
        int64_t senc_position = 0;
        uint8_t piff_iv_size = 0;         // the PIFF box's own IV size, 0: none
        const unsigned char* saiz = nullptr;  // payload after version and flags
        uint64_t saiz_size = 0;
        uint32_t saiz_flags = 0;
        bool has_saio = false;
        uint64_t saio_offset = 0;
        uint32_t saio_count = 0;
    } traf;
};

// Walks the boxes inside a container, the window holding its payload (what
// remains of it on return). Returns 0 or the first nonzero handler result.
int32_t mp4_parse_children(mp4_walk_t* walk, mp4d_buffer_t* window, uint32_t depth);

// Position, size, timing, description index and sync flag of sample i of a
// track (0-based); lookups in increasing order are cheap.
mp4_sample_info_t mp4_sample_info(mp4_track_t* track, uint64_t i);

// The samples of a track the tables describe.
uint64_t mp4_sample_count(const mp4_track_t* track);

// Clears the sample tables and fragment state of a track.
void mp4_track_clear_tables(mp4_track_t* track);

// The HDR-video configuration record fields; bl_compatibility_id is the
// high nibble of byte 4, or of byte 5 when bl_present is 0.
void mp4_hdr_config(const mp4_track_t* track, lumo_config_t* config);

// One row of the handler table: the box type, whether the handler reads
// the payload (a top-level box it does not read is skipped in the file,
// never loaded), and the handler, which gets the payload as a window and
// the depth of the box (1 at the top level).
struct mp4_box_handler_t {
    char type[5];
    bool reads_payload;
    int32_t (*handler)(mp4_walk_t* walk, const mp4d_atom_t* atom, mp4d_buffer_t* payload, uint32_t depth);
};
constexpr size_t MP4_BOX_HANDLER_COUNT = 72;
extern const mp4_box_handler_t MP4_BOX_HANDLERS[MP4_BOX_HANDLER_COUNT];
