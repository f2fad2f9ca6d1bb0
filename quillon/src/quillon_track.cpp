/*
 * Sets up and runs the validation of one stream. validate_stream makes a player and hands it the
 * parsed decryption keys, then set_one_track picks a validator by handler and codec and attaches
 * it with a fragment reader. The fragments are then played, followed by either the manifest checks
 * or, for a local file, the HDR-video checks of 'lmcC'/'lmvC' entries. A stream whose audio or
 * video entries stay encrypted gets its validator wrapped in a locked_sink_t, which drops the
 * samples of those entries and reports at destruction what went unchecked. data->ref_sync carries
 * the sync table of stream 0 to the checks of later streams.
 */
#include "quillon_track.h"

#include "ac4_validator.h"
#include "key_list.h"
#include "adts_validator.h"
#include "lumo_validator.h"
#include "quillon_report.h"
#include "run_report.h"
#include "util.h"
#include "vxp_validator.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#define VLR_SRC_PATH "src/quillon"

namespace {

bool codec_in(const mp4d_fourcc_t& codec, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (MP4D_FOURCC_EQ(codec, n)) {
            return true;
        }
    }
    return false;
}

// A stream that is only copied (or not even that) is "not checked" in the
// report, with the reason.
constexpr const char* k_generic_reason = "generic elementary stream: copied to a .dat file without checks";

// A null entry, meaning no report is being written, is ignored, so callers need not test for it.
void not_checked(report_stream* entry, const char* reason)
{
    if (entry != nullptr) {
        entry->checked = false;
        entry->not_checked_reason = reason;
    }
}

// Reports one HDR-video finding and marks the stream failed; the remaining checks still run.
void lumo_error(const char* text, bool* failed)
{
    sv_report("%s", text);
    *failed = true;
}

// Stands in front of the validator of a stream with encrypted sample
// entries that cannot be decrypted: the validator checks every sample entry
// and the samples of the other entries; the samples of those entries
// (ciphertext) never reach it, and it writes no file.
struct locked_sink_t : es_sink_t {
    es_sink_t* validator = nullptr;  // owned
    // Names the stream in the warning; a track_ID of 0 with a non-empty name prints the name
    // instead.
    uint32_t track_ID = 0;
    std::string name;
    // Which sample description indices stay encrypted, plus the key ID or unknown scheme reported
    // for them.
    stream_protection_t protection;
    uint64_t skipped = 0;  // samples not checked
    uint64_t checked = 0;  // samples handed to the validator
    report_stream* entry = nullptr;  // the stream's report entry, marked not checked
};

// Every sample entry goes to the validator, locked or not, so the entry checks still run.
int locked_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry)
{
    return sink_sample_entry(static_cast<locked_sink_t*>(sink)->validator, entry);
}

int locked_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* s = static_cast<locked_sink_t*>(sink);
    // A sample of a locked description counts as skipped and returns 0, so playback goes on with
    // the next sample.
    for (uint32_t sdi : s->protection.locked_sdi) {
        if (sdi == sample->sample_description_index) {
            ++s->skipped;
            return 0;
        }
    }
    ++s->checked;
    return sink_sample_ready(s->validator, sample, payload);
}

// One line for the stream: encrypted, and what was therefore not done.
void report_locked(const locked_sink_t& s)
{
    std::string who = "track_ID " + std::to_string(s.track_ID);
    if (s.track_ID == 0 && !s.name.empty()) {
        who = "stream '" + s.name + "'";
    }
    std::string why;
    if (s.protection.unknown_scheme) {
        why = "is encrypted with a protection scheme that is not decrypted here";
    } else {
        char kid[33];
        // Two hex digits per key byte: each snprintf writes two digits and a terminator that the
        // next call overwrites, leaving 32 digits and a final terminator in 33 bytes.
        for (int k = 0; k < 16; ++k) {
            std::snprintf(kid + 2 * k, 3, "%02x", s.protection.kid[k]);
        }
        why = std::string("is encrypted (key_id ") + kid + ") and no key was given for it";
    }
    // A stream with no samples at all also gets the first warning: 0 skipped and 0 checked still
    // count as not checked.
    if (s.skipped != 0 || s.checked == 0) {
        sv_report("WARNING: %s %s: its samples were not checked and no elementary stream was written.", who.c_str(),
                  why.c_str());
    } else {
        sv_report("WARNING: %s %s: none of its samples used its encrypted sample entries and all were checked, "
                  "but no elementary stream was written.",
                  who.c_str(), why.c_str());
    }
}

// Destroys the validator before reporting, and the unique_ptr frees the wrapper on return.
void locked_destroy(es_sink_t* sink)
{
    std::unique_ptr<locked_sink_t> s(static_cast<locked_sink_t*>(sink));
    sink_destroy(s->validator);
    report_locked(*s);
    // Every sample reached the validator: the stream was checked after all.
    if (s->entry != nullptr && s->skipped == 0 && s->checked != 0) {
        s->entry->checked = true;
        s->entry->not_checked_reason.clear();
    }
}

// Wraps the validator (ownership passes, also on failure); null when memory is short.
es_sink_t* locked_sink_new(es_sink_t* validator, uint32_t track_ID, const char* name,
                           const stream_protection_t& protection, report_stream* entry)
{
    // new (std::nothrow) yields null instead of throwing; the validator is then destroyed here,
    // since ownership has already passed.
    std::unique_ptr<locked_sink_t> s(new (std::nothrow) locked_sink_t());
    if (!s) {
        sink_destroy(validator);
        return nullptr;
    }
    s->validator = validator;
    // The three callbacks route through this wrapper, and the validator is reached only from them.
    s->sample_entry = locked_sample_entry;
    s->sample_ready = locked_sample_ready;
    s->destroy = locked_destroy;
    s->track_ID = track_ID;
    s->name = name != nullptr ? name : "";
    s->protection = protection;
    s->entry = entry;
    return s.release();
}

// The validator for a track, by handler and codec (after the original-format
// replacement of protected entries); the first matching row wins.
enum class validator_kind { h264, hevc, lm_el, vxp, ac4, adts, generic };

// generic_only overrides every row. For example, 'hvc1' under a 'soun' handler matches no row and
// becomes generic, while 'lmav' matches lm_el under any handler, which is why set_one_track
// rejects non-video handlers itself.
validator_kind choose_validator(const mp4d_stream_info_t& info, bool generic_only)
{
    const mp4d_fourcc_t& h = info.hdlr;
    const mp4d_fourcc_t& c = info.codec;
    const bool vide = MP4D_FOURCC_EQ(h, "vide");
    const bool soun = MP4D_FOURCC_EQ(h, "soun");
    if (generic_only) {
        return validator_kind::generic;
    }
    if (vide && codec_in(c, {"avc1", "H264"})) {
        return validator_kind::h264;
    }
    if (vide && codec_in(c, {"hvc1", "hev1", "HEVC"})) {
        return validator_kind::hevc;
    }
    if (codec_in(c, {"lmav", "lmhe"})) {
        return validator_kind::lm_el;
    }
    if (soun && codec_in(c, {"ec-3", "EC-3"})) {
        return validator_kind::vxp;
    }
    if (soun && codec_in(c, {"ac-4", "AC-4"})) {
        return validator_kind::ac4;
    }
    // AAC is also accepted under a 'url ' handler.
    if ((soun || MP4D_FOURCC_EQ(h, "url ")) && codec_in(c, {"mp4a", "AACL"})) {
        return validator_kind::adts;
    }
    return validator_kind::generic;
}

}  // namespace

std::string masked_key_list(const char* keys)
{
    return key_list_masked(keys);
}

int parse_keys(const char* all_keys, std::vector<player_key_t>* out)
{
    std::vector<player_key_t> keys;
    const key_list_result_t r = key_list_parse(all_keys, &keys);
    // The key IDs of the entries read, then what ended the list. Only the
    // masked text reaches the console.
    for (const player_key_t& pair : keys) {
        report_printf("key_id = ");
        for (unsigned char b : pair.kid) {
            report_printf("%02x", b);
        }
        report_printf("\n");
        // out receives the entries read even when the list then fails; hand_over_keys uses them
        // only when 0 is returned.
        if (out != nullptr) {
            out->push_back(pair);
        }
    }
    // The masked list is built only when an error message needs it.
    const std::string shown = r.error == KEY_LIST_OK ? std::string() : masked_key_list(all_keys);
    switch (r.error) {
    case KEY_LIST_OK:
        return 0;
    case KEY_LIST_COMMA_EXPECTED:
        check_failed(VLR_SRC_PATH, __LINE__, "keys[0] == ','", "Failed to parse decryption keys '%s', ',' expected",
                     shown.c_str());
        return 1;
    case KEY_LIST_PREMATURE_END:
        check_failed(VLR_SRC_PATH, __LINE__, "strlen(keys) >= 32 + 1 + 32",
                     "Premature end of decryption key spec: '%s'", shown.c_str());
        return 1;
    case KEY_LIST_COLON_EXPECTED:
        check_failed(VLR_SRC_PATH, __LINE__, "keys[32] == ':'",
                     "Failed to parse decryption keys '%s', remaining '%s', expected ':'", shown.c_str(),
                     shown.c_str() + r.offset);
        return 1;
    case KEY_LIST_BAD_DIGIT:
        // Only the offending character is printed here, with no key text.
        check_failed(VLR_SRC_PATH, __LINE__, "0", "Illegal character: '%c', hex digit expected", r.bad_char);
        return 1;
    }
    // Any other result value counts as a failure.
    return 1;
}

int hand_over_keys(const char* all_keys, player_t* player)
{
    std::vector<player_key_t> keys;
    const int err = parse_keys(all_keys, &keys);
    if (err != 0) {
        return err;
    }
    // Keys are handed over in list order; the first refused key stops the loop with its result,
    // and the earlier keys stay set.
    for (const player_key_t& k : keys) {
        const int err_key = player_decryption_key(player, k.kid, k.key);
        if (err_key != 0) {
            return err_key;
        }
    }
    return 0;
}

// Scans every sample description of an audio or video stream. Method 1 with a matching key ID
// among the player's keys can be decrypted; any other non-zero method, or a missing key, locks
// that description. For example, entry 1 clear, entry 2 method 1 with its key and entry 3 method 1
// without one give locked_sdi {3} with entry 3's key ID.
stream_protection_t stream_protection(movie_t* movie, uint32_t i, uint32_t b, const player_t* player)
{
    stream_protection_t p;
    mp4d_stream_info_t info;
    movie_string_t name;
    // A stream whose information cannot be read returns p as it was constructed.
    if (movie->get_stream_info(movie, i, b, &info, &name) != 0) {
        return p;
    }
    if (!MP4D_FOURCC_EQ(info.hdlr, "soun") && !MP4D_FOURCC_EQ(info.hdlr, "vide")) {
        return p;  // the player decrypts audio and video entries only
    }
    for (uint32_t k = 1; k <= info.num_sample_descriptions; ++k) {
        mp4d_sampleentry_t se;
        if (movie->get_sampleentry(movie, i, b, k, &se) != 0) {
            // An unreadable sample description ends the scan with what was found so far.
            break;
        }
        const uint32_t method = se.crypt_info.default_isProtected;
        if (method == 0) {
            continue;  // clear, or its track encryption box says so
        }
        p.encrypted = true;
        bool have_key = false;
        if (method == 1 && player != nullptr) {
            for (const player_key_t& key : player->decrypt_info.keys) {
                // Compares all 16 key-ID bytes against every given key.
                have_key = have_key || std::memcmp(key.kid, se.crypt_info.default_KID, 16) == 0;
            }
        }
        if (have_key) {
            continue;
        }
        // The first locked description alone sets unknown_scheme and the key ID shown in the
        // warning.
        if (p.locked_sdi.empty()) {
            p.unknown_scheme = method != 1;
            std::memcpy(p.kid, se.crypt_info.default_KID, 16);
        }
        p.locked_sdi.push_back(k);
    }
    return p;
}

int set_one_track(quillon_options_t* options, movie_t* movie, uint32_t i, uint32_t b, int is_uv)
{
    mp4d_stream_info_t info;
    bool skip = false;
    movie_string_t stream_name;
    // The report's current entry is taken as this stream's entry; it is null when no report is
    // written.
    report_stream* entry = options->report != nullptr ? options->report->current() : nullptr;
    uint32_t unreadable = 0;
    int err = track_report(movie, i, b, &info, &skip, &stream_name, entry, &unreadable);
    if (skip && entry != nullptr) {
        not_checked(entry, "codec not validated");
    }
    // unreadable is non-zero only when a sample description failed, so other track_report errors
    // go to the plain return below.
    if (err != 0 && unreadable != 0) {
        // A sample description the demuxer cannot read: a stream that would
        // only be copied is not checked; one whose codec is validated fails.
        const char codec[5] = {static_cast<char>(info.codec[0]), static_cast<char>(info.codec[1]),
                               static_cast<char>(info.codec[2]), static_cast<char>(info.codec[3]), '\0'};
        if (choose_validator(info, options->generic_es_only != 0) == validator_kind::generic) {
            sv_report("WARNING: track_ID %u: sample description %u ('%s') cannot be read (result %d): the stream was "
                      "not checked.",
                      info.track_id, unreadable, codec, err);
            not_checked(entry, "sample description cannot be read");
            return 0;
        }
        check_failed(VLR_SRC_PATH, __LINE__, "err_se == 0", "track_ID %u: sample description %u ('%s') cannot be read (result %d)",
                     info.track_id, unreadable, codec, err);
        return err;
    }
    if (err != 0 || skip) {
        return err;
    }
    const char* name = stream_name ? stream_name.get() : nullptr;
    // The validator name is the sanitised stream name, then '_' and the bit-rate index. For
    // example, name "video" at b = 2 gives "video_2", and no name gives "_2".
    char validator_name[256];
    // The outputs are named after the stream: a manifest's stream name must
    // not lead out of the output folder.
    std::snprintf(validator_name, sizeof(validator_name), "%s_%u",
                  name != nullptr ? safe_output_name(name).c_str() : "", b);

    player_t* player = static_cast<player_t*>(options->player);
    fragment_reader_t* reader = nullptr;
    // With skip_track_setup set, no validator is attached; only the sample printer below may still
    // be set up.
    if (!options->skip_track_setup) {
        const mp4d_fourcc_t& c = info.codec;
        const bool vide = MP4D_FOURCC_EQ(info.hdlr, "vide");
        const char* folder = options->output_folder;
        // Samples that stay encrypted are neither checked nor written.
        const stream_protection_t protection = stream_protection(movie, i, b, player);
        // A locked stream writes no elementary stream even when output is enabled.
        const int no_output = options->disable_es_output || protection.locked() ? 1 : 0;
        es_sink_t* validator = nullptr;
        const validator_kind kind = choose_validator(info, options->generic_es_only != 0);
        switch (kind) {
        case validator_kind::h264:
            err = h264_validator_new(&validator, info.track_id, validator_name, folder, no_output);
            break;
        case validator_kind::hevc:
            err = hevc_validator_new(&validator, info.track_id, validator_name, folder, 0, no_output);
            break;
        case validator_kind::lm_el: {
            // Both problems are reported before failing with 1, and no validator exists yet that
            // would need destroying.
            if (!vide || !info.video_header_present) {
                if (!vide) {
                    sv_report("ERROR: Mismatch handler type with codec type.");
                }
                if (!info.video_header_present) {
                    sv_report("ERROR: There's no 'vmhd' box within this video track.");
                }
                return 1;
            }
            char codec[5] = {static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2]),
                             static_cast<char>(c[3]), '\0'};
            err = lm_el_validator_new(&validator, info.track_id, validator_name, codec, folder, no_output);
            break;
        }
        case validator_kind::vxp:
            // The fifth argument is 0 when is_uv is set and 1 otherwise.
            err = vxp_validator_new(&validator, info.track_id, validator_name, folder, is_uv ? 0 : 1, no_output);
            break;
        case validator_kind::ac4:
            err = ac4_validator_new(&validator, info.track_id, validator_name, folder, no_output);
            break;
        case validator_kind::adts:
            err = adts_validator_new(&validator, info.track_id, validator_name, folder, no_output);
            break;
        case validator_kind::generic:
            not_checked(entry, k_generic_reason);
            err = es_validator_new(&validator, info.track_id, validator_name, folder, no_output);
            break;
        }
        if (err != 0) {
            return err;
        }
        if (protection.locked()) {
            // A codec validator that got every sample after all makes the
            // stream checked again; a copied stream stays unchecked.
            not_checked(entry, "encrypted");
            // Only codec validators pass the report entry to the wrapper, so a generic stream is
            // never marked checked again. The wrapper takes ownership of the validator even when
            // it fails.
            validator = locked_sink_new(validator, info.track_id, name, protection,
                                        kind == validator_kind::generic ? nullptr : entry);
            VLR_CHECK_TEXT(validator != nullptr, "validator != NULL", 1, "Allocation failure");
        }
        err = movie->fragment_stream_new(movie, i, name, b, &reader);
        if (err != 0) {
            // The validator is still owned here, so it is destroyed when no reader could be made.
            sink_destroy(validator);
            return err;
        }
        // Decryption is on: the player decrypts the entries whose key was given.
        err = player_set_track(player, info.track_id, name, b, movie, reader, validator, 1);
        if (err != 0) {
            return err;
        }
    }
    // The printer is a further track on the same player with its own sink; a reader is opened for
    // it only when set-up above made none.
    if (options->print_samples) {
        es_sink_t* printer = nullptr;
        err = sample_print_new(&printer, info.time_scale, info.track_id, name);
        if (err != 0) {
            return err;
        }
        fragment_reader_t* print_reader = nullptr;
        if (reader == nullptr) {
            err = movie->fragment_stream_new(movie, i, name, b, &print_reader);
            if (err != 0) {
                sink_destroy(printer);
                return err;
            }
        }
        err = player_set_track(player, info.track_id, name, b, movie, print_reader, printer, 1);
    }
    return err;
}

// Prints the HDR-video configuration, then checks the brands, the shared sync table and the boxes
// each coding name needs. Returns false when any check failed, and sets *fatal only for an unknown
// sample entry name.
bool lumo_stream_checks(const quillon_data_t* data, const mp4d_sampleentry_t* entry, uint32_t sync_count,
                        const uint32_t* sync_table, bool* fatal)
{
    *fatal = false;
    // The HDR-video configuration fields as this report reads them from the
    // first five bytes of "lmcC"/"lmvC" (all 0 without the box).
    lumo_config_t cfg{};
    if (entry->hdr_dsi != nullptr && entry->hdr_dsi_size > 0) {
        unsigned char b[5] = {};
        // Up to five bytes are copied and the rest stay 0. For example, b[2] = 0x10 gives profile
        // 8, and b[3] = 0x37 gives level 6 with rpu, el and bl all present.
        std::memcpy(b, entry->hdr_dsi, entry->hdr_dsi_size < 5 ? static_cast<size_t>(entry->hdr_dsi_size) : 5);
        cfg.lm_version_major = b[0];
        cfg.lm_version_minor = b[1];
        cfg.lm_profile = b[2] >> 1;
        cfg.lm_level = b[3] >> 3;
        cfg.rpu_present_flag = (b[3] & 4) ? 1 : 0;
        cfg.el_present_flag = (b[3] & 2) ? 1 : 0;
        cfg.bl_present_flag = b[3] & 1;
        cfg.lm_bl_signal_compatibility_id = b[4] >> 4;
    }
    const uint32_t profile = cfg.lm_profile;
    const uint32_t level = cfg.lm_level;
    // Values beyond the name tables print as "unknown".
    const char* profile_name = "unknown";
    // Profile 8 is named by its compatibility ID, 1 to 5, through its own table; other IDs stay
    // "unknown".
    if (profile == 8) {
        if (cfg.lm_bl_signal_compatibility_id >= 1 && cfg.lm_bl_signal_compatibility_id <= 5) {
            profile_name = lm_profile_8_table_s[cfg.lm_bl_signal_compatibility_id - 1];
        }
    } else if (profile < 10) {
        profile_name = lm_profile_table_s[profile];
    }
    const char* level_name = level < 10 ? lm_level_table_s[level] : "unknown";
    logout(0, "======================================= Lumo Stream Info====================================\n");
    // "0%d" puts a literal 0 before the number, so profile 5 prints as "(05)".
    logout(0, "Lumo stream profile    : %s (0%d) \n", profile_name, static_cast<int>(profile));
    logout(0, "Lumo stream level      : %s (0%d) \n", level_name, static_cast<int>(level));
    logout(0, "Lumo stream version_major    : %d\n", static_cast<int>(cfg.lm_version_major));
    logout(0, "Lumo stream version_minor    : %d\n", static_cast<int>(cfg.lm_version_minor));
    logout(0, "Lumo stream rpu_present      : %s\n", cfg.rpu_present_flag ? "Yes" : "No");
    logout(0, "Lumo stream el_present       : %s\n", cfg.el_present_flag ? "Yes" : "No");
    logout(0, "Lumo stream bl_present       : %s\n", cfg.bl_present_flag ? "Yes" : "No");
    logout(0, "Lumo stream bl_compatible_id : %d\n", static_cast<int>(cfg.lm_bl_signal_compatibility_id));
    std::fflush(stdout);

    bool failed = false;
    // Brands are matched as substrings of the brand texts.
    if (std::strstr(data->compatible_brands, "vlr1") == nullptr) {
        lumo_error("ERROR: Velor vision stream should have compatible brand 'vlr1' ", &failed);
    }
    if (std::strstr(data->major_brand, "mp4") == nullptr && std::strstr(data->major_brand, "iso") == nullptr) {
        lumo_error("ERROR: Velor vision stream should have major brand 'mp4*' or 'iso*' ", &failed);
    }
    const std::vector<uint32_t>& ref = data->ref_sync;
    // Stream 0's recorded sync table must be a prefix of this stream's table: equal in its first
    // ref.size() entries, with more entries allowed here.
    if (!ref.empty()) {
        const bool same = sync_count >= ref.size() && sync_table != nullptr &&
                          std::equal(ref.begin(), ref.end(), sync_table);
        if (!same) {
            lumo_error("ERROR: Velor vision dual track stream should have the same 'stss' ", &failed);
        }
    }
    const unsigned char* t = lm_coding_name(entry);
    const bool is_lmav = MP4D_FOURCC_EQ(t, "lmav");
    const bool is_lmhe = MP4D_FOURCC_EQ(t, "lmhe");
    const bool is_hvc = MP4D_FOURCC_EQ(t, "hvc1") || MP4D_FOURCC_EQ(t, "hev1");
    const bool is_avc1 = MP4D_FOURCC_EQ(t, "avc1");
    // An even profile with an 'lmav' or 'lmhe' entry needs a dependency on another track.
    if ((is_lmav || is_lmhe) && profile % 2 == 0 && entry->dependent_track_id == 0) {
        lumo_error("ERROR: Velor vision dual track, EL track should have 'tref' box with 'vdep' ", &failed);
    }
    if ((is_hvc || is_lmhe) && !entry->has_hvcC) {
        lumo_error("ERROR: Velor vision single track, missing 'hvcC' box! ", &failed);
    }
    // hvcE is needed for 'hvc1'/'hev1' unless the profile is 8, and for 'lmhe' only at profile 3;
    // the avcE rule below mirrors this with profiles 9 and 1.
    if ((is_hvc && !entry->has_hvcE && profile != 8) || (is_lmhe && profile == 3 && !entry->has_hvcE)) {
        lumo_error("ERROR: Velor vision single track, missing hvcE 'box'! ", &failed);
    }
    if ((is_avc1 || is_lmav) && !entry->has_avcC) {
        lumo_error("ERROR: Velor vision single track, missing 'avcC' box! ", &failed);
    }
    if ((is_avc1 && !entry->has_avcE && profile != 9) || (is_lmav && profile == 1 && !entry->has_avcE)) {
        lumo_error("ERROR: Velor vision single track, missing avcE 'box'! ", &failed);
    }
    bool known = false;
    for (const char* name : {"avc1", "hvc1", "hev1", "lmav", "lma1", "lmhe", "lmh1"}) {
        known = known || MP4D_FOURCC_EQ(t, name);
    }
    // Only an unknown name is fatal; the caller fails the stream on either result.
    if (!known) {
        lumo_error("ERROR: Velor vision stream, sample entry name is not correct! ", &failed);
        *fatal = true;
    }
    return !failed;
}

// Each stream gets its own player, and finish destroys it and clears options.player on every
// return after the player exists.
stream_verdict_t validate_stream(quillon_data_t* data, movie_t* movie, uint32_t i, uint32_t b, uint32_t stream_count)
{
    quillon_options_t& options = data->options;
    player_t* player = nullptr;
    int err = player_new(&player);
    if (err != 0) {
        return {err, false};
    }
    options.player = player;
    auto finish = [&](int end_run, bool passed) {
        player_destroy(&player);
        options.player = nullptr;
        return stream_verdict_t{end_run, passed};
    };
    // Keys go to the player before set-up, because stream_protection reads them to decide which
    // entries stay locked.
    err = hand_over_keys(options.keys, player);
    if (err != 0) {
        return finish(err, false);
    }
    // A stream whose set-up failed was not validated, whatever the result.
    err = set_one_track(&options, movie, i, b, options.input_class.ultraviolet ? 1 : 0);
    if (err != 0) {
        // A set-up failure does not end the run: end_run stays 0, and the result and step go into
        // the verdict.
        stream_verdict_t v = finish(0, false);
        v.result = err;
        v.failed_step = "set up";
        return v;
    }
    err = player_play_fragments(player, options.start_fragment);
    // Findings after the playback belong to no sample.
    findings_place().sample = -1;
    findings_place().offset = -1;

    player_stream_t* ps = player->streams.empty() ? nullptr : player->streams[0].get();
    const mp4d_sampleentry_t* first_entry =
        (ps != nullptr && ps->sample_entry_count > 0) ? &ps->sample_entries[0].entry : nullptr;
    // Stream 0's sync table is kept for the dual-track check of later streams, but only with at
    // least two streams and an AVC or HEVC first entry; it is recorded even when playback failed.
    if (i == 0 && ps != nullptr && stream_count >= 2 && first_entry != nullptr &&
        (MP4D_FOURCC_EQ(first_entry->dsi_type, "avcC") || MP4D_FOURCC_EQ(first_entry->dsi_type, "hvcC"))) {
        const uint32_t count = ps->stream.sync_table != nullptr ? ps->stream.sync_count : 0;
        data->ref_sync.assign(ps->stream.sync_table, ps->stream.sync_table + count);
    }
    if (err != 0) {
        // A playback result of 2 still counts as passed, though the result and step are recorded.
        stream_verdict_t v = finish(0, err == 2);
        v.result = err;
        v.failed_step = "played to its end";
        return v;
    }
    // Stream checks by input kind: the manifest checks the driver chose for
    // it, else the HDR-video checks of a local file.
    if (data->manifest_checks != nullptr) {
        bool failed = false;
        // A non-zero end_run from the manifest checks ends the run with the stream failed.
        const int end_run = data->manifest_checks->stream_checks(movie, i, data->bitrate_index, first_entry, &failed);
        if (end_run != 0) {
            return finish(end_run, false);
        }
        return finish(0, !failed);
    }
    const bool local_file = options.input_class.kind == input_kind_t::local_file;
    // Only a local file whose first entry has 'lmcC' or 'lmvC' gets the HDR-video checks; any
    // other stream that got this far passes.
    if (local_file && first_entry != nullptr && (first_entry->has_lmcC || first_entry->has_lmvC)) {
        bool fatal = false;
        const bool passed =
            lumo_stream_checks(data, first_entry, ps->stream.sync_count, ps->stream.sync_table, &fatal);
        return finish(0, passed && !fatal);
    }
    return finish(0, true);
}
