// tallique on inputs that claim far more than a story can be, and on a log
// file that someone else has put in place: today's messages and statuses,
// memory that does not grow with the claim, and a log that cannot be aimed
// elsewhere or given lines of someone else's choosing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

constexpr std::uint64_t four_gib_less_one = 0xFFFFFFFFULL;

Bytes story()
{
    StoryOptions o;
    o.version = 3;
    o.length = 6000;
    o.release = 15;
    o.serial = "820308";
    return make_story(o);
}

std::string text_of(const std::string& path)
{
    if (!file_exists(path)) return "";
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// Runs tallique with its address space limited to 256 MiB, which a program
// that held a 4 GiB claim in memory could not live in.  AddressSanitizer
// reserves terabytes of address space for itself, so a sanitized build runs
// without the limit (and its own checks of the memory used).
RunResult run_limited(const std::vector<std::string>& args, const std::string& cwd)
{
#if defined(__SANITIZE_ADDRESS__)
    return run_tallique(args, cwd);
#else
    std::vector<std::string> shell = {"-c", "ulimit -v 262144 && exec \"$0\" \"$@\"",
                                      TALLIQUE_BIN};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell, cwd);
#endif
}

// A sparse file: the bytes given, then zeros up to length, costing no disk
// space where the file system has holes.  False where it cannot be made.
bool write_sparse(const std::string& path, const Bytes& start, std::uint64_t length)
{
    write_file(path, start);
    return truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

// Raw deflate of data as a run of blocks that ends with a full flush and is
// not the stream's last: such runs can be put one after another, each on its
// own, and the stream ended with an empty last block.
Bytes deflate_run(const Bytes& data)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(TalliqueBounded, PlainFileOf4GiBLessOneIsCheckedOverItsStory)
{
    ScratchDir dir;
    if (!write_sparse(dir.file("big.dat"), story(), four_gib_less_one))
        GTEST_SKIP() << "no sparse files here";
    RunResult r = run_limited({"-i", "big.dat"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Size FFFFFFFF incorrect, should be  1770\n");
    EXPECT_EQ(r.status, 0);
}

// About 4 MB of honest deflate data that inflates to 4 GiB - 1 bytes: the
// story, then zeros.  Inflated through the window, not into memory.
TEST(TalliqueBounded, ZipMemberDeclaring4GiBIsInflatedThroughTheWindow)
{
    constexpr std::size_t run = 64u << 20;  // 64 MiB of data per run
    Bytes first = story();
    first.resize(run - 1, 0);
    Bytes zeros(run, 0);
    Bytes packed = deflate_run(first);
    Bytes packed_zeros = deflate_run(zeros);
    ASSERT_FALSE(packed.empty());
    ASSERT_FALSE(packed_zeros.empty());
    uLong crc = crc32(0L, first.data(), static_cast<uInt>(first.size()));
    uLong crc_zeros = crc32(0L, zeros.data(), static_cast<uInt>(zeros.size()));
    std::uint64_t total = first.size();
    while (total < four_gib_less_one) {
        packed.insert(packed.end(), packed_zeros.begin(), packed_zeros.end());
        crc = crc32_combine(crc, crc_zeros, static_cast<z_off_t>(run));
        total += run;
    }
    ASSERT_EQ(total, four_gib_less_one);
    packed.push_back(0x03);  // an empty last block with fixed codes
    packed.push_back(0x00);

    FixtureMember m = fixture_member("story.dat", {}, 8);
    m.written = packed;
    m.uncompressed_size = static_cast<std::uint32_t>(four_gib_less_one);
    m.crc32 = static_cast<std::uint32_t>(crc);
    FixtureArchive a;
    a.members = {m};
    ScratchDir dir;
    Bytes zip = build_zip(a);
    EXPECT_LT(zip.size(), 5000000u);
    write_file(dir.file("big.zip"), zip);

    RunResult r = run_limited({"-i", "big.zip"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Size FFFFFFFF incorrect, should be  1770\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("ziperr.txt")));
}

TEST(TalliqueBounded, PKFileOf4GiBLessOneWithoutEndRecord)
{
    ScratchDir dir;
    if (!write_sparse(dir.file("big.zip"), {'P', 'K', 3, 4}, four_gib_less_one))
        GTEST_SKIP() << "no sparse files here";
    RunResult r = run_limited({"-i", "big.zip"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error opening big.zip\n" + file_reason_line("big.zip", "is not a zip archive that can be read"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(dir.file("ziperr.txt")),
              "Error in zipfile big.zip: Reading ECD (end of central directory)\n");
}

// Whatever is planted under the log's name is left as it is: tallique says
// once that it cannot log and goes on.
TEST(TalliqueLog, PlantedLogIsLeftUntouched)
{
    const std::string warning =
        "Warning: ziperr.txt is not a regular file that can be appended to; nothing is logged\n";
    struct Case {
        std::string what;
        void (*plant)(const ScratchDir&);
    };
    std::vector<Case> cases = {
        {"link to a file",
         [](const ScratchDir& d) {
             write_text(d.file("target"), "the user's own file\n");
             ASSERT_EQ(symlink("target", d.file("ziperr.txt").c_str()), 0);
         }},
        {"dangling link",
         [](const ScratchDir& d) { ASSERT_EQ(symlink("target", d.file("ziperr.txt").c_str()), 0); }},
        {"folder", [](const ScratchDir& d) { mkdir(d.file("ziperr.txt").c_str(), 0777); }},
        {"FIFO", [](const ScratchDir& d) { ASSERT_EQ(mkfifo(d.file("ziperr.txt").c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        c.plant(dir);
        std::vector<std::string> before = list_dir(dir.path());
        std::string target_before = text_of(dir.file("target"));
        write_text(dir.file("a.zip"), "PK and nothing else");
        write_text(dir.file("b.zip"), "PK nor here");
        RunResult r = run_tallique({"-i", "a.zip", "b.zip"}, dir.path());
        EXPECT_EQ(r.err, warning + "a.zip: Error opening a.zip\n" + file_reason_line("a.zip", "is not a zip archive that can be read") +
                             "b.zip: Error opening b.zip\n" + file_reason_line("b.zip", "is not a zip archive that can be read"))
            << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        std::vector<std::string> after = list_dir(dir.path());
        before.push_back("a.zip");
        before.push_back("b.zip");
        std::sort(before.begin(), before.end());
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(text_of(dir.file("target")), target_before) << c.what;
    }
}

// A name's unprintable bytes are written as \xHH: one problem, one line.
TEST(TalliqueLog, ArchiveNameWithANewlineLogsOneLine)
{
    ScratchDir dir;
    std::string name = "evil\nError in zipfile x: planted\x7f\xe9.zip";
    write_text(dir.file(name), "PK only");
    RunResult r = run_tallique({"-i", name}, dir.path());
    EXPECT_EQ(r.err, "Error opening " + name + "\n" + file_reason_line(name, "is not a zip archive that can be read"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(text_of(dir.file("ziperr.txt")),
              "Error in zipfile evil\\x0AError in zipfile x: planted\\x7F\\xE9.zip: Reading ECD "
              "(end of central directory)\n");
}

} // namespace
