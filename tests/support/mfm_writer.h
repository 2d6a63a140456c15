// Oric disks for the tests, written from the recorded track format.
//
// An MFM track image ("MFM_DISK") is a 256-byte header (the magic, then the
// side count and the track count as little-endian 32-bit words at 8 and 12)
// followed by every recorded track as the floppy controller delivers its
// bytes: all tracks of side 0, then all tracks of side 1.  A track is gaps of
// 0x4E and, for each sector,
//
//   12 x 0x00, 3 x 0xA1, 0xFE, track, side, sector, N, CRC (high, low)
//   22 x 0x4E
//   12 x 0x00, 3 x 0xA1, 0xFB, N x 256 data bytes, CRC (high, low)
//   gap of 0x4E
//
// where each CRC is the CRC-16-CCITT (polynomial 0x1021, preset 0xFFFF) of
// the field from the first 0xA1 to its last byte before the CRC.
//
// The plain sector image of the same disk holds each track's sectors in the
// order they lie on it, side 0's tracks first: two halves of 40 tracks of
// 18 x 256 bytes.
#pragma once

#include <cstdint>

#include "support/files.h"

std::uint16_t crc16_ccitt(const Bytes& bytes, std::uint16_t crc = 0xFFFF);

// Builds raw track bytes piece by piece.
struct TrackStream {
    Bytes bytes;
    void gap(std::size_t count, std::uint8_t filler = 0x4E);
    void raw(const Bytes& more);
    // Sync bytes, 0xFE, the four ID bytes and their CRC.
    void id_field(std::uint8_t track, std::uint8_t side, std::uint8_t sector, std::uint8_t n);
    // Sync bytes, the data mark (0xFB, or 0xF8 for deleted data), the data
    // and its CRC.
    void data_field(const Bytes& data, std::uint8_t mark = 0xFB);
};

// A 256-byte MFM_DISK header.
Bytes mfm_header(std::uint32_t sides, std::uint32_t tracks);

// The geometry of the Oric disks the suite knows.
constexpr int oric_sides = 2;
constexpr int oric_tracks = 40;           // per side
constexpr int oric_sectors = 18;          // per track, numbered 1 to 18
constexpr std::size_t oric_track_raw = 6400;  // bytes of one recorded track
constexpr std::size_t oric_mfm_size = 256 + oric_sides * oric_tracks * oric_track_raw;  // 512256
constexpr std::size_t oric_sector_image_size = oric_sides * oric_tracks * oric_sectors * 256;  // 368640

// The gaps of the track layout, in bytes of 0x4E.
constexpr std::size_t oric_gap_track_start = 40;
constexpr std::size_t oric_gap_after_data = 30;
// One sector: ID field 22, gap 22, data field 12 + 3 + 1 + 256 + 2, gap.
constexpr std::size_t oric_sector_raw = 22 + 22 + 274 + oric_gap_after_data;
// What is left of a track behind its last sector (96 bytes).
constexpr std::size_t oric_gap_track_end =
    oric_track_raw - oric_gap_track_start - oric_sectors * oric_sector_raw;

// The MFM track image of a disk whose sectors hold sector_image (368640
// bytes, laid out as above).
Bytes oric_mfm_image(const Bytes& sector_image);

// A plain Oric sector image holding story where the story lies on a game
// disk: from the eleventh sector of track 0 of side 1 to the end of that
// track, then for each track number from 1 on the track of side 0 followed by
// the same track of side 1.  Whatever does not fit is left out; every other
// byte is filler.
Bytes oric_sector_image(const Bytes& story, std::uint32_t filler_seed = 99);
