// The Smooth Streaming client manifest reader: movie, stream and sample
// entry answers built from the manifest attributes, hex CodecPrivateData,
// Language packing, bit rates, protection, fragment lookup by index and by
// time with Url substitution; every failure message on a manifest written
// to trigger it; claimed counts beyond the document; and the third-party
// manifests of androidx-media.
#include "manifest_reader.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr call manifest_reader_destroy on every exit from a test, including the early
// return of a failed ASSERT, so no reader outlives its test.
struct reader_deleter {
    void operator()(manifest_reader_t* r) const { manifest_reader_destroy(r); }
};
using reader_ptr = std::unique_ptr<manifest_reader_t, reader_deleter>;

// A manifest written to a scratch file, removed with the object.
struct manifest_file {
    // The name joins the process id and a counter that goes up on each construction. Two manifests
    // in one test, such as f and g in MovieInfoDefaultsTheTimeScale, and test processes running
    // side by side therefore get different paths.
    explicit manifest_file(const std::string& text)
    {
        static int counter = 0;
        path = (fs::temp_directory_path() /
                ("vlr_ismc_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".ismc"))
                   .string();
        // Binary mode writes the text byte for byte, so the raw bytes in the language cases reach
        // the reader unchanged. The unnamed ofstream is closed when the statement ends, so the
        // file is complete before any reader opens it.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // Tests declare the manifest_file before the reader_ptr, so the reader is destroyed first and
    // the file is removed only after the reader is done with it.
    ~manifest_file() { std::remove(path.c_str()); }
    std::string path;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return a value from a non-void
// function. A failed open therefore hands back a null reader_ptr, and tests that go on to use it
// check it with ASSERT_NE.
reader_ptr open_reader(const std::string& path)
{
    manifest_reader_t* r = nullptr;
    // The path is streamed into the failure message so a failing open names the manifest it was
    // given.
    EXPECT_EQ(manifest_reader_new(&r, path.c_str()), 0) << path;
    return reader_ptr(r);
}

// The reader's error text ("[DEMUX]: ERROR: ...") goes to standard output and the failed check's
// text goes to standard error, so both streams are kept beside the return code.
struct captured {
    int result;
    std::string out;
    std::string err;
};

// Both streams are redirected before the call and read back after it, so everything the call
// prints ends up in the result and not in the test log.
captured capture(const std::function<int()>& call)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = call();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {result, out, err};
}

// A whole manifest: root attributes and the streams inside.
std::string ssm(const std::string& streams, const std::string& root_attrs = "Duration='100'")
{
    // MajorVersion='2' is fixed. The default root attributes carry only Duration because
    // get_movie_info requires it; the duration_missing case passes "" to drop it.
    return "<?xml version='1.0'?><SmoothStreamingMedia MajorVersion='2' MinorVersion='0' " + root_attrs + ">" +
           streams + "</SmoothStreamingMedia>";
}

// The mixed case in '0A1b' makes the hex parser accept both cases; VideoSampleEntry expects the
// bytes 0x0A and 0x1B.
const std::string k_video_ql =
    "<QualityLevel Index='0' Bitrate='800' FourCC='H264' MaxWidth='64' MaxHeight='48' CodecPrivateData='0A1b'/>";
// It carries every attribute the audio sample entry reads. PacketSize='4' comes back as vspacing
// and Bitrate='96' in the first four bytes of compressorname.
const std::string k_audio_ql =
    "<QualityLevel Index='0' Bitrate='96' FourCC='AACL' SamplingRate='48000' Channels='2' BitsPerSample='16' "
    "PacketSize='4' AudioTag='255' CodecPrivateData='1190'/>";

// By default there are three chunks of d=20 starting at t=0, so the fragments start at 0, 20 and
// 40. The Url uses the "{start time}" spelling with a space.
std::string video_stream(const std::string& body = k_video_ql + "<c t='0' d='20'/><c d='20'/><c d='20'/>",
                         const std::string& attrs = "Type='video' Name='video' QualityLevels='1' "
                                                    "Url='QualityLevels({bitrate})/Fragments(video={start time})'")
{
    // The attrs replace the whole default set, so a failure case can leave out Name, QualityLevels
    // or Url just by not writing them.
    return "<StreamIndex " + attrs + ">" + body + "</StreamIndex>";
}

// These two chunks have no t, and the first one is taken to start at 0:
// ActiveStreamSwitchKeepsTheCounter gets audio_eng=10 for the second. This Url uses the
// "{start_time}" spelling with an underscore.
std::string audio_stream(const std::string& body = k_audio_ql + "<c d='10'/><c d='10'/>",
                         const std::string& attrs = "Type='audio' Name='audio_eng' Language='eng' QualityLevels='1' "
                                                    "Url='QualityLevels({bitrate})/Fragments(audio_eng={start_time})'")
{
    return "<StreamIndex " + attrs + ">" + body + "</StreamIndex>";
}

// Copies all four bytes, NULs included, so an all-zero code compares equal to std::string(4, '\0')
// and not to "".
std::string fourcc(const mp4d_fourcc_t& f)
{
    return std::string(reinterpret_cast<const char*>(f), 4);
}

// Every fragment URL segment_next hands out, up to max.
std::vector<std::string> all_urls(manifest_reader_t* r, size_t max = 100)
{
    // Stops at the first nonzero result. Only 2, the end of the fragment list, counts as normal.
    // max bounds the loop in case the reader never reports an end.
    std::vector<std::string> urls;
    for (size_t i = 0; i < max; ++i) {
        manifest_string_t url;
        const int err = manifest_reader_segment_next(r, &url);
        if (err != 0) {
            EXPECT_EQ(err, 2);
            break;
        }
        // The text is copied out because url is a new object on each pass of the loop.
        urls.emplace_back(url.get());
    }
    return urls;
}

// ---------------------------------------------------------------------------
// Answers of a well-formed manifest.

TEST(ManifestReader, MovieInfoDefaultsTheTimeScale)
{
    // There is no TimeScale on the root, so movie info falls back to 10000000. num_tracks is 2
    // because there are two StreamIndex elements.
    manifest_file f(ssm(video_stream() + audio_stream(), "Duration='22000000'"));
    reader_ptr r = open_reader(f.path);
    mp4d_movie_info_t mi{};
    ASSERT_EQ(manifest_reader_get_movie_info(r.get(), &mi), 0);
    EXPECT_EQ(mi.time_scale, 10000000u);
    EXPECT_EQ(mi.duration, 22000000u);
    EXPECT_EQ(mi.num_tracks, 2u);

    // An explicit root TimeScale replaces the default and, as checked below, also reaches streams
    // that have no TimeScale of their own.
    manifest_file g(ssm(video_stream(), "Duration='9' TimeScale='90000'"));
    reader_ptr r2 = open_reader(g.path);
    ASSERT_EQ(manifest_reader_get_movie_info(r2.get(), &mi), 0);
    EXPECT_EQ(mi.time_scale, 90000u);
    // Streams without their own TimeScale take the presentation's.
    mp4d_stream_info_t si{};
    // Bit rate 0 means the stream's first level; the answer here does not depend on a particular
    // level.
    ASSERT_EQ(manifest_reader_get_stream_info(r2.get(), 0, 0, &si, nullptr), 0);
    EXPECT_EQ(si.time_scale, 90000u);
}

TEST(ManifestReader, StreamInfoFromStreamAndQualityLevel)
{
    // It has an empty CodecPrivateData and no Index attribute. It is found by its Bitrate, 400,
    // not by its position.
    const std::string second_ql =
        "<QualityLevel Index='1' Bitrate='400' FourCC='AVC1' MaxWidth='32' MaxHeight='24' CodecPrivateData=''/>";
    // This stream has no Name and no Language but its own TimeScale='1000', so its name, language
    // and time scale all come from fallbacks or the stream itself.
    manifest_file f(ssm(video_stream(k_video_ql + second_ql + "<c d='1'/>",
                                     "Type='video' QualityLevels='2' TimeScale='1000' Url='x'") +
                        audio_stream()));
    reader_ptr r = open_reader(f.path);
    mp4d_stream_info_t si{};
    manifest_string_t name;
    // Bit rate 400 selects the second level, so codec AVC1 and the 32x24 size below come from it
    // and not from k_video_ql.
    ASSERT_EQ(manifest_reader_get_stream_info(r.get(), 0, 400, &si, &name), 0);
    EXPECT_STREQ(name.get(), "video");  // no Name: the Type is the key
    EXPECT_EQ(si.track_id, 0u);
    EXPECT_EQ(si.flags, 7u);
    EXPECT_EQ(si.num_sample_descriptions, 1u);
    EXPECT_EQ(si.time_scale, 1000u);
    // The stream gives no duration of its own, so 0 is expected here even though the root has
    // Duration='100'.
    EXPECT_EQ(si.duration, 0u);
    EXPECT_EQ(fourcc(si.hdlr), "vide");
    EXPECT_EQ(fourcc(si.codec), "AVC1");
    EXPECT_EQ(si.width, 32u);
    EXPECT_EQ(si.height, 24u);
    // "und" packed: 'u' 0x75, 'n' 0x6E, 'd' 0x64.
    EXPECT_EQ(si.language, ((0x75 - 0x60) << 10) | ((0x6E - 0x60) << 5) | (0x64 - 0x60));
    // Bit rate 0 takes the first level.
    ASSERT_EQ(manifest_reader_get_stream_info(r.get(), 0, 0, &si, &name), 0);
    // H264 is the first level's FourCC, which confirms that bit rate 0 picked the first level in
    // document order.
    EXPECT_EQ(fourcc(si.codec), "H264");
    // A bit rate no level has fails without a further message.
    const captured c = capture([&] { return manifest_reader_get_stream_info(r.get(), 0, 123, &si, &name); });
    // A bit rate that no level has gives result 1, the same code used by the failures that print a
    // message.
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.out, "");

    // The audio stream is index 1, in document order; 96 is the Bitrate of k_audio_ql.
    ASSERT_EQ(manifest_reader_get_stream_info(r.get(), 1, 96, &si, &name), 0);
    EXPECT_STREQ(name.get(), "audio_eng");
    EXPECT_EQ(fourcc(si.hdlr), "soun");
    // Worked example for "eng": 'e' is 0x65-0x60=5, 'n' is 14 and 'g' is 7. That gives
    // (5<<10)|(14<<5)|7 = 5120+448+7 = 5575.
    EXPECT_EQ(si.language, ((0x65 - 0x60) << 10) | ((0x6E - 0x60) << 5) | (0x67 - 0x60));
    // An audio stream reports no width; the audio values go into the sample entry instead.
    EXPECT_EQ(si.width, 0u);
}

TEST(ManifestReader, TextStreamHasHandlerTextAndAnEmptySampleEntry)
{
    // This level has no CodecPrivateData, MaxWidth or audio attributes, yet both queries below
    // succeed.
    manifest_file f(ssm("<StreamIndex Type='text' Name='subs' QualityLevels='1' Url='x'>"
                        "<QualityLevel Bitrate='1' FourCC='TTML'/><c d='1'/></StreamIndex>"));
    reader_ptr r = open_reader(f.path);
    mp4d_stream_info_t si{};
    ASSERT_EQ(manifest_reader_get_stream_info(r.get(), 0, 0, &si, nullptr), 0);
    EXPECT_EQ(fourcc(si.hdlr), "text");
    mp4d_sampleentry_t se;
    // Filling the struct with 0xAB first means an all-zero result proves the call wrote every byte
    // and did not just leave the zeros from initialisation.
    std::memset(&se, 0xAB, sizeof se);
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, 0, 1, &se), 0);
    mp4d_sampleentry_t zero{};
    EXPECT_EQ(std::memcmp(&se, &zero, sizeof se), 0);
}

TEST(ManifestReader, VideoSampleEntry)
{
    // The second stream's CodecPrivateData has five digits, and its DisplayWidth/DisplayHeight
    // differ from the level's MaxWidth/MaxHeight.
    manifest_file f(ssm(video_stream() +
                        video_stream("<QualityLevel Bitrate='5' FourCC='WVC1' MaxWidth='720' MaxHeight='480' "
                                     "CodecPrivateData='00ff7'/><c d='1'/>",
                                     "Type='video' Name='v2' DisplayWidth='640' DisplayHeight='360' Url='x'")));
    reader_ptr r = open_reader(f.path);
    mp4d_sampleentry_t se{};
    // 800 is k_video_ql's Bitrate, so the first stream's only level is read.
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, 800, 1, &se), 0);
    EXPECT_EQ(fourcc(se.dsi_type), "PIFF");
    EXPECT_EQ(se.channelcount_width, 64);
    EXPECT_EQ(se.samplesize_height, 48);
    // '0A1b' has four digits, so it packs into two bytes.
    ASSERT_EQ(se.dsi_size, 2u);
    EXPECT_EQ(se.dsi[0], 0x0A);
    EXPECT_EQ(se.dsi[1], 0x1B);
    // A video entry leaves flags_aspect at 0 and compressorname empty; only audio puts data in
    // compressorname.
    EXPECT_EQ(se.flags_aspect, 0u);
    EXPECT_EQ(se.compressorname[0], 0);

    // Display sizes replace the level's; other FourCCs leave the type
    // empty; an odd last digit is ignored.
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 1, 0, 1, &se), 0);
    // For WVC1 the dsi_type is four NUL bytes.
    EXPECT_EQ(fourcc(se.dsi_type), std::string(4, '\0'));
    EXPECT_EQ(se.channelcount_width, 640);
    EXPECT_EQ(se.samplesize_height, 360);
    // '00ff7' packs as 00 and ff. The fifth digit has no partner, so it is dropped and the size is
    // 2 rather than 3.
    ASSERT_EQ(se.dsi_size, 2u);
    EXPECT_EQ(se.dsi[0], 0x00);
    EXPECT_EQ(se.dsi[1], 0xFF);
}

TEST(ManifestReader, AudioSampleEntryKeepsPacketSizeAndBitRate)
{
    // The three levels in this test differ in FourCC and AudioTag, and each gets a different
    // dsi_type: PIFF, wavx and "0000".
    const std::string wavx = "<QualityLevel Bitrate='192000' FourCC='EC-3' SamplingRate='48000' Channels='6' "
                             "BitsPerSample='16' PacketSize='768' AudioTag='65534' CodecPrivateData='0600'/>";
    // An empty CodecPrivateData gives a dsi_size of 0, not a failure.
    const std::string other = "<QualityLevel Bitrate='7' FourCC='X' SamplingRate='8000' Channels='1' "
                              "BitsPerSample='8' PacketSize='1' AudioTag='1' CodecPrivateData=''/>";
    // The second stream has no Name, Language or QualityLevels, and the sample entry does not need
    // them.
    manifest_file f(ssm(audio_stream() + audio_stream(wavx + other + "<c d='1'/>", "Type='audio' Url='x'")));
    reader_ptr r = open_reader(f.path);
    mp4d_sampleentry_t se{};
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, 96, 1, &se), 0);
    EXPECT_EQ(fourcc(se.dsi_type), "PIFF");
    // The reader leaves data_reference_index at 0.
    EXPECT_EQ(se.data_reference_index, 0);
    EXPECT_EQ(se.channelcount_width, 2);
    EXPECT_EQ(se.samplesize_height, 16);
    // SamplingRate goes into samplerate_depth, Channels into channelcount_width and BitsPerSample
    // into samplesize_height.
    EXPECT_EQ(se.samplerate_depth, 48000u);
    EXPECT_EQ(se.vspacing, 4u);
    uint32_t br = 0;
    // The level's Bitrate is stored in native byte order in the first four bytes of
    // compressorname. memcpy reads it without any alignment assumption.
    std::memcpy(&br, se.compressorname, 4);
    EXPECT_EQ(br, 96u);
    ASSERT_EQ(se.dsi_size, 2u);

    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 1, 192000, 1, &se), 0);
    EXPECT_EQ(fourcc(se.dsi_type), "wavx");
    EXPECT_EQ(se.vspacing, 768u);
    std::memcpy(&br, se.compressorname, 4);
    EXPECT_EQ(br, 192000u);
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 1, 7, 1, &se), 0);
    // Here the four bytes are the ASCII digit '0', unlike the four NULs in the WVC1 video entry.
    EXPECT_EQ(fourcc(se.dsi_type), "0000");
    EXPECT_EQ(se.dsi_size, 0u);
}

TEST(ManifestReader, ConfigurationBlocksStayValidAcrossQueries)
{
    // Level k has Bitrate k and CodecPrivateData made of eight copies of the digit k. For example,
    // k=2 gives "22222222", which is four bytes of 0x22.
    std::string levels;
    for (int k = 1; k <= 3; ++k) {
        levels += "<QualityLevel Bitrate='" + std::to_string(k) +
                  "' FourCC='H264' MaxWidth='1' MaxHeight='1' CodecPrivateData='" + std::string(8, char('0' + k)) +
                  "'/>";
    }
    manifest_file f(ssm(video_stream(levels + "<c d='1'/>")));
    reader_ptr r = open_reader(f.path);
    // All three entries are kept while later queries run, so each dsi pointer must stay valid
    // after the reader has answered for other levels.
    std::vector<mp4d_sampleentry_t> entries(3);
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, k + 1, 1, &entries[k]), 0);
    }
    // Asking again hands out the same block, not a new one.
    mp4d_sampleentry_t again{};
    ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, 1, 1, &again), 0);
    // The pointers are compared, not the bytes: asking again for bit rate 1 returns the very
    // buffer handed out the first time.
    EXPECT_EQ(again.dsi, entries[0].dsi);
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(entries[k].dsi_size, 4u);
        // The expected byte repeats the digit in both halves. For k=0, (1<<4)|1 = 0x11, which is
        // what the string "11111111" packs into.
        const unsigned char b = static_cast<unsigned char>(((k + 1) << 4) | (k + 1));
        EXPECT_EQ(std::vector<unsigned char>(entries[k].dsi, entries[k].dsi + 4), std::vector<unsigned char>(4, b));
    }
}

TEST(ManifestReader, BitRatesByQualityIndex)
{
    // The levels have no Index attribute, so their order in the document alone defines quality
    // index 0 (800) and index 1 (400).
    const std::string levels = "<QualityLevel Bitrate='800' FourCC='H264'/><QualityLevel Bitrate='400' FourCC='H264'/>";
    manifest_file f(ssm(video_stream(levels + "<c d='1'/>", "Type='video' QualityLevels='2' Url='x'")));
    reader_ptr r = open_reader(f.path);
    uint32_t br = 0;
    ASSERT_EQ(manifest_reader_get_bitrate(r.get(), 0, 0, &br), 0);
    EXPECT_EQ(br, 800u);
    ASSERT_EQ(manifest_reader_get_bitrate(r.get(), 0, 1, &br), 0);
    EXPECT_EQ(br, 400u);
    // Index 2 is not below QualityLevels='2', so the result is 2. That is a different code from
    // the 1 returned when the claimed count is larger than the elements actually present.
    EXPECT_EQ(manifest_reader_get_bitrate(r.get(), 0, 2, &br), 2);
}

TEST(ManifestReader, ClaimedQualityLevelCountBeyondTheDocument)
{
    // A count of four billion levels over two elements: the walk stops at
    // the elements there are and the third index fails.
    const std::string levels = "<QualityLevel Bitrate='800'/><QualityLevel Bitrate='400'/>";
    // QualityLevels is the largest 32-bit value while only two QualityLevel elements exist.
    manifest_file f(ssm(video_stream(levels, "Type='video' QualityLevels='4294967295' Url='x'")));
    reader_ptr r = open_reader(f.path);
    uint32_t br = 0;
    // Index 1 is the second element, so it is still found despite the inflated count.
    ASSERT_EQ(manifest_reader_get_bitrate(r.get(), 0, 1, &br), 0);
    // 4000000 is below the claimed count but past the last element, so the walk runs out of
    // elements and reports result 1 with the message below.
    const captured c = capture([&] { return manifest_reader_get_bitrate(r.get(), 0, 4000000, &br); });
    EXPECT_EQ(c.result, 1);
    EXPECT_NE(c.out.find("Stream index 0: not enough <QualityLevel>, QualityLevels='4294967295' expected"),
              std::string::npos)
        << c.out;
}

TEST(ManifestReader, ProtectionHeader)
{
    // A manifest with no Protection element is not an error: both outputs are set to null and the
    // result is 0.
    manifest_file none(ssm(video_stream()));
    reader_ptr r = open_reader(none.path);
    // Non-null starting values show that the call really wrote the nulls checked below.
    const char* id = "x";
    const char* header = "x";
    ASSERT_EQ(manifest_reader_get_protected_info(r.get(), &id, &header), 0);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(header, nullptr);

    // The Protection element comes before the streams. The header is the element's text content,
    // and SystemID is returned exactly as written.
    manifest_file with(ssm("<Protection><ProtectionHeader SystemID='9A04F079-9840-4286-AB92-E65BE0885F95'>"
                           "AAEC</ProtectionHeader></Protection>" +
                           video_stream()));
    reader_ptr p = open_reader(with.path);
    ASSERT_EQ(manifest_reader_get_protected_info(p.get(), &id, &header), 0);
    EXPECT_STREQ(id, "9A04F079-9840-4286-AB92-E65BE0885F95");
    EXPECT_STREQ(header, "AAEC");
}

// ---------------------------------------------------------------------------
// Fragments.

TEST(ManifestReader, FragmentsByIndexFollowStartsAndDurations)
{
    manifest_file f(ssm(video_stream()));
    reader_ptr r = open_reader(f.path);
    // A stream must be made active, by Name (or Type) and bit rate, before segment_next works; the
    // no_active_stream case shows the failure otherwise.
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "video", 800), 0);
    // The bit rate of the active stream goes into {bitrate}, and the running start time of each
    // chunk goes into {start time}.
    EXPECT_EQ(all_urls(r.get()), (std::vector<std::string>{"QualityLevels(800)/Fragments(video=0)",
                                                           "QualityLevels(800)/Fragments(video=20)",
                                                           "QualityLevels(800)/Fragments(video=40)"}));
    // After the last one: 2 again.
    manifest_string_t url;
    // Past the end, each further call returns 2 again rather than wrapping around.
    EXPECT_EQ(manifest_reader_segment_next(r.get(), &url), 2);
}

TEST(ManifestReader, ExplicitStartTimesWin)
{
    // Each explicit t replaces the running sum. That holds even when it goes backwards: 7 comes
    // after 110. A chunk with no t starts where the previous one ended, so 100 + 10 = 110. The
    // last chunk has no d and still gets its URL.
    manifest_file f(ssm(audio_stream(k_audio_ql + "<c t='5' d='10'/><c t='100' d='10'/><c d='10'/><c t='7'/>")));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "audio_eng", 96), 0);
    EXPECT_EQ(all_urls(r.get()), (std::vector<std::string>{"QualityLevels(96)/Fragments(audio_eng=5)",
                                                           "QualityLevels(96)/Fragments(audio_eng=100)",
                                                           "QualityLevels(96)/Fragments(audio_eng=110)",
                                                           "QualityLevels(96)/Fragments(audio_eng=7)"}));
}

// start and index are compared only when result is 0; a failing seek leaves them unchecked.
struct seek_case_t {
    const char* name;
    uint64_t time;
    int result;
    uint64_t start;
    uint32_t index;
};
// Prints only the case name, so gtest logs name the case instead of dumping the bytes of the
// struct.
void PrintTo(const seek_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class FragmentSeek : public ::testing::TestWithParam<seek_case_t> {};

// Chunks (t 0, d 20), (d 20), (d 20): fragments at 0, 20 and 40, the last
// ending at 60.
TEST_P(FragmentSeek, FindsTheFragmentHoldingTheTime)
{
    const seek_case_t& c = GetParam();
    manifest_file f(ssm(video_stream()));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "video", 800), 0);
    // 99 is not a valid answer for any case, so an answer left unwritten would show up.
    uint64_t start = 99;
    uint32_t index = 99;
    manifest_string_t url;
    ASSERT_EQ(manifest_reader_segment_seek(r.get(), c.time, &start, &url, &index), c.result);
    if (c.result != 0) {
        return;
    }
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(std::string(url.get()), "QualityLevels(800)/Fragments(video=" + std::to_string(c.start) + ")");
    // segment_next continues after the fragment found.
    manifest_string_t next;
    const int err = manifest_reader_segment_next(r.get(), &next);
    // Index 2 is the last fragment, so nothing follows it and segment_next returns 2.
    if (c.index == 2) {
        EXPECT_EQ(err, 2);
    } else {
        ASSERT_EQ(err, 0);
        // Every chunk here lasts 20, so the fragment after the one found starts at c.start + 20.
        // For example, a seek to 25 finds 20 and the next URL uses 40.
        EXPECT_EQ(std::string(next.get()), "QualityLevels(800)/Fragments(video=" + std::to_string(c.start + 20) + ")");
    }
}

// The fragment ranges are half-open. Time 39 still falls in [20,40) and gives index 1, while 60 is
// past [40,60) and gives 2. The largest uint64 also gives 2, so a lookup near the top of the range
// does not wrap around to an early fragment.
INSTANTIATE_TEST_SUITE_P(
    Chunks, FragmentSeek,
    ::testing::Values(seek_case_t{"start_of_first", 0, 0, 0, 0}, seek_case_t{"inside_second", 25, 0, 20, 1},
                      seek_case_t{"start_of_second", 20, 0, 20, 1}, seek_case_t{"end_of_second", 39, 0, 20, 1},
                      // The last fragment holds times up to its end (its d).
                      seek_case_t{"inside_last", 50, 0, 40, 2}, seek_case_t{"end_of_last", 60, 2, 0, 0},
                      seek_case_t{"far_beyond", ~uint64_t(0), 2, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// This seek follows a full walk, so it also shows that seeking resets the position that
// segment_next moves from.
TEST(ManifestReader, SeekBackwardsAfterWalkingOn)
{
    manifest_file f(ssm(video_stream()));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "video", 800), 0);
    EXPECT_EQ(all_urls(r.get()).size(), 3u);
    uint64_t start = 0;
    uint32_t index = 0;
    manifest_string_t url;
    // Time 5 lies in [0,20), so the first fragment is found.
    ASSERT_EQ(manifest_reader_segment_seek(r.get(), 5, &start, &url, &index), 0);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(index, 0u);
    // The fragment found by the seek is not handed out again; segment_next continues with the
    // fragments at 20 and 40.
    EXPECT_EQ(all_urls(r.get()).size(), 2u);
}

// This test checks that switching streams keeps the fragment position.
TEST(ManifestReader, ActiveStreamSwitchKeepsTheCounter)
{
    manifest_file f(ssm(video_stream() + audio_stream()));
    reader_ptr r = open_reader(f.path);
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "video", 800), 0);
    manifest_string_t url;
    // One step on video moves the position to index 1.
    ASSERT_EQ(manifest_reader_segment_next(r.get(), &url), 0);
    ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "audio_eng", 96), 0);
    uint32_t br = 0;
    // The current bit rate follows the latest set_active_stream, here the audio level's 96.
    ASSERT_EQ(manifest_reader_get_current_bitrate(r.get(), &br), 0);
    EXPECT_EQ(br, 96u);
    ASSERT_EQ(manifest_reader_segment_next(r.get(), &url), 0);
    // The position reached on video carries over: the audio walk continues at its second chunk,
    // which starts at 0 + 10.
    EXPECT_STREQ(url.get(), "QualityLevels(96)/Fragments(audio_eng=10)");
}

struct url_case_t {
    const char* name;
    const char* pattern;
    uint32_t bitrate;
    uint64_t start;
    // A null here means the pattern must be refused with result 1 and the message checked in the
    // test.
    const char* url;  // null: refused
};
void PrintTo(const url_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class UrlPattern : public ::testing::TestWithParam<url_case_t> {};

TEST_P(UrlPattern, Substitutes)
{
    const url_case_t& c = GetParam();
    manifest_string_t url;
    // build_url needs no reader, so the pattern rules are tested on their own.
    const captured out = capture([&] { return manifest_reader_build_url(c.pattern, c.bitrate, c.start, &url); });
    if (c.url == nullptr) {
        EXPECT_EQ(out.result, 1);
        // Only the part up to "index " is compared, because the position after it differs from
        // case to case; UnknownSubstitutionNamesItsPosition checks one position exactly.
        EXPECT_NE(out.out.find("Unknown substitution in Url pattern = '" + std::string(c.pattern) + "' index "),
                  std::string::npos)
            << out.out;
        return;
    }
    ASSERT_EQ(out.result, 0) << out.out;
    EXPECT_STREQ(url.get(), c.url);
}

// These cases cover both spellings of the start time, a capital {Bitrate}, the full range of
// uint64 start times printed unsigned, a substitution repeated within one pattern, and a pattern
// with no braces that is copied unchanged. Three patterns are refused: an unknown name such as
// {CustomAttributes}, a brace that is never closed, and a lone brace at the end.
INSTANTIATE_TEST_SUITE_P(
    Patterns, UrlPattern,
    ::testing::Values(
        url_case_t{"space_form", "QualityLevels({bitrate})/Fragments(video={start time})", 800, 0,
                   "QualityLevels(800)/Fragments(video=0)"},
        url_case_t{"underscore_and_capital", "QL({Bitrate})/F(a={start_time})", 1, 18446744073709551615u,
                   "QL(1)/F(a=18446744073709551615)"},
        url_case_t{"repeated", "{bitrate}{bitrate}/{start_time}", 7, 3, "77/3"},
        url_case_t{"no_substitution", "plain", 1, 1, "plain"},
        url_case_t{"custom_attributes", "QualityLevels({bitrate},{CustomAttributes})/Fragments(video={start_time})",
                   1, 1, nullptr},
        url_case_t{"unclosed", "QualityLevels({bitrate", 1, 1, nullptr},
        url_case_t{"lone_brace_at_end", "x{", 1, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened makes manifest_reader_new return 1 and leaves the output pointer
// null. The reader prints one error line and a failed check on standard error.
TEST(ManifestReader, MissingFileCannotBeOpened)
{
    // This test relies on no file with this name existing in the temporary directory.
    const std::string path = (fs::temp_directory_path() / "vlr_ismc_absent.ismc").string();
    manifest_reader_t* r = nullptr;
    const captured c = capture([&] { return manifest_reader_new(&r, path.c_str()); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(r, nullptr);
    // Exact equality shows that the failed open prints this line and nothing else on standard
    // output.
    EXPECT_EQ(c.out, "[DEMUX]: ERROR: Error opening client manifest '" + path + "'\n");
    EXPECT_NE(c.err.find(": r->doc != NULL\n"), std::string::npos) << c.err;
}

// Index is the zero-based offset of the opening brace: in "ab{x}", 'a' is 0, 'b' is 1 and '{' is
// 2.
TEST(ManifestReader, UnknownSubstitutionNamesItsPosition)
{
    manifest_string_t url;
    const captured c = capture([&] { return manifest_reader_build_url("ab{x}", 1, 1, &url); });
    EXPECT_NE(c.out.find("Unknown substitution in Url pattern = 'ab{x}' index 2, expected {bitrate} or {start_time}"),
              std::string::npos)
        << c.out;
}

// ---------------------------------------------------------------------------
// Every failure message, each on a manifest written to trigger it.

typedef std::function<int(manifest_reader_t*)> operation_t;

struct message_case_t {
    const char* name;
    // An empty manifest string is a valid case: it writes an empty file.
    std::string manifest;  // null op: manifest_reader_new itself must fail
    operation_t op;
    int result;
    // The reader's messages name the manifest file, so '@' is replaced with the scratch path once
    // that path is known.
    std::string message;    // "@" stands for the manifest path
    // This text is bracketed by ": " and a newline when matched, so a short condition such as "0"
    // cannot match inside other text.
    std::string condition;  // the failed check's text on standard error
};
void PrintTo(const message_case_t& c, std::ostream* os)
{
    *os << c.name;
}
class Messages : public ::testing::TestWithParam<message_case_t> {};

TEST_P(Messages, ReportedInTheCheckConvention)
{
    const message_case_t& c = GetParam();
    manifest_file f(c.manifest);
    manifest_reader_t* raw = nullptr;
    captured out;
    reader_ptr r;
    // An empty std::function marks a case in which the open itself must fail, so no reader is
    // created and no operation runs.
    if (!c.op) {
        out = capture([&] { return manifest_reader_new(&raw, f.path.c_str()); });
        EXPECT_EQ(raw, nullptr);
    } else {
        r = open_reader(f.path);
        // open_reader only EXPECTs, so this stops the test before a null reader is used.
        ASSERT_NE(r, nullptr);
        out = capture([&] { return c.op(r.get()); });
    }
    EXPECT_EQ(out.result, c.result);
    std::string message = c.message;
    // After each replacement the search starts again just past the inserted path. Any '@' inside
    // the path itself is therefore not replaced again. For example, "@, stream 0: ..." becomes
    // "<path>, stream 0: ...".
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@', at + f.path.size())) {
        message.replace(at, 1, f.path);
    }
    // A find is used rather than equality because the message only has to appear after the
    // "[DEMUX]: ERROR: " prefix somewhere in the output.
    EXPECT_NE(out.out.find("[DEMUX]: ERROR: " + message), std::string::npos) << out.out;
    // Every failed check names the reader's source module on standard error.
    EXPECT_NE(out.err.find("FAILED: src/manifest_reader: "), std::string::npos) << out.err;
    EXPECT_NE(out.err.find(": " + c.condition + "\n"), std::string::npos) << out.err;
}

// The results are discarded; only the return code and the printed text matter to the Messages
// cases.
int movie_info(manifest_reader_t* r)
{
    mp4d_movie_info_t mi{};
    return manifest_reader_get_movie_info(r, &mi);
}
// The index and bit rate are captured by value, so the operation stays valid inside the case list
// long after this call returns.
operation_t stream_info(uint32_t index, uint32_t bitrate = 0)
{
    return [=](manifest_reader_t* r) {
        mp4d_stream_info_t si{};
        manifest_string_t name;
        return manifest_reader_get_stream_info(r, index, bitrate, &si, &name);
    };
}
// sdi defaults to 1 because that is the only sample description index the reader accepts; the
// sample_description_index_2 case passes 2.
operation_t sample_entry(uint32_t index, uint32_t bitrate = 0, uint32_t sdi = 1)
{
    return [=](manifest_reader_t* r) {
        mp4d_sampleentry_t se{};
        return manifest_reader_get_sampleentry(r, index, bitrate, sdi, &se);
    };
}
// The quality argument is an index into the stream's levels, not a bit rate.
operation_t bitrate_of(uint32_t index, uint32_t quality)
{
    return [=](manifest_reader_t* r) {
        uint32_t br = 0;
        return manifest_reader_get_bitrate(r, index, quality, &br);
    };
}
int protection(manifest_reader_t* r)
{
    const char* id = nullptr;
    const char* header = nullptr;
    return manifest_reader_get_protected_info(r, &id, &header);
}
// Activates the stream, then lists its fragments (or one seek).
operation_t fragments(const char* key, uint32_t bitrate, int64_t seek_time = -1)
{
    // The result of set_active_stream is not returned. The case's result is the result of the
    // later segment_next or segment_seek, while the captured output holds the messages of both
    // calls.
    return [=](manifest_reader_t* r) {
        manifest_reader_set_active_stream(r, key, bitrate);
        manifest_string_t url;
        // The default of -1 means "walk the fragments"; any time of 0 or more performs a single
        // seek instead.
        if (seek_time >= 0) {
            uint64_t start = 0;
            uint32_t index = 0;
            return manifest_reader_segment_seek(r, uint64_t(seek_time), &start, &url, &index);
        }
        // The walk is capped at 100 steps and returns 0 if no error or end appears within them.
        for (int i = 0; i < 100; ++i) {
            const int err = manifest_reader_segment_next(r, &url);
            if (err != 0) {
                return err;
            }
        }
        return 0;
    };
}

// The StreamIndex is left open, with one level and no chunks. Each case appends its own c elements
// and the closing tag.
const std::string k_no_c_video = "<StreamIndex Type='video' Name='v' QualityLevels='1' Url='x'>" + k_video_ql;

// Each case differs from a good manifest only in the part its name describes and calls the one
// operation that reads that part. Messages printed without a path, such as the range checks, have
// no '@'.
std::vector<message_case_t> message_cases()
{
    // v is the default three-chunk video stream that opens without trouble, so a case using it
    // fails only in its operation.
    const std::string v = video_stream();
    // Worked limits: 9223372036854775808 is one more than LLONG_MAX, 4294967296 is 2^32, and 65536
    // and 70000 are past 65535. In start_times_overflow, chunk 1 starts at 9223372036854775799 + 8
    // = 9223372036854775807 and lasts 1, so chunk 2 would start one past LLONG_MAX. In the
    // unknown_substitution case, the brace of {CustomAttributes} is at offset 24, after the 13
    // letters of "QualityLevels", "(", the nine characters of "{bitrate}" and ",".
    return {
        // Opening.
        {"empty_file", "", nullptr, 1, "@: Is not of type <SmoothStreamingMedia>",
         "r->doc->name != NULL && strcmp(r->doc->name, \"SmoothStreamingMedia\") == 0"},
        {"wrong_root", "<MPD/>", nullptr, 1, "@: Is not of type <SmoothStreamingMedia>",
         "r->doc->name != NULL && strcmp(r->doc->name, \"SmoothStreamingMedia\") == 0"},
        {"truncated", "<SmoothStreamingMedia Duration='1'><StreamIndex Type='video'", nullptr, 1,
         "@: Malformed client manifest [error near line 1]", "ezxml_error(r->doc)[0] == '\\0'"},
        // Integer rules.
        {"duration_missing", ssm(v, ""), movie_info, 1, "@: Missing attribute <SmoothStreamingMedia Duration=...>",
         "a != NULL"},
        {"duration_not_a_number", ssm(v, "Duration='12a'"), movie_info, 1,
         "@: Could not convert <SmoothStreamingMedia Duration='12a'> to integer", "end_ptr[ 0 ] == '\\0'"},
        {"duration_negative", ssm(v, "Duration='-1'"), movie_info, 1,
         "@: Could not convert <SmoothStreamingMedia Duration='-1'> to integer", "end_ptr[ 0 ] == '\\0'"},
        {"duration_overflows", ssm(v, "Duration='9223372036854775808'"), movie_info, 1,
         "Sorry, '9223372036854775808' overflows a long int (8 bytes)", "(LLONG_MAX - p_tmp)/10 >= *p_i"},
        {"time_scale_past_32_bits", ssm(v, "Duration='1' TimeScale='4294967296'"), movie_info, 1,
         "Cannot convert 4294967296 to 32 bit unsigned", "(uint64_t) (uint32_t) i == i"},
        {"channels_past_16_bits",
         ssm(audio_stream("<QualityLevel Bitrate='96' SamplingRate='1' Channels='65536' BitsPerSample='1' "
                          "PacketSize='1' AudioTag='255' CodecPrivateData=''/><c d='1'/>")),
         sample_entry(0), 1, "Cannot convert 65536 to 16 bit unsigned", "(uint64_t) (uint16_t) i == i"},
        // Streams.
        {"stream_index_past_the_last", ssm(v), stream_info(1), 1, "@: Stream index 1 exceeds number of streams",
         "track != NULL"},
        {"stream_type_missing", ssm(video_stream(k_video_ql, "Name='v' Url='x'")), stream_info(0), 1,
         "@, stream 0: Missing required attribute <StreamIndex Type='...'>", "p_type_attr != NULL"},
        {"stream_without_quality_level", ssm("<StreamIndex Type='video' Url='x'/>"), stream_info(0), 1,
         "@, stream 0: Missing <StreamIndex><QualityLevel> tag", "track_element != NULL"},
        {"language_two_letters", ssm(audio_stream(k_audio_ql, "Type='audio' Language='en'")), stream_info(0), 1,
         "@, stream 0: Illegal Language='en', expected 3 charaters", "strlen(language) == 3"},
        {"language_upper_case", ssm(audio_stream(k_audio_ql, "Type='audio' Language='ENG'")), stream_info(0), 1,
         "@, stream 0: Illegal Language='ENG' character at index 0", "language[i] >= 0x60"},
        {"language_past_five_bits", ssm(audio_stream(k_audio_ql, "Type='audio' Language='e\xC3\xA9'")),
         stream_info(0), 1, "@, stream 0: Illegal Language='e\xC3\xA9' character at index 1", "language[i] >= 0x60"},
        {"type_unsupported", ssm(video_stream(k_video_ql, "Type='Video' Url='x'")), stream_info(0), 1,
         "@, stream 0: Unsupported stream Type='Video'", "0"},
        {"fourcc_missing_stream_info", ssm(video_stream("<QualityLevel Bitrate='1'/>", "Type='video'")),
         stream_info(0), 1, "@, stream 0: Missing <QualityLevel FourCC='...'> attribute", "four_cc != NULL"},
        // Sample entries.
        {"sample_description_index_2", ssm(v), sample_entry(0, 0, 2), 1,
         "Invalid sample description index = 2, must be 1", "sample_description_index == 1"},
        {"sample_entry_type_missing", ssm(video_stream(k_video_ql, "Name='v'")), sample_entry(0), 1,
         "@, stream 0: Missing required attribute <StreamIndex Type='...'>", "ezxml_attr(track, \"Type\") != NULL"},
        {"sample_entry_no_quality_level", ssm("<StreamIndex Type='audio'/>"), sample_entry(0), 1,
         "@, stream 0: Missing required tag <StreamIndex><QualityLevel>", "ql != NULL"},
        {"sample_entry_bitrate_absent", ssm(v), sample_entry(0, 801), 1, "@, stream 0: Missing required bitrate",
         "ql != NULL"},
        {"codec_private_data_missing",
         ssm(video_stream("<QualityLevel Bitrate='1' FourCC='H264' MaxWidth='1' MaxHeight='1'/>", "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Missing required attribute <QualityLevel CodecPrivateData='...'>",
         "ezxml_attr(ql, \"CodecPrivateData\") != NULL"},
        {"codec_private_data_not_hex",
         ssm(video_stream("<QualityLevel Bitrate='1' FourCC='H264' MaxWidth='1' MaxHeight='1' "
                          "CodecPrivateData='(null)'/>",
                          "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Illegal, non-hex character '(' in <QualityLevel CodecPrivateData='...'>",
         "0"},
        {"codec_private_data_second_digit_not_hex",
         ssm(video_stream("<QualityLevel Bitrate='1' FourCC='H264' MaxWidth='1' MaxHeight='1' "
                          "CodecPrivateData='0A1g'/>",
                          "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Illegal, non-hex character 'g' in <QualityLevel CodecPrivateData='...'>",
         "0"},
        {"audio_tag_missing", ssm(audio_stream("<QualityLevel Bitrate='96' SamplingRate='1' Channels='1' BitsPerSample='1' "
                                                  "PacketSize='1' CodecPrivateData=''/>")),
         sample_entry(0), 1, "@, stream 0: Missing required attribute for audio track <QualityLevel AudioTag='...'>",
         "ezxml_attr(ql, \"AudioTag\") != NULL"},
        {"sampling_rate_missing",
         ssm(audio_stream("<QualityLevel Bitrate='96' Channels='1' BitsPerSample='1' PacketSize='1' AudioTag='255' "
                          "CodecPrivateData=''/>")),
         sample_entry(0), 1, "@: Missing attribute <QualityLevel SamplingRate=...>", "a != NULL"},
        {"packet_size_missing",
         ssm(audio_stream("<QualityLevel Bitrate='96' SamplingRate='1' Channels='1' BitsPerSample='1' "
                          "AudioTag='255' CodecPrivateData=''/>")),
         sample_entry(0), 1, "@: Missing attribute <QualityLevel PacketSize=...>", "a != NULL"},
        {"fourcc_missing_sample_entry",
         ssm(video_stream("<QualityLevel Bitrate='1' MaxWidth='1' MaxHeight='1' CodecPrivateData=''/>",
                          "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Missing attribute <QualityLevel FourCC='...'>",
         "ezxml_attr(ql, \"FourCC\") != NULL"},
        {"max_width_missing",
         ssm(video_stream("<QualityLevel Bitrate='1' FourCC='H264' MaxHeight='1' CodecPrivateData=''/>",
                          "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Missing required attribute for video track <QualityLevel MaxWidth='...'>",
         "ezxml_attr(ql, \"MaxWidth\") != NULL"},
        {"max_height_missing",
         ssm(video_stream("<QualityLevel Bitrate='1' FourCC='H264' MaxWidth='1' CodecPrivateData=''/>",
                          "Type='video'")),
         sample_entry(0), 1, "@, stream 0: Missing required attribute for video track <QualityLevel MaxHeight='...'>",
         "ezxml_attr(ql, \"MaxHeight\") != NULL"},
        {"display_width_past_16_bits", ssm(video_stream(k_video_ql, "Type='video' DisplayWidth='70000'")),
         sample_entry(0), 1, "Cannot convert 70000 to 16 bit unsigned", "(uint64_t) (uint16_t) i == i"},
        // Bit rates.
        {"quality_levels_missing", ssm(video_stream(k_video_ql, "Type='video'")), bitrate_of(0, 0), 1,
         "@: Missing attribute <StreamIndex QualityLevels=...>", "a != NULL"},
        {"quality_levels_more_than_listed", ssm(video_stream(k_video_ql, "Type='video' QualityLevels='2'")),
         bitrate_of(0, 1), 1, "@: Stream index 0: not enough <QualityLevel>, QualityLevels='2' expected", "ql != NULL"},
        {"bitrate_not_a_number",
         ssm(video_stream("<QualityLevel Bitrate='8k'/>", "Type='video' QualityLevels='1'")), bitrate_of(0, 0), 1,
         "@: Could not convert <QualityLevel Bitrate='8k'> to integer", "end_ptr[ 0 ] == '\\0'"},
        // Protection.
        {"protection_without_header", ssm("<Protection/>" + v), protection, 1,
         "@: Missing mandatory element: <SmoothStreamingMedia><Protection><ProtectionHeader>", "ph != NULL"},
        {"protection_without_system_id", ssm("<Protection><ProtectionHeader>AA</ProtectionHeader></Protection>" + v),
         protection, 1,
         "@: Missing mandatory attribute: <SmoothStreamingMedia><Protection><ProtectionHeader SystemID='...'>",
         "*systemID != NULL"},
        // Fragment lookup.
        {"no_active_stream", ssm(v),
         [](manifest_reader_t* r) {
             // No stream is made active before this call, so the reader has no current stream and
             // segment_next fails with 1.
             manifest_string_t url;
             return manifest_reader_segment_next(r, &url);
         },
         1, "No active track was chosen", "r->current_stream != NULL"},
        {"stream_name_unknown", ssm(v), fragments("audio", 800), 1, "@: Could not get Stream with name 'audio'",
         "c != NULL && name != NULL && strcmp(name, r->current_stream) == 0"},
        {"stream_without_name_or_type", ssm("<StreamIndex Url='x'/>" + v), fragments("video", 800), 1,
         "@: Could not get Stream with name 'video'",
         "c != NULL && name != NULL && strcmp(name, r->current_stream) == 0"},
        {"url_missing", ssm(video_stream(k_video_ql + "<c d='1'/>", "Type='video'")), fragments("video", 800), 1,
         "@: Missing attribute <StreamIndex Url='...'>", "*url_pattern != NULL"},
        {"bitrate_not_available", ssm(v), fragments("video", 801), 1, "@: Requested bitrate (801 bps) is not available",
         "br == r->current_bitrate"},
        {"no_chunks", ssm(k_no_c_video + "</StreamIndex>"), fragments("v", 800), 1,
         "@: Missing element <SmoothStreamingMedia><StreamIndex><c>", "c != NULL"},
        {"chunks_without_t_or_d", ssm(k_no_c_video + "<c/><c/></StreamIndex>"), fragments("v", 800), 1,
         "Missing <c t='..'> attribute or <c d='..'> attribute for the previous segment", "0"},
        {"chunk_t_not_a_number", ssm(k_no_c_video + "<c t='1x'/></StreamIndex>"), fragments("v", 800), 1,
         "@: Could not convert <c t='1x'> to integer", "end_ptr[ 0 ] == '\\0'"},
        {"start_times_overflow",
         ssm(k_no_c_video + "<c t='9223372036854775799' d='8'/><c d='1'/><c/></StreamIndex>"), fragments("v", 800), 1,
         "@: Start time of chunk 2 (9223372036854775807 + 1) overflows", "start + d <= LLONG_MAX"},
        {"unknown_substitution",
         ssm(video_stream(k_video_ql + "<c d='1'/>", "Type='video' Url='QualityLevels({bitrate},{CustomAttributes})'")),
         fragments("video", 800), 1,
         "Unknown substitution in Url pattern = 'QualityLevels({bitrate},{CustomAttributes})' index 24, expected "
         "{bitrate} or {start_time}",
         "0"},
        {"seek_unknown_stream", ssm(v), fragments("x", 800, 5), 1, "@: Could not get Stream with name 'x'",
         "c != NULL && name != NULL && strcmp(name, r->current_stream) == 0"},
    };
}

// The case list is built once, when the suite is instantiated. The test names come from the name
// fields, which must be unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Manifests, Messages, ::testing::ValuesIn(message_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Third-party manifests (their fragments are not beside them).

TEST(ManifestReaderThirdParty, AndroidxSampleManifests)
{
    for (const char* file : {"sample_ismc_1", "sample_ismc_2"}) {
        VLR_TESTMEDIA_OR_SKIP(path, std::string("androidx-media/media/smooth-streaming/") + file);
        // The file name is attached to every failure reported during this pass of the loop.
        SCOPED_TRACE(file);
        reader_ptr r = open_reader(path.string());
        // open_reader only EXPECTs, so this stops the pass before a null reader is used.
        ASSERT_NE(r, nullptr);
        mp4d_movie_info_t mi{};
        ASSERT_EQ(manifest_reader_get_movie_info(r.get(), &mi), 0);
        EXPECT_EQ(mi.time_scale, 10000000u);
        // At the 10000000 time scale, a Duration of 2300000000 is 230 seconds.
        EXPECT_EQ(mi.duration, 2300000000u);
        ASSERT_EQ(mi.num_tracks, 1u);

        const char* id = nullptr;
        const char* header = nullptr;
        ASSERT_EQ(manifest_reader_get_protected_info(r.get(), &id, &header), 0);
        // The second manifest writes SystemID in braces, and the reader hands it back with them,
        // unchanged.
        EXPECT_EQ(std::string(id), std::string(file) == "sample_ismc_1" ? "9A04F079-9840-4286-AB92-E65BE0885F95"
                                                                         : "{9A04F079-9840-4286-AB92-E65BE0885F95}");
        // The header text is the element's content as written (base64 with
        // the surrounding white space).
        EXPECT_NE(std::string(header).find("fgMAAAEAAQB0AzwAVwBSAE0A"), std::string::npos);

        // One VC-1 video stream at two levels.
        mp4d_stream_info_t si{};
        manifest_string_t name;
        ASSERT_EQ(manifest_reader_get_stream_info(r.get(), 0, 307200, &si, &name), 0);
        EXPECT_STREQ(name.get(), "video");
        EXPECT_EQ(fourcc(si.hdlr), "vide");
        EXPECT_EQ(fourcc(si.codec), "WVC1");
        EXPECT_EQ(si.time_scale, 10000000u);
        EXPECT_EQ(si.width, 720u);
        EXPECT_EQ(si.height, 480u);
        uint32_t br = 0;
        std::vector<uint32_t> rates;
        // The loop ends at the first quality index that get_bitrate does not answer with 0, which
        // here is after the two levels.
        for (uint32_t q = 0; manifest_reader_get_bitrate(r.get(), 0, q, &br) == 0; ++q) {
            rates.push_back(br);
        }
        EXPECT_EQ(rates, (std::vector<uint32_t>{1536000, 307200}));
        mp4d_sampleentry_t se{};
        ASSERT_EQ(manifest_reader_get_sampleentry(r.get(), 0, 307200, 1, &se), 0);
        // WVC1 again gives a dsi_type of four NULs, as in VideoSampleEntry.
        EXPECT_EQ(fourcc(se.dsi_type), std::string(4, '\0'));
        EXPECT_EQ(se.channelcount_width, 720);
        EXPECT_EQ(se.samplesize_height, 480);
        // Only the size, the first byte and the last byte are checked; this is enough to show that
        // all 62 hex digits were packed in order.
        ASSERT_EQ(se.dsi_size, 31u);
        EXPECT_EQ(se.dsi[0], 0x27);
        EXPECT_EQ(se.dsi[30], 0x40);

        // Its Url carries custom attributes, from which no fragment URL
        // can be built; the chunk times are still found by seeking.
        ASSERT_EQ(manifest_reader_set_active_stream(r.get(), "video", 1536000), 0);
        manifest_string_t url;
        const captured c = capture([&] { return manifest_reader_segment_next(r.get(), &url); });
        EXPECT_EQ(c.result, 1);
        // 24 is again the offset of "{CustomAttributes}" after "QualityLevels({bitrate},".
        EXPECT_NE(c.out.find("Unknown substitution in Url pattern = "
                             "'QualityLevels({bitrate},{CustomAttributes})/Fragments(video={start_time})' index 24"),
                  std::string::npos)
            << c.out;
    }
}

}  // namespace
