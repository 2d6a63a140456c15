// Oric disk images.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void extract_oric(int) { fatal("Oric images are not supported yet"); }
