// pelfry -l and pelfry --all, end to end over a mixed collection: the rows
// line for line in TSV and JSON, the files written, the same bytes for every
// number of threads, a second run that writes nothing, an interrupted run,
// and bad input of every kind, never changing an input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "catalogue/md5.h"
#include "support/apple2_writer.h"
#include "support/collection_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/zip_fixtures.h"

namespace {

const std::string expected_dir = std::string(TESTS_SOURCE_DIR) + "/collection/expected/";

std::string expected(const std::string& name)
{
    std::ifstream in(expected_dir + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string md5_of(const Bytes& b)
{
    Md5 md5;
    md5_bytes(md5, b.data(), b.size());
    return md5_hex(md5);
}

// Every file below path and its MD5: the inputs before and after a run.
void fingerprint(const std::string& path, const std::string& shown, std::map<std::string, std::string>& out)
{
    for (const std::string& name : list_dir(path)) {
        const std::string p = path + "/" + name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) fingerprint(p, shown + "/" + name, out);
        else if (S_ISREG(st.st_mode)) out[shown + "/" + name] = md5_of(read_file(p));
    }
}
std::map<std::string, std::string> fingerprint(const std::string& path)
{
    std::map<std::string, std::string> out;
    fingerprint(path, "", out);
    return out;
}

// The mixed collection, written once for the suite.
class Collection : public ::testing::Test {
protected:
    static ScratchDir* dir;
    static std::map<std::string, std::string>* inputs;
    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        mkdir(dir->file("mixed").c_str(), 0777);
        write_mixed_collection(dir->file("mixed"), load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"));
        inputs = new std::map<std::string, std::string>(fingerprint(dir->file("mixed")));
    }
    static void TearDownTestSuite()
    {
        delete inputs;
        delete dir;
    }
    void TearDown() override { EXPECT_EQ(fingerprint(dir->file("mixed")), *inputs) << "an input changed"; }
};
ScratchDir* Collection::dir = nullptr;
std::map<std::string, std::string>* Collection::inputs = nullptr;

TEST_F(Collection, ListsEverySetInTsvAndJson)
{
    RunResult r = run_pelfry({"-l", "mixed"}, dir->path());
    EXPECT_EQ(r.out, expected("mixed.tsv"));
    // The closing summary, always: the same story on a disk of every
    // machine counts once, changed.dsk, changed.atr and damaged.atx are
    // damaged, the blank disks and files that are no image no story.
    EXPECT_EQ(r.err, "33 sets read, 21 stories found, 12 duplicates, 4 no story, 3 damaged, 0 errors\n");
    EXPECT_EQ(r.status, 1);  // changed.dsk: bad checksum
    r = run_pelfry({"-l", "--json", "mixed"}, dir->path());
    EXPECT_EQ(r.out, expected("mixed.jsonl"));
    EXPECT_EQ(r.status, 1);
    // A folder's own entries only, without -r; with it, the folders below.
    r = run_pelfry({"-l", "-r", "."}, dir->path());
    EXPECT_NE(r.out.find("./mixed/zork1.dsk\t"), std::string::npos);
    EXPECT_EQ(run_pelfry({"-l", "."}, dir->path()).out,
              "set\timages\tkind\tversion\trelease\tserial\tlength\tverdict\tifid\tgame\tdamaged\tmd5\toutput\tconfidence\n");
}

TEST_F(Collection, WritesEveryStoryOnceTheSameForAnyNumberOfThreads)
{
    ScratchDir out;
    RunResult one = run_pelfry({"--all", "-j", "1", "-o", out.file("one"), "mixed"}, dir->path());
    EXPECT_EQ(one.out, expected("mixed-all.tsv"));
    EXPECT_EQ(one.err, "33 sets read, 21 stories written, 12 duplicates, 4 no story, 3 damaged, 0 errors\n");
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(text_of(read_file(out.file("one/catalogue.tsv"))), one.out);
    const std::vector<std::string> written = list_dir(out.file("one"));
    std::string names;
    for (const std::string& n : written) names += n + "\n";
    EXPECT_EQ(names, expected("mixed-all.files"));
    // Each file holds the bytes its row's MD5 names.
    std::istringstream rows(one.out);
    std::string line;
    std::getline(rows, line);
    while (std::getline(rows, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
        ASSERT_EQ(f.size(), 14u) << line;
        if (f[12] != "-") {
            EXPECT_EQ(md5_of(read_file(out.file("one/" + f[12]))), f[11]) << line;
        }
    }

    RunResult eight = run_pelfry({"--all", "-j", "8", "-o", out.file("eight"), "mixed"}, dir->path());
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(fingerprint(out.file("eight")), fingerprint(out.file("one")));

    // A second run over the same collection writes nothing new.
    const auto before = fingerprint(out.file("one"));
    RunResult again = run_pelfry({"--all", "-o", out.file("one"), "mixed"}, dir->path());
    EXPECT_EQ(again.out, one.out);
    EXPECT_EQ(fingerprint(out.file("one")), before);

    // JSON Lines into catalogue.jsonl, the same rows as -l --json with output.
    RunResult json = run_pelfry({"--all", "--json", "-o", out.file("json"), "mixed"}, dir->path());
    EXPECT_EQ(text_of(read_file(out.file("json/catalogue.jsonl"))), json.out);
    EXPECT_NE(json.out.find("\"output\": \"Zork I r88-840726.z3\", \"confidence\": null}"), std::string::npos);
}

// The files' first bytes are read by the run's threads in batches of a
// bounded number of files and folders: a tree of more folders than a batch
// holds gives the rows and files of one thread.
TEST(CollectionThreads, ATreeOfManyFoldersReadsAsWithOneThread)
{
    ScratchDir d;
    const std::string t = d.file("t");
    mkdir(t.c_str(), 0777);
    for (int i = 0; i < 40; ++i) {
        const std::string f = t + "/f" + std::to_string(100 + i);
        mkdir(f.c_str(), 0777);
        write_bench_collection(f, 3, d.file("manifest"));
        // Names of this folder alone, whose grouping needs their kinds.
        const std::vector<Bytes> game = two_disk_game(i + 1, static_cast<std::uint32_t>(i));
        for (std::size_t k = 0; k < game.size(); ++k)
            write_file(f + "/game" + std::to_string(i) + " Disk " + std::to_string(k + 1) + ".d64", game[k]);
    }
    RunResult one = run_pelfry({"--all", "-r", "-j", "1", "-o", "one", "t"}, d.path());
    RunResult four = run_pelfry({"--all", "-r", "-j", "4", "-o", "four", "t"}, d.path());
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1 + 40 * 4);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(fingerprint(d.file("four")), fingerprint(d.file("one")));
    RunResult list = run_pelfry({"-l", "-r", "t"}, d.path());
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), std::count(one.out.begin(), one.out.end(), '\n'));
}

TEST_F(Collection, AnOutputFolderInsideTheWalkIsNotWalked)
{
    ScratchDir d;
    mkdir(d.file("c").c_str(), 0777);
    write_file(d.file("c/zork1.dsk"), read_file(dir->file("mixed/zork1.dsk")));
    RunResult r = run_pelfry({"--all", "-r", "-o", "c/out", "c"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    RunResult again = run_pelfry({"--all", "-r", "-o", "c/out", "c"}, d.path());
    EXPECT_EQ(again.out, r.out);
    EXPECT_EQ(list_dir(d.file("c/out")), (std::vector<std::string>{"Zork I r88-840726.z3", "catalogue.tsv"}));
}

TEST(CollectionCommandLine, RefusalsAndUsage)
{
    ScratchDir d;
    write_file(d.file("-r"), Bytes(10, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::string out_start, err;
        int status;
    };
    const std::string usage = "Usage: pelfry -l [-r] [--json | --ifiction] PATH...\n";
    const Case cases[] = {
        {{"-l"}, usage, "", 1},
        {{"-l", "-x", "."}, usage, "", 1},
        {{"--all", "-j", "0", "-o", "o", "."}, usage, "", 1},
        {{"-l", "-o", "o", "."}, usage, "", 1},
        // "--" ends the options: a file named "-r", too short to hold a
        // story: no story, and every set read.
        {{"-l", "--", "-r"}, "set\t", "1 set read, 0 stories found, 0 duplicates, 1 no story, 0 damaged, 0 errors\n", 0},
        // The errors of the collection forms say why, as the classic form's do.
        {{"--all", "."}, usage, "Error: --all needs -o OUTDIR, the folder the stories are written into\n", 1},
        // A failure of the run itself: status 2.
        {{"--all", "-o", "missing/out", "."}, "",
         "Error: Cannot make the output folder missing/out\n  missing/out: No such file or directory\n", 2},
        {{"--all", "-o", "-r", "."}, "", "Error: Cannot make the output folder -r\n  -r: it is not a folder\n", 2},
        // The output folder given to read as well: its entries would be passed
        // over, an empty run.
        {{"--all", "-o", "o", "o"}, "",
         "Error: The output folder o is one of the folders to read\n"
         "  o: the stories are written there; give another -o\n",
         2},
        {{"--all", "-o", ".", "."}, "",
         "Error: The output folder . is one of the folders to read\n"
         "  .: the stories are written there; give another -o\n",
         2},
    };
    for (const Case& c : cases) {
        RunResult r = run_pelfry(c.args, d.path());
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
    }
    // The classic form is unchanged: a first argument that is no option.
    RunResult classic = run_pelfry({"-r", "out"}, d.path());
    EXPECT_EQ(classic.status, 1);
}

TEST(CollectionBadInput, ARowForEachNeverACrash)
{
    ScratchDir d;
    const std::string c = d.file("c");
    mkdir(c.c_str(), 0777);
    write_file(c + "/new\nline.dsk", Bytes(100, 1));
    write_file(c + "/tab\there.txt", Bytes(100, 2));
    write_file(c + "/bad \xff\xfe.bin", Bytes(100, 3));
    ASSERT_EQ(symlink("..", (c + "/loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (c + "/dangling").c_str()), 0);
    mkfifo((c + "/fifo").c_str(), 0666);
    const auto before = fingerprint(c);

    RunResult r = run_pelfry({"-l", "-r", "c"}, d.path());
    // Each error on lines of its own, however the names are made.
    EXPECT_EQ(r.err, "4 sets read, 0 stories found, 0 duplicates, 3 no story, 0 damaged, 1 error\n"
                     "c/dangling: Cannot open disk image\n  c/dangling: No such file or directory\n");
    EXPECT_EQ(r.out, expected("bad.tsv"));
    r = run_pelfry({"-l", "-r", "--json", "c"}, d.path());
    EXPECT_EQ(r.out, expected("bad.jsonl"));
    r = run_pelfry({"--all", "-r", "-o", "out", "c"}, d.path());
    EXPECT_EQ(r.out.substr(0, 4), "set\t");
    EXPECT_EQ(fingerprint(c), before);
    EXPECT_EQ(list_dir(d.file("out")), std::vector<std::string>{"catalogue.tsv"});
}

// More images of one name than one game can have: each is read alone, each
// row named as the group is.
TEST(CollectionBadInput, AGroupLargerThanAGameIsReadImageByImage)
{
    ScratchDir d;
    for (int i = 1; i <= 6; ++i) write_file(d.file("blank" + std::to_string(i) + ".atr"), Bytes(92176, 0));
    RunResult r = run_pelfry({"-l", "."}, d.path());
    std::string want =
        "set\timages\tkind\tversion\trelease\tserial\tlength\tverdict\tifid\tgame\tdamaged\tmd5\toutput\tconfidence\n";
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "./blank" + std::to_string(i) + ".atr";
        want += "./blank\t" + name + "\tAtari 800/XL/XE disk image\t-\t-\t-\t-\tno story\t-\t-\t0\t-\t-\t-\n";
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
}

TEST(CollectionBadInput, AnUnreadableFolderIsARow)
{
    if (geteuid() == 0) GTEST_SKIP() << "run as root, who reads every folder: skipped";
    ScratchDir d;
    mkdir(d.file("c").c_str(), 0777);
    mkdir(d.file("c/shut").c_str(), 0);
    RunResult r = run_pelfry({"-l", "-r", "c"}, d.path());
    chmod(d.file("c/shut").c_str(), 0755);
    EXPECT_NE(r.out.find("c/shut\tc/shut\t-\t-\t-\t-\t-\terror: Cannot read folder\t"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2);
}

TEST(CollectionBadInput, AZipOf65535Members)
{
    ScratchDir d;
    FixtureArchive many;
    for (int i = 0; i < 65535; ++i)
        many.members.push_back(fixture_member("m" + std::to_string(i), Bytes(1, 'a'), 0));
    write_file(d.file("many.zip"), build_zip(many));
    RunResult r = run_pelfry({"-l", "many.zip"}, d.path());
    // No member is an image; the one read in one piece is too short to hold
    // a story header.
    EXPECT_EQ(r.out, "set\timages\tkind\tversion\trelease\tserial\tlength\tverdict\tifid\tgame\tdamaged\tmd5\toutput\tconfidence\n"
                     "many.zip\tmany.zip:m0\tan unknown file format\t-\t-\t-\t-\t"
                     "no story\t-\t-\t0\t-\t-\t-\n");
    EXPECT_EQ(r.status, 0);
}

// Files that are no image are sets of their own: a row each.  (100,000
// of them take pelfry -l about 2.5 seconds; 20,000 keep the suite light.)
TEST(CollectionBadInput, TwentyThousandEmptyFiles)
{
    ScratchDir d;
    const std::string c = d.file("c");
    mkdir(c.c_str(), 0777);
    for (int i = 0; i < 20000; ++i) {
        const int fd = open((c + "/e" + std::to_string(i) + ".bin").c_str(), O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    RunResult r = run_pelfry({"-l", "c"}, d.path());
    // Empty files: too short to hold a story, no story.
    const std::string last = "\tan unknown file format\t-\t-\t-\t-\tno story\t-\t-\t0\t-\t-\t-\n";
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    std::size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, 20001u);
}

// SIGINT to a running --all leaves whole stories under final names and no
// temporary file.
TEST(CollectionInterrupted, LeavesOnlyWholeStories)
{
    ScratchDir d;
    const std::string c = d.file("c");
    mkdir(c.c_str(), 0777);
    std::map<std::string, bool> stories;  // MD5s of the stories in the collection
    for (int i = 0; i < 400; ++i) {
        std::vector<Bytes> disks = two_disk_game(i + 1, static_cast<std::uint32_t>(i));
        write_file(c + "/g" + std::to_string(i) + " Disk 1.d64", disks[0]);
        write_file(c + "/g" + std::to_string(i) + " Disk 2.d64", disks[1]);
    }
    for (int round = 0; round < 3; ++round) {
        const std::string out = d.file("out" + std::to_string(round));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(PELFRY_BIN, PELFRY_BIN, "--all", "-j", "2", "-o", out.c_str(), c.c_str(), nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * round));
        kill(pid, round == 1 ? SIGTERM : SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!file_exists(out)) continue;
        for (const std::string& name : list_dir(out)) {
            EXPECT_EQ(name.find(".pelfry"), std::string::npos) << name;
            if (name == "catalogue.tsv") continue;
            // A whole story: its length from the header, its sum right.
            const Bytes story = read_file(out + "/" + name);
            ASSERT_GE(story.size(), 64u) << name;
            const std::size_t length = static_cast<std::size_t>((story[0x1A] << 8 | story[0x1B]) * 4);
            EXPECT_EQ(story.size(), length) << name;
        }
    }
}

} // namespace

// ------------------------------------------------ the run's process side --

namespace {

// Runs pelfry with standard output on the descriptor stdout_fd gives (made
// in the child: a file, /dev/full, a pipe closed at the other end) and
// standard error into a file; env are NAME=VALUE pairs added.
RunResult run_with_stdout(const std::vector<std::string>& args, const std::string& cwd,
                          const std::function<int()>& stdout_fd, const std::vector<std::string>& env = {})
{
    ScratchDir scratch;
    const std::string err_path = scratch.file("err");
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = stdout_fd();
        const int err = open(err_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
        if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(PELFRY_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PELFRY_BIN, argv.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = text_of(read_file(err_path));
    return r;
}

std::string ending(const std::string& text, std::size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

bool has_temporary(const std::string& folder)
{
    for (const std::string& name : list_dir(folder))
        if (name.rfind(".pelfry", 0) == 0) return true;
    return false;
}

} // namespace

// A write to standard output that fails (a full disk, a closed pipe) is an
// error: the run stops, says why, leaves neither temporaries nor a
// catalogue cut short, and ends with status 2.
TEST_F(Collection, AFailedWriteToStandardOutputIsAnError)
{
    struct Case {
        const char* what;
        std::function<int()> stdout_fd;
        std::string reason;
    };
    const Case cases[] = {
        {"a full disk", [] { return open("/dev/full", O_WRONLY); }, "No space left on device"},
        {"a closed pipe",
         [] {
             int p[2];
             if (pipe(p) != 0) return -1;
             close(p[0]);
             return p[1];
         },
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        for (const bool all : {false, true}) {
            ScratchDir out;
            std::vector<std::string> args = {"-l", "mixed"};
            if (all) args = {"--all", "-j", "4", "-o", out.file("o"), "mixed"};
            const RunResult r = run_with_stdout(args, dir->path(), c.stdout_fd);
            const std::string tail = "Error: Cannot write to standard output\n  standard output: " + c.reason + "\n";
            EXPECT_EQ(ending(r.err, tail.size()), tail) << c.what << " " << all;
            EXPECT_EQ(r.status, 2) << c.what;
            if (all) {
                EXPECT_FALSE(has_temporary(out.file("o"))) << c.what;
                EXPECT_FALSE(file_exists(out.file("o/catalogue.tsv"))) << c.what;
            }
        }
    }
}

// Temporaries of a run that is gone (SIGKILL) are removed by the next run
// into the folder; a live run's are not.
TEST(CollectionTemporaries, StaleOnesAreRemovedALiveRunsKept)
{
    ScratchDir d;
    mkdir(d.file("out").c_str(), 0777);
    write_file(d.file("notes.txt"), Bytes(100, 'x'));
    const std::string live = ".pelfry-partial-" + std::to_string(getpid()) + "-1";
    for (const std::string name : {".pelfry-partial-7", ".pelfry-partial-2147483646-3", live.c_str()})
        write_file(d.file("out/" + name), Bytes(100, 1));
    const RunResult r = run_pelfry({"--all", "-o", "out", "notes.txt"}, d.path());
    EXPECT_EQ(list_dir(d.file("out")), (std::vector<std::string>{live, "catalogue.tsv"})) << r.err;
}

// Every signal that ends the process leaves whole stories, no temporary in
// the output folder and none in TMPDIR (where archives are unpacked); a
// SIGKILL's temporaries go with the next run.
TEST(CollectionInterrupted, NoTemporaryLeftByAnySignal)
{
    ScratchDir d;
    const std::string c = d.file("c"), tmp = d.file("tmp");
    mkdir(c.c_str(), 0777);
    mkdir(tmp.c_str(), 0777);
    for (int i = 0; i < 400; ++i) {
        std::vector<Bytes> disks = two_disk_game(i + 1, static_cast<std::uint32_t>(i));
        FixtureArchive zip;
        zip.members = {fixture_member("g Disk 1.d64", disks[0], 8), fixture_member("g Disk 2.d64", disks[1], 8)};
        write_file(c + "/g" + std::to_string(i) + ".zip", build_zip(zip));
    }
    const std::string tmpdir = "TMPDIR=" + tmp;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGKILL};
    int round = 0, ended_by_signal = 0;
    for (const int sig : signals) {
        const std::string out = d.file("out" + std::to_string(round));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            putenv(const_cast<char*>(tmpdir.c_str()));
            execl(PELFRY_BIN, PELFRY_BIN, "--all", "-j", "16", "-o", out.c_str(), c.c_str(), nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 30 * round));
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // (A run that ended before its signal came is no failure.)
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
            ++ended_by_signal;
        }
        EXPECT_EQ(list_dir(tmp), std::vector<std::string>{}) << "signal " << sig;
        if (file_exists(out)) {
            if (sig != SIGKILL) {
                EXPECT_FALSE(has_temporary(out)) << "signal " << sig;
            }
            for (const std::string& name : list_dir(out)) {
                if (name.rfind(".pelfry", 0) == 0 || name == "catalogue.tsv") continue;
                const Bytes story = read_file(out + "/" + name);
                ASSERT_GE(story.size(), 64u) << name;
                EXPECT_EQ(story.size(), static_cast<std::size_t>((story[0x1A] << 8 | story[0x1B]) * 4)) << name;
            }
            // The next run passes over and removes what a SIGKILL left.
            run_pelfry({"--all", "-o", out, "/dev/null"});
            EXPECT_FALSE(has_temporary(out)) << "signal " << sig;
        }
        ++round;
    }
    EXPECT_GT(ended_by_signal, 0) << "every run ended before its signal: the collection is too small";
}

// A terminal for both: the progress line gives way to each row, so that
// every row starts its own line (a tiny terminal: carriage return, erase to
// the end of the line, characters written over the line).  Under a
// pseudo-terminal made by script(1).
TEST_F(Collection, ProgressAndRowsOnOneTerminalNeverShareALine)
{
    if (system("script -qc true /dev/null > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1), which makes the pseudo-terminal, cannot run: skipped";
    const std::string command = "cd '" + dir->path() + "' && script -qc '" + PELFRY_BIN +
                                " -l mixed' /dev/null < /dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string screen;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, p)) > 0;) screen.append(block, got);
    pclose(p);
    // The lines as the terminal shows them.
    std::vector<std::string> shown;
    std::string line;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const char ch = screen[i];
        if (ch == '\r') cursor = 0;
        else if (ch == '\n') {
            shown.push_back(line);
            line.clear();
            cursor = 0;
        } else if (screen.compare(i, 3, "\033[K") == 0) {
            line.resize(cursor);
            i += 2;
        } else {
            if (cursor < line.size()) line[cursor] = ch;
            else line += ch;
            ++cursor;
        }
    }
    std::string rows;
    for (const std::string& s : shown)
        if (s.find('\t') != std::string::npos) rows += s + "\n";
    EXPECT_EQ(rows, expected("mixed.tsv"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "33 sets read, 21 stories found, 12 duplicates, 4 no story, 3 damaged, 0 errors");
}

// Password-protected members are "encrypted", not damaged (the classic
// form's message for them is kept).
TEST(CollectionBadInput, AnEncryptedMemberSaysSo)
{
    ScratchDir d;
    FixtureArchive zip;
    zip.members = {fixture_member("game.d64", Bytes(174848, 0), 0)};
    Bytes bytes = build_zip(zip);
    // Bit 0 of the flags, in the local header and in the central directory.
    bytes[6] |= 1;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2) bytes[i + 8] |= 1;
    write_file(d.file("locked.zip"), bytes);
    std::vector<std::string> sets = {"locked.zip"};
    if (run_program("/bin/sh", {"-c", "7z a -psecret -bso0 -bsp0 locked.7z locked.zip"}, d.path()).status == 0)
        sets.push_back("locked.7z");
    else
        std::fprintf(stderr, "7z not found: the 7z case is skipped\n");
    for (const std::string& s : sets) {
        const std::string member = s == "locked.zip" ? "game.d64" : "locked.zip";
        RunResult r = run_pelfry({"-l", s}, d.path());
        EXPECT_NE(r.out.find("\terror: Cannot take \"" + member + "\" from " + s + ": it is encrypted\t"),
                  std::string::npos) << r.out;
        r = run_pelfry({s, "out.z3"}, d.path());
        EXPECT_EQ(r.err.find("encrypted"), std::string::npos) << r.err;
    }
}

// A disk that is nearly full: the stories written ahead by the reading
// threads never take the room of one that a single thread writes, so the
// rows and files are those of -j 1 for any number of threads.  On a tmpfs
// of a few hundred KB in a mount namespace of its own.
TEST(CollectionFullDisk, TheSameRowsAndFilesForAnyNumberOfThreads)
{
    if (run_program("/bin/sh", {"-c", "unshare -m sh -c 'mount -t tmpfs -o size=64k none /mnt'"}).status != 0)
        GTEST_SKIP() << "no mount namespace with a small tmpfs here (unshare -m, mount; root): skipped";
    ScratchDir d;
    mkdir(d.file("c").c_str(), 0777);
    for (int i = 0; i < 40; ++i) {
        StoryOptions o;
        o.release = i + 1;
        o.length = 4096 * (1 + i % 5);
        o.seed = static_cast<std::uint32_t>(i);
        write_file(d.file("c/g" + std::to_string(100 + i) + "x.dsk"), dsk_image(make_story(o), 48, order_dos));
    }
    std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> seen;
    for (const char* jobs : {"1", "16"}) {
        const std::string out = d.file(std::string("out") + jobs);
        mkdir(out.c_str(), 0777);
        // The stories fill the 256 KB; the rows go outside it.
        const std::string script = "mount -t tmpfs -o size=256k none '" + out + "' && '" + PELFRY_BIN +
                                   "' --all -j " + jobs + " -o '" + out + "/o' c > rows 2> errors; s=\\$?; cp -r '" +
                                   out + "/o' '" + out + "-copy'; exit \\$s";
        const RunResult r = run_program("/bin/sh", {"-c", "unshare -m sh -c \"" + script + "\""}, d.path());
        const std::string rows = text_of(read_file(d.file("rows")));
        EXPECT_NE(rows.find("error: Cannot write output file"), std::string::npos) << "the disk never filled";
        EXPECT_NE(rows.find("\tgood\t"), std::string::npos);
        seen[jobs] = {rows, fingerprint(out + "-copy")};
        EXPECT_EQ(r.status, 2) << text_of(read_file(d.file("errors")));
    }
    EXPECT_EQ(seen["16"].first, seen["1"].first);
    EXPECT_EQ(seen["16"].second, seen["1"].second);
}
