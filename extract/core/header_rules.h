// The two halves of a header's score, for the core's scanners and tests:
// the points of the independent rules, and the overlap penalty of the
// candidate's table regions.  score_header() is the first less the second.
#pragma once

#include <cstdint>

std::int32_t header_rule_points(const std::uint8_t* header);
std::int32_t header_overlap_penalty(const std::uint8_t* header);
