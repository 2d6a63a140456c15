// Apple II 16-sector disks in the two sector orders that images use.
//
// A sector image holds 35 tracks of 16 sectors of 256 bytes, track after
// track.  Within a track the sectors are stored in the order of the
// operating system that wrote the image: DOS 3.3 numbers its logical
// sectors with one skew over the physical sectors, ProDOS (which works in
// 512-byte blocks, two sectors each) with another.  The readers take the
// DOS order, as .dsk and .do images hold it.  The two orders of one track
// are related by a fixed permutation: the sector stored k-th in ProDOS
// order is the one stored dos_slot_of_prodos[k]-th in DOS order.  The
// permutation is its own inverse (sectors 0 and 15 stay, the others swap
// k with 15 - k).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t apple2_sector_bytes = 256;
constexpr std::size_t apple2_sectors_per_track = 16;
constexpr std::size_t apple2_track_bytes = apple2_sectors_per_track * apple2_sector_bytes;  // 4096
constexpr std::size_t apple2_tracks = 35;
constexpr std::size_t apple2_sector_image_bytes = apple2_tracks * apple2_track_bytes;     // 143360
constexpr std::size_t apple2_nibble_image_bytes = 232960;  // 35 tracks of 6656 disk bytes

constexpr std::uint8_t dos_slot_of_prodos[apple2_sectors_per_track] = {
    0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};

// Writes the DOS-order sector image of a ProDOS-order one:
// apple2_sector_image_bytes from prodos to dos (which must not overlap).
inline void prodos_to_dos_order(const std::uint8_t* prodos, std::uint8_t* dos)
{
    for (std::size_t t = 0; t < apple2_tracks; ++t) {
        const std::size_t track = t * apple2_track_bytes;
        for (std::size_t k = 0; k < apple2_sectors_per_track; ++k) {
            const std::uint8_t* from = prodos + track + k * apple2_sector_bytes;
            std::uint8_t* to = dos + track + dos_slot_of_prodos[k] * apple2_sector_bytes;
            for (std::size_t i = 0; i < apple2_sector_bytes; ++i) to[i] = from[i];
        }
    }
}
