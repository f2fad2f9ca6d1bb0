// The "esds" walk, each descriptor read inside its parent's declared size;
// the AAC sampling-frequency table both ways.
#include "box_writer.h"
#include "es_aac.h"
#include "es_esds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bw;

// sizeOfInstance in the shortest form, or in `width` bytes (continuation
// bits on all but the last, as many muxers write it).
Bytes size_field(uint32_t size, int width = 0)
{
    // n counts the 7-bit groups the value needs, at most four; for example, 200 needs two and is
    // written as 0x81 0x48.
    int n = 1;
    while (n < 4 && (size >> (7 * n)) != 0) {
        ++n;
    }
    // A wider width pads with leading 0x80 bytes; for example, size 2 at width 4 becomes 80 80 80
    // 02.
    if (width > n) {
        n = width;
    }
    Bytes out;
    for (int i = n - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(((size >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0)));
    }
    return out;
}

// A descriptor whose size is that of its body.
Bytes descr(uint8_t tag, const Bytes& body, int width = 0)
{
    return cat(u8(tag), size_field(static_cast<uint32_t>(body.size()), width), body);
}

// A descriptor with a declared size of its own.
Bytes descr_sized(uint8_t tag, uint32_t declared, const Bytes& body)
{
    // The declared size need not match the body, which lets the overrun cases claim more bytes
    // than follow.
    return cat(u8(tag), size_field(declared), body);
}

const Bytes k_asc = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
// This is a three-byte descriptor with tag 0x06 that follows the DecoderConfigDescriptor inside
// the ES_Descriptor, so a child that runs too far reaches into it.
const Bytes k_sl = descr(0x06, u8(2));

Bytes dcd_body(const Bytes& children)
{
    // 0x15 packs streamType 5 (0x15 >> 2), upStream 0 and reserved 1. The fixed fields take
    // 1+1+3+4+4 = 13 bytes before the children.
    return cat(u8(0x40), u8(0x15), u24(6144), u32(256000), u32(128000), children);
}

Bytes es_body(const Bytes& children, uint8_t flags = 0, const Bytes& flag_fields = {})
{
    // ES_ID and the flags byte make 3 fixed bytes; flag_fields must hold exactly what the flags
    // call for.
    return cat(u16(1), u8(flags), flag_fields, children);
}

Bytes esds(const Bytes& es)
{
    // Four zero bytes of version and flags come before the ES_Descriptor.
    return cat(u32(0), es);
}

Bytes well_formed(int width = 0)
{
    // width widens the size fields of the ES, DCD and DSI but not that of k_sl.
    return esds(descr(0x03, es_body(cat(descr(0x04, dcd_body(descr(0x05, k_asc, width)), width), k_sl)), width));
}

struct esds_case_t {
    const char* name;
    Bytes payload;
    int status;
    // status is an int so that it can be compared with the parse result and the stored status
    // alike.
    es_esds_part_t stopped_at;  // without ES_ESDS_OK
    const char* text;
};

std::vector<esds_case_t> esds_cases()
{
    const Bytes dsi = descr(0x05, k_asc);
    const Bytes dcd = descr(0x04, dcd_body(dsi));
    // The numbers in the texts follow from the builders: dcd is 2 + 13 + 4 = 19 bytes, so an ES
    // body of dcd and k_sl is 3 + 19 + 3 = 25 bytes. The 17 left to a DCD is its ES's 22 minus 3
    // fixed bytes and its own 2-byte head.
    return {
        {"well_formed", well_formed(), ES_ESDS_OK, ES_ESDS_VERSION_FLAGS, ""},
        {"four_byte_sizes", well_formed(4), ES_ESDS_OK, ES_ESDS_VERSION_FLAGS, ""},
        {"dependence_url_and_ocr_fields",
         esds(descr(0x03, es_body(cat(dcd, k_sl), 0xE0, cat(u16(7), u8(3), str("abc"), u16(9))))), ES_ESDS_OK,
         ES_ESDS_VERSION_FLAGS, ""},
        // The DecoderSpecificInfo claims the SLConfigDescriptor bytes after
        // it, which lie outside its DecoderConfigDescriptor.
        {"dsi_runs_past_its_parent",
         esds(descr(0x03, es_body(cat(descr(0x04, dcd_body(descr_sized(0x05, 5, k_asc))), k_sl)))), ES_ESDS_OVERRUN,
         ES_ESDS_DSI_HEAD, "the DecoderSpecificInfo declares 5 bytes, more than the 2 left in the DecoderConfigDescriptor"},
        {"dcd_runs_past_its_parent",
         esds(cat(descr_sized(0x03, 3 + 2 + 17, es_body(descr_sized(0x04, 20, dcd_body(dsi)))), k_sl)),
         ES_ESDS_OVERRUN, ES_ESDS_DCD_HEAD,
         "the DecoderConfigDescriptor declares 20 bytes, more than the 17 left in the ES_Descriptor"},
        {"es_runs_past_the_payload", esds(descr_sized(0x03, 40, es_body(cat(dcd, k_sl)))), ES_ESDS_OVERRUN,
         ES_ESDS_ES_HEAD, "the ES_Descriptor declares 40 bytes, more than the 25 left in the payload"},
        {"other_tag_for_the_dcd", esds(descr(0x03, es_body(cat(k_sl, dcd)))), ES_ESDS_WRONG_TAG, ES_ESDS_DCD_HEAD,
         "tag 0x06 stands where the DecoderConfigDescriptor (tag 0x04) belongs"},
        {"other_tag_for_the_es", esds(descr(0x04, es_body(cat(dcd, k_sl)))), ES_ESDS_WRONG_TAG, ES_ESDS_ES_HEAD,
         "tag 0x04 stands where the ES_Descriptor (tag 0x03) belongs"},
        {"size_of_five_bytes", esds(cat(u8(0x03), Bytes{0x80, 0x80, 0x80, 0x80, 0x19}, es_body(cat(dcd, k_sl)))),
         ES_ESDS_LONG_SIZE, ES_ESDS_ES_HEAD, "the size of the ES_Descriptor runs past four bytes"},
        {"dcd_without_dsi", esds(descr(0x03, es_body(cat(descr(0x04, dcd_body({})), k_sl)))), ES_ESDS_CUT,
         ES_ESDS_DSI_HEAD, "the DecoderConfigDescriptor ends before its DecoderSpecificInfo"},
        {"dcd_fields_cut", esds(descr(0x03, es_body(cat(descr(0x04, Bytes{0x40, 0x15, 0, 0}), k_sl)))), ES_ESDS_CUT,
         ES_ESDS_DCD_BODY, "the DecoderConfigDescriptor ends inside its fields"},
        {"url_past_the_es", esds(descr(0x03, cat(u16(1), u8(0x40), u8(200), dcd))), ES_ESDS_CUT, ES_ESDS_ES_BODY,
         "the ES_Descriptor ends inside its fields"},
        {"es_without_dcd", esds(descr(0x03, es_body({}))), ES_ESDS_CUT, ES_ESDS_DCD_HEAD,
         "the ES_Descriptor ends before its DecoderConfigDescriptor"},
        {"size_cut_by_the_payload", esds(Bytes{0x03, 0x80}), ES_ESDS_CUT, ES_ESDS_ES_HEAD,
         "the payload ends before its ES_Descriptor"},
        {"version_and_flags_only", u32(0), ES_ESDS_CUT, ES_ESDS_ES_HEAD, "the payload ends before its ES_Descriptor"},
        {"version_and_flags_cut", u24(0), ES_ESDS_CUT, ES_ESDS_VERSION_FLAGS,
         "the payload ends inside version and flags"},
    };
}

class EsdsWalk : public ::testing::TestWithParam<esds_case_t> {};

TEST_P(EsdsWalk, StatusWhereAndWhy)
{
    const esds_case_t& c = GetParam();
    es_esds_t e;
    EXPECT_EQ(es_esds_parse(c.payload.data(), c.payload.size(), &e), c.status);
    EXPECT_EQ(e.status, c.status);
    // The test takes stopped_at - 1 as the part read just before the stop.
    if (c.status != ES_ESDS_OK) {
        EXPECT_EQ(e.stopped_at, c.stopped_at);
        EXPECT_EQ(e.dsi, nullptr);
        EXPECT_FALSE(es_esds_part_read(e, c.stopped_at));
        if (c.stopped_at > ES_ESDS_VERSION_FLAGS) {
            EXPECT_TRUE(es_esds_part_read(e, static_cast<es_esds_part_t>(c.stopped_at - 1)));
        }
    } else {
        // On success the DSI pointer aims into the caller's payload, bounded on both sides by the
        // checks below.
        ASSERT_NE(e.dsi, nullptr);
        EXPECT_EQ(Bytes(e.dsi, e.dsi + e.dsi_size), k_asc);
        EXPECT_GE(e.dsi, c.payload.data());
        EXPECT_LE(e.dsi + e.dsi_size, c.payload.data() + c.payload.size());
        EXPECT_TRUE(es_esds_part_read(e, ES_ESDS_DSI_HEAD));
    }
    EXPECT_EQ(es_esds_status_text(e), c.text);
}

INSTANTIATE_TEST_SUITE_P(Esds, EsdsWalk, ::testing::ValuesIn(esds_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EsdsWalk, FieldsAsRead)
{
    const Bytes dcd = descr(0x04, dcd_body(descr(0x05, k_asc)));
    // Flags 0xE5 set all three optional fields and put 5 in the low five bits as streamPriority.
    const Bytes p = esds(descr(0x03, es_body(cat(dcd, k_sl), 0xE5, cat(u16(7), u8(3), str("abc"), u16(9)))));
    es_esds_t e;
    ASSERT_EQ(es_esds_parse(p.data(), p.size(), &e), ES_ESDS_OK);
    EXPECT_EQ(e.es_tag, 0x03u);
    // The 6 bytes are 4 of version and flags, the tag and a one-byte size.
    EXPECT_EQ(e.es_size, p.size() - 6);
    EXPECT_EQ(e.ES_ID, 1u);
    EXPECT_EQ(e.streamDependenceFlag, 1u);
    EXPECT_EQ(e.URL_Flag, 1u);
    EXPECT_EQ(e.OCRstreamFlag, 1u);
    EXPECT_EQ(e.streamPriority, 5u);
    EXPECT_EQ(e.dependsOn_ES_ID, 7u);
    EXPECT_EQ(e.URLlength, 3u);
    EXPECT_EQ(e.OCR_ES_Id, 9u);
    EXPECT_EQ(e.dcd_tag, 0x04u);
    // 17 is the 13 fixed DCD bytes plus the 4-byte DSI.
    EXPECT_EQ(e.dcd_size, 17u);
    EXPECT_EQ(e.objectTypeIndication, 0x40u);
    EXPECT_EQ(e.streamType, 0x05u);
    EXPECT_EQ(e.upStream, 0u);
    EXPECT_EQ(e.reserved, 1u);
    EXPECT_EQ(e.bufferSizeDB, 6144u);
    EXPECT_EQ(e.maxBitrate, 256000u);
    EXPECT_EQ(e.avgBitrate, 128000u);
    EXPECT_EQ(e.dsi_tag, 0x05u);
    EXPECT_EQ(e.dsi_size, 2u);

    // The stopped walk keeps what it read before the stop, and 0 after it.
    const Bytes cut = esds(descr(0x03, es_body(cat(descr(0x04, dcd_body(descr_sized(0x05, 9, k_asc))), k_sl))));
    ASSERT_EQ(es_esds_parse(cut.data(), cut.size(), &e), ES_ESDS_OVERRUN);
    EXPECT_EQ(e.avgBitrate, 128000u);
    EXPECT_EQ(e.dsi_tag, 0x05u);
    EXPECT_EQ(e.dsi_size, 9u);
    // After the DSI head only 2 bytes of the 17-byte DCD remain, against the 9 bytes declared.
    EXPECT_EQ(e.parent_left, 2u);
    // A null payload is CUT at the first part even though the size claims 10 bytes.
    EXPECT_EQ(es_esds_parse(nullptr, 10, &e), ES_ESDS_CUT);
    EXPECT_EQ(e.stopped_at, ES_ESDS_VERSION_FLAGS);
}

TEST(AacSamplingFrequency, IndexAndFrequencyBothWays)
{
    // Indices 0 to 12 map one-to-one to these rates; 13 to 16 give 0, and any rate outside the
    // table gives index 15.
    const uint32_t table[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(es_aac_sampling_frequency(i), table[i]) << i;
        EXPECT_EQ(es_aac_frequency_index(table[i]), i) << table[i];
    }
    for (uint32_t i : {13u, 14u, 15u, 16u}) {
        EXPECT_EQ(es_aac_sampling_frequency(i), 0u) << i;
    }
    for (uint32_t rate : {0u, 50000u, 48001u, 192000u}) {
        EXPECT_EQ(es_aac_frequency_index(rate), 15u) << rate;
    }
}

}  // namespace
