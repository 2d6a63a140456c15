// One-side Apple II sector images, the sector orders, and the dispatcher's
// refusals.
#include <gtest/gtest.h>

#include "apple2/apple2_helpers.h"
#include "extract/readers/readers.h"
#include "support/apple2_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {


// The writer's placement checked against known places of the three orders:
// track 3 sectors 0, 1, 2 and track 4 sector 0.
TEST(AppleDsk, WriterAndReaderAgreeOnTheSectorOrders)
{
    struct Case {
        const std::string* order;
        const char* const* reader_scheme;
        std::size_t at48, at49, at50, at64;
    };
    const Case cases[] = {
        {&order_physical, &scheme_physical, 12288, 12544, 12800, 16384},
        {&order_dos, &scheme_dos, 12288, 15616, 15104, 16384},
        {&order_prodos, &scheme_prodos, 12288, 15872, 15616, 16384},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*c.order, *c.reader_scheme);
        EXPECT_EQ(dsk_sector_offset(*c.order, 48), c.at48) << *c.order;
        EXPECT_EQ(dsk_sector_offset(*c.order, 49), c.at49) << *c.order;
        EXPECT_EQ(dsk_sector_offset(*c.order, 50), c.at50) << *c.order;
        EXPECT_EQ(dsk_sector_offset(*c.order, 64), c.at64) << *c.order;
        for (int n = 0; n < 600; ++n)
            EXPECT_EQ(static_cast<std::size_t>(interleave_offset(*c.reader_scheme, n)),
                      dsk_sector_offset(*c.order, n))
                << *c.order << " sector " << n;
    }
}

// The boot track's text decides the order; only the exact 18 bytes at their
// one place count.
TEST(AppleDsk, VersionTextChoosesTheOrder)
{
    Bytes story = make_story({.version = 3, .length = 9000});
    struct Case {
        const char* what;
        std::size_t text_at;  // 0: no text
        int spoil;            // index of a byte of the text to change, or -1
        const std::string* order;
    };
    const Case cases[] = {
        {"text in the boot track", version_e_place, -1, &order_physical},
        {"no text", 0, -1, &order_dos},
        {"text one byte later", version_e_place + 1, -1, &order_dos},
        {"last byte of the text differs", version_e_place, 17, &order_dos},
        {"first byte of the text differs", version_e_place, 0, &order_dos},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes image = dsk_image(story, 48, *c.order);
        if (c.text_at != 0) put_version_e(image, c.text_at);
        if (c.spoil >= 0) image[c.text_at + static_cast<std::size_t>(c.spoil)] ^= 0x20;
        write_file(dir.file("game.dsk"), image);
        RunResult r = run_pelfry({"game.dsk", "story.z3"}, dir.path());
        EXPECT_EQ(r.out, apple_line + interleave_line(*c.order) +
                             story_lines(1, "261222", 9000) + verdict_lines("good"))
            << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(read_file(dir.file("story.z3")), story) << c.what;
    }
}

// 512 sectors from track 3 to the disk's end: a story of exactly 131072
// bytes ends with the last sector; one of unknown length (taken as 262144)
// runs off the image after 131072 bytes.
TEST(AppleDsk, StoryUpToTheLastSectorAndBeyond)
{
    ScratchDir dir;
    Bytes full = make_story({.version = 5, .length = 131072});
    write_file(dir.file("full.dsk"), dsk_image(full, 48, order_dos));
    RunResult r = run_pelfry({"full.dsk", "full.z5"}, dir.path());
    EXPECT_EQ(r.out, apple_line + interleave_line("0DB97531ECA8642F") +
                         story_lines(1, "261222", 131072) + verdict_lines("good"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("full.z5")), full);

    Bytes unsized = make_story({.version = 5, .length = 131072, .header_length = false});
    write_file(dir.file("unsized.dsk"), dsk_image(unsized, 48, order_dos));
    r = run_pelfry({"unsized.dsk", "unsized.z5"}, dir.path());
    EXPECT_EQ(r.out, apple_line + interleave_line("0DB97531ECA8642F") +
                         story_lines(1, "261222", 262144, true));
    EXPECT_EQ(r.err, error_lines("Cannot read input file", {{"unsized.dsk", "the image ends before byte 143616"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("unsized.z5")), unsized);
}

TEST(AppleDsk, NoHeaderAtTrackThree)
{
    ScratchDir dir;
    // The story one track late is not looked for.
    write_file(dir.file("game.dsk"), dsk_image(make_story({}), 64, order_dos));
    RunResult r = run_pelfry({"game.dsk", "out"}, dir.path());
    EXPECT_EQ(r.out, apple_line + interleave_line("0DB97531ECA8642F"));
    EXPECT_EQ(r.err, error_line("Could not find story header"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("out")), Bytes{});
}

// The kinds are told apart by size alone; three messages carry their own
// newline, so an empty line follows them.
TEST(AppleDsk, DispatcherRefusals)
{
    Bytes dsk = dsk_image(make_story({}), 48, order_dos);
    Bytes nib = Bytes(apple_nib_size, 0xFF);
    struct Case {
        std::vector<int> kinds;  // 0 sector image, 1 nibble image
        std::string err;
    };
    const Case cases[] = {
        {{1}, error_line("The disk image should be in DSK format\n")},
        {{1, 1}, error_line("The first disk image should be in DSK format\n")},
        {{1, 0}, error_line("The first disk image should be in DSK format\n")},
        {{0, 0}, error_line("The second disk image must be in NIB format\n")},
        {{0, 1, 0}, error_line("Wrong number of disk images (try to omit the third image)")},
        {{0, 0, 0}, error_line("Wrong number of disk images (try to omit the third image)")},
        {{0, 0, 0, 1}, error_line("All disk images should be in DSK format")},
        {{0, 0, 0, 1, 0}, error_line("All disk images should be in DSK format")},
        {{1, 0, 0, 0, 0}, error_line("All disk images should be in DSK format")},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            std::string name = "side" + std::to_string(i) + (c.kinds[i] ? ".nib" : ".dsk");
            write_file(dir.file(name), c.kinds[i] ? nib : dsk);
            args.push_back(name);
        }
        args.push_back("out");
        RunResult r = run_pelfry(args, dir.path());
        EXPECT_EQ(r.out, apple_line) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(read_file(dir.file("out")), Bytes{}) << c.err;
    }
}

} // namespace
