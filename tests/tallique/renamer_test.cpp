// tallique end to end on plain story files: the command line, the checks and
// their messages, the new names and the rename that never replaces a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

Bytes story(int version = 3, std::size_t length = 4096)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    o.release = 15;
    o.serial = "820308";
    return make_story(o);
}

void expect_run(const RunResult& r, const std::string& err, int status, const std::string& what)
{
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, err) << what;
    EXPECT_EQ(r.status, status) << what;
}

TEST(TalliqueCommandLine, FormsAndTheirMessages)
{
    ScratchDir dir;
    Bytes s = story();
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
        std::vector<std::string> files_after;
    };
    std::vector<Case> cases = {
        {{}, "Give a file on the command-line\ntallique [file]\n\n", 1, {"game.dat"}},
        {{"-x", "game.dat"}, "Illegal option -x", 1, {"game.dat"}},
        {{"game.dat", "-x"}, "Illegal option -x", 1, {"game.dat"}},
        {{"-i", "game.dat"}, "", 0, {"game.dat"}},
        {{"-ix", "game.dat"}, "", 0, {"game.dat"}},
        {{"game.dat", "-i"}, "", 0, {"game.dat"}},
        // Several files: each as alone, every line naming its file.
        {{"-i", "game.dat", "more", "args"},
         "more: Error opening more\n" + file_reason_line("more", "No such file or directory") + "args: Error opening args\n" +
             file_reason_line("args", "No such file or directory"),
         1, {"game.dat"}},
        {{"game.dat", "game.dat"}, "game.dat: Error opening game.dat\n" + file_reason_line("game.dat", "No such file or directory"), 1,
         {"game.z3"}},
        // "--" ends the options; without a file after the options, the usage.
        {{"--", "-i"}, "Error opening -i\n" + file_reason_line("-i", "No such file or directory"), 1, {"game.dat"}},
        {{"-i", "--", "game.dat"}, "", 0, {"game.dat"}},
        {{"-i", "--"}, "Give a file on the command-line\ntallique [file]\n\n", 1, {"game.dat"}},
        {{"--json", "game.dat"}, "Illegal option --json", 1, {"game.dat"}},
        // Alone, the option is a file name like any other.
        {{"-i"}, "Error opening -i\n" + file_reason_line("-i", "No such file or directory"), 1, {"game.dat"}},
        {{"game.dat"}, "", 0, {"game.z3"}},
    };
    for (const Case& c : cases) {
        for (const std::string& f : list_dir(dir.path())) unlink(dir.file(f).c_str());
        write_file(dir.file("game.dat"), s);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        expect_run(run_tallique(c.args, dir.path()), c.err, c.status, what);
        EXPECT_EQ(list_dir(dir.path()), c.files_after) << what;
        EXPECT_EQ(read_file(dir.file(c.files_after[0])), s) << what;
    }
}

// --help and --version answer on standard output; alone or among others.
TEST(TalliqueCommandLine, HelpAndVersion)
{
    ScratchDir dir;
    RunResult help = run_tallique({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("tallique [-i] [-r] file...\n"
                             "tallique -l [-r] [--json | --csv | --ifiction] file-or-folder...\n",
                             0),
              0u)
        << help.out;
    for (const char* option : {"-i ", "-l ", "-r ", "--json ", "--csv ", "--ifiction ", "--help ",
                               "--version ", "-- "})
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option;
    RunResult again = run_tallique({"-i", "--help", "missing.dat"}, dir.path());
    EXPECT_EQ(again.out, help.out);
    EXPECT_EQ(again.status, 0);
    expect_run(run_tallique({"--", "--help"}, dir.path()),
               "Error opening --help\n" + file_reason_line("--help", "No such file or directory"), 1, "--");

    RunResult version = run_tallique({"--version"}, dir.path());
    EXPECT_EQ(version.out, "tallique " SUITE_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(TalliqueNames, PlainStoryGetsTheVersionAsExtension)
{
    struct Case {
        std::string folder, name;
        int version;
        std::string renamed;
    };
    std::vector<Case> cases = {
        {"", "story.dat", 3, "story.z3"},
        {"", "a.b.dat", 3, "a.b.z3"},
        {"", "story", 5, "story.z5"},
        {"", "story.z5", 8, "story.z8"},
        {"", ".hidden", 4, ".z4"},
        // The dot of a folder's name is not the file's extension.
        {"old.games", "story", 3, "story.z3"},
        {"old.games", "story.dat", 6, "story.z6"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string folder = dir.path();
        std::string arg = c.name;
        if (!c.folder.empty()) {
            folder = dir.file(c.folder);
            mkdir(folder.c_str(), 0777);
            arg = c.folder + "/" + c.name;
        }
        Bytes s = story(c.version, 8192);
        write_file(folder + "/" + c.name, s);
        expect_run(run_tallique({arg}, dir.path()), "", 0, arg);
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{c.renamed}) << arg;
        EXPECT_EQ(read_file(folder + "/" + c.renamed), s) << arg;
    }
}

TEST(TalliqueChecks, MessagesAndWhetherTheFileIsRenamed)
{
    struct Case {
        std::string what;
        Bytes file;
        std::string err;
        bool renamed;
    };
    Bytes good = story(3, 4096);
    Bytes padded = good;
    padded.resize(4608, 0);  // to a sector boundary: the zeros do not change the sum
    Bytes truncated(good.begin(), good.begin() + 3000);
    Bytes no_length = good;
    set_word(no_length, 0x1A, 0);
    Bytes bad_sum = good;
    set_word(bad_sum, 0x1C, static_cast<std::uint16_t>(get_word(good, 0x1C) ^ 0x1111));
    Bytes v5 = story(5, 0x3FFFC);  // file_length 0xFFFF, the longest a header can give
    Bytes header_only(64, 0);
    header_only[0] = 3;
    Bytes thirty(30, 0);
    thirty[0] = 2;
    auto version = [&](int v) {
        Bytes b = good;
        b[0] = static_cast<std::uint8_t>(v);
        return b;
    };

    char check_line[80];
    std::snprintf(check_line, sizeof check_line, "Check %4X incorrect, should be %5X\n",
                  story_checksum_of(good, 3000), get_word(good, 0x1C));
    char bad_line[80];
    std::snprintf(bad_line, sizeof bad_line, "Check %4X incorrect, should be %5X\n",
                  get_word(good, 0x1C), get_word(bad_sum, 0x1C));

    std::vector<Case> cases = {
        {"sound", good, "", true},
        {"no length in the header: summed over the file", no_length, "", true},
        {"padded", padded, "Size  1200 incorrect, should be  1000\n", true},
        {"truncated", truncated,
         std::string("Size   BB8 incorrect, should be  1000\n") + check_line, false},
        {"wrong checksum", bad_sum, bad_line, false},
        {"version 5 of 256 KiB", v5, "", true},
        {"header only, sum 0", header_only, "", true},
        {"30 bytes, the least that holds the fields read", thirty, "", true},
        {"version 0", version(0), "Version 0 not allowed\n", false},
        {"version 9", version(9), "Version 9 not allowed\n", false},
        {"version 255", version(255), "Version 255 not allowed\n", false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("s.dat"), c.file);
        expect_run(run_tallique({"s.dat"}, dir.path()), c.err, 0, c.what);
        std::string name = c.renamed ? "s.z" + std::to_string(c.file[0]) : "s.dat";
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name}) << c.what;
        EXPECT_EQ(read_file(dir.file(name)), c.file) << c.what;
        // -i reports the same and never renames.
        if (c.renamed) {
            expect_run(run_tallique({"-i", name}, dir.path()), c.err, 0, c.what + " -i");
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name}) << c.what;
        }
    }
}

TEST(TalliqueLoad, FailedLoadsSayErrorOpening)
{
    ScratchDir dir;
    write_file(dir.file("empty.dat"), {});
    write_file(dir.file("short.dat"), Bytes(29, 3));
    write_file(dir.file("one.dat"), Bytes(1, 'P'));
    mkdir(dir.file("folder.dat").c_str(), 0777);
    const std::pair<std::string, std::string> cases[] = {
        {"missing.dat", "No such file or directory"},
        {"empty.dat", "is empty"},
        {"short.dat", "is shorter than a story header (30 bytes)"},
        {"one.dat", "is shorter than a story header (30 bytes)"},
        {"folder.dat", "is a folder (use -r)"},
    };
    for (const auto& [name, reason] : cases) {
        expect_run(run_tallique({name}, dir.path()),
                   "Error opening " + name + "\n" + file_reason_line(name, reason), 1, name);
    }
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"empty.dat", "folder.dat",
                                                               "one.dat", "short.dat"}));
    EXPECT_FALSE(file_exists(dir.file("ziperr.txt")));
}

// A device has no length to take; a file of 4 GiB or more does not fit the
// 32-bit sizes.  Neither is read.
TEST(TalliqueLoad, NoLengthOrTooLongSaysErrorOpening)
{
    ScratchDir dir;
    expect_run(run_tallique({"/dev/null"}, dir.path()), "Error opening /dev/null\n" + file_reason_line("/dev/null", "not a regular file"), 1, "device");

    write_file(dir.file("huge.dat"), story());
    if (truncate(dir.file("huge.dat").c_str(), 0x100000000LL) != 0)
        GTEST_SKIP() << "no sparse files here";
    expect_run(run_tallique({"huge.dat"}, dir.path()), "Error opening huge.dat\n" + file_reason_line("huge.dat", "is 4 GiB or larger"), 1, "4 GiB");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"huge.dat"});
}

TEST(TalliqueRename, NeverReplacesAnotherFile)
{
    const std::string taken_error =
        "Cannot rename game.dat to game.z3\n" + file_reason_line("game.z3", "exists already");
    ScratchDir dir;
    Bytes s = story();
    Bytes other = pseudo_random_bytes(100, 9);
    write_file(dir.file("game.dat"), s);
    write_file(dir.file("game.z3"), other);
    expect_run(run_tallique({"game.dat"}, dir.path()), taken_error, 1,
               "taken");
    EXPECT_EQ(read_file(dir.file("game.dat")), s);
    EXPECT_EQ(read_file(dir.file("game.z3")), other);

    // A folder, or a dangling symbolic link, holds the name as well.
    unlink(dir.file("game.z3").c_str());
    ASSERT_EQ(symlink("nowhere", dir.file("game.z3").c_str()), 0);
    expect_run(run_tallique({"game.dat"}, dir.path()), taken_error, 1,
               "link");
    // Even a link that points at the story itself.
    unlink(dir.file("game.z3").c_str());
    ASSERT_EQ(symlink("game.dat", dir.file("game.z3").c_str()), 0);
    expect_run(run_tallique({"game.dat"}, dir.path()), taken_error, 1,
               "link to itself");
    unlink(dir.file("game.z3").c_str());
    mkdir(dir.file("game.z3").c_str(), 0777);
    expect_run(run_tallique({"game.dat"}, dir.path()), taken_error, 1,
               "folder");
    EXPECT_EQ(read_file(dir.file("game.dat")), s);
}

// A name the file system refuses (longer than its 255 bytes) is a failed
// rename like any other.
TEST(TalliqueRename, RefusedBySystemIsReported)
{
    ScratchDir dir;
    std::string name(254, 'n');
    Bytes s = story();
    write_file(dir.file(name), s);
    expect_run(run_tallique({name}, dir.path()),
               "Cannot rename " + name + " to " + name + ".z3\n" +
                   file_reason_line(name + ".z3", "File name too long"),
               1, "long name");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name});
}

TEST(TalliqueRename, RefusedInAReadOnlyFolder)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not bind";
    ScratchDir dir;
    std::string folder = dir.file("ro");
    mkdir(folder.c_str(), 0777);
    Bytes s = story();
    write_file(folder + "/game.dat", s);
    chmod(folder.c_str(), 0555);
    expect_run(run_tallique({"ro/game.dat"}, dir.path()),
               "Cannot rename ro/game.dat to ro/game.z3\n" + file_reason_line("ro/game.z3", "Permission denied"), 1,
               "read-only folder");
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(read_file(folder + "/game.dat"), s);
}

TEST(TalliqueRename, AgainOnARenamedFileStaysQuiet)
{
    ScratchDir dir;
    Bytes s = story();
    write_file(dir.file("game.dat"), s);
    expect_run(run_tallique({"game.dat"}, dir.path()), "", 0, "first");
    for (int i = 0; i < 2; ++i) expect_run(run_tallique({"game.z3"}, dir.path()), "", 0, "again");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"game.z3"});
    EXPECT_EQ(read_file(dir.file("game.z3")), s);

    // A second name of the same file (a hard link) is the same file too.
    ASSERT_EQ(link(dir.file("game.z3").c_str(), dir.file("game.dat").c_str()), 0);
    expect_run(run_tallique({"game.dat"}, dir.path()), "", 0, "hard link");
    EXPECT_EQ(read_file(dir.file("game.z3")), s);
}

// The bundled sample as inform6 wrote it: padded to 512 bytes behind the
// story, so the size line comes first, and the story is renamed.
TEST(TalliqueSample, BundledStoryIsCheckedAndRenamed)
{
    ScratchDir dir;
    write_file(dir.file("lantern.dat"), read_file(std::string(SAMPLES_DIR) + "/lantern.z3"));
    expect_run(run_tallique({"lantern.dat"}, dir.path()),
               "Size   600 incorrect, should be   596\n", 0, "sample");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"lantern.z3"});
}

} // namespace
