// Apple DOS 3.3 and 3.2: the volume table of contents (VTOC) at track 17
// sector 0 points to the first catalogue sector; catalogue sectors are
// chained and hold seven file entries each; each file's track/sector lists
// are chained too and name its data sectors in order.
//
// The image is in logical order: sector s of track t at (t * spt + s) * 256.
//
// A file is offered as its whole allocation: DOS keeps no byte length for
// text files, and a binary ('B') file's own 16-bit length cannot count a
// story of more than 64 KiB.  A 'B' file starts with its load address and
// length (two 16-bit words): its runs start after them, at the data, which
// is where a story saved as a binary file begins.
#include <string>
#include <vector>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/file_runs.h"

namespace {

constexpr int sector_bytes = 256;
constexpr int vtoc_track = 17;
constexpr int entries_per_catalogue_sector = 7;
constexpr int entry_bytes = 35;
constexpr int first_entry = 0x0B;
constexpr int pairs_per_list = 122;
constexpr int first_pair = 0x0C;
constexpr std::uint8_t type_binary = 0x04;

struct Disk {
    const std::uint8_t* image;
    int tracks;
    int spt;
    bool valid(int track, int sector) const
    {
        return track >= 0 && track < tracks && sector >= 0 && sector < spt;
    }
    int index(int track, int sector) const { return track * spt + sector; }
    const std::uint8_t* sector(int track, int sector) const
    {
        return image + static_cast<std::size_t>(index(track, sector)) * sector_bytes;
    }
};

// The name: 30 bytes with the top bit set, padded with spaces.
std::string entry_name(const std::uint8_t* p)
{
    std::string name;
    for (int i = 0; i < 30; ++i) name += static_cast<char>(p[i] & 0x7F);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

DiskFile read_file(const Disk& disk, const std::uint8_t* entry)
{
    DiskFile file;
    file.name = entry_name(entry + 3);
    const bool binary = (entry[2] & 0x7F) == type_binary;
    std::vector<bool> seen(static_cast<std::size_t>(disk.tracks * disk.spt), false);
    int track = entry[0];
    int sector = entry[1];
    bool first_data = true;
    bool ended = false;
    // Each list is read once at most: a chain that loops or leaves the disk
    // ends the file there.
    while (!ended && track != 0) {
        if (!disk.valid(track, sector) || seen[std::size_t(disk.index(track, sector))]) {
            file.truncated = true;
            break;
        }
        seen[std::size_t(disk.index(track, sector))] = true;
        const std::uint8_t* list = disk.sector(track, sector);
        for (int i = 0; i < pairs_per_list; ++i) {
            const int t = list[first_pair + 2 * i];
            const int s = list[first_pair + 2 * i + 1];
            if (t == 0 && s == 0) {  // the end (DOS itself never keeps data on track 0)
                ended = true;
                break;
            }
            if (!disk.valid(t, s)) {
                file.truncated = true;
                ended = true;
                break;
            }
            std::int64_t offset = std::int64_t(disk.index(t, s)) * sector_bytes;
            std::int64_t length = sector_bytes;
            if (binary && first_data) {
                offset += 4;
                length -= 4;
            }
            first_data = false;
            append_run(file, offset, length);
        }
        track = list[1];
        sector = list[2];
    }
    file.length = run_bytes(file);
    return file;
}

Failure list_dos(const std::uint8_t* image, std::size_t size, int spt, std::vector<DiskFile>& files)
{
    const std::size_t track_bytes = std::size_t(spt) * sector_bytes;
    if (size % track_bytes != 0 || size < 35 * track_bytes || size > 50 * track_bytes)
        return Failure::bad_format;  // not a DOS 3 disk size
    const Disk disk{image, static_cast<int>(size / track_bytes), spt};
    const std::uint8_t* vtoc = disk.sector(vtoc_track, 0);
    // no DOS 3 volume table of contents
    if (vtoc[0x35] != spt || le16(vtoc + 0x36) != sector_bytes) return Failure::bad_format;
    int track = vtoc[1];
    int sector = vtoc[2];
    if (!disk.valid(track, sector) || track == 0) return Failure::bad_format;  // no DOS 3 catalogue
    std::vector<bool> seen(static_cast<std::size_t>(disk.tracks * disk.spt), false);
    while (track != 0 && disk.valid(track, sector) && !seen[std::size_t(disk.index(track, sector))]) {
        seen[std::size_t(disk.index(track, sector))] = true;
        const std::uint8_t* cat = disk.sector(track, sector);
        for (int i = 0; i < entries_per_catalogue_sector; ++i) {
            const std::uint8_t* entry = cat + first_entry + i * entry_bytes;
            if (entry[0] == 0) continue;     // never used
            if (entry[0] == 0xFF) continue;  // deleted
            files.push_back(read_file(disk, entry));
        }
        track = cat[1];
        sector = cat[2];
    }
    return Failure::none;
}

} // namespace

Failure list_apple_dos33(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_dos(image, size, 16, files);
}

Failure list_apple_dos32(const std::uint8_t* image, std::size_t size, std::vector<DiskFile>& files)
{
    return list_dos(image, size, 13, files);
}
