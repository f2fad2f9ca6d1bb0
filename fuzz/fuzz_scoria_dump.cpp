// Dumps arbitrary bytes as boxes in both syntaxes, in memory and through
// the file stream as the program does, and checks that every XML document
// produced is well-formed (a small checker: tag balance, names, escapes,
// characters XML 1.0 cannot carry).
#include "fuzz_scratch.h"
#include "scoria.h"
#include "scoria_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool name_start(unsigned char c)
{
    // Accepts ASCII letters, underscore and Latin-1 bytes from 0xC0 up, except 0xD7 and 0xF7.
    // Colons and digits cannot start a name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool name_char(unsigned char c)
{
    // Adds digits, '-', '.' and 0xB7 to the start characters.
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

// Checks character data up to the next '<'; returns false on a stray '&',
// "]]>" or a character XML 1.0 does not allow.
bool check_text(const std::string& s, size_t& i)
{
    for (; i < s.size() && s[i] != '<'; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Tab, newline and carriage return are the only control characters allowed.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
        if (c == '&') {
            // Only these four references are accepted, so "&apos;" and numeric references fail the
            // check.
            static const char* const k_refs[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
            bool ok = false;
            for (const char* r : k_refs) {
                ok = ok || s.compare(i, std::strlen(r), r) == 0;
            }
            if (!ok) {
                return false;
            }
        }
        if (c == '>' && i >= 2 && s[i - 1] == ']' && s[i - 2] == ']') {
            return false;
        }
    }
    return true;
}

bool well_formed(const std::string& s)
{
    // The document must begin with this exact declaration, byte for byte.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    if (s.compare(0, decl.size(), decl) != 0) {
        return false;
    }
    std::vector<std::string> stack;
    size_t i = decl.size();
    bool root_done = false;
    while (i < s.size()) {
        if (!check_text(s, i)) {
            return false;
        }
        if (i >= s.size()) {
            break;
        }
        if (s.compare(i, 4, "<!--") == 0) {
            const size_t end = s.find("-->", i + 4);
            // A comment without "-->", or with "--" inside it, fails.
            if (end == std::string::npos || s.substr(i + 4, end - i - 4).find("--") != std::string::npos) {
                return false;
            }
            i = end + 3;
            continue;
        }
        // Here s[i] is '<'. If '<' is the last character, s[i + 1] reads the string's terminating
        // null, and the name test below then fails.
        const bool closing = s[i + 1] == '/';
        size_t j = i + (closing ? 2 : 1);
        const size_t name_at = j;
        if (j >= s.size() || !name_start(static_cast<unsigned char>(s[j]))) {
            return false;
        }
        while (j < s.size() && name_char(static_cast<unsigned char>(s[j]))) {
            ++j;
        }
        const std::string name = s.substr(name_at, j - name_at);
        if (closing) {
            // Spaces are allowed before the '>' of a closing tag, but nothing else is.
            while (j < s.size() && s[j] == ' ') {
                ++j;
            }
            if (j >= s.size() || s[j] != '>' || stack.empty() || stack.back() != name) {
                return false;
            }
            stack.pop_back();
            // The root counts as done once the stack empties after a close, so any later open tag
            // is a second root.
            root_done = stack.empty();
            i = j + 1;
            continue;
        }
        if (root_done) {
            return false;  // a second root element
        }
        // Attributes: name="value" pairs.
        for (;;) {
            size_t k = j;
            while (k < s.size() && s[k] == ' ') {
                ++k;
            }
            if (k < s.size() && s[k] == '>') {
                j = k + 1;
                break;
            }
            // Requires at least one space before each attribute name, so a name straight after the
            // element name or a previous value fails.
            if (k == j || k >= s.size() || !name_start(static_cast<unsigned char>(s[k]))) {
                return false;
            }
            while (k < s.size() && name_char(static_cast<unsigned char>(s[k]))) {
                ++k;
            }
            if (s.compare(k, 2, "=\"") != 0) {
                return false;
            }
            const size_t end = s.find('"', k + 2);
            if (end == std::string::npos) {
                return false;
            }
            for (size_t v = k + 2; v < end; ++v) {
                const unsigned char c = static_cast<unsigned char>(s[v]);
                // Attribute values may not hold '<' or any control character, tabs and newlines
                // included.
                if (c == '<' || c < 0x20) {
                    return false;
                }
            }
            j = end + 1;
        }
        stack.push_back(name);
        i = j;
    }
    // Needs at least one closed root and no open elements. An empty body after the declaration
    // fails because root_done stays false.
    return stack.empty() && root_done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // In memory, both syntaxes.
    for (bool xml : {false, true}) {
        dump_writer_t w;
        auto printer = dump_printer_new(xml, &w);
        printer->header();
        scoria_dump_buffer(data, size, printer.get());
        printer->footer();
        // Only the XML syntax is checked; the other output only has to be produced without
        // crashing.
        if (xml && !well_formed(w.text())) {
            std::fwrite(w.text().data(), 1, w.text().size(), stderr);
            std::abort();
        }
    }

    // Through the file stream, as the program reads its input.
    const char* path = fuzz_write_scratch("scoria_dump", data, size);
    if (path == nullptr) {
        return 0;
    }
    char* tmp_text = nullptr;
    size_t tmp_size = 0;
    // The captured text and its size are only valid after fclose, which is why the check follows
    // it.
    FILE* out = open_memstream(&tmp_text, &tmp_size);
    if (out != nullptr) {
        scoria_dump_file(path, true, out);
        std::fclose(out);
        // Messages of the stream go to standard output, not into out: the
        // captured text is the document alone.
        if (!well_formed(std::string(tmp_text, tmp_size))) {
            std::fwrite(tmp_text, 1, tmp_size, stderr);
            std::abort();
        }
        // The buffer is freed only on success, since a failed check aborts first.
        std::free(tmp_text);
    }
    std::remove(path);
    return 0;
}
