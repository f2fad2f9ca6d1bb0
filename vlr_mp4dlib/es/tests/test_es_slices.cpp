// The picture parameter set a slice names (ITU-T H.264 7.3.3, H.265
// 7.3.6.1) and the id of an HEVC picture parameter set, read from slice
// headers written field by field.
#include "es_aac.h"
#include "es_param_sets.h"

#include "bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t with_header(bytes_t header, const tsup::bit_writer& body)
{
    header.insert(header.end(), body.bytes().begin(), body.bytes().end());
    return header;
}

struct SliceCase {
    const char* name;
    bool hevc;
    bytes_t nal;
    es_ps_parse_t status;
    uint32_t pps_id;
};

bytes_t avc_slice(uint8_t header, uint32_t first_mb, uint32_t slice_type, uint32_t pps_id)
{
    tsup::bit_writer w;
    w.ue(first_mb).ue(slice_type).ue(pps_id).put(0x5A, 8);
    return with_header({header}, w);
}

bytes_t hevc_slice(uint32_t type, uint32_t layer, uint32_t pps_id)
{
    tsup::bit_writer w;
    w.put(1, 1);  // first_slice_segment_in_pic_flag
    if (type >= 16) {
        w.put(0, 1);  // no_output_of_prior_pics_flag
    }
    w.ue(pps_id).put(0xA5, 8);
    const uint8_t b0 = static_cast<uint8_t>((type << 1) | (layer >> 5));
    const uint8_t b1 = static_cast<uint8_t>(((layer & 0x1F) << 3) | 1);
    return with_header({b0, b1}, w);
}

class SlicePps : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SlicePps, NamesItsPictureParameterSet)
{
    const SliceCase& c = GetParam();
    uint32_t id = 99;
    const es_ps_parse_t status = c.hevc ? es_hevc_slice_pps_id(c.nal.data(), c.nal.size(), &id)
                                        : es_avc_slice_pps_id(c.nal.data(), c.nal.size(), &id);
    EXPECT_EQ(status, c.status);
    if (status == ES_PS_PARSE_OK) {
        EXPECT_EQ(id, c.pps_id);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slices, SlicePps,
    ::testing::Values(SliceCase{"avc_idr_slice", false, avc_slice(0x65, 0, 7, 0), ES_PS_PARSE_OK, 0},
                      SliceCase{"avc_p_slice_pps_3", false, avc_slice(0x41, 120, 5, 3), ES_PS_PARSE_OK, 3},
                      SliceCase{"avc_slice_type_10", false, avc_slice(0x41, 0, 10, 0), ES_PS_PARSE_RANGE, 0},
                      SliceCase{"avc_pps_256", false, avc_slice(0x41, 0, 0, 256), ES_PS_PARSE_RANGE, 0},
                      SliceCase{"avc_sps_is_no_slice", false, avc_slice(0x67, 0, 0, 0), ES_PS_PARSE_WRONG_TYPE, 0},
                      SliceCase{"avc_forbidden_bit", false, avc_slice(0xE5, 0, 7, 0), ES_PS_PARSE_WRONG_TYPE, 0},
                      SliceCase{"avc_header_alone", false, {0x65}, ES_PS_PARSE_CUT, 0},
                      SliceCase{"hevc_trail_slice_pps_2", true, hevc_slice(1, 0, 2), ES_PS_PARSE_OK, 2},
                      SliceCase{"hevc_idr_slice_skips_no_output_flag", true, hevc_slice(19, 0, 5), ES_PS_PARSE_OK, 5},
                      SliceCase{"hevc_pps_64", true, hevc_slice(1, 0, 64), ES_PS_PARSE_RANGE, 0},
                      SliceCase{"hevc_enhancement_layer", true, hevc_slice(1, 1, 0), ES_PS_PARSE_NOT_BASE, 0},
                      SliceCase{"hevc_vps_is_no_slice", true, hevc_slice(32, 0, 0), ES_PS_PARSE_WRONG_TYPE, 0},
                      SliceCase{"hevc_reserved_type_22", true, hevc_slice(22, 0, 0), ES_PS_PARSE_WRONG_TYPE, 0}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return std::string(info.param.name); });

TEST(SlicePps, EmulationPreventionBytesAreRemovedFirst)
{
    // first_mb_in_slice 4194303 is coded as 22 zero bits, a one and 22
    // more zero bits: the bytes 00 00 02 00 00 need emulation prevention
    // bytes, and the fields after them read wrong if those stayed.
    tsup::bit_writer w;
    w.ue(4194303).ue(0).ue(7).put(1, 1).align();
    bytes_t nal = {0x41};
    for (uint8_t b : w.bytes()) {
        const size_t n = nal.size();
        if (n >= 2 && nal[n - 1] == 0 && nal[n - 2] == 0 && b <= 3) {
            nal.push_back(3);
        }
        nal.push_back(b);
    }
    ASSERT_NE(std::find(nal.begin(), nal.end(), 3), nal.end()) << "the fixture holds an emulation prevention byte";
    uint32_t id = 0;
    EXPECT_EQ(es_avc_slice_pps_id(nal.data(), nal.size(), &id), ES_PS_PARSE_OK);
    EXPECT_EQ(id, 7u);
}

TEST(HevcPps, Id)
{
    tsup::bit_writer w;
    w.ue(17).put(0xFF, 8);
    const bytes_t pps = with_header({34 << 1, 1}, w);
    uint32_t id = 0;
    EXPECT_EQ(es_hevc_pps_id(pps.data(), pps.size(), &id), ES_PS_PARSE_OK);
    EXPECT_EQ(id, 17u);
    const bytes_t sps = with_header({33 << 1, 1}, w);
    EXPECT_EQ(es_hevc_pps_id(sps.data(), sps.size(), &id), ES_PS_PARSE_WRONG_TYPE);
    tsup::bit_writer big;
    big.ue(64);
    const bytes_t out_of_range = with_header({34 << 1, 1}, big);
    EXPECT_EQ(es_hevc_pps_id(out_of_range.data(), out_of_range.size(), &id), ES_PS_PARSE_RANGE);
}

// A raw data block against its channel configuration: agreement, a
// different element, and configurations that are not checked.
TEST(AacAgreement, ElementsAgainstTheChannelConfiguration)
{
    es_asc_t stereo;
    stereo.audio_object_type = stereo.core_object_type = 2;
    stereo.channel_configuration = 2;
    // A CPE whose channel streams code nothing can be walked to its END:
    // id 1, tag, common_window 0, then two silent ICS; simplest is to
    // check only the first element, as an element list that begins right.
    const bytes_t cpe_start = {0x20};  // id 001 and zero bits that end inside the element
    const bytes_t sce_start = {0x00};  // id 000
    es_aac_block_walk_t walk;
    es_aac_channel_elements_t expected;
    EXPECT_EQ(es_aac_block_agrees(stereo, cpe_start.data(), cpe_start.size(), &walk, &expected),
              ES_AAC_ELEMENTS_AGREE);
    EXPECT_EQ(expected.count, 1u);
    EXPECT_EQ(es_aac_block_agrees(stereo, sce_start.data(), sce_start.size(), nullptr, nullptr),
              ES_AAC_ELEMENTS_DIFFER);
    // END alone: a whole block without the channel pair.
    const bytes_t end_only = {0xE0};
    EXPECT_EQ(es_aac_block_agrees(stereo, end_only.data(), end_only.size(), nullptr, nullptr),
              ES_AAC_ELEMENTS_DIFFER);
    es_asc_t pce = stereo;
    pce.channel_configuration = 0;
    EXPECT_EQ(es_aac_block_agrees(pce, sce_start.data(), sce_start.size(), nullptr, nullptr),
              ES_AAC_ELEMENTS_NOT_CHECKED);
    es_asc_t ps = stereo;
    ps.ps_present = true;
    EXPECT_EQ(es_aac_block_agrees(ps, sce_start.data(), sce_start.size(), nullptr, nullptr),
              ES_AAC_ELEMENTS_NOT_CHECKED);
}

}  // namespace
