#include "scoria.h"

#include "file_movie.h"
#include "mp4d_demux.h"
#include "scoria_dump.h"
#include "util.h"
#include "vlr_handle.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#define VLR_SRC_PATH "src/scoria"

namespace {

constexpr uint32_t k_all_tracks = static_cast<uint32_t>(-999);

void print_banner()
{
    const mp4d_version_t* v = mp4d_get_version();
    std::printf("*** Velor Scoria ***\n*** Version 0.9.0 ***\n*** Based on the vlr_mp4dlib v%d.%d.%d, built on %s ***\n\n",
                static_cast<int>(v->major), static_cast<int>(v->minor), static_cast<int>(v->patch), __DATE__);
}

void print_help()
{
    std::fputs(
        "The scoria tool outputs an ISO base media file format file (such as MP4, MPEG-DASH, PIFF, and UltraViolet "
        "files) to the XML format\n\nUsage: \n    scoria <filename> [-m] [-h] [-v]\n\nOption description:\n    -h "
        "           Displays help information. \n    -m [0 or 1]   Specifies output format\n                      0: "
        "mixed XML- and C- syntax;\n                      1: XML syntax; \n    -v            Prints version "
        "information\n\nExample:\n    This command line dumps human-readable box information from an MP4 file. The "
        "output box information is written with a mixed XML- and C- syntax.\n    scoria "
        "ChID_voices_20_128_vxp_A.mp4 -m 0\n",
        stdout);
}

// The checks of the command line report through the failed-check line and
// return 1 from the function.
int check_single_option(const char* arg)
{
    if (std::strcmp(arg, "-h") == 0) {
        print_banner();
        print_help();
        return 0;
    }
    if (std::strcmp(arg, "-v") == 0) {
        print_banner();
        return 0;
    }
    VLR_CHECK(0, 1, "Unrecognized options.\n");
    return 1;
}

int check_usage(int argc, char** argv)
{
    VLR_CHECK(argc == 4, 1, "Usage: %s <filename> -m [0|1]", argv[0] ? argv[0] : "scoria");
    return 0;
}

struct movie_deleter {
    void operator()(movie_t* m) const
    {
        if (m != nullptr && m->destroy != nullptr) {
            m->destroy(m);
        }
    }
};


}  // namespace

namespace {

// Payload bytes of a cut last box read back for its dump, at most.
constexpr uint64_t k_cut_read_limit = uint64_t(256) << 20;

struct file_closer {
    void operator()(FILE* f) const
    {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

bool header_only_type(const unsigned char type[4])
{
    return MP4D_FOURCC_EQ(type, "mdat") || MP4D_FOURCC_EQ(type, "free") || MP4D_FOURCC_EQ(type, "skip");
}

// Dumps the bytes from end to the end of the file, which hold a box cut
// short (or a few bytes too short for a header): what there is of it and
// the truncation line.
void dump_cut_tail(const char* path, uint64_t end, uint64_t file_size, bool show_offsets, dump_printer_t* printer)
{
    const uint64_t left = file_size - end;
    std::unique_ptr<FILE, file_closer> f(std::fopen(path, "rb"));
    std::vector<unsigned char> bytes(static_cast<size_t>(std::min<uint64_t>(left, 32)));
    if (f == nullptr || fseeko(f.get(), static_cast<off_t>(end), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        printer->stray_bytes(0, left);
        return;
    }
    mp4d_atom_t atom;
    uint64_t claimed = 0;
    if (!dump_cut_header(bytes.data(), bytes.size(), &atom, &claimed)) {
        printer->stray_bytes(0, left);
        return;
    }
    if (!header_only_type(atom.type)) {
        // The payload is read (up to a limit) so that its fields can be dumped.
        const uint64_t want = std::min<uint64_t>(left, atom.header_size + k_cut_read_limit);
        const size_t have = bytes.size();
        bytes.resize(static_cast<size_t>(want));
        const size_t more = std::fread(bytes.data() + have, 1, bytes.size() - have, f.get());
        bytes.resize(have + more);
        if (!dump_cut_header(bytes.data(), bytes.size(), &atom, &claimed)) {
            printer->stray_bytes(0, left);
            return;
        }
    } else {
        atom.size = left - atom.header_size;  // dumped from its header alone
    }
    const dump_top_t top = {end, show_offsets ? 1u : 0u, claimed};
    scoria_dump_atom_at(&atom, printer, &top);
}

}  // namespace

int scoria_dump_file(const char* path, bool is_xml, FILE* out, bool show_offsets)
{
    dump_writer_t w(out);
    std::unique_ptr<dump_printer_t> printer = dump_printer_new(is_xml, &w);
    printer->header();
    w.flush();

    std::unique_ptr<movie_t, movie_deleter> movie;
    vlr_handle<fragment_reader_t, fragment_reader_destroy> reader;
    movie_t* m = nullptr;
    int err = movie_new_from_file(path, &m);
    movie.reset(m);
    if (err == 0) {
        fragment_reader_t* r = nullptr;
        err = movie->fragment_stream_new != nullptr ? movie->fragment_stream_new(movie.get(), k_all_tracks, nullptr, 0, &r)
                                                    : -1;
        reader.reset(r);
        if (err == 0 && r == nullptr) {
            err = 1;
        }
    }
    struct stat st;
    const uint64_t file_size = err == 0 && ::stat(path, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t end = 0;          // end of the last box delivered
    bool end_known = true;     // false after a box the stream skipped
    bool damaged = false;
    while (err == 0) {
        w.flush();  // keep dump text and messages of the stream in order
        const int next = fragment_reader_next_atom(reader.get());
        if (next == MP4D_E_BUFFER_TOO_SMALL) {
            // No further box: bytes left in the file are a box cut short.
            if (end_known && end < file_size) {
                dump_cut_tail(path, end, file_size, show_offsets, printer.get());
                damaged = true;
            }
            break;
        }
        if (next == MP4D_E_SKIP_BIG_BOX) {
            end_known = false;
            continue;
        }
        if (next != 0) {
            err = next;
            break;
        }
        mp4d_atom_t atom;
        mp4d_demuxer_get_atom(reader->demuxer, &atom);
        uint64_t offset = 0;
        end_known = fragment_reader_get_offset(reader.get(), &offset) == 0;
        dump_top_t top = {offset, show_offsets ? 1u : 0u, atom.size};
        const uint64_t total = atom.header_size + atom.size;
        end = offset + total;
        if (end_known && end > file_size && header_only_type(atom.type) && offset + atom.header_size <= file_size) {
            // Media data running past the end of the file (delivered by its header).
            atom.size = file_size - offset - atom.header_size;
            damaged = true;
        }
        if (scoria_dump_atom_at(&atom, printer.get(), &top) != 0) {
            damaged = true;
        }
    }
    printer->footer();
    w.flush();
    std::fflush(out);
    return err == 0 && damaged ? k_scoria_damaged_input : err;
}

int scoria_main(int argc, char** argv, FILE* out)
{
    check_use_backslash_paths(true);
    if (argc == 2 && argv[1][0] == '-') {
        const int ret = check_single_option(argv[1]);
        std::fflush(stdout);
        return ret;
    }
    // An optional fifth argument "-o" (or "--offsets") adds box offsets to
    // the tags; any other fifth argument is a usage error as before.
    bool show_offsets = false;
    if (argc == 5 && (std::strcmp(argv[4], "-o") == 0 || std::strcmp(argv[4], "--offsets") == 0)) {
        show_offsets = true;
        argc = 4;
    }
    if (check_usage(argc, argv) != 0) {
        return 1;
    }
    bool is_xml = false;
    if (std::strcmp(argv[2], "-m") != 0) {
        VLR_CHECK(0, 1, "Unrecognized options.\n");
    }
    if (std::strcmp(argv[3], "1") == 0) {
        is_xml = true;
    } else if (std::strcmp(argv[3], "0") != 0) {
        VLR_CHECK(0, 1, "Unaccepted output format %s", argv[3]);
    }
    return scoria_dump_file(argv[1], is_xml, out, show_offsets);
}
