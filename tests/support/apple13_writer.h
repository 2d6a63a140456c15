// Apple II 13-sector disks for the tests (DOS 3.2 and before), written from
// the format's descriptions: 13-sector images (.d13) in logical or physical
// sector order, and the disk's tracks as a 13-sector nibble image or WOZ
// tracks.
//
// A track holds 13 sectors, laid round it in DOS 3.2's format order 0, 10,
// 7, 4, 1, 11, 8, 5, 2, 12, 9, 6, 3; each an address field (D5 AA B5,
// volume, track, sector and their exclusive or in 4-and-4 code, DE AA EB)
// and a data field (D5 AA AD, 410 values of 5-and-3 code chained by
// exclusive or, the checksum byte, DE AA EB), with sync bytes between.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/woz_writer.h"

constexpr std::size_t d13_size = 116480;  // 35 tracks x 13 sectors x 256
constexpr std::size_t d13_track_bytes = 13 * 256;

// Sector orders of a 13-sector image, as digit strings: digit k of the
// physical order is the sector number met k-th going round a track.
extern const std::string order13_logical;   // "0123456789ABC"
extern const std::string order13_physical;  // "0A741B852C963"

// The 32 disk bytes of the 5-and-3 code, the k-th standing for k, as the
// DOS 3.2 descriptions tabulate them.
extern const std::uint8_t gcr53_table[32];

// 256 data bytes as 411 disk bytes of 5-and-3 code.
Bytes encode_53_sector(const std::uint8_t* data);

// The image byte of the n-th sector of the disk under the order.
std::size_t d13_sector_offset(const std::string& order, int n);
// A 13-sector image of pseudo-random filler with data laid over the
// consecutive sectors of the order from first_sector on.
Bytes d13_image(const Bytes& data, int first_sector, const std::string& order,
                std::uint32_t filler_seed = 77);

// One track's disk bytes from a logical-order track of 13 x 256 bytes:
// sync bytes as single bytes FF (the nibble image's view).
Bytes thirteen_sector_track_bytes(const std::uint8_t* track, int t, std::uint8_t volume = 254);
// The byte index, in those disk bytes, where sector n's data field (D5)
// begins.
std::size_t thirteen_data_field_at(int n);

// The same track as bits: sync bytes FF with one zero after them (the
// 13-sector controller cannot read two).
WozTrack thirteen_sector_track(const std::uint8_t* track, int t, std::uint8_t volume = 254);
// Every track of the image, each turned by woz_default_turn.
std::vector<WozTrack> d13_tracks(const Bytes& d13, bool turned = true);
// A WOZ file of the image (INFO boot format 2 on WOZ 2).
Bytes woz_from_d13(const Bytes& d13, int version = 2);
// A nibble image (232960 bytes) of the image: each track's disk bytes from
// the turn `turn_at(t)` on, the rest of its 6656 bytes sync.
Bytes nib_from_d13(const Bytes& d13);
