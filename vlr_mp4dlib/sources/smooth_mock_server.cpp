// The Smooth Streaming mock server: a fragment URL resolved through the SMIL
// server manifest, and the movie fragment cut out of the file it names.
#include "streaming_server.h"

#include "ezxml.h"
#include "file_stream.h"
#include "fragment_stream.h"
#include "mp4d_buffer.h"
#include "mp4d_demux.h"
#include "mp4d_nav.h"
#include "server_internal.h"
#include "url_parts.h"
#include "util.h"
#include "vlr_handle.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define VLR_SRC_PATH "src/streaming_server"

using namespace server_internal;
using url_parts::is_digit;

namespace {

// host_text and manifest_path own the strings that the base's host and path point into. Neither
// string may change after construction, or those pointers would be left dangling.
struct mockup_server_t : http_server {
    std::string host_text;
    std::string manifest_path;
};

int mockup_server_destroy(http_server* s)
{
    delete static_cast<mockup_server_t*>(s);
    return 0;
}

struct ezxml_deleter {
    void operator()(ezxml* x) const { ezxml_free(x); }
};
using ezxml_ptr = std::unique_ptr<ezxml, ezxml_deleter>;

// A decimal number of digits only (at least one) that fits 32 bits.
bool parse_u32(std::string_view text, uint32_t* value)
{
    // parse_decimal is bounded by UINT32_MAX, so the narrowing cast below cannot lose bits.
    uint64_t v = 0;
    if (!parse_decimal(text, UINT32_MAX, &v)) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Reads the start time text [begin, end) digit by digit, refusing values
// past the signed 64-bit range and any character other than a digit; an
// empty text is no number either. 0 or 1.
int str2uint64(const char* url, const char* begin, const char* end, uint64_t* start_time, const char*& end_ptr)
{
    // The text is copied only so that messages can show it.
    const std::string text(begin, end);
    *start_time = 0;
    end_ptr = begin;
    for (; end_ptr < end && is_digit(*end_ptr); ++end_ptr) {
        const uint64_t start_tmp = static_cast<uint64_t>(*end_ptr - '0');
        // Each step checks that adding the digit stays within LLONG_MAX. Example: from
        // 922337203685477580, the digit 7 gives (LLONG_MAX−7)/10 = 922337203685477580, which is
        // accepted and reaches LLONG_MAX exactly. The digit 8 gives 922337203685477579, which is
        // refused.
        VLR_CHECK_TEXT((LLONG_MAX - start_tmp) / 10 >= *start_time, "( LLONG_MAX - start_tmp )/10 >= *start_time", 1,
                  "Sorry, segment start time '%s' overflows a long int (%zu bytes)", text.c_str(), size_t(8));
        *start_time = *start_time * 10 + start_tmp;
    }
    // The loop stops only at end or at a non-digit. "12a" is therefore refused at 'a', and an
    // empty text is refused because end_ptr equals begin.
    VLR_CHECK_TEXT(end_ptr > begin && (end_ptr == end || '\0' == end_ptr[0] || ')' == end_ptr[0]),
                   "'\\0' == end_ptr[0] || ')' == end_ptr[0]", 1,
                   "Could not read fragment time from URL '%s', expected integer, got '%s'", url, text.c_str());
    return 0;
}

// The request "QualityLevels(<bit rate>)/Fragments(<track name>=<start
// time>)" taken apart; "%20" in the name stands for a space.
struct fragment_request_t {
    uint32_t bitrate = 0;
    std::string track_name;
    uint64_t start_time = 0;
};

// Example: "QualityLevels(1500000)/Fragments(video%20en=20000000)" gives bit rate 1500000, track
// "video en" and start time 20000000.
int parse_fragment_url(const char* url, fragment_request_t* req)
{
    const size_t len = strlen(url);
    size_t i = 0;
    VLR_CHECK(strncmp(url + i, "QualityLevels(", strlen("QualityLevels(")) == 0, 1,
              "Invalid URL '%s', must start with 'QualityLevels'", url);
    i += strlen("QualityLevels(");
    const size_t bitrate_begin = i;
    // The bit rate runs to the first ')'. A URL that ends without one fails the check that
    // follows.
    while (url[i] != '\0' && url[i] != ')') {
        ++i;
    }
    VLR_CHECK(url[i] == ')', 1, "Invalid URL '%s', must start with 'QualityLevels(...)'", url);
    // The bit rate is digits only (at least one, 32 bits), ending exactly
    // at the ')'.
    const std::string bitrate_text(url + bitrate_begin, i - bitrate_begin);
    VLR_CHECK_TEXT(parse_u32(bitrate_text, &req->bitrate), "end_ptr[0] == ')'", 1,
                   "Could not read bitrate from URL '%s', expected integer, got '%s'", url, bitrate_text.c_str());
    ++i;
    VLR_CHECK(strncmp(url + i, "/Fragments(", strlen("/Fragments(")) == 0, 1,
              "Invalid URL '%s', must start with 'QualityLevels(...)/Fragments('", url);
    i += strlen("/Fragments(");

    req->track_name.clear();
    while (url[i] != '\0' && url[i] != '=') {
        if (url[i] == '%') {
            // The i + 2 < len test keeps the two look-ahead reads inside the string. Any escape
            // other than "%20" is refused.
            VLR_CHECK_TEXT(i + 2 < len && url[i + 1] == '2' && url[i + 2] == '0',
                           "i + 2 < strlen(url) && url[i+1] == '2' && url[i+2] == '0'", 1,
                      "Unsupported encoding in URL '%s'. The '%%' character must be followed by '20'", url);
            req->track_name.push_back(' ');
            i += 3;
        } else {
            req->track_name.push_back(url[i]);
            ++i;
        }
    }
    VLR_CHECK(url[i] == '=', 1, "Invalid URL '%s', missing '=' inside Fragments(...=...)", url);
    ++i;
    // j marks where the start-time digits begin; i then runs to the first ')' after them.
    const size_t j = i;
    while (url[i] != '\0' && url[i] != ')') {
        ++i;
    }
    VLR_CHECK(url[i] == ')', 1, "Invald URL '%s', missing ')' after 'Fragments(...=...'", url);
    const char* time_end = nullptr;
    if (str2uint64(url, url + j, url + i, &req->start_time, time_end) != 0) {
        check_failed(VLR_SRC_PATH, __LINE__, "str2uint64(url, url+j, start_time, end_ptr) == 0",
                     "Could not read fragment time from URL '%s', expected integer, got '%s'", url,
                     std::string(url + j, i - j).c_str());
        return 1;
    }
    // Nothing may follow the closing parenthesis.
    VLR_CHECK(i + 1 == len, 1, "Invalid URL '%s', unexpected text after 'Fragments(...=...)'", url);
    return 0;
}

// Finds the element of the server manifest's switch that serves the
// request: its kind (audio, video, text, searched in that order), its
// trackID param, and the file its src names beside the manifest.
int smil_lookup(const char* manifest_path, const fragment_request_t& req, mockup_fragment_t* out)
{
    // The whole server manifest is parsed again on every request; nothing is cached between calls.
    ezxml_ptr doc(ezxml_parse_file(manifest_path));
    VLR_CHECK(doc != NULL, 1, "Failed to open server manifest '%s'", manifest_path);
    const char* root_name = doc->name != nullptr ? doc->name : "";
    VLR_CHECK_TEXT(strcmp(root_name, "smil") == 0, "strcmp(doc->name, \"smil\") == 0", 1,
                   "Illegal XML document, <smil>...</smil> expected, got <%s>", root_name);
    // A document cut short or malformed would be searched only in part.
    VLR_CHECK(ezxml_error(doc.get())[0] == '\0', 1, "%s: Malformed server manifest %s", manifest_path,
              ezxml_error(doc.get()));
    ezxml_t body = ezxml_child(doc.get(), "body");
    ezxml_t switch_tag = body != nullptr ? ezxml_child(body, "switch") : nullptr;
    VLR_CHECK_TEXT(body != nullptr, "switch_tag != NULL", 1, "%s: Missing tag <smil><body>", manifest_path);
    VLR_CHECK(switch_tag != NULL, 1, "%s: Missing tag <smil><body><switch>", manifest_path);

    const char* name = req.track_name.c_str();
    uint32_t track_ID = 0;
    // Kinds are searched in the order audio, video, text. Within a kind, the first element
    // matching both name and bit rate wins, and later ones are never examined.
    for (const char* kind : {"audio", "video", "text"}) {
        // "audio" and "video" as a track name stand for any track of that
        // kind (the stream key of a client manifest stream without Name).
        const bool wildcard = req.track_name == kind && strcmp(kind, "text") != 0;
        for (ezxml_t e = ezxml_child(switch_tag, kind); e != nullptr; e = e->next) {
            const char* track_name = nullptr;
            const char* track_id_text = nullptr;
            // Only the first trackName param and the first trackID param of an element are taken.
            // A param without a name attribute is skipped.
            for (ezxml_t p = ezxml_child(e, "param"); p != nullptr; p = p->next) {
                const char* param_name = ezxml_attr(p, "name");
                if (param_name == nullptr) {
                    continue;
                }
                if (track_name == nullptr && strcmp(param_name, "trackName") == 0) {
                    track_name = ezxml_attr(p, "value");
                } else if (track_id_text == nullptr && strcmp(param_name, "trackID") == 0) {
                    track_id_text = ezxml_attr(p, "value");
                }
            }
            if (!wildcard && (track_name == nullptr || req.track_name != track_name)) {
                continue;
            }
            const char* bitrate_text = ezxml_attr(e, "systemBitrate");
            uint32_t bitrate = 0;
            // A systemBitrate that is missing or not a plain decimal skips the element, as does
            // one unequal to the requested bit rate.
            if (bitrate_text == nullptr || !parse_u32(bitrate_text, &bitrate) || bitrate != req.bitrate) {
                continue;
            }
            uint32_t current_track_ID = 0;
            // An unreadable trackID is turned into 0, and so is a trackID of 0. Both fail the
            // check below, ending the search with an error instead of moving on to later elements.
            if (track_id_text == nullptr || !parse_u32(track_id_text, &current_track_ID)) {
                current_track_ID = 0;
            }
            VLR_CHECK(current_track_ID > 0, 1,
                      "Found track with name '%s', but could not read the track_ID from <param name='trackID' "
                      "value='...'>",
                      name);
            const char* piff_src = ezxml_attr(e, "src");
            VLR_CHECK(piff_src != NULL, 1,
                      "Found track with name '%s', but could not read the file source from <%s src='...'>", name,
                      kind);
            // The file lies beside the server manifest.
            const std::string_view manifest(manifest_path);
            // Example: manifest "media/show.ism" with src "video.ismv" gives "media/video.ismv". A
            // manifest path without '/' leaves the src unchanged.
            const size_t slash = manifest.rfind('/');
            out->file.assign(slash == std::string_view::npos ? std::string_view() : manifest.substr(0, slash + 1));
            out->file.append(piff_src);
            track_ID = current_track_ID;
            break;
        }
        if (track_ID > 0) {
            break;
        }
    }
    VLR_CHECK_TEXT(track_ID > 0, "*track_ID > 0", 1, "Could not find trackName '%s' in %s", name, manifest_path);
    out->track_ID = track_ID;
    out->start_time = req.start_time;
    return 0;
}

// ---------------------------------------------------------------------------
// Fragment extraction

using fragment_reader_ptr = vlr_handle<fragment_reader_t, fragment_reader_destroy>;

// The copy buffer of this size lives on the stack of write_segment.
constexpr uint32_t k_segment_chunk = 1024;

bool current_box_is(fragment_reader_t* fr, const char* type)
{
    unsigned char t[4];
    mp4d_demuxer_get_type(fr->demuxer, t);
    return MP4D_FOURCC_EQ(t, type);
}

// The size covers the whole box: the header plus its payload.
uint64_t current_box_size(fragment_reader_t* fr)
{
    mp4d_atom_t atom;
    mp4d_demuxer_get_atom(fr->demuxer, &atom);
    return atom.header_size + atom.size;
}

// True when the current "moof" holds a track fragment of track_ID.
bool moof_holds_track(fragment_reader_t* fr, uint32_t track_ID)
{
    // Each traf is checked in turn. A traf without a tfhd, or with one too short to hold a track
    // ID, is skipped rather than treated as an error.
    mp4d_atom_t moof;
    mp4d_demuxer_get_atom(fr->demuxer, &moof);
    mp4d_atom_t traf;
    for (uint32_t i = 0; mp4d_find_atom(&moof, "traf", i, &traf) == MP4D_NO_ERROR; ++i) {
        mp4d_atom_t tfhd;
        if (mp4d_find_atom(&traf, "tfhd", 0, &tfhd) != MP4D_NO_ERROR) {
            continue;
        }
        mp4d_buffer_t buf;
        mp4d_atom_to_buffer(&buf, &tfhd);
        // The track ID follows the 4 bytes of version and flags in tfhd.
        mp4d_skip_bytes(&buf, 4);  // version and flags
        const uint32_t id = mp4d_read_u32(&buf);
        if (!mp4d_buffer_failed(&buf) && id == track_ID) {
            return true;
        }
    }
    return false;
}

}  // namespace

// host may be null, in which case the base's host stays null. The manifest path is required,
// because every get resolves through it.
int mockup_server_new(http_server** p_s, const char* host, const char* server_manifest_path)
{
    VLR_CHECK(p_s != NULL, 1, "Null input");
    *p_s = nullptr;
    VLR_CHECK(server_manifest_path != NULL, 1, "Null input");
    std::unique_ptr<mockup_server_t> m(new (std::nothrow) mockup_server_t());
    VLR_CHECK(m != NULL, 1, "Allocation error");
    m->host_text = host != nullptr ? host : "";
    m->manifest_path = server_manifest_path;
    m->get = mockup_server_get;
    m->destroy = mockup_server_destroy;
    m->host = host != nullptr ? m->host_text.c_str() : nullptr;
    m->path = m->manifest_path.c_str();
    *p_s = m.release();
    return 0;
}

int mockup_server_resolve(http_server* s, const char* url, mockup_fragment_t* fragment)
{
    // Comparing get with mockup_server_get confirms that path holds a server manifest and not some
    // other server's path.
    VLR_CHECK_TEXT(s != NULL && s->get == mockup_server_get && s->path != nullptr, "s != NULL", 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(fragment != NULL, 1, "Null input");
    fragment_request_t req;
    if (parse_fragment_url(url, &req) != 0) {
        return 1;
    }
    return smil_lookup(s->path, req, fragment);
}

int mockup_server_get(http_server* s, const char* url, const char* range, const char* local)
{
    VLR_CHECK(s != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    logout(1, "HTTP GET, URL=\"%s\"\n", url);
    // Only whole fragments are served, so any byte range is refused.
    VLR_CHECK(range == NULL, 1, "Byte range unsupported by mockup PIFF server");
    mockup_fragment_t fragment;
    if (mockup_server_resolve(s, url, &fragment) != 0) {
        return 1;
    }
    // The fragment is cut from the media file named in the manifest and written to local.
    return write_segment(fragment.file.c_str(), fragment.track_ID, fragment.start_time, local);
}

int write_segment(const char* piff_file, uint32_t track_ID, uint64_t start_time, const char* local)
{
    VLR_CHECK(piff_file != NULL, 1, "Null input");
    VLR_CHECK(local != NULL, 1, "Null input");
    // A failed cut leaves no file at local, not even an older one that
    // could pass for the requested fragment.
    struct remove_on_failure_t {
        const char* path;
        bool keep = false;
        ~remove_on_failure_t()
        {
            if (!keep) {
                ::unlink(path);
            }
        }
    } guard{local};

    // Only a regular file: a folder has no boxes and a pipe or device
    // could be endless.
    struct stat st = {};
    // stat is checked first so that only a regular file is opened.
    const bool regular = ::stat(piff_file, &st) == 0 && S_ISREG(st.st_mode);
    VLR_CHECK_TEXT(regular, "fin != NULL", 1, "Could not open '%s' for reading", piff_file);
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    fragment_reader_t* opened = nullptr;
    const int err_open = file_stream_new(&opened, piff_file);
    // The handle takes ownership of opened even when opening failed.
    fragment_reader_ptr fr(opened);
    VLR_CHECK_TEXT(err_open == 0, "fin != NULL", 1, "Could not open '%s' for reading", piff_file);

    // Without a random access box a seek stands at the "moov" with time 0,
    // which would hand out the first fragment of any track for time 0.
    uint32_t mfra_size = 0;
    // mfro is the last 16 bytes of the file, so a file shorter than 16 bytes is treated as having
    // no random access box.
    if (file_size >= 16) {
        unsigned char mfro[16];
        // When the load fails, mfra_size keeps 0 and the check below refuses the file.
        if (fragment_reader_load(fr.get(), file_size - 16, 16, mfro) == 0 &&
            mp4d_demuxer_read_mfro(mfro, 16, &mfra_size) != MP4D_NO_ERROR) {
            mfra_size = 0;
        }
    }
    VLR_CHECK(mfra_size > 0, 1, "'%s' has no movie fragment random access box ('mfra' ending in 'mfro'), "
              "cannot find the fragment of track %u at time %lu", piff_file, track_ID,
              static_cast<unsigned long>(start_time));

    uint64_t seek_time = 0;
    const int err_seek = fragment_reader_seek(fr.get(), track_ID, start_time, &seek_time);
    VLR_CHECK(err_seek == 0, 1, "Failed to seek '%s' to time %lu of track %u", piff_file,
              static_cast<unsigned long>(start_time), track_ID);
    // The seek must land on the requested time exactly. A fragment that starts earlier than the
    // time is refused.
    VLR_CHECK(seek_time == start_time, 1, "Sorry could not get segment for time %lu, have segment for time %lu",
              static_cast<unsigned long>(start_time), static_cast<unsigned long>(seek_time));
    // The seek stops at the "moov" when the track has no random access entry
    // at or before the time, and at the entry's "moof" otherwise.
    VLR_CHECK_TEXT(current_box_is(fr.get(), "moof") && moof_holds_track(fr.get(), track_ID),
                   "moof of track_ID at start_time", 1,
                   "'%s' has no fragment of track %u at time %lu in its random access box", piff_file, track_ID,
                   static_cast<unsigned long>(start_time));

    uint64_t offset = 0;
    VLR_CHECK(fragment_reader_get_offset(fr.get(), &offset) == 0, 1, "Could not get the offset of the fragment");
    // The cut starts with the whole moof at offset. Each later box is added until the next moof or
    // the end of the file (2). Example: moof 2000 bytes plus mdat 50000 bytes gives 52000.
    uint64_t size = current_box_size(fr.get());
    for (;;) {
        const int err_next = fragment_reader_next_atom(fr.get());
        if (err_next == 2) {
            break;
        }
        VLR_CHECK(err_next == 0, 1, "Failed to read the boxes after the fragment at %lu in '%s'",
                  static_cast<unsigned long>(offset), piff_file);
        if (current_box_is(fr.get(), "moof")) {
            break;
        }
        const uint64_t box_size = current_box_size(fr.get());
        // Each addition is tested first so that size cannot wrap around.
        VLR_CHECK_TEXT(box_size <= UINT64_MAX - size, "offset + size <= file size", 1,
                       "The fragment at %lu in '%s' runs past the end of the file", static_cast<unsigned long>(offset),
                       piff_file);
        size += box_size;
    }
    // A last box that claims more bytes than the file holds is not copied
    // in part.
    VLR_CHECK_TEXT(offset <= file_size && size <= file_size - offset, "offset + size <= file size", 1,
                   "The fragment at %lu in '%s' runs past the end of the file", static_cast<unsigned long>(offset),
                   piff_file);

    // Both paths are local, so the output is written in place. Without commit it is removed again.
    output_file_t fout(local, local);
    VLR_CHECK_TEXT(fout.get() != NULL, "fout != NULL", 1, "Could not open '%s' for writing", local);
    unsigned char buffer[k_segment_chunk];
    uint64_t position = offset;
    uint64_t left = size;
    while (left > 0) {
        // Example: 2500 bytes are copied in chunks of 1024, 1024 and 452.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, k_segment_chunk));
        if (fragment_reader_load(fr.get(), position, n, buffer) != 0) {
            return 1;
        }
        VLR_CHECK_TEXT(fwrite(buffer, n, 1, fout.get()) == 1, "fwrite(buffer, n, 1, fout) == 1", 1,
                       "Failed to write to '%s'", local);
        position += n;
        left -= n;
    }
    // close reports data that failed to flush as a write failure.
    VLR_CHECK_TEXT(fout.close(), "fwrite(buffer, n, 1, fout) == 1", 1, "Failed to write to '%s'", local);
    // With equal paths, commit renames nothing and returns true, so the guard keeps the file.
    guard.keep = fout.commit();
    return 0;
}
