// Amiga MFM tracks: see amiga_mfm.h.
#include "extract/codecs/amiga_mfm.h"

#include <cstdint>
#include <vector>

#include "extract/codecs/cell_scan.h"

namespace {

constexpr std::uint32_t data_cells = 0x55555555;
// Coded long words after the sync: info 2, label 8, checksums 2 + 2, data 256.
constexpr std::size_t sector_longs = 2 + 8 + 2 + 2 + 256;

std::uint32_t long_at(const BitTrack& t, std::size_t cell)
{
    std::uint64_t w = 0;
    std::size_t byte = cell >> 3;
    for (std::size_t k = 0; k < 5; ++k) w = (w << 8) | (byte + k < t.bits.size() ? t.bits[byte + k] : 0u);
    return static_cast<std::uint32_t>(w >> (8 - (cell & 7)));
}

std::uint32_t join(std::uint32_t odd, std::uint32_t even)
{
    return ((odd & data_cells) << 1) | (even & data_cells);
}

}  // namespace

SectorTrack decode_amiga_mfm(const BitTrack& bits)
{
    SectorTrack out;
    out.place = bits.place;
    const std::size_t n = std::min(bits.bit_count, bits.bits.size() * 8);
    std::vector<std::uint32_t> raw(sector_longs);
    scan_cells(bits, 0x44894489u, 0xFFFFFFFFu, [&](std::size_t end, std::uint64_t) {
        const std::size_t start = end + 1;
        if (start + sector_longs * 32 > n) return n;
        for (std::size_t k = 0; k < sector_longs; ++k) raw[k] = long_at(bits, start + k * 32);
        std::uint32_t header_sum = 0;
        for (std::size_t k = 0; k < 10; ++k) header_sum ^= raw[k];
        std::uint32_t data_sum = 0;
        for (std::size_t k = 14; k < sector_longs; ++k) data_sum ^= raw[k];
        const std::uint32_t info = join(raw[0], raw[1]);
        Sector s;
        s.cylinder = static_cast<int>((info >> 16) & 0xFF) >> 1;
        s.head = static_cast<int>((info >> 16) & 1);
        s.id = static_cast<int>((info >> 8) & 0xFF);
        std::size_t next = start;
        if ((header_sum & data_cells) != join(raw[10], raw[11]) || (info >> 24) != 0xFF) {
            s.state = SectorState::header_error;
        } else {
            s.state = (data_sum & data_cells) == join(raw[12], raw[13]) ? SectorState::good
                                                                       : SectorState::data_error;
            s.data.resize(amiga_sector_bytes);
            for (std::size_t k = 0; k < 128; ++k) {
                std::uint32_t v = join(raw[14 + k], raw[14 + 128 + k]);
                for (std::size_t b = 0; b < 4; ++b) s.data[k * 4 + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
            }
            next = start + sector_longs * 32;  // past this sector
        }
        // each sector once: the first good copy, else the first sound header
        bool placed = false;
        for (Sector& old : out.sectors) {
            if (old.cylinder != s.cylinder || old.head != s.head || old.id != s.id) continue;
            placed = true;
            if (old.state != SectorState::good && s.state != SectorState::header_error &&
                (s.state == SectorState::good || old.state == SectorState::header_error))
                old = std::move(s);
            break;
        }
        if (!placed) out.sectors.push_back(std::move(s));
        return next;
    });
    return out;
}
