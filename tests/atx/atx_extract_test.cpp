// pelfry on ATX files end to end: the demo story on single and enhanced
// density disks, damaged and phantom sectors, a game over two disks, a file
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string converting = converting_line("ATX image", "an ATR image");
const std::string kind = "Atari 800/XL/XE disk image.";

// The demo story as its header gives its length (the file has padding).
Bytes demo_story() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

std::string serial_of(const Bytes& story) { return std::string(story.begin() + 0x12, story.begin() + 0x18); }
int release_of(const Bytes& story) { return (story[2] << 8) | story[3]; }

std::string demo_lines(const Bytes& story, const std::string& verdict = "good")
{
    return converting + success_transcript(kind, release_of(story), serial_of(story),
                                           static_cast<std::int64_t>(story.size()), verdict);
}

// The demo story where the interpreters put it: sector 64 on.
Bytes demo_atr(std::size_t sectors)
{
    Bytes atr = make_atr(sectors);
    put_atr_sectors(atr, 64, demo_story());
    return atr;
}

TEST(AtxExtract, DemoStoryFromBothDensities)
{
    for (std::size_t sectors : {720u, 1040u}) {
        SCOPED_TRACE(sectors);
        ScratchDir dir;
        write_file(dir.file("lantern.atx"), atx_from_atr(demo_atr(sectors)));
        RunResult r = run_pelfry({"lantern.atx", "lantern.z3"}, dir.path());
        EXPECT_EQ(r.out, demo_lines(demo_story()));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("lantern.z3")), demo_story());
    }
}

AtxSector* find_sector(std::vector<AtxTrack>& tracks, int track, int number)
{
    for (AtxSector& s : tracks[static_cast<std::size_t>(track)].sectors)
        if (s.number == number) return &s;
    return nullptr;
}

// Sectors 64 to 75 hold the story: track 3 sectors 10 to 18 and track 4
// sectors 1 to 3 (ATX numbering: tracks from 0, sectors from 1).
TEST(AtxExtract, DamagedAndPhantomSectors)
{
    const Bytes story = demo_story();
    struct Case {
        const char* name;
        std::function<void(std::vector<AtxTrack>&)> change;
        std::string err;
        std::size_t zeroed_from;  // story bytes zero-filled from here, 128 of them; npos for none
    };
    const std::size_t none = std::string::npos;
    const Case cases[] = {
        {"CRC error in the story",
         [](std::vector<AtxTrack>& t) { find_sector(t, 3, 12)->status = atx_crc_error; },
         "Warning: track 3 sector 12 is marked damaged in the image (CRC error).\n", none},
        {"data missing in the story",
         [](std::vector<AtxTrack>& t) {
             AtxSector* s = find_sector(t, 4, 2);
             s->status = atx_missing_data;
             s->data.clear();
         },
         "Warning: track 4 sector 2 is marked damaged in the image (data missing).\n", (74 - 64) * 128},
        {"phantom with an error before the good copy",
         [](std::vector<AtxTrack>& t) {
             auto& list = t[3].sectors;
             list.insert(list.begin(), AtxSector{11, atx_crc_error, Bytes(128, 0xE5)});
         },
         "", none},
        {"damage outside the story",
         [](std::vector<AtxTrack>& t) {
             find_sector(t, 30, 5)->status = atx_crc_error;
             t.erase(t.begin() + 39);
         },
         "", none},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        std::vector<AtxTrack> tracks = atx_tracks_of(demo_atr(720));
        k.change(tracks);
        write_file(dir.file("game.atx"), make_atx(tracks));
        RunResult r = run_pelfry({"game.atx", "out.z3"}, dir.path());
        Bytes expected = story;
        if (k.zeroed_from != none)
            std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(k.zeroed_from), 128, 0);
        EXPECT_EQ(r.out, demo_lines(expected, k.zeroed_from != none ? "bad" : "good"));
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z3")), expected);
    }
}

// A game over two disks, each an ATX: disk 1 from sector 64 up to the block
// that reaches high memory, disk 2 the rest from its first sector; disk 1
// single, disk 2 enhanced density.
TEST(AtxExtract, GameOverTwoDisks)
{
    StoryOptions o;
    o.release = 7;
    o.length = 100000;
    o.seed = 21;
    Bytes story = make_story(o);
    story[1] |= 0x04;  // flags1: a two-disk game (outside the checksum)
    const std::size_t high = get_word(story, 4);
    const std::size_t split = (high + 255) / 256 * 256;
    ASSERT_LT(split, 720u * 128 - 63 * 128);
    Bytes one = make_atr(720, 0x55);
    Bytes two = make_atr(1040, 0xAA);
    put_atr_sectors(one, 64, Bytes(story.begin(), story.begin() + static_cast<std::ptrdiff_t>(split)));
    put_atr_sectors(two, 1, Bytes(story.begin() + static_cast<std::ptrdiff_t>(split), story.end()));
    ScratchDir dir;
    write_file(dir.file("side1.atx"), atx_from_atr(one));
    write_file(dir.file("side2.atx"), atx_from_atr(two));
    RunResult r = run_pelfry({"side1.atx", "side2.atx", "game.z3"}, dir.path());
    EXPECT_EQ(r.out, converting + converting + success_transcript(kind, 7, "261222", 100000));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("game.z3")), story);
}

TEST(AtxExtract, BadFileEndsTheRun)
{
    ScratchDir dir;
    Bytes atx = atx_from_atr(demo_atr(720));
    atx.resize(atx.size() - 3);
    write_file(dir.file("cut.atx"), atx);
    RunResult r = run_pelfry({"cut.atx", "out.z3"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line("Disk image has bad format"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out.z3")));
}

} // namespace
