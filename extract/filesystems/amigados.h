// AmigaDOS: the Old and Fast File Systems of Amiga floppy disks (ADF).
#pragma once

#include "extract/filesystems/filesystem.h"

// OFS and FFS, also their international and directory-cache variants
// (boot block "DOS" and a flag byte 0 to 5).
Failure list_amigados(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);
