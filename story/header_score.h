// How plausible 64 bytes are as a Z-code story header.
#pragma once

#include <cstdint>

constexpr std::int32_t header_accept_score = 900;

// The plausibility score (at most 1000) of 64 bytes as a story header.
std::int32_t score_header(const std::uint8_t* bytes);
