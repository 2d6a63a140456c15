// The 1541's zones and the D64 image they make.
//
// A 1541 disk turns at one speed and writes its outer tracks at a higher
// bit rate, so the outer tracks hold more sectors: tracks 1 to 17 hold 21
// sectors of 256 bytes, 18 to 24 hold 19, 25 to 30 hold 18 and 31 to 35
// (and the 36 to 40 some drives reach) hold 17.  A D64 image is the
// sectors track after track from track 1 sector 0: 683 sectors (174848
// bytes) for 35 tracks, 768 for 40.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

struct C64Zone {
    int first_track;
    int last_track;
    int sectors;
};

constexpr C64Zone c64_zones[] = {{1, 17, 21}, {18, 24, 19}, {25, 30, 18}, {31, 40, 17}};

constexpr std::size_t c64_sector_bytes = 256;
constexpr int c64_tracks = 35;
constexpr std::size_t c64_d64_bytes = 174848;  // 35 tracks

// Sectors on track t of a 35-track 1541 disk: 21, 19, 18 or 17 by zone, 0
// for a track that is not on the disk.
int c64_sectors_in_track(int t);

// The same for the 40 tracks some disks are formatted to.
int c64_sectors_in_track_40(int t);

// Index in the D64 image of sector 0 of track t (1 to 41): the sectors of
// the tracks before it.
std::size_t d64_first_sector(int t);

// The line printed when the story is copied from a damaged sector: s is
// the sector the track gave for that number, null when it gave none.
using C64SectorWarning = std::string (*)(int track, int sector, const Sector* s);

// Lays tracks 1 to 35 (tracks[t - 1] is track t; each sector's id its
// number, at most one sector of an id) out as the 35-track D64 image: the
// data of every sector that has any (zeros otherwise), a damage stretch for
// every sector not good.  Returns the number of sectors the tracks gave.
std::size_t lay_out_d64(const std::vector<SectorTrack>& tracks, C64SectorWarning warning, ConvertOutput& out);
