// The MP4 box reader of the HLS validator: what it fills in from init
// sections and fragments, the sample lookup over plain tables and track
// runs, and malformed boxes, each refused with result 1 and a message,
// never read outside the data (the ASan build runs these too).
#include "fmp4_fixtures.h"
#include "mp4_box_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace fmp4;
using trevant_test::scratch_dir;

// Collects one parse: the result code, everything the reader printed to stdout, and the
// presentation it filled in.
struct parsed_t {
    // Starts at -1 so that a parse that never ran, because the file failed to open, matches
    // neither the expected 0 nor the expected 1.
    int32_t code = -1;
    std::string out;
    presentation_t pres;
};

// Parses bytes (or their range, length 0: whole) as one file.
void parse(const Bytes& data, parsed_t* r, int64_t offset = 0, uint32_t length = 0)
{
    // The reader opens a path, so the bytes go through a real file in a scratch directory scoped
    // to this call.
    scratch_dir dir;
    const std::string path = dir / "f.mp4";
    write_bytes(path, data);
    // Set before parsing. An offset and length of 0 read the whole file, while the bad-range cases
    // pass a window that reaches past the end to get a refusal.
    mp4_presentation_set_range(r->pres.p.get(), offset, length);
    // Only stdout is captured, so every message the reader prints lands in r->out for the tests to
    // match.
    r->out = trevant_test::capture_stdout([&] {
        seg_reader_t reader{};
        // An ASSERT inside the lambda only leaves the lambda. On an open failure, code keeps -1
        // and the caller's check of code fails.
        ASSERT_EQ(seg_reader_open(path.c_str(), &reader), 0);
        r->code = mp4_parse_file(r->pres.p.get(), &reader);
        seg_reader_close(&reader);
    });
}

// Parameter sets written into the avcC and hvcC fixtures and expected back byte for byte in the
// parsed tracks. Their content is not checked here.
const Bytes k_sps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes k_pps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes k_vps = {0x40, 0x01, 0x0C, 0x01};
const Bytes k_hsps = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes k_hpps = {0x44, 0x01, 0xC1, 0x72};

// ---------------------------------------------------------------------------
// What an init section fills in

TEST(mp4_box_reader_init, tracks_entries_and_configuration_records)
{
    // The avc1 entry carries three child boxes, so one parse checks the avcC parameter sets, the
    // lmvC record and the avcE box together.
    const Bytes avc = video_entry("avc1", 320, 180, "", box("avcC", avcc({k_sps}, {k_pps})),
                                  box("lmvC", lumo(1, 0, 9, 5, 1, 0, 1, 2)), box("avcE", zeros(4)));
    const Bytes aac = audio_entry("mp4a", 2, 16, 44100, box("esds", esds(asc(2, 4, 2))));
    const Bytes ec3 = audio_entry("ec-3", 6, 16, 48000, box("dec3", dec3(384, 7, 1, ec3_extension_t::type_a, 16)));
    const Bytes ac4 = audio_entry("ac-4", 2, 16, 48000, box("dac4", Bytes{0x20, 0xA4, 0x00}));
    const Bytes hevc = video_entry("hvc1", 640, 360, "", box("hvcC", hvcc({k_vps}, {k_hsps}, {k_hpps})));
    parsed_t r;
    // Five tracks with IDs 1 to 4 and then 7 show that tracks are kept in file order and that
    // track_ID is read from the file, not counted.
    parse(init({track(1, "vide", avc), track(2, "soun", aac, 44100), track(3, "soun", ec3, 48000),
                track(4, "soun", ac4, 48000), track(7, "vide", hevc)}),
          &r);
    ASSERT_EQ(r.code, 0) << r.out;
    // A well-formed init section must print nothing at all.
    EXPECT_EQ(r.out, "");
    const mp4_presentation_t& p = *r.pres.p;
    // major_brand holds four raw bytes, not a terminated string, so a fixed length of 4 is used.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.major_brand), 4), "iso6");
    EXPECT_EQ(p.movie_timescale, 1000u);
    ASSERT_EQ(p.tracks.size(), 5u);

    const mp4_track_t& v = *p.tracks[0];
    EXPECT_EQ(v.track_ID, 1u);
    EXPECT_EQ(v.handler_kind, MP4_HANDLER_VIDEO);
    EXPECT_EQ(v.codec_kind, MP4_CODEC_AVC1);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 180);
    EXPECT_EQ(v.media_timescale, 1000u);
    EXPECT_EQ(v.param_sets.nal_length_size, 4u);
    EXPECT_EQ(v.param_sets.sps, std::vector<es_param_set_t>{k_sps});
    EXPECT_EQ(v.param_sets.pps, std::vector<es_param_set_t>{k_pps});
    // Both flags come on with the extra boxes of the avc1 entry. The HEVC track below has no such
    // box and keeps has_hdr_config false.
    EXPECT_TRUE(v.has_el_config);
    ASSERT_TRUE(v.has_hdr_config);
    EXPECT_EQ(v.hdr_config_size, 24u);
    lumo_config_t c{};
    // mp4_hdr_config turns the stored record into a lumo_config_t. Its values match the third,
    // fourth and eighth arguments passed to lumo() above: 9, 5 and 2.
    mp4_hdr_config(&v, &c);
    EXPECT_EQ(c.lm_profile, 9u);
    EXPECT_EQ(c.lm_level, 5u);
    EXPECT_EQ(c.lm_bl_signal_compatibility_id, 2u);

    const mp4_track_t& a = *p.tracks[1];
    EXPECT_EQ(a.handler_kind, MP4_HANDLER_AUDIO);
    EXPECT_EQ(a.codec_kind, MP4_CODEC_AAC);
    EXPECT_EQ(a.channelcount, 2);
    EXPECT_EQ(a.sample_size, 16);
    EXPECT_EQ(a.samplerate, 44100u);
    // The media timescale comes from the 44100 passed to track(), the same value as the entry's
    // sample rate.
    EXPECT_EQ(a.media_timescale, 44100u);
    // config_type keeps the four-character type of the configuration box and config keeps its
    // payload, which equals the esds fixture bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.config_type), 4), "esds");
    EXPECT_EQ(a.config, esds(asc(2, 4, 2)));

    const mp4_track_t& e = *p.tracks[2];
    EXPECT_EQ(e.codec_kind, MP4_CODEC_EC3);
    ASSERT_TRUE(e.has_dec3);
    EXPECT_EQ(e.dec3.data_rate, 384);
    // num_ind_sub is 0 while ind_sub[0] holds the one substream written, so the field counts the
    // substreams beyond the first.
    EXPECT_EQ(e.dec3.num_ind_sub, 0);
    EXPECT_EQ(e.dec3.ind_sub[0].bsid, 16);
    EXPECT_EQ(e.dec3.ind_sub[0].acmod, 7);
    EXPECT_EQ(e.dec3.ind_sub[0].lfeon, 1);
    EXPECT_EQ(e.dec3.flag_ec3_extension_type_a, 1);
    // The type_a extension and its complexity index of 16 come from the last two dec3() arguments.
    EXPECT_EQ(e.dec3.complexity_index_type_a, 16);

    const mp4_track_t& f = *p.tracks[3];
    EXPECT_EQ(f.codec_kind, MP4_CODEC_AC4);
    // The AC-4 track keeps its dac4 payload unchanged as raw bytes in config.
    EXPECT_EQ(f.config, (Bytes{0x20, 0xA4, 0x00}));

    const mp4_track_t& h = *p.tracks[4];
    EXPECT_EQ(h.track_ID, 7u);
    EXPECT_EQ(h.codec_kind, MP4_CODEC_HVC1);
    EXPECT_EQ(h.param_sets.vps, std::vector<es_param_set_t>{k_vps});
    EXPECT_EQ(h.param_sets.sps, std::vector<es_param_set_t>{k_hsps});
    EXPECT_EQ(h.param_sets.pps, std::vector<es_param_set_t>{k_hpps});
    EXPECT_FALSE(h.has_hdr_config);
}

// The codec and HDR kinds of each sample entry type, including protected
// entries whose "frma" names the original format.
struct kind_case_t {
    // Used as the generated test name, so it must stay letters, digits and underscores.
    const char* name;
    Bytes entry;
    int32_t codec_kind;
    int32_t hdr_kind;
};

// Builds an encv or enca entry whose sinf holds a frma naming the original format and a cenc schm.
// The entry carries no codec configuration box of its own.
Bytes protected_entry(const char* type, const char* original, bool visual)
{
    const Bytes sinf = box("sinf", box("frma", str(original)), box("schm", fullbox(0, 0), str("cenc"), u32(0x10000)));
    return visual ? video_entry(type, 64, 64, "", sinf) : audio_entry(type, 2, 16, 48000, sinf);
}

// A metx entry with six reserved bytes, data reference index 1, an empty content encoding, a
// namespace and the given schema location. The schema location decides whether the entry maps to
// MP4_CODEC_METX.
Bytes metx(const std::string& schema)
{
    return box("metx", zeros(6), u16(1), cstr(""), cstr("urn:ns"), cstr(schema));
}

std::vector<kind_case_t> kind_cases()
{
    const Bytes v = box("avcC", avcc({k_sps}, {k_pps}));
    // The lm* types take the codec of their plain counterpart plus an HDR kind, protected entries
    // take the kind of their frma format, and unknown types fall to MP4_CODEC_OTHER. Only the full
    // maker schema gives METX; its first 40 characters do not.
    return {
        {"avc1", video_entry("avc1", 64, 64, "", v), MP4_CODEC_AVC1, MP4_HDR_NONE},
        {"avc3", video_entry("avc3", 64, 64, "", v), MP4_CODEC_AVC3, MP4_HDR_NONE},
        {"lmav", video_entry("lmav", 64, 64, "", v), MP4_CODEC_AVC1, MP4_HDR_LMAV},
        {"lma1", video_entry("lma1", 64, 64, ""), MP4_CODEC_AVC1, MP4_HDR_LMA1},
        {"hvc1", video_entry("hvc1", 64, 64, ""), MP4_CODEC_HVC1, MP4_HDR_NONE},
        {"hev1", video_entry("hev1", 64, 64, ""), MP4_CODEC_HEV1, MP4_HDR_NONE},
        {"lmhe", video_entry("lmhe", 64, 64, ""), MP4_CODEC_HEV1, MP4_HDR_LMHE},
        {"lmh1", video_entry("lmh1", 64, 64, ""), MP4_CODEC_HVC1, MP4_HDR_LMH1},
        {"s263", video_entry("s263", 64, 64, "", box("d263", zeros(7))), MP4_CODEC_S263, MP4_HDR_NONE},
        {"mp4a", audio_entry("mp4a", 2, 16, 48000), MP4_CODEC_AAC, MP4_HDR_NONE},
        {"ac3", audio_entry("ac-3", 2, 16, 48000, box("dac3", zeros(3))), MP4_CODEC_AC3, MP4_HDR_NONE},
        {"ec3", audio_entry("ec-3", 2, 16, 48000), MP4_CODEC_EC3, MP4_HDR_NONE},
        {"ac4", audio_entry("ac-4", 2, 16, 48000), MP4_CODEC_AC4, MP4_HDR_NONE},
        {"mlpa", audio_entry("mlpa", 2, 16, 48000, box("dmlp", zeros(10))), MP4_CODEC_MLPA, MP4_HDR_NONE},
        {"encv_avc1", protected_entry("encv", "avc1", true), MP4_CODEC_AVC1, MP4_HDR_NONE},
        {"encv_lmhe", protected_entry("encv", "lmhe", true), MP4_CODEC_HEV1, MP4_HDR_LMHE},
        {"enca_mp4a", protected_entry("enca", "mp4a", false), MP4_CODEC_AAC, MP4_HDR_NONE},
        {"enca_ec3_takes_original_format", protected_entry("enca", "ec-3", false), MP4_CODEC_EC3, MP4_HDR_NONE},
        {"tx3g", box("tx3g", zeros(6), u16(1), zeros(40)), MP4_CODEC_TX3G, MP4_HDR_NONE},
        {"metx_maker_schema", metx(MP4_METX_SCHEMA), MP4_CODEC_METX, MP4_HDR_NONE},
        {"metx_other_schema", metx("http://example.com/other.xsd"), MP4_CODEC_OTHER, MP4_HDR_NONE},
        {"metx_cut_schema", metx(std::string(MP4_METX_SCHEMA).substr(0, 40)), MP4_CODEC_OTHER, MP4_HDR_NONE},
        {"unknown_vp09", video_entry("vp09", 64, 64, ""), MP4_CODEC_OTHER, MP4_HDR_NONE},
    };
}

class mp4_entry_kind_test : public ::testing::TestWithParam<kind_case_t> {};

TEST_P(mp4_entry_kind_test, codec_and_hdr_kind)
{
    const kind_case_t& c = GetParam();
    parsed_t r;
    // Every entry goes into a "vide" track, audio and text included, so the expected kinds show
    // that the entry type, not the handler, decides them.
    parse(init({track(1, "vide", c.entry)}), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(r.pres.p->tracks.size(), 1u);
    EXPECT_EQ(r.pres.p->tracks[0]->codec_kind, c.codec_kind);
    EXPECT_EQ(r.pres.p->tracks[0]->hdr_kind, c.hdr_kind);
}

// The lambda names each instance after its case, so a failure shows which entry type broke.
INSTANTIATE_TEST_SUITE_P(entries, mp4_entry_kind_test, ::testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same init section read twice keeps one track per track_ID.
TEST(mp4_box_reader_init, init_read_again_keeps_one_track_per_id)
{
    const Bytes file = init({track(1, "vide", video_entry("avc1", 64, 64, "")),
                             track(2, "soun", audio_entry("mp4a", 2, 16, 48000))});
    parsed_t r;
    // Concatenating the init section with itself presents each trak twice. The count of 2 shows
    // that a track_ID seen again adds no track.
    parse(cat(file, file), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(r.pres.p->tracks.size(), 2u);
    EXPECT_EQ(r.pres.p->tracks[0]->track_ID, 1u);
    EXPECT_EQ(r.pres.p->tracks[1]->track_ID, 2u);
}

// A QuickTime "meta" (no version and flags) and a 4-byte terminator at the
// end of "udta" are read past.
TEST(mp4_box_reader_init, quicktime_meta_and_stray_bytes)
{
    // This meta has no version-and-flags word before its hdlr, unlike meta_iso below, which starts
    // with fullbox(0, 0).
    const Bytes meta_qt = box("meta", box("hdlr", fullbox(0, 0), u32(0), str("mdta"), zeros(12), u8(0)),
                              box("ilst", box("\xA9nam", box("data", u32(1), u32(0), str("x")))));
    const Bytes meta_iso = box("meta", fullbox(0, 0), box("hdlr", fullbox(0, 0), u32(0), str("mdir"), zeros(13)),
                               box("ilst", box("----", box("mean", fullbox(0, 0), str("com.apple.iTunes")),
                                               box("name", fullbox(0, 0), str("tool")),
                                               box("data", u32(1), u32(0), str("y")))));
    // Each udta holds one ilst item, giving the two metadata items expected. The u32(0) after
    // meta_qt is the 4-byte terminator the reader must step over.
    const Bytes file = cat(ftyp("isom", 0, {"isom"}),
                           box("moov", mvhd(0, 600, 0), box("udta", meta_qt, u32(0)), box("udta", meta_iso),
                               track(1, "vide", video_entry("avc1", 64, 64, "")).second));
    parsed_t r;
    parse(file, &r);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.pres.p->metadata_items, 2u);
    EXPECT_EQ(r.pres.p->tracks.size(), 1u);
}

TEST(mp4_box_reader_init, maker_metadata_uuid_position)
{
    const Bytes uuid = uuid_box(str("VELR-METADATA-00"), zeros(10));
    const Bytes other = uuid_box(str("0123456789abcdef"), zeros(3));
    const Bytes head = ftyp("isom", 0, {"isom"});
    parsed_t r;
    parse(cat(head, other, uuid), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    // The first uuid has another extended type and is passed over. The expected position skips the
    // maker uuid's 8-byte header and 16-byte extended type, landing on its 10 payload bytes, which
    // metadata_size counts.
    EXPECT_EQ(r.pres.p->metadata_position, int64_t(head.size() + other.size() + 24));
    EXPECT_EQ(r.pres.p->metadata_size, 10u);
}

// ---------------------------------------------------------------------------
// Sample lookup

// A fragment after its init section: positions count from the "moof",
// a run without a data offset follows the one before.
TEST(mp4_box_reader_samples, track_runs_give_positions_sizes_times_and_sync)
{
    const Bytes head = init({track(1, "vide", video_entry("avc1", 64, 64, "")),
                             track(2, "soun", audio_entry("mp4a", 2, 16, 48000))});
    // Each run gives a track_ID, samples of payload, duration and composition offset, and a flag.
    // With true, only the video run's first sample is sync; with false, every audio sample is
    // sync, as the rows expect.
    const Bytes frag = fragment({run_t{1, {{Bytes(10, 1), 100, 200}, {Bytes(20, 2), 100, -100}, {Bytes(5, 3), 50, 0}},
                                       true},
                                 run_t{2, {{Bytes(7, 4), 1024, 0}, {Bytes(9, 5), 1024, 0}}, false}});
    parsed_t r;
    parse(cat(head, frag), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    mp4_track_t* v = r.pres.p->tracks[0].get();
    mp4_track_t* a = r.pres.p->tracks[1].get();
    ASSERT_EQ(mp4_sample_count(v), 3u);
    ASSERT_EQ(mp4_sample_count(a), 2u);
    // The moof starts right after the init section, and the run positions are counted from it.
    EXPECT_EQ(r.pres.p->moof_position, int64_t(head.size()));
    EXPECT_EQ(r.pres.p->sequence_number, 1u);
    // mdat payload: the video run, then the audio run.
    const uint64_t data = head.size() + frag.size() - 51;
    // The 51 subtracted above is the whole mdat payload, 10+20+5 video bytes then 7+9 audio bytes,
    // which ends the fragment. Positions step by each size, so the first audio sample is at
    // data+35, and video decode times add durations: 0, 100, 200.
    const struct {
        mp4_track_t* t;
        uint64_t i;
        uint64_t position;
        uint32_t size;
        uint64_t dts;
        int64_t cto;
        int32_t sync;
    } rows[] = {
        {v, 0, data, 10, 0, 200, 1},       {v, 1, data + 10, 20, 100, -100, 0}, {v, 2, data + 30, 5, 200, 0, 0},
        {a, 0, data + 35, 7, 0, 0, 1},     {a, 1, data + 42, 9, 1024, 0, 1},
    };
    // The samples are looked up by rising index within each track, and the check after the loop
    // goes back to index 0.
    for (const auto& row : rows) {
        const mp4_sample_info_t s = mp4_sample_info(row.t, row.i);
        EXPECT_TRUE(s.found) << row.i;
        EXPECT_EQ(s.position, row.position) << row.i;
        EXPECT_EQ(s.size, row.size) << row.i;
        EXPECT_EQ(s.decode_time, row.dts) << row.i;
        EXPECT_EQ(s.composition_offset, row.cto) << row.i;
        EXPECT_EQ(s.sync, row.sync) << row.i;
        EXPECT_EQ(s.sample_description_index, 1u) << row.i;
    }
    // Looking back restarts the walk and gives the same answer.
    EXPECT_EQ(mp4_sample_info(v, 0).position, data);
}

TEST(mp4_box_reader_samples, second_run_without_data_offset_follows_the_first)
{
    const Bytes head = init({track(1, "soun", audio_entry("mp4a", 2, 16, 48000))});
    // The tfhd flags 0x020000 and 0x10 count data from the moof start and give a default sample
    // size of 6. The first trun (0x1) has two samples at data offset 0; the second (0x200) has one
    // 4-byte sample and no data offset.
    const Bytes moof = box("moof", box("mfhd", fullbox(0, 0), u32(1)),
                           box("traf", box("tfhd", fullbox(0, 0x020000 | 0x10), u32(1), u32(6)),
                               box("trun", fullbox(0, 0x1), u32(2), u32(0)),
                               box("trun", fullbox(0, 0x200), u32(1), u32(4))));
    parsed_t r;
    // The mdat payload of 16 bytes is 6+6+4.
    parse(cat(head, moof, box("mdat", zeros(16))), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    mp4_track_t* t = r.pres.p->tracks[0].get();
    ASSERT_EQ(mp4_sample_count(t), 3u);
    const uint64_t moof_at = head.size();
    EXPECT_EQ(mp4_sample_info(t, 0).position, moof_at);
    EXPECT_EQ(mp4_sample_info(t, 0).size, 6u);  // tfhd default_sample_size
    EXPECT_EQ(mp4_sample_info(t, 1).position, moof_at + 6);
    // moof_at + 12 is where the first run's two 6-byte samples end, so the run without a data
    // offset continues there.
    EXPECT_EQ(mp4_sample_info(t, 2).position, moof_at + 12);
    EXPECT_EQ(mp4_sample_info(t, 2).size, 4u);
    // Two earlier samples of the trex default duration give 2048, which is 1024 each.
    EXPECT_EQ(mp4_sample_info(t, 2).decode_time, 2048u);  // trex default duration
}

// Sync samples of a track run from its sample flags (ISO/IEC 14496-12
// 8.8.3.1, sample_is_non_sync_sample): first_sample_flags, then per-sample
// flags, then the tfhd default, then the trex default (0 here: sync).
struct run_sync_case {
    const char* name;
    std::vector<uint32_t> tfhd_default;  // none or one default_sample_flags
    std::vector<uint32_t> first;         // none or one first_sample_flags
    std::vector<uint32_t> per_sample;    // none or one per sample
    std::vector<int32_t> sync;           // of the three samples
};

constexpr uint32_t k_sync_flags = 0x02000000;      // depends on no other sample
constexpr uint32_t k_non_sync_flags = 0x01010000;  // depends on others, non-sync

// The first-listed source that is present wins for each sample. In the last case, the third
// sample's own flags alone make it non-sync, with no default given.
const run_sync_case k_run_sync_cases[] = {
    {"defaults_of_zero_are_sync", {}, {}, {}, {1, 1, 1}},
    {"tfhd_default_non_sync", {k_non_sync_flags}, {}, {}, {0, 0, 0}},
    {"first_sample_sync_before_a_non_sync_default", {k_non_sync_flags}, {k_sync_flags}, {}, {1, 0, 0}},
    {"first_sample_non_sync_before_a_sync_default", {}, {k_non_sync_flags}, {}, {0, 1, 1}},
    {"per_sample_flags_over_the_default", {k_non_sync_flags}, {}, {k_sync_flags, k_non_sync_flags, k_sync_flags},
     {1, 0, 1}},
    {"sync_samples_before_the_first_non_sync_one", {}, {}, {k_sync_flags, k_sync_flags, k_non_sync_flags},
     {1, 1, 0}},
};

// GoogleTest calls this to print a parameter, so failures show the case name rather than a dump of
// its vectors.
void PrintTo(const run_sync_case& c, std::ostream* os)
{
    *os << c.name;
}

class mp4_box_reader_run_sync : public testing::TestWithParam<run_sync_case> {};

TEST_P(mp4_box_reader_run_sync, sample_flags_give_the_sync_samples)
{
    const run_sync_case& c = GetParam();
    const Bytes head = init({track(1, "vide", video_entry("avc1", 64, 64, ""))});
    Bytes default_flags;
    for (const uint32_t f : c.tfhd_default) {
        append(default_flags, u32(f));
    }
    Bytes first_and_samples;
    for (const uint32_t f : c.first) {
        append(first_and_samples, u32(f));
    }
    for (const uint32_t f : c.per_sample) {
        append(first_and_samples, u32(f));
    }
    // With 0x10 the tfhd carries a default sample size of 4. The flag 0x20 adds
    // default_sample_flags only when the case has one, so the box length matches its flags.
    const uint32_t tfhd_flags = 0x020000 | 0x10 | (c.tfhd_default.empty() ? 0 : 0x20);
    // 0x4 puts first_sample_flags ahead of the entries and 0x400 gives each sample a 4-byte flags
    // entry. The buffer was filled in that same order.
    const uint32_t trun_flags = (c.first.empty() ? 0 : 0x4) | (c.per_sample.empty() ? 0 : 0x400);
    const Bytes moof = box("moof", box("mfhd", fullbox(0, 0), u32(1)),
                           box("traf", box("tfhd", fullbox(0, tfhd_flags), u32(1), u32(4), default_flags),
                               box("trun", fullbox(0, trun_flags), u32(3), first_and_samples)));
    parsed_t r;
    // Three samples of the 4-byte default size fill the 12-byte mdat.
    parse(cat(head, moof, box("mdat", zeros(12))), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    mp4_track_t* t = r.pres.p->tracks[0].get();
    ASSERT_EQ(mp4_sample_count(t), 3u);
    std::vector<int32_t> sync;
    for (uint64_t i = 0; i < 3; ++i) {
        sync.push_back(mp4_sample_info(t, i).sync);
    }
    EXPECT_EQ(sync, c.sync);
}

INSTANTIATE_TEST_SUITE_P(flags, mp4_box_reader_run_sync, testing::ValuesIn(k_run_sync_cases),
                         [](const testing::TestParamInfo<run_sync_case>& info) { return info.param.name; });

// Plain tables: two chunks of 2 and 1 samples, a short stsz clamped to its
// last entry, composition offsets and sync samples.
TEST(mp4_box_reader_samples, plain_tables)
{
    // stts gives 2 samples of delta 10, then 1 of 30, so decode times are 0, 10, 20. ctts version
    // 1 gives -5, then 7 twice. stss marks only the third sample sync. stsc puts 2 samples with
    // description 1 in chunk 1 and 1 sample with description 2 in each later chunk. stsz lists 2
    // of its 3 sizes, so the third reuses 200. stco then gives positions 1000, 1100 and 5000.
    const Bytes stbl_boxes =
        cat(box("stts", fullbox(0, 0), u32(2), u32(2), u32(10), u32(1), u32(30)),
            box("ctts", fullbox(1, 0), u32(2), u32(1), u32(uint32_t(-5)), u32(2), u32(7)),
            box("stss", fullbox(0, 0), u32(1), u32(3)),
            box("stsc", fullbox(0, 0), u32(2), u32(1), u32(2), u32(1), u32(2), u32(1), u32(2)),
            box("stsz", fullbox(0, 0), u32(0), u32(3), u32(100), u32(200)),
            box("stco", fullbox(0, 0), u32(2), u32(1000), u32(5000)));
    const Bytes trak = box("trak", tkhd(0, 1, 7, 0, 0),
                           box("mdia", mdhd(1000, 0, 0), hdlr("soun"),
                               box("minf", box("stbl", stsd({audio_entry("mp4a", 2, 16, 48000)}), stbl_boxes))));
    parsed_t r;
    parse(cat(ftyp("isom", 0, {"isom"}), box("moov", mvhd(0, 1000, 0), trak)), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    mp4_track_t* t = r.pres.p->tracks[0].get();
    ASSERT_EQ(mp4_sample_count(t), 3u);
    const struct {
        uint64_t position;
        uint32_t size;
        uint64_t dts;
        int64_t cto;
        int32_t sync;
        uint32_t sdi;
    } rows[] = {{1000, 100, 0, -5, 0, 1}, {1100, 200, 10, 7, 0, 1}, {5000, 200, 20, 7, 1, 2}};
    for (uint64_t i = 0; i < 3; ++i) {
        const mp4_sample_info_t s = mp4_sample_info(t, i);
        EXPECT_TRUE(s.found) << i;
        EXPECT_EQ(s.position, rows[i].position) << i;
        EXPECT_EQ(s.size, rows[i].size) << i;
        EXPECT_EQ(s.decode_time, rows[i].dts) << i;
        EXPECT_EQ(s.composition_offset, rows[i].cto) << i;
        EXPECT_EQ(s.sync, rows[i].sync) << i;
        EXPECT_EQ(s.sample_description_index, rows[i].sdi) << i;
    }
    // A sample past the last chunk has no position.
    EXPECT_FALSE(mp4_sample_info(t, 3).found);
}

// ---------------------------------------------------------------------------
// Malformed input

struct bad_case_t {
    const char* name;
    Bytes file;
    const char* message;  // expected in the output
    // Together with range_length, the window passed to parse. Both at 0 read the whole file.
    int64_t range_offset = 0;
    uint32_t range_length = 0;
};

// track() returns a pair whose second member is the bare trak box, used here to pile up tracks or
// nest one inside another.
Bytes good_trak(uint32_t id)
{
    return track(id, "vide", video_entry("avc1", 64, 64, "")).second;
}

std::vector<bad_case_t> bad_cases()
{
    // The 20-byte ftyp (8-byte header, major brand, minor version, one compatible brand) puts a
    // following moov at offset 20 and its first child at 28, the offsets named in the messages.
    const Bytes head = ftyp("isom", 0, {"isom"});
    const Bytes init_one = init({track(1, "soun", audio_entry("mp4a", 2, 16, 48000))});
    Bytes many_traks;
    // 65 tracks, one more than the 64 the reader accepts.
    for (uint32_t i = 1; i <= 65; ++i) {
        append(many_traks, good_trak(i));
    }
    // The lambda is invoked at once. The trun flag 0x200 gives each sample a 4-byte size, and
    // 0x40000000 samples times 4 bytes is 2^32, beyond any 32-bit box size.
    const Bytes moof_with = [&](const Bytes& trun) {
        return cat(init_one, box("moof", box("traf", box("tfhd", fullbox(0, 0x020000), u32(1)), trun)));
    }(box("trun", fullbox(0, 0x200), u32(0x40000000), u32(10)));
    // With trun flags 0 each entry is empty, so the box size sets no limit on the count. The
    // refusal of 1000000000 samples must come from another bound.
    const Bytes empty_entries = cat(init_one, box("moof", box("traf", box("tfhd", fullbox(0, 0x020000), u32(1)),
                                                                  box("trun", fullbox(0, 0), u32(1000000000)))));
    Bytes hvcc_cut = hvcc({k_vps}, {k_hsps}, {k_hpps});
    // 23 bytes of hvcC header, 3 of array header and 2 of NAL length put the VPS at 28. Keeping 2
    // of its 4 bytes gives a 30-byte box and the (28 + 4) message.
    hvcc_cut.resize(23 + 3 + 2 + 2);
    Bytes avcc_cut = avcc({k_sps}, {k_pps});
    // The SPS starts at byte 8, after 6 header bytes and its 2-byte length. Cutting to 10 keeps 2
    // of its 5 bytes.
    avcc_cut.resize(10);
    // Size 1 announces a 64-bit size, but only 4 of its 8 bytes follow before the file ends.
    Bytes header_cut = cat(head, u32(1), str("moov"), u32(0));
    // Each message only has to appear somewhere in the output. tkhd at 36 and mdhd at 44 follow
    // from 8 bytes per enclosing box header after offset 20.
    return {
        {"child_overruns_parent", cat(head, box("moov", box_sized(100, "trak", zeros(8)))),
         "'trak' at offset 28 has an invalid size"},
        {"top_level_past_end_of_file", cat(head, box_sized(1000, "moov", zeros(20))), "'moov' at offset 20"},
        {"size_below_header", cat(head, box_sized(4, "moov")), "'moov' at offset 20 has an invalid size"},
        {"size64_near_2_64", cat(head, u32(1), str("moov"), u64(0xFFFFFFFFFFFFFFF0ull), zeros(8)),
         "'moov' at offset 20 has an invalid size"},
        {"nested_size64_near_2_64", cat(head, box("moov", u32(1), str("trak"), u64(~0ull), zeros(8))),
         "'trak' at offset 28 has an invalid size"},
        {"header_cut_at_end_of_file", header_cut, "has an invalid size"},
        {"uuid_without_extended_type", cat(head, box("uuid", zeros(8))), "'uuid' at offset 20"},
        {"stsd_without_entries", init({{1, trak(1, "soun", stsd({}))}}), "holds no sample entry"},
        {"trun_count_times_entry_size_exceeds_box", moof_with, "declares 1073741824 samples of 4 bytes each"},
        {"trun_more_samples_than_bytes", empty_entries, "to 1000000000 samples, more than the"},
        {"hvcc_array_overruns_box", init({track(1, "vide", video_entry("hvc1", 64, 64, "", box("hvcC", hvcc_cut)))}),
         "[SV]   : VPS offset + length (28 + 4) exceeds DSI size (30)\n"},
        {"avcc_sps_overruns_box", init({track(1, "vide", video_entry("avc1", 64, 64, "", box("avcC", avcc_cut)))}),
         "[SV]   : SPS offset + length (8 + 5) exceeds DSI size (10)\n"},
        {"avcc_shorter_than_its_header",
         init({track(1, "vide", video_entry("avc1", 64, 64, "", box("avcC", zeros(5))))}),
         "[SV]   : avcC too short (5 bytes)\n"},
        {"nesting_thousands_deep", cat(head, nested("moov", 5000)), "is nested deeper than 32 levels"},
        {"tkhd_version_2", cat(head, box("moov", box("trak", box("tkhd", fullbox(2, 0), zeros(80))))),
         "'tkhd' at offset 36 has a version other than 0 and 1"},
        {"mdhd_version_2", cat(head, box("moov", box("trak", box("mdia", box("mdhd", fullbox(2, 0), zeros(20)))))),
         "'mdhd' at offset 44 has a version other than 0 and 1"},
        {"sixty_five_tracks", cat(head, box("moov", many_traks)), "one track more than the 64"},
        {"trak_inside_trak", cat(head, box("moov", box("trak", good_trak(2)))), "lies inside another track"},
        {"audio_entry_cut", init({track(1, "soun", box("mp4a", zeros(20)))}), "shorter than an audio sample entry"},
        {"range_past_end_of_file", init_one, "lies outside", 10, 100000},
        {"range_offset_past_end_of_file", init_one, "lies outside", 1000000, 10},
    };
}

class mp4_bad_box_test : public ::testing::TestWithParam<bad_case_t> {};

TEST_P(mp4_bad_box_test, refused_with_result_1_and_a_message)
{
    const bad_case_t& c = GetParam();
    parsed_t r;
    parse(c.file, &r, c.range_offset, c.range_length);
    // Every refusal must also return 1; printing a message alone does not pass.
    EXPECT_EQ(r.code, 1);
    // On failure the whole output is printed, showing what the reader said instead.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(boxes, mp4_bad_box_test, ::testing::ValuesIn(bad_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A short table keeps the entries it has, whatever its count claims, and
// nothing is allocated for the claim.
TEST(mp4_box_reader_bad, tables_keep_the_entries_present)
{
    // Each count claims 0xFFFFFFFF entries, while the boxes hold only 2 sizes, 1 chunk offset, 1
    // stsc entry and 1 stts entry.
    const Bytes stbl_boxes = cat(box("stsz", fullbox(0, 0), u32(0), u32(0xFFFFFFFF), u32(7), u32(8)),
                                 box("stco", fullbox(0, 0), u32(0xFFFFFFFF), u32(40)),
                                 box("stsc", fullbox(0, 0), u32(0xFFFFFFFF), u32(1), u32(2), u32(1)),
                                 box("stts", fullbox(0, 0), u32(0xFFFFFFFF), u32(2), u32(5)));
    const Bytes trak = box("trak", tkhd(0, 1, 7, 0, 0),
                           box("mdia", mdhd(1000, 0, 0), hdlr("soun"),
                               box("minf", box("stbl", stsd({audio_entry("mp4a", 2, 16, 48000)}), stbl_boxes))));
    parsed_t r;
    parse(cat(ftyp("isom", 0, {"isom"}), box("moov", mvhd(0, 1000, 0), trak)), &r);
    ASSERT_EQ(r.code, 0) << r.out;
    const mp4_track_t& t = *r.pres.p->tracks[0];
    // The declared sample count is kept as written, even though only two sizes follow it.
    EXPECT_EQ(t.tables.sample_count, 0xFFFFFFFFu);
    EXPECT_EQ(t.tables.sizes.size(), 2u);
    EXPECT_EQ(t.tables.chunk_offsets.size(), 1u);
    EXPECT_EQ(t.tables.stsc.size(), 1u);
    EXPECT_EQ(t.tables.stts.size(), 1u);
}

// The EC3SpecificBox reports each reserved bit found set.
TEST(mp4_box_reader_bad, dec3_reserved_bits_are_reported)
{
    // The 3-bit reserved field after lfeon at 101b.
    const Bytes config = dec3(ec3_config_t{.data_rate = 96, .substreams = {{.acmod = 2, .reserved = 5}}});
    // A reserved value of 5 is 101b, two set bits, hence two identical error lines. A set reserved
    // bit prints a message but causes no refusal, so the result stays 0.
    parsed_t r;
    parse(init({track(1, "soun", audio_entry("ec-3", 2, 16, 48000, box("dec3", config)))}), &r);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "ERROR: Reserved field is not zero.\nERROR: Reserved field is not zero.\n");
}

}  // namespace
