// Transport stream demultiplexer: PAT/PMT parsing and output registration,
// PES assembly and flushing, PTS statistics, sync loss and broken headers,
// on streams built with the TS writer.
#include "ts_demux.h"
#include "trevant_test_util.h"
#include "ts_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using tsw::Bytes;
using trevant_test::scratch_dir;

// Builds transport streams in memory with the tsw writer, writes each one to a scratch file, and
// checks how the demultiplexer handles them. There are two drivers. run_segment goes through
// ts_validate_segment and collects the return code, the captured stdout, the timing record and
// every file left in the output folder. run_recorded runs ts_demux_run with write_es swapped for
// record_write, and collects each elementary-stream write with its PID and video flag, plus the
// demux summary. Parameterised suites cover PMT registration, sync handling and broken headers;
// plain tests cover limits, PES assembly, PTS timing and appending to output files.
constexpr uint16_t PMT_PID = 0x1000;

// Byte i is seed + 7*i + (i >> 8), truncated to 8 bits; for seed 1 that gives 1, 8, 15, and at i =
// 256 it gives 1794 mod 256 = 2. Every position differs from its neighbours, so a chunk that is
// dropped, duplicated or moved breaks the comparison. Because a byte depends only on seed and
// index, pattern(100, s) is a prefix of pattern(300, s).
Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return b;
}

// Used both for expected output files and for building descriptor loops out of several
// descriptors.
Bytes cat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// PAT with program 1 on PMT_PID, then the PMT of the given streams.
tsw::stream program(const std::vector<tsw::pmt_stream>& streams)
{
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    // The PCR PID is the first stream's PID, or the null PID 0x1FFF when the program has no
    // streams.
    ts.section(PMT_PID, tsw::pmt(1, streams.empty() ? 0x1FFF : streams[0].pid, streams));
    return ts;
}

// Everything one ts_validate_segment call leaves behind, so tests can check the code, the
// messages, the file contents and the timing together.
struct segment_run {
    int code = 0;
    std::string out;
    std::map<std::string, Bytes> files;  // output files by name
    // Cleared with ts_segment_timing_clear before the run; the failure tests read video_start -1
    // and audio_pid_count 0 as meaning the record was not filled.
    ts_segment_timing_t timing{};
};

// Validates ts as one segment through a real file and reader; outputs go to
// dir (none when dir is null).
segment_run run_segment(const Bytes& ts, const scratch_dir* dir, int first_segment = 1,
                        const char* base_name = "seg")
{
    // The input lives in its own scratch_dir, apart from the output folder, so files_under(dir)
    // finds only the demultiplexer's outputs.
    scratch_dir in;
    const std::string path = in / "in.ts";
    trevant_test::write_file(path, std::string(ts.begin(), ts.end()));
    segment_run r;
    ts_segment_timing_clear(&r.timing);
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        if (seg_reader_open(path.c_str(), &reader) != 0) {
            ADD_FAILURE() << "cannot open " << path;
            return;
        }
        // The folder string is kept in a named variable so that its c_str stays valid for the
        // whole ts_validate_segment call.
        std::string folder = dir ? dir->str() : std::string();
        r.code = ts_validate_segment(&reader, dir ? folder.c_str() : nullptr, base_name, first_segment, nullptr,
                                     &r.timing);
        // ts_validate_segment is expected to close the reader it was given; the test checks this
        // through reader.file being null afterwards.
        EXPECT_FALSE(reader.file) << "the segment's reader is closed";
    });
    // Output files are read back after the run so the tests compare their exact bytes, and the map
    // keys them by name.
    if (dir) {
        for (const std::string& name : trevant_test::files_under(dir->path())) {
            const std::string text = trevant_test::read_file(*dir / name);
            r.files[name] = Bytes(text.begin(), text.end());
        }
    }
    return r;
}

// Names come out in std::map order, which is lexicographic, so expected vectors list files that
// way, for example seg_pid_256.h264 before seg_pid_257.adts.
std::vector<std::string> names(const segment_run& r)
{
    std::vector<std::string> out;
    for (const auto& [name, bytes] : r.files) {
        out.push_back(name);
    }
    return out;
}

// ---------------------------------------------------------------------
// Output registration from the PMT: which streams get a file, and its name.

struct registration_case {
    const char* name;
    std::vector<tsw::pmt_stream> streams;
    // Compared with names(r), so these must be in sorted order.
    std::vector<std::string> files;
    const char* message;  // expected in the output, or null
    // Expected result; none where the stream rules judge the stream too.
    std::optional<int> code = 0;
};

// Lets gtest print a failing case by its name instead of dumping the whole struct.
void PrintTo(const registration_case& c, std::ostream* os)
{
    *os << c.name;
}

// Tag 0x7F with first body byte 0x15: the descriptor these cases treat as AC-4.
const Bytes AC4 = tsw::descriptor(0x7F, {0x15, 0x00});
// E-AC-3 descriptors of a complete main service (full_service_flag 1,
// service_type 0), no optional fields.
const Bytes EAC3_DVB = tsw::descriptor(0x7A, {0x00, 0x40, 0x00});
// Carries the same body as EAC3_DVB but under tag 0xCC.
const Bytes EAC3_ATSC = tsw::descriptor(0xCC, {0x00, 0x40, 0x00});
// Tag 0x6A with a single zero flags byte.
const Bytes AC3_DVB = tsw::descriptor(0x6A, {0x00});
// Tag 0x28 with a four-byte body, which a private stream type 0x06 uses to mark AVC video.
const Bytes AVC_VIDEO = tsw::descriptor(0x28, {0x64, 0x00, 0x28, 0x3F});
// Tag 0x38 with a body of 13 zero bytes, used to mark a private stream as HEVC video.
const Bytes HEVC_VIDEO = tsw::descriptor(0x38, Bytes(13, 0));

class Registration : public testing::TestWithParam<registration_case> {};

// The stream holds only a PAT and a PMT and no PES, so any file that appears was created when the
// PMT was registered, before any payload arrived.
TEST_P(Registration, NamesTheOutputsOfTheProgram)
{
    const registration_case& c = GetParam();
    scratch_dir out;
    const segment_run r = run_segment(program(c.streams).bytes(), &out);
    // When the expected code is nullopt, neither the code nor silent output is checked; only the
    // file names, and the message if one is given.
    if (c.code) {
        EXPECT_EQ(r.code, *c.code) << r.out;
    }
    EXPECT_EQ(names(r), c.files);
    if (c.message) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    } else if (c.code) {
        EXPECT_EQ(r.out, "");
    }
}

// Files are named seg_pid_<decimal PID>.<extension>, so PID 0x100 becomes seg_pid_256 and 0x101
// becomes seg_pid_257. In second_video_pid only the first video PID gets a file, and the code
// becomes TS_ERR_STREAM. mpeg_audio gets a file even though a warning is printed. A private stream
// with no recognised descriptor gets neither a file nor a message.
INSTANTIATE_TEST_SUITE_P(
    Ts, Registration,
    testing::Values(
        registration_case{"avc_and_adts", {{0x1B, 0x100}, {0x0F, 0x101}}, {"seg_pid_256.h264", "seg_pid_257.adts"},
                          nullptr},
        registration_case{"latm_aac", {{0x11, 0x101}}, {"seg_pid_257.aac"}, nullptr},
        registration_case{"ac3_type_0x81", {{0x81, 0x101}}, {"seg_pid_257.ac3"}, nullptr},
        registration_case{"eac3_type_0x87", {{0x87, 0x101}}, {"seg_pid_257.ec3"}, nullptr},
        registration_case{"type_0x87_with_ac3_descriptor", {{0x87, 0x101, AC3_DVB}}, {"seg_pid_257.ac3"}, nullptr},
        registration_case{"type_0x0f_with_ac4_descriptor", {{0x0F, 0x101, AC4}}, {"seg_pid_257.adts"}, nullptr},
        registration_case{"private_ac4", {{0x06, 0x101, AC4}}, {"seg_pid_257.ac4"}, nullptr},
        registration_case{"private_eac3_dvb", {{0x06, 0x101, EAC3_DVB}}, {"seg_pid_257.ec3"}, nullptr},
        // The ATSC tag on a DVB private stream is an error of the PMT rules,
        // not of the registration.
        registration_case{"private_eac3_atsc", {{0x06, 0x101, EAC3_ATSC}}, {"seg_pid_257.ec3"}, nullptr,
                          std::nullopt},
        registration_case{"eac3_type_0x87_atsc_descriptor", {{0x87, 0x101, EAC3_ATSC}}, {"seg_pid_257.ec3"}, nullptr},
        registration_case{"private_eac3_wins_over_ac4", {{0x06, 0x101, cat(AC4, EAC3_DVB)}}, {"seg_pid_257.ec3"},
                          nullptr},
        registration_case{"private_ac3", {{0x06, 0x101, AC3_DVB}}, {"seg_pid_257.ac3"}, nullptr},
        registration_case{"private_without_audio_descriptor", {{0x06, 0x101}}, {}, nullptr},
        registration_case{"mpeg_audio", {{0x04, 0x101}}, {"seg_pid_257.mpa"},
                          "WARNING: Unknown stream type = 0x4 in PMT.\n"},
        registration_case{"hevc", {{0x24, 0x100}}, {"seg_pid_256.h265"}, nullptr},
        registration_case{"private_avc", {{0x06, 0x100, AVC_VIDEO}}, {"seg_pid_256.h264"}, nullptr},
        registration_case{"private_hevc", {{0x06, 0x100, HEVC_VIDEO}}, {"seg_pid_256.h265"}, nullptr},
        registration_case{"mpeg1_video", {{0x01, 0x100}}, {"seg_pid_256.mpeg"}, nullptr},
        registration_case{"mpeg2_video", {{0x02, 0x100}}, {"seg_pid_256.mpeg"}, nullptr},
        registration_case{"unknown_stream_type", {{0x99, 0x100}}, {}, "WARNING: Unknown stream type = 0x99 in PMT.\n"},
        registration_case{"second_video_pid",
                          {{0x1B, 0x100}, {0x24, 0x200}},
                          {"seg_pid_256.h264"},
                          "ERROR: Multiple video pid case has not been supported yet.\n", TS_ERR_STREAM}),
    [](const testing::TestParamInfo<registration_case>& info) { return std::string(info.param.name); });

// Audio PIDs keep the order of the PMT; the timing record lists them so.
TEST(TsProgram, AudioPidsInPmtOrder)
{
    // The PMT lists the PIDs as 0x103, 0x101, 0x102 rather than in ascending order, so slot 0 must
    // be 0x103 if PMT order is kept.
    tsw::stream ts = program({{0x81, 0x103}, {0x0F, 0x101}, {0x11, 0x102}});
    // Each PID gets a distinct PTS (3000, 1000, 2000), which ties every smallest_pts slot to one
    // PID; slots sorted by PTS or by PID would fail the checks.
    ts.pes(0x103, tsw::pes(0xBD, Bytes(10, 1), 3000));
    ts.pes(0x101, tsw::pes(0xC0, Bytes(10, 2), 1000));
    ts.pes(0x102, tsw::pes(0xC0, Bytes(10, 3), 2000));
    const segment_run r = run_segment(ts.bytes(), nullptr);
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(r.timing.audio_pid_count, 3u);
    EXPECT_EQ(r.timing.stream_type[0], 0x81u);
    EXPECT_EQ(r.timing.stream_type[1], 0x0Fu);
    EXPECT_EQ(r.timing.stream_type[2], 0x11u);
    EXPECT_EQ(r.timing.smallest_pts[0], 3000);
    EXPECT_EQ(r.timing.smallest_pts[1], 1000);
    EXPECT_EQ(r.timing.smallest_pts[2], 2000);
}

// A PMT repeated through the segment registers its PIDs once; the payloads
// of all PES packets go to that one file.
TEST(TsProgram, RepeatedPmtRegistersOnce)
{
    tsw::stream ts = program({{0x0F, 0x101}});
    ts.pes(0x101, tsw::pes(0xC0, Bytes(20, 0xA1), 0));
    // The repeated PAT and PMT match the first ones, including the PCR PID 0x101 that program()
    // also uses.
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    ts.section(PMT_PID, tsw::pmt(1, 0x101, {{0x0F, 0x101}}));
    ts.pes(0x101, tsw::pes(0xC0, Bytes(20, 0xA2), 1800));
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(names(r), std::vector<std::string>{"seg_pid_257.adts"});
    // Both payloads appear in order, with no PES headers. If the second PMT re-registered the PID
    // and started the file again, only the 0xA2 bytes would be left.
    EXPECT_EQ(r.files.at("seg_pid_257.adts"), cat(Bytes(20, 0xA1), Bytes(20, 0xA2)));
    EXPECT_EQ(r.timing.audio_pid_count, 1u);
}

// With several programs, program 1 gets the outputs; with one, that one.
TEST(TsProgram, ProgramChoice)
{
    {
        tsw::stream ts;
        // Program 2 comes first in the PAT, but program 1 must still be the one that gets outputs.
        ts.section(0, tsw::pat({{2, 0x1100}, {1, PMT_PID}}));
        ts.section(0x1100, tsw::pmt(2, 0x200, {{0x0F, 0x200}}));
        ts.section(PMT_PID, tsw::pmt(1, 0x100, {{0x81, 0x100}}));
        scratch_dir out;
        EXPECT_EQ(names(run_segment(ts.bytes(), &out)), std::vector<std::string>{"seg_pid_256.ac3"});
    }
    {
        tsw::stream ts;
        // With a single program, its number does not matter: program 7's stream 0x200 gives
        // seg_pid_512.adts.
        ts.section(0, tsw::pat({{7, 0x1100}}));
        ts.section(0x1100, tsw::pmt(7, 0x200, {{0x0F, 0x200}}));
        scratch_dir out;
        EXPECT_EQ(names(run_segment(ts.bytes(), &out)), std::vector<std::string>{"seg_pid_512.adts"});
    }
    {
        // Program 0 names the network PID: its sections are not a PMT.
        tsw::stream ts;
        ts.section(0, tsw::pat({{0, 0x10}, {1, PMT_PID}}));
        // A PMT-shaped section on the network PID 0x10; if it were parsed as a PMT, 0x300 would
        // show up as seg_pid_768.adts.
        ts.section(0x10, tsw::pmt(1, 0x300, {{0x0F, 0x300}}));
        ts.section(PMT_PID, tsw::pmt(1, 0x100, {{0x81, 0x100}}));
        scratch_dir out;
        EXPECT_EQ(names(run_segment(ts.bytes(), &out)), std::vector<std::string>{"seg_pid_256.ac3"});
    }
}

// A PMT longer than one packet is collected across packets; a continuation
// whose section start was not seen is dropped.
TEST(TsProgram, SectionAcrossPackets)
{
    std::vector<tsw::pmt_stream> streams;
    // Each entry takes 5 bytes plus a 6-byte language descriptor, so 40 entries take 440 bytes.
    // The assertion below makes sure the PMT needs at least three packets.
    for (uint16_t i = 0; i < 40; ++i) {
        streams.push_back({0x40, static_cast<uint16_t>(0x300 + i), tsw::descriptor(0x0A, {'e', 'n', 'g', 0})});
    }
    streams.push_back({0x0F, 0x101});
    const Bytes pmt = tsw::pmt(1, 0x101, streams);
    ASSERT_GT(pmt.size(), 2 * (tsw::PACKET - 4));
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    // This has no payload_unit_start and comes before any section start on the PID, so it must be
    // thrown away rather than put in front of the PMT.
    ts.packet(PMT_PID, false, Bytes(184, 0x11));  // continuation without a start
    ts.section(PMT_PID, pmt);
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(names(r), std::vector<std::string>{"seg_pid_257.adts"});
}

// A section whose last bytes come before the pointer_field target of the
// next section's packet is completed from them.
TEST(TsProgram, SectionEndBeforePointerField)
{
    // 40 entries of 5 bytes make the PMT larger than one packet's 183 section bytes but smaller
    // than two, as the assertions below check.
    std::vector<tsw::pmt_stream> streams(40, {0x40, 0x300});
    streams.push_back({0x0F, 0x101});
    const Bytes pmt = tsw::pmt(1, 0x101, streams);
    ASSERT_GT(pmt.size(), 183u);
    ASSERT_LT(pmt.size(), 2 * 183u);
    // The first packet holds a pointer_field byte and then 183 PMT bytes, so tail is the part of
    // the PMT that goes into the second packet.
    const size_t tail = pmt.size() - 183;
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    // pointer_field 0: the PMT starts right after it.
    Bytes first{0};
    first.insert(first.end(), pmt.begin(), pmt.begin() + 183);
    ts.packet(PMT_PID, true, first, false);
    // pointer_field, the tail of the PMT, then a section of another table.
    Bytes second{static_cast<uint8_t>(tail)};
    second.insert(second.end(), pmt.end() - tail, pmt.end());
    // A section with a different table id; the empty output checked below shows it is skipped
    // without a message.
    const Bytes other = tsw::section(0xFC, 0, {1, 2, 3});
    second.insert(second.end(), other.begin(), other.end());
    ts.packet(PMT_PID, true, second, false);
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(r), std::vector<std::string>{"seg_pid_257.adts"});
}

// ---------------------------------------------------------------------
// Limits: input past them is ignored with a warning.

TEST(TsLimits, AtMostTenAudioPids)
{
    std::vector<tsw::pmt_stream> streams;
    // PIDs 0x101 to 0x10C, that is 257 to 268. Only the first ten, 257 to 266, are registered.
    for (uint16_t i = 0; i < 12; ++i) {
        streams.push_back({0x0F, static_cast<uint16_t>(0x101 + i)});
    }
    tsw::stream ts = program(streams);
    // PID 0x10C is 268; there is no file for it, so this PES must not create one. The warning
    // names 267, the first PID that is ignored.
    ts.pes(0x10C, tsw::pes(0xC0, Bytes(10, 1), 0));  // the twelfth: not registered
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.files.size(), 10u);
    EXPECT_EQ(r.files.count("seg_pid_266.adts"), 1u);
    EXPECT_EQ(r.files.count("seg_pid_267.adts"), 0u);
    EXPECT_EQ(r.timing.audio_pid_count, 10u);
    EXPECT_NE(r.out.find("WARNING: More than 10 audio PIDs in the segment; PID 267 and later ones are ignored.\n"),
              std::string::npos)
        << r.out;
}

TEST(TsLimits, AtMostTenProgramsInThePat)
{
    std::vector<tsw::pat_entry> programs;
    // Programs 1 to 11 on PMT PIDs 0x1000 to 0x100A; program 11 is the one past the limit.
    for (uint16_t i = 0; i < 11; ++i) {
        programs.push_back({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x1000 + i)});
    }
    tsw::stream ts;
    ts.section(0, tsw::pat(programs));
    // If program 11 were used, this would register 0x100 and seg_pid_256.adts would appear.
    ts.section(0x100A, tsw::pmt(11, 0x100, {{0x0F, 0x100}}));  // the eleventh: not a PMT PID
    ts.section(0x1000, tsw::pmt(1, 0x101, {{0x0F, 0x101}}));
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    EXPECT_EQ(names(r), std::vector<std::string>{"seg_pid_257.adts"});
    EXPECT_NE(r.out.find("WARNING: The PAT lists 11 programs; only the first 10 are used.\n"), std::string::npos);
}

// Twenty PSI PIDs at most: a second PAT names ten further PMT PIDs.
TEST(TsLimits, AtMostTwentyPsiPids)
{
    // The two PATs use the same program numbers (2 to 11) but different PMT PIDs, so the set of
    // PSI PIDs keeps growing.
    std::vector<tsw::pat_entry> first, second;
    for (uint16_t i = 0; i < 10; ++i) {
        first.push_back({static_cast<uint16_t>(i + 2), static_cast<uint16_t>(0x1000 + i)});
        second.push_back({static_cast<uint16_t>(i + 2), static_cast<uint16_t>(0x1100 + i)});
    }
    tsw::stream ts;
    ts.section(0, tsw::pat(first));
    for (uint16_t i = 0; i < 10; ++i) {
        // These PMTs have no streams and the null PCR PID, so they register nothing and only count
        // towards the PSI PID limit.
        ts.section(0x1000 + i, tsw::pmt(i + 2, 0x1FFF, {}));
    }
    ts.section(0, tsw::pat(second));
    for (uint16_t i = 0; i < 10; ++i) {
        ts.section(0x1100 + i, tsw::pmt(i + 2, 0x1FFF, {}));
    }
    const segment_run r = run_segment(ts.bytes(), nullptr);
    EXPECT_EQ(r.code, 0);
    // The count is PID 0, plus 0x1000 to 0x1009 (10 PIDs), plus 0x1100 to 0x1108 (9 PIDs), which
    // makes 20. The 21st is 0x1109, which is 4361.
    EXPECT_NE(r.out.find("WARNING: More than 20 PSI PIDs in the segment; the sections on PID 4361 are ignored.\n"),
              std::string::npos)
        << r.out;
}

TEST(TsLimits, AtMostHundredStreamsPerPmt)
{
    std::vector<tsw::pmt_stream> streams;
    // One hundred entries of type 0x40 on 0x300 and up, none of which gets a file. They fill the
    // limit so that the audio entry after them is the one dropped.
    for (uint16_t i = 0; i < 100; ++i) {
        streams.push_back({0x40, static_cast<uint16_t>(0x300 + i)});
    }
    streams.push_back({0x0F, 0x101});  // the 101st: ignored
    scratch_dir out;
    const segment_run r = run_segment(program(streams).bytes(), &out);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.files.empty());
    EXPECT_NE(r.out.find("WARNING: The PMT lists more than 100 streams; the rest are ignored.\n"), std::string::npos);
}

TEST(TsLimits, AtMostTenDescriptorsPerStream)
{
    // Despite its name, this holds nine language descriptors; the next two lines place AC4 tenth
    // and eleventh.
    Bytes ten;
    for (int i = 0; i < 9; ++i) {
        ten = cat(ten, tsw::descriptor(0x0A, {'e', 'n', 'g', 0}));
    }
    // The AC-4 descriptor as the tenth is seen; as the eleventh it is not.
    const Bytes tenth = cat(ten, AC4);
    const Bytes eleventh = cat(cat(ten, tsw::descriptor(0x0A, {'e', 'n', 'g', 0})), AC4);
    scratch_dir out;
    // PID 0x101 sees AC4 as its tenth descriptor and gets .ac4. For 0x102, which is 258, AC4 is
    // cut off, so it is left as a private stream without an audio descriptor and gets no file.
    const segment_run r = run_segment(program({{0x06, 0x101, tenth}, {0x06, 0x102, eleventh}}).bytes(), &out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(names(r), std::vector<std::string>{"seg_pid_257.ac4"});
    EXPECT_NE(r.out.find("WARNING: The stream on PID 258 has more than 10 descriptors; the rest are ignored.\n"),
              std::string::npos)
        << r.out;
}

TEST(TsLimits, AtMostHundredProgramDescriptors)
{
    Bytes info;
    // 101 empty descriptors of 2 bytes each make 202 bytes of program_info. The stream loop after
    // them must still be parsed, which is why 0x101 is still registered.
    for (int i = 0; i < 101; ++i) {
        info = cat(info, tsw::descriptor(0x0A, {}));
    }
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    ts.section(PMT_PID, tsw::pmt(1, 0x101, {{0x0F, 0x101}}, info));
    scratch_dir out;
    const segment_run r = run_segment(ts.bytes(), &out);
    EXPECT_EQ(names(r), std::vector<std::string>{"seg_pid_257.adts"});
    EXPECT_NE(r.out.find("WARNING: The PMT has more than 100 program descriptors; the rest are ignored.\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------
// PES assembly: payloads written whole, in order, at their end or at the
// next start; the PES header and bytes outside a PES are not written.

struct recorded_write {
    // Together with is_video and bytes, this is one call to write_es, kept in call order.
    uint32_t pid;
    int is_video;
    Bytes bytes;
};

// record_write receives no pointer of its own to the test's vector, so the vector is reached
// through this global. It is set only while run_recorded runs and is null at all other times.
std::vector<recorded_write>* g_writes = nullptr;

// Matches the write_es hook's signature, copies size bytes from bytes, and returns 0 every time.
int record_write(ts_segment_ctx_t*, const uint8_t* bytes, int is_video, uint32_t size, uint32_t pid)
{
    g_writes->push_back({pid, is_video, Bytes(bytes, bytes + size)});
    return 0;
}

struct demux_run {
    int code = 0;
    std::string out;
    std::vector<recorded_write> writes;
    ts_es_summary_t summary{};
};

// Runs the demultiplexer with every ES write recorded.
demux_run run_recorded(const Bytes& ts)
{
    scratch_dir in;
    const std::string path = in / "in.ts";
    trevant_test::write_file(path, std::string(ts.begin(), ts.end()));
    demux_run r;
    g_writes = &r.writes;
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        ts_segment_ctx_t ctx{};
        ctx.reader = &reader;
        // The video PID starts unset; the is_video flags in the recorded writes show it comes from
        // the PMT in the stream.
        ctx.video_pid = TS_NO_PID;
        ctx.base_name = "seg";
        ts_demux_t* state = nullptr;
        ASSERT_EQ(ts_demux_new(nullptr, &state), 0);
        // Every payload the demultiplexer hands out now goes to g_writes instead of a file, so the
        // tests see each write separately and can check chunking and order.
        state->write_es = record_write;
        r.code = ts_demux_run(state, &ctx);
        // The summary is copied before ts_demux_free releases the state it lives in.
        r.summary = state->summary;
        ts_demux_free(state);
        seg_reader_close(&reader);
    });
    g_writes = nullptr;
    return r;
}

TEST(TsPes, BoundedPesAcrossPackets)
{
    // Neither payload fits in one packet, and b, once the PES header is added, runs into a third
    // packet. Each must still come out as a single write rather than one write per packet.
    const Bytes a = pattern(500, 1), b = pattern(184 * 2, 2);
    tsw::stream ts = program({{0x0F, 0x101}});
    ts.pes(0x101, tsw::pes(0xC0, a, 0));
    ts.pes(0x101, tsw::pes(0xC0, b, 1920));
    const demux_run r = run_recorded(ts.bytes());
    EXPECT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(r.writes.size(), 2u);
    EXPECT_EQ(r.writes[0].bytes, a);
    EXPECT_EQ(r.writes[1].bytes, b);
    EXPECT_EQ(r.writes[0].pid, 0x101u);
    // Slot 0 is the only audio PID; both PES starts are counted there.
    EXPECT_EQ(r.summary.pes_starts[0], 2u);
}

// Bytes after the end that PES_packet_length gives are not payload.
TEST(TsPes, BytesPastTheLengthAreDropped)
{
    tsw::pes_options o;
    o.pts = 0;
    // PES_packet_length counts the bytes after it: 3 bytes of flags and header_data_length, 5
    // bytes of PTS, then 100 payload bytes. The other 200 pattern bytes lie past that end.
    o.length = static_cast<uint16_t>(3 + 5 + 100);  // 100 bytes of payload
    tsw::stream ts = program({{0x0F, 0x101}});
    // There is no PES start on this PID yet, so these 184 bytes are not part of any PES.
    ts.packet(0x101, false, Bytes(184, 0xEE));  // before any PES start: dropped
    ts.pes(0x101, tsw::pes(0xC0, pattern(300, 3), o));
    const demux_run r = run_recorded(ts.bytes());
    ASSERT_EQ(r.writes.size(), 1u);
    // Because pattern(100, 3) is a prefix of pattern(300, 3), this checks that exactly the first
    // 100 payload bytes were kept.
    EXPECT_EQ(r.writes[0].bytes, pattern(100, 3));
}

// A PES with PES_packet_length 0 on the video PID is written when the next
// PES of the PID starts, and the last one at the end of the segment.
TEST(TsPes, UnboundedVideoPesFlushedAtNextStartAndAtEnd)
{
    tsw::pes_options o;
    o.unbounded = true;
    o.pts = 3600;
    const Bytes a = pattern(1000, 4), b = pattern(77, 5);
    tsw::stream ts = program({{0x1B, 0x100}, {0x0F, 0x101}});
    ts.pes(0x100, tsw::pes(0xE0, a, o));
    // The audio PES is bounded and complete within its own packet, so it is written before the
    // next video start flushes a.
    ts.pes(0x101, tsw::pes(0xC0, Bytes(10, 9), 0));
    o.pts = 7200;
    ts.pes(0x100, tsw::pes(0xE0, b, o));
    const demux_run r = run_recorded(ts.bytes());
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.writes.size(), 3u);
    EXPECT_EQ(r.writes[0].is_video, 0);  // the audio PES completes first
    EXPECT_EQ(r.writes[1].bytes, a);
    EXPECT_EQ(r.writes[1].is_video, 1);
    EXPECT_EQ(r.writes[2].bytes, b);
    // Both unbounded video PES are counted, and their PTS 3600 and 7200 set the smallest and
    // largest values.
    EXPECT_EQ(r.summary.video_pes_count, 2u);
    EXPECT_EQ(r.summary.video_smallest_pts, 3600);
    EXPECT_EQ(r.summary.video_largest_pts, 7200);
}

// An unbounded PES longer than the payload buffer is written in pieces
// with nothing lost.
TEST(TsPes, UnboundedPesLongerThanTheBuffer)
{
    tsw::pes_options o;
    o.unbounded = true;
    o.pts = 0;
    // This overflows the buffer by 200000 bytes. The first write is one full buffer and the rest
    // is written at the end of the segment.
    const Bytes big = pattern(TS_PES_BUFFER_SIZE + 200000, 6);
    tsw::stream ts = program({{0x1B, 0x100}});
    ts.pes(0x100, tsw::pes(0xE0, big, o));
    const demux_run r = run_recorded(ts.bytes());
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.writes.size(), 2u);
    EXPECT_EQ(r.writes[0].bytes.size(), TS_PES_BUFFER_SIZE);
    // Joining the pieces must rebuild the input exactly, so nothing is lost or repeated at the
    // buffer boundary.
    Bytes all = cat(r.writes[0].bytes, r.writes[1].bytes);
    EXPECT_EQ(all, big);
}

// A bounded PES cut short by the next start, or by the end of the segment,
// is written with what arrived.
TEST(TsPes, UnfinishedPesIsWritten)
{
    // The header takes 14 bytes (start code, stream id, length, 3 flag bytes, 5 PTS bytes), so the
    // first 184 bytes hold 184 - 14 = 170 payload bytes.
    const Bytes whole = tsw::pes(0xC0, pattern(400, 7), 0);
    tsw::stream ts = program({{0x0F, 0x101}});
    ts.packet(0x101, true, Bytes(whole.begin(), whole.begin() + 184));  // 170 payload bytes
    // This start cuts off the first PES, which is then written with its 170 bytes.
    ts.pes(0x101, tsw::pes(0xC0, pattern(50, 8), 1920));
    // The same cut PES again, this time with nothing after it, so only the end of the segment can
    // flush it.
    ts.packet(0x101, true, Bytes(whole.begin(), whole.begin() + 184));
    const demux_run r = run_recorded(ts.bytes());
    ASSERT_EQ(r.writes.size(), 3u);
    EXPECT_EQ(r.writes[0].bytes, pattern(170, 7));
    EXPECT_EQ(r.writes[1].bytes, pattern(50, 8));
    EXPECT_EQ(r.writes[2].bytes, pattern(170, 7));
}

// A PES whose header holds no payload is complete at once.
TEST(TsPes, EmptyPayload)
{
    tsw::stream ts = program({{0x0F, 0x101}});
    // This writes nothing, but its PTS 0 still becomes the smallest PTS.
    ts.pes(0x101, tsw::pes(0xC0, {}, 0));
    ts.pes(0x101, tsw::pes(0xC0, Bytes(3, 1), 1920));
    const demux_run r = run_recorded(ts.bytes());
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].bytes, Bytes(3, 1));
    EXPECT_EQ(r.summary.smallest_pts[0], 0);
    EXPECT_EQ(r.summary.largest_pts[0], 1920);
}

// Packets with only an adaptation field, or with one before the payload.
TEST(TsPes, AdaptationFields)
{
    tsw::stream ts = program({{0x0F, 0x101}});
    const Bytes p = tsw::pes(0xC0, pattern(30, 9), 0);
    // A packet that carries only an adaptation field and no payload, so it must produce no write.
    ts.append(tsw::adaptation_only(0x101));
    ts.packet(0x101, true, p);  // short payload: stuffed by an adaptation field
    const demux_run r = run_recorded(ts.bytes());
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].bytes, pattern(30, 9));
}

// ---------------------------------------------------------------------
// PTS statistics and the timing record.

TEST(TsTiming, AudioAndVideoPts)
{
    tsw::stream ts = program({{0x1B, 0x100}, {0x81, 0x101}});
    // Video in decoding order with its presentation times reordered.
    for (uint64_t pts : {1000, 8200, 4600}) {
        tsw::pes_options o;
        o.pts = pts;
        o.dts = pts == 1000 ? 0 : pts == 8200 ? 1000 : 4600;
        ts.pes(0x100, tsw::pes(0xE0, Bytes(50, 1), o));
    }
    for (uint64_t pts : {3000, 6000, 9000}) {
        ts.pes(0x101, tsw::pes(0xBD, Bytes(50, 2), pts));
    }
    tsw::pes_options none;  // a PES without PTS changes nothing
    ts.pes(0x101, tsw::pes(0xBD, Bytes(50, 2), none));
    const segment_run r = run_segment(ts.bytes(), nullptr);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.timing.video_start, 1000);
    // Here the expected end is 8200 + 7200 / 2 = 11800.
    EXPECT_EQ(r.timing.video_end, 8200 + (8200 - 1000) / 2);
    ASSERT_EQ(r.timing.audio_pid_count, 1u);
    EXPECT_EQ(r.timing.smallest_pts[0], 3000);
    EXPECT_EQ(r.timing.end_pts[0], 9000);  // no frame count stored: end = largest
}

// Audio PTS that go back break the decoding order of the stream: the
// segment fails at the PES that goes back and fills no timing record.
TEST(TsTiming, AudioGoingBackFails)
{
    tsw::stream ts = program({{0x1B, 0x100}, {0x81, 0x101}});
    for (uint64_t pts : {1000, 4600, 8200}) {
        ts.pes(0x100, tsw::pes(0xE0, Bytes(50, 1), pts));
    }
    // The second audio PES goes from 9000 back to 3000.
    for (uint64_t pts : {9000, 3000, 6000}) {
        ts.pes(0x101, tsw::pes(0xBD, Bytes(50, 2), pts));
    }
    const segment_run r = run_segment(ts.bytes(), nullptr);
    EXPECT_EQ(r.code, TS_ERR_CHECK);
    // The packets are PAT 1, PMT 2, video 3 to 5, and audio 6 (PTS 9000) and 7 (PTS 3000). The
    // offset of packet 7 is (7 - 1) * 188 = 1128.
    EXPECT_EQ(r.out, "ERROR: The decoding time of PID 257 goes back from 9000 to 3000 at packet 7 (offset 1128).\n");
    EXPECT_EQ(r.timing.video_start, -1);
}

// One video PES gives no video start; a failed segment fills nothing.
TEST(TsTiming, NoVideoStartFromOnePesAndNothingFromAFailedSegment)
{
    tsw::stream ts = program({{0x1B, 0x100}, {0x0F, 0x101}});
    // With only one video PES, video_start stays at its cleared value of -1.
    ts.pes(0x100, tsw::pes(0xE0, Bytes(50, 1), 1000));
    ts.pes(0x101, tsw::pes(0xC0, Bytes(50, 1), 1000));
    const segment_run one = run_segment(ts.bytes(), nullptr);
    ASSERT_EQ(one.code, 0);
    EXPECT_EQ(one.timing.video_start, -1);
    EXPECT_EQ(one.timing.audio_pid_count, 1u);

    Bytes broken = ts.bytes();
    // The one byte plus 375 more add 376 bytes, which is two whole packets with no sync byte one
    // after the other. That ends the segment with TS_ERR_STREAM even though the packets before
    // them were good.
    broken.push_back(0x00);  // a byte that is no packet, then garbage
    broken.insert(broken.end(), 187 + 188, 0x00);
    const segment_run failed = run_segment(broken, nullptr);
    EXPECT_EQ(failed.code, TS_ERR_STREAM);
    EXPECT_EQ(failed.timing.audio_pid_count, 0u);
}

// ---------------------------------------------------------------------
// Sync: a segment must start with 0x47; one damaged packet is dropped, a
// second in a row ends the segment.

struct sync_case {
    const char* name;
    // Called inside each test run, so each case builds its own fresh input.
    std::function<Bytes()> make;
    int code;
    const char* message;
    // Compared with the size of seg_pid_257.adts, which counts as 0 when the file does not exist.
    size_t written;  // bytes in the audio output
};

void PrintTo(const sync_case& c, std::ostream* os)
{
    *os << c.name;
}

// PAT, PMT and one 100-byte audio PES, three packets in all; the cases change it by inserting or
// appending bytes.
Bytes good_segment()
{
    tsw::stream ts = program({{0x0F, 0x101}});
    ts.pes(0x101, tsw::pes(0xC0, Bytes(100, 1), 0));
    return ts.bytes();
}

class Sync : public testing::TestWithParam<sync_case> {};

TEST_P(Sync, EndsOrGoesOn)
{
    const sync_case& c = GetParam();
    scratch_dir out;
    const segment_run r = run_segment(c.make(), &out);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    const auto it = r.files.find("seg_pid_257.adts");
    EXPECT_EQ(it == r.files.end() ? 0 : it->second.size(), c.written);
}

const char* LOST = "ERROR: Lost sync, or did not find sync frame where expected.\n";

INSTANTIATE_TEST_SUITE_P(
    Ts, Sync,
    testing::Values(
        sync_case{"empty_file", [] { return Bytes(); }, TS_ERR_STREAM, LOST, 0},
        sync_case{"short_file", [] { return Bytes{0x47, 0x00}; }, TS_ERR_STREAM, LOST, 0},
        sync_case{"random_bytes",
                  [] {
                      // The seed is fixed so the bytes are the same on every run.
                      std::mt19937 gen(7);
                      Bytes b(188 * 20);
                      for (auto& x : b) {
                          x = static_cast<uint8_t>(gen());
                      }
                      // Forcing the first byte away from 0x47 means the file can never begin with
                      // a sync byte by chance.
                      b[0] = 0x12;
                      return b;
                  },
                  TS_ERR_STREAM, LOST, 0},
        sync_case{"one_damaged_packet",
                  [] {
                      Bytes b = good_segment();
                      Bytes bad = tsw::packet(0x101, false, Bytes(184, 0x55));
                      // The sync byte is off by one. Inserted at 2 * 188, this becomes packet 3,
                      // between the PMT and the PES, so the PES after it is still written whole
                      // with 100 bytes.
                      bad[0] = 0x46;
                      b.insert(b.begin() + 2 * 188, bad.begin(), bad.end());
                      return b;
                  },
                  0, "WARNING: Packet 3 does not begin with the sync byte 0x47; it is dropped.\n", 100},
        sync_case{"sync_lost_mid_file",
                  [] {
                      Bytes b = good_segment();
                      // Two packets of zeros in a row lose sync before the PES, so the audio
                      // output gets no bytes.
                      b.insert(b.begin() + 2 * 188, 2 * 188, 0x00);
                      return b;
                  },
                  TS_ERR_STREAM, LOST, 0},
        sync_case{"trailing_partial_packet",
                  [] {
                      Bytes b = good_segment();
                      // These 100 bytes begin with 0x47 but are still too short to make a packet.
                      b.insert(b.end(), 100, 0x47);
                      return b;
                  },
                  0, "WARNING: 100 bytes at the end of the segment do not make a whole packet; they are ignored.\n",
                  100}),
    [](const testing::TestParamInfo<sync_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------
// Broken headers: a defined code and a clear message, no read past the packet.

struct broken_case {
    const char* name;
    std::function<Bytes()> make;
    int code;
    const char* message;
    std::vector<std::string> files;
};

void PrintTo(const broken_case& c, std::ostream* os)
{
    *os << c.name;
}

class Broken : public testing::TestWithParam<broken_case> {};

TEST_P(Broken, ReportsAndGoesOn)
{
    const broken_case& c = GetParam();
    scratch_dir out;
    const segment_run r = run_segment(c.make(), &out);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(names(r), c.files);
}

// The PES on PID 0x101 that follows a broken one is still written.
Bytes then_good_pes(tsw::stream ts)
{
    ts.pes(0x101, tsw::pes(0xC0, Bytes(10, 1), 0));
    return ts.bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Ts, Broken,
    testing::Values(
        broken_case{"pointer_field_past_packet",
                    [] {
                        tsw::stream ts;
                        // pointer_field 183 places the section start at 1 + 183 = 184 bytes into a
                        // 184-byte payload, past its end.
                        ts.packet(0, true, Bytes{183, 0x00, 0xB0}, false);
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: The section header on PID 0 lies past the end of its packet.\n", {}},
        broken_case{"pat_section_length_too_short",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::section(0x00, 1, {}, -5));
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: The PAT section_length 4 is too short.\n", {}},
        broken_case{"pmt_section_length_too_short",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        // The PMT body holds only the PCR PID bytes and stops before
                        // program_info_length, so section_length is 11.
                        ts.section(PMT_PID, tsw::section(0x02, 1, {0xE1, 0x01}, 0));
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: The PMT section_length 11 is too short.\n", {}},
        broken_case{"es_info_length_past_section",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        // PCR PID 0x101 followed by program_info_length 0.
                        Bytes body{0xE1, 0x01, 0xF0, 0x00};
                        // The entry claims 40 bytes of ES_info, but the section ends right after
                        // the entry.
                        const Bytes e = tsw::pmt_entry({0x0F, 0x101}, 40);
                        body.insert(body.end(), e.begin(), e.end());
                        ts.section(PMT_PID, tsw::section(0x02, 1, body));
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: The ES_info_length 40 of PID 257 runs past the end of the PMT section.\n",
                    {}},
        broken_case{"program_info_length_past_section",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        // program_info_length 0x030 = 48, with no descriptor bytes after it.
                        ts.section(PMT_PID, tsw::section(0x02, 1, {0xE1, 0x01, 0xF0, 0x30}));
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: The PMT program_info_length 48 runs past the end of the section.\n", {}},
        broken_case{"descriptor_past_its_loop",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        // Tag 0x7F says its body is 9 bytes long, but only one byte follows.
                        ts.section(PMT_PID, tsw::pmt(1, 0x101, {{0x06, 0x101, {0x7F, 0x09, 0x15}}}));
                        return ts.bytes();
                    },
                    TS_ERR_STREAM, "ERROR: A descriptor (tag 0x7f) runs past the end of its descriptor loop.\n", {}},
        broken_case{"pes_header_past_packet",
                    [] {
                        tsw::stream ts = program({{0x0F, 0x101}});
                        tsw::pes_options o;
                        o.pts = 0;
                        // header_data_length 200 cannot fit in the 184 payload bytes of the first
                        // packet.
                        o.header_data_length = 200;
                        ts.pes(0x101, tsw::pes(0xC0, Bytes(300, 1), o));
                        return then_good_pes(ts);
                    },
                    TS_ERR_STREAM, "ERROR: The PES header on PID 257 runs past the end of its packet.\n",
                    {"seg_pid_257.adts"}},
        broken_case{"pes_header_cut_by_the_packet",
                    [] {
                        tsw::stream ts = program({{0x0F, 0x101}});
                        // A start code, stream id 0xC0 and a length, with the packet ending before
                        // the header's flag bytes.
                        ts.packet(0x101, true, Bytes{0, 0, 1, 0xC0, 0, 10});
                        return then_good_pes(ts);
                    },
                    TS_ERR_STREAM, "ERROR: The PES header on PID 257 runs past the end of its packet.\n",
                    {"seg_pid_257.adts"}},
        broken_case{"pes_packet_length_shorter_than_header",
                    [] {
                        tsw::stream ts = program({{0x0F, 0x101}});
                        tsw::pes_options o;
                        o.pts = 0;
                        // A length of 4 is smaller than the 3 flag bytes plus the 5-byte PTS that
                        // follow it.
                        o.length = 4;
                        ts.pes(0x101, tsw::pes(0xC0, Bytes(30, 1), o));
                        return then_good_pes(ts);
                    },
                    TS_ERR_STREAM, "ERROR: The PES_packet_length 4 on PID 257 is shorter than its header.\n",
                    {"seg_pid_257.adts"}},
        broken_case{"adaptation_field_past_packet",
                    [] {
                        tsw::stream ts = program({{0x0F, 0x101}});
                        Bytes p = tsw::packet(0x101, true, Bytes(10, 0));
                        // Byte 4 is adaptation_field_length. 190 is more than the 183 bytes that
                        // follow it, so this packet is dropped with a warning and the code stays
                        // 0.
                        p[4] = 190;
                        ts.append(p);
                        return then_good_pes(ts);
                    },
                    0, "WARNING: adaptation_field_length 190 on PID 257 runs past the packet; the packet is ignored.\n",
                    {"seg_pid_257.adts"}},
        broken_case{"section_cut_by_next_start",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        Bytes head{0};
                        // 60 entries of 5 bytes bring this PMT to 316 bytes; only the first 183 go
                        // in the packet.
                        Bytes long_pmt = tsw::pmt(1, 0x101, std::vector<tsw::pmt_stream>(60, {0x40, 0x300}));
                        head.insert(head.end(), long_pmt.begin(), long_pmt.begin() + 183);
                        ts.packet(PMT_PID, true, head);
                        // The next section start on PID 4096 (0x1000) drops the partial PMT, and
                        // this short PMT is registered in its place.
                        ts.section(PMT_PID, tsw::pmt(1, 0x101, {{0x0F, 0x101}}));
                        return ts.bytes();
                    },
                    0, "WARNING: The section on PID 4096 ended after 183 of its 316 bytes; it is dropped.\n",
                    {"seg_pid_257.adts"}},
        broken_case{"section_incomplete_at_the_end",
                    [] {
                        tsw::stream ts;
                        ts.section(0, tsw::pat({{1, PMT_PID}}));
                        Bytes head{0};
                        Bytes long_pmt = tsw::pmt(1, 0x101, std::vector<tsw::pmt_stream>(60, {0x40, 0x300}));
                        head.insert(head.end(), long_pmt.begin(), long_pmt.begin() + 183);
                        // No more packets follow, so the partial section is still open when the
                        // segment ends.
                        ts.packet(PMT_PID, true, head);
                        return ts.bytes();
                    },
                    0, "WARNING: The section on PID 4096 is incomplete at the end of the segment (183 of 316 bytes).\n",
                    {}}),
    [](const testing::TestParamInfo<broken_case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------
// Output files: created by the first segment, appended to by later ones;
// none without an output folder; a folder that cannot take them is
// reported and the segment goes on.

TEST(TsOutput, LaterSegmentsAppend)
{
    scratch_dir out;
    tsw::stream one = program({{0x1B, 0x100}, {0x0F, 0x101}});
    one.pes(0x100, tsw::pes(0xE0, pattern(300, 1), 0));
    one.pes(0x101, tsw::pes(0xC0, pattern(40, 2), 0));
    tsw::stream two = program({{0x1B, 0x100}, {0x0F, 0x101}});
    two.pes(0x100, tsw::pes(0xE0, pattern(200, 3), 0));
    two.pes(0x101, tsw::pes(0xC0, pattern(60, 4), 0));
    // first_segment 1 creates the output files.
    ASSERT_EQ(run_segment(one.bytes(), &out, 1).code, 0);
    // first_segment 0 adds to the files the previous segment made.
    const segment_run r = run_segment(two.bytes(), &out, 0);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.files.at("seg_pid_256.h264"), cat(pattern(300, 1), pattern(200, 3)));
    EXPECT_EQ(r.files.at("seg_pid_257.adts"), cat(pattern(40, 2), pattern(60, 4)));
    // A new first segment starts the files again.
    const segment_run again = run_segment(two.bytes(), &out, 1);
    EXPECT_EQ(again.files.at("seg_pid_257.adts"), pattern(60, 4));
}

TEST(TsOutput, NoFolderWritesNothing)
{
    scratch_dir cwd;
    tsw::stream ts = program({{0x1B, 0x100}, {0x0F, 0x101}});
    ts.pes(0x100, tsw::pes(0xE0, pattern(300, 1), 0));
    ts.pes(0x100, tsw::pes(0xE0, pattern(300, 1), 3600));
    // Moves into an empty directory so that any file written relative to the current directory
    // would be found. The previous directory is restored before the checks.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    const segment_run r = run_segment(ts.bytes(), nullptr);
    std::filesystem::current_path(before);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(trevant_test::files_under(cwd.path()).empty());
    // PTS 0 and 3600 on two video PES give video_start 0 even with no output folder.
    EXPECT_EQ(r.timing.video_start, 0);  // the statistics are kept all the same
}

TEST(TsOutput, FolderThatCannotBeWritten)
{
    scratch_dir out;
    // This subfolder is never created, so opening the output file in it must fail.
    const std::string missing = out / "missing";
    seg_reader_t reader{};
    scratch_dir in;
    const Bytes ts = program({{0x0F, 0x101}}).bytes();
    trevant_test::write_file(in / "in.ts", std::string(ts.begin(), ts.end()));
    ASSERT_EQ(seg_reader_open((in / "in.ts").c_str(), &reader), 0);
    int code = -1;
    const std::string text = trevant_test::capture_stdout(
        [&] { code = ts_validate_segment(&reader, missing.c_str(), "seg", 1, nullptr, nullptr); });
    EXPECT_EQ(code, 0);  // reported, not propagated
    EXPECT_EQ(text, "ERROR: Failed to create elementary stream path: " + missing + "/seg_pid_257.adts\n");
}

}  // namespace
