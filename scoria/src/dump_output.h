// Output side of the box dump: a buffered writer and the field printer.
// Every line of a dump goes through one printer object; the XML syntax and
// the mixed syntax (XML-like box tags, C-like typed field declarations)
// are its two implementations, and XML escaping happens only in the XML one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Collects output in memory and hands it to a FILE in large blocks (or
// keeps all of it, for tests, when there is no FILE).
class dump_writer_t {
public:
    explicit dump_writer_t(FILE* sink = nullptr) : sink_(sink) { buf_.reserve(k_block * 2); }
    ~dump_writer_t() { flush(); }
    dump_writer_t(const dump_writer_t&) = delete;
    dump_writer_t& operator=(const dump_writer_t&) = delete;

    void put(char c)
    {
        buf_.push_back(c);
    }
    void put(const char* s, size_t n)
    {
        buf_.append(s, n);
        if (sink_ != nullptr && buf_.size() >= k_block) {
            flush();
        }
    }
    void put(const char* s);
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put_u64(uint64_t v);
    void put_i64(int64_t v);
    void put_indent(int32_t depth);
    // Ends a line; large buffers are handed on at line ends.
    void endl()
    {
        buf_.push_back('\n');
        if (sink_ != nullptr && buf_.size() >= k_block) {
            flush();
        }
    }
    // Hands buffered text to the FILE (no-op for an in-memory writer).
    void flush();
    // Text collected by an in-memory writer.
    const std::string& text() const { return buf_; }

private:
    static constexpr size_t k_block = 64 * 1024;
    FILE* sink_;
    std::string buf_;
};

// Kinds of field lines (see the field printers).
enum class field_kind {
    uint_n,   // "unsigned int(N)"
    bit_n,    // "bit(N)"
    lang,     // "unsigned int(15)", value shown as three letters
    s16,      // "int(16)"
    s32,      // "int(32)"
    s64,      // "int(64)"
    u64,      // "unsigned int(64)"
    fourcc,   // "unsigned int(32)", value shown as four characters
    hex32,    // "unsigned int(32)", "0x%08x"
    hex16,    // "unsigned int(16)", "0x%04x"
};

// File position of a box, shown in its opening tag when asked for.
struct dump_box_pos_t {
    uint64_t offset;       // first byte of the box header
    uint32_t header_size;  // bytes of size, type, large size and extended type
};

class dump_printer_t {
public:
    explicit dump_printer_t(dump_writer_t* w) : w_(w) {}
    virtual ~dump_printer_t() = default;

    // "<type size="N">" and "</type>" at the given depth; with a position,
    // the opening tag also carries offset="O" header="H".
    virtual void open_box(int32_t depth, const unsigned char type[4], uint64_t payload_size,
                          const dump_box_pos_t* pos) = 0;
    virtual void close_box(int32_t depth, const unsigned char type[4]) = 0;
    virtual void unknown_box(int32_t depth) = 0;
    // The box runs past the end of the data: only present of its claimed
    // payload bytes exist (a comment line in XML).
    virtual void truncated(int32_t depth, uint64_t present, uint64_t claimed) = 0;
    // Bytes at the end of the file too few for a box header.
    virtual void stray_bytes(int32_t depth, uint64_t count) = 0;
    // Numeric field; width is used by uint_n and bit_n. The name is prefix + name.
    virtual void field(int32_t depth, field_kind kind, const char* prefix, const char* name, int width,
                       uint64_t value) = 0;
    // NUL-terminated string field (the text without its NUL).
    virtual void string_field(int32_t depth, const char* name, const unsigned char* text, size_t len) = 0;
    // Byte string "HEX string[N]".
    virtual void hex_field(int32_t depth, const char* name, const unsigned char* bytes, size_t len) = 0;
    // Compressor name of a visual sample entry: the printed characters,
    // already formed (the first one as an octal escape).
    virtual void compressor_field(int32_t depth, const char* first_escape, const unsigned char* rest,
                                  size_t len) = 0;
    // Header and footer of a whole document (XML only).
    virtual void header() {}
    virtual void footer() {}
    virtual bool is_xml() const = 0;

    dump_writer_t* writer() { return w_; }

protected:
    dump_writer_t* w_;
};

// is_xml selects the XML syntax (option -m 1), otherwise the mixed syntax.
std::unique_ptr<dump_printer_t> dump_printer_new(bool is_xml, dump_writer_t* w);

// True when the four bytes (with trailing spaces dropped) form an XML name
// that a box tag can use as it is.
bool dump_type_is_xml_name(const unsigned char type[4]);
