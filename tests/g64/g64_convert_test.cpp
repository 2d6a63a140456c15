// The G64 converter in-process: whole disks from the test-side writer, the
// bit stream read at any bit position and round the end of the track, the
// sector checks that mark damage, and inputs cut or pointing astray.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "extract/sources/converters.h"
#include "support/converted.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/g64_writer.h"

namespace {

Bytes random_d64(std::uint32_t seed = 7) { return pseudo_random_bytes(d64_image_bytes, seed); }

Converted convert(const Bytes& g64) { return run_converter(convert_g64, g64); }

std::string damage_line(int track, int sector, const std::string& reason)
{
    return "Warning: track " + std::to_string(track) + " sector " + std::to_string(sector) +
           " is marked damaged in the image (" + reason + ").";
}

// The damage list as (offset, length, line) in image order.
std::vector<std::string> damage_of(const ConvertOutput& out)
{
    std::vector<std::pair<std::int64_t, std::string>> d;
    for (const ImageDamage& x : out.damage) {
        EXPECT_EQ(x.length, 256);
        d.push_back({x.offset, std::to_string(x.offset) + " " + x.warning});
    }
    std::sort(d.begin(), d.end());
    std::vector<std::string> lines;
    for (auto& p : d) lines.push_back(p.second);
    return lines;
}

std::string at(D64Place p, const std::string& reason)
{
    return std::to_string(d64_offset(p)) + " " + damage_line(p.track, p.sector, reason);
}

TEST(G64Convert, WholeDiskRoundTrip)
{
    const Bytes d64 = random_d64();
    Converted c = convert(g64_from_d64(d64));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "a D64 image");
    EXPECT_EQ(c.out.image, d64);
    EXPECT_TRUE(c.out.damage.empty());
    EXPECT_TRUE(c.out.warnings.empty());
}

// Every track rotated by a different number of bits: blocks start at every
// bit position within a byte, and on every track some block runs over the
// end of the track into its start (the rotation moves up to a whole sector
// of bits from the front to the back).
TEST(G64Convert, BitStreamAtAnyBitAndAcrossTheTrackEnd)
{
    const Bytes d64 = random_d64(11);
    std::vector<Bytes> entries = g64_entries_of(d64);
    for (int t = 1; t <= d64_tracks; ++t) {
        Bytes& track = entries[2 * static_cast<std::size_t>(t - 1)];
        // From a bit inside the first sector's data block to one inside
        // the gap, and past a whole sector for the later tracks.
        const std::size_t bits = 61 + static_cast<std::size_t>(t) * 97;
        track = rotate_track_bits(track, bits);
    }
    Converted c = convert(make_g64(entries));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, d64);
    EXPECT_TRUE(c.out.damage.empty());
}

// The straddling blocks named one by one: a header cut by the track's end,
// a SYNC cut by it, and a data block cut by it.
TEST(G64Convert, BlockStraddlingTheTrackEnd)
{
    const Bytes d64 = random_d64(12);
    const Bytes track = g64_standard_track(d64, 1);
    // Sector 0 starts with 5 SYNC bytes, 10 header bytes, 9 gap bytes, 5
    // SYNC bytes and 325 data bytes.
    const std::size_t cuts[] = {
        2 * 8 + 3,           // inside the first SYNC
        7 * 8 + 5,           // inside the header
        26 * 8 + 1,          // inside the data SYNC
        (29 + 100) * 8 + 6,  // inside the data block
        (29 + 324) * 8 + 7,  // at the data block's last byte
    };
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        std::vector<Bytes> entries = g64_entries_of(d64);
        entries[0] = rotate_track_bits(track, cut);
        Converted c = convert(make_g64(entries));
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_EQ(c.out.image, d64);
        EXPECT_TRUE(c.out.damage.empty());
    }
}

struct FaultCase {
    const char* name;
    G64Fault fault;
    const char* reason;  // "" for a sector read cleanly
    bool zero_filled;
    bool as_written;  // the data is the sector's own (else it is the damaged copy or zero)
};

TEST(G64Convert, SectorFaultsMarkDamage)
{
    const FaultCase cases[] = {
        {"header checksum", G64Fault::bad_header_checksum, "header checksum error", false, true},
        {"data checksum", G64Fault::bad_data_checksum, "data checksum error", false, true},
        {"no header", G64Fault::no_header, "sector not found", true, false},
        {"no data", G64Fault::no_data, "data block not found", true, false},
        {"bad copy before a good one", G64Fault::bad_copy_first, "", false, true},
    };
    const Bytes d64 = random_d64(13);
    for (const FaultCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        std::vector<Bytes> entries = g64_entries_of(d64);
        const D64Place place{20, 5};
        entries[2 * 19] = g64_standard_track(d64, 20, {{5, fc.fault}});
        Converted c = convert(make_g64(entries));
        ASSERT_EQ(c.error, Failure::none);
        Bytes expected = d64;
        if (fc.zero_filled)
            for (std::size_t i = 0; i < 256; ++i) expected[d64_offset(place) + i] = 0;
        EXPECT_EQ(c.out.image, expected);
        if (std::string(fc.reason).empty())
            EXPECT_TRUE(c.out.damage.empty());
        else
            EXPECT_EQ(damage_of(c.out), std::vector<std::string>{at(place, fc.reason)});
    }
}

// A disk with missing tracks: the track's entry empty, an entry count that
// ends before the track, a track of no bytes, a track without a single
// SYNC.  Every sector of the track is missing and zero-filled; the rest of
// the disk is read.
TEST(G64Convert, MissingTracksZeroFilled)
{
    const Bytes d64 = random_d64(14);
    struct Case {
        const char* name;
        int track;
        int what;  // 0 empty entry, 1 entries end, 2 zero-length, 3 no sync, 4 all ones
    };
    const Case cases[] = {{"empty entry", 35, 0}, {"entries end before", 35, 1},
                          {"zero-length track", 3, 2}, {"no sync", 7, 3}, {"all one bits", 18, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<Bytes> entries = g64_entries_of(d64);
        const std::size_t e = 2 * static_cast<std::size_t>(k.track - 1);
        std::size_t count = g64_entries;
        Bytes g64;
        if (k.what == 0) entries[e].clear();
        if (k.what == 1) {
            entries.resize(e);
            count = e;
        }
        if (k.what == 3) entries[e] = Bytes(7000, 0x55);
        if (k.what == 4) entries[e] = Bytes(7000, 0xFF);
        g64 = make_g64(entries, count);
        if (k.what == 2) {
            // A track whose length field is 0.
            const std::size_t off = g64[g64_offset_entry(e)] | (g64[g64_offset_entry(e) + 1] << 8) |
                                    (g64[g64_offset_entry(e) + 2] << 16);
            g64[off] = 0;
            g64[off + 1] = 0;
        }
        Converted c = convert(g64);
        ASSERT_EQ(c.error, Failure::none);
        Bytes expected = d64;
        std::vector<std::string> lines;
        for (int s = 0; s < d64_sectors_on_track(k.track); ++s) {
            for (std::size_t i = 0; i < 256; ++i) expected[d64_offset({k.track, s}) + i] = 0;
            lines.push_back(at({k.track, s}, "sector not found"));
        }
        std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
            return std::stoll(a) < std::stoll(b);
        });
        EXPECT_EQ(c.out.image, expected);
        EXPECT_EQ(damage_of(c.out), lines);
    }
}

// A SYNC is ten or more 1 bits: one of exactly ten starts a block, one of
// nine does not.  The track is built bit by bit: a 0 bit, the header's
// SYNC of `sync` bits, the header, a gap, a 40-bit SYNC and the data block.
TEST(G64Convert, SyncOfTenBitsButNotNine)
{
    const Bytes d64 = random_d64(22);
    auto bits_of = [](const Bytes& b) {
        std::string s;
        for (std::uint8_t v : b)
            for (int i = 7; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
        return s;
    };
    const std::uint8_t t = 1, n = 0;
    const Bytes header = gcr_encode({0x08, static_cast<std::uint8_t>(t ^ n ^ '0' ^ '0'), n, t, '0', '0', 0x0F, 0x0F});
    Bytes data{0x07};
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        data.push_back(d64[i]);
        sum ^= d64[i];
    }
    data.push_back(sum);
    data.push_back(0);
    data.push_back(0);
    for (int sync : {10, 9}) {
        SCOPED_TRACE(sync);
        std::string bits = "0" + std::string(static_cast<std::size_t>(sync), '1') + bits_of(header);
        for (int i = 0; i < 36; ++i) bits += "01";
        bits += "0" + std::string(40, '1') + bits_of(gcr_encode(data));
        while (bits.size() % 8 != 0 || bits.size() < 8 * 400) bits += "0";
        Bytes track(bits.size() / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1') track[i / 8] = static_cast<std::uint8_t>(track[i / 8] | (0x80 >> (i % 8)));
        // Sector 0 of track 1 from this track, the rest as usual.
        std::vector<Bytes> entries = g64_entries_of(d64);
        entries[0] = track;
        Converted c = convert(make_g64(entries));
        ASSERT_EQ(c.error, Failure::none);
        std::vector<std::string> expected;
        for (int s = sync == 10 ? 1 : 0; s < 21; ++s) expected.push_back(at({1, s}, "sector not found"));
        EXPECT_EQ(damage_of(c.out), expected);
        EXPECT_EQ(std::equal(d64.begin(), d64.begin() + 256, c.out.image.begin()), sync == 10);
    }
}

// Half tracks and tracks past 35 are never read: garbage there changes
// nothing, and a half track holding another track's sectors is not taken.
TEST(G64Convert, HalfTracksAndTracksPast35Ignored)
{
    const Bytes d64 = random_d64(15);
    const Bytes other = random_d64(16);
    std::vector<Bytes> entries = g64_entries_of(d64);
    entries[1] = g64_standard_track(other, 1);  // track 1.5 claims track 1's sectors
    entries[70] = g64_standard_track(other, 35);  // track 36
    entries[83] = Bytes(100, 0x12);
    Converted c = convert(make_g64(entries));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, d64);
    EXPECT_TRUE(c.out.damage.empty());
}

// A header with another track's number (a head misaligned when copying):
// not this track's sector.
TEST(G64Convert, HeaderOfAnotherTrackIsNotTaken)
{
    const Bytes d64 = random_d64(17);
    std::vector<Bytes> entries = g64_entries_of(d64);
    entries[2 * 4] = g64_standard_track(d64, 4);  // track 5 holds track 4's blocks
    Converted c = convert(make_g64(entries));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.damage.size(), 21u);
    for (const ImageDamage& d : c.out.damage) {
        EXPECT_GE(d.offset, static_cast<std::int64_t>(d64_offset({5, 0})));
        EXPECT_LT(d.offset, static_cast<std::int64_t>(d64_offset({6, 0})));
    }
}

std::uint32_t le32_at(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put_le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Inputs that are no G64 a drive could have written: the run ends with the
// one error, never a crash or a read outside the buffer (the sanitizer
// build watches that).
TEST(G64Convert, BadInputIsRefused)
{
    const Bytes d64 = random_d64(18);
    const Bytes good = g64_from_d64(d64);
    const std::size_t track1 = le32_at(good, g64_offset_entry(0));

    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"signature", [](Bytes& b) { b[4] = '2'; }},
        {"version 1", [](Bytes& b) { b[8] = 1; }},
        {"no entries", [](Bytes& b) { b[9] = 0; }},
        {"entries past the file", [](Bytes& b) { b.resize(12 + 8 * 84 - 1); }},
        {"track offset past the end", [](Bytes& b) { put_le32(b, g64_offset_entry(2), 0x7FFFFFF0u); }},
        {"track offset at the last byte",
         [](Bytes& b) { put_le32(b, g64_offset_entry(2), static_cast<std::uint32_t>(b.size() - 1)); }},
        {"track longer than the largest",
         [&](Bytes& b) { b[track1] = 0xF9; b[track1 + 1] = 0x1E; }},  // 7929
        {"track past the file", [&](Bytes& b) { b.resize(le32_at(b, g64_offset_entry(68)) + 2 + 6000); }},
        {"largest size smaller than a track", [](Bytes& b) { b[10] = 0x00; b[11] = 0x10; }},
        {"speed block past the file", [](Bytes& b) { put_le32(b, g64_speed_entry(4), 0x00FFFFFFu); }},
        {"every track empty",
         [](Bytes& b) { for (std::size_t e = 0; e < 84; ++e) put_le32(b, g64_offset_entry(e), 0); }},
        {"every track without sync",
         [](Bytes& b) {
             for (std::size_t e = 0; e < 70; e += 2) {
                 const std::size_t off = le32_at(b, g64_offset_entry(e));
                 const std::size_t len = b[off] | (b[off + 1] << 8);
                 for (std::size_t i = 0; i < len; ++i) b[off + 2 + i] = 0x55;
             }
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes b = good;
        k.change(b);
        Converted c = convert(b);
        ASSERT_NE(c.error, Failure::none);
        EXPECT_STREQ(failure_text(c.error), "Disk image has bad format");
    }
}

// Cut short at every structural boundary: inside the header, the offset
// table, the speed table, a track's length and its bytes.  A track that the
// table points to but the file does not hold whole makes the file unsound,
// however many tracks before it are whole.
TEST(G64Convert, CutShortAnywhereIsRefused)
{
    const Bytes good = g64_from_d64(random_d64(19));
    const std::size_t track1 = le32_at(good, g64_offset_entry(0));
    const std::size_t track35 = le32_at(good, g64_offset_entry(68));
    const std::size_t cuts[] = {0,  1,  7,  8,  9,  10, 11, 12, 13, 12 + 4 * 84 - 1, 12 + 4 * 84,
                                12 + 8 * 84 - 1, track1, track1 + 1, track1 + 2, track1 + 100,
                                track35 + 1, track35 + 2 + 6249};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        Converted c = convert(b);
        EXPECT_NE(c.error, Failure::none);
    }
}

// The whole file as the last track's data ends, without the filler after
// it, is sound.
TEST(G64Convert, FileEndingWithTheLastTrackIsRead)
{
    const Bytes d64 = random_d64(20);
    Bytes g64 = g64_from_d64(d64);
    const std::size_t track35 = le32_at(g64, g64_offset_entry(68));
    g64.resize(track35 + 2 + 6250);
    Converted c = convert(g64);
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, d64);
}

// Single bits of every offset in the header and the tables flipped: any
// outcome but a crash, and a success gives a whole D64 image.
TEST(G64Convert, FlippedHeaderBitsNeverCrash)
{
    const Bytes good = g64_from_d64(random_d64(21));
    for (std::size_t i = 8; i < 12 + 8 * 84; ++i)
        for (int bit : {0, 5}) {
            Bytes b = good;
            b[i] = static_cast<std::uint8_t>(b[i] ^ (1 << bit));
            Converted c = convert(b);
            if (c.error == Failure::none) {
                EXPECT_EQ(c.out.image.size(), d64_image_bytes);
            }
        }
}

TEST(G64Writer, GcrOfTheDocumentsExample)
{
    // 0D F5 E4 37 becomes 57 6A FF 3A 77.
    EXPECT_EQ(gcr_encode({0x0D, 0xF5, 0xE4, 0x37}), (Bytes{0x57, 0x6A, 0xFF, 0x3A, 0x77}));
    // The header of track 1 sector 0 of ID "00" starts 52 54 B5 29 4B 7A.
    Bytes d64 = random_d64(1);
    Bytes t = g64_standard_track(d64, 1, {}, 0x30, 0x30);
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 5), Bytes(5, 0xFF));
    EXPECT_EQ(t[5], 0x52);
    EXPECT_EQ(t.size(), 7692u);
}

} // namespace
