// Path helpers of the HLS validator: the folder of a playlist (to resolve
// relative URIs) and the base name of a playlist or segment (to name the
// output files).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Index of the last occurrence of c in text, searching from the
// second-to-last character towards the start; -1 when there is none.
int32_t hls_find_last_char(std::string_view text, char c);

// The folder of a path, its last separator ('/' or '\\') included; the whole
// path when it ends in a separator; empty when the path names no folder.
void hls_path_dir(std::string_view path, std::string* folder);

// The name between the last separator and the last dot (or, when the path
// has no separator after its first character, the path up to the last dot).
// Returns 0, or -1 when the path holds no dot.
int32_t hls_path_base_name(std::string_view path, std::string* name);

// hls_path_base_name made safe as one file name inside the output folder:
// separators and ".." of a name taken from a URI such as "../../x" or
// "/abs/y.ts" are replaced, so output files never leave the folder.
// Returns 0, or -1 when the path holds no dot.
int32_t hls_output_base_name(std::string_view path, std::string* name);
