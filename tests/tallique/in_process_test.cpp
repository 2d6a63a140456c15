// tallique run again and again in one process, as the fuzz entry runs it:
// each run must print, log, rename and end exactly as the program started
// afresh does, whatever the runs before it asked for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/zip_fixtures.h"

int tallique_main(int argc, char** argv);

namespace {

Bytes story(bool checksum_right)
{
    StoryOptions o;
    o.release = 15;
    o.serial = "820308";
    o.correct_checksum = checksum_right;
    return make_story(o);
}

// The same files under root for each side: "plain" with stories, a story
// in a folder, a zip holding a story and one that is no zip; "refusing"
// with that one again beside a ziperr.txt that is a folder.
void lay_out(const std::string& root)
{
    const std::string plain = root + "/plain", refusing = root + "/refusing";
    mkdir(plain.c_str(), 0777);
    mkdir((plain + "/sub").c_str(), 0777);
    mkdir(refusing.c_str(), 0777);
    mkdir((refusing + "/ziperr.txt").c_str(), 0777);
    write_file(plain + "/a.dat", story(true));
    write_file(plain + "/b.dat", story(false));
    write_file(plain + "/sub/c.dat", story(true));
    FixtureArchive zip;
    zip.members = {fixture_member("game/story.dat", story(true), 8)};
    write_file(plain + "/game.zip", build_zip(zip));
    const Bytes junk = {'P', 'K', 3, 4, 'n', 'o', ' ', 'z', 'i', 'p'};
    write_file(plain + "/junk.zip", junk);
    write_file(refusing + "/junk.zip", junk);
}

// Every entry under folder, with the bytes of each file: what a run left.
std::string snapshot(const std::string& folder, const std::string& shown = "")
{
    std::string s;
    for (const std::string& name : list_dir(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        lstat(path.c_str(), &st);
        s += shown + name;
        if (S_ISDIR(st.st_mode)) {
            s += "/\n" + snapshot(path, shown + name + "/");
        } else {
            const Bytes b = read_file(path);
            s += " " + std::string(b.begin(), b.end()) + "\n";
        }
    }
    return s;
}

int open_descriptors()
{
    return static_cast<int>(list_dir("/proc/self/fd").size());
}

// tallique_main in this process, in folder, its standard output and error
// caught in files of streams.
RunResult run_in_process(const std::vector<std::string>& args, const std::string& folder,
                         const ScratchDir& streams)
{
    std::vector<std::string> words{"tallique"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2), saved_cwd = open(".", O_RDONLY);
    const int out = open(streams.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(streams.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    RunResult r;
    if (chdir(folder.c_str()) == 0) r.status = tallique_main(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    if (fchdir(saved_cwd) != 0) ADD_FAILURE() << "cannot go back to the test's folder";
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(saved_cwd);
    const Bytes o = read_file(streams.file("out")), e = read_file(streams.file("err"));
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// Each run asks for other choices than the one before, so that any choice,
// gathered row, refused log or status kept from one run shows in the next.
TEST(TalliqueInProcess, EachRunIsTheProgramStartedAfresh)
{
    struct Step {
        const char* folder;
        std::vector<std::string> args;
        const char* shows;  // in what the program printed: the step does what it is there for
    };
    const std::vector<Step> steps = {
        {"plain", {"-l", "--ifiction", "a.dat", "game.zip"}, "<ifindex"},
        {"plain", {"-l", "a.dat"}, "file\tmember\t"},
        {"plain", {"-l", "--csv", "a.dat"}, "file,member,"},
        {"refusing", {"-i", "junk.zip", "junk.zip"}, "Warning: ziperr.txt"},
        {"plain", {"-i", "junk.zip"}, "Error opening junk.zip"},
        {"plain", {"-i", "-r", "a.dat", "sub"}, ""},
        {"plain", {"sub"}, "is a folder (use -r)"},
        {"plain", {"b.dat"}, "Check "},
        {"plain", {"a.dat", "game.zip"}, ""},
        {"plain", {"-l", "-r", "--json", "."}, "game v15 (19xx)(Infocom)[820308].zip"},
        {"plain", {"-l", "--ifiction", "b.dat"}, "<ifindex"},
    };
    ScratchDir fresh, here, streams;
    lay_out(fresh.path());
    lay_out(here.path());
    const int descriptors = open_descriptors();
    for (const Step& s : steps) {
        const std::string what = s.args.front() + " ... " + s.args.back();
        const RunResult want = run_tallique(s.args, fresh.file(s.folder));
        const RunResult got = run_in_process(s.args, here.file(s.folder), streams);
        EXPECT_NE((want.out + want.err).find(s.shows), std::string::npos) << what;
        EXPECT_EQ(got.out, want.out) << what;
        EXPECT_EQ(got.err, want.err) << what;
        EXPECT_EQ(got.status, want.status) << what;
        EXPECT_EQ(snapshot(here.path()), snapshot(fresh.path())) << what;
    }
    // Nor does a run leave a stream open behind it.
    EXPECT_EQ(open_descriptors(), descriptors);
}

} // namespace
