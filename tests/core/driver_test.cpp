// End-to-end tests of pelfry's driver: command line, typing and the errors.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

TEST(Driver, UsageWithFewerThanTwoArguments)
{
    ScratchDir dir;
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"out"}}) {
        RunResult r = run_pelfry(args, dir.path());
        EXPECT_EQ(r.out, golden_text("pelfry-usage.txt"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

TEST(Driver, TooManyArgumentsCreatesNothing)
{
    ScratchDir dir;
    RunResult r = run_pelfry({"a", "b", "c", "d", "e", "f", "out"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line("Too many arguments"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Driver, MissingInputIsRefusedBeforeTheOutputExists)
{
    ScratchDir dir;
    // a: with two more arguments is not the drive form but a file name.
    RunResult r = run_pelfry({"a:", "b:", "out"}, dir.path());
    EXPECT_EQ(r.err, error_lines("Cannot open disk image", {{"a:", "No such file or directory"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(Driver, FolderAsInputIsRefused)
{
    ScratchDir dir;
    for (const char* name : {"folder", "folder.dsk"}) {
        ASSERT_EQ(system(("mkdir " + dir.file(name)).c_str()), 0);
        RunResult r = run_pelfry({name, "out"}, dir.path());
        EXPECT_EQ(r.err, error_lines("Cannot open disk image", {{name, "is a folder (use pelfry -l -r)"}}))
            << name;
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(dir.file("out")));
    }
}

TEST(Driver, MissingOutputFolder)
{
    ScratchDir dir;
    write_file(dir.file("story.dat"), make_story({}));
    RunResult r = run_pelfry({"story.dat", "no/such/folder/out"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_lines("Cannot open output file",
                                 {{"no/such/folder/out", "No such file or directory"}}));
    EXPECT_EQ(r.status, 1);
}

TEST(Driver, OutputNamingAnInputIsRefusedAndTheInputKept)
{
    ScratchDir dir;
    Bytes story = make_story({});
    write_file(dir.file("story.dat"), story);
    ASSERT_EQ(system(("ln -s story.dat " + dir.file("alias")).c_str()), 0);
    for (const char* out : {"story.dat", "./story.dat", "alias"}) {
        RunResult r = run_pelfry({"story.dat", out}, dir.path());
        EXPECT_EQ(r.out, "") << out;
        EXPECT_EQ(r.err, error_lines("Output file is one of the input files", {{out, "is also input 1"}}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir.file("story.dat")), story);
    }
}

// Typing looks at the extension's first three characters and the exact size.
TEST(Driver, TypingByExtensionAndExactSize)
{
    struct Case {
        const char* name;
        std::size_t size;
        const char* kind;  // as the input line names it
    };
    const Case cases[] = {
        {"GAME.dsk", 143360, "Apple ][ disk image."},
        {"GAME.dsk", 143361, "an unknown file format."},
        {"game.dskx", 194816, "Amstrad CPC disk image."},
        {"game.ds", 194816, "an unknown file format."},
        {"game.nib", 232960, "Apple ][ disk image."},
        {"game.atr", 92176, "Atari 800/XL/XE disk image."},
        {"game.ATR", 133136, "Atari 800/XL/XE disk image."},
        {"game.d64", 174848, "Commodore 64/128 disk image."},
        {"game.adf", 901120, "Commodore Amiga disk image."},
        {"game.dsk", 368640, "Oric disk image."},
        {"game.dsk", 512256, "Oric disk image."},
        {"game.adf", 901121, "an unknown file format."},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file(c.name), Bytes(c.size, 0));
        RunResult r = run_pelfry({c.name, "out"}, dir.path());
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), input_line(c.kind))
            << c.name << " " << c.size;
        EXPECT_TRUE(file_exists(dir.file("out")));
    }
}

TEST(Driver, DotInTheFolderPartCountsForTyping)
{
    ScratchDir dir;
    ASSERT_EQ(system(("mkdir " + dir.file("disks.d64")).c_str()), 0);
    // The last dot is in the folder name: the code is "D64/" cut to "D64".
    write_file(dir.file("disks.d64/game"), Bytes(174848, 0));
    RunResult r = run_pelfry({"disks.d64/game", "out"}, dir.path());
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), input_line("Commodore 64/128 disk image."));
}

TEST(Driver, ImagesOfDifferentTypes)
{
    ScratchDir dir;
    write_file(dir.file("a.atr"), Bytes(92176, 0));
    write_file(dir.file("b.d64"), Bytes(174848, 0));
    RunResult r = run_pelfry({"a.atr", "b.d64", "out"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_lines("Disk images have different types",
                                 {{"a.atr", "Atari 800/XL/XE disk image"},
                                  {"b.d64", "Commodore 64/128 disk image"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out")));
}

TEST(Driver, TwoGenericInputs)
{
    ScratchDir dir;
    write_file(dir.file("a.bin"), make_story({}));
    write_file(dir.file("b.bin"), make_story({}));
    RunResult r = run_pelfry({"a.bin", "b.bin", "out"}, dir.path());
    EXPECT_EQ(r.out, input_line("an unknown file format."));
    EXPECT_EQ(r.err, error_line("Too many disk image files for generic extraction"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("out")), Bytes{});
}

TEST(Driver, ShortAndEmptyGenericInputs)
{
    ScratchDir dir;
    write_file(dir.file("empty.bin"), Bytes{});
    write_file(dir.file("short.bin"), Bytes(63, 0));
    write_file(dir.file("exact.bin"), Bytes(64, 0));
    const std::pair<const char*, std::string> cases[] = {
        {"empty.bin", error_lines("Cannot read input file", {{"empty.bin", "the image ends before byte 64"}})},
        {"short.bin", error_lines("Cannot read input file", {{"short.bin", "the image ends before byte 64"}})},
        {"exact.bin", error_line("Could not find story header")},
    };
    for (const auto& [name, err] : cases) {
        RunResult r = run_pelfry({name, "out"}, dir.path());
        EXPECT_EQ(r.out, input_line("an unknown file format.")) << name;
        EXPECT_EQ(r.err, err) << name;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Driver, UnseekableInputIsAnError)
{
    ScratchDir dir;
    ASSERT_EQ(system(("mkfifo " + dir.file("pipe.bin")).c_str()), 0);
    // Even with a writer waiting at the other end the pipe is refused.  The
    // writer gives up by itself and holds none of the test's own streams, so
    // nothing of it outlives the test when pelfry never opens the pipe.
    std::string cmd = std::string("timeout 10 sh -c 'cat ") + SAMPLES_DIR + "/lantern.z3 > " +
                      dir.file("pipe.bin") + "' </dev/null >/dev/null 2>&1 &";
    ASSERT_EQ(system(cmd.c_str()), 0);
    RunResult r = run_pelfry({"pipe.bin", "out"}, dir.path());
    EXPECT_EQ(r.err, error_lines("Cannot read input file", {{"pipe.bin", "not a regular file"}}));
    EXPECT_EQ(r.status, 1);
}

} // namespace

namespace {

// The drive form refuses an output that names the drive's own device even
// where no such device exists: it would otherwise create a plain file in
// its place.
TEST(Driver, DriveDeviceAsOutputIsRefusedEvenWhenAbsent)
{
    if (file_exists("/dev/fd0")) GTEST_SKIP() << "this machine has /dev/fd0: skipped";
    for (const char* output : {"/dev/fd0", "/dev/../dev/fd0", "//dev/./fd0"}) {
        RunResult r = run_pelfry({"a:", output});
        EXPECT_EQ(r.out, "") << output;
        EXPECT_EQ(r.err, error_lines("Output file is one of the input files",
                                     {{output, "is the device of drive a:"}}))
            << output;
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_FALSE(file_exists("/dev/fd0")) << output;
    }
}

} // namespace
