// The G64 converter and the test-side writer against the tools that write
// and read G64 files: cc1541 -g and floptool (mame-tools) write them from a
// D64 image, floptool reads them back.  A fault that our writer and our
// converter shared would show here.
#include <gtest/gtest.h>

#include "extract/sources/converters.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/g64_writer.h"
#include "support/run.h"

namespace {

const char* const cc1541_missing = "cc1541 not installed (package cc1541): skipped";
const char* const floptool_missing = "floptool not installed (package mame-tools): skipped";

// A formatted disk: filler everywhere, a BAM with the disk's name and ID.
Bytes formatted_d64(std::uint32_t seed)
{
    D64Disk disk = new_d64(seed, "PEER TEST", std::string("PT\xA0" "2A"));
    return d64_finish(disk);
}

Bytes converted(const Bytes& g64)
{
    ConvertOutput out;
    const Failure error = convert_g64(g64.data(), g64.size(), out);
    EXPECT_EQ(error, Failure::none);
    EXPECT_TRUE(out.damage.empty());
    return out.image;
}

TEST(G64Peers, Cc1541WritesWhatWeRead)
{
    const std::string cc1541 = find_tool("cc1541");
    if (cc1541.empty()) GTEST_SKIP() << cc1541_missing;
    for (std::uint32_t seed : {1u, 2u}) {
        ScratchDir dir;
        write_file(dir.file("disk.d64"), formatted_d64(seed));
        RunResult r = run_program(cc1541, {"-q", "-g", "disk.g64", "disk.d64"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // cc1541 may rewrite the D64 it was given; the G64 is of that one.
        EXPECT_EQ(converted(read_file(dir.file("disk.g64"))), read_file(dir.file("disk.d64")));
    }
}

TEST(G64Peers, FloptoolWritesWhatWeRead)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << floptool_missing;
    ScratchDir dir;
    const Bytes d64 = formatted_d64(3);
    write_file(dir.file("disk.d64"), d64);
    RunResult r = run_program(floptool, {"flopconvert", "d64", "g64", "disk.d64", "disk.g64"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(converted(read_file(dir.file("disk.g64"))), d64);
}

// Our writer's files, read by floptool: the standard layout, and the same
// tracks starting at odd bit positions so that floptool too has to find
// blocks that are not byte-aligned, with the first SYNC or the first data
// block cut by the end of the track.  (floptool never returns from a track
// whose header block is cut by the end; the converter's own tests cover
// that case.)
TEST(G64Peers, FloptoolReadsWhatWeWrite)
{
    const std::string floptool = find_tool("floptool");
    if (floptool.empty()) GTEST_SKIP() << floptool_missing;
    const Bytes d64 = formatted_d64(4);
    for (bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated" : "standard");
        ScratchDir dir;
        std::vector<Bytes> entries = g64_entries_of(d64);
        if (rotated)
            for (std::size_t e = 0; e < 70; e += 2)
                entries[e] = rotate_track_bits(entries[e], e % 4 == 0 ? 13 : 300 + e % 7);
        const Bytes g64 = make_g64(entries);
        write_file(dir.file("disk.g64"), g64);
        RunResult r =
            run_program(floptool, {"flopconvert", "g64", "d64", "disk.g64", "back.d64"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(dir.file("back.d64")), d64);
        EXPECT_EQ(converted(g64), d64);
    }
}

} // namespace
