// End-to-end tests of pelfry's Atari ATR reader: where the story is found on
// disk 1, how a two-disk game is split at high memory, and the refusals.
#include <gtest/gtest.h>

#include "extract/extraction/protocol.h"
#include "support/atr_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string atari = "Atari 800/XL/XE disk image.";
const std::string type_line = input_line(atari);

Bytes story_of(int release, std::size_t length, std::uint32_t seed, bool two_disks = false)
{
    StoryOptions o;
    o.release = release;
    o.length = length;
    o.seed = seed;
    Bytes s = make_story(o);
    if (two_disks) s[1] |= 0x04;
    return s;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// Infocom's two-disk layout: disk 1 holds the story's first blocks of 256
// bytes up to the one that reaches high memory, disk 2 the rest from its
// first sector.
void lay_two_disks(Bytes& disk1, std::size_t first_sector, Bytes& disk2, const Bytes& story)
{
    std::size_t high = get_word(story, 4);
    std::size_t split = high == 0 ? 256 : (high + 255) / 256 * 256;
    if (split > story.size()) split = story.size();
    put_atr_sectors(disk1, first_sector, slice(story, 0, split));
    put_atr_sectors(disk2, 1, slice(story, split, story.size()));
}

TEST(AtariWriter, HeaderAndSizesOfBothDensities)
{
    Bytes single = make_atr(720);
    Bytes enhanced = make_atr(1040);
    EXPECT_EQ(single.size(), 92176u);
    EXPECT_EQ(enhanced.size(), 133136u);
    EXPECT_EQ(slice(single, 0, 7), (Bytes{0x96, 0x02, 0x80, 0x16, 0x80, 0x00, 0x00}));
    EXPECT_EQ(slice(enhanced, 0, 7), (Bytes{0x96, 0x02, 0x80, 0x20, 0x80, 0x00, 0x00}));
    EXPECT_EQ(atr_sector_offset(64), 8080u);
    EXPECT_EQ(atr_sector_offset(720), 92048u);
}

// The story is found at each known place and at any odd sector, on a
// single and an enhanced density disk.
TEST(Atari, OneDiskAtEachPlace)
{
    struct Case {
        std::size_t sectors;
        std::size_t first_sector;
    };
    const Case cases[] = {{720, 64}, {720, 57}, {720, 73}, {720, 1},
                          {720, 201}, {720, 711}, {1040, 64}, {1040, 699}};
    for (const Case& c : cases) {
        ScratchDir dir;
        // The story ends at the end of the 720th sector where it can.
        std::size_t room = 92176 - atr_sector_offset(c.first_sector);
        Bytes story = story_of(1, room < 20000 ? room : 20000, 5);
        Bytes disk = make_atr(c.sectors, 0x55);
        put_atr_sectors(disk, c.first_sector, story);
        write_file(dir.file("game.atr"), disk);

        RunResult r = run_pelfry({"game.atr", "story.z3"}, dir.path());
        EXPECT_EQ(r.out, success_transcript(atari, 1, "261222", story.size())) << c.first_sector;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("story.z3")), story) << c.first_sector;
    }
}

// Headers at several places: the later of equal scores wins among the known
// places, and one accepted at sector 73 ends the search before the scan.
TEST(Atari, KnownPlacesDecideBeforeTheScan)
{
    struct Case {
        const char* what;
        std::vector<std::size_t> sectors;  // one story (release 1, 2, ...) at each
        int expected_release;
    };
    const Case cases[] = {
        {"64 then 57", {64, 57}, 2},
        {"73 ends the search", {73, 401}, 1},
        {"scan takes the last of equals", {201, 401}, 2},
        {"57 alone stops the scan", {57, 401}, 1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes disk = make_atr(720, 0x55);
        std::vector<Bytes> stories;
        for (std::size_t i = 0; i < c.sectors.size(); ++i) {
            stories.push_back(story_of(static_cast<int>(i + 1), 2048, static_cast<std::uint32_t>(i + 7)));
            put_atr_sectors(disk, c.sectors[i], stories.back());
        }
        ASSERT_EQ(score_header(stories[0].data()), score_header(stories[1].data()));
        write_file(dir.file("game.atr"), disk);

        RunResult r = run_pelfry({"game.atr", "out"}, dir.path());
        EXPECT_EQ(r.out, success_transcript(atari, c.expected_release, "261222", 2048)) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(read_file(dir.file("out")),
                  stories[static_cast<std::size_t>(c.expected_release - 1)])
            << c.what;
    }
}

// Only the 720 sectors of a single density disk are searched and used.
TEST(Atari, EnhancedDensityUsedOverItsFirst720Sectors)
{
    {
        ScratchDir dir;
        Bytes disk = make_atr(1040, 0x55);
        put_atr_sectors(disk, 801, story_of(1, 4096, 5));  // beyond sector 720
        put_atr_sectors(disk, 100, story_of(1, 4096, 5));  // an even sector
        write_file(dir.file("game.atr"), disk);
        RunResult r = run_pelfry({"game.atr", "out"}, dir.path());
        EXPECT_EQ(r.out, type_line);
        EXPECT_EQ(r.err, error_line("Could not find story header"));
        EXPECT_EQ(r.status, 1);
    }
    {
        // From sector 64 to the end of sector 720 there are 84096 bytes; a
        // story 2 bytes longer does not fit although the image goes on.
        ScratchDir dir;
        Bytes disk = make_atr(1040, 0x55);
        put_atr_sectors(disk, 64, story_of(1, 84098, 5));
        write_file(dir.file("game.atr"), disk);
        RunResult r = run_pelfry({"game.atr", "out"}, dir.path());
        EXPECT_EQ(r.out, type_line + release_line(1, "261222"));
        EXPECT_EQ(r.err, error_line("Disk image has bad format"));
        EXPECT_EQ(r.status, 1);
    }
}

// Disk 1 gives the smallest whole number of 256-byte blocks, at least one,
// that covers high memory; disk 2 the rest from its first sector.
TEST(Atari, TwoDisksSplitAtHighMemory)
{
    for (int high : {0, 1, 256, 257, 0x368, 4096}) {
        ScratchDir dir;
        Bytes story = story_of(1, 8192, 11, true);
        set_word(story, 4, static_cast<std::uint16_t>(high));
        fix_checksum(story);
        ASSERT_GE(score_header(story.data()), 900) << high;
        Bytes disk1 = make_atr(720, 0x55);
        Bytes disk2 = make_atr(720, 0xAA);
        lay_two_disks(disk1, 73, disk2, story);
        write_file(dir.file("a.atr"), disk1);
        write_file(dir.file("b.atr"), disk2);

        RunResult r = run_pelfry({"a.atr", "b.atr", "out"}, dir.path());
        EXPECT_EQ(r.out, success_transcript(atari, 1, "261222", 8192)) << high;
        EXPECT_EQ(r.err, "") << high;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out")), story) << high;
    }
}

// A real version 5 story, too long for one disk, over two disks, playable
// afterwards.
TEST(Atari, CompiledStoryOverTwoDisks)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "long", 5, 74000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    story[1] |= 0x04;  // the header byte is outside the checksum
    // Too long for disk 1 from sector 64 (84096 bytes), short enough for
    // disk 2 to hold everything above high memory.
    ASSERT_GT(story.size(), 84096u);
    ASSERT_LE(story.size() - (get_word(story, 4) + 255u) / 256 * 256, 92160u);
    Bytes disk1 = make_atr(720, 0x55);
    Bytes disk2 = make_atr(720, 0xAA);
    lay_two_disks(disk1, 64, disk2, story);
    write_file(dir.file("side1.atr"), disk1);
    write_file(dir.file("side2.atr"), disk2);

    RunResult r = run_pelfry({"side1.atr", "side2.atr", "out.z5"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(atari, 12, "261222", static_cast<std::int64_t>(story.size())));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z5")), story);

    // Given alone, disk 1 cannot hold the story: refused before the flag.
    r = run_pelfry({"side1.atr", "alone.z5"}, dir.path());
    EXPECT_EQ(r.out, type_line + release_line(12, "261222"));
    EXPECT_EQ(r.err, error_line("Disk image has bad format"));
    EXPECT_EQ(r.status, 1);

    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("out.z5")).find(long_story_opening_line()), std::string::npos);
}

TEST(Atari, Refusals)
{
    struct Case {
        const char* what;
        bool two_disks;
        std::size_t length;
        int images;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"split flag, one image", true, 4096, 1, type_line + story_lines(1, "261222", 4096),
         error_line("This game takes two disk images")},
        {"no split flag, two images", false, 4096, 2, type_line + story_lines(1, "261222", 4096),
         error_line("This game takes only one disk image")},
        {"three images", false, 4096, 3, type_line,
         error_line("Too many disk image files for an Atari game")},
        // Disk 1 gives one block, disk 2 cannot hold the rest.
        {"longer than disk 2", true, 92160 + 512, 2, type_line + story_lines(1, "261222", 92672),
         error_lines("Cannot read input file", {{"d1.atr", "the image ends before byte 92432"}})},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes story = story_of(1, c.length, 3, c.two_disks);
        if (c.length > 80000) {
            set_word(story, 4, 0);
            fix_checksum(story);
        }
        Bytes disk1 = make_atr(720, 0x55);
        Bytes disk2 = make_atr(720, 0xAA);
        if (c.length > 80000)
            lay_two_disks(disk1, 64, disk2, slice(story, 0, 256 + 92160));
        else
            put_atr_sectors(disk1, 64, story);
        std::vector<std::string> args;
        for (int i = 0; i < c.images; ++i) {
            std::string name = "d" + std::to_string(i) + ".atr";
            write_file(dir.file(name), i == 0 ? disk1 : disk2);
            args.push_back(name);
        }
        args.push_back("out");
        RunResult r = run_pelfry(args, dir.path());
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
    }
}

} // namespace
