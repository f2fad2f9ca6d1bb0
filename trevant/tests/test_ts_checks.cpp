// PMT descriptor parsers, program checks against the master playlist's
// promises, PES start rules and E-AC-3 / AC-4 payload checks, on streams
// built with the TS writer and frames cut from ffmpeg-made E-AC-3 and the
// third-party raw AC-4 file.
#include "hls_master.h"
#include "testmedia.h"
#include "trevant_test_util.h"
#include "ts_checks.h"
#include "ts_demux.h"
#include "ts_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using tsw::Bytes;
using trevant_test::scratch_dir;

constexpr uint16_t PMT_PID = 0x1000;
constexpr uint16_t VIDEO_PID = 0x100;
constexpr uint16_t AUDIO_PID = 0x101;

// A descriptor placed at the start of a 257-byte buffer of filler, so a
// read past its end would see the filler rather than fault.
std::vector<uint8_t> in_buffer(const Bytes& d, uint8_t filler)
{
    // The 257 bytes fit the largest descriptor there can be: a tag byte, a length byte and at most
    // 255 body bytes. The memcpy therefore expects d to be no longer than 257 bytes.
    std::vector<uint8_t> b(257, filler);
    std::memcpy(b.data(), d.data(), d.size());
    return b;
}

// Returns the whole file as a byte string. The frame cutters below index into it with uint8_t
// casts, so bytes above 0x7F compare correctly against sync words.
std::string raw_file(const std::string& path)
{
    return trevant_test::read_file(path);
}

// Whole frames of a raw E-AC-3 stream.
std::vector<Bytes> eac3_frames(const std::string& path)
{
    // The walk stops at the first position where no 0x0B 0x77 sync word starts. Bytes after such a
    // break are never scanned for a later sync word.
    const std::string s = raw_file(path);
    std::vector<Bytes> frames;
    size_t p = 0;
    while (p + 4 <= s.size() && uint8_t(s[p]) == 0x0B && uint8_t(s[p + 1]) == 0x77) {
        // The size comes from the low three bits of byte 2 and all of byte 3, plus one, in 16-bit
        // words. For example, bytes 2 and 3 of 0x01 and 0x7F give (1*256 + 127 + 1) * 2 = 768
        // bytes.
        const size_t n = ((uint8_t(s[p + 2]) & 7u) * 256 + uint8_t(s[p + 3]) + 1) * 2;
        // A last frame that claims more bytes than the file still holds is dropped rather than cut
        // short.
        if (p + n > s.size()) {
            break;
        }
        // Each frame is copied whole, sync word included, so one frame or several joined frames
        // can become a PES payload directly.
        frames.emplace_back(s.begin() + p, s.begin() + p + n);
        p += n;
    }
    return frames;
}

// Sync frames of a raw AC-4 stream with CRC (0xAC41, 16-bit size, the
// frame, the CRC word), rewritten as frames without CRC (0xAC40) unless
// keep_crc.
std::vector<Bytes> ac4_frames(const std::string& path, size_t count, bool keep_crc = false)
{
    // At most count frames are returned. Fewer come back if the file ends, the sync word is not
    // 0xAC 0x41, or a size escape appears.
    const std::string s = raw_file(path);
    std::vector<Bytes> frames;
    size_t p = 0;
    while (frames.size() < count && p + 4 <= s.size() && uint8_t(s[p]) == 0xAC && uint8_t(s[p + 1]) == 0x41) {
        // n counts the frame bytes after the 4-byte sync-and-size header. It does not include the
        // two CRC bytes that follow the frame.
        const size_t n = (uint8_t(s[p + 2]) << 8) | uint8_t(s[p + 3]);
        // 0xFFFF marks a larger size escape that this helper does not follow. A frame whose CRC
        // would run past the file's end also stops the walk.
        if (n == 0xFFFF || p + 4 + n + 2 > s.size()) {
            break;
        }
        // Copies the header and the n frame bytes, plus the CRC word only when keep_crc is set.
        // For example, n = 100 gives a 104-byte frame, or 106 bytes with the CRC.
        Bytes f(s.begin() + p, s.begin() + p + 4 + n + (keep_crc ? 2 : 0));
        if (!keep_crc) {
            // Changing the second sync byte to 0x40 makes the copy declare itself a frame without
            // CRC. This matches the dropped CRC word.
            f[1] = 0x40;
        }
        frames.push_back(f);
        // The read position always skips the CRC, because every source frame carries one. With n =
        // 100 the next frame starts 106 bytes further on.
        p += 4 + n + 2;
    }
    return frames;
}

// Concatenates in order. It puts several whole frames into one PES payload, and several
// descriptors into one PMT stream entry.
Bytes join(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& b : parts) {
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// E-AC-3 inputs for the payload tests; each file must yield at least four whole frames.
const std::string k_checks = std::string(TREVANT_DATA_DIR) + "/checks";
// This media file may be absent. The Ac4Payload fixture skips its tests then instead of failing.
const std::string k_ac4_raw = tsup::testmedia("androidx-media/media/ts/sample.ac4").string();

// ATSC E-AC-3 descriptor: flags byte, service byte, language/bsid byte, rest.
Bytes eac3_descriptor(uint8_t tag, Bytes body)
{
    // Every result starts with the tag byte, then the length byte. Eac3Payload reads byte 0 of
    // such a descriptor to choose the stream type.
    return tsw::descriptor(tag, body);
}

// One validation result: the return code, everything printed to stdout, and the timing record
// filled in during the run.
struct run_out {
    int code = 0;
    std::string out;
    ts_segment_timing_t timing{};
};

// One segment through the demultiplexer with an optional expectation record.
run_out run(const Bytes& ts, const hls_expectations_t* e)
{
    // Each call writes its input into its own scratch directory, so repeated calls in one test do
    // not share a file.
    scratch_dir in;
    const std::string path = in / "in.ts";
    trevant_test::write_file(path, std::string(ts.begin(), ts.end()));
    run_out r;
    // The timing record is cleared before the run. Tests that read end_pts then see only values
    // set by this segment.
    ts_segment_timing_clear(&r.timing);
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        // A failed open aborts only the lambda. r.code then keeps its default 0, and the assertion
        // failure is still recorded.
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        // No output folder is passed. e is null when a test has no playlist expectations, which
        // skips the comparisons against CODECS and the program values.
        r.code = ts_validate_segment(&reader, nullptr, "seg", 1, e, &r.timing);
    });
    return r;
}

tsw::stream program(const std::vector<tsw::pmt_stream>& streams)
{
    tsw::stream ts;
    // The PAT names program 1 with its PMT on PMT_PID, so every built stream has exactly one
    // program.
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    // The PMT gets the first stream's PID, or 0x1FFF when the list is empty. An empty list still
    // yields a PMT.
    ts.section(PMT_PID, tsw::pmt(1, streams.empty() ? 0x1FFF : streams[0].pid, streams));
    return ts;
}

// ---------------------------------------------------------------------------
// E-AC-3 descriptor rules: each row changes one field of a valid descriptor.

struct eac3_case {
    const char* name;
    Bytes descriptor;
    int code;
    std::string out;
};

class Eac3Descriptor : public testing::TestWithParam<eac3_case> {};

TEST_P(Eac3Descriptor, RuleFiresOnItsField)
{
    // code starts at -1, so a parse that never runs cannot match any expected code.
    const eac3_case& c = GetParam();
    // Filler 0x00 past the descriptor would read as service_type 0 with
    // full_service_flag 0 if the parser read outside it.
    const std::vector<uint8_t> b = in_buffer(c.descriptor, 0x00);
    ts_eac3_descriptor_fields f{};
    int code = -1;
    const std::string out = trevant_test::capture_stdout([&] { code = ts_parse_eac3_descriptor(b.data(), &f); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
}

// Four rows share this text. Each of them turns on one of the named flags in an otherwise valid
// descriptor.
const std::string k_rule1 = "ERROR: Check the EAC3 descriptor, and make sure that all of the following fields are set "
                            "to 0, mainid_flag, asvc_flag, mixinfoexists_flag, and language_flag_2.\n";

// Every row differs from ValidAtscStereo in a single field, and each failing row expects code 11
// plus the exact printed line. The two 0x7A rows check that a DVB descriptor with one byte or no
// body at all passes with no output.
const eac3_case k_eac3_cases[] = {
    {"ValidAtscStereo", eac3_descriptor(0xCC, {0xC0, 0xC2, 0x30}), 0, ""},
    {"MainidFlag", eac3_descriptor(0xCC, {0xE0, 0xC2, 0x30, 0x00}), 11, k_rule1},
    {"AsvcFlag", eac3_descriptor(0xCC, {0xD0, 0xC2, 0x30, 0x00}), 11, k_rule1},
    {"Mixinfoexists", eac3_descriptor(0xCC, {0xC8, 0xC2, 0x30}), 11, k_rule1},
    {"LanguageFlag2", eac3_descriptor(0xCC, {0xC0, 0xC2, 0x70, 'e', 'n', 'g'}), 11, k_rule1},
    {"Service0NotFull", eac3_descriptor(0xCC, {0xC0, 0x82, 0x30}), 11,
     "ERROR: Check the EAC3 descriptor, and make sure that the service_type=0, while full_service_flag = 0 .\n"},
    {"Service1Full", eac3_descriptor(0xCC, {0xC0, 0xCA, 0x30}), 11,
     "ERROR: Check the EAC3 descriptor, and make sure that the service_type=1 or 4,w hile full_service_flag = 1 "
     ".\n"},
    {"Service4Full", eac3_descriptor(0xCC, {0xC0, 0xE2, 0x30}), 11,
     "ERROR: Check the EAC3 descriptor, and make sure that the service_type=1 or 4,w hile full_service_flag = 1 "
     ".\n"},
    {"Service4NotFull", eac3_descriptor(0xCC, {0xC0, 0xA2, 0x30}), 0, ""},
    {"Service5WithChannels", eac3_descriptor(0xCC, {0xC0, 0xAA, 0x30}), 11,
     "ERROR: Check the EAC3 descriptor, and make sure that the service_type=5, while number_of_channels = 2 .\n"},
    {"Service5NoChannels", eac3_descriptor(0xCC, {0xC0, 0xA8, 0x30}), 0, ""},
    {"Service6NotFull", eac3_descriptor(0xCC, {0xC0, 0xB0, 0x30}), 11,
     "ERROR: Check the EAC3 descriptor, and make sure that the service_type=6, while full_service_flag = 0, "
     "number_of_channels = 0 .\n"},
    {"Service6FullNoChannels", eac3_descriptor(0xCC, {0xC0, 0xF0, 0x30}), 0, ""},
    // DVB descriptor holding only its flags byte (as ffmpeg writes it): the
    // service fields are absent and no rule about them fires.
    {"DvbFlagsOnly", eac3_descriptor(0x7A, {0x00}), 0, ""},
    {"EmptyDescriptor", eac3_descriptor(0x7A, {}), 0, ""},
};

// The row name becomes the test name, so each name must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, Eac3Descriptor, testing::ValuesIn(k_eac3_cases),
                         [](const testing::TestParamInfo<eac3_case>& info) { return info.param.name; });

TEST(Eac3DescriptorFields, OptionalFieldsInOrderAndOnlyWhatIsCarried)
{
    // substream1 and 2 with their languages, then the extension byte.
    const Bytes d = eac3_descriptor(0xCC, {0x46, 0xC2, 0xB0, 0x11, 0x22, 'e', 'n', 'g', 'f', 'r', 'a', 'd', 'e', 'u',
                                           0x01, 0x10});
    // The filler is 0xFF here, so any optional field read from beyond the descriptor would show up
    // as nonzero.
    const std::vector<uint8_t> b = in_buffer(d, 0xFF);
    // f is reused by all three parses below. The later checks that fields are zero or absent
    // therefore show that each parse resets the record rather than keeping the earlier values,
    // such as substream2 0x22.
    ts_eac3_descriptor_fields f{};
    trevant_test::capture_stdout([&] { EXPECT_EQ(ts_parse_eac3_descriptor(b.data(), &f), 0); });
    // bsid comes from the last byte, 0x10, which is also reported as complexity_index_type_a. The
    // extension flag comes from the byte before it, 0x01.
    EXPECT_EQ(f.bsid, 0x10);
    EXPECT_EQ(f.substream1, 0x11);
    EXPECT_EQ(f.substream2, 0x22);
    EXPECT_EQ(std::string(f.language, f.language + 3), "eng");
    EXPECT_EQ(std::string(f.substream2_lang, f.substream2_lang + 3), "deu");
    EXPECT_EQ(f.flag_ec3_extension_type_a, 1);
    EXPECT_EQ(f.complexity_index_type_a, 0x10);
    EXPECT_TRUE(f.present & TS_EAC3_HAS_COMPLEXITY);

    // The same flags with the descriptor cut after substream1: nothing later
    // is read from the filler.
    const Bytes cut = eac3_descriptor(0xCC, {0x46, 0xC2, 0xB0, 0x11});
    const std::vector<uint8_t> c = in_buffer(cut, 0xFF);
    trevant_test::capture_stdout([&] { EXPECT_EQ(ts_parse_eac3_descriptor(c.data(), &f), 0); });
    EXPECT_TRUE(f.present & TS_EAC3_HAS_SUBSTREAM1);
    EXPECT_FALSE(f.present & TS_EAC3_HAS_SUBSTREAM2);
    EXPECT_FALSE(f.present & TS_EAC3_HAS_LANGUAGE);
    EXPECT_FALSE(f.present & TS_EAC3_HAS_EXTENSION);
    EXPECT_EQ(f.substream2, 0);
    EXPECT_EQ(f.flag_ec3_extension_type_a, 0);

    const std::vector<uint8_t> dvb = in_buffer(eac3_descriptor(0x7A, {0x00}), 0xFF);
    trevant_test::capture_stdout([&] { EXPECT_EQ(ts_parse_eac3_descriptor(dvb.data(), &f), 0); });
    // With a single flags byte of 0x00, the present mask holds exactly TS_EAC3_HAS_FLAGS and no
    // other bit.
    EXPECT_EQ(f.present, uint32_t(TS_EAC3_HAS_FLAGS));
}

// ---------------------------------------------------------------------------
// AC-4 descriptor.

struct ac4_case {
    const char* name;
    Bytes body;
    int code;
    std::string out;
};

class Ac4Descriptor : public testing::TestWithParam<ac4_case> {};

TEST_P(Ac4Descriptor, RuleFiresOnItsField)
{
    const ac4_case& c = GetParam();
    // The body follows tag 0x7F in a descriptor, with 0xAA filler behind it. Each body's first
    // byte selects the extension: 0x15 is the AC-4 one checked here.
    const std::vector<uint8_t> b = in_buffer(tsw::descriptor(0x7F, c.body), 0xAA);
    ts_ac4_descriptor_fields f{};
    int code = -1;
    const std::string out = trevant_test::capture_stdout([&] { code = ts_parse_ac4_descriptor(b.data(), &f); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
}

// Two rows expect this line: one with a trailing byte straight after the flags, and one with a
// trailing byte after a TOC.
const std::string k_additional = "ERROR: The additional_info in Velor AC-4 audio stream descriptor must not be used.\n";

// The rows cover a bare extension byte, a foreign extension 0x19 that must be ignored, a full
// config and TOC, trailing bytes, and a TOC length of 9 with only two bytes left, which is read no
// further.
const ac4_case k_ac4_cases[] = {
    {"FlagsOnly", {0x15, 0x00}, 0, ""},
    {"TagExtensionOnly", {0x15}, 0, ""},
    // Another DVB extension descriptor (audio preselection, 0x19): not AC-4.
    {"OtherTagExtension", {0x19, 0x18, 0x52, 0x2C}, 0, ""},
    {"ConfigAndToc", {0x15, 0xC0, 0xA0, 0x03, 1, 2, 3}, 0, ""},
    {"AdditionalInfo", {0x15, 0x00, 0x99}, 11, k_additional},
    {"AdditionalInfoAfterToc", {0x15, 0x40, 0x02, 1, 2, 0x99}, 11, k_additional},
    // A TOC length past the descriptor: the TOC is not carried, nothing
    // after it is read.
    {"TocPastDescriptor", {0x15, 0x40, 0x09, 1, 2}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, Ac4Descriptor, testing::ValuesIn(k_ac4_cases),
                         [](const testing::TestParamInfo<ac4_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// HDR-video descriptor: report and rules.

// version 1.0, profile p, level l, rpu/el/bl flags, then extra bytes.
Bytes hdr_body(uint8_t profile, uint8_t level, uint8_t rpu, uint8_t el, uint8_t bl, const Bytes& extra = {})
{
    // The four bytes are version 1.0, then profile and level split across two bytes. For example,
    // profile 5, level 6, rpu 1, el 0, bl 1 gives 0x0A (5 << 1 | 6 >> 5) and 0x35 (6 << 3 | 4 |
    // 1).
    Bytes b{1, 0, static_cast<uint8_t>((profile << 1) | (level >> 5)),
            static_cast<uint8_t>(((level & 0x1F) << 3) | (rpu << 2) | (el << 1) | bl)};
    // Extra bytes follow the flags unchanged. Rows use them for a dependency PID, a compatibility
    // id, or unknown trailing data.
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

struct hdr_case {
    const char* name;
    Bytes body;
    int code;
    std::string out;
};

class HdrDescriptor : public testing::TestWithParam<hdr_case> {};

TEST_P(HdrDescriptor, ReportAndRules)
{
    const hdr_case& c = GetParam();
    // 0xAA filler behind each descriptor. VersionOnly shows that profile, level and flags are not
    // taken from it.
    const std::vector<uint8_t> b = in_buffer(tsw::descriptor(0xB0, c.body), 0xAA);
    ts_hdr_descriptor_fields f{};
    int code = -1;
    const std::string out = trevant_test::capture_stdout([&] { code = ts_parse_hdr_descriptor(b.data(), &f); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.out);
}

// Every row starts with this report, because every body here begins with the bytes 1 and 0.
const std::string k_version = "  Lumo stream version_major    : 1\n  Lumo stream version_minor    : 0\n";

// Compatibility bytes 0x40 and 0x60 are expected to report ids 4 and 6, each the byte shifted
// right by four. Id 6 fails. The DependencyPid row's 257 equals 0x0808 shifted right by three.
// Profile 10 and levels 0 and 10 are rejected. Report lines end with a blank line, but error lines
// do not.
const hdr_case k_hdr_cases[] = {
    {"Profile5Level6", hdr_body(5, 6, 1, 0, 1), 0,
     k_version + "  Lumo stream profile          : lmhe.stn(5)\n  Lumo stream level            : uhd24(6)\n"
                 "  Lumo stream rpu_present      : Yes\n  Lumo stream el_present       : No\n"
                 "  Lumo stream bl_present       : Yes\n\n"},
    {"Profile8CompatibilityId4", hdr_body(8, 9, 1, 0, 1, {0x40}), 0,
     k_version + "  Lumo stream profile          : lmhe.stg(8)\n  Lumo stream level            : uhd60(9)\n"
                 "  Lumo stream rpu_present      : Yes\n  Lumo stream el_present       : No\n"
                 "  Lumo stream bl_present       : Yes\n  Lumo stream bl_compatible_id : 4\n\n"},
    {"Profile8CompatibilityId6", hdr_body(8, 9, 1, 0, 1, {0x60}), 11,
     k_version + "ERROR: Invalid lumo stream bl_signal_compatibility_id 6\n"},
    {"Profile10", hdr_body(10, 6, 1, 0, 1), 11, k_version + "ERROR: Invalid lumo stream profile 10.\n"},
    {"Level0", hdr_body(5, 0, 1, 0, 1), 11, k_version + "ERROR: Invalid lumo stream level 0\n"},
    {"Level10", hdr_body(5, 10, 1, 0, 1), 11, k_version + "ERROR: Invalid lumo stream level 10\n"},
    {"DependencyPid", hdr_body(4, 3, 1, 1, 0, {0x08, 0x08}), 0,
     k_version + "  Lumo stream dependency PID   : 257\n  Lumo stream profile          : lmhe.dtr(4)\n"
                 "  Lumo stream level            : fhd24(3)\n  Lumo stream rpu_present      : Yes\n"
                 "  Lumo stream el_present       : Yes\n  Lumo stream bl_present       : No\n\n"},
    {"UnknownBytesLeft", hdr_body(5, 6, 1, 0, 1, {0x10, 0x20}), 0,
     k_version + "  Lumo stream profile          : lmhe.stn(5)\n  Lumo stream level            : uhd24(6)\n"
                 "  Lumo stream rpu_present      : Yes\n  Lumo stream el_present       : No\n"
                 "  Lumo stream bl_present       : Yes\nWARNING: Unknown bytes left in the descriptor.\n\n"},
    // Only the version bytes: profile and level are not carried.
    {"VersionOnly", {1, 0}, 0, k_version + "\n"},
};

INSTANTIATE_TEST_SUITE_P(Rules, HdrDescriptor, testing::ValuesIn(k_hdr_cases),
                         [](const testing::TestParamInfo<hdr_case>& info) { return info.param.name; });

TEST(HdrCodecs, ExtractsOneTenCharacterEntry)
{
    std::string r;
    // Extraction succeeds only on a single entry of the form lmhe.NN.NN, with two digits in each
    // field, taken from a comma list.
    EXPECT_TRUE(hls_extract_hdr_codecs("hvc1.2.4.L153,lmhe.05.06,ec-3", &r));
    EXPECT_EQ(r, "lmhe.05.06");
    // A one-digit form is refused.
    EXPECT_FALSE(hls_extract_hdr_codecs("lmhe.5.6", &r));
    // Two HDR entries fail. The result then holds both entries joined by a comma, which shows the
    // output is written even when the call returns false.
    EXPECT_FALSE(hls_extract_hdr_codecs("lmhe.05.06,lmh1.05.06", &r));
    EXPECT_EQ(r, "lmhe.05.06,lmh1.05.06");
    // With no HDR entry at all, the result is left empty.
    EXPECT_FALSE(hls_extract_hdr_codecs("avc1.640028", &r));
    EXPECT_EQ(r, "");
}

// ---------------------------------------------------------------------------
// Program checks: one changed field per row.

struct program_case {
    const char* name;
    std::vector<tsw::pmt_stream> streams;
    // With codecs unset, run gets a null expectation record. programs and audio_elsewhere are then
    // ignored.
    std::optional<std::string> codecs;  // none: no expectation record
    std::optional<std::vector<uint32_t>> programs;
    // Copied into the record only when codecs is set. A nonzero value lets a variant carry video
    // codecs without an audio codec entry.
    int audio_elsewhere;
    // An empty message means the run must return 0 and print no ERROR line. Otherwise the code
    // must equal TS_ERR_CHECK exactly.
    std::string message;  // empty: none
};

class ProgramChecks : public testing::TestWithParam<program_case> {};

TEST_P(ProgramChecks, MessageFiresOnItsField)
{
    const program_case& c = GetParam();
    hls_expectations_t e;
    if (c.codecs) {
        e.codecs = *c.codecs;
        e.audio_elsewhere = c.audio_elsewhere;
        if (c.programs) {
            e.has_programs = true;
            // Exactly four program values are copied, so every row that sets programs must give at
            // least four entries.
            for (size_t k = 0; k < 4; ++k) {
                e.programs[k] = (*c.programs)[k];
            }
        }
    }
    const run_out r = run(program(c.streams).bytes(), c.codecs ? &e : nullptr);
    if (c.message.empty()) {
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.code, TS_ERR_CHECK) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// The shared descriptors for the rows below. k_lumo is a registration descriptor (tag 0x05), and
// k_7a_substream1 carries substream1 value 0x1A.
const Bytes k_cc_stereo = tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30});  // fsf 1, service 0, 2 channels
const Bytes k_7a_dvb = tsw::descriptor(0x7A, {0x00});
const Bytes k_7a_substream1 = tsw::descriptor(0x7A, {0x04, 0xC2, 0x00, 0x1A});
const Bytes k_ac4 = tsw::descriptor(0x7F, {0x15, 0x00});
const Bytes k_lumo = tsw::descriptor(0x05, {'L', 'U', 'M', 'O'});
// rpu and bl are always set to 1. Only el varies, so rows that need rpu or bl cleared call
// hdr_body directly.
Bytes hdr(uint8_t profile, uint8_t level, uint8_t el)
{
    return tsw::descriptor(0xB0, hdr_body(profile, level, 1, el, 1));
}

// Expected for ATSC rows whose program 0 value differs from the descriptor, even when the playlist
// gives 0.
const std::string k_prog0 = "ERROR: The #EXT-X-MEDIA VXP_PROGRAM0 attribute value does not match the syntaxs "
                            "full_service_flag, service_type, and number_of_channels of EAC-3 descriptor.\n";

// Each row lists PMT streams as stream type, PID and descriptors, then CODECS, the four program
// values, audio_elsewhere, and a substring the report must hold. DVB rows compare only nonzero
// program values. The SdrCaseElClear row adds a second stream on PID 0x102. Rows that check only
// descriptor rules pass no CODECS.
const program_case k_program_cases[] = {
    {"Eac3AtscMatches", {{0x87, AUDIO_PID, k_cc_stereo}}, "ec-3", std::vector<uint32_t>{0x42, 0, 0, 0}, 0, ""},
    {"Eac3AtscProgram0Differs", {{0x87, AUDIO_PID, k_cc_stereo}}, "ec-3", std::vector<uint32_t>{0x44, 0, 0, 0}, 0,
     k_prog0},
    // Only VXP_PROGRAM1 set: program 0 is still compared for 0x87 (value 0).
    {"Eac3AtscOnlyProgram1", {{0x87, AUDIO_PID, k_cc_stereo}}, "ec-3", std::vector<uint32_t>{0, 0, 0, 0}, 0,
     k_prog0},
    {"Eac3DvbOnlyNonZeroCompared", {{0x06, AUDIO_PID, k_7a_substream1}}, "ec-3",
     std::vector<uint32_t>{0, 0x1A, 0, 0}, 0, ""},
    {"Eac3DvbProgram1Differs", {{0x06, AUDIO_PID, k_7a_substream1}}, "ec-3", std::vector<uint32_t>{0, 0x1B, 0, 0},
     0, "ERROR: The #EXT-X-MEDIA VXP_PROGRAM1 attribute value does not match the substream1 of EAC-3 descriptor.\n"},
    // The one-byte DVB descriptor carries no service fields: nothing to compare.
    {"Eac3DvbFlagsOnly", {{0x06, AUDIO_PID, k_7a_dvb}}, "ec-3", std::vector<uint32_t>{0x44, 0, 0, 0}, 0, ""},
    {"Tag7aOnAtscType", {{0x87, AUDIO_PID, k_7a_dvb}}, std::nullopt, std::nullopt, 0,
     "ERROR: The EAC-3 descriptor tag should be set value as 0xCC but not 0x7A when audio stream type value is 0x87 "
     "in ATSC or MPEG standard.\n"},
    {"TagCcOnDvbType", {{0x06, AUDIO_PID, k_cc_stereo}}, std::nullopt, std::nullopt, 0,
     "ERROR: The EAC-3 descriptor tag should be set value as 0x7A but not 0xCC when audio stream type value is 0x06 "
     "in DVB standard.\n"},
    {"Eac3CodecMissing", {{0x87, AUDIO_PID, k_cc_stereo}}, "mp4a.40.2", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ec-3' when it refers Velor Redurur Idov "
     "audio stream.\n"},
    {"Eac3JocCodecMissing", {{0x87, AUDIO_PID, tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30, 0x01, 0x10})}}, "mp4a",
     std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ec-3' when it refers Velor Redurur Idov JOC "
     "audio stream.\n"},
    {"AudioElsewhereNoAudioCodec", {{0x87, AUDIO_PID, k_cc_stereo}}, "avc1", std::nullopt, 1, ""},
    {"AacCodecMissing", {{0x0F, AUDIO_PID}}, "ec-3", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'mp4a' when it refers to an AAC audio "
     "stream.\n"},
    {"Ac3CodecMissing", {{0x81, AUDIO_PID}}, "ec-3", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ac-3' when it refers to a Velor Digital "
     "audio stream.\n"},
    // AC-3 as DVB private data: stream type 0x06 with the AC-3 descriptor.
    {"Ac3DvbCodecMissing", {{0x06, AUDIO_PID, tsw::descriptor(0x6A, {0x00})}}, "ec-3", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'ac-3' when it refers to a Velor Digital "
     "audio stream.\n"},
    {"Ac3DvbCodecPresent", {{0x06, AUDIO_PID, tsw::descriptor(0x6A, {0x00})}}, "ac-3", std::nullopt, 0, ""},
    {"Ac4Good", {{0x06, AUDIO_PID, k_ac4}}, "ac-4.02.01.03", std::nullopt, 0, ""},
    {"Ac4BadForm", {{0x06, AUDIO_PID, k_ac4}}, "ac-4.2.1.3", std::nullopt, 0,
     "ERROR: Invalid ac-4 description found in the CODECS attribute of the #EXT-X-STREAM-INF.\n"},
    {"PreselectionIsNotAc4", {{0x06, AUDIO_PID, tsw::descriptor(0x7F, {0x19, 0x18, 0x52, 0x2C})}}, "mp4a",
     std::nullopt, 0, ""},
    {"Ac4Missing", {{0x06, AUDIO_PID, k_ac4}}, "mp4a", std::nullopt, 0,
     "ERROR: The value of the CODECS in EXT-X-STREAM-INF parameters must include 'ac-4' in the HLS playlist.\n"},
    {"AvcCodecMissing", {{0x1B, VIDEO_PID}}, "hvc1", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'avc' when it refers H.264 video stream.\n"},
    {"HevcCodecMissing", {{0x24, VIDEO_PID}}, "avc1", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'hvc1' or 'hev1' when it refers H.265 "
     "video stream.\n"},
    {"HevcHdrLmheMatches", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1.2.4.L153,lmhe.05.06", std::nullopt, 0, ""},
    {"HevcHdrLmheShortForm", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1.2.4.L153,lmhe.5.6", std::nullopt, 0,
     "ERROR: Invalid Velor Vision descriptor was found in the CODECS attribute of the #EXT-X-STREAM-INF.\n"},
    {"HevcHdrLmheNoLevel", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1.2.4.L153,lmhe.05", std::nullopt, 0,
     "ERROR: Invalid lmhe description found in the CODECS attribute of the #EXT-X-STREAM-INF.\n"},
    {"HevcHdrNoFourcc", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1.2.4.L153", std::nullopt, 0,
     "ERROR: The Velor Vision stream must include a matching fourcc code in the CODECS attribute.\n"},
    {"HevcHdrProfileDiffers", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1,lmhe.05.07", std::nullopt, 0,
     "ERROR: profile_id in the CODECS attribute of the #EXT-X-STREAM-INF must be 4.\n"},
    {"HevcHdrProfile4NoEl", {{0x24, VIDEO_PID, hdr(4, 6, 0)}}, "hvc1,lmhe.04.06", std::nullopt, 0,
     "ERROR: The el_present_flag of Velor Vision video stream descriptor must be set to 1.\n"},
    {"HevcHdrRpuMissing", {{0x24, VIDEO_PID, tsw::descriptor(0xB0, hdr_body(5, 6, 0, 0, 1))}}, std::nullopt,
     std::nullopt, 0, "ERROR: The rpu_present_flag of Velor Vision video stream descriptor must be set to 1.\n"},
    {"HevcHdrVersion2", {{0x24, VIDEO_PID, tsw::descriptor(0xB0, {2, 0, 0x0A, 0x35})}}, std::nullopt, std::nullopt,
     0, "ERROR: The lm_version_major and lm_version_minor of Velor Vision video stream descriptor must be set to 1 "
        "and 0.\n"},
    {"AvcHdrLmavMatches", {{0x1B, VIDEO_PID, hdr(9, 5, 0)}}, "avc3.64001f,lmav.09.05", std::nullopt, 0, ""},
    {"AvcHdrLmavDiffers", {{0x1B, VIDEO_PID, hdr(9, 5, 0)}}, "avc3.64001f,lmav.09.06", std::nullopt, 0,
     "ERROR: There is a mismatch between lmav description in CODECS attribute of the #EXT-X-STREAM-INF and lumo "
     "descriptor in stream.\n"},
    {"AvcHdrBlMissing", {{0x1B, VIDEO_PID, tsw::descriptor(0xB0, hdr_body(9, 5, 1, 0, 0, {0, 0}))}}, std::nullopt,
     std::nullopt, 0, "ERROR: The bl_present_flag of Velor Vision video stream descriptor must be set to 1.\n"},
    {"RegistrationNeedsHdrCodec", {{0x06, VIDEO_PID, k_lumo}}, "mp4a", std::nullopt, 0,
     "ERROR: No 'lmav', 'lma1' or 'lmhe' or 'lmh1' found in CODECS attribute of the #EXT-X-STREAM-INF.\n"},
    {"RegistrationWithSdrCodec", {{0x06, VIDEO_PID, k_lumo}}, "lmhe.05.06,hvc1", std::nullopt, 0,
     "ERROR:  Neither 'avc', 'hvc1' nor 'hev1' should be found in the CODECS attribute of the "
     "#EXT-X-STREAM-INF.\n"},
    {"RegistrationNonSdrElSet", {{0x06, VIDEO_PID, join({k_lumo, hdr(5, 6, 1)})}}, std::nullopt, std::nullopt, 0,
     "ERROR: The el_present_flag of Velor Vision video stream descriptor in the non-sdr case must be set to 0.\n"},
    {"SdrCaseElClear", {{0x24, VIDEO_PID, hdr(4, 6, 1)}, {0x06, 0x102, hdr(4, 6, 0)}}, std::nullopt, std::nullopt,
     0, "ERROR: The el_present_flag of Velor Vision video stream descriptor in the sdr case must be set to 1.\n"},
    {"HdrCodecWithoutDescriptor", {{0x24, VIDEO_PID}}, "hvc1,lmhe.05.06", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF indicates it refers a Velor Vision stream, but none Velor "
     "Vision stream or registration descriptor has been found in PMT of current TS segment.\n"},
    {"NonBackwardCompatibleWithoutRegistration", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "lmhe.05.06", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF indicates it refers a non-backward-compatible Velor Vision "
     "stream, but the Velor Vision registration descriptor has not been found in PMT of current TS segment.\n"},
    {"HdrDescriptorWithoutLmCodec", {{0x24, VIDEO_PID, hdr(5, 6, 0)}}, "hvc1", std::nullopt, 0,
     "ERROR: The CODECS attribute in the #EXT-X-STREAM-INF must include 'lma' or 'lmh' when it refers Velor Vision "
     "video stream.\n"},
};

// Row names double as test names here too.
INSTANTIATE_TEST_SUITE_P(Rules, ProgramChecks, testing::ValuesIn(k_program_cases),
                         [](const testing::TestParamInfo<program_case>& info) { return info.param.name; });

TEST(ProgramChecks, FailedDescriptorEndsThePmtParseAndRegistersNothing)
{
    // The output folder is passed this time, so anything the run would write lands under out.
    scratch_dir out;
    // This descriptor fails the service_type 0 rule, as in the Service0NotFull row.
    tsw::stream ts = program({{0x87, AUDIO_PID, tsw::descriptor(0xCC, {0xC0, 0x82, 0x30})}});
    // A PES follows on the stream's PID. Since out stays empty, the failed PMT parse has left no
    // stream registered to receive this payload.
    ts.pes(AUDIO_PID, tsw::pes(0xBD, Bytes(100, 0), 900));
    const Bytes b = ts.bytes();
    scratch_dir in;
    trevant_test::write_file(in / "in.ts", std::string(b.begin(), b.end()));
    int code = 0;
    const std::string text = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        ASSERT_EQ(seg_reader_open((in / "in.ts").c_str(), &reader), 0);
        const std::string folder = out.str();
        code = ts_validate_segment(&reader, folder.c_str(), "seg", 1, nullptr, nullptr);
    });
    EXPECT_EQ(code, TS_ERR_CHECK);
    EXPECT_NE(text.find("service_type=0, while full_service_flag = 0 ."), std::string::npos) << text;
    // files_under finding nothing shows that no output was written for the audio PID.
    EXPECT_TRUE(trevant_test::files_under(out.path()).empty());
}

// ---------------------------------------------------------------------------
// PES start rules and PTS/DTS.

struct pes_start_case {
    const char* name;
    uint8_t stream_type;
    Bytes descriptors;
    uint8_t stream_id;
    std::string message;
};

class PesStart : public testing::TestWithParam<pes_start_case> {};

TEST_P(PesStart, StreamIdAgainstStreamType)
{
    // Each row pairs a PMT stream type, with optional descriptors, against the stream_id used in
    // its PES headers.
    const pes_start_case& c = GetParam();
    tsw::stream ts = program({{c.stream_type, AUDIO_PID, c.descriptors}});
    // Two PES go out, at PTS 900 and 3780, so a rule that runs per PES must print its message
    // twice.
    ts.pes(AUDIO_PID, tsw::pes(c.stream_id, Bytes(50, 0x11), 900));
    ts.pes(AUDIO_PID, tsw::pes(c.stream_id, Bytes(50, 0x11), 3780));
    const run_out r = run(ts.bytes(), nullptr);
    if (c.message.empty()) {
        // Passing rows are checked only for the absence of the two stream_id and stream-type
        // messages. Other output is ignored.
        EXPECT_EQ(r.out.find("stream_id must be set"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("stream type must be set"), std::string::npos) << r.out;
    } else {
        // Once per PES.
        const size_t first = r.out.find(c.message);
        ASSERT_NE(first, std::string::npos) << r.out;
        // Searching again from first + 1 proves a second copy of the message.
        EXPECT_NE(r.out.find(c.message, first + 1), std::string::npos) << r.out;
        // Only the check bit is tested, because other error bits may also be set.
        EXPECT_EQ(r.code & TS_ERR_CHECK, TS_ERR_CHECK);
    }
}

// 0xBD is required for 0x87 and for 0x06 with the AC-4 descriptor. A 0x0F stream with 0xBD draws
// the stream-type message instead. AC-3 with 0xBD and AAC with 0xC0 pass.
const pes_start_case k_pes_start_cases[] = {
    {"Eac3WithC0", 0x87, {}, 0xC0,
     "ERROR: In a Velor Redurur Idov stream, the stream_id must be set to 0xbd in the PES header.\n"},
    {"Ac4WithC0", 0x06, k_ac4, 0xC0,
     "ERROR: In a Velor AC4 stream, the stream_id must be set to 0xbd in the PES header.\n"},
    {"Ac3WithBd", 0x81, {}, 0xBD, ""},
    {"AacWithBd", 0x0F, {}, 0xBD,
     "ERROR: In a Velor Redurur Idov or Velor AC4 stream, stream type must be set to 0x87 or 0x06 in the Program Map "
     "Table.\n"},
    {"AacWithC0", 0x0F, {}, 0xC0, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, PesStart, testing::ValuesIn(k_pes_start_cases),
                         [](const testing::TestParamInfo<pes_start_case>& info) { return info.param.name; });

// A PTS before its DTS fails at any value: with the 33rd bit set the
// stream rule of the PES checks reports it, below it the decoding-order
// check of the transport stream layer (one message either way).
TEST(PesStart, PtsBeforeDtsFails)
{
    // Base 0 and base 2^32 put the same PTS-before-DTS pair below and above the 33rd bit. For
    // example, 2^32 + 100 = 4294967396, the PTS in the second message.
    for (const uint64_t base : {uint64_t(0), uint64_t(1) << 32}) {
        tsw::stream ts = program({{0x0F, AUDIO_PID}});
        tsw::pes_options o;
        o.pts = base + 100;
        o.dts = base + 200;
        ts.pes(AUDIO_PID, tsw::pes(0xC0, Bytes(50, 0x11), o));
        const run_out r = run(ts.bytes(), nullptr);
        EXPECT_EQ(r.code, TS_ERR_CHECK);
        if (base == 0) {
            // Packet 3 at offset 376 follows two 188-byte packets, so this packet is the first one
            // after the PAT and the PMT.
            EXPECT_EQ(r.out, "ERROR: The DTS 200 of PID 257 at packet 3 (offset 376) comes after its PTS 100.\n");
        } else {
            EXPECT_EQ(r.out, "ERROR: PTS 4294967396 is smaller than DTS 4294967496 in PES.\n");
        }
    }
}

// ---------------------------------------------------------------------------
// E-AC-3 payloads against the descriptor.

struct eac3_pes_case {
    const char* name;
    const char* file;   // frames of the stream
    Bytes descriptor;   // on a 0x87 stream (tag 0xCC) or 0x06 stream (tag 0x7A)
    std::string message;
};

class Eac3Payload : public testing::TestWithParam<eac3_pes_case> {};

TEST_P(Eac3Payload, DescriptorAgainstStream)
{
    const eac3_pes_case& c = GetParam();
    const std::vector<Bytes> frames = eac3_frames(k_checks + "/" + c.file);
    ASSERT_GE(frames.size(), 4u);
    // The tag byte picks the stream type: 0x7A goes on 0x06, and any other tag on 0x87.
    const uint8_t type = c.descriptor[0] == 0x7A ? 0x06 : 0x87;
    tsw::stream ts = program({{type, AUDIO_PID, c.descriptor}});
    // Two frames per PES. The second PES starts 5760 ticks later, which is two frames of 2880.
    ts.pes(AUDIO_PID, tsw::pes(0xBD, join({frames[0], frames[1]}), 900));
    ts.pes(AUDIO_PID, tsw::pes(0xBD, join({frames[2], frames[3]}), 900 + 5760));
    const run_out r = run(ts.bytes(), nullptr);
    if (c.message.empty()) {
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, "");
        // Two frames of 2880 ticks after the last PES.
        EXPECT_EQ(r.timing.end_pts[0], 900 + 5760 + 5760);
    } else {
        EXPECT_EQ(r.code, TS_ERR_CHECK) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

const std::string k_mismatch =
    "ERROR: Velor Redurur Idov descriptor does not match the Velor Redurur Idov audio data information. \n";

// The stereo input reports acmod 2 and the surround input reports acmod 7. Each row changes the
// channel field, the service fields, or adds the extension bytes. The last row's extension bytes
// need addbsi data that the stereo frames do not carry.
const eac3_pes_case k_eac3_pes_cases[] = {
    {"StereoTwoChannels", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30}), ""},
    {"StereoDvbFlagsOnly", "stereo.ec3", tsw::descriptor(0x7A, {0x00}), ""},
    {"StereoSaysMono11", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC1, 0x30}),
     k_mismatch + "Num of Channels Field(001) must match the acmod field. acmode = 2.\n"},
    {"StereoSaysMultichannel", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC4, 0x30}),
     k_mismatch + "Num of Channels Field(100) must match the acmod field. acmode = 2.\n"},
    {"SurroundSaysStereo", "surround.ec3", tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30}),
     k_mismatch + "Num of Channels Field(010) must match the acmod field. acmode = 7.\n"},
    {"SurroundMultichannel", "surround.ec3", tsw::descriptor(0xCC, {0xC0, 0xC4, 0x30}), ""},
    {"Surround101", "surround.ec3", tsw::descriptor(0xCC, {0xC0, 0xC5, 0x30}), ""},
    {"Stereo101", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC5, 0x30}),
     k_mismatch + "Num of Channels Field(101) must match the acmod field. acmode = 2.\n"},
    {"Surround101NotFull", "surround.ec3", tsw::descriptor(0xCC, {0xC0, 0x95, 0x30}),
     k_mismatch + "Num of Channels Field(101) full_service_flag must be set to 1(in fact 0),service_type must be set "
                  "to 000(in fact,  2).\n"},
    {"ReservedChannels", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC6, 0x30}),
     "ERROR: The number value of the channels field(6) is wrong. It is reserved for future use.\n"},
    {"OrbisSignalledNoAddbsi", "stereo.ec3", tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30, 0x01, 0x10}),
     "ERROR: The descriptor of the TS PMT features Velor Orbis but invalid bse_addbsie and bse_addbsil are found in "
     "the Velor Redurur Idov elementary stream.\n"},
};

INSTANTIATE_TEST_SUITE_P(Rules, Eac3Payload, testing::ValuesIn(k_eac3_pes_cases),
                         [](const testing::TestParamInfo<eac3_pes_case>& info) { return info.param.name; });

TEST(Eac3Payload, AtscTypeWithoutDescriptorAndRefusedPayload)
{
    const std::vector<Bytes> frames = eac3_frames(k_checks + "/stereo.ec3");
    ASSERT_FALSE(frames.empty());
    // No 0xCC descriptor (ffmpeg writes the registration only).
    tsw::stream ts = program({{0x87, AUDIO_PID, tsw::descriptor(0x05, {'E', 'A', 'C', '3'})}});
    ts.pes(AUDIO_PID, tsw::pes(0xBD, frames[0], 900));
    run_out r = run(ts.bytes(), nullptr);
    EXPECT_EQ(r.code, TS_ERR_CHECK);
    EXPECT_EQ(r.out, "ERROR: Cannot get the ec3 descriptor.\n");

    // A payload that is no E-AC-3: the library refuses it.
    tsw::stream bad = program({{0x87, AUDIO_PID, tsw::descriptor(0xCC, {0xC0, 0xC2, 0x30})}});
    // 300 bytes of 0x5A contain no sync word, so the payload parse fails first. The
    // missing-descriptor message follows it.
    bad.pes(AUDIO_PID, tsw::pes(0xBD, Bytes(300, 0x5A), 900));
    r = run(bad.bytes(), nullptr);
    // Both bits are expected together: the payload failure and the check failure.
    EXPECT_EQ(r.code, TS_ERR_INFO_TOOL | TS_ERR_CHECK);
    EXPECT_NE(r.out.find("ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n"
                         "ERROR: Cannot get the ec3 descriptor.\n"),
              std::string::npos)
        << r.out;
}

// ---------------------------------------------------------------------------
// AC-4 payloads.

class Ac4Payload : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests skip rather than fail when the raw media file is not present.
        if (!std::filesystem::exists(k_ac4_raw)) {
            GTEST_SKIP() << tsup::testmedia_not_found(k_ac4_raw);
        }
        // Three frames with the CRC removed and the sync word rewritten to 0xAC40.
        frames = ac4_frames(k_ac4_raw, 3);
        ASSERT_EQ(frames.size(), 3u);
    }
    run_out send(const std::vector<Bytes>& payloads, const hls_expectations_t* e = nullptr)
    {
        // Every payload goes on the audio PID of a 0x06 stream carrying the minimal AC-4
        // descriptor, with PTS starting at 900 and rising by 3000 per PES.
        tsw::stream ts = program({{0x06, AUDIO_PID, k_ac4}});
        uint64_t pts = 900;
        for (const Bytes& p : payloads) {
            ts.pes(AUDIO_PID, tsw::pes(0xBD, p, pts));
            pts += 3000;
        }
        return run(ts.bytes(), e);
    }
    // Filled in SetUp. Tests copy and alter individual frames rather than changing these.
    std::vector<Bytes> frames;
};

TEST_F(Ac4Payload, WholeFramesPass)
{
    // One PES with a single frame, then one with two joined frames. Both are whole frames that end
    // exactly at the payload's end.
    const run_out r = send({frames[0], join({frames[1], frames[2]})});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST_F(Ac4Payload, OneCrcFrameFillingThePayloadPasses)
{
    // The one CRC frame keeps its 0xAC41 sync word and the trailing CRC bytes, and fills the whole
    // payload.
    const std::vector<Bytes> crc = ac4_frames(k_ac4_raw, 1, true);
    ASSERT_EQ(crc.size(), 1u);
    const run_out r = send({crc[0]});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST_F(Ac4Payload, BrokenPayloadsEndWithTheirCode)
{
    const std::string no_ac4 = "ERROR: Cannot get the ac4 descriptor.\n";
    Bytes no_sync = frames[0];
    // A broken first sync byte means no sync word is found.
    no_sync[0] = 0xAB;
    run_out r = send({no_sync});
    EXPECT_EQ(r.out, "ERROR: No AC-4 sync word found in the elementary stream.\n" + no_ac4);
    EXPECT_EQ(r.code, TS_ERR_CHECK);

    Bytes crc = frames[0];
    // The second sync byte 0x42 is neither the CRC form nor the plain form.
    crc[1] = 0x42;
    r = send({crc});
    EXPECT_EQ(r.out, "ERROR: An unsupported CRC word found in the elementary stream.\n" + no_ac4);

    Bytes zero = frames[0];
    // A declared size of zero prints only the missing-descriptor line and sets the stream error
    // bit.
    zero[2] = zero[3] = 0;
    r = send({zero});
    EXPECT_EQ(r.out, no_ac4);
    EXPECT_EQ(r.code, TS_ERR_STREAM | TS_ERR_CHECK);

    // A frame that goes on past the payload.
    Bytes cut(frames[0].begin(), frames[0].end() - 10);
    r = send({cut});
    EXPECT_EQ(r.out, "ERROR: An AC-4 frame must not span multiple PES packet payloads.\n" + no_ac4);

    // The 24-bit size escape at the very end of the data.
    r = send({Bytes{0xAC, 0x40, 0xFF, 0xFF}});
    EXPECT_EQ(r.out, no_ac4);
    EXPECT_EQ(r.code, TS_ERR_STREAM | TS_ERR_CHECK);

    // A TOC that runs out of bits: two bytes of frame.
    r = send({Bytes{0xAC, 0x40, 0x00, 0x02, 0x80, 0x00}});
    EXPECT_EQ(r.out, no_ac4);
    EXPECT_EQ(r.code, TS_ERR_STREAM | TS_ERR_CHECK);
}

TEST_F(Ac4Payload, CodecsEntryAgainstTheToc)
{
    hls_expectations_t e;
    // This CODECS value differs from what the frame's TOC gives for presentation 0, so the
    // comparison must report a mismatch.
    e.codecs = "ac-4.09.09.09";
    const run_out r = send({frames[0]}, &e);
    EXPECT_NE(r.out.find("ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
                         "toc and the CODECS string in the master manifest.\n"),
              std::string::npos)
        << r.out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Third-party transport streams: the verdict and the messages each gets.

namespace {

struct third_party_case {
    const char* name;
    // This path is resolved under the test media folder, and the test skips when the file is
    // absent.
    const char* path;  // under the test media folder
    bool passes;
    // The message must appear verbatim. Multi-line messages also fix the order of their lines.
    std::string message;  // a line the report must hold (empty: no ERROR line)
};

class ThirdPartyTs : public testing::TestWithParam<third_party_case> {};

TEST_P(ThirdPartyTs, VerdictAndMessages)
{
    const third_party_case& c = GetParam();
    // The macro defines path from the row, or skips the test when the media is missing.
    VLR_TESTMEDIA_OR_SKIP(path, c.path);
    scratch_dir out;
    // These rows run the whole command-line tool on a file, with an output folder, rather than
    // calling the validator directly.
    const trevant_test::run_result r = trevant_test::run_trevant({"-i", path, "-o", out.str()});
    // The verdict line must match the row's passes flag.
    EXPECT_NE(r.out.find(c.passes ? "validation result: PASSED" : "validation result: FAILED"), std::string::npos)
        << r.out;
    if (c.message.empty()) {
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    } else {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// All rows but one are expected to pass with no ERROR line. The over-data-rate file must fail with
// the two lines the E-AC-3 payload parser prints when it refuses a payload.
const third_party_case k_third_party[] = {
    // DVB AC-4 descriptor (0x7F, extension 0x15) on stream type 0x06.
    {"AndroidxAc4", "androidx-media/media/ts/sample_ac4.ts", true, ""},
    // AC-4 with an audio preselection descriptor (0x7F, extension 0x19) too.
    {"AndroidxAc4Preselections", "androidx-media/pr2392/media/ts/sample_ac4_multiple_presentations.ts", true, ""},
    // ATSC 0xCC descriptor with the JOC extension; the stream's addbsi agrees.
    {"AndroidxEac3Joc", "androidx-media/media/ts/sample_eac3joc.ts", true, ""},
    // DVB 0x06 + 0x7A descriptor.
    {"AndroidxDvbEac3", "androidx-media/media/ts/sample_ait.ts", true, ""},
    // 6 Mbit/s E-AC-3: the E-AC-3 library records its data-rate failure.
    {"AndroidxEac3OverDataRate", "androidx-media/media/ts/sample_eac3.ts", false,
     "ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\nERROR: Cannot get the ec3 "
     "descriptor.\n"},
    // DVB AC-3 descriptor (0x6A): no rule applies.
    {"ShakaMuxedAc3", "shaka-player/hls-ts-muxed-ac3-h264/s_00000.ts", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Media, ThirdPartyTs, testing::ValuesIn(k_third_party),
                         [](const testing::TestParamInfo<third_party_case>& info) { return info.param.name; });

}  // namespace
