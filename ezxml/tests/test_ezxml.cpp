// The XML reader: tree links, decoded texts, declared defaults, encodings,
// partial trees with their error texts, and documents built to exhaust it.
#include "ezxml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own a parsed root: ezxml_free releases the whole tree at once. Because it
// ignores null, an empty tree_ptr is harmless when destroyed.
struct tree_deleter {
    void operator()(ezxml* x) const { ezxml_free(x); }
};
using tree_ptr = std::unique_ptr<ezxml, tree_deleter>;

// Passes the string's bytes with their explicit size, so embedded NUL bytes reach the parser
// unchanged. The returned pointer owns the root and frees the tree when it goes out of scope.
tree_ptr parse(const std::string& doc)
{
    return tree_ptr(ezxml_parse_str(doc.data(), doc.size()));
}

// A scratch file removed with the object.
struct temp_file {
    // The name joins the tag and the process id under the system temp folder. Files with the same
    // tag in one process therefore share a path, so each test keeps only one alive at a time, and
    // the UTF-16 loop recreates its file on each pass.
    explicit temp_file(const std::string& bytes, const char* tag = "doc")
        : path(fs::temp_directory_path() / ("vlr_ezxml_" + std::string(tag) + "_" + std::to_string(::getpid()) + ".xml"))
    {
        // Binary mode keeps \r\n and byte-order marks exactly as given. The unnamed stream closes,
        // and so flushes, at the end of this statement, before any parse opens the file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The file is removed when the object leaves scope, after the tree has already been read from
    // it.
    ~temp_file() { fs::remove(path); }
    fs::path path;
};

// Follows a path of child names ("Period/AdaptationSet"); null when a step
// is missing.
ezxml_t at(ezxml_t x, const std::string& path)
{
    // pos marks where the next name starts. For "Period/AdaptationSet", slash is 6, the name is
    // "Period" and pos becomes 7; the next find gives npos, the name is "AdaptationSet" and pos
    // becomes the size. An empty path returns x itself, which the tables use for the root.
    size_t pos = 0;
    while (x != nullptr && pos < path.size()) {
        const size_t slash = path.find('/', pos);
        const std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // A missing step gives null, and the loop condition then stops before the next lookup.
        x = ezxml_child(x, name.c_str());
        pos = slash == std::string::npos ? path.size() : slash + 1;
    }
    return x;
}

// Maps null to a visible marker, so EXPECT_EQ can compare an expected null against a result and
// print both sides as strings.
std::string text_or_null(const char* s)
{
    return s == nullptr ? "(null)" : s;
}

// The Role between the first two Representations tests that next skips other names while ordered
// does not.
TEST(EzxmlTree, RepeatedChildrenInDocumentOrder)
{
    tree_ptr doc = parse(
        "<MPD><Period><AdaptationSet>"
        "<Representation id='a'/><Role/><Representation id='b'/>"
        "<Representation id='c'/>"
        "</AdaptationSet></Period></MPD>");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(ezxml_error(doc.get()), "");
    EXPECT_STREQ(doc->name, "MPD");
    EXPECT_EQ(doc->parent, nullptr);
    const ezxml_t as = at(doc.get(), "Period/AdaptationSet");
    ASSERT_NE(as, nullptr);
    const ezxml_t r1 = ezxml_child(as, "Representation");
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r1->next, nullptr);
    ASSERT_NE(r1->next->next, nullptr);
    // The chain holds exactly three nodes, even though another name sits between the first two.
    EXPECT_EQ(r1->next->next->next, nullptr);
    EXPECT_STREQ(ezxml_attr(r1, "id"), "a");
    EXPECT_STREQ(ezxml_attr(r1->next, "id"), "b");
    EXPECT_STREQ(ezxml_attr(r1->next->next, "id"), "c");
    // The other links: first child, the next name, document order, parent.
    EXPECT_EQ(as->child, r1);
    // sibling jumps to the first child of the next different name, which here is the one Role.
    EXPECT_STREQ(r1->sibling->name, "Role");
    EXPECT_EQ(r1->ordered, ezxml_child(as, "Role"));
    // Document order runs Representation a, Role, Representation b, so two ordered steps reach the
    // second Representation.
    EXPECT_EQ(r1->ordered->ordered, r1->next);
    EXPECT_EQ(r1->next->parent, as);
    EXPECT_EQ(ezxml_child(as, "representation"), nullptr) << "names compare exactly";
}

// Prefixes are neither resolved nor stripped, so xmlns declarations stay ordinary attributes.
TEST(EzxmlTree, NamesKeepTheirNamespacePrefix)
{
    tree_ptr doc = parse("<MPD xmlns:cenc='urn:mpeg:cenc:2013'><cenc:pssh>AAAA</cenc:pssh></MPD>");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(at(doc.get(), "cenc:pssh")->txt, "AAAA");
    EXPECT_EQ(ezxml_child(doc.get(), "pssh"), nullptr);
    EXPECT_STREQ(ezxml_attr(doc.get(), "xmlns:cenc"), "urn:mpeg:cenc:2013");
}

TEST(EzxmlTree, AttributesInDocumentOrder)
{
    tree_ptr doc = parse("<a z='1' b='2' m=\"3\"/>");
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> seen;
    // Steps over name/value pairs two entries at a time, until the null name that ends the array.
    for (const char* const* a = doc->attr; *a != nullptr; a += 2) {
        seen.push_back(std::string(a[0]) + "=" + a[1]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"z=1", "b=2", "m=3"}));
}

// Offsets count characters of the parent's txt read before the child. "1" precedes b, so b's off
// is 1; "3" makes txt "13", so c's off is 2; the final "4" gives "134".
TEST(EzxmlTree, ContentBetweenChildrenAndTheirOffsets)
{
    tree_ptr doc = parse("<a>1<b>2</b>3<c/>4</a>");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->txt, "134");
    EXPECT_EQ(ezxml_child(doc.get(), "b")->off, 1u);
    EXPECT_EQ(ezxml_child(doc.get(), "c")->off, 2u);
    EXPECT_STREQ(ezxml_child(doc.get(), "b")->txt, "2");
    EXPECT_STREQ(ezxml_child(doc.get(), "c")->txt, "") << "no content is the empty text";
}

TEST(EzxmlTree, MissingNodesAndAttributesGiveNone)
{
    tree_ptr doc = parse("<a x='1'><b/></a>");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(ezxml_attr(doc.get(), "y"), nullptr);
    EXPECT_EQ(ezxml_child(doc.get(), "c"), nullptr);
    EXPECT_EQ(ezxml_child(nullptr, "b"), nullptr);
    EXPECT_EQ(ezxml_attr(nullptr, "x"), nullptr);
    EXPECT_EQ(ezxml_attr(ezxml_child(doc.get(), "c"), "x"), nullptr);
    EXPECT_STREQ(ezxml_error(nullptr), "");
    ezxml_free(nullptr);
    ezxml_free(ezxml_child(doc.get(), "b")) /* not a root: left alone */;
    // The node can still be read after the call, which shows that freeing a non-root node released
    // nothing.
    EXPECT_STREQ(ezxml_child(doc.get(), "b")->name, "b");
}

// Texts as the readers see them: element content or an attribute value.
struct text_case {
    const char* name;
    std::string doc;
    // at() is used on this path; "" gives the root itself.
    const char* path;  // element below the root ("" for the root)
    const char* attr;  // null: the element's txt
    const char* expected;
};

// GoogleTest calls this to print a parameter in failure messages, so a failure shows the case name
// instead of the struct's raw bytes.
void PrintTo(const text_case& c, std::ostream* os)
{
    *os << c.name;
}

class EzxmlText : public ::testing::TestWithParam<text_case> {};

TEST_P(EzxmlText, Decoded)
{
    const text_case& c = GetParam();
    tree_ptr doc = parse(c.doc);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(ezxml_error(doc.get()), "");
    const ezxml_t el = at(doc.get(), c.path);
    ASSERT_NE(el, nullptr);
    // A null attr selects the element's text; otherwise the looked-up value, which may be null, is
    // compared against expected.
    const char* got = c.attr != nullptr ? ezxml_attr(el, c.attr) : el->txt;
    EXPECT_EQ(text_or_null(got), text_or_null(c.expected));
}

// Each row gives a name, document, path, attribute and expected text, where an expected null means
// no value at all. Line ends differ by place: in content, \r\n and \r become \n, while in an
// attribute, tab, \r\n and \n each become one space, so "x\ty\r\nz\nw" reads "x y z w". Bytes that
// are not UTF-8, and encodings the parser does not know, are read as single-byte text and stored
// as UTF-8.
const text_case k_text_cases[] = {
    {"ampersand_in_attribute", "<a v='x&amp;y'/>", "", "v", "x&y"},
    {"predefined_entities", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "", nullptr, "<>&'\""},
    {"character_references", "<a>&#65;&#x42;&#x20AC;</a>", "", nullptr, "AB\xE2\x82\xAC"},
    {"internal_entity_in_content", "<!DOCTYPE a [<!ENTITY who 'world'>]><a>hello &who;</a>", "", nullptr,
     "hello world"},
    {"internal_entity_in_attribute", "<!DOCTYPE a [<!ENTITY who 'world'>]><a v='hi &who;'/>", "", "v", "hi world"},
    {"line_ends_in_content", "<a>x\r\ny\rz\n</a>", "", nullptr, "x\ny\nz\n"},
    {"tabs_and_line_ends_in_attribute", "<a v='x\ty\r\nz\nw'/>", "", "v", "x y z w"},
    {"cdata_unchanged", "<a><![CDATA[<b>&amp; $x$]]></a>", "", nullptr, "<b>&amp; $x$"},
    {"comments_and_instructions_vanish", "<a>x<!-- c --><?pi y?>z</a>", "", nullptr, "xz"},
    {"base_url_over_lines_untrimmed", "<MPD><BaseURL>\n  http://h/p/ \n</BaseURL></MPD>", "BaseURL", nullptr,
     "\n  http://h/p/ \n"},
    {"declared_default", "<!DOCTYPE MPD [<!ATTLIST Representation mimeType CDATA 'video/mp4'>]><MPD><Representation/></MPD>",
     "Representation", "mimeType", "video/mp4"},
    {"written_value_beats_default",
     "<!DOCTYPE MPD [<!ATTLIST Representation mimeType CDATA 'video/mp4'>]><MPD><Representation "
     "mimeType='audio/mp4'/></MPD>",
     "Representation", "mimeType", "audio/mp4"},
    {"default_only_for_its_element",
     "<!DOCTYPE MPD [<!ATTLIST Representation mimeType CDATA 'video/mp4'>]><MPD><AdaptationSet/></MPD>",
     "AdaptationSet", "mimeType", nullptr},
    {"first_default_declaration_binds",
     "<!DOCTYPE a [<!ATTLIST a v CDATA 'one'><!ATTLIST a v CDATA 'two'>]><a/>", "", "v", "one"},
    {"implied_attribute_has_no_default", "<!DOCTYPE a [<!ATTLIST a v CDATA #IMPLIED>]><a/>", "", "v", nullptr},
    {"utf8_byte_order_mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "", nullptr, "\xC3\xA9"},
    {"undeclared_latin1_bytes_as_single_byte_text", "<a v='caf\xE9'>\xE0</a>", "", "v", "caf\xC3\xA9"},
    {"unknown_declared_encoding_as_single_byte_text", "<?xml version='1.0' encoding='x-velor-8'?><a>\xE9</a>", "",
     nullptr, "\xC3\xA9"},
};

// Names each instance after its row, for example Cases/EzxmlText.Decoded/cdata_unchanged. Row
// names must therefore be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, EzxmlText, ::testing::ValuesIn(k_text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EzxmlText, DefaultsAreNotListedAmongTheWrittenAttributes)
{
    tree_ptr doc = parse("<!DOCTYPE a [<!ATTLIST a v CDATA 'd'>]><a w='1'/>");
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->attr[0], nullptr);
    EXPECT_STREQ(doc->attr[0], "w");
    // Only the written attribute w is listed; the declared default v is reached only through
    // ezxml_attr.
    EXPECT_EQ(doc->attr[2], nullptr);
    EXPECT_STREQ(ezxml_attr(doc.get(), "v"), "d");
}

// The same document in UTF-16 with a byte-order mark, either byte order.
std::string utf16(const std::u16string& text, bool big_endian)
{
    // The byte-order mark alone tells the parser which byte order follows.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        // Splits each 16-bit unit into its two bytes. For example, the euro sign 0x20AC becomes 20
        // AC in big-endian order and AC 20 in little-endian order.
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(EzxmlEncoding, Utf16WithByteOrderMarkBecomesUtf8)
{
    // The declaration names UTF-16, and the \r\n between it and the root checks line ends in the
    // wider encoding too.
    const std::u16string doc = u"<?xml version='1.0' encoding='UTF-16'?>\r\n<MPD t='\u00e9'><BaseURL>\u20ac/x</BaseURL></MPD>";
    for (const bool big_endian : {false, true}) {
        temp_file f(utf16(doc, big_endian), "utf16");
        tree_ptr root(ezxml_parse_file(f.path.c_str()));
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(ezxml_error(root.get()), "");
        EXPECT_STREQ(root->name, "MPD");
        EXPECT_STREQ(ezxml_attr(root.get(), "t"), "\xC3\xA9");
        EXPECT_STREQ(ezxml_child(root.get(), "BaseURL")->txt, "\xE2\x82\xAC/x");
    }
}

TEST(EzxmlEncoding, Utf16ErrorsNameTheirTags)
{
    const std::string bytes = utf16(u"<MPD><Period></MPD>", false);
    tree_ptr root(ezxml_parse_str(bytes.data(), bytes.size()));
    ASSERT_NE(root, nullptr);
    // Period is never closed, so </MPD> does not match it. The tag names in the message come back
    // as UTF-8 text.
    EXPECT_STREQ(ezxml_error(root.get()), "[error near line 1]: unexpected closing tag </MPD>");
}

TEST(EzxmlFile, ReadWholeLikeMemory)
{
    const std::string doc = "<MPD type='static'>\n<Period/>\n</MPD>\n";
    temp_file f(doc);
    tree_ptr from_file(ezxml_parse_file(f.path.c_str()));
    ASSERT_NE(from_file, nullptr);
    EXPECT_STREQ(ezxml_attr(from_file.get(), "type"), "static");
    EXPECT_NE(ezxml_child(from_file.get(), "Period"), nullptr);
    // The two \n are the ones after <MPD ...> and after <Period/>. The \n after </MPD> lies
    // outside the root.
    EXPECT_STREQ(from_file->txt, "\n\n") << "the line end after the root is not its content";
}

TEST(EzxmlFile, UnreadablePathsGiveNoTree)
{
    // A missing file, a directory and a null path each give no root, unlike malformed content,
    // which still yields a root carrying an error.
    EXPECT_EQ(ezxml_parse_file("/nonexistent/vlr/none.mpd"), nullptr);
    EXPECT_EQ(ezxml_parse_file(fs::temp_directory_path().c_str()), nullptr) << "a folder";
    EXPECT_EQ(ezxml_parse_file(nullptr), nullptr);
}

// A malformed document: the error text, and an element of the partial tree
// that must still be there ("." the root "MPD" alone; empty: the root has
// no name).
struct error_case {
    const char* name;
    std::string doc;
    const char* error;
    // "." checks the root named MPD; any other non-empty value is a child path; an empty value
    // expects a root with no name.
    const char* readable;
};

void PrintTo(const error_case& c, std::ostream* os)
{
    *os << c.name;
}

class EzxmlError : public ::testing::TestWithParam<error_case> {};

TEST_P(EzxmlError, PartialTreeWithReason)
{
    const error_case& c = GetParam();
    // Through a file, as the readers load their documents.
    temp_file f(c.doc, "error");
    tree_ptr doc(ezxml_parse_file(f.path.c_str()));
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(ezxml_error(doc.get()), c.error);
    // An empty readable field means no element was read, so the root stands for an empty document
    // and its name is null.
    if (c.readable[0] == '\0') {
        EXPECT_EQ(doc->name, nullptr);
    } else {
        EXPECT_STREQ(doc->name, "MPD");
        const ezxml_t el = std::strcmp(c.readable, ".") == 0 ? doc.get() : at(doc.get(), c.readable);
        ASSERT_NE(el, nullptr) << c.readable;
        // The same error text is reachable from a child, not only from the root.
        EXPECT_STREQ(ezxml_error(el), c.error) << "any node leads to the error";
    }
}

const error_case k_error_cases[] = {
    {"truncated_inside_element", "<MPD>\n<Period>\n<AdaptationSet id='1'/>\n<AdaptationSet id='2'>\n",
     "[error near line 5]: unclosed tag <AdaptationSet>", "Period/AdaptationSet"},
    {"truncated_inside_tag", "<MPD><Period><AdaptationSet id='1'/><Adapt", "[error near line 1]: missing >",
     "Period/AdaptationSet"},
    {"wrong_closing_tag", "<MPD>\n<Period>\n</MPD>", "[error near line 3]: unexpected closing tag </MPD>", "Period"},
    {"closing_tag_first", "</MPD>", "[error near line 1]: unexpected closing tag </MPD>", ""},
    {"empty_file", "", "[error near line 1]: root tag missing", ""},
    {"plain_text", "this is no XML\n", "[error near line 1]: root tag missing", ""},
    {"declaration_only", "<?xml version='1.0'?>\n", "[error near line 2]: root tag missing", ""},
    {"unclosed_comment", "<MPD><Period/><!-- x", "[error near line 1]: unclosed <!--", "Period"},
    {"unclosed_cdata", "<MPD><Period/><![CDATA[ x", "[error near line 1]: unclosed <![CDATA[", "Period"},
    {"unclosed_doctype", "<!DOCTYPE MPD [", "[error near line 1]: unclosed <!DOCTYPE", ""},
    {"unclosed_instruction", "<?xml version='1.0'", "[error near line 1]: unclosed <?", ""},
    {"unclosed_attlist", "<!DOCTYPE MPD [<!ATTLIST MPD type CDATA 'static'", "[error near line 1]: unclosed <!ATTLIST",
     ""},
    {"circular_entities_in_content",
     "<!DOCTYPE MPD [<!ENTITY e '&f;'><!ENTITY f '&e;'>]>\n<MPD><Period/>&e;</MPD>",
     "[error near line 2]: circular entity declaration &e", "Period"},
    {"circular_entities_in_attribute", "<!DOCTYPE MPD [<!ENTITY e '&e;'>]><MPD><Period v='&e;'/></MPD>",
     "[error near line 1]: circular entity declaration &e", "."},
    {"undefined_entity", "<MPD><Period/>&nope;</MPD>", "[error near line 1]: undefined entity", "Period"},
    {"junk_after_root", "<MPD><Period/></MPD>\n<MPD/>", "[error near line 2]: junk after document element", "Period"},
    {"utf8_byte_order_mark_with_other_bytes", "\xEF\xBB\xBF<MPD><Period/>\xFF</MPD>",
     "[error near line 1]: not well-formed (invalid token)", "Period"},
    {"duplicate_attribute", "<MPD><Period a='1' a='2'/></MPD>", "[error near line 1]: duplicate attribute", "."},
};

// Uses the same naming scheme as the text cases, so each error row is reported by its name.
INSTANTIATE_TEST_SUITE_P(Cases, EzxmlError, ::testing::ValuesIn(k_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EzxmlLimits, BillionLaughsStopsEarly)
{
    // Ten levels of ten references: 10^10 copies of "lol" if expanded.
    std::string doc = "<?xml version='1.0'?><!DOCTYPE MPD [<!ENTITY l0 'lol'>";
    // Level i refers to level i-1 ten times, so l10 would expand to 10^10 copies of the three-byte
    // "lol".
    for (int i = 1; i <= 10; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) {
            doc += "&l" + std::to_string(i - 1) + ";";
        }
        doc += "'>";
    }
    doc += "]><MPD>&l10;</MPD>";
    tree_ptr root = parse(doc);
    ASSERT_NE(root, nullptr);
    // Only the word "amplification" is required in the error, not the full message.
    EXPECT_NE(std::strstr(ezxml_error(root.get()), "amplification"), nullptr) << ezxml_error(root.get());
    // 16 << 20 is 16,777,216 bytes, far below the roughly 3*10^10 bytes a full expansion would
    // produce.
    EXPECT_LT(std::strlen(root->txt), size_t(16) << 20) << "the expansion was cut short";
}

// 20000 references of 65536 bytes each would expand to 1,310,720,000 bytes of text, from a
// document of about 166 KB.
TEST(EzxmlLimits, OneHugeEntityUsedOftenIsRefused)
{
    // Not nested, but each reference repeats 64 KiB.
    std::string doc = "<!DOCTYPE MPD [<!ENTITY big '" + std::string(65536, 'x') + "'>]><MPD>";
    for (int i = 0; i < 20000; ++i) {
        doc += "&big;";
    }
    doc += "</MPD>";
    tree_ptr root = parse(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(std::strstr(ezxml_error(root.get()), "amplification"), nullptr) << ezxml_error(root.get());
}

TEST(EzxmlLimits, MillionLevelsDeepStopsAtTheNestingLimit)
{
    std::string doc;
    // One million "<d>" tags take 3,000,000 bytes, so 8 MiB avoids any reallocation while the
    // document is built.
    doc.reserve(8u << 20);
    for (int i = 0; i < 1000000; ++i) {
        doc += "<d>";
    }
    tree_ptr root = parse(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(ezxml_error(root.get()), "[error near line 1]: elements nested deeper than 1024");
    // The root is itself the first d, so depth starts at 1. Each child found adds one, and 1024
    // matches the nesting limit named in the error.
    size_t depth = 1;
    for (ezxml_t x = root.get(); (x = ezxml_child(x, "d")) != nullptr;) {
        ++depth;
    }
    EXPECT_EQ(depth, 1024u);
}

TEST(EzxmlLimits, ManyChildrenKeepTheirChainsAndOrder)
{
    // 50000 same-named children among 100 different names.
    std::string doc = "<MPD>";
    // n0 to n99 come first, then the S run, then a second n7 after all of them.
    for (int i = 0; i < 100; ++i) {
        doc += "<n" + std::to_string(i) + "/>";
    }
    for (int i = 0; i < 50000; ++i) {
        doc += "<S d='" + std::to_string(i) + "'/>";
    }
    doc += "<n7 last='1'/></MPD>";
    tree_ptr root = parse(doc);
    ASSERT_NE(root, nullptr);
    size_t count = 0;
    bool in_order = true;
    for (ezxml_t s = ezxml_child(root.get(), "S"); s != nullptr; s = s->next) {
        // Each S carries its index in d, so a matching count at every step shows that the next
        // chain keeps document order.
        in_order = in_order && ezxml_attr(s, "d") == std::to_string(count);
        ++count;
    }
    EXPECT_EQ(count, 50000u);
    EXPECT_TRUE(in_order);
    for (int i = 0; i < 100; ++i) {
        EXPECT_NE(ezxml_child(root.get(), ("n" + std::to_string(i)).c_str()), nullptr) << i;
    }
    // The second n7 joins the next chain of the first, even with 50000 other children between
    // them.
    EXPECT_STREQ(ezxml_attr(ezxml_child(root.get(), "n7")->next, "last"), "1");
    size_t ordered = 0;
    for (ezxml_t c = root->child; c != nullptr; c = c->ordered) {
        ++ordered;
    }
    // Every child appears once in document order: 100 + 50000 + 1 = 50101.
    EXPECT_EQ(ordered, 100u + 50000u + 1u);
}

}  // namespace
