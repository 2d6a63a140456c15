// The TI-99/4A disk file system.
//
// Sectors are 256 bytes, numbered from 0 over the whole disk (side 0's
// tracks from the rim in, then side 1's from the hub out: a V9T9 dump holds
// them in that order).
//
// Sector 0, the volume information block: the volume name (bytes 0 to 9,
// padded with spaces), the total sectors (10-11, big-endian), sectors a
// track (12), "DSK" (13-15), the protection byte (16), tracks a side (17),
// sides (18), density (19), and from byte 56 the allocation bitmap, one bit
// an allocation unit (one sector up to 1600 sectors, two on a 720K disk).
//
// Sector 1, the file descriptor index: up to 127 big-endian sector numbers
// of file descriptor records, in the order of the files' names, ended by 0.
//
// A file descriptor record: the name (0-9, padded with spaces), the status
// flags (12: bit 0 program, bit 1 internal, bit 7 variable records),
// records a sector (13), sectors allocated (14-15, big-endian, the record
// itself not counted), the end-of-file offset (16: the bytes used in the
// last sector, 0 for all 256), the logical record length (17), and from
// byte 28 the data chain: 76 pointers of three bytes, each a cluster of
// neighbouring sectors.  A pointer packs two 12-bit numbers, its bytes
// b0 b1 b2 holding the cluster's first sector as b0 | (b1 & 0x0F) << 8 and
// the file's last sector offset within the cluster (counted from 0 over the
// whole file) as b1 >> 4 | b2 << 4; the first sector of the next cluster
// follows that offset.  A pointer of three zero bytes ends the chain.
//
// What a file is offered as: a program file (a memory image) its sectors
// up to the end-of-file offset in the last; a file of fixed records the
// records of each sector (records a sector times the record length, the
// rest of the sector unused); a file of variable records its whole
// sectors.  The story is a program image or a file of fixed 128- or
// 256-byte records, which are its bytes in a row.
//
// Bounds: the index is read up to its 127 entries; a record or cluster
// outside the image ends the file there, truncated; a cluster that begins
// at a sector the file already used, or whose offset does not advance,
// ends the chain (a loop); at most 76 clusters, so no disk makes it read
// more than 127 records of 76 clusters each.
#include "extract/filesystems/ti_disk.h"

#include "extract/filesystems/file_runs.h"

namespace {

constexpr std::size_t sector_bytes = 256;
constexpr int index_entries = 127;
constexpr int chain_pointers = 76;

std::string name_of(const std::uint8_t* p)
{
    int n = 10;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    std::string name;
    for (int i = 0; i < n; ++i) name += (p[i] >= 0x21 && p[i] < 0x7F && p[i] != '/') ? static_cast<char>(p[i]) : '_';
    return name;
}

// One file from its descriptor record.
DiskFile read_file(std::size_t sectors, const std::uint8_t* fdr)
{
    DiskFile f;
    f.name = name_of(fdr);
    const int flags = fdr[12];
    const int per_sector = fdr[13];
    const std::int64_t allocated = fdr[14] << 8 | fdr[15];
    const int eof = fdr[16];
    const int record = fdr[17];
    const bool program = (flags & 0x01) != 0, variable = (flags & 0x80) != 0;

    // The bytes of each sector the file offers, and of its last.
    std::int64_t used = sector_bytes;
    if (!program && !variable && per_sector > 0 && record > 0 && per_sector * record < 256)
        used = std::int64_t{per_sector} * record;
    std::int64_t last_used = used;
    if (program && eof != 0) last_used = eof;
    f.length = allocated == 0 ? 0 : (allocated - 1) * used + last_used;

    std::int64_t next_offset = 0;  // the file sector the next cluster begins with
    std::vector<bool> met(sectors);
    for (int k = 0; k < chain_pointers && next_offset < allocated; ++k) {
        const std::uint8_t* p = fdr + 28 + 3 * k;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) break;
        const std::int64_t start = p[0] | (p[1] & 0x0F) << 8;
        const std::int64_t last = p[1] >> 4 | p[2] << 4;
        if (last < next_offset) {  // a chain that goes back
            f.truncated = true;
            return f;
        }
        for (std::int64_t s = next_offset; s <= last && s < allocated; ++s) {
            const std::int64_t at = start + (s - next_offset);
            if (at < 2 || static_cast<std::size_t>(at) >= sectors || met[static_cast<std::size_t>(at)]) {
                f.truncated = true;
                return f;
            }
            met[static_cast<std::size_t>(at)] = true;
            append_run(f, at * std::int64_t{sector_bytes}, s + 1 == allocated ? last_used : used);
        }
        next_offset = last + 1;
    }
    if (next_offset < allocated) f.truncated = true;
    return f;
}

} // namespace

bool ti_volume_block(const std::uint8_t* image, std::size_t size)
{
    return size >= 2 * sector_bytes && image[13] == 'D' && image[14] == 'S' && image[15] == 'K';
}

int ti_volume_sectors(const std::uint8_t* image, std::size_t size)
{
    return ti_volume_block(image, size) ? image[10] << 8 | image[11] : 0;
}

Failure list_ti_disk(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    if (!ti_volume_block(image, size)) return Failure::bad_format;  // no TI volume information block
    const std::size_t sectors = size / sector_bytes;
    const std::uint8_t* index = image + sector_bytes;
    std::vector<bool> listed(sectors);
    for (int e = 0; e < index_entries; ++e) {
        const std::size_t at = static_cast<std::size_t>(index[2 * e] << 8 | index[2 * e + 1]);
        if (at == 0) break;
        if (at < 2 || at >= sectors || listed[at]) continue;  // off the disk, or a record twice
        listed[at] = true;
        files.push_back(read_file(sectors, image + at * sector_bytes));
    }
    return Failure::none;
}
