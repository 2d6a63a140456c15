// The ATR image the Atari reader takes, as the converters of the other Atari
// formats build it: a 16-byte header, then the disk's 128-byte sectors one
// after another from sector 1.  The header holds the magic word 0x0296, the
// size of the sector data in 16-byte paragraphs (low word at byte 2, high
// byte at byte 6) and the sector size at byte 4; the rest is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::size_t atr_header_size = 16;
constexpr std::size_t atr_sector_size = 128;

// Makes image the ATR header followed by `sectors` zero-filled sectors.
inline void start_atr_image(std::vector<std::uint8_t>& image, std::size_t sectors)
{
    const std::size_t paragraphs = sectors * atr_sector_size / 16;
    image.assign(atr_header_size + sectors * atr_sector_size, 0);
    image[0] = 0x96;
    image[1] = 0x02;
    image[2] = static_cast<std::uint8_t>(paragraphs);
    image[3] = static_cast<std::uint8_t>(paragraphs >> 8);
    image[4] = static_cast<std::uint8_t>(atr_sector_size);
    image[5] = static_cast<std::uint8_t>(atr_sector_size >> 8);
    image[6] = static_cast<std::uint8_t>(paragraphs >> 16);
}
