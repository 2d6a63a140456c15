// IBM MFM and FM tracks: see ibm_mfm.h.
#include "extract/codecs/ibm_mfm.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "extract/codecs/cell_scan.h"

namespace {

constexpr std::uint64_t mfm_sync3 = 0x448944894489ull;  // A1 with a clock left out, three times
constexpr std::uint16_t fm_id_mark = 0xF57E;
constexpr std::uint16_t fm_data_mark = 0xF56F;
constexpr std::uint16_t fm_deleted_mark = 0xF56A;
constexpr std::size_t cells_per_byte = 16;
// An ID field's data field lies within a gap and a sync run of it: at most
// this many cells from the end of the ID field to the data mark.
constexpr std::size_t data_search_cells = 64 * cells_per_byte;
constexpr int largest_size_code = 6;  // 8192 bytes

// Reads cells from a bit track, 16 at a time from any cell.
struct CellReader {
    const BitTrack& t;
    std::uint32_t word_at(std::size_t cell) const  // 16 cells from `cell`, or past the end
    {
        std::uint32_t w = 0;
        std::size_t byte = cell >> 3;
        int shift = static_cast<int>(cell & 7);
        // three bytes cover 16 cells from any start
        for (int k = 0; k < 3; ++k) {
            std::size_t b = byte + static_cast<std::size_t>(k);
            w = (w << 8) | (b < t.bits.size() ? t.bits[b] : 0u);
        }
        return (w >> (8 - shift)) & 0xFFFF;
    }
    // The data bits of 16 cells: every second cell, from the second.
    std::uint8_t byte_at(std::size_t cell) const
    {
        // the even bits of the word, gathered into its low byte
        std::uint32_t w = word_at(cell) & 0x5555u;
        w = (w | w >> 1) & 0x3333u;
        w = (w | w >> 2) & 0x0F0Fu;
        w = (w | w >> 4) & 0x00FFu;
        return static_cast<std::uint8_t>(w);
    }
};

enum class Mark { id, data, deleted };

struct Found {
    Mark mark;
    std::size_t after;  // first cell after the mark byte
};

// Every address mark in the cells, in order.
std::vector<Found> find_marks(const BitTrack& bits, bool fm)
{
    std::vector<Found> marks;
    const CellReader r{bits};
    if (fm) {
        // F57E, F56F and F56A agree in their first 11 cells.
        scan_cells(bits, fm_id_mark & 0xFFE0, 0xFFE0, [&](std::size_t end, std::uint64_t w) {
            const auto cells = static_cast<std::uint16_t>(w);
            if (cells == fm_id_mark) marks.push_back({Mark::id, end + 1});
            else if (cells == fm_data_mark) marks.push_back({Mark::data, end + 1});
            else if (cells == fm_deleted_mark) marks.push_back({Mark::deleted, end + 1});
            return end + 1;
        });
    } else {
        scan_cells(bits, mfm_sync3, 0xFFFFFFFFFFFFull, [&](std::size_t end, std::uint64_t) {
            const std::uint8_t b = r.byte_at(end + 1);
            if (b == 0xFE) marks.push_back({Mark::id, end + 1 + cells_per_byte});
            else if (b == 0xFB) marks.push_back({Mark::data, end + 1 + cells_per_byte});
            else if (b == 0xF8) marks.push_back({Mark::deleted, end + 1 + cells_per_byte});
            return end + 1;
        });
    }
    return marks;
}

std::vector<std::uint8_t> read_bytes(const CellReader& r, std::size_t cell, std::size_t count)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t k = 0; k < count; ++k) out[k] = r.byte_at(cell + k * cells_per_byte);
    return out;
}

// The CRC of a field read from the cells: over the A1s (MFM) and the mark.
bool field_crc_ok(const std::vector<std::uint8_t>& field, std::uint8_t mark, bool fm)
{
    std::uint16_t crc = 0xFFFF;
    static const std::uint8_t a1s[3] = {0xA1, 0xA1, 0xA1};
    if (!fm) crc = ibm_crc16(a1s, 3, crc);
    crc = ibm_crc16(&mark, 1, crc);
    crc = ibm_crc16(field.data(), field.size(), crc);
    return crc == 0;  // the CRC bytes read with the field leave nothing
}

SectorTrack decode(const BitTrack& bits, bool fm)
{
    SectorTrack out;
    out.place = bits.place;
    const CellReader r{bits};
    const std::vector<Found> marks = find_marks(bits, fm);
    const std::size_t n = std::min(bits.bit_count, bits.bits.size() * 8);

    auto same_id = [](const Sector& a, const Sector& b) {
        return a.cylinder == b.cylinder && a.head == b.head && a.id == b.id;
    };
    auto keep = [&](Sector s) {
        for (Sector& old : out.sectors) {
            if (!same_id(old, s)) continue;
            if (old.state == SectorState::good) return;
            if (s.state == SectorState::good || old.state == SectorState::header_error ||
                (old.state == SectorState::missing && s.state == SectorState::data_error))
                old = std::move(s);
            return;
        }
        if (s.state == SectorState::header_error) {
            // a damaged ID only stands for a sector no sound copy names
            for (const Sector& old : out.sectors)
                if (same_id(old, s)) return;
        }
        out.sectors.push_back(std::move(s));
    };

    for (std::size_t m = 0; m < marks.size(); ++m) {
        if (marks[m].mark != Mark::id) continue;
        if (marks[m].after + 6 * cells_per_byte > n) break;
        std::vector<std::uint8_t> id = read_bytes(r, marks[m].after, 6);
        Sector s;
        s.cylinder = id[0];
        s.head = id[1];
        s.id = id[2];
        if (!field_crc_ok(id, 0xFE, fm)) {
            s.state = SectorState::header_error;
            keep(std::move(s));
            continue;
        }
        const std::size_t size = std::size_t{128} << std::min<int>(id[3] & 7, largest_size_code);
        const std::size_t id_end = marks[m].after + 6 * cells_per_byte;
        s.state = SectorState::missing;
        if (m + 1 < marks.size() && marks[m + 1].mark != Mark::id &&
            marks[m + 1].after - id_end <= data_search_cells &&
            marks[m + 1].after + (size + 2) * cells_per_byte <= n) {
            const Found& d = marks[m + 1];
            std::vector<std::uint8_t> field = read_bytes(r, d.after, size + 2);
            std::uint8_t mark_byte = d.mark == Mark::deleted ? 0xF8 : 0xFB;
            s.state = field_crc_ok(field, mark_byte, fm) ? SectorState::good : SectorState::data_error;
            field.resize(size);
            s.data = std::move(field);
        }
        keep(std::move(s));
    }
    return out;
}

}  // namespace

namespace {

// The CRC of each byte value from a zero register, so that the CRC takes a
// byte a step instead of a bit.
struct CrcTable {
    std::uint16_t of[256];
};

constexpr CrcTable make_crc_table()
{
    CrcTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        auto crc = static_cast<std::uint16_t>(b << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        t.of[b] = crc;
    }
    return t;
}

constexpr CrcTable crc_table = make_crc_table();

}  // namespace

std::uint16_t ibm_crc16(const std::uint8_t* bytes, std::size_t size, std::uint16_t crc)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>(crc << 8 ^ crc_table.of[(crc >> 8) ^ bytes[i]]);
    return crc;
}

SectorTrack decode_ibm_mfm(const BitTrack& bits) { return decode(bits, false); }
SectorTrack decode_ibm_fm(const BitTrack& bits) { return decode(bits, true); }
