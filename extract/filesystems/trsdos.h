// The TRS-80 Model I and III disk operating systems: TRSDOS 2.3 (Model I),
// TRSDOS 1.3 (Model III), LDOS 5 and TRSDOS 6, NEWDOS/80.
//
// The image is the disk's 256-byte sectors in logical order: cylinder by
// cylinder, side 0 then side 1 of each, each track's sectors by their id,
// every track padded to the same count of sectors (a JV1 image as it is;
// what the JV3, DMK and ImageDisk sources make).  The listers find the
// geometry from the image's size and the directory they can read there.
#pragma once

#include "extract/filesystems/filesystem.h"

// What the directory of a TRS-80 disk is, as far as the disk tells.
enum class TrsdosFamily {
    trsdos,    // TRSDOS 2.3, or TRSDOS 1.3
    ldos,      // LDOS 5 and TRSDOS 6: 2.3's directory, their version byte in the GAT
    newdos80,  // NEWDOS/80 where its lump is a cylinder: 2.3's directory, 0x8n in the GAT
};

// Where the directory of a disk lies and how it is read.
struct TrsdosVolume {
    TrsdosFamily family = TrsdosFamily::trsdos;
    bool model3_13 = false;     // TRSDOS 1.3: 48-byte entries, 3-sector granules
    int sides = 1;
    int sectors = 10;           // a track
    int cylinders = 35;
    int dir_cylinder = 17;
    int sectors_per_granule = 5;
    int granules_per_cylinder = 2;
};

// Lists the disk whatever its family; Failure::none when a TRSDOS-family
// directory reads (volume, when not null, says which and where).
Failure list_trs80_disk(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files,
                            TrsdosVolume* volume);

// The FileSystemListers: each reads only the disks of its family, so that
// the transcript names the one the disk holds.
Failure list_trsdos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
Failure list_ldos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
Failure list_newdos80(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
