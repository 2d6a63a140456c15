// Finding a sync pattern at any cell of a bit track, a byte at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "extract/media/tracks.h"

// Calls found(end, window) for every cell `end` at which the cells up to
// and including it, masked, equal the pattern (at most 56 cells wide);
// window holds the cells up to `end`, the last in bit 0.  found returns
// the first cell from which the next match may end (end + 1 to go on).
template <typename Found>
void scan_cells(const BitTrack& t, std::uint64_t pattern, std::uint64_t mask, Found found)
{
    const std::size_t n = std::min(t.bit_count, t.bits.size() * 8);
    std::uint64_t window = 0;
    std::size_t resume = 0;
    for (std::size_t b = 0; b * 8 < n; ++b) {
        window = (window << 8) | t.bits[b];
        for (int k = 7; k >= 0; --k) {
            const std::uint64_t w = window >> k;
            if ((w & mask) != pattern) continue;
            const std::size_t end = b * 8 + static_cast<std::size_t>(7 - k);
            if (end >= n || end < resume) continue;
            resume = found(end, w);
            // Far ahead: go on from the seven bytes before it, which fill
            // the window again.
            if (resume / 8 > b + 8) {
                b = resume / 8 - 8;
                break;
            }
        }
    }
}
