// Pelfry's extraction core: the process-wide stream tables, the error
// reporters, the header search and the story output that every disk image
// reader is written against.
//
// A reader does the same four things:
//   1. offer candidate header offsets to check_story_header();
//   2. call begin_story(available) once;
//   3. position an image at the next piece of the story (seek_image) and call
//      copy_story_block(image) until story_remaining is 0;
//   4. call report_checksum() once.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vector>

#include "extract/core/convert.h"
#include "story/story_header.h"

// ---------------------------------------------------------------- driver --

constexpr int max_images = 5;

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

struct ImageInfo {
    const char* name;   // the command-line argument (referenced, not copied)
    std::int64_t size;  // measured only when the name contains a dot, else 0
};

// Slot = position on the command line.  A reader may put a temporary stream
// of its own into a slot so that close_all_files() closes (and so deletes) it.
extern std::FILE* image_files[max_images];
extern ImageInfo image_info[max_images];
extern std::FILE* output_file;
// The stretches of each slot's image that its container marked as damaged,
// not yet reported: copy_story_block prints a stretch's warning on standard
// error, once, when it copies story bytes from it.  Emptied with the slots.
extern std::vector<ImageDamage> image_damage[max_images];

// Closes everything, prints "Error: %s\n" on standard error and exits with 1.
[[noreturn]] void fatal(const char* message);
// Prints "Error: %s\n" on standard error; closes nothing.
void report_error(const char* message);
// Prints a whole warning line ("Warning: ...") and a line break on standard
// error; the run goes on.  Standard output is not flushed first, so a
// warning keeps its place where both streams go to one file.
void report_warning(const char* line);
// Closes image slots 0 to 4 in order, then the output.  Harmless twice.
void close_all_files();
// Seeks image to offset (from the start) and reads exactly length bytes;
// fatal "Cannot read input file" when that is impossible.
void read_image(int image, std::int64_t offset, void* buffer, std::int32_t length);
// Positions image at offset; fatal "Cannot read input file" when the seek
// fails, so that an unseekable input never yields a misplaced story.
void seek_image(int image, std::int64_t offset);

void extract_generic(int count);

// The whole program, callable in-process; main() is a one-line wrapper.
int pelfry_main(int argc, char** argv);

// Every way out of pelfry goes through pelfry_exit, which flushes standard
// output and calls the exit handler (std::exit unless replaced).  Tests and
// fuzz targets install a handler that returns control to them instead
// (for instance by throwing); the handler must not return.
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler);
[[noreturn]] void pelfry_exit(int status);
// Returns every process-wide table of the core to its state at program
// start, for running pelfry_main more than once in a process (the readers
// keep no state beyond one call).
void reset_pelfry_state();

// --------------------------------------------------------- header search --

extern StoryHeader best_header;  // raw 64 bytes of the best candidate so far
extern std::int32_t best_score;  // 0 at start, never reset within a run

constexpr std::int32_t header_accept_score = 900;

// The plausibility score (at most 1000) of 64 bytes as a story header.
std::int32_t score_header(const std::uint8_t* bytes);
// Scores the 64 bytes and, when the score is at least 900 and at least
// best_score, makes them the new best_header and returns 1; else 0.
int offer_header_bytes(const std::uint8_t* bytes);
// Reads 64 bytes at offset of image with read_image and offers them.
int check_story_header(int image, std::int64_t offset);

// Offers every offset from first to last (inclusive) of image, in increasing
// order, reading the image in large windows rather than 64 bytes at a time.
// Returns the last offset that was accepted, or -1 when none was.  Observably
// the same as calling check_story_header for each offset in turn (except that
// the stream is left elsewhere).
std::int64_t scan_story_headers(int image, std::int64_t first, std::int64_t last);

// ---------------------------------------------------------- story output --

extern std::int32_t story_remaining;  // story bytes still to be written
extern std::uint16_t story_checksum;  // expected checksum minus bytes written
extern bool length_known;             // length from header or known releases

struct KnownRelease {
    std::uint16_t release;
    char serial[story_serial_length];  // shorter serials padded with zero bytes
    std::int32_t length;               // unscaled bytes; 0 when unknown
    std::uint16_t checksum;
};

constexpr int known_release_count = 27;
extern const KnownRelease known_releases[known_release_count];

// available: bytes the reader can deliver from the header on, 0 if unknown.
void begin_story(std::int64_t available);
// Copies at most 256 bytes from the current position of image to the output.
void copy_story_block(int image);
// Accounts for story bytes a reader wrote to output_file itself.
void account_story_bytes(const std::uint8_t* bytes, std::int32_t count);
void report_checksum();
