// The AC-4 validator: an elementary-stream sink that parses the
// AC4SpecificBox of each sample entry, compares the table of contents of
// every frame with it, and writes the frames that match as AC-4 sync
// frames to an ".ac4" file. The comparison also serves the HLS validator.
#pragma once

#include "ac4_dsi.h"
#include "ac4_toc.h"
#include "es_sink.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

extern const int8_t superset_channel_mode[AC4_CHANNEL_MODE_COUNT][AC4_CHANNEL_MODE_COUNT];

struct ac4_file_closer {
    void operator()(std::FILE* f) const
    {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

struct ac4_validator_t : es_sink_t {
    std::unique_ptr<std::FILE, ac4_file_closer> out_file;
    uint32_t track_ID = 0;
    std::vector<ac4_dsi_t> dsi;  // one per sample entry, in arrival order
    uint32_t dsi_count = 0;
    ac4_toc_t toc;               // the current frame's TOC
};

// 0 and the new sink in *out, or 1. output_folder is prepended unchanged
// (it carries its own trailing separator); no_output nonzero opens no file.
int ac4_validator_new(es_sink_t** out, uint32_t track_ID, const char* stream_name, const char* output_folder,
                      int no_output);
int ac4_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
void ac4_validator_destroy(es_sink_t* sink);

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
