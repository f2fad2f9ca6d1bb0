// MPEG-DASH inputs of the validator: the manifest checks against sample
// entries (a table of small MPDs, each written to trigger its messages), the
// E-AC-3 channel configuration word, whole runs of the program on
// ffmpeg-made presentations (verdicts, fetched files, elementary streams
// that decode to the source frames), bad manifests, and the third-party
// presentations beside the project.
#include "ffmpeg_frames.h"
#include "test_files.h"
#include "ac4_fixtures.h"
#include "codec_config_writers.h"
#include "dash_movie.h"
#include "dash_reader.h"
#include "local_nginx.h"
#include "quillon_dash.h"
#include "streaming_schemes.h"
#include "quillon_run.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tsup::read_file;
using tsup::write_file;

// Folder holding the prepared presentations timeline and ec3. The local runs read them, and the
// remote runs copy them into the web root.
const fs::path k_dash_data = QUILLON_DASH_DATA_DIR;

// Keeps, in order, the lines that start with [SV]; rfind at position 0 is a starts-with test.
// Manifest-check messages can then be compared while all other output is ignored.
std::vector<std::string> sv_lines(const std::string& out)
{
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.rfind("[SV]", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// "dec3" payload at 96 kbit/s with one independent substream: the channel
// fields, at most one dependent substream with chan_loc, and the extension
// byte, with complexity_index_type_a when a complexity is given.
std::vector<uint8_t> dec3(uint32_t acmod, uint32_t lfeon, uint32_t num_dep_sub = 0, uint32_t chan_loc = 0,
                          int complexity = -1)
{
    ccw::ec3_config_t c;
    c.substreams[0].acmod = acmod;
    c.substreams[0].lfeon = lfeon;
    c.substreams[0].num_dep_sub = num_dep_sub;
    c.substreams[0].chan_loc = chan_loc;
    // A non-negative complexity turns on the type A extension and stores the index. The default -1
    // leaves the extension flag clear with index 0.
    c.extension = complexity >= 0 ? ccw::ec3_extension_t::type_a : ccw::ec3_extension_t::flag_clear;
    c.complexity_index = complexity >= 0 ? static_cast<uint32_t>(complexity) : 0;
    return ccw::dec3(c);
}

TEST(Dec3ChannelConfig, FromAcmodLfeAndChanLoc)
{
    // Each call builds the payload twice; both builds are equal, so data and size describe the
    // same bytes.
    EXPECT_EQ(dec3_channel_config(dec3(7, 1).data(), dec3(7, 1).size()), 0xF801);
    EXPECT_EQ(dec3_channel_config(dec3(2, 0).data(), dec3(2, 0).size()), 0xA000);
    EXPECT_EQ(dec3_channel_config(dec3(1, 0).data(), dec3(1, 0).size()), 0x4000);
    // chan_loc bits: 0 (Lc/Rc pair) to bit 10, 8 (LFE2) to bit 1, 5 stays.
    const auto p = dec3(7, 1, 1, 0x121);
    // With chan_loc 0x121, bits 0, 5 and 8 add 0x400, 0x20 and 0x2 to 0xF801, giving 0xFC23.
    EXPECT_EQ(dec3_channel_config(p.data(), p.size()), 0xF801 | 0x400 | 0x20 | 0x2);
    // A payload cut short reads as zeros past its end.
    EXPECT_EQ(dec3_channel_config(p.data(), 2), 0x0000);
    // A null payload of size 0 also gives 0.
    EXPECT_EQ(dec3_channel_config(nullptr, 0), 0x0000);
}

// ---------------------------------------------------------------------------
// The manifest checks, one MPD per row.

enum class entry_kind { dec3_kind, dac4_kind, hdr_kind };

// One row of the manifest-check table. The kind picks the sample entry type and whether the
// payload goes to dsi or hdr_dsi. The three strings are spliced into a one-representation MPD.
// expected lists the [SV] lines in order; an empty list means the row must pass with failed left
// false.
struct check_case_t {
    const char* name;
    entry_kind kind;
    std::string as_attrs;    // attributes of the AdaptationSet
    std::string rep_attrs;   // attributes of the Representation
    std::string children;    // descriptors inside the Representation
    std::vector<uint8_t> payload;
    std::vector<std::string> expected;  // "[SV]" lines in order
};
void PrintTo(const check_case_t& c, std::ostream* os)
{
    *os << c.name;
}

// AudioChannelConfiguration element with the scheme and value inserted as they are, without XML
// escaping.
std::string acc(const char* scheme, const std::string& value)
{
    return std::string("<AudioChannelConfiguration schemeIdUri=\"") + scheme + "\" value=\"" + value + "\"/>";
}
// SupplementalProperty element, built the same way.
std::string prop(const char* scheme, const std::string& value)
{
    return std::string("<SupplementalProperty schemeIdUri=\"") + scheme + "\" value=\"" + value + "\"/>";
}

// Prefix of every check message. The constants below are whole lines, trailing spaces included,
// because sv_lines compares full lines.
const std::string k_sv = "[SV]   : ";
const std::string k_scheme14 =
    k_sv + "ERROR: AudioChannelConfiguration.schemeIdUri != \"" + SCHEME_CHANNEL_CONFIG_2014 + "\"  error! ";
const std::string k_scheme15 =
    k_sv + "ERROR: AudioChannelConfiguration.schemeIdUri != \"" + SCHEME_CHANNEL_CONFIG_2015 + "\"  error! ";
const std::string k_ec3_value =
    k_sv + "ERROR: Mismatch in the audio channel configuration descriptor value between the EC3SampleEntry and the MPD.";
const std::string k_ext_codecs = k_sv +
    "ERROR: Mismatch in the codecs attribute \"VelorDigitalRereExtensionType complexityIndexTypeA\" between the "
    "EC3SampleEntry and the Representation 0 element in AdaptationSet 0 in the MPD.";
const std::string k_complexity = k_sv +
    "ERROR: Mismatch in the codecs attribute \"complexityIndexTypeA\" between the the EC3SampleEntry and the "
    "Representation 0 element in AdaptationSet 0 in the MPD.";
const std::string k_joc = k_sv + "ERROR: VelorDigitalRereExtensionType.value != \"JOC\"  error! ";
const std::string k_missing = k_sv + "ERROR: Missing AudioChannelConfiguration.schemeIdUri! ";
const std::string k_ac4_value =
    k_sv + "ERROR: Mismatch in the audio channel configuration descriptor value between the AC4SampleEntry and the MPD.";
const std::string k_ac4_mime = k_sv +
    "ERROR: Attribute \"mimeType\" in each AdaptationSet that refers to streams containing AC-4 must be "
    "\"audio/mp4\" or \"video/mp4\".";
const std::string k_ac4_codecs = k_sv +
    "ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the AC4SampleEntry and "
    "the Representation 0 element in AdaptationSet 0 in the MPD.";
const std::string k_fourcc = k_sv + "ERROR: Velor vision dash manifest codec FourCC setting error";
const std::string k_level = k_sv + "ERROR: Velor vision dash manifest codec level setting error";
const std::string k_align = k_sv + "ERROR: Velor vision dash manifest subsegmentAlignment should be true ";
const std::string k_sap = k_sv + "ERROR: Velor vision dash manifest subsegmentStartsWithSAP should be '1' ";

// The AC-4 fixture's payload and the texts that match it.
struct ac4_values_t {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> no_presentation;  // the same DSI without presentations
    // Representation codecs text derived from the payload: ac-4 followed by three two-digit
    // lower-case hex fields.
    std::string codecs;
    // Channel mask of the first presentation as six upper-case hex digits.
    std::string mask_hex;
};
// Built once. fixture_v2's DSI is encoded, then read back with extract_value_dac4, so the expected
// codecs and mask come from the same parser the checks use. no_presentation is that DSI with its
// presentation list cleared.
const ac4_values_t& ac4_values()
{
    static const ac4_values_t v = [] {
        ac4_values_t r;
        const ac4w::Bytes b = ac4w::dsi_payload(ac4fx::fixture_v2().dsi);
        r.payload.assign(b.begin(), b.end());
        ac4_dsi_t none = ac4fx::fixture_v2().dsi;
        none.presentations.clear();
        const ac4w::Bytes n0 = ac4w::dsi_payload(none);
        r.no_presentation.assign(n0.begin(), n0.end());
        uint32_t n = 0;
        uint32_t bsv = 0;
        std::vector<int32_t> versions;
        std::vector<int32_t> mdcompat;
        std::vector<int32_t> masks;
        // Fills the bitstream version and the per-presentation versions, mdcompat values and
        // masks; at(0) below throws if the fixture yields no presentation.
        extract_value_dac4(r.payload.data(), r.payload.size(), &n, &bsv, &versions, &mdcompat, &masks);
        char text[64];
        // For example, bitstream version 2, presentation version 1 and mdcompat 0 would print
        // ac-4.02.01.00.
        std::snprintf(text, sizeof(text), "ac-4.%02x.%02x.%02x", bsv, static_cast<unsigned>(versions.at(0)),
                      static_cast<unsigned>(mdcompat.at(0)));
        r.codecs = text;
        std::snprintf(text, sizeof(text), "%06X", static_cast<unsigned>(masks.at(0)));
        r.mask_hex = text;
        return r;
    }();
    return v;
}

// "lmcC" payload with profile and level (the fields the checks read).
std::vector<uint8_t> lmcc(uint32_t profile, uint32_t level)
{
    // Five bytes: 1, 0, the profile shifted left by one, the level shifted left by three with 5 in
    // the low bits, and 0x10. Profile 5 and level 6 give 0x0A and 0x35 as the middle bytes.
    return {1, 0, static_cast<uint8_t>(profile << 1), static_cast<uint8_t>((level << 3) | 5), 0x10};
}

// The rows show the rules as checked. The channel scheme is matched by prefix, and hex values
// match in either case. A dependent substream's chan_loc 0x101 adds 0x400 and 0x2, turning F801
// into FC03. The complexity value is compared as text, so 016 differs from 16. The payload's
// extension flag and the two MPD properties must appear together.
std::vector<check_case_t> check_cases()
{
    // E-AC-3 rows put mimeType and codecs on the AdaptationSet and leave the Representation
    // attributes empty.
    const char* ec3 = "mimeType=\"audio/mp4\" codecs=\"ec-3\"";
    const ac4_values_t& a = ac4_values();
    // The passing AC-4 codecs go on the Representation; the mismatch rows replace them with
    // ac-4.02.01.99.
    const std::string ac4_rep = "codecs=\"" + a.codecs + "\"";
    const char* cx = SCHEME_EC3_COMPLEXITY_INDEX;
    const char* ext = SCHEME_EC3_EXTENSION_TYPE;
    // The HDR row with codecs lmh1.04.09 expects the FourCC and level messages twice each,
    // alternating. The row without a presentation expects nothing even though both its codecs and
    // its mask differ.
    return {
        {"ec3_5_1_F801_passes", entry_kind::dec3_kind, ec3, "", acc(SCHEME_CHANNEL_CONFIG_2014, "F801"), dec3(7, 1), {}},
        {"ec3_lowercase_hex_passes", entry_kind::dec3_kind, ec3, "", acc(SCHEME_CHANNEL_CONFIG_2014, "a000"),
         dec3(2, 0), {}},
        {"ec3_scheme_prefix_match_passes", entry_kind::dec3_kind, ec3, "",
         acc((std::string(SCHEME_CHANNEL_CONFIG_2014) + "/more").c_str(), "A000"), dec3(2, 0), {}},
        {"ec3_chan_loc_of_dependent_substream", entry_kind::dec3_kind, ec3, "", acc(SCHEME_CHANNEL_CONFIG_2014, "FC03"),
         dec3(7, 1, 1, 0x101), {}},
        {"ec3_ffmpeg_mpeg_urn_stereo", entry_kind::dec3_kind, ec3, "",
         acc("urn:mpeg:dash:23003:3:audio_channel_configuration:2011", "2"), dec3(2, 0), {k_scheme14, k_ec3_value}},
        {"ec3_value_mismatch", entry_kind::dec3_kind, ec3, "", acc(SCHEME_CHANNEL_CONFIG_2014, "F800"), dec3(7, 1),
         {k_ec3_value}},
        {"ec3_missing_channel_configuration", entry_kind::dec3_kind, ec3, "", "", dec3(7, 1), {k_missing}},
        {"ec3_joc_complexity_16_passes", entry_kind::dec3_kind, ec3, "",
         acc(SCHEME_CHANNEL_CONFIG_2014, "F801") + prop(ext, "JOC") + prop(cx, "16"), dec3(7, 1, 0, 0, 16), {}},
        {"ec3_extension_value_not_joc", entry_kind::dec3_kind, ec3, "",
         acc(SCHEME_CHANNEL_CONFIG_2014, "F801") + prop(ext, "JOD") + prop(cx, "16"), dec3(7, 1, 0, 0, 16), {k_joc}},
        {"ec3_complexity_016_fails_length", entry_kind::dec3_kind, ec3, "",
         acc(SCHEME_CHANNEL_CONFIG_2014, "F801") + prop(ext, "JOC") + prop(cx, "016"), dec3(7, 1, 0, 0, 16),
         {k_complexity}},
        {"ec3_complexity_other_number", entry_kind::dec3_kind, ec3, "",
         acc(SCHEME_CHANNEL_CONFIG_2014, "F801") + prop(ext, "JOC") + prop(cx, "12"), dec3(7, 1, 0, 0, 16),
         {k_complexity}},
        {"ec3_properties_without_extension_flag", entry_kind::dec3_kind, ec3, "",
         acc(SCHEME_CHANNEL_CONFIG_2014, "F801") + prop(ext, "JOC") + prop(cx, "16"), dec3(7, 1), {k_ext_codecs}},
        {"ec3_extension_flag_without_properties", entry_kind::dec3_kind, ec3, "", acc(SCHEME_CHANNEL_CONFIG_2014, "F801"),
         dec3(7, 1, 0, 0, 16), {k_ext_codecs}},
        {"ac4_matching_passes", entry_kind::dac4_kind, "mimeType=\"audio/mp4\"", ac4_rep,
         acc(SCHEME_CHANNEL_CONFIG_2015, a.mask_hex), a.payload, {}},
        {"ac4_2014_scheme", entry_kind::dac4_kind, "mimeType=\"audio/mp4\"", ac4_rep,
         acc(SCHEME_CHANNEL_CONFIG_2014, a.mask_hex), a.payload, {k_scheme15}},
        {"ac4_mask_mismatch", entry_kind::dac4_kind, "mimeType=\"audio/mp4\"", ac4_rep,
         acc(SCHEME_CHANNEL_CONFIG_2015, "000001"), a.payload, {k_ac4_value}},
        {"ac4_application_mime_type", entry_kind::dac4_kind, "mimeType=\"application/mp4\"", ac4_rep,
         acc(SCHEME_CHANNEL_CONFIG_2015, a.mask_hex), a.payload, {k_ac4_mime}},
        {"ac4_codecs_mismatch", entry_kind::dac4_kind, "mimeType=\"audio/mp4\"", "codecs=\"ac-4.02.01.99\"",
         acc(SCHEME_CHANNEL_CONFIG_2015, a.mask_hex), a.payload, {k_ac4_codecs}},
        // Without a first presentation neither the codecs nor the value is compared.
        {"ac4_no_presentation_compares_nothing", entry_kind::dac4_kind, "mimeType=\"audio/mp4\"",
         "codecs=\"ac-4.02.01.99\"", acc(SCHEME_CHANNEL_CONFIG_2015, "000001"), a.no_presentation, {}},
        {"hdr_profile5_lmh1_05_passes", entry_kind::hdr_kind,
         "mimeType=\"video/mp4\" codecs=\"hvc1.2.4.L153,lmh1.05.06\"", "", "", lmcc(5, 6), {}},
        {"hdr_profile5_lmh1_04_level_present", entry_kind::hdr_kind, "mimeType=\"video/mp4\" codecs=\"lmh1.04.06\"", "",
         "", lmcc(5, 6), {k_fourcc}},
        {"hdr_profile5_lmh1_04_level_absent", entry_kind::hdr_kind, "mimeType=\"video/mp4\" codecs=\"lmh1.04.09\"", "",
         "", lmcc(5, 6), {k_fourcc, k_level, k_fourcc, k_level}},
        {"hdr_hev1_with_lmhe_passes", entry_kind::hdr_kind, "mimeType=\"video/mp4\" codecs=\"hev1.2.4.L153,lmhe.05.06\"",
         "", "", lmcc(5, 6), {}},
        {"hdr_subsegment_attributes", entry_kind::hdr_kind,
         "mimeType=\"video/mp4\" codecs=\"hvc1.2.4.L153,lmh1.05.06\" subsegmentAlignment=\"false\" subsegmentStartsWithSAP=\"2\"", "",
         "", lmcc(5, 6), {k_align, k_sap}},
    };
}

// The folder is named by process id only, so all rows share it. Each row writes a file named after
// itself, and TearDown removes the folder after every row.
class ManifestChecks : public ::testing::TestWithParam<check_case_t> {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_qdash_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(ManifestChecks, PrintsExactlyTheExpectedLines)
{
    const check_case_t& c = GetParam();
    const fs::path mpd = dir / (std::string(c.name) + ".mpd");
    // A minimal MPD with one Period, one AdaptationSet and one Representation with id r and
    // bandwidth 1; the row's attributes and descriptors are spliced in.
    write_file(mpd, "<MPD><Period><AdaptationSet " + c.as_attrs + "><Representation id=\"r\" bandwidth=\"1\" " +
                        c.rep_attrs + ">" + c.children + "</Representation></AdaptationSet></Period></MPD>");
    movie_t* raw = nullptr;
    ASSERT_EQ(movie_new_from_dash(mpd.c_str(), nullptr, &raw, nullptr), 0);
    // dash_movie_destroy serves as the deleter, and its int result is discarded.
    std::unique_ptr<movie_t, int (*)(movie_t*)> movie(raw, dash_movie_destroy);

    // Zero-initialized, so every field the row does not set is null or 0.
    mp4d_sampleentry_t e{};
    const char* type = c.kind == entry_kind::dec3_kind ? "dec3" : c.kind == entry_kind::dac4_kind ? "dac4" : "hvcC";
    MP4D_FOURCC_ASSIGN(e.dsi_type, type);
    // HDR rows carry their payload as the lmcC record through has_lmcC and hdr_dsi, with hvcC as
    // the type; the audio rows use dsi.
    if (c.kind == entry_kind::hdr_kind) {
        e.has_lmcC = 1;
        e.hdr_dsi = c.payload.data();
        e.hdr_dsi_size = c.payload.size();
    } else {
        e.dsi = c.payload.data();
        e.dsi_size = c.payload.size();
    }
    bool failed = false;
    ::testing::internal::CaptureStdout();
    // Arguments 0 and 0 select AdaptationSet 0 and Representation 0, the indices the messages
    // name. Stdout is captured because the checks print there.
    const int end_run = dash_manifest_checks(movie.get(), 0, 0, &e, &failed);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(end_run, 0);
    EXPECT_EQ(sv_lines(out), c.expected) << out;
    // failed is set exactly when a message is expected.
    EXPECT_EQ(failed, !c.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(Mpd, ManifestChecks, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Representation index 1 is past a set with one representation, so the call returns 1. A sample
// entry type the checks do not cover returns 0. Neither call sets failed.
TEST(ManifestChecksRun, BitRateIndexPastTheSetEndsTheRun)
{
    const fs::path mpd = fs::temp_directory_path() / ("vlr_qdash_n_" + std::to_string(::getpid()) + ".mpd");
    write_file(mpd, "<MPD><Period><AdaptationSet mimeType=\"audio/mp4\" codecs=\"ec-3\">"
                    "<Representation id=\"r\" bandwidth=\"1\"/></AdaptationSet></Period></MPD>");
    movie_t* raw = nullptr;
    ASSERT_EQ(movie_new_from_dash(mpd.c_str(), nullptr, &raw, nullptr), 0);
    std::unique_ptr<movie_t, int (*)(movie_t*)> movie(raw, dash_movie_destroy);
    const auto p = dec3(2, 0);
    mp4d_sampleentry_t e{};
    MP4D_FOURCC_ASSIGN(e.dsi_type, "dec3");
    e.dsi = p.data();
    e.dsi_size = p.size();
    bool failed = false;
    EXPECT_EQ(dash_manifest_checks(movie.get(), 0, 1, &e, &failed), 1);
    // Stream types the checks do not cover pass untouched.
    MP4D_FOURCC_ASSIGN(e.dsi_type, "esds");
    EXPECT_EQ(dash_manifest_checks(movie.get(), 0, 0, &e, &failed), 0);
    EXPECT_FALSE(failed);
    fs::remove(mpd);
}

// Records the MPD reader cannot produce (it keeps only descriptors with the
// exact schemes, and gives a representation its set's codecs): a movie
// whose manifest slots hand out such records reaches the remaining
// messages.
struct record_movie_t : movie_t {
    // Handed out unchanged by record_as for any adaptation-set index.
    dash_adaptation_set_info_t as{};
    // Handed out unchanged by record_rep for any pair of indices.
    dash_representation_info_t rep{};
};
// Manifest slot for adaptation-set info. It ignores the index and copies the stored record into
// info, which must point to a dash_adaptation_set_info_t.
int record_as(movie_t* m, uint32_t, void* info)
{
    *static_cast<dash_adaptation_set_info_t*>(info) = static_cast<record_movie_t*>(m)->as;
    return 0;
}
// The same for representation info, ignoring both indices.
int record_rep(movie_t* m, uint32_t, uint32_t, void* info)
{
    *static_cast<dash_representation_info_t*>(info) = static_cast<record_movie_t*>(m)->rep;
    return 0;
}

// The channel configuration matches and passes. Foreign schemes on the extension-type and
// complexity properties each yield a scheme message.
TEST(ManifestChecksRecords, SchemesAndSetCodecsTheReaderNeverGives)
{
    record_movie_t m;
    // The test fills these two slots with the record readers above.
    m.get_manifest_adaptation_info_by_index = record_as;
    m.get_manifest_adaptation_representation_info_by_index = record_rep;
    // One representation, so index 0 is inside the set.
    m.as.num_representations = 1;
    m.as.mimeType = "audio/mp4";
    m.rep.channel_config_scheme = SCHEME_CHANNEL_CONFIG_2014;
    m.rep.channel_config_value = "F801";
    m.rep.ext_type_scheme = "urn:other:ExtensionType";
    m.rep.ext_type_value = "JOC";
    m.rep.complexity_scheme = "urn:other:Complexity";
    m.rep.complexity_value = "16";
    const auto p = dec3(7, 1, 0, 0, 16);
    mp4d_sampleentry_t e{};
    MP4D_FOURCC_ASSIGN(e.dsi_type, "dec3");
    e.dsi = p.data();
    e.dsi_size = p.size();
    bool failed = false;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dash_manifest_checks(&m, 0, 0, &e, &failed), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sv_lines(out),
              (std::vector<std::string>{
                  k_sv + "ERROR: VelorDigitalRereExtensionType.schemeIdUri != \"" + SCHEME_EC3_EXTENSION_TYPE +
                      "\"  error! ",
                  k_sv + "ERROR: complexityIndexTypeA.schemeIdUri != \"" + SCHEME_EC3_COMPLEXITY_INDEX + "\"  error! "}))
        << out;
    EXPECT_TRUE(failed);

    // AC-4 without representation codecs: the set's codecs are compared.
    const ac4_values_t& a = ac4_values();
    // Resetting rep clears the extension and complexity fields and leaves the representation
    // without codecs, so the set's codecs are compared.
    m.rep = dash_representation_info_t{};
    m.rep.channel_config_scheme = SCHEME_CHANNEL_CONFIG_2015;
    m.rep.channel_config_value = a.mask_hex.c_str();
    m.as.codecs = "ac-4.00.00.00";
    MP4D_FOURCC_ASSIGN(e.dsi_type, "dac4");
    e.dsi = a.payload.data();
    e.dsi_size = a.payload.size();
    failed = false;
    ::testing::internal::CaptureStdout();
    // record_as ignores the index, so AdaptationSet 3 exists and the message names it.
    EXPECT_EQ(dash_manifest_checks(&m, 3, 0, &e, &failed), 0);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sv_lines(out), (std::vector<std::string>{k_sv +
                                                       "ERROR: Mismatch in the codecs attribute value between the "
                                                       "Representation 0 element in the AC4SampleEntry and the "
                                                       "AdaptationSet 3 element in the MPD."}))
        << out;
    // With both attributes null, the mimeType message is the only [SV] line; the return value is
    // not checked here.
    m.as.codecs = nullptr;
    m.as.mimeType = nullptr;
    ::testing::internal::CaptureStdout();
    dash_manifest_checks(&m, 3, 0, &e, &failed);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(sv_lines(out), (std::vector<std::string>{k_ac4_mime})) << out;
}

// ---------------------------------------------------------------------------
// The program on whole presentations.

struct run_result_t {
    // Exit status, plus stdout followed by stderr in one string, so searches and counts cover both
    // streams.
    int status;
    std::string out;
};

run_result_t run(const std::vector<std::string>& args)
{
    const quillon_test::run_result q = quillon_test::run_quillon(args);
    // The two streams are joined after the run, so their lines are not interleaved in print order.
    return {q.status, q.out + q.err};
}

// Counts occurrences, overlapping ones included, since each search resumes one past the last hit;
// Summary: PASS printed twice counts 2.
size_t count(const std::string& text, const std::string& part)
{
    size_t c = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
        ++c;
    }
    return c;
}

using tsup::have_ffmpeg;

// The video frames ffmpeg decodes from the file.
std::vector<std::string> framemd5(const fs::path& input)
{
    // Decodes only the video of input and returns the per-frame list, with the path quoted for the
    // shell.
    return tsup::ffmpeg_frames("-i " + tsup::shell_quote(input.string()) + " -map 0:v");
}

// Per-test temporary folder named by process id and test name. out is its out subfolder, given to
// the program as an absolute output folder.
class DashRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vlr_qdash_run_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        out = (dir / "out").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string out;
};

TEST_F(DashRun, FfmpegTemplatePresentationPassesAndDecodesToTheSourceFrames)
{
    const fs::path pres = k_dash_data / "timeline";
    const run_result_t r = run({"--input", (pres / "manifest.mpd").string(), "--output-folder", out});
    EXPECT_EQ(r.status, 0) << r.out;
    // Two streams, each with one summary line that must read PASS.
    EXPECT_EQ(count(r.out, "Summary: PASS"), 2u) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 0u) << r.out;
    // The program's fetched copies equal the presentation's files byte for byte: the first
    // stream's init segment and the second stream's third chunk.
    EXPECT_EQ(read_file(fs::path(out) / "0_0_segment_0.m4s"), read_file(pres / "init-stream0.m4s"));
    EXPECT_EQ(read_file(fs::path(out) / "1_1_segment_3.m4s"), read_file(pres / "chunk-stream1-00003.m4s"));
    // Only the decode comparison needs ffmpeg; the file checks above have already run.
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    std::string joined;
    // The init segment followed by the four chunks forms one fragmented file, whose decoded frames
    // are the reference.
    for (const char* f : {"init-stream0.m4s", "chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s",
                          "chunk-stream0-00003.m4s", "chunk-stream0-00004.m4s"}) {
        joined += read_file(pres / f);
    }
    write_file(dir / "source.mp4", joined);
    const auto src = framemd5(dir / "source.mp4");
    ASSERT_FALSE(src.empty());
    std::string es;
    // Takes the last .h264 file found in the output folder; the comparison assumes there is
    // exactly one.
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".h264") {
            es = e.path().string();
        }
    }
    ASSERT_FALSE(es.empty());
    EXPECT_EQ(framemd5(es), src);
}

TEST_F(DashRun, FfmpegEac3WithMpegUrnFailsTheSchemeAndValueChecks)
{
    // ffmpeg signals E-AC-3 channels with the MPEG URN and a channel count;
    // E-AC-3 representations need the 2014 scheme with the channel word.
    const fs::path pres = k_dash_data / "ec3";
    const run_result_t r = run({"--input", (pres / "manifest.mpd").string(), "--output-folder", out});
    // A failed check leaves the exit status at 0; the verdict shows only in the summary line.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(sv_lines(r.out), (std::vector<std::string>{k_scheme14, k_ec3_value})) << r.out;
    // One summary reads FAILED, the one behind the two [SV] lines above.
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 1u);
    // The elementary stream is the segments' samples, byte for byte.
    std::string joined;
    for (const char* f : {"init-stream0.m4s", "chunk-stream0-00001.m4s", "chunk-stream0-00002.m4s"}) {
        joined += read_file(pres / f);
    }
    write_file(dir / "source.mp4", joined);
    if (!have_ffmpeg()) {
        GTEST_SKIP() << "ffmpeg not installed";
    }
    const std::string copy = (dir / "copy.ec3").string();
    // ffmpeg copies the audio unchanged into a raw E-AC-3 file, which must equal the program's
    // elementary stream.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -i '" + (dir / "source.mp4").string() +
                           "' -c copy -f eac3 '" + copy + "'")
                              .c_str()),
              0);
    std::string es;
    for (const auto& e : fs::directory_iterator(out)) {
        if (e.path().extension() == ".ec3") {
            es = e.path().string();
        }
    }
    ASSERT_FALSE(es.empty());
    EXPECT_EQ(read_file(es), read_file(copy));
}

// The same presentations served by nginx on 127.0.0.1: the MPD is fetched
// into local.mpd, the segments over HTTP, and the verdicts, messages and
// fetched files equal those of the local run.
class RemoteDash : public DashRun {
protected:
    // Frees the shared server after the suite's last test and clears the pointer.
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    // Starts the shared nginx lazily on first use and copies both presentations into its web root.
    // A failed start is remembered: nginx_ then stays non-null, so later calls return null without
    // trying again.
    static tsup::local_nginx* server()
    {
        if (nginx_ == nullptr) {
            nginx_ = new tsup::local_nginx;
            started_ = nginx_->start();
            if (started_) {
                for (const char* set : {"timeline", "ec3"}) {
                    fs::copy(k_dash_data / set, nginx_->www() / set, fs::copy_options::recursive);
                }
            }
        }
        return started_ ? nginx_ : nullptr;
    }
    static tsup::local_nginx* nginx_;
    static bool started_;
};
tsup::local_nginx* RemoteDash::nginx_ = nullptr;
bool RemoteDash::started_ = false;

// Output lines that differ between a local and a remote run only by where
// the files come from.
std::string verdict_lines(const std::string& out)
{
    std::string kept;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.rfind("[SV]", 0) == 0 || line.find("Summary:") != std::string::npos ||
            line.find("Validate Stream") != std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(RemoteDash, SameVerdictsAndFilesAsTheLocalRun)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        // After a failed start, nginx_ is still set and can report why.
        GTEST_SKIP() << "no nginx: " << (nginx_ != nullptr ? nginx_->error() : std::string());
    }
    for (const char* set : {"timeline", "ec3"}) {
        // Separate output folders for each set and each run, so the two runs' files can be
        // compared name by name.
        const std::string local_out = out + "_" + set + "_local";
        const std::string remote_out = out + "_" + set + "_remote";
        const run_result_t local =
            run({"--input", (k_dash_data / set / "manifest.mpd").string(), "--output-folder", local_out});
        const run_result_t remote =
            run({"--input", srv->url(std::string("/") + set + "/manifest.mpd"), "--output-folder", remote_out});
        EXPECT_EQ(remote.status, local.status) << remote.out;
        EXPECT_FALSE(verdict_lines(local.out).empty());
        EXPECT_EQ(verdict_lines(remote.out), verdict_lines(local.out)) << remote.out;
        // A remote run saves the fetched MPD as local.mpd in its output folder, and it must equal
        // the served file.
        EXPECT_EQ(read_file(fs::path(remote_out) / "local.mpd"), read_file(k_dash_data / set / "manifest.mpd"));
        size_t files = 0;
        // Every file the local run wrote must exist in the remote folder with the same bytes. The
        // remote folder may hold more, such as local.mpd.
        for (const auto& e : fs::directory_iterator(local_out)) {
            ++files;
            EXPECT_EQ(read_file(fs::path(remote_out) / e.path().filename()), read_file(e.path())) << e.path();
        }
        // At least three files, so an empty local output cannot pass the loop with nothing
        // compared.
        EXPECT_GE(files, 3u);
    }
}

TEST_F(RemoteDash, MissingManifestEndsTheRun)
{
    tsup::local_nginx* srv = server();
    if (srv == nullptr) {
        GTEST_SKIP() << "no nginx";
    }
    const run_result_t r = run({"--input", srv->url("/absent/manifest.mpd"), "--output-folder", out});
    // Exit 1, an output line containing the HTTP status 404, and no local.mpd written.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("404"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::path(out) / "local.mpd"));
}

TEST_F(DashRun, RemoteUrlWithoutSlashEndsTheRun)
{
    // httpmanifest.mpd begins with http, which classify_input treats as remote, so the program
    // tries a connection instead of opening a local file.
    const run_result_t r = run({"--input", "httpmanifest.mpd", "--output-folder", out});
    EXPECT_EQ(r.status, 1) << r.out;
    // The connection refuses such a URL before the manifest name is sought.
    EXPECT_NE(r.out.find("missing '/'"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::path(out) / "local.mpd"));
}

// Manifests that cannot be validated: a defined exit status and a message.
struct bad_case_t {
    const char* name;
    std::string mpd;
    int status;
    // A substring that must appear in stdout or stderr.
    const char* message;
};
void PrintTo(const bad_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class BadManifest : public DashRun, public ::testing::WithParamInterface<bad_case_t> {};

TEST_P(BadManifest, EndsWithStatusAndMessage)
{
    const bad_case_t& c = GetParam();
    // The MPD goes into dir/pres, apart from the output folder.
    write_file(dir / "pres" / "m.mpd", c.mpd);
    const run_result_t r = run({"--input", (dir / "pres" / "m.mpd").string(), "--output-folder", out});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // No stream of a bad manifest may pass.
    EXPECT_EQ(r.out.find("Summary: PASS"), std::string::npos);
    // Every path under the fixture folder must lie inside the output folder or pres, so the run
    // wrote nothing anywhere else.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        EXPECT_TRUE(e.path().string().rfind(out, 0) == 0 || e.path().string().rfind((dir / "pres").string(), 0) == 0)
            << e.path();
    }
}

// Each malformed manifest ends with 1 and an ERROR line. The missing_segments row instead looks
// for the name of the segment that could not be read.
INSTANTIATE_TEST_SUITE_P(
    Mpd, BadManifest,
    ::testing::Values(
        bad_case_t{"not_xml", "this is no XML <", 1, "ERROR"},
        bad_case_t{"not_an_mpd", "<?xml version=\"1.0\"?><html/>", 1, "ERROR"},
        bad_case_t{"truncated", "<?xml version=\"1.0\"?><MPD><Period><AdaptationSet mimeType=\"video/mp4\"", 1,
                   "ERROR"},
        bad_case_t{"no_period", "<MPD></MPD>", 1, "ERROR"},
        bad_case_t{"no_adaptation_set", "<MPD><Period/></MPD>", 1, "ERROR"},
        bad_case_t{"no_representation",
                   "<MPD><Period><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1\"/></Period></MPD>", 1, "ERROR"},
        bad_case_t{"missing_segments",
                   "<MPD><Period><AdaptationSet mimeType=\"video/mp4\" codecs=\"avc1\"><Representation id=\"v\" "
                   "bandwidth=\"1\"><BaseURL>absent.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>",
                   1, "absent.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DashRun, SegmentThatFailsToFetchFailsTheStream)
{
    const fs::path src = k_dash_data / "timeline";
    // Copies stream 1 whole but only the init segment and first chunk of stream 0, so stream 0's
    // second chunk cannot be fetched.
    for (const char* f : {"manifest.mpd", "init-stream0.m4s", "chunk-stream0-00001.m4s", "init-stream1.m4s",
                          "chunk-stream1-00001.m4s", "chunk-stream1-00002.m4s", "chunk-stream1-00003.m4s",
                          "chunk-stream1-00004.m4s", "chunk-stream1-00005.m4s"}) {
        write_file(dir / "pres" / f, read_file(src / f));
    }
    const run_result_t r = run({"--input", (dir / "pres" / "manifest.mpd").string(), "--output-folder", out});
    // The fetch failure fails that stream only; the exit status stays 0 and the other stream
    // passes.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("chunk-stream0-00002.m4s"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), 1u) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), 1u) << r.out;
}

// Third-party presentations beside the project: every stream's verdict
// (an AC-3 stream is only copied, an encrypted one without its key is not
// checked: neither passes).
struct third_party_t {
    const char* name;
    const char* mpd;
    unsigned passed;
    unsigned failed;
    // Defaults to 0 for rows that list only passed and failed counts.
    unsigned not_validated = 0;
};
void PrintTo(const third_party_t& c, std::ostream* os)
{
    *os << c.name;
}
class ThirdParty : public DashRun, public ::testing::WithParamInterface<third_party_t> {};

TEST_P(ThirdParty, Verdicts)
{
    const third_party_t& c = GetParam();
    // mpd is the path the macro gives for c.mpd.
    VLR_TESTMEDIA_OR_SKIP(mpd, c.mpd);
    const run_result_t r = run({"--input", mpd.string(), "--output-folder", out});
    // The status is 0 even for presentations whose streams are not validated.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "Summary: PASS"), c.passed) << r.out;
    EXPECT_EQ(count(r.out, "Summary: FAILED"), c.failed) << r.out;
    EXPECT_EQ(count(r.out, "Summary: NOT VALIDATED"), c.not_validated) << r.out;
}

// Two rows expect one unvalidated stream and no verdict, one row expects two unvalidated streams,
// and three rows expect two passes.
INSTANTIATE_TEST_SUITE_P(
    Media, ThirdParty,
    ::testing::Values(third_party_t{"shaka_dash_audio_ac3", "shaka-player/dash-audio-ac3/dash.mpd", 0, 0, 1},
                      third_party_t{"shaka_dash_clearkey", "shaka-player/dash-clearkey/dash.mpd", 0, 0, 1},
                      third_party_t{"shaka_clear_encrypted", "shaka-player/clear-encrypted/manifest.mpd", 2, 0},
                      third_party_t{"androidx_dash_multi_track", "androidx-media/media/dash/multi-track/sample.mpd", 2, 0},
                      third_party_t{"androidx_cmaf_multi_segment", "androidx-media/media/cmaf/multi-segment/manifest.mpd",
                                    2, 0},
                      third_party_t{"packager_live_profile_and_encryption",
                                    "shaka-packager/app/test/testdata/live-profile-and-encryption/output.mpd", 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
