/*
 * Builds JSON text by appending tokens to one string in call order. Every method that starts a key
 * or value first calls before_value, which writes the comma between siblings. It uses a stack
 * holding one flag per open container; the flag turns true after the container's first entry, and
 * no comma is written right after a key. append_string escapes quotes, backslashes and control
 * bytes and copies UTF-8 sequences that utf8_sequence_length accepts, writing U+FFFD for each byte
 * that starts none. The end methods pop the stack without checking that the container kind
 * matches.
 */
#include "json_writer.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when the
// bytes there are not one (overlong forms, surrogates and code points
// above U+10FFFF are refused, as RFC 3629 says).
size_t utf8_sequence_length(std::string_view s)
{
    // s must be non-empty; append_string passes the rest of the text from an index inside it.
    const auto b0 = static_cast<unsigned char>(s[0]);
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        // Only the second byte's range changes. After E0 it must be A0..BF, after ED at most 9F,
        // so ED A0 80 returns 0.
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text returns 0, so each of its bytes is replaced one by
    // one.
    if (s.size() < len) {
        return 0;
    }
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) {
        return 0;
    }
    // Bytes after the second must all be continuation bytes, 80..BF.
    for (size_t i = 2; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || b > 0xBF) {
            return 0;
        }
    }
    return len;
}

}  // namespace

void json_writer::append_string(std::string& out, std::string_view text)
{
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            ++i;
            continue;
        }
        // When this returns 0, only the current byte is replaced and scanning resumes at the next
        // one, so "\xC3(" gives U+FFFD followed by "(".
        const size_t len = utf8_sequence_length(text.substr(i));
        if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        out.append(text.data() + i, len);
        i += len;
    }
    out += '"';
}

void json_writer::before_value()
{
    // A value that follows a key goes straight after the colon, with no comma; clearing the flag
    // makes the next sibling get one.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level there is no stack, so no commas are written.
    if (!stack_.empty()) {
        if (stack_.back()) {
            out_ += ',';
        }
        stack_.back() = true;
    }
}

json_writer& json_writer::begin_object()
{
    before_value();
    out_ += '{';
    stack_.push_back(false);
    return *this;
}

json_writer& json_writer::end_object()
{
    if (!stack_.empty()) {
        stack_.pop_back();
    }
    // With an empty stack the brace is still written.
    out_ += '}';
    return *this;
}

json_writer& json_writer::begin_array()
{
    before_value();
    out_ += '[';
    stack_.push_back(false);
    return *this;
}

json_writer& json_writer::end_array()
{
    if (!stack_.empty()) {
        stack_.pop_back();
    }
    out_ += ']';
    return *this;
}

json_writer& json_writer::key(std::string_view name)
{
    before_value();
    append_string(out_, name);
    out_ += ':';
    // The key's own before_value has already marked the container as non-empty, so this flag only
    // stops a comma before its value.
    after_key_ = true;
    return *this;
}

json_writer& json_writer::value(std::string_view text)
{
    before_value();
    append_string(out_, text);
    return *this;
}

json_writer& json_writer::value(const char* text)
{
    if (text == nullptr) {
        return null();
    }
    return value(std::string_view(text));
}

json_writer& json_writer::value(int64_t number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}

json_writer& json_writer::value(uint64_t number)
{
    before_value();
    out_ += std::to_string(number);
    return *this;
}

json_writer& json_writer::value(bool flag)
{
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

json_writer& json_writer::null()
{
    before_value();
    out_ += "null";
    return *this;
}
