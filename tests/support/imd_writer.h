// ImageDisk (.imd) images of PC floppies for the tests, written from
// ImageDisk's own description of its file (IMD.TXT, "Image file format").
//
// The file: an ASCII line "IMD 1.18: dd/mm/yyyy hh:mm:ss", a comment, the
// byte 0x1A; then each track: mode (0 to 5), cylinder, head (bit 7: a
// sector cylinder map follows, bit 6: a sector head map follows), sector
// count, size code (128 << code bytes), the sector numbering map, the
// optional cylinder and head maps, and one data record per sector in map
// order: type 0 no data; 1 the bytes; 2 one fill byte; 3 and 4 the same
// with a deleted-data mark; 5 and 6 read with a data error; 7 and 8 deleted
// and with an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

// The plain geometry of a PC floppy: a raw volume holds cylinder 0 head 0,
// cylinder 0 head 1, ..., each track's sectors 1, 2, ... in order.
struct PcGeometry {
    int cylinders = 40;
    int heads = 2;
    int sectors = 9;
    int size_code = 2;  // 512 bytes
    std::size_t track_bytes() const { return std::size_t(sectors) * (128u << size_code); }
    std::size_t volume_bytes() const { return std::size_t(cylinders * heads) * track_bytes(); }
};
constexpr PcGeometry pc_360k{40, 2, 9, 2};
constexpr PcGeometry pc_1440k{80, 2, 18, 2};

struct ImdSector {
    std::uint8_t number = 1;
    // Record type 0 to 8, or -1: 2 when every byte is the same, else 1.
    int type = -1;
    Bytes data;  // the sector's bytes (for a compressed type its first byte fills it)
    std::uint8_t cylinder_id = 0, head_id = 0;  // for the maps
};

struct ImdTrack {
    std::uint8_t mode = 5;  // 250 kbps MFM
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;
    std::uint8_t size_code = 2;
    bool cylinder_map = false, head_map = false;
    std::vector<ImdSector> sectors;  // in the order they are recorded
};

Bytes make_imd(const std::vector<ImdTrack>& tracks, const std::string& comment = "test disk");

// The tracks of a raw volume of the geometry, each track's sectors
// recorded in the order `order` gives (sector numbers; empty: 1, 2, ...).
std::vector<ImdTrack> imd_tracks_of(const Bytes& volume, const PcGeometry& g,
                                    const std::vector<std::uint8_t>& order = {});
