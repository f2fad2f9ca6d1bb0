// M3U8 playlist parser. One pass over the lines fills the lists in file
// order; a line that starts with '#' is a tag or a comment, never a URI
// (RFC 8216 section 4.1). Tags are
// recognised by a case-sensitive prefix test on the line with its leading
// spaces and tabs and its trailing white space removed.
#include "hls_playlist.h"

#include "hls_paths.h"
#include "util.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <cstdint>
#include <sstream>
#include <string_view>

namespace {

// Reads the lines of a playlist, trimmed as the tags are tested.
class line_source {
public:
    explicit line_source(std::istream& in) : in_(in) {}

    // Next line, false at the end of the input. A line is taken up to its
    // first zero byte, as a text.
    bool next(std::string& line)
    {
        if (!std::getline(in_, line)) {
            return false;
        }
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            line.resize(nul);
        }
        size_t end = line.size();
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                           line[end - 1] == '\n')) {
            --end;
        }
        size_t begin = 0;
        while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) {
            ++begin;
        }
        line = line.substr(begin, end - begin);
        return true;
    }

    void rewind()
    {
        in_.clear();
        in_.seekg(0);
    }

private:
    std::istream& in_;
};

bool starts_with(std::string_view line, std::string_view tag)
{
    return line.substr(0, tag.size()) == tag;
}

// Rule A (#EXT-X-MEDIA): a value naming neither "http://" nor "https://"
// anywhere is relative to the playlist folder; an absolute local path is
// used as written.
std::string resolve_uri_a(std::string_view value, const std::string& folder)
{
    if (value.find("http://") == std::string_view::npos && value.find("https://") == std::string_view::npos &&
        !starts_with(value, "/")) {
        return folder + std::string(value);
    }
    return std::string(value);
}

// Rule B (all other URIs): a value that does not begin with "http://",
// "https://" or a folder separator is relative to the playlist folder.
std::string resolve_uri_b(std::string_view value, const std::string& folder)
{
    if (!starts_with(value, "http://") && !starts_with(value, "https://") && !starts_with(value, "/")) {
        return folder + std::string(value);
    }
    return std::string(value);
}

// The value without its first and last character (the double quotes).
std::string unquote(std::string_view value)
{
    return value.size() >= 2 ? std::string(value.substr(1, value.size() - 2)) : std::string();
}

// "length@offset" or "length": offset absent without an at sign.
hls_byte_range_t split_byte_range(std::string_view text)
{
    hls_byte_range_t range;
    const size_t at = text.find('@');
    range.length = std::string(text.substr(0, at));
    if (at != std::string_view::npos) {
        range.offset = std::string(text.substr(at + 1));
    }
    return range;
}

enum class attr_form { raw, quoted, uri_a, uri_b, codecs };

template <typename R>
struct attr_row {
    std::string_view key;
    hls_text_t R::*field;
    attr_form form;
};

constexpr attr_row<hls_rendition_t> k_media_attrs[] = {
    {"TYPE", &hls_rendition_t::type, attr_form::raw},
    {"GROUP-ID", &hls_rendition_t::group_id, attr_form::quoted},
    {"NAME", &hls_rendition_t::name, attr_form::quoted},
    {"DEFAULT", &hls_rendition_t::default_, attr_form::raw},
    {"AUTOSELECT", &hls_rendition_t::autoselect, attr_form::raw},
    {"LANGUAGE", &hls_rendition_t::language, attr_form::quoted},
    {"ASSOC-LANGUAGE", &hls_rendition_t::assoc_language, attr_form::quoted},
    {"CHANNELS", &hls_rendition_t::channels, attr_form::quoted},
    {"URI", &hls_rendition_t::uri, attr_form::uri_a},
    {"FORCED", &hls_rendition_t::forced, attr_form::raw},
    {"INSTREAM-ID", &hls_rendition_t::instream_id, attr_form::raw},
    {"CHARACTERISTICS", &hls_rendition_t::characteristics, attr_form::raw},
    {"VXP_PROGRAM0", &hls_rendition_t::vxp_program0, attr_form::raw},
    {"VXP_PROGRAM1", &hls_rendition_t::vxp_program1, attr_form::raw},
    {"VXP_PROGRAM2", &hls_rendition_t::vxp_program2, attr_form::raw},
    {"VXP_PROGRAM3", &hls_rendition_t::vxp_program3, attr_form::raw},
};

#define HLS_VARIANT_ATTRS                                                        \
    {"BANDWIDTH", &hls_variant_t::bandwidth, attr_form::raw},                    \
    {"AVERAGE-BANDWIDTH", &hls_variant_t::average_bandwidth, attr_form::raw},    \
    {"RESOLUTION", &hls_variant_t::resolution, attr_form::raw},                  \
    {"FRAME-RATE", &hls_variant_t::frame_rate, attr_form::raw},                  \
    {"HDCP-LEVEL", &hls_variant_t::hdcp_level, attr_form::raw},                  \
    {"CLOSED-CAPTIONS", &hls_variant_t::closed_captions, attr_form::raw},        \
    {"CODECS", &hls_variant_t::codecs, attr_form::codecs},                       \
    {"AUDIO", &hls_variant_t::audio, attr_form::quoted},                         \
    {"VIDEO", &hls_variant_t::video, attr_form::quoted},                         \
    {"SUBTITLE", &hls_variant_t::subtitle, attr_form::quoted},                  \
    {"SUPPLEMENTAL-CODECS", &hls_variant_t::supplemental_codecs, attr_form::codecs}

constexpr attr_row<hls_variant_t> k_stream_inf_attrs[] = {HLS_VARIANT_ATTRS};
constexpr attr_row<hls_variant_t> k_iframe_stream_inf_attrs[] = {
    HLS_VARIANT_ATTRS,
    {"URI", &hls_variant_t::uri, attr_form::uri_b},
};
#undef HLS_VARIANT_ATTRS

// The attribute list cut at every comma.
std::vector<std::string_view> split_pieces(std::string_view list)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        pieces.push_back(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Walks an attribute list: for each piece with an equals sign calls
// handle(key, value, pieces, i); the handler may consume later pieces by
// advancing i. With trim, blanks around the key and at the end of the piece
// are removed (#EXT-X-MEDIA).
template <typename F>
void walk_attributes(std::string_view list, bool trim, F&& handle)
{
    const std::vector<std::string_view> pieces = split_pieces(list);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (trim) {
            while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) {
                piece.remove_suffix(1);
            }
        }
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view key = piece.substr(0, eq);
        if (trim) {
            key = trim_blanks(key);
        }
        handle(key, piece.substr(eq + 1), pieces, i);
    }
}

// CODECS: a quoted list whose commas cut it into pieces. The pieces are
// joined again until the value ends with its closing quote; when they run
// out first, the value collected so far loses its last character.
std::string rejoin_codecs(std::string_view value, const std::vector<std::string_view>& pieces, size_t& i)
{
    std::string v(value.empty() ? std::string_view() : value.substr(1));
    while (v.empty() || v.back() != '"') {
        if (i + 1 >= pieces.size()) {
            if (!v.empty()) {
                v.pop_back();
            }
            return v;
        }
        v += ',';
        v += pieces[++i];
    }
    v.pop_back();
    return v;
}

template <typename R, size_t N>
void parse_attribute_list(std::string_view list, bool trim, const attr_row<R> (&rows)[N], R& record,
                          const std::string& folder)
{
    walk_attributes(list, trim,
                    [&](std::string_view key, std::string_view value, const std::vector<std::string_view>& pieces,
                        size_t& i) {
                        for (const attr_row<R>& row : rows) {
                            if (row.key != key) {
                                continue;
                            }
                            hls_text_t& field = record.*(row.field);
                            switch (row.form) {
                            case attr_form::raw:
                                field = std::string(value);
                                break;
                            case attr_form::quoted:
                                field = unquote(value);
                                break;
                            case attr_form::uri_a:
                                field = resolve_uri_a(unquote(value), folder);
                                break;
                            case attr_form::uri_b:
                                field = resolve_uri_b(unquote(value), folder);
                                break;
                            case attr_form::codecs:
                                field = rejoin_codecs(value, pieces, i);
                                break;
                            }
                            return;
                        }
                    });
}

// #EXT-X-MAP: URI (quoted, rule B) and BYTERANGE (quoted, length@offset).
void parse_map(std::string_view list, hls_segment_t& seg, const std::string& folder)
{
    walk_attributes(list, false,
                    [&](std::string_view key, std::string_view value, const std::vector<std::string_view>&,
                        size_t&) {
                        if (key == "URI") {
                            seg.uri = resolve_uri_b(unquote(value), folder);
                        } else if (key == "BYTERANGE") {
                            seg.byte_range = split_byte_range(unquote(value));
                        }
                    });
}

std::string rest_after(std::string_view line, std::string_view tag)
{
    return std::string(line.substr(tag.size()));
}

// A decimal attribute value; false when the text is not one.
bool decimal_number(std::string_view text, int64_t* value)
{
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// #EXT-X-KEY: METHOD, URI (quoted, rule B), IV and KEYFORMAT. METHOD=NONE
// ends the scope of the keys before it.
hls_key_t parse_key(std::string_view list, const std::string& folder)
{
    hls_key_t key;
    walk_attributes(list, false,
                    [&](std::string_view k, std::string_view value, const std::vector<std::string_view>&, size_t&) {
                        if (k == "METHOD") {
                            key.method = std::string(value);
                        } else if (k == "URI") {
                            key.uri = resolve_uri_b(unquote(value), folder);
                        } else if (k == "IV") {
                            key.iv = std::string(value);
                        } else if (k == "KEYFORMAT") {
                            key.keyformat = unquote(value);
                        }
                    });
    if (key.method == "NONE") {
        return hls_key_t{};
    }
    return key;
}

// Tags that RFC 8216 and its low-latency extensions define without a URI
// line of their own; each is read or skipped, never taken as a segment.
// (Unknown tags and comments are ignored as section 4.1 asks.)
int32_t parse_lines(std::istream& in, const std::string& folder, hls_playlist_t* pl)
{
    line_source src(in);
    std::string line;
    size_t n_stream_inf = 0;
    size_t n_segment_tags = 0;
    // The media segment being described: set by #EXTINF, completed by the
    // next URI line.
    std::optional<hls_segment_t> pending;
    // A variant waiting for its URI line (its index plus one; 0: none).
    size_t pending_variant = 0;
    hls_key_t key;
    int64_t sequence = 0;
    while (src.next(line)) {
        const std::string_view l(line);
        if (l.empty()) {
            continue;
        }
        if (l.front() != '#') {
            // A URI line: it completes the segment or the variant before it.
            if (pending) {
                if (pending->kind == 0) {
                    pending->kind = HLS_SEG_MEDIA;
                }
                pending->uri = resolve_uri_b(l, folder);
                pending->sequence = sequence++;
                pl->segments.push_back(std::move(*pending));
                pending.reset();
            } else if (pending_variant != 0) {
                pl->variants[pending_variant - 1].uri = resolve_uri_b(l, folder);
                pending_variant = 0;
            }
            continue;
        }
        if (starts_with(l, "#EXT-X-MEDIA:")) {
            hls_rendition_t r;
            parse_attribute_list(l.substr(13), true, k_media_attrs, r, folder);
            pl->renditions.push_back(std::move(r));
        } else if (starts_with(l, "#EXT-X-STREAM-INF:")) {
            ++n_stream_inf;
            hls_variant_t var;
            parse_attribute_list(l.substr(18), false, k_stream_inf_attrs, var, folder);
            pl->variants.push_back(std::move(var));
            pending_variant = pl->variants.size();
        } else if (starts_with(l, "#EXT-X-I-FRAME-STREAM-INF:")) {
            hls_variant_t var;
            parse_attribute_list(l.substr(26), false, k_iframe_stream_inf_attrs, var, folder);
            pl->iframe_variants.push_back(std::move(var));
        } else if (starts_with(l, "#EXT-X-MAP:")) {
            ++n_segment_tags;
            hls_segment_t seg;
            seg.kind = HLS_SEG_INIT;
            seg.key = key;
            parse_map(l.substr(11), seg, folder);
            pl->segments.push_back(std::move(seg));
        } else if (starts_with(l, "#EXTINF:")) {
            ++n_segment_tags;
            if (!pending) {
                pending.emplace();
            }
            if (pending->kind == 0) {
                pending->kind = HLS_SEG_MEDIA;
            }
            const std::string_view rest = l.substr(8);
            pending->duration = std::string(rest.substr(0, rest.find(',')));
            pending->key = key;
        } else if (starts_with(l, "#EXT-X-BYTERANGE")) {
            const size_t colon = l.find(':');
            if (!pending) {
                pending.emplace();
            }
            pending->kind = HLS_SEG_MEDIA_RANGE;
            pending->byte_range = split_byte_range(colon == std::string_view::npos ? std::string_view()
                                                                                 : l.substr(colon + 1));
        } else if (starts_with(l, "#EXT-X-GAP")) {
            if (!pending) {
                pending.emplace();
            }
            pending->gap = true;
        } else if (starts_with(l, "#EXT-X-KEY:")) {
            key = parse_key(l.substr(11), folder);
            if (pending) {
                pending->key = key;
            }
        } else if (starts_with(l, "#EXT-X-VERSION:")) {
            pl->version = rest_after(l, "#EXT-X-VERSION:");
        } else if (starts_with(l, "#EXT-X-DISCONTINUITY-SEQUENCE")) {
            pl->discontinuity_sequence = 1;
        } else if (starts_with(l, "#EXT-X-DISCONTINUITY")) {
            ++n_segment_tags;
            hls_segment_t seg;
            seg.kind = HLS_SEG_DISCONTINUITY;
            pl->segments.push_back(std::move(seg));
        } else if (starts_with(l, "#EXT-X-TARGETDURATION:")) {
            pl->target_duration = rest_after(l, "#EXT-X-TARGETDURATION:");
        } else if (starts_with(l, "#EXT-X-MEDIA-SEQUENCE:")) {
            pl->media_sequence = rest_after(l, "#EXT-X-MEDIA-SEQUENCE:");
            int64_t n = 0;
            if (decimal_number(*pl->media_sequence, &n)) {
                sequence = n;
            }
        } else if (starts_with(l, "#EXT-X-PLAYLIST-TYPE:")) {
            pl->playlist_type = rest_after(l, "#EXT-X-PLAYLIST-TYPE:");
        } else if (starts_with(l, "#EXT-X-INDEPENDENT-SEGMENTS")) {
            pl->independent_segments = 1;
        } else if (starts_with(l, "#EXT-X-I-FRAMES-ONLY")) {
            pl->iframes_only = 1;
        } else if (starts_with(l, "#EXT-X-ENDLIST")) {
            ++n_segment_tags;
            hls_segment_t seg;
            seg.kind = HLS_SEG_END;
            pl->segments.push_back(std::move(seg));
        } else if (starts_with(l, "#EXT-X-SKIP:")) {
            // A delta update stands in for the oldest segments.
            ++n_segment_tags;
            hls_segment_t seg;
            seg.kind = HLS_SEG_SKIPPED;
            walk_attributes(l.substr(12), false,
                            [&](std::string_view k, std::string_view value, const std::vector<std::string_view>&,
                                size_t&) {
                                int64_t n = 0;
                                if (k == "SKIPPED-SEGMENTS" && decimal_number(value, &n) && n <= UINT32_MAX) {
                                    seg.skipped = static_cast<uint32_t>(n);
                                }
                            });
            seg.sequence = sequence;
            sequence += seg.skipped;
            pl->segments.push_back(std::move(seg));
        } else if (starts_with(l, "#EXT-X-PART:")) {
            ++pl->parts;
        } else if (starts_with(l, "#EXT-X-PRELOAD-HINT:")) {
            ++pl->preload_hints;
        }
        // #EXT-X-PART-INF, #EXT-X-SERVER-CONTROL, #EXT-X-RENDITION-REPORT,
        // #EXT-X-BITRATE, #EXT-X-PROGRAM-DATE-TIME, #EXT-X-DATERANGE,
        // #EXT-X-SESSION-DATA, #EXT-X-SESSION-KEY, other tags and comments
        // are not recorded.
    }
    // #EXTINF at the end of the file: a record without a URI.
    if (pending) {
        pending->sequence = sequence;
        pl->segments.push_back(std::move(*pending));
    }
    if (n_stream_inf > 0 && n_segment_tags > 0) {
        return 1;
    }
    pl->kind = n_stream_inf > 0 ? HLS_PLAYLIST_MASTER : HLS_PLAYLIST_MEDIA;
    return 0;
}

}  // namespace

int32_t hls_playlist_parse_text(const char* data, size_t size, const std::string& folder, hls_playlist_t* playlist)
{
    hls_playlist_free(playlist);
    std::istringstream in(std::string(data, size));
    const int32_t result = parse_lines(in, folder, playlist);
    if (result != 0) {
        hls_playlist_free(playlist);
    }
    return result;
}

int32_t hls_playlist_parse(const char* path, hls_playlist_t* playlist)
{
    hls_playlist_free(playlist);
    const std::string_view p(path);
    std::error_code ec;
    std::ifstream in;
    // A folder opens on some systems but holds no lines: it is no playlist.
    if (!starts_with(p, "http://") && !std::filesystem::is_directory(p, ec)) {
        in.open(path, std::ios::in);
    }
    if (!in.is_open()) {
        report_printf("ERROR: Invalid manifest path: %s\n", path);
        return 1;
    }
    std::string folder;
    hls_path_dir(p, &folder);
    const int32_t result = parse_lines(in, folder, playlist);
    if (result != 0) {
        hls_playlist_free(playlist);
    }
    return result;
}

void hls_playlist_free(hls_playlist_t* playlist)
{
    *playlist = hls_playlist_t{};
}
