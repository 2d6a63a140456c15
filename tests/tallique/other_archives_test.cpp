// tallique -l on the archives other than zip that collections come in (7z,
// LHA, tar plain and compressed, a bzip2 or xz stream), made by the real
// tools where they are installed: their story members are rows as a zip's
// are, an archive of disk images is one "disk image" row, as pelfry reads
// them through the same archive reader.
#include <gtest/gtest.h>

#include <string>

#include "archives/archive.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/zip_fixtures.h"

namespace {

struct OtherArchiveCase {
    const char* name;
    const char* tool;     // must be installed
    const char* package;  // Debian package that has it
    const char* script;   // run in the work folder: makes ARCHIVE from its files
    const char* archive;
    // The rows after the header: {S3} and {S5} stand for the plain rows of
    // story.z3 and tales.z5 from their member column on, {SIZE} for the
    // archive's length.
    const char* rows;
    int status;
};

void PrintTo(const OtherArchiveCase& c, std::ostream* os) { *os << c.name; }

const OtherArchiveCase other_cases[] = {
    {"SevenZipStory", "7z", "p7zip-full", "7z a -bd g.7z story.z3 notes.txt > /dev/null", "g.7z",
     "g.7z\tstory.z3\t{S3}\n", 0},
    {"SevenZipTwoStories", "7z", "p7zip-full", "7z a -bd g.7z story.z3 tales.z5 > /dev/null", "g.7z",
     "g.7z\tstory.z3\t{S3}\ng.7z\ttales.z5\t{S5}\n", 0},
    {"SevenZipImages", "7z", "p7zip-full", "7z a -bd g.7z 'Game (Disk 1).d64' 'Game (Disk 2).d64' > /dev/null",
     "g.7z", "g.7z\t-\t-\t-\t-\t-\t{SIZE}\tdisk image\t-\t-\t-\n", 0},
    {"LhaStory", "jlha", "jlha-utils", "jlha c g.lzh story.z3 > /dev/null 2>&1", "g.lzh",
     "g.lzh\tstory.z3\t{S3}\n", 0},
    {"TarStoryAndNote", "tar", "tar", "tar cf g.tar notes.txt story.z3", "g.tar", "g.tar\tstory.z3\t{S3}\n", 0},
    {"TarGzStory", "tar", "tar", "tar czf g.tar.gz story.z3", "g.tar.gz", "g.tar.gz\tstory.z3\t{S3}\n", 0},
    {"TarXzImage", "xz", "xz-utils", "tar cJf g.tar.xz 'Game (Disk 1).d64'", "g.tar.xz",
     "g.tar.xz\t-\t-\t-\t-\t-\t{SIZE}\tdisk image\t-\t-\t-\n", 0},
    {"Bzip2Story", "bzip2", "bzip2", "bzip2 -k story.z3", "story.z3.bz2", "story.z3.bz2\tstory.z3\t{S3}\n", 0},
    {"XzImage", "xz", "xz-utils", "cp 'Game (Disk 1).d64' g.d64 && xz g.d64", "g.d64.xz",
     "g.d64.xz\t-\t-\t-\t-\t-\t{SIZE}\tdisk image\t-\t-\t-\n", 0},
    // A member too short for a story header stands for its archive, as in
    // a zip: the archive did not load.
    {"SevenZipNoteOnly", "7z", "p7zip-full", "printf 'hi\\n' > n.txt && 7z a -bd g.7z n.txt > /dev/null", "g.7z",
     "g.7z\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n", 1},
};

class OtherArchive : public ::testing::TestWithParam<OtherArchiveCase> {};

// The plain row of a story file from its member column on, without its
// "file\t-\t" start.
std::string plain_row_tail(const std::string& folder, const std::string& file)
{
    const RunResult r = run_tallique({"-l", file}, folder);
    const std::size_t line = r.out.find('\n');
    const std::string row = r.out.substr(line + 1);
    return row.substr(file.size() + 3, row.size() - file.size() - 4);
}

void replace_all(std::string& s, const std::string& from, const std::string& to)
{
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

TEST_P(OtherArchive, ListsWhatPelfrySeesInIt)
{
    const OtherArchiveCase& c = GetParam();
    if (!libarchive_built) GTEST_SKIP() << "built without libarchive: these archives are plain files";
    if (find_tool(c.tool).empty())
        GTEST_SKIP() << c.tool << " not installed (package " << c.package << "): skipped";
    ScratchDir dir;
    write_file(dir.file("story.z3"), make_story({}));
    StoryOptions five;
    five.version = 5;
    five.release = 7;
    five.serial = "870911";
    five.length = 8192;
    write_file(dir.file("tales.z5"), make_story(five));
    std::string text;
    for (int i = 0; i < 40; ++i) text += "not the story, just a note\n";
    write_text(dir.file("notes.txt"), text);
    write_file(dir.file("Game (Disk 1).d64"), Bytes(174848, 0));
    write_file(dir.file("Game (Disk 2).d64"), Bytes(174848, 1));
    ASSERT_TRUE(run_shell(c.script, dir.path())) << c.script;

    std::string rows = c.rows;
    replace_all(rows, "{S3}", plain_row_tail(dir.path(), "story.z3"));
    replace_all(rows, "{S5}", plain_row_tail(dir.path(), "tales.z5"));
    replace_all(rows, "{SIZE}", std::to_string(read_file(dir.file(c.archive)).size()));

    const RunResult r = run_tallique({"-l", c.archive}, dir.path());
    EXPECT_EQ(r.out, "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n" + rows);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Tools, OtherArchive, ::testing::ValuesIn(other_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The JSON form and the iFiction title of a story member of a 7z: the
// member's name without its extension, as for a zip's.
TEST(OtherArchiveForms, JsonAndIfictionNameTheMember)
{
    if (!libarchive_built) GTEST_SKIP() << "built without libarchive: these archives are plain files";
    if (find_tool("7z").empty()) GTEST_SKIP() << "7z not installed (package p7zip-full): skipped";
    ScratchDir dir;
    write_file(dir.file("story.z3"), make_story({}));
    ASSERT_TRUE(run_shell("7z a -bd g.7z story.z3 > /dev/null", dir.path()));
    const RunResult json = run_tallique({"-l", "--json", "g.7z"}, dir.path());
    std::string expected = run_tallique({"-l", "--json", "story.z3"}, dir.path()).out;
    replace_all(expected, "{\"file\": \"story.z3\", \"member\": null,", "{\"file\": \"g.7z\", \"member\": \"story.z3\",");
    EXPECT_NE(expected.find("\"member\": \"story.z3\""), std::string::npos) << expected;
    EXPECT_EQ(json.out, expected);
    EXPECT_EQ(json.status, 0);
    const RunResult ifiction = run_tallique({"-l", "--ifiction", "g.7z"}, dir.path());
    EXPECT_NE(ifiction.out.find("<title>story</title>"), std::string::npos) << ifiction.out;
    EXPECT_EQ(ifiction.status, 0);
}

// Without -l, a 7z is checked as the plain file it is, as before: only the
// catalogue looks inside archives other than zip.
TEST(OtherArchiveForms, TheCheckingFormIsUnchanged)
{
    if (find_tool("7z").empty()) GTEST_SKIP() << "7z not installed (package p7zip-full): skipped";
    ScratchDir dir;
    write_file(dir.file("story.z3"), make_story({}));
    ASSERT_TRUE(run_shell("7z a -bd g.7z story.z3 > /dev/null", dir.path()));
    const RunResult r = run_tallique({"-i", "g.7z"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Version 55 not allowed\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
