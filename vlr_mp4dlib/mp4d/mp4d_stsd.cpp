// Sample descriptions ("stsd") and the protection scheme boxes of a sample
// entry ("sinf", "frma", "schm", "tenc" and the PIFF track encryption box),
// decoded during a track query of the demuxer (ISO/IEC 14496-12 8.5.2,
// ISO/IEC 23001-7, QuickTime sound description versions 1 and 2).
#include "mp4d_demux.h"

#include <cstring>

namespace {

// Every handler reaches the demuxer state through the navigator's p_data, so the navigator must
// have been set up with that state as its owner data.
inline mp4d_demuxer_state_t* state_of(mp4d_navigator_t* nav)
{
    return static_cast<mp4d_demuxer_state_t*>(nav->p_data);
}

// Only "cenc" with scheme_version exactly 0x00010000, and "piff" with 0x00010000 or 0x00010001,
// are accepted. Any other type or version makes mp4d_read_crypt_data leave the entry marked 255
// rather than copy the track's protection record.
bool scheme_recognised(const mp4d_trackinfo_t* ti)
{
    if (MP4D_FOURCC_EQ(ti->scheme_type, "cenc")) {
        return ti->scheme_version == 0x00010000;
    }
    if (MP4D_FOURCC_EQ(ti->scheme_type, "piff")) {
        return ti->scheme_version == 0x00010000 || ti->scheme_version == 0x00010001;
    }
    return false;
}

// Fills the entry's protection record from a "sinf" box.
void mp4d_read_crypt_data(mp4d_navigator_t* nav, const mp4d_atom_t& sinf, mp4d_sampleentry_t* entry)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // The track record is zeroed first so that fields a short "tenc" never reaches read as zero.
    // The walk of the "sinf" children then fills it through the frma, schm and tenc handlers in
    // nav's table.
    std::memset(&st->trackinfo->crypt_info, 0, sizeof(st->trackinfo->crypt_info));
    (void)mp4d_parse_box(nav, sinf);
    std::memset(&entry->crypt_info, 0, sizeof(entry->crypt_info));
    // 255 is what an entry keeps when the scheme is not recognised. A recognised scheme overwrites
    // the whole record, this field included.
    entry->crypt_info.default_isProtected = 255;
    if (scheme_recognised(st->trackinfo)) {
        entry->crypt_info = st->trackinfo->crypt_info;
    }
}

// The first byte after the fixed fields of an entry, and the bytes left.
void set_child_area(mp4d_sampleentry_t* se, const mp4d_buffer_t& buf)
{
    // dsi starts at the child area, so until a configuration child is found dsi points at the
    // first child while dsi_size keeps the 0 the caller stored.
    se->child_area = buf.cursor;
    se->child_area_size = buf.remaining;
    se->dsi = buf.cursor;
}

void set_configuration(mp4d_sampleentry_t* se, const mp4d_atom_t& box)
{
    // The configuration is the child's payload; its header is not included in dsi or dsi_size.
    MP4D_FOURCC_ASSIGN(se->dsi_type, box.type);
    se->dsi_size = box.size;
    se->dsi = box.payload;
}

inline bool has_configuration(const mp4d_sampleentry_t* se)
{
    // A configuration counts as present once any byte of dsi_type is nonzero. The decoders zero
    // dsi_type before their scan, so only the first configuration child of an entry is kept.
    return (se->dsi_type[0] | se->dsi_type[1] | se->dsi_type[2] | se->dsi_type[3]) != 0;
}

// "wave" (QuickTime): an "enda" box marks little-endian PCM; the "esds"
// inside becomes the configuration. Returns false when the scan must end.
bool read_wave(const mp4d_atom_t& wave, mp4d_sampleentry_t* se)
{
    mp4d_atom_t enda;
    if (mp4d_find_atom(&wave, "enda", 0, &enda) == MP4D_NO_ERROR) {
        uint8_t value = 0;
        // A 1-byte payload is used as is and a 2-byte payload gives its second byte. Any other
        // size leaves value 0, so the flag is left untouched.
        if (enda.size == 1) {
            value = enda.payload[0];
        } else if (enda.size == 2) {
            value = enda.payload[1];
        }
        if (value != 0) {
            // Clears bit 1 (value 2), the bit decode_audio sets for version 1 entries, for example
            // 2 becomes 0. It runs after decode_audio stored format_flags, so it overrides that
            // value.
            se->flags_aspect &= 0xFFFD;
        }
    }
    mp4d_atom_t esds;
    // A "wave" without "esds" ends the caller's scan of the entry's children.
    if (mp4d_find_atom(&wave, "esds", 0, &esds) != MP4D_NO_ERROR) {
        return false;
    }
    set_configuration(se, esds);
    return true;
}

void decode_audio(mp4d_navigator_t* nav, const mp4d_atom_t& entry_box, mp4d_sampleentry_t* se)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &entry_box);
    // Every sample entry starts with 6 reserved bytes before data_reference_index. Failed reads
    // are tested once, after the version-specific fields.
    mp4d_skip_bytes(&buf, 6);
    const uint16_t dri = mp4d_read_u16(&buf);
    const uint16_t version = mp4d_read_u16(&buf);
    mp4d_skip_bytes(&buf, 6);  // revision, vendor
    uint32_t channelcount = mp4d_read_u16(&buf);
    uint32_t samplesize = mp4d_read_u16(&buf);
    mp4d_skip_bytes(&buf, 4);  // compression_id, packet_size
    // The rate is stored as 16.16 fixed point and only the integer part is kept, for example
    // 0xAC440000 >> 16 = 44100. Version 2 replaces it.
    uint32_t samplerate = mp4d_read_u32(&buf) >> 16;
    uint32_t format_flags = 0;
    if (version == 1) {
        mp4d_skip_bytes(&buf, 8);  // samplesPerPacket, bytesPerPacket
        const uint32_t bytes_per_frame = mp4d_read_u32(&buf);
        mp4d_skip_bytes(&buf, 4);  // bytesPerSample
        if (channelcount != 0) {
            // Version 1 derives bits per sample from bytes per frame: 4 bytes over 2 channels
            // gives 4 / 2 * 8 = 16. With a zero channel count the fixed-field sample size is kept.
            samplesize = bytes_per_frame / channelcount * 8;
        }
        format_flags = 2;
    } else if (version == 2) {
        mp4d_skip_bytes(&buf, 4);
        const uint64_t bits = mp4d_read_u64(&buf);
        double rate = 0;
        std::memcpy(&rate, &bits, sizeof(rate));
        // The rate is a 64-bit IEEE double copied bit for bit. Negative, too large or NaN values
        // (every comparison fails for NaN) become 0 rather than reach an out-of-range cast.
        samplerate = (rate >= 0.0 && rate < 4294967296.0) ? static_cast<uint32_t>(rate) : 0;
        channelcount = mp4d_read_u32(&buf);
        mp4d_skip_bytes(&buf, 4);
        samplesize = mp4d_read_u32(&buf);
        format_flags = mp4d_read_u32(&buf);
        mp4d_skip_bytes(&buf, 8);
    }
    if (mp4d_buffer_failed(&buf)) {
        return;  // entry too short for its fixed fields: left undecoded
    }
    // Nothing is stored until all fixed fields have been read, so a short entry leaves se as it
    // was.
    se->data_reference_index = dri;
    se->channelcount_width = static_cast<uint16_t>(channelcount);
    se->samplesize_height = static_cast<uint16_t>(samplesize);
    se->samplerate_depth = samplerate;
    se->version_hspacing = version;
    se->flags_aspect = format_flags;
    std::memset(se->dsi_type, 0, 4);
    se->dsi_size = 0;
    set_child_area(se, buf);

    // Children are read until the entry is used up or one is malformed. "wave" and "sinf" are
    // handled by type, and of the rest only the first becomes the configuration.
    while (buf.remaining != 0) {
        mp4d_atom_t child;
        if (mp4d_next_atom(&buf, &entry_box, &child) != MP4D_NO_ERROR) {
            break;
        }
        if (MP4D_FOURCC_EQ(child.type, "wave")) {
            if (!read_wave(child, se)) {
                break;
            }
        } else if (MP4D_FOURCC_EQ(child.type, "sinf")) {
            mp4d_read_crypt_data(nav, child, se);
            // After the "sinf" walk, stream_info.codec holds the "frma" value, and this is what
            // becomes the entry's original format.
            MP4D_FOURCC_ASSIGN(se->original_format, st->trackinfo->stream_info.codec);
        } else if (!has_configuration(se)) {
            set_configuration(se, child);
        }
    }
}

void decode_video(mp4d_navigator_t* nav, const mp4d_atom_t& entry_box, mp4d_sampleentry_t* se)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &entry_box);
    mp4d_skip_bytes(&buf, 6);
    const uint16_t dri = mp4d_read_u16(&buf);
    // Skips the 16 bytes between data_reference_index and width.
    mp4d_skip_bytes(&buf, 16);
    const uint16_t width = mp4d_read_u16(&buf);
    const uint16_t height = mp4d_read_u16(&buf);
    mp4d_skip_bytes(&buf, 14);
    // The compressor name is a length byte followed by 31 bytes. The length is clamped to 31 at
    // the copy below, and the rest of compressorname is zeroed.
    const uint8_t name_len = mp4d_read_u8(&buf);
    unsigned char name[31];
    mp4d_read(&buf, name, 31);
    const uint16_t depth = mp4d_read_u16(&buf);
    mp4d_skip_bytes(&buf, 2);
    if (mp4d_buffer_failed(&buf)) {
        return;
    }
    se->data_reference_index = dri;
    se->channelcount_width = width;
    se->samplesize_height = height;
    se->samplerate_depth = depth;
    const size_t kept = name_len < 31 ? name_len : 31;
    std::memset(se->compressorname, 0, sizeof(se->compressorname));
    std::memcpy(se->compressorname, name, kept);

    std::memset(se->dsi_type, 0, 4);
    se->dsi_size = 0;
    // Every video-only result is reset before the scan, so an entry without these children does
    // not keep values from an entry decoded earlier into the same record.
    se->has_avcC = se->has_hvcC = se->has_lmcC = se->has_lmvC = se->has_avcE = se->has_hvcE = 0;
    se->hdr_dsi = nullptr;
    se->hdr_dsi_size = 0;
    se->el_dsi = nullptr;
    se->el_dsi_size = 0;
    std::memset(se->hdr_entry_type, 0, 4);
    se->flags_aspect = 0;
    set_child_area(se, buf);

    while (buf.remaining != 0) {
        mp4d_atom_t child;
        if (mp4d_next_atom(&buf, &entry_box, &child) != MP4D_NO_ERROR) {
            break;
        }
        const mp4d_fourcc_t& t = child.type;
        if (MP4D_FOURCC_EQ(t, "clap")) {
            continue;
        }
        if (MP4D_FOURCC_EQ(t, "pasp")) {
            mp4d_buffer_t pb;
            mp4d_atom_to_buffer(&pb, &child);
            // flags_aspect becomes 1 even when the payload is too short to read; in that case both
            // spacings are zeroed.
            se->flags_aspect = 1;
            se->version_hspacing = mp4d_read_u32(&pb);
            se->vspacing = mp4d_read_u32(&pb);
            if (mp4d_buffer_failed(&pb)) {
                se->version_hspacing = 0;
                se->vspacing = 0;
            }
        } else if (MP4D_FOURCC_EQ(t, "sinf")) {
            mp4d_read_crypt_data(nav, child, se);
            MP4D_FOURCC_ASSIGN(se->original_format, st->trackinfo->stream_info.codec);
        } else if (MP4D_FOURCC_EQ(t, "lmcC") || MP4D_FOURCC_EQ(t, "lmvC")) {
            // "lmcC" and "lmvC" share hdr_dsi, so a later one of either type replaces an earlier
            // one while both has_ flags may end up set.
            se->hdr_dsi = child.payload;
            se->hdr_dsi_size = child.size;
            if (MP4D_FOURCC_EQ(t, "lmcC")) {
                se->has_lmcC = 1;
            } else {
                se->has_lmvC = 1;
            }
            MP4D_FOURCC_ASSIGN(se->hdr_entry_type, entry_box.type);
        } else if (MP4D_FOURCC_EQ(t, "avcE") || MP4D_FOURCC_EQ(t, "hvcE")) {
            if (MP4D_FOURCC_EQ(t, "avcE")) {
                se->has_avcE = 1;
            } else {
                se->has_hvcE = 1;
            }
            se->el_dsi = child.payload;
            se->el_dsi_size = child.size;
        } else if (!has_configuration(se)) {
            set_configuration(se, child);
            se->has_avcC = MP4D_FOURCC_EQ(t, "avcC") ? 1 : 0;
            se->has_hvcC = MP4D_FOURCC_EQ(t, "hvcC") ? 1 : 0;
        }
    }
}

// Three NUL-terminated strings; a string without NUL runs to the end of the entry.
void decode_subtitle(const mp4d_atom_t& entry_box, mp4d_sampleentry_t* se)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &entry_box);
    mp4d_skip_bytes(&buf, 6);
    const uint16_t dri = mp4d_read_u16(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return;
    }
    se->data_reference_index = dri;
    // The strings point into the box itself, so they stay valid only while the box's memory does.
    const char* strings[3] = {};
    for (int i = 0; i < 3; ++i) {
        strings[i] = reinterpret_cast<const char*>(buf.cursor);
        const void* nul = buf.remaining ? std::memchr(buf.cursor, 0, buf.remaining) : nullptr;
        const uint64_t len = nul ? static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - buf.cursor)
                                 : buf.remaining;
        se->subt_string_sizes[i] = len;
        // Each step skips a string and its NUL. For the bytes "a\0b": the first string has length
        // 1 and skips 2, "b" has no NUL so it has length 1 and skips 1, and the third gets length
        // 0 and points at the entry's end.
        mp4d_skip_bytes(&buf, nul ? len + 1 : len);
    }
    se->subt_namespace = strings[0];
    se->schema_location = strings[1];
    se->auxiliary_mime_types = strings[2];
}

void decode_entry(mp4d_navigator_t* nav, const mp4d_atom_t& entry_box)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_sampleentry_t* se = &st->trackinfo->sample_entry;
    const mp4d_fourcc_t& hdlr = st->hdlr_type;
    // The track's handler type picks the decoder. Any other handler type leaves the sample entry
    // untouched.
    if (MP4D_FOURCC_EQ(hdlr, "soun")) {
        decode_audio(nav, entry_box, se);
    } else if (MP4D_FOURCC_EQ(hdlr, "vide")) {
        decode_video(nav, entry_box, se);
    } else if (MP4D_FOURCC_EQ(hdlr, "subt")) {
        decode_subtitle(entry_box, se);
    } else if (MP4D_FOURCC_EQ(hdlr, "meta")) {
        mp4d_buffer_t buf;
        mp4d_atom_to_buffer(&buf, &entry_box);
        mp4d_skip_bytes(&buf, 6);
        const uint16_t dri = mp4d_read_u16(&buf);
        if (!mp4d_buffer_failed(&buf)) {
            se->data_reference_index = dri;
        }
    }
}

}  // namespace

mp4d_error_t mp4d_parse_stsd(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // The top byte of the full-box word is the version, and only version 0 is read.
    if ((mp4d_read_u32(&buf) >> 24) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    const uint32_t entry_count = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // Without a track record being filled, only the box header is checked.
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_stream_info_t* si = &st->trackinfo->stream_info;
    si->num_sample_descriptions = entry_count;
    std::memset(si->codec, 0, 4);
    const uint32_t wanted = st->trackinfo->wanted_sample_description;
    // Entries are numbered from 1. The loop stops at entry_count or at the end of the payload,
    // whichever comes first, so entries_present can be lower than num_sample_descriptions.
    for (uint32_t i = 1; i <= entry_count && buf.remaining != 0; ++i) {
        mp4d_atom_t entry;
        const mp4d_error_t err = mp4d_next_atom(&buf, &atom, &entry);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // codec ends as the type of the last entry read, or as that entry's "frma" value when it
        // is decoded and carries a "sinf".
        MP4D_FOURCC_ASSIGN(si->codec, entry.type);
        st->trackinfo->entries_present = i;
        // A wanted index of 0 decodes every entry into the same sample_entry, so the last one
        // wins. Otherwise only the 1-based wanted entry is decoded.
        if (wanted == 0 || wanted == i) {
            decode_entry(nav, entry);
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_frma(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    unsigned char format[4];
    mp4d_read_fourcc(&buf, format);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // Replaces the sample entry type that mp4d_parse_stsd stored in codec.
    MP4D_FOURCC_ASSIGN(st->trackinfo->stream_info.codec, format);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_schm(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if ((mp4d_read_u32(&buf) >> 24) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    unsigned char type[4];
    mp4d_read_fourcc(&buf, type);
    const uint32_t version = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // These values are what scheme_recognised tests once the "sinf" walk ends.
    MP4D_FOURCC_ASSIGN(st->trackinfo->scheme_type, type);
    st->trackinfo->scheme_version = version;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_tenc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint32_t word = mp4d_read_u32(&buf);
    // The version is tested only when the first word could be read; an empty payload is reported
    // as invalid at the next read instead.
    if (!mp4d_buffer_failed(&buf) && (word >> 24) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // Fields are stored as far as the payload reaches.
    mp4d_crypt_info_t* ci = &st->trackinfo->crypt_info;
    const uint32_t is_protected = mp4d_read_u24(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ci->default_isProtected = is_protected;
    const uint8_t iv_size = mp4d_read_u8(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ci->default_IV_size = iv_size;
    // For example, an 8-byte payload stores isProtected and the IV size, then fails here for want
    // of the 16-byte KID.
    if (buf.remaining < 16) {
        return MP4D_E_INVALID_ATOM;
    }
    mp4d_read(&buf, ci->default_KID, 16);
    return MP4D_NO_ERROR;
}
