// Fragment reader over one stream of a Smooth Streaming presentation at one
// bit rate: fetches the stream's fragments one after another through a
// server object into files of the output folder and reads each with a file
// stream, so that its reader sees one continuous sequence of "moof"/"mdat"
// boxes. Smooth Streaming fragments have no initialization segment: the
// sample entry comes from the client manifest.
#pragma once

#include "fragment_stream.h"
#include "streaming_server.h"

#include <cstdint>
#include <string>

// Creates the stream of the StreamIndex whose key (Name, else Type) is
// stream_name, at bit rate `bitrate`, over its own reader of the client
// manifest at manifest_path. Fragments are fetched through server into
// output_folder (used as given, or none). On failure *reader is null.
int piff_stream_new(fragment_reader_t** reader, const char* stream_name, uint32_t bitrate,
                    const char* manifest_path, http_server* server, const char* output_folder);

int piff_stream_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time);

// Path of a fetched fragment: the folder text followed by
// "<name>_<bitrate>_segment_<n>.m4s" (fragments read in order) or
// "<name>_<bitrate>segment_<n>.m4s" (a fragment fetched by a seek). The
// stream name is made safe as one file name first, so no manifest Name can
// reach another folder. Empty when the path would exceed 254 characters.
std::string piff_stream_file_name(const char* output_folder, const char* stream_name, uint32_t bitrate,
                                  uint32_t number, bool by_seek);
