/*
 * Reads one representation of an MPEG-DASH presentation as a segment stream. dash_stream_new opens
 * the MPD, selects the representation and, when the MPD names an index segment, fetches it and
 * parks a reader on its "sidx". fetch_next_segment is the callback handed to segment_stream_init.
 * It uses ds->counter to choose the next segment: number 0 is the init segment when it has a byte
 * range, later numbers map to "sidx" entries, and with no index the MPD reader supplies URL and
 * range. dash_stream_seek picks a segment number the same three ways, fetches that file unless it
 * is already current, and sets counter to the next number.
 */
#include "dash_stream.h"

#include "dash_reader.h"
#include "file_stream.h"
#include "segment_fetch.h"
#include "util.h"
#include "vlr_handle.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#define VLR_SRC_PATH "src/dash_stream"

namespace {

// The handles destroy the MPD reader and the index reader with the stream, and also on each early
// return from dash_stream_new.
typedef vlr_handle<dash_reader_t, dash_reader_destroy> dash_reader_handle_t;
typedef vlr_handle<fragment_reader_t, fragment_reader_destroy> reader_handle_t;

// Paths and texts that segment_stream uses in its log messages for this source.
const segment_stream_texts_t k_texts = {VLR_SRC_PATH, "segment_reader != NULL", "No segment to load from",
                                        "No current segment", "Segment"};

struct dash_stream_t : segment_stream_t {
    dash_reader_handle_t mpd;
    // URL of the representation's init segment; the "sidx" ranges are also fetched from it.
    dash_string_t init_url;
    // Byte range of the init segment. When null, segment 0 is not fetched by range and
    // next_segment_url goes on to the other cases.
    dash_string_t init_range;
    // Reader on the fetched index file, standing on its "sidx" box; null when the MPD names no
    // index segment.
    reader_handle_t index_reader;
    // First file position after the index range. "sidx" offsets count from here.
    uint64_t media_start = 0;
    uint32_t as_index = 0;
    std::string rep_id;
};

inline dash_stream_t* as_ds(fragment_reader_t* reader)
{
    return static_cast<dash_stream_t*>(reader);
}

// Range text "first-last" over an entry of the index, in file positions.
int sidx_range(uint64_t offset, uint64_t media_start, uint64_t size, dash_string_t* range)
{
    // Size 0 would make last = first - 1 below.
    VLR_CHECK(size != 0, 1, "Index entry of size 0");
    // Both additions are checked before they happen. Example: offset 1000, media_start 500, size
    // 200 gives first 1500, last 1699 and the text "1500-1699".
    VLR_CHECK(offset <= UINT64_MAX - media_start && offset + media_start <= UINT64_MAX - (size - 1), 1,
              "Index entry at offset %" PRIu64 " lies beyond the largest file position", offset);
    const uint64_t first = offset + media_start;
    const uint64_t last = first + size - 1;
    char text[48];
    std::snprintf(text, sizeof(text), "%lu-%lu", static_cast<unsigned long>(first), static_cast<unsigned long>(last));
    *range = string_dup(text);
    VLR_CHECK(*range != NULL, 1, "malloc failure");
    return 0;
}

// Fetches url (with range or whole) into the segment file of number and
// makes a file stream on it the current segment reader.
int fetch_segment(dash_stream_t* ds, const char* url, const char* range, uint32_t number)
{
    // The file is named by adaptation set, representation id and segment number. An empty path
    // means the name would be too long.
    const std::string local = dash_stream_file_name(ds->folder(), ds->as_index, ds->rep_id.c_str(), number);
    VLR_CHECK_TEXT(!local.empty(), "strlen(path) <= 254", 1, "Segment file name for representation '%s' too long",
                   ds->rep_id.c_str());
    return segment_stream_fetch(ds, url, range, local);
}

// The next segment to fetch, by the segment counter; 2 when none is left.
int next_segment_url(dash_stream_t* ds, dash_string_t* url, dash_string_t* range)
{
    // Segment 0 is the init segment, fetched from its own range.
    if (ds->counter == 0 && ds->init_range != nullptr) {
        *url = string_dup(ds->init_url.get());
        *range = string_dup(ds->init_range.get());
        VLR_CHECK(*url != NULL && *range != NULL, 1, "malloc failure");
        return 0;
    }
    // Segment number n reads "sidx" entry n - 1 because number 0 is the init segment. Example:
    // counter 3 reads entry 2. An entry past the last one ends the stream with 2.
    if (ds->counter > 0 && ds->index_reader != nullptr) {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint64_t time = 0;
        const int err_sidx = mp4d_demuxer_get_sidx_entry(ds->index_reader->demuxer, ds->counter - 1, &offset, &size,
                                                         &time);
        if (err_sidx == MP4D_E_IDX_OUT_OF_RANGE) {
            return 2;
        }
        VLR_CHECK(err_sidx == 0, 1, "Unexpected error %d when reading index segment", err_sidx);
        VLR_CHECK_TEXT(ds->init_url != nullptr, "url != NULL", 1, "Representation '%s' has an index but no BaseURL",
                       ds->rep_id.c_str());
        *url = string_dup(ds->init_url.get());
        VLR_CHECK(*url != NULL, 1, "malloc failure");
        // The range text is built from the entry's offset after media_start.
        return sidx_range(offset, ds->media_start, size, range);
    }
    // The range starts empty before the MPD reader fills the URL and range for the next segment.
    range->reset();
    return dash_reader_segment_next(ds->mpd.get(), url, range);
}

// The next segment in order into the current file.
int fetch_next_segment(segment_stream_t* s)
{
    dash_stream_t* ds = static_cast<dash_stream_t*>(s);
    dash_string_t url;
    dash_string_t range;
    // Any nonzero result, including 2 at the end, goes straight back to the segment stream.
    const int err = next_segment_url(ds, &url, &range);
    if (err != 0) {
        return err;
    }
    return fetch_segment(ds, url.get(), range.get(), ds->counter);
}

// Fetches the index segment, checks that it is a "sidx" and finds where
// the media after it starts.
int open_index(dash_stream_t* ds, const char* url, const char* range)
{
    // Segment -1 selects the "_index.m4s" file name.
    const std::string local = dash_stream_file_name(ds->folder(), ds->as_index, ds->rep_id.c_str(), -1);
    VLR_CHECK_TEXT(!local.empty(), "strlen(path) <= 254", 1, "Index file name for representation '%s' too long",
                   ds->rep_id.c_str());
    fragment_reader_t* reader = nullptr;
    int err = segment_fetch_file(ds->server, url, range, local.c_str(), &reader);
    if (err != 0) {
        return err;
    }
    // Owned by the stream before the type check, so a failed check still frees it through the
    // handle.
    ds->index_reader.reset(reader);
    err = fragment_reader_next_atom(reader);
    // Stays "none" when no box could be read, so the message below still prints four characters.
    unsigned char type[4] = {'n', 'o', 'n', 'e'};
    if (err == 0) {
        mp4d_demuxer_get_type(reader->demuxer, type);
    }
    VLR_CHECK(MP4D_FOURCC_EQ(type, "sidx"), 1, "Index segment %s does not begin with a 'sidx' box, found a %c%c%c%c box",
              local.c_str(), type[0], type[1], type[2], type[3]);

    // A null range becomes empty text and fails the '-' check below. An index must come with a
    // byte range.
    const char* text = range != nullptr ? range : "";
    size_t i = 0;
    while (text[i] != '\0' && text[i] != '-') {
        ++i;
    }
    VLR_CHECK(text[i] == '-', 1, "Illegal byte range '%s', expected a '-' character", text);
    uint64_t last = 0;
    const char* p = text + i + 1;
    // Digits after '-' are required; "100-" fails.
    bool digits = *p != '\0';
    for (; *p != '\0' && digits; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        // The bound check comes before the multiply. A value that would pass UINT64_MAX stops the
        // loop with digits false.
        digits = d <= 9 && last <= (UINT64_MAX - d) / 10;
        last = last * 10 + d;
    }
    // last < UINT64_MAX keeps last + 1 from wrapping.
    VLR_CHECK_TEXT(digits && last < UINT64_MAX, "range[i] == '-'", 1, "Illegal byte range '%s', expected a '-' character",
                   text);
    // Example: range "0-819" gives last 819, so the media starts at file position 820.
    ds->media_start = last + 1;
    return 0;
}

}  // namespace

std::string dash_stream_file_name(const char* output_folder, uint32_t as_index, const char* rep_id, int64_t segment)
{
    // Example: as_index 2, rep_id "v1", segment 5 gives "2_", the safe form of "v1", then
    // "_segment_5.m4s". The full path then goes to segment_file_path.
    std::string name = std::to_string(as_index);
    name += '_';
    name += safe_output_name(rep_id != nullptr ? rep_id : "");
    if (segment < 0) {
        name += "_index.m4s";
    } else {
        name += "_segment_" + std::to_string(segment) + ".m4s";
    }
    return segment_file_path(output_folder, name);
}

int dash_stream_new(fragment_reader_t** reader, uint32_t as_index, const char* rep_id, const char* mpd_path,
                    http_server* server, const char* output_folder)
{
    VLR_CHECK(reader != NULL, 1, "Null input");
    *reader = nullptr;
    VLR_CHECK(server != NULL, 1, "Null input");
    VLR_CHECK_TEXT(rep_id != nullptr && mpd_path != nullptr, "rep_id != NULL", 1, "Null input");
    // The unique_ptr frees the half-built stream on each early return, which leaves *reader null.
    std::unique_ptr<dash_stream_t> ds(new (std::nothrow) dash_stream_t());
    VLR_CHECK(ds != NULL, 1, "Allocation error");
    segment_stream_init(ds.get(), &k_texts, fetch_next_segment, server, output_folder);
    // Seeks go through the index or the MPD below rather than through a single file.
    ds->seek = dash_stream_seek;
    ds->as_index = as_index;
    ds->rep_id = rep_id;

    dash_reader_t* mpd = nullptr;
    int err = dash_reader_new(&mpd, mpd_path);
    if (err != 0) {
        return err;
    }
    ds->mpd.reset(mpd);
    // Only one representation is read from the MPD.
    err = dash_reader_set_active_representation(mpd, as_index, rep_id);
    if (err != 0) {
        return err;
    }

    dash_string_t index_url;
    dash_string_t index_range;
    err = dash_reader_get_index_segment(mpd, &index_url, &index_range);
    if (err != 0) {
        return err;
    }
    // Without an index segment, media_start stays 0 and index_reader stays null.
    if (index_url != nullptr) {
        err = open_index(ds.get(), index_url.get(), index_range.get());
        if (err != 0) {
            return err;
        }
    }
    // The init URL and range go straight into the stream; next_segment_url and dash_stream_seek
    // read them.
    err = dash_reader_get_init_segment(mpd, &ds->init_url, &ds->init_range);
    if (err != 0) {
        return err;
    }
    *reader = ds.release();
    return 0;
}

int dash_stream_seek(fragment_reader_t* reader, uint32_t /*track_id*/, uint64_t time, uint64_t* found_time)
{
    dash_stream_t* ds = as_ds(reader);
    VLR_CHECK(found_time != NULL, 1, "Null pointer");
    dash_string_t url;
    dash_string_t range;
    uint64_t number = 0;
    uint64_t start_time = time;
    // Time 0 with a ranged init segment starts at segment number 0.
    if (time == 0 && ds->init_range != nullptr) {
        url = string_dup(ds->init_url.get());
        range = string_dup(ds->init_range.get());
        VLR_CHECK(url != NULL && range != NULL, 1, "malloc failure");
        number = 0;
    } else if (ds->index_reader != nullptr) {
        uint64_t offset = 0;
        uint32_t size = 0;
        uint32_t index = 0;
        // Finds the index of the subsegment that holds time, and sets start_time to where it
        // begins.
        const int err = mp4d_demuxer_get_sidx_offset(ds->index_reader->demuxer, time, &start_time, &offset, &size,
                                                     &index);
        if (err != 0) {
            return err;
        }
        // The size the lookup reports is that of the subsegment before the
        // one found; the range must cover the found subsegment itself.
        uint64_t entry_time = 0;
        const int err_sidx = mp4d_demuxer_get_sidx_entry(ds->index_reader->demuxer, index, &offset, &size, &entry_time);
        // An index past the last entry returns 2, as at the end of the stream.
        VLR_CHECK(err_sidx == 0, err_sidx == MP4D_E_IDX_OUT_OF_RANGE ? 2 : 1,
                  "Unexpected error %d when reading index segment", err_sidx);
        // This is the inverse of counter - 1 in next_segment_url.
        number = uint64_t(index) + 1;
        VLR_CHECK_TEXT(ds->init_url != nullptr, "url != NULL", 1, "Representation '%s' has an index but no BaseURL",
                       ds->rep_id.c_str());
        url = string_dup(ds->init_url.get());
        VLR_CHECK(url != NULL, 1, "malloc failure");
        const int err_range = sidx_range(offset, ds->media_start, size, &range);
        if (err_range != 0) {
            return err_range;
        }
    } else {
        // Without an index, the MPD reader gives the segment, its number and its start time.
        const int err = dash_reader_segment_seek(ds->mpd.get(), time, &start_time, &url, &range, &number);
        if (err != 0) {
            return err;
        }
    }
    // Keeping number below UINT32_MAX lets number + 1 fit in the 32-bit counter.
    VLR_CHECK(number < UINT32_MAX, 1, "Segment number %" PRIu64 " out of range", number);
    // When the segment's file is already the current one, it is reused without a fetch.
    if (!ds->is_current(number)) {
        const int err = fetch_segment(ds, url.get(), range.get(), static_cast<uint32_t>(number));
        if (err != 0) {
            return err;
        }
        // The next fetch_next_segment continues with the following segment.
        ds->counter = static_cast<uint32_t>(number) + 1;
    }
    // Seeks inside the segment's file by its own "sidx", or falls back to start_time when the file
    // has none.
    const int err = file_stream_seek_sidx(ds->current.get(), time, start_time, found_time);
    if (err == 0) {
        // The stream's demuxer follows the current file's demuxer after a successful seek.
        ds->demuxer = ds->current->demuxer;
    }
    return err;
}

