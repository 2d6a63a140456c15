// What every flux and bit-cell file source shares: the tracks a file gives
// at its own level, the bounds every parser holds to, and reading its
// little-endian fields within the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extract/media/failure.h"
#include "extract/media/tracks.h"

// The tracks of one file: flux (SCP, A2R, KryoFlux, MFI, WOZ flux tracks)
// or bit cells (HFE).  disk_type is the file's own word on the machine,
// where it has one (SCP's disk type, A2R's disk type), else -1: a hint
// only, the codecs decide.
struct SourceTracks {
    std::vector<FluxTrack> flux;
    std::vector<BitTrack> bits;
    int disk_type = -1;
};

// A real track holds some 40 000 transitions a turn at double density and
// twice that at high density; a dump keeps up to a few dozen turns, and a
// double-sided 3.5-inch disk of 5 turns some 32 million in all.  More than
// this on one track (about 100 turns), or in the whole file, is refused,
// which bounds the memory a file can ask for: 4 bytes a transition, 16 MiB
// a track, 128 MiB a file.
constexpr std::size_t flux_track_limit = std::size_t{1} << 22;
constexpr std::size_t flux_file_transition_limit = std::size_t{1} << 25;
// The largest files of each kind that are read: flux dumps run to tens of
// megabytes; an HFE file of 84 double-sided high-density tracks is 4 MiB.
constexpr std::size_t flux_file_size_limit = std::size_t{64} << 20;
constexpr std::size_t hfe_file_size_limit = std::size_t{8} << 20;

// The one failure of every flux source: a field, offset, count or time that
// does not fit the file or its bounds.
constexpr Failure flux_bad_format = Failure::bad_format;

// A buffer read only within its bounds.
struct FluxBytes {
    const std::uint8_t* data;
    std::size_t size;
    bool has(std::size_t at, std::size_t count) const { return at <= size && count <= size - at; }
    std::uint32_t le16(std::size_t at) const { return data[at] | std::uint32_t{data[at + 1]} << 8; }
    std::uint32_t le32(std::size_t at) const { return le16(at) | le16(at + 2) << 16; }
};

// Counts the transitions a file has given so far against the limits.
struct FluxBudget {
    std::size_t total = 0;
    // false when a track of n more transitions would pass a limit
    bool allows(std::size_t track_count) const
    {
        return track_count <= flux_track_limit && track_count <= flux_file_transition_limit - total;
    }
    void spend(std::size_t n) { total += n; }
};
