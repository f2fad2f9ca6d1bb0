// The dispatch of the server objects, byte ranges and the local file copy
// behind the DASH mock server.
#include "streaming_server.h"

#include "server_internal.h"
#include "url_parts.h"
#include "util.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#define VLR_SRC_PATH "src/streaming_server"

namespace server_internal {

// A decimal number of at most INT64_MAX (a file position), all of text.
static bool parse_position(std::string_view text, uint64_t* value)
{
    return parse_decimal(text, static_cast<uint64_t>(INT64_MAX), value);
}

int parse_range(const char* range, uint64_t* first, uint64_t* last)
{
    const std::string_view text(range);
    const size_t i = std::min(text.find('-'), text.size());
    VLR_CHECK(i < strlen(range), 1, "Missing '-' in range");
    VLR_CHECK_TEXT(parse_position(text.substr(0, i), first) && parse_position(text.substr(i + 1), last),
                   "range is <first>-<last>", 1, "Illegal byte range '%s'", range);
    VLR_CHECK_TEXT(*last >= *first, "bytes_left >= first", 1, "Illegal byte range %zu - %zu",
                   static_cast<size_t>(*first), static_cast<size_t>(*last));
    return 0;
}

}  // namespace server_internal

using namespace server_internal;

int http_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    if (s == nullptr || s->get == nullptr) {
        return -1;
    }
    return s->get(s, url, range, local);
}

int http_server_destroy(http_server* s)
{
    if (s == nullptr || s->destroy == nullptr) {
        return -1;
    }
    return s->destroy(s);
}

int file_copy(const char* src, const char* range, const char* dst)
{
    VLR_CHECK(src != NULL, 1, "Null input");
    VLR_CHECK(dst != NULL, 1, "Null input");

    vlr_file_t f1(std::fopen(src, "rb"));
    output_file_t f2(dst, dst);
    VLR_CHECK(f1 != NULL, 1, "Failed to open '%s' for reading", src);
    VLR_CHECK_TEXT(f2.get() != NULL, "f2 != NULL", 1, "Failed to open '%s' for writing", dst);

    // Only regular files: a folder reads as nothing, and a device or pipe
    // could be endless.
    struct stat st = {};
    VLR_CHECK(fstat(fileno(f1.get()), &st) == 0 && S_ISREG(st.st_mode), 1, "'%s' is not a regular file", src);
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    uint64_t first = 0;
    uint64_t count = UINT64_MAX;
    if (range != nullptr) {
        uint64_t last = 0;
        if (parse_range(range, &first, &last) != 0) {
            return 1;
        }
        count = last - first + 1;  // positions are at most INT64_MAX
        // Like a server's 416: a range that holds no byte of the file.
        VLR_CHECK(first < file_size, 1, "Byte range %s starts past the end of '%s' (%" PRIu64 " bytes)", range,
                  src, file_size);
        VLR_CHECK_TEXT(fseeko(f1.get(), static_cast<off_t>(first), SEEK_SET) == 0,
                       "fseek(f1, (long)first, SEEK_SET) == 0", 1, "Failed to seek to %zu in file '%s'",
                       static_cast<size_t>(first), src);
    }

    // A range past the end copies what exists.
    std::vector<unsigned char> buf(k_copy_chunk);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size()));
        const size_t n = std::fread(buf.data(), 1, want, f1.get());
        if (n == 0) {
            break;
        }
        VLR_CHECK(std::fwrite(buf.data(), 1, n, f2.get()) == n, 1, "Failed to write %zu bytes to '%s'", n, dst);
        count -= n;
    }
    VLR_CHECK(std::ferror(f1.get()) == 0, 1, "Failed to read '%s'", src);
    VLR_CHECK(f2.close(), 1, "Failed to write '%s'", dst);
    f2.commit();
    return 0;
}
