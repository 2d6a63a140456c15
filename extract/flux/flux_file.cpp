// Shared bounds of the flux sources: see flux_file.h.
#include "extract/flux/flux_file.h"

const char* const flux_bad_format = "Disk image has bad format";
