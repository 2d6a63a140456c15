// Real stories, compiled by inform6 at test time, through each Apple II
// layout and played back by dfrotz where it is installed.  The bundled
// sample keeps the one-side case running where inform6 is missing.
#include <gtest/gtest.h>

#include "apple2/apple2_helpers.h"
#include "support/apple2_writer.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/transcript.h"

namespace {

constexpr std::size_t side1_bytes = 394 * 256;

TEST(AppleRealStory, BundledSampleFromOneSide)
{
    ScratchDir dir;
    Bytes story = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    write_file(dir.file("lantern.dsk"), dsk_image(story, 48, order_dos));
    RunResult r = run_pelfry({"lantern.dsk", "lantern.z3"}, dir.path());
    EXPECT_EQ(r.out, apple_line + interleave_line("0DB97531ECA8642F") +
                         story_lines_of(story, static_cast<std::int64_t>(story.size())) + verdict_lines("good"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("lantern.z3")), story);
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("lantern.z3")).find("The Lantern Keeper\n"), std::string::npos);
}

TEST(AppleRealStory, VersionThreeOnOneSide)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "tide", 3, 40000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    ASSERT_LE(story.size(), 131072u);
    Bytes image = dsk_image(story, 48, order_physical);
    put_version_e(image);
    write_file(dir.file("tide.dsk"), image);
    RunResult r = run_pelfry({"tide.dsk", "out.z3"}, dir.path());
    EXPECT_EQ(r.out, apple_line + interleave_line("0123456789ABCDEF") +
                         story_lines_of(story, static_cast<std::int64_t>(story.size())) + verdict_lines("good"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.z3")), story);
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("out.z3")).find(long_story_opening_line()), std::string::npos);
}

// A version-5 story too long for side 1 alone: its rest is on the nibble
// side; the same story over four ProDOS sides.
TEST(AppleRealStory, VersionFiveOverTwoSidesAndOverFour)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "tide", 5, 130000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    ASSERT_GT(story.size(), side1_bytes);

    Bytes s1(story.begin(), story.begin() + side1_bytes);
    Bytes s2(story.begin() + side1_bytes, story.end());
    write_images(dir, {dsk_image(s1, 64, order_dos), nib_image(s2)}, {"tide1.dsk", "tide2.nib"});
    RunResult r = run_pelfry({"tide1.dsk", "tide2.nib", "two.z5"}, dir.path());
    EXPECT_EQ(r.out, apple_line + story_lines_of(story, static_cast<std::int64_t>(story.size())) + verdict_lines("good"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("two.z5")), story);

    MultiSideGame game = write_multi_side_game(story, {.game = "ZORK0"});
    write_images(dir, game.images, {"z1.dsk", "z2.dsk", "z3.dsk", "z4.dsk"});
    r = run_pelfry({"z1.dsk", "z2.dsk", "z3.dsk", "z4.dsk", "four.z5"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("four.z5")), story);

    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("two.z5")).find(long_story_opening_line()), std::string::npos);
    EXPECT_NE(play_story(dir.file("four.z5")).find(long_story_opening_line()), std::string::npos);
}

} // namespace
