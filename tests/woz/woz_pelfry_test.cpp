// pelfry on WOZ files: every Apple II layout (one side, two sides with side
// 2 in the 18-sector format, the games over four sides), WOZ 1 and WOZ 2,
// mixed with sector and nibble images; real stories compiled by inform6 and
// played by dfrotz; damaged sectors, a wrong CRC-32 and refused disks.
#include <gtest/gtest.h>

#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/transcript.h"
#include "support/woz_writer.h"

namespace {

// Builds Apple II disk images in memory, wraps them as WOZ files, runs pelfry on them in a scratch
// folder and compares the printed text and the extracted story with what is expected. A WOZ input
// should give the same output as the plain image it was made from, preceded by one conversion line
// per WOZ side, so several tests first run the plain images and use that output as the baseline.
// The real-story tests then play the compiled and the extracted story and compare transcripts. The
// later tests damage or truncate the WOZ bytes and pin the exact warning or error.
const std::string apple_kind = "Apple ][ disk image.";
const std::string to_sectors = converting_line("WOZ image", "a sector image");
const std::string to_nibbles = converting_line("WOZ image", "a nibble image");
// Length of the story part put on side 1 in the two-sided test: 394 sectors of 256 bytes, 100864
// bytes. The rest goes to side 2.
constexpr std::size_t side1_bytes = 394 * 256;

// Derives the expected story lines from the story's own header, so tests need no fixed release or
// serial. The story must hold at least 0x18 bytes, because the serial is copied through unchecked
// iterators.
std::string header_story_lines(const Bytes& story)
{
    // The release is a big-endian word: bytes 0x00 0x58 give 88.
    const int release = story.at(2) << 8 | story.at(3);
    return story_lines(release, std::string(story.begin() + 0x12, story.begin() + 0x18),
                       static_cast<std::int64_t>(story.size()));
}

// pelfry on files written into dir under the names; the output is out.z.
RunResult run_on(const ScratchDir& dir, const std::vector<std::pair<std::string, Bytes>>& files,
                 const std::string& output = "out.z")
{
    std::vector<std::string> args;
    for (const auto& [name, bytes] : files) {
        write_file(dir.file(name), bytes);
        args.push_back(name);
    }
    args.push_back(output);
    return run_pelfry(args, dir.path());
}

Bytes sample_story() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

TEST(WozPelfry, BundledSampleFromWoz1AndWoz2)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    // The story starts at sector 48, which is track 3 sector 0 at 16 sectors a track.
    const Bytes dsk = dsk_image(story, 48, order_dos);
    for (int version : {1, 2}) {
        RunResult r = run_on(dir, {{"lantern.woz", woz_from_dsk(dsk, version)}});
        EXPECT_EQ(r.out, to_sectors + input_line(apple_kind) +
                             "Assuming sector interleaving scheme 0DB97531ECA8642F.\n" +
                             header_story_lines(story) + verdict_lines("good"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z")), story);
    }
}

// The WOZ 2 that floptool writes from the sector image.
TEST(WozPelfry, FloptoolsWozOfTheSample)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    const Bytes story = sample_story();
    write_file(dir.file("lantern.do"), dsk_image(story, 48, order_dos));
    RunResult made = run_program(floptool, {"flopconvert", "a2_16sect_dos", "woz", "lantern.do", "lantern.woz"},
                                 dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    // The run on the sector image supplies the expected text, so the WOZ run may differ from it by
    // just the conversion line.
    RunResult bare = run_pelfry({"lantern.do", "bare.z3"}, dir.path());
    RunResult r = run_pelfry({"lantern.woz", "out.z3"}, dir.path());
    EXPECT_EQ(r.out, to_sectors + bare.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.z3")), story);
}

// The story as dfrotz plays it from the compiled file and from the one
// pelfry wrote: the same transcript.
void expect_same_play(const std::string& compiled, const std::string& extracted)
{
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    const std::string original = play_story(compiled);
    // Without this check, two runs that both failed to start the story could produce equal
    // transcripts and pass.
    EXPECT_NE(original.find(long_story_opening_line()), std::string::npos);
    EXPECT_EQ(play_story(extracted), original);
}

TEST(WozRealStory, VersionThreeOnOneSide)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "tide", 3, 40000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);
    const Bytes dsk = dsk_image(story, 48, order_dos);
    const RunResult bare = run_on(dir, {{"tide.dsk", dsk}}, "bare.z3");
    ASSERT_EQ(bare.status, 0) << bare.err;
    for (int version : {1, 2}) {
        // Each version gets its own output name, so both extracted stories still exist for the
        // playback after the loop.
        const std::string out = "tide" + std::to_string(version) + ".z3";
        RunResult r = run_on(dir, {{"tide.woz", woz_from_dsk(dsk, version)}}, out);
        EXPECT_EQ(r.out, to_sectors + bare.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file(out)), story);
    }
    expect_same_play(path, dir.file("tide1.z3"));
    expect_same_play(path, dir.file("tide2.z3"));
}

// Side 2 in the 18-sector format, from WOZ 1 and WOZ 2, and each side from
// a WOZ with the other as a sector or nibble image.
TEST(WozRealStory, VersionFiveOverTwoSides)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "tide", 5, 130000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);
    // Guards the split below: a shorter story would put the iterators past its end, and an equal
    // one would leave side 2 empty.
    ASSERT_GT(story.size(), side1_bytes);
    const Bytes dsk = dsk_image(Bytes(story.begin(), story.begin() + side1_bytes), 64, order_dos);
    const Bytes nib = nib_image(Bytes(story.begin() + side1_bytes, story.end()));
    const RunResult bare = run_on(dir, {{"s1.dsk", dsk}, {"s2.nib", nib}}, "bare.z5");
    ASSERT_EQ(bare.status, 0) << bare.err;
    // Pins the baseline itself to literal text, since the loop below compares the WOZ runs with
    // bare.out.
    EXPECT_EQ(bare.out, input_line(apple_kind) + header_story_lines(story) + verdict_lines("good"));

    // One mix of image types for the two sides. The field lines holds the conversion lines
    // expected before the baseline output, side 1's first, with none for a side that is not a WOZ.
    struct Pair {
        std::string side1, side2;
        Bytes one, two;
        std::string lines;
    };
    const std::vector<Pair> pairs = {
        {"s1.woz", "s2.woz", woz_from_dsk(dsk, 1), woz_from_nib(nib, 1), to_sectors + to_nibbles},
        {"s1.woz", "s2.woz", woz_from_dsk(dsk, 2), woz_from_nib(nib, 2), to_sectors + to_nibbles},
        {"s1.dsk", "s2.woz", dsk, woz_from_nib(nib, 2), to_nibbles},
        {"s1.woz", "s2.nib", woz_from_dsk(dsk, 1), nib, to_sectors},
    };
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Pair& p = pairs[k];
        const std::string out = "two" + std::to_string(k) + ".z5";
        RunResult r = run_on(dir, {{p.side1, p.one}, {p.side2, p.two}}, out);
        EXPECT_EQ(r.out, p.lines + bare.out) << k;
        EXPECT_EQ(r.err, "") << k;
        EXPECT_EQ(r.status, 0) << k;
        EXPECT_EQ(read_file(dir.file(out)), story) << k;
    }
    expect_same_play(path, dir.file("two0.z5"));
    expect_same_play(path, dir.file("two1.z5"));
}

TEST(WozRealStory, FourSides)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "tide", 5, 130000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);
    MultiSideGame game = write_multi_side_game(story, {.game = "ZORK0"});
    std::vector<std::pair<std::string, Bytes>> dsks, wozs;
    for (std::size_t s = 0; s < game.images.size(); ++s) {
        dsks.push_back({"z" + std::to_string(s + 1) + ".dsk", game.images[s]});
        // Alternates the formats within one game: sides 1 and 3 are WOZ 1, sides 2 and 4 are WOZ
        // 2.
        wozs.push_back({"z" + std::to_string(s + 1) + ".woz", woz_from_dsk(game.images[s], s % 2 == 0 ? 1 : 2)});
    }
    const RunResult bare = run_on(dir, dsks, "bare.z5");
    ASSERT_EQ(bare.status, 0) << bare.err;
    RunResult r = run_on(dir, wozs, "four.z5");
    // Four conversion lines are written out, so this expects write_multi_side_game to return
    // exactly four images.
    EXPECT_EQ(r.out, to_sectors + to_sectors + to_sectors + to_sectors + bare.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("four.z5")), story);
    expect_same_play(path, dir.file("four.z5"));
}

// ------------------------------------------------ damage and refusals --

// Clears one bit of the data field of physical sector p on track t, in a
// WOZ written from unturned tracks.
void damage_sector(Bytes& woz, int t, int p)
{
    // Skips 40 whole disk bytes into the data field, then two more bits.
    const std::uint32_t bit = data_bytes_bit(p) + 40 * 8 + 2;
    const std::size_t at = woz_track_bits_offset(woz, t) + bit / 8;
    // Bits are stored from the high end of each byte: bit 1002 lies in byte 125 with remainder 2,
    // so the mask is 0x20.
    woz.at(at) = static_cast<std::uint8_t>(woz[at] & ~(0x80u >> (bit % 8)));
    // The checksum is renewed so that the sector warning is not joined by the CRC-32 warning.
    woz_fix_crc(woz);
}

std::string sector_warning(int t, int s)
{
    return "Warning: track " + std::to_string(t) + " sector " + std::to_string(s) +
           " could not be read cleanly from the WOZ image.\n";
}

// A damaged sector inside the story warns when the story is copied from
// it; one outside says nothing.
TEST(WozPelfry, DamagedSectorWarnsOnlyWhereTheStoryLies)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    const Bytes dsk = dsk_image(story, 48, order_dos);
    // The false argument gives the unturned tracks that damage_sector relies on to find its bit.
    const Bytes woz = woz_file(dsk_tracks(dsk, false));
    // The story's second sector (sector 49) is in DOS slot 13 of track 3,
    // physical sector 4 there.
    Bytes inside = woz;
    // Sector 49 is 3 * 16 + 1, hence track 3, and the second digit of the scheme 0DB97531ECA8642F
    // is D, slot 13.
    damage_sector(inside, 3, 4);
    RunResult r = run_on(dir, {{"d.woz", inside}});
    EXPECT_EQ(r.err, sector_warning(3, 4));
    EXPECT_EQ(r.out, to_sectors + input_line(apple_kind) + "Assuming sector interleaving scheme 0DB97531ECA8642F.\n" +
                         header_story_lines(story) + verdict_lines("bad"));
    // Damage is not fatal: the story is still written at full length and the verdict alone turns
    // bad.
    EXPECT_EQ(r.status, 0);
    const Bytes got = read_file(dir.file("out.z"));
    // Must stop the test on a mismatch, because the comparisons below read 512 bytes from got.
    ASSERT_EQ(got.size(), story.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 256, story.begin()));
    EXPECT_FALSE(std::equal(got.begin() + 256, got.begin() + 512, story.begin() + 256));

    Bytes outside = woz;
    // Track 30 begins at sector 480, so this lies outside the story as long as the sample fills no
    // more than 432 sectors from sector 48.
    damage_sector(outside, 30, 4);
    r = run_on(dir, {{"d.woz", outside}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

TEST(WozPelfry, WrongCrcWarnsAndReadsOn)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    Bytes woz = woz_from_dsk(dsk_image(story, 48, order_dos));
    // Bytes 8 to 11 of a WOZ header hold the CRC-32, so this changes the stored checksum and
    // leaves the track data intact, which is why the verdict stays good.
    woz[9] ^= 0x40;
    RunResult r = run_on(dir, {{"crc.woz", woz}});
    EXPECT_EQ(r.err, "Warning: the WOZ image's CRC-32 does not match; reading on.\n");
    EXPECT_EQ(r.out, to_sectors + input_line(apple_kind) + "Assuming sector interleaving scheme 0DB97531ECA8642F.\n" +
                         header_story_lines(story) + verdict_lines("good"));
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

TEST(WozPelfry, RefusedDisksEndWithTheirMessage)
{
    ScratchDir dir;
    const Bytes dsk = dsk_image(sample_story(), 48, order_dos);
    WozFileOptions thirteen;
    // The tracks themselves are ordinary 16-sector ones, so the refusal must come from this header
    // field.
    thirteen.boot_format = 2;
    Bytes cut = woz_from_dsk(dsk, 1);
    // In a WOZ 1 file the track map occupies bytes 88 to 247, so 200 bytes end in the middle of
    // it.
    cut.resize(200);
    struct Case {
        Bytes woz;
        std::string err;
    };
    const std::vector<Case> cases = {
        {woz_file(dsk_tracks(dsk), thirteen), error_line("13-sector Apple II disks are not read")},
        {cut, error_line("Disk image has bad format")},
        {woz_file({}), error_line("No track of the WOZ image could be read")},
    };
    for (const Case& c : cases) {
        RunResult r = run_on(dir, {{"bad.woz", c.woz}});
        // These disks fail during conversion, before even the conversion line is printed.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// An 18-sector disk alone is a nibble image, which takes a first side.
TEST(WozPelfry, EighteenSectorSideAloneIsRefusedByTheReader)
{
    ScratchDir dir;
    RunResult r = run_on(dir, {{"s2.woz", woz_from_nib(nib_image({}))}});
    // Here the conversion succeeds and the refusal comes later, so both lines are already on
    // standard output when the error appears.
    EXPECT_EQ(r.out, to_nibbles + input_line(apple_kind));
    EXPECT_EQ(r.err, error_line("The disk image should be in DSK format\n"));
    EXPECT_EQ(r.status, 1);
}

} // namespace
