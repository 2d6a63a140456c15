#include "support/d64_writer.h"

#include <stdexcept>

namespace {

// The 1541's speed zones: first track of the zone and sectors per track.
struct Zone {
    int first_track;
    int sectors;
};
constexpr Zone zones[] = {{1, 21}, {18, 19}, {25, 18}, {31, 17}, {36, 0}};

constexpr int directory_track = 18;
constexpr int bam_sector = 0;
constexpr int first_directory_sector = 1;

std::size_t sector_index(D64Place p)
{
    if (p.track < 1 || p.track > d64_tracks || p.sector < 0 ||
        p.sector >= d64_sectors_on_track(p.track))
        throw std::out_of_range("no such sector on a 1541 disk");
    std::size_t index = 0;
    for (int z = 0; zones[z].first_track < p.track; ++z) {
        const int end = zones[z + 1].first_track < p.track ? zones[z + 1].first_track : p.track;
        index += static_cast<std::size_t>((end - zones[z].first_track) * zones[z].sectors);
    }
    return index + static_cast<std::size_t>(p.sector);
}

} // namespace

int d64_sectors_on_track(int track)
{
    if (track < 1 || track > d64_tracks) return 0;
    int sectors = 0;
    for (const Zone& z : zones)
        if (z.first_track <= track) sectors = z.sectors;
    return sectors;
}

std::size_t d64_offset(D64Place place) { return sector_index(place) * d64_sector_bytes; }

D64Disk new_d64(std::uint32_t fill_seed, const std::string& name, const std::string& id_field)
{
    D64Disk disk;
    disk.image = pseudo_random_bytes(d64_image_bytes, fill_seed);
    disk.used.assign(d64_image_bytes / d64_sector_bytes, false);
    disk.name = name.substr(0, 16);
    disk.id_field = id_field.substr(0, 5);
    return disk;
}

void d64_mark_used(D64Disk& disk, D64Place place) { disk.used[sector_index(place)] = true; }

void d64_put(D64Disk& disk, D64Place place, const std::uint8_t* bytes, std::size_t count,
             std::size_t at)
{
    if (at + count > d64_sector_bytes) throw std::out_of_range("bytes do not fit the sector");
    const std::size_t base = d64_offset(place) + at;
    for (std::size_t i = 0; i < count; ++i) disk.image[base + i] = bytes[i];
    d64_mark_used(disk, place);
}

Bytes d64_sector(const Bytes& image, D64Place place)
{
    const std::size_t base = d64_offset(place);
    return Bytes(image.begin() + static_cast<std::ptrdiff_t>(base),
                 image.begin() + static_cast<std::ptrdiff_t>(base + d64_sector_bytes));
}

Bytes d64_finish(D64Disk& disk)
{
    // The two-disk games keep story data even in the first directory
    // sector; only a disk without anything there gets an empty directory.
    const bool directory_free = !disk.used[sector_index({directory_track, first_directory_sector})];
    d64_mark_used(disk, {directory_track, bam_sector});
    d64_mark_used(disk, {directory_track, first_directory_sector});

    // BAM: link to the first directory sector, DOS version 'A', then for
    // each track the number of free sectors and a bitmap of them (bit set =
    // free; byte 1 bit 0 is sector 0), then the disk's name and ID padded
    // with shifted spaces (0xA0).
    std::uint8_t bam[d64_sector_bytes] = {};
    bam[0x00] = directory_track;
    bam[0x01] = first_directory_sector;
    bam[0x02] = 'A';
    for (int t = 1; t <= d64_tracks; ++t) {
        std::uint8_t* entry = bam + 4 * t;
        int free_sectors = 0;
        for (int s = 0; s < d64_sectors_on_track(t); ++s) {
            if (disk.used[sector_index({t, s})]) continue;
            ++free_sectors;
            entry[1 + s / 8] = static_cast<std::uint8_t>(entry[1 + s / 8] | (1 << (s % 8)));
        }
        entry[0] = static_cast<std::uint8_t>(free_sectors);
    }
    for (std::size_t i = 0x90; i <= 0xAA; ++i) bam[i] = 0xA0;
    for (std::size_t i = 0; i < disk.name.size(); ++i)
        bam[0x90 + i] = static_cast<std::uint8_t>(disk.name[i]);
    for (std::size_t i = 0; i < disk.id_field.size(); ++i)
        bam[0xA2 + i] = static_cast<std::uint8_t>(disk.id_field[i]);
    d64_put(disk, {directory_track, bam_sector}, bam, sizeof bam);

    // An empty directory: no next sector (track 0), 0xFF, no entries.
    if (directory_free) {
        std::uint8_t directory[d64_sector_bytes] = {};
        directory[1] = 0xFF;
        d64_put(disk, {directory_track, first_directory_sector}, directory, sizeof directory);
    }
    return disk.image;
}

D64Place d64_signature_place(int story_version)
{
    return story_version == 5 ? D64Place{2, 14} : D64Place{2, 11};
}

void d64_put_signature(D64Disk& disk, int story_version, const std::array<std::uint8_t, 6>& bytes)
{
    d64_put(disk, d64_signature_place(story_version), bytes.data(), bytes.size());
}

std::vector<D64Place> one_disk_story_places(const C64OneDiskLayout& layout)
{
    std::vector<D64Place> places;
    for (int t = layout.start_track; t <= d64_tracks; ++t) {
        if ((t == 17 && layout.skip_track_17) || (t == directory_track && layout.skip_track_18))
            continue;
        // BAM and first directory sector stay where the drive wants them.
        const int first = t == directory_track ? 2 : 0;
        for (int s = first; s < first + layout.sectors_used; ++s) places.push_back({t, s});
    }
    return places;
}

std::vector<D64Place> disk1_story_places(int start_track, D64Place last)
{
    std::vector<D64Place> places;
    for (int t = start_track; t <= last.track; ++t) {
        const int end = t == last.track ? last.sector + 1 : d64_sectors_on_track(t);
        for (int s = 0; s < end; ++s)
            if (!(t == directory_track && s == bam_sector)) places.push_back({t, s});
    }
    return places;
}

std::vector<D64Place> disk2_story_places(bool skip_track_20)
{
    std::vector<D64Place> places;
    for (int t = 1; t <= d64_tracks; ++t)
        for (int s = 0; s < d64_sectors_on_track(t); ++s) {
            if (t == directory_track && s == bam_sector) continue;
            if (t == 20 && s == 0 && skip_track_20) continue;
            places.push_back({t, s});
        }
    return places;
}

std::size_t d64_lay_story(D64Disk& disk, const std::vector<D64Place>& places, const Bytes& story,
                          std::size_t from)
{
    for (const D64Place& p : places) {
        if (from >= story.size()) break;
        const std::size_t n =
            story.size() - from < d64_sector_bytes ? story.size() - from : d64_sector_bytes;
        d64_put(disk, p, story.data() + from, n);
        from += n;
    }
    return from;
}
