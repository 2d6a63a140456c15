// The sets of a tree walked a folder at a time come in the order of their
// first image among all the files met, where a folder below stands between
// a group's disks; inputs that meet in one folder (a folder and a file of
// it given beside it) are grouped together, as one list of files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "support/apple2_writer.h"
#include "support/collection_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"

namespace {

Bytes apple_game(int release)
{
    StoryOptions o;
    o.release = release;
    o.length = 4096;
    o.seed = static_cast<std::uint32_t>(release);
    return dsk_image(make_story(o), 48, order_dos);
}

// The set and images columns of each row.
std::vector<std::string> sets_of(const std::string& rows)
{
    std::vector<std::string> out;
    std::istringstream in(rows);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const std::size_t second = line.find('\t', line.find('\t') + 1);
        out.push_back(line.substr(0, second));
    }
    return out;
}

class Tree : public ::testing::Test {
protected:
    ScratchDir d;
    void SetUp() override
    {
        for (const char* f : {"shelf", "shelf/Alpha Disk 1x", "shelf/bravo-x"}) mkdir(d.file(f).c_str(), 0777);
        // Byte order: "Alpha Disk 1.d64", the folder "Alpha Disk 1x", "Alpha
        // Disk 2.d64"; "bravo 2.d64", the folder "bravo-x", "bravo_1.d64".
        const std::vector<Bytes> alpha = two_disk_game(20, 20), bravo = two_disk_game(30, 30);
        write_file(d.file("shelf/Alpha Disk 1.d64"), alpha[0]);
        write_file(d.file("shelf/Alpha Disk 2.d64"), alpha[1]);
        write_file(d.file("shelf/Alpha Disk 1x/inner.dsk"), apple_game(40));
        write_file(d.file("shelf/bravo 2.d64"), bravo[1]);
        write_file(d.file("shelf/bravo_1.d64"), bravo[0]);
        write_file(d.file("shelf/bravo-x/inner.dsk"), apple_game(41));
        write_file(d.file("shelf/zeta.dsk"), apple_game(42));
    }
};

TEST_F(Tree, SetsInTheOrderOfTheirFirstImageAroundTheFoldersBelow)
{
    const RunResult r = run_pelfry({"-l", "-r", "shelf"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sets_of(r.out), (std::vector<std::string>{
                                  "shelf/Alpha\tshelf/Alpha Disk 1.d64 + shelf/Alpha Disk 2.d64",
                                  "shelf/Alpha Disk 1x/inner.dsk\tshelf/Alpha Disk 1x/inner.dsk",
                                  "shelf/bravo-x/inner.dsk\tshelf/bravo-x/inner.dsk",
                                  "shelf/bravo\tshelf/bravo_1.d64 + shelf/bravo 2.d64",
                                  "shelf/zeta.dsk\tshelf/zeta.dsk",
                              }));
    // The same for any number of threads.
    const RunResult six = run_pelfry({"--all", "-j", "6", "-r", "-o", "out6", "shelf"}, d.path());
    const RunResult one = run_pelfry({"--all", "-j", "1", "-r", "-o", "out1", "shelf"}, d.path());
    EXPECT_EQ(six.out, one.out);
    EXPECT_EQ(sets_of(one.out), sets_of(r.out));
}

// A disk given beside the walk of its folder is one more copy of that disk
// there: two copies of disk 2, so the game's disks are sets of their own.
TEST_F(Tree, InputsThatMeetInOneFolderAreGroupedTogether)
{
    const RunResult r = run_pelfry({"-l", "shelf", "shelf/Alpha Disk 2.d64"}, d.path());
    EXPECT_EQ(sets_of(r.out), (std::vector<std::string>{
                                  "shelf/Alpha Disk 1.d64\tshelf/Alpha Disk 1.d64",
                                  "shelf/Alpha Disk 2.d64\tshelf/Alpha Disk 2.d64",
                                  "shelf/bravo\tshelf/bravo_1.d64 + shelf/bravo 2.d64",
                                  "shelf/zeta.dsk\tshelf/zeta.dsk",
                                  "shelf/Alpha Disk 2.d64\tshelf/Alpha Disk 2.d64",
                              }));
    // The disks given alone, in any order, are the game.
    const RunResult given = run_pelfry({"-l", "shelf/Alpha Disk 2.d64", "shelf/zeta.dsk", "shelf/Alpha Disk 1.d64"},
                                       d.path());
    EXPECT_EQ(sets_of(given.out), (std::vector<std::string>{
                                      "shelf/zeta.dsk\tshelf/zeta.dsk",
                                      "shelf/Alpha\tshelf/Alpha Disk 1.d64 + shelf/Alpha Disk 2.d64",
                                  }));
}

} // namespace
