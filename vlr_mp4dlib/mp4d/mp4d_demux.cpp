// The demuxer and its movie-level boxes (ISO/IEC 14496-12): file type,
// movie and track headers, progressive download, base location, segment
// and random access indexes, metadata, ID3v2 tags and items in "idat".
#include "mp4d_demux.h"

#include <cstring>

namespace {

// Returned by address from mp4d_get_version, so it must have static storage.
constexpr mp4d_version_t k_version = {2, 3, 0};

inline mp4d_demuxer_state_t* state_of(mp4d_navigator_t* nav)
{
    // Valid only for navigators whose p_data was given the demuxer state; the random access
    // navigator carries a tfra_request_t instead.
    return static_cast<mp4d_demuxer_state_t*>(nav->p_data);
}

// Reads version and flags of a full box; returns the version.
inline uint8_t read_fullbox(mp4d_buffer_t* buf, uint32_t* flags)
{
    // Version sits in the top byte and flags in the low 24 bits: 0x01000003 gives version 1, flags
    // 3. A truncated read yields 0xFFFFFFFF, so the version is 255 and the callers' version checks
    // reject the box.
    const uint32_t word = mp4d_read_u32(buf);
    if (flags != nullptr) {
        *flags = word & 0xFFFFFF;
    }
    return static_cast<uint8_t>(word >> 24);
}

// The children of a full box (payload after version and flags).
inline bool fullbox_body(const mp4d_atom_t& atom, mp4d_atom_t* body)
{
    // Fewer than 4 bytes cannot hold version and flags, so there is no body to walk.
    if (atom.size < 4) {
        return false;
    }
    *body = atom;
    body->payload += 4;
    body->size -= 4;
    return true;
}

// Reads a field of 0, 4 or 8 bytes.
inline uint64_t read_sized(mp4d_buffer_t* buf, uint32_t width)
{
    // Width 0 reads nothing and yields 0; callers check the width beforehand, except the iloc
    // index size, which is forced to 0 when invalid.
    if (width == 4) {
        return mp4d_read_u32(buf);
    }
    if (width == 8) {
        return mp4d_read_u64(buf);
    }
    return 0;
}

inline bool is_type(const mp4d_atom_t& atom, const char* type)
{
    return MP4D_FOURCC_EQ(atom.type, type);
}

// The current box is of the given type and wholly in the caller's data
// (an "mdat" delivered without its payload, or a box still incomplete,
// must never be walked).
inline bool current_is(const mp4d_demuxer_state_t* st, const char* type)
{
    return st->atom_complete && MP4D_FOURCC_EQ(st->atom.type, type);
}

// The record of a box as handed out by the metadata queries.
void atom_to_metadata(const mp4d_atom_t& atom, mp4d_metadata_t* md)
{
    MP4D_FOURCC_ASSIGN(md->type, atom.type);
    md->header_size = atom.header_size;
    md->size = atom.size;
    md->payload = atom.payload;
}

// The "mfra" container is walked generically so its "tfra" children reach mp4d_parse_tfra; every
// table in this file ends with the same null-handler entry.
const mp4d_callback_t k_random_access_list[] = {
    {"mfra", mp4d_parse_box},
    {"tfra", mp4d_parse_tfra},
    {"dumy", nullptr},
};

// Reaches "idat" and "iloc" through "moov" and "meta"; "meta" goes through mp4d_parse_meta_iloc so
// its version and flags are skipped before the children are walked.
const mp4d_callback_t k_item_list[] = {
    {"moov", mp4d_parse_box},
    {"meta", mp4d_parse_meta_iloc},
    {"idat", mp4d_parse_idat},
    {"iloc", mp4d_parse_iloc},
    {"dumy", nullptr},
};

// Used with mp4d_parse_box over the current box, so only its direct children are matched against
// "ainf" (uuid children go to the uuid table).
const mp4d_callback_t k_ainf_list[] = {
    {"ainf", mp4d_parse_ainf},
    {"dumy", nullptr},
};

// Routes "meta" to the metadata handler, which picks the ID32 box selected by id3v2_index.
const mp4d_callback_t k_id3v2_list[] = {
    {"moov", mp4d_parse_box},
    {"meta", mp4d_parse_meta},
    {"dumy", nullptr},
};

// Request and result of a random access lookup (context of the tfra handler).
struct tfra_request_t {
    // `track_id` and `time` are the inputs; `best_offset` and `best_time` start at 0 and hold the
    // chosen entry afterwards.
    uint32_t track_id;
    uint64_t time;
    uint64_t best_offset;
    uint64_t best_time;
};

// Walks a "udta" box looking for metadata of the requested type: "meta" and
// "uuid" children are dispatched (re-parsing the meta information), any
// other child of the requested type is selected itself.
void udta_walk(mp4d_demuxer_state_t* st, const mp4d_atom_t& udta)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &udta);
    // Stops on an empty window or a failed one, so a truncated udta ends the search without error.
    while (buf.remaining != 0 && !mp4d_buffer_failed(&buf)) {
        mp4d_atom_t child;
        // The first child that is malformed or not wholly inside udta ends the search.
        if (mp4d_next_atom(&buf, &udta, &child) != MP4D_NO_ERROR) {
            return;
        }
        if (is_type(child, "meta") || is_type(child, "uuid")) {
            (void)mp4d_dispatch(&st->navigator, &child);
            // mp4d_parse_meta clears the type first, so a nonzero type means a handler type was
            // read for this child.
            if (st->meta.type[0] | st->meta.type[1] | st->meta.type[2] | st->meta.type[3]) {
                // The child's content is taken only when its handler type is the requested one and
                // its content box was found.
                if (MP4D_FOURCC_EQ(st->meta.type, st->meta_request) && st->meta.content.payload != nullptr) {
                    st->selected = st->meta.content;
                    return;
                }
            }
        } else if (MP4D_FOURCC_EQ(child.type, st->meta_request)) {
            st->selected = child;
            return;
        }
    }
}

// Walks one "trak" with the track dispatch table in place of the main one.
mp4d_error_t walk_trak(mp4d_demuxer_state_t* st, const mp4d_atom_t& trak)
{
    const mp4d_callback_t* saved = st->navigator.atom_hdlr_list;
    // The table is swapped only for this walk and restored afterwards; otherwise later "moov"
    // children would be matched against the track table.
    st->navigator.atom_hdlr_list = st->trak_dispatcher;
    const mp4d_error_t err = mp4d_parse_box(&st->navigator, trak);
    st->navigator.atom_hdlr_list = saved;
    return err;
}

// Finds and walks the index-th track of the current "moov". Returns the
// result of mp4d_find_atom when the track is missing, else the walk's.
mp4d_error_t collect_track(mp4d_demuxer_state_t* st, uint32_t track_index, bool* found)
{
    *found = false;
    mp4d_atom_t trak;
    // Returns MP4D_E_INVALID_ATOM whatever mp4d_find_atom reported, leaving *found false.
    if (mp4d_find_atom(&st->atom, "trak", track_index, &trak) != MP4D_NO_ERROR) {
        return MP4D_E_INVALID_ATOM;
    }
    *found = true;
    // Cleared so a track without a media handler reports a zero handler instead of the previous
    // track's.
    std::memset(st->hdlr_type, 0, 4);
    const mp4d_error_t err = walk_trak(st, trak);
    // mp4d_parse_hdlr fills hdlr_type during the walk; it is copied even when the walk failed.
    MP4D_FOURCC_ASSIGN(st->trackinfo->stream_info.hdlr, st->hdlr_type);
    return err;
}

// Re-parses the current "pdin" for the requested rate (see get_pdin_pair).
mp4d_error_t pdin_parse(mp4d_demuxer_state_t* st, const mp4d_atom_t& atom)
{
    mp4d_pdin_info_t* pd = &st->info.pdin;
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // Only version 0 is accepted; a truncated header also lands here, because the failed read
    // reports version 255.
    if (read_fullbox(&buf, nullptr) != 0 || mp4d_buffer_failed(&buf)) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // Entries are 8-byte rate and delay pairs, and a partial trailing entry is ignored: 20 bytes
    // give 2 entries.
    const uint64_t count = buf.remaining / 8;
    if (count > 0xFFFFFFFFu) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    pd->entry_count = static_cast<uint32_t>(count);
    // Sentinels: upper starts at the highest rate so any real entry replaces it; lower starts at
    // rate 0 with the highest delay.
    const mp4d_pdin_pair_t k_upper_start = {0xFFFFFFFFu, 0};
    const mp4d_pdin_pair_t k_lower_start = {0, 0xFFFFFFFFu};
    pd->upper = k_upper_start;
    pd->lower = k_lower_start;
    const unsigned char* entries = buf.cursor;
    // Each entry is read through its own 8-byte window over the raw entries, independent of buf.
    auto entry = [entries](uint32_t i) {
        mp4d_buffer_t e;
        mp4d_buffer_init(&e, entries + 8 * uint64_t(i), 8);
        mp4d_pdin_pair_t pair;
        pair.rate = mp4d_read_u32(&e);
        pair.initial_delay = mp4d_read_u32(&e);
        return pair;
    };
    const uint32_t requested = pd->requested_rate;
    bool any_above = false;
    bool any_below = false;
    // Entries above the requested rate compete for the smallest upper rate, the others (equal
    // included) for the largest lower rate: rates 100, 200, 300 with a request of 150 give lower
    // 100 and upper 200.
    for (uint32_t i = 0; i < pd->entry_count; ++i) {
        const mp4d_pdin_pair_t e = entry(i);
        if (e.rate > requested) {
            any_above = true;
            if (e.rate < pd->upper.rate) {
                pd->upper = e;
            }
        } else {
            any_below = true;
            if (e.rate > pd->lower.rate) {
                pd->lower = e;
            }
        }
    }
    // All rates at or below the request: upper takes the highest rate and lower the next one below
    // it, so rates 100 and 200 with a request of 500 give lower 100 and upper 200. With a single
    // entry, lower keeps its sentinel.
    if (!any_above && any_below) {
        // Extrapolate upward: the two highest rates.
        pd->upper = pd->lower;
        pd->lower = k_lower_start;
        for (uint32_t i = 0; i < pd->entry_count; ++i) {
            const mp4d_pdin_pair_t e = entry(i);
            if (e.rate < pd->upper.rate && e.rate > pd->lower.rate) {
                pd->lower = e;
            }
        }
    } else if (!any_below && any_above) {
        // Extrapolate downward: the two lowest rates.
        pd->lower = pd->upper;
        pd->upper = k_upper_start;
        for (uint32_t i = 0; i < pd->entry_count; ++i) {
            const mp4d_pdin_pair_t e = entry(i);
            if (e.rate > pd->lower.rate && e.rate < pd->upper.rate) {
                pd->upper = e;
            }
        }
    }
    return MP4D_NO_ERROR;
}

// Reads the fixed part of the current "sidx" up to its first reference.
struct sidx_header_t {
    uint64_t earliest_presentation_time;
    uint64_t first_offset;
    uint16_t reference_count;
};

mp4d_error_t sidx_open(mp4d_demuxer_state_t* st, mp4d_buffer_t* buf, sidx_header_t* hdr)
{
    // Only a current "sidx" that is wholly in the caller's data is read.
    if (!current_is(st, "sidx")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    mp4d_atom_to_buffer(buf, &st->atom);
    const uint8_t version = read_fullbox(buf, nullptr);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    (void)mp4d_read_u32(buf);  // reference_ID
    (void)mp4d_read_u32(buf);  // timescale
    // Version 0 stores the earliest presentation time and the first offset in 32 bits, version 1
    // in 64 bits.
    if (version == 0) {
        hdr->earliest_presentation_time = mp4d_read_u32(buf);
        hdr->first_offset = mp4d_read_u32(buf);
    } else {
        hdr->earliest_presentation_time = mp4d_read_u64(buf);
        hdr->first_offset = mp4d_read_u64(buf);
    }
    (void)mp4d_read_u16(buf);  // reserved
    hdr->reference_count = mp4d_read_u16(buf);
    // On success buf is left at the first reference, which sidx_next reads from.
    return mp4d_buffer_failed(buf) ? MP4D_E_INVALID_ATOM : MP4D_NO_ERROR;
}

struct sidx_reference_t {
    uint32_t size;
    uint32_t duration;
};

bool sidx_next(mp4d_buffer_t* buf, sidx_reference_t* ref)
{
    // The top bit is the reference type and is masked off, leaving the 31-bit size; each reference
    // takes 12 bytes.
    ref->size = mp4d_read_u32(buf) & 0x7FFFFFFFu;
    ref->duration = mp4d_read_u32(buf);
    (void)mp4d_read_u32(buf);  // SAP word
    return !mp4d_buffer_failed(buf);
}

}  // namespace

// "mvex", "moof" and "traf" are walked generically; "trak" only counts tracks until a track query
// sets trackinfo; "styp" shares the ftyp handler.
const mp4d_callback_t k_main_dispatcher_list[] = {
    {"ftyp", mp4d_parse_ftyp}, {"styp", mp4d_parse_ftyp}, {"pdin", mp4d_parse_pdin},
    {"bloc", mp4d_parse_bloc}, {"moov", mp4d_parse_moov}, {"mvhd", mp4d_parse_mvhd},
    {"trak", mp4d_parse_trak}, {"mvex", mp4d_parse_box}, {"mehd", mp4d_parse_mehd},
    {"moof", mp4d_parse_box},  {"mfhd", mp4d_parse_mfhd}, {"traf", mp4d_parse_box},
    {"udta", mp4d_parse_udta}, {"meta", mp4d_parse_meta}, {"hdlr", mp4d_parse_hdlr},
    {"dumy", nullptr},
};

// Installed only while walk_trak runs, so these handlers see boxes inside one "trak".
const mp4d_callback_t k_trak_dispatcher_list[] = {
    {"tkhd", mp4d_parse_tkhd}, {"tref", mp4d_parse_tref}, {"mdia", mp4d_parse_mdia},
    {"mdhd", mp4d_parse_mdhd}, {"minf", mp4d_parse_box},  {"hdlr", mp4d_parse_hdlr},
    {"vmhd", mp4d_parse_vmhd}, {"stbl", mp4d_parse_box},  {"stsd", mp4d_parse_stsd},
    {"sinf", mp4d_parse_box},  {"frma", mp4d_parse_frma}, {"schm", mp4d_parse_schm},
    {"schi", mp4d_parse_box},  {"tenc", mp4d_parse_tenc}, {"dumy", nullptr},
};

// Keyed by the 16-byte extended type of "uuid" boxes; the second entry sends its box to the same
// handler as "tenc".
const mp4d_callback_t k_uuid_dispatcher_list[] = {
    {"VELR-METADATA-00", mp4d_parse_box},
    {"\x89\x74\xdb\xce\x7b\xe7\x4c\x51\x84\xf9\x71\x48\xf9\x88\x25\x54", mp4d_parse_tenc},
    {"dumy", nullptr},
};

const mp4d_version_t* mp4d_get_version()
{
    return &k_version;
}

// The caller allocates both blocks: the state, and a scratch block sized for one track record.
mp4d_error_t mp4d_demuxer_query_mem(uint64_t* state_size, uint64_t* scratch_size)
{
    if (state_size == nullptr || scratch_size == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *state_size = sizeof(mp4d_demuxer_state_t);
    *scratch_size = sizeof(mp4d_trackinfo_t);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_init(mp4d_demuxer_t* handle, void* state_mem, void* scratch_mem)
{
    if (handle == nullptr || state_mem == nullptr || scratch_mem == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // The scratch block is kept by the caller and handed to each track query.
    auto* st = static_cast<mp4d_demuxer_state_t*>(state_mem);
    // Zeroing leaves every saved box pointer null and every counter at 0.
    std::memset(st, 0, sizeof(*st));
    st->trak_dispatcher = k_trak_dispatcher_list;
    st->trackinfo = nullptr;
    // The state is the navigator's p_data, which is what state_of relies on in every handler of
    // the main and track tables.
    mp4d_navigator_init(&st->navigator, k_main_dispatcher_list, k_uuid_dispatcher_list, st);
    st->scratch = static_cast<mp4d_trackinfo_t*>(scratch_mem);
    *handle = st;
    return MP4D_NO_ERROR;
}

// Called once per top-level box, with data starting at the box header and position being its
// offset in the file.
mp4d_error_t mp4d_demuxer_parse(mp4d_demuxer_t handle, const unsigned char* data, uint64_t length,
                                int is_eof, uint64_t position, uint64_t* needed)
{
    if (handle == nullptr || data == nullptr || needed == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    // Cleared so the queries never return data from the previous top-level box.
    std::memset(&st->info, 0, sizeof(st->info));
    st->trak_counter = 0;
    st->atom_complete = 0;
    // Boxes saved from the previous top-level box point into a buffer the
    // caller may have reused: forget them.
    std::memset(&st->udta, 0, sizeof(st->udta));
    std::memset(&st->meta, 0, sizeof(st->meta));

    // Even on error, the header record holds enough to size the box for the caller.
    const mp4d_error_t err = mp4d_parse_atom_header(data, length, &st->atom);
    *needed = st->atom.header_size;
    if (length >= st->atom.header_size) {
        *needed += st->atom.size;
    }
    st->atom_position = position;
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // A size-0 box runs to the end of the data, so it is final only at end of file; before that,
    // more data could lengthen it.
    if ((st->atom.flags & MP4D_ATOM_FLAG_SIZE0) && !is_eof) {
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    // Set before dispatch so the handlers and later queries can rely on the box being whole; the
    // dispatch result is ignored.
    st->atom_complete = 1;
    (void)mp4d_dispatch(&st->navigator, &st->atom);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_type(mp4d_demuxer_t handle, unsigned char type[4])
{
    if (handle == nullptr || type == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // After a parse that failed before the type was read, the type is all zero.
    MP4D_FOURCC_ASSIGN(type, handle->atom.type);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_atom(mp4d_demuxer_t handle, mp4d_atom_t* atom)
{
    if (handle == nullptr || atom == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *atom = handle->atom;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_movie_info(mp4d_demuxer_t handle, mp4d_movie_info_t* info)
{
    if (handle == nullptr || info == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (!current_is(handle, "moov")) {
        return MP4D_E_INVALID_ATOM;
    }
    // num_tracks is the trak count taken while mp4d_parse_moov walked the box.
    info->num_tracks = handle->info.moov.num_tracks;
    info->time_scale = handle->info.moov.time_scale;
    info->duration = handle->info.moov.duration;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_stream_info(mp4d_demuxer_t handle, uint32_t track_index, mp4d_stream_info_t* info)
{
    if (handle == nullptr || info == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    // The scratch is cleared on each call, so fields not found in this track stay zero.
    std::memset(st->scratch, 0, sizeof(*st->scratch));
    if (!current_is(st, "moov")) {
        return MP4D_E_INVALID_ATOM;
    }
    // A non-null trackinfo is what lets the track handlers write; it is reset right after the walk
    // so parsing never writes through it.
    st->trackinfo = st->scratch;
    bool found = false;
    mp4d_error_t err = collect_track(st, track_index, &found);
    st->trackinfo = nullptr;
    // mp4d_parse_tkhd rejects a zero track ID, so 0 here means no usable "tkhd" was read.
    if (!found || st->scratch->stream_info.track_id == 0) {
        return MP4D_E_INVALID_ATOM;
    }
    // The record is copied out only when the whole track walk succeeded.
    if (err == MP4D_NO_ERROR) {
        *info = st->scratch->stream_info;
    }
    return err;
}

mp4d_error_t mp4d_demuxer_get_sampleentry(mp4d_demuxer_t handle, uint32_t track_index,
                                          uint32_t sample_description_index, mp4d_sampleentry_t* entry)
{
    // Sample description indexes start at 1, so 0 is rejected.
    if (handle == nullptr || entry == nullptr || sample_description_index == 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    std::memset(st->scratch, 0, sizeof(*st->scratch));
    // Must follow the memset above, which would otherwise erase it before the walk.
    st->scratch->wanted_sample_description = sample_description_index;
    if (!current_is(st, "moov")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    st->trackinfo = st->scratch;
    bool found = false;
    (void)collect_track(st, track_index, &found);
    st->trackinfo = nullptr;
    if (!found) {
        return MP4D_E_TRACK_NOT_FOUND;
    }
    const mp4d_sampleentry_t& se = st->scratch->sample_entry;
    const mp4d_fourcc_t& hdlr = st->scratch->stream_info.hdlr;
    // An index beyond the entries the box holds has no entry, whatever the
    // handler (the entry count is only a claim).
    if (sample_description_index > st->scratch->entries_present) {
        return MP4D_E_IDX_OUT_OF_RANGE;
    }
    // Video and audio entries count as found only with decoder-specific information; subtitle and
    // metadata entries only with a namespace. Other handlers are returned as filled.
    if ((MP4D_FOURCC_EQ(hdlr, "vide") || MP4D_FOURCC_EQ(hdlr, "soun")) && se.dsi == nullptr) {
        return MP4D_E_IDX_OUT_OF_RANGE;
    }
    if ((MP4D_FOURCC_EQ(hdlr, "subt") || MP4D_FOURCC_EQ(hdlr, "meta")) && se.subt_namespace == nullptr) {
        return MP4D_E_IDX_OUT_OF_RANGE;
    }
    *entry = se;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_ftyp_info(mp4d_demuxer_t handle, mp4d_ftyp_info_t* info)
{
    if (handle == nullptr || info == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // A segment type box is read by the same handler as the file type box, so either gives this
    // record.
    if (!current_is(handle, "ftyp") && !current_is(handle, "styp")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    *info = handle->info.ftyp;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_bloc_info(mp4d_demuxer_t handle, mp4d_bloc_info_t* info)
{
    if (handle == nullptr || info == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (!current_is(handle, "bloc")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    *info = handle->info.bloc;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_pdin_pair(mp4d_demuxer_t handle, uint32_t rate, mp4d_pdin_pair_t* lower,
                                        mp4d_pdin_pair_t* upper)
{
    if (handle == nullptr || lower == nullptr || upper == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (!current_is(handle, "pdin")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // The box is parsed again for this rate; lower and upper are copied out even when that parse
    // fails.
    handle->info.pdin.requested_rate = rate;
    const mp4d_error_t err = pdin_parse(handle, handle->atom);
    *lower = handle->info.pdin.lower;
    *upper = handle->info.pdin.upper;
    return err;
}

mp4d_error_t mp4d_demuxer_get_meta_item(mp4d_demuxer_t handle, uint16_t item_id, const unsigned char** data,
                                        uint64_t* size)
{
    if (handle == nullptr || data == nullptr || size == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    // Items are looked up only when the current box is a complete "moov" or "meta".
    if (!current_is(st, "moov") && !current_is(st, "meta")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // Reset so a "moov" without "idat" or a matching item cannot report the previous query's item.
    std::memset(&st->idat, 0, sizeof(st->idat));
    st->item_id = item_id;
    st->item_found = 0;
    st->item_offset = 0;
    st->item_length = 0;
    mp4d_navigator_t nav;
    // A separate navigator with the item table, leaving the main navigator and its tables
    // untouched.
    mp4d_navigator_init(&nav, k_item_list, nullptr, st);
    (void)mp4d_dispatch(&nav, &st->atom);
    if (st->idat.payload == nullptr || !st->item_found) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // A zero extent length stands for the whole "idat" payload.
    const uint64_t length = st->item_length != 0 ? st->item_length : st->idat.size;
    // The item must lie inside the "idat" payload.
    if (st->item_offset > st->idat.size || length > st->idat.size - st->item_offset) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    *data = st->idat.payload + st->item_offset;
    *size = length;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_metadata(mp4d_demuxer_t handle, uint32_t type, mp4d_metadata_t* md)
{
    if (handle == nullptr || md == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    // The type is unpacked most significant byte first, so 0x61696E66 compares equal to "ainf".
    const unsigned char wanted[4] = {static_cast<unsigned char>(type >> 24), static_cast<unsigned char>(type >> 16),
                                     static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    if (MP4D_FOURCC_EQ(wanted, "ainf")) {
        // "ainf" is searched among the children of the current box, whatever its type, provided it
        // is whole.
        if (!st->atom_complete) {
            return MP4D_E_INFO_NOT_AVAIL;
        }
        st->ainf_found = 0;
        mp4d_navigator_t nav;
        mp4d_navigator_init(&nav, k_ainf_list, k_uuid_dispatcher_list, st);
        (void)mp4d_parse_box(&nav, st->atom);
        if (!st->ainf_found) {
            return MP4D_E_INFO_NOT_AVAIL;
        }
        atom_to_metadata(st->selected, md);
        return MP4D_NO_ERROR;
    }

    const mp4d_meta_info_t* meta = nullptr;
    // For "moov" the meta information saved by mp4d_parse_moov is used, since st->meta is reused
    // by each meta box parsed.
    if (current_is(st, "moov")) {
        meta = &st->info.moov.meta;
    } else if (current_is(st, "meta")) {
        meta = &st->meta;
    } else {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // Keeps any ID32 handler reached during the udta walk on the first ID32 box.
    st->id3v2_index = 0;
    if (MP4D_FOURCC_EQ(meta->type, wanted) && meta->content.payload != nullptr) {
        atom_to_metadata(meta->content, md);
        return MP4D_NO_ERROR;
    }
    // The udta saved during parsing is required; mp4d_demuxer_parse forgets it for each new
    // top-level box.
    if (st->udta.payload == nullptr) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // meta_request steers udta_walk and is cleared afterwards, so udta walks during later parses
    // match nothing by it.
    MP4D_FOURCC_ASSIGN(st->meta_request, wanted);
    std::memset(&st->selected, 0, sizeof(st->selected));
    const mp4d_atom_t udta = st->udta;
    udta_walk(st, udta);
    std::memset(st->meta_request, 0, 4);
    if (st->selected.payload == nullptr) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    atom_to_metadata(st->selected, md);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_id3v2_tag(mp4d_demuxer_t handle, uint32_t index, mp4d_id3v2_tag_t* tag)
{
    if (handle == nullptr || tag == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_demuxer_state_t* st = handle;
    if (!st->atom_complete) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // Picks which ID32 box mp4d_parse_meta selects; it is reset after the walk so ordinary parses
    // take the first.
    st->id3v2_index = index;
    // Cleared so a handler type left from an earlier parse cannot pass the ID32 check below.
    std::memset(&st->meta, 0, sizeof(st->meta));
    mp4d_navigator_t nav;
    mp4d_navigator_init(&nav, k_id3v2_list, nullptr, st);
    (void)mp4d_dispatch(&nav, &st->atom);
    st->id3v2_index = 0;
    if (!MP4D_FOURCC_EQ(st->meta.type, "ID32")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    const mp4d_atom_t& content = st->meta.content;
    // The handler was ID32 but no ID32 box exists at this index.
    if (content.payload == nullptr) {
        return MP4D_E_IDX_OUT_OF_RANGE;
    }
    if (!is_type(content, "ID32")) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &content);
    // Only version 0 is accepted; the language then precedes the tag bytes.
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    tag->language = mp4d_read_u16(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // The tag runs from after the language to the end of the ID32 payload.
    tag->data = buf.cursor;
    tag->size = buf.remaining;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_fragment_for_time(const unsigned char* data, uint64_t length, uint32_t track_id,
                                            uint64_t time, uint64_t* moof_offset, uint64_t* entry_time)
{
    if (data == nullptr || moof_offset == nullptr || entry_time == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *moof_offset = 0;
    *entry_time = 0;
    mp4d_atom_t mfra;
    const mp4d_error_t err = mp4d_parse_atom_header(data, length, &mfra);
    // Data that does not start with "mfra" is not an error: the call succeeds with both outputs 0.
    if (!MP4D_FOURCC_EQ(mfra.type, "mfra")) {
        return MP4D_NO_ERROR;
    }
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    tfra_request_t request = {track_id, time, 0, 0};
    mp4d_navigator_t nav;
    // The request itself is the navigator's p_data, read back by mp4d_parse_tfra.
    mp4d_navigator_init(&nav, k_random_access_list, nullptr, &request);
    (void)mp4d_dispatch(&nav, &mfra);
    *moof_offset = request.best_offset;
    *entry_time = request.best_time;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_read_mfro(const unsigned char* data, uint64_t length, uint32_t* mfra_size)
{
    if (data == nullptr || mfra_size == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *mfra_size = 0;
    // The "mfro" box is the last 16 bytes of the data: 8 bytes of header, 4 of version and flags,
    // 4 of size.
    if (length < 16) {
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    mp4d_atom_t mfro;
    const mp4d_error_t err = mp4d_parse_atom_header(data + length - 16, 16, &mfro);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // Data that does not end with "mfro" succeeds with a size of 0.
    if (!is_type(mfro, "mfro")) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &mfro);
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    const uint32_t size = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    *mfra_size = size;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_sidx_entry(mp4d_demuxer_t handle, uint32_t entry_index, uint64_t* offset,
                                         uint32_t* size, uint64_t* time)
{
    if (handle == nullptr || offset == nullptr || size == nullptr || time == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_buffer_t buf;
    sidx_header_t hdr;
    const mp4d_error_t err = sidx_open(handle, &buf, &hdr);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // The index must name one of the references the box claims; a shorter box fails later while
    // reading.
    if (entry_index >= hdr.reference_count) {
        return MP4D_E_IDX_OUT_OF_RANGE;
    }
    uint64_t off = hdr.first_offset;
    uint64_t t = hdr.earliest_presentation_time;
    sidx_reference_t ref;
    // Offsets and times add up over the preceding references: a first offset of 0 and sizes 1000
    // and 1200 put entry 2 at offset 2200.
    for (uint32_t i = 0; i < entry_index; ++i) {
        if (!sidx_next(&buf, &ref)) {
            return MP4D_E_INVALID_ATOM;
        }
        off += ref.size;
        t += ref.duration;
    }
    // The entry itself is read for its size, and the whole call fails if it is truncated.
    if (!sidx_next(&buf, &ref)) {
        return MP4D_E_INVALID_ATOM;
    }
    *offset = off;
    *time = t;
    *size = ref.size;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_demuxer_get_sidx_offset(mp4d_demuxer_t handle, uint64_t time, uint64_t* out_time,
                                          uint64_t* offset, uint32_t* size, uint32_t* index)
{
    if (handle == nullptr || out_time == nullptr || offset == nullptr || size == nullptr || index == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_buffer_t buf;
    sidx_header_t hdr;
    const mp4d_error_t err = sidx_open(handle, &buf, &hdr);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    *out_time = hdr.earliest_presentation_time;
    *offset = hdr.first_offset;
    *index = 0;
    // end is the end time of each reference in turn; the walk stops at the first reference that
    // ends after the requested time.
    uint64_t end = hdr.earliest_presentation_time;
    for (uint32_t i = 0; i < hdr.reference_count; ++i) {
        sidx_reference_t ref;
        if (!sidx_next(&buf, &ref)) {
            return MP4D_E_INVALID_ATOM;
        }
        end += ref.duration;
        // With an earliest time of 0, durations of 10 each and time 15: reference 0 ends at 10, so
        // the offset passes it, out_time becomes 10 and the index 1; reference 1 ends at 20 and
        // stops the walk.
        if (end > time) {
            break;
        }
        *offset += ref.size;
        *out_time = end;
        *size = ref.size;
        ++*index;
    }
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Handlers of the main table

mp4d_error_t mp4d_parse_ftyp(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // The major brand and minor version take 8 bytes; the rest holds 4-byte compatible brands.
    if (atom.size < 8) {
        return MP4D_E_INVALID_ATOM;
    }
    // A partial trailing brand is ignored: a payload of 22 bytes gives 3 brands.
    const uint64_t count = (atom.size - 8) / 4;
    if (count > 0xFFFFFFFFu) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    mp4d_read_fourcc(&buf, st->info.ftyp.major_brand);
    st->info.ftyp.minor_version = mp4d_read_u32(&buf);
    st->info.ftyp.num_compat_brands = static_cast<uint32_t>(count);
    // The brands stay in the caller's data and are pointed to, not copied.
    st->info.ftyp.compat_brands = buf.cursor;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_pdin(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // At parse time the split is done against rate 0, so only entries with rate 0 count as lower.
    st->info.pdin.requested_rate = 0;
    return pdin_parse(st, atom);
}

mp4d_error_t mp4d_parse_bloc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if (read_fullbox(&buf, nullptr) != 0 || mp4d_buffer_failed(&buf)) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_bloc_info_t* bloc = &st->info.bloc;
    const unsigned char** ptrs[3] = {&bloc->base_location, &bloc->purchase_location, &bloc->reserved};
    uint64_t* sizes[3] = {&bloc->base_location_size, &bloc->purchase_location_size, &bloc->reserved_size};
    const uint64_t widths[3] = {256, 256, 512};
    // The three fields take up to 256, 256 and 512 bytes in order; a shorter box truncates the
    // last one reached. With 300 bytes, the base location gets 256, the purchase location 44, and
    // reserved stays empty.
    for (int i = 0; i < 3 && buf.remaining > 0; ++i) {
        const uint64_t len = buf.remaining < widths[i] ? buf.remaining : widths[i];
        *ptrs[i] = buf.cursor;
        *sizes[i] = len;
        mp4d_skip_bytes(&buf, len);
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_moov(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    st->info.moov.duration = 0;
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // The loop needs no failure test: mp4d_next_atom reads a failed window as zero bytes and
    // returns an error.
    while (buf.remaining != 0) {
        mp4d_atom_t child;
        const mp4d_error_t err = mp4d_next_atom(&buf, &atom, &child);
        if (err != MP4D_NO_ERROR) {
            return err;  // the number of tracks stays 0
        }
        (void)mp4d_dispatch(nav, &child);
        // The meta information is copied right after its box is handled, since st->meta is shared
        // with other meta boxes.
        if (is_type(child, "meta")) {
            st->info.moov.meta = st->meta;
        }
    }
    st->info.moov.num_tracks = st->trak_counter;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_mvhd(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint8_t version = read_fullbox(&buf, nullptr);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // Skips creation and modification times, 4 bytes each in version 0 and 8 in version 1.
    mp4d_skip_bytes(&buf, version == 1 ? 16 : 8);
    const uint32_t time_scale = mp4d_read_u32(&buf);
    const uint64_t duration = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    st->info.moov.time_scale = time_scale;
    st->info.moov.duration = duration;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_trak(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // Every track is counted; its boxes are walked only while a track query has set trackinfo.
    ++st->trak_counter;
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    return walk_trak(st, atom);
}

mp4d_error_t mp4d_parse_mehd(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint8_t version = read_fullbox(&buf, nullptr);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    const uint64_t duration = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // Replaces the duration from "mvhd" when, as in a normal walk, "mehd" is reached after it.
    st->info.moov.duration = duration;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_mfhd(mp4d_navigator_t* /*nav*/, mp4d_atom_t atom)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    (void)mp4d_read_u32(&buf);  // sequence_number
    // Only checks the box; the sequence number is not kept.
    return mp4d_buffer_failed(&buf) ? MP4D_E_INVALID_ATOM : MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_udta(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // The first udta of a top-level box is kept for mp4d_demuxer_get_metadata; its parent pointer
    // is cleared because it may point to a caller's local copy.
    if (st->udta.payload == nullptr) {
        st->udta = atom;
        st->udta.parent = nullptr;
    }
    udta_walk(st, atom);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_meta(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // Cleared first so a failed parse leaves a zero type, which udta_walk reads as no handler.
    std::memset(st->meta.type, 0, 4);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_atom_t body;
    if (!fullbox_body(atom, &body)) {
        return MP4D_E_INVALID_ATOM;
    }
    mp4d_atom_t hdlr;
    // The handler box is searched among the children after version and flags.
    const mp4d_error_t err = mp4d_find_atom(&body, "hdlr", 0, &hdlr);
    if (err != MP4D_NO_ERROR) {
        std::memset(&st->meta.content, 0, sizeof(st->meta.content));
        return err;
    }
    mp4d_buffer_t hb;
    mp4d_atom_to_buffer(&hb, &hdlr);
    mp4d_skip_bytes(&hb, 8);  // version, flags, pre_defined
    mp4d_read_fourcc(&hb, st->meta.type);

    const char* content_type = nullptr;
    uint32_t index = 0;
    const mp4d_fourcc_t& t = st->meta.type;
    // The handler type decides which content box to look for: these five handler types give "xml
    // ", "mdir" gives "ilst", and "ID32" gives the ID32 box chosen by id3v2_index.
    if (MP4D_FOURCC_EQ(t, "cfmd") || MP4D_FOURCC_EQ(t, "vlrf") || MP4D_FOURCC_EQ(t, "vlrk") ||
        MP4D_FOURCC_EQ(t, "vlrm") || MP4D_FOURCC_EQ(t, "vlrt")) {
        content_type = "xml ";
    } else if (MP4D_FOURCC_EQ(t, "mdir")) {
        content_type = "ilst";
    } else if (MP4D_FOURCC_EQ(t, "ID32")) {
        content_type = "ID32";
        index = st->id3v2_index;
    }
    std::memset(&st->meta.content, 0, sizeof(st->meta.content));
    // When the content box is missing, the content record stays zero, with a null payload.
    if (content_type != nullptr && mp4d_find_atom(&body, content_type, index, &st->meta.content) != MP4D_NO_ERROR) {
        std::memset(&st->meta.content, 0, sizeof(st->meta.content));
    }
    // The parent pointer would refer to the local body, so it is cleared.
    st->meta.content.parent = nullptr;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_hdlr(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (atom.parent != nullptr && MP4D_FOURCC_EQ(atom.parent->type, "minf")) {
        return MP4D_NO_ERROR;  // a data handler, not the media handler
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_skip_bytes(&buf, 4);  // pre_defined
    unsigned char type[4];
    mp4d_read_fourcc(&buf, type);
    // Skips the reserved words; the name takes the rest of the payload.
    mp4d_skip_bytes(&buf, 12);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    MP4D_FOURCC_ASSIGN(st->hdlr_type, type);
    st->hdlr_name = buf.cursor;
    st->hdlr_name_size = buf.remaining;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Handlers of the track table (they write only while a track query runs)

mp4d_error_t mp4d_parse_tkhd(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // Outside a track query the box is left unread.
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_skip_bytes(&buf, version == 1 ? 16 : 8);  // creation and modification time
    const uint32_t track_id = mp4d_read_u32(&buf);
    // Version 1 skips 4 reserved bytes and an 8-byte duration, version 0 a 4-byte duration.
    mp4d_skip_bytes(&buf, version == 1 ? 12 : 8);  // reserved, duration
    mp4d_skip_bytes(&buf, 52);  // reserved, layer, alternate_group, volume, reserved, matrix
    const uint32_t width = mp4d_read_u32(&buf);
    const uint32_t height = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // A zero track ID is rejected, which mp4d_demuxer_get_stream_info reads as no track.
    if (track_id == 0) {
        return MP4D_E_INVALID_ATOM;
    }
    mp4d_stream_info_t* si = &st->trackinfo->stream_info;
    si->track_id = track_id;
    si->flags = flags;
    si->width = width;
    si->height = height;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_tref(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    mp4d_atom_t ref;
    // Only the first reference type box is read; a "vdep" one gives the dependent track ID.
    const mp4d_error_t err = mp4d_next_atom(&buf, &atom, &ref);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    if (is_type(ref, "vdep")) {
        mp4d_buffer_t rb;
        mp4d_atom_to_buffer(&rb, &ref);
        const uint32_t track_id = mp4d_read_u32(&rb);
        if (!mp4d_buffer_failed(&rb)) {
            st->trackinfo->sample_entry.dependent_track_id = track_id;
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_mdia(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    std::memset(st->hdlr_type, 0, 4);
    // The handler type must be known before any sample entry is decoded.
    mp4d_atom_t hdlr;
    // Without a media handler the track's other boxes are not walked.
    if (mp4d_find_atom(&atom, "hdlr", 0, &hdlr) != MP4D_NO_ERROR) {
        return MP4D_E_ATOM_UNKNOWN;
    }
    // With mdia as parent, the "minf" check in mp4d_parse_hdlr lets the box through; the pointer
    // refers to this call's copy and is used only during the call.
    hdlr.parent = &atom;
    (void)mp4d_parse_hdlr(nav, hdlr);
    // The walk meets "hdlr" again and reads the same handler type.
    return mp4d_parse_box(nav, atom);
}

mp4d_error_t mp4d_parse_mdhd(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo == nullptr) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint8_t version = read_fullbox(&buf, nullptr);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_skip_bytes(&buf, version == 1 ? 16 : 8);
    const uint32_t time_scale = mp4d_read_u32(&buf);
    const uint64_t duration = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
    const uint16_t language = mp4d_read_u16(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    mp4d_stream_info_t* si = &st->trackinfo->stream_info;
    si->time_scale = time_scale;
    si->duration = duration;
    si->language = language;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_vmhd(mp4d_navigator_t* nav, mp4d_atom_t /*atom*/)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    if (st->trackinfo != nullptr) {
        // Only marks the video header as present; the box contents are not read.
        st->trackinfo->stream_info.video_header_present = 1;
    }
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Random access, items and audio information

mp4d_error_t mp4d_parse_tfra(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    auto* req = static_cast<tfra_request_t*>(nav->p_data);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint8_t version = read_fullbox(&buf, nullptr);
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    const uint32_t track_id = mp4d_read_u32(&buf);
    // References of other tracks, or a truncated header, are skipped without error.
    if (mp4d_buffer_failed(&buf) || track_id != req->track_id) {
        return MP4D_NO_ERROR;
    }
    const uint32_t sizes = mp4d_read_u32(&buf);
    // Each field width is stored minus one in 2 bits: 0x3F gives 4 + 4 + 4 bytes to skip per
    // entry.
    const uint32_t traf_bytes = ((sizes >> 4) & 3) + 1;
    const uint32_t trun_bytes = ((sizes >> 2) & 3) + 1;
    const uint32_t sample_bytes = (sizes & 3) + 1;
    const uint32_t count = mp4d_read_u32(&buf);
    for (uint32_t i = 0; i < count && !mp4d_buffer_failed(&buf); ++i) {
        const uint64_t time = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
        const uint64_t offset = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
        mp4d_skip_bytes(&buf, traf_bytes + trun_bytes + sample_bytes);
        if (mp4d_buffer_failed(&buf)) {
            break;
        }
        // The entry with the largest offset at or before the requested time wins: entries (0,
        // 100), (10, 500) and (20, 900) with time 15 give offset 500 and time 10.
        if (time <= req->time && offset > req->best_offset) {
            req->best_offset = offset;
            req->best_time = time;
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_meta_iloc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    if (read_fullbox(&buf, nullptr) != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_atom_t body;
    if (!fullbox_body(atom, &body)) {
        return MP4D_E_INVALID_ATOM;
    }
    // The children are walked with the item table after version and flags are skipped.
    return mp4d_parse_box(nav, body);
}

mp4d_error_t mp4d_parse_idat(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // The payload pointer stays in the caller's data; the parent is cleared because it may point
    // to a walk's local copy.
    st->idat = atom;
    st->idat.parent = nullptr;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_iloc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // Only version 1 is read, whose item entries carry a construction method.
    if (read_fullbox(&buf, nullptr) != 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // Four 4-bit widths: 0x4400 gives an offset width of 4, a length width of 4, and base and
    // index widths of 0.
    const uint16_t sizes = mp4d_read_u16(&buf);
    const uint32_t offset_size = sizes >> 12;
    const uint32_t length_size = (sizes >> 8) & 0xF;
    const uint32_t base_offset_size = (sizes >> 4) & 0xF;
    const uint32_t index_size = sizes & 0xF;
    auto valid = [](uint32_t s) { return s == 0 || s == 4 || s == 8; };
    if (!valid(offset_size) || !valid(length_size) || !valid(base_offset_size)) {
        return MP4D_E_INVALID_ATOM;
    }
    // An invalid index width is read as 0, that is, no index field.
    const uint32_t item_size = valid(index_size) ? index_size : 0;
    const uint16_t item_count = mp4d_read_u16(&buf);
    for (uint32_t i = 0; i < item_count && !mp4d_buffer_failed(&buf); ++i) {
        const uint16_t item_id = mp4d_read_u16(&buf);
        const uint16_t construction_method = mp4d_read_u16(&buf) & 0xF;
        const uint16_t data_reference_index = mp4d_read_u16(&buf);
        const uint64_t base_offset = read_sized(&buf, base_offset_size);
        const uint16_t extent_count = mp4d_read_u16(&buf);
        uint64_t item_offset = base_offset;
        uint64_t item_length = 0;
        // Only the last extent's offset and length are kept.
        for (uint32_t e = 0; e < extent_count && !mp4d_buffer_failed(&buf); ++e) {
            (void)read_sized(&buf, item_size);
            const uint64_t extent_offset = read_sized(&buf, offset_size);
            item_length = read_sized(&buf, length_size);
            item_offset = base_offset + extent_offset;
        }
        if (mp4d_buffer_failed(&buf)) {
            break;
        }
        // Only an item stored in "idat" (construction method 1), in this file (reference 0), and
        // in one extent is taken.
        if (item_id == st->item_id && construction_method == 1 && data_reference_index == 0 && extent_count == 1) {
            st->item_found = 1;
            st->item_offset = item_offset;
            st->item_length = item_length;
            break;
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_parse_ainf(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    mp4d_demuxer_state_t* st = state_of(nav);
    // The whole box is handed out as metadata; the parent is cleared since it may point to a
    // walk's local copy.
    st->selected = atom;
    st->selected.parent = nullptr;
    st->ainf_found = 1;
    return MP4D_NO_ERROR;
}
