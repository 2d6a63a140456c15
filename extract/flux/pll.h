// The one bit-cell decoder: flux transition times in, bit cells out.
//
// A drive's data separator keeps a clock running at the nominal cell time
// and, at every transition, counts how many cells have gone by since the
// last one (the nearest whole number), writes that many cells (zeros, then
// a one), and corrects its clock by the error it saw: the phase, so that
// one early or late transition does not shift the cells after it (by
// default entirely: each interval is then judged on its own, which keeps
// a 4-cell MFM interval 10 % long from reading as 5), and the frequency a
// little, so that the clock follows a disk that turns slow or fast but does
// not chase the jitter.  The clock never leaves a window round the nominal
// cell time.
//
// Every encoding's tuning is in this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extract/media/tracks.h"

struct PllTuning {
    std::uint32_t cell_ns = 2000;  // nominal cell time
    // Share of the phase error taken out at each transition, in 256ths:
    // 256 puts every transition on a cell boundary.
    int phase_gain = 256;
    // Share of the error per cell that goes into the clock, in 65536ths.
    int frequency_gain = 2048;
    // How far the clock may run from the nominal cell time, in percent.
    int clamp_percent = 12;
};

// Nominal cell times.  A Commodore 1541 writes its four speed zones at
// 3.25, 3.5, 3.75 and 4 us (tracks 1-17, 18-24, 25-30, 31 on).
namespace cell_time {
constexpr std::uint32_t apple_gcr = 4000;
constexpr std::uint32_t mfm_dd = 2000;
constexpr std::uint32_t mfm_hd = 1000;
constexpr std::uint32_t fm = 4000;
constexpr std::uint32_t c64_zone_ns(int track)  // track numbered from 1
{
    return track <= 17 ? 3250 : track <= 24 ? 3500 : track <= 30 ? 3750 : 4000;
}
}  // namespace cell_time

PllTuning pll_tuning(std::uint32_t cell_ns);

// No track holds more cells than this (about 60 revolutions of a
// double-density track); a longer run stops there.
constexpr std::size_t pll_max_cells = std::size_t{1} << 23;

// The cells of intervals [first, end) of a flux track (clipped to it).
// With `counts` (the standard tuning only), also the cells each interval
// made, one byte each: 0 for one that made none of its own (a spike within
// a cell), 255 for 255 or more; `counts` is left empty where the run
// stopped at its bound or the tuning is another.
BitTrack flux_to_bits(const FluxTrack& flux, std::size_t first, std::size_t end, const PllTuning& tuning,
                      std::vector<std::uint8_t>* counts = nullptr);

// How a later turn reads where it reads as the first did (cells_as_counted):
// `head` cells for its first interval (the one over the index: zeros and a
// one), then the cells of the first turn's intervals after its first, as
// many as `rest`.
struct CountedCells {
    std::size_t head = 0;
    std::size_t rest = 0;
};

// How the decoder would read intervals [first, end) when it can be shown,
// without running it, that it reads each after the first to the cells
// `counts` says (counts[1 .. end - first) are used); nothing where that is
// not shown.  The reading is then exactly those cells, bit for bit.  See
// pll.cpp for why.
std::optional<CountedCells> cells_as_counted(const FluxTrack& flux, std::size_t first, std::size_t end,
                                             const std::vector<std::uint8_t>& counts, const PllTuning& tuning);
// The same for several turns at once (two are followed side by side).
struct TurnSpan {
    std::size_t first = 0, end = 0;
};
std::vector<std::optional<CountedCells>> turns_as_counted(const FluxTrack& flux, const std::vector<TurnSpan>& spans,
                                                          const std::vector<std::uint8_t>& counts,
                                                          const PllTuning& tuning);
// The transitions past a turn's end its cells take in (the cells after its
// last transition lie in the interval over the next index).
constexpr std::size_t revolution_overlap = 16;

// The cells of revolution k and of the `extra` revolutions after it, as far
// as the dump has them (0 for one turn), and a few cells of the next turn
// (the cells after the last transition of a turn are only known at the
// next transition); an empty track when k is past the last revolution.
BitTrack revolution_bits(const FluxTrack& flux, std::size_t k, std::size_t extra, const PllTuning& tuning,
                         std::vector<std::uint8_t>* counts = nullptr);
// The intervals [first, end) revolution_bits reads for revolution k and
// `extra` after it (first == end for none).
void revolution_span(const FluxTrack& flux, std::size_t k, std::size_t extra, std::size_t& first, std::size_t& end);
// Every revolution one after another, from the first index mark on (or
// from the start when the dump has none).
BitTrack all_revolution_bits(const FluxTrack& flux, const PllTuning& tuning);
