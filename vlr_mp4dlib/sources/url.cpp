// URL texts: RFC 3986 parts, reference resolution, credentials removed for
// messages.
#include "url_parts.h"
#include "url.h"

#include <cstddef>

namespace url_parts {

static bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
static bool is_scheme(std::string_view s)
{
    if (s.empty() || !is_alpha(s[0])) {
        return false;
    }
    for (const char c : s) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

uri_parts_t split_uri(std::string_view u)
{
    uri_parts_t p;
    // The scheme is taken only when the first of ':', '/', '?' or '#' is a colon and the text
    // before it is a valid scheme, so "a/b:c" has no scheme. Every part is a view into u, so the
    // input text must outlive the result.
    const size_t colon = u.find_first_of(":/?#");
    if (colon != std::string_view::npos && u[colon] == ':' && is_scheme(u.substr(0, colon))) {
        p.has_scheme = true;
        p.scheme = u.substr(0, colon);
        u.remove_prefix(colon + 1);
    }
    if (u.size() >= 2 && u[0] == '/' && u[1] == '/') {
        u.remove_prefix(2);
        // The authority runs from just after "//" to the next '/', '?' or '#', or to the end.
        const size_t end = std::min(u.find_first_of("/?#"), u.size());
        p.has_authority = true;
        p.authority = u.substr(0, end);
        u.remove_prefix(end);
    }
    const size_t path_end = std::min(u.find_first_of("?#"), u.size());
    p.path = u.substr(0, path_end);
    u.remove_prefix(path_end);
    if (!u.empty() && u[0] == '?') {
        const size_t end = std::min(u.find('#'), u.size());
        p.has_query = true;
        // The '?' itself is skipped. An empty query still sets has_query, so "p?" keeps its '?'
        // when composed.
        p.query = u.substr(1, end - 1);
        u.remove_prefix(end);
    }
    if (!u.empty() && u[0] == '#') {
        p.has_fragment = true;
        p.fragment = u.substr(1);
    }
    return p;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    auto drop_last_segment = [&out] {
        const size_t slash = out.rfind('/');
        // Erases from the last '/' onward, or all of out if it has no slash.
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Removing only two characters leaves the slash, so the next segment still begins with
            // '/'.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            // For "/a/b/../c", out is "/a/b" when this is reached; in becomes "/c", out becomes
            // "/a", and the result is "/a/c".
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 so that a leading slash stays with its own segment.
            const size_t next = std::min(in.find('/', 1), in.size());
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

std::string compose_uri(const uri_parts_t& p, std::string_view path)
{
    std::string u;
    u.reserve(p.scheme.size() + p.authority.size() + path.size() + p.query.size() + p.fragment.size() + 6);
    if (p.has_scheme) {
        u.append(p.scheme).push_back(':');
    }
    if (p.has_authority) {
        u.append("//").append(p.authority);
    }
    u.append(path);
    if (p.has_query) {
        u.append("?").append(p.query);
    }
    if (p.has_fragment) {
        u.append("#").append(p.fragment);
    }
    return u;
}

bool equals_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // OR with 0x20 lowercases ASCII letters only ('A' 0x41 becomes 0x61 'a'), and other bytes
        // are compared as they are.
        const char x = static_cast<char>(a[i] | (is_alpha(a[i]) ? 0x20 : 0));
        const char y = static_cast<char>(b[i] | (is_alpha(b[i]) ? 0x20 : 0));
        if (x != y) {
            return false;
        }
    }
    return true;
}

// Percent-encodes the bytes that may not stand in a URL as they are
// (controls, space, non-ASCII), so names with spaces work and no line
// break can reach the request.
std::string encode_unsafe_bytes(std::string_view u)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(u.size());
    for (const char ch : u) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Space (0x20), DEL and every byte from 0x80 up are escaped, so a space becomes "%20". '%'
        // is not escaped, so escapes already present pass through unchanged.
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace url_parts

using namespace url_parts;

std::string http_resolve_url(std::string_view base, std::string_view ref)
{
    const uri_parts_t r = split_uri(ref);
    if (r.has_scheme) {
        // A reference with its own scheme is used as it is, apart from removing dot segments.
        return compose_uri(r, remove_dot_segments(r.path));
    }
    const uri_parts_t b = split_uri(base);
    // t keeps the query and fragment of the reference, and the fragment is never taken from the
    // base.
    uri_parts_t t = r;
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
    if (r.has_authority) {
        return compose_uri(t, remove_dot_segments(r.path));
    }
    t.has_authority = b.has_authority;
    t.authority = b.authority;
    // With an empty path, the base path is kept without dot removal. The base query is used only
    // when the reference has none.
    if (r.path.empty()) {
        if (!r.has_query) {
            t.has_query = b.has_query;
            t.query = b.query;
        }
        return compose_uri(t, b.path);
    }
    if (r.path[0] == '/') {
        return compose_uri(t, remove_dot_segments(r.path));
    }
    std::string merged;
    // A base with an authority and an empty path merges as "/".
    if (b.has_authority && b.path.empty()) {
        merged = "/";
    } else {
        const size_t slash = b.path.rfind('/');
        merged = slash == std::string_view::npos ? std::string() : std::string(b.path.substr(0, slash + 1));
    }
    merged.append(r.path);
    return compose_uri(t, remove_dot_segments(merged));
}

std::string http_redact_url(std::string_view url)
{
    uri_parts_t p = split_uri(url);
    // The userinfo ends at the last '@', so a password that contains '@' is still removed with the
    // user name.
    const size_t at = p.has_authority ? p.authority.rfind('@') : std::string_view::npos;
    if (at == std::string_view::npos) {
        // A URL without credentials is returned byte for byte, not rebuilt from its parts.
        return std::string(url);
    }
    p.authority.remove_prefix(at + 1);
    // The path is passed unchanged, so only the userinfo differs from the input.
    return compose_uri(p, p.path);
}
