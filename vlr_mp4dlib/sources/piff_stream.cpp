#include "piff_stream.h"

#include "file_stream.h"
#include "manifest_reader.h"
#include "url.h"
#include "util.h"
#include "vlr_handle.h"

#include <cstdio>
#include <new>

#define VLR_SRC_PATH "src/piff_stream"

namespace {

constexpr size_t k_max_path_length = 254;

typedef vlr_handle<fragment_reader_t, fragment_reader_destroy> reader_handle_t;

struct manifest_deleter {
    void operator()(manifest_reader_t* r) const { manifest_reader_destroy(r); }
};

struct piff_stream_t : fragment_reader_t {
    std::unique_ptr<manifest_reader_t, manifest_deleter> manifest;
    http_server* server = nullptr;
    uint32_t counter = 0;
    std::string stream_name;
    reader_handle_t fragment_reader;
    std::string fragment_url;  // what fragment_reader holds, as the messages show it
    std::string output_folder;
    bool has_folder = false;
};

inline piff_stream_t* as_ps(fragment_reader_t* reader)
{
    return static_cast<piff_stream_t*>(reader);
}

const char* folder_of(const piff_stream_t* ps)
{
    return ps->has_folder ? ps->output_folder.c_str() : nullptr;
}

// Fetches url into the fragment file of that number and name form and makes
// a file stream on it the current fragment reader.
int fetch_fragment(piff_stream_t* ps, const char* url, uint32_t number, bool by_seek)
{
    uint32_t bitrate = 0;
    int err = manifest_reader_get_current_bitrate(ps->manifest.get(), &bitrate);
    if (err != 0) {
        return err;
    }
    const std::string local = piff_stream_file_name(folder_of(ps), ps->stream_name.c_str(), bitrate, number, by_seek);
    VLR_CHECK_TEXT(!local.empty(), "strlen(path) <= 254", 1, "Fragment file name for stream '%s' too long",
                   ps->stream_name.c_str());
    ps->demuxer = nullptr;
    ps->fragment_reader.reset();
    err = http_server_get(ps->server, url, nullptr, local.c_str());
    if (err != 0) {
        return err;
    }
    fragment_reader_t* reader = nullptr;
    err = file_stream_new(&reader, local.c_str());
    if (err != 0) {
        return err;
    }
    ps->fragment_reader.reset(reader);
    ps->fragment_url = "Fragment '" + http_redact_url(url) + "'";
    return 0;
}

}  // namespace

std::string piff_stream_file_name(const char* output_folder, const char* stream_name, uint32_t bitrate,
                                  uint32_t number, bool by_seek)
{
    std::string path = output_folder != nullptr ? output_folder : "";
    path += safe_output_name(stream_name != nullptr ? stream_name : "");
    path += '_';
    path += std::to_string(bitrate);
    path += by_seek ? "segment_" : "_segment_";
    path += std::to_string(number);
    path += ".m4s";
    if (path.size() > k_max_path_length) {
        return {};
    }
    return path;
}

int piff_stream_new(fragment_reader_t** reader, const char* stream_name, uint32_t bitrate,
                    const char* manifest_path, http_server* server, const char* output_folder)
{
    VLR_CHECK(reader != NULL, 1, "Null input");
    *reader = nullptr;
    VLR_CHECK(server != NULL, 1, "Null input");
    VLR_CHECK(manifest_path != NULL, 1, "Null input");
    std::unique_ptr<piff_stream_t> ps(new (std::nothrow) piff_stream_t());
    VLR_CHECK(ps != NULL, 1, "Allocation error");
    VLR_CHECK(stream_name != NULL, 1, "Null stream name");
    ps->destroy = piff_stream_destroy;
    ps->next_atom = piff_stream_next_atom;
    ps->seek = piff_stream_seek;
    ps->load = piff_stream_load;
    // Sample positions of a fragment are relative to its "moof": report
    // where that box stands in the fragment file, so a fragment that begins
    // with another box still reads its samples from the right place.
    ps->get_offset = piff_stream_get_offset;
    ps->server = server;
    ps->stream_name = stream_name;
    ps->has_folder = output_folder != nullptr;
    ps->output_folder = output_folder != nullptr ? output_folder : "";

    manifest_reader_t* manifest = nullptr;
    int err = manifest_reader_new(&manifest, manifest_path);
    if (err != 0) {
        return err;
    }
    ps->manifest.reset(manifest);
    err = manifest_reader_set_active_stream(manifest, stream_name, bitrate);
    if (err != 0) {
        return err;
    }
    ps->counter = 0;
    *reader = ps.release();
    return 0;
}

int piff_stream_next_atom(fragment_reader_t* reader)
{
    piff_stream_t* ps = as_ps(reader);
    for (;;) {
        if (ps->fragment_reader == nullptr) {
            manifest_string_t url;
            int err = manifest_reader_segment_next(ps->manifest.get(), &url);
            if (err != 0) {
                return err;
            }
            err = fetch_fragment(ps, url.get(), ps->counter, false);
            if (err != 0) {
                return err;
            }
            ++ps->counter;
        }
        const int err_next = fragment_reader_next_atom(ps->fragment_reader.get());
        if (err_next == 0) {
            ps->demuxer = ps->fragment_reader->demuxer;
            return 0;
        }
        // A fragment that ends inside a box is reported; the next one follows.
        fragment_reader_report_cut(ps->fragment_reader.get(), ps->fragment_url.c_str());
        ps->demuxer = nullptr;
        ps->fragment_reader.reset();
        VLR_CHECK(err_next == 0 || err_next == 2, 1, "Unexpected error when reading next atom from current segment");
    }
}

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
    const bool current = ps->fragment_reader != nullptr && ps->counter >= 1 && index == ps->counter - 1;
    if (current) {
        return 0;
    }
    VLR_CHECK(index < UINT32_MAX, 1, "Fragment index %u out of range", index);
    err = fetch_fragment(ps, url.get(), index, true);
    if (err != 0) {
        return err;
    }
    ps->counter = index + 1;
    return piff_stream_next_atom(ps);
}

int piff_stream_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst)
{
    piff_stream_t* ps = as_ps(reader);
    VLR_CHECK_TEXT(ps->fragment_reader != nullptr, "fragment_reader != NULL", 1, "No fragment to load from");
    return fragment_reader_load(ps->fragment_reader.get(), position, size, dst);
}

int piff_stream_get_offset(fragment_reader_t* reader, uint64_t* position)
{
    piff_stream_t* ps = as_ps(reader);
    VLR_CHECK(position != NULL, 1, "Null input");
    VLR_CHECK_TEXT(ps->fragment_reader != nullptr, "fragment_reader != NULL", 1, "No current fragment");
    return fragment_reader_get_offset(ps->fragment_reader.get(), position);
}

int piff_stream_destroy(fragment_reader_t* reader)
{
    delete as_ps(reader);
    return 0;
}
