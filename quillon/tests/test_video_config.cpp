// Configuration records and sample walking of the AVC and HEVC sinks:
// damaged records and samples fail with their messages and never read
// outside their buffers; good ones are accepted; parameter sets land where
// decoders need them.
#include "test_video_fixtures.h"

namespace {

using namespace vfix;
using vtest::console_capture_t;
using vtest::temp_folder_t;

// Picks which validator constructor make_sink calls; k_el_lmhe builds the enhancement-layer writer
// under the "lmhe" coding name.
enum sink_kind_t { k_avc, k_hevc, k_el_lmhe };

// Lets unique_ptr release a sink through sink_destroy, so each sink is torn down at scope end even
// when an ASSERT macro returns early.
struct sink_deleter_t {
    void operator()(es_sink_t* s) const { sink_destroy(s); }
};
using sink_ptr = std::unique_ptr<es_sink_t, sink_deleter_t>;

// Builds a sink of the given kind for track track_ID with stream name "v". An empty folder passes
// a null folder and a last argument of 1; tests that read the written stream pass a folder, which
// passes 0. A failed constructor is flagged with EXPECT_EQ because gtest ASSERT macros need a void
// function, and the returned pointer is then null.
sink_ptr make_sink(sink_kind_t kind, const std::string& folder = std::string(), uint32_t track_ID = 1)
{
    es_sink_t* s = nullptr;
    const char* f = folder.empty() ? nullptr : folder.c_str();
    const int disable = folder.empty() ? 1 : 0;
    int r = 1;
    switch (kind) {
    case k_avc:
        r = h264_validator_new(&s, track_ID, "v", f, disable);
        break;
    case k_hevc:
        // The fifth argument is 0 here; the hevc_to_standard_output test passes 1 to send the
        // stream to standard output.
        r = hevc_validator_new(&s, track_ID, "v", f, 0, disable);
        break;
    case k_el_lmhe:
        r = lm_el_validator_new(&s, track_ID, "v", "lmhe", f, disable);
        break;
    }
    EXPECT_EQ(r, 0);
    return sink_ptr(s);
}

// ---------------------------------------------------------------------------
// Configuration records

struct config_case_t {
    const char* name;
    sink_kind_t kind;
    // The four-character record type copied into the sample entry; a "PIFF" record is parameter
    // sets separated by syncwords, as piff_good builds it.
    const char* dsi_type;
    Bytes dsi;
    // Expected return of sink_sample_entry: 0 when the record is accepted, 1 when refused.
    int result;
    const char* stdout_text;  // expected in standard output ("" for none)
    const char* condition;    // expected check text on standard error ("" for none)
};

// Parameter sets shared by the record and sample tests; the byte tests expect them verbatim in the
// written stream.
const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes k_vps = {0x40, 0x01, 0x0C, 0x01};
const Bytes k_hsps = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes k_hpps = {0x44, 0x01, 0xC1, 0x72};

std::vector<config_case_t> config_cases()
{
    // good_avcc is 20 bytes: 6 bytes before the first SPS length, the SPS with its 2-byte length
    // (7), a 1-byte PPS count, then the PPS with its length (6); the cut cases take prefixes of
    // it.
    const Bytes good_avcc = avcc({k_sps}, {k_pps});
    // good_hvcc is 51 bytes: 23 bytes before the first array, then VPS, SPS and PPS arrays, each
    // with a 3-byte header and a 2-byte length ahead of 4, 5 and 4 bytes.
    const Bytes good_hvcc = hvcc({k_vps}, {k_hsps}, {k_hpps});
    // avcC whose SPS declares 20 bytes but the box ends after 5.
    const Bytes sps_overrun = cat(Bytes(good_avcc.begin(), good_avcc.begin() + 6), u16(20), k_sps);
    // Dropping the last byte leaves 19; the PPS starts at offset 16 and declares 4, and 16 + 4 =
    // 20 exceeds 19, as the expected message shows.
    Bytes pps_overrun = avcc({k_sps}, {k_pps});
    pps_overrun.pop_back();
    // These 13 bytes end right after the SPS, so the PPS count byte at offset 13 is missing; the
    // sink reports a PPS at 14 with length 0 against size 13.
    const Bytes no_pps_count(good_avcc.begin(), good_avcc.begin() + 13);
    // Cut to 30 bytes, the VPS starts at 23 + 3 + 2 = 28 and declares 4, and 28 + 4 = 32 exceeds
    // 30.
    Bytes vps_overrun = good_hvcc;
    vps_overrun.resize(23 + 3 + 2 + 2);  // array header, length, 2 of 4 VPS bytes
    // Losing the last PPS byte leaves 3 of its 4 declared bytes; the case checks only the message
    // prefix, since its offsets are not spelled out.
    Bytes hpps_overrun = good_hvcc;
    hpps_overrun.pop_back();
    // piff_no_sync drops the syncword before the PPS, which the sink reports as a missing
    // syncword.
    const Bytes piff_good = cat(u32(1), k_sps, u32(1), k_pps);
    const Bytes piff_no_sync = cat(u32(1), k_sps, k_pps);
    // The PPS here follows a 3-byte u24 syncword instead of u32, and piff_hevc_good expects this
    // record to be accepted.
    const Bytes hevc_piff = cat(u32(1), k_vps, u32(1), k_hsps, u24(1), k_hpps);
    // Each case becomes one test named by its first field, so names must stay unique and usable as
    // test names.
    return {
        {"avcc_good", k_avc, "avcC", good_avcc, 0, "", ""},
        {"avcc_two_sps_two_pps", k_avc, "avcC", avcc({k_sps, k_sps}, {k_pps, k_pps}), 0, "", ""},
        {"avcc_sps_overruns_box", k_avc, "avcC", sps_overrun, 1,
         "[DEMUX]: ERROR: SPS offset + length (8 + 20) exceeds DSI size (13)\n",
         "FAILED: src/lumo_validator: "},
        {"avcc_pps_overruns_box", k_avc, "avcC", pps_overrun, 1,
         "[DEMUX]: ERROR: PPS offset + length (16 + 4) exceeds DSI size (19)\n", "offset + length <= p_entry->dsi_size"},
        {"avcc_sps_length_field_cut", k_avc, "avcC", Bytes(good_avcc.begin(), good_avcc.begin() + 7), 1,
         "[DEMUX]: ERROR: SPS offset + length (8 + 0) exceeds DSI size (7)\n", "offset + length <= p_entry->dsi_size"},
        {"avcc_pps_count_missing", k_avc, "avcC", no_pps_count, 1,
         "[DEMUX]: ERROR: PPS offset + length (14 + 0) exceeds DSI size (13)\n", ""},
        {"avcc_header_cut", k_avc, "avcC", Bytes(good_avcc.begin(), good_avcc.begin() + 5), 1,
         "[DEMUX]: ERROR: avcC too short (5 bytes)\n", ""},
        {"piff_avc_good", k_avc, "PIFF", piff_good, 0, "", ""},
        {"piff_avc_without_second_syncword", k_avc, "PIFF", piff_no_sync, 1,
         "[DEMUX]: ERROR: Missing syncword 0x0001 in CodecPrivateData\n", "offset + length + 4 < p_entry->dsi_size"},
        {"hvcc_good", k_hevc, "hvcC", good_hvcc, 0, "", ""},
        {"hvcc_vps_overruns_box", k_hevc, "hvcC", vps_overrun, 1,
         "[DEMUX]: ERROR: VPS offset + length (28 + 4) exceeds DSI size (30)\n", "offset + length <= p_entry->dsi_size"},
        {"hvcc_pps_overruns_box", k_hevc, "hvcC", hpps_overrun, 1, "[DEMUX]: ERROR: PPS offset + length (",
         "offset + length <= p_entry->dsi_size"},
        {"hvcc_array_header_cut", k_hevc, "hvcC", cat(Bytes(good_hvcc.begin(), good_hvcc.begin() + 23), u8(0xA0)), 1,
         "[DEMUX]: ERROR: NAL unit array 0 exceeds DSI size (24)\n", ""},
        {"hvcc_header_cut", k_hevc, "hvcC", Bytes(good_hvcc.begin(), good_hvcc.begin() + 22), 1,
         "[DEMUX]: ERROR: hvcC too short (22 bytes)\n", ""},
        {"piff_hevc_good", k_hevc, "PIFF", hevc_piff, 0, "", ""},
    };
}

class video_config_test : public ::testing::TestWithParam<config_case_t> {};

TEST_P(video_config_test, record_is_accepted_or_refused_with_its_message)
{
    const config_case_t& c = GetParam();
    auto sink = make_sink(c.kind);
    // Exactly sized copy so that any read past the record is caught by ASan.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.dsi.size() ? c.dsi.size() : 1]);
    // The buffer has at least one byte, so an empty record still gets an allocation; bytes are
    // copied only when the record has some.
    if (!c.dsi.empty()) {
        std::memcpy(exact.get(), c.dsi.data(), c.dsi.size());
    }
    // entry_t keeps its own copy and sets dsi_size from it; only the data pointer is moved to the
    // exact buffer, so the size the sink sees is still the record length.
    entry_t e(c.dsi_type, c.dsi);
    e.se.dsi = exact.get();
    // The capture surrounds only sink_sample_entry, so nothing printed while building the sink is
    // compared.
    console_capture_t cap;
    cap.begin();
    const int r = sink_sample_entry(sink.get(), &e.se);
    cap.end();
    EXPECT_EQ(r, c.result);
    // An accepted record must print nothing on either stream.
    if (c.result == 0) {
        EXPECT_EQ(cap.out, "");
        EXPECT_EQ(cap.err, "");
    } else {
        // Texts are matched with find, so an empty stdout_text or condition matches any output;
        // every refusal must still print the "FAILED: src/lumo_validator: " line on standard
        // error.
        EXPECT_NE(cap.out.find(c.stdout_text), std::string::npos) << cap.out;
        EXPECT_NE(cap.err.find("FAILED: src/lumo_validator: "), std::string::npos) << cap.err;
        EXPECT_NE(cap.err.find(c.condition), std::string::npos) << cap.err;
    }
}

// The lambda names each instantiated test after its case's name field.
INSTANTIATE_TEST_SUITE_P(records, video_config_test, ::testing::ValuesIn(config_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The configuration record fields are logged at level 1.
TEST(video_config_log, avcc_and_hvcc_fields_logged_at_level_1)
{
    // Verbosity is raised to 1 for the two records only and restored before the checks run, so
    // later tests keep the level they started with.
    const int saved = g_verbose_level;
    g_verbose_level = 1;
    auto avc = make_sink(k_avc);
    auto hevc = make_sink(k_hevc);
    // The third avcc argument appears in the log as length_minus_one = 1, and the two PPS appear
    // as num_pps = 2.
    entry_t a("avcC", avcc({k_sps}, {k_pps, k_pps}, 1));
    entry_t h("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps}));
    console_capture_t cap;
    cap.begin();
    logout_reset_line_state();
    // Each expected block is searched separately, so only the order of lines inside a block is
    // fixed, not which record logs first.
    EXPECT_EQ(sink_sample_entry(avc.get(), &a.se), 0);
    EXPECT_EQ(sink_sample_entry(hevc.get(), &h.se), 0);
    cap.end();
    g_verbose_level = saved;
    EXPECT_NE(cap.out.find("[DEMUX]: version = 1\n[DEMUX]: profile = 100\n[DEMUX]: profile_compat = 0\n"
                           "[DEMUX]: level = 30\n[DEMUX]: length_minus_one = 1\n[DEMUX]: num_sps = 1\n"
                           "[DEMUX]: num_pps = 2\n"),
              std::string::npos)
        << cap.out;
    EXPECT_NE(cap.out.find("[DEMUX]: configurationVersion = 1\n[DEMUX]: profile_space = 0\n[DEMUX]: tier_flag = 0\n"
                           "[DEMUX]: profile_idc = 1\n"),
              std::string::npos)
        << cap.out;
    EXPECT_NE(cap.out.find("[DEMUX]: level_idc = 93\n"), std::string::npos);
    EXPECT_NE(cap.out.find("[DEMUX]: numTemporalLayers = 1\n[DEMUX]: temporalIdNested = 1\n"), std::string::npos);
    EXPECT_NE(cap.out.find("[DEMUX]: array_completeness = 1\n[DEMUX]: reserved = 0\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Samples

struct sample_case_t {
    const char* name;
    sink_kind_t kind;
    Bytes payload;
    // The sample's sample_description_index; entries count from 1, so with one sample entry both 0
    // and 2 are unknown.
    uint32_t sdi;
    int result;
    const char* message;    // on standard output, after "[DEMUX]: ERROR: "
    const char* condition;  // on standard error
};

std::vector<sample_case_t> sample_cases()
{
    // Every avc_nal unit is 3 bytes, so nal_sample({avc_nal(1), idr}) is 14 bytes: a 4-byte length
    // of 3, a unit, and another length and unit.
    const Bytes idr = avc_nal(5);
    // The index 14 - 3 - 1 = 10 is the low byte of the second length; setting it to 9 leaves only
    // 3 bytes after that field, as the message states.
    Bytes last_overruns = nal_sample({avc_nal(1), idr});
    last_overruns[last_overruns.size() - idr.size() - 1] = 9;  // last length 9, 3 bytes left
    // avc_empty_sample hands the sink a null data pointer and must pass silently; 0xFFFFFFF0
    // prints as 4294967280; the cut length field leaves 2 of 4 bytes after the 7-byte first unit;
    // the enhancement-layer writer accepts index 7 with only one entry.
    return {
        {"avc_good", k_avc, nal_sample({avc_nal(9), idr}), 1, 0, "", ""},
        {"avc_empty_sample", k_avc, Bytes{}, 1, 0, "", ""},
        {"avc_last_nal_overruns_sample", k_avc, last_overruns, 1, 1, "NAL size (9) exceeds remaining data (3 bytes)\n",
         "in_pos + nal_size <= sample->size"},
        {"avc_first_nal_overruns_sample", k_avc, cat(u32(0xFFFFFFF0), idr), 1, 1,
         "NAL size (4294967280) exceeds remaining data (3 bytes)\n", "in_pos + nal_size <= sample->size"},
        {"avc_length_field_cut", k_avc, cat(nal_sample({idr}), u16(0)), 1, 1,
         "NAL length field (4 bytes) exceeds remaining data (2 bytes)\n", ""},
        {"avc_unknown_sample_description", k_avc, nal_sample({idr}), 2, 1, "Sample description index 2 is unknown\n",
         "i < p_h264_writer->num_sample_entries"},
        {"hevc_unknown_sample_description", k_hevc, nal_sample({hevc_nal(19)}), 0, 1,
         "Sample description index 0 is unknown\n", "i < p_hevc_writer->num_sample_entries"},
        {"hevc_nal_overruns_sample", k_hevc, cat(u32(5), hevc_nal(19)), 1, 1,
         "NAL size (5) exceeds remaining data (4 bytes)\n", "in_pos + nal_size <= sample->size"},
        {"el_writer_nal_overruns_sample", k_el_lmhe, cat(u32(5), hevc_nal(63)), 1, 1,
         "NAL size (5) exceeds remaining data (4 bytes)\n", "in_pos + nal_size <= sample->size"},
        {"el_writer_ignores_description_index", k_el_lmhe, nal_sample({hevc_nal(63)}), 7, 0, "", ""},
    };
}

class video_sample_test : public ::testing::TestWithParam<sample_case_t> {};

TEST_P(video_sample_test, sample_is_written_or_refused_with_its_message)
{
    const sample_case_t& c = GetParam();
    auto sink = make_sink(c.kind);
    // The sample entry must be accepted first; the enhancement-layer writer gets the same hvcC
    // record as the HEVC sink.
    entry_t e = c.kind == k_avc ? entry_t("avcC", avcc({k_sps}, {k_pps})) : entry_t("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps}));
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    // Exactly sized copy: a read past the sample is caught by ASan.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[c.payload.empty() ? 1 : c.payload.size()]);
    if (!c.payload.empty()) {
        std::memcpy(exact.get(), c.payload.data(), c.payload.size());
    }
    // sample_of fills size and index only; the data pointer goes to sink_sample_ready separately.
    mp4d_sample_t s = sample_of(c.payload, c.sdi);
    console_capture_t cap;
    cap.begin();
    // An empty payload passes a null pointer, so the sink must not read data for an empty sample.
    const int r = sink_sample_ready(sink.get(), &s, c.payload.empty() ? nullptr : exact.get());
    cap.end();
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
        EXPECT_EQ(cap.out, "");
        EXPECT_EQ(cap.err, "");
    } else {
        // Here the whole standard output is compared, so each refusal must print exactly one error
        // line.
        EXPECT_EQ(cap.out, std::string("[DEMUX]: ERROR: ") + c.message);
        EXPECT_NE(cap.err.find("FAILED: src/lumo_validator: "), std::string::npos);
        EXPECT_NE(cap.err.find(c.condition), std::string::npos) << cap.err;
    }
}

INSTANTIATE_TEST_SUITE_P(samples, video_sample_test, ::testing::ValuesIn(sample_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Parameter-set placement

struct placement_case_t {
    const char* name;
    bool hevc;
    // vps stays empty for AVC; avcc and hvcc build the record from these lists in order.
    std::vector<Bytes> vps, sps, pps;
    // Each inner list is one sample, its units length-prefixed by nal_sample.
    std::vector<std::vector<Bytes>> samples;
    std::vector<int> expected_types;  // NAL unit types of the written stream
};

std::vector<placement_case_t> placement_cases()
{
    const Bytes sps2 = {0x67, 0x42, 0x00, 0x0A, 0x80};  // Baseline, level 1, seq_parameter_set_id 0
    const Bytes pps2 = {0x68, 0xCE, 0x01};
    // For the first case, sample 1 writes 9, then SPS 7 and PPS 8, then 5; samples 2 and 3 write
    // 9, 1 and 9, 5, with no sets before the second IDR.
    return {
        // One SPS and PPS, AUD first: sets right after the first delimiter; not repeated before IDR.
        {"avc_one_of_each_after_first_aud", false, {}, {k_sps}, {k_pps},
         {{avc_nal(9), avc_nal(5)}, {avc_nal(9), avc_nal(1)}, {avc_nal(9), avc_nal(5)}},
         {9, 7, 8, 5, 9, 1, 9, 5}},
        // No AUD: sets before the first unit.
        {"avc_one_of_each_no_aud", false, {}, {k_sps}, {k_pps}, {{avc_nal(6), avc_nal(5)}, {avc_nal(5)}},
         {7, 8, 6, 5, 5}},
        // Two SPS: both SPS and the PPS before every IDR unit.
        {"avc_two_sps_before_every_idr", false, {}, {k_sps, sps2}, {k_pps},
         {{avc_nal(9), avc_nal(5)}, {avc_nal(9), avc_nal(1)}, {avc_nal(9), avc_nal(5)}},
         {9, 7, 7, 8, 5, 9, 1, 9, 7, 7, 8, 5}},
        {"avc_two_pps_before_every_idr", false, {}, {k_sps}, {k_pps, pps2},
         {{avc_nal(5)}, {avc_nal(1)}, {avc_nal(5)}}, {7, 8, 8, 5, 1, 7, 8, 8, 5}},
        // HEVC: after the first AUD, again before IDR_W_RADL, not before IDR_N_LP or CRA.
        {"hevc_after_first_aud_and_before_idr_w_radl", true, {k_vps}, {k_hsps}, {k_hpps},
         {{hevc_nal(35), hevc_nal(19)},
          {hevc_nal(35), hevc_nal(1)},
          {hevc_nal(35), hevc_nal(20)},
          {hevc_nal(35), hevc_nal(21)},
          {hevc_nal(35), hevc_nal(19)}},
         {35, 32, 33, 34, 19, 35, 1, 35, 20, 35, 21, 35, 32, 33, 34, 19}},
        // Two SPS in HEVC: not "one of each", so the sets follow the delimiter
        // only as the first non-delimiter unit comes.
        {"hevc_two_sps_before_first_non_aud", true, {k_vps}, {k_hsps, k_hsps}, {k_hpps},
         {{hevc_nal(35), hevc_nal(35), hevc_nal(21)}}, {35, 35, 32, 33, 33, 34, 21}},
    };
}

class video_placement_test : public ::testing::TestWithParam<placement_case_t> {};

TEST_P(video_placement_test, parameter_sets_written_where_expected)
{
    const placement_case_t& c = GetParam();
    temp_folder_t out;
    // Track 3 names the output out_3.h264 or out_3.h265; passing a folder also turns writing on.
    auto sink = make_sink(c.hevc ? k_hevc : k_avc, out.prefix(), 3);
    entry_t e = c.hevc ? entry_t("hvcC", hvcc(c.vps, c.sps, c.pps)) : entry_t("avcC", avcc(c.sps, c.pps));
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    Bytes expected_stream;
    for (const auto& units : c.samples) {
        ASSERT_EQ(feed(sink.get(), nal_sample(units)), 0);
    }
    // Destroying the sink before reading closes the output so the whole stream is on disk.
    sink.reset();
    const auto written = vtest::split_annexb(vtest::read_file(out.prefix() + (c.hevc ? "out_3.h265" : "out_3.h264")));
    std::vector<int> types;
    for (const auto& u : written) {
        // The type comes from the first header byte: its low 5 bits for H.264, bits 1 to 6 for
        // H.265; an empty unit is recorded as -1, so it can never match an expected type.
        types.push_back(u.empty() ? -1 : c.hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F);
    }
    EXPECT_EQ(types, c.expected_types);
}

INSTANTIATE_TEST_SUITE_P(streams, video_placement_test, ::testing::ValuesIn(placement_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Units are copied byte for byte; a 2-byte length size is honoured; the
// enhancement-layer writer uses 4-byte lengths and adds no parameter sets.
TEST(video_bytes, units_copied_exactly_with_start_codes)
{
    temp_folder_t out;
    // Tracks 4 and 5 give out_4.h264 and lm_el_out_5.h265 in the same folder.
    auto avc = make_sink(k_avc, out.prefix(), 4);
    auto el = make_sink(k_el_lmhe, out.prefix(), 5);
    entry_t e("avcC", avcc({k_sps}, {k_pps}, 1));
    ASSERT_EQ(sink_sample_entry(avc.get(), &e.se), 0);
    // The enhancement-layer writer takes the same avcC entry, yet writes none of its parameter
    // sets.
    ASSERT_EQ(sink_sample_entry(el.get(), &e.se), 0);
    // At 3000 bytes the unit's 2-byte length has a nonzero high byte, so both length bytes must be
    // read.
    Bytes big(3000, 0x5A);
    big[0] = 0x65;
    // The second nal_sample argument writes 2-byte lengths, matching length_minus_one = 1 in the
    // record.
    ASSERT_EQ(feed(avc.get(), nal_sample({big, avc_nal(1)}, 2)), 0);
    ASSERT_EQ(feed(el.get(), nal_sample({hevc_nal(63), hevc_nal(62)})), 0);
    avc.reset();
    el.reset();
    // Each written unit follows a 4-byte start code, built here as u32(1).
    const Bytes sc = u32(1);
    EXPECT_EQ(vtest::read_file(out.prefix() + "out_4.h264"), cat(sc, k_sps, sc, k_pps, sc, big, sc, avc_nal(1)));
    EXPECT_EQ(vtest::read_file(out.prefix() + "lm_el_out_5.h265"), cat(sc, hevc_nal(63), sc, hevc_nal(62)));
}

// A second sample entry's parameter sets go out before its first sample.
TEST(video_bytes, switching_sample_entry_writes_its_parameter_sets)
{
    temp_folder_t out;
    auto avc = make_sink(k_avc, out.prefix(), 6);
    const Bytes sps2 = {0x67, 0x42, 0x00, 0x0A, 0x80};  // Baseline, level 1, seq_parameter_set_id 0
    entry_t e1("avcC", avcc({k_sps}, {k_pps}));
    entry_t e2("avcC", avcc({sps2}, {k_pps}));
    ASSERT_EQ(sink_sample_entry(avc.get(), &e1.se), 0);
    ASSERT_EQ(sink_sample_entry(avc.get(), &e2.se), 0);
    // The third feed argument is the sample description index: sample 1 uses entry 1, samples 2
    // and 3 use entry 2.
    ASSERT_EQ(feed(avc.get(), nal_sample({avc_nal(5)}), 1), 0);
    ASSERT_EQ(feed(avc.get(), nal_sample({avc_nal(5)}), 2), 0);
    ASSERT_EQ(feed(avc.get(), nal_sample({avc_nal(1)}), 2), 0);
    avc.reset();
    const Bytes sc = u32(1);
    // Entry 2's sps2 and PPS appear once, before the second IDR, and not again before the third,
    // non-IDR sample.
    EXPECT_EQ(vtest::read_file(out.prefix() + "out_6.h264"),
              cat(sc, k_sps, sc, k_pps, sc, avc_nal(5), sc, sps2, sc, k_pps, sc, avc_nal(5), sc, avc_nal(1)));
}

// ---------------------------------------------------------------------------
// Output files

struct name_case_t {
    const char* name;
    int which;  // 0 AVC, 1 HEVC, 2 enhancement layer "lmhe", 3 enhancement layer "lmav"
    uint32_t track_ID;
    const char* stream_name;
    const char* file;
};

// A nonzero track_ID names the file out_<track>, or lm_el_out_<track> for the enhancement layer;
// track 0 uses the stream name instead; the extension is .h264 or .h265 by codec, so "lmav" on
// track 4 writes lm_el_out_4.h264.
const name_case_t k_name_cases[] = {
    {"avc_by_track", 0, 7, "s_0", "out_7.h264"},
    {"avc_by_stream_name", 0, 0, "video_800000", "video_800000.h264"},
    {"hevc_by_track", 1, 2, "s_0", "out_2.h265"},
    {"hevc_by_stream_name", 1, 0, "hv_0", "hv_0.h265"},
    {"el_lmhe", 2, 3, "s_0", "lm_el_out_3.h265"},
    {"el_lmhe_by_stream_name", 2, 0, "el_0", "el_0.h265"},
    {"el_lmav", 3, 4, "s_0", "lm_el_out_4.h264"},
};

class video_name_test : public ::testing::TestWithParam<name_case_t> {};

TEST_P(video_name_test, file_named_in_output_folder)
{
    const name_case_t& c = GetParam();
    temp_folder_t out;
    es_sink_t* s = nullptr;
    const std::string f = out.prefix();
    console_capture_t cap;
    // Verbosity 1 makes the constructor print its "Writing track_ID" line; the level is restored
    // before ASSERT_EQ, which would otherwise return with it still raised.
    const int saved = g_verbose_level;
    g_verbose_level = 1;
    cap.begin();
    logout_reset_line_state();
    int r = 1;
    switch (c.which) {
    case 0: r = h264_validator_new(&s, c.track_ID, c.stream_name, f.c_str(), 0); break;
    case 1: r = hevc_validator_new(&s, c.track_ID, c.stream_name, f.c_str(), 0, 0); break;
    case 2: r = lm_el_validator_new(&s, c.track_ID, c.stream_name, "lmhe", f.c_str(), 0); break;
    case 3: r = lm_el_validator_new(&s, c.track_ID, c.stream_name, "lmav", f.c_str(), 0); break;
    }
    cap.end();
    g_verbose_level = saved;
    ASSERT_EQ(r, 0);
    // Construction alone creates the file; the sink is destroyed before the existence check.
    sink_destroy(s);
    EXPECT_TRUE(std::filesystem::exists(f + c.file));
    EXPECT_EQ(cap.out, "[DEMUX]: Writing track_ID = " + std::to_string(c.track_ID) + " to " + f + c.file + "\n");
}

INSTANTIATE_TEST_SUITE_P(files, video_name_test, ::testing::ValuesIn(k_name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A path over 254 characters fails the constructor and names the format that overflowed.
TEST(video_output_names, overlong_path_fails_the_constructor)
{
    temp_folder_t out;
    // A folder of 246 characters leaves room for 8 more.
    const std::string folder = out.prefix() + std::string(245 - out.prefix().size(), 'd') + "/";
    // 245 characters of prefix and padding plus the slash make 246, leaving 8 before the
    // 254-character limit.
    ASSERT_EQ(folder.size(), 246u);
    std::filesystem::create_directories(folder);
    es_sink_t* s = nullptr;
    console_capture_t cap;
    cap.begin();
    // 246 + 10 for "out_1.h264" is 256, past 254, so construction fails with the snprintf check on
    // standard error and s stays null.
    const int r_fit = h264_validator_new(&s, 1, "n", folder.c_str(), 0);  // "out_1.h264" does not fit
    cap.end();
    EXPECT_EQ(r_fit, 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(cap.err.find("snprintf(filename + folder_len, n, \"out_%\" PRIu32 \".h264\", track_ID) < n"),
              std::string::npos)
        << cap.err;
    cap.begin();
    // Track 0 selects the stream-name format; "abcdefgh.h265" adds 13 characters, 259 in all.
    const int r_name = hevc_validator_new(&s, 0, "abcdefgh", folder.c_str(), 0, 0);
    cap.end();
    EXPECT_EQ(r_name, 1);
    EXPECT_NE(cap.err.find("snprintf(filename + folder_len, n, \"%s.h265\", name) < n"), std::string::npos);
    // 254 characters in all still fit ("aaa.h264"); 255 do not.
    cap.begin();
    // "aaaa.h264" makes 255 characters and is refused; "aaa.h264" makes exactly 254 and is
    // accepted, creating the file.
    EXPECT_EQ(h264_validator_new(&s, 0, "aaaa", folder.c_str(), 0), 1);
    cap.end();
    EXPECT_EQ(h264_validator_new(&s, 0, "aaa", folder.c_str(), 0), 0);
    sink_destroy(s);
    EXPECT_TRUE(std::filesystem::exists(folder + "aaa.h264"));
}

TEST(video_output_names, unopenable_file_fails_with_message)
{
    es_sink_t* s = nullptr;
    console_capture_t cap;
    cap.begin();
    // The folder does not exist, so opening fails; standard output names the full path and
    // standard error the failed open check.
    const int r = lm_el_validator_new(&s, 9, "n", "lmhe", "/nonexistent_dir_for_vlr_tests/", 0);
    cap.end();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cap.out, "[DEMUX]: ERROR: Could not open '/nonexistent_dir_for_vlr_tests/lm_el_out_9.h265' for writing\n");
    EXPECT_NE(cap.err.find("p_lm_writer->out_file != NULL"), std::string::npos);
}

}  // namespace

namespace {

// With the to-standard-output flag the HEVC stream goes to standard output
// and no file is created.
TEST(video_bytes, hevc_to_standard_output)
{
    temp_folder_t out;
    es_sink_t* s = nullptr;
    // The fifth argument 1 routes the stream to standard output; a folder is still given so the
    // test can show that nothing is created in it.
    ASSERT_EQ(hevc_validator_new(&s, 1, "x", out.prefix().c_str(), 1, 0), 0);
    sink_ptr sink(s);
    entry_t e("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps}));
    ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
    console_capture_t cap;
    // The capture starts after the sample entry and the sink is destroyed inside it, so the
    // captured bytes are exactly the stream: the record's three sets, then the unit, each after a
    // start code.
    cap.begin();
    EXPECT_EQ(feed(sink.get(), nal_sample({hevc_nal(19)})), 0);
    sink.reset();
    cap.end();
    const Bytes sc = u32(1);
    const Bytes expected = cat(sc, k_vps, sc, k_hsps, sc, k_hpps, sc, hevc_nal(19));
    EXPECT_EQ(Bytes(cap.out.begin(), cap.out.end()), expected);
    EXPECT_TRUE(std::filesystem::is_empty(out.path));
}

}  // namespace

namespace {

// A write that fails (the output is a link to /dev/full) stops the sample
// with the write message. Small writes sit in the stream buffer, so the
// units are large enough to reach the device.
TEST(video_bytes, failed_write_reports_and_fails_the_sample)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full not available";
    }
    // file is the name the sink opens for track 1, and condition is the failed check expected on
    // standard error.
    struct row_t {
        bool hevc;
        const char* file;
        const char* message;
        const char* condition;
    };
    const row_t rows[] = {
        {false, "out_1.h264", "[DEMUX]: ERROR: Failed to fwrite 300000 bytes to file\n",
         "fwrite(nal, nal_size, 1, p_h264_writer->out_file) == 1"},
        {true, "out_1.h265", "[DEMUX]: ERROR: Failed to fwrite 1024 bytes to file\n",
         "fwrite(nal + pos, piece, 1, p_hevc_writer->out_file) == 1"},
    };
    for (const row_t& r : rows) {
        // Each row gets a fresh folder, so the link can take the exact name that row's sink will
        // open.
        temp_folder_t out;
        // The sink opens this link and writes through it to /dev/full, where every write fails for
        // lack of space.
        std::filesystem::create_symlink("/dev/full", out.path / r.file);
        auto sink = make_sink(r.hevc ? k_hevc : k_avc, out.prefix(), 1);
        entry_t e = r.hevc ? entry_t("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps})) : entry_t("avcC", avcc({k_sps}, {k_pps}));
        ASSERT_EQ(sink_sample_entry(sink.get(), &e.se), 0);
        // AVC reports one 300000-byte write, while the HEVC sink fails on a 1024-byte piece of the
        // unit.
        Bytes big(300000, 0x5A);
        big[0] = r.hevc ? 0x02 : 0x41;
        console_capture_t cap;
        cap.begin();
        const int result = feed(sink.get(), nal_sample({big}));
        cap.end();
        EXPECT_EQ(result, 1) << r.file;
        EXPECT_EQ(cap.out, r.message);
        EXPECT_NE(cap.err.find(r.condition), std::string::npos) << cap.err;
    }
}

}  // namespace
