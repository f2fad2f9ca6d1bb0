// The "esds" box payload (ISO/IEC 14496-14 5.6): version and flags, then
// an ES_Descriptor (ISO/IEC 14496-1 7.2.6.5) whose DecoderConfigDescriptor
// (7.2.6.6) carries the DecoderSpecificInfo (7.2.6.7), for MPEG-4 audio the
// AudioSpecificConfig. Each descriptor is a tag and an expandable
// sizeOfInstance (8.3.3, at most four bytes); a child is read only within
// the bytes its parent declares, and the ES_Descriptor within the payload.
#pragma once

#include <cstdint>
#include <string>

enum es_esds_status_t : int {
    ES_ESDS_OK = 0,          // the three descriptors were read, each inside its parent
    ES_ESDS_CUT = 1,         // a field runs past the descriptor (or the payload) it stands in
    ES_ESDS_OVERRUN = 2,     // a descriptor declares more bytes than its parent has left
    ES_ESDS_WRONG_TAG = 3,   // another tag stands where the descriptor belongs
    ES_ESDS_LONG_SIZE = 4,   // the fourth byte of a sizeOfInstance announces a fifth
};

// Descriptor tags (ISO/IEC 14496-1 Table 1).
enum : uint32_t {
    ES_ESDS_ES_DESCR_TAG = 0x03,
    ES_ESDS_DECODER_CONFIG_DESCR_TAG = 0x04,
    ES_ESDS_DEC_SPECIFIC_INFO_TAG = 0x05,
};

// The parts of the walk in the order they are read: a descriptor's head is
// its tag and sizeOfInstance, its body the fields before its child.
enum es_esds_part_t : int {
    ES_ESDS_VERSION_FLAGS = 0,
    ES_ESDS_ES_HEAD = 1,
    ES_ESDS_ES_BODY = 2,
    ES_ESDS_DCD_HEAD = 3,
    ES_ESDS_DCD_BODY = 4,
    ES_ESDS_DSI_HEAD = 5,
};

// The fields as read, in the order of the syntax. The fields of the part
// where the walk stopped hold what was read before the stop, those after it
// keep 0.
struct es_esds_t {
    int status = ES_ESDS_CUT;
    es_esds_part_t stopped_at = ES_ESDS_VERSION_FLAGS;  // without ES_ESDS_OK
    uint64_t parent_left = 0;  // with ES_ESDS_OVERRUN: the bytes left in the parent
    uint32_t version = 0;
    uint32_t flags = 0;

    uint32_t es_tag = 0;
    uint32_t es_size = 0;
    uint32_t ES_ID = 0;
    uint32_t streamDependenceFlag = 0;
    uint32_t URL_Flag = 0;
    uint32_t OCRstreamFlag = 0;
    uint32_t streamPriority = 0;
    uint32_t dependsOn_ES_ID = 0;
    uint32_t URLlength = 0;
    uint32_t OCR_ES_Id = 0;

    uint32_t dcd_tag = 0;
    uint32_t dcd_size = 0;
    uint32_t objectTypeIndication = 0;
    uint32_t streamType = 0;
    uint32_t upStream = 0;
    uint32_t reserved = 0;
    uint32_t bufferSizeDB = 0;
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;

    uint32_t dsi_tag = 0;
    uint32_t dsi_size = 0;
    // The DecoderSpecificInfo bytes (dsi_size of them) inside the payload;
    // set with ES_ESDS_OK only.
    const unsigned char* dsi = nullptr;
};

// Walks an "esds" payload of size bytes. Returns esds->status.
int es_esds_parse(const unsigned char* payload, uint64_t size, es_esds_t* esds);

// Whether the walk read that part whole.
inline bool es_esds_part_read(const es_esds_t& esds, es_esds_part_t part)
{
    return esds.status == ES_ESDS_OK || part < esds.stopped_at;
}

// What stopped a walk, as a clause for a message ("the DecoderConfigDescriptor
// declares 40 bytes, more than the 12 left in the ES_Descriptor"); empty
// for ES_ESDS_OK.
std::string es_esds_status_text(const es_esds_t& esds);
