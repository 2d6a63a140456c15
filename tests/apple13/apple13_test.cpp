// Apple II 13-sector disks: the 5-and-3 code against a writer of its own,
// the 13-sector layout and orders, and pelfry on .d13 images (logical and
// physical placement), 13-sector WOZ 1 and WOZ 2 files and nibble images;
// damaged, cut and refused disks.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/codecs/apple_gcr.h"
#include "extract/sources/converters.h"
#include "extract/readers/readers.h"
#include "extract/layouts/apple13.h"
#include "extract/machines/machines.h"
#include "support/apple13_writer.h"
#include "support/converted.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string kind13 = "Apple ][ 13-sector disk image.";
const std::string woz_to_13 = converting_line("WOZ image", "a 13-sector image");
const std::string nib_to_13 = "Converting the nibble image to a 13-sector image.\n";

Bytes sample_story() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

std::string order_line(const std::string& order) { return "Assuming 13-sector order " + order + ".\n"; }

std::string story_part(const Bytes& story, const std::string& verdict = "good")
{
    return story_lines_of(story, static_cast<std::int64_t>(story.size())) + verdict_lines(verdict);
}

RunResult run_on(const ScratchDir& dir, const std::string& name, const Bytes& bytes)
{
    write_file(dir.file(name), bytes);
    return run_pelfry({name, "out.z"}, dir.path());
}

AppleTrackReading read_track(const WozTrack& w)
{
    std::vector<std::uint8_t> bytes(apple_max_read);
    std::vector<std::uint32_t> where(apple_max_read);
    AppleTrackReading r;
    read_apple_track(BitCells{{}, w.bits.data(), w.bit_count}, r, bytes.data(), where.data());
    return r;
}

// ------------------------------------------------------------ the codec --

TEST(Gcr53, TheDocumentsTableIsTheCodesRule)
{
    int codes = 0;
    for (int b = 0; b < 256; ++b)
        if (gcr53_read_table.value[b] != gcr53_not_code) ++codes;
    EXPECT_EQ(codes, 32);
    for (int k = 0; k < 32; ++k) EXPECT_EQ(gcr53_read_table.value[gcr53_table[k]], k) << k;
}

TEST(Gcr53, DecodesWhatTheWriterEncodes)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Bytes data = pseudo_random_bytes(256, seed);
        if (seed == 3) data.assign(256, 0);
        const Bytes disk = encode_53_sector(data.data());
        ASSERT_EQ(disk.size(), static_cast<std::size_t>(gcr53_encoded_sector));
        std::uint8_t out[256];
        EXPECT_TRUE(decode_gcr53(disk.data(), out));
        EXPECT_EQ(0, std::memcmp(out, data.data(), 256)) << seed;
    }
}

// Sectors worked out by hand from the way DOS 3.2 splits a sector before it
// writes it, independent of the test's writer: for g = 0 to 50 and x = 50 -
// g, bytes 5g .. 5g+4 give their high five bits to the second buffer at
// 51j + x; the first buffer at x, 51 + x and 102 + x holds the low three
// bits of bytes 5g, 5g+1, 5g+2 shifted up by two, with bit 1 from byte 5g+3
// and bit 0 from byte 5g+4 (bit 2 of both at x, bit 1 at 51 + x, bit 0 at
// 102 + x); entry 153 holds the low three bits of byte 255.  The disk takes
// the first buffer from entry 153 down to 0, then the second from 0 to 255,
// each value the exclusive-or of an entry and the one before, then the last
// entry as the checksum.  One set bit thus shows as two equal code bytes
// side by side.
TEST(Gcr53, HandWorkedSectors)
{
    struct Case {
        int byte;
        std::uint8_t value;
        std::vector<std::pair<int, std::uint8_t>> disk;  // disk bytes not 0xAB (value 0)
    };
    const Case cases[] = {
        {3, 0x04, {{103, 0xAE}, {104, 0xAE}}},    // bit 2 of 5g+3, g = 0: entry 50 = 2
        {9, 0x01, {{2, 0xAD}, {3, 0xAD}}},        // bit 0 of 5g+4, g = 1: entry 151 = 1
        {6, 0x02, {{53, 0xBB}, {54, 0xBB}}},      // bit 1 of 5g+1, g = 1: entry 100 = 8
        {0, 0x08, {{204, 0xAD}, {205, 0xAD}}},    // bit 3 of byte 0: second buffer 50 = 1
        {254, 0x80, {{358, 0xDD}, {359, 0xDD}}},  // g = 50, 5g+4: second buffer 204 = 16
        {255, 0x07, {{0, 0xBA}, {1, 0xBA}}},      // entry 153 = 7
        {255, 0xF8, {{409, 0xFF}, {410, 0xFF}}},  // second buffer 255 = 31, the checksum
    };
    for (const Case& c : cases) {
        Bytes data(256, 0);
        data[static_cast<std::size_t>(c.byte)] = c.value;
        Bytes disk(gcr53_encoded_sector, 0xAB);
        for (auto [at, b] : c.disk) disk[static_cast<std::size_t>(at)] = b;
        std::uint8_t out[256];
        EXPECT_TRUE(decode_gcr53(disk.data(), out)) << c.byte;
        EXPECT_EQ(0, std::memcmp(out, data.data(), 256)) << c.byte;
        EXPECT_EQ(encode_53_sector(data.data()), disk) << c.byte;
    }
}

// Any one value changed (to another code byte) or not of the code fails the
// sector's check.
TEST(Gcr53, AChangedByteFailsTheCheck)
{
    const Bytes data = pseudo_random_bytes(256, 9);
    const Bytes disk = encode_53_sector(data.data());
    for (int k : {0, 1, 153, 154, 300, 409, 410}) {
        for (std::uint8_t other : {std::uint8_t{0x96}, gcr53_table[(gcr53_read_table.value[disk[k]] + 1) % 32]}) {
            Bytes bad = disk;
            bad[static_cast<std::size_t>(k)] = other;
            std::uint8_t out[256];
            EXPECT_FALSE(decode_gcr53(bad.data(), out)) << k << " " << int(other);
        }
    }
}

TEST(Gcr53, ReadsEveryThirteenSectorOfATrack)
{
    const Bytes track = pseudo_random_bytes(d13_track_bytes, 5);
    for (bool turned : {false, true}) {
        WozTrack w = thirteen_sector_track(track.data(), 7);
        if (turned) w = turn_track(w, w.bit_count - 500);  // a sector across the dump's start
        const AppleTrackReading r = read_track(w);
        EXPECT_EQ(r.sixteen_fields, 0);
        EXPECT_GE(r.thirteen_fields, 13);
        EXPECT_TRUE(r.sectors.sectors.empty());
        ASSERT_EQ(r.thirteen_sectors.sectors.size(), 13u);
        for (const Sector& s : r.thirteen_sectors.sectors) {
            EXPECT_EQ(s.state, SectorState::good) << s.id;
            EXPECT_EQ(s.cylinder, 7);
            EXPECT_EQ(0, std::memcmp(s.data.data(), track.data() + s.id * 256, 256)) << s.id;
        }
    }
}

// A track cut short at every few bytes of a sector's fields: whatever is
// whole reads, nothing reads past the cut, never a crash.
TEST(Gcr53, FieldsCutAtEachBoundary)
{
    const Bytes track = pseudo_random_bytes(d13_track_bytes, 6);
    const WozTrack whole = thirteen_sector_track(track.data(), 2);
    const std::uint32_t data_field = static_cast<std::uint32_t>(thirteen_data_field_at(0)) * 8;
    for (std::uint32_t cut = 8; cut < data_field + 8 * 430; cut += 37) {
        WozTrack w = whole;
        w.bit_count = cut;
        w.bits.resize((cut + 7) / 8);
        const AppleTrackReading r = read_track(w);
        for (const Sector& s : r.thirteen_sectors.sectors) {
            if (s.state == SectorState::good) {
                EXPECT_EQ(0, std::memcmp(s.data.data(), track.data() + s.id * 256, 256));
            }
        }
    }
}

// ----------------------------------------------------------- the layout --

TEST(Apple13Layout, OrdersAndPlaces)
{
    for (Apple13Order order : {Apple13Order::logical, Apple13Order::physical})
        for (int n = 0; n < 455; ++n) {
            const std::int64_t at = apple13_sector_offset(order, n);
            EXPECT_EQ(apple13_sector_index(order, at), n);
            EXPECT_EQ(static_cast<std::size_t>(at),
                      d13_sector_offset(order == Apple13Order::logical ? order13_logical : order13_physical, n));
        }

    std::vector<SectorTrack> tracks(35);
    Sector s;
    s.id = 4;
    s.data.assign(256, 0x44);
    tracks[17].sectors.push_back(s);
    s.id = 0;
    s.state = SectorState::data_error;
    s.data.assign(256, 0x11);
    tracks[17].sectors.push_back(s);
    ConvertOutput out;
    lay_out_apple13(tracks, [](int t, int n) { return std::to_string(t) + "/" + std::to_string(n); }, out);
    ASSERT_EQ(out.image.size(), d13_size);
    EXPECT_STREQ(out.made, "a 13-sector image");
    EXPECT_EQ(out.read_as, &apple13_image);
    EXPECT_EQ(out.image[(17 * 13 + 4) * 256], 0x44);
    EXPECT_EQ(out.image[17 * 13 * 256], 0x11);  // DOS 3.2's VTOC: track 17, sector 0
    EXPECT_EQ(out.damage.size(), 455u - 1);
    for (const ImageDamage& d : out.damage) EXPECT_NE(d.warning, "17/4");
}

// --------------------------------------------------------------- sources --

// A WOZ of the disk gives the image back in logical order, byte for byte.
TEST(Apple13Woz, ConvertsToTheLogicalImage)
{
    const Bytes d13 = pseudo_random_bytes(d13_size, 12);
    for (int version : {1, 2}) {
        Converted c = run_converter(convert_woz, woz_from_d13(d13, version));
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_EQ(c.out.image, d13);
        EXPECT_TRUE(c.out.damage.empty());
        EXPECT_EQ(c.out.read_as, &apple13_image);
    }
    // The fields alone tell such a disk, without INFO's boot format.
    WozFileOptions o;
    o.boot_format = 0;
    Converted c = run_converter(convert_woz, woz_file(d13_tracks(d13), o));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, d13);
}

TEST(Apple13Nib, ConvertsToTheLogicalImage)
{
    const Bytes d13 = pseudo_random_bytes(d13_size, 13);
    const Bytes nib = nib_from_d13(d13);
    ASSERT_EQ(nib.size(), 232960u);
    ConvertOutput out;
    ASSERT_TRUE(convert_nibble_13(nib.data(), nib.size(), out));
    EXPECT_EQ(out.image, d13);
    EXPECT_TRUE(out.damage.empty());
    ConvertOutput none;
    const Bytes sync(232960, 0xFF);
    EXPECT_FALSE(convert_nibble_13(sync.data(), sync.size(), none));
}

// ---------------------------------------------------------------- pelfry --

TEST(Apple13Pelfry, SampleFromD13InBothPlacements)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    struct Case {
        const std::string* order;
        int first;
        const char* name;
    } cases[] = {{&order13_logical, 3 * 13, "logical"}, {&order13_physical, 3 * 13 + 1, "physical"},
                 {&order13_physical, 20 * 13 + 5, "physical"}};
    for (const Case& c : cases) {
        RunResult r = run_on(dir, "game.d13", d13_image(story, c.first, *c.order));
        EXPECT_EQ(r.out, input_line(kind13) + order_line(c.name) + story_part(story)) << c.name;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z")), story);
    }
}

TEST(Apple13Pelfry, SampleFromWozAndNibble)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    const Bytes d13 = d13_image(story, 3 * 13, order13_logical);
    for (int version : {1, 2}) {
        RunResult r = run_on(dir, "game.woz", woz_from_d13(d13, version));
        EXPECT_EQ(r.out, woz_to_13 + input_line(kind13) + order_line("logical") + story_part(story));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z")), story);
    }
    RunResult r = run_on(dir, "game.nib", nib_from_d13(d13_image(story, 5 * 13, order13_physical)));
    EXPECT_EQ(r.out, input_line("Apple ][ disk image.") + nib_to_13 + order_line("physical") + story_part(story));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

// floptool turns the 13-sector nibble image into a WOZ of its own making
// (it copies the disk bytes to bits, with sync bytes as it writes them):
// the same story comes out of it.
TEST(Apple13Pelfry, FloptoolsWozOfTheNibbleImage)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    const Bytes story = sample_story();
    write_file(dir.file("game.nib"), nib_from_d13(d13_image(story, 3 * 13 + 2, order13_physical)));
    RunResult made = run_program(floptool, {"flopconvert", "a2_nib", "woz", "game.nib", "game.woz"}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult r = run_pelfry({"game.woz", "out.z"}, dir.path());
    EXPECT_EQ(r.out, woz_to_13 + input_line(kind13) + order_line("physical") + story_part(story));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

// A story of version 5 compiled by inform6 comes out of a physical-order
// 13-sector WOZ.
TEST(Apple13Pelfry, InformStoryFromWoz)
{
    ScratchDir dir;
    const std::string path = compile_long_story(dir, "long", 5, 40000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    const Bytes story = load_story_file(path);
    RunResult r = run_on(dir, "game.woz", woz_from_d13(d13_image(story, 40, order13_physical)));
    EXPECT_EQ(r.out, woz_to_13 + input_line(kind13) + order_line("physical") + story_part(story));
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

// Neither order sums right: logical, and the checksum says so.
TEST(Apple13Pelfry, NeitherOrderGoodIsLogicalAndBad)
{
    ScratchDir dir;
    Bytes story = sample_story();
    Bytes d13 = d13_image(story, 39, order13_logical);
    d13[d13_sector_offset(order13_logical, 40) + 7] ^= 0x5A;
    RunResult r = run_on(dir, "game.d13", d13);
    EXPECT_EQ(r.out, input_line(kind13) + order_line("logical") + story_part(story, "bad"));
    EXPECT_EQ(r.status, 0);
}

// A damaged data field within the story warns once, in the WOZ's words, and
// the story is copied as it was decoded.
TEST(Apple13Pelfry, DamagedSectorWarns)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    std::vector<WozTrack> tracks = d13_tracks(d13_image(story, 39, order13_logical), false);
    // Track 3 sector 1 (the story's second sector) is the fifth round the
    // track; on the bit track sync bytes take nine bits, the others eight.
    const std::size_t sector_bits = 40 * 9 + (3 + 8 + 3) * 8 + 6 * 9 + (3 + 411 + 3) * 8;
    const std::size_t bit = 4 * sector_bits + 40 * 9 + (3 + 8 + 3) * 8 + 6 * 9 + (3 + 100) * 8 + 3;
    tracks[3].bits[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    WozFileOptions o;
    o.boot_format = 2;
    RunResult r = run_on(dir, "game.woz", woz_file(tracks, o));
    EXPECT_EQ(r.out, woz_to_13 + input_line(kind13) + order_line("logical") + story_part(story, "bad"));
    EXPECT_EQ(r.err, "Warning: track 3 sector 1 could not be read cleanly from the WOZ image.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Apple13Pelfry, RefusedAndBadDisks)
{
    ScratchDir dir;
    const Bytes story = sample_story();
    // A header whose length runs past the disk's end.
    Bytes too_long(d13_size, 0);
    std::copy(story.begin(), story.begin() + 64, too_long.begin() + 256);
    too_long[0x1A + 256] = static_cast<std::uint8_t>(60000 >> 8);
    too_long[0x1B + 256] = static_cast<std::uint8_t>(60000 & 0xFF);
    WozFileOptions thirteen;
    thirteen.boot_format = 2;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"empty.d13", Bytes(d13_size, 0), input_line(kind13) + order_line("logical"),
         error_line("Could not find story header")},
        {"long.d13", too_long, input_line(kind13) + order_line("logical") + release_line_of(story),
         error_line("Disk image has bad format")},
        {"none.woz", woz_file({}, thirteen), "", error_line("13-sector Apple II disks are not read")},
    };
    for (const Case& c : cases) {
        RunResult r = run_on(dir, c.name, c.bytes);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
    // Two images of a 13-sector disk.
    write_file(dir.file("a.d13"), d13_image(story, 0, order13_logical));
    RunResult two = run_pelfry({"a.d13", "a.d13", "out.z"}, dir.path());
    EXPECT_EQ(two.err, error_line("Wrong number of disk images (try using just one image)"));
    EXPECT_EQ(two.status, 1);
}

} // namespace
