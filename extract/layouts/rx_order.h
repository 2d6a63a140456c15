// The DEC RX01 and RX02 floppy disks: 77 tracks of 26 sectors (ids 1 to
// 26), 128 bytes a sector on the RX01, 256 on the RX02 in double density
// (256256 and 512512 bytes).
//
// RT-11's drivers number the disk's sectors logically, from track 1: a
// logical sector L lies on track L / 26 + 1 (the 26 sectors of track 0
// coming last, after track 76), 2:1 interleaved within the track (logical
// sectors 0 to 12 on the even physical positions 0, 2, ... 24, 13 to 25 on
// the odd ones) and skewed by 6 sectors from one track to the next:
//
//     position = (2 (L % 26) + (L % 26 >= 13)) % 26
//     sector id = 1 + (position + 6 (L / 26)) % 26
//
// An image in logical order holds logical sector L at L times the sector
// size (RT-11's block n at 512 n); an image in physical order holds track
// t's sector s at (26 t + s - 1) times the sector size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr int rx_tracks = 77;
constexpr int rx_sectors_per_track = 26;
constexpr int rx_sectors = rx_tracks * rx_sectors_per_track;  // 2002
constexpr std::size_t rx01_image_bytes = rx_sectors * 128;    // 256256
constexpr std::size_t rx02_image_bytes = rx_sectors * 256;    // 512512

struct RxPlace {
    int track;   // 0 to 76
    int sector;  // its id, 1 to 26
};

// Where logical sector L (0 to 2001) lies on the disk.
RxPlace rx_physical_place(int logical);

// The line printed when the story is copied from a damaged sector.
using RxSectorWarning = std::string (*)(int track, int sector);

// Lays the sector tracks (cylinder 0 to 76, head 0, sectors by their ids)
// out in logical order: 2002 sectors of sector_bytes.  Of several copies
// of one id the first good one is taken, else the first; a sector not good
// or not there is a damage stretch.
void lay_out_rx_logical(const std::vector<SectorTrack>& tracks, std::size_t sector_bytes, RxSectorWarning warning,
                        ConvertOutput& out);
