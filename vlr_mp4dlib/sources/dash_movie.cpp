/*
 * Implements the movie interface over an MPEG-DASH manifest. A dash_reader answers manifest
 * queries directly, while track, stream and sample-entry questions are answered by the demuxer of
 * one representation's stream. Callers name a representation by its bandwidth; find_by_bitrate
 * maps that to an index. cached_moov keeps a single fragment reader for the last set and
 * representation asked about, parked on its "moov" box, so repeated queries reuse it. Info and
 * sample-entry queries fall back to the set's first representation when no bandwidth matches,
 * whereas dash_movie_fragment_stream_new refuses an unknown bit rate.
 */
#include "dash_movie.h"

#include "dash_reader.h"
#include "dash_stream.h"
#include "util.h"
#include "vlr_handle.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#define VLR_SRC_PATH "src/dash_movie"

namespace {

// has_folder distinguishes an absent output folder from an empty one. mpd and the cache are owning
// handles released with the movie, while server is only borrowed. cached_as and cached_rep say
// which representation cached belongs to.
struct dash_movie_t : movie_t {
    std::unique_ptr<char[]> client_manifest_path;
    std::string output_folder;
    bool has_folder = false;
    vlr_handle<dash_reader_t, dash_reader_destroy> mpd;
    http_server* server = nullptr;
    vlr_handle<fragment_reader_t, fragment_reader_destroy> cached;
    uint32_t cached_as = 0;
    uint32_t cached_rep = 0;
};

inline dash_movie_t* as_dm(movie_t* movie)
{
    return static_cast<dash_movie_t*>(movie);
}

const char* folder_of(const dash_movie_t* dm)
{
    return dm->has_folder ? dm->output_folder.c_str() : nullptr;
}

// The representation of the set whose bandwidth equals bitrate: its index
// and id; *rep_id stays null when none has it.
int find_by_bitrate(dash_movie_t* dm, uint32_t as_index, uint32_t bitrate, uint32_t* rep_index, const char** rep_id)
{
    *rep_id = nullptr;
    dash_adaptation_set_info_t as_info{};
    const int err = dash_reader_get_adaptation_set_info(dm->mpd.get(), as_index, &as_info);
    if (err != 0) {
        return err;
    }
    // The first representation in document order with the requested bandwidth wins. When none
    // matches, *rep_index is left untouched and the result is still 0.
    for (uint32_t r = 0; r < as_info.num_representations; ++r) {
        dash_representation_info_t rep{};
        const int err_rep = dash_reader_get_representation_info(dm->mpd.get(), as_index, r, &rep);
        if (err_rep != 0) {
            return err_rep;
        }
        if (rep.bandwidth == bitrate) {
            *rep_index = r;
            *rep_id = rep.id;
            return 0;
        }
    }
    return 0;
}

// Makes the cached stream the one of representation rep_index of the set,
// standing on its "moov".
int cached_moov(dash_movie_t* dm, uint32_t as_index, uint32_t rep_index)
{
    // A different set or representation drops the old stream first, so at most one fragment reader
    // is held at a time. Because of this, a failed rebuild leaves no cache, and the next call
    // starts over.
    if (dm->cached == nullptr || dm->cached_as != as_index || dm->cached_rep != rep_index) {
        dm->cached.reset();
        dash_representation_info_t rep{};
        int err = dash_reader_get_representation_info(dm->mpd.get(), as_index, rep_index, &rep);
        if (err != 0) {
            return err;
        }
        VLR_CHECK_TEXT(rep.id != nullptr, "rep_id != NULL", 1, "AdaptationSet %u: Representation %u has no id",
                       as_index, rep_index);
        fragment_reader_t* reader = nullptr;
        // The stream is opened by the representation's id, hence the check above. cached_as and
        // cached_rep are recorded only once the reader exists.
        err = dash_stream_new(&reader, as_index, rep.id, dm->client_manifest_path.get(), dm->server, folder_of(dm));
        if (err != 0) {
            return err;
        }
        dm->cached.reset(reader);
        dm->cached_as = as_index;
        dm->cached_rep = rep_index;
        // Reads the first top-level atom so the loop below has a type to inspect. A failure here
        // discards the half-built cache.
        err = fragment_reader_next_atom(reader);
        if (err != 0) {
            dm->cached.reset();
            return err;
        }
    }
    // Advances atom by atom until the demuxer stands on "moov". A reused stream already stands
    // there, so a second query for the same representation returns on the first pass. Running out
    // of atoms first discards the cache and returns the reader's error.
    for (;;) {
        unsigned char type[4] = {};
        mp4d_demuxer_get_type(dm->cached->demuxer, type);
        if (MP4D_FOURCC_EQ(type, "moov")) {
            return 0;
        }
        const int err = fragment_reader_next_atom(dm->cached.get());
        if (err != 0) {
            dm->cached.reset();
            return err;
        }
    }
}

}  // namespace

int movie_new_from_dash(const char* mpd_path, http_server* server, movie_t** movie, const char* output_folder)
{
    VLR_CHECK(movie != NULL, 1, "Null input");
    *movie = nullptr;
    // On every early return the unique_ptr frees the partly built movie, and *movie stays null.
    std::unique_ptr<dash_movie_t> p_i(new (std::nothrow) dash_movie_t());
    VLR_CHECK(p_i != NULL, 1, "malloc failure");
    p_i->client_manifest_path = string_dup(mpd_path);
    VLR_CHECK(p_i->client_manifest_path != NULL, 1, "malloc failure");
    p_i->has_folder = output_folder != nullptr;
    p_i->output_folder = output_folder != nullptr ? output_folder : "";
    p_i->server = server;
    dash_reader_t* mpd = nullptr;
    const int err = dash_reader_new(&mpd, mpd_path);
    if (err != 0) {
        return err;
    }
    p_i->mpd.reset(mpd);
    // The operation slots are filled only after the manifest has parsed, so a movie that is handed
    // out has every slot set.
    p_i->destroy = dash_movie_destroy;
    p_i->get_movie_info = dash_movie_get_movie_info;
    p_i->get_stream_info = dash_movie_get_stream_info;
    p_i->get_sampleentry = dash_movie_get_sampleentry;
    p_i->get_bitrate = dash_movie_get_bitrate;
    p_i->fragment_stream_new = dash_movie_fragment_stream_new;
    p_i->get_manifest_info = dash_movie_get_manifest_info;
    p_i->get_manifest_adaptation_info_by_index = dash_movie_get_manifest_adaptation_info_by_index;
    p_i->get_manifest_adaptation_representation_info_by_index = get_manifest_adaptation_representation_info_by_index;
    *movie = p_i.release();
    return 0;
}

int dash_movie_destroy(movie_t* movie)
{
    delete as_dm(movie);
    return 0;
}

int dash_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info)
{
    dash_movie_t* dm = as_dm(movie);
    VLR_CHECK(info != NULL, 1, "Null input");
    // Any cached representation answers for the movie; set 0's first one
    // when none is cached.
    const uint32_t as_index = dm->cached != nullptr ? dm->cached_as : 0;
    const uint32_t rep_index = dm->cached != nullptr ? dm->cached_rep : 0;
    int err = cached_moov(dm, as_index, rep_index);
    if (err != 0) {
        return err;
    }
    // Movie info comes from the representation's initialization segment, but the track count is
    // then replaced by the number of adaptation sets, since each set is addressed as one stream
    // here.
    err = mp4d_demuxer_get_movie_info(dm->cached->demuxer, info);
    if (err != 0) {
        return err;
    }
    dash_mpd_info_t mpd_info{};
    err = dash_reader_get_info(dm->mpd.get(), &mpd_info);
    if (err != 0) {
        return err;
    }
    info->num_tracks = mpd_info.num_adaptation_sets;
    return 0;
}

int dash_movie_get_stream_info(movie_t* movie, uint32_t as_index, uint32_t bitrate, mp4d_stream_info_t* info,
                               movie_string_t* stream_name)
{
    dash_movie_t* dm = as_dm(movie);
    VLR_CHECK(info != NULL, 1, "Null input");
    uint32_t rep_index = 0;
    const char* rep_id = nullptr;
    int err = find_by_bitrate(dm, as_index, bitrate, &rep_index, &rep_id);
    if (err != 0) {
        return err;
    }
    // No representation has that bandwidth, so the query falls back to the set's first
    // representation instead of failing.
    if (rep_id == nullptr) {
        rep_index = 0;
    }
    err = cached_moov(dm, as_index, rep_index);
    if (err != 0) {
        return err;
    }
    // Stream info is read from track index 0 of the representation's stream, and the reported
    // track id is then forced to 0.
    err = mp4d_demuxer_get_stream_info(dm->cached->demuxer, 0, info);
    if (err != 0) {
        return err;
    }
    info->track_id = 0;
    if (stream_name != nullptr) {
        // 20 bytes comfortably hold "AS", the ten digits of the largest 32-bit index and the
        // terminator (13 bytes in all).
        constexpr size_t n = 20;
        stream_name->reset(new (std::nothrow) char[n]);
        VLR_CHECK(*stream_name != NULL, 1, "malloc failure");
        VLR_CHECK(static_cast<size_t>(std::snprintf(stream_name->get(), n, "AS%" PRIu32, as_index)) < n, 1,
                  "Failed to generate AdaptationSet name");
    }
    return 0;
}

int dash_movie_get_sampleentry(movie_t* movie, uint32_t as_index, uint32_t bitrate,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry)
{
    dash_movie_t* dm = as_dm(movie);
    VLR_CHECK(entry != NULL, 1, "Null input");
    uint32_t rep_index = 0;
    const char* rep_id = nullptr;
    int err = find_by_bitrate(dm, as_index, bitrate, &rep_index, &rep_id);
    if (err != 0) {
        return err;
    }
    if (rep_id == nullptr) {
        rep_index = 0;
    }
    err = cached_moov(dm, as_index, rep_index);
    if (err != 0) {
        return err;
    }
    // Sample entries are likewise read from track index 0 of the chosen representation's stream.
    return mp4d_demuxer_get_sampleentry(dm->cached->demuxer, 0, sample_description_index, entry);
}

int dash_movie_get_bitrate(movie_t* movie, uint32_t as_index, uint32_t rep_index, uint32_t* bitrate)
{
    dash_movie_t* dm = as_dm(movie);
    dash_adaptation_set_info_t as_info{};
    int err = dash_reader_get_adaptation_set_info(dm->mpd.get(), as_index, &as_info);
    if (err != 0) {
        return err;
    }
    // An index past the set's last representation returns MP4D_E_BUFFER_TOO_SMALL before the
    // representation is looked up.
    if (rep_index >= as_info.num_representations) {
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    dash_representation_info_t rep{};
    err = dash_reader_get_representation_info(dm->mpd.get(), as_index, rep_index, &rep);
    if (err != 0) {
        return err;
    }
    // A null bitrate pointer is accepted; the call then only checks that both indexes exist.
    if (bitrate != nullptr) {
        *bitrate = rep.bandwidth;
    }
    return 0;
}

int dash_movie_fragment_stream_new(movie_t* movie, uint32_t as_index, const char* /*stream_name*/, uint32_t bitrate,
                                   fragment_reader_t** reader)
{
    dash_movie_t* dm = as_dm(movie);
    VLR_CHECK(reader != NULL, 1, "Null input");
    *reader = nullptr;
    uint32_t rep_index = 0;
    const char* rep_id = nullptr;
    const int err = find_by_bitrate(dm, as_index, bitrate, &rep_index, &rep_id);
    if (err != 0) {
        return err;
    }
    // Unlike the info queries, an unknown bit rate is an error here. The new reader is separate
    // from the cache and is handed to the caller.
    VLR_CHECK(rep_id != NULL, 1, "AdaptationSet %u has no representation with bitrate = %u bps", as_index, bitrate);
    return dash_stream_new(reader, as_index, rep_id, dm->client_manifest_path.get(), dm->server, folder_of(dm));
}

int dash_movie_get_manifest_info(movie_t* movie, void* info)
{
    // Each manifest query takes a void pointer that must be the reader type named in the header.
    // The strings in the result point into the parsed manifest.
    return dash_reader_get_info(as_dm(movie)->mpd.get(), static_cast<dash_mpd_info_t*>(info));
}

int dash_movie_get_manifest_adaptation_info_by_index(movie_t* movie, uint32_t as_index, void* info)
{
    return dash_reader_get_adaptation_set_info(as_dm(movie)->mpd.get(), as_index,
                                               static_cast<dash_adaptation_set_info_t*>(info));
}

int get_manifest_adaptation_representation_info_by_index(movie_t* movie, uint32_t as_index, uint32_t rep_index,
                                                         void* info)
{
    return dash_reader_get_representation_info(as_dm(movie)->mpd.get(), as_index, rep_index,
                                               static_cast<dash_representation_info_t*>(info));
}
