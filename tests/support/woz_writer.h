// Apple II WOZ images (versions 1 and 2) for the tests, written from the
// WOZ 1.0 and 2.0 references and the disk formats: each track a circle of
// bits, high bit of each byte first, the disk bytes written as the drive
// writes them (sync bytes FF as ten bits, FF then two zeros).
//
// Tracks are built from a DOS-order sector image (standard 16-sector
// tracks: address and data fields, 6-and-2 code) or from a nibble image of
// an 18-sector side (its data mark and 18 sectors, then sync bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

// One track's bits, packed high bit first.
struct WozTrack {
    Bytes bits;
    std::uint32_t bit_count = 0;
};

// Appends disk bytes to a track: `width` bits each, the byte's eight and
// then zeros.
void put_disk_byte(WozTrack& track, std::uint8_t value, int width = 8);
// The track turned so that it begins `bits` bits later on the circle.
WozTrack turn_track(const WozTrack& track, std::uint32_t bits);

struct SixteenSectorOptions {
    std::uint8_t volume = 254;
    std::uint8_t address_third = 0x96;  // D5 AA xx: 0xB5 for a 13-sector disk's marks
    int gap1 = 48;                      // sync bytes before the first sector
    int gap2 = 6;                       // between address and data field
    int gap3 = 20;                      // after each data field
};

// A 16-sector track from a DOS-order image's 4096 bytes of track t.
WozTrack sixteen_sector_track(const std::uint8_t* dos_track, int t,
                              const SixteenSectorOptions& options = {});
// The bit where the address field (D5) of physical sector p begins, and where
// its data field's 343 disk bytes begin, on an unturned track of those
// options.
std::uint32_t address_field_bit(int p, const SixteenSectorOptions& options = {});
std::uint32_t data_bytes_bit(int p, const SixteenSectorOptions& options = {});
// The DOS 3.3 sector order: logical sector l lies in physical sector
// dos_physical_sector(l).
int dos_physical_sector(int logical);

// An 18-sector track from 6656 bytes of a nibble image: from its data mark
// the mark, two bytes and 18 sectors of 343 disk bytes, then sync bytes.
WozTrack eighteen_sector_track(const std::uint8_t* nib_track);

struct WozFileOptions {
    int version = 2;         // 1 or 2
    int disk_type = 1;       // 1 = 5.25-inch, 2 = 3.5-inch
    int boot_format = 1;     // WOZ 2 INFO: 1 = 16-sector, 2 = 13-sector
    bool crc = true;         // false: the CRC field is 0, not computed
    Bytes chunk_after_info;  // a whole chunk (ID, size, data) put after INFO
    bool meta = true;        // a META chunk at the end
};

// A WOZ file of up to 35 tracks (an empty one has no data: its TMAP
// entries are 0xFF).  Track t appears at quarter tracks 4t - 1 to 4t + 1.
Bytes woz_file(const std::vector<WozTrack>& tracks, const WozFileOptions& options = {});

// Track t's bits turned by woz_default_turn(t) bits: a different,
// mostly odd, place of every track, so that sectors straddle the file's
// first bit and tracks begin off byte boundaries.
std::uint32_t woz_default_turn(int t, std::uint32_t bit_count);
std::vector<WozTrack> dsk_tracks(const Bytes& dsk, bool turned = true,
                                 const SixteenSectorOptions& options = {});
std::vector<WozTrack> nib_tracks(const Bytes& nib, bool turned = true);

inline Bytes woz_from_dsk(const Bytes& dsk, int version = 2)
{
    WozFileOptions o;
    o.version = version;
    return woz_file(dsk_tracks(dsk), o);
}
inline Bytes woz_from_nib(const Bytes& nib, int version = 2)
{
    WozFileOptions o;
    o.version = version;
    o.boot_format = 0;  // side 2 of a game does not boot
    return woz_file(nib_tracks(nib), o);
}

// Where in a WOZ file written by woz_file the bits of track t begin and
// where its bit count is stored (an offset, 2 bytes for WOZ 1, 4 for WOZ 2),
// where its TRKS entry is (WOZ 2: starting block, block count, bit count),
// and where the TMAP is.
std::size_t woz_track_bits_offset(const Bytes& woz, int t);
std::size_t woz_bit_count_offset(const Bytes& woz, int t);
std::size_t woz2_trks_entry_offset(const Bytes& woz, int t);
std::size_t woz_tmap_offset(const Bytes& woz);
// Recomputes the CRC-32 field after a change.
void woz_fix_crc(Bytes& woz);
