// Test-side writers of TRS-80 Model I and III disks, written from the
// public descriptions of the formats: the TRSDOS/LDOS directory (boot
// sector's directory cylinder, GAT, HIT, 32-byte entries with extents of
// granules and extension entries; TRSDOS 1.3's 48-byte entries, as the
// "TRS-80 DOS - TRSDOS v1.3 - Internals" page and the notes of "Model III
// TRSDOS Commented" give them: its boot sector's FE and directory
// cylinder, the month and year in bytes 1 and 2, thirteen extents whose
// count of granules is the count itself, "(c) 1980 Tandy  " closing each
// directory sector), and the
// JV3 and DMK containers (Tim Mann's description of JV1/JV3, the DMK
// description of its header, ID pointer table and doubled single-density
// bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

// NEWDOS/80 here is its disk whose lump is a cylinder (the Model I's single
// density, two granules a lump), told by its GAT's version byte 0x82.
enum class TrsDos { trsdos23, ldos, trsdos13, newdos80 };

struct TrsGeometry {
    int cylinders = 35;
    int sides = 1;
    int sectors = 10;  // a track: 10 single density, 18 double
    int first_id = 0;  // the first sector id of a track (TRSDOS 1.3: 1)
    std::size_t track_bytes() const { return std::size_t(sectors) * 256; }
    std::size_t image_bytes() const { return std::size_t(cylinders * sides) * track_bytes(); }
};

struct TrsFile {
    std::string name;  // "NAME/EXT"
    Bytes data;
};

struct TrsDiskShape {
    TrsDos dos = TrsDos::trsdos23;
    TrsGeometry geometry;
    int dir_cylinder = 17;
    bool scatter = true;       // granules taken from the free ones in a shuffled order
    std::uint32_t seed = 1;
    std::uint8_t fill = 0xE5;  // of the sectors no file holds, as the formatter leaves them
};

// The bare image: sectors in logical order (cylinder, side, id).
Bytes make_trs_disk(const TrsDiskShape& disk_shape, const std::vector<TrsFile>& files);

// The LDOS hash of a name of 11 bytes (name and extension, space-padded).
std::uint8_t trs_name_hash(const std::string& name);

// Image offsets of the directory's sectors: the GAT, the HIT, the first
// file's primary entry.
std::size_t trs_dir_sector_offset(const TrsDiskShape& disk_shape, int k);
std::size_t trs_first_entry_offset(const TrsDiskShape& disk_shape, const Bytes& disk);

// Containers of a bare image of that geometry.  Tracks whose density is
// single are FM (a 10-sector track), double ones MFM.  The directory
// cylinder's sectors get the deleted data mark the systems write there.
struct TrsSectorFlag {
    int cylinder, head, id;
    bool crc_error;
};
Bytes make_jv3(const Bytes& image, const TrsGeometry& g, int dir_cylinder,
               const std::vector<TrsSectorFlag>& damaged = {});
// A DMK of the image; single_byte writes single density once a byte
// (option bit 6), else twice.
Bytes make_dmk(const Bytes& image, const TrsGeometry& g, int dir_cylinder, bool single_byte = false,
               const std::vector<TrsSectorFlag>& damaged = {});
// The offset of the first ID pointer table entry of a DMK track.
std::size_t dmk_track_offset(const Bytes& dmk, int cylinder, int head);
// An ImageDisk file of the image (256-byte sectors, FM or MFM by density).
Bytes make_trs_imd(const Bytes& image, const TrsGeometry& g);
