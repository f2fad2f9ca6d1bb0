#include "vxpi_common.h"

#include <cstdio>

void vxpi_fatal(const char* msg, const char* src, int line)
{
    std::fprintf(stderr, "\n\nFATAL ERROR:  %s\n\nError occurred in:\n%s (line %d)\n\n", msg, src, line);
}

void vxpi_warning(const char* msg)
{
    std::fprintf(stderr, "\nWARNING:  %s\n", msg);
}
