// The TI-99/4A's disks in the controller's logical sector order (the V9T9
// sector dump the TI file system is read from): 256-byte sectors with ids
// from 0, 9 a track in single density, 16 or 18 in double; sector n of the
// disk is side 0's track n / spt while n < tracks * spt, and then side 1's,
// whose tracks the controller numbers from the hub out (its first sector
// is track 39's, of 40).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr std::size_t ti_sector_bytes = 256;

// The line printed when the story is copied from a damaged sector.
using TiSectorWarning = std::string (*)(int cylinder, int head, int sector);

// The logical index of track (cylinder, head) on a disk of `cylinders`
// tracks a side.
inline int ti_logical_track(int cylinder, int head, int cylinders)
{
    return head == 0 ? cylinder : 2 * cylinders - 1 - cylinder;
}

// Lays the tracks (cylinder 0 to cylinders - 1, head 0 to sides - 1, ids 0
// to spt - 1) out as the V9T9 image of cylinders * sides * spt sectors.
// Of several copies of one id the first good one is taken, else the first;
// a sector not good or not there is a damage stretch.
void lay_out_ti_sectors(const std::vector<SectorTrack>& tracks, int cylinders, int sides, int spt,
                        TiSectorWarning warning, ConvertOutput& out);
