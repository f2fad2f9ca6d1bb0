// Master playlist checks: each rule fires on a playlist written to break it
// and stays silent on well-formed ones; the validate flags choose which
// media playlists are validated. Also the codec filter and the VXP_PROGRAM
// value reader.
#include "hls_master.h"
#include "hls_playlist.h"

#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trevant_test::capture_stdout;

// Rows compare the whole standard output, so each expected message must match the text
// hls_check_master prints byte for byte, including the trailing newline.
const char* const k_err_language =
    "ERROR: The LANGUAGE attribute of #EXT-X-MEDIA should be 2 characters, please refer to [RFC5646].\n";
const char* const k_warn_no_uri = "WARNING: #EXT-X-MEDIA does not have a URI attribute.\n";
const char* const k_err_name = "ERROR: #EXT-X-MEDIA parameter must include a NAME attribute.\n";
const char* const k_err_codecs = "ERROR: No CODECS attribute found in #EXT-X-STREAM-INF.\n";
const char* const k_err_bandwidth =
    "ERROR: The BANDWIDTH attribute of #EXT-X-STREAM-INF parameter in the playlist must match what is written in "
    "the reference stream.\n";
// The text begins with ERROR, and every row that expects it also expects result -1, so for the
// result this counts as an error, not a warning.
const char* const k_warn_no_target =
    "ERROR: Neither URL nor AUDIO/VIDEO group id has been specified in the #EXT-X-STREAM-INF.\n";
// Printed when the CODECS (or SUPPLEMENTAL-CODECS) list names a backward-compatible enhancement
// layer without its matching base-layer entry. The lmh1/hvc1, lmhe/hev1, lma1/avc1 and lmav/avc3
// rows show which entries pair up.
const char* const k_err_bc =
    "ERROR: Backward-compatible Velor Vision stream was indicated in the CODECS string of #EXT-X-STREAM-INF but, "
    "meanwhile, SDR fourcc code is missing.\n";
// Printed when a non-backward-compatible entry such as lmh1.05 or lmhe.05 shares the list with any
// base-layer entry (hvc1 or avc3 in the rows). Alone it is accepted.
const char* const k_err_nbc =
    "ERROR: Non-backward-compatible Velor Vision stream profile was indicated in the CODECS string of "
    "#EXT-X-STREAM-INF but, meanwhile, SDR fourcc code exist too.\n";

// Builds a #EXT-X-STREAM-INF line followed by its URI line. Rows with several variants pass
// distinct URIs, because a repeated URI clears the validate flag of the later variant (see
// DuplicateUriValidatedOnce).
std::string variant(const std::string& attrs, const std::string& uri = "v.m3u8")
{
    return "#EXT-X-STREAM-INF:" + attrs + "\n" + uri + "\n";
}

// Builds a complete AUDIO rendition in group "aud" with a NAME and a URI, so only the appended
// attributes differ between rows. A non-empty extra must begin with a comma.
std::string audio_rendition(const std::string& extra)
{
    return "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",URI=\"a.m3u8\"" + extra + "\n";
}

// One row: the playlist text, the exact output expected from the check, its return value, and the
// validate flags expected afterwards, in playlist order.
struct master_case {
    const char* name;
    std::string text;
    std::string out;                  // whole standard output
    // 0 when the check prints nothing or only warnings, -1 once any ERROR line is printed, as
    // every row shows.
    int32_t result;
    std::vector<int32_t> renditions;  // validate flags after the check
    // One flag per #EXT-X-STREAM-INF in order. 0 means the media playlist behind that variant is
    // not validated.
    std::vector<int32_t> variants;
};

class MasterCheck : public testing::TestWithParam<master_case> {};

// Parses with an empty folder so URIs stay as written, and requires a master playlist. It then
// captures what hls_check_master prints and reads back the validate flags that the check leaves on
// each record.
TEST_P(MasterCheck, MessagesResultAndValidateFlags)
{
    const master_case& c = GetParam();
    hls_playlist_t pl;
    ASSERT_EQ(hls_playlist_parse_text(c.text.data(), c.text.size(), "", &pl), 0);
    ASSERT_EQ(pl.kind, HLS_PLAYLIST_MASTER);
    // Starts at 1, a value no row expects, so a lambda that never assigns it fails the comparison
    // instead of passing by chance.
    int32_t result = 1;
    // capture_stdout returns everything printed while the lambda runs. Comparing it whole also
    // pins message order and the absence of extra lines.
    const std::string out = capture_stdout([&] { result = hls_check_master(&pl); });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(result, c.result);
    std::vector<int32_t> renditions;
    // Flags are collected only after the check, because the check itself sets and clears them.
    for (const hls_rendition_t& r : pl.renditions) {
        renditions.push_back(r.validate);
    }
    std::vector<int32_t> variants;
    for (const hls_variant_t& v : pl.variants) {
        variants.push_back(v.validate);
    }
    EXPECT_EQ(renditions, c.renditions);
    EXPECT_EQ(variants, c.variants);
}

// A variant with BANDWIDTH, AVC video plus AAC audio, and AUDIO="aud". It pairs with
// audio_rendition and prints nothing itself, so rows built on it show only the rendition's
// messages.
const std::string k_ok_variant = variant("BANDWIDTH=1000,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\"");

// Rows expecting several messages list them in the order the check prints them:
// MessagesInPlaylistOrder shows rendition messages first, then per variant CODECS, the HDR rule
// and BANDWIDTH.
const master_case k_master_cases[] = {
    {"FfmpegMasterIsSilent",
     "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-STREAM-INF:BANDWIDTH=79200,RESOLUTION=96x64,CODECS=\"avc1.4d500b,mp4a.40.2\"\n"
     "out_0.m3u8\n\n#EXT-X-STREAM-INF:BANDWIDTH=57200,RESOLUTION=96x64,CODECS=\"avc1.4d400a,mp4a.40.2\"\nout_1.m3u8\n",
     "", 0, {}, {1, 1}},
    {"RenditionWithAudioGroupIsSilent", audio_rendition(",LANGUAGE=\"en\"") + k_ok_variant, "", 0, {1}, {1}},
    {"LanguageOfThreeCharactersFails", audio_rendition(",LANGUAGE=\"eng\"") + k_ok_variant, k_err_language, -1,
     {1}, {1}},
    {"UnknownLanguageOnlyWarns", audio_rendition(",LANGUAGE=\"it\"") + k_ok_variant,
     "WARNING: Unknown LANGUAGE attribute it of #EXT-X-MEDIA has been found.\n", 0, {1}, {1}},
    {"RenditionWithoutUriWarnsAndIsNotValidated",
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\"\n" + k_ok_variant, k_warn_no_uri, 0, {0}, {1}},
    // A group no variant refers to is a warning only: nothing is wrong with
    // what can be played; its playlist is not validated.
    {"AudioGroupWithoutVariantWarns",
     audio_rendition("") + variant("BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"other\""),
     "WARNING: No match AUDIO= \"aud\" found in #EXT-X-STREAM-INF.\n", 0, {0}, {1}},
    {"AudioGroupComparedCaseSensitively",
     audio_rendition("") + variant("BANDWIDTH=1,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"AUD\""),
     "WARNING: No match AUDIO= \"aud\" found in #EXT-X-STREAM-INF.\n", 0, {0}, {1}},
    {"VideoGroupWithoutVariantWarns",
     "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"vid\",NAME=\"cam\",URI=\"c.m3u8\"\n" +
         variant("BANDWIDTH=1,CODECS=\"avc1.4d401f\",AUDIO=\"vid\""),
     "WARNING: No match VIDEO= \"vid\" found in #EXT-X-STREAM-INF.\n", 0, {0}, {1}},
    // The HDR-video enhancement layer named in SUPPLEMENTAL-CODECS (profile
    // 8 beside its hvc1 base layer) is read where CODECS is.
    {"SupplementalCodecsProfile8Accepted",
     variant("BANDWIDTH=1,CODECS=\"hvc1.2.4.L90.90\",SUPPLEMENTAL-CODECS=\"lmh1.08.01/db2g\"", "v.m3u8"), "", 0,
     {}, {1}},
    {"SupplementalCodecsWithoutBaseLayerFails",
     variant("BANDWIDTH=1,CODECS=\"avc1.640028\",SUPPLEMENTAL-CODECS=\"lmh1.08.01/db2g\"", "v.m3u8"), k_err_bc, -1,
     {}, {1}},
    {"VideoGroupMatched",
     "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"vid\",URI=\"c.m3u8\"\n" +
         variant("BANDWIDTH=1,CODECS=\"avc1.4d401f,ec-3\",VIDEO=\"vid\""),
     "", 0, {1}, {1}},
    {"SubtitleRenditionIsNotPaired",
     "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"s\",URI=\"s.m3u8\"\n" + k_ok_variant, "", 0, {1}, {1}},
    {"AudioWithoutGroupIsNotPaired", "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"n\",URI=\"a.m3u8\"\n" + k_ok_variant, "", 0,
     {1}, {1}},
    {"Eac3AudioRenditionWithoutNameFails",
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"a.m3u8\"\n" +
         variant("BANDWIDTH=1,CODECS=\"avc1.4d401f,ec-3\",AUDIO=\"aud\""),
     k_err_name, -1, {1}, {1}},
    {"AacAudioRenditionWithoutNameIsSilent", "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",URI=\"a.m3u8\"\n" + k_ok_variant,
     "", 0, {1}, {1}},
    {"MissingCodecsFailsAndSkipsTheRest", variant("AUDIO=\"x\""), k_err_codecs, -1, {}, {0}},
    {"MissingBandwidthFails", variant("CODECS=\"avc1.4d401f,mp4a.40.2\""), k_err_bandwidth, -1, {}, {1}},
    {"NoUriNoGroupFails", "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f\"\n#comment\n", k_warn_no_target, -1,
     {}, {0}},
    {"GroupWithoutUriIsValidated", "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d401f\",VIDEO=\"v\"\n#c\n", "", 0,
     {}, {1}},
    {"SameAudioGroupSameAudioCodecsAgree",
     audio_rendition("") + variant("BANDWIDTH=1,CODECS=\"avc1.640028,ec-3\",AUDIO=\"aud\"", "v1.m3u8") +
         variant("BANDWIDTH=2,CODECS=\"avc1.4d401f,ec-3\",AUDIO=\"aud\"", "v2.m3u8"),
     "", 0, {1}, {1, 1}},
    {"SameAudioGroupDisagreeingAudioCodecsFail",
     audio_rendition("") + variant("BANDWIDTH=1,CODECS=\"avc1.640028,ec-3\",AUDIO=\"aud\"", "v1.m3u8") +
         variant("BANDWIDTH=2,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"aud\"", "v2.m3u8") +
         variant("BANDWIDTH=3,CODECS=\"avc1.4d401f,ac-3\",AUDIO=\"aud\"", "v3.m3u8"),
     // Once for the first variant (stops at the first difference), once for
     // the second against the third.
     "ERROR: Inaccordance audio codec found in #EXT-X-STREAM-INF which has the same attribute of AUDIO=\"aud\".\n"
     "ERROR: Inaccordance audio codec found in #EXT-X-STREAM-INF which has the same attribute of AUDIO=\"aud\".\n",
     -1, {1}, {1, 1, 1}},
    {"LaterVariantWithoutCodecsDisagrees",
     audio_rendition("") + variant("BANDWIDTH=1,CODECS=\"ec-3\",AUDIO=\"aud\"", "v1.m3u8") +
         variant("BANDWIDTH=2,AUDIO=\"aud\"", "v2.m3u8"),
     "ERROR: Inaccordance audio codec found in #EXT-X-STREAM-INF which has the same attribute of AUDIO=\"aud\".\n" +
         std::string(k_err_codecs),
     -1, {1}, {1, 0}},
    {"DifferentAudioGroupsNotCompared",
     variant("BANDWIDTH=1,CODECS=\"avc1,ec-3\",AUDIO=\"a1\"", "v1.m3u8") +
         variant("BANDWIDTH=2,CODECS=\"avc1,mp4a.40.2\",AUDIO=\"a2\"", "v2.m3u8") +
         variant("BANDWIDTH=3,CODECS=\"avc1,mp4a.40.2\"", "v3.m3u8") +
         variant("BANDWIDTH=4,CODECS=\"avc1,ac-3\"", "v4.m3u8"),
     "", 0, {}, {1, 1, 1, 1}},
    {"HdrNonBackwardCompatibleAloneAccepted", variant("BANDWIDTH=1,CODECS=\"lmh1.05.06\""), "", 0, {}, {1}},
    {"HdrNonBackwardCompatibleWithSdrFails", variant("BANDWIDTH=1,CODECS=\"lmh1.05.06,hvc1.2.4.L153\""), k_err_nbc,
     -1, {}, {1}},
    {"HdrLmhe05WithAvcFails", variant("BANDWIDTH=1,CODECS=\"lmhe.05.06,avc3.640028\""), k_err_nbc, -1, {}, {1}},
    {"HdrLmh1WithoutHvc1Fails", variant("BANDWIDTH=1,CODECS=\"lmh1.08.06\""), k_err_bc, -1, {}, {1}},
    {"HdrLmh1WithHvc1Accepted", variant("BANDWIDTH=1,CODECS=\"hvc1.2.4.L153,lmh1.08.06\""), "", 0, {}, {1}},
    {"HdrLmheWithoutHev1Fails", variant("BANDWIDTH=1,CODECS=\"lmhe.08.06,hvc1.2.4.L153\""), k_err_bc, -1, {}, {1}},
    {"HdrLmavWithoutAvc3Fails", variant("BANDWIDTH=1,CODECS=\"lmav.09.05,avc1.640028\""), k_err_bc, -1, {}, {1}},
    {"HdrLma1WithoutAvc1Fails", variant("BANDWIDTH=1,CODECS=\"lma1.09.05,avc3.640028\""), k_err_bc, -1, {}, {1}},
    {"HdrLma1WithAvc1Accepted", variant("BANDWIDTH=1,CODECS=\"avc1.640028,lma1.09.05\""), "", 0, {}, {1}},
    {"HdrTwoRulesPrintTwice", variant("BANDWIDTH=1,CODECS=\"lmav.09.05,lma1.09.05\""),
     std::string(k_err_bc) + k_err_bc, -1, {}, {1}},
    {"DuplicateUriValidatedOnce",
     variant("BANDWIDTH=1,CODECS=\"avc1,mp4a.40.2\"", "same.m3u8") +
         variant("BANDWIDTH=2,CODECS=\"avc1,mp4a.40.2\"", "other.m3u8") +
         variant("BANDWIDTH=3,CODECS=\"avc1,mp4a.40.2\"", "same.m3u8"),
     "", 0, {}, {1, 1, 0}},
    {"MessagesInPlaylistOrder",
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"eng\"\n" + variant("AUDIO=\"aud\"") +
         variant("CODECS=\"lmh1.08.06\",AUDIO=\"aud\""),
     std::string(k_warn_no_uri) + k_err_language + k_err_codecs + k_err_bc + k_err_bandwidth, -1, {0}, {0, 1}},
};

// The row names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, MasterCheck, testing::ValuesIn(k_master_cases),
                         [](const testing::TestParamInfo<master_case>& info) { return info.param.name; });

// I-frame streams (#EXT-X-I-FRAME-STREAM-INF) go through the BANDWIDTH
// check of the variants: the same rule, the same message with their tag.
const char* const k_err_iframe_bandwidth =
    "ERROR: The BANDWIDTH attribute of #EXT-X-I-FRAME-STREAM-INF parameter in the playlist must match what is "
    "written in the reference stream.\n";

// An I-frame stream carries its URI as an attribute, so, unlike variant, no URI line follows the
// tag.
std::string iframe_variant(const std::string& attrs)
{
    return "#EXT-X-I-FRAME-STREAM-INF:" + attrs + "\n";
}

// Like master_case, but only the flags of the I-frame streams are compared.
struct iframe_case {
    const char* name;
    std::string text;
    std::string out;
    int32_t result;
    std::vector<int32_t> iframe_variants;  // validate flags after the check
};

class IFrameCheck : public testing::TestWithParam<iframe_case> {};

// Same steps as MasterCheck, except that the playlist kind is not asserted, since some rows begin
// with an I-frame tag.
TEST_P(IFrameCheck, MessagesResultAndValidateFlags)
{
    const iframe_case& c = GetParam();
    hls_playlist_t pl;
    ASSERT_EQ(hls_playlist_parse_text(c.text.data(), c.text.size(), "", &pl), 0);
    // Same sentinel as MasterCheck: no row expects 1.
    int32_t result = 1;
    const std::string out = capture_stdout([&] { result = hls_check_master(&pl); });
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(result, c.result);
    std::vector<int32_t> flags;
    for (const hls_variant_t& v : pl.iframe_variants) {
        flags.push_back(v.validate);
    }
    EXPECT_EQ(flags, c.iframe_variants);
}

// Most rows put k_ok_variant first, so the playlist has a well-formed variant and only the I-frame
// stream's messages appear. A missing URI clears the I-frame stream's flag; a missing BANDWIDTH
// does not.
const iframe_case k_iframe_cases[] = {
    {"WithBandwidthPasses", k_ok_variant + iframe_variant("BANDWIDTH=8000,CODECS=\"avc1.4d401f\",URI=\"i.m3u8\""), "",
     0, {1}},
    {"WithoutBandwidthFails", k_ok_variant + iframe_variant("CODECS=\"avc1.4d401f\",URI=\"i.m3u8\""),
     k_err_iframe_bandwidth, -1, {1}},
    // Variants first, then I-frame streams, each with its own tag.
    {"BothWithoutBandwidthInPlaylistOrder",
     iframe_variant("URI=\"i.m3u8\"") + variant("CODECS=\"avc1.4d401f\"") + iframe_variant("URI=\"j.m3u8\""),
     std::string(k_err_bandwidth) + k_err_iframe_bandwidth + k_err_iframe_bandwidth, -1, {1, 1}},
    {"WithoutUriOrBandwidth", k_ok_variant + iframe_variant("CODECS=\"avc1.4d401f\""),
     "ERROR: No URI attribute found in #EXT-X-I-FRAME-STREAM-INF.\n" + std::string(k_err_iframe_bandwidth), -1, {0}},
};

// Row names become test names, as in the MasterCheck suite.
INSTANTIATE_TEST_SUITE_P(Rules, IFrameCheck, testing::ValuesIn(k_iframe_cases),
                         [](const testing::TestParamInfo<iframe_case>& info) { return info.param.name; });

// The same attribute lists, once as a variant and once as an I-frame
// stream, pass or fail alike and say so in the same words.
TEST(IFrameCheck, BandwidthRuleIsTheVariantsRule)
{
    // The lists cover BANDWIDTH present, absent, zero, and only AVERAGE-BANDWIDTH. Each is checked
    // once as the sole variant and once as an I-frame stream behind k_ok_variant, which adds no
    // output.
    for (const std::string attrs : {"BANDWIDTH=1,CODECS=\"avc1.4d401f\"", "CODECS=\"avc1.4d401f\"",
                                     "BANDWIDTH=0,CODECS=\"avc1.4d401f\"", "AVERAGE-BANDWIDTH=5,CODECS=\"avc1\""}) {
        const std::string as_variant = variant(attrs);
        // The URI attribute is added so the I-frame stream does not also trip its URI rule. The
        // variant side already has its URI line from variant().
        const std::string as_iframe = k_ok_variant + iframe_variant(attrs + ",URI=\"i.m3u8\"");
        hls_playlist_t a;
        hls_playlist_t b;
        ASSERT_EQ(hls_playlist_parse_text(as_variant.data(), as_variant.size(), "", &a), 0);
        ASSERT_EQ(hls_playlist_parse_text(as_iframe.data(), as_iframe.size(), "", &b), 0);
        int32_t ra = 1;
        int32_t rb = 1;
        std::string out_a = capture_stdout([&] { ra = hls_check_master(&a); });
        const std::string out_b = capture_stdout([&] { rb = hls_check_master(&b); });
        EXPECT_EQ(ra, rb) << attrs;
        // Rewrites each variant tag in out_a to the I-frame tag. 17 is the length of
        // "#EXT-X-STREAM-INF", and the longer replacement does not contain that text, so the
        // search from at + 1 cannot match it again.
        for (size_t at = out_a.find("#EXT-X-STREAM-INF"); at != std::string::npos;
             at = out_a.find("#EXT-X-STREAM-INF", at + 1)) {
            out_a.replace(at, 17, "#EXT-X-I-FRAME-STREAM-INF");
        }
        EXPECT_EQ(out_a, out_b) << attrs;
    }
}

// ---------------------------------------------------------------------------

struct filter_case {
    const char* name;
    // HLS_CODECS_AUDIO or HLS_CODECS_VIDEO, choosing which entries of the comma-separated list are
    // kept.
    int mode;
    const char* codecs;
    const char* result;
};

class FilterCodecs : public testing::TestWithParam<filter_case> {};

// The output starts as "stale", so equality shows it is replaced, not appended to. Kept entries
// stay in input order, and when no entry fits the mode the whole list comes back unchanged.
TEST_P(FilterCodecs, KeepsEntriesOfTheMode)
{
    std::string result = "stale";
    hls_filter_codecs(GetParam().mode, GetParam().codecs, result);
    EXPECT_EQ(result, GetParam().result);
}

// LongList holds eleven video entries before ec-3, so only the last entry survives the audio
// filter.
INSTANTIATE_TEST_SUITE_P(
    Lists, FilterCodecs,
    testing::Values(filter_case{"AudioOfAvcAac", HLS_CODECS_AUDIO, "avc1.4d401f,mp4a.40.2", "mp4a.40.2"},
                    filter_case{"VideoOfAvcAac", HLS_CODECS_VIDEO, "avc1.4d401f,mp4a.40.2", "avc1.4d401f"},
                    filter_case{"AudioKeepsOrder", HLS_CODECS_AUDIO, "ec-3,hvc1.2.4.L93,ac-4.02.01.01,ac-3",
                                "ec-3,ac-4.02.01.01,ac-3"},
                    filter_case{"VideoAllKinds", HLS_CODECS_VIDEO,
                                "avc3.64,mp4a.40.2,hev1.1,hvc1.2,lmav.09,lma1.09,lmhe.05,lmh1.08,stpp",
                                "avc3.64,hev1.1,hvc1.2,lmav.09,lma1.09,lmhe.05,lmh1.08"},
                    filter_case{"NoneKeptGivesWholeList", HLS_CODECS_AUDIO, "avc1.4d401f,stpp", "avc1.4d401f,stpp"},
                    filter_case{"EmptyList", HLS_CODECS_VIDEO, "", ""},
                    filter_case{"LongList", HLS_CODECS_AUDIO,
                                "avc1.640028,avc1.640028,avc1.640028,avc1.640028,avc1.640028,avc1.640028,"
                                "avc1.640028,avc1.640028,avc1.640028,avc1.640028,avc1.640028,ec-3",
                                "ec-3"}),
    [](const testing::TestParamInfo<filter_case>& info) { return info.param.name; });

struct program_case {
    const char* name;
    const char* text;
    int32_t result;
    uint32_t value;
};

class ProgramAttr : public testing::TestWithParam<program_case> {};

// value starts at 12345. Rows expecting 0 after -1 show the output is set to 0 on failure rather
// than left as it was.
TEST_P(ProgramAttr, ReadsHexadecimal)
{
    uint32_t value = 12345;
    EXPECT_EQ(hls_parse_program_attr(GetParam().text, &value), GetParam().result);
    EXPECT_EQ(value, GetParam().value);
}

// Text is read as hexadecimal with or without a 0x or 0X prefix, after leading blanks, stopping at
// the first non-hex character ("7fz" gives 0x7F). "0x100000000" is one above the 32-bit maximum
// and fails, while "0xFFFFFFFF" passes.
INSTANTIATE_TEST_SUITE_P(Values, ProgramAttr,
                         testing::Values(program_case{"Prefixed", "0x1A", 0, 26}, program_case{"Bare", "1a", 0, 26},
                                         program_case{"UpperCase", "0XC4", 0, 0xC4},
                                         program_case{"LeadingBlanks", " \t44", 0, 0x44},
                                         program_case{"TrailingText", "7fz", 0, 0x7F},
                                         program_case{"PrefixOnly", "0x", 0, 0},
                                         program_case{"Negative", "-1", -1, 0},
                                         program_case{"NegativeAfterBlank", " -1A", -1, 0},
                                         program_case{"NotHex", "zz", -1, 0}, program_case{"Empty", "", -1, 0},
                                         program_case{"Largest", "0xFFFFFFFF", 0, 0xFFFFFFFFu},
                                         program_case{"TooLarge", "0x100000000", -1, 0}),
                         [](const testing::TestParamInfo<program_case>& info) { return info.param.name; });

}  // namespace
