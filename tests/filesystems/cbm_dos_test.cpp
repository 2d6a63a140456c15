// CBM DOS: D64, D71 and D81 disks written by cc1541, with and without their
// error bytes, and damaged chains.
#include <gtest/gtest.h>

#include "extract/filesystems/cbm_dos.h"
#include "filesystems/fs_support.h"

namespace {

struct CbmCase {
    const char* title;
    const char* extension;
    const char* options;  // cc1541's, before the files
    std::size_t size, sectors;
    std::size_t filler;   // a file written before the story
};

const CbmCase cbm_cases[] = {
    {"D64", "d64", "", 174848, 683, 20000},
    {"D64_interleave_3", "d64", "-S 3", 174848, 683, 20000},
    {"D64_40_tracks", "d64", "-4", 196608, 768, 80000},  // the story on tracks 36 to 40 too
    {"D71", "d71", "", 349696, 1366, 150000},  // the story goes on over the second side
    {"D81", "d81", "", 819200, 3200, 300000},
};

class Cbm : public testing::TestWithParam<CbmCase> {};

TEST_P(Cbm, StoryComesOutThroughItsChain)
{
    const std::string cc1541 = find_tool("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << "cc1541 not installed: skipped";
    const CbmCase& c = GetParam();
    ScratchDir dir;
    const Bytes story = test_story(3, 100000);
    write_file(dir.file("filler"), pseudo_random_bytes(c.filler, 1));
    write_file(dir.file("story"), story);
    write_file(dir.file("rel"), pseudo_random_bytes(3000, 2));
    const std::string disk = std::string("disk.") + c.extension;
    shell(dir, cc1541 + " -q " + c.options + " -n games -f filler -w filler -f rel -T REL -w rel -f story -T SEQ -w story " + disk);
    Bytes image = read_file(dir.file(disk));
    ASSERT_EQ(image.size(), c.size);

    for (bool error_bytes : {false, true}) {
        if (error_bytes) image.resize(c.sectors * 257, 1);  // each sector read without error
        std::vector<DiskFile> files;
        EXPECT_EQ(story_through(list_cbm_dos, image, &files), story);
        ASSERT_EQ(files.size(), 2u);  // the relative file is passed over
        EXPECT_EQ(files[0].name, "FILLER");
        EXPECT_EQ(file_bytes(image, files[0]), pseudo_random_bytes(c.filler, 1));
        EXPECT_EQ(files[1].name, "STORY");
        EXPECT_FALSE(files[1].truncated);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, Cbm, testing::ValuesIn(cbm_cases),
                         [](const auto& info) { return std::string(info.param.title); });

// --- damaged chains -------------------------------------------------------------

// A 35-track disk: the directory header at 18/0 links to 18/1, whose one
// entry is a PRG file from 1/0 over 1/1 and 1/2 (254 + 254 + 99 bytes).
Bytes plain_d64()
{
    Bytes image(174848, 0);
    const std::size_t header = 357 * 256, dir = header + 256;
    image[header] = 18, image[header + 1] = 1, image[header + 2] = 'A';
    image[dir] = 0, image[dir + 1] = 0xFF;
    image[dir + 2] = 0x82;
    image[dir + 3] = 1, image[dir + 4] = 0;
    const std::uint8_t name[] = {'S', 'T', 'O', 'R', 'Y', 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0};
    std::copy(std::begin(name), std::end(name), image.begin() + long(dir + 5));
    image[dir + 28] = 3;
    image[0] = 1, image[1] = 1;
    image[256] = 1, image[257] = 2;
    image[512] = 0, image[513] = 100;
    return image;
}

struct CbmDamage {
    const char* title;
    void (*apply)(Bytes& image);
    bool truncated;
    std::int64_t bytes;  // found in the chain
};

const CbmDamage cbm_damages[] = {
    {"whole", [](Bytes&) {}, false, 607},
    {"chain_to_itself", [](Bytes& im) { im[257] = 1; }, true, 508},
    {"chain_back_to_the_start", [](Bytes& im) { im[256] = 1, im[257] = 0; }, true, 508},
    {"track_off_the_disk", [](Bytes& im) { im[256] = 36; }, true, 508},
    {"sector_off_the_track", [](Bytes& im) { im[257] = 21; }, true, 508},
    {"track_zero_first", [](Bytes& im) { im[357 * 256 + 256 + 3] = 0; }, true, 0},
    {"last_block_used_count_1", [](Bytes& im) { im[513] = 1; }, false, 508},
};

class CbmDamaged : public testing::TestWithParam<CbmDamage> {};

TEST_P(CbmDamaged, EndsTheChain)
{
    Bytes image = plain_d64();
    GetParam().apply(image);
    std::vector<DiskFile> files;
    ASSERT_EQ(list_cbm_dos(image.data(), image.size(), files), Failure::none);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "STORY");
    EXPECT_EQ(files[0].truncated, GetParam().truncated);
    std::int64_t total = 0;
    for (const FileRun& r : files[0].runs) total += r.length;
    EXPECT_EQ(total, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Damaged, CbmDamaged, testing::ValuesIn(cbm_damages),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(CbmDirectory, ThatLoopsIsReadOnce)
{
    Bytes image = plain_d64();
    image[357 * 256 + 256] = 18, image[357 * 256 + 257] = 1;  // 18/1 links to itself
    std::vector<DiskFile> files;
    ASSERT_EQ(list_cbm_dos(image.data(), image.size(), files), Failure::none);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_NE(list_cbm_dos(image.data(), image.size() - 1, files), Failure::none);
}

} // namespace
