// The codecs in process: bit tracks from the test writers (written from the
// disk formats) decoded into sector tracks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "extract/codecs/apple_gcr.h"
#include "extract/codecs/commodore_gcr.h"
#include "support/g64_writer.h"
#include "support/woz_writer.h"

namespace {

BitTrack bit_track(const Bytes& bits, std::size_t bit_count)
{
    BitTrack t;
    t.bits = bits;
    t.bit_count = bit_count;
    return t;
}

const Sector* sector_of(const SectorTrack& t, int id)
{
    for (const Sector& s : t.sectors)
        if (s.id == id) return &s;
    return nullptr;
}

// A DOS-order track whose every byte says where it is.
Bytes numbered_dos_track()
{
    Bytes dos(4096);
    for (std::size_t i = 0; i < dos.size(); ++i) dos[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return dos;
}

AppleTrackReading read_apple(const WozTrack& w)
{
    AppleTrackReading r;
    std::vector<std::uint8_t> bytes(apple_max_read);
    std::vector<std::uint32_t> where(apple_max_read);
    read_apple_track(cells_of(bit_track(w.bits, w.bit_count)), r, bytes.data(), where.data());
    return r;
}

} // namespace

TEST(AppleGcr, SixAndTwoByteRules)
{
    // Sector of zeros: 342 values 0 (disk byte 0x96) and checksum 0.
    struct Case {
        const char* what;
        int position;
        std::uint8_t byte;
        bool clean;
    } cases[] = {
        {"all zero", -1, 0, true},
        {"below 0x80: its own value, outside the chain", 86 + 10, 0x15, true},
        {"0x80 or more outside the code", 86 + 20, 0x80, false},
        {"another code byte breaks the chain", 5, 0x97, false},
    };
    for (const Case& c : cases) {
        std::uint8_t disk[gcr62_encoded_sector];
        std::memset(disk, 0x96, sizeof disk);
        if (c.position >= 0) disk[c.position] = c.byte;
        std::uint8_t data[256];
        EXPECT_EQ(decode_gcr62(disk, data), c.clean) << c.what;
    }
    std::uint8_t disk[gcr62_encoded_sector];
    std::memset(disk, 0x96, sizeof disk);
    disk[86 + 10] = 0x15;
    std::uint8_t data[256];
    decode_gcr62(disk, data);
    EXPECT_EQ(data[10], 0x54);  // 0x15 shifted left by two
    EXPECT_EQ(decode_gcr44(std::array<std::uint8_t, 2>{0xAA, 0xAB}.data()), 0x01);
}

TEST(AppleGcr, SixteenSectorTrackAtAnyTurn)
{
    const Bytes dos = numbered_dos_track();
    const WozTrack plain = sixteen_sector_track(dos.data(), 17);
    for (std::uint32_t turn : {0u, 1u, 7u, address_field_bit(9) + 5, plain.bit_count - 3}) {
        const AppleTrackReading r = read_apple(turn_track(plain, turn));
        EXPECT_EQ(r.sixteen_fields >= 16, true) << turn;
        ASSERT_EQ(r.sectors.sectors.size(), 16u) << turn;
        for (int p = 0; p < 16; ++p) {
            const Sector* s = sector_of(r.sectors, p);
            ASSERT_NE(s, nullptr) << turn << " " << p;
            EXPECT_EQ(s->state, SectorState::good);
            EXPECT_EQ(s->cylinder, 17);
            const int logical = [&] {
                for (int l = 0; l < 16; ++l)
                    if (dos_physical_sector(l) == p) return l;
                return -1;
            }();
            EXPECT_EQ(0, std::memcmp(s->data.data(), dos.data() + logical * 256, 256)) << p;
        }
    }
}

TEST(AppleGcr, DamageAndOtherMarks)
{
    const Bytes dos = numbered_dos_track();
    struct Case {
        const char* what;
        std::uint8_t third;           // address mark's third byte
        std::uint32_t flip_bit;       // 0: none
        std::optional<SectorState> sector3;  // what physical sector 3 becomes
        int thirteen;
    } cases[] = {
        {"data byte flipped", 0x96, data_bytes_bit(3) + 8 * 40 + 3, SectorState::data_error, 0},
        {"address checksum broken", 0x96, address_field_bit(3) + 8 * 3 + 6, std::nullopt, 0},
        {"13-sector marks", 0xB5, 0, std::nullopt, 16},
    };
    for (const Case& c : cases) {
        SixteenSectorOptions options;
        options.address_third = c.third;
        WozTrack w = sixteen_sector_track(dos.data(), 5, options);
        if (c.flip_bit != 0) w.bits[c.flip_bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (c.flip_bit % 8));
        const AppleTrackReading r = read_apple(w);
        const Sector* s = sector_of(r.sectors, 3);
        EXPECT_EQ(s != nullptr, c.sector3.has_value()) << c.what;
        if (s != nullptr && c.sector3) {
            EXPECT_EQ(s->state, *c.sector3) << c.what;
        }
        EXPECT_GE(r.thirteen_fields, c.thirteen) << c.what;
        EXPECT_TRUE(r.data_mark) << c.what;
    }
}

TEST(CommodoreGcr, SectorStatesFromFaults)
{
    Bytes d64(174848);
    for (std::size_t i = 0; i < d64.size(); ++i) d64[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    struct Case {
        G64Fault fault;
        std::optional<SectorState> state;
    } cases[] = {
        {G64Fault::none, SectorState::good},
        {G64Fault::bad_header_checksum, SectorState::header_error},
        {G64Fault::bad_data_checksum, SectorState::data_error},
        {G64Fault::no_header, std::nullopt},
        {G64Fault::no_data, SectorState::missing},
        {G64Fault::bad_copy_first, SectorState::good},
    };
    const int track = 20;  // 19 sectors, from D64 sector 357 + 2 * 19 on
    const std::size_t first = (357 + 2 * 19) * 256;
    for (const Case& c : cases)
        for (std::size_t turn : {std::size_t{0}, std::size_t{13}, std::size_t{40000}}) {
            const Bytes bytes = rotate_track_bits(g64_standard_track(d64, track, {{4, c.fault}}), turn);
            SectorTrack out;
            read_commodore_track(cells_of(bit_track(bytes, bytes.size() * 8)), track, 19, out);
            const Sector* s = sector_of(out, 4);
            ASSERT_EQ(s != nullptr, c.state.has_value()) << static_cast<int>(c.fault);
            if (s != nullptr) {
                EXPECT_EQ(s->state, *c.state) << static_cast<int>(c.fault) << " " << turn;
                if (s->state == SectorState::good) {
                    EXPECT_EQ(0, std::memcmp(s->data.data(), d64.data() + first + 4 * 256, 256));
                }
            }
            EXPECT_EQ(out.sectors.size(), c.state ? 19u : 18u);
            const Sector* other = sector_of(out, 18);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->state, SectorState::good);
            EXPECT_EQ(0, std::memcmp(other->data.data(), d64.data() + first + 18 * 256, 256));
        }
}

TEST(CommodoreGcr, WrongTrackAndTooFewBits)
{
    Bytes d64(174848, 0x5A);
    const Bytes bytes = g64_standard_track(d64, 3);
    SectorTrack out;
    read_commodore_track(cells_of(bit_track(bytes, bytes.size() * 8)), 4, 21, out);
    EXPECT_TRUE(out.sectors.empty());
    SectorTrack tiny;
    read_commodore_track(cells_of(bit_track(Bytes(5, 0xFF), 40)), 3, 21, tiny);
    EXPECT_TRUE(tiny.sectors.empty());
    EXPECT_EQ(commodore_gcr_nibble(0x0A), 0);
    EXPECT_EQ(commodore_gcr_nibble(0x00), 0xFF);
}
