/*
 * Presents a local ISO base media file as a movie_t. movie_new_from_file keeps the path and
 * installs the file_movie_* functions, but does not open the file. The first movie, stream or
 * sample-entry query opens a file stream and reads top-level boxes up to the "moov". That reader
 * stays on the "moov" and answers every later query until destroy. Each fragment stream is a
 * separate file stream on the same path, and only one bitrate entry exists.
 */
#include "file_movie.h"

#include "file_stream.h"
#include "util.h"

#include <new>

#define VLR_SRC_PATH "src/file_movie"

namespace {

struct file_movie_t : movie_t {
    std::unique_ptr<char[]> path;
    // Null until the first query; it is destroyed with the movie.
    fragment_reader_t* source = nullptr;  // stands on the "moov" once opened
};

inline file_movie_t* as_fi(movie_t* movie)
{
    return static_cast<file_movie_t*>(movie);
}

// Opens the movie's own reader and advances it to the "moov", which stays
// in the reader's buffer for every later query.
int init_file_source(file_movie_t* p_fi)
{
    // Opening happens once. Later queries reuse the reader that already stands on the "moov".
    if (p_fi->source != nullptr) {
        return 0;
    }
    const int err = file_stream_new(&p_fi->source, p_fi->path.get());
    if (err != 0) {
        // Left null, so a later query tries to open the file again.
        p_fi->source = nullptr;
        return err;
    }
    for (;;) {
        const int err_next = fragment_reader_next_atom(p_fi->source);
        // Result 2 means the boxes ran out before a "moov".
        VLR_CHECK(err_next != 2, 1, "%s: Missing 'moov' box", p_fi->path.get());
        if (err_next != 0) {
            return err_next;
        }
        unsigned char type[4];
        mp4d_demuxer_get_type(p_fi->source->demuxer, type);
        if (MP4D_FOURCC_EQ(type, "moov")) {
            return 0;
        }
    }
}

}  // namespace

int movie_new_from_file(const char* path, movie_t** movie)
{
    if (movie == nullptr) {
        // A null out-pointer returns 1 without writing anything.
        return 1;
    }
    *movie = nullptr;
    std::unique_ptr<file_movie_t> p_fi(new (std::nothrow) file_movie_t());
    VLR_CHECK(p_fi != NULL, 1, "malloc failure");
    p_fi->path = string_dup(path);
    VLR_CHECK(p_fi->path != NULL, 1, "malloc failure");
    p_fi->destroy = file_movie_destroy;
    p_fi->get_movie_info = file_movie_get_movie_info;
    p_fi->get_stream_info = file_movie_get_stream_info;
    p_fi->get_sampleentry = file_movie_get_sampleentry;
    p_fi->get_bitrate = file_movie_get_bitrate;
    p_fi->fragment_stream_new = file_movie_fragment_stream_new;
    *movie = p_fi.release();
    return 0;
}

int file_movie_destroy(movie_t* movie)
{
    if (movie == nullptr) {
        return 0;
    }
    file_movie_t* p_fi = as_fi(movie);
    fragment_reader_destroy(p_fi->source);
    delete p_fi;
    return 0;
}

int file_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info)
{
    file_movie_t* p_fi = as_fi(movie);
    const int err = init_file_source(p_fi);
    if (err != 0) {
        return err;
    }
    return mp4d_demuxer_get_movie_info(p_fi->source->demuxer, info);
}

int file_movie_get_stream_info(movie_t* movie, uint32_t track_index, uint32_t /*bitrate*/, mp4d_stream_info_t* info,
                               movie_string_t* name)
{
    file_movie_t* p_fi = as_fi(movie);
    const int err = init_file_source(p_fi);
    if (err != 0) {
        return err;
    }
    if (name != nullptr) {
        // A track of a local file has no name, so the name is cleared.
        name->reset();
    }
    return mp4d_demuxer_get_stream_info(p_fi->source->demuxer, track_index, info);
}

int file_movie_get_sampleentry(movie_t* movie, uint32_t track_index, uint32_t /*bitrate*/,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry)
{
    file_movie_t* p_fi = as_fi(movie);
    const int err = init_file_source(p_fi);
    if (err != 0) {
        return err;
    }
    return mp4d_demuxer_get_sampleentry(p_fi->source->demuxer, track_index, sample_description_index, entry);
}

int file_movie_get_bitrate(movie_t* /*movie*/, uint32_t /*track_index*/, uint32_t bitrate_index, uint32_t* bitrate)
{
    if (bitrate_index != 0) {
        // Index 0 is the only entry. Asking past it returns MP4D_E_BUFFER_TOO_SMALL.
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    if (bitrate != nullptr) {
        *bitrate = 0;
    }
    return 0;
}

int file_movie_fragment_stream_new(movie_t* movie, uint32_t /*track_selector*/, const char* /*stream_name*/,
                                   uint32_t /*bitrate*/, fragment_reader_t** reader)
{
    // Each call opens a new reader on the path and ignores the track selector, stream name and
    // bitrate. The caller owns the result.
    return file_stream_new(reader, as_fi(movie)->path.get());
}
