// The FAT file system of PC, Atari ST and MSX floppy disks.
//
// The boot sector's BIOS parameter block gives the layout: bytes per sector
// (offset 11), sectors per cluster (13), reserved sectors (14), number of
// FATs (16), root directory entries (17), total sectors (19, or the long at
// 32 when 0), sectors per FAT (22).  Then come the reserved sectors, the
// FATs, the root directory and the clusters, numbered from 2.  The count of
// clusters tells FAT12 (below 4085) from FAT16.
//
// FAT32 (hard disks) has no root directory area and no 16-bit FAT size:
// both are 0, the sectors per FAT are the long at 36 and the root
// directory is a chain of clusters from the cluster at 44.  Its entries are
// 28 bits of four bytes (the top four bits reserved), end marks from
// 0x0FFFFFF8, and a directory entry keeps the high half of its first
// cluster at 20.  As Linux does, FAT32 is told by those zeros rather than
// by its count of clusters, which formatters let fall below 65525 on small
// volumes.
//
// Atari ST disks carry the same block without the PC's 0x55AA signature and
// with a boot branch (0x60) and media bytes of their own, so neither is
// looked at: the fields themselves must make sense.  DOS 1 disks of 160K to
// 360K have no parameter block; their media byte (the first byte of the FAT)
// tells the layout.
//
// The Apricot PC, Xi and F-series, whose BIOS is not the IBM PC's, keep a
// disk label of their own in the boot sector: the parameter block's fields
// from the sector size to the sectors per FAT (at 11 to 23 on a PC disk)
// lie at 0x50 to 0x5C, in the same order, and nothing sensible is at 11.
// Such a label is taken when its block makes sense and the FAT's first byte
// is its media byte, as every FAT's is.
//
// Directory entries are 32 bytes: the 8.3 name, attributes (11), the first
// cluster (26) and the length (28).  Long-name entries (attributes 0x0F),
// volume labels and deleted entries (first byte 0xE5) are passed over; a
// first byte 0 ends the directory.  Each chain is followed at most once per
// cluster, so a chain that loops ends there; an entry out of range ends it
// too, and a file whose chain ends before its length is truncated.
#include "extract/filesystems/fat12.h"

#include <cstdint>

#include "story/bytes.h"

namespace {

constexpr std::size_t apricot_block = 0x50;  // the Apricot label's parameter block

struct Layout {
    std::uint32_t sector_bytes, cluster_sectors, reserved, fats, root_entries, total, fat_sectors;
};

struct Fat {
    const std::uint8_t* image;
    std::size_t size;
    std::uint32_t cluster_bytes;
    std::int64_t fat_offset, data_offset;
    std::uint32_t clusters;  // the highest cluster number is clusters + 1
    bool fat16;
    bool fat32;
    std::vector<std::uint32_t> mark;  // the walk that last took each cluster
    std::vector<bool> directory;      // clusters of directories listed already
    std::uint32_t walk = 0;
    std::vector<DiskFile>* files;
};


bool sensible(const Layout& l)
{
    auto power_of_two = [](std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; };
    return l.sector_bytes >= 128 && l.sector_bytes <= 4096 && power_of_two(l.sector_bytes) &&
           power_of_two(l.cluster_sectors) && l.cluster_sectors <= 128 && l.reserved >= 1 &&
           l.fats >= 1 && l.fats <= 2 && l.root_entries != 0 && l.fat_sectors != 0 && l.total != 0;
}

// DOS 1's disks without a parameter block, by media byte.
struct OldDisk {
    std::uint8_t media;
    std::size_t size;
    Layout layout;
};
constexpr OldDisk old_disks[] = {
    {0xFE, 163840, {512, 1, 1, 2, 64, 320, 1}},
    {0xFC, 184320, {512, 1, 1, 2, 64, 360, 2}},
    {0xFF, 327680, {512, 2, 1, 2, 112, 640, 1}},
    {0xFD, 368640, {512, 2, 1, 2, 112, 720, 2}},
};

std::uint32_t next_cluster(const Fat& f, std::uint32_t c)
{
    if (f.fat32) return le32(f.image + f.fat_offset + 4 * std::int64_t{c}) & 0x0FFFFFFF;
    if (f.fat16) {
        const std::int64_t at = f.fat_offset + 2 * std::int64_t{c};
        return le16(f.image + at);
    }
    const std::int64_t at = f.fat_offset + c + c / 2;
    const std::uint32_t pair = le16(f.image + at);
    return (c & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

// Follows the chain from `first`, appending runs of at most `length` bytes
// (all of it for a directory: length < 0).  Returns whether the chain ended
// properly (an end mark, or the length reached).
bool follow(Fat& f, std::uint32_t first, std::int64_t length, std::vector<FileRun>& runs)
{
    ++f.walk;
    std::int64_t left = length;
    std::uint32_t c = first;
    const std::uint32_t end_mark = f.fat32 ? 0x0FFFFFF8 : f.fat16 ? 0xFFF8 : 0xFF8;
    while (length < 0 || left > 0) {
        if (c < 2 || c > f.clusters + 1 || f.mark[c] == f.walk) return false;
        f.mark[c] = f.walk;
        // A directory met again (through an entry that points back up) is
        // not listed twice.
        if (length < 0) {
            if (f.directory[c]) return false;
            f.directory[c] = true;
        }
        const std::int64_t at = f.data_offset + std::int64_t{c - 2} * f.cluster_bytes;
        if (at + f.cluster_bytes > static_cast<std::int64_t>(f.size)) return false;
        std::int64_t n = f.cluster_bytes;
        if (length >= 0 && left < n) n = left;
        if (!runs.empty() && runs.back().offset + runs.back().length == at && runs.back().length <= INT32_MAX - n)
            runs.back().length += static_cast<std::int32_t>(n);
        else
            runs.push_back(FileRun{at, static_cast<std::int32_t>(n)});
        left -= n;
        if (length >= 0 && left <= 0) return true;
        c = next_cluster(f, c);
        if (c >= end_mark) return length < 0;
    }
    return true;
}

std::string name_of(const std::uint8_t* e)
{
    auto part = [](const std::uint8_t* p, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += p[i] >= 0x20 && p[i] < 0x7F && p[i] != '/' ? static_cast<char>(p[i]) : '_';
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::string name = part(e, 8), ext = part(e + 8, 3);
    if (e[0] == 0x05) name[0] = '_';  // a first byte 0xE5 kept as 0x05
    return ext.empty() ? name : name + "." + ext;
}

void list_directory(Fat& f, const std::vector<FileRun>& dir, const std::string& prefix, int depth)
{
    for (const FileRun& run : dir) {
        for (std::int64_t at = run.offset; at + 32 <= run.offset + run.length; at += 32) {
            const std::uint8_t* e = f.image + at;
            if (e[0] == 0) return;
            const std::uint8_t attributes = e[11];
            if (e[0] == 0xE5 || attributes == 0x0F || (attributes & 0x08) != 0) continue;
            const std::string name = name_of(e);
            const std::uint32_t first = le16(e + 26) | (f.fat32 ? std::uint32_t{le16(e + 20)} << 16 : 0);
            if ((attributes & 0x10) != 0) {
                if (e[0] == '.' || depth >= 32) continue;
                std::vector<FileRun> sub;
                follow(f, first, -1, sub);
                list_directory(f, sub, prefix + name + "/", depth + 1);
                continue;
            }
            DiskFile file;
            file.name = prefix + name;
            file.length = le32(e + 28);
            file.truncated = file.length > 0 && !follow(f, first, file.length, file.runs);
            f.files->push_back(std::move(file));
        }
    }
}

} // namespace

Failure list_fat(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (size < 1024) return Failure::bad_format;  // too small for a FAT file system
    const std::uint8_t* b = image;
    Layout l{le16(b + 11), b[13], le16(b + 14), b[16], le16(b + 17), le16(b + 19), le16(b + 22)};
    if (l.total == 0) l.total = le32(b + 32);
    bool fat32 = l.root_entries == 0 && l.fat_sectors == 0 && size >= 512 + 48;
    std::uint32_t root_cluster = 0;
    if (fat32) {
        l.fat_sectors = le32(b + 36);
        root_cluster = le32(b + 44);
        l.root_entries = 1;  // stands in for the area FAT32 has not, for sensible()
    }
    if (!sensible(l)) {
        bool found = false;
        const std::uint8_t* a = image + apricot_block;
        const Layout apricot{le16(a), a[2], le16(a + 3), a[5], le16(a + 6), le16(a + 8), le16(a + 11)};
        if (sensible(apricot) && std::int64_t{apricot.reserved} * apricot.sector_bytes + 2 < std::int64_t(size) &&
            image[apricot.reserved * apricot.sector_bytes] == a[10]) {
            l = apricot;
            found = true;
            fat32 = false;
        }
        for (const OldDisk& d : old_disks) {
            if (d.size == size && image[512] == d.media && image[513] == 0xFF && image[514] == 0xFF) {
                l = d.layout;
                found = true;
                fat32 = false;  // DOS 1's zeros are no FAT32 fields
            }
        }
        if (!found) return Failure::bad_format;  // no FAT boot sector
    }
    const std::int64_t root_bytes = fat32 ? 0 : std::int64_t{l.root_entries} * 32;
    const std::int64_t root_offset = std::int64_t{l.reserved + l.fats * l.fat_sectors} * l.sector_bytes;
    const std::int64_t data_offset =
        root_offset + (root_bytes + l.sector_bytes - 1) / l.sector_bytes * l.sector_bytes;
    const std::int64_t data_sectors = std::int64_t{l.total} - data_offset / l.sector_bytes;
    if (data_sectors <= 0 || root_offset + root_bytes > static_cast<std::int64_t>(size))
        return Failure::bad_format;  // FAT layout larger than the disk
    const std::int64_t clusters = data_sectors / l.cluster_sectors;
    if (!fat32 && clusters >= 65525) return Failure::bad_format;  // FAT32 sizes without FAT32's fields
    if (clusters > 0x0FFFFFF5) return Failure::bad_format;        // more clusters than FAT32 numbers
    Fat f{image, size, l.sector_bytes * l.cluster_sectors, std::int64_t{l.reserved} * l.sector_bytes,
          data_offset, static_cast<std::uint32_t>(clusters), !fat32 && clusters >= 4085, fat32,
          {}, {}, 0, &files};
    // The FAT must hold an entry for every cluster, and lie in the image.
    const std::int64_t fat_bytes = std::int64_t{l.fat_sectors} * l.sector_bytes;
    const std::int64_t needed = fat32 ? 4 * (clusters + 2)
                                : f.fat16 ? 2 * (clusters + 2) : (3 * (clusters + 2) + 1) / 2 + 1;
    if (fat_bytes < needed) return Failure::bad_format;  // FAT smaller than its clusters
    if (f.fat_offset + needed > static_cast<std::int64_t>(size)) return Failure::bad_format;  // FAT past the image
    f.mark.assign(f.clusters + 2, 0);
    f.directory.assign(f.clusters + 2, false);
    std::vector<FileRun> root;
    if (fat32) follow(f, root_cluster, -1, root);
    else root.push_back(FileRun{root_offset, static_cast<std::int32_t>(root_bytes)});
    list_directory(f, root, "", 0);
    return Failure::none;
}
