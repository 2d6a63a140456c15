// The run's plan and its records of stories kept outside memory: the rows
// and files are the same when no temporary file can be made (all of it held
// in memory then), over a plan of several pieces, with the same story met
// many times, names taken twice and a damaged copy of a release named good.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"

namespace {

Bytes small_story(std::uint32_t seed, int release = 1)
{
    StoryOptions o;
    o.release = release;
    o.length = 1024;
    o.seed = seed;
    return make_story(o);
}

class ShelfOfCopies : public ::testing::Test {
protected:
    ScratchDir d;
    void SetUp() override
    {
        mkdir(d.file("shelf").c_str(), 0777);
        // One story in 3,000 links to one disk: a plan of some 80 KB, the
        // records read back for every copy.
        write_file(d.file("shelf/copy0000x.dsk"), apple(small_story(1)));
        for (int i = 1; i < 3000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "shelf/copy%04dx.dsk", i);
            ASSERT_EQ(link(d.file("shelf/copy0000x.dsk").c_str(), d.file(name).c_str()), 0);
        }
        // Two stories of one name and release: "game r1-261222.z3" and
        // "game r1-261222 (2).z3".
        write_file(d.file("shelf/game.do"), apple(small_story(2)));
        write_file(d.file("shelf/game.dsk"), apple(small_story(3)));
        // A good copy of a release, then a damaged one of it: not named.
        const Bytes good = small_story(4, 7);
        write_file(d.file("shelf/lamp.do"), apple(good));
        Bytes damaged = good;
        damaged[900] ^= 0x55;
        write_file(d.file("shelf/lamp.dsk"), apple(damaged));
    }
    static Bytes apple(const Bytes& story) { return dsk_image(story, 48, order_dos); }
    RunResult run(const std::vector<std::string>& args, bool temporaries)
    {
        std::vector<std::string> with = {temporaries ? "TMPDIR=" + d.path() : "TMPDIR=" + d.file("none"),
                                         PELFRY_BIN};
        with.insert(with.end(), args.begin(), args.end());
        return run_program("/usr/bin/env", with, d.path());
    }
};

TEST_F(ShelfOfCopies, TheSameRowsWithAndWithoutTemporaryFiles)
{
    const RunResult listed = run({"-l", "shelf"}, true);
    EXPECT_EQ(listed.status, 1);  // the damaged copies
    EXPECT_EQ(listed.err, "3004 sets read, 5 stories found, 2999 duplicates, 0 no story, 1 damaged, 0 errors\n");
    EXPECT_NE(listed.out.find("\tgame r1-261222.z3\t"), std::string::npos);
    EXPECT_NE(listed.out.find("\tgame r1-261222 (2).z3\t"), std::string::npos);
    EXPECT_EQ(listed.out.find("lamp r7-261222 (damaged)"), std::string::npos);
    const RunResult in_memory = run({"-l", "shelf"}, false);
    EXPECT_EQ(in_memory.out, listed.out);
    EXPECT_EQ(in_memory.err, listed.err);
    EXPECT_EQ(in_memory.status, listed.status);

    const RunResult written = run({"--all", "-j", "4", "-o", "out1", "shelf"}, true);
    const RunResult written_in_memory = run({"--all", "-j", "4", "-o", "out2", "shelf"}, false);
    EXPECT_EQ(written.out, written_in_memory.out);
    EXPECT_EQ(written.err, written_in_memory.err);
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(list_dir(d.file("out1")), list_dir(d.file("out2")));
    EXPECT_EQ(list_dir(d.file("out1")),
              (std::vector<std::string>{"catalogue.tsv", "copy0000x r1-261222.z3", "game r1-261222 (2).z3",
                                        "game r1-261222.z3", "lamp r7-261222.z3"}));
}

} // namespace
