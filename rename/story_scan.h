// The checks of a story, made as its bytes go by.
//
// tallique never holds a story whole: a story is at most 512 KiB, but a file
// or an archive member may claim up to 4 GiB, and the checks need only the
// 64-byte header, the data's length and the sum of the bytes from offset 64
// up to the story's length.  A scan is fed the data in order, in pieces of
// any size, and keeps just that: the header, the count of bytes seen, the
// running sum and, for the catalogue, the first IFID brand in the story.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue/ifid.h"
#include "story/story_header.h"

// The header fields the checks read end with the checksum word at 0x1C:
// shorter data has no header to check.
constexpr std::uint32_t smallest_story = hdr_checksum + 2;

struct StoryScan {
    std::uint8_t header[story_header_size] = {};
    std::uint64_t seen = 0;       // bytes fed so far
    // Offsets below this count: the story's own length once the header
    // gives one, every byte while it gives none; 64 (none) for a header of
    // no valid version, where nothing beyond the version is looked at.
    std::uint64_t story_end = UINT64_MAX;
    bool story_end_known = false; // set once the header's first 30 bytes are in
    std::uint32_t sum = 0;        // of the bytes at offsets [64, story_end), modulo 2^32

    // The IFID brand, looked for only when asked and only where the serial
    // allows one (see brand_allowed); found as the first one in the story.
    bool want_brand = false;
    bool brand_found = false;
    std::string brand;            // the IFID between "UUID://" and "//"
    std::uint8_t carry[longest_brand - 1] = {};  // the story's last bytes before this piece
    std::size_t carry_length = 0;
};

// Starts a scan over new data.
void scan_start(StoryScan& scan, bool want_brand);
// Feeds the next count bytes of the data.
void scan_bytes(StoryScan& scan, const std::uint8_t* bytes, std::size_t count);
// How many bytes from the start a plain file must be read for the checks,
// once the header is in: the story's end, capped by the file's length.
std::uint64_t scan_bytes_needed(const StoryScan& scan, std::uint64_t data_length);

// The header's values and what the checks make of them, once the data has
// been fed (at least smallest_story bytes of it).
struct StoryVerdict {
    unsigned version = 0;
    unsigned release = 0;
    unsigned file_length = 0;      // scaled units; 0 when the header gives none
    unsigned checksum = 0;
    bool version_valid = false;    // 1 to 8
    std::uint32_t length = 0;      // the story's length: scaled file_length, or the data's
    bool length_differs = false;   // the story's length is not the data's
    unsigned sum = 0;              // 16 bits, over [64, min(length, data))
    bool checksum_right = false;
};
StoryVerdict scan_verdict(const StoryScan& scan, std::uint32_t data_length);
