// Small fixtures shared by the flux tests.
#pragma once

#include "extract/media/tracks.h"
#include "support/flux_writer.h"

inline Cells bits_as_cells(const BitTrack& t) { return cells_of_bits(t.bits, t.bit_count); }

// What the decoder must give back: the cells of each turn up to the last
// transition of the last one (the cells after it were never seen).
inline Cells expected_cells(const Cells& circle, int turns)
{
    Cells all;
    for (int r = 0; r < turns; ++r) all.insert(all.end(), circle.begin(), circle.end());
    while (!all.empty() && all.back() == 0) all.pop_back();
    return all;
}
