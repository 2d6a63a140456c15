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

#include "extract/core/convert.h"
#include "extract/core/extraction.h"
#include "story/story_header.h"

// ---------------------------------------------------------------- driver --

enum ImageType : int {
    apple2 = 0,
    atari = 1,
    c64 = 2,
    cpc = 3,
    ibm_drive = 4,
    amiga = 5,
    oric = 6,
    generic = 7,
};

// Seeks image to offset (from the start) and reads exactly length bytes;
// fatal "Cannot read input file" when that is impossible.
void read_image(Extraction& x, int image, std::int64_t offset, void* buffer, std::int32_t length);
// Positions image at offset; fatal "Cannot read input file" when the seek
// fails, so that an unseekable input never yields a misplaced story.
void seek_image(Extraction& x, int image, std::int64_t offset);

void extract_generic(Extraction& x, int count);

// The classic command line over run_extraction, callable in-process;
// main() is a one-line wrapper.  A failure prints "Error: MESSAGE" on
// standard error (standard output flushed first) and exits with 1.
int pelfry_main(int argc, char** argv);

// Every way out of pelfry_main goes through pelfry_exit, which flushes
// standard output and calls the exit handler (std::exit unless replaced).
// Tests and fuzz targets install a handler that returns control to them
// instead (for instance by throwing); the handler must not return.  The
// library itself never exits: its failures come back as values.
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler);
[[noreturn]] void pelfry_exit(int status);

// --------------------------------------------------------- header search --

constexpr std::int32_t header_accept_score = 900;

// The plausibility score (at most 1000) of 64 bytes as a story header.
std::int32_t score_header(const std::uint8_t* bytes);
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

// ---------------------------------------------------------- story output --

struct KnownRelease {
    std::uint16_t release;
    char serial[story_serial_length];  // shorter serials padded with zero bytes
    std::int32_t length;               // unscaled bytes; 0 when unknown
    std::uint16_t checksum;
};

constexpr int known_release_count = 27;
extern const KnownRelease known_releases[known_release_count];

// The length and checksum begin_story settles on for a story of this
// header before it is bounded by what the image holds: the header's own, or
// a known release's; length 0 when neither says.
void expected_story(const std::uint8_t* header, std::int32_t& length, std::uint16_t& checksum);
// available: bytes the reader can deliver from the header on, 0 if unknown.
void begin_story(Extraction& x, std::int64_t available);
// Copies at most 256 bytes from the current position of image to the output.
void copy_story_block(Extraction& x, int image);
// Writes story bytes a reader gathered itself to the output and accounts
// for them.
void write_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count);
// Accounts for story bytes that have reached the output.
void account_story_bytes(Extraction& x, const std::uint8_t* bytes, std::int32_t count);
void report_checksum(Extraction& x);
