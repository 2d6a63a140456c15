// The sector lists of an IBM PC floppy as ImageDisk (.imd) and Teledisk
// (.td0) images record them: each track at its physical place, each sector
// with its number, size, state and where its data lies in the container.
// A sector's data is not held here: a fill record of two bytes can stand
// for 8 KiB, so the volume is sized (and refused when too large) before
// anything is decoded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

enum class PcSectorState : std::uint8_t {
    good,         // data as read (deleted-data marks included)
    data_error,   // data stored as read, with a CRC error
    unavailable,  // no data could be read: zero-filled
    unallocated,  // not stored, as DOS had it unused: zero-filled
};

struct PcSector {
    std::uint8_t number = 0;
    std::uint8_t size_code = 0;  // 128 << size_code bytes, size_code 0 to 6
    PcSectorState state = PcSectorState::good;
    // Where the converter finds the data; its own meaning.
    std::uint8_t encoding = 0;
    std::uint32_t source = 0;
    std::uint32_t length = 0;
    // Set by lay_out_pc_volume: the sector's first byte in the volume.
    std::uint32_t offset = 0;
};

constexpr int pc_max_cylinders = 256;
constexpr int pc_max_sector_code = 6;

struct PcTrack {
    bool present = false;
    std::vector<PcSector> sectors;
};

struct PcDisk {
    std::array<PcTrack, pc_max_cylinders * 2> tracks;  // cylinder * 2 + head
};

inline std::uint32_t pc_sector_bytes(std::uint8_t size_code)
{
    return std::uint32_t{128} << size_code;
}
