// Commodore Amiga ADF images.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void extract_amiga() { fatal("Amiga images are not supported yet"); }
