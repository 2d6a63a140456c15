// Carving: every story a file holds, not only the best header.
//
// A memory dump, a raw read of a device, a tape or cartridge dump or a
// packed program that keeps the story whole may hold several stories at any
// byte offset.  The whole-file scan (scan_every_story_header) offers every
// offset; each header that reaches 900 points, whose story's length is
// known (the header's or a known release's), whose bytes lie in the file,
// whose checksum is good and whose structure holds (story_structure.h) is a
// story of its own.  Where two such stories overlap, the larger one is kept
// (the earlier on a tie).
//
// Bounds: the scan reads the file once, in its window; candidates are kept
// as an offset and a length (at most max_carve_candidates of them, those
// after it passed over), and each is read back once to be judged, at most
// carve_read_budget bytes in all beyond the file's own size, so a file of
// headers everywhere costs a bounded multiple of its reading.
#pragma once

#include <cstdint>
#include <vector>

#include "extract/extraction/extraction.h"

struct CarvedStory {
    std::int64_t offset = 0;
    std::int32_t length = 0;
};

struct CarveResult {
    std::vector<CarvedStory> stories;  // in file order, none overlapping
    std::int64_t candidates = 0;       // headers that reached 900
    std::int64_t passed_over = 0;      // beyond the bounds: not judged
};

constexpr std::size_t max_carve_candidates = 1 << 16;
constexpr std::int64_t carve_read_budget = std::int64_t{64} << 20;

// Carves the file in slot image of x, size bytes long; fatal as read_image
// when it cannot be read.  x's header search is used and left as it was.
CarveResult carve_stories(Extraction& x, int image, std::int64_t size);

// Whether a good story at the head of these bytes (its header's own
// length) holds its structure; for a verdict of a file read in one piece.
bool carved_story_holds(const std::uint8_t* story, std::size_t length);
