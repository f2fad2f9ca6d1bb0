/*
 * Merges the samples of several tracks and hands them to sinks. Streams are created per track ID
 * or name, together with their sample entries and AES-CTR decryptors for protected entries, and
 * sinks are attached to them. play repeatedly picks the ready sample with the smallest ordering
 * key (DTS or presentation time in milliseconds). It gathers that sample's subsamples, peeks or
 * loads its bytes, decrypts them in place when a decryptor applies, and delivers them to every
 * sink of the target stream. Keys must be added before player_set_track creates a stream, since
 * protect_entry reads them only then. The two play entry points set the stop time, ordering key
 * and fragment mode, then call play.
 */
#include "player.h"

#include "decrypt_aes.h"
#include "util.h"

#include <cmath>
#include <cstring>
#include <new>

#define VLR_SRC_PATH "src/player"

namespace {

bool same_name(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// time × 1000 / scale without overflow for any 64-bit time.
uint64_t to_milliseconds(uint64_t time, uint32_t scale)
{
    if (scale == 0) {
        return time;
    }
    // Dividing first keeps time * 1000 from overflowing. The remainder is below the 32-bit scale,
    // so remainder * 1000 fits. For example, time 90090 at scale 90000 gives 1 * 1000 + 90 * 1000
    // / 90000 = 1001. A scale of 0 returns time unchanged.
    return time / scale * 1000 + time % scale * 1000 / scale;
}

// Grows the stream's subsample arrays to hold n entries.
bool grow_subsamples(stream_t* s, uint64_t n)
{
    // The arrays only grow and their old contents are not kept, since play refills all n entries
    // right after this call. An n of 0 always succeeds.
    if (s->subsample_capacity >= n) {
        return true;
    }
    std::unique_ptr<uint64_t[]> pos(new (std::nothrow) uint64_t[n]);
    std::unique_ptr<uint32_t[]> size(new (std::nothrow) uint32_t[n]);
    if (!pos || !size) {
        return false;
    }
    s->subsample_pos = std::move(pos);
    s->subsample_size = std::move(size);
    s->subsample_capacity = n;
    return true;
}

bool grow_data(player_stream_t* ps, uint64_t n)
{
    // The null check makes sure a buffer exists even for capacity 0, and at least one byte is
    // allocated, so data.get() is never null for an empty sample. Old contents are not kept.
    if (ps->data_capacity >= n && ps->data) {
        return true;
    }
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[n ? n : 1]);
    if (!data) {
        return false;
    }
    ps->data = std::move(data);
    ps->data_capacity = n;
    return true;
}

// Whether decrypt_sample changes samples of this sample description.
bool has_decryptor(const player_stream_t* ps, uint32_t sample_description_index)
{
    for (uint32_t e = 0; e < ps->sample_entry_count; ++e) {
        const player_sample_entry_t& elem = ps->sample_entries[e];
        if (elem.decryptor != nullptr && elem.sample_description_index == sample_description_index) {
            return true;
        }
    }
    return false;
}

int decrypt_sample(player_stream_t* ps, const mp4d_sample_t* sample, unsigned char* data)
{
    for (uint32_t e = 0; e < ps->sample_entry_count; ++e) {
        player_sample_entry_t& elem = ps->sample_entries[e];
        if (elem.decryptor == nullptr || elem.sample_description_index != sample->sample_description_index) {
            continue;
        }
        // The first auxiliary entry with a nonzero size is the one used.
        uint32_t j = 0;
        while (j < MP4D_MAX_AUXDATA && sample->aux_data[j].size == 0) {
            ++j;
        }
        // An entry protected only because keys were given (it has no
        // protection box of its own, like a clear-lead entry beside an
        // encrypted one) holds clear samples unless a sample carries
        // auxiliary information.
        if (j == MP4D_MAX_AUXDATA && elem.entry.crypt_info.default_isProtected == 0) {
            continue;
        }
        // A protected entry whose sample carries no auxiliary information fails with 1.
        VLR_CHECK(j < MP4D_MAX_AUXDATA, 1, "No auxiliary information for an encrypted sample");
        const mp4d_auxdata_t& aux = sample->aux_data[j];
        unsigned char aux_bytes[k_max_aux_info_bytes];
        const uint32_t aux_size = aux.size < k_max_aux_info_bytes ? aux.size : k_max_aux_info_bytes;
        uint32_t method = 0;
        uint8_t iv_size = 0;
        unsigned char kid[16];
        // The IV size comes from the stream's current protection settings, not from elem.iv_size.
        stream_get_cur_tenc(&ps->stream, &method, &iv_size, kid);
        int err = 0;
        // For "cenc", the auxiliary bytes are loaded from the file at aux.offset. For "piff",
        // aux.offset is used as an address in memory that holds them. Any other type leaves the
        // sample as stored and err at 0.
        if (MP4D_FOURCC_EQ(aux.aux_info_type, "cenc")) {
            err = fragment_reader_load(ps->stream.reader, aux.offset, aux_size, aux_bytes);
            if (err != 0) {
                return err;
            }
            err = mp4d_decrypt_sample_uv(elem.decryptor, sample, iv_size, aux_bytes, data, data);
        } else if (MP4D_FOURCC_EQ(aux.aux_info_type, "piff")) {
            std::memcpy(aux_bytes, reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(aux.offset)), aux_size);
            VLR_CHECK(method != 0, 1, "Not still enabled.");
            err = mp4d_decrypt_sample_piff(elem.decryptor, sample, iv_size, aux_bytes, aux_size, data, data);
        }
        VLR_CHECK(err == 0, err, "Failed (%d) to decrypt the sample at %lu of track_ID %u", err,
                  static_cast<unsigned long>(sample->pos), ps->stream.track_ID);
    }
    return 0;
}

int deliver(player_t* p_d, player_stream_t* ps, const mp4d_sample_t* sample, const unsigned char* data)
{
    const stream_t* s = &ps->stream;
    // The sink slots end at the first null.
    for (es_sink_t* sink : ps->sinks) {
        if (sink == nullptr) {
            break;
        }
        // A sink without a subsample operation (the codec writers) gets a
        // sample split by "subs" whole: every sink receives every sample.
        if (sample->num_subsamples == 1 || sink->subsample_ready == nullptr) {
            const int err = sink_sample_ready(sink, sample, data);
            if (err != 0) {
                return err;
            }
        } else {
            // Subsamples are consecutive in the sample: p moves by each size, and the check runs
            // before every subsample.
            const unsigned char* p = data;
            uint64_t left = sample->size;
            for (uint32_t k = 0; k < sample->num_subsamples; ++k) {
                // A subsample map that claims more bytes than the sample has
                // is a damaged file, never a read past the sample.
                VLR_CHECK(s->subsample_size[k] <= left, 1, "Subsample %u of the sample at %lu exceeds the sample", k,
                          static_cast<unsigned long>(sample->pos));
                const int err = sink_subsample_ready(k, sink, sample, p, s->subsample_pos[k], s->subsample_size[k]);
                if (err != 0) {
                    return err;
                }
                p += s->subsample_size[k];
                left -= s->subsample_size[k];
            }
        }
    }
    (void)p_d;
    return 0;
}

int play(player_t* p_d)
{
    // Sample numbers per stream (from 1) and the file offset: the place
    // findings of the sinks are reported at.
    std::vector<int64_t> sample_number(p_d->streams.size(), 0);
    finding_place& place = findings_place();
    for (;;) {
        int min_i = -1;
        uint64_t min_key = 0;
        for (size_t i = 0; i < p_d->streams.size(); ++i) {
            player_stream_t* ps = p_d->streams[i].get();
            stream_t* s = &ps->stream;
            if (ps->finished) {
                continue;
            }
            // A return of 2 means the stream has ended. Any other nonzero code fails play through
            // the check.
            if (!s->sample_ready) {
                const int ns_err = s->subtitle ? subtitle_next_sample(s) : stream_next_sample(s, p_d->single_fragment);
                if (ns_err != 0) {
                    VLR_CHECK(ns_err == 2, 1, "Unexpected error (%d) when getting next sample", ns_err);
                    ps->finished = 1;
                    continue;
                }
            }
            if (!s->sample_ready) {
                continue;
            }
            // stop_time is in movie time units and is converted to media units. For example, 10 s
            // at movie scale 1000 is 10000, which becomes 480000 at media scale 48000. A sample
            // ending past that limit is dropped and finishes its stream.
            if (p_d->stop_time != ~uint64_t(0)) {
                const uint64_t stop = p_d->movie_time_scale != 0
                                          ? p_d->stop_time * s->media_time_scale / p_d->movie_time_scale
                                          : p_d->stop_time;
                if (s->sample.presentation_time + s->sample.presentation_skip > stop) {
                    s->sample_ready = 0;
                    ps->finished = 1;
                    continue;
                }
            }
            const uint64_t key = p_d->ordering_key(&s->sample, s->media_time_scale);
            // Using a strict < means that on equal keys the lower stream index wins.
            if (min_i < 0 || key < min_key) {
                min_i = static_cast<int>(i);
                min_key = key;
            }
        }
        // With no stream left ready, play ends successfully.
        if (min_i < 0) {
            return 0;
        }

        player_stream_t* chosen = p_d->streams[min_i].get();
        stream_t* s = &chosen->stream;
        // The sample is copied because the stream's own sample is replaced by its next read.
        const mp4d_sample_t sample = s->sample;
        const bool grown = grow_subsamples(s, sample.num_subsamples);
        VLR_CHECK_TEXT(grown, "p_d->streams[min_i].stream.subsample_pos != NULL", 1, "Allocation error");
        // Entries are zeroed first, so a subsample the reader does not fill stays 0. The reader
        // then yields them in order.
        for (uint32_t k = 0; k < sample.num_subsamples; ++k) {
            s->subsample_pos[k] = 0;
            s->subsample_size[k] = 0;
            mp4d_trackreader_next_subsample(s->track_reader, &sample, &s->subsample_pos[k], &s->subsample_size[k]);
        }
        // Clearing sample_ready makes the next round fetch a new sample for this stream.
        s->sample_ready = 0;
        place.sample = ++sample_number[static_cast<size_t>(min_i)];
        place.offset = static_cast<int64_t>(sample.pos);

        // At DTS 0, the sync-sample table of stream 0 is refreshed, whichever stream was chosen.
        if (sample.dts == 0) {
            stream_t* first = &p_d->streams[0]->stream;
            mp4d_trackreader_get_stss_count(first->track_reader, &first->sync_count, &first->sync_table);
        }
        logout(1, "Track_ID %d sample's DTS: %lld CTS: %lld PTS: %lld \n", static_cast<int>(s->track_ID),
               static_cast<long long>(sample.dts), static_cast<long long>(sample.cts),
               static_cast<long long>(sample.presentation_time));

        // The target is the first stream with the same name, or the same track_ID when the stream
        // has no name. This can be an earlier stream than the one chosen, and its sinks and buffer
        // are then used.
        player_stream_t* target = chosen;
        for (const auto& candidate : p_d->streams) {
            const stream_t* c = &candidate->stream;
            if (s->name ? same_name(c->name.get(), s->name.get()) : c->track_ID == s->track_ID) {
                target = candidate.get();
                break;
            }
        }
        // A sample that is not decrypted in place goes to the sinks from the
        // reader's own memory where the reader holds it (no copy); it is
        // valid there until this reader's next operation, as the stream's
        // buffer is until its next sample.
        const unsigned char* payload = nullptr;
        int err = 0;
        // Decryption needs the stream's own writable buffer. Without a decryptor the reader's
        // memory is peeked, and a failed peek falls back to loading.
        if (has_decryptor(target, sample.sample_description_index) ||
            fragment_reader_peek(s->reader, sample.pos, sample.size, &payload) != 0) {
            // The size is a claim of the file: the buffer grows to it only once
            // the source has said it holds that many bytes at the position.
            if (sample.size > target->data_capacity) {
                // The null destination only checks that the bytes are there, before anything is
                // allocated.
                err = fragment_reader_load(s->reader, sample.pos, sample.size, nullptr);
                if (err != 0) {
                    return err;
                }
            }
            const bool have_data = grow_data(target, sample.size);
            VLR_CHECK_TEXT(have_data, "p_d->streams[i].data != NULL", 1, "Allocation error");
            err = fragment_reader_load(s->reader, sample.pos, sample.size, target->data.get());
            if (err != 0) {
                return err;
            }
            // A sample with no subsamples is read but never decrypted or delivered, on both paths.
            if (sample.num_subsamples == 0) {
                continue;
            }
            err = decrypt_sample(target, &sample, target->data.get());
            if (err != 0) {
                return err;
            }
            payload = target->data.get();
        } else if (sample.num_subsamples == 0) {
            continue;
        }
        err = deliver(p_d, target, &sample, payload);
        if (err != 0) {
            return err;
        }
    }
}

// Protection of one audio or video entry: its own KID when it is
// protected, the KID of the first key when it is not but keys were given.
int protect_entry(player_t* p_d, player_stream_t* ps, player_sample_entry_t* elem, int decrypt)
{
    const mp4d_crypt_info_t& ci = elem->entry.crypt_info;
    uint8_t iv_size = 0;
    const unsigned char* kid = nullptr;
    // A default_isProtected of 1 uses the entry's own IV size and KID. A value of 0 with keys
    // given uses the first key's KID and an 8-byte IV. Any other value, or 0 without keys, leaves
    // the entry unprotected.
    if (ci.default_isProtected == 1) {
        iv_size = ci.default_IV_size;
        kid = ci.default_KID;
    } else if (ci.default_isProtected == 0 && !p_d->decrypt_info.keys.empty()) {
        iv_size = 8;
        kid = p_d->decrypt_info.keys.front().kid;
    } else {
        return 0;
    }
    stream_set_tenc(&ps->stream, 1, iv_size, kid);
    elem->iv_size = iv_size;
    // Each matching key replaces the previous decryptor, so with repeated key IDs the last one
    // wins. The counter width is iv_size * 8 bits, for example 64 bits for 8 bytes. A matching key
    // with decrypt 0 fails.
    for (const player_key_t& key : p_d->decrypt_info.keys) {
        if (std::memcmp(key.kid, kid, 16) != 0) {
            continue;
        }
        VLR_CHECK(decrypt, 1, "track_ID %u, SDI %u: is encrypted. Please re-compile with polarssl enabled.",
                  ps->stream.track_ID, elem->sample_description_index);
        decryptor_destory(elem->decryptor);
        elem->decryptor = decrypt_aes_create(key.key, iv_size * 8u);
        VLR_CHECK(elem->decryptor != NULL, 1, "Allocation failure");
    }
    return 0;
}

// Releases the stream's decryptors, the stream itself and its sinks, but not the player_stream_t
// object.
void destroy_stream(player_stream_t* ps)
{
    for (uint32_t e = 0; e < ps->sample_entry_count; ++e) {
        decryptor_destory(ps->sample_entries[e].decryptor);
        ps->sample_entries[e].decryptor = nullptr;
    }
    stream_deinit(&ps->stream);
    for (es_sink_t*& sink : ps->sinks) {
        sink_destroy(sink);
        sink = nullptr;
    }
}

int create_stream(player_t* p_d, uint32_t track_ID, const char* name, uint32_t bitrate, movie_t* movie,
                  fragment_reader_t* reader, int decrypt, player_stream_t** created)
{
    std::unique_ptr<player_stream_t> ps(new (std::nothrow) player_stream_t());
    VLR_CHECK_TEXT(ps != nullptr, "p_d->streams != NULL", 1, "Allocation failure");
    ps->stream.reader = reader;  // owned from here on, also on failure

    mp4d_movie_info_t mi;
    int err = movie->get_movie_info(movie, &mi);
    if (err != 0) {
        stream_deinit(&ps->stream);
        return err;
    }
    // Every created stream overwrites the movie time scale, so the last one set is kept.
    p_d->movie_time_scale = mi.time_scale;

    bool found = false;
    mp4d_stream_info_t si{};
    uint32_t track_index = 0;
    // The loop stops at the first match, and track_index then names that track. A track_ID of 0
    // selects the track by name instead.
    for (uint32_t t = 0; t < mi.num_tracks && !found; ++t) {
        movie_string_t stream_name;
        if (movie->get_stream_info(movie, t, bitrate, &si, &stream_name) != 0) {
            continue;
        }
        found = track_ID != 0 ? si.track_id == track_ID : same_name(stream_name.get(), name);
        track_index = t;
    }
    // The stream is released before the check, because a failed check leaves the function.
    if (!found) {
        stream_deinit(&ps->stream);
    }
    VLR_CHECK(found, 1, "Could not find stream information for track_ID = %u", track_ID);
    err = stream_init(&ps->stream, reader, track_ID, name, mi.time_scale, si.time_scale);
    if (err != 0) {
        destroy_stream(ps.get());
        return err;
    }
    // The entry count is a claim of the file: entries are added as they are
    // read, and the first one missing ends the set-up with its result.
    for (uint32_t k = 1; k <= si.num_sample_descriptions; ++k) {
        player_sample_entry_t elem;
        elem.sample_description_index = k;
        err = movie->get_sampleentry(movie, track_index, bitrate, k, &elem.entry);
        if (err != 0) {
            destroy_stream(ps.get());
            return err;
        }
        bool stored = true;
        try {
            ps->sample_entries.push_back(elem);
        } catch (const std::bad_alloc&) {
            stored = false;
        }
        // The stream is released before the check, because a failed check leaves the function.
        if (!stored) {
            destroy_stream(ps.get());
        }
        VLR_CHECK_TEXT(stored, "p_d->streams[i].sample_entries != NULL", 1, "Allocation failure");
        ps->sample_entry_count = k;
    }

    // Only audio and video entries get protection, and audio entries also take the track's time
    // scale.
    const bool audio = MP4D_FOURCC_EQ(si.hdlr, "soun");
    const bool video = MP4D_FOURCC_EQ(si.hdlr, "vide");
    ps->stream.subtitle = MP4D_FOURCC_EQ(si.hdlr, "subt") ? 1 : 0;
    for (uint32_t e = 0; e < ps->sample_entry_count && (audio || video); ++e) {
        player_sample_entry_t& elem = ps->sample_entries[e];
        if (audio) {
            elem.entry.media_time_scale = si.time_scale;
        }
        err = protect_entry(p_d, ps.get(), &elem, decrypt);
        if (err != 0) {
            destroy_stream(ps.get());
            return err;
        }
    }
    // The player now owns the stream, and *created points into its list.
    p_d->streams.push_back(std::move(ps));
    *created = p_d->streams.back().get();
    return 0;
}

}  // namespace

uint64_t get_sample_dts(const mp4d_sample_t* sample, uint32_t media_time_scale)
{
    return to_milliseconds(sample->dts, media_time_scale);
}

uint64_t get_sample_pts(const mp4d_sample_t* sample, uint32_t media_time_scale)
{
    return to_milliseconds(sample->presentation_time, media_time_scale);
}

int player_new(player_t** player)
{
    player_t** p_d = player;
    VLR_CHECK(p_d != NULL, 1, "Null pointer");
    *player = new (std::nothrow) player_t();
    VLR_CHECK(*player != NULL, 1, "Allocation failure");
    (*player)->ordering_key = get_sample_dts;
    return 0;
}

void player_destroy(player_t** player)
{
    if (player == nullptr || *player == nullptr) {
        return;
    }
    // Each stream's contents are released here, and the streams themselves go with the player.
    for (auto& ps : (*player)->streams) {
        destroy_stream(ps.get());
    }
    delete *player;
    *player = nullptr;
}

int player_decryption_key(player_t* p_d, const unsigned char kid[16], const unsigned char key[16])
{
    VLR_CHECK(p_d != NULL, 1, "Null pointer");
    player_key_t k;
    std::memcpy(k.kid, kid, 16);
    std::memcpy(k.key, key, 16);
    bool stored = true;
    try {
        // Keys are appended, repeats included. They affect only streams created after this call.
        p_d->decrypt_info.keys.push_back(k);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    VLR_CHECK_TEXT(stored, "p_d->decrypt_info.keys != NULL", 1, "Allocation failure");
    return 0;
}

int player_set_track(player_t* p_d, uint32_t track_ID, const char* name, uint32_t bitrate, movie_t* movie,
                     fragment_reader_t* reader, es_sink_t* sink, int decrypt)
{
    VLR_CHECK(p_d != NULL, 1, "Null pointer");
    player_stream_t* ps = nullptr;
    for (const auto& candidate : p_d->streams) {
        const stream_t* s = &candidate->stream;
        // An existing stream is reused when track_ID (or name, for ID 0) matches, and the other
        // arguments are then ignored.
        if (track_ID != 0 ? s->track_ID == track_ID : same_name(s->name.get(), name)) {
            ps = candidate.get();
            break;
        }
    }
    if (ps == nullptr) {
        const int err = create_stream(p_d, track_ID, name, bitrate, movie, reader, decrypt, &ps);
        if (err != 0) {
            // From this call on the sink belongs to the player: it is destroyed here on failure,
            // or stored in a slot.
            sink_destroy(sink);
            return err;
        }
    }
    int slot = 0;
    while (slot < k_player_max_sinks && ps->sinks[slot] != nullptr) {
        ++slot;
    }
    if (slot == k_player_max_sinks) {
        sink_destroy(sink);
    }
    VLR_CHECK(slot < k_player_max_sinks, 1, "track_ID %u: a stream holds at most %d sinks", track_ID,
              k_player_max_sinks);
    ps->sinks[slot] = sink;
    // The new sink is given every sample entry. If one fails, the sink stays attached.
    for (uint32_t e = 0; e < ps->sample_entry_count; ++e) {
        const int err = sink_sample_entry(sink, &ps->sample_entries[e].entry);
        if (err != 0) {
            return err;
        }
    }
    return 0;
}

int player_play_fragments(player_t* p_d, uint32_t fragment_count)
{
    VLR_CHECK(p_d != NULL, 1, "Null pointer");
    // Skips fragment_count - 1 "moof" boxes on each stream's reader, so that play starts at
    // fragment fragment_count; for example, 3 skips 2. A skipped big box counts as progress but
    // not as a fragment, and any other error ends skipping for that stream.
    if (fragment_count >= 2) {
        for (auto& ps : p_d->streams) {
            for (uint32_t skipped = 0; skipped < fragment_count - 1;) {
                const int err = fragment_reader_next_atom(ps->stream.reader);
                if (err != 0 && err != MP4D_E_SKIP_BIG_BOX) {
                    break;
                }
                unsigned char t[4];
                mp4d_demuxer_get_type(ps->stream.reader->demuxer, t);
                if (err == 0 && MP4D_FOURCC_EQ(t, "moof")) {
                    ++skipped;
                }
            }
        }
    }
    p_d->stop_time = ~uint64_t(0);
    p_d->ordering_key = get_sample_dts;
    // Any nonzero fragment_count puts the streams in single-fragment mode, and 0 plays everything.
    p_d->single_fragment = fragment_count != 0 ? 1 : 0;
    return play(p_d);
}

int player_play_time_range(player_t* p_d, const float* start_time, const float* stop_time)
{
    VLR_CHECK(p_d != NULL, 1, "Null pointer");
    VLR_CHECK(start_time != NULL, 1, "Missing start time");
    // Start and stop are in seconds and become movie time units, for example 2.5 s at scale 1000
    // gives 2500. Products of 2^64 or more and negative times are rejected.
    const float m = 18446744073709551616.0f;  // 2^64
    if (stop_time != nullptr) {
        VLR_CHECK((*stop_time) * p_d->movie_time_scale < (float) m && *stop_time >= 0, 1,
                  "Stop time (%f s) is too big", static_cast<double>(*stop_time));
        p_d->stop_time = static_cast<uint64_t>((*stop_time) * p_d->movie_time_scale);
    } else {
        p_d->stop_time = ~uint64_t(0);
    }
    p_d->ordering_key = get_sample_pts;
    const float presentation_time = *start_time;
    VLR_CHECK(presentation_time * p_d->movie_time_scale < (float) m && presentation_time >= 0, 1,
              "Requested presentation time (%f) is too big", static_cast<double>(presentation_time));
    const uint64_t start = static_cast<uint64_t>(presentation_time * p_d->movie_time_scale);
    // Each stream seeks to the start and has finished cleared, so streams ended by an earlier play
    // resume. The time found is logged in seconds.
    for (auto& ps : p_d->streams) {
        ps->finished = 0;
        uint64_t found = 0;
        const int err = stream_seek(&ps->stream, start, &found);
        if (err != 0) {
            return err;
        }
        logout(1, "track_ID %d: Seek request to %.3f s, got %.3f s\n", static_cast<int>(ps->stream.track_ID),
               static_cast<double>(presentation_time),
               p_d->movie_time_scale ? static_cast<double>(found) / p_d->movie_time_scale : 0.0);
    }
    p_d->single_fragment = 0;
    return play(p_d);
}
