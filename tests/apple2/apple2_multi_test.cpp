// The Apple II games spread over four or five ProDOS sides, their story cut
// into 512-byte pages that a page map on side 1 places.
#include <gtest/gtest.h>

#include <functional>

#include "apple2/apple2_helpers.h"
#include "support/apple2_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

constexpr std::size_t story_size = 60000;  // 118 pages, the last one ending in its first half
constexpr std::size_t page_bytes = 512;

Bytes test_story() { return make_story({.version = 5, .length = story_size}); }

std::string identified(const std::string& game, int sides, int first_side = 1)
{
    std::string lines;
    for (int s = first_side; s < first_side + sides; ++s)
        lines += "Image identified as " + game + " side " + std::to_string(s) + ".\n";
    return lines;
}

RunResult run_sides(const ScratchDir& dir, const std::vector<Bytes>& images)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < images.size(); ++i) names.push_back("side" + std::to_string(i + 1) + ".dsk");
    std::vector<std::string> args = write_images(dir, images, names);
    args.push_back("story");
    return run_pelfry(args, dir.path());
}

Bytes prefix(const Bytes& story, std::size_t pages)
{
    return Bytes(story.begin(), story.begin() + static_cast<std::ptrdiff_t>(pages * page_bytes));
}

TEST(AppleMulti, GamesExtracted)
{
    const Bytes story = test_story();
    struct Case {
        const char* what;
        MultiSideOptions options;
        std::function<void(MultiSideGame&)> edit;
    };
    const std::vector<std::vector<PageRange>> header_on_side_3 = {
        {{60, 117, 2}}, {{30, 59, 0}}, {{0, 29, 0}}, {}};
    // Side 1 holds every page; side 2's record would give an index beyond
    // the index block, so it must never be consulted.
    const std::vector<std::vector<PageRange>> two_sides_hold_all = {
        {{0, 117, 2}}, {{0, 117, 250}}, {}, {}};
    const Case cases[] = {
        {"ZORK0 over four sides", {.game = "ZORK0"}, nullptr},
        {"JOURNEY over five sides", {.game = "JOURNEY", .sides = 5}, nullptr},
        {"any byte between name and side digit",
         {.game = "SHOGUN", .volume_names = {"SHOGUNX1", "SHOGUN/2", "SHOGUN 3", "SHOGUN.4"}},
         nullptr},
        {"the header on side 3", {.game = "ARTHUR", .ranges = header_on_side_3}, nullptr},
        {"the first side in the map wins", {.ranges = two_sides_hold_all}, nullptr},
        // 100 runs make a map of 652 bytes, into the data file's block 1.
        {"map continued in a second block", {.game = "ARTHUR", .runs = 100, .map_first_word = 257},
         nullptr},
        // A first word of 256 keeps the map in one block: block 1 of the
        // data file is not read, though it points beyond the image.
        {"map in one block", {.map_first_word = 256},
         [](MultiSideGame& g) { set_index_entry(g.images[0], g.index_block[0], 1, 0x1FF); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        MultiSideGame game = write_multi_side_game(story, c.options);
        if (c.edit) c.edit(game);
        RunResult r = run_sides(dir, game.images);
        EXPECT_EQ(r.out, apple_line + identified(c.options.game, c.options.sides) +
                             story_lines(1, "261222", story_size) + verdict_lines("good"))
            << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(read_file(dir.file("story")), story) << c.what;
    }
}

// Identification of the sides, in order, before anything else is read.
TEST(AppleMulti, SidesThatDoNotBelong)
{
    const Bytes story = test_story();
    MultiSideGame zork = write_multi_side_game(story, {});
    MultiSideGame shogun = write_multi_side_game(story, {.game = "SHOGUN"});
    MultiSideGame unknown = write_multi_side_game(story, {.volume_names = {"ZORK0.1", "ZORK0.2", "ZORK.3"}});
    MultiSideGame entry5 = write_multi_side_game(story, {.data_entry = 5});
    struct Case {
        const char* what;
        std::vector<Bytes> images;
        std::string identified;
        std::string err;
    };
    const Case cases[] = {
        {"side 2 given first",
         {zork.images[1], zork.images[0], zork.images[2], zork.images[3]},
         identified("ZORK0", 1, 2), error_line("Wrong ordering of disk images")},
        {"sides 3 and 4 exchanged",
         {zork.images[0], zork.images[1], zork.images[3], zork.images[2]},
         identified("ZORK0", 2) + "Image identified as ZORK0 side 4.\n",
         error_line("Wrong ordering of disk images")},
        {"side 2 of another game",
         {zork.images[0], shogun.images[1], zork.images[2], zork.images[3]},
         identified("ZORK0", 1) + "Image identified as SHOGUN side 2.\n",
         error_line("Disk images from different games")},
        {"a volume of no known game", unknown.images, identified("ZORK0", 2),
         error_line("Cannot identify disk image")},
        {"data file only in entry 5", entry5.images, identified("ZORK0", 1),
         error_line("Disk image has bad format")},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = run_sides(dir, c.images);
        EXPECT_EQ(r.out, apple_line + c.identified) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(read_file(dir.file("story")), Bytes{}) << c.what;
    }
}

// Faults of the page map and the index blocks: the run ends with the pages
// written so far.
TEST(AppleMulti, BrokenMapsAndBlocks)
{
    const Bytes story = test_story();
    const std::string bad_format = error_line("Disk image has bad format");
    struct Case {
        const char* what;
        MultiSideOptions options;
        std::function<void(MultiSideGame&)> edit;
        bool story_begun;
        std::size_t pages_written;
        std::string err;
    };
    const Case cases[] = {
        {"no side records", {.side_records = 0}, nullptr, false, 0, bad_format},
        {"pages 100 on in no range", {.ranges = {{{0, 49, 2}}, {{50, 99, 0}}, {}, {}}}, nullptr,
         true, 100, bad_format},
        // Page 56 would be entry 256 of side 1's index block.
        {"a range reaching index 256", {.ranges = {{{0, 117, 200}}, {}, {}, {}}}, nullptr, true, 56,
         bad_format},
        // The fifth side record names a side that was not given.
        {"a page on side 5 of four", {.ranges = {{{0, 49, 2}}, {}, {}, {}, {{50, 117, 0}}}}, nullptr,
         true, 50, bad_format},
        {"a page on side 6 of five",
         {.sides = 5, .ranges = {{{0, 9, 2}}, {}, {}, {}, {{10, 19, 0}}, {{20, 117, 0}}}}, nullptr,
         true, 20, bad_format},
        // Run 1 (pages 14 to 28) begins side 2's data file.
        {"a block beyond the image", {},
         [](MultiSideGame& g) { set_index_entry(g.images[1], g.index_block[1], 0, 400); }, true, 14,
         error_lines("Cannot read input file", {{"side2.dsk", "the image ends before byte 205056"}})},
        {"page 0 in a block beyond the image", {},
         [](MultiSideGame& g) { set_index_entry(g.images[0], g.index_block[0], 2, 0xFFFF); }, false,
         0, error_lines("Cannot read input file", {{"side1.dsk", "the image ends before byte 33550656"}})},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        MultiSideGame game = write_multi_side_game(story, c.options);
        if (c.edit) c.edit(game);
        RunResult r = run_sides(dir, game.images);
        EXPECT_EQ(r.out, apple_line + identified("ZORK0", c.options.sides) +
                             (c.story_begun ? story_lines(1, "261222", story_size) : ""))
            << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(read_file(dir.file("story")), prefix(story, c.pages_written)) << c.what;
    }
}

} // namespace
