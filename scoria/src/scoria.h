// Entry of the box dump program: command line, banner, help text and the
// driver that dumps every top-level box the file stream delivers.
#pragma once

#include <cstdio>

// Runs the program with its arguments; returns the exit status. The dump
// goes to out (standard output in the program); messages of failed checks
// go to standard output and standard error as everywhere else.
int scoria_main(int argc, char** argv, FILE* out);

// Dumps the file at path in the XML (is_xml) or mixed syntax to out,
// header and footer included; show_offsets adds each box's file offset and
// header size to its opening tag. Returns 0, the error that ended the dump,
// or k_scoria_damaged_input (65) when a box runs past the end of the file.
int scoria_dump_file(const char* path, bool is_xml, FILE* out, bool show_offsets = false);
