// The rules by which 64 bytes are judged as a story header, written once.
//
// Every scorer of the core takes its fields, limits and points from the
// tables below: the full score and the overlap penalty (header_score.cpp),
// the cheap bound and the overlap floor (below), and the whole-file scan's
// first and second stages, plain and in vectors (scan.cpp, scan_lanes.h).
// Changing a rule is one edit of a table row; the static checks after the
// tables say when an edit breaks an assumption a fast stage relies on.
//
// A score is the points of the rules that hold, less overlap_points for
// every overlapping pair of the candidate's table regions.  Each fast stage only
// counts points that are surely lost, so a candidate it dismisses could
// never have reached the mark.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "story/story_header.h"

namespace header_rules {

// Which version bytes (0 to 255) a rule applies to: those from low to high,
// or, when outside is set, all the others.
struct Versions {
    std::uint8_t low = 0;
    std::uint8_t high = 255;
    bool outside = false;

    constexpr bool has(unsigned v) const { return (v >= low && v <= high) != outside; }
    constexpr bool every() const { return low == 0 && high == 255 && !outside; }
};

constexpr Versions all{};
constexpr Versions only(std::uint8_t v) { return {v, v, false}; }
constexpr Versions from(std::uint8_t low, std::uint8_t high = 255) { return {low, high, false}; }
constexpr Versions except(std::uint8_t low, std::uint8_t high) { return {low, high, true}; }

// The versions a story can have, and what holding one is worth: without
// these points nothing reaches the mark.
constexpr Versions story_versions = from(1, 8);
constexpr std::int32_t version_points = 750;

// What a rule asks of its field (a word, but for byte_at_most).
enum class Test : std::uint8_t {
    byte_at_most,    // the byte is at most limit
    below,           // the word is below limit
    zero,            // the word is 0
    at_most,         // the word is at most the word at other (or code_base)
    below_word,      // the word is below the word at other
    // limit times the word is above code_base, or else the word and the
    // word at other are both 0: the length covers the code, or the header
    // gives neither length nor checksum (two alternatives that exclude each
    // other, so the rule is worth its points once).  other = 0 leaves out
    // the second alternative.
    covers_code,
};

// A pseudo-field: the smaller of high memory and the start of code, where
// the story's tables must end.
constexpr int code_base = -1;

struct Rule {
    Versions versions;
    Test test;
    int field;
    int other;
    std::int32_t limit;
    std::int32_t points;
};

// The rules that each look at one field (or compare two), with their points.
inline constexpr Rule rules[] = {
    {all, Test::byte_at_most, hdr_flags1, 0, 7, 10},
    {all, Test::below, hdr_release, 0, 400, 10},
    {all, Test::at_most, hdr_dictionary, code_base, 0, 10},
    {all, Test::at_most, hdr_object_table, hdr_static_memory, 0, 10},
    {all, Test::at_most, hdr_globals, hdr_static_memory, 0, 10},
    {all, Test::at_most, hdr_static_memory, code_base, 0, 10},
    {all, Test::below, hdr_flags2, 0, 0x0200, 10},
    {only(1), Test::zero, hdr_abbreviations, 0, 0, 10},
    {except(1, 1), Test::at_most, hdr_abbreviations, hdr_static_memory, 0, 10},
    {from(1, 2), Test::zero, hdr_file_length, 0, 0, 10},
    {from(1, 2), Test::zero, hdr_checksum, 0, 0, 10},
    {only(3), Test::covers_code, hdr_file_length, hdr_checksum, 2, 20},
    {from(4, 5), Test::covers_code, hdr_file_length, 0, 4, 20},
    {except(1, 5), Test::covers_code, hdr_file_length, 0, 8, 20},
    {all, Test::zero, hdr_interpreter_number, 0, 0, 10},
    {all, Test::zero, hdr_screen_size, 0, 0, 10},
    {all, Test::zero, hdr_screen_width_units, 0, 0, 10},
    {all, Test::zero, hdr_screen_height_units, 0, 0, 10},
    {all, Test::zero, hdr_font_size, 0, 0, 10},
    {from(6, 7), Test::below_word, hdr_routines_offset, hdr_file_length, 0, 10},
    {from(6, 7), Test::below_word, hdr_strings_offset, hdr_file_length, 0, 10},
    {except(6, 7), Test::zero, hdr_routines_offset, 0, 0, 10},
    {except(6, 7), Test::zero, hdr_strings_offset, 0, 0, 10},
    {all, Test::zero, hdr_default_colours, 0, 0, 10},
    {from(5), Test::at_most, hdr_terminating_chars, hdr_static_memory, 0, 10},
    {from(0, 4), Test::zero, hdr_terminating_chars, 0, 0, 10},
    {all, Test::zero, hdr_stream3_width, 0, 0, 10},
    {all, Test::zero, hdr_standard_revision, 0, 0, 10},
    {from(5), Test::at_most, hdr_alphabet_table, hdr_static_memory, 0, 10},
    {from(5), Test::at_most, hdr_header_extension, hdr_static_memory, 0, 10},
    {from(0, 4), Test::zero, hdr_alphabet_table, 0, 0, 10},
    {from(0, 4), Test::zero, hdr_header_extension, 0, 0, 10},
};

// Runs of text bytes, each byte worth its points when it is 0 in the
// versions zero_in or printable in the versions printable_in.
struct TextRun {
    int field;
    int count;  // at most 8
    std::int32_t points;
    Versions zero_in;
    Versions printable_in;
};

inline constexpr TextRun text_runs[] = {
    {hdr_serial, story_serial_length, 2, only(1), except(1, 1)},
    {hdr_header_text, 8, 1, all, all},
};

constexpr std::uint8_t first_printable = 0x20;
constexpr std::uint8_t last_printable = 0x7E;

// The story's tables, as regions {address, size} added in this order: the
// header itself (field header_itself, at address 0), then one per row whose
// versions hold the version, and, for a row with if_nonzero, whose address
// is not 0.  A row's size is small_size in the versions small_in.  Entries
// of size 0 are markers.  Every overlapping pair costs overlap_points.
constexpr int header_itself = -2;

struct RegionRule {
    int field;
    Versions versions;
    bool if_nonzero;
    std::uint16_t size;
    Versions small_in;
    std::uint16_t small_size;

    constexpr std::uint16_t size_for(unsigned v) const { return small_in.has(v) ? small_size : size; }
};

constexpr Versions no_versions = except(0, 255);

inline constexpr RegionRule regions[] = {
    {header_itself, all, false, story_header_size, no_versions, 0},
    {hdr_dictionary, all, false, 4, no_versions, 0},
    {hdr_object_table, all, false, 126, from(0, 3), 62},
    {hdr_globals, all, false, 480, no_versions, 0},
    {hdr_static_memory, all, false, 0, no_versions, 0},
    {code_base, all, false, 0, no_versions, 0},
    {hdr_abbreviations, except(1, 1), false, 192, only(2), 64},
    {hdr_terminating_chars, from(5), true, 1, no_versions, 0},
    {hdr_alphabet_table, from(5), true, 78, no_versions, 0},
    {hdr_header_extension, from(5), true, 6, no_versions, 0},
};

constexpr std::int32_t overlap_points = 10;

// The start of code: in this version initial_pc is a packed address of the
// main routine, start = packed_scale * initial_pc + routines_scale *
// routines_offset; elsewhere initial_pc is the byte address itself.
constexpr unsigned packed_start_version = 6;
constexpr std::int32_t packed_scale = 4;
constexpr std::int32_t routines_scale = 8;

// ------------------------------------------------ derived from the above --

// Calls f(std::integral_constant<std::size_t, i>) for every row i of a
// table, unrolled at compile time, so that a row's fields are constants in
// its code and `if constexpr` can choose the code by the row's test.
// Always inlined: the scan's AVX2 code calls it, and its calls of f can
// only be inlined there, into code compiled for the same processor.
template <typename F, std::size_t... i>
[[gnu::always_inline]] constexpr void each_row_of(F& f, std::index_sequence<i...>)
{
    (f(std::integral_constant<std::size_t, i>{}), ...);
}

template <const auto& table, typename F>
[[gnu::always_inline]] constexpr void each_row(F&& f)
{
    each_row_of(f, std::make_index_sequence<std::size(table)>{});
}

// A rule of one field that holds or fails alike in every version: the
// first stages test these for every offset.
constexpr bool is_cheap(const Rule& r)
{
    return r.versions.every() &&
           (r.test == Test::byte_at_most || r.test == Test::below || r.test == Test::zero);
}

// The most points a header of version v can have.
constexpr std::int32_t most_points(unsigned v)
{
    std::int32_t points = story_versions.has(v) ? version_points : 0;
    for (const Rule& r : rules)
        if (r.versions.has(v)) points += r.points;
    for (const TextRun& t : text_runs)
        if (t.zero_in.has(v) || t.printable_in.has(v)) points += t.count * t.points;
    return points;
}

constexpr std::int32_t full_score = most_points(story_versions.low);

constexpr int cheap_rule_count()
{
    int n = 0;
    for (const Rule& r : rules) n += is_cheap(r);
    return n;
}

// The fewest points a failed cheap rule costs.
constexpr std::int32_t cheap_rule_points()
{
    std::int32_t least = full_score;
    for (const Rule& r : rules)
        if (is_cheap(r) && r.points < least) least = r.points;
    return least;
}

// The first stage's form of a cheap rule: the byte at the field (for a
// word, its high byte) is at most stage1_limit().  A word below a limit
// has a high byte at most that of limit - 1, so the test lets through a
// superset of what the rule does; a zero word is tested whole.
constexpr int stage1_limit(const Rule& r)
{
    return r.test == Test::byte_at_most ? r.limit : (r.limit - 1) >> 8;
}

constexpr bool checks_hold()
{
    for (unsigned v = 0; v < 256; ++v) {
        // Every version can reach the same full score, and no other byte
        // gets within the mark of it without the version points.
        if (story_versions.has(v) && most_points(v) != full_score) return false;
        if (!story_versions.has(v) && most_points(v) > full_score - version_points) return false;
    }
    for (const Rule& r : rules) {
        // The vector stages count points in bytes.
        if (r.points <= 0 || r.points > 255) return false;
        if (r.test == Test::below && (r.limit < 1 || r.limit > 0xFFFF)) return false;
        if (r.test == Test::byte_at_most && (r.limit < 0 || r.limit > 255)) return false;
        // The first stage's vector form counts the zero words by a shift of
        // a mask of 64 bits.
        if (is_cheap(r) && (r.field < 1 || r.field > 62)) return false;
    }
    for (const TextRun& t : text_runs)
        if (t.count < 1 || t.count > 8 || t.field + 8 > story_header_size) return false;
    // The header is the first region, and no address it is compared with in
    // a byte lane lies beyond 255.
    if (regions[0].field != header_itself || regions[0].size == 0 || regions[0].size > 256)
        return false;
    // The version byte and the single-byte rules are judged in signed and
    // unsigned byte lanes.
    return story_versions.low >= 1 && story_versions.high - story_versions.low < 127 &&
           !story_versions.outside && first_printable >= 1 && last_printable <= 0x7E &&
           first_printable <= last_printable;
}
static_assert(checks_hold(), "a header rule no longer fits the fast stages' assumptions");
static_assert(full_score - version_points < 900, "a header without its version reaches the mark");

} // namespace header_rules

// Where the story's tables must end: the smaller of high memory and the
// start of code.  The scan's vector stage, which cannot multiply, judges
// "above code_base" from high memory and, outside the packed version, from
// initial_pc alone (scan_lanes.h).
inline std::int32_t header_code_base(const std::uint8_t* h)
{
    using namespace header_rules;
    const std::int32_t high_memory = header_word(h, hdr_high_memory);
    const std::int32_t initial_pc = header_word(h, hdr_initial_pc);
    const std::int32_t code_start =
        h[hdr_version] == packed_start_version
            ? packed_scale * initial_pc + routines_scale * std::int32_t{header_word(h, hdr_routines_offset)}
            : initial_pc;
    return high_memory < code_start ? high_memory : code_start;
}

// The two halves of a header's score: the points of the rules that hold,
// and the overlap penalty of the candidate's regions.  score_header() is
// the first less the second.
std::int32_t header_rule_points(const std::uint8_t* header);
std::int32_t header_overlap_penalty(const std::uint8_t* header);

// The rule points a header could reach at most, judged only by the version
// and the cheap rules and text runs (a text byte that is neither 0 nor
// printable loses its points in every version); every other rule is assumed
// to hold.  Inline and without branches: the whole-file scan calls it for
// every offset that passes its first test.
inline std::int32_t header_points_bound(const std::uint8_t* h)
{
    using namespace header_rules;
    // Eight bytes, the first in the lowest position, whatever the host.
    auto bytes8 = [](const std::uint8_t* p) {
        std::uint64_t x = 0;
        for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
        return x;
    };
    // The top bit of each byte that is neither 0 nor printable.  No sum
    // below carries from one byte into the next.
    auto neither = [](std::uint64_t x) {
        constexpr std::uint64_t each = 0x0101010101010101ull;
        constexpr std::uint64_t low7 = 0x7F * each;
        constexpr std::uint64_t top = 0x80 * each;
        const std::uint64_t y = x & low7;
        const std::uint64_t nonzero = x | (y + low7);
        const std::uint64_t printable =
            (y + (0x80 - first_printable) * each) & ~(y + (0x7F - last_printable) * each) & ~x;
        return nonzero & ~printable & top;
    };
    std::int32_t lost = 0;
    each_row<rules>([&](auto i) {
        constexpr Rule r = rules[i];
        if constexpr (!is_cheap(r)) {
        } else if constexpr (r.test == Test::byte_at_most) {
            lost += r.points * (h[r.field] > r.limit);
        } else if constexpr (r.test == Test::below) {
            lost += r.points * (header_word(h, r.field) >= r.limit);
        } else {
            lost += r.points * ((h[r.field] | h[r.field + 1]) != 0);
        }
    });
    each_row<text_runs>([&](auto i) {
        constexpr TextRun t = text_runs[i];
        constexpr std::uint64_t run = t.count == 8 ? ~0ull : (1ull << (8 * t.count)) - 1;
        lost += t.points * std::popcount(neither(bytes8(h + t.field)) & run);
    });
    const bool version = static_cast<std::uint8_t>(h[hdr_version] - story_versions.low) <=
                         story_versions.high - story_versions.low;
    return header_rules::full_score - version_points * !version - lost;
}

// A lower bound on header_overlap_penalty() from two kinds of pair that
// need no sorting: the header's own bytes against every table that starts
// inside them, and the tables that share address 0 with the header (a
// table of size above 0 there overlaps every later one at 0).  Inline,
// unrolled and without branches, like the bound.
inline std::int32_t header_overlap_floor(const std::uint8_t* h)
{
    using namespace header_rules;
    const unsigned v = h[hdr_version];
    const std::int32_t base = header_code_base(h);
    // The header region is the first entry, at address 0: every later entry
    // below its end lies inside it.  Entries at address 0 keep the order
    // they were added in, so each one of size above 0 overlaps every later
    // one there.
    std::int32_t pairs = 0;
    std::int32_t sized_at_zero = 0;  // earlier entries of size above 0 at 0
    each_row<regions>([&](auto i) {
        constexpr RegionRule g = regions[i];
        if constexpr (i > 0) {
            const std::int32_t a = g.field == code_base ? base : header_word(h, g.field);
            bool present = g.versions.every() || g.versions.has(v);
            if constexpr (g.if_nonzero) present = present && a != 0;
            pairs += present && a < regions[0].size;
            const bool at_zero = present && a == 0;
            pairs += at_zero * sized_at_zero;
            sized_at_zero += at_zero && g.size_for(v) > 0;
        }
    });
    return overlap_points * pairs;
}

// Which stage-1 code the whole-file scan may use at most: 2 for AVX2 (when
// the processor has it), 1 for SSE2, 0 for plain code.  For the tests, which
// run every kind the build has on the same data; the default is 2.
extern int scan_vector_limit;
