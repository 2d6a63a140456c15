// The bundled sample story and real compiled stories through the generic
// extraction, played back by dfrotz where it is installed.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/transcript.h"

namespace {

const std::string sample = std::string(SAMPLES_DIR) + "/lantern.z3";

TEST(SampleStory, ExtractedFromBehindOtherDataAndPlayable)
{
    ScratchDir dir;
    Bytes story = load_story_file(sample);
    Bytes archive = pseudo_random_bytes(5000, 7);
    archive.insert(archive.end(), story.begin(), story.end());
    Bytes tail = pseudo_random_bytes(3000, 8);
    archive.insert(archive.end(), tail.begin(), tail.end());
    write_file(dir.file("archive.bin"), archive);

    RunResult r = run_pelfry({"archive.bin", "out.z3"}, dir.path());
    EXPECT_EQ(r.out, success_transcript("an unknown file format.", 3, "261222", 1430));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z3")), story);

    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("out.z3")).find("The Lantern Keeper\n"), std::string::npos);
}

TEST(SampleStory, CompiledLongStoryRoundTrip)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "long", 5, 150000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    Bytes file = Bytes(777, 0xE5);
    file.insert(file.end(), story.begin(), story.end());
    write_file(dir.file("disk.img"), file);

    RunResult r = run_pelfry({"disk.img", "out.z5"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.z5")), story);
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("out.z5")).find(long_story_opening_line()), std::string::npos);
}

} // namespace
