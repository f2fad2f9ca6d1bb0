// Playlist parser: tags, attribute forms, URI resolution, record order and
// long lines; every row parses a small playlist written for it.
#include "hls_playlist.h"

#include "testmedia.h"
#include "trevant_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using trevant_test::capture_stdout;
using trevant_test::scratch_dir;
using trevant_test::write_file;

// Wraps a literal in hls_text_t for comparison with parsed fields. A field the parser never set
// tests false, which the rows check with EXPECT_FALSE instead.
hls_text_t T(const char* s)
{
    return std::string(s);
}

// ---------------------------------------------------------------------------
// Parsed from memory, URIs resolved against the folder "dir/".

struct parse_case {
    // check may be null; then only the result and the silence of the parser are tested.
    const char* name;
    std::string text;
    int32_t result;
    std::function<void(const hls_playlist_t&)> check;
};

// Prints only the name, so gtest reports a failing row by name instead of dumping the
// std::function's bytes.
std::ostream& operator<<(std::ostream& os, const parse_case& c)
{
    return os << c.name;
}

class PlaylistParse : public testing::TestWithParam<parse_case> {};

// Every row parses with folder "dir/", so a resolved relative URI shows up with that prefix.
// result starts at -2, which no row expects.
TEST_P(PlaylistParse, Fields)
{
    const parse_case& c = GetParam();
    hls_playlist_t pl;
    int32_t result = -2;
    const std::string out =
        capture_stdout([&] { result = hls_playlist_parse_text(c.text.data(), c.text.size(), "dir/", &pl); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, "") << "the parser reports nothing for text it reads";
    if (c.check) {
        c.check(pl);
    }
}

// The header plus one AUDIO rendition with a relative URI, so rows built on it also show rendition
// URIs resolved against "dir/".
const std::string k_master_head =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",URI=\"audio/en.m3u8\"\n";

const parse_case k_parse_cases[] = {
    {"MediaWithoutHeaderLine",
     "#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXTINF:3.5,title\nseg1.ts\n#EXT-X-ENDLIST\n", 0,
     [](const hls_playlist_t& pl) {
         // A playlist without #EXTM3U still parses as media. #EXT-X-ENDLIST becomes a record of
         // its own without a URI, so two segments plus the end marker give 3.
         EXPECT_EQ(pl.kind, HLS_PLAYLIST_MEDIA);
         ASSERT_EQ(pl.segments.size(), 3u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_MEDIA);
         EXPECT_EQ(pl.segments[0].duration, T("4.0"));
         EXPECT_EQ(pl.segments[0].uri, T("dir/seg0.ts"));
         EXPECT_EQ(pl.segments[1].duration, T("3.5"));
         EXPECT_EQ(pl.segments[1].uri, T("dir/seg1.ts"));
         EXPECT_EQ(pl.segments[2].kind, HLS_SEG_END);
         EXPECT_FALSE(pl.segments[2].uri);
         EXPECT_EQ(pl.target_duration, T("4"));
     }},
    {"DiscontinuitySequenceOnlySetsFlag",
     "#EXTM3U\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n", 0,
     [](const hls_playlist_t& pl) {
         // The tag's value 3 is not stored: the field becomes 1, recording only that the tag
         // appeared. #EXT-X-DISCONTINUITY gets its own record between the two segments.
         EXPECT_EQ(pl.discontinuity_sequence, 1);
         ASSERT_EQ(pl.segments.size(), 3u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_MEDIA);
         EXPECT_EQ(pl.segments[1].kind, HLS_SEG_DISCONTINUITY);
         EXPECT_EQ(pl.segments[2].kind, HLS_SEG_MEDIA);
         EXPECT_EQ(pl.segments[2].uri, T("dir/b.ts"));
     }},
    {"MediaTagsRecorded",
     "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:12\n"
     "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-I-FRAMES-ONLY\n"
     "#EXT-X-KEY:METHOD=NONE\n#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\n"
     "#EXT-X-DATERANGE:ID=\"x\"\n#EXT-X-SESSION-DATA:DATA-ID=\"y\"\n#EXT-X-SESSION-KEY:METHOD=NONE\n"
     "#EXT-X-UNKNOWN-TAG:1\nsome other line\n#EXTINF:6,\nseg.ts\n",
     0,
     [](const hls_playlist_t& pl) {
         // Header values are kept as the text written, not converted to numbers.
         EXPECT_EQ(pl.version, T("7"));
         EXPECT_EQ(pl.target_duration, T("6"));
         EXPECT_EQ(pl.media_sequence, T("12"));
         EXPECT_EQ(pl.playlist_type, T("VOD"));
         EXPECT_EQ(pl.independent_segments, 1);
         EXPECT_EQ(pl.iframes_only, 1);
         EXPECT_EQ(pl.discontinuity_sequence, 0);
         ASSERT_EQ(pl.segments.size(), 1u) << "ignored tags make no record";
         EXPECT_EQ(pl.segments[0].uri, T("dir/seg.ts"));
     }},
    {"ByteRanges",
     "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@720\n"
     "main.mp4\n#EXTINF:2,\n#EXT-X-BYTERANGE:500\nmain.mp4\n#EXT-X-MAP:URI=\"https://h/i.mp4\"\n",
     0,
     [](const hls_playlist_t& pl) {
         // The map makes an init record, the two ranged segments make media-range records, and the
         // second map makes a fourth record. "720@0" is split at the at sign into length and
         // offset.
         ASSERT_EQ(pl.segments.size(), 4u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_INIT);
         EXPECT_EQ(pl.segments[0].uri, T("dir/init.mp4"));
         ASSERT_TRUE(pl.segments[0].byte_range);
         EXPECT_EQ(pl.segments[0].byte_range->length, T("720"));
         EXPECT_EQ(pl.segments[0].byte_range->offset, T("0"));
         EXPECT_EQ(pl.segments[1].kind, HLS_SEG_MEDIA_RANGE);
         EXPECT_EQ(pl.segments[1].uri, T("dir/main.mp4"));
         ASSERT_TRUE(pl.segments[1].byte_range);
         EXPECT_EQ(pl.segments[1].byte_range->length, T("1000"));
         EXPECT_EQ(pl.segments[1].byte_range->offset, T("720"));
         ASSERT_TRUE(pl.segments[2].byte_range);
         EXPECT_EQ(pl.segments[2].byte_range->length, T("500"));
         EXPECT_FALSE(pl.segments[2].byte_range->offset) << "no at sign: no offset";
         // An absolute URL is kept as written, without the "dir/" prefix.
         EXPECT_EQ(pl.segments[3].uri, T("https://h/i.mp4"));
         EXPECT_FALSE(pl.segments[3].byte_range);
     }},
    {"TagLineAfterExtinfIsNoUri", "#EXTM3U\n#EXTINF:2,\n#EXT-X-ENDLIST\n", 0,
     [](const hls_playlist_t& pl) {
         // RFC 8216 section 4.1: a line that starts with '#' is a tag or a
         // comment, never a URI. The segment keeps no URI; the end marker
         // is a record of its own.
         ASSERT_EQ(pl.segments.size(), 2u);
         // The end marker is recorded when read, while the pending segment is recorded only when
         // the text runs out, so the marker comes first.
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_END);
         EXPECT_EQ(pl.segments[1].kind, HLS_SEG_MEDIA);
         EXPECT_FALSE(pl.segments[1].uri);
     }},
    {"SecondExtinfIsNoUri", "#EXTINF:2,\n#EXTINF:3,\n#EXT-X-BYTERANGE:10@0\nm.mp4\n", 0,
     [](const hls_playlist_t& pl) {
         // The second #EXTINF takes over the pending segment: one record with duration 3, whose
         // byte range and URI come from the lines after it.
         ASSERT_EQ(pl.segments.size(), 1u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_MEDIA_RANGE);
         EXPECT_EQ(pl.segments[0].duration, T("3"));
         EXPECT_EQ(pl.segments[0].uri, T("dir/m.mp4"));
         ASSERT_TRUE(pl.segments[0].byte_range);
         EXPECT_EQ(pl.segments[0].byte_range->length, T("10"));
     }},
    {"LowLatencyTagsMakeNoSegments",
     "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=3\n"
     "#EXT-X-PART-INF:PART-TARGET=1.0\n#EXT-X-MEDIA-SEQUENCE:10\n#EXTINF:4.0,\na.ts\n"
     "#EXT-X-PART:DURATION=1.0,URI=\"b.0.ts\"\n#EXT-X-PART:DURATION=1.0,URI=\"b.1.ts\"\n"
     "#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\n#EXT-X-DATERANGE:ID=\"x\",START-DATE=\"2020-01-01\"\n"
     "#EXTINF:4.0,\n#EXT-X-BITRATE:900\nb.ts\n#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"c.0.ts\"\n"
     "#EXT-X-RENDITION-REPORT:URI=\"o.m3u8\",LAST-MSN=11\n",
     0,
     [](const hls_playlist_t& pl) {
         // Parts and preload hints are only counted and make no segment. Sequence numbers start at
         // MEDIA-SEQUENCE 10 and rise by one per segment: 10, then 11.
         ASSERT_EQ(pl.segments.size(), 2u);
         EXPECT_EQ(pl.segments[0].uri, T("dir/a.ts"));
         EXPECT_EQ(pl.segments[0].sequence, 10);
         EXPECT_EQ(pl.segments[1].uri, T("dir/b.ts")) << "#EXT-X-BITRATE after #EXTINF is no URI";
         EXPECT_EQ(pl.segments[1].sequence, 11);
         EXPECT_EQ(pl.parts, 2u);
         EXPECT_EQ(pl.preload_hints, 1u);
     }},
    {"GapAndSkipRecorded",
     "#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n#EXTINF:2,\n#EXT-X-GAP\ng.ts\n#EXTINF:2,\nh.ts\n",
     0,
     [](const hls_playlist_t& pl) {
         // The skip record carries its count and advances numbering past the skipped segments: 5 +
         // 3 gives 8 for g.ts, then 9 for h.ts. #EXT-X-GAP marks only the segment it precedes.
         ASSERT_EQ(pl.segments.size(), 3u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_SKIPPED);
         EXPECT_EQ(pl.segments[0].skipped, 3u);
         EXPECT_TRUE(pl.segments[1].gap);
         EXPECT_EQ(pl.segments[1].sequence, 8);
         EXPECT_FALSE(pl.segments[2].gap);
         EXPECT_EQ(pl.segments[2].sequence, 9);
     }},
    {"AbsolutePathsKept", "#EXT-X-MAP:URI=\"/m/init.mp4\"\n#EXTINF:2,\n/m/s.m4s\n", 0,
     [](const hls_playlist_t& pl) {
         // A URI beginning with a slash is kept without the folder prefix, for maps and segments
         // alike.
         ASSERT_EQ(pl.segments.size(), 2u);
         EXPECT_EQ(pl.segments[0].uri, T("/m/init.mp4"));
         EXPECT_EQ(pl.segments[1].uri, T("/m/s.m4s"));
     }},
    {"KeyScopes",
     "#EXTINF:2,\nclear.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x000102030405060708090a0b0c0d0e0f\n"
     "#EXTINF:2,\nenc.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\nclear2.ts\n",
     0,
     [](const hls_playlist_t& pl) {
         // A key applies to each following segment until another key tag replaces it; METHOD=NONE
         // makes later segments clear again. The IV is kept as written.
         ASSERT_EQ(pl.segments.size(), 3u);
         EXPECT_FALSE(pl.segments[0].key.encrypted());
         EXPECT_EQ(pl.segments[1].key.method, "AES-128");
         EXPECT_EQ(pl.segments[1].key.uri, T("dir/k.bin"));
         EXPECT_EQ(pl.segments[1].key.iv, T("0x000102030405060708090a0b0c0d0e0f"));
         EXPECT_FALSE(pl.segments[2].key.encrypted());
     }},
    {"ExtinfAtEndKeepsNoUri", "#EXTINF:2,", 0,
     [](const hls_playlist_t& pl) {
         // The text ends without a newline or URI line, yet the pending segment is still recorded,
         // with its duration and no URI.
         ASSERT_EQ(pl.segments.size(), 1u);
         EXPECT_EQ(pl.segments[0].duration, T("2"));
         EXPECT_FALSE(pl.segments[0].uri);
     }},
    {"ExtinfBytesRangeAtEndKeepsNoUri", "#EXTINF:3,\n#EXT-X-BYTERANGE:10@0\n", 0,
     [](const hls_playlist_t& pl) {
         // A byte range with no URI line still makes a media-range record.
         ASSERT_EQ(pl.segments.size(), 1u);
         EXPECT_EQ(pl.segments[0].kind, HLS_SEG_MEDIA_RANGE);
         EXPECT_FALSE(pl.segments[0].uri);
     }},
    {"BlanksAndCarriageReturnsTrimmed", " \t#EXTINF:2,\r\n\t seg a.ts \t\r\n#EXT-X-ENDLIST \r\n", 0,
     [](const hls_playlist_t& pl) {
         // Blanks and carriage returns are trimmed at both ends of each line, but the space inside
         // "seg a.ts" is kept in the URI.
         ASSERT_EQ(pl.segments.size(), 2u);
         EXPECT_EQ(pl.segments[0].uri, T("dir/seg a.ts"));
         EXPECT_EQ(pl.segments[1].kind, HLS_SEG_END);
     }},
    {"TagsAreCaseSensitive", "#extinf:2,\na.ts\n#EXT-X-endlist\n", 0,
     [](const hls_playlist_t& pl) { EXPECT_TRUE(pl.segments.empty()); }},
    {"VariantCodecsRejoined",
     "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS=\"avc1.4d401f,mp4a.40.2\",RESOLUTION=640x360\nv.m3u8\n",
     0,
     [](const hls_playlist_t& pl) {
         // The quoted CODECS value contains a comma, yet it comes back whole, as written between
         // the quotes.
         EXPECT_EQ(pl.kind, HLS_PLAYLIST_MASTER);
         ASSERT_EQ(pl.variants.size(), 1u);
         EXPECT_EQ(pl.variants[0].codecs, T("avc1.4d401f,mp4a.40.2"));
         EXPECT_EQ(pl.variants[0].bandwidth, T("1280000"));
         EXPECT_EQ(pl.variants[0].resolution, T("640x360"));
         EXPECT_EQ(pl.variants[0].uri, T("dir/v.m3u8"));
     }},
    {"VariantCodecsUnterminated", "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1,mp4a,AUDIO=\"x\"\nv.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         // The opening quote makes the parser collect pieces until one ends in a quote. The AUDIO
         // piece ends the value, so no AUDIO attribute is read.
         ASSERT_EQ(pl.variants.size(), 1u);
         // The closing quote of AUDIO's value closes the collected list.
         EXPECT_EQ(pl.variants[0].codecs, T("avc1,mp4a,AUDIO=\"x"));
         EXPECT_FALSE(pl.variants[0].audio);
     }},
    {"VariantCodecsRunOut", "#EXT-X-STREAM-INF:CODECS=\"avc1,mp4a\nv.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         ASSERT_EQ(pl.variants.size(), 1u);
         EXPECT_EQ(pl.variants[0].codecs, T("avc1,mp4")) << "the collected value loses its last character";
     }},
    {"VariantAllAttributes",
     "#EXT-X-STREAM-INF:BANDWIDTH=900,AVERAGE-BANDWIDTH=800,CODECS=\"hvc1.2.4.L93\",RESOLUTION=1x2,"
     "FRAME-RATE=25.000,HDCP-LEVEL=TYPE-0,AUDIO=\"a\",VIDEO=\"v\",SUBTITLE=\"s\",CLOSED-CAPTIONS=NONE,"
     "SUBTITLES=\"t\",URI=\"u\",FOO=bar,NOEQUALS\nhttp://host/v.m3u8\n",
     0,
     [](const hls_playlist_t& pl) {
         // Unknown keys (FOO, NOEQUALS) are ignored, and validate stays 0 after parsing, since
         // only hls_check_master sets it.
         ASSERT_EQ(pl.variants.size(), 1u);
         const hls_variant_t& v = pl.variants[0];
         EXPECT_EQ(v.bandwidth, T("900"));
         EXPECT_EQ(v.average_bandwidth, T("800"));
         EXPECT_EQ(v.codecs, T("hvc1.2.4.L93"));
         EXPECT_EQ(v.resolution, T("1x2"));
         EXPECT_EQ(v.frame_rate, T("25.000"));
         EXPECT_EQ(v.hdcp_level, T("TYPE-0"));
         EXPECT_EQ(v.audio, T("a"));
         EXPECT_EQ(v.video, T("v"));
         EXPECT_EQ(v.subtitle, T("s")) << "SUBTITLES is not the variant key";
         EXPECT_EQ(v.closed_captions, T("NONE"));
         EXPECT_EQ(v.uri, T("http://host/v.m3u8")) << "the URI line, not a URI attribute";
         // 0 here is the parser's own starting value for every variant.
         EXPECT_EQ(v.validate, 0);
     }},
    {"VariantSpaceAfterCommaHidesKey", "#EXT-X-STREAM-INF:BANDWIDTH=1, CODECS=\"avc1\", AUDIO=\"a\"\nv.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         // For variants a blank after the comma becomes part of the key, so " CODECS" and " AUDIO"
         // match nothing. Renditions trim such blanks (see RenditionBlanksAroundKeys).
         ASSERT_EQ(pl.variants.size(), 1u);
         EXPECT_FALSE(pl.variants[0].codecs);
         EXPECT_FALSE(pl.variants[0].audio);
     }},
    {"TagBetweenVariantAndUriIsRead",
     "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1\"\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\"\n# note\nv.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         // The URI line is the next line that does not start with '#'; the
         // tag and the comment before it are read as they are.
         ASSERT_EQ(pl.variants.size(), 1u);
         EXPECT_EQ(pl.variants[0].uri, T("dir/v.m3u8"));
         ASSERT_EQ(pl.renditions.size(), 1u);
         EXPECT_EQ(pl.renditions[0].type, T("AUDIO"));
         EXPECT_EQ(pl.renditions[0].group_id, T("a"));
     }},
    {"SupplementalCodecsRead",
     "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"hvc1.2.4.L90.90\",SUPPLEMENTAL-CODECS=\"lmh1.08.01/db2g\"\nv.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         // The value is kept whole, including the slash and what follows it.
         ASSERT_EQ(pl.variants.size(), 1u);
         EXPECT_EQ(pl.variants[0].supplemental_codecs, T("lmh1.08.01/db2g"));
     }},
    {"RenditionAllAttributes",
     "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"n\",DEFAULT=YES,AUTOSELECT=NO,LANGUAGE=\"en\","
     "ASSOC-LANGUAGE=\"fr\",CHANNELS=\"16/JOC\",URI=\"a/b.m3u8\",FORCED=NO,INSTREAM-ID=\"CC1\","
     "CHARACTERISTICS=\"x\",VXP_PROGRAM0=0xC4,VXP_PROGRAM1=1a,VXP_PROGRAM2=2,VXP_PROGRAM3=3\n",
     0,
     [](const hls_playlist_t& pl) {
         // Renditions alone do not make a master playlist; only #EXT-X-STREAM-INF does.
         EXPECT_EQ(pl.kind, HLS_PLAYLIST_MEDIA) << "no #EXT-X-STREAM-INF";
         ASSERT_EQ(pl.renditions.size(), 1u);
         const hls_rendition_t& r = pl.renditions[0];
         EXPECT_EQ(r.type, T("AUDIO"));
         EXPECT_EQ(r.group_id, T("g"));
         EXPECT_EQ(r.name, T("n"));
         EXPECT_EQ(r.default_, T("YES"));
         EXPECT_EQ(r.autoselect, T("NO"));
         EXPECT_EQ(r.language, T("en"));
         EXPECT_EQ(r.assoc_language, T("fr"));
         EXPECT_EQ(r.channels, T("16/JOC"));
         EXPECT_EQ(r.uri, T("dir/a/b.m3u8"));
         EXPECT_EQ(r.forced, T("NO"));
         EXPECT_EQ(r.instream_id, T("\"CC1\"")) << "INSTREAM-ID is kept raw";
         EXPECT_EQ(r.characteristics, T("\"x\"")) << "CHARACTERISTICS is kept raw";
         // The VXP_PROGRAM values are stored as text, with or without a prefix;
         // hls_parse_program_attr reads them later.
         EXPECT_EQ(r.vxp_program0, T("0xC4"));
         EXPECT_EQ(r.vxp_program1, T("1a"));
         EXPECT_EQ(r.vxp_program2, T("2"));
         EXPECT_EQ(r.vxp_program3, T("3"));
     }},
    {"RenditionBlanksAroundKeys", "#EXT-X-MEDIA:TYPE=AUDIO, GROUP-ID=\"g\" ,\tNAME =\"n\"\t,LANGUAGE=\"en\"  \n", 0,
     [](const hls_playlist_t& pl) {
         // In renditions, blanks and tabs around keys and around the whole attribute are trimmed
         // before matching.
         ASSERT_EQ(pl.renditions.size(), 1u);
         EXPECT_EQ(pl.renditions[0].group_id, T("g"));
         EXPECT_EQ(pl.renditions[0].name, T("n"));
         EXPECT_EQ(pl.renditions[0].language, T("en"));
     }},
    {"QuotedValueCutAtComma", "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"a,b\",GROUP-ID=\"\",LANGUAGE=\"\n", 0,
     [](const hls_playlist_t& pl) {
         ASSERT_EQ(pl.renditions.size(), 1u);
         EXPECT_EQ(pl.renditions[0].name, T("")) << "the piece is NAME=\"a; dropping its first and last character leaves nothing";
         EXPECT_EQ(pl.renditions[0].group_id, T(""));
         EXPECT_EQ(pl.renditions[0].language, T("")) << "a lone quote leaves an empty value";
     }},
    {"RenditionUriRuleA",
     "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"x/http://y.m3u8\"\n#EXT-X-MEDIA:TYPE=AUDIO,URI=\"https://h/a.m3u8\"\n", 0,
     [](const hls_playlist_t& pl) {
         ASSERT_EQ(pl.renditions.size(), 2u);
         EXPECT_EQ(pl.renditions[0].uri, T("x/http://y.m3u8")) << "http:// anywhere keeps the value";
         EXPECT_EQ(pl.renditions[1].uri, T("https://h/a.m3u8"));
     }},
    {"VariantUriRuleB",
     "#EXT-X-STREAM-INF:BANDWIDTH=1\nx/http://y.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhttps://h/v.m3u8\n", 0,
     [](const hls_playlist_t& pl) {
         // Variant URI lines are kept unresolved only when the scheme comes first; otherwise they
         // get the "dir/" prefix.
         ASSERT_EQ(pl.variants.size(), 2u);
         EXPECT_EQ(pl.variants[0].uri, T("dir/x/http://y.m3u8")) << "only a leading http:// keeps the value";
         EXPECT_EQ(pl.variants[1].uri, T("https://h/v.m3u8"));
     }},
    {"IframeVariantUriAttribute",
     "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1\"\nv.m3u8\n"
     "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=2,CODECS=\"avc1\",URI=\"iframe.m3u8\"\n",
     0,
     [](const hls_playlist_t& pl) {
         // The I-frame URI comes from its attribute and is resolved like any relative URI. The tag
         // makes an I-frame record, not an extra variant.
         ASSERT_EQ(pl.iframe_variants.size(), 1u);
         EXPECT_EQ(pl.iframe_variants[0].uri, T("dir/iframe.m3u8"));
         EXPECT_EQ(pl.iframe_variants[0].bandwidth, T("2"));
         EXPECT_EQ(pl.iframe_variants[0].codecs, T("avc1"));
         ASSERT_EQ(pl.variants.size(), 1u);
     }},
    {"MasterWithIndependentSegmentsKeepsVariants",
     k_master_head + "#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"aud\"\nv1.m3u8\n"
                     "#EXT-X-STREAM-INF:BANDWIDTH=2,AUDIO=\"aud\"\nv2.m3u8\n",
     0,
     [](const hls_playlist_t& pl) {
         // #EXT-X-INDEPENDENT-SEGMENTS may appear in a master playlist without making it mixed.
         EXPECT_EQ(pl.kind, HLS_PLAYLIST_MASTER);
         EXPECT_EQ(pl.variants.size(), 2u);
         EXPECT_EQ(pl.renditions.size(), 1u);
         EXPECT_EQ(pl.renditions[0].uri, T("dir/audio/en.m3u8"));
     }},
    {"MasterMixedWithSegmentTagsFails", k_master_head + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXT-X-ENDLIST\n", 1,
     [](const hls_playlist_t& pl) {
         // Master tags together with a segment tag give result 1, and both lists are left empty
         // rather than half filled.
         EXPECT_TRUE(pl.variants.empty());
         EXPECT_TRUE(pl.segments.empty());
     }},
    {"MasterMixedWithMapFails", "#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", 1, nullptr},
    {"DiscontinuitySequenceDoesNotMakeMixed", "#EXT-X-DISCONTINUITY-SEQUENCE:1\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv\n",
     0, [](const hls_playlist_t& pl) { EXPECT_EQ(pl.kind, HLS_PLAYLIST_MASTER); }},
    {"EmptyText", "", 0,
     [](const hls_playlist_t& pl) {
         // Empty text parses with result 0 as a media playlist with no records.
         EXPECT_EQ(pl.kind, HLS_PLAYLIST_MEDIA);
         EXPECT_TRUE(pl.segments.empty());
     }},
    {"ZeroByteEndsLine", std::string("#EXTINF:2,\nseg.ts\0garbage\n", 26), 0,
     [](const hls_playlist_t& pl) {
         // The length 26 keeps the zero byte and "garbage" in the text (11 + 6 + 1 + 7 + 1). The
         // zero byte ends the URI, so what follows it on that line is dropped.
         ASSERT_EQ(pl.segments.size(), 1u);
         EXPECT_EQ(pl.segments[0].uri, T("dir/seg.ts"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Tags, PlaylistParse, testing::ValuesIn(k_parse_cases),
                         [](const testing::TestParamInfo<parse_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Long lines are read whole.

TEST(PlaylistLongLines, HundredThousandCharacterLines)
{
    // The CODECS list grows by ",mp4a.40.2" until it reaches at least 100000 characters, so every
    // long value read back must match to the last character.
    const std::string long_uri(100000, 'u');
    std::string codecs;
    while (codecs.size() < 100000) {
        codecs += codecs.empty() ? "avc1.4d401f" : ",mp4a.40.2";
    }
    const std::string long_name(100000, 'n');
    const std::string text = "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"" + long_name + "\",GROUP-ID=\"g\"\n" +
                             "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"" + codecs + "\",AUDIO=\"g\"\n" + long_uri +
                             ".m3u8\n";
    hls_playlist_t pl;
    ASSERT_EQ(hls_playlist_parse_text(text.data(), text.size(), "dir/", &pl), 0);
    ASSERT_EQ(pl.renditions.size(), 1u);
    EXPECT_EQ(pl.renditions[0].name, long_name);
    EXPECT_EQ(pl.renditions[0].group_id, T("g")) << "the attribute after the long one";
    ASSERT_EQ(pl.variants.size(), 1u);
    EXPECT_EQ(pl.variants[0].codecs, codecs);
    EXPECT_EQ(pl.variants[0].audio, T("g"));
    EXPECT_EQ(pl.variants[0].uri, "dir/" + long_uri + ".m3u8");
}

TEST(PlaylistLongLines, LongSegmentUriAndManyRecords)
{
    // 2000 segments, each URI being 200 "a" plus the index, then the end marker: 2001 records in
    // all.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "#EXTINF:1,\n" + std::string(200, 'a') + std::to_string(i) + ".ts\n";
    }
    text += "#EXT-X-ENDLIST\n";
    hls_playlist_t pl;
    ASSERT_EQ(hls_playlist_parse_text(text.data(), text.size(), "", &pl), 0);
    ASSERT_EQ(pl.segments.size(), 2001u);
    EXPECT_EQ(pl.segments[1999].uri, std::string(200, 'a') + "1999.ts");
    // After hls_playlist_free the segment list is empty.
    hls_playlist_free(&pl);
    EXPECT_TRUE(pl.segments.empty());
}

// ---------------------------------------------------------------------------
// Files: the playlist folder, unreadable paths.

TEST(PlaylistFile, RenditionUriResolvedAgainstPlaylistFolder)
{
    // scratch_dir is a temporary folder, and dir / path gives a string path inside it.
    scratch_dir dir;
    const std::string text =
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nvideo/v.m3u8\n";
    write_file(dir / "media/master.m3u8", text);
    hls_playlist_t pl;
    // Parsed from a file, relative URIs resolve against the folder of the playlist file, not the
    // current folder.
    ASSERT_EQ(hls_playlist_parse((dir / "media/master.m3u8").c_str(), &pl), 0);
    ASSERT_EQ(pl.renditions.size(), 1u);
    EXPECT_EQ(pl.renditions[0].uri, dir / "media/audio/en.m3u8");
    EXPECT_EQ(pl.variants[0].uri, dir / "media/video/v.m3u8");
}

TEST(PlaylistFile, PlaylistWithoutFolderKeepsRelativeUri)
{
    scratch_dir dir;
    write_file(dir / "master.m3u8", "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/en.m3u8\"\n");
    // The current folder is changed so the bare file name has no folder part. It is restored
    // before any assertion, so a failing ASSERT cannot leave the process in the scratch folder.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    hls_playlist_t pl;
    const int32_t result = hls_playlist_parse("master.m3u8", &pl);
    std::filesystem::current_path(cwd);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(pl.renditions.size(), 1u);
    EXPECT_EQ(pl.renditions[0].uri, T("audio/en.m3u8"));
}

struct bad_path_case {
    const char* name;
    std::string path;  // relative to a scratch folder unless it starts with http
};

class PlaylistBadPath : public testing::TestWithParam<bad_path_case> {};

TEST_P(PlaylistBadPath, ReportsInvalidManifestPath)
{
    scratch_dir dir;
    // A folder named like a playlist, so the Folder row tries to open a directory.
    std::filesystem::create_directories(dir.path() / "folder.m3u8");
    // Paths starting with http are passed as written; the others are joined onto the scratch
    // folder.
    const std::string path =
        GetParam().path.rfind("http", 0) == 0 ? GetParam().path : dir / GetParam().path;
    hls_playlist_t pl;
    int32_t result = 0;
    const std::string out = capture_stdout([&] { result = hls_playlist_parse(path.c_str(), &pl); });
    // Every bad path gives result 1 and exactly one error line naming it.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "ERROR: Invalid manifest path: " + path + "\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, PlaylistBadPath,
                         testing::Values(bad_path_case{"Http", "http://host/master.m3u8"},
                                         bad_path_case{"Missing", "missing.m3u8"},
                                         bad_path_case{"Folder", "folder.m3u8"}),
                         [](const testing::TestParamInfo<bad_path_case>& info) { return info.param.name; });

// Third-party master playlists: every #EXT-X-STREAM-INF line becomes one
// variant with its URI line, every #EXT-X-MEDIA line one rendition.
TEST(PlaylistFile, ThirdPartyMasterPlaylistsCountedLikeGrep)
{
    // Skips the test when the third-party test media are not available; otherwise root is their
    // folder.
    VLR_TESTMEDIA_OR_SKIP(root, "shaka-packager/app/test/testdata");
    int checked = 0;
    // For each file named output.m3u8, tag lines are counted directly and compared with what the
    // parser records.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().filename() != "output.m3u8") {
            continue;
        }
        const std::string text = trevant_test::read_file(e.path().string());
        size_t media = 0;
        size_t stream_inf = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 succeeds only at the start, so it counts lines beginning with
            // the tag.
            media += line.rfind("#EXT-X-MEDIA:", 0) == 0;
            stream_inf += line.rfind("#EXT-X-STREAM-INF:", 0) == 0;
        }
        hls_playlist_t pl;
        ASSERT_EQ(hls_playlist_parse(e.path().c_str(), &pl), 0) << e.path();
        EXPECT_EQ(pl.renditions.size(), media) << e.path();
        ASSERT_EQ(pl.variants.size(), stream_inf) << e.path();
        for (const hls_variant_t& v : pl.variants) {
            ASSERT_TRUE(v.uri) << e.path();
            // Variant URIs resolved against the playlist folder must name files that exist.
            EXPECT_TRUE(std::filesystem::exists(*v.uri)) << *v.uri;
            EXPECT_TRUE(v.codecs) << e.path();
        }
        ++checked;
    }
    // More than five playlists must have been found, so an emptied media folder cannot pass
    // unnoticed.
    EXPECT_GT(checked, 5);
}

}  // namespace
