// Entry of the validator: banner, command line, output folder, input kind
// and the scan over the top-level boxes of a local file.
#include "quillon.h"

#include "file_movie.h"
#include "key_list.h"
#include "quillon_dash.h"
#include "quillon_report.h"
#include "quillon_smooth.h"
#include "quillon_track.h"
#include "run_report.h"
#include "util.h"
#include "vlr_getparam.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#define VLR_SRC_PATH "src/quillon"

namespace {

// Help texts are passed to the option parser with each query in run_program; the console help that
// print_help writes is separate text, so a change to one option's wording must be made in both
// places.
constexpr const char* k_help_input =
    "[input file]: Specifies the input file (.mp4, .ismc, .mpd) for demultiplex, or a PIFF URL "
    "'http[s]://.../Manifest', or an MPEG-DASH URL 'http[s]://...mpd'";
constexpr const char* k_help_output_folder = "[output folder]: Specifies the output folder path and name.";
constexpr const char* k_help_disable_es_output = "Disable demuxed ES output.";
constexpr const char* k_help_server_manifest =
    "[Server_manifest_file]: Specifies the server manifest file. This option is required only when the input "
    "file is a client manifest file (.ismc).";
constexpr const char* k_help_verbose = "Displays more information for debugging.";
constexpr const char* k_help_help = "Displays the help information.";
constexpr const char* k_help_version = "Print version.";
constexpr const char* k_help_keys =
    "[KID:KEY[,KID:KEY...]]: Decryption keys, each 32 hex digits of key ID, ':' and 32 hex digits of key.";
constexpr const char* k_help_keys_file = "[keys file]: Reads the decryption keys, in the form of --keys, from a file.";
constexpr const char* k_help_json = "[report file]: Writes the results as a JSON report to the file (- for standard output).";
constexpr const char* k_help_fail_on_error = "Exits with status 65 when the validation of a stream fails.";

// The option parser reads a lone "-" as a switch; the report's "-" reaches
// it as this text instead, known by its address.
char k_report_to_stdout[] = "(standard output)";

// Writes the usage text to standard output; run_program calls it only when the command line is
// refused and the version switch was not read as set.
void print_help(const char* program)
{
    std::printf(
        "The quillon tool checks container and manifest files to verify that a content creation product can "
        "properly multiplex Velor AC-4 bitstreams into MP4 files or ISO based media file format (ISOBMFF) based "
        "online delivery formats, such as MPEG-DASH and Microsoft SmoothStreaming.\n\n");
    std::printf("Usage: \n    %s [options]\n\n", program);
    std::printf(
        "Option description:\n"
        "    --input <input_file>                     Specifies the input file name (.mp4, .ismc, or .mpd) for "
        "demultiplex, or a Smooth Streaming URL  'http[s]://.../Manifest', or an MPEG-DASH URL "
        "'http[s]://...mpd'\n"
        "    --output-folder <output folder>          Specifies the output folder path\n"
        "    --disable-es-output                      Control the demuxed ES output flag; If this flag is not "
        "presented, ES will be saved during validating process. \n"
        "    --server-manifest <server_manifest_file> Specifies the server manifest file. This option is "
        "required only when the input file is a client manifest file (.ismc)\n"
        "    --keys <KID:KEY[,KID:KEY...]>            Decryption keys: 32 hex digits of key ID, ':', 32 hex digits "
        "of key; entries separated by ','\n"
        "    --keys-file <keys_file>                  Reads the decryption keys, written as for --keys, from a file "
        "(keeps them out of the process list)\n"
        "    --json <report_file>                     Writes the results as a JSON report to the file; - writes it to standard output "
        "instead of the console report\n"
        "    --fail-on-error                          Exits with status 65 when the validation of a stream fails (the other "
        "exit statuses stay as they are)\n"
        "    --verbose                                Displays more information for debugging\n"
        "    --help                                   Displays help information\n"
        "    --version                                Prints version information\n"
        "\n"
        "Examples:\n"
        "    1. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed in the "
        "input MPEG-DASH stream that is stored on a local disk.\n"
        "      quillon --input ChID_voices_51_256_vxp.mpd --output-folder tmp\n\n"
        "    2. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed in the "
        "input MPEG-DASH stream that is stored on a remote HTTP server.\n"
        "      quillon --input http://192.168.0.10/.../ChID_voices_51_256_vxp.mpd --output-folder tmp\n\n"
        "    3. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed in the "
        "input Smooth Streaming stream that is stored on a local disk.\n"
        "      quillon --input ChID_voices_51_256_vxp.ismc --server-manifest ChID_voices_51_256_vxp.ism "
        "--output-folder tmp\n\n"
        "    4. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed in the "
        "input Smooth Streaming stream that is stored on a remote IIS server.\n"
        "      quillon --input http://192.168.0.10/.../ChID_voices_51_256_vxp.ism/manifest --output-folder "
        "tmp\n\n"
        "    5. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed in the "
        "input MP4 file that is stored on a local disk.\n"
        "      quillon --input ChID_voices_51_256_vxp.mp4 --output-folder tmp\n"
        "    6. This command line verifies that Velor Redurur Idov bitstreams are correctly multiplexed and ES "
        "will NOT be stored on a local disk. \n"
        "      quillon --input ChID_voices_51_256_vxp.mp4 --output-folder tmp --disable-es-output\n");
}

// Releases the parser's working block with delete[], matching the new[] in run_program, so that
// unique_ptr frees it on every return path.
struct block_deleter {
    void operator()(unsigned char* p) const { delete[] p; }
};

}  // namespace

// Copies folder into options->folder_buffer, adds a trailing separator when it is missing, and
// creates the directory when stat fails; returns 255 when the path is too long or mkdir fails,
// else 0. The buffer needs len + 2 bytes: the text, the added separator and the terminator. For
// example, "tmp" becomes "tmp" plus the separator.
int prepare_output_folder(quillon_options_t* options, const char* folder)
{
    const size_t len = std::strlen(folder);
    VLR_CHECK(len <= k_max_output_folder_length, 255, "Output folder path is longer than %zu characters: %s",
              k_max_output_folder_length, folder);
    std::memcpy(options->folder_buffer, folder, len + 1);
    // An empty path becomes the lone separator, so it names the root directory.
    if (len == 0 || options->folder_buffer[len - 1] != DIRECTORY_SEPARATOR) {
        options->folder_buffer[len] = DIRECTORY_SEPARATOR;
        options->folder_buffer[len + 1] = '\0';
    }
    struct stat st;
    // mkdir creates only the last path component, so a missing parent directory makes this return
    // 255.
    if (::stat(options->folder_buffer, &st) != 0 && ::mkdir(options->folder_buffer, 0777) != 0) {
        return 255;
    }
    // output_folder points into options' own buffer, so it stays valid for as long as options
    // does.
    options->output_folder = options->folder_buffer;
    return 0;
}

// True only for text that begins with "http", which covers both http and https URLs; null and
// texts shorter than four characters give false.
bool startswith(const char* text)
{
    return text != nullptr && std::strlen(text) >= 4 && std::strncmp(text, "http", 4) == 0;
}

// The Smooth test runs first, so an input that it accepts is never classed as DASH by its ".mpd"
// ending. When neither test matches, kind keeps the default of input_class_t. remote and
// ultraviolet are set independently of kind.
input_class_t classify_input(const char* input)
{
    input_class_t c;
    if (is_smooth_input(input)) {
        c.kind = input_kind_t::smooth;
    } else if (endswith(input, ".mpd")) {
        c.kind = input_kind_t::dash;
    }
    c.remote = startswith(input);
    c.ultraviolet = endswith(input, ".uvu");
    return c;
}

// Prints the banner with the tool version and the demuxer library version and build time; always
// returns 0.
int print_version()
{
    const mp4d_version_t* v = mp4d_get_version();
    std::printf("*** Velor Quillon ***\n*** Version 1.1.4 ***\n*** Based on the vlr_mp4dlib v%u.%u.%u, built on: %s %s***\n",
                v->major, v->minor, v->patch, __DATE__, __TIME__);
    std::printf("\n");
    return 0;
}

// Both brand buffers must be at least 128 bytes: they are cleared first. Then the ftyp information
// and the current atom are read, and any failure returns its error with the buffers left empty.
// The major brand fills the first 4 bytes; compatible brands are stored 4 bytes each, back to
// back, with no separators.
int on_ftyp(mp4d_demuxer_t demuxer, mp4d_ftyp_info_t* ftyp, char* major_brand, char* compatible_brands)
{
    std::memset(major_brand, 0, 128);
    std::memset(compatible_brands, 0, 128);
    int err = mp4d_demuxer_get_ftyp_info(demuxer, ftyp);
    if (err != 0) {
        return err;
    }
    mp4d_atom_t atom;
    err = mp4d_demuxer_get_atom(demuxer, &atom);
    if (err != 0) {
        return err;
    }
    // The atom's four-character type is printed before each log line, so the same code reports
    // both "ftyp" and "styp".
    char name[5] = {static_cast<char>(atom.type[0]), static_cast<char>(atom.type[1]),
                    static_cast<char>(atom.type[2]), static_cast<char>(atom.type[3]), '\0'};
    const unsigned char* mb = ftyp->major_brand;
    logout(1, "%s: major_brand = %c%c%c%c\n", name, mb[0], mb[1], mb[2], mb[3]);
    logout(1, "%s: minor_version = %u\n", name, ftyp->minor_version);
    logout(1, "%s: compatible_brands: ", name);
    std::memcpy(major_brand, mb, 4);
    // The buffer keeps 31 brands so that its text stays zero-terminated.
    constexpr uint32_t k_max_kept = 31;
    for (uint32_t i = 0; i < ftyp->num_compat_brands; ++i) {
        // The multiplication is done in 64 bits, so the byte offset of a late brand cannot wrap.
        const unsigned char* b = ftyp->compat_brands + 4 * uint64_t(i);
        logout(1, "%c%c%c%c ", b[0], b[1], b[2], b[3]);
        // Every brand is logged, but only the first 31 are stored: 31 × 4 = 124 bytes, which
        // leaves at least 4 zero bytes of the 128.
        if (i < k_max_kept) {
            std::memcpy(compatible_brands + 4 * i, b, 4);
        }
    }
    logout(1, "\n");
    return 0;
}

// Reads top-level boxes one at a time from reader and dispatches on their type, stopping at the
// first "mdat" or when no further box can be read. Boxes of other types are passed over. Any error
// from a handler ends the scan with that error.
int top_level_scan(quillon_data_t* data, fragment_reader_t* reader)
{
    bool moov_seen = false;
    for (;;) {
        const int err_next = fragment_reader_next_atom(reader);
        if (err_next != 0) {
            fragment_reader_report_cut(reader, "The file");
            // Running out of boxes is reported as a cut either way, but it is an error only when
            // "moov" was already seen; a file that ends before any "moov" returns 0 here.
            return moov_seen ? err_next : 0;
        }
        unsigned char type[4];
        const int err = mp4d_demuxer_get_type(reader->demuxer, type);
        if (err != 0) {
            return err;
        }
        if (MP4D_FOURCC_EQ(type, "ftyp") || MP4D_FOURCC_EQ(type, "styp")) {
            mp4d_ftyp_info_t ftyp;
            const int err_ftyp = on_ftyp(reader->demuxer, &ftyp, data->major_brand, data->compatible_brands);
            if (err_ftyp != 0) {
                return err_ftyp;
            }
        } else if (MP4D_FOURCC_EQ(type, "pdin")) {
            const int err_pdin = pdin_report(reader->demuxer, data->options.pdin_rates);
            if (err_pdin != 0) {
                return err_pdin;
            }
        } else if (MP4D_FOURCC_EQ(type, "bloc")) {
            bloc_report(reader->demuxer);
        } else if (MP4D_FOURCC_EQ(type, "meta")) {
            handle_metadata(reader->demuxer);
        } else if (MP4D_FOURCC_EQ(type, "moov")) {
            moov_seen = true;
            const int err_moov =
                moov_report(reader->demuxer, data->options.item_file_name, data->options.output_folder);
            if (err_moov != 0) {
                return err_moov;
            }
        } else if (MP4D_FOURCC_EQ(type, "mdat")) {
            // The first "mdat" ends the scan with success, so no box after it is examined here.
            return 0;
        }
    }
}

namespace {

// The verdict of a stream from what its validation returned and what it
// found: FAILED when a step failed or an error was reported (a failure
// that reported nothing gets its line here, so that the verdict says why),
// NOT VALIDATED when nothing failed but the stream was not checked, PASS
// otherwise.
const char* stream_verdict_text(uint32_t i, const stream_verdict_t& verdict, report_stream& entry)
{
    const bool errors = entry.has_error();
    if (!verdict.passed && !errors) {
        if (verdict.failed_step != nullptr) {
            logout(0, "ERROR: Stream %u could not be %s (result %d)\n", i, verdict.failed_step, verdict.result);
        } else {
            logout(0, "ERROR: Stream %u failed its checks\n", i);
        }
    }
    if (!verdict.passed || errors) {
        return "FAILED";
    }
    return entry.checked ? "PASS" : "NOT VALIDATED";
}

}  // namespace

// Visits every stream and, within it, each bit-rate index n until get_bitrate answers
// MP4D_E_BUFFER_TOO_SMALL. Each (stream, rate) pair gets its own report entry, verdict and summary
// line. Returns 0 when all are done, 1 on a bit-rate failure, or the end_run value of a validation
// that stops the run.
int stream_loop(quillon_data_t* data, movie_t* movie, uint32_t stream_count)
{
    run_report* report = data->options.report;
    VLR_CHECK(report != NULL, 1, "Null input");
    for (uint32_t i = 0; i < stream_count; ++i) {
        for (uint32_t n = 0;; ++n) {
            uint32_t bitrate = 0;
            const int err_br = movie->get_bitrate(movie, i, n, &bitrate);
            if (err_br == MP4D_E_BUFFER_TOO_SMALL) {
                if (n >= 1) {
                    break;
                }
                // Only stream 0 must list a rate at index 0; a later stream that lists none gets
                // no report entry and is passed over.
                VLR_CHECK(i >= 1, 1, "No bit rate available!");
                break;
            }
            // Any other error from get_bitrate ends the loop with status 1.
            VLR_CHECK_TEXT(err_br == 0, "err_br == 2", 1, "Could not read bitrate");
            logout(0, "======================================= Demux Stream =======================================\n");
            if (bitrate != 0) {
                logout(0, "Validate Stream %d, Bitrate #%d: %u bps\n", static_cast<int>(i), static_cast<int>(n), bitrate);
            } else {
                logout(0, "Validate Stream %d \n", static_cast<int>(i));
            }
            // Tells validate_stream which of the stream's rates it is handling.
            data->bitrate_index = n;
            // The stream's report entry: findings from here to its verdict
            // belong to it.
            const std::string id = std::to_string(i) + "@" + std::to_string(bitrate);
            report_stream& entry = report->begin_stream(id);
            entry.set("stream_index", static_cast<int64_t>(i));
            entry.set("bitrate_index", static_cast<int64_t>(n));
            if (bitrate != 0) {
                entry.set("bit_rate", static_cast<int64_t>(bitrate));
            }
            // The place is reset first, so that no other field carries over from the last stream;
            // then only the stream id is set.
            findings_place() = finding_place{};
            findings_place().stream = id;
            const stream_verdict_t verdict = validate_stream(data, movie, i, bitrate, stream_count);
            // A run ended here leaves this entry open; quillon_main closes it with its own
            // end_stream after run_program returns.
            if (verdict.end_run != 0) {
                return verdict.end_run;
            }
            report_stream& done = *report->current();
            const char* text = stream_verdict_text(i, verdict, done);
            // Failures are counted by comparing text, so this string must match the one that
            // stream_verdict_text returns.
            if (std::strcmp(text, "FAILED") == 0) {
                ++data->failed_streams;
            }
            done.verdict = text;
            logout(0, "Summary: %s\n", text);
            report->end_stream();
            // Findings recorded between streams are attached to no stream.
            findings_place() = finding_place{};
        }
    }
    return 0;
}

namespace {

// The path of --json as the command line gives it: the argument after the
// first "--json" (which may be "-"), or null. The report is set up from it
// before the banner, so that with "-" nothing but the document reaches
// standard output; the option parser then reads the switch like the others.
const char* report_path_of(int argc, char** argv, int* index)
{
    // The test k + 1 < argc means that a "--json" given as the last argument is never matched and
    // yields null.
    for (int k = 1; k + 1 < argc; ++k) {
        if (std::strcmp(argv[k], "--json") == 0) {
            // A switch after it (as the parser tells switches from values)
            // leaves --json without a value: the command line is refused.
            const char* value = argv[k + 1];
            // "-" and a negative number such as "-5" count as values; "--verbose" counts as a
            // switch.
            const bool is_switch = value[0] == '-' && value[1] != '\0' && !(value[1] >= '0' && value[1] <= '9');
            if (is_switch) {
                return nullptr;
            }
            *index = k;
            return value;
        }
    }
    return nullptr;
}

// The result of the run: ERROR when it stopped before its verdicts; when it
// completed, FAILED when a stream failed or an error was reported anywhere,
// NOT VALIDATED when no stream was validated (none passed or failed),
// INCOMPLETE when some passed and others could not be checked, PASS when
// every stream passed.
std::string run_result_text(run_report& report, bool completed)
{
    if (!completed) {
        return "ERROR";
    }
    bool passed = false;
    bool not_validated = false;
    for (const report_stream& s : report.streams()) {
        passed = passed || s.verdict == "PASS";
        not_validated = not_validated || s.verdict == "NOT VALIDATED";
    }
    // Failures outrank the other results: one failed stream, or one error reported outside any
    // stream, makes the run FAILED.
    if (report.any_failed() || report.error_count() != 0) {
        return "FAILED";
    }
    if (!passed) {
        return "NOT VALIDATED";
    }
    // For example, one stream PASS and one NOT VALIDATED give INCOMPLETE; two PASS give PASS.
    return not_validated ? "INCOMPLETE" : "PASS";
}

// What the run tells the report besides its entries.
struct run_facts_t {
    bool completed = false;  // the stream loop ran to its end
    // Value of --fail-on-error; zero when the switch is absent.
    int32_t fail_on_error = 0;
    // Number of comma-separated entries in the joined key list; the keys themselves are never kept
    // here.
    int32_t key_count = 0;
    // Path given with --keys-file, added to the report's options; null when the switch is absent.
    const char* keys_file = nullptr;
};

// Steps of the run after the banner and the report set-up: the command
// line, the output folder, the input and the stream loop. Returns the exit
// status.
int run_program(int argc, char** argv, int report_index, quillon_data_t* data, run_facts_t* facts)
{
    // The parser works in memory supplied by the caller, sized by the library. nothrow new turns
    // an allocation failure into a null pointer, so the check below returns status 1 instead of
    // throwing.
    uint64_t block_size = 0;
    vlr_getparam_mem_query(&block_size);
    std::unique_ptr<unsigned char[], block_deleter> mem(new (std::nothrow) unsigned char[block_size]);
    unsigned char* mem_ptr = mem.get();
    VLR_CHECK(mem_ptr != NULL, 1, "malloc failure");
    vlr_getparam_t getparam = vlr_getparam_open(mem_ptr);
    VLR_CHECK(getparam != NULL, 1, "malloc failure");

    quillon_options_t& options = data->options;
    // The parser's view of the arguments: a report to standard output is
    // handed over as a value it accepts.
    std::vector<char*> args(argv, argv + argc);
    // report_index is positive only when report_path_of found a value, so index report_index + 1
    // is within argv.
    if (report_index > 0 && std::strcmp(args[static_cast<size_t>(report_index) + 1], "-") == 0) {
        args[static_cast<size_t>(report_index) + 1] = k_report_to_stdout;
    }
    const int parse_result = vlr_getparam_parse(getparam, argc, args.data());

    // --input is the only required option: its result must be 0 for the command line to be
    // accepted.
    const int input_result = vlr_getparam_string(getparam, "-input", &options.input, k_help_input);
    const char* folder = nullptr;
    if (vlr_getparam_string(getparam, "-output-folder", &folder, k_help_output_folder) == 0) {
        const int status = prepare_output_folder(&options, folder);
        if (status != 0) {
            return status;
        }
    }
    // For each optional switch, a nonzero result means it was not read, and its value is reset to
    // its default.
    if (vlr_getparam_bool(getparam, "-disable-es-output", &options.disable_es_output, k_help_disable_es_output) != 0) {
        options.disable_es_output = 0;
    }
    if (vlr_getparam_string(getparam, "-server-manifest", &options.server_manifest, k_help_server_manifest) != 0) {
        options.server_manifest = nullptr;
    }
    if (vlr_getparam_bool(getparam, "-verbose", &g_verbose_level, k_help_verbose) != 0) {
        g_verbose_level = 0;
    }
    int32_t help = 0;
    if (vlr_getparam_bool(getparam, "-help", &help, k_help_help) != 0) {
        help = 0;
    }
    int32_t version = 0;
    if (vlr_getparam_bool(getparam, "-version", &version, k_help_version) != 0) {
        print_version();
        version = 0;
    }
    const char* keys = nullptr;
    const int keys_result = vlr_getparam_string(getparam, "-keys", &keys, k_help_keys);
    const char* keys_file = nullptr;
    const int keys_file_result = vlr_getparam_string(getparam, "-keys-file", &keys_file, k_help_keys_file);
    const char* report_value = nullptr;
    const int report_result = vlr_getparam_string(getparam, "-json", &report_value, k_help_json);
    if (vlr_getparam_bool(getparam, "-fail-on-error", &facts->fail_on_error, k_help_fail_on_error) != 0) {
        facts->fail_on_error = 0;
    }
    // Given without a value, a key or report switch makes the command line
    // invalid.
    const bool keys_ok = (keys_result == 0 || keys_result == 6) && (keys_file_result == 0 || keys_file_result == 6);
    const bool report_ok = report_result == 0 || report_result == 6;
    // Besides the option checks, the parse must not return 1 and no argument may be left
    // unconsumed. --help always refuses, which is what makes it print the help text.
    const bool accepted = input_result == 0 && parse_result != 1 && vlr_getparam_left(getparam) == 0 && help == 0 &&
                          keys_ok && report_ok;
    if (!accepted) {
        if (!version) {
            print_help(argv[0]);
        }
        return 1;
    }
    vlr_getparam_finalize(getparam);
    mem.reset();

    // The key list: --keys, then the keys file; it lives for the whole run.
    std::string key_list = keys_result == 0 ? keys : "";
    if (keys_file_result == 0) {
        facts->keys_file = keys_file;
        std::string file_keys;
        VLR_CHECK_TEXT(key_list_read_file(keys_file, &file_keys), "read_keys_file(keys_file, &file_keys)", 1,
                       "Could not read the keys file '%s'", keys_file);
        // The comma is added only when both parts are non-empty; for example, "A:B" from --keys
        // and "C:D" from the file join as "A:B,C:D".
        if (!key_list.empty() && !file_keys.empty()) {
            key_list += ',';
        }
        key_list += file_keys;
    }
    options.keys = key_list.c_str();
    // How many keys were given (entries of the list); never the keys.
    if (!key_list.empty()) {
        // The entry count is the number of commas plus one: "A:B,C:D" gives 2.
        facts->key_count = 1 + static_cast<int32_t>(std::count(key_list.begin(), key_list.end(), ','));
    }

    const char* input = options.input;
    auto server_deleter = [](http_server* srv) { http_server_destroy(srv); };
    std::unique_ptr<http_server, decltype(server_deleter)> server(nullptr, server_deleter);
    auto movie_deleter = [](movie_t* m) { m->destroy(m); };
    // Locals are destroyed in reverse order of declaration, so the movie is destroyed before the
    // server, on every return path.
    std::unique_ptr<movie_t, decltype(movie_deleter)> movie(nullptr, movie_deleter);
    // The input kind is decided here once; the per-stream code reads it and
    // the manifest checks chosen with it from the run's data.
    options.input_class = classify_input(input);
    const input_kind_t kind = options.input_class.kind;
    // The manifest checks are chosen only for DASH input; for every other kind the movie-level
    // checks below are skipped.
    data->manifest_checks = kind == input_kind_t::dash ? &k_dash_manifest_checks : nullptr;
    int err = 0;
    if (kind != input_kind_t::local_file) {
        http_server* raw_server = nullptr;
        movie_t* raw_movie = nullptr;
        err = kind == input_kind_t::smooth ? smooth_input_new(&options, &raw_server, &raw_movie)
                                           : dash_input_new(&options, &raw_server, &raw_movie);
        // Ownership is taken before err is tested, so objects handed back by a failed call are
        // still released.
        server.reset(raw_server);
        movie.reset(raw_movie);
        if (err != 0) {
            return err;
        }
        // A borrowed pointer: it stays valid only while server lives, which is until run_program
        // returns.
        options.http_server = server.get();
    } else {
        movie_t* raw_movie = nullptr;
        err = movie_new_from_file(input, &raw_movie);
        if (err != 0) {
            return err;
        }
        movie.reset(raw_movie);

        fragment_reader_t* reader = nullptr;
        err = movie->fragment_stream_new(movie.get(), static_cast<uint32_t>(-999), nullptr, 0, &reader);
        if (err != 0) {
            return err;
        }
        err = top_level_scan(data, reader);
        // The reader is destroyed before err is tested, so it is released whether or not the scan
        // failed.
        fragment_reader_destroy(reader);
        if (err != 0) {
            return err;
        }
    }
    err = movie_report(movie.get());
    if (err != 0) {
        return err;
    }
    mp4d_movie_info_t mi;
    err = movie->get_movie_info(movie.get(), &mi);
    if (err != 0) {
        return err;
    }
    if (data->manifest_checks != nullptr) {
        // The manifest checks look at every track the movie reports, before any stream is
        // validated.
        err = data->manifest_checks->movie_checks(movie.get(), mi.num_tracks);
        if (err != 0) {
            return err;
        }
    }
    err = stream_loop(data, movie.get(), mi.num_tracks);
    // Only a stream loop that returns 0 counts as completed; every earlier return leaves completed
    // false, so the result becomes ERROR.
    facts->completed = err == 0;
    return err;
}

}  // namespace

// Sets up the report, runs run_program, then works out the run result. The result is put into the
// report, which is written when --json was given. Returns run_program's status, or k_exit_failed
// when --fail-on-error applies.
int quillon_main(int argc, char** argv)
{
    // The report file is set up before anything else runs: a run never
    // validates what it cannot report, and with "-" the console goes
    // nowhere from the first line on.
    int report_index = 0;
    const char* report_path = report_path_of(argc, argv, &report_index);
    // The run's report is kept whether or not it is written: the verdicts
    // follow the findings it records.
    auto report = std::make_unique<run_report>("quillon", "1.1.4", "");
    // When the console cannot be diverted for "-", the banner is printed before the error message,
    // and the run stops with status 1 before anything is validated.
    if (report_path != nullptr && std::strcmp(report_path, "-") == 0 && report->divert_console() != 0) {
        print_version();
        report_printf("ERROR: Cannot write the JSON report to standard output.\n");
        return 1;
    }
    print_version();
    // The report target is probed before any input is read, so an unwritable path fails with
    // status 1 at the start instead of after validation.
    if (report_path != nullptr && run_report_probe_path(report_path) != 0) {
        report_printf("ERROR: Cannot write the JSON report to %s.\n", report_path);
        return 1;
    }
    findings_place() = finding_place{};
    // From here until the recorder is cleared, findings go into this report, which is where the
    // verdicts and the run result read them from.
    findings_set_recorder(report.get());

    quillon_data_t data;
    data.options.report = report.get();
    run_facts_t facts;
    int status = run_program(argc, argv, report_index, &data, &facts);
    // Both streams are flushed before the report is finished and written.
    std::fflush(stdout);
    std::fflush(stderr);
    findings_set_recorder(nullptr);
    findings_place() = finding_place{};
    // Closes a stream entry left open when the run stopped inside stream_loop; the result below is
    // then computed over closed entries.
    report->end_stream();
    const std::string result = run_result_text(*report, facts.completed);
    // Without --fail-on-error the exit status says only whether the run
    // completed.
    if (facts.completed && facts.fail_on_error != 0 && result == "FAILED") {
        status = k_exit_failed;
    }
    // The report is written only when --json was given; the verdicts and the result are worked out
    // in either case.
    if (report_path != nullptr) {
        report->set_result(result);
        const quillon_options_t& options = data.options;
        report->set_input(options.input != nullptr ? options.input : "");
        if (options.output_folder != nullptr) {
            report->add_option("output_folder", std::string(options.output_folder));
        }
        if (options.server_manifest != nullptr) {
            report->add_option("server_manifest", std::string(options.server_manifest));
        }
        report->add_option("disable_es_output", options.disable_es_output != 0);
        report->add_option("verbose", g_verbose_level != 0);
        if (facts.key_count != 0) {
            report->add_option("keys_given", static_cast<int64_t>(facts.key_count));
        }
        if (facts.keys_file != nullptr) {
            report->add_option("keys_file", std::string(facts.keys_file));
        }
        report->add_option("report", std::string(report_path));
        report->add_option("fail_on_error", facts.fail_on_error != 0);
        report->set_stopped(!facts.completed);
        // Only the low eight bits are recorded, which is what a process exit status keeps; for
        // example, 255 stays 255.
        report->set_exit_status(status & 0xFF);
        // A failed write is reported on standard error only; the exit status is left unchanged.
        if (report->write(report_path) != 0) {
            std::fprintf(stderr, "ERROR: Cannot write the JSON report to %s.\n", report_path);
        }
    }
    return status;
}
