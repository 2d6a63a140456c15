// pelfry on the machines' own image variants, end to end: each variant of
// the demo's disks gives the sample story byte for byte, with the line that
// says what was converted followed by the bare image's own transcript.
// Where a real tool writes the variant (floptool, dsktrans, cc1541,
// mformat), the image comes from it.
#include <gtest/gtest.h>

#include <cstring>

#include "variants/dsktrans_fixture.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/atr_writer.h"
#include "support/cpc_dsk_variant_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const Bytes& lantern()
{
    static const Bytes story = load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3");
    return story;
}

Bytes cut(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The demo's disks, as make_samples writes them.
Bytes apple_disk(const Bytes& story) { return dsk_image(story, 48, order_dos); }

Bytes atari_disk(const Bytes& story, std::size_t sectors = 720)
{
    Bytes atr = make_atr(sectors);
    put_atr_sectors(atr, 64, story);
    return atr;
}

const std::array<std::uint8_t, 6> release_h_signature{0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D};
const C64OneDiskLayout release_h_layout{5, true, false, 17};

Bytes c64_disk(const Bytes& story)
{
    D64Disk d64 = new_d64(7);
    d64_put_signature(d64, 3, release_h_signature);
    d64_lay_story(d64, one_disk_story_places(release_h_layout), story);
    return d64_finish(d64);
}

Bytes cpc_raw(const Bytes& story)
{
    CpmDisk cpm = make_cpm_disk(18);
    put_cpm_file(cpm, 0, 2, story, "LANTERN", "DAT");
    return cpm.raw;
}

// The transcript of the bare image, from the same pelfry.
std::string bare_transcript(const ScratchDir& dir, const std::vector<std::pair<std::string, Bytes>>& images)
{
    std::vector<std::string> args;
    for (const auto& [name, bytes] : images) {
        write_file(dir.file("bare-" + name), bytes);
        args.push_back("bare-" + name);
    }
    args.push_back("bare.z3");
    RunResult r = run_pelfry(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("bare.z3")), lantern());
    return r.out;
}

struct Outcome {
    RunResult result;
    Bytes story;  // empty when no output file was left
};

Outcome run_on(const ScratchDir& dir, const std::vector<std::pair<std::string, Bytes>>& images)
{
    std::vector<std::string> args;
    for (const auto& [name, bytes] : images) {
        write_file(dir.file(name), bytes);
        args.push_back(name);
    }
    args.push_back("story.z3");
    std::remove(dir.file("story.z3").c_str());
    Outcome r{run_pelfry(args, dir.path()), {}};
    if (file_exists(dir.file("story.z3"))) r.story = read_file(dir.file("story.z3"));
    return r;
}

void expect_converted(const Outcome& r, const std::string& lines, const std::string& name,
                      const std::string& err = "")
{
    EXPECT_EQ(r.result.out, lines) << name;
    EXPECT_EQ(r.result.err, err) << name;
    EXPECT_EQ(r.result.status, 0) << name;
    EXPECT_EQ(r.story, lantern()) << name;
}

void expect_refused(const Outcome& r, const std::string& name)
{
    EXPECT_EQ(r.result.out, "") << name;
    EXPECT_EQ(r.result.err, error_line("Disk image has bad format")) << name;
    EXPECT_EQ(r.result.status, 1) << name;
    EXPECT_TRUE(r.story.empty()) << name;
}

// ------------------------------------------------------------------ Apple II

TEST(AppleVariants, OneSideInEveryShape)
{
    ScratchDir dir;
    const Bytes dos = apple_disk(lantern());
    const std::string bare = bare_transcript(dir, {{"apple.dsk", dos}});
    EXPECT_EQ(bare, input_line("Apple ][ disk image.") +
                        "Assuming sector interleaving scheme 0DB97531ECA8642F.\n" +
                        story_lines(3, "261222", 1430) + verdict_lines("good"));
    TwoMgOptions prodos;
    prodos.format = 1;
    prodos.blocks = 280;
    struct Case {
        const char* name;
        Bytes image;
        std::string first;  // the conversion line, if any
    };
    const Case cases[] = {
        {"apple.do", dos, ""},
        {"apple.po", prodos_order_of(dos), converting_line("ProDOS-order image", "a sector image")},
        {"APPLE.PO", prodos_order_of(dos), converting_line("ProDOS-order image", "a sector image")},
        {"apple.2mg", make_2mg(dos), converting_line("2MG image", "a sector image")},
        {"apple-prodos.2mg", make_2mg(prodos_order_of(dos), prodos),
         converting_line("2MG image", "a sector image")},
        {"2mg-by-its-signature.bin", make_2mg(dos), converting_line("2MG image", "a sector image")},
    };
    for (const Case& c : cases) expect_converted(run_on(dir, {{c.name, c.image}}), c.first + bare, c.name);
}

TEST(AppleVariants, TwoSidesAsTwoMgOrProdosOrderImages)
{
    // Side 1 a sector image in ProDOS order, side 2 a nibble image.
    ScratchDir dir;
    const Bytes side1 = apple_disk(lantern());
    const Bytes side2 = nib_image(Bytes(512, 0xE5));
    const std::string bare = bare_transcript(dir, {{"side1.dsk", side1}, {"side2.nib", side2}});
    TwoMgOptions prodos;
    prodos.format = 1;
    TwoMgOptions nibbles;
    nibbles.format = 2;
    expect_converted(run_on(dir, {{"side1.2mg", make_2mg(prodos_order_of(side1), prodos)},
                                  {"side2.2mg", make_2mg(side2, nibbles)}}),
                     converting_line("2MG image", "a sector image") +
                         converting_line("2MG image", "a nibble image") + bare,
                     "two sides");
    // Kinds mix as long as one reader takes them all.
    expect_converted(run_on(dir, {{"side1.po", prodos_order_of(side1)}, {"side2.nib", side2}}),
                     converting_line("ProDOS-order image", "a sector image") + bare, "a .po and a .nib");
}

TEST(AppleVariants, FourSidesInProdosOrder)
{
    ScratchDir dir;
    MultiSideOptions four;
    four.runs = 3;
    const MultiSideGame zork = write_multi_side_game(lantern(), four);
    std::vector<std::pair<std::string, Bytes>> bare_images, po_images;
    std::string lines;
    for (std::size_t i = 0; i < zork.images.size(); ++i) {
        bare_images.push_back({"zork0-s" + std::to_string(i + 1) + ".dsk", zork.images[i]});
        po_images.push_back({"zork0-s" + std::to_string(i + 1) + ".po", prodos_order_of(zork.images[i])});
        lines += converting_line("ProDOS-order image", "a sector image");
    }
    const std::string bare = bare_transcript(dir, bare_images);
    EXPECT_NE(bare.find("Image identified as ZORK0 side 4.\n"), std::string::npos);
    expect_converted(run_on(dir, po_images), lines + bare, "four .po sides");
}

TEST(AppleVariants, TwoMgThatPointsOutsideItself)
{
    ScratchDir dir;
    const Bytes dos = apple_disk(lantern());
    TwoMgOptions past;
    past.data_offset = 200000;
    TwoMgOptions beyond;  // the data, of the right length, runs one byte past the file
    beyond.data_offset = 65;
    TwoMgOptions shorter;
    shorter.data_length = 143360 - 256;
    const std::pair<const char*, Bytes> cases[] = {
        {"data offset past the file", make_2mg(dos, past)},
        {"data running past the file", make_2mg(dos, beyond)},
        {"data length of no 5.25-inch disk", make_2mg(dos, shorter)},
        {"file cut short", cut(make_2mg(dos), 0, 64 + 143360 - 1)},
        {"header only", cut(make_2mg(dos), 0, 64)},
    };
    for (const auto& [name, image] : cases) {
        const Bytes before = image;
        expect_refused(run_on(dir, {{"game.2mg", image}}), name);
        EXPECT_EQ(read_file(dir.file("game.2mg")), before) << name;  // the input is left as it was
    }
}

class AppleWithFloptool : public ::testing::Test {
protected:
    void SetUp() override
    {
        tool_ = find_tool("floptool");
        if (tool_.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    }
    Bytes flopconvert(const std::string& in, const std::string& out, const Bytes& image)
    {
        write_file(dir_.file("tool-in"), image);
        std::remove(dir_.file("tool-out").c_str());
        RunResult r = run_program(tool_, {"flopconvert", in, out, "tool-in", "tool-out"}, dir_.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return file_exists(dir_.file("tool-out")) ? read_file(dir_.file("tool-out")) : Bytes{};
    }
    std::string tool_;
    ScratchDir dir_;
};

TEST_F(AppleWithFloptool, ProdosOrderImagesOfOneAndFourSides)
{
    const Bytes dos = apple_disk(lantern());
    const std::string one = bare_transcript(dir_, {{"apple.dsk", dos}});
    expect_converted(run_on(dir_, {{"apple.po", flopconvert("a2_16sect_dos", "a2_16sect_prodos", dos)}}),
                     converting_line("ProDOS-order image", "a sector image") + one, "one side");

    MultiSideOptions four;
    four.runs = 3;
    const MultiSideGame zork = write_multi_side_game(lantern(), four);
    std::vector<std::pair<std::string, Bytes>> bare_images, po_images;
    std::string lines;
    for (std::size_t i = 0; i < zork.images.size(); ++i) {
        bare_images.push_back({"s" + std::to_string(i + 1) + ".dsk", zork.images[i]});
        po_images.push_back({"s" + std::to_string(i + 1) + ".po",
                             flopconvert("a2_16sect_dos", "a2_16sect_prodos", zork.images[i])});
        lines += converting_line("ProDOS-order image", "a sector image");
    }
    expect_converted(run_on(dir_, po_images), lines + bare_transcript(dir_, bare_images), "four sides");
}

TEST_F(AppleWithFloptool, ItsTwoMgOfAThreeInchDiskIsReadAsAProDOSVolume)
{
    // floptool writes the 5.25-inch disk's sectors into an 800K disk in
    // ProDOS order: a 3.5-inch volume, read through ProDOS, where a DOS 3.3
    // disk's story is no file.
    const Bytes image = flopconvert("a2_16sect_dos", "apple_2mg", apple_disk(lantern()));
    ASSERT_EQ(image.size(), 64u + 819200u);
    const Outcome r = run_on(dir_, {{"apple.2mg", image}});
    EXPECT_EQ(r.result.out, converting_line("2MG image", "a ProDOS volume") + input_line("Apple ][ ProDOS volume."));
    EXPECT_EQ(r.result.err, error_line("Could not find story header"));
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(r.story.empty());
}

// -------------------------------------------------------------------- Atari

TEST(AtariVariants, XfdOfBothDensities)
{
    ScratchDir dir;
    for (std::size_t sectors : {std::size_t{720}, std::size_t{1040}}) {
        const Bytes atr = atari_disk(lantern(), sectors);
        const std::string bare = bare_transcript(dir, {{"atari.atr", atr}});
        EXPECT_EQ(bare, success_transcript("Atari 800/XL/XE disk image.", 3, "261222", 1430));
        expect_converted(run_on(dir, {{"atari.xfd", cut(atr, 16, atr.size())}}),
                         converting_line("XFD image", "an ATR image") + bare, std::to_string(sectors));
    }
}

TEST(AtariVariants, TwoDiskGameAsXfdImages)
{
    // Disk 1 up to the block that reaches high memory, disk 2 the rest.
    ScratchDir dir;
    StoryOptions o;
    o.length = 100000;
    Bytes story = make_story(o);
    story[1] |= 0x04;          // the flag of a two-disk game
    set_word(story, 4, 40000);  // high memory: disk 1 holds the story up to here
    const std::size_t split = (get_word(story, 4) + 255u) / 256 * 256;
    Bytes one = make_atr(720), two = make_atr(720);
    put_atr_sectors(one, 64, cut(story, 0, split));
    put_atr_sectors(two, 1, cut(story, split, story.size()));
    Outcome r = run_on(dir, {{"disk1.xfd", cut(one, 16, one.size())}, {"disk2.xfd", cut(two, 16, two.size())}});
    EXPECT_EQ(r.result.out, converting_line("XFD image", "an ATR image") +
                                converting_line("XFD image", "an ATR image") +
                                success_transcript("Atari 800/XL/XE disk image.", 1, "261222", 100000));
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.story, story);
}

// ----------------------------------------------------------------- C64 D64

// Sector index in image order of a track and sector of tracks 1 to 35.
std::size_t d64_index(int track, int sector) { return d64_offset({track, sector}) / 256; }

std::string damaged_line(int track, int sector, const char* code)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (error code " + code + ").\n";
}

TEST(C64Variants, ErrorBytesAndFortyTracks)
{
    ScratchDir dir;
    const Bytes d64 = c64_disk(lantern());
    const std::string bare = bare_transcript(dir, {{"c64.d64", d64}});
    EXPECT_EQ(bare, input_line("Commodore 64/128 disk image.") + "Detected V3 interpreter 'H'.\n" +
                        story_lines(3, "261222", 1430) + verdict_lines("good"));
    const std::string line = converting_line("D64 image", "a 35-track D64 image");
    const std::string line40 = converting_line("D64 image", "a 40-track D64 image");

    // The story lies on sectors 0 to 5 of track 5; sector 2 is marked
    // damaged (its bytes are sound, so the checksum is good), and so are
    // sectors no story byte comes from, which say nothing.
    Bytes errors35(683, 0x01);
    errors35[d64_index(5, 2)] = 0x05;
    errors35[d64_index(5, 6)] = 0x05;
    errors35[d64_index(18, 0)] = 0x02;
    Bytes errors40 = errors35;
    errors40.resize(768, 0x00);
    errors40[700] = 0x03;  // track 36: not read
    const Bytes tracks40 = joined(d64, Bytes(196608 - 174848, 0));
    const std::string warning = damaged_line(5, 2, "05");

    expect_converted(run_on(dir, {{"c64.d64", joined(d64, errors35)}}), line + bare, "175531", warning);
    expect_converted(run_on(dir, {{"c64.d64", tracks40}}), line40 + bare, "196608");
    expect_converted(run_on(dir, {{"c64.D64", joined(tracks40, errors40)}}), line40 + bare, "197376", warning);
}

TEST(C64Variants, DamageOnEveryStorySectorWarnsOncePerSector)
{
    ScratchDir dir;
    const Bytes d64 = c64_disk(lantern());
    const std::string bare = bare_transcript(dir, {{"c64.d64", d64}});
    Bytes errors(683, 0x00);
    std::string warnings;
    const std::vector<D64Place> places = one_disk_story_places(release_h_layout);
    const char* codes[] = {"0A", "0B", "0C", "0D", "0E", "0F"};
    for (std::size_t i = 0; i < 6; ++i) {  // 1430 bytes: six sectors
        errors[d64_index(places[i].track, places[i].sector)] = static_cast<std::uint8_t>(0x0A + i);
        warnings += damaged_line(places[i].track, places[i].sector, codes[i]);
    }
    expect_converted(run_on(dir, {{"c64.d64", joined(d64, errors)}}),
                     converting_line("D64 image", "a 35-track D64 image") + bare, "all damaged", warnings);
}

TEST(C64Variants, ErrorBytesCutShortAreNoVariant)
{
    // 175530 bytes is none of the D64 sizes: the image is read as a file
    // holding the story in one piece.  A story on consecutive sectors still
    // comes out whole; one that passes over sectors comes out with the
    // filler of those sectors, and the checksum says so.
    ScratchDir dir;
    Outcome r = run_on(dir, {{"c64.d64", joined(c64_disk(lantern()), Bytes(682, 0x01))}});
    EXPECT_EQ(r.result.out, success_transcript("an unknown file format.", 3, "261222", 1430));
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.story, lantern());

    StoryOptions o;
    o.length = 6144;  // 24 sectors: past the 17 of track 5
    const Bytes longer = make_story(o);
    r = run_on(dir, {{"c64.d64", joined(c64_disk(longer), Bytes(682, 0x01))}});
    EXPECT_EQ(r.result.out, success_transcript("an unknown file format.", 1, "261222", 6144, "bad"));
    EXPECT_EQ(r.result.status, 0);
    EXPECT_NE(r.story, longer);
}

TEST(C64Variants, FortyTrackImageWrittenByCc1541)
{
    const std::string tool = find_tool("cc1541");
    if (tool.empty()) GTEST_SKIP() << "cc1541 not installed (package cc1541): skipped";
    ScratchDir dir;
    RunResult made = run_program(tool, {"-q", "-4", "-n", "INFOCOM", "forty.d64"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    Bytes forty = read_file(dir.file("forty.d64"));
    ASSERT_EQ(forty.size(), 196608u);
    // The interpreter's signature sector and the story's sectors, laid over
    // the tool's disk.
    const Bytes demo = c64_disk(lantern());
    std::vector<D64Place> places = one_disk_story_places(release_h_layout);
    places.resize(6);
    places.push_back(d64_signature_place(3));
    for (const D64Place& p : places) {
        const std::size_t at = d64_offset(p);
        std::copy(demo.begin() + static_cast<std::ptrdiff_t>(at),
                  demo.begin() + static_cast<std::ptrdiff_t>(at + 256),
                  forty.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const std::string bare = bare_transcript(dir, {{"c64.d64", cut(forty, 0, 174848)}});
    const std::string line = converting_line("D64 image", "a 40-track D64 image");
    expect_converted(run_on(dir, {{"game.d64", forty}}), line + bare, "cc1541, 40 tracks");
    Bytes errors(768, 0x01);
    errors[d64_index(5, 0)] = 0x09;
    expect_converted(run_on(dir, {{"game.d64", joined(forty, errors)}}), line + bare,
                     "cc1541, 40 tracks and error bytes", damaged_line(5, 0, "09"));
}

// ---------------------------------------------------------------------- CPC

TEST(CpcVariants, OtherShapesOfTheDisk)
{
    ScratchDir dir;
    const Bytes raw = cpc_raw(lantern());
    const std::string bare = bare_transcript(dir, {{"cpc.dsk", make_cpc_dsk(raw)}});
    EXPECT_EQ(bare, success_transcript("Amstrad CPC disk image.", 3, "261222", 1430));
    const std::string extended = converting_line("extended CPC DSK image", "a 40-track CPC DSK image");
    const std::string standard = converting_line("CPC DSK image", "a 40-track CPC DSK image");

    DskDisk unformatted = cpc_disk_of(raw, true, 42, 2, 0xC1, {0, 5, 1, 6, 2, 7, 3, 8, 4});
    for (int t = 0; t < 42; ++t) unformatted.track_list[dsk_track_index(unformatted, t, 1)].formatted = false;
    unformatted.track_list[dsk_track_index(unformatted, 41, 0)].formatted = false;
    struct Case {
        const char* name;
        Bytes image;
        const std::string& line;
    };
    const Case cases[] = {
        {"extended, 42 tracks", write_dsk(cpc_disk_of(raw, true, 42, 1)), extended},
        {"extended, two sides, unformatted tracks", write_dsk(unformatted), extended},
        {"standard, 80 tracks", write_dsk(cpc_disk_of(raw, false, 80, 1)), standard},
        {"standard, two sides", write_dsk(cpc_disk_of(raw, false, 40, 2)), standard},
    };
    for (const Case& c : cases) expect_converted(run_on(dir, {{"game.dsk", c.image}}), c.line + bare, c.name);
}

TEST(CpcVariants, SectorsMarkedDamagedWarnWhenTheStoryUsesThem)
{
    // The story file's first block, 2, is logical sectors 22 and 23 of the
    // system format: track 2, sectors &C5 and &C6.
    ScratchDir dir;
    const Bytes raw = cpc_raw(lantern());
    const std::string bare = bare_transcript(dir, {{"cpc.dsk", make_cpc_dsk(raw)}});
    DskDisk disk = cpc_disk_of(raw, true, 41, 1);
    disk.track_list[2].sectors[4].st1 = 0x20;  // data error
    disk.track_list[2].sectors[4].st2 = 0x20;
    disk.track_list[20].sectors[0].st2 = 0x01;  // no data address mark; no story there
    expect_converted(run_on(dir, {{"game.dsk", write_dsk(disk)}}),
                     converting_line("extended CPC DSK image", "a 40-track CPC DSK image") + bare,
                     "damaged sector",
                     "Warning: track 2 sector &C5 is marked damaged in the image (FDC status 20 20).\n");
}

TEST(CpcVariants, DisksTheReaderCannotTake)
{
    ScratchDir dir;
    const Bytes raw = cpc_raw(lantern());
    DskDisk hole = cpc_disk_of(raw, true, 42, 1);
    hole.track_list[2].formatted = false;  // the directory's track
    Bytes past = write_dsk(cpc_disk_of(raw, true, 42, 1));
    past[0x34 + 41] = 0x20;  // the last track's size runs past the file
    DskDisk big = cpc_disk_of(raw, true, 42, 1);
    big.track_list[4].sectors[0].n = 3;
    big.track_list[4].sectors[0].data.resize(1024);
    const std::pair<const char*, Bytes> cases[] = {
        {"unformatted track 2", write_dsk(hole)},
        {"track-size table past the file", past},
        {"a sector of 1024 bytes", write_dsk(big)},
        {"cut in the disk information block", cut(past, 0, 100)},
    };
    for (const auto& [name, image] : cases) expect_refused(run_on(dir, {{"game.dsk", image}}), name);
}

class CpcWithDsktrans : public DsktransFixture {};

TEST_F(CpcWithDsktrans, FortyTwoTracksAndTwoSidesInBothFormats)
{
    const Bytes raw = cpc_raw(lantern());
    const std::string bare = bare_transcript(dir_, {{"cpc.dsk", make_cpc_dsk(raw)}});
    Bytes raw42 = raw;
    raw42.resize(42 * 9 * 512, 0xE5);
    Bytes raw2s;  // side 0 and side 1 of each track in turn; side 1 blank
    for (std::size_t t = 0; t < 40; ++t) {
        raw2s.insert(raw2s.end(), raw.begin() + static_cast<std::ptrdiff_t>(t * 4608),
                     raw.begin() + static_cast<std::ptrdiff_t>((t + 1) * 4608));
        raw2s.insert(raw2s.end(), 4608, 0xE5);
    }
    const std::string extended = converting_line("extended CPC DSK image", "a 40-track CPC DSK image");
    const std::string standard = converting_line("CPC DSK image", "a 40-track CPC DSK image");
    struct Case {
        const char* format;
        const char* type;
        const Bytes& raw;
        const std::string& line;
    };
    const Case cases[] = {
        {"cpc42", "edsk", raw42, extended},
        {"cpc42", "dsk", raw42, standard},
        {"cpc2s", "edsk", raw2s, extended},
        {"cpc2s", "dsk", raw2s, standard},
    };
    for (const Case& c : cases) {
        const Bytes image = dsktrans(c.raw, c.format, c.type);
        ASSERT_GT(image.size(), 194816u) << c.format << " " << c.type;
        expect_converted(run_on(dir_, {{"game.dsk", image}}), c.line + bare,
                         std::string(c.format) + " " + c.type);
    }
}

// ------------------------------------------------------------------- IBM PC

TEST(PcImageFiles, EveryBootDiskSizeReadsLikeTheDrive)
{
    const std::string tool = find_tool("mformat");
    if (tool.empty()) GTEST_SKIP() << "mformat not installed (package mtools): skipped";
    ScratchDir dir;
    struct Size {
        const char* kilobytes;
        std::size_t bytes;
    };
    const Size sizes[] = {{"160", 163840},  {"180", 184320},   {"320", 327680},  {"360", 368640},
                          {"720", 737280},  {"1200", 1228800}, {"1440", 1474560}};
    for (const Size& s : sizes) {
        for (const char* name : {"boot.img", "BOOT.IMA"}) {
            std::remove(dir.file(name).c_str());
            RunResult made = run_program(tool, {"-C", "-f", s.kilobytes, "-i", name, "::"}, dir.path());
            ASSERT_EQ(made.status, 0) << made.err;
            Bytes volume = read_file(dir.file(name));
            ASSERT_EQ(volume.size(), s.bytes);
            // Where the MS-DOS releases keep the story: from volume byte 24576 on.
            std::copy(lantern().begin(), lantern().end(), volume.begin() + 24576);
            expect_converted(run_on(dir, {{name, volume}}),
                             success_transcript("IBM bootable disk.", 3, "261222", 1430),
                             std::string(name) + " " + s.kilobytes);
        }
    }
}

} // namespace
