// Offering candidate headers to the extraction: the best one of at least
// header_accept_score points is kept in x.best_header.

#include <cstring>

#include "extract/extraction/protocol.h"
#include "story/header_rules.h"

int offer_header_bytes(Extraction& x, const std::uint8_t* bytes)
{
    // The penalty only takes points away, so a candidate whose rule points
    // already miss the mark needs no regions.
    std::int32_t score = header_rule_points(bytes);
    if (score < x.best_score || score < header_accept_score) return 0;
    score -= header_overlap_penalty(bytes);
    if (score < x.best_score || score < header_accept_score) return 0;
    x.best_score = score;
    std::memcpy(x.best_header.bytes, bytes, story_header_size);
    return 1;
}

int check_story_header(Extraction& x, int image, std::int64_t offset)
{
    std::uint8_t bytes[story_header_size];
    read_image(x, image, offset, bytes, story_header_size);
    return offer_header_bytes(x, bytes);
}
