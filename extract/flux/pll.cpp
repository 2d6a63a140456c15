// The bit-cell decoder: see pll.h.
#include "extract/flux/pll.h"

#include <algorithm>

PllTuning pll_tuning(std::uint32_t cell_ns)
{
    PllTuning t;
    t.cell_ns = cell_ns;
    return t;
}

namespace {

// Times are kept in 256ths of a nanosecond, so that the clock can move by
// less than a nanosecond per transition.
constexpr int fraction_bits = 8;
// 65536 / n, to share a frequency error over the n cells it built up in;
// past 8 cells the clock is left as it is (0).
constexpr std::int64_t per_cell[64] = {0, 65536, 32768, 21845, 16384, 13107, 10923, 9362, 8192};
// Up to this many cells a transition takes the quick way.
constexpr std::int64_t quick_cells = 32;

// The clock is rarely clamped: a branch the processor predicts keeps the
// clamp off the path from one transition's clock to the next, where a
// conditional move would sit on it.  An empty asm the compiler cannot move
// keeps it from turning the branch into such a move.
inline void keep_branch([[maybe_unused]] std::int64_t& v)
{
#if defined(__GNUC__)
    asm volatile("" : "+r"(v));
#endif
}

struct Gains {
    std::int64_t phase, frequency;
};

// The loop over the transitions, its gains known when `standard` (the
// tuning every encoding uses: the whole phase error taken out, 2048/65536
// of the frequency error) so that no multiplication by them is left.
//
// The nearest whole number of cells is (phase + half) / clock.  A division
// on every transition would be the slowest step, and each waits for the
// clock the one before made: instead the count is guessed from the nominal
// cell time (a multiplication by its reciprocal, which does not wait for
// the clock) and checked against the clock, which gives the same count as
// the division whenever the guess passes; only a transition that fails it
// (the clock far enough off the nominal to change the count) is divided.
template <bool standard>
void run_pll(const std::uint32_t* from, const std::uint32_t* to, std::int64_t nominal, std::int64_t fastest,
             std::int64_t slowest, Gains gains, std::size_t cell_room, BitTrack& out)
{
    std::uint8_t* const base = out.bits.data();
    std::uint8_t* write = base;
    // round(phase / nominal) as (phase + nominal / 2) * reciprocal / 2^32:
    // at most 32 for a phase up to quick_limit
    const std::uint64_t reciprocal = (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(nominal);
    const std::int64_t quick_limit = quick_cells * nominal;
    const std::int64_t half_nominal = nominal >> 1;
    const auto window = static_cast<std::uint64_t>(slowest - fastest);
    // Below this, the cells of a transition of up to 32 cells are within
    // the room.
    const std::uint8_t* const quick_write_end = base + (cell_room >= 96 ? (cell_room - 96) / 8 : 0);

    std::int64_t clock = nominal;
    std::int64_t phase = 0;  // time since the last cell boundary
    std::uint64_t pending = 0;  // the cells not yet written, the last in bit 0
    int pending_count = 0;
    auto cells = [&] { return static_cast<std::size_t>(write - base) * 8 + static_cast<std::size_t>(pending_count); };
    auto flush = [&] {
        while (pending_count >= 8) {
            pending_count -= 8;
            *write++ = static_cast<std::uint8_t>(pending >> pending_count);
        }
    };

    for (const std::uint32_t* at = from; at != to; ++at) {
        phase += std::int64_t{*at} << fraction_bits;
        const std::int64_t half = clock >> 1;
        if (phase < half) [[unlikely]]
            continue;  // within the same cell: a spike, not a cell
        std::int64_t n = 0;
        std::int64_t error = 0;
        bool quick = phase <= quick_limit && write < quick_write_end;
        if (quick) {
            n = static_cast<std::int64_t>((static_cast<std::uint64_t>(phase + half_nominal) * reciprocal) >> 32);
            error = phase - n * clock;
            quick = static_cast<std::uint64_t>(error + half) < static_cast<std::uint64_t>(clock);
        }
        if (quick) [[likely]] {
            // n - 1 cells without a transition, then the one with it
            pending = (pending << n) | 1;
            pending_count += static_cast<int>(n);
        } else {
            n = (phase + half) / clock;
            error = phase - n * clock;
            if (cells() + static_cast<std::size_t>(n) > cell_room) break;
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
        }
        // Fewer than 32 cells wait after each transition, so the next (at
        // most 33) always fit in the 64 bits.  The next four bytes are
        // written every time, and kept once they are whole (pending_count
        // is below 64: bit 5 says they are).
        const auto word = static_cast<std::uint32_t>(pending >> (pending_count & 31));
        write[0] = static_cast<std::uint8_t>(word >> 24);
        write[1] = static_cast<std::uint8_t>(word >> 16);
        write[2] = static_cast<std::uint8_t>(word >> 8);
        write[3] = static_cast<std::uint8_t>(word);
        write += (pending_count >> 5) * 4;
        pending_count &= 31;

        // The phase moves most of the way onto the transition; the clock
        // takes a small share of the error per cell (none past 8 cells).
        const std::int64_t share = n < 64 ? per_cell[n] : 0;
        if constexpr (standard) {
            phase = 0;
            clock += ((error >> 5) * share) >> 16;
        } else {
            phase = error - ((error * gains.phase) >> 8);
            clock += (((error * gains.frequency) >> 16) * share) >> 16;
        }
        if (static_cast<std::uint64_t>(clock - fastest) > window) [[unlikely]] {
            clock = std::clamp(clock, fastest, slowest);
            keep_branch(clock);
        }
    }
    out.bit_count = cells();
    flush();
    if (pending_count > 0) *write++ = static_cast<std::uint8_t>(pending << (8 - pending_count));
    out.bits.resize(static_cast<std::size_t>(write - base));
}

}  // namespace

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
    const Gains gains{std::clamp(tuning.phase_gain, 0, 256), std::clamp(tuning.frequency_gain, 0, 65536)};

    // Room for every cell the flux can make: its time at the fastest clock,
    // and half a cell more a transition for the rounding.
    std::uint64_t span = 0;
    for (std::size_t i = first; i < end; ++i) span += flux.intervals[i];
    const std::uint64_t fastest_ns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fastest) >> fraction_bits);
    const std::uint64_t room = span / fastest_ns + (end - first) + 64;
    const std::size_t cell_room = static_cast<std::size_t>(std::min<std::uint64_t>(pll_max_cells, room));
    // four bytes more for the word written ahead
    out.bits.resize(cell_room / 8 + 12);

    if (gains.phase == 256 && gains.frequency == 2048)
        run_pll<true>(flux.intervals.data() + first, flux.intervals.data() + end, nominal, fastest, slowest, gains,
                      cell_room, out);
    else
        run_pll<false>(flux.intervals.data() + first, flux.intervals.data() + end, nominal, fastest, slowest, gains,
                       cell_room, out);
    return out;
}

BitTrack revolution_bits(const FluxTrack& flux, std::size_t k, std::size_t extra, const PllTuning& tuning)
{
    if (flux.revolutions.empty()) {
        if (k > 0) return flux_to_bits(flux, 0, 0, tuning);
        return flux_to_bits(flux, 0, flux.intervals.size(), tuning);
    }
    if (k >= flux.revolutions.size()) return flux_to_bits(flux, 0, 0, tuning);
    std::size_t last = k + 1 + extra;
    std::size_t end = last < flux.revolutions.size() ? std::min(flux.intervals.size(), flux.revolutions[last] + revolution_overlap)
                                                     : flux.intervals.size();
    return flux_to_bits(flux, flux.revolutions[k], end, tuning);
}

BitTrack all_revolution_bits(const FluxTrack& flux, const PllTuning& tuning)
{
    std::size_t first = flux.revolutions.empty() ? 0 : flux.revolutions[0];
    return flux_to_bits(flux, first, flux.intervals.size(), tuning);
}
