// Sample table iterators (ISO/IEC 14496-12, 8.6-8.8; ISO/IEC 23001-7, 7).
#include "mp4d_box_read.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Reads version and flags of a full box; returns the version.
inline uint8_t read_fullbox(mp4d_buffer_t* buf, uint32_t* flags)
{
    // The first word of a full box holds the version in its top byte and the 24-bit flags below
    // it; 0x01000002 gives version 1 and flags 2. Callers check failed() after their later reads,
    // so one check covers this word too.
    const uint32_t word = mp4d_read_u32(buf);
    *flags = word & 0xFFFFFF;
    return static_cast<uint8_t>(word >> 24);
}

// A null cursor marks an iterator never opened on a box; the get functions use it to tell an
// absent table from an empty one.
inline bool present(const mp4d_buffer_t& buf)
{
    return buf.cursor != nullptr;
}

// Window over a box payload; false when the box record is unusable.
inline bool open_box(const mp4d_atom_t* box, mp4d_buffer_t* buf)
{
    // A null box, or a box claiming bytes without a payload pointer, is refused; a zero-size box
    // without a payload is allowed.
    if (box == nullptr || (box->payload == nullptr && box->size != 0)) {
        return false;
    }
    mp4d_atom_to_buffer(buf, box);
    if (buf->cursor == nullptr) {
        // An empty payload still marks the table as present.
        static const unsigned char k_empty = 0;
        buf->cursor = &k_empty;
        buf->base = &k_empty;
    }
    return true;
}

inline bool failed(const mp4d_buffer_t* buf)
{
    return mp4d_buffer_failed(buf);
}

// Opens a full box whose version and flags are followed by a 32-bit count:
// 1 for an unusable box record, 3 when the payload is too short for them.
mp4d_error_t open_counted_table(const mp4d_atom_t* box, mp4d_buffer_t* buf, uint8_t* version, uint32_t* flags,
                                uint32_t* count)
{
    // Reads are not checked one by one: the buffer records a failure, and the single failed()
    // after the count covers the header and the count together.
    if (!open_box(box, buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *version = read_fullbox(buf, flags);
    *count = mp4d_read_u32(buf);
    return failed(buf) ? MP4D_E_INVALID_ATOM : MP4D_NO_ERROR;
}

// Reads the next "stts"/"ctts" entry with a non-zero sample_count. The
// current entry is replaced only on success.
mp4d_error_t tts_read_entry(mp4d_tts_t* it)
{
    // Entries with a sample_count of zero describe no samples and are passed over, though each
    // still counts toward entry_count. Running out of entries returns MP4D_E_NEXT_SEGMENT.
    while (it->entries_read < it->entry_count) {
        const uint32_t count = mp4d_read_u32(&it->buf);
        const uint32_t value = mp4d_read_u32(&it->buf);
        // Both words are read before the check, so a truncated entry leaves sample_count, value
        // and used as they were.
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        ++it->entries_read;
        if (count != 0) {
            it->sample_count = count;
            it->value = value;
            it->used = 0;
            return MP4D_NO_ERROR;
        }
    }
    return MP4D_E_NEXT_SEGMENT;
}

// Places the iterator on sample n (0-based). Restarts from the first entry
// only when n lies behind the sample the iterator stands on; otherwise
// advances entry by entry, never past n.
mp4d_error_t tts_seek(mp4d_tts_t* it, uint64_t n)
{
    // delivered counts the samples passed including the current one, so the iterator stands on
    // sample delivered - 1. A fresh iterator (delivered 0) or a target behind the current sample
    // restarts from the saved start of the table.
    if (it->delivered == 0 || n < it->delivered - 1) {
        // An empty table has no sample 0 to stand on.
        if (it->entry_count == 0) {
            return MP4D_E_NEXT_SEGMENT;
        }
        it->buf = it->first;
        it->entries_read = 0;
        it->delivered = 0;
        it->decode_time = 0;
        const mp4d_error_t err = tts_read_entry(it);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
        // After a restart the iterator stands on sample 0 at decode time 0, with one sample of the
        // first entry used.
        it->used = 1;
        it->delivered = 1;
    }
    // When the current entry is used up, the next entry is read and its first sample taken, adding
    // the old entry's delta. Otherwise as many samples as the entry and the target allow are taken
    // at once. Entries (3, 10) and (2, 20), seeking sample 4 from sample 0: k = 2 gives 20 on
    // sample 2, the next entry gives 30 on sample 3, then k = 1 gives 50 on sample 4.
    while (it->delivered - 1 < n) {
        if (it->used == it->sample_count) {
            const uint32_t previous = it->value;
            const mp4d_error_t err = tts_read_entry(it);
            if (err != MP4D_NO_ERROR) {
                return err;
            }
            it->decode_time += previous;
            it->used = 1;
            ++it->delivered;
            continue;
        }
        // k is bounded by sample_count - used, so it fits the 32-bit cast below.
        const uint64_t k = std::min<uint64_t>(it->sample_count - it->used, n - (it->delivered - 1));
        it->decode_time += k * it->value;
        it->used += static_cast<uint32_t>(k);
        it->delivered += k;
    }
    return MP4D_NO_ERROR;
}

}  // namespace

// ---------------------------------------------------------------- stts/ctts

mp4d_error_t mp4d_tts_init(mp4d_tts_t* it, const mp4d_atom_t* box, int kind)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_tts_t{};
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    // A non-zero kind means stts, which must be version 0; ctts may also be version 1. Both need
    // flags 0.
    if (flags != 0 || version > (kind ? 0 : 1)) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    // first keeps the position of entry 0 so that tts_seek can restart from it.
    it->first = buf;
    it->is_stts = kind ? 1 : 0;
    it->version = version;
    it->entry_count = entry_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_tts_get_stts_next(mp4d_tts_t* it, uint64_t* decode_time, uint32_t* duration)
{
    if (it == nullptr || decode_time == nullptr || duration == nullptr || !it->is_stts || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // Seeking to delivered, the index after the current sample, steps one sample forward; on the
    // first call delivered is 0 and the seek lands on sample 0.
    const mp4d_error_t err = tts_seek(it, it->delivered);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    *decode_time = it->decode_time;
    *duration = it->value;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_tts_get_ctts_next(mp4d_tts_t* it, uint32_t* offset)
{
    // Each getter accepts only its own table type, so a ctts iterator is refused here.
    if (it == nullptr || offset == nullptr || it->is_stts || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    const mp4d_error_t err = tts_seek(it, it->delivered);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    *offset = it->value;
    return MP4D_NO_ERROR;
}

// sample_index is 0-based. An index at or after the current sample continues from where the
// iterator stands, so rising indices cost only the distance between them.
mp4d_error_t mp4d_tts_get_ts(mp4d_tts_t* it, uint64_t sample_index, uint64_t* value, uint32_t* duration)
{
    // A duration pointer must be given for stts and must be null for ctts.
    if (it == nullptr || value == nullptr || !present(it->buf) || (it->is_stts != 0) != (duration != nullptr)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    const mp4d_error_t err = tts_seek(it, sample_index);
    if (err != MP4D_NO_ERROR) {
        return err;
    }
    if (it->is_stts) {
        *value = it->decode_time;
        *duration = it->value;
    } else {
        *value = it->value;
    }
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- stsz/stz2

mp4d_error_t mp4d_stsz_init(mp4d_stsz_t* it, const mp4d_atom_t* box, int compact)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_stsz_t{};
    mp4d_buffer_t buf;
    if (!open_box(box, &buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    uint32_t sample_size = 0;
    // A field_size of 32 stands for the plain stsz form with 32-bit entries; stz2 reads its width
    // from the header instead.
    uint32_t field_size = 32;
    if (compact) {
        (void)mp4d_read_u24(&buf);  // reserved
        field_size = mp4d_read_u8(&buf);
    } else {
        sample_size = mp4d_read_u32(&buf);
    }
    const uint32_t sample_count = mp4d_read_u32(&buf);
    if (failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    // stz2 widths other than 4, 8 and 16 are refused, and both forms need version 0 and flags 0.
    if (version != 0 || flags != 0 || (compact && field_size != 4 && field_size != 8 && field_size != 16)) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->first = buf;
    it->sample_size = sample_size;
    it->sample_count = sample_count;
    it->field_size = field_size;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_stsz_get_next(mp4d_stsz_t* it, uint32_t* size)
{
    if (it == nullptr || size == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // Past the last sample the iterator returns MP4D_E_NEXT_SEGMENT and reads nothing.
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    // A non-zero sample_size means every sample has that size and the table holds no entries, so
    // nothing is read.
    uint32_t value = it->sample_size;
    if (value == 0) {
        switch (it->field_size) {
        case 4:
            // Two samples per byte, the high nibble first.
            if ((it->delivered & 1) == 0) {
                // last_byte keeps the byte for the odd sample that follows; byte 0x3A gives 3 for
                // sample 0 and 10 for sample 1.
                it->last_byte = mp4d_read_u8(&it->buf);
                value = it->last_byte >> 4;
            } else {
                value = it->last_byte & 0x0F;
            }
            break;
        case 8:
            value = mp4d_read_u8(&it->buf);
            break;
        case 16:
            value = mp4d_read_u16(&it->buf);
            break;
        // The plain stsz form.
        default:
            value = mp4d_read_u32(&it->buf);
            break;
        }
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
    }
    ++it->delivered;
    *size = value;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_stsz_get(mp4d_stsz_t* it, uint32_t sample_index, uint32_t* size)
{
    if (it == nullptr || size == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (sample_index >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    // Entries have a fixed width, so the entry is reached directly.
    it->buf = it->first;
    // With a constant size only delivered has to move.
    if (it->sample_size != 0) {
        it->delivered = sample_index;
    } else if (it->field_size == 4) {
        // Sample sample_index is in byte sample_index / 2. delivered is set to the even index so
        // that the next read loads that byte, and for an odd index one call takes the high nibble
        // to leave last_byte loaded. For index 5: skip 2 bytes, delivered 4, read byte 2, and the
        // call below returns its low nibble.
        mp4d_skip_bytes(&it->buf, sample_index / 2);
        it->delivered = sample_index & ~1u;
        if (sample_index & 1) {
            uint32_t skipped = 0;
            const mp4d_error_t err = mp4d_stsz_get_next(it, &skipped);
            if (err != MP4D_NO_ERROR) {
                return err;
            }
        }
    } else {
        // Each entry takes field_size / 8 bytes, so index 5 skips 10 bytes with 16-bit entries and
        // 20 in the plain form.
        mp4d_skip_bytes(&it->buf, uint64_t(sample_index) * (it->field_size / 8));
        it->delivered = sample_index;
    }
    return mp4d_stsz_get_next(it, size);
}

// ---------------------------------------------------------------- stsc

mp4d_error_t mp4d_stsc_init(mp4d_stsc_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_stsc_t{};
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version != 0 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->entry_count = entry_count;
    // samples_per_chunk is 0 after the reset, so the first get_next reads entry 0 before giving
    // out a sample.
    it->chunk = 0;
    it->next_first_chunk = 1;
    return MP4D_NO_ERROR;
}

// Example with entries (first_chunk 1, 2 samples) and (3, 1 sample): successive calls give chunk 1
// indices 0 and 1, chunk 2 indices 0 and 1, chunk 3 index 0, chunk 4 index 0, and so on.
mp4d_error_t mp4d_stsc_get_next(mp4d_stsc_t* it, uint32_t* chunk, uint32_t* sample_description_index,
                                uint32_t* index_in_chunk)
{
    if (it == nullptr || chunk == nullptr || sample_description_index == nullptr || index_in_chunk == nullptr ||
        !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // A chunk is left once all its samples are given out; within an entry's run, chunk numbers
    // then go up by one.
    if (it->index_in_chunk >= it->samples_per_chunk) {
        ++it->chunk;
        it->index_in_chunk = 0;
    }
    // Each pass reads one entry, so the loop ends with the table.
    while (it->chunk == it->next_first_chunk || it->samples_per_chunk == 0) {
        if (it->entries_read >= it->entry_count) {
            return MP4D_E_NEXT_SEGMENT;
        }
        // The first_chunk of every entry but the first was read ahead.
        const uint32_t first_chunk = it->entries_read == 0 ? mp4d_read_u32(&it->buf) : it->next_first_chunk;
        const uint32_t samples_per_chunk = mp4d_read_u32(&it->buf);
        const uint32_t sdi = mp4d_read_u32(&it->buf);
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        // A first_chunk of zero can only come from entry 0, because later values are checked
        // against the current chunk.
        if (first_chunk == 0) {
            return MP4D_E_UNSUPPORTED_FORMAT;  // chunk numbers count from 1
        }
        ++it->entries_read;
        it->chunk = first_chunk;
        it->samples_per_chunk = samples_per_chunk;
        it->sample_description_index = sdi;
        it->index_in_chunk = 0;
        // The next entry's first_chunk is read now so the loop knows where this run ends. It may
        // not go back, but an equal value is allowed: that gives a run of no chunks, which the
        // loop passes by reading again.
        if (it->entries_read < it->entry_count) {
            const uint32_t next = mp4d_read_u32(&it->buf);
            if (failed(&it->buf)) {
                return MP4D_E_INVALID_ATOM;
            }
            if (next < it->chunk) {
                return MP4D_E_UNSUPPORTED_FORMAT;
            }
            it->next_first_chunk = next;
        } else {
            // After the last entry the run lasts up to the largest chunk number, so samples are
            // given out until the caller stops.
            it->next_first_chunk = ~uint32_t(0);
        }
    }
    *chunk = it->chunk;
    *sample_description_index = it->sample_description_index;
    *index_in_chunk = it->index_in_chunk++;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- stco/co64

mp4d_error_t mp4d_co_init(mp4d_co_t* it, const mp4d_atom_t* box, int is_64)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_co_t{};
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version != 0 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->entry_count = entry_count;
    it->is_64 = is_64 ? 1 : 0;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_co_get_next(mp4d_co_t* it, uint64_t* offset)
{
    if (it == nullptr || offset == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->entries_read >= it->entry_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    // Offsets from either form are returned as 64-bit values.
    const uint64_t value = it->is_64 ? mp4d_read_u64(&it->buf) : mp4d_read_u32(&it->buf);
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ++it->entries_read;
    *offset = value;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- stss

void mp4d_stss_clear(mp4d_stss_t* it)
{
    // Used by init, so a reused iterator releases the copy it held before.
    it->buf = mp4d_buffer_t{};
    it->entries_left = 0;
    it->last_sync = 0;
    it->current = 0;
    it->entry_count = 0;
    it->copy.reset();
}

mp4d_error_t mp4d_stss_init(mp4d_stss_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    mp4d_stss_clear(it);
    if (box == nullptr) {
        return MP4D_NO_ERROR;  // every sample is a sync sample
    }
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version != 0 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // The copy holds the entries the box really has, whatever it claims.
    const uint32_t held = static_cast<uint32_t>(std::min<uint64_t>(entry_count, buf.remaining / 4));
    // A box that claims 1000 entries but has 12 bytes left holds 3. The copy is read through its
    // own buffer, so buf stays on the first entry.
    if (held > 0) {
        std::unique_ptr<uint32_t[]> copy(new (std::nothrow) uint32_t[held]);
        if (!copy) {
            return MP4D_E_WRONG_ARGUMENT;
        }
        mp4d_buffer_t entries = buf;
        for (uint32_t i = 0; i < held; ++i) {
            copy[i] = mp4d_read_u32(&entries);
        }
        it->copy = std::move(copy);
    }
    it->buf = buf;
    // entries_left keeps the claimed count for the streaming reads in get_next, while entry_count
    // holds the number copied.
    it->entries_left = entry_count;
    it->entry_count = held;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_stss_get_next(mp4d_stss_t* it, uint32_t* is_sync)
{
    if (it == nullptr || is_sync == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // current is the 1-based number of the sample asked about, matching how stss numbers samples.
    ++it->current;
    if (!present(it->buf)) {
        *is_sync = 1;
        return MP4D_NO_ERROR;
    }
    // Numbers increase strictly, so one read per sample keeps up.
    if (it->last_sync < it->current && it->entries_left > 0) {
        const uint32_t number = mp4d_read_u32(&it->buf);
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        --it->entries_left;
        // With entries 1 and 4: sample 1 reads 1 and is sync; sample 2 already reads 4, which then
        // answers samples 2 to 4; later samples read nothing once entries run out. A number that
        // does not go up would break this walk and is refused.
        if (number <= it->last_sync) {
            return MP4D_E_UNSUPPORTED_FORMAT;
        }
        it->last_sync = number;
    }
    *is_sync = it->last_sync == it->current ? 1 : 0;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- elst

namespace {

// 128-bit intermediates keep products of a 64-bit duration and a 32-bit time scale from
// overflowing.
typedef __int128 wide_t;

// A duration in the movie time scale converted to the media time scale.
inline wide_t movie_to_media(const mp4d_elst_t* it, uint64_t duration)
{
    // 3 s in a movie scale of 600 (1800) becomes 144000 in a media scale of 48000; the division
    // truncates.
    return wide_t(duration) * it->media_time_scale / it->movie_time_scale;
}

// End of the current edit in the media time scale.
inline wide_t edit_end(const mp4d_elst_t* it)
{
    return wide_t(it->media_time) + movie_to_media(it, it->segment_duration);
}

// Puts the reader back before the first edit with nothing current, so the scan loop reads from the
// start.
void elst_restart(mp4d_elst_t* it)
{
    it->buf = it->first;
    it->entries_left = it->entry_count;
    it->has_current = 0;
    it->segment_duration = 0;
    it->media_time = -1;
    it->media_rate_integer = 1;
    // A last_media_time of -1 lets the first non-empty edit start at any media time from 0.
    it->last_media_time = -1;
    it->accumulated = 0;
}

// Reads the next edit; the previous one's duration joins the accumulated one.
mp4d_error_t elst_read_entry(mp4d_elst_t* it)
{
    uint64_t duration;
    int64_t media_time;
    if (it->version == 1) {
        duration = mp4d_read_u64(&it->buf);
        media_time = static_cast<int64_t>(mp4d_read_u64(&it->buf));
    } else {
        duration = mp4d_read_u32(&it->buf);
        // In version 0, media_time is a signed 32-bit value, so 0xFFFFFFFF becomes -1, the marker
        // of an empty edit.
        media_time = static_cast<int32_t>(mp4d_read_u32(&it->buf));
    }
    const int16_t rate_integer = static_cast<int16_t>(mp4d_read_u16(&it->buf));
    const int16_t rate_fraction = static_cast<int16_t>(mp4d_read_u16(&it->buf));
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    --it->entries_left;
    // Only rates 0 and 1 without a fraction are handled, and media_time below -1 is refused.
    // Non-empty edits may not go back in media time, which is what lets the forward-only scan find
    // the right edit.
    if (rate_fraction != 0 || (rate_integer != 0 && rate_integer != 1) || media_time < -1 ||
        (media_time != -1 && media_time < it->last_media_time)) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    if (it->has_current) {
        // accumulated sums the movie-time durations of the edits passed, stopping at the largest
        // uint64 instead of wrapping.
        const uint64_t sum = it->accumulated + it->segment_duration;
        it->accumulated = sum < it->accumulated ? ~uint64_t(0) : sum;
    }
    it->has_current = 1;
    it->segment_duration = duration;
    it->media_time = media_time;
    it->media_rate_integer = rate_integer;
    if (media_time != -1) {
        it->last_media_time = media_time;
    }
    return MP4D_NO_ERROR;
}

inline uint32_t clamp_u32(wide_t v)
{
    // Negative values give 0, and values at or above 0xFFFFFFFF give 0xFFFFFFFF.
    return v <= 0 ? 0 : v >= wide_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

mp4d_error_t mp4d_elst_init(mp4d_elst_t* it, const mp4d_atom_t* box, uint32_t media_time_scale,
                            uint32_t movie_time_scale)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_elst_t{};
    // A zero scale would be a divisor in movie_to_media.
    if (media_time_scale == 0 || movie_time_scale == 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    it->media_time_scale = media_time_scale;
    it->movie_time_scale = movie_time_scale;
    it->media_time = -1;
    it->last_media_time = -1;
    if (box == nullptr) {
        return MP4D_NO_ERROR;  // times map one to one
    }
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version > 1 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->version = version;
    it->entry_count = entry_count;
    it->first = buf;
    elst_restart(it);
    return MP4D_NO_ERROR;
}

// Maps a sample's media time and duration through the edit list to a presentation time. It also
// reports how much of the sample's start is cut (skipped) and how much is shown (presented), in
// media units clamped to 32 bits.
mp4d_error_t mp4d_elst_get_presentation_time(mp4d_elst_t* it, uint64_t media_time, uint32_t duration,
                                             uint64_t* presentation_time, uint32_t* skipped,
                                             uint32_t* presented)
{
    if (it == nullptr || presentation_time == nullptr || skipped == nullptr || presented == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // dwell is cleared on each call and set only when the sample lands in an edit with rate 0.
    it->dwell = 0;
    // Without an edit list the sample is shown whole at its own media time.
    if (!present(it->buf)) {
        *presentation_time = media_time;
        *skipped = 0;
        *presented = duration;
        return MP4D_NO_ERROR;
    }
    *presentation_time = 0;
    *skipped = 0;
    *presented = 0;

    const wide_t t = media_time;
    const wide_t d = duration;
    // The scan only moves forward, so it restarts from the first edit when nothing is current,
    // when the current edit is empty, or when t lies before the current edit's end. Only a t past
    // the current edit continues from where the scan stands.
    if (!it->has_current || it->media_time == -1 || t < edit_end(it)) {
        elst_restart(it);
    }
    // Scan forward to the edit that holds t; an empty edit only adds its
    // duration to the time before the next one.
    for (;;) {
        if (it->has_current && it->media_time != -1) {
            // An edit with rate 0 holds t when its media_time is at or past t; a normal edit holds
            // t when t is before its end.
            if (it->media_rate_integer == 0 ? wide_t(it->media_time) >= t : t < edit_end(it)) {
                break;
            }
        }
        // With no edits left, no edit presents this sample.
        if (it->entries_left == 0) {
            return MP4D_E_INFO_NOT_AVAIL;
        }
        const mp4d_error_t err = elst_read_entry(it);
        if (err != MP4D_NO_ERROR) {
            return err;
        }
    }

    const wide_t m = it->media_time;
    const wide_t end = edit_end(it);
    // Modulo 2^64, as the unsigned field carries it.
    *presentation_time = static_cast<uint64_t>(t + movie_to_media(it, it->accumulated) - m);
    // Equal scales, 1000 of empty edit before, an edit at media 500 lasting 2000 (end 2500): t 600
    // with d 200 gives presentation 1100, skipped 0 and presented 200. With t 2400 it runs past
    // the end, so presented is 2500 - 2400 = 100.
    if (end >= t + d) {
        // A sample that ends at or before the edit's media start shows nothing.
        if (t + d <= m) {
            *presentation_time = 0;
            return MP4D_E_INFO_NOT_AVAIL;
        }
        const wide_t skip = t < m ? m - t : 0;
        *skipped = clamp_u32(skip);
        *presented = clamp_u32(d - skip);
    } else if (t < m) {
        *skipped = clamp_u32(m - t);
        *presented = clamp_u32(end - m);
    } else {
        *presented = clamp_u32(end - t);
    }
    // For an edit with rate 0 the outputs are filled in and dwell is set, and the call still
    // returns MP4D_E_UNSUPPORTED_FORMAT.
    if (it->media_rate_integer == 0) {
        it->dwell = 1;
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- sdtp/stdp/trik

namespace {

// Shared init for sdtp, stdp and trik, which use the same iterator type: a full box header
// followed by one entry per sample and no count of its own, so the sample count comes from the
// caller.
mp4d_error_t per_sample_init(mp4d_sdtp_t* it, const mp4d_atom_t* box, uint32_t sample_count, bool count_bytes)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_sdtp_t{};
    mp4d_buffer_t buf;
    if (!open_box(box, &buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    if (failed(&buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    if (version != 0 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    // For trik a sample count of 0 is taken as one entry per remaining byte, capped at 0xFFFFFFFF.
    if (sample_count == 0 && count_bytes) {
        sample_count = static_cast<uint32_t>(std::min<uint64_t>(buf.remaining, 0xFFFFFFFFu));
    }
    it->buf = buf;
    it->sample_count = sample_count;
    return MP4D_NO_ERROR;
}

}  // namespace

mp4d_error_t mp4d_sdtp_init(mp4d_sdtp_t* it, const mp4d_atom_t* box, uint32_t sample_count)
{
    return per_sample_init(it, box, sample_count, false);
}

mp4d_error_t mp4d_sdtp_get_next(mp4d_sdtp_t* it, uint8_t* dependency)
{
    if (it == nullptr || dependency == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    const uint8_t value = mp4d_read_u8(&it->buf);
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ++it->delivered;
    *dependency = value;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_stdp_init(mp4d_stdp_t* it, const mp4d_atom_t* box, uint32_t sample_count)
{
    return per_sample_init(it, box, sample_count, false);
}

mp4d_error_t mp4d_stdp_get_next(mp4d_stdp_t* it, uint16_t* priority)
{
    if (it == nullptr || priority == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    // stdp entries are 16 bits each.
    const uint16_t value = mp4d_read_u16(&it->buf);
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ++it->delivered;
    *priority = value;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_trik_init(mp4d_trik_t* it, const mp4d_atom_t* box, uint32_t sample_count)
{
    return per_sample_init(it, box, sample_count, true);
}

mp4d_error_t mp4d_trik_get_next(mp4d_trik_t* it, uint8_t* pic_type, uint8_t* dependency_level)
{
    if (it == nullptr || pic_type == nullptr || dependency_level == nullptr || !present(it->buf) ||
        it->sample_count == 0) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    const uint8_t value = mp4d_read_u8(&it->buf);
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ++it->delivered;
    *pic_type = value >> 6;
    *dependency_level = value & 0x3F;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- senc

mp4d_error_t mp4d_senc_init(mp4d_senc_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_senc_t{};
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t sample_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &sample_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    // Flags are kept, not checked; get_next reads subsample pairs only when they equal 2.
    if (version != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->flags = flags;
    it->sample_count = sample_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_senc_get_next(mp4d_senc_t* it, unsigned char* iv, uint32_t iv_size, uint16_t* subsample_count,
                                const unsigned char** subsamples)
{
    // The box does not give the IV size, so the caller supplies it, and only 8 or 16 is accepted.
    if (it == nullptr || iv == nullptr || subsample_count == nullptr || subsamples == nullptr || !present(it->buf) ||
        (iv_size != 8 && iv_size != 16)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    mp4d_read(&it->buf, iv, iv_size);
    uint16_t count = 0;
    const unsigned char* entries = nullptr;
    if (it->flags == 2) {
        // UseSubSampleEncryption: (BytesOfClearData 16, BytesOfEncryptedData 32) pairs.
        count = mp4d_read_u16(&it->buf);
        // The returned pointer is into the box payload, so it is valid only while that payload is.
        // Each pair takes 2 + 4 = 6 bytes, which are skipped here and left for the caller to
        // decode.
        entries = it->buf.cursor;
        mp4d_skip_bytes(&it->buf, uint64_t(count) * 6);
    }
    // One check covers the IV, the count and the skip together.
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    ++it->delivered;
    *subsample_count = count;
    *subsamples = count != 0 ? entries : nullptr;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- padb

mp4d_error_t mp4d_padb_init(mp4d_padb_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_padb_t{};
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t sample_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &sample_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version != 0 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->sample_count = sample_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_padb_get_next(mp4d_padb_t* it, uint8_t* pad)
{
    if (it == nullptr || pad == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    if (it->delivered >= it->sample_count) {
        return MP4D_E_NEXT_SEGMENT;
    }
    // Two samples per byte: reserved bit and 3-bit pad, the high nibble first.
    uint8_t value;
    if ((it->delivered & 1) == 0) {
        it->last_byte = mp4d_read_u8(&it->buf);
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        // Each nibble holds a sample's pad in its low three bits, with the reserved bit masked
        // off; byte 0x53 gives 5 and then 3.
        value = (it->last_byte >> 4) & 0x07;
    } else {
        value = it->last_byte & 0x07;
    }
    ++it->delivered;
    *pad = value;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- subs

mp4d_error_t mp4d_subs_init(mp4d_subs_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_subs_t{};
    if (box == nullptr) {
        return MP4D_NO_ERROR;  // every sample is one subsample
    }
    mp4d_buffer_t buf;
    uint8_t version = 0;
    uint32_t flags = 0;
    uint32_t entry_count = 0;
    const mp4d_error_t opened = open_counted_table(box, &buf, &version, &flags, &entry_count);
    if (opened != MP4D_NO_ERROR) {
        return opened;
    }
    if (version > 1 || flags != 0) {
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->version = version;
    it->entries_left = entry_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_subs_get_next_count(mp4d_subs_t* it, uint16_t* count)
{
    if (it == nullptr || count == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // current counts samples from 1 so that it can be compared with next_described, the running
    // sum of sample_delta values.
    ++it->current;
    it->offset = 0;
    it->expected = 0;
    if (!present(it->buf)) {
        *count = 1;
        return MP4D_NO_ERROR;
    }
    // sample_delta is at least 1, so one description per sample keeps up.
    if (it->next_described < it->current && it->entries_left > 0) {
        const uint64_t entry_size = it->version == 1 ? 10 : 8;
        // Subsample entries of the previous description that get_next_size did not read are
        // skipped first: 8 bytes each in version 0 and 10 in version 1.
        mp4d_skip_bytes(&it->buf, it->unread * entry_size);
        const uint32_t delta = mp4d_read_u32(&it->buf);
        const uint16_t subsample_count = mp4d_read_u16(&it->buf);
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        // A zero delta would describe the same sample again and is refused.
        if (delta == 0) {
            return MP4D_E_INVALID_ATOM;
        }
        --it->entries_left;
        it->next_described += delta;
        it->subsample_count = subsample_count;
        it->unread = subsample_count;
    }
    // A described sample reports its subsample count, or 1 when it lists none, and expected counts
    // the sizes still to read. Any other sample is one subsample.
    if (it->current == it->next_described) {
        *count = it->subsample_count != 0 ? it->subsample_count : 1;
        it->expected = it->subsample_count;
    } else {
        *count = 1;
    }
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_subs_get_next_size(mp4d_subs_t* it, uint32_t sample_size, uint32_t* size, uint32_t* offset)
{
    // An offset at or past sample_size means the sample is used up.
    if (it == nullptr || size == nullptr || offset == nullptr || it->offset >= sample_size) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint64_t value;
    // Sizes come from the box while the description has entries left. After that, or without a
    // box, the rest of the sample is one subsample: in a 100-byte sample with nothing listed, the
    // one call gives 100 at offset 0.
    if (present(it->buf) && it->expected > 0 && it->unread > 0) {
        value = it->version == 1 ? mp4d_read_u32(&it->buf) : mp4d_read_u16(&it->buf);
        mp4d_skip_bytes(&it->buf, 6);  // subsample_priority, discardable, codec_specific_parameters
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
        --it->expected;
        --it->unread;
    } else {
        value = sample_size - it->offset;  // the rest of the sample
    }
    *size = static_cast<uint32_t>(value);
    *offset = static_cast<uint32_t>(it->offset);
    // offset is 64-bit, so listed sizes that add up past the sample do not wrap; the next call
    // then refuses.
    it->offset += value;
    return MP4D_NO_ERROR;
}

// ---------------------------------------------------------------- saiz/saio

mp4d_error_t mp4d_saiz_init(mp4d_saiz_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_saiz_t{};
    mp4d_buffer_t buf;
    if (!open_box(box, &buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    // Flag bit 0 means aux_info_type and its parameter are present; otherwise the type is "cenc".
    if (flags & 1) {
        mp4d_read_fourcc(&buf, it->aux_info_type);
        (void)mp4d_read_u32(&buf);  // aux_info_type_parameter
    } else {
        MP4D_FOURCC_ASSIGN(it->aux_info_type, "cenc");
    }
    const uint8_t default_size = mp4d_read_u8(&buf);
    const uint32_t sample_count = mp4d_read_u32(&buf);
    // aux_info_type may already be written, so the iterator is reset to a null cursor, which the
    // get function refuses.
    if (failed(&buf)) {
        *it = mp4d_saiz_t{};
        return MP4D_E_INVALID_ATOM;
    }
    if (version != 0) {
        *it = mp4d_saiz_t{};
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->default_sample_info_size = default_size;
    it->samples_left = sample_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_saiz_get_next_size(mp4d_saiz_t* it, uint8_t* size)
{
    if (it == nullptr || size == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // Past the last sample a size of 0 is returned as success.
    if (it->samples_left == 0) {
        *size = 0;
        return MP4D_NO_ERROR;
    }
    uint8_t value = it->default_sample_info_size;
    // A default size of 0 means each sample's size is stored as one byte.
    if (value == 0) {
        value = mp4d_read_u8(&it->buf);
        if (failed(&it->buf)) {
            return MP4D_E_INVALID_ATOM;
        }
    }
    --it->samples_left;
    *size = value;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_saio_init(mp4d_saio_t* it, const mp4d_atom_t* box)
{
    if (it == nullptr) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    *it = mp4d_saio_t{};
    mp4d_buffer_t buf;
    if (!open_box(box, &buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    uint32_t flags = 0;
    const uint8_t version = read_fullbox(&buf, &flags);
    if (flags & 1) {
        mp4d_read_fourcc(&buf, it->aux_info_type);
        (void)mp4d_read_u32(&buf);  // aux_info_type_parameter
    } else {
        MP4D_FOURCC_ASSIGN(it->aux_info_type, "cenc");
    }
    const uint32_t entry_count = mp4d_read_u32(&buf);
    if (failed(&buf)) {
        *it = mp4d_saio_t{};
        return MP4D_E_INVALID_ATOM;
    }
    // Only versions 0 and 1 are read; version 1 stores 64-bit offsets.
    if (version > 1) {
        *it = mp4d_saio_t{};
        return MP4D_E_UNSUPPORTED_FORMAT;
    }
    it->buf = buf;
    it->version = version;
    it->entry_count = entry_count;
    it->entries_left = entry_count;
    return MP4D_NO_ERROR;
}

mp4d_error_t mp4d_saio_get_next(mp4d_saio_t* it, uint64_t default_offset, uint64_t* offset)
{
    if (it == nullptr || offset == nullptr || !present(it->buf)) {
        return MP4D_E_WRONG_ARGUMENT;
    }
    // Past the stored entries the caller's default offset is returned.
    if (it->entries_left == 0) {
        *offset = default_offset;
        return MP4D_NO_ERROR;
    }
    const uint64_t value = it->version == 1 ? mp4d_read_u64(&it->buf) : mp4d_read_u32(&it->buf);
    if (failed(&it->buf)) {
        return MP4D_E_INVALID_ATOM;
    }
    --it->entries_left;
    *offset = value;
    return MP4D_NO_ERROR;
}
