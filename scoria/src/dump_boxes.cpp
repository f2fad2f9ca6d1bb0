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
    // Scans entries in table order and returns the routine of the first whose four-character key
    // matches, so a duplicate key is shadowed by the earlier one. The scan ends at the terminating
    // entry with a null routine, whose key is never compared.
    for (const dump_entry_t* e = table; e->fn != nullptr; ++e) {
        if (MP4D_FOURCC_EQ(e->key, type)) {
            return e->fn;
        }
    }
    // No entry matched. The caller then prints the unknown-box line instead of fields.
    return nullptr;
}

// Accepts only the case where the header parses but the box claims more bytes than `size` holds.
// It then shrinks the box to what is present and reports the stated payload size through
// `claimed_payload`. Example: a 200-byte buffer whose 8-byte header states a 992-byte payload
// gives claimed 992 and size 192.
bool dump_cut_header(const unsigned char* data, uint64_t size, mp4d_atom_t* atom, uint64_t* claimed_payload)
{
    const mp4d_error_t err = mp4d_parse_atom_header(data, size, atom);
    // Any other parse result, a missing payload pointer, or a buffer shorter than the header
    // itself leaves nothing to dump, so the caller treats the box as unrecoverable.
    if (err != MP4D_E_BUFFER_TOO_SMALL || atom->payload == nullptr || size < atom->header_size) {
        return false;
    }
    *claimed_payload = atom->size;
    // From here on the atom covers exactly the bytes after its header, so field readers cannot run
    // past the data.
    atom->size = size - atom->header_size;
    return true;
}

namespace {

// Matches a "uuid" box by its full 16-byte extended type. A box without an extended type gets no
// routine and is printed as unknown.
dump_fn dump_find_uuid(const dump_uuid_entry_t* table, const unsigned char* uuid)
{
    // The null check sits in the loop condition, so a missing `uuid` makes the loop run zero times
    // rather than compare against a null pointer.
    for (const dump_uuid_entry_t* e = table; uuid != nullptr && e->fn != nullptr; ++e) {
        if (std::memcmp(e->key, uuid, 16) == 0) {
            return e->fn;
        }
    }
    return nullptr;
}

// Prints one box found by a walk: tags, and the routine or the unknown
// line. claimed is the payload size the header states; when it exceeds
// the bytes present the box was cut and a truncation line follows its fields.
void dump_one(dump_ctx_t* ctx, const mp4d_atom_t* atom, const dump_entry_t* table, uint64_t claimed)
{
    dump_printer_t* p = ctx->printer;
    dump_box_pos_t pos = {};
    if (ctx->show_offsets) {
        pos.header_size = atom->header_size;
        // A top-level box starts at `top_offset`. A nested box's start is the top payload's file
        // offset, plus its payload's distance into the top payload, minus its own header. Example:
        // top at 100 with an 8-byte header, child payload 16 bytes into the top payload, child
        // header 8 gives 100 + 8 + 16 − 8 = 116.
        pos.offset = atom->parent == nullptr
                         ? ctx->top_offset
                         : ctx->top_offset + ctx->top_header_size +
                               static_cast<uint64_t>(atom->payload - ctx->top_payload) - atom->header_size;
    }
    p->open_box(ctx->out_state.depth, atom->type, claimed, ctx->show_offsets ? &pos : nullptr);
    {
        dump_deeper_t deeper(ctx);
        // While this box's routine runs, `ctx->atom_table` names the table the box was found in.
        // The previous table is put back afterwards, so a nested walk does not leave its table
        // behind for the siblings.
        const dump_entry_t* saved = ctx->atom_table;
        ctx->atom_table = table;
        dump_fn fn = MP4D_FOURCC_EQ(atom->type, "uuid") ? dump_find_uuid(ctx->uuid_table, atom->uuid)
                                                         : dump_find(table, atom->type);
        // Boxes nested deeper than `k_dump_max_depth` are printed as unknown instead of being
        // parsed. This bounds recursion on input that nests containers without end.
        if (fn == nullptr || ctx->out_state.depth > k_dump_max_depth) {
            p->unknown_box(ctx->out_state.depth);
        } else {
            (void)fn(atom, ctx);
        }
        ctx->atom_table = saved;
        // The truncation line comes after the box's fields and before it is closed. The context
        // flag lets the top-level call report that the dump is incomplete.
        if (claimed > atom->size) {
            p->truncated(ctx->out_state.depth, atom->size, claimed);
            ctx->truncated = 1;
        }
    }
    p->close_box(ctx->out_state.depth, atom->type);
}

}  // namespace

// Walks the children packed from `offset` in the parent's payload, dumping each through `table`.
// It returns 0 when the walk reaches the end cleanly, or the header error that stopped it.
int dump_children(dump_ctx_t* ctx, const mp4d_atom_t* parent, uint64_t offset, const dump_entry_t* table)
{
    // When the parent's own fields used up the whole payload there are no children. This returns
    // success before a buffer is built over zero or negative length.
    if (offset >= parent->size) {
        return 0;
    }
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, parent->payload + offset, parent->size - offset);
    while (buf.remaining > 0 && !mp4d_buffer_failed(&buf)) {
        mp4d_atom_t child;
        const mp4d_error_t err = mp4d_next_atom(&buf, parent, &child);
        if (err != MP4D_NO_ERROR) {
            // Inside a box cut by the end of the data, the last child runs
            // to the cut: dump what there is of it.
            uint64_t claimed = 0;
            // Only a parent whose payload ends exactly at the top-level cut point can hold a child
            // cut by missing data. Elsewhere a too-small child is a plain error and is not dumped.
            if (err == MP4D_E_BUFFER_TOO_SMALL && ctx->cut_end != nullptr &&
                parent->payload + parent->size == ctx->cut_end &&
                dump_cut_header(buf.cursor, buf.remaining, &child, &claimed)) {
                // The header parse leaves the parent link unset in this path. Setting it makes
                // `dump_one` compute the child's offset relative to the top box instead of
                // treating it as top-level.
                child.parent = parent;
                dump_one(ctx, &child, table, claimed);
            }
            return err;  // ends this walk only; the container is closed as usual
        }
        dump_one(ctx, &child, table, child.size);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Routines.

namespace {

// Forward declarations let the routines and table entries below name tables defined further down.
// The tables refer to each other, for example `trak` and `mdia` through `dump_container`.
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
extern const dump_entry_t k_udta_list[];

// A container without fields of its own.
template <const dump_entry_t* Table>
int dump_container(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The template argument bakes the child table into a separate routine for each container type.
    // This is how the tables can list a container with a plain routine pointer.
    d.children(Table);
    return 0;
}

// Used for boxes whose payload is shown as tags only, such as media data and free space. Nothing
// is read, so no fields are printed.
int dump_nothing(const mp4d_atom_t*, dump_ctx_t*)
{
    return 0;
}

// An entry loop must stop once a pass read past the payload; otherwise a
// declared count of billions over a few bytes would print billions of
// all-ones entries.
inline bool entries_go_on(const dump_box_t& d)
{
    // Every counted loop in this file checks this before each entry. Once one read ran past the
    // payload, the rest of a huge declared count is dropped.
    return !d.r.failed();
}

// Sample flags (ISO/IEC 14496-12, 8.8.3.1) with a name prefix.
void sample_flags(dump_box_t& d, const char* prefix)
{
    // The 32 bits are read in wire order: 4 reserved, four 2-bit dependency fields, 3 padding
    // bits, the non-sync bit and a 16-bit priority. The prefix keeps default, first-sample and
    // per-sample copies apart in the output.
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
    // Each full four bytes left make one brand.
    while (d.r.bytes_left() >= 4) {
        d.fourcc("compatible_brands");
    }
    // A tail of one to three bytes still gets a `compatible_brands` line. The 32-bit read there
    // runs past the payload and fails the reader, and the line is printed with the all-ones value
    // rather than a value read from the file.
    if (d.r.bytes_left() > 0) {
        d.r.read(32);
        d.p->field(d.depth(), field_kind::fourcc, nullptr, "compatible_brands", 32, 0xFFFFFFFFu);
    }
    return 0;
}

int dump_mvhd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // Version 1 widens both times and the duration to 64 bits. Any other version takes the 32-bit
    // layout, so the timescale is read at the right offset either way.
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
    // Same version switch as `mvhd`. Only the times and the duration change width; `track_ID` and
    // the reserved word stay 32 bits.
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
    // The track list has no count; it takes as many 32-bit IDs as whole words remain. Trailing
    // bytes fewer than four are left unread.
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
    // Each version-1 entry is 20 bytes (two 64-bit fields and two 16-bit ones); each version-0
    // entry is 12. The loop stops at the count or at the first overrun, whichever comes first.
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
    // The pad bit is consumed first so that the language field starts right after it within the
    // same 16-bit word.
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
    // The value read is big-endian, so the shifts store the four characters in file order. For
    // example "vide" lands as 'v','i','d','e', which `dump_stsd` compares against.
    if (Record) {
        // The recorded type stays in the context until a later recording handler replaces it.
        // `stsd` uses whichever one was seen last before it.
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
    // The count is printed but not used: the entries are walked as child boxes for as long as the
    // payload holds them.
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
    // The fields are fixed-width up to the children, so the reader sits at the first child box
    // when `children` is called.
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
    // The start is kept so the reader can skip to the fixed 32-byte end of the field, whatever
    // length byte the file gives.
    const uint64_t start = d.r.byte_pos();
    uint64_t n = d.r.read(8);
    if (n > 31) {
        n = 31;  // the field holds 31 characters; never read into the next fields
    }
    // With a length byte of zero, `first` stays empty and `rest` has no bytes, so the printer gets
    // an empty name.
    char first[8] = "";
    std::vector<unsigned char> rest;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned>(d.r.read(8));
        if (i == 0) {
            first[0] = '\\';
            // Three octal digits from the top two bits down. For example, 0x41 becomes \101.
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
    // A field that would end past the payload is read byte by byte to the end, and then one more
    // byte is read. That extra read fails the reader, so the fields after it and any child walk
    // stop instead of reading at a wrong offset.
    if (end > d.r.size()) {
        while (!d.r.at_end()) {
            d.r.read(8);
        }
        d.r.read(8);
    } else {
        // Seeking rather than reading `n` bytes keeps `depth` at its fixed place even when the
        // length byte claims fewer characters than the field holds.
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
    // The name consumes exactly the 32-byte field, or fails the reader, so `depth` and the child
    // boxes line up with the entry's layout.
    compressor_name(d);
    d.hex16("depth");
    d.s16("pre_defined");
    d.children(k_video_list);
    return 0;
}

// Sample descriptions: the entry layout follows the recorded handler type.
int dump_stsd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    // Entries are opened and closed here rather than through `dump_one`. An entry's routine is
    // chosen by the track's handler type, not by looking up its four-character code.
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    const uint64_t offset = d.r.byte_pos();
    // A box that ends at the entry count has no entries to walk.
    if (offset >= atom->size) {
        return 0;
    }
    dump_fn entry_fn = nullptr;
    // Handler types other than "soun" and "vide", or none recorded yet, leave `entry_fn` null.
    // Each entry is then printed as unknown, yet still opened and closed with its size.
    if (MP4D_FOURCC_EQ(ctx->out_state.handler_type, "soun")) {
        entry_fn = dump_audio_entry;
    } else if (MP4D_FOURCC_EQ(ctx->out_state.handler_type, "vide")) {
        entry_fn = dump_visual_entry;
    }
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, atom->payload + offset, atom->size - offset);
    // The loop ends at the declared count or at the first entry whose header cannot be parsed.
    // Bytes beyond `count` entries are not shown.
    for (uint64_t i = 0; i < count; ++i) {
        mp4d_atom_t entry;
        if (mp4d_next_atom(&buf, atom, &entry) != MP4D_NO_ERROR) {
            break;
        }
        // Same offset arithmetic as in `dump_one`: the top payload's file offset plus the entry's
        // payload distance into it, minus the entry header.
        dump_box_pos_t pos = {};
        if (ctx->show_offsets) {
            pos.header_size = entry.header_size;
            pos.offset = ctx->top_offset + ctx->top_header_size +
                         static_cast<uint64_t>(entry.payload - ctx->top_payload) - entry.header_size;
        }
        // The entry's parsed size is passed as its claimed size, so entries here never get a
        // truncation line.
        d.p->open_box(d.depth(), entry.type, entry.size, ctx->show_offsets ? &pos : nullptr);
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
    // Each entry is 8 bytes; an overrun ends the loop at the first failed read.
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
        // Version 0 offsets are unsigned and any other version's offsets are signed. Both are 32
        // bits, so only the printed sign changes.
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
    // The count is kept for `sdtp`, `stdp` and `trik` that follow. They have no count of their own
    // and take this one.
    ctx->out_state.last_sample_count = static_cast<uint32_t>(count);
    ctx->out_state.has_sample_count = 1;
    // A nonzero `sample_size` gives every sample that size and the box carries no table.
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
    // Without an earlier sample count, each remaining byte is taken as one entry, since an entry
    // is exactly four 2-bit fields.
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
    // Default sample flags use the same 32-bit layout as the per-sample ones, with their own name
    // prefix.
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
    // Both fields are read only when at least a 32-bit word follows the version and flags, so an
    // empty body prints no profile line.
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
    // The three size nibbles, and in version 1 the index nibble, give field widths in bytes. They
    // are passed to `sized` for each item and extent.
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
    // The extent index is read only in version 1, and only when its size is 4 or 8.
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
        // When no extent field has a size of 4 or 8 the inner loop is skipped. An extent would
        // otherwise consume no bytes, never fail the reader, and repeat up to 65535 times per
        // item.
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
    // The format is read only when a full four-character code is present, so a shorter body prints
    // nothing.
    if (d.r.bytes_left() >= 4) {
        d.fourcc("data_format");
    }
    return 0;
}

int dump_schm(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The extra argument changes how the flags field is labelled for this box; the layout read is
    // unchanged.
    d.version_flags(nullptr, "flag");
    d.fourcc("scheme_type");
    d.u("scheme_version", 32);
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
    // Each flag bit enables one optional field, and the fields appear in bit order. For example,
    // flags 0x000028 print only `default_sample_duration` and the default sample flags.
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
    // A run's count replaces any count from the sample table, so a `sdtp` or `trik` in the same
    // fragment uses the count of the last run walked.
    ctx->out_state.last_sample_count = static_cast<uint32_t>(count);
    ctx->out_state.has_sample_count = 1;
    if (flags & 0x000001) {
        d.s32("data_offset");
    }
    if (flags & 0x000004) {
        sample_flags(d, "first_sample_flags-");
    }
    // Bits 0x100 to 0x800 select the per-sample fields. With none set, an entry would read nothing
    // and a large count would loop without failing the reader, so the loop is skipped.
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
    // Each 2-bit length field gives the width in bytes minus one. For example, a value of 3 gives
    // 32-bit numbers and 0 gives 8-bit numbers.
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
    // Each reference is 12 bytes: a type bit with a 31-bit size, a 32-bit duration, and a SAP bit,
    // a 3-bit type and a 28-bit delta.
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
    // Both loop levels check for an overrun, so a large `ranges_count` inside a short box stops at
    // the first failed read.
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
    // The box has no count; pairs are read until the payload is used up. A trailing partial pair
    // ends the loop through the failed read.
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
    // Each text field has a fixed slot counted from here. A short string still leaves the next
    // field at its fixed offset.
    const uint64_t base = d.r.byte_pos();
    d.str("baseLocation", 256);
    d.r.seek(base + 256);
    d.str("purchaseLocation", 256);
    d.r.seek(base + 512);
    // The reserved field is printed only when more than 255 bytes remain past the two location
    // slots.
    if (d.r.bytes_left() > 255) {
        d.str("reserved", 512);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Boxes of real-world files beyond the base structure: large chunk offsets,
// compact sizes, padding, priorities, sample groups and sub-samples
// (ISO/IEC 14496-12), common encryption (ISO/IEC 23001-7), the PIFF 1.3
// "uuid" boxes, event messages (ISO/IEC 23009-1), colour and HDR metadata.

int dump_co64(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    // Same layout as `stco` but with 64-bit offsets, so each entry is 8 bytes.
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u64("chunk_offset");
    }
    return 0;
}

int dump_stz2(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("reserved", 24);
    const uint64_t field_size = d.u("field_size", 8);
    const uint64_t count = d.u("sample_count", 32);
    ctx->out_state.last_sample_count = static_cast<uint32_t>(count);
    ctx->out_state.has_sample_count = 1;
    // Widths other than 4, 8 and 16 are not read. The count is recorded all the same for the boxes
    // that use it.
    if (field_size != 4 && field_size != 8 && field_size != 16) {
        return 0;  // no other entry width is defined
    }
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        // With a width of 4, two entries come from each byte, read as consecutive 4-bit fields.
        d.u("entry_size", static_cast<int>(field_size));
    }
    return 0;
}

int dump_padb(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    const uint64_t count = d.u("sample_count", 32);
    dump_deeper_t deeper(ctx);
    // Each byte holds the padding of two samples, so an odd count leaves the last half-byte
    // unused. For example, 5 samples read 3 bytes.
    for (uint64_t i = 0; i < (count + 1) / 2 && entries_go_on(d); ++i) {
        d.b("reserved", 1);
        d.u("pad1", 3);
        d.b("reserved", 1);
        d.u("pad2", 3);
    }
    return 0;
}

// Per-sample entries whose count is the last sample count seen, or what
// the bytes hold when none was seen.
uint64_t samples_or_bytes(const dump_box_t& d, uint64_t entry_bytes)
{
    // The fallback divides the bytes left by the entry size, dropping a partial entry. For
    // example, 11 bytes of 2-byte priorities give 5 entries.
    return d.ctx->out_state.has_sample_count ? d.ctx->out_state.last_sample_count : d.r.bytes_left() / entry_bytes;
}

int dump_stdp(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    // Each priority is 16 bits, hence 2 bytes per entry when no sample count was seen.
    const uint64_t count = samples_or_bytes(d, 2);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("priority", 16);
    }
    return 0;
}

// Trick play box (DECE CFF).
int dump_trik(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    // One byte per sample: a 2-bit picture type and a 6-bit dependency level.
    const uint64_t count = samples_or_bytes(d, 1);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("pic_type", 2);
        d.u("dependency_level", 6);
    }
    return 0;
}

int dump_cslg(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // Version 1 makes all five fields signed 64-bit. Every other version reads them as signed
    // 32-bit.
    const bool wide = d.version_flags() == 1;
    for (const char* name : {"compositionToDTSShift", "leastDecodeToDisplayDelta", "greatestDecodeToDisplayDelta",
                             "compositionStartTime", "compositionEndTime"}) {
        if (wide) {
            d.s64(name);
        } else {
            d.s32(name);
        }
    }
    return 0;
}

int dump_subs(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("sample_delta", 32);
        const uint64_t subsamples = d.u("subsample_count", 16);
        for (uint64_t j = 0; j < subsamples && entries_go_on(d); ++j) {
            // Version 1 widens `subsample_size` from 16 to 32 bits, making each sub-sample 8 or 6
            // bytes.
            d.u("subsample_size", version == 1 ? 32 : 16);
            d.u("subsample_priority", 8);
            d.u("discardable", 8);
            d.u("codec_specific_parameters", 32);
        }
    }
    return 0;
}

int dump_sbgp(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    d.fourcc("grouping_type");
    // Version 1 inserts the 32-bit parameter before the count; other versions go straight to the
    // count.
    if (version == 1) {
        d.u("grouping_type_parameter", 32);
    }
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        d.u("sample_count", 32);
        d.u("group_description_index", 32);
    }
    return 0;
}

// Key, IV sizes and constant IV shared by "tenc" version 1 and the "seig"
// sample group entry (ISO/IEC 23001-7, 8.2 and 6).
void protection_defaults(dump_box_t& d, const char* prefix)
{
    d.num(field_kind::uint_n, "crypt_byte_block", 4, prefix);
    d.num(field_kind::uint_n, "skip_byte_block", 4, prefix);
    // The protection flag and the IV size together decide whether a constant IV follows.
    const uint64_t is_protected = d.num(field_kind::uint_n, "isProtected", 8, prefix);
    const uint64_t iv_size = d.num(field_kind::uint_n, "Per_Sample_IV_Size", 8, prefix);
    // An empty prefix is the group entry's spelling, and any other prefix selects the
    // default-prefixed names of `tenc`.
    d.hex(prefix[0] != '\0' ? "default_KID" : "KID", 16);
    // A constant IV is present only for a protected entry whose per-sample IV size is zero. Its
    // length comes from the byte read just before it.
    if (is_protected == 1 && iv_size == 0) {
        const uint64_t n = d.num(field_kind::uint_n, "constant_IV_size", 8, prefix);
        d.hex_present(prefix[0] != '\0' ? "default_constant_IV" : "constant_IV", n);
    }
}

int dump_sgpd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t type = d.fourcc("grouping_type");
    // The default length exists only in version 1. A value of 0 there means each entry states its
    // own length.
    uint64_t default_length = 0;
    if (version == 1) {
        default_length = d.u("default_length", 32);
    }
    if (version >= 2) {
        d.u("default_sample_description_index", 32);
    }
    const uint64_t count = d.u("entry_count", 32);
    dump_deeper_t deeper(ctx);
    const bool is_seig = type == 0x73656967u;  // 'seig'
    const bool is_roll = type == 0x726F6C6Cu;  // 'roll'
    // Stopping when no bytes remain keeps a large count over an exhausted payload from printing
    // empty entries.
    for (uint64_t i = 0; i < count && entries_go_on(d) && d.r.bytes_left() > 0; ++i) {
        uint64_t length = default_length;
        if (version == 1 && default_length == 0) {
            length = d.u("description_length", 32);
        }
        const uint64_t start = d.r.byte_pos();
        if (is_seig) {
            d.u("reserved", 8);
            protection_defaults(d, "");
        } else if (is_roll) {
            d.s16("roll_distance");
        } else if (version == 1) {
            d.hex_present("data", length);
        } else {
            // Versions 0 and 2 give no entry length for other types, so the rest of the payload is
            // shown as one entry and the loop ends.
            d.hex_present("data", d.r.bytes_left());  // entry length unknown: the rest
            break;
        }
        if (version == 1 && (is_seig || is_roll)) {
            // In version 1 the stated length decides where the next entry starts, whatever the
            // parsed fields consumed. A sum that wraps past 64 bits goes to the end of the payload
            // instead.
            d.r.seek(start + length < start ? d.r.size() : start + length);
        }
    }
    return 0;
}

// Per-sample IV size of a sample encryption box, not stored in the box
// itself: the size among 16, 8 and 0 with which the entries fill the
// payload exactly; 8 when none does.
uint64_t infer_iv_size(const dump_box_t& d, uint64_t count, bool subsamples)
{
    // The guess is made by walking the raw bytes without moving the reader, so the real dump
    // starts from the same position afterwards.
    const unsigned char* p = d.r.data() + d.r.byte_pos();
    const uint64_t left = d.r.bytes_left();
    // Larger sizes are tried first, and the first size that ends exactly at the payload's end
    // wins. Example: 2 entries without sub-samples over 16 bytes: 16 needs 32, 8 needs exactly 16,
    // so 8 is returned.
    for (uint64_t iv : {16u, 8u, 0u}) {
        uint64_t at = 0;
        bool fits = true;
        for (uint64_t i = 0; i < count && fits; ++i) {
            at += iv;
            if (subsamples) {
                // The 2-byte sub-sample count must lie within the payload before it is read. A
                // guess that would read past it is rejected.
                if (at + 2 > left) {
                    fits = false;
                    break;
                }
                const uint64_t n = (uint64_t(p[at]) << 8) | p[at + 1];
                // Each sub-sample takes 6 bytes: 2 of clear data and 4 of protected data.
                at += 2 + n * 6;
            }
            // Checked after every entry, so a wrong guess stops as soon as it runs past the
            // payload instead of walking the full count.
            fits = at <= left;
        }
        if (fits && at == left) {
            return iv;
        }
    }
    // No size fits exactly, so the dump proceeds with 8-byte IVs and the per-entry overrun checks.
    return 8;
}

// Sample entries of "senc" and the PIFF sample encryption box.
void sample_encryption_entries(dump_box_t& d, uint32_t flags, uint64_t iv_size, bool iv_known)
{
    const uint64_t count = d.u("sample_count", 32);
    const bool subsamples = (flags & 0x000002) != 0;
    // Bound the count by the bytes present before any inference pass.
    if (count > d.r.bytes_left()) {
        // A count above the number of bytes left cannot be filled at any IV size. Marking the size
        // as known skips an inference pass that would walk that whole count.
        iv_known = true;
    }
    if (!iv_known) {
        iv_size = infer_iv_size(d, count, subsamples);
    }
    // With no IV and no sub-sample list an entry is empty. Looping over the count would print
    // nothing while spinning.
    if (iv_size == 0 && !subsamples) {
        return;  // the entries hold no fields
    }
    dump_deeper_t deeper(d.ctx);
    // Entries stop at the count, at a failed read, or when the payload runs out.
    for (uint64_t i = 0; i < count && entries_go_on(d) && d.r.bytes_left() > 0; ++i) {
        if (iv_size > 0) {
            d.hex_present("InitializationVector", iv_size);
        }
        if (subsamples) {
            const uint64_t n = d.u("subsample_count", 16);
            for (uint64_t j = 0; j < n && entries_go_on(d); ++j) {
                d.u("BytesOfClearData", 16);
                d.u("BytesOfProtectedData", 32);
            }
        }
    }
}

int dump_senc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    d.version_flags(&flags);
    // The box itself gives no IV size: 8 is only the starting value, and it is replaced by the
    // inferred size unless the count exceeds the bytes left.
    sample_encryption_entries(d, flags, 8, false);
    return 0;
}

int dump_pssh(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    d.hex("SystemID", 16);
    // Versions above 0 list key IDs before the data. Version 0 goes straight to the data size.
    if (version > 0) {
        const uint64_t kids = d.u("KID_count", 32);
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < kids && entries_go_on(d) && d.r.bytes_left() > 0; ++i) {
            d.hex("KID", 16);
        }
    }
    const uint64_t size = d.u("DataSize", 32);
    d.hex_present("Data", size);
    return 0;
}

// tenc: version 0 keeps its original layout; version 1 adds the pattern
// and the constant IV (ISO/IEC 23001-7, 8.2).
int dump_tenc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // Version 0 ends after the key ID. Any other version reads the reserved byte and the shared
    // protection fields.
    if (d.version_flags(nullptr, "flag") == 0) {
        d.u("default_AlgorithmID", 24);
        d.u("default_IV_size", 8);
        d.hex("default_KID", 16);
        return 0;
    }
    d.u("reserved", 8);
    protection_defaults(d, "default_");
    return 0;
}

// PIFF 1.3 boxes.
int dump_piff_track_encryption(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    // This box is found through the extended-type table, and its fields share version 0 `tenc`
    // layout.
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.u("default_AlgorithmID", 24);
    d.u("default_IV_size", 8);
    d.hex("default_KID", 16);
    return 0;
}

int dump_piff_sample_encryption(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    uint32_t flags = 0;
    d.version_flags(&flags);
    uint64_t iv_size = 8;
    // Flag 1 puts the algorithm, IV size and key ID in the box. The IV size read here is then used
    // as given instead of inferred.
    const bool override_params = (flags & 0x000001) != 0;
    if (override_params) {
        d.u("AlgorithmID", 24);
        iv_size = d.u("IV_size", 8);
        d.hex("KID", 16);
    }
    sample_encryption_entries(d, flags, iv_size, override_params);
    return 0;
}

int dump_piff_pssh(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.hex("SystemID", 16);
    const uint64_t size = d.u("DataSize", 32);
    d.hex_present("Data", size);
    return 0;
}

int dump_tfxd(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    if (d.version_flags() == 1) {
        d.u64("fragment_absolute_time");
        d.u64("fragment_duration");
    } else {
        d.u("fragment_absolute_time", 32);
        d.u("fragment_duration", 32);
    }
    return 0;
}

int dump_tfrf(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    const uint64_t count = d.u("fragment_count", 8);
    dump_deeper_t deeper(ctx);
    for (uint64_t i = 0; i < count && entries_go_on(d); ++i) {
        if (version == 1) {
            d.u64("fragment_absolute_time");
            d.u64("fragment_duration");
        } else {
            d.u("fragment_absolute_time", 32);
            d.u("fragment_duration", 32);
        }
    }
    return 0;
}

int dump_emsg(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // Version 0 puts both strings before the numbers and uses a 32-bit time delta. Other versions
    // put a 64-bit time first and the strings after the numbers.
    if (d.version_flags() == 0) {
        d.str("scheme_id_uri");
        d.str("value");
        d.u("timescale", 32);
        d.u("presentation_time_delta", 32);
        d.u("event_duration", 32);
        d.u("id", 32);
    } else {
        d.u("timescale", 32);
        d.u64("presentation_time");
        d.u("event_duration", 32);
        d.u("id", 32);
        d.str("scheme_id_uri");
        d.str("value");
    }
    // Whatever follows the fixed fields is the message body.
    d.hex_present("message_data", d.r.bytes_left());
    return 0;
}

int dump_prft(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const unsigned version = d.version_flags();
    d.u("reference_track_ID", 32);
    d.u64("ntp_timestamp");
    if (version == 0) {
        d.u("media_time", 32);
    } else {
        d.u64("media_time");
    }
    return 0;
}

int dump_btrt(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("bufferSizeDB", 32);
    d.u("maxBitrate", 32);
    d.u("avgBitrate", 32);
    return 0;
}

int dump_colr(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    const uint64_t type = d.fourcc("colour_type");
    // Both four-character codes share the three 16-bit fields, but only "nclx" adds the range
    // byte. Any other colour type is shown as raw profile bytes.
    if (type == 0x6E636C78u || type == 0x6E636C63u) {  // 'nclx', 'nclc'
        d.u("colour_primaries", 16);
        d.u("transfer_characteristics", 16);
        d.u("matrix_coefficients", 16);
        if (type == 0x6E636C78u) {
            d.u("full_range_flag", 1);
            d.u("reserved", 7);
        }
    } else {
        d.hex_present("ICC_profile", d.r.bytes_left());
    }
    return 0;
}

// Content light level and mastering display colour volume (ISO/IEC 14496-12, 12.1.6 and 12.1.7).
int dump_clli(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("max_content_light_level", 16);
    d.u("max_pic_average_light_level", 16);
    return 0;
}

int dump_mdcv(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // Three primaries, each an x and y pair, are read before the white point.
    for (int c = 0; c < 3; ++c) {
        d.u("display_primaries_x", 16);
        d.u("display_primaries_y", 16);
    }
    d.u("white_point_x", 16);
    d.u("white_point_y", 16);
    d.u("max_display_mastering_luminance", 32);
    d.u("min_display_mastering_luminance", 32);
    return 0;
}

int dump_kind(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.str("schemeURI");
    d.str("value");
    return 0;
}

int dump_elng(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.version_flags();
    d.str("extended_language");
    return 0;
}

// ---------------------------------------------------------------------------
// Tables.

constexpr dump_entry_t k_end = {"dumy", nullptr};

// Every table ends with `k_end`, whose null routine stops `dump_find` before its key is compared.
// The order of entries matters only when a key appears twice.
const dump_entry_t k_moov_list[] = {
    {"mvhd", dump_mvhd}, {"ainf", dump_ainf}, {"trak", dump_container<k_trak_list>},
    {"meta", dump_meta}, {"mvex", dump_container<k_mvex_list>}, {"free", dump_nothing},
    {"udta", dump_container<k_udta_list>}, {"pssh", dump_pssh}, {"skip", dump_nothing}, k_end,
};
const dump_entry_t k_trak_list[] = {
    {"tkhd", dump_tkhd}, {"meta", dump_meta}, {"edts", dump_container<k_edts_list>},
    {"tref", dump_container<k_tref_list>}, {"mdia", dump_container<k_mdia_list>},
    {"udta", dump_container<k_udta_list>}, k_end,
};
const dump_entry_t k_tref_list[] = {{"vdep", dump_vdep}, k_end};
const dump_entry_t k_edts_list[] = {{"elst", dump_elst}, k_end};
// This handler records its type, so the `stsd` under `minf`/`stbl` can choose the audio or visual
// entry layout.
const dump_entry_t k_mdia_list[] = {
    {"mdhd", dump_mdhd}, {"hdlr", dump_hdlr<true>}, {"minf", dump_container<k_minf_list>},
    {"elng", dump_elng}, k_end,
};
// A handler inside `minf` is printed but does not replace the type recorded from `mdia`.
const dump_entry_t k_minf_list[] = {
    {"smhd", dump_smhd}, {"vmhd", dump_vmhd}, {"dinf", dump_container<k_dinf_list>},
    {"stbl", dump_container<k_stbl_list>}, {"hdlr", dump_hdlr<false>}, k_end,
};
const dump_entry_t k_dinf_list[] = {{"dref", dump_dref}, k_end};
const dump_entry_t k_dref_list[] = {{"url ", dump_url}, {"urn ", dump_urn}, k_end};
const dump_entry_t k_stbl_list[] = {
    {"sdtp", dump_sdtp}, {"stsd", dump_stsd}, {"stts", dump_stts}, {"ctts", dump_ctts},
    {"stsc", dump_stsc}, {"stsz", dump_stsz}, {"stco", dump_stco}, {"stss", dump_stss},
    {"co64", dump_co64}, {"stz2", dump_stz2}, {"padb", dump_padb}, {"stdp", dump_stdp},
    {"subs", dump_subs}, {"sgpd", dump_sgpd}, {"sbgp", dump_sbgp}, {"saiz", dump_saiz},
    {"saio", dump_saio}, {"cslg", dump_cslg}, k_end,
};
const dump_entry_t k_audio_list[] = {
    {"dac3", dump_dac3}, {"dac4", dump_dac4}, {"dec3", dump_dec3}, {"sinf", dump_container<k_sinf_list>},
    {"esds", dump_esds}, {"btrt", dump_btrt}, k_end,
};
const dump_entry_t k_video_list[] = {
    {"avcC", dump_avcc}, {"avcE", dump_avcc}, {"hvcC", dump_hvcc}, {"hvcE", dump_hvcc},
    {"lmcC", dump_lmcc}, {"lmvC", dump_lmcc}, {"pasp", dump_pasp}, {"sinf", dump_container<k_sinf_list>},
    {"btrt", dump_btrt}, {"colr", dump_colr}, {"clli", dump_clli}, {"mdcv", dump_mdcv}, k_end,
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
const dump_entry_t k_moof_list[] = {
    {"mfhd", dump_mfhd}, {"traf", dump_container<k_traf_list>}, {"pssh", dump_pssh}, k_end,
};
const dump_entry_t k_traf_list[] = {
    {"sdtp", dump_sdtp}, {"tfhd", dump_tfhd}, {"trun", dump_trun},
    {"saio", dump_saio}, {"saiz", dump_saiz}, {"tfdt", dump_tfdt}, {"senc", dump_senc},
    {"sgpd", dump_sgpd}, {"sbgp", dump_sbgp}, {"subs", dump_subs}, {"trik", dump_trik}, k_end,
};
const dump_entry_t k_mfra_list[] = {{"tfra", dump_tfra}, {"mfro", dump_mfro}, k_end};
const dump_entry_t k_udta_list[] = {{"kind", dump_kind}, {"meta", dump_meta}, k_end};

}  // namespace

// Both file and segment type boxes share one layout and so one routine.
const dump_entry_t k_dump_top_list[] = {
    {"ftyp", dump_ftyp}, {"styp", dump_ftyp}, {"sidx", dump_sidx},
    {"ssix", dump_ssix}, {"pdin", dump_pdin}, {"bloc", dump_bloc},
    {"moov", dump_container<k_moov_list>}, {"moof", dump_container<k_moof_list>},
    {"mfra", dump_container<k_mfra_list>}, {"meta", dump_meta},
    // Media data and free space print their tags only (header only).
    {"mdat", dump_nothing}, {"free", dump_nothing}, {"skip", dump_nothing},
    {"emsg", dump_emsg}, {"prft", dump_prft}, k_end,
};

// "uuid" boxes by extended type (PIFF 1.3).
const dump_uuid_entry_t k_dump_uuid_list[] = {
    {{0x89, 0x74, 0xDB, 0xCE, 0x7B, 0xE7, 0x4C, 0x51, 0x84, 0xF9, 0x71, 0x48, 0xF9, 0x88, 0x25, 0x54},
     dump_piff_track_encryption},
    {{0xA2, 0x39, 0x4F, 0x52, 0x5A, 0x9B, 0x4F, 0x14, 0xA2, 0x44, 0x6C, 0x42, 0x7C, 0x64, 0x8D, 0xF4},
     dump_piff_sample_encryption},
    {{0xD0, 0x8A, 0x4F, 0x18, 0x10, 0xF3, 0x4A, 0x82, 0xB6, 0xC8, 0x32, 0xD8, 0xAB, 0xA1, 0x83, 0xD3},
     dump_piff_pssh},
    {{0x6D, 0x1D, 0x9B, 0x05, 0x42, 0xD5, 0x44, 0xE6, 0x80, 0xE2, 0x14, 0x1D, 0xAF, 0xF7, 0x57, 0xB2}, dump_tfxd},
    {{0xD4, 0x80, 0x7E, 0xF2, 0xCA, 0x39, 0x46, 0x95, 0x8E, 0x54, 0x26, 0xCB, 0x9E, 0x46, 0xA7, 0x9F}, dump_tfrf},
    {{0}, nullptr},
};

// Builds a fresh context for one top-level box and dumps it with `dump_one`. It returns 1 when any
// truncation line was printed and 0 otherwise.
int scoria_dump_atom_at(const mp4d_atom_t* atom, dump_printer_t* printer, const dump_top_t* top)
{
    dump_ctx_t ctx = {};
    ctx.atom_table = k_dump_top_list;
    ctx.uuid_table = k_dump_uuid_list;
    ctx.printer = printer;
    ctx.out_state.depth = 0;
    ctx.out_state.is_xml = printer->is_xml() ? 1 : 0;
    ctx.show_offsets = top->show_offsets;
    ctx.top_offset = top->offset;
    ctx.top_header_size = atom->header_size;
    ctx.top_payload = atom->payload;
    // The claimed size is never below the bytes present. For example, a stated payload of 992 over
    // 192 bytes present claims 992 and marks the box as cut.
    const uint64_t claimed = top->claimed_size > atom->size ? top->claimed_size : atom->size;
    if (claimed > atom->size && atom->payload != nullptr) {
        // Only a cut box sets `cut_end`. `dump_children` compares parent ends against it to dump a
        // last child that runs into the cut.
        ctx.cut_end = atom->payload + atom->size;
    }
    mp4d_atom_t whole = *atom;
    // With no parent, `dump_one` places the box at `top_offset` rather than deriving its position
    // from a payload pointer.
    whole.parent = nullptr;
    dump_one(&ctx, &whole, k_dump_top_list, claimed);
    return ctx.truncated ? 1 : 0;
}

int scoria_dump_atom(const mp4d_atom_t* atom, dump_printer_t* printer)
{
    // Offsets are off, and the claimed size equals the size present, so no cut handling applies.
    // The truncation result is dropped and 0 is returned.
    const dump_top_t top = {0, 0, atom->size};
    scoria_dump_atom_at(atom, printer, &top);
    return 0;
}

// Dumps each top-level box in the buffer in turn, returning 0 after a clean walk,
// `k_scoria_damaged_input` when the last box is cut, or the header error that stopped the walk.
int scoria_dump_buffer(const unsigned char* data, uint64_t size, dump_printer_t* printer, bool show_offsets)
{
    mp4d_buffer_t buf;
    mp4d_buffer_init(&buf, data, size);
    while (buf.remaining > 0 && !mp4d_buffer_failed(&buf)) {
        // The offset is taken before `mp4d_next_atom` moves the cursor past the box, so it is the
        // box's start in `data`.
        const uint64_t offset = static_cast<uint64_t>(buf.cursor - data);
        mp4d_atom_t atom;
        const mp4d_error_t err = mp4d_next_atom(&buf, nullptr, &atom);
        dump_top_t top = {offset, show_offsets ? 1u : 0u, 0};
        if (err == MP4D_E_BUFFER_TOO_SMALL) {
            // The last box runs past the end of the data.
            uint64_t claimed = 0;
            // A last box whose header is intact is dumped up to the end of the data, with its
            // stated size as the claim. Otherwise the leftover bytes are reported as stray.
            if (dump_cut_header(buf.cursor, buf.remaining, &atom, &claimed)) {
                top.claimed_size = claimed;
                scoria_dump_atom_at(&atom, printer, &top);
            } else {
                printer->stray_bytes(0, buf.remaining);
            }
            return k_scoria_damaged_input;
        }
        // Any other header error ends the walk, and the boxes already dumped stay printed.
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // A complete box claims exactly its own size, so its dump can only show a truncation
        // inside a child.
        top.claimed_size = atom.size;
        scoria_dump_atom_at(&atom, printer, &top);
    }
    return 0;
}
