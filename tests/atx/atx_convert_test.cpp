// The ATX converter in-process: whole disks of both densities, the sector
// status bits and phantom sectors, and files cut short or pointing astray.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "extract/sources/converters.h"
#include "support/converted.h"
#include "support/atr_writer.h"
#include "support/atx_writer.h"
#include "support/files.h"

namespace {

Bytes random_atr(std::size_t sectors, std::uint32_t seed)
{
    Bytes atr = make_atr(sectors);
    put_atr_sectors(atr, 1, pseudo_random_bytes(sectors * atr_sector_size, seed));
    return atr;
}

Converted convert(const Bytes& atx) { return run_converter(convert_atx, atx); }

// "offset line" per damage entry, in image order.
std::vector<std::string> damage_of(const ConvertOutput& out)
{
    std::vector<std::pair<std::int64_t, std::string>> d;
    for (const ImageDamage& x : out.damage) {
        EXPECT_EQ(x.length, 128);
        d.push_back({x.offset, std::to_string(x.offset) + " " + x.warning});
    }
    std::sort(d.begin(), d.end());
    std::vector<std::string> lines;
    for (auto& p : d) lines.push_back(p.second);
    return lines;
}

// ATX track t (from 0), sector s (from 1) of a disk with per_track sectors.
std::string damage(int t, int s, int per_track, const std::string& reason)
{
    const std::size_t n = static_cast<std::size_t>(t * per_track + s);
    return std::to_string(atr_sector_offset(n)) + " Warning: track " + std::to_string(t) + " sector " +
           std::to_string(s) + " is marked damaged in the image (" + reason + ").";
}

void zero_sector(Bytes& atr, std::size_t n)
{
    std::fill_n(atr.begin() + static_cast<std::ptrdiff_t>(atr_sector_offset(n)), 128, 0);
}

AtxSector* find_sector(AtxTrack& t, int number)
{
    for (AtxSector& s : t.sectors)
        if (s.number == number) return &s;
    return nullptr;
}

TEST(AtxConvert, SingleDensityRoundTrip)
{
    const Bytes atr = random_atr(720, 1);
    Converted c = convert(atx_from_atr(atr));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_STREQ(c.out.made, "an ATR image");
    EXPECT_EQ(c.out.image.size(), 92176u);
    EXPECT_EQ(c.out.image, atr);
    EXPECT_TRUE(c.out.damage.empty());
}

TEST(AtxConvert, EnhancedDensityRoundTrip)
{
    const Bytes atr = random_atr(1040, 2);
    Converted c = convert(atx_from_atr(atr));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image.size(), 133136u);
    EXPECT_EQ(c.out.image, atr);
    EXPECT_TRUE(c.out.damage.empty());
}

// The density follows the file header or the tracks' MFM flag: an
// enhanced disk whose file header says single density is known by its
// tracks; without either sign the sectors 19 to 26 are not the disk's and
// are passed over.
TEST(AtxConvert, DensityFromHeaderOrTrackFlags)
{
    const Bytes atr = random_atr(1040, 3);
    struct Case {
        const char* name;
        Bytes atx;
        bool enhanced;
    };
    Bytes tracks_only = make_atx(atx_tracks_of(atr), 1);
    tracks_only[18] = 0;
    const Case cases[] = {
        {"header and flags", make_atx(atx_tracks_of(atr), 1), true},
        {"header only", make_atx(atx_tracks_of(atr), 1, false), true},
        {"flags only", tracks_only, true},
        {"neither", make_atx(atx_tracks_of(atr), 0), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Converted c = convert(k.atx);
        ASSERT_EQ(c.error, Failure::none);
        if (k.enhanced) {
            EXPECT_EQ(c.out.image, atr);
            EXPECT_TRUE(c.out.damage.empty());
            continue;
        }
        // Read as single density: track t's sectors 1 to 18 land where a
        // single density disk has them.
        ASSERT_EQ(c.out.image.size(), 92176u);
        for (std::size_t t = 0; t < 40; ++t)
            for (std::size_t s = 1; s <= 18; ++s) {
                const Bytes& got = c.out.image;
                const std::size_t from = atr_sector_offset(t * 26 + s);
                const std::size_t to = atr_sector_offset(t * 18 + s);
                ASSERT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(to),
                                       got.begin() + static_cast<std::ptrdiff_t>(to + 128),
                                       atr.begin() + static_cast<std::ptrdiff_t>(from)));
            }
    }
}

// The records may come in any order; a track's place is its number.
TEST(AtxConvert, TracksInAnyOrder)
{
    const Bytes atr = random_atr(720, 4);
    std::vector<AtxTrack> tracks = atx_tracks_of(atr);
    std::reverse(tracks.begin(), tracks.end());
    std::swap(tracks[3], tracks[17]);
    Converted c = convert(make_atx(tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, atr);
}

struct StatusCase {
    const char* name;
    std::uint8_t status;
    const char* reason;  // "" for no damage
    bool zero_filled;
};

TEST(AtxConvert, SectorStatusMarksDamage)
{
    const StatusCase cases[] = {
        {"CRC error", atx_crc_error, "CRC error", false},
        {"lost data", atx_lost_data, "lost data", false},
        {"data missing", atx_missing_data, "data missing", true},
        {"CRC error and data missing", atx_missing_data | atx_crc_error, "data missing", true},
        {"deleted data mark only", atx_deleted, "", false},
    };
    const Bytes atr = random_atr(720, 5);
    for (const StatusCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<AtxTrack> tracks = atx_tracks_of(atr);
        AtxSector* s = find_sector(tracks[7], 4);
        s->status = k.status;
        if (k.status & atx_missing_data) s->data.clear();
        Converted c = convert(make_atx(tracks));
        ASSERT_EQ(c.error, Failure::none);
        Bytes expected = atr;
        if (k.zero_filled) zero_sector(expected, 7 * 18 + 4);
        EXPECT_EQ(c.out.image, expected);
        if (std::string(k.reason).empty())
            EXPECT_TRUE(c.out.damage.empty());
        else
            EXPECT_EQ(damage_of(c.out), std::vector<std::string>{damage(7, 4, 18, k.reason)});
    }
}

// A sector the track does not list, and a whole track without a record.
TEST(AtxConvert, MissingSectorsAndTracks)
{
    const Bytes atr = random_atr(720, 6);
    std::vector<AtxTrack> tracks = atx_tracks_of(atr);
    auto& list = tracks[2].sectors;
    list.erase(std::remove_if(list.begin(), list.end(), [](const AtxSector& s) { return s.number == 18; }),
               list.end());
    tracks.erase(tracks.begin() + 39);
    Converted c = convert(make_atx(tracks));
    ASSERT_EQ(c.error, Failure::none);
    Bytes expected = atr;
    std::vector<std::string> lines{damage(2, 18, 18, "sector not found")};
    zero_sector(expected, 2 * 18 + 18);
    for (int s = 1; s <= 18; ++s) {
        zero_sector(expected, static_cast<std::size_t>(39 * 18 + s));
        lines.push_back(damage(39, s, 18, "sector not found"));
    }
    EXPECT_EQ(c.out.image, expected);
    EXPECT_EQ(damage_of(c.out), lines);
}

struct PhantomCase {
    const char* name;
    std::vector<std::uint8_t> statuses;  // of the copies, in track order
    int taken;                           // which copy's data the image holds
    const char* reason;
};

// Copy-protected tracks carry several headers with one number: the first
// copy without an error is taken, else the first one.
TEST(AtxConvert, PhantomSectors)
{
    const PhantomCase cases[] = {
        {"good then bad", {0, atx_crc_error}, 0, ""},
        {"bad then good", {atx_crc_error, 0}, 1, ""},
        {"missing, bad, good, good", {atx_missing_data, atx_crc_error, 0, 0}, 2, ""},
        {"all bad", {atx_crc_error, atx_crc_error | atx_lost_data}, 0, "CRC error"},
        {"missing then bad", {atx_missing_data, atx_crc_error}, -1, "data missing"},
    };
    const Bytes atr = random_atr(720, 7);
    for (const PhantomCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<AtxTrack> tracks = atx_tracks_of(atr);
        auto& list = tracks[20].sectors;
        std::vector<Bytes> copies;
        auto at = list.begin();
        while (at->number != 9) ++at;
        at = list.erase(at);
        for (std::size_t i = 0; i < k.statuses.size(); ++i) {
            AtxSector s{9, k.statuses[i], pseudo_random_bytes(128, 100 + static_cast<std::uint32_t>(i))};
            copies.push_back(s.data);
            if (s.status & atx_missing_data) s.data.clear();
            // Spread the copies round the track between the others.
            at = list.insert(at, s) + 1;
            if (at != list.end()) ++at;
        }
        Converted c = convert(make_atx(tracks));
        ASSERT_EQ(c.error, Failure::none);
        Bytes expected = atr;
        const std::size_t n = 20 * 18 + 9;
        if (k.taken < 0)
            zero_sector(expected, n);
        else
            put_atr_sectors(expected, n, copies[static_cast<std::size_t>(k.taken)]);
        EXPECT_EQ(c.out.image, expected);
        if (std::string(k.reason).empty())
            EXPECT_TRUE(c.out.damage.empty());
        else
            EXPECT_EQ(damage_of(c.out), std::vector<std::string>{damage(20, 9, 18, k.reason)});
    }
}

// Sector numbers a track of the disk cannot have, tracks past 39, a second
// record of one track and records of other types are passed over.
TEST(AtxConvert, StrayRecordsAndNumbersPassedOver)
{
    const Bytes atr = random_atr(720, 8);
    std::vector<AtxTrack> tracks = atx_tracks_of(atr);
    tracks[5].sectors.push_back({0, 0, Bytes(128, 0xEE)});
    tracks[5].sectors.push_back({200, 0, Bytes(128, 0xEE)});
    AtxTrack extra = tracks[6];
    for (AtxSector& s : extra.sectors) s.data.assign(128, 0xDD);
    tracks.push_back(extra);
    tracks.push_back({40, {{1, 0, Bytes(128, 0xCC)}}});
    Bytes atx = make_atx(tracks);
    // A record of type 0x0100 (host data) after the tracks.
    Bytes host(48, 0x77);
    host[0] = 48;
    host[1] = host[2] = host[3] = 0;
    host[4] = 0x00;
    host[5] = 0x01;
    atx.insert(atx.end(), host.begin(), host.end());
    Converted c = convert(atx);
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_EQ(c.out.image, atr);
    EXPECT_TRUE(c.out.damage.empty());
}

void put32(Bytes& b, std::size_t at, std::size_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::size_t get32(const Bytes& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::size_t>(b[at + 3]) << 24);
}

TEST(AtxConvert, BadInputIsRefused)
{
    const Bytes good = atx_from_atr(random_atr(720, 9));
    const std::size_t r0 = atx_record_offset(good, 0);
    const std::size_t r1 = atx_record_offset(good, 1);
    const std::size_t list = r0 + 32;
    const std::size_t entry = list + 8;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"signature", [](Bytes& b) { b[3] = 'Y'; }},
        {"double density", [](Bytes& b) { b[18] = 2; }},
        {"first record past the file", [](Bytes& b) { put32(b, 28, b.size() + 1); }},
        {"first record inside the header", [](Bytes& b) { put32(b, 28, 16); }},
        {"no records", [](Bytes& b) { b.resize(48); }},
        {"record size 0", [&](Bytes& b) { put32(b, r1, 0); }},
        {"record size 7", [&](Bytes& b) { put32(b, r1, 7); }},
        {"record past the file", [&](Bytes& b) { put32(b, r1, 0x7FFFFFFF); }},
        {"track record shorter than its header", [&](Bytes& b) { put32(b, r0, 16); }},
        {"chunks past the record", [&](Bytes& b) { put32(b, r0 + 20, get32(b, r0) + 1); }},
        {"chunks inside the track header", [&](Bytes& b) { put32(b, r0 + 20, 8); }},
        {"chunk size 4", [&](Bytes& b) { put32(b, list, 4); }},
        {"chunk past the record", [&](Bytes& b) { put32(b, list, get32(b, r0)); }},
        {"more sectors than the list holds", [&](Bytes& b) { b[r0 + 10] = 19; }},
        {"data offset past the record", [&](Bytes& b) { put32(b, entry + 4, get32(b, r0) - 127); }},
        {"data offset huge", [&](Bytes& b) { put32(b, entry + 4, 0xFFFFFFF0u); }},
        {"a few bytes after the last record", [](Bytes& b) { b.insert(b.end(), 5, 0); }},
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

// Cut short at every structural boundary of the file: in the file header,
// in a track header, in the sector list, in the data, before the chunk that
// ends the list.
TEST(AtxConvert, CutShortAnywhereIsRefused)
{
    const Bytes good = atx_from_atr(random_atr(720, 10));
    const std::size_t r0 = atx_record_offset(good, 0);
    const std::size_t r39 = atx_record_offset(good, 39);
    const std::size_t cuts[] = {0, 3, 4, 18, 28, 31, 47, r0 + 1, r0 + 7, r0 + 8, r0 + 31, r0 + 32,
                                r0 + 40, r0 + 32 + 8 + 18 * 8 + 100, r39 + 4, good.size() - 8,
                                good.size() - 1};
    for (std::size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Converted c = convert(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_NE(c.error, Failure::none);
    }
}

// Every byte of the first track record and the file header changed: any
// outcome but a crash, and a success is a whole ATR image.
TEST(AtxConvert, ChangedBytesNeverCrash)
{
    const Bytes good = atx_from_atr(random_atr(720, 11));
    const std::size_t end = atx_record_offset(good, 0) + 32 + 8 + 18 * 8 + 8;
    for (std::size_t i = 0; i < end; ++i)
        for (int v : {0x00, 0x01, 0x13, 0x80, 0xFF}) {
            Bytes b = good;
            b[i] = static_cast<std::uint8_t>(v);
            Converted c = convert(b);
            if (c.error == Failure::none) {
                EXPECT_TRUE(c.out.image.size() == 92176u || c.out.image.size() == 133136u);
            }
        }
}

} // namespace
