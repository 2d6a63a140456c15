// The Commodore 1541's group code, from a bit track to sectors: the codec
// of every source of 1541 disks (G64 today).
//
// Each block starts after a SYNC, a run of ten or more 1 bits, at the
// first 0 bit.  A block is GCR-coded: every four bits of data become five
// bits on the disk.  The 1541 writes, for each sector,
//   SYNC, a header block: 0x08, checksum, sector, track, ID2, ID1, 0x0F, 0x0F
//         (8 bytes, 10 on the disk); the checksum is the EOR of the four
//         bytes that follow it;
//   a gap, SYNC, a data block: 0x07, the 256 bytes of the sector, their EOR,
//         two off bytes (260 bytes, 325 on the disk);
//   a tail gap.
// The drive reads a sector by finding its header and then taking the block
// after the next SYNC as its data; the codec does the same.  A track is a
// circle: the last bit is followed by the first.
//
// The disk ID in the headers is not compared with that of track 18 (the
// 1541's error 29): a copy writes the ID of its own format, and the sector
// data is what the story needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/media/tracks.h"

// Decodes the sectors of track `track_number` (1 to 42) from a bit track
// whose cells fill whole bytes (bit_count / 8 bytes are read).  out.sectors
// gets one Sector per header found for a number below sector_count, the
// best copy of each (good, then data_error: the data block's check failed,
// then header_error: the header's checksum failed, then missing: no data
// block after the header; data zero), each with its 256 data bytes.
void read_commodore_track(const BitCells& track, int track_number, int sector_count, SectorTrack& out);

// The 1541's 4-to-5 code, read backwards: for each 5-bit code the nibble,
// or 0xFF for the 16 codes the drive never writes.
std::uint8_t commodore_gcr_nibble(unsigned code);
