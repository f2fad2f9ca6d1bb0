// Measurements of one segment's media: durations, random access at the
// start, the first sequence parameter set, frame rate and the audio frame
// headers that give the length of the last audio unit.
#include "hls_measure.h"

#include "es_aac.h"
#include "es_formats.h"
#include "run_report.h"
#include "vxpinfo_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Divides the chosen stream's duration by its timescale; for example 270000 ticks at 90000 give
// 3.0 seconds, and -1.0 comes back when duration_stream finds no stream.
double hls_segment_measure_t::duration_seconds() const
{
    const hls_es_measure_t* s = duration_stream();
    return s != nullptr ? static_cast<double>(s->duration) / s->timescale : -1.0;
}

const hls_es_measure_t* hls_segment_measure_t::duration_stream() const
{
    // Only the first HLS_MAX_MEASURED_STREAMS entries exist, so a larger stream_count is clamped
    // rather than read past the array.
    const uint32_t n = std::min(stream_count, HLS_MAX_MEASURED_STREAMS);
    // Video first (RFC 8216bis: the duration of the video wins over audio),
    // then the first audio stream that has a duration.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < n; ++i) {
            const hls_es_measure_t& s = streams[i];
            // Pass 0 accepts only video streams and pass 1 only the others; a positive timescale
            // is required so that duration_seconds never divides by zero.
            if (s.is_video == (pass == 0) && s.duration >= 0 && s.timescale > 0) {
                return &s;
            }
        }
    }
    return nullptr;
}

// The first call only records first; each later call measures the step from the previous decoding
// time. A zero or backward step leaves min_step and max_step alone, but it still moves last and
// raises count.
void hls_frame_steps_t::add(int64_t decode_time)
{
    if (count > 0) {
        const int64_t step = decode_time - last;
        if (step > 0) {
            // min_step stays -1 until the first positive step, which then becomes the minimum.
            min_step = min_step < 0 ? step : std::min(min_step, step);
            max_step = std::max(max_step, step);
        }
    } else {
        first = decode_time;
    }
    last = decode_time;
    ++count;
}

// Example at timescale 90000: decoding times 0, 3000, 6000 give equal steps, so the mean 90000 * 2
// / 6000 = 30 is used. Times 0, 3000, 9000 (one frame missing) give max_step 6000, so the shortest
// step gives 90000 / 3000 = 30.
double hls_frame_steps_t::frame_rate(uint32_t timescale) const
{
    if (count < 2 || min_step <= 0 || timescale == 0) {
        return 0;
    }
    // Allowing one tick of difference keeps steps that alternate by rounding on the mean path,
    // which is more precise than a single step.
    if (max_step <= min_step + 1 && last > first) {
        return static_cast<double>(timescale) * static_cast<double>(count - 1) / static_cast<double>(last - first);
    }
    return static_cast<double>(timescale) / static_cast<double>(min_step);
}

namespace {

// NAL unit types that mark the first unit of a picture, and the random
// access pictures among them (ITU-T H.264 7.4.1.2, H.265 7.4.2.2).
bool is_vcl(uint32_t type, bool hevc)
{
    // HEVC NAL types 0 to 31 are all VCL types; in AVC only types 1 to 5 are coded slices.
    return hevc ? type <= 31 : (type >= 1 && type <= 5);
}

bool is_random_access(uint32_t type, bool hevc)
{
    // HEVC types 16 to 23 form the IRAP range; in AVC only type 5, the IDR slice, counts.
    return hevc ? (type >= 16 && type <= 23) : type == 5;
}

bool is_sps(uint32_t type, bool hevc)
{
    return hevc ? type == 33 : type == 7;
}

uint32_t nal_type(uint8_t header, bool hevc)
{
    // The HEVC header has a forbidden bit and then six type bits, while AVC keeps the type in the
    // low five bits. For example HEVC 0x42 gives 33 (SPS) and AVC 0x67 gives 7 (SPS).
    return hevc ? (header >> 1) & 0x3F : header & 0x1F;
}

// Looks at one NAL unit; true when the walk is over (a VCL unit).
bool visit(const uint8_t* nal, size_t size, bool hevc, hls_video_au_t* au)
{
    // An empty unit, such as two adjacent start codes, is skipped without ending the walk.
    if (size == 0) {
        return false;
    }
    const uint32_t type = nal_type(nal[0], hevc);
    // Only the first SPS is kept. au->sps points into the caller's buffer, so that buffer must
    // outlive any use of au.
    if (is_sps(type, hevc) && au->sps == nullptr) {
        au->sps = nal;
        au->sps_size = size;
    }
    // The walk stops at the first VCL unit, so a parameter set that comes after it is never seen.
    if (is_vcl(type, hevc)) {
        au->random_access = is_random_access(type, hevc) ? 1 : 0;
        return true;
    }
    return false;
}

// Position of the next start code prefix 00 00 01 at or after from; size
// when there is none.
size_t next_start_code(const uint8_t* data, size_t size, size_t from)
{
    for (size_t i = from; i + 3 <= size; ++i) {
        // When the third byte is above 1, no prefix can start at i, i+1 or i+2. With the loop's
        // own increment the search moves on three bytes; for example 00 00 05 is passed in one
        // step.
        if (data[i + 2] > 1) {
            i += 2;  // none of the next two positions can start a prefix
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

}  // namespace

void hls_scan_video_au(const uint8_t* data, size_t size, bool hevc, uint32_t length_size, hls_video_au_t* au)
{
    *au = hls_video_au_t{};
    if (data == nullptr) {
        return;
    }
    if (length_size == 0) {
        size_t start = next_start_code(data, size, 0);
        while (start < size) {
            // The unit begins right after the three-byte prefix. A four-byte start code 00 00 00
            // 01 is found at its last three bytes, and its leading zero is trimmed off the unit
            // before it.
            const size_t nal = start + 3;
            size_t end = next_start_code(data, size, nal);
            // The untrimmed end is kept, because the next search must resume at the start code
            // itself.
            const size_t next = end;
            // Trailing zero bytes belong to the next start code.
            while (end > nal && data[end - 1] == 0) {
                --end;
            }
            if (visit(data + nal, end - nal, hevc, au)) {
                return;
            }
            start = next;
        }
        return;
    }
    // Length fields wider than four bytes are not read; au keeps its reset state, with
    // random_access -1.
    if (length_size > 4) {
        return;
    }
    size_t pos = 0;
    while (pos + length_size <= size) {
        uint64_t length = 0;
        for (uint32_t k = 0; k < length_size; ++k) {
            // The length is read big-endian; for example a length_size of 2 with bytes 01 2C gives
            // 300.
            length = (length << 8) | data[pos + k];
        }
        pos += length_size;
        // Comparing with size - pos, and not pos + length with size, keeps a huge length from
        // wrapping around.
        if (length > size - pos) {
            return;  // the unit runs past the sample
        }
        if (visit(data + pos, static_cast<size_t>(length), hevc, au)) {
            return;
        }
        pos += static_cast<size_t>(length);
    }
}

bool hls_read_sps(const uint8_t* nal, size_t size, bool hevc, std::vector<uint8_t>& rbsp, hls_video_measure_t* video)
{
    // A unit needs at least its header and one more byte. video is written only when the function
    // returns true.
    if (nal == nullptr || size < 2) {
        return false;
    }
    if (hevc) {
        es_hevc_sps_head_t h;
        // A zero cropped width from the HEVC head parser is treated as an unreadable unit.
        if (es_hevc_sps_parse_head(nal, size, &h) != ES_PS_PARSE_OK || h.cropped_width == 0) {
            return false;
        }
        video->codec = HLS_VIDEO_HEVC;
        video->hevc = h;
        video->width = h.cropped_width;
        video->height = h.cropped_height;
        return true;
    }
    es_avc_sps_head_t a;
    if (es_avc_sps_parse_head(nal, size, &a) != ES_PS_PARSE_OK) {
        return false;
    }
    // The one-byte AVC NAL header is skipped, and the rest is turned into RBSP in the caller's
    // scratch vector before the picture size is read.
    es_nal_to_rbsp(nal + 1, size - 1, rbsp);
    lm_pic_info_t pic;
    if (parse_lumo_level_info(rbsp.data(), rbsp.size(), &pic) != 0 || pic.width <= 0 || pic.height <= 0) {
        return false;
    }
    video->codec = HLS_VIDEO_AVC;
    video->avc = a;
    video->width = static_cast<uint32_t>(pic.width);
    video->height = static_cast<uint32_t>(pic.height);
    return true;
}

void hls_read_audio_frames(const uint8_t* data, size_t size, hls_audio_frames_t* frames)
{
    *frames = hls_audio_frames_t{};
    // With fewer than 7 bytes even one ADTS header cannot be checked, so known stays false.
    if (data == nullptr || size < 7) {
        return;
    }
    size_t pos = 0;
    // The mask keeps the 12-bit syncword and the two layer bits. The ID and protection_absent bits
    // may take any value.
    if (data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) {
        // ADTS: syncword, ID, layer 0; profile, sampling_frequency_index,
        // frame_length (13 bits), number_of_raw_data_blocks_in_frame.
        frames->known = true;
        // Object type and sample rate come from the first header only; for example profile 1 gives
        // object type 2.
        frames->aac_object_type = (data[2] >> 6) + 1u;
        frames->sample_rate = es_aac_sampling_frequency((data[2] >> 2) & 0xF);
        while (pos + 7 <= size && data[pos] == 0xFF && (data[pos + 1] & 0xF6) == 0xF0) {
            const uint8_t* h = data + pos;
            // frame_length is 13 bits spread over bytes 3 to 5; for example h[3]&3 = 0, h[4] =
            // 0x20 and h[5] = 0x00 give 256 bytes, header included.
            const uint32_t length = ((uint32_t(h[3]) & 3) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
            // A length under 7 would never move pos past the header. A frame cut off by the end of
            // the data is not counted.
            if (length < 7 || length > size - pos) {
                break;
            }
            frames->frames++;
            // Each raw data block holds 1024 samples; the field stores the block count minus one.
            frames->samples += 1024u * ((h[6] & 3u) + 1);
            pos += length;
        }
        return;
    }
    if (data[0] == 0x0B && data[1] == 0x77) {
        vxp_syncframe_t f;
        // The loop stops at the first header that vxp_syncframe_header rejects. Any bytes after
        // that point are not counted.
        while (pos + 6 <= size && vxp_syncframe_header(data + pos, size - pos, &f) == 0) {
            // known and the sample rate come from the first readable header, even if that frame is
            // later found to be cut off. So known can be true while frames is 0.
            if (!frames->known) {
                frames->known = true;
                frames->sample_rate = f.sample_rate;
            }
            // A frame_bytes of 0 would never move pos forward, and a frame longer than what is
            // left is not counted.
            if (f.frame_bytes == 0 || f.frame_bytes > size - pos) {
                break;
            }
            // Dependent substreams and further programs cover the time of
            // the independent frame of substream 0 they go with.
            if (f.strmtyp != 1 && f.substreamid == 0) {
                frames->frames++;
                frames->samples += f.samples;
            }
            pos += f.frame_bytes;
        }
    }
}

int64_t hls_audio_frames_ticks(const hls_audio_frames_t& frames, uint32_t timescale)
{
    if (!frames.known || frames.frames == 0 || frames.sample_rate == 0) {
        return -1;
    }
    // For example, 2 AAC frames (2048 samples) at 48000 Hz with timescale 90000 give 2048 * 90000
    // / 48000 = 3840 ticks. The product is 64-bit and the division truncates.
    return static_cast<int64_t>(frames.samples * timescale / frames.sample_rate);
}

void hls_measure_describe(const hls_segment_measure_t& measure, const char* id_key, report_stream* entry)
{
    if (entry == nullptr) {
        return;
    }
    const double duration = measure.duration_seconds();
    if (duration >= 0) {
        // The duration is rounded to whole milliseconds and is left out when unknown.
        entry->set("measured_duration_ms", static_cast<int64_t>(std::llround(duration * 1000.0)));
    }
    if (measure.random_access >= 0) {
        // random_access is reported only when a video access unit was seen (0 or 1).
        entry->set("random_access", measure.random_access == 1);
    }
    // The picture size is reported only when a sequence parameter set was read.
    if (measure.video.codec != HLS_VIDEO_NONE) {
        entry->set("video_width", static_cast<int64_t>(measure.video.width));
        entry->set("video_height", static_cast<int64_t>(measure.video.height));
    }
    if (measure.video.frame_rate > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", measure.video.frame_rate);
        entry->set("measured_frame_rate", std::string(text));
    }
    const uint32_t n = std::min(measure.stream_count, HLS_MAX_MEASURED_STREAMS);
    // Each component is matched to a measured stream by its id_key property. Components without
    // such an integer property are skipped.
    for (report_component& c : entry->components) {
        const int64_t* id = nullptr;
        for (const auto& [key, value] : c.properties) {
            if (key == id_key) {
                // If the key appears more than once, the last one wins. A value that is not int64
                // leaves id null, so the component is skipped.
                id = std::get_if<int64_t>(&value);
            }
        }
        if (id == nullptr) {
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const hls_es_measure_t& s = measure.streams[i];
            // The first stream with this id and a known first_pts is used. duration_ms is added
            // only when the duration and the timescale are known.
            if (int64_t(s.id) != *id || s.first_pts < 0) {
                continue;
            }
            c.set("first_pts", s.first_pts);
            c.set("timescale", static_cast<int64_t>(s.timescale));
            if (s.duration >= 0 && s.timescale > 0) {
                c.set("duration_ms", static_cast<int64_t>(std::llround(1000.0 * double(s.duration) / s.timescale)));
            }
            break;
        }
    }
}
