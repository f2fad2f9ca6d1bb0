// Transport stream I-frame ranges: a packet walk that reads the PAT, the
// PMT and the first bytes of the first video PES (ISO/IEC 13818-1 2.4.3,
// 2.4.4; ITU-T H.264 7.4.1.2; ITU-T H.265 7.4.2.2).
#include "hls_iframes.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr size_t k_packet = 188;
constexpr uint32_t k_no_pid = ts_iframe_range_t::k_no_pid;
// Bytes of the first video PES payload searched for the picture's NAL units.
constexpr size_t k_pes_bytes = 4096;

struct ts_packet_view {
    uint32_t pid = 0;
    bool unit_start = false;
    bool random_access = false;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
};

bool view_packet(const uint8_t* p, ts_packet_view* v)
{
    if (p[0] != 0x47) {
        return false;
    }
    v->pid = (uint32_t(p[1] & 0x1F) << 8) | p[2];
    v->unit_start = (p[1] & 0x40) != 0;
    const uint32_t afc = (p[3] >> 4) & 3;
    size_t start = 4;
    v->random_access = false;
    if (afc == 2 || afc == 3) {
        const size_t af_len = p[4];
        if (af_len > 0 && 5 < k_packet) {
            v->random_access = (p[5] & 0x40) != 0;
        }
        start = 5 + af_len;
    }
    if ((afc == 1 || afc == 3) && start < k_packet) {
        v->payload = p + start;
        v->payload_size = k_packet - start;
    } else {
        v->payload = nullptr;
        v->payload_size = 0;
    }
    return true;
}

// The section that starts in a payload (after its pointer_field); false
// when it does not fit in the packet.
bool section_in(const ts_packet_view& v, const uint8_t** section, size_t* size)
{
    if (!v.unit_start || v.payload_size < 1) {
        return false;
    }
    const size_t pointer = v.payload[0];
    if (1 + pointer + 3 > v.payload_size) {
        return false;
    }
    const uint8_t* s = v.payload + 1 + pointer;
    const size_t length = (size_t(s[1] & 0x0F) << 8) | s[2];
    if (1 + pointer + 3 + length > v.payload_size || length < 9) {
        return false;
    }
    *section = s;
    *size = 3 + length;
    return true;
}

bool is_video_type(uint32_t stream_type)
{
    return stream_type == 0x1B || stream_type == 0x24 || stream_type == 0xDB;
}

// True when the first picture of an Annex B payload begins with an IDR
// (H.264) or IRAP (HEVC) slice.
bool starts_random_access(const std::vector<uint8_t>& es, bool hevc)
{
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) {
            continue;
        }
        const uint8_t h = es[i + 3];
        if (hevc) {
            const uint32_t type = (h >> 1) & 0x3F;
            if (type <= 9) {
                return false;  // a non-IRAP slice comes first
            }
            if (type >= 16 && type <= 21) {
                return true;
            }
        } else {
            const uint32_t type = h & 0x1F;
            if (type == 1) {
                return false;
            }
            if (type == 5) {
                return true;
            }
        }
        i += 2;
    }
    return false;
}

}  // namespace

ts_iframe_range_t ts_inspect_iframe_range(const uint8_t* data, size_t size, const uint8_t* psi, size_t psi_size)
{
    ts_iframe_range_t r;
    if (data == nullptr || size < k_packet) {
        return r;
    }
    r.whole_packets = size % k_packet == 0;
    for (size_t off = 0; off < size && r.whole_packets; off += k_packet) {
        r.whole_packets = data[off] == 0x47;
    }
    if (!r.whole_packets) {
        return r;
    }
    // The PAT and PMT first, from the PSI packets (when given) and from
    // anywhere in the range: the video PID is known before the range's
    // first video PES is looked for.
    std::vector<uint32_t> pmt_pids;
    bool hevc = false;
    const struct {
        const uint8_t* bytes;
        size_t size;
    } parts[2] = {{psi, psi != nullptr ? psi_size - psi_size % k_packet : 0}, {data, size}};
    for (const auto& part : parts) {
        for (size_t off = 0; off + k_packet <= part.size; off += k_packet) {
            ts_packet_view v;
            const uint8_t* sec = nullptr;
            size_t sec_size = 0;
            if (!view_packet(part.bytes + off, &v) || !section_in(v, &sec, &sec_size)) {
                continue;
            }
            if (v.pid == 0 && sec[0] == 0x00) {
                r.has_pat = true;
                pmt_pids.clear();
                for (size_t i = 8; i + 4 <= sec_size - 4; i += 4) {
                    const uint32_t program = (uint32_t(sec[i]) << 8) | sec[i + 1];
                    if (program != 0) {
                        pmt_pids.push_back((uint32_t(sec[i + 2] & 0x1F) << 8) | sec[i + 3]);
                    }
                }
                continue;
            }
            bool is_pmt_pid = false;
            for (const uint32_t p : pmt_pids) {
                is_pmt_pid = is_pmt_pid || p == v.pid;
            }
            if (is_pmt_pid && sec[0] == 0x02 && sec_size >= 16) {
                r.has_pmt = true;
                const size_t info = (size_t(sec[10] & 0x0F) << 8) | sec[11];
                for (size_t i = 12 + info; i + 5 <= sec_size - 4;) {
                    const uint32_t type = sec[i];
                    const uint32_t pid = (uint32_t(sec[i + 1] & 0x1F) << 8) | sec[i + 2];
                    const size_t es_info = (size_t(sec[i + 3] & 0x0F) << 8) | sec[i + 4];
                    if (is_video_type(type) && r.video_pid == k_no_pid) {
                        r.video_pid = pid;
                        hevc = type == 0x24;
                    }
                    i += 5 + es_info;
                }
            }
        }
    }
    if (r.video_pid == k_no_pid) {
        return r;
    }
    // Then the first video PES of the range, up to the next one.
    std::vector<uint8_t> es;
    for (size_t off = 0; off + k_packet <= size; off += k_packet) {
        ts_packet_view v;
        if (!view_packet(data + off, &v) || v.pid != r.video_pid || v.payload == nullptr) {
            continue;
        }
        if (v.unit_start) {
            if (r.has_video_pes) {
                r.frame_ends = true;  // the next PES starts: the first has ended
                break;
            }
            r.has_video_pes = true;
            r.random_access = v.random_access;
            size_t es_start = 0;  // payload bytes of the PES header
            if (v.payload_size >= 9 && v.payload[0] == 0 && v.payload[1] == 0 && v.payload[2] == 1) {
                es_start = 9 + size_t(v.payload[8]);
            }
            if (es_start < v.payload_size) {
                es.insert(es.end(), v.payload + es_start, v.payload + v.payload_size);
            }
        } else if (r.has_video_pes && es.size() < k_pes_bytes) {
            es.insert(es.end(), v.payload, v.payload + v.payload_size);
        }
    }
    if (r.has_video_pes && !r.random_access) {
        r.random_access = starts_random_access(es, hevc);
    }
    return r;
}

bool ts_iframe_goes_on(const char* path, uint64_t range_end, const ts_iframe_range_t& r)
{
    if (!r.has_video_pes || r.frame_ends) {
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f || fseeko(f.get(), static_cast<off_t>(range_end), SEEK_SET) != 0) {
        return false;
    }
    // Blocks of whole packets up to the first one of the video PID that
    // carries payload (ISO/IEC 13818-1 2.4.3.3).
    uint8_t block[64 * k_packet];
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, f.get());
        for (size_t off = 0; off + k_packet <= n; off += k_packet) {
            ts_packet_view v;
            if (!view_packet(block + off, &v)) {
                return false;  // not a transport stream past the range
            }
            if (v.pid == r.video_pid && v.payload != nullptr) {
                return !v.unit_start;
            }
        }
        if (n < sizeof block) {
            return false;  // the file ends, and the frame with it
        }
    }
}
