// The TI-99/4A's PC99 track dumps through the FM and MFM codecs and the TI
// layout, and the RX01/RX02 physical order through the RX layout.
#include <gtest/gtest.h>

#include "extract/layouts/rx_order.h"
#include "extract/sources/ti_rx.h"
#include "support/ti_rt11_writer.h"

namespace {

struct Pc99Case {
    const char* title;
    TiDiskShape shape;
    std::size_t dump_bytes;
};

const Pc99Case pc99_cases[] = {
    {"FM_single_sided", ti_sssd, 260240},
    {"FM_double_sided", ti_dssd, 260240},
    {"MFM_double_sided", ti_dsdd, 549760},
};

class Pc99 : public testing::TestWithParam<Pc99Case> {};

TEST_P(Pc99, TracksBecomeTheSectorImage)
{
    const Pc99Case& c = GetParam();
    const Bytes v9t9 = write_ti_disk(c.shape, {{"STORY", pseudo_random_bytes(c.shape.bytes() / 2, 5)}}, 5);
    const Bytes dump = write_pc99(c.shape, v9t9);
    ASSERT_EQ(dump.size(), c.dump_bytes);
    EXPECT_TRUE(pc99_first_track(dump.data(), 264, dump.size()));
    ConvertOutput out;
    ASSERT_EQ(convert_pc99(dump.data(), dump.size(), out), Failure::none);
    EXPECT_EQ(out.image, v9t9);
    EXPECT_TRUE(out.damage.empty());
}

INSTANTIATE_TEST_SUITE_P(Dumps, Pc99, testing::ValuesIn(pc99_cases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(Pc99, SectorsNotReadCleanlyAreDamage)
{
    const Bytes v9t9 = write_ti_disk(ti_dssd, {});
    Bytes dump = write_pc99(ti_dssd, v9t9);
    // Track 0's first sector (id 0): its data CRC stored and wrong; its
    // second (id 7): no ID mark.
    const std::size_t first = 16 + 6, data_crc = first + 7 + 11 + 6 + 1 + 256;
    dump[data_crc] = 0x12, dump[data_crc + 1] = 0x34;
    dump[first + 334] = 0x55;
    ConvertOutput out;
    ASSERT_EQ(convert_pc99(dump.data(), dump.size(), out), Failure::none);
    ASSERT_EQ(out.damage.size(), 2u);
    EXPECT_EQ(out.damage[0].offset, 0);
    EXPECT_EQ(out.damage[0].warning, "Warning: side 0 track 0 sector 0 could not be read cleanly from the PC99 image.");
    EXPECT_EQ(out.damage[1].offset, 7 * 256);
}

TEST(Pc99, OtherSizesAndBlankTracksAreRefused)
{
    ConvertOutput out;
    const Bytes blank(260240, 0);
    EXPECT_FALSE(pc99_first_track(blank.data(), 264, blank.size()));
    EXPECT_NE(convert_pc99(blank.data(), blank.size(), out), Failure::none);
    const Bytes short_dump(260239, 0);
    EXPECT_NE(convert_pc99(short_dump.data(), short_dump.size(), out), Failure::none);
}

TEST(RxOrder, LogicalSectorsLieInterleavedAndSkewedFromTrackOne)
{
    const struct {
        int logical, track, sector;
    } cases[] = {{0, 1, 1}, {1, 1, 3}, {12, 1, 25}, {13, 1, 2}, {25, 1, 26},
                 {26, 2, 7}, {27, 2, 9}, {1975, 76, 8}, {1976, 0, 1 + (6 * 76) % 26}};
    for (const auto& c : cases) {
        const RxPlace p = rx_physical_place(c.logical);
        EXPECT_EQ(p.track, c.track) << c.logical;
        EXPECT_EQ(p.sector, c.sector) << c.logical;
    }
}

TEST(RxOrder, PhysicalImagesBecomeLogical)
{
    for (std::size_t sector_bytes : {std::size_t{128}, std::size_t{256}}) {
        const Bytes logical = pseudo_random_bytes(2002 * sector_bytes, 11);
        const Bytes physical = rx_physical_order(logical, sector_bytes);
        ConvertOutput out;
        ASSERT_EQ(convert_rx_physical(physical.data(), physical.size(), out), Failure::none);
        EXPECT_EQ(out.image, logical) << sector_bytes;
        EXPECT_TRUE(out.damage.empty());
    }
    ConvertOutput out;
    const Bytes odd(256000, 0);
    EXPECT_NE(convert_rx_physical(odd.data(), odd.size(), out), Failure::none);
}

TEST(RxOrder, MissingSectorsAreDamage)
{
    std::vector<SectorTrack> tracks(77);
    for (int t = 0; t < 77; ++t) {
        tracks[std::size_t(t)].place.cylinder = t;
        for (int s = 1; s <= 26; ++s) {
            if (t == 1 && s == 3) continue;  // logical sector 1
            Sector sector;
            sector.id = s;
            sector.data.assign(128, std::uint8_t(s));
            if (t == 2 && s == 7) sector.state = SectorState::data_error;  // logical sector 26
            tracks[std::size_t(t)].sectors.push_back(sector);
        }
    }
    ConvertOutput out;
    lay_out_rx_logical(tracks, 128, [](int t, int s) { return std::to_string(t) + "/" + std::to_string(s); }, out);
    ASSERT_EQ(out.damage.size(), 2u);
    EXPECT_EQ(out.damage[0].offset, 128);
    EXPECT_EQ(out.damage[0].warning, "1/3");
    EXPECT_EQ(out.damage[1].offset, 26 * 128);
    EXPECT_EQ(out.image[26 * 128], 7);  // a damaged sector's data is kept
}

} // namespace
