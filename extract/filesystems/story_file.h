// Which file of a disk's file system is the story, and how long it is.
#pragma once

#include "extract/filesystems/filesystem.h"

enum class StoryChecksum { good, bad, unknown };

struct StoryChoice {
    int file = -1;             // index into the files, -1 when none is a story
    std::int32_t length = 0;   // the story's length in bytes
    std::int32_t score = 0;    // its header's score
    StoryChecksum checksum = StoryChecksum::unknown;
};

// Every file whose first 64 bytes score as a story header and whose data
// holds the whole story is a candidate.  A good checksum wins over a bad or
// unknown one, then the higher score, then the earlier file.  The length is
// the header's (scaled by the version), else the known release's, else the
// file's own, up to the version's limit.
StoryChoice choose_story(const std::uint8_t* image, std::size_t size, const std::vector<DiskFile>& files);

// Every candidate of the files (as choose_story judges them), in file order.
std::vector<StoryChoice> story_candidates(const std::uint8_t* image, std::size_t size,
                                          const std::vector<DiskFile>& files);

// Copies up to n bytes of the file from its byte `from` on into out, through
// its runs (runs outside the image end it).  Returns the bytes copied.
std::size_t read_file_bytes(const std::uint8_t* image, std::size_t size, const DiskFile& file,
                            std::int64_t from, std::uint8_t* out, std::size_t n);
