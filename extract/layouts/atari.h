// The ATR image the Atari reader takes, as the converters of the other Atari
// formats build it: a 16-byte header, then the disk's 128-byte sectors one
// after another from sector 1.  The header holds the magic word 0x0296, the
// size of the sector data in 16-byte paragraphs (low word at byte 2, high
// byte at byte 6) and the sector size at byte 4; the rest is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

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

// The line printed when the story is copied from a damaged sector (track
// from 0, sector from 1); s is the copy taken, null when the track gave none.
using AtariSectorWarning = std::string (*)(int track, int sector, const Sector* s);

// Lays tracks 0 to tracks.size() - 1 of per_track 128-byte sectors (ids 1
// to per_track) out as an ATR image: sector s of track t is sector
// t * per_track + s of the image.  Of several copies of one number on a
// track (a copy-protected disk's phantom sectors: the drive returns
// whichever comes round first) the first good one is taken, else the first.
// A copy's data is used where it has 128 bytes; every sector not good or
// not there gets a damage stretch.
void lay_out_atr(const std::vector<SectorTrack>& tracks, int per_track, AtariSectorWarning warning,
                 ConvertOutput& out);
