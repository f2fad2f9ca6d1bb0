// The "esds" walk: ES_Descriptor -> DecoderConfigDescriptor ->
// DecoderSpecificInfo, each read through a reader limited to its own bytes.
#include "es_esds.h"

#include "bit_reader.h"

#include <cstdio>

namespace {

using esds_reader_t = vlr_bit_reader<vlr_past_end::refuse>;

// Stores the status and the part where the walk stopped, then returns the status, so each failure
// site ends with a single `return stop(...)`. es_esds_status_text later reads both fields back to
// build its message.
int stop(es_esds_t* e, int status, es_esds_part_t part)
{
    e->status = status;
    e->stopped_at = part;
    return status;
}

// The head of the descriptor `expected` at the (byte-aligned) position of
// parent, then a reader over its body; parent moves past the body.
int descriptor(esds_reader_t& parent, es_esds_part_t head, uint32_t expected, uint32_t* tag, uint32_t* size,
               esds_reader_t* body, es_esds_t* e)
{
    *tag = parent.read(8);
    // A failed tag read means the parent ended before this descriptor began, so the failure is
    // reported as a cut at this head.
    if (parent.failed()) {
        return stop(e, ES_ESDS_CUT, head);
    }
    // Any status of this call maps open to ES_ESDS_LONG_SIZE below; the size is still stored
    // through *size first, whatever the outcome.
    bool open = false;
    *size = vlr_read_expandable_size(parent, &open);
    // The tag is checked before the size read's failure, so a wrong tag wins even when the size
    // bytes are also cut; *tag keeps the byte found for the message.
    if (*tag != expected) {
        return stop(e, ES_ESDS_WRONG_TAG, head);
    }
    if (parent.failed()) {
        return stop(e, ES_ESDS_CUT, head);
    }
    if (open) {
        return stop(e, ES_ESDS_LONG_SIZE, head);
    }
    // These are the whole bytes left in the parent after the head. For example, with 12 bytes left
    // and a declared size of 40, the walk stops with ES_ESDS_OVERRUN and parent_left 12.
    const uint64_t left = parent.bits_left() / 8;
    if (*size > left) {
        e->parent_left = left;
        return stop(e, ES_ESDS_OVERRUN, head);
    }
    *body = esds_reader_t(parent.data() + parent.position() / 8, *size);
    // Moves the parent past the whole body, so anything after the child would be read from the
    // parent, while the body itself is read only through *body.
    parent.skip(uint64_t(*size) * 8);
    return ES_ESDS_OK;
}

// The descriptor a part belongs to, and the one that holds it.
const char* descriptor_name(es_esds_part_t part)
{
    // Head and body of one descriptor share a name; ES_ESDS_VERSION_FLAGS falls to "payload".
    switch (part) {
    case ES_ESDS_ES_HEAD:
    case ES_ESDS_ES_BODY:
        return "ES_Descriptor";
    case ES_ESDS_DCD_HEAD:
    case ES_ESDS_DCD_BODY:
        return "DecoderConfigDescriptor";
    case ES_ESDS_DSI_HEAD:
        return "DecoderSpecificInfo";
    default:
        return "payload";
    }
}

// ES_ESDS_ES_HEAD has no descriptor parent: the ES_Descriptor is bounded by the payload itself,
// hence "payload".
const char* parent_name(es_esds_part_t part)
{
    switch (part) {
    case ES_ESDS_DCD_HEAD:
        return "ES_Descriptor";
    case ES_ESDS_DSI_HEAD:
        return "DecoderConfigDescriptor";
    default:
        return "payload";
    }
}

}  // namespace

int es_esds_parse(const unsigned char* payload, uint64_t size, es_esds_t* e)
{
    *e = es_esds_t{};
    // A null payload is treated as empty, so the first read fails and the walk ends CUT at
    // ES_ESDS_VERSION_FLAGS.
    esds_reader_t r(payload, payload != nullptr ? size : 0);
    e->version = r.read(8);
    e->flags = r.read(24);
    if (r.failed()) {
        return stop(e, ES_ESDS_CUT, ES_ESDS_VERSION_FLAGS);
    }

    esds_reader_t es;
    // On failure, descriptor() has already filled status and stopped_at through stop(), so only
    // the status is passed on.
    if (descriptor(r, ES_ESDS_ES_HEAD, ES_ESDS_ES_DESCR_TAG, &e->es_tag, &e->es_size, &es, e) != ES_ESDS_OK) {
        return e->status;
    }
    e->ES_ID = es.read(16);
    e->streamDependenceFlag = es.read(1);
    e->URL_Flag = es.read(1);
    e->OCRstreamFlag = es.read(1);
    e->streamPriority = es.read(5);
    // Each optional field is read only when its flag is set; otherwise it keeps the 0 from the
    // reset above.
    if (e->streamDependenceFlag != 0) {
        e->dependsOn_ES_ID = es.read(16);
    }
    if (e->URL_Flag != 0) {
        e->URLlength = es.read(8);
        // The URL string is skipped, not kept; only its length is recorded.
        es.skip(uint64_t(e->URLlength) * 8);
    }
    if (e->OCRstreamFlag != 0) {
        e->OCR_ES_Id = es.read(16);
    }
    // A single check after all the reads covers every field of the body.
    if (es.failed()) {
        return stop(e, ES_ESDS_CUT, ES_ESDS_ES_BODY);
    }

    esds_reader_t dcd;
    // The child is read from es, so its declared size is bounded by what remains of the
    // ES_Descriptor after its fields.
    if (descriptor(es, ES_ESDS_DCD_HEAD, ES_ESDS_DECODER_CONFIG_DESCR_TAG, &e->dcd_tag, &e->dcd_size, &dcd, e) !=
        ES_ESDS_OK) {
        return e->status;
    }
    e->objectTypeIndication = dcd.read(8);
    e->streamType = dcd.read(6);
    e->upStream = dcd.read(1);
    e->reserved = dcd.read(1);
    e->bufferSizeDB = dcd.read(24);
    e->maxBitrate = dcd.read(32);
    e->avgBitrate = dcd.read(32);
    if (dcd.failed()) {
        return stop(e, ES_ESDS_CUT, ES_ESDS_DCD_BODY);
    }

    esds_reader_t dsi;
    // Anything in the DecoderConfigDescriptor or the ES_Descriptor after the DecoderSpecificInfo
    // is not read.
    if (descriptor(dcd, ES_ESDS_DSI_HEAD, ES_ESDS_DEC_SPECIFIC_INFO_TAG, &e->dsi_tag, &e->dsi_size, &dsi, e) !=
        ES_ESDS_OK) {
        return e->status;
    }
    // Points into the caller's payload, not a copy; it is usable only while that payload lives,
    // and dsi_size bytes long.
    e->dsi = dsi.data();
    e->status = ES_ESDS_OK;
    return ES_ESDS_OK;
}

std::string es_esds_status_text(const es_esds_t& e)
{
    const es_esds_part_t part = e.stopped_at;
    const char* name = descriptor_name(part);
    const char* parent = parent_name(part);
    uint32_t tag = e.dsi_tag;
    uint32_t size = e.dsi_size;
    uint32_t expected = ES_ESDS_DEC_SPECIFIC_INFO_TAG;
    // Uses the enum order: parts up to ES_ESDS_ES_BODY, including ES_ESDS_VERSION_FLAGS, use the
    // ES_Descriptor fields, and the next two use the DecoderConfigDescriptor. Everything after
    // uses the defaults above.
    if (part <= ES_ESDS_ES_BODY) {
        tag = e.es_tag;
        size = e.es_size;
        expected = ES_ESDS_ES_DESCR_TAG;
    } else if (part <= ES_ESDS_DCD_BODY) {
        tag = e.dcd_tag;
        size = e.dcd_size;
        expected = ES_ESDS_DECODER_CONFIG_DESCR_TAG;
    }
    // snprintf truncates a message longer than 159 characters rather than overflowing.
    char text[160];
    switch (e.status) {
    case ES_ESDS_OK:
        return {};
    case ES_ESDS_CUT:
        if (part == ES_ESDS_VERSION_FLAGS) {
            return "the payload ends inside version and flags";
        }
        if (part == ES_ESDS_ES_BODY || part == ES_ESDS_DCD_BODY) {
            std::snprintf(text, sizeof text, "the %s ends inside its fields", name);
        } else {
            std::snprintf(text, sizeof text, "the %s ends before its %s", parent, name);
        }
        return text;
    case ES_ESDS_OVERRUN:
        std::snprintf(text, sizeof text, "the %s declares %u bytes, more than the %llu left in the %s", name, size,
                      static_cast<unsigned long long>(e.parent_left), parent);
        return text;
    case ES_ESDS_WRONG_TAG:
        std::snprintf(text, sizeof text, "tag 0x%02x stands where the %s (tag 0x%02x) belongs", tag, name, expected);
        return text;
    // Reached only for ES_ESDS_LONG_SIZE among the statuses parse sets.
    default:
        std::snprintf(text, sizeof text, "the size of the %s runs past four bytes", name);
        return text;
    }
}
