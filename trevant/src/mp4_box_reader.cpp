// MP4 box reader of the HLS validator (ISO/IEC 14496-12 boxes, ISO/IEC
// 14496-15 configuration records, ETSI TS 102 366 F.6 "dec3").
#include "mp4_box_reader.h"

#include "seg_reader.h"
#include "util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using walk_t = mp4_walk_t;

// Declared ahead because h_stsd walks its sample entries through dispatch, which is defined after
// the handler table.
int32_t dispatch(walk_t* w, const mp4d_atom_t* atom, uint32_t depth);
// Declared ahead so that h_uuid can pass a PIFF sample encryption box to the same reader as
// "senc".
int32_t h_senc(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth);

// PIFF 1.3 SampleEncryptionBox: the "senc" layout in a "uuid" box, with its
// own algorithm, IV size and key ID when flags bit 0 is set.
const unsigned char k_piff_senc_uuid[16] = {0xA2, 0x39, 0x4F, 0x52, 0x5A, 0x9B, 0x4F, 0x14,
                                            0xA2, 0x44, 0x6C, 0x42, 0x7C, 0x64, 0x8D, 0xF4};

// ---------------------------------------------------------------------------
// Helpers

// A box type for messages: non-printable bytes shown as '.'.
struct fourcc_text_t {
    // Four characters plus a terminator; the value-initialisation in fourcc_text leaves text[4]
    // zero.
    char text[5];
};
// Returned by value, so several calls in one report_printf argument list each get their own
// buffer.
fourcc_text_t fourcc_text(const unsigned char* type)
{
    fourcc_text_t t{};
    for (int i = 0; i < 4; ++i) {
        t.text[i] = type[i] >= 0x20 && type[i] < 0x7F ? static_cast<char>(type[i]) : '.';
    }
    return t;
}

// Every track handler writes through this and does nothing when it returns null. current_track is
// -1 before any "trak", after a failed one, and after a "tfhd" whose track_ID matches no track.
mp4_track_t* current_track(walk_t* w)
{
    mp4_presentation_t* p = w->presentation;
    if (p->current_track < 0 || static_cast<size_t>(p->current_track) >= p->tracks.size()) {
        return nullptr;
    }
    return p->tracks[static_cast<size_t>(p->current_track)].get();
}

// File offset of the first byte of a box walked in memory.
int64_t box_position(const walk_t* w, const mp4d_atom_t* atom)
{
    // The payload's distance from the loaded buffer's start, added to that buffer's file position,
    // gives the payload's file offset; subtracting the header size moves back to the box start.
    // Example: base_position 1000, payload 16 bytes into the buffer and an 8-byte header give
    // 1008.
    return static_cast<int64_t>(w->base_position + static_cast<uint64_t>(atom->payload - w->base)) -
           static_cast<int64_t>(atom->header_size);
}

// Returns 1 so that a handler can return this result directly, which stops the walk.
int32_t report_malformed(const walk_t* w, const mp4d_atom_t* atom, const char* what)
{
    report_printf("ERROR: Box '%s' at offset %" PRId64 " %s.\n", fourcc_text(atom->type).text, box_position(w, atom),
                  what);
    return 1;
}

// The next child box of a window; reports a malformed one (returns 1).
int32_t next_child(const walk_t* w, mp4d_buffer_t* window, mp4d_atom_t* child)
{
    // Kept so that a child whose header fails to parse can still be located in the error message.
    const unsigned char* start = window->cursor;
    if (mp4d_next_atom(window, nullptr, child) != MP4D_NO_ERROR) {
        // After a failed parse the payload pointer cannot be relied on; setting it just past the
        // header at the failing position lets box_position print that box's offset.
        child->payload = start + child->header_size;  // for the position in the message
        return report_malformed(w, child, "has an invalid size");
    }
    return 0;
}

// Version and flags of a full box.
void read_full_box(mp4d_buffer_t* b, uint32_t* version, uint32_t* flags)
{
    // The first 32 bits of a full box hold the version in the top 8 bits and the flags in the low
    // 24. Example: 0x01000002 gives version 1 and flags 2.
    const uint32_t v = mp4d_read_u32(b);
    *version = v >> 24;
    *flags = v & 0xFFFFFF;
}

bool fourcc_is(const unsigned char* type, const char* text)
{
    return MP4D_FOURCC_EQ(type, text);
}

// How many entries of entry_size bytes to keep: the entries the box really
// has, whatever it claims.
uint64_t entries_present(const mp4d_buffer_t* b, uint64_t claimed, uint64_t entry_size)
{
    // After a failed read the remaining count is not used, so nothing is kept.
    if (mp4d_buffer_failed(b)) {
        return 0;
    }
    // Caps the claimed count by what the remaining bytes can hold. Example: an "stsz" that claims
    // 1000 four-byte entries with 40 bytes left keeps 10.
    return std::min<uint64_t>(claimed, b->remaining / entry_size);
}

// A run of samples with one value, merged with the last run when it has
// the same value.
void append_run(std::vector<mp4_run_entry_t>& runs, int64_t value)
{
    // A run's count stops at UINT32_MAX, and the next equal value then starts a new run. Example:
    // durations 1024, 1024, 1000 give the runs {2, 1024} and {1, 1000}.
    if (!runs.empty() && runs.back().value == value && runs.back().sample_count < UINT32_MAX) {
        ++runs.back().sample_count;
    } else {
        runs.push_back(mp4_run_entry_t{1, value});
    }
}

// ---------------------------------------------------------------------------
// Handlers

int32_t h_skip(walk_t*, const mp4d_atom_t*, mp4d_buffer_t*, uint32_t)
{
    // Used for "mdat": its payload is never loaded, and mp4_parse_file steps over it.
    return 0;
}

int32_t h_container(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t depth)
{
    // The payload of a plain container is a sequence of boxes, walked one level deeper.
    return mp4_parse_children(w, b, depth);
}

int32_t h_ftyp(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    // Only the major brand is kept; the minor version and the compatible brands stay unread.
    mp4d_read_fourcc(b, w->presentation->major_brand);
    return 0;
}

int32_t h_mvhd(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    // Version 1 widens the two times to 64 bits; any other version is read with the 32-bit layout.
    read_full_box(b, &version, &flags);
    mp4_presentation_t* p = w->presentation;
    const bool wide = version == 1;
    p->creation_time = wide ? mp4d_read_u64(b) : mp4d_read_u32(b);
    p->modification_time = wide ? mp4d_read_u64(b) : mp4d_read_u32(b);
    p->movie_timescale = mp4d_read_u32(b);
    return 0;
}

int32_t h_trak(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    mp4_presentation_t* p = w->presentation;
    // A "trak" nested in another "trak" stops the walk instead of opening a second track.
    if (w->in_trak) {
        return report_malformed(w, atom, "lies inside another track");
    }
    // The track list is capped at MP4_MAX_TRACKS.
    if (p->tracks.size() >= MP4_MAX_TRACKS) {
        return report_malformed(w, atom, "is one track more than the 64 this tool handles");
    }
    // The new track becomes current while its children are walked, so "tkhd", "mdhd", "stsd" and
    // the sample tables all write into it.
    p->tracks.push_back(std::make_unique<mp4_track_t>());
    const size_t index = p->tracks.size() - 1;
    p->current_track = static_cast<int32_t>(index);
    w->in_trak = true;
    // in_trak is cleared whatever the children return, so a failed track does not block the next
    // "trak".
    const int32_t r = mp4_parse_children(w, b, depth);
    w->in_trak = false;
    if (r != 0) {
        // No half-read track stays in the presentation.
        p->tracks.pop_back();
        p->current_track = -1;
        return r;
    }
    // A track_ID met before (an init section read again): the new
    // description replaces the old one; the output and the state of the
    // output stay.
    for (size_t j = 0; j < index; ++j) {
        // Only earlier tracks are searched, so at most one older entry is matched. The new
        // description takes that entry's slot, and the output together with its Annex B, RPU, EL
        // and picture-check state carries over from it.
        if (p->tracks[j]->track_ID == p->tracks[index]->track_ID) {
            mp4_track_t& old_track = *p->tracks[j];
            mp4_track_t& new_track = *p->tracks[index];
            new_track.output = std::move(old_track.output);
            new_track.annexb = old_track.annexb;
            new_track.rpu_nal_seen = old_track.rpu_nal_seen;
            new_track.el_nal_seen = old_track.el_nal_seen;
            new_track.pictures_checked = old_track.pictures_checked;
            // Moving the new track into slot j destroys the old one after its state has been
            // taken; the emptied last slot is dropped and j becomes current.
            p->tracks[j] = std::move(p->tracks[index]);
            p->tracks.pop_back();
            p->current_track = static_cast<int32_t>(j);
            break;
        }
    }
    return 0;
}

int32_t h_tkhd(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    // A version above 1 has no known layout, so the walk stops.
    if (version > 1) {
        return report_malformed(w, atom, "has a version other than 0 and 1");
    }
    // Skips the creation and modification times (32 bits each in version 0, 64 bits in version 1)
    // to reach track_ID.
    mp4d_skip_bytes(b, version == 1 ? 16 : 8);
    const uint32_t track_ID = mp4d_read_u32(b);
    // The ID is stored only when every read stayed inside the box.
    if (mp4_track_t* t = current_track(w); t != nullptr && !mp4d_buffer_failed(b)) {
        t->track_ID = track_ID;
    }
    return 0;
}

int32_t h_mdhd(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    if (version > 1) {
        return report_malformed(w, atom, "has a version other than 0 and 1");
    }
    // Skips the creation and modification times, 32 or 64 bits each as in "tkhd", to reach the
    // timescale.
    mp4d_skip_bytes(b, version == 1 ? 16 : 8);
    const uint32_t timescale = mp4d_read_u32(b);
    if (mp4_track_t* t = current_track(w); t != nullptr && !mp4d_buffer_failed(b)) {
        t->media_timescale = timescale;
    }
    return 0;
}

// "edts" with its "elst": only the number of edits is kept.
int32_t h_edts(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4d_atom_t child;
    // The children are stepped through here rather than dispatched because only "elst" is read; a
    // child with a bad size still stops the walk.
    while (!mp4d_buffer_failed(b) && b->remaining >= 8) {
        if (next_child(w, b, &child) != 0) {
            return 1;
        }
        if (!fourcc_is(child.type, "elst")) {
            continue;
        }
        mp4d_buffer_t e;
        mp4d_atom_to_buffer(&e, &child);
        uint32_t version = 0;
        uint32_t flags = 0;
        read_full_box(&e, &version, &flags);
        const uint32_t count = mp4d_read_u32(&e);
        // A version 1 entry holds a 64-bit segment_duration and media_time plus two 16-bit rate
        // fields (20 bytes); version 0 uses 32-bit times (12 bytes).
        const uint64_t entry_size = version == 1 ? 20 : 12;
        if (mp4_track_t* t = current_track(w); t != nullptr) {
            // A count larger than the box can hold is cut to the entries present; a later "elst"
            // in the same "edts" overwrites the count.
            t->edit_count = static_cast<uint32_t>(entries_present(&e, count, entry_size));
        }
    }
    return 0;
}

int32_t h_hdlr(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    mp4d_skip_bytes(b, 4);  // pre_defined
    unsigned char type[4];
    mp4d_read_fourcc(b, type);
    mp4_track_t* t = current_track(w);
    // Outside any track, or when the box is too short to hold the handler type, nothing is
    // recorded.
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    // "text" and "sbtl" both map to the text kind.
    if (fourcc_is(type, "vide")) {
        t->handler_kind = MP4_HANDLER_VIDEO;
    } else if (fourcc_is(type, "soun")) {
        t->handler_kind = MP4_HANDLER_AUDIO;
    } else if (fourcc_is(type, "text") || fourcc_is(type, "sbtl")) {
        t->handler_kind = MP4_HANDLER_TEXT;
    } else if (fourcc_is(type, "meta")) {
        t->handler_kind = MP4_HANDLER_META;
    } else if (fourcc_is(type, "hint")) {
        t->handler_kind = MP4_HANDLER_HINT;
    }
    // Other types (such as "mdir" of a metadata box inside the track's
    // "udta") name no media kind and leave the track's handler as it is.
    return 0;
}

// --- plain sample tables ----------------------------------------------------

int32_t h_stsz(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    // A non-zero sample_size means that every sample has this size and no per-sample table
    // follows.
    const uint32_t sample_size = mp4d_read_u32(b);
    const uint32_t count = mp4d_read_u32(b);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    mp4_sample_tables_t& tab = t->tables;
    tab.fixed_size = sample_size;
    // The declared count is kept even when fewer sizes are present; the lookup repeats the last
    // stored size for samples past the end of the table.
    tab.sample_count = count;
    tab.sizes.clear();
    // Only a zero sample_size reads per-sample entries, capped at what the box holds.
    if (sample_size == 0) {
        const uint64_t n = entries_present(b, count, 4);
        tab.sizes.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            tab.sizes.push_back(mp4d_read_u32(b));
        }
    }
    return 0;
}

int32_t h_chunk_offsets(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t count = mp4d_read_u32(b);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    // "stco" and "co64" share this handler; only the entry width (4 or 8 bytes) differs.
    const bool wide = fourcc_is(atom->type, "co64");
    const uint64_t n = entries_present(b, count, wide ? 8 : 4);
    std::vector<uint64_t>& offsets = t->tables.chunk_offsets;
    // The table is cleared first, so a second offsets box in the same track replaces the first.
    offsets.clear();
    offsets.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        offsets.push_back(wide ? mp4d_read_u64(b) : mp4d_read_u32(b));
    }
    return 0;
}

int32_t h_stsc(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t count = mp4d_read_u32(b);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    // Each entry is three 32-bit fields: first_chunk, samples_per_chunk and
    // sample_description_index.
    const uint64_t n = entries_present(b, count, 12);
    std::vector<mp4_stsc_entry_t>& stsc = t->tables.stsc;
    stsc.clear();
    stsc.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        mp4_stsc_entry_t e;
        e.first_chunk = mp4d_read_u32(b);
        e.samples_per_chunk = mp4d_read_u32(b);
        e.sample_description_index = mp4d_read_u32(b);
        stsc.push_back(e);
    }
    return 0;
}

// "stts" (durations) and "ctts" (composition offsets, signed in version 1).
int32_t h_time_table(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t count = mp4d_read_u32(b);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    const bool ctts = fourcc_is(atom->type, "ctts");
    std::vector<mp4_run_entry_t>& runs = ctts ? t->tables.ctts : t->tables.stts;
    // covered is the sum of the run counts; h_trun compares it with the sample count to pad older
    // samples before appending.
    uint64_t& covered = ctts ? t->tables.ctts_samples : t->tables.stts_samples;
    const uint64_t n = entries_present(b, count, 8);
    runs.clear();
    runs.reserve(n);
    covered = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t sample_count = mp4d_read_u32(b);
        const uint32_t raw = mp4d_read_u32(b);
        // "ctts" version 1 offsets are signed 32-bit values; version 0 and every "stts" value are
        // unsigned. Example: raw 0xFFFFFC00 in a version 1 "ctts" gives -1024.
        const int64_t value = ctts && version == 1 ? int64_t(int32_t(raw)) : int64_t(raw);
        // Runs are stored as read, not merged, so entries with a count of 0 may remain; the lookup
        // cursor steps over them.
        runs.push_back(mp4_run_entry_t{sample_count, value});
        covered += sample_count;
    }
    return 0;
}

int32_t h_stss(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t count = mp4d_read_u32(b);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    const uint64_t n = entries_present(b, count, 4);
    // The flag matters on its own: without a sync table every sample counts as a sync sample in
    // mp4_sample_info, while a present but empty table makes none of them sync.
    t->tables.has_sync_table = true;
    t->tables.sync.clear();
    t->tables.sync.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        t->tables.sync.push_back(mp4d_read_u32(b));
    }
    return 0;
}

// --- sample descriptions ----------------------------------------------------

int32_t h_stsd(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t count = mp4d_read_u32(b);
    // The version, flags and entry count must all be present, or the walk stops.
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is too short");
    }
    // A description box with no entries is reported and stops the walk.
    if (count == 0) {
        report_printf("ERROR: The sample description box at offset %" PRId64 " holds no sample entry.\n",
                      box_position(w, atom));
        return 1;
    }
    // Which entries are protected, in order: a fragment's
    // sample_description_index picks one, so a clear-lead entry may stand
    // beside the protected one (ISO/IEC 23001-7). Only the entries whose
    // headers are present are counted.
    mp4_track_t* t = current_track(w);
    if (t != nullptr) {
        t->entry_protection.clear();
        t->decryptors.clear();
        // The pre-scan reads entry headers through a local pointer without moving b, so the walk
        // below still starts at the first entry.
        const unsigned char* p = b->cursor;
        uint64_t left = b->remaining;
        // An entry gets its record before its size is checked, so an entry with a bad size is
        // still counted, and the scan stops there. Example: entries of 100 and 120 bytes in 220
        // bytes give two records.
        for (uint32_t i = 0; i < count && left >= 8; ++i) {
            // A big-endian 32-bit size; a size below 8 (such as 1 for a 64-bit size) ends the
            // scan.
            const uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
            mp4_protection_t protection;
            // Here protection comes from the four-character type alone; the scheme and the
            // defaults are filled in later by the "schm" and "tenc" boxes inside the entry.
            protection.is_protected = std::memcmp(p + 4, "encv", 4) == 0 || std::memcmp(p + 4, "enca", 4) == 0 ||
                                      std::memcmp(p + 4, "enct", 4) == 0 || std::memcmp(p + 4, "encs", 4) == 0;
            t->entry_protection.push_back(protection);
            if (size < 8 || size > left) {
                break;
            }
            p += size;
            left -= size;
        }
    }
    // Each entry is walked knowing its place, for the protection boxes
    // inside it.
    mp4d_atom_t child;
    int32_t r = 0;
    // The loop also stops at the first handler that returns non-zero.
    for (int32_t i = 0; r == 0 && !mp4d_buffer_failed(b) && b->remaining >= 8; ++i) {
        if (next_child(w, b, &child) != 0) {
            r = 1;
            break;
        }
        // Set before each dispatch so that h_schm and h_tenc write into this entry's record.
        w->entry_index = i;
        r = dispatch(w, &child, depth + 1);
    }
    // Reset after the loop so that protection boxes met outside a sample entry find no record.
    w->entry_index = -1;
    return r;
}

// A row of k_entry_kinds: a sample entry type with the codec kind and HDR kind that a track using
// it takes.
struct entry_kind_t {
    const char* type;
    int32_t codec_kind;
    int32_t hdr_kind;
};

// Sample entry types (and original formats of "frma") with their kinds.
constexpr entry_kind_t k_entry_kinds[] = {
    {"mp4a", MP4_CODEC_AAC, MP4_HDR_NONE},  {"ac-3", MP4_CODEC_AC3, MP4_HDR_NONE},
    {"ec-3", MP4_CODEC_EC3, MP4_HDR_NONE},  {"ac-4", MP4_CODEC_AC4, MP4_HDR_NONE},
    {"mlpa", MP4_CODEC_MLPA, MP4_HDR_NONE}, {"avc1", MP4_CODEC_AVC1, MP4_HDR_NONE},
    {"avc3", MP4_CODEC_AVC3, MP4_HDR_NONE}, {"lmav", MP4_CODEC_AVC1, MP4_HDR_LMAV},
    {"lma1", MP4_CODEC_AVC1, MP4_HDR_LMA1}, {"hvc1", MP4_CODEC_HVC1, MP4_HDR_NONE},
    {"hev1", MP4_CODEC_HEV1, MP4_HDR_NONE}, {"lmhe", MP4_CODEC_HEV1, MP4_HDR_LMHE},
    {"lmh1", MP4_CODEC_HVC1, MP4_HDR_LMH1}, {"s263", MP4_CODEC_S263, MP4_HDR_NONE},
};

const entry_kind_t* entry_kind(const unsigned char* type)
{
    // A linear search; the first row whose type matches is returned.
    for (const entry_kind_t& k : k_entry_kinds) {
        if (fourcc_is(type, k.type)) {
            return &k;
        }
    }
    return nullptr;
}

// The kinds of a sample entry; a protected entry ("encv", "enca") gets
// them from its "frma".
void set_entry_kinds(mp4_track_t* t, const unsigned char* type)
{
    // Types without a row, "encv" and "enca" among them, get MP4_CODEC_OTHER and no HDR kind until
    // a "frma" child replaces them.
    const entry_kind_t* k = entry_kind(type);
    t->codec_kind = k != nullptr ? k->codec_kind : MP4_CODEC_OTHER;
    t->hdr_kind = k != nullptr ? k->hdr_kind : MP4_HDR_NONE;
}

// AudioSampleEntry (ISO/IEC 14496-12 12.2.3; the QuickTime sound
// description versions 1 and 2 add 16 and 36 bytes), then its children.
int32_t h_audio_entry(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    // The kinds are set before the children are walked, so a "frma" inside "enca" can still
    // replace them.
    set_entry_kinds(t, atom->type);
    // Six reserved bytes and the 16-bit data_reference_index.
    mp4d_skip_bytes(b, 8);  // reserved, data_reference_index
    const uint16_t version = mp4d_read_u16(b);
    mp4d_skip_bytes(b, 6);  // revision, vendor
    const uint16_t channelcount = mp4d_read_u16(b);
    const uint16_t sample_size = mp4d_read_u16(b);
    mp4d_skip_bytes(b, 4);  // pre_defined, reserved
    const uint32_t samplerate = mp4d_read_u32(b);
    // The extra bytes of versions 1 and 2 are skipped so that the child boxes are read from where
    // they start.
    if (version == 1) {
        mp4d_skip_bytes(b, 16);
    } else if (version == 2) {
        mp4d_skip_bytes(b, 36);
    }
    // A single check after all the reads covers any of them running past the box.
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than an audio sample entry");
    }
    t->channelcount = channelcount;
    t->sample_size = sample_size;
    // The sample rate is 16.16 fixed point, and the integer part is kept. Example: 0xBB800000
    // gives 48000.
    t->samplerate = samplerate >> 16;
    return mp4_parse_children(w, b, depth);
}

// VisualSampleEntry (ISO/IEC 14496-12 12.1.3), then its children.
int32_t h_visual_entry(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    set_entry_kinds(t, atom->type);
    // Eight bytes of reserved fields and data_reference_index, then 16 bytes of pre_defined and
    // reserved fields before width.
    mp4d_skip_bytes(b, 8 + 16);  // reserved, data_reference_index, pre_defined and reserved
    const uint16_t width = mp4d_read_u16(b);
    const uint16_t height = mp4d_read_u16(b);
    // The skipped 50 bytes are two 32-bit resolutions, 4 reserved, the 16-bit frame_count, a
    // 32-byte compressor name, the 16-bit depth and a 16-bit pre_defined, which puts the children
    // 78 bytes into the payload.
    mp4d_skip_bytes(b, 50);  // resolutions, frame_count, compressorname, depth, pre_defined
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than a visual sample entry");
    }
    t->width = width;
    t->height = height;
    return mp4_parse_children(w, b, depth);
}

int32_t h_frma(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    unsigned char format[4];
    mp4d_read_fourcc(b, format);
    mp4_track_t* t = current_track(w);
    if (t == nullptr || mp4d_buffer_failed(b)) {
        return 0;
    }
    // The original format of a protected entry.
    if (entry_kind(format) != nullptr) {
        set_entry_kinds(t, format);
    }
    return 0;
}

// The protection of the sample entry being walked, or null.
mp4_protection_t* entry_protection(walk_t* w)
{
    mp4_track_t* t = current_track(w);
    // Null outside an "stsd" walk (entry_index -1) and for an entry that the pre-scan did not
    // reach.
    if (t == nullptr || w->entry_index < 0 || static_cast<size_t>(w->entry_index) >= t->entry_protection.size()) {
        return nullptr;
    }
    return &t->entry_protection[static_cast<size_t>(w->entry_index)];
}

// SchemeTypeBox (ISO/IEC 14496-12 8.12.5): the scheme of the entry.
int32_t h_schm(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    unsigned char scheme[4];
    mp4d_read_fourcc(b, scheme);
    // scheme_version is read only so that a truncated box is detected.
    mp4d_read_u32(b);  // scheme_version
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than a scheme type box");
    }
    // Without an entry record, the scheme is dropped once the length check has passed.
    if (mp4_protection_t* pr = entry_protection(w); pr != nullptr) {
        MP4D_FOURCC_ASSIGN(pr->scheme_type, scheme);
    }
    return 0;
}

// TrackEncryptionBox (ISO/IEC 23001-7 8.2): the defaults of the entry's
// samples; version 1 adds the pattern of "cbcs" and "cens".
int32_t h_tenc(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    mp4_protection_t tenc;
    mp4d_read_u8(b);  // reserved
    // In version 0 this byte is reserved and ignored. In version 1 its high nibble is
    // crypt_byte_block and its low nibble skip_byte_block; for example, 0x19 gives 1 and 9.
    const uint8_t pattern = mp4d_read_u8(b);
    if (version >= 1) {
        tenc.crypt_byte_block = pattern >> 4;
        tenc.skip_byte_block = pattern & 0x0F;
    }
    tenc.default_is_protected = mp4d_read_u8(b);
    tenc.per_sample_iv_size = mp4d_read_u8(b);
    mp4d_read(b, tenc.default_kid, 16);
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than a track encryption box");
    }
    // The IV size is checked before it is used to read any samples.
    if (tenc.per_sample_iv_size != 0 && tenc.per_sample_iv_size != 8 && tenc.per_sample_iv_size != 16) {
        return report_malformed(w, atom, "has a default_Per_Sample_IV_Size other than 0, 8 and 16");
    }
    // A constant IV follows only for a protected default with a per-sample IV size of 0. Its size
    // must be 8 or 16, and that many bytes are then read.
    if (tenc.default_is_protected == 1 && tenc.per_sample_iv_size == 0) {
        tenc.constant_iv_size = mp4d_read_u8(b);
        if (tenc.constant_iv_size != 8 && tenc.constant_iv_size != 16) {
            return report_malformed(w, atom, "has a default_constant_IV_size other than 8 and 16");
        }
        mp4d_read(b, tenc.constant_iv, tenc.constant_iv_size);
        if (mp4d_buffer_failed(b)) {
            return report_malformed(w, atom, "ends inside its default_constant_IV");
        }
    }
    // The whole record is replaced, so the pre-scan's protected flag and a scheme set by an
    // earlier "schm" are carried into the new record first.
    if (mp4_protection_t* pr = entry_protection(w); pr != nullptr) {
        tenc.is_protected = pr->is_protected;
        MP4D_FOURCC_ASSIGN(tenc.scheme_type, pr->scheme_type);
        tenc.has_tenc = true;
        *pr = tenc;
    }
    return 0;
}

int32_t h_tx3g(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    t->codec_kind = MP4_CODEC_TX3G;
    t->hdr_kind = MP4_HDR_NONE;
    // At most MP4_TX3G_SIZE bytes of the payload are kept; tx3g_size records how many.
    t->tx3g_size = static_cast<uint32_t>(std::min<uint64_t>(b->remaining, MP4_TX3G_SIZE));
    mp4d_read(b, t->tx3g, t->tx3g_size);
    return 0;
}

// MetaDataSampleEntry with content_encoding, namespace and schema_location
// texts; the maker's mobile metadata is told by its schema location.
int32_t h_metx(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    t->codec_kind = MP4_CODEC_OTHER;
    t->hdr_kind = MP4_HDR_NONE;
    // Six reserved bytes and the 16-bit data_reference_index.
    mp4d_skip_bytes(b, 8);
    // Skip two NUL-terminated texts; the third is the schema location.
    for (int text = 0; text < 2 && !mp4d_buffer_failed(b) && b->remaining > 0;) {
        if (mp4d_read_u8(b) == 0) {
            ++text;
        }
    }
    // The bytes at the cursor are compared with MP4_METX_SCHEMA over its full sizeof; any other
    // entry stays MP4_CODEC_OTHER.
    if (!mp4d_buffer_failed(b) && b->remaining >= sizeof MP4_METX_SCHEMA &&
        std::memcmp(b->cursor, MP4_METX_SCHEMA, sizeof MP4_METX_SCHEMA) == 0) {
        t->codec_kind = MP4_CODEC_METX;
    }
    return 0;
}

// "esds", "d263", "dac3", "dmlp", "dac4": the payload as it is.
int32_t h_raw_config(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    // config_type records which box supplied the bytes; a later configuration box in the same
    // track replaces both.
    MP4D_FOURCC_ASSIGN(t->config_type, atom->type);
    t->config.assign(b->cursor, b->cursor + b->remaining);
    return 0;
}

// Keeps the parameter sets a configuration-record walk finds.
int keep_param_set(void* ctx, es_ps_kind_t kind, const unsigned char* data, uint64_t size)
{
    es_param_sets_t* sets = static_cast<es_param_sets_t*>(ctx);
    // VPS, SPS and PPS units go to their own lists, and any other kind is dropped.
    std::vector<es_param_set_t>* list = kind == ES_PS_VPS   ? &sets->vps
                                        : kind == ES_PS_SPS ? &sets->sps
                                        : kind == ES_PS_PPS ? &sets->pps
                                                            : nullptr;
    if (list != nullptr) {
        list->emplace_back(data, data + size);
    }
    return 0;
}

// "avcC" and "hvcC": the NAL length size and the parameter sets.
int32_t h_video_config(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    const bool hevc = fourcc_is(atom->type, "hvcC");
    const unsigned char* d = b->cursor;
    const uint64_t size = b->remaining;
    // The fixed header before the parameter set arrays: 23 bytes in "hvcC", 6 in "avcC". The NAL
    // length size is the low two bits of byte 21 or byte 4 plus one; 0xFF gives 4.
    const uint64_t header = hevc ? 23 : 6;
    if (size < header) {
        sv_report("%s too short (%" PRIu64 " bytes)", hevc ? "hvcC" : "avcC", size);
        return 1;
    }
    t->has_video_config = true;
    // The parameter sets are reset, so a second configuration box replaces the first rather than
    // adding to it.
    t->param_sets = es_param_sets_t{};
    t->param_sets.nal_length_size = (d[hevc ? 21 : 4] & 3) + 1u;
    es_ps_visitor_t visitor;
    visitor.ctx = &t->param_sets;
    visitor.unit = keep_param_set;
    es_ps_walk_t result;
    // Storing each parameter set can allocate, and an allocation failure is reported instead of
    // escaping the walk.
    try {
        if (hevc) {
            es_hvcc_walk(d, size, &visitor, &result);
        } else {
            es_avcc_walk(d, size, &visitor, &result);
        }
    } catch (const std::bad_alloc&) {
        sv_report("Allocation failure");
        return 1;
    }
    // Both overrun results stop the walk; the parameter sets stored before the overrun stay in the
    // track.
    if (result.status == ES_PS_WALK_ARRAY_OVERRUN) {
        sv_report("NAL unit array %" PRIu32 " exceeds DSI size (%" PRIu64 ")", result.array, size);
        return 1;
    }
    if (result.status == ES_PS_WALK_SET_OVERRUN) {
        sv_report("%s offset + length (%" PRIu32 " + %" PRIu32 ") exceeds DSI size (%" PRIu64 ")",
                  es_ps_kind_name(result.kind), static_cast<uint32_t>(result.offset),
                  static_cast<uint32_t>(result.length), size);
        return 1;
    }
    return 0;
}

int32_t h_el_config(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t*, uint32_t)
{
    // Only the presence of the box is recorded.
    if (mp4_track_t* t = current_track(w); t != nullptr) {
        t->has_el_config = true;
    }
    return 0;
}

int32_t h_hdr_config(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    t->has_hdr_config = true;
    // At most MP4_HDR_CONFIG_SIZE bytes are kept, and the buffer is zeroed first, so bytes past a
    // short payload read as zero in mp4_hdr_config.
    t->hdr_config_size = static_cast<uint32_t>(std::min<uint64_t>(b->remaining, MP4_HDR_CONFIG_SIZE));
    std::memset(t->hdr_config, 0, sizeof t->hdr_config);
    mp4d_read(b, t->hdr_config, t->hdr_config_size);
    return 0;
}

int32_t h_dec3(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4_track_t* t = current_track(w);
    if (t == nullptr) {
        return 0;
    }
    // A malformed "dec3" does not stop the walk; the record is kept as parsed.
    es_dec3_parse(b->cursor, b->remaining, &t->dec3);
    t->has_dec3 = true;
    // Indices 0 through num_ind_sub inclusive are checked, and one ERROR line is printed per
    // reserved bit the parser found set.
    for (uint32_t i = 0; i <= t->dec3.num_ind_sub; ++i) {
        for (uint32_t k = 0; k < t->dec3.ind_sub[i].reserved_bits_set; ++k) {
            report_printf("ERROR: Reserved field is not zero.\n");
        }
    }
    return 0;
}

// --- metadata -----------------------------------------------------------------

// A full box; the QuickTime form (no version and flags, the "hdlr" child
// right at the start) is read too.
int32_t h_meta(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t depth)
{
    // In the ISO form the first four bytes are version and flags, so bytes 4 to 7 are the first
    // child's size; finding "hdlr" there means the payload starts directly with a box.
    const bool quicktime = b->remaining >= 8 && std::memcmp(b->cursor + 4, "hdlr", 4) == 0;
    if (!quicktime) {
        mp4d_skip_bytes(b, 4);
    }
    return mp4_parse_children(w, b, depth);
}

// iTunes-style items: each child of "ilst" is one item holding a "data"
// box; a "----" item also names itself with "mean" and "name". Only the
// structure is checked and the items counted.
int32_t h_ilst(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    mp4d_atom_t item;
    while (!mp4d_buffer_failed(b) && b->remaining >= 8) {
        if (next_child(w, b, &item) != 0) {
            return 1;
        }
        // Each child of "ilst" counts as one item, whatever its type.
        ++w->presentation->metadata_items;
        mp4d_buffer_t parts;
        mp4d_atom_to_buffer(&parts, &item);
        mp4d_atom_t part;
        // The item's own children are only stepped through, so that a child with a bad size stops
        // the walk.
        while (!mp4d_buffer_failed(&parts) && parts.remaining >= 8) {
            if (next_child(w, &parts, &part) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

int32_t h_uuid(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    static const char k_metadata_uuid[] = "VELR-METADATA-00";
    // "uuid" is listed as not loading its payload, so at the top level of a file b is empty with a
    // null cursor and no PIFF box is read; inside a loaded box such as "traf", b points into the
    // loaded bytes.
    if (atom->uuid != nullptr && b->cursor != nullptr && std::memcmp(atom->uuid, k_piff_senc_uuid, 16) == 0) {
        return h_senc(w, atom, b, depth);
    }
    // The type is matched on its first 16 bytes against the text constant.
    if (atom->uuid != nullptr && std::memcmp(atom->uuid, k_metadata_uuid, 16) == 0) {
        mp4_presentation_t* p = w->presentation;
        // The position stored is that of the first byte after the header; the payload size is
        // clamped to 32 bits.
        p->metadata_position = box_position(w, atom) + static_cast<int64_t>(atom->header_size);
        p->metadata_size = static_cast<uint32_t>(std::min<uint64_t>(atom->size, UINT32_MAX));
    }
    return 0;
}

// --- event messages -------------------------------------------------------------

// A null-terminated text of an "emsg" box; false when no terminator lies
// within the box.
bool read_text(mp4d_buffer_t* b, std::string* text)
{
    if (mp4d_buffer_failed(b)) {
        return false;
    }
    // The terminator is searched for only within the box, so a text running to the box end is
    // rejected rather than read past it.
    const void* nul = std::memchr(b->cursor, 0, static_cast<size_t>(b->remaining));
    if (nul == nullptr) {
        return false;
    }
    const size_t n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - b->cursor);
    text->assign(reinterpret_cast<const char*>(b->cursor), n);
    // Moves past the text and its terminator.
    mp4d_skip_bytes(b, n + 1);
    return true;
}

// Bytes of message_data kept for the report.
constexpr uint64_t k_message_data_head = 32;

// DASHEventMessageBox (ISO/IEC 23009-1 5.10.3.3). Version 0: scheme_id_uri,
// value, timescale, presentation_time_delta, event_duration, id; version 1:
// timescale, presentation_time (64 bits), event_duration, id,
// scheme_id_uri, value; then message_data to the end of the box. A box
// laid out otherwise is an ERROR; the walk goes on after it.
int32_t h_emsg(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_presentation_t* p = w->presentation;
    mp4_event_message_t e;
    e.offset = box_position(w, atom);
    uint32_t flags = 0;
    read_full_box(b, &e.version, &flags);
    // false only when even the version and flags are missing; the version is then left out of the
    // message.
    const bool has_version = !mp4d_buffer_failed(b);
    const char* fault = nullptr;
    // The checks run in layout order, and the first fault found is the one reported.
    if (!has_version) {
        fault = "is shorter than its version and flags";
    } else if (e.version > 1) {
        fault = "has a version other than 0 and 1";
    } else if (flags != 0) {
        fault = "has flags other than 0";
    } else if (e.version == 0) {
        if (!read_text(b, &e.scheme_id_uri)) {
            fault = "has no null-terminated scheme_id_uri";
        } else if (!read_text(b, &e.value)) {
            fault = "has no null-terminated value";
        } else {
            e.timescale = mp4d_read_u32(b);
            // In version 0 this field is presentation_time_delta, stored in the same
            // presentation_time member.
            e.presentation_time = mp4d_read_u32(b);
            e.event_duration = mp4d_read_u32(b);
            e.id = mp4d_read_u32(b);
            fault = mp4d_buffer_failed(b) ? "ends before its timescale, presentation_time_delta, event_duration "
                                            "and id"
                                          : nullptr;
        }
    } else {
        e.timescale = mp4d_read_u32(b);
        e.presentation_time = mp4d_read_u64(b);
        e.event_duration = mp4d_read_u32(b);
        e.id = mp4d_read_u32(b);
        if (mp4d_buffer_failed(b)) {
            fault = "ends before its timescale, presentation_time, event_duration and id";
        } else if (!read_text(b, &e.scheme_id_uri)) {
            fault = "has no null-terminated scheme_id_uri";
        } else if (!read_text(b, &e.value)) {
            fault = "has no null-terminated value";
        }
    }
    // A layout fault is reported and sets bit 0 of walk_failure, but returns 0 so the walk goes
    // on; the event is not kept.
    if (fault != nullptr) {
        const std::string version = has_version ? "(version " + std::to_string(e.version) + ") " : "";
        report_printf("ERROR: The emsg box %sat offset %" PRId64 " of %s %s (ISO/IEC 23009-1 5.10.3.3).\n",
                      version.c_str(), e.offset, w->path, fault);
        p->walk_failure |= 1;
        return 0;
    }
    // A zero timescale only warns; the event is still kept.
    if (e.timescale == 0) {
        report_printf("WARNING: The emsg box at offset %" PRId64 " of %s has the timescale 0; its times cannot be "
                      "read.\n",
                      e.offset, w->path);
    }
    // message_data runs to the end of the box. Its full size is kept, but only the first
    // k_message_data_head bytes, as two hex digits each: bytes 0x0A and 0xFF give "0aff".
    e.message_data_size = b->remaining;
    static const char k_hex[] = "0123456789abcdef";
    for (uint64_t i = 0; i < std::min(b->remaining, k_message_data_head); ++i) {
        e.message_data_head += k_hex[b->cursor[i] >> 4];
        e.message_data_head += k_hex[b->cursor[i] & 15];
    }
    p->events.push_back(std::move(e));
    return 0;
}

// --- sample encryption ------------------------------------------------------------

// SampleEncryptionBox (ISO/IEC 23001-7 7.2): kept for the end of its
// "traf", when the track and its samples are known.
int32_t h_senc(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than its version and flags");
    }
    // The box is not decoded here; only a pointer into the loaded buffer and its size are kept.
    // h_traf decodes them after the "traf"'s children, once "tfhd" and "trun" have set the track
    // and its sample count.
    walk_t::traf_crypto_t& c = w->traf;
    // Cleared first, so a plain "senc" does not inherit an IV size from an earlier PIFF box.
    c.piff_iv_size = 0;
    // Only the PIFF form with flags bit 0 set carries the override: 3 bytes of algorithm, a 1-byte
    // IV size and a 16-byte key ID. The IV size then takes precedence over the "tenc" default.
    if (atom->uuid != nullptr && (flags & 1) != 0) {
        mp4d_skip_bytes(b, 3);  // AlgorithmID
        c.piff_iv_size = mp4d_read_u8(b);
        mp4d_skip_bytes(b, 16);  // KID
        if (mp4d_buffer_failed(b)) {
            return report_malformed(w, atom, "ends inside its override fields");
        }
    }
    // A later "senc" in the same "traf" replaces these fields.
    c.senc = b->cursor;
    c.senc_size = b->remaining;
    c.senc_flags = flags;
    c.senc_position = box_position(w, atom);
    return 0;
}

// SampleAuxiliaryInformationSizesBox and ...OffsetsBox (ISO/IEC 14496-12
// 8.7.8, 8.7.9), of the type "cenc" or without a type.
bool aux_type_is_cenc(mp4d_buffer_t* b, uint32_t flags)
{
    // With flags bit 0 clear no aux_info_type is present, and the information is taken as common
    // encryption data.
    if ((flags & 1) == 0) {
        return true;
    }
    unsigned char type[4];
    mp4d_read_fourcc(b, type);
    mp4d_read_u32(b);  // aux_info_type_parameter
    // Types other than the four common encryption schemes make the box be ignored.
    return !mp4d_buffer_failed(b) && (fourcc_is(type, "cenc") || fourcc_is(type, "cbcs") ||
                                      fourcc_is(type, "cens") || fourcc_is(type, "cbc1"));
}

int32_t h_saiz(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    // The rest of the payload is kept undecoded: a default_sample_info_size byte, a 32-bit count,
    // then one size per sample when the default is 0. traf_sample_encryption decodes it.
    if (aux_type_is_cenc(b, flags) && !mp4d_buffer_failed(b)) {
        w->traf.saiz = b->cursor;
        w->traf.saiz_size = b->remaining;
        w->traf.saiz_flags = flags;
    }
    return 0;
}

int32_t h_saio(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    if (!aux_type_is_cenc(b, flags)) {
        return 0;
    }
    const uint32_t count = mp4d_read_u32(b);
    const uint64_t offset = version == 0 ? mp4d_read_u32(b) : mp4d_read_u64(b);
    // Only the first offset is read; the count is kept so that more than one offset can be turned
    // away later.
    if (!mp4d_buffer_failed(b) && count >= 1) {
        w->traf.has_saio = true;
        w->traf.saio_offset = offset;
        w->traf.saio_count = count;
    }
    return 0;
}

// Reads the sample auxiliary information of one sample (IV, then the
// subsample map when has_map) from e into the track's tables. The size it
// takes is set in *used; false when it does not fit.
bool take_sample_aux(mp4_sample_tables_t& tab, const unsigned char* e, uint64_t left, uint8_t iv_size,
                     bool has_map, uint64_t* used)
{
    mp4_sample_aux_t aux;
    aux.iv_size = iv_size;
    aux.has_map = has_map;
    // The IV comes first. With a map, a 16-bit subsample count follows, then 6 bytes per
    // subsample. Example: IV size 8 and two subsamples take 8 + 2 + 12 = 22 bytes.
    uint64_t n = iv_size;
    if (has_map) {
        // The two count bytes must be present before they are read.
        if (left < n + 2) {
            return false;
        }
        aux.subsample_count = static_cast<uint16_t>((e[n] << 8) | e[n + 1]);
        n += 2 + 6 * uint64_t(aux.subsample_count);
    }
    if (left < n) {
        return false;
    }
    // offset marks where this sample's bytes start in aux_bytes. The IV and the subsample entries
    // are stored back to back; the count itself is kept in the record instead.
    aux.offset = static_cast<uint32_t>(tab.aux_bytes.size());
    tab.aux_bytes.insert(tab.aux_bytes.end(), e, e + iv_size);
    if (has_map) {
        tab.aux_bytes.insert(tab.aux_bytes.end(), e + iv_size + 2, e + n);
    }
    tab.aux.push_back(aux);
    *used = n;
    return true;
}

// The sample encryption of the fragment's samples of a protected entry,
// from its "senc" (or a "uuid" PIFF one) or else from "saiz" and "saio"
// pointing into the "moof". Each sample's entry is checked against the
// sizes "saiz" gives. An inconsistency is an ERROR; the walk goes on.
void traf_sample_encryption(walk_t* w, mp4_track_t* t)
{
    const walk_t::traf_crypto_t& c = w->traf;
    mp4_sample_tables_t& tab = t->tables;
    // sample_description_index is 1-based and comes from the fragment defaults set by "tfhd", or
    // by "trex" when "tfhd" omits it.
    const uint32_t sdi = t->defaults.sample_description_index;
    // Returns quietly for an index outside the entry list, an unprotected entry, or a start sample
    // past the count.
    if (sdi == 0 || sdi > t->entry_protection.size() || !t->entry_protection[sdi - 1].is_protected ||
        c.first_sample > tab.sample_count) {
        return;
    }
    const mp4_protection_t& pr = t->entry_protection[sdi - 1];
    // A protected entry with no "tenc" and no PIFF override has no IV size, so nothing is read.
    if (!pr.has_tenc && c.piff_iv_size == 0) {
        return;  // without the IV size nothing can be read (the samples say why)
    }
    // The samples that this fragment's runs added since "tfhd" recorded first_sample. Example: 300
    // samples before and 360 now give 60.
    const uint64_t samples = tab.sample_count - c.first_sample;
    // Sets exactly first_sample records, dropping extras or padding with default ones, so this
    // fragment's records start at its first sample.
    tab.aux.resize(c.first_sample);
    // A PIFF override IV size takes precedence over the entry default.
    const uint8_t iv_size = c.piff_iv_size != 0 ? c.piff_iv_size : pr.per_sample_iv_size;
    // The sizes saiz gives: one for all, or one per sample.
    const unsigned char* saiz = c.saiz;
    uint8_t default_size = 0;
    uint32_t saiz_count = 0;
    // The kept "saiz" payload needs its default size byte and a 4-byte count.
    if (saiz != nullptr && c.saiz_size >= 5) {
        default_size = saiz[0];
        saiz_count = (uint32_t(saiz[1]) << 24) | (uint32_t(saiz[2]) << 16) | (uint32_t(saiz[3]) << 8) | saiz[4];
        // With per-sample sizes the table must hold count bytes after the first 5; a 3-sample
        // table therefore needs 8 bytes.
        if (default_size == 0 && c.saiz_size - 5 < saiz_count) {
            saiz = nullptr;  // the table is cut: not compared
        }
    } else {
        saiz = nullptr;
    }
    // Valid only while saiz is non-null; every call below checks that first.
    auto saiz_size = [&](uint64_t i) -> uint64_t { return default_size != 0 ? default_size : saiz[5 + i]; };
    const char* path = w->path;
    if (c.senc != nullptr) {
        const unsigned char* e = c.senc;
        uint64_t left = c.senc_size;
        const bool has_map = (c.senc_flags & 2) != 0;
        // The sample count at the start of the "senc" payload, read only when its 4 bytes are
        // present.
        const uint32_t count = left >= 4 ? (uint32_t(e[0]) << 24) | (uint32_t(e[1]) << 16) |
                                                (uint32_t(e[2]) << 8) | e[3]
                                         : 0;
        // A count that differs from the fragment's samples is reported, and no records are made
        // for this fragment.
        if (left < 4 || count != samples) {
            report_printf("ERROR: The sample encryption box at offset %" PRId64 " of %s describes %" PRIu32
                          " samples of track %" PRIu32 "; its track fragment has %" PRIu64 ".\n",
                          c.senc_position, path, count, t->track_ID, samples);
            w->presentation->walk_failure |= 1;
            return;
        }
        e += 4;
        left -= 4;
        for (uint64_t i = 0; i < samples; ++i) {
            uint64_t used = 0;
            if (!take_sample_aux(tab, e, left, iv_size, has_map, &used)) {
                report_printf("ERROR: The sample encryption box at offset %" PRId64 " of %s ends inside the entry "
                              "of sample %" PRIu64 " of track %" PRIu32 " (IV size %u).\n",
                              c.senc_position, path, i + 1, t->track_ID, static_cast<unsigned>(iv_size));
                w->presentation->walk_failure |= 1;
                // A truncated entry drops the records already added for this fragment.
                tab.aux.resize(c.first_sample);
                return;
            }
            // Compared only within the "saiz" table; after the first mismatch saiz is cleared, so
            // later samples are not compared.
            if (saiz != nullptr && i < saiz_count && saiz_size(i) != used) {
                report_printf("ERROR: The sample auxiliary information sizes of track %" PRIu32 " in %s give %" PRIu64
                              " bytes to sample %" PRIu64 ", whose sample encryption entry has %" PRIu64 ".\n",
                              t->track_ID, path, saiz_size(i), i + 1, used);
                w->presentation->walk_failure |= 1;
                saiz = nullptr;  // said once
            }
            e += used;
            left -= used;
        }
        return;
    }
    // With neither "senc" nor both "saiz" and "saio", nothing is read, and the samples keep no
    // auxiliary records.
    if (saiz == nullptr || !c.has_saio) {
        return;  // no sample auxiliary information: the constant IV, or none
    }
    // Without "senc": the information where "saio" points, in this "moof"
    // (the data offsets' base); beyond it, it is not read.
    const uint64_t start = static_cast<uint64_t>(w->presentation->moof_position) + c.saio_offset;
    const uint64_t loaded_end = w->base_position + w->base_size;
    // Only a single-offset "saio" whose start lies in the loaded "moof" is read. Otherwise every
    // sample of the fragment gets a record marked k_unread.
    if (c.saio_count != 1 || start < w->base_position || start > loaded_end) {
        report_printf("WARNING: The sample auxiliary information of track %" PRIu32 " in %s lies outside its moof "
                      "box, where it is not read; its samples are not decrypted.\n",
                      t->track_ID, path);
        mp4_sample_aux_t unread;
        unread.offset = mp4_sample_aux_t::k_unread;
        tab.aux.resize(c.first_sample + samples, unread);
        return;
    }
    // A pointer into the loaded buffer at the auxiliary data, with the bytes left up to its end.
    const unsigned char* e = w->base + (start - w->base_position);
    uint64_t left = loaded_end - start;
    // Stops at the shorter of the sample count and the "saiz" table, so samples past the table get
    // no record.
    for (uint64_t i = 0; i < samples && i < saiz_count; ++i) {
        const uint64_t size = saiz_size(i);
        uint64_t used = 0;
        // A size larger than the IV means a subsample map follows, and that entry must take
        // exactly its stated size. Example: IV size 16 and size 24 means a map of one subsample
        // (16 + 2 + 6).
        if (size > left || !take_sample_aux(tab, e, size, iv_size, size > iv_size, &used) || used != size) {
            report_printf("ERROR: The sample auxiliary information of sample %" PRIu64 " of track %" PRIu32
                          " in %s does not fit its %" PRIu64 " bytes.\n",
                          i + 1, t->track_ID, path, size);
            w->presentation->walk_failure |= 1;
            tab.aux.resize(c.first_sample);
            return;
        }
        e += size;
        left -= size;
    }
}

int32_t h_traf(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t depth)
{
    // The per-fragment crypto state is cleared before and after the children, so pointers into the
    // loaded buffer never pass to another "traf". current_track is reset so that a "traf" without
    // a matching "tfhd" writes nowhere.
    w->traf = walk_t::traf_crypto_t{};
    w->presentation->current_track = -1;
    const int32_t r = mp4_parse_children(w, b, depth);
    // The sample encryption is read only when all the children were read without error.
    if (r == 0) {
        if (mp4_track_t* t = current_track(w); t != nullptr) {
            traf_sample_encryption(w, t);
        }
    }
    w->traf = walk_t::traf_crypto_t{};
    return r;
}

// --- fragments ----------------------------------------------------------------

int32_t h_moof(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t depth)
{
    // The "moof" start is the base for the "tfhd" data offsets and for "saio".
    w->presentation->moof_position = box_position(w, atom);
    return mp4_parse_children(w, b, depth);
}

int32_t h_mfhd(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    // Skips the version and flags.
    mp4d_skip_bytes(b, 4);
    const uint32_t sequence_number = mp4d_read_u32(b);
    if (!mp4d_buffer_failed(b)) {
        w->presentation->sequence_number = sequence_number;
    }
    return 0;
}

int32_t h_trex(walk_t* w, const mp4d_atom_t*, mp4d_buffer_t* b, uint32_t)
{
    // Skips the version and flags; the five 32-bit defaults follow.
    mp4d_skip_bytes(b, 4);
    mp4_trex_t trex;
    trex.track_ID = mp4d_read_u32(b);
    trex.sample_description_index = mp4d_read_u32(b);
    trex.sample_duration = mp4d_read_u32(b);
    trex.sample_size = mp4d_read_u32(b);
    trex.sample_flags = mp4d_read_u32(b);
    if (mp4d_buffer_failed(b)) {
        return 0;
    }
    std::vector<mp4_trex_t>& list = w->presentation->trex;
    // A "trex" with a track_ID already listed replaces that entry, so each ID appears at most
    // once.
    for (mp4_trex_t& t : list) {
        if (t.track_ID == trex.track_ID) {
            t = trex;
            return 0;
        }
    }
    // The list is capped at MP4_MAX_TRACKS; a "trex" for a new ID past the cap is dropped without
    // a message.
    if (list.size() < MP4_MAX_TRACKS) {
        list.push_back(trex);
    }
    return 0;
}

int32_t h_tfhd(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_presentation_t* p = w->presentation;
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t track_ID = mp4d_read_u32(b);
    // Reset before the lookup, so that a "tfdt" or "trun" after an unknown track_ID finds no
    // track.
    p->current_track = -1;
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is too short");
    }
    mp4_track_t* t = nullptr;
    for (size_t i = 0; i < p->tracks.size(); ++i) {
        if (p->tracks[i]->track_ID == track_ID) {
            p->current_track = static_cast<int32_t>(i);
            t = p->tracks[i].get();
            break;
        }
    }
    if (t == nullptr) {
        // Such a fragment is skipped, not reported.
        return 0;  // a fragment of a track the init section does not describe
    }
    mp4_trex_t defaults;
    defaults.track_ID = track_ID;
    for (const mp4_trex_t& trex : p->trex) {
        if (trex.track_ID == track_ID) {
            defaults = trex;
        }
    }
    // The data offsets count from the "moof". A base_data_offset is read
    // past, not used: segment files cut out of a longer file keep the
    // offsets of that file there, while the "moof" always frames its data.
    const uint64_t base = static_cast<uint64_t>(p->moof_position);
    // Flag bits: 0x1 base_data_offset (8 bytes), 0x2 sample_description_index, 0x8 duration, 0x10
    // size and 0x20 flags. Each field present overrides the "trex" default.
    if (flags & 0x1) {
        mp4d_skip_bytes(b, 8);
    }
    if (flags & 0x2) {
        defaults.sample_description_index = mp4d_read_u32(b);
    }
    if (flags & 0x8) {
        defaults.sample_duration = mp4d_read_u32(b);
    }
    if (flags & 0x10) {
        defaults.sample_size = mp4d_read_u32(b);
    }
    if (flags & 0x20) {
        defaults.sample_flags = mp4d_read_u32(b);
    }
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is shorter than its flags say");
    }
    // The defaults are stored only after the whole header was read.
    t->defaults = defaults;
    t->fragment_base = base;
    // A "trun" without a data_offset starts here: at the "moof" for the first run, then right
    // after the previous run's bytes.
    t->next_data_offset = base;
    // The sample count before this fragment, from which traf_sample_encryption counts the
    // fragment's samples.
    w->traf.first_sample = t->tables.sample_count;
    return 0;
}

// "tfdt" (ISO/IEC 14496-12 8.8.12): the baseMediaDecodeTime of the track
// fragment. The first of the file is kept: the decoding times of the
// sample tables count from it.
int32_t h_tfdt(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_presentation_t* p = w->presentation;
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint64_t time = version == 1 ? mp4d_read_u64(b) : mp4d_read_u32(b);
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is too short");
    }
    if (p->current_track < 0 || static_cast<size_t>(p->current_track) >= p->tracks.size()) {
        return 0;
    }
    mp4_track_t* t = p->tracks[static_cast<size_t>(p->current_track)].get();
    // Only the first fragment of a track, with no samples yet, sets the value, and only once; a
    // time above INT64_MAX is not kept.
    if (t->first_tfdt < 0 && t->tables.sample_count == 0 && time <= uint64_t(INT64_MAX)) {
        t->first_tfdt = static_cast<int64_t>(time);
    }
    return 0;
}

int popcount(uint32_t v)
{
    int n = 0;
    // Each step clears the lowest set bit. Example: 0x300 takes two steps.
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

// Makes the size table hold one entry per sample so far, so that a run can
// append its sizes after them.
void sizes_per_sample(mp4_sample_tables_t& tab)
{
    // After an "stsz" with a fixed size, the table becomes per sample. Example: size 512 for 10
    // samples gives ten entries of 512.
    if (tab.fixed_size != 0) {
        tab.sizes.assign(tab.sample_count, tab.fixed_size);
        tab.fixed_size = 0;
    } else if (tab.sizes.size() < tab.sample_count) {
        // A short table is padded by repeating its last size, or with 0 when it is empty.
        tab.sizes.resize(tab.sample_count, tab.sizes.empty() ? 0 : tab.sizes.back());
    }
}

// Whether sample n (from 1) of a track run is a sync sample, from its
// sample_is_non_sync_sample flag (ISO/IEC 14496-12 8.8.3.1). The sync
// table starts at the first sample that is not: all before it were.
void note_sync(mp4_sample_tables_t& tab, uint64_t n, uint32_t sample_flags)
{
    // Bit 0x10000 of the sample flags is sample_is_non_sync_sample.
    const bool sync = (sample_flags & 0x10000) == 0;
    // While every sample is a sync sample no table exists, which means that all samples are sync.
    // The first non-sync sample n creates the table listing 1 to n-1. Example: samples 1 and 2
    // sync and 3 not give {1, 2}; a sync sample 4 then adds 4.
    if (!tab.has_sync_table && !sync) {
        tab.has_sync_table = true;
        tab.sync.clear();
        for (uint64_t k = 1; k < n; ++k) {
            tab.sync.push_back(static_cast<uint32_t>(k));
        }
    } else if (tab.has_sync_table && sync) {
        tab.sync.push_back(static_cast<uint32_t>(n));
    }
}

// A track run (ISO/IEC 14496-12 8.8.8): its samples become one chunk of the
// track's tables.
int32_t h_trun(walk_t* w, const mp4d_atom_t* atom, mp4d_buffer_t* b, uint32_t)
{
    mp4_presentation_t* p = w->presentation;
    mp4_track_t* t = current_track(w);
    // A run outside a known track is skipped without reading.
    if (t == nullptr) {
        return 0;
    }
    uint32_t version = 0;
    uint32_t flags = 0;
    read_full_box(b, &version, &flags);
    const uint32_t sample_count = mp4d_read_u32(b);
    const bool has_data_offset = (flags & 0x1) != 0;
    // data_offset is a signed 32-bit offset from the fragment base.
    const int32_t data_offset = has_data_offset ? static_cast<int32_t>(mp4d_read_u32(b)) : 0;
    const bool has_first_flags = (flags & 0x4) != 0;
    const uint32_t first_sample_flags = has_first_flags ? mp4d_read_u32(b) : 0;
    if (mp4d_buffer_failed(b)) {
        return report_malformed(w, atom, "is too short");
    }
    // Bits 0x100, 0x200, 0x400 and 0x800 each add a 4-byte field to every entry. Example: flags
    // 0x301 give 8 bytes per sample.
    const uint64_t entry_size = 4u * static_cast<uint64_t>(popcount(flags & 0xF00));
    // Checked before any allocation, so a huge claimed count cannot reserve memory.
    if (uint64_t(sample_count) * entry_size > b->remaining) {
        report_printf("ERROR: Track run at offset %" PRId64 " declares %" PRIu32
                      " samples of %" PRIu64 " bytes each, more than its box holds.\n",
                      box_position(w, atom), sample_count, entry_size);
        return 1;
    }
    mp4_sample_tables_t& tab = t->tables;
    const uint64_t before = tab.sample_count;
    // Every sample takes at least one byte of the data walked, so more
    // samples than bytes cannot be real (and would cost memory for nothing).
    if (before + sample_count > p->data_size) {
        report_printf("ERROR: Track run at offset %" PRId64 " brings track %" PRIu32 " to %" PRIu64
                      " samples, more than the %" PRIu64 " bytes of the segment.\n",
                      box_position(w, atom), t->track_ID, before + sample_count, p->data_size);
        return 1;
    }
    // Without a data_offset the run continues where the previous run of this track ended.
    uint64_t start = t->next_data_offset;
    if (has_data_offset) {
        const int64_t signed_start = static_cast<int64_t>(t->fragment_base) + data_offset;
        // An offset that lands before the file start, or a base above INT64_MAX, becomes
        // UINT64_MAX, so the samples point out of range instead of wrapping. Example: base 1000
        // with data_offset -2000 gives UINT64_MAX.
        start = signed_start < 0 || t->fragment_base > uint64_t(INT64_MAX) ? UINT64_MAX : uint64_t(signed_start);
    }
    try {
        sizes_per_sample(tab);
        // When earlier samples (counted by "stsz", for instance) have no durations, a
        // zero-duration run covers them so that the runs appended below line up with sample
        // numbers.
        if (tab.stts_samples < before) {
            tab.stts.push_back(mp4_run_entry_t{static_cast<uint32_t>(before - tab.stts_samples), 0});
            tab.stts_samples = before;
        }
        const bool has_cto = (flags & 0x800) != 0;
        // Offsets are kept once any sample has one; the others get 0.
        const bool keep_cto = has_cto || !tab.ctts.empty();
        if (keep_cto && tab.ctts_samples < before) {
            tab.ctts.push_back(mp4_run_entry_t{static_cast<uint32_t>(before - tab.ctts_samples), 0});
            tab.ctts_samples = before;
        }
        // Each run becomes one chunk, and its "stsc" entry's first_chunk is that chunk's 1-based
        // number: the third run of a track gives 3.
        tab.chunk_offsets.push_back(start);
        tab.stsc.push_back(mp4_stsc_entry_t{static_cast<uint32_t>(tab.chunk_offsets.size()), sample_count,
                                            t->defaults.sample_description_index});
        tab.sizes.reserve(tab.sizes.size() + sample_count);
        uint64_t run_bytes = 0;
        for (uint32_t i = 0; i < sample_count; ++i) {
            // Each field comes from the entry when its flag bit is set, else from the fragment
            // defaults.
            const uint32_t duration = (flags & 0x100) ? mp4d_read_u32(b) : t->defaults.sample_duration;
            const uint32_t size = (flags & 0x200) ? mp4d_read_u32(b) : t->defaults.sample_size;
            uint32_t sample_flags = t->defaults.sample_flags;
            if (flags & 0x400) {
                sample_flags = mp4d_read_u32(b);
            }
            // first_sample_flags overrides the flags of the run's first sample only.
            if (i == 0 && has_first_flags) {
                sample_flags = first_sample_flags;
            }
            // The sample flags of the first sample of the file (ISO/IEC
            // 14496-12 8.8.3.1): first_sample_flags, its own flags, else the
            // defaults of "tfhd" or "trex"; sample_is_non_sync_sample 0
            // makes it a sync sample.
            if (before == 0 && i == 0) {
                // -1 stays in first_flags_sync until the first sample of the track is seen; after
                // it the value is 1 or 0.
                t->first_flags_sync = (sample_flags & 0x10000) == 0 ? 1 : 0;
            }
            // Sample numbers are 1-based and continue across the fragments of the track.
            note_sync(tab, before + i + 1, sample_flags);
            const uint32_t raw_cto = has_cto ? mp4d_read_u32(b) : 0;
            tab.sizes.push_back(size);
            append_run(tab.stts, duration);
            ++tab.stts_samples;
            if (keep_cto) {
                append_run(tab.ctts, version == 1 ? int64_t(int32_t(raw_cto)) : int64_t(raw_cto));
                ++tab.ctts_samples;
            }
            run_bytes += size;
        }
        tab.sample_count = before + sample_count;
        // The next run's start saturates at UINT64_MAX instead of wrapping.
        t->next_data_offset = start > UINT64_MAX - run_bytes ? UINT64_MAX : start + run_bytes;
    } catch (const std::bad_alloc&) {
        report_printf("ERROR: Allocation failure.\n");
        return 1;
    }
    // The tables changed, so the lookup cursor must restart from sample 0.
    t->cursor.valid = false;
    return 0;
}

// ---------------------------------------------------------------------------
// The table

const mp4_box_handler_t* find_handler(const unsigned char* type);

int32_t dispatch(walk_t* w, const mp4d_atom_t* atom, uint32_t depth)
{
    // Unknown types are ignored, and the depth limit applies only to known ones.
    const mp4_box_handler_t* row = find_handler(atom->type);
    if (row == nullptr) {
        return 0;
    }
    // Too deep a nesting stops the walk.
    if (depth > MP4_MAX_BOX_DEPTH) {
        report_printf("ERROR: Box '%s' at offset %" PRId64 " is nested deeper than %" PRIu32 " levels.\n",
                      fourcc_text(atom->type).text, box_position(w, atom), MP4_MAX_BOX_DEPTH);
        return 1;
    }
    mp4d_buffer_t payload;
    // The handler reads from a fresh buffer over the payload, so its reads never move the parent's
    // window.
    mp4d_atom_to_buffer(&payload, atom);
    return row->handler(w, atom, &payload, depth);
}

}  // namespace

// The second column says whether mp4_parse_file loads the payload of a top-level box. Boxes marked
// false ("mdat", "uuid") get an empty buffer and are skipped; dispatch does not consult the column
// for nested boxes.
const mp4_box_handler_t MP4_BOX_HANDLERS[MP4_BOX_HANDLER_COUNT] = {
    {"ftyp", true, h_ftyp},
    {"mdat", false, h_skip},
    {"moov", true, h_container},
    {"stbl", true, h_container},
    {"sinf", true, h_container},
    {"mdia", true, h_container},
    {"minf", true, h_container},
    {"dinf", true, h_container},
    {"udta", true, h_container},
    {"mvex", true, h_container},
    {"traf", true, h_traf},
    {"mvhd", true, h_mvhd},
    {"trak", true, h_trak},
    {"tkhd", true, h_tkhd},
    {"edts", true, h_edts},
    {"stco", true, h_chunk_offsets},
    {"co64", true, h_chunk_offsets},
    {"stsz", true, h_stsz},
    {"stsd", true, h_stsd},
    {"stsc", true, h_stsc},
    {"stts", true, h_time_table},
    {"stss", true, h_stss},
    {"ctts", true, h_time_table},
    {"mdhd", true, h_mdhd},
    {"encv", true, h_visual_entry},
    {"enca", true, h_audio_entry},
    {"frma", true, h_frma},
    {"mp4a", true, h_audio_entry},
    {"ac-3", true, h_audio_entry},
    {"ec-3", true, h_audio_entry},
    {"ac-4", true, h_audio_entry},
    {"mlpa", true, h_audio_entry},
    {"avc1", true, h_visual_entry},
    {"avc3", true, h_visual_entry},
    {"lmav", true, h_visual_entry},
    {"lma1", true, h_visual_entry},
    {"hvc1", true, h_visual_entry},
    {"hev1", true, h_visual_entry},
    {"lmhe", true, h_visual_entry},
    {"lmh1", true, h_visual_entry},
    {"s263", true, h_visual_entry},
    {"tx3g", true, h_tx3g},
    {"metx", true, h_metx},
    {"esds", true, h_raw_config},
    {"d263", true, h_raw_config},
    {"dac3", true, h_raw_config},
    {"dmlp", true, h_raw_config},
    {"dac4", true, h_raw_config},
    {"avcC", true, h_video_config},
    {"avcE", true, h_el_config},
    {"hvcC", true, h_video_config},
    {"hvcE", true, h_el_config},
    {"lmcC", true, h_hdr_config},
    {"lmvC", true, h_hdr_config},
    {"dec3", true, h_dec3},
    {"hdlr", true, h_hdlr},
    {"meta", true, h_meta},
    {"ilst", true, h_ilst},
    {"uuid", false, h_uuid},
    {"moof", true, h_moof},
    {"trex", true, h_trex},
    {"tfhd", true, h_tfhd},
    {"tfdt", true, h_tfdt},
    {"trun", true, h_trun},
    {"mfhd", true, h_mfhd},
    {"schi", true, h_container},
    {"schm", true, h_schm},
    {"tenc", true, h_tenc},
    {"senc", true, h_senc},
    {"saiz", true, h_saiz},
    {"saio", true, h_saio},
    {"emsg", true, h_emsg},
};

namespace {

const mp4_box_handler_t* find_handler(const unsigned char* type)
{
    for (const mp4_box_handler_t& row : MP4_BOX_HANDLERS) {
        // A linear scan; rows with a null handler are passed over.
        if (row.handler != nullptr && MP4D_FOURCC_EQ(type, row.type)) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

int32_t mp4_parse_children(mp4_walk_t* walk, mp4d_buffer_t* window, uint32_t depth)
{
    mp4d_atom_t child;
    // Fewer than 8 bytes cannot hold a box: stray bytes (such as the 32-bit
    // terminator of QuickTime containers) end the walk.
    while (!mp4d_buffer_failed(window) && window->remaining >= 8) {
        // A child with a bad size stops the walk of every enclosing box.
        if (next_child(walk, window, &child) != 0) {
            return 1;
        }
        // The first non-zero result from a child ends this level and is passed up.
        const int32_t r = dispatch(walk, &child, depth + 1);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// Walks the top-level boxes of a file or of its byte range. Each header is read through the
// segment reader; a box whose row loads its payload is read whole into box_buffer and dispatched,
// and any other box is stepped over. Errors that stop the walk return 1 at once, while the others
// set walk_failure and the walk goes on.
int32_t mp4_parse_file(mp4_presentation_t* p, seg_reader_t* reader)
{
    // An unopened file fails without a message.
    if (!reader->file) {
        return 1;
    }
    struct stat st;
    if (fstat(fileno(reader->file.get()), &st) != 0 || st.st_size < 0) {
        report_printf("ERROR: Cannot read the size of %s.\n", reader->path.c_str());
        return 1;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    uint64_t start = 0;
    uint64_t total = file_size;
    // A range_length of 0 means the whole file. Example: the range 1000@500 in a 1200-byte file
    // fails, since only 700 bytes follow offset 500.
    if (p->range_length != 0) {
        if (p->range_offset < 0 || uint64_t(p->range_offset) > file_size ||
            p->range_length > file_size - uint64_t(p->range_offset)) {
            report_printf("ERROR: Byte range %" PRIu32 "@%" PRId64 " lies outside %s (%" PRIu64 " bytes).\n",
                          p->range_length, p->range_offset, reader->path.c_str(), file_size);
            return 1;
        }
        start = uint64_t(p->range_offset);
        total = p->range_length;
    }
    // The reader is limited to the range before it reloads, so every read below stays inside it.
    reader->ranged = p->range_length != 0 ? 1 : 0;
    reader->range_offset = static_cast<int64_t>(start);
    reader->range_remaining = reader->ranged ? static_cast<int64_t>(total) : 0;
    seg_reader_reload(reader);
    p->data_offset = start;
    p->data_size = total;
    p->current_track = -1;
    // Events and walk_failure are reset for each file, while the tracks stay, so segments read
    // after an init section find its track descriptions.
    p->events.clear();
    p->walk_failure = 0;

    mp4_walk_t walk{};
    walk.presentation = p;
    walk.path = reader->path.c_str();
    uint64_t position = start;
    uint64_t remaining = total;
    // Fewer than 8 trailing bytes cannot hold a header and end the walk without an error.
    while (remaining >= 8) {
        unsigned char header[32];
        // Up to 32 header bytes are read, fewer near the end of the range.
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(remaining, sizeof header));
        if (seg_reader_read(header, want, reader) != want) {
            report_printf("ERROR: %s ends at offset %" PRIu64 ", inside a box header.\n", reader->path.c_str(),
                          position);
            return 1;
        }
        // The header parser reads at most 32 bytes, all present in header.
        mp4d_atom_t atom;
        // remaining is passed as the limit, so a box larger than the rest of the range fails here.
        mp4d_error_t err = mp4d_parse_atom_header(header, remaining, &atom);
        // Only in I-frame mode and only for "mdat": the header is parsed again without a limit,
        // and the size is cut to the rest of the range. Example: 5000 bytes left and an 8-byte
        // header give a size of 4992.
        if (err != MP4D_NO_ERROR && p->iframes_only && std::memcmp(header + 4, "mdat", 4) == 0 &&
            mp4d_parse_atom_header(header, UINT64_MAX, &atom) == MP4D_NO_ERROR && atom.header_size <= remaining) {
            // An I-frame range ends inside the "mdat", after its frame.
            atom.size = remaining - atom.header_size;
            err = MP4D_NO_ERROR;
        }
        if (err != MP4D_NO_ERROR) {
            report_printf("ERROR: Box '%s' at offset %" PRIu64 " has an invalid size.\n",
                          fourcc_text(header + 4).text, position);
            return 1;
        }
        // want bytes were read for the header; the skip, negative when the header is shorter,
        // leaves the reader at the payload start. Example: header 8 and want 32 give -24.
        seg_reader_skip(int64_t(atom.header_size) - int64_t(want), reader);
        const uint64_t box_size = atom.header_size + atom.size;
        const mp4_box_handler_t* row = find_handler(atom.type);
        walk.base_position = position + atom.header_size;
        // A box with no handler, or one whose payload is not loaded, is stepped over here.
        if (row == nullptr || !row->reads_payload) {
            if (row != nullptr) {
                mp4d_buffer_t none;
                mp4d_buffer_init(&none, nullptr, 0);
                atom.payload = nullptr;
                walk.base = nullptr;
                const int32_t r = row->handler(&walk, &atom, &none, 1);
                if (r != 0) {
                    return r;
                }
            }
            // For a box that is not loaded, the reader moves past its payload.
            seg_reader_skip(static_cast<int64_t>(atom.size), reader);
        } else {
            // The size limit keeps a box's payload within what can be loaded into memory.
            if (atom.size > MP4_MAX_LOADED_BOX) {
                report_printf("ERROR: Box '%s' at offset %" PRIu64 " is too large (%" PRIu64 " bytes) to be read.\n",
                              fourcc_text(atom.type).text, position, atom.size);
                return 1;
            }
            try {
                // box_buffer is reused for every box and can be reallocated here, so pointers into
                // it are valid only during one dispatch; h_traf clears the ones it keeps.
                p->box_buffer.resize(atom.size);
            } catch (const std::bad_alloc&) {
                report_printf("ERROR: Allocation failure.\n");
                return 1;
            }
            if (atom.size > 0 &&
                seg_reader_read(p->box_buffer.data(), static_cast<uint32_t>(atom.size), reader) != atom.size) {
                report_printf("ERROR: %s ends inside box '%s' at offset %" PRIu64 ".\n", reader->path.c_str(),
                              fourcc_text(atom.type).text, position);
                return 1;
            }
            // The walk's base and base_size describe the loaded box, so that box_position and the
            // "saio" lookup can map pointers back to file offsets.
            atom.payload = p->box_buffer.data();
            walk.base = p->box_buffer.data();
            walk.base_size = atom.size;
            int32_t r = 0;
            try {
                r = dispatch(&walk, &atom, 1);
            } catch (const std::bad_alloc&) {
                report_printf("ERROR: Allocation failure.\n");
                r = 1;
            }
            if (r != 0) {
                return r;
            }
        }
        // The next header starts right after this box.
        position += box_size;
        remaining -= box_size;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Sample lookup

namespace {

// A fixed size applies to every sample; otherwise past the end of the table the last size repeats,
// and an empty table gives 0.
uint32_t size_of(const mp4_sample_tables_t& tab, uint64_t i)
{
    if (tab.fixed_size != 0) {
        return tab.fixed_size;
    }
    if (tab.sizes.empty()) {
        return 0;
    }
    return tab.sizes[std::min<uint64_t>(i, tab.sizes.size() - 1)];
}

// Samples of the cursor's chunk, from the sample-to-chunk entries.
void enter_chunk(const mp4_sample_tables_t& tab, mp4_sample_cursor_t& c)
{
    // c.chunk counts from 0, while first_chunk counts from 1. Example: stsc entries {1, 10} and
    // {3, 5} give chunks 0 and 1 ten samples each and chunk 2 onward five.
    while (c.stsc_index + 1 < tab.stsc.size() && tab.stsc[c.stsc_index + 1].first_chunk <= c.chunk + 1) {
        ++c.stsc_index;
    }
    c.samples_in_chunk = 0;
    // A chunk before the first "stsc" entry holds no samples.
    if (!tab.stsc.empty() && tab.stsc[c.stsc_index].first_chunk <= c.chunk + 1) {
        c.samples_in_chunk = tab.stsc[c.stsc_index].samples_per_chunk;
    }
}

// Moves past the chunks the cursor's sample no longer lies in (empty chunks
// too); stops after the last chunk.
void settle(const mp4_sample_tables_t& tab, mp4_sample_cursor_t& c)
{
    // After the last chunk c.chunk equals the number of chunks, and mp4_sample_info then reports
    // the sample as not found.
    while (c.sample_in_chunk >= c.samples_in_chunk && c.chunk < tab.chunk_offsets.size()) {
        ++c.chunk;
        c.sample_in_chunk = 0;
        c.offset_in_chunk = 0;
        enter_chunk(tab, c);
    }
}

void skip_empty_runs(const std::vector<mp4_run_entry_t>& runs, size_t& index)
{
    while (index < runs.size() && runs[index].sample_count == 0) {
        ++index;
    }
}

void reset(const mp4_sample_tables_t& tab, mp4_sample_cursor_t& c)
{
    // The cursor starts at sample 0 of chunk 0, and settle moves it past any leading empty chunks.
    c = mp4_sample_cursor_t{};
    c.valid = true;
    enter_chunk(tab, c);
    settle(tab, c);
    skip_empty_runs(tab.stts, c.stts_index);
    skip_empty_runs(tab.ctts, c.ctts_index);
    // A sync entry of 0 names no sample and is skipped.
    while (c.sync_index < tab.sync.size() && tab.sync[c.sync_index] < 1) {
        ++c.sync_index;
    }
}

void advance(const mp4_sample_tables_t& tab, mp4_sample_cursor_t& c)
{
    // The sample's size moves the offset within the chunk, saturating at UINT64_MAX.
    const uint32_t size = size_of(tab, c.sample);
    c.offset_in_chunk = c.offset_in_chunk > UINT64_MAX - size ? UINT64_MAX : c.offset_in_chunk + size;
    ++c.sample_in_chunk;
    if (c.stts_index < tab.stts.size()) {
        // Decode times are the sum of the durations so far; past the last "stts" run the time no
        // longer grows.
        c.decode_time += static_cast<uint64_t>(tab.stts[c.stts_index].value);
        if (++c.stts_used >= tab.stts[c.stts_index].sample_count) {
            ++c.stts_index;
            c.stts_used = 0;
            skip_empty_runs(tab.stts, c.stts_index);
        }
    }
    // The composition run advances in the same way once its samples are used.
    if (c.ctts_index < tab.ctts.size() && ++c.ctts_used >= tab.ctts[c.ctts_index].sample_count) {
        ++c.ctts_index;
        c.ctts_used = 0;
        skip_empty_runs(tab.ctts, c.ctts_index);
    }
    ++c.sample;
    // Sync entries below the new sample's 1-based number are passed, so sync_index points at the
    // first entry that can match it.
    while (c.sync_index < tab.sync.size() && tab.sync[c.sync_index] < c.sample + 1) {
        ++c.sync_index;
    }
    settle(tab, c);
}

}  // namespace

// The cursor is kept in the track, so reading samples in order costs one step each; a request for
// an earlier sample, or a cursor invalidated by h_trun, restarts from sample 0.
mp4_sample_info_t mp4_sample_info(mp4_track_t* track, uint64_t i)
{
    const mp4_sample_tables_t& tab = track->tables;
    mp4_sample_cursor_t& c = track->cursor;
    // After reset the cursor is valid; mp4_track_clear_tables or a new "trun" invalidates it.
    if (!c.valid || i < c.sample) {
        reset(tab, c);
    }
    while (c.sample < i) {
        advance(tab, c);
    }
    mp4_sample_info_t info;
    info.size = size_of(tab, i);
    // A sample past the chunks that "stsc" and the offsets describe is not found, and it then gets
    // no position or description index.
    info.found = c.chunk < tab.chunk_offsets.size() && c.sample_in_chunk < c.samples_in_chunk;
    if (info.found) {
        const uint64_t base = tab.chunk_offsets[c.chunk];
        info.position = base > UINT64_MAX - c.offset_in_chunk ? UINT64_MAX : base + c.offset_in_chunk;
        info.sample_description_index = tab.stsc[c.stsc_index].sample_description_index;
    }
    info.decode_time = c.decode_time;
    // Without "ctts", or past its runs, the composition offset is 0.
    info.composition_offset = c.ctts_index < tab.ctts.size() ? tab.ctts[c.ctts_index].value : 0;
    // With no sync table every sample is sync; otherwise the table must list sample i + 1.
    info.sync = !tab.has_sync_table || (c.sync_index < tab.sync.size() && tab.sync[c.sync_index] == i + 1) ? 1 : 0;
    return info;
}

uint64_t mp4_sample_count(const mp4_track_t* track)
{
    return track->tables.sample_count;
}

// Clears what each segment builds: the sample tables, the cursor, the fragment offsets and the
// first-sample markers, which go back to -1 (unset). The track's description and output stay.
void mp4_track_clear_tables(mp4_track_t* track)
{
    track->tables = mp4_sample_tables_t{};
    track->cursor = mp4_sample_cursor_t{};
    track->fragment_base = 0;
    track->next_data_offset = 0;
    track->first_random_access = -1;
    track->first_position = -1;
    track->first_inband_sps.clear();
    track->first_flags_sync = -1;
    track->first_tfdt = -1;
}

// Decodes the stored HDR configuration bytes into config.
void mp4_hdr_config(const mp4_track_t* track, lumo_config_t* config)
{
    parse_lumo_sample_entry(track->hdr_config, track->hdr_config_size, config);
    // Without a base layer the compatibility id is taken from the high nibble of byte 5, or 0 when
    // fewer than six bytes are stored.
    if (config->bl_present_flag == 0) {
        config->lm_bl_signal_compatibility_id = track->hdr_config_size > 5 ? track->hdr_config[5] >> 4 : 0;
    }
}
