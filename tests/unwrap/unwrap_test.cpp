// Zipped and gzipped disk images: pelfry unwraps them and then reads the
// image exactly as it reads the bare file, after one line per image taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/adf_writer.h"
#include "support/apple2_writer.h"
#include "support/d64_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

// A version 3 story on a C64 disk, laid out for the interpreter release that
// "ETURN]" on track 2 names (17 sectors a track from track 5).
Bytes c64_disk(const Bytes& story)
{
    D64Disk d64 = new_d64(7);
    d64_put_signature(d64, 3, {0x45, 0x54, 0x55, 0x52, 0x4E, 0x5D});
    d64_lay_story(d64, one_disk_story_places({5, true, false, 17}), story);
    return d64_finish(d64);
}

Bytes demo_story()
{
    StoryOptions o;
    o.length = 20000;
    return make_story(o);
}

// pelfry on the bare image, for the transcript the wrapped one must repeat.
RunResult bare_run(const ScratchDir& dir, const std::string& name, const Bytes& image)
{
    write_file(dir.file(name), image);
    return run_pelfry({dir.file(name), dir.file("bare.z3")});
}

TEST(Unwrap, ZipOfOneImageReadsAsTheBareImage)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    const Bytes disk = c64_disk(story);
    const RunResult bare = bare_run(dir, "c64.d64", disk);
    ASSERT_EQ(bare.status, 0) << bare.err;

    for (int method : {0, 8}) {
        FixtureArchive zip;
        zip.members = {fixture_member("README.TXT", Bytes(300, 'r'), static_cast<std::uint16_t>(method)),
                       fixture_member("docs/", Bytes(), 0),
                       fixture_member("game/Zork.d64", disk, static_cast<std::uint16_t>(method))};
        write_file(dir.file("game.zip"), build_zip(zip));
        const RunResult r = run_pelfry({dir.file("game.zip"), dir.file("out.z3")});
        EXPECT_EQ(r.out, taking_line("game/Zork.d64", dir.file("game.zip")) + bare.out) << method;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("out.z3")), story);
    }
    EXPECT_FALSE(file_exists(dir.file("ziperr.txt")));
    EXPECT_FALSE(file_exists("ziperr.txt"));
}

// Side 1 must come first and be the sector image: natural order puts
// "Side 2" before "Side 10", where plain byte order would not.
TEST(Unwrap, MembersAreTakenInNaturalNameOrder)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    const Bytes side1 = dsk_image(story, 48, order_dos);
    const Bytes side2 = nib_image(Bytes(512, 0xE5));
    write_file(dir.file("s1.dsk"), side1);
    write_file(dir.file("s2.nib"), side2);
    const RunResult bare = run_pelfry({dir.file("s1.dsk"), dir.file("s2.nib"), dir.file("bare.z3")});
    ASSERT_EQ(bare.status, 0) << bare.err;

    FixtureArchive zip;
    zip.members = {fixture_member("Side 10.nib", side2, 8), fixture_member("Side 2.dsk", side1, 8)};
    write_file(dir.file("two.zip"), build_zip(zip));
    const RunResult r = run_pelfry({dir.file("two.zip"), dir.file("out.z3")});
    EXPECT_EQ(r.out, taking_line("Side 2.dsk", dir.file("two.zip")) +
                         taking_line("Side 10.nib", dir.file("two.zip")) + bare.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.z3")), read_file(dir.file("bare.z3")));

    // The same two sides from two archives, in command-line order.
    FixtureArchive a, b;
    a.members = {fixture_member("disk.dsk", side1, 8)};
    b.members = {fixture_member("disk.nib", side2, 0)};
    write_file(dir.file("a.zip"), build_zip(a));
    write_file(dir.file("b.zip"), build_zip(b));
    const RunResult two = run_pelfry({dir.file("a.zip"), dir.file("b.zip"), dir.file("out2.z3")});
    EXPECT_EQ(two.out, taking_line("disk.dsk", dir.file("a.zip")) + taking_line("disk.nib", dir.file("b.zip")) + bare.out);
    EXPECT_EQ(two.status, 0) << two.err;
}

TEST(Unwrap, ZipWithoutAnImageHasItsLargestMemberReadInOnePiece)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    Bytes behind(3000 + story.size(), 'x');
    std::copy(story.begin(), story.end(), behind.begin() + 3000);
    const RunResult bare = bare_run(dir, "story.dat", behind);
    ASSERT_EQ(bare.status, 0) << bare.err;

    FixtureArchive zip;
    zip.members = {fixture_member("small.bin", Bytes(100, 1), 8), fixture_member("story.dat", behind, 8),
                   fixture_member("notes.txt", Bytes(90000, 'n'), 8)};
    write_file(dir.file("s.zip"), build_zip(zip));
    const RunResult r = run_pelfry({dir.file("s.zip"), dir.file("out.z3")});
    EXPECT_EQ(r.out, taking_line("story.dat", dir.file("s.zip")) + bare.out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("out.z3")), story);
}

TEST(Unwrap, GzipStreamsByTheNameWithoutTheirSuffix)
{
    ScratchDir dir;
    const std::string gzip = find_tool("gzip");
    if (gzip.empty()) GTEST_SKIP() << "gzip not installed: skipped";
    const Bytes story = demo_story();
    const RunResult bare = bare_run(dir, "c64.d64", c64_disk(story));
    ASSERT_EQ(bare.status, 0) << bare.err;

    ASSERT_TRUE(run_tool(gzip, {"-9", "-k", "c64.d64"}, dir.path()));
    const RunResult r = run_pelfry({dir.file("c64.d64.gz"), dir.file("out.z3")});
    EXPECT_EQ(r.out, taking_line("c64.d64", dir.file("c64.d64.gz")) + bare.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z3")), story);

    // An .adz is a gzipped Amiga .adf.
    const RunResult adf = bare_run(dir, "amiga.adf",
                                   make_adf({AdfFile{"Story.Data", story, ofs_block_for_offset(482328)}}));
    ASSERT_EQ(adf.status, 0) << adf.err;
    ASSERT_TRUE(run_shell(gzip + " -c amiga.adf > Amiga.ADZ", dir.path()));
    const RunResult adz = run_pelfry({dir.file("Amiga.ADZ"), dir.file("adz.z3")});
    EXPECT_EQ(adz.out, taking_line("Amiga.adf", dir.file("Amiga.ADZ")) + adf.out);
    EXPECT_EQ(adz.status, 0) << adz.err;
    EXPECT_EQ(read_file(dir.file("adz.z3")), story);
}

// Every damaged wrapper ends the run with status 1, a message naming what
// went wrong, no success line and nothing beside the output file.
TEST(Unwrap, DamagedWrappersEndTheRun)
{
    ScratchDir dir;
    const Bytes disk = c64_disk(demo_story());
    struct Case {
        const char* what;
        std::string file;
        Bytes bytes;
        std::string error;
    };
    std::vector<Case> cases;

    FixtureArchive zip;
    zip.members = {fixture_member("c64.d64", disk, 8)};
    Bytes sound = build_zip(zip);
    cases.push_back({"cut short", "cut.zip", Bytes(sound.begin(), sound.begin() + 4000),
                     error_line("Cannot read zip archive")});

    FixtureArchive crc = zip;
    crc.members[0].crc32 = 0x12345678;
    cases.push_back({"wrong CRC", "crc.zip", build_zip(crc), ""});

    FixtureArchive claims = zip;
    claims.members[0].uncompressed_size = 0xFFFFFF00u;
    cases.push_back({"member claims far more than its data", "claims.zip", build_zip(claims), ""});

    FixtureArchive method = zip;
    method.members[0].method = 12;
    cases.push_back({"bzip2 member", "bzip2.zip", build_zip(method), ""});

    FixtureArchive empty;
    empty.members = {fixture_member("readme.txt", Bytes(10, 'r'), 0)};
    cases.push_back({"nothing but documents", "docs.zip", build_zip(empty),
                     error_line("The zip archive holds no disk image")});

    const std::string gzip = find_tool("gzip");
    if (!gzip.empty()) {
        write_file(dir.file("whole.d64"), disk);
        ASSERT_TRUE(run_tool(gzip, {"-9", "whole.d64"}, dir.path()));
        Bytes gz = read_file(dir.file("whole.d64.gz"));
        cases.push_back({"gzip cut short", "cut.d64.gz", Bytes(gz.begin(), gz.end() - 100), ""});
        Bytes bad_crc = gz;
        bad_crc[bad_crc.size() - 6] ^= 0xFF;
        cases.push_back({"gzip CRC", "crc.d64.gz", bad_crc, ""});
    }

    for (const Case& c : cases) {
        write_file(dir.file(c.file), c.bytes);
        const RunResult r = run_pelfry({dir.file(c.file), dir.file("out.z3")});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out.find("Operation successful."), std::string::npos) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error) << c.what;
        }
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(dir.file(c.file)), c.bytes) << c.what;
    }
    EXPECT_FALSE(file_exists(dir.file("ziperr.txt")));
}

TEST(Unwrap, DamagedMembersSayWhich)
{
    struct Case {
        const char* archive;
        std::optional<std::uint32_t> crc32;        // the central record's, if not the true one
        std::optional<std::uint32_t> uncompressed;  // the stated size, if not the true one
        const char* why;
    };
    const Case cases[] = {
        {"crc.zip", 1, std::nullopt, "its data is damaged"},
        {"big.zip", std::nullopt, 0xFFFFFF00u, "it is too large"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        FixtureArchive zip;
        zip.members = {fixture_member("c64.d64", c64_disk(demo_story()), 8)};
        if (c.crc32) zip.members[0].crc32 = *c.crc32;
        if (c.uncompressed) zip.members[0].uncompressed_size = *c.uncompressed;
        write_file(dir.file(c.archive), build_zip(zip));
        RunResult r = run_pelfry({dir.file(c.archive), dir.file("out.z3")});
        EXPECT_EQ(r.err, error_line("Cannot take \"c64.d64\" from " + dir.file(c.archive) + ": " + c.why));
    }
}

TEST(Unwrap, TooManyImagesAndMixedKindsGetTheUsualMessages)
{
    ScratchDir dir;
    const Bytes disk = c64_disk(demo_story());
    FixtureArchive six;
    for (int i = 1; i <= 6; ++i) six.members.push_back(fixture_member("d" + std::to_string(i) + ".d64", disk, 8));
    write_file(dir.file("six.zip"), build_zip(six));
    RunResult r = run_pelfry({dir.file("six.zip"), dir.file("out.z3")});
    EXPECT_EQ(r.err, error_line("Too many arguments"));
    EXPECT_EQ(r.status, 1);

    FixtureArchive mixed;
    mixed.members = {fixture_member("a.d64", disk, 8), fixture_member("b.dsk", Bytes(143360, 0), 8)};
    write_file(dir.file("mixed.zip"), build_zip(mixed));
    r = run_pelfry({dir.file("mixed.zip"), dir.file("out.z3")});
    EXPECT_EQ(r.err, error_lines("Disk images have different types",
                                 {{"a.d64", "Commodore 64/128 disk image"}, {"b.dsk", "Apple ][ disk image"}}));
    EXPECT_EQ(r.status, 1);
}

// Real archivers write what we unwrap.
TEST(Unwrap, ArchivesOfRealTools)
{
    ScratchDir dir;
    const Bytes story = demo_story();
    const RunResult bare = bare_run(dir, "c64.d64", c64_disk(story));
    ASSERT_EQ(bare.status, 0) << bare.err;
    struct Tool {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Tool> tools = {{"zip", {"-q", "-9", "z.zip", "c64.d64"}},
                                     {"7z", {"a", "-bd", "-tzip", "s.zip", "c64.d64"}}};
    int ran = 0;
    for (const Tool& t : tools) {
        const std::string path = find_tool(t.name);
        if (path.empty()) continue;
        ASSERT_TRUE(run_tool(path, t.args, dir.path())) << t.name;
        const std::string archive = dir.file(t.args[t.args.size() - 2]);
        const RunResult r = run_pelfry({archive, dir.file("out.z3")});
        EXPECT_EQ(r.out, taking_line("c64.d64", archive) + bare.out) << t.name;
        EXPECT_EQ(r.status, 0) << t.name << r.err;
        EXPECT_EQ(read_file(dir.file("out.z3")), story) << t.name;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "neither zip nor 7z installed: skipped";
}

} // namespace
