// Timeslice analysis and compliance checks.
#include "vxpi_tsi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Source tags for vxpi_fatal: tsi for structural errors in frame order, tsc for the compliance
// checks.
constexpr const char* k_src_tsi = "src/tsi";
constexpr const char* k_src_tsc = "src/tsc";

// Reports a fatal structural error and returns VXPI_TSI_ERR, which tsi_procframe passes straight
// back to its caller.
int structural(const char* msg, int line)
{
    vxpi_fatal(msg, k_src_tsi, line);
    return VXPI_TSI_ERR;
}

// Records status s for code k in a result array with the merge rule.
void note(int8_t* res, int code, int8_t s = VXPI_ST_FAIL)
{
    // res[0] holds the overall flag, so code k is stored at res[k + 1]. Merge rule: a failure
    // sticks, a pass changes nothing, and a warning replaces only a pass. So the sequence warn,
    // fail, warn ends as fail.
    int8_t& d = res[code + 1];
    if (d == VXPI_ST_FAIL || s == VXPI_ST_PASS) return;
    if (s == VXPI_ST_FAIL)
        d = VXPI_ST_FAIL;
    else if (d == VXPI_ST_PASS)
        d = s;
}

// Sets the overall failure flag when any code failed.
void set_overall(int8_t* res)
{
    // Only sets the flag, never clears it. Warnings alone do not set it.
    if (std::memchr(res + 1, VXPI_ST_FAIL, VXPI_NUM_RESULTS - 1)) res[0] = 1;
}

bool is_dep(const vxpi_frame_info_t& f) { return f.strmtyp == 1; }

void fill_frame(vxpi_frame_info_t* f, const vxpi_bsi_t* bsi, int32_t crc_status, int32_t given_words,
                const uint16_t* first_words, const uint16_t* extra_word)
{
    // The frame record is zeroed first, so any part the bsi does not supply reads as 0. Optional
    // inputs set their _present flags only when the pointer is non-null.
    std::memset(f, 0, sizeof(*f));
    f->present = 1;
    f->acmod = bsi->acmod;
    f->given_words = given_words;
    if (first_words) {
        f->first_words_present = 1;
        std::memcpy(f->first_words, first_words, sizeof(f->first_words));
    }
    if (extra_word) {
        f->extra_present = 1;
        f->extra_word = *extra_word;
    }
    f->crc_status = crc_status;
    f->blocks = bsi->blocks;
    f->lfeon = bsi->lfeon;
    f->nfchans = bsi->nfchans;
    f->nchans = bsi->nchans;
    if (bsi->bsid >= 11)
        f->words = bsi->frame_words;
    else if (bsi->fscod >= 0 && bsi->fscod < 3 && bsi->frmsizecod >= 0 && bsi->frmsizecod < 38)
        f->words = gbl_frmsizetab[bsi->fscod][bsi->frmsizecod];
    // When fscod or frmsizecod is out of range for an older bsid, words stays 0, so frame_bytes
    // and data_rate are 0 as well.
    f->frame_bytes = 2 * f->words;
    f->samplerate = (bsi->fscod >= 0 && bsi->fscod < 3) ? gbl_sampratetab[bsi->fscod] : 0;
    f->source_samplerate = f->samplerate * (bsi->sourcefscod ? 2 : 1);
    // Worked example: 48000 Hz, 768 words, 6 blocks gives 48000 * 768 * 16 / (6 * 256 * 1000) =
    // 384.0. A frame with 0 blocks gives 0 instead of dividing by zero.
    f->data_rate = f->blocks > 0 ? static_cast<float>(static_cast<double>(f->samplerate) * f->words * 16.0 /
                                                      (f->blocks * 256.0 * 1000.0))
                                 : 0.0f;
    f->convsync = bsi->convsync;
    f->bsid = bsi->bsid;
    f->strmtyp = bsi->strmtyp;
    f->substreamid = bsi->substreamid;
    f->bsi = *bsi;
    if (bsi->strmtyp == 1) {
        f->chanmap = bsi->chanmap;
        // Bits are taken from the most significant bit down: index i tests 0x8000 >> i. So chanmap
        // 0xA000 sets chanloc[0] and chanloc[2].
        for (int i = 0; i < VXPI_NUM_CHANLOCS; ++i) f->chanloc[i] = (bsi->chanmap & (0x8000u >> i)) ? 1 : 0;
    }
    f->mixmdate = bsi->mixmdate;
    f->pgmscle = bsi->pgmscle[0];
    f->extpgmscle = bsi->extpgmscle;
    f->paninfoe = bsi->paninfoe[0];
    f->mixdef = bsi->mixdef;
    f->premixcmpsel = bsi->premixcmpsel;
    f->drcsrc = bsi->drcsrc;
    f->extpgmlscle = bsi->extpgmlscle;
    f->extpgmcscle = bsi->extpgmcscle;
    f->extpgmrscle = bsi->extpgmrscle;
    f->extpgmlsscle = bsi->extpgmlsscle;
    f->extpgmrsscle = bsi->extpgmrsscle;
    f->extpgmlfescle = bsi->extpgmlfescle;
}

// Recomputes the program's channel figures from its frames.
void update_program_channels(vxpi_program_t* p)
{
    // Rebuilt from scratch after every frame, so dropping a frame between timeslices cannot leave
    // stale channels. The independent frame supplies up to 6 channels via gbl_chantab for its
    // acmod; table entry 5 sets slot 15 only when lfeon is set, and negative entries are skipped.
    std::memset(p->chan_present, 0, sizeof(p->chan_present));
    const vxpi_frame_info_t& in = p->indep;
    if (in.present) {
        for (int i = 0; i < in.nchans && i < 6; ++i) {
            const int loc = gbl_chantab[in.acmod & 7][i];
            if (loc == 5)
                p->chan_present[15] = in.lfeon ? 1 : 0;
            else if (loc >= 0)
                p->chan_present[loc] = 1;
        }
    }
    int deps = 0;
    for (const vxpi_frame_info_t& d : p->dep) {
        if (!d.present) continue;
        ++deps;
        // Dependent frames add their channel locations by OR, so a location carried by two frames
        // is counted once.
        for (int i = 0; i < VXPI_NUM_CHANLOCS; ++i)
            if (d.chanloc[i]) p->chan_present[i] = 1;
    }
    p->num_deps = static_cast<int16_t>(deps);
    uint16_t map = 0;
    // The map uses the same most-significant-bit-first layout as chanmap before chx_getnumchanexts
    // counts it. lfe_chans adds slots 15 and 14.
    for (int i = 0; i < VXPI_NUM_CHANLOCS; ++i)
        if (p->chan_present[i]) map |= static_cast<uint16_t>(0x8000u >> i);
    p->total_chans = static_cast<int16_t>(chx_getnumchanexts(map));
    p->lfe_chans = static_cast<int16_t>(p->chan_present[15] + p->chan_present[14]);
}

float timeslice_rate(const vxpi_timeslice_t& ts)
{
    float r = 0.0f;
    // Sums over every program slot; slots that were never filled hold a rate of 0 after init or
    // reset.
    for (const vxpi_program_t& p : ts.programs) r += p.data_rate;
    return r;
}

int count_programs(const vxpi_timeslice_t& ts)
{
    int n = 0;
    for (const vxpi_program_t& p : ts.programs) n += p.indep.present ? 1 : 0;
    return n;
}

int run_checks(int mode, vxpi_tsi_state_t* st, int eos, bool run_prg, bool has_prev)
{
    // The timeslice's own results are cleared first. Frame checks run next, and if they fail with
    // an error code, the program checks are skipped.
    tsc_tsinit(st->cur.results);
    int rc = tsc_chkts(mode, &st->cur, st->results);
    if (rc != 0) return rc;
    if (run_prg) rc = tsc_chkprg(mode, eos, &st->prev, &st->cur, st->results, has_prev ? 1 : 0);
    return rc;
}

}  // namespace

int tsc_tsinit(int8_t* results)
{
    std::memset(results, 0, VXPI_NUM_RESULTS);
    return 0;
}

int tsi_tsinit(vxpi_timeslice_t* ts)
{
    // A full clear, then -1 in each CRC status, which tsi_determinestatus reads as "nothing
    // combined yet".
    std::memset(ts, 0, sizeof(*ts));
    for (vxpi_program_t& p : ts->programs) {
        p.crc_status = -1;
        p.indep.crc_status = -1;
        for (vxpi_frame_info_t& d : p.dep) d.crc_status = -1;
    }
    return 0;
}

namespace {

// The program's own fields: everything before its independent frame.
constexpr size_t k_program_head = offsetof(vxpi_program_t, indep);

void init_frame(vxpi_frame_info_t* f)
{
    std::memset(f, 0, sizeof(*f));
    f->crc_status = -1;
}

}  // namespace

int tsi_tsreset(vxpi_timeslice_t* ts)
{
    ts->num_programs = 0;
    std::memset(ts->results, 0, sizeof(ts->results));
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        // written[i] holds bit 0 for the independent frame and bit k + 1 for dependent frame k.
        // Only those parts are cleared, plus the program head (the fields before indep) for any
        // program touched. For example, written = 0b101 clears indep and dep[1].
        const unsigned w = ts->written[i];
        if (w == 0) continue;
        vxpi_program_t& p = ts->programs[i];
        // This relies on indep being the first frame field in vxpi_program_t, with all
        // program-level fields before it; reordering that struct breaks this reset and tsi_tscopy.
        std::memset(&p, 0, k_program_head);
        p.crc_status = -1;
        if (w & 1u) init_frame(&p.indep);
        for (int k = 0; k < VXPI_MAX_DEPS; ++k)
            if (w & (2u << k)) init_frame(&p.dep[k]);
        ts->written[i] = 0;
    }
    return 0;
}

void tsi_tscopy(vxpi_timeslice_t* dst, const vxpi_timeslice_t* src)
{
    dst->num_programs = src->num_programs;
    std::memcpy(dst->results, src->results, sizeof(dst->results));
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        // The copy uses the union of both masks, so a part filled in dst but not in src is
        // overwritten by src's cleared copy. That requires src's unmarked parts to be in the reset
        // state, which tsi_tsinit and tsi_tsreset keep.
        const unsigned w = static_cast<unsigned>(src->written[i]) | dst->written[i];
        if (w == 0) continue;
        vxpi_program_t& d = dst->programs[i];
        const vxpi_program_t& s = src->programs[i];
        std::memcpy(&d, &s, k_program_head);
        if (w & 1u) std::memcpy(&d.indep, &s.indep, sizeof(d.indep));
        for (int k = 0; k < VXPI_MAX_DEPS; ++k)
            if (w & (2u << k)) std::memcpy(&d.dep[k], &s.dep[k], sizeof(d.dep[k]));
        dst->written[i] = src->written[i];
    }
}

int tsi_sysinit(vxpi_tsi_state_t* st)
{
    // Clears both timeslices to their empty state. last_program = -1 makes a dependent frame that
    // arrives before any independent frame a structural error.
    std::memset(st, 0, sizeof(*st));
    st->crc_status = -1;
    tsi_tsinit(&st->cur);
    tsi_tsinit(&st->prev);
    st->last_program = -1;
    return 0;
}

int tsi_compare_ts(const vxpi_timeslice_t* a, const vxpi_timeslice_t* b)
{
    // Returns 1 as soon as the program count or any program slot differs. The results arrays are
    // not compared.
    if (a->num_programs != b->num_programs) return 1;
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i)
        if (!(a->programs[i] == b->programs[i])) return 1;
    return 0;
}

int tsi_determinestatus(int32_t crc_status, int32_t* field)
{
    const auto valid = [](int32_t v) { return v >= -1 && v <= 2; };
    // Statuses must lie in -1..2, or the field is left unchanged and an error is returned.
    // Precedence: 1 beats 2, which beats the rest. For example, field 0 with frame 2 gives 2,
    // field 2 with frame 1 gives 1, and field -1 with frame 0 gives 0.
    if (!valid(crc_status) || !valid(*field)) return VXPI_TSI_ERR;
    if (crc_status == 1 || *field == 1)
        *field = 1;
    else if (crc_status == 2 || *field == 2)
        *field = 2;
    else if (*field == -1)
        *field = crc_status;  // nothing combined yet: take the frame's status
    else if (crc_status == -1)
        *field = -1;
    else
        *field = 0;
    return 0;
}

int tsi_handle_new_ts(int mode, vxpi_tsi_state_t* st)
{
    const bool first = st->ts_count == 0;
    int rc = 0;
    // Checks run only for the first timeslice or when it differs from the previous one, so a
    // repeat of an identical timeslice adds nothing to the stream results.
    if (first || tsi_compare_ts(&st->cur, &st->prev) != 0) {
        rc = run_checks(mode, st, 0, true, !first);
        tsi_tscopy(&st->prev, &st->cur);
    }
    tsi_tsreset(&st->cur);
    st->ts_count++;
    // prev_mean takes the running mean that includes the finished timeslice. The next timeslice's
    // frames then update overall_rate against it.
    st->prev_mean = st->overall_rate;
    st->last_program = -1;
    return rc;
}

int tsi_flush(int mode, vxpi_tsi_state_t* st)
{
    // An empty current timeslice has nothing to check. eos = 1 turns on the end-of-stream
    // converter-sync rule. Program checks need an earlier timeslice, and unlike tsi_handle_new_ts,
    // the checks run even if this timeslice equals the previous one.
    if (st->cur.num_programs == 0) return 0;
    const bool more = st->ts_count > 0;
    const int rc = run_checks(mode, st, 1, more, more);
    tsi_tscopy(&st->prev, &st->cur);
    tsi_tsreset(&st->cur);
    st->ts_count++;
    st->prev_mean = st->overall_rate;
    st->last_program = -1;
    return rc;
}

int tsi_procframe(const vxpi_bsi_t* bsi, int32_t crc_status, int mode, int32_t given_words,
                  const uint16_t* first_words, const uint16_t* extra_word, vxpi_tsi_state_t* st,
                  vxpi_tsi_answer_t* answer)
{
    answer->ts_complete = 0;
    answer->result = st;
    if (bsi->strmtyp > 2 || bsi->strmtyp < 0)
        return structural("Invalid bitstream detected.  Streamtype is not supported.", __LINE__);
    // The low three bits select the program slot for independent frames, or the dependent slot
    // within the last program.
    const int sid = bsi->substreamid & 7;
    vxpi_frame_info_t* frm = nullptr;
    vxpi_program_t* prg = nullptr;
    if (bsi->strmtyp == 1) {
        // A dependent frame attaches to the program of the most recent independent frame in this
        // timeslice.
        if (st->last_program < 0 || st->cur.num_programs == 0)
            return structural("Invalid bitstream detected.  Dependent stream type has no associated independent frames.",
                              __LINE__);
        prg = &st->cur.programs[st->last_program];
        if (prg->dep[sid].present)
            return structural("Invalid bitstream detected.  Multiple dependent frames exist with same substream ID.",
                              __LINE__);
        // A missing independent frame or out-of-order dependent frames produce only warnings; a
        // duplicate substream id is fatal.
        if (!prg->indep.present) vxpi_warning("Invalid bitstream detected.  No I0 frame detected for dependent frame.");
        if (sid > 0 && !prg->dep[sid - 1].present) vxpi_warning("Invalid bitstream detected.  Dependent frames are out of order.");
        frm = &prg->dep[sid];
        st->cur.written[st->last_program] |= static_cast<uint16_t>(2u << sid);
    } else {
        if (sid == 0) {
            // An independent frame with substream 0 closes a non-empty timeslice. ts_complete
            // tells the caller that prev now holds that finished timeslice.
            if (st->cur.num_programs > 0) {
                const int rc = tsi_handle_new_ts(mode, st);
                if (rc != 0) return rc;
                answer->ts_complete = 1;
            }
            // Play time grows once per timeslice by blocks * 256 samples. For example, 6 blocks at
            // 48000 Hz add 0.032 s.
            if (bsi->fscod >= 0 && bsi->fscod < 3)
                st->play_time += static_cast<float>(bsi->blocks * 256.0 / gbl_sampratetab[bsi->fscod]);
        } else {
            // Extra programs need a free slot and an existing program 0. A gap before this slot
            // produces only a warning.
            if (st->cur.programs[sid].indep.present)
                return structural("Invalid bitstream detected.  Multiple independent frames exist for the same program.",
                                  __LINE__);
            if (!st->cur.programs[0].indep.present)
                return structural("Invalid bitstream detected.  First independent frame is not I0.", __LINE__);
            if (!st->cur.programs[sid - 1].indep.present)
                vxpi_warning("Invalid bitstream detected.  Indpendent frames are out of order.");
        }
        prg = &st->cur.programs[sid];
        frm = &prg->indep;
        st->cur.written[sid] |= 1u;
        st->last_program = static_cast<int16_t>(sid);
        if (sid == 0) {
            // Converter sync bookkeeping: the stream start counts as a set bit.
            prg->cs_first = st->seen_i0 ? 0 : 1;
            prg->cs_gap = st->cs_since;
            // Trace with period 3: convsync frames A(1), B(0), C(0), D(1) give cs_gap values 0, 1,
            // 2, 3 and cs_run values 1, 2, 3, 1. A has cs_first = 1.
            st->cs_since = bsi->convsync ? 1 : st->cs_since + 1;
            prg->cs_run = st->cs_since;
            st->seen_i0 = 1;
        }
    }

    fill_frame(frm, bsi, crc_status, given_words, first_words, extra_word);
    update_program_channels(prg);
    // Program words and rate accumulate over its independent and dependent frames. The CRC status
    // is combined into both the program and the whole stream.
    prg->words += frm->words;
    prg->data_rate += frm->data_rate;
    if (tsi_determinestatus(crc_status, &prg->crc_status) != 0 || tsi_determinestatus(crc_status, &st->crc_status) != 0)
        return structural("Invalid bitstream detected.  Unknown CRC status.", __LINE__);
    // Recounted from the presence flags, so the count matches the filled program slots.
    st->cur.num_programs = static_cast<int16_t>(count_programs(st->cur));
    st->frame_count++;
    // Running mean over timeslices: (prev_mean * ts_count + current rate) / (ts_count + 1). With
    // prev_mean 384, ts_count 3 and a current rate of 448, that is (1152 + 448) / 4 = 400. It is
    // recomputed after each frame because prev_mean moves only when a timeslice ends.
    st->overall_rate = static_cast<float>((static_cast<double>(st->prev_mean) * static_cast<double>(st->ts_count) +
                                           timeslice_rate(st->cur)) /
                                          static_cast<double>(st->ts_count + 1));
    return 0;
}

// ---------------------------------------------------------------------------
// Compliance rules
// ---------------------------------------------------------------------------
namespace {

bool bsid_12_16(int bsid) { return bsid == 12 || bsid == 16; }

void chkfrm_hddvd_primary(const vxpi_frame_info_t& f, int8_t* r)
{
    // Independent and dependent frames are checked against different code sets; a CRC status of 1
    // or 2 adds code 166 for either kind.
    if (!is_dep(f)) {
        if (!bsid_12_16(f.bsid)) note(r, 68);
        if (f.substreamid > 3) note(r, 70);
        if (f.acmod == 0) note(r, 73);
        if (f.samplerate != 48000) note(r, 74);
    } else {
        if (!bsid_12_16(f.bsid)) note(r, 84);
        if (f.substreamid != 0) note(r, 85);
        if (f.nchans != chx_getnumchanexts(f.chanmap)) note(r, 88);
        if (f.acmod == 0) note(r, 90);
        if (f.samplerate != 48000) note(r, 91);
    }
    if (f.strmtyp == 2) note(r, 187);
    if (f.crc_status == 1 || f.crc_status == 2) note(r, 166);
}

void chkfrm_bluray_primary(const vxpi_frame_info_t& f, int8_t* r)
{
    if (!is_dep(f)) {
        if (f.bsid <= 10 && f.bsid != 6 && f.bsid != 8) note(r, 119);
        if (f.bsid >= 11) note(r, 117);
        if (f.substreamid != 0) note(r, 121);
        if (f.acmod == 0) note(r, 124);
        if (f.samplerate != 48000) note(r, 125);
        if (f.blocks != 6) note(r, 126);
        // The upper limit fails if either the byte size or the data rate exceeds it.
        if (f.frame_bytes > 2560 || f.data_rate > 640.0f) note(r, 128);
        if (f.frame_bytes < 256) note(r, 129);
    } else {
        if (f.bsid != 16) note(r, 130);
        if (f.substreamid != 0) note(r, 189);
        if (f.nchans != chx_getnumchanexts(f.chanmap)) note(r, 133);
        if (f.acmod == 0) note(r, 135);
        if (f.samplerate != 48000) note(r, 136);
        if (f.blocks != 6) note(r, 138);
        if (f.frame_bytes > 4096 || f.data_rate > 4736.0f) note(r, 140);
        if (f.frame_bytes < 256) note(r, 141);
    }
    if (f.crc_status == 1 || f.crc_status == 2) note(r, 166);
}

void chkfrm_hddvd_secondary(const vxpi_frame_info_t& f, int8_t* r)
{
    if (!is_dep(f)) {
        if (f.bsid != 16) note(r, 100);
        if (f.strmtyp == 2) note(r, 187);
        if (f.substreamid != 0) note(r, 102);
        if (f.acmod != 1 && f.acmod != 2) note(r, 105);
        if (f.samplerate != 48000) note(r, 106);
        if (f.frame_bytes > 2016) note(r, 110);
        if (f.blocks != 6) note(r, 108);
        if (f.samplerate == 48000) {
            // The minimum frame size depends on the block count: 6 gives 128 bytes, 3 gives 64, 2
            // gives 44, and any other count gives 22. It applies only at 48000 Hz, because the
            // line above already fails other rates.
            const int min = f.blocks == 6 ? 128 : f.blocks == 3 ? 64 : f.blocks == 2 ? 44 : 22;
            if (f.frame_bytes < min) note(r, 111);
        }
        if (f.pgmscle) note(r, 173);
        if (f.extpgmscle) note(r, 174);
        if (f.paninfoe) note(r, 175);
        if (f.acmod == 2) note(r, 176, VXPI_ST_WARN);
    } else {
        // Any dependent frame fails this mode, whatever its contents.
        note(r, 101);
    }
    if (f.crc_status == 1 || f.crc_status == 2) note(r, 166);
}

void chkfrm_bluray_secondary(const vxpi_frame_info_t& f, int8_t* r)
{
    if (!is_dep(f)) {
        if (f.bsid != 16) note(r, 142);
        if (f.strmtyp == 2) note(r, 188);
        if (f.substreamid != 0) note(r, 143);
        if (f.acmod == 0) note(r, 146);
        if (f.samplerate != 48000) note(r, 147);
        if (f.blocks != 6) note(r, 149);
        if (f.frame_bytes > 1024) note(r, 151);
        if (f.mixmdate != 1) note(r, 152);
        if (f.pgmscle) note(r, 153);
        if (f.paninfoe && f.acmod != 1) note(r, 154);
        const bool any_ext = f.extpgmscle || f.extpgmlscle || f.extpgmcscle || f.extpgmrscle || f.extpgmlsscle ||
                             f.extpgmrsscle || f.extpgmlfescle;
        // These checks note only warnings, which fill a code without setting the overall failure
        // flag.
        if (f.mixdef != 3 && !f.extpgmscle) note(r, 178, VXPI_ST_WARN);
        if (f.mixdef == 3 && !any_ext) note(r, 179, VXPI_ST_WARN);
        if (f.acmod != 1) note(r, 180, VXPI_ST_WARN);
        if (f.extpgmlscle) note(r, 181, VXPI_ST_WARN);
        if (f.extpgmcscle) note(r, 182, VXPI_ST_WARN);
        if (f.extpgmrscle) note(r, 183, VXPI_ST_WARN);
        if (f.extpgmlsscle) note(r, 184, VXPI_ST_WARN);
        if (f.extpgmrsscle) note(r, 185, VXPI_ST_WARN);
        if (f.extpgmlfescle) note(r, 186, VXPI_ST_WARN);
        if (f.premixcmpsel || f.drcsrc) note(r, 190);
        if (f.mixdef != 0 && f.mixdef != 3) note(r, 191);
    } else {
        note(r, 177);
    }
    if (f.crc_status == 1 || f.crc_status == 2) note(r, 166);
}

int max_strmtyp(const vxpi_timeslice_t& ts)
{
    // Scans only the frame parts marked in written. The result is 0 when no frame is present.
    int m = 0;
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const unsigned w = ts.written[i];
        if (w == 0) continue;  // no frame present
        const vxpi_program_t& p = ts.programs[i];
        if (p.indep.present) m = std::max<int>(m, p.indep.strmtyp);
        for (int k = 0; k < VXPI_MAX_DEPS; ++k)
            if ((w & (2u << k)) && p.dep[k].present) m = std::max<int>(m, p.dep[k].strmtyp);
    }
    return m;
}

bool other_deps(const vxpi_program_t& p)
{
    // Starts at 1: dep[0] is allowed here, and any higher dependent frame is reported by the
    // callers.
    for (int k = 1; k < VXPI_MAX_DEPS; ++k)
        if (p.dep[k].present) return true;
    return false;
}

// Rules shared by the HD DVD modes: program count, channels, words and rate
// constant, stream types 0 and 1 only.
void chkprg_hddvd_common(const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    // A change in the program count is judged only when an earlier timeslice exists. The
    // stream-type rule is checked every time.
    if (has_prev && prev.num_programs != cur.num_programs) note(r, 61);
    if (max_strmtyp(cur) > 1) note(r, 187);
    if (!has_prev) return;
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        const vxpi_program_t& p = prev.programs[i];
        if (!c.indep.present || !p.indep.present) continue;
        if (c.total_chans != p.total_chans || c.lfe_chans != p.lfe_chans) note(r, 62);
        if (c.words != p.words) note(r, 63);
        if (c.indep.samplerate != p.indep.samplerate) note(r, 64);
    }
}

void convsync_rules(const vxpi_program_t& c, int eos, int8_t* r)
{
    const vxpi_frame_info_t& i0 = c.indep;
    // Applies only to 1 to 5 blocks. period = 6 / blocks gives 3 -> 2, 2 -> 3, 1 -> 6, and 4 or 5
    // -> 1, which use code 169. In the trace in tsi_procframe, D has convsync with gap 3 = period
    // and passes. A convsync frame at gap 2 would note 82. A frame without convsync at gap >=
    // period notes 171.
    if (i0.blocks >= 6 || i0.blocks <= 0) return;
    const int period = 6 / i0.blocks;
    const int code = i0.blocks == 3 ? 81 : i0.blocks == 2 ? 82 : i0.blocks == 1 ? 83 : 169;
    if (c.cs_first) {
        if (!i0.convsync) note(r, 170);
    } else if (i0.convsync) {
        if (c.cs_gap != period) note(r, code);
    } else if (c.cs_gap >= period) {
        note(r, 171);
    }
    // At stream end, the run since the last set bit must equal one period exactly.
    if (eos && c.cs_run != period) note(r, 172);
}

void chkprg_hddvd_primary(int eos, const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        // Dependent frames in a slot without an independent frame are noted, and the slot is
        // skipped for every other rule.
        if (!c.indep.present) {
            bool any = false;
            if (cur.written[i] != 0)
                for (const vxpi_frame_info_t& d : c.dep) any = any || d.present;
            if (any) note(r, 65);
            continue;
        }
        const vxpi_frame_info_t& i0 = c.indep;
        const vxpi_frame_info_t& d0 = c.dep[0];
        if (other_deps(c)) note(r, 65);
        if (c.data_rate > 3024.0f || (d0.present && d0.samplerate == 48000 && d0.data_rate > 3024.0f)) note(r, 67);
        if (d0.present && d0.blocks != i0.blocks) {
            note(r, 66);
            note(r, 95);
        }
        // A bsid outside 12/16 is reported with the dependent-frame code when the program has
        // dependents, and the independent code otherwise.
        if (!bsid_12_16(i0.bsid)) note(r, c.num_deps > 0 ? 84 : 68);
        if (d0.present && d0.source_samplerate != i0.source_samplerate) note(r, 93);
        if (i == 0) convsync_rules(c, eos, r);
        const vxpi_program_t& p = prev.programs[i];
        if (!has_prev || !p.indep.present) continue;
        if (c.num_deps != p.num_deps) note(r, 69);
        if (i0.nchans != p.indep.nchans || i0.lfeon != p.indep.lfeon) note(r, 71);
        if (i0.acmod != p.indep.acmod) note(r, 72);
        if (i0.blocks != p.indep.blocks) note(r, 76);
        // At 44100 Hz, a change in the frame size is not noted.
        if (i0.samplerate != 44100 && i0.words != p.indep.words) note(r, 77);
        const vxpi_frame_info_t& pd0 = p.dep[0];
        if (d0.present && pd0.present) {
            if (d0.nchans != pd0.nchans || d0.lfeon != pd0.lfeon) note(r, 86);
            if (d0.chanmap != pd0.chanmap) note(r, 87);
            if (d0.acmod != pd0.acmod) note(r, 89);
            if (d0.blocks != pd0.blocks) note(r, 94);
        }
    }
}

void chkprg_hddvd_secondary(const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        if (c.num_deps > 0) note(r, 101);
        const vxpi_program_t& p = prev.programs[i];
        if (!has_prev || !c.indep.present || !p.indep.present) continue;
        if (c.indep.nchans != p.indep.nchans || c.indep.lfeon != p.indep.lfeon) note(r, 103);
        if (c.indep.acmod != p.indep.acmod) note(r, 104);
        if (c.indep.words != p.indep.words) note(r, 109);
    }
}

// Rules shared by the Blu-ray modes.
void chkprg_bluray_common(const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    // Exactly one program is required, so both zero and several programs are noted.
    if (cur.num_programs != 1) note(r, 113);
    if (max_strmtyp(cur) > 1) note(r, 188);
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        if (!c.indep.present) continue;
        if (other_deps(c)) note(r, 117);
        if (c.dep[0].present && c.dep[0].blocks != c.indep.blocks) note(r, 118);
        const vxpi_program_t& p = prev.programs[i];
        if (!has_prev || !p.indep.present) continue;
        if (c.total_chans != p.total_chans || c.lfe_chans != p.lfe_chans) note(r, 114);
        if (c.indep.samplerate != p.indep.samplerate) note(r, 116);
    }
    // Programs present without program 0 are noted.
    if (count_programs(cur) > 0 && !cur.programs[0].indep.present) note(r, 117);
}

void chkprg_bluray_primary(const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    if (!has_prev) return;
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        const vxpi_program_t& p = prev.programs[i];
        if (!c.indep.present || !p.indep.present) continue;
        if (c.num_deps != p.num_deps) note(r, 120);
        if (c.indep.nchans != p.indep.nchans || c.indep.lfeon != p.indep.lfeon) note(r, 122);
        if (c.indep.acmod != p.indep.acmod) note(r, 123);
        if (c.indep.words != p.indep.words) note(r, 127);
        const vxpi_frame_info_t& d = c.dep[0];
        const vxpi_frame_info_t& pd = p.dep[0];
        if (d.present && pd.present) {
            if (d.nchans != pd.nchans || d.lfeon != pd.lfeon) note(r, 131);
            if (d.chanmap != pd.chanmap) note(r, 132);
            if (d.acmod != pd.acmod) note(r, 134);
            if (d.words != pd.words) note(r, 139);
        }
    }
}

void chkprg_bluray_secondary(const vxpi_timeslice_t& prev, const vxpi_timeslice_t& cur, bool has_prev, int8_t* r)
{
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const vxpi_program_t& c = cur.programs[i];
        if (c.num_deps > 0) note(r, 177);
        const vxpi_program_t& p = prev.programs[i];
        if (!has_prev || !c.indep.present || !p.indep.present) continue;
        if (c.indep.nchans != p.indep.nchans || c.indep.lfeon != p.indep.lfeon) note(r, 144);
        if (c.indep.acmod != p.indep.acmod) note(r, 145);
    }
}

}  // namespace

void tsc_merge(const int8_t* src, int8_t* dst)
{
    // note() for every code, written without branches (and over a copy of
    // src, which then cannot overlap dst) so that it runs as vector code: a
    // failure stays, a pass changes nothing, a failure wins, and a warning
    // replaces only a pass.
    int8_t from[VXPI_NUM_RESULTS];
    std::memcpy(from, src, sizeof(from));
    for (int k = 1; k < VXPI_NUM_RESULTS; ++k) {
        const int8_t d = dst[k];
        const int8_t s = from[k];
        // For example, d = warn and s = fail gives merged = fail. d = warn and s = warn keeps
        // warn, so merging the same array twice gives the same result.
        const int8_t merged = s == VXPI_ST_FAIL ? s : d == VXPI_ST_PASS ? s : d;
        dst[k] = d == VXPI_ST_FAIL || s == VXPI_ST_PASS ? d : merged;
    }
    if (from[0]) dst[0] = 1;
}

int tsc_chkfrm(int mode, const vxpi_frame_info_t* frm, int8_t* results)
{
    switch (mode) {
    // Mode none clears the results and leaves the overall flag unset.
    case VXPI_MODE_NONE: tsc_tsinit(results); return 0;
    case VXPI_MODE_PRIMARY: chkfrm_hddvd_primary(*frm, results); break;
    case VXPI_MODE_BLURAY_PRIMARY: chkfrm_bluray_primary(*frm, results); break;
    case VXPI_MODE_HDDVD_SECONDARY: chkfrm_hddvd_secondary(*frm, results); break;
    case VXPI_MODE_BLURAY_SECONDARY: chkfrm_bluray_secondary(*frm, results); break;
    default: vxpi_fatal("Unknown compliance mode requested", k_src_tsc, __LINE__); return VXPI_TSC_ERR_MODE;
    }
    set_overall(results);
    return 0;
}

int tsc_chkts(int mode, vxpi_timeslice_t* ts, int8_t* stream_results)
{
    for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
        const unsigned w = ts->written[i];
        if (w == 0) continue;  // no frame present
        const vxpi_program_t& p = ts->programs[i];
        if (p.indep.present) {
            // Every written frame is checked into the timeslice's results. The first error code
            // stops the scan before anything is merged into the stream.
            const int rc = tsc_chkfrm(mode, &p.indep, ts->results);
            if (rc != 0) return rc;
        }
        for (int k = 0; k < VXPI_MAX_DEPS; ++k) {
            const vxpi_frame_info_t& d = p.dep[k];
            if (!(w & (2u << k)) || !d.present) continue;
            const int rc = tsc_chkfrm(mode, &d, ts->results);
            if (rc != 0) return rc;
        }
    }
    set_overall(ts->results);
    tsc_merge(ts->results, stream_results);
    return 0;
}

int tsc_chkprg(int mode, int eos, const vxpi_timeslice_t* prev, vxpi_timeslice_t* cur, int8_t* stream_results,
               int has_prev)
{
    // The program rules add to cur->results, which already hold this timeslice's frame results.
    // Merging them into the stream again changes nothing, because the merge rule gives the same
    // result when repeated.
    int8_t* r = cur->results;
    const bool hp = has_prev != 0;
    switch (mode) {
    // Mode none also clears the frame results that tsc_chkts left in cur->results, and merges
    // nothing.
    case VXPI_MODE_NONE: tsc_tsinit(r); return 0;
    case VXPI_MODE_PRIMARY:
        chkprg_hddvd_common(*prev, *cur, hp, r);
        chkprg_hddvd_primary(eos, *prev, *cur, hp, r);
        break;
    case VXPI_MODE_BLURAY_PRIMARY:
        chkprg_bluray_common(*prev, *cur, hp, r);
        chkprg_bluray_primary(*prev, *cur, hp, r);
        break;
    case VXPI_MODE_HDDVD_SECONDARY:
        chkprg_hddvd_common(*prev, *cur, hp, r);
        chkprg_hddvd_secondary(*prev, *cur, hp, r);
        break;
    case VXPI_MODE_BLURAY_SECONDARY:
        chkprg_bluray_common(*prev, *cur, hp, r);
        chkprg_bluray_secondary(*prev, *cur, hp, r);
        break;
    default: vxpi_fatal("Unknown compliance mode", k_src_tsc, __LINE__); return VXPI_TSC_ERR_MODE;
    }
    set_overall(r);
    tsc_merge(r, stream_results);
    return 0;
}
