// The Teledisk converter in-process: whole disks in each sector encoding,
// with and without advanced compression, the sector flags, and damaged
// files and compressed streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/sources/converters.h"
#include "pcimage_support.h"
#include "support/td0_writer.h"

namespace {

const std::string bad_format = "Disk image has bad format";

Converted convert(const Bytes& file) { return run_converter(convert_td0, file); }

std::string failure_of(const Converted& c) { return c.error == Failure::none ? "" : failure_text(c.error); }

TEST(Td0, CrcOfTheNotes)
{
    // The header CRC as Teledisk writes it (a header of libdsk's writer).
    const Bytes header = {'T', 'D', 0x00, 0xC6, 0x15, 0x00, 0x01, 0x00, 0x00, 0x02};
    EXPECT_EQ(teledisk_crc16(header.data(), header.size()), 0x28C0);
}

TEST(Td0, WholeDisksInEveryEncodingAndCompression)
{
    for (const PcGeometry& g : {pc_360k, pc_1440k})
        for (int encoding = 0; encoding <= 2; ++encoding)
            for (bool advanced : {false, true}) {
                const Bytes volume = sample_volume(g, std::uint32_t(encoding + 3));
                Td0Options o;
                o.advanced = advanced;
                o.comment = encoding == 1;
                const Bytes td0 = make_td0(td0_tracks_of(volume, g, encoding), o);
                Converted c = convert(td0);
                const std::string what = std::to_string(g.sectors) + " sectors, encoding " +
                                         std::to_string(encoding) + (advanced ? ", compressed" : "");
                ASSERT_EQ(c.error, Failure::none) << what;
                EXPECT_STREQ(c.out.made, "a raw disk image");
                EXPECT_TRUE(c.out.image == volume) << what;
                EXPECT_EQ(damage_lines(c), std::vector<std::string>{}) << what;
                if (advanced) {
                    EXPECT_LT(td0.size(), volume.size() * 9 / 10) << what;
                }
            }
}

// Long runs of spaces, zeros and repeats exercise the window's preset, the
// longest copies and the tree's rebuilding (every 32768 symbols).
TEST(Td0, CompressionOfRepetitiveDisks)
{
    const PcGeometry g = pc_360k;
    Bytes volume(g.volume_bytes(), ' ');
    const Bytes noise = pseudo_random_bytes(150000, 2);
    for (std::size_t i = 0; i < noise.size(); ++i) volume[100000 + i] = std::uint8_t(noise[i] % 4 + 'a');
    Td0Options o;
    o.advanced = true;
    Converted c = convert(make_td0(td0_tracks_of(volume, g, 0), o));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_TRUE(c.out.image == volume);
}

TEST(Td0, SectorFlags)
{
    struct Case {
        std::uint8_t flags;
        bool stored;      // the data is in the volume; else zero
        const char* why;  // the damage line's end
    };
    const Case cases[] = {
        {0x00, true, nullptr},
        {0x01, true, nullptr},  // duplicate: no other copy here
        {0x04, true, nullptr},  // deleted data
        {0x02, true, " is marked damaged in the image (data error)."},
        {0x20, false, " is marked damaged in the image (data unavailable)."},
        {0x10, false, " was not stored in the image (unallocated)."},
    };
    const PcGeometry g{2, 2, 9, 2};
    const Bytes volume = sample_volume(g, 12);
    for (const Case& k : cases) {
        std::vector<Td0Track> tracks = td0_tracks_of(volume, g, 2);
        Td0Sector& s = tracks[2].sectors[8];  // cylinder 1 head 0 sector 9
        s.flags = k.flags;
        if (!k.stored) s.data.clear();
        Converted c = convert(make_td0(tracks));
        ASSERT_EQ(c.error, Failure::none) << int(k.flags);
        const std::size_t at = 2 * g.track_bytes() + 8 * 512;
        Bytes expected = volume;
        if (!k.stored) std::fill(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + 512), 0);
        EXPECT_TRUE(c.out.image == expected) << int(k.flags);
        std::vector<std::string> damage;
        if (k.why) damage.push_back(std::to_string(at) + "+512: Warning: cylinder 1 head 0 sector 9" + k.why);
        EXPECT_EQ(damage_lines(c), damage) << int(k.flags);
    }
}

// Data without an ID (Teledisk's sectors from 100) is no sector of the
// disk; a duplicate sector number: the copy without error holds; sectors
// recorded out of order go by number; tracks recorded out of order by
// place.
TEST(Td0, BogusDuplicateAndOutOfOrderSectors)
{
    const PcGeometry g{3, 2, 9, 2};
    const Bytes volume = sample_volume(g, 13);
    std::vector<Td0Track> tracks = td0_tracks_of(volume, g, 1);
    for (Td0Track& t : tracks) {
        std::rotate(t.sectors.begin(), t.sectors.begin() + 4, t.sectors.end());
        Td0Sector bogus = t.sectors[0];
        bogus.number = 100;
        bogus.flags = 0x40;
        bogus.data.assign(512, 0x11);
        t.sectors.push_back(bogus);
    }
    Td0Sector bad = tracks[1].sectors[0];
    bad.flags = 0x03;
    bad.data.assign(512, 0x99);
    tracks[1].sectors.insert(tracks[1].sectors.begin(), bad);
    tracks[1].sectors[1].flags = 0x01;
    std::swap(tracks[0], tracks[5]);
    Converted c = convert(make_td0(tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_TRUE(c.out.image == volume);
    EXPECT_EQ(damage_lines(c), std::vector<std::string>{});
}

TEST(Td0, MissingTrackAndEmptyTrack)
{
    const PcGeometry g{3, 2, 9, 2};
    const Bytes volume = sample_volume(g, 14);
    std::vector<Td0Track> tracks = td0_tracks_of(volume, g, 0);
    tracks[2].sectors.clear();       // cylinder 1 head 0: recorded without sectors
    tracks.erase(tracks.begin() + 3);  // cylinder 1 head 1: not recorded
    Converted c = convert(make_td0(tracks));
    ASSERT_EQ(c.error, Failure::none);
    Bytes expected = volume;
    const std::size_t t = g.track_bytes();
    std::fill(expected.begin() + std::ptrdiff_t(2 * t), expected.begin() + std::ptrdiff_t(4 * t), 0);
    EXPECT_TRUE(c.out.image == expected);
    EXPECT_EQ(damage_lines(c), (std::vector<std::string>{
                              std::to_string(2 * t) + "+4608: Warning: cylinder 1 head 0 is missing from the image.",
                              std::to_string(3 * t) + "+4608: Warning: cylinder 1 head 1 is missing from the image."}));
}

// Every cut of a small file, plain or compressed, lacks the end mark or
// more, and is refused.
TEST(Td0, CutAtEveryByte)
{
    const PcGeometry g{2, 2, 2, 1};
    const Bytes volume = sample_volume(g, 15);
    std::vector<Td0Track> tracks = td0_tracks_of(volume, g, 2);
    tracks[1].sectors[1].flags = 0x20;
    tracks[1].sectors[1].data.clear();
    tracks[2].sectors[0].encoding = 1;
    for (bool advanced : {false, true}) {
        Td0Options o;
        o.advanced = advanced;
        o.comment = true;
        const Bytes td0 = make_td0(tracks, o);
        ASSERT_EQ(convert(td0).error, Failure::none);
        // (The compressed stream's last two bytes are padding.)
        const std::size_t whole = td0.size() - (advanced ? 2 : 0);
        for (std::size_t cut = 0; cut < whole; ++cut)
            EXPECT_EQ(failure_of(convert(Bytes(td0.begin(), td0.begin() + std::ptrdiff_t(cut)))), bad_format)
                << cut << (advanced ? " compressed" : "");
    }
}

// A sector whose data block is replaced by the given body (encoding and
// bytes after the length).
Bytes with_sector_body(std::uint8_t encoding, const Bytes& body, std::uint8_t size_code = 1)
{
    Td0Track t;
    Td0Sector s;
    s.size_code = size_code;
    s.encoding = encoding;
    s.data = body;  // written as given for encodings other than 1 and 2
    t.sectors.push_back(s);
    Bytes file = make_td0({t});
    return file;
}

TEST(Td0, BadFiles)
{
    const PcGeometry g{2, 2, 4, 2};
    const Bytes volume = sample_volume(g, 16);
    const std::vector<Td0Track> good = td0_tracks_of(volume, g, 0);
    const Bytes good_file = make_td0(good);
    ASSERT_EQ(convert(good_file).error, Failure::none);

    struct Case {
        std::string what;
        Bytes file;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change, Td0Options o = {}) {
        std::vector<Td0Track> t = good;
        change(t, o);
        cases.push_back({what, make_td0(t, o)});
    };
    auto patched = [&](const char* what, std::size_t offset, std::uint8_t value) {
        Bytes f = good_file;
        f[offset] = value;
        cases.push_back({what, f});
    };
    patched("header CRC", 10, std::uint8_t(good_file[10] ^ 1));
    patched("signature", 1, 'X');
    with("track CRC", [](std::vector<Td0Track>& t, Td0Options&) { t[1].bad_crc = 1; });
    with("head 2", [](std::vector<Td0Track>& t, Td0Options&) { t[2].head = 2; });
    with("size code 7", [](std::vector<Td0Track>& t, Td0Options&) {
        t[3].sectors[1].size_code = 7;
        t[3].sectors[1].data.assign(16384, 0);
    });
    with("no end mark", [](std::vector<Td0Track>&, Td0Options& o) { o.end_mark = false; });
    with("compressed, no end mark", [](std::vector<Td0Track>&, Td0Options& o) {
        o.end_mark = false;
        o.advanced = true;
    });
    with("raw data a byte short", [](std::vector<Td0Track>& t, Td0Options&) { t[0].sectors[0].data.pop_back(); });
    with("raw data a byte long", [](std::vector<Td0Track>& t, Td0Options&) { t[0].sectors[0].data.push_back(0); });
    cases.push_back({"encoding 3", with_sector_body(3, Bytes(256, 0))});
    // Encoding 1: a count that overruns the sector, a cut pair, too few.
    cases.push_back({"pattern overrun", with_sector_body(0, {1, 0x81, 0, 1, 2})});
    cases.push_back({"pattern cut", with_sector_body(0, {1, 0x80, 0, 1})});
    cases.push_back({"pattern short", with_sector_body(0, {1, 0x7F, 0, 1, 2})});
    // Encoding 2: a repeat that overruns, a literal past the block, short.
    cases.push_back({"run overrun", with_sector_body(0, {2, 1, 129, 1, 2})});
    cases.push_back({"literal past the block", with_sector_body(0, {2, 0, 200, 1, 2})});
    cases.push_back({"runs short", with_sector_body(0, {2, 1, 127, 1, 2})});
    cases.push_back({"block length 0", {}});
    {
        Bytes f = with_sector_body(0, Bytes(256, 7));
        f[12 + 4 + 6] = 0;
        f[12 + 4 + 7] = 0;
        cases.back().file = f;
    }
    {
        Bytes f = with_sector_body(0, Bytes(256, 7));
        f[12 + 4 + 6] = 0xFF;  // a block beyond the file
        f[12 + 4 + 7] = 0xFF;
        cases.push_back({"block length beyond the file", f});
    }
    {
        Bytes f = good_file;
        f[7] |= 0x80;  // a comment that is not there: the tracks read as one
        const std::uint16_t crc = teledisk_crc16(f.data(), 10);
        f[10] = std::uint8_t(crc & 0xFF);
        f[11] = std::uint8_t(crc >> 8);
        cases.push_back({"comment flag without a comment", f});
    }
    {
        Td0Options o;
        o.comment = true;
        Bytes f = make_td0(good, o);
        f[12 + 2] = 0xFF;  // comment length beyond the file
        f[12 + 3] = 0xFF;
        cases.push_back({"comment beyond the file", f});
    }
    cases.push_back({"header only", Bytes(good_file.begin(), good_file.begin() + 12)});
    cases.push_back({"no tracks", Bytes{good_file.begin(), good_file.begin() + 12}});
    cases.back().file.push_back(0xFF);
    for (const Case& k : cases) EXPECT_EQ(failure_of(convert(k.file)), bad_format) << k.what;
}

// Streams that are not what the compressor writes: noise, a stream that
// decodes to endless copies, one header-only file.  Each is refused
// quickly, within the bounds of the decoded stream.
TEST(Td0, CompressedStreamsThatGoWrong)
{
    const Bytes file = make_td0({}, Td0Options{.advanced = true, .end_mark = false});
    const Bytes header(file.begin(), file.begin() + 12);
    std::vector<std::pair<std::string, Bytes>> streams;
    streams.push_back({"noise", pseudo_random_bytes(4096, 5)});
    streams.push_back({"zero bits", Bytes(4096, 0x00)});
    streams.push_back({"one bits", Bytes(4096, 0xFF)});
    // Text that holds no end mark: a track that claims more sectors than
    // the stream holds, then nothing.
    streams.push_back({"endless track", lzhuf_compress(Bytes{200, 0, 0, 0})});
    // A megabyte of one track recorded again and again, never ending: the
    // copies are dropped as they come, and the file is refused.
    Bytes many;
    const std::uint8_t track[3] = {1, 0, 0};
    const std::uint8_t crc = std::uint8_t(teledisk_crc16(track, 3) & 0xFF);
    for (int i = 0; i < 100000; ++i) many.insert(many.end(), {1, 0, 0, crc, 0, 0, 1, 2, 0x20, 0});
    streams.push_back({"many sectors", lzhuf_compress(many)});
    // 9 MiB of zeros in about 200 KiB (a copy of 60 bytes in 10 bits at
    // best): empty track records without end, cut off at the decoded
    // stream's bound of 5 MiB.
    streams.push_back({"beyond the bound", lzhuf_compress(Bytes(9u << 20, 0))});
    EXPECT_LT(streams.back().second.size(), 256u << 10);
    for (const auto& [what, stream] : streams) {
        Bytes f = header;
        f.insert(f.end(), stream.begin(), stream.end());
        EXPECT_EQ(failure_of(convert(f)), bad_format) << what;
    }
}

} // namespace
