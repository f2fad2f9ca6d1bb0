/*
 * Prints the validator's console reports of a movie, its tracks and the top-level boxes of a local
 * file, and fills a report_stream entry for each track. movie_report and track_report read through
 * the movie_t callbacks. track_report first describes the stream, then walks every sample
 * description from index 1, printing each one and feeding only the first to the report entry.
 * codec_string builds a codec string from the first bytes of an entry's configuration box.
 * pdin_report, bloc_report, moov_report and handle_metadata read the demuxer directly and print
 * what it returns, and moov_report ends by calling handle_metadata.
 */
#include "quillon_report.h"

#include "ac4_dsi.h"
#include "es_aac.h"
#include "es_esds.h"
#include "es_param_sets.h"
#include "md_sink.h"
#include "quillon_types.h"
#include "run_report.h"
#include "util.h"
#include "vlr_handle.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define VLR_SRC_PATH "src/quillon"

namespace {

// The four-letter metadata types that handle_metadata asks the demuxer for, in this order; each is
// exactly four characters, which the packing there relies on.
constexpr const char* k_metadata_types[] = {"cfmd", "ainf", "mdir", "vlrt", "vlrf", "vlrk", "vlrm"};

bool codec_is(const mp4d_fourcc_t& codec, const char* type)
{
    return MP4D_FOURCC_EQ(codec, type);
}

// The first field bytes as text: the last byte of the field becomes the
// terminator, so at most length - 1 characters up to the first zero. An
// empty field prints as an empty text.
std::string bloc_text(const unsigned char* field, uint64_t length)
{
    // A zero length returns here, before text[n - 1] would index below the buffer.
    if (field == nullptr || length == 0) {
        return std::string();
    }
    char text[512];
    // Fields longer than the buffer are cut to 512 bytes, so at most 511 characters print. For
    // example, the 5-byte field "abc\0x" gives "abc" and the 5-byte field "abcde" gives "abcd".
    const size_t n = length < sizeof(text) ? static_cast<size_t>(length) : sizeof(text);
    std::memcpy(text, field, n);
    text[n - 1] = '\0';
    return std::string(text);
}

// Prints one sample entry under its 0-based number k. The demuxer packs audio and video fields
// into shared members, so the handler alone decides which names print, and an entry of any other
// handler prints only the handler.
void print_sample_entry(uint32_t k, const mp4d_fourcc_t& hdlr, const mp4d_sampleentry_t& se)
{
    const bool audio = MP4D_FOURCC_EQ(hdlr, "soun");
    const bool video = MP4D_FOURCC_EQ(hdlr, "vide");
    if (!audio && !video) {
        logout(1, "    Unknown handler %c%c%c%c\n", hdlr[0], hdlr[1], hdlr[2], hdlr[3]);
        return;
    }
    logout(1, "    Sample entry #%u: data_reference_index = %u\n", k, se.data_reference_index);
    if (audio) {
        logout(1, "    Sample entry #%u: channelcount = %u\n", k, se.channelcount_width);
        logout(1, "    Sample entry #%u: samplerate = %u\n", k, se.samplerate_depth);
    } else {
        logout(1, "    Sample entry #%u: width = %u\n", k, se.channelcount_width);
        logout(1, "    Sample entry #%u: height = %u\n", k, se.samplesize_height);
        logout(1, "    Sample entry #%u: compressorname = %s\n", k, se.compressorname);
        logout(1, "    Sample entry #%u: par_present = %d\n", k, static_cast<int32_t>(se.flags_aspect));
        logout(1, "    Sample entry #%u: par_hspacing = %u\n", k, se.version_hspacing);
        logout(1, "    Sample entry #%u: par_vspacing = %u\n", k, se.vspacing);
    }
    // An all-zero dsi_type means the entry has no decoder configuration box, so neither its type
    // nor its bytes are printed; the byte loop also stops at once on a null dsi.
    const bool has_dsi = (se.dsi_type[0] | se.dsi_type[1] | se.dsi_type[2] | se.dsi_type[3]) != 0;
    if (has_dsi) {
        logout(1, "    Sample entry #%u: dsi_type = %c%c%c%c\n", k, se.dsi_type[0], se.dsi_type[1], se.dsi_type[2],
               se.dsi_type[3]);
        logout(1, "    Sample entry #%u: dsi = ", k);
        for (uint64_t b = 0; b < se.dsi_size && se.dsi != nullptr; ++b) {
            logout(1, "%02x", se.dsi[b]);
        }
        logout(1, "\n");
    }
}

void print_protection(uint32_t k, const mp4d_sampleentry_t& se)
{
    logout(1, "    Sample entry #%u: crypt.method = %u\n", k, se.crypt_info.default_isProtected);
    logout(1, "    Sample entry #%u: crypt.iv_size = %u\n", k, se.crypt_info.default_IV_size);
    logout(1, "    Sample entry #%u: crypt.key_id = ", k);
    for (unsigned char b : se.crypt_info.default_KID) {
        logout(1, "%02x", b);
    }
    logout(1, "\n");
}


// Exactly four bytes are taken and t needs no terminator; a zero byte inside them is kept in the
// string.
std::string fourcc_text(const unsigned char* t)
{
    return std::string(reinterpret_cast<const char*>(t), 4);
}

// The AudioSpecificConfig's object type inside an "esds" payload of MPEG-4
// audio (objectTypeIndication 0x40); 0 when the payload does not lead to one.
uint32_t esds_audio_object_type(const unsigned char* dsi, uint64_t size)
{
    es_esds_t esds;
    if (es_esds_parse(dsi, size, &esds) != ES_ESDS_OK || esds.objectTypeIndication != 0x40) {
        return 0;
    }
    es_asc_t asc;
    es_asc_parse(esds.dsi, esds.dsi_size, &asc);
    // The object type is returned only when the AudioSpecificConfig parse got at least as far as
    // that field.
    return asc.extent >= ES_ASC_OBJECT_TYPE ? asc.audio_object_type : 0;
}

std::string hevc_codec_string(const char* name, const unsigned char* c, uint64_t size)
{
    // The 13 bytes cover the HEVCDecoderConfigurationRecord up to general_level_idc. Byte 1 holds
    // profile space (2 bits), tier flag (1 bit) and profile idc (5 bits), bytes 2 to 5 hold the
    // compatibility flags big-endian, bytes 6 to 11 the constraint flags and byte 12 the level.
    if (c == nullptr || size < 13) {
        return std::string();
    }
    const uint32_t compat = (uint32_t(c[2]) << 24) | (uint32_t(c[3]) << 16) | (uint32_t(c[4]) << 8) | c[5];
    return es_hevc_codec_string(name, c[1] >> 6, (c[1] >> 5) & 1u, c[1] & 0x1Fu, compat, c + 6, c[12]);
}

void set_fourcc(report_stream* entry, const char* key, const unsigned char* t)
{
    // An all-zero code is left out of the report rather than written as four zero characters.
    if ((t[0] | t[1] | t[2] | t[3]) != 0) {
        entry->set(key, fourcc_text(t));
    }
}

// What the stream is, from its information and first sample entry.
void describe_stream(report_stream* entry, const mp4d_stream_info_t& info, const char* name,
                     const unsigned char stored_codec[4])
{
    entry->set("track_ID", static_cast<int64_t>(info.track_id));
    if (name != nullptr) {
        entry->set("name", std::string(name));
    }
    set_fourcc(entry, "handler", info.hdlr);
    set_fourcc(entry, "codec", stored_codec);
    // A zero language code leaves the key out.
    if (info.language != 0) {
        char letters[4];
        md_language_letters(info.language, letters);
        entry->set("language", std::string(letters));
    }
    entry->set("time_scale", static_cast<int64_t>(info.time_scale));
    entry->set("duration", static_cast<int64_t>(info.duration));
    entry->set("sample_entries", static_cast<int64_t>(info.num_sample_descriptions));
    // Preset to false here; track_report turns it true when it finds a protected audio or video
    // entry, so this must run before its sample-entry loop.
    entry->set("encrypted", false);
}

// Fills the report from the first sample entry. A protected 'enca'/'encv' entry is described by
// its original format, so an 'encv' entry wrapping 'avc1' yields the avc1 codec string.
void describe_sample_entry(report_stream* entry, const mp4d_stream_info_t& info, const mp4d_sampleentry_t& se,
                           const unsigned char stored_codec[4])
{
    const bool audio = MP4D_FOURCC_EQ(info.hdlr, "soun");
    const bool video = MP4D_FOURCC_EQ(info.hdlr, "vide");
    const bool protected_entry = MP4D_FOURCC_EQ(stored_codec, "enca") || MP4D_FOURCC_EQ(stored_codec, "encv");
    const unsigned char* format = protected_entry ? se.original_format : stored_codec;
    if (protected_entry) {
        set_fourcc(entry, "original_format", se.original_format);
    }
    const std::string cs = codec_string(format, se);
    if (!cs.empty()) {
        entry->set("codec_string", cs);
    }
    if (audio) {
        entry->set("channels", static_cast<int64_t>(se.channelcount_width));
        entry->set("sample_rate", static_cast<int64_t>(se.samplerate_depth));
    } else if (video) {
        entry->set("width", static_cast<int64_t>(se.channelcount_width));
        entry->set("height", static_cast<int64_t>(se.samplesize_height));
    }
    // Profile and level come from bytes 2 and 3 of 'lmcC'/'lmvC', read as lumo_stream_checks reads
    // them. For example, byte 2 = 0x10 gives profile 8 and byte 3 = 0x37 gives level 6; fewer than
    // four bytes leave both out.
    if ((se.has_lmcC || se.has_lmvC) && se.hdr_dsi != nullptr && se.hdr_dsi_size >= 4) {
        entry->set("hdr_profile", static_cast<int64_t>(se.hdr_dsi[2] >> 1));
        entry->set("hdr_level", static_cast<int64_t>(se.hdr_dsi[3] >> 3));
    }
}

}  // namespace

std::string codec_string(const unsigned char format[4], const mp4d_sampleentry_t& se)
{
    const unsigned char* c = se.dsi;
    // A null dsi counts as empty, so the size checks below also reject a missing configuration.
    const uint64_t size = c != nullptr ? se.dsi_size : 0;
    char text[64];
    if (MP4D_FOURCC_EQ(format, "avc1") || MP4D_FOURCC_EQ(format, "avc3")) {
        // In avcC, byte 1 is the profile, byte 2 the compatibility flags and byte 3 the level,
        // hence the four-byte minimum.
        if (!MP4D_FOURCC_EQ(se.dsi_type, "avcC") || size < 4) {
            return std::string();
        }
        return es_avc_codec_string(fourcc_text(format).c_str(), c[1], c[2], c[3]);
    }
    if (MP4D_FOURCC_EQ(format, "hvc1") || MP4D_FOURCC_EQ(format, "hev1")) {
        return MP4D_FOURCC_EQ(se.dsi_type, "hvcC") ? hevc_codec_string(fourcc_text(format).c_str(), c, size)
                                                  : std::string();
    }
    if (MP4D_FOURCC_EQ(format, "mp4a")) {
        // Only an 'esds' box is parsed. Any other configuration, or an object type of 0, gives no
        // string; object type 2 prints "mp4a.40.2".
        const uint32_t aot = MP4D_FOURCC_EQ(se.dsi_type, "esds") ? esds_audio_object_type(c, size) : 0;
        if (aot == 0) {
            return std::string();
        }
        std::snprintf(text, sizeof(text), "mp4a.40.%u", aot);
        return text;
    }
    if (MP4D_FOURCC_EQ(format, "ec-3") || MP4D_FOURCC_EQ(format, "ac-3")) {
        // AC-3 and E-AC-3 strings are just the coding name, and no configuration is read for them.
        return fourcc_text(format);
    }
    if (MP4D_FOURCC_EQ(format, "ac-4") && MP4D_FOURCC_EQ(se.dsi_type, "dac4") && size > 0) {
        // Without a first presentation only the coding name is known.
        const ac4_codec_values_t values = ac4_codec_values_of_dsi(c, size);
        return values.has_presentation ? ac4_codec_string(values) : std::string("ac-4");
    }
    return std::string();
}

int movie_report(movie_t* movie)
{
    mp4d_movie_info_t mi;
    // A failing get_movie_info result is returned before anything prints.
    const int err = movie->get_movie_info(movie, &mi);
    if (err != 0) {
        return err;
    }
    logout(0, "======================================== Movie Info ========================================\n");
    // The duration is printed as a fraction of the time scale, not divided out.
    logout(0, "moov: duration = (%lu / %u) s\n", static_cast<unsigned long>(mi.duration), mi.time_scale);
    logout(0, "      num streams = %u\n", mi.num_tracks);
    return 0;
}

int track_report(movie_t* movie, uint32_t i, uint32_t bitrate, mp4d_stream_info_t* info, bool* skip_stream,
                 movie_string_t* name_out, report_stream* entry, uint32_t* unreadable_entry)
{
    *skip_stream = false;
    if (unreadable_entry != nullptr) {
        *unreadable_entry = 0;
    }
    movie_string_t own_name;
    movie_string_t& name = name_out != nullptr ? *name_out : own_name;
    int err = movie->get_stream_info(movie, i, bitrate, info, &name);
    if (err != 0) {
        return err;
    }
    const uint32_t id = info->track_id;
    // This copy of the stored codec is needed because the loop below overwrites info->codec with
    // the original format of protected entries, while the report still has to see that the entry
    // was protected.
    const mp4d_fourcc_t stored_codec = {info->codec[0], info->codec[1], info->codec[2], info->codec[3]};
    if (entry != nullptr) {
        describe_stream(entry, *info, name ? name.get() : nullptr, stored_codec);
    }
    if (id == 0) {
        logout(1, "track_ID 0: name = '%s'\n", name ? name.get() : "");
    }
    // Only flag bits 1, 2 and 4 are printed by name.
    logout(1, "track_ID %u: flags = 0x%x (%s%s%s)\n", id, info->flags, (info->flags & 1) ? "enabled " : " ",
           (info->flags & 2) ? "in_movie " : " ", (info->flags & 4) ? "in_preview" : "");
    logout(1, "track_ID %u: time_scale = %u / s\n", id, info->time_scale);
    logout(1, "track_ID %u: media_dur = %lu\n", id, static_cast<unsigned long>(info->duration));
    logout(1, "track_ID %u: media_lang = %u\n", id, info->language);
    logout(1, "track_ID %u: hdlr = %c%c%c%c\n", id, info->hdlr[0], info->hdlr[1], info->hdlr[2], info->hdlr[3]);
    logout(1, "track_ID %u: codec = %c%c%c%c\n", id, info->codec[0], info->codec[1], info->codec[2], info->codec[3]);
    logout(1, "track_ID %u: num_dsi = %u\n", id, info->num_sample_descriptions);
    logout(1, "track_ID %u: tkhd_width = %u\n", id, info->width);
    logout(1, "track_ID %u: tkhd_height = %u\n", id, info->height);
    if ((info->flags & 1) == 0) {
        logout(1, "Warning: stream track is disabled!\n");
    }
    // Streams of these codecs stop after the track lines: no sample entry is read, and
    // *skip_stream tells the caller to set nothing up.
    if (codec_is(info->codec, "H263") || codec_is(info->codec, "cvid") || codec_is(info->codec, "raw ")) {
        *skip_stream = true;
        return 0;
    }
    // Descriptions are numbered from 1 for the demuxer and printed from 0. The first unreadable
    // one ends the report with its result, and the entries after it are never read.
    for (uint32_t k = 1; k <= info->num_sample_descriptions; ++k) {
        mp4d_sampleentry_t se;
        err = movie->get_sampleentry(movie, i, bitrate, k, &se);
        if (err != 0) {
            if (unreadable_entry != nullptr) {
                *unreadable_entry = k;
            }
            return err;
        }
        print_sample_entry(k - 1, info->hdlr, se);
        if (entry != nullptr && k == 1) {
            describe_sample_entry(entry, *info, se, stored_codec);
        }
        // Once the first protected entry has replaced it, info->codec no longer reads
        // 'enca'/'encv', so later entries keep the first entry's original format.
        if (codec_is(info->codec, "enca") || codec_is(info->codec, "encv")) {
            MP4D_FOURCC_ASSIGN(info->codec, se.original_format);
        }
        const bool av = MP4D_FOURCC_EQ(info->hdlr, "soun") || MP4D_FOURCC_EQ(info->hdlr, "vide");
        // Only audio and video entries count as protected; a non-zero default_isProtected marks
        // the stream encrypted in the report.
        if (av && se.crypt_info.default_isProtected != 0) {
            if (entry != nullptr) {
                entry->set("encrypted", true);
            }
            print_protection(k - 1, se);
        }
    }
    return 0;
}

void print_descriptor(const char* scheme, const char* value)
{
    // Without a scheme the value is not printed, even when one is given.
    if (scheme != nullptr) {
        logout(1, "%s (scheme: '%s')", value != nullptr ? value : "<none>", scheme);
    } else {
        logout(1, "<none>");
    }
}

int handle_metadata(mp4d_demuxer_t demuxer)
{
    for (const char* type : k_metadata_types) {
        mp4d_metadata_t md;
        // The four characters are packed big-endian, with the first character in the top byte.
        const uint32_t value = (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) |
                               (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
        // A type the demuxer does not find is skipped without a message, and the function returns
        // 0 in every case.
        if (mp4d_demuxer_get_metadata(demuxer, value, &md) == MP4D_NO_ERROR) {
            logout(1, "found metadata of type '%c%c%c%c'\n", type[0], type[1], type[2], type[3]);
            // Flushes stdout so that anything already buffered there comes out before
            // metadata_write writes to it.
            std::fflush(stdout);
            metadata_write(stdout, &md);
        }
    }
    return 0;
}

int pdin_report(mp4d_demuxer_t demuxer, const char* rate_list)
{
    const char* pdin_rates = rate_list;
    // Walks the list one number at a time; for example, "500,,2000" asks for 500 and then for
    // 2000.
    while (*pdin_rates != '\0') {
        // A decimal number, then any commas.
        const char* next = pdin_rates;
        uint64_t rate = 0;
        while (*next >= '0' && *next <= '9') {
            rate = rate * 10 + static_cast<uint64_t>(*next - '0');
            // Saturates at the 32-bit maximum instead of wrapping, so an overlong number asks for
            // the highest rate.
            if (rate > 0xFFFFFFFFu) {
                rate = 0xFFFFFFFFu;
            }
            ++next;
        }
        // A position with no digit, such as a leading comma or a letter, fails this check.
        VLR_CHECK(next > pdin_rates, 1, "Could not parse list of progressive download rates: %s\n", rate_list);
        while (*next == ',') {
            ++next;
        }
        pdin_rates = next;

        const uint32_t r = static_cast<uint32_t>(rate);
        mp4d_pdin_pair_t lower;
        mp4d_pdin_pair_t upper;
        const int err = mp4d_demuxer_get_pdin_pair(demuxer, r, &lower, &upper);
        if (err != 0) {
            return err;
        }
        logout(1, "pdin: requesting pdin pair for rate = %u\n", r);
        // A rate of 0 marks a side that has no pdin entry.
        if (lower.rate == 0) {
            logout(1, "      no lower entry found\n");
        } else {
            logout(1, "      lower entry: rate = %u bytes/s, initial_delay = %u s\n", lower.rate, lower.initial_delay);
        }
        if (upper.rate == 0) {
            logout(1, "      no upper entry found\n");
        } else {
            logout(1, "      upper entry: rate = %u bytes/s, initial_delay = %u s\n", upper.rate, upper.initial_delay);
        }
        // Needs both entries and a rising rate, and interpolates linearly in the rate. With lower
        // 1000 bytes/s at 10 s, upper 2000 bytes/s at 4 s and r = 1500, the delay is 500 * -6 /
        // 1000 + 10 = 7 s, labelled interpolated.
        if (lower.rate != 0 && lower.rate < upper.rate) {
            const uint32_t rate_diff = r - lower.rate;
            const uint32_t range = upper.rate - lower.rate;
            // The difference is taken in signed 64-bit, so a shorter upper delay gives a negative
            // slope rather than a wrapped value; a negative result is clamped to 0 below.
            const float delay_diff =
                static_cast<float>(static_cast<int64_t>(upper.initial_delay) - static_cast<int64_t>(lower.initial_delay));
            float delay = static_cast<float>(rate_diff) * delay_diff / static_cast<float>(range) +
                          static_cast<float>(lower.initial_delay);
            if (delay < 0) {
                delay = 0;
            }
            const bool inside = r > lower.rate && r < upper.rate;
            logout(1, "      %spolated at rate = %u bytes/s, initial_delay = %.3f s\n", inside ? "inter" : "extra", r,
                   static_cast<double>(delay));
        }
    }
    return 0;
}

int bloc_report(mp4d_demuxer_t demuxer)
{
    mp4d_bloc_info_t bloc;
    const int err = mp4d_demuxer_get_bloc_info(demuxer, &bloc);
    if (err != 0) {
        return err;
    }
    logout(1, "bloc: base_location = %s\n", bloc_text(bloc.base_location, bloc.base_location_size).c_str());
    logout(1, "bloc: purchase_location = %s\n",
           bloc_text(bloc.purchase_location, bloc.purchase_location_size).c_str());
    logout(1, "bloc: reserved = %s\n", bloc_text(bloc.reserved, bloc.reserved_size).c_str());
    return 0;
}

int moov_report(mp4d_demuxer_t demuxer, const char* item_file_name, const char* output_folder)
{
    if (item_file_name != nullptr && item_file_name[0] != '\0') {
        const unsigned char* p_item = nullptr;
        uint64_t item_size = 0;
        // Only meta item 1 is written out.
        const int err = mp4d_demuxer_get_meta_item(demuxer, 1, &p_item, &item_size);
        if (err != 0) {
            return err;
        }
        std::string path = item_file_name;
        // The folder is prepended only to a bare file name, with no separator added, so
        // output_folder must already end in one.
        if (output_folder != nullptr && std::strchr(item_file_name, DIRECTORY_SEPARATOR) == nullptr) {
            path = std::string(output_folder) + item_file_name;
        }
        vlr_file_t owner(std::fopen(path.c_str(), "wb"));
        FILE* item_file = owner.get();
        VLR_CHECK(item_file != NULL, 1, "Failed to open '%s' for writing", item_file_name);
        // fwrite of a zero-size item returns 0, so an empty item is accepted separately.
        VLR_CHECK(fwrite(p_item, (size_t) item_size, 1, item_file) == 1 || item_size == 0, 1,
                  "Failed to write %lu bytes iloc item to '%s'", static_cast<unsigned long>(item_size), item_file_name);
    }

    mp4d_id3v2_tag_t tag;
    // Tag 0 comes first. MP4D_E_INFO_NOT_AVAIL means the file has no ID3v2 tags and the loop is
    // skipped; any other error fails.
    int e = mp4d_demuxer_get_id3v2_tag(demuxer, 0, &tag);
    VLR_CHECK(e == MP4D_NO_ERROR || e == MP4D_E_INFO_NOT_AVAIL, 1, "Unexpected error (%d) when reading ID3v2 tags", e);
    for (int t = 0; e == MP4D_NO_ERROR; ++t) {
        char letters[4];
        md_language_letters(tag.language, letters);
        logout(1, "ID3v2 tag %d: size = %lu\n", t, static_cast<unsigned long>(tag.size));
        logout(1, "ID3v2 tag %d: language = '%s'\n", t, letters);
        std::fflush(stdout);
        md_write_id32(&tag, stdout);
        // Asks for the next index until the demuxer reports the index out of range or no
        // information.
        e = mp4d_demuxer_get_id3v2_tag(demuxer, static_cast<uint32_t>(t + 1), &tag);
        if (e == MP4D_E_IDX_OUT_OF_RANGE || e == MP4D_E_INFO_NOT_AVAIL) {
            break;
        }
        VLR_CHECK(e == MP4D_NO_ERROR || e == MP4D_E_IDX_OUT_OF_RANGE, 1, "Unexpected error (%d) when reading ID3v2 tags",
                  e);
    }
    // The metadata boxes are reported after the tags, and their result is returned.
    return handle_metadata(demuxer);
}
