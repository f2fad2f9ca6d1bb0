// HLS packed audio: the ID3v2 tag with the transport stream timestamp PRIV
// frame, codec detection from the first frame, the stream copied to one
// output file per media playlist, E-AC-3 frame groups through the E-AC-3
// information library and AC-4 sync frames through the TOC parser.
#include "hls_packed_audio.h"

#include "ac4_toc.h"
#include "hls_master.h"
#include "hls_playlist.h"
#include "run_report.h"
#include "seg_reader.h"
#include "vlr_handle.h"
#include "vxpinfo_api.h"
#include "util.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Deleter for file_ptr; a null FILE is not passed to fclose.
struct file_closer {
    void operator()(FILE* f) const
    {
        if (f) {
            fclose(f);
        }
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Compared with 45 bytes, the terminating zero included, at offset 10 of the ID3 body, right after
// the PRIV frame header.
constexpr char k_owner[] = "com.apple.streaming.transportStreamTimestamp";  // 44 characters and the zero
// Size of one buffered E-AC-3 frame group; a larger group is flushed in parts.
constexpr uint32_t k_eac3_buffer_size = 32768;
constexpr uint32_t k_ac4_buffer_size = 0xA00000;

// Substring test: "ec-3" matches anywhere in a CODECS value such as "avc1.640028,ec-3".
bool has(const hls_expectations_t* e, const char* what)
{
    return e->codecs.find(what) != std::string::npos;
}

// With a null out nothing is written but the checks still run, so validation works without an
// output folder.
void write_out(FILE* out, const uint8_t* bytes, size_t n)
{
    if (out && n > 0) {
        fwrite(bytes, 1, n, out);
    }
}

// Reads exactly n bytes; false when the segment ends first.
bool read_exact(seg_reader_t* reader, void* dst, uint32_t n)
{
    // On a short read the bytes already read are still consumed from the segment.
    return seg_reader_read(dst, n, reader) == n;
}

const char* k_vxp_error = "ERROR: Velor Redurur Idov info tool returns errors when parsing the payload data.\n";

// VXP_PROGRAM value of one program as the bitstream describes it.
uint32_t program_value(const vxp_es_program_t& p, bool first)
{
    // bsmod is kept to 3 bits because it is placed in bits 5-3 of the value.
    const uint32_t bsmod = p.indep.bsmod & 7;
    const uint32_t acmod = p.indep.acmod;
    uint32_t channels = 0;
    // acmod picks the number_of_channels code. Mode 7 gives 5 when the program has dependent
    // substreams and 4 when it has none.
    switch (acmod) {
    case 0:
        channels = 1;  // 1+1: the descriptor's number_of_channels code for two independent channels
        break;
    case 1:
        channels = 0;
        break;
    case 2:
        channels = 2;
        break;
    case 7:
        channels = p.num_deps > 0 ? 5 : 4;
        break;
    default:
        channels = 4;
        break;
    }
    // bsmod 5 and 6 always use channel code 0, whatever acmod chose.
    if (bsmod == 5 || bsmod == 6) {
        channels = 0;
    }
    // Bit 7 is always set. Example: bsmod 0 and acmod 2 give 0x82, and as the first program 0xC2
    // once bit 6 is added below.
    uint32_t v = 0x80 | (bsmod << 3) | channels;
    // full_service_flag is set only on the first program, for bsmod 0, 6, or 7 when acmod is not
    // 1.
    if (first && (bsmod == 0 || bsmod == 6 || (bsmod == 7 && acmod != 1))) {
        v |= 0x40;
    }
    return v;
}

}  // namespace

// Reads sync frames one after another and gathers each frame group, from one independent frame of
// the first substream id to the next, in buffer. Each group is handed to flush, which parses it,
// checks the first one against the master playlist and writes it.
int32_t hls_check_packed_eac3(FILE* out, seg_reader_t* reader, const hls_expectations_t* expectations)
{
    // A parser that failed to be created makes every flush report the parse error; the groups are
    // still written.
    vlr_handle<vxp_es_parser_t, vxp_es_parser_delete> parser(vxp_es_parser_new(0));
    std::vector<uint8_t> buffer(k_eac3_buffer_size);
    uint32_t filled = 0;
    int32_t result = 0;
    bool first_group = true;
    // -1 until the first independent frame (strmtyp 0) sets the substream id that starts every
    // later group.
    int first_substreamid = -1;

    // Parses the buffered group, checks the first one, writes it.
    auto flush = [&]() {
        if (filled == 0) {
            return;
        }
        vxp_es_info_t info;
        // A group that fails to parse is still written, and it still clears first_group below.
        if (!parser || vxp_es_parser(buffer.data(), filled, parser.get(), &info) != VXP_ES_OK) {
            report_printf("%s", k_vxp_error);
            result = -1;
        } else if (first_group && info.programs > 0) {
            const uint32_t programs = info.programs < VXP_ES_MAX_PROGRAMS ? info.programs : VXP_ES_MAX_PROGRAMS;
            if (expectations && !has(expectations, "ec-3")) {
                findings_note_values(expectations->codecs, "ec-3");
                report_printf("ERROR: No 'ec-3' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
                result = -1;
            }
            if (expectations && expectations->has_programs) {
                static const char* const messages[4] = {
                    "ERROR: #EXT-X-MEDIA VXP_PROGRAM0 attribute value does not match the BSI "
                    "full_service_flag,service_type,and number_of_channels of the elementary stream.\n",
                    "ERROR: #EXT-X-MEDIA VXP_PROGRAM1 attribute value does not match the BSI service_type,and "
                    "number_of_channels of the elementary stream.\n",
                    "ERROR: #EXT-X-MEDIA VXP_PROGRAM2 attribute value does not match the BSI service_type,and "
                    "number_of_channels of the elementary stream.\n",
                    "ERROR: #EXT-X-MEDIA VXP_PROGRAM3 attribute value does not match the service_type,and "
                    "number_of_channels of the elementary stream.\n",
                };
                // At most four programs are compared, and no more than the stream has. Each
                // mismatch records the expected and the measured values in hex before its message.
                for (uint32_t k = 0; k < 4 && k < programs; ++k) {
                    if (program_value(info.program[k], k == 0) != expectations->programs[k]) {
                        findings_note_values(hls_hex_text(expectations->programs[k]),
                                             hls_hex_text(program_value(info.program[k], k == 0)));
                        report_printf("%s", messages[k]);
                        result = -1;
                    }
                }
            }
        }
        // After the first flush, whether or not it parsed, later groups are only parsed and
        // written.
        first_group = false;
        write_out(out, buffer.data(), filled);
        filled = 0;
    };

    uint8_t pair[2];
    for (;;) {
        if (!read_exact(reader, pair, 2)) {
            break;
        }
        // Bytes between frames are skipped two at a time, so a sync word is found only at an even
        // offset from where the search began.
        if (pair[0] != 0x0B || pair[1] != 0x77) {
            continue;
        }
        uint8_t hdr[2];
        if (!read_exact(reader, hdr, 2)) {
            report_printf("ERROR: The packed-audio segment ends inside an E-AC-3 frame header.\n");
            result = -1;
            break;
        }
        // frmsiz is 11 bits counting 16-bit words minus one; for example hdr[0]&7 = 1 and hdr[1] =
        // 0x7F give 512 + 254 + 2 = 768 bytes.
        const uint32_t frame_size = (hdr[0] & 7u) * 512 + hdr[1] * 2u + 2;
        const uint32_t strmtyp = hdr[0] >> 6;
        const int substreamid = (hdr[0] >> 3) & 7;
        // A new independent frame of the first substream id closes the group buffered so far.
        if (strmtyp == 0) {
            if (first_substreamid < 0) {
                first_substreamid = substreamid;
            }
            if (substreamid == first_substreamid) {
                flush();
            }
        }
        // frame_size is at most 7*512 + 255*2 + 2 = 4096 bytes, so once the oversized group is
        // flushed the frame always fits.
        if (filled + frame_size > k_eac3_buffer_size) {
            report_printf("ERROR: A frame group of the packed E-AC-3 segment is larger than %u bytes.\n",
                          k_eac3_buffer_size);
            result = -1;
            flush();
        }
        // The four header bytes were already consumed, so they are put back in front of the frame
        // to keep the output byte for byte.
        const uint8_t head[4] = {0x0B, 0x77, hdr[0], hdr[1]};
        std::memcpy(buffer.data() + filled, head, 4);
        const uint32_t rest = frame_size - 4;
        const uint32_t got = seg_reader_read(buffer.data() + filled + 4, rest, reader);
        if (got < rest) {
            // The incomplete frame is neither parsed nor written.
            report_printf("ERROR: The packed-audio segment ends inside an E-AC-3 frame (%u of %u bytes).\n", got + 4,
                          frame_size);
            result = -1;
            break;
        }
        // filled grows only after a frame is complete, so a group flushed at the end holds only
        // whole frames.
        filled += frame_size;
    }
    // Sends the last group, which no later independent frame closed, through the same checks and
    // output.
    flush();
    return result;
}

int32_t hls_check_packed_ac4(FILE* out, seg_reader_t* reader, const hls_expectations_t* expectations)
{
    std::vector<uint8_t> frame;
    int32_t result = 0;
    bool first = true;
    for (;;) {
        uint8_t head[7];
        // Only the sync pair AC 40 continues; any other pair, or the end of the segment, ends the
        // loop with the result so far.
        if (!read_exact(reader, head, 2) || head[0] != 0xAC || head[1] != 0x40) {
            break;
        }
        uint32_t head_size = 4;
        if (!read_exact(reader, head + 2, 2)) {
            report_printf("ERROR: The packed-audio segment ends inside an AC-4 frame header.\n");
            result = -1;
            break;
        }
        uint32_t frame_size = (uint32_t(head[2]) << 8) | head[3];
        // The 16-bit frame size 0xFFFF escapes to a 24-bit size in the next three bytes, and the
        // header grows to 7 bytes.
        if (frame_size == 0xFFFF) {
            if (!read_exact(reader, head + 4, 3)) {
                report_printf("ERROR: The packed-audio segment ends inside an AC-4 frame header.\n");
                result = -1;
                break;
            }
            head_size = 7;
            frame_size = (uint32_t(head[4]) << 16) | (uint32_t(head[5]) << 8) | head[6];
        }
        if (frame_size > k_ac4_buffer_size) {
            report_printf("ERROR: An AC-4 frame of %u bytes is larger than %u bytes.\n", frame_size, k_ac4_buffer_size);
            result = -1;
            break;
        }
        // The vector is reused from frame to frame; it is only resized to the current payload.
        frame.resize(frame_size);
        const uint32_t got = seg_reader_read(frame.data(), frame_size, reader);
        if (got < frame_size) {
            report_printf("ERROR: The packed-audio segment ends inside an AC-4 frame (%u of %u bytes).\n", got,
                          frame_size);
            result = -1;
            break;
        }
        ac4_toc_t toc{};
        uint32_t bit_pos = 0;
        ac4_toc_parse(frame.data(), frame_size, &bit_pos, &toc);
        // A truncated table of contents is reported, but the frame is still compared and written.
        if (toc.b_truncated) {
            report_printf("ERROR: Error occurs when parsing the payload data.\n");
            result = -1;
        }
        if (expectations) {
            // A frame without presentations is compared with mdcompat 00.
            const std::string form = ac4_codec_string(ac4_codec_values_of_toc(toc));
            // Every frame's codec string, built from its table of contents, must appear within the
            // expected CODECS value.
            if (!has(expectations, form.c_str())) {
                report_printf("ERROR: Mismatch in the codecs attribute value between the Representation 0 element in the "
                              "toc and the CODECS string in the master manifest.\n");
                result = -1;
            }
        }
        // Only the segment's first frame must be an I-frame.
        if (first && toc.b_iframe_global != 1) {
            report_printf("ERROR: The first AC-4 sample in each segment must be an I-frame.\n");
            result = -1;
        }
        first = false;
        // The sync and size bytes are written before the payload, so the output keeps the frames
        // as they were.
        write_out(out, head, head_size);
        write_out(out, frame.data(), frame_size);
    }
    return result;
}

int32_t hls_validate_packed_audio(seg_reader_t* reader, const hls_segment_t* segment, const char* output_folder,
                                  const char* base_name, int32_t first_segment,
                                  const hls_expectations_t* expectations, report_stream* entry)
{
    // Order: the ID3 tag and its timestamp, then codec detection from the first sync word, the
    // report component, the output file, and last the checks or plain copy of the frames.
    uint8_t header[10];
    if (!read_exact(reader, header, 10) || std::memcmp(header, "ID3", 3) != 0) {
        report_printf("ERROR: The packed-audio segment does not start with a whole ID3v2 tag header.\n");
        return -1;
    }
    // The ID3 size is synchsafe, seven bits per byte, and does not count the 10-byte header; for
    // example 00 00 01 00 gives 128.
    const uint32_t size = (uint32_t(header[6] & 0x7F) << 21) | (uint32_t(header[7] & 0x7F) << 14) |
                          (uint32_t(header[8] & 0x7F) << 7) | (header[9] & 0x7F);
    // The PRIV frame's id, header, owner and timestamp: 63 bytes of the body.
    uint8_t body[63] = {};
    // Only the first 63 body bytes are kept; a shorter tag reads only its own size, so no bytes of
    // the audio are taken.
    const uint32_t want = size < sizeof body ? size : uint32_t(sizeof body);
    uint32_t got = seg_reader_read(body, want, reader);
    // The rest of the tag is read through, so a size past the end shows.
    uint64_t left = uint64_t(size) - got;
    // The rest of the tag is drained only when the kept part was read whole, in chunks of up to
    // 4096 bytes.
    if (got == want) {
        uint8_t scratch[4096];
        while (left > 0) {
            const uint32_t n = left < sizeof scratch ? uint32_t(left) : uint32_t(sizeof scratch);
            const uint32_t r = seg_reader_read(scratch, n, reader);
            left -= r;
            if (r < n) {
                break;
            }
        }
    }
    if (got < want || left > 0) {
        report_printf("ERROR: The ID3 tag of %u bytes runs past the end of the packed-audio segment.\n", size);
        return -1;
    }
    // The frame id "PRIV" must sit at offset 0 and the owner at offset 10. A tag smaller than 63
    // bytes cannot hold the timestamp bytes at 55 to 62.
    if (size < sizeof body || std::memcmp(body, "PRIV", 4) != 0 || std::memcmp(body + 10, k_owner, 45) != 0) {
        report_printf("ERROR: The ID3 tag of the packed-audio segment does not begin with the PRIV frame of the "
                      "HLS timestamp (com.apple.streaming.transportStreamTimestamp).\n");
        return -1;
    }
    int64_t pts = 0;
    // Bytes 55 to 62 are read as one big-endian 8-byte value.
    for (int i = 55; i < 63; ++i) {
        pts = static_cast<int64_t>((uint64_t(pts) << 8) | body[i]);
    }
    report_printf("  %s (pts:%lld)\n", segment && segment->uri ? segment->uri->c_str() : "", static_cast<long long>(pts));
    if (entry != nullptr) {
        entry->set("id3_pts", pts);
    }

    // AC3 is the starting value, and it is kept for both AC-3 and unrecognised bsid values.
    enum { AC3, EAC3, AC4, AAC } codec = AC3;
    const char* extension = nullptr;
    int32_t result = 0;
    uint8_t sync[6];
    got = seg_reader_read(sync, 2, reader);
    if (got == 2 && sync[0] == 0x0B && sync[1] == 0x77) {
        got += seg_reader_read(sync + 2, 4, reader);
        if (got < 6) {
            report_printf("ERROR: The packed-audio segment ends inside an AC-3 frame header.\n");
            return -1;
        }
        // bsid is the top five bits of the sixth header byte. Values below 9 are taken as AC-3,
        // and 11 to 16 as E-AC-3.
        const uint32_t bsid = sync[5] >> 3;
        if (bsid < 9) {
            extension = ".ac3";
            // AC-3 frames get no further checks, so the CODECS check happens here. For E-AC-3 it
            // happens in hls_check_packed_eac3.
            if (expectations && !has(expectations, "ac-3")) {
                findings_note_values(expectations->codecs, "ac-3");
                report_printf("ERROR: No 'ac-3' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
                result = -1;
            }
        } else if (bsid >= 11 && bsid <= 16) {
            codec = EAC3;
            extension = ".ec3";
        } else {
            // Neither AC-3 nor E-AC-3: copied as it is, under the AC-3 name.
            report_printf("WARNING: The sync frame of the packed-audio segment has bsid %u, neither AC-3 nor E-AC-3; "
                          "its stream is copied unchecked.\n",
                          bsid);
            extension = ".ac3";
        }
        // Skipping -6 returns the reader to the sync word, which the frame checks and the copy
        // loop both expect to read first.
        seg_reader_skip(-6, reader);
    } else if (got == 2 && sync[0] == 0xAC && (sync[1] == 0x40 || sync[1] == 0x41)) {
        codec = AC4;
        extension = ".ac4";
        seg_reader_skip(-2, reader);
        if (expectations && !has(expectations, "ac-4")) {
            findings_note_values(expectations->codecs, "ac-4");
            report_printf("ERROR: No 'ac-4' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
            result = -1;
        }
    } else if (got == 2 && sync[0] == 0xFF && sync[1] == 0xF1) {
        codec = AAC;
        extension = ".aac";
        seg_reader_skip(-2, reader);
        if (expectations && !has(expectations, "mp4a")) {
            findings_note_values(expectations->codecs, "mp4a");
            report_printf("ERROR: No 'mp4a' found in CODECS attribute of the #EXT-X-STREAM-INF.\n");
            result = -1;
        }
    } else {
        // An unknown codec is only recorded in the report. The rest of the segment is neither read
        // nor written, and the segment counts as passing.
        if (entry != nullptr) {
            report_component& c = entry->add_component();
            c.set("codec", std::string("unknown"));
            c.set("checked", false);
            c.set("not_checked_reason", std::string("not a codec this validator reads"));
        }
        return 0;  // not a codec this validator reads: nothing is checked or written
    }
    // SAMPLE-AES packed audio: the sync words and the first bytes of each
    // frame are clear, the rest is encrypted, so the frames are copied
    // without their checks.
    const bool encrypted = segment != nullptr && segment->key.encrypted();
    if (entry != nullptr) {
        report_component& c = entry->add_component();
        c.set("codec", std::string(codec == AC3 ? "ac3" : codec == EAC3 ? "eac3" : codec == AC4 ? "ac4" : "aac"));
        // Only unencrypted E-AC-3 and AC-4 get frame checks. AC-3 and AAC get only the CODECS
        // check made above.
        const bool checked = !encrypted && (codec == EAC3 || codec == AC4);
        c.set("checked", checked);
        if (encrypted) {
            c.set("not_checked_reason", std::string("encrypted"));
        } else if (!checked) {
            c.set("not_checked_reason", std::string("frames written out without checks"));
        }
    }

    // out stays empty when there is no output folder or the file cannot be opened. write_out then
    // skips writing, and the checks still run.
    file_ptr out;
    if (output_folder) {
        std::string path = output_folder;
        path += '/';
        path += base_name ? base_name : "";
        path += extension;
        // The first segment truncates the file and later ones append, so each base_name gathers
        // its segments in the order they are validated.
        out.reset(fopen(path.c_str(), first_segment ? "wb" : "ab"));
        if (!out) {
            report_printf("ERROR: Failed to create elementary stream path: %s\n", path.c_str());
        }
    }
    // The result is OR-ed, so -1 from either the detection checks or the frame checks makes the
    // whole segment fail.
    if (codec == EAC3 && !encrypted) {
        result |= hls_check_packed_eac3(out.get(), reader, expectations);
    } else if (codec == AC4 && !encrypted) {
        result |= hls_check_packed_ac4(out.get(), reader, expectations);
    } else {
        // Other codecs, and encrypted segments, are copied to the end in 1024-byte chunks until a
        // read returns nothing.
        uint8_t chunk[1024];
        for (;;) {
            const uint32_t n = seg_reader_read(chunk, sizeof chunk, reader);
            if (n == 0) {
                break;
            }
            write_out(out.get(), chunk, n);
        }
    }
    return result;
}
