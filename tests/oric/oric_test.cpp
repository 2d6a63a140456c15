// End-to-end tests of pelfry's Oric reader, on converted sector images
// written straight from a story, and on track images through fluxmill.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/inform.h"
#include "support/mfm_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string oric = "Oric disk image.";
const std::string oric_line = input_line(oric);

constexpr std::size_t track_size = 18 * 256;
constexpr std::size_t side_size = 40 * track_size;

TEST(Oric, TwoImagesAreRefused)
{
    ScratchDir dir;
    Bytes image = oric_sector_image(make_story({}));
    write_file(dir.file("a.dsk"), image);
    write_file(dir.file("b.dsk"), image);
    RunResult r = run_pelfry({"a.dsk", "b.dsk", "out"}, dir.path());
    EXPECT_EQ(r.out, oric_line);
    EXPECT_EQ(r.err, error_line("Wrong number of disk images (try using just one image)"));
    EXPECT_EQ(r.status, 1);
}

TEST(Oric, UnconvertedTrackImageGetsTheHint)
{
    ScratchDir dir;
    write_file(dir.file("game.dsk"), oric_mfm_image(oric_sector_image(make_story({}))));
    RunResult r = run_pelfry({"game.dsk", "out"}, dir.path());
    EXPECT_EQ(r.out, oric_line);
    EXPECT_EQ(r.err, error_line("Try using Fluxmill on this one first, captain\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("out")), Bytes{});
}

// Only the one place is looked at: a story one sector off is not found.
TEST(Oric, NoHeaderWhereTheStoryBegins)
{
    const Bytes story = make_story({});
    struct Case {
        const char* what;
        std::size_t at;
    };
    const Case cases[] = {{"filler only", 0}, {"story at offset 0", 1}, {"story a sector later", 2}};
    for (const Case& c : cases) {
        Bytes image = oric_sector_image({});
        if (c.at == 1) std::copy(story.begin(), story.end(), image.begin());
        if (c.at == 2) std::copy(story.begin(), story.end(), image.begin() + 186880 + 256);
        ScratchDir dir;
        write_file(dir.file("game.dsk"), image);
        RunResult r = run_pelfry({"game.dsk", "out"}, dir.path());
        EXPECT_EQ(r.out, oric_line) << c.what;
        EXPECT_EQ(r.err, error_line("Header not found where I looked, where did you put it?\n")) << c.what;
        EXPECT_EQ(r.status, 1);
    }
}

// 100000 bytes: the 8 sectors of track 0 of side 1, full track pairs 1 to
// 10 (94208 bytes in all), then all of track 11 of side 0 and the first 1184
// bytes of track 11 of side 1.
TEST(Oric, StoryFollowsTheTrackPairs)
{
    const Bytes story = make_story({.version = 3, .release = 7, .length = 100000});
    const Bytes image = oric_sector_image(story);
    ASSERT_EQ(image.size(), 368640u);
    // The layout, checked at its seams.
    EXPECT_TRUE(std::equal(story.begin(), story.begin() + 2048, image.begin() + 186880));
    EXPECT_TRUE(std::equal(story.begin() + 2048, story.begin() + 2048 + track_size,
                           image.begin() + track_size));
    EXPECT_EQ(image[side_size + 11 * track_size + 1183], story.back());
    EXPECT_EQ(8 * 256 + 10 * 2 * track_size, 94208u);

    ScratchDir dir;
    write_file(dir.file("game.dsk"), image);
    RunResult r = run_pelfry({"game.dsk", "story.z3"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(oric, 7, "261222", 100000));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z3")), story);
}

TEST(Oric, StoryWithoutLengthTakesTheVersionCap)
{
    const Bytes story = make_story({.version = 3, .release = 88, .length = 131072, .header_length = false});
    ScratchDir dir;
    write_file(dir.file("game.dsk"), oric_sector_image(story));
    RunResult r = run_pelfry({"game.dsk", "story.z3"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(oric, 88, "261222", 131072, "unknown"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z3")), story);
}

// A version 8 story longer than the 1412 sectors the disk offers from the
// header on: there is no track pair 40, and the run ends after the last
// sector the disk offers rather than copying track 0 of the second half (at
// 40 x 4608) into the story.
TEST(Oric, StoryLongerThanTheDisk)
{
    const Bytes story = make_story({.version = 8, .length = 400000});
    const Bytes image = oric_sector_image(story);
    ScratchDir dir;
    write_file(dir.file("game.dsk"), image);
    RunResult r = run_pelfry({"game.dsk", "story.z8"}, dir.path());
    EXPECT_EQ(r.err, error_lines("Cannot read input file", {{"game.dsk", "the story runs on past the last track"}}));
    EXPECT_EQ(r.status, 1);
    const Bytes written = read_file(dir.file("story.z8"));
    const std::size_t offered = 1412 * 256;
    ASSERT_EQ(written.size(), offered);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), story.begin()));
}

// What users do: a real story on an Oric disk recorded as an MFM track image,
// converted by fluxmill, extracted by pelfry, played by dfrotz.
TEST(Oric, RealStoryThroughFluxmillAndPelfry)
{
    for (int version : {3, 5}) {
        ScratchDir dir;
        std::string path = compile_long_story(dir, "long", version, 100000);
        if (path.empty()) GTEST_SKIP() << inform_missing_message();
        const Bytes story = load_story_file(path);
        write_file(dir.file("game.mfm"), oric_mfm_image(oric_sector_image(story)));

        RunResult conv = run_fluxmill({"game.mfm", "game.dsk"}, dir.path());
        EXPECT_EQ(conv.status, 0) << conv.out;
        EXPECT_EQ(conv.out.substr(0, 41), "Opened game.mfm for input\nID okay, 02 28\n");
        EXPECT_EQ(conv.out.substr(conv.out.size() - 4), "EOF\n");
        ASSERT_EQ(read_file(dir.file("game.dsk")).size(), 368640u);

        const std::string out = "story.z" + std::to_string(version);
        RunResult r = run_pelfry({"game.dsk", out}, dir.path());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, success_transcript(oric, 12, "261222", static_cast<std::int64_t>(story.size())));
        EXPECT_EQ(read_file(dir.file(out)), story) << "version " << version;

        if (!dfrotz_path().empty()) {
            EXPECT_NE(play_story(dir.file(out)).find(long_story_opening_line()), std::string::npos);
        }
    }
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
}

} // namespace
