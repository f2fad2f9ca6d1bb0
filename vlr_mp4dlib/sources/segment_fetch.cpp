#include "segment_fetch.h"

#include "file_stream.h"
#include "url.h"
#include "util.h"

// The checks of this module report under the source path of the stream
// they serve (every function here has that stream as s).
#define VLR_SRC_PATH (s->texts->src_path)

namespace {

constexpr size_t k_max_path_length = 254;

inline segment_stream_t* as_ss(fragment_reader_t* reader)
{
    return static_cast<segment_stream_t*>(reader);
}

}  // namespace

void segment_stream_init(segment_stream_t* s, const segment_stream_texts_t* texts,
                         segment_stream_fetch_next_fn fetch_next, http_server* server, const char* output_folder)
{
    s->destroy = segment_stream_destroy;
    s->next_atom = segment_stream_next_atom;
    s->load = segment_stream_load;
    // Sample positions of a fragment are relative to its "moof", which need
    // not stand at the start of the file ("styp" and "sidx" come first in
    // most DASH segments): report the position within that file.
    s->get_offset = segment_stream_get_offset;
    s->texts = texts;
    s->fetch_next = fetch_next;
    s->server = server;
    s->has_folder = output_folder != nullptr;
    s->output_folder = output_folder != nullptr ? output_folder : "";
    s->counter = 0;
}

int segment_fetch_file(http_server* server, const char* url, const char* range, const char* path,
                       fragment_reader_t** reader)
{
    *reader = nullptr;
    const int err = http_server_get(server, url, range, path);
    if (err != 0) {
        return err;
    }
    return file_stream_new(reader, path);
}

int segment_stream_fetch(segment_stream_t* s, const char* url, const char* range, const std::string& path)
{
    s->demuxer = nullptr;
    s->current.reset();
    fragment_reader_t* reader = nullptr;
    const int err = segment_fetch_file(s->server, url, range, path.c_str(), &reader);
    if (err != 0) {
        return err;
    }
    s->current.reset(reader);
    s->current_name = std::string(s->texts->kind) + " '" + http_redact_url(url) + "'";
    return 0;
}

std::string segment_file_path(const char* output_folder, const std::string& name)
{
    std::string path = output_folder != nullptr ? output_folder : "";
    path += name;
    if (path.size() > k_max_path_length) {
        return {};
    }
    return path;
}

int segment_stream_next_atom(fragment_reader_t* reader)
{
    segment_stream_t* s = as_ss(reader);
    for (;;) {
        if (s->current == nullptr) {
            const int err = s->fetch_next(s);
            if (err != 0) {
                return err;
            }
            ++s->counter;
        }
        const int err_next = fragment_reader_next_atom(s->current.get());
        if (err_next == 0) {
            s->demuxer = s->current->demuxer;
            return 0;
        }
        // The end of this file (2): a file that ends inside a box is
        // reported, then the next one follows.
        if (err_next == 2) {
            fragment_reader_report_cut(s->current.get(), s->current_name.c_str());
        }
        s->demuxer = nullptr;
        s->current.reset();
        VLR_CHECK(err_next == 0 || err_next == 2, 1, "Unexpected error when reading next atom from current segment");
    }
}

int segment_stream_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* dst)
{
    segment_stream_t* s = as_ss(reader);
    VLR_CHECK_TEXT(s->current != nullptr, s->texts->current_check, 1, "%s", s->texts->no_load);
    return fragment_reader_load(s->current.get(), position, size, dst);
}

int segment_stream_get_offset(fragment_reader_t* reader, uint64_t* position)
{
    segment_stream_t* s = as_ss(reader);
    VLR_CHECK(position != NULL, 1, "Null input");
    VLR_CHECK_TEXT(s->current != nullptr, s->texts->current_check, 1, "%s", s->texts->no_current);
    return fragment_reader_get_offset(s->current.get(), position);
}

int segment_stream_destroy(fragment_reader_t* reader)
{
    delete as_ss(reader);
    return 0;
}
