#include "vxpi_common.h"

#include "util.h"

// The library's refusals and warnings are findings of the run: one line each
// on standard output through the findings path, like its compliance report.
void vxpi_fatal(const char* msg, const char* src, int /*line*/)
{
    report_printf("ERROR: %s (%s)\n", msg, src);
}

void vxpi_warning(const char* msg)
{
    report_printf("WARNING: %s\n", msg);
}
