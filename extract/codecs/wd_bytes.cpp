// Controller bytes to sectors (see wd_bytes.h).
#include "extract/codecs/wd_bytes.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t sync_a1[3] = {0xA1, 0xA1, 0xA1};
constexpr std::size_t fm_gap = 30, mfm_gap = 43;  // bytes from an ID field's end to its data mark, at most

struct Reader {
    const std::uint8_t* track;
    std::size_t length;
    std::size_t step;
    // The byte k of the field starting at `at`, false past the track.
    bool get(std::size_t at, std::size_t k, std::uint8_t& b) const
    {
        const std::size_t i = at + k * step;
        if (i >= length) return false;
        b = track[i];
        return true;
    }
    bool read(std::size_t at, std::size_t n, std::uint8_t* out) const
    {
        if (n == 0) return true;
        if (at >= length || (length - 1 - at) / step < n - 1) return false;
        if (step == 1) {
            std::copy(track + at, track + at + n, out);
        } else {
            for (std::size_t k = 0; k < n; ++k) out[k] = track[at + k * step];
        }
        return true;
    }
};

// CRC-16-CCITT (polynomial 0x1021) through tables built at compile time,
// eight bytes a step ("slicing by eight": table k advances a byte's CRC by
// k more zero bytes): the same CRC as ibm_crc16's bit by bit, which a
// whole DMK disk's 700 KB of fields would spend milliseconds on.
constexpr std::array<std::array<std::uint16_t, 256>, 8> crc_tables = [] {
    std::array<std::array<std::uint16_t, 256>, 8> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b << 8;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        t[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned b = 0; b < 256; ++b)
            t[k][b] = static_cast<std::uint16_t>(t[k - 1][b] << 8 ^ t[0][t[k - 1][b] >> 8]);
    return t;
}();

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t n, std::uint16_t crc)
{
    const auto& t = crc_tables;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint8_t* p = bytes + i;
        crc = static_cast<std::uint16_t>(t[7][(crc >> 8 ^ p[0]) & 0xFF] ^ t[6][(crc ^ p[1]) & 0xFF] ^ t[5][p[2]] ^
                                         t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < n; ++i) crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ bytes[i]) & 0xFF]);
    return crc;
}

std::uint16_t field_crc(const std::uint8_t* bytes, std::size_t n, bool mfm)
{
    return crc16(bytes, n, mfm ? crc16(sync_a1, 3, 0xFFFF) : 0xFFFF);
}

void keep(SectorTrack& t, Sector&& s)
{
    auto same = std::find_if(t.sectors.begin(), t.sectors.end(), [&](const Sector& k) { return k.id == s.id; });
    if (same == t.sectors.end()) {
        t.sectors.push_back(std::move(s));
    } else if (sector_rank(s.state) < sector_rank(same->state)) {
        *same = std::move(s);
    }
}

} // namespace

SectorTrack decode_wd_track(const std::uint8_t* track, std::size_t length, const std::vector<IdMark>& marks,
                            bool doubled)
{
    SectorTrack t;
    for (const IdMark& m : marks) {
        const Reader r{track, length, !m.double_density && doubled ? std::size_t{2} : std::size_t{1}};
        std::uint8_t id[7];
        if (!r.read(m.offset, 7, id) || id[0] != 0xFE) continue;
        Sector s;
        s.cylinder = id[1];
        s.head = id[2];
        s.id = id[3];
        s.state = SectorState::missing;
        if (field_crc(id, 5, m.double_density) != (id[5] << 8 | id[6])) {
            s.state = SectorState::header_error;
            keep(t, std::move(s));
            continue;
        }
        const std::size_t size = std::size_t{128} << (id[4] & 3);
        // The data mark, within the gap after the ID field.
        const std::size_t gap = m.double_density ? mfm_gap : fm_gap;
        std::size_t mark = 0;
        bool found = false;
        for (std::size_t k = 7; k < 7 + gap && !found; ++k) {
            std::uint8_t b = 0, before = 0;
            if (!r.get(m.offset, k, b)) break;
            if (b < 0xF8 || b > 0xFB) continue;
            if (m.double_density && (!r.get(m.offset, k - 1, before) || before != 0xA1)) continue;
            mark = m.offset + k * r.step;
            found = true;
        }
        std::array<std::uint8_t, 1 + 1024 + 2> field;
        if (found && r.read(mark, 1 + size + 2, field.data())) {
            const std::uint16_t crc = static_cast<std::uint16_t>(field[1 + size] << 8 | field[2 + size]);
            s.state = field_crc(field.data(), 1 + size, m.double_density) == crc ? SectorState::good
                                                                                 : SectorState::data_error;
            s.data.assign(field.data() + 1, field.data() + 1 + size);
            s.status[0] = field[0];  // the data address mark: F8 to FB
        }
        keep(t, std::move(s));
    }
    return t;
}
