// The one Exp-Golomb reader behind both bit sources (the bounded bit reader
// of the parameter-set heads, the bbio object of the HDR-video parser) and
// the one emulation-prevention remover behind both RBSP forms.
#include "bit_reader.h"
#include "bit_writer.h"
#include "es_formats.h"
#include "es_rbsp.h"
#include "io_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct ue_case_t {
    const char* name;
    std::string bits;
    uint32_t value;
    uint64_t position;  // bits used by a code that was read
};

std::vector<ue_case_t> ue_cases()
{
    return {
        {"one_bit", "1", 0, 1},
        {"value_1", "010", 1, 3},
        {"value_3", "00100", 3, 5},
        {"prefix_of_a_whole_byte", "000000001000000000", 255, 17},
        {"largest", std::string(31, '0') + "1" + std::string(31, '1'), 0xFFFFFFFEu, 63},
        {"prefix_of_32_zeros", std::string(32, '0') + "1", ES_UE_INVALID, 0},
        {"value_bits_missing", "00000001", ES_UE_INVALID, 0},
        {"value_bits_cut_after_a_byte_prefix", "000000000100", ES_UE_INVALID, 0},
        {"nothing", "", ES_UE_INVALID, 0},
        {"zeros_only", "0000", ES_UE_INVALID, 0},
    };
}

Bytes bytes_of(const std::string& bits)
{
    tsup::bit_writer w;
    for (char c : bits) {
        w.put(c == '1', 1);
    }
    return w.bytes();
}

class ExpGolomb : public ::testing::TestWithParam<ue_case_t> {};

// The same code, the same value, through either source; the bounded
// reader ends right after the code.
TEST_P(ExpGolomb, SameValueFromBothSources)
{
    const ue_case_t& c = GetParam();
    Bytes data = bytes_of(c.bits);
    auto r = vlr_bit_reader<vlr_past_end::refuse>::with_size_bits(data.data(), c.bits.size());
    EXPECT_EQ(es_read_ue(r), c.value);
    if (c.value != ES_UE_INVALID) {
        EXPECT_EQ(r.position(), c.position);
    }

    bbio_buf_reg();
    bbio_t* io = bbio_create('b', 'r');
    ASSERT_NE(io, nullptr);
    io->set_buffer(io, data.data(), data.size(), 0);
    // The bbio source sees whole bytes; the zero padding of the last byte
    // completes none of these codes.
    EXPECT_EQ(read_ue(io), c.value);
    bbio_call_destroy(io);
}

INSTANTIATE_TEST_SUITE_P(Ue, ExpGolomb, ::testing::ValuesIn(ue_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct rbsp_case_t {
    const char* name;
    Bytes nal;
    Bytes rbsp;
};

class EmulationPrevention : public ::testing::TestWithParam<rbsp_case_t> {};

TEST_P(EmulationPrevention, BothFormsDropTheSameBytes)
{
    const rbsp_case_t& c = GetParam();
    Bytes out(c.nal.size() + 1, 0xEE);
    const size_t n = es_unescape_rbsp(c.nal.data(), c.nal.size(), out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.rbsp);
    EXPECT_EQ(out[c.nal.size()], 0xEE);  // never past the room of n bytes
    std::vector<unsigned char> rbsp = {9, 9, 9};
    es_nal_to_rbsp(c.nal.data(), c.nal.size(), rbsp);
    EXPECT_EQ(rbsp, c.rbsp);
}

INSTANTIATE_TEST_SUITE_P(
    Rbsp, EmulationPrevention,
    ::testing::Values(rbsp_case_t{"none", {0x67, 0x64, 0x00, 0x1F}, {0x67, 0x64, 0x00, 0x1F}},
                      rbsp_case_t{"one", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
                      rbsp_case_t{"two_in_a_row", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
                      rbsp_case_t{"three_zeros_then_03", {0x00, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x02}},
                      rbsp_case_t{"03_after_one_zero_stays", {0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
                      rbsp_case_t{"kept_03_after_a_dropped_one", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
                      rbsp_case_t{"empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
