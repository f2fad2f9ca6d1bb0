// The movie and track reports, the top-level box reports and the metadata
// writer, checked line by line.
#include "md_sink.h"
#include "mp4_fixtures.h"
#include "quillon_report.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace fx;

namespace {

// Captures standard output with verbosity 1 for the life of the object.
class Verbose {
public:
    // Saves the global verbosity and raises it to 1, then clears the logger's line state before
    // capture starts, so text left unfinished by earlier output does not change the first captured
    // line.
    Verbose()
    {
        saved_ = g_verbose_level;
        g_verbose_level = 1;
        logout_reset_line_state();
        ::testing::internal::CaptureStdout();
    }
    // Restores only the verbosity and does not end the capture, so each Verbose must have text()
    // called once before it goes out of scope; the failing-entry test calls v.text() just to drain
    // it.
    ~Verbose() { g_verbose_level = saved_; }
    // GetCapturedStdout ends the capture, so a second call without a new Verbose has nothing to
    // read.
    std::string text()
    {
        // Flushes first so that writes still sitting in stdout's buffer reach the captured stream
        // before it is read.
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

private:
    int32_t saved_;
};

// A demuxer over one top-level box kept alive by the fixture.
class BoxReport : public ::testing::Test {
protected:
    // Copies the box into the fixture, sizes and zeroes the demuxer's state and scratch memory,
    // then parses the whole buffer. A failed ASSERT here returns only from load, so the test
    // continues with dmx possibly still null.
    void load(const Bytes& b)
    {
        bytes = b;
        uint64_t state_size = 0;
        uint64_t scratch_size = 0;
        mp4d_demuxer_query_mem(&state_size, &scratch_size);
        // The byte sizes are rounded up to whole 64-bit words plus one, so a 20-byte request gets
        // 20 / 8 + 1 = 3 words, or 24 bytes. The trailing () zero-fills the array.
        state.reset(new uint64_t[state_size / 8 + 1]());
        scratch.reset(new uint64_t[scratch_size / 8 + 1]());
        ASSERT_EQ(mp4d_demuxer_init(&dmx, state.get(), scratch.get()), 0);
        uint64_t needed = 0;
        // Parses straight from bytes.data(), which is why the copy in bytes must outlive dmx.
        ASSERT_EQ(mp4d_demuxer_parse(dmx, bytes.data(), bytes.size(), 1, 0, &needed), 0);
    }
    Bytes bytes;
    std::unique_ptr<uint64_t[]> state;
    std::unique_ptr<uint64_t[]> scratch;
    mp4d_demuxer_t dmx = nullptr;
};

// ---------------------------------------------------------------------------
// Metadata writer

std::string write_metadata(const Bytes& box_bytes)
{
    // Fills an mp4d_metadata_t from the parsed atom header and renders it into an in-memory
    // stream. buf and len are only valid to read once the stream has been closed.
    mp4d_atom_t atom;
    EXPECT_EQ(mp4d_parse_atom_header(box_bytes.data(), box_bytes.size(), &atom), 0);
    mp4d_metadata_t md;
    MP4D_FOURCC_ASSIGN(md.type, atom.type);
    md.header_size = atom.header_size;
    md.size = atom.size;
    md.payload = atom.payload;
    char* buf = nullptr;
    size_t len = 0;
    // open_memstream owns and grows buf; it is freed here after the text has been copied out.
    FILE* out = open_memstream(&buf, &len);
    EXPECT_EQ(metadata_write(out, &md), 0);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

// Builds a "data" box whose payload is the value type, a zero word, and then the value bytes.
Bytes data_box(uint32_t type, const Bytes& value)
{
    return box("data", u32(type), u32(0), value);
}

TEST(MetadataWriter, ItemListAsXml)
{
    // Covers each value shape. The "----" item writes nothing, and the 24-bit rtng value gives an
    // item with no integer element. The 16-bit 0xFFFE is read as signed and gives -2. The 64-bit
    // disk value 0x100000000 gives 4294967296, and the type-13 cover art is written as hex.
    const Bytes ilst = box("ilst", box("\xa9nam", data_box(1, str("Velor & co"))), box("----", data_box(1, str("x"))),
                           box("tmpo", data_box(21, u16(0xFFFE))), box("cpil", data_box(21, u8(1))),
                           box("trkn", data_box(21, u32(7))), box("disk", data_box(21, u64(0x100000000ull))),
                           box("rtng", data_box(21, u24(1))), box("covr", data_box(13, cat(u8(0xFF), u8(0xD8)))));
    EXPECT_EQ(write_metadata(ilst),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<mp4d_itunes_metadata>\n"
              "<mp4d_itunes_metadata_item type=\"Song Name\">\n"
              "<string><![CDATA[Velor & co]]></string>\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Beats Per Minute\">\n"
              "<integer size=\"16\">-2</integer>\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Disc Compilation\">\n"
              "<integer size=\"8\">1</integer>\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Track Number\">\n"
              "<integer size=\"32\">7</integer>\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Disc Number\">\n"
              "<integer size=\"64\">4294967296</integer>\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Content Rating\">\n"
              "</mp4d_itunes_metadata_item>\n"
              "<mp4d_itunes_metadata_item type=\"Cover Art\">\n"
              "<data format=\"13\">ffd8</data format>\n"
              "</mp4d_itunes_metadata_item>\n"
              "</mp4d_itunes_metadata>\n");
}

TEST(MetadataWriter, XmlAndAudioInformation)
{
    // The xml box's text is written up to its NUL byte, so "tail" is dropped. A payload too short
    // for the full-box header writes nothing.
    EXPECT_EQ(write_metadata(box("xml ", fullbox(0, 0), str("<a>b</a>"), u8(0), str("tail"))), "<a>b</a>");
    EXPECT_EQ(write_metadata(box("xml ", u16(0))), "");
    // For version 0, 0xFFFFFFFF comes out as a signed profile_version of -1 and is followed by the
    // APID. A version 1 box stops after version and flags.
    EXPECT_EQ(write_metadata(box("ainf", fullbox(0, 3), u32(0xFFFFFFFF), str("vlr.apid"))),
              "ainf: version = 0\nainf: flags = 3\nainf: profile_version = -1\nainf: APID = 'vlr.apid'\n");
    EXPECT_EQ(write_metadata(box("ainf", fullbox(1, 0), u32(5))), "ainf: version = 1\nainf: flags = 0\n");
    // A short box is written as far as it goes.
    EXPECT_EQ(write_metadata(box("data", u16(1))), "<data format=\"4294967295\"></data format>\n");
    // A null stream and a null record give -1 rather than writing anything.
    EXPECT_EQ(metadata_write(nullptr, nullptr), -1);
}

TEST(MetadataWriter, Id3v2DumpLines)
{
    std::vector<unsigned char> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x0A, 'T', 'I', 'T', '2', 0x7F, 0x80,
                                        'a', 'b', 0x1F, 'z'};
    // The tag record is the bytes, their count, and a packed language code. Three 5-bit letters
    // each plus 0x60 give 5, 14, 7, which is e, n, g.
    mp4d_id3v2_tag_t tag{bytes.data(), bytes.size(), 0x15C7};  // "eng"
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    md_write_id32(&tag, out);
    std::fclose(out);
    const std::string text(buf, len);
    std::free(buf);
    // Each dump line holds up to 16 bytes as "hh " groups, so it is 48 characters wide, followed
    // by two spaces and an ASCII column. A short line is padded to that width: 4 bytes take 12
    // characters plus 36 spaces. In the ASCII column, 0x80 and 0x1F show as '.', while 0x7F passes
    // through.
    EXPECT_EQ(text,
              "<mp4d_id3v2_metadata_tag language=\"eng\">\n"
              "49 44 33 04 00 00 00 00 00 0a 54 49 54 32 7f 80   ID3.......TIT2\x7f.\n"
              "61 62 1f 7a " + std::string(36, ' ') + "  ab.z\n"
              "</mp4d_id3v2_metadata_tag>\n");
}

// ---------------------------------------------------------------------------
// Top-level box reports

TEST_F(BoxReport, ProgressiveDownloadInterAndExtrapolation)
{
    // The entries are (1000 B/s, 10 s) and (2000 B/s, 4 s), and the empty items in the rate list
    // are skipped. At 1500 B/s the delay is interpolated as 10 + 500 * (4 - 10) / 1000 = 7. At
    // 3000 B/s the line gives a negative delay, which is printed as 0.000.
    load(box("pdin", fullbox(0, 0), u32(1000), u32(10), u32(2000), u32(4)));
    Verbose v;
    EXPECT_EQ(pdin_report(dmx, "1500,,3000,"), 0);
    EXPECT_EQ(v.text(),
              "[DEMUX]: pdin: requesting pdin pair for rate = 1500\n"
              "[DEMUX]:       lower entry: rate = 1000 bytes/s, initial_delay = 10 s\n"
              "[DEMUX]:       upper entry: rate = 2000 bytes/s, initial_delay = 4 s\n"
              "[DEMUX]:       interpolated at rate = 1500 bytes/s, initial_delay = 7.000 s\n"
              "[DEMUX]: pdin: requesting pdin pair for rate = 3000\n"
              "[DEMUX]:       lower entry: rate = 1000 bytes/s, initial_delay = 10 s\n"
              "[DEMUX]:       upper entry: rate = 2000 bytes/s, initial_delay = 4 s\n"
              "[DEMUX]:       extrapolated at rate = 3000 bytes/s, initial_delay = 0.000 s\n");
}

TEST_F(BoxReport, ProgressiveDownloadWithoutEntries)
{
    // With no entries there is no lower entry, and the upper entry is reported with the largest
    // 32-bit rate and a zero delay.
    load(box("pdin", fullbox(0, 0)));
    Verbose v;
    EXPECT_EQ(pdin_report(dmx, "0"), 0);
    EXPECT_EQ(v.text(),
              "[DEMUX]: pdin: requesting pdin pair for rate = 0\n"
              "[DEMUX]:       no lower entry found\n"
              "[DEMUX]:       upper entry: rate = 4294967295 bytes/s, initial_delay = 0 s\n");
}

TEST_F(BoxReport, ProgressiveDownloadBadRateList)
{
    // stderr capture starts before Verbose starts stdout capture, so each stream is read back on
    // its own. A rate list that does not parse returns 1.
    load(box("pdin", fullbox(0, 0), u32(1000), u32(10)));
    ::testing::internal::CaptureStderr();
    Verbose v;
    EXPECT_EQ(pdin_report(dmx, "1000,x5"), 1);
    const std::string out = v.text();
    EXPECT_NE(out.find("[DEMUX]: ERROR: Could not parse list of progressive download rates: 1000,x5\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(": next > pdin_rates\n"), std::string::npos);
}

TEST_F(BoxReport, BaseLocationFields)
{
    // The base location is padded with zeros to 256 bytes, followed by a 256-byte run of 'p'. The
    // expected output shows 255 of those 'p' bytes and an empty reserved field even though "r"
    // follows.
    load(box("bloc", fullbox(0, 0), str("http://a/"), zeros(256 - 9), std::vector<uint8_t>(256, 'p'), str("r")));
    Verbose v;
    EXPECT_EQ(bloc_report(dmx), 0);
    EXPECT_EQ(v.text(), "[DEMUX]: bloc: base_location = http://a/\n[DEMUX]: bloc: purchase_location = " +
                            std::string(255, 'p') + "\n[DEMUX]: bloc: reserved = \n");
}

// Wraps the children in a meta full box whose hdlr names the handler type and has an empty name.
Bytes meta(const char* handler, const Bytes& children)
{
    return box("meta", fullbox(0, 0), hdlr(handler, ""), children);
}

TEST_F(BoxReport, MovieBoxListsId3TagsThenMetadata)
{
    // Each ID32 payload is a 16-bit language followed by the tag bytes, so the reported sizes are
    // 5 and 3. 0x2A0E unpacks to 10, 16, 14, which is j, p, n.
    const Bytes tag0 = box("ID32", fullbox(0, 0), u16(0x15C7), str("ID3"), u8(4), u8(0));
    const Bytes tag1 = box("ID32", fullbox(0, 0), u16(0x2A0E), str("ID3"));
    const Bytes udta = box("udta", meta("mdir", box("ilst", box("\xa9too", data_box(1, str("enc"))))));
    // Both ID3 tags from the ID32 meta are reported, in order, before the mdir item list found
    // under udta.
    load(box("moov", mvhd(0, 1000, 1), meta("ID32", cat(tag0, tag1)), udta));
    Verbose v;
    EXPECT_EQ(moov_report(dmx, "", nullptr), 0);
    EXPECT_EQ(v.text(),
              "[DEMUX]: ID3v2 tag 0: size = 5\n"
              "[DEMUX]: ID3v2 tag 0: language = 'eng'\n"
              "<mp4d_id3v2_metadata_tag language=\"eng\">\n"
              "49 44 33 04 00 " + std::string(33, ' ') + "  ID3..\n"
              "</mp4d_id3v2_metadata_tag>\n"
              "[DEMUX]: ID3v2 tag 1: size = 3\n"
              "[DEMUX]: ID3v2 tag 1: language = 'jpn'\n"
              "<mp4d_id3v2_metadata_tag language=\"jpn\">\n"
              "49 44 33 " + std::string(39, ' ') + "  ID3\n"
              "</mp4d_id3v2_metadata_tag>\n"
              "[DEMUX]: found metadata of type 'mdir'\n"
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<mp4d_itunes_metadata>\n"
              "<mp4d_itunes_metadata_item type=\"Encoding Tool\">\n"
              "<string><![CDATA[enc]]></string>\n"
              "</mp4d_itunes_metadata_item>\n"
              "</mp4d_itunes_metadata>\n");
}

TEST_F(BoxReport, MetadataOfTopLevelMetaBox)
{
    // The top-level meta box's xml payload is passed through unchanged after the "found metadata"
    // line.
    load(meta("cfmd", box("xml ", fullbox(0, 0), str("<cfmd/>\n"))));
    Verbose v;
    EXPECT_EQ(handle_metadata(dmx), 0);
    EXPECT_EQ(v.text(), "[DEMUX]: found metadata of type 'cfmd'\n<cfmd/>\n");
}

// ---------------------------------------------------------------------------
// Movie and track reports, over a movie whose records the test chooses

struct fake_movie_t : movie_t {
    // The records returned by the three callbacks. Tests edit them after fake() and before they
    // report.
    mp4d_movie_info_t movie_info{};
    mp4d_stream_info_t stream_info{};
    std::vector<mp4d_sampleentry_t> entries;
    // Zero never matches, because fake_entry receives 1-based indices. Any index past the end of
    // entries makes at() throw.
    int fail_entry = 0;  // 1-based entry whose query fails with 9
};

int fake_info(movie_t* m, mp4d_movie_info_t* info)
{
    *info = static_cast<fake_movie_t*>(m)->movie_info;
    return 0;
}

// Ignores which stream is asked for and always names it "audio_eng".
int fake_stream(movie_t* m, uint32_t, uint32_t, mp4d_stream_info_t* info, movie_string_t* name)
{
    *info = static_cast<fake_movie_t*>(m)->stream_info;
    *name = string_dup("audio_eng");
    return 0;
}

// Maps the 1-based k onto entries, so the report's "Sample entry #0" reads entries[0].
int fake_entry(movie_t* m, uint32_t, uint32_t, uint32_t k, mp4d_sampleentry_t* se)
{
    auto* f = static_cast<fake_movie_t*>(m);
    if (static_cast<int>(k) == f->fail_entry) {
        return 9;
    }
    *se = f->entries.at(k - 1);
    return 0;
}

// Builds a movie of 2 streams with a 90000 time scale and a 60 s duration, wired to the fake
// callbacks. Its stream has track 3, 96000 ticks at 48000 per second (2 s) and language 0x15C7,
// which prints as 5575.
std::unique_ptr<fake_movie_t> fake(const char* hdlr, const char* codec, uint32_t flags)
{
    auto m = std::make_unique<fake_movie_t>();
    m->get_movie_info = fake_info;
    m->get_stream_info = fake_stream;
    m->get_sampleentry = fake_entry;
    m->movie_info = {2, 90000, 5400000};
    m->stream_info.track_id = 3;
    m->stream_info.flags = flags;
    m->stream_info.time_scale = 48000;
    m->stream_info.duration = 96000;
    m->stream_info.language = 0x15C7;
    MP4D_FOURCC_ASSIGN(m->stream_info.hdlr, hdlr);
    MP4D_FOURCC_ASSIGN(m->stream_info.codec, codec);
    // The width and height are 16.16 fixed point and are printed raw: 1280 << 16 = 83886080 and
    // 720 << 16 = 47185920.
    m->stream_info.width = 1280u << 16;
    m->stream_info.height = 720u << 16;
    return m;
}

// The movie report is printed even at verbosity 0. The verbosity is restored before the captured
// text is compared.
TEST(MovieReport, AlwaysPrinted)
{
    auto m = fake("soun", "mp4a", 7);
    const int32_t saved = g_verbose_level;
    g_verbose_level = 0;
    logout_reset_line_state();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(movie_report(m.get()), 0);
    g_verbose_level = saved;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: ======================================== Movie Info "
              "========================================\n"
              "[DEMUX]: moov: duration = (5400000 / 90000) s\n"
              "[DEMUX]:       num streams = 2\n");
}

TEST(TrackReport, AudioEntriesAndFlags)
{
    // Flags 3 print as "enabled in_movie", and the dec3 bytes are printed as one hex run.
    auto m = fake("soun", "ec-3", 3);
    mp4d_sampleentry_t se{};
    se.data_reference_index = 1;
    se.channelcount_width = 6;
    se.samplerate_depth = 48000;
    static const unsigned char dec3[] = {0x06, 0x00, 0x20, 0x0f, 0x00};
    MP4D_FOURCC_ASSIGN(se.dsi_type, "dec3");
    se.dsi = dec3;
    se.dsi_size = sizeof(dec3);
    m->stream_info.num_sample_descriptions = 1;
    m->entries = {se};
    Verbose v;
    mp4d_stream_info_t info;
    bool skip = true;
    // skip starts true, and the report clears it for this ec-3 audio track.
    EXPECT_EQ(track_report(m.get(), 0, 0, &info, &skip), 0);
    EXPECT_FALSE(skip);
    EXPECT_EQ(v.text(),
              "[DEMUX]: track_ID 3: flags = 0x3 (enabled in_movie )\n"
              "[DEMUX]: track_ID 3: time_scale = 48000 / s\n"
              "[DEMUX]: track_ID 3: media_dur = 96000\n"
              "[DEMUX]: track_ID 3: media_lang = 5575\n"
              "[DEMUX]: track_ID 3: hdlr = soun\n"
              "[DEMUX]: track_ID 3: codec = ec-3\n"
              "[DEMUX]: track_ID 3: num_dsi = 1\n"
              "[DEMUX]: track_ID 3: tkhd_width = 83886080\n"
              "[DEMUX]: track_ID 3: tkhd_height = 47185920\n"
              "[DEMUX]:     Sample entry #0: data_reference_index = 1\n"
              "[DEMUX]:     Sample entry #0: channelcount = 6\n"
              "[DEMUX]:     Sample entry #0: samplerate = 48000\n"
              "[DEMUX]:     Sample entry #0: dsi_type = dec3\n"
              "[DEMUX]:     Sample entry #0: dsi = 0600200f00\n");
}

TEST(TrackReport, DisabledProtectedVideo)
{
    auto m = fake("vide", "encv", 0);
    // A zero track_ID makes the report print the stream name line first.
    m->stream_info.track_id = 0;  // streaming movies name their streams
    mp4d_sampleentry_t se{};
    se.data_reference_index = 1;
    se.channelcount_width = 1280;
    se.samplesize_height = 720;
    std::strcpy(se.compressorname, "x264");
    // A nonzero flags_aspect is reported as par_present, followed by the two spacing values.
    se.flags_aspect = 1;
    se.version_hspacing = 4;
    se.vspacing = 3;
    MP4D_FOURCC_ASSIGN(se.original_format, "avc1");
    // A protected entry in a video track prints method, IV size and the 16-byte key ID as 32 hex
    // digits from a0 to af.
    se.crypt_info.default_isProtected = 1;
    se.crypt_info.default_IV_size = 8;
    for (int i = 0; i < 16; ++i) {
        se.crypt_info.default_KID[i] = static_cast<unsigned char>(0xA0 + i);
    }
    m->stream_info.num_sample_descriptions = 1;
    m->entries = {se};
    Verbose v;
    mp4d_stream_info_t info;
    bool skip = true;
    EXPECT_EQ(track_report(m.get(), 0, 500000, &info, &skip), 0);
    // The report prints the protected codec encv, but it fills info with the original format.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.codec), 4), "avc1") << "validated as the clear codec";
    EXPECT_EQ(v.text(),
              "[DEMUX]: track_ID 0: name = 'audio_eng'\n"
              "[DEMUX]: track_ID 0: flags = 0x0 (  )\n"
              "[DEMUX]: track_ID 0: time_scale = 48000 / s\n"
              "[DEMUX]: track_ID 0: media_dur = 96000\n"
              "[DEMUX]: track_ID 0: media_lang = 5575\n"
              "[DEMUX]: track_ID 0: hdlr = vide\n"
              "[DEMUX]: track_ID 0: codec = encv\n"
              "[DEMUX]: track_ID 0: num_dsi = 1\n"
              "[DEMUX]: track_ID 0: tkhd_width = 83886080\n"
              "[DEMUX]: track_ID 0: tkhd_height = 47185920\n"
              "[DEMUX]: Warning: stream track is disabled!\n"
              "[DEMUX]:     Sample entry #0: data_reference_index = 1\n"
              "[DEMUX]:     Sample entry #0: width = 1280\n"
              "[DEMUX]:     Sample entry #0: height = 720\n"
              "[DEMUX]:     Sample entry #0: compressorname = x264\n"
              "[DEMUX]:     Sample entry #0: par_present = 1\n"
              "[DEMUX]:     Sample entry #0: par_hspacing = 4\n"
              "[DEMUX]:     Sample entry #0: par_vspacing = 3\n"
              "[DEMUX]:     Sample entry #0: crypt.method = 1\n"
              "[DEMUX]:     Sample entry #0: crypt.iv_size = 8\n"
              "[DEMUX]:     Sample entry #0: crypt.key_id = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n");
}

TEST(TrackReport, UnknownHandlerSkippedCodecsAndFailures)
{
    // A subtitle handler prints "Unknown handler", and protection is not reported for it.
    auto subt = fake("subt", "stpp", 1);
    mp4d_sampleentry_t se{};
    se.crypt_info.default_isProtected = 1;  // protected, but not audio or video
    subt->stream_info.num_sample_descriptions = 1;
    subt->entries = {se};
    mp4d_stream_info_t info;
    bool skip = false;
    {
        Verbose v;
        EXPECT_EQ(track_report(subt.get(), 0, 0, &info, &skip), 0);
        const std::string out = v.text();
        EXPECT_NE(out.find("[DEMUX]:     Unknown handler subt\n"), std::string::npos);
        EXPECT_EQ(out.find("crypt"), std::string::npos);
    }
    // fail_entry = 1 would make any entry query return 9, so a 0 status together with skip shows
    // that raw video entries are never read.
    auto raw = fake("vide", "raw ", 1);
    raw->stream_info.num_sample_descriptions = 1;
    raw->fail_entry = 1;  // must not be read at all
    {
        Verbose v;
        EXPECT_EQ(track_report(raw.get(), 0, 0, &info, &skip), 0);
        EXPECT_TRUE(skip);
        EXPECT_EQ(v.text().find("Sample entry"), std::string::npos);
    }
    // The second of two entries fails with 9, and track_report returns that status unchanged.
    auto failing = fake("soun", "mp4a", 1);
    failing->stream_info.num_sample_descriptions = 2;
    failing->entries = {se, se};
    failing->fail_entry = 2;
    {
        Verbose v;
        EXPECT_EQ(track_report(failing.get(), 0, 0, &info, &skip), 9);
        v.text();
    }
    // Without --verbose the track report prints nothing.
    const int32_t saved = g_verbose_level;
    // At verbosity 0 nothing is captured, and the level is restored after the check.
    g_verbose_level = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(track_report(subt.get(), 0, 0, &info, &skip), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    g_verbose_level = saved;
}

TEST(Descriptor, SchemeAndValue)
{
    Verbose v;
    print_descriptor("urn:mpeg:dash:role:2011", "main");
    print_descriptor("urn:x", nullptr);
    print_descriptor(nullptr, "ignored");
    EXPECT_EQ(v.text(), "[DEMUX]: main (scheme: 'urn:mpeg:dash:role:2011')<none> (scheme: 'urn:x')<none>");
    logout_reset_line_state();
}

}  // namespace
