// CBM DOS: the Commodore 1541 (D64), 1571 (D71) and 1581 (D81) disks.
#pragma once

#include "extract/filesystems/filesystem.h"
#include "extract/media/convert.h"

// The image's size tells the drive: D64 of 35 or 40 tracks, D71, D81, each
// also with its trailing error bytes.
Failure list_cbm_dos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// The damage an image's error bytes tell, as a D64's: each sector whose
// code is not 00 or 01 (the drive's "no error"; 00 from tools that kept
// none) is a damaged stretch, warned of when the story is copied from it.
// Nothing for an image without error bytes.
void cbm_error_damage(const std::uint8_t* image, std::size_t size, std::vector<ImageDamage>& damage);
