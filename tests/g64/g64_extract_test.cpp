// pelfry on G64 files end to end: the demo story and a version-5 story over
// two disks, from our writer's files and from those of cc1541 and
// floptool; damaged sectors in the story and elsewhere; a file refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/c64_layouts.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/g64_writer.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/transcript.h"

namespace {

using namespace c64_test;

const std::string converting = converting_line("G64 image", "a D64 image");
const std::string type_line = input_line("Commodore 64/128 disk image.");

// The reader's transcript after the type line, for a story of known size.
std::string c64_lines(int version, char letter, const Bytes& story, const std::string& verdict)
{
    return "Detected V" + std::to_string(version) + " interpreter '" + std::string(1, letter) + "'.\n" +
           story_lines_of(story, static_cast<std::int64_t>(story.size())) + verdict_lines(verdict);
}

// The demo story as its header gives its length (the file has padding).
Bytes demo_story() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

// The demo story on the disk of interpreter release C (tracks 5 on).
Game demo_game() { return lay_game(release_of(3, 'C'), demo_story()); }

std::string demo_lines(const Bytes& story, const std::string& verdict = "good")
{
    return converting + type_line + c64_lines(3, 'C', story, verdict);
}

// Our writer's G64, every track starting at another odd bit.
Bytes our_g64(const Bytes& d64, const std::vector<std::pair<int, std::vector<G64SectorFault>>>& faults = {})
{
    const Bytes bam = d64_sector(d64, {18, 0});
    std::vector<Bytes> entries = g64_entries_of(d64);
    for (const auto& [track, list] : faults)
        entries[2 * static_cast<std::size_t>(track - 1)] = g64_standard_track(d64, track, list, bam[0xA2], bam[0xA3]);
    for (std::size_t e = 0; e < 70; e += 2) entries[e] = rotate_track_bits(entries[e], 5 + 3 * e);
    return make_g64(entries);
}

// A D64 made G64 by a peer tool in dir; "" when it is not installed.
std::string peer_g64(const std::string& peer, const ScratchDir& dir, const Bytes& d64, const std::string& name)
{
    const std::string tool = find_tool(peer);
    if (tool.empty()) return "";
    write_file(dir.file(name + ".d64"), d64);
    RunResult r = peer == "cc1541"
                      ? run_program(tool, {"-q", "-g", name + ".g64", name + ".d64"}, dir.path())
                      : run_program(tool, {"flopconvert", "d64", "g64", name + ".d64", name + ".g64"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return name + ".g64";
}

TEST(G64Extract, DemoStoryFromOurG64)
{
    ScratchDir dir;
    const Game game = demo_game();
    write_file(dir.file("lantern.g64"), our_g64(game.disk1));
    RunResult r = run_pelfry({"lantern.g64", "lantern.z3"}, dir.path());
    EXPECT_EQ(r.out, demo_lines(demo_story()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("lantern.z3")), demo_story());
}

// The G64 a peer tool wrote, under a name that says nothing: the file is
// a G64 by its content.
void expect_demo_through(const std::string& peer, const ScratchDir& dir)
{
    const std::string g64 = peer_g64(peer, dir, demo_game().disk1, "lantern");
    ASSERT_FALSE(g64.empty());
    std::rename(dir.file(g64).c_str(), dir.file("lantern.img").c_str());
    RunResult r = run_pelfry({"lantern.img", "lantern.z3"}, dir.path());
    EXPECT_EQ(r.out, demo_lines(demo_story()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("lantern.z3")), demo_story());
}

TEST(G64Extract, DemoStoryThroughCc1541)
{
    if (find_tool("cc1541").empty()) GTEST_SKIP() << "cc1541 not installed (package cc1541): skipped";
    ScratchDir dir;
    expect_demo_through("cc1541", dir);
}

TEST(G64Extract, DemoStoryThroughFloptool)
{
    if (find_tool("floptool").empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    expect_demo_through("floptool", dir);
}

// Damage in the story's sectors is reported as the story is copied from
// them; damage anywhere else says nothing.  The demo story takes sectors 0
// to 5 of track 5.
TEST(G64Extract, DamagedSectorsWarnWhereTheStoryLies)
{
    const Bytes story = demo_story();
    const Game game = demo_game();
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<G64SectorFault>>> faults;
        std::string err;
        bool story_sector_zeroed;  // sector 2 of track 5, story bytes 512 to 767
    };
    const Case cases[] = {
        {"data checksum in the story",
         {{5, {{2, G64Fault::bad_data_checksum}}}},
         "Warning: track 5 sector 2 is marked damaged in the image (data checksum error).\n", false},
        {"header checksum in the story",
         {{5, {{4, G64Fault::bad_header_checksum}}}},
         "Warning: track 5 sector 4 is marked damaged in the image (header checksum error).\n", false},
        {"missing story sector",
         {{5, {{2, G64Fault::no_header}}}},
         "Warning: track 5 sector 2 is marked damaged in the image (sector not found).\n", true},
        {"damage elsewhere only",
         {{5, {{12, G64Fault::no_data}}}, {30, {{1, G64Fault::bad_data_checksum}}}}, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        write_file(dir.file("game.g64"), our_g64(game.disk1, k.faults));
        RunResult r = run_pelfry({"game.g64", "out.z3"}, dir.path());
        Bytes expected = story;
        if (k.story_sector_zeroed) std::fill(expected.begin() + 512, expected.begin() + 768, 0);
        EXPECT_EQ(r.out, demo_lines(expected, k.story_sector_zeroed ? "bad" : "good"));
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z3")), expected);
    }
}

// A compiled version-5 story over two disks, each a G64: ours for disk 1,
// a peer's (where one is installed) or ours for disk 2.
TEST(G64Extract, Version5StoryOverTwoDisks)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "long", 5, 120000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);
    ASSERT_GT(story.size(), 88064u);
    const Game game = lay_game(release_of(5, 'A'), story);
    ASSERT_EQ(game.laid, story.size());
    write_file(dir.file("side1.g64"), our_g64(game.disk1));
    std::string side2 = peer_g64("floptool", dir, game.disk2, "side2");
    if (side2.empty()) {
        side2 = "side2.g64";
        write_file(dir.file(side2), our_g64(game.disk2));
    }
    RunResult r = run_pelfry({"side1.g64", side2, "game.z5"}, dir.path());
    EXPECT_EQ(r.out, converting + converting + type_line + c64_lines(5, 'A', story, "good"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("game.z5")), story);
}

TEST(G64Extract, BadFileEndsTheRun)
{
    ScratchDir dir;
    Bytes g64 = our_g64(demo_game().disk1);
    g64.resize(5000);  // in the middle of track 1
    write_file(dir.file("cut.g64"), g64);
    RunResult r = run_pelfry({"cut.g64", "out.z3"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line("Disk image has bad format"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out.z3")));
}

} // namespace
