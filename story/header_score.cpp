// Story header recognition.  A disk image holds the story among the host
// machine's boot code and interpreter; readers know only roughly where.  Each
// candidate's 64 bytes are scored by how plausible they are as a Z-code
// header (at most 1000 points), and the best candidate of at least 900
// points is kept (the extraction's best_header).  The rules themselves are
// the tables of header_rules.h.

#include <cstring>
#include <iterator>

#include "story/header_score.h"
#include "story/header_rules.h"

namespace {

// Where the story's tables lie, for the overlap penalty, in the order of
// header_rules::regions.
struct Region {
    std::uint16_t address;
    std::uint16_t size;
};

constexpr int max_regions = static_cast<int>(std::size(header_rules::regions));

struct Regions {
    Region entry[max_regions];
    int count = 0;
};

// Inserts in front of the first entry whose address is greater, so entries
// of equal address keep the order in which they were added.
void add_region(Regions& r, std::uint16_t address, std::uint16_t size)
{
    int i = r.count;
    while (i > 0 && r.entry[i - 1].address > address) {
        r.entry[i] = r.entry[i - 1];
        --i;
    }
    r.entry[i] = Region{address, size};
    ++r.count;
}

using namespace header_rules;

// The address of a rule's or region's field; code_base is computed.
inline std::int32_t address_of(const std::uint8_t* h, int field, std::int32_t base)
{
    return field == code_base ? base : header_word(h, field);
}

bool holds(const Rule& r, const std::uint8_t* h, std::int32_t base)
{
    const std::int32_t word = header_word(h, r.field);
    switch (r.test) {
    case Test::byte_at_most: return h[r.field] <= r.limit;
    case Test::below: return word < r.limit;
    case Test::zero: return word == 0;
    case Test::at_most: return word <= address_of(h, r.other, base);
    case Test::below_word: return word < header_word(h, r.other);
    case Test::covers_code:
        // The first alternative needs a length: base is never below 0.
        return r.limit * word > base || (r.other != 0 && word == 0 && header_word(h, r.other) == 0);
    }
    return false;
}

} // namespace

std::int32_t header_rule_points(const std::uint8_t* h)
{
    const unsigned v = h[hdr_version];
    const std::int32_t base = header_code_base(h);
    std::int32_t score = story_versions.has(v) ? version_points : 0;
    for (const Rule& r : rules)
        if (r.versions.has(v) && holds(r, h, base)) score += r.points;
    for (const TextRun& t : text_runs) {
        const bool zero_ok = t.zero_in.has(v), printable_ok = t.printable_in.has(v);
        for (int i = 0; i < t.count; ++i) {
            const std::uint8_t c = h[t.field + i];
            if ((zero_ok && c == 0) || (printable_ok && c >= first_printable && c <= last_printable))
                score += t.points;
        }
    }
    return score;
}

std::int32_t header_overlap_penalty(const std::uint8_t* h)
{
    const unsigned v = h[hdr_version];
    // code_base is at most high_memory, so it fits the 16-bit address.
    const std::int32_t base = header_code_base(h);

    Regions r;
    for (const RegionRule& g : regions) {
        const std::int32_t address = g.field == header_itself ? 0 : address_of(h, g.field, base);
        const auto a = static_cast<std::uint16_t>(address);
        if (g.versions.has(v) && !(g.if_nonzero && a == 0)) add_region(r, a, g.size_for(v));
    }

    std::int32_t penalty = 0;
    for (int i = 0; i < r.count; ++i) {
        const std::int32_t end = std::int32_t{r.entry[i].address} + r.entry[i].size;
        for (int j = i + 1; j < r.count; ++j)
            if (end > r.entry[j].address) penalty += overlap_points;
    }
    return penalty;
}

std::int32_t score_header(const std::uint8_t* bytes)
{
    return header_rule_points(bytes) - header_overlap_penalty(bytes);
}
