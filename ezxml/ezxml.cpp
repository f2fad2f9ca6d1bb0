#include "ezxml.h"

// The library is built with DTD support; its header shows the entity
// expansion limits only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Elements nested deeper than this stop the parse: no real document comes
// near it, and each open element costs memory while it is open.
constexpr size_t k_max_depth = 1024;

// Entity expansion: past this many bytes of output, the output may be at
// most this many times the input (libexpat's "billion laughs" guard).
constexpr unsigned long long k_amplification_threshold = 1ull << 20;
constexpr float k_max_amplification = 100.0f;

// Bytes handed to libexpat per call; in practice one call per document, so
// a long token is never rescanned from the start of each chunk.
constexpr size_t k_parse_chunk = size_t(1) << 30;

const char* const k_no_attributes[] = {nullptr};

// Bump allocator for the tree's texts and attribute arrays, released with
// the tree.
class text_arena {
public:
    void* allocate(size_t n, size_t align)
    {
        size_t pad = padding(align);
        if (cur_ == nullptr || pad + n > left_) {
            const size_t size = std::max(k_block, n + align);
            blocks_.emplace_back(new char[size]);
            cur_ = blocks_.back().get();
            left_ = size;
            pad = padding(align);
        }
        char* p = cur_ + pad;
        cur_ = p + n;
        left_ -= pad + n;
        return p;
    }

    const char* copy(std::string_view s)
    {
        char* p = static_cast<char*>(allocate(s.size() + 1, 1));
        std::memcpy(p, s.data(), s.size());
        p[s.size()] = '\0';
        return p;
    }

private:
    size_t padding(size_t align) const
    {
        return cur_ == nullptr ? 0 : (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
    }

    static constexpr size_t k_block = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    size_t left_ = 0;
};

}  // namespace

// The root node with everything the tree owns.
struct ezxml_root_t : ezxml {
    ezxml_root_t() : ezxml{} {}

    text_arena texts;
    std::deque<ezxml> nodes;  // every element but the root; addresses stay put
    std::string error;
    // Declared attribute defaults by element and attribute name, texts in
    // the arena. The first declaration of a pair binds.
    std::unordered_map<std::string_view, std::unordered_map<std::string_view, const char*>> defaults;
};

namespace {

ezxml_root_t* root_of(ezxml_t xml)
{
    while (xml->parent != nullptr) {
        xml = xml->parent;
    }
    return static_cast<ezxml_root_t*>(xml);
}

// Head and tail of the chain of same-named children of an open element.
struct name_chain {
    ezxml* head;
    ezxml* tail;
};

// An element whose end tag has not been read yet.
struct open_element {
    ezxml* node = nullptr;
    std::string txt;
    ezxml* last_ordered = nullptr;
    ezxml* last_head = nullptr;
    std::vector<name_chain> chains;
    std::unordered_map<std::string_view, size_t> chain_index;  // built once there are many names

    void reset(ezxml* n)
    {
        node = n;
        txt.clear();
        last_ordered = nullptr;
        last_head = nullptr;
        chains.clear();
        chain_index.clear();
    }

    // The chain for a child's name, or null; names compare exactly.
    name_chain* find_chain(std::string_view name)
    {
        if (!chain_index.empty()) {
            auto it = chain_index.find(name);
            return it == chain_index.end() ? nullptr : &chains[it->second];
        }
        for (name_chain& c : chains) {
            if (name == c.head->name) {
                return &c;
            }
        }
        return nullptr;
    }

    void add_chain(ezxml* node)
    {
        chains.push_back({node, node});
        constexpr size_t k_linear_names = 16;
        if (chains.size() > k_linear_names) {
            if (chain_index.empty()) {
                for (size_t i = 0; i < chains.size(); ++i) {
                    chain_index.emplace(chains[i].head->name, i);
                }
            } else {
                chain_index.emplace(node->name, chains.size() - 1);
            }
        }
    }
};

class tree_builder {
public:
    tree_builder(ezxml_root_t* root, XML_Parser parser) : root_(root), parser_(parser) {}

    void start(const char* name, const char** atts)
    {
        if (depth_ == k_max_depth) {
            stop("elements nested deeper than " + std::to_string(k_max_depth));
            return;
        }
        ezxml* node = root_;
        if (depth_ > 0) {
            node = &root_->nodes.emplace_back();
            *node = ezxml{};
        }
        node->name = root_->texts.copy(name);
        node->txt = "";
        node->attr = copy_attributes(atts);
        if (depth_ > 0) {
            link_child(stack_[depth_ - 1], node);
        }
        if (depth_ == stack_.size()) {
            stack_.emplace_back();
        }
        stack_[depth_].reset(node);
        ++depth_;
    }

    void end()
    {
        if (depth_ == 0) {
            return;
        }
        --depth_;
        close(stack_[depth_]);
    }

    void text(const char* s, int len)
    {
        if (depth_ > 0 && len > 0) {
            stack_[depth_ - 1].txt.append(s, static_cast<size_t>(len));
        }
    }

    void attribute_default(const char* element, const char* attribute, const char* value)
    {
        if (value == nullptr) {
            return;  // #IMPLIED or #REQUIRED: no default
        }
        auto it = root_->defaults.find(element);
        if (it == root_->defaults.end()) {
            it = root_->defaults.try_emplace(root_->texts.copy(element)).first;
        }
        if (it->second.find(attribute) == it->second.end()) {
            it->second.emplace(root_->texts.copy(attribute), root_->texts.copy(value));
        }
    }

    // Gives the elements still open their text so far, so a partial tree
    // reads like a complete one.
    void close_open_elements()
    {
        while (depth_ > 0) {
            --depth_;
            close(stack_[depth_]);
        }
    }

    void stop(std::string reason)
    {
        stop_reason_ = std::move(reason);
        stop_line_ = XML_GetCurrentLineNumber(parser_);
        XML_StopParser(parser_, XML_FALSE);
    }

    const std::string& stop_reason() const { return stop_reason_; }
    XML_Size stop_line() const { return stop_line_; }
    bool root_seen() const { return root_->name != nullptr; }
    bool in_doctype() const { return in_doctype_; }
    void set_in_doctype(bool in) { in_doctype_ = in; }
    const char* innermost_open() const { return depth_ > 0 ? stack_[depth_ - 1].node->name : nullptr; }

private:
    const char* const* copy_attributes(const char** atts)
    {
        // Only the attributes written in the tag; declared defaults are
        // looked up on demand.
        const int specified = XML_GetSpecifiedAttributeCount(parser_);
        if (specified <= 0) {
            return k_no_attributes;
        }
        const size_t n = static_cast<size_t>(specified);
        auto** list = static_cast<const char**>(root_->texts.allocate((n + 1) * sizeof(char*), alignof(char*)));
        for (size_t i = 0; i < n; ++i) {
            list[i] = root_->texts.copy(atts[i]);
        }
        list[n] = nullptr;
        return list;
    }

    static void link_child(open_element& parent, ezxml* node)
    {
        node->parent = parent.node;
        node->off = parent.txt.size();
        if (parent.last_ordered != nullptr) {
            parent.last_ordered->ordered = node;
        } else {
            parent.node->child = node;
        }
        parent.last_ordered = node;
        if (name_chain* chain = parent.find_chain(node->name)) {
            chain->tail->next = node;
            chain->tail = node;
            return;
        }
        if (parent.last_head != nullptr) {
            parent.last_head->sibling = node;
        }
        parent.last_head = node;
        parent.add_chain(node);
    }

    void close(open_element& e)
    {
        if (!e.txt.empty()) {
            e.node->txt = root_->texts.copy(e.txt);
        }
    }

    ezxml_root_t* root_;
    XML_Parser parser_;
    std::vector<open_element> stack_;  // frames are reused, keeping their buffers
    size_t depth_ = 0;
    std::string stop_reason_;
    XML_Size stop_line_ = 0;
    bool in_doctype_ = false;
};

// libexpat calls these from C: no exception may leave them.
void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts)
{
    auto* b = static_cast<tree_builder*>(user);
    try {
        b->start(name, atts);
    } catch (const std::bad_alloc&) {
        b->stop("out of memory");
    }
}

void XMLCALL on_end(void* user, const XML_Char*)
{
    static_cast<tree_builder*>(user)->end();
}

void XMLCALL on_text(void* user, const XML_Char* s, int len)
{
    auto* b = static_cast<tree_builder*>(user);
    try {
        b->text(s, len);
    } catch (const std::bad_alloc&) {
        b->stop("out of memory");
    }
}

void XMLCALL on_attlist(void* user, const XML_Char* element, const XML_Char* attribute, const XML_Char*,
                        const XML_Char* value, int)
{
    auto* b = static_cast<tree_builder*>(user);
    try {
        b->attribute_default(element, attribute, value);
    } catch (const std::bad_alloc&) {
        b->stop("out of memory");
    }
}

void XMLCALL on_doctype_start(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<tree_builder*>(user)->set_in_doctype(true);
}

void XMLCALL on_doctype_end(void* user)
{
    static_cast<tree_builder*>(user)->set_in_doctype(false);
}

// Encodings libexpat does not know are read as single-byte text, each byte
// standing for the code point of the same value.
int XMLCALL on_unknown_encoding(void*, const XML_Char*, XML_Encoding* info)
{
    for (int i = 0; i < 256; ++i) {
        info->map[i] = i;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

bool valid_utf8(const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi) {
            return false;
        }
        for (size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

// Byte order of a UTF-16 document (by its byte-order mark or its first
// "<"): 1 little-endian, 2 big-endian, 0 not UTF-16.
int utf16_order(const unsigned char* s, size_t n)
{
    if (n < 2) {
        return 0;
    }
    if ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == '<' && s[1] == 0)) {
        return 1;
    }
    if ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0 && s[1] == '<')) {
        return 2;
    }
    return 0;
}

// Up to max ASCII characters of the input from byte position pos, read in
// the document's code units; stops at the first other character.
std::string ascii_at(const unsigned char* s, size_t n, XML_Index pos, size_t max)
{
    std::string out;
    if (pos < 0) {
        return out;
    }
    const int order = utf16_order(s, n);
    const size_t unit = order == 0 ? 1 : 2;
    for (size_t i = static_cast<size_t>(pos); i + unit <= n && out.size() < max; i += unit) {
        unsigned c = s[i];
        if (order == 1) {
            c = s[i] | (unsigned(s[i + 1]) << 8);
        } else if (order == 2) {
            c = (unsigned(s[i]) << 8) | s[i + 1];
        }
        if (c == 0 || c >= 0x80) {
            break;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The name after a markup prefix such as "</" or "&".
std::string name_after(const std::string& context, size_t prefix)
{
    const size_t end = context.find_first_of(" \t\r\n>;/'\"", prefix);
    return context.substr(prefix, end == std::string::npos ? std::string::npos : end - prefix);
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The first general entity reference of a text (not a character reference
// nor a predefined entity), or "".
std::string first_entity_reference(const std::string& text)
{
    for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
        const std::string name = name_after(text, amp + 1);
        if (!name.empty() && name[0] != '#' && name != "lt" && name != "gt" && name != "amp" && name != "apos" &&
            name != "quot") {
            return name;
        }
    }
    return std::string();
}

// Whether the document ends inside an attribute-list declaration: its last
// "<!ATTLIST" has no ">" after it.
bool ends_in_attlist(const unsigned char* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t start = text.rfind("<!ATTLIST");
    return start != std::string_view::npos && text.find('>', start) == std::string_view::npos;
}

// The reason of a failed parse in the reader's own words where it has one.
std::string error_reason(XML_Parser p, const tree_builder& b, const unsigned char* data, size_t size)
{
    const XML_Error code = XML_GetErrorCode(p);
    const XML_Index pos = XML_GetCurrentByteIndex(p);
    const XML_Index unit = utf16_order(data, size) == 0 ? 1 : 2;
    const std::string context = ascii_at(data, size, pos, 256);
    // libexpat points at the name of a closing tag, after its "</".
    const XML_Index before_pos = std::max<XML_Index>(0, pos - 2 * unit);
    const std::string before = pos > 0 ? ascii_at(data, size, before_pos, static_cast<size_t>((pos - before_pos) / unit)) : std::string();
    if (b.in_doctype() && (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN) &&
        !starts_with(context, "<!--") && !starts_with(context, "<?")) {
        return ends_in_attlist(data, size) ? "unclosed <!ATTLIST" : "unclosed <!DOCTYPE";
    }
    switch (code) {
    case XML_ERROR_ABORTED:
        return b.stop_reason();
    case XML_ERROR_TAG_MISMATCH:
        if (before.size() == 2 && before == "</") {
            return "unexpected closing tag </" + name_after(context, 0) + ">";
        }
        break;
    case XML_ERROR_NO_ELEMENTS:
        if (b.innermost_open() != nullptr) {
            return std::string("unclosed tag <") + b.innermost_open() + ">";
        }
        return "root tag missing";
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return "unclosed <![CDATA[";
    case XML_ERROR_UNCLOSED_TOKEN:
        for (const char* markup : {"<!--", "<![CDATA[", "<!DOCTYPE", "<?"}) {
            if (starts_with(context, markup)) {
                return std::string("unclosed ") + markup;
            }
        }
        if (starts_with(context, "<")) {
            return "missing >";
        }
        break;
    case XML_ERROR_RECURSIVE_ENTITY_REF: {
        // At a reference in content, or at the start tag whose attribute
        // holds it.
        const std::string name = first_entity_reference(context);
        if (!name.empty()) {
            return "circular entity declaration &" + name;
        }
        break;
    }
    case XML_ERROR_SYNTAX:
    case XML_ERROR_INVALID_TOKEN:
        if (!before.empty() && before.back() == '<' && starts_with(context, "/")) {
            return "unexpected closing tag </" + name_after(context, 1) + ">";
        }
        if (!b.root_seen() && !starts_with(context, "<")) {
            return "root tag missing";
        }
        break;
    default:
        break;
    }
    const XML_LChar* text = XML_ErrorString(code);
    return text != nullptr ? text : "parse error";
}

struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

void set_error(ezxml_root_t* root, XML_Size line, const std::string& reason)
{
    const unsigned long shown = std::min<XML_Size>(line, 0x7FFFFFFF);
    root->error = "[error near line " + std::to_string(shown) + "]: " + reason;
}

ezxml_t parse_bytes(const unsigned char* data, size_t size)
{
    std::unique_ptr<ezxml_root_t> root(new (std::nothrow) ezxml_root_t());
    if (!root) {
        return nullptr;
    }
    try {
        // Bytes that are neither UTF-16 nor UTF-8 are single-byte text,
        // unless a UTF-8 byte-order mark says otherwise.
        const bool utf8_bom = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
        const bool single_byte = utf16_order(data, size) == 0 && !utf8_bom && !valid_utf8(data, size);
        std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreate(single_byte ? "ISO-8859-1" : nullptr));
        if (!parser) {
            set_error(root.get(), 1, "out of memory");
            return root.release();
        }
        XML_Parser p = parser.get();
        tree_builder builder(root.get(), p);
        XML_SetUserData(p, &builder);
        XML_SetElementHandler(p, on_start, on_end);
        XML_SetCharacterDataHandler(p, on_text);
        XML_SetAttlistDeclHandler(p, on_attlist);
        XML_SetDoctypeDeclHandler(p, on_doctype_start, on_doctype_end);
        XML_SetUnknownEncodingHandler(p, on_unknown_encoding, nullptr);
        XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(p, k_amplification_threshold);
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, k_max_amplification);

        size_t pos = 0;
        XML_Status status = XML_STATUS_OK;
        do {
            const size_t n = std::min(k_parse_chunk, size - pos);
            const bool last = pos + n == size;
            status = XML_Parse(p, reinterpret_cast<const char*>(data) + pos, static_cast<int>(n), last);
            pos += n;
        } while (status == XML_STATUS_OK && pos < size);

        if (status != XML_STATUS_OK) {
            const bool stopped = XML_GetErrorCode(p) == XML_ERROR_ABORTED;
            set_error(root.get(), stopped ? builder.stop_line() : XML_GetCurrentLineNumber(p),
                      error_reason(p, builder, data, size));
        }
        builder.close_open_elements();
    } catch (const std::bad_alloc&) {
        // The tree may be left half-linked: give none.
        return nullptr;
    }
    return root.release();
}

}  // namespace

ezxml_t ezxml_parse_str(const char* data, size_t size)
{
    if (data == nullptr && size > 0) {
        return nullptr;
    }
    return parse_bytes(reinterpret_cast<const unsigned char*>(data), size);
}

ezxml_t ezxml_parse_file(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    bool ok = true;
    try {
        unsigned char chunk[64 * 1024];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        ok = std::ferror(f) == 0;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(f);
    if (!ok) {
        return nullptr;
    }
    return parse_bytes(bytes.data(), bytes.size());
}

ezxml_t ezxml_child(ezxml_t xml, const char* name)
{
    if (xml == nullptr || name == nullptr) {
        return nullptr;
    }
    for (ezxml_t c = xml->child; c != nullptr; c = c->sibling) {
        if (std::strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

const char* ezxml_attr(ezxml_t xml, const char* name)
{
    if (xml == nullptr || name == nullptr || xml->name == nullptr) {
        return nullptr;
    }
    for (const char* const* a = xml->attr; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    const ezxml_root_t* root = root_of(xml);
    const auto it = root->defaults.find(xml->name);
    if (it == root->defaults.end()) {
        return nullptr;
    }
    const auto found = it->second.find(name);
    return found == it->second.end() ? nullptr : found->second;
}

void ezxml_free(ezxml_t xml)
{
    if (xml != nullptr && xml->parent == nullptr) {
        delete static_cast<ezxml_root_t*>(xml);
    }
}

const char* ezxml_error(ezxml_t xml)
{
    return xml == nullptr ? "" : root_of(xml)->error.c_str();
}
