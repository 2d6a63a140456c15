// Commodore 64 disk images.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void extract_c64(int) { fatal("Commodore 64 images are not supported yet"); }
