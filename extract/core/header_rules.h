// The two halves of a header's score, for the core's scanners and tests:
// the points of the independent rules, and the overlap penalty of the
// candidate's table regions.  score_header() is the first less the second.
// header_points_bound() is a cheap upper bound on the first, for scanners
// that must dismiss most offsets of a file without scoring them.
#pragma once

#include <bit>
#include <cstdint>

#include "story/story_header.h"

// Where the story's tables must end: the smaller of high memory and the
// start of code.
std::int32_t header_code_base(const std::uint8_t* header);
std::int32_t header_rule_points(const std::uint8_t* header);
std::int32_t header_overlap_penalty(const std::uint8_t* header);

// The rule points a header could reach at most, judged only by the rules
// that look at one field alone and do not depend on the version beyond
// rule 1: the version byte, flags1, release, flags2, the serial and header
// text bytes, and the words that must be zero in every version (0x1E, 0x20,
// 0x22, 0x24, 0x26, 0x2C, 0x30, 0x32).  Every other rule is assumed to hold.
// Inline and without branches: the whole-file scan calls it for every
// offset that passes its first test.
inline std::int32_t header_points_bound(const std::uint8_t* h)
{
    // Eight bytes, the first in the lowest position, whatever the host.
    auto bytes8 = [](const std::uint8_t* p) {
        std::uint64_t x = 0;
        for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
        return x;
    };
    // The top bit of each byte that is neither 0 nor printable (0x20 to
    // 0x7E): version 1 wants zero serial bytes, the others printable ones,
    // so such a byte loses its points in every version.  No sum below
    // carries from one byte into the next.
    auto neither = [](std::uint64_t x) {
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        constexpr std::uint64_t top = 0x8080808080808080ull;
        const std::uint64_t y = x & low7;
        const std::uint64_t nonzero = x | (y + low7);
        const std::uint64_t printable =
            (y + 0x6060606060606060ull) & ~(y + 0x0101010101010101ull) & ~x;
        return nonzero & ~printable & top;
    };
    auto nonzero_word = [h](int field) { return (h[field] | h[field + 1]) != 0; };

    int tens = (h[hdr_flags1] > 7) + (header_word(h, hdr_release) >= 400) +
               (header_word(h, hdr_flags2) >= 0x0200);
    tens += nonzero_word(hdr_interpreter_number) + nonzero_word(hdr_screen_size) +
            nonzero_word(hdr_screen_width_units) + nonzero_word(hdr_screen_height_units) +
            nonzero_word(hdr_font_size) + nonzero_word(hdr_default_colours) +
            nonzero_word(hdr_stream3_width) + nonzero_word(hdr_standard_revision);
    const int serial = std::popcount(neither(bytes8(h + hdr_serial)) & 0x0000808080808080ull);
    const int text = std::popcount(neither(bytes8(h + hdr_header_text)));
    const int version = static_cast<std::uint8_t>(h[hdr_version] - 1) >= 8;
    return 1000 - 750 * version - 10 * tens - 2 * serial - text;
}

// A lower bound on header_overlap_penalty() from two kinds of pair that
// need no sorting: the header's own 64 bytes against every table that
// starts inside them, and the tables that share address 0 with the header
// (a table of size above 0 there overlaps every later one at 0).
std::int32_t header_overlap_floor(const std::uint8_t* header);

// Which stage-1 code the whole-file scan may use at most: 2 for AVX2 (when
// the processor has it), 1 for SSE2, 0 for plain code.  For the tests, which
// run every kind the build has on the same data; the default is 2.
extern int scan_vector_limit;
