// ATX images (VAPI, the Atari 8-bit preservation format) for the tests,
// written from the published format description.
//
// A 48-byte file header ("AT8X", version 1, density at byte 18, the offset
// of the first record at 28, the end of the last at 32), then one track
// record per track: a 32-byte track header (record size, type 0, track
// number, count of sector headers, flags with 0x0002 for a track recorded
// in MFM as enhanced density ones are, offset of its chunks), the sector list
// chunk (8-byte chunk header of type 1, then per sector header its number,
// status, angular position in 8 microsecond steps and the offset of its 128
// data bytes from the record's start), a sector data chunk (type 0) with
// the data, and an empty chunk that ends the list.  Little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "support/files.h"

constexpr std::uint8_t atx_lost_data = 0x04;
constexpr std::uint8_t atx_crc_error = 0x08;
constexpr std::uint8_t atx_missing_data = 0x10;
constexpr std::uint8_t atx_deleted = 0x20;

struct AtxSector {
    int number;             // from 1
    std::uint8_t status = 0;
    Bytes data;             // 128 bytes; none stored with atx_missing_data
};

struct AtxTrack {
    int number;  // from 0
    std::vector<AtxSector> sectors;  // in the order they pass the head
};

// 0 single density, 1 enhanced (its tracks flagged MFM unless mfm_flags is
// false).
Bytes make_atx(const std::vector<AtxTrack>& tracks, int density = 0, bool mfm_flags = true);
// The tracks of an ATR image of 720 or 1040 sectors, each track's sectors
// in the Atari drives' physical order (odd numbers first, then even).
std::vector<AtxTrack> atx_tracks_of(const Bytes& atr);
Bytes atx_from_atr(const Bytes& atr);

// Where the record of the n-th track of a file lies, and its size.
std::size_t atx_record_offset(const Bytes& atx, std::size_t n);
