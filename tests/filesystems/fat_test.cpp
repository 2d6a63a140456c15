// FAT: real file systems written by mtools for every PC and Atari ST floppy
// size, the story copied last into the holes of removed files, MSA images of
// the ST disks, and damaged tables.
#include <gtest/gtest.h>

#include "extract/filesystems/fat12.h"
#include "extract/sources/converters.h"
#include "filesystems/fs_support.h"
#include "support/fat12_entry.h"

namespace {

struct FatCase {
    const char* title;
    const char* format;  // mformat's geometry options
    std::size_t size;
    bool atari;          // boot sector made to look as an ST's (no 0x55AA, a 68000 branch)
};

const FatCase fat_cases[] = {
    {"PC_160K", "-f 160", 163840, false},     {"PC_180K", "-f 180", 184320, false},
    {"PC_320K", "-f 320", 327680, false},     {"PC_360K", "-f 360", 368640, false},
    {"PC_720K", "-f 720", 737280, false},     {"PC_1200K", "-f 1200", 1228800, false},
    {"PC_1440K", "-f 1440", 1474560, false},
    {"ST_360K", "-t 80 -h 1 -s 9 -a", 368640, true},   {"ST_400K", "-t 80 -h 1 -s 10 -a", 409600, true},
    {"ST_440K", "-t 80 -h 1 -s 11 -a", 450560, true},  {"ST_720K", "-t 80 -h 2 -s 9 -a", 737280, true},
    {"ST_800K", "-t 80 -h 2 -s 10 -a", 819200, true},
    {"FAT16_8M", "-t 256 -h 2 -s 32 -c 1", 8388608, false},  // 16000 clusters
};

std::string mtools_missing() { return find_tool("mformat").empty() ? "mtools not installed: skipped" : ""; }

// Writes fillers, removes one, then the story (under a long name, so that
// long-name entries come before its entry) and a file in a subdirectory.
Bytes fat_image(const ScratchDir& dir, const FatCase& c, const Bytes& story)
{
    write_file(dir.file("a"), pseudo_random_bytes(std::min<std::size_t>(c.size / 8, 100000), 1));
    write_file(dir.file("b"), pseudo_random_bytes(3000, 2));
    write_file(dir.file("story"), story);
    shell(dir, std::string("export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0; mformat -i d.img -C ") + c.format +
                   " :: && mcopy -i d.img a ::A.DAT && mcopy -i d.img b ::B.DAT && mmd -i d.img ::SUB &&"
                   " mcopy -i d.img b ::SUB/INNER.TXT && mdel -i d.img ::A.DAT &&"
                   " mcopy -i d.img story '::Story File.z5'");
    Bytes image = read_file(dir.file("d.img"));
    if (c.atari) {
        image[0] = 0x60, image[1] = 0x38;  // BRA.S over the parameter block
        image[21] = 0xF7;                  // no PC media byte
        image[510] = image[511] = 0;
    }
    return image;
}

class Fat : public testing::TestWithParam<FatCase> {};

TEST_P(Fat, StoryComesOutThroughItsClusters)
{
    if (!mtools_missing().empty()) GTEST_SKIP() << mtools_missing();
    ScratchDir dir;
    const Bytes story = test_story(5, std::min<std::size_t>(GetParam().size / 4, 240000) / 4 * 4);
    const Bytes image = fat_image(dir, GetParam(), story);
    ASSERT_EQ(image.size(), GetParam().size);
    std::vector<DiskFile> files;
    EXPECT_EQ(story_through(list_fat, image, &files), story);

    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "B.DAT");
    EXPECT_EQ(files[1].name, "SUB/INNER.TXT");
    EXPECT_EQ(file_bytes(image, files[1]), pseudo_random_bytes(3000, 2));
    EXPECT_EQ(files[2].name, "STORYF~1.Z5");
    EXPECT_GT(files[2].runs.size(), 1u);  // in the freed clusters, then after the others

    // DOS 1 disks have no parameter block: the FAT's media byte tells the layout.
    if (!GetParam().atari && GetParam().size <= 368640) {
        Bytes old = image;
        std::fill(old.begin(), old.begin() + 512, 0);
        EXPECT_EQ(story_through(list_fat, old), story);
    }

    // The ST disk as MSA, through hmsa (hatari), converts back to the same image.
    const std::string hmsa = find_tool("hmsa");
    if (!GetParam().atari || hmsa.empty()) return;
    write_file(dir.file("st.st"), image);
    shell(dir, hmsa + " st.st >/dev/null; test -s st.msa");  // hmsa exits 1 even when it converted
    const Bytes msa = read_file(dir.file("st.msa"));
    ConvertOutput out;
    ASSERT_EQ(convert_msa(msa.data(), msa.size(), out), Failure::none);
    EXPECT_EQ(out.image, image);
}

INSTANTIATE_TEST_SUITE_P(Disks, Fat, testing::ValuesIn(fat_cases),
                         [](const auto& info) { return std::string(info.param.title); });

// --- damaged tables ------------------------------------------------------------

// The 720K PC layout: one reserved sector, two FATs of 3 sectors, 7 sectors
// of root directory, clusters of two sectors from sector 14.
struct FatDamage {
    const char* title;
    void (*apply)(Bytes& image);
    bool truncated;
};

void set_fat12(Bytes& image, std::uint32_t cluster, std::uint32_t value)
{
    set_fat12_entry(image, 512, cluster, value);
}

// One file STORY.DAT of 6000 bytes in clusters 2, 3, 4 (1024 bytes each...).
Bytes plain_720k(std::uint32_t length)
{
    Bytes image(737280, 0);
    const std::uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'T', 'E', 'S', 'T', ' ', ' ', ' ', ' ', 0x00, 0x02, 2, 1, 0,
                                2, 112, 0, 0xA0, 0x05, 0xF9, 3, 0, 9, 0, 2, 0};
    std::copy(std::begin(bpb), std::end(bpb), image.begin());
    const std::size_t root = (1 + 2 * 3) * 512;
    const char name[] = "STORY   DAT";
    std::copy(name, name + 11, image.begin() + long(root));
    image[root + 26] = 2;
    image[root + 28] = std::uint8_t(length), image[root + 29] = std::uint8_t(length >> 8);
    image[root + 30] = std::uint8_t(length >> 16);
    for (std::uint32_t c = 2; c < 7; ++c) set_fat12(image, c, c + 1);
    set_fat12(image, 7, 0xFFF);
    return image;
}

const FatDamage fat_damages[] = {
    {"whole", [](Bytes&) {}, false},
    {"chain_to_itself", [](Bytes& im) { set_fat12(im, 3, 3); }, true},
    {"chain_back", [](Bytes& im) { set_fat12(im, 5, 2); }, true},
    {"entry_out_of_range", [](Bytes& im) { set_fat12(im, 4, 0xF00); }, true},
    {"entry_free", [](Bytes& im) { set_fat12(im, 4, 0); }, true},
    {"entry_bad_cluster", [](Bytes& im) { set_fat12(im, 4, 0xFF7); }, true},
    {"longer_than_its_clusters", [](Bytes& im) { im[(7 * 512) + 30] = 1; }, true},
    {"first_cluster_out_of_range", [](Bytes& im) { im[(7 * 512) + 27] = 0x20; }, true},
};

class FatDamaged : public testing::TestWithParam<FatDamage> {};

TEST_P(FatDamaged, EndsTheChainMarkedTruncated)
{
    Bytes image = plain_720k(6000);
    GetParam().apply(image);
    std::vector<DiskFile> files;
    ASSERT_EQ(list_fat(image.data(), image.size(), files), Failure::none);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "STORY.DAT");
    EXPECT_EQ(files[0].truncated, GetParam().truncated);
    std::int64_t total = 0;
    for (const FileRun& r : files[0].runs) total += r.length;
    EXPECT_LE(total, 6 * 1024);
    if (!GetParam().truncated) {
        EXPECT_EQ(total, 6000);
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, FatDamaged, testing::ValuesIn(fat_damages),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(FatDirectories, ThatLoopAreListedOnce)
{
    Bytes image = plain_720k(100);
    // A subdirectory in cluster 8 whose entries name itself and the root's
    // story again, and a second entry for the same directory.
    const std::size_t root = 7 * 512, data = 14 * 512;
    for (std::size_t e : {std::size_t{32}, std::size_t{64}}) {
        const char name[] = "LOOP       ";
        std::copy(name, name + 11, image.begin() + long(root + e));
        image[root + e + 11] = 0x10;
        image[root + e + 26] = 8;
    }
    const std::size_t sub = data + 6 * 1024;
    const char inner[] = "AGAIN      ";
    std::copy(inner, inner + 11, image.begin() + long(sub));
    image[sub + 11] = 0x10;
    image[sub + 26] = 8;
    set_fat12(image, 8, 0xFFF);
    std::vector<DiskFile> files;
    ASSERT_EQ(list_fat(image.data(), image.size(), files), Failure::none);
    EXPECT_EQ(files.size(), 1u);
}

TEST(FatRefuses, WhatHasNoParameterBlock)
{
    std::vector<DiskFile> files;
    Bytes image(737280, 0);
    EXPECT_NE(list_fat(image.data(), image.size(), files), Failure::none);
    image = plain_720k(100);
    image[13] = 3;  // sectors per cluster not a power of two
    EXPECT_NE(list_fat(image.data(), image.size(), files), Failure::none);
    image = plain_720k(100);
    image[22] = 0;  // no FAT
    EXPECT_NE(list_fat(image.data(), image.size(), files), Failure::none);
    EXPECT_NE(list_fat(image.data(), 100, files), Failure::none);
}

// --- MSA ---------------------------------------------------------------------------

Bytes msa_header(unsigned sectors, unsigned sides_less_one, unsigned first, unsigned last)
{
    return {0x0E, 0x0F, 0, std::uint8_t(sectors), 0, std::uint8_t(sides_less_one), 0, std::uint8_t(first), 0,
            std::uint8_t(last)};
}
void append_track(Bytes& msa, const Bytes& track)
{
    msa.push_back(std::uint8_t(track.size() >> 8));
    msa.push_back(std::uint8_t(track.size()));
    msa.insert(msa.end(), track.begin(), track.end());
}

TEST(Msa, RunsAndRawTracksMakeTheImage)
{
    // One side, one sector a track, tracks 1 and 2 (track 0 comes out zero).
    Bytes msa = msa_header(1, 0, 1, 2);
    append_track(msa, {0xE5, 0x41, 0x01, 0x00, 0xE5, 0xE5, 0x00, 0x01, 7, 8});  // 256 'A', one E5 ... short
    ConvertOutput out;
    EXPECT_EQ(std::string(failure_text(convert_msa(msa.data(), msa.size(), out))), "Disk image has bad format");

    msa = msa_header(1, 0, 1, 2);
    Bytes track1 = {0xE5, 0x41, 0x01, 0x00, 0xE5, 0xE5, 0x00, 0xFE, 7, 8};  // 256 'A', 254 0xE5, 7, 8
    append_track(msa, track1);
    append_track(msa, pseudo_random_bytes(512, 5));
    ASSERT_EQ(convert_msa(msa.data(), msa.size(), out), Failure::none);
    Bytes expected(512, 0);
    expected.insert(expected.end(), 256, 0x41);
    expected.insert(expected.end(), 254, 0xE5);
    expected.push_back(7), expected.push_back(8);
    const Bytes raw = pseudo_random_bytes(512, 5);
    expected.insert(expected.end(), raw.begin(), raw.end());
    EXPECT_EQ(out.image, expected);
}

struct BadMsa {
    const char* title;
    Bytes bytes;
};

Bytes with_track(Bytes msa, const Bytes& track)
{
    append_track(msa, track);
    return msa;
}

TEST(Msa, BadShapesAreBadFormat)
{
    const BadMsa cases[] = {
        {"no_signature", {0x0E, 0x0E, 0, 9, 0, 1, 0, 0, 0, 79}},
        {"cut_header", {0x0E, 0x0F, 0, 9}},
        {"no_sectors", msa_header(0, 0, 0, 0)},
        {"three_sides", msa_header(9, 2, 0, 0)},
        {"last_before_first", msa_header(9, 0, 5, 4)},
        {"track_missing", msa_header(1, 0, 0, 0)},
        {"length_past_the_end", [] { Bytes m = msa_header(1, 0, 0, 0); m.push_back(0x10); m.push_back(0); return m; }()},
        {"run_overruns", with_track(msa_header(1, 0, 0, 0), {0xE5, 0, 0x02, 0x01})},
        {"run_after_full_track", with_track(msa_header(1, 0, 0, 0), {0xE5, 0, 0x02, 0x00, 0xE5, 0, 0, 1})},
        {"literal_after_full_track", with_track(msa_header(1, 0, 0, 0), {0xE5, 0, 0x02, 0x00, 9})},
        {"run_cut", with_track(msa_header(1, 0, 0, 0), {0xE5, 0, 0x02})},
        {"track_short", with_track(msa_header(1, 0, 0, 0), {0xE5, 0, 0x01, 0xFF})},
        {"second_side_missing", with_track(msa_header(1, 1, 0, 0), pseudo_random_bytes(512, 1))},
    };
    for (const BadMsa& c : cases) {
        ConvertOutput out;
        const Failure why = convert_msa(c.bytes.data(), c.bytes.size(), out);
        ASSERT_NE(why, Failure::none) << c.title;
        EXPECT_EQ(std::string(failure_text(why)), "Disk image has bad format") << c.title;
    }
}

} // namespace
