// Disk markers, the groups of loose images and the story files' names, as
// tables.
#include <gtest/gtest.h>

#include "extract/collection/collection.h"
#include "catalogue/listing.h"
#include "extract/collection/names.h"
#include "extract/collection/sets.h"
#include "support/files.h"

namespace {

struct MarkerCase {
    const char* stem;
    bool found;
    const char* shown;
    unsigned order;
};

const MarkerCase marker_cases[] = {
    {"Lurking Horror Disk 1", true, "Lurking Horror", 1},
    {"Lurking Horror - Disk 2 of 2", true, "Lurking Horror", 2},
    {"lurking horror (disk 2 of 3)", true, "lurking horror", 2},
    {"Lurking Horror [Disk2]", true, "Lurking Horror", 2},
    {"Trinity Side A", true, "Trinity", 1},
    {"Trinity_side_b", true, "Trinity", 2},
    {"TRINITY SIDE E", true, "TRINITY", 5},
    {"Trinity Side 2", true, "Trinity", 2},
    {"Border Zone (1 of 2)", true, "Border Zone", 1},
    {"Border Zone [2 of 2]", true, "Border Zone", 2},
    {"bz s1", true, "bz", 1},
    {"bz_S2", true, "bz", 2},
    {"bz d3", true, "bz", 3},
    {"bz_2", true, "bz", 2},
    {"bz-3", true, "bz", 3},
    {"zork1", true, "zork", 1},
    {"zork 12", true, "zork", 12},
    {"game_a", true, "game", 1},
    {"game-b", true, "game", 2},
    {"game c", true, "game", 3},
    {"gamea", false, "", 0},   // a letter needs a separator before it
    {"game_f", false, "", 0},  // sides run from A to E
    {"lantern", false, "", 0},
    {"12", false, "", 0},      // nothing would be left of the name
    {"Disk 1", false, "", 0},
    {"", false, "", 0},
    {"bzs1", true, "bzs", 1},  // "s" without a separator before it is the name's
};

TEST(DiskMarker, Table)
{
    for (const MarkerCase& c : marker_cases) {
        const DiskMarker m = find_disk_marker(c.stem);
        EXPECT_EQ(m.found, c.found) << c.stem;
        if (!c.found || !m.found) continue;
        EXPECT_EQ(m.shown, c.shown) << c.stem;
        EXPECT_EQ(m.order, c.order) << c.stem;
    }
}

struct GroupCase {
    std::vector<const char*> paths;
    // Each group: its name ("" alone) and its members' indexes.
    std::vector<std::pair<const char*, std::vector<std::size_t>>> groups;
};

const GroupCase group_cases[] = {
    // Markers order the disks, whatever order they were met in.
    {{"c/Game Disk 2.dsk", "c/game disk 1.nib", "c/other.dsk"},
     {{"c/Game", {1, 0}}, {"", {2}}}},
    // The same name in two folders is two sets; one marked image is alone.
    {{"a/zork1.dsk", "b/zork2.dsk"}, {{"", {0}}, {"", {1}}}},
    {{"zork1.dsk", "zork2.dsk", "zork3.dsk"}, {{"zork", {0, 1, 2}}}},
    // Side letters and numbers of one name mix.
    {{"t/Trinity Side B.dsk", "t/Trinity (1 of 2).dsk", "t/trinity.dsk"},
     {{"t/Trinity", {1, 0}}, {"", {2}}}},
    // An unmarked first disk leads its marked followers, unless a disk is
    // marked as the first already (Trinity above).
    {{"k/Colossus Keep (Disk 2).atr", "k/Colossus Keep.atr", "k/Other.atr"},
     {{"k/Colossus Keep", {1, 0}}, {"", {2}}}},
    {{"k/Keep.atr", "k/Keep - Side B.atr"}, {{"k/Keep", {0, 1}}}},
    // Two images of one number are copies, each a set of its own.
    {{"m/c64.d64", "m/c64.g64", "m/c65.d64"}, {{"", {0}}, {"", {1}}, {"", {2}}}},
    // Groups come where their first image was met.
    {{"x/b.dsk", "x/a_2.dsk", "x/c.dsk", "x/a_1.dsk"},
     {{"", {0}}, {"x/a", {3, 1}}, {"", {2}}}},
};

TEST(GroupImages, Table)
{
    for (const GroupCase& c : group_cases) {
        std::vector<LooseImage> images;
        for (const char* p : c.paths) images.push_back(LooseImage{p});
        const std::vector<ImageGroup> groups = group_images(images);
        ASSERT_EQ(groups.size(), c.groups.size()) << c.paths.front();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].name, c.groups[g].first) << c.paths.front();
            EXPECT_EQ(groups[g].members, c.groups[g].second) << c.paths.front();
        }
    }
}

TEST(StoryFileName, Table)
{
    EXPECT_EQ(story_file_name("Zork I", 88, "840726", 3, 1, false), "Zork I r88-840726.z3");
    EXPECT_EQ(story_file_name("Zork I", 88, "840726", 3, 2, false), "Zork I r88-840726 (2).z3");
    EXPECT_EQ(story_file_name("a/b\tc\n", 1, "000000", 5, 1, false), "a_b_c_ r1-000000.z5");
    EXPECT_EQ(story_file_name("a:b?", 1, "??????", 5, 1, false), "a:b? r1-??????.z5");
    EXPECT_EQ(story_file_name("a:b?", 1, "??????", 5, 1, true), "a_b_ r1-______.z5");
    EXPECT_EQ(file_name_safe("..", false), "__");
    EXPECT_EQ(file_name_safe("", false), "_");
    EXPECT_EQ(numbered_name("catalogue", ".tsv", 3), "catalogue (3).tsv");
    // A name too long for a file system is cut before the release.
    const std::string long_name = story_file_name(std::string(400, 'x'), 1, "000000", 3, 1, false);
    EXPECT_LE(long_name.size(), 240u);
    EXPECT_NE(long_name.find(" r1-000000.z3"), std::string::npos);
    // A UTF-8 name is cut before a character, wherever byte 200 falls in one
    // (two, three and four bytes a character, each offset).
    for (const std::string ch : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb2"})
        for (std::size_t lead = 0; lead < ch.size(); ++lead) {
            std::string base(lead, 'x');
            while (base.size() < 260) base += ch;
            const std::string cut = story_file_name(base, 1, "000000", 3, 1, false);
            const std::string stem = cut.substr(0, cut.find(" r1-000000.z3"));
            EXPECT_TRUE(is_utf8(cut)) << ch.size() << " " << lead;
            EXPECT_LE(stem.size(), 200u);
            EXPECT_GT(stem.size(), 200u - ch.size());
            EXPECT_EQ(base.compare(0, stem.size(), stem), 0);
        }
}

// A file that vanishes or shrinks between the walk and its reading is a row
// that says so.
TEST(ReadSet, AFileGoneOrCutSinceTheWalk)
{
    ScratchDir d;
    write_file(d.file("gone.atr"), Bytes(92176, 0));
    write_file(d.file("cut.atr"), Bytes(92176, 0));
    const std::vector<PlannedSet> sets = plan_sets({d.path()}, false, "");
    ASSERT_EQ(sets.size(), 2u);
    std::remove(d.file("gone.atr").c_str());
    write_file(d.file("cut.atr"), Bytes(100, 0));
    // Name order: cut.atr, then gone.atr.  The cut file is read as what it
    // is now, a file of no known kind; the gone one cannot be opened.
    const std::vector<SetReading> cut = read_set(sets[0]), gone = read_set(sets[1]);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].result.verdict, Verdict::no_story);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].result.verdict, Verdict::error);
    EXPECT_EQ(gone[0].result.message, "Cannot open disk image");
}

} // namespace
