// CBM DOS: D64, D71 and D81 disks written by cc1541, with and without their
// error bytes, damaged chains, and story files whose chains lost a link.
#include <gtest/gtest.h>

#include <algorithm>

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
    image[dir + 30] = 3;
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

// --- a chain that lost a link ---------------------------------------------------

// The offsets of the sectors of the named file of a 35-track D64, by its chain.
std::vector<std::size_t> chain_of(const Bytes& image, const std::string& name)
{
    auto at = [](int track, int sector) {
        int n = 0;
        for (int t = 1; t < track; ++t) n += t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
        return static_cast<std::size_t>(n + sector) * 256;
    };
    const std::size_t dir = at(18, 1);
    for (int e = 0; e < 8; ++e) {
        const std::size_t entry = dir + 32 * static_cast<std::size_t>(e);
        if (std::string(reinterpret_cast<const char*>(&image[entry + 5]), name.size()) != name) continue;
        std::vector<std::size_t> chain;
        for (int t = image[entry + 3], s = image[entry + 4]; t != 0 && chain.size() < 683;) {
            chain.push_back(at(t, s));
            t = image[chain.back()], s = image[chain.back() + 1];
        }
        return chain;
    }
    return {};
}

struct LostLink {
    const char* title;
    const char* options;  // cc1541's
    std::size_t first, count;  // the story's sectors zeroed, from its first (0)
    bool links;           // their links zeroed too
    int damaged;          // the stretches the lister marks
    bool listed = true;   // the directory's count of the story's sectors kept
};

const LostLink lost_links[] = {
    {"three_along_a_track", "", 3, 3, true, 3},
    {"three_over_a_track_change", "", 19, 3, true, 3},
    {"interleave_3", "-S 3", 3, 3, true, 3},
    {"interleave_7_four", "-S 7", 40, 4, true, 4},
    {"two_apart", "", 10, 1, true, 1},
    {"the_last_two", "", 156, 2, true, 2},
    {"data_only", "", 3, 3, false, 0},  // the links read: nothing is lost
    // The directory's count disagrees: the sector found by the DOS's order
    // after the lost ones is not confirmed, and is marked as well.
    {"count_not_confirmed", "", 3, 3, true, 4, false},
};

class CbmLostLink : public testing::TestWithParam<LostLink> {};

// A filler file, the story (158 sectors), a relative file (whose records
// and side sectors are no file's to take) and a file after them, all of
// cc1541's; the story's sectors zeroed.  The story comes out with the
// zeroed sectors' bytes as zeros in their places, the files around it as
// they were.
TEST_P(CbmLostLink, TheChainGoesOnWhereTheDosWroteNext)
{
    const std::string cc1541 = find_tool("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << "cc1541 not installed: skipped";
    const LostLink& c = GetParam();
    ScratchDir dir;
    const Bytes story = test_story(3, 40000);
    write_file(dir.file("filler"), pseudo_random_bytes(9000, 1));
    write_file(dir.file("story"), story);
    write_file(dir.file("rel"), pseudo_random_bytes(2000, 3));
    write_file(dir.file("after"), pseudo_random_bytes(3000, 2));
    shell(dir, cc1541 + " -q " + c.options +
                   " -n games -f filler -w filler -f story -T SEQ -w story -f rel -T REL -w rel -f after -w after disk.d64");
    Bytes image = read_file(dir.file("disk.d64"));
    const std::vector<std::size_t> chain = chain_of(image, "STORY");
    ASSERT_EQ(chain.size(), 158u);
    Bytes expected = story;
    for (std::size_t k = c.first; k < c.first + c.count; ++k) {
        std::fill(image.begin() + static_cast<std::ptrdiff_t>(chain[k] + (c.links ? 0 : 2)),
                  image.begin() + static_cast<std::ptrdiff_t>(chain[k] + 256), 0);
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(k * 254),
                  expected.begin() + static_cast<std::ptrdiff_t>(std::min(k * 254 + 254, expected.size())), 0);
    }
    if (!c.listed) image[357 * 256 + 256 + 32 + 30] += 1;  // the story's entry, second in 18/1

    std::vector<DiskFile> files;
    ASSERT_EQ(list_cbm_dos(image.data(), image.size(), files), Failure::none);
    const DiskFile* f = find_file(files, "STORY");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->truncated);
    EXPECT_EQ(file_bytes(image, *f), expected);
    EXPECT_EQ(f->damage.size(), static_cast<std::size_t>(c.damaged));
    for (const ImageDamage& d : f->damage) EXPECT_EQ(d.length, 256);
    EXPECT_EQ(file_bytes(image, *find_file(files, "AFTER")), pseudo_random_bytes(3000, 2));
    EXPECT_EQ(file_bytes(image, *find_file(files, "FILLER")), pseudo_random_bytes(9000, 1));
}

INSTANTIATE_TEST_SUITE_P(Stories, CbmLostLink, testing::ValuesIn(lost_links),
                         [](const auto& info) { return std::string(info.param.title); });

// A file that is no story has no length to go on to: its chain ends where
// the link was lost, as a chain that ends there by its link does.
TEST(CbmLostLink, AFileThatIsNoStoryEndsThere)
{
    Bytes image = plain_d64();
    image[256] = 0, image[257] = 0;  // 1/1 lost its link
    std::vector<DiskFile> files;
    ASSERT_EQ(list_cbm_dos(image.data(), image.size(), files), Failure::none);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].truncated);
    EXPECT_TRUE(files[0].damage.empty());
    EXPECT_EQ(file_bytes(image, files[0]).size(), 254u);
}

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
