// The media model: what a disk holds, at the three levels a dump can be
// taken at.  Sources (container and flux files) give tracks at their own
// level; the bit-cell decoder turns flux into bits, the codecs bits into
// sectors, and the layouts sectors into the bare image a reader takes.
// Plain structs with no behaviour, so that every level can be built and
// tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a track lies.  cylinder counts whole tracks from 0; quarter holds
// the Apple II's quarter steps (0 to 3) between them and is 0 elsewhere.
struct TrackPlace {
    int cylinder = 0;
    int head = 0;
    int quarter = 0;
};

// A flux track: the times between successive flux transitions as the drive
// saw them, over one or more turns of the disk.  revolutions[k] is the index
// in intervals of the first transition after the k-th index mark; the k-th
// revolution runs to revolutions[k + 1] (or to the end for the last one).
// A dump without index marks has one revolution starting at 0.
struct FluxTrack {
    TrackPlace place;
    std::vector<std::uint32_t> intervals;  // nanoseconds between transitions
    std::vector<std::size_t> revolutions;
};

// A bit track: the cells one turn of the disk holds, a transition as 1,
// packed eight to a byte with the first cell in the top bit.
struct BitTrack {
    TrackPlace place;
    std::vector<std::uint8_t> bits;
    std::size_t bit_count = 0;
    std::uint32_t cell_ns = 0;  // nominal cell time, 0 when the source does not say
};

inline int bit_at(const BitTrack& t, std::size_t i)
{
    return (t.bits[i >> 3] >> (7 - (i & 7))) & 1;
}

// What became of one sector when its track was read.
enum class SectorState : std::uint8_t {
    good,          // header and data read, both checksums right
    data_error,    // header right, data field's checksum or CRC wrong (data kept)
    header_error,  // header found but damaged: the sector cannot be placed
    missing,       // no header, or no data field behind it (or none could be read)
    not_stored,    // not kept by the container at all: Teledisk leaves out the
                   // sectors DOS had unused; the disk's own verdict is unknown
};

// How well a copy of a sector was read, best first: where a track holds
// several copies of one number (several turns of a flux track, a sector
// written twice), the copy of the lowest rank is the one kept.
constexpr int sector_rank(SectorState s)
{
    switch (s) {
    case SectorState::good: return 0;
    case SectorState::data_error: return 1;
    case SectorState::header_error: return 2;
    case SectorState::missing: return 3;
    case SectorState::not_stored: return 4;
    }
    return 4;
}

// Where a container keeps a sector's bytes when the Sector does not hold
// them.  A record of a few bytes can stand for a whole sector (ImageDisk's
// fill byte, Teledisk's repeated patterns: two bytes for 8 KiB), so a
// source of such records lists its sectors by reference, a layout sizes
// the image from their sizes (and can refuse one too large before any of
// it is allocated), and the source then decodes each sector the layout
// kept into the place the layout gives it.
struct StoredBytes {
    std::uint32_t offset = 0;   // where: in the container's bytes, or the stream they decode to
    std::uint32_t length = 0;   // how many bytes they take there
    std::uint8_t encoding = 0;  // how: each source's own codes
    bool present = false;       // the container keeps bytes for the sector
};

// (The members are ordered for little padding: a whole disk listed by
// reference is thousands of sectors.)
struct Sector {
    int cylinder = 0;  // as the sector's own header says
    int head = 0;
    int id = 0;        // sector number as written on the disk
    SectorState state = SectorState::good;
    std::uint8_t status[2] = {0, 0};  // a container's own status bytes, where it keeps them
    std::vector<std::uint8_t> data;
    // The sector's length on the disk where `data` does not hold its
    // bytes (they are in `stored`, or there are none); 0 where it does.
    std::uint32_t size = 0;
    StoredBytes stored;
    // For a sector of a flux dump read for its map: the turns of the track
    // read, and how many of them gave this sector cleanly with these bytes
    // (0 and 0 for any other read).
    std::uint8_t turns = 0;
    std::uint8_t clean_turns = 0;
};

// The sector's length on the disk: its bytes where it holds them, else its size.
inline std::size_t sector_length(const Sector& s) { return s.data.empty() ? s.size : s.data.size(); }

// The sectors of one track, in the order they were met on the disk.
struct SectorTrack {
    TrackPlace place;
    std::vector<Sector> sectors;
};

// A bit track's cells read where they already lie (in a container's bytes,
// or a BitTrack's own vector): what the codecs take, so that a source of
// bit tracks need not copy every track before it is decoded.
struct BitCells {
    TrackPlace place;
    const std::uint8_t* bits = nullptr;  // (bit_count + 7) / 8 bytes
    std::size_t bit_count = 0;
};

inline BitCells cells_of(const BitTrack& t) { return {t.place, t.bits.data(), t.bit_count}; }
