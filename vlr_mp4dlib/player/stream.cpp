/*
 * Reads one track of a fragmented MP4 input, one sample at a time, by moving a fragment reader
 * over its boxes and starting a track reader on each "moov" or "moof" it stops at. stream_init
 * must run first; stream_deinit then frees the track reader, its memory and the reader itself. The
 * fields started, sample_ready and sample are shared by all the reading and seeking functions.
 * started means that a segment has been handed to the track reader, so that the next sample can be
 * asked of it before the reader moves on. A stream that has found its track keeps that track_ID
 * from then on.
 */
#include "stream.h"

#include "util.h"

#include <cstring>
#include <new>

#define VLR_SRC_PATH "src/stream"

namespace {

// Compares the four-character type of the demuxer's current box with type.
bool current_is(fragment_reader_t* reader, const char* type)
{
    unsigned char t[4];
    mp4d_demuxer_get_type(reader->demuxer, t);
    return MP4D_FOURCC_EQ(t, type);
}

// Starts the track reader on the reader's current box. With track_ID 0
// the first track_ID the box holds is looked up and kept.
int start_segment(stream_t* stream, const uint64_t* start_time)
{
    mp4d_segment_t segment;
    mp4d_demuxer_get_atom(stream->reader->demuxer, &segment.atom);
    uint64_t position = 0;
    fragment_reader_get_offset(stream->reader, &position);
    segment.position = position;
    if (stream->track_ID != 0) {
        return mp4d_trackreader_init_segment(stream->track_reader, &segment, stream->track_ID,
                                             stream->movie_time_scale, stream->media_time_scale, start_time);
    }
    // Only MP4D_E_TRACK_NOT_FOUND moves the search on to the next id. For example, a box that
    // holds only track 3 fails for ids 1 and 2, succeeds for 3, and stores 3, so later calls skip
    // the search.
    for (uint32_t id = 1; id <= k_stream_max_track_id_search; ++id) {
        const int err = mp4d_trackreader_init_segment(stream->track_reader, &segment, id, stream->movie_time_scale,
                                                      stream->media_time_scale, start_time);
        if (err != MP4D_E_TRACK_NOT_FOUND) {
            if (err == MP4D_NO_ERROR) {
                stream->track_ID = id;
            }
            return err;
        }
    }
    return MP4D_E_TRACK_NOT_FOUND;
}

// Reads boxes up to the next "moov" or "moof"; 2 at the end of the input.
int next_movie_box(stream_t* stream)
{
    for (;;) {
        const int err = fragment_reader_next_atom(stream->reader);
        // Oversized boxes are stepped over, and their type is never checked. The end of input (2)
        // and other errors go back to the caller.
        if (err != 0 && err != MP4D_E_SKIP_BIG_BOX) {
            return err;
        }
        if (err == 0 && (current_is(stream->reader, "moof") || current_is(stream->reader, "moov"))) {
            return 0;
        }
    }
}

}  // namespace

int stream_init(stream_t* stream, fragment_reader_t* reader, uint32_t track_ID, const char* name,
                uint32_t movie_time_scale, uint32_t media_time_scale)
{
    stream->reader = reader;
    stream->track_ID = track_ID;
    if (name != nullptr) {
        stream->name = string_dup(name);
        VLR_CHECK(stream->name != NULL, 1, "Allocation failure");
    }
    stream->movie_time_scale = movie_time_scale;
    stream->media_time_scale = media_time_scale;
    uint64_t state_size = 0;
    uint64_t second_size = 0;
    mp4d_trackreader_query_mem(&state_size, &second_size);
    // The size is counted in 8-byte words, with one word added so that a byte count that is not a
    // multiple of 8 still fits: 100 bytes gives 13 words (104 bytes). The () zero-fills the
    // buffer.
    stream->track_reader_mem.reset(new (std::nothrow) uint64_t[(state_size + second_size) / 8 + 1]());
    VLR_CHECK(stream->track_reader_mem != NULL, 1, "Allocation failure");
    const int err = mp4d_trackreader_init(&stream->track_reader, stream->track_reader_mem.get());
    if (err != 0) {
        return err;
    }
    mp4d_ftyp_info_t type;
    // The major brand is passed on only when the reader reports a file type.
    if (fragment_reader_get_type(reader, &type) == 0) {
        mp4d_trackreader_set_type(stream->track_reader, type.major_brand);
    }
    return 0;
}

void stream_deinit(stream_t* stream)
{
    if (stream->track_reader != nullptr) {
        mp4d_trackreader_destroy(stream->track_reader);
        stream->track_reader = nullptr;
    }
    stream->track_reader_mem.reset();
    stream->name.reset();
    stream->subsample_pos.reset();
    stream->subsample_size.reset();
    stream->subsample_capacity = 0;
    // The reader belongs to the stream, so callers must not destroy it again.
    fragment_reader_destroy(stream->reader);
    stream->reader = nullptr;
}

int stream_next_sample(stream_t* stream, int single_fragment)
{
    int err_tr = 0;
    // While a segment is loaded, its next sample is tried first. MP4D_E_NEXT_SEGMENT means the
    // segment is used up and the reader must move on; any other error fails.
    if (stream->started) {
        err_tr = mp4d_trackreader_next_sample(stream->track_reader, &stream->sample);
        if (err_tr == MP4D_NO_ERROR) {
            stream->sample_ready = 1;
            return 0;
        }
        VLR_CHECK(err_tr == MP4D_NO_ERROR || err_tr == MP4D_E_NEXT_SEGMENT, 1, "Failed (%d) to get next sample", err_tr);
    }
    // With single_fragment, an exhausted fragment returns 0 without setting sample_ready, so the
    // caller sees no new sample.
    if (single_fragment) {
        return 0;
    }
    for (;;) {
        err_tr = fragment_reader_next_atom(stream->reader);
        VLR_CHECK(err_tr == 0 || err_tr == MP4D_E_SKIP_BIG_BOX || err_tr == 2, 1,
                  "Unexpected error %d when getting next moof", err_tr);
        if (err_tr == 2) {
            // The end of the input; one inside a box left part of it unread.
            fragment_reader_report_cut(stream->reader, "The input");
            return 2;
        }
        if (err_tr == MP4D_E_SKIP_BIG_BOX ||
            !(current_is(stream->reader, "moof") || current_is(stream->reader, "moov"))) {
            continue;
        }
        stream->started = 1;
        err_tr = start_segment(stream, nullptr);
        VLR_CHECK(err_tr == MP4D_NO_ERROR || err_tr == MP4D_E_TRACK_NOT_FOUND, 1, "Failed to initialize track reader");
        // A fragment that lacks this track is skipped, and the search for the next box goes on.
        if (err_tr == MP4D_E_TRACK_NOT_FOUND) {
            continue;
        }
        // A segment with no samples gives MP4D_E_NEXT_SEGMENT and the loop reads on, so empty
        // fragments are passed over.
        err_tr = mp4d_trackreader_next_sample(stream->track_reader, &stream->sample);
        if (err_tr == MP4D_NO_ERROR) {
            stream->sample_ready = 1;
            return 0;
        }
        VLR_CHECK(err_tr == MP4D_NO_ERROR || err_tr == MP4D_E_NEXT_SEGMENT, 1, "Failed (%d) to get next sample", err_tr);
    }
}

int subtitle_next_sample(stream_t* stream)
{
    // The next subtitle fragment must begin exactly where the last sample ended. A sample at 2000
    // with duration 500 asks for 2500; if the reader finds 2400, no sample becomes ready.
    const uint64_t time =
        stream->started ? stream->sample.presentation_time + stream->sample.presentation_duration : 0;
    uint64_t found = 0;
    if (fragment_reader_seek(stream->reader, stream->track_ID, time, &found) != 0 || found != time) {
        return 0;
    }
    stream->started = 1;
    const int err_tr = start_segment(stream, &found);
    VLR_CHECK(err_tr == MP4D_NO_ERROR, 0, "should no error");
    if (mp4d_trackreader_next_sample(stream->track_reader, &stream->sample) == MP4D_NO_ERROR) {
        stream->sample_ready = 1;
    }
    return 0;
}

int stream_seek(stream_t* stream, uint64_t time, uint64_t* found_time)
{
    int err_seek = 0;
    // The first seek loads the first "moov" or "moof" into the track reader. A box without this
    // track still counts as started.
    if (!stream->started) {
        err_seek = next_movie_box(stream);
        if (err_seek != 0) {
            return err_seek;
        }
        err_seek = start_segment(stream, nullptr);
        if (err_seek != 0 && err_seek != MP4D_E_TRACK_NOT_FOUND) {
            return err_seek;
        }
        stream->started = 1;
    }
    // The pending sample is dropped so that a sample from before the seek is not delivered
    // afterwards.
    stream->sample_ready = 0;
    stream->sample.presentation_time = 0;
    stream->sample.presentation_duration = 0;

    // The time is looked for in the loaded segment first. MP4D_E_PREV_SEGMENT or
    // MP4D_E_NEXT_SEGMENT means it lies outside that segment, so the reader seeks instead.
    if (current_is(stream->reader, "moov") || current_is(stream->reader, "moof")) {
        err_seek = mp4d_trackreader_seek_to(stream->track_reader, time, found_time);
        if (err_seek == MP4D_NO_ERROR) {
            return 0;
        }
        VLR_CHECK(err_seek == MP4D_E_PREV_SEGMENT || err_seek == MP4D_E_NEXT_SEGMENT, 1,
                  "Seek to %lu (movie time scale) failed (error %d)\n", static_cast<unsigned long>(time), err_seek);
    }

    // Movie time is converted to media time for the reader. For example, 5000 at movie scale 1000
    // and media scale 48000 becomes 240000. A movie scale of 0 passes the time through unchanged.
    const uint64_t media_time =
        stream->movie_time_scale != 0 ? time * stream->media_time_scale / stream->movie_time_scale : time;
    uint64_t reader_found = 0;
    err_seek = fragment_reader_seek(stream->reader, stream->track_ID, media_time, &reader_found);
    if (err_seek != 0) {
        return err_seek;
    }
    // For subtitles only the reader is moved here; subtitle_next_sample starts their segment
    // later.
    if (stream->subtitle) {
        return 0;
    }
    // The found start time goes only to the first start_segment; fragments reached later start
    // without one.
    const uint64_t* start_time = &reader_found;
    for (;;) {
        err_seek = start_segment(stream, start_time);
        start_time = nullptr;
        VLR_CHECK(err_seek == MP4D_NO_ERROR || err_seek == MP4D_E_TRACK_NOT_FOUND, 1,
                  "Error %d while initializing trackreader", err_seek);
        if (err_seek == MP4D_NO_ERROR) {
            err_seek = mp4d_trackreader_seek_to(stream->track_reader, time, found_time);
            // MP4D_E_PREV_SEGMENT counts as success: the time lies before this fragment, so the
            // search does not go further back.
            if (err_seek == MP4D_NO_ERROR || err_seek == MP4D_E_PREV_SEGMENT) {
                return 0;
            }
            VLR_CHECK(err_seek == MP4D_NO_ERROR || err_seek == MP4D_E_PREV_SEGMENT || err_seek == MP4D_E_NEXT_SEGMENT,
                      1, "Failed (%d) to seek to %lu (movie time scale)", err_seek, static_cast<unsigned long>(time));
        }
        logout(1, "track_ID %d: Seek request to %lu (movie time scale), in a later fragment\n",
               static_cast<int>(stream->track_ID), static_cast<unsigned long>(time));
        // Moves on to the next "moof". The end of input or any other reader error ends the seek
        // with 1.
        int err_next = 0;
        do {
            err_next = fragment_reader_next_atom(stream->reader);
            VLR_CHECK(err_next != 2, 1, "Could not seek to %lu (movie time scale) for track_ID %d. End of presentation",
                      static_cast<unsigned long>(time), static_cast<int>(stream->track_ID));
            VLR_CHECK(err_next == 0, 1, "Unexpected error %d when getting next moof", err_next);
        } while (!current_is(stream->reader, "moof"));
    }
}

int stream_set_tenc(stream_t* stream, uint32_t isProtected, uint8_t iv_size, const unsigned char kid[16])
{
    return mp4d_trackreader_set_tenc(stream->track_reader, isProtected, iv_size, kid);
}

int stream_get_cur_tenc(stream_t* stream, uint32_t* isProtected, uint8_t* iv_size, unsigned char kid[16])
{
    return mp4d_trackreader_get_cur_tenc(stream->track_reader, isProtected, iv_size, kid);
}
