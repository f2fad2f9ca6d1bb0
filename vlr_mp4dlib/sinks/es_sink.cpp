/*
 * Forwards each generic sink call to the matching function pointer in es_sink_t, returning -1 when
 * the sink or that operation is missing. It also makes a sink that prints every sample through
 * logout. The printing sink extends es_sink_t with a track_ID, an optional copied stream name and
 * the media timescale. sample_print_new fills all four operations and hands the sink to the
 * caller, and print_destroy frees it when sink_destroy is called. Its sample-entry operation
 * accepts every entry, and it prints subsamples only for samples split into more than one.
 */
#include "es_sink.h"

#include "util.h"

#include <memory>
#include <new>

#define VLR_SRC_PATH "src/es_sink"

int sink_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry)
{
    // A missing sink or operation gives -1 without calling anything.
    if (sink == nullptr || sink->sample_entry == nullptr) {
        return -1;
    }
    return sink->sample_entry(sink, entry);
}

int sink_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    if (sink == nullptr || sink->sample_ready == nullptr) {
        return -1;
    }
    return sink->sample_ready(sink, sample, payload);
}

int sink_subsample_ready(uint32_t index, es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload,
                         uint64_t offset, uint32_t size)
{
    if (sink == nullptr || sink->subsample_ready == nullptr) {
        return -1;
    }
    return sink->subsample_ready(index, sink, sample, payload, offset, size);
}

void sink_destroy(es_sink_t* sink)
{
    // Without a destroy operation, the sink is left alone.
    if (sink != nullptr && sink->destroy != nullptr) {
        sink->destroy(sink);
    }
}

namespace {

struct sample_print_t : es_sink_t {
    uint32_t track_ID = 0;
    // An owned copy from string_dup; when it is set, it names the track in place of track_ID.
    std::unique_ptr<char[]> stream_name;
    uint32_t media_time_scale = 0;
};

int print_sample_entry(es_sink_t*, const mp4d_sampleentry_t*)
{
    return 0;
}

int print_sample_ready(es_sink_t* sink, const mp4d_sample_t* s, const unsigned char*)
{
    auto* p = static_cast<sample_print_t*>(sink);
    logout(1, "DEMUX: Sample: ");
    if (p->stream_name) {
        logout(1, "track = '%s'", p->stream_name.get());
    } else {
        logout(1, "track_ID = %u", p->track_ID);
    }
    // pts in seconds. presentation_time is read as signed before the division, so 72000 at 48000/s
    // prints 1.500s; a timescale of 0 prints 0.000s.
    const double pts = p->media_time_scale != 0
                           ? static_cast<double>(static_cast<int64_t>(s->presentation_time)) / p->media_time_scale
                           : 0.0;
    logout(1,
           ": dts = %lu, cts = %lu, pts = %.3fs, flags = 0x%x, size = %u, SDI = %u, position = %lu - %lu, subs = %u, "
           "pic_type = %u, dependency_level = %u\n",
           static_cast<unsigned long>(s->dts), static_cast<unsigned long>(s->cts), pts, s->flags, s->size,
           s->sample_description_index, static_cast<unsigned long>(s->pos),
           static_cast<unsigned long>(s->pos + s->size - 1), s->num_subsamples, s->pic_type, s->dependency_level);
    return 0;
}

int print_subsample_ready(uint32_t index, es_sink_t* sink, const mp4d_sample_t* s, const unsigned char*,
                          uint64_t offset, uint32_t size)
{
    auto* p = static_cast<sample_print_t*>(sink);
    // A sample with one subsample or none prints no subsample lines.
    if (s->num_subsamples > 1) {
        logout(1,
               "DEMUX: Subsample: track_ID = %u: sample_pos = %lu, position = %lu, size = %u, subsample index = %u\n",
               p->track_ID, static_cast<unsigned long>(s->pos), static_cast<unsigned long>(offset), size, index);
    }
    return 0;
}

void print_destroy(es_sink_t* sink)
{
    delete static_cast<sample_print_t*>(sink);
}

}  // namespace

int sample_print_new(es_sink_t** sink, uint32_t media_time_scale, uint32_t track_ID, const char* stream_name)
{
    if (sink == nullptr) {
        return 1;
    }
    *sink = nullptr;
    // The unique_ptr frees the half-built sink on the early returns below.
    std::unique_ptr<sample_print_t> p_sample_print(new (std::nothrow) sample_print_t());
    if (!p_sample_print) {
        return 1;
    }
    if (stream_name != nullptr) {
        p_sample_print->stream_name = string_dup(stream_name);
        VLR_CHECK(p_sample_print->stream_name != NULL, 1, "Allocation failure");
    }
    p_sample_print->track_ID = track_ID;
    p_sample_print->media_time_scale = media_time_scale;
    p_sample_print->sample_entry = print_sample_entry;
    p_sample_print->sample_ready = print_sample_ready;
    p_sample_print->subsample_ready = print_subsample_ready;
    p_sample_print->destroy = print_destroy;
    *sink = p_sample_print.release();
    return 0;
}
