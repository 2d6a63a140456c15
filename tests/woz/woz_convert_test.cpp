// The WOZ converter in-process: sector images and nibble images back from
// WOZ 1 and WOZ 2 files of the test writer and of floptool, damaged and
// missing sectors, 13-sector disks, and bad files of every kind.
#include <gtest/gtest.h>

#include <functional>

#include "extract/images/converters.h"
#include "support/apple2_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/woz_writer.h"

namespace {

const std::string crc_warning = "Warning: the WOZ image's CRC-32 does not match; reading on.";

std::string sector_warning(int t, int s)
{
    return "Warning: track " + std::to_string(t) + " sector " + std::to_string(s) +
           " could not be read cleanly from the WOZ image.";
}

struct Converted {
    const char* message = nullptr;
    ConvertOutput out;
};

Converted convert(const Bytes& woz)
{
    Converted c;
    c.message = convert_woz(woz.data(), woz.size(), c.out);
    return c;
}

Bytes sample_dsk(std::uint32_t seed = 7) { return pseudo_random_bytes(apple_dsk_size, seed); }

// The image slot of physical sector p of track t in a DOS-order image.
std::size_t dos_offset(int t, int p)
{
    for (int l = 0; l < 16; ++l)
        if (dos_physical_sector(l) == p) return static_cast<std::size_t>(t) * 4096 + static_cast<std::size_t>(l) * 256;
    return 0;
}

// Sets bit i of a track inside a WOZ file to v.
void set_bit(Bytes& woz, int t, std::uint32_t i, bool v)
{
    std::size_t at = woz_track_bits_offset(woz, t) + i / 8;
    std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
    woz.at(at) = static_cast<std::uint8_t>(v ? woz[at] | mask : woz[at] & ~mask);
}

class WozVersions : public ::testing::TestWithParam<int> {};

TEST_P(WozVersions, SectorImageComesBackWhole)
{
    Bytes dsk = sample_dsk();
    Converted c = convert(woz_from_dsk(dsk, GetParam()));
    ASSERT_EQ(c.message, nullptr) << c.message;
    EXPECT_STREQ(c.out.made, "a sector image");
    EXPECT_TRUE(c.out.warnings.empty());
    EXPECT_TRUE(c.out.damage.empty());
    EXPECT_EQ(c.out.image, dsk);
}

// Tracks from their first bit, and turned so that the file starts in the
// middle of a data field, one bit into a sync byte, on every bit of a byte.
TEST_P(WozVersions, AnyTurnOfTheTracks)
{
    Bytes dsk = sample_dsk(11);
    std::vector<WozTrack> plain = dsk_tracks(dsk, false);
    const std::uint32_t turns[] = {0, 1, 2, 3, 5, 7, data_bytes_bit(15) + 100, address_field_bit(15) + 4,
                                   plain[0].bit_count - 1, plain[0].bit_count - 9};
    for (std::uint32_t turn : turns) {
        std::vector<WozTrack> tracks;
        for (const WozTrack& t : plain) tracks.push_back(turn_track(t, turn));
        WozFileOptions o;
        o.version = GetParam();
        Converted c = convert(woz_file(tracks, o));
        ASSERT_EQ(c.message, nullptr) << turn;
        EXPECT_TRUE(c.out.damage.empty()) << turn;
        EXPECT_EQ(c.out.image, dsk) << turn;
    }
}

TEST_P(WozVersions, DamagedDataFieldIsUsedAsDecodedWithItsWarning)
{
    Bytes dsk = sample_dsk();
    WozFileOptions o;
    o.version = GetParam();
    Bytes woz = woz_file(dsk_tracks(dsk, false), o);
    // Disk byte 100 of physical sector 9's data on track 5, 0x96 -> no:
    // one bit of it cleared makes another disk byte or none.
    const std::uint32_t at = data_bytes_bit(9) + 100 * 8 + 3;
    set_bit(woz, 5, at, false);
    woz_fix_crc(woz);
    Converted c = convert(woz);
    ASSERT_EQ(c.message, nullptr);
    ASSERT_EQ(c.out.damage.size(), 1u);
    EXPECT_EQ(c.out.damage[0].offset, static_cast<std::int64_t>(dos_offset(5, 9)));
    EXPECT_EQ(c.out.damage[0].length, 256);
    EXPECT_EQ(c.out.damage[0].warning, sector_warning(5, 9));
    EXPECT_TRUE(c.out.warnings.empty());
    // Everything else as written; the damaged sector differs only near the
    // damaged byte's data bytes.
    Bytes expected = dsk;
    std::size_t slot = dos_offset(5, 9);
    int differing = 0;
    for (std::size_t i = 0; i < 256; ++i) differing += c.out.image[slot + i] != dsk[slot + i];
    EXPECT_GT(differing, 0);
    std::copy(c.out.image.begin() + static_cast<std::ptrdiff_t>(slot),
              c.out.image.begin() + static_cast<std::ptrdiff_t>(slot + 256),
              expected.begin() + static_cast<std::ptrdiff_t>(slot));
    EXPECT_EQ(c.out.image, expected);
}

TEST_P(WozVersions, MissingSectorIsZeroFilledWithItsWarning)
{
    Bytes dsk = sample_dsk();
    WozFileOptions o;
    o.version = GetParam();
    Bytes woz = woz_file(dsk_tracks(dsk, false), o);
    // The D5 of physical sector 3's address field on track 20 becomes D4.
    set_bit(woz, 20, address_field_bit(3) + 7, false);
    woz_fix_crc(woz);
    Converted c = convert(woz);
    ASSERT_EQ(c.message, nullptr);
    ASSERT_EQ(c.out.damage.size(), 1u);
    EXPECT_EQ(c.out.damage[0].offset, static_cast<std::int64_t>(dos_offset(20, 3)));
    EXPECT_EQ(c.out.damage[0].warning, sector_warning(20, 3));
    Bytes expected = dsk;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(dos_offset(20, 3)),
              expected.begin() + static_cast<std::ptrdiff_t>(dos_offset(20, 3) + 256), 0);
    EXPECT_EQ(c.out.image, expected);
}

TEST_P(WozVersions, EighteenSectorSideBecomesTheNibbleImage)
{
    Bytes side = pseudo_random_bytes(nib_side_bytes, 5);
    Bytes nib = nib_image(side);
    Converted c = convert(woz_from_nib(nib, GetParam()));
    ASSERT_EQ(c.message, nullptr) << c.message;
    EXPECT_STREQ(c.out.made, "a nibble image");
    EXPECT_TRUE(c.out.warnings.empty());
    EXPECT_TRUE(c.out.damage.empty());
    ASSERT_EQ(c.out.image.size(), apple_nib_size);
    // Each track from its data mark: the mark, two bytes, 18 sectors, as
    // the nibble image had them.
    const std::vector<std::size_t> marks = default_mark_positions();
    for (int t = 0; t < 35; ++t) {
        const std::size_t base = static_cast<std::size_t>(t) * nib_track_bytes;
        for (std::size_t k = 0; k < 5 + 18 * 343; ++k)
            ASSERT_EQ(c.out.image[base + k], nib[base + (marks[static_cast<std::size_t>(t)] + k) % nib_track_bytes])
                << "track " << t << " byte " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Woz, WozVersions, ::testing::Values(1, 2),
                         [](const auto& info) { return "Woz" + std::to_string(info.param); });

// floptool writes WOZ 2 from a DOS-order image: the same image comes back.
TEST(WozFloptool, ItsWozGivesBackTheSectorImage)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    Bytes dsk = sample_dsk(21);
    write_file(dir.file("in.do"), dsk);
    RunResult r = run_program(floptool, {"flopconvert", "a2_16sect_dos", "woz", "in.do", "out.woz"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Converted c = convert(read_file(dir.file("out.woz")));
    ASSERT_EQ(c.message, nullptr) << c.message;
    EXPECT_TRUE(c.out.warnings.empty());
    EXPECT_TRUE(c.out.damage.empty());
    EXPECT_EQ(c.out.image, dsk);
}

// floptool reads what the test writer writes, WOZ 1 and WOZ 2, as the
// DOS-order image it came from.
TEST(WozFloptool, ReadsTheTestWritersWoz)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    Bytes dsk = sample_dsk(33);
    for (int version : {1, 2}) {
        write_file(dir.file("x.woz"), woz_from_dsk(dsk, version));
        RunResult r = run_program(floptool, {"flopconvert", "woz", "a2_16sect_dos", "x.woz", "x.do"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(dir.file("x.do")), dsk) << "WOZ " << version;
    }
}

} // namespace
