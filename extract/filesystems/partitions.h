// The partition maps of whole drives: a PC's MBR (with its extended
// partitions) and GPT, the Apple partition map of Macintosh disks and CDs,
// the Amiga's Rigid Disk Block and the Atari ST's AHDI root sector.
//
// Each reader is a pure function over a reader of bytes (the drive may be
// gigabytes, so nothing is read but the map's own sectors) and gives the
// partitions it names, each as a stretch of the drive and the file system
// its type says.  Every walk is bounded: a chain of map blocks is followed
// once per block and at most max_partitions entries are kept; an entry
// that lies past the drive, or overlaps one kept already, is passed over
// (and counted), never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/media/failure.h"

// Reads n bytes at offset of the drive into out; false when they are not
// all there.
struct DriveReader {
    const void* context;
    bool (*read)(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n);
    std::int64_t size;  // the drive's bytes
};

// Which lister a partition's type points to.
enum class PartitionSystem : std::uint8_t { fat, amigados, hfs, prodos, unknown };

struct Partition {
    std::int64_t offset = 0;  // bytes from the drive's start
    std::int64_t length = 0;
    PartitionSystem system = PartitionSystem::unknown;
    std::string name;  // "1" for the MBR's first entry, the map's name where it has one
};

// The maps a drive can hold, in the order they are tried.
enum class PartitionMap : std::uint8_t { none, gpt, mbr, apple, rdb, ahdi };

struct PartitionTable {
    PartitionMap map = PartitionMap::none;
    std::vector<Partition> partitions;  // in the map's order
    int passed_over = 0;  // entries past the drive, overlapping, or beyond the bound
};

constexpr int max_partitions = 128;

// Each reader gives Failure::none and the partitions when the drive holds
// its map, else Failure::bad_format (and no partitions).
Failure read_mbr(const DriveReader& drive, PartitionTable& out);  // GPT too, behind a protective MBR
Failure read_apple_map(const DriveReader& drive, PartitionTable& out);
Failure read_rdb(const DriveReader& drive, PartitionTable& out);
Failure read_ahdi(const DriveReader& drive, PartitionTable& out);

// The first map the drive holds, tried in the order GPT/MBR, Apple, RDB,
// AHDI; map none when it holds none.
PartitionTable read_partition_map(const DriveReader& drive);

// The name of the map, for tests and diagnostics ("MBR").
const char* partition_map_name(PartitionMap map);
