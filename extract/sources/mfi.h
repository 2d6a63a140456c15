// MAME floppy images (.mfi).  A header of the signature ("MESSFLOPPYIMAGE"
// for the first version, "MAMEFLOPPYIMAGE" for the second, each with a
// zero byte), the cylinder count (its top two bits the track step: 0 whole,
// 1 half, 2 quarter tracks), the head count, the form factor and the
// variant (four letters each, "525 " and "DSDD"); then per track, cylinder
// by cylinder and head by head, the offset, the compressed and the plain
// size of its data and the write splice.  A track's data are zlib-packed
// 32-bit little-endian words: the top four bits a type, the rest a time in
// 200 000 000ths of a turn since the word before.  In the second version
// type 0 is a flux transition, 1 and 2 begin a stretch without flux or of
// damage, 3 ends it; in the first, 0 and 1 are the two magnetic levels (a
// transition where they change), 2 and 3 begin a stretch without flux and
// of damage.
#pragma once

#include "extract/flux/flux_file.h"

// Each track's flux, the turn read twice (so that a sector over the index
// is whole once).  A turn lasts 200 ms, 166.7 ms for a high-density
// 5.25-inch disk.
Failure read_mfi(const std::uint8_t* data, std::size_t size, SourceTracks& out);
