// MPEG-4 AAC AudioSpecificConfig and raw_data_block element walk.
#include "es_aac.h"

#include "bit_reader.h"

namespace {

using aac_reader_t = vlr_bit_reader<vlr_past_end::refuse>;

// GetAudioObjectType() (1.6.2.1).
uint32_t read_object_type(aac_reader_t& r)
{
    // Values 0 to 30 are the object type itself; 31 escapes to 32 plus 6 more bits, so 31 followed
    // by 3 gives 35.
    const uint32_t aot = r.read(5);
    return aot == 31 ? 32 + r.read(6) : aot;
}

// samplingFrequencyIndex and, for index 15, samplingFrequency.
uint32_t read_frequency(aac_reader_t& r, uint32_t* index)
{
    *index = r.read(4);
    // Index 15 is followed by an explicit 24-bit frequency; the other indices go through the
    // table, which gives 0 for 13 and 14.
    return *index == 15 ? r.read(24) : es_aac_sampling_frequency(*index);
}

// The window_sequence value that selects eight short windows.
constexpr uint32_t k_eight_short_sequence = 2;

// ics_info() (4.4.2.1) of AAC Main, LC and LTP, without prediction data.
struct ics_info_t {
    // Set from window_sequence; it picks the field widths of the section, pulse and TNS data.
    bool short_windows = false;
    uint32_t max_sfb = 0;
    // Number of scale factor window groups; only short windows can have more than one.
    uint32_t window_groups = 1;
};

es_aac_walk_end_t read_ics_info(aac_reader_t& r, ics_info_t* info)
{
    r.read(1);  // ics_reserved_bit
    const uint32_t window_sequence = r.read(2);
    r.read(1);  // window_shape
    info->short_windows = window_sequence == k_eight_short_sequence;
    info->window_groups = 1;
    if (info->short_windows) {
        info->max_sfb = r.read(4);
        // Each zero bit of scale_factor_grouping starts a new group, so the count is 1 plus the
        // zero bits: 0x7F gives 1 group and 0 gives 8.
        const uint32_t grouping = r.read(7);
        for (int bit = 6; bit >= 0; --bit) {
            if ((grouping & (1u << bit)) == 0) {
                ++info->window_groups;
            }
        }
    } else {
        info->max_sfb = r.read(6);
        if (r.read(1)) {  // predictor_data_present (ltp_data_present for LTP)
            // The prediction data that would follow is not parsed, so the walk cannot go further.
            return ES_AAC_WALK_UNSUPPORTED;
        }
    }
    return r.failed() ? ES_AAC_WALK_CUT : ES_AAC_WALK_END;
}

// tns_data() (4.4.2.7).
void skip_tns_data(aac_reader_t& r, bool short_windows)
{
    // Short windows carry 8 sets of TNS data with narrower fields (n_filt 1 bit, length 4, order
    // 3) than the single long window set (2, 6, 5).
    const int windows = short_windows ? 8 : 1;
    for (int w = 0; w < windows && !r.failed(); ++w) {
        const uint32_t n_filt = r.read(short_windows ? 1 : 2);
        if (n_filt == 0) {
            continue;
        }
        const uint32_t coef_res = r.read(1);
        for (uint32_t f = 0; f < n_filt && !r.failed(); ++f) {
            r.read(short_windows ? 4 : 6);  // length
            const uint32_t order = r.read(short_windows ? 3 : 5);
            if (order != 0) {
                r.read(1);  // direction
                const uint32_t coef_compress = r.read(1);
                // Each coefficient takes 3 + coef_res - coef_compress bits, 2 to 4: order 4 with
                // coef_res 1 and coef_compress 0 skips 16 bits.
                r.skip(uint64_t(order) * (3 + coef_res - coef_compress));
            }
        }
    }
}

// individual_channel_stream() (4.4.2.7) when every section uses the zero
// codebook: then no scale factors and no spectral data follow.
es_aac_walk_end_t skip_silent_ics(aac_reader_t& r, bool common_window, const ics_info_t& shared)
{
    r.read(8);  // global_gain
    ics_info_t own;
    // Inside a CPE with a common window the channel uses the shared ics_info; otherwise it reads
    // its own right after global_gain.
    const ics_info_t* info = &shared;
    if (!common_window) {
        const es_aac_walk_end_t e = read_ics_info(r, &own);
        if (e != ES_AAC_WALK_END) {
            return e;
        }
        info = &own;
    }
    // section_data()
    const uint32_t sect_bits = info->short_windows ? 3 : 5;
    // The all-ones value (7 or 31) means the length continues in the next field: on long windows
    // 31 then 4 gives sect_len 35.
    const uint32_t sect_esc = (1u << sect_bits) - 1;
    for (uint32_t g = 0; g < info->window_groups; ++g) {
        uint32_t k = 0;
        while (k < info->max_sfb) {
            const uint32_t sect_cb = r.read(4);
            uint32_t sect_len = 0;
            uint32_t incr = 0;
            do {
                incr = r.read(sect_bits);
                sect_len += incr;
            } while (incr == sect_esc && !r.failed());
            // A zero length, a section running past max_sfb or codebook 12 is reported as cut, as
            // is a failed read.
            if (r.failed() || sect_len == 0 || sect_len > info->max_sfb - k || sect_cb == 12) {
                return ES_AAC_WALK_CUT;
            }
            if (sect_cb != 0) {
                // A non-zero codebook means scale factors and spectral data follow, whose length
                // cannot be known without Huffman decoding, so the walk stops here.
                return ES_AAC_WALK_SPECTRAL;
            }
            k += sect_len;
        }
    }
    // Pulse data on short windows is treated as cut; on long windows it holds number_pulse + 1
    // pulses of 9 bits each, so 3 gives 36 bits.
    if (r.read(1)) {  // pulse_data_present
        if (info->short_windows) {
            return ES_AAC_WALK_CUT;
        }
        const uint32_t number_pulse = r.read(2);
        r.read(6);  // pulse_start_sfb
        r.skip(uint64_t(number_pulse + 1) * 9);
    }
    if (r.read(1)) {  // tns_data_present
        skip_tns_data(r, info->short_windows);
    }
    if (r.read(1)) {  // gain_control_data_present: AAC SSR only
        return ES_AAC_WALK_UNSUPPORTED;
    }
    return r.failed() ? ES_AAC_WALK_CUT : ES_AAC_WALK_END;
}

// Both channel streams of the pair are skipped in turn, the second only when the first ended
// cleanly.
es_aac_walk_end_t skip_channel_pair(aac_reader_t& r)
{
    r.read(4);  // element_instance_tag
    const bool common_window = r.read(1) != 0;
    ics_info_t shared;
    if (common_window) {
        const es_aac_walk_end_t e = read_ics_info(r, &shared);
        if (e != ES_AAC_WALK_END) {
            return e;
        }
        const uint32_t ms_mask_present = r.read(2);
        // ms_mask_present 3 is treated as cut; 1 sends one ms_used bit per band per group, so 2
        // groups of max_sfb 10 skip 20 bits.
        if (ms_mask_present == 3) {
            return ES_AAC_WALK_CUT;
        }
        if (ms_mask_present == 1) {
            r.skip(uint64_t(shared.window_groups) * shared.max_sfb);
        }
    }
    const es_aac_walk_end_t e = skip_silent_ics(r, common_window, shared);
    return e != ES_AAC_WALK_END ? e : skip_silent_ics(r, common_window, shared);
}

// program_config_element() (4.4.1.1).
void skip_program_config(aac_reader_t& r)
{
    r.read(4);  // element_instance_tag
    r.read(2);  // object_type
    r.read(4);  // sampling_frequency_index
    const uint32_t front = r.read(4);
    const uint32_t side = r.read(4);
    const uint32_t back = r.read(4);
    const uint32_t lfe = r.read(2);
    const uint32_t assoc = r.read(3);
    const uint32_t cc = r.read(4);
    if (r.read(1)) {
        r.read(4);  // mono_mixdown_element_number
    }
    if (r.read(1)) {
        r.read(4);  // stereo_mixdown_element_number
    }
    if (r.read(1)) {
        r.read(3);  // matrix_mixdown_idx, pseudo_surround_enable
    }
    // Front, side, back and coupling entries take 5 bits each, LFE and associated data entries 4:
    // front 2, back 1 and lfe 1 skip 19 bits.
    r.skip(uint64_t(front + side + back) * 5 + uint64_t(lfe) * 4 + uint64_t(assoc) * 4 + uint64_t(cc) * 5);
    // Aligns to a byte boundary counted from the first bit of the data passed in, before the
    // comment byte count.
    r.align();
    r.skip(uint64_t(r.read(8)) * 8);  // comment_field_bytes
}

}  // namespace

// Table 1.18 of ISO/IEC 14496-3.
constexpr uint32_t k_sampling_frequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000,  7350};

uint32_t es_aac_sampling_frequency(uint32_t index)
{
    // Indices 13 and above give 0.
    return index < 13 ? k_sampling_frequencies[index] : 0;
}

uint32_t es_aac_frequency_index(uint32_t frequency)
{
    // Returns the first matching index; any frequency not in the table gives 15.
    for (uint32_t i = 0; i < 13; ++i) {
        if (k_sampling_frequencies[i] == frequency) {
            return i;
        }
    }
    return 15;
}

int es_asc_parse(const unsigned char* data, uint64_t size, es_asc_t* asc)
{
    *asc = es_asc_t{};
    aac_reader_t r(data, data != nullptr ? size : 0);
    asc->audio_object_type = read_object_type(r);
    if (r.failed()) {
        return 1;
    }
    // extent rises after each stage, so on a return of 1 it tells how far the data went.
    asc->extent = ES_ASC_OBJECT_TYPE;
    asc->sampling_frequency = read_frequency(r, &asc->sampling_frequency_index);
    asc->channel_configuration = r.read(4);
    if (r.failed()) {
        return 1;
    }
    asc->extent = ES_ASC_HEAD;
    asc->core_object_type = asc->audio_object_type;
    // Explicit SBR (5) or PS (29) signalling: the extension frequency and the underlying object
    // type follow, and PS also sets sbr_present.
    if (asc->audio_object_type == 5 || asc->audio_object_type == 29) {
        asc->sbr_present = true;
        asc->ps_present = asc->audio_object_type == 29;
        uint32_t index = 0;
        asc->extension_sampling_frequency = read_frequency(r, &index);
        asc->core_object_type = read_object_type(r);
    }
    if (r.failed()) {
        return 1;
    }
    asc->extent = ES_ASC_COMPLETE;
    // Backward-compatible SBR/PS signalling after a GASpecificConfig of AAC
    // LC (without program_config_element): syncExtensionType 0x2B7.
    if (asc->audio_object_type == 2 && asc->channel_configuration != 0) {
        r.read(1);      // frameLengthFlag
        if (r.read(1)) {  // dependsOnCoreCoder
            r.read(14);
        }
        r.read(1);  // extensionFlag (0 for AAC LC)
        // The sync word is only tried with at least 16 bits left; running short here still returns
        // 0, since the ASC was already complete.
        if (!r.failed() && r.bits_left() >= 16 && r.peek(11) == 0x2B7) {
            r.read(11);
            if (read_object_type(r) == 5) {
                if (r.read(1)) {  // sbrPresentFlag
                    uint32_t index = 0;
                    const uint32_t rate = read_frequency(r, &index);
                    if (!r.failed()) {
                        asc->sbr_present = true;
                        asc->extension_sampling_frequency = rate;
                    }
                    // The PS sync word is only tried with at least 12 bits left; ps_present needs
                    // both the flag and a read that did not fail.
                    if (!r.failed() && r.bits_left() >= 12 && r.peek(11) == 0x548) {
                        r.read(11);
                        asc->ps_present = r.read(1) != 0 && !r.failed();
                    }
                }
            }
        }
    }
    return 0;
}

bool es_aac_channel_elements(uint32_t channel_configuration, es_aac_channel_elements_t* e)
{
    constexpr es_aac_element_t S = ES_AAC_SCE;
    constexpr es_aac_element_t C = ES_AAC_CPE;
    constexpr es_aac_element_t L = ES_AAC_LFE;
    // Indexed by channel configuration; a count of 0 marks 0, 8 to 10 and 13, for which the
    // function returns false: 6 gives SCE, CPE, CPE, LFE.
    static constexpr es_aac_channel_elements_t k_table[15] = {
        {0, {}},           {1, {S}},          {1, {C}},          {2, {S, C}},       {3, {S, C, S}},
        {3, {S, C, C}},    {4, {S, C, C, L}}, {5, {S, C, C, C, L}}, {0, {}},      {0, {}},
        {0, {}},           {5, {S, C, C, S, L}}, {5, {S, C, C, C, L}}, {0, {}},   {5, {S, C, C, L, C}},
    };
    if (channel_configuration >= 15) {
        return false;
    }
    *e = k_table[channel_configuration];
    return e->count != 0;
}

void es_aac_walk_raw_data_block(const unsigned char* data, uint64_t size, es_aac_block_walk_t* walk)
{
    *walk = es_aac_block_walk_t{};
    // Null data is read as empty, so the first id read fails and the walk ends cut.
    aac_reader_t r(data, data != nullptr ? size : 0);
    for (;;) {
        const uint32_t id = r.read(3);
        if (r.failed()) {
            walk->end = ES_AAC_WALK_CUT;
            return;
        }
        // The id is counted before its element is skipped, so the element the walk stops in is
        // counted too.
        ++walk->count[id];
        if (id == ES_AAC_SCE || id == ES_AAC_CPE || id == ES_AAC_LFE) {
            // Only the first 16 channel elements are stored, but num_channel_elements keeps
            // counting past them.
            if (walk->num_channel_elements < 16) {
                walk->channel_elements[walk->num_channel_elements] = static_cast<es_aac_element_t>(id);
            }
            ++walk->num_channel_elements;
        }
        es_aac_walk_end_t e = ES_AAC_WALK_END;
        switch (id) {
        case ES_AAC_SCE:
        case ES_AAC_LFE:
            r.read(4);  // element_instance_tag
            e = skip_silent_ics(r, false, ics_info_t{});
            break;
        case ES_AAC_CPE:
            e = skip_channel_pair(r);
            break;
        case ES_AAC_CCE:
            e = ES_AAC_WALK_UNSUPPORTED;
            break;
        case ES_AAC_DSE: {
            r.read(4);  // element_instance_tag
            const uint32_t align = r.read(1);
            uint32_t count = r.read(8);
            // A count of 255 escapes to one more byte added to it, up to 510 data bytes.
            if (count == 255) {
                count += r.read(8);
            }
            if (align) {
                r.align();
            }
            r.skip(uint64_t(count) * 8);
            break;
        }
        case ES_AAC_PCE:
            skip_program_config(r);
            break;
        case ES_AAC_FIL: {
            uint32_t count = r.read(4);
            if (count == 15) {
                // A count of 15 escapes to one more byte: the total is 15 + esc_count - 1, so 10
                // gives 24 payload bytes.
                count += r.read(8) - 1;
            }
            r.skip(uint64_t(count) * 8);
            break;
        }
        // The id has 3 bits and 0 to 6 are handled above, so this is only the END element.
        default:
            walk->end = ES_AAC_WALK_END;
            return;
        }
        // The DSE, PCE and FIL cases do not check the reader themselves; the sticky failure flag
        // makes their overruns report cut.
        if (e == ES_AAC_WALK_END && r.failed()) {
            e = ES_AAC_WALK_CUT;
        }
        if (e != ES_AAC_WALK_END) {
            walk->end = e;
            return;
        }
    }
}

es_aac_agreement_t es_aac_block_agrees(const es_asc_t& asc, const unsigned char* au, uint64_t size,
                                       es_aac_block_walk_t* walk, es_aac_channel_elements_t* expected)
{
    es_aac_block_walk_t local_walk;
    es_aac_channel_elements_t local_expected;
    // Local results stand in when the caller passes null for either output.
    es_aac_block_walk_t& w = walk != nullptr ? *walk : local_walk;
    es_aac_channel_elements_t& e = expected != nullptr ? *expected : local_expected;
    const uint32_t core = asc.core_object_type;
    // Only core object types 1, 2 and 4 with no PS and a configuration of the table are compared.
    if ((core != 1 && core != 2 && core != 4) || asc.ps_present ||
        !es_aac_channel_elements(asc.channel_configuration, &e)) {
        return ES_AAC_ELEMENTS_NOT_CHECKED;
    }
    es_aac_walk_raw_data_block(au, size, &w);
    const bool whole = w.end == ES_AAC_WALK_END;
    const uint32_t seen = w.num_channel_elements;
    // A walk that reached END must hold exactly the expected number of channel elements; one that
    // stopped early may have seen fewer, but not more.
    bool agrees = whole ? seen == e.count : seen <= e.count;
    for (uint32_t i = 0; agrees && i < seen && i < 16; ++i) {
        agrees = w.channel_elements[i] == e.ids[i];
    }
    return agrees ? ES_AAC_ELEMENTS_AGREE : ES_AAC_ELEMENTS_DIFFER;
}
