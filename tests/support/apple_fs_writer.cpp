#include "support/apple_fs_writer.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace {

void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

template <class T>
void shuffle_if(std::vector<T>& v, bool scatter, std::uint32_t seed)
{
    if (scatter) std::shuffle(v.begin(), v.end(), std::mt19937(seed));
}

} // namespace

// ------------------------------------------------------------ DOS 3 --

std::size_t dos3_catalogue_offset(int spt) { return (std::size_t(17) * std::size_t(spt) + std::size_t(spt - 1)) * 256; }

std::size_t dos3_first_list_offset(const Bytes& disk, int spt)
{
    const std::size_t entry = dos3_catalogue_offset(spt) + 0x0B;
    return (std::size_t(disk[entry]) * std::size_t(spt) + disk[entry + 1]) * 256;
}

Bytes make_dos3_disk(int spt, const std::vector<Dos3File>& files, bool scatter, std::uint32_t seed)
{
    const int tracks = 35;
    Bytes disk(std::size_t(tracks * spt) * 256, 0);
    auto sector = [&](int t, int s) { return std::size_t(t * spt + s) * 256; };
    // Free sectors: every track but 0 to 2 (DOS itself) and 17 (the catalogue).
    std::vector<std::pair<int, int>> free;
    for (int t = 3; t < tracks; ++t)
        if (t != 17)
            for (int s = spt - 1; s >= 0; --s) free.emplace_back(t, s);
    shuffle_if(free, scatter, seed);
    std::size_t next_free = 0;
    auto take = [&] {
        if (next_free == free.size()) throw std::runtime_error("DOS 3 disk full");
        return free[next_free++];
    };

    // VTOC.
    const std::size_t v = sector(17, 0);
    disk[v + 1] = 17;
    disk[v + 2] = std::uint8_t(spt - 1);
    disk[v + 3] = 3;
    disk[v + 6] = 254;
    disk[v + 0x27] = 122;
    disk[v + 0x30] = 17;
    disk[v + 0x31] = 1;
    disk[v + 0x34] = std::uint8_t(tracks);
    disk[v + 0x35] = std::uint8_t(spt);
    put16(disk, v + 0x36, 256);
    // Catalogue: sectors spt-1 down to 1 of track 17, chained.
    for (int s = spt - 1; s >= 1; --s) {
        const std::size_t c = sector(17, s);
        if (s > 1) {
            disk[c + 1] = 17;
            disk[c + 2] = std::uint8_t(s - 1);
        }
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Dos3File& file = files[f];
        Bytes data = file.data;
        if ((file.type & 0x7F) == 0x04) {
            Bytes head{0x00, 0x08, std::uint8_t(data.size()), std::uint8_t(data.size() >> 8)};
            data.insert(data.begin(), head.begin(), head.end());
        }
        const std::size_t data_sectors = (data.size() + 255) / 256;
        std::vector<std::pair<int, int>> places;
        for (std::size_t i = 0; i < data_sectors; ++i) places.push_back(take());
        for (std::size_t i = 0; i < data_sectors; ++i) {
            const std::size_t n = std::min<std::size_t>(256, data.size() - i * 256);
            std::copy_n(data.begin() + std::ptrdiff_t(i * 256), n,
                        disk.begin() + std::ptrdiff_t(sector(places[i].first, places[i].second)));
        }
        // Track/sector lists of 122 pairs, chained.
        const std::size_t lists = std::max<std::size_t>(1, (data_sectors + 121) / 122);
        std::vector<std::pair<int, int>> list_places;
        for (std::size_t i = 0; i < lists; ++i) list_places.push_back(take());
        for (std::size_t i = 0; i < lists; ++i) {
            const std::size_t l = sector(list_places[i].first, list_places[i].second);
            if (i + 1 < lists) {
                disk[l + 1] = std::uint8_t(list_places[i + 1].first);
                disk[l + 2] = std::uint8_t(list_places[i + 1].second);
            }
            put16(disk, l + 5, unsigned(i * 122));
            for (std::size_t k = 0; k < 122 && i * 122 + k < data_sectors; ++k) {
                disk[l + 0x0C + 2 * k] = std::uint8_t(places[i * 122 + k].first);
                disk[l + 0x0C + 2 * k + 1] = std::uint8_t(places[i * 122 + k].second);
            }
        }
        // The catalogue entry: 7 a sector.
        const int cat_sector = spt - 1 - int(f / 7);
        if (cat_sector < 1) throw std::runtime_error("DOS 3 catalogue full");
        const std::size_t e = sector(17, cat_sector) + 0x0B + (f % 7) * 35;
        disk[e] = std::uint8_t(list_places[0].first);
        disk[e + 1] = std::uint8_t(list_places[0].second);
        disk[e + 2] = file.type;
        for (std::size_t i = 0; i < 30; ++i)
            disk[e + 3 + i] = std::uint8_t((i < file.name.size() ? file.name[i] : ' ') | 0x80);
        put16(disk, e + 33, unsigned(data_sectors + lists));
    }
    // The free-sector map: a bit per sector still free.
    for (std::size_t i = next_free; i < free.size(); ++i) {
        const auto [t, s] = free[i];
        const std::size_t m = v + 0x38 + std::size_t(t) * 4;
        const int bit = s + (spt == 13 ? 3 : 0);  // sectors count from bit 0 of the second byte
        disk[m + (bit >= 8 ? 0 : 1)] |= std::uint8_t(1 << (bit % 8));
    }
    return disk;
}

// ------------------------------------------------------------ ProDOS --

namespace {

struct ProdosWriter {
    Bytes vol;
    std::vector<unsigned> free;
    std::size_t next_free = 0;
    std::uint8_t* block(unsigned n) { return vol.data() + std::size_t(n) * 512; }
    unsigned take()
    {
        if (next_free == free.size()) throw std::runtime_error("ProDOS volume full");
        return free[next_free++];
    }
    void set_index(unsigned index, int i, unsigned value)
    {
        block(index)[i] = std::uint8_t(value);
        block(index)[256 + i] = std::uint8_t(value >> 8);
    }
    bool sparse = false;  // blocks of zeros after the first are left unallocated
    // Writes the data; returns storage type, key block and blocks used.
    // Sparse, as ProDOS writes a file with holes: a data block of only zeros
    // (never the first) is index entry 0, and an index whose blocks are all
    // such is master index entry 0.
    void write_file(const Bytes& data, int& storage, unsigned& key, unsigned& used)
    {
        const std::size_t n = std::max<std::size_t>(1, (data.size() + 511) / 512);
        std::vector<unsigned> blocks;
        used = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t len = i * 512 < data.size() ? std::min<std::size_t>(512, data.size() - i * 512) : 0;
            const auto from = data.begin() + std::ptrdiff_t(i * 512);
            if (sparse && i > 0 && std::all_of(from, from + std::ptrdiff_t(len), [](std::uint8_t b) { return b == 0; })) {
                blocks.push_back(0);
                continue;
            }
            blocks.push_back(take());
            ++used;
            std::copy_n(from, len, block(blocks.back()));
        }
        if (n == 1) {
            storage = 1;
            key = blocks[0];
        } else if (n <= 256) {
            storage = 2;
            key = take();
            ++used;
            for (std::size_t i = 0; i < n; ++i) set_index(key, int(i), blocks[i]);
        } else {
            storage = 3;
            key = take();
            ++used;
            for (std::size_t j = 0; j * 256 < n; ++j) {
                const auto first = blocks.begin() + std::ptrdiff_t(j * 256);
                const auto last = blocks.begin() + std::ptrdiff_t(std::min(n, j * 256 + 256));
                if (sparse && std::all_of(first, last, [](unsigned b) { return b == 0; })) continue;
                const unsigned index = take();
                ++used;
                set_index(key, int(j), index);
                for (std::size_t i = j * 256; i < n && i < j * 256 + 256; ++i) set_index(index, int(i - j * 256), blocks[i]);
            }
        }
    }
};

void put_name(std::uint8_t* e, int storage, const std::string& name)
{
    e[0] = std::uint8_t(storage << 4 | int(name.size()));
    std::copy(name.begin(), name.end(), e + 1);
}

void put_entry(std::uint8_t* e, int storage, const std::string& name, unsigned key, unsigned used, std::size_t eof,
               std::uint8_t type, unsigned header)
{
    put_name(e, storage, name);
    e[0x10] = type;
    e[0x11] = std::uint8_t(key);
    e[0x12] = std::uint8_t(key >> 8);
    e[0x13] = std::uint8_t(used);
    e[0x14] = std::uint8_t(used >> 8);
    e[0x15] = std::uint8_t(eof);
    e[0x16] = std::uint8_t(eof >> 8);
    e[0x17] = std::uint8_t(eof >> 16);
    e[0x1E] = 0xE3;
    e[0x25] = std::uint8_t(header);
    e[0x26] = std::uint8_t(header >> 8);
}

// A directory of `count` blocks at the given blocks, chained; its header.
void chain_directory(ProdosWriter& w, const std::vector<unsigned>& blocks, int header_storage, const std::string& name,
                     std::size_t file_count)
{
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::uint8_t* b = w.block(blocks[i]);
        const unsigned prev = i == 0 ? 0 : blocks[i - 1], next = i + 1 < blocks.size() ? blocks[i + 1] : 0;
        b[0] = std::uint8_t(prev);
        b[1] = std::uint8_t(prev >> 8);
        b[2] = std::uint8_t(next);
        b[3] = std::uint8_t(next >> 8);
    }
    std::uint8_t* h = w.block(blocks[0]) + 4;
    put_name(h, header_storage, name);
    if (header_storage == 0xE) h[0x10] = 0x75;
    h[0x1E] = 0xC3;
    h[0x1F] = 0x27;
    h[0x20] = 0x0D;
    h[0x21] = std::uint8_t(file_count);
}

} // namespace

Bytes make_prodos_volume(std::size_t blocks, const std::vector<ProdosFile>& files, bool scatter, std::uint32_t seed,
                         bool sparse)
{
    ProdosWriter w{Bytes(blocks * 512, 0), {}};
    w.sparse = sparse;
    const unsigned bitmap_blocks = unsigned((blocks + 4095) / 4096);
    const unsigned first_free = 6 + bitmap_blocks;
    for (unsigned n = first_free; n < blocks; ++n) w.free.push_back(n);
    shuffle_if(w.free, scatter, seed);

    // Entries per directory: the root and each subdirectory, in order met.
    struct Dir {
        std::string name;
        std::vector<std::size_t> files;
        std::vector<unsigned> blocks;
    };
    std::vector<Dir> dirs(1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t slash = files[i].path.find('/');
        if (slash == std::string::npos) {
            dirs[0].files.push_back(i);
            continue;
        }
        const std::string d = files[i].path.substr(0, slash);
        auto it = std::find_if(dirs.begin() + 1, dirs.end(), [&](const Dir& x) { return x.name == d; });
        if (it == dirs.end()) {
            dirs.push_back(Dir{d, {}, {}});
            it = dirs.end() - 1;
        }
        it->files.push_back(i);
    }
    dirs[0].blocks = {2, 3, 4, 5};
    for (std::size_t d = 1; d < dirs.size(); ++d) {
        const std::size_t n = (dirs[d].files.size() + 1 + 12) / 13;
        for (std::size_t i = 0; i < n; ++i) dirs[d].blocks.push_back(w.take());
    }
    auto entry_at = [&](const Dir& dir, std::size_t slot) {
        return w.block(dir.blocks[slot / 13]) + 4 + (slot % 13) * 0x27;
    };
    // Subdirectories first in the root, then its files.
    std::size_t root_slot = 1;
    for (std::size_t d = 1; d < dirs.size(); ++d) {
        Dir& dir = dirs[d];
        chain_directory(w, dir.blocks, 0xE, dir.name, dir.files.size());
        std::uint8_t* h = w.block(dir.blocks[0]) + 4;
        h[0x23] = std::uint8_t(2 + root_slot / 13);
        h[0x25] = std::uint8_t(root_slot % 13 + 1);
        h[0x26] = 0x27;
        put_entry(entry_at(dirs[0], root_slot), 0xD, dir.name, dir.blocks[0], unsigned(dir.blocks.size()),
                  dir.blocks.size() * 512, 0x0F, 2);
        ++root_slot;
        std::size_t slot = 1;
        for (std::size_t i : dir.files) {
            int storage;
            unsigned key, used;
            w.write_file(files[i].data, storage, key, used);
            const std::string name = files[i].path.substr(files[i].path.find('/') + 1);
            put_entry(entry_at(dir, slot++), storage, name, key, used, files[i].data.size(), 0x06, dir.blocks[0]);
        }
    }
    chain_directory(w, dirs[0].blocks, 0xF, "STORIES", dirs[0].files.size() + dirs.size() - 1);
    std::uint8_t* h = w.block(2) + 4;
    h[0x23] = 6;
    h[0x25] = std::uint8_t(blocks);
    h[0x26] = std::uint8_t(blocks >> 8);
    for (std::size_t i : dirs[0].files) {
        int storage;
        unsigned key, used;
        w.write_file(files[i].data, storage, key, used);
        put_entry(entry_at(dirs[0], root_slot++), storage, files[i].path, key, used, files[i].data.size(), 0x06, 2);
    }
    // The bitmap: a set bit is a free block.
    for (std::size_t i = w.next_free; i < w.free.size(); ++i) {
        const unsigned n = w.free[i];
        w.vol[6 * 512 + n / 8] |= std::uint8_t(0x80 >> (n % 8));
    }
    return w.vol;
}
