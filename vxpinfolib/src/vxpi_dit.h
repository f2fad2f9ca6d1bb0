// Bitstream information tool interface: drives the timeslice analysis with
// one opened frame at a time.
#pragma once

#include <cstdint>

#include "vxpi_fio.h"
#include "vxpi_tsi.h"

struct vxpi_dit_info_t {
    uint32_t state_size;
    uint16_t version[3];
    const char* about;
};

struct vxpi_dit_state_t {
    int16_t state[3];          // 1, 0, 0 after init_ditstate
    vxpi_tsi_state_t tsi;
};

struct vxpi_dit_request_t {
    vxpi_fmi_t* fmi = nullptr;
    int16_t mode = 0;
    int32_t words = 0;
    const uint16_t* extra = nullptr;
};

enum : int { VXPI_DIT_ERR_PROCESS = 12 };

int vxpi_dit_query(vxpi_dit_info_t* info);
int vxpi_dit_open(vxpi_dit_state_t* st);
int vxpi_dit_processframe(vxpi_dit_state_t* st, const vxpi_dit_request_t* req, vxpi_tsi_answer_t* answer);
int vxpi_dit_flush(vxpi_dit_state_t* st, const vxpi_dit_request_t* req, vxpi_tsi_answer_t* answer);
