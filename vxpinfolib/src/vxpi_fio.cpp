// Frame input and frame interface.
#include "vxpi_fio.h"

#include <algorithm>
#include <cstring>

namespace {
// Source tags passed to vxpi_fatal together with __LINE__, so a failure report names both the unit
// and the check that failed.
constexpr const char* k_src_fio = "src/dit_fio";
constexpr const char* k_src_fmi = "src/fmi_api";

// Word i from bytes 2i and 2i + 1.
template <bool HighFirst>
inline uint16_t word_at(const uint8_t* src, int i)
{
    // Worked example with bytes 0x12, 0x34: HighFirst gives 0x1234 and low-first gives 0x3412. The
    // result is built arithmetically, so it does not depend on the host's own byte order.
    return HighFirst ? static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1])
                     : static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
}

// n words from 2n bytes in one pass; the fixed runs of 16 words become vector
// code (the pointers never overlap).
template <bool HighFirst>
void compose_words(uint16_t* __restrict dst, const uint8_t* __restrict src, int n)
{
    int i = 0;
    // Trace for n = 37: this loop covers words 0..31 in two runs of 16, and the tail loop below
    // writes words 32..36.
    for (; i + 16 <= n; i += 16) {
        for (int j = 0; j < 16; ++j) dst[i + j] = word_at<HighFirst>(src, i + j);
    }
    for (; i < n; ++i) dst[i] = word_at<HighFirst>(src, i);
}
}  // namespace

// ---------------------------------------------------------------------------
// Frame input
// ---------------------------------------------------------------------------
int16_t openfilebufs(uint64_t nbytes, vxpi_fio_t* fio)
{
    // Resets the input for a stream of nbytes. Setting byteorder to -1 lets detectbyteorder accept
    // either order on its first call without warning.
    fio->remaining = nbytes;
    fio->bytes_consumed = 0;
    fio->frame_count = 0;
    fio->eof = 0;
    fio->byteorder = -1;
    // Only the words written since the last clear can be other than zero.
    std::fill_n(fio->framebufs[0].begin(), fio->used_words, uint16_t{0});
    // After the clear, used_words starts again from zero, so readfilein can grow it and the next
    // open clears only that much.
    fio->used_words = 0;
    return VXPI_FIO_OK;
}

int16_t detectbyteorder(const uint8_t* src, vxpi_fio_t* fio)
{
    // An empty input is end of stream, not an error. The caller must check eof because the result
    // is still VXPI_FIO_OK.
    if (fio->remaining == 0) {
        fio->eof = 1;
        return VXPI_FIO_OK;
    }
    // A single leftover byte cannot hold the two-byte sync word, so this is a read error rather
    // than eof.
    if (fio->remaining < 2) {
        vxpi_fatal("Cannot read from input file", k_src_fio, __LINE__);
        return VXPI_FIO_ERR_READ;
    }
    // The first two bytes choose the order: 0x0B then 0x77 gives order 1, and the reverse gives
    // order 0. No bytes are consumed, and remaining is left unchanged.
    if (src[0] == 0x0B && src[1] == 0x77) {
        if (fio->byteorder != -1 && fio->byteorder != 1) vxpi_warning("FIO: Byte order status changed");
        fio->byteorder = 1;
    } else if (src[0] == 0x77 && src[1] == 0x0B) {
        if (fio->byteorder == 1) vxpi_warning("FIO: Byte order status changed");
        fio->byteorder = 0;
    } else {
        vxpi_fatal("Invalid syncword detected while detecting byte order", k_src_fio, __LINE__);
        return VXPI_FIO_ERR_SYNC;
    }
    return VXPI_FIO_OK;
}

int16_t initbufdescriptors(vxpi_fio_t* fio, vxpi_bufdesc_t* desc)
{
    // The descriptor always points at buffer 0. valid starts at 0, and the caller raises it as
    // words are read in.
    desc->words = fio->framebufs[0].data();
    desc->capacity = VXPI_FRAME_WORDS;
    desc->valid = 0;
    return VXPI_FIO_OK;
}

int16_t readfilein(int n, int offset, int bufidx, const uint8_t* src, vxpi_fio_t* fio)
{
    // Range checks on the request. For example, offset 2000 with n 100 reaches word 2100, which is
    // past the 2048-word buffer and is rejected before any byte is read.
    if (n < 0 || offset < 0 || bufidx < 0 || bufidx >= VXPI_NUM_FRAMEBUFS || offset + n > VXPI_FRAME_WORDS) {
        vxpi_fatal("Cannot read from input file", k_src_fio, __LINE__);
        return VXPI_FIO_ERR_READ;
    }
    const uint64_t need = 2u * static_cast<uint64_t>(n);
    // Fewer bytes than needed but more than zero means the input ends inside the words, which is
    // an error. Exactly zero means clean end of input: eof is set, nothing is written, and the
    // call still returns OK.
    if (fio->remaining < need) {
        if (fio->remaining > 0) {
            vxpi_fatal("Cannot read from input file", k_src_fio, __LINE__);
            return VXPI_FIO_ERR_READ;
        }
        fio->eof = 1;
        return VXPI_FIO_OK;
    }
    // Words are composed from their bytes, so the result is in host order on
    // any host: order 1 streams hold the high byte first.
    uint16_t* dst = fio->framebufs[bufidx].data() + offset;
    if (fio->byteorder == 1)
        compose_words<true>(dst, src, n);
    else
        compose_words<false>(dst, src, n);
    // Keeps the largest extent written so far, so that openfilebufs knows how many words to zero.
    // Neither src nor bytes_consumed is advanced here; only remaining drops, by 2n bytes.
    fio->used_words = std::max(fio->used_words, offset + n);
    fio->remaining -= need;
    return VXPI_FIO_OK;
}

// Swaps the two bytes of each of the n words in place, so 0x1234 becomes 0x3412. Running it twice
// restores the input.
int16_t performbyterev(int n, uint16_t* words)
{
    for (int i = 0; i < n; ++i) words[i] = static_cast<uint16_t>((words[i] << 8) | (words[i] >> 8));
    return VXPI_FIO_OK;
}

int16_t closefilebufs()
{
    return VXPI_FIO_OK;
}

// ---------------------------------------------------------------------------
// Frame interface
// ---------------------------------------------------------------------------
namespace {

// For bsid 11 and above, the size comes from the unpacked frame_words. Otherwise it comes from the
// 3 x 38 table, indexed by fscod and frmsizecod. Codes outside the table give 0, which the AUXDATA
// and ENCINFO cases reject.
int frame_size_of(const vxpi_bsi_t& bsi)
{
    if (bsi.bsid >= 11) return bsi.frame_words;
    if (bsi.fscod < 3 && bsi.frmsizecod < 38 && bsi.frmsizecod >= 0) return gbl_frmsizetab[bsi.fscod][bsi.frmsizecod];
    return 0;
}

// Reports the shortage with the caller's line number and returns the code that getframeparam
// passes on.
int16_t insufficient(int line)
{
    vxpi_fatal("Insufficient data in input frame buffer", k_src_fmi, line);
    return VXPI_FMI_ERR_WORDS;
}

}  // namespace

int16_t vxpi_fmi_query(uint32_t* size)
{
    *size = sizeof(vxpi_fmi_t);
    return VXPI_FMI_OK;
}

// Reads only enough to learn the frame size. It does not do the full unpack. Resetting crc_status
// to -1 makes the next vxpi_fmi_checkframe compute the CRC again, instead of reusing the previous
// frame's status. A negative valid count is clamped to 0.
int16_t vxpi_fmi_openframe(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int* frame_words)
{
    *frame_words = 0;
    fmi->crc_status = -1;
    fmi->frame = desc->words;
    fmi->frame_words = 0;
    bsid_frminit(&fmi->bsi);
    bsod_init(desc->words, static_cast<uint32_t>(std::max<int>(desc->valid, 0)), 0, &fmi->reader);
    const int rc = bsid_getfrmsize(&fmi->reader, &fmi->bsi, frame_words);
    // A bsid error is kept apart from other bitstream-information errors, so callers can tell an
    // unsupported stream from a damaged one.
    if (rc == VXPI_BSI_ERR_BSID) return VXPI_FMI_ERR_BSID;
    if (rc != 0) return VXPI_FMI_ERR_BSI;
    fmi->frame_words = *frame_words;
    return VXPI_FMI_OK;
}

int16_t vxpi_fmi_checkframe(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int32_t* crc_status)
{
    // The result is cached: once a status is known, later calls for the same open frame return it
    // without reading the buffer again.
    if (fmi->crc_status != -1) {
        *crc_status = fmi->crc_status;
        return VXPI_FMI_OK;
    }
    int16_t bsid = 0;
    const int brc = bsid_getbsid(desc->words, static_cast<uint32_t>(std::max<int>(desc->valid, 0)), 0, &bsid);
    if (brc == VXPI_BSI_ERR_SHORT) return insufficient(__LINE__);
    int size = 0;
    // For bsid 11..16, the size from openframe is used when there is one. Otherwise it comes from
    // an 11-bit field at bit 21, plus one; for example, a field value of 383 gives 384 words.
    if (bsid >= 11 && bsid <= 16) {
        size = fmi->frame_words;
        if (size <= 0) {
            bsod_reader_t p;
            bsod_init(desc->words, static_cast<uint32_t>(desc->valid), 21, &p);
            int16_t frmsiz = 0;
            bsod_unprj(&p, &frmsiz, 11);
            size = frmsiz + 1;
        }
        if (desc->valid < size) return insufficient(__LINE__);
        uint16_t rem = 0;
        // The CRC covers words 1 through size - 1, leaving out word 0. Any nonzero remainder marks
        // the whole frame as failed (status 1).
        crc_calcfwd(desc->words + 1, size - 1, &rem);
        fmi->crc_status = rem != 0 ? 1 : 0;
    } else if (bsid == 9 || bsid == 10) {
        return VXPI_FMI_ERR_BSID;
    } else if (bsid <= 8) {
        bsod_reader_t p;
        // For bsid 8 and below, a 2-bit fscod and a 6-bit frmsizecod are read from bit 32. fscod 3
        // and codes above 37 fall outside gbl_frmsizetab and are rejected before the lookup.
        bsod_init(desc->words, static_cast<uint32_t>(desc->valid), 32, &p);
        int16_t fscod = 0, frmsizecod = 0;
        bsod_unprj(&p, &fscod, 2);
        bsod_unprj(&p, &frmsizecod, 6);
        if (fscod == 3 || frmsizecod > 37) return VXPI_FMI_ERR_BSI;
        size = gbl_frmsizetab[fscod][frmsizecod];
        if (desc->valid < size) return insufficient(__LINE__);
        const int rc = crc_chkvxfrm(size, desc->words);
        // Maps the CRC checker's result: 0 means fine, VXPI_CRC_ERR_FIRST gives status 1, and any
        // other failure gives status 2.
        fmi->crc_status = rc == 0 ? 0 : (rc == VXPI_CRC_ERR_FIRST ? 1 : 2);
    } else {
        return VXPI_FMI_ERR_BSID;
    }
    fmi->frame_words = size;
    // The unpack is limited to the frame's own words.
    bsod_init(desc->words, static_cast<uint32_t>(size), 0, &fmi->reader);
    const int rc = bsid_unp(&fmi->reader, &fmi->bsi);
    // If the unpack fails, the cached status is cleared, so a later call checks the frame again
    // rather than returning a status whose bsi was never filled.
    if (rc == VXPI_BSI_ERR_BSID) {
        fmi->crc_status = -1;
        return VXPI_FMI_ERR_BSID;
    }
    if (rc != 0) {
        fmi->crc_status = -1;
        return VXPI_FMI_ERR_BSI;
    }
    *crc_status = fmi->crc_status;
    return VXPI_FMI_OK;
}

int16_t vxpi_fmi_getframeparam(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int type, vxpi_paramgroup_t* group,
                               int32_t* crc_status)
{
    // Checks the frame first, then fills the group. The group is filled even when the call returns
    // VXPI_FMI_ERR_CRC.
    const int16_t crc = vxpi_fmi_checkframe(fmi, desc, crc_status);
    if (crc != VXPI_FMI_OK) return crc;
    const int16_t rc = getparamval(desc, &fmi->bsi, type, group);
    if (rc != VXPI_FMI_OK) return rc;
    // Status 1 fails every parameter type. Status 2 fails only AUXDATA, and ENCINFO for bsid 11
    // and above; both of these read bits located from the frame's end.
    if (fmi->crc_status == 1) return VXPI_FMI_ERR_CRC;
    if (fmi->crc_status == 2 && type == VXPI_PARAM_AUXDATA) return VXPI_FMI_ERR_CRC;
    if (fmi->crc_status == 2 && type == VXPI_PARAM_ENCINFO && fmi->bsi.bsid >= 11) return VXPI_FMI_ERR_CRC;
    return VXPI_FMI_OK;
}

// Clears only the frame pointer. The cached crc_status, bsi and frame_words stay until the next
// openframe resets them.
int16_t vxpi_fmi_closeframe(vxpi_fmi_t* fmi)
{
    fmi->frame = nullptr;
    return VXPI_FMI_OK;
}

int16_t getparamval(const vxpi_bufdesc_t* desc, const vxpi_bsi_t* bsi, int type, vxpi_paramgroup_t* group)
{
    // Each call starts from an empty, zeroed group, and put() appends values in the order listed
    // for the type.
    group->count = 0;
    std::memset(group->val, 0, sizeof(group->val));
    auto put = [group](int v) { group->val[group->count++] = static_cast<int16_t>(v); };
    switch (type) {
    case VXPI_PARAM_INFO:
        put(bsi->bsid);
        // fscod 3 has no table entry, so the sample rate reads as 0.
        put(bsi->fscod < 3 ? gbl_sampratetab[bsi->fscod] : 0);
        put(bsi->strmtyp);
        put(bsi->substreamid);
        put(bsi->blocks);
        put(bsi->acmod);
        put(bsi->lfeon);
        return VXPI_FMI_OK;
    case VXPI_PARAM_MIXING:
        put(bsi->dmixmod);
        put(bsi->cmixlev);
        put(bsi->surmixlev);
        put(bsi->ltrtcmixlev);
        put(bsi->ltrtsurmixlev);
        put(bsi->lorocmixlev);
        put(bsi->lorosurmixlev);
        // When a scale's enable flag is clear, the value put is 51 for program scales, -1 for the
        // extended scales (and for aux scales when addche is clear), and 0 for pan info.
        put(bsi->pgmscle[0] ? bsi->pgmscl[0] : 51);
        put(bsi->pgmscle[1] ? bsi->pgmscl[1] : 51);
        put(bsi->extpgmscle ? bsi->extpgmscl : 51);
        put(bsi->paninfoe[0] ? bsi->paninfo[0] : 0);
        put(bsi->paninfoe[1] ? bsi->paninfo[1] : 0);
        put(bsi->paninfoe[0] ? bsi->panmean[0] : 0);
        put(bsi->paninfoe[1] ? bsi->panmean[1] : 0);
        put(bsi->lfemixlevcod);
        put(bsi->premixcmpsel);
        put(bsi->drcsrc);
        put(bsi->premixcmpscl);
        put(bsi->extpgmlscle ? bsi->extpgmlscl : -1);
        put(bsi->extpgmcscle ? bsi->extpgmcscl : -1);
        put(bsi->extpgmrscle ? bsi->extpgmrscl : -1);
        put(bsi->extpgmlsscle ? bsi->extpgmlsscl : -1);
        put(bsi->extpgmrsscle ? bsi->extpgmrsscl : -1);
        put(bsi->extpgmlfescle ? bsi->extpgmlfescl : -1);
        put(bsi->dmixscle ? bsi->dmixscl : -1);
        put(bsi->addche && bsi->extpgmaux1scle ? bsi->extpgmaux1scl : -1);
        put(bsi->addche && bsi->extpgmaux2scle ? bsi->extpgmaux2scl : -1);
        return VXPI_FMI_OK;
    case VXPI_PARAM_PRODUCTION:
        put(bsi->bsmod);
        put(bsi->copyrightb);
        put(bsi->origbs);
        put(bsi->dsurmod);
        put(bsi->dsurexmod);
        put(bsi->dheadphonmod);
        put(bsi->langcod[0]);
        put(bsi->langcod[1]);
        put(bsi->audprodie[0]);
        put(bsi->roomtyp[0]);
        put(bsi->mixlevel[0]);
        put(bsi->adconvtyp[0]);
        put(bsi->audprodie[1]);
        put(bsi->roomtyp[1]);
        put(bsi->mixlevel[1]);
        put(bsi->adconvtyp[1]);
        put(bsi->sourcefscod);
        return VXPI_FMI_OK;
    case VXPI_PARAM_DIALNORM:
        put(bsi->dialnorm[0]);
        put(bsi->dialnorm[1]);
        return VXPI_FMI_OK;
    case VXPI_PARAM_COMPR:
        put(bsi->compre[0]);
        put(bsi->compre[0] ? bsi->compr[0] : 0);
        put(bsi->compre[1]);
        put(bsi->compre[1] ? bsi->compr[1] : 0);
        return VXPI_FMI_OK;
    case VXPI_PARAM_CHANMAP:
        // A channel map exists only in frames with strmtyp 1; every other frame reports it as
        // absent.
        if (bsi->strmtyp != 1) return VXPI_FMI_ERR_ABSENT;
        put(static_cast<int16_t>(bsi->chanmap));
        return VXPI_FMI_OK;
    case VXPI_PARAM_CONVSYNC:
        put(bsi->convsync);
        return VXPI_FMI_OK;
    case VXPI_PARAM_BLKID:
        put(bsi->blkid);
        put(bsi->frmsizecod);
        return VXPI_FMI_OK;
    case VXPI_PARAM_TIMECODE: {
        group->count = 5;
        if (bsi->bsid > 8 || bsi->bsid == 6 || (!bsi->timecod1e && !bsi->timecod2e)) return VXPI_FMI_ERR_ABSENT;
        const int t1 = bsi->timecod1e ? bsi->timecod1 : 0;
        const int t2 = bsi->timecod2e ? bsi->timecod2 : 0;
        group->count = 0;
        // Worked example with both enable flags set, timecod1 = 1234 and timecod2 = 3000. The six
        // values are 3, 2, 26, 17, 14 and 56, where 17 = (1234 & 7) * 8 + (3000 >> 11 & 7) = 2 * 8
        // + 1.
        put((bsi->timecod1e ? 1 : 0) | (bsi->timecod2e ? 2 : 0));
        put((t1 >> 9) & 0x1F);
        put((t1 >> 3) & 0x3F);
        put((t1 & 0x7) * 8 + ((t2 >> 11) & 0x7));
        put((t2 >> 6) & 0x1F);
        put(t2 & 0x3F);
        return VXPI_FMI_OK;
    }
    case VXPI_PARAM_ADDBSI:
        if (!bsi->addbsie) return VXPI_FMI_ERR_ABSENT;
        // The byte count comes first, then the bytes. For example, addbsil = 2 puts 3 followed by
        // addbsi[0..2].
        put(bsi->addbsil + 1);
        for (int i = 0; i <= bsi->addbsil; ++i) put(bsi->addbsi[i]);
        return VXPI_FMI_OK;
    case VXPI_PARAM_AUXDATA: {
        const int size = frame_size_of(*bsi);
        if (desc->valid < size || size <= 0) return VXPI_FMI_ERR_WORDS;
        bsod_reader_t r;
        // The reader starts at bit size * 16, the end of the frame, and axvx_unp locates the aux
        // data from there.
        bsod_init(desc->words, static_cast<uint32_t>(size), static_cast<uint32_t>(size) * 16u, &r);
        vxpi_auxdata_t aux;
        axvx_unp(&r, &aux);
        if (aux.invalid) return VXPI_FMI_ERR_WORDS;
        // auxdatal is stored before the presence check, so on VXPI_FMI_ERR_ABSENT the group still
        // holds a count of 1 with that value.
        put(aux.auxdatal);
        if (!aux.auxdatae) return VXPI_FMI_ERR_ABSENT;
        bsod_init(desc->words, static_cast<uint32_t>(size), static_cast<uint32_t>(aux.start_bit), &r);
        // Reads auxdatal bits in 16-bit steps, one value per step. For example, 40 bits take reads
        // of 16, 16 and 8 bits, which gives 3 values after the length.
        for (int left = aux.auxdatal; left > 0; left -= 16) {
            int16_t w = 0;
            bsod_unplj(&r, &w, left >= 16 ? 16 : left);
            put(w);
        }
        return VXPI_FMI_OK;
    }
    case VXPI_PARAM_ENCINFO: {
        if (bsi->bsid >= 11) {
            const int size = frame_size_of(*bsi);
            if (desc->valid < size || size < 2) return VXPI_FMI_ERR_WORDS;
            bsod_reader_t r;
            // For bsid 11 and above, the single bit sits 17 bits before the frame's end. With size
            // 384, that is bit 384 * 16 - 17 = 6127.
            bsod_init(desc->words, static_cast<uint32_t>(size), static_cast<uint32_t>(size) * 16u - 17u, &r);
            int16_t bit = 0;
            bsod_unprj(&r, &bit, 1);
            put(bit);
            return VXPI_FMI_OK;
        }
        // For older streams, the value comes from the unpacked bsi, and only bsid 6 with xbsi2e
        // set carries it; every other case is absent.
        if (bsi->bsid == 6 && bsi->xbsi2e) {
            put(bsi->encinfo);
            return VXPI_FMI_OK;
        }
        return VXPI_FMI_ERR_ABSENT;
    }
    default:
        return VXPI_FMI_ERR_TYPE;
    }
}
