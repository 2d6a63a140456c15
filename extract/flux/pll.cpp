// The bit-cell decoder: see pll.h.
#include "extract/flux/pll.h"

#include <algorithm>

namespace {

// Times are kept in 256ths of a nanosecond, so that the clock can move by
// less than a nanosecond per transition.
constexpr int fraction_bits = 8;

}  // namespace

PllTuning pll_tuning(std::uint32_t cell_ns)
{
    PllTuning t;
    t.cell_ns = cell_ns;
    return t;
}

BitTrack flux_to_bits(const FluxTrack& flux, std::size_t first, std::size_t end, const PllTuning& tuning)
{
    BitTrack out;
    out.place = flux.place;
    out.cell_ns = tuning.cell_ns;
    end = std::min(end, flux.intervals.size());
    if (first >= end || tuning.cell_ns == 0) return out;

    const std::int64_t nominal = std::int64_t{tuning.cell_ns} << fraction_bits;
    const int clamp = std::clamp(tuning.clamp_percent, 0, 50);
    const std::int64_t slowest = nominal * (100 + clamp) / 100;
    const std::int64_t fastest = nominal * (100 - clamp) / 100;
    const std::int64_t phase_gain = std::clamp(tuning.phase_gain, 0, 256);
    const std::int64_t frequency_gain = std::clamp(tuning.frequency_gain, 0, 65536);
    // 65536 / n, to share a frequency error over the n cells it built up in.
    static constexpr std::int64_t per_cell[9] = {0, 65536, 32768, 21845, 16384, 13107, 10923, 9362, 8192};

    // Room for every cell the flux can make: its time at the fastest clock,
    // and half a cell more a transition for the rounding.
    std::uint64_t span = 0;
    for (std::size_t i = first; i < end; ++i) span += flux.intervals[i];
    const std::uint64_t fastest_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fastest) >> fraction_bits);
    const std::uint64_t room = span / fastest_ns + (end - first) + 64;
    const std::size_t cell_room = static_cast<std::size_t>(std::min<std::uint64_t>(pll_max_cells, room));
    out.bits.resize(cell_room / 8 + 8);
    std::uint8_t* write = out.bits.data();

    std::int64_t clock = nominal;
    std::int64_t phase = 0;  // time since the last cell boundary
    std::uint64_t pending = 0;
    int pending_count = 0;
    std::size_t cells = 0;
    const std::uint32_t* intervals = flux.intervals.data();

    auto flush = [&] {
        while (pending_count >= 8) {
            pending_count -= 8;
            *write++ = static_cast<std::uint8_t>(pending >> pending_count);
        }
    };

    for (std::size_t i = first; i < end; ++i) {
        phase += std::int64_t{intervals[i]} << fraction_bits;
        const std::int64_t half = clock >> 1;
        if (phase < half) continue;  // within the same cell: a spike, not a cell
        // The nearest whole number of cells: one division costs less than
        // the mispredicted branches of counting them.
        std::int64_t n = (phase + half) / clock;
        std::int64_t error = phase - n * clock;
        if (cells + static_cast<std::size_t>(n) > cell_room) break;
        cells += static_cast<std::size_t>(n);

        // n - 1 cells without a transition, then the one with it.
        if (n > 32) {
            std::int64_t zeros = n - 1;
            while (zeros > 32) {
                pending <<= 32;
                pending_count += 32;
                flush();
                zeros -= 32;
            }
            flush();  // room for the last 33 cells
            pending = (pending << (zeros + 1)) | 1;
            pending_count += static_cast<int>(zeros + 1);
        } else {
            pending = (pending << n) | 1;
            pending_count += static_cast<int>(n);
        }
        // Fewer than 32 cells wait after each transition, so the next
        // (at most 33) always fit in the 64 bits.
        while (pending_count >= 32) {
            pending_count -= 32;
            const auto word = static_cast<std::uint32_t>(pending >> pending_count);
            write[0] = static_cast<std::uint8_t>(word >> 24);
            write[1] = static_cast<std::uint8_t>(word >> 16);
            write[2] = static_cast<std::uint8_t>(word >> 8);
            write[3] = static_cast<std::uint8_t>(word);
            write += 4;
        }

        // The phase moves most of the way onto the transition; the clock
        // takes a small share of the error per cell.
        phase = error - ((error * phase_gain) >> 8);
        if (n <= 8) {
            clock += (((error * frequency_gain) >> 16) * per_cell[n]) >> 16;
            clock = std::clamp(clock, fastest, slowest);
        }
    }
    flush();
    if (pending_count > 0) *write++ = static_cast<std::uint8_t>(pending << (8 - pending_count));
    out.bits.resize(static_cast<std::size_t>(write - out.bits.data()));
    out.bit_count = cells;
    return out;
}

BitTrack revolution_bits(const FluxTrack& flux, std::size_t k, std::size_t extra, const PllTuning& tuning)
{
    if (flux.revolutions.empty()) {
        if (k > 0) return flux_to_bits(flux, 0, 0, tuning);
        return flux_to_bits(flux, 0, flux.intervals.size(), tuning);
    }
    if (k >= flux.revolutions.size()) return flux_to_bits(flux, 0, 0, tuning);
    // A few transitions past the turn's end: the cells after its last
    // transition lie in the interval over the next index.
    constexpr std::size_t overlap = 16;
    std::size_t last = k + 1 + extra;
    std::size_t end = last < flux.revolutions.size() ? std::min(flux.intervals.size(), flux.revolutions[last] + overlap)
                                                     : flux.intervals.size();
    return flux_to_bits(flux, flux.revolutions[k], end, tuning);
}

BitTrack all_revolution_bits(const FluxTrack& flux, const PllTuning& tuning)
{
    std::size_t first = flux.revolutions.empty() ? 0 : flux.revolutions[0];
    return flux_to_bits(flux, first, flux.intervals.size(), tuning);
}
