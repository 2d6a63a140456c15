// The bash completions of completions/: bash accepts them, each registers a
// function for its program, and what they offer in a folder of sample names.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <sys/stat.h>

#include "support/files.h"
#include "support/run.h"

namespace {

std::string completion_script(const std::string& program)
{
    return std::string(SAMPLES_DIR) + "/../completions/" + program;
}

// What the program's completion function offers for the words of a command
// line whose last word is being completed, sorted, in folder cwd.
std::vector<std::string> complete(const std::string& bash, const std::string& cwd,
                                  const std::vector<std::string>& words)
{
    std::string script = "source '" + completion_script(words[0]) + "' || exit 9\n";
    script += "COMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
    script += "_" + words[0] + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunResult r = run_program(bash, {"--norc", "--noprofile", "-c", script}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

using Names = std::vector<std::string>;

TEST(Completions, BashAcceptsAndRegistersThem)
{
    std::string bash = find_tool("bash");
    if (bash.empty()) GTEST_SKIP() << "bash not installed: skipped";
    for (const char* program : {"pelfry", "tallique", "fluxmill"}) {
        RunResult r = run_program(bash, {"-n", completion_script(program)});
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        r = run_program(bash, {"--norc", "--noprofile", "-c",
                               "source '" + completion_script(program) + "' && complete -p " + program});
        EXPECT_EQ(r.out, std::string("complete -o filenames -F _") + program + " " + program + "\n");
        EXPECT_EQ(r.err, "") << program;
        EXPECT_EQ(r.status, 0) << program;
    }
}

TEST(Completions, OfferWhatEachProgramTakes)
{
    std::string bash = find_tool("bash");
    if (bash.empty()) GTEST_SKIP() << "bash not installed: skipped";
    ScratchDir dir;
    for (const char* name : {"side1.dsk", "GAME.WOZ", "two words.d64", "set.zip", "c.adf.gz",
                             "notes.txt", "story.z3"})
        write_text(dir.file(name), "x");
    ASSERT_EQ(mkdir(dir.file("games").c_str(), 0755), 0);

    struct Case {
        std::vector<std::string> words;
        Names offered;
    };
    const Case cases[] = {
        // Images and folders, in any letter case; not the text or the story.
        {{"pelfry", ""}, {"GAME.WOZ", "c.adf.gz", "games", "set.zip", "side1.dsk", "two words.d64"}},
        {{"pelfry", "side1.dsk", "s"}, {"set.zip", "side1.dsk"}},
        // No image matches: any file, for an output or a file of no known kind.
        {{"pelfry", "side1.dsk", "no"}, {"notes.txt"}},
        {{"pelfry", "--"}, {"--", "--all", "--help", "--map", "--version"}},
        {{"pelfry", "--h"}, {"--help"}},
        {{"pelfry", "-"}, {"--", "--all", "--help", "--map", "--version", "-l"}},
        {{"pelfry", "-l", "-"}, {"--", "--json", "-r"}},
        {{"pelfry", "--all", "-r", "-"}, {"--", "--json", "--report", "-j", "-o", "-r"}},
        {{"pelfry", "--all", "--report", "-o", ""}, {"games"}},
        // A map: its -o, any name after it, then images and folders.
        {{"pelfry", "--map", "-"}, {"--", "-o"}},
        {{"pelfry", "--map", "-o", "n"}, {"notes.txt"}},
        {{"pelfry", "--map", "-o", "m.svg", ""}, {"GAME.WOZ", "c.adf.gz", "games", "set.zip", "side1.dsk", "two words.d64"}},
        {{"pelfry", "--all", "-o", ""}, {"games"}},
        {{"pelfry", "-l", "games", "-"}, {}},
        {{"pelfry", "--help", ""}, {}},
        {{"tallique", "-"},
         {"--", "--csv", "--help", "--ifiction", "--json", "--version", "-i", "-l", "-r"}},
        {{"tallique", "-l", "--j"}, {"--json"}},
        {{"tallique", "-l", "--i"}, {"--ifiction"}},
        {{"tallique", "-l", "st"}, {"story.z3"}},
        {{"tallique", "--", "-"}, {}},
        {{"fluxmill", "-"}, {"--", "--help", "--version"}},
        {{"fluxmill", "n"}, {"notes.txt"}},
        {{"fluxmill", "--version", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += " '" + w + "'";
        EXPECT_EQ(complete(bash, dir.path(), c.words), c.offered) << shown;
    }
}

} // namespace

// cmake --install puts the completions where bash-completion looks: under
// PREFIX/share/bash-completion/completions, which bash-completion searches
// for each entry of XDG_DATA_DIRS (by default /usr/local/share and
// /usr/share; another prefix must add PREFIX/share).
TEST(Completions, InstalledWhereBashCompletionFindsThem)
{
    ScratchDir prefix;
    RunResult r = run_program(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string installed = prefix.path() + "/share/bash-completion/completions/";
    for (const char* program : {"pelfry", "tallique", "fluxmill"})
        EXPECT_EQ(read_file(installed + program), read_file(completion_script(program))) << program;

    std::string bash = find_tool("bash");
    std::string env = find_tool("env");
    const std::string loader = "/usr/share/bash-completion/bash_completion";
    if (bash.empty() || env.empty() || !file_exists(loader))
        GTEST_SKIP() << "bash-completion not installed (package bash-completion): lookup not tried";
    // Loaded on demand, as on the first Tab press after "pelfry ".  (The
    // loader's name changed in bash-completion 2.12.)
    for (const std::string program : {"pelfry", "tallique", "fluxmill"}) {
        const std::string script = "source " + loader + " || exit 9\n"
                                   "if declare -F _comp_load >/dev/null; then _comp_load " + program +
                                   "\nelse __load_completion " + program + "; fi\n"
                                   "complete -p " + program + "\n";
        r = run_program(env, {"-i", "PATH=/usr/bin:/bin", "XDG_DATA_DIRS=" + prefix.path() + "/share",
                              "BASH_COMPLETION_USER_DIR=" + prefix.path() + "/none", bash, "--norc",
                              "--noprofile", "-c", script});
        EXPECT_EQ(r.out, std::string("complete -o filenames -F _") + program + " " + program + "\n")
            << r.err;
        EXPECT_EQ(r.status, 0) << program;
    }
}
