// The Apple II's group codes, from a bit track to disk bytes to sectors:
// the codec of every source of Apple II 5.25-inch disks (WOZ today) and of
// the nibble image reader, which holds disk bytes already.
//
// The disk controller shifts the bits into a register; zero bits before
// the first one bit of a byte are lost (that is how the 10-bit sync bytes,
// FF and two zeros, bring it into step), and a byte is complete when its
// top bit is set.  A track is a circle and the dump's first bit is anywhere
// on it.
//
// A standard 16-sector track holds for each sector an address field (D5 AA
// 96, volume, track, sector and their exclusive or, each byte as two disk
// bytes in 4-and-4 code, then DE AA EB) and, a few sync bytes later, a data
// field (D5 AA AD, 343 disk bytes of 6-and-2 code, DE AA EB).
//
// 6-and-2 code: each six-bit value is written as one of the 64 disk bytes
// whose top bit is set, that hold two neighbouring one bits below it, and
// at most one pair of neighbouring zero bits (what the controller can read
// back without losing its place).
//
// 13-sector disks (DOS 3.2 and before) mark their address fields D5 AA B5
// (the same 4-and-4 volume, track, sector and check) and write their data
// field D5 AA AD in 5-and-3 code: 410 disk bytes and a checksum byte, then
// DE AA EB.  The controller of those disks cannot read two neighbouring
// zero bits, so each five-bit value is one of the 32 disk bytes with the
// top bit set and no two neighbouring zeros, but for the marks AA and D5.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/media/tracks.h"

// The 64 disk bytes of the code in increasing order; the k-th stands for the
// value k.  Any other disk byte is not a code byte.
constexpr std::uint8_t gcr62_code_bytes[64] = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE,
    0xAF, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE,
    0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3, 0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
    0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};
constexpr std::uint8_t gcr62_not_code = 0xFF;

// Disk byte -> its six-bit value, or gcr62_not_code.
struct Gcr62ReadTable {
    std::uint8_t value[256];
    constexpr Gcr62ReadTable() : value()
    {
        for (std::uint8_t& v : value) v = gcr62_not_code;
        for (int k = 0; k < 64; ++k) value[gcr62_code_bytes[k]] = static_cast<std::uint8_t>(k);
    }
};
constexpr Gcr62ReadTable gcr62_read_table;

// 6-and-2 code: 342 values after the mark, then the checksum byte.
constexpr int gcr62_low_bit_values = 86;
constexpr int gcr62_encoded_values = gcr62_low_bit_values + 256;  // 342
constexpr int gcr62_encoded_sector = gcr62_encoded_values + 1;    // 343

// Decodes 343 disk bytes of 6-and-2 code into 256 data bytes.  False when
// the exclusive-or chain of the values does not end at zero, or a byte of
// 0x80 or more is not of the code (its value is then taken as 0x3F).  A
// byte below 0x80 cannot come from the controller; where a nibble image
// holds one it is taken as its own value, outside the chain.
bool decode_gcr62(const std::uint8_t* disk, std::uint8_t* data);

// 5-and-3 code: 154 values that hold the low three bits of the bytes, then
// 256 values of their high five bits, then the checksum byte.
constexpr int gcr53_low_bit_values = 154;
constexpr int gcr53_encoded_values = gcr53_low_bit_values + 256;  // 410
constexpr int gcr53_encoded_sector = gcr53_encoded_values + 1;    // 411
constexpr std::uint8_t gcr53_not_code = 0xFF;

// Disk byte -> its five-bit value, or gcr53_not_code: the code bytes are
// those of the rule above, the k-th in increasing order standing for k.
struct Gcr53ReadTable {
    std::uint8_t value[256];
    constexpr Gcr53ReadTable() : value()
    {
        int k = 0;
        for (int b = 0; b < 256; ++b) {
            const int zeros = ~b & 0xFF;
            const bool readable = b >= 0x80 && (zeros & (zeros >> 1)) == 0 && b != 0xAA && b != 0xD5;
            value[b] = readable ? static_cast<std::uint8_t>(k++) : gcr53_not_code;
        }
    }
};
constexpr Gcr53ReadTable gcr53_read_table;

// Decodes 411 disk bytes of 5-and-3 code into 256 data bytes.  False when a
// byte is not of the code or the exclusive-or chain of the values does not
// end at zero.
//
// The layout is DOS 3.2's: the 256 bytes are five runs of 51 (bytes 5g to
// 5g + 4 for g = 0 to 50) and byte 255.  Byte 5g + j gives its high five
// bits to top value 51j + (50 - g); the low three bits of bytes 5g, 5g + 1
// and 5g + 2 are the high three bits of low values 51j + (50 - g) (j = 0,
// 1, 2), whose two low bits hold bits 2, 1, 0 of bytes 5g + 3 (bit 1 of the
// value) and 5g + 4 (bit 0): low value 0 takes bit 2 of both, value 1 bit 1,
// value 2 bit 0.  Byte 255 is top value 255 and low value 153.  The disk
// holds the low values from 153 down to 0, then the top values from 0 up.
bool decode_gcr53(const std::uint8_t* disk, std::uint8_t* data);

// A byte of an address field: two disk bytes, odd bits then even bits,
// each padded with ones (4-and-4 code).
inline std::uint8_t decode_gcr44(const std::uint8_t* p)
{
    return static_cast<std::uint8_t>(((p[0] << 1) | 1) & p[1]);
}

// The disk bytes the controller reads from bit `start` of the track on,
// going round it, for `budget` bits or until `max` bytes are complete.
// where[i] is the bit at which byte i began.  The track must hold at least
// one bit.
std::size_t read_apple_disk_bytes(const BitCells& track, std::uint32_t start, std::uint64_t budget,
                                  std::uint8_t* out, std::uint32_t* where, std::size_t max);

// The longest track read: a 5.25-inch track at 300 turns a minute and one
// bit each 4 microseconds holds 50000 bits, the longest written slowly on
// purpose about 53500.
constexpr std::uint32_t apple_max_track_bits = 131072;

// What one turn and a quarter of a track showed.  sectors holds one Sector
// per 16-sector address field number found (id the physical number,
// cylinder the track in the field), good or data_error, the first good copy
// or else the first copy; a field without a data field behind it gives no
// sector.  thirteen_sectors holds the same for the 13-sector fields (sound
// checksum, sector number below 13) and their 5-and-3 data.
struct AppleTrackReading {
    int sixteen_fields = 0;      // address fields D5 AA 96 with a sound checksum
    int thirteen_fields = 0;     // address fields D5 AA B5
    bool data_mark = false;      // a data mark seen
    std::uint32_t mark_bit = 0;  // where the first data mark begins
    SectorTrack sectors;
    SectorTrack thirteen_sectors;
};

// Room for the disk bytes of a turn and a quarter of the longest track.
constexpr std::size_t apple_max_read = (apple_max_track_bits + apple_max_track_bits / 4) / 8 + 16;

// Reads a track of at most apple_max_track_bits bits (and at least one).
// bytes and where are scratch of apple_max_read entries.
void read_apple_track(const BitCells& track, AppleTrackReading& r, std::uint8_t* bytes,
                      std::uint32_t* where);
