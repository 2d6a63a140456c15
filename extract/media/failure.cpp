// The one table of failure messages, and what they say of the story.
#include "extract/media/failure.h"

#include <cstddef>
#include <ostream>

namespace {

struct FailureRow {
    Failure failure;
    const char* text;  // "%s" where a name goes; a final "\n" prints an empty line after it
};

// In the enumeration's order.  The words are the ones the classic readers
// have always printed; the Apple II and Oric messages that end in their own
// line break keep it.
constexpr FailureRow failure_rows[] = {
    {Failure::none, ""},
    {Failure::no_story_header, "Could not find story header"},
    {Failure::no_story_start, "Couldn't find start of story file"},
    {Failure::no_interpreter_version, "Cannot determine interpreter version"},
    {Failure::bad_format, "Disk image has bad format"},
    {Failure::nib_bad_format, "NIB file has bad format"},
    {Failure::unknown_game_image, "Cannot identify disk image"},
    {Failure::thirteen_sector_disk, "13-sector Apple II disks are not read"},
    {Failure::no_readable_track, "No track of the WOZ image could be read"},
    {Failure::oric_not_converted, "Try using Fluxmill on this one first, captain\n"},
    {Failure::oric_header_elsewhere, "Header not found where I looked, where did you put it?\n"},
    {Failure::too_many_arguments, "Too many arguments"},
    {Failure::different_types, "Disk images have different types"},
    {Failure::too_many_for_generic, "Too many disk image files for generic extraction"},
    {Failure::too_many_for_atari, "Too many disk image files for an Atari game"},
    {Failure::too_many_for_c64, "Too many disk image files for a C64 game"},
    {Failure::too_many_for_cpc, "Too many disk image files for a CPC game"},
    {Failure::one_image_only, "Wrong number of disk images (try using just one image)"},
    {Failure::third_image_extra, "Wrong number of disk images (try to omit the third image)"},
    {Failure::takes_two_images, "This game takes two disk images"},
    {Failure::takes_one_image, "This game takes only one disk image"},
    {Failure::sides_out_of_order, "Wrong ordering of disk images"},
    {Failure::sides_of_other_games, "Disk images from different games"},
    {Failure::dsk_expected, "The disk image should be in DSK format\n"},
    {Failure::first_dsk_expected, "The first disk image should be in DSK format\n"},
    {Failure::second_nib_expected, "The second disk image must be in NIB format\n"},
    {Failure::all_dsk_expected, "All disk images should be in DSK format"},
    {Failure::cannot_open_image, "Cannot open disk image"},
    {Failure::cannot_read_input, "Cannot read input file"},
    {Failure::image_ends_early, "Cannot read input file"},
    {Failure::cannot_read_folder, "Cannot read folder"},
    {Failure::cannot_make_outdir, "Cannot make the output folder %s"},
    {Failure::cannot_write_outdir, "Cannot write into the output folder %s"},
    {Failure::cannot_write_catalogue, "Cannot write the catalogue into %s"},
    {Failure::outdir_is_input, "The output folder %s is one of the folders to read"},
    {Failure::cannot_write_stdout, "Cannot write to standard output"},
    {Failure::output_is_input, "Output file is one of the input files"},
    {Failure::output_is_image, "The output file is a disk image; give the output file last"},
    {Failure::cannot_open_output, "Cannot open output file"},
    {Failure::cannot_write_output, "Cannot write output file"},
    {Failure::cannot_open_temporary, "Cannot open temporary file"},
    {Failure::cannot_write_temporary, "Cannot write temporary file"},
    {Failure::drive_read_failed, "ReadFile(...) failed, stopping\n"},
    {Failure::drive_write_failed, "fwrite(...) failed, stopping\n"},
    {Failure::out_of_memory, "Cannot allocate memory"},
    {Failure::no_memory_to_unpack, "Not enough memory"},
    {Failure::cannot_read_archive, "Cannot read %s"},
    {Failure::archive_without_image, "The %s holds no disk image"},
    {Failure::member_damaged, "Cannot take \"%s\" from %s: its data is damaged"},
    {Failure::member_encrypted, "Cannot take \"%s\" from %s: it is encrypted"},
    {Failure::member_too_large, "Cannot take \"%s\" from %s: it is too large"},
    {Failure::member_method_unsupported, "Cannot take \"%s\" from %s: its compression method is not supported"},
    {Failure::stream_damaged, "Cannot unpack %s: its data is damaged"},
    {Failure::stream_too_large, "Cannot unpack %s: it is too large"},
    {Failure::raw_cd_cut, "Raw CD image ends inside a sector"},
};

constexpr std::size_t failure_count = sizeof failure_rows / sizeof failure_rows[0];

constexpr bool rows_in_order()
{
    for (std::size_t i = 0; i < failure_count; ++i)
        if (static_cast<std::size_t>(failure_rows[i].failure) != i) return false;
    return true;
}
static_assert(rows_in_order(), "a row of failure_rows out of the enumeration's order");
static_assert(static_cast<std::size_t>(Failure::raw_cd_cut) + 1 == failure_count,
              "every failure has its row");

} // namespace

const char* failure_text(Failure f)
{
    const auto i = static_cast<std::size_t>(f);
    return i < failure_count ? failure_rows[i].text : "";
}

std::string failure_message(Failure f, const std::vector<std::string>& names)
{
    const char* text = failure_text(f);
    std::string message;
    std::size_t next = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < names.size()) message += names[next];
            ++next;
            ++p;
        } else {
            message += *p;
        }
    }
    return message;
}

std::ostream& operator<<(std::ostream& out, Failure f) { return out << failure_text(f); }

NoStory no_story_kind(Failure f)
{
    switch (f) {
    case Failure::no_story_header: return NoStory::no_header;
    case Failure::no_story_start:
    case Failure::no_interpreter_version:
    case Failure::bad_format: return NoStory::not_placed;
    default: return NoStory::not_so;
    }
}

std::string about_text(const FailureAbout& about)
{
    const std::string reason = !about.reason.empty() || about.ends_before < 0
                                   ? about.reason
                                   : "the image ends before byte " + std::to_string(about.ends_before);
    return "  " + about.file + ": " + reason;
}
