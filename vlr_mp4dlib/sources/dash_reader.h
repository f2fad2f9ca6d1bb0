// Reader of MPEG-DASH Media Presentation Descriptions (ISO/IEC 23009-1):
// the presentation attributes, the adaptation sets and representations of
// the first period, and the URLs (with byte ranges) of a representation's
// initialization, index and media segments, taken from a SegmentTemplate,
// a SegmentList or the representation's BaseURL with its SegmentBase.
// URLs are handed out as the MPD gives or builds them, unresolved.
//
// Every operation returns 0 on success and 1 on failure, with the failure
// reported in the check convention; 2 means that no further segment exists.
// Texts of the information records point into the reader's document and
// live as long as the reader; dash_string_t texts belong to the caller.
#pragma once

#include "streaming_schemes.h"

#include <cstdint>
#include <memory>

// A text allocated for the caller (a URL or a byte range "first-last").
typedef std::unique_ptr<char[]> dash_string_t;

struct dash_reader_t;

// The presentation (dash_reader_get_info). Texts are null when absent.
struct dash_mpd_info_t {
    const char* type;  // "static" when absent
    const char* availabilityStartTime;
    const char* availabilityEndTime;
    const char* minimumUpdatePeriod;
    uint32_t num_base_urls;
    const char* const* base_urls;  // the MPD-level BaseURL texts, valid until the next call
    uint32_t num_adaptation_sets;  // in the first period
};

// One AdaptationSet of the first period. Texts are null when absent.
struct dash_adaptation_set_info_t {
    const char* mimeType;
    const char* codecs;
    const char* lang;
    const char* role_scheme;  // first Role child
    const char* role_value;
    const char* accessibility_scheme;  // first Accessibility child
    const char* accessibility_value;
    uint32_t num_representations;
    const char* subsegmentAlignment;
    const char* subsegmentStartsWithSAP;
};

// One Representation; attributes the adaptation set may carry instead are
// taken from it when the representation has none. Texts are null when
// absent.
struct dash_representation_info_t {
    const char* id;
    const char* dependencyId;
    const char* mimeType;
    const char* codecs;
    uint32_t bandwidth;
    const char* audioSamplingRate;
    const char* channel_config_scheme;  // first AudioChannelConfiguration
    const char* channel_config_value;
    // From SupplementalProperty descriptors whose scheme is exactly
    // SCHEME_EC3_EXTENSION_TYPE or SCHEME_EC3_COMPLEXITY_INDEX: the first
    // property of the representation (else of the adaptation set), then the
    // representation's second. With no property at either level all four
    // are null; otherwise pairs no property fills keep the caller's values.
    const char* ext_type_scheme;
    const char* ext_type_value;
    const char* complexity_scheme;
    const char* complexity_value;
    uint32_t width;  // 0 when absent
    uint32_t height;
    const char* sar;
    const char* frameRate;
};

// Parses the MPD; its root element must be "MPD".
int dash_reader_new(dash_reader_t** reader, const char* filename);
void dash_reader_destroy(dash_reader_t* r);

int dash_reader_get_info(dash_reader_t* r, dash_mpd_info_t* p_info);
int dash_reader_get_adaptation_set_info(dash_reader_t* r, uint32_t as_index, dash_adaptation_set_info_t* p_info);
int dash_reader_get_representation_info(dash_reader_t* r, uint32_t as_index, uint32_t rep_index,
                                        dash_representation_info_t* p_info);

// Makes the representation with that id in the as_index-th adaptation set
// the active one, its segments counted from the start again.
int dash_reader_set_active_representation(dash_reader_t* r, uint32_t as_index, const char* rep_id);

// Initialization segment of a representation addressed through its BaseURL
// (with SegmentBase): URL and byte range, each null when there is none.
// Representations with a SegmentTemplate or a SegmentList give no URL:
// their initialization segment is the first of dash_reader_segment_next.
int dash_reader_get_init_segment(dash_reader_t* r, dash_string_t* url, dash_string_t* range);

// Index segment of a representation whose SegmentBase has an indexRange:
// the BaseURL and that range; otherwise no URL.
int dash_reader_get_index_segment(dash_reader_t* r, dash_string_t* url, dash_string_t* range);

// URL of the next segment of the active representation (the template's
// initialization segment first); 2 when there is none. The range is set
// for SegmentList segments only (to the listed range, or null) and left
// untouched otherwise.
int dash_reader_segment_next(dash_reader_t* r, dash_string_t* url, dash_string_t* range);

// The segment holding media time `time` (in the representation's time
// scale): its start time, URL and segment index; segment_next continues
// after it. Range as for dash_reader_segment_next.
int dash_reader_segment_seek(dash_reader_t* r, uint64_t time, uint64_t* out_time, dash_string_t* url,
                             dash_string_t* range, uint64_t* segment_index);

// Builds a URL from a SegmentTemplate text: "$$", "$RepresentationID$",
// and "$Bandwidth$", "$Number$", "$Time$" with an optional zero-padded
// width written "$%05dNumber$" or "$Number%05d$". A null value (Number or
// Time of an initialization template) cannot be substituted. path names
// the MPD in messages.
int dash_reader_substitute(const char* path, const char* tmpl, const char* rep_id, const char* bandwidth,
                           const char* number, const char* time, dash_string_t* url);
