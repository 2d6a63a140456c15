// RT-11: the file system of the PDP-11's RT-11 on its disks (RX01, RX02,
// RL01, RL02 and the others), blocks of 512 bytes.
#pragma once

#include "extract/filesystems/filesystem.h"

// The image in logical block order (block n at byte 512 n).  A
// FileSystemLister.
Failure list_rt11(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files);

// Whether the image, in logical block order, begins an RT-11 volume: a
// first directory segment whose header holds together (what the
// recognition of an RX or RL image by its size goes by, and what tells an
// RX image in logical order from one in physical order).
bool rt11_volume(const std::uint8_t* image, std::size_t size);

// RADIX-50: three characters a 16-bit word ("ABC" is 1 * 1600 + 2 * 40 + 3).
std::string rad50_text(std::uint16_t word);
