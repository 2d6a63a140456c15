// Apple II 13-sector disks (DOS 3.2 and before): the sector orders of their
// images and the layout of decoded sector tracks into the 13-sector image.
//
// A 13-sector image (.d13) holds 35 tracks of 13 sectors of 256 bytes,
// track after track, each track's sectors by the number in their address
// fields: the logical order, the one DOS 3.2 reads its files in (its VTOC
// at track 17 sector 0, its catalogue sectors after it).
//
// DOS 3.2 skews its sectors when it formats a track, not in software: going
// round the track from sector 0, each sector is followed by the one whose
// number is 10 more, modulo 13.  A program that reads a track as it passes
// under the head takes its sectors in that physical order.  The order is
// one string of 13 hexadecimal digits, as the Apple II sector orders are:
// digit k is the number of the sector met k-th from sector 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/media/convert.h"
#include "extract/layouts/apple_order.h"
#include "extract/media/tracks.h"

constexpr std::size_t apple13_sectors_per_track = 13;
constexpr std::size_t apple13_track_bytes = apple13_sectors_per_track * apple2_sector_bytes;  // 3328
constexpr std::size_t apple13_image_bytes = apple2_tracks * apple13_track_bytes;              // 116480

enum class Apple13Order : std::uint8_t { logical, physical };

constexpr const char* apple13_order_scheme[] = {
    "0123456789ABC",  // logical: by address field number
    "0A741B852C963",  // physical: as DOS 3.2's format lays them round the track
};
constexpr const char* apple13_order_name[] = {"logical", "physical"};

// The image byte of the n-th sector of the disk under the order: track
// n / 13, the (n % 13)-th sector of its scheme.
constexpr std::int64_t apple13_sector_offset(Apple13Order order, std::int64_t n)
{
    const char c = apple13_order_scheme[static_cast<int>(order)][n % 13];
    const int number = c >= 'A' ? c - 'A' + 10 : c - '0';
    return (n / 13 * 13 + number) * static_cast<std::int64_t>(apple2_sector_bytes);
}

// Where the sector at image byte `offset` (a sector start) stands in the
// order: the n with apple13_sector_offset(order, n) == offset.
std::int64_t apple13_sector_index(Apple13Order order, std::int64_t offset);

// Lays 35 sector tracks (tracks[t] is track t; each sector's id the number
// in its address field) out as the 13-sector image in logical order: every
// good sector's data in its place, a data_error sector's data too, and a
// damage stretch for every sector not good or not there.  The first copy of
// a number counts.  made and read_as name the 13-sector image
// (apple13_image).
void lay_out_apple13(const std::vector<SectorTrack>& tracks, AppleSectorWarning warning, ConvertOutput& out);
