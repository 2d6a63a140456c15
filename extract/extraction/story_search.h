// The story search of a stream that is not a disk image, while it inflates.
//
// The generic reader takes a file's story from its best header: offset 0
// when that header reaches the mark, else the last offset of the best score
// the whole-file scan meets.  What it then copies lies between that offset
// and the largest story of the header's version behind it.  The search below
// offers the offsets of a stream in the same order as that reader, as the
// bytes arrive, and keeps only that stretch behind the best header so far:
// a window of the scan and at most one story's cap, whatever the stream's
// length.  The stretch (its region) is what the generic reader is then
// given: its best header is at offset 0, so the reader takes it at once, and
// the bytes it copies and the length it may assume are those it would have
// found in the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/extraction/extraction.h"

struct StorySearch {
    StorySearch();
    StorySearch(const StorySearch&) = delete;
    StorySearch& operator=(const StorySearch&) = delete;

    // The next bytes of the stream.
    void feed(const std::uint8_t* bytes, std::size_t count);
    // The end of the stream: offers the last offsets.
    void finish();

    // After finish: the best header's score (0: none reached the mark), and
    // the region to read the story from.  With no header, the region is the
    // stream's first 64 bytes (all of it when shorter), where the generic
    // reader finds nothing, as it would in the whole stream.
    std::int32_t score() const { return probe->best_score; }
    const std::vector<std::uint8_t>& region() const { return kept; }
    std::int64_t size() const { return total; }

private:
    void scan_window(std::size_t count);
    void keep_from(std::size_t at);

    std::unique_ptr<Extraction> probe;  // its own best score and header
    std::vector<std::uint8_t> window;   // candidates, their 63 bytes and the vector slack
    std::size_t held = 0;               // bytes in window
    std::int64_t base = 0;              // the stream offset of window[0]
    std::int64_t total = 0;             // bytes fed
    bool first_offered = false;         // offset 0 has been offered
    bool settled = false;               // offset 0 reached the mark: nothing else counts
    std::vector<std::uint8_t> kept;     // the region behind the best header
    std::size_t kept_cap = 64;          // the most the region may grow to
};
