// Early stories carry no length in their header: the releases known, with
// their length and checksum, and the length and checksum expected of a
// story of a header.
#pragma once

#include <cstdint>

#include "story/story_header.h"

struct KnownRelease {
    std::uint16_t release;
    char serial[story_serial_length];  // shorter serials padded with zero bytes
    std::int32_t length;               // unscaled bytes; 0 when unknown
    std::uint16_t checksum;
};

constexpr int known_release_count = 27;
extern const KnownRelease known_releases[known_release_count];

// The length and checksum begin_story settles on for a story of this
// header before it is bounded by what the image holds: the header's own, or
// a known release's; length 0 when neither says.
void expected_story(const std::uint8_t* header, std::int32_t& length, std::uint16_t& checksum);
