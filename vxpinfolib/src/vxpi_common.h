// Shared helpers of the E-AC-3 / AC-3 bitstream information library:
// result codes and the fatal-message and warning printers.
#pragma once

#include <cstdint>

// Bitstream information unpack results (bsid_*).
enum : int {
    VXPI_BSI_OK = 0,
    VXPI_BSI_ERR_SYNC = 1537,        // 0x601 invalid synchronization word
    VXPI_BSI_ERR_FSCOD = 1538,       // 0x602 invalid sampling rate code
    VXPI_BSI_ERR_FRMSIZECOD = 1539,  // 0x603 invalid frame size code
    VXPI_BSI_ERR_BSID = 1540,        // 0x604 unsupported bitstream id
    VXPI_BSI_ERR_HALFRATE = 1541,    // 0x605 half sample rate unsupported
    VXPI_BSI_ERR_SHORT = 1542,       // 0x606 frame ends inside its bitstream information
};

// AC-3 frame CRC check results (crc_chkvxfrm).
enum : int {
    VXPI_CRC_ERR_FIRST = 0x1101,     // first 5/8 of the frame failed
    VXPI_CRC_ERR_SECOND = 0x1102,    // the rest of the frame failed
};

// Timeslice analysis and compliance check errors.
enum : int {
    VXPI_TSI_ERR = 6913,             // 0x1B01 structural error of the stream
    VXPI_TSC_ERR_MODE = 7169,        // 0x1C01 unknown compliance mode
};

// Reports data or a request the library refuses: "ERROR: <msg> (<src>)" and
// a newline on standard output, through the findings path (nothing goes to
// standard error). The process goes on; the caller returns an error code.
// line is where the refusal was made.
void vxpi_fatal(const char* msg, const char* src, int line);

// "WARNING: <msg>" and a newline on standard output, through the findings path.
void vxpi_warning(const char* msg);
