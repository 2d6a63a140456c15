#include "support/story_builder.h"

#include <stdexcept>

int length_scale(int version) { return version <= 3 ? 2 : version <= 5 ? 4 : 8; }

void set_word(Bytes& story, std::size_t offset, std::uint16_t value)
{
    story.at(offset) = static_cast<std::uint8_t>(value >> 8);
    story.at(offset + 1) = static_cast<std::uint8_t>(value);
}

std::uint16_t get_word(const Bytes& story, std::size_t offset)
{
    return static_cast<std::uint16_t>((story.at(offset) << 8) | story.at(offset + 1));
}

std::uint16_t story_checksum_of(const Bytes& story, std::size_t end)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 64; i < end && i < story.size(); ++i) sum += story[i];
    return static_cast<std::uint16_t>(sum);
}

void fix_checksum(Bytes& story) { set_word(story, 0x1C, story_checksum_of(story, story.size())); }

Bytes make_story(const StoryOptions& o)
{
    if (o.length < 64) throw std::invalid_argument("a story holds at least its header");
    Bytes s = pseudo_random_bytes(o.length, o.seed);
    for (int i = 0; i < 64; ++i) s[static_cast<std::size_t>(i)] = 0;

    // Tables laid out one after another behind the header:
    // abbreviations 0x40, objects 0x100, globals 0x180 (480 bytes),
    // static memory 0x360, dictionary 0x364, code from 0x368.
    s[0x00] = static_cast<std::uint8_t>(o.version);
    set_word(s, 0x02, static_cast<std::uint16_t>(o.release));
    set_word(s, 0x04, 0x368);                                        // high memory
    set_word(s, 0x06, o.version == 6 ? 0x368 / 4 : 0x368);            // initial pc
    set_word(s, 0x08, 0x364);                                        // dictionary
    set_word(s, 0x0A, 0x100);                                        // objects
    set_word(s, 0x0C, 0x180);                                        // globals
    set_word(s, 0x0E, 0x360);                                        // static memory
    set_word(s, 0x18, o.version == 1 ? 0 : 0x40);                    // abbreviations
    for (std::size_t i = 0; i < 6; ++i)
        s[0x12 + i] = i < o.serial.size() ? static_cast<std::uint8_t>(o.serial[i]) : 0;
    if (o.header_length) {
        std::size_t scale = static_cast<std::size_t>(length_scale(o.version));
        if (o.length % scale != 0) throw std::invalid_argument("length not a multiple of scale");
        set_word(s, 0x1A, static_cast<std::uint16_t>(o.length / scale));
    }
    const char text[8] = {'t', 'e', 's', 't', 0, 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) s[0x38 + i] = static_cast<std::uint8_t>(text[i]);

    if (o.correct_checksum)
        fix_checksum(s);
    else
        set_word(s, 0x1C, o.checksum);
    return s;
}
