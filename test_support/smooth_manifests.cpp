/*
 * Reads a fragmented MP4 into track descriptions and chunk lists, then writes a Smooth Streaming
 * client manifest (.ismc) and a SMIL server manifest (.ism) for it. A bounds-checked big-endian
 * reader walks nested boxes, and each box_t keeps a sub-reader over its body. read_trak fills one
 * track from its "moov" boxes. Each "moof"/"traf" is summed into per-fragment durations and bytes,
 * keyed by track and moof file offset. "tfra" entries then give chunk start times and moof
 * offsets, which are matched to those sums for the last chunk's duration and the bit rate.
 * write_smooth_manifests calls read_smooth_media first, then names the tracks and serialises both
 * XML files.
 */
#include "smooth_manifests.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tsup {

namespace {

// Bounds-checked big-endian reader over a byte range with a sticky failure.
struct reader_t {
    // Current read position; every successful read advances it and lowers left by the same count.
    const unsigned char* p = nullptr;
    size_t left = 0;
    bool failed = false;

    // Once a read would pass the end, the failure sticks and left drops to 0. Every later read
    // then returns 0 or empty, so callers can run a series of reads and test failed once at the
    // end.
    bool need(size_t n)
    {
        if (failed || n > left) {
            failed = true;
            left = 0;
            return false;
        }
        return true;
    }
    // Big-endian, so the bytes 01 02 read with u(2) give 0x0102 = 258; up to 8 bytes fit in the
    // result.
    uint64_t u(int bytes)
    {
        if (!need(static_cast<size_t>(bytes))) {
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v = (v << 8) | p[i];
        }
        p += bytes;
        left -= static_cast<size_t>(bytes);
        return v;
    }
    void skip(size_t n)
    {
        if (need(n)) {
            p += n;
            left -= n;
        }
    }
    std::string bytes(size_t n)
    {
        if (!need(n)) {
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    // Returns a reader limited to the next n bytes and moves this reader past them. If fewer than
    // n bytes remain, both readers end up failed. A later failure of the sub-reader does not touch
    // this one.
    reader_t take(size_t n)
    {
        reader_t sub;
        if (need(n)) {
            sub.p = p;
            sub.left = n;
            p += n;
            left -= n;
        } else {
            sub.failed = true;
        }
        return sub;
    }
};

// One box found by boxes_of: its four-character type, header position and a reader over its body
// only.
struct box_t {
    std::string type;
    uint64_t offset = 0;  // of the header, from the start of the walked range
    reader_t body;
};

// The child boxes of a range, each clamped to it. find() hands out
// pointers into the list: keep it alive while they are used.
std::vector<box_t> boxes_of(reader_t r, uint64_t base = 0)
{
    std::vector<box_t> out;
    const unsigned char* start = r.p;
    while (r.left >= 8 && !r.failed) {
        // Every call leaves base at 0, so at is relative to the walked range. For the top-level
        // walk of the file this is the file position that "tfra" entries give as moof offsets.
        const uint64_t at = base + static_cast<uint64_t>(r.p - start);
        const size_t avail = r.left;
        uint64_t size = r.u(4);
        std::string type = r.bytes(4);
        uint64_t header = 8;
        // A size of 1 means a 64-bit size follows the type (16-byte header); a size of 0 means the
        // box runs to the end of the range.
        if (size == 1) {
            size = r.u(8);
            header = 16;
        } else if (size == 0) {
            size = avail;
        }
        // The walk stops at the first malformed or truncated box but keeps the boxes before it.
        // For example, with 20 bytes left, a box claiming 24 bytes ends the list.
        if (r.failed || size < header || size > avail) {
            break;
        }
        // This take cannot fail: the header reads left avail - header bytes, and size - header is
        // no more than that.
        out.push_back({type, at, r.take(static_cast<size_t>(size - header))});
    }
    return out;
}

// Returns the first box of that type, or nullptr. The pointer aims into the vector, so the vector
// must outlive it.
const box_t* find(const std::vector<box_t>& boxes, const char* type)
{
    for (const box_t& b : boxes) {
        if (b.type == type) {
            return &b;
        }
    }
    return nullptr;
}

// Two upper-case digits per byte, high nibble first: the bytes 12 AB become "12AB".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Escapes the five XML special characters so names and paths can go into attribute values.
std::string xml_escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// ISO/IEC 14496-1 descriptor length: up to four bytes of 7 bits.
size_t descriptor_length(reader_t& r)
{
    // Each byte adds its low 7 bits; a set top bit means another byte follows, up to four. For
    // example, 0x81 0x10 gives (1 << 7) | 0x10 = 144.
    size_t len = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t b = r.u(1);
        len = (len << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            break;
        }
    }
    return len;
}

// The AudioSpecificConfig from an "esds" payload (ES_Descriptor,
// DecoderConfigDescriptor, DecoderSpecificInfo).
std::string audio_specific_config(reader_t r)
{
    r.skip(4);  // version and flags
    // Tag 3 is the ES_Descriptor; any other tag yields an empty config.
    if (r.u(1) != 3) {
        return {};
    }
    // A length longer than the payload fails es, so its later reads return 0 and the tag checks
    // below return empty.
    reader_t es = r.take(descriptor_length(r));
    // Skips the 16-bit ES_ID. The flag bits below mark optional fields: 0x80 a 2-byte
    // dependsOn_ES_ID, 0x40 a length-prefixed URL, 0x20 a 2-byte OCR_ES_Id.
    es.skip(2);
    const uint64_t flags = es.u(1);
    if (flags & 0x80) {
        es.skip(2);
    }
    if (flags & 0x40) {
        es.skip(es.u(1));
    }
    if (flags & 0x20) {
        es.skip(2);
    }
    if (es.u(1) != 4) {
        return {};
    }
    reader_t dc = es.take(descriptor_length(es));
    // Skips the DecoderConfigDescriptor's fixed fields (object type, stream type, buffer size, max
    // and average bit rate: 1+1+3+4+4 bytes) to reach tag 5, the DecoderSpecificInfo.
    dc.skip(13);
    if (dc.u(1) != 5) {
        return {};
    }
    const size_t len = descriptor_length(dc);
    const std::string asc = dc.bytes(len);
    return dc.failed ? std::string() : asc;
}

// Smooth Streaming's H.264 CodecPrivateData: each SPS, then each PPS of
// the "avcC", every one after a 00000001 start code.
std::string avc_private_data(reader_t r, uint32_t* nal_length_size)
{
    // Skips configurationVersion, profile, profile compatibility and level.
    r.skip(4);
    *nal_length_size = static_cast<uint32_t>((r.u(1) & 3) + 1);
    std::string out;
    // Each parameter set is a 16-bit length and its bytes. One 3-byte SPS and one 2-byte PPS give
    // 4+3+4+2 = 13 bytes of output.
    const uint64_t sps_count = r.u(1) & 31;
    for (uint64_t i = 0; i < sps_count; ++i) {
        out += std::string("\0\0\0\1", 4) + r.bytes(r.u(2));
    }
    const uint64_t pps_count = r.u(1);
    for (uint64_t i = 0; i < pps_count; ++i) {
        out += std::string("\0\0\0\1", 4) + r.bytes(r.u(2));
    }
    return r.failed ? std::string() : out;
}

// WAVE channel mask of an E-AC-3 independent substream (acmod, LFE, and
// the locations of its dependent substreams).
uint32_t ec3_channel_mask(uint32_t acmod, bool lfeon, uint32_t num_dep_sub, uint32_t chan_loc)
{
    // Indexed by acmod; lfeon adds 0x8.
    static const uint32_t k_acmod_mask[8] = {0x0, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
    uint32_t mask = k_acmod_mask[acmod & 7] | (lfeon ? 0x8 : 0);
    // chan_loc only counts when dependent substreams exist.
    if (num_dep_sub > 0) {
        if (chan_loc & 0x1) {
            mask |= 0xC0;
        }
        if (chan_loc & 0x2) {
            // When the base mask already holds 0x30, those bits move to 0x600 and 0x30 is set
            // anew. acmod 7 (0x37) with chan_loc 0x2 becomes 0x607 and then 0x637, which is seven
            // bits.
            if (mask & 0x30) {
                mask = (mask & ~0x30u) | 0x600;
            }
            mask |= 0x30;
        }
        if (chan_loc & 0x4) {
            mask |= 0x100;
        }
        if (chan_loc & 0x8) {
            mask |= 0x800;
        }
        if (chan_loc & 0x40) {
            mask |= 0x5000;
        }
        if (chan_loc & 0x80) {
            mask |= 0x2000;
        }
    }
    return mask;
}

// Smooth Streaming's E-AC-3 CodecPrivateData: the WAVEFORMATEXTENSIBLE
// extra data (SamplesPerBlock 6, channel mask, the E-AC-3 SubFormat GUID)
// followed by the "dec3" payload. Sets the bit rate and channel count.
std::string ec3_private_data(reader_t r, smooth_track_t* t)
{
    // The whole payload is copied before reading, because the reads below advance r.
    const std::string dec3(reinterpret_cast<const char*>(r.p), r.left);
    // The first 16 bits hold a 13-bit data rate in kbit/s. Only the first independent substream's
    // fields are read below.
    const uint64_t w = r.u(2);
    const uint32_t data_rate = static_cast<uint32_t>(w >> 3);
    // The 24 bits run fscod(2), bsid(5), reserved(1), asvc(1), bsmod(3), acmod(3), lfeon(1),
    // reserved(3), num_dep_sub(4). The last bit is the top bit of the 9-bit chan_loc when
    // dependent substreams exist.
    const uint64_t b = r.u(3);  // fscod..acmod, lfeon, reserved, num_dep_sub
    const uint32_t acmod = static_cast<uint32_t>((b >> 9) & 7);
    const bool lfeon = (b >> 8) & 1;
    const uint32_t num_dep_sub = static_cast<uint32_t>((b >> 1) & 15);
    uint32_t chan_loc = 0;
    if (num_dep_sub > 0) {
        chan_loc = static_cast<uint32_t>(((b & 1) << 8) | r.u(1));
    }
    if (r.failed) {
        return {};
    }
    const uint32_t mask = ec3_channel_mask(acmod, lfeon, num_dep_sub, chan_loc);
    // Set here so read_smooth_media keeps it rather than deriving one from sample bytes.
    t->bitrate = data_rate * 1000;
    // The channel count is the number of set mask bits and replaces the sample entry's value.
    t->channels = static_cast<uint32_t>(std::popcount(mask));
    std::string extra;
    // SamplesPerBlock 6, then the mask, both little-endian. The result is 2 + 4 + 16 bytes plus
    // the "dec3" payload.
    extra += std::string("\x06\x00", 2);
    for (int i = 0; i < 4; ++i) {
        extra.push_back(static_cast<char>((mask >> (8 * i)) & 0xFF));
    }
    extra += std::string("\xAF\x87\xFB\xA7\x02\x2D\xFB\x42\xA4\xD4\x05\xCD\x93\x84\x3B\xDD", 16);
    return extra + dec3;
}

// Per-track sample defaults from "trex", used when a "tfhd" gives none.
struct trex_t {
    uint32_t duration = 0;
    uint32_t size = 0;
};

// Sample durations and bytes of one track fragment.
void traf_totals(reader_t tfhd, const std::vector<box_t>& children, const trex_t& trex, uint64_t* duration,
                 uint64_t* bytes)
{
    // tfhd flags mark optional fields in this order: 0x1 an 8-byte base data offset, 0x2 a sample
    // description index, 0x8 a default duration, 0x10 a default size.
    const uint64_t flags = tfhd.u(4) & 0xFFFFFF;
    tfhd.skip(4);  // track_ID
    if (flags & 0x1) {
        tfhd.skip(8);
    }
    if (flags & 0x2) {
        tfhd.skip(4);
    }
    const uint64_t default_duration = (flags & 0x8) ? tfhd.u(4) : trex.duration;
    const uint64_t default_size = (flags & 0x10) ? tfhd.u(4) : trex.size;
    *duration = 0;
    *bytes = 0;
    // All "trun" boxes of the fragment add to one total.
    for (const box_t& b : children) {
        if (b.type != "trun") {
            continue;
        }
        reader_t r = b.body;
        const uint64_t tr_flags = r.u(4) & 0xFFFFFF;
        const uint64_t count = r.u(4);
        // 0x1 marks a data offset and 0x4 first-sample flags. Per sample, 0x100 and 0x200 mark a
        // duration and a size, 0x400 and 0x800 flags and a composition offset, read in that order.
        if (tr_flags & 0x1) {
            r.skip(4);
        }
        if (tr_flags & 0x4) {
            r.skip(4);
        }
        // A truncated "trun" stops early; the totals so far are kept.
        for (uint64_t i = 0; i < count && !r.failed; ++i) {
            *duration += (tr_flags & 0x100) ? r.u(4) : default_duration;
            *bytes += (tr_flags & 0x200) ? r.u(4) : default_size;
            if (tr_flags & 0x400) {
                r.skip(4);
            }
            if (tr_flags & 0x800) {
                r.skip(4);
            }
        }
    }
}

// Reads one "trak": track_ID, kind, time scale, language, sample entry.
std::string read_trak(const box_t& trak, smooth_track_t* t)
{
    const std::vector<box_t> kids = boxes_of(trak.body);
    const box_t* tkhd = find(kids, "tkhd");
    const box_t* mdia = find(kids, "mdia");
    if (tkhd == nullptr || mdia == nullptr) {
        return "a trak without tkhd or mdia";
    }
    reader_t r = tkhd->body;
    // Version 1 has 64-bit creation and modification times (16 bytes), otherwise 8. The extra 3
    // skips the flags.
    const uint64_t version = r.u(1);
    r.skip(3 + (version == 1 ? 16 : 8));
    t->track_ID = static_cast<uint32_t>(r.u(4));

    const std::vector<box_t> mdia_kids = boxes_of(mdia->body);
    const box_t* mdhd = find(mdia_kids, "mdhd");
    const box_t* hdlr = find(mdia_kids, "hdlr");
    const box_t* minf = find(mdia_kids, "minf");
    if (mdhd == nullptr || hdlr == nullptr || minf == nullptr) {
        return "a trak without mdhd, hdlr or minf";
    }
    r = mdhd->body;
    const uint64_t mdhd_version = r.u(1);
    r.skip(3 + (mdhd_version == 1 ? 16 : 8));
    t->timescale = static_cast<uint32_t>(r.u(4));
    // Skips the duration, whose width also depends on the version.
    r.skip(mdhd_version == 1 ? 8 : 4);
    const uint64_t lang = r.u(2);
    t->language = "und";
    // Three 5-bit letters, each plus 0x60. For example, 0x55C4 gives 21, 14 and 4, which is "und".
    const char l0 = static_cast<char>(((lang >> 10) & 31) + 0x60);
    const char l1 = static_cast<char>(((lang >> 5) & 31) + 0x60);
    const char l2 = static_cast<char>((lang & 31) + 0x60);
    if (!r.failed && l0 >= 'a' && l0 <= 'z' && l1 >= 'a' && l1 <= 'z' && l2 >= 'a' && l2 <= 'z') {
        t->language = std::string{l0, l1, l2};
    }
    r = hdlr->body;
    // Skips version, flags and pre_defined to reach handler_type.
    r.skip(8);
    const std::string handler = r.bytes(4);

    // The found boxes point into these lists, which must outlive them.
    const std::vector<box_t> minf_kids = boxes_of(minf->body);
    const box_t* stbl = find(minf_kids, "stbl");
    const std::vector<box_t> stbl_kids = stbl != nullptr ? boxes_of(stbl->body) : std::vector<box_t>();
    const box_t* stsd = find(stbl_kids, "stsd");
    // r was reassigned to the "hdlr" body, so failed here reflects only the handler read.
    if (stsd == nullptr || r.failed || t->timescale == 0) {
        return "track " + std::to_string(t->track_ID) + " without stsd or time scale";
    }
    reader_t sd = stsd->body;
    // Skips version, flags and entry_count; only the first sample entry is used.
    sd.skip(8);
    const std::vector<box_t> entries = boxes_of(sd);
    if (entries.empty()) {
        return "track " + std::to_string(t->track_ID) + " without a sample entry";
    }
    const box_t& e = entries.front();
    reader_t body = e.body;
    if (handler == "vide" && (e.type == "avc1" || e.type == "avc3")) {
        t->type = "video";
        t->fourcc = "H264";
        // Skips the 6 reserved bytes, the data reference index and 16 bytes of pre_defined and
        // reserved fields before width and height.
        body.skip(24);
        t->width = static_cast<uint32_t>(body.u(2));
        t->height = static_cast<uint32_t>(body.u(2));
        // Skips resolutions, reserved, frame count, the 32-byte compressor name, depth and
        // pre_defined (4+4+4+2+32+2+2) so the walk starts at the child boxes.
        body.skip(50);
        const std::vector<box_t> children = boxes_of(body);
        const box_t* avcc = find(children, "avcC");
        if (avcc == nullptr) {
            return "track " + std::to_string(t->track_ID) + ": no avcC";
        }
        t->codec_private_data = hex(avc_private_data(avcc->body, &t->nal_length_size));
    } else if (handler == "soun" && (e.type == "mp4a" || e.type == "ec-3")) {
        t->type = "audio";
        // Skips reserved fields and the data reference index (6+2+8). The sample rate below is
        // 16.16 fixed point, so only its integer part is kept.
        body.skip(16);
        t->channels = static_cast<uint32_t>(body.u(2));
        t->bits_per_sample = static_cast<uint32_t>(body.u(2));
        body.skip(4);
        t->sampling_rate = static_cast<uint32_t>(body.u(4) >> 16);
        const std::vector<box_t> children = boxes_of(body);
        if (e.type == "mp4a") {
            const box_t* esds = find(children, "esds");
            t->fourcc = "AACL";
            t->audio_tag = 255;
            const std::string asc = esds != nullptr ? audio_specific_config(esds->body) : std::string();
            t->codec_private_data = hex(asc);
            // The AudioSpecificConfig's rate and channels win over the
            // sample entry's (which often says 2 channels for any stream).
            reader_t a{reinterpret_cast<const unsigned char*>(asc.data()), asc.size()};
            // The first 16 bits hold a 5-bit object type, a 4-bit frequency index and a 4-bit
            // channel configuration. For example, 0x1190 gives type 2, index 3 (48000) and 2
            // channels.
            const uint64_t head = a.u(2);
            const uint64_t object_type = head >> 11;
            const uint64_t freq_index = (head >> 7) & 15;
            const uint64_t channel_config = (head >> 3) & 15;
            static const uint32_t k_rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};
            // Object type 31 and indexes of 13 or more leave the sample entry's values in place.
            // Channel configuration 7 means 8 channels.
            if (!a.failed && object_type != 31 && freq_index < 13) {
                t->sampling_rate = k_rates[freq_index];
                if (channel_config > 0 && channel_config < 8) {
                    t->channels = static_cast<uint32_t>(channel_config == 7 ? 8 : channel_config);
                }
            }
        } else {
            const box_t* dec3 = find(children, "dec3");
            t->fourcc = "EC-3";
            t->audio_tag = 65534;
            t->codec_private_data = dec3 != nullptr ? hex(ec3_private_data(dec3->body, t)) : "";
        }
        // Bytes per sample frame; 2 channels of 16 bits give 4.
        t->packet_size = t->channels * t->bits_per_sample / 8;
    } else {
        return "track " + std::to_string(t->track_ID) + ": unsupported sample entry '" + e.type + "' of handler '" +
               handler + "'";
    }
    // Covers a missing "esds" or "dec3" box and a config that failed to parse.
    if (t->codec_private_data.empty()) {
        return "track " + std::to_string(t->track_ID) + ": no codec configuration";
    }
    return {};
}

std::string read_file_bytes(const std::string& path, std::string* data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "cannot open " + path;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *data = s.str();
    return {};
}

}  // namespace

std::string read_smooth_media(const std::string& path, smooth_media_t* media)
{
    *media = smooth_media_t();
    media->path = path;
    std::string data;
    if (std::string err = read_file_bytes(path, &data); !err.empty()) {
        return err;
    }
    reader_t file{reinterpret_cast<const unsigned char*>(data.data()), data.size()};
    const std::vector<box_t> top = boxes_of(file);
    const box_t* moov = find(top, "moov");
    const box_t* mfra = find(top, "mfra");
    if (moov == nullptr) {
        return path + ": no moov";
    }
    if (mfra == nullptr) {
        return path + ": no mfra (the chunk times come from its tfra boxes)";
    }

    // Maps track_ID to its "trex" defaults. Each entry is read after version/flags and track_ID,
    // skipping the default sample description index.
    std::map<uint32_t, trex_t> trex;
    const std::vector<box_t> moov_kids = boxes_of(moov->body);
    if (const box_t* mvex = find(moov_kids, "mvex")) {
        for (const box_t& b : boxes_of(mvex->body)) {
            if (b.type == "trex") {
                reader_t r = b.body;
                r.skip(4);
                const uint32_t id = static_cast<uint32_t>(r.u(4));
                r.skip(4);
                trex[id].duration = static_cast<uint32_t>(r.u(4));
                trex[id].size = static_cast<uint32_t>(r.u(4));
            }
        }
    }
    for (const box_t& b : moov_kids) {
        if (b.type == "trak") {
            smooth_track_t t;
            // The first unusable track fails the whole read.
            if (std::string err = read_trak(b, &t); !err.empty()) {
                return path + ": " + err;
            }
            media->tracks.push_back(std::move(t));
        }
    }
    if (media->tracks.empty()) {
        return path + ": no tracks";
    }

    // Per track: sample durations and bytes of each fragment, by moof offset.
    struct fragment_t {
        uint64_t duration = 0;
        uint64_t bytes = 0;
    };
    // Fragment totals are keyed by track, then by moof offset. += merges several "traf" boxes of
    // one track in one "moof".
    std::map<uint32_t, std::map<uint64_t, fragment_t>> fragments;
    for (const box_t& b : top) {
        if (b.type != "moof") {
            continue;
        }
        for (const box_t& traf : boxes_of(b.body)) {
            if (traf.type != "traf") {
                continue;
            }
            const std::vector<box_t> kids = boxes_of(traf.body);
            const box_t* tfhd = find(kids, "tfhd");
            if (tfhd == nullptr) {
                continue;
            }
            reader_t r = tfhd->body;
            // Reads only the track_ID here; traf_totals parses the tfhd again from its start.
            r.skip(4);
            const uint32_t id = static_cast<uint32_t>(r.u(4));
            fragment_t& f = fragments[id][b.offset];
            uint64_t duration = 0;
            uint64_t bytes = 0;
            // operator[] gives a track without "trex" zero defaults.
            traf_totals(tfhd->body, kids, trex[id], &duration, &bytes);
            f.duration += duration;
            f.bytes += bytes;
        }
    }

    // Chunks from the tfra entries, one per moof.
    for (const box_t& b : boxes_of(mfra->body)) {
        if (b.type != "tfra") {
            continue;
        }
        reader_t r = b.body;
        const uint64_t version = r.u(1);
        r.skip(3);
        const uint32_t id = static_cast<uint32_t>(r.u(4));
        const uint64_t sizes = r.u(4);
        const uint64_t count = r.u(4);
        // The low six bits of this field give traf, trun and sample number widths, each minus one.
        // 0x3F gives 3+3+3+3 = 12 bytes to skip after time and offset.
        const size_t skip = static_cast<size_t>(((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3);
        auto track = std::find_if(media->tracks.begin(), media->tracks.end(),
                                  [id](const smooth_track_t& t) { return t.track_ID == id; });
        // Entries of tracks not read from "moov" are ignored.
        if (track == media->tracks.end()) {
            continue;
        }
        for (uint64_t i = 0; i < count && !r.failed; ++i) {
            const int w = version == 1 ? 8 : 4;
            const uint64_t time = r.u(w);
            const uint64_t offset = r.u(w);
            r.skip(skip);
            if (r.failed) {
                return path + ": tfra of track " + std::to_string(id) + " is cut short";
            }
            // Several entries can name one "moof"; only the first in "tfra" order makes a chunk,
            // so there is one chunk per moof.
            const bool seen = std::any_of(track->chunks.begin(), track->chunks.end(),
                                          [offset](const smooth_chunk_t& c) { return c.moof_offset == offset; });
            if (!seen) {
                track->chunks.push_back({time, 0, offset});
            }
        }
    }

    for (smooth_track_t& t : media->tracks) {
        if (t.chunks.empty()) {
            return path + ": track " + std::to_string(t.track_ID) + " has no tfra entries";
        }
        std::sort(t.chunks.begin(), t.chunks.end(),
                  [](const smooth_chunk_t& a, const smooth_chunk_t& b) { return a.t < b.t; });
        const std::map<uint64_t, fragment_t>& frags = fragments[t.track_ID];
        uint64_t total_bytes = 0;
        for (const auto& [offset, f] : frags) {
            total_bytes += f.bytes;
        }
        // Each duration is the gap to the next start. The last uses its fragment's summed sample
        // durations, or 0 without a matching "traf". Starts 0, 20000 and 40000 with a last
        // fragment of 19000 give 20000, 20000, 19000, so end is 59000.
        for (size_t i = 0; i < t.chunks.size(); ++i) {
            if (i + 1 < t.chunks.size()) {
                t.chunks[i].d = t.chunks[i + 1].t - t.chunks[i].t;
            } else {
                const auto f = frags.find(t.chunks[i].moof_offset);
                t.chunks[i].d = f != frags.end() ? f->second.duration : 0;
            }
        }
        const uint64_t end = t.chunks.back().t + t.chunks.back().d;
        const uint64_t span = end - t.chunks.front().t;
        if (t.bitrate == 0) {
            // Rounded bits per second over the chunk span, counting every fragment of the track.
            // 1,000,000 bytes over a span of 10000 at time scale 1000 give 800000. E-AC-3 keeps
            // its "dec3" rate.
            t.bitrate = span > 0 ? static_cast<uint32_t>((total_bytes * 8 * t.timescale + span / 2) / span) : 0;
        }
        // A floor of 1, so no track states a bit rate of 0.
        if (t.bitrate == 0) {
            t.bitrate = 1;
        }
        // Converts to 100 ns units, taking the longest track: end 59000 at time scale 1000 gives
        // 590,000,000.
        media->duration = std::max<uint64_t>(media->duration, end * 10000000 / t.timescale);
    }
    return {};
}

// A stream name as the Url pattern writes it: spaces as %20.
static std::string url_name(const smooth_track_t& track, bool names_from_type)
{
    std::string name;
    // Only spaces are escaped; other characters pass as they are.
    for (const char c : names_from_type ? track.type : track.name) {
        if (c == ' ') {
            name += "%20";
        } else {
            name += c;
        }
    }
    return name;
}

// Must match the Url pattern written in write_smooth_manifests. chunk.t is in the track's time
// scale, as the manifest's c elements give it.
std::string smooth_fragment_url(const smooth_track_t& track, const smooth_chunk_t& chunk, bool names_from_type)
{
    return "QualityLevels(" + std::to_string(track.bitrate) + ")/Fragments(" + url_name(track, names_from_type) +
           "=" + std::to_string(chunk.t) + ")";
}

std::string write_smooth_manifests(const std::string& media_path, const smooth_manifest_options_t& options,
                                   smooth_manifests_t* out)
{
    namespace fs = std::filesystem;
    // On failure, out->media holds whatever was read before the error.
    if (std::string err = read_smooth_media(media_path, &out->media); !err.empty()) {
        return err;
    }
    smooth_media_t& media = out->media;
    // options.names is indexed in "moov" track order.
    for (size_t i = 0; i < media.tracks.size(); ++i) {
        smooth_track_t& t = media.tracks[i];
        t.name = i < options.names.size() && !options.names[i].empty()
                     ? options.names[i]
                     : t.type + "_" + std::to_string(t.track_ID);
    }

    // Both paths are made absolute so fs::relative below can relate them.
    const fs::path media_file = fs::absolute(media_path);
    const fs::path folder = options.folder.empty() ? media_file.parent_path() : fs::absolute(options.folder);
    const std::string stem = options.stem.empty() ? media_file.stem().string() : options.stem;
    std::error_code ec;
    // A failure here is ignored; it shows up as a write error below.
    fs::create_directories(folder, ec);
    out->ismc = (folder / (stem + ".ismc")).string();
    out->ism = (folder / (stem + ".ism")).string();
    // Forward slashes; when media and manifests share a folder, only the file name remains.
    std::string src = fs::relative(media_file, folder, ec).generic_string();
    if (ec || src.empty()) {
        return "cannot name " + media_path + " relative to " + folder.string();
    }

    std::ostringstream c;
    // The root TimeScale matches media.duration's 100 ns units, while each StreamIndex carries its
    // track's own time scale for its chunk times.
    c << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<SmoothStreamingMedia MajorVersion=\"2\" MinorVersion=\"0\" TimeScale=\"10000000\" Duration=\""
      << media.duration << "\">\n";
    for (const smooth_track_t& t : media.tracks) {
        // {bitrate} and {start time} stay literal placeholders for the client to fill.
        const std::string url =
            "QualityLevels({bitrate})/Fragments(" + url_name(t, options.names_from_type) + "={start time})";
        c << "  <StreamIndex Type=\"" << t.type << "\"";
        if (!options.names_from_type) {
            c << " Name=\"" << xml_escape(t.name) << "\"";
        }
        // Each track becomes its own stream with a single quality level.
        c << " Language=\"" << t.language << "\" Chunks=\"" << t.chunks.size() << "\" QualityLevels=\"1\""
          << " TimeScale=\"" << t.timescale << "\" Url=\"" << xml_escape(url) << "\"";
        if (t.type == "video") {
            c << " MaxWidth=\"" << t.width << "\" MaxHeight=\"" << t.height << "\" DisplayWidth=\"" << t.width
              << "\" DisplayHeight=\"" << t.height << "\"";
        }
        c << ">\n";
        c << "    <QualityLevel Index=\"0\" Bitrate=\"" << t.bitrate << "\" FourCC=\"" << t.fourcc << "\"";
        if (t.type == "video") {
            c << " MaxWidth=\"" << t.width << "\" MaxHeight=\"" << t.height << "\" NALUnitLengthField=\""
              << t.nal_length_size << "\"";
        } else {
            c << " SamplingRate=\"" << t.sampling_rate << "\" Channels=\"" << t.channels << "\" BitsPerSample=\""
              << t.bits_per_sample << "\" PacketSize=\"" << t.packet_size << "\" AudioTag=\"" << t.audio_tag
              << "\"";
        }
        c << " CodecPrivateData=\"" << t.codec_private_data << "\"/>\n";
        for (const smooth_chunk_t& ch : t.chunks) {
            c << "    <c t=\"" << ch.t << "\" d=\"" << ch.d << "\"/>\n";
        }
        c << "  </StreamIndex>\n";
    }
    c << "</SmoothStreamingMedia>\n";

    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
      << "  <head>\n"
      << "    <meta name=\"clientManifestRelativePath\" content=\"" << xml_escape(stem) << ".ismc\"/>\n"
      << "  </head>\n"
      << "  <body>\n"
      << "    <switch>\n";
    for (const smooth_track_t& t : media.tracks) {
        // The element name is the track type, so it is video or audio. trackID and trackName tie
        // the entry to the stream in the .ismc.
        s << "      <" << t.type << " src=\"" << xml_escape(src) << "\" systemBitrate=\"" << t.bitrate << "\">\n"
          << "        <param name=\"trackID\" value=\"" << t.track_ID << "\" valuetype=\"data\"/>\n"
          << "        <param name=\"trackName\" value=\"" << xml_escape(options.names_from_type ? t.type : t.name)
          << "\" valuetype=\"data\"/>\n"
          << "      </" << t.type << ">\n";
    }
    s << "    </switch>\n"
      << "  </body>\n"
      << "</smil>\n";

    // The .ismc is written before the .ism. Closing before the state check catches a failed flush,
    // and the first failure stops both writes.
    for (const auto& [path, text] : {std::pair{out->ismc, c.str()}, std::pair{out->ism, s.str()}}) {
        std::ofstream f(path, std::ios::binary);
        f << text;
        f.close();
        if (!f) {
            return "cannot write " + path;
        }
    }
    return {};
}

}  // namespace tsup
