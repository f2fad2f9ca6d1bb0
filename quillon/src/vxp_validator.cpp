/*
 * Validates an audio elementary stream against its MP4 sample entries, as an es_sink_t that the
 * player calls through the three function pointers set in vxp_validator_new. Each sample entry
 * goes to vxp_validator_sample_entry, which parses its dec3 payload (after the PIFF wavx prefix,
 * when present) into one vxp_dsi_t appended to dsi. Each sample then goes to
 * vxp_common_validator_sample_ready, which finds the vxp_dsi_t whose entry_number equals the
 * sample description index, parses the payload, and compares the two field by field. A sample
 * whose entry has not been seen yet fails, so entries must arrive before their samples. Samples
 * that pass are appended to the optional output file, and vxp_validator_destroy frees the sink.
 */
#include "vxp_validator.h"

#include "es_formats.h"
#include "es_output.h"
#include "util.h"
#include "vlr_handle.h"
#include "vxpinfo_api.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#define VLR_SRC_PATH "src/vxp_validator"

namespace {

// Indexed by acmod & 7, so any acmod value stays inside the eight entries.
const uint32_t piff_acmod2wavchannelmask[8] = {0x0, 0x4, 0x3, 0x7, 0x103, 0x107, 0x33, 0x37};
// The expected four SubFormat words of the PIFF prefix, which is read as big-endian words and
// compared one word at a time.
const uint32_t k_sub_format[4] = {0xAF87FBA7, 0x022DFB42, 0xA4D405CD, 0x93843BDD};

// dsi holds one element per sample entry, in arrival order; info is reused by every sample, and
// p_ditexec is the parser handle that vxp_es_parser keeps between samples.
struct vxp_validator_t : es_sink_t {
    es_file_t out_file;
    uint32_t track_ID = 0;
    std::vector<vxp_dsi_t> dsi;
    vlr_handle<vxp_es_parser_t, vxp_es_parser_delete> p_ditexec;
    vxp_es_info_t info = {};
};

// Little-endian read: the bytes 0x34 0x12 give 0x1234.
uint32_t le16(const unsigned char* p)
{
    return p[0] | (uint32_t(p[1]) << 8);
}

uint32_t le32(const unsigned char* p)
{
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Each round clears the lowest set bit, so for example 0xB takes three rounds and gives 3.
int count_bits(uint32_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

}  // namespace

// Starts from the table entry for acmod, adds 0x8 when lfeon is set, and then adds bits chosen by
// chan_loc, but only when the substream has dependent substreams.
uint32_t vxp_expected_channel_mask(const vxp_dsi_substream_t* sub)
{
    uint32_t mask = piff_acmod2wavchannelmask[sub->acmod & 7];
    if (sub->lfeon) {
        mask += 0x8;
    }
    if (sub->num_dep_sub > 0) {
        const uint32_t loc = static_cast<uint32_t>(sub->chan_loc);
        if (loc & 0x1) {
            mask += 0xC0;
        }
        if (loc & 0x2) {
            // When the mask already holds 0x30, those bits move to 0x600 before 0x30 is added
            // again; for example, 0x3F becomes 0x60F and then 0x63F.
            if (mask & 0x30) {
                mask = (mask & ~0x30u) | 0x600;
            }
            mask += 0x30;
        }
        if (loc & 0x4) {
            mask += 0x100;
        }
        if (loc & 0x8) {
            mask += 0x800;
        }
        if (loc & 0x40) {
            mask += 0x5000;
        }
        if (loc & 0x80) {
            mask += 0x2000;
        }
    }
    return mask;
}

uint32_t vxp_chan_loc_from_chanmap(uint32_t chanmap)
{
    return es_chan_loc_from_chanmap(chanmap);
}

// Returns 1 with *sink left null on any failure; the unique_ptr frees the partly built sink on
// every early return. object_audio_check selects which sample_ready variant is installed, and
// no_output leaves out_file unopened, so no samples are written.
int vxp_validator_new(es_sink_t** sink, uint32_t track_ID, const char* stream_name, const char* folder,
                      int object_audio_check, int no_output)
{
    if (sink == nullptr) {
        return 1;
    }
    *sink = nullptr;
    std::unique_ptr<vxp_validator_t> p_vxp_validator(new (std::nothrow) vxp_validator_t());
    VLR_CHECK_TEXT(p_vxp_validator != nullptr, "*p_es_sink != NULL", 1, "Could not open VXP validator");
    p_vxp_validator->sample_entry = vxp_validator_sample_entry;
    p_vxp_validator->sample_ready = object_audio_check ? vxp_validator_sample_ready : vxp_validator_sample_ready_uv;
    p_vxp_validator->destroy = vxp_validator_destroy;
    p_vxp_validator->track_ID = track_ID;
    if (!no_output) {
        static const es_output_desc_t desc = {VLR_SRC_PATH, "ec3", true, "p_vxp_validator->out_file != NULL",
                                              "Could not open '%s' for writing"};
        if (es_output_open(&desc, folder, track_ID, stream_name, &p_vxp_validator->out_file) != 0) {
            return 1;
        }
    }
    // The parser is created before ownership passes to the caller, so a failed parser never leaves
    // behind a half-built sink; the caller later frees the sink through the destroy pointer.
    p_vxp_validator->p_ditexec.reset(vxp_es_parser_new(g_verbose_level));
    VLR_CHECK(p_vxp_validator->p_ditexec != NULL, 1, "Could not open VXP validator");
    *sink = p_vxp_validator.release();
    return 0;
}

int vxp_validator_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* entry)
{
    auto* v = static_cast<vxp_validator_t*>(sink);
    // The entry is appended before it is checked, so even a rejected entry takes its slot.
    // entry_number is therefore 1-based and matches the sample description index of the samples
    // that use it.
    v->dsi.push_back(vxp_dsi_t{});
    vxp_dsi_t& d = v->dsi.back();
    d.entry_number = static_cast<uint16_t>(v->dsi.size());

    const unsigned char* dec3 = entry->dsi;
    uint64_t dec3_size = entry->dsi_size;
    if (MP4D_FOURCC_EQ(entry->dsi_type, "dec3")) {
        // the payload is the box itself
    } else if (MP4D_FOURCC_EQ(entry->dsi_type, "wavx")) {
        d.piff = 1;
        d.packet_size = entry->vspacing;
        if (dec3 == nullptr || dec3_size < 22) {
            sv_report("ERROR: The size of EC3SpecificBox is invalid.");
            return 1;
        }
        d.samples_per_block = static_cast<int16_t>(le16(dec3));
        d.channel_mask = le32(dec3 + 2);
        for (int i = 0; i < 4; ++i) {
            d.sub_format[i] = be32(dec3 + 6 + 4 * i);
        }
        dec3 += 22;
        dec3_size -= 22;
    } else {
        sv_report("ERROR: Wrong Codec type.");
        return 1;
    }
    // A sample entry without a payload is parsed as an empty one, so it then fails the bit-count
    // check below unless the parser reads nothing.
    if (dec3 == nullptr) {
        dec3_size = 0;
    }

    es_dec3_t parsed;
    es_dec3_parse(dec3, dec3_size, &parsed);
    d.data_rate = static_cast<int16_t>(parsed.data_rate);
    // num_ind_sub counts the independent substreams minus one, so the loop runs up to and
    // including num_ind_sub.
    d.substreams = static_cast<int16_t>(parsed.num_ind_sub + 1);
    for (uint32_t i = 0; i <= parsed.num_ind_sub; ++i) {
        const es_dec3_substream_t& p = parsed.ind_sub[i];
        vxp_dsi_substream_t& s = d.ind_sub[i];
        s.fscod = p.fscod;
        s.bsid = p.bsid;
        s.bsmod = p.bsmod;
        s.acmod = p.acmod;
        s.lfeon = p.lfeon;
        s.num_dep_sub = p.num_dep_sub;
        // Without dependent substreams, chan_loc is stored as -1 and is never taken from the
        // parsed value.
        s.chan_loc = p.num_dep_sub > 0 ? static_cast<int16_t>(p.chan_loc) : int16_t(-1);
    }
    d.flag_ec3_extension_type_a = parsed.flag_ec3_extension_type_a;
    if (d.flag_ec3_extension_type_a == 1) {
        logout(0, "Orbis content found \n");
        d.complexity_index_type_a = parsed.complexity_index_type_a;
    }
    // The parse must use up the payload exactly: a 10-byte payload needs 80 bits read, so both
    // trailing bytes and a short payload fail.
    if (parsed.bits_read != dec3_size * 8) {
        sv_report("ERROR: The size of EC3SpecificBox is invalid.");
        return 1;
    }

    bool entry_failed = false;
    // The ChannelCount rule of 2 applies only outside PIFF; for PIFF, the count is instead checked
    // against each substream's channel mask below.
    if (!d.piff && entry->channelcount_width != 2) {
        sv_report("ERROR: The ChannelCount value in the EC3SampleEntry box is not set to 2.");
        entry_failed = true;
    }
    if (entry->samplesize_height != 16) {
        sv_report("ERROR: The SampleSize value in the EC3SampleEntry box is not set to 16.");
        entry_failed = true;
    }
    if (entry->samplerate_depth != 48000) {
        sv_report("ERROR: The SampleRate value in the EC3SampleEntry box is not set to 48000.");
        entry_failed = true;
    }
    if (entry_failed) {
        sv_report("ERROR: Cannot parse the Velor Redurur Idov elementary stream.");
        return 1;
    }

    if (d.piff) {
        int errors = 0;
        uint32_t bitrate = 0;
        // The expected bit rate is the first four bytes of compressorname, read in host byte
        // order. A data_rate of 640 must match 640000.
        std::memcpy(&bitrate, entry->compressorname, sizeof(bitrate));
        if (static_cast<uint32_t>(d.data_rate) * 1000 != bitrate) {
            sv_report("ERROR: Mismatch in data-rate setting between the EC3SpecificBox and the PIFF CodecPrivateData.");
            ++errors;
        }
        if (d.samples_per_block != 6) {
            sv_report("ERROR: The SamplePerBlock value in the PIFF CodecPrivateData is not set to 6.");
            ++errors;
        }
        // Each SubFormat word that differs adds its own error and message.
        for (int i = 0; i < 4; ++i) {
            if (d.sub_format[i] != k_sub_format[i]) {
                sv_report("ERROR: The SubFormat value in the PIFF CodecPrivateData is incorrect.");
                ++errors;
            }
        }
        // Every substream's expected mask must equal the single mask of the prefix, and its number
        // of set bits must equal the entry's channel count.
        for (int i = 0; i < d.substreams; ++i) {
            const uint32_t expected = vxp_expected_channel_mask(&d.ind_sub[i]);
            if (expected != d.channel_mask) {
                sv_report("ERROR: The Channel mask in the PIFF CodecPrivateData is incorrect.");
                ++errors;
            }
            if (count_bits(expected) != entry->channelcount_width) {
                sv_report("ERROR: The Channel value in the PIFF manifest file is incorrect.");
                ++errors;
            }
        }
        // Errors are counted so that every mismatch is reported before the entry is rejected.
        if (errors > 0) {
            sv_report("ERROR: Failed to pass VX+ PIFF info validation Stage 1");
            return 1;
        }
    }
    return 0;
}

int vxp_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    return vxp_common_validator_sample_ready(sink, sample->size, sample->sample_description_index, payload, 1);
}

int vxp_validator_sample_ready_uv(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    return vxp_common_validator_sample_ready(sink, sample->size, sample->sample_description_index, payload, 0);
}

int vxp_common_validator_sample_ready(es_sink_t* sink, uint32_t size, uint32_t sample_description_index,
                                      const unsigned char* payload, int object_audio_check)
{
    auto* p_vxp_validator = static_cast<vxp_validator_t*>(sink);
    const vxp_dsi_t* d = nullptr;
    // A linear search by entry_number; when there are duplicate indexes, the first match wins.
    for (const vxp_dsi_t& candidate : p_vxp_validator->dsi) {
        if (candidate.entry_number == sample_description_index) {
            d = &candidate;
            break;
        }
    }
    if (d == nullptr) {
        sv_report("Sample description index %u is unknown", sample_description_index);
        return 1;
    }
    vxp_es_info_t& info = p_vxp_validator->info;
    if (vxp_es_parser(payload, size, p_vxp_validator->p_ditexec.get(), &info) != 0) {
        sv_report("ERROR: Can't parse the VX+ ES compliance validation");
        return 1;
    }

    int errors = 0;
    // Only the low 16 bits of the stream's data rate are compared.
    if ((info.data_rate & 0xFFFF) != static_cast<uint16_t>(d->data_rate)) {
        sv_report("ERROR: Mismatch in data-rate value between the Velor Redurur Idov elementary stream and the MP4 sample "
           "description.");
        ++errors;
    }
    if (info.programs != static_cast<uint32_t>(d->substreams)) {
        sv_report("ERROR: Mismatch in the number of independent substreams between the Velor Redurur Idov elementary stream "
           "and the MP4 sample description.");
        ++errors;
    }
    // The smaller of the two substream counts bounds the loop, with VXP_ES_MAX_PROGRAMS as a
    // further cap, so neither array is indexed past its end even when the counts differ.
    const uint32_t programs = info.programs < static_cast<uint32_t>(d->substreams)
                                  ? info.programs
                                  : static_cast<uint32_t>(d->substreams);
    for (uint32_t p = 0; p < programs && p < VXP_ES_MAX_PROGRAMS; ++p) {
        const vxp_es_program_t& prog = info.program[p];
        const vxp_dsi_substream_t& s = d->ind_sub[p];
        if (prog.num_deps != static_cast<uint32_t>(s.num_dep_sub)) {
            sv_report("ERROR: Mismatch in the number of dependent substream between the Velor Redurur Idov elementary "
               "stream and the MP4 sample description.");
            ++errors;
        }
        const struct {
            uint32_t stream;
            int16_t box;
            const char* name;
        } fields[] = {{prog.indep.bsid, s.bsid, "bsid"},   {prog.indep.bsmod, s.bsmod, "bsmod"},
                      {prog.indep.fscod, s.fscod, "fscod"}, {prog.indep.acmod, s.acmod, "acmod"},
                      {prog.indep.lfeon, s.lfeon, "lfeon"}};
        for (const auto& f : fields) {
            if (f.stream != static_cast<uint32_t>(f.box)) {
                sv_report("ERROR: Mismatch in %s value between the Velor Redurur Idov elementary stream "
                          "and the MP4 sample description.",
                          f.name);
                ++errors;
            }
        }
        for (uint32_t k = 0; k < prog.num_deps && k < VXP_ES_MAX_DEPS; ++k) {
            // A stored chan_loc of -1 becomes 0xFFFF after the cast, so for such a substream any
            // dependent frame in the stream is reported as a mismatch.
            if (vxp_chan_loc_from_chanmap(prog.dep[k].chanmap) != static_cast<uint32_t>(static_cast<uint16_t>(s.chan_loc))) {
                sv_report("ERROR: Mismatch in chan_loc value between the Velor Redurur Idov elementary stream and the MP4 "
                   "sample description.");
                ++errors;
            }
        }
    }

    // Object audio signalling, carried in the addbsi of the reference substream.
    const vxp_es_substream_t* ref = nullptr;
    // The reference substream is the first dependent substream of program 0 when there is one,
    // otherwise its independent substream; without programs, there is none.
    if (info.programs > 0) {
        ref = info.program[0].num_deps > 0 ? &info.program[0].dep[0] : &info.program[0].indep;
    }
    const char* failure = nullptr;
    // Only the first case that applies sets the message, so at most one object-audio failure is
    // reported per sample.
    if (ref == nullptr) {
        if (d->flag_ec3_extension_type_a) {
            failure = "ERROR: The MP4 sample description identifies Velor Orbis content, but the num_of_dep_frm and "
                      "num_of_pgms are not correctly set in the Velor Redurur Idov elementary stream.";
        }
    } else if (d->flag_ec3_extension_type_a == 0) {
        // object_audio_check is 1 only through vxp_validator_sample_ready; the _uv variant passes
        // 0, which skips this test.
        if (object_audio_check && ref->addbsi_len != 0 && ref->addbsi[0] != 0) {
            failure = "ERROR: Mismatch in Velor Orbis-specific flag settings between the Velor Redurur Idov "
                      "elementary stream and the MP4 sample description.";
        }
    } else if (ref->addbsie != 1 || ref->addbsi_len < 2) {
        failure = "ERROR: The MP4 sample description identifies Velor Orbis content, but bse_addbsil value is "
                  "invalid.";
    } else if (ref->addbsi[0] != d->flag_ec3_extension_type_a) {
        failure = "ERROR: Mismatch in flag_ec3_extension_type_a setting between the Velor Redurur Idov elementary "
                  "stream and the MP4 sample description.";
    } else if (ref->addbsi[1] != d->complexity_index_type_a) {
        failure = "ERROR: Mismatch in complex_index setting between the Velor Redurur Idov elementary stream and the "
                  "MP4 sample description.";
    }
    // Both paths end with the same closing line; the object-audio failure is printed before it.
    if (failure != nullptr) {
        sv_report("%s", failure);
        sv_report("ERROR: Failed to pass VX+ ES and MP4 info validation");
        return 1;
    }
    if (errors > 0) {
        sv_report("ERROR: Failed to pass VX+ ES and MP4 info validation");
        return 1;
    }

    // The second PIFF stage runs only after all stream-against-entry checks have passed: the
    // sample size must equal the packet size, and the sample must hold exactly one access unit.
    if (d->piff) {
        bool stage2 = false;
        if (size != d->packet_size) {
            sv_report("ERROR: The packet size value in the manifest file does not match the size of a single PIFF sample.");
            stage2 = true;
        }
        if (info.access_units != 1) {
            sv_report("ERROR: A PIFF sample shall contain one and only one Velor Redurur Idov access unit.");
            stage2 = true;
        }
        if (stage2) {
            sv_report("ERROR: Failed to pass VX+ PIFF info validation Stage 2");
            return 1;
        }
    }

    // Only samples that passed every check are written, and empty samples are skipped.
    if (p_vxp_validator->out_file && size > 0) {
        const bool written = std::fwrite(payload, size, 1, p_vxp_validator->out_file.get()) == 1;
        VLR_CHECK_TEXT(written, "fwrite(payload, sample->size, 1, p_vxp_validator->out_file) == 1", 1,
                       "Failed to write %u bytes to output", size);
    }
    return 0;
}

void vxp_validator_destroy(es_sink_t* sink)
{
    // The sink is deleted through its derived type, so the vector, the parser handle and the
    // output file are released with it.
    delete static_cast<vxp_validator_t*>(sink);
}
