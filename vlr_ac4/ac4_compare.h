// Comparison of an AC-4 frame's table of contents with the DSI record of
// its AC4SpecificBox, with the rules of the MP4 or the HLS validator.
#pragma once

#include "ac4_dsi.h"
#include "ac4_toc.h"

#include <cstdint>

// Row: the channel mode so far; column: the next substream's mode.
extern const int8_t superset_channel_mode[AC4_CHANNEL_MODE_COUNT][AC4_CHANNEL_MODE_COUNT];

// Compares a frame's TOC with a DSI record and prints every difference.
// 0 when none was found, 1 otherwise.
int ac4_toc_compare(const ac4_dsi_t* dsi, const ac4_toc_t* toc);
// The same with the rules of the given caller (AC4_CALLER_MP4 or AC4_CALLER_HLS).
int ac4_toc_compare_for(const ac4_dsi_t* dsi, const ac4_toc_t* toc, int caller);

// Values the comparison derives from a version-1 TOC presentation.
int ac4_pres_ch_mode(const ac4_toc_t* toc, const ac4_toc_presentation_v1_t* p);
int ac4_pres_ch_mode_core(const ac4_toc_t* toc, const ac4_toc_presentation_v1_t* p);
// Object flags of an object-coded group substream: bed 8, dynamic 4, ISF 2.
uint8_t ac4_object_flags(const ac4_toc_substream_t* s);
// Channel mask of a channel-coded group substream.
uint32_t ac4_substream_channel_mask(const ac4_toc_substream_t* s);
