// FAT12 tables for the test-side FAT layouts: twelve bits an entry, two
// entries in three bytes, the even entry in the low bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/files.h"

inline void set_fat12_entry(Bytes& image, std::size_t fat_offset, std::uint32_t cluster, std::uint32_t value)
{
    const std::size_t at = fat_offset + cluster + cluster / 2;
    if ((cluster & 1) != 0) {
        image[at] = static_cast<std::uint8_t>((image[at] & 0x0F) | (value << 4));
        image[at + 1] = static_cast<std::uint8_t>(value >> 4);
    } else {
        image[at] = static_cast<std::uint8_t>(value);
        image[at + 1] = static_cast<std::uint8_t>((image[at + 1] & 0xF0) | (value >> 8));
    }
}
