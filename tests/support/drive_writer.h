// Writes the partition maps of whole drives into an image, from the maps'
// published layouts (the PC's MBR and extended boot records, GPT, the Apple
// partition map, the Amiga's Rigid Disk Block, the Atari's AHDI root
// sector), and makes many distinct stories from the sample one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

struct MbrEntry {
    std::uint8_t type;
    std::uint32_t first;  // sector
    std::uint32_t count;
};
// The MBR's four entries (fewer are left empty) and its signature.
void put_mbr(Bytes& drive, const std::vector<MbrEntry>& entries);
// An extended boot record at sector `at`: its logical partition (relative
// to at) and the next record (relative to the extended partition's start;
// count 0: none).
void put_ebr(Bytes& drive, std::uint32_t at, MbrEntry logical, MbrEntry next);
// A protective MBR and a GPT header at LBA 1 with entries from LBA 2.
struct GptEntry {
    std::uint64_t first, last;  // inclusive LBAs
};
void put_gpt(Bytes& drive, const std::vector<GptEntry>& entries);
// The driver descriptor ("ER", block size) and one "PM" entry a partition,
// the map's own entry first, entries every 512 bytes.
struct ApmEntry {
    std::string type, name;
    std::uint32_t first, count;  // 512-byte blocks
};
void put_apple_map(Bytes& drive, const std::vector<ApmEntry>& entries, std::uint16_t device_block = 512);
// An RDB at block rdsk and PART blocks at the given blocks, chained in
// order (the last one's link is `last_next`, 0xFFFFFFFF to end the chain).
struct RdbPart {
    std::uint32_t block;  // where the PART block is
    std::string name;
    std::uint32_t surfaces, per_track, low, high;
    std::uint32_t dos_type = 0x444F5300;
};
void put_rdb(Bytes& drive, std::uint32_t rdsk, const std::vector<RdbPart>& parts,
             std::uint32_t last_next = 0xFFFFFFFFu);
// The AHDI root sector's entries (id "GEM", "BGM" or "XGM").
struct AhdiEntry {
    std::string id;
    std::uint32_t first, count;
};
void put_ahdi(Bytes& drive, const std::vector<AhdiEntry>& entries);

// The sample story (lantern.z3) as another release: its release and serial
// changed and its checksum fixed, so many distinct good stories can be made.
Bytes story_variant(const Bytes& sample, int release, const std::string& serial);
