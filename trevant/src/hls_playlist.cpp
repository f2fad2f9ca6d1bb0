// M3U8 playlist parser. Two passes over the lines: the first counts the
// entries of each list, the second fills them in file order. Tags are
// recognised by a case-sensitive prefix test on the line with its leading
// spaces and tabs and its trailing white space removed.
#include "hls_playlist.h"

#include "hls_paths.h"
#include "util.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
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

bool is_segment_record_line(std::string_view line)
{
    return starts_with(line, "#EXTINF:") || starts_with(line, "#EXT-X-MAP:") ||
           starts_with(line, "#EXT-X-ENDLIST") ||
           (starts_with(line, "#EXT-X-DISCONTINUITY") && !starts_with(line, "#EXT-X-DISCONTINUITY-SEQUENCE"));
}

// Rule A (#EXT-X-MEDIA): a value naming neither "http://" nor "https://"
// anywhere is relative to the playlist folder.
std::string resolve_uri_a(std::string_view value, const std::string& folder)
{
    if (value.find("http://") == std::string_view::npos && value.find("https://") == std::string_view::npos) {
        return folder + std::string(value);
    }
    return std::string(value);
}

// Rule B (all other URIs): a value that does not begin with "http://" or
// "https://" is relative to the playlist folder.
std::string resolve_uri_b(std::string_view value, const std::string& folder)
{
    if (!starts_with(value, "http://") && !starts_with(value, "https://")) {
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
    {"SUBTITLE", &hls_variant_t::subtitle, attr_form::quoted}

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

int32_t parse_lines(std::istream& in, const std::string& folder, hls_playlist_t* pl)
{
    line_source src(in);
    std::string line;

    size_t n_media = 0;
    size_t n_stream_inf = 0;
    size_t n_iframe = 0;
    size_t n_segments = 0;
    while (src.next(line)) {
        if (starts_with(line, "#EXT-X-MEDIA:")) {
            ++n_media;
        } else if (starts_with(line, "#EXT-X-STREAM-INF:")) {
            ++n_stream_inf;
        } else if (starts_with(line, "#EXT-X-I-FRAME-STREAM-INF:")) {
            ++n_iframe;
        } else if (is_segment_record_line(line)) {
            ++n_segments;
        }
    }
    if (n_stream_inf > 0 && n_segments > 0) {
        return 1;
    }
    pl->kind = n_stream_inf > 0 ? HLS_PLAYLIST_MASTER : HLS_PLAYLIST_MEDIA;
    // Every counted line gets a record; a line that the second pass takes as
    // a URI leaves its record empty.
    pl->renditions.resize(n_media);
    pl->variants.resize(n_stream_inf);
    pl->iframe_variants.resize(n_iframe);
    pl->segments.resize(n_segments);
    src.rewind();

    size_t r = 0;
    size_t v = 0;
    size_t f = 0;
    size_t s = 0;
    bool encrypted = false;  // the last #EXT-X-KEY has a METHOD other than NONE
    while (src.next(line)) {
        if (starts_with(line, "#EXT-X-MEDIA:")) {
            if (r < pl->renditions.size()) {
                parse_attribute_list(std::string_view(line).substr(13), true, k_media_attrs, pl->renditions[r++],
                                     folder);
            }
        } else if (starts_with(line, "#EXT-X-STREAM-INF:")) {
            if (v < pl->variants.size()) {
                hls_variant_t& var = pl->variants[v++];
                parse_attribute_list(std::string_view(line).substr(18), false, k_stream_inf_attrs, var, folder);
                // The next line is the URI unless it holds a number sign;
                // either way it is consumed.
                if (src.next(line) && line.find('#') == std::string::npos) {
                    var.uri = resolve_uri_b(line, folder);
                }
            }
        } else if (starts_with(line, "#EXT-X-I-FRAME-STREAM-INF:")) {
            if (f < pl->iframe_variants.size()) {
                parse_attribute_list(std::string_view(line).substr(26), false, k_iframe_stream_inf_attrs,
                                     pl->iframe_variants[f++], folder);
            }
        } else if (starts_with(line, "#EXT-X-MAP:")) {
            if (s < pl->segments.size()) {
                hls_segment_t& seg = pl->segments[s++];
                seg.kind = HLS_SEG_INIT;
                seg.encrypted = encrypted;
                parse_map(std::string_view(line).substr(11), seg, folder);
            }
        } else if (starts_with(line, "#EXTINF:")) {
            if (s < pl->segments.size()) {
                hls_segment_t& seg = pl->segments[s++];
                seg.kind = HLS_SEG_MEDIA;
                seg.encrypted = encrypted;
                const std::string_view rest = std::string_view(line).substr(8);
                seg.duration = std::string(rest.substr(0, rest.find(',')));
                if (!src.next(line)) {
                    continue;
                }
                if (starts_with(line, "#EXT-X-BYTERANGE")) {
                    seg.kind = HLS_SEG_MEDIA_RANGE;
                    const size_t colon = line.find(':');
                    seg.byte_range = split_byte_range(colon == std::string::npos
                                                          ? std::string_view()
                                                          : std::string_view(line).substr(colon + 1));
                    if (!src.next(line)) {
                        continue;
                    }
                }
                // Whatever the line holds, it is the segment's URI.
                seg.uri = resolve_uri_b(line, folder);
            }
        } else if (starts_with(line, "#EXT-X-VERSION:")) {
            pl->version = rest_after(line, "#EXT-X-VERSION:");
        } else if (starts_with(line, "#EXT-X-DISCONTINUITY-SEQUENCE")) {
            pl->discontinuity_sequence = 1;
        } else if (starts_with(line, "#EXT-X-DISCONTINUITY")) {
            if (s < pl->segments.size()) {
                pl->segments[s++].kind = HLS_SEG_DISCONTINUITY;
            }
        } else if (starts_with(line, "#EXT-X-TARGETDURATION:")) {
            pl->target_duration = rest_after(line, "#EXT-X-TARGETDURATION:");
        } else if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            pl->media_sequence = rest_after(line, "#EXT-X-MEDIA-SEQUENCE:");
        } else if (starts_with(line, "#EXT-X-PLAYLIST-TYPE:")) {
            pl->playlist_type = rest_after(line, "#EXT-X-PLAYLIST-TYPE:");
        } else if (starts_with(line, "#EXT-X-INDEPENDENT-SEGMENTS")) {
            pl->independent_segments = 1;
        } else if (starts_with(line, "#EXT-X-I-FRAMES-ONLY")) {
            pl->iframes_only = 1;
        } else if (starts_with(line, "#EXT-X-ENDLIST")) {
            if (s < pl->segments.size()) {
                pl->segments[s++].kind = HLS_SEG_END;
            }
        } else if (starts_with(line, "#EXT-X-KEY:")) {
            const size_t method = line.find("METHOD=");
            encrypted = method != std::string::npos && line.compare(method + 7, 4, "NONE") != 0;
        }
        // #EXT-X-PROGRAM-DATE-TIME, #EXT-X-DATERANGE,
        // #EXT-X-SESSION-DATA, #EXT-X-SESSION-KEY and every other line are
        // not recorded.
    }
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
