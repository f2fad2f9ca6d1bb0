// Builders for sample tables, track fragments and whole small tracks, on top
// of the box writer, plus a track reader owner and a reader that collects
// every sample of every track of a file.
#pragma once

#include "file_stream.h"
#include "mp4_fixtures.h"
#include "mp4d_box_read.h"
#include "mp4d_trackreader.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace st {

using namespace bw;

// ------------------------------------------------------------------ tables

struct tts_entry {
    // How many consecutive samples share value, which is a duration in stts and a composition
    // offset in ctts.
    uint32_t count;
    uint32_t value;
};

// The entry count is taken from the list. For example, {{3, 1000}, {1, 500}} writes count 2
// followed by four words. version and flags only change the box header.
inline Bytes stts(std::initializer_list<tts_entry> entries, uint8_t version = 0, uint32_t flags = 0)
{
    Bytes body;
    for (const tts_entry& e : entries) {
        append(body, u32(e.count), u32(e.value));
    }
    return box("stts", fullbox(version, flags), u32(entries.size()), body);
}

// The version only changes the header; each value is written as an unsigned 32-bit word either
// way.
inline Bytes ctts(std::initializer_list<tts_entry> entries, uint8_t version = 0)
{
    Bytes body;
    for (const tts_entry& e : entries) {
        append(body, u32(e.count), u32(e.value));
    }
    return box("ctts", fullbox(version, 0), u32(entries.size()), body);
}

// A nonzero constant with no sizes describes equal samples. count is written independently of how
// many sizes follow, so a table can claim more samples than it lists.
inline Bytes stsz(uint32_t constant, uint32_t count, std::initializer_list<uint32_t> sizes = {})
{
    Bytes body;
    for (uint32_t s : sizes) {
        append(body, u32(s));
    }
    return box("stsz", fullbox(0, 0), u32(constant), u32(count), body);
}

// packed is written as given, so the caller packs the entries to match field_size; three zero
// bytes come before the field-size byte.
inline Bytes stz2(uint8_t field_size, uint32_t count, const Bytes& packed)
{
    return box("stz2", fullbox(0, 0), u24(0), u8(field_size), u32(count), packed);
}

struct stsc_entry {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
    uint32_t sample_description_index;
};

inline Bytes stsc(std::initializer_list<stsc_entry> entries)
{
    Bytes body;
    for (const stsc_entry& e : entries) {
        append(body, u32(e.first_chunk), u32(e.samples_per_chunk), u32(e.sample_description_index));
    }
    return box("stsc", fullbox(0, 0), u32(entries.size()), body);
}

// Each offset is written in 32 bits; co64 below keeps all 64.
inline Bytes stco(std::initializer_list<uint64_t> offsets)
{
    Bytes body;
    for (uint64_t o : offsets) {
        append(body, u32(o));
    }
    return box("stco", fullbox(0, 0), u32(offsets.size()), body);
}

inline Bytes co64(std::initializer_list<uint64_t> offsets)
{
    Bytes body;
    for (uint64_t o : offsets) {
        append(body, u64(o));
    }
    return box("co64", fullbox(0, 0), u32(offsets.size()), body);
}

inline Bytes stss(std::initializer_list<uint32_t> numbers)
{
    Bytes body;
    for (uint32_t n : numbers) {
        append(body, u32(n));
    }
    // Takes the sample numbers as given, so order and duplicates are up to the caller.
    return box("stss", fullbox(0, 0), u32(numbers.size()), body);
}

struct edit {
    uint64_t segment_duration;
    int64_t media_time;
    // Written as the integer part, followed by a zero 16-bit fraction.
    int16_t rate = 1;
};

inline Bytes elst(std::initializer_list<edit> edits, uint8_t version = 0)
{
    Bytes body;
    for (const edit& e : edits) {
        if (version == 1) {
            // media_time is cast to unsigned, so -1 becomes all ones: 0xFFFFFFFF in version 0, 64
            // one-bits in version 1.
            append(body, u64(e.segment_duration), u64(static_cast<uint64_t>(e.media_time)));
        } else {
            append(body, u32(e.segment_duration), u32(static_cast<uint32_t>(e.media_time)));
        }
        append(body, u16(static_cast<uint16_t>(e.rate)), u16(0));
    }
    return box("elst", fullbox(version, 0), u32(edits.size()), body);
}

inline Bytes sdtp(const Bytes& values) { return box("sdtp", fullbox(0, 0), values); }

// No count field is written, so a reader can tell the number of entries only from the box size.
inline Bytes stdp(std::initializer_list<uint16_t> priorities)
{
    Bytes body;
    for (uint16_t p : priorities) {
        append(body, u16(p));
    }
    return box("stdp", fullbox(0, 0), body);
}

inline Bytes padb(uint32_t count, const Bytes& packed) { return box("padb", fullbox(0, 0), u32(count), packed); }

inline Bytes trik(const Bytes& values) { return box("trik", fullbox(0, 0), values); }

struct subs_entry {
    uint32_t sample_delta;
    std::vector<uint32_t> sizes;
};

inline Bytes subs(std::initializer_list<subs_entry> entries, uint8_t version = 0)
{
    Bytes body;
    for (const subs_entry& e : entries) {
        append(body, u32(e.sample_delta), u16(e.sizes.size()));
        for (uint32_t s : e.sizes) {
            // Version 1 widens each subsample size to 32 bits. Every subsample is followed by two
            // zero bytes and a zero 32-bit word.
            append(body, version == 1 ? u32(s) : u16(s), u8(0), u8(0), u32(0));
        }
    }
    return box("subs", fullbox(version, 0), u32(entries.size()), body);
}

// "saiz"/"saio" of type "cenc" (no explicit aux_info_type).
inline Bytes saiz(uint8_t default_size, uint32_t count, const Bytes& sizes = {})
{
    // Flags 0 omit the aux-info type and parameter; saiz_typed sets flag 1 and writes them before
    // the default size.
    return box("saiz", fullbox(0, 0), u8(default_size), u32(count), sizes);
}

inline Bytes saiz_typed(const char* type, uint8_t default_size, uint32_t count, const Bytes& sizes = {})
{
    return box("saiz", fullbox(0, 1), str(std::string(type, 4)), u32(0), u8(default_size), u32(count), sizes);
}

inline Bytes saio(std::initializer_list<uint64_t> offsets, uint8_t version = 0)
{
    Bytes body;
    for (uint64_t o : offsets) {
        // Version 1 writes each offset in 64 bits, otherwise in 32.
        append(body, version == 1 ? u64(o) : u32(o));
    }
    return box("saio", fullbox(version, 0), u32(offsets.size()), body);
}

// One "senc" entry: IV, then the (clear, encrypted) pairs when flags is 2.
struct senc_entry {
    // Written as given, so its length is whatever IV size the test wants the reader to assume.
    Bytes iv;
    std::vector<std::pair<uint16_t, uint32_t>> subsamples;
};

inline Bytes senc_body(uint32_t flags, std::initializer_list<senc_entry> entries)
{
    Bytes body;
    for (const senc_entry& e : entries) {
        append(body, e.iv);
        // The subsample count and the (clear, encrypted) size pairs are written only when flag bit
        // 2 is set.
        if (flags & 2) {
            append(body, u16(e.subsamples.size()));
            for (const auto& p : e.subsamples) {
                append(body, u16(p.first), u32(p.second));
            }
        }
    }
    // The body is kept apart from senc, so the same entries can be wrapped in another box, such as
    // one tagged with piff_senc_uuid.
    return cat(u32(entries.size()), body);
}

inline Bytes senc(uint32_t flags, std::initializer_list<senc_entry> entries)
{
    return box("senc", fullbox(0, flags), senc_body(flags, entries));
}

inline const Bytes& piff_senc_uuid()
{
    // Built once as a function-local static, so the returned reference stays valid for the whole
    // run.
    static const Bytes uuid = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                               0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
    return uuid;
}

// ------------------------------------------------------------------ tracks

// A "trak" whose "stbl" holds the given tables (after an empty "stsd").
template <typename... Tables>
Bytes trak_with(uint32_t track_id, const Bytes& edts, const Tables&... tables)
{
    // The stsd holds zero entries, mdhd has scale 1000 and duration 0, and minf holds only stbl,
    // unlike fx::trak.
    return box("trak", fx::tkhd(0, track_id, 7, 0, 0), edts,
               box("mdia", fx::mdhd(1000, 0, 0), fx::hdlr("soun"),
                   box("minf", box("stbl", box("stsd", fullbox(0, 0), u32(0)), tables...))));
}

inline Bytes trex(uint32_t track_id, uint32_t sdi, uint32_t duration, uint32_t size, uint32_t flags)
{
    return box("trex", fullbox(0, 0), u32(track_id), u32(sdi), u32(duration), u32(size), u32(flags));
}

// ------------------------------------------------------------------ fragments

struct tfhd_fields {
    // Each optional field below is written by tfhd only when its flag bit is set in flags.
    uint32_t flags = 0x020000;  // default-base-is-moof
    uint64_t base_data_offset = 0;
    uint32_t sample_description_index = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t sample_flags = 0;
};

inline Bytes tfhd(uint32_t track_id, const tfhd_fields& f, uint8_t version = 0)
{
    // The fields follow in fixed order, each gated by its bit. For example, flags 0x020018 write
    // duration and then size after the track id.
    Bytes body = cat(fullbox(version, f.flags), u32(track_id));
    if (f.flags & 0x01) append(body, u64(f.base_data_offset));
    if (f.flags & 0x02) append(body, u32(f.sample_description_index));
    if (f.flags & 0x08) append(body, u32(f.duration));
    if (f.flags & 0x10) append(body, u32(f.size));
    if (f.flags & 0x20) append(body, u32(f.sample_flags));
    return box("tfhd", body);
}

inline Bytes tfdt(uint64_t time, uint8_t version = 1)
{
    // The default version 1 writes the time in 64 bits; version 0 writes it in 32.
    return box("tfdt", fullbox(version, 0), version == 1 ? u64(time) : u32(time));
}

// One "trun" entry; only the fields the run's flags name are written.
struct trun_entry {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t cto = 0;
};

inline Bytes trun(uint32_t flags, int32_t data_offset, uint32_t first_sample_flags,
                  std::initializer_list<trun_entry> entries, uint8_t version = 0)
{
    // The count comes from the list. data_offset needs bit 0x001 and first_sample_flags needs bit
    // 0x004. For example, flags 0x301 write the offset, then a duration and a size for each entry.
    Bytes body = cat(fullbox(version, flags), u32(entries.size()));
    if (flags & 0x001) append(body, u32(static_cast<uint32_t>(data_offset)));
    if (flags & 0x004) append(body, u32(first_sample_flags));
    for (const trun_entry& e : entries) {
        if (flags & 0x100) append(body, u32(e.duration));
        if (flags & 0x200) append(body, u32(e.size));
        if (flags & 0x400) append(body, u32(e.flags));
        if (flags & 0x800) append(body, u32(e.cto));
    }
    return box("trun", body);
}

// A "trun" that claims sample_count entries but holds the given ones.
inline Bytes trun_claiming(uint32_t flags, uint32_t sample_count, const Bytes& entries)
{
    // The count is written independently of entries, so it can claim more samples than the bytes
    // that follow hold.
    return box("trun", fullbox(0, flags), u32(sample_count), entries);
}

template <typename... Children>
Bytes traf(const Children&... children)
{
    return box("traf", children...);
}

template <typename... Children>
Bytes moof(const Children&... children)
{
    // Every fragment starts with an mfhd whose sequence number is 1.
    return box("moof", box("mfhd", fullbox(0, 0), u32(1)), children...);
}

// ------------------------------------------------------------------ reader

inline mp4d_atom_t atom_of(const Bytes& b)
{
    mp4d_atom_t atom;
    // The result of the header parse is not checked here.
    mp4d_parse_atom_header(b.data(), b.size(), &atom);
    return atom;
}

// A track reader in its own block; released on destruction.
class TrackReader {
public:
    TrackReader()
    {
        // The second value from the query is not used. The block is rounded up to whole 64-bit
        // words, e.g. 100 bytes give 13 words, and is zero-initialised.
        uint64_t size = 0, second = 0;
        mp4d_trackreader_query_mem(&size, &second);
        mem_.reset(new uint64_t[size / 8 + 1]());
        mp4d_trackreader_init(&tr_, mem_.get());
    }
    // The destructor body runs before members are destroyed, so the reader is torn down while mem_
    // still holds its memory.
    ~TrackReader() { mp4d_trackreader_destroy(tr_); }
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;

    mp4d_trackreader_t get() const { return tr_; }

    // Starts a segment over a box kept alive by the caller.
    mp4d_error_t start(const Bytes& box_bytes, uint32_t track_id, uint64_t position = 0,
                       uint32_t movie_scale = 1000, uint32_t media_scale = 1000, const uint64_t* start = nullptr)
    {
        // The box must stay alive while samples are read, since the segment is built over it and
        // its file position.
        mp4d_segment_t seg = {atom_of(box_bytes), position};
        return mp4d_trackreader_init_segment(tr_, &seg, track_id, movie_scale, media_scale, start);
    }

    // All samples up to the end of the segment (at most `limit`); the last
    // result code goes to *end.
    std::vector<mp4d_sample_t> read_all(mp4d_error_t* end = nullptr, size_t limit = 100000)
    {
        std::vector<mp4d_sample_t> out;
        mp4d_sample_t s;
        mp4d_error_t err = MP4D_NO_ERROR;
        // Stops at the first result other than MP4D_NO_ERROR. If limit stops the loop instead,
        // *end receives MP4D_NO_ERROR.
        while (out.size() < limit && (err = mp4d_trackreader_next_sample(tr_, &s)) == MP4D_NO_ERROR) {
            out.push_back(s);
        }
        if (end != nullptr) {
            *end = err;
        }
        return out;
    }

private:
    std::unique_ptr<uint64_t[]> mem_;
    mp4d_trackreader_t tr_ = nullptr;
};

// Every sample of every track of a file, read through the local file stream
// with one track reader per track over every "moov" and "moof".
struct track_samples {
    uint32_t track_id = 0;
    uint32_t media_time_scale = 0;
    std::vector<mp4d_sample_t> samples;
    // One entry per segment fed to the track, including segments whose init failed and yielded no
    // samples.
    std::vector<mp4d_error_t> segment_results;  // init_segment result per segment
};

inline std::vector<track_samples> read_file(const std::string& path, std::string* error)
{
    std::vector<track_samples> tracks;
    // Readers are parallel to tracks, index for index; both grow only when a moov is seen, so any
    // moof before the first moov is skipped.
    std::vector<std::unique_ptr<TrackReader>> readers;
    fragment_reader_t* reader = nullptr;
    if (file_stream_new(&reader, path.c_str()) != 0) {
        *error = "cannot open " + path;
        return tracks;
    }
    uint32_t movie_scale = 0;
    while (fragment_reader_next_atom(reader) == 0) {
        mp4d_atom_t atom;
        mp4d_demuxer_get_atom(reader->demuxer, &atom);
        uint64_t position = 0;
        fragment_reader_get_offset(reader, &position);
        const bool is_moov = MP4D_FOURCC_EQ(atom.type, "moov");
        if (!is_moov && !MP4D_FOURCC_EQ(atom.type, "moof")) {
            continue;
        }
        if (is_moov) {
            mp4d_movie_info_t mi;
            mp4d_demuxer_get_movie_info(reader->demuxer, &mi);
            // Later moofs use the time scale of the last moov seen.
            movie_scale = mi.time_scale;
            for (uint32_t t = 0; t < mi.num_tracks; ++t) {
                mp4d_stream_info_t si;
                if (mp4d_demuxer_get_stream_info(reader->demuxer, t, &si) != MP4D_NO_ERROR) {
                    *error = "no stream info";
                    break;
                }
                tracks.push_back({si.track_id, si.time_scale, {}, {}});
                readers.push_back(std::make_unique<TrackReader>());
            }
        }
        // The moov itself is fed as a segment too, so samples from its own tables are collected
        // before those of the fragments.
        for (size_t t = 0; t < tracks.size(); ++t) {
            mp4d_segment_t seg = {atom, position};
            const mp4d_error_t err = mp4d_trackreader_init_segment(readers[t]->get(), &seg, tracks[t].track_id,
                                                                   movie_scale, tracks[t].media_time_scale, nullptr);
            tracks[t].segment_results.push_back(err);
            if (err != MP4D_NO_ERROR) {
                continue;
            }
            mp4d_error_t end = MP4D_NO_ERROR;
            const std::vector<mp4d_sample_t> got = readers[t]->read_all(&end);
            tracks[t].samples.insert(tracks[t].samples.end(), got.begin(), got.end());
            // MP4D_E_NEXT_SEGMENT is the expected end of a segment; any other result is recorded
            // in error, but reading goes on, and a later error overwrites an earlier one.
            if (end != MP4D_E_NEXT_SEGMENT) {
                *error = "segment ended with " + std::to_string(end);
            }
        }
    }
    fragment_reader_destroy(reader);
    return tracks;
}

}  // namespace st
