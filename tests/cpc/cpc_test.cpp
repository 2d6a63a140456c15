// End-to-end tests of pelfry's Amstrad CPC DSK reader: the story file found
// in the CP/M directory of a system or data format disk, its blocks read
// through the sector IDs of the track information blocks, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "support/cpc_dsk_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string bad_format = error_line("Disk image has bad format");

const std::string cpc = "Amstrad CPC disk image.";
const std::string type_line = input_line(cpc);

std::string success(std::size_t size, int release = 1)
{
    return success_transcript(cpc, release, "261222", static_cast<std::int64_t>(size));
}

// A story without a length in its header is taken to fill its allocated
// blocks, which shows how many blocks the directory gave.
std::string assumed(std::size_t size)
{
    return success_transcript(cpc, 1, "261222", static_cast<std::int64_t>(size), "unknown");
}

Bytes story_of(std::size_t length, bool header_length = true, std::uint32_t seed = 3)
{
    StoryOptions o;
    o.length = length;
    o.header_length = header_length;
    o.seed = seed;
    return make_story(o);
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The contents of blocks [first, first + count) of a disk.
Bytes blocks_of(const CpmDisk& disk, std::size_t first, std::size_t count)
{
    std::size_t at = disk.directory_sector * 512 + first * 1024;
    return slice(disk.raw, at, at + count * 1024);
}

RunResult run_on(const ScratchDir& dir, const Bytes& dsk)
{
    write_file(dir.file("game.dsk"), dsk);
    return run_pelfry({"game.dsk", "story.dat"}, dir.path());
}

const std::array<int, 9> interleaved{0, 5, 1, 6, 2, 7, 3, 8, 4};
const std::array<int, 9> reversed{8, 7, 6, 5, 4, 3, 2, 1, 0};

TEST(CpcWriter, ImageLayout)
{
    CpmDisk disk = make_cpm_disk(0);
    CpcDskLayout layout;
    layout.slot_order = interleaved;
    Bytes dsk = make_cpc_dsk(disk.raw, layout);
    ASSERT_EQ(dsk.size(), 194816u);
    EXPECT_EQ(std::memcmp(dsk.data(), "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34), 0);
    EXPECT_EQ(dsk[0x30], 40);
    EXPECT_EQ(dsk[0x34], 0x13);
    std::size_t track5 = 256 + 5 * 4864;
    EXPECT_EQ(std::memcmp(dsk.data() + track5, "Track-Info\r\n", 12), 0);
    EXPECT_EQ(dsk[track5 + 0x10], 5);
    EXPECT_EQ(dsk[track5 + 0x18 + 8 * 1 + 2], 0xC6);  // slot 1 holds sector 5
    // Slot 1's data is the track's sixth sector.
    EXPECT_EQ(slice(dsk, track5 + 256 + 512, track5 + 256 + 1024),
              slice(disk.raw, (5 * 9 + 5) * 512, (5 * 9 + 6) * 512));

    layout.extended = false;
    dsk = make_cpc_dsk(disk.raw, layout);
    EXPECT_EQ(std::memcmp(dsk.data(), "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34), 0);
    EXPECT_EQ(dsk[0x32], 0x00);
    EXPECT_EQ(dsk[0x33], 0x13);
}

// The directory at track 2 (system format) is tried first, then track 0
// (data format); the sectors may be stored in any order within a track.
TEST(Cpc, BothFormatsAnyStorageOrder)
{
    struct Case {
        std::size_t directory_sector;
        std::uint8_t first_id;
        bool extended;
        std::array<int, 9> order;
    };
    const Case cases[] = {
        {18, 0x41, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {18, 0x41, false, interleaved},
        {0, 0xC1, true, reversed},
        {0, 0xC1, false, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {0, 0x01, true, interleaved},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes story = story_of(40962);  // 41 blocks, the last one barely used
        CpmDisk disk = make_cpm_disk(c.directory_sector);
        put_cpm_entry(disk, 0, CpmEntry{0, "CPCLOAD", "BAS", 0, 4, {2}});
        put_cpm_file(disk, 1, 3, story);
        CpcDskLayout layout{c.extended, c.first_id, c.order};
        RunResult r = run_on(dir, make_cpc_dsk(disk.raw, layout));
        EXPECT_EQ(r.out, success(story.size())) << c.directory_sector << " " << int(c.first_id);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("story.dat")), story);
    }
}

// Which entries make up the file, shown by the blocks it is given.
TEST(Cpc, DirectoryEntriesAndRecordCounts)
{
    struct Case {
        const char* what;
        std::vector<CpmEntry> entries;
        std::vector<std::size_t> expected_blocks;
    };
    const std::string dat = "DAT";
    const std::string flagged = {static_cast<char>('D' | 0x80), 'A', static_cast<char>('T' | 0x80)};
    const Case cases[] = {
        {"8 records, one block", {{0, "S", dat, 0, 8, {2, 7}}}, {2}},
        {"9 records, two blocks", {{0, "S", dat, 0, 9, {2, 7, 9}}}, {2, 7}},
        {"0 records still counts as an extent",
         {{0, "S", dat, 0, 8, {2}}, {0, "S", dat, 1, 0, {5}}, {0, "S", dat, 2, 9, {3, 4}}},
         {2, 3, 4}},
        {"an extent out of order is passed over",
         {{0, "S", dat, 0, 8, {2}}, {0, "S", dat, 2, 8, {5}}, {0, "S", dat, 1, 8, {3}},
          {0, "S", dat, 2, 8, {4}}},
         {2, 3, 4}},
        {"extent 1 before extent 0", {{0, "S", dat, 1, 8, {3}}, {0, "S", dat, 0, 8, {2}}}, {2}},
        {"attribute flags in the extension", {{0, "S", flagged, 0, 8, {6}}}, {6}},
        {"other users, files and deleted entries ignored",
         {{1, "S", dat, 0, 8, {3}}, {0xE5, "S", dat, 0, 8, {4}}, {0, "S", "dat", 0, 8, {5}},
          {0, "S", "BIN", 0, 8, {7}}, {0, "ANY", dat, 0, 16, {6, 2}}},
         {6, 2}},
        {"a full extent of 128 records", {{0, "S", dat, 0, 128, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}},
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const Case& c : cases) {
        for (std::size_t directory_sector : {18u, 0u}) {
            ScratchDir dir;
            CpmDisk disk = make_cpm_disk(directory_sector);
            for (std::size_t i = 0; i < c.entries.size(); ++i) put_cpm_entry(disk, i, c.entries[i]);
            // A header in every block the entries name.
            for (std::size_t b = 2; b < 18; ++b)
                put_cpm_blocks(disk, b, slice(story_of(1024, false, static_cast<std::uint32_t>(b)), 0, 64));
            Bytes expected;
            for (std::size_t b : c.expected_blocks) {
                Bytes block = blocks_of(disk, b, 1);
                expected.insert(expected.end(), block.begin(), block.end());
            }
            RunResult r = run_on(dir, make_cpc_dsk(disk.raw));
            EXPECT_EQ(r.out, assumed(expected.size())) << c.what << " at " << directory_sector;
            EXPECT_EQ(r.err, "") << c.what;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_file(dir.file("story.dat")), expected) << c.what;
        }
    }
}

// A directory is rejected for a record count above 128, more than 128
// blocks or a block beyond the disk; then the other place is tried.
TEST(Cpc, RejectedDirectories)
{
    auto full_extent = [](std::uint8_t x, std::uint8_t block) {
        return CpmEntry{0, "S", "DAT", x, 128, std::vector<std::uint8_t>(16, block)};
    };
    struct Case {
        const char* what;
        std::vector<CpmEntry> entries;
        std::size_t blocks;  // given to the file when accepted, 0 when rejected
    };
    std::vector<CpmEntry> eight, nine;
    for (std::uint8_t x = 0; x < 9; ++x) (x < 8 ? eight : nine).push_back(full_extent(x, 2));
    nine.insert(nine.begin(), eight.begin(), eight.end());
    const Case cases[] = {
        {"129 records", {{0, "S", "DAT", 0, 129, {2, 3}}}, 0},
        {"128 blocks", eight, 128},
        {"129 blocks", nine, 0},
        {"last block of the disk", {{0, "S", "DAT", 0, 8, {2}}, {0, "S", "DAT", 1, 8, {0}}}, 2},
        {"block beyond the disk", {{0, "S", "DAT", 0, 8, {2}}, {0, "S", "DAT", 1, 8, {0}}}, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t directory_sector : {18u, 0u}) {
            ScratchDir dir;
            CpmDisk disk = make_cpm_disk(directory_sector);
            std::vector<CpmEntry> entries = c.entries;
            // The disk's last block: 170 after two reserved tracks, else 179.
            if (entries.size() == 2 && entries[1].blocks[0] == 0)
                entries[1].blocks[0] = static_cast<std::uint8_t>(
                    (directory_sector == 18 ? 170 : 179) + (c.blocks == 0 ? 1 : 0));
            for (std::size_t i = 0; i < entries.size(); ++i) put_cpm_entry(disk, i, entries[i]);
            put_cpm_blocks(disk, 2, slice(story_of(1024, false), 0, 64));
            RunResult r = run_on(dir, make_cpc_dsk(disk.raw));
            if (c.blocks == 0) {
                EXPECT_EQ(r.out, type_line) << c.what << " at " << directory_sector;
                EXPECT_EQ(r.err, bad_format) << c.what;
                EXPECT_EQ(r.status, 1);
            } else {
                std::size_t size = c.blocks * 1024 > 131072 ? 131072 : c.blocks * 1024;
                EXPECT_EQ(r.out, assumed(size)) << c.what << " at " << directory_sector;
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_file(dir.file("story.dat")).size(), size);
            }
        }
    }
}

// A system-format directory that is rejected gives way to a usable one at
// track 0.
TEST(Cpc, RejectedAtTrack2FoundAtTrack0)
{
    ScratchDir dir;
    Bytes story = story_of(3000);
    CpmDisk disk = make_cpm_disk(0);
    put_cpm_file(disk, 0, 30, story);
    // Block 9 of the data format is logical sector 18.
    Bytes track2(1024, 0xE5);
    auto bad = cpm_entry_bytes({0, "S", "DAT", 0, 200, {40}});
    std::memcpy(track2.data(), bad.data(), bad.size());
    put_cpm_blocks(disk, 9, track2);
    RunResult r = run_on(dir, make_cpc_dsk(disk.raw));
    EXPECT_EQ(r.out, success(3000));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.dat")), story);
}

TEST(Cpc, Refusals)
{
    struct Case {
        const char* what;
        int images;
        std::size_t story_length;
        std::size_t file_length;  // bytes given to the directory entry
        std::size_t bad_id_track;  // 99: none; the story's blocks lie on tracks 2 and 3
        std::string out;
        std::string err;
    };
    const std::string release = release_line(1, "261222");
    const Case cases[] = {
        {"two images", 2, 4096, 4096, 99, type_line,
         error_line("Too many disk image files for a CPC game")},
        {"no story header", 1, 0, 4096, 99, type_line, error_line("Could not find story header")},
        {"story longer than its blocks", 1, 4100, 4096, 99, type_line + release, bad_format},
        {"bad ID on the directory track", 1, 4096, 4096, 2, type_line, bad_format},
        {"bad ID on a story track", 1, 4096, 4096, 3, type_line + story_lines(1, "261222", 4096), bad_format},
        {"bad ID on a track not read", 1, 4096, 4096, 39, success(4096), ""},
    };
    for (const Case& c : cases) {
        for (int bad_id : {0x40, 0x4A, 0x4F}) {
            ScratchDir dir;
            CpmDisk disk = make_cpm_disk(18);
            Bytes file = c.story_length ? story_of(c.story_length) : pseudo_random_bytes(4096, 5);
            file.resize(c.file_length);
            put_cpm_file(disk, 0, 2, file);
            Bytes dsk = make_cpc_dsk(disk.raw, CpcDskLayout{true, 0x41, interleaved});
            if (c.bad_id_track != 99) set_cpc_sector_id(dsk, c.bad_id_track, 4, static_cast<std::uint8_t>(bad_id));
            write_file(dir.file("a.dsk"), dsk);
            write_file(dir.file("b.dsk"), dsk);
            std::vector<std::string> args = {"a.dsk"};
            if (c.images == 2) args.push_back("b.dsk");
            args.push_back("out");
            RunResult r = run_pelfry(args, dir.path());
            EXPECT_EQ(r.out, c.out) << c.what << " " << bad_id;
            EXPECT_EQ(r.err, c.err) << c.what;
            EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what;
        }
    }
}

// Real peers: cpmtools formats the disk and writes the directory, our DSK
// wrapper adds the track information blocks, and pelfry must find the
// compiled story; cpmtools also reads back a file our directory writer
// stored.
TEST(CpcPeer, CpmtoolsDiskWithCompiledStory)
{
    ScratchDir dir;
    std::string mkfs = find_tool("mkfs.cpm");
    std::string cpmcp = find_tool("cpmcp");
    if (mkfs.empty() || cpmcp.empty()) GTEST_SKIP() << "cpmtools not installed (package cpmtools): skipped";
    std::string path = compile_long_story(dir, "long", 5, 88000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    ASSERT_GT(story.size(), 100000u);
    write_file(dir.file("game.z5"), story);

    for (const char* format : {"cpcsys", "cpcdata"}) {
        std::string raw_path = dir.file(std::string(format) + ".raw");
        ASSERT_EQ(run_program(mkfs, {"-f", format, raw_path}).status, 0);
        RunResult cp = run_program(cpmcp, {"-f", format, raw_path, dir.file("game.z5"), "0:game.dat"});
        ASSERT_EQ(cp.status, 0) << cp.err;
        Bytes raw = read_file(raw_path);
        ASSERT_LE(raw.size(), cpc_raw_size);
        raw.resize(cpc_raw_size, 0xE5);

        const bool system = std::string(format) == "cpcsys";
        RunResult r = run_on(dir, make_cpc_dsk(raw, CpcDskLayout{system, std::uint8_t(system ? 0x41 : 0xC1), interleaved}));
        EXPECT_EQ(r.out, success(story.size(), 12)) << format;
        EXPECT_EQ(r.err, "") << format;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("story.dat")), story) << format;

        // Our writer's directory, read by cpmtools.  Like mkfs.cpm, it
        // starts with a directory label (user 0x20) for these CP/M 3 disks;
        // cpmtools 2.23 crashes on a data format disk without one.
        CpmDisk disk = make_cpm_disk(system ? 18 : 0);
        put_cpm_entry(disk, 0, CpmEntry{0x20, "UNLABELE", "D  ", 1, 0, {}});
        put_cpm_file(disk, 1, 2, story, "LONG");
        write_file(raw_path, disk.raw);
        std::string back = dir.file("back.dat");
        RunResult get = run_program(cpmcp, {"-f", format, raw_path, "0:long.dat", back});
        ASSERT_EQ(get.status, 0) << get.err;
        Bytes read_back = read_file(back);
        ASSERT_GE(read_back.size(), story.size());
        EXPECT_EQ(slice(read_back, 0, story.size()), story) << format;
    }
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("story.dat")).find(long_story_opening_line()), std::string::npos);
}

} // namespace
