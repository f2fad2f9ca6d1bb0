// The program as users run it: command line, exit statuses, golden dumps
// of small real files, XML well-formedness and the box tree compared with
// ffprobe's. Set VLR_UPDATE_GOLDEN=1 to rewrite the golden files.
#include "program_run.h"
#include "test_files.h"
#include "dump_test_util.h"
#include "mp4_fixtures.h"
#include "testmedia.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using tsup::read_file;
using tsup::run_result;
using tsup::shell_quote;

// Runs the scoria binary with args; captures both output streams.
run_result run_scoria(const std::vector<std::string>& args)
{
    const std::string base = "/tmp/scoria_run_" + std::to_string(::getpid());
    std::string cmd = shell_quote(SCORIA_BIN);
    for (const std::string& a : args) {
        cmd += " " + shell_quote(a);
    }
    cmd += " >" + base + ".out 2>" + base + ".err";
    run_result r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(base + ".out");
    r.err = read_file(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

const std::string k_banner_re =
    R"(\*\*\* Velor Scoria \*\*\*\n\*\*\* Version 0\.9\.0 \*\*\*\n\*\*\* Based on the vlr_mp4dlib v2\.3\.0, built on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} \*\*\*\n\n)";

const char* const k_help =
    "The scoria tool outputs an ISO base media file format file (such as MP4, MPEG-DASH, PIFF, and UltraViolet "
    "files) to the XML format\n\nUsage: \n    scoria <filename> [-m] [-h] [-v]\n\nOption description:\n    -h    "
    "        Displays help information. \n    -m [0 or 1]   Specifies output format\n                      0: mixed "
    "XML- and C- syntax;\n                      1: XML syntax; \n    -v            Prints version information\n\n"
    "Example:\n    This command line dumps human-readable box information from an MP4 file. The output box "
    "information is written with a mixed XML- and C- syntax.\n    scoria ChID_voices_20_128_vxp_A.mp4 -m 0\n";

std::string data_file(const char* name)
{
    return std::string(SCORIA_DATA_DIR) + "/" + name;
}

// ---------------------------------------------------------------------------
// Command line.

struct cli_case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out_re;  // whole standard output
    std::string err_re;  // whole standard error
};

TEST(ScoriaProgram, CommandLineOutputsAndExitStatuses)
{
    const std::string usage_err = R"(FAILED: src\\scoria: [0-9]+: argc == 4\n)";
    const std::string usage_out = R"(\[DEMUX\]: ERROR: Usage: .*scoria <filename> -m \[0\|1\]\n)";
    const std::string unrec_err = R"(FAILED: src\\scoria: [0-9]+: 0\n)";
    const std::string unrec_out = R"(\[DEMUX\]: ERROR: Unrecognized options\.\n\n)";
    const std::string help_re = std::regex_replace(std::string(k_help), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    const std::vector<cli_case> cases = {
        {"-h: banner then help", {"-h"}, 0, k_banner_re + help_re, ""},
        {"-v: banner only", {"-v"}, 0, k_banner_re, ""},
        {"no argument: usage", {}, 1, usage_out, usage_err},
        {"file name alone: usage", {"x.mp4"}, 1, usage_out, usage_err},
        {"two arguments: usage", {"x.mp4", "-m"}, 1, usage_out, usage_err},
        {"five arguments: usage", {"x.mp4", "-m", "1", "-v"}, 1, usage_out, usage_err},
        {"unknown single option", {"-x"}, 1, unrec_out, unrec_err},
        {"options match whole arguments", {"-hv"}, 1, unrec_out, unrec_err},
        {"second of three is not -m", {"x.mp4", "-o", "1"}, 1, unrec_out, unrec_err},
        {"-m 2 is not a format", {"x.mp4", "-m", "2"}, 1,
         R"(\[DEMUX\]: ERROR: Unaccepted output format 2\n)", unrec_err},
        {"-m 01 is not a format", {"x.mp4", "-m", "01"}, 1,
         R"(\[DEMUX\]: ERROR: Unaccepted output format 01\n)", unrec_err},
    };
    for (const cli_case& c : cases) {
        const run_result r = run_scoria(c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_re))) << c.what << "\nstdout: " << r.out;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err_re))) << c.what << "\nstderr: " << r.err;
    }
}

// A file that cannot be opened: the stream's error ends the dump with
// status 1, and in syntax 1 the document is still closed.
// An ftyp and then a hundred thousand nested "moof" headers: the walks stop
// at the nesting limit with the failed-check report instead of exhausting
// the stack, and the document is still complete and well-formed.
TEST(ScoriaProgram, EndlesslyNestedBoxesAreRefusedBeyondTheLimit)
{
    const std::string path = "/tmp/scoria_deep_" + std::to_string(::getpid()) + ".mp4";
    {
        const dt::Bytes file = bw::cat(bw::box("ftyp", bw::str("isom"), bw::u32(0)), fx::nested("moof", 100000));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    for (const char* syntax : {"1", "0"}) {
        const run_result r = run_scoria({path, "-m", syntax});
        EXPECT_EQ(r.status, 0) << "syntax " << syntax;
        EXPECT_NE(r.out.find("[DEMUX]: ERROR: Box 'moof' nested deeper than 32 levels, not parsed\n"),
                  std::string::npos)
            << "syntax " << syntax;
        EXPECT_NE(r.err.find("FAILED: src\\mp4d_nav: "), std::string::npos) << r.err;
        if (std::string(syntax) == "1") {
            EXPECT_EQ(r.out.substr(r.out.size() - 10), "</scoria>\n");
            ASSERT_TRUE(dt::xmllint_available()) << "xmllint (libxml2-utils) is required";
            EXPECT_EQ(dt::xmllint_status(r.out), 0);
        }
    }
    std::remove(path.c_str());
}

TEST(ScoriaProgram, MissingFileEndsWithErrorAndClosedDocument)
{
    const run_result xml = run_scoria({"/nonexistent/none.mp4", "-m", "1"});
    EXPECT_EQ(xml.status, 1);
    EXPECT_EQ(xml.out.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Generated by scoria, Velor "
                            "Laboratories -->\n<scoria>\n",
                            0),
              0u);
    EXPECT_NE(xml.out.find("[DEMUX]: ERROR: Failed to open input file '/nonexistent/none.mp4'\n"), std::string::npos);
    EXPECT_EQ(xml.out.substr(xml.out.size() - 10), "</scoria>\n");
    EXPECT_NE(xml.err.find("FAILED: src\\file_stream: "), std::string::npos) << xml.err;
    // The stream's message sits in the document as text; it stays well-formed.
    ASSERT_TRUE(dt::xmllint_available()) << "xmllint (libxml2-utils) is required";
    EXPECT_EQ(dt::xmllint_status(xml.out), 0) << xml.out;

    const run_result mixed = run_scoria({"/nonexistent/none.mp4", "-m", "0"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out.find("<scoria>"), std::string::npos);
    EXPECT_EQ(mixed.out.find("</scoria>"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Golden dumps of real files.

struct golden_case {
    const char* input;
    const char* syntax;
    const char* golden;
};

// Each row guards:
const golden_case k_golden[] = {
    // plain file, mixed syntax: movie, two tracks, sample tables, avcC and dec3 fields, mdat and mfra
    {"small_eac3.mp4", "0", "small_eac3.m0.txt"},
    // the same in XML with header and footer
    {"small_eac3.mp4", "1", "small_eac3.m1.xml"},
    // fragmented file, mixed syntax: mvex/trex, moof/traf/tfhd/tfdt/trun with sample flags
    {"small_frag.mp4", "0", "small_frag.m0.txt"},
    // the same in XML
    {"small_frag.mp4", "1", "small_frag.m1.xml"},
};

TEST(ScoriaProgram, GoldenDumpsOfRealFiles)
{
    const bool update = std::getenv("VLR_UPDATE_GOLDEN") != nullptr;
    for (const golden_case& g : k_golden) {
        const run_result r = run_scoria({data_file(g.input), "-m", g.syntax});
        EXPECT_EQ(r.status, 0) << g.golden;
        EXPECT_EQ(r.err, "") << g.golden;
        const std::string path = std::string(SCORIA_GOLDEN_DIR) + "/" + g.golden;
        if (update) {
            std::ofstream(path, std::ios::binary) << r.out;
        }
        EXPECT_EQ(r.out, read_file(path)) << g.golden << " differs; VLR_UPDATE_GOLDEN=1 rewrites it";
    }
}

TEST(ScoriaProgram, XmlOfRealFilesIsWellFormed)
{
    ASSERT_TRUE(dt::xmllint_available()) << "xmllint (libxml2-utils) is required";
    for (const char* input : {"small_eac3.mp4", "small_frag.mp4"}) {
        const run_result r = run_scoria({data_file(input), "-m", "1"});
        std::string errors;
        EXPECT_EQ(dt::xmllint_status(r.out, &errors), 0) << input << ": " << errors;
    }
}

// Third-party files (read in place, never copied here): each dumped in both
// syntaxes equals its golden, and the XML is well-formed. Skipped when the
// shared test media are absent.
struct third_party_case {
    const char* input;   // below the test media
    const char* golden;  // base name; ".m0.txt" and ".m1.xml" are added
};
const third_party_case k_third_party[] = {
    // CENC-protected AC-4: sinf/schm/tenc, pssh v1, dac4, sidx
    {"androidx-media/media/mp4/sample_ac4_protected.mp4", "tp_ac4_protected"},
    // fragmented file with a "uuid" box and esds/udta
    {"androidx-media/media/mp4/sample_fragmented_uuid.mp4", "tp_fragmented_uuid"},
    // HEVC HDR10 video
    {"shaka-packager/media/test/data/bear-640x360-hevc-hdr10.mp4", "tp_hevc_hdr10"},
    // CMAF initialization segment
    {"androidx-media/media/cmaf/multi-segment/video_init.mp4", "tp_cmaf_video_init"},
};

TEST(ScoriaProgram, GoldenDumpsOfThirdPartyFiles)
{
    const bool update = std::getenv("VLR_UPDATE_GOLDEN") != nullptr;
    int found = 0;
    for (const third_party_case& c : k_third_party) {
        const std::string input = tsup::testmedia(c.input).string();
        if (::access(input.c_str(), R_OK) != 0) {
            continue;
        }
        ++found;
        for (const char* syntax : {"0", "1"}) {
            const run_result r = run_scoria({input, "-m", syntax});
            const std::string golden = std::string(c.golden) + (syntax[0] == '0' ? ".m0.txt" : ".m1.xml");
            EXPECT_EQ(r.status, 0) << golden;
            EXPECT_EQ(r.err, "") << golden;
            const std::string path = std::string(SCORIA_GOLDEN_DIR) + "/" + golden;
            if (update) {
                std::ofstream(path, std::ios::binary) << r.out;
            }
            EXPECT_EQ(r.out, read_file(path)) << golden << " differs; VLR_UPDATE_GOLDEN=1 rewrites it";
            if (syntax[0] == '1') {
                std::string errors;
                EXPECT_EQ(dt::xmllint_status(r.out, &errors), 0) << golden << ": " << errors;
            }
        }
    }
    if (found == 0) {
        GTEST_SKIP() << "no third-party file found below " << tsup::testmedia_dir().string();
    }
}

// ---------------------------------------------------------------------------
// The box tree agrees with an independent parser.

struct tree_box {
    std::string type;
    std::string parent;
    uint64_t total_size;
    bool unknown = false;  // printed as an unknown box (children not walked)
    int64_t offset = -1;   // file offset, where known
};

// Boxes ffprobe reports ("type:'x' parent:'y' sz: total ..."), in order.
// offset is the file offset derived from ffprobe's position inside the
// parent (its second number counts bytes read in the parent, this box's
// 8-byte header included); boxes below sample entries get no offset.
std::vector<tree_box> ffprobe_tree(const std::string& file)
{
    std::vector<tree_box> boxes;
    const std::string cmd = "ffprobe -v trace " + shell_quote(file) + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return boxes;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    pclose(p);
    const std::regex re(R"(type:'(.{4})' parent:'(.{1,4})' sz: ([0-9]+) ([0-9]+) )");
    // Open boxes: type, payload start, end.
    struct open_box {
        std::string type;
        int64_t payload;
        int64_t end;
    };
    std::vector<open_box> stack = {{"root", 0, INT64_MAX}};
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        tree_box b{(*it)[1], (*it)[2], std::stoull((*it)[3])};
        const int64_t read_in_parent = std::stoll((*it)[4]);
        while (stack.size() > 1 && stack.back().type != b.parent) {
            stack.pop_back();
        }
        if (stack.back().type == b.parent && b.parent != "stsd") {
            b.offset = stack.back().payload + read_in_parent - 8;
            // ffprobe counts the children of "meta" after its version and flags.
            const int64_t payload = b.offset + 8 + (b.type == "meta" ? 4 : 0);
            stack.push_back({b.type, payload, b.offset + static_cast<int64_t>(b.total_size)});
        }
        boxes.push_back(b);
    }
    return boxes;
}

// Boxes of our XML dump, with parents; sample entries are transparent
// (ffprobe names "stsd" as the parent of their children).
std::vector<tree_box> dump_tree(const std::string& xml)
{
    std::vector<tree_box> boxes;
    std::vector<std::string> stack = {"root"};
    std::istringstream in(xml);
    const std::regex open(R"re( *<(.{4}) size="([0-9]+)">)re");
    const std::regex close(R"( *</(.{4})>)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (line.find("<!-- UNKNOWN BOX -->") != std::string::npos && !boxes.empty()) {
            boxes.back().unknown = true;
        } else if (std::regex_match(line, m, open)) {
            std::string parent = stack.back();
            boxes.push_back({m[1], parent, std::stoull(m[2]) + 8});
            stack.push_back(parent == "stsd" ? "stsd" : std::string(m[1]));
        } else if (std::regex_match(line, m, close)) {
            stack.pop_back();
        }
    }
    return boxes;
}

TEST(ScoriaProgram, BoxTreeAgreesWithFfprobe)
{
    for (const char* input : {"small_eac3.mp4", "small_frag.mp4"}) {
        const std::vector<tree_box> ff = ffprobe_tree(data_file(input));
        ASSERT_GT(ff.size(), 10u) << "ffprobe -v trace gave no box list for " << input;
        const run_result r = run_scoria({data_file(input), "-m", "1"});
        const std::vector<tree_box> ours = dump_tree(r.out);
        // Every box ffprobe visits appears in our dump, in the same order,
        // with the same parent and size.
        size_t j = 0;
        std::set<std::string> unwalked;  // types inside a box we print as unknown
        std::vector<tree_box> compared;
        for (const tree_box& b : ff) {
            if (unwalked.count(b.parent) != 0) {
                unwalked.insert(b.type);
                continue;
            }
            unwalked.clear();
            compared.push_back(b);
            while (j < ours.size() && ours[j].type != b.type) {
                ++j;
            }
            ASSERT_LT(j, ours.size()) << input << ": " << b.type << " in " << b.parent << " missing";
            EXPECT_EQ(ours[j].parent, b.parent) << input << ": " << b.type;
            EXPECT_EQ(ours[j].total_size, b.total_size) << input << ": " << b.type;
            if (ours[j].unknown) {
                unwalked.insert(b.type);
            }
            ++j;
        }
        // Our only extra boxes are those ffprobe reads without listing them:
        // sample entries (it lists their children), "dref" entries, and the
        // "tfra"/"mfro" of the random access index it reads on its own.
        const std::set<std::string> unlisted = {"avc1", "ec-3", "mp4a", "url ", "tfra", "mfro"};
        std::map<std::string, int> extra;
        for (const tree_box& b : ours) {
            extra[b.type]++;
        }
        for (const tree_box& b : compared) {
            extra[b.type]--;
        }
        for (const auto& [type, count] : extra) {
            if (count != 0) {
                EXPECT_EQ(unlisted.count(type), 1u) << input << ": " << type << " " << count;
            }
        }
    }
}

// With -o every opening tag carries the box's file offset and header size;
// the offsets equal those ffprobe's box walk implies, and the rest of the
// output is the dump without the switch.
TEST(ScoriaProgram, OffsetsAgreeWithFfprobe)
{
    const std::regex open(R"re( *<(.{4}) size="([0-9]+)" offset="([0-9]+)" header="([0-9]+)">)re");
    for (const char* input : {"small_eac3.mp4", "small_frag.mp4"}) {
        const std::vector<tree_box> ff = ffprobe_tree(data_file(input));
        ASSERT_GT(ff.size(), 10u) << input;
        for (const char* syntax : {"0", "1"}) {
            const run_result with = run_scoria({data_file(input), "-m", syntax, "-o"});
            const run_result without = run_scoria({data_file(input), "-m", syntax});
            EXPECT_EQ(with.status, 0);
            EXPECT_EQ(std::regex_replace(with.out, std::regex(R"( offset="[0-9]+" header="[0-9]+")"), ""), without.out)
                << input;
            // Our boxes by (type, offset).
            std::set<std::pair<std::string, int64_t>> ours;
            std::istringstream in(with.out);
            std::smatch m;
            size_t tags = 0;
            for (std::string line; std::getline(in, line);) {
                if (std::regex_match(line, m, open)) {
                    ours.insert({m[1], std::stoll(m[3])});
                    EXPECT_EQ(m[4], "8") << line;
                    ++tags;
                }
            }
            EXPECT_GT(tags, 20u) << input;
            size_t compared = 0;
            for (const tree_box& b : ff) {
                if (b.offset >= 0) {
                    EXPECT_EQ(ours.count({b.type, b.offset}), 1u) << input << ": " << b.type << " at " << b.offset;
                    ++compared;
                }
            }
            EXPECT_GT(compared, 20u) << input;
        }
    }
    // "--offsets" is the long form of the switch.
    const run_result r = run_scoria({data_file("small_frag.mp4"), "-m", "0", "--offsets"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("<moov size=\"1220\" offset=\"28\" header=\"8\">"), std::string::npos);
}

}  // namespace
