// MPEG-4 AAC syntax shared by the validators (ISO/IEC 14496-3): the
// AudioSpecificConfig as far as object types, sampling frequencies, channel
// configuration and SBR/PS signalling go (1.6.2.1, 1.6.6 backward-compatible
// signalling), the syntax elements a channel configuration calls for
// (Table 1.19), and a walk over the syntax elements of a raw_data_block
// (4.4.2.1) that counts them as far as their extent can be known without
// the Huffman codebooks.
#pragma once

#include <cstdint>

// Sampling frequency of samplingFrequencyIndex 0 to 12; 0 for the reserved
// indices and for 15 (explicit frequency).
uint32_t es_aac_sampling_frequency(uint32_t index);

// samplingFrequencyIndex of a frequency of that table (Hz); 15, the escape
// to an explicit frequency, for any other.
uint32_t es_aac_frequency_index(uint32_t frequency);

// How much of an AudioSpecificConfig the data held.
enum es_asc_extent_t : int {
    ES_ASC_EMPTY = 0,        // not even audioObjectType
    ES_ASC_OBJECT_TYPE = 1,  // audioObjectType
    ES_ASC_HEAD = 2,         // and the sampling frequency and channelConfiguration
    ES_ASC_COMPLETE = 3,     // and the SBR/PS extension fields of object types 5 and 29
};

struct es_asc_t {
    uint32_t audio_object_type = 0;  // as signalled: 5 (SBR) and 29 (PS) name the extension
    uint32_t core_object_type = 0;   // the object type under SBR/PS, else audio_object_type
    uint32_t sampling_frequency_index = 0;
    uint32_t sampling_frequency = 0;  // Hz: from the index, or the 24-bit value of index 15
    uint32_t channel_configuration = 0;
    bool sbr_present = false;  // SBR signalled, explicitly or by a sync extension
    bool ps_present = false;
    uint32_t extension_sampling_frequency = 0;  // Hz, with sbr_present
    es_asc_extent_t extent = ES_ASC_EMPTY;
};

// Parses an AudioSpecificConfig. 0 when it was read through
// channelConfiguration (and the SBR/PS extension fields of object types 5
// and 29), 1 when it ends before.
int es_asc_parse(const unsigned char* data, uint64_t size, es_asc_t* asc);

// Syntax element ids of a raw_data_block (Table 4.85).
enum es_aac_element_t : uint32_t {
    ES_AAC_SCE = 0,
    ES_AAC_CPE = 1,
    ES_AAC_CCE = 2,
    ES_AAC_LFE = 3,
    ES_AAC_DSE = 4,
    ES_AAC_PCE = 5,
    ES_AAC_FIL = 6,
    ES_AAC_END = 7,
};

// The single channel, channel pair and LFE elements of channelConfiguration
// 1 to 7, 11, 12 and 14, in the order they are received; false for 0
// (program_config_element), 13 and the reserved values.
struct es_aac_channel_elements_t {
    uint32_t count = 0;
    es_aac_element_t ids[5] = {};
};
bool es_aac_channel_elements(uint32_t channel_configuration, es_aac_channel_elements_t* elements);

enum es_aac_walk_end_t : int {
    ES_AAC_WALK_END = 0,         // the END element was reached: the counts are the whole block's
    ES_AAC_WALK_SPECTRAL = 1,    // a channel stream codes spectral data (Huffman codebooks)
    ES_AAC_WALK_UNSUPPORTED = 2, // CCE, prediction, long-term prediction or gain control data
    ES_AAC_WALK_CUT = 3,         // the data ends inside an element (or holds a reserved value)
};

// The element ids of a raw_data_block (AAC Main, LC or LTP), counted up to
// where the walk ended, and the SCE, CPE and LFE ids in the order received
// (the first 16). The element the walk ended in is counted.
// DSE, PCE and FIL elements are skipped by their lengths; SCE, CPE and LFE
// elements only when every section of their channel streams uses the zero
// codebook (silence, as in an encoder's priming frames), since spectral
// data and scale factors have no length field.
struct es_aac_block_walk_t {
    uint32_t count[8] = {};
    uint32_t num_channel_elements = 0;  // SCE, CPE and LFE elements
    es_aac_element_t channel_elements[16] = {};
    es_aac_walk_end_t end = ES_AAC_WALK_CUT;
};
void es_aac_walk_raw_data_block(const unsigned char* data, uint64_t size, es_aac_block_walk_t* walk);

// The SCE, CPE and LFE elements of one raw data block against the channel
// configuration of the AudioSpecificConfig (Table 1.19), in the order
// received: the elements up to where the walk could go must begin the
// configuration's list, and a block walked to its END element must hold
// exactly that list. AAC Main, LC and LTP with channelConfiguration 1 to 7,
// 11, 12 or 14 are compared; others are not checked. The walk and the
// expected list are left in *walk and *expected (when not null).
enum es_aac_agreement_t : int {
    ES_AAC_ELEMENTS_AGREE = 0,
    ES_AAC_ELEMENTS_DIFFER = 1,
    ES_AAC_ELEMENTS_NOT_CHECKED = 2,
};
es_aac_agreement_t es_aac_block_agrees(const es_asc_t& asc, const unsigned char* au, uint64_t size,
                                       es_aac_block_walk_t* walk, es_aac_channel_elements_t* expected);
