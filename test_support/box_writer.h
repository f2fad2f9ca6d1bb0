// A tiny writer for ISO BMFF fixtures, so each test shows the structure of
// the boxes it feeds: box("stsd", fullbox(0, 0), u32(1), box("mp4a", ...)).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace bw {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes&) {}

template <typename... Rest>
void append(Bytes& out, const Bytes& first, const Rest&... rest)
{
    out.insert(out.end(), first.begin(), first.end());
    append(out, rest...);
}

template <typename... Parts>
Bytes cat(const Parts&... parts)
{
    Bytes out;
    append(out, parts...);
    return out;
}

inline Bytes be(uint64_t v, int width)
{
    Bytes out(width);
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return out;
}

inline Bytes u8(uint64_t v) { return be(v, 1); }
inline Bytes u16(uint64_t v) { return be(v, 2); }
inline Bytes u24(uint64_t v) { return be(v, 3); }
inline Bytes u32(uint64_t v) { return be(v, 4); }
inline Bytes u64(uint64_t v) { return be(v, 8); }
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

// Characters of a text, without terminator.
inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Characters of a text with its NUL.
inline Bytes cstr(const std::string& s)
{
    Bytes b = str(s);
    b.push_back(0);
    return b;
}

inline Bytes fullbox(uint8_t version, uint32_t flags) { return u32((uint32_t(version) << 24) | (flags & 0xFFFFFF)); }

// A box whose 32-bit size is computed.
template <typename... Parts>
Bytes box(const char* type, const Parts&... parts)
{
    Bytes payload = cat(parts...);
    return cat(u32(payload.size() + 8), str(std::string(type, 4)), payload);
}

// A box with an explicit (possibly wrong) stored size.
template <typename... Parts>
Bytes box_sized(uint32_t stored_size, const char* type, const Parts&... parts)
{
    return cat(u32(stored_size), str(std::string(type, 4)), parts...);
}

// A box in the 64-bit size form (stored size 1).
template <typename... Parts>
Bytes box64(const char* type, const Parts&... parts)
{
    Bytes payload = cat(parts...);
    return cat(u32(1), str(std::string(type, 4)), u64(payload.size() + 16), payload);
}

// A "uuid" box with the given 16-byte extended type.
template <typename... Parts>
Bytes uuid_box(const Bytes& uuid, const Parts&... parts)
{
    Bytes payload = cat(parts...);
    return cat(u32(payload.size() + 24), str("uuid"), uuid, payload);
}

}  // namespace bw
