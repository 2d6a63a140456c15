#include "support/mac_fs_writer.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace {

void put16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

} // namespace

Bytes make_mfs_disk(const std::vector<MacFile>& files, bool scatter, std::uint32_t seed)
{
    constexpr unsigned dir_start = 4, dir_blocks = 12, first_alloc = 16, alloc_blocks = 391, alloc_size = 1024;
    Bytes disk(409600, 0);
    const std::size_t mdb = 1024;
    put16(disk, mdb, 0xD2D7);
    put16(disk, mdb + 0x0C, unsigned(files.size()));
    put16(disk, mdb + 0x0E, dir_start);
    put16(disk, mdb + 0x10, dir_blocks);
    put16(disk, mdb + 0x12, alloc_blocks);
    put32(disk, mdb + 0x14, alloc_size);
    put32(disk, mdb + 0x18, 8192);
    put16(disk, mdb + 0x1C, first_alloc);
    put32(disk, mdb + 0x1E, 16 + std::uint32_t(files.size()));
    disk[mdb + 0x24] = 5;
    std::copy_n("Tests", 5, disk.begin() + mdb + 0x25);
    auto set_map = [&](unsigned n, unsigned value) {  // entry of allocation block n (from 2)
        const unsigned i = n - 2;
        const std::size_t at = mdb + 64 + i * 3 / 2;
        if (i % 2 == 0) {
            disk[at] = std::uint8_t(value >> 4);
            disk[at + 1] = std::uint8_t((disk[at + 1] & 0x0F) | (value & 0x0F) << 4);
        } else {
            disk[at] = std::uint8_t((disk[at] & 0xF0) | value >> 8);
            disk[at + 1] = std::uint8_t(value);
        }
    };
    std::vector<unsigned> free;
    for (unsigned n = 2; n < alloc_blocks + 2; ++n) free.push_back(n);
    if (scatter) std::shuffle(free.begin(), free.end(), std::mt19937(seed));
    std::size_t next_free = 0;

    std::size_t dir_block = 0, pos = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const MacFile& file = files[f];
        const std::size_t n = (file.data.size() + alloc_size - 1) / alloc_size;
        if (next_free + n > free.size()) throw std::runtime_error("MFS disk full");
        std::vector<unsigned> blocks(free.begin() + std::ptrdiff_t(next_free), free.begin() + std::ptrdiff_t(next_free + n));
        next_free += n;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t len = std::min<std::size_t>(alloc_size, file.data.size() - i * alloc_size);
            std::copy_n(file.data.begin() + std::ptrdiff_t(i * alloc_size), len,
                        disk.begin() + std::ptrdiff_t(first_alloc * 512 + (blocks[i] - 2) * alloc_size));
            set_map(blocks[i], i + 1 < n ? blocks[i + 1] : 1);
        }
        const std::size_t entry_size = (51 + file.name.size() + 1) & ~std::size_t(1);
        if (pos + entry_size > 512) {
            ++dir_block;
            pos = 0;
        }
        if (dir_block >= dir_blocks) throw std::runtime_error("MFS directory full");
        const std::size_t e = (dir_start + dir_block) * 512 + pos;
        disk[e] = 0x80;
        std::copy_n("STORZCOD", 8, disk.begin() + std::ptrdiff_t(e + 2));
        put32(disk, e + 18, std::uint32_t(16 + f));
        put16(disk, e + 22, n == 0 ? 0 : blocks[0]);
        put32(disk, e + 24, std::uint32_t(file.data.size()));
        put32(disk, e + 28, std::uint32_t(n * alloc_size));
        disk[e + 50] = std::uint8_t(file.name.size());
        std::copy(file.name.begin(), file.name.end(), disk.begin() + std::ptrdiff_t(e + 51));
        pos += entry_size;
    }
    put16(disk, mdb + 0x22, unsigned(free.size() - next_free));
    return disk;
}

Bytes make_dc42(const Bytes& disk, const std::string& name, bool tags)
{
    const std::size_t tag_size = tags ? disk.size() / 512 * 12 : 0;
    Bytes out(84 + disk.size() + tag_size, 0);
    out[0] = std::uint8_t(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 1);
    put32(out, 0x40, std::uint32_t(disk.size()));
    put32(out, 0x44, std::uint32_t(tag_size));
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < disk.size(); i += 2) {
        sum += std::uint32_t(disk[i]) << 8 | disk[i + 1];
        sum = sum >> 1 | sum << 31;
    }
    put32(out, 0x48, sum);
    out[0x50] = disk.size() == 409600 ? 0 : 1;
    out[0x51] = disk.size() == 409600 ? 0x02 : 0x22;
    put16(out, 0x52, 0x0100);
    std::copy(disk.begin(), disk.end(), out.begin() + 84);
    return out;
}
