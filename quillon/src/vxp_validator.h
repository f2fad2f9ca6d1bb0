// E-AC-3 validator: checks the EC3SpecificBox ("dec3", ETSI TS 102 366
// Annex F) or the PIFF WAVEFORMATEXTENSIBLE data of each sample entry,
// runs every sample through the E-AC-3 ES parser with its compliance rules,
// compares the stream with the box, and writes passing samples to ".ec3".
#pragma once

#include "es_sink.h"

#include <cstdint>

// One independent substream of a "dec3" record.
struct vxp_dsi_substream_t {
    int16_t fscod;
    int16_t bsid;
    int16_t bsmod;
    int16_t acmod;
    int16_t lfeon;
    int16_t num_dep_sub;
    int16_t chan_loc;  // -1 without dependent substreams
};

// The "dec3" record of one sample entry.
struct vxp_dsi_t {
    uint16_t entry_number;
    int16_t piff;
    int16_t samples_per_block;
    uint32_t packet_size;
    uint32_t sub_format[4];
    uint32_t channel_mask;
    int16_t data_rate;
    int16_t substreams;
    vxp_dsi_substream_t ind_sub[8];
    uint8_t flag_ec3_extension_type_a;
    uint8_t complexity_index_type_a;
};

// object_audio_check: nonzero selects vxp_validator_sample_ready (object
// audio signalling checked), zero vxp_validator_sample_ready_uv.
int vxp_validator_new(es_sink_t** sink, uint32_t track_ID, const char* stream_name, const char* folder,
                      int object_audio_check, int no_output);

int vxp_validator_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry);
int vxp_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
int vxp_validator_sample_ready_uv(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
int vxp_common_validator_sample_ready(es_sink_t* sink, uint32_t size, uint32_t sample_description_index,
                                      const unsigned char* payload, int object_audio_check);
void vxp_validator_destroy(es_sink_t* sink);

// Expected WAVE channel mask of an independent substream.
uint32_t vxp_expected_channel_mask(const vxp_dsi_substream_t* sub);
// chan_loc of a dependent substream from its 16-bit chanmap.
uint32_t vxp_chan_loc_from_chanmap(uint32_t chanmap);
