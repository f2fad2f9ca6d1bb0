// Field dumps of the decoder configuration boxes of audio and visual
// sample entries, element by element with the names of their standards.
#include "dump_fields.h"

namespace {

// True until a read of d has run past the payload; loops whose count comes from the file test it,
// so a large count in a cut box stops after the first failed read instead of printing its full
// count of 1-bit fields.
inline bool go_on(const dump_box_t& d)
{
    return !d.r.failed();
}

// ---------------------------------------------------------------------------
// AC-4 (ETSI TS 103 190-2, Annex E: ac4_dsi_v1 and its parts).

// language tag of a content type (inside b_content_type).
void ac4_content_type(dump_box_t& d)
{
    // Each nested field is read only when the flag before it is set; a clear b_content_type takes
    // one bit and reads nothing more.
    if (d.u("b_content_type", 1)) {
        d.u("content_classifier", 3);
        if (d.u("b_language_indicator", 1)) {
            // The 6-bit count allows 0 to 63 tag bytes, and each one prints as its own 8-bit
            // field.
            const uint64_t n = d.u("n_language_tag_bytes", 6);
            for (uint64_t i = 0; i < n && go_on(d); ++i) {
                d.u("language_tag_bytes", 8);
            }
        }
    }
}

// Additional EMDF substreams of a presentation.
void ac4_emdf_list(dump_box_t& d)
{
    // The 7-bit count allows up to 127 entries of 15 bits each.
    const uint64_t n = d.u("n_add_emdf_substreams", 7);
    for (uint64_t i = 0; i < n && go_on(d); ++i) {
        d.u("substream_emdf_version", 5);
        d.u("substream_key_id", 10);
    }
}

// Used for presentation configurations that are not parsed: the length-prefixed run prints byte by
// byte as 8-bit fields.
void ac4_skip_bytes(dump_box_t& d)
{
    const uint64_t n = d.u("n_skip_bytes", 7);
    for (uint64_t i = 0; i < n && go_on(d); ++i) {
        d.u("skip_bits", 8);
    }
}

// ac4_substream_dsi
void ac4_substream(dump_box_t& d)
{
    // channel_mode is kept because only modes 7 to 10 carry the add_ch_base bit read below; mode 8
    // reads it, mode 11 does not.
    const uint64_t channel_mode = d.u("channel_mode", 5);
    d.u("dsi_sf_multiplier", 2);
    if (d.u("b_bitrate_indicator", 1)) {
        d.u("bitrate_indicator", 5);
    }
    if (channel_mode >= 7 && channel_mode <= 10) {
        d.u("add_ch_base", 1);
    }
    ac4_content_type(d);
}

// ac4_substream_group_dsi
void ac4_substream_group(dump_box_t& d)
{
    d.u("b_substreams_present", 1);
    d.u("b_hsf_ext", 1);
    // This one flag chooses, for every one of the n_substreams entries, between the 24-bit channel
    // mask and the object flags.
    const uint64_t channel_coded = d.u("b_channel_coded", 1);
    const uint64_t n = d.u("n_substreams", 8);
    for (uint64_t i = 0; i < n && go_on(d); ++i) {
        d.u("dsi_sf_multiplier", 2);
        if (d.u("b_substream_bitrate_indicator", 1)) {
            d.u("substream_bitrate_indicator", 5);
        }
        if (channel_coded) {
            d.u("dsi_substream_channel_mask", 24);
        } else {
            if (d.u("b_ajoc", 1)) {
                // The downmix object count is present only when b_static_dmx is 0.
                if (d.u("b_static_dmx", 1) == 0) {
                    d.u("n_dmx_objects_minus1", 4);
                }
                d.u("n_umx_objects_minus1", 6);
            }
            d.u("b_substream_contains_bed_objects", 1);
            d.u("b_substream_contains_dynamic_objects", 1);
            d.u("b_substream_contains_ISF_objects", 1);
            d.u("reserved", 1);
        }
    }
    ac4_content_type(d);
}

// ac4_presentation_v0_dsi; start is the bit position of its first bit.
void ac4_presentation_v0(dump_box_t& d, uint64_t start)
{
    // presentation_config sets how many substreams follow: 31 one, 0 to 2 two, 3 or 4 three, 5
    // one, and 7 to 30 a skip run; 6 skips everything up to the EMDF list.
    const uint64_t config = d.u("presentation_config", 5);
    // With configuration 6 the EMDF list is always read; any other configuration replaces add_emdf
    // with the flag read below.
    bool add_emdf = true;  // configuration 6 carries EMDF substreams only
    if (config != 6) {
        d.u("mdcompat", 3);
        if (d.u("b_belongs_to_presentation_group", 1)) {
            d.u("presentation_group_index", 5);
        }
        d.u("dsi_frame_rate_multiply_info", 2);
        d.u("presentation_emdf_version", 5);
        d.u("presentation_key_id", 10);
        d.u("presentation_channel_mask", 24);
        if (config == 31) {
            ac4_substream(d);
        } else {
            d.u("b_hsf_ext", 1);
            if (config <= 2) {
                ac4_substream(d);
                ac4_substream(d);
            } else if (config <= 4) {
                ac4_substream(d);
                ac4_substream(d);
                ac4_substream(d);
            } else if (config == 5) {
                ac4_substream(d);
            } else {
                ac4_skip_bytes(d);
            }
        }
        d.u("b_pre_virtualized", 1);
        add_emdf = d.u("b_add_emdf_substreams", 1) != 0;
    }
    if (add_emdf) {
        ac4_emdf_list(d);
    }
    // Padding is measured from start, not from the payload start; e.g. 45 bits used since start
    // give a 3-bit byte_align_count, and a multiple of 8 gives no field.
    d.align_field("byte_align_count", start);
}

// ac4_presentation_v1_dsi; start is the bit position of its first bit.
void ac4_presentation_v1(dump_box_t& d, uint64_t start)
{
    // Uses the same configuration codes as v0, but each slot holds a substream group, and
    // configuration 5 reads its own group count.
    const uint64_t config = d.u("presentation_config_v1", 5);
    bool add_emdf = true;  // configuration 6 carries EMDF substreams only
    if (config != 6) {
        d.u("mdcompat", 3);
        if (d.u("b_presentation_group_index", 1)) {
            d.u("presentation_group_index", 5);
        }
        d.u("dsi_frame_rate_multiply_info", 2);
        d.u("dsi_frame_rate_fraction_info", 2);
        d.u("presentation_emdf_version", 5);
        d.u("presentation_key_id", 10);
        if (d.u("b_presentation_channel_coded", 1)) {
            const uint64_t mode = d.u("dsi_presentation_ch_mode", 5);
            // Only channel modes 11 to 14 carry the back-channel and top-pair fields.
            if (mode >= 11 && mode <= 14) {
                d.u("pres_b_4_back_channels_present", 1);
                d.u("pres_top_channel_pairs", 2);
            }
            d.u("presentation_channel_mask_v1", 24);
        }
        if (d.u("b_presentation_core_differs", 1)) {
            if (d.u("b_presentation_core_channel_coded", 1)) {
                d.u("dsi_presentation_channel_mode_core", 2);
            }
        }
        if (d.u("b_presentation_filter", 1)) {
            d.u("b_enable_presentation", 1);
            const uint64_t n = d.u("n_filter_bytes", 8);
            for (uint64_t i = 0; i < n && go_on(d); ++i) {
                d.u("filter_data", 8);
            }
        }
        if (config == 31) {
            ac4_substream_group(d);
        } else {
            d.u("b_multi_pid", 1);
            uint64_t groups = 0;
            if (config <= 2) {
                groups = 2;
            } else if (config <= 4) {
                groups = 3;
            } else if (config == 5) {
                // The 3-bit field plus 2 gives 2 to 9 groups; e.g. 3 reads 5 groups.
                groups = d.u("n_substream_groups_minus2", 3) + 2;
            } else {
                ac4_skip_bytes(d);
            }
            // groups stays 0 after the skip run of configurations 7 to 30, so no group is read for
            // them.
            for (uint64_t g = 0; g < groups && go_on(d); ++g) {
                ac4_substream_group(d);
            }
        }
        d.u("b_pre_virtualized", 1);
        add_emdf = d.u("b_add_emdf_substreams", 1) != 0;
    }
    if (add_emdf) {
        ac4_emdf_list(d);
    }
    if (d.u("b_presentation_bitrate_info", 1)) {
        d.u("bit_rate_mode", 2);
        d.u("bit_rate", 32);
        d.u("bit_rate_precision", 32);
    }
    if (d.u("b_alternative", 1)) {
        // The name starts on a byte boundary counted from start, so any padding prints before
        // name_len.
        d.align_field("byte_align", start);
        const uint64_t name_len = d.u("name_len", 16);
        for (uint64_t i = 0; i < name_len && go_on(d); ++i) {
            d.u("presentation_name", 8);
        }
        const uint64_t targets = d.u("n_targets", 5);
        for (uint64_t i = 0; i < targets && go_on(d); ++i) {
            d.u("target_md_compat", 3);
            d.u("target_device_category", 8);
        }
    }
    // Realigns relative to start before the trailing flags, so the optional name and target lists
    // may leave any bit count behind.
    d.align_field("byte_align_count", start);
    d.u("de_indicator", 1);
    d.u("velor_orbis_indicator", 1);
    d.u("reserved", 4);
    // Both branches end on a byte boundary: the 7 bits before this flag plus 9 make two bytes,
    // plus 1 make one.
    if (d.u("b_extended_presentation_id", 1)) {
        d.u("extended_presentation_id", 9);
    } else {
        d.u("reserved", 1);
    }
}

}  // namespace

// AC3SpecificBox (ETSI TS 102 366, F.4).
int dump_dac3(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The fields total 24 bits, so the dump ends on a byte boundary.
    d.u("fscod", 2);
    d.u("bsid", 5);
    d.u("bsmod", 3);
    d.u("acmod", 3);
    d.u("lfeon", 1);
    d.u("bit_rate_code", 5);
    d.u("reserved", 5);
    return 0;
}

// EC3SpecificBox (ETSI TS 102 366, F.6), with the extension of ETSI TS 103 420.
int dump_dec3(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("data_rate", 13);
    // The count is one less than the number of entries: the loop below runs num_ind_sub + 1 times,
    // so 0 reads one entry.
    const uint64_t num_ind_sub = d.u("num_ind_sub", 3);
    {
        // Entries print one level deeper; the guard restores the depth when the block ends.
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i <= num_ind_sub; ++i) {
            d.u("fscod", 2);
            d.u("bsid", 5);
            d.u("reserved", 1);
            d.u("asvc", 1);
            d.u("bsmod", 3);
            d.u("acmod", 3);
            d.u("lfeon", 1);
            d.u("reserved", 3);
            // Each entry has 23 bits before this test; chan_loc brings it to 32 and the reserved
            // bit to 24, so each entry stays byte aligned.
            if (d.u("num_dep_sub", 4) != 0) {
                d.u("chan_loc", 9);
            } else {
                d.u("reserved", 1);
            }
        }
    }
    // The extension is read only when bits remain after the entries, so boxes without it end here.
    if (!d.r.at_end()) {
        d.u("flag_ec3_extension_type_reserved", 7);
        if (d.u("flag_ec3_extension_type_a", 1)) {
            d.u("complexity_index_type_a", 8);
        }
    }
    return 0;
}

// AC4SpecificBox: ac4_dsi_v1 (ETSI TS 103 190-2, E.6).
int dump_dac4(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The first five fields total 24 bits.
    d.u("ac4_dsi_version", 3);
    const uint64_t bitstream_version = d.u("bitstream_version", 7);
    d.u("fs_index", 1);
    d.u("frame_rate_index", 4);
    const uint64_t n_presentations = d.u("n_presentations", 9);
    // Only bitstream versions above 1 carry the program identification.
    if (bitstream_version > 1) {
        if (d.u("b_program_id", 1)) {
            d.u("short_program_id", 16);
            if (d.u("b_uuid", 1)) {
                // Eight 16-bit fields form the 128-bit program_uuid.
                for (int i = 0; i < 8; ++i) {
                    d.u("program_uuid", 16);
                }
            }
        }
    }
    d.u("bit_rate_mode", 2);
    d.u("bit_rate", 32);
    d.u("bit_rate_precision", 32);
    // Aligned from the payload start, so the first presentation begins on a whole byte.
    d.align_field("byte_align");

    // The guard lives until return, so every presentation prints one level deeper.
    dump_deeper_t deeper(ctx);
    for (uint64_t p = 0; p < n_presentations && go_on(d); ++p) {
        const uint64_t version = d.u("presentation_version", 8);
        uint64_t pres_bytes = d.u("pres_bytes", 8);
        // 255 is an escape to a longer length: e.g. add_pres_bytes 300 gives 555 bytes.
        if (pres_bytes == 255) {
            pres_bytes += d.u("add_pres_bytes", 16);
        }
        // start is taken after the length fields, since pres_bytes counts from here; the
        // presentation routines also align relative to it.
        const uint64_t start = d.r.bit_pos();
        // Presentation versions other than 0 and 1 are not parsed, so all their pres_bytes print
        // as skip_area.
        if (version == 0) {
            ac4_presentation_v0(d, start);
        } else if (version == 1) {
            ac4_presentation_v1(d, start);
        }
        // Bits used round up to whole bytes, e.g. 61 bits give 8; the bytes up to pres_bytes print
        // as skip_area, and nothing prints when the parse used as many or more.
        const uint64_t used = (d.r.bit_pos() - start + 7) / 8;
        for (uint64_t i = used; i < pres_bytes && go_on(d); ++i) {
            d.u("skip_area", 8);
        }
    }
    return 0;
}

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15, 5.3.3.1); also "avcE".
int dump_avcc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("configurationVersion", 8);
    // The profile is kept because only profiles 100, 110, 122 and 144 carry the chroma and
    // bit-depth extension below.
    const uint64_t profile = d.u("AVCProfileIndication", 8);
    d.u("profile_compatibility", 8);
    d.u("AVCLevelIndication", 8);
    d.u("reserved", 6);
    d.u("lengthSizeMinusOne", 2);
    d.u("reserved", 3);
    // The 5-bit count allows up to 31 sequence parameter sets.
    const uint64_t sps = d.u("numOfSequenceParameterSets", 5);
    {
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < sps && go_on(d); ++i) {
            // The 16-bit length is read first as the argument and gives the byte count of the hex
            // field that follows.
            d.hex("SPS_NALUnit", d.u("sequenceParameterSetLength", 16));
        }
    }
    const uint64_t pps = d.u("numOfPictureParameterSets", 8);
    {
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < pps && go_on(d); ++i) {
            d.hex("PPS_NALUnit", d.u("pictureParameterSetLength", 16));
        }
    }
    // The extension is read only when bits remain after the picture parameter sets, so records
    // that end there print no extension fields.
    if ((profile == 100 || profile == 110 || profile == 122 || profile == 144) && !d.r.at_end()) {
        d.u("reserved", 6);
        d.u("chroma_format", 2);
        d.u("reserved", 5);
        d.u("bit_depth_luma_minus8", 3);
        d.u("reserved", 5);
        d.u("bit_depth_chroma_minus8", 3);
        const uint64_t ext = d.u("numOfSequenceParameterSetExt", 8);
        dump_deeper_t deeper(ctx);
        for (uint64_t i = 0; i < ext && go_on(d); ++i) {
            d.hex("SPS_ExtNALUnit", d.u("sequenceParameterSetExtLength", 16));
        }
    }
    return 0;
}

// HEVCDecoderConfigurationRecord (ISO/IEC 14496-15, 8.3.3.1); also "hvcE".
int dump_hvcc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    d.u("configurationVersion", 8);
    d.u("general_profile_space", 2);
    d.u("general_tier_flag", 1);
    d.u("general_profile_idc", 5);
    d.u("general_profile_compatibility_flags", 32);
    d.u("general_progressive_source_flag", 1);
    d.u("general_interlaced_source_flag", 1);
    d.u("general_non_packed_constraint_flag", 1);
    d.u("general_frame_only_constraint_flag", 1);
    d.u("general_reserved_zero_44bits_43-12", 32);
    d.u("general_reserved_zero_44bits_11-0", 12);
    d.u("general_level_idc", 8);
    d.u("reserved", 4);
    d.u("min_spatial_segmentation_idc", 12);
    d.u("reserved", 6);
    d.u("parallelismType", 2);
    d.u("reserved", 6);
    d.u("chromaFormat", 2);
    d.u("reserved", 5);
    d.u("bitDepthLumaMinus8", 3);
    d.u("reserved", 5);
    d.u("bitDepthChromaMinus8", 3);
    d.u("avgFrameRate", 16);
    d.u("constantFrameRate", 2);
    d.u("numTemporalLayers", 3);
    d.u("temporalIdNested", 1);
    d.u("lengthSizeMinusOne", 2);
    // Each array groups NAL units of one type, with a count of its own.
    const uint64_t arrays = d.u("numOfArrays", 8);
    dump_deeper_t deeper(ctx);
    for (uint64_t a = 0; a < arrays && go_on(d); ++a) {
        d.u("array_completeness", 1);
        d.u("reserved", 1);
        d.u("NAL_unit_type", 6);
        const uint64_t nalus = d.u("numNalus", 16);
        // The guards nest, so NAL unit contents print two levels below the box fields.
        dump_deeper_t nal_deeper(ctx);
        for (uint64_t n = 0; n < nalus && go_on(d); ++n) {
            d.hex("NAL_unit_content", d.u("nalUnitLength", 16));
        }
    }
    return 0;
}

// HDR video configuration ("lmcC"; "lmvC" has the same layout).
int dump_lmcc(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The fields total 192 bits: 64 of version, profile, level and flags, then 128 reserved.
    d.u("lm_version_major", 8);
    d.u("lm_version_minor", 8);
    d.u("lm_profile", 7);
    d.u("lm_level", 6);
    d.u("rpu_present_flag", 1);
    d.u("el_present_flag", 1);
    d.u("bl_present_flag", 1);
    d.u("lm_bl_signal_compatibility_id", 4);
    d.u("reserved", 28);
    for (int i = 0; i < 4; ++i) {
        d.u("reserved", 32);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// MPEG-4 elementary stream descriptors (ISO/IEC 14496-1, 7.2.6; carried in
// "esds" per ISO/IEC 14496-14, 5.6).

namespace {

// Tags not listed here still print their body, as hex under "data".
constexpr uint64_t k_es_descr_tag = 0x03;
constexpr uint64_t k_decoder_config_descr_tag = 0x04;
constexpr uint64_t k_dec_specific_info_tag = 0x05;
constexpr uint64_t k_sl_config_descr_tag = 0x06;
// Each nested descriptors() call raises the level; nesting beyond this many levels is not
// descended into.
constexpr int k_max_descriptor_depth = 8;

// Declared ahead because descriptor() and descriptors() call each other.
void descriptors(dump_box_t& d, uint64_t object_type, int level);

// GetAudioObjectType() of ISO/IEC 14496-3, 1.6.2.1.
uint64_t audio_object_type(dump_box_t& d, const char* name)
{
    uint64_t aot = d.u(name, 5);
    // 31 is an escape: six more bits are added to 32, so an extension of 3 gives 35.
    if (aot == 31) {
        aot = 32 + d.u("audioObjectTypeExt", 6);
    }
    return aot;
}

// AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1) up to GASpecificConfig.
void audio_specific_config(dump_box_t& d)
{
    uint64_t aot = audio_object_type(d, "audioObjectType");
    // Index 0xF means an explicit 24-bit sampling frequency follows.
    if (d.u("samplingFrequencyIndex", 4) == 0xF) {
        d.u("samplingFrequency", 24);
    }
    d.u("channelConfiguration", 4);
    // Object types 5 and 29 carry an extension frequency and then the core object type, which
    // replaces aot for the switch below.
    if (aot == 5 || aot == 29) {
        if (d.u("extensionSamplingFrequencyIndex", 4) == 0xF) {
            d.u("extensionSamplingFrequency", 24);
        }
        aot = audio_object_type(d, "audioObjectType");
    }
    // Only the listed object types get the leading GASpecificConfig fields; any other type stops
    // after channelConfiguration.
    switch (aot) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
        d.u("frameLengthFlag", 1);
        if (d.u("dependsOnCoreCoder", 1)) {
            d.u("coreCoderDelay", 14);
        }
        d.u("extensionFlag", 1);
        break;
    default:
        break;
    }
}

// One descriptor: tag, expandable size, then its body in a reader of its own.
void descriptor(dump_box_t& d, uint64_t object_type, int level)
{
    const uint64_t tag = d.u("tag", 8);
    uint64_t size = 0;
    int size_bytes = 0;
    uint64_t next = 0x80;
    // Expandable size: each byte gives 7 bits and its high bit asks for another, at most 4 bytes,
    // so 0x81 0x10 gives (1 << 7) | 0x10 = 144; the loop also stops at the payload end.
    while ((next & 0x80) != 0 && size_bytes < 4 && d.r.bytes_left() > 0) {
        next = d.r.read(8);
        size = (size << 7) | (next & 0x7F);
        ++size_bytes;
    }
    // Printed straight through the printer because its width, 8 bits per size byte, is known only
    // after the loop.
    d.p->field(d.depth(), field_kind::uint_n, nullptr, "sizeOfInstance", 8 * size_bytes, size);
    const uint64_t start = d.r.byte_pos();
    // The claimed size is clamped to the bytes the payload still holds, so a descriptor that
    // claims more gets a shorter body.
    const uint64_t present = d.r.bytes_left() < size ? d.r.bytes_left() : size;
    // body copies the atom but covers only this descriptor's bytes, so reads through b stop at the
    // descriptor's end.
    mp4d_atom_t body = *d.atom;
    body.payload = d.atom->payload + start;
    body.size = present;
    // The outer reader moves past the body before it is dumped, so the caller's loop resumes at
    // the next descriptor whatever b reads.
    d.r.seek(start + present);
    dump_box_t b(&body, d.ctx);
    // Fields of the body print one level below the tag and size.
    dump_deeper_t deeper(d.ctx);
    switch (tag) {
    case k_es_descr_tag: {
        b.u("ES_ID", 16);
        const uint64_t depends = b.u("streamDependenceFlag", 1);
        const uint64_t url = b.u("URL_Flag", 1);
        const uint64_t ocr = b.u("OCRstreamFlag", 1);
        b.u("streamPriority", 5);
        if (depends) {
            b.u("dependsOn_ES_ID", 16);
        }
        if (url) {
            const uint64_t n = b.u("URLlength", 8);
            b.hex_present("URLstring", n);
        }
        if (ocr) {
            b.u("OCR_ES_Id", 16);
        }
        // Child descriptors follow the fixed fields in the same body; they are skipped when those
        // fields already ran past its end.
        if (!b.r.failed()) {
            descriptors(b, object_type, level + 1);
        }
        break;
    }
    case k_decoder_config_descr_tag: {
        const uint64_t oti = b.u("objectTypeIndication", 8);
        b.u("streamType", 6);
        b.u("upStream", 1);
        b.u("reserved", 1);
        b.u("bufferSizeDB", 24);
        b.u("maxBitrate", 32);
        b.u("avgBitrate", 32);
        if (!b.r.failed()) {
            // oti is passed down so that a nested DecoderSpecificInfo knows whether to parse an
            // AudioSpecificConfig.
            descriptors(b, oti, level + 1);
        }
        break;
    }
    case k_dec_specific_info_tag:
        // MPEG-4 audio and the MPEG-2 AAC profiles carry an AudioSpecificConfig.
        if (object_type == 0x40 || (object_type >= 0x66 && object_type <= 0x68)) {
            // After the parsed config, the reader moves to the next whole byte and any remaining
            // bytes print as hex.
            audio_specific_config(b);
            b.r.align();
            if (!b.r.failed() && b.r.bytes_left() > 0) {
                b.hex_present("specificInfo", b.r.bytes_left());
            }
        } else {
            // For other object types the whole body prints as hex.
            b.hex_present("specificInfo", present);
        }
        break;
    case k_sl_config_descr_tag:
        // Only predefined 0 is followed by the custom SL fields; any other value prints nothing
        // further.
        if (b.u("predefined", 8) == 0) {
            b.u("useAccessUnitStartFlag", 1);
            b.u("useAccessUnitEndFlag", 1);
            b.u("useRandomAccessPointFlag", 1);
            b.u("hasRandomAccessUnitsOnlyFlag", 1);
            b.u("usePaddingFlag", 1);
            b.u("useTimeStampsFlag", 1);
            b.u("useIdleFlag", 1);
            b.u("durationFlag", 1);
            b.u("timeStampResolution", 32);
            b.u("OCRResolution", 32);
            b.u("timeStampLength", 8);
            b.u("OCRLength", 8);
            b.u("AU_Length", 8);
            b.u("instantBitrateLength", 8);
            b.u("degradationPriorityLength", 4);
            b.u("AU_seqNumLength", 5);
            b.u("packetSeqNumLength", 5);
            b.u("reserved", 2);
        }
        break;
    default:
        b.hex_present("data", present);
        break;
    }
}

// The descriptors that fill the rest of a reader.
void descriptors(dump_box_t& d, uint64_t object_type, int level)
{
    // Beyond the depth cap the body's children are left unprinted.
    if (level > k_max_descriptor_depth) {
        return;
    }
    // Descriptors start on a whole byte.
    d.r.align();
    // At least two bytes are needed, one for the tag and one for the size; a lone trailing byte is
    // left unprinted.
    while (d.r.bytes_left() >= 2 && go_on(d)) {
        descriptor(d, object_type, level);
    }
}

}  // namespace

int dump_esds(const mp4d_atom_t* atom, dump_ctx_t* ctx)
{
    dump_box_t d(atom, ctx);
    // The box starts with version and flags; the top level runs with object type 0 until a
    // DecoderConfigDescriptor passes its own down.
    d.version_flags();
    descriptors(d, 0, 0);
    return 0;
}
