// Atari 800 disk images.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void extract_atari(int) { fatal("Atari 800 images are not supported yet"); }
