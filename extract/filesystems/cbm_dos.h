// CBM DOS: the Commodore 1541 (D64), 1571 (D71) and 1581 (D81) disks.
#pragma once

#include "extract/filesystems/filesystem.h"

// The image's size tells the drive: D64 of 35 or 40 tracks, D71, D81, each
// also with its trailing error bytes.
Failure list_cbm_dos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
