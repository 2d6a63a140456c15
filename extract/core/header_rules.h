// The two halves of a header's score, for the core's scanners and tests:
// the points of the independent rules, and the overlap penalty of the
// candidate's table regions.  score_header() is the first less the second.
// header_points_bound() is a cheap upper bound on the first, for scanners
// that must dismiss most offsets of a file without scoring them.
#pragma once

#include <cstdint>

std::int32_t header_rule_points(const std::uint8_t* header);
std::int32_t header_overlap_penalty(const std::uint8_t* header);

// The rule points a header could reach at most, judged only by the rules
// that look at one field alone and do not depend on the version beyond
// rule 1: the version byte, flags1, release, flags2, the serial and header
// text bytes, and the words that must be zero in every version (0x1E, 0x20,
// 0x22, 0x24, 0x26, 0x2C, 0x30, 0x32).  Every other rule is assumed to hold.
std::int32_t header_points_bound(const std::uint8_t* header);

// A lower bound on header_overlap_penalty() from two kinds of pair that
// need no sorting: the header's own 64 bytes against every table that
// starts inside them, and the tables that share address 0 with the header
// (a table of size above 0 there overlaps every later one at 0).
std::int32_t header_overlap_floor(const std::uint8_t* header);

// Which stage-1 code the whole-file scan may use at most: 2 for AVX2 (when
// the processor has it), 1 for SSE2, 0 for plain code.  For the tests, which
// run every kind the build has on the same data; the default is 2.
extern int scan_vector_limit;
