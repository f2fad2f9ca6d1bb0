#include "file_stream.h"

#include "util.h"
#include "vlr_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#define VLR_SRC_PATH "src/file_stream"

namespace {

constexpr uint64_t k_inbuf_initial_size = 409600;
constexpr uint64_t k_inbuf_granule = 1024;

// Media data is read through a few read-ahead windows so that consecutive
// samples cost no system call. Several windows keep a file whose tracks lie
// in separate runs (not interleaved) sequential per run. A window refilled
// away from where it stood reads only k_window_first bytes, so scattered
// reads cost little; one refilled where it left off reads all of it.
constexpr size_t k_window_count = 4;
constexpr size_t k_window_size = k_file_stream_window_size;
constexpr size_t k_window_first = 64u << 10;

// Buffers of a MiB or more are taken in whole 2 MiB pages where the system
// grants them (transparent huge pages on request): filling a fresh buffer
// then costs one page fault per 2 MiB instead of one per 4 KiB, which on
// virtual machines is a large part of reading a file once.
constexpr uint64_t k_huge_page = 2u << 20;

struct block_free {
    void operator()(unsigned char* p) const { std::free(p); }
};
using block_ptr = std::unique_ptr<unsigned char[], block_free>;

block_ptr alloc_block(uint64_t size)
{
    if (size >= k_huge_page / 2 && size <= static_cast<uint64_t>(INT64_MAX)) {
        const uint64_t rounded = (size + k_huge_page - 1) / k_huge_page * k_huge_page;
        if (void* p = std::aligned_alloc(k_huge_page, rounded)) {
            ::madvise(p, rounded, MADV_HUGEPAGE);
            return block_ptr(static_cast<unsigned char*>(p));
        }
    }
    return block_ptr(static_cast<unsigned char*>(std::malloc(size ? size : 1)));
}

struct read_window_t {
    block_ptr data;                         // k_window_size bytes once used
    uint64_t pos = 0;                       // file position of data[0]
    uint64_t fill = 0;                      // valid bytes at data
    uint64_t last_use = 0;                  // for least-recently-used reuse
};

struct file_stream_t : fragment_reader_t {
    vlr_file_t infile_owner;
    FILE* infile = nullptr;
    const char* path = nullptr;
    block_ptr inbuf;
    uint64_t inbuf_size = 0;
    uint64_t inbuf_fill = 0;
    uint64_t inbuf_consumed = 0;
    uint64_t inbuf_granule = k_inbuf_granule;
    uint64_t file_offs = 0;
    uint64_t file_size = 0;       // size of the file when it was opened
    uint64_t last_box_size = 0;   // total size of the box delivered last
    unsigned char last_box_type[4] = {};
    mp4d_ftyp_info_t file_type = {};
    std::vector<unsigned char> compat_brands_store;
    const unsigned char* compat_brands = nullptr;
    read_window_t windows[k_window_count];
    uint64_t window_clock = 0;
};

inline file_stream_t* as_fs(fragment_reader_t* reader)
{
    return static_cast<file_stream_t*>(reader);
}

int file_seek(FILE* f, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        return -1;
    }
    return fseeko(f, static_cast<off_t>(position), SEEK_SET);
}

// Reads up to size bytes at position, retrying short reads; returns the
// number of bytes read (fewer only at the end of the file or on an error).
uint64_t read_at(int fd, uint64_t position, unsigned char* dst, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, dst + done, size - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<uint64_t>(n);
    }
    return done;
}

enum window_result_t { k_in_window, k_past_end, k_not_windowed };

// Finds [position, position + size) in a read window, refilling one when no
// window holds it; k_not_windowed for a range larger than a window (or when
// no window memory can be had), k_past_end when the file does not hold the
// whole range. position + size does not overflow (position <= INT64_MAX,
// size < 2^32).
window_result_t window_fetch(file_stream_t* fs, uint64_t position, uint32_t size, const unsigned char** data)
{
    const uint64_t end = position + size;
    ++fs->window_clock;
    read_window_t* reuse = nullptr;
    read_window_t* oldest = &fs->windows[0];
    for (read_window_t& w : fs->windows) {
        if (w.data && position >= w.pos && end <= w.pos + w.fill) {
            *data = w.data.get() + (position - w.pos);
            w.last_use = fs->window_clock;
            return k_in_window;
        }
        // A window the range starts in or just after continues forward.
        if (w.data && reuse == nullptr && position >= w.pos && position <= w.pos + w.fill + k_window_size) {
            reuse = &w;
        }
        if (w.last_use < oldest->last_use) {
            oldest = &w;
        }
    }
    if (size > k_window_size) {
        return k_not_windowed;
    }
    read_window_t* w = reuse != nullptr ? reuse : oldest;
    if (!w->data) {
        w->data = alloc_block(k_window_size);
        if (!w->data) {
            return k_not_windowed;
        }
    }
    const uint64_t want = reuse != nullptr ? k_window_size : std::max<uint64_t>(size, k_window_first);
    w->pos = position;
    w->fill = read_at(fileno(fs->infile), position, w->data.get(), want);
    w->last_use = fs->window_clock;
    if (w->fill < size) {
        return k_past_end;
    }
    *data = w->data.get();
    return k_in_window;
}

// Copies [position, position + size) to dst through the read windows (a
// range larger than a window is read directly); false when the file does
// not hold the whole range.
bool window_read(file_stream_t* fs, uint64_t position, uint32_t size, unsigned char* dst)
{
    const unsigned char* data = nullptr;
    switch (window_fetch(fs, position, size, &data)) {
    case k_in_window:
        std::memcpy(dst, data, size);
        return true;
    case k_past_end:
        return false;
    case k_not_windowed:
        break;
    }
    return read_at(fileno(fs->infile), position, dst, size) == size;
}

bool current_type_is(const file_stream_t* fs, const char* type)
{
    unsigned char t[4];
    mp4d_demuxer_get_type(fs->demuxer, t);
    return MP4D_FOURCC_EQ(t, type);
}

// Grows inbuf to at least `needed` bytes, rounded up to the granule.
int grow_inbuf(file_stream_t* fs, uint64_t needed)
{
    const uint64_t new_size = (needed + fs->inbuf_granule - 1) / fs->inbuf_granule * fs->inbuf_granule;
    block_ptr grown = alloc_block(new_size);
    if (grown && fs->inbuf_fill > 0) {
        std::memcpy(grown.get(), fs->inbuf.get(), fs->inbuf_fill);
    }
    if (grown) {
        fs->inbuf = std::move(grown);
        fs->inbuf_size = new_size;
    }
    VLR_CHECK(fs->inbuf != NULL && fs->inbuf_size >= needed, 1, "Failed to allocate %zu bytes",
              static_cast<size_t>(new_size));
    return 0;
}

void reset_buffer(file_stream_t* fs, uint64_t position)
{
    fs->inbuf_fill = 0;
    fs->inbuf_consumed = 0;
    fs->file_offs = position;
    fs->last_box_size = 0;
    fs->cut = fragment_reader_cut_t{};
}

// The end of the input: a clean one, or one inside a box, which is recorded
// for the reader's user to report (2 either way: no further box).
int end_of_input(file_stream_t* fs)
{
    fragment_reader_cut_t c;
    if (fs->file_offs > fs->file_size && fs->last_box_size != 0) {
        // The box delivered last by its header runs past the end.
        c.offset = fs->file_offs - fs->last_box_size;
        c.size = fs->last_box_size;
        c.available = fs->file_size > c.offset ? fs->file_size - c.offset : 0;
        std::memcpy(c.type, fs->last_box_type, 4);
    } else if (fs->file_offs < fs->file_size) {
        // Bytes left that are not a whole box; its header tells what it is
        // when that much is there.
        c.offset = fs->file_offs;
        c.available = fs->file_size - fs->file_offs;
        mp4d_atom_t atom{};
        mp4d_demuxer_get_atom(fs->demuxer, &atom);
        const bool header_read = fs->inbuf_fill >= 8 && atom.header_size != 0 && fs->inbuf_fill >= atom.header_size &&
                                 std::memcmp(atom.type, fs->inbuf.get() + 4, 4) == 0;
        if (header_read) {
            c.size = atom.header_size + atom.size;
            std::memcpy(c.type, atom.type, 4);
        }
    } else {
        return MP4D_E_BUFFER_TOO_SMALL;
    }
    c.present = true;
    fs->cut = c;
    return MP4D_E_BUFFER_TOO_SMALL;
}

// Reads boxes until the current one is a "moov" or "moof" or an error occurs.
int next_movie_box(file_stream_t* fs)
{
    for (;;) {
        const int err = file_stream_next_atom(fs);
        if (err != 0 || current_type_is(fs, "moov") || current_type_is(fs, "moof")) {
            return err;
        }
    }
}

int destroy_op(fragment_reader_t* reader)
{
    return file_stream_destroy(reader);
}

}  // namespace

int file_stream_next_atom(fragment_reader_t* reader)
{
    file_stream_t* fs = as_fs(reader);

    // Drop the box delivered last.
    if (fs->inbuf_consumed < fs->inbuf_fill) {
        std::memmove(fs->inbuf.get(), fs->inbuf.get() + fs->inbuf_consumed, fs->inbuf_fill - fs->inbuf_consumed);
        fs->inbuf_fill -= fs->inbuf_consumed;
    } else {
        fs->inbuf_fill = 0;
    }
    fs->inbuf_consumed = 0;

    // file_stream_seek() may have moved the file position in between.
    VLR_CHECK(file_seek(fs->infile, fs->file_offs + fs->inbuf_fill) == 0, 1, "file seek to %lu failed!",
              static_cast<unsigned long>(fs->file_offs + fs->inbuf_fill));

    const uint64_t bytes_in_file = fs->file_size > fs->file_offs ? fs->file_size - fs->file_offs : 0;
    uint64_t needed = 8;
    for (;;) {
        if (fs->inbuf_size < needed) {
            // A box larger than what is left of the file can never complete:
            // it is a truncated last box, and its claimed size is not trusted
            // for an allocation.
            if (needed > bytes_in_file) {
                return end_of_input(fs);
            }
            if (grow_inbuf(fs, needed) != 0) {
                return 1;
            }
        }
        const size_t bytes_read =
            std::fread(fs->inbuf.get() + fs->inbuf_fill, 1, fs->inbuf_size - fs->inbuf_fill, fs->infile);
        fs->inbuf_fill += bytes_read;
        const bool is_eof = std::feof(fs->infile) != 0;
        VLR_CHECK(is_eof || bytes_read > 0, 1, "Failed to read input file");

        const mp4d_error_t err =
            mp4d_demuxer_parse(fs->demuxer, fs->inbuf.get(), fs->inbuf_fill, is_eof ? 1 : 0, fs->file_offs, &needed);
        mp4d_atom_t atom;
        mp4d_demuxer_get_atom(fs->demuxer, &atom);
        if (err == MP4D_NO_ERROR) {
            const uint64_t box_size = atom.header_size + atom.size;
            fs->file_offs += box_size;
            fs->inbuf_consumed = box_size;
            fs->last_box_size = box_size;
            std::memcpy(fs->last_box_type, atom.type, 4);
            return 0;
        }
        if (err != MP4D_E_BUFFER_TOO_SMALL) {
            return is_eof ? end_of_input(fs) : 1;
        }
        // A box with stored size 0 runs to the end of the file.
        if ((atom.flags & MP4D_ATOM_FLAG_SIZE0) && fs->inbuf_fill >= atom.header_size) {
            needed = bytes_in_file;
        }
        if (fs->inbuf_fill >= atom.header_size &&
            (MP4D_FOURCC_EQ(atom.type, "mdat") || MP4D_FOURCC_EQ(atom.type, "free") ||
             MP4D_FOURCC_EQ(atom.type, "skip"))) {
            // Deliver media data with its header only; the next call seeks past it.
            const uint64_t box_size = needed;
            fs->file_offs += box_size;
            fs->inbuf_consumed = box_size;
            fs->last_box_size = box_size;
            std::memcpy(fs->last_box_type, atom.type, 4);
            return 0;
        }
        if (is_eof) {
            return end_of_input(fs);  // a truncated last box ends the input
        }
    }
}

int file_stream_load(fragment_reader_t* reader, uint64_t position, uint32_t size, unsigned char* p_buffer)
{
    file_stream_t* fs = as_fs(reader);
    VLR_CHECK_TEXT(position <= static_cast<uint64_t>(INT64_MAX), "file_seek(fs->infile, position) == 0", 1,
                   "fseek to %lu on input file failed", static_cast<unsigned long>(position));
    if (size == 0) {
        return 0;
    }
    if (p_buffer == nullptr) {
        // Only asked whether the range is in the file, so that a caller sizes
        // its buffer from bytes that exist: refused as the read would be.
        struct stat st;
        const bool present = fstat(fileno(fs->infile), &st) == 0 && st.st_size >= 0 &&
                             position <= static_cast<uint64_t>(st.st_size) &&
                             size <= static_cast<uint64_t>(st.st_size) - position;
        VLR_CHECK_TEXT(present, "fread(p_buffer, size, 1, fs->infile) == 1", 1, "Reading %u bytes from input @%lu failed",
                       size, static_cast<unsigned long>(position));
        return 0;
    }
    VLR_CHECK_TEXT(window_read(fs, position, size, p_buffer), "fread(p_buffer, size, 1, fs->infile) == 1", 1,
                   "Reading %u bytes from input @%lu failed", size, static_cast<unsigned long>(position));
    return 0;
}

int file_stream_peek(fragment_reader_t* reader, uint64_t position, uint32_t size, const unsigned char** data)
{
    file_stream_t* fs = as_fs(reader);
    if (data == nullptr || size == 0 || position > static_cast<uint64_t>(INT64_MAX)) {
        return 1;
    }
    return window_fetch(fs, position, size, data) == k_in_window ? 0 : 1;
}

int file_stream_get_offset(fragment_reader_t* reader, uint64_t* offset)
{
    file_stream_t* fs = as_fs(reader);
    VLR_CHECK(offset != NULL, 1, "Null input");
    *offset = fs->file_offs - fs->last_box_size;
    return 0;
}

int file_stream_get_type(fragment_reader_t* reader, mp4d_ftyp_info_t* type)
{
    file_stream_t* fs = as_fs(reader);
    VLR_CHECK(fs->compat_brands != NULL, 1, "No ftyp atom found, cannot get file type");
    if (type == nullptr) {
        return 1;
    }
    *type = fs->file_type;
    return 0;
}

int file_stream_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time)
{
    file_stream_t* fs = as_fs(reader);
    FILE* infile = fs->infile;

    VLR_CHECK(fseek(infile, 0, SEEK_END) == 0, 1, "Failed to seek to input file end");
    const long offset = ftell(infile);
    VLR_CHECK(offset >= 0, 1, "Failed to get input file size");
    const uint64_t file_size = static_cast<uint64_t>(offset);

    uint32_t mfra_size = 0;
    if (file_size > 15) {
        unsigned char mfro_buffer[16];
        VLR_CHECK(file_seek(infile, file_size - 16) == 0, 1, "Failed to seek to end of input minus 16 bytes");
        VLR_CHECK(fread(mfro_buffer, 16, 1, infile) == 1, 1, "Failed to read last 16 bytes of input file");
        if (mp4d_demuxer_read_mfro(mfro_buffer, 16, &mfra_size) != MP4D_NO_ERROR) {
            mfra_size = 0;
        }
    }

    uint64_t target = 0;
    uint64_t entry_time = 0;
    if (mfra_size != 0) {
        // The index cannot be larger than the file that holds it.
        VLR_CHECK(file_seek(infile, file_size - mfra_size) == 0 && mfra_size <= file_size, 1,
                  "Failed to seek to end of input minus %lu bytes (potential mfra box size)",
                  static_cast<unsigned long>(mfra_size));
        std::unique_ptr<unsigned char[]> mfra_buffer(new (std::nothrow) unsigned char[mfra_size]);
        VLR_CHECK(mfra_buffer != NULL, 1, "Allocation failure");
        VLR_CHECK(fread(mfra_buffer.get(), (size_t) mfra_size, 1, infile) == 1, 1, "Failed to read mfra atom of size %lu",
                  static_cast<unsigned long>(mfra_size));
        const mp4d_error_t err =
            mp4d_demuxer_fragment_for_time(mfra_buffer.get(), mfra_size, track_id, time, &target, &entry_time);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }
    if (found_time != nullptr) {
        *found_time = entry_time;
    }
    reset_buffer(fs, target);
    return next_movie_box(fs);
}

int file_stream_seek_sidx(fragment_reader_t* reader, uint64_t time, uint64_t fallback_time, uint64_t* out_time)
{
    file_stream_t* fs = as_fs(reader);
    if (out_time == nullptr) {
        return 1;
    }
    reset_buffer(fs, 0);
    for (;;) {
        const int err_next = file_stream_next_atom(fs);
        VLR_CHECK(err_next == 0 || err_next == 2, 1, "Unexpected error %d when getting next atom", err_next);
        if (err_next == 2) {
            // No index before the end: start over at the movie box.
            reset_buffer(fs, 0);
            const int err = next_movie_box(fs);
            if (err != 0) {
                return err;
            }
            *out_time = fallback_time;
            return 0;
        }
        if (current_type_is(fs, "moof")) {
            *out_time = fallback_time;
            return 0;
        }
        if (current_type_is(fs, "sidx")) {
            uint64_t offset = 0;
            uint32_t size = 0;
            uint32_t index = 0;
            const mp4d_error_t err =
                mp4d_demuxer_get_sidx_offset(fs->demuxer, time, out_time, &offset, &size, &index);
            if (err != MP4D_NO_ERROR) {
                return err;
            }
            reset_buffer(fs, fs->file_offs + offset);
            return next_movie_box(fs);
        }
    }
}

int file_stream_destroy(fragment_reader_t* reader)
{
    if (reader == nullptr) {
        return 0;
    }
    file_stream_t* fs = as_fs(reader);
    fragment_reader_deinit(fs);
    delete fs;
    return 0;
}

uint64_t file_stream_buffer_size(const fragment_reader_t* reader)
{
    return static_cast<const file_stream_t*>(reader)->inbuf_size;
}

int file_stream_new(fragment_reader_t** reader, const char* path)
{
    if (reader == nullptr || path == nullptr) {
        return 1;
    }
    *reader = nullptr;
    std::unique_ptr<file_stream_t> owner(new (std::nothrow) file_stream_t());
    file_stream_t* fs = owner.get();
    VLR_CHECK(fs != NULL, 1, "Allocation error");
    if (fragment_reader_init(fs) != 0) {
        return 1;
    }
    fs->inbuf = alloc_block(k_inbuf_initial_size);
    VLR_CHECK(fs->inbuf != NULL, 1, "Allocation error");
    fs->inbuf_size = k_inbuf_initial_size;
    fs->inbuf_granule = k_inbuf_granule;

    fs->path = path;
    fs->infile_owner.reset(std::fopen(path, "rb"));
    struct stat st;
    if (fs->infile_owner && (fstat(fileno(fs->infile_owner.get()), &st) != 0 || S_ISDIR(st.st_mode))) {
        fs->infile_owner.reset();  // a directory is not an input file
    }
    fs->infile = fs->infile_owner.get();
    VLR_CHECK(fs->infile != NULL, 1, "Failed to open input file '%s'", path);
    if (fseeko(fs->infile, 0, SEEK_END) == 0) {
        const off_t end = ftello(fs->infile);
        fs->file_size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }

    reset_buffer(fs, 0);
    fs->destroy = destroy_op;
    fs->next_atom = file_stream_next_atom;
    fs->seek = file_stream_seek;
    fs->load = file_stream_load;
    fs->peek = file_stream_peek;
    fs->get_offset = file_stream_get_offset;
    fs->get_type = file_stream_get_type;

    const int err_next = file_stream_next_atom(fs);
    VLR_CHECK(err_next != 2, 1, "Found no boxes in %s", path);
    VLR_CHECK(err_next == 0, 1, "Unexpected error %d when reading first box from %s", err_next, path);

    if (current_type_is(fs, "ftyp")) {
        mp4d_ftyp_info_t info;
        mp4d_demuxer_get_ftyp_info(fs->demuxer, &info);
        fs->file_type = info;
        try {
            // At least one brand of room, so the list exists even when empty.
            fs->compat_brands_store.assign(info.compat_brands, info.compat_brands + 4 * uint64_t(info.num_compat_brands));
            fs->compat_brands_store.reserve(4);
        } catch (const std::bad_alloc&) {
            fs->compat_brands_store.clear();
        }
        fs->compat_brands = fs->compat_brands_store.capacity() ? fs->compat_brands_store.data() : nullptr;
        VLR_CHECK(fs->compat_brands != NULL, 1, "malloc failure");
        fs->file_type.compat_brands = fs->compat_brands;
    } else {
        static const unsigned char k_qt[4] = {'q', 't', ' ', ' '};
        fs->compat_brands_store.assign(k_qt, k_qt + 4);
        fs->compat_brands = fs->compat_brands_store.data();
        MP4D_FOURCC_ASSIGN(fs->file_type.major_brand, k_qt);
        fs->file_type.minor_version = 0;
        fs->file_type.num_compat_brands = 1;
        fs->file_type.compat_brands = fs->compat_brands;
        logout(1, "major_brand = %c%c%c%c\n", k_qt[0], k_qt[1], k_qt[2], k_qt[3]);
    }

    reset_buffer(fs, 0);
    *reader = owner.release();
    return 0;
}
