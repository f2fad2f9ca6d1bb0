// Information display: program and frame summaries, full bitstream
// information, compliance codes and the file summary, on standard output.
#pragma once

#include <cstdint>

#include "vxpi_tsi.h"

// Display flags.
enum : uint16_t {
    // Bit flags: they are ORed together in vxpi_disp_settings_t::flags, or passed on their own as
    // the flags argument of disp_new_ts and disp_printfrminfo. The value 0x080 has no name here.
    VXPI_DISP_BASE = 0x001,
    VXPI_DISP_PROGRAM = 0x002,
    VXPI_DISP_INDEP = 0x004,
    VXPI_DISP_DEP = 0x008,
    VXPI_DISP_TSCODES = 0x010,
    VXPI_DISP_TOTALS = 0x020,
    VXPI_DISP_FILECODES = 0x040,
    VXPI_DISP_BSI = 0x100,
    VXPI_DISP_AUX = 0x200,
    VXPI_DISP_ENCINFO = 0x400,
    VXPI_DISP_WARNINGS = 0x800,
};

// Display settings shared by the print functions. flags holds any combination of the VXPI_DISP_*
// bits above, and mode is also passed separately to disp_printfilesummary.
struct vxpi_disp_settings_t {
    int16_t stop_on_failure = 0;
    int16_t detail = 0;
    uint16_t flags = 0;
    int16_t mode = 0;
};

// There are 141 rows because that is the count of codes from 51 to 191 (191 - 51 + 1) that
// disp_geterrstring covers. Each row is a fixed buffer of 512 characters.
constexpr int VXPI_NUM_ERRSTRINGS = 141;
constexpr int VXPI_ERRSTRING_LEN = 512;
extern const char disp_errstrings[VXPI_NUM_ERRSTRINGS][VXPI_ERRSTRING_LEN];
extern const char disp_channames[16][16];
extern const char disp_acmod_txt[8][16];

int disp_printtsinfo(const vxpi_disp_settings_t* ds, int64_t ts_index, int64_t* out_index,
                     vxpi_timeslice_t* prev_printed, const vxpi_timeslice_t* cur, int final_ts);
int disp_new_ts(uint16_t flags, const vxpi_timeslice_t* prev, const vxpi_timeslice_t* cur);
int disp_printfrminfo(uint16_t flags, const vxpi_frame_info_t* frm);
int disp_printbsi(const vxpi_bsi_t* bsi, int crcerr);
int disp_printauxdata(int nbits, const uint16_t* words, int nwords, int crcerr);
int disp_printencinfo(int present, int value, int crcerr);
int disp_printfilesummary(const vxpi_disp_settings_t* ds, int mode, const vxpi_tsi_state_t* st);
int disp_printchans(const int16_t* present);
int disp_printstatus(int32_t crc_status);
// Text of compliance code 51..191; an empty text for other codes.
const char* disp_geterrstring(int code);
