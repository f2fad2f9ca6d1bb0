// Reader of Smooth Streaming client manifests (the XML document whose root
// is "SmoothStreamingMedia"): the presentation's time scale and duration,
// its streams ("StreamIndex") with their quality levels ("QualityLevel"),
// stream descriptions and sample entries built from the manifest attributes
// alone (the codec configuration is the hexadecimal CodecPrivateData), the
// protection header, and the URL of each fragment ("c" chunk) built from
// the stream's Url pattern.
//
// Every operation returns 0 on success and 1 on failure, with the failure
// reported in the check convention; 2 means that no further fragment or
// quality level exists. A stream's key is its Name attribute, or its Type
// when it has no Name.
#pragma once

#include "mp4d_demux.h"

#include <cstdint>
#include <memory>

// A text allocated for the caller (a stream name or a fragment URL).
typedef std::unique_ptr<char[]> manifest_string_t;

struct manifest_reader_t;

// Parses the client manifest at path (the text is kept and names the
// manifest in every message). On failure *reader is null.
int manifest_reader_new(manifest_reader_t** reader, const char* path);
// Frees the configuration blocks, the tree and the current-stream text.
int manifest_reader_destroy(manifest_reader_t* r);

// Time scale (10000000 without a TimeScale attribute; kept by the reader
// for the streams that have none), duration and stream count.
int manifest_reader_get_movie_info(manifest_reader_t* r, mp4d_movie_info_t* info);

// The stream_index-th StreamIndex at the quality level of that bit rate
// (bit rate 0: the first quality level); *stream_name gets the stream key.
int manifest_reader_get_stream_info(manifest_reader_t* r, uint32_t stream_index, uint32_t bitrate,
                                    mp4d_stream_info_t* info, manifest_string_t* stream_name);

// The key (Name, else Type) of the stream_index-th StreamIndex, as written;
// 2, without a message, when there is no such stream or it has no key.
int manifest_reader_get_stream_key(manifest_reader_t* r, uint32_t stream_index, manifest_string_t* key);

// The one sample entry (index 1) of a stream at a bit rate. Its
// configuration bytes stay valid as long as the reader.
int manifest_reader_get_sampleentry(manifest_reader_t* r, uint32_t stream_index, uint32_t bitrate,
                                    uint32_t sample_description_index, mp4d_sampleentry_t* entry);

// System ID and protection header texts (pointing into the document);
// both null when the manifest has no Protection element.
int manifest_reader_get_protected_info(manifest_reader_t* r, const char** system_id, const char** header);

// Bit rate of the quality_index-th QualityLevel of a stream; 2 when the
// index is not below the stream's QualityLevels count.
int manifest_reader_get_bitrate(manifest_reader_t* r, uint32_t stream_index, uint32_t quality_index,
                                uint32_t* bitrate);
int manifest_reader_get_current_bitrate(manifest_reader_t* r, uint32_t* bitrate);

// Chooses the stream (by key) and bit rate whose fragments the lookups
// below address; the fragment counter keeps its value.
int manifest_reader_set_active_stream(manifest_reader_t* r, const char* stream_key, uint32_t bitrate);

// URL of the fragment at the counter, which then moves on; 2 after the
// last fragment.
int manifest_reader_segment_next(manifest_reader_t* r, manifest_string_t* url);

// The fragment holding media time `time`: its start time, URL and index;
// segment_next continues after it. 2 when no fragment holds the time.
int manifest_reader_segment_seek(manifest_reader_t* r, uint64_t time, uint64_t* start_time, manifest_string_t* url,
                                 uint32_t* fragment_index);

// Builds a fragment URL from a Url pattern: "{bitrate}"/"{Bitrate}" and
// "{start time}"/"{start_time}" are replaced by the numbers in decimal.
int manifest_reader_build_url(const char* pattern, uint32_t bitrate, uint64_t start_time, manifest_string_t* url);

// Decodes CodecPrivateData text (pairs of hex digits, an odd last
// character ignored) into out (size strlen(text) / 2); path and
// stream_index name the stream in the message of a non-hex character.
int manifest_reader_decode_hex(const char* path, uint32_t stream_index, const char* text, unsigned char* out);
