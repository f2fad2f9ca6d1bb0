// URL texts of the HTTP client: reference resolution and the form of a URL
// that messages show.
#pragma once

#include <string>
#include <string_view>

// Resolves reference `ref` against the absolute URL `base` (RFC 3986,
// section 5.2): an absolute URL stands as it is, "//host/x" takes the
// base's scheme, "/x" the base's scheme and authority, and a relative path
// replaces the last segment of the base's path; dot segments are removed.
std::string http_resolve_url(std::string_view base, std::string_view ref);

// The URL with its user:password part removed, for messages.
std::string http_redact_url(std::string_view url);
