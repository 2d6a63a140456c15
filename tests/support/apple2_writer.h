// Apple II disk images for the tests, written from the disk formats:
// sector images (.DSK) under any sector order, nibble images (.NIB) of
// 18-sector tracks in 6-and-2 group code, and the ProDOS sides of the games
// spread over several disks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

constexpr std::size_t apple_dsk_size = 143360;  // 35 tracks x 16 sectors x 256
constexpr std::size_t apple_nib_size = 232960;  // 35 tracks x 6656 disk bytes
constexpr std::size_t nib_track_bytes = 6656;
constexpr std::size_t nib_side_bytes = 35 * 18 * 256;  // 161280

// Sector orders: the digit at position k is the slot of a track's k-th sector.
extern const std::string order_physical;  // "0123456789ABCDEF"
extern const std::string order_dos;       // "0DB97531ECA8642F"
extern const std::string order_prodos;    // "0EDCBA987654321F"

// The image byte where sector n (track n / 16, the track's (n % 16)-th
// sector) lies under the order.
std::size_t dsk_sector_offset(const std::string& order, int n);
// A sector image of pseudo-random filler with data laid over consecutive
// sectors from first_sector on (the last one padded with zeros).
Bytes dsk_image(const Bytes& data, int first_sector, const std::string& order,
                std::uint32_t filler_seed = 99);
// Writes the text "Apple II Version E" where the boot track carries it
// (track 0, slot 12, byte 189), or elsewhere when at is given.
constexpr std::size_t version_e_place = 0 * 4096 + 12 * 256 + 189;
void put_version_e(Bytes& image, std::size_t at = version_e_place);

// The 64 disk bytes of the 6-and-2 code in increasing order, found by the
// drive's rule (high bit set, two adjacent one bits below bit 7, at most one
// pair of adjacent zero bits, D5 and AA reserved for marks).
std::vector<std::uint8_t> gcr62_code_bytes();
// 256 data bytes as 343 disk bytes: 86 low-bit groups and 256 high-six-bit
// values, chained by exclusive or, then the checksum byte.
Bytes encode_62_sector(const std::uint8_t* data);

// A nibble image of an 18-sector side: per track, the data mark D5 AA AD at
// byte mark_at[t] (wrapping round the track's end), two bytes, 18 encoded
// sectors of 343 bytes back to back, and sync bytes (FF) to the end of the
// circle.  data holds at most 161280 bytes, the rest of the side is zero.
Bytes nib_image(const Bytes& data, const std::vector<std::size_t>& mark_at = {});
// Where disk byte i of sector s of track t lies in such an image.
std::size_t nib_sector_byte(const std::vector<std::size_t>& mark_at, int t, int s, int i);
// The mark positions nib_image uses by default: a different turn of every
// track, so that sectors straddle the track's end.
std::vector<std::size_t> default_mark_positions();

// ------------------------------------------------------ multi-side games --

struct PageRange {
    std::uint16_t first;
    std::uint16_t last;
    std::uint16_t first_index;  // index in the side's data file of page `first`
};

struct MultiSideOptions {
    std::string game = "ZORK0";
    int sides = 4;                 // images written
    std::vector<std::string> volume_names = {};  // default: game + "." + side digit
    // Side records of the page map.  Empty: the story's pages in `runs`
    // consecutive runs, run c on side c % sides; side 1's pages from file
    // block 2 on (blocks 0 and 1 hold the map), the others' from block 0.
    std::vector<std::vector<PageRange>> ranges = {};
    int runs = 0;                   // 0: two runs per side
    std::uint16_t map_first_word = 256;
    int side_records = -1;          // -1: ranges.size()
    int data_entry = 1;             // directory file entry holding the data file
};

struct MultiSideGame {
    std::vector<Bytes> images;
    std::vector<int> index_block;  // per side
};

// ProDOS block b: sector 2b then sector 2b + 1 under the ProDOS order.
void put_prodos_block(Bytes& image, int block, const std::uint8_t* data);
// Rewrites entry e of a data file's index block (low byte in the first half,
// high byte in the second).
void set_index_entry(Bytes& image, int index_block, int e, std::uint16_t block);
// The page map's bytes (at most 1024) for side records of ranges.
Bytes page_map_bytes(const std::vector<std::vector<PageRange>>& ranges,
                     std::uint16_t first_word, int side_records);
MultiSideGame write_multi_side_game(const Bytes& story, const MultiSideOptions& options);
