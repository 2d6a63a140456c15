// WOZ 2.1 flux tracks: see woz_flux.h.
#include "extract/sources/woz_flux.h"

#include <cstring>

namespace {

constexpr std::size_t file_header = 12;
constexpr std::size_t quarter_tracks = 160;
constexpr std::size_t trks_entry = 8;
constexpr std::size_t block = 512;
constexpr std::uint32_t tick_ns = 125;

}  // namespace

Failure read_woz_flux(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    const FluxBytes f{data, size};
    static const std::uint8_t tail[4] = {0xFF, 0x0A, 0x0D, 0x0A};
    if (size > flux_file_size_limit || !f.has(0, file_header) || std::memcmp(data, "WOZ2", 4) != 0 ||
        std::memcmp(data + 4, tail, 4) != 0)
        return flux_bad_format;
    std::size_t trks = 0, flux = 0;
    for (std::size_t at = file_header; at < size;) {
        if (!f.has(at, 8)) return flux_bad_format;
        const std::size_t length = f.le32(at + 4);
        if (!f.has(at + 8, length)) return flux_bad_format;
        if (std::memcmp(data + at, "TRKS", 4) == 0 && length >= quarter_tracks * trks_entry) trks = at + 8;
        if (std::memcmp(data + at, "FLUX", 4) == 0 && length >= quarter_tracks) flux = at + 8;
        at += 8 + length;
    }
    if (flux == 0) return Failure::none;
    if (trks == 0) return flux_bad_format;

    FluxBudget budget;
    bool done[quarter_tracks] = {};
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t q = 0; q < quarter_tracks; ++q) {
            if ((pass == 0) != (q % 4 == 0)) continue;  // whole tracks first
            const std::size_t e = data[flux + q];
            if (e == 0xFF) continue;
            if (e >= quarter_tracks) return flux_bad_format;
            if (done[e]) continue;
            done[e] = true;
            const std::size_t entry = trks + e * trks_entry;
            const std::size_t start = f.le16(entry) * block, blocks = f.le16(entry + 2), bytes = f.le32(entry + 4);
            if (bytes > blocks * block || !f.has(start, bytes)) return flux_bad_format;
            FluxTrack t;
            t.place.cylinder = static_cast<int>(q / 4);
            t.place.quarter = static_cast<int>(q % 4);
            t.revolutions.push_back(0);
            std::size_t count = 0;
            for (std::size_t k = 0; k < bytes; ++k) count += data[start + k] != 255;
            if (!budget.allows(count)) return flux_bad_format;
            t.intervals.reserve(count);
            std::uint64_t ticks = 0;
            for (std::size_t k = 0; k < bytes; ++k) {
                ticks += data[start + k];
                if (data[start + k] == 255) continue;
                if (ticks == 0 || ticks * tick_ns > UINT32_MAX) return flux_bad_format;
                t.intervals.push_back(static_cast<std::uint32_t>(ticks * tick_ns));
                ticks = 0;
            }
            budget.spend(t.intervals.size());
            out.flux.push_back(std::move(t));
        }
    }
    return Failure::none;
}
