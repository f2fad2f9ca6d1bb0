// Damaged and unusual input: walk stops, all-ones reads, unknown and uuid
// boxes, odd sizes, deep nesting, XML escapes, and files read through the
// file stream (a several-gigabyte "mdat", a file cut in the middle of a box).
// Every XML document produced here is also checked with xmllint.
#include "dump_test_util.h"
#include "scoria.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace bw;
using dt::nest;

void expect_well_formed(const std::string& doc, const std::string& what)
{
    ASSERT_TRUE(dt::xmllint_available()) << "xmllint (libxml2-utils) is required";
    std::string errors;
    EXPECT_EQ(dt::xmllint_status(doc, &errors), 0) << what << ": " << errors << "\n" << doc.substr(0, 2000);
}

struct edge_case {
    const char* what;
    Bytes bytes;
    const char* mixed;  // whole mixed-syntax dump
};

Bytes mfhd(uint32_t seq)
{
    return box("mfhd", fullbox(0, 0), u32(seq));
}

const char* const k_mfhd_lines =
    "    <mfhd size=\"8\">\n"
    "        unsigned int(8) version = 0;\n"
    "        unsigned int(24) flags = 0;\n"
    "        unsigned int(32) sequence_number = 5;\n"
    "    </mfhd>\n";

std::string moof_with(const std::string& inner, uint64_t size)
{
    return "<moof size=\"" + std::to_string(size) + "\">\n" + inner + "</moof>\n";
}

TEST(BoxDumpEdges, WalkStopsAndOddSizes)
{
    const std::string mfhd_lines = k_mfhd_lines;
    const std::vector<std::pair<edge_case, std::string>> cases = {
        // 3 stray bytes after the last child: the walk stops, the closing tag follows.
        {{"three stray bytes", box("moof", mfhd(5), zeros(3)), nullptr}, moof_with(mfhd_lines, 19)},
        // A child claiming more than its parent holds ends the walk.
        {{"child larger than parent", box("moof", box_sized(100, "mfhd", fullbox(0, 0), u32(5))), nullptr},
         moof_with("", 16)},
        // A child whose stored size is smaller than its header ends the walk.
        {{"child size below header", box("moof", box_sized(4, "mfhd", fullbox(0, 0), u32(5)), mfhd(5)), nullptr},
         moof_with("", 32)},
        // A 64-bit size is read; the tag shows the payload size.
        {{"64-bit child size", box("moof", box64("mfhd", fullbox(0, 0), u32(5))), nullptr}, moof_with(mfhd_lines, 24)},
        // Stored size 0: the child runs to the end of its parent.
        {{"size 0 child", box("moof", box_sized(0, "mfhd", fullbox(0, 0), u32(5))), nullptr},
         moof_with(mfhd_lines, 16)},
        // A "uuid" box at the top level prints as unknown, with its payload size.
        {{"top-level uuid", uuid_box(Bytes(16, 0xAB), u32(1)), nullptr},
         "<uuid size=\"4\">\n    -- UNKNOWN BOX --\n</uuid>\n"},
        // Unknown children print their tags and the unknown line, and the walk goes on.
        {{"unknown child then known", box("moof", box("co64", u32(1)), uuid_box(Bytes(16, 1)), mfhd(5)), nullptr},
         moof_with("    <co64 size=\"4\">\n        -- UNKNOWN BOX --\n    </co64>\n"
                   "    <uuid size=\"0\">\n        -- UNKNOWN BOX --\n    </uuid>\n" + mfhd_lines,
                   52)},
        // Top-level "free", "skip" and "mdat" print their tags only (header only).
        {{"top-level free skip mdat", cat(box("free", u8(1)), box("skip"), box("mdat", u32(0))), nullptr},
         "<free size=\"1\">\n</free>\n<skip size=\"0\">\n</skip>\n<mdat size=\"4\">\n</mdat>\n"},
        // "free" inside "moov" and "idat" inside "meta" print nothing but their tags.
        {{"free in moov, idat in meta", box("moov", box("free", u32(9)), box("meta", fullbox(0, 0), box("idat", u8(1)))),
          nullptr},
         "<moov size=\"33\">\n    <free size=\"4\">\n    </free>\n    <meta size=\"13\">\n"
         "        unsigned int(8) version = 0;\n        unsigned int(24) flags = 0;\n"
         "        <idat size=\"1\">\n        </idat>\n    </meta>\n</moov>\n"},
        // Fields past the payload read as 1-bits; the routine goes on.
        {{"reads past the payload", box("moof", box("mfhd", u16(0x0102))), nullptr},
         moof_with("    <mfhd size=\"2\">\n        unsigned int(8) version = 1;\n"
                   "        unsigned int(24) flags = 196607;\n        unsigned int(32) sequence_number = 4294967295;\n"
                   "    </mfhd>\n",
                   10)},
        // A declared count far beyond the payload: the entry that runs out is
        // printed with its all-ones values, then the table ends.
        {{"entry count beyond payload", nest("moof/traf", box("saio", fullbox(0, 0), u32(1000000000), u32(7))), nullptr},
         moof_with("    <traf size=\"20\">\n        <saio size=\"12\">\n"
                   "            unsigned int(8) version = 0;\n            unsigned int(24) flags = 0;\n"
                   "            unsigned int(32) entry_count = 1000000000;\n"
                   "                unsigned int(32) offset = 7;\n                unsigned int(32) offset = 4294967295;\n"
                   "        </saio>\n    </traf>\n",
                   28)},
        // A run of 4 billion samples without per-sample fields prints no entries.
        {{"trun without sample fields", nest("moof/traf", box("trun", fullbox(0, 0), u32(0xFFFFFFFF))), nullptr},
         moof_with("    <traf size=\"16\">\n        <trun size=\"8\">\n"
                   "            unsigned int(8) version = 0;\n            unsigned int(24) flags = 0;\n"
                   "            unsigned int(32) sample_count = 4294967295;\n        </trun>\n    </traf>\n",
                   24)},
        // A string without its NUL ends at the end of the payload.
        {{"string without NUL", box("meta", fullbox(0, 0), box("xml ", fullbox(0, 0), str("abc"))), nullptr},
         "<meta size=\"19\">\n    unsigned int(8) version = 0;\n    unsigned int(24) flags = 0;\n"
         "    <xml  size=\"7\">\n        unsigned int(8) version = 0;\n        unsigned int(24) flags = 0;\n"
         "        string xml = \"abc\";\n    </xml >\n</meta>\n"},
    };
    for (const auto& [c, expected] : cases) {
        EXPECT_EQ(dt::dump(c.bytes, false), expected) << c.what;
        expect_well_formed(dt::xml_document(c.bytes), c.what);
    }
}

// An "ftyp" of 24 bytes in syntax 1: the tag carries the payload size and
// the fields are indented by 4 spaces.
TEST(BoxDumpEdges, FtypTagCarriesPayloadSize)
{
    const Bytes ftyp = box("ftyp", str("isom"), u32(0), str("isom"), str("avc1"));
    EXPECT_EQ(dt::dump(ftyp, true),
              "<ftyp size=\"16\">\n"
              "    <major_brand type=\"unsigned int(32)\">isom</major_brand>\n"
              "    <minor_version type=\"unsigned int(32)\">0</minor_version>\n"
              "        <compatible_brands type=\"unsigned int(32)\">isom</compatible_brands>\n"
              "        <compatible_brands type=\"unsigned int(32)\">avc1</compatible_brands>\n"
              "</ftyp>\n");
}

// Sample entries: more entries declared than present, a handler recorded
// per track, and a compressor name whose length byte exceeds its field.
TEST(BoxDumpEdges, SampleDescriptionOddities)
{
    const Bytes entry = box("mp4a", zeros(28));
    const Bytes moov = box("moov", box("trak", box("mdia", box("hdlr", fullbox(0, 0), u32(0), str("soun"), zeros(12), u8(0)),
                                                   box("minf", box("stbl", box("stsd", fullbox(0, 0), u32(5), entry))))));
    const std::string text = dt::dump(moov, false);
    EXPECT_EQ(dt::box_lines(text, "mp4a").substr(0, 17), "<mp4a size=\"28\">\n");
    size_t entries = 0;
    for (size_t at = text.find("<mp4a "); at != std::string::npos; at = text.find("<mp4a ", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);

    // Length byte 200: 31 characters are printed, and the fields after the
    // 32-byte field are read from their own place.
    Bytes name = cat(u8(200), str("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"));
    const Bytes visual = cat(zeros(6), u16(1), zeros(16), u16(64), u16(48), u32(0x00480000), u32(0x00480000), u32(0),
                             u16(1), name, u16(0x18), u16(0xFFFF));
    const Bytes vmoov = box("moov", box("trak", box("mdia", box("hdlr", fullbox(0, 0), u32(0), str("vide"), zeros(12), u8(0)),
                                                    box("minf", box("stbl", box("stsd", fullbox(0, 0), u32(1),
                                                                                box("avc1", visual)))))));
    const std::string vtext = dt::dump(vmoov, false);
    EXPECT_NE(vtext.find("string[32] compressor_name = \"\\101BCDEFGHIJKLMNOPQRSTUVWXYZ01234\";\n"), std::string::npos)
        << vtext;
    EXPECT_NE(vtext.find("unsigned int(16) depth = 0x0018;\n"), std::string::npos);
    EXPECT_NE(vtext.find("int(16) pre_defined = -1;\n"), std::string::npos);
}

// Texts from the file that XML cannot hold as they are. The mixed syntax
// keeps the bytes; the XML syntax escapes them.
TEST(BoxDumpEdges, XmlEscapesTextsAndTypes)
{
    const Bytes hdlr = box("meta", fullbox(0, 0),
                           box("hdlr", fullbox(0, 0), u32(0), str("a&<b"), zeros(12), cstr("x]]>y<&\x01\t\"z>")));
    const std::string xml = dt::dump(hdlr, true);
    EXPECT_NE(xml.find("<handler_type type=\"unsigned int(32)\">a&amp;&lt;b</handler_type>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<name type=\"string\">x]]&gt;y&lt;&amp;\\x01\t\"z></name>\n"), std::string::npos) << xml;
    const std::string mixed = dt::dump(hdlr, false);
    EXPECT_NE(mixed.find("string name = \"x]]>y<&\x01\t\"z>\";\n"), std::string::npos);
    EXPECT_NE(mixed.find("('a&<b')"), std::string::npos);

    // Box types that are not XML names: a digit first, a control byte, a
    // quote, bytes with no name character. Types with trailing spaces stay.
    const Bytes types = cat(box("3gp4"), box("a\x01zz"), box("<\"&>"), box("\xA9nam"), box("ab c"), box("url "));
    const std::string tx = dt::dump(types, true);
    EXPECT_EQ(tx,
              "<box type=\"3gp4\" size=\"0\">\n    <!-- UNKNOWN BOX -->\n</box>\n"
              "<box type=\"a\\x01zz\" size=\"0\">\n    <!-- UNKNOWN BOX -->\n</box>\n"
              "<box type=\"&lt;&quot;&amp;&gt;\" size=\"0\">\n    <!-- UNKNOWN BOX -->\n</box>\n"
              "<box type=\"\xA9nam\" size=\"0\">\n    <!-- UNKNOWN BOX -->\n</box>\n"
              "<box type=\"ab c\" size=\"0\">\n    <!-- UNKNOWN BOX -->\n</box>\n"
              "<url  size=\"0\">\n    <!-- UNKNOWN BOX -->\n</url >\n");
    EXPECT_EQ(dt::dump(types, false).substr(0, 15), "<3gp4 size=\"0\">");
    expect_well_formed(dt::xml_document(hdlr), "escaped texts");
    expect_well_formed(dt::xml_document(types), "escaped types");
}

// Thousands of nested boxes: the walk descends only where the tables say,
// so the inner ones print as unknown; nothing overflows.
TEST(BoxDumpEdges, DeeplyNestedContainers)
{
    const char* const chain[] = {"moov", "trak", "mdia", "minf", "stbl", "meta", "moof", "traf"};
    // Headers of levels 0 (outermost) .. n-1, then the innermost box.
    const int levels = 20000;
    const Bytes innermost = mfhd(1);
    std::vector<uint64_t> sizes(levels + 1);
    sizes[levels] = innermost.size();
    for (int level = levels - 1; level >= 0; --level) {
        sizes[level] = sizes[level + 1] + 8 + (level % 8 == 5 ? 4 : 0);
    }
    Bytes top;
    for (int level = 0; level < levels; ++level) {
        append(top, level == 0 ? Bytes(u32(sizes[0])) : u32(sizes[level]), str(level == 0 ? "moov" : chain[level % 8]));
        if (level % 8 == 5) {
            append(top, fullbox(0, 0));
        }
    }
    append(top, innermost);
    const std::string text = dt::dump(top, false);
    EXPECT_EQ(text.substr(0, 6), "<moov ");
    EXPECT_EQ(text.substr(text.size() - 8), "</moov>\n");
    expect_well_formed(dt::xml_document(top), "20000 nested boxes");
}

// ---------------------------------------------------------------------------
// Through the file stream.

struct temp_file {
    std::string path;
    temp_file()
    {
        char p[] = "/tmp/scoria_edge_XXXXXX";
        const int fd = mkstemp(p);
        if (fd >= 0) {
            ::close(fd);
        }
        path = p;
    }
    ~temp_file() { std::remove(path.c_str()); }
};

std::string dump_file(const std::string& path, bool xml, int* status)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    *status = scoria_dump_file(path.c_str(), xml, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

// A file that starts with an "mdat" of several gigabytes (a sparse file):
// its tags, then the next box; nothing is loaded.
TEST(BoxDumpEdges, MultiGigabyteMdatFirst)
{
    temp_file f;
    const uint64_t mdat_total = 5ull << 30;
    const Bytes head = cat(u32(1), str("mdat"), u64(mdat_total));
    const Bytes next = box("ftyp", str("isom"), u32(1));
    const int fd = ::open(f.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, next.data(), next.size(), static_cast<off_t>(mdat_total)), static_cast<ssize_t>(next.size()));
    ::close(fd);
    int status = -1;
    const std::string text = dump_file(f.path, false, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "<mdat size=\"5368709104\">\n</mdat>\n<ftyp size=\"8\">\n"
                    "    unsigned int(32) major_brand = 1769172845 ('isom');\n"
                    "    unsigned int(32) minor_version = 1;\n</ftyp>\n");
}

// A file cut in the middle of a box: every complete box is dumped, then
// what there is of the cut box and the truncation comment; the run ends
// with the damaged-input status and the XML document is closed.
TEST(BoxDumpEdges, FileCutInsideABox)
{
    std::ifstream in(std::string(SCORIA_DATA_DIR) + "/small_frag.mp4", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 2000u);
    for (size_t cut : {size_t(30), size_t(1300), whole.size() - 100}) {
        temp_file f;
        std::ofstream(f.path, std::ios::binary) << whole.substr(0, cut);
        int status = -1;
        const std::string xml = dump_file(f.path, true, &status);
        EXPECT_EQ(status, k_scoria_damaged_input) << cut;
        EXPECT_NE(xml.find("<ftyp size=\"20\">"), std::string::npos) << cut;
        EXPECT_NE(xml.find("<!-- TRUNCATED BOX: "), std::string::npos) << cut;
        EXPECT_EQ(xml.substr(xml.size() - 10), "</scoria>\n") << cut;
        expect_well_formed(xml, "cut at " + std::to_string(cut));
    }
}

}  // namespace

namespace {

// Damaged copies of a real file (bytes overwritten, sizes broken, cut
// short), each dumped in XML and checked with xmllint.
TEST(BoxDumpEdges, DamagedRealFilesGiveWellFormedXml)
{
    std::ifstream in(std::string(SCORIA_DATA_DIR) + "/small_frag.mp4", std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 1000u);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    // Positions inside the header part of the file (ftyp, moov, moof), where
    // damage reaches the dump routines.
    const size_t span = 1700;
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = whole;
        const int edits = 1 + static_cast<int>(next() % 8);
        for (int e = 0; e < edits; ++e) {
            const size_t at = next() % span;
            switch (next() % 4) {
            case 0:
                damaged[at] = static_cast<uint8_t>(next());
                break;
            case 1:
                damaged[at] = 0xFF;
                break;
            case 2:
                damaged[at] = static_cast<uint8_t>("<&\x01]>\""[next() % 6]);
                break;
            default:
                damaged.resize(std::max<size_t>(at, 8));
                break;
            }
        }
        expect_well_formed(dt::xml_document(damaged), "round " + std::to_string(round));
    }
}

}  // namespace

namespace {

// Boxes whose counts or lengths come from the file: a claim beyond the
// bytes present prints what is there and stops (no all-ones flood, no
// allocation from the claim), and the XML stays well-formed.
// An "mp4a" track whose sample entry holds child.
Bytes track_with_entry_audio(const Bytes& child)
{
    const Bytes entry = box("mp4a", zeros(6), u16(1), zeros(8), u16(2), u16(16), zeros(4), u16(48000), u16(0), child);
    return box("moov", box("trak", box("mdia", box("hdlr", fullbox(0, 0), u32(0), str("soun"), zeros(12), cstr("")),
                                       box("minf", box("stbl", box("stsd", fullbox(0, 0), u32(1), entry))))));
}

struct claim_case {
    const char* what;
    Bytes bytes;
    const char* cut;       // box whose lines are compared
    const char* expected;  // its mixed-syntax lines
};

TEST(BoxDumpEdges, ClaimedCountsBeyondTheBytes)
{
    const claim_case cases[] = {
        // pssh v1: DataSize of 4 GB over 3 bytes prints the 3 bytes.
        {"pssh data size", box("moov", box("pssh", fullbox(1, 0), Bytes(16, 0x11), u32(0), u32(0xFFFFFFFF),
                                           u8(1), u8(2), u8(3))),
         "pssh",
         "<pssh size=\"31\">\n    unsigned int(8) version = 1;\n    unsigned int(24) flags = 0;\n"
         "    HEX string[16] SystemID = \"11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 \";\n"
         "    unsigned int(32) KID_count = 0;\n    unsigned int(32) DataSize = 4294967295;\n"
         "    HEX string[3] Data = \"01 02 03 \";\n</pssh>\n"},
        // senc: IV size 8 inferred from subsample entries that fill the box exactly.
        {"senc subsamples", nest("moof/traf", box("senc", fullbox(0, 2), u32(1), Bytes(8, 0xAA), u16(1), u16(5),
                                                  u32(100))),
         "senc",
         "<senc size=\"24\">\n    unsigned int(8) version = 0;\n    unsigned int(24) flags = 2;\n"
         "    unsigned int(32) sample_count = 1;\n        HEX string[8] InitializationVector = \"AA AA AA AA AA AA AA AA \";\n"
         "        unsigned int(16) subsample_count = 1;\n        unsigned int(16) BytesOfClearData = 5;\n"
         "        unsigned int(32) BytesOfProtectedData = 100;\n</senc>\n"},
        // senc: a billion samples over no bytes prints no entry.
        {"senc count", nest("moof/traf", box("senc", fullbox(0, 0), u32(1000000000))), "senc",
         "<senc size=\"8\">\n    unsigned int(8) version = 0;\n    unsigned int(24) flags = 0;\n"
         "    unsigned int(32) sample_count = 1000000000;\n</senc>\n"},
        // A "seig" entry with a constant IV longer than the box: the bytes present.
        {"seig constant IV", nest("moov/trak/mdia/minf/stbl", box("sgpd", fullbox(1, 0), str("seig"), u32(0), u32(1),
                                                                    u32(20), u8(0), u8(0x12), u8(1), u8(0),
                                                                    Bytes(16, 0x22), u8(16), u16(0xBEEF))),
         "sgpd",
         "<sgpd size=\"43\">\n    unsigned int(8) version = 1;\n    unsigned int(24) flags = 0;\n"
         "    unsigned int(32) grouping_type = 1936025959 ('seig');\n    unsigned int(32) default_length = 0;\n"
         "    unsigned int(32) entry_count = 1;\n        unsigned int(32) description_length = 20;\n"
         "        unsigned int(8) reserved = 0;\n        unsigned int(4) crypt_byte_block = 1;\n"
         "        unsigned int(4) skip_byte_block = 2;\n        unsigned int(8) isProtected = 1;\n"
         "        unsigned int(8) Per_Sample_IV_Size = 0;\n"
         "        HEX string[16] KID = \"22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 \";\n"
         "        unsigned int(8) constant_IV_size = 16;\n        HEX string[2] constant_IV = \"BE EF \";\n</sgpd>\n"},
        // co64 with more entries claimed than present.
        {"co64 count", nest("moov/trak/mdia/minf/stbl", box("co64", fullbox(0, 0), u32(1000000), u64(1ull << 40))),
         "co64",
         "<co64 size=\"16\">\n    unsigned int(8) version = 0;\n    unsigned int(24) flags = 0;\n"
         "    unsigned int(32) entry_count = 1000000;\n        unsigned int(64) chunk_offset = 1099511627776;\n"
         "        unsigned int(64) chunk_offset = 18446744073709551615;\n</co64>\n"},
        // esds: a descriptor claiming more than the box prints its fields from the bytes present.
        {"esds descriptor size", track_with_entry_audio(box("esds", fullbox(0, 0), u8(4), u8(100), u8(0x40),
                                                            u8(0x15))),
         "esds",
         "<esds size=\"8\">\n    unsigned int(8) version = 0;\n    unsigned int(24) flags = 0;\n"
         "    unsigned int(8) tag = 4;\n    unsigned int(8) sizeOfInstance = 100;\n"
         "        unsigned int(8) objectTypeIndication = 64;\n        unsigned int(6) streamType = 5;\n"
         "        unsigned int(1) upStream = 0;\n        unsigned int(1) reserved = 1;\n"
         "        unsigned int(24) bufferSizeDB = 16777215;\n        unsigned int(32) maxBitrate = 4294967295;\n"
         "        unsigned int(32) avgBitrate = 4294967295;\n</esds>\n"},
    };
    for (const claim_case& c : cases) {
        EXPECT_EQ(dt::box_lines(dt::dump(c.bytes, false), c.cut), c.expected) << c.what;
        expect_well_formed(dt::xml_document(c.bytes), c.what);
    }
}

// A last box cut by the end of a buffer: its fields as far as they go,
// the truncation line inside it, and the damaged-input result.
TEST(BoxDumpEdges, CutLastBoxInABuffer)
{
    const Bytes whole = box("moof", box("mfhd", fullbox(0, 0), u32(5)));
    const Bytes cut(whole.begin(), whole.end() - 2);
    dump_writer_t w;
    auto printer = dump_printer_new(false, &w);
    EXPECT_EQ(scoria_dump_buffer(cut.data(), cut.size(), printer.get(), true), k_scoria_damaged_input);
    EXPECT_EQ(w.text(), "<moof size=\"16\" offset=\"0\" header=\"8\">\n"
                        "    <mfhd size=\"8\" offset=\"8\" header=\"8\">\n"
                        "        unsigned int(8) version = 0;\n        unsigned int(24) flags = 0;\n"
                        "        unsigned int(32) sequence_number = 65535;\n"
                        "        -- TRUNCATED BOX: 6 of 8 payload bytes present --\n    </mfhd>\n"
                        "    -- TRUNCATED BOX: 14 of 16 payload bytes present --\n</moof>\n");
    expect_well_formed(dt::xml_document(cut), "cut moof");
}

}  // namespace
