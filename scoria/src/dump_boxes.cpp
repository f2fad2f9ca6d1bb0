// Child walk, dump tables and the field dumps of the movie, track, sample
// table, protection, fragment, index, metadata and download boxes
// (ISO/IEC 14496-12; "tenc"/"sinf" per ISO/IEC 23001-7).
#include "dump_fields.h"

#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Walk.

dump_fn dump_find(const dump_entry_t* table, const unsigned char type[4])
{
    for (const dump_entry_t* e = table; e->fn != nullptr; ++e) {
        if (MP4D_FOURCC_EQ(e->key, type)) {
            return e->fn;
        }
    }
    return nullptr;
}

namespace {

// Prints one box found by a walk: tags, and the routine or the unknown line.
void dump_one(dump_ctx_t* ctx, const mp4d_atom_t* atom, const dump_entry_t* table)
{
    dump_printer_t* p = ctx->printer;
    p->open_box(ctx->out_state.depth, atom->type, atom->size);
    {
        dump_deeper_t deeper(ctx);
        const dump_entry_t* saved = ctx->atom_table;
        ctx->atom_table = table;
        dump_fn fn = MP4D_FOURCC_EQ(atom->type, "uuid") ? dump_find(ctx->uuid_table, atom->type)
                                                         : dump_find(table, atom->type);
        if (fn == nullptr || ctx->out_state.depth > k_dump_max_depth) {
            p->unknown_box(ctx->out_state.depth);
        } else {
            (void)fn(atom, ctx);
        }
        ctx->atom_table = saved;
    }
    p->close_box(ctx->out_state.depth, atom->type);
}

}  // namespace

int dump_children(dump_ctx_t* ctx, const mp4d_atom_t* parent, uint64_t offset, const dump_entry_t* table)
{
    if (offset >= parent->size) {
        return 0;
    }
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, parent->payload + offset, parent->size - offset);
    while (buf.remaining > 0 && !mp4d_buffer_failed(&buf)) {
        mp4d_atom_t child;
        const mp4d_error_t err = mp4d_next_atom(&buf, parent, &child);
        if (err != MP4D_NO_ERROR) {
            return err;  // ends this walk only; the container is closed as usual
        }
        dump_one(ctx, &child, table);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Routines.

namespace {

extern const dump_entry_t k_moov_list[];
extern const dump_entry_t k_trak_list[];
extern const dump_entry_t k_tref_list[];
extern const dump_entry_t k_edts_list[];
extern const dump_entry_t k_mdia_list[];
extern const dump_entry_t k_minf_list[];
extern const dump_entry_t k_dinf_list[];
extern const dump_entry_t k_dref_list[];
extern const dump_entry_t k_stbl_list[];
extern const dump_entry_t k_audio_list[];
extern const dump_entry_t k_video_list[];
extern const dump_entry_t k_sinf_list[];
extern const dump_entry_t k_schi_list[];
extern const dump_entry_t k_mvex_list[];
extern const dump_entry_t k_meta_list[];
extern const dump_entry_t k_moof_list[];
extern const dump_entry_t k_traf_list[];
extern const dump_entry_t k_mfra_list[];

// A container without fields of its own.
template <const dump_entry_t* Table>
int dump_container(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.children(Table);
    return 0;
}

int dump_nothing(const mp4d_atom_t*, dump_ctx_t*)
{
    return 0;
}

// An entry loop must stop once a pass read past the payload; otherwise a
// declared count of billions over a few bytes would print billions of
// all-ones entries.
inline bool entries_go_on(const dump_box_t& d)
{
    return !d.r.failed();
}

// Sample flags (ISO/IEC 14496-12, 8.8.3.1) with a name prefix.
void sample_flags(dump_box_t& d, const char* prefix)
{
    d.num(field_kind::bit_n, "reserved", 4, prefix);
    d.num(field_kind::uint_n, "is_leading", 2, prefix);
    d.num(field_kind::uint_n, "sample_depends_on", 2, prefix);
    d.num(field_kind::uint_n, "sample_is_depended_on", 2, prefix);
    d.num(field_kind::uint_n, "sample_has_redundancy", 2, prefix);
    d.num(field_kind::bit_n, "sample_padding_value", 3, prefix);
    d.num(field_kind::bit_n, "sample_is_non_sync_sample", 1, prefix);
    d.num(field_kind::uint_n, "sample_degradation_priority", 16, prefix);
}

int dump_ftyp(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.fourcc("major_brand");
    d.u("minor_version", 32);
    dump_deeper_t deeper(ctx);
    while (d.r.bytes_left() >= 4) {
        d.fourcc("compatible_brands");
    }
    if (d.r.bytes_left() > 0) {
        d.r.read(32);
        d.p->field(d.depth(), field_kind::fourcc, nullptr, "compatible_brands", 32, 0xFFFFFFFFu);
    }
    return 0;
}

int dump_mvhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("creation_time");
        d.u64("modification_time");
        d.u("timescale", 32);
        d.u64("duration");
    } else {
        d.u("creation_time", 32);
        d.u("modification_time", 32);
        d.u("timescale", 32);
        d.u("duration", 32);
    }
    d.s32("rate");
    d.s16("volume");
    d.b("reserved", 16);
    d.u("reserved", 32);
    d.u("reserved", 32);
    for (int i = 0; i < 9; ++i) {
        d.hex32("matrix");
    }
    for (int i = 0; i < 6; ++i) {
        d.b("predefined", 32);
    }
    d.u("next_track_ID", 32);
    return 0;
}

int dump_tkhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("creation_time");
        d.u64("modification_time");
        d.u("track_ID", 32);
        d.u("reserved", 32);
        d.u64("duration");
    } else {
        d.u("creation_time", 32);
        d.u("modification_time", 32);
        d.u("track_ID", 32);
        d.u("reserved", 32);
        d.u("duration", 32);
    }
    d.u("reserved", 32);
    d.u("reserved", 32);
    d.s16("layer");
    d.s16("alternate_group");
    d.s16("volume");
    d.u("reserved", 16);
    for (int i = 0; i < 9; ++i) {
        d.s32("matrix");
    }
    d.u("width", 32);
    d.u("height", 32);
    return 0;
}

int dump_vdep(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    dump_deeper_t deeper(ctx);
    while (d.r.bytes_left() >= 4) {
        d.u("track_ID", 32);
    }
    return 0;
}

int dump_elst(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        if (version == 1) {
            d.u64("segment_duration");
            d.s64("media_time");
        } else {
            d.u("segment_duration", 32);
            d.s32("media_time");
        }
        d.s16("media_rate_integer");
        d.s16("media_rate_fraction");
    }
    return 0;
}

int dump_mdhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("creation_time");
        d.u64("modification_time");
        d.u("timescale", 32);
        d.u64("duration");
    } else {
        d.u("creation_time", 32);
        d.u("modification_time", 32);
        d.u("timescale", 32);
        d.u("duration", 32);
    }
    d.b("pad", 1);
    d.lang("language");
    d.u("predefined", 16);
    return 0;
}

// Handler box; the recording variant keeps handler_type for "stsd".
template <bool Record>
int dump_hdlr(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("pre_defined", 32);
    const uint64_t type = d.fourcc("handler_type");
    if (Record) {
        ctx->out_state.handler_type[0] = static_cast<unsigned char>(type >> 24);
        ctx->out_state.handler_type[1] = static_cast<unsigned char>(type >> 16);
        ctx->out_state.handler_type[2] = static_cast<unsigned char>(type >> 8);
        ctx->out_state.handler_type[3] = static_cast<unsigned char>(type);
    }
    for (int i = 0; i < 3; ++i) {
        d.u("reserved", 32);
    }
    d.str("name");
    return 0;
}

int dump_vmhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("graphicsmode", 16);
    for (int i = 0; i < 3; ++i) {
        d.u("opcolor", 16);
    }
    return 0;
}

int dump_smhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.s16("balance");
    d.u("reserved", 16);
    return 0;
}

int dump_dref(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("entry_count", 32);
    d.children(k_dref_list);
    return 0;
}

int dump_url(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.str("location");
    return 0;
}

int dump_urn(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.str("name");
    d.str("location");
    return 0;
}

// Audio sample entry (ISO/IEC 14496-12, 12.2.3).
int dump_audio_entry(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    for (int i = 0; i < 6; ++i) {
        d.u("reserved", 8);
    }
    d.u("data_reference_index", 16);
    d.u("reserved", 32);
    d.u("reserved", 32);
    d.u("channelcount", 16);
    d.u("samplesize", 16);
    d.u("reserved", 32);
    d.u("samplerate", 16);
    d.u("reserved", 16);
    d.children(k_audio_list);
    return 0;
}

// Compressor name: a length byte and up to 31 characters in a 32-byte
// field. The first character is shown as a C octal escape.
void compressor_name(dump_box_t& d)
{
    const uint64_t start = d.r.byte_pos();
    uint64_t n = d.r.read(8);
    if (n > 31) {
        n = 31;  // the field holds 31 characters; never read into the next fields
    }
    char first[8] = "";
    std::vector<unsigned char> rest;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned>(d.r.read(8));
        if (i == 0) {
            first[0] = '\\';
            first[1] = static_cast<char>('0' + ((c >> 6) & 7));
            first[2] = static_cast<char>('0' + ((c >> 3) & 7));
            first[3] = static_cast<char>('0' + (c & 7));
            first[4] = '\0';
        } else {
            rest.push_back(static_cast<unsigned char>(c));
        }
    }
    d.p->compressor_field(d.depth(), first, rest.data(), rest.size());
    // Past the field: 32 bytes from its start (reading past the payload fails the reader).
    const uint64_t end = start + 32;
    if (end > d.r.size()) {
        while (!d.r.at_end()) {
            d.r.read(8);
        }
        d.r.read(8);
    } else {
        d.r.seek(end);
    }
}

// Visual sample entry (ISO/IEC 14496-12, 12.1.3).
int dump_visual_entry(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    for (int i = 0; i < 6; ++i) {
        d.u("reserved", 8);
    }
    d.u("data_reference_index", 16);
    d.u("pre_defined", 16);
    d.u("reserved", 16);
    for (int i = 0; i < 3; ++i) {
        d.u("pre_defined", 32);
    }
    d.u("width", 16);
    d.u("height", 16);
    d.hex32("horizresolution");
    d.hex32("vertresolution");
    d.u("reserved", 32);
    d.u("frame_count", 16);
    compressor_name(d);
    d.hex16("depth");
    d.s16("pre_defined");
    d.children(k_video_list);
    return 0;
}

// Sample descriptions: the entry layout follows the recorded handler type.
int dump_stsd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    const uint64_t offset = d.r.byte_pos();
    if (offset >= atom->size) {
        return 0;
    }
    dump_fn entry_fn = nullptr;
    if (MP4D_FOURCC_EQ(ctx->out_state.handler_type, "soun")) {
        entry_fn = dump_audio_entry;
    } else if (MP4D_FOURCC_EQ(ctx->out_state.handler_type, "vide")) {
        entry_fn = dump_visual_entry;
    }
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, atom->payload + offset, atom->size - offset);
    for (uint64_t i = 0; i < count; ++i) {
        mp4d_atom_t entry;
        if (mp4d_next_atom(&buf, atom, &entry) != MP4D_NO_ERROR) {
            break;
        }
        d.p->open_box(d.depth(), entry.type, entry.size);
        {
            dump_deeper_t deeper(ctx);
            if (entry_fn == nullptr) {
                d.p->unknown_box(d.depth());
            } else {
                entry_fn(&entry, ctx);
            }
        }
        d.p->close_box(d.depth(), entry.type);
    }
    return 0;
}

int dump_pasp(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("hSpacing", 32);
    d.u("vSpacing", 32);
    return 0;
}

int dump_stts(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("sample_count", 32);
        d.u("sample_delta", 32);
    }
    return 0;
}

int dump_ctts(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("sample_count", 32);
        if (version != 0) {
            d.s32("sample_offset");
        } else {
            d.u("sample_offset", 32);
        }
    }
    return 0;
}

int dump_stsc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("first_chunk", 32);
        d.u("samples_per_chunk", 32);
        d.u("sample_description_index", 32);
    }
    return 0;
}

int dump_stsz(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t sample_size = d.u("sample_size", 32);
    const uint64_t count = d.u("sample_count", 32);
    ctx->out_state.last_sample_count = static_cast<uint32_t>(count);
    ctx->out_state.has_sample_count = 1;
    if (sample_size == 0) {
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
            d.u("entry_size", 32);
        }
    }
    return 0;
}

int dump_stco(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("chunk_offset", 32);
    }
    return 0;
}

int dump_stss(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("sample_size", 32);  // the entry count, under this name
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("sample_number", 32);
    }
    return 0;
}

int dump_sdtp(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count =
        ctx->out_state.has_sample_count ? ctx->out_state.last_sample_count : d.r.bytes_left();
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("reserved", 2);
        d.u("sample_depends_on", 2);
        d.u("sample_is_depended_on", 2);
        d.u("sample_has_redundancy", 2);
    }
    return 0;
}

int dump_mehd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("fragment_duration");
    } else {
        d.u("fragment_duration", 32);
    }
    return 0;
}

int dump_trex(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("track_ID", 32);
    d.u("default_sample_description_index", 32);
    d.u("default_sample_duration", 32);
    d.u("default_sample_size", 32);
    sample_flags(d, "default_sample_flags-");
    return 0;
}

int dump_meta(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.children(k_meta_list);
    return 0;
}

int dump_xml(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.str("xml");
    return 0;
}

int dump_id32(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.b("pad", 1);
    d.lang("language");
    return 0;
}

int dump_ainf(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    if (d.r.bytes_left() >= 4) {
        d.s32("profile_version");
        d.str("APID");
    }
    return 0;
}

// Item location box (ISO/IEC 14496-12, 8.11.3), versions 0 and 1.
int dump_iloc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t offset_size = d.u("offset_size", 4);
    const uint64_t length_size = d.u("length_size", 4);
    const uint64_t base_offset_size = d.u("base_offset_size", 4);
    uint64_t index_size = 0;
    if (version == 1) {
        index_size = d.u("index_size", 4);
    } else {
        d.u("reserved", 4);
    }
    const uint64_t items = d.u("item_count", 16);
    dump_deeper_t deeper(ctx);
    const bool has_index = version == 1 && (index_size == 4 || index_size == 8);
    // An extent with no fields at all cannot be told apart; do not loop over it.
    const bool extent_has_fields =
        has_index || offset_size == 4 || offset_size == 8 || length_size == 4 || length_size == 8;
    for (uint64_t i = 0; i < items && entries_go_on(d); ++i) {
        d.u("item_ID", 16);
        if (version == 1) {
            d.u("reserved", 12);
            d.u("construction_method", 4);
        }
        d.u("data_reference_index", 16);
        d.sized("base_offset", base_offset_size);
        const uint64_t extents = d.u("extent_count", 16);
        for (uint64_t e = 0; extent_has_fields && e < extents && entries_go_on(d); ++e) {
            if (has_index) {
                d.sized("extent_index", index_size);
            }
            d.sized("extent_offset", offset_size);
            d.sized("extent_length", length_size);
        }
    }
    return 0;
}

int dump_frma(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.r.bytes_left() >= 4) {
        d.fourcc("data_format");
    }
    return 0;
}

int dump_schm(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags(nullptr, "flag");
    d.fourcc("scheme_type");
    d.u("scheme_version", 32);
    return 0;
}

int dump_tenc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags(nullptr, "flag");
    d.u("default_AlgorithmID", 24);
    d.u("default_IV_size", 8);
    d.hex("default_KID", 16);
    return 0;
}

int dump_mfhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("sequence_number", 32);
    return 0;
}

int dump_tfhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    d.version_flags(&flags);
    d.u("track_ID", 32);
    if (flags & 0x000001) {
        d.u64("base_data_offset");
    }
    if (flags & 0x000002) {
        d.u("sample_description_index", 32);
    }
    if (flags & 0x000008) {
        d.u("default_sample_duration", 32);
    }
    if (flags & 0x000010) {
        d.u("default_sample_size", 32);
    }
    if (flags & 0x000020) {
        sample_flags(d, "default_sample_flags-");
    }
    return 0;
}

int dump_trun(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    d.version_flags(&flags);
    const uint64_t count = d.u("sample_count", 32);
    ctx->out_state.last_sample_count = static_cast<uint32_t>(count);
    ctx->out_state.has_sample_count = 1;
    if (flags & 0x000001) {
        d.s32("data_offset");
    }
    if (flags & 0x000004) {
        sample_flags(d, "first_sample_flags-");
    }
    if ((flags & 0x000F00) == 0) {
        return 0;  // samples carry no fields of their own
    }
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        if (flags & 0x000100) {
            d.u("sample_duration", 32);
        }
        if (flags & 0x000200) {
            d.u("sample_size", 32);
        }
        if (flags & 0x000400) {
            sample_flags(d, "sample_flags-");
        }
        if (flags & 0x000800) {
            d.u("sample_composition_time_offset", 32);
        }
    }
    return 0;
}

int dump_tfdt(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("baseMediaDecodeTime");
    } else {
        d.u("baseMediaDecodeTime", 32);
    }
    return 0;
}

int dump_saiz(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    d.version_flags(&flags);
    if (flags & 0x000001) {
        d.fourcc("aux_info_type");
        d.u("aux_info_type_parameter", 32);
    }
    const uint64_t default_size = d.u("default_sample_info_size", 8);
    const uint64_t count = d.u("sample_count", 32);
    if (default_size == 0) {
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
            d.u("sample_info_size", 8);
        }
    }
    return 0;
}

int dump_saio(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    const unsigned version = d.version_flags(&flags);
    if (flags & 0x000001) {
        d.u("aux_info_type", 32);
        d.u("aux_info_type_parameter", 32);
    }
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        if (version == 1) {
            d.u64("offset");
        } else {
            d.u("offset", 32);
        }
    }
    return 0;
}

int dump_tfra(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    d.u("track_ID", 32);
    d.u("reserved", 26);
    const int traf_bits = static_cast<int>(d.u("length_size_of_traf_num", 2) + 1) * 8;
    const int trun_bits = static_cast<int>(d.u("length_size_of_trun_num", 2) + 1) * 8;
    const int sample_bits = static_cast<int>(d.u("length_size_of_sample_num", 2) + 1) * 8;
    const uint64_t count = d.u("number_of_entry", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        if (version == 1) {
            d.u64("time");
            d.u64("moof_offset");
        } else {
            d.u("time", 32);
            d.u("moof_offset", 32);
        }
        d.u("traf_number", traf_bits);
        d.u("trun_number", trun_bits);
        d.u("sample_number", sample_bits);
    }
    return 0;
}

int dump_mfro(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("size", 32);
    return 0;
}

int dump_sidx(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    d.u("reference_ID", 32);
    d.u("time_scale", 32);
    if (version == 1) {
        d.u64("earliest_presentation_time");
        d.u64("first_offset");
    } else {
        d.u("earliest_presentation_time", 32);
        d.u("first_offset", 32);
    }
    d.u("reserved", 16);
    const uint64_t count = d.u("reference_count", 16);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.b("reference_type", 1);
        d.u("referenced_size", 31);
        d.u("subsegment_duration", 32);
        d.b("starts_with_SAP", 1);
        d.u("SAP_type", 3);
        d.u("SAP_delta_time", 28);
    }
    return 0;
}

int dump_ssix(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t subsegments = d.u("subsegment_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < subsegments && entries_go_on(d); ++i) {
        const uint64_t ranges = d.u("ranges_count", 32);
        for (uint64_t j = 0; j < ranges && entries_go_on(d); ++j) {
            d.u("level", 8);
            d.u("range_size", 24);
        }
    }
    return 0;
}

int dump_pdin(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    dump_deeper_t deeper(ctx);
    while (!d.r.at_end() && entries_go_on(d)) {
        d.u("rate", 32);
        d.u("delay", 32);
    }
    return 0;
}

// Base location box (DECE CFF): two 256-byte and one 512-byte text field.
int dump_bloc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t base = d.r.byte_pos();
    d.str("baseLocation", 256);
    d.r.seek(base + 256);
    d.str("purchaseLocation", 256);
    d.r.seek(base + 512);
    if (d.r.bytes_left() > 255) {
        d.str("reserved", 512);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tables.

constexpr dump_entry_t k_end = {"dumy", nullptr};

const dump_entry_t k_moov_list[] = {
    {"mvhd", dump_mvhd}, {"ainf", dump_ainf}, {"trak", dump_container<k_trak_list>},
    {"meta", dump_meta}, {"mvex", dump_container<k_mvex_list>}, {"free", dump_nothing}, k_end,
};
const dump_entry_t k_trak_list[] = {
    {"tkhd", dump_tkhd}, {"meta", dump_meta}, {"edts", dump_container<k_edts_list>},
    {"tref", dump_container<k_tref_list>}, {"mdia", dump_container<k_mdia_list>}, k_end,
};
const dump_entry_t k_tref_list[] = {{"vdep", dump_vdep}, k_end};
const dump_entry_t k_edts_list[] = {{"elst", dump_elst}, k_end};
const dump_entry_t k_mdia_list[] = {
    {"mdhd", dump_mdhd}, {"hdlr", dump_hdlr<true>}, {"minf", dump_container<k_minf_list>}, k_end,
};
const dump_entry_t k_minf_list[] = {
    {"smhd", dump_smhd}, {"vmhd", dump_vmhd}, {"dinf", dump_container<k_dinf_list>},
    {"stbl", dump_container<k_stbl_list>}, {"hdlr", dump_hdlr<false>}, k_end,
};
const dump_entry_t k_dinf_list[] = {{"dref", dump_dref}, k_end};
const dump_entry_t k_dref_list[] = {{"url ", dump_url}, {"urn ", dump_urn}, k_end};
const dump_entry_t k_stbl_list[] = {
    {"sdtp", dump_sdtp}, {"stsd", dump_stsd}, {"stts", dump_stts}, {"ctts", dump_ctts},
    {"stsc", dump_stsc}, {"stsz", dump_stsz}, {"stco", dump_stco}, {"stss", dump_stss}, k_end,
};
const dump_entry_t k_audio_list[] = {
    {"dac3", dump_dac3}, {"dac4", dump_dac4}, {"dec3", dump_dec3}, {"sinf", dump_container<k_sinf_list>}, k_end,
};
const dump_entry_t k_video_list[] = {
    {"avcC", dump_avcc}, {"avcE", dump_avcc}, {"hvcC", dump_hvcc}, {"hvcE", dump_hvcc},
    {"lmcC", dump_lmcc}, {"lmvC", dump_lmcc}, {"pasp", dump_pasp}, {"sinf", dump_container<k_sinf_list>},
    k_end,
};
const dump_entry_t k_sinf_list[] = {
    {"frma", dump_frma}, {"schm", dump_schm}, {"schi", dump_container<k_schi_list>}, k_end,
};
const dump_entry_t k_schi_list[] = {{"tenc", dump_tenc}, k_end};
const dump_entry_t k_mvex_list[] = {{"mehd", dump_mehd}, {"trex", dump_trex}, k_end};
const dump_entry_t k_meta_list[] = {
    {"hdlr", dump_hdlr<true>}, {"xml ", dump_xml}, {"iloc", dump_iloc}, {"idat", dump_nothing},
    {"ID32", dump_id32}, k_end,
};
const dump_entry_t k_moof_list[] = {{"mfhd", dump_mfhd}, {"traf", dump_container<k_traf_list>}, k_end};
const dump_entry_t k_traf_list[] = {
    {"sdtp", dump_sdtp}, {"tfhd", dump_tfhd}, {"trun", dump_trun},
    {"saio", dump_saio}, {"saiz", dump_saiz}, {"tfdt", dump_tfdt}, k_end,
};
const dump_entry_t k_mfra_list[] = {{"tfra", dump_tfra}, {"mfro", dump_mfro}, k_end};

}  // namespace

const dump_entry_t k_dump_top_list[] = {
    {"ftyp", dump_ftyp}, {"styp", dump_ftyp}, {"sidx", dump_sidx},
    {"ssix", dump_ssix}, {"pdin", dump_pdin}, {"bloc", dump_bloc},
    {"moov", dump_container<k_moov_list>}, {"moof", dump_container<k_moof_list>},
    {"mfra", dump_container<k_mfra_list>}, {"meta", dump_meta}, k_end,
};

const dump_entry_t k_dump_uuid_list[] = {{"0123456789abcdef", nullptr}};

int scoria_dump_atom(const mp4d_atom_t* atom, dump_printer_t* printer)
{
    dump_ctx_t ctx = {};
    ctx.atom_table = k_dump_top_list;
    ctx.uuid_table = k_dump_uuid_list;
    ctx.printer = printer;
    ctx.out_state.depth = 0;
    ctx.out_state.is_xml = printer->is_xml() ? 1 : 0;
    dump_one(&ctx, atom, k_dump_top_list);
    return 0;
}

int scoria_dump_buffer(const unsigned char* data, uint64_t size, dump_printer_t* printer)
{
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, data, size);
    while (buf.remaining > 0 && !mp4d_buffer_failed(&buf)) {
        mp4d_atom_t atom;
        const mp4d_error_t err = mp4d_next_atom(&buf, nullptr, &atom);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        scoria_dump_atom(&atom, printer);
    }
    return 0;
}
