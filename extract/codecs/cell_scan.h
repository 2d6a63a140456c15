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
    // A match that ends in the byte just taken in holds the whole byte
    // before it, at one of eight places of the pattern: the table gives, for
    // each value of that byte, the places (bit k for a match k cells before
    // the byte's end) where it agrees with the pattern, so that most bytes
    // are passed over at one look.
    std::uint8_t places[256];
    for (unsigned v = 0; v < 256; ++v) {
        unsigned bits = 0;
        for (unsigned k = 0; k < 8; ++k) {
            const auto m = static_cast<unsigned>((mask >> (8 - k)) & 0xFF);
            const auto p = static_cast<unsigned>((pattern >> (8 - k)) & 0xFF);
            if ((v & m) == p) bits |= 1u << k;
        }
        places[v] = static_cast<std::uint8_t>(bits);
    }
    std::uint64_t window = 0;
    std::size_t resume = 0;
    for (std::size_t b = 0; b * 8 < n; ++b) {
        window = (window << 8) | t.bits[b];
        const unsigned candidates = places[(window >> 8) & 0xFF];
        if (candidates == 0) continue;
        for (int k = 7; k >= 0; --k) {
            if (((candidates >> k) & 1) == 0) continue;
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
