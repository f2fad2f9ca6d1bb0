// URI references taken apart and put together (RFC 3986), for the HTTP
// client and the URL helpers of the server objects. Private to vlr_sources.
#pragma once

#include <string>
#include <string_view>

namespace url_parts {

// The five components of a URI reference (RFC 3986, appendix B); an absent
// component differs from an empty one.
struct uri_parts_t {
    bool has_scheme = false;
    bool has_authority = false;
    bool has_query = false;
    bool has_fragment = false;
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

bool is_digit(char c);
uri_parts_t split_uri(std::string_view u);
// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in);
std::string compose_uri(const uri_parts_t& p, std::string_view path);
bool equals_nocase(std::string_view a, std::string_view b);
// Percent-encodes the bytes that may not stand in a URL as they are
// (controls, space, non-ASCII), so names with spaces work and no line
// break can reach the request.
std::string encode_unsafe_bytes(std::string_view u);

}  // namespace url_parts
