// The three programs against the system's own hazards: inputs that would
// block, a file-size limit, the temporary folder, a log that cannot be
// written, and folder trees deeper than a path can name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/mfm_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

Bytes lantern() { return read_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

// Runs program with args under sh, after the shell's command first.
RunResult run_after(const std::string& shell_command, const std::string& program,
                    const std::vector<std::string>& args, const std::string& cwd)
{
    std::vector<std::string> all = {"-c", shell_command + "; exec \"$0\" \"$@\"", program};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/bin/sh", all, cwd);
}

// A FIFO without a writer, or a character device, is refused at once with
// the program's message for an input it cannot read.
TEST(Faults, FifoOrDeviceInputIsRefusedAtOnce)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("p").c_str(), 0666), 0);
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {PELFRY_BIN, {"p", "o.z3"}, "", error_lines("Cannot read input file", {{"p", "not a regular file"}})},
        {PELFRY_BIN, {"/dev/zero", "o.z3"}, "",
         error_lines("Cannot read input file", {{"/dev/zero", "not a regular file"}})},
        {TALLIQUE_BIN, {"-i", "p"}, "", "Error opening p\n" + file_reason_line("p", "not a regular file")},
        {TALLIQUE_BIN, {"p"}, "", "Error opening p\n" + file_reason_line("p", "not a regular file")},
        {TALLIQUE_BIN, {"-l", "p"},
         "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n"
         "p\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n",
         ""},
        {FLUXMILL_BIN, {"p", "o.dsk"}, "Cannot open p for input\n", file_reason_line("p", "not a regular file")},
    };
    for (const Case& c : cases) {
        RunResult r = run_program(c.program, c.args, dir.path(), 30);
        EXPECT_FALSE(r.timed_out) << c.program << " " << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.program << " " << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.program << " " << c.args[0];
        EXPECT_EQ(r.status, 1) << c.program << " " << c.args[0];
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"p"});
}

// Under a file-size limit the output's write fails and says so.
TEST(Faults, FileSizeLimitGivesTheWriteError)
{
    ScratchDir dir;
    write_file(dir.file("lantern.z3"), lantern());
    write_file(dir.file("disk.mfm"), oric_mfm_image(oric_sector_image(lantern())));
    RunResult p = run_after("ulimit -f 1", PELFRY_BIN, {"lantern.z3", "o.z3"}, dir.path());
    EXPECT_EQ(p.err, error_lines("Cannot write output file", {{"o.z3", "File too large"}}));
    EXPECT_EQ(p.status, 1);
    RunResult f = run_after("ulimit -f 1", FLUXMILL_BIN, {"disk.mfm", "o.dsk"}, dir.path());
    const std::string last = "Cannot write o.dsk\n";
    ASSERT_GE(f.out.size(), last.size());
    EXPECT_EQ(f.out.substr(f.out.size() - last.size()), last);
    EXPECT_EQ(f.err, file_reason_line("o.dsk", "File too large"));
    EXPECT_EQ(f.status, 1);
}

// Temporary streams go to $TMPDIR: into a missing folder none can be made,
// and in a real one none is left behind.
TEST(Faults, TemporaryStreamsGoToTmpdir)
{
    ScratchDir dir;
    // An image member is unpacked into a temporary stream (a member that is
    // none is searched in memory): an ADF read by its header scan.
    Bytes adf = lantern();
    adf.resize(901120, 0);
    FixtureArchive a;
    a.members = {fixture_member("lantern.adf", adf, 8)};
    write_file(dir.file("game.zip"), build_zip(a));
    mkdir(dir.file("tmp").c_str(), 0777);

    RunResult missing =
        run_after("TMPDIR=" + dir.file("none") + "; export TMPDIR", PELFRY_BIN,
                  {"game.zip", "a.z3"}, dir.path());
    EXPECT_EQ(missing.err, error_line("Cannot open temporary file"));
    EXPECT_EQ(missing.status, 1);

    RunResult made = run_after("TMPDIR=" + dir.file("tmp") + "; export TMPDIR", PELFRY_BIN,
                               {"game.zip", "b.z3"}, dir.path());
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(read_file(dir.file("b.z3")).size(), 1430u);
    EXPECT_TRUE(list_dir(dir.file("tmp")).empty());
}

// A log line that cannot be written (here: no file may grow at all) is
// warned about once; the run ends as it would have.
TEST(Faults, LostLogLineIsWarnedAbout)
{
    ScratchDir dir;
    write_text(dir.file("a.zip"), "PK and nothing else");
    write_text(dir.file("b.zip"), "PK nor here");
    RunResult r = run_after("ulimit -f 0", TALLIQUE_BIN, {"a.zip", "b.zip"}, dir.path());
    EXPECT_EQ(r.err,
              "Warning: could not write to ziperr.txt\n"
              "a.zip: Error opening a.zip\n" + file_reason_line("a.zip", "is not a zip archive that can be read") + "b.zip: Error opening b.zip\n" +
                  file_reason_line("b.zip", "is not a zip archive that can be read"));
    EXPECT_EQ(r.status, 1);
}

// A story at the bottom of a chain of folders whose path is longer than
// any path the system opens is walked to, loaded and listed under its
// whole path.
TEST(Faults, WalkReachesAStoryBelowThePathLimit)
{
    ScratchDir dir;
    write_file(dir.file("story.z3"), lantern());
    RunResult shallow = run_tallique({"-l", "story.z3"}, dir.path());
    ASSERT_EQ(shallow.status, 0);

    // Built through descriptors, since the paths are too long to name.
    const std::string level(200, 'd');
    std::string path = "deep";
    ASSERT_EQ(mkdir(dir.file(path).c_str(), 0777), 0);
    int fd = open(dir.file(path).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    while (path.size() <= PATH_MAX) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0777), 0);
        int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
        path += "/" + level;
    }
    int story = openat(fd, "story.z3", O_WRONLY | O_CREAT, 0666);
    close(fd);
    ASSERT_GE(story, 0);
    const Bytes bytes = lantern();
    ASSERT_EQ(write(story, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(story);
    path += "/story.z3";

    RunResult r = run_tallique({"-l", "-r", "deep"}, dir.path());
    const std::size_t header_end = shallow.out.find('\n') + 1;
    const std::string row = shallow.out.substr(header_end + std::string("story.z3").size());
    EXPECT_EQ(r.out, shallow.out.substr(0, header_end) + path + row);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Too deep for the scratch folder's own clean-up, which goes by path.
    EXPECT_TRUE(run_tool("/bin/rm", {"-rf", "deep"}, dir.path()));
}

} // namespace

#ifndef _WIN32
// Small files are read into memory and large ones mapped: either way the
// bytes are the file's, and a file shorter than asked for gives nothing.
TEST(MappedReads, SmallAndLargeFilesGiveTheirBytes)
{
    const std::string path = std::string(TEST_SCRATCH_DIR) + "/mapped_sizes.bin";
    for (std::size_t size : {std::size_t{1}, std::size_t{70000}, (std::size_t{2} << 20) - 1, std::size_t{3} << 20}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, size, f);
        std::fflush(f);
        {
            MappedBytes whole;
            ASSERT_TRUE(whole.map(f, size)) << size;
            EXPECT_EQ(std::memcmp(whole.data(), bytes.data(), size), 0) << size;
            MappedBytes more;
            EXPECT_FALSE(more.map(f, size + 1)) << size;
            EXPECT_EQ(more.data(), nullptr);
        }
        std::fclose(f);
    }
    std::remove(path.c_str());
}

// A mapped input that another process shortens under the reader raises
// SIGBUS on the next page touched: the guard ends the process with the
// words and status it was given, not with a crash.  (The file is 4 MiB: a
// smaller one is read into memory whole, not mapped.)
TEST(MappedReads, AShortenedInputEndsWithTheReadErrorNotACrash)
{
    const std::string path = std::string(TEST_SCRATCH_DIR) + "/shortened.bin";
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen(path.c_str(), "w+b");
            std::vector<std::uint8_t> bytes(4 << 20, 0x5A);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fflush(f);
            MappedBytes mapped;
            if (!mapped.map(f, bytes.size())) std::exit(3);
            platform_guard_mapped_reads("Error: Cannot read input file\n  shortened\n", 1);
            if (ftruncate(fileno(f), 0) != 0) std::exit(4);
            volatile std::uint8_t sum = 0;
            for (std::size_t i = 0; i < bytes.size(); i += 4096) sum = static_cast<std::uint8_t>(sum + mapped.data()[i]);
            std::exit(5);  // not reached: the first page touched is gone
        },
        ::testing::ExitedWithCode(1), "Error: Cannot read input file\n  shortened\n");
    std::remove(path.c_str());
}
#endif
