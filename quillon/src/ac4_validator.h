// The AC-4 validator: an elementary-stream sink that parses the
// AC4SpecificBox of each sample entry, compares the table of contents of
// every frame with it, and writes the frames that match as AC-4 sync
// frames to an ".ac4" file. A frame whose TOC differs from the DSI is
// reported in full the first time; the stream goes on, later such frames
// are counted, and the count is reported once when the validator is
// destroyed. The comparison also serves the HLS validator.
#pragma once

#include "ac4_compare.h"
#include "es_output.h"
#include "es_sink.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct ac4_validator_t : es_sink_t {
    es_file_t out_file;
    uint32_t track_ID = 0;
    std::vector<ac4_dsi_t> dsi;  // one per sample entry, in arrival order
    uint32_t dsi_count = 0;
    ac4_toc_t toc;               // the current frame's TOC
    uint64_t compared = 0;       // frames compared with the DSI
    uint64_t mismatched = 0;     // of those, frames whose TOC differs from it
};

// 0 and the new sink in *out, or 1. output_folder is prepended unchanged
// (it carries its own trailing separator); no_output nonzero opens no file.
int ac4_validator_new(es_sink_t** out, uint32_t track_ID, const char* stream_name, const char* output_folder,
                      int no_output);
// The sink's sample-entry operation: appends one record to the validator
// and fills it from the entry's "dac4" payload (see ac4_dsi_parse_info).
int ac4_dsi_parser(es_sink_t* validator, const mp4d_sampleentry_t* entry);
// The same parse of a demuxer sample entry into a caller-owned record.
int ac4_dsi_parse_entry(ac4_dsi_t* dsi, const mp4d_sampleentry_t* entry, int caller);

int ac4_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
void ac4_validator_destroy(es_sink_t* sink);
