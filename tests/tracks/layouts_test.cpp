// The layouts in process: sector tracks made by hand laid out as the bare
// images the readers take, with their damage stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "extract/layouts/amiga.h"
#include "extract/layouts/apple_order.h"
#include "extract/layouts/atari.h"
#include "extract/layouts/c64_zones.h"
#include "extract/layouts/cpc.h"
#include "extract/layouts/oric.h"
#include "extract/layouts/pc_volume.h"

namespace {

Sector sector(int id, SectorState state, std::size_t size, std::uint8_t fill)
{
    Sector s;
    s.id = id;
    s.state = state;
    s.data.assign(size, fill);
    return s;
}

SectorTrack track_at(int cylinder, int head, std::vector<Sector> sectors)
{
    SectorTrack t;
    t.place.cylinder = cylinder;
    t.place.head = head;
    t.sectors = std::move(sectors);
    return t;
}

std::string where2(int a, int b) { return std::to_string(a) + "/" + std::to_string(b); }
std::string where3(int a, int b, int c) { return where2(a, b) + "/" + std::to_string(c); }
std::string where_sector(int a, int b, const Sector*) { return where2(a, b); }

std::vector<std::string> warnings(const ConvertOutput& out)
{
    std::vector<std::string> w;
    for (const ImageDamage& d : out.damage) w.push_back(std::to_string(d.offset) + ":" + d.warning);
    return w;
}

} // namespace

TEST(AppleOrder, TablesFromTheSchemes)
{
    const std::uint8_t dos[16] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
    const std::uint8_t prodos[16] = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(dos_slot_of_physical[k], dos[k]) << k;
        EXPECT_EQ(dos_slot_of_prodos[k], prodos[k]) << k;
        EXPECT_EQ(apple_scheme_digit(AppleOrder::physical, k), static_cast<int>(k));
    }
}

TEST(AppleOrder, DosImageWithDamage)
{
    std::vector<SectorTrack> tracks(35);
    for (int p = 0; p < 16; ++p)
        if (p != 2) tracks[1].sectors.push_back(sector(p, p == 1 ? SectorState::data_error : SectorState::good, 256,
                                                        static_cast<std::uint8_t>(0x10 + p)));
    for (int p = 0; p < 16; ++p) tracks[0].sectors.push_back(sector(p, SectorState::good, 256, 0xEE));
    ConvertOutput out;
    lay_out_apple_dos(tracks, where2, out);
    ASSERT_EQ(out.image.size(), 143360u);
    EXPECT_EQ(out.made, std::string("a sector image"));
    EXPECT_EQ(out.image[4096 + 7 * 256], 0x11);   // physical 1 in DOS slot 7
    EXPECT_EQ(out.image[4096 + 15 * 256], 0x1F);  // physical 15 stays
    EXPECT_EQ(out.image[4096 + 14 * 256], 0);     // physical 2 missing
    // Track 1 sectors 1 and 2, then every sector of tracks 2 to 34.
    const std::vector<std::string> w = warnings(out);
    ASSERT_EQ(w.size(), 2u + 33 * 16);
    EXPECT_EQ(w[0], std::to_string(4096 + 7 * 256) + ":1/1");
    EXPECT_EQ(w[1], std::to_string(4096 + 14 * 256) + ":1/2");
}

TEST(C64Zones, SectorsAndOffsets)
{
    struct Case {
        int track, sectors35, sectors40;
        std::size_t first;
    } cases[] = {{0, 0, 0, 0},        {1, 21, 21, 0},       {17, 21, 21, 336}, {18, 19, 19, 357},
                 {25, 18, 18, 490},   {31, 17, 17, 598},    {35, 17, 17, 666}, {36, 0, 17, 683},
                 {40, 0, 17, 751},    {41, 0, 0, 768}};
    for (const Case& c : cases) {
        EXPECT_EQ(c64_sectors_in_track(c.track), c.sectors35) << c.track;
        EXPECT_EQ(c64_sectors_in_track_40(c.track), c.sectors40) << c.track;
        if (c.track >= 1) {
            EXPECT_EQ(d64_first_sector(c.track), c.first) << c.track;
        }
    }
}

TEST(C64Zones, D64WithDamage)
{
    std::vector<SectorTrack> tracks(35);
    for (int s = 0; s < 19; ++s)
        tracks[17].sectors.push_back(sector(s, s == 3 ? SectorState::header_error : SectorState::good, 256,
                                            static_cast<std::uint8_t>(s + 1)));
    tracks[17].sectors.push_back(sector(30, SectorState::good, 256, 0xFF));  // beyond the zone: passed over
    ConvertOutput out;
    const std::size_t found = lay_out_d64(tracks, where_sector, out);
    EXPECT_EQ(found, 19u);
    ASSERT_EQ(out.image.size(), 174848u);
    EXPECT_EQ(out.image[357 * 256 + 3 * 256], 4);  // damaged data kept
    EXPECT_EQ(out.damage.size(), 683u - 18);
    const std::vector<std::string> w = warnings(out);
    EXPECT_NE(std::find(w.begin(), w.end(), std::to_string(360 * 256) + ":18/3"), w.end());
}

TEST(AtariLayout, PhantomsAndMissing)
{
    std::vector<SectorTrack> tracks(40);
    // Track 2: sector 1 bad then good, sector 2 good then bad, sector 3 only
    // bad, sector 4 not there.
    tracks[2].sectors = {sector(1, SectorState::data_error, 128, 0xA1), sector(1, SectorState::good, 128, 0xB1),
                         sector(2, SectorState::good, 128, 0xA2), sector(2, SectorState::data_error, 128, 0xB2),
                         sector(3, SectorState::data_error, 128, 0xA3), sector(99, SectorState::good, 128, 0)};
    for (int s = 5; s <= 18; ++s) tracks[2].sectors.push_back(sector(s, SectorState::good, 128, 1));
    ConvertOutput out;
    lay_out_atr(tracks, 18, where_sector, out);
    ASSERT_EQ(out.image.size(), 16u + 720 * 128);
    EXPECT_EQ(out.image[0], 0x96);
    const std::size_t t2 = 16 + 2 * 18 * 128;
    EXPECT_EQ(out.image[t2], 0xB1);
    EXPECT_EQ(out.image[t2 + 128], 0xA2);
    EXPECT_EQ(out.image[t2 + 256], 0xA3);
    EXPECT_EQ(out.image[t2 + 384], 0);
    const std::vector<std::string> w = warnings(out);
    EXPECT_EQ(w.size(), 720u - 18 + 2);
    EXPECT_NE(std::find(w.begin(), w.end(), std::to_string(t2 + 256) + ":2/3"), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), std::to_string(t2 + 384) + ":2/4"), w.end());
}

TEST(CpcLayout, StandardImageAndStatus)
{
    std::vector<SectorTrack> tracks(40);
    std::vector<CpcTrackFormat> formats(40, CpcTrackFormat{1, 2, 0x4E, 0xE5});
    for (std::size_t t = 0; t < 40; ++t)
        for (int r = 0; r < 9; ++r) {
            Sector s = sector(0xC1 + r, SectorState::good, 512, static_cast<std::uint8_t>(r));
            s.cylinder = static_cast<int>(t);
            if (t == 7 && r == 4) s.status[1] = 0x20;  // data error in the data field
            if (t == 7 && r == 5) s.status[0] = 0x80;  // end of cylinder: no error
            tracks[t].sectors.push_back(s);
        }
    ConvertOutput out;
    ASSERT_EQ(lay_out_cpc_dsk(tracks, formats, out), Failure::none);
    ASSERT_EQ(out.image.size(), 194816u);
    EXPECT_EQ(std::string(out.image.begin(), out.image.begin() + 8), "MV - CPC");
    const std::size_t t7 = 256 + 7 * 4864;
    EXPECT_EQ(std::string(out.image.begin() + t7, out.image.begin() + t7 + 12), "Track-Info\r\n");
    EXPECT_EQ(out.image[t7 + 0x10], 7);
    EXPECT_EQ(out.image[t7 + 0x16], 0x4E);
    EXPECT_EQ(out.image[t7 + 0x18 + 4 * 8 + 2], 0xC5);
    EXPECT_EQ(out.image[t7 + 256 + 3 * 512], 3);
    ASSERT_EQ(out.damage.size(), 1u);
    EXPECT_EQ(out.damage[0].offset, static_cast<std::int64_t>(t7 + 256 + 4 * 512));
    EXPECT_EQ(out.damage[0].warning, "Warning: track 7 sector &C5 is marked damaged in the image (FDC status 00 20).");
    tracks[3].sectors.pop_back();
    EXPECT_EQ(lay_out_cpc_dsk(tracks, formats, out), Failure::bad_format);
}

TEST(OricLayout, SidesInTurnSectorsAsMet)
{
    std::vector<SectorTrack> tracks;
    for (int head = 0; head < 2; ++head)
        for (int c = 0; c < 40; ++c) {
            std::vector<Sector> sectors;
            for (int k = 0; k < 18; ++k)  // numbered out of order: slots follow the track
                sectors.push_back(sector((k * 5) % 18 + 1, SectorState::good, 256,
                                         static_cast<std::uint8_t>(head * 100 + k)));
            if (head == 1 && c == 3) sectors[6].state = SectorState::data_error;
            if (head == 0 && c == 9) sectors.resize(17);
            tracks.push_back(track_at(c, head, std::move(sectors)));
        }
    tracks.push_back(track_at(0, 1, {sector(1, SectorState::good, 256, 0xEE)}));  // a second record: passed over
    ConvertOutput out;
    lay_out_oric_dsk(tracks, where3, out);
    ASSERT_EQ(out.image.size(), 368640u);
    EXPECT_EQ(out.image[186880], 110);  // side 1 track 0 slot 10: the reader's header sector
    EXPECT_EQ(out.image[9 * 4608 + 16 * 256], 16);
    const std::vector<std::string> w = warnings(out);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], std::to_string(9 * 4608 + 17 * 256) + ":9/0/17");
    EXPECT_EQ(w[1], std::to_string(184320 + 3 * 4608 + 6 * 256) + ":3/1/6");
}

TEST(AmigaLayout, BlocksByPlaceAndId)
{
    std::vector<SectorTrack> tracks;
    for (int c = 0; c < 80; ++c)
        for (int head = 0; head < 2; ++head) {
            std::vector<Sector> sectors;
            for (int n = 10; n >= 0; --n)
                sectors.push_back(sector(n, SectorState::good, 512, static_cast<std::uint8_t>(n + 16 * head)));
            if (c == 40 && head == 1) {
                sectors[7].state = SectorState::data_error;  // sector 3, and a good copy after it
                sectors.push_back(sector(3, SectorState::good, 512, 0x77));
                sectors.erase(sectors.begin());  // no sector 10
            }
            tracks.push_back(track_at(c, head, std::move(sectors)));
        }
    ConvertOutput out;
    lay_out_adf(tracks, where3, out);
    ASSERT_EQ(out.image.size(), 901120u);
    const std::size_t block = (40 * 2 + 1) * 11;
    EXPECT_EQ(out.image[(block + 3) * 512], 0x77);
    EXPECT_EQ(out.image[(block + 4) * 512], 4 + 16);
    EXPECT_EQ(out.image[(2 * 11 + 5) * 512], 5);
    const std::vector<std::string> w = warnings(out);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], std::to_string((block + 10) * 512) + ":40/1/10");
}

namespace {

// A sector whose bytes the container keeps, at `offset` there.
Sector stored_sector(int id, SectorState state, std::uint32_t size, std::uint32_t offset)
{
    Sector s;
    s.id = id;
    s.state = state;
    s.size = size;
    s.stored.present = true;
    s.stored.offset = offset;
    return s;
}

// A sector of which the container keeps no bytes.
Sector bare_sector(int id, SectorState state, std::uint32_t size)
{
    Sector s;
    s.id = id;
    s.state = state;
    s.size = size;
    return s;
}

struct PcCase {
    const char* what;
    std::vector<SectorTrack> tracks;
    std::size_t image_bytes;  // 0: refused
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // image bytes at offsets
    std::vector<std::string> damage;  // "offset:length:warning"
    std::vector<std::uint32_t> decoded;  // the stored offsets decoded, in order
};

// The decoder the cases' sources would give: fills the sector with the low
// byte of its stored offset, refuses encoding 9, and notes each call.
std::vector<std::uint32_t> decoded_offsets;
const std::uint8_t test_container[1] = {0};

bool fill_with_offset(const Sector& s, const std::uint8_t* container, std::uint8_t* to)
{
    if (container != test_container) return false;
    decoded_offsets.push_back(s.stored.offset);
    std::fill(to, to + sector_length(s), static_cast<std::uint8_t>(s.stored.offset));
    return s.stored.encoding != 9;
}

std::vector<PcCase> pc_cases()
{
    const SectorState good = SectorState::good, error = SectorState::data_error;
    std::vector<PcCase> cases;
    cases.push_back({"each track's sectors by number",
                     {track_at(0, 0, {sector(3, good, 128, 3), sector(1, good, 128, 1), sector(2, good, 128, 2)})},
                     384, {{0, 1}, {128, 2}, {256, 3}}, {}, {}});
    cases.push_back({"the first undamaged copy of a number, else the first",
                     {track_at(0, 0, {sector(1, error, 128, 0x11), sector(2, error, 128, 0x21),
                                      sector(1, good, 128, 0x12), sector(2, SectorState::missing, 128, 0x22),
                                      sector(1, good, 128, 0x13)})},
                     256, {{0, 0x12}, {128, 0x21}},
                     {"128:128:Warning: cylinder 0 head 0 sector 2 is marked damaged in the image (data error)."}, {}});
    cases.push_back({"the first record of a place holds; an empty one records nothing",
                     {track_at(0, 0, {}), track_at(0, 0, {sector(1, good, 128, 0x0A)}),
                      track_at(0, 0, {sector(1, good, 128, 0x0B), sector(2, good, 128, 0x0B)})},
                     128, {{0, 0x0A}}, {}, {}});
    cases.push_back({"missing tracks laid out like the one before, or the first recorded",
                     {track_at(1, 1, {sector(1, good, 256, 0x31), sector(2, good, 256, 0x32)}),
                      track_at(0, 1, {sector(1, good, 128, 0x21)})},
                     896, {{128, 0x21}, {384, 0x31}, {640, 0x32}},
                     {"0:128:Warning: cylinder 0 head 0 is missing from the image.",
                      "256:128:Warning: cylinder 1 head 0 is missing from the image."},
                     {}});
    cases.push_back({"one head until a track of head 1; places outside the volume's are passed over",
                     {track_at(2, 0, {sector(1, good, 128, 0x41)}), track_at(256, 0, {sector(1, good, 128, 0x51)}),
                      track_at(0, 2, {sector(1, good, 128, 0x61)})},
                     384, {{256, 0x41}},
                     {"0:128:Warning: cylinder 0 head 0 is missing from the image.",
                      "128:128:Warning: cylinder 1 head 0 is missing from the image."},
                     {}});
    cases.push_back({"bytes by reference, unstored and unavailable sectors",
                     {track_at(0, 0, {stored_sector(4, error, 512, 99), bare_sector(2, SectorState::not_stored, 512),
                                      bare_sector(3, SectorState::missing, 512), stored_sector(1, good, 512, 77)})},
                     2048, {{0, 77}, {511, 77}, {512, 0}, {1024, 0}, {1536, 99}, {2047, 99}},
                     {"512:512:Warning: cylinder 0 head 0 sector 2 was not stored in the image (unallocated).",
                      "1024:512:Warning: cylinder 0 head 0 sector 3 is marked damaged in the image (data unavailable).",
                      "1536:512:Warning: cylinder 0 head 0 sector 4 is marked damaged in the image (data error)."},
                     {77, 99}});
    cases.push_back({"no track", {track_at(0, 0, {}), track_at(300, 0, {sector(1, good, 128, 1)})}, 0, {}, {}, {}});
    Sector refused = stored_sector(2, good, 128, 5);
    refused.stored.encoding = 9;
    cases.push_back({"bytes that do not decode",
                     {track_at(0, 0, {stored_sector(1, good, 128, 4), refused, stored_sector(3, good, 128, 6)})},
                     0, {}, {}, {4, 5}});
    // 32 cylinders of two tracks of 16 sectors of 4 KiB: 4 MiB, the limit.
    std::vector<SectorTrack> full;
    for (int c = 0; c < 32; ++c)
        for (int h = 0; h < 2; ++h) {
            std::vector<Sector> sectors;
            for (int n = 1; n <= 16; ++n) sectors.push_back(stored_sector(n, good, 4096, 0));
            full.push_back(track_at(c, h, std::move(sectors)));
        }
    cases.push_back({"a volume of 4 MiB", full, 4u << 20, {}, {}, std::vector<std::uint32_t>(32 * 2 * 16, 0)});
    full.back().sectors.push_back(bare_sector(17, SectorState::not_stored, 128));
    cases.push_back({"a volume past 4 MiB is refused", full, 0, {}, {}, {}});
    return cases;
}

} // namespace

TEST(PcVolumeLayout, SectorsDamageAndStoredBytes)
{
    for (const PcCase& c : pc_cases()) {
        SCOPED_TRACE(c.what);
        ConvertOutput out;
        decoded_offsets.clear();
        const Failure failure = lay_out_pc_volume(c.tracks, test_container, fill_with_offset, out);
        EXPECT_EQ(decoded_offsets, c.decoded);
        if (c.image_bytes == 0) {
            EXPECT_EQ(failure, Failure::bad_format);
            // Refused before anything was decoded: before the volume was allocated.
            if (c.decoded.empty()) {
                EXPECT_EQ(out.image.capacity(), 0u);
            }
            continue;
        }
        ASSERT_EQ(failure, Failure::none);
        ASSERT_EQ(out.image.size(), c.image_bytes);
        for (const auto& [at, byte] : c.bytes) EXPECT_EQ(out.image[at], byte) << at;
        std::vector<std::string> damage;
        for (const ImageDamage& d : out.damage)
            damage.push_back(std::to_string(d.offset) + ":" + std::to_string(d.length) + ":" + d.warning);
        EXPECT_EQ(damage, c.damage);
    }
}
