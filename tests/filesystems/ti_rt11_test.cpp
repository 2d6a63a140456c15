// The TI-99/4A disk file system and RT-11's: disks from the test-side
// writers, stories fragmented over clusters (TI) or behind empty areas and
// over directory segments (RT-11), and damaged chains and directories.
#include <gtest/gtest.h>

#include "extract/filesystems/rt11.h"
#include "extract/filesystems/ti_disk.h"
#include "filesystems/fs_support.h"
#include "filesystems/listed.h"
#include "support/ti_rt11_writer.h"

namespace {

// --- TI ------------------------------------------------------------------

struct TiCase {
    const char* title;
    TiDiskShape shape;
    TiFileType type;
    std::size_t story_bytes;
    int cluster;
};

const TiCase ti_cases[] = {
    {"SSSD_90K_program_in_clusters_of_3", ti_sssd, TiFileType::program, 30000, 3},
    {"DSSD_180K_fixed128_in_clusters_of_4", ti_dssd, TiFileType::fixed128, 100000, 4},
    {"DSDD_360K_program_whole", ti_dsdd, TiFileType::program, 128000, 0},
    {"DSDD_360K_program_in_clusters_of_8", ti_dsdd, TiFileType::program, 128001, 8},
    {"DSDD80_720K_fixed128_in_clusters_of_14", ti_dsdd80, TiFileType::fixed128, 260000, 14},
};

class Ti : public testing::TestWithParam<TiCase> {};

TEST_P(Ti, StoryComesOutThroughItsDataChain)
{
    const TiCase& c = GetParam();
    const Bytes story = test_story(5, c.story_bytes & ~std::size_t{3});
    const Bytes filler = pseudo_random_bytes(c.story_bytes / 4, 3);
    const Bytes notes = pseudo_random_bytes(700, 4);
    const Bytes disk = write_ti_disk(c.shape, {{"FILLER", filler, TiFileType::program},
                                               {"NOTES", notes, TiFileType::variable80},
                                               {"STORY", story, c.type}},
                                     c.cluster);
    ASSERT_EQ(disk.size(), c.shape.bytes());
    std::vector<DiskFile> files;
    EXPECT_EQ(story_through(list_ti_disk, disk, &files), story);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "FILLER");  // in the order of the names
    EXPECT_EQ(file_bytes(disk, files[0]), filler);
    EXPECT_EQ(files[0].length, std::int64_t(filler.size()));
    EXPECT_EQ(files[2].name, "STORY");
    EXPECT_FALSE(files[2].truncated);
    if (c.cluster > 0) {
        EXPECT_GT(files[2].runs.size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, Ti, testing::ValuesIn(ti_cases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(TiDisk, ProgramFileEndsAtItsEndOfFileOffset)
{
    const Bytes data = pseudo_random_bytes(1000, 9);
    const Bytes disk = write_ti_disk(ti_sssd, {{"P", data, TiFileType::program}});
    const Listed l = list_image(list_ti_disk, disk);
    ASSERT_EQ(l.error, Failure::none);
    ASSERT_EQ(l.files.size(), 1u);
    EXPECT_EQ(l.files[0].length, 1000);
    EXPECT_EQ(copy_runs(disk, l.files[0]), data);
}

TEST(TiDisk, NotAVolumeIsRefused)
{
    Bytes disk = write_ti_disk(ti_sssd, {});
    EXPECT_TRUE(ti_volume_block(disk.data(), disk.size()));
    EXPECT_EQ(ti_volume_sectors(disk.data(), disk.size()), 360);
    disk[14] = 'X';
    EXPECT_FALSE(ti_volume_block(disk.data(), disk.size()));
    EXPECT_NE(list_image(list_ti_disk, disk).error, Failure::none);
}

// A 90K disk with one program file STORY of 8 sectors in two clusters:
// sectors 10-13 (offsets 0-3) and 20-23 (offsets 4-7); its record at 2.
Bytes plain_ti()
{
    Bytes disk(92160, 0);
    disk[10] = 0x01, disk[11] = 0x68;
    disk[12] = 9, disk[13] = 'D', disk[14] = 'S', disk[15] = 'K';
    disk[257] = 2;
    std::uint8_t* fdr = &disk[512];
    const char name[] = "STORY     ";
    std::copy(name, name + 10, fdr);
    fdr[12] = 0x01, fdr[15] = 8;
    fdr[28] = 10, fdr[29] = 0x30, fdr[30] = 0;  // start 10, last offset 3
    fdr[31] = 20, fdr[32] = 0x70, fdr[33] = 0;  // start 20, last offset 7
    return disk;
}

struct TiDamage {
    const char* title;
    void (*apply)(Bytes& disk);
    bool truncated;
    std::int64_t bytes;
};

const TiDamage ti_damages[] = {
    {"whole", [](Bytes&) {}, false, 2048},
    {"cluster_back_to_the_first", [](Bytes& d) { d[512 + 31] = 11; }, true, 1024},
    {"cluster_off_the_disk", [](Bytes& d) { d[512 + 31] = 0xFF, d[512 + 32] = 0x7F; }, true, 1024},
    {"cluster_at_the_volume_block", [](Bytes& d) { d[512 + 28] = 0; }, true, 0},
    {"offset_going_back", [](Bytes& d) { d[512 + 32] = 0x20; }, true, 1024},
    {"chain_ends_early", [](Bytes& d) { d[512 + 31] = d[512 + 32] = 0; }, true, 1024},
    {"more_sectors_than_the_disk", [](Bytes& d) { d[512 + 14] = 0xFF, d[512 + 15] = 0xFF; }, true, 2048},
};

class TiDamaged : public testing::TestWithParam<TiDamage> {};

TEST_P(TiDamaged, EndsTheFile)
{
    Bytes disk = plain_ti();
    GetParam().apply(disk);
    const Listed l = list_image(list_ti_disk, disk);
    ASSERT_EQ(l.error, Failure::none);
    ASSERT_EQ(l.files.size(), 1u);
    EXPECT_EQ(l.files[0].truncated, GetParam().truncated);
    EXPECT_EQ(copy_runs(disk, l.files[0]).size(), std::size_t(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Damaged, TiDamaged, testing::ValuesIn(ti_damages),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(TiDisk, IndexNamingOneRecordTwiceOrOffTheDiskListsItOnce)
{
    Bytes disk = plain_ti();
    disk[259] = 2;             // the same record again
    disk[260] = 0xFF;          // then one off the disk
    disk[262] = 0, disk[263] = 0;
    const Listed l = list_image(list_ti_disk, disk);
    ASSERT_EQ(l.error, Failure::none);
    EXPECT_EQ(l.files.size(), 1u);
}

// --- RT-11 ---------------------------------------------------------------

TEST(Rt11, Rad50Names)
{
    EXPECT_EQ(rad50_word("ABC"), 1 * 1600 + 2 * 40 + 3);
    EXPECT_EQ(rad50_text(rad50_word("Z9$")), "Z9$");
    EXPECT_EQ(rad50_text(64000), "_  ");  // past the last of 40 x 40 x 40
}

struct Rt11Case {
    const char* title;
    std::size_t blocks;
    int segments, used_segments, extra;
};

const Rt11Case rt11_cases[] = {
    {"RX01_one_segment", 494, 1, 1, 0},
    {"RX02_two_segments_extra_bytes", 988, 4, 2, 2},
    {"RL01_three_segments", 10240, 16, 3, 0},
    {"RL02_entries_in_many_segments", 20480, 31, 4, 4},
};

class Rt11 : public testing::TestWithParam<Rt11Case> {};

TEST_P(Rt11, StoryComesOutOfItsExtent)
{
    const Rt11Case& c = GetParam();
    const Bytes story = test_story(3, 90000);
    std::vector<Rt11File> files = {{"SWAP.SYS", pseudo_random_bytes(5000, 1), 0},
                                   {"README.TXT", pseudo_random_bytes(900, 2), 3},
                                   {"GAME.DAT", story, 7},
                                   {"LAST.BIN", pseudo_random_bytes(600, 5), 0}};
    const Bytes volume = write_rt11_volume(c.blocks, files, c.segments, c.used_segments, c.extra);
    EXPECT_TRUE(rt11_volume(volume.data(), volume.size()));
    std::vector<DiskFile> listed;
    EXPECT_EQ(story_through(list_rt11, volume, &listed), story);
    ASSERT_EQ(listed.size(), 4u);
    const char* names[] = {"SWAP.SYS", "README.TXT", "GAME.DAT", "LAST.BIN"};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(listed[k].name, names[k]);
        Bytes bytes = file_bytes(volume, listed[k]);
        bytes.resize(files[k].data.size());
        EXPECT_EQ(bytes, files[k].data) << names[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, Rt11, testing::ValuesIn(rt11_cases),
                         [](const auto& info) { return std::string(info.param.title); });

Bytes plain_rt11()
{
    return write_rt11_volume(494, {{"A.DAT", Bytes(1024, 1), 0}, {"B.DAT", Bytes(2048, 2), 0}}, 4, 2, 0);
}

struct Rt11Damage {
    const char* title;
    void (*apply)(Bytes& v);
    std::size_t files;
    bool last_truncated;
};

// Segment 1 at block 6 lists A.DAT and links to segment 2 (block 8), which
// lists B.DAT; data from block 14.
const Rt11Damage rt11_damages[] = {
    {"whole", [](Bytes&) {}, 2, false},
    {"segment_linking_to_itself", [](Bytes& v) { v[6 * 512 + 2] = 1; }, 1, false},
    {"segments_linking_to_each_other", [](Bytes& v) { v[8 * 512 + 2] = 1; }, 2, false},
    {"link_past_the_segments", [](Bytes& v) { v[6 * 512 + 2] = 9; }, 1, false},
    {"extent_past_the_volume", [](Bytes& v) { v[8 * 512 + 18] = 0xFF, v[8 * 512 + 19] = 0x7F; }, 2, true},
};

class Rt11Damaged : public testing::TestWithParam<Rt11Damage> {};

TEST_P(Rt11Damaged, EndsTheDirectoryOrTheFile)
{
    Bytes v = plain_rt11();
    GetParam().apply(v);
    const Listed l = list_image(list_rt11, v);
    ASSERT_EQ(l.error, Failure::none);
    ASSERT_EQ(l.files.size(), GetParam().files);
    EXPECT_EQ(l.files.back().truncated, GetParam().last_truncated);
    for (const DiskFile& f : l.files) copy_runs(v, f);  // every run inside the image
}

INSTANTIATE_TEST_SUITE_P(Damaged, Rt11Damaged, testing::ValuesIn(rt11_damages),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Rt11, HeadersThatDoNotHoldTogetherAreNoVolume)
{
    const Bytes good = plain_rt11();
    const std::pair<std::size_t, std::uint8_t> breaks[] = {
        {6 * 512, 0},       // no segments
        {6 * 512, 32},      // more than 31
        {6 * 512 + 4, 9},   // highest in use past the total
        {6 * 512 + 4, 0},   // none in use
        {6 * 512 + 6, 3},   // odd extra bytes
        {6 * 512 + 8, 7},   // data inside the directory
    };
    for (const auto& [at, value] : breaks) {
        Bytes v = good;
        v[at] = value;
        EXPECT_FALSE(rt11_volume(v.data(), v.size())) << at;
        EXPECT_NE(list_image(list_rt11, v).error, Failure::none);
    }
    EXPECT_FALSE(rt11_volume(good.data(), 7 * 512));
}

} // namespace
