// Test-side writers of TI-99/4A and RT-11 disks, from the public format
// documents (the TI disk controller's volume information block, file
// descriptor index and records; PC99's track layout; RT-11's home block and
// directory segments; the RX01/RX02 interleave and skew of RT-11's driver).
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

// ----------------------------------------------------------- TI-99/4A --

enum class TiFileType { program, fixed128, variable80 };

struct TiFile {
    std::string name;  // up to 10 characters
    Bytes data;
    TiFileType type = TiFileType::program;
};

struct TiDiskShape {
    int tracks;  // a side: 40 or 80
    int sides;   // 1 or 2
    int spt;     // sectors a track: 9 (FM) or 18 (MFM)
    std::size_t bytes() const { return std::size_t(tracks) * sides * spt * 256; }
};
constexpr TiDiskShape ti_sssd{40, 1, 9}, ti_dssd{40, 2, 9}, ti_dsdd{40, 2, 18}, ti_dsdd80{80, 2, 18};

// A V9T9 sector image holding the files.  With cluster > 0 every file's
// data is laid in clusters of that many sectors, the files' clusters taken
// in turn (so each file is fragmented over the disk); 0: each file in one
// cluster.  The index lists the files in the order of their names.
Bytes write_ti_disk(const TiDiskShape& shape, const std::vector<TiFile>& files, int cluster = 0,
                    const std::string& volume = "GAMES");

// The PC99 track dump of a V9T9 image of 40 tracks a side, in FM (9
// sectors a track) or MFM (18), the sectors interleaved on each track as
// the TI controller formats them; CRCs written as F7 F7.
Bytes write_pc99(const TiDiskShape& shape, const Bytes& v9t9);

// ---------------------------------------------------------------- RT-11 --

struct Rt11File {
    std::string name;  // NAME.TYP, RADIX-50 characters
    Bytes data;
    int gap_blocks = 0;  // an empty area of this many blocks before the file
};

// An RT-11 volume of `blocks` 512-byte blocks in logical order: the home
// block, `segments` directory segments (the entries spread over the first
// `used_segments` of them, chained), `extra` bytes behind each entry, the
// files contiguous from the first data block.
Bytes write_rt11_volume(std::size_t blocks, const std::vector<Rt11File>& files, int segments = 4,
                        int used_segments = 1, int extra = 0);

// RT-11's RADIX-50 word of three characters.
std::uint16_t rad50_word(const std::string& three);

// An RX01/RX02 image in logical order (2002 sectors of 128 or 256 bytes)
// rewritten in physical order: track by track, each track's sectors 1 to 26.
Bytes rx_physical_order(const Bytes& logical, std::size_t sector_bytes);
