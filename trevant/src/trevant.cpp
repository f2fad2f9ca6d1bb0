// The HLS validator program: command line, input modes, the walk over the
// playlists and segments, and the verdict. Every report goes to standard
// output; failures of the whole run are ORed into one value that decides
// the verdict line.
#include "trevant.h"

#include "hls_declared.h"
#include "hls_iframes.h"
#include "hls_master.h"
#include "hls_packed_audio.h"
#include "hls_paths.h"
#include "hls_playlist.h"
#include "hls_timing.h"
#include "mp4_segments.h"
#include "seg_reader.h"
#include "ts_demux.h"
#include "decrypt_aes.h"
#include "http_fetch.h"
#include "key_list.h"
#include "url.h"
#include "util.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

// What the media playlists of one run share.
struct hls_walk_state {
    uint64_t validated = 0;  // segments handed to a validator
    std::map<std::string, std::vector<uint8_t>> keys;  // AES-128 keys read, by URI
    std::unique_ptr<http_fetcher> http;  // for keys named by http:// and https:// URIs
    const std::vector<player_key_t>* content_keys = nullptr;  // --keys and --keys-file, for fragmented MP4
};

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

// The run-wide outcome the entry hands back: the accumulated failure value
// of a run that reached its verdict, and whether anything was validated.
struct run_outcome {
    int32_t failure = 0;
    bool not_validated = false;
};

// The verdict line. A run that validated no segment says so, unless the
// master playlist's own checks failed.
void print_verdict(int32_t failure, run_outcome* outcome, bool validated_any = true, bool master_failed = false)
{
    outcome->failure = failure;
    outcome->not_validated = !validated_any && !master_failed;
    report_printf("\nvalidation result: %s\n",
                  outcome->not_validated ? "NOT VALIDATED" : (failure != 0 ? "FAILED" : "PASSED"));
}

// Report entries. An entry pointer stays valid only until the next entry
// begins, so the walk keeps the index of an entry it returns to.
report_stream* begin_entry(run_report* report, const std::string& id, const char* kind)
{
    if (report == nullptr) {
        return nullptr;
    }
    report_stream& s = report->begin_stream(id);
    s.set("kind", std::string(kind));
    return &s;
}

void set_verdict(report_stream* entry, int32_t failure)
{
    if (entry != nullptr) {
        entry->verdict = failure != 0 ? "FAILED" : "PASS";
    }
}

void set_not_checked(report_stream* entry, const char* reason)
{
    if (entry != nullptr) {
        entry->checked = false;
        entry->not_checked_reason = reason;
    }
}

// An entry that was not validated: no verdict of PASS or FAILED can be
// given for it.
void set_not_validated(report_stream* entry, const char* reason)
{
    if (entry != nullptr) {
        set_not_checked(entry, reason);
        entry->verdict = "NOT VALIDATED";
    }
}

bool has_error_finding(const report_stream* entry)
{
    if (entry == nullptr) {
        return true;
    }
    for (const finding& f : entry->findings) {
        if (f.severity == finding_severity::error) {
            return true;
        }
    }
    return false;
}

// A decimal attribute value as a number; false when the text is not one.
bool decimal_value(std::string_view text, int64_t* value)
{
    if (text.empty() || text.size() > 18) {
        return false;
    }
    int64_t v = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

void set_text(report_properties& p, const char* key, const hls_text_t& value)
{
    if (value) {
        report_set(p, key, *value);
    }
}

void set_number_or_text(report_properties& p, const char* key, const hls_text_t& value)
{
    int64_t n = 0;
    if (value && decimal_value(*value, &n)) {
        report_set(p, key, n);
    } else {
        set_text(p, key, value);
    }
}

// What the master playlist says about a variant: bit rates, codecs,
// picture size, frame rate and its groups.
void variant_attributes(const hls_variant_t& v, report_properties& p)
{
    set_number_or_text(p, "bandwidth", v.bandwidth);
    set_number_or_text(p, "average_bandwidth", v.average_bandwidth);
    set_text(p, "codecs", v.codecs);
    if (v.resolution) {
        const size_t x = v.resolution->find('x');
        int64_t w = 0;
        int64_t h = 0;
        if (x != std::string::npos && decimal_value(std::string_view(*v.resolution).substr(0, x), &w) &&
            decimal_value(std::string_view(*v.resolution).substr(x + 1), &h)) {
            report_set(p, "width", w);
            report_set(p, "height", h);
        } else {
            report_set(p, "resolution", *v.resolution);
        }
    }
    set_text(p, "frame_rate", v.frame_rate);
    set_text(p, "audio_group", v.audio);
    set_text(p, "video_group", v.video);
}

// What the master playlist says about an audio rendition.
void rendition_attributes(const hls_rendition_t& r, report_properties& p)
{
    set_text(p, "type", r.type);
    set_text(p, "group_id", r.group_id);
    set_text(p, "name", r.name);
    set_text(p, "language", r.language);
    set_number_or_text(p, "channels", r.channels);
    set_text(p, "vxp_program0", r.vxp_program0);
    set_text(p, "vxp_program1", r.vxp_program1);
    set_text(p, "vxp_program2", r.vxp_program2);
    set_text(p, "vxp_program3", r.vxp_program3);
}

// Properties of a segment record: its place in the playlist, duration,
// byte range and the bit rate its size and duration give.
void segment_record_properties(report_stream* entry, const char* playlist, size_t index, const hls_segment_t& seg)
{
    if (entry == nullptr) {
        return;
    }
    if (playlist != nullptr) {
        entry->set("playlist", std::string(playlist));
    }
    entry->set("index", static_cast<int64_t>(index));
    if (seg.kind == HLS_SEG_INIT) {
        entry->set("init", true);
    }
    set_text(entry->properties, "duration", seg.duration);
    if (seg.byte_range) {
        std::string range = seg.byte_range->length.value_or(std::string());
        if (seg.byte_range->offset) {
            range += "@" + *seg.byte_range->offset;
        }
        entry->set("byte_range", range);
    }
}

// Bytes of a segment: its byte range's length, else the size of its file;
// -1 when neither can be told.
int64_t segment_bytes(const hls_segment_t* seg, const std::string& path)
{
    struct stat st;
    int64_t bytes = -1;
    if (seg != nullptr && seg->byte_range && seg->byte_range->length) {
        decimal_value(*seg->byte_range->length, &bytes);
    } else if (::stat(path.c_str(), &st) == 0) {
        bytes = static_cast<int64_t>(st.st_size);
    }
    return bytes;
}

void segment_size_properties(report_stream* entry, const hls_segment_t* seg, const std::string& path)
{
    if (entry == nullptr) {
        return;
    }
    const int64_t bytes = segment_bytes(seg, path);
    if (bytes < 0) {
        return;
    }
    entry->set("bytes", bytes);
    // Bit rate from the #EXTINF duration, read as seconds with a fraction.
    if (seg != nullptr && seg->duration) {
        const double seconds = std::strtod(seg->duration->c_str(), nullptr);
        if (seconds > 0.001 && seconds < 1e7) {
            entry->set("bit_rate", static_cast<int64_t>(static_cast<double>(bytes) * 8.0 / seconds + 0.5));
        }
    }
}

const char* container_name(int32_t kind)
{
    switch (kind) {
    case HLS_FILE_TS: return "ts";
    case HLS_FILE_MP4: return "fmp4";
    case HLS_FILE_PACKED_AUDIO: return "packed_audio";
    case HLS_FILE_PLAYLIST: return "playlist";
    default: return "unknown";
    }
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

// The key list of --keys and then of --keys-file. 0, or -1 after an
// "ERROR:" line that shows the list with its key digits masked.
int32_t read_content_keys(hls_run_options* options)
{
    std::string list = options->keys != nullptr ? options->keys : "";
    if (options->keys_file != nullptr) {
        std::string file_keys;
        if (!key_list_read_file(options->keys_file, &file_keys)) {
            report_printf("ERROR: Cannot read the keys file %s.\n", options->keys_file);
            return -1;
        }
        if (!list.empty() && !file_keys.empty()) {
            list += ',';
        }
        list += file_keys;
    }
    options->content_keys.clear();
    const key_list_result_t r = key_list_parse(list.c_str(), &options->content_keys);
    if (r.error == KEY_LIST_OK) {
        return 0;
    }
    options->content_keys.clear();
    const size_t at = r.offset + 1;  // characters counted from 1
    std::string why;
    switch (r.error) {
    case KEY_LIST_COMMA_EXPECTED:
        why = "',' expected at character " + std::to_string(at);
        break;
    case KEY_LIST_PREMATURE_END:
        why = "the entry at character " + std::to_string(at) + " is shorter than 32 hex digits, ':' and 32 hex digits";
        break;
    case KEY_LIST_COLON_EXPECTED:
        why = "':' expected after the 32 digits of the key ID at character " + std::to_string(at);
        break;
    default:
        why = "character " + std::to_string(at) + " is not a hex digit";
        break;
    }
    report_printf("ERROR: The decryption keys '%s' cannot be read: %s.\n", key_list_masked(list.c_str()).c_str(),
                  why.c_str());
    return -1;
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

int run_ts_file(const hls_run_options& opt, run_report* report, run_outcome* outcome)
{
    findings_place().stream = opt.input;
    findings_place().segment = opt.input;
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
    report_stream* entry = begin_entry(report, opt.input, "segment");
    if (entry != nullptr) {
        entry->set("container", std::string("ts"));
        segment_size_properties(entry, nullptr, opt.input);
    }
    const int32_t failure =
        ts_validate_segment(&reader, opt.output_folder, base.c_str(), 1, nullptr, nullptr, entry);
    set_verdict(entry, failure);
    seg_reader_close(&reader);
    if (report != nullptr) {
        report->end_stream();
    }
    print_verdict(failure, outcome);
    return 0;
}

// A numbered series of TS files named by a template. The index advances for
// every file found, validated or not, so a file that cannot be validated
// never makes the series loop on one name.
int run_ts_series(const hls_run_options& opt, run_report* report, run_outcome* outcome)
{
    findings_place().stream = opt.input;
    int32_t failure = 0;
    int64_t processed = 0;
    ts_segment_timing_t previous;
    ts_segment_timing_t current;
    ts_segment_timing_clear(&previous);
    std::string base;
    // The files of a series are the segments of one stream: PAT and PMT
    // first, continuity counters carried from file to file.
    std::unique_ptr<ts_cc_carry_t> carry(new ts_cc_carry_t);
    ts_segment_playlist_t series;
    series.options.hls_segment = true;
    series.carry = carry.get();
    for (int64_t n = 0;; ++n) {
        const std::string name = hls_format_index_name(opt.input, static_cast<int64_t>(opt.start_index) + n);
        FILE* probe = std::fopen(name.c_str(), "rb");
        if (probe == nullptr) {
            break;
        }
        std::fclose(probe);
        // Output files of the whole series are named after the template.
        if (hls_output_base_name(opt.input, &base) != 0) {
            print_verdict(failure, outcome);
            return 0;
        }
        ts_segment_timing_clear(&current);
        report_stream* entry = begin_entry(report, name, "segment");
        if (entry != nullptr) {
            entry->set("index", static_cast<int64_t>(opt.start_index) + n);
            entry->set("container", std::string("ts"));
            segment_size_properties(entry, nullptr, name);
        }
        findings_place().segment = name;
        if (starts_with(name, "http://")) {
            report_printf("ERROR: Invalid segment path: %s\n", name.c_str());
            set_not_checked(entry, "not a local file");
        } else {
            seg_reader_t reader{};
            if (seg_reader_open(name.c_str(), &reader) != 0) {
                set_not_checked(entry, "cannot be opened");
            } else {
                const int r = ts_validate_segment(&reader, opt.output_folder, base.c_str(),
                                                  processed == 0 ? 1 : 0, nullptr, &current, entry, &series);
                set_verdict(entry, r);
                ++processed;
                failure |= r;
                // Timing against the previous file: an offset that
                // drifts fails the series as it fails a playlist.
                if (failure == 0 && previous.video_start != -1 && hls_check_av_timing(&current, &previous, 1) != 0) {
                    failure = -1;
                    set_verdict(entry, -1);
                }
                seg_reader_close(&reader);
            }
        }
        previous = current;
    }
    findings_place().segment.clear();
    if (report != nullptr) {
        report->end_stream();
    }
    if (processed == 0) {
        report_printf("ERROR: No matching files have been found which follow the rules of the template:%s\n",
                      opt.input);
        return -1;
    }
    print_verdict(failure, outcome);
    return 0;
}

int run_playlist(const hls_run_options& opt, run_report* report, run_outcome* outcome)
{
    findings_place().stream = opt.input;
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
            report_stream* entry = begin_entry(report, opt.input, "media_playlist");
            set_not_checked(entry, "its name has no extension to name the output files after");
            set_verdict(entry, failure);
        }
        hls_walk_state state;
        state.content_keys = &opt.content_keys;
        if (failure == 0) {
            hls_validate_media_playlist(opt.input, base.c_str(), opt.output_folder, nullptr, &failure, report, {},
                                        &state);
        }
        if (report != nullptr) {
            report->end_stream();
        }
        print_verdict(failure, outcome, state.validated > 0);
        return 0;
    }

    report_stream* master = begin_entry(report, opt.input, "master_playlist");
    if (master != nullptr) {
        master->set("variants", static_cast<int64_t>(pl.variants.size()));
        master->set("iframe_variants", static_cast<int64_t>(pl.iframe_variants.size()));
        master->set("renditions", static_cast<int64_t>(pl.renditions.size()));
        set_text(master->properties, "version", pl.version);
    }
    failure = hls_check_master(&pl);
    const bool master_failed = failure != 0;
    set_verdict(master, failure);

    // The media playlists to validate, in order: audio renditions (each
    // with the first variant of its audio group), variants, I-frame
    // variants.
    struct media_job {
        std::string uri;
        std::string base;
        std::string suffix;  // added to base when another job has the same name
        hls_expectations_t expectations;
        report_properties attributes;
        std::string rendition_stream;  // findings of the expectations go to the rendition's playlist
        // An audio rendition: its GROUP-ID. A variant whose audio is
        // elsewhere: its AUDIO group, whose measured rates add to its own.
        std::string audio_group;
        bool rendition = false;
    };
    std::vector<media_job> jobs;
    std::string base;
    for (size_t ri = 0; ri < pl.renditions.size(); ++ri) {
        const hls_rendition_t& r = pl.renditions[ri];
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
        media_job job;
        job.uri = *r.uri;
        job.base = base;
        job.suffix = "_rendition" + std::to_string(ri);
        job.rendition_stream = *r.uri;
        rendition_attributes(r, job.attributes);
        // A VXP_PROGRAM value that cannot be read is the run's finding, at
        // the rendition's playlist.
        if (report != nullptr) {
            report->end_stream();
        }
        findings_place().stream = *r.uri;
        rendition_expectations(r, *variant, &job.expectations);
        job.expectations.independent_segments = pl.independent_segments != 0;
        job.audio_group = *r.group_id;
        job.rendition = true;
        jobs.push_back(std::move(job));
    }
    // Variants; their audio is elsewhere when a validated rendition carries
    // their audio group.
    for (size_t vi = 0; vi < pl.variants.size(); ++vi) {
        const hls_variant_t& v = pl.variants[vi];
        if (!v.validate || !v.uri || hls_output_base_name(*v.uri, &base) != 0) {
            continue;
        }
        bool audio_elsewhere = false;
        for (const hls_rendition_t& r : pl.renditions) {
            audio_elsewhere = audio_elsewhere || (r.validate && r.group_id && v.audio && *r.group_id == *v.audio);
        }
        media_job job;
        job.uri = *v.uri;
        job.base = base;
        job.suffix = "_variant" + std::to_string(vi);
        job.expectations.independent_segments = pl.independent_segments != 0;
        hls_declared_from_variant(v, &job.expectations);
        const std::string codecs = hls_variant_codecs(v);
        if (audio_elsewhere) {
            if (v.codecs) {
                hls_filter_codecs(HLS_CODECS_VIDEO, codecs, job.expectations.codecs);
            }
            job.expectations.audio_elsewhere = 1;
            job.audio_group = *v.audio;
        } else {
            job.expectations.codecs = codecs;
            job.expectations.audio_elsewhere = 0;
        }
        variant_attributes(v, job.attributes);
        jobs.push_back(std::move(job));
    }
    for (size_t fi = 0; fi < pl.iframe_variants.size(); ++fi) {
        const hls_variant_t& v = pl.iframe_variants[fi];
        if (!v.validate || !v.uri || hls_output_base_name(*v.uri, &base) != 0) {
            continue;
        }
        media_job job;
        job.uri = *v.uri;
        job.base = base;
        job.suffix = "_iframe" + std::to_string(fi);
        job.expectations.independent_segments = pl.independent_segments != 0;
        hls_declared_from_variant(v, &job.expectations);
        hls_filter_codecs(HLS_CODECS_VIDEO, hls_variant_codecs(v), job.expectations.codecs);
        job.expectations.audio_elsewhere = 1;
        variant_attributes(v, job.attributes);
        report_set(job.attributes, "iframe_variant", true);
        jobs.push_back(std::move(job));
    }
    // Output names: a playlist whose name another one has already taken is
    // told apart by its place in the master playlist; the others keep
    // their names.
    std::set<std::string> taken;
    for (media_job& job : jobs) {
        if (!taken.insert(job.base).second) {
            std::string unique = job.base + job.suffix;
            while (!taken.insert(unique).second) {
                unique += "_";
            }
            job.base = unique;
        }
    }
    hls_walk_state state;
    state.content_keys = &opt.content_keys;
    // Measured bit rates of the audio renditions by GROUP-ID: the largest
    // of each group plays with the variants of the group (the renditions
    // come first).
    std::map<std::string, hls_playlist_rates_t> audio_rates;
    for (media_job& job : jobs) {
        if (!job.rendition && !job.audio_group.empty()) {
            if (const auto it = audio_rates.find(job.audio_group); it != audio_rates.end()) {
                job.expectations.audio_peak_bit_rate = std::max<int64_t>(it->second.peak, 0);
                job.expectations.audio_average_bit_rate = std::max<int64_t>(it->second.average, 0);
            }
        }
        hls_playlist_rates_t rates;
        hls_validate_media_playlist(job.uri.c_str(), job.base.c_str(), opt.output_folder, &job.expectations,
                                    &failure, report, job.attributes, &state, &rates);
        if (job.rendition) {
            hls_playlist_rates_t& group = audio_rates[job.audio_group];
            group.peak = std::max(group.peak, rates.peak);
            group.average = std::max(group.average, rates.average);
        }
    }
    hls_playlist_free(&pl);
    if (report != nullptr) {
        report->end_stream();
    }
    findings_place().stream = opt.input;
    print_verdict(failure, outcome, state.validated > 0, master_failed);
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
        "   -e   Exits with status 65 when the validation result is FAILED\n"
        "   -h   Displays help information\n"
        "   -i   Specifies the input playlist file or MPEG-2 TS files\n"
        "   -j   Writes the results as a JSON report to the file (- for standard output)\n"
        "   -o   Sets the output folder path\n"
        "   -s   Specifies the beginning index segment for validation\n"
        "   -v   Prints version information\n"
        "   --keys KID:KEY[,KID:KEY...]\n"
        "        Decryption keys of cenc and cbcs fragmented MP4 segments: 32 hex digits of key ID, ':', 32 hex "
        "digits of key\n"
        "   --keys-file FILE\n"
        "        Reads the decryption keys, written as for --keys, from a file (keeps them out of the process "
        "list)\n"
        "\n"
        "Segment durations:\n"
        "   The duration a segment's timestamps give must match its #EXTINF within %.1f s or\n"
        "   %.0f %% of the #EXTINF, whichever is larger.\n"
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
        "   trevant -i input_%%04d.ts -o tmp\n",
        HLS_EXTINF_TOLERANCE_SECONDS, HLS_EXTINF_TOLERANCE_SHARE * 100.0);
    report_printf("\n");
}

int32_t hls_parse_command_line(int argc, const char* const* argv, hls_run_options* options)
{
    *options = hls_run_options{};
    for (int i = 1; i < argc; i += 2) {
        const char* sw = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(sw, "-e") == 0) {
            // A switch without a value: the walk goes on at the next argument.
            options->fail_status = 1;
            --i;
        } else if (std::strcmp(sw, "-j") == 0) {
            if (value == nullptr) {
                report_printf("ERROR: -j needs an argument\n");
                return -1;
            }
            options->report_path = value;
        } else if (std::strcmp(sw, "--keys") == 0 || std::strcmp(sw, "--keys-file") == 0) {
            if (value == nullptr) {
                report_printf("ERROR: %s needs an argument\n", sw);
                return -1;
            }
            (std::strcmp(sw, "--keys") == 0 ? options->keys : options->keys_file) = value;
        } else if (std::strcmp(sw, "-i") == 0) {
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
    if (read_content_keys(options) != 0) {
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

const char* hls_report_path(int argc, const char* const* argv)
{
    const char* path = nullptr;
    for (int i = 1; i < argc; i += 2) {
        const char* sw = argv[i];
        if (std::strcmp(sw, "-e") == 0) {
            --i;
        } else if (std::strcmp(sw, "-j") == 0) {
            if (i + 1 >= argc) {
                return nullptr;
            }
            path = argv[i + 1];
        } else if (std::strcmp(sw, "--keys") == 0 || std::strcmp(sw, "--keys-file") == 0) {
            if (i + 1 >= argc) {
                break;
            }
        } else if (std::strcmp(sw, "-i") != 0 && std::strcmp(sw, "-o") != 0 && std::strcmp(sw, "-s") != 0) {
            break;  // -v, -h or a switch that ends the walk
        } else if (std::strcmp(sw, "-s") == 0 && i + 1 >= argc) {
            break;
        }
    }
    return path;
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
    return hls_probe_bytes(b, n);
}

int32_t hls_probe_bytes(const uint8_t* b, size_t n)
{
    if (b == nullptr) {
        return -1;
    }
    if (n >= 1 && b[0] == 0x47) {
        return HLS_FILE_TS;
    }
    if (n >= 4 && std::memcmp(b, "#M3U", 4) == 0) {
        return HLS_FILE_PLAYLIST;
    }
    if (n >= 3 && std::memcmp(b, "ID3", 3) == 0) {
        return HLS_FILE_PACKED_AUDIO;
    }
    // ISO/IEC 14496-12 and 23000-19: a media segment may open with its
    // type, an index, an event message or a producer reference time.
    static const char* const k_first_boxes[] = {"ftyp", "styp", "moof", "sidx", "emsg", "prft"};
    for (const char* box : k_first_boxes) {
        if (n >= 8 && std::memcmp(b + 4, box, 4) == 0) {
            return HLS_FILE_MP4;
        }
    }
    return -1;
}

namespace {

// Longest file read whole into memory for decryption.
constexpr uint64_t k_max_decrypted_bytes = uint64_t(1) << 30;

// Reads length bytes from offset (length -1: to the end) of a local file.
bool read_file_bytes(const std::string& path, uint64_t offset, int64_t length, std::vector<uint8_t>* out,
                     std::string* why)
{
    std::unique_ptr<FILE, seg_reader_file_closer> f(std::fopen(path.c_str(), "rb"));
    struct stat st;
    if (!f || ::fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "it cannot be opened";
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t want = length < 0 ? (offset <= size ? size - offset : 0) : static_cast<uint64_t>(length);
    if (offset > size || want > size - offset) {
        *why = "its byte range lies outside the file";
        return false;
    }
    if (want > k_max_decrypted_bytes) {
        *why = "it is too large to be decrypted in memory";
        return false;
    }
    out->resize(want);
    if (fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(out->data(), 1, want, f.get()) != want) {
        *why = "it cannot be read";
        return false;
    }
    return true;
}

// The 16-byte key of an AES-128 #EXT-X-KEY (RFC 8216 section 5.1): a local
// file, or an http:// or https:// resource fetched through the HTTP
// connection. Each key is read once per run. False after an "ERROR:" line.
bool load_key(const hls_key_t& key, const char* segment, hls_walk_state& st, const uint8_t** out)
{
    if (!key.uri) {
        report_printf("ERROR: The #EXT-X-KEY of %s has no URI; the segment cannot be decrypted.\n", segment);
        return false;
    }
    const std::string& uri = *key.uri;
    auto cached = st.keys.find(uri);
    if (cached == st.keys.end()) {
        std::vector<uint8_t> bytes;
        bool read = false;
        if (starts_with(uri, "http://") || starts_with(uri, "https://")) {
            if (st.http == nullptr) {
                st.http = std::make_unique<http_fetcher>();
            }
            report_printf("HTTP GET \"%s\"\n", http_redact_url(uri).c_str());
            std::fflush(stdout);
            // A key is 16 bytes; anything much longer is no key.
            const http_result_t r = st.http->get(uri, 64);
            read = r.ok();
            if (read) {
                bytes.assign(r.body.begin(), r.body.end());
            } else {
                report_printf("ERROR: %s\n", r.message.c_str());
            }
        } else if (!starts_with(uri, "data:") && !starts_with(uri, "skd:")) {
            std::string why;
            std::error_code ec;
            read = read_file_bytes(uri, 0, -1, &bytes, &why) || (bytes.clear(), false);
        }
        if (!read) {
            report_printf("ERROR: The key %s of %s cannot be read.\n", uri.c_str(), segment);
            return false;
        }
        cached = st.keys.emplace(uri, std::move(bytes)).first;
    }
    if (cached->second.size() != 16) {
        report_printf("ERROR: The key %s of %s is %zu bytes long; AES-128 needs 16.\n", uri.c_str(), segment,
                      cached->second.size());
        return false;
    }
    *out = cached->second.data();
    return true;
}

// The IV of a segment (RFC 8216 section 5.2): the IV attribute, a 128-bit
// hexadecimal number, or else the media sequence number, big-endian in
// the low bytes. False after an "ERROR:" line.
bool segment_iv(const hls_segment_t& seg, uint8_t iv[16])
{
    std::memset(iv, 0, 16);
    if (!seg.key.iv) {
        uint64_t n = seg.sequence < 0 ? 0 : static_cast<uint64_t>(seg.sequence);
        for (int i = 15; i >= 8; --i) {
            iv[i] = static_cast<uint8_t>(n & 0xFF);
            n >>= 8;
        }
        return true;
    }
    const std::string& text = *seg.key.iv;
    bool ok = text.size() == 34 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    for (size_t i = 0; ok && i < 16; ++i) {
        const int hi = hex_digit_value(text[2 + 2 * i]);
        const int lo = hex_digit_value(text[3 + 2 * i]);
        ok = hi >= 0 && lo >= 0;
        iv[i] = static_cast<uint8_t>(ok ? hi * 16 + lo : 0);
    }
    if (!ok) {
        report_printf("ERROR: The IV %s of %s is not a 128-bit hexadecimal number (0x and 32 digits).\n",
                      text.c_str(), seg.uri ? seg.uri->c_str() : "");
    }
    return ok;
}

// The bytes of a byte-ranged segment record: offset and length as
// written; a range without an offset follows the previous range of the
// same file (RFC 8216 section 4.3.2.2).
bool record_range(const hls_segment_t& seg, std::map<std::string, uint64_t>& range_ends, uint64_t* offset,
                  int64_t* length)
{
    *offset = 0;
    *length = -1;
    if (!seg.byte_range || !seg.byte_range->length) {
        return true;
    }
    int64_t len = 0;
    int64_t off = 0;
    if (!decimal_value(*seg.byte_range->length, &len) ||
        (seg.byte_range->offset && !decimal_value(*seg.byte_range->offset, &off))) {
        return false;
    }
    if (!seg.byte_range->offset) {
        off = static_cast<int64_t>(range_ends[*seg.uri]);
    }
    range_ends[*seg.uri] = static_cast<uint64_t>(off + len);
    *offset = static_cast<uint64_t>(off);
    *length = len;
    return true;
}

enum class open_result { opened, unreadable, failed };

// The bytes of a segment record: its byte range, or the whole file.
// opened: read; failed: the range is not a range; unreadable: the file
// cannot be read (each after an "ERROR:" line).
open_result read_record(const hls_segment_t& seg, std::map<std::string, uint64_t>& range_ends,
                        std::vector<uint8_t>* bytes, uint64_t* offset)
{
    int64_t length = -1;
    if (!record_range(seg, range_ends, offset, &length)) {
        report_printf("ERROR: Invalid byte range of %s.\n", seg.uri->c_str());
        return open_result::failed;
    }
    std::string why;
    if (!read_file_bytes(*seg.uri, *offset, length, bytes, &why)) {
        report_printf("ERROR: Invalid segment path: %s\n", seg.uri->c_str());
        return open_result::unreadable;
    }
    return open_result::opened;
}

// Opens a segment encrypted with METHOD=AES-128: the whole segment (or its
// byte range) is decrypted in memory and the reader serves the clear
// bytes. unreadable: the segment or its key cannot be read; failed: the
// decryption itself fails (wrong key or damaged data).
open_result open_aes128(const hls_segment_t& seg, hls_walk_state& st, std::map<std::string, uint64_t>& range_ends,
                        seg_reader_t* reader)
{
    const char* uri = seg.uri->c_str();
    uint64_t offset = 0;
    std::vector<uint8_t> cipher;
    const open_result read = read_record(seg, range_ends, &cipher, &offset);
    if (read != open_result::opened) {
        return read;
    }
    const uint8_t* key = nullptr;
    uint8_t iv[16];
    if (!load_key(seg.key, uri, st, &key)) {
        return open_result::unreadable;
    }
    if (!segment_iv(seg, iv)) {
        return open_result::failed;
    }
    std::vector<uint8_t> plain;
    const int r = aes128_cbc_pkcs7_decrypt(key, iv, cipher.data(), cipher.size(), &plain);
    if (r == AES_CBC_BAD_LENGTH) {
        report_printf("ERROR: %s cannot be decrypted: its %zu bytes are not a whole number of AES blocks.\n", uri,
                      cipher.size());
        return open_result::failed;
    }
    if (r != AES_CBC_OK) {
        report_printf("ERROR: %s cannot be decrypted with the key %s: the padding is wrong (wrong key or IV, or "
                      "damaged data).\n",
                      uri, seg.key.uri->c_str());
        return open_result::failed;
    }
    return seg_reader_open_memory(uri, plain.data(), plain.size(), reader) == 0 ? open_result::opened
                                                                               : open_result::unreadable;
}

// True when the local file starts with a transport stream sync byte.
bool starts_with_ts(const std::string& path)
{
    std::unique_ptr<FILE, seg_reader_file_closer> f(std::fopen(path.c_str(), "rb"));
    return f && std::fgetc(f.get()) == 0x47;
}

// Opens the byte range of a transport stream I-frame segment as a segment
// of its own, after the checks of what the range must hold (RFC 8216
// sections 3.2 and 4.3.3.6). A range without a whole random-access frame,
// or without the PAT and PMT it needs, ORs -1 into *failure after its
// "ERROR:" line; the range is still validated as far as it goes.
open_result open_ts_iframe(const hls_segment_t& seg, std::map<std::string, uint64_t>& range_ends,
                           const std::vector<uint8_t>& ts_map, seg_reader_t* reader, int32_t* failure)
{
    const char* uri = seg.uri->c_str();
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    const open_result read = read_record(seg, range_ends, &bytes, &offset);
    if (read != open_result::opened) {
        return read;
    }
    const ts_iframe_range_t alone = ts_inspect_iframe_range(bytes.data(), bytes.size());
    const bool needs_map = !(alone.has_pat && alone.has_pmt);
    // Without an #EXT-X-MAP, the resource itself begins with its Media
    // Initialization Section (RFC 8216 section 4.3.3.6): the packets
    // before the range, up to 16 of them.
    std::vector<uint8_t> head;
    if (needs_map && ts_map.empty() && offset > 0) {
        std::string head_why;
        if (!read_file_bytes(*seg.uri, 0, static_cast<int64_t>(std::min<uint64_t>(offset, 16 * 188)), &head,
                             &head_why)) {
            head.clear();
        }
    }
    const std::vector<uint8_t>& psi = ts_map.empty() ? head : ts_map;
    const ts_iframe_range_t r =
        needs_map ? ts_inspect_iframe_range(bytes.data(), bytes.size(), psi.data(), psi.size()) : alone;
    if (!r.whole_packets) {
        report_printf("ERROR: The byte range %" PRIu64 "@%" PRIu64 " of %s is not a run of whole 188-byte transport "
                      "stream packets.\n",
                      static_cast<uint64_t>(bytes.size()), offset, uri);
        *failure = -1;
        return open_result::failed;
    }
    if (!r.has_pat || !r.has_pmt) {
        report_printf("ERROR: The byte range %" PRIu64 "@%" PRIu64 " of %s holds no PAT and PMT, and neither an "
                      "#EXT-X-MAP nor the start of the file gives them (RFC 8216 sections 3.2, 4.3.3.6).\n",
                      static_cast<uint64_t>(bytes.size()), offset, uri);
        *failure = -1;
    }
    if (!r.has_pmt || seg.kind == HLS_SEG_INIT) {
        // Without a PMT the video stream cannot be found; an #EXT-X-MAP
        // section holds the PAT and PMT alone.
    } else if (!r.has_video_pes) {
        report_printf("ERROR: The byte range %" PRIu64 "@%" PRIu64 " of %s holds no video frame.\n",
                      static_cast<uint64_t>(bytes.size()), offset, uri);
        *failure = -1;
    } else if (!r.random_access) {
        report_printf("ERROR: The frame in the byte range %" PRIu64 "@%" PRIu64 " of %s is not a random-access "
                      "frame.\n",
                      static_cast<uint64_t>(bytes.size()), offset, uri);
        *failure = -1;
    } else if (ts_iframe_goes_on(uri, offset + bytes.size(), r)) {
        report_printf("ERROR: The byte range %" PRIu64 "@%" PRIu64 " of %s does not hold its frame whole: the frame "
                      "goes on after the range.\n",
                      static_cast<uint64_t>(bytes.size()), offset, uri);
        *failure = -1;
    }
    if (needs_map && r.has_pat && r.has_pmt) {
        bytes.insert(bytes.begin(), psi.begin(), psi.end() - static_cast<long>(psi.size() % 188));
    }
    return seg_reader_open_memory(uri, bytes.data(), bytes.size(), reader) == 0 ? open_result::opened
                                                                               : open_result::unreadable;
}

bool is_sample_encryption(const std::string& method)
{
    return method == "SAMPLE-AES" || method == "SAMPLE-AES-CTR";
}

}  // namespace

void hls_validate_media_playlist(const char* playlist_path, const char* base_name, const char* output_folder,
                                 const hls_expectations_t* expectations, int32_t* failure, run_report* report,
                                 const report_properties& attributes, hls_walk_state* state,
                                 hls_playlist_rates_t* rates)
{
    report_printf("------------------------------------------------\n%s:\n", playlist_path);
    findings_place() = finding_place{};
    findings_place().stream = playlist_path;
    hls_walk_state local_state;
    hls_walk_state& st = state != nullptr ? *state : local_state;
    // The playlist's entry; its verdict is known once its segments are.
    const size_t entry_index = report != nullptr ? report->streams().size() : 0;
    if (report_stream* entry = begin_entry(report, playlist_path, "media_playlist")) {
        for (const auto& [key, value] : attributes) {
            entry->set(key, value);
        }
        if (expectations != nullptr) {
            entry->set("expected_codecs", expectations->codecs);
            if (expectations->has_channels) {
                entry->set("expected_channels", expectations->channels);
            }
        }
    }
    int32_t playlist_failure = 0;
    hls_playlist_t pl;
    if (hls_playlist_parse(playlist_path, &pl) != 0) {
        playlist_failure = -1;
        if (report != nullptr) {
            set_not_validated(&report->streams()[entry_index], "the playlist cannot be read");
            report->end_stream();
        }
        *failure |= playlist_failure;
        report_printf("%s has been verified.\n", playlist_path);
        return;
    }
    if (report != nullptr) {
        report_stream& entry = report->streams()[entry_index];
        set_text(entry.properties, "version", pl.version);
        set_text(entry.properties, "target_duration", pl.target_duration);
        set_text(entry.properties, "media_sequence", pl.media_sequence);
        set_text(entry.properties, "playlist_type", pl.playlist_type);
        entry.set("records", static_cast<int64_t>(pl.segments.size()));
        if (pl.iframes_only) {
            entry.set("iframes_only", true);
        }
        if (pl.parts > 0) {
            entry.set("parts", static_cast<int64_t>(pl.parts));
        }
    }
    seg_reader_t reader{};
    bool reader_in_memory = false;
    ts_segment_timing_t previous;
    ts_segment_timing_t current;
    ts_segment_timing_clear(&previous);
    mp4_presentation_t* presentation = nullptr;
    // What the playlist declares against what its segments hold.
    hls_rendition_measure_t rendition;
    hls_rendition_begin(pl, expectations, &rendition);
    // Continuity counters from one TS segment to the next, and where byte
    // ranges without an offset continue.
    std::unique_ptr<ts_cc_carry_t> carry(new ts_cc_carry_t);
    std::string last_range_path;
    uint64_t last_range_end = 0;
    bool map_applies = false;  // an #EXT-X-MAP came before: TS segments need not begin with PAT and PMT
    // Output files are created by the first segment handed to a validator
    // and appended to by the later ones. (A playlist that opens with a
    // discontinuity or an unreadable segment must still start its files
    // afresh rather than append to the files of an earlier run.)
    bool first = true;
    std::string init_base;
    // Init sections already named in this playlist: a later, different
    // init section with the same name gets its record index in its name.
    std::map<std::string, std::string> init_names;  // output name -> URI and range it stands for
    std::map<std::string, uint64_t> range_ends;
    std::vector<uint8_t> ts_map;  // transport stream #EXT-X-MAP of an I-frame playlist
    int32_t iframe_failure = 0;
    uint64_t media_records = 0;
    uint64_t validated = 0;
    uint64_t unreadable = 0;
    uint64_t left_out = 0;  // gap and skipped segments

    for (size_t index = 0; index < pl.segments.size(); ++index) {
        const hls_segment_t& seg = pl.segments[index];
        if (seg.kind == HLS_SEG_DISCONTINUITY) {
            report_printf("#EXT-X-DISCONTINUITY\n");
            seg_reader_close(&reader);
            carry->discontinuity = true;
            continue;
        }
        if (seg.kind == HLS_SEG_END) {
            mp4_presentation_free(presentation);
            presentation = nullptr;
            seg_reader_close(&reader);
            continue;
        }
        if (seg.kind == HLS_SEG_SKIPPED) {
            report_stream* entry = begin_entry(report, std::string(playlist_path) + " #EXT-X-SKIP", "skipped");
            segment_record_properties(entry, playlist_path, index, seg);
            if (entry != nullptr) {
                entry->set("skipped_segments", static_cast<int64_t>(seg.skipped));
            }
            set_not_validated(entry, "left out of a delta update (#EXT-X-SKIP)");
            media_records += seg.skipped;
            left_out += seg.skipped;
            continue;
        }
        if (seg.kind != HLS_SEG_MEDIA && seg.kind != HLS_SEG_MEDIA_RANGE && seg.kind != HLS_SEG_INIT) {
            continue;
        }
        if (!seg.uri) {
            continue;
        }
        ++media_records;
        const char* uri = seg.uri->c_str();
        report_stream* entry = begin_entry(report, *seg.uri, "segment");
        segment_record_properties(entry, playlist_path, index, seg);
        findings_place().segment = *seg.uri;
        const bool media = seg.kind == HLS_SEG_MEDIA || seg.kind == HLS_SEG_MEDIA_RANGE;
        const double extinf = media && seg.duration ? hls_extinf_seconds(*seg.duration) : -1;
        if (media && entry != nullptr) {
            if (seg.sequence >= 0) {
                entry->set("media_sequence", seg.sequence);
            }
            if (extinf >= 0) {
                entry->set("extinf_ms", static_cast<int64_t>(std::llround(extinf * 1000.0)));
            }
        }
        if (seg.gap) {
            // RFC 8216bis: a gap segment has no media and is not fetched.
            set_not_validated(entry, "gap segment (#EXT-X-GAP)");
            ++left_out;
            continue;
        }
        hls_segment_measure_t measure;
        bool measured = false;
        if (entry != nullptr && seg.key.encrypted()) {
            entry->set("encryption", seg.key.method);
        }
        hls_segment_t clear_record;
        const hls_segment_t* record = &seg;
        const bool aes128 = seg.key.method == "AES-128";
        if (seg.key.encrypted() && !aes128 && !is_sample_encryption(seg.key.method)) {
            seg_reader_close(&reader);
            report_printf("WARNING: %s is not checked: encrypted with METHOD=%s, which is not decrypted here.\n", uri,
                          seg.key.method.c_str());
            set_not_validated(entry, "encrypted");
            ++left_out;
            continue;
        }
        if (aes128) {
            seg_reader_close(&reader);
            const open_result o = open_aes128(seg, st, range_ends, &reader);
            if (o != open_result::opened) {
                if (o == open_result::unreadable) {
                    set_not_validated(entry, "cannot be read or decrypted");
                    ++unreadable;
                } else {
                    // Read, and found broken: a finding, not a gap.
                    ++validated;
                    set_verdict(entry, -1);
                    playlist_failure = -1;
                }
                continue;
            }
            reader_in_memory = true;
            // The reader now serves the clear segment alone.
            clear_record = seg;
            clear_record.byte_range.reset();
            if (clear_record.kind == HLS_SEG_MEDIA_RANGE) {
                clear_record.kind = HLS_SEG_MEDIA;
            }
            record = &clear_record;
        } else if (pl.iframes_only && seg.byte_range && starts_with_ts(*seg.uri)) {
            // A transport stream I-frame segment: its byte range alone is
            // validated, with the PAT and PMT of the #EXT-X-MAP section
            // when the range has none.
            seg_reader_close(&reader);
            const open_result o = open_ts_iframe(seg, range_ends, ts_map, &reader, &iframe_failure);
            if (o == open_result::unreadable) {
                set_not_validated(entry, "cannot be read");
                ++unreadable;
                continue;
            }
            if (o == open_result::failed) {
                ++validated;
                set_verdict(entry, -1);
                playlist_failure = -1;
                continue;
            }
            reader_in_memory = true;
            clear_record = seg;
            clear_record.byte_range.reset();
            clear_record.kind = HLS_SEG_MEDIA;
            record = &clear_record;
        } else if (reader.file && !reader_in_memory && reader.path == *seg.uri) {
            // The same file again: read it once more from its first byte.
            reader.ranged = 0;
            reader.range_offset = 0;
            reader.range_remaining = 0;
            reader.position = 0;
            seg_reader_reload(&reader);
        } else {
            seg_reader_close(&reader);
            reader_in_memory = false;
            if (starts_with(*seg.uri, "http://")) {
                report_printf("ERROR: Invalid segment path: %s\n", uri);
                set_not_validated(entry, "not a local file");
                ++unreadable;
                continue;
            }
            if (seg_reader_open(uri, &reader) != 0) {
                set_not_validated(entry, "cannot be opened");
                ++unreadable;
                continue;
            }
        }
        segment_size_properties(entry, &seg, *seg.uri);
        const int32_t kind = hls_probe_bytes(reader.buffer.get(), reader.filled);
        if (entry != nullptr) {
            entry->set("container", std::string(container_name(kind)));
        }
        if (is_sample_encryption(seg.key.method) && kind != HLS_FILE_MP4) {
            // Transport stream and packed audio: the container is checked,
            // the encrypted samples are not (fragmented MP4 says which of
            // its tracks are protected itself).
            report_printf("WARNING: The samples of %s are not checked: encrypted (METHOD=%s, no key given).\n", uri,
                          seg.key.method.c_str());
        }
        const int32_t first_segment = first ? 1 : 0;
        map_applies = map_applies || seg.kind == HLS_SEG_INIT;
        int32_t segment_failure = iframe_failure;
        iframe_failure = 0;
        ++validated;
        bool unread = false;  // the segment's byte range could not be opened
        if (seg.kind == HLS_SEG_INIT && kind == HLS_FILE_TS && pl.iframes_only) {
            // The PAT and PMT of the I-frame ranges.
            uint64_t offset = 0;
            int64_t length = -1;
            std::string why;
            std::map<std::string, uint64_t> map_range;
            if (!record_range(seg, map_range, &offset, &length) ||
                !read_file_bytes(*seg.uri, offset, length, &ts_map, &why)) {
                ts_map.clear();
            }
        }
        switch (kind) {
        case HLS_FILE_TS: {
            ts_segment_timing_clear(&current);
            // A byte range is read as a segment of its own (a decrypted
            // segment or an I-frame range is in memory already, without one).
            int64_t range_offset = 0;
            uint32_t range_length = 0;
            if (seg_reader_segment_range(*record, *seg.uri, &last_range_path, &last_range_end, &range_offset,
                                         &range_length) != 0) {
                segment_failure = 1;
                set_not_checked(entry, "its byte range cannot be read");
                break;
            }
            if (range_length != 0) {
                seg_reader_close(&reader);
                reader.ranged = 1;
                reader.range_offset = range_offset;
                reader.range_remaining = range_length;
                if (seg_reader_open(uri, &reader) != 0) {
                    unread = true;
                    break;
                }
            }
            ts_segment_playlist_t in_playlist;
            in_playlist.options.hls_segment = seg.kind != HLS_SEG_INIT && !map_applies && !pl.iframes_only;
            in_playlist.options.encrypted = seg.key.encrypted();
            in_playlist.options.iframe_range = pl.iframes_only != 0;
            // The ranges of an I-frame playlist are not contiguous: their
            // continuity counters do not follow on.
            in_playlist.carry = pl.iframes_only ? nullptr : carry.get();
            in_playlist.measure = &measure;
            segment_failure |= ts_validate_segment(&reader, output_folder, base_name, first_segment, expectations,
                                                   &current, entry, &in_playlist);
            measured = true;
            if (previous.video_start != -1 && hls_check_av_timing(&current, &previous, 0) != 0) {
                segment_failure = -1;
            }
            previous = current;
            first = false;
            break;
        }
        case HLS_FILE_MP4:
            if (record->kind == HLS_SEG_INIT) {
                mp4_presentation_free(presentation);
                if (hls_output_base_name(uri, &init_base) != 0) {
                    // An init section named without an extension: its file name.
                    const size_t slash = seg.uri->find_last_of("/\\");
                    init_base = safe_output_name(slash == std::string::npos ? *seg.uri : seg.uri->substr(slash + 1));
                }
                // A second init section that would write the same output
                // files as an earlier one is named after its record too.
                std::string range_text;
                if (seg.byte_range) {
                    range_text = seg.byte_range->length.value_or("") + "@" + seg.byte_range->offset.value_or("");
                }
                const std::string identity = *seg.uri + "#" + range_text;
                auto named = init_names.find(init_base);
                if (named != init_names.end() && named->second != identity) {
                    init_base += "_" + std::to_string(index);
                }
                init_names.emplace(init_base, identity);
                presentation = mp4_presentation_for_init(output_folder, base_name, init_base.c_str(), expectations,
                                                         &segment_failure);
                if (presentation != nullptr) {
                    presentation->iframes_only = pl.iframes_only != 0;
                    presentation->keys = st.content_keys;
                }
            }
            if (presentation == nullptr) {
                set_not_checked(entry, "no init section precedes it");
            }
            segment_failure |= hls_validate_fmp4_segment(&reader, record, presentation);
            if (presentation != nullptr) {
                mp4_describe_tracks(presentation, entry);
                if (media) {
                    mp4_measure_segment(presentation, &measure);
                    hls_measure_describe(measure, "track_ID", entry);
                    measured = true;
                }
            }
            first = false;
            break;
        case HLS_FILE_PACKED_AUDIO:
            segment_failure |= hls_validate_packed_audio(&reader, record, output_folder, base_name, first_segment,
                                                         expectations, entry);
            first = false;
            break;
        default:
            --validated;
            segment_failure = -1;
            report_printf("ERROR: %s is not a transport stream, fragmented MP4 or packed-audio file.\n", uri);
            set_not_checked(entry, "not a transport stream, fragmented MP4 or packed-audio file");
            break;
        }
        if (unread) {
            --validated;
            ++unreadable;
            set_not_validated(entry, "cannot be opened");
            continue;
        }
        if (media && (kind == HLS_FILE_TS || kind == HLS_FILE_MP4 || kind == HLS_FILE_PACKED_AUDIO)) {
            const int64_t bytes = segment_bytes(&seg, *seg.uri);
            segment_failure |= hls_check_segment_declared(seg, extinf, bytes > 0 ? static_cast<uint64_t>(bytes) : 0,
                                                          measured ? &measure : nullptr, expectations, &rendition);
        }
        if (segment_failure != 0 && report != nullptr && !has_error_finding(entry)) {
            // Every failed check names itself; this line guards a verdict
            // that would otherwise stand without a reason.
            report_printf("ERROR: %s failed a check that gave no message (code %d).\n", uri,
                          static_cast<int>(segment_failure));
        }
        set_verdict(entry, segment_failure);
        playlist_failure |= segment_failure;
    }
    findings_place().segment.clear();
    seg_reader_close(&reader);
    mp4_presentation_free(presentation);
    // The playlist as a whole, and what could not be validated, are said
    // at the playlist.
    report_stream* playlist_entry = report != nullptr ? report->resume_stream(entry_index) : nullptr;
    playlist_failure |= hls_check_rendition_declared(expectations, &rendition, playlist_entry);
    if (rates != nullptr) {
        rates->peak = rendition.peak_bit_rate;
        rates->average = rendition.average_bit_rate;
    }
    if (unreadable > 0) {
        report_printf("ERROR: %llu of the %llu segments and init sections of %s could not be read; they are not "
                      "validated.\n",
                      static_cast<unsigned long long>(unreadable), static_cast<unsigned long long>(media_records),
                      playlist_path);
        playlist_failure = -1;
    }
    if (left_out > 0) {
        report_printf("WARNING: %llu segments of %s are gap, skipped or encrypted segments and are not validated.\n",
                      static_cast<unsigned long long>(left_out), playlist_path);
    }
    if (pl.parts > 0) {
        report_printf("WARNING: The %u low-latency parts (#EXT-X-PART) of %s are not validated on their own.\n",
                      pl.parts, playlist_path);
    }
    if (validated == 0 && unreadable == 0) {
        report_printf("WARNING: %s lists no segment that could be validated.\n", playlist_path);
    }
    hls_playlist_free(&pl);
    if (report != nullptr) {
        report_stream& entry = report->streams()[entry_index];
        if (validated == 0) {
            set_not_validated(&entry, "no segment could be validated");
        } else {
            set_verdict(&entry, playlist_failure);
        }
        report->end_stream();
    }
    st.validated += validated;
    *failure |= playlist_failure;
    report_printf("%s has been verified.\n", playlist_path);
}

namespace {

// The run after the report is set up: the steps of the program start.
int run_program(int argc, const char* const* argv, hls_run_options* opt, run_report* report,
                run_outcome* outcome)
{
    if (hls_parse_command_line(argc, argv, opt) != 0) {
        hls_print_help();
        return -1;
    }
    if (opt->input == nullptr) {
        return 0;
    }
    if (opt->output_folder != nullptr && hls_make_output_folder(opt->output_folder) != 0) {
        report_printf("ERROR: create output folider (%s) failed.\n", opt->output_folder);
        return -1;
    }
    switch (opt->mode) {
    case HLS_INPUT_PLAYLIST:
        return run_playlist(*opt, report, outcome);
    case HLS_INPUT_TS_SERIES:
        return run_ts_series(*opt, report, outcome);
    case HLS_INPUT_TS_FILE:
        return run_ts_file(*opt, report, outcome);
    default:
        report_printf("ERROR: Invalid input file path: %s\n", opt->input);
        return -1;
    }
}

}  // namespace

int hls_main(int argc, const char* const* argv)
{
    if (argc <= 1) {
        hls_print_help();
        return 0;
    }
    // The report file is checked before anything else runs, so a run never
    // validates what it cannot report.
    const char* report_path = hls_report_path(argc, argv);
    std::unique_ptr<run_report> report;
    if (report_path != nullptr) {
        if (run_report_probe_path(report_path) != 0) {
            report_printf("ERROR: Cannot write the JSON report to %s.\n", report_path);
            return -1;
        }
        report = std::make_unique<run_report>("trevant", "2.2.0", "");
        if (std::strcmp(report_path, "-") == 0 && report->divert_console() != 0) {
            report_printf("ERROR: Cannot write the JSON report to standard output.\n");
            return -1;
        }
        findings_place() = finding_place{};
        findings_set_recorder(report.get());
    }
    hls_run_options opt;
    run_outcome outcome;
    int status = run_program(argc, argv, &opt, report.get(), &outcome);
    // Without -e the exit status says only whether the run completed.
    const bool completed = status == 0 && opt.input != nullptr;
    if (completed && opt.fail_status && outcome.not_validated) {
        status = HLS_EXIT_NOT_VALIDATED;
    } else if (completed && opt.fail_status && outcome.failure != 0) {
        status = HLS_EXIT_FAILED;
    }
    if (report != nullptr) {
        std::fflush(stdout);
        findings_set_recorder(nullptr);
        findings_place() = finding_place{};
        report->end_stream();
        report->set_input(opt.input != nullptr ? opt.input : "");
        if (opt.output_folder != nullptr) {
            report->add_option("output_folder", std::string(opt.output_folder));
        }
        if (opt.start_index_given) {
            report->add_option("start_index", static_cast<int64_t>(opt.start_index));
        }
        report->add_option("report", std::string(report_path));
        // How many keys were given, and the keys file; never the keys.
        if (!opt.content_keys.empty()) {
            report->add_option("keys_given", static_cast<int64_t>(opt.content_keys.size()));
        }
        if (opt.keys_file != nullptr) {
            report->add_option("keys_file", std::string(opt.keys_file));
        }
        report->add_option("failed_exit_status", opt.fail_status != 0);
        report->set_stopped(!completed);
        if (completed) {
            report->set_result(outcome.not_validated ? "NOT VALIDATED" : (outcome.failure != 0 ? "FAILED" : "PASS"));
        }
        report->set_exit_status(status & 0xFF);
        if (report->write(report_path) != 0) {
            std::fprintf(stderr, "ERROR: Cannot write the JSON report to %s.\n", report_path);
        }
    }
    return status;
}
