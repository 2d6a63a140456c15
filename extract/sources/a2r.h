// Applesauce flux captures (.a2r), versions 2 and 3: "A2R2" or "A2R3",
// FF 0A 0D 0A, then chunks of a four-letter name and a 32-bit length.
// INFO holds the creator and the disk type (1 5.25-inch, 2 3.5-inch).
// A2R 2 keeps its captures in STRM: per capture the location (the quarter
// track of a 5.25-inch disk, cylinder * 2 + side of a 3.5-inch one), the
// type (1 timing, 2 bits, 3 timing of several turns), the data length, the
// estimated loop point (the length of one turn in ticks) and the data;
// location FF ends the list.  A2R 3 keeps them in RWCP: version, tick
// length in picoseconds, 11 reserved bytes, then per capture 'C', type,
// location (16 bits), the number of index marks and their times in ticks
// from the start, the data length and the data; 'X' ends the list.  Flux
// data are tick counts between transitions, 125 ns each in A2R 2; a byte
// of 255 adds 255 to the next.
#pragma once

#include "extract/flux/flux_file.h"

Failure read_a2r(const std::uint8_t* data, std::size_t size, SourceTracks& out);
