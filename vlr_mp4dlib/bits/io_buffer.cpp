// The memory store of bbio.
#include "io_buffer.h"

#include <cstring>
#include <new>

namespace {

int buf_open(bbio_t*)
{
    return 0;
}

void buf_close(bbio_t*) {}

int64_t buf_position(bbio_t* io)
{
    return io->pos;
}

// For a writer this is the extent of the data written, not the capacity.
int64_t data_size(bbio_t* io)
{
    return io->end_of_data;
}

bool owns_store(const bbio_t* io)
{
    // Mode 'e' never owns its store, and neither does a non-growable reader; destroy frees only
    // stores the object owns.
    return io->mode == 'w' || (io->mode == 'r' && io->growable);
}

void buf_set_buffer(bbio_t* io, unsigned char* store, size_t size, int growable)
{
    // A writer starts with no data. A store given with size 0 is freed, and a null store with a
    // size gets a fresh allocation, with capacity 0 if that fails. Other modes take all size bytes
    // as data. The position always returns to 0.
    if (io->mode == 'w') {
        if (store != nullptr && size == 0) {
            delete[] store;
            store = nullptr;
        } else if (store == nullptr && size != 0) {
            store = new (std::nothrow) unsigned char[size];
            if (store == nullptr) {
                size = 0;
            }
        }
        io->end_of_data = 0;
    } else {
        io->end_of_data = static_cast<int64_t>(size);
    }
    io->store = store;
    io->capacity = static_cast<int64_t>(size);
    io->growable = growable;
    io->pos = 0;
}

unsigned char* buf_get_buffer(bbio_t* io, size_t* size, size_t* capacity)
{
    if (io->mode == 'w') {
        unsigned char* store = io->store;
        if (size != nullptr) {
            *size = static_cast<size_t>(io->end_of_data);
        }
        if (capacity != nullptr) {
            *capacity = static_cast<size_t>(io->capacity);
        }
        // Once detached, the object has capacity 0. A growable writer allocates anew on its next
        // write, and a fixed one refuses any write of one byte or more.
        io->store = nullptr;
        io->capacity = 0;
        io->end_of_data = 0;
        io->pos = 0;
        return store;
    }
    if (size != nullptr) {
        *size = static_cast<size_t>(io->end_of_data - io->pos);
    }
    if (capacity != nullptr) {
        *capacity = static_cast<size_t>(io->capacity);
    }
    return io->store;
}

// Growth of a write store: old capacity + 4, then half of the value added
// until it covers the write. The value is kept 64-bit so that the step can
// never shrink or stall.
int64_t grown_capacity(int64_t capacity, int64_t needed)
{
    // From capacity 0 and needed 10, the value steps 4, 6, 9, 13.
    int64_t value = capacity + 4;
    do {
        const int64_t half = value / 2;
        value += half > 0 ? half : 1;
    } while (value < needed);
    return value;
}

size_t buf_write(bbio_t* io, const unsigned char* bytes, size_t count)
{
    const int64_t end = io->pos + static_cast<int64_t>(count);
    // A fixed store refuses the whole write rather than part of it. A growable one copies its
    // end_of_data bytes into the new store.
    if (end > io->capacity) {
        if (!io->growable) {
            return 0;
        }
        const int64_t new_capacity = grown_capacity(io->capacity, end);
        unsigned char* grown = new (std::nothrow) unsigned char[static_cast<size_t>(new_capacity)];
        if (grown == nullptr) {
            return 0;
        }
        if (io->store != nullptr && io->end_of_data > 0) {
            std::memcpy(grown, io->store, static_cast<size_t>(io->end_of_data));
        }
        delete[] io->store;
        io->store = grown;
        io->capacity = new_capacity;
    }
    if (count > 0) {
        std::memcpy(io->store + io->pos, bytes, count);
    }
    // end_of_data only grows, so writing after a backward seek overwrites data without shortening
    // it.
    io->pos = end;
    if (io->pos > io->end_of_data) {
        io->end_of_data = io->pos;
    }
    return count;
}

size_t buf_read(bbio_t* io, unsigned char* dst, size_t count)
{
    if (dst == nullptr || io->store == nullptr) {
        return 0;
    }
    const int64_t left = io->end_of_data - io->pos;
    if (left <= 0) {
        return 0;
    }
    // At most the bytes between pos and end_of_data are copied, and they are consumed.
    const size_t n = static_cast<uint64_t>(left) < count ? static_cast<size_t>(left) : count;
    std::memcpy(dst, io->store + io->pos, n);
    io->pos += static_cast<int64_t>(n);
    return n;
}

int buf_seek(bbio_t* io, int64_t offset, int whence)
{
    // whence 1 counts from pos, 2 from end_of_data, and any other value is absolute. The target
    // may reach capacity, past the data a writer has written.
    int64_t target = offset;
    if (whence == 1) {
        target = io->pos + offset;
    } else if (whence == 2) {
        target = io->end_of_data + offset;
    }
    if (target < 0 || target > io->capacity) {
        return -1;
    }
    io->pos = target;
    return 0;
}

int buf_skip_bytes(bbio_t* io, int64_t count)
{
    const int64_t left = io->end_of_data - io->pos;
    // A count past the end stops at the end, and the result is 0 either way.
    io->pos += count < left ? count : left;
    return 0;
}

int buf_is_EOD(bbio_t* io)
{
    // 1 only when pos equals end_of_data.
    return io->pos == io->end_of_data ? 1 : 0;
}

int buf_is_more_byte(bbio_t* io)
{
    return io->end_of_data - io->pos >= 1 ? 1 : 0;
}

int buf_is_more_byte2(bbio_t* io)
{
    return io->end_of_data - io->pos >= 2 ? 1 : 0;
}

void buf_destroy(bbio_t* io)
{
    if (owns_store(io)) {
        delete[] io->store;
    }
    delete io;
}

}  // namespace

bbio_t* buf_create(char mode)
{
    bbio_t* io = new (std::nothrow) bbio_t{};
    if (io == nullptr) {
        return nullptr;
    }
    io->kind = 'b';
    io->mode = mode;
    io->destroy = buf_destroy;
    io->open = buf_open;
    io->close = buf_close;
    io->position = buf_position;
    io->seek = buf_seek;
    io->set_buffer = buf_set_buffer;
    io->get_buffer = buf_get_buffer;
    io->data_size = data_size;
    io->is_EOD = buf_is_EOD;
    io->is_more_byte = buf_is_more_byte;
    io->is_more_byte2 = buf_is_more_byte2;
    io->skip_bytes = buf_skip_bytes;
    // Other modes get neither read nor write; the remaining operations are set for every mode.
    if (mode == 'w' || mode == 'e') {
        io->write = buf_write;
    }
    if (mode == 'r' || mode == 'e') {
        io->read = buf_read;
    }
    return io;
}

void bbio_buf_reg()
{
    // No 'e' entry is registered, so such objects come only from calling buf_create directly.
    reg_bbio_set('b', 'w', buf_create);
    reg_bbio_set('b', 'r', buf_create);
}
