// TRS-80 disk writers for the tests (see trs80_writer.h).
#include "support/trs80_writer.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "support/imd_writer.h"

namespace {

struct Layout {
    int spg;  // sectors a granule
    int gpc;  // granules a cylinder
    int dir_sectors;
    int entry_bytes;
    int entries_per_sector;
};

Layout layout_of(const TrsDiskShape& s)
{
    const TrsGeometry& g = s.geometry;
    Layout l{};
    if (s.dos == TrsDos::trsdos13) {
        l.spg = 3;
        l.gpc = 6;
        l.dir_sectors = 16;
        l.entry_bytes = 48;
        l.entries_per_sector = 5;
    } else {
        l.spg = g.sectors == 10 ? 5 : 6;
        l.gpc = g.sides * g.sectors / l.spg;
        l.dir_sectors = std::min(g.sides * g.sectors - 2, 32);
        l.entry_bytes = 32;
        l.entries_per_sector = 8;
    }
    return l;
}

std::string padded(const std::string& name)
{
    std::string base = name, ext;
    const std::size_t slash = name.find('/');
    if (slash != std::string::npos) {
        base = name.substr(0, slash);
        ext = name.substr(slash + 1);
    }
    base.resize(8, ' ');
    ext.resize(3, ' ');
    return base + ext;
}

// An extent: a run of logical granules.
struct Extent {
    int first, count;
};

// Runs of consecutive granules, at most `longest` each; a run may go on
// into the next cylinder.
std::vector<Extent> extents_of(const std::vector<int>& granules, int longest)
{
    std::vector<Extent> out;
    for (int g : granules) {
        if (!out.empty() && out.back().first + out.back().count == g && out.back().count < longest) {
            ++out.back().count;
        } else {
            out.push_back({g, 1});
        }
    }
    return out;
}

// The cylinder, then the first granule in it and the count: less one in
// the 32-byte entries, the count itself in TRSDOS 1.3's.
void put_extent(std::uint8_t* at, const Extent& e, int gpc, bool count_itself)
{
    at[0] = static_cast<std::uint8_t>(e.first / gpc);
    at[1] = static_cast<std::uint8_t>((e.first % gpc) << 5 | (count_itself ? e.count : e.count - 1));
}

} // namespace

std::uint8_t trs_name_hash(const std::string& name)
{
    const std::string p = padded(name);
    std::uint8_t h = 0;
    for (char c : p) {
        h = static_cast<std::uint8_t>(h ^ static_cast<std::uint8_t>(c));
        h = static_cast<std::uint8_t>(h << 1 | h >> 7);
    }
    return h == 0 ? 1 : h;
}

std::size_t trs_dir_sector_offset(const TrsDiskShape& disk_shape, int k)
{
    const TrsGeometry& g = disk_shape.geometry;
    return (std::size_t(disk_shape.dir_cylinder) * std::size_t(g.sides * g.sectors) + std::size_t(k)) * 256;
}

Bytes make_trs_disk(const TrsDiskShape& disk_shape, const std::vector<TrsFile>& files)
{
    const TrsGeometry& g = disk_shape.geometry;
    const Layout l = layout_of(disk_shape);
    Bytes disk(g.image_bytes(), disk_shape.fill);
    const int granules = g.cylinders * l.gpc;
    std::vector<bool> used(std::size_t(granules), false);
    for (int k = 0; k < l.gpc; ++k) used[std::size_t(disk_shape.dir_cylinder * l.gpc + k)] = true;
    used[0] = true;  // the boot sector's granule

    // Boot sector: NOP and CP n, n the directory cylinder in byte 2, then a
    // Z80 DI; TRSDOS 1.3's begins CP n, the cylinder in byte 1.
    std::memset(disk.data(), 0, 256);
    const bool model3_13 = disk_shape.dos == TrsDos::trsdos13;
    disk[0] = model3_13 ? 0xFE : 0x00;
    disk[1] = model3_13 ? static_cast<std::uint8_t>(disk_shape.dir_cylinder) : 0xFE;
    disk[2] = model3_13 ? 0xF3 : static_cast<std::uint8_t>(disk_shape.dir_cylinder);
    disk[3] = 0xF3;

    std::vector<int> free_granules;
    for (int k = 0; k < granules; ++k)
        if (!used[std::size_t(k)]) free_granules.push_back(k);
    if (disk_shape.scatter && disk_shape.dos == TrsDos::trsdos13) {
        // Thirteen extents an entry and no extension entries: runs of four
        // granules with one left free between them, from a point the seed
        // chooses.
        std::vector<int> runs;
        const std::size_t start = disk_shape.seed % 7;
        for (std::size_t k = 0; k < free_granules.size(); ++k)
            if ((k + start) % 5 != 4) runs.push_back(free_granules[(k + start * 5) % free_granules.size()]);
        free_granules = runs;
    } else if (disk_shape.scatter) {
        std::mt19937 rng(disk_shape.seed);
        std::shuffle(free_granules.begin(), free_granules.end(), rng);
    }
    std::size_t next_free = 0;

    std::uint8_t* gat = disk.data() + trs_dir_sector_offset(disk_shape, 0);
    std::uint8_t* hit = disk.data() + trs_dir_sector_offset(disk_shape, 1);
    std::memset(gat, 0xFF, 256);
    std::memset(hit, 0, 256);
    for (int c = 0; c < g.cylinders; ++c) gat[c] = 0;
    for (int k = 2; k < 2 + l.dir_sectors; ++k) {
        std::uint8_t* s = disk.data() + trs_dir_sector_offset(disk_shape, k);
        std::memset(s, 0, 256);
        if (model3_13) std::memcpy(s + 240, "(c) 1980 Tandy  ", 16);
    }
    std::memcpy(gat + 0xD0, "PELFRY  01/01/86", 16);
    gat[0xE0] = 0x0D;
    if (disk_shape.dos == TrsDos::trsdos23) gat[0xCB] = 0x21;  // as TRSDOS 2.1 to 2.3 write it
    if (disk_shape.dos == TrsDos::newdos80) gat[0xCB] = 0x82;  // version 2
    if (disk_shape.dos == TrsDos::ldos) {
        gat[0xCB] = 0x51;
        gat[0xCC] = static_cast<std::uint8_t>(g.cylinders - 35);
        gat[0xCD] = static_cast<std::uint8_t>((g.sectors == 18 ? 0x40 : 0) | (g.sides == 2 ? 0x20 : 0) |
                                              (l.gpc / g.sides - 1));
    }

    // Directory slots in the order they are given out: for 32-byte entries
    // by code (entry row, then sector), for 48-byte ones sector by sector.
    const int slots = l.dir_sectors * l.entries_per_sector;
    int next_slot = 0;
    auto slot_entry = [&](int slot, int& dec) -> std::uint8_t* {
        int sector, row;
        if (l.entry_bytes == 32) {
            sector = slot % l.dir_sectors;
            row = slot / l.dir_sectors;
            dec = row << 5 | sector;
        } else {
            sector = slot / 5;
            row = slot % 5;
            dec = slot;
        }
        return disk.data() + trs_dir_sector_offset(disk_shape, 2 + sector) + std::size_t(row * l.entry_bytes);
    };

    for (const TrsFile& f : files) {
        const std::size_t granule_bytes = std::size_t(l.spg) * 256;
        const std::size_t need = std::max<std::size_t>(1, (f.data.size() + granule_bytes - 1) / granule_bytes);
        std::vector<int> mine;
        for (std::size_t k = 0; k < need; ++k) {
            if (next_free >= free_granules.size()) throw std::runtime_error("TRS-80 disk full");
            mine.push_back(free_granules[next_free++]);
        }
        std::vector<int> in_order = mine;
        if (!disk_shape.scatter || disk_shape.dos == TrsDos::trsdos13) std::sort(in_order.begin(), in_order.end());
        for (std::size_t k = 0; k < in_order.size(); ++k) {
            const int gr = in_order[k];
            used[std::size_t(gr)] = true;
            gat[gr / l.gpc] = static_cast<std::uint8_t>(gat[gr / l.gpc] | 1 << (gr % l.gpc));
            const std::size_t from = k * granule_bytes;
            const std::size_t n = from < f.data.size() ? std::min(granule_bytes, f.data.size() - from) : 0;
            std::memcpy(disk.data() + std::size_t(gr) * granule_bytes, f.data.data() + from, n);
        }
        const std::vector<Extent> extents = extents_of(in_order, model3_13 ? 31 : 32);

        if (next_slot >= slots) throw std::runtime_error("TRS-80 directory full");
        int dec = 0;
        std::uint8_t* e = slot_entry(next_slot++, dec);
        const std::string name = padded(f.name);
        e[0] = 0x10;
        if (model3_13) {
            e[1] = 1;   // January
            e[2] = 86;  // of 1986
        }
        e[3] = static_cast<std::uint8_t>(f.data.size() % 256);
        e[4] = 0;  // LRL 256
        std::memcpy(e + 5, name.data(), 11);
        e[16] = 0xEF; e[17] = 0x5C; e[18] = 0xEF; e[19] = 0x5C;  // no passwords
        e[20] = static_cast<std::uint8_t>(f.data.size() / 256);
        e[21] = static_cast<std::uint8_t>(f.data.size() / 256 >> 8);
        hit[dec] = trs_name_hash(f.name);
        if (l.entry_bytes == 48) {
            if (extents.size() > 13) throw std::runtime_error("TRSDOS 1.3 entry holds 13 extents");
            std::memset(e + 22, 0xFF, 26);
            for (std::size_t k = 0; k < extents.size(); ++k) put_extent(e + 22 + 2 * k, extents[k], l.gpc, true);
            continue;
        }
        // Four extents an entry, then the link to an extension entry.
        std::memset(e + 22, 0xFF, 10);
        const int primary = dec;
        for (std::size_t k = 0, field = 0; k < extents.size(); ++k, ++field) {
            if (field == 4) {
                if (next_slot >= slots) throw std::runtime_error("TRS-80 directory full");
                int xdec = 0;
                std::uint8_t* x = slot_entry(next_slot++, xdec);
                x[0] = 0x90;
                x[1] = static_cast<std::uint8_t>(primary);
                std::memset(x + 22, 0xFF, 10);
                hit[xdec] = trs_name_hash(f.name);
                e[30] = 0xFE;
                e[31] = static_cast<std::uint8_t>(xdec);
                e = x;
                field = 0;
            }
            put_extent(e + 22 + 2 * field, extents[k], l.gpc, false);
        }
    }
    for (int k = 0; k < l.gpc; ++k) gat[disk_shape.dir_cylinder] = static_cast<std::uint8_t>(gat[disk_shape.dir_cylinder] | 1 << k);
    gat[0] = static_cast<std::uint8_t>(gat[0] | 1);
    return disk;
}

std::size_t trs_first_entry_offset(const TrsDiskShape& disk_shape, const Bytes&)
{
    return trs_dir_sector_offset(disk_shape, 2);
}

namespace {

std::uint16_t crc16(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF)
{
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

bool is_damaged(const std::vector<TrsSectorFlag>& d, int c, int h, int id)
{
    for (const TrsSectorFlag& f : d)
        if (f.cylinder == c && f.head == h && f.id == id) return f.crc_error;
    return false;
}

} // namespace

Bytes make_jv3(const Bytes& image, const TrsGeometry& g, int dir_cylinder, const std::vector<TrsSectorFlag>& damaged)
{
    Bytes out(8704, 0xFF);
    std::size_t h = 0;
    const bool dd = g.sectors != 10;
    for (int c = 0; c < g.cylinders; ++c)
        for (int s = 0; s < g.sides; ++s)
            for (int k = 0; k < g.sectors; ++k) {
                if (h >= 2901) throw std::runtime_error("JV3 table full");
                const int id = g.first_id + k;
                std::uint8_t flags = dd ? 0x80 : 0x00;
                if (c == dir_cylinder) flags = static_cast<std::uint8_t>(flags | (dd ? 0x20 : 0x20));  // deleted / F8-F9 mark
                if (s == 1) flags |= 0x10;
                if (is_damaged(damaged, c, s, id)) flags |= 0x08;
                out[3 * h] = static_cast<std::uint8_t>(c);
                out[3 * h + 1] = static_cast<std::uint8_t>(id);
                out[3 * h + 2] = flags;  // size code 0: 256 bytes
                ++h;
                const std::size_t at = (std::size_t(c * g.sides + s) * std::size_t(g.sectors) + std::size_t(k)) * 256;
                out.insert(out.end(), image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + 256));
            }
    return out;
}

Bytes make_dmk(const Bytes& image, const TrsGeometry& g, int dir_cylinder, bool single_byte,
               const std::vector<TrsSectorFlag>& damaged)
{
    const bool dd = g.sectors != 10;
    const std::size_t track_length = dd || !single_byte ? 0x1900 : 0x0CC0;
    Bytes out(16, 0);
    out[1] = static_cast<std::uint8_t>(g.cylinders);
    out[2] = static_cast<std::uint8_t>(track_length);
    out[3] = static_cast<std::uint8_t>(track_length >> 8);
    out[4] = static_cast<std::uint8_t>((g.sides == 1 ? 0x10 : 0) | (single_byte ? 0x40 : 0));
    const int rep = !dd && !single_byte ? 2 : 1;
    for (int c = 0; c < g.cylinders; ++c)
        for (int s = 0; s < g.sides; ++s) {
            Bytes t(track_length, dd ? 0x4E : 0xFF);
            std::fill(t.begin(), t.begin() + 128, 0);
            std::size_t at = 128;
            auto put = [&](std::uint8_t b, int n = 1) {
                for (int i = 0; i < n; ++i)
                    for (int r = 0; r < rep; ++r) t.at(at++) = b;
            };
            auto put_raw = [&](std::uint8_t b, int n) {  // MFM sync bytes, never doubled
                for (int i = 0; i < n; ++i) t.at(at++) = b;
            };
            put(dd ? 0x4E : 0xFF, dd ? 32 : 16);
            for (int k = 0; k < g.sectors; ++k) {
                const int id = g.first_id + k;
                std::uint8_t idf[5] = {0xFE, std::uint8_t(c), std::uint8_t(s), std::uint8_t(id), 1};
                std::uint16_t crc;
                if (dd) {
                    put_raw(0x00, 12);
                    put_raw(0xA1, 3);
                    const std::uint8_t a1[3] = {0xA1, 0xA1, 0xA1};
                    crc = crc16(idf, 5, crc16(a1, 3));
                } else {
                    put(0x00, 6);
                    crc = crc16(idf, 5);
                }
                const std::size_t pointer = at;
                t[2 * std::size_t(k)] = static_cast<std::uint8_t>(pointer);
                t[2 * std::size_t(k) + 1] = static_cast<std::uint8_t>((pointer >> 8) | (dd ? 0x80 : 0));
                for (std::uint8_t b : idf) put(b);
                put(std::uint8_t(crc >> 8));
                put(std::uint8_t(crc));
                put(dd ? 0x4E : 0xFF, dd ? 22 : 11);
                const std::uint8_t dam = c == dir_cylinder ? (dd ? 0xF8 : 0xFA) : 0xFB;
                Bytes field{dam};
                const std::size_t from = (std::size_t(c * g.sides + s) * std::size_t(g.sectors) + std::size_t(k)) * 256;
                field.insert(field.end(), image.begin() + std::ptrdiff_t(from), image.begin() + std::ptrdiff_t(from + 256));
                if (dd) {
                    put_raw(0x00, 12);
                    put_raw(0xA1, 3);
                    const std::uint8_t a1[3] = {0xA1, 0xA1, 0xA1};
                    crc = crc16(field.data(), field.size(), crc16(a1, 3));
                } else {
                    put(0x00, 6);
                    crc = crc16(field.data(), field.size());
                }
                if (is_damaged(damaged, c, s, id)) crc = static_cast<std::uint16_t>(crc ^ 0x5555);
                for (std::uint8_t b : field) put(b);
                put(std::uint8_t(crc >> 8));
                put(std::uint8_t(crc));
                put(dd ? 0x4E : 0xFF, dd ? 24 : 12);
            }
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

std::size_t dmk_track_offset(const Bytes& dmk, int cylinder, int head)
{
    const std::size_t length = std::size_t(dmk[2] | dmk[3] << 8);
    const int sides = (dmk[4] & 0x10) != 0 ? 1 : 2;
    return 16 + std::size_t(cylinder * sides + head) * length;
}

Bytes make_trs_imd(const Bytes& image, const TrsGeometry& g)
{
    std::vector<ImdTrack> tracks;
    const bool dd = g.sectors != 10;
    for (int c = 0; c < g.cylinders; ++c)
        for (int s = 0; s < g.sides; ++s) {
            ImdTrack t;
            t.mode = dd ? 5 : 2;  // 250 kbps MFM, 250 kbps FM
            t.cylinder = static_cast<std::uint8_t>(c);
            t.head = static_cast<std::uint8_t>(s);
            t.size_code = 1;
            for (int k = 0; k < g.sectors; ++k) {
                ImdSector sec;
                sec.number = static_cast<std::uint8_t>(g.first_id + k);
                sec.cylinder_id = static_cast<std::uint8_t>(c);
                sec.head_id = static_cast<std::uint8_t>(s);
                const std::size_t from = (std::size_t(c * g.sides + s) * std::size_t(g.sectors) + std::size_t(k)) * 256;
                sec.data.assign(image.begin() + std::ptrdiff_t(from), image.begin() + std::ptrdiff_t(from + 256));
                t.sectors.push_back(std::move(sec));
            }
            tracks.push_back(std::move(t));
        }
    return make_imd(tracks, "TRS-80 test disk");
}
