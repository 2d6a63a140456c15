// SCP flux files: see scp.h.
#include "extract/sources/scp.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t header_size = 0x10;
constexpr std::size_t track_table_entries = 168;
constexpr int most_revolutions = 32;
// Of the first turn not kept, the transitions kept: the cells at the end
// of the last kept turn are known only at the next transition.
constexpr std::size_t tail_words = 64;

}  // namespace

const char* read_scp(const std::uint8_t* data, std::size_t size, SourceTracks& out)
{
    return read_scp_turns(data, size, most_revolutions, out);
}

const char* read_scp_turns(const std::uint8_t* data, std::size_t size, int turns, SourceTracks& out)
{
    const FluxBytes f{data, size};
    if (size > flux_file_size_limit || !f.has(0, header_size) || std::memcmp(data, "SCP", 3) != 0)
        return flux_bad_format;
    const int revolutions = data[5];
    const std::size_t first = data[6], last = data[7];
    const int width = data[9];
    if (revolutions == 0 || revolutions > most_revolutions || first > last || last >= track_table_entries ||
        (width != 0 && width != 16) || !f.has(header_size, 4 * (last + 1)))
        return flux_bad_format;
    const std::uint32_t tick_ns = 25u * (std::uint32_t{data[11]} + 1);
    out.disk_type = data[4];

    FluxBudget budget;
    for (std::size_t t = first; t <= last; ++t) {
        const std::size_t at = f.le32(header_size + 4 * t);
        if (at == 0) continue;
        const std::size_t entries = 4 + 12 * static_cast<std::size_t>(revolutions);
        if (!f.has(at, entries) || std::memcmp(data + at, "TRK", 3) != 0) return flux_bad_format;
        FluxTrack track;
        track.place.cylinder = static_cast<int>(t / 2);
        track.place.head = static_cast<int>(t % 2);
        std::size_t words_total = 0;
        for (int r = 0; r < revolutions; ++r) {
            const std::size_t e = at + 4 + 12 * static_cast<std::size_t>(r);
            const std::size_t duration = f.le32(e), words = f.le32(e + 4), offset = f.le32(e + 8);
            if (duration == 0 || !f.has(at, offset) || !f.has(at + offset, 2 * words)) return flux_bad_format;
            if (r < turns) words_total += words;
            else if (r == turns) words_total += std::min(words, tail_words);
            if (!budget.allows(words_total)) return flux_bad_format;
        }
        track.intervals.resize(words_total);
        std::uint32_t* write = track.intervals.data();
        for (int r = 0; r < std::min(revolutions, turns + 1); ++r) {
            const std::size_t e = at + 4 + 12 * static_cast<std::size_t>(r);
            const std::size_t words = r < turns ? f.le32(e + 4) : std::min<std::size_t>(f.le32(e + 4), tail_words);
            const std::uint8_t* p = data + at + f.le32(e + 8);
            if (r < turns) track.revolutions.push_back(static_cast<std::size_t>(write - track.intervals.data()));
            std::uint64_t carry = 0;
            for (std::size_t k = 0; k < words; ++k) {
                const std::uint32_t v = std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1];
                if (v == 0) {
                    carry += 65536;
                    continue;
                }
                const std::uint64_t ns = (carry + v) * tick_ns;
                carry = 0;
                if (ns > UINT32_MAX) return flux_bad_format;  // over four seconds without flux
                *write++ = static_cast<std::uint32_t>(ns);
            }
        }
        track.intervals.resize(static_cast<std::size_t>(write - track.intervals.data()));
        budget.spend(track.intervals.size());
        out.flux.push_back(std::move(track));
    }
    if (out.flux.empty()) return flux_bad_format;
    return nullptr;
}
