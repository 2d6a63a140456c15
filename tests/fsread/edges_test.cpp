// Disks as other writers make them, end to end through the real pelfry:
// ProDOS files with sparse blocks (as ProDOS itself and the volume builders
// of other machines write them) in every shape of ProDOS disk, a story on
// tracks 36 to 40 of a 40-track D64 (cc1541), and the error bytes of D71
// and D81 images (cc1541) warning as a D64's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/apple2_variant_writer.h"
#include "support/apple_fs_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

std::string file_line(const std::string& file, const std::string& fs)
{
    return "Reading the story from the file \"" + file + "\" of the " + fs + " file system.\n";
}

// A story with whole 512-byte blocks of zeros, its checksum made good.
Bytes sparse_story(int version, std::size_t length, std::initializer_list<std::pair<std::size_t, std::size_t>> zero)
{
    StoryOptions o;
    o.version = version;
    o.length = length;
    o.seed = 11;
    Bytes story = make_story(o);
    for (auto [first, last] : zero)
        std::fill(story.begin() + std::ptrdiff_t(first * 512), story.begin() + std::ptrdiff_t(last * 512), 0);
    fix_checksum(story);
    return story;
}

struct SparseCase {
    const char* title;
    std::size_t blocks;  // of the volume
    int version;
    std::size_t length;
    std::function<Bytes(const Bytes& volume)> shape;  // the volume as the disk image
    const char* name;
    std::string lines;  // before the file line
};

Bytes two_mg(const Bytes& volume)
{
    TwoMgOptions o;
    o.format = 1;
    o.blocks = std::uint32_t(volume.size() / 512);
    return make_2mg(volume, o);
}

const Bytes& as_is(const Bytes& v) { return v; }

// Saplings on the 5.25-inch disk (holes of one and two blocks); trees on
// the 800K disk, one of whose indexes is all holes (master index entry 0).
const SparseCase sparse_cases[] = {
    {"sapling_po", 280, 5, 60000, as_is, "game.po",
     converting_line("ProDOS-order image", "a sector image") + input_line("Apple ][ disk image.")},
    {"sapling_2mg", 280, 5, 60000, two_mg, "game.2mg",
     converting_line("2MG image", "a sector image") + input_line("Apple ][ disk image.")},
    {"sapling_dos_order_dsk", 280, 5, 60000, dos_order_of, "game.dsk", input_line("Apple ][ disk image.")},
    {"sapling_prodos_order_dsk", 280, 5, 60000, as_is, "game.dsk", input_line("Apple ][ disk image.")},
    {"tree_800K_po", 1600, 8, 300000, as_is, "game.po", input_line("Apple ][ ProDOS volume.")},
    {"tree_800K_2mg", 1600, 8, 300000, two_mg, "game.2mg",
     converting_line("2MG image", "a ProDOS volume") + input_line("Apple ][ ProDOS volume.")},
    {"tree_hdv", 8000, 8, 300000, as_is, "game.hdv", input_line("Apple ][ ProDOS volume.")},
};

class SparseProdos : public testing::TestWithParam<SparseCase> {};

TEST_P(SparseProdos, HolesAreZerosNotTheEnd)
{
    const SparseCase& c = GetParam();
    const Bytes story = c.length > 200000 ? sparse_story(c.version, c.length, {{3, 4}, {256, 512}, {580, 581}})
                                          : sparse_story(c.version, c.length, {{2, 4}, {100, 101}});
    const Bytes volume = make_prodos_volume(c.blocks, {{"README", Bytes(900, 'r')}, {"GAMES/STORY", story}}, true, 5,
                                            true);
    ScratchDir dir;
    write_file(dir.file(c.name), c.shape(volume));
    const RunResult r = run_pelfry({c.name, "out.z"}, dir.path());
    EXPECT_EQ(r.out, c.lines + file_line("GAMES/STORY", "ProDOS") + story_lines_of(story, std::int64_t(story.size())) +
                         verdict_lines("good"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.file("out.z")) == story);
}

INSTANTIATE_TEST_SUITE_P(Disks, SparseProdos, testing::ValuesIn(sparse_cases),
                         [](const auto& info) { return std::string(info.param.title); });

// Runs cc1541 in dir; false, with the failure added, when it fails.
bool cc1541(const ScratchDir& dir, const std::vector<std::string>& args)
{
    const RunResult r = run_program(find_tool("cc1541"), args, dir.path());
    if (r.status != 0) ADD_FAILURE() << r.err;
    return r.status == 0;
}

Bytes lantern() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

// cc1541's 40-track disk (SPEED DOS's BAM), the story kept to tracks 36 on.
TEST(FortyTrackD64, AStoryOnTracks36To40ComesOut)
{
    if (find_tool("cc1541").empty()) GTEST_SKIP() << "cc1541 not installed (package cc1541): skipped";
    ScratchDir dir;
    const Bytes story = lantern();
    write_file(dir.file("story"), story);
    ASSERT_TRUE(cc1541(dir, {"-q", "-4", "-n", "games", "-f", "story", "-T", "SEQ", "-r", "36", "-w", "story",
                             "game.d64"}));
    Bytes image = read_file(dir.file("game.d64"));
    ASSERT_EQ(image.size(), 196608u);
    // The story's first sector lies past track 35 (683 sectors).
    const auto at = std::search(image.begin(), image.end(), story.begin(), story.begin() + 64);
    ASSERT_GE(at - image.begin(), 683 * 256);
    for (std::size_t errors : {std::size_t{0}, std::size_t{768}}) {
        SCOPED_TRACE(errors);
        Bytes disk = image;
        disk.resize(image.size() + errors, 0x01);
        if (errors > 0) disk[196608 + std::size_t(at - image.begin() - 2) / 256] = 0x05;
        write_file(dir.file("game.d64"), disk);
        const RunResult r = run_pelfry({"game.d64", "out.z"}, dir.path());
        EXPECT_EQ(r.out, converting_line("D64 image", "a 40-track D64 image") +
                             input_line("Commodore 64/128 disk image.") + file_line("STORY", "CBM DOS") +
                             story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"));
        const std::size_t sector = std::size_t(at - image.begin() - 2) / 256 - 683;
        EXPECT_EQ(r.err, errors == 0 ? ""
                                     : "Warning: track " + std::to_string(36 + sector / 17) + " sector " +
                                           std::to_string(sector % 17) +
                                           " is marked damaged in the image (error code 05).\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir.file("out.z")) == story);
    }
}

// The track and sector of a sector index of a D71 (the 1541's zones on both
// sides) or a D81 (40 a track).
std::pair<int, int> cbm_place(std::size_t index, bool d81)
{
    if (d81) return {int(index / 40) + 1, int(index % 40)};
    int t = 1;
    for (;; ++t) {
        const int side_t = t > 35 ? t - 35 : t;
        const std::size_t n = side_t <= 17 ? 21 : side_t <= 24 ? 19 : side_t <= 30 ? 18 : 17;
        if (index < n) return {t, int(index)};
        index -= n;
    }
}

TEST(CbmErrorBytes, D71AndD81WarnOfTheStorysDamagedSector)
{
    if (find_tool("cc1541").empty()) GTEST_SKIP() << "cc1541 not installed (package cc1541): skipped";
    struct Kind {
        const char* name;
        std::size_t sectors;
        const char* type;
        bool d81;
    };
    const Kind kinds[] = {{"game.d71", 1366, "Commodore 128 disk image (1571).", false},
                          {"game.d81", 3200, "Commodore 1581 disk image.", true}};
    const Bytes story = lantern();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        write_file(dir.file("story"), story);
        ASSERT_TRUE(cc1541(dir, {"-q", "-n", "games", "-f", "story", "-T", "SEQ", "-w", "story", k.name}));
        Bytes disk = read_file(dir.file(k.name));
        ASSERT_EQ(disk.size(), k.sectors * 256);
        const auto at = std::search(disk.begin(), disk.end(), story.begin(), story.begin() + 64);
        ASSERT_NE(at, disk.end());
        const std::size_t first = std::size_t(at - disk.begin()) / 256;
        Bytes errors(k.sectors, 0x01);
        errors[first] = 0x05;
        errors[k.d81 ? 39 * 40 : 357] = 0x09;  // the directory header (40/0, 18/0): no warning
        disk.insert(disk.end(), errors.begin(), errors.end());
        write_file(dir.file(k.name), disk);
        const RunResult r = run_pelfry({k.name, "out.z"}, dir.path());
        EXPECT_EQ(r.out, input_line(k.type) + file_line("STORY", "CBM DOS") +
                             story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"));
        const auto [track, sector] = cbm_place(first, k.d81);
        EXPECT_EQ(r.err, "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
                             " is marked damaged in the image (error code 05).\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir.file("out.z")) == story);
    }
}

} // namespace
