// End-to-end tests of the options every Unix tool answers: --help and
// --version on the first place, and "--" so that a file may be named like one.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/mfm_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string pelfry_usage = golden_text("pelfry-usage.txt");
const std::string fluxmill_usage = golden_text("fluxmill-usage.txt");

struct OptionCase {
    std::vector<std::string> args;
    std::string out;
    int status;
};

void expect_cases(RunResult (*run)(const std::vector<std::string>&, const std::string&),
                  const std::vector<OptionCase>& cases)
{
    for (const OptionCase& c : cases) {
        ScratchDir dir;
        RunResult r = run(c.args, dir.path());
        std::string shown;
        for (const std::string& a : c.args) shown += " '" + a + "'";
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        // Nothing is created or written by the answers or the usage text.
        EXPECT_TRUE(list_dir(dir.path()).empty()) << shown;
    }
}

TEST(Options, PelfryHelpVersionAndUsage)
{
    const std::string version = std::string("pelfry ") + SUITE_VERSION + "\n";
    // The help's content is checked by pelfry's own tests; here, that it
    // answers alike whatever follows.
    const std::string pelfry_help = run_pelfry({"--help"}).out;
    expect_cases(run_pelfry, {
        {{"--help"}, pelfry_help, 0},
        {{"--help", "in.dsk", "out.z3"}, pelfry_help, 0},
        {{"--version"}, version, 0},
        {{"--version", "--help"}, version, 0},
        {{"--"}, pelfry_usage, 1},
        {{"--", "--help"}, pelfry_usage, 1},
        {{"--", "--version"}, pelfry_usage, 1},
        {{"-h"}, pelfry_usage, 1},
        {{}, pelfry_usage, 1},
    });
}

TEST(Options, FluxmillHelpVersionAndUsage)
{
    const std::string version = std::string("fluxmill ") + SUITE_VERSION + "\n";
    const std::string fluxmill_help = run_fluxmill({"--help"}).out;
    expect_cases(run_fluxmill, {
        {{"--help"}, fluxmill_help, 0},
        {{"--help", "in.mfm", "out.dsk"}, fluxmill_help, 0},
        {{"--version"}, version, 0},
        {{"--"}, fluxmill_usage, 1},
        {{"--", "--help"}, fluxmill_usage, 1},
        {{}, fluxmill_usage, 1},
    });
}

TEST(Options, PelfryTakesAFileNamedLikeAnOptionAfterDoubleDash)
{
    ScratchDir dir;
    Bytes story = make_story({.release = 88, .serial = "870101", .length = 2048});
    write_file(dir.file("--help"), story);
    RunResult r = run_pelfry({"--", "--help", "--version"}, dir.path());
    EXPECT_EQ(r.out, success_transcript("an unknown file format.", 88, "870101", 2048));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("--version")), story);

    // Only the first "--" is taken away: a second one is a file name.
    r = run_pelfry({"--", "--", "out"}, dir.path());
    EXPECT_EQ(r.err, error_lines("Cannot open disk image", {{"--", "No such file or directory"}}));
    EXPECT_EQ(r.status, 1);
}

TEST(Options, FluxmillTakesAFileNamedLikeAnOptionAfterDoubleDash)
{
    ScratchDir dir;
    write_file(dir.file("--help"), mfm_header(2, 40));
    RunResult r = run_fluxmill({"--", "--help", "--version"}, dir.path());
    EXPECT_EQ(r.out, "Opened --help for input\nID okay, 02 28\nEOF\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(file_exists(dir.file("--version")));
    EXPECT_EQ(read_file(dir.file("--version")), Bytes{});
}

} // namespace
