// libFuzzer target over the segment URL builder. The input holds a control
// block (segment number, time, start number, durations and repeat count)
// and then, separated by NUL bytes, a template, a representation id and a
// bandwidth text. The template is built directly and, as the media
// template of a one-representation MPD with a timeline or a constant
// duration, through segment listing and seeking.
#include "dash_reader.h"
#include "fuzz_scratch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled from the first 45 input bytes, read big-endian in field order.
struct control {
    uint64_t number = 0;
    uint64_t time = 0;
    uint64_t start_time = 0;
    uint64_t duration = 0;
    int64_t repeat = 0;
    uint32_t start_number = 0;
    uint8_t flags = 0;
};

// Five 8-byte fields, one 4-byte start number and one flags byte: 40 + 4 + 1 = 45.
constexpr size_t k_control_size = 8 * 5 + 4 + 1;

// Reads n bytes as a big-endian number; bytes 01 02 with n = 2 give 0x0102 = 258.
uint64_t take(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Escapes &, < and ' so that any text fits inside the single-quoted attribute values of the built
// MPD. A double quote needs no escaping inside single quotes.
std::string xml_escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < k_control_size) {
        return 0;
    }
    control c;
    c.number = take(data, 8);
    c.time = take(data + 8, 8);
    c.start_time = take(data + 16, 8);
    c.duration = take(data + 24, 8);
    // The top bit set gives a negative repeat count, so values such as -1 reach the timeline.
    c.repeat = static_cast<int64_t>(take(data + 32, 8));
    c.start_number = static_cast<uint32_t>(take(data + 40, 4));
    c.flags = data[44];

    // Each NUL starts a new text, so "a\0b" gives {"a", "b"}. Consecutive NULs give empty texts,
    // and texts past the third are ignored.
    std::vector<std::string> texts(1);
    for (size_t i = k_control_size; i < size; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    // Pads to three texts so that the template, id and bandwidth always exist, possibly empty.
    texts.resize(std::max<size_t>(texts.size(), 3));
    const std::string& tmpl = texts[0];
    const std::string& id = texts[1];
    const std::string& bandwidth = texts[2];

    const std::string number = std::to_string(c.number);
    const std::string time = std::to_string(c.time);
    dash_string_t url;
    // Flag bits 0 to 3 each replace one substitution value with null.
    dash_reader_substitute("fuzz.mpd", tmpl.c_str(), (c.flags & 1) ? nullptr : id.c_str(),
                           (c.flags & 2) ? nullptr : bandwidth.c_str(), (c.flags & 4) ? nullptr : number.c_str(),
                           (c.flags & 8) ? nullptr : time.c_str(), &url);

    // The same template in an MPD.
    std::string mpd = "<MPD mediaPresentationDuration='PT" + std::to_string(c.flags >> 4) +
                      "S'><Period><AdaptationSet><Representation id='" + xml_escaped(id) + "' bandwidth='" +
                      xml_escaped(bandwidth) + "'><SegmentTemplate media='" + xml_escaped(tmpl) + "'";
    // Bits 4 to 7 also set the presentation duration of 0 to 15 seconds, through flags >> 4.
    if (c.flags & 16) {
        mpd += " initialization='" + xml_escaped(tmpl) + "'";
    }
    if (c.flags & 32) {
        mpd += " startNumber='" + std::to_string(c.start_number) + "'";
    }
    // Bit 6 chooses a constant segment duration; otherwise a two-entry timeline is built.
    if (c.flags & 64) {
        mpd += " duration='" + std::to_string(c.duration) + "'/>";
    } else {
        // The second S has duration / 3 + 1, which is never zero, and its r of -1 repeats it up to
        // the end of the period.
        mpd += "><SegmentTimeline><S t='" + std::to_string(c.start_time) + "' d='" + std::to_string(c.duration) +
               "' r='" + std::to_string(c.repeat) + "'/><S d='" + std::to_string(c.duration / 3 + 1) +
               "' r='-1'/></SegmentTimeline></SegmentTemplate>";
    }
    mpd += "</Representation></AdaptationSet></Period></MPD>";

    // The reader opens documents by path, so the MPD goes to a scratch file first; with no file,
    // the input is skipped.
    const char* path =
        fuzz_write_scratch("dash_segment_url", reinterpret_cast<const uint8_t*>(mpd.data()), mpd.size());
    if (path == nullptr) {
        return 0;
    }
    dash_reader_t* r = nullptr;
    if (dash_reader_new(&r, path) == 0) {
        // The raw id is used here, since the reader compares against the decoded attribute value.
        if (dash_reader_set_active_representation(r, 0, id.c_str()) == 0) {
            dash_string_t range;
            // Lists up to eight segments, stopping at the first nonzero return.
            for (int i = 0; i < 8 && dash_reader_segment_next(r, &url, &range) == 0; ++i) {
            }
            uint64_t start = 0, index = 0;
            // Seeks to four targets, including the largest uint64, and after each seek that
            // succeeds reads one more segment.
            for (const uint64_t t : {c.time, c.number, c.start_time + c.duration, ~uint64_t(0)}) {
                if (dash_reader_segment_seek(r, t, &start, &url, &range, &index) == 0) {
                    dash_reader_segment_next(r, &url, &range);
                }
            }
        }
        dash_reader_destroy(r);
    }
    // The scratch file is removed only after the reader is destroyed.
    std::remove(path);
    return 0;
}
