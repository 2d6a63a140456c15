// Builds Z-code story files with chosen header values.  The default header
// is a plausible one whose tables lie apart, so it scores near the top; any
// field can be changed afterwards with set_word.
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

struct StoryOptions {
    int version = 3;
    int release = 1;
    std::string serial = "261222";  // six bytes; shorter is padded with zeros
    std::size_t length = 4096;      // bytes, a multiple of the version's scale
    bool header_length = true;      // false: file_length 0, as in early stories
    bool correct_checksum = true;   // false: checksum word left as `checksum`
    std::uint16_t checksum = 0;
    std::uint32_t seed = 1;         // body bytes
};

Bytes make_story(const StoryOptions& options);

// The scale of file_length for a version (2, 4 or 8).
int length_scale(int version);
void set_word(Bytes& story, std::size_t offset, std::uint16_t value);
std::uint16_t get_word(const Bytes& story, std::size_t offset);
// The sum modulo 65536 of bytes 64 to end-1.
std::uint16_t story_checksum_of(const Bytes& story, std::size_t end);
// Recomputes the checksum word over the whole story.
void fix_checksum(Bytes& story);
