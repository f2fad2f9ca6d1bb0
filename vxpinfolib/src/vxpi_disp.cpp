// Information display.
#include "vxpi_disp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util.h"

namespace {

// Indexed through idx(), so a stream type outside 0 to 3 shows as the last entry, "Reserved"; the
// other four-entry tables below that go through idx() fall back to their last entry the same way.
const char* const strmtyptext[4] = {"Independent", "Dependent", "Transcoded", "Reserved"};
const char* const fscodtext[4] = {"48 kHz", "44.1 kHz", "32 kHz", "Reserved"};
const char* const sourcefscodtext[2] = {"fscod", "twice fscod"};
const char* const numblkscodtext[4] = {"1 block per syncframe", "2 blocks per syncframe", "3 blocks per syncframe",
                                       "6 blocks per syncframe"};
const char* const acmodtext[8] = {"1+1, channel ordering: ch1, ch2", "1/0, channel ordering: C",
                                  "2/0, channel ordering: L, R",     "3/0, channel ordering: L, C, R",
                                  "2/1, channel ordering: L, R, S",  "3/1, channel ordering: L, C, R, S",
                                  "2/2, channel ordering: L, R, ls, rs", "3/2, channel ordering: L, C, R, ls, rs"};
// Nine texts for an eight-value field: entry 8 is reached only through the bsmod 7 and acmod 2 or
// more rule in disp_printbsi.
const char* const bsmodtext[9] = {"complete main", "music and effects", "visually impaired",
                                  "hearing impaired", "dialogue", "commentary",
                                  "emergency", "voice over", "karaoke"};
// Entry i names the channel map bit tested with 0x8000 >> i, so entry 0 belongs to the most
// significant bit; for example chanmap 0xA000 lists "Left, Right".
const char* const chanmaptext[16] = {"Left", "Center", "Right", "Left Surround", "Right Surround", "Lc/Rc pair",
                                     "Lrs/Rrs pair", "Cs", "Ts", "Lsd/Rsd pair", "Lw/Rw pair", "Lvh/Rvh pair",
                                     "Cvh", "Reserved", "LFE2", "LFE"};
const char* const cmixlevtext[4] = {"-3.0 dB", "-4.5 dB", "-6.0 dB", "reserved"};
const char* const surmixlevtext[4] = {"-3.0 dB", "-6.0 dB", "-inf dB", "reserved"};
const char* const dsurmodtext[4] = {"not indicated", "not Velor Surround encoded", "Velor Surround encoded", "reserved"};
const char* const dsurexmodtext[4] = {"not indicated", "not Velor Surround EX encoded", "Velor Surround EX encoded",
                                      "reserved"};
const char* const dheadphonmodtext[4] = {"not indicated", "not Velor Headphone encoded", "Velor Headphone encoded",
                                         "reserved"};
const char* const existstext[2] = {"does not exist", "exists"};
const char* const roomtyptext[4] = {"not indicated", "large room, X curve", "small room, flat", "reserved"};
const char* const copyrightbtext[2] = {"not indicated as copyrighted", "indicated as copyrighted"};
const char* const origbstext[2] = {"copy of another bitstream", "original bitstream"};
const char* const dmixmodtext[4] = {"not indicated", "Lt/Rt", "Lo/Ro", "reserved"};
// Indexed with the code masked to three bits, so any stored value picks one of the eight texts
// without a range check.
const char* const lxrxmixlevtext[8] = {"+3.0 dB", "+1.5 dB", "0.0 dB", "-1.5 dB", "-3.0 dB", "-4.5 dB", "-6.0 dB",
                                       "-inf dB"};
const char* const lxrxsurmixlevtext[8] = {"reserved", "reserved", "reserved", "-1.5dB", "-3.0 dB", "-4.5 dB",
                                          "-6.0 dB", "-inf dB"};
const char* const mixdeftext[4] = {"No additional bits", "5 bits reserved", "12 bits reserved",
                                   "16-264 bits reserved by mixdeflen"};
const char* const adconvtyptext[2] = {"standard", "HDCD encoded"};
const char* const onofftext[2] = {"Off", "On"};
// Indexed with the code masked to four bits.
const char* const extpgmxscltext[16] = {"-1 dB",  "-2 dB",  "-3 dB",  "-4 dB",  "-5 dB",  "-6 dB",
                                        "-8 dB",  "-10 dB", "-12 dB", "-14 dB", "-16 dB", "-19 dB",
                                        "-22 dB", "-25 dB", "-28 dB", "-infinity (mute)"};
// Indexed with premixcmpscl masked to three bits; printed as a plain number.
const int premixcmpscltext[8] = {0, 18, 37, 55, 73, 91, 110, 128};
// Heavy compression gain is the sum of one entry here, picked by the high nibble of the 8-bit
// compr code, and one entry of comprlsbvals, picked by the low nibble: code 0x12 gives 12.04 +
// (-5.25) = 6.79 dB.
const float comprmsbvals[16] = {6.02f,   12.04f,  18.06f,  24.08f,  30.10f,  36.12f, 42.14f, 48.16f,
                                -42.14f, -36.12f, -30.10f, -24.08f, -18.06f, -12.04f, -6.02f, 0.0f};
const float comprlsbvals[16] = {-6.02f, -5.64f, -5.25f, -4.87f, -4.49f, -4.11f, -3.72f, -3.34f,
                                -2.96f, -2.58f, -2.19f, -1.81f, -1.43f, -1.05f, -0.66f, -0.28f};

// Every printed line of a frame with a CRC error ends in " (?)", which tells the reader that the
// value may be corrupt.
const char* eol(int crcerr) { return crcerr ? " (?)\n" : "\n"; }

// One indented line: "name: 0x%04hX" plus an optional explanation.
void fld(int crcerr, const char* name, int value, const char* fmt = nullptr, ...)
{
    // The cast to unsigned short makes negative values print as their 16-bit pattern, so -1 prints
    // 0xFFFF.
    report_printf("            %s: 0x%04hX", name, static_cast<unsigned short>(value));
    // The explanation, when given, is a printf format with its own arguments, passed on through
    // the va_list; without it the line holds the hex value alone.
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        report_vprintf(fmt, ap);
        va_end(ap);
    }
    report_printf("%s", eol(crcerr));
}

// Prints a value that the frame did not carry, marked as a default, at the same indentation as
// fld().
void deflt(int crcerr, const char* text)
{
    report_printf("            %s (default, not in bitstream)%s", text, eol(crcerr));
}

// Clamps a table index: values below 0 or at n and above become n - 1, so idx(5, 4) is 3 and a
// table lookup never leaves its array.
int idx(int v, int n) { return v >= 0 && v < n ? v : n - 1; }

// The code counts down from +10 dB: code 0 prints "+10.0 dB", code 15 prints "-5.0 dB".
void lfemixlev_text(char* buf, size_t n, int v) { std::snprintf(buf, n, "%+d.0 dB", 10 - v); }
// Zero or less prints "Mute"; otherwise the code is taken relative to 51, so 51 prints "+0 dB" and
// 63 prints "+12 dB".
void pgmscl_text(char* buf, size_t n, int v)
{
    if (v <= 0)
        std::snprintf(buf, n, "Mute");
    else
        std::snprintf(buf, n, "%+d dB", v - 51);
}

// Only the first entry of the results array is read to decide whether the timeslice has failures.
bool has_failures(const int8_t* r) { return r[0] == 1; }

// The status of result code k sits at r[k + 1], so code 51 is read from r[52]; matching codes
// print as "    051 - text" with the text from disp_geterrstring().
void print_codes(const int8_t* r, bool with_warnings)
{
    // Most calls have nothing to print: find that out with a fast search.
    const size_t n = VXPI_NUM_RESULTS - 52;
    // The search covers r[52] through the last entry, the same entries the loop reads; when no
    // failure and no wanted warning is there, nothing is printed.
    if (!std::memchr(r + 52, VXPI_ST_FAIL, n) && !(with_warnings && std::memchr(r + 52, VXPI_ST_WARN, n))) return;
    for (int k = 51; k < VXPI_NUM_RESULTS - 1; ++k) {
        const int8_t s = r[k + 1];
        if (s == VXPI_ST_FAIL || (with_warnings && s == VXPI_ST_WARN)) report_printf("    %03d - %s\n", k, disp_geterrstring(k));
    }
}

// Two frame records count as different when any listed field differs, except the word count, which
// may differ by one: 1536 and 1537 match, 1536 and 1538 do not.
bool frames_differ(const vxpi_frame_info_t& a, const vxpi_frame_info_t& b)
{
    auto off = [](int x, int y) { return x - y > 1 || y - x > 1; };
    return a.present != b.present || a.bsid != b.bsid || a.strmtyp != b.strmtyp || a.substreamid != b.substreamid ||
           a.blocks != b.blocks || a.nchans != b.nchans || a.acmod != b.acmod || a.samplerate != b.samplerate ||
           off(a.words, b.words);
}

}  // namespace

// Indexed by channel location; disp_printfrminfo puts the LFE flag at index 15. Each name fits in
// 16 chars including its terminator.
const char disp_channames[16][16] = {"L",  "C",      "R",      "Ls",       "Rs",        "Lc, Rc", "Lrs, Rrs", "Cs",
                                     "Ts", "Lsd, Rsd", "Lw, Rw", "Lvh, Rvh", "Cvh", "Reserved!", "LFE2", "LFE"};
const char disp_acmod_txt[8][16] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};

// Codes 51 up to 51 + VXPI_NUM_ERRSTRINGS - 1 map to disp_errstrings[code - 51]; any other code
// gets an empty string.
const char* disp_geterrstring(int code)
{
    if (code < 51 || code >= 51 + VXPI_NUM_ERRSTRINGS) return "";
    return disp_errstrings[code - 51];
}

// Writes no newline; each caller adds its own line end. Status values other than 0, 1 and 2 print
// "Unknown".
int disp_printstatus(int32_t crc_status)
{
    switch (crc_status) {
    case 0: report_printf("%s", "No CRC errors"); break;
    case 1: report_printf("%s", "Full frame CRC error exists (information may be corrupt!)"); break;
    case 2: report_printf("%s", "Partial frame CRC error exists (information may be corrupt!)"); break;
    default: report_printf("%s", "Unknown"); break;
    }
    return 0;
}

// Takes 16 flags indexed like disp_channames and prints the names of the nonzero ones in brackets,
// e.g. flags 0 and 2 set give "[L, R]"; no flags give "[]".
int disp_printchans(const int16_t* present)
{
    report_printf("%s", "[");
    bool first = true;
    for (int i = 0; i < 16; ++i) {
        if (!present[i]) continue;
        report_printf("%s%s", first ? "" : ", ", disp_channames[i]);
        first = false;
    }
    report_printf("%s", "]");
    return 0;
}

// Compares the last printed timeslice with the current one and returns the first change found, by
// category: 1 program data, 2 program count or independent frames, 3 dependent frames, 5 bitstream
// information, 7 encoder information, 4 result codes, 0 none. disp_printtsinfo only tests for
// zero.
int disp_new_ts(uint16_t flags, const vxpi_timeslice_t* prev, const vxpi_timeslice_t* cur)
{
    if (flags & VXPI_DISP_PROGRAM) {
        // With program display on, a change in the number of programs counts as a program change;
        // without it, the change is still caught at the else branch and reported as 2.
        if (prev->num_programs != cur->num_programs) return 1;
        for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
            const vxpi_program_t& a = prev->programs[i];
            const vxpi_program_t& b = cur->programs[i];
            // Word counts may drift by one between timeslices without counting as a change, as in
            // frames_differ().
            if (a.num_deps != b.num_deps || a.words - b.words > 1 || b.words - a.words > 1 ||
                a.total_chans != b.total_chans || a.lfe_chans != b.lfe_chans || a.crc_status != b.crc_status)
                return 1;
        }
    } else if (prev->num_programs != cur->num_programs) {
        return 2;
    }
    if (flags & VXPI_DISP_INDEP)
        for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i)
            if (frames_differ(prev->programs[i].indep, cur->programs[i].indep)) return 2;
    if (flags & VXPI_DISP_DEP)
        for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i)
            for (int k = 0; k < VXPI_MAX_DEPS; ++k)
                if (frames_differ(prev->programs[i].dep[k], cur->programs[i].dep[k])) return 3;
    if (flags & VXPI_DISP_BSI)
        for (int i = 0; i < VXPI_MAX_PROGRAMS; ++i) {
            // The bitstream information records are compared field by field through their
            // defaulted operator==, so any field change, addbsi bytes included, counts.
            if (!(prev->programs[i].indep.bsi == cur->programs[i].indep.bsi)) return 5;
            for (int k = 0; k < VXPI_MAX_DEPS; ++k)
                if (!(prev->programs[i].dep[k].bsi == cur->programs[i].dep[k].bsi)) return 5;
        }
    // The frame records carry no auxiliary data; a frame has encoder
    // information when its Annex D xbsi2 block is present.
    if (flags & VXPI_DISP_ENCINFO)
        for (const vxpi_program_t& p : cur->programs)
            if (p.indep.present && p.indep.bsi.bsid == 6 && p.indep.bsi.xbsi2e) return 7;
    // Checked last, so a change found by a display flag above is reported ahead of a result code
    // change.
    if (std::memcmp(prev->results, cur->results, sizeof(cur->results)) != 0) return 4;
    return 0;
}

// Prints the bit count and then the words eight to a line, each line opening with "0x". With no
// bits or no words only the count is printed, which is all that disp_printfrminfo's call with 0
// and nullptr produces.
int disp_printauxdata(int nbits, const uint16_t* words, int nwords, int crcerr)
{
    report_printf("            Number of Auxdata bits: %d\n", nbits);
    if (nbits <= 0 || !words) return 0;
    report_printf("%s", "            Auxdata:");
    for (int i = 0; i < nwords; ++i) {
        if (i % 8 == 0) report_printf("%s", "\n              0x");
        report_printf("%04hX ", static_cast<unsigned short>(words[i]));
    }
    report_printf("%s", eol(crcerr));
    return 0;
}

int disp_printencinfo(int present, int value, int crcerr)
{
    // The encoder information value is shown as 0 or 1, whatever nonzero value it holds.
    if (present)
        report_printf("            Encinfo: %d%s", value ? 1 : 0, eol(crcerr));
    else
        report_printf("            No Encinfo information exists%s", eol(crcerr));
    return 0;
}

int disp_printfrminfo(uint16_t flags, const vxpi_frame_info_t* f)
{
    // Both CRC error states, full and partial, mark every line of this frame with " (?)".
    const int ce = (f->crc_status == 1 || f->crc_status == 2) ? 1 : 0;
    const char* e = eol(ce);
    if (flags & (VXPI_DISP_INDEP | VXPI_DISP_DEP)) {
        // Dependent frames (strmtyp 1) add the converter sync and channel map lines, and take
        // their channel list from chanloc instead of the coding mode table.
        const bool dep = f->strmtyp == 1;
        // The bsid range picks the label: 11 to 16 one family, 8 or less the other, any other
        // value no label.
        const char* kind = f->bsid >= 11 && f->bsid <= 16 ? " (Velor Redurur Idov)" : (f->bsid <= 8 ? " (Velor Digital)" : "");
        report_printf("            BSID: %d%s%s", f->bsid, kind, e);
        // Only stream types 2 and 3 get a line; independent and dependent types are implied by the
        // section heading.
        if (f->strmtyp >= 2) report_printf("            Stream type: %s%s", f->strmtyp == 2 ? "Transcoded" : "Reserved", e);
        report_printf("            Substream ID: %d%s", f->substreamid, e);
        if (dep) report_printf("            Converter sync flag: %s%s", f->convsync ? "Yes" : "No", e);
        report_printf("            Number of blocks per frame: %d%s", f->blocks, e);
        // Printed as full-bandwidth channels dot LFE, so five channels with lfeon set show as
        // "5.1".
        report_printf("            Number of coded channels: %d.%d%s", f->nfchans, f->lfeon, e);
        report_printf("            Audio coding mode: %s%s", disp_acmod_txt[f->acmod & 7], e);
        report_printf("            LFE on: %s%s", f->lfeon ? "Yes" : "No", e);
        int16_t chans[16] = {};
        if (dep) {
            for (int i = 0; i < 16; ++i) chans[i] = f->chanloc[i];
        } else {
            // Independent frames mark channel slots from row acmod of gbl_chantab, reading at most
            // nchans and at most six entries; location 5 goes to slot 15, the LFE, and only when
            // lfeon is set, and negative locations are skipped.
            for (int i = 0; i < f->nchans && i < 6; ++i) {
                const int loc = gbl_chantab[f->acmod & 7][i];
                if (loc == 5)
                    chans[15] = f->lfeon;
                else if (loc >= 0)
                    chans[loc] = 1;
            }
        }
        report_printf("%s", "            Coded channels: ");
        disp_printchans(chans);
        report_printf("%s", e);
        report_printf("            Source sample rate: %d Hz%s", f->source_samplerate, e);
        report_printf("            Double source sample rate: %s%s", f->bsi.sourcefscod ? "Yes" : "No", e);
        if (dep) report_printf("            Channel map: 0x%04hX%s", static_cast<unsigned short>(f->chanmap), e);
        report_printf("            Number of 16b words in frame (+/-1): %d%s", f->words, e);
        report_printf("            Data rate: %2.1f kbps%s", static_cast<double>(f->data_rate), e);
        report_printf("%s", "            Frame status: ");
        disp_printstatus(f->crc_status);
        report_printf("%s", e);
    }
    // The bitstream information, auxiliary data and encoder information sections depend only on
    // their own flags, not on the independent or dependent flags tested above.
    if (flags & VXPI_DISP_BSI) disp_printbsi(&f->bsi, ce);
    if (flags & VXPI_DISP_AUX) disp_printauxdata(0, nullptr, 0, ce);
    // Encoder information counts as present only for a bsid 6 frame with its xbsi2 block present.
    if (flags & VXPI_DISP_ENCINFO) disp_printencinfo(f->bsi.bsid == 6 && f->bsi.xbsi2e, f->bsi.encinfo, ce);
    return 0;
}

// Prints the fields of one record, one fld() line each, with only the fields that apply to its
// bsid, stream type and coding mode; an unsupported bsid prints one line and nothing else.
int disp_printbsi(const vxpi_bsi_t* b, int ce)
{
    char buf[32];
    if (b->bsid >= 11 && b->bsid <= 16) {
        report_printf("        Velor Redurur Idov Bitstream Information:%s", eol(ce));
    } else if (b->bsid >= 0 && b->bsid <= 8) {
        report_printf("        Velor Digital Bitstream Information:%s", eol(ce));
        if (b->bsid == 6) report_printf("        Annex D Information:%s", eol(ce));
    } else {
        report_printf("        BSID not supported, bit stream information not available.%s", eol(ce));
        return 0;
    }
    // At this point bsid is 0 to 8 or 11 to 16, so 11 and above means E-AC-3.
    const bool eac3 = b->bsid >= 11;
    const int acmod = b->acmod & 7;
    fld(ce, "syncword", b->syncword, " (Synchronization word)");
    if (eac3) {
        fld(ce, "strmtyp", b->strmtyp, " (Stream type: %s)", strmtyptext[idx(b->strmtyp, 4)]);
        fld(ce, "substreamid", b->substreamid, " (Substream ID: %d)", b->substreamid);
        // frame_words holds frmsiz + 1, so one is taken off to show the coded field: a 768-word
        // frame shows frmsiz 0x02FF.
        fld(ce, "frmsiz", b->frame_words - 1, " (Frame size: %d words)", b->frame_words);
        fld(ce, "fscod", b->fscod, " (Sample rate code: %s)", fscodtext[idx(b->fscod, 4)]);
        fld(ce, "numblkscod", b->numblkscod, " (%s)", numblkscodtext[idx(b->numblkscod, 4)]);
    } else {
        fld(ce, "crc1", b->crc1, " (CRC of the first 5/8 of the frame)");
        fld(ce, "fscod", b->fscod, " (Sample rate code: %s)", fscodtext[idx(b->fscod, 4)]);
        fld(ce, "frmsizecod", b->frmsizecod, " (Frame size code)");
    }
    fld(ce, "bsid", b->bsid, " (Bitstream identification)");
    // E-AC-3 carries bsmod only with informational metadata, so without infomdate the default is
    // printed instead.
    if (!eac3 || b->infomdate) {
        // bsmod 7 reads as karaoke when there are two or more channels (acmod 2 and up) and as
        // voice over otherwise.
        const int bm = (b->bsmod == 7 && acmod >= 2) ? 8 : idx(b->bsmod, 8);
        fld(ce, "bsmod", b->bsmod, " (Bitstream mode: %s)", bsmodtext[bm]);
    } else {
        deflt(ce, "Bitstream mode: complete main");
    }
    fld(ce, "acmod", b->acmod, " (Audio coding mode: %s)", acmodtext[acmod]);
    // cmixlev applies when acmod is 3, 5 or 7 (odd but not mono), surmixlev when bit 2 of acmod is
    // set (4 to 7), and dsurmod only for 2/0.
    if ((acmod & 1) && acmod != 1) fld(ce, "cmixlev", b->cmixlev, " (Center mix level: %s)", cmixlevtext[idx(b->cmixlev, 4)]);
    if (acmod & 4) fld(ce, "surmixlev", b->surmixlev, " (Surround mix level: %s)", surmixlevtext[idx(b->surmixlev, 4)]);
    if (acmod == 2) fld(ce, "dsurmod", b->dsurmod, " (Surround mode: %s)", dsurmodtext[idx(b->dsurmod, 4)]);
    fld(ce, "lfeon", b->lfeon, " (Low frequency effects channel: %s)", onofftext[b->lfeon ? 1 : 0]);
    // Capped at two programs to stay inside the two-entry per-program arrays.
    for (int p = 0; p < b->programs && p < 2; ++p) {
        fld(ce, "dialnorm", b->dialnorm[p], " (Dialog Normalization: -%ddB)", b->dialnorm[p]);
        fld(ce, "compre", b->compre[p], " (Heavy compression: %s)", existstext[b->compre[p] ? 1 : 0]);
        if (b->compre[p]) {
            // The unsigned cast keeps the top byte from sign extending: compr 0xEF00 gives code
            // 0xEF, that is -6.02 + (-0.28) = -6.30 dB.
            const int c = static_cast<uint16_t>(b->compr[p]) >> 8;
            fld(ce, "compr", c, " (Heavy Compression: %fdB)",
                static_cast<double>(comprmsbvals[c >> 4] + comprlsbvals[c & 15]));
        }
        if (!eac3) {
            fld(ce, "langcode", b->langcode[p], " (Language code: %s)", existstext[b->langcode[p] ? 1 : 0]);
            if (b->langcode[p]) fld(ce, "langcod", b->langcod[p]);
        }
        if (!eac3 || b->infomdate) {
            fld(ce, "audprodie", b->audprodie[p], " (Audio production information: %s)", existstext[b->audprodie[p] ? 1 : 0]);
        }
        if (b->audprodie[p]) {
            // The mix level code is an offset from 80 dB SPL: code 25 shows 105 dB SPL, the value
            // printed as the default when the block is absent.
            fld(ce, "mixlevel", b->mixlevel[p], " (Mix level: %ddB SPL)", 80 + b->mixlevel[p]);
            fld(ce, "roomtyp", b->roomtyp[p], " (Room type: %s)", roomtyptext[idx(b->roomtyp[p], 4)]);
            if (eac3) fld(ce, "adconvtyp", b->adconvtyp[p], " (A/D converter type: %s)", adconvtyptext[b->adconvtyp[p] ? 1 : 0]);
        } else {
            deflt(ce, "Mix level: 105dB SPL");
            deflt(ce, "Room type: not indicated");
        }
    }
    if (eac3 && b->strmtyp == 1) {
        fld(ce, "chanmape", b->chanmape, " (Custom channel map: %s)", existstext[b->chanmape ? 1 : 0]);
        // Printed by hand instead of through fld() because the explanation lists one name per set
        // bit, most significant bit first.
        report_printf("            chanmap: 0x%04hX (", static_cast<unsigned short>(b->chanmap));
        bool first = true;
        for (int i = 0; i < 16; ++i)
            if (b->chanmap & (0x8000u >> i)) {
                report_printf("%s%s", first ? "" : ", ", chanmaptext[i]);
                first = false;
            }
        report_printf(")%s", eol(ce));
    }
    if (eac3) fld(ce, "mixmdate", b->mixmdate, " (Mixing metadata: %s)", existstext[b->mixmdate ? 1 : 0]);
    // The downmix mode and the four mix levels print only when the unpacker marked them present;
    // otherwise E-AC-3 and bsid 6 frames show the default line.
    if (b->dmixmod_present)
        fld(ce, "dmixmod", b->dmixmod, " (Preferred downmix mode: %s)", dmixmodtext[idx(b->dmixmod, 4)]);
    if (b->mixlevels_present) {
        fld(ce, "ltrtcmixlev", b->ltrtcmixlev, " (Lt/Rt center mix level: %s)", lxrxmixlevtext[b->ltrtcmixlev & 7]);
        fld(ce, "ltrtsurmixlev", b->ltrtsurmixlev, " (Lt/Rt surround mix level: %s)", lxrxsurmixlevtext[b->ltrtsurmixlev & 7]);
        fld(ce, "lorocmixlev", b->lorocmixlev, " (Lo/Ro center mix level: %s)", lxrxmixlevtext[b->lorocmixlev & 7]);
        fld(ce, "lorosurmixlev", b->lorosurmixlev, " (Lo/Ro surround mix level: %s)", lxrxsurmixlevtext[b->lorosurmixlev & 7]);
    } else if (eac3 || b->bsid == 6) {
        deflt(ce, "Lt/Rt and Lo/Ro mix levels: -3.0 dB");
    }
    if (eac3 && b->mixmdate) {
        if (b->lfeon) {
            fld(ce, "lfemixlevcode", b->lfemixlevcode, " (LFE mix level: %s)", existstext[b->lfemixlevcode ? 1 : 0]);
            lfemixlev_text(buf, sizeof buf, b->lfemixlevcod);
            fld(ce, "lfemixlevcod", b->lfemixlevcod, " (LFE mix level: %s)", buf);
        }
        // Program scale factors, the mix control block, pan information and block mixing
        // information apply to independent frames (strmtyp 0) only.
        if (b->strmtyp == 0) {
            for (int p = 0; p < b->programs && p < 2; ++p) {
                fld(ce, "pgmscle", b->pgmscle[p], " (Program scale factor: %s)", existstext[b->pgmscle[p] ? 1 : 0]);
                if (b->pgmscle[p]) {
                    pgmscl_text(buf, sizeof buf, b->pgmscl[p]);
                    fld(ce, "pgmscl", b->pgmscl[p], " (Program scale factor: %s)", buf);
                }
            }
            fld(ce, "extpgmscle", b->extpgmscle, " (External program scale factor: %s)", existstext[b->extpgmscle ? 1 : 0]);
            if (b->extpgmscle) {
                pgmscl_text(buf, sizeof buf, b->extpgmscl);
                fld(ce, "extpgmscl", b->extpgmscl, " (External program scale factor: %s)", buf);
            }
            fld(ce, "mixdef", b->mixdef, " (Mix control type: %s)", mixdeftext[idx(b->mixdef, 4)]);
            // The premix compression fields apply to mixdef 1, or to mixdef 3 when mixdata2e is
            // set.
            if (b->mixdef == 1 || (b->mixdef == 3 && b->mixdata2e)) {
                fld(ce, "premixcmpsel", b->premixcmpsel, " (Premix compression word select)");
                fld(ce, "drcsrc", b->drcsrc, " (Dynamic range control source)");
                fld(ce, "premixcmpscl", b->premixcmpscl, " (Premix compression word scale factor: %d)",
                    premixcmpscltext[b->premixcmpscl & 7]);
            }
            if (b->mixdef == 3) {
                // mixdeflen counts bytes from two: a code of 0 shows 2 bytes.
                fld(ce, "mixdeflen", b->mixdeflen, " (Length of mixing parameter data field: %d bytes)", b->mixdeflen + 2);
                // Pairs each presence flag with its scale value so that the nine fields print
                // through one loop; values are masked to four bits for the text lookup.
                struct S { const char* e; int16_t ev; const char* n; int16_t v; };
                const S s[] = {{"extpgmlscle", b->extpgmlscle, "extpgmlscl", b->extpgmlscl},
                               {"extpgmcscle", b->extpgmcscle, "extpgmcscl", b->extpgmcscl},
                               {"extpgmrscle", b->extpgmrscle, "extpgmrscl", b->extpgmrscl},
                               {"extpgmlsscle", b->extpgmlsscle, "extpgmlsscl", b->extpgmlsscl},
                               {"extpgmrsscle", b->extpgmrsscle, "extpgmrsscl", b->extpgmrsscl},
                               {"extpgmlfescle", b->extpgmlfescle, "extpgmlfescl", b->extpgmlfescl},
                               {"dmixscle", b->dmixscle, "dmixscl", b->dmixscl},
                               {"extpgmaux1scle", b->extpgmaux1scle, "extpgmaux1scl", b->extpgmaux1scl},
                               {"extpgmaux2scle", b->extpgmaux2scle, "extpgmaux2scl", b->extpgmaux2scl}};
                for (const S& x : s) {
                    fld(ce, x.e, x.ev, " (%s)", existstext[x.ev ? 1 : 0]);
                    if (x.ev) fld(ce, x.n, x.v, " (%s)", extpgmxscltext[x.v & 15]);
                }
            }
            // Pan information applies only to dual mono and mono (acmod 0 and 1), one entry per
            // program.
            for (int p = 0; acmod < 2 && p < b->programs && p < 2; ++p) {
                fld(ce, "paninfoe", b->paninfoe[p], " (Pan information: %s)", existstext[b->paninfoe[p] ? 1 : 0]);
                if (b->paninfoe[p]) {
                    // panmean steps are 1.5 degrees, in integer arithmetic: index 100 shows 150
                    // degrees and index 3 shows 4.
                    fld(ce, "panmean", b->panmean[p], " (Pan mean direction index: %d degrees)", b->panmean[p] * 3 / 2);
                    fld(ce, "paninfo", b->paninfo[p], " (Pan information)");
                }
            }
            fld(ce, "frmmixcfginfoe", b->frmmixcfginfoe, " (Frame mixing configuration information: %s)",
                existstext[b->frmmixcfginfoe ? 1 : 0]);
            // One line per block whose flag is set, limited both by the frame's block count and by
            // the array size.
            for (int k = 0; b->frmmixcfginfoe && k < b->blocks && k < VXPI_MAX_BLOCKS; ++k)
                if (b->blkmixcfginfoe[k]) fld(ce, "blkmixcfginfo", b->blkmixcfginfo[k], " (Block %d)", k);
        }
    }
    if (eac3) fld(ce, "infomdate", b->infomdate, " (Informational metadata: %s)", existstext[b->infomdate ? 1 : 0]);
    if (!eac3 || b->infomdate) {
        fld(ce, "copyrightb", b->copyrightb, " (%s)", copyrightbtext[b->copyrightb ? 1 : 0]);
        fld(ce, "origbs", b->origbs, " (%s)", origbstext[b->origbs ? 1 : 0]);
    } else {
        deflt(ce, "Copyright: indicated as copyrighted");
        deflt(ce, "Original bitstream: original bitstream");
    }
    if (b->dsurexmod_present)
        fld(ce, "dsurexmod", b->dsurexmod, " (Surround EX mode: %s)", dsurexmodtext[idx(b->dsurexmod, 4)]);
    if (b->dheadphonmod_present)
        fld(ce, "dheadphonmod", b->dheadphonmod, " (Headphone mode: %s)", dheadphonmodtext[idx(b->dheadphonmod, 4)]);
    if (eac3 && b->infomdate)
        fld(ce, "sourcefscod", b->sourcefscod, " (Source sample rate: %s)", sourcefscodtext[b->sourcefscod ? 1 : 0]);
    // convsync is shown only for independent frames of fewer than six blocks.
    if (eac3 && b->strmtyp == 0 && b->blocks < 6)
        fld(ce, "convsync", b->convsync, " (Converter synchronization flag)");
    if (eac3 && b->strmtyp == 2) {
        fld(ce, "blkid", b->blkid, " (Block identification)");
        if (b->blkid) fld(ce, "frmsizecod", b->frmsizecod, " (Frame size code)");
    }
    // bsid 6 frames carry the extra bitstream information blocks where other AC-3 frames carry
    // time codes, so exactly one of the two groups is printed.
    if (!eac3 && b->bsid == 6) {
        fld(ce, "xbsi1e", b->xbsi1e, " (Extra bitstream information 1: %s)", existstext[b->xbsi1e ? 1 : 0]);
        fld(ce, "xbsi2e", b->xbsi2e, " (Extra bitstream information 2: %s)", existstext[b->xbsi2e ? 1 : 0]);
        if (b->xbsi2e) {
            fld(ce, "adconvtyp", b->adconvtyp[0], " (A/D converter type: %s)", adconvtyptext[b->adconvtyp[0] ? 1 : 0]);
            fld(ce, "xbsi2", b->xbsi2, " (Reserved)");
            fld(ce, "encinfo", b->encinfo, " (Encoder information)");
        }
    } else if (!eac3) {
        fld(ce, "timecod1e", b->timecod1e, " (Time code first half: %s)", existstext[b->timecod1e ? 1 : 0]);
        // Bits 13 to 9 give hours, bits 8 to 3 minutes, bits 2 to 0 eight-second steps: 0x14F2
        // prints 10:30:16.
        if (b->timecod1e) fld(ce, "timecod1", b->timecod1, " (%02d:%02d:%02d)", (b->timecod1 >> 9) & 0x1F,
                              (b->timecod1 >> 3) & 0x3F, (b->timecod1 & 7) * 8);
        fld(ce, "timecod2e", b->timecod2e, " (Time code second half: %s)", existstext[b->timecod2e ? 1 : 0]);
        if (b->timecod2e) fld(ce, "timecod2", b->timecod2);
    }
    fld(ce, "addbsie", b->addbsie, " (Additional bitstream information: %s)", existstext[b->addbsie ? 1 : 0]);
    if (b->addbsie) {
        // addbsil counts bytes from one, and addbsil + 1 entries are printed, capped at the
        // array's 64 entries.
        fld(ce, "addbsil", b->addbsil, " (%d bytes)", b->addbsil + 1);
        for (int i = 0; i <= b->addbsil && i < VXPI_MAX_ADDBSI; ++i) fld(ce, "addbsi", b->addbsi[i]);
    }
    return 0;
}

// Prints a timeslice only when disp_new_ts() finds a change against the last printed one, or when
// final_ts is set, then stores the current timeslice as the new reference.
int disp_printtsinfo(const vxpi_disp_settings_t* ds, int64_t ts_index, int64_t* out_index,
                     vxpi_timeslice_t* prev_printed, const vxpi_timeslice_t* cur, int final_ts)
{
    const uint16_t fl = ds->flags;
    if (!final_ts && disp_new_ts(fl, prev_printed, cur) == 0) return 0;
    // Any frame-level flag requires walking the frames; disp_printfrminfo then decides which
    // sections each frame prints.
    const bool frames_i = fl & (VXPI_DISP_INDEP | VXPI_DISP_BSI | VXPI_DISP_AUX | VXPI_DISP_ENCINFO);
    const bool frames_d = fl & (VXPI_DISP_DEP | VXPI_DISP_BSI | VXPI_DISP_AUX | VXPI_DISP_ENCINFO);
    for (const vxpi_program_t& p : cur->programs) {
        if (!p.indep.present) continue;
        if (fl & VXPI_DISP_PROGRAM) {
            report_printf("    Combined data rate: %2.1f kbps\n", static_cast<double>(p.data_rate));
            report_printf("    Number of dependent substreams: %d\n", p.num_deps);
            report_printf("    Number of 16b words between sync frames (+/-1): %ld\n", static_cast<long>(p.words));
            report_printf("    Number of coded channels: %d.%d\n", p.total_chans - p.lfe_chans, p.lfe_chans);
            report_printf("%s", "    Program status: ");
            disp_printstatus(p.crc_status);
            report_printf("%s", "\n    Coded channels present: ");
            disp_printchans(p.chan_present);
            report_printf("%s", "\n");
        }
        if (frames_i) {
            report_printf("%s", "        INDEPENDENT SUBSTREAM INFORMATION:\n");
            disp_printfrminfo(fl & static_cast<uint16_t>(~VXPI_DISP_DEP), &p.indep);
        }
        if (frames_d) {
            for (int k = 0; k < VXPI_MAX_DEPS; ++k) {
                if (!p.dep[k].present) continue;
                report_printf("        DEPENDENT SUBSTREAM %d INFORMATION:\n", k);
                disp_printfrminfo(fl & static_cast<uint16_t>(~VXPI_DISP_INDEP), &p.dep[k]);
            }
        }
    }
    // With failures, failures are printed, and warnings too when the warnings flag is set; without
    // failures, warnings print only under the warnings flag.
    if (fl & VXPI_DISP_TSCODES) {
        if (has_failures(cur->results))
            print_codes(cur->results, fl & VXPI_DISP_WARNINGS);
        else if (fl & VXPI_DISP_WARNINGS)
            print_codes(cur->results, true);
    }
    // Reports the index of the timeslice just printed to the caller.
    if (out_index) *out_index = ts_index;
    // From here on comparisons run against this printed timeslice, not the last one seen, so slow
    // drifts past the one-word tolerance still show up.
    std::memcpy(prev_printed, cur, sizeof(*prev_printed));
    return 0;
}

int disp_printfilesummary(const vxpi_disp_settings_t* ds, int mode, const vxpi_tsi_state_t* st)
{
    (void)mode;
    const uint16_t fl = ds->flags;
    // The overall CRC status marks the totals lines with " (?)" as for a single frame.
    const int ce = (st->crc_status == 1 || st->crc_status == 2) ? 1 : 0;
    if (fl & VXPI_DISP_TOTALS) {
        report_printf("Total number of timeslices: %ld%s", static_cast<long>(st->ts_count), eol(ce));
        report_printf("Total number of frames: %ld%s", static_cast<long>(st->frame_count), eol(ce));
        report_printf("Total playing time: %2.1f seconds%s", static_cast<double>(st->play_time), eol(ce));
        report_printf("Overall data rate: %2.1f kbps%s", static_cast<double>(st->overall_rate), eol(ce));
        report_printf("%s", "Overall bitstream status: ");
        disp_printstatus(st->crc_status);
        report_printf("%s", "\n");
    }
    // Either flag prints the file's result codes; failures are always included, warnings only with
    // the warnings flag.
    if (fl & (VXPI_DISP_FILECODES | VXPI_DISP_WARNINGS)) print_codes(st->results, fl & VXPI_DISP_WARNINGS);
    return 0;
}
