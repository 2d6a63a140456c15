// The TI-99/4A disk file system, as the TI disk controller and its
// successors write it on 40- and 80-track disks of 256-byte sectors.
#pragma once

#include "extract/filesystems/filesystem.h"

// The image in the controller's logical sector order (a V9T9 sector dump:
// sector n at byte 256 n, side 1's tracks after side 0's as the controller
// numbers them).  A FileSystemLister.
Failure list_ti_disk(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// Whether sector 0 is a volume information block ("DSK" at bytes 13 to 15),
// the mark the recognition of a .dsk goes by.
bool ti_volume_block(const std::uint8_t* image, std::size_t size);

// The total sectors sector 0 gives (bytes 10 and 11), 0 without one.
int ti_volume_sectors(const std::uint8_t* image, std::size_t size);
