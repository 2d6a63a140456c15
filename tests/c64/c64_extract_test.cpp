// End-to-end extraction from Commodore 64 D64 images: every interpreter
// release, the signature match, the walks over one and two disks, and every
// refusal.
#include <gtest/gtest.h>

#include "support/c64_layouts.h"
#include "support/inform.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

using namespace c64_test;

Bytes story_of(int version, std::size_t length, bool header_length = true, std::uint32_t seed = 5)
{
    StoryOptions o;
    o.version = version;
    o.release = 40 + version;
    o.serial = "87" + std::to_string(1000 + version);
    o.length = length;
    o.header_length = header_length;
    o.seed = seed;
    if (!header_length) {  // an early story: no length, no checksum
        o.correct_checksum = false;
        o.checksum = 0;
    }
    return make_story(o);
}

Bytes head(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

const std::string type_line = input_line("Commodore 64/128 disk image.");

// "Detected V3 interpreter 'H'.\n": the release the disk's signature named.
std::string detected_line(int version, char letter)
{
    return "Detected V" + std::to_string(version) + " interpreter '" + std::string(1, letter) + "'.\n";
}

// The whole standard output of an extraction by the given release; the size
// is assumed when the verdict is "unknown".
std::string success_out(int version, char letter, const Bytes& story, std::size_t size,
                        const std::string& verdict)
{
    return type_line + detected_line(version, letter) +
           story_lines_of(story, static_cast<std::int64_t>(size), verdict == "unknown") +
           verdict_lines(verdict);
}

void expect_extracted(const ScratchDir& dir, const RunResult& r, const std::string& out,
                      const Bytes& story, const std::string& output)
{
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file(output)), story);
}

// Every release, with a story long enough to use the whole of its layout:
// version-3 stories fill the disk, version-4 and version-5 stories run well
// past track 20 of disk 2.  The filler of every other sector differs, so a
// sector read out of place shows in the output.
TEST(C64Releases, EveryReleaseExtractsItsLayout)
{
    for (const Release& rel : releases) {
        SCOPED_TRACE(std::string("V") + std::to_string(rel.version) + " '" + rel.letter + "'");
        ScratchDir dir;
        Bytes story;
        std::string out;
        if (rel.version == 3) {
            // The layout's capacity: 131072 bytes from track 4, 118784 for
            // release B, 130560 for releases C to H.
            const std::size_t capacity = places_of(rel.disk1).size() * 256;
            if (capacity > 131070) {
                // No length in the header fits 131072 bytes: it is assumed.
                story = story_of(3, capacity, false);
                out = success_out(3, rel.letter, story, capacity, "unknown");
            } else {
                story = story_of(3, capacity);
                out = success_out(3, rel.letter, story, capacity, "good");
            }
        } else {
            story = story_of(rel.version, 200000);
            out = success_out(rel.version, rel.letter, story, 200000, "good");
        }
        Game game = lay_game(rel, story);
        ASSERT_EQ(game.laid, story.size());
        std::vector<Bytes> disks{game.disk1};
        if (rel.version >= 4) disks.push_back(game.disk2);
        RunResult r = run_on_disks(dir, disks, "story.dat");
        expect_extracted(dir, r, out, story, "story.dat");
    }
}

// The one-disk walk around the directory track, by sector numbers counted
// by hand: which disk sector each story sector came from.
TEST(C64OneDisk, Tracks17And18)
{
    struct Case {
        char letter;
        std::vector<std::pair<std::size_t, D64Place>> story_sector_from;
    };
    const Case cases[] = {
        // Tracks 4 to 17 give 16 sectors each (224); track 18 gives 2 to 17.
        {'1', {{223, {17, 15}}, {224, {18, 2}}, {239, {18, 17}}, {240, {19, 0}}, {511, {35, 15}}}},
        // Tracks 5 to 16 give 16 each (192); 17 and 18 give nothing.
        {'B', {{191, {16, 15}}, {192, {19, 0}}, {463, {35, 15}}}},
        // Tracks 5 to 16 give 17 each (204); 17 nothing, 18 gives 2 to 18.
        {'C', {{203, {16, 16}}, {204, {18, 2}}, {220, {18, 18}}, {221, {19, 0}}, {509, {35, 16}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        const Release& rel = release_of(3, c.letter);
        const std::size_t capacity = places_of(rel.disk1).size() * 256;
        Bytes story = story_of(3, capacity, false);
        Game game = lay_game(rel, story);
        ScratchDir dir;
        RunResult r = run_on_disks(dir, {game.disk1}, "out.z3");
        EXPECT_EQ(r.out, success_out(3, c.letter, story, capacity, "unknown"));
        const Bytes out = read_file(dir.file("out.z3"));
        ASSERT_EQ(out.size(), capacity);
        for (const auto& [n, place] : c.story_sector_from) {
            const Bytes sector(out.begin() + static_cast<std::ptrdiff_t>(n * 256),
                               out.begin() + static_cast<std::ptrdiff_t>(n * 256 + 256));
            EXPECT_EQ(sector, d64_sector(game.disk1, place)) << n;
        }
    }
}

// The hand-counted runs add up to each layout's capacity, and the fixture
// writer's own walks (which the sample images use) give the same sectors.
TEST(C64Releases, LayoutCapacities)
{
    struct Case {
        int version;
        char letter;
        std::size_t disk1, disk2;  // story sectors
    };
    const Case cases[] = {
        {3, '1', 512, 0}, {3, 'B', 464, 0}, {3, 'C', 510, 0},   {4, 'A', 344, 682},
        {4, 'L', 175, 681}, {5, 'A', 344, 682}, {5, 'C', 175, 681},
    };
    for (const Case& c : cases) {
        const Release& rel = release_of(c.version, c.letter);
        EXPECT_EQ(places_of(rel.disk1).size(), c.disk1) << c.version << c.letter;
        EXPECT_EQ(places_of(rel.disk2).size(), c.disk2) << c.version << c.letter;
    }

    auto same = [](const std::vector<D64Place>& a, const std::vector<D64Place>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].track != b[i].track || a[i].sector != b[i].sector) return false;
        return true;
    };
    auto v3 = [](char letter) { return places_of(release_of(3, letter).disk1); };
    EXPECT_TRUE(same(one_disk_story_places({4, false, false, 16}), v3('1')));
    EXPECT_TRUE(same(one_disk_story_places({5, true, true, 16}), v3('B')));
    EXPECT_TRUE(same(one_disk_story_places({5, true, false, 17}), v3('C')));
    EXPECT_TRUE(same(disk1_story_places(3, {19, 10}), places_of(release_of(4, 'A').disk1)));
    EXPECT_TRUE(same(disk1_story_places(3, {11, 6}), places_of(release_of(4, 'L').disk1)));
    EXPECT_TRUE(same(disk1_story_places(5, {21, 14}), places_of(release_of(5, 'A').disk1)));
    EXPECT_TRUE(same(disk1_story_places(5, {13, 6}), places_of(release_of(5, 'C').disk1)));
    EXPECT_TRUE(same(disk2_story_places(false), places_of(release_of(4, 'A').disk2)));
    EXPECT_TRUE(same(disk2_story_places(true), places_of(release_of(4, 'L').disk2)));
}

// The signature compares like a string of six characters: a zero byte in
// it ends the comparison, so the disk's bytes after it do not count.
TEST(C64Signatures, ZeroByteEndsTheMatch)
{
    struct Case {
        int version;
        Signature on_disk;
        char expected;  // 0: no release matches
    };
    const Case cases[] = {
        {3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, '2'},
        {3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, '2'},
        {3, {0xFF, 0xA2, 0x00, 0x01, 0x02, 0x03}, 'E'},
        {3, {0xFF, 0xA2, 0x0F, 0x20, 0xC9, 0xFF}, 'C'},
        {3, {0xFF, 0xA2, 0x0F, 0x20, 0xC9, 0xFE}, 0},
        {3, {0xFF, 0xA2, 0x01, 0xC9, 0x0A, 0x90}, 0},
        {5, {0x91, 0x3F, 0xA9, 0x00, 0x12, 0x34}, 'H'},
        {5, {0x91, 0x3F, 0xA9, 0x01, 0x85, 0x3E}, 0},
        {4, {0xDD, 0x30, 0x2D, 0xF0, 0x05, 0xCB}, 0},
        // Versions 3 and 4 share the place; the story's version picks the table.
        {4, {0xF5, 0x60, 0x20, 0xF7, 0x1F, 0x20}, 0},
        {3, {0xDD, 0x30, 0x2D, 0xF0, 0x05, 0xCA}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("V") + std::to_string(c.version) + " expecting '" +
                     (c.expected ? std::string(1, c.expected) : "none") + "'");
        ScratchDir dir;
        const Release& layout =
            c.expected ? release_of(c.version, c.expected) : releases[c.version == 3 ? 0 : 10];
        Bytes story = story_of(c.version, 20000);
        Game game = lay_game(layout, story, &c.on_disk);
        std::vector<Bytes> disks{game.disk1};
        if (c.version >= 4) disks.push_back(game.disk2);
        RunResult r = run_on_disks(dir, disks, "out.dat");
        if (c.expected) {
            expect_extracted(dir, r,
                             success_out(c.version, c.expected, story, 20000, "good"),
                             story, "out.dat");
        } else {
            EXPECT_EQ(r.out, type_line);
            EXPECT_EQ(r.err, error_line("Cannot determine interpreter version"));
            EXPECT_EQ(r.status, 1);
        }
    }
}

TEST(C64Signatures, Version5SignatureIsReadFromSector14)
{
    // The right bytes at the version-3/4 place are not enough.
    ScratchDir dir;
    const Release& rel = release_of(5, 'A');
    Bytes story = story_of(5, 20000);
    D64Disk one = new_d64(7);
    d64_put(one, {2, 11}, rel.signature.data(), 6);
    d64_put(one, {2, 14}, Signature{1, 2, 3, 4, 5, 6}.data(), 6);
    std::size_t laid = d64_lay_story(one, places_of(rel.disk1), story);
    ASSERT_EQ(laid, story.size());
    D64Disk two = new_d64(8);
    RunResult r = run_on_disks(dir, {d64_finish(one), d64_finish(two)}, "out.dat");
    EXPECT_EQ(r.out, type_line);
    EXPECT_EQ(r.err, error_line("Cannot determine interpreter version"));
    EXPECT_EQ(r.status, 1);
}

// A story that ends on disk 1 still needs the second image on the command
// line; disk 2 then plays no part.
TEST(C64TwoDisks, StoryEndingOnDisk1)
{
    struct Case {
        int version;
        char letter;
        std::size_t length;
    };
    const Case cases[] = {
        {4, 'A', 88064},  // exactly the 344 sectors of disk 1
        {5, 'C', 44800},  // exactly the 175 sectors of disk 1
        {5, 'J', 30000},  // ends inside a sector of disk 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + " " + std::to_string(c.length));
        ScratchDir dir;
        Bytes story = story_of(c.version, c.length);
        Game game = lay_game(release_of(c.version, c.letter), story);
        ASSERT_EQ(game.laid, story.size());
        RunResult r = run_on_disks(dir, {game.disk1, game.disk2}, "out.dat");
        expect_extracted(
            dir, r,
            success_out(c.version, c.letter, story, c.length, "good"),
            story, "out.dat");

        // The same disk 1 alone is refused.
        ScratchDir alone;
        r = run_on_disks(alone, {game.disk1}, "out.dat");
        EXPECT_EQ(r.out, type_line);
        EXPECT_EQ(r.err, error_line("This game takes two disk images"));
        EXPECT_EQ(r.status, 1);
    }
}

// Disk 2 of release C holds no story in sector 0 of track 20; that of
// release A does.  A story that ends right after that sector shows both
// ways sharply.
TEST(C64TwoDisks, SectorZeroOfTrack20OnDisk2)
{
    struct Case {
        char letter;
        std::size_t disk2_up_to_track_20;  // story sectors on tracks 1 to 20 of disk 2
    };
    // Tracks 1 to 17: 357 sectors; 18: 18 (not sector 0); 19: 19; 20: 19 or 18.
    for (const Case& c : {Case{'C', 412}, Case{'A', 413}}) {
        const Release& rel = release_of(5, c.letter);
        SCOPED_TRACE(std::string(1, c.letter));
        const std::size_t disk1 = places_of(rel.disk1).size();
        std::size_t before_track_21 = 0;
        for (const D64Place& p : places_of(rel.disk2))
            if (p.track <= 20) ++before_track_21;
        EXPECT_EQ(before_track_21, c.disk2_up_to_track_20);
        const std::size_t length = (disk1 + before_track_21) * 256;
        ScratchDir dir;
        Bytes story = story_of(5, length);
        Game game = lay_game(rel, story);
        ASSERT_EQ(game.laid, story.size());
        RunResult r = run_on_disks(dir, {game.disk1, game.disk2}, "out.dat");
        expect_extracted(
            dir, r, success_out(5, c.letter, story, length, "good"), story,
            "out.dat");
    }
}

// Every refusal: the message on standard error, the lines before it on
// standard output, status 1.
TEST(C64Refusals, Messages)
{
    D64Disk empty = new_d64(3);
    const Bytes blank = d64_finish(empty);
    auto game_of = [](int version, char letter, std::size_t length) {
        return lay_game(release_of(version, letter), story_of(version, length));
    };
    // A story of another version, laid where a version-3 disk would hold it.
    auto odd_version = [](int version) {
        Bytes story = story_of(version, 8192);
        return lay_game(release_of(3, 'A'), story).disk1;
    };
    const Game v3 = game_of(3, 'A', 8192);
    const Game v5 = game_of(5, 'A', 8192);

    struct Case {
        const char* what;
        std::vector<Bytes> disks;
        std::string err;
    };
    const Case cases[] = {
        {"three images", {v3.disk1, v3.disk1, v3.disk1}, "Too many disk image files for a C64 game"},
        {"five images", {v5.disk1, v5.disk2, blank, blank, blank},
         "Too many disk image files for a C64 game"},
        {"version 5, one image", {v5.disk1}, "This game takes two disk images"},
        {"version 7, one image", {odd_version(7)}, "This game takes two disk images"},
        {"version 3, two images", {v3.disk1, blank}, "This game takes only one disk image"},
        {"no header, two images", {blank, blank}, "This game takes only one disk image"},
        {"no header, one image", {blank}, "Couldn't find start of story file"},
        {"version 2, one image", {odd_version(2)}, "Couldn't find start of story file"},
        {"version 6, two images", {odd_version(6), blank}, "Couldn't find start of story file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        RunResult r = run_on_disks(dir, c.disks, "out.dat");
        EXPECT_EQ(r.out, type_line);
        EXPECT_EQ(r.err, error_line(c.err));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir.file("out.dat")), Bytes{});
    }
}

TEST(C64Refusals, StoryLongerThanTheOneDiskLayout)
{
    // Release B leaves out tracks 17 and 18: 118784 bytes at most.
    ScratchDir dir;
    Bytes story = story_of(3, 120000);
    Game game = lay_game(release_of(3, 'B'), story);
    RunResult r = run_on_disks(dir, {game.disk1}, "out.dat");
    EXPECT_EQ(r.out, type_line + detected_line(3, 'B') + release_line(43, "871003"));
    EXPECT_EQ(r.err, error_line("Disk image has bad format"));
    EXPECT_EQ(r.status, 1);
}

TEST(C64Refusals, StoryLongerThanTheTwoDisks)
{
    // Release L: 175 sectors on disk 1 and 681 on disk 2, 219136 bytes.
    ScratchDir dir;
    Bytes story = story_of(4, 250000);
    Game game = lay_game(release_of(4, 'L'), story);
    ASSERT_EQ(game.laid, 219136u);
    RunResult r = run_on_disks(dir, {game.disk1, game.disk2}, "out.dat");
    EXPECT_EQ(r.out, type_line + detected_line(4, 'L') + story_lines(44, "871004", 250000));
    EXPECT_EQ(r.err, error_lines("Cannot read input file", {{"side2.d64", "the image ends before byte 175104"}}));
    EXPECT_EQ(r.status, 1);
    // What the disks held was written before the end of disk 2.
    EXPECT_EQ(read_file(dir.file("out.dat")), head(story, 219136));
}

// A real story compiled by inform6, longer than disk 1's share, spread over
// two disks and played back by dfrotz.
TEST(C64RealStory, Version5OverTwoDisks)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "long", 5, 120000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    ASSERT_GT(story.size(), 88064u);
    Game game = lay_game(release_of(5, 'A'), story);
    ASSERT_EQ(game.laid, story.size());
    RunResult r = run_on_disks(dir, {game.disk1, game.disk2}, "game.z5");
    EXPECT_EQ(r.out, success_out(5, 'A', story, story.size(), "good"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("game.z5")), story);
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("game.z5")).find(long_story_opening_line()), std::string::npos);
}

} // namespace
