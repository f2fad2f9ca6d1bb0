/*
 * Builds an elementary-stream output file name from the folder, then either the stream name or
 * "out_" plus the track_ID, then the descriptor's extension, and opens that file for binary
 * writing. The opened FILE goes into an es_file_t. The es_file_t closes any file it held before
 * and gives the new one its large stdio buffer. A name that would be cut, or an open that fails,
 * is reported through check_failed with the descriptor's texts and returns 1.
 */
#include "es_output.h"

#include "util.h"

#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

void es_file_t::reset(std::FILE* f)
{
    // The old file is closed first because it still writes through buffer_; only then may setvbuf
    // hand that same buffer to f.
    file_.reset();
    if (f != nullptr) {
        if (!buffer_) {
            buffer_.reset(new (std::nothrow) char[k_es_output_buffer_size]);
        }
        // If the allocation failed, f keeps stdio's default buffer and still works.
        if (buffer_) {
            std::setvbuf(f, buffer_.get(), _IOFBF, k_es_output_buffer_size);
        }
    }
    file_.reset(f);
}

int es_output_open(const es_output_desc_t* desc, const char* folder, uint32_t track_ID, const char* stream_name,
                   es_file_t* out)
{
    char filename[256];
    constexpr size_t n_total = sizeof(filename);
    const size_t folder_len = folder != nullptr ? std::strlen(folder) : 0;
    const bool named = desc->by_name && track_ID == 0 && stream_name != nullptr;
    std::string condition;
    // A folder of 256 bytes or more leaves no room for even the NUL.
    bool fits = folder_len < n_total;
    if (fits) {
        if (folder_len > 0) {
            std::memcpy(filename, folder, folder_len);
        }
        const size_t n = n_total - folder_len;
        const int written = named ? std::snprintf(filename + folder_len, n, "%s.%s", stream_name, desc->ext)
                                  : std::snprintf(filename + folder_len, n, "out_%" PRIu32 ".%s", track_ID, desc->ext);
        // snprintf returns the length it wanted to write. For example, a 250-byte folder leaves n
        // = 6, and "out_1.dat" needs 9 characters plus the NUL, so written = 9 >= 6 and the name
        // does not fit.
        fits = written >= 0 && static_cast<size_t>(written) < n;
    }
    if (!fits) {
        condition = named ? std::string("snprintf(filename + folder_len, n, \"%s.") + desc->ext +
                                "\", stream_name) < n"
                          : std::string("snprintf(filename + folder_len, n, \"out_%\" PRIu32 \".") + desc->ext +
                                "\", track_ID) < n";
        check_failed(desc->src_path, __LINE__, condition.c_str(), "Output file name is too long");
        return 1;
    }
    out->reset(std::fopen(filename, "wb"));
    if (!*out) {
        check_failed(desc->src_path, __LINE__, desc->open_condition, desc->open_message, filename);
        return 1;
    }
    logout(1, "Writing track_ID = %u to %s\n", track_ID, filename);
    return 0;
}
