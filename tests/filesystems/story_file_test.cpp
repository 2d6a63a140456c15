// The story's choice among a disk's files, and real compiled stories of
// versions 3, 5 and 8 through each file system.
#include <gtest/gtest.h>

#include "extract/filesystems/amigados.h"
#include "extract/filesystems/cbm_dos.h"
#include "extract/filesystems/fat12.h"
#include "filesystems/fs_support.h"
#include "support/amigados_writer.h"
#include "support/inform.h"
#include "support/story_builder.h"

namespace {

// Files laid one after another in a flat image, each one run (the last
// file may be cut to `cut` bytes of allocation).
struct Flat {
    Bytes image;
    std::vector<DiskFile> files;
    void add(const Bytes& data, std::int64_t allocated = -1)
    {
        DiskFile f;
        f.name = "F" + std::to_string(files.size());
        f.length = std::int64_t(data.size());
        const std::int32_t n = std::int32_t(allocated < 0 ? f.length : allocated);
        f.runs.push_back(FileRun{std::int64_t(image.size()), n});
        f.truncated = n < f.length;
        image.insert(image.end(), data.begin(), data.begin() + n);
        files.push_back(f);
    }
};

Bytes bad_checksum(Bytes story)
{
    story[100] ^= 0x55;
    return story;
}

Bytes early_story(std::size_t length)  // no length in the header
{
    StoryOptions o;
    o.length = length;
    o.header_length = false;
    return make_story(o);
}

struct ChoiceCase {
    const char* title;
    std::vector<int> kinds;  // 0 good story, 1 bad checksum, 2 not a story, 3 cut allocation, 4 early story
    int chosen;
    StoryChecksum checksum;
};

const ChoiceCase choice_cases[] = {
    {"one_good", {0}, 0, StoryChecksum::good},
    {"good_after_bad", {1, 0}, 1, StoryChecksum::good},
    {"bad_alone", {2, 1}, 1, StoryChecksum::bad},
    {"first_of_two_good", {0, 0}, 0, StoryChecksum::good},
    {"none", {2, 2}, -1, StoryChecksum::unknown},
    {"allocation_short_of_the_story", {3}, -1, StoryChecksum::unknown},
    {"early_story_has_the_files_length", {4}, 0, StoryChecksum::unknown},
    {"good_before_early", {4, 0}, 1, StoryChecksum::good},
    {"empty", {}, -1, StoryChecksum::unknown},
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, GoodChecksumThenScoreThenOrder)
{
    Flat flat;
    const Bytes story = test_story(3, 4096);
    for (int k : GetParam().kinds) {
        switch (k) {
        case 0: flat.add(story); break;
        case 1: flat.add(bad_checksum(story)); break;
        case 2: flat.add(pseudo_random_bytes(5000, 3)); break;
        case 3: flat.add(story, 4000); break;
        case 4: flat.add(early_story(2048)); break;
        }
    }
    const StoryChoice c = choose_story(flat.image.data(), flat.image.size(), flat.files);
    EXPECT_EQ(c.file, GetParam().chosen);
    if (c.file >= 0) {
        EXPECT_EQ(c.checksum, GetParam().checksum);
        EXPECT_EQ(c.length, GetParam().kinds[std::size_t(c.file)] == 4 ? 2048 : 4096);
        EXPECT_GE(c.score, 900);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Choice, testing::ValuesIn(choice_cases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Choice, RunsOutsideTheImageHoldNothing)
{
    Flat flat;
    flat.add(test_story(3, 4096));
    flat.files[0].runs.push_back(FileRun{1 << 30, 100});
    flat.files[0].runs[0].length -= 100;
    EXPECT_EQ(choose_story(flat.image.data(), flat.image.size(), flat.files).file, -1);
}

// --- compiled stories --------------------------------------------------------

class Compiled : public testing::TestWithParam<int> {};

TEST_P(Compiled, ComeOutOfEachFileSystem)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "game", GetParam(), 70000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);

    AmigaVolume ffs;
    ffs.flags = 1;
    const Bytes adf = make_amigados({{"Filler", pseudo_random_bytes(20000, 1), false},
                                     {"Note", pseudo_random_bytes(900, 2), false},
                                     {"Filler", {}, true},
                                     {"Story.Data", story, false}}, ffs);
    EXPECT_EQ(story_through(list_amigados, adf), story);

    if (!find_tool("mformat").empty()) {
        write_file(dir.file("story"), story);
        write_file(dir.file("filler"), pseudo_random_bytes(20000, 1));
        shell(dir, "export MTOOLS_SKIP_CHECK=1; mformat -i st.st -C -t 80 -h 2 -s 9 -a :: &&"
                   " mcopy -i st.st filler ::FILLER && mcopy -i st.st filler ::NOTE && mdel -i st.st ::FILLER &&"
                   " mcopy -i st.st story ::STORY.DAT");
        EXPECT_EQ(story_through(list_fat, read_file(dir.file("st.st"))), story);
    }
    if (!find_tool("cc1541").empty()) {
        shell(dir, find_tool("cc1541") + " -q -f story -w " + path + " disk.d81");
        EXPECT_EQ(story_through(list_cbm_dos, read_file(dir.file("disk.d81"))), story);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Compiled, testing::Values(3, 5, 8),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

} // namespace
