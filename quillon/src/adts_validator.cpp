/*
 * Two es_sink_t sinks live here, each set up through the function pointers its constructor fills
 * in. The AAC sink keeps one adts_entry_t and one adts_entry_checks_t per sample entry, in
 * matching vector slots. The fields come either from the PIFF entry's own fields or from the esds
 * descriptor and its AudioSpecificConfig. For each sample it looks up the entry by
 * sample_description_index and checks the first access units' channel elements against the
 * AudioSpecificConfig. When a file is open, it writes a 7-byte ADTS header and then the payload.
 * The generic sink accepts any entry and copies payloads unchanged.
 */
#include "adts_validator.h"

#include "config_record_checks.h"
#include "es_aac.h"
#include "es_esds.h"
#include "es_formats.h"
#include "es_output.h"
#include "util.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#define VLR_SRC_PATH "src/adts_validator"

namespace {

// The AudioSpecificConfig of a sample entry, kept to check the raw data
// blocks of its samples against.
struct adts_entry_checks_t {
    es_asc_t asc;
    // True only when es_asc_parse returned 0. Only then are the sample-rate and element checks
    // run.
    bool asc_read = false;
    // Carries the element check's state (done, access units seen) from one sample of this entry to
    // the next.
    aac_element_check_t elements;
};

struct adts_validator_t : es_sink_t {
    es_file_t out_file;
    uint32_t track_ID = 0;
    std::vector<adts_entry_t> sample_entries;
    // Indexed like sample_entries; both vectors are pushed together in
    // adts_validator_sample_entry.
    std::vector<adts_entry_checks_t> entry_checks;  // one per sample entry
};

struct es_validator_t : es_sink_t {
    es_file_t out_file;
};

// samplingFrequencyIndex of a Smooth Streaming SampleRate: 13 for 0, 0 for
// a rate outside the table.
uint8_t frequency_index_of(uint32_t rate)
{
    // A rate of 0 maps to 13. An index of 15 or above from es_aac_frequency_index becomes 0.
    if (rate == 0) {
        return 13;
    }
    const uint32_t index = es_aac_frequency_index(rate);
    return static_cast<uint8_t>(index < 15 ? index : 0);
}

// Whether the esds walk read that part whole; refuses the entry with the
// reason when it did not.
bool esds_part_ok(const es_esds_t& esds, es_esds_part_t part)
{
    // On a part the walk did not read whole, the check returns false and reports the esds status
    // text.
    VLR_CHECK_TEXT(es_esds_part_read(esds, part), "esds.status == ES_ESDS_OK", false, "esds: %s",
                   es_esds_status_text(esds).c_str());
    return true;
}

}  // namespace

void adts_header(const adts_entry_t* e, uint32_t size, unsigned char header[7])
{
    // size is the payload size given by the caller; the header holds nothing else of the sample.
    es_adts_header(e->AOT, e->frequency_index, e->channel_configuration, size, header);
}

int adts_validator_new(es_sink_t** sink, uint32_t track_ID, const char* /*stream_name*/, const char* folder,
                       int no_output)
{
    if (sink == nullptr) {
        return 1;
    }
    *sink = nullptr;
    std::unique_ptr<adts_validator_t> p_adts_validator(new (std::nothrow) adts_validator_t());
    if (!p_adts_validator) {
        return 1;
    }
    p_adts_validator->sample_entry = adts_validator_sample_entry;
    p_adts_validator->sample_ready = adts_validator_sample_ready;
    p_adts_validator->destroy = adts_validator_destroy;
    p_adts_validator->track_ID = track_ID;
    if (!no_output) {
        // The file gets the "adts" extension and is named by track_ID, with no stream name. If it
        // cannot be opened, the unique_ptr frees the validator and *sink stays null.
        static const es_output_desc_t desc = {VLR_SRC_PATH, "adts", false, "p_adts_validator->out_file != NULL",
                                              "Failed to open '%s' for writing"};
        if (es_output_open(&desc, folder, track_ID, nullptr, &p_adts_validator->out_file) != 0) {
            return 1;
        }
    }
    *sink = p_adts_validator.release();
    return 0;
}

int adts_validator_sample_entry(es_sink_t* sink, const mp4d_sampleentry_t* p_entry)
{
    auto* p_adts_writer = static_cast<adts_validator_t*>(sink);
    // Both vectors grow before any check, so a refused entry still holds its slot and indices stay
    // aligned. entry_number is the 1-based position: the second entry gets 2.
    p_adts_writer->sample_entries.push_back(adts_entry_t{});
    p_adts_writer->entry_checks.push_back(adts_entry_checks_t{});
    const size_t i = p_adts_writer->sample_entries.size() - 1;
    adts_entry_t& e = p_adts_writer->sample_entries[i];
    e.entry_number = static_cast<uint16_t>(i + 1);

    // PIFF entries carry no esds. AOT is fixed at 2, and the channel count is truncated to 8 bits.
    // asc_read stays false, so no AudioSpecificConfig checks run for this entry.
    if (MP4D_FOURCC_EQ(p_entry->dsi_type, "PIFF")) {
        e.AOT = 2;
        e.frequency_index = frequency_index_of(p_entry->samplerate_depth);
        e.channel_configuration = static_cast<uint8_t>(p_entry->channelcount_width);
        return 0;
    }
    VLR_CHECK(p_entry->dsi != NULL, 1, "Missing decoder specific info");
    // The fields are logged part by part as far as the walk read them
    // whole; the layouts this validator does not handle are refused where
    // their flags stand.
    es_esds_t esds;
    // The descriptor is walked once. Each part below is logged only after es_esds_part_ok confirms
    // it was read whole.
    es_esds_parse(p_entry->dsi, p_entry->dsi_size, &esds);
    if (!esds_part_ok(esds, ES_ESDS_VERSION_FLAGS)) {
        return 1;
    }
    // The first 24 bits as "version" and the byte after them as "flags".
    logout(1, "version = %d\n", static_cast<int>((esds.version << 16) | (esds.flags >> 8)));
    logout(1, "flags = %d\n", static_cast<int>(esds.flags & 0xFF));
    if (!esds_part_ok(esds, ES_ESDS_ES_HEAD)) {
        return 1;
    }
    logout(1, "desc tag = %d\n", static_cast<int>(esds.es_tag));
    logout(1, "desc size = %d\n", static_cast<int>(esds.es_size));
    if (!esds_part_ok(esds, ES_ESDS_ES_BODY)) {
        return 1;
    }
    logout(1, "ES_ID = %d\n", static_cast<int>(esds.ES_ID));
    // Any entry whose streamDependenceFlag or OCRstreamFlag is set is refused with 1. The quoted
    // texts are only the report strings.
    VLR_CHECK_TEXT(esds.streamDependenceFlag == 0, "read_bits(&pos, p_entry->dsi, 1) == 0", 1,
                   "streamDependenceFlag is not 0");
    logout(1, "URL_Flag = %d\n", static_cast<int>(esds.URL_Flag));
    VLR_CHECK_TEXT(esds.OCRstreamFlag == 0, "read_bits(&pos, p_entry->dsi, 1) == 0", 1, "OCRstreamFlag is not 0");
    logout(1, "streamPriority = %d\n", static_cast<int>(esds.streamPriority));
    if (esds.URL_Flag) {
        logout(1, "URLlength = %d\n", static_cast<int>(esds.URLlength));
    }
    if (!esds_part_ok(esds, ES_ESDS_DCD_HEAD)) {
        return 1;
    }
    logout(1, "DecoderConfigDescriptorTag = %d\n", static_cast<int>(esds.dcd_tag));
    logout(1, "DecoderConfigDescriptor size = %d\n", static_cast<int>(esds.dcd_size));
    if (!esds_part_ok(esds, ES_ESDS_DCD_BODY)) {
        return 1;
    }
    logout(1, "objectTypeIndication = 0x%x\n", esds.objectTypeIndication);
    logout(1, "streamType = 0x%x\n", esds.streamType);
    logout(1, "upStream = %d\n", static_cast<int>(esds.upStream));
    logout(1, "reserved = %d\n", static_cast<int>(esds.reserved));
    logout(1, "bufferSizeDB = %d\n", static_cast<int>(esds.bufferSizeDB));
    logout(1, "maxBitRate = %d\n", static_cast<int>(esds.maxBitrate));
    logout(1, "avgBitRate = %d\n", static_cast<int>(esds.avgBitrate));
    if (!esds_part_ok(esds, ES_ESDS_DSI_HEAD)) {
        return 1;
    }
    logout(1, "DecSpecificInfoTag = %d\n", static_cast<int>(esds.dsi_tag));
    logout(1, "DecSpecificInfo size = %d\n", static_cast<int>(esds.dsi_size));
    // The AudioSpecificConfig inside the DecoderSpecificInfo.
    adts_entry_checks_t& checks = p_adts_writer->entry_checks[i];
    // The extent checks below let a partly read AudioSpecificConfig still supply its leading
    // fields, and refuse the entry only where it ends before the field is needed.
    checks.asc_read = es_asc_parse(esds.dsi, esds.dsi_size, &checks.asc) == 0;
    const es_asc_t& asc = checks.asc;
    VLR_CHECK_TEXT(asc.extent >= ES_ASC_OBJECT_TYPE, "asc.extent >= ES_ASC_OBJECT_TYPE", 1,
                   "esds: the DecoderSpecificInfo ends inside audioObjectType");
    // Values of 31 and above are clamped to 31 so they fit the byte, and the next check refuses
    // them.
    e.AOT = static_cast<uint8_t>(asc.audio_object_type < 31 ? asc.audio_object_type : 31);
    logout(1, "track_ID %d: esds: AOT = %d\n", static_cast<int>(p_adts_writer->track_ID), e.AOT);
    VLR_CHECK(p_adts_writer->sample_entries[i].AOT < 31, 1, "multi-byte AOT (%u) is unsupported", e.AOT);
    e.frequency_index = static_cast<uint8_t>(asc.sampling_frequency_index);
    logout(1, "Frequency index = %d\n", e.frequency_index);
    // Index 15 and above are refused, so the ADTS header always gets a table index.
    VLR_CHECK(p_adts_writer->sample_entries[i].frequency_index < 15, 1, "explicit frequency (%u is unsupported",
              e.frequency_index);
    VLR_CHECK_TEXT(asc.extent >= ES_ASC_HEAD, "asc.extent >= ES_ASC_HEAD", 1,
                   "esds: the DecoderSpecificInfo ends before channelConfiguration");
    e.channel_configuration = static_cast<uint8_t>(asc.channel_configuration);
    logout(1, "Channel config = %d\n", e.channel_configuration);
    // The sample-rate comparison needs a fully parsed AudioSpecificConfig; after a partial parse
    // it is skipped and the entry is accepted.
    if (checks.asc_read && aac_check_sample_rate(checks.asc, p_entry->samplerate_depth) != 0) {
        return 1;
    }
    return 0;
}

int adts_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* p_adts_validator = static_cast<adts_validator_t*>(sink);
    size_t i = 0;
    // This is a linear search by entry_number. i equals the size when no entry matches; for
    // example, with entries 1 and 2, index 3 stops at i = 2 and returns 1.
    while (i < p_adts_validator->sample_entries.size() &&
           p_adts_validator->sample_entries[i].entry_number != sample->sample_description_index) {
        ++i;
    }
    const size_t num_sample_entries = p_adts_validator->sample_entries.size();
    VLR_CHECK_TEXT(i < num_sample_entries, "i < p_adts_validator->num_sample_entries", 1,
                   "Sample description index %u is unknown", sample->sample_description_index);
    adts_entry_checks_t& checks = p_adts_validator->entry_checks[i];
    // Checks run until the entry's element state is done. A null payload is checked as 0 bytes.
    if (checks.asc_read && !checks.elements.done &&
        aac_check_raw_data_block(checks.asc, payload, payload != nullptr ? sample->size : 0, &checks.elements) != 0) {
        return 1;
    }
    // Without an output file, the sample succeeds once the checks have passed.
    if (!p_adts_validator->out_file) {
        return 0;
    }
    unsigned char header[7];
    adts_header(&p_adts_validator->sample_entries[i], sample->size, header);
    FILE* out = p_adts_validator->out_file.get();
    VLR_CHECK_TEXT(std::fwrite(header, sizeof header, 1, out) == 1,
                   "fwrite(header, sizeof header, 1, p_adts_validator->out_file) == 1", 1, "fwrite %zu bytes failed",
                   sizeof header);
    // Empty samples get a header only, since fwrite with size 0 would return 0 and fail the check.
    if (sample->size > 0) {
        VLR_CHECK_TEXT(std::fwrite(payload, sample->size, 1, out) == 1,
                       "fwrite(payload, sample->size, 1, p_adts_validator->out_file) == 1", 1,
                       "Writing %u bytes to output failed", sample->size);
    }
    return 0;
}

void adts_validator_destroy(es_sink_t* sink)
{
    // The object is deleted through the derived type, so its vectors and its file are released.
    delete static_cast<adts_validator_t*>(sink);
}

int es_validator_new(es_sink_t** sink, uint32_t track_ID, const char* stream_name, const char* folder, int no_output)
{
    if (sink == nullptr) {
        return 1;
    }
    *sink = nullptr;
    std::unique_ptr<es_validator_t> p_es_validator(new (std::nothrow) es_validator_t());
    if (!p_es_validator) {
        return 1;
    }
    p_es_validator->sample_entry = es_validator_sample_entry;
    p_es_validator->sample_ready = es_validator_sample_ready;
    p_es_validator->destroy = es_validator_destroy;
    if (!no_output) {
        // Unlike the AAC sink, this one passes stream_name to es_output_open and uses the "dat"
        // extension.
        static const es_output_desc_t desc = {VLR_SRC_PATH, "dat", true, "p_es_validator->out_file != NULL",
                                              "Failed to open %s for writing"};
        if (es_output_open(&desc, folder, track_ID, stream_name, &p_es_validator->out_file) != 0) {
            return 1;
        }
    }
    *sink = p_es_validator.release();
    return 0;
}

int es_validator_sample_entry(es_sink_t*, const mp4d_sampleentry_t*)
{
    // Every entry is accepted without being read.
    return 0;
}

int es_validator_sample_ready(es_sink_t* sink, const mp4d_sample_t* sample, const unsigned char* payload)
{
    auto* p_es_writer = static_cast<es_validator_t*>(sink);
    // Payloads are written unchanged, with no header; empty samples and runs without a file write
    // nothing.
    if (p_es_writer->out_file && sample->size > 0) {
        VLR_CHECK_TEXT(std::fwrite(payload, sample->size, 1, p_es_writer->out_file.get()) == 1,
                       "fwrite(payload, sample->size, 1, p_es_writer->out_file) == 1", 1,
                       "Failed to write %u bytes to output", sample->size);
    }
    return 0;
}

void es_validator_destroy(es_sink_t* sink)
{
    // The object is deleted through the derived type, so its file is released.
    delete static_cast<es_validator_t*>(sink);
}
