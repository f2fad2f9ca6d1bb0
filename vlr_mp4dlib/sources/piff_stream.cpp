/*
 * Implements the Smooth Streaming fragment reader on the segment_stream base. piff_stream_new
 * builds a piff_stream_t that owns its own manifest reader, set to one stream and bit rate, and
 * hands the base fetch_next_fragment. The base calls that function whenever it needs the next
 * fragment; it asks the manifest for the next URL and fetches that fragment into a numbered file.
 * piff_stream_seek asks the manifest for the fragment covering a time and fetches it unless it is
 * already the current file. In-order reading then resumes after that fragment.
 */
#include "piff_stream.h"

#include "manifest_reader.h"
#include "segment_fetch.h"
#include "util.h"
#include "vlr_handle.h"

#include <cstdio>
#include <new>

#define VLR_SRC_PATH "src/piff_stream"

namespace {

// These are the texts the base's checks print. "Fragment" makes a cut-short file appear in
// messages as "Fragment '<URL>'".
const segment_stream_texts_t k_texts = {VLR_SRC_PATH, "fragment_reader != NULL", "No fragment to load from",
                                        "No current fragment", "Fragment"};

struct manifest_deleter {
    void operator()(manifest_reader_t* r) const { manifest_reader_destroy(r); }
};

// Owns the manifest reader, which is released with the stream. stream_name is kept so that each
// fragment file can be named after it.
struct piff_stream_t : segment_stream_t {
    std::unique_ptr<manifest_reader_t, manifest_deleter> manifest;
    std::string stream_name;
};

// The cast holds only for readers made by piff_stream_new, the sole place that installs
// piff_stream_seek.
inline piff_stream_t* as_ps(fragment_reader_t* reader)
{
    return static_cast<piff_stream_t*>(reader);
}

// Fetches url into the fragment file of that number and name form and makes
// a file stream on it the current fragment reader.
int fetch_fragment(piff_stream_t* ps, const char* url, uint32_t number, bool by_seek)
{
    // The bit rate in the file name is the one the manifest reader reports as current, not a copy
    // kept by the stream.
    uint32_t bitrate = 0;
    const int err = manifest_reader_get_current_bitrate(ps->manifest.get(), &bitrate);
    if (err != 0) {
        return err;
    }
    // Example: folder "out/", name "video", bit rate 1500000 and number 3 give
    // "out/video_1500000_segment_3.m4s", or "out/video_1500000segment_3.m4s" when by_seek is set.
    const std::string local = piff_stream_file_name(ps->folder(), ps->stream_name.c_str(), bitrate, number, by_seek);
    VLR_CHECK_TEXT(!local.empty(), "strlen(path) <= 254", 1, "Fragment file name for stream '%s' too long",
                   ps->stream_name.c_str());
    // No byte range is given, so the whole fragment is fetched. segment_stream_fetch closes the
    // previous current file before fetching.
    return segment_stream_fetch(ps, url, nullptr, local);
}

// The next fragment in order into the current file.
int fetch_next_fragment(segment_stream_t* s)
{
    piff_stream_t* ps = static_cast<piff_stream_t*>(s);
    manifest_string_t url;
    // Any nonzero result is returned unchanged to segment_stream_next_atom, which passes it on to
    // its caller.
    const int err = manifest_reader_segment_next(ps->manifest.get(), &url);
    if (err != 0) {
        return err;
    }
    // counter is the number of this fragment. segment_stream_next_atom increments it only after
    // this fetch succeeds.
    return fetch_fragment(ps, url.get(), ps->counter, false);
}

}  // namespace

std::string piff_stream_file_name(const char* output_folder, const char* stream_name, uint32_t bitrate,
                                  uint32_t number, bool by_seek)
{
    // A null name counts as empty. safe_output_name is applied before the separators are appended,
    // so only the manifest text is altered.
    std::string name = safe_output_name(stream_name != nullptr ? stream_name : "");
    name += '_';
    name += std::to_string(bitrate);
    name += by_seek ? "segment_" : "_segment_";
    name += std::to_string(number);
    name += ".m4s";
    return segment_file_path(output_folder, name);
}

int piff_stream_new(fragment_reader_t** reader, const char* stream_name, uint32_t bitrate,
                    const char* manifest_path, http_server* server, const char* output_folder)
{
    VLR_CHECK(reader != NULL, 1, "Null input");
    *reader = nullptr;
    VLR_CHECK(server != NULL, 1, "Null input");
    VLR_CHECK(manifest_path != NULL, 1, "Null input");
    // Until release, the unique_ptr deletes the half-built stream on every early return, so
    // *reader stays null.
    std::unique_ptr<piff_stream_t> ps(new (std::nothrow) piff_stream_t());
    VLR_CHECK(ps != NULL, 1, "Allocation error");
    VLR_CHECK(stream_name != NULL, 1, "Null stream name");
    // segment_stream_init leaves seek unset, so seek is assigned after it.
    segment_stream_init(ps.get(), &k_texts, fetch_next_fragment, server, output_folder);
    ps->seek = piff_stream_seek;
    ps->stream_name = stream_name;

    manifest_reader_t* manifest = nullptr;
    int err = manifest_reader_new(&manifest, manifest_path);
    if (err != 0) {
        return err;
    }
    // The stream takes ownership of the manifest before set_active_stream runs, so a failure frees
    // both.
    ps->manifest.reset(manifest);
    err = manifest_reader_set_active_stream(manifest, stream_name, bitrate);
    if (err != 0) {
        return err;
    }
    *reader = ps.release();
    return 0;
}

// track_id is ignored because the stream carries a single track.
int piff_stream_seek(fragment_reader_t* reader, uint32_t /*track_id*/, uint64_t time, uint64_t* found_time)
{
    piff_stream_t* ps = as_ps(reader);
    VLR_CHECK(found_time != NULL, 1, "Null pointer");
    manifest_string_t url;
    uint64_t start_time = 0;
    uint32_t index = 0;
    int err = manifest_reader_segment_seek(ps->manifest.get(), time, &start_time, &url, &index);
    if (err != 0) {
        return err;
    }
    *found_time = start_time;
    // If the fragment is already current, nothing is fetched and the reader stays on the box where
    // it stands.
    if (ps->is_current(index)) {
        return 0;
    }
    // index + 1 is stored in counter below and must not wrap to 0.
    VLR_CHECK(index < UINT32_MAX, 1, "Fragment index %u out of range", index);
    err = fetch_fragment(ps, url.get(), index, true);
    if (err != 0) {
        return err;
    }
    // After a seek, in-order numbering continues after this fragment. next_atom reads the file
    // that is already current without fetching and without incrementing counter.
    ps->counter = index + 1;
    return segment_stream_next_atom(ps);
}

