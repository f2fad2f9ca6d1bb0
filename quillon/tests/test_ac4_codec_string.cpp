// The AC-4 codecs parameter "ac-4.VV.PP.MM": the one function that writes
// it, the values it takes from a dac4 payload or from a frame's table of
// contents, and the stream report that names only the coding name when the
// payload has no presentation.
#include "ac4_fixtures.h"
#include "quillon_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ac4w::Bytes;

struct dsi_case_t {
    const char* name;
    Bytes payload;
    bool has_presentation;
    const char* codecs;  // ac4_codec_string of the values
};

ac4_dsi_t without_presentations(ac4_dsi_t d)
{
    d.presentations.clear();
    return d;
}

// Bitstream version 127 and a presentation version of 0x1B: both written as
// two lower-case hexadecimal digits.
ac4_dsi_t wide_values()
{
    ac4_dsi_t d = ac4fx::fixture_v2().dsi;
    d.bitstream_version = 0x7F;
    d.presentations[0].presentation_version = 0x1B;
    d.presentations[0].v1.mdcompat = 7;
    return d;
}

// The first presentation carries EMDF only (presentation_config 6): it has
// no mdcompat field.
ac4_dsi_t emdf_first()
{
    ac4_dsi_t d = ac4fx::fixture_v2().dsi;
    d.presentations[0].v1 = ac4_presentation_v1_dsi_t{};
    d.presentations[0].v1.presentation_config_v1 = 6;
    d.presentations[0].v1.mdcompat = 5;
    return d;
}

std::vector<dsi_case_t> dsi_cases()
{
    const Bytes v2 = ac4w::dsi_payload(ac4fx::fixture_v2().dsi);
    return {
        {"version_2_first_presentation", v2, true, "ac-4.02.01.02"},
        {"version_0", ac4w::dsi_payload(ac4fx::fixture_v0().dsi), true, "ac-4.00.00.01"},
        {"lower_case_hex", ac4w::dsi_payload(wide_values()), true, "ac-4.7f.1b.07"},
        {"emdf_only_first_presentation", ac4w::dsi_payload(emdf_first()), true, "ac-4.02.01.00"},
        {"no_presentation", ac4w::dsi_payload(without_presentations(ac4fx::fixture_v2().dsi)), false,
         "ac-4.02.00.00"},
        {"empty_payload", Bytes{}, false, "ac-4.00.00.00"},
        // The first presentation cut after its version and length bytes:
        // the presence counts, its fields read as zero.
        {"cut_first_presentation", Bytes(v2.begin(), v2.begin() + 14), true, "ac-4.02.01.00"},
    };
}

class Ac4CodecStringDsi : public ::testing::TestWithParam<dsi_case_t> {};

TEST_P(Ac4CodecStringDsi, ValuesAndText)
{
    const dsi_case_t& c = GetParam();
    const ac4_codec_values_t v = ac4_codec_values_of_dsi(c.payload.data(), c.payload.size());
    EXPECT_EQ(v.has_presentation, c.has_presentation);
    EXPECT_EQ(ac4_codec_string(v), c.codecs);
}

INSTANTIATE_TEST_SUITE_P(Dsi, Ac4CodecStringDsi, ::testing::ValuesIn(dsi_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct toc_case_t {
    const char* name;
    ac4_toc_t toc;
    bool has_presentation;
    const char* codecs;
};

std::vector<toc_case_t> toc_cases()
{
    ac4_toc_t v2 = ac4fx::fixture_v2().toc;
    ac4_toc_t v2_none = v2;
    v2_none.presentations_v1.clear();
    // Version 1 reads its presentations as version 0 ones: a version-1
    // list alone leaves the frame without a first presentation.
    ac4_toc_t v1_with_v1_list = v2;
    v1_with_v1_list.bitstream_version = 1;
    ac4_toc_t v0 = ac4fx::fixture_v0().toc;
    return {
        {"version_2_first_presentation", v2, true, "ac-4.02.01.02"},
        {"version_2_no_presentation", v2_none, false, "ac-4.02.01.00"},
        {"version_0", v0, true, "ac-4.00.00.01"},
        {"version_1_without_version_0_list", v1_with_v1_list, false, "ac-4.01.00.00"},
    };
}

class Ac4CodecStringToc : public ::testing::TestWithParam<toc_case_t> {};

TEST_P(Ac4CodecStringToc, ValuesAndText)
{
    const toc_case_t& c = GetParam();
    const ac4_codec_values_t v = ac4_codec_values_of_toc(c.toc);
    EXPECT_EQ(v.has_presentation, c.has_presentation);
    EXPECT_EQ(ac4_codec_string(v), c.codecs);
}

INSTANTIATE_TEST_SUITE_P(Toc, Ac4CodecStringToc, ::testing::ValuesIn(toc_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream report's codec string: the whole parameter with a first
// presentation, the coding name alone without one, nothing without a dac4.
TEST(Ac4CodecStringReport, CodingNameAloneWithoutPresentation)
{
    const unsigned char format[4] = {'a', 'c', '-', '4'};
    const Bytes v2 = ac4w::dsi_payload(ac4fx::fixture_v2().dsi);
    const Bytes none = ac4w::dsi_payload(without_presentations(ac4fx::fixture_v2().dsi));
    mp4d_sampleentry_t e = ac4fx::entry_for(v2);
    EXPECT_EQ(codec_string(format, e), "ac-4.02.01.02");
    e = ac4fx::entry_for(none);
    EXPECT_EQ(codec_string(format, e), "ac-4");
    MP4D_FOURCC_ASSIGN(e.dsi_type, "esds");
    EXPECT_EQ(codec_string(format, e), "");
}

}  // namespace
