// CP/M 2.2 directories.  After the reserved (system) tracks come the
// directory's 32-byte entries and then the data, all counted in allocation
// blocks from the first sector after the reserved tracks.  An entry is the
// user number (0xE5: deleted), the name (8 bytes) and type (3, their top
// bits attributes), the extent number (EX, with S2 its high part), the
// count of 128-byte records in the entry's last extent (RC) and 16 bytes of
// block numbers: one byte each when the disk has at most 256 blocks, else
// two.  An entry holds (EXM + 1) extents of 16 KiB, EXM following from the
// block size; a file's length is its last entry's extent number times
// 16 KiB plus its records.
//
// Formats whose BIOS translates sector numbers (a software skew) keep the
// data of consecutive logical sectors on sectors `skew` apart: the lister
// reads through the same translation.
//
// The definitions are published facts of each machine's format (the values
// of the cpmtools disk definitions: cpcsys, cpcdata, kpii, osborne1,
// osb1sssd, ibm-3740, epsqx10, pcw, cf2dd, and the Montezuma Micro
// definitions trsg, trsh, trso, trsp and trss of the TRS-80 Model 4; for the Rainbow those of
// its CP/M manual: 80 tracks of ten 512-byte sectors, two system tracks,
// 2 KiB blocks, 128 directory entries, a 2:1 translation).  Every format
// here keeps the two sides of a cylinder one after the other, as the image
// does; a skew of 0 in a definition is no translation (1 here).
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/file_runs.h"

const CpmDiskDef cpm_disk_defs[] = {
    // name                    tracks spt  size skew res block dir
    {"Amstrad CPC system",       40,   9,  512,  1,  2, 1024,  64},
    {"Amstrad CPC data",         40,   9,  512,  1,  0, 1024,  64},
    {"Kaypro II",                40,  10,  512,  1,  1, 1024,  64},
    {"Osborne 1 double density", 40,   5, 1024,  1,  3, 1024,  64},
    {"Osborne 1 single density", 40,  10,  256,  2,  3, 2048,  64},
    {"DEC Rainbow",              80,  10,  512,  2,  2, 2048, 128},
    // The 8-inch standard every CP/M reads: IBM 3740 single density, 77
    // tracks of 26 sectors of 128 bytes, the BIOS's 6-sector skew.
    {"IBM 3740 8-inch",          77,  26,  128,  6,  2, 1024,  64},
    // Epson QX-10: 40 cylinders of two sides of ten 512-byte sectors, a
    // cylinder counted as one track of 20.
    {"Epson QX-10",              40,  20,  512,  1,  2, 2048, 128},
    // Amstrad PCW (and Spectrum +3): the 180K single-sided disk, one
    // reserved track; the 720K double-sided one, both sides of a cylinder
    // in turn.
    {"Amstrad PCW 180K",         40,   9,  512,  1,  1, 1024,  64},
    {"Amstrad PCW 720K",        160,   9,  512,  1,  1, 2048, 256},
    // TRS-80 Model 4 and 4P under Montezuma Micro CP/M: the system disk of
    // 18 sectors of 256 bytes, the data disks of 10 of 512 or 6 of 1024,
    // the "extended system" disks of 10 of 512 with two system tracks, of
    // one side or two of 40 cylinders.
    {"TRS-80 Model 4 system",    40,  18,  256,  2,  2, 2048, 128},
    {"TRS-80 Model 4 data",      40,  10,  512,  2,  0, 2048, 128},
    {"TRS-80 Model 4 extended",  40,  10,  512,  2,  2, 2048, 128},
    {"TRS-80 Model 4 extended",  80,  10,  512,  2,  2, 2048, 128},
    {"TRS-80 Model 4 super data", 40,  6, 1024,  2,  0, 2048, 128},
    // The Model 4's other disks: two sides of 40 cylinders, side 0 before
    // side 1 (trsi, trsj, trst); one side of 80 (trsk, trsl, trsu; the
    // extended system disk of one side of 80, trsq, is trsp's row); two
    // sides of 80, a cylinder's sides in turn (trsm, trsn, trsr, trsv).
    {"TRS-80 Model 4 system",    80,  18,  256,  2,  2, 2048, 128, 40},
    {"TRS-80 Model 4 data",      80,  10,  512,  2,  0, 2048, 128, 40},
    {"TRS-80 Model 4 super data", 80,  6, 1024,  2,  0, 2048, 128, 40},
    {"TRS-80 Model 4 system",    80,  18,  256,  2,  2, 2048, 128},
    {"TRS-80 Model 4 data",      80,  10,  512,  2,  0, 2048, 128},
    {"TRS-80 Model 4 super data", 80,  6, 1024,  2,  0, 2048, 128},
    {"TRS-80 Model 4 system",   160,  18,  256,  2,  2, 2048, 128},
    {"TRS-80 Model 4 data",     160,  10,  512,  1,  0, 2048, 128},
    {"TRS-80 Model 4 extended", 160,  10,  512,  2,  2, 2048, 128},
    {"TRS-80 Model 4 super data", 160, 6, 1024,  2,  0, 2048, 128},
};
const int cpm_disk_def_count = static_cast<int>(sizeof cpm_disk_defs / sizeof cpm_disk_defs[0]);

namespace {

constexpr int entry_bytes = 32;
constexpr int record_bytes = 128;
constexpr int records_per_extent = 128;
constexpr std::uint8_t deleted = 0xE5;
constexpr std::uint8_t format_filler = 0xE5;  // what a formatted sector holds

// Physical sector index of each logical sector of a track: steps of `skew`,
// moving on by one where a step lands on a sector already used.
std::vector<int> translation(int sectors, int skew)
{
    std::vector<int> table;
    std::vector<bool> used(std::size_t(sectors), false);
    int at = 0;
    for (int i = 0; i < sectors; ++i) {
        while (used[std::size_t(at)]) at = (at + 1) % sectors;
        used[std::size_t(at)] = true;
        table.push_back(at);
        at = (at + std::max(skew, 1)) % sectors;
    }
    return table;
}

struct Layout {
    const CpmDiskDef& def;
    std::vector<int> skew;
    std::int64_t data_sectors;  // after the reserved tracks
    unsigned blocks;            // DSM + 1
    bool wide;                  // 16-bit block numbers
    int exm;                    // extent mask
    unsigned dir_blocks;        // blocks the directory takes, from block 0
    // Image offset of logical sector `n` after the reserved tracks.
    std::int64_t sector_offset(std::int64_t n) const
    {
        std::int64_t track = def.reserved_tracks + n / def.sectors;
        if (def.outout_cylinders > 0)
            track = track % def.outout_cylinders * 2 + track / def.outout_cylinders;
        const int index = skew[std::size_t(n % def.sectors)];
        return (track * def.sectors + index) * def.sector_size;
    }
};

struct Entry {
    int extent;  // S2 * 32 + EX
    const std::uint8_t* p;
};

std::string entry_name(const std::uint8_t* p)
{
    std::string name, type;
    for (int i = 1; i <= 8; ++i) name += static_cast<char>(p[i] & 0x7F);
    for (int i = 9; i <= 11; ++i) type += static_cast<char>(p[i] & 0x7F);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type.empty() ? name : name + "." + type;
}

// The count of files' entries when the directory looks like one of this
// format (every entry in use has a user number, a printable name and blocks
// on the disk), else -1.
int plausible(const Layout& l, const std::vector<const std::uint8_t*>& entries)
{
    int used = 0;
    for (const std::uint8_t* p : entries) {
        if (p[0] == deleted) continue;
        if (p[0] > 15) {
            if (p[0] <= 0x21) continue;  // label and time stamps of later CP/Ms
            return -1;
        }
        for (int i = 1; i <= 11; ++i)
            if ((p[i] & 0x7F) < 0x20) return -1;
        if (p[12] > 31 || p[15] > 0x80) return -1;
        // The directory's own blocks (from block 0) are never a file's: a
        // format that reads another's directory with them is not the disk's.
        for (int i = 0; i < 16; i += l.wide ? 2 : 1) {
            const unsigned block = l.wide ? le16(p + 16 + i) : p[16 + i];
            if (block >= l.blocks || (block != 0 && block < l.dir_blocks)) return -1;
        }
        ++used;
    }
    return used;
}

// Whether two definitions differ in their side order alone.
bool only_sides_differ(const CpmDiskDef& a, const CpmDiskDef& b)
{
    return a.tracks == b.tracks && a.sectors == b.sectors && a.sector_size == b.sector_size && a.skew == b.skew &&
           a.reserved_tracks == b.reserved_tracks && a.block_size == b.block_size &&
           a.dir_entries == b.dir_entries && a.outout_cylinders != b.outout_cylinders;
}

// The sectors of the files' data that hold the formatter's 0xE5 alone:
// read in the wrong side order, a disk less than half full gives its files
// sectors no file was ever written to.
std::int64_t blank_sectors(const std::uint8_t* image, const std::vector<DiskFile>& files, int sector_size)
{
    std::int64_t blank = 0;
    for (const DiskFile& f : files)
        for (const FileRun& r : f.runs)
            for (std::int64_t at = r.offset; at < r.offset + r.length; at += sector_size) {
                const std::int64_t end = std::min<std::int64_t>(at + sector_size, r.offset + r.length);
                blank += std::all_of(image + at, image + end, [](std::uint8_t b) { return b == format_filler; });
            }
    return blank;
}

} // namespace

std::vector<const CpmDiskDef*> cpm_defs_for(std::size_t size, int sector_size, int sectors)
{
    std::vector<const CpmDiskDef*> out;
    for (int i = 0; i < cpm_disk_def_count; ++i) {
        const CpmDiskDef& d = cpm_disk_defs[i];
        if (std::size_t(d.tracks) * std::size_t(d.sectors) * std::size_t(d.sector_size) != size) continue;
        if (sector_size != 0 && d.sector_size != sector_size) continue;
        if (sectors != 0 && d.sectors != sectors) continue;
        out.push_back(&d);
    }
    return out;
}

Failure list_cpm_with(const std::uint8_t* image, std::size_t size, const CpmDiskDef& def,
                      std::vector<DiskFile>& files)
{
    const std::int64_t track_bytes = std::int64_t(def.sectors) * def.sector_size;
    if (def.sectors <= 0 || def.sector_size < record_bytes || def.block_size < 1024 ||
        def.block_size % def.sector_size != 0 || std::int64_t(size) < track_bytes * def.tracks)
        return Failure::bad_format;  // not this CP/M format's size
    Layout l{def, translation(def.sectors, def.skew),
             std::int64_t(def.tracks - def.reserved_tracks) * def.sectors, 0, false, 0, 0};
    const int sectors_per_block = def.block_size / def.sector_size;
    l.blocks = unsigned(l.data_sectors / sectors_per_block);
    l.wide = l.blocks > 256;
    l.exm = def.block_size / (l.wide ? 2048 : 1024) - 1;
    l.dir_blocks = unsigned((def.dir_entries * entry_bytes + def.block_size - 1) / def.block_size);
    if (std::int64_t(def.dir_entries) * entry_bytes > std::int64_t(l.blocks) * def.block_size)
        return Failure::bad_format;  // not this CP/M format's size

    // The directory's entries, in the order of its sectors.
    std::vector<const std::uint8_t*> entries;
    const int per_sector = def.sector_size / entry_bytes;
    for (int n = 0; n * per_sector < def.dir_entries; ++n) {
        const std::uint8_t* s = image + l.sector_offset(n);
        for (int i = 0; i < per_sector && n * per_sector + i < def.dir_entries; ++i)
            entries.push_back(s + i * entry_bytes);
    }
    if (plausible(l, entries) < 0) return Failure::bad_format;  // no CP/M directory of this format

    // A file is all the entries of one user and name, in the order of the
    // first entry met; its extents in order of extent number.
    std::map<std::tuple<int, std::string>, std::size_t> index;
    std::vector<std::vector<Entry>> groups;
    std::vector<std::string> names;
    for (const std::uint8_t* p : entries) {
        if (p[0] > 15) continue;
        const std::string name = entry_name(p);
        auto [it, fresh] = index.try_emplace(std::make_tuple(int(p[0]), name), groups.size());
        if (fresh) {
            groups.emplace_back();
            names.push_back(name);
        }
        groups[it->second].push_back(Entry{int(p[14] & 0x3F) * 32 + (p[12] & 0x1F), p});
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<Entry>& ext = groups[g];
        std::stable_sort(ext.begin(), ext.end(), [](const Entry& a, const Entry& b) { return a.extent < b.extent; });
        DiskFile file;
        file.name = names[g];
        const Entry& last = ext.back();
        file.length = (std::int64_t(last.extent) * records_per_extent + last.p[15]) * record_bytes;
        std::int64_t next = 0;  // the file's next byte
        const std::int64_t entry_span = std::int64_t(l.exm + 1) * records_per_extent * record_bytes;
        for (const Entry& e : ext) {
            const std::int64_t begins = std::int64_t(e.extent & ~l.exm) * records_per_extent * record_bytes;
            if (begins != next) break;  // a missing extent: the file ends before it
            for (int i = 0; i < 16 && next < file.length && next < begins + entry_span; i += l.wide ? 2 : 1) {
                const unsigned block = l.wide ? le16(e.p + 16 + i) : e.p[16 + i];
                if (block == 0 || block >= l.blocks) break;
                for (int s = 0; s < sectors_per_block && next < file.length; ++s) {
                    const std::int64_t bytes = std::min<std::int64_t>(def.sector_size, file.length - next);
                    append_run(file, l.sector_offset(std::int64_t(block) * sectors_per_block + s), bytes);
                    next += bytes;
                }
            }
            if (next < begins + entry_span && next < file.length) break;
        }
        file.truncated = run_bytes(file) < file.length;
        files.push_back(std::move(file));
    }
    return Failure::none;
}

Failure list_cpm_by_size(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files,
                         const CpmDiskDef** chosen)
{
    // Formats of one size differ in where the directory lies: the one whose
    // directory reads with the most whole files wins, then the most files
    // (the first in the table on a tie), since another format's directory
    // place holds data or the boot tracks.  Two formats may keep their
    // directory at the same byte (the CPC system disk's and the TRS-80
    // Model 4 system disk's both at 9216) and differ in their blocks: read
    // with the other's, the files run short of their lengths.  The Model
    // 4's two-sided 48-tpi disks and its one-sided 96-tpi ones have one
    // size and their directories at one byte: between two such readings
    // the one whose files hold fewer sectors of the formatter's filler
    // alone wins.
    auto whole = [](const std::vector<DiskFile>& files) {
        return std::count_if(files.begin(), files.end(), [](const DiskFile& f) { return !f.truncated; });
    };
    std::vector<DiskFile> best;
    const CpmDiskDef* best_def = nullptr;
    for (const CpmDiskDef* def : cpm_defs_for(size, 0, 0)) {
        std::vector<DiskFile> found;
        if (list_cpm_with(image, size, *def, found) != Failure::none) continue;
        const bool tie = best_def != nullptr && whole(found) == whole(best) && found.size() == best.size();
        if (best_def == nullptr || whole(found) > whole(best) ||
            (whole(found) == whole(best) && found.size() > best.size()) ||
            (tie && only_sides_differ(*def, *best_def) &&
             blank_sectors(image, found, def->sector_size) < blank_sectors(image, best, def->sector_size))) {
            best_def = def;
            best = std::move(found);
        }
    }
    if (best_def == nullptr) return Failure::bad_format;  // no CP/M format of this size whose directory reads
    if (chosen != nullptr) *chosen = best_def;
    files.insert(files.end(), best.begin(), best.end());
    return Failure::none;
}

Failure list_cpm(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_cpm_by_size(image, size, files, nullptr);
}

Failure list_pcw_720k(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    for (int i = 0; i < cpm_disk_def_count; ++i)
        if (std::string(cpm_disk_defs[i].name) == "Amstrad PCW 720K")
            return list_cpm_with(image, size, cpm_disk_defs[i], files);
    return Failure::bad_format;  // no such row
}
