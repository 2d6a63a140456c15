// Apple DOS 3.3, DOS 3.2 and ProDOS listers on disks of the test-side
// writers: the story comes back through its runs, scattered allocations
// too, and damaged catalogues end in an error or a truncated file.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/filesystems/story_file.h"
#include "support/apple_fs_writer.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "filesystems/listed.h"

namespace {

struct Dos3Case {
    const char* what;
    int spt;
    std::uint8_t type;
    std::size_t story_length;
    bool scatter;
};

TEST(AppleDos, StoryComesBackThroughItsSectors)
{
    const Dos3Case cases[] = {
        {"3.3 binary, in a row", 16, 0x04, 20000, false},
        {"3.3 binary, scattered, several track/sector lists", 16, 0x04, 100000, true},
        {"3.3 text, scattered", 16, 0x00, 40000, true},
        {"3.3 locked binary", 16, 0x84, 4096, true},
        {"3.2 binary, scattered", 13, 0x04, 60000, true},
        {"3.2 text", 13, 0x00, 8192, false},
    };
    for (const Dos3Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes story = story_of(3, c.story_length);
        const Bytes disk = make_dos3_disk(c.spt, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY.DAT", c.type, story}}, c.scatter);
        const Listed l = list_image(c.spt == 16 ? list_apple_dos33 : list_apple_dos32, disk);
        ASSERT_EQ(l.error, Failure::none);
        ASSERT_EQ(l.files.size(), 2u);
        EXPECT_EQ(l.files[0].name, "HELLO");
        EXPECT_TRUE(holds_story(disk, l.find("STORY.DAT"), story));
        // The other DOS does not take the disk.
        EXPECT_NE(list_image(c.spt == 16 ? list_apple_dos32 : list_apple_dos33, disk).error, Failure::none);
    }
}

TEST(AppleFileSystems, InformStoriesComeBack)
{
    ScratchDir dir;
    for (int version : {3, 5, 8}) {
        const std::string path = compile_long_story(dir, "tide" + std::to_string(version), version, 60000);
        if (path.empty()) GTEST_SKIP() << inform_missing_message();
        const Bytes story = load_story_file(path);
        const Bytes disk = make_dos3_disk(16, {{"STORY", 0x04, story}}, true, std::uint32_t(version));
        EXPECT_TRUE(holds_story(disk, list_image(list_apple_dos33, disk).find("STORY"), story)) << version;
        const Bytes d13 = make_dos3_disk(13, {{"STORY", 0x00, story}}, true, std::uint32_t(version));
        EXPECT_TRUE(holds_story(d13, list_image(list_apple_dos32, d13).find("STORY"), story)) << version;
        const Bytes vol = make_prodos_volume(280, {{"GAMES/STORY", story}}, true, std::uint32_t(version));
        EXPECT_TRUE(holds_story(vol, list_image(list_prodos, vol).find("GAMES/STORY"), story)) << version;
    }
}

// Damage to a DOS 3.3 disk, applied to the bytes of the writer's disk.
struct Damage {
    const char* what;
    void (*apply)(Bytes& disk);
    bool error;      // the lister refuses the disk
    bool truncated;  // else: the story file is listed, truncated
};

TEST(AppleDos, DamagedCataloguesEndCleanly)
{
    const Damage cases[] = {
        {"catalogue sector chained to itself",
         [](Bytes& d) { d[dos3_catalogue_offset(16) + 1] = 17, d[dos3_catalogue_offset(16) + 2] = 15; }, false, false},
        {"track/sector list chained to itself",
         [](Bytes& d) {
             const std::size_t l = dos3_first_list_offset(d, 16);
             d[l + 1] = std::uint8_t(l / 4096), d[l + 2] = std::uint8_t(l / 256 % 16);
         }, false, true},
        {"data sector off the disk", [](Bytes& d) { d[dos3_first_list_offset(d, 16) + 0x0C + 20] = 200; }, false, true},
        {"list off the disk", [](Bytes& d) { d[dos3_catalogue_offset(16) + 0x0B + 1] = 40; }, false, true},
        {"catalogue off the disk", [](Bytes& d) { d[17 * 4096 + 1] = 99; }, true, false},
        {"not 16 sectors in the VTOC", [](Bytes& d) { d[17 * 4096 + 0x35] = 13; }, true, false},
    };
    const Bytes story = story_of(3, 80000);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = make_dos3_disk(16, {{"STORY", 0x04, story}}, true);
        c.apply(disk);
        const Listed l = list_image(list_apple_dos33, disk);
        if (c.error) {
            EXPECT_NE(l.error, Failure::none);
            continue;
        }
        ASSERT_EQ(l.error, Failure::none);
        ASSERT_EQ(l.files.size(), 1u);
        EXPECT_EQ(l.files[0].truncated, c.truncated);
        EXPECT_LE(copy_runs(disk, l.files[0]).size(), std::size_t(l.files[0].length));
    }
    EXPECT_NE(list_image(list_apple_dos33, Bytes(1000, 0)).error, Failure::none);
}

TEST(ProDos, SeedlingSaplingTreeAndSubdirectory)
{
    const Bytes small(401, 'x');  // a seedling
    const Bytes sapling = story_of(5, 60000);
    const Bytes tree = story_of(8, 200000);
    for (bool scatter : {false, true}) {
        SCOPED_TRACE(scatter ? "scattered" : "in a row");
        const Bytes vol = make_prodos_volume(1600, {{"README", small}, {"GAMES/STORY", sapling}, {"BIG", tree}}, scatter);
        const Listed l = list_image(list_prodos, vol);
        ASSERT_EQ(l.error, Failure::none);
        ASSERT_EQ(l.files.size(), 3u);
        EXPECT_TRUE(holds_story(vol, l.find("README"), small));
        EXPECT_TRUE(holds_story(vol, l.find("GAMES/STORY"), sapling));
        EXPECT_TRUE(holds_story(vol, l.find("BIG"), tree));
        for (const DiskFile& f : l.files) EXPECT_EQ(std::size_t(f.length), copy_runs(vol, f).size());
    }
    const Bytes floppy = make_prodos_volume(280, {{"STORY", sapling}}, true);
    EXPECT_TRUE(holds_story(floppy, list_image(list_prodos, floppy).find("STORY"), sapling));
}

// A story with blocks of zeros: ProDOS leaves them out of the file
// (index entry 0; a whole index of them is master index entry 0), and they
// are read back as zeros, not as the file's end.
Bytes with_zero_blocks(Bytes story, std::initializer_list<std::pair<std::size_t, std::size_t>> blocks)
{
    for (auto [first, last] : blocks)
        std::fill(story.begin() + std::ptrdiff_t(first * 512), story.begin() + std::ptrdiff_t(last * 512), 0);
    fix_checksum(story);
    return story;
}

TEST(ProDos, SparseBlocksAreZeros)
{
    const Bytes sapling = with_zero_blocks(story_of(5, 60000), {{2, 4}, {100, 101}});
    const Bytes tree = with_zero_blocks(story_of(8, 300000), {{3, 4}, {256, 512}});
    const Bytes vol = make_prodos_volume(1600, {{"GAMES/STORY", sapling}, {"BIG", tree}}, true, 3, true);
    const Listed l = list_image(list_prodos, vol);
    ASSERT_EQ(l.error, Failure::none);
    for (const auto& [name, story] : {std::pair{"GAMES/STORY", &sapling}, std::pair{"BIG", &tree}}) {
        const DiskFile* f = l.find(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_FALSE(f->truncated) << name;
        EXPECT_TRUE(copy_runs(vol, *f) == *story) << name;
        const std::size_t zero_runs = std::size_t(std::count_if(f->runs.begin(), f->runs.end(), [](const FileRun& r) {
            return r.offset == zero_run;
        }));
        EXPECT_EQ(zero_runs, 2u) << name;  // neighbouring holes make one run
    }
    const StoryChoice c = choose_story(vol.data(), vol.size(), l.files);
    EXPECT_EQ(c.checksum, StoryChecksum::good);
}

// The 800K volume read back by MAME's floptool, a reader no one here wrote.
TEST(ProDos, FloptoolReadsTheWritersVolume)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool (mame-tools) is not installed";
    ScratchDir dir;
    const Bytes story = story_of(5, 60000);
    write_file(dir.file("vol.po"), make_prodos_volume(1600, {{"README", Bytes(100, 'x')}, {"GAMES/STORY", story}}, true));
    const RunResult r = run_program(floptool, {"flopread", "apple_gcr", "prodos", dir.file("vol.po"), "GAMES/STORY",
                                               dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out")), story);
}

TEST(ProDos, DamagedVolumesEndCleanly)
{
    const Bytes story = story_of(8, 200000);
    struct Case {
        const char* what;
        void (*apply)(Bytes& v);
        bool error;
        bool big_truncated;  // else the big file comes back whole
    };
    const Case cases[] = {
        {"directory chained to itself", [](Bytes& v) { v[2 * 512 + 2] = 2, v[2 * 512 + 3] = 0; }, false, false},
        {"subdirectory whose key block is the volume directory",
         [](Bytes& v) { v[2 * 512 + 4 + 0x27 + 0x11] = 2, v[2 * 512 + 4 + 0x27 + 0x12] = 0; }, false, false},
        {"key block off the disk", [](Bytes& v) { v[2 * 512 + 4 + 2 * 0x27 + 0x12] = 0xFF; }, false, true},
        {"index entries off the disk",
         [](Bytes& v) {
             const std::size_t key = v[2 * 512 + 4 + 2 * 0x27 + 0x11] | v[2 * 512 + 4 + 2 * 0x27 + 0x12] << 8;
             v[key * 512 + 256 + 1] = 0xEE;
         }, false, true},
        {"no volume header", [](Bytes& v) { v[2 * 512 + 4] = 0x05; }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes vol = make_prodos_volume(1600, {{"GAMES/A", Bytes(10, 1)}, {"BIG", story}}, true);
        c.apply(vol);
        const Listed l = list_image(list_prodos, vol);
        EXPECT_EQ(l.error != Failure::none, c.error);
        for (const DiskFile& f : l.files) EXPECT_LE(copy_runs(vol, f).size(), std::size_t(f.length));
        if (c.error) continue;
        ASSERT_NE(l.find("BIG"), nullptr);
        EXPECT_EQ(l.find("BIG")->truncated, c.big_truncated);
        if (!c.big_truncated) {
            EXPECT_TRUE(holds_story(vol, l.find("BIG"), story));
        }
    }
}

} // namespace
