// Carving every story out of a file: see carve.h.

#include "extract/extraction/carve.h"

#include <algorithm>
#include <new>

#include "extract/extraction/protocol.h"
#include "story/bytes.h"
#include "story/story_structure.h"

namespace {

struct Candidate {
    std::int64_t offset;
    std::int32_t length;
    std::uint16_t checksum;
};

struct Collect {
    std::vector<Candidate>* kept;
    std::int64_t size;
    std::int64_t candidates = 0;
    std::int64_t passed_over = 0;
};

void collect(void* context, std::int64_t offset, const std::uint8_t* header)
{
    Collect& c = *static_cast<Collect*>(context);
    ++c.candidates;
    std::int32_t length = 0;
    std::uint16_t checksum = 0;
    expected_story(header, length, checksum);
    // Only a story whose length is known and whose bytes are all in the
    // file can be judged; the others are passed over here.
    if (length <= story_header_size || length > story_version_cap(header[hdr_version])) return;
    if (offset + length > c.size) return;
    const std::size_t static_base = be16(header + hdr_static_memory);
    if (static_base < story_header_size || static_base > static_cast<std::size_t>(length)) return;
    if (c.kept->size() >= max_carve_candidates) {
        ++c.passed_over;
        return;
    }
    c.kept->push_back(Candidate{offset, length, checksum});
}

} // namespace

bool carved_story_holds(const std::uint8_t* story, std::size_t length)
{
    return story_structure_holds(story, length);
}

CarveResult carve_stories(Extraction& x, int image, std::int64_t size)
{
    CarveResult result;
    if (size < story_header_size) return result;
    std::vector<Candidate> candidates;
    Collect c{&candidates, size};
    const HeaderFound found{&c, collect};
    const std::int32_t best = x.best_score;
    const StoryHeader header = x.best_header;
    scan_every_story_header(x, image, 0, size - story_header_size, &found);
    x.best_score = best;
    x.best_header = header;
    result.candidates = c.candidates;
    result.passed_over = c.passed_over;

    // Judge each candidate from its own bytes; a good one that overlaps
    // the last kept story replaces it only when it is larger.
    std::vector<std::uint8_t> bytes;
    std::int64_t budget = carve_read_budget + size;
    for (const Candidate& k : candidates) {
        if (!result.stories.empty()) {
            const CarvedStory& last = result.stories.back();
            const bool overlaps = k.offset < last.offset + last.length;
            // Inside the last story and no larger: it cannot win.
            if (overlaps && k.length <= last.length) continue;
        }
        if (budget < k.length) {
            ++result.passed_over;
            continue;
        }
        budget -= k.length;
        try {
            bytes.resize(static_cast<std::size_t>(k.length));
        } catch (const std::bad_alloc&) {
            fatal(Failure::out_of_memory);
        }
        read_image(x, image, k.offset, bytes.data(), k.length);
        if (story_sum(bytes.data(), bytes.size()) != k.checksum) continue;
        if (!story_structure_holds(bytes.data(), bytes.size())) continue;
        // The kept stories do not overlap and start before k: k overlaps a
        // run of them at the end, and wins only when larger than each.
        std::size_t from = result.stories.size();
        bool loses = false;
        while (from > 0 && k.offset < result.stories[from - 1].offset + result.stories[from - 1].length) {
            loses = loses || result.stories[from - 1].length >= k.length;
            --from;
        }
        if (loses) continue;
        result.stories.resize(from);
        result.stories.push_back(CarvedStory{k.offset, k.length});
    }
    return result;
}
