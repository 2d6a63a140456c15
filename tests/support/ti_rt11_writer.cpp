#include "support/ti_rt11_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

void put_be16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v >> 8), b[at + 1] = std::uint8_t(v);
}
void put_le16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}

void put_name(Bytes& b, std::size_t at, const std::string& name)
{
    for (std::size_t i = 0; i < 10; ++i) b[at + i] = i < name.size() ? std::uint8_t(name[i]) : ' ';
}

} // namespace

Bytes write_ti_disk(const TiDiskShape& shape, const std::vector<TiFile>& files, int cluster,
                    const std::string& volume)
{
    const std::size_t total = shape.bytes() / 256;
    Bytes disk(shape.bytes(), 0xE5);
    // Volume information block.
    std::fill(disk.begin(), disk.begin() + 512, 0);
    put_name(disk, 0, volume);
    put_be16(disk, 10, unsigned(total));
    disk[12] = std::uint8_t(shape.spt);
    disk[13] = 'D', disk[14] = 'S', disk[15] = 'K';
    disk[16] = ' ';
    disk[17] = std::uint8_t(shape.tracks);
    disk[18] = std::uint8_t(shape.sides);
    disk[19] = shape.spt > 9 ? 2 : 1;

    // Descriptor records from sector 2, data after them.
    const std::size_t au = total > 1600 ? 2 : 1;
    std::size_t next = 2 + files.size();
    next = (next + au - 1) / au * au;
    struct Plan {
        std::vector<std::size_t> sectors;  // the file's sectors in order
    };
    std::vector<Plan> plans(files.size());
    std::vector<std::size_t> need(files.size());
    std::vector<std::uint8_t> rec_len(files.size()), per_sector(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        const Bytes& d = files[f].data;
        switch (files[f].type) {
        case TiFileType::program: need[f] = (d.size() + 255) / 256; break;
        case TiFileType::fixed128: need[f] = (d.size() + 255) / 256, rec_len[f] = 128, per_sector[f] = 2; break;
        case TiFileType::variable80: need[f] = (d.size() + 253) / 254, rec_len[f] = 80, per_sector[f] = 3; break;
        }
    }
    bool more = true;
    while (more) {
        more = false;
        for (std::size_t f = 0; f < files.size(); ++f) {
            std::size_t take = need[f] - plans[f].sectors.size();
            if (take == 0) continue;
            if (cluster > 0) take = std::min<std::size_t>(take, std::size_t(cluster));
            for (std::size_t k = 0; k < take; ++k) plans[f].sectors.push_back(next++);
            next = (next + au - 1) / au * au;
            if (plans[f].sectors.size() < need[f]) more = true;
        }
    }
    if (next > total) throw std::runtime_error("TI disk too small for the files");
    for (std::size_t s = 0; s < next; s += au) disk[56 + s / au / 8] |= std::uint8_t(1 << (s / au % 8));

    // Each file's descriptor record and data.
    std::vector<std::size_t> order(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) order[f] = f;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return files[a].name < files[b].name; });
    for (std::size_t k = 0; k < order.size(); ++k) put_be16(disk, 256 + 2 * k, unsigned(2 + order[k]));
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::size_t fdr = (2 + f) * 256;
        std::fill(disk.begin() + long(fdr), disk.begin() + long(fdr + 256), 0);
        put_name(disk, fdr, files[f].name);
        const Bytes& d = files[f].data;
        const std::vector<std::size_t>& sec = plans[f].sectors;
        put_be16(disk, fdr + 14, unsigned(sec.size()));
        switch (files[f].type) {
        case TiFileType::program:
            disk[fdr + 12] = 0x01;
            disk[fdr + 16] = std::uint8_t(d.size() % 256);
            for (std::size_t i = 0; i < d.size(); ++i) disk[sec[i / 256] * 256 + i % 256] = d[i];
            break;
        case TiFileType::fixed128: {
            disk[fdr + 12] = 0x00;  // DIS/FIX
            disk[fdr + 13] = per_sector[f], disk[fdr + 17] = rec_len[f];
            const std::size_t records = (d.size() + 127) / 128;
            disk[fdr + 18] = std::uint8_t(records), disk[fdr + 19] = std::uint8_t(records >> 8);  // little-endian
            for (std::size_t i = 0; i < d.size(); ++i) disk[sec[i / 256] * 256 + i % 256] = d[i];
            break;
        }
        case TiFileType::variable80: {
            disk[fdr + 12] = 0x80;  // DIS/VAR
            disk[fdr + 13] = per_sector[f], disk[fdr + 17] = rec_len[f];
            // Length-prefixed records, each sector ended by FF.
            std::size_t i = 0;
            for (std::size_t s : sec) {
                std::size_t at = s * 256;
                while (i < d.size() && at + 1 + std::min<std::size_t>(80, d.size() - i) < s * 256 + 255) {
                    const std::size_t n = std::min<std::size_t>(80, d.size() - i);
                    disk[at++] = std::uint8_t(n);
                    for (std::size_t j = 0; j < n; ++j) disk[at++] = d[i++];
                }
                disk[at] = 0xFF;
                disk[fdr + 16] = std::uint8_t(at - s * 256);
            }
            break;
        }
        }
        // The data chain: runs of neighbouring sectors.
        std::size_t pointer = 0;
        for (std::size_t k = 0; k < sec.size();) {
            std::size_t e = k;
            while (e + 1 < sec.size() && sec[e + 1] == sec[e] + 1) ++e;
            if (pointer == 76) throw std::runtime_error("TI file in more than 76 clusters");
            const unsigned start = unsigned(sec[k]), last = unsigned(e);
            const std::size_t p = fdr + 28 + 3 * pointer++;
            disk[p] = std::uint8_t(start);
            disk[p + 1] = std::uint8_t((start >> 8 & 0x0F) | (last & 0x0F) << 4);
            disk[p + 2] = std::uint8_t(last >> 4);
            k = e + 1;
        }
    }
    return disk;
}

Bytes write_pc99(const TiDiskShape& shape, const Bytes& v9t9)
{
    const bool mfm = shape.spt > 9;
    const std::size_t track_bytes = mfm ? 6872 : 3253;
    Bytes out;
    out.reserve(80 * track_bytes);
    // The TI controller's sector order on a track.
    static const int fm_order[9] = {0, 7, 5, 3, 1, 8, 6, 4, 2};
    static const int mfm_order[18] = {0, 11, 4, 15, 8, 1, 12, 5, 16, 9, 2, 13, 6, 17, 10, 3, 14, 7};
    for (int side = 0; side < 2; ++side)
        for (int cyl = 0; cyl < 40; ++cyl) {
            Bytes t;
            auto put = [&](std::uint8_t v, std::size_t n) { t.insert(t.end(), n, v); };
            const bool present = side < shape.sides;
            if (!present) {
                put(0, track_bytes);
                out.insert(out.end(), t.begin(), t.end());
                continue;
            }
            // The logical track: side 1's tracks are numbered from the hub.
            const int logical = side == 0 ? cyl : 2 * shape.tracks - 1 - cyl;
            put(mfm ? 0x4E : 0x00, mfm ? 40 : 16);
            for (int k = 0; k < shape.spt; ++k) {
                const int id = mfm ? mfm_order[k] : fm_order[k];
                put(0x00, mfm ? 10 : 6);
                if (mfm) put(0xA1, 3);
                t.push_back(0xFE);
                t.push_back(std::uint8_t(cyl));
                t.push_back(std::uint8_t(side));
                t.push_back(std::uint8_t(id));
                t.push_back(0x01);
                put(0xF7, 2);
                put(mfm ? 0x4E : 0xFF, mfm ? 22 : 11);
                put(0x00, mfm ? 12 : 6);
                if (mfm) put(0xA1, 3);
                t.push_back(0xFB);
                const std::size_t at = (std::size_t(logical) * shape.spt + std::size_t(id)) * 256;
                t.insert(t.end(), v9t9.begin() + long(at), v9t9.begin() + long(at + 256));
                put(0xF7, 2);
                put(mfm ? 0x4E : 0xFF, mfm ? 24 : 45);
            }
            put(mfm ? 0x4E : 0xFF, track_bytes - t.size());
            out.insert(out.end(), t.begin(), t.end());
        }
    return out;
}

std::uint16_t rad50_word(const std::string& three)
{
    static const std::string set = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789";
    unsigned w = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = i < three.size() ? three[i] : ' ';
        const std::size_t k = set.find(c);
        w = w * 40 + unsigned(k == std::string::npos ? 0 : k);
    }
    return std::uint16_t(w);
}

Bytes write_rt11_volume(std::size_t blocks, const std::vector<Rt11File>& files, int segments, int used_segments,
                        int extra)
{
    Bytes v(blocks * 512, 0);
    // The home block.
    const std::size_t home = 512;
    put_le16(v, home + 0722, 1);   // pack cluster size
    put_le16(v, home + 0724, 6);   // first directory segment
    put_le16(v, home + 0726, rad50_word("V3A"));
    const std::string volume_id = "RT11A       ", owner = "            ", system = "DECRT11A    ";
    for (std::size_t i = 0; i < 12; ++i) {
        v[home + 0730 + i] = std::uint8_t(volume_id[i]);
        v[home + 0744 + i] = std::uint8_t(owner[i]);
        v[home + 0760 + i] = std::uint8_t(system[i]);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 0776; i += 2) sum += unsigned(v[home + i] | v[home + i + 1] << 8);
    put_le16(v, home + 0776, sum & 0xFFFF);

    const std::size_t entry_bytes = 14 + std::size_t(extra);
    std::size_t data = 6 + 2 * std::size_t(segments);
    const std::size_t per_segment = (files.size() + std::size_t(used_segments) - 1) / std::size_t(used_segments);
    std::size_t f = 0;
    for (int n = 1; n <= used_segments; ++n) {
        const std::size_t s = (6 + 2 * std::size_t(n - 1)) * 512;
        put_le16(v, s, unsigned(segments));
        put_le16(v, s + 2, n < used_segments ? unsigned(n + 1) : 0);
        put_le16(v, s + 4, unsigned(used_segments));
        put_le16(v, s + 6, unsigned(extra));
        put_le16(v, s + 8, unsigned(data));
        std::size_t e = s + 10;
        auto entry = [&](unsigned status, const std::string& name, const std::string& type, std::size_t length) {
            put_le16(v, e, status);
            put_le16(v, e + 2, rad50_word(name.substr(0, 3)));
            put_le16(v, e + 4, rad50_word(name.size() > 3 ? name.substr(3, 3) : ""));
            put_le16(v, e + 6, rad50_word(type));
            put_le16(v, e + 8, unsigned(length));
            put_le16(v, e + 12, 0x2C21);  // a creation date
            e += entry_bytes;
        };
        for (std::size_t k = 0; k < per_segment && f < files.size(); ++k, ++f) {
            const Rt11File& file = files[f];
            if (file.gap_blocks > 0) {
                entry(01000, "EMPTY", "FIL", std::size_t(file.gap_blocks));
                data += std::size_t(file.gap_blocks);
            }
            const std::size_t dot = file.name.find('.');
            const std::size_t length = (file.data.size() + 511) / 512;
            entry(02000, file.name.substr(0, dot), dot == std::string::npos ? "" : file.name.substr(dot + 1), length);
            std::copy(file.data.begin(), file.data.end(), v.begin() + long(data * 512));
            data += length;
        }
        if (n == used_segments) entry(01000, "", "", blocks - data);  // the free rest
        put_le16(v, e, 04000);
    }
    return v;
}

Bytes rx_physical_order(const Bytes& logical, std::size_t sector_bytes)
{
    Bytes physical(logical.size(), 0);
    for (int l = 0; l < 2002; ++l) {
        // RT-11's driver: logical sectors from track 1, 2:1 interleave, a
        // skew of 6 sectors a track, track 0 last.
        const int track = l / 26, within = l % 26;
        int sector = 2 * within;
        if (sector >= 26) sector -= 25;
        sector = (sector + 6 * track) % 26 + 1;
        const int ptrack = (track + 1) % 77;
        std::copy_n(logical.begin() + long(std::size_t(l) * sector_bytes), sector_bytes,
                    physical.begin() + long((std::size_t(ptrack) * 26 + std::size_t(sector - 1)) * sector_bytes));
    }
    return physical;
}
