// Apple II two-side games: a sector image for side 1, a nibble image for side 2.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void convert_nib_image() { fatal("Apple II nibble images are not supported yet"); }

void extract_apple_dsk_nib() { fatal("Apple II nibble images are not supported yet"); }
