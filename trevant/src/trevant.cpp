// The HLS validator program: command line, input modes, the walk over the
// playlists and segments, and the verdict. Every report goes to standard
// output; failures of the whole run are ORed into one value that decides
// the verdict line.
#include "trevant.h"

#include "hls_master.h"
#include "hls_packed_audio.h"
#include "hls_paths.h"
#include "hls_playlist.h"
#include "hls_timing.h"
#include "mp4_segments.h"
#include "seg_reader.h"
#include "ts_demux.h"
#include "util.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int k_version_major = 2;
constexpr int k_version_minor = 2;
constexpr int k_version_patch = 0;
constexpr const char* k_build_date = "Jul 24 2018";

// Longest zero padding of an index field: no file name can be longer.
constexpr size_t k_max_index_width = 4096;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void print_verdict(int32_t failure)
{
    report_printf("\nvalidation result: %s\n", failure != 0 ? "FAILED" : "PASSED");
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Start index value of "-s": every character that is not a decimal digit is
// reported (once per character) and makes the index 0. Values beyond the
// 32-bit range are held at its largest value.
int32_t parse_start_index(const char* value)
{
    bool bad = false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (!is_digit(*p)) {
            report_printf("ERROR: Command line parsing error.\n %s is not a integer value,Please input an integer "
                        "value for -s option, either it will start on index number 0.\n",
                        value);
            bad = true;
        }
    }
    if (bad) {
        return 0;
    }
    int64_t v = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) {
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(v);
}

// Position and length of the first index field of a template; false when
// it has none.
bool find_index_field(std::string_view name, size_t* pos, size_t* len)
{
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            continue;
        }
        size_t j = i + 1;
        while (j < name.size() && is_digit(name[j])) {
            ++j;
        }
        if (j < name.size() && name[j] == 'd') {
            *pos = i;
            *len = j + 1 - i;
            return true;
        }
    }
    return false;
}

// The record of what the master playlist promises about an audio
// rendition that belongs to a variant's audio group.
void rendition_expectations(const hls_rendition_t& r, const hls_variant_t& v, hls_expectations_t* e)
{
    if (v.codecs) {
        hls_filter_codecs(HLS_CODECS_AUDIO, *v.codecs, e->codecs);
    }
    if (r.channels) {
        e->has_channels = true;
        e->channels = *r.channels;
    }
    e->audio_elsewhere = 0;
    const hls_text_t* programs[4] = {&r.vxp_program0, &r.vxp_program1, &r.vxp_program2, &r.vxp_program3};
    for (const hls_text_t* p : programs) {
        e->has_programs = e->has_programs || p->has_value();
    }
    if (!e->has_programs) {
        return;
    }
    for (int n = 0; n < 4; ++n) {
        if (programs[n]->has_value() && hls_parse_program_attr((*programs[n])->c_str(), &e->programs[n]) != 0) {
            report_printf("WARNING: Errors had been found when got VXP-PROGRAM%d attribute.\n", n);
        }
    }
}

int run_ts_file(const hls_run_options& opt)
{
    if (starts_with(opt.input, "http://")) {
        report_printf("ERROR: Invalid segment path: %s\n", opt.input);
        report_printf("ERROR: Invalid input file path: %s\n", opt.input);
        return -1;
    }
    seg_reader_t reader{};
    if (seg_reader_open(opt.input, &reader) != 0) {
        report_printf("ERROR: Invalid input file path: %s\n", opt.input);
        return -1;
    }
    std::string base;
    if (hls_output_base_name(opt.input, &base) != 0) {
        seg_reader_close(&reader);
        return -1;
    }
    const int32_t failure =
        ts_validate_segment(&reader, opt.output_folder, base.c_str(), 1, nullptr, nullptr);
    seg_reader_close(&reader);
    print_verdict(failure);
    return 0;
}

// A numbered series of TS files named by a template. The index advances for
// every file found, validated or not, so a file that cannot be validated
// never makes the series loop on one name.
int run_ts_series(const hls_run_options& opt)
{
    int32_t failure = 0;
    int64_t processed = 0;
    ts_segment_timing_t previous;
    ts_segment_timing_t current;
    ts_segment_timing_clear(&previous);
    std::string base;
    for (int64_t n = 0;; ++n) {
        const std::string name = hls_format_index_name(opt.input, static_cast<int64_t>(opt.start_index) + n);
        FILE* probe = std::fopen(name.c_str(), "rb");
        if (probe == nullptr) {
            break;
        }
        std::fclose(probe);
        // Output files of the whole series are named after the template.
        if (hls_output_base_name(opt.input, &base) != 0) {
            print_verdict(failure);
            return 0;
        }
        ts_segment_timing_clear(&current);
        if (starts_with(name, "http://")) {
            report_printf("ERROR: Invalid segment path: %s\n", name.c_str());
        } else {
            seg_reader_t reader{};
            if (seg_reader_open(name.c_str(), &reader) == 0) {
                const int r = ts_validate_segment(&reader, opt.output_folder, base.c_str(),
                                                  processed == 0 ? 1 : 0, nullptr, &current);
                ++processed;
                failure |= r;
                // Timing against the previous file: reported only, the
                // failure value of the series stays as it is.
                if (failure == 0 && previous.video_start != -1) {
                    hls_check_av_timing(&current, &previous, 1);
                }
                seg_reader_close(&reader);
            }
        }
        previous = current;
    }
    if (processed == 0) {
        report_printf("ERROR: No matching files have been found which follow the rules of the template:%s\n",
                    opt.input);
        return -1;
    }
    print_verdict(failure);
    return 0;
}

int run_playlist(const hls_run_options& opt)
{
    hls_playlist_t pl;
    if (hls_playlist_parse(opt.input, &pl) != 0) {
        return -1;
    }
    int32_t failure = 0;
    if (pl.kind == HLS_PLAYLIST_MEDIA) {
        hls_playlist_free(&pl);
        std::string base;
        if (hls_output_base_name(opt.input, &base) != 0) {
            failure = -1;
        } else {
            hls_validate_media_playlist(opt.input, base.c_str(), opt.output_folder, nullptr,
                                        &failure);
        }
        print_verdict(failure);
        return 0;
    }

    failure = hls_check_master(&pl);
    std::string base;
    // Audio renditions, each with the first variant of its audio group.
    for (const hls_rendition_t& r : pl.renditions) {
        if (!r.validate || pl.variants.empty()) {
            continue;
        }
        if (!r.type || *r.type != "AUDIO" || !r.group_id || !r.uri || hls_output_base_name(*r.uri, &base) != 0) {
            continue;
        }
        const hls_variant_t* variant = nullptr;
        for (const hls_variant_t& v : pl.variants) {
            if (v.audio && *v.audio == *r.group_id) {
                variant = &v;
                break;
            }
        }
        if (variant == nullptr) {
            continue;
        }
        hls_expectations_t e;
        rendition_expectations(r, *variant, &e);
        hls_validate_media_playlist(r.uri->c_str(), base.c_str(), opt.output_folder, &e, &failure);
    }
    // Variants; their audio is elsewhere when a validated rendition carries
    // their audio group.
    for (const hls_variant_t& v : pl.variants) {
        if (!v.validate || !v.uri || hls_output_base_name(*v.uri, &base) != 0) {
            continue;
        }
        bool audio_elsewhere = false;
        for (const hls_rendition_t& r : pl.renditions) {
            audio_elsewhere = audio_elsewhere || (r.validate && r.group_id && v.audio && *r.group_id == *v.audio);
        }
        hls_expectations_t e;
        if (audio_elsewhere) {
            if (v.codecs) {
                hls_filter_codecs(HLS_CODECS_VIDEO, *v.codecs, e.codecs);
            }
            e.audio_elsewhere = 1;
        } else {
            e.codecs = v.codecs.value_or(std::string());
            e.audio_elsewhere = 0;
        }
        hls_validate_media_playlist(v.uri->c_str(), base.c_str(), opt.output_folder, &e, &failure);
    }
    hls_playlist_free(&pl);
    print_verdict(failure);
    return 0;
}

}  // namespace

void hls_print_banner()
{
    report_printf("*** HLS stream validator tool ***\n");
    report_printf("*** Version %d.%d.%d ***\n*** built on %s ***\n", k_version_major, k_version_minor,
                k_version_patch, k_build_date);
}

void hls_print_help()
{
    hls_print_banner();
    report_printf(
        "\n"
        "This tool validates that playlist files, segment files and ID3 streams conform to HTTP Live Streaming "
        "and the Velor Redurur Idov or Velor AC-4 specs.\n"
        "This tool supports local playlist file or MPEG-2 TS only. \n"
        "\n"
        "Usage:\n"
        "   trevant -i <local_input_playlist_filename_or_local_input_ts> -o <output_directory>\n"
        "\n"
        "Option description:\n"
        "   -h   Displays help information\n"
        "   -i   Specifies the input playlist file or MPEG-2 TS files\n"
        "   -o   Sets the output folder path\n"
        "   -s   Specifies the beginning index segment for validation\n"
        "   -v   Prints version information\n"
        "\n"
        "Examples:\n"
        "1. Parse the playlists, demultiplex and validate the segments, and write the demultiplexed audio and "
        "video to the folder tmp:\n"
        "   trevant -i input.m3u8 -o tmp\n"
        "2. Validate all numbered segment files from input_0.ts on:\n"
        "   trevant -i input_%%d.ts -o tmp\n"
        "3. Validate the numbered segment files starting from input_2.ts:\n"
        "   trevant -i input_%%d.ts -s 2 -o tmp\n"
        "4. Validate numbered segment files whose index numbers have x digits:\n"
        "   trevant -i input_%%0[x]d.ts -o tmp\n"
        "   For example, for input_0000.ts, input_0001.ts and so on:\n"
        "   trevant -i input_%%04d.ts -o tmp\n");
    report_printf("\n");
}

int32_t hls_parse_command_line(int argc, const char* const* argv, hls_run_options* options)
{
    *options = hls_run_options{};
    for (int i = 1; i < argc; i += 2) {
        const char* sw = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(sw, "-i") == 0) {
            options->input = value;
        } else if (std::strcmp(sw, "-o") == 0) {
            options->output_folder = value;
        } else if (std::strcmp(sw, "-s") == 0) {
            if (value == nullptr) {
                report_printf("Error: -s needs an argument\n");
                return -1;
            }
            options->start_index = parse_start_index(value);
            options->start_index_given = 1;
        } else if (std::strcmp(sw, "-v") == 0) {
            hls_print_banner();
            return 0;
        } else if (std::strcmp(sw, "-h") == 0) {
            hls_print_help();
            return 0;
        } else {
            report_printf("ERROR: unsupport parameters(%s). Need -i and -o options.\n", sw);
            return -1;
        }
    }
    if (options->input == nullptr) {
        report_printf("ERROR: Command line parsing error.\nERROR: You must specify -i at least.\n");
        return -1;
    }
    const char* dot = std::strrchr(options->input, '.');
    if (dot == nullptr) {
        return 0;
    }
    if (std::strcmp(dot, ".m3u8") == 0 || std::strcmp(dot, ".m3u") == 0) {
        if (options->start_index_given) {
            report_printf("WARNING: Input file is HLS, -s option will be skipped.\n");
        }
        options->mode = HLS_INPUT_PLAYLIST;
    } else if (std::strcmp(dot, ".ts") == 0 || std::strcmp(dot, ".trp") == 0) {
        options->mode = hls_has_index_field(options->input) ? HLS_INPUT_TS_SERIES : HLS_INPUT_TS_FILE;
        if (!options->start_index_given) {
            options->start_index = 0;
        }
    }
    return 0;
}

bool hls_has_index_field(const char* name)
{
    size_t pos = 0;
    size_t len = 0;
    return name != nullptr && find_index_field(name, &pos, &len);
}

std::string hls_format_index_name(const std::string& name, int64_t index)
{
    size_t pos = 0;
    size_t len = 0;
    if (!find_index_field(name, &pos, &len)) {
        return name;
    }
    size_t width = 0;
    for (size_t i = pos + 1; i + 1 < pos + len; ++i) {
        width = std::min(k_max_index_width, width * 10 + static_cast<size_t>(name[i] - '0'));
    }
    std::string number = std::to_string(index);
    if (number.size() < width) {
        number.insert(0, width - number.size(), '0');
    }
    return name.substr(0, pos) + number + name.substr(pos + len);
}

int32_t hls_make_output_folder(const char* path)
{
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    const std::string p(path);
    int32_t kept = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/') {
            continue;
        }
        const std::string prefix = p.substr(0, i);
        if (!path_exists(prefix)) {
            kept = ::mkdir(prefix.c_str(), 0777) == 0 ? 0 : -1;
        }
    }
    // A file in the place of the folder is no output folder.
    if (is_directory(p)) {
        return kept;
    }
    return ::mkdir(p.c_str(), 0777) == 0 ? 0 : -1;
}

int32_t hls_probe_file(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        report_printf("ERROR: Invalid file path: %s\n", path);
        return -1;
    }
    uint8_t b[8] = {0};
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    if (n >= 1 && b[0] == 0x47) {
        return HLS_FILE_TS;
    }
    if (n >= 4 && std::memcmp(b, "#M3U", 4) == 0) {
        return HLS_FILE_PLAYLIST;
    }
    if (n >= 3 && std::memcmp(b, "ID3", 3) == 0) {
        return HLS_FILE_PACKED_AUDIO;
    }
    if (n >= 8 && (std::memcmp(b + 4, "ftyp", 4) == 0 || std::memcmp(b + 4, "styp", 4) == 0 ||
                   std::memcmp(b + 4, "moof", 4) == 0)) {
        return HLS_FILE_MP4;
    }
    return -1;
}

void hls_validate_media_playlist(const char* playlist_path, const char* base_name, const char* output_folder,
                                 const hls_expectations_t* expectations, int32_t* failure)
{
    report_printf("------------------------------------------------\n%s:\n", playlist_path);
    hls_playlist_t pl;
    if (hls_playlist_parse(playlist_path, &pl) != 0) {
        *failure = -1;
        report_printf("%s has been verified.\n", playlist_path);
        return;
    }
    seg_reader_t reader{};
    ts_segment_timing_t previous;
    ts_segment_timing_t current;
    ts_segment_timing_clear(&previous);
    mp4_presentation_t* presentation = nullptr;
    // Output files are created by the first segment handed to a validator
    // and appended to by the later ones. (A playlist that opens with a
    // discontinuity or an unreadable segment must still start its files
    // afresh rather than append to the files of an earlier run.)
    bool first = true;
    std::string init_base;

    for (const hls_segment_t& seg : pl.segments) {
        if (seg.kind == HLS_SEG_DISCONTINUITY) {
            report_printf("#EXT-X-DISCONTINUITY\n");
            seg_reader_close(&reader);
            continue;
        }
        if (seg.kind == HLS_SEG_END) {
            mp4_presentation_free(presentation);
            presentation = nullptr;
            seg_reader_close(&reader);
            continue;
        }
        if (seg.kind != HLS_SEG_MEDIA && seg.kind != HLS_SEG_MEDIA_RANGE && seg.kind != HLS_SEG_INIT) {
            continue;
        }
        if (!seg.uri) {
            continue;
        }
        const char* uri = seg.uri->c_str();
        if (reader.file && reader.path == *seg.uri) {
            // The same file again: read it once more from its first byte.
            reader.ranged = 0;
            reader.range_offset = 0;
            reader.range_remaining = 0;
            reader.position = 0;
            seg_reader_reload(&reader);
        } else {
            seg_reader_close(&reader);
            if (starts_with(*seg.uri, "http://")) {
                report_printf("ERROR: Invalid segment path: %s\n", uri);
                continue;
            }
            if (seg_reader_open(uri, &reader) != 0) {
                continue;
            }
        }
        const int32_t kind = hls_probe_file(uri);
        const int32_t first_segment = first ? 1 : 0;
        switch (kind) {
        case HLS_FILE_TS: {
            ts_segment_timing_clear(&current);
            *failure |= ts_validate_segment(&reader, output_folder, base_name, first_segment, expectations, &current);
            if (previous.video_start != -1 && hls_check_av_timing(&current, &previous, 0) != 0) {
                *failure = -1;
            }
            previous = current;
            first = false;
            break;
        }
        case HLS_FILE_MP4:
            if (seg.kind == HLS_SEG_INIT) {
                mp4_presentation_free(presentation);
                if (hls_output_base_name(uri, &init_base) != 0) {
                    // An init section named without an extension: its file name.
                    const size_t slash = seg.uri->find_last_of("/\\");
                    init_base = safe_output_name(slash == std::string::npos ? *seg.uri : seg.uri->substr(slash + 1));
                }
                presentation =
                    mp4_presentation_for_init(output_folder, base_name, init_base.c_str(), expectations, failure);
            }
            *failure |= hls_validate_fmp4_segment(&reader, &seg, presentation);
            first = false;
            break;
        case HLS_FILE_PACKED_AUDIO:
            *failure |= hls_validate_packed_audio(&reader, &seg, output_folder, base_name, first_segment,
                                                  expectations);
            first = false;
            break;
        default:
            *failure = -1;
            break;
        }
    }
    seg_reader_close(&reader);
    mp4_presentation_free(presentation);
    hls_playlist_free(&pl);
    report_printf("%s has been verified.\n", playlist_path);
}

int hls_main(int argc, const char* const* argv)
{
    if (argc <= 1) {
        hls_print_help();
        return 0;
    }
    hls_run_options opt;
    if (hls_parse_command_line(argc, argv, &opt) != 0) {
        hls_print_help();
        return -1;
    }
    if (opt.input == nullptr) {
        return 0;
    }
    if (opt.output_folder != nullptr && hls_make_output_folder(opt.output_folder) != 0) {
        report_printf("ERROR: create output folider (%s) failed.\n", opt.output_folder);
        return -1;
    }
    switch (opt.mode) {
    case HLS_INPUT_PLAYLIST:
        return run_playlist(opt);
    case HLS_INPUT_TS_SERIES:
        return run_ts_series(opt);
    case HLS_INPUT_TS_FILE:
        return run_ts_file(opt);
    default:
        report_printf("ERROR: Invalid input file path: %s\n", opt.input);
        return -1;
    }
}
