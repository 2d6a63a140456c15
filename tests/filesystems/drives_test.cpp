// Whole drives: the partition maps read from hand-written maps (good ones
// and ones that loop, overlap or leave the drive), FAT32 volumes from
// mkfs.fat inside an sfdisk partition, an AmigaDOS volume inside an RDB, the
// structure a carved story must show, and carving stories out of a file.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/extraction/carve.h"
#include "extract/extraction/protocol.h"
#include "extract/filesystems/amigados.h"
#include "extract/filesystems/fat12.h"
#include "extract/filesystems/partitions.h"
#include "filesystems/fs_support.h"
#include "platform/files.h"
#include "story/story_structure.h"
#include "support/amigados_writer.h"
#include "support/drive_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"

namespace {

bool read_bytes(const void* context, std::int64_t offset, std::uint8_t* out, std::size_t n)
{
    const Bytes& b = *static_cast<const Bytes*>(context);
    if (offset < 0 || static_cast<std::size_t>(offset) + n > b.size()) return false;
    std::memcpy(out, b.data() + offset, n);
    return true;
}

DriveReader reader_of(const Bytes& b) { return DriveReader{&b, read_bytes, static_cast<std::int64_t>(b.size())}; }

Bytes sample() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

struct Expected {
    std::int64_t offset, length;
    PartitionSystem system;
};

struct MapCase {
    const char* title;
    Bytes (*make)();
    PartitionMap map;
    std::vector<Expected> partitions;
    int passed_over;
};

constexpr std::int64_t MiB = 1 << 20;

Bytes mbr_with_extended()
{
    Bytes d(8 * MiB, 0);
    // A FAT16 primary, an extended partition of two logical ones.
    put_mbr(d, {{0x06, 2048, 4096}, {0x0F, 8192, 8192}});
    put_ebr(d, 8192, {0x01, 63, 1000}, {0x05, 2048, 4096});
    put_ebr(d, 8192 + 2048, {0x0C, 63, 2000}, {0, 0, 0});
    return d;
}
Bytes mbr_ebr_loop()
{
    Bytes d(8 * MiB, 0);
    put_mbr(d, {{0x05, 4096, 8192}});
    put_ebr(d, 4096, {0x06, 63, 100}, {0x05, 2048, 10});
    put_ebr(d, 4096 + 2048, {0x06, 63, 100}, {0x05, 0, 10});  // back to the first record
    return d;
}
Bytes mbr_past_and_overlapping()
{
    Bytes d(4 * MiB, 0);
    put_mbr(d, {{0x06, 2048, 2048}, {0x06, 3000, 2048}, {0x0B, 6000, 99999}, {0x06, 4000, 100}});
    return d;
}
Bytes gpt()
{
    Bytes d(4 * MiB, 0);
    put_gpt(d, {{34, 2081}, {4096, 8191}});
    return d;
}
// Entries whose LBAs are past any drive, one of them spanning nearly
// the 64-bit range (its length in bytes would overflow).
Bytes gpt_huge()
{
    Bytes d(4 * MiB, 0);
    put_gpt(d, {{34, 2081}, {8, 0xA212345678901234ull}, {0x7FFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFF0ull}});
    return d;
}
Bytes apple()
{
    Bytes d(4 * MiB, 0);
    put_apple_map(d, {{"Apple_Driver43", "Driver", 64, 32}, {"Apple_HFS", "Games", 128, 4096}, {"Apple_Free", "", 4224, 100}});
    return d;
}
Bytes rdb()
{
    Bytes d(4 * MiB, 0);
    put_rdb(d, 0, {{1, "DH0", 1, 880, 2, 3}, {2, "DH1", 1, 880, 4, 5, 0x50465303}});
    return d;
}
Bytes rdb_loop()
{
    Bytes d(4 * MiB, 0);
    put_rdb(d, 3, {{5, "DH0", 1, 880, 2, 3}, {6, "DH1", 1, 880, 4, 5}}, 5);
    return d;
}
Bytes ahdi()
{
    Bytes d(4 * MiB, 0);
    put_ahdi(d, {{"GEM", 2, 2000}, {"BGM", 4000, 4000}});
    return d;
}

const MapCase map_cases[] = {
    {"MbrExtended", mbr_with_extended, PartitionMap::mbr,
     {{2048 * 512, 4096 * 512, PartitionSystem::fat},
      {(8192 + 63) * 512, 1000 * 512, PartitionSystem::fat},
      {(8192 + 2048 + 63) * 512, 2000 * 512, PartitionSystem::fat}}, 0},
    {"MbrChainLoops", mbr_ebr_loop, PartitionMap::mbr,
     {{(4096 + 63) * 512, 100 * 512, PartitionSystem::fat}, {(4096 + 2048 + 63) * 512, 100 * 512, PartitionSystem::fat}}, 1},
    {"MbrPastAndOverlapping", mbr_past_and_overlapping, PartitionMap::mbr,
     {{2048 * 512, 2048 * 512, PartitionSystem::fat}}, 3},
    {"Gpt", gpt, PartitionMap::gpt,
     {{34 * 512, 2048 * 512, PartitionSystem::unknown}, {4096 * 512, 4096 * 512, PartitionSystem::unknown}}, 0},
    {"GptHugeLbas", gpt_huge, PartitionMap::gpt, {{34 * 512, 2048 * 512, PartitionSystem::unknown}}, 2},
    {"Apple", apple, PartitionMap::apple, {{128 * 512, 4096 * 512, PartitionSystem::hfs}}, 0},
    {"Rdb", rdb, PartitionMap::rdb,
     {{2 * 880 * 512, 2 * 880 * 512, PartitionSystem::amigados}, {4 * 880 * 512, 2 * 880 * 512, PartitionSystem::unknown}}, 0},
    {"RdbChainLoops", rdb_loop, PartitionMap::rdb,
     {{2 * 880 * 512, 2 * 880 * 512, PartitionSystem::amigados}, {4 * 880 * 512, 2 * 880 * 512, PartitionSystem::amigados}}, 1},
    {"Ahdi", ahdi, PartitionMap::ahdi,
     {{2 * 512, 2000 * 512, PartitionSystem::fat}, {4000 * 512, 4000 * 512, PartitionSystem::fat}}, 0},
};

class PartitionMaps : public testing::TestWithParam<MapCase> {};

TEST_P(PartitionMaps, GiveThePartitionsInside)
{
    const MapCase& c = GetParam();
    const Bytes d = c.make();
    const PartitionTable t = read_partition_map(reader_of(d));
    EXPECT_EQ(t.map, c.map) << partition_map_name(t.map);
    ASSERT_EQ(t.partitions.size(), c.partitions.size());
    for (std::size_t i = 0; i < c.partitions.size(); ++i) {
        EXPECT_EQ(t.partitions[i].offset, c.partitions[i].offset) << i;
        EXPECT_EQ(t.partitions[i].length, c.partitions[i].length) << i;
        EXPECT_EQ(t.partitions[i].system, c.partitions[i].system) << i;
    }
    EXPECT_EQ(t.passed_over, c.passed_over);
}

INSTANTIATE_TEST_SUITE_P(Drives, PartitionMaps, testing::ValuesIn(map_cases),
                         [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.title); });

TEST(PartitionMaps, NoMapInNoiseAFloppyOrAFatBootSector)
{
    const Bytes noise = pseudo_random_bytes(1 * MiB, 5);
    EXPECT_EQ(read_partition_map(reader_of(noise)).map, PartitionMap::none);
    Bytes cut = mbr_with_extended();
    cut.resize(300);  // the MBR cut off before its signature
    EXPECT_EQ(read_partition_map(reader_of(cut)).map, PartitionMap::none);
    // A FAT volume's boot sector ends in 0x55AA too, and is no MBR.
    Bytes fat(1 * MiB, 0);
    put_mbr(fat, {{0x06, 1, 100}});
    fat[0] = 0xEB;
    fat[11] = 0;
    fat[12] = 2;
    fat[13] = 4;
    fat[16] = 2;
    EXPECT_EQ(read_partition_map(reader_of(fat)).map, PartitionMap::none);
}

TEST(PartitionMaps, AnAmigaDosVolumeInsideAnRdbIsListed)
{
    const Bytes story = sample();
    const Bytes volume = make_amigados({{"Games/Story.Data", story, false}, {"Other", pseudo_random_bytes(2000, 3), false}});
    ASSERT_EQ(volume.size(), 1760u * 512);
    Bytes d(6 * 880 * 512, 0);
    put_rdb(d, 0, {{1, "DH0", 1, 880, 2, 3}});
    std::copy(volume.begin(), volume.end(), d.begin() + 2 * 880 * 512);
    const PartitionTable t = read_partition_map(reader_of(d));
    ASSERT_EQ(t.partitions.size(), 1u);
    const Partition& p = t.partitions[0];
    const Bytes part(d.begin() + p.offset, d.begin() + p.offset + p.length);
    EXPECT_EQ(story_through(list_amigados, part), story);
}

// FAT12, FAT16 and FAT32 volumes made by mkfs.fat in an sfdisk partition and
// filled by mcopy, the story fragmented by a removed file.
struct FatCase {
    const char* title;
    int fat;
    int megabytes;
    const char* type;
};
const FatCase fat_cases[] = {{"Fat12", 12, 2, "1"}, {"Fat16", 16, 8, "6"}, {"Fat32", 32, 40, "c"}};

class FatPartitions : public testing::TestWithParam<FatCase> {};

TEST_P(FatPartitions, TheStoryComesOutOfThePartition)
{
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy"})
        if (find_tool(tool).empty()) GTEST_SKIP() << tool << " not installed: skipped";
    const FatCase& c = GetParam();
    ScratchDir dir;
    const Bytes story = sample();
    write_file(dir.file("story.dat"), story);
    write_file(dir.file("fill1"), pseudo_random_bytes(1000, 1));
    write_file(dir.file("fill2"), pseudo_random_bytes(3000, 2));
    const std::string size = std::to_string(c.megabytes);
    shell(dir, "truncate -s " + size + "M d.img && echo 'start=2048, type=" + c.type +
                   "' | sfdisk -q d.img && mkfs.fat -F " + std::to_string(c.fat) +
                   " -s 1 --offset 2048 d.img " + std::to_string((c.megabytes * 1024 - 1024)) +
                   " >/dev/null 2>&1 && export MTOOLS_SKIP_CHECK=1 && mmd -i d.img@@1M ::GAMES && mcopy -i d.img@@1M fill1 ::GAMES/FILL1 && "
                   "mcopy -i d.img@@1M fill2 ::FILL2 && mdel -i d.img@@1M ::GAMES/FILL1 && mcopy -i d.img@@1M story.dat ::GAMES/STORY.DAT");
    const Bytes d = read_file(dir.file("d.img"));
    const PartitionTable t = read_partition_map(reader_of(d));
    ASSERT_EQ(t.map, PartitionMap::mbr);
    ASSERT_EQ(t.partitions.size(), 1u);
    const Partition& p = t.partitions[0];
    EXPECT_EQ(p.offset, 1 * MiB);
    const Bytes part(d.begin() + p.offset, d.begin() + p.offset + p.length);
    std::vector<DiskFile> files;
    EXPECT_EQ(story_through(list_fat, part, &files), story);
    ASSERT_NE(find_file(files, "GAMES/STORY.DAT"), nullptr);
    // mtools takes the freed clusters again on FAT12 and FAT16 (on FAT32 it
    // goes on from its free-cluster hint).
    if (c.fat != 32) {
        EXPECT_GT(find_file(files, "GAMES/STORY.DAT")->runs.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, FatPartitions, testing::ValuesIn(fat_cases),
                         [](const testing::TestParamInfo<FatCase>& i) { return std::string(i.param.title); });

// ------------------------------------------------------------ structure --

struct StructureCase {
    const char* title;
    void (*change)(Bytes& story);
    bool holds;
};

void put_word(Bytes& s, std::size_t at, unsigned v)
{
    s.at(at) = static_cast<std::uint8_t>(v >> 8);
    s.at(at + 1) = static_cast<std::uint8_t>(v);
}

const StructureCase structure_cases[] = {
    {"Sample", [](Bytes&) {}, true},
    {"BodyOfZeros", [](Bytes& s) { std::fill(s.begin() + 64, s.end(), 0); }, false},
    {"DictionaryPastTheEnd", [](Bytes& s) { put_word(s, 0x08, 0x7000); }, false},
    {"ObjectsInStaticMemory", [](Bytes& s) { put_word(s, 0x0A, 1200); }, false},
    {"StaticBaseInTheHeader", [](Bytes& s) { put_word(s, 0x0E, 20); }, false},
    {"UnprintableSeparator", [](Bytes& s) { s.at(1166 + 1) = 0x05; }, false},
    {"DictionaryEntriesPastTheEnd", [](Bytes& s) { put_word(s, 1166 + 5, 900); }, false},
    {"AbbreviationPastTheEnd", [](Bytes& s) { put_word(s, 66 + 10, 0x4000); }, false},
    {"FirstPropertiesPastTheEnd", [](Bytes& s) { put_word(s, 266 + 62 + 7, 0x3000); }, false},
};

class StoryStructure : public testing::TestWithParam<StructureCase> {};

TEST_P(StoryStructure, HoldsOnlyForAWellFormedStory)
{
    Bytes s = sample();
    s.resize(1430);
    GetParam().change(s);
    EXPECT_EQ(story_structure_holds(s.data(), s.size()), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(Drives, StoryStructure, testing::ValuesIn(structure_cases),
                         [](const testing::TestParamInfo<StructureCase>& i) { return std::string(i.param.title); });

// ------------------------------------------------------------- carving --

CarveResult carve(const Bytes& file)
{
    Extraction x;
    x.image_files[0] = platform_memory_stream(file.data(), file.size());
    x.image_info[0].name = "dump.bin";
    return carve_stories(x, 0, static_cast<std::int64_t>(file.size()));
}

TEST(Carving, FindsEveryGoodStoryAndPassesOverTheRest)
{
    const Bytes story = sample();
    Bytes file = pseudo_random_bytes(400000, 9);
    auto place = [&](const Bytes& s, std::size_t at) { std::copy(s.begin(), s.begin() + 1430, file.begin() + at); };
    place(story_variant(story, 2, "270101"), 1001);
    place(story_variant(story, 3, "270102"), 50000);
    Bytes bad = story_variant(story, 4, "270103");
    bad[500] ^= 1;  // a bad checksum
    place(bad, 90000);
    Bytes hollow = story_variant(story, 5, "270104");
    std::fill(hollow.begin() + 64, hollow.end(), 0);  // checksum 0 over zeros
    put_word(hollow, 0x1C, 0);
    place(hollow, 120000);
    place(story_variant(story, 6, "270105"), 200003);
    // The last one runs past the file's end.
    file.resize(file.size() + 700);
    place(story_variant(story, 7, "270106"), file.size() - 1430);
    file.resize(file.size() - 10);
    const CarveResult r = carve(file);
    ASSERT_EQ(r.stories.size(), 3u);
    EXPECT_EQ(r.stories[0].offset, 1001);
    EXPECT_EQ(r.stories[1].offset, 50000);
    EXPECT_EQ(r.stories[2].offset, 200003);
    for (const CarvedStory& s : r.stories) EXPECT_EQ(s.length, 1430);
    EXPECT_GE(r.candidates, 6);
}

TEST(Carving, AStoryInsideALargerOneIsPassedOver)
{
    const Bytes story = sample();
    // A larger story whose tail holds a whole other story: both are good,
    // the larger is kept.
    Bytes large = story_variant(story, 8, "270107");
    large.resize(3000);
    const Bytes inner = story_variant(story, 9, "270108");
    std::copy(inner.begin(), inner.begin() + 1430, large.begin() + 1536);
    put_word(large, 0x1A, 1500);
    std::uint32_t sum = 0;
    for (std::size_t i = 64; i < large.size(); ++i) sum += large[i];
    put_word(large, 0x1C, sum & 0xFFFF);
    Bytes file = pseudo_random_bytes(20000, 4);
    std::copy(large.begin(), large.end(), file.begin() + 3000);
    std::copy(inner.begin(), inner.begin() + 1430, file.begin() + 9000);
    const CarveResult r = carve(file);
    ASSERT_EQ(r.stories.size(), 2u);
    EXPECT_EQ(r.stories[0].offset, 3000);
    EXPECT_EQ(r.stories[0].length, 3000);
    EXPECT_EQ(r.stories[1].offset, 9000);
    EXPECT_EQ(r.stories[1].length, 1430);
}

// A file of some megabytes is scanned in its mapping, a stream that cannot
// be mapped is read: the stories must be the same, wherever they lie
// against the mapped windows and the file's end, among noise or among
// zeros with the same header-like bytes repeated every 64 bytes.
TEST(Carving, AMappedFileGivesTheStoriesAStreamGives)
{
    const Bytes story = sample();
    constexpr std::size_t mib = 1024 * 1024;
    Bytes file = pseudo_random_bytes(6 * mib + 5000, 21);
    Bytes unit(64, 0);
    unit[0] = 3;
    unit[0x0E] = 0xFF;
    unit[0x1C] = 1;
    for (std::size_t at = 3 * mib; at < 3 * mib + 200000; at += 64) std::copy(unit.begin(), unit.end(), file.begin() + at);
    const std::size_t places[] = {7, 2 * mib - 1, 3 * mib + 64 * 1000 + 5, 4 * mib - 700,
                                  file.size() - 1430 - 3000, file.size() - 1430};
    int n = 0;
    for (std::size_t at : places) {
        const Bytes s = story_variant(story, 20 + n, "2702" + std::to_string(10 + n));
        std::copy(s.begin(), s.begin() + 1430, file.begin() + static_cast<std::ptrdiff_t>(at));
        ++n;
    }
    ScratchDir dir;
    const std::string path = dir.file("dump.bin");
    write_file(path, file);
    Extraction x;
    x.image_files[0] = std::fopen(path.c_str(), "rb");
    ASSERT_NE(x.image_files[0], nullptr);
    x.image_info[0].name = "dump.bin";
    const CarveResult mapped = carve_stories(x, 0, static_cast<std::int64_t>(file.size()));
    const CarveResult read = carve(file);
    ASSERT_EQ(mapped.stories.size(), std::size(places));
    ASSERT_EQ(read.stories.size(), std::size(places));
    for (std::size_t i = 0; i < std::size(places); ++i) {
        EXPECT_EQ(mapped.stories[i].offset, static_cast<std::int64_t>(places[i])) << i;
        EXPECT_EQ(read.stories[i].offset, static_cast<std::int64_t>(places[i])) << i;
        EXPECT_EQ(mapped.stories[i].length, 1430) << i;
    }
    EXPECT_EQ(mapped.candidates, read.candidates);
}

TEST(Carving, NoStoryInNoiseOrInNothing)
{
    EXPECT_TRUE(carve(pseudo_random_bytes(300000, 11)).stories.empty());
    EXPECT_TRUE(carve(Bytes(10, 0)).stories.empty());
    EXPECT_TRUE(carve(Bytes()).stories.empty());
}

} // namespace
