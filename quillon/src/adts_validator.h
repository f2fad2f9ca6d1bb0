// AAC validator (MPEG-4 audio "esds" / Smooth Streaming AAC): keeps the
// AudioSpecificConfig of each sample entry and writes every raw AAC frame
// behind a 7-byte ADTS header (ISO/IEC 13818-7) to ".adts". The generic
// sink writes the samples of any other track unchanged to ".dat".
#pragma once

#include "es_sink.h"

#include <cstdint>

struct adts_entry_t {
    uint16_t entry_number;
    uint8_t AOT;
    uint8_t frequency_index;
    uint8_t channel_configuration;
};

int adts_validator_new(es_sink_t** sink, uint32_t track_ID, const char* stream_name, const char* folder,
                       int no_output);
int adts_validator_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry);
int adts_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
void adts_validator_destroy(es_sink_t* sink);

// The ADTS header of one frame of `size` bytes.
void adts_header(const adts_entry_t* entry, uint32_t size, unsigned char header[7]);

int es_validator_new(es_sink_t** sink, uint32_t track_ID, const char* stream_name, const char* folder,
                     int no_output);
int es_validator_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry);
int es_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
void es_validator_destroy(es_sink_t* sink);
