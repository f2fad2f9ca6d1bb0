/*
 * Reads a Smooth Streaming client manifest, an XML document parsed with ezxml whose root must be
 * SmoothStreamingMedia, and answers questions about it: movie time scale and duration, per-stream
 * track info, sample entries with decoded CodecPrivateData, protection header, bit rates and
 * fragment URLs. Functions return 0 on success, 1 on error and 2 when what was asked lies past
 * what the document has. get_movie_info stores the document's time scale in the reader, and
 * get_stream_info uses it as each stream's default, so until it runs the default of
 * k_default_time_scale applies. set_active_stream picks a stream key and bit rate; segment_next
 * and segment_seek then walk that stream's c elements through locate_fragment, whose cursor and
 * fragment counter let consecutive lookups continue instead of restarting. Attribute strings,
 * pattern, dsi and header pointers handed out point into the reader's document or its configs map,
 * so they live only as long as the reader.
 */
#include "manifest_reader.h"

#include "ezxml.h"
#include "util.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#define VLR_SRC_PATH "src/manifest_reader"

namespace {

// Used as the document's time scale when the root has no TimeScale attribute, and as the reader's
// own until get_movie_info has run.
constexpr uint32_t k_default_time_scale = 10000000;

// Lets unique_ptr free the parsed document with ezxml_free when the reader is destroyed.
struct ezxml_deleter {
    void operator()(ezxml* x) const { ezxml_free(x); }
};

// Where the last fragment lookup stopped, so that asking for fragment
// after fragment walks the chunk list once.
struct chunk_cursor {
    // The StreamIndex element the cursor was set in; a lookup in any other stream ignores the
    // cursor and starts from the first chunk.
    ezxml_t stream = nullptr;
    // Null until a lookup has succeeded; set_active_stream resets the whole cursor to this state.
    ezxml_t chunk = nullptr;
    uint32_t index = 0;      // index of chunk
    uint64_t start = 0;      // its start time
};

}  // namespace

// Owns the parsed document; every ezxml_t kept here (cursor, configs keys) points into doc.
struct manifest_reader_t {
    std::string path;
    std::unique_ptr<ezxml, ezxml_deleter> doc;
    // Overwritten by get_movie_info only after all of its reads succeeded.
    uint32_t time_scale = k_default_time_scale;
    // Decoded CodecPrivateData, one block per QualityLevel element. Blocks
    // never move, so entries handed out earlier stay valid; a level asked
    // for again gets its block back instead of a new one.
    std::map<ezxml_t, std::vector<unsigned char>> configs;
    // Key (Name or Type) chosen by set_active_stream; null until then, which segment_next and
    // segment_seek refuse.
    std::unique_ptr<char[]> current_stream;
    uint32_t current_bitrate = 0;
    // One more than the index of the chunk last reached, so segment_next, which asks for chunk
    // fragment_counter, gets the chunk after the last one returned: after chunk 0 it is 1, and the
    // next call yields chunk 1.
    uint32_t fragment_counter = 0;
    chunk_cursor cursor;
};

namespace {

const char* path_of(const manifest_reader_t* r)
{
    return r->path.c_str();
}

// Allocates with nothrow new so a failed allocation is reported through the check instead of
// throwing; the copy is always null-terminated.
int copy_text(std::string_view s, manifest_string_t* out)
{
    out->reset(new (std::nothrow) char[s.size() + 1]);
    VLR_CHECK_TEXT(*out != nullptr, "*out != NULL", 1, "Allocation failure");
    std::memcpy(out->get(), s.data(), s.size());
    (*out)[s.size()] = '\0';
    return 0;
}

// Decimal digits only, accumulated into 64 bits without passing the largest
// signed 64-bit value; an empty text reads as 0.
int read_integer(const manifest_reader_t* r, ezxml_t el, const char* name, uint64_t* out)
{
    const char* a = ezxml_attr(el, name);
    VLR_CHECK(a != NULL, 1, "%s: Missing attribute <%s %s=...>", path_of(r), el->name, name);
    uint64_t v = 0;
    const char* end_ptr = a;
    for (; *end_ptr >= '0' && *end_ptr <= '9'; ++end_ptr) {
        const uint64_t p_tmp = static_cast<uint64_t>(*end_ptr - '0');
        // Refuses a digit that would carry the value past INT64_MAX: with v = 922337203685477580,
        // digit 7 gives (INT64_MAX - 7) / 10 = 922337203685477580 >= v and the value becomes
        // INT64_MAX, while digit 8 gives 922337203685477579 < v and fails.
        VLR_CHECK_TEXT((uint64_t(INT64_MAX) - p_tmp) / 10 >= v, "(LLONG_MAX - p_tmp)/10 >= *p_i", 1,
                       "Sorry, '%s' overflows a long int (%zu bytes)", a, sizeof(int64_t));
        v = v * 10 + p_tmp;
    }
    // Any character that is not a digit ends the loop and fails here, so signs, spaces and decimal
    // points ("-1", " 5", "1.5") are refused.
    VLR_CHECK_TEXT(end_ptr[0] == '\0', "end_ptr[ 0 ] == '\\0'", 1, "%s: Could not convert <%s %s='%s'> to integer",
                   path_of(r), el->name, name, a);
    *out = v;
    return 0;
}

int read_u16(const manifest_reader_t* r, ezxml_t el, const char* name, uint16_t* out)
{
    uint64_t i = 0;
    if (read_integer(r, el, name, &i) != 0) {
        return 1;
    }
    // The round trip through uint16_t keeps only values that fit: 70000 comes back as 4464, which
    // differs, so it fails.
    VLR_CHECK_TEXT((uint64_t)(uint16_t)i == i, "(uint64_t) (uint16_t) i == i", 1,
                   "Cannot convert %lu to 16 bit unsigned", static_cast<unsigned long>(i));
    *out = static_cast<uint16_t>(i);
    return 0;
}

// 32-bit fields (bit rates, time scales, sizes) refuse larger values rather
// than keep their low bits.
int read_u32(const manifest_reader_t* r, ezxml_t el, const char* name, uint32_t* out)
{
    uint64_t i = 0;
    if (read_integer(r, el, name, &i) != 0) {
        return 1;
    }
    VLR_CHECK_TEXT((uint64_t)(uint32_t)i == i, "(uint64_t) (uint32_t) i == i", 1,
                   "Cannot convert %lu to 32 bit unsigned", static_cast<unsigned long>(i));
    *out = static_cast<uint32_t>(i);
    return 0;
}

// Name is preferred, Type is the fallback; null when the stream has neither.
const char* stream_key(ezxml_t stream)
{
    const char* name = ezxml_attr(stream, "Name");
    return name != nullptr ? name : ezxml_attr(stream, "Type");
}

// Zero-based: steps stream_index times along the next links of the StreamIndex siblings and fails
// when they run out first.
int find_stream(const manifest_reader_t* r, uint32_t stream_index, ezxml_t* out)
{
    ezxml_t track = ezxml_child(r->doc.get(), "StreamIndex");
    for (uint32_t k = 0; k < stream_index && track != nullptr; ++k) {
        track = track->next;
    }
    VLR_CHECK(track != NULL, 1, "%s: Stream index %u exceeds number of streams", path_of(r), stream_index);
    *out = track;
    return 0;
}

// The first QualityLevel of the stream, or with a bit rate other than 0 the
// first whose Bitrate equals it; *out stays null when none does.
int find_quality(const manifest_reader_t* r, ezxml_t track, uint32_t bitrate, ezxml_t* out)
{
    *out = nullptr;
    // With bit rate 0 the first level is taken without reading any Bitrate attribute.
    ezxml_t ql = ezxml_child(track, "QualityLevel");
    if (bitrate == 0) {
        *out = ql;
        return 0;
    }
    // A Bitrate that cannot be read fails the whole search, even if a later level would have
    // matched.
    for (; ql != nullptr; ql = ql->next) {
        uint32_t br = 0;
        if (read_u32(r, ql, "Bitrate", &br) != 0) {
            return 1;
        }
        if (br == bitrate) {
            *out = ql;
            return 0;
        }
    }
    return 0;
}

// Walks the chunks of the active stream to chunk `index` (by_time false) or
// to the chunk holding `time` (by_time true): its start and index. The
// fragment counter follows the walk. 2 when the chunks run out first.
int locate_fragment(manifest_reader_t* r, bool by_time, uint64_t value, uint64_t* start_time, const char** pattern)
{
    const ezxml_t root = r->doc.get();
    VLR_CHECK_TEXT(std::strcmp(root->name, "SmoothStreamingMedia") == 0,
                   "strcmp(r->doc->name, \"SmoothStreamingMedia\") == 0", 1, "%s: Missing element <SmoothStreamingMedia>",
                   path_of(r));
    ezxml_t c = nullptr;
    const char* name = nullptr;
    // Takes the first StreamIndex whose key equals the active one; a stream with neither Name nor
    // Type also stops the search, and the check below then fails the call.
    for (ezxml_t s = ezxml_child(root, "StreamIndex"); s != nullptr; s = s->next) {
        name = stream_key(s);
        if (name == nullptr || std::strcmp(name, r->current_stream.get()) == 0) {
            c = s;
            break;
        }
    }
    VLR_CHECK_TEXT(c != nullptr && name != nullptr && std::strcmp(name, r->current_stream.get()) == 0,
                   "c != NULL && name != NULL && strcmp(name, r->current_stream) == 0", 1,
                   "%s: Could not get Stream with name '%s'", path_of(r), r->current_stream.get());
    const char* url_pattern = ezxml_attr(c, "Url");
    VLR_CHECK_TEXT(url_pattern != nullptr, "*url_pattern != NULL", 1, "%s: Missing attribute <StreamIndex Url='...'>",
                   path_of(r));
    uint32_t br = 0;
    bool available = false;
    // The active bit rate must be one of this stream's levels; the loop stops at the first match.
    for (ezxml_t ql = ezxml_child(c, "QualityLevel"); ql != nullptr && !available; ql = ql->next) {
        if (read_u32(r, ql, "Bitrate", &br) != 0) {
            return 1;
        }
        available = br == r->current_bitrate;
    }
    VLR_CHECK_TEXT(available, "br == r->current_bitrate", 1, "%s: Requested bitrate (%u bps) is not available",
                   path_of(r), r->current_bitrate);
    *pattern = url_pattern;

    // The stream needs at least one chunk before any lookup can succeed.
    ezxml_t chunk = ezxml_child(c, "c");
    VLR_CHECK_TEXT(chunk != nullptr, "c != NULL", 1, "%s: Missing element <SmoothStreamingMedia><StreamIndex><c>",
                   path_of(r));
    // Start from the chunk of the last lookup when the wanted one cannot
    // lie before it.
    uint32_t index = 0;
    uint64_t start = 0;
    chunk_cursor& cur = r->cursor;
    // The cursor is reused only when the target cannot lie before it: with the cursor at index 5,
    // asking for index 7 walks on from 5, while asking for 3 starts again from the first chunk; by
    // time, the target must be at or after the cursor's start.
    if (cur.stream == c && cur.chunk != nullptr && (by_time ? value >= cur.start : value >= cur.index)) {
        chunk = cur.chunk;
        index = cur.index;
        start = cur.start;
    } else if (ezxml_attr(chunk, "t") != nullptr && read_integer(r, chunk, "t", &start) != 0) {
        return 1;
    }
    // Set before the walk so that a lookup satisfied by the starting chunk still leaves the
    // counter one past it.
    r->fragment_counter = index + 1;
    for (;;) {
        // A lookup by time never ends here; it ends in the branch below once the following chunk
        // starts after the time.
        const bool found = by_time ? false : uint64_t(index) == value;
        if (found) {
            break;
        }
        // The following chunk starts at its own t when it has one, otherwise at this chunk's start
        // plus its d: start 0 and d 20000000 give 20000000.
        const ezxml_t following = chunk->next;
        uint64_t next_start = 0;
        if (following != nullptr) {
            if (ezxml_attr(following, "t") != nullptr) {
                if (read_integer(r, following, "t", &next_start) != 0) {
                    return 1;
                }
            } else {
                VLR_CHECK_TEXT(ezxml_attr(chunk, "d") != nullptr, "0", 1,
                               "Missing <c t='..'> attribute or <c d='..'> attribute for the previous segment");
                uint64_t d = 0;
                if (read_integer(r, chunk, "d", &d) != 0) {
                    return 1;
                }
                // Keeps the sum within INT64_MAX, the same bound read_integer keeps for every
                // value.
                VLR_CHECK_TEXT(d <= uint64_t(INT64_MAX) - start, "start + d <= LLONG_MAX", 1,
                               "%s: Start time of chunk %u (%" PRIu64 " + %" PRIu64 ") overflows", path_of(r),
                               index + 1, start, d);
                next_start = start + d;
            }
        }
        // Stops by time at the first chunk whose successor starts after the time, or at the last
        // chunk.
        if (by_time && (following == nullptr || next_start > value)) {
            // The chunk holds the time when it starts at or before it and
            // the next one starts after it; the last chunk holds it up to
            // its own end, when its duration says where that is.
            bool holds = value >= start && following != nullptr;
            // The last chunk holds the time only when it has d and start <= time < start + d:
            // start 100 and d 50 hold 149 but not 150, which returns 2; a last chunk without d
            // never holds it, and neither does any time before the first chunk's start.
            if (following == nullptr && value >= start && ezxml_attr(chunk, "d") != nullptr) {
                uint64_t d = 0;
                if (read_integer(r, chunk, "d", &d) != 0) {
                    return 1;
                }
                holds = value - start < d;
            }
            if (!holds) {
                return 2;
            }
            break;
        }
        // Asking by index past the last chunk returns 2.
        if (following == nullptr) {
            return 2;
        }
        // Keeps index + 1, the fragment counter, from wrapping.
        VLR_CHECK_TEXT(index < UINT32_MAX - 1, "index < UINT32_MAX - 1", 1, "%s: Too many chunks", path_of(r));
        chunk = following;
        start = next_start;
        ++index;
        r->fragment_counter = index + 1;
    }
    // The cursor moves only on success; every failing path above leaves the previous cursor in
    // place.
    cur = chunk_cursor{c, chunk, index, start};
    *start_time = start;
    return 0;
}

}  // namespace

// Sets *reader to null first, so a caller sees null after any failure; the unique_ptr frees the
// partial reader whenever a check fails.
int manifest_reader_new(manifest_reader_t** reader, const char* path)
{
    VLR_CHECK(reader != NULL, 1, "Null pointer");
    *reader = nullptr;
    VLR_CHECK(path != NULL, 1, "Null input");
    std::unique_ptr<manifest_reader_t> r(new (std::nothrow) manifest_reader_t());
    VLR_CHECK(r != NULL, 1, "Allocation error");
    r->path = path;
    r->doc.reset(ezxml_parse_file(path));
    VLR_CHECK_TEXT(r->doc != nullptr, "r->doc != NULL", 1, "Error opening client manifest '%s'", path);
    // Checking the root here is what lets every later function assume a SmoothStreamingMedia
    // document.
    VLR_CHECK_TEXT(r->doc->name != nullptr && std::strcmp(r->doc->name, "SmoothStreamingMedia") == 0,
                   "r->doc->name != NULL && strcmp(r->doc->name, \"SmoothStreamingMedia\") == 0", 1,
                   "%s: Is not of type <SmoothStreamingMedia>", path);
    // A document the XML reader could not read to its end would be
    // validated from the part that was read: refuse it.
    VLR_CHECK_TEXT(ezxml_error(r->doc.get())[0] == '\0', "ezxml_error(r->doc)[0] == '\\0'", 1,
                   "%s: Malformed client manifest %s", path, ezxml_error(r->doc.get()));
    *reader = r.release();
    return 0;
}

// Deleting null is allowed, so destroying a reader that was never created returns 0.
int manifest_reader_destroy(manifest_reader_t* r)
{
    delete r;
    return 0;
}

// Duration is required and TimeScale optional; the stream count stops at UINT32_MAX, and the time
// scale is stored in the reader only after every read succeeded.
int manifest_reader_get_movie_info(manifest_reader_t* r, mp4d_movie_info_t* info)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(info != NULL, 1, "Null pointer");
    const ezxml_t root = r->doc.get();
    uint32_t time_scale = k_default_time_scale;
    if (ezxml_attr(root, "TimeScale") != nullptr && read_u32(r, root, "TimeScale", &time_scale) != 0) {
        return 1;
    }
    uint64_t duration = 0;
    if (read_integer(r, root, "Duration", &duration) != 0) {
        return 1;
    }
    uint32_t count = 0;
    for (ezxml_t s = ezxml_child(root, "StreamIndex"); s != nullptr && count < UINT32_MAX; s = s->next) {
        ++count;
    }
    r->time_scale = time_scale;
    info->time_scale = time_scale;
    info->duration = duration;
    info->num_tracks = count;
    return 0;
}

// info is zeroed first, so fields the document lacks read as 0; stream_name, when asked for, gets
// a copy of the stream's Name, or its Type when it has no Name.
int manifest_reader_get_stream_info(manifest_reader_t* r, uint32_t stream_index, uint32_t bitrate,
                                    mp4d_stream_info_t* info, manifest_string_t* stream_name)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(info != NULL, 1, "Null pointer");
    ezxml_t track = nullptr;
    if (find_stream(r, stream_index, &track) != 0) {
        return 1;
    }
    *info = mp4d_stream_info_t{};
    info->track_id = 0;
    const char* p_type_attr = ezxml_attr(track, "Type");
    VLR_CHECK(p_type_attr != NULL, 1, "%s, stream %u: Missing required attribute <StreamIndex Type='...'>",
              path_of(r), stream_index);
    if (stream_name != nullptr) {
        *stream_name = string_dup(stream_key(track));
        VLR_CHECK(*stream_name != NULL, 1, "Allocation failure");
    }

    // A stream needs at least one QualityLevel before its bit rate is searched.
    const ezxml_t track_element = ezxml_child(track, "QualityLevel");
    VLR_CHECK(track_element != NULL, 1, "%s, stream %u: Missing <StreamIndex><QualityLevel> tag", path_of(r),
              stream_index);
    ezxml_t ql = nullptr;
    // No level with the asked bit rate fails the call with 1 and no message of its own.
    if (find_quality(r, track, bitrate, &ql) != 0 || ql == nullptr) {
        return 1;
    }

    info->flags = 7;
    info->num_sample_descriptions = 1;
    info->time_scale = r->time_scale;
    // A stream's own TimeScale overrides the document's.
    if (ezxml_attr(track, "TimeScale") != nullptr && read_u32(r, track, "TimeScale", &info->time_scale) != 0) {
        return 1;
    }
    info->duration = 0;

    // A stream without Language is treated as "und".
    const char* language = ezxml_attr(track, "Language");
    if (language == nullptr) {
        language = "und";
    }
    VLR_CHECK(strlen(language) == 3, 1, "%s, stream %u: Illegal Language='%s', expected 3 charaters", path_of(r),
              stream_index, language);
    uint16_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        // Each letter takes 5 bits: 0x60 to 0x7F, so no character spills
        // into its neighbour.
        const unsigned char ch = static_cast<unsigned char>(language[i]);
        VLR_CHECK_TEXT(ch >= 0x60 && ch <= 0x7F, "language[i] >= 0x60", 1,
                       "%s, stream %u: Illegal Language='%s' character at index %d", path_of(r), stream_index, language,
                       i);
        // Packs three letters of 0x60 to 0x7F into 15 bits, first letter highest: "eng" gives 5 <<
        // 10 | 14 << 5 | 7 = 5575.
        packed = static_cast<uint16_t>(packed | ((ch - 0x60) << (10 - 5 * i)));
    }
    info->language = packed;

    // Only video, audio and text map to a handler; every other Type fails the call.
    if (std::strcmp(p_type_attr, "video") == 0) {
        std::memcpy(info->hdlr, "vide", 4);
    } else if (std::strcmp(p_type_attr, "audio") == 0) {
        std::memcpy(info->hdlr, "soun", 4);
    } else if (std::strcmp(p_type_attr, "text") == 0) {
        std::memcpy(info->hdlr, "text", 4);
    } else {
        VLR_CHECK_TEXT(false, "0", 1, "%s, stream %u: Unsupported stream Type='%s'", path_of(r), stream_index,
                       p_type_attr);
    }

    // Width and height stay 0 when the level does not give them.
    info->width = 0;
    info->height = 0;
    if (ezxml_attr(ql, "MaxWidth") != nullptr && read_u32(r, ql, "MaxWidth", &info->width) != 0) {
        return 1;
    }
    if (ezxml_attr(ql, "MaxHeight") != nullptr && read_u32(r, ql, "MaxHeight", &info->height) != 0) {
        return 1;
    }

    const char* four_cc = ezxml_attr(ql, "FourCC");
    VLR_CHECK(four_cc != NULL, 1, "%s, stream %u: Missing <QualityLevel FourCC='...'> attribute", path_of(r),
              stream_index);
    // A FourCC shorter than four characters is padded with zero bytes.
    for (size_t k = 0, n = std::strlen(four_cc); k < 4; ++k) {
        info->codec[k] = k < n ? static_cast<unsigned char>(four_cc[k]) : 0;
    }
    return 0;
}

// Walks streams like find_stream but does not fail when the index is out of range; 2 when
// stream_key yields no text, otherwise the key is copied into *key.
int manifest_reader_get_stream_key(manifest_reader_t* r, uint32_t stream_index, manifest_string_t* key)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(key != NULL, 1, "Null pointer");
    ezxml_t track = ezxml_child(r->doc.get(), "StreamIndex");
    for (uint32_t k = 0; k < stream_index && track != nullptr; ++k) {
        track = track->next;
    }
    const char* text = stream_key(track);
    if (text == nullptr) {
        return 2;
    }
    return copy_text(text, key);
}

// Decodes strlen(text) / 2 pairs, high digit first, so a trailing odd character is ignored: "1210"
// gives 0x12 0x10. out must have room for that many bytes, and the first non-hex character fails
// the call.
int manifest_reader_decode_hex(const char* path, uint32_t stream_index, const char* text, unsigned char* out)
{
    const size_t n = std::strlen(text) / 2;
    for (size_t k = 0; k < n; ++k) {
        const char hi = text[2 * k];
        const char lo = text[2 * k + 1];
        const int h = hex_digit_value(hi);
        const int l = hex_digit_value(lo);
        VLR_CHECK_TEXT(h >= 0 && l >= 0, "0", 1,
                       "%s, stream %u: Illegal, non-hex character '%c' in <QualityLevel CodecPrivateData='...'>",
                       path != nullptr ? path : "", stream_index, h < 0 ? hi : lo);
        out[k] = static_cast<unsigned char>((h << 4) | l);
    }
    return 0;
}

// Only sample description 1 exists; a stream that is neither audio nor video gets a zeroed entry
// and 0.
int manifest_reader_get_sampleentry(manifest_reader_t* r, uint32_t stream_index, uint32_t bitrate,
                                    uint32_t sample_description_index, mp4d_sampleentry_t* entry)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(entry != NULL, 1, "Null pointer");
    VLR_CHECK(sample_description_index == 1, 1, "Invalid sample description index = %u, must be 1",
              sample_description_index);
    ezxml_t track = nullptr;
    if (find_stream(r, stream_index, &track) != 0) {
        return 1;
    }
    const char* type = ezxml_attr(track, "Type");
    VLR_CHECK_TEXT(type != nullptr, "ezxml_attr(track, \"Type\") != NULL", 1,
                   "%s, stream %u: Missing required attribute <StreamIndex Type='...'>", path_of(r), stream_index);
    *entry = mp4d_sampleentry_t{};
    const bool audio = std::strcmp(type, "audio") == 0;
    const bool video = std::strcmp(type, "video") == 0;
    if (!audio && !video) {
        return 0;
    }

    ezxml_t ql = ezxml_child(track, "QualityLevel");
    VLR_CHECK(ql != NULL, 1, "%s, stream %u: Missing required tag <StreamIndex><QualityLevel>", path_of(r),
              stream_index);
    if (find_quality(r, track, bitrate, &ql) != 0) {
        return 1;
    }
    VLR_CHECK(ql != NULL, 1, "%s, stream %u: Missing required bitrate", path_of(r), stream_index);
    const char* cpd = ezxml_attr(ql, "CodecPrivateData");
    VLR_CHECK_TEXT(cpd != nullptr, "ezxml_attr(ql, \"CodecPrivateData\") != NULL", 1,
                   "%s, stream %u: Missing required attribute <QualityLevel CodecPrivateData='...'>", path_of(r),
                   stream_index);

    if (audio) {
        entry->data_reference_index = 0;
        const char* tag = ezxml_attr(ql, "AudioTag");
        VLR_CHECK_TEXT(tag != nullptr, "ezxml_attr(ql, \"AudioTag\") != NULL", 1,
                       "%s, stream %u: Missing required attribute for audio track <QualityLevel AudioTag='...'>",
                       path_of(r), stream_index);
        // AudioTag 65534 and 255 select their own dsi types; any other tag gives "0000".
        const char* dsi_type = std::strcmp(tag, "65534") == 0 ? "wavx" : std::strcmp(tag, "255") == 0 ? "PIFF" : "0000";
        std::memcpy(entry->dsi_type, dsi_type, 4);
        uint32_t packet_size = 0;
        if (read_u16(r, ql, "Channels", &entry->channelcount_width) != 0 ||
            read_u16(r, ql, "BitsPerSample", &entry->samplesize_height) != 0 ||
            read_u32(r, ql, "SamplingRate", &entry->samplerate_depth) != 0 ||
            read_u32(r, ql, "PacketSize", &packet_size) != 0) {
            return 1;
        }
        // PacketSize is kept in vspacing, and the bit rate's raw bytes, in host byte order, fill
        // the start of compressorname.
        entry->vspacing = packet_size;
        std::memcpy(entry->compressorname, &bitrate, sizeof(bitrate));
    } else {
        const char* four_cc = ezxml_attr(ql, "FourCC");
        VLR_CHECK_TEXT(four_cc != nullptr, "ezxml_attr(ql, \"FourCC\") != NULL", 1,
                       "%s, stream %u: Missing attribute <QualityLevel FourCC='...'>", path_of(r), stream_index);
        if (std::strcmp(four_cc, "H264") == 0) {
            std::memcpy(entry->dsi_type, "PIFF", 4);
        }
        VLR_CHECK_TEXT(ezxml_attr(ql, "MaxWidth") != nullptr, "ezxml_attr(ql, \"MaxWidth\") != NULL", 1,
                       "%s, stream %u: Missing required attribute for video track <QualityLevel MaxWidth='...'>",
                       path_of(r), stream_index);
        VLR_CHECK_TEXT(ezxml_attr(ql, "MaxHeight") != nullptr, "ezxml_attr(ql, \"MaxHeight\") != NULL", 1,
                       "%s, stream %u: Missing required attribute for video track <QualityLevel MaxHeight='...'>",
                       path_of(r), stream_index);
        // MaxWidth and MaxHeight are read first; the stream's DisplayWidth and DisplayHeight, when
        // present, replace them.
        if (read_u16(r, ql, "MaxWidth", &entry->channelcount_width) != 0 ||
            read_u16(r, ql, "MaxHeight", &entry->samplesize_height) != 0) {
            return 1;
        }
        if (ezxml_attr(track, "DisplayWidth") != nullptr &&
            read_u16(r, track, "DisplayWidth", &entry->channelcount_width) != 0) {
            return 1;
        }
        if (ezxml_attr(track, "DisplayHeight") != nullptr &&
            read_u16(r, track, "DisplayHeight", &entry->samplesize_height) != 0) {
            return 1;
        }
    }

    // The decoded block is as long as the text allows, never more.
    auto found = r->configs.find(ql);
    // Decoded once per QualityLevel and cached; a decoding failure caches nothing, so the next
    // call decodes again. bad_alloc from the vector or the map is caught so it fails through the
    // check instead of throwing.
    if (found == r->configs.end()) {
        std::vector<unsigned char> block;
        bool stored = true;
        try {
            block.resize(std::strlen(cpd) / 2);
        } catch (const std::bad_alloc&) {
            stored = false;
        }
        VLR_CHECK_TEXT(stored, "r->CPD != NULL", 1, "realloc failure");
        if (manifest_reader_decode_hex(path_of(r), stream_index, cpd, block.data()) != 0) {
            return 1;
        }
        try {
            found = r->configs.emplace(ql, std::move(block)).first;
        } catch (const std::bad_alloc&) {
            stored = false;
        }
        VLR_CHECK_TEXT(stored, "r->CPD != NULL", 1, "realloc failure");
    }
    // An empty CodecPrivateData gives size 0 and a null dsi.
    entry->dsi_size = found->second.size();
    entry->dsi = found->second.empty() ? nullptr : found->second.data();
    return 0;
}

// No Protection element is not an error: both outputs stay null and 0 is returned; header is the
// text of ProtectionHeader, owned by the document.
int manifest_reader_get_protected_info(manifest_reader_t* r, const char** systemID, const char** header)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(systemID != NULL && header != NULL, 1, "Null pointer");
    *systemID = nullptr;
    *header = nullptr;
    const ezxml_t protection = ezxml_child(r->doc.get(), "Protection");
    if (protection == nullptr) {
        return 0;
    }
    const ezxml_t ph = ezxml_child(protection, "ProtectionHeader");
    VLR_CHECK(ph != NULL, 1, "%s: Missing mandatory element: <SmoothStreamingMedia><Protection><ProtectionHeader>",
              path_of(r));
    *systemID = ezxml_attr(ph, "SystemID");
    VLR_CHECK(*systemID != NULL, 1,
              "%s: Missing mandatory attribute: <SmoothStreamingMedia><Protection><ProtectionHeader SystemID='...'>",
              path_of(r));
    *header = ph->txt;
    return 0;
}

// The stream's QualityLevels attribute is required; an index at or past that count returns 2,
// while fewer real QualityLevel elements than it claims fail with 1.
int manifest_reader_get_bitrate(manifest_reader_t* r, uint32_t stream_index, uint32_t quality_index,
                                uint32_t* bitrate)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(bitrate != NULL, 1, "Null pointer");
    ezxml_t track = nullptr;
    if (find_stream(r, stream_index, &track) != 0) {
        return 1;
    }
    uint32_t levels = 0;
    if (read_u32(r, track, "QualityLevels", &levels) != 0) {
        return 1;
    }
    if (quality_index >= levels) {
        return 2;
    }
    // The claimed count only bounds the index: the walk stops at the
    // levels the document really has.
    ezxml_t ql = ezxml_child(track, "QualityLevel");
    for (uint32_t k = 0; k < quality_index && ql != nullptr; ++k) {
        ql = ql->next;
    }
    VLR_CHECK(ql != NULL, 1, "%s: Stream index %u: not enough <QualityLevel>, QualityLevels='%u' expected",
              path_of(r), stream_index, levels);
    return read_u32(r, ql, "Bitrate", bitrate);
}

int manifest_reader_get_current_bitrate(manifest_reader_t* r, uint32_t* bitrate)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(bitrate != NULL, 1, "Null pointer");
    *bitrate = r->current_bitrate;
    return 0;
}

// Does not check that the key or bit rate exists; locate_fragment refuses them at the next lookup.
// The cursor is reset so that lookup walks from the first chunk, while fragment_counter keeps its
// value.
int manifest_reader_set_active_stream(manifest_reader_t* r, const char* stream_key_text, uint32_t bitrate)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK_TEXT(stream_key_text != nullptr, "stream_name != NULL", 1, "Null stream name");
    r->current_stream = string_dup(stream_key_text);
    VLR_CHECK_TEXT(r->current_stream != nullptr, "r->current_stream != NULL", 1, "Allocation failure");
    r->current_bitrate = bitrate;
    r->cursor = chunk_cursor{};
    return 0;
}

int manifest_reader_build_url(const char* pattern, uint32_t bitrate, uint64_t start_time, manifest_string_t* url)
{
    VLR_CHECK(pattern != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null pointer");
    char bitrate_text[30];
    char time_text[30];
    // Fails when snprintf reports an error or the text would not fit in 30 bytes.
    const int nb = std::snprintf(bitrate_text, sizeof bitrate_text, "%u", bitrate);
    VLR_CHECK_TEXT(nb > 0 && nb < 30, "n < 30", 1, "Could not write bitrate %u to string", bitrate);
    const int nt = std::snprintf(time_text, sizeof time_text, "%lu", static_cast<unsigned long>(start_time));
    VLR_CHECK_TEXT(nt > 0 && nt < 30, "n < 30", 1, "Could not write start time %lu to string",
                   static_cast<unsigned long>(start_time));
    const std::string_view p(pattern);
    std::string out;
    // Copies the pattern, replacing each known placeholder:
    // "QualityLevels({bitrate})/Fragments(video={start time})" with 1500000 and 20000000 gives
    // "QualityLevels(1500000)/Fragments(video=20000000)". Any other text after an opening brace
    // fails the call.
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '{') {
            out.push_back(p[i]);
            continue;
        }
        const std::string_view rest = p.substr(i);
        const auto take = [&](std::string_view name, const char* value) {
            if (rest.substr(0, name.size()) != name) {
                return false;
            }
            out += value;
            // One less than the placeholder's length, since the loop's ++i steps past its last
            // character.
            i += name.size() - 1;
            return true;
        };
        const bool known = take("{bitrate}", bitrate_text) || take("{Bitrate}", bitrate_text) ||
                           take("{start time}", time_text) || take("{start_time}", time_text);
        VLR_CHECK_TEXT(known, "0", 1, "Unknown substitution in Url pattern = '%s' index %zu, expected {bitrate} or {start_time}",
                       pattern, i);
    }
    return copy_text(out, url);
}

// Asks for chunk fragment_counter, so successive calls return successive chunks; 2 once the chunks
// run out.
int manifest_reader_segment_next(manifest_reader_t* r, manifest_string_t* url)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(url != NULL, 1, "Null pointer");
    VLR_CHECK(r->current_stream != NULL, 1, "No active track was chosen");
    uint64_t start = 0;
    const char* pattern = nullptr;
    const int err = locate_fragment(r, false, r->fragment_counter, &start, &pattern);
    if (err != 0) {
        return err;
    }
    return manifest_reader_build_url(pattern, r->current_bitrate, start, url);
}

// Finds the chunk holding time; start_time and fragment_index, the found chunk's zero-based index,
// are written only when both the lookup and the URL succeeded.
int manifest_reader_segment_seek(manifest_reader_t* r, uint64_t time, uint64_t* start_time, manifest_string_t* url,
                                 uint32_t* fragment_index)
{
    VLR_CHECK(r != NULL, 1, "Null input");
    VLR_CHECK(start_time != NULL && url != NULL && fragment_index != NULL, 1, "Null pointer");
    VLR_CHECK(r->current_stream != NULL, 1, "No active track was chosen");
    uint64_t start = 0;
    const char* pattern = nullptr;
    const int err = locate_fragment(r, true, time, &start, &pattern);
    if (err != 0) {
        return err;
    }
    const int err_url = manifest_reader_build_url(pattern, r->current_bitrate, start, url);
    if (err_url != 0) {
        return err_url;
    }
    *start_time = start;
    *fragment_index = r->fragment_counter - 1;
    return 0;
}
