// A small streaming JSON writer for the machine-readable reports. Values are
// appended to a text in document order; the writer places the commas and
// colons. Strings are taken as bytes from files, manifests and the command
// line: quotes, backslashes and control characters are escaped, and bytes
// that do not form valid UTF-8 are replaced by U+FFFD, so the document is
// always valid JSON whatever the input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class json_writer {
public:
    json_writer& begin_object();
    json_writer& end_object();
    json_writer& begin_array();
    json_writer& end_array();

    // Member name inside an object; the next value belongs to it.
    json_writer& key(std::string_view name);

    json_writer& value(std::string_view text);
    json_writer& value(const char* text);  // null pointer writes null
    json_writer& value(int64_t number);
    json_writer& value(uint64_t number);
    json_writer& value(int number) { return value(static_cast<int64_t>(number)); }
    json_writer& value(unsigned number) { return value(static_cast<uint64_t>(number)); }
    json_writer& value(bool flag);
    json_writer& null();

    // Shorthands for one member.
    template <typename T>
    json_writer& member(std::string_view name, T v)
    {
        key(name);
        return value(v);
    }

    // The document so far; complete once every object and array is closed.
    const std::string& text() const { return out_; }
    bool complete() const { return stack_.empty() && !out_.empty(); }

    // Appends text as a JSON string literal (with quotes) to out.
    static void append_string(std::string& out, std::string_view text);

private:
    void before_value();

    std::string out_;
    // One entry per open container: true once it holds a member or element.
    std::vector<bool> stack_;
    bool after_key_ = false;
};
