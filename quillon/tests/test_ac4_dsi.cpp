// AC4SpecificBox parsing and the AC4SampleEntry checks around it.
#include "ac4_fixtures.h"

#include <cstdio>

using namespace ac4fx;
using ac4w::Bytes;

namespace {

// Builds the exact stdout line the parser prints for one message: the "[SV]   : " prefix, the
// text, then a newline.
std::string sv(const std::string& text)
{
    return "[SV]   : " + text + "\n";
}

// Holds one parse run: the return code (0 when nothing was reported, 1 in the failing cases
// below), everything printed to stdout while it ran, and the DSI it filled in.
struct dsi_run_t {
    int result;
    std::string out;
    ac4_dsi_t dsi;
};

// The defaults (12 channels, 48 kHz sample rate and timescale, MP4 caller, sample size 16) pass
// the entry checks for the v2 fixture, so each test overrides only what it probes.
dsi_run_t parse(const Bytes& payload, uint16_t channels = 12, uint32_t rate = 48000, uint32_t timescale = 48000,
                int caller = AC4_CALLER_MP4, uint16_t samplesize = 16)
{
    dsi_run_t r;
    mp4d_sampleentry_t e = entry_for(payload, channels, rate, timescale);
    e.samplesize_height = samplesize;
    ::testing::internal::CaptureStdout();
    // Capture wraps only the parse call, so r.out holds exactly the parser's messages and nothing
    // printed while building the entry.
    r.result = ac4_dsi_parse_entry(&r.dsi, &e, caller);
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

// Expected message when fs_index is 1 and the timescale does not fit the frame rate.
const char* k_timescale_48 = "ERROR: The timescale parameter in the Media Header Box mismatches the media time scale "
                             "which depends on frame_rate and base_samp_freq in dsi.";
// Expected message when fs_index is 0 and the timescale is not accepted.
const char* k_timescale_44 = "ERROR: Invalid value of the timescale parameter in the Media Header Box found.";

struct timescale_case_t {
    uint8_t fs_index;
    uint8_t frame_rate_index;
    uint32_t timescale;
    const char* message;  // null: accepted
};

// Each case expects either result 0 with silent output or result 1 with exactly its one message.
TEST(Ac4Dsi, TimescaleAgainstFrameRateIsCountedAndParsingGoesOn)
{
    // Read as {fs_index, frame_rate_index, timescale, message}. For example, with fs_index 1 and
    // frame rate index 3, both 48000 and 240000 pass but 96000 fails. Index 8 passes 240000 but
    // not 48000. Indices 13 and 14 (fs 1), and fs 0 with index 2, accepted every timescale tried.
    const timescale_case_t cases[] = {
        {1, 2, 48000, nullptr},         {1, 2, 44100, k_timescale_48}, {1, 3, 48000, nullptr},
        {1, 3, 240000, nullptr},        {1, 3, 96000, k_timescale_48}, {1, 8, 240000, nullptr},
        {1, 8, 48000, k_timescale_48},  {1, 11, 48000, k_timescale_48}, {1, 13, 48000, nullptr},
        {1, 14, 12345, nullptr},        {0, 13, 44100, nullptr},       {0, 13, 48000, k_timescale_44},
        {0, 2, 12345, nullptr},
    };
    for (const timescale_case_t& c : cases) {
        ac4_dsi_t d = fixture_v2().dsi;
        // With no presentations, no channel mask is read, so only the header fields and the
        // timescale decide the result.
        d.presentations.clear();
        d.fs_index = c.fs_index;
        d.frame_rate_index = c.frame_rate_index;
        // The sample rate follows fs_index (44100 for 0, 48000 otherwise) so the sample-rate check
        // never fires, and 2 channels meets no mask; only the timescale varies.
        const dsi_run_t r = parse(ac4w::dsi_payload(d), 2, c.fs_index ? 48000 : 44100, c.timescale);
        SCOPED_TRACE(testing::Message() << int(c.fs_index) << "/" << int(c.frame_rate_index) << "/" << c.timescale);
        EXPECT_EQ(r.result, c.message ? 1 : 0);
        EXPECT_EQ(r.out, c.message ? sv(c.message) : "");
    }
}

TEST(Ac4Dsi, HeaderOnlyPayloadParses)
{
    ac4_dsi_t d = fixture_v2().dsi;
    d.presentations.clear();
    const Bytes payload = ac4w::dsi_payload(d);
    EXPECT_EQ(payload.size(), 12u);  // 3+7+1+4+9+1+66 bits, aligned
    // 99 channels still passes, because there is no presentation whose mask could be compared with
    // the ChannelCount.
    const dsi_run_t r = parse(payload, 99);
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_TRUE(r.dsi.presentations.empty());
    EXPECT_EQ(r.dsi.bit_rate, 128000u);
    // Both header fields come back as the fixture wrote them, including the all-ones precision.
    EXPECT_EQ(r.dsi.bit_rate_precision, 0xFFFFFFFFu);
}

// Each case changes one thing in an otherwise valid v0 entry. It expects result 1 and its message
// as the only output, so no later check adds a second message.
TEST(Ac4Dsi, StoppingChecks)
{
    const Bytes good = ac4w::dsi_payload(fixture_v0().dsi);
    struct stop_case_t {
        const char* name;
        Bytes payload;
        uint16_t channels;
        uint32_t rate;
        uint16_t samplesize;
        const char* message;
    };
    // One trailing zero byte makes the box one byte longer than what the parser consumes. Both
    // sizes appear in hex in the message.
    Bytes longer = good;
    longer.push_back(0);
    // 160 bytes hold the fixed text plus two hex sizes.
    char text[160];
    std::snprintf(text, sizeof text,
                  "ERROR: size of AC4SpecificBox is incorrect, parsing 0x%zx bytes while the box size is 0x%zx bytes",
                  good.size(), longer.size());
    const std::string size_message = text;
    // A v0-fixture DSI relabelled as bitstream version 2, a v2-fixture DSI relabelled as version
    // 0, and a v2-fixture DSI whose second presentation claims version 3. These give the three
    // version-mismatch cases.
    ac4_dsi_t v0_in_bsv2 = fixture_v0().dsi;
    v0_in_bsv2.bitstream_version = 2;
    ac4_dsi_t v1_in_bsv0 = fixture_v2().dsi;
    v1_in_bsv0.bitstream_version = 0;
    ac4_dsi_t v3 = fixture_v2().dsi;
    v3.presentations[1].presentation_version = 3;
    const stop_case_t cases[] = {
        {"size", longer, 7, 48000, 16, size_message.c_str()},
        {"samplesize", good, 7, 48000, 24, "ERROR: The SampleSize value in the AC4SampleEntry box is not set to 16."},
        {"samplerate", good, 7, 44100, 16, "ERROR: The SampleRate value in the AC4SampleEntry box is incorrect."},
        {"channelcount", good, 8, 48000, 16,
         "ERROR: The ChannelCount value in the AC4SampleEntry box is incorrect."},
        {"v0_in_bitstream_2", ac4w::dsi_payload(v0_in_bsv2), 7, 48000, 16,
         "ERROR: presentation 0 version should be 0 while bitstream version is not bigger than 1."},
        {"v1_in_bitstream_0", ac4w::dsi_payload(v1_in_bsv0), 7, 48000, 16,
         "ERROR: presentation 0 version should be 1 or 2 while bitstream version is 1 or 2."},
        {"version_3", ac4w::dsi_payload(v3), 7, 48000, 16,
         "ERROR: presentation 1 version should be 1 or 2 while bitstream version is 1 or 2."},
    };
    for (const stop_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const dsi_run_t r = parse(c.payload, c.channels, c.rate, 48000, AC4_CALLER_MP4, c.samplesize);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out, sv(c.message));
    }
    // The unchanged payload with 7 channels parses cleanly, so each failure above comes from its
    // single changed field.
    EXPECT_EQ(parse(good, 7).result, 0);
}

TEST(Ac4Dsi, MissingDac4)
{
    const Bytes payload = ac4w::dsi_payload(fixture_v0().dsi);
    mp4d_sampleentry_t e = entry_for(payload);
    // A "dec3" DSI type instead of "dac4" makes the parse fail before any payload byte is
    // examined.
    MP4D_FOURCC_ASSIGN(e.dsi_type, "dec3");
    ac4_dsi_t d;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ac4_dsi_parse_entry(&d, &e, AC4_CALLER_MP4), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), sv("ERROR: can't find 'dac4' box"));
}

// A mask outside the table, or bits above bit 18, leave the channel count
// unchecked or checked on the low bits only.
TEST(Ac4Dsi, ChannelCountLookup)
{
    ac4_dsi_t d = fixture_v0().dsi;
    d.presentations[0].v0.presentation_channel_mask = 0x5;
    // Mask 0x5 has no table entry, so even 99 channels is not checked.
    EXPECT_EQ(parse(ac4w::dsi_payload(d), 99).result, 0);
    d.presentations[0].v0.presentation_channel_mask = 0x800047;  // 5.1 with bit 23
    // Only the low bits 0x47 are looked up: 6 channels match, while 2 channels are rejected.
    EXPECT_EQ(parse(ac4w::dsi_payload(d), 6).result, 0);
    EXPECT_EQ(parse(ac4w::dsi_payload(d), 2).result, 1);
    ac4_dsi_t v1 = fixture_v2().dsi;  // first presentation mask 0x5D: not in the table
    EXPECT_EQ(parse(ac4w::dsi_payload(v1), 1).result, 0);
}

TEST(Ac4Dsi, PresBytesLongerThanBodyAreSkipped)
{
    // 255 + add_pres_bytes: every presentation padded to 256 bytes and more.
    const ac4_dsi_t d = fixture_v2().dsi;
    // The second argument adds bytes after every presentation body. Here each pres_bytes grows
    // past 255 and must use the escape. The parser skips the surplus and still reads the second
    // presentation's single EMDF entry.
    const Bytes payload = ac4w::dsi_payload(d, 250);
    const dsi_run_t r = parse(payload);
    EXPECT_EQ(r.result, 0) << r.out;
    ASSERT_EQ(r.dsi.presentations.size(), 2u);
    EXPECT_EQ(r.dsi.presentations[1].v1.emdf.size(), 1u);
    EXPECT_EQ(payload[13], 255);  // pres_bytes escape of the first presentation
}

// The body runs 2 bytes past a pres_bytes made 2 smaller: counted, and
// parsing goes on from where the body ended (here the end of the box, so
// the size check passes); with 2 more bytes after it the size check fails.
TEST(Ac4Dsi, PresBytesShorterThanBodyIsCounted)
{
    Bytes payload = ac4w::dsi_payload(fixture_v0().dsi);
    // Byte 13 is the first presentation's pres_bytes. Lowering it by 2 leaves a body 2 bytes
    // longer than declared.
    payload[13] = static_cast<uint8_t>(payload[13] - 2);
    const dsi_run_t r = parse(payload, 7);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, sv("ERROR: pres_bytes should not smaller than presentation_bytes."));

    ac4_dsi_t two = fixture_v0().dsi;
    // Duplicating the presentation shows where reading resumes after a short pres_bytes.
    two.presentations.push_back(two.presentations[0]);
    Bytes p2 = ac4w::dsi_payload(two);
    p2[13] = static_cast<uint8_t>(p2[13] - 2);
    const dsi_run_t r2 = parse(p2, 7);
    EXPECT_EQ(r2.result, 1) << r2.out;
    EXPECT_EQ(r2.dsi.presentations.size(), 2u);  // the second one read from where the first ended
    // One extra byte puts the end of the box beyond where parsing stops. The size message then
    // joins the pres_bytes message, so only a substring is checked.
    p2.push_back(0);
    const dsi_run_t r3 = parse(p2, 7);
    EXPECT_EQ(r3.result, 1);
    EXPECT_NE(r3.out.find("size of AC4SpecificBox is incorrect"), std::string::npos);
}

TEST(Ac4Dsi, PresentationConfigSixAndThirtyOne)
{
    ac4_dsi_t d = fixture_v0().dsi;
    ac4_presentation_dsi_t emdf_only;
    emdf_only.v0.presentation_config = 6;
    ac4_presentation_dsi_t single;
    single.v0.presentation_config = 31;
    single.v0.mdcompat = 3;
    single.v0.substreams.resize(1);
    single.v0.substreams[0].channel_mode = 4;
    single.v0.b_pre_virtualized = 1;  // not written for config 31, so it reads 0
    d.presentations.push_back(emdf_only);
    d.presentations.push_back(single);
    // Config 6 carries only EMDF and config 31 a single substream. Both parse within the padded
    // payload with result 0.
    const dsi_run_t r = parse(ac4w::dsi_payload(d, 3), 7);
    EXPECT_EQ(r.result, 0) << r.out;
    ASSERT_EQ(r.dsi.presentations.size(), 3u);
    // Config 6 reports that EMDF substreams are present but reads no EMDF entries.
    EXPECT_EQ(r.dsi.presentations[1].v0.b_add_emdf_substreams, 1);
    EXPECT_TRUE(r.dsi.presentations[1].v0.emdf.empty());
    // Config 31 yields exactly one substream, with the channel mode written for it.
    EXPECT_EQ(r.dsi.presentations[2].v0.n_substreams, 1u);
    EXPECT_EQ(r.dsi.presentations[2].v0.substreams[0].channel_mode, 4);
    EXPECT_EQ(r.dsi.presentations[2].v0.b_pre_virtualized, 0);
}

// HLS rules: an unknown presentation version is skipped; a short pres_bytes
// stops the parse.
TEST(Ac4Dsi, HlsRules)
{
    ac4_dsi_t v3 = fixture_v2().dsi;
    v3.presentations[1].presentation_version = 3;
    // Under the MP4 caller this payload stops with a version message. Under HLS the unknown
    // version is passed over silently.
    const dsi_run_t skipped = parse(ac4w::dsi_payload(v3), 12, 48000, 48000, AC4_CALLER_HLS);
    EXPECT_EQ(skipped.result, 0) << skipped.out;
    EXPECT_EQ(skipped.out, "");

    Bytes payload = ac4w::dsi_payload(fixture_v0().dsi);
    payload[13] = static_cast<uint8_t>(payload[13] - 2);
    // The same short pres_bytes that is counted under MP4 also fails under HLS, with the same
    // single message.
    const dsi_run_t stopped = parse(payload, 7, 48000, 48000, AC4_CALLER_HLS);
    EXPECT_EQ(stopped.result, 1);
    EXPECT_EQ(stopped.out, sv("ERROR: pres_bytes should not smaller than presentation_bytes."));
}

// Reads past the payload read zeros and the size check reports it; counts
// read from the payload do not allocate beyond what the bytes describe.
TEST(Ac4Dsi, TruncatedPayloadsStayInside)
{
    const Bytes full = ac4w::dsi_payload(fixture_v2().dsi);
    // Every strict prefix of the v2 payload, including the empty one, must fail, and no prefix may
    // yield more presentations than the full payload holds.
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + n);
        const dsi_run_t r = parse(cut);
        EXPECT_EQ(r.result, 1) << n;
        EXPECT_LE(r.dsi.presentations.size(), 2u);
    }
    // n_presentations 511 in a 12-byte payload.
    Bytes many = ac4w::dsi_payload(fixture_v0().dsi);
    many.resize(12);
    many[1] = static_cast<uint8_t>(many[1] | 0x00);
    // Bytes 2 and 3 are forced so the presentation count reads 511. The presentation bound then
    // shows the count is not used to size storage up front.
    many[2] = 0xFF;
    many[3] = static_cast<uint8_t>(many[3] | 0x80);
    const dsi_run_t r = parse(many);
    EXPECT_EQ(r.result, 1);
    EXPECT_LE(r.dsi.presentations.size(), 2u);
}

TEST(Ac4Dsi, ExtractValues)
{
    const Bytes v2 = ac4w::dsi_payload(fixture_v2().dsi);
    uint32_t n = 0;
    uint32_t bsv = 0;
    std::vector<int32_t> versions;
    std::vector<int32_t> mdcompat;
    std::vector<int32_t> masks;
    // Returns 0 and fills the count, the bitstream version, and one version, mdcompat and mask per
    // presentation.
    EXPECT_EQ(extract_value_dac4(v2.data(), v2.size(), &n, &bsv, &versions, &mdcompat, &masks), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(bsv, 2u);
    EXPECT_EQ(versions, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(mdcompat, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(masks, (std::vector<int32_t>{0x5D, 0}));  // the object presentation is not channel coded

    const Bytes v0 = ac4w::dsi_payload(fixture_v0().dsi);
    // Null out-pointers are allowed; those values are simply not returned.
    EXPECT_EQ(extract_value_dac4(v0.data(), v0.size(), &n, nullptr, nullptr, nullptr, &masks), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(masks, (std::vector<int32_t>{0x20007}));

    ac4_dsi_t emdf_only = fixture_v2().dsi;
    // The first presentation becomes EMDF-only with mdcompat 5. The extraction still reports 0 for
    // both its mdcompat and its mask, so config 6 contributes neither.
    emdf_only.presentations[0].v1 = ac4_presentation_v1_dsi_t{};
    emdf_only.presentations[0].v1.presentation_config_v1 = 6;
    emdf_only.presentations[0].v1.mdcompat = 5;
    const Bytes e = ac4w::dsi_payload(emdf_only);
    EXPECT_EQ(extract_value_dac4(e.data(), e.size(), &n, nullptr, nullptr, &mdcompat, &masks), 0);
    EXPECT_EQ(mdcompat, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(masks, (std::vector<int32_t>{0, 0}));
}

TEST(Ac4Dsi, ReadBitsZeroFillsPastTheEnd)
{
    const unsigned char bytes[2] = {0xA5, 0xF0};
    uint32_t pos = 4;
    // A zero-bit read returns 0 and leaves the position alone.
    EXPECT_EQ(read_bits(&pos, bytes, 2, 0), 0u);
    EXPECT_EQ(pos, 4u);
    // Reading is MSB first from bit 4: the low nibble of 0xA5 (5) and the high nibble of 0xF0 (F)
    // give 0x5F.
    EXPECT_EQ(read_bits(&pos, bytes, 2, 8), 0x5Fu);
    // The position advances by the full 8 bits even though only 4 existed, ending at 20.
    EXPECT_EQ(read_bits(&pos, bytes, 2, 8), 0x00u);  // 4 bits left, 4 missing
    EXPECT_EQ(pos, 20u);
    pos = 0;
    // A length of 1 hides the second byte: 0xA5 followed by four zero bits gives 0xA50.
    EXPECT_EQ(read_bits(&pos, bytes, 1, 12), 0xA50u);
}

}  // namespace
