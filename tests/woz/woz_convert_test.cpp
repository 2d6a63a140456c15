// The WOZ converter in-process: sector images and nibble images back from
// WOZ 1 and WOZ 2 files of the test writer and of floptool, damaged and
// missing sectors, 13-sector disks, and bad files of every kind.
#include <gtest/gtest.h>

#include <functional>

#include "extract/sources/converters.h"
#include "extract/machines/machines.h"
#include "support/converted.h"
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

Converted convert(const Bytes& woz) { return run_converter(convert_woz, woz); }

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
    ASSERT_EQ(c.error, Failure::none) << c.error;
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
        ASSERT_EQ(c.error, Failure::none) << turn;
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
    // One bit of disk byte 100 of physical sector 9's data on track 5
    // cleared: another disk byte, or none where the controller loses step.
    const std::uint32_t at = data_bytes_bit(9) + 100 * 8 + 3;
    set_bit(woz, 5, at, false);
    woz_fix_crc(woz);
    Converted c = convert(woz);
    ASSERT_EQ(c.error, Failure::none);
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
    ASSERT_EQ(c.error, Failure::none);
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
    ASSERT_EQ(c.error, Failure::none) << c.error;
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
    ASSERT_EQ(c.error, Failure::none) << c.error;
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

// floptool copies a WOZ bit for bit into a WOZ 2 of its own layout: the
// 18-sector side that no peer decodes, and a sector image, written by the
// test writer as WOZ 1 and WOZ 2, come back from the copy as from the
// original.
TEST(WozFloptool, ItsCopyOfTheTestWritersWozReadsTheSame)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    ScratchDir dir;
    const Bytes nib = nib_image(pseudo_random_bytes(nib_side_bytes, 8));
    const Bytes dsk = sample_dsk(8);
    for (int version : {1, 2}) {
        for (const Bytes& woz : {woz_from_nib(nib, version), woz_from_dsk(dsk, version)}) {
            write_file(dir.file("x.woz"), woz);
            RunResult r = run_program(floptool, {"flopconvert", "woz", "woz", "x.woz", "copy.woz"}, dir.path());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Converted original = convert(woz), copy = convert(read_file(dir.file("copy.woz")));
            ASSERT_EQ(copy.error, Failure::none) << copy.error;
            EXPECT_STREQ(copy.out.made, original.out.made);
            EXPECT_TRUE(copy.out.warnings.empty());
            EXPECT_TRUE(copy.out.damage.empty());
            EXPECT_EQ(copy.out.image, original.out.image) << "WOZ " << version;
        }
    }
}

// ------------------------------------------------------------ bad files --

const char* const bad_format = "Disk image has bad format";
const char* const no_track = "No track of the WOZ image could be read";
const char* const thirteen = "13-sector Apple II disks are not read";

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// The tracks still whole in the first `size` bytes of a file.
std::vector<int> tracks_lost_by_cut(const Bytes& woz, std::size_t size)
{
    std::vector<int> lost;
    for (int t = 0; t < 35; ++t) {
        const std::size_t count = woz_bit_count_offset(woz, t);
        std::size_t end = woz[3] == '1' ? woz_track_bits_offset(woz, t) + 6656
                                        : woz_track_bits_offset(woz, t) +
                                              (std::size_t{woz[count]} | std::size_t{woz[count + 1]} << 8) / 8 + 1;
        if (end > size) lost.push_back(t);
    }
    return lost;
}

struct BadCase {
    const char* name;
    int version;  // 0: both
    std::function<void(Bytes&)> change;
    const char* message;         // nullptr: converted
    std::vector<int> lost_tracks;  // tracks whose 16 sectors are missing
    bool crc_warning = false;
};

void cut(Bytes& woz, std::size_t size) { woz.resize(size); }

// Every bit of track t set to `ones`.
void blank_track(Bytes& woz, int t, bool ones)
{
    const std::size_t count = woz_bit_count_offset(woz, t);
    const std::size_t bytes = (std::size_t{woz[count]} | std::size_t{woz[count + 1]} << 8) / 8 + 1;
    const std::size_t at = woz_track_bits_offset(woz, t);
    std::fill(woz.begin() + static_cast<std::ptrdiff_t>(at), woz.begin() + static_cast<std::ptrdiff_t>(at + bytes),
              ones ? 0xFF : 0x00);
}

const std::vector<BadCase>& bad_cases()
{
    static const std::vector<BadCase> cases = {
        {"HeaderOnly", 0, [](Bytes& w) { cut(w, 12); }, bad_format, {}},
        {"SevenBytes", 0, [](Bytes& w) { cut(w, 7); }, bad_format, {}},
        {"CutInInfo", 0, [](Bytes& w) { cut(w, 30); }, bad_format, {}},
        {"CutInTmap", 0, [](Bytes& w) { cut(w, 100); }, bad_format, {}},
        {"CutBeforeTrks", 0, [](Bytes& w) { cut(w, 248); }, bad_format, {}},
        {"CutInTrksTable", 2, [](Bytes& w) { cut(w, 400); }, no_track, {}},
        {"CutAfterFirstTrack", 1, [](Bytes& w) { cut(w, 256 + 6656 + 100); }, nullptr, {}, true},
        {"NotWoz", 0, [](Bytes& w) { w[3] = '3'; }, bad_format, {}},
        {"ThreeAndAHalfInch", 0, [](Bytes& w) { w[21] = 2; woz_fix_crc(w); }, bad_format, {}},
        {"NoDiskType", 0, [](Bytes& w) { w[21] = 0; woz_fix_crc(w); }, bad_format, {}},
        {"ThirteenSectorBoot", 2, [](Bytes& w) { w[20 + 38] = 2; woz_fix_crc(w); }, thirteen, {}},
        {"BootFormatInInfoVersionOneIgnored", 2, [](Bytes& w) { w[20] = 1; w[20 + 38] = 2; woz_fix_crc(w); },
         nullptr, {}},
        {"WrongCrc", 0, [](Bytes& w) { w[8] ^= 1; }, nullptr, {}, true},
        {"NoCrc", 0, [](Bytes& w) { put32(w, 8, 0); w.back() ^= 1; }, nullptr, {}},
        {"TmapAllEmpty", 0, [](Bytes& w) {
             std::fill(w.begin() + 88, w.begin() + 248, 0xFF);
             woz_fix_crc(w);
         }, no_track, {}},
        {"TmapPointsPastTheTracks", 0, [](Bytes& w) {
             w[woz_tmap_offset(w) + 4 * 7] = 120;
             woz_fix_crc(w);
         }, nullptr, {7}},
        {"TmapPointsPastTheEntries", 2, [](Bytes& w) {
             w[woz_tmap_offset(w) + 4 * 8] = 200;
             woz_fix_crc(w);
         }, nullptr, {8}},
        {"TrksEntryOutsideTheFile", 2, [](Bytes& w) {
             put16(w, woz2_trks_entry_offset(w, 9), 60000);
             woz_fix_crc(w);
         }, nullptr, {9}},
        {"TrksEntryAcrossTheEnd", 2, [](Bytes& w) {
             put16(w, woz2_trks_entry_offset(w, 9), static_cast<std::uint32_t>(w.size() / 512 - 2));
             woz_fix_crc(w);
         }, nullptr, {9}},
        {"BitCountLargerThanItsBlocks", 2, [](Bytes& w) {
             std::size_t e = woz2_trks_entry_offset(w, 10);
             put32(w, e + 4, (w[e + 2] | w[e + 3] << 8) * 4096u + 1);
             woz_fix_crc(w);
         }, nullptr, {10}},
        {"BitCountLargerThanTheRecord", 1, [](Bytes& w) {
             put16(w, woz_bit_count_offset(w, 10), 6646 * 8 + 1);
             woz_fix_crc(w);
         }, nullptr, {10}},
        {"HugeBitCount", 2, [](Bytes& w) {
             std::size_t e = woz2_trks_entry_offset(w, 11);
             put16(w, e + 2, 65535);
             put32(w, e + 4, 0xFFFFFFFF);
             woz_fix_crc(w);
         }, nullptr, {11}},
        {"TrackFarLongerThanAnyDisk", 2, [](Bytes& w) {
             std::size_t e = woz2_trks_entry_offset(w, 12);
             put16(w, e, 3);
             put16(w, e + 2, 40);
             put32(w, e + 4, 40 * 4096);
             woz_fix_crc(w);
         }, nullptr, {12}},
        {"ZeroBitCount", 0, [](Bytes& w) {
             if (w[3] == '1') put16(w, woz_bit_count_offset(w, 13), 0);
             else put32(w, woz_bit_count_offset(w, 13), 0);
             woz_fix_crc(w);
         }, nullptr, {13}},
        {"OneBitTrack", 0, [](Bytes& w) {
             if (w[3] == '1') put16(w, woz_bit_count_offset(w, 13), 1);
             else put32(w, woz_bit_count_offset(w, 13), 1);
             woz_fix_crc(w);
         }, nullptr, {13}},
        {"TrackWithoutSync", 0, [](Bytes& w) {
             blank_track(w, 14, false);
             woz_fix_crc(w);
         }, nullptr, {14}},
        {"TrackOfOnes", 0, [](Bytes& w) {
             blank_track(w, 15, true);
             woz_fix_crc(w);
         }, nullptr, {15}},
        {"EveryTrackBlank", 0, [](Bytes& w) {
             for (int t = 0; t < 35; ++t) blank_track(w, t, t % 2 == 0);
             woz_fix_crc(w);
         }, no_track, {}},
        {"ChunkSizeBeyondTheFile", 0, [](Bytes& w) {
             put32(w, 16, 0xFFFFFFF0);
             woz_fix_crc(w);
         }, bad_format, {}},
        {"TmapChunkCutShort", 0, [](Bytes& w) {
             put32(w, 84, 100);
             woz_fix_crc(w);
         }, bad_format, {}},
        {"InfoChunkOfOneByte", 0, [](Bytes& w) {
             put32(w, 16, 1);
             woz_fix_crc(w);
         }, bad_format, {}},
    };
    return cases;
}

// Each case with each WOZ version it applies to.
std::vector<std::tuple<std::size_t, int>> bad_case_runs()
{
    std::vector<std::tuple<std::size_t, int>> runs;
    for (std::size_t i = 0; i < bad_cases().size(); ++i)
        for (int version : {1, 2})
            if (bad_cases()[i].version == 0 || bad_cases()[i].version == version) runs.emplace_back(i, version);
    return runs;
}

class WozBadInput : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(WozBadInput, ClearErrorOrWarningsForTheDamage)
{
    const BadCase& k = bad_cases()[std::get<0>(GetParam())];
    const int version = std::get<1>(GetParam());
    Bytes dsk = sample_dsk(3);
    Bytes woz = woz_from_dsk(dsk, version);
    k.change(woz);
    Converted c = convert(woz);
    if (k.message != nullptr) {
        ASSERT_NE(c.error, Failure::none);
        EXPECT_STREQ(failure_text(c.error), k.message);
        return;
    }
    ASSERT_EQ(c.error, Failure::none) << c.error;
    EXPECT_STREQ(c.out.made, "a sector image");
    std::vector<int> lost = k.lost_tracks;
    if (std::string(k.name) == "CutAfterFirstTrack") lost = tracks_lost_by_cut(woz, woz.size());
    EXPECT_EQ(c.out.warnings, k.crc_warning ? std::vector<std::string>{crc_warning} : std::vector<std::string>{});
    Bytes expected = dsk;
    std::vector<std::string> warnings;
    for (int t : lost) {
        std::fill(expected.begin() + t * 4096, expected.begin() + (t + 1) * 4096, 0);
        for (int p = 0; p < 16; ++p) warnings.push_back(sector_warning(t, p));
    }
    std::vector<std::string> got;
    for (const ImageDamage& d : c.out.damage) {
        EXPECT_EQ(d.length, 256);
        got.push_back(d.warning);
    }
    EXPECT_EQ(got, warnings);
    EXPECT_EQ(c.out.image, expected);
}

INSTANTIATE_TEST_SUITE_P(Woz, WozBadInput,
                         ::testing::ValuesIn(bad_case_runs()),
                         [](const auto& info) {
                             return std::string(bad_cases()[std::get<0>(info.param)].name) + "Woz" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Address fields D5 AA B5 are those of 13-sector disks.
TEST(WozThirteenSectors, AddressMarksOfThirteenSectorDisksAreRefused)
{
    SixteenSectorOptions thirteen_marks;
    thirteen_marks.address_third = 0xB5;
    for (int version : {1, 2}) {
        WozFileOptions o;
        o.version = version;
        o.boot_format = 0;
        Converted c = convert(woz_file(dsk_tracks(sample_dsk(), true, thirteen_marks), o));
        ASSERT_NE(c.error, Failure::none);
        EXPECT_STREQ(failure_text(c.error), thirteen);
    }
}

// Chunks the converter does not know are passed over by their size.
TEST(WozChunks, UnknownChunksArePassedOver)
{
    Bytes dsk = sample_dsk(9);
    WozFileOptions o;
    const std::string text = "some write hints nobody reads";
    o.chunk_after_info = {'W', 'R', 'I', 'T', static_cast<std::uint8_t>(text.size()), 0, 0, 0};
    o.chunk_after_info.insert(o.chunk_after_info.end(), text.begin(), text.end());
    for (int version : {1, 2}) {
        o.version = version;
        Converted c = convert(woz_file(dsk_tracks(dsk), o));
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_TRUE(c.out.warnings.empty());
        EXPECT_EQ(c.out.image, dsk);
    }
}

// A missing track of an 18-sector side: a warning for each of its sectors,
// and the track written as zero sectors so that the rest can be read; a
// damaged sector: its warning.
TEST(WozEighteenSectors, MissingTrackAndDamagedSector)
{
    Bytes side = pseudo_random_bytes(nib_side_bytes, 6);
    std::vector<WozTrack> tracks = nib_tracks(nib_image(side), false);
    tracks[4] = WozTrack{};
    // Track 6: one bit of sector 2's byte 10 cleared.
    const std::uint32_t bit = (5 + 2 * 343 + 10) * 8 + 2;
    tracks[6].bits[bit / 8] = static_cast<std::uint8_t>(tracks[6].bits[bit / 8] & ~(0x80u >> (bit % 8)));
    Converted c = convert(woz_file(tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "a nibble image");
    std::vector<std::string> expected;
    for (int s = 0; s < 18; ++s) expected.push_back(sector_warning(4, s));
    expected.push_back(sector_warning(6, 2));
    EXPECT_EQ(c.out.warnings, expected);
    const std::uint8_t* t4 = &c.out.image[4 * nib_track_bytes];
    EXPECT_EQ(Bytes(t4, t4 + 3), (Bytes{0xD5, 0xAA, 0xAD}));
    Bytes zero_sector = encode_62_sector(Bytes(256, 0).data());
    for (int s = 0; s < 18; ++s)
        EXPECT_EQ(Bytes(t4 + 5 + 343 * s, t4 + 5 + 343 * (s + 1)), zero_sector) << s;
}

// A disk of 16-sector tracks with some 18-sector ones is a sector image:
// the other tracks' sectors are missing.
TEST(WozMixedTracks, MostTracksDecide)
{
    Bytes dsk = sample_dsk(2);
    std::vector<WozTrack> tracks = dsk_tracks(dsk);
    std::vector<WozTrack> long_tracks = nib_tracks(nib_image(pseudo_random_bytes(nib_side_bytes, 1)));
    for (int t : {30, 31, 32}) tracks[static_cast<std::size_t>(t)] = long_tracks[static_cast<std::size_t>(t)];
    Converted c = convert(woz_file(tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "a sector image");
    EXPECT_EQ(c.out.damage.size(), 48u);

    for (int t = 0; t < 20; ++t) long_tracks[static_cast<std::size_t>(t)] = tracks[static_cast<std::size_t>(t)];
    c = convert(woz_file(long_tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "a sector image");

    for (int t = 0; t < 20; ++t)
        long_tracks[static_cast<std::size_t>(t)] = nib_tracks(nib_image({}))[static_cast<std::size_t>(t)];
    for (int t = 0; t < 10; ++t) long_tracks[static_cast<std::size_t>(t)] = tracks[static_cast<std::size_t>(t)];
    c = convert(woz_file(long_tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "a nibble image");
    EXPECT_EQ(c.out.warnings.size(), 10u * 18u);
}

} // namespace
