// Buffered segment reader: one fread per 1 MiB chunk, bytes handed out from
// the chunk, an optional byte range that cuts every request.
#include "seg_reader.h"

#include "hls_playlist.h"
#include "util.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Reads the next chunk from the file position into the buffer; the chunk
// starts at file offset `offset`. Returns the bytes read.
uint32_t fill_at(seg_reader_t* r, int64_t offset, uint32_t want)
{
    // The chunk is emptied before the file check, so a reader with no file or buffer hands out
    // nothing. fread continues from the current file position, so the caller must already have
    // placed the file at `offset`.
    r->chunk_offset = offset;
    r->index = 0;
    r->filled = 0;
    if (!r->file || !r->buffer) {
        return 0;
    }
    want = std::min(want, r->buffer_size);
    r->filled = static_cast<uint32_t>(fread(r->buffer.get(), 1, want, r->file.get()));
    return r->filled;
}

// Refill after the chunk was used up: the file stands at its end.
uint32_t refill(seg_reader_t* r)
{
    // The next chunk starts right after the bytes of the last fread, which is where that fread
    // left the file. It asks for a whole buffer, and seg_reader_read cuts the result to the range.
    return fill_at(r, r->chunk_offset + r->filled, r->buffer_size);
}

// Cuts a request to the remaining range.
uint32_t cut_to_range(const seg_reader_t* r, uint32_t n)
{
    // A used-up or negative remainder gives 0. For example, with 10 bytes left in the range, a
    // request of 100 is cut to 10.
    if (r->ranged && int64_t(n) > r->range_remaining) {
        return r->range_remaining > 0 ? static_cast<uint32_t>(r->range_remaining) : 0;
    }
    return n;
}

// Records bytes that have been handed out or skipped: `position` advances, and a range's remainder
// shrinks by the same amount.
void consumed(seg_reader_t* r, uint32_t n)
{
    r->position += n;
    if (r->ranged) {
        r->range_remaining -= n;
    }
}

}  // namespace

namespace {

// The part of seg_reader_open after the file is open.
int start_reading(FILE* f, const char* path, seg_reader_t* reader)
{
    reader->file.reset(f);
    reader->path = path;
    int64_t start = 0;
    // Only a range or an earlier position needs a seek, and a negative range offset starts at byte
    // 0. If the seek fails, reading starts at byte 0 while `position` still reports the range
    // offset.
    if (reader->range_offset != 0 || reader->position != 0) {
        start = std::max<int64_t>(reader->range_offset, 0);
        if (fseeko(f, static_cast<off_t>(start), SEEK_SET) != 0) {
            start = 0;
            rewind(f);
        }
        reader->position = reader->range_offset;
    }
    uint32_t size = SEG_READER_CHUNK;
    // A range of at most one chunk gets a buffer exactly its length, with a minimum of 1 byte. For
    // example, a range of 4000 bytes gets a 4000-byte buffer, so the first fill reads nothing past
    // the range.
    if (reader->ranged && reader->range_remaining >= 0 && reader->range_remaining <= int64_t(SEG_READER_CHUNK)) {
        size = std::max<uint32_t>(static_cast<uint32_t>(reader->range_remaining), 1);
    }
    // A buffer of the same size is kept across files and not allocated again.
    if (!reader->buffer || reader->buffer_size != size) {
        reader->buffer.reset(new uint8_t[size]);
        reader->buffer_size = size;
    }
    fill_at(reader, start, size);
    return 0;
}

}  // namespace

int seg_reader_open(const char* path, seg_reader_t* reader)
{
    // Releases the previous file first, so a failed open leaves the reader with no file and every
    // read returns 0.
    reader->file.reset();
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f) {
        report_printf("ERROR: Invalid segment path: %s\n", path ? path : "");
        return 3;
    }
    return start_reading(f, path, reader);
}

int seg_reader_open_memory(const char* path, const uint8_t* data, size_t size, seg_reader_t* reader)
{
    reader->file.reset();
    // An anonymous in-memory file: the readers seek, stat and read it like
    // the segment file itself, and nothing is written to any folder.
    const int fd = memfd_create("trevant-segment", MFD_CLOEXEC);
    if (fd < 0) {
        report_printf("ERROR: No memory for the decrypted data of %s.\n", path);
        return 3;
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop continues from `done` until every byte
    // is written. A result of 0 or less ends the attempt.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            report_printf("ERROR: No memory for the decrypted data of %s.\n", path);
            return 3;
        }
        done += static_cast<size_t>(n);
    }
    // Moving back to the start makes the reads begin at the first written byte. On success fdopen
    // takes over the descriptor, so it is closed here only when fdopen fails.
    FILE* f = ::lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        ::close(fd);
        report_printf("ERROR: No memory for the decrypted data of %s.\n", path);
        return 3;
    }
    return start_reading(f, path, reader);
}

uint32_t seg_reader_read(void* destination, uint32_t n, seg_reader_t* reader)
{
    n = cut_to_range(reader, n);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t delivered = 0;
    while (delivered < n) {
        // An empty chunk is refilled; a refill of 0 bytes means the end of the file, and fewer
        // than `n` bytes are delivered.
        if (reader->index >= reader->filled) {
            if (refill(reader) == 0) {
                break;
            }
        }
        const uint32_t take = std::min(n - delivered, reader->filled - reader->index);
        memcpy(out + delivered, reader->buffer.get() + reader->index, take);
        reader->index += take;
        delivered += take;
        // A chunk shorter than the buffer means fread hit the end of the file, so no further fread
        // is tried.
        if (reader->filled < reader->buffer_size && reader->index >= reader->filled) {
            break;  // a short chunk: the file ends here
        }
    }
    consumed(reader, delivered);
    return delivered;
}

const uint8_t* seg_reader_next(uint32_t n, uint8_t* scratch, uint32_t* delivered, seg_reader_t* reader)
{
    const uint32_t want = cut_to_range(reader, n);
    // When the whole request lies in the current chunk, the returned pointer points into the
    // buffer with no copy, and it stays valid only until the chunk is refilled. Otherwise the
    // bytes are copied into `scratch`, which must hold `want` bytes.
    if (reader->filled - reader->index >= want && reader->buffer) {
        const uint8_t* p = reader->buffer.get() + reader->index;
        reader->index += want;
        consumed(reader, want);
        *delivered = want;
        return p;
    }
    *delivered = seg_reader_read(scratch, want, reader);
    return scratch;
}

void seg_reader_skip(int64_t n, seg_reader_t* reader)
{
    if (reader->ranged) {
        if (n > reader->range_remaining) {
            report_printf("ERROR: Invalid offset value for seeking.\n");
            // Nothing past the range is handed out after a skip beyond it.
            reader->range_remaining = 0;
        } else {
            reader->range_remaining -= n;
        }
    }
    // `position` advances by the full `n`, even when the range stopped short of it.
    reader->position += n;
    const int64_t target = int64_t(reader->index) + n;
    // A target inside the chunk, including its very end, only moves the index. A target at the
    // very end leads the next read to refill from the file position.
    if (target >= 0 && target <= int64_t(reader->filled)) {
        reader->index = static_cast<uint32_t>(target);
        return;
    }
    if (!reader->file) {
        return;
    }
    // A move before the first byte of the file stops at the first byte.
    const int64_t offset = std::max<int64_t>(reader->chunk_offset + target, 0);
    // A skip outside the chunk seeks to an absolute offset. For example, with the chunk at 0,
    // index 100 and n = 2 MiB, the seek goes to 2 MiB + 100. A failed seek empties the chunk.
    if (fseeko(reader->file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        reader->filled = reader->index = 0;
        return;
    }
    fill_at(reader, offset, reader->buffer_size);
}

void seg_reader_reload(seg_reader_t* reader)
{
    if (!reader->file) {
        return;
    }
    const int64_t start = std::max<int64_t>(reader->range_offset, 0);
    // Goes back to the start of the range so that the file can be read a second time;
    // `range_remaining` keeps its current value.
    if (fseeko(reader->file.get(), static_cast<off_t>(start), SEEK_SET) != 0) {
        reader->filled = reader->index = 0;
        return;
    }
    reader->position = reader->range_offset;
    uint32_t want = reader->buffer_size;
    if (reader->ranged && reader->range_remaining < int64_t(want)) {
        // The first chunk is cut to what remains of the range, and nothing is buffered when
        // nothing remains.
        want = reader->range_remaining > 0 ? static_cast<uint32_t>(reader->range_remaining) : 0;
    }
    fill_at(reader, start, want);
}

// Assigning a value-initialized reader releases the file and the buffer and resets every field.
void seg_reader_close(seg_reader_t* reader)
{
    *reader = seg_reader_t{};
}

int32_t seg_reader_segment_range(const hls_segment_t& segment, const std::string& path, std::string* last_path,
                                 uint64_t* last_end, int64_t* offset, uint32_t* length)
{
    *offset = 0;
    *length = 0;
    if (!segment.byte_range) {
        return 0;
    }
    const hls_byte_range_t& range = *segment.byte_range;
    const std::string length_text = range.length.value_or(std::string());
    const std::string offset_text = range.offset.value_or(std::string());
    uint64_t len = 0;
    uint64_t off = 0;
    // The limits keep both casts below lossless: the length fits uint32_t, and the offset fits
    // int64_t.
    if (!parse_decimal(length_text, UINT32_MAX, &len) ||
        (range.offset && !parse_decimal(offset_text, INT64_MAX, &off))) {
        report_printf("ERROR: Invalid byte range %s%s%s of %s.\n", length_text.c_str(), range.offset ? "@" : "",
                      offset_text.c_str(), path.c_str());
        return 1;
    }
    // A range without an offset continues the previous range of the same file. For example, after
    // 1000@500 the value of last_end is 1500, so a following "800" starts at 1500 and moves
    // last_end to 2300.
    if (!range.offset) {
        if (segment.kind != HLS_SEG_MEDIA_RANGE || *last_path != path) {
            report_printf("ERROR: Byte range %s of %s has no offset and follows no range of the same file.\n",
                          length_text.c_str(), path.c_str());
            return 1;
        }
        off = *last_end;
    }
    // Only media ranges update the chain, so segments of other kinds do not break it.
    if (segment.kind == HLS_SEG_MEDIA_RANGE) {
        *last_path = path;
        *last_end = off + len;
    }
    *offset = static_cast<int64_t>(off);
    *length = static_cast<uint32_t>(len);
    return 0;
}
