// Pelfry's extraction core: the reading of images, the header search and the
// story output that every disk image reader is written against.  Every
// function takes the extraction it works for (extraction.h) first; a
// failure throws ExtractionFailure (fatal) and never ends the process.
//
// A reader does the same four things, all with its Extraction& x:
//   1. offer candidate header offsets to check_story_header(x, ...);
//   2. call begin_story(x, available) once;
//   3. position an image at the next piece of the story (seek_image) and call
//      copy_story_block(x, image) until x.story_remaining is 0;
//   4. call report_checksum(x) once.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vector>

#include "extract/media/convert.h"
#include "extract/extraction/extraction.h"
#include "story/header_score.h"
#include "story/known_releases.h"
#include "story/story_header.h"

// ------------------------------------------------------------ image I/O --

// Seeks image to offset (from the start) and reads exactly length bytes;
// fatal "Cannot read input file" when that is impossible.
void read_image(Extraction& x, int image, std::int64_t offset, void* buffer, std::int32_t length);
// Positions image at offset; fatal "Cannot read input file" when the seek
// fails, so that an unseekable input never yields a misplaced story.
void seek_image(Extraction& x, int image, std::int64_t offset);
// Where image stands (-1 when that cannot be told), and exactly length
// bytes read from there; fatal "Cannot read input file" as read_image.
std::int64_t image_position(Extraction& x, int image);
void read_image_here(Extraction& x, int image, void* buffer, std::int32_t length);
// Lets slot image be mapped whole when it is at most `limit` bytes, at
// its first seek, so that the calls above serve it from memory (the stream
// stays as it is for everything else).
void keep_image_in_memory(Extraction& x, int image, std::int64_t limit);
// The whole image of the slot where it is (or may be) kept in memory, its
// size in `size`; null where it is read as a stream.
const std::uint8_t* image_bytes_in_memory(Extraction& x, int image, std::int64_t& size);


// --------------------------------------------------------- header search --

// Scores the 64 bytes and, when the score is at least 900 and at least
// x.best_score, makes them the new x.best_header and returns 1; else 0.
int offer_header_bytes(Extraction& x, const std::uint8_t* bytes);
// Reads 64 bytes at offset of image with read_image and offers them.
int check_story_header(Extraction& x, int image, std::int64_t offset);

// Offers every offset from first to last (inclusive) of image, in increasing
// order, reading the image in large windows rather than 64 bytes at a time.
// Returns the last offset that was accepted, or -1 when none was.  Observably
// the same as calling check_story_header for each offset in turn (except that
// the stream is left elsewhere).
std::int64_t scan_story_headers(Extraction& x, int image, std::int64_t first, std::int64_t last);
// The same, but every header that reaches 900 is handed to found (its file
// offset and its 64 bytes, which live only for the call) and the mark is
// put back to 900 after each: carving a file for every story it holds.
// found null: scan_story_headers.
struct HeaderFound {
    void* context;
    void (*call)(void* context, std::int64_t offset, const std::uint8_t* header);
};
std::int64_t scan_every_story_header(Extraction& x, int image, std::int64_t first, std::int64_t last,
                                     const HeaderFound* found);
// The same over candidates already in memory: offers buf[0 .. count-1] in
// turn, each with its 64 bytes in buf, and returns the index of the last one
// accepted, or -1.  The vector code reads up to 128 bytes past the last
// candidate's header, so buf must hold count + 63 + 128 bytes.
std::int64_t scan_story_window(Extraction& x, const std::uint8_t* buf, std::size_t count);

// ---------------------------------------------------------- story output --

// available: bytes the reader can deliver from the header on, 0 if unknown.
void begin_story(Extraction& x, std::int64_t available);
// Copies at most 256 bytes from the current position of image to the output.
void copy_story_block(Extraction& x, int image);
// The same, at most limit (and 256) bytes: a file's run may end sooner.
void copy_story_bytes(Extraction& x, int image, std::int32_t limit);
// Warns of every damaged stretch of image that the n bytes at offset
// touch (each once), as copy_story_bytes does for the bytes it copies: for
// a reader that gathers story bytes itself.
void warn_of_damage_at(Extraction& x, int image, std::int64_t offset, std::int32_t n);
// The n bytes at offset of the image in that slot hold story bytes
// (copy_story_bytes notes its own; a reader that reads the image itself and
// writes with write_story_bytes calls it): for a map, and for the story's
// blank sectors.
void note_story_span(Extraction& x, int image, std::int64_t offset, std::int64_t n);
// For a map: the n bytes of the scratch stream from scratch_offset on are
// those at image_offset of the bare image in slot image, so that story
// bytes copied from the scratch stream are noted there.  A reader that
// writes the scratch stream calls it for each stretch it writes (once for
// a stretch copied whole), the first from offset 0, which begins the trace
// of a new stream.
void trace_scratch(Extraction& x, std::int64_t scratch_offset, std::int64_t n, int image, std::int64_t image_offset);
// The sectors the story was copied from whose story bytes are all one value,
// as a zeroed or never-written sector reads: the story's spans of each slot
// cut into the slot's sectors (Extraction::sector_bytes) from where each
// span begins.  Not judged: a piece of less than half a sector (the story's
// last bytes, padding), and one wholly in the story's dynamic memory
// (below its static memory base), where a story keeps its zero-filled
// tables and arrays.  The images are left where they stood.
int count_blank_story_sectors(Extraction& x);
// Writes story bytes a reader gathered itself to the output and accounts
// for them.
void write_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count);
// Accounts for story bytes that have reached the output.
void account_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count);
// "Checksum good.", "Checksum bad." or "Checksum unknown."; a bad checksum
// with no damage warned of counts the story's blank sectors as damaged
// (count_blank_story_sectors), so that a sector that reads as zeros with no
// error of its own still shows.
void report_checksum(Extraction& x);
