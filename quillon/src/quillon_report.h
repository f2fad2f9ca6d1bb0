// Reports of the validator: the movie, each track with its sample entries,
// and the top-level boxes of a local file (progressive download, base
// location, metadata, ID3v2 tags).
#pragma once

#include "movie.h"

#include <cstdint>
#include <string>

struct report_stream;

// "Movie Info" block; returns a failing get_movie_info result.
int movie_report(movie_t* movie);

// Track lines and sample entries of stream i at bit rate b. On return
// *info holds the stream information, its codec replaced by the original
// format of protected entries; *skip_stream is set for codecs that are not
// validated at all ("H263", "cvid", "raw ").
// The stream name goes to *name when it is given; what the stream is
// (handler, codec, track_ID, language, audio and video fields, protection)
// goes to the report entry when one is given. When a sample description
// cannot be read, its result is returned and its index (from 1) goes to
// *unreadable_entry when that is given.
int track_report(movie_t* movie, uint32_t i, uint32_t bitrate, mp4d_stream_info_t* info, bool* skip_stream,
                 movie_string_t* name = nullptr, report_stream* entry = nullptr,
                 uint32_t* unreadable_entry = nullptr);

// The RFC 6381 codec string of a sample entry whose (original) coding name
// is format, where its configuration box gives it cheaply: "avc1.PPCCLL",
// "hvc1.P.C.TL.B...", "mp4a.40.N", "ec-3", "ac-3", "ac-4.VV.PP.MM"; empty
// otherwise.
std::string codec_string(const unsigned char format[4], const mp4d_sampleentry_t& entry);

// "%s (scheme: '%s')" or "<none>", level 1, no newline.
void print_descriptor(const char* scheme, const char* value);

int handle_metadata(mp4d_demuxer_t demuxer);
int pdin_report(mp4d_demuxer_t demuxer, const char* pdin_rates);
int bloc_report(mp4d_demuxer_t demuxer);
int moov_report(mp4d_demuxer_t demuxer, const char* item_file_name, const char* output_folder);
