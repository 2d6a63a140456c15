// End-to-end tests of the generic extraction and of the story output that
// every reader shares: release and size lines, known releases, checksum.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

const std::string generic_kind = "an unknown file format.";
const std::string generic_line = input_line(generic_kind);

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Where the header is found, and which story comes out: a whole successful
// run each time.
TEST(Generic, StoriesFoundAndWritten)
{
    const Bytes at_zero = make_story({.release = 88, .serial = "870101", .length = 9320});
    const Bytes behind = make_story({.version = 5, .length = 20000});
    const Bytes first = make_story({.release = 1, .length = 2000, .seed = 5});
    const Bytes second = make_story({.release = 2, .length = 2000, .seed = 6});
    Bytes header_only = make_story({.length = 64});
    set_word(header_only, 0x1C, 0);
    struct Case {
        const char* what;
        const char* name;
        Bytes file;
        int release;
        std::string serial;
        std::int64_t size;
        Bytes story;  // what the output file holds
    };
    const Case cases[] = {
        {"header at offset 0 with padding behind", "story.dat", concat(at_zero, Bytes(1000, 0)), 88,
         "870101", 9320, at_zero},
        {"header found behind other data", "disk.img",
         concat(concat(pseudo_random_bytes(70001, 3), behind), pseudo_random_bytes(500, 4)), 1,
         "261222", 20000, behind},
        {"of two equal headers the later wins", "two.bin",
         concat(concat(Bytes(10, 0xFF), first), second), 2, "261222", 2000, second},
        {"a header-only story of known length", "h.z3", header_only, 1, "261222", 64, header_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        write_file(dir.file(c.name), c.file);
        RunResult r = run_pelfry({c.name, "out"}, dir.path());
        EXPECT_EQ(r.out, success_transcript(generic_kind, c.release, c.serial, c.size));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out")), c.story);
    }
}

TEST(Generic, NameWithoutDotTriesOnlyOffsetZeroAndTheVersionCap)
{
    ScratchDir dir;
    Bytes story = make_story({.length = 3000});
    // Behind other data, a name without a dot finds nothing: only offset 0.
    write_file(dir.file("hidden"), concat(Bytes(100, 0xFF), story));
    RunResult r = run_pelfry({"hidden", "out"}, dir.path());
    EXPECT_EQ(r.out, generic_line);
    EXPECT_EQ(r.err, error_line("Could not find story header"));
    EXPECT_EQ(r.status, 1);

    // A story without a length: the size is not measured, so the cap of
    // version 3 (131072) is assumed and more than the file holds is asked.
    Bytes early = make_story({.release = 99, .length = 3000, .header_length = false});
    write_file(dir.file("early"), concat(early, Bytes(200000 - early.size(), 0)));
    r = run_pelfry({"early", "out"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(generic_kind, 99, "261222", 131072, "unknown"));
    Bytes out = read_file(dir.file("out"));
    EXPECT_EQ(out.size(), 131072u);
}

TEST(Generic, ChecksumVerdicts)
{
    ScratchDir dir;
    Bytes bad = make_story({.length = 1000});
    bad[500] ^= 0x01;
    write_file(dir.file("bad.z3"), bad);
    RunResult r = run_pelfry({"bad.z3", "out"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(generic_kind, 1, "261222", 1000, "bad"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out")), bad);

    // No length and no known release: as much as the file holds.
    Bytes v5 = make_story({.version = 5, .length = 100000, .header_length = false});
    write_file(dir.file("early.z5"), v5);
    r = run_pelfry({"early.z5", "out5"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(generic_kind, 1, "261222", 100000, "unknown"));
    EXPECT_EQ(read_file(dir.file("out5")), v5);
}

TEST(Generic, SerialBytesThatAreNotPrintableShowAsSpaces)
{
    ScratchDir dir;
    Bytes story = make_story({.length = 1000});
    story[0x12 + 1] = 0;
    story[0x12 + 4] = 0x80;
    fix_checksum(story);
    write_file(dir.file("s.z3"), story);
    RunResult r = run_pelfry({"s.z3", "out"}, dir.path());
    EXPECT_EQ(r.out.substr(generic_line.size(), 36), release_line(1, "2 12 2"));
}

// Early stories without a length: the built-in table of known releases.
TEST(Generic, KnownReleases)
{
    struct Case {
        int version, release;
        std::string serial;
        std::size_t file_size;
        bool assumed;            // the size line says it is unclear
        bool row_checksum_zero;  // the row's checksum is 0
    };
    const Case cases[] = {
        // Release 18, serial 820517: row 5, 82422 bytes.
        {3, 18, "820517", 82422, false, false},
        // Version 1, release 15: rows 2 and 7 match by release, row 7 wins.
        {1, 15, "ABCDEF", 78566, false, false},
        // Version 1, release 18: rows 4, 5, 10 and 21; row 21 wins (checksum 0).
        {1, 18, "", 111052, false, true},
        // Row 14 knows the release but not the length.
        {3, 12, "821025", 5000, true, true},
        // Release 67 with serial "0" and zero bytes: row 27.
        {2, 67, "0", 107096, false, true},
        // Release 67 with six digits starting with 0 matches nothing.
        {2, 67, "012345", 6000, true, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes s = make_story({.version = c.version,
                              .release = c.release,
                              .serial = c.serial,
                              .length = c.file_size,
                              .header_length = false,
                              .correct_checksum = false,
                              .checksum = 0x4242});
        write_file(dir.file("early.dat"), s);
        RunResult r = run_pelfry({"early.dat", "out"}, dir.path());
        SCOPED_TRACE(c.release);
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t at = r.out.find("Story file size");
        ASSERT_NE(at, std::string::npos);
        const std::string size = size_line(static_cast<std::int64_t>(c.file_size), c.assumed);
        EXPECT_EQ(r.out.substr(at, size.size()), size);
        EXPECT_EQ(read_file(dir.file("out")).size(), c.file_size);
        // The header's own checksum word is ignored for a matched row: the
        // row's checksum (not the sum of random bytes) is expected.
        EXPECT_NE(r.out.find(checksum_line(c.assumed ? "unknown" : "bad")),
                  std::string::npos);
    }
}

TEST(Generic, KnownLengthBeyondTheFileIsBadFormat)
{
    ScratchDir dir;
    // Row 10: release 18, serial 820311, 111342 bytes; the file holds 100000.
    Bytes s = make_story({.release = 18, .serial = "820311", .length = 100000,
                          .header_length = false});
    write_file(dir.file("cut.dat"), s);
    RunResult r = run_pelfry({"cut.dat", "out"}, dir.path());
    EXPECT_EQ(r.out, generic_line + release_line(18, "820311"));
    EXPECT_EQ(r.err, error_line("Disk image has bad format"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("out")), Bytes{});
}

TEST(Generic, FullDiskIsNotReportedAsSuccess)
{
    ScratchDir dir;
    write_file(dir.file("story.z3"), make_story({.length = 3000}));
    RunResult r = run_pelfry({"story.z3", "/dev/full"}, dir.path());
    EXPECT_EQ(r.err, error_lines("Cannot write output file", {{"/dev/full", "No space left on device"}}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Operation successful"), std::string::npos);
}

} // namespace

namespace {

// Whole-disk dumps can pass 2 GiB and 4 GiB; their sizes must not wrap.
TEST(Generic, LargeSparseFilesKeepTheirTrueSize)
{
    ScratchDir dir;
    Bytes early = make_story({.release = 99, .length = 3000, .header_length = false});
    write_file(dir.file("dump.img"), early);
    ASSERT_EQ(truncate(dir.file("dump.img").c_str(), (1LL << 31) + 100), 0);
    RunResult r = run_pelfry({"dump.img", "out"}, dir.path());
    EXPECT_EQ(r.out, success_transcript(generic_kind, 99, "261222", 131072, "unknown"));
    EXPECT_EQ(read_file(dir.file("out")).size(), 131072u);

    // 4 GiB plus the size of an Apple II image is no Apple II image.
    write_file(dir.file("big.dsk"), early);
    ASSERT_EQ(truncate(dir.file("big.dsk").c_str(), (1LL << 32) + 143360), 0);
    r = run_pelfry({"big.dsk", "out"}, dir.path());
    EXPECT_EQ(r.out.substr(0, generic_line.size()), generic_line);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
