// Amstrad CPC DSK images of any shape, for the tests: more than 40 tracks,
// two sides, unformatted tracks, odd sector sizes, in the standard ("MV -
// CPCEMU Disk-File") or the extended ("EXTENDED CPC DSK File") format.
//
// Both start with a 256-byte disk information block (signature, creator at
// 0x22, tracks at 0x30, sides at 0x31); the tracks follow in the order track
// 0 side 0, track 0 side 1, track 1 side 0, ...  A standard image gives one
// track size (a 16-bit word at 0x32) for all tracks and stores every sector
// in 128 << N bytes of its track's size code N; an extended image gives a
// table of track sizes in units of 256 bytes from 0x34 (0: the track is not
// formatted and not stored) and stores each sector in the length given in
// its sector information entry.  A track is a 256-byte track information
// block ("Track-Info\r\n", track 0x10, side 0x11, size code 0x14, sector
// count 0x15, gap 0x16, filler 0x17, from 0x18 8 bytes a sector: C, H, R, N,
// ST1, ST2, data length) and the sectors' data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "support/files.h"

struct DskSector {
    std::uint8_t c = 0, h = 0, r = 0xC1, n = 2, st1 = 0, st2 = 0;
    Bytes data;  // extended: stored as is, its size in the entry
};

struct DskTrack {
    bool formatted = true;  // extended only: false stores nothing (size 0)
    std::uint8_t track = 0, side = 0, size_code = 2, gap = 0x4E, filler = 0xE5;
    std::vector<DskSector> sectors;
};

struct DskDisk {
    bool extended = true;
    int tracks = 40;
    int sides = 1;
    std::vector<DskTrack> track_list;  // tracks * sides, in file order
};

Bytes write_dsk(const DskDisk& disk);

// A disk whose side 0 tracks 0 to 39 hold the raw CPC disk (40 tracks x 9 x
// 512 bytes, logical order) with IDs first_id + sector, stored in slot order
// `slots`; further tracks and side 1 hold 9 sectors of filler bytes.
DskDisk cpc_disk_of(const Bytes& raw, bool extended, int tracks, int sides,
                    std::uint8_t first_id = 0xC1,
                    const std::array<int, 9>& slots = {0, 1, 2, 3, 4, 5, 6, 7, 8});
// The index of track t, side s in track_list.
inline std::size_t dsk_track_index(const DskDisk& d, int t, int s)
{
    return static_cast<std::size_t>(t * d.sides + s);
}
