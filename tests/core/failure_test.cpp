// The failure table: every failure's message as the manual and the notes
// give it, and what each says of the story, as the file-system fallback (it
// reads the disk's files after a reader that found no story where it looks)
// and the collection (its "no story" rows) take it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "extract/extraction/extraction.h"
#include "extract/media/failure.h"

namespace {

struct Row {
    Failure failure;
    const char* message;
    bool fallback_reads_files;  // finds_no_story
    Verdict verdict;            // of a run that ends in it
};

constexpr Verdict error = Verdict::error;

const Row rows[] = {
    {Failure::no_story_header, "Could not find story header", true, Verdict::no_story},
    {Failure::no_story_start, "Couldn't find start of story file", true, error},
    {Failure::no_interpreter_version, "Cannot determine interpreter version", true, error},
    {Failure::bad_format, "Disk image has bad format", true, error},
    {Failure::nib_bad_format, "NIB file has bad format", false, error},
    {Failure::unknown_game_image, "Cannot identify disk image", false, error},
    {Failure::thirteen_sector_disk, "13-sector Apple II disks are not read", false, error},
    {Failure::no_readable_track, "No track of the WOZ image could be read", false, error},
    {Failure::oric_not_converted, "Try using Fluxmill on this one first, captain\n", false, error},
    {Failure::oric_header_elsewhere, "Header not found where I looked, where did you put it?\n", false, error},
    {Failure::too_many_arguments, "Too many arguments", false, error},
    {Failure::different_types, "Disk images have different types", false, error},
    {Failure::too_many_for_generic, "Too many disk image files for generic extraction", false, error},
    {Failure::too_many_for_atari, "Too many disk image files for an Atari game", false, error},
    {Failure::too_many_for_c64, "Too many disk image files for a C64 game", false, error},
    {Failure::too_many_for_cpc, "Too many disk image files for a CPC game", false, error},
    {Failure::one_image_only, "Wrong number of disk images (try using just one image)", false, error},
    {Failure::third_image_extra, "Wrong number of disk images (try to omit the third image)", false, error},
    {Failure::takes_two_images, "This game takes two disk images", false, error},
    {Failure::takes_one_image, "This game takes only one disk image", false, error},
    {Failure::sides_out_of_order, "Wrong ordering of disk images", false, error},
    {Failure::sides_of_other_games, "Disk images from different games", false, error},
    {Failure::dsk_expected, "The disk image should be in DSK format\n", false, error},
    {Failure::first_dsk_expected, "The first disk image should be in DSK format\n", false, error},
    {Failure::second_nib_expected, "The second disk image must be in NIB format\n", false, error},
    {Failure::all_dsk_expected, "All disk images should be in DSK format", false, error},
    {Failure::cannot_open_image, "Cannot open disk image", false, error},
    {Failure::cannot_read_input, "Cannot read input file", false, error},
    {Failure::image_ends_early, "Cannot read input file", false, error},
    {Failure::cannot_read_folder, "Cannot read folder", false, error},
    {Failure::cannot_make_outdir, "Cannot make the output folder out", false, error},
    {Failure::cannot_write_outdir, "Cannot write into the output folder out", false, error},
    {Failure::cannot_write_catalogue, "Cannot write the catalogue into out", false, error},
    {Failure::outdir_is_input, "The output folder out is one of the folders to read", false, error},
    {Failure::cannot_write_stdout, "Cannot write to standard output", false, error},
    {Failure::output_is_input, "Output file is one of the input files", false, error},
    {Failure::output_is_image, "The output file is a disk image; give the output file last", false, error},
    {Failure::cannot_open_output, "Cannot open output file", false, error},
    {Failure::cannot_write_output, "Cannot write output file", false, error},
    {Failure::cannot_open_temporary, "Cannot open temporary file", false, error},
    {Failure::cannot_write_temporary, "Cannot write temporary file", false, error},
    {Failure::drive_read_failed, "ReadFile(...) failed, stopping\n", false, error},
    {Failure::drive_write_failed, "fwrite(...) failed, stopping\n", false, error},
    {Failure::out_of_memory, "Cannot allocate memory", false, error},
    {Failure::no_memory_to_unpack, "Not enough memory", false, error},
    // The names in the manual's own examples.
    {Failure::cannot_read_archive, "Cannot read 7z archive", false, error},
    {Failure::archive_without_image, "The zip archive holds no disk image", false, error},
    {Failure::member_damaged, "Cannot take \"Disk 1.d64\" from game.zip: its data is damaged", false, error},
    {Failure::member_encrypted, "Cannot take \"Disk 1.d64\" from game.zip: it is encrypted", false, error},
    {Failure::member_too_large, "Cannot take \"Disk 1.d64\" from game.zip: it is too large", false, error},
    {Failure::member_method_unsupported,
     "Cannot take \"Disk 1.d64\" from game.zip: its compression method is not supported", false, error},
    {Failure::stream_damaged, "Cannot unpack game.d64.gz: its data is damaged", false, error},
    {Failure::stream_too_large, "Cannot unpack game.d64.gz: it is too large", false, error},
};

std::vector<std::string> names_of(Failure f)
{
    switch (f) {
    case Failure::cannot_make_outdir:
    case Failure::cannot_write_outdir:
    case Failure::cannot_write_catalogue:
    case Failure::outdir_is_input: return {"out"};
    case Failure::cannot_read_archive: return {"7z archive"};
    case Failure::archive_without_image: return {"zip archive"};
    case Failure::member_damaged:
    case Failure::member_encrypted:
    case Failure::member_too_large:
    case Failure::member_method_unsupported: return {"Disk 1.d64", "game.zip"};
    case Failure::stream_damaged:
    case Failure::stream_too_large: return {"game.d64.gz"};
    default: return {};
    }
}

TEST(FailureTable, EveryFailureHasItsDocumentedMessageAndMeaning)
{
    std::set<Failure> seen;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_TRUE(seen.insert(r.failure).second) << "listed twice";
        const ExtractionFailure thrown(Failed{r.failure, names_of(r.failure), {}});
        EXPECT_EQ(thrown.failure, r.failure);
        EXPECT_EQ(thrown.message, r.message);
        EXPECT_EQ(finds_no_story(r.failure), r.fallback_reads_files);
        EXPECT_EQ(verdict_of(r.failure), r.verdict);
    }
    // Every failure of the enumeration is in the rows above.
    for (int f = 1; f <= static_cast<int>(Failure::stream_too_large); ++f)
        EXPECT_EQ(seen.count(static_cast<Failure>(f)), 1u) << f;
    EXPECT_FALSE(finds_no_story(Failure::none));
}

// What a collection's row calls "no story": the readers that read the images
// and found none, never a failure to read them.
TEST(FailureTable, WhatACollectionRowCallsNoStory)
{
    std::set<Failure> none_found = {Failure::no_story_header, Failure::no_story_start,
                                    Failure::no_interpreter_version};
    for (int f = 0; f <= static_cast<int>(Failure::stream_too_large); ++f)
        EXPECT_EQ(read_and_found_no_story(static_cast<Failure>(f)), none_found.count(static_cast<Failure>(f)) == 1)
            << static_cast<Failure>(f);
}

TEST(FailureTable, TheLinesAboutFilesNameTheFileAndTheReason)
{
    const ExtractionFailure thrown(Failed{Failure::cannot_read_input, {},
                                          {{"Side 2.nib", "No such file or directory"}, {"game.d64", "", 174848}}});
    EXPECT_EQ(thrown.about, (std::vector<std::string>{"  Side 2.nib: No such file or directory",
                                                      "  game.d64: the image ends before byte 174848"}));
}

// Forgetting a reader's story puts back everything it changed, so that the
// file-system fallback reads as if the reader had never run.
TEST(StoryMark, ForgettingAStoryPutsBackWhatTheReaderChanged)
{
    Extraction x;
    x.transcript = nullptr;
    x.warnings = nullptr;
    x.warning_lines = {"Warning: before"};
    x.story = {1, 2};
    x.damage_warnings = 1;
    x.image_damage[1] = {ImageDamage{512, 256, "Warning: track 1 sector 0 is marked damaged."}};
    const StoryMark mark = x.story_mark();

    x.best_header.bytes[0] = 3;
    x.best_score = 950;
    x.story_remaining = 100;
    x.story_checksum = 0x1234;
    x.length_known = true;
    x.story_begun = true;
    x.story_length = 1430;
    x.checksum_verdict = Verdict::bad_checksum;
    x.damage_warnings = 2;
    x.warning_lines.push_back("Warning: the reader's");
    x.story.insert(x.story.end(), 300, 7);
    x.image_damage[1].clear();
    x.forget_story(mark);

    EXPECT_EQ(x.best_header.bytes[0], 0);
    EXPECT_EQ(x.best_score, 0);
    EXPECT_EQ(x.story_remaining, 0);
    EXPECT_EQ(x.story_checksum, 0);
    EXPECT_FALSE(x.length_known);
    EXPECT_FALSE(x.story_begun);
    EXPECT_EQ(x.story_length, 0);
    EXPECT_EQ(x.checksum_verdict, Verdict::unknown_checksum);
    EXPECT_EQ(x.damage_warnings, 1);
    EXPECT_EQ(x.warning_lines, std::vector<std::string>{"Warning: before"});
    EXPECT_EQ(x.story, (std::vector<std::uint8_t>{1, 2}));
    ASSERT_EQ(x.image_damage[1].size(), 1u);
    EXPECT_EQ(x.image_damage[1][0].offset, 512);
}

} // namespace
