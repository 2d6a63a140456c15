// End-to-end tests of the classic form's care for its output file: an
// existing file the table of kinds takes as an input is never written over,
// and an existing output keeps its bytes until the first story byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

const char* const image_as_output = "The output file is a disk image; give the output file last";

// `pelfry "Side 1.dsk" "Side 2.nib"`, the output forgotten: each way the
// table recognises an input refuses the last name before it is opened for
// writing, and leaves it as it was.
TEST(OutputSafety, AnImageGivenAsTheOutputIsRefusedAndKept)
{
    const Bytes story = make_story({.length = 4096});
    const Bytes dsk = dsk_image(story, 48, order_dos);
    Bytes woz(200, 0);
    const std::string woz_magic = "WOZ2\xFF\x0A\x0D\x0A";
    std::copy(woz_magic.begin(), woz_magic.end(), woz.begin());
    FixtureArchive archive;
    archive.members = {fixture_member("Side 1.dsk", dsk, 8)};
    struct Case {
        const char* output;
        Bytes bytes;
        const char* kind;
    };
    const Case cases[] = {
        {"Side 2.nib", Bytes(232960, 0x96), "Apple ][ disk image"},  // extension and size
        {"game.zip", build_zip(archive), "zip archive"},             // a wrapper's signature
        {"game.woz", woz, "WOZ image"},                              // a container's signature
        {"other.dsk", dsk, "Apple ][ disk image"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("Side 1.dsk"), dsk);
        write_file(dir.file(c.output), c.bytes);
        RunResult r = run_pelfry({"Side 1.dsk", c.output}, dir.path());
        EXPECT_EQ(r.out, "") << c.output;
        EXPECT_EQ(r.err, error_lines(image_as_output, {{c.output, c.kind}})) << c.output;
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(read_file(dir.file(c.output)), c.bytes) << c.output;
    }
}

// A name with an image's extension but not its size is an ordinary file,
// written over as before.
TEST(OutputSafety, AFileOfAnotherSizeIsWrittenOver)
{
    ScratchDir dir;
    const Bytes story = make_story({.release = 88, .serial = "840726", .length = 2048});
    write_file(dir.file("story.dat"), story);
    write_file(dir.file("out.nib"), Bytes(5000, 1));
    RunResult r = run_pelfry({"story.dat", "out.nib"}, dir.path());
    EXPECT_EQ(r.out, success_transcript("an unknown file format.", 88, "840726", 2048));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.nib")), story);
}

// The output's bytes for each way a run ends: an existing file is kept by a
// failure before the first story byte and replaced, shorter, by a success; a
// new name is created empty even when the run then fails.
TEST(OutputSafety, AnExistingOutputIsKeptUntilTheFirstStoryByte)
{
    const Bytes story = make_story({.release = 88, .serial = "840726", .length = 2048});
    const Bytes notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
    const Bytes longer(10000, 'x');
    struct Case {
        const char* what;
        const char* input;
        const Bytes* before;  // null: no output file before the run
        std::string err;
        Bytes after;
    };
    const Case cases[] = {
        {"no story, existing output", "random.bin", &notes, error_line("Could not find story header"),
         notes},
        {"no story, new output", "random.bin", nullptr, error_line("Could not find story header"), {}},
        {"story, existing longer output", "story.dat", &longer, "", story},
        {"story, new output", "story.dat", nullptr, "", story},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("random.bin"), pseudo_random_bytes(3000, 5));
        write_file(dir.file("story.dat"), story);
        if (c.before != nullptr) write_file(dir.file("notes.txt"), *c.before);
        RunResult r = run_pelfry({c.input, "notes.txt"}, dir.path());
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
        ASSERT_TRUE(file_exists(dir.file("notes.txt"))) << c.what;
        EXPECT_EQ(read_file(dir.file("notes.txt")), c.after) << c.what;
    }
}

// A run that fails once story bytes are written leaves what was written, as
// before: the existing output was truncated at the first story byte.
TEST(OutputSafety, AFailureAfterTheFirstStoryByteLeavesWhatWasWritten)
{
    ScratchDir dir;
    // No length in the header: the reader assumes the largest, and runs off
    // the image's end after the whole story.
    const Bytes story = make_story({.version = 5, .length = 131072, .header_length = false});
    write_file(dir.file("unsized.dsk"), dsk_image(story, 48, order_dos));
    write_file(dir.file("out.z5"), Bytes(300000, 'x'));
    RunResult r = run_pelfry({"unsized.dsk", "out.z5"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("out.z5")), story);
}

// An existing output that cannot be opened for writing is refused where it
// always was: after the inputs, before "Input type is".
TEST(OutputSafety, AFolderAsTheOutputIsStillRefusedBeforeTheTranscript)
{
    ScratchDir dir;
    write_file(dir.file("story.dat"), make_story({}));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    RunResult r = run_pelfry({"story.dat", "out"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_lines("Cannot open output file", {{"out", "Is a directory"}}));
    EXPECT_EQ(r.status, 1);
}

TEST(OutputSafety, AReadOnlyOutputIsStillRefusedBeforeTheTranscript)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not bind";
    ScratchDir dir;
    write_file(dir.file("story.dat"), make_story({}));
    write_file(dir.file("kept.z3"), {'k'});
    ASSERT_EQ(chmod(dir.file("kept.z3").c_str(), 0444), 0);
    RunResult r = run_pelfry({"story.dat", "kept.z3"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_lines("Cannot open output file", {{"kept.z3", "Permission denied"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("kept.z3")), Bytes{'k'});
}

} // namespace
