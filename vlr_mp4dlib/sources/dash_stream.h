// Fragment reader over one representation of an MPEG-DASH presentation:
// fetches the representation's segments one after another through a server
// object into files of the output folder and reads each with a file stream,
// so that its reader sees one continuous sequence of top-level boxes.
#pragma once

#include "fragment_stream.h"
#include "streaming_server.h"

#include <cstdint>
#include <string>

// Creates the stream of representation rep_id in adaptation set as_index of
// the MPD at mpd_path. Segments are fetched through server into
// output_folder (used as given, or none). On failure *reader is null.
int dash_stream_new(fragment_reader_t** reader, uint32_t as_index, const char* rep_id, const char* mpd_path,
                    http_server* server, const char* output_folder);

int dash_stream_seek(fragment_reader_t* reader, uint32_t track_id, uint64_t time, uint64_t* found_time);

// Path of a fetched file: the folder text followed by
// "<as_index>_<rep_id>_index.m4s" (segment < 0) or
// "<as_index>_<rep_id>_segment_<segment>.m4s". The representation id is made
// safe as one file name first, so no MPD text can name another folder.
// Empty when the path would exceed 254 characters.
std::string dash_stream_file_name(const char* output_folder, uint32_t as_index, const char* rep_id,
                                  int64_t segment);
