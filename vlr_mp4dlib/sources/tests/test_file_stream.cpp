// The local file stream: box-by-box delivery, buffer growth, media data
// skipping, 64-bit positions, random access and segment index seeking.
#include "file_stream.h"
#include "mp4_fixtures.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace fx;
namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder and at most one reader at a time. Tests that reopen
// destroy the current reader and null it first, so TearDown does not destroy it twice.
class FileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("vlr_fs_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fragment_reader_destroy(reader);
        fs::remove_all(dir);
    }

    // The ofstream closes when write returns, so the bytes are on disk before the caller opens the
    // path.
    std::string write(const std::string& name, const Bytes& content)
    {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    void open(const std::string& path) { ASSERT_EQ(file_stream_new(&reader, path.c_str()), 0); }

    std::string type()
    {
        unsigned char t[4];
        mp4d_demuxer_get_type(reader->demuxer, t);
        return std::string(reinterpret_cast<const char*>(t), 4);
    }

    uint64_t offset()
    {
        // pos starts at all ones, so a call that leaves it unwritten is visible.
        uint64_t pos = ~uint64_t(0);
        EXPECT_EQ(fragment_reader_get_offset(reader, &pos), 0);
        return pos;
    }

    // Types and positions of all boxes up to the end of the input.
    std::string walk()
    {
        // Produces "type@offset" for each box and then "end=<result>", where 2 is a clean end.
        std::string out;
        int err = 0;
        while ((err = fragment_reader_next_atom(reader)) == 0) {
            out += type() + "@" + std::to_string(offset()) + " ";
        }
        out += "end=" + std::to_string(err);
        return out;
    }

    fs::path dir;
    fragment_reader_t* reader = nullptr;
    uint64_t found_time = 0;
};

TEST_F(FileStream, DeliversEveryTopLevelBoxWithItsPosition)
{
    // 28 bytes is an 8-byte header, 4 for the major brand, 4 for the minor version and 4 for each
    // of three brands. The moov is 116 bytes, so the mdat starts at 144 and the 1008-byte mdat
    // puts free at 1152.
    const Bytes f = ftyp("isom", 512, {"isom", "iso2", "mp41"});  // 28 bytes
    const Bytes moov = box("moov", mvhd(0, 1000, 5000));           // 8 + 108
    const Bytes mdat = box("mdat", zeros(1000));
    open(write("a.mp4", cat(f, moov, mdat, box("free", zeros(3)))));
    EXPECT_EQ(walk(), "ftyp@0 moov@28 mdat@144 free@1152 end=2");

    mp4d_ftyp_info_t ft;
    ASSERT_EQ(fragment_reader_get_type(reader, &ft), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ft.major_brand), 4), "isom");
    EXPECT_EQ(ft.minor_version, 512u);
    ASSERT_EQ(ft.num_compat_brands, 3u);
    // The brand list is the stream's own copy, valid whatever the buffer holds.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ft.compat_brands) + 8, 4), "mp41");
}

TEST_F(FileStream, FileWithoutFileTypeBoxIsQuickTime)
{
    open(write("a.mov", cat(box("moov", mvhd(0, 600, 1)), box("mdat", zeros(4)))));
    mp4d_ftyp_info_t ft;
    ASSERT_EQ(fragment_reader_get_type(reader, &ft), 0);
    // Without an ftyp, the stream reports major brand "qt  " with that one brand as its compatible
    // list.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ft.major_brand), 4), "qt  ");
    ASSERT_EQ(ft.num_compat_brands, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ft.compat_brands), 4), "qt  ");
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    EXPECT_EQ(type(), "moov") << "the first box is delivered again after creation";
}

TEST_F(FileStream, CreationFailuresAreReported)
{
    const std::string empty = write("empty.mp4", {});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // An empty file has no first box, so creation returns 1 and leaves the reader null.
    EXPECT_EQ(file_stream_new(&reader, empty.c_str()), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(out, "[DEMUX]: ERROR: Found no boxes in " + empty + "\n");
    EXPECT_NE(err.find("FAILED: src/file_stream: "), std::string::npos);
    EXPECT_NE(err.find(": err_next != 2\n"), std::string::npos);

    const std::string missing = (dir / "missing.mp4").string();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(file_stream_new(&reader, missing.c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: ERROR: Failed to open input file '" + missing + "'\n");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(": fs->infile != NULL\n"), std::string::npos);
    EXPECT_EQ(reader, nullptr);
}

TEST_F(FileStream, LargeMovieBoxGrowsTheBufferToItsSize)
{
    const Bytes big = box("moov", mvhd(0, 1000, 77), box("free", zeros(500000)));
    open(write("big.mp4", cat(ftyp("isom", 0, {}), big, box("mdat", zeros(10)))));
    // 409600 bytes is the starting buffer.
    EXPECT_EQ(file_stream_buffer_size(reader), 409600u);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    ASSERT_EQ(type(), "moov");
    mp4d_movie_info_t mi;
    ASSERT_EQ(mp4d_demuxer_get_movie_info(reader->demuxer, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.duration, 77u);
    // Once the moov has been read, the buffer grows to the moov size rounded up to 1024. big is 8
    // + 108 + 500008 = 500124 bytes, which rounds to 500736.
    EXPECT_EQ(file_stream_buffer_size(reader), (big.size() + 1023) / 1024 * 1024);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    EXPECT_EQ(type(), "mdat");
}

TEST_F(FileStream, MultiGigabyteMediaDataIsSkippedByHeader)
{
    // ftyp, a 6 GiB "mdat" with a 64-bit size (sparse on disk), then "moov".
    const uint64_t mdat_size = 6ull << 30;
    // A 32-bit size of 1 means a 64-bit size follows, giving a 16-byte header. The 20-byte ftyp
    // puts the mdat at offset 20.
    const Bytes head = cat(ftyp("isom", 0, {"isom"}), u32(1), str("mdat"), u64(mdat_size));
    const std::string path = write("huge.mp4", head);
    const uint64_t moov_pos = 20 + mdat_size;
    // Extending the file to moov_pos leaves the mdat body sparse, so the test does not write 6
    // GiB.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(moov_pos)), 0);
    {
        const Bytes moov = box("moov", mvhd(0, 1000, 9));
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(moov.data()), moov.size());
    }
    open(path);
    EXPECT_EQ(walk(), "ftyp@0 mdat@20 moov@" + std::to_string(moov_pos) + " end=2");
    EXPECT_EQ(file_stream_buffer_size(reader), 409600u) << "media data is never buffered";

    // Loading right past 4 GiB reads the bytes that are there.
    unsigned char byte = 0xAA;
    // This offset is above 2^32; the sparse area reads back as zero, so a nonzero byte or a
    // failure would point to a 32-bit offset.
    ASSERT_EQ(fragment_reader_load(reader, (4ull << 30) + 12345, 1, &byte), 0);
    EXPECT_EQ(byte, 0);
}

TEST_F(FileStream, SizeZeroMediaDataRunsToTheEndOfTheFile)
{
    // An mdat of size 0 runs to the end of the file, so the moov bytes after it are never
    // delivered. The ftyp without brands is 16 bytes and the moov 116, which puts the mdat at 132.
    open(write("live.mp4", cat(ftyp("isom", 0, {}), box("moov", mvhd(0, 1, 1)), box_sized(0, "mdat"),
                               box("moov", zeros(500)))));
    EXPECT_EQ(walk(), "ftyp@0 moov@16 mdat@132 end=2");
}

TEST_F(FileStream, TruncatedLastBoxEndsTheInput)
{
    const Bytes moof = box("moof", box("mfhd", fullbox(0, 0), u32(1)), box("traf", zeros(40)));
    Bytes file = cat(ftyp("iso6", 0, {}), box("moov", mvhd(0, 1, 1)), moof);
    // Cutting 10 bytes leaves the moof incomplete, so it is not delivered.
    file.resize(file.size() - 10);
    open(write("cut.mp4", file));
    EXPECT_EQ(walk(), "ftyp@0 moov@16 end=2");

    // A header that claims far more than the file holds is not buffered.
    fragment_reader_destroy(reader);
    reader = nullptr;
    // This header claims 2^40 bytes. The box is neither delivered nor buffered, so the buffer
    // keeps its starting size.
    open(write("lie.mp4", cat(ftyp("iso6", 0, {}), u32(1), str("moov"), u64(1ull << 40), zeros(30))));
    EXPECT_EQ(walk(), "ftyp@0 end=2");
    EXPECT_EQ(file_stream_buffer_size(reader), 409600u);
}

// Where the input ends inside a box, the reader records it for its user to
// report (and prints nothing itself); a clean end records nothing. The
// report names the box and how much of it is there, once.
TEST_F(FileStream, EndInsideABoxIsRecordedAndReportedOnce)
{
    struct Row {
        // offset, available and size describe the incomplete box, and type is all zero when there
        // is no box header to read.
        const char* name;
        Bytes file;
        bool cut;
        uint64_t offset, available, size;
        const char* type;
        const char* message;  // of fragment_reader_report_cut, after "[DEMUX]: ERROR: "
    };
    const Bytes head = cat(ftyp("iso6", 0, {}), box("moov", mvhd(0, 1, 1)));  // 16 + 116 bytes
    // The moof is 8 + (8 + 4 + 4) + (8 + 40) = 72 bytes. Cut by 10, it leaves 62 present at offset
    // 132.
    const Bytes moof = box("moof", box("mfhd", fullbox(0, 0), u32(1)), box("traf", zeros(40)));  // 72 bytes
    Bytes cut_moof = cat(head, moof);
    cut_moof.resize(cut_moof.size() - 10);
    const Row rows[] = {
        {"clean_end", cat(head, moof), false, 0, 0, 0, "\0\0\0\0", ""},
        {"moof_cut", cut_moof, true, 132, 62, 72, "moof",
         "The file ends inside the 'moof' box at offset 132: 62 of its 72 bytes are present"},
        {"media_data_past_the_end", cat(head, box_sized(1000, "mdat", zeros(20))), true, 132, 28, 1000, "mdat",
         "The file ends inside the 'mdat' box at offset 132: 28 of its 1000 bytes are present"},
        {"stray_bytes", cat(head, Bytes{0, 0, 0}), true, 132, 3, 0, "\0\0\0\0",
         "The file ends with 3 bytes at offset 132 that are not a whole box"},
        {"one_stray_byte", cat(head, Bytes{7}), true, 132, 1, 0, "\0\0\0\0",
         "The file ends with 1 byte at offset 132 that is not a whole box"},
        {"header_claims_too_much", cat(head, u32(1), str("moov"), u64(1ull << 40), zeros(30)), true, 132, 46,
         (1ull << 40), "moov", "The file ends inside the 'moov' box at offset 132: 46 of its 1099511627776 bytes are present"},
    };
    for (const Row& r : rows) {
        fragment_reader_destroy(reader);
        reader = nullptr;
        open(write(std::string(r.name) + ".mp4", r.file));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Walking must print nothing, even for a cut input.
        while (fragment_reader_next_atom(reader) == 0) {
        }
        const std::string walk_out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(walk_out, "") << r.name;
        const fragment_reader_cut_t c = reader->cut;
        EXPECT_EQ(c.present, r.cut) << r.name;
        EXPECT_EQ(c.offset, r.offset) << r.name;
        EXPECT_EQ(c.available, r.available) << r.name;
        EXPECT_EQ(c.size, r.size) << r.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.type), 4), std::string(r.type, 4)) << r.name;

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The first report prints once and returns whether a cut was recorded. The second returns
        // false and prints nothing.
        EXPECT_EQ(fragment_reader_report_cut(reader, "The file"), r.cut) << r.name;
        EXPECT_FALSE(fragment_reader_report_cut(reader, "The file")) << r.name;
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, r.cut ? "[DEMUX]: ERROR: " + std::string(r.message) + "\n" : "") << r.name;
        EXPECT_EQ(err.find("box_offset + box_size <= input_size") != std::string::npos, r.cut) << r.name;
    }
}

TEST_F(FileStream, OffsetAndLoad)
{
    const Bytes mdat = box("mdat", str("0123456789"));
    open(write("a.mp4", cat(ftyp("isom", 0, {}), mdat, box("moov"))));
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    // The mdat follows the 16-byte ftyp.
    EXPECT_EQ(offset(), 16u) << "position of the header, not of the payload";
    unsigned char buf[4];
    // 16 + 8 skips the mdat header, and + 3 starts at "3".
    ASSERT_EQ(fragment_reader_load(reader, 16 + 8 + 3, 4, buf), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "3456");
    // A load moves the file position; the next box is still read correctly.
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    EXPECT_EQ(type(), "moov");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The file is 16 + 18 + 8 = 42 bytes, so 100 bytes at offset 30 cannot be read and the load
    // returns 1.
    EXPECT_EQ(fragment_reader_load(reader, 30, 100, buf), 1);
    EXPECT_EQ(file_stream_get_offset(reader, nullptr), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: ERROR: Reading 100 bytes from input @30 failed\n[DEMUX]: ERROR: Null input\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": fread(p_buffer, size, 1, fs->infile) == 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find(": offset != NULL\n"), std::string::npos) << err;
}

TEST_F(FileStream, WrappersRejectMissingReaderOrOperation)
{
    uint64_t pos = 0;
    unsigned char b = 0;
    mp4d_ftyp_info_t ft;
    // Each wrapper returns -1 for a null reader.
    EXPECT_EQ(fragment_reader_next_atom(nullptr), -1);
    EXPECT_EQ(fragment_reader_seek(nullptr, 1, 0, &pos), -1);
    EXPECT_EQ(fragment_reader_load(nullptr, 0, 1, &b), -1);
    EXPECT_EQ(fragment_reader_get_offset(nullptr, &pos), -1);
    EXPECT_EQ(fragment_reader_get_type(nullptr, &ft), -1);
    fragment_reader_t bare;
    // An initialized reader has a demuxer but no operations, so next_atom returns -1.
    EXPECT_EQ(fragment_reader_init(&bare), 0);
    EXPECT_NE(bare.demuxer, nullptr);
    EXPECT_EQ(fragment_reader_next_atom(&bare), -1);
    EXPECT_EQ(fragment_reader_destroy(&bare), 0);
    fragment_reader_deinit(&bare);
    EXPECT_EQ(bare.demuxer, nullptr);
}

// A fragmented file: ftyp, moov, three moof+mdat pairs, then mfra with mfro.
struct Fragmented {
    Bytes bytes;
    // The offset of each moof, used for the index entries and as expected seek positions.
    uint64_t moof_pos[3];
};

Fragmented fragmented(bool with_index)
{
    Fragmented f;
    f.bytes = cat(ftyp("iso6", 0, {"iso6"}), box("moov", mvhd(0, 1000, 0)));
    for (int i = 0; i < 3; ++i) {
        f.moof_pos[i] = f.bytes.size();
        append(f.bytes, box("moof", box("mfhd", fullbox(0, 0), u32(i + 1))), box("mdat", zeros(50 + i)));
    }
    if (with_index) {
        Bytes entries;
        for (int i = 0; i < 3; ++i) {
            // Each version-0 tfra entry is a 32-bit time, a 32-bit moof offset, then three
            // one-byte numbers. Times are 1000, 2000 and 3000.
            append(entries, u32(1000 * (i + 1)), u32(f.moof_pos[i]), u8(1), u8(1), u8(1));
        }
        // The fields are track 1, a zero size field that gives one-byte entry numbers, and 3
        // entries.
        const Bytes tfra = box("tfra", fullbox(0, 0), u32(1), u32(0), u32(3), entries);
        // mfro stores the mfra size: the 8-byte mfra header, the tfra, and the 16-byte mfro
        // (header, version and flags, size).
        const uint32_t mfra_size = 8 + tfra.size() + 16;
        append(f.bytes, box("mfra", tfra, box("mfro", fullbox(0, 0), u32(mfra_size))));
    }
    return f;
}

TEST_F(FileStream, SeekThroughRandomAccessIndex)
{
    const Fragmented f = fragmented(true);
    open(write("frag.mp4", f.bytes));
    uint64_t found = 0;
    // 2500 falls between the entries at 2000 and 3000, so the stream lands on the second moof.
    ASSERT_EQ(fragment_reader_seek(reader, 1, 2500, &found), 0);
    EXPECT_EQ(type(), "moof");
    EXPECT_EQ(offset(), f.moof_pos[1]);
    EXPECT_EQ(found, 2000u);
    ASSERT_EQ(fragment_reader_next_atom(reader), 0);
    EXPECT_EQ(type(), "mdat");

    // Earlier than every entry, or another track: back to the movie box.
    for (uint32_t track : {1u, 2u}) {
        found = 99;
        // Time 10 on track 1 is before the first entry at 1000. Track 2 has no entries. Both stop
        // at the moov with time 0.
        ASSERT_EQ(fragment_reader_seek(reader, track, track == 1 ? 10 : 2500, &found), 0);
        EXPECT_EQ(type(), "moov") << track;
        EXPECT_EQ(found, 0u);
    }
}

TEST_F(FileStream, SeekWithoutIndexStandsAtTheMovieBox)
{
    open(write("noidx.mp4", fragmented(false).bytes));
    uint64_t found = 5;
    ASSERT_EQ(fragment_reader_seek(reader, 1, 2500, &found), 0);
    EXPECT_EQ(type(), "moov");
    // The ftyp with one brand is 20 bytes, so the moov starts at 20.
    EXPECT_EQ(offset(), 20u);
    EXPECT_EQ(found, 0u);
}

TEST_F(FileStream, SeekThroughSegmentIndex)
{
    // styp, sidx with three subsegments, then three moof+mdat pairs.
    Bytes segments;
    uint32_t sizes[3];
    for (int i = 0; i < 3; ++i) {
        const Bytes s = cat(box("moof", box("mfhd", fullbox(0, 0), u32(i + 1))), box("mdat", zeros(10 * (i + 1))));
        sizes[i] = s.size();
        append(segments, s);
    }
    // timescale 1000, earliest time 500, 3 references, each 100 long: subsegments start at 500,
    // 600 and 700.
    const Bytes sidx = box("sidx", fullbox(0, 0), u32(1), u32(1000), u32(500), u32(0), u16(0), u16(3),
                           u32(sizes[0]), u32(100), u32(0x90000000), u32(sizes[1]), u32(100), u32(0x90000000),
                           u32(sizes[2]), u32(100), u32(0x90000000));
    const Bytes head = cat(box("styp", str("msdh"), u32(0)), sidx);
    open(write("seg.m4s", cat(head, segments)));
    uint64_t t = 0;
    // 650 lies in the second subsegment, so t is 600 and the position is the index's end plus the
    // first subsegment size. 7 is the fallback time.
    ASSERT_EQ(file_stream_seek_sidx(reader, 650, 7, &t), 0);
    EXPECT_EQ(t, 600u);
    EXPECT_EQ(type(), "moof");
    EXPECT_EQ(offset(), head.size() + sizes[0]);

    fragment_reader_destroy(reader);
    reader = nullptr;
    open(write("nosidx.mp4", fragmented(false).bytes));
    ASSERT_EQ(file_stream_seek_sidx(reader, 650, 7, &t), 0);
    EXPECT_EQ(t, 7u) << "without an index the fallback time is reported";
    EXPECT_EQ(type(), "moof");
}

TEST(Logging, LineStartFollowsTheLastFormatCharacter)
{
    // The line state is global and carries over between calls, so it is reset before the expected
    // output is built.
    logout_reset_line_state();
    const int32_t saved = g_verbose_level;
    g_verbose_level = 0;
    ::testing::internal::CaptureStdout();
    // "[DEMUX]: " is printed only at a line start, and whether the next call starts a line depends
    // on the format's last character. "a=%d" ends without one, so ", b=…" continues the line.
    logout(0, "a=%d", 1);
    logout(0, ", b=%s\n", "x\n");
    // Level 1 is above the verbose level 0, so nothing is printed.
    logout(1, "hidden\n");
    logout(0, "%s", "ends with newline\n");  // the format does not end with one
    // The format "%s" did not end in a newline, so "tail" gets no prefix even though the printed
    // text did end in one.
    logout(0, "tail\n");
    g_verbose_level = 1;
    logout(1, "shown\n");
    g_verbose_level = saved;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[DEMUX]: a=1, b=x\n\n[DEMUX]: ends with newline\ntail\n[DEMUX]: shown\n");

    ::testing::internal::CaptureStderr();
    warning("%d apples", 3);
    // warning adds "WARNING: " but no newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING: 3 apples");
    const auto copy = string_dup("text");
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy.get(), "text");
    EXPECT_FALSE(string_dup(nullptr));
}

}  // namespace

// Real files made by ffmpeg (data/make_media.sh). Box positions and track
// parameters below are what `ffprobe -v trace` and `ffprobe -show_streams`
// report for the same files.
namespace {

std::string data_file(const char* name)
{
    return std::string(VLR_TEST_DATA_DIR) + "/" + name;
}

// Reuses the FileStream fixture for files made ahead of time.
class RealFile : public FileStream {};

TEST_F(RealFile, FragmentedFileBoxesMatchIndependentParser)
{
    open(data_file("fragmented.mp4"));
    EXPECT_EQ(walk(), "ftyp@0 moov@36 moof@1294 mdat@1630 moof@10108 mdat@10508 mfra@18713 end=2");
    uint64_t found = 99;
    // Seeking to time 0 lands on the first moof, not the moov, because the mfra has an entry at 0.
    ASSERT_EQ(fragment_reader_seek(reader, 1, 0, &found), 0);
    EXPECT_EQ(type(), "moof");
    EXPECT_EQ(offset(), 1294u);
    EXPECT_EQ(found, 0u);
    // 10240 × 10 is 10 s in the track time scale.
    ASSERT_EQ(fragment_reader_seek(reader, 1, 10240 * 10, &found), 0);
    EXPECT_EQ(offset(), 10108u) << "the last fragment starting before the time";
}

TEST_F(RealFile, PlainFileTracksAndMetadata)
{
    open(data_file("plain.mp4"));
    EXPECT_EQ(walk(), "ftyp@0 free@32 mdat@40 moov@16715 end=2");
    // The result goes to the fixture's found_time, and the seek leaves the stream at the moov so
    // the demuxer holds its tracks.
    ASSERT_EQ(fragment_reader_seek(reader, 1, 0, &found_time), 0);
    ASSERT_EQ(type(), "moov");
    mp4d_demuxer_t dmx = reader->demuxer;
    mp4d_movie_info_t mi;
    ASSERT_EQ(mp4d_demuxer_get_movie_info(dmx, &mi), MP4D_NO_ERROR);
    EXPECT_EQ(mi.num_tracks, 2u);

    mp4d_stream_info_t si;
    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 0, &si), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(si.codec), 4), "avc1");
    EXPECT_EQ(si.time_scale, 10240u);
    // Width and height are 16.16 fixed point, hence the shift by 16.
    EXPECT_EQ(si.width >> 16, 160u);
    EXPECT_EQ(si.height >> 16, 90u);
    EXPECT_EQ(si.language, 0x55C4) << "\"und\"";
    mp4d_sampleentry_t se;
    ASSERT_EQ(mp4d_demuxer_get_sampleentry(dmx, 0, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(se.dsi_type), 4), "avcC");
    EXPECT_EQ(se.has_avcC, 1u);
    EXPECT_EQ(se.channelcount_width, 160);

    ASSERT_EQ(mp4d_demuxer_get_stream_info(dmx, 1, &si), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(si.codec), 4), "mp4a");
    EXPECT_EQ(si.time_scale, 48000u);
    ASSERT_EQ(mp4d_demuxer_get_sampleentry(dmx, 1, 1, &se), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(se.dsi_type), 4), "esds");
    EXPECT_EQ(se.channelcount_width, 2) << "ffmpeg stores the ISO template value 2 for mono AAC";
    EXPECT_EQ(se.samplerate_depth, 48000u);

    // The title lives in moov/udta/meta(mdir)/ilst.
    mp4d_metadata_t md;
    ASSERT_EQ(mp4d_demuxer_get_metadata(dmx, mp4d_fourcc_value("mdir"), &md), MP4D_NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(md.type), 4), "ilst");
    // The expected size is the ilst's 74 bytes less its 8-byte header.
    EXPECT_EQ(md.size, 74u - 8u);
}

}  // namespace
