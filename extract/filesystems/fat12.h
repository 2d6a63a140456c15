// FAT12 (and FAT16): PC, Atari ST and MSX floppy disks.
#pragma once

#include "extract/filesystems/filesystem.h"

Failure list_fat(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
