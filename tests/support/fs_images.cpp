// Small file system disks, written from the formats' descriptions (the FAT
// boot sector's parameter block and 12-bit table; MSA's track records; the
// CBM DOS header, directory and sector chains).
#include "support/fs_images.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/fat12_entry.h"

// A 720K FAT12 disk (PC or, without the signature, ST) with a filler file
// and the story in clusters out of order.
Bytes fat_seed_image(const Bytes& story, bool atari)
{
    Bytes image(737280, 0);
    const std::uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'S', 'E', 'E', 'D', ' ', ' ', ' ', ' ', 0x00, 0x02, 2, 1, 0,
                                2, 112, 0, 0xA0, 0x05, 0xF9, 3, 0, 9, 0, 2, 0};
    std::copy(std::begin(bpb), std::end(bpb), image.begin());
    if (atari) image[0] = 0x60, image[1] = 0x38;
    else image[510] = 0x55, image[511] = 0xAA;
    auto set_fat = [&](std::uint32_t c, std::uint32_t v) {
        for (std::size_t fat : {std::size_t{512}, std::size_t{512 + 3 * 512}}) set_fat12_entry(image, fat, c, v);
    };
    set_fat(0, 0xFF9), set_fat(1, 0xFFF);
    const std::size_t root = 7 * 512, data = 14 * 512, cluster = 1024;
    auto entry = [&](int e, const char* name, std::uint32_t first, std::uint32_t length) {
        std::copy(name, name + 11, image.begin() + long(root + 32 * std::size_t(e)));
        image[root + 32 * std::size_t(e) + 26] = std::uint8_t(first);
        for (int i = 0; i < 4; ++i) image[root + 32 * std::size_t(e) + 28 + std::size_t(i)] = std::uint8_t(length >> (8 * i));
    };
    entry(0, "FILLER  TXT", 2, 10);
    image[data] = 'x';
    set_fat(2, 0xFFF);
    // The story's clusters: every other one from 3 on, backwards.
    const std::uint32_t n = std::uint32_t((story.size() + cluster - 1) / cluster);
    std::vector<std::uint32_t> chain;
    for (std::uint32_t k = 0; k < n; ++k) chain.push_back(3 + 2 * (n - 1 - k));
    entry(1, "STORY   DAT", chain[0], std::uint32_t(story.size()));
    for (std::uint32_t k = 0; k < n; ++k) {
        set_fat(chain[k], k + 1 < n ? chain[k + 1] : 0xFFF);
        const std::size_t from = k * cluster, len = std::min(cluster, story.size() - from);
        std::copy(story.begin() + long(from), story.begin() + long(from + len),
                  image.begin() + long(data + (chain[k] - 2) * cluster));
    }
    return image;
}

// The ST image as MSA: each track run-length encoded.
Bytes msa_of(const Bytes& st, unsigned sectors, unsigned sides)
{
    const std::size_t track = std::size_t{sectors} * 512;
    const unsigned tracks = unsigned(st.size() / track / sides);
    Bytes msa = {0x0E, 0x0F, 0, std::uint8_t(sectors), 0, std::uint8_t(sides - 1), 0, 0, 0, std::uint8_t(tracks - 1)};
    for (std::size_t t = 0; t < st.size() / track; ++t) {
        Bytes packed;
        const std::uint8_t* p = st.data() + t * track;
        for (std::size_t i = 0; i < track;) {
            std::size_t run = 1;
            while (i + run < track && p[i + run] == p[i]) ++run;
            if (run > 4 || p[i] == 0xE5) {
                packed.insert(packed.end(), {0xE5, p[i], std::uint8_t(run >> 8), std::uint8_t(run)});
            } else {
                packed.insert(packed.end(), p + i, p + i + run);
            }
            i += run;
        }
        if (packed.size() >= track) packed.assign(p, p + track);
        msa.push_back(std::uint8_t(packed.size() >> 8));
        msa.push_back(std::uint8_t(packed.size()));
        msa.insert(msa.end(), packed.begin(), packed.end());
    }
    return msa;
}

// A CBM DOS disk: the header, one directory sector with the story as a PRG
// file whose sectors go backwards from the end of the disk, and a REL entry.
Bytes cbm_seed_image(const Bytes& story, int tracks)
{
    const bool d81 = tracks == 80;
    std::vector<int> start(std::size_t(tracks) + 2), count(std::size_t(tracks) + 2);
    int next = 0;
    for (int t = 1; t <= tracks; ++t) {
        const int z = tracks == 70 && t > 35 ? t - 35 : t;
        count[std::size_t(t)] = d81 ? 40 : z <= 17 ? 21 : z <= 24 ? 19 : z <= 30 ? 18 : 17;
        start[std::size_t(t)] = next;
        next += count[std::size_t(t)];
    }
    Bytes image(std::size_t(next) * 256, 0);
    auto at = [&](int t, int s) { return std::size_t(start[std::size_t(t)] + s) * 256; };
    const int dir_track = d81 ? 40 : 18, dir_sector = d81 ? 3 : 1;
    image[at(dir_track, 0)] = std::uint8_t(dir_track);
    image[at(dir_track, 0) + 1] = std::uint8_t(dir_sector);
    image[at(dir_track, 0) + 2] = d81 ? 'D' : 'A';
    const std::size_t dir = at(dir_track, dir_sector);
    image[dir + 1] = 0xFF;
    const std::size_t blocks = (story.size() + 253) / 254;
    // Sectors from track 1 on, every third, so that the chain jumps about.
    std::vector<std::pair<int, int>> places;
    for (int t = 1; t <= tracks && places.size() < blocks; ++t)
        for (int s = 0; s < count[std::size_t(t)] && places.size() < blocks; s += 3)
            if (t != dir_track) places.push_back({t, s});
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t o = at(places[k].first, places[k].second);
        const std::size_t from = k * 254, len = std::min<std::size_t>(254, story.size() - from);
        if (k + 1 < blocks) {
            image[o] = std::uint8_t(places[k + 1].first);
            image[o + 1] = std::uint8_t(places[k + 1].second);
        } else {
            image[o + 1] = std::uint8_t(len + 1);
        }
        std::copy(story.begin() + long(from), story.begin() + long(from + len), image.begin() + long(o + 2));
    }
    const char name[] = "STORY";
    image[dir + 2] = 0x82;
    image[dir + 3] = std::uint8_t(places[0].first);
    image[dir + 4] = std::uint8_t(places[0].second);
    for (int i = 0; i < 16; ++i) image[dir + 5 + std::size_t(i)] = i < 5 ? std::uint8_t(name[i]) : 0xA0;
    image[dir + 28] = std::uint8_t(blocks);
    image[dir + 32 + 2] = 0x84;  // a relative file, passed over
    image[dir + 32 + 3] = 1;
    return image;
}
