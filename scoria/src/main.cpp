/*
 * Program entry point: runs the box dump with the command-line arguments, writing the dump to
 * standard output.
 */
#include "scoria.h"

int main(int argc, char** argv)
{
    // The exit status is scoria_main's return value: 1 for a usage error, or 65 when a box runs
    // past the end of the file.
    return scoria_main(argc, argv, stdout);
}
