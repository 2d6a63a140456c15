// The ADF image the Amiga reader takes: a double-density 3.5-inch disk of
// 80 cylinders, 2 heads, 11 sectors of 512 bytes a track (901120 bytes),
// block (cylinder * 2 + head) * 11 + sector.  Amiga sectors are numbered
// from 0.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/codecs/amiga_mfm.h"  // amiga_sector_bytes
#include "extract/media/tracks.h"

constexpr int amiga_cylinders = 80;
constexpr int amiga_heads = 2;
constexpr int amiga_sectors_per_track = 11;
constexpr std::size_t amiga_adf_bytes =
    std::size_t{amiga_cylinders} * amiga_heads * amiga_sectors_per_track * amiga_sector_bytes;  // 901120

// The line printed when the story is copied from a damaged sector.
using AmigaSectorWarning = std::string (*)(int cylinder, int head, int sector);

// Lays sector tracks out by their places (a place given twice keeps the
// first; places off the disk are passed over) and their sectors by id (0 to
// 10; of several copies of one id the first good one, else the first).  A
// sector that is not there or not good is a damage stretch; a sector's data
// is used where it has 512 bytes.
void lay_out_adf(const std::vector<SectorTrack>& tracks, AmigaSectorWarning warning, ConvertOutput& out);
