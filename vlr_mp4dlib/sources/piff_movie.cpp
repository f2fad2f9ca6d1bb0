/*
 * Implements the movie interface for a Smooth Streaming presentation on top of a manifest reader.
 * movie_new_from_piff parses the client manifest and keeps the reader, the manifest path, an
 * optional output folder and the server, then fills the operation slots. Most slots forward
 * directly to the reader. fragment_stream_new instead opens a separate stream from the kept path,
 * name and bit rate. The manifest-adaptation slots stay null, and deleting the object frees the
 * reader through its deleter.
 */
#include "piff_movie.h"

#include "manifest_reader.h"
#include "piff_stream.h"
#include "util.h"

#include <new>
#include <string>

#define VLR_SRC_PATH "src/piff_movie"

namespace {

// Lets unique_ptr free the reader with manifest_reader_destroy, so every early return after the
// reset at 179 releases it.
struct manifest_deleter {
    void operator()(manifest_reader_t* r) const { manifest_reader_destroy(r); }
};

struct piff_movie_t : movie_t {
    std::unique_ptr<manifest_reader_t, manifest_deleter> manifest;
    std::unique_ptr<char[]> client_manifest_path;
    std::string output_folder;
    // Needed because output_folder holds "" both when no folder was given and when an empty one
    // was, and only has_folder tells them apart.
    bool has_folder = false;
    http_server* server = nullptr;
};

// Valid only for movies built by movie_new_from_piff, since static_cast does no type check.
inline piff_movie_t* as_pm(movie_t* movie)
{
    return static_cast<piff_movie_t*>(movie);
}

}  // namespace

int movie_new_from_piff(const char* client_manifest_path, http_server* server, movie_t** movie,
                        const char* output_folder)
{
    VLR_CHECK(movie != NULL, 1, "Null input");
    *movie = nullptr;
    VLR_CHECK(client_manifest_path != NULL, 1, "Null input");
    // The nothrow form makes an allocation failure return 1 through the check instead of throwing.
    std::unique_ptr<piff_movie_t> p_i(new (std::nothrow) piff_movie_t());
    VLR_CHECK(p_i != NULL, 1, "malloc failure");
    manifest_reader_t* manifest = nullptr;
    const int err = manifest_reader_new(&manifest, client_manifest_path);
    // The reader's own failure code is passed on unchanged, and p_i's unique_ptr frees the partly
    // built movie.
    if (err != 0) {
        return err;
    }
    p_i->manifest.reset(manifest);
    p_i->client_manifest_path = string_dup(client_manifest_path);
    // On failure p_i is destroyed, and with it the reader already attached at 179.
    VLR_CHECK_TEXT(p_i->client_manifest_path != nullptr, "p_i->client_manifest_path != NULL", 1, "malloc failure");
    p_i->has_folder = output_folder != nullptr;
    p_i->output_folder = output_folder != nullptr ? output_folder : "";
    p_i->server = server;
    p_i->destroy = piff_movie_destroy;
    p_i->get_movie_info = piff_movie_get_movie_info;
    p_i->get_stream_info = piff_movie_get_stream_info;
    p_i->get_sampleentry = piff_movie_get_sampleentry;
    p_i->get_bitrate = piff_movie_get_bitrate;
    p_i->fragment_stream_new = piff_movie_fragment_stream_new;
    p_i->get_protected_info = piff_movie_get_protected_info;
    *movie = p_i.release();
    return 0;
}

int piff_movie_destroy(movie_t* movie)
{
    delete as_pm(movie);
    return 0;
}

int piff_movie_get_movie_info(movie_t* movie, mp4d_movie_info_t* info)
{
    return manifest_reader_get_movie_info(as_pm(movie)->manifest.get(), info);
}

// The stream name handed out is the stream's key as the manifest writes
// it; whoever builds file names from it makes it safe first.
int piff_movie_get_stream_info(movie_t* movie, uint32_t stream_index, uint32_t bitrate, mp4d_stream_info_t* info,
                               movie_string_t* name)
{
    manifest_string_t key;
    // The key is requested only when the caller wants a name, and is then copied into the
    // caller-owned string.
    const int err = manifest_reader_get_stream_info(as_pm(movie)->manifest.get(), stream_index, bitrate, info,
                                                    name != nullptr ? &key : nullptr);
    if (err != 0 || name == nullptr) {
        return err;
    }
    *name = string_dup(key.get());
    VLR_CHECK(*name != NULL, 1, "Allocation failure");
    return 0;
}

int piff_movie_get_sampleentry(movie_t* movie, uint32_t stream_index, uint32_t bitrate,
                               uint32_t sample_description_index, mp4d_sampleentry_t* entry)
{
    return manifest_reader_get_sampleentry(as_pm(movie)->manifest.get(), stream_index, bitrate,
                                           sample_description_index, entry);
}

int piff_movie_get_bitrate(movie_t* movie, uint32_t stream_index, uint32_t quality_index, uint32_t* bitrate)
{
    return manifest_reader_get_bitrate(as_pm(movie)->manifest.get(), stream_index, quality_index, bitrate);
}

int piff_movie_fragment_stream_new(movie_t* movie, uint32_t /*stream_index*/, const char* stream_name,
                                   uint32_t bitrate, fragment_reader_t** reader)
{
    piff_movie_t* pm = as_pm(movie);
    // The stream index is ignored: the fragment stream picks its stream by name and bit rate from
    // the kept manifest path, not from this movie's reader.
    return piff_stream_new(reader, stream_name, bitrate, pm->client_manifest_path.get(), pm->server,
                           pm->has_folder ? pm->output_folder.c_str() : nullptr);
}

int piff_movie_get_protected_info(movie_t* movie, const char** system_id, const char** header)
{
    return manifest_reader_get_protected_info(as_pm(movie)->manifest.get(), system_id, header);
}
