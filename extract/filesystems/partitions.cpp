// The partition maps of whole drives: see partitions.h.
//
// MBR (sector 0 of a PC drive): the signature 0x55 0xAA at 510 and four
// 16-byte entries from 446: a status byte (0 or 0x80), a type byte at 4,
// the first sector (LBA, little-endian) at 8 and the sector count at 12.
// Types 0x05, 0x0F and 0x85 are extended partitions: a chain of extended
// boot records, each an MBR whose first entry is a logical partition
// (relative to that record) and whose second points at the next record
// (relative to the extended partition's start).  Type 0xEE protects a GPT.
// A FAT volume's own boot sector also ends in 0x55 0xAA, so a sector 0 whose
// entries do not make sense (a status byte other than 0 and 0x80, a
// partition past the drive) is no MBR.
//
// GPT: the header at LBA 1, "EFI PART", gives the first LBA of the entry
// array (72, 8 bytes), the number of entries (80) and their size (84); each
// entry has a type GUID (0: unused), the first and last LBA (32, 40;
// inclusive) and a UTF-16 name (56, 36 units).  The file system is told by
// the listers, not by the type GUID.
//
// Apple partition map: block 0 is the driver descriptor, "ER" and the
// device block size (2, big-endian); the map's entries follow from block 1,
// each "PM", the count of map entries (4), the partition's first block (8)
// and block count (12), its name (16, 32 bytes) and type (48, 32 bytes:
// "Apple_HFS", "Apple_partition_map", "Apple_Driver43", "Apple_Free").
// The entries' blocks are 512 bytes on hard disks and on most CDs, while
// the descriptor's block size may say 2048: the entries are looked for at
// 512 first, then at the descriptor's size.  Start and count are in those
// same units.
//
// Rigid Disk Block (Amiga): "RDSK" in one of the first 16 blocks, its long
// words (SummedLongs of them) adding up to 0, the block size at 16 and the
// first partition block at 28 (0xFFFFFFFF: none).  Each "PART" block links
// the next at 16 and holds its DOS environment at 128: block size in longs
// (+4), surfaces (+12), blocks a track (+20), low and high cylinder (+36,
// +40), the DOS type (+64, "DOS\0" to "DOS\7" for the AmigaDOS handlers).
//
// AHDI (Atari ST hard disks): the root sector holds four 12-byte entries
// from 0x1C6: a flag byte (bit 0: in use), a three-letter id ("GEM" below
// 16 MB, "BGM" above, "XGM" for an extended chain), the first sector and
// the sector count (big-endian longs).  The disk's size in sectors is at
// 0x1C2.  An XGM entry points at a sector holding another root's entries,
// the first a partition (relative to that sector), the second the next
// XGM (relative to the first XGM's start), as the PC's extended partitions.

#include "extract/filesystems/partitions.h"

#include <algorithm>
#include <cstring>

#include "story/bytes.h"

namespace {

// Whether a chain's record is met for the first time (and notes it): a
// chain of boot records or blocks that comes back to one it read is a loop
// and ends there.
bool first_visit(std::vector<std::int64_t>& met, std::int64_t record)
{
    if (std::find(met.begin(), met.end(), record) != met.end()) return false;
    met.push_back(record);
    return true;
}

constexpr std::int64_t sector = 512;

std::uint64_t le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool read_at(const DriveReader& d, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    if (offset < 0 || offset > d.size || static_cast<std::int64_t>(n) > d.size - offset) return false;
    return d.read(d.context, offset, out, n);
}

// Keeps the partition when it lies inside the drive, overlaps none kept
// already and the bound leaves room; else counts it as passed over.
void keep(const DriveReader& d, PartitionTable& t, Partition p)
{
    const bool inside = p.offset >= 0 && p.length > 0 && p.offset <= d.size && p.length <= d.size - p.offset;
    bool overlaps = false;
    for (const Partition& q : t.partitions)
        overlaps = overlaps || (p.offset < q.offset + q.length && q.offset < p.offset + p.length);
    if (!inside || overlaps || t.partitions.size() >= static_cast<std::size_t>(max_partitions)) {
        ++t.passed_over;
        return;
    }
    t.partitions.push_back(std::move(p));
}

PartitionSystem mbr_system(std::uint8_t type)
{
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:  // the hidden ones
        return PartitionSystem::fat;
    default:
        return PartitionSystem::unknown;
    }
}

bool extended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Whether sector 0 is a FAT volume's own boot sector (a "superfloppy"): a
// jump, a sector size that is a power of two and a FAT count of 1 or 2.
bool fat_boot_sector(const std::uint8_t* s)
{
    const unsigned bytes = static_cast<unsigned>(s[11] | s[12] << 8);
    const bool jump = s[0] == 0xEB || s[0] == 0xE9;
    return jump && bytes >= 128 && bytes <= 4096 && (bytes & (bytes - 1)) == 0 && s[13] != 0 &&
           (s[16] == 1 || s[16] == 2);
}

Failure read_gpt(const DriveReader& d, PartitionTable& out)
{
    std::uint8_t h[sector];
    if (!read_at(d, sector, h, sizeof h) || std::memcmp(h, "EFI PART", 8) != 0) return Failure::bad_format;
    const std::uint64_t array = le64(h + 72);
    const std::uint32_t count = le32(h + 80), size = le32(h + 84);
    if (size < 128 || size > 4096 || size % 8 != 0 || array < 2 ||
        array > static_cast<std::uint64_t>(d.size / sector))
        return Failure::bad_format;
    out = PartitionTable{};
    out.map = PartitionMap::gpt;
    std::vector<std::uint8_t> e(size);
    const std::uint32_t looked = std::min<std::uint32_t>(count, 1024);
    for (std::uint32_t i = 0; i < looked; ++i) {
        const std::int64_t at = static_cast<std::int64_t>(array) * sector + static_cast<std::int64_t>(i) * size;
        if (!read_at(d, at, e.data(), size)) break;
        bool used = false;
        for (int b = 0; b < 16; ++b) used = used || e[static_cast<std::size_t>(b)] != 0;
        if (!used) continue;
        const std::uint64_t first = le64(e.data() + 32), last = le64(e.data() + 40);
        Partition p;
        p.name = std::to_string(i + 1);
        // An entry past the drive is passed over before its length is
        // reckoned: the LBAs are any 64-bit values.
        if (last < first || last > static_cast<std::uint64_t>(d.size / sector)) {
            ++out.passed_over;
            continue;
        }
        p.offset = static_cast<std::int64_t>(first) * sector;
        p.length = static_cast<std::int64_t>(last - first + 1) * sector;
        p.system = PartitionSystem::unknown;  // the listers tell
        keep(d, out, std::move(p));
    }
    return Failure::none;
}

} // namespace

Failure read_mbr(const DriveReader& d, PartitionTable& out)
{
    std::uint8_t s[sector];
    if (!read_at(d, 0, s, sizeof s) || s[510] != 0x55 || s[511] != 0xAA) return Failure::bad_format;
    bool any = false, protective = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = s + 446 + 16 * i;
        if (e[0] != 0 && e[0] != 0x80) return Failure::bad_format;
        if (e[4] != 0 && le32(e + 12) != 0) any = true;
        if (e[4] == 0xEE) protective = true;
    }
    if (!any || fat_boot_sector(s)) return Failure::bad_format;
    if (protective && read_gpt(d, out) == Failure::none) return Failure::none;

    PartitionTable t;
    t.map = PartitionMap::mbr;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = s + 446 + 16 * i;
        const std::uint8_t type = e[4];
        const std::int64_t start = le32(e + 8), count = le32(e + 12);
        if (type == 0 || count == 0) continue;
        if (!extended(type)) {
            keep(d, t, Partition{start * sector, count * sector, mbr_system(type), std::to_string(i + 1)});
            continue;
        }
        // The chain of extended boot records, each read once: a record met
        // again (a loop) or one past the drive ends it.
        std::vector<std::int64_t> met;
        std::int64_t record = start;
        int logical = 5;
        while (met.size() < static_cast<std::size_t>(max_partitions)) {
            if (!first_visit(met, record)) {
                ++t.passed_over;
                break;
            }
            std::uint8_t r[sector];
            if (!read_at(d, record * sector, r, sizeof r) || r[510] != 0x55 || r[511] != 0xAA) {
                ++t.passed_over;
                break;
            }
            const std::uint8_t* l = r + 446;
            if (l[4] != 0 && le32(l + 12) != 0)
                keep(d, t, Partition{(record + le32(l + 8)) * sector, static_cast<std::int64_t>(le32(l + 12)) * sector,
                                     mbr_system(l[4]), std::to_string(logical++)});
            const std::uint8_t* next = r + 446 + 16;
            if (!extended(next[4]) || le32(next + 12) == 0) break;
            record = start + le32(next + 8);
        }
    }
    out = std::move(t);
    return Failure::none;
}

Failure read_apple_map(const DriveReader& d, PartitionTable& out)
{
    std::uint8_t b0[sector];
    if (!read_at(d, 0, b0, sizeof b0) || b0[0] != 'E' || b0[1] != 'R') return Failure::bad_format;
    const std::int64_t device_block = be16(b0 + 2);
    std::uint8_t e[sector];
    std::int64_t unit = sector;
    if (!read_at(d, unit, e, sizeof e) || e[0] != 'P' || e[1] != 'M') {
        unit = device_block;
        if (unit != 1024 && unit != 2048 && unit != 4096) return Failure::bad_format;
        if (!read_at(d, unit, e, sizeof e) || e[0] != 'P' || e[1] != 'M') return Failure::bad_format;
    }
    PartitionTable t;
    t.map = PartitionMap::apple;
    // The first entry says how many there are; each entry is read once.
    const std::int64_t entries = std::min<std::int64_t>(be32(e + 4), max_partitions);
    for (std::int64_t i = 1; i <= entries; ++i) {
        if (!read_at(d, i * unit, e, sizeof e) || e[0] != 'P' || e[1] != 'M') {
            ++t.passed_over;
            break;
        }
        char type[33] = {}, name[33] = {};
        std::memcpy(type, e + 48, 32);
        std::memcpy(name, e + 16, 32);
        PartitionSystem system = PartitionSystem::unknown;
        if (std::strcmp(type, "Apple_HFS") == 0) system = PartitionSystem::hfs;
        else if (std::strcmp(type, "Apple_PRODOS") == 0) system = PartitionSystem::prodos;
        else if (std::strncmp(type, "Apple_", 6) == 0 || std::strcmp(type, "CD_partition_scheme") == 0)
            continue;  // the map itself, drivers, free space, patches
        keep(d, t,
             Partition{static_cast<std::int64_t>(be32(e + 8)) * unit, static_cast<std::int64_t>(be32(e + 12)) * unit,
                       system, name[0] != 0 ? std::string(name) : std::to_string(i)});
    }
    out = std::move(t);
    return Failure::none;
}

namespace {

// A block of long words that add up to 0 over its SummedLongs (at 4).
bool sums_to_zero(const std::uint8_t* b)
{
    const std::uint32_t longs = be32(b + 4);
    if (longs < 2 || longs > sector / 4) return false;
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < longs; ++i) sum += be32(b + 4 * i);
    return sum == 0;
}

} // namespace

Failure read_rdb(const DriveReader& d, PartitionTable& out)
{
    std::uint8_t b[sector];
    std::int64_t at = -1;
    for (std::int64_t i = 0; i < 16 && at < 0; ++i)
        if (read_at(d, i * sector, b, sizeof b) && std::memcmp(b, "RDSK", 4) == 0 && sums_to_zero(b)) at = i;
    if (at < 0) return Failure::bad_format;
    const std::int64_t block = be32(b + 16);
    if (block != 256 && block != 512 && block != 1024 && block != 2048 && block != 4096) return Failure::bad_format;
    PartitionTable t;
    t.map = PartitionMap::rdb;
    std::vector<std::uint32_t> met;
    std::uint32_t next = be32(b + 28);
    while (next != 0xFFFFFFFFu) {
        if (std::find(met.begin(), met.end(), next) != met.end() || met.size() >= static_cast<std::size_t>(max_partitions)) {
            ++t.passed_over;  // a chain that comes back, or one past the bound
            break;
        }
        met.push_back(next);
        std::uint8_t p[sector];
        if (!read_at(d, static_cast<std::int64_t>(next) * block, p, sizeof p) || std::memcmp(p, "PART", 4) != 0 ||
            !sums_to_zero(p)) {
            ++t.passed_over;
            break;
        }
        next = be32(p + 16);
        const std::uint8_t* env = p + 128;
        const std::int64_t size_block = static_cast<std::int64_t>(be32(env + 4)) * 4;
        const std::int64_t surfaces = be32(env + 12), per_track = be32(env + 20);
        const std::int64_t low = be32(env + 36), high = be32(env + 40);
        const std::uint32_t dos_type = be32(env + 64);
        if (size_block < 256 || size_block > 65536 || surfaces == 0 || per_track == 0 || high < low ||
            surfaces > 65536 || per_track > 65536) {
            ++t.passed_over;
            continue;
        }
        const std::int64_t cylinder = surfaces * per_track * size_block;
        std::string name;
        const std::size_t name_length = std::min<std::size_t>(p[36], 31);
        name.assign(reinterpret_cast<const char*>(p + 37), name_length);
        if (name.empty()) name = std::to_string(met.size());
        const bool dos = (dos_type & 0xFFFFFF00u) == 0x444F5300u && (dos_type & 0xFF) <= 7;
        keep(d, t,
             Partition{low * cylinder, (high - low + 1) * cylinder,
                       dos ? PartitionSystem::amigados : PartitionSystem::unknown, name});
    }
    out = std::move(t);
    return Failure::none;
}

Failure read_ahdi(const DriveReader& d, PartitionTable& out)
{
    std::uint8_t s[sector];
    if (!read_at(d, 0, s, sizeof s)) return Failure::bad_format;
    auto id_is = [](const std::uint8_t* e, const char* id) { return std::memcmp(e + 1, id, 3) == 0; };
    PartitionTable t;
    t.map = PartitionMap::ahdi;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = s + 0x1C6 + 12 * i;
        if ((e[0] & 1) == 0) continue;
        if (!id_is(e, "GEM") && !id_is(e, "BGM") && !id_is(e, "XGM")) return Failure::bad_format;
        any = true;
    }
    if (!any) return Failure::bad_format;
    int number = 1;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = s + 0x1C6 + 12 * i;
        if ((e[0] & 1) == 0) continue;
        const std::int64_t start = be32(e + 4), count = be32(e + 8);
        if (!id_is(e, "XGM")) {
            keep(d, t, Partition{start * sector, count * sector, PartitionSystem::fat, std::to_string(number++)});
            continue;
        }
        std::vector<std::int64_t> met;
        std::int64_t record = start;
        while (met.size() < static_cast<std::size_t>(max_partitions)) {
            if (!first_visit(met, record)) {
                ++t.passed_over;
                break;
            }
            std::uint8_t r[sector];
            if (!read_at(d, record * sector, r, sizeof r)) {
                ++t.passed_over;
                break;
            }
            const std::uint8_t* l = r + 0x1C6;
            if ((l[0] & 1) != 0 && (id_is(l, "GEM") || id_is(l, "BGM")))
                keep(d, t, Partition{(record + be32(l + 4)) * sector, static_cast<std::int64_t>(be32(l + 8)) * sector,
                                     PartitionSystem::fat, std::to_string(number++)});
            const std::uint8_t* n = l + 12;
            if ((n[0] & 1) == 0 || !id_is(n, "XGM")) break;
            record = start + be32(n + 4);
        }
    }
    if (t.partitions.empty() && t.passed_over == 0) return Failure::bad_format;
    out = std::move(t);
    return Failure::none;
}

PartitionTable read_partition_map(const DriveReader& drive)
{
    PartitionTable t;
    using Reader = Failure (*)(const DriveReader&, PartitionTable&);
    static const Reader readers[] = {read_mbr, read_apple_map, read_rdb, read_ahdi};
    for (Reader r : readers) {
        t = PartitionTable{};
        if (r(drive, t) == Failure::none) return t;
    }
    return PartitionTable{};
}

const char* partition_map_name(PartitionMap map)
{
    switch (map) {
    case PartitionMap::gpt: return "GPT";
    case PartitionMap::mbr: return "MBR";
    case PartitionMap::apple: return "Apple partition map";
    case PartitionMap::rdb: return "Rigid Disk Block";
    case PartitionMap::ahdi: return "AHDI";
    case PartitionMap::none: break;
    }
    return "none";
}
