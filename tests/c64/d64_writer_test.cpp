// The D64 fixture writer against the 1541's geometry and against cc1541,
// a real tool that writes D64 images: where cc1541 puts a file's sectors
// and its BAM must be where our writer's offsets say.
#include <gtest/gtest.h>

#include <set>

#include "extract/readers/readers.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/run.h"

namespace {

TEST(D64Geometry, ZonesAndSize)
{
    std::size_t sectors = 0;
    for (int t = 1; t <= d64_tracks; ++t) sectors += static_cast<std::size_t>(d64_sectors_on_track(t));
    EXPECT_EQ(sectors, 683u);
    EXPECT_EQ(sectors * d64_sector_bytes, d64_image_bytes);
    EXPECT_EQ(d64_offset({1, 0}), 0u);
    EXPECT_EQ(d64_offset({2, 11}), 8192u);
    EXPECT_EQ(d64_offset({2, 14}), 8960u);
    EXPECT_EQ(d64_offset({18, 0}), 91392u);
    EXPECT_EQ(d64_offset({25, 0}), 125440u);
    EXPECT_EQ(d64_offset({31, 0}), 153088u);
    EXPECT_EQ(d64_offset({35, 16}), d64_image_bytes - 256);
    EXPECT_THROW(d64_offset({18, 19}), std::out_of_range);
    EXPECT_THROW(d64_offset({36, 0}), std::out_of_range);
    // The reader's zone table agrees, down to the tracks that do not exist.
    for (int t = 0; t <= 40; ++t) EXPECT_EQ(c64_sectors_in_track(t), d64_sectors_on_track(t)) << t;
}

// cc1541 stores a file of 168000 bytes as a chain of sectors (two link
// bytes, 254 data bytes) spread over every track but the directory track.
// Following the chain by our offsets gives the file back, and our BAM for
// the same sectors is cc1541's byte for byte.
TEST(D64Geometry, AgreesWithCc1541)
{
    const std::string cc1541 = find_tool("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << "cc1541 not installed (package cc1541): skipped";
    ScratchDir dir;
    const Bytes file = pseudo_random_bytes(168000, 77);
    write_file(dir.file("story.prg"), file);
    RunResult r = run_program(cc1541, {"-q", "-n", "infocom", "-i", "00 2a", "-f", "story", "-w",
                                       "story.prg", "disk.d64"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes image = read_file(dir.file("disk.d64"));
    ASSERT_EQ(image.size(), d64_image_bytes);

    const Bytes bam = d64_sector(image, {18, 0});
    ASSERT_EQ(bam[0], 18);
    ASSERT_EQ(bam[1], 1);
    const Bytes directory = d64_sector(image, {18, 1});
    ASSERT_EQ(directory[2], 0x82);  // a closed PRG file
    EXPECT_EQ(std::string(directory.begin() + 5, directory.begin() + 10), "STORY");

    D64Disk ours = new_d64(1, "INFOCOM", "00 2A");
    Bytes data;
    std::set<int> tracks;
    D64Place p{directory[3], directory[4]};
    for (int guard = 0; guard < 683; ++guard) {
        const Bytes s = d64_sector(image, p);
        d64_mark_used(ours, p);
        tracks.insert(p.track);
        if (s[0] == 0) {  // the last sector: s[1] is the index of its last byte
            data.insert(data.end(), s.begin() + 2, s.begin() + s[1] + 1);
            break;
        }
        data.insert(data.end(), s.begin() + 2, s.end());
        p = {s[0], s[1]};
    }
    EXPECT_EQ(data, file);
    EXPECT_EQ(tracks.size(), 34u);
    EXPECT_EQ(tracks.count(18), 0u);

    const Bytes our_image = d64_finish(ours);
    EXPECT_EQ(our_image.size(), image.size());
    EXPECT_EQ(d64_sector(our_image, {18, 0}), bam);
}

} // namespace
