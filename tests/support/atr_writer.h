// Atari ATR disk images for the tests.
//
// An ATR image starts with a 16-byte header: the magic word 0x0296, the
// size of the disk's data in 16-byte paragraphs (low word at byte 2, high
// byte at byte 6) and the sector size (128) at byte 4.  The sectors follow,
// numbered from 1.  Single density disks have 720 sectors, enhanced density
// ones 1040.
#pragma once

#include "support/files.h"

constexpr std::size_t atr_sector_size = 128;

// A formatted image of `sectors` sectors, every data byte set to fill.
Bytes make_atr(std::size_t sectors, std::uint8_t fill = 0);
// Byte offset of sector n (from 1) in an image.
std::size_t atr_sector_offset(std::size_t sector);
// Writes data into consecutive sectors starting at `first_sector`.
void put_atr_sectors(Bytes& image, std::size_t first_sector, const Bytes& data);
