// Writes AmigaDOS file systems (OFS or FFS, DD or HD) as AmigaDOS lays them
// out: boot block, root block with its hash table and bitmap, directories,
// file header blocks, extension blocks after every 72 data blocks, and hash
// chains where names share a slot.  Files can be written and removed in any
// order, so that a later file takes the blocks freed by earlier ones and is
// not in a row.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

struct AmigaOp {
    std::string path;  // "NAME" or "DIR/NAME": directories are made as needed
    Bytes data;
    bool remove = false;  // removes the file of that path (data unused)
};

struct AmigaVolume {
    // Boot block "DOS" + flags: bit 0 FFS, bit 1 international, bit 2
    // dircache; 6 and 7 the long-name OFS and FFS (names up to 107
    // characters where the comment lies; the dircache is not written).
    int flags = 0;
    bool hd = false;    // 3520 blocks instead of 1760
    std::string name = "Games";
};

// The whole image.  Throws std::runtime_error when the disk is full.
Bytes make_amigados(const std::vector<AmigaOp>& ops, const AmigaVolume& volume = {});

// AmigaDOS's name hash: the slot of a name in a 72-entry hash table.
int amigados_hash(const std::string& name, bool international);
