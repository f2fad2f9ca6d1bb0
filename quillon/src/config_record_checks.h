// Configuration records against the elementary stream they describe:
// "avcC" and "hvcC" against their sequence parameter sets (ISO/IEC 14496-15
// 5.3.3.1.2, 8.3.3.1.2), the AudioSpecificConfig against the sample entry's
// rate and against the syntax elements of the first raw data blocks
// (ISO/IEC 14496-3 Table 1.19). Each finding is a stream check line
// ("[SV]   : ERROR: ..." or "WARNING: ..."); the functions return 1 when an
// ERROR was printed, so the caller fails the stream, and 0 otherwise.
#pragma once

#include "es_aac.h"

#include <cstdint>

// Every SPS and PPS of the record parses as far as its mandatory head, and
// AVCProfileIndication, profile_compatibility and AVCLevelIndication agree
// with the first SPS; for profiles 100, 110, 122 and 144 the chroma_format
// and bit depths of the record's extension, when present, are compared too
// (WARNING only).
int avcc_check_parameter_sets(const unsigned char* avcc, uint64_t size);

// general_profile_space, general_tier_flag, general_profile_idc, the
// compatibility flags and general_level_idc agree with the profile_tier_level
// of the first SPS; chromaFormat and the bit depths with its format fields.
// An SPS that ends before the fields is not compared.
int hvcc_check_parameter_sets(const unsigned char* hvcc, uint64_t size);

// The AudioSpecificConfig's sampling frequency (or the SBR output frequency
// it signals) is the sample entry's SampleRate.
int aac_check_sample_rate(const es_asc_t& asc, uint32_t sample_rate);

// What the element check of one sample entry has done so far.
struct aac_element_check_t {
    uint32_t access_units = 0;  // raw data blocks examined
    bool done = false;          // a whole block agreed, or enough were examined
};

// The SCE, CPE and LFE elements of one raw data block (one access unit of
// an MP4 track) against the channel configuration, in the order received:
// the elements up to where the walk could go must begin the configuration's
// list, and a block walked to its END element must hold exactly that list. Runs on the
// first access units until one was walked whole (at most
// k_aac_element_check_units). AAC Main, LC and LTP with channelConfiguration
// 1 to 7, 11, 12 or 14; others are not checked.
constexpr uint32_t k_aac_element_check_units = 64;
int aac_check_raw_data_block(const es_asc_t& asc, const unsigned char* au, uint32_t size,
                             aac_element_check_t* state);
