// AmigaDOS: real OFS and FFS volumes from the test-side writer (checked
// against unadf), the story read through the lister, and damaged volumes.
#include <gtest/gtest.h>

#include "extract/filesystems/amigados.h"
#include "filesystems/fs_support.h"
#include "support/adf_writer.h"
#include "support/amigados_writer.h"
#include "support/run.h"

namespace {

struct AmigaCase {
    const char* title;
    int flags;
    bool hd;
};

const AmigaCase amiga_cases[] = {
    {"OFS", 0, false},       {"FFS", 1, false},          {"OFS_international", 2, false},
    {"FFS_international", 3, false}, {"OFS_dircache", 4, false}, {"FFS_dircache", 5, false},
    {"OFS_HD", 0, true},     {"FFS_HD", 1, true},
};

// Fillers written and partly removed before the story, so that the story
// takes the freed blocks and then others: its blocks are not in a row.
std::vector<AmigaOp> fragmented(const Bytes& story)
{
    return {
        {"First", pseudo_random_bytes(30000, 1), false},
        {"Second", pseudo_random_bytes(9000, 2), false},
        {"Docs/Readme", pseudo_random_bytes(5000, 3), false},
        {"First", {}, true},
        {"Game/Story.Data", story, false},
        {"Last", pseudo_random_bytes(700, 4), false},
    };
}

class AmigaDos : public testing::TestWithParam<AmigaCase> {};

TEST_P(AmigaDos, StoryComesOutThroughTheFilesBlocks)
{
    const Bytes story = test_story(5, 120000);  // over 72 data blocks: extension blocks
    const Bytes image = make_amigados(fragmented(story), {GetParam().flags, GetParam().hd, "Games"});
    std::vector<DiskFile> files;
    EXPECT_EQ(story_through(list_amigados, image, &files), story);

    const DiskFile* f = find_file(files, "Game/Story.Data");
    ASSERT_NE(f, nullptr);
    EXPECT_GT(f->runs.size(), 1u);
    EXPECT_FALSE(f->truncated);
    EXPECT_TRUE(f->damage.empty());
    EXPECT_EQ(file_bytes(image, *find_file(files, "Docs/Readme")), pseudo_random_bytes(5000, 3));
    EXPECT_EQ(find_file(files, "First"), nullptr);
    EXPECT_EQ(files.size(), 4u);
}

// The writer is checked by a peer: unadf extracts the same bytes.
TEST_P(AmigaDos, UnadfExtractsWhatWasWritten)
{
    const std::string unadf = find_tool("unadf");
    if (unadf.empty()) GTEST_SKIP() << "unadf not installed (package unadf): skipped";
    ScratchDir dir;
    const Bytes story = test_story(3, 60000);
    write_file(dir.file("disk.adf"), make_amigados(fragmented(story), {GetParam().flags, GetParam().hd, "Games"}));
    shell(dir, "mkdir x");
    RunResult x = run_program(unadf, {"-r", "disk.adf", "-d", "x"}, dir.path());
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    ASSERT_TRUE(file_exists(dir.file("x/Game/Story.Data"))) << x.out << x.err;
    EXPECT_EQ(read_file(dir.file("x/Game/Story.Data")), story);
    EXPECT_EQ(read_file(dir.file("x/Docs/Readme")), pseudo_random_bytes(5000, 3));
    EXPECT_FALSE(file_exists(dir.file("x/First")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, AmigaDos, testing::ValuesIn(amiga_cases),
                         [](const auto& info) { return std::string(info.param.title); });

// The other writer's disks (the story's blocks in a row, as on Deadline's).
TEST(AmigaDosOtherWriter, StoryInARow)
{
    const Bytes story = test_story(3, 90000);
    const Bytes image = make_adf({{"Notes", pseudo_random_bytes(3000, 5), 0}, {"Story.Data", story, 0}});
    EXPECT_EQ(story_through(list_amigados, image), story);
}

// --- damaged volumes ---------------------------------------------------------

std::uint32_t get_long(const Bytes& image, std::size_t at)
{
    return std::uint32_t{image[at]} << 24 | std::uint32_t{image[at + 1]} << 16 |
           std::uint32_t{image[at + 2]} << 8 | image[at + 3];
}
void put_long(Bytes& image, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) image[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}
// Recomputes a header block's checksum after a change.
void reseal(Bytes& image, std::uint32_t block)
{
    const std::size_t b = std::size_t{block} * 512;
    put_long(image, b + 20, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 512; i += 4) sum += get_long(image, b + i);
    put_long(image, b + 20, 0u - sum);
}

struct Damage {
    const char* title;
    void (*apply)(Bytes& image, std::uint32_t header);  // header: the story's file header block
    bool story_truncated;
};

const Damage damages[] = {
    {"hash_chain_to_itself", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 0x1F0, h); reseal(im, h); }, false},
    {"hash_chain_to_root", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 0x1F0, 880); reseal(im, h); }, false},
    {"hash_chain_off_the_disk", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 0x1F0, 99999); reseal(im, h); }, false},
    {"data_block_off_the_disk", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 24 + 4 * 60, 5000000); reseal(im, h); }, true},
    {"extension_to_itself", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 0x1F8, h); reseal(im, h); }, true},
    {"length_beyond_the_blocks", [](Bytes& im, std::uint32_t h) { put_long(im, h * 512 + 0x144, 0x7FFFFFFF); reseal(im, h); }, true},
    {"header_checksum_bad", [](Bytes& im, std::uint32_t h) { im[h * 512 + 100] ^= 1; }, false},
};

class AmigaDamage : public testing::TestWithParam<Damage> {};

TEST_P(AmigaDamage, EndsTheWalkAndMarksTheFile)
{
    const Bytes story = test_story(5, 120000);
    Bytes image = make_amigados({{"Story.Data", story, false}, {"Other", pseudo_random_bytes(100, 9), false}});
    std::vector<DiskFile> files;
    ASSERT_EQ(list_amigados(image.data(), image.size(), files), Failure::none);
    // The story's header block: the block before its first run, as the
    // writer allocates it.
    const std::uint32_t header = std::uint32_t(find_file(files, "Story.Data")->runs[0].offset / 512 - 1);
    GetParam().apply(image, header);
    files.clear();
    ASSERT_EQ(list_amigados(image.data(), image.size(), files), Failure::none);
    const DiskFile* f = find_file(files, "Story.Data");
    if (std::string(GetParam().title) == "header_checksum_bad") {
        EXPECT_EQ(f, nullptr);
        return;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->truncated, GetParam().story_truncated);
    std::int64_t total = 0;
    for (const FileRun& r : f->runs) total += r.length;
    EXPECT_LE(total, 1760 * 512);
}

INSTANTIATE_TEST_SUITE_P(Damaged, AmigaDamage, testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.title); });

// The blocks of the story that hold its bytes from `at` on.
std::uint32_t block_of(const DiskFile& f, std::int64_t at)
{
    for (const FileRun& r : f.runs) {
        if (at < r.length) return static_cast<std::uint32_t>((r.offset + at) / 512);
        at -= r.length;
    }
    return 0;
}

// Data blocks zeroed, and one that names another file as its own: an OFS
// data block tells it is none of the file's, and is marked damaged (the
// warning names the block); an FFS data block is plain bytes and cannot.
TEST(AmigaDosDataBlocks, ThatAreNoneOfTheFilesAreMarkedOnOfs)
{
    for (const int flags : {0, 1}) {
        SCOPED_TRACE(flags == 0 ? "OFS" : "FFS");
        const bool ofs = flags == 0;
        const std::int64_t per_block = ofs ? 488 : 512;
        const Bytes story = test_story(3, 60000);
        Bytes image = make_amigados(fragmented(story), {flags, false, "Games"});
        std::vector<DiskFile> files;
        ASSERT_EQ(list_amigados(image.data(), image.size(), files), Failure::none);
        const DiskFile& f = *find_file(files, "Game/Story.Data");
        const std::uint32_t zeroed[] = {block_of(f, 4 * per_block), block_of(f, 5 * per_block)};
        for (const std::uint32_t b : zeroed)
            std::fill(image.begin() + std::ptrdiff_t{b} * 512, image.begin() + std::ptrdiff_t{b + 1} * 512, 0);
        const std::uint32_t other = block_of(f, 30 * per_block);
        put_long(image, std::size_t{other} * 512 + 4, 2);  // a header key of no file
        reseal(image, other);

        files.clear();
        ASSERT_EQ(list_amigados(image.data(), image.size(), files), Failure::none);
        const DiskFile* damaged = find_file(files, "Game/Story.Data");
        ASSERT_NE(damaged, nullptr);
        if (!ofs) {
            EXPECT_TRUE(damaged->damage.empty());
            continue;
        }
        ASSERT_EQ(damaged->damage.size(), 3u);
        const std::uint32_t marked[] = {zeroed[0], zeroed[1], other};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(damaged->damage[k].offset, std::int64_t{marked[k]} * 512);
            EXPECT_EQ(damaged->damage[k].length, 512);
            EXPECT_EQ(damaged->damage[k].warning, "Warning: block " + std::to_string(marked[k]) +
                                                      " of \"Game/Story.Data\" is damaged (it is no OFS data block of the file).");
        }
        EXPECT_TRUE(find_file(files, "Docs/Readme")->damage.empty());
    }
}

TEST(AmigaDosRefuses, WhatIsNoAmigaDosVolume)
{
    std::vector<DiskFile> files;
    Bytes image(901120, 0);
    EXPECT_NE(list_amigados(image.data(), image.size(), files), Failure::none);  // no boot block
    image[0] = 'D', image[1] = 'O', image[2] = 'S';
    EXPECT_NE(list_amigados(image.data(), image.size(), files), Failure::none);  // no root block
    EXPECT_NE(list_amigados(image.data(), 1000, files), Failure::none);
}

} // namespace
