// The structure of a story: see story_structure.h.  The layout is that of
// the Z-machine's header (story_header.h) and its tables: the dictionary
// starts with a count of separators, the separators, the entry length and a
// signed count of entries (negative in unsorted dictionaries); the object
// table starts with 31 (versions 1 to 3) or 63 default property words, then
// the objects of 9 or 14 bytes, whose last two bytes address the object's
// property table.

#include "story/story_structure.h"

#include "story/bytes.h"
#include "story/story_header.h"

bool story_structure_holds(const std::uint8_t* s, std::size_t length)
{
    if (length < story_header_size + 1 || length > 512 * 1024) return false;
    const unsigned version = s[hdr_version];
    if (version < 1 || version > 8) return false;

    // A body of one byte repeated (zeros, 0xFF fill) is no story.
    bool varied = false;
    for (std::size_t i = story_header_size + 1; i < length && !varied; ++i) varied = s[i] != s[story_header_size];
    if (!varied) return false;

    const std::size_t high = be16(s + hdr_high_memory), dictionary = be16(s + hdr_dictionary);
    const std::size_t objects = be16(s + hdr_object_table), globals = be16(s + hdr_globals);
    const std::size_t static_base = be16(s + hdr_static_memory), abbreviations = be16(s + hdr_abbreviations);
    auto inside = [&](std::size_t address) { return address >= story_header_size && address < length; };
    if (!inside(high) || !inside(dictionary) || !inside(objects) || !inside(globals)) return false;
    if (static_base < story_header_size || static_base > length) return false;
    if (objects >= static_base || globals >= static_base) return false;
    if (version <= 5 && !inside(be16(s + hdr_initial_pc))) return false;

    // The dictionary's head and the span of its entries.
    const std::size_t separators = s[dictionary];
    if (separators > 32 || dictionary + separators + 4 > length) return false;
    for (std::size_t i = 0; i < separators; ++i) {
        const std::uint8_t c = s[dictionary + 1 + i];
        if (c < 0x21 || c > 0x7E) return false;
    }
    const std::size_t entry_length = s[dictionary + 1 + separators];
    if (entry_length < (version <= 3 ? 4u : 6u)) return false;
    const auto count = static_cast<std::int16_t>(be16(s + dictionary + 2 + separators));
    const std::size_t entries = static_cast<std::size_t>(count < 0 ? -static_cast<int>(count) : count);
    if (dictionary + separators + 4 + entries * entry_length > length) return false;

    // The abbreviations: word addresses, halved.
    if (version >= 2) {
        const std::size_t count_of = version == 2 ? 32 : 96;
        if (!inside(abbreviations) || abbreviations + 2 * count_of > length) return false;
        for (std::size_t i = 0; i < count_of; ++i)
            if (2 * std::size_t{be16(s + abbreviations + 2 * i)} >= length) return false;
    }

    // The first object's property table.
    const std::size_t defaults = version <= 3 ? 31 : 63, object_size = version <= 3 ? 9 : 14;
    const std::size_t first = objects + 2 * defaults;
    if (first + object_size > length) return false;
    return inside(be16(s + first + object_size - 2));
}
