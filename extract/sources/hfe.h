// HxC floppy emulator files (.hfe), versions 1 ("HXCPICFE") and 3
// ("HXCHFEV3"): a 512-byte header (revision, number of tracks and sides,
// track encoding, bit rate in kbit/s, rpm, interface mode, the block of the
// track list), a track list of each track's block and length in bytes,
// and the tracks, each in 512-byte blocks of 256 bytes of side 0 and then
// 256 of side 1.  A track is its cells, the first in the low bit of each
// byte, at twice the bit rate.  Version 3 puts opcodes among the bytes
// (bytes whose first four cells are set): NOP, SETINDEX, SETBITRATE and
// a byte, SKIPBITS and a count then a byte of which only the cells after
// that count belong to the track, RAND (a byte of weak cells).
#pragma once

#include "extract/flux/flux_file.h"

// The cells of every track and side, one bit track each.
Failure read_hfe(const std::uint8_t* data, std::size_t size, SourceTracks& out);
