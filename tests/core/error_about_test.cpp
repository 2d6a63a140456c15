// End-to-end: an error about one file is followed on standard error by a
// line naming the file as given and the reason, for each of the three
// programs; the error line itself keeps its text and place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/mfm_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

TEST(ErrorAbout, EachErrorNamesItsFileAndTheReason)
{
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {"pelfry: a missing second side, named as given", PELFRY_BIN,
         {"Side 1.dsk", "Side 2.nib", "game.z3"}, "",
         error_lines("Cannot open disk image", {{"Side 2.nib", "No such file or directory"}})},
        {"pelfry: a folder given to the classic form", PELFRY_BIN, {"Side 1.dsk", "notes", "game.z3"}, "",
         error_lines("Cannot open disk image", {{"notes", "is a folder (use pelfry -l -r)"}})},
        {"pelfry: images of three kinds, each with its kind", PELFRY_BIN,
         {"a.atr", "b.atr", "Side 1.dsk", "game.z3"}, "",
         error_lines("Disk images have different types", {{"a.atr", "Atari 800/XL/XE disk image"},
                                                          {"b.atr", "Atari 800/XL/XE disk image"},
                                                          {"Side 1.dsk", "Apple ][ disk image"}})},
        {"pelfry: a zip, not yet unpacked, named by its kind", PELFRY_BIN,
         {"game.zip", "a.atr", "Side 1.dsk", "game.z3"}, "",
         error_lines("Disk images have different types", {{"game.zip", "zip archive"},
                                                          {"a.atr", "Atari 800/XL/XE disk image"},
                                                          {"Side 1.dsk", "Apple ][ disk image"}})},
        {"pelfry: an output in a missing folder", PELFRY_BIN, {"a.atr", "no/game.z3"}, "",
         error_lines("Cannot open output file", {{"no/game.z3", "No such file or directory"}})},
        {"tallique: a folder without -r", TALLIQUE_BIN, {"notes"}, "",
         "Error opening notes\n" + file_reason_line("notes", "is a folder (use -r)")},
        {"fluxmill: a folder as the input", FLUXMILL_BIN, {"notes", "out.dsk"},
         "Opened notes for input\nHowever, it doesn't have the \"MFM_DISK\" header\n",
         file_reason_line("notes", "is a folder")},
        {"fluxmill: an output that exists", FLUXMILL_BIN, {"in.mfm", "a.atr"},
         "Opened in.mfm for input\nID okay, 02 28\na.atr already exists, try again Lord Dimwitt!\n",
         file_reason_line("a.atr", "exists (fluxmill never overwrites a file)")},
        {"fluxmill: an output in a missing folder", FLUXMILL_BIN, {"in.mfm", "no/out.dsk"},
         "Opened in.mfm for input\nID okay, 02 28\nno/out.dsk failed to open for output\n",
         file_reason_line("no/out.dsk", "No such file or directory")},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("Side 1.dsk"), Bytes(143360, 0));
        write_file(dir.file("a.atr"), Bytes(92176, 0));
        write_file(dir.file("b.atr"), Bytes(92176, 0));
        write_file(dir.file("in.mfm"), mfm_header(2, 40));
        write_file(dir.file("game.zip"), {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(std::system(("mkdir " + dir.file("notes")).c_str()), 0);
        const std::vector<std::string> before = list_dir(dir.path());
        RunResult r = run_program(c.program, c.args, dir.path());
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(list_dir(dir.path()), before) << c.what;
    }
}

} // namespace
