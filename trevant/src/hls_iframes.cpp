// Transport stream I-frame ranges: a packet walk that reads the PAT, the
// PMT and the first bytes of the first video PES (ISO/IEC 13818-1 2.4.3,
// 2.4.4; ITU-T H.264 7.4.1.2; ITU-T H.265 7.4.2.2).
#include "hls_iframes.h"

#include <vector>

namespace {

constexpr size_t k_packet = 188;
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
    r.whole_packets = true;
    std::vector<uint32_t> pmt_pids;
    uint32_t video_pid = 0x2000;  // none
    bool hevc = false;
    bool in_pes = false;
    std::vector<uint8_t> es;
    size_t es_start = 0;  // payload bytes of the PES header
    // The PSI packets first (when given), then the range.
    const struct {
        const uint8_t* bytes;
        size_t size;
        bool is_range;
    } parts[2] = {{psi, psi != nullptr ? psi_size - psi_size % k_packet : 0, false}, {data, size, true}};
    for (const auto& part : parts) {
        for (size_t off = 0; off + k_packet <= part.size; off += k_packet) {
            ts_packet_view v;
            if (!view_packet(part.bytes + off, &v)) {
                if (part.is_range) {
                    r.whole_packets = false;
                }
                return r;
            }
            const uint8_t* sec = nullptr;
            size_t sec_size = 0;
            if (v.pid == 0 && section_in(v, &sec, &sec_size) && sec[0] == 0x00) {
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
            if (is_pmt_pid && section_in(v, &sec, &sec_size) && sec[0] == 0x02 && sec_size >= 16) {
                r.has_pmt = true;
                const size_t info = (size_t(sec[10] & 0x0F) << 8) | sec[11];
                for (size_t i = 12 + info; i + 5 <= sec_size - 4;) {
                    const uint32_t type = sec[i];
                    const uint32_t pid = (uint32_t(sec[i + 1] & 0x1F) << 8) | sec[i + 2];
                    const size_t es_info = (size_t(sec[i + 3] & 0x0F) << 8) | sec[i + 4];
                    if (is_video_type(type) && video_pid == 0x2000) {
                        video_pid = pid;
                        hevc = type == 0x24;
                    }
                    i += 5 + es_info;
                }
                continue;
            }
            if (!part.is_range || v.pid != video_pid || v.payload == nullptr) {
                continue;
            }
            if (v.unit_start) {
                if (in_pes || r.has_video_pes) {
                    break;  // the first PES has ended
                }
                r.has_video_pes = true;
                in_pes = true;
                r.random_access = v.random_access;
                if (v.payload_size >= 9 && v.payload[0] == 0 && v.payload[1] == 0 && v.payload[2] == 1) {
                    es_start = 9 + size_t(v.payload[8]);
                }
                if (es_start < v.payload_size) {
                    es.insert(es.end(), v.payload + es_start, v.payload + v.payload_size);
                }
            } else if (in_pes && es.size() < k_pes_bytes) {
                es.insert(es.end(), v.payload, v.payload + v.payload_size);
            }
        }
    }
    if (size % k_packet != 0) {
        r.whole_packets = false;
    }
    if (r.has_video_pes && !r.random_access) {
        r.random_access = starts_random_access(es, hevc);
    }
    return r;
}
