// Test-side writers of Apple II file systems, written from the DOS 3.3 and
// ProDOS technical references: a DOS 3.3 (or 3.2) disk in logical sector
// order with a catalogue and track/sector lists, and a ProDOS volume in
// block order with seedling, sapling and tree files and subdirectories.
// With `scatter` the data sectors or blocks are taken from the free ones in
// a shuffled order, so that no file's allocation lies in a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

struct Dos3File {
    std::string name;
    std::uint8_t type = 0x04;  // 0x00 text, 0x04 binary (gets its address and length words)
    Bytes data;
};

// A 35-track disk of 16 (DOS 3.3) or 13 (DOS 3.2) sectors a track.
Bytes make_dos3_disk(int sectors_per_track, const std::vector<Dos3File>& files, bool scatter,
                     std::uint32_t seed = 1);

// DOS 3.3 places on the disk, for damaging a disk in tests: the catalogue's
// first sector (track 17, sector spt - 1) and the first file's first
// track/sector list, as image offsets.
std::size_t dos3_catalogue_offset(int sectors_per_track);
std::size_t dos3_first_list_offset(const Bytes& disk, int sectors_per_track);

struct ProdosFile {
    std::string path;  // "NAME" or "DIR/NAME" (one level of subdirectory)
    Bytes data;
};

// A volume of `blocks` 512-byte blocks (280 for a 5.25-inch disk, 1600 for
// 800K, up to 65535 for a hard disk), in block order.  With `sparse`, each
// file's blocks of only zeros after its first are not allocated (index
// entry 0), as ProDOS itself and the volume builders of other machines
// write them.
Bytes make_prodos_volume(std::size_t blocks, const std::vector<ProdosFile>& files, bool scatter,
                         std::uint32_t seed = 1, bool sparse = false);

