// Apple II games spread over four or five sides.
#include "extract/core/core.h"
#include "extract/images/readers.h"

void extract_apple_multi_disk(int) { fatal("Apple II multi-side games are not supported yet"); }
