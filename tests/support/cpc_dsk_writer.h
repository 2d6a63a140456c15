// Amstrad CPC DSK disk images and CP/M directories for the tests.
//
// A DSK image starts with a 256-byte disk information block: the signature
// "MV - CPCEMU Disk-File\r\nDisk-Info\r\n" (standard) or
// "EXTENDED CPC DSK File\r\nDisk-Info\r\n" (extended), the creator's name,
// the number of tracks (byte 0x30) and sides (0x31), then the size of every
// track: one little-endian word at 0x32 (standard) or one byte per track,
// in units of 256, from 0x34 (extended).  Each track follows as a 256-byte
// track information block, "Track-Info\r\n", track and side numbers at 0x10
// and 0x11, sector size code N at 0x14, sector count 0x15, gap 0x16, filler
// 0x17 and from 0x18 the sector information list, 8 bytes a sector in the
// order the sectors are stored: C, H, R (the sector's ID), N, ST1, ST2 and
// (extended) the data length; the sectors' data comes after the block in
// the same order.
//
// The CPC's own formats: 40 tracks of 9 sectors of 512 bytes, IDs 0xC1 to
// 0xC9 (data format, directory at track 0) or 0x41 to 0x49 (system format,
// two reserved tracks, directory at track 2).  The file system is CP/M 2.2
// with 1 KB blocks and 64 directory entries in blocks 0 and 1.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/files.h"

constexpr std::size_t cpc_tracks = 40;
constexpr std::size_t cpc_sectors = 9;
constexpr std::size_t cpc_sector_bytes = 512;
// The disk's sectors in their logical order, track by track: what a raw
// image (as cpmtools writes one) holds.
constexpr std::size_t cpc_raw_size = cpc_tracks * cpc_sectors * cpc_sector_bytes;  // 184320

struct CpcDskLayout {
    bool extended = true;
    std::uint8_t first_id = 0xC1;  // ID of a track's first sector
    // slot_order[p]: which sector of the track (0 = first) is stored in
    // slot p; the same for every track.
    std::array<int, cpc_sectors> slot_order{0, 1, 2, 3, 4, 5, 6, 7, 8};
};

// Wraps a raw image (cpc_raw_size bytes, logical order) into a DSK image.
Bytes make_cpc_dsk(const Bytes& raw, const CpcDskLayout& layout = {});
// Overwrites the ID recorded for slot p of track t.
void set_cpc_sector_id(Bytes& dsk, std::size_t track, std::size_t slot, std::uint8_t id);

// One 32-byte CP/M 2.2 directory entry.
struct CpmEntry {
    std::uint8_t user = 0;
    std::string name = "STORY";  // up to 8 characters, padded with spaces
    std::string extension = "DAT";
    std::uint8_t extent = 0;
    std::uint8_t record_count = 0;
    std::vector<std::uint8_t> blocks;  // up to 16
};
std::array<std::uint8_t, 32> cpm_entry_bytes(const CpmEntry& entry);

// A raw CPC disk with an empty directory (0xE5 everywhere, as formatted) at
// logical sector `directory_sector` (18 or 0).
struct CpmDisk {
    Bytes raw;
    std::size_t directory_sector;
};
CpmDisk make_cpm_disk(std::size_t directory_sector);
// Writes directory entry e (0 to 63).
void put_cpm_entry(CpmDisk& disk, std::size_t e, const CpmEntry& entry);
// Writes data into block b and the blocks after it.
void put_cpm_blocks(CpmDisk& disk, std::size_t block, const Bytes& data);
// Stores a file in consecutive blocks from first_block, with entries from
// directory entry first_entry on, one per 16 KB extent.
void put_cpm_file(CpmDisk& disk, std::size_t first_entry, std::size_t first_block,
                  const Bytes& data, const std::string& name = "STORY",
                  const std::string& extension = "DAT");
