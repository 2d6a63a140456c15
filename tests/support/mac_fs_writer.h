// A test-side writer of Macintosh MFS disks (400K), written from Inside
// Macintosh's description of the 64K ROM's file system: boot blocks, the
// master directory block at block 2 with the allocation block map after its
// fields, the file directory, and the files' data forks in 1024-byte
// allocation blocks chained through the map.  With `scatter` the blocks of
// each file are taken from the free ones in a shuffled order.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

struct MacFile {
    std::string name;
    Bytes data;
};

Bytes make_mfs_disk(const std::vector<MacFile>& files, bool scatter, std::uint32_t seed = 1);

// A DiskCopy 4.2 image of a raw disk: the header, the data, and zero tags
// (12 bytes a block) when `tags` is set.  The checksum is the DiskCopy one
// (the sum of big-endian words, rotated right after each addition).
Bytes make_dc42(const Bytes& disk, const std::string& name, bool tags);
