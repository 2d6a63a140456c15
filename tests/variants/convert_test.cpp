// The converters of the machines' own image variants, run in-process on
// images from the test-side writers: Apple II ProDOS order and 2MG, Atari
// XFD, the D64 shapes with error bytes or 40 tracks, and CPC DSK images of
// other shapes than the reader's 40-track single-sided one.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "extract/sources/converters.h"
#include "support/apple2_variant_writer.h"
#include "support/apple2_writer.h"
#include "support/atr_writer.h"
#include "support/cpc_dsk_variant_writer.h"
#include "support/cpc_dsk_writer.h"
#include "support/files.h"

namespace {

const std::string bad = "Disk image has bad format";

struct Result {
    std::string error;  // "" on success
    ConvertOutput out;
};

Result convert(ImageConverter f, const Bytes& in)
{
    Result r;
    const Failure e = f(in.data(), in.size(), r.out);
    if (e != Failure::none) r.error = failure_text(e);
    return r;
}

// A sector image whose every sector differs, so a sector out of place shows.
Bytes distinct_sectors(std::size_t size, std::uint32_t seed = 7)
{
    return pseudo_random_bytes(size, seed);
}

Bytes cut(const Bytes& b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ------------------------------------------------------------------ Apple II

TEST(ProdosOrder, ReorderedIntoDosOrder)
{
    const Bytes dos = distinct_sectors(apple_dsk_size);
    Result r = convert(convert_prodos_order, prodos_order_of(dos));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out.image, dos);
    EXPECT_STREQ(r.out.made, "a sector image");
    EXPECT_TRUE(r.out.damage.empty());
    EXPECT_TRUE(r.out.warnings.empty());
}

TEST(ProdosOrder, BlockHalvesLandWhereDosKeepsThem)
{
    // ProDOS block 1 of track 0 is the ProDOS order's sectors 2 and 3,
    // physical sectors 4 and 6: DOS order's sectors 13 and 12.
    Bytes po(apple_dsk_size, 0);
    po[2 * 256] = 0xA1;
    po[3 * 256] = 0xA2;
    po[4096 + 8 * 256] = 0xB1;  // track 1, ProDOS sector 8: physical 1, DOS sector 7
    Result r = convert(convert_prodos_order, po);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out.image[13 * 256], 0xA1);
    EXPECT_EQ(r.out.image[12 * 256], 0xA2);
    EXPECT_EQ(r.out.image[4096 + 7 * 256], 0xB1);
}

TEST(ProdosOrder, OnlyTheSectorImageSize)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{143359}, std::size_t{143361}})
        EXPECT_EQ(convert(convert_prodos_order, Bytes(size, 0)).error, bad) << size;
}

struct TwoMgCase {
    const char* name;
    TwoMgOptions options;
    bool nibbles;
};

TEST(TwoMg, DiskDataInEveryShape)
{
    const Bytes dos = distinct_sectors(apple_dsk_size, 3);
    const Bytes nib = distinct_sectors(apple_nib_size, 4);
    TwoMgOptions prodos;
    prodos.format = 1;
    prodos.blocks = 280;
    TwoMgOptions long_header;  // a longer header, its length and the data offset saying so
    long_header.header_length = 128;
    TwoMgOptions gap;          // data further on than the header's end
    gap.data_at = 200;
    TwoMgOptions offset_zero;  // data offset 0: right after the header
    offset_zero.data_offset = 0;
    TwoMgOptions length_from_blocks;  // ProDOS order, length 0: the block count tells
    length_from_blocks.format = 1;
    length_from_blocks.data_length = 0;
    length_from_blocks.blocks = 280;
    TwoMgOptions commented;
    commented.comment = "Side 1 of a sample game";
    TwoMgOptions nibbles;
    nibbles.format = 2;
    const TwoMgCase cases[] = {
        {"DOS order", {}, false},
        {"ProDOS order", prodos, false},
        {"header of 128 bytes", long_header, false},
        {"data after a gap", gap, false},
        {"data offset 0", offset_zero, false},
        {"length from the block count", length_from_blocks, false},
        {"comment after the data", commented, false},
        {"nibbles", nibbles, true},
    };
    for (const TwoMgCase& c : cases) {
        const Bytes& want = c.nibbles ? nib : dos;
        const Bytes disk = c.options.format == 1 ? prodos_order_of(dos) : want;
        Result r = convert(convert_2mg, make_2mg(disk, c.options));
        ASSERT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.out.image, want) << c.name;
        EXPECT_STREQ(r.out.made, c.nibbles ? "a nibble image" : "a sector image") << c.name;
    }
}

TEST(TwoMg, HeadersThatDoNotDescribeAFloppyDisk)
{
    const Bytes dos = distinct_sectors(apple_dsk_size, 3);
    const Bytes good = make_2mg(dos);
    struct Bad {
        const char* name;
        Bytes image;
    };
    std::vector<Bad> cases;
    auto with = [&](const char* name, std::size_t at, std::uint32_t v) {
        Bytes b = good;
        put32(b, at, v);
        cases.push_back({name, b});
    };
    with("data offset past the file", 24, static_cast<std::uint32_t>(good.size() + 1));
    with("data offset at the file's end", 24, static_cast<std::uint32_t>(good.size()));
    with("data running past the file", 24, 65);
    with("data offset that wraps around with the length", 24, 0xFFFFFFF0u);
    with("data length of a 3.5-inch disk", 28, 819200);
    with("data length one short", 28, 143359);
    with("data length near 4 GiB", 28, 0xFFFFFFFFu);
    with("nibble format of a sector image's length", 12, 2);
    with("unknown format", 12, 3);
    with("data inside the header", 24, 32);
    Bytes short_header = good;
    short_header[8] = 16;
    cases.push_back({"header length of 16", short_header});
    Bytes long_header = good;
    long_header[8] = 0xFF;
    long_header[9] = 0xFF;
    long_header.resize(60000);
    cases.push_back({"header longer than the file", long_header});
    cases.push_back({"file cut inside the header", cut(good, 31)});
    cases.push_back({"file cut inside the data", cut(good, good.size() - 1)});
    TwoMgOptions no_blocks;
    no_blocks.format = 1;
    no_blocks.data_length = 0;
    cases.push_back({"ProDOS order with no length and no blocks", make_2mg(dos, no_blocks)});
    TwoMgOptions too_many_blocks = no_blocks;
    too_many_blocks.blocks = 0x80000001u;
    cases.push_back({"ProDOS order with a huge block count", make_2mg(dos, too_many_blocks)});
    for (const Bad& c : cases) EXPECT_EQ(convert(convert_2mg, c.image).error, bad) << c.name;
}

// -------------------------------------------------------------------- Atari

TEST(Xfd, BecomesTheAtrOfTheSameSectors)
{
    for (std::size_t sectors : {std::size_t{720}, std::size_t{1040}}) {
        const Bytes xfd = distinct_sectors(sectors * 128, static_cast<std::uint32_t>(sectors));
        Bytes atr = make_atr(sectors);
        put_atr_sectors(atr, 1, xfd);
        Result r = convert(convert_xfd, xfd);
        ASSERT_EQ(r.error, "") << sectors;
        EXPECT_EQ(r.out.image, atr) << sectors;
        EXPECT_STREQ(r.out.made, "an ATR image");
    }
}

TEST(Xfd, OnlyTheTwoDiskSizes)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{92176}, std::size_t{92159},
                             std::size_t{133136}, std::size_t{184320}})
        EXPECT_EQ(convert(convert_xfd, Bytes(size, 0)).error, bad) << size;
}

// ----------------------------------------------------------------- C64 D64

constexpr std::size_t d64_bytes = 174848;

// Sector index (in image order) of track t, sector s of a 1541 disk.
std::size_t d64_index(int track, int sector)
{
    std::size_t i = 0;
    for (int t = 1; t < track; ++t) i += t <= 17 ? 21 : t <= 24 ? 19 : t <= 30 ? 18 : 17;
    return i + static_cast<std::size_t>(sector);
}

struct Damaged {
    int track;
    int sector;
    std::uint8_t code;
};

TEST(D64Variant, FortyTracksAreKept)
{
    // The 40-track DOSes keep files on tracks 36 to 40: they stay.
    const Bytes forty = distinct_sectors(196608, 11);
    Result r = convert(convert_d64_variant, forty);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out.image, forty);
    EXPECT_STREQ(r.out.made, "a 40-track D64 image");
    EXPECT_TRUE(r.out.damage.empty());
    EXPECT_TRUE(r.out.warnings.empty());
}

TEST(D64Variant, ErrorBytesMarkDamagedSectors)
{
    // Codes 0x00 (none recorded) and 0x01 (no error) mark nothing.
    const Damaged marks[] = {{1, 0, 0x05}, {1, 1, 0x01}, {1, 2, 0x00}, {17, 20, 0xFF},
                             {18, 0, 0x02}, {24, 18, 0x0B}, {35, 16, 0x0F}};
    for (std::size_t total : {std::size_t{175531}, std::size_t{197376}}) {
        Bytes image = distinct_sectors(total, 12);
        const std::size_t errors_at = total == 175531 ? d64_bytes : 196608;
        const std::size_t error_count = total - errors_at;
        for (std::size_t i = 0; i < error_count; ++i) image[errors_at + i] = i % 2 ? 0x01 : 0x00;
        for (const Damaged& m : marks) image[errors_at + d64_index(m.track, m.sector)] = m.code;
        if (total == 197376) image[errors_at + 767] = 0x05;  // track 40 sector 16

        Result r = convert(convert_d64_variant, image);
        ASSERT_EQ(r.error, "") << total;
        EXPECT_EQ(r.out.image, cut(image, errors_at));
        std::vector<std::string> got;
        for (const ImageDamage& d : r.out.damage) {
            EXPECT_EQ(d.length, 256);
            got.push_back(std::to_string(d.offset) + " " + d.warning);
        }
        std::vector<std::string> want = {
            "0 Warning: track 1 sector 0 is marked damaged in the image (error code 05).",
            std::to_string(d64_index(17, 20) * 256) +
                " Warning: track 17 sector 20 is marked damaged in the image (error code FF).",
            std::to_string(d64_index(18, 0) * 256) +
                " Warning: track 18 sector 0 is marked damaged in the image (error code 02).",
            std::to_string(d64_index(24, 18) * 256) +
                " Warning: track 24 sector 18 is marked damaged in the image (error code 0B).",
            "174592 Warning: track 35 sector 16 is marked damaged in the image (error code 0F).",
        };
        if (total == 197376)
            want.push_back("196352 Warning: track 40 sector 16 is marked damaged in the image (error code 05).");
        EXPECT_EQ(got, want) << total;
        EXPECT_TRUE(r.out.warnings.empty());
    }
}

TEST(D64Variant, SizesOfNoVariantAreRefused)
{
    // An image with error bytes cut short is none of the variants: the
    // table does not send it here, and the converter refuses it too.
    for (std::size_t size : {std::size_t{0}, d64_bytes, std::size_t{175530}, std::size_t{175532},
                             std::size_t{196607}, std::size_t{197375}, std::size_t{197377}})
        EXPECT_EQ(convert(convert_d64_variant, Bytes(size, 1)).error, bad) << size;
}

// ---------------------------------------------------------------------- CPC

Bytes sample_raw()
{
    return distinct_sectors(cpc_raw_size, 21);
}

const std::array<int, 9> interleaved{0, 5, 1, 6, 2, 7, 3, 8, 4};

// The standard 40-track single-sided image the reader takes, as written
// from the same description; the converter names itself as the creator.
Bytes standard_of(const Bytes& raw, std::uint8_t first_id, const std::array<int, 9>& slots)
{
    return write_dsk(cpc_disk_of(raw, false, 40, 1, first_id, slots));
}

void expect_standard(const Result& r, const Bytes& want, const std::string& name,
                     const std::vector<std::string>& damage = {})
{
    ASSERT_EQ(r.error, "") << name;
    ASSERT_EQ(r.out.image.size(), 194816u) << name;
    Bytes got = r.out.image;
    Bytes expected = want;
    // Creator names (0x22 to 0x2F) differ.
    std::memset(got.data() + 0x22, 0, 14);
    std::memset(expected.data() + 0x22, 0, 14);
    EXPECT_EQ(got, expected) << name;
    EXPECT_EQ(std::memcmp(r.out.image.data(), "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", 34), 0);
    EXPECT_STREQ(r.out.made, "a 40-track CPC DSK image");
    std::vector<std::string> got_damage;
    for (const ImageDamage& d : r.out.damage) {
        EXPECT_EQ(d.length, 512) << name;
        got_damage.push_back(std::to_string(d.offset) + " " + d.warning);
    }
    EXPECT_EQ(got_damage, damage) << name;
    EXPECT_TRUE(r.out.warnings.empty());
}

TEST(CpcDsk, SideZeroOfEveryShapeBecomesTheStandardImage)
{
    const Bytes raw = sample_raw();
    struct Shape {
        const char* name;
        bool extended;
        int tracks;
        int sides;
        std::uint8_t first_id;
    };
    const Shape shapes[] = {
        {"extended, 40 tracks", true, 40, 1, 0xC1},   {"extended, 42 tracks", true, 42, 1, 0x41},
        {"extended, two sides", true, 40, 2, 0xC1},   {"extended, 80 tracks, two sides", true, 80, 2, 0x01},
        {"standard, 42 tracks", false, 42, 1, 0x41},  {"standard, two sides", false, 40, 2, 0xC1},
        {"standard, 80 tracks", false, 80, 1, 0xC1},
    };
    for (const Shape& s : shapes) {
        DskDisk disk = cpc_disk_of(raw, s.extended, s.tracks, s.sides, s.first_id, interleaved);
        expect_standard(convert(convert_cpc_dsk, write_dsk(disk)),
                        standard_of(raw, s.first_id, interleaved), s.name);
    }
}

TEST(CpcDsk, UnformattedTracksBeyondTheFortyAreLeftAside)
{
    const Bytes raw = sample_raw();
    DskDisk disk = cpc_disk_of(raw, true, 42, 2, 0xC1, interleaved);
    disk.track_list[dsk_track_index(disk, 40, 0)].formatted = false;
    disk.track_list[dsk_track_index(disk, 41, 1)].formatted = false;
    for (int t = 0; t < 40; ++t) disk.track_list[dsk_track_index(disk, t, 1)].formatted = false;
    expect_standard(convert(convert_cpc_dsk, write_dsk(disk)), standard_of(raw, 0xC1, interleaved),
                    "unformatted side 1 and tracks 40, 41");
}

TEST(CpcDsk, SectorEntriesAreKeptAsStored)
{
    // Status bytes and C/H values pass through; the sectors keep their
    // slots.  A sector the controller did not read cleanly is damage.
    const Bytes raw = sample_raw();
    auto change = [](DskDisk& d) {
        d.track_list[7].sectors[3].st1 = 0x20;  // data error (slot 3 holds ID 0xC7)
        d.track_list[7].sectors[3].st2 = 0x20;
        d.track_list[7].sectors[4].c = 9;
        d.track_list[7].sectors[8].st1 = 0x80;  // end of cylinder: no error
        d.track_list[7].gap = 0x2A;
        d.track_list[7].filler = 0x00;
        d.track_list[39].sectors[0].st2 = 0x01;  // no data address mark
        d.track_list[0].sectors[1].st1 = 0x04;   // no data
    };
    DskDisk disk = cpc_disk_of(raw, true, 41, 1, 0xC1, interleaved);
    change(disk);
    DskDisk want = cpc_disk_of(raw, false, 40, 1, 0xC1, interleaved);
    change(want);
    auto at = [](std::size_t t, std::size_t p) { return std::to_string(256 + t * 4864 + 256 + p * 512) + " "; };
    expect_standard(convert(convert_cpc_dsk, write_dsk(disk)), write_dsk(want), "status bytes",
                    {at(0, 1) + "Warning: track 0 sector &C6 is marked damaged in the image (FDC status 04 00).",
                     at(7, 3) + "Warning: track 7 sector &C7 is marked damaged in the image (FDC status 20 20).",
                     at(39, 0) + "Warning: track 39 sector &C1 is marked damaged in the image (FDC status 00 01)."});
}

TEST(CpcDsk, WeakSectorsGiveTheirFirstCopy)
{
    // An extended image stores the copies of a sector that read differently
    // each time one after another, the data length covering them all.
    const Bytes raw = sample_raw();
    DskDisk disk = cpc_disk_of(raw, true, 40, 1, 0xC1, interleaved);
    Bytes& weak = disk.track_list[12].sectors[5].data;
    const Bytes first = weak;
    for (int copy = 1; copy < 3; ++copy)
        for (std::size_t i = 0; i < 512; ++i) weak.push_back(static_cast<std::uint8_t>(first[i] ^ copy));
    expect_standard(convert(convert_cpc_dsk, write_dsk(disk)), standard_of(raw, 0xC1, interleaved),
                    "three copies of a sector");
}

TEST(CpcDsk, DisksTheReaderCannotTake)
{
    const Bytes raw = sample_raw();
    struct Bad {
        std::string name;
        Bytes image;
    };
    std::vector<Bad> cases;
    auto edit = [&](const std::string& name, bool extended, int tracks, int sides, auto change) {
        DskDisk d = cpc_disk_of(raw, extended, tracks, sides);
        change(d);
        cases.push_back({name, write_dsk(d)});
    };
    edit("unformatted track 5", true, 42, 1, [](DskDisk& d) { d.track_list[5].formatted = false; });
    edit("track 39 unformatted on side 0", true, 40, 2,
         [](DskDisk& d) { d.track_list[dsk_track_index(d, 39, 0)].formatted = false; });
    edit("eight sectors on a track", true, 42, 1, [](DskDisk& d) { d.track_list[3].sectors.pop_back(); });
    edit("ten sectors on a track", true, 42, 1,
         [](DskDisk& d) { d.track_list[3].sectors.push_back(d.track_list[3].sectors[0]); });
    edit("a sector of 256 bytes", true, 42, 1, [](DskDisk& d) {
        d.track_list[2].sectors[8].n = 1;
        d.track_list[2].sectors[8].data.resize(256);
    });
    edit("a sector of 1024 bytes", true, 42, 1, [](DskDisk& d) {
        d.track_list[2].sectors[0].n = 3;
        d.track_list[2].sectors[0].data.resize(1024);
    });
    edit("a stored length that disagrees with N", true, 42, 1,
         [](DskDisk& d) { d.track_list[2].sectors[0].data.resize(768); });
    edit("a stored length of 0", true, 42, 1, [](DskDisk& d) { d.track_list[2].sectors[0].data.clear(); });
    {
        // Two copies of the track's last sector, but the table gives the
        // track the size of one.
        DskDisk d = cpc_disk_of(raw, true, 40, 1);
        d.track_list[39].sectors[8].data.resize(1024);
        Bytes image = write_dsk(d);
        image[0x34 + 39] = 0x13;
        cases.push_back({"copies of a sector past its track", image});
    }
    edit("standard, sectors of 1024 bytes", false, 42, 1, [](DskDisk& d) {
        for (DskTrack& t : d.track_list) {
            t.size_code = 3;
            for (DskSector& s : t.sectors) s.n = 3;
        }
    });
    edit("standard, a sector entry of another size", false, 42, 1,
         [](DskDisk& d) { d.track_list[0].sectors[1].n = 1; });
    edit("39 tracks", true, 39, 1, [](DskDisk&) {});
    edit("standard, 39 tracks", false, 39, 2, [](DskDisk&) {});

    Bytes edsk = write_dsk(cpc_disk_of(raw, true, 42, 1));
    Bytes dsk = write_dsk(cpc_disk_of(raw, false, 42, 1));
    auto patched = [&](const std::string& name, const Bytes& base, std::size_t at, std::uint8_t v) {
        Bytes b = base;
        b[at] = v;
        cases.push_back({name, b});
    };
    patched("no sides", edsk, 0x31, 0);
    patched("three sides", edsk, 0x31, 3);
    patched("track-size table running past the file", edsk, 0x34 + 41, 0x14);
    patched("a track too short for its sectors", edsk, 0x34 + 6, 0x12);
    patched("a track of no more than its information block", edsk, 0x34 + 6, 0x01);
    patched("no Track-Info signature", edsk, 256 + 4864 * 3, 'X');
    patched("more tracks than the table can list", edsk, 0x30, 210);
    patched("standard, more tracks than the file holds", dsk, 0x30, 43);
    patched("standard, a track size short of its sectors", dsk, 0x33, 0x12);
    patched("standard, track size 0", dsk, 0x33, 0x00);
    patched("unknown signature", edsk, 0, 'e');
    cases.push_back({"file cut in the last track", cut(edsk, edsk.size() - 1)});
    cases.push_back({"standard, file cut in the last track", cut(dsk, dsk.size() - 1)});
    cases.push_back({"file cut in the disk information block", cut(edsk, 255)});
    cases.push_back({"file of the disk information block only", cut(edsk, 256)});
    for (const Bad& c : cases) EXPECT_EQ(convert(convert_cpc_dsk, c.image).error, bad) << c.name;
}

// Amstrad PCW 720K disks: two sides of 80 tracks of sectors 1 to 9, the
// record of that format in the first sector.
Bytes pcw_raw()
{
    Bytes raw = distinct_sectors(737280, 11);
    const std::uint8_t record[16] = {3, 0x81, 80, 9, 2, 1, 4, 4, 0x2A, 0x52, 0, 0, 0, 0, 0, 0};
    std::memcpy(raw.data(), record, sizeof record);
    return raw;
}

DskDisk pcw_disk(const Bytes& raw, bool extended)
{
    DskDisk d;
    d.extended = extended;
    d.tracks = 80;
    d.sides = 2;
    const std::array<int, 9> slots = {0, 5, 1, 6, 2, 7, 3, 8, 4};
    for (int t = 0; t < 80; ++t)
        for (int h = 0; h < 2; ++h) {
            DskTrack track;
            track.track = std::uint8_t(t);
            track.side = std::uint8_t(h);
            for (int slot : slots) {
                DskSector s;
                s.c = std::uint8_t(t), s.h = std::uint8_t(h), s.r = std::uint8_t(1 + slot);
                const std::size_t at = (std::size_t(t * 2 + h) * 9 + std::size_t(slot)) * 512;
                s.data.assign(raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + 512));
                track.sectors.push_back(s);
            }
            d.track_list.push_back(track);
        }
    return d;
}

TEST(PcwDsk, BothSidesOfEightyTracksBecomeTheRawImage)
{
    const Bytes raw = pcw_raw();
    for (bool extended : {true, false}) {
        DskDisk disk = pcw_disk(raw, extended);
        if (extended) {
            disk.track_list[dsk_track_index(disk, 57, 1)].sectors[2].st1 = 0x20;  // ID 2: a data error
            disk.track_list[dsk_track_index(disk, 57, 1)].sectors[2].st2 = 0x20;
        }
        const Result r = convert(convert_cpc_dsk, write_dsk(disk));
        ASSERT_EQ(r.error, "") << extended;
        EXPECT_TRUE(r.out.image == raw) << extended;
        EXPECT_EQ(r.out.read_as, &pcw_image);
        EXPECT_STREQ(r.out.made, "a raw PCW disk image");
        if (!extended) {
            EXPECT_TRUE(r.out.damage.empty());
            continue;
        }
        ASSERT_EQ(r.out.damage.size(), 1u);
        EXPECT_EQ(r.out.damage[0].offset, std::int64_t((57 * 2 + 1) * 9 + 1) * 512);
        EXPECT_EQ(r.out.damage[0].length, 512);
        EXPECT_EQ(r.out.damage[0].warning,
                  "Warning: cylinder 57 head 1 sector 2 is marked damaged in the image (FDC status 20 20).");
    }
}

TEST(PcwDsk, WithoutItsFormatRecordTheDiskIsTheCpcsSideZero)
{
    // Another format in the record, or another shape: side 0 of 40
    // tracks, as any CPC disk.
    const Bytes raw = pcw_raw();
    for (int change : {0, 1, 2, 3}) {
        Bytes other = raw;
        if (change == 0) other[0] = 0;     // the 180K format
        if (change == 1) other[2] = 40;    // 40 tracks a side
        if (change == 2) other[1] = 0x82;  // sides one after the other
        if (change == 3) other[6] = 3;     // 1 KiB blocks
        const Result r = convert(convert_cpc_dsk, write_dsk(pcw_disk(other, true)));
        ASSERT_EQ(r.error, "") << change;
        EXPECT_EQ(r.out.image.size(), 194816u) << change;
        EXPECT_EQ(r.out.read_as, &cpc_dsk_image) << change;
    }
}

TEST(PcwDsk, TracksItCannotTakeAreABadFormat)
{
    const Bytes raw = pcw_raw();
    std::vector<std::pair<std::string, Bytes>> cases;
    auto edit = [&](const std::string& name, auto change) {
        DskDisk d = pcw_disk(raw, true);
        change(d);
        cases.push_back({name, write_dsk(d)});
    };
    edit("an unformatted track on side 1",
         [](DskDisk& d) { d.track_list[dsk_track_index(d, 63, 1)].formatted = false; });
    edit("a sector numbered twice", [](DskDisk& d) { d.track_list[dsk_track_index(d, 5, 0)].sectors[4].r = 1; });
    edit("a sector numbered 10", [](DskDisk& d) { d.track_list[dsk_track_index(d, 5, 1)].sectors[4].r = 10; });
    edit("eight sectors", [](DskDisk& d) { d.track_list[dsk_track_index(d, 79, 1)].sectors.pop_back(); });
    edit("a sector of 256 bytes", [](DskDisk& d) {
        DskSector& s = d.track_list[dsk_track_index(d, 40, 0)].sectors[0];
        s.n = 1;
        s.data.resize(256);
    });
    for (const auto& [name, image] : cases) EXPECT_EQ(convert(convert_cpc_dsk, image).error, bad) << name;
    // 79 tracks of two sides: not the PCW's 720K disk; side 0 of its first
    // 40 tracks makes the CPC's image, as before.
    DskDisk short_disk = pcw_disk(raw, true);
    short_disk.tracks = 79;
    short_disk.track_list.resize(158);
    const Result r = convert(convert_cpc_dsk, write_dsk(short_disk));
    EXPECT_EQ(r.out.read_as, &cpc_dsk_image);
}

} // namespace
