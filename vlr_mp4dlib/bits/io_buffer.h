// The memory-backed kind of bbio ('b').
#pragma once

#include "io_base.h"

// Registers ('b', 'w') and ('b', 'r') with buf_create.
void bbio_buf_reg();
// A zero-filled memory object with the operations of its mode; null when
// memory is short.
bbio_t* buf_create(char mode);
