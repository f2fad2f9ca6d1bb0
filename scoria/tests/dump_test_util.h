// Helpers shared by the dump tests: dump bytes to text, nest a box inside
// its parents, cut one box's lines out of a dump, check XML with xmllint.
#pragma once

#include "box_writer.h"
#include "scoria_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace dt {

using bw::Bytes;

// Dump of all top-level boxes of bytes in one syntax (no XML header).
inline std::string dump(const Bytes& bytes, bool xml)
{
    dump_writer_t w;
    auto printer = dump_printer_new(xml, &w);
    scoria_dump_buffer(bytes.data(), bytes.size(), printer.get());
    return w.text();
}

// The same wrapped in the XML header and footer of the program.
inline std::string xml_document(const Bytes& bytes)
{
    dump_writer_t w;
    auto printer = dump_printer_new(true, &w);
    printer->header();
    scoria_dump_buffer(bytes.data(), bytes.size(), printer.get());
    printer->footer();
    return w.text();
}

// Wraps inner in the containers of path ("moov/trak/mdia"), outermost first.
inline Bytes nest(const std::string& path, const Bytes& inner)
{
    if (path.empty()) {
        return inner;
    }
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '/');) {
        parts.push_back(p);
    }
    Bytes out = inner;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        out = bw::box(it->c_str(), out);
    }
    return out;
}

// Lines of the first box of the given type (its tags included), with the
// indentation of its opening tag removed from every line.
inline std::string box_lines(const std::string& text, const std::string& type)
{
    std::istringstream in(text);
    std::string line;
    std::string out;
    size_t indent = std::string::npos;
    const std::string open = "<" + type + " size=";
    const std::string close = "</" + type + ">";
    while (std::getline(in, line)) {
        if (indent == std::string::npos) {
            const size_t at = line.find_first_not_of(' ');
            if (at != std::string::npos && line.compare(at, open.size(), open) == 0) {
                indent = at;
            } else {
                continue;
            }
        }
        out += (line.size() >= indent ? line.substr(indent) : line) + "\n";
        if (line.compare(indent, close.size(), close) == 0 && line.size() == indent + close.size()) {
            break;
        }
    }
    return out;
}

// Runs xmllint --noout over text; returns its exit status (0: well-formed).
// A missing xmllint is a failure of the caller, not a skip.
inline int xmllint_status(const std::string& text, std::string* errors = nullptr)
{
    char path[] = "/tmp/scoria_xml_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    const std::string err_path = std::string(path) + ".err";
    const std::string cmd = "xmllint --noout '" + std::string(path) + "' 2>'" + err_path + "'";
    const int status = std::system(cmd.c_str());
    if (errors != nullptr) {
        std::ifstream e(err_path);
        std::stringstream ss;
        ss << e.rdbuf();
        *errors = ss.str();
    }
    std::remove(path);
    std::remove(err_path.c_str());
    return status;
}

inline bool xmllint_available()
{
    return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

}  // namespace dt
