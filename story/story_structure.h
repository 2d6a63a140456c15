// Whether a story's own structure holds, beyond its header's score and its
// checksum.
//
// A checksum of 16 bits matches by chance once in 65,536 candidates, and a
// header that scores well is only 64 plausible bytes: a whole drive, a
// memory dump or a system library offers millions of candidates, so some
// come out "good" by chance (a header followed by zeros has the checksum 0).
// A story carved out of such a file, and a good story read in one piece
// from a file that is no disk image, must also show the structure every
// Z-machine story has, as far as it can be read cheaply:
//   - a body that is not one byte repeated;
//   - the tables the header names (dictionary, object table, globals,
//     abbreviations) and the bases of static and high memory inside the
//     story, the object table and globals in dynamic memory (below static
//     memory), the initial program counter inside the story (versions 1
//     to 5);
//   - the dictionary's head: at most 32 word separators, printable ones,
//     an entry length that holds the version's encoded text, and its
//     entries inside the story;
//   - the abbreviations (versions 2 and later: 32 or 96 word addresses)
//     inside the story;
//   - the first object's property table inside the story.
#pragma once

#include <cstddef>
#include <cstdint>

// story holds `length` bytes (the story's own length, from its header), at
// least 64.
bool story_structure_holds(const std::uint8_t* story, std::size_t length);
