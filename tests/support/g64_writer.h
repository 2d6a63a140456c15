// G64 images of 1541 floppies for the tests, written from the G64 and 1541
// disk format documents.
//
// A G64 file: "GCR-1541", version 0, the number of track entries (84: 42
// tracks and their half tracks), the largest track size (LO/HI), a table of
// four-byte offsets of each entry's data (0 for none) and a table of
// four-byte speed zones.  At an offset, two bytes of length and the track's
// bytes.  A standard track holds, per sector, a SYNC of 40 1 bits, the
// GCR-coded header block (0x08, EOR of the next four, sector, track, ID2,
// ID1, 0x0F, 0x0F), a gap of 9 0x55 bytes, another SYNC, the GCR-coded data
// block (0x07, 256 bytes, their EOR, 0x00, 0x00) and a tail gap of 0x55
// bytes to fill the track.  GCR turns every 4 bits into 5.
#pragma once

#include <cstddef>
#include <vector>

#include "support/files.h"

constexpr std::size_t g64_entries = 84;
constexpr std::size_t g64_max_track_size = 7928;

// 4-to-5 GCR of data whose length is a multiple of 4.
Bytes gcr_encode(const Bytes& plain);

// What a test can do to one sector of a track.
enum class G64Fault {
    none,
    bad_header_checksum,  // header checksum off by one
    bad_data_checksum,    // data checksum off by one
    no_header,            // the sector's header block is left out
    no_data,              // its data block is left out
    bad_copy_first,       // a copy with a bad data checksum, then the good one
};

struct G64SectorFault {
    int sector;
    G64Fault fault;
};

// The standard GCR bytes of one track of a D64 image (MNIB's track sizes:
// 7692, 7142, 6666 and 6250 bytes by zone).
Bytes g64_standard_track(const Bytes& d64, int track, const std::vector<G64SectorFault>& faults = {},
                         std::uint8_t id1 = '0', std::uint8_t id2 = '0');
// A track holding only the given sectors of a D64 image, in that order,
// each with a tail gap of 8 bytes: no filler, so the track is short.
Bytes g64_partial_track(const Bytes& d64, int track, const std::vector<int>& sectors,
                        std::uint8_t id1 = '0', std::uint8_t id2 = '0');
// The same circle of bits starting `bits` bits later: blocks land at
// any bit position, and those near the end wrap round to the start.
Bytes rotate_track_bits(const Bytes& track, std::size_t bits);

// A G64 file from the tracks by entry (entry 0 is track 1, 1 track 1.5...;
// an empty entry has no data).  Entries beyond the vector are empty.
Bytes make_g64(const std::vector<Bytes>& entries, std::size_t entry_count = g64_entries,
               std::size_t max_track_size = g64_max_track_size);
// Every track of a D64 image in the standard layout, at whole-track
// entries 0, 2, ... 68.
std::vector<Bytes> g64_entries_of(const Bytes& d64);
Bytes g64_from_d64(const Bytes& d64);

// File offset of the track-offset entry of entry e, and of its speed entry.
std::size_t g64_offset_entry(std::size_t e);
std::size_t g64_speed_entry(std::size_t e, std::size_t entry_count = g64_entries);
