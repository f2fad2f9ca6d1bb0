/*
 * Turns a metadata record into text on a FILE stream by rebuilding its box and running it through
 * the dispatch table below, with the stream carried as the navigator's data pointer. Each handler
 * reads its box through an mp4d buffer and writes one shape of text: "xml " payloads as raw text,
 * "ainf" fields as lines, iTunes item lists and items as XML elements wrapped around what
 * mp4d_parse_box produces for their contents, and "data" values as strings, integers or hex. ID3v2
 * tags do not use the table; md_write_id32 dumps them as hex directly.
 */
#include "md_sink.h"

#include <cinttypes>
#include <cstring>

// Display names that itunes_name looks up. There is one row for each item type the dispatch table
// sends to md_write_itunes_atom, except "----".
const md_itunes_tag_t k_itunes_tags[20] = {
    {"\xa9" "alb", "Album Name"},     {"\xa9" "ART", "Artist"},          {"\xa9" "cmt", "User Comment"},
    {"covr", "Cover Art"},            {"cprt", "Copyright"},             {"\xa9" "day", "Release Date"},
    {"\xa9" "enc", "Encoded By"},     {"gnre", "Pre-defined Genre"},     {"\xa9" "gen", "User Genre"},
    {"\xa9" "nam", "Song Name"},      {"\xa9" "st3", "Track Sub-Title"}, {"\xa9" "too", "Encoding Tool"},
    {"\xa9" "wrt", "Composer"},       {"aART", "Album Artist"},          {"cpil", "Disc Compilation"},
    {"disk", "Disc Number"},          {"grup", "Grouping"},              {"rtng", "Content Rating"},
    {"tmpo", "Beats Per Minute"},     {"trkn", "Track Number"},
};

// Box-type-to-handler table given to mp4d_navigator_init. Item types and "data" appear alongside
// "ilst", so the boxes nested inside an item list also have a writer.
const mp4d_callback_t k_dispatcher_metadata[] = {
    {"xml ", md_write_xml},
    {"ainf", md_write_ainf},
    {"ilst", md_write_ilst},
    {"\xa9" "alb", md_write_itunes_atom},
    {"\xa9" "ART", md_write_itunes_atom},
    {"\xa9" "cmt", md_write_itunes_atom},
    {"covr", md_write_itunes_atom},
    {"cprt", md_write_itunes_atom},
    {"\xa9" "day", md_write_itunes_atom},
    {"\xa9" "enc", md_write_itunes_atom},
    {"gnre", md_write_itunes_atom},
    {"\xa9" "gen", md_write_itunes_atom},
    {"\xa9" "nam", md_write_itunes_atom},
    {"\xa9" "st3", md_write_itunes_atom},
    {"\xa9" "too", md_write_itunes_atom},
    {"\xa9" "wrt", md_write_itunes_atom},
    {"aART", md_write_itunes_atom},
    {"cpil", md_write_itunes_atom},
    {"disk", md_write_itunes_atom},
    {"grup", md_write_itunes_atom},
    {"rtng", md_write_itunes_atom},
    {"tmpo", md_write_itunes_atom},
    {"trkn", md_write_itunes_atom},
    {"----", md_write_itunes_atom},
    {"data", md_write_itunes_data},
    {"dumy", nullptr},
};

namespace {

// Handlers get the output stream back from the navigator's data pointer, where metadata_write
// stored it.
inline FILE* out_of(mp4d_navigator_t* nav)
{
    return static_cast<FILE*>(nav->p_data);
}

// Writes the window's remaining bytes up to the first zero byte.
void write_text(FILE* out, const mp4d_buffer_t& buf)
{
    // A buffer that has already failed, or has no bytes left, writes nothing. The buffer is taken
    // by const reference, so its cursor is not advanced.
    if (mp4d_buffer_failed(&buf) || buf.remaining == 0) {
        return;
    }
    // Without a zero byte the whole remainder is written, so unterminated text is still printed in
    // full.
    const void* nul = std::memchr(buf.cursor, 0, buf.remaining);
    const size_t len = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - buf.cursor)
                           : static_cast<size_t>(buf.remaining);
    std::fwrite(buf.cursor, 1, len, out);
}

// An unknown type gives an empty name, which md_write_itunes_atom writes as type="".
const char* itunes_name(const unsigned char* type)
{
    for (const md_itunes_tag_t& tag : k_itunes_tags) {
        if (MP4D_FOURCC_EQ(tag.type, type)) {
            return tag.name;
        }
    }
    return "";
}

}  // namespace

void md_language_letters(uint16_t language, char letters[4])
{
    // The code is three 5-bit fields, each offset by 0x60 into a lowercase letter. For example,
    // 0x55C4 splits into 21, 14 and 4, which gives "und".
    letters[0] = static_cast<char>(((language >> 10) & 0x1F) + 0x60);
    letters[1] = static_cast<char>(((language >> 5) & 0x1F) + 0x60);
    letters[2] = static_cast<char>((language & 0x1F) + 0x60);
    letters[3] = '\0';
}

int metadata_write(FILE* out, const mp4d_metadata_t* md)
{
    // A missing stream is the only error. An absent record or payload writes nothing and still
    // returns 0.
    if (out == nullptr) {
        return -1;
    }
    if (md == nullptr || md->payload == nullptr) {
        return 0;
    }
    // Rebuilds an atom from the record so the dispatcher can route it by type. The dispatch result
    // is dropped, so a handler's error still yields 0.
    mp4d_atom_t atom{};
    MP4D_FOURCC_ASSIGN(atom.type, md->type);
    atom.header_size = md->header_size;
    atom.size = md->size;
    atom.payload = md->payload;
    mp4d_navigator_t nav;
    mp4d_navigator_init(&nav, k_dispatcher_metadata, nullptr, out);
    (void)mp4d_dispatch(&nav, &atom);
    return 0;
}

mp4d_error_t md_write_xml(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    // The payload starts with the four version-and-flags bytes of a full box. A box too short to
    // hold them is refused before anything is written.
    if (atom.size < 4) {
        return MP4D_E_INVALID_ATOM;
    }
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    mp4d_skip_bytes(&buf, 4);
    write_text(out_of(nav), buf);
    return MP4D_NO_ERROR;
}

mp4d_error_t md_write_ainf(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    FILE* out = out_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    const uint8_t version = mp4d_read_u8(&buf);
    const uint32_t flags = mp4d_read_u24(&buf);
    std::fprintf(out, "ainf: version = %u\n", version);
    std::fprintf(out, "ainf: flags = %u\n", flags);
    // Only version 0 carries the profile version and the APID string; other versions print just
    // the version and flags lines.
    if (version == 0) {
        const int32_t profile_version = static_cast<int32_t>(mp4d_read_u32(&buf));
        std::fprintf(out, "ainf: profile_version = %d\n", profile_version);
        std::fputs("ainf: APID = '", out);
        write_text(out, buf);
        std::fputs("'\n", out);
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t md_write_ilst(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    FILE* out = out_of(nav);
    // The XML declaration and root element enclose whatever parsing the list's contents writes.
    // The closing tag is written even when that parse reports an error.
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", out);
    std::fputs("<mp4d_itunes_metadata>\n", out);
    (void)mp4d_parse_box(nav, atom);
    std::fputs("</mp4d_itunes_metadata>\n", out);
    return MP4D_NO_ERROR;
}

mp4d_error_t md_write_itunes_atom(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    if (MP4D_FOURCC_EQ(atom.type, "----")) {
        return MP4D_E_INVALID_ATOM;  // free-form items are not written
    }
    FILE* out = out_of(nav);
    // Opens one item element named from k_itunes_tags and closes it after the item's contents have
    // been parsed.
    std::fprintf(out, "<mp4d_itunes_metadata_item type=\"%s\">\n", itunes_name(atom.type));
    (void)mp4d_parse_box(nav, atom);
    std::fputs("</mp4d_itunes_metadata_item>\n", out);
    return MP4D_NO_ERROR;
}

mp4d_error_t md_write_itunes_data(mp4d_navigator_t* nav, mp4d_atom_t atom)
{
    FILE* out = out_of(nav);
    mp4d_buffer_t buf;
    mp4d_atom_to_buffer(&buf, &atom);
    // A data box starts with a 4-byte type indicator and a 4-byte locale. len counts the value
    // bytes after those eight, or is 0 when the box was too short to hold them.
    const uint32_t type = mp4d_read_u32(&buf);
    mp4d_skip_bytes(&buf, 4);  // locale
    const uint64_t len = mp4d_buffer_failed(&buf) ? 0 : buf.remaining;
    // Type 1 is written as text up to the first zero byte. Type 21 is written as a signed integer
    // whose width comes from the value length. Any other type is written as hex.
    if (type == 1) {
        std::fputs("<string><![CDATA[", out);
        write_text(out, buf);
        std::fputs("]]></string>\n", out);
    } else if (type == 21) {
        // Only lengths 1, 2, 4 and 8 are written; a type-21 value of any other length produces no
        // output. For example, a 2-byte value read as 0xFFFE prints as <integer
        // size="16">-2</integer>.
        if (len == 1) {
            std::fprintf(out, "<integer size=\"%u\">%d</integer>\n", 8u, static_cast<int8_t>(mp4d_read_u8(&buf)));
        } else if (len == 2) {
            std::fprintf(out, "<integer size=\"%u\">%d</integer>\n", 16u, static_cast<int16_t>(mp4d_read_u16(&buf)));
        } else if (len == 4) {
            std::fprintf(out, "<integer size=\"%u\">%d</integer>\n", 32u, static_cast<int32_t>(mp4d_read_u32(&buf)));
        } else if (len == 8) {
            std::fprintf(out, "<integer size=\"%u\">%ld</integer>\n", 64u, static_cast<long>(mp4d_read_u64(&buf)));
        }
    } else {
        std::fprintf(out, "<data format=\"%u\">", type);
        // Hex pairs are read straight from the cursor, one for each value byte.
        for (uint64_t i = 0; i < len; ++i) {
            std::fprintf(out, "%02x", buf.cursor[i]);
        }
        std::fputs("</data format>\n", out);
    }
    return MP4D_NO_ERROR;
}

int md_write_id32(const mp4d_id3v2_tag_t* tag, FILE* out)
{
    // Dumps the tag as rows of 16 hex bytes, each followed by a character column, and returns 0 in
    // every case.
    char letters[4];
    md_language_letters(tag->language, letters);
    std::fprintf(out, "<mp4d_id3v2_metadata_tag language=\"%s\">\n", letters);
    // A short last row is padded with three spaces per missing byte so its character column lines
    // up. For example, a 20-byte tag gives one full row, then a row of 4 bytes followed by 36
    // spaces.
    for (uint64_t line = 0; line < tag->size; line += 16) {
        const uint64_t n = tag->size - line < 16 ? tag->size - line : 16;
        for (uint64_t i = 0; i < n; ++i) {
            std::fprintf(out, "%02x ", tag->data[line + i]);
        }
        for (uint64_t i = n; i < 16; ++i) {
            std::fputs("   ", out);
        }
        std::fputs("  ", out);
        for (uint64_t i = 0; i < n; ++i) {
            const unsigned char c = tag->data[line + i];
            // Bytes from 0x20 to 0x7F are written as characters, and every other byte as a dot.
            std::fputc(c >= 0x20 && c <= 0x7F ? c : '.', out);
        }
        std::fputc('\n', out);
    }
    std::fputs("</mp4d_id3v2_metadata_tag>\n", out);
    return 0;
}
