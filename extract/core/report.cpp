// The core's warning reporter: a line on standard error, and the run goes on.
#include <cstdio>

#include "extract/core/core.h"

void report_warning(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}
