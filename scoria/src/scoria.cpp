#include "scoria.h"

#include "file_movie.h"
#include "mp4d_demux.h"
#include "scoria_dump.h"
#include "util.h"
#include "vlr_handle.h"

#include <cstring>
#include <memory>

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

int scoria_dump_file(const char* path, bool is_xml, FILE* out)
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
    while (err == 0) {
        w.flush();  // keep dump text and messages of the stream in order
        const int next = fragment_reader_next_atom(reader.get());
        if (next == MP4D_E_BUFFER_TOO_SMALL) {
            break;  // no further box
        }
        if (next == MP4D_E_SKIP_BIG_BOX) {
            continue;
        }
        if (next != 0) {
            err = next;
            break;
        }
        mp4d_atom_t atom;
        mp4d_demuxer_get_atom(reader->demuxer, &atom);
        err = scoria_dump_atom(&atom, printer.get());
    }
    printer->footer();
    w.flush();
    std::fflush(out);
    return err;
}

int scoria_main(int argc, char** argv, FILE* out)
{
    check_use_backslash_paths(true);
    if (argc == 2 && argv[1][0] == '-') {
        const int ret = check_single_option(argv[1]);
        std::fflush(stdout);
        return ret;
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
    return scoria_dump_file(argv[1], is_xml, out);
}
