// Integrity of the transport stream layer: one fault at a time in copies of
// a clean ffmpeg segment (data/make_ts_faults.py places each fault by the
// segment's own structure and says where it put it), and the rules on
// streams built with the TS writer: duplicates, discontinuity indicators,
// PMT changes, PCR steps, timestamps, counters carried across segments,
// unreferenced PIDs and the listing limit.
#include "trevant_test_util.h"
#include "ts_demux.h"
#include "ts_integrity.h"
#include "ts_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevant_test::finding_lines;
using trevant_test::json_query;
using trevant_test::run_result;
using trevant_test::run_trevant;
using trevant_test::scratch_dir;
using tsw::Bytes;

const std::string k_data = TREVANT_DATA_DIR;
const std::string k_clean = k_data + "/faults/clean.ts";

// ---------------------------------------------------------------------------
// Faults in copies of a clean segment.

// Where the script put a fault's findings: PID and packet number.
struct placed_t {
    uint32_t pid;
    int64_t packet;
};

// Runs make_ts_faults.py into folder; the findings it announces, by fault.
std::map<std::string, std::vector<placed_t>> make_faults(const std::string& folder)
{
    const std::string out = folder + "/faults.txt";
    const std::string cmd = "python3 " + trevant_test::shell_quote(k_data + "/make_ts_faults.py") + " " +
                            trevant_test::shell_quote(k_clean) + " " + trevant_test::shell_quote(folder) + " >" +
                            trevant_test::shell_quote(out);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::map<std::string, std::vector<placed_t>> faults;
    std::istringstream lines(trevant_test::read_file(out));
    std::string name;
    placed_t p{};
    while (lines >> name >> p.pid >> p.packet) {
        faults[name].push_back(p);
    }
    return faults;
}

struct fault_case {
    const char* name;
    // The start of the console line each finding prints, with %u for the
    // PID and %lld for the packet number, in the order they are printed.
    std::vector<const char*> findings;
    const char* measured;  // the measured value the first line names
    bool fails;
};

std::string format(const char* pattern, uint32_t pid, int64_t packet)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, pid, static_cast<long long>(packet));
    return text;
}

class Fault : public testing::TestWithParam<fault_case> {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new scratch_dir;
        placed_ = new std::map<std::string, std::vector<placed_t>>(make_faults(dir_->str()));
    }
    static void TearDownTestSuite()
    {
        delete placed_;
        delete dir_;
    }
    static scratch_dir* dir_;
    static std::map<std::string, std::vector<placed_t>>* placed_;
};

scratch_dir* Fault::dir_ = nullptr;
std::map<std::string, std::vector<placed_t>>* Fault::placed_ = nullptr;

// Each damaged copy, read as a transport stream file, gives exactly the
// findings of its fault, with the PID and packet number where the script
// put it, on the console and in the JSON report, and nothing else.
TEST_P(Fault, GivesItsFindingAndNothingElse)
{
    const fault_case& c = GetParam();
    const std::vector<placed_t>& placed = (*placed_)[c.name];
    ASSERT_EQ(placed.size(), c.findings.size()) << "the script placed " << c.name << " differently";
    const std::string file = *dir_ / (std::string(c.name) + ".ts");
    const std::string json = *dir_ / (std::string(c.name) + ".json");
    const run_result r = run_trevant({"-j", json, "-i", file});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = finding_lines(r.out);
    ASSERT_EQ(lines.size(), c.findings.size()) << r.out;
    std::string wanted_packets = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string start = format(c.findings[i], placed[i].pid, placed[i].packet);
        EXPECT_EQ(lines[i].substr(0, start.size()), start) << r.out;
        wanted_packets += (i ? ", " : "") + std::to_string(placed[i].packet);
    }
    EXPECT_NE(lines[0].find(c.measured), std::string::npos) << lines[0];
    EXPECT_EQ(json_query(json, "[f['where'].get('packet') for s in d['streams'] for f in s['findings']]"),
              wanted_packets + "]\n");
    EXPECT_NE(r.out.find(c.fails ? "validation result: FAILED" : "validation result: PASSED"), std::string::npos)
        << r.out;
}

const fault_case k_fault_cases[] = {
    {"cc_skip", {"ERROR: continuity_counter error on PID %u at packet %lld "}, "found", true},
    {"pmt_crc", {"ERROR: CRC_32 error in the PMT section on PID %u ending at packet %lld "}, "stored", true},
    {"tei", {"ERROR: transport_error_indicator is set on PID %u at packet %lld "}, "2.1", true},
    {"scrambling", {"ERROR: transport_scrambling_control is 2 on PID %u from packet %lld "}, "no encryption", true},
    {"pcr_gap", {"ERROR: The PCR on PID %u at packet %lld "}, "comes 150.0 ms after", true},
    {"pat_pmt_gap", {"WARNING: The PAT on PID %u at packet %lld ", "WARNING: The PMT on PID %u at packet %lld "},
     "comes 0.800 s of PCR time", false},
    {"pts_gap", {"ERROR: The PTS of PID %u jumps ahead by 0.800 s at packet %lld "}, "0.800 s", true},
    {"stray_pid", {"WARNING: PID %u carries 1 packets, the first at packet %lld "}, "no PMT references it", false},
};

INSTANTIATE_TEST_SUITE_P(Segment, Fault, testing::ValuesIn(k_fault_cases),
                         [](const testing::TestParamInfo<fault_case>& info) { return std::string(info.param.name); });

// The clean segment itself gives no finding at all.
TEST(CleanSegment, GivesNoFinding)
{
    const run_result r = run_trevant({"-i", k_clean});
    EXPECT_EQ(r.out, "\nvalidation result: PASSED\n");
}

// ---------------------------------------------------------------------------
// CRC_32 of PSI sections.

TEST(Crc32, CheckValueAndWholeSections)
{
    // The check value of CRC-32/MPEG-2 over "123456789".
    const char* check = "123456789";
    EXPECT_EQ(ts_crc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    // Over random data it equals the bit-by-bit form of the TS writer, and
    // over a whole section with its CRC_32 it is 0.
    std::mt19937 rng(7);
    for (size_t n : {size_t(0), size_t(1), size_t(17), size_t(1021)}) {
        Bytes data(n);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        EXPECT_EQ(ts_crc32(data.data(), n), tsw::crc32_mpeg(data.data(), n)) << n;
    }
    const Bytes pat = tsw::pat({{1, 0x1000}});
    EXPECT_EQ(ts_crc32(pat.data(), pat.size()), 0u);
}

// ---------------------------------------------------------------------------
// Rules on streams built with the TS writer.

constexpr uint16_t PMT_PID = 0x1000;
constexpr uint16_t VIDEO = 0x100;
constexpr uint16_t AUDIO = 0x101;

tsw::stream program(const std::vector<tsw::pmt_stream>& streams, uint16_t pcr_pid = VIDEO)
{
    tsw::stream ts;
    ts.section(0, tsw::pat({{1, PMT_PID}}));
    ts.section(PMT_PID, tsw::pmt(1, pcr_pid, streams));
    return ts;
}

// A packet with a PCR in its adaptation field (and the given flags), then
// payload bytes.
Bytes pcr_packet(uint16_t pid, uint8_t cc, int64_t pcr, bool discontinuity = false)
{
    Bytes p{0x47, static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), static_cast<uint8_t>(0x30 | (cc & 15)),
            7, static_cast<uint8_t>(0x10 | (discontinuity ? 0x80 : 0))};
    const int64_t base = pcr / 300;
    const int64_t ext = pcr % 300;
    p.push_back(static_cast<uint8_t>(base >> 25));
    p.push_back(static_cast<uint8_t>(base >> 17));
    p.push_back(static_cast<uint8_t>(base >> 9));
    p.push_back(static_cast<uint8_t>(base >> 1));
    p.push_back(static_cast<uint8_t>(((base & 1) << 7) | 0x7E | (ext >> 8)));
    p.push_back(static_cast<uint8_t>(ext));
    p.resize(tsw::PACKET, 0xAB);
    return p;
}

Bytes raw(uint16_t pid, uint8_t cc, uint8_t fill, bool pusi = false)
{
    Bytes p{0x47, static_cast<uint8_t>((pusi ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid),
            static_cast<uint8_t>(0x10 | (cc & 15))};
    p.resize(tsw::PACKET, fill);
    return p;
}

// Two audio PES 9 s apart with a PCR between them on the PCR PID 0x1F0,
// with or without its discontinuity_indicator.
Bytes pts_jump_around_pcr(bool discontinuity)
{
    tsw::stream ts = program({{0x0F, AUDIO}}, 0x1F0);
    ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 90000));
    ts.append(pcr_packet(0x1F0, 0, 5000000000LL, discontinuity));
    ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 900000));
    return ts.bytes();
}

struct run_out {
    int code = 0;
    std::string out;
};

// Validates a stream as one segment; with a carry record, as one segment
// of a playlist (HLS rules and counters carried in and out).
run_out run(const Bytes& ts, ts_cc_carry_t* carry = nullptr, bool encrypted = false)
{
    scratch_dir in;
    const std::string path = in / "in.ts";
    trevant_test::write_file(path, std::string(ts.begin(), ts.end()));
    run_out r;
    r.out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        ts_segment_playlist_t playlist;
        playlist.options.hls_segment = carry != nullptr;
        playlist.options.encrypted = encrypted;
        playlist.carry = carry;
        r.code = ts_validate_segment(&reader, nullptr, "seg", 1, nullptr, nullptr, nullptr, &playlist);
    });
    return r;
}

struct rule_case {
    const char* name;
    std::function<Bytes()> make;
    std::string out;  // the whole console report
    int code;
};

void PrintTo(const rule_case& c, std::ostream* os)
{
    *os << c.name;
}

class Rule : public testing::TestWithParam<rule_case> {};

TEST_P(Rule, ReportsExactly)
{
    const rule_case& c = GetParam();
    const run_out r = run(c.make());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.code, c.code) << r.out;
}

const std::vector<tsw::pmt_stream> k_audio = {{0x0F, AUDIO}};

// The program with its audio stream, then packets on the audio PID, each
// given as its continuity_counter and the byte that fills it.
Bytes audio_packets(std::initializer_list<std::pair<uint8_t, uint8_t>> packets)
{
    tsw::stream ts = program(k_audio);
    for (const auto& [cc, fill] : packets) {
        ts.append(raw(AUDIO, cc, fill));
    }
    return ts.bytes();
}

const rule_case k_rule_cases[] = {
    // A packet sent twice with the same counter and bytes is a duplicate,
    // allowed once (ISO/IEC 13818-1 2.4.3.3); a third copy is not.
    {"DuplicateAllowedOnce",
     [] { return audio_packets({{0, 1}, {0, 1}, {1, 2}}); },
     "", 0},
    {"ThirdCopyFails",
     [] { return audio_packets({{0, 1}, {0, 1}, {0, 1}}); },
     "ERROR: The continuity_counter of PID 257 does not advance at packet 5 (offset 752): expected 1, found 0 (more "
     "than one duplicate).\n",
     TS_ERR_CHECK},
    {"SameCounterOtherBytesFails",
     [] { return audio_packets({{0, 1}, {0, 2}}); },
     "ERROR: The continuity_counter of PID 257 does not advance at packet 4 (offset 564): expected 1, found 0 (not a "
     "duplicate of the previous packet).\n",
     TS_ERR_CHECK},
    // The counter wraps from 15 to 0.
    {"CounterWraps",
     [] { return audio_packets({{14, 1}, {15, 1}, {0, 1}}); },
     "", 0},
    // An adaptation-only packet does not advance the counter.
    {"AdaptationOnlyNotCounted",
     [] {
         tsw::stream ts = program(k_audio);
         ts.append(raw(AUDIO, 3, 1)).append(tsw::adaptation_only(AUDIO)).append(raw(AUDIO, 4, 1));
         return ts.bytes();
     },
     "", 0},
    // discontinuity_indicator allows any counter.
    {"DiscontinuityIndicatorAllowsAJump",
     [] {
         tsw::stream ts = program(k_audio);
         Bytes jump = pcr_packet(AUDIO, 9, 0, true);
         ts.append(raw(AUDIO, 3, 1)).append(jump);
         return ts.bytes();
     },
     "", 0},
    // transport_error_indicator on a null packet still counts.
    {"TransportErrorOnNullPacket",
     [] {
         tsw::stream ts = program(k_audio);
         Bytes p = raw(0x1FFF, 0, 0xFF);
         p[1] |= 0x80;
         ts.append(p);
         return ts.bytes();
     },
     "ERROR: transport_error_indicator is set on PID 8191 at packet 3 (offset 376) (ETSI TR 101 290 2.1).\n",
     TS_ERR_CHECK},
    // A PMT with other content (a second stream) later in the segment.
    {"PmtChangeWarns",
     [] {
         tsw::stream ts = program(k_audio);
         ts.section(PMT_PID, tsw::pmt(1, VIDEO, {{0x0F, AUDIO}, {0x0F, 0x102}}));
         ts.section(PMT_PID, tsw::pmt(1, VIDEO, {{0x0F, AUDIO}, {0x0F, 0x102}}));
         return ts.bytes();
     },
     "WARNING: The PMT on PID 4096 changes inside the segment at packet 3 (offset 376).\n", 0},
    {"PcrStepsWithinLimits",
     [] {
         tsw::stream ts = program({{0x1B, VIDEO}});
         for (int i = 0; i < 4; ++i) {
             ts.append(pcr_packet(VIDEO, uint8_t(i), i * 40 * 27000));
         }
         return ts.bytes();
     },
     "", 0},
    // Over 40 ms: one summary line per PID and segment with the longest.
    {"PcrOver40MsSummarised",
     [] {
         tsw::stream ts = program({{0x1B, VIDEO}});
         const int64_t at[] = {0, 60, 100, 190, 230};
         for (int i = 0; i < 5; ++i) {
             ts.append(pcr_packet(VIDEO, uint8_t(i), at[i] * 27000));
         }
         return ts.bytes();
     },
     "WARNING: The PCR interval of PID 256 exceeds 40 ms 2 times in the segment, up to 90.0 ms at packet 6 (offset "
     "940) (ETSI TR 101 290 2.3a).\n",
     0},
    // Backwards, and more than 100 ms: errors unless the indicator is set.
    {"PcrBackwardsFails",
     [] {
         tsw::stream ts = program({{0x1B, VIDEO}});
         ts.append(pcr_packet(VIDEO, 0, 27000000)).append(pcr_packet(VIDEO, 1, 26000000));
         return ts.bytes();
     },
     "ERROR: The PCR on PID 256 at packet 4 (offset 564) comes -37.0 ms after the previous PCR of the PID, outside 0 "
     "to 100 ms, without a discontinuity_indicator (ISO/IEC 13818-1 2.7.2, ETSI TR 101 290 2.3b).\n",
     TS_ERR_CHECK},
    {"PcrJumpWithIndicatorAllowed",
     [] {
         tsw::stream ts = program({{0x1B, VIDEO}});
         ts.append(pcr_packet(VIDEO, 0, 27000000)).append(pcr_packet(VIDEO, 1, 999 * 27000000LL, true));
         return ts.bytes();
     },
     "", 0},
    // PTS more than 0.7 s back is a gap too; so is the decoding order.
    {"PtsBackOverLimit",
     [] {
         tsw::stream ts = program(k_audio);
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 90000));
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 90000 - 63001));
         return ts.bytes();
     },
     "ERROR: The PTS of PID 257 goes back by 0.700 s at packet 4 (offset 564), more than 0.7 s (ISO/IEC 13818-1 "
     "2.7.4, ETSI TR 101 290 2.5).\n"
     "ERROR: The decoding time of PID 257 goes back from 90000 to 26999 at packet 4 (offset 564).\n",
     TS_ERR_CHECK},
    // Exactly 0.7 s is still allowed.
    {"PtsGapAtLimit",
     [] {
         tsw::stream ts = program(k_audio);
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 90000));
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 90000 + 63000));
         return ts.bytes();
     },
     "", 0},
    // Timestamps across the 33-bit wrap are not gaps.
    {"PtsAcrossTheWrap",
     [] {
         tsw::stream ts = program(k_audio);
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), (uint64_t(1) << 33) - 1000));
         ts.pes(AUDIO, tsw::pes(0xC0, Bytes(10, 1), 2000));
         return ts.bytes();
     },
     "", 0},
    // A time-base change announced on the PCR PID restarts the comparisons;
    // without it the same jump is a gap.
    {"PtsJumpAfterTimeBaseChange", [] { return pts_jump_around_pcr(true); }, "", 0},
    {"PtsJumpWithoutTimeBaseChange", [] { return pts_jump_around_pcr(false); },
     "ERROR: The PTS of PID 257 jumps ahead by 9.000 s at packet 5 (offset 752), more than 0.7 s (ISO/IEC 13818-1 "
     "2.7.4, ETSI TR 101 290 2.5).\n",
     TS_ERR_CHECK},
    // Unreferenced PIDs: not the SDT, the null packets or the CA_PID a
    // CA_descriptor names; the others once each.
    {"UnreferencedPids",
     [] {
         const Bytes ca = tsw::descriptor(0x09, {0x0B, 0x00, 0xE7, 0x77});  // CA_system_ID, CA_PID 0x777
         tsw::stream ts;
         ts.section(0, tsw::pat({{1, PMT_PID}}));
         ts.section(PMT_PID, tsw::pmt(1, VIDEO, {{0x0F, AUDIO, ca}}));
         ts.append(raw(0x11, 0, 0xFF)).append(raw(0x1FFF, 0, 0xFF)).append(raw(0x777, 0, 0xFF));
         ts.append(raw(0x300, 0, 0xFF)).append(raw(0x300, 1, 0xFF)).append(raw(0x301, 0, 0xFF));
         return ts.bytes();
     },
     "WARNING: PID 768 carries 2 packets, the first at packet 6 (offset 940), but no PMT references it (ETSI TR 101 "
     "290 3.4).\n"
     "WARNING: PID 769 carries 1 packets, the first at packet 8 (offset 1316), but no PMT references it (ETSI TR 101 "
     "290 3.4).\n",
     0},
    // Findings of one kind are listed up to TS_MAX_LISTED per segment, the
    // rest counted in one line.
    {"ListingLimit",
     [] {
         tsw::stream ts = program(k_audio);
         for (int i = 0; i < 13; ++i) {
             Bytes p = raw(AUDIO, uint8_t(i), 1);
             p[1] |= 0x80;
             ts.append(p);
         }
         return ts.bytes();
     },
     [] {
         std::string s;
         for (int i = 0; i < 10; ++i) {
             s += "ERROR: transport_error_indicator is set on PID 257 at packet " + std::to_string(3 + i) +
                  " (offset " + std::to_string((2 + i) * 188) + ") (ETSI TR 101 290 2.1).\n";
         }
         return s + "ERROR: 3 further transport_error_indicator findings in the segment are not listed.\n";
     }(),
     TS_ERR_CHECK},
};

INSTANTIATE_TEST_SUITE_P(Ts, Rule, testing::ValuesIn(k_rule_cases),
                         [](const testing::TestParamInfo<rule_case>& info) { return std::string(info.param.name); });

// Scrambled packets: an error unless the playlist declares encryption;
// reported once per PID.
TEST(Scrambling, OncePerPidAndAllowedWhenEncrypted)
{
    tsw::stream ts = program(k_audio);
    for (int i = 0; i < 3; ++i) {
        Bytes p = raw(AUDIO, uint8_t(i), 1);
        p[3] |= 0xC0;
        ts.append(p);
    }
    const run_out clear = run(ts.bytes());
    EXPECT_EQ(clear.out, "ERROR: transport_scrambling_control is 3 on PID 257 from packet 3 (offset 376), but the "
                         "playlist declares no encryption.\n");
    EXPECT_EQ(clear.code, TS_ERR_CHECK);
    ts_cc_carry_t carry;
    const run_out encrypted = run(ts.bytes(), &carry, true);
    EXPECT_EQ(encrypted.out, "");
    EXPECT_EQ(encrypted.code, 0);
}

// In a playlist: a segment begins with PAT and PMT (RFC 8216 3.2), and the
// counters carry on from the previous segment unless a discontinuity is
// declared between them.
TEST(PlaylistSegments, FirstPacketsAndCountersAcrossSegments)
{
    tsw::stream first = program(k_audio);
    first.append(raw(AUDIO, 0, 1)).append(raw(AUDIO, 1, 2));
    // The PMT before the PAT (and again after it), the counters going on.
    auto section_packet = [](uint16_t pid, const Bytes& section, uint8_t cc) {
        Bytes payload{0};  // pointer_field
        payload.insert(payload.end(), section.begin(), section.end());
        return tsw::packet(pid, true, payload, cc, false);
    };
    tsw::stream second;
    second.append(section_packet(PMT_PID, tsw::pmt(1, VIDEO, k_audio), 1));
    second.append(section_packet(0, tsw::pat({{1, PMT_PID}}), 1));
    second.append(section_packet(PMT_PID, tsw::pmt(1, VIDEO, k_audio), 2));
    second.append(raw(AUDIO, 2, 3)).append(raw(AUDIO, 3, 4));
    tsw::stream restarted = program(k_audio);  // every counter from 0 again
    restarted.append(raw(AUDIO, 0, 5));

    ts_cc_carry_t carry;
    EXPECT_EQ(run(first.bytes(), &carry).out, "");
    EXPECT_EQ(run(second.bytes(), &carry).out,
              "WARNING: The segment does not begin with a PAT and a PMT: its first two packets are on PIDs 4096 and 0 "
              "(RFC 8216 3.2).\n");
    EXPECT_EQ(run(restarted.bytes(), &carry).out,
              "WARNING: The continuity_counter of PID 0 breaks between the previous segment and packet 1 (offset 0): "
              "expected 2, found 0, without #EXT-X-DISCONTINUITY.\n"
              "WARNING: The continuity_counter of PID 4096 breaks between the previous segment and packet 2 (offset "
              "188): expected 3, found 0, without #EXT-X-DISCONTINUITY.\n"
              "WARNING: The continuity_counter of PID 257 breaks between the previous segment and packet 3 (offset "
              "376): expected 4, found 0, without #EXT-X-DISCONTINUITY.\n");
    carry.discontinuity = true;
    EXPECT_EQ(run(restarted.bytes(), &carry).out, "");
    // Outside a playlist neither rule applies.
    EXPECT_EQ(run(second.bytes()).out, "");
}

}  // namespace
