// Feeds arbitrary bytes through the local file stream and runs every
// demuxer query on each delivered box; runs a track reader for each track
// over every "moov" and "moof" and reads its samples; then runs both seeks.
#include "fuzz_scratch.h"
#include "file_stream.h"
#include "mp4d_trackreader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Touches each demuxer query once for the current box so that every query path runs on whatever
// state the box left. Results are ignored, because on fuzzed input most queries are expected to
// fail.
void run_queries(mp4d_demuxer_t dmx, fragment_reader_t* reader)
{
    unsigned char type[4];
    mp4d_demuxer_get_type(dmx, type);
    mp4d_atom_t atom;
    mp4d_demuxer_get_atom(dmx, &atom);
    uint64_t pos = 0;
    fragment_reader_get_offset(reader, &pos);

    mp4d_movie_info_t mi;
    uint32_t tracks = 0;
    if (mp4d_demuxer_get_movie_info(dmx, &mi) == MP4D_NO_ERROR) {
        tracks = mi.num_tracks;
    }
    // The loop runs to num_tracks inclusive, so one index past the last track is also asked for,
    // and it is capped at 8. With no movie info, tracks stays 0 and only index 0 is tried.
    for (uint32_t t = 0; t <= tracks && t < 8; ++t) {
        mp4d_stream_info_t si;
        mp4d_demuxer_get_stream_info(dmx, t, &si);
        for (uint32_t i = 1; i <= 3; ++i) {
            mp4d_sampleentry_t se;
            mp4d_demuxer_get_sampleentry(dmx, t, i, &se);
        }
    }
    mp4d_ftyp_info_t ft;
    mp4d_demuxer_get_ftyp_info(dmx, &ft);
    mp4d_bloc_info_t bl;
    mp4d_demuxer_get_bloc_info(dmx, &bl);
    // Rates 0, 1000 and the largest uint32 cover the low end, a middle value and the high end of
    // any pdin table lookup.
    for (uint32_t rate : {0u, 1000u, 0xFFFFFFFFu}) {
        mp4d_pdin_pair_t lo, hi;
        mp4d_demuxer_get_pdin_pair(dmx, rate, &lo, &hi);
    }
    for (uint16_t id : {0, 1, 2}) {
        const unsigned char* data = nullptr;
        uint64_t size = 0;
        mp4d_demuxer_get_meta_item(dmx, id, &data, &size);
    }
    for (uint32_t md_type : {mp4d_fourcc_value("ainf"), mp4d_fourcc_value("mdir"), mp4d_fourcc_value("cfmd"),
                             mp4d_fourcc_value("ID32"), mp4d_fourcc_value("vlrk")}) {
        mp4d_metadata_t md;
        mp4d_demuxer_get_metadata(dmx, md_type, &md);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        mp4d_id3v2_tag_t tag;
        mp4d_demuxer_get_id3v2_tag(dmx, i, &tag);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        uint64_t off = 0, time = 0;
        uint32_t size = 0;
        mp4d_demuxer_get_sidx_entry(dmx, i, &off, &size, &time);
    }
    uint64_t time = 0, off = 0;
    uint32_t size = 0, index = 0;
    mp4d_demuxer_get_sidx_offset(dmx, 1000, &time, &off, &size, &index);

    // The box bytes as a random access index and as a trailing "mfro".
    if (atom.payload != nullptr && MP4D_FOURCC_EQ(atom.type, "mfra")) {
        // The box start is found by stepping back over the header from the payload. The length
        // adds header_size to atom.size, so the code takes atom.size as the payload length alone.
        const unsigned char* start = atom.payload - atom.header_size;
        const uint64_t length = atom.header_size + atom.size;
        uint64_t moof = 0, entry_time = 0;
        mp4d_demuxer_fragment_for_time(start, length, 1, 1000, &moof, &entry_time);
        uint32_t mfra_size = 0;
        mp4d_demuxer_read_mfro(start, length, &mfra_size);
    }
}

// One track reader per track of the last "moov", fed every "moov" and "moof".
struct track_readers {
    // State for one track reader: the reader's memory block, the reader handle built inside it,
    // and the track and time-scale values each segment needs.
    struct one {
        std::unique_ptr<uint64_t[]> mem;
        mp4d_trackreader_t reader = nullptr;
        uint32_t track_ID = 0;
        uint32_t media_time_scale = 0;
    };
    // Each new moov rebuilds this list, so it only ever holds the tracks of the last moov seen.
    std::vector<one> tracks;
    uint32_t movie_time_scale = 0;
    // Shared by all tracks and all segments of one input, so a large file cannot keep the target
    // reading samples without end.
    uint64_t samples_left = 20000;  // bound on the samples read per input

    // clear() destroys every reader before tracks.clear() frees the memory blocks, so no reader
    // outlives its memory.
    ~track_readers() { clear(); }
    void clear()
    {
        for (one& t : tracks) {
            mp4d_trackreader_destroy(t.reader);
        }
        tracks.clear();
    }

    void on_moov(mp4d_demuxer_t dmx)
    {
        // The readers from an earlier moov are dropped, because their track IDs and time scales
        // may not match the new movie.
        clear();
        mp4d_movie_info_t mi;
        if (mp4d_demuxer_get_movie_info(dmx, &mi) != MP4D_NO_ERROR) {
            return;
        }
        movie_time_scale = mi.time_scale;
        uint64_t size = 0, second = 0;
        // Only the first size value is used; it gives the bytes each reader needs.
        mp4d_trackreader_query_mem(&size, &second);
        for (uint32_t t = 0; t < mi.num_tracks && t < 8; ++t) {
            mp4d_stream_info_t si;
            if (mp4d_demuxer_get_stream_info(dmx, t, &si) != MP4D_NO_ERROR) {
                continue;
            }
            one o;
            // Rounds the byte count up to whole zeroed uint64 words, which also gives 8-byte
            // alignment. For example, a size of 100 gives 13 words, or 104 bytes.
            o.mem.reset(new uint64_t[size / 8 + 1]());
            mp4d_trackreader_init(&o.reader, o.mem.get());
            const unsigned char brand[4] = {'q', 't', ' ', ' '};
            // Odd-numbered tracks get the "qt  " type and even ones keep the default, so both
            // paths are run.
            if (t & 1) {
                mp4d_trackreader_set_type(o.reader, brand);
            }
            const unsigned char kid[16] = {};
            // Tracks with bit 1 set in their index get an IV size of 16 and the rest get 8, so
            // both sizes are exercised.
            mp4d_trackreader_set_tenc(o.reader, 1, (t & 2) ? 16 : 8, kid);
            o.track_ID = si.track_id;
            o.media_time_scale = si.time_scale;
            tracks.push_back(std::move(o));
        }
    }

    void read_segment(const mp4d_atom_t& atom, uint64_t position)
    {
        // A segment is the box together with its byte position in the file.
        const mp4d_segment_t seg = {atom, position};
        for (one& t : tracks) {
            // Tracks the segment does not describe fail here and are skipped, and no budget is
            // spent on them.
            if (mp4d_trackreader_init_segment(t.reader, &seg, t.track_ID, movie_time_scale, t.media_time_scale,
                                              nullptr) != MP4D_NO_ERROR) {
                continue;
            }
            uint64_t last_time = 0;
            mp4d_sample_t s;
            while (samples_left > 0 && mp4d_trackreader_next_sample(t.reader, &s) == MP4D_NO_ERROR) {
                --samples_left;
                last_time = s.presentation_time;
                uint64_t pos = 0;
                uint32_t size = 0;
                // Reads at most 4 subsamples per sample, stopping at the first nonzero return.
                for (int k = 0; k < 4 && mp4d_trackreader_next_subsample(t.reader, &s, &pos, &size) == 0; ++k) {
                }
            }
            uint32_t count = 0;
            const uint32_t* sync = nullptr;
            if (mp4d_trackreader_get_stss_count(t.reader, &count, &sync) == MP4D_NO_ERROR && count > 0) {
                // The volatile read makes sure the last entry of the returned sync table is really
                // accessed.
                volatile uint32_t last = sync[count - 1];
                (void)last;
            }
            uint32_t prot = 0;
            uint8_t iv_size = 0;
            unsigned char kid[16];
            mp4d_trackreader_get_cur_tenc(t.reader, &prot, &iv_size, kid);
            if (samples_left > 0 && t.media_time_scale != 0) {
                uint64_t found = 0;
                // Converts half the last presentation time from media to movie time scale. For
                // example, 90000 at media scale 90000 and movie scale 1000 gives 45000 * 1000 /
                // 90000 = 500.
                const uint64_t movie_time = last_time / 2 * movie_time_scale / t.media_time_scale;
                mp4d_trackreader_seek_to(t.reader, movie_time, &found);
                // The budget cannot drop below zero; once it reaches zero, no track reads or seeks
                // again.
                samples_left = samples_left > 1000 ? samples_left - 1000 : 0;  // a seek reads the segment twice
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzz_write_scratch("file_stream", data, size);
    if (path == nullptr) {
        return 0;
    }

    fragment_reader_t* reader = nullptr;
    if (file_stream_new(&reader, path) == 0) {
        track_readers readers;
        // At most 64 boxes are handled per input, and the loop stops at the first box the reader
        // fails to deliver.
        for (int boxes = 0; boxes < 64 && fragment_reader_next_atom(reader) == 0; ++boxes) {
            run_queries(reader->demuxer, reader);
            mp4d_atom_t atom;
            mp4d_demuxer_get_atom(reader->demuxer, &atom);
            uint64_t position = 0;
            fragment_reader_get_offset(reader, &position);
            // Readers are rebuilt before read_segment, so a moov is also read as the first segment
            // of its own tracks.
            if (MP4D_FOURCC_EQ(atom.type, "moov")) {
                readers.on_moov(reader->demuxer);
            }
            if (MP4D_FOURCC_EQ(atom.type, "moov") || MP4D_FOURCC_EQ(atom.type, "moof")) {
                readers.read_segment(atom, position);
            }
        }
        uint64_t found = 0;
        // Each seek is followed by a full query pass only if it succeeds, so the demuxer is
        // queried in its post-seek state.
        if (fragment_reader_seek(reader, 1, 1000, &found) == 0) {
            run_queries(reader->demuxer, reader);
        }
        if (file_stream_seek_sidx(reader, 1000, 0, &found) == 0) {
            run_queries(reader->demuxer, reader);
        }
        fragment_reader_destroy(reader);
    }
    // The scratch file is removed on every path past its creation, after the reader has been
    // destroyed.
    std::remove(path);
    return 0;
}
