// CBM DOS.
//
// The image holds 256-byte sectors track after track, tracks numbered from
// 1.  A 1541 disk (D64) has 35 or 40 tracks in four speed zones of 21, 19,
// 18 and 17 sectors; a 1571 disk (D71) is two such 35-track sides, the
// second numbered 36 to 70; a 1581 disk (D81) has 80 tracks of 40 sectors.
// Images may carry one error byte per sector behind the sectors.
//
// The directory header is track 18 sector 0 (1541, 1571) or track 40 sector
// 0 (1581); its first two bytes link to the first directory sector (18/1,
// 40/3).  Every sector of a chain starts with the track and sector of the
// next; a track of 0 ends the chain, and then the second byte is the index
// of the sector's last byte in use, so the last sector holds that less 1
// bytes.  A directory sector holds eight entries of 32 bytes: the file type
// (byte 2: bit 7 closed, low bits 1 SEQ, 2 PRG, 3 USR, 4 REL), the first
// track and sector (3, 4), the name (5 to 20, padded with shifted spaces
// 0xA0) and the length in sectors (28, 29).  Relative files are passed over:
// their records are not a plain file.  Each sector is walked at most once
// per chain, so a chain that loops or leaves the disk ends there.
#include "extract/filesystems/cbm_dos.h"

#include <cstdio>

namespace {

struct Disk {
    int tracks;
    int dir_track;
    std::size_t sectors;  // in all
};

struct Geometry {
    const std::uint8_t* image;
    int tracks;
    bool d81;
    int start[81];  // the first sector number of each track
    int count[81];  // sectors of each track
};

int zone_sectors(int t) { return t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17; }

// The sector's offset in the image, or -1 off the disk.
std::int64_t sector_offset(const Geometry& g, int track, int sector)
{
    if (track < 1 || track > g.tracks || sector < 0 || sector >= g.count[track]) return -1;
    return std::int64_t{g.start[track] + sector} * 256;
}

char ascii_of(std::uint8_t c)
{
    if (c >= 0x20 && c <= 0x5F && c != '/') return static_cast<char>(c);
    if (c >= 0xC1 && c <= 0xDA) return static_cast<char>(c - 0x80);  // shifted letters
    if (c == 0xA0) return ' ';
    return '_';
}

std::string name_of(const std::uint8_t* p)
{
    int n = 16;
    while (n > 0 && p[n - 1] == 0xA0) --n;
    std::string name;
    for (int i = 0; i < n; ++i) name += ascii_of(p[i]);
    return name;
}

// Follows a chain of sectors; each holds 254 bytes of the file after its
// link.  Returns whether it ended with a last sector.
bool follow(const Geometry& g, int track, int sector, std::vector<bool>& seen, DiskFile& f)
{
    for (;;) {
        const std::int64_t at = sector_offset(g, track, sector);
        if (at < 0 || seen[static_cast<std::size_t>(at / 256)]) return false;
        seen[static_cast<std::size_t>(at / 256)] = true;
        const std::uint8_t* s = g.image + at;
        std::int32_t n = 254;
        if (s[0] == 0) n = s[1] >= 2 ? s[1] - 1 : 0;
        // The link bytes lie between any two sectors' data: one run each.
        if (n > 0) f.runs.push_back(FileRun{at + 2, n});
        f.length += n;
        if (s[0] == 0) return true;
        track = s[0];
        sector = s[1];
    }
}

constexpr Disk disks[] = {{35, 18, 683}, {40, 18, 768}, {70, 18, 1366}, {80, 40, 3200}};

// The disk of an image's size, null when none is.
const Disk* disk_of_size(std::size_t size)
{
    for (const Disk& d : disks)
        if (size == d.sectors * 256 || size == d.sectors * 257) return &d;
    return nullptr;
}

Geometry geometry_of(const std::uint8_t* image, const Disk& disk)
{
    Geometry g{image, disk.tracks, disk.tracks == 80, {}, {}};
    int next = 0;
    for (int t = 1; t <= g.tracks; ++t) {
        g.start[t] = next;
        // The 1571's second side repeats the first side's zones.
        g.count[t] = g.d81 ? 40 : zone_sectors(disk.tracks == 70 && t > 35 ? t - 35 : t);
        next += g.count[t];
    }
    return g;
}

} // namespace

void cbm_error_damage(const std::uint8_t* image, std::size_t size, std::vector<ImageDamage>& damage)
{
    const Disk* disk = disk_of_size(size);
    if (disk == nullptr || size != disk->sectors * 257) return;  // no error bytes
    const Geometry g = geometry_of(image, *disk);
    const std::uint8_t* errors = image + disk->sectors * 256;
    for (int t = 1; t <= g.tracks; ++t)
        for (int s = 0; s < g.count[t]; ++s) {
            const std::size_t index = static_cast<std::size_t>(g.start[t] + s);
            const std::uint8_t code = errors[index];
            if (code == 0x00 || code == 0x01) continue;
            char line[96];
            std::snprintf(line, sizeof line,
                          "Warning: track %d sector %d is marked damaged in the image (error code %02X).", t, s,
                          static_cast<unsigned>(code));
            damage.push_back({static_cast<std::int64_t>(index * 256), 256, line});
        }
}

Failure list_cbm_dos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    const Disk* disk = disk_of_size(size);
    if (disk == nullptr) return Failure::bad_format;  // not the size of a Commodore disk
    const Geometry g = geometry_of(image, *disk);

    // The size alone tells the disk: formatters differ in the header's DOS
    // version byte, so it is not looked at.
    const std::uint8_t* h = image + sector_offset(g, disk->dir_track, 0);
    std::vector<bool> seen(disk->sectors);      // per file chain
    std::vector<bool> directory(disk->sectors);
    int track = h[0], sector = h[1];
    for (;;) {
        const std::int64_t at = sector_offset(g, track, sector);
        if (at < 0 || directory[static_cast<std::size_t>(at / 256)]) break;
        directory[static_cast<std::size_t>(at / 256)] = true;
        const std::uint8_t* s = image + at;
        for (int e = 0; e < 8; ++e) {
            const std::uint8_t* entry = s + 32 * e;
            const int type = entry[2] & 0x07;
            if ((entry[2] & 0x80) == 0 || type < 1 || type > 3) continue;
            DiskFile f;
            f.name = name_of(entry + 5);
            seen.assign(seen.size(), false);
            f.truncated = !follow(g, entry[3], entry[4], seen, f);
            const std::int64_t listed = 254 * std::int64_t{entry[28] | entry[29] << 8};
            if (f.truncated && listed > f.length) f.length = listed;
            files.push_back(std::move(f));
        }
        if (s[0] == 0) break;
        track = s[0];
        sector = s[1];
    }
    return Failure::none;
}
