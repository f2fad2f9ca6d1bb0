/*
 * Checks MPEG-DASH inputs. dash_input_new sets up a server object (an HTTP connection for a remote
 * manifest, otherwise a local mock server), reads the MPD through a dash_reader only to print its
 * report, and then builds the movie from the same MPD path. After the movie report,
 * dash_check_manifest_info compares the adaptation-set count with the stream count.
 * dash_manifest_checks is then called per stream and bit-rate index to compare the MPD's
 * descriptors and codecs attributes with that stream's sample entry. Each mismatch is reported
 * through fail, which only sets the caller's flag; a nonzero return ends the run.
 */
#include "quillon_dash.h"

#include "ac4_dsi.h"
#include "dash_movie.h"
#include "dash_reader.h"
#include "es_formats.h"
#include "lumo_validator.h"
#include "quillon_report.h"
#include "run_report.h"
#include "streaming_schemes.h"
#include "util.h"
#include "vlr_handle.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define VLR_SRC_PATH "src/quillon"

namespace {

// Indexed by the acmod of the last independent substream in dec3_channel_config; the result is
// ORed with lfeon and the moved chan_loc bits.
constexpr uint16_t acmod2channelconfig[8] = {0x0000, 0x4000, 0xA000, 0xE000, 0x0000, 0x0000, 0xB800, 0xF800};

bool contains(const char* text, const char* part)
{
    // A null text or part counts as no match, so a missing profile or level name in
    // hdr_video_checks never passes.
    return text != nullptr && part != nullptr && std::strstr(text, part) != nullptr;
}

template <size_t N>
bool matches_scheme(const char* text, const char (&scheme)[N])
{
    // Only the first scheme_length(scheme) characters are compared; a null text never matches.
    return text != nullptr && std::strncmp(text, scheme, scheme_length(scheme)) == 0;
}

const char* or_na(const char* text)
{
    // Keeps the report lines printable when an MPD attribute is absent.
    return text != nullptr ? text : "N/A";
}

// Hexadecimal digits of the text from its start (case-insensitive); the
// value keeps its low 32 bits and stops at the first other character.
uint32_t read_hex(const char* text)
{
    uint32_t v = 0;
    // A null text gives 0. "F801" gives 0xF801, and "0xF801" gives 0 because parsing stops at the
    // 'x'.
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        const int d = hex_digit_value(*p);
        if (d < 0) {
            break;
        }
        // Digits past the eighth shift the earlier ones out of the 32-bit value.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

// Channel configuration values as the MPD writes them, for compared values.
std::string hex4(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04X", v & 0xFFFFu);
    return text;
}

std::string hex6(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", v & 0xFFFFFFu);
    return text;
}

// The format attribute lets the compiler check the arguments against each message.
void fail(bool* failed, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints a finding through sv_vreport and sets *failed, so the caller's verdict fails while the
// checks go on.
void fail(bool* failed, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sv_vreport(format, args);
    va_end(args);
    *failed = true;
}

void mpd_report(dash_reader_t* r, const dash_mpd_info_t& mpd)
{
    logout(1, "MPD type: %s\n", or_na(mpd.type));
    logout(1, "Availability time start: %s\n", or_na(mpd.availabilityStartTime));
    logout(1, "Availability time end  : %s\n", or_na(mpd.availabilityEndTime));
    logout(1, "Minimum update period  : %s\n", or_na(mpd.minimumUpdatePeriod));
    // Lists each base URL by its index.
    for (uint32_t k = 0; k < mpd.num_base_urls; ++k) {
        logout(1, "BaseURL #%u: %s\n", k, or_na(mpd.base_urls[k]));
    }
    (void)r;
}

// The per-set and per-representation lines of the MPD report; 1 when a
// query fails.
int adaptation_report(dash_reader_t* r, uint32_t a)
{
    dash_adaptation_set_info_t as{};
    if (dash_reader_get_adaptation_set_info(r, a, &as) != 0) {
        return 1;
    }
    logout(1, "    AdaptationSet #%u: mimeType = %s\n", a, or_na(as.mimeType));
    logout(1, "    AdaptationSet #%u: codecs = %s\n", a, or_na(as.codecs));
    logout(1, "    AdaptationSet #%u: language = %s\n", a, or_na(as.lang));
    logout(1, "    AdaptationSet #%u: role = ", a);
    print_descriptor(as.role_scheme, as.role_value);
    logout(1, "\n");
    logout(1, "    AdaptationSet #%u: accessibility = ", a);
    print_descriptor(as.accessibility_scheme, as.accessibility_value);
    logout(1, "\n");
    // The first failing representation query stops the report and returns 1, which makes
    // dash_input_new fail the manifest.
    for (uint32_t n = 0; n < as.num_representations; ++n) {
        dash_representation_info_t rep{};
        if (dash_reader_get_representation_info(r, a, n, &rep) != 0) {
            return 1;
        }
        logout(1, "        Representation #%u: id = %s\n", n, or_na(rep.id));
        logout(1, "        Representation #%u: dependencyId = %s\n", n, or_na(rep.dependencyId));
        logout(1, "        Representation #%u: mimeType = %s\n", n, or_na(rep.mimeType));
        logout(1, "        Representation #%u: codecs = %s\n", n, or_na(rep.codecs));
        logout(1, "        Representation #%u: bandwidth = %u\n", n, rep.bandwidth);
        const char* mime = rep.mimeType != nullptr ? rep.mimeType : "";
        const char* codecs = rep.codecs != nullptr ? rep.codecs : "";
        if (std::strncmp(mime, "audio", 5) == 0) {
            logout(1, "        Representation #%u: (audio) audioSamplingRate = %s\n", n, or_na(rep.audioSamplingRate));
            logout(1, "        Representation #%u: (audio) AudioChannelConfiguration = ", n);
            print_descriptor(rep.channel_config_scheme, rep.channel_config_value);
            logout(1, "\n");
            // These schemeIdUri problems are only logged here; the checks that set the failure
            // flag run later in dec3_checks and dac4_checks.
            if (rep.channel_config_scheme == nullptr) {
                logout(1, "Missing AudioChannelConfiguration.schemeIdUri !\n");
            } else if (std::strncmp(codecs, "ec-3", 4) == 0 &&
                       !matches_scheme(rep.channel_config_scheme, SCHEME_CHANNEL_CONFIG_2014)) {
                logout(1, "AudioChannelConfiguration.schemeIdUri != \"%s\"  error! \n", SCHEME_CHANNEL_CONFIG_2014);
            } else if (std::strncmp(codecs, "ac-4", 4) == 0 &&
                       !matches_scheme(rep.channel_config_scheme, SCHEME_CHANNEL_CONFIG_2015)) {
                logout(1, "AudioChannelConfiguration.schemeIdUri != \"%s\"  error! \n", SCHEME_CHANNEL_CONFIG_2015);
            }
        } else if (std::strncmp(mime, "video", 5) == 0) {
            logout(1, "        Representation #%u: (video) width, height = %u, %u\n", n, rep.width, rep.height);
            logout(1, "        Representation #%u: (video) sar = %s\n", n, or_na(rep.sar));
            logout(1, "        Representation #%u: (video) frameRate = %s\n", n, or_na(rep.frameRate));
        }
    }
    return 0;
}

// Codecs attributes of an HDR-video stream against its configuration.
void hdr_video_checks(const dash_adaptation_set_info_t& as, const dash_representation_info_t& rep,
                      const mp4d_sampleentry_t* entry, bool* failed)
{
    // Copies at most five bytes of the HDR configuration and leaves the rest zero, so a short or
    // absent payload reads as profile 0 and level 0.
    unsigned char b[5] = {};
    if (entry->hdr_dsi != nullptr) {
        std::memcpy(b, entry->hdr_dsi, entry->hdr_dsi_size < 5 ? static_cast<size_t>(entry->hdr_dsi_size) : 5);
    }
    // Profile from the upper seven bits of byte 2 and level from the upper five bits of byte 3.
    // For example, b[2] = 0x10 gives p = 8 and b[3] = 0x30 gives l = 6.
    const uint32_t p = b[2] >> 1;
    const uint32_t l = b[3] >> 3;
    // Profiles and levels beyond the tables have no codec name to find.
    const char* name_3 = p < 10 ? lm_profile_table_avc3_hev1[p] : nullptr;
    const char* name_1 = p < 10 ? lm_profile_table_avc1_hvc1[p] : nullptr;
    const char* level = l < 10 ? lm_level_table[l] : nullptr;
    static const char* const k_fourcc = "ERROR: Velor vision dash manifest codec FourCC setting error";
    static const char* const k_level = "ERROR: Velor vision dash manifest codec level setting error";

    bool ok = false;
    if (const char* A = as.codecs) {
        // With an hev1, avc3 or lmhe FourCC, the adaptation set's codecs must hold the name for
        // that profile. An hvc1 or avc1 FourCC together with its own profile name also passes.
        if (contains(A, "hev1") || contains(A, "avc3") || contains(A, "lmhe")) {
            ok = contains(A, name_3);
        }
        if ((contains(A, "hvc1") || contains(A, "avc1")) && contains(A, name_1)) {
            ok = true;
        }
        if (!ok) {
            fail(failed, "%s", k_fourcc);
            // A level-name match only turns ok on for the representation check below. A missing
            // level is reported without setting the failure flag.
            if (contains(A, level)) {
                ok = true;
            } else {
                sv_report("%s", k_level);
            }
        }
    }
    // The ok carried over from the adaptation set spares the representation from the FourCC
    // failure.
    if (const char* R = rep.codecs) {
        if ((contains(R, "hev1") || contains(R, "avc3") || contains(R, "lmhe")) && contains(R, name_3)) {
            ok = true;
        }
        if ((contains(R, "hvc1") || contains(R, "avc1")) && contains(R, name_1)) {
            // passes
        } else if (!ok) {
            fail(failed, "%s", k_fourcc);
            if (!contains(R, level)) {
                sv_report("%s", k_level);
            }
        }
    }
    // When present, the attribute must begin with "true". Absent attributes are not checked.
    if (as.subsegmentAlignment != nullptr && std::strncmp(as.subsegmentAlignment, "true", 4) != 0) {
        fail(failed, "ERROR: Velor vision dash manifest subsegmentAlignment should be true ");
    }
    if (as.subsegmentStartsWithSAP != nullptr && as.subsegmentStartsWithSAP[0] != '1') {
        fail(failed, "ERROR: Velor vision dash manifest subsegmentStartsWithSAP should be '1' ");
    }
}

void dec3_checks(const dash_representation_info_t& rep, const mp4d_sampleentry_t* entry, uint32_t i, uint32_t n,
                 bool* failed)
{
    if (!matches_scheme(rep.channel_config_scheme, SCHEME_CHANNEL_CONFIG_2014)) {
        fail(failed, "ERROR: AudioChannelConfiguration.schemeIdUri != \"%s\"  error! ", SCHEME_CHANNEL_CONFIG_2014);
    }
    // The extension-type descriptor is optional, but when present both its scheme and its value
    // "JOC" are required.
    if (rep.ext_type_scheme != nullptr) {
        if (!matches_scheme(rep.ext_type_scheme, SCHEME_EC3_EXTENSION_TYPE)) {
            fail(failed, "ERROR: VelorDigitalRereExtensionType.schemeIdUri != \"%s\"  error! ",
                 SCHEME_EC3_EXTENSION_TYPE);
        }
        if (rep.ext_type_value == nullptr || std::strcmp(rep.ext_type_value, "JOC") != 0) {
            fail(failed, "ERROR: VelorDigitalRereExtensionType.value != \"JOC\"  error! ");
        }
    }
    if (rep.complexity_scheme != nullptr && !matches_scheme(rep.complexity_scheme, SCHEME_EC3_COMPLEXITY_INDEX)) {
        fail(failed, "ERROR: complexityIndexTypeA.schemeIdUri != \"%s\"  error! ", SCHEME_EC3_COMPLEXITY_INDEX);
    }

    // Bits past the end of the payload read as 0.
    es_dec3_t dec3;
    // The same payload is parsed again inside dec3_channel_config for the channel configuration
    // below.
    es_dec3_parse(entry->dsi, entry->dsi_size, &dec3);
    const uint32_t flag_ec3_extension_type_a = dec3.flag_ec3_extension_type_a;
    const bool ext = rep.ext_type_scheme != nullptr;
    const bool cplx = rep.complexity_scheme != nullptr;
    static const char* const k_mismatch =
        "ERROR: Mismatch in the codecs attribute \"VelorDigitalRereExtensionType complexityIndexTypeA\" between the "
        "EC3SampleEntry and the Representation %d element in AdaptationSet %d in the MPD.\n";
    // A clear flag requires both descriptors to be absent. A set flag requires both to be present.
    if (flag_ec3_extension_type_a == 0) {
        if (ext || cplx) {
            fail(failed, k_mismatch, static_cast<int>(n), static_cast<int>(i));
        }
    } else {
        const uint32_t complexity_index_type_a = dec3.complexity_index_type_a;
        if (!ext || !cplx) {
            fail(failed, k_mismatch, static_cast<int>(n), static_cast<int>(i));
        }
        if (const char* v = rep.complexity_value) {
            // The value must be exactly two decimal digits equal to the payload's index. "16"
            // matches index 16, but "7" fails even against index 7.
            const bool two_digits = std::strlen(v) == 2 && v[0] >= '0' && v[0] <= '9' && v[1] >= '0' && v[1] <= '9';
            if (!two_digits || static_cast<uint32_t>((v[0] - '0') * 10 + (v[1] - '0')) != complexity_index_type_a) {
                findings_note_values(std::to_string(complexity_index_type_a), v);
                fail(failed,
                     "ERROR: Mismatch in the codecs attribute \"complexityIndexTypeA\" between the the EC3SampleEntry "
                     "and the Representation %d element in AdaptationSet %d in the MPD.\n",
                     static_cast<int>(n), static_cast<int>(i));
            }
        }
    }

    // A missing or non-hex value reads as 0. Only the low 16 bits are compared with the value
    // rebuilt from the payload.
    const uint16_t value = static_cast<uint16_t>(read_hex(rep.channel_config_value));
    const uint16_t from_dec3 = dec3_channel_config(entry->dsi, entry->dsi_size);
    if (value != from_dec3) {
        findings_note_values(hex4(from_dec3), or_na(rep.channel_config_value));
        fail(failed,
             "ERROR: Mismatch in the audio channel configuration descriptor value between the EC3SampleEntry and the MPD.");
    }
}

void dac4_checks(const dash_adaptation_set_info_t& as, const dash_representation_info_t& rep,
                 const mp4d_sampleentry_t* entry, uint32_t i, uint32_t n, bool* failed)
{
    if (!matches_scheme(rep.channel_config_scheme, SCHEME_CHANNEL_CONFIG_2015)) {
        fail(failed, "ERROR: AudioChannelConfiguration.schemeIdUri != \"%s\"  error! ", SCHEME_CHANNEL_CONFIG_2015);
    }
    // Compared as a full 32-bit number against the first presentation's mask; hex6 prints that
    // mask with six digits in the findings.
    const uint32_t value = read_hex(rep.channel_config_value);
    uint32_t n_presentations = 0;
    std::vector<int32_t> masks;
    extract_value_dac4(entry->dsi, entry->dsi_size, &n_presentations, nullptr, nullptr, nullptr, &masks);
    // No check is made when the payload has no presentation or no mask.
    if (n_presentations >= 1 && !masks.empty() && static_cast<uint32_t>(masks[0]) != value) {
        findings_note_values(hex6(static_cast<uint32_t>(masks[0])), or_na(rep.channel_config_value));
        fail(failed,
             "ERROR: Mismatch in the audio channel configuration descriptor value between the AC4SampleEntry and the MPD.");
    }
    const char* mime = as.mimeType != nullptr ? as.mimeType : "";
    // A missing mimeType reads as "" and so fails this check.
    if (std::strncmp(mime, "audio/mp4", 9) != 0 && std::strncmp(mime, "video/mp4", 9) != 0) {
        fail(failed, "ERROR: Attribute \"mimeType\" in each AdaptationSet that refers to streams containing AC-4 must "
                     "be \"audio/mp4\" or \"video/mp4\".");
    }
    // Without a first presentation the codecs attribute is not compared.
    const ac4_codec_values_t codec = ac4_codec_values_of_dsi(entry->dsi, entry->dsi_size);
    if (codec.has_presentation) {
        const std::string text = ac4_codec_string(codec);
        const char* built = text.c_str();
        // Only the built string's length is compared, so an MPD codecs value that continues past
        // it still passes.
        const size_t cmp = text.size();
        if (rep.codecs != nullptr) {
            if (std::strncmp(rep.codecs, built, cmp) != 0) {
                findings_note_values(built, rep.codecs);
                fail(failed,
                     "ERROR: Mismatch in the codecs attribute value between the Representation %d element in the "
                     "AC4SampleEntry and the Representation %d element in AdaptationSet %d in the MPD.\n",
                     static_cast<int>(n), static_cast<int>(n), static_cast<int>(i));
            }
        } else if (as.codecs != nullptr && std::strncmp(as.codecs, built, cmp) != 0) {
            findings_note_values(built, as.codecs);
            fail(failed,
                 "ERROR: Mismatch in the codecs attribute value between the Representation %d element in the "
                 "AC4SampleEntry and the AdaptationSet %d element in the MPD.\n",
                 static_cast<int>(n), static_cast<int>(i));
        }
    }
}

}  // namespace

uint16_t dec3_channel_config(const unsigned char* dsi, uint64_t size)
{
    // The last independent substream gives acmod and lfeon, the last one
    // with dependent substreams chan_loc.
    es_dec3_t dec3;
    es_dec3_parse(dsi, size, &dec3);
    // num_ind_sub serves as the index of the last independent substream, and the loop below
    // includes that index too.
    const es_dec3_substream_t& last = dec3.ind_sub[dec3.num_ind_sub];
    const uint32_t acmod = last.acmod;
    const uint32_t lfeon = last.lfeon;
    uint32_t chan_loc = 0;
    // A later substream with dependent substreams overrides the chan_loc of an earlier one. With
    // no dependent substreams, chan_loc stays 0.
    for (uint32_t k = 0; k <= dec3.num_ind_sub; ++k) {
        if (dec3.ind_sub[k].num_dep_sub != 0) {
            chan_loc = dec3.ind_sub[k].chan_loc;
        }
    }
    // chan_loc bit k (ETSI TS 102 366 table E.1.4) moved to its position in
    // the channel configuration word.
    static constexpr int k_target[9] = {10, 9, 8, 7, 6, 5, 4, 3, 1};
    // For example, chan_loc bit 0 moves to bit 10 (0x0400) and bit 8 moves to bit 1.
    uint32_t moved = 0;
    for (int k = 0; k < 9; ++k) {
        if ((chan_loc >> k) & 1u) {
            moved |= 1u << k_target[k];
        }
    }
    // With acmod 7, lfeon 1 and only chan_loc bit 0 set, the result is 0xF800 | 1 | 0x0400 =
    // 0xFC01. lfeon is ORed in unshifted, as bit 0.
    return static_cast<uint16_t>(acmod2channelconfig[acmod] | lfeon | moved);
}

int fetch_remote_manifest(const quillon_options_t* options, const char* local_name, http_server** server,
                          std::string* local_path)
{
    *local_path = options->output_folder != nullptr ? options->output_folder : "";
    *local_path += local_name;
    // *server is set before the URL check below, so the caller still receives the connection when
    // a later step fails.
    int err = http_connection_new(server, options->input, options->output_folder);
    if (err != 0) {
        return err;
    }
    const char* url = options->input;
    const char* slash = std::strrchr(url, '/');
    const int i = slash != nullptr ? static_cast<int>(slash - url) : -1;
    VLR_CHECK(i >= 0, 1, "Provided manifest file URL does not contain a '/'");
    return http_server_get(*server, url + i + 1, nullptr, local_path->c_str());
}

int dash_input_new(const quillon_options_t* options, http_server** server, movie_t** movie)
{
    *server = nullptr;
    *movie = nullptr;
    std::string mpd_path = options->input;
    // A remote manifest is first copied into the output folder, and mpd_path becomes that copy. A
    // local manifest keeps its own path and gets a mock server instead.
    if (options->input_class.remote) {
        const int err = fetch_remote_manifest(options, "local.mpd", server, &mpd_path);
        if (err != 0) {
            return err;
        }
    } else {
        const int err = mockup_dash_server_new(server, MOCK_SERVER_HOST, options->input);
        if (err != 0) {
            return err;
        }
    }

    dash_reader_t* raw_reader = nullptr;
    int err = dash_reader_new(&raw_reader, mpd_path.c_str());
    if (err != 0) {
        return err;
    }
    {
        // The handle destroys the reader when this block ends, so the reader serves only the
        // report, before the movie is built.
        vlr_handle<dash_reader_t, dash_reader_destroy> reader(raw_reader);
        // The manifest's own entry, for the verdict of an MPD that cannot be
        // reported: it holds what its queries find.
        if (options->report != nullptr) {
            // The entry opened here collects whatever the queries below report; on success it is
            // cancelled, and on failure it carries the FAILED verdict.
            options->report->begin_stream(mpd_path).set("kind", std::string("manifest"));
        }
        dash_mpd_info_t mpd{};
        bool ok = dash_reader_get_info(reader.get(), &mpd) == 0;
        if (ok) {
            mpd_report(reader.get(), mpd);
            for (uint32_t a = 0; ok && a < mpd.num_adaptation_sets; ++a) {
                ok = adaptation_report(reader.get(), a) == 0;
            }
        }
        if (ok) {
            if (options->report != nullptr) {
                options->report->cancel_stream();
            }
        } else {
            report_stream* entry = options->report != nullptr ? options->report->current() : nullptr;
            // The generic message is printed only when nothing more specific was recorded in the
            // entry.
            if (entry == nullptr || !entry->has_error()) {
                logout(0, "ERROR: %s: the MPD cannot be reported\n", mpd_path.c_str());
            }
            if (entry != nullptr) {
                entry->verdict = "FAILED";
            }
            logout(0, "Summary: FAILED\n");
            if (options->report != nullptr) {
                options->report->end_stream();
            }
            // The server created above is left in *server for the caller to destroy.
            return 1;
        }
    }
    return movie_new_from_dash(mpd_path.c_str(), *server, movie, options->output_folder);
}

int dash_check_manifest_info(movie_t* movie, uint32_t stream_count)
{
    // A movie without this callback ends the run with status 1.
    if (movie->get_manifest_info == nullptr) {
        return 1;
    }
    dash_mpd_info_t mpd{};
    const int err = movie->get_manifest_info(movie, &mpd);
    if (err != 0) {
        return err;
    }
    // For example, an MPD with 3 adaptation sets and a movie with 2 streams gives 1.
    return mpd.num_adaptation_sets == stream_count ? 0 : 1;
}

int dash_manifest_checks(movie_t* movie, uint32_t i, uint32_t n, const mp4d_sampleentry_t* entry, bool* failed)
{
    // A stream without a sample entry is skipped with status 0.
    if (entry == nullptr) {
        return 0;
    }
    const mp4d_fourcc_t& t = entry->dsi_type;
    const bool video = MP4D_FOURCC_EQ(t, "avcC") || MP4D_FOURCC_EQ(t, "hvcC");
    const bool dec3 = MP4D_FOURCC_EQ(t, "dec3");
    const bool dac4 = MP4D_FOURCC_EQ(t, "dac4");
    // Only AVC/HEVC, dec3 and dac4 configurations have manifest checks; other streams pass through
    // with 0.
    if (!video && !dec3 && !dac4) {
        return 0;
    }
    if (movie->get_manifest_adaptation_info_by_index == nullptr ||
        movie->get_manifest_adaptation_representation_info_by_index == nullptr) {
        return 1;
    }
    dash_adaptation_set_info_t as{};
    int err = movie->get_manifest_adaptation_info_by_index(movie, i, &as);
    if (err != 0) {
        return err;
    }
    // Video always reads representation 0, whatever bit-rate index n is. Audio reads
    // representation n, and an out-of-range n ends the run with 1.
    const uint32_t rep_index = video ? 0 : n;
    if (!video && rep_index >= as.num_representations) {
        return 1;
    }
    dash_representation_info_t rep{};
    err = movie->get_manifest_adaptation_representation_info_by_index(movie, i, rep_index, &rep);
    if (err != 0) {
        return err;
    }
    if (video) {
        // Video streams are checked only when their sample entry has an lmcC configuration.
        if (entry->has_lmcC) {
            hdr_video_checks(as, rep, entry, failed);
        }
        return 0;
    }
    // A missing scheme fails the stream but returns 0, so the run goes on to the next stream.
    if (rep.channel_config_scheme == nullptr) {
        fail(failed, "ERROR: Missing AudioChannelConfiguration.schemeIdUri! ");
        return 0;
    }
    if (dec3) {
        dec3_checks(rep, entry, i, n, failed);
    } else {
        dac4_checks(as, rep, entry, i, n, failed);
    }
    return 0;
}

// The order is the count check first, then the per-stream checks.
const manifest_checks_t k_dash_manifest_checks = {dash_check_manifest_info, dash_manifest_checks};
