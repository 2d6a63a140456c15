// The Amiga's own track format: bit cells to sectors.
//
// A track is 11 sectors of 512 bytes (22 on a high-density disk), written
// in one go after a gap.  Each sector: two bytes of 00 (cells AAAA AAAA),
// two sync words 4489 4489 (A1 with a clock left out), then in MFM, every
// long word split into its odd bits and its even bits:
//   info      (1 long: format 0xFF, track = cylinder * 2 + head, sector,
//              sectors before the gap), odd half then even half;
//   label     (4 longs), the odd halves of all four, then the even ones;
//   header checksum, data checksum (1 long each, odd then even);
//   data      (128 longs), the odd halves of all, then the even ones.
// A checksum is the exclusive or of the coded long words it covers (info
// and label; the data), masked to the data cells (0x55555555).
#pragma once

#include "extract/media/tracks.h"

constexpr int amiga_sectors_dd = 11;
constexpr std::size_t amiga_sector_bytes = 512;

// The sectors found in the cells, each once as the IBM decoder keeps them
// (first copy with both checksums right, else the first sound header).
// A sector's cylinder and head are those of its info word.
SectorTrack decode_amiga_mfm(const BitTrack& bits);
