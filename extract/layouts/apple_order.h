// Apple II 16-sector disks: the sector orders images use, as one table, and
// the layout of decoded sector tracks into the DOS-order sector image.
//
// A sector image holds 35 tracks of 16 sectors of 256 bytes, track after
// track.  Within a track the sectors are stored in the order of the
// operating system that wrote the image: DOS 3.3 numbers its logical
// sectors with one skew over the physical sectors, ProDOS (which works in
// 512-byte blocks, two sectors each) with another, and some boot disks are
// stored in plain physical order.  The readers take the DOS order, as .dsk
// and .do images hold it.
//
// Each order is one string of 16 hexadecimal digits, the interleaving
// scheme the readers print: digit k of the DOS scheme is the physical
// sector (the number in its address field) stored in slot k of a DOS-order
// image; digit k of the ProDOS scheme is the DOS-order slot of the sector
// stored k-th in ProDOS order.  Every other table is derived from these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/convert.h"
#include "extract/media/tracks.h"

constexpr std::size_t apple2_sector_bytes = 256;
constexpr std::size_t apple2_sectors_per_track = 16;
constexpr std::size_t apple2_track_bytes = apple2_sectors_per_track * apple2_sector_bytes;  // 4096
constexpr std::size_t apple2_tracks = 35;
constexpr std::size_t apple2_sector_image_bytes = apple2_tracks * apple2_track_bytes;     // 143360
constexpr std::size_t apple2_nibble_image_bytes = 232960;  // 35 tracks of 6656 disk bytes

enum class AppleOrder : std::uint8_t { physical, dos, prodos };

constexpr const char* apple_order_scheme[] = {
    "0123456789ABCDEF",  // physical
    "0DB97531ECA8642F",  // DOS 3.3
    "0EDCBA987654321F",  // ProDOS
};

constexpr int apple_scheme_digit(AppleOrder order, std::size_t k)
{
    const char c = apple_order_scheme[static_cast<int>(order)][k];
    return c >= 'A' ? c - 'A' + 10 : c - '0';
}

// Physical sector p (the number in its address field) -> its slot in a
// DOS-order image: the DOS scheme read backwards.
constexpr std::array<std::uint8_t, apple2_sectors_per_track> dos_slot_of_physical = [] {
    std::array<std::uint8_t, apple2_sectors_per_track> slot{};
    for (std::size_t k = 0; k < apple2_sectors_per_track; ++k)
        slot[static_cast<std::size_t>(apple_scheme_digit(AppleOrder::dos, k))] = static_cast<std::uint8_t>(k);
    return slot;
}();

// The sector stored k-th in ProDOS order is the one stored
// dos_slot_of_prodos[k]-th in DOS order (a permutation that is its own
// inverse: 0 and 15 stay, the others swap k with 15 - k).
constexpr std::array<std::uint8_t, apple2_sectors_per_track> dos_slot_of_prodos = [] {
    std::array<std::uint8_t, apple2_sectors_per_track> slot{};
    for (std::size_t k = 0; k < apple2_sectors_per_track; ++k)
        slot[k] = static_cast<std::uint8_t>(apple_scheme_digit(AppleOrder::prodos, k));
    return slot;
}();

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

// The line printed when the story is copied from a sector that is not good
// (track from 0, physical sector number).
using AppleSectorWarning = std::string (*)(int track, int sector);

// Lays 35 sector tracks (tracks[t] is track t; each sector's id its
// physical number, at most one sector of an id) out as the DOS-order sector
// image: every good sector's data in its slot, a data_error sector's data
// too, and a damage stretch for every sector not good or not there.
void lay_out_apple_dos(const std::vector<SectorTrack>& tracks, AppleSectorWarning warning,
                       ConvertOutput& out);

// The same for per_track sectors a track (at most 16): the sector of number
// p of track t lands in slot slot_of_number[p] of the track's per_track
// slots.  The image is 35 tracks of per_track sectors.
void lay_out_apple_sectors(const std::vector<SectorTrack>& tracks, std::size_t per_track,
                           const std::uint8_t* slot_of_number, AppleSectorWarning warning,
                           ConvertOutput& out);
