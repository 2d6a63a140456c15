// The flux tracks of a WOZ 2.1 file.  Besides its bit tracks (TMAP), a
// WOZ 2.1 file may keep tracks as flux: its FLUX chunk maps the 160
// quarter tracks to entries of the TRKS chunk (FF for none), as TMAP does,
// and such an entry (starting block, block count, and for flux the number
// of bytes) holds one turn of flux bytes as A2R's: 125 ns ticks between
// transitions, a byte of 255 adding 255 to the next.
#pragma once

#include "extract/flux/flux_file.h"

// Every flux track once, at the first quarter track that names it (a whole
// track where one does); none when the file has no FLUX chunk.
Failure read_woz_flux(const std::uint8_t* data, std::size_t size, SourceTracks& out);
