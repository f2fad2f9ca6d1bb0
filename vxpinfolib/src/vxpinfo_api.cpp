// Elementary stream parser and the tool interface behind it.
#include "vxpinfo_api.h"

#include <cstring>
#include <memory>
#include <new>

#include "vxpi_disp.h"
#include "vxpi_dit.h"
#include "vxpi_fio.h"

namespace {
constexpr const char* k_src_api = "src/vxpinfo_api";
constexpr uint16_t k_display_flags = VXPI_DISP_BASE | VXPI_DISP_TSCODES | VXPI_DISP_FILECODES;  // 0x51
}  // namespace

// ---------------------------------------------------------------------------
// Tool interface
// ---------------------------------------------------------------------------
int vxpi_dit_query(vxpi_dit_info_t* info)
{
    info->state_size = sizeof(vxpi_dit_state_t);
    info->version[0] = 5;
    info->version[1] = 1;
    info->version[2] = 6;
    info->about = "vxpinfolib: AC-3 / E-AC-3 bitstream information and compliance analysis";
    return 0;
}

namespace {
void init_ditstate(vxpi_dit_state_t* st)
{
    st->state[0] = 1;
    st->state[1] = 0;
    st->state[2] = 0;
}
}  // namespace

int vxpi_dit_open(vxpi_dit_state_t* st)
{
    init_ditstate(st);
    // Resets the three state words before initialising the analysis state; the return code comes
    // from tsi_sysinit alone.
    return tsi_sysinit(&st->tsi);
}

int vxpi_dit_processframe(vxpi_dit_state_t* st, const vxpi_dit_request_t* req, vxpi_tsi_answer_t* answer)
{
    // No first words are passed on, so tsi_procframe only gets the BSI and CRC status that the
    // last check of the shared fmi left behind. Any nonzero code from the analysis becomes
    // VXPI_DIT_ERR_PROCESS, so the caller cannot tell the underlying causes apart.
    const int rc = tsi_procframe(&req->fmi->bsi, req->fmi->crc_status, req->mode, req->words, nullptr, req->extra,
                                 &st->tsi, answer);
    return rc != 0 ? VXPI_DIT_ERR_PROCESS : 0;
}

int vxpi_dit_flush(vxpi_dit_state_t* st, const vxpi_dit_request_t* req, vxpi_tsi_answer_t* answer)
{
    // On failure the answer is left untouched and the analysis code is returned unchanged, unlike
    // processframe. On success the answer always reports a completed timeslice and points at the
    // whole analysis state.
    const int rc = tsi_flush(req->mode, &st->tsi);
    if (rc != 0) return rc;
    answer->ts_complete = 1;
    answer->result = &st->tsi;
    return 0;
}

// ---------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------
struct vxp_es_parser_t {
    vxpi_fio_t fio;
    vxpi_bufdesc_t desc;
    std::unique_ptr<vxpi_fmi_t> fmi;
    std::unique_ptr<vxpi_dit_state_t> dit;
    vxpi_disp_settings_t disp;
    vxpi_dit_request_t req;
    vxpi_tsi_answer_t answer;
    const vxpi_tsi_state_t* result;
    vxpi_timeslice_t prev_printed;
    int64_t printed_index;
};

vxp_es_parser_t* vxp_es_parser_new(int flag)
{
    // Every allocation uses nothrow new, so failures show up as null rather than exceptions. The
    // unique_ptr frees a partly built parser on each early return, and release() at the end gives
    // ownership to the caller, who frees it with vxp_es_parser_delete.
    std::unique_ptr<vxp_es_parser_t> p(new (std::nothrow) vxp_es_parser_t());
    if (!p) {
        vxpi_fatal("Cannot allocate the necessary memory", k_src_api, __LINE__);
        return nullptr;
    }
    vxpi_dit_info_t info{};
    vxpi_dit_query(&info);
    p->dit.reset(new (std::nothrow) vxpi_dit_state_t());
    if (!p->dit) {
        vxpi_fatal("Cannot allocate the necessary memory", k_src_api, __LINE__);
        return nullptr;
    }
    uint32_t fmi_size = 0;
    vxpi_fmi_query(&fmi_size);
    p->fmi.reset(new (std::nothrow) vxpi_fmi_t());
    if (!p->fmi) {
        vxpi_fatal("Cannot allocate the necessary memory", k_src_api, __LINE__);
        return nullptr;
    }
    p->result = nullptr;
    vxpi_dit_open(p->dit.get());
    // prev_printed must start out initialised by tsi_tsinit, because the display code keeps it as
    // the copy of the last printed timeslice.
    tsi_tsinit(&p->prev_printed);
    p->disp.stop_on_failure = 0;
    // A nonzero flag selects detail level 2, otherwise 0.
    p->disp.detail = flag ? 2 : 0;
    p->disp.flags = k_display_flags;
    p->disp.mode = VXPI_MODE_PRIMARY;
    // A single request is reused for every frame; it points at the parser's own fmi, so each
    // processframe call reads the frame that was checked just before it.
    p->req.fmi = p->fmi.get();
    p->req.mode = VXPI_MODE_PRIMARY;
    p->req.words = 0;
    p->req.extra = nullptr;
    return p.release();
}

int vxp_es_parser_delete(vxp_es_parser_t* parser)
{
    // A null parser returns 2. Otherwise delete also frees the fmi and DIT state held by the
    // unique_ptr members.
    if (!parser) return 2;
    delete parser;
    return 0;
}

namespace {

void fill_substream(const vxpi_frame_info_t& f, vxp_es_substream_t* s)
{
    const vxpi_bsi_t& b = f.bsi;
    s->bsid = static_cast<uint32_t>(b.bsid);
    s->bsmod = static_cast<uint32_t>(b.bsmod);
    s->fscod = static_cast<uint32_t>(b.fscod);
    s->acmod = static_cast<uint32_t>(b.acmod);
    s->lfeon = static_cast<uint32_t>(b.lfeon);
    s->chanmap = b.chanmap;
    s->strmtyp = static_cast<uint32_t>(b.strmtyp);
    s->substreamid = static_cast<uint32_t>(b.substreamid);
    s->addbsie = static_cast<uint32_t>(b.addbsie);
    if (b.addbsie) {
        // addbsil holds the length minus one, so addbsil 3 gives a length of 4 and copies indices
        // 0..3. The copy stops at VXP_ES_MAX_ADDBSI even when the length reported is larger.
        s->addbsi_len = static_cast<uint32_t>(b.addbsil + 1);
        for (int i = 0; i <= b.addbsil && i < VXP_ES_MAX_ADDBSI; ++i) s->addbsi[i] = static_cast<uint8_t>(b.addbsi[i]);
    }
}

void fill_summary(const vxpi_tsi_state_t& st, int64_t ts_before, vxp_es_info_t* info)
{
    // Reports the last completed timeslice, which after a flush is the final one of the buffer.
    const vxpi_timeslice_t& ts = st.prev;
    info->data_rate = st.overall_rate > 0.0f ? static_cast<uint32_t>(st.overall_rate) : 0u;
    // Without an I0 frame a block count of 6 is assumed. Access units are timeslices times blocks
    // / 6 in integer arithmetic: 20 timeslices of 1-block frames give 20 * 1 / 6 = 3, while
    // 6-block frames give 20.
    const int blocks = ts.programs[0].indep.present ? ts.programs[0].indep.blocks : 6;
    info->access_units = static_cast<uint32_t>((st.ts_count - ts_before) * blocks / 6);
    info->programs = static_cast<uint32_t>(ts.num_programs);
    for (int i = 0; i < VXP_ES_MAX_PROGRAMS; ++i) {
        // A zero mask means no record was written since init, so no frame is present in that
        // program.
        const unsigned w = ts.written[i];
        if (w == 0) continue;  // nothing present: the summary keeps its zeros
        const vxpi_program_t& p = ts.programs[i];
        vxp_es_program_t& o = info->program[i];
        o.num_deps = static_cast<uint32_t>(p.num_deps);
        if (p.indep.present) fill_substream(p.indep, &o.indep);
        for (int k = 0; k < VXP_ES_MAX_DEPS; ++k)
            if ((w & (2u << k)) && p.dep[k].present) fill_substream(p.dep[k], &o.dep[k]);
    }
}

// Entry 0 of the results is the overall failure flag.
int verdict(const vxpi_tsi_state_t& st) { return st.results[0] == 1 ? VXP_ES_COMPLIANCE : VXP_ES_OK; }

}  // namespace

int vxp_es_parser(const uint8_t* buf, size_t size, vxp_es_parser_t* p, vxp_es_info_t* info)
{
    if (!p) return VXP_ES_ERROR;
    // Zeroing info first lets fill_summary write only the fields of present frames.
    if (info) std::memset(info, 0, sizeof(*info));
    if (!buf) size = 0;
    vxpi_fio_t& fio = p->fio;
    const vxpi_tsi_state_t& st = p->dit->tsi;
    openfilebufs(size, &fio);
    initbufdescriptors(&fio, &p->desc);
    // ts_count keeps growing across calls on the same parser, so the count is taken here to report
    // only the timeslices of this buffer.
    const int64_t ts_before = st.ts_count;
    int little_endian = 0;
    size_t pos = 0;
    for (;;) {
        if (detectbyteorder(buf + pos, &fio) != VXPI_FIO_OK) return VXP_ES_ERROR;
        if (fio.eof) break;
        little_endian = fio.byteorder == 0 ? 1 : 0;
        // A frame whose sync word is present but whose bytes run out before
        // its end is the incomplete last frame of the buffer.
        if (fio.remaining < 6) {
            vxpi_fatal("Incomplete frame", k_src_api, __LINE__);
            // Returns the verdict of the timeslices completed so far, without a flush, so info
            // keeps its zeros.
            return verdict(st);
        }
        // The first 3 words (6 bytes) hold enough of the header for openframe to work out the
        // frame length in words.
        if (readfilein(3, 0, 0, buf + pos, &fio) != VXPI_FIO_OK) return VXP_ES_ERROR;
        p->desc.valid = 3;
        int words = 0;
        if (vxpi_fmi_openframe(p->fmi.get(), &p->desc, &words) != VXPI_FMI_OK) return VXP_ES_ERROR;
        // The remaining bytes must cover the other words - 3 words. A 768-word frame needs 1530
        // bytes; a words value below 3 turns into a huge unsigned value and also counts as
        // incomplete.
        if (static_cast<uint64_t>(words - 3) * 2u > fio.remaining) {
            vxpi_fatal("Incomplete frame", k_src_api, __LINE__);
            return verdict(st);
        }
        if (readfilein(words - 3, 3, 0, buf + pos + 6, &fio) != VXPI_FIO_OK) return VXP_ES_ERROR;
        p->desc.valid = static_cast<int16_t>(words);
        // CRC check and full unpack of the frame; a frame whose CRC fails as a
        // whole ends the buffer, as a request for its parameters would.
        int32_t crc = -1;
        // Only a full-frame CRC error (1) stops the buffer; a partial-frame error (2) goes on to
        // the analysis.
        if (vxpi_fmi_checkframe(p->fmi.get(), &p->desc, &crc) != VXPI_FMI_OK || crc == 1) return VXP_ES_ERROR;
        if (vxpi_dit_processframe(p->dit.get(), &p->req, &p->answer) != 0) {
            vxpi_fatal("Processing error in DIT subroutine", k_src_api, __LINE__);
            return VXP_ES_ERROR;
        }
        // When the frame completes a timeslice, the state's prev timeslice is printed. Positive
        // display codes are passed back to the caller.
        if (p->answer.ts_complete) {
            p->result = p->answer.result;
            const int rc = disp_printtsinfo(&p->disp, p->result->ts_count, &p->printed_index, &p->prev_printed,
                                            &p->result->prev, 0);
            if (rc > 0) return rc;
            if (p->result->prev.results[0] == 1 && p->disp.stop_on_failure) break;
        }
        fio.frame_count++;
        // Both the byte count and the read position advance by 2 * words, so the next pass begins
        // exactly at the next sync word.
        fio.bytes_consumed += 2 * words;
        vxpi_fmi_closeframe(p->fmi.get());
        pos += 2u * static_cast<size_t>(words);
    }
    // The flush closes the timeslice still open at the end of the buffer; only positive codes end
    // the call.
    const int frc = vxpi_dit_flush(p->dit.get(), &p->req, &p->answer);
    if (frc > 0) return frc;
    p->result = p->answer.result;
    if (info) {
        fill_summary(st, ts_before, info);
        info->little_endian = static_cast<uint32_t>(little_endian);
    }
    // Prints the final timeslice, then the file summary, before the verdict is returned.
    int rc = disp_printtsinfo(&p->disp, st.ts_count, &p->printed_index, &p->prev_printed, &st.prev, 0);
    if (rc > 0) return rc;
    rc = disp_printfilesummary(&p->disp, p->req.mode, &st);
    if (rc > 0) return rc;
    return verdict(st);
}

int vxp_syncframe_header(const uint8_t* data, size_t size, vxp_syncframe_t* frame)
{
    *frame = vxp_syncframe_t{};
    // Bytes 0..1 must hold the sync word, and byte 5 must exist because bsid is read from it.
    if (data == nullptr || size < 6 || data[0] != 0x0B || data[1] != 0x77) {
        return 1;
    }
    // bsid is the top five bits of byte 5.
    frame->bsid = data[5] >> 3;
    if (frame->bsid <= 8) {
        // syncinfo: crc1, fscod, frmsizecod.
        const uint32_t fscod = data[4] >> 6;
        const uint32_t frmsizecod = data[4] & 0x3F;
        // A fscod of 3 or a frmsizecod of 38 or more is rejected before either is used to index
        // the tables.
        if (fscod == 3 || frmsizecod >= 38) {
            return 1;
        }
        frame->frame_bytes = 2u * static_cast<uint32_t>(gbl_frmsizetab[fscod][frmsizecod]);
        // An AC-3 frame always holds 6 blocks of 256 samples.
        frame->samples = 1536;
        frame->sample_rate = static_cast<uint32_t>(gbl_sampratetab[fscod]);
        return 0;
    }
    // bsid 9, 10 and anything above 16 fall outside both layouts.
    if (frame->bsid < 11 || frame->bsid > 16) {
        return 1;
    }
    // strmtyp, substreamid, frmsiz, fscod, fscod2 or numblkscod.
    frame->strmtyp = data[2] >> 6;
    frame->substreamid = (data[2] >> 3) & 7;
    // frmsiz is 11 bits, the low 3 bits of byte 2 and all of byte 3, and counts words minus one.
    // With data[2] & 7 = 1 and data[3] = 0x7F this gives 383 + 1 = 384 words, or 768 bytes.
    frame->frame_bytes = 2u * ((((uint32_t(data[2]) & 7) << 8) | data[3]) + 1);
    const uint32_t fscod = data[4] >> 6;
    static const uint32_t k_blocks[4] = {1, 2, 3, 6};
    // With fscod 3, bits 5..4 of byte 4 carry fscod2 instead of numblkscod, the rate is half the
    // fscod2 table entry, and the frame always has 6 blocks.
    if (fscod == 3) {
        const uint32_t fscod2 = (data[4] >> 4) & 3;
        if (fscod2 == 3) {
            return 1;
        }
        frame->sample_rate = static_cast<uint32_t>(gbl_sampratetab[fscod2]) / 2;
        frame->samples = 256 * 6;
    } else {
        frame->sample_rate = static_cast<uint32_t>(gbl_sampratetab[fscod]);
        // numblkscod 0..3 maps to 1, 2, 3 or 6 blocks, so 256, 512, 768 or 1536 samples.
        frame->samples = 256 * k_blocks[(data[4] >> 4) & 3];
    }
    return 0;
}
