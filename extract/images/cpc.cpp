// Amstrad CPC disk images.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void reset_cpc_state() {}

void extract_cpc(int) { fatal("Amstrad CPC images are not supported yet"); }
