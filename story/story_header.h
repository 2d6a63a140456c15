// The Z-code story header: the first 64 bytes of every story file.  Pelfry
// and tallique both read it by this one layout.  Two-byte fields are unsigned
// big-endian words; addresses are byte offsets from the start of the story.
#pragma once

#include <cstddef>
#include <cstdint>

#include "story/bytes.h"

constexpr int story_header_size = 64;

struct StoryHeader {
    std::uint8_t bytes[story_header_size];
};

// Field offsets.
enum StoryHeaderField : int {
    hdr_version = 0x00,             // Z-machine version, 1 to 8
    hdr_flags1 = 0x01,              // bit 2 (value 4): the story needs two disks
    hdr_release = 0x02,
    hdr_high_memory = 0x04,
    hdr_initial_pc = 0x06,          // version 6: packed address of the main routine
    hdr_dictionary = 0x08,
    hdr_object_table = 0x0A,
    hdr_globals = 0x0C,
    hdr_static_memory = 0x0E,
    hdr_flags2 = 0x10,
    hdr_serial = 0x12,              // six characters, normally digits
    hdr_abbreviations = 0x18,
    hdr_file_length = 0x1A,         // scaled length, 0 in early stories
    hdr_checksum = 0x1C,            // 0 in early stories
    hdr_interpreter_number = 0x1E,
    hdr_interpreter_version = 0x1F,
    hdr_screen_size = 0x20,
    hdr_screen_width_units = 0x22,
    hdr_screen_height_units = 0x24,
    hdr_font_size = 0x26,
    hdr_routines_offset = 0x28,
    hdr_strings_offset = 0x2A,
    hdr_default_colours = 0x2C,
    hdr_terminating_chars = 0x2E,
    hdr_stream3_width = 0x30,
    hdr_standard_revision = 0x32,
    hdr_alphabet_table = 0x34,
    hdr_header_extension = 0x36,
    hdr_header_text = 0x38,         // eight bytes, zero or printable
};

constexpr int story_serial_length = 6;

inline std::uint16_t header_word(const std::uint8_t* header, int field)
{
    return be16(header + field);
}

// A printable character is a byte from 0x20 to 0x7E.
inline bool is_printable(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// The header's file_length counts in units of 2 bytes for versions 1 to 3,
// 4 for versions 4 and 5 and 8 for versions 6 to 8.
inline int story_length_scale(unsigned version)
{
    return version <= 3 ? 2 : version <= 5 ? 4 : 8;
}

// The largest story the extractor accepts for a version.
inline std::int32_t story_version_cap(unsigned version)
{
    return version <= 3 ? 131072 : version <= 5 ? 262144 : 524288;
}

// The story's checksum: the sum modulo 65536 of the bytes from offset 64 up
// to (not including) `end`.  0 when end is 64 or less.
inline std::uint16_t story_sum(const std::uint8_t* story, std::size_t end)
{
    std::uint32_t sum = 0;
    for (std::size_t i = story_header_size; i < end; ++i) sum += story[i];
    return static_cast<std::uint16_t>(sum);
}
