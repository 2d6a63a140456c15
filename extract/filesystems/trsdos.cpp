// The TRS-80 disk operating systems' directory.
//
// A disk is tracks of 256-byte sectors: 10 a track in single density (FM,
// the Model I), 18 in double density (MFM, the Model III and the Model I
// with a doubler), one or two sides.  Space is given out in granules of
// whole sectors, counted along each cylinder (side 0 then side 1): 5
// sectors in single density and 6 in double density, 2 or 3 of them a
// track (TRSDOS 2.3, LDOS and TRSDOS 6, NEWDOS/80 where its lump is a
// cylinder).  TRSDOS 1.3 on the Model III gives out granules of three
// sectors (768 bytes), six on each of its 40 tracks, a file in segments of
// contiguous granules ("TRS-80 Model III Disk System Owner's Manual",
// Technical Information).
//
// The directory fills one cylinder.  TRSDOS 2.3, LDOS, TRSDOS 6 and
// NEWDOS/80 keep its cylinder in byte 2 of the boot sector (cylinder 0,
// sector 0; DOSPLUS sets the byte's top bit); TRSDOS 1.3's boot sector
// begins FE and the cylinder, which is 17.  The directory's first sector is the granule allocation table (GAT: a bit per
// granule, a byte per cylinder; byte 0xCB the version of the system that
// formatted the disk: 0x50 to 0x6F LDOS and TRSDOS 6, 0x8n NEWDOS/80 (0x82
// version 2, 0x80 version 1), 0x21 TRSDOS 2.x), its second the hash index
// table (HIT: a byte per directory slot, the hash of the name of the file
// whose entry is there, 0 for a free slot), and the rest the entries:
//   - TRSDOS 2.3, LDOS, TRSDOS 6, NEWDOS/80: eight 32-byte entries a
//     sector.  The HIT's byte p stands for the entry p >> 5 of directory
//     sector (p & 31) + 2 (its "directory entry code").
//   - TRSDOS 1.3: five 48-byte entries a sector (the last 16 bytes the
//     formatter's "(c) 1980 Tandy  "), sectors 3 to 18 of the cylinder
//     (its sectors are numbered from 1); the HIT's first 80 bytes, one for
//     each, in directory order.  The system files have no entries: the
//     HIT sector keeps their extents from byte 0xE0.
// An entry: byte 0 the attributes (bit 4 in use, bit 6 a system file, bit 3
// invisible, bits 2-0 the access level; in the 32-byte entries bit 7 an
// extension entry of another file's), bytes 1 and 2 flags or the date
// (TRSDOS 1.3: the month, the year), byte 3 the end-of-file offset in the
// last sector, byte 4 the record length, bytes 5 to 12 the name and 13 to
// 15 the extension (padded with spaces), bytes 16 to 19 the password
// hashes, bytes 20-21 the ending record number (ERN, low byte first), and
// from byte 22 the extents, two bytes each: the cylinder, then the first
// granule in that cylinder (bits 7-5) and the count of granules in the run
// (bits 4-0): less one in the 32-byte entries, the count itself in TRSDOS
// 1.3's thirteen.  A cylinder byte of 0xFF ends the list; in a 32-byte
// entry 0xFE links to an extension entry, its code in the next byte (the
// last two bytes of an entry are that link or 0xFF).  An in-use entry whose
// HIT byte is 0 is left over from an earlier directory: the system cannot
// reach it, and it is no file.  (TRSDOS 1.3's layout from the "TRS-80 DOS -
// TRSDOS v1.3 - Internals" reference page and the notes of "Model III
// TRSDOS Commented", 1982.)
//
// The length: TRSDOS 1.3 counts ERN whole sectors and EOF bytes more.  The
// 32-byte entries count the last, partial sector in ERN when EOF is not 0;
// the larger reading is kept for them too, within the allocation (programs
// that keep their own buffers wrote the other way, and the story's length
// comes from its header).
//
// Bounds: every extension entry is read once per file, every granule once
// per file; an extent past the disk, an extent of no granules, or a
// granule met twice ends the file there, truncated.
#include "extract/filesystems/trsdos.h"

#include "extract/filesystems/file_runs.h"

namespace {

constexpr std::size_t sector_bytes = 256;

struct Geometry {
    int sides;
    int sectors;
};
// The shapes a bare image can have, in the order tried.
constexpr Geometry geometries[] = {{1, 10}, {2, 10}, {1, 18}, {2, 18}};
constexpr int most_cylinders = 96;

struct Disk {
    const std::uint8_t* image;
    std::size_t size;
    TrsdosVolume v;
};

std::int64_t granules_on(const Disk& d)
{
    return std::int64_t{d.v.cylinders} * d.v.granules_per_cylinder;
}

const std::uint8_t* dir_sector(const Disk& d, int k)
{
    const std::size_t at = (static_cast<std::size_t>(d.v.dir_cylinder) * static_cast<std::size_t>(d.v.sides * d.v.sectors) +
                            static_cast<std::size_t>(k)) * sector_bytes;
    return at + sector_bytes <= d.size ? d.image + at : nullptr;
}

bool printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// "NAME/EXT", as the systems spell a file; false when the bytes are no name.
bool name_of(const std::uint8_t* entry, std::string& name)
{
    if (entry[5] == ' ') return false;
    for (int i = 5; i < 16; ++i)
        if (!printable(entry[i])) return false;
    int n = 8;
    while (n > 0 && entry[5 + n - 1] == ' ') --n;
    name.assign(reinterpret_cast<const char*>(entry + 5), static_cast<std::size_t>(n));
    int e = 3;
    while (e > 0 && entry[13 + e - 1] == ' ') --e;
    if (e > 0) {
        name += '/';
        name.append(reinterpret_cast<const char*>(entry + 13), static_cast<std::size_t>(e));
    }
    return true;
}

// Adds one extent's granules; false when it leaves the disk or meets a
// granule of the file again.
bool add_extent(const Disk& d, std::uint8_t cylinder, std::uint8_t granules, std::vector<bool>& seen, DiskFile& f)
{
    const int first = granules >> 5, count = d.v.model3_13 ? granules & 0x1F : (granules & 0x1F) + 1;
    if (count == 0 || cylinder >= d.v.cylinders || first >= d.v.granules_per_cylinder) return false;
    const std::int64_t start = std::int64_t{cylinder} * d.v.granules_per_cylinder + first;
    for (std::int64_t g = start; g < start + count; ++g) {
        if (g >= granules_on(d) || seen[static_cast<std::size_t>(g)]) return false;
        seen[static_cast<std::size_t>(g)] = true;
        const std::int64_t bytes = std::int64_t{d.v.sectors_per_granule} * static_cast<std::int64_t>(sector_bytes);
        append_run(f, g * bytes, bytes);
    }
    return true;
}

// The entry a directory entry code names, null when it lies outside the
// directory.
const std::uint8_t* entry_of(const Disk& d, int dec, int dir_sectors)
{
    if ((dec & 0x1F) >= dir_sectors) return nullptr;
    const std::uint8_t* s = dir_sector(d, (dec & 0x1F) + 2);
    return s != nullptr ? s + 32 * (dec >> 5) : nullptr;
}

// Follows a file's extents from its primary entry through its extension
// entries; false when the allocation is damaged.
bool follow_extents(const Disk& d, const std::uint8_t* entry, int fields, int dir_sectors, DiskFile& f)
{
    std::vector<bool> seen(static_cast<std::size_t>(granules_on(d)));
    std::vector<bool> linked(256);
    for (;;) {
        bool link = false;
        for (int k = 0; k < fields; ++k) {
            const std::uint8_t* x = entry + 22 + 2 * k;
            if (x[0] == 0xFF) return true;
            if (x[0] == 0xFE && fields == 5) {
                if (linked[x[1]]) return false;
                linked[x[1]] = true;
                const std::uint8_t* next = entry_of(d, x[1], dir_sectors);
                if (next == nullptr || (next[0] & 0x90) != 0x90) return false;
                entry = next;
                link = true;
                break;
            }
            if (!add_extent(d, x[0], x[1], seen, f)) return false;
        }
        if (!link) return true;
    }
}

void finish(DiskFile& f, const std::uint8_t* entry, bool whole)
{
    const std::int64_t ern = le16(entry + 20);
    const std::int64_t allocated = run_bytes(f);
    std::int64_t length = ern * static_cast<std::int64_t>(sector_bytes) + entry[3];
    if (whole && length > allocated) length = allocated;
    f.length = length;
    f.truncated = !whole && allocated < length;
    // The runs hold no more than the length: the last granule's rest is
    // no part of the file.
    std::int64_t left = length;
    std::size_t keep = 0;
    for (; keep < f.runs.size() && left > 0; ++keep) {
        if (f.runs[keep].length > left) f.runs[keep].length = static_cast<std::int32_t>(left);
        left -= f.runs[keep].length;
    }
    f.runs.resize(keep);
}

int directory_sectors(const TrsdosVolume& v)
{
    const int n = v.sides * v.sectors - 2;
    return n < 32 ? n : 32;
}

// TRSDOS 2.3, LDOS, TRSDOS 6, NEWDOS/80: the files the HIT names.  False
// when the directory does not read: no file, or a HIT slot whose entry is
// not in use.
bool list_32(const Disk& d, std::vector<DiskFile>& files)
{
    const std::uint8_t* hit = dir_sector(d, 1);
    if (hit == nullptr) return false;
    const int dir_sectors = directory_sectors(d.v);
    for (int dec = 0; dec < 256; ++dec) {
        if (hit[dec] == 0) continue;
        const std::uint8_t* entry = entry_of(d, dec, dir_sectors);
        if (entry == nullptr) continue;
        if ((entry[0] & 0x10) == 0) return false;
        if ((entry[0] & 0x80) != 0) continue;  // an extension, read from its file's entry
        DiskFile f;
        if (!name_of(entry, f.name)) return false;
        const bool whole = follow_extents(d, entry, 5, dir_sectors, f);
        finish(f, entry, whole);
        files.push_back(std::move(f));
    }
    return !files.empty();
}

// TRSDOS 1.3: the files the HIT names, in directory order.  False when the
// directory does not read: no file, or a HIT slot whose entry is not in use.
bool list_48(const Disk& d, std::vector<DiskFile>& files)
{
    const std::uint8_t* hit = dir_sector(d, 1);
    if (hit == nullptr) return false;
    for (int k = 2; k < d.v.sectors; ++k) {
        const std::uint8_t* s = dir_sector(d, k);
        if (s == nullptr) return false;
        for (int e = 0; e < 5; ++e) {
            const std::uint8_t* entry = s + 48 * e;
            if (hit[(k - 2) * 5 + e] == 0) continue;  // a free slot, or an entry left over
            if ((entry[0] & 0x10) == 0) return false;
            DiskFile f;
            if (!name_of(entry, f.name)) return false;
            const bool whole = follow_extents(d, entry, 13, 0, f);
            finish(f, entry, whole);
            files.push_back(std::move(f));
        }
    }
    return !files.empty();
}

// The family the GAT's version byte names (LDOS and TRSDOS 6 write their
// version, NEWDOS/80 0x80 or 0x82); TRSDOS when it names neither.
TrsdosFamily family_of(const Disk& d)
{
    const std::uint8_t* gat = dir_sector(d, 0);
    if (gat == nullptr) return TrsdosFamily::trsdos;
    if (gat[0xCB] >= 0x50 && gat[0xCB] <= 0x6F) return TrsdosFamily::ldos;
    if ((gat[0xCB] & 0xF0) == 0x80) return TrsdosFamily::newdos80;
    return TrsdosFamily::trsdos;
}

// The cylinders the directory may be on, most likely first, at most two:
// for the 32-byte entries what the boot sector's byte 2 says; for TRSDOS
// 1.3 what its boot sector says, then 17, where its FORMAT puts it.
int directory_cylinders(const std::uint8_t* boot, bool model3_13, int out[2])
{
    if (!model3_13) {
        out[0] = boot[2] & 0x7F;
        return 1;
    }
    int n = 0;
    if (boot[0] == 0xFE && boot[1] != 17) out[n++] = boot[1];
    out[n++] = 17;
    return n;
}

} // namespace

Failure list_trs80_disk(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files,
                            TrsdosVolume* volume)
{
    if (size < sector_bytes) return Failure::bad_format;  // no boot sector
    std::vector<DiskFile> best;
    TrsdosVolume chosen;
    bool found = false;
    for (const Geometry& g : geometries) {
        const std::size_t cylinder_bytes = static_cast<std::size_t>(g.sides * g.sectors) * sector_bytes;
        if (size % cylinder_bytes != 0) continue;
        const std::size_t cylinders = size / cylinder_bytes;
        if (cylinders < 1 || cylinders > most_cylinders) continue;
        for (int layout = 0; layout < 2; ++layout) {
            Disk d{image, size, {}};
            d.v.sides = g.sides;
            d.v.sectors = g.sectors;
            d.v.cylinders = static_cast<int>(cylinders);
            if (layout == 0) {
                d.v.sectors_per_granule = g.sectors == 10 ? 5 : 6;
                d.v.granules_per_cylinder = g.sides * g.sectors / d.v.sectors_per_granule;
            } else {
                if (g.sides != 1 || g.sectors != 18) continue;
                d.v.model3_13 = true;
                d.v.sectors_per_granule = 3;
                d.v.granules_per_cylinder = 6;
            }
            int places[2];
            const int place_count = directory_cylinders(image, d.v.model3_13, places);
            for (int p = 0; p < place_count; ++p) {
                d.v.dir_cylinder = places[p];
                if (d.v.dir_cylinder < 1 || d.v.dir_cylinder >= d.v.cylinders) continue;
                std::vector<DiskFile> listed;
                if (!(layout == 0 ? list_32(d, listed) : list_48(d, listed))) continue;
                if (!found || listed.size() > best.size()) {
                    d.v.family = layout == 0 ? family_of(d) : TrsdosFamily::trsdos;
                    found = true;
                    best = std::move(listed);
                    chosen = d.v;
                }
                break;  // the boot sector's cylinder, where its directory reads
            }
        }
    }
    if (!found) return Failure::bad_format;  // no geometry whose directory reads
    if (volume != nullptr) *volume = chosen;
    for (DiskFile& f : best) files.push_back(std::move(f));
    return Failure::none;
}

namespace {

// The disk's files when its volume is of this family, else bad_format (a
// disk of another family is read by that family's lister).
Failure list_family(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files, TrsdosFamily family)
{
    std::vector<DiskFile> listed;
    TrsdosVolume v;
    if (const Failure why = list_trs80_disk(image, size, listed, &v); why != Failure::none) return why;
    if (v.family != family) return Failure::bad_format;
    for (DiskFile& f : listed) files.push_back(std::move(f));
    return Failure::none;
}

}  // namespace

Failure list_trsdos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_family(image, size, files, TrsdosFamily::trsdos);
}

Failure list_ldos(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_family(image, size, files, TrsdosFamily::ldos);
}

Failure list_newdos80(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_family(image, size, files, TrsdosFamily::newdos80);
}
