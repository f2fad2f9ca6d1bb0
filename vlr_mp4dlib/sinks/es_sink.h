// The sink interface through which the player hands samples to their
// consumers (the codec validators and the sample printer), and the sample
// printer itself.
#pragma once

#include "mp4d_demux.h"
#include "mp4d_trackreader.h"

#include <cstdint>

struct es_sink_t;

typedef int (*sink_sample_entry_fn)(es_sink_t* sink, const mp4d_sampleentry_t* entry);
typedef int (*sink_sample_ready_fn)(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
typedef int (*sink_subsample_ready_fn)(uint32_t index, es_sink_t* sink, const mp4d_sample_t* sample,
                                       const unsigned char* payload, uint64_t offset, uint32_t size);
typedef void (*sink_destroy_fn)(es_sink_t* sink);

// Sink head: four operation slots; a sink's own fields follow (sinks
// derive from this record). Non-zero results stop the playback.
struct es_sink_t {
    sink_sample_entry_fn sample_entry = nullptr;
    sink_sample_ready_fn sample_ready = nullptr;
    sink_subsample_ready_fn subsample_ready = nullptr;  // may be empty
    sink_destroy_fn destroy = nullptr;

    virtual ~es_sink_t() = default;
};

// Dispatch: -1 when the sink or the slot is missing.
int sink_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry);
int sink_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload);
int sink_subsample_ready(uint32_t index, es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload,
                         uint64_t offset, uint32_t size);
void sink_destroy(es_sink_t* sink);

// Lists every sample (and subsample) on the console at verbosity 1.
int sample_print_new(es_sink_t** sink, uint32_t media_time_scale, uint32_t track_ID, const char* stream_name);
