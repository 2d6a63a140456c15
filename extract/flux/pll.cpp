// The bit-cell decoder: see pll.h.
#include "extract/flux/pll.h"

#include <algorithm>
#include <array>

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
//
// With `record`, the cells of each interval go to counts[interval] too (a
// byte each, off the path from one clock to the next); the result is
// whether every interval was read (the run did not stop at its bound).
template <bool standard, bool record>
bool run_pll(const std::uint32_t* from, const std::uint32_t* to, std::int64_t nominal, std::int64_t fastest,
             std::int64_t slowest, Gains gains, std::size_t cell_room, BitTrack& out,
             [[maybe_unused]] std::uint8_t* counts)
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

    const std::uint32_t* at = from;
    for (; at != to; ++at) {
        phase += std::int64_t{*at} << fraction_bits;
        const std::int64_t half = clock >> 1;
        if (phase < half) [[unlikely]] {
            if constexpr (record) counts[at - from] = 0;
            continue;  // within the same cell: a spike, not a cell
        }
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
        if constexpr (record) counts[at - from] = static_cast<std::uint8_t>(std::min<std::int64_t>(n, 255));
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
    return at == to;
}

}  // namespace

BitTrack flux_to_bits(const FluxTrack& flux, std::size_t first, std::size_t end, const PllTuning& tuning,
                      std::vector<std::uint8_t>* counts)
{
    if (counts != nullptr) counts->clear();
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

    const std::uint32_t* const from = flux.intervals.data() + first;
    const std::uint32_t* const to = flux.intervals.data() + end;
    if (gains.phase == 256 && gains.frequency == 2048 && counts != nullptr) {
        counts->resize(end - first);
        if (!run_pll<true, true>(from, to, nominal, fastest, slowest, gains, cell_room, out, counts->data()))
            counts->clear();
    } else if (gains.phase == 256 && gains.frequency == 2048) {
        run_pll<true, false>(from, to, nominal, fastest, slowest, gains, cell_room, out, nullptr);
    } else {
        run_pll<false, false>(from, to, nominal, fastest, slowest, gains, cell_room, out, nullptr);
    }
    return out;
}

void revolution_span(const FluxTrack& flux, std::size_t k, std::size_t extra, std::size_t& first, std::size_t& end)
{
    first = end = 0;
    if (flux.revolutions.empty()) {
        if (k == 0) end = flux.intervals.size();
        return;
    }
    if (k >= flux.revolutions.size()) return;
    std::size_t last = k + 1 + extra;
    first = flux.revolutions[k];
    end = last < flux.revolutions.size() ? std::min(flux.intervals.size(), flux.revolutions[last] + revolution_overlap)
                                         : flux.intervals.size();
}

BitTrack revolution_bits(const FluxTrack& flux, std::size_t k, std::size_t extra, const PllTuning& tuning,
                         std::vector<std::uint8_t>* counts)
{
    std::size_t first = 0, end = 0;
    revolution_span(flux, k, extra, first, end);
    return flux_to_bits(flux, first, end, tuning, counts);
}

BitTrack all_revolution_bits(const FluxTrack& flux, const PllTuning& tuning)
{
    std::size_t first = flux.revolutions.empty() ? 0 : flux.revolutions[0];
    return flux_to_bits(flux, first, flux.intervals.size(), tuning);
}

namespace {

// For a transition read to n cells: the bounds it is tested against and
// how it moves the clock (see cells_as_counted), in nanoseconds: it is
// shown to read so when above * clock + 1/256 < x < below * clock - slack;
// the clock then goes to clock * keep + x * take.  A count that is no
// count of its own (0, 255) can never be shown.
struct ReadAs {
    double above, below, slack, keep, take;
};

constexpr double clock_below = 65;  // in 256ths of a nanosecond: see cells_as_counted

constexpr std::array<ReadAs, 256> read_as_table()
{
    std::array<ReadAs, 256> t{};
    for (int n = 0; n < 256; ++n) {
        const double share = n < 64 ? static_cast<double>(per_cell[n]) / 2097152.0 : 0.0;
        const double below = n + 0.5;
        t[static_cast<std::size_t>(n)] = {n == 0 || n == 255 ? 1e300 : n - 0.5, below,
                                          (clock_below * below + 1) / 256.0, 1.0 - n * share, share};
    }
    return t;
}
constexpr std::array<ReadAs, 256> read_as = read_as_table();

// Two turns followed at once, lane by lane (both against the same counts).
typedef double Pair __attribute__((vector_size(16)));

inline double lesser(double a, double b) { return a < b ? a : b; }
inline double greater(double a, double b) { return a > b ? a : b; }
inline Pair lesser(Pair a, Pair b) { return a < b ? a : b; }
inline Pair greater(Pair a, Pair b) { return a > b ? a : b; }

// The state of a turn (or two) followed: the clock, the worst test so far
// (shown while below 0) and the clock's lowest and highest.
template <class V>
struct Followed {
    V clock, worst, low, high;
};

// Transitions [from, to) followed, x(j) giving interval j of each lane in
// nanoseconds.  Four at a time, the clock after the four is found from the
// clock before them alone, so that one multiplication and one addition lie
// between a block's clock and the next (the clocks within the block, for
// the tests, hang off that path); the tests are gathered, not branched on.
template <class V, class X>
void follow(Followed<V>& f, const std::uint8_t* counts, std::size_t from, std::size_t to, X x)
{
    constexpr double part = 1.0 / 256.0;
    auto test = [&](const ReadAs& r, V c, V xj) {
        f.worst = greater(f.worst, greater(r.above * c + part - xj, xj - r.below * c + r.slack));
    };
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
        const ReadAs& r0 = read_as[counts[i]];
        const ReadAs& r1 = read_as[counts[i + 1]];
        const ReadAs& r2 = read_as[counts[i + 2]];
        const ReadAs& r3 = read_as[counts[i + 3]];
        const V x0 = x(i), x1 = x(i + 1), x2 = x(i + 2), x3 = x(i + 3);
        const V c0 = f.clock;
        const V c1 = c0 * r0.keep + x0 * r0.take;
        const V c2 = c1 * r1.keep + x1 * r1.take;
        const V c3 = c2 * r2.keep + x2 * r2.take;
        const V offset = ((x0 * (r0.take * r1.keep) + x1 * r1.take) * r2.keep + x2 * r2.take) * r3.keep + x3 * r3.take;
        const V c4 = c0 * (r0.keep * r1.keep * r2.keep * r3.keep) + offset;
        test(r0, c0, x0);
        test(r1, c1, x1);
        test(r2, c2, x2);
        test(r3, c3, x3);
        f.low = lesser(f.low, lesser(lesser(c1, c2), lesser(c3, c4)));
        f.high = greater(f.high, greater(greater(c1, c2), greater(c3, c4)));
        f.clock = c4;
    }
    for (; i < to; ++i) {
        const ReadAs& r = read_as[counts[i]];
        const V xi = x(i);
        test(r, f.clock, xi);
        f.clock = f.clock * r.keep + xi * r.take;
        f.low = lesser(f.low, f.clock);
        f.high = greater(f.high, f.clock);
    }
}

// A turn to be shown: its intervals after the first, the cells of its
// first, the clock after it, and how far it has been followed.
struct Turn {
    const std::uint32_t* intervals = nullptr;  // from the turn's first
    std::size_t count = 0;                     // transitions in the turn
    std::size_t head = 0;
    Followed<double> state{};
    bool open = false;  // still to be shown
};

}  // namespace
// Whether intervals [first, end) read as `counts` says, proven without the
// decoder's own run.  A later turn of a track is the same magnetic pattern
// read again: where the decoder reads it to the same cells as the first
// turn, the proof is much cheaper than the run.  The first interval of a
// turn runs over the index, from the last transition of the turn before
// (or from wherever the drive began): it is read here as the decoder reads
// it, in its own arithmetic.  Why the rest is exact:
//
// With the standard tuning the phase is set to 0 at every transition, so a
// transition's cells depend on its own interval and the clock alone: the
// decoder reads n cells from interval t (x = t * 256, in 256ths of a
// nanosecond) and clock c exactly when n c <= x + (c >> 1) < (n + 1) c, and
// then moves the clock by f(x - n c), f(e) = ((e >> 5) * s) >> 16 with
// s = per_cell[n] (and no further when it leaves the window it is held in).
// Suppose every transition before this one read to its count.  The clock
// is then a function of the intervals and the counts alone, and we follow
// it here in floating point without the rounding: g(e) = e * s / 2^21.
// The two shifts round down, so f(e) = g(e) - r with 0 <= r < 2, and the
// decoder's clock c' and ours c differ by d = c' - c, which starts at 0
// (ours starts where the decoder's is after the first interval) and moves as
//     d' = d * (1 - n s / 2^21) - r.
// n s lies within 65534..65538 for n of 1 to 8 (s is 0 past 8 and the clock
// stands still, r = 0), so 0 < 1 - n s / 2^21 < 1 and d stays within
// (-2 / (65534 / 2^21), 0] = (-64.01, 0]: the decoder's clock is within 65
// of ours, below it or on it.  The transition then reads to n cells if
//     x >= (n - 1/2) c + 1      (as c' <= c, and c' >> 1 >= (c' - 1) / 2)
//     x <  (n + 1/2) (c - 65) - 1,
// and the decoder's clock is never held at the window's edge if ours stays
// within it by that much.  No transition is a spike then (x is above half
// a cell), and none goes past the room the decoder makes (it makes room for
// every cell the intervals can hold).  By induction every transition reads
// to its count.  A transition that cannot be shown so (a count of 0 or 255,
// an interval too near the edge between two counts for the 65, a clock near
// the window's edge) ends the proof, and the caller reads the turn itself.
// (Here in nanoseconds: the margins of 1 are 1/256.)  The clocks and
// intervals are below 2^32 ns and a double's rounding far below the
// margins.  Turns are followed two at a time, lane by lane, by the same
// arithmetic.
std::vector<std::optional<CountedCells>> turns_as_counted(const FluxTrack& flux, const std::vector<TurnSpan>& spans,
                                                          const std::vector<std::uint8_t>& counts,
                                                          const PllTuning& tuning)
{
    std::vector<std::optional<CountedCells>> out(spans.size());
    if (tuning.cell_ns == 0 || std::clamp(tuning.phase_gain, 0, 256) != 256 ||
        std::clamp(tuning.frequency_gain, 0, 65536) != 2048)
        return out;
    const std::int64_t nominal = std::int64_t{tuning.cell_ns} << fraction_bits;
    const int clamp = std::clamp(tuning.clamp_percent, 0, 50);
    const std::int64_t slowest = nominal * (100 + clamp) / 100;
    const std::int64_t fastest = nominal * (100 - clamp) / 100;
    const double lowest = (static_cast<double>(fastest) + clock_below + 1) / 256.0;
    const double highest = (static_cast<double>(slowest) - 1) / 256.0;

    std::vector<Turn> turns(spans.size());
    for (std::size_t t = 0; t < spans.size(); ++t) {
        const std::size_t end = std::min(spans[t].end, flux.intervals.size());
        const std::size_t first = std::min(spans[t].first, end);
        if (first == end || end - first > counts.size()) continue;
        // the first interval, as the decoder reads it from its nominal clock
        Turn& turn = turns[t];
        turn.intervals = flux.intervals.data() + first;
        turn.count = end - first;
        const std::int64_t phase = std::int64_t{turn.intervals[0]} << fraction_bits;
        std::int64_t exact = nominal;
        if (phase < (exact >> 1)) continue;
        const std::int64_t head = (phase + (exact >> 1)) / exact;
        exact += (((phase - head * exact) >> 5) * (head < 64 ? per_cell[head] : 0)) >> 16;
        exact = std::clamp(exact, fastest, slowest);
        if (static_cast<std::uint64_t>(head) > pll_max_cells) continue;
        turn.head = static_cast<std::size_t>(head);
        const double clock = static_cast<double>(exact) / 256.0;
        turn.state = {clock, -1.0, clock, clock};
        turn.open = true;
    }
    // two turns at once as far as both go, then each alone
    std::size_t t = 0;
    auto next_open = [&](std::size_t from) {
        while (from < turns.size() && !turns[from].open) ++from;
        return from;
    };
    for (t = next_open(0); t < turns.size();) {
        Turn& a = turns[t];
        const std::size_t u = next_open(t + 1);
        std::size_t done = 1;
        if (u < turns.size()) {
            Turn& b = turns[u];
            const std::size_t both = std::min(a.count, b.count);
            Followed<Pair> f{Pair{a.state.clock, b.state.clock}, Pair{-1.0, -1.0}, Pair{a.state.clock, b.state.clock},
                             Pair{a.state.clock, b.state.clock}};
            const std::uint32_t* const xa = a.intervals;
            const std::uint32_t* const xb = b.intervals;
            follow(f, counts.data(), 1, both,
                   [&](std::size_t j) { return Pair{static_cast<double>(xa[j]), static_cast<double>(xb[j])}; });
            a.state = {f.clock[0], f.worst[0], f.low[0], f.high[0]};
            b.state = {f.clock[1], f.worst[1], f.low[1], f.high[1]};
            done = both;
        }
        for (Turn* one : {&a, u < turns.size() ? &turns[u] : nullptr}) {
            if (one == nullptr) continue;
            const std::uint32_t* const x = one->intervals;
            follow(one->state, counts.data(), std::max<std::size_t>(done, 1), one->count,
                   [&](std::size_t j) { return static_cast<double>(x[j]); });
            one->open = false;
        }
        t = next_open(u < turns.size() ? u + 1 : u);
    }
    for (std::size_t k = 0; k < turns.size(); ++k) {
        const Turn& turn = turns[k];
        if (turn.intervals == nullptr || turn.head == 0) continue;
        const Followed<double>& f = turn.state;
        if (!(f.worst < 0 && f.low >= lowest && f.high <= highest)) continue;
        std::size_t cells = 0;
        for (std::size_t j = 1; j < turn.count; ++j) cells += counts[j];
        // the decoder's bound on a run's cells
        if (cells + turn.head + 64 > pll_max_cells) continue;
        out[k] = CountedCells{turn.head, cells};
    }
    return out;
}

std::optional<CountedCells> cells_as_counted(const FluxTrack& flux, std::size_t first, std::size_t end,
                                             const std::vector<std::uint8_t>& counts, const PllTuning& tuning)
{
    return turns_as_counted(flux, {TurnSpan{first, end}}, counts, tuning)[0];
}
