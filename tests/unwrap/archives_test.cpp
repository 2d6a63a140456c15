// Archives read through libarchive (7z, LHA, tar, bzip2, xz, a zip inside a
// zip) and members judged while they inflate: images kept up to their
// kind's size, anything else searched for the story with only the stretch
// behind its best header kept.  Real tools make the archives; a gzip stream
// of the same bytes stands in for any member that is no image, since the
// search is one and the same for every wrapper.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/d64_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"
#include "unwrap/demo_disk.h"

extern char** environ;

namespace {

// A gzip stream of `head` followed by zeros up to total bytes, written a
// MiB at a time, so that the test itself stays small (its peak memory is
// where the measured child's begins).
void write_gzip_bomb(const std::string& path, const Bytes& head, std::size_t total)
{
    gzFile g = gzopen(path.c_str(), "wb9");
    ASSERT_NE(g, nullptr);
    Bytes chunk(1 << 20, 0);
    std::copy(head.begin(), head.end(), chunk.begin());
    for (std::size_t at = 0; at < total; at += chunk.size()) {
        ASSERT_EQ(gzwrite(g, chunk.data(), static_cast<unsigned>(chunk.size())), static_cast<int>(chunk.size()));
        std::fill(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(head.size()), 0);
    }
    ASSERT_EQ(gzclose(g), Z_OK);
}

void write_gzip(const std::string& path, const Bytes& bytes)
{
    gzFile g = gzopen(path.c_str(), "wb9");
    ASSERT_NE(g, nullptr);
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20) {
        const std::size_t n = std::min<std::size_t>(1 << 20, bytes.size() - at);
        ASSERT_EQ(gzwrite(g, bytes.data() + at, static_cast<unsigned>(n)), static_cast<int>(n));
    }
    ASSERT_EQ(gzclose(g), Z_OK);
}

// A ustar archive as POSIX lays it out: per member a 512-byte header (name,
// mode, size in octal, checksum over the header with its own field as
// spaces, type '0', "ustar" and "00"), the data padded to 512, and two
// zero blocks at the end.
Bytes tar_of(const std::vector<std::pair<std::string, Bytes>>& members)
{
    Bytes out;
    for (const auto& [name, data] : members) {
        std::uint8_t h[512] = {};
        std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
        std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
        std::snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
        std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011o", static_cast<unsigned>(data.size()));
        std::snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
        h[156] = '0';
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (std::uint8_t b : h) sum += b;
        std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
        out.insert(out.end(), h, h + 512);
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    out.resize(out.size() + 1024, 0);
    return out;
}

struct Peak {
    RunResult run;
    long max_rss_kib = 0;
};

// pelfry with this environment added, and its peak resident memory.
Peak run_measured(const std::vector<std::string>& args, const std::string& env)
{
    std::vector<std::string> all = {PELFRY_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {env};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    Peak p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return p;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) p.run.status = WEXITSTATUS(status);
    p.max_rss_kib = usage.ru_maxrss;
    return p;
}

// ------------------------------------------------------------ real tools --

TEST(Archives, DemoStoryComesOutOfEveryArchiveOfRealTools)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    write_file(dir.file("c64.d64"), c64_disk(story));
    const RunResult bare = run_pelfry({dir.file("c64.d64"), dir.file("bare.z3")});
    ASSERT_EQ(bare.status, 0) << bare.err;

    struct Case {
        const char* archive;
        const char* member;  // as the Taking line names it
        std::vector<std::vector<std::string>> steps;  // tool and arguments
    };
    const std::vector<Case> cases = {
        {"c.7z", "c64.d64", {{"7z", "a", "-bd", "c.7z", "c64.d64"}}},
        {"c.lzh", "c64.d64", {{"jlha", "a", "c.lzh", "c64.d64"}}},
        {"c.tar.xz", "c64.d64", {{"tar", "cJf", "c.tar.xz", "c64.d64"}}},
        {"c.tar.bz2", "c64.d64", {{"tar", "cjf", "c.tar.bz2", "c64.d64"}}},
        {"c.tar.gz", "c64.d64", {{"tar", "czf", "c.tar.gz", "c64.d64"}}},
        {"c.tar", "c64.d64", {{"tar", "cf", "c.tar", "c64.d64"}}},
        {"c64.d64.bz2", "c64.d64", {{"bzip2", "-k", "c64.d64"}}},
        {"c64.d64.xz", "c64.d64", {{"xz", "-k", "c64.d64"}}},
        {"outer.zip", "c64.d64", {{"zip", "-q", "inner.zip", "c64.d64"}, {"zip", "-q", "outer.zip", "inner.zip"}}},
    };
    int ran = 0;
    for (const Case& c : cases) {
        bool have = true;
        for (const auto& step : c.steps) have = have && !find_tool(step[0]).empty();
        if (!have) {
            std::printf("%s: tool missing, skipped\n", c.archive);
            continue;
        }
        for (const auto& step : c.steps)
            ASSERT_TRUE(run_tool(find_tool(step[0]), {step.begin() + 1, step.end()}, dir.path())) << c.archive;
        const std::string archive = dir.file(c.archive);
        const std::string from = std::string(c.archive) == "outer.zip" ? archive + ":inner.zip" : archive;
        const RunResult r = run_pelfry({archive, dir.file("out.z3")});
        EXPECT_EQ(r.out, taking_line(c.member, from) + bare.out) << c.archive;
        EXPECT_EQ(r.err, "") << c.archive;
        EXPECT_EQ(r.status, 0) << c.archive;
        EXPECT_EQ(read_file(dir.file("out.z3")), story) << c.archive;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no archiver installed: skipped";
}

// Members are unpacked into streams only: names that climb out of the
// folder or start at the root are names, and nothing is written by them.
TEST(Archives, MemberNamesAreNeverPaths)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    write_file(dir.file("c64.d64"), c64_disk(story));
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0777), 0);
    const RunResult bare = run_pelfry({dir.file("c64.d64"), dir.file("bare.z3")});
    const std::string absolute = dir.file("abs/evil.bin");
    write_file(dir.file("work/x.tar"),
               tar_of({{"../escaped.d64", c64_disk(story)}, {absolute, Bytes(1000, 'e')}}));
    const RunResult r = run_pelfry({"x.tar", "out.z3"}, dir.file("work"));
    EXPECT_EQ(r.out, taking_line("../escaped.d64", "x.tar") + bare.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(dir.file("escaped.d64")));
    EXPECT_FALSE(file_exists(absolute));
    EXPECT_FALSE(file_exists(dir.file("abs")));
    EXPECT_EQ(list_dir(dir.file("work")), (std::vector<std::string>{"out.z3", "x.tar"}));
}

// ------------------------------------------------------------ bad input --

TEST(Archives, CutShortAndDamagedArchivesSayWhich)
{
    ScratchDir dir;
    write_file(dir.file("c64.d64"), c64_disk(demo_story()));
    struct Case {
        const char* archive;
        std::vector<std::string> tool;
        bool cut;  // else one byte in the middle of the data is changed
        std::string message;  // after "Error: "; ARCHIVE stands for its path
    };
    const std::vector<Case> cases = {
        {"a.7z", {"7z", "a", "-bd", "a.7z", "c64.d64"}, true, "Cannot read 7z archive"},
        {"b.7z", {"7z", "a", "-bd", "b.7z", "c64.d64"}, false, "Cannot take \"c64.d64\" from ARCHIVE: its data is damaged"},
        {"a.lzh", {"jlha", "a", "a.lzh", "c64.d64"}, true, "Cannot take \"c64.d64\" from ARCHIVE: its data is damaged"},
        {"b.lzh", {"jlha", "a", "b.lzh", "c64.d64"}, false, "Cannot take \"c64.d64\" from ARCHIVE: its data is damaged"},
        {"a.tar.xz", {"tar", "cJf", "a.tar.xz", "c64.d64"}, true, "Cannot take \"c64.d64\" from ARCHIVE: its data is damaged"},
        {"a.tar.bz2", {"tar", "cjf", "a.tar.bz2", "c64.d64"}, false, "Cannot unpack ARCHIVE: its data is damaged"},
        {"c64.d64.xz", {"xz", "-k", "c64.d64"}, true, "Cannot unpack ARCHIVE: its data is damaged"},
        {"c64.d64.bz2", {"bzip2", "-k", "c64.d64"}, false, "Cannot unpack ARCHIVE: its data is damaged"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (find_tool(c.tool[0]).empty()) continue;
        std::remove(dir.file("c64.d64.xz").c_str());
        std::remove(dir.file("c64.d64.bz2").c_str());
        ASSERT_TRUE(run_tool(find_tool(c.tool[0]), {c.tool.begin() + 1, c.tool.end()}, dir.path()));
        const std::string archive = dir.file(c.archive);
        Bytes bytes = read_file(archive);
        if (c.cut) bytes.resize(bytes.size() / 2);
        else bytes[bytes.size() / 2] ^= 0x55;
        write_file(archive, bytes);
        std::string message = c.message;
        if (const std::size_t at = message.find("ARCHIVE"); at != std::string::npos) message.replace(at, 7, archive);
        const RunResult r = run_pelfry({archive, dir.file("out.z3")});
        EXPECT_EQ(r.err, error_line(message)) << c.archive;
        EXPECT_EQ(r.status, 1) << c.archive;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no archiver installed: skipped";
}

// A bomb named as an image is kept in memory only up to the image's size;
// then it is searched as it inflates, and nothing of it reaches the disk:
// with TMPDIR naming no folder, no temporary stream could be had at all.
// Under AddressSanitizer the shadow memory and the quarantine alone take
// some 25 MiB of a process; the bound still tells a bounded run from one
// that holds the bomb's gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr long peak_bound_kib = 64 * 1024;
#else
constexpr long peak_bound_kib = 16 * 1024;
#endif

TEST(Archives, BombsTakeNeitherDiskNorMemory)
{
    ScratchDir dir;
    write_gzip_bomb(dir.file("bomb.adf.gz"), {}, std::size_t{256} << 20);
    write_gzip_bomb(dir.file("bomb.woz.gz"), {'W', 'O', 'Z', '2', 0xFF, 0x0A, 0x0D, 0x0A}, std::size_t{64} << 20);
    // xz and bzip2 bombs of zeros, which libarchive's own bid would take for
    // an empty tar.
    std::vector<std::string> bombs = {"bomb.adf.gz", "bomb.woz.gz"};
    for (const char* tool : {"xz", "bzip2"}) {
        if (find_tool(tool).empty()) continue;
        const std::string name = std::string("bomb.adf.") + (tool[0] == 'x' ? "xz" : "bz2");
        ASSERT_TRUE(run_tool(find_tool("sh"), {"-c", std::string("head -c 67108864 /dev/zero | ") + tool + " -1 > " + name},
                             dir.path()));
        bombs.push_back(name);
    }
    const std::string none = "TMPDIR=" + dir.file("no such folder");
    for (std::size_t i = 2; i < bombs.size(); ++i) {
        const RunResult r = run_program("/usr/bin/env", {none, PELFRY_BIN, dir.file(bombs[i]), dir.file("o.z3")});
        EXPECT_EQ(r.err, error_line("Could not find story header")) << bombs[i];
    }

    const RunResult adf = run_program("/usr/bin/env", {none, PELFRY_BIN, dir.file("bomb.adf.gz"), dir.file("o.z3")});
    EXPECT_EQ(adf.err, error_line("Could not find story header"));
    const RunResult woz = run_program("/usr/bin/env", {none, PELFRY_BIN, dir.file("bomb.woz.gz"), dir.file("o.z3")});
    EXPECT_EQ(woz.err, error_line("Disk image has bad format"));
    for (const std::string& bomb : bombs) {
        const Peak p = run_measured({dir.file(bomb), dir.file("o.z3")}, "TMPDIR=" + dir.path());
        EXPECT_EQ(p.run.status, 1) << bomb;
        // Generous: the search holds a window and one story, an image at
        // most its kind's size (8 MiB for a container).
        EXPECT_LT(p.max_rss_kib, peak_bound_kib) << bomb;
    }
    std::remove(dir.file("o.z3").c_str());
    std::sort(bombs.begin(), bombs.end());
    EXPECT_EQ(list_dir(dir.path()), bombs);
}

// ------------------------------------------------- the search of members --

// What the generic reader makes of a file, it makes of the same file
// gzipped, though only the stretch behind the best header is kept: the
// header at offset 0 taken at once, the last of equal best scores, a story
// across the search's windows, a length assumed from what is left behind
// it, and a header in the last 64 bytes, which the reader never offers.
TEST(Archives, SearchWhileInflatingFindsWhatTheWholeFileGives)
{
    ScratchDir dir;
    StoryOptions o;
    o.length = 20000;
    const Bytes story = make_story(o);
    Bytes second = story;  // the same header, other bytes behind it
    second[5000] ^= 0xFF;
    StoryOptions early = o;
    early.header_length = false;
    const Bytes unsized = make_story(early);
    auto at = [](Bytes file, std::size_t offset, const Bytes& s) {
        if (file.size() < offset + s.size()) file.resize(offset + s.size(), 0);
        std::copy(s.begin(), s.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
        return file;
    };
    const Bytes junk = pseudo_random_bytes(700000, 7);
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"at0.bin", at(junk, 0, story)},
        {"at3000.bin", at(Bytes(3000, 'x'), 3000, story)},
        {"twice.bin", at(at(junk, 1000, story), 300000, second)},
        {"across.bin", at(junk, 262144 - 30, story)},
        {"unsized.bin", at(Bytes(5000, 0), 5000, Bytes(unsized.begin(), unsized.begin() + 9000))},
        {"last64.bin", at(Bytes(10000, 0), 10000, Bytes(story.begin(), story.begin() + 64))},
        {"none.bin", junk},
        {"short.bin", Bytes(40, 3)},
    };
    for (const Case& c : cases) {
        write_file(dir.file(c.name), c.file);
        write_gzip(dir.file(std::string(c.name) + ".gz"), c.file);
        const RunResult bare = run_pelfry({dir.file(c.name), dir.file("bare.z3")});
        const RunResult gz = run_pelfry({dir.file(std::string(c.name) + ".gz"), dir.file("gz.z3")});
        EXPECT_EQ(gz.out, taking_line(c.name, dir.file(std::string(c.name) + ".gz")) + bare.out) << c.name;
        // The error line; the line naming the image names the member.
        EXPECT_EQ(gz.err.substr(0, gz.err.find('\n')), bare.err.substr(0, bare.err.find('\n'))) << c.name;
        EXPECT_EQ(gz.status, bare.status) << c.name;
        EXPECT_EQ(read_file(dir.file("gz.z3")), read_file(dir.file("bare.z3"))) << c.name;
    }
}

// A zip with no image gives the member whose story header scores best,
// however large its documents; among equal scores the largest member, and
// with no header anywhere the largest, as before.
TEST(Archives, ZipWithoutAnImageGivesTheMemberWithTheBestHeader)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    struct Case {
        std::vector<std::pair<std::string, Bytes>> members;
        std::string taken;
    };
    Bytes padded = story;
    padded.resize(30000, 0);
    const std::vector<Case> cases = {
        {{{"LATER.Z8", story}, {"Manual.rtf", Bytes(90000, 'm')}}, "LATER.Z8"},
        {{{"a.bin", story}, {"b.bin", padded}}, "b.bin"},
        {{{"small.dat", Bytes(100, 1)}, {"large.dat", Bytes(5000, 2)}}, "large.dat"},
    };
    for (const Case& c : cases) {
        FixtureArchive zip;
        for (const auto& [name, bytes] : c.members) zip.members.push_back(fixture_member(name, bytes, 8));
        write_file(dir.file("s.zip"), build_zip(zip));
        const RunResult r = run_pelfry({dir.file("s.zip"), dir.file("out.z3")});
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), taking_line(c.taken, dir.file("s.zip"))) << c.taken;
    }
}

} // namespace
