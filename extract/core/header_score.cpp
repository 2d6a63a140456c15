// Story header recognition.  A disk image holds the story among the host
// machine's boot code and interpreter; readers know only roughly where.  Each
// candidate's 64 bytes are scored by how plausible they are as a Z-code
// header (at most 1000 points), and the best candidate of at least 900
// points is kept in best_header.

#include <cstring>
#include <initializer_list>

#include "extract/core/core.h"
#include "extract/core/header_rules.h"

StoryHeader best_header;
std::int32_t best_score;

namespace {

// Where the story's tables lie, for the overlap penalty.  A candidate adds
// at most 10 entries; entries of size 0 are markers (static memory, the
// start of code).
struct Region {
    std::uint16_t address;
    std::uint16_t size;
};

constexpr int max_regions = 16;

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

} // namespace

std::int32_t header_code_base(const std::uint8_t* h)
{
    // In version 6 the start of code is a packed address of the main
    // routine; elsewhere initial_pc is the byte address itself.
    const std::int32_t high_memory = header_word(h, hdr_high_memory);
    const std::int32_t initial_pc = header_word(h, hdr_initial_pc);
    const std::int32_t code_start =
        h[hdr_version] == 6 ? 4 * initial_pc + 8 * std::int32_t{header_word(h, hdr_routines_offset)}
                            : initial_pc;
    return high_memory < code_start ? high_memory : code_start;
}

std::int32_t header_rule_points(const std::uint8_t* h)
{
    const std::int32_t v = h[hdr_version];
    const std::int32_t release = header_word(h, hdr_release);
    const std::int32_t dictionary = header_word(h, hdr_dictionary);
    const std::int32_t object_table = header_word(h, hdr_object_table);
    const std::int32_t globals = header_word(h, hdr_globals);
    const std::int32_t static_memory = header_word(h, hdr_static_memory);
    const std::int32_t flags2 = header_word(h, hdr_flags2);
    const std::int32_t abbreviations = header_word(h, hdr_abbreviations);
    const std::int32_t file_length = header_word(h, hdr_file_length);
    const std::int32_t checksum = header_word(h, hdr_checksum);
    const std::int32_t routines_offset = header_word(h, hdr_routines_offset);
    const std::int32_t strings_offset = header_word(h, hdr_strings_offset);
    const std::int32_t terminating_chars = header_word(h, hdr_terminating_chars);
    const std::int32_t alphabet_table = header_word(h, hdr_alphabet_table);
    const std::int32_t header_extension = header_word(h, hdr_header_extension);

    const std::int32_t code_base = header_code_base(h);

    std::int32_t score = 0;
    if (v >= 1 && v <= 8) score += 750;
    if (h[hdr_flags1] <= 7) score += 10;
    if (release < 400) score += 10;
    if (dictionary <= code_base) score += 10;
    if (object_table <= static_memory) score += 10;
    if (globals <= static_memory) score += 10;
    if (static_memory <= code_base) score += 10;
    if (flags2 < 0x0200) score += 10;
    for (int i = 0; i < story_serial_length; ++i) {
        std::uint8_t c = h[hdr_serial + i];
        if (v == 1 ? c == 0 : is_printable(c)) score += 2;
    }
    if (v == 1 ? abbreviations == 0 : abbreviations <= static_memory) score += 10;
    if (v == 1 || v == 2) {
        if (file_length == 0) score += 10;
        if (checksum == 0) score += 10;
    }
    if (v == 3) {
        if (file_length != 0 && 2 * file_length > code_base) score += 20;
        if (file_length == 0 && checksum == 0) score += 20;
    }
    if ((v == 4 || v == 5) && 4 * file_length > code_base) score += 20;
    if ((v == 0 || v >= 6) && 8 * file_length > code_base) score += 20;
    for (int field : {hdr_interpreter_number, hdr_screen_size, hdr_screen_width_units,
                      hdr_screen_height_units, hdr_font_size})
        if (header_word(h, field) == 0) score += 10;
    if (v == 6 || v == 7) {
        if (routines_offset < file_length) score += 10;
        if (strings_offset < file_length) score += 10;
    } else {
        if (routines_offset == 0) score += 10;
        if (strings_offset == 0) score += 10;
    }
    if (header_word(h, hdr_default_colours) == 0) score += 10;
    if (v >= 5 ? terminating_chars <= static_memory : terminating_chars == 0) score += 10;
    if (header_word(h, hdr_stream3_width) == 0) score += 10;
    if (header_word(h, hdr_standard_revision) == 0) score += 10;
    if (v >= 5) {
        if (alphabet_table <= static_memory) score += 10;
        if (header_extension <= static_memory) score += 10;
    } else {
        if (alphabet_table == 0) score += 10;
        if (header_extension == 0) score += 10;
    }
    for (int i = 0; i < 8; ++i) {
        std::uint8_t c = h[hdr_header_text + i];
        if (c == 0 || is_printable(c)) score += 1;
    }
    return score;
}

std::int32_t header_overlap_floor(const std::uint8_t* h)
{
    const unsigned v = h[hdr_version];
    const std::int32_t code_base = header_code_base(h);
    const std::int32_t dictionary = header_word(h, hdr_dictionary);
    const std::int32_t object_table = header_word(h, hdr_object_table);
    const std::int32_t globals = header_word(h, hdr_globals);
    const std::int32_t static_memory = header_word(h, hdr_static_memory);
    const std::int32_t abbreviations = header_word(h, hdr_abbreviations);

    // The header region is the first entry: address 0, added first.  Every
    // later entry below 64 lies inside it.
    std::int32_t pairs = 0;
    pairs += dictionary < 64;
    pairs += object_table < 64;
    pairs += globals < 64;
    pairs += static_memory < 64;
    pairs += code_base < 64;
    if (v != 1) pairs += abbreviations < 64;
    if (v >= 5)
        for (int field : {hdr_terminating_chars, hdr_alphabet_table, hdr_header_extension}) {
            const std::int32_t a = header_word(h, field);
            pairs += a != 0 && a < 64;
        }

    // Entries at address 0 keep the order they were added in: dictionary,
    // objects, globals (all of size above 0), static memory and code base
    // (markers), abbreviations.  Each sized one overlaps every later one.
    const std::int32_t z_dict = dictionary == 0, z_obj = object_table == 0,
                       z_glob = globals == 0, z_static = static_memory == 0,
                       z_code = code_base == 0, z_abbr = v != 1 && abbreviations == 0;
    pairs += z_dict * (z_obj + z_glob + z_static + z_code + z_abbr);
    pairs += z_obj * (z_glob + z_static + z_code + z_abbr);
    pairs += z_glob * (z_static + z_code + z_abbr);
    return 10 * pairs;
}

std::int32_t header_overlap_penalty(const std::uint8_t* h)
{
    const unsigned v = h[hdr_version];
    // code_base is at most high_memory, so it fits the 16-bit address.
    const auto code_base = static_cast<std::uint16_t>(header_code_base(h));

    Regions r;
    add_region(r, 0, 64);
    add_region(r, header_word(h, hdr_dictionary), 4);
    add_region(r, header_word(h, hdr_object_table), v <= 3 ? 62 : 126);
    add_region(r, header_word(h, hdr_globals), 480);
    add_region(r, header_word(h, hdr_static_memory), 0);
    add_region(r, code_base, 0);
    if (v != 1) add_region(r, header_word(h, hdr_abbreviations), v == 2 ? 64 : 192);
    if (v >= 5) {
        if (std::uint16_t a = header_word(h, hdr_terminating_chars)) add_region(r, a, 1);
        if (std::uint16_t a = header_word(h, hdr_alphabet_table)) add_region(r, a, 78);
        if (std::uint16_t a = header_word(h, hdr_header_extension)) add_region(r, a, 6);
    }

    std::int32_t penalty = 0;
    for (int i = 0; i < r.count; ++i) {
        const std::int32_t end = std::int32_t{r.entry[i].address} + r.entry[i].size;
        for (int j = i + 1; j < r.count; ++j)
            if (end > r.entry[j].address) penalty += 10;
    }
    return penalty;
}

std::int32_t score_header(const std::uint8_t* bytes)
{
    return header_rule_points(bytes) - header_overlap_penalty(bytes);
}

int offer_header_bytes(const std::uint8_t* bytes)
{
    // The penalty only takes points away, so a candidate whose rule points
    // already miss the mark needs no regions.
    std::int32_t score = header_rule_points(bytes);
    if (score < best_score || score < header_accept_score) return 0;
    score -= header_overlap_penalty(bytes);
    if (score < best_score || score < header_accept_score) return 0;
    best_score = score;
    std::memcpy(best_header.bytes, bytes, story_header_size);
    return 1;
}

int check_story_header(int image, std::int64_t offset)
{
    std::uint8_t bytes[story_header_size];
    read_image(image, offset, bytes, story_header_size);
    return offer_header_bytes(bytes);
}
