/*
 * Dump text is built up in a writer buffer and sent to its sink only on flush, so one printer call
 * can write a whole line with many puts. Two printers implement dump_printer_t: an XML syntax and
 * a mixed syntax that keeps the box tags but writes fields as typed declarations. dump_printer_new
 * picks one of them, and the dump routines then reach it through the virtual calls. Type texts,
 * value texts, language letters, tag attributes and damage messages come from shared helpers, so
 * both syntaxes print the same numbers. Only the XML printer escapes text taken from the file, and
 * it falls back to a generic box element when a type is not a usable XML name.
 */
#include "dump_output.h"

#include <cstring>

// The length comes from strlen, so s must be NUL-terminated.
void dump_writer_t::put(const char* s)
{
    put(s, std::strlen(s));
}

void dump_writer_t::put_u64(uint64_t v)
{
    // Digits come out least significant first and are copied back in reverse; the do-while makes 0
    // print "0"; 20 digits cover any uint64_t.
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) {
        buf_.push_back(tmp[--n]);
    }
}

void dump_writer_t::put_i64(int64_t v)
{
    if (v < 0) {
        buf_.push_back('-');
        // Negating in unsigned arithmetic gives the magnitude even for the most negative value,
        // e.g. -5 becomes 5 after the '-' is written.
        put_u64(~static_cast<uint64_t>(v) + 1);
    } else {
        put_u64(static_cast<uint64_t>(v));
    }
}

void dump_writer_t::put_indent(int32_t depth)
{
    // Four spaces per level; a depth of 0 or below writes nothing.
    for (int32_t i = 0; i < depth; ++i) {
        buf_.append("    ", 4);
    }
}

void dump_writer_t::flush()
{
    // The buffer is cleared only after a write, so without a sink the text keeps accumulating.
    if (sink_ != nullptr && !buf_.empty()) {
        std::fwrite(buf_.data(), 1, buf_.size(), sink_);
        buf_.clear();
    }
}

// Decides whether a box type can itself be the element name, or whether the printers must fall
// back to a generic element.
bool dump_type_is_xml_name(const unsigned char type[4])
{
    // XML 1.0 (5th edition) name characters within ISO-8859-1; ':' is left
    // out so that no namespace prefix is implied.
    auto is_start = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    };
    auto is_name = [&](unsigned char c) {
        return is_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
    };
    int len = 4;
    while (len > 0 && type[len - 1] == ' ') {
        --len;  // "url ": the tag name is "url", the space is tag whitespace
    }
    // The first character must be a letter, '_' or a Latin-1 letter; digits, '-', '.' and 0xB7 are
    // allowed only after it, and a type made only of spaces is rejected.
    if (len == 0 || !is_start(type[0])) {
        return false;
    }
    for (int i = 1; i < len; ++i) {
        if (!is_name(type[i])) {
            return false;
        }
    }
    return true;
}

namespace {

const char k_hex_upper[] = "0123456789ABCDEF";
const char k_hex_lower[] = "0123456789abcdef";

// Writes exactly `digits` lowercase hex digits, most significant first and zero padded; e.g. 0x1A
// with 4 digits gives "001a"; digits may be at most 16.
void put_hex(dump_writer_t* w, uint64_t v, int digits)
{
    char tmp[16];
    for (int i = digits - 1; i >= 0; --i) {
        tmp[i] = k_hex_lower[v & 0xF];
        v >>= 4;
    }
    w->put(tmp, static_cast<size_t>(digits));
}

// Declared type text of a numeric field: "unsigned int(32)", "bit(1)", ...
void put_type(dump_writer_t* w, field_kind kind, int width)
{
    switch (kind) {
    case field_kind::uint_n:
        w->put("unsigned int(");
        w->put_u64(static_cast<uint64_t>(width));
        w->put(')');
        break;
    case field_kind::bit_n:
        w->put("bit(");
        w->put_u64(static_cast<uint64_t>(width));
        w->put(')');
        break;
    case field_kind::lang:
        w->put("unsigned int(15)");
        break;
    case field_kind::s16:
        w->put("int(16)");
        break;
    case field_kind::s32:
        w->put("int(32)");
        break;
    case field_kind::s64:
        w->put("int(64)");
        break;
    case field_kind::u64:
        w->put("unsigned int(64)");
        break;
    case field_kind::fourcc:
    case field_kind::hex32:
        w->put("unsigned int(32)");
        break;
    case field_kind::hex16:
        w->put("unsigned int(16)");
        break;
    }
}

// The three letters of an ISO 639-2/T code packed in 15 bits (ISO/IEC 14496-12, 8.4.2).
void put_language(dump_writer_t* w, uint64_t v)
{
    // Takes three 5-bit groups from bits 14-10, 9-5 and 4-0; adding 0x60 maps 1 to 'a', and any
    // group above 26 prints '?'.
    for (int shift = 10; shift >= 0; shift -= 5) {
        const unsigned g = static_cast<unsigned>(v >> shift) & 0x1F;
        w->put(g > 26 ? '?' : static_cast<char>(g + 0x60));
    }
}

// Value text shared by both syntaxes, except the four-character code,
// whose characters the printers write themselves.
void put_value(dump_writer_t* w, field_kind kind, uint64_t v)
{
    // The signed kinds reinterpret the low bits through a fixed-width cast, so s16 with 0xFFFF
    // prints -1.
    switch (kind) {
    case field_kind::s16:
        w->put_i64(static_cast<int16_t>(v));
        break;
    case field_kind::s32:
        w->put_i64(static_cast<int32_t>(v));
        break;
    case field_kind::s64:
        w->put_i64(static_cast<int64_t>(v));
        break;
    case field_kind::hex32:
        w->put("0x");
        // Hex kinds are masked to their width and zero padded, e.g. hex16 of 0x2A prints 0x002a.
        put_hex(w, v & 0xFFFFFFFFu, 8);
        break;
    case field_kind::hex16:
        w->put("0x");
        put_hex(w, v & 0xFFFFu, 4);
        break;
    default:
        w->put_u64(v);
        break;
    }
}

void fourcc_chars(uint64_t v, unsigned char out[4])
{
    // Most significant byte first, the order in which the code appears in the file.
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

void put_name(dump_writer_t* w, const char* prefix, const char* name)
{
    if (prefix != nullptr) {
        w->put(prefix);
    }
    w->put(name);
}

// The attributes of an opening tag (the same text in both syntaxes).
void put_tag_attributes(dump_writer_t* w, uint64_t payload_size, const dump_box_pos_t* pos)
{
    // The payload size is always written; offset and header size only when a position is given.
    w->put(" size=\"");
    w->put_u64(payload_size);
    w->put('"');
    if (pos != nullptr) {
        w->put(" offset=\"");
        w->put_u64(pos->offset);
        w->put("\" header=\"");
        w->put_u64(pos->header_size);
        w->put('"');
    }
    w->put('>');
}

// Texts of the damage lines, without their comment marks.
void put_truncated(dump_writer_t* w, uint64_t present, uint64_t claimed)
{
    w->put("TRUNCATED BOX: ");
    w->put_u64(present);
    w->put(" of ");
    w->put_u64(claimed);
    w->put(" payload bytes present");
}
void put_stray(dump_writer_t* w, uint64_t count)
{
    w->put("TRUNCATED BOX: ");
    w->put_u64(count);
    w->put(" bytes at the end, too few for a box header");
}

// ---------------------------------------------------------------------------
// XML syntax (-m 1). Texts that come from the file are escaped here and
// nowhere else: '&' and '<' always, '>' where it would close "]]>", '"' in
// attribute values, and bytes that XML 1.0 cannot carry at all (controls
// other than tab, line feed and carriage return) as the text "\xNN".
class xml_printer_t final : public dump_printer_t {
public:
    using dump_printer_t::dump_printer_t;

    void header() override
    {
        // Declaring ISO-8859-1 lets bytes 0x80 to 0xFF, which escape() writes as they are, stand
        // as single characters.
        w_->put("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Generated by scoria, Velor Laboratories "
                "-->\n<scoria>\n");
    }
    void footer() override { w_->put("</scoria>\n"); }
    bool is_xml() const override { return true; }

    void open_box(int32_t depth, const unsigned char type[4], uint64_t payload_size,
                  const dump_box_pos_t* pos) override
    {
        w_->put_indent(depth);
        w_->put('<');
        // A type that fails the name test becomes a box element with the escaped type as an
        // attribute; close_box makes the same test so the tags match.
        if (dump_type_is_xml_name(type)) {
            w_->put(reinterpret_cast<const char*>(type), 4);
        } else {
            w_->put("box type=\"");
            escape(type, 4, true);
            w_->put('"');
        }
        put_tag_attributes(w_, payload_size, pos);
        w_->endl();
    }

    void close_box(int32_t depth, const unsigned char type[4]) override
    {
        w_->put_indent(depth);
        w_->put("</");
        if (dump_type_is_xml_name(type)) {
            w_->put(reinterpret_cast<const char*>(type), 4);
        } else {
            w_->put("box");
        }
        w_->put('>');
        w_->endl();
    }

    void unknown_box(int32_t depth) override
    {
        w_->put_indent(depth);
        w_->put("<!-- UNKNOWN BOX -->");
        w_->endl();
    }

    void truncated(int32_t depth, uint64_t present, uint64_t claimed) override
    {
        w_->put_indent(depth);
        w_->put("<!-- ");
        put_truncated(w_, present, claimed);
        w_->put(" -->");
        w_->endl();
    }

    void stray_bytes(int32_t depth, uint64_t count) override
    {
        w_->put_indent(depth);
        w_->put("<!-- ");
        put_stray(w_, count);
        w_->put(" -->");
        w_->endl();
    }

    void field(int32_t depth, field_kind kind, const char* prefix, const char* name, int width,
               uint64_t value) override
    {
        open_field(depth, prefix, name);
        put_type(w_, kind, width);
        w_->put("\">");
        // Four-character codes come from the file and are escaped; put_language only yields bytes
        // from 0x60 upward or '?', which need no escaping.
        if (kind == field_kind::fourcc) {
            unsigned char c[4];
            fourcc_chars(value, c);
            escape(c, 4, false);
        } else if (kind == field_kind::lang) {
            put_language(w_, value);
        } else {
            put_value(w_, kind, value);
        }
        close_field(prefix, name);
    }

    void string_field(int32_t depth, const char* name, const unsigned char* text, size_t len) override
    {
        open_field(depth, nullptr, name);
        w_->put("string\">");
        escape(text, len, false);
        close_field(nullptr, name);
    }

    void hex_field(int32_t depth, const char* name, const unsigned char* bytes, size_t len) override
    {
        open_field(depth, nullptr, name);
        // The byte count goes into the type attribute, and the bytes follow as uppercase hex pairs
        // without separators.
        w_->put("HEX string[");
        w_->put_u64(len);
        w_->put("]\">");
        for (size_t i = 0; i < len; ++i) {
            w_->put(k_hex_upper[bytes[i] >> 4]);
            w_->put(k_hex_upper[bytes[i] & 0xF]);
        }
        close_field(nullptr, name);
    }

    void compressor_field(int32_t depth, const char* first_escape, const unsigned char* rest, size_t len) override
    {
        open_field(depth, nullptr, "compressor_name");
        w_->put("string[32]\">");
        // first_escape is written as given; only the remaining bytes from the file are escaped.
        w_->put(first_escape);
        escape(rest, len, false);
        close_field(nullptr, "compressor_name");
    }

private:
    void open_field(int32_t depth, const char* prefix, const char* name)
    {
        w_->put_indent(depth);
        w_->put('<');
        put_name(w_, prefix, name);
        w_->put(" type=\"");
    }
    void close_field(const char* prefix, const char* name)
    {
        w_->put("</");
        put_name(w_, prefix, name);
        w_->put('>');
        w_->endl();
    }

    void escape(const unsigned char* s, size_t n, bool in_attribute)
    {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = s[i];
            if (c == '&') {
                w_->put("&amp;");
            } else if (c == '<') {
                w_->put("&lt;");
            } else if (c == '>' && (in_attribute || (i >= 2 && s[i - 1] == ']' && s[i - 2] == ']'))) {
                w_->put("&gt;");
            } else if (c == '"' && in_attribute) {
                w_->put("&quot;");
            } else if (c < 0x20 && (in_attribute || (c != '\t' && c != '\n' && c != '\r'))) {
                w_->put("\\x");
                w_->put(k_hex_upper[c >> 4]);
                w_->put(k_hex_upper[c & 0xF]);
            } else {
                w_->put(static_cast<char>(c));
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Mixed syntax (-m 0): the same box tags, fields as typed declarations.
// Texts are written as they are in the file.
class mixed_printer_t final : public dump_printer_t {
public:
    using dump_printer_t::dump_printer_t;
    bool is_xml() const override { return false; }

    void open_box(int32_t depth, const unsigned char type[4], uint64_t payload_size,
                  const dump_box_pos_t* pos) override
    {
        w_->put_indent(depth);
        w_->put('<');
        // The type is written raw whatever its bytes; this syntax makes no XML name test.
        w_->put(reinterpret_cast<const char*>(type), 4);
        put_tag_attributes(w_, payload_size, pos);
        w_->endl();
    }

    void close_box(int32_t depth, const unsigned char type[4]) override
    {
        w_->put_indent(depth);
        w_->put("</");
        w_->put(reinterpret_cast<const char*>(type), 4);
        w_->put('>');
        w_->endl();
    }

    void unknown_box(int32_t depth) override
    {
        w_->put_indent(depth);
        w_->put("-- UNKNOWN BOX --");
        w_->endl();
    }

    void truncated(int32_t depth, uint64_t present, uint64_t claimed) override
    {
        w_->put_indent(depth);
        w_->put("-- ");
        put_truncated(w_, present, claimed);
        w_->put(" --");
        w_->endl();
    }

    void stray_bytes(int32_t depth, uint64_t count) override
    {
        w_->put_indent(depth);
        w_->put("-- ");
        put_stray(w_, count);
        w_->put(" --");
        w_->endl();
    }

    void field(int32_t depth, field_kind kind, const char* prefix, const char* name, int width,
               uint64_t value) override
    {
        w_->put_indent(depth);
        put_type(w_, kind, width);
        w_->put(' ');
        put_name(w_, prefix, name);
        w_->put(" = ");
        put_value(w_, kind, value);
        // A four-character code prints as its number followed by the raw characters in
        // parentheses.
        if (kind == field_kind::fourcc) {
            unsigned char c[4];
            fourcc_chars(value, c);
            w_->put(" ('");
            w_->put(reinterpret_cast<const char*>(c), 4);
            w_->put("')");
        } else if (kind == field_kind::lang) {
            // The three letters follow the number directly, with no separator.
            put_language(w_, value);
        }
        w_->put(';');
        w_->endl();
    }

    void string_field(int32_t depth, const char* name, const unsigned char* text, size_t len) override
    {
        w_->put_indent(depth);
        w_->put("string ");
        w_->put(name);
        w_->put(" = \"");
        w_->put(reinterpret_cast<const char*>(text), len);
        w_->put("\";");
        w_->endl();
    }

    void hex_field(int32_t depth, const char* name, const unsigned char* bytes, size_t len) override
    {
        w_->put_indent(depth);
        w_->put("HEX string[");
        w_->put_u64(len);
        w_->put("] ");
        w_->put(name);
        w_->put(" = \"");
        // Every byte, the last one included, is followed by a space.
        for (size_t i = 0; i < len; ++i) {
            w_->put(k_hex_upper[bytes[i] >> 4]);
            w_->put(k_hex_upper[bytes[i] & 0xF]);
            w_->put(' ');
        }
        w_->put("\";");
        w_->endl();
    }

    void compressor_field(int32_t depth, const char* first_escape, const unsigned char* rest, size_t len) override
    {
        w_->put_indent(depth);
        w_->put("string[32] compressor_name = \"");
        w_->put(first_escape);
        w_->put(reinterpret_cast<const char*>(rest), len);
        w_->put("\";");
        w_->endl();
    }
};

}  // namespace

std::unique_ptr<dump_printer_t> dump_printer_new(bool is_xml, dump_writer_t* w)
{
    // true selects the XML syntax (-m 1), false the mixed one (-m 0); both write through w.
    if (is_xml) {
        return std::make_unique<xml_printer_t>(w);
    }
    return std::make_unique<mixed_printer_t>(w);
}
