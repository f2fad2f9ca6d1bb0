// The track reader (ISO/IEC 14496-12, 8.6-8.8; ISO/IEC 23001-7; PIFF 1.1).
//
// A plain file is read from the sample table iterators of its "trak"; a
// fragment is read from its "traf": the "moof" is walked once, the first
// "trun" is decoded and the later ones are found by scanning the "traf"
// onwards from the run being read, so every box is visited once. Tables that
// cover the whole "traf" ("sdtp", "stdp", "trik", "padb", "subs", "saiz",
// "senc") run on across the track runs.
#include "mp4d_trackreader.h"

#include <bit>
#include <cstring>
#include <new>

// One reader's whole state, built in caller memory by mp4d_trackreader_init. The navigator's
// p_data points back to it, so every handler reaches it through state_of.
struct mp4d_trackreader_state_t {
    // Identity.
    uint32_t track_ID = 0;
    // Both time scales are nonzero, which mp4d_trackreader_init_segment checks; scale and the edit
    // list divide by them.
    uint32_t movie_time_scale = 0;
    uint32_t media_time_scale = 0;
    // Set by mp4d_trackreader_set_type; makes "ctts" offsets signed whatever the box version.
    uint32_t is_qt = 0;
    mp4d_segment_t segment = {};
    // Chooses the fragment path over the sample-table path, both for the walk table and for each
    // sample.
    uint32_t is_moof = 0;
    uint32_t ready = 0;  // the current segment started successfully
    // Decode time where the current segment starts. seek_to refuses earlier targets and restarts
    // from here.
    uint64_t segment_start_time = 0;
    // Decode time of the next fragment sample. A later fragment continues from it when no start
    // time is given.
    uint64_t decode_time = 0;

    // Sample tables.
    mp4d_stsc_t stsc = {};
    mp4d_co_t co = {};
    mp4d_tts_t stts = {};
    mp4d_tts_t ctts = {};
    mp4d_stsz_t stsz = {};
    // Cleared through mp4d_stss_clear rather than by assignment, unlike the other tables.
    mp4d_stss_t stss;
    mp4d_sdtp_t sdtp = {};
    mp4d_stdp_t stdp = {};
    mp4d_padb_t padb = {};
    mp4d_trik_t trik = {};
    mp4d_senc_t senc = {};
    mp4d_subs_t subs = {};
    mp4d_elst_t elst = {};
    // Holds four version 0 entries, 8 + 4 * 12 = 56 bytes, or two version 1 entries, 8 + 2 * 20 =
    // 48 bytes.
    unsigned char elst_copy[56] = {};  // the edit list outlives the "moov"
    mp4d_atom_t elst_atom = {};
    uint32_t has_elst = 0;
    // "sdtp", "stdp", "trik" are set up after the walk, when the number of
    // samples they describe is known whatever the box order.
    mp4d_atom_t sdtp_atom = {};
    mp4d_atom_t stdp_atom = {};
    mp4d_atom_t trik_atom = {};

    // Auxiliary information.
    mp4d_saiz_t saiz[4] = {};
    mp4d_saio_t saio[4] = {};
    uint32_t num_saiz = 0;
    uint32_t num_saio = 0;
    // Running file offset of the next sample's auxiliary data, one per "saio" slot, matched to a
    // "saiz" by aux_info_type.
    uint64_t saio_offset[4] = {};

    // PIFF sample encryption box.
    mp4d_buffer_t piff = {};
    uint32_t piff_present = 0;
    uint32_t piff_flags = 0;
    uint32_t piff_sample_count = 0;
    // PIFF entries handed out so far; read_aux stops at piff_sample_count.
    uint32_t piff_delivered = 0;
    uint32_t piff_algorithm_id = 0;
    uint8_t piff_iv_size = 0;
    unsigned char piff_kid[16] = {};

    // Track encryption defaults.
    uint32_t tenc_isProtected = 0;
    uint8_t tenc_iv_size = 0;
    unsigned char tenc_kid[16] = {};

    // Fragment state.
    uint32_t trex_found = 0;
    uint32_t trex_sample_description_index = 0;
    uint32_t trex_duration = 0;
    uint32_t trex_size = 0;
    uint32_t trex_flags = 0;
    uint32_t traf_count = 0;
    // Counts "traf" boxes of other tracks that come before this track's first one; start_moof uses
    // it when picking the base offset.
    uint32_t other_traf_before = 0;
    uint32_t tfdt_found = 0;
    uint64_t tfdt = 0;
    uint32_t tfhd_flags = 0;
    uint64_t base_data_offset = 0;
    uint32_t tfhd_sample_description_index = 0;
    uint32_t tfhd_duration = 0;
    uint32_t tfhd_size = 0;
    uint32_t tfhd_sample_flags = 0;
    // trun_count is the number of runs the walk saw in this track's "traf", and trun_index is the
    // index of the run being read.
    uint32_t trun_count = 0;
    uint32_t trun_index = 0;
    uint64_t traf_sample_count = 0;  // samples of all runs of the "traf"
    uint8_t trun_version = 0;
    uint32_t trun_flags = 0;
    uint32_t trun_sample_count = 0;
    int32_t data_offset = 0;
    uint32_t first_sample_flags = 0;
    mp4d_buffer_t trun_entries = {};
    uint64_t base = 0;
    // base is the run's base data offset, and data_pos is the file position of the next fragment
    // sample.
    uint64_t data_pos = 0;
    uint32_t samples_left = 0;
    uint32_t run_delivered = 0;
    mp4d_atom_t traf = {};
    mp4d_buffer_t traf_scan = {};  // the "traf" children after the run being read

    // Plain-file state.
    uint64_t prev_pos = 0;
    uint32_t prev_size = 0;

    // Walk state.
    mp4d_navigator_t nav = {};
    // Each of these is set only while the walk is inside the matching "trak" or "traf".
    uint32_t in_trak = 0;
    uint32_t trak_found = 0;
    uint32_t in_traf = 0;
    mp4d_error_t walk_error = MP4D_NO_ERROR;  // first failure of a handler of this track
};

namespace {

typedef mp4d_trackreader_state_t state_t;

inline state_t* state_of(mp4d_navigator_t* nav)
{
    return static_cast<state_t*>(nav->p_data);
}

inline void note(state_t* st, mp4d_error_t err)
{
    // Only the first error is kept, so a later handler cannot hide an earlier failure.
    if (err != MP4D_NO_ERROR && st->walk_error == MP4D_NO_ERROR) {
        st->walk_error = err;
    }
}

inline bool is_type(const mp4d_atom_t& atom, const char* type)
{
    return MP4D_FOURCC_EQ(atom.type, type);
}

inline bool has(const mp4d_buffer_t& buf)
{
    return buf.cursor != nullptr;
}

inline bool has(const mp4d_atom_t& atom)
{
    return atom.payload != nullptr;
}

// Reads version and flags of a full box; returns the version.
inline uint8_t read_fullbox(mp4d_buffer_t* buf, uint32_t* flags)
{
    const uint32_t word = mp4d_read_u32(buf);
    *flags = word & 0xFFFFFF;
    return static_cast<uint8_t>(word >> 24);
}

// The end of a table that must last as long as the decode times means the
// tables disagree on the number of samples.
inline mp4d_error_t as_inconsistent(mp4d_error_t err)
{
    // For example, "stsz" ending while "stts" still yields samples is reported as an invalid atom,
    // not as the end of the segment.
    return err == MP4D_E_NEXT_SEGMENT ? MP4D_E_INVALID_ATOM : err;
}

inline uint64_t scale(uint64_t value, uint32_t to, uint32_t from)
{
    // A 128-bit product avoids overflow, and the result saturates at the 64-bit maximum. For
    // example, 90 * 48000 / 600 = 7200.
    const unsigned __int128 v = (unsigned __int128)value * to / from;
    return v > ~uint64_t(0) ? ~uint64_t(0) : static_cast<uint64_t>(v);
}

const unsigned char k_piff_senc_uuid[16] = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                            0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};

}  // namespace

// Containers of a "moov" are walked with mp4d_parse_box, and table boxes go to their handlers. A
// box type not listed is passed over.
const mp4d_callback_t k_dispatcher_track_reader[] = {
    {"moov", mp4d_parse_box},
    {"trak", tr_parse_trak},
    {"edts", mp4d_parse_box},
    {"elst", tr_parse_elst},
    {"mdia", mp4d_parse_box},
    {"minf", mp4d_parse_box},
    {"stbl", mp4d_parse_box},
    {"stsc", tr_parse_stsc},
    {"stco", tr_parse_co},
    {"co64", tr_parse_co},
    {"stts", tr_parse_stts},
    {"ctts", tr_parse_ctts},
    {"stsz", tr_parse_stz},
    {"stz2", tr_parse_stz},
    {"stss", tr_parse_stss},
    {"subs", tr_parse_subs},
    {"saiz", tr_parse_saiz},
    {"saio", tr_parse_saio},
    {"sdtp", tr_parse_sdtp_moov},
    {"stdp", tr_parse_stdp_moov},
    {"padb", tr_parse_padb},
    {"mvex", mp4d_parse_box},
    {"trex", tr_parse_trex},
    {"dumy", nullptr},
};

// The fragment table has no "trak"; tfhd is read directly by tr_parse_traf rather than dispatched.
const mp4d_callback_t k_dispatcher_moof_reader[] = {
    {"moof", mp4d_parse_box},
    {"traf", tr_parse_traf},
    {"tfdt", tr_parse_tfdt},
    {"trun", tr_parse_trun},
    {"subs", tr_parse_subs},
    {"saiz", tr_parse_saiz},
    {"saio", tr_parse_saio},
    {"sdtp", tr_parse_sdtp_moof},
    {"stdp", tr_parse_stdp_moof},
    {"padb", tr_parse_padb},
    {"trik", tr_parse_trik},
    {"senc", tr_parse_senc},
    {"dumy", nullptr},
};

// The uuid table holds only the PIFF sample encryption box.
const mp4d_callback_t k_uuid_dispatcher_track_reader[] = {
    {reinterpret_cast<const char*>(k_piff_senc_uuid), tr_parse_piff_senc},
    {"dumy", nullptr},
};

// ---------------------------------------------------------------- handlers

namespace {

// Table boxes count only inside the track being read.
inline bool in_track(const state_t* st)
{
    return st->in_trak || st->in_traf;
}

}  // namespace

mp4d_error_t tr_parse_trak(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    mp4d_atom_t tkhd;
    // A "trak" without "tkhd" ends with an unsupported format.
    if (mp4d_find_atom(&atom, "tkhd", 0, &tkhd) != MP4D_NO_ERROR) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &tkhd);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    // Version 1 stores 64-bit creation and modification times (16 bytes), version 0 stores 32-bit
    // ones (8 bytes).
    mp4d_skip_bytes(&buf, version == 1 ? 16 : 8);  // creation and modification times
    const uint32_t track_ID = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // Only the first "trak" of the track is read.
    if (track_ID != st->track_ID || st->trak_found) {
        return MP4D_NO_ERROR;
    }
    st->trak_found = 1;
    // in_trak is set only for this walk, so handlers skip the tables of other tracks and of a
    // second "trak" with the same ID.
    st->in_trak = 1;
    const mp4d_error_t err = mp4d_parse_box(nav, atom);
    st->in_trak = 0;
    return err;
}

mp4d_error_t tr_parse_elst(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    // Longer lists (more than four version 0 or two version 1 entries) are not used.
    if (atom.size > sizeof(st->elst_copy)) {
        return MP4D_NO_ERROR;
    }
    // The edit list is copied so it stays readable after the "moov" memory is gone.
    std::memcpy(st->elst_copy, atom.payload, atom.size);
    st->elst_atom = atom;
    st->elst_atom.payload = st->elst_copy;
    // The parent is cleared because the copy no longer lies inside the parent's payload.
    st->elst_atom.parent = nullptr;
    st->has_elst = 1;
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_stsc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_stsc_init(&st->stsc, &atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_co(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    // A "co64" box selects 64-bit chunk offsets, "stco" 32-bit ones.
    const mp4d_error_t err = mp4d_co_init(&st->co, &atom, is_type(atom, "co64"));
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_stts(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_tts_init(&st->stts, &atom, 1);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_ctts(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_tts_init(&st->ctts, &atom, 0);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_stz(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    // A "stz2" box selects the compact sample size form.
    const mp4d_error_t err = mp4d_stsz_init(&st->stsz, &atom, is_type(atom, "stz2"));
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_stss(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_trak) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_stss_init(&st->stss, &atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_subs(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!in_track(st)) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_subs_init(&st->subs, &atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_saiz(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!in_track(st)) {
        return MP4D_NO_ERROR;
    }
    mp4d_saiz_t saiz;
    mp4d_error_t err = mp4d_saiz_init(&saiz, &atom);
    // Only "cenc" boxes are kept, others are parsed and dropped. A fifth "cenc" box is refused
    // because there are four slots.
    if (err == MP4D_NO_ERROR && MP4D_FOURCC_EQ(saiz.aux_info_type, "cenc")) {
        if (st->num_saiz >= 4) {
            err = MP4D_E_UNSUPPORTED_FORMAT;
        } else {
            st->saiz[st->num_saiz++] = saiz;
        }
    }
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_saio(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!in_track(st)) {
        return MP4D_NO_ERROR;
    }
    mp4d_saio_t saio;
    mp4d_error_t err = mp4d_saio_init(&saio, &atom);
    if (err == MP4D_NO_ERROR) {
        if (st->num_saio >= 4) {
            err = MP4D_E_UNSUPPORTED_FORMAT;
        } else {
            // The offset starts at 0. rebase_aux_offsets (fragments) or the chunk step of
            // next_plain_sample sets its real value.
            st->saio_offset[st->num_saio] = 0;
            st->saio[st->num_saio++] = saio;
        }
    }
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_sdtp_moov(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (st->in_trak) {
        // Only remembered here; tables are set up by init_deferred_tables once the sample count is
        // known.
        st->sdtp_atom = atom;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_stdp_moov(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (st->in_trak) {
        st->stdp_atom = atom;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_padb(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!in_track(st)) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_padb_init(&st->padb, &atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_trex(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    const uint32_t track_ID = mp4d_read_u32(&buf);
    const uint32_t sdi = mp4d_read_u32(&buf);
    const uint32_t duration = mp4d_read_u32(&buf);
    const uint32_t size = mp4d_read_u32(&buf);
    const uint32_t sample_flags = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // The track is matched before the version is checked, so another track's "trex" never fails
    // the walk.
    if (track_ID != st->track_ID) {
        return MP4D_NO_ERROR;
    }
    if (version != 0 || flags != 0) {
        note(st, MP4D_E_UNSUPPORTED_FORMAT);
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    st->trex_found = 1;
    st->trex_sample_description_index = sdi;
    st->trex_duration = duration;
    st->trex_size = size;
    st->trex_flags = sample_flags;
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_traf(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    mp4d_atom_t tfhd;
    if (mp4d_find_atom(&atom, "tfhd", 0, &tfhd) != MP4D_NO_ERROR) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &tfhd);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    const uint32_t track_ID = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    if (track_ID != st->track_ID) {
        // Only tracks seen before this track's first "traf" are counted.
        if (st->traf_count == 0) {
            ++st->other_traf_before;
        }
        return MP4D_NO_ERROR;
    }
    // A second "traf" of the track is counted (and refused after the walk), not read.
    if (++st->traf_count > 1) {
        return MP4D_NO_ERROR;
    }
    if (version != 0) {
        note(st, MP4D_E_UNSUPPORTED_FORMAT);
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    st->tfhd_flags = flags;
    // The optional fields follow in flag order. Absent ones stay 0 from clear_fragment_tables
    // until start_moof fills them from "trex".
    if (flags & 0x000001) {
        st->base_data_offset = mp4d_read_u64(&buf);
    }
    if (flags & 0x000002) {
        st->tfhd_sample_description_index = mp4d_read_u32(&buf);
    }
    if (flags & 0x000008) {
        st->tfhd_duration = mp4d_read_u32(&buf);
    }
    if (flags & 0x000010) {
        st->tfhd_size = mp4d_read_u32(&buf);
    }
    if (flags & 0x000020) {
        st->tfhd_sample_flags = mp4d_read_u32(&buf);
    }
    if (mp4d_buffer_failed(&buf)) {
        note(st, MP4D_E_INVALID_ATOM);
        return MP4D_E_INVALID_ATOM;
    }
    // The "traf" is kept so next_run can scan its remaining children for later runs.
    st->traf = atom;
    st->trun_count = 0;
    st->tfdt_found = 0;
    st->in_traf = 1;
    const mp4d_error_t err = mp4d_parse_box(nav, atom);
    st->in_traf = 0;
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_tfdt(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_traf) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    // Version 1 stores a 64-bit decode time, any other version a 32-bit one.
    const uint64_t time = version == 1 ? mp4d_read_u64(&buf) : mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        note(st, MP4D_E_INVALID_ATOM);
        return MP4D_E_INVALID_ATOM;
    }
    st->tfdt = time;
    st->tfdt_found = 1;
    return MP4D_NO_ERROR;
}

namespace {

// Decodes a "trun" as the run being read.
mp4d_error_t decode_trun(state_t* st, const mp4d_atom_t& atom)
{
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    const uint32_t sample_count = mp4d_read_u32(&buf);
    const int32_t data_offset = (flags & 0x000001) ? static_cast<int32_t>(mp4d_read_u32(&buf)) : 0;
    const uint32_t first_sample_flags = (flags & 0x000004) ? mp4d_read_u32(&buf) : 0;
    if (mp4d_buffer_failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    if (version > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // The entries must be in the box, whatever sample_count claims.
    const uint64_t entry_size = 4 * uint64_t(std::popcount(flags & 0x000F00u));
    // Each of flags 0x100 to 0x800 adds a 4-byte field. For example, flags 0x000301 give 8 bytes
    // per sample, so 1000 samples need 8000 bytes. The 64-bit product cannot overflow.
    if (uint64_t(sample_count) * entry_size > buf.remaining) {
        return MP4D_E_INVALID_ATOM;
    }
    st->trun_version = version;
    st->trun_flags = flags;
    st->trun_sample_count = sample_count;
    st->data_offset = data_offset;
    st->first_sample_flags = first_sample_flags;
    // The entries buffer starts at the first entry; next_fragment_sample reads one entry per
    // sample from it.
    st->trun_entries = buf;
    st->samples_left = sample_count;
    st->run_delivered = 0;
    // Later runs are searched from the end of this one.
    const unsigned char* end = atom.payload + atom.size;
    const unsigned char* traf_end = st->traf.payload + st->traf.size;
    // The scan covers this run's end up to the traf's end. For example, a trun ending 200 bytes
    // into a 500-byte payload leaves 300 bytes to scan.
    st->traf_scan.base = st->traf.payload;
    st->traf_scan.cursor = end;
    st->traf_scan.remaining = static_cast<uint64_t>(traf_end - end);
    return MP4D_NO_ERROR;
}

}  // namespace

mp4d_error_t tr_parse_trun(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_traf) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    (void)mp4d_read_u32(&buf);
    const uint32_t sample_count = mp4d_read_u32(&buf);
    if (mp4d_buffer_failed(&buf)) {
        note(st, MP4D_E_INVALID_ATOM);
        return MP4D_E_INVALID_ATOM;
    }
    // Every run adds its count so the deferred tables are sized for the whole "traf". Only the
    // first run is decoded now.
    st->traf_sample_count += sample_count;
    if (st->trun_count++ != 0) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = decode_trun(st, atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_sdtp_moof(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (st->in_traf) {
        st->sdtp_atom = atom;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_stdp_moof(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (st->in_traf) {
        st->stdp_atom = atom;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_trik(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (st->in_traf) {
        st->trik_atom = atom;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t tr_parse_senc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_traf) {
        return MP4D_NO_ERROR;
    }
    const mp4d_error_t err = mp4d_senc_init(&st->senc, &atom);
    note(st, err);
    return err;
}

mp4d_error_t tr_parse_piff_senc(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    state_t* st = state_of(nav);
    if (!st->in_traf) {
        return MP4D_NO_ERROR;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    uint32_t algorithm_id = 0;
    uint8_t iv_size = 0;
    unsigned char kid[16] = {};
    if (flags & 1) {
        algorithm_id = mp4d_read_u24(&buf);
        iv_size = mp4d_read_u8(&buf);
        mp4d_read(&buf, kid, 16);
    }
    const uint32_t sample_count = mp4d_read_u32(&buf);
    mp4d_error_t err = MP4D_NO_ERROR;
    if (mp4d_buffer_failed(&buf)) {
        err = MP4D_E_INVALID_ATOM;
    } else if (version != 0) {
        err = MP4D_E_UNSUPPORTED_FORMAT;
    } else {
        st->piff = buf;
        st->piff_present = 1;
        st->piff_flags = flags;
        st->piff_sample_count = sample_count;
        st->piff_delivered = 0;
        st->piff_algorithm_id = algorithm_id;
        st->piff_iv_size = iv_size;
        std::memcpy(st->piff_kid, kid, 16);
    }
    note(st, err);
    return err;
}

// ---------------------------------------------------------------- segments

namespace {

// Drops everything that belongs to one segment ("moof" state, the tables
// that a "traf" may carry).
void clear_fragment_tables(state_t* st)
{
    // Called at every segment start on both paths. Movie tables, "trex" and the tenc defaults
    // survive it.
    st->sdtp = {};
    st->stdp = {};
    st->padb = {};
    st->trik = {};
    st->senc = {};
    st->subs = {};
    st->sdtp_atom = {};
    st->stdp_atom = {};
    st->trik_atom = {};
    for (int i = 0; i < 4; ++i) {
        st->saiz[i] = {};
        st->saio[i] = {};
        st->saio_offset[i] = 0;
    }
    st->num_saiz = 0;
    st->num_saio = 0;
    st->piff = {};
    st->piff_present = 0;
    st->piff_flags = 0;
    st->piff_sample_count = 0;
    st->piff_delivered = 0;
    st->piff_algorithm_id = 0;
    st->piff_iv_size = 0;
    std::memset(st->piff_kid, 0, sizeof(st->piff_kid));
    st->traf_count = 0;
    st->other_traf_before = 0;
    st->tfdt_found = 0;
    st->tfdt = 0;
    st->tfhd_flags = 0;
    st->base_data_offset = 0;
    st->tfhd_sample_description_index = 0;
    st->tfhd_duration = 0;
    st->tfhd_size = 0;
    st->tfhd_sample_flags = 0;
    st->trun_count = 0;
    st->trun_index = 0;
    st->traf_sample_count = 0;
    st->trun_version = 0;
    st->trun_flags = 0;
    st->trun_sample_count = 0;
    st->data_offset = 0;
    st->first_sample_flags = 0;
    st->trun_entries = {};
    st->base = 0;
    st->data_pos = 0;
    st->samples_left = 0;
    st->run_delivered = 0;
    st->traf = {};
    st->traf_scan = {};
    // The walk flags and the first error are reset so the new walk starts clean.
    st->in_trak = 0;
    st->in_traf = 0;
    st->trak_found = 0;
    st->walk_error = MP4D_NO_ERROR;
}

void clear_movie_tables(state_t* st)
{
    // Only start_moov clears these, so the edit list and "trex" of a "moov" carry into the
    // fragments read after it.
    st->stsc = {};
    st->co = {};
    st->stts = {};
    st->ctts = {};
    st->stsz = {};
    mp4d_stss_clear(&st->stss);
    st->elst = {};
    std::memset(st->elst_copy, 0, sizeof(st->elst_copy));
    st->elst_atom = {};
    st->has_elst = 0;
    st->trex_found = 0;
    st->trex_sample_description_index = 0;
    st->trex_duration = 0;
    st->trex_size = 0;
    st->trex_flags = 0;
    st->prev_pos = 0;
    st->prev_size = 0;
}

// Sets the data position of the run being read: base + data_offset when the
// run has one (checked against the 64-bit range).
mp4d_error_t place_run(state_t* st)
{
    // For example, base 1000 with data_offset -200 gives 800. Base 100 with -200 is negative and
    // is refused.
    const __int128 pos = (__int128)st->base + st->data_offset;
    if (pos < 0 || pos > (__int128)~uint64_t(0)) {
        return MP4D_E_INVALID_ATOM;
    }
    st->data_pos = static_cast<uint64_t>(pos);
    return MP4D_NO_ERROR;
}

// Each "saio" with an entry left gives the auxiliary offset of the run
// being read; one with a single entry for the whole "traf" runs on.
mp4d_error_t rebase_aux_offsets(state_t* st, bool first_run)
{
    for (uint32_t i = 0; i < st->num_saio; ++i) {
        // A "saio" without entries left gets the base on the first run. On later runs it keeps its
        // running offset, so the auxiliary data continues after the previous run's.
        if (st->saio[i].entries_left == 0) {
            if (first_run) {
                st->saio_offset[i] = st->base;
            }
            continue;
        }
        uint64_t offset = 0;
        const mp4d_error_t err = mp4d_saio_get_next(&st->saio[i], 0, &offset);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // The entry is relative to the base, for example 1000 + 64 = 1064.
        st->saio_offset[i] = st->base + offset;
    }
    return MP4D_NO_ERROR;
}

// Sets up the per-sample tables whose sample count is known only after the walk.
mp4d_error_t init_deferred_tables(state_t* st, uint32_t sample_count)
{
    mp4d_error_t err = MP4D_NO_ERROR;
    // Each of the three tables is set up only if its box was seen, and the first failure ends the
    // setup.
    if (has(st->sdtp_atom)) {
        err = mp4d_sdtp_init(&st->sdtp, &st->sdtp_atom, sample_count);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    if (has(st->stdp_atom)) {
        err = mp4d_stdp_init(&st->stdp, &st->stdp_atom, sample_count);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    if (has(st->trik_atom)) {
        err = mp4d_trik_init(&st->trik, &st->trik_atom, sample_count);
    }
    return err;
}

mp4d_error_t start_moov(state_t* st)
{
    clear_movie_tables(st);
    st->in_trak = 0;
    // The walk covers the whole "moov" with the track reader table. Handlers pick out the track by
    // its ID.
    const mp4d_error_t err = mp4d_parse_box(&st->nav, st->segment.atom);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    if (st->walk_error != MP4D_NO_ERROR) {
        return st->walk_error;
    }
    // All four core tables are required. They are all missing, for example, when no "trak" matched
    // the track ID.
    if (!has(st->stts.buf) || !has(st->stsz.buf) || !has(st->stsc.buf) || !has(st->co.buf)) {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    return init_deferred_tables(st, st->stsz.sample_count);
}

mp4d_error_t start_moof(state_t* st)
{
    const mp4d_error_t err = mp4d_parse_box(&st->nav, st->segment.atom);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // No "traf" for this track means the track is absent from this fragment, and more than one is
    // refused.
    if (st->traf_count == 0) {
        return MP4D_E_TRACK_NOT_FOUND;
    }
    if (st->traf_count > 1) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    if (st->walk_error != MP4D_NO_ERROR) {
        return st->walk_error;
    }
    if (st->trex_found) {
        if (!(st->tfhd_flags & 0x000002)) {
            st->tfhd_sample_description_index = st->trex_sample_description_index;
        }
        if (!(st->tfhd_flags & 0x000008)) {
            st->tfhd_duration = st->trex_duration;
        }
        if (!(st->tfhd_flags & 0x000010)) {
            st->tfhd_size = st->trex_size;
        }
        if (!(st->tfhd_flags & 0x000020)) {
            st->tfhd_sample_flags = st->trex_flags;
        }
        // 0x3A = 0x02 | 0x08 | 0x10 | 0x20 marks all four defaults as present once "trex" has
        // filled the gaps.
        st->tfhd_flags |= 0x00003A;
    }
    const uint32_t traf_samples =
        st->traf_sample_count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(st->traf_sample_count);
    mp4d_error_t result = init_deferred_tables(st, traf_samples);
    if (result != MP4D_NO_ERROR) {
        return result;
    }

    // Base data offset (ISO/IEC 14496-12, 8.8.7.1).
    if (st->tfhd_flags & 0x000001) {
        st->base = st->base_data_offset;
    } else {
        // The start of the "moof" is used as the base only when this track's "traf" comes first or
        // flag 0x020000 is set.
        if (st->other_traf_before && !(st->tfhd_flags & 0x020000)) {
            return MP4D_E_UNSUPPORTED_FORMAT;
        }
        st->base = st->segment.position;
    }
    if (st->trun_count == 0) {
        // With no run, data_pos is simply the base.
        st->data_pos = st->base;
    } else if (st->data_offset == 0 && !(st->tfhd_flags & 0x000001) && !st->other_traf_before) {
        // No offset to go by: the data is taken to start in an "mdat" with an
        // 8-byte header right after the "moof".
        const mp4d_atom_t& moof = st->segment.atom;
        // For example, a "moof" at 1000 with an 8-byte header and 600 bytes of payload gives 1000
        // + 8 + 600 + 8 = 1616. A run flagged with an offset of 0 also takes this branch.
        st->data_pos = st->segment.position + moof.header_size + moof.size + 8;
    } else {
        result = place_run(st);
        if (result != MP4D_NO_ERROR) {
            return result;
        }
    }
    if (st->tfdt_found) {
        // A "tfdt" overrides any start time the caller gave.
        st->segment_start_time = st->tfdt;
        st->decode_time = st->tfdt;
    }
    return rebase_aux_offsets(st, true);
}

mp4d_error_t start_segment(state_t* st, const uint64_t* start_time)
{
    st->ready = 0;
    clear_fragment_tables(st);
    // An explicit start time wins. Otherwise a fragment continues from the previous decode_time,
    // and a "moov" starts at 0.
    st->segment_start_time = start_time != nullptr ? *start_time : st->is_moof ? st->decode_time : 0;
    st->decode_time = st->segment_start_time;
    mp4d_navigator_init(&st->nav, st->is_moof ? k_dispatcher_moof_reader : k_dispatcher_track_reader,
                        k_uuid_dispatcher_track_reader, st);
    mp4d_error_t err = st->is_moof ? start_moof(st) : start_moov(st);
    // has_elst is cleared only by a "moov" start, so fragment segments reuse the movie's copied
    // edit list, rebuilt here for each segment.
    if (err == MP4D_NO_ERROR && st->has_elst) {
        err = mp4d_elst_init(&st->elst, &st->elst_atom, st->media_time_scale, st->movie_time_scale);
    } else if (err == MP4D_NO_ERROR) {
        st->elst = {};
    }
    if (err == MP4D_NO_ERROR) {
        // ready stays 0 after any failure, so mp4d_trackreader_next_sample refuses until a segment
        // starts again.
        st->ready = 1;
    }
    return err;
}

// ---------------------------------------------------------------- samples

// Auxiliary information of the next sample, both paths.
mp4d_error_t read_aux(state_t* st, mp4d_sample_t* s)
{
    uint32_t n = 0;
    // Each kept "saiz" fills one aux_data slot in order. The "saio" of the same type supplies the
    // offset, which then advances by the size: sizes 16 and 16 from 1064 give 1064, then 1080.
    for (uint32_t i = 0; i < st->num_saiz; ++i) {
        uint8_t size = 0;
        mp4d_error_t err = mp4d_saiz_get_next_size(&st->saiz[i], &size);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        mp4d_auxdata_t& aux = s->aux_data[n++];
        MP4D_FOURCC_ASSIGN(aux.aux_info_type, st->saiz[i].aux_info_type);
        aux.size = size;
        // A zero size needs no offset, so no matching "saio" is required.
        if (size == 0) {
            continue;
        }
        uint32_t j = 0;
        while (j < st->num_saio && !MP4D_FOURCC_EQ(st->saio[j].aux_info_type, st->saiz[i].aux_info_type)) {
            ++j;
        }
        if (j == st->num_saio) {
            return MP4D_E_UNSUPPORTED_FORMAT;
        }
        aux.offset = st->saio_offset[j];
        st->saio_offset[j] += size;
    }
    if (st->piff_present && st->piff_delivered < st->piff_sample_count) {
        if (n >= 3) {
            return MP4D_E_UNSUPPORTED_FORMAT;
        }
        // The PIFF box's own IV size applies when its flag bit 0 is set, otherwise the one set
        // through mp4d_trackreader_set_tenc.
        const uint32_t iv_size = (st->piff_flags & 1) ? st->piff_iv_size : st->tenc_iv_size;
        uint64_t size = iv_size;
        if (st->piff_flags & 2) {
            mp4d_buffer_t peek = st->piff;
            mp4d_skip_bytes(&peek, iv_size);
            const uint16_t count = mp4d_read_u16(&peek);
            if (mp4d_buffer_failed(&peek)) {
                return MP4D_E_INVALID_ATOM;
            }
            // Flag bit 1 adds a 16-bit count and 6 bytes per subsample entry. For example, IV 8
            // and count 3 give 8 + 2 + 18 = 28 bytes.
            size += 2 + 6 * uint64_t(count);
        }
        const unsigned char* entry = st->piff.cursor;
        mp4d_skip_bytes(&st->piff, size);
        if (mp4d_buffer_failed(&st->piff)) {
            return MP4D_E_INVALID_ATOM;
        }
        ++st->piff_delivered;
        mp4d_auxdata_t& aux = s->aux_data[n++];
        MP4D_FOURCC_ASSIGN(aux.aux_info_type, "piff");
        // This offset is the in-memory address of the entry inside the PIFF box, not a file
        // position.
        aux.offset = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry));
        aux.size = static_cast<uint32_t>(size);
    }
    return MP4D_NO_ERROR;
}

// Edit list, subsample count and auxiliary information: common to both paths.
mp4d_error_t finish_sample(state_t* st, mp4d_sample_t* s, uint32_t duration)
{
    mp4d_error_t err = mp4d_elst_get_presentation_time(&st->elst, s->cts, duration, &s->presentation_time,
                                                       &s->presentation_skip, &s->presentation_duration);
    if (err == MP4D_E_INFO_NOT_AVAIL) {
        // Outside every edit.
        s->presentation_time = 0;
        s->presentation_skip = 0;
        s->presentation_duration = 0;
    } else if (err != MP4D_NO_ERROR && !(err == MP4D_E_UNSUPPORTED_FORMAT && st->elst.dwell)) {
        return err;
    }
    err = mp4d_subs_get_next_count(&st->subs, &s->num_subsamples);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    return read_aux(st, s);
}

mp4d_error_t next_plain_sample(state_t* st, mp4d_sample_t* s)
{
    uint32_t duration = 0;
    // "stts" drives the sequence, and only its end ends the track. Every other table running out
    // first becomes an invalid atom.
    mp4d_error_t err = mp4d_tts_get_stts_next(&st->stts, &s->dts, &duration);
    if (err != MP4D_NO_ERROR) {
        return err;  // 5: the track ends
    }
    s->cts = s->dts;
    if (has(st->ctts.buf)) {
        uint32_t offset = 0;
        err = mp4d_tts_get_ctts_next(&st->ctts, &offset);
        if (err != MP4D_NO_ERROR) {
            return as_inconsistent(err);
        }
        const bool is_signed = st->is_qt || st->ctts.version == 1;
        // Signed offsets apply for QuickTime or "ctts" version 1. For example, 0xFFFFFFF6 gives
        // dts - 10.
        s->cts = is_signed ? s->dts + static_cast<uint64_t>(int64_t(int32_t(offset))) : s->dts + offset;
    }
    err = mp4d_stsz_get_next(&st->stsz, &s->size);
    if (err != MP4D_NO_ERROR) {
        return as_inconsistent(err);
    }
    uint32_t is_sync = 1;
    err = mp4d_stss_get_next(&st->stss, &is_sync);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // Without "sdtp", the dependency byte comes from the sync status.
    uint8_t dependency = is_sync ? 0x20 : 0x10;
    if (has(st->sdtp.buf)) {
        err = mp4d_sdtp_get_next(&st->sdtp, &dependency);
        if (err != MP4D_NO_ERROR) {
            return as_inconsistent(err);
        }
    }
    uint16_t priority = 0;
    if (has(st->stdp.buf)) {
        err = mp4d_stdp_get_next(&st->stdp, &priority);
        if (err != MP4D_NO_ERROR) {
            return as_inconsistent(err);
        }
    }
    uint8_t padding = 0;
    if (has(st->padb.buf)) {
        err = mp4d_padb_get_next(&st->padb, &padding);
        if (err != MP4D_NO_ERROR) {
            return as_inconsistent(err);
        }
    }
    // Priority takes bits 0 to 15, the non-sync flag bit 16, padding starts at bit 17 and the
    // dependency byte at bit 20.
    s->flags = uint32_t(padding) << 17 | uint32_t(dependency) << 20 | (is_sync ? 0u : 1u) << 16 | priority;

    uint32_t chunk = 0;
    uint32_t index_in_chunk = 0;
    err = mp4d_stsc_get_next(&st->stsc, &chunk, &s->sample_description_index, &index_in_chunk);
    if (err != MP4D_NO_ERROR) {
        return as_inconsistent(err);
    }
    s->samples_per_chunk = st->stsc.samples_per_chunk;
    // At the first sample of a chunk, "stco" or "co64" is read up to that chunk. For example,
    // chunk 3 with one entry read takes two reads and keeps chunk 3's offset.
    if (index_in_chunk == 0) {
        // Chunk numbers only grow; chunks without samples are passed over.
        if (chunk <= st->co.entries_read) {
            return MP4D_E_UNSUPPORTED_FORMAT;
        }
        uint64_t offset = 0;
        while (st->co.entries_read < chunk) {
            err = mp4d_co_get_next(&st->co, &offset);
            if (err != MP4D_NO_ERROR) {
                return as_inconsistent(err);
            }
        }
        s->pos = offset;
        // Each "saio" advances once per chunk, from its previous running offset.
        for (uint32_t i = 0; i < st->num_saio; ++i) {
            err = mp4d_saio_get_next(&st->saio[i], st->saio_offset[i], &st->saio_offset[i]);
            if (err != MP4D_NO_ERROR) {
                return err;
            }
        }
    } else {
        // Inside a chunk, samples follow each other: 5000 + 300 = 5300. A wrap past 64 bits is
        // refused.
        s->pos = st->prev_pos + st->prev_size;
        if (s->pos < st->prev_pos) {
            return MP4D_E_INVALID_ATOM;
        }
    }
    st->prev_pos = s->pos;
    st->prev_size = s->size;
    return finish_sample(st, s, duration);
}

// Makes the next "trun" of the "traf" the run being read; 5 when there is none.
mp4d_error_t next_run(state_t* st)
{
    // Non-"trun" children are skipped, and a malformed child ends with an invalid atom.
    while (st->traf_scan.remaining != 0 && !mp4d_buffer_failed(&st->traf_scan)) {
        mp4d_atom_t child;
        if (mp4d_next_atom(&st->traf_scan, &st->traf, &child) != MP4D_NO_ERROR) {
            return MP4D_E_INVALID_ATOM;
        }
        if (!is_type(child, "trun")) {
            continue;
        }
        mp4d_error_t err = decode_trun(st, child);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        ++st->trun_index;
        if (st->trun_flags & 0x000001) {
            err = place_run(st);  // else the run follows the previous one
            if (err != MP4D_NO_ERROR) {
                return err;
            }
        }
        return rebase_aux_offsets(st, false);
    }
    return MP4D_E_NEXT_SEGMENT;
}

mp4d_error_t next_fragment_sample(state_t* st, mp4d_sample_t* s)
{
    while (st->samples_left == 0) {
        // The run count comes from the walk, and runs with zero samples are passed over by this
        // loop.
        if (st->trun_index + 1 >= st->trun_count) {
            return MP4D_E_NEXT_SEGMENT;
        }
        const mp4d_error_t err = next_run(st);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    // Only the first sample of the first run is marked first in the fragment.
    s->first_in_fragment = (st->trun_index == 0 && st->run_delivered == 0) ? 1 : 0;

    // The entry's fields, in the order the flags give them (8.8.8.2).
    const uint32_t tf = st->trun_flags;
    mp4d_buffer_t* e = &st->trun_entries;
    const uint32_t entry_duration = (tf & 0x000100) ? mp4d_read_u32(e) : 0;
    const uint32_t entry_size = (tf & 0x000200) ? mp4d_read_u32(e) : 0;
    const uint32_t entry_flags = (tf & 0x000400) ? mp4d_read_u32(e) : 0;
    const uint32_t entry_cto = (tf & 0x000800) ? mp4d_read_u32(e) : 0;
    if (mp4d_buffer_failed(e)) {
        return MP4D_E_INVALID_ATOM;  // cannot happen: the entries were checked against the box
    }

    uint32_t duration;
    // Duration comes from the entry, else from tfhd, which includes the "trex" default.
    if (tf & 0x000100) {
        duration = entry_duration;
    } else if (st->tfhd_flags & 0x000008) {
        duration = st->tfhd_duration;
    } else {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    if (tf & 0x000200) {
        s->size = entry_size;
    } else if (st->tfhd_flags & 0x000010) {
        s->size = st->tfhd_size;
    } else {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    // Flags are taken from the entry, else first_sample_flags for a run's first sample, else the
    // tfhd default, which stays 0 when neither tfhd nor "trex" gave one.
    if (tf & 0x000400) {
        s->flags = entry_flags;
    } else if (st->run_delivered == 0 && (tf & 0x000004)) {
        s->flags = st->first_sample_flags;
    } else if ((st->tfhd_flags & 0x000020) || !st->trex_found) {
        s->flags = st->tfhd_sample_flags;
    } else {
        return MP4D_E_INFO_NOT_AVAIL;
    }
    s->dts = st->decode_time;
    s->pos = st->data_pos;
    // A sample whose end would wrap past 64 bits is refused.
    if (st->data_pos + s->size < st->data_pos) {
        return MP4D_E_INVALID_ATOM;
    }

    mp4d_error_t err;
    if (has(st->sdtp.buf)) {
        uint8_t dependency = 0;
        err = mp4d_sdtp_get_next(&st->sdtp, &dependency);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // The "sdtp" byte replaces bits 20 to 27 and keeps the rest of the flags.
        s->flags = (s->flags & ~0x0FF00000u) | uint32_t(dependency) << 20;
    }
    if (has(st->padb.buf)) {
        uint8_t padding = 0;
        err = mp4d_padb_get_next(&st->padb, &padding);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        s->flags = (s->flags & ~0x000E0000u) | uint32_t(padding) << 17;
    }
    if (has(st->stdp.buf)) {
        uint16_t priority = 0;
        err = mp4d_stdp_get_next(&st->stdp, &priority);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        s->flags = (s->flags & ~0xFFFFu) | priority;
    }
    s->cts = s->dts;
    if (tf & 0x000800) {
        s->cts = st->trun_version == 1 ? s->dts + static_cast<uint64_t>(int64_t(int32_t(entry_cto)))
                                       : s->dts + entry_cto;
    }
    // Without a tfhd index, the first sample description is used.
    s->sample_description_index = (st->tfhd_flags & 0x000002) ? st->tfhd_sample_description_index : 1;
    if (has(st->trik.buf)) {
        err = mp4d_trik_get_next(&st->trik, &s->pic_type, &s->dependency_level);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    // "senc" is read only when the tenc IV size is 8 or 16.
    if (has(st->senc.buf) && (st->tenc_iv_size == 8 || st->tenc_iv_size == 16)) {
        err = mp4d_senc_get_next(&st->senc, s->iv, st->tenc_iv_size, &s->num_enc_subsamples, &s->enc_subsamples);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    err = finish_sample(st, s, duration);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // Position and decode time advance only after the whole sample succeeded.
    st->data_pos += s->size;
    st->decode_time += duration;
    --st->samples_left;
    ++st->run_delivered;
    return MP4D_NO_ERROR;
}

}  // namespace

// ---------------------------------------------------------------- interface

mp4d_error_t mp4d_trackreader_query_mem(uint64_t* state_size, uint64_t* second_size)
{
    if (state_size == nullptr || second_size == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *state_size = sizeof(mp4d_trackreader_state_t);
    *second_size = 0;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_init(mp4d_trackreader_t* handle, void* memory)
{
    // The memory must hold state_size bytes from mp4d_trackreader_query_mem and be aligned for the
    // state.
    if (handle == nullptr || memory == nullptr ||
        reinterpret_cast<uintptr_t>(memory) % alignof(mp4d_trackreader_state_t) != 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *handle = new (memory) mp4d_trackreader_state_t();
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_destroy(mp4d_trackreader_t reader)
{
    if (reader == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // Only the destructor runs; the memory stays the caller's to release.
    reader->~mp4d_trackreader_state_t();
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_set_type(mp4d_trackreader_t reader, const unsigned char major_brand[4])
{
    if (reader == nullptr || major_brand == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // The "qt  " brand makes "ctts" offsets signed.
    reader->is_qt = MP4D_FOURCC_EQ(major_brand, "qt  ") ? 1 : 0;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_init_segment(mp4d_trackreader_t reader, const mp4d_segment_t* segment,
                                           uint32_t track_ID, uint32_t movie_time_scale,
                                           uint32_t media_time_scale, const uint64_t* start_time)
{
    if (reader == nullptr || segment == nullptr || track_ID == 0 || movie_time_scale == 0 ||
        media_time_scale == 0 || (reader->track_ID != 0 && reader->track_ID != track_ID)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    const bool is_moov = is_type(segment->atom, "moov");
    const bool is_moof = is_type(segment->atom, "moof");
    if (!is_moov && !is_moof) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    if (segment->atom.payload == nullptr && segment->atom.size != 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    const uint32_t previous_track_ID = reader->track_ID;
    reader->track_ID = track_ID;
    reader->movie_time_scale = movie_time_scale;
    reader->media_time_scale = media_time_scale;
    reader->segment = *segment;
    reader->is_moof = is_moof ? 1 : 0;
    const mp4d_error_t err = start_segment(reader, start_time);
    if (err != MP4D_NO_ERROR) {
        // Only the track ID is restored. The scales and segment keep their new values, and ready
        // stays 0.
        reader->track_ID = previous_track_ID;
    }
    return err;
}

mp4d_error_t mp4d_trackreader_next_sample(mp4d_trackreader_t reader, mp4d_sample_t* sample)
{
    if (reader == nullptr || sample == nullptr || !reader->ready) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // The sample is zeroed first, so fields a path does not set read as 0.
    std::memset(sample, 0, sizeof(*sample));
    return reader->is_moof ? next_fragment_sample(reader, sample) : next_plain_sample(reader, sample);
}

mp4d_error_t mp4d_trackreader_next_subsample(mp4d_trackreader_t reader, const mp4d_sample_t* sample,
                                             uint64_t* position, uint32_t* size)
{
    if (reader == nullptr || sample == nullptr || position == nullptr || size == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint32_t offset = 0;
    const mp4d_error_t err = mp4d_subs_get_next_size(&reader->subs, sample->size, size, &offset);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    *position = sample->pos + offset;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_seek_to(mp4d_trackreader_t reader, uint64_t time, uint64_t* found_time)
{
    if (reader == nullptr || found_time == nullptr || reader->track_ID == 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    state_t* st = reader;
    // The target is converted from the movie to the media time scale, for example 90 at 600
    // becomes 7200 at 48000.
    const uint64_t target = scale(time, st->media_time_scale, st->movie_time_scale);
    if (target < st->segment_start_time) {
        return MP4D_E_PREV_SEGMENT;
    }
    const uint64_t start = st->segment_start_time;
    // The segment restarts from its start time, so samples already read do not matter.
    mp4d_error_t err = start_segment(st, &start);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    // Pass 1: the last random access point presented at or before the target.
    uint64_t ordinal = 0;
    uint64_t found_ordinal = 0;
    bool found = false;
    mp4d_sample_t s;
    for (;; ++ordinal) {
        err = mp4d_trackreader_next_sample(st, &s);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // The sample's presentation start is the edit time plus the skip.
        const uint64_t p = s.presentation_time + s.presentation_skip;
        const bool random_access = (s.flags & MP4D_SAMPLE_DEPENDS_ON_MASK) == MP4D_SAMPLE_DEPENDS_ON_NONE ||
                                   s.pic_type == 1 || s.pic_type == 2;
        // A random access point is a sample that depends on no other, or has pic_type 1 or 2. The
        // last such sample at or before the target wins.
        if (target >= p && random_access) {
            found = true;
            found_ordinal = ordinal;
            *found_time = scale(p, st->movie_time_scale, st->media_time_scale);
        }
        // The scan stops at the first sample whose presentation covers the target. Reaching the
        // segment's end returns that error instead.
        if (target < p + s.presentation_duration) {
            break;
        }
    }
    // Pass 2: stand just before it.
    err = start_segment(st, &start);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    if (!found) {
        return MP4D_E_PREV_SEGMENT;
    }
    // Reading found_ordinal samples leaves the found sample as the next one returned.
    for (uint64_t i = 0; i < found_ordinal; ++i) {
        err = mp4d_trackreader_next_sample(st, &s);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_get_track_ID(mp4d_trackreader_t reader, uint32_t* track_ID)
{
    if (reader == nullptr || track_ID == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *track_ID = reader->track_ID;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_get_time_scale(mp4d_trackreader_t reader, uint32_t* movie_time_scale,
                                             uint32_t* media_time_scale)
{
    if (reader == nullptr || movie_time_scale == nullptr || media_time_scale == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *movie_time_scale = reader->movie_time_scale;
    *media_time_scale = reader->media_time_scale;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_get_stss_count(mp4d_trackreader_t reader, uint32_t* count,
                                             const uint32_t** sync_samples)
{
    if (reader == nullptr || count == nullptr || sync_samples == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *count = reader->stss.entry_count;
    *sync_samples = reader->stss.copy.get();
    // The count and copy are written even when "stss" is absent; the result then reports that no
    // sync table exists.
    return has(reader->stss.buf) ? MP4D_NO_ERROR : MP4D_E_INFO_NOT_AVAIL;
}

mp4d_error_t mp4d_trackreader_set_tenc(mp4d_trackreader_t reader, uint32_t isProtected, uint8_t iv_size,
                                       const unsigned char kid[16])
{
    if (reader == nullptr || kid == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    reader->tenc_isProtected = isProtected;
    reader->tenc_iv_size = iv_size;
    std::memcpy(reader->tenc_kid, kid, 16);
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trackreader_get_cur_tenc(mp4d_trackreader_t reader, uint32_t* isProtected, uint8_t* iv_size,
                                           unsigned char kid[16])
{
    if (reader == nullptr || isProtected == nullptr || iv_size == nullptr || kid == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // A PIFF box with flag bit 0 overrides the defaults set through mp4d_trackreader_set_tenc.
    if (reader->piff_present && (reader->piff_flags & 1)) {
        *isProtected = reader->piff_algorithm_id;
        *iv_size = reader->piff_iv_size;
        std::memcpy(kid, reader->piff_kid, 16);
    } else {
        *isProtected = reader->tenc_isProtected;
        *iv_size = reader->tenc_iv_size;
        std::memcpy(kid, reader->tenc_kid, 16);
    }
    return MP4D_NO_ERROR;
}
