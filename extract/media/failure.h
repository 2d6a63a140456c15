// The ways a read of disk images can end before its story, at every level:
// a source, codec or layout (the image is not what its kind says), a file
// system lister, a reader (no story where it looks, the wrong images), and
// the core (files that cannot be opened, read or written, archives).
//
// The levels below the core never throw and never word a failure: a
// converter, a source, a layout or a lister returns a Failure (none when it
// succeeded).  The core and the readers throw it (as ExtractionFailure,
// extract/extraction/extraction.h), with its detail where they know it: the
// names its message takes, and the lines that name the files it concerns.
// Its words, the ones that follow "Error: ", come from one table
// (failure.cpp), and nothing decides anything from them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

enum class Failure : std::uint8_t {
    none,  // no failure: the read goes on

    // No story where the reader looks.
    no_story_header,         // no plausible story header anywhere it looked
    no_story_start,          // the C64 interpreter names no start of the story
    no_interpreter_version,  // no known C64 interpreter on the disk

    // The image is not what its kind says.
    bad_format,               // a structure that does not make sense, a story past the image's end
    nib_bad_format,           // an Apple II nibble track without a data mark
    unknown_game_image,       // a side of no known multi-side Apple II game
    thirteen_sector_disk,     // a WOZ image of a 13-sector disk of which no sector reads
    no_readable_track,        // a WOZ image without one track in a known format
    oric_not_converted,       // an Oric disk still in its emulator's MFM form
    oric_header_elsewhere,    // an Oric disk without the header where its games keep it

    // The images given.
    too_many_arguments,        // more images than the slots (also once unpacked)
    different_types,           // images of different kinds in one run
    too_many_for_generic,      // a file of no recognised kind, not alone
    too_many_for_atari,
    too_many_for_c64,
    too_many_for_cpc,
    one_image_only,            // Oric, 13-sector Apple II: more than one image
    third_image_extra,         // Apple II: three images
    takes_two_images,          // a two-disk game given as one image
    takes_one_image,           // a one-disk game given as two images
    sides_out_of_order,        // multi-side Apple II games
    sides_of_other_games,
    dsk_expected,              // Apple II: the image forms of one and two sides
    first_dsk_expected,
    second_nib_expected,
    all_dsk_expected,

    // Files and memory.
    cannot_open_image,
    cannot_read_input,
    image_ends_early,          // a read past the image's end: too short for what the reader wants
    cannot_read_folder,        // a folder of a collection that cannot be listed
    cannot_make_outdir,        // [the collection's output folder]
    cannot_write_outdir,       // [the collection's output folder]
    cannot_write_catalogue,    // [the collection's output folder]
    outdir_is_input,           // [the collection's output folder, given to read too]
    cannot_write_stdout,       // the collection's rows
    output_is_input,
    output_is_image,           // the output names an existing disk image
    cannot_open_output,
    cannot_write_output,
    cannot_open_temporary,
    cannot_write_temporary,
    drive_read_failed,         // a block of a drive's volume
    drive_write_failed,        // a block of a drive's volume into the temporary file
    out_of_memory,
    no_memory_to_unpack,       // the inflater or the archive reader could not be set up

    // Archives and compressed streams; the names the message takes are in
    // brackets.
    cannot_read_archive,        // [the archive's kind, "zip archive" with its path when nested]
    archive_without_image,      // [the archive's kind]
    member_damaged,             // [member, archive]
    member_encrypted,           // [member, archive]: a password is needed
    member_too_large,           // [member, archive]
    member_method_unsupported,  // [member, archive]
    stream_damaged,             // [file]
    stream_too_large,           // [file]
    raw_cd_cut,                 // a raw CD image whose size is not whole 2352-byte sectors
};

// The message as the table words it, "%s" where a name goes.
const char* failure_text(Failure f);
// The message with its names put in, in their order.
std::string failure_message(Failure f, const std::vector<std::string>& names = {});
// The table's text, for the messages of tests and diagnostics.
std::ostream& operator<<(std::ostream& out, Failure f);

// Which failures mean that the reader found no story where it looks, as
// against failing to read at all: the one place that says so.  The verdict
// of a run calls only the first "no story"; the file-system fallback reads
// the disk's files after any of them.
enum class NoStory : std::uint8_t {
    not_so,      // any other failure: the images given, a file, an archive, memory
    no_header,   // no story header anywhere the reader looked
    not_placed,  // the disk holds no story where this reader's layout puts it
};
NoStory no_story_kind(Failure f);
inline bool finds_no_story(Failure f) { return no_story_kind(f) != NoStory::not_so; }

// Whether the reader read the images whole and found no story on them: no
// header anywhere, or a Commodore disk whose interpreter names no story (a
// blank save disk).  A collection's row calls these "no story" (the classic
// form's status and message are those of any failure); a structure that
// makes no sense (bad_format) is not among them: the image is damaged.  An
// image that ends before the reader found a header is one too (a file too
// short to hold one); the collection asks that of its story.
inline bool read_and_found_no_story(Failure f)
{
    return f == Failure::no_story_header || f == Failure::no_story_start ||
           f == Failure::no_interpreter_version;
}

// A file the failure concerns, and why: "  FILE: REASON" after the error
// line.  Where a read ran past the image's end, the reason is the byte it
// wanted to reach (ends_before) unless one is given.
struct FailureAbout {
    std::string file;
    std::string reason;
    std::int64_t ends_before = -1;
};

// A failure with its detail, as the core throws it.
struct Failed {
    Failure failure = Failure::none;
    std::vector<std::string> names;   // what its message names, in order
    std::vector<FailureAbout> about;  // one line for each file it concerns
};

// The line after the error line that names the file and the reason.
std::string about_text(const FailureAbout& about);
