// Frame input (words in the right byte order) and the frame interface that
// opens a frame, checks its CRC, unpacks its bitstream information and hands
// out parameter groups.
#pragma once

#include <array>
#include <cstdint>

#include "vxpi_bsi.h"

constexpr int VXPI_FRAME_WORDS = 2048;  // capacity of a frame buffer in words
constexpr int VXPI_NUM_FRAMEBUFS = 1;   // only buffer 0 is ever filled

// Frame input results.
enum : int16_t {
    VXPI_FIO_OK = 0,
    VXPI_FIO_ERR_READ = 3,   // the input ends inside the requested words
    VXPI_FIO_ERR_SYNC = 5,   // no sync word where a frame must start
};

// Input state. The source bytes are handed to each call; the state counts
// what was used of them.
struct vxpi_fio_t {
    std::array<std::array<uint16_t, VXPI_FRAME_WORDS>, VXPI_NUM_FRAMEBUFS> framebufs{};
    int16_t eof = 0;
    int16_t byteorder = -1;   // -1 unknown, 0 low byte first, 1 high byte first
    int32_t frame_count = 0;
    int64_t bytes_consumed = 0;
    uint64_t remaining = 0;
    int32_t used_words = 0;   // words of buffer 0 written since it was last cleared
};

struct vxpi_bufdesc_t {
    uint16_t* words = nullptr;
    int32_t capacity = 0;
    int16_t valid = 0;
};

int16_t openfilebufs(uint64_t nbytes, vxpi_fio_t* fio);
int16_t detectbyteorder(const uint8_t* src, vxpi_fio_t* fio);
int16_t initbufdescriptors(vxpi_fio_t* fio, vxpi_bufdesc_t* desc);
// Reads n words from src into buffer bufidx at word offset; src must hold the
// bytes that fio->remaining says are left.
int16_t readfilein(int n, int offset, int bufidx, const uint8_t* src, vxpi_fio_t* fio);
int16_t performbyterev(int n, uint16_t* words);
int16_t closefilebufs();

// ---------------------------------------------------------------------------
// Frame interface
// ---------------------------------------------------------------------------
enum : int16_t {
    VXPI_FMI_OK = 0,
    VXPI_FMI_ERR_WORDS = 1,     // not enough words in the frame buffer
    VXPI_FMI_ERR_BSID = 2,      // unsupported bitstream id
    VXPI_FMI_ERR_BSI = 3,       // other bitstream information error
    VXPI_FMI_ERR_ABSENT = 4,    // parameter not present in this frame
    VXPI_FMI_ERR_TYPE = 5,      // unknown parameter type
    VXPI_FMI_ERR_CRC = 6,       // parameter delivered, but the frame failed its CRC check
};

// Parameter group types of getparamval.
enum : int {
    VXPI_PARAM_INFO = 0,
    VXPI_PARAM_MIXING = 1,
    VXPI_PARAM_PRODUCTION = 2,
    VXPI_PARAM_DIALNORM = 3,
    VXPI_PARAM_COMPR = 4,
    VXPI_PARAM_CHANMAP = 5,
    VXPI_PARAM_CONVSYNC = 6,
    VXPI_PARAM_BLKID = 7,
    VXPI_PARAM_TIMECODE = 8,
    VXPI_PARAM_ADDBSI = 9,
    VXPI_PARAM_AUXDATA = 10,
    VXPI_PARAM_ENCINFO = 11,
};

// A parameter group: 16-bit values in the order of the group's type. The
// auxiliary data group is the largest: its bit count and up to 1024 words.
constexpr int VXPI_PARAM_MAX = 1 + 1024;
struct vxpi_paramgroup_t {
    int16_t count = 0;  // values filled
    int16_t val[VXPI_PARAM_MAX]{};
};

struct vxpi_fmi_t {
    const uint16_t* frame = nullptr;
    int32_t crc_status = -1;   // -1 unchecked, 0 fine, 1 full-frame error, 2 partial-frame error
    vxpi_bsi_t bsi{};
    bsod_reader_t reader{};
    int32_t frame_words = 0;
};

int16_t vxpi_fmi_query(uint32_t* size);
int16_t vxpi_fmi_openframe(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int* frame_words);
int16_t vxpi_fmi_checkframe(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int32_t* crc_status);
int16_t vxpi_fmi_getframeparam(vxpi_fmi_t* fmi, const vxpi_bufdesc_t* desc, int type, vxpi_paramgroup_t* group,
                               int32_t* crc_status);
int16_t vxpi_fmi_closeframe(vxpi_fmi_t* fmi);
int16_t getparamval(const vxpi_bufdesc_t* desc, const vxpi_bsi_t* bsi, int type, vxpi_paramgroup_t* group);
