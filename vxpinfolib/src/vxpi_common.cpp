#include "vxpi_common.h"

#include <cstdio>

#include "util.h"

void vxpi_fatal(const char* msg, const char* src, int line)
{
    report_eprintf("\n\nFATAL ERROR:  %s\n\nError occurred in:\n%s (line %d)\n\n", msg, src, line);
}

void vxpi_warning(const char* msg)
{
    report_eprintf("\nWARNING:  %s\n", msg);
}
