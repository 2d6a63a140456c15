// The IBM PC drive reader, run in-process over a fake volume so that every
// way a drive can behave (missing, failing at a block, ending early) is
// reachable; and one run of the real program on a letter that names no drive.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "extract/extraction/protocol.h"
#include "pelfry/in_process.h"
#include "platform/volume.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

// How many descriptors this process holds open, as /proc shows them.
std::size_t open_descriptors()
{
    std::size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

constexpr std::size_t block_size = 4096;
constexpr std::size_t story_offset = 6 * block_size;  // volume byte 24576
constexpr std::size_t read_blocks = 38;
constexpr std::size_t kept_bytes = 32 * block_size;  // 131072

// --- the fake volume ---------------------------------------------------------

struct FakeVolume {
    Bytes data;                  // the volume's bytes from its first one
    bool openable = true;
    std::size_t fail_at = ~std::size_t{0};  // the read (from 0) that fails
    std::size_t position = 0;
    std::size_t reads = 0;
    std::vector<std::string> calls;
};

FakeVolume fake;

Volume* fake_handle() { return reinterpret_cast<Volume*>(&fake); }

// The reader must hand back the handle it was given; anything else is
// logged so that the test sees it (no gtest output while streams are
// redirected).
void check(Volume* v, const char* call)
{
    fake.calls.push_back(v == fake_handle() ? call : std::string(call) + " of a foreign handle");
}

Volume* fake_open(char drive)
{
    fake.calls.push_back(std::string("open ") + drive);
    return fake.openable ? fake_handle() : nullptr;
}
void fake_lock(Volume* v) { check(v, "lock"); }
void fake_unlock(Volume* v) { check(v, "unlock"); }
void fake_close(Volume* v) { check(v, "close"); }
bool fake_read(Volume* v, void* block)
{
    check(v, "read");
    if (fake.reads++ == fake.fail_at) return false;
    if (fake.position + block_size > fake.data.size()) return false;  // ends short
    std::memcpy(block, fake.data.data() + fake.position, block_size);
    fake.position += block_size;
    return true;
}

const VolumeOps fake_ops = {fake_open, fake_lock, fake_read, fake_unlock, fake_close};

// The calls a reader makes that reads `reads` blocks and gives the drive
// back.
std::vector<std::string> calls_reading(std::size_t reads, char drive = 'A')
{
    std::vector<std::string> c = {std::string("open ") + drive, "lock"};
    c.insert(c.end(), reads, "read");
    c.push_back("unlock");
    c.push_back("close");
    return c;
}

// A volume: boot code and interpreter, the story at byte 24576, filler
// behind it; `blocks` blocks in all.
Bytes volume_with(const Bytes& story, std::size_t blocks = read_blocks + 2)
{
    Bytes v = pseudo_random_bytes(blocks * block_size, 77);
    // A story header among the dropped blocks is never looked at.
    Bytes decoy = make_story({.release = 99, .length = 2048, .seed = 5});
    std::copy(decoy.begin(), decoy.end(), v.begin() + 512);
    std::copy(story.begin(), story.begin() + std::ptrdiff_t(std::min(story.size(), v.size() - story_offset)),
              v.begin() + std::ptrdiff_t(story_offset));
    return v;
}

// --- running pelfry in-process ---------------------------------------------

struct DriveRun {
    std::string out;
    std::string err;
    int status = -1;
    Bytes written;
};

class IbmDrive : public testing::Test {
protected:
    void SetUp() override
    {
        fake = FakeVolume{};
        volume_ops = fake_ops;
    }
    void TearDown() override { volume_ops = system_volume_ops; }

    // Runs "pelfry <drive> out" with standard output and error going to
    // files; `before` runs just before pelfry_main (with the streams
    // already redirected) and `after` just after it.
    template <typename Before, typename After>
    DriveRun run(const char* drive, Before before, After after)
    {
        const std::size_t files_before = open_descriptors();
        const std::string out_path = dir.file("stdout"), err_path = dir.file("stderr");
        const std::string output = dir.file("story.dat");
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved_out = dup(1), saved_err = dup(2);
        const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        close(out_fd);
        close(err_fd);

        std::string a0 = "pelfry", a1 = drive, a2 = output;
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        DriveRun r;
        before();
        r.status = run_in_process([&] { pelfry_main(3, argv); });
        after();
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out, 1);
        dup2(saved_err, 2);
        close(saved_out);
        close(saved_err);

        Bytes o = read_file(out_path), e = read_file(err_path);
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        r.written = read_file(output);
        // Every stream, the temporary file included, is closed again.
        EXPECT_EQ(open_descriptors(), files_before);
        return r;
    }
    DriveRun run(const char* drive = "a:")
    {
        return run(drive, [] {}, [] {});
    }

    ScratchDir dir;
};

const std::string type_line = input_line("IBM bootable disk.");

// --- extractions -------------------------------------------------------------

TEST_F(IbmDrive, StoryAtByte24576WithTheVerdict)
{
    Bytes good = make_story({.release = 88, .length = 92000, .seed = 3});
    Bytes bad = make_story({.release = 88, .length = 92000, .correct_checksum = false,
                            .checksum = 0x1234, .seed = 3});
    const std::pair<Bytes, const char*> cases[] = {{good, "good"}, {bad, "bad"}};
    for (const auto& [story, verdict] : cases) {
        SetUp();
        fake.data = volume_with(story);
        DriveRun r = run();
        EXPECT_EQ(r.out, type_line + story_lines_of(story, 92000) + verdict_lines(verdict));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.written, story);
        // 38 blocks are read from a longer volume; the drive is given back.
        EXPECT_EQ(fake.calls, calls_reading(read_blocks));
    }
}

TEST_F(IbmDrive, StoryWithoutLengthTakesTheWholeTemporaryFile)
{
    Bytes story = make_story({.release = 3, .length = 60000, .header_length = false,
                              .correct_checksum = false, .seed = 4});
    fake.data = volume_with(story, read_blocks);  // ends right after block 37
    DriveRun r = run();
    EXPECT_EQ(r.out, type_line + story_lines_of(story, 131072, true) + verdict_lines("unknown"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.written, Bytes(fake.data.begin() + story_offset, fake.data.end()));
    EXPECT_EQ(fake.calls, calls_reading(read_blocks));
}

TEST_F(IbmDrive, StoriesTheReaderCannotDeliver)
{
    // A version 5 story longer than the 131072 bytes kept.
    Bytes big = make_story({.version = 5, .length = 200000, .seed = 6});
    fake.data = volume_with(big);
    DriveRun r = run();
    EXPECT_EQ(r.out, type_line + story_lines_of(big, 200000));
    EXPECT_EQ(r.err, error_line("Cannot read input file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.written, Bytes(big.begin(), big.begin() + kept_bytes));

    // No story header at byte 24576, into a new output (an output that
    // exists is left as it was by a run that writes no story byte).
    SetUp();
    std::remove(dir.file("story.dat").c_str());
    fake.data = pseudo_random_bytes(read_blocks * block_size, 8);
    r = run();
    EXPECT_EQ(r.out, type_line);
    EXPECT_EQ(r.err, error_line("Could not find story header"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.written, Bytes{});
}

// --- drives that fail ----------------------------------------------------------

TEST_F(IbmDrive, DriveThatCannotBeOpened)
{
    fake.openable = false;
    DriveRun r = run("q:");
    EXPECT_EQ(r.out, type_line);
    EXPECT_EQ(r.err, error_lines("Cannot open disk image", {{"q:", "cannot be opened as a drive"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.written, Bytes{});
    EXPECT_EQ(fake.calls, std::vector<std::string>{"open Q"});
}

TEST_F(IbmDrive, ReadThatFailsOrComesBackShort)
{
    Bytes story = make_story({.length = 20000});
    struct Case {
        const char* what;
        std::size_t fail_at;
        std::size_t blocks;  // of the volume
        std::size_t reads;   // made before stopping
    };
    const Case cases[] = {
        {"first block fails", 0, 40, 1},
        {"last dropped block fails", 5, 40, 6},
        {"first kept block fails", 6, 40, 7},
        {"block 37 fails", 37, 40, 38},
        {"volume of 10 blocks", ~std::size_t{0}, 10, 11},
        {"volume one byte short", ~std::size_t{0}, 0, 38},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.data = volume_with(story, c.blocks == 0 ? read_blocks : c.blocks);
        if (c.blocks == 0) fake.data.pop_back();
        fake.fail_at = c.fail_at;
        DriveRun r = run();
        EXPECT_EQ(r.out, type_line) << c.what;
        EXPECT_EQ(r.err, error_line("ReadFile(...) failed, stopping\n")) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.written, Bytes{}) << c.what;
        EXPECT_EQ(fake.calls, calls_reading(c.reads)) << c.what;
    }
}

// The temporary file refuses to grow: the system's file size limit is
// lowered for the run (its signal ignored, so the write fails instead).
TEST_F(IbmDrive, TemporaryFileThatCannotBeWritten)
{
    Bytes story = make_story({.length = 20000});
    // Half-way through, and one byte before the last block is complete,
    // which shows at the latest when the file is flushed.
    for (rlim_t limit : {rlim_t{65536}, rlim_t{kept_bytes - 1}}) {
        SetUp();
        fake.data = volume_with(story);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        DriveRun r = run(
            "a:",
            [&] {
                rlimit low = saved;
                low.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &low);
            },
            [&] { setrlimit(RLIMIT_FSIZE, &saved); });
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(r.out, type_line) << limit;
        EXPECT_EQ(r.err, error_line("fwrite(...) failed, stopping\n")) << limit;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.written, Bytes{});
        ASSERT_GE(fake.calls.size(), 4u);
        EXPECT_LE(fake.reads, read_blocks);
        EXPECT_EQ(fake.calls.back(), "close");
        EXPECT_EQ(fake.calls[fake.calls.size() - 2], "unlock");
    }
}

// No temporary file can be made: the process may open no file beyond the
// output.
TEST_F(IbmDrive, TemporaryFileThatCannotBeCreated)
{
    fake.data = volume_with(make_story({.length = 20000}));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    DriveRun r = run(
        "a:",
        [&] {
            const int probe = open("/dev/null", O_RDONLY);  // the lowest free slot
            close(probe);
            rlimit low = saved;
            low.rlim_cur = rlim_t(probe) + 1;  // the output takes it
            setrlimit(RLIMIT_NOFILE, &low);
        },
        [&] { setrlimit(RLIMIT_NOFILE, &saved); });
    EXPECT_EQ(r.out, type_line);
    EXPECT_EQ(r.err, error_line("Cannot open temporary file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.written, Bytes{});
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open A", "close"}));
}

// --- the system's volumes --------------------------------------------------

TEST(IbmDriveVolume, FloppyLettersNameTheFloppyDevices)
{
    EXPECT_STREQ(volume_device_path('A'), "/dev/fd0");
    EXPECT_STREQ(volume_device_path('B'), "/dev/fd1");
    EXPECT_EQ(volume_device_path('C'), nullptr);
    EXPECT_EQ(volume_device_path('Q'), nullptr);
}

TEST(IbmDriveVolume, LetterWithoutADevice)
{
    ScratchDir dir;
    RunResult r = run_pelfry({"q:", "story.dat"}, dir.path());
    EXPECT_EQ(r.out, type_line);
    EXPECT_EQ(r.err, error_lines("Cannot open disk image", {{"q:", "cannot be opened as a drive"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("story.dat")), Bytes{});
}

} // namespace
