// The ImageDisk converter in-process: whole disks back to their raw volume,
// the record types and what they leave in the volume, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/sources/converters.h"
#include "pcimage_support.h"
#include "support/imd_writer.h"

namespace {

const std::string bad_format = "Disk image has bad format";

Converted convert(const Bytes& file) { return run_converter(convert_imd, file); }

// Offsets in a volume of the geometry.
std::size_t sector_at(const PcGeometry& g, int cylinder, int head, int number)
{
    return std::size_t(cylinder * g.heads + head) * g.track_bytes() + std::size_t(number - 1) * (128u << g.size_code);
}

TEST(Imd, WholeDisksComeBackAsTheirVolume)
{
    for (const PcGeometry& g : {pc_360k, pc_1440k}) {
        const Bytes volume = sample_volume(g);
        const Bytes imd = make_imd(imd_tracks_of(volume, g));
        Converted c = convert(imd);
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_STREQ(c.out.made, "a raw disk image");
        EXPECT_TRUE(c.out.image == volume) << g.sectors;
        EXPECT_EQ(damage_lines(c), std::vector<std::string>{});
        EXPECT_EQ(c.out.warnings, std::vector<std::string>{});
        // The fill-byte records were used: the file is smaller.
        EXPECT_LT(imd.size(), volume.size());
    }
}

// Interleaved sectors, IDs in the maps that differ from the physical
// place, and tracks recorded out of order, all land where the physical
// place and the sector number say.
TEST(Imd, SectorNumbersMapsAndTrackOrder)
{
    const PcGeometry g = pc_360k;
    const Bytes volume = sample_volume(g, 9);
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, g, {1, 6, 2, 7, 3, 8, 4, 9, 5});
    for (ImdTrack& t : tracks) {
        t.cylinder_map = t.cylinder % 2 == 0;
        t.head_map = t.cylinder % 3 == 0;
        for (ImdSector& s : t.sectors) {
            s.cylinder_id = std::uint8_t(t.cylinder + 40);
            s.head_id = std::uint8_t(1 - t.head);
        }
    }
    std::reverse(tracks.begin(), tracks.end());
    Converted c = convert(make_imd(tracks));
    ASSERT_EQ(c.error, Failure::none);
    EXPECT_TRUE(c.out.image == volume);
}

// Each record type: what the sector holds, and the damage it reports.
TEST(Imd, RecordTypes)
{
    struct Case {
        int type;
        bool stored;      // the sector's own bytes, else fill or zero
        bool zero;        // no data at all
        const char* why;  // damage reason, or nullptr
    };
    const Case cases[] = {
        {0, false, true, "data unavailable"}, {1, true, false, nullptr},
        {2, false, false, nullptr},           {3, true, false, nullptr},
        {4, false, false, nullptr},           {5, true, false, "data error"},
        {6, false, false, "data error"},      {7, true, false, "data error"},
        {8, false, false, "data error"},
    };
    const PcGeometry g{2, 2, 9, 2};
    const Bytes volume = sample_volume(g, 4);
    for (const Case& k : cases) {
        std::vector<ImdTrack> tracks = imd_tracks_of(volume, g);
        ImdSector& s = tracks[3].sectors[4];  // cylinder 1 head 1 sector 5
        s.type = k.type;
        Converted c = convert(make_imd(tracks));
        ASSERT_EQ(c.error, Failure::none) << k.type;
        Bytes expected = volume;
        const std::size_t at = sector_at(g, 1, 1, 5);
        if (!k.stored)
            std::fill(expected.begin() + std::ptrdiff_t(at), expected.begin() + std::ptrdiff_t(at + 512),
                      k.zero ? 0 : s.data[0]);
        EXPECT_TRUE(c.out.image == expected) << k.type;
        std::vector<std::string> damage;
        if (k.why)
            damage.push_back(std::to_string(at) + "+512: Warning: cylinder 1 head 1 sector 5 is marked "
                                                  "damaged in the image (" + k.why + ").");
        EXPECT_EQ(damage_lines(c), damage) << k.type;
    }
}

// Sector sizes from 128 to 8192 bytes, and a track of mixed sizes between
// others: each track takes what its sectors hold.
TEST(Imd, SectorSizesAndSingleSidedDisks)
{
    for (int code = 0; code <= 6; ++code) {
        const PcGeometry g{3, 1, 2, code};
        const Bytes volume = sample_volume(g, std::uint32_t(code + 20));
        Converted c = convert(make_imd(imd_tracks_of(volume, g)));
        ASSERT_EQ(c.error, Failure::none) << code;
        EXPECT_TRUE(c.out.image == volume) << code;
    }
}

// A track that is not recorded is laid out like the one before it,
// zero-filled, with a warning; duplicates of a track or a sector: the
// first (undamaged) one holds.
TEST(Imd, MissingAndDuplicateTracksAndSectors)
{
    const PcGeometry g{4, 2, 9, 2};
    const Bytes volume = sample_volume(g, 5);
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, g);
    tracks.erase(tracks.begin() + 3);  // cylinder 1 head 1
    ImdTrack copy = tracks[0];
    for (ImdSector& s : copy.sectors) s.data.assign(512, 0x77);
    tracks.push_back(copy);  // a later record of cylinder 0 head 0
    // Sector 2 of cylinder 2 head 0 twice: first with an error, then good.
    ImdTrack& t = tracks[3];
    ASSERT_EQ(t.cylinder, 2);
    ImdSector bad = t.sectors[1];
    bad.type = 5;
    bad.data.assign(512, 0x55);
    t.sectors.insert(t.sectors.begin(), bad);
    Converted c = convert(make_imd(tracks));
    ASSERT_EQ(c.error, Failure::none);
    Bytes expected = volume;
    const std::size_t gap = sector_at(g, 1, 1, 1);
    std::fill(expected.begin() + std::ptrdiff_t(gap), expected.begin() + std::ptrdiff_t(gap + g.track_bytes()), 0);
    EXPECT_TRUE(c.out.image == expected);
    EXPECT_EQ(damage_lines(c), std::vector<std::string>{std::to_string(gap) +
                                                   "+4608: Warning: cylinder 1 head 1 is missing from the image."});
}

// The recorded tracks set the volume's extent: cylinders up to the last
// one recorded, a second head only when one is recorded.
TEST(Imd, VolumeEndsWithTheLastRecordedTrack)
{
    const PcGeometry g{5, 2, 9, 2};
    const Bytes volume = sample_volume(g, 6);
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, g);
    std::vector<ImdTrack> heads0;
    for (const ImdTrack& t : tracks)
        if (t.head == 0 && t.cylinder < 3) heads0.push_back(t);
    Converted c = convert(make_imd(heads0));
    ASSERT_EQ(c.error, Failure::none);
    Bytes expected;
    for (int cyl = 0; cyl < 3; ++cyl)
        expected.insert(expected.end(), volume.begin() + std::ptrdiff_t(sector_at(g, cyl, 0, 1)),
                        volume.begin() + std::ptrdiff_t(sector_at(g, cyl, 0, 1) + g.track_bytes()));
    EXPECT_TRUE(c.out.image == expected);
}

// A file cut anywhere is refused, except right after a track's last
// record: then the volume is the tracks before the cut.
TEST(Imd, CutAtEveryByte)
{
    const PcGeometry g{2, 2, 3, 1};
    const Bytes volume = sample_volume(g, 7);
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, g);
    tracks[1].cylinder_map = tracks[1].head_map = true;
    tracks[2].sectors[0].type = 0;
    const Bytes imd = make_imd(tracks);
    std::vector<std::size_t> ends;  // where each track's records end
    for (std::size_t n = 1; n <= tracks.size(); ++n)
        ends.push_back(make_imd(std::vector<ImdTrack>(tracks.begin(), tracks.begin() + std::ptrdiff_t(n))).size());
    for (std::size_t cut = 0; cut < imd.size(); ++cut) {
        Converted c = convert(Bytes(imd.begin(), imd.begin() + std::ptrdiff_t(cut)));
        const auto end = std::find(ends.begin(), ends.end(), cut);
        if (end == ends.end()) {
            EXPECT_EQ(failure_text(c.error), bad_format) << cut;
        } else {
            ASSERT_EQ(c.error, Failure::none) << cut;
            // Head 1 once recorded makes the last cylinder whole.
            const std::size_t recorded = std::size_t(end - ends.begin()) + 1;
            const std::size_t laid_out = recorded == 1 ? 1 : (recorded + 1) / 2 * 2;
            EXPECT_EQ(c.out.image.size(), laid_out * g.track_bytes()) << cut;
        }
    }
}

TEST(Imd, BadFiles)
{
    const PcGeometry g{2, 2, 4, 2};
    const Bytes volume = sample_volume(g, 8);
    const std::vector<ImdTrack> good = imd_tracks_of(volume, g);
    const Bytes good_file = make_imd(good);
    const std::size_t first_track = std::size_t(std::find(good_file.begin(), good_file.end(), 0x1A) - good_file.begin()) + 1;

    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto change) {
        std::vector<ImdTrack> t = good;
        change(t);
        cases.push_back({what, make_imd(t)});
    };
    auto patched = [&](const char* what, std::size_t offset, std::uint8_t value) {
        Bytes f = good_file;
        f[offset] = value;
        cases.push_back({what, f});
    };
    with("size code 7", [](std::vector<ImdTrack>& t) { t[1].size_code = 7; });
    with("record type 9", [](std::vector<ImdTrack>& t) { t[2].sectors[1].type = 9; });
    with("mode 6", [](std::vector<ImdTrack>& t) { t[0].mode = 6; });
    with("head 2", [](std::vector<ImdTrack>& t) { t[3].head = 2; });
    with("sector count beyond the file", [](std::vector<ImdTrack>& t) {
        t.back().sectors.resize(2);
        t.back().sectors.resize(3);  // a third sector without data
        t.back().sectors[2].type = 1;
    });
    const std::size_t last_track = make_imd({good.begin(), good.begin() + 3}).size();
    patched("sector count 255 in the last track", last_track + 3, 255);
    patched("size code 255", last_track + 4, 255);
    patched("no end of comment", first_track - 1, ' ');
    cases.push_back({"signature only", Bytes{'I', 'M', 'D', ' '}});
    cases.push_back({"header without tracks", Bytes(good_file.begin(), good_file.begin() + std::ptrdiff_t(first_track))});
    cases.push_back({"empty", Bytes{}});
    // A few KiB that claim 255 cylinders of 255 compressed 8 KiB sectors.
    {
        std::vector<ImdTrack> t;
        for (int cyl = 0; cyl < 255; ++cyl) {
            ImdTrack k;
            k.cylinder = std::uint8_t(cyl);
            k.size_code = 6;
            for (int s = 0; s < 255; ++s) k.sectors.push_back({std::uint8_t(s), 2, Bytes{1}, 0, 0});
            t.push_back(k);
        }
        cases.push_back({"a volume beyond any floppy", make_imd(t)});
    }
    for (const Case& k : cases) {
        Converted c = convert(k.file);
        EXPECT_EQ(c.error == Failure::none ? "" : failure_text(c.error), bad_format) << k.what;
    }
}

} // namespace
