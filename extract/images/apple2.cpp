// Apple II sector images and the dispatcher over the three Apple II layouts.
#include "extract/core/core.h"
#include "extract/images/readers.h"

const char* interleave_scheme;

void reset_apple_state() { interleave_scheme = nullptr; }

std::int32_t interleave_offset(std::int32_t n) { return n * 256; }

void extract_apple_dsk() { fatal("Apple II images are not supported yet"); }

void extract_apple(int) { fatal("Apple II images are not supported yet"); }
