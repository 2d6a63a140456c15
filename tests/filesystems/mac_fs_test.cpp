// Macintosh HFS (volumes written by hfsutils), MFS (the test-side writer)
// and DiskCopy 4.2 (written by floptool and by the test-side writer).
#include <gtest/gtest.h>

#include "extract/filesystems/apple_mac_cpm.h"
#include "extract/sources/converters.h"
#include "support/converted.h"
#include "support/inform.h"
#include "support/mac_fs_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "filesystems/listed.h"

namespace {

// hfsutils keeps its mounted volume in $HOME/.hcwd: each test has its own.
struct Hfs {
    ScratchDir dir;
    bool run(const std::string& tool, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"HOME=" + dir.path(), find_tool(tool)});
        const RunResult r = run_program("/usr/bin/env", args, dir.path());
        if (r.status != 0) ADD_FAILURE() << tool << ": " << r.err;
        return r.status == 0;
    }
};

// An 800K HFS volume: filled with small files and every other one deleted
// before the story, so that the story's data fork lies in many extents
// (more than the catalogue record's three: the rest in the extents overflow
// file), and a second copy in a folder.
bool make_hfs(Hfs& h, const Bytes& story)
{
    write_file(h.dir.file("disk.img"), Bytes(819200, 0));
    write_file(h.dir.file("small"), Bytes(8000, 's'));
    write_file(h.dir.file("story"), story);
    if (!h.run("hformat", {"-l", "Stories", "disk.img"})) return false;
    if (!h.run("hmount", {"disk.img"})) return false;
    for (int i = 0; i < 90; ++i)
        if (!h.run("hcopy", {"-r", "small", ":s" + std::to_string(i)})) return false;
    for (int i = 0; i < 90; i += 2)
        if (!h.run("hdel", {":s" + std::to_string(i)})) return false;
    return h.run("hcopy", {"-r", "story", ":Story File"}) && h.run("hmkdir", {":Games"}) &&
           h.run("hcopy", {"-r", "story", ":Games:Zork"}) && h.run("humount", {});
}

TEST(Hfs, StoryComesBackFromHfsutilsVolumes)
{
    if (find_tool("hformat").empty()) GTEST_SKIP() << "hfsutils is not installed";
    ScratchDir sd;
    std::vector<Bytes> stories{story_of(3, 100000)};
    const std::string path = compile_long_story(sd, "tide", 5, 130000);
    if (!path.empty()) stories.push_back(load_story_file(path));
    for (const Bytes& story : stories) {
        Hfs h;
        ASSERT_TRUE(make_hfs(h, story));
        const Bytes disk = read_file(h.dir.file("disk.img"));
        const Listed l = list_image(list_hfs, disk);
        ASSERT_EQ(l.error, Failure::none);
        const DiskFile* f = l.find("Story File");
        EXPECT_TRUE(holds_story(disk, f, story));
        ASSERT_NE(f, nullptr);
        EXPECT_GT(f->runs.size(), 3u) << "the story should lie in more than three extents";
        EXPECT_EQ(f->length, std::int64_t(story.size()));
        EXPECT_TRUE(holds_story(disk, l.find("Games/Zork"), story));
        EXPECT_NE(l.find("s1"), nullptr);
        EXPECT_EQ(l.find("s0"), nullptr);
        EXPECT_NE(list_image(list_mfs, disk).error, Failure::none);

        // The same volume through DiskCopy 4.2, as floptool writes it.
        if (find_tool("floptool").empty()) continue;
        const RunResult r = run_program(find_tool("floptool"), {"flopconvert", "apple_gcr", "dc42", h.dir.file("disk.img"),
                                                                h.dir.file("disk.dc42")});
        ASSERT_EQ(r.status, 0) << r.err;
        const Converted c = run_converter(convert_dc42, read_file(h.dir.file("disk.dc42")));
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_TRUE(c.out.warnings.empty());
        EXPECT_EQ(c.out.image, disk);
    }
}

TEST(Hfs, DamagedVolumesEndCleanly)
{
    if (find_tool("hformat").empty()) GTEST_SKIP() << "hfsutils is not installed";
    Hfs h;
    const Bytes story = story_of(3, 100000);
    ASSERT_TRUE(make_hfs(h, story));
    const Bytes good = read_file(h.dir.file("disk.img"));
    const std::size_t mdb = 1024;
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"catalogue's first extent past the volume", mdb + 0x96, {0xFF, 0x00}},
        {"extents file's first extent past the volume", mdb + 0x86, {0xFF, 0x00}},
        {"allocation blocks far past the disk", mdb + 0x1C, {0xFF, 0xFF}},
        {"allocation block size odd", mdb + 0x14, {0x00, 0x00, 0x01, 0x01}},
        {"no signature", mdb, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = good;
        std::copy(c.bytes.begin(), c.bytes.end(), disk.begin() + std::ptrdiff_t(c.at));
        const Listed l = list_image(list_hfs, disk);
        for (const DiskFile& f : l.files) EXPECT_LE(copy_runs(disk, f).size(), std::size_t(f.length));
    }
    // The catalogue's header node: its first leaf far out of the tree, then
    // the first leaf linked to itself.
    auto be = [&](std::size_t at, int n) {
        std::size_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | good[at + std::size_t(i)];
        return v;
    };
    const std::size_t catalogue = be(mdb + 0x1C, 2) * 512 + be(mdb + 0x96, 2) * be(mdb + 0x14, 4);
    ASSERT_EQ(good[catalogue + 8], 1) << "the catalogue's header node";
    const std::size_t first_leaf = be(catalogue + 24, 4);
    {
        Bytes disk = good;
        std::fill_n(disk.begin() + std::ptrdiff_t(catalogue + 24), 4, 0xF0);
        EXPECT_TRUE(list_image(list_hfs, disk).files.empty());
    }
    {
        Bytes disk = good;
        const std::size_t leaf = catalogue + first_leaf * 512;
        for (int i = 0; i < 4; ++i) disk[leaf + std::size_t(i)] = std::uint8_t(first_leaf >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) disk[catalogue + 14 + 22 + std::size_t(i)] = 0xFF;  // and 4 billion nodes
        const Listed l = list_image(list_hfs, disk);  // the leaf read once
        EXPECT_FALSE(l.files.empty());
        for (const DiskFile& f : l.files) copy_runs(disk, f);
    }
    // Every byte of the catalogue's and extents file's nodes set to 0xFF in
    // turn, a node at a time: no crash or hang, runs inside the disk.
    for (std::size_t node = 0; node < 40; ++node) {
        Bytes disk = good;
        const std::size_t start = (std::size_t(good[mdb + 0x1C]) << 8 | good[mdb + 0x1D]) * 512;
        std::fill_n(disk.begin() + std::ptrdiff_t(start + node * 512 + 8), 6, 0xFF);
        const Listed l = list_image(list_hfs, disk);
        for (const DiskFile& f : l.files) copy_runs(disk, f);
    }
}

TEST(Mfs, StoryComesBackFromTheWritersDisk)
{
    const Bytes story = story_of(3, 120000);
    for (bool scatter : {false, true}) {
        const Bytes disk = make_mfs_disk({{"Read Me", Bytes(700, 'r')}, {"Story", story}}, scatter);
        const Listed l = list_image(list_mfs, disk);
        ASSERT_EQ(l.error, Failure::none);
        ASSERT_EQ(l.files.size(), 2u);
        EXPECT_TRUE(holds_story(disk, l.find("Story"), story));
        EXPECT_EQ(l.find("Story")->length, std::int64_t(story.size()));
        EXPECT_EQ(scatter, l.find("Story")->runs.size() > 10u);
        EXPECT_NE(list_image(list_hfs, disk).error, Failure::none);
    }
}

TEST(Mfs, InformStoriesComeBack)
{
    ScratchDir dir;
    for (int version : {3, 5, 8}) {
        const std::string path = compile_long_story(dir, "tide" + std::to_string(version), version, 60000);
        if (path.empty()) GTEST_SKIP() << inform_missing_message();
        const Bytes story = load_story_file(path);
        const Bytes disk = make_mfs_disk({{"Tide", story}}, true, std::uint32_t(version));
        EXPECT_TRUE(holds_story(disk, list_image(list_mfs, disk).find("Tide"), story)) << version;
    }
}

TEST(Mfs, DamagedMapsEndCleanly)
{
    const Bytes story = story_of(3, 120000);
    const Bytes good = make_mfs_disk({{"Story", story}}, true);
    struct Case {
        const char* what;
        void (*apply)(Bytes& d);
    };
    const Case cases[] = {
        {"every block followed by block 2: a loop",
         [](Bytes& d) {
             for (std::size_t i = 0; i + 3 <= 588; i += 3) d[1088 + i] = 0x00, d[1088 + i + 1] = 0x20, d[1088 + i + 2] = 0x02;
         }},
        {"map entries past the volume", [](Bytes& d) { std::fill_n(d.begin() + 1088, 587, 0xFF); }},
        {"first block past the volume", [](Bytes& d) { d[4 * 512 + 22] = 0x7F; }},
        {"directory past the disk", [](Bytes& d) { d[1024 + 0x0E] = 0x7F; }},
        {"allocation blocks past the disk", [](Bytes& d) { d[1024 + 0x1C] = 0x03; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = good;
        c.apply(disk);
        const Listed l = list_image(list_mfs, disk);
        for (const DiskFile& f : l.files) {
            EXPECT_TRUE(f.truncated);
            EXPECT_LE(copy_runs(disk, f).size(), std::size_t(f.length));
        }
    }
}

TEST(DiskCopy, ConvertsAndChecks)
{
    const Bytes mfs = make_mfs_disk({{"Story", story_of(3, 8192)}}, true);
    for (bool tags : {false, true}) {
        const Converted c = run_converter(convert_dc42, make_dc42(mfs, "Stories", tags));
        ASSERT_EQ(c.error, Failure::none);
        EXPECT_EQ(c.out.image, mfs);
        EXPECT_TRUE(c.out.warnings.empty());
    }
    Bytes damaged = make_dc42(mfs, "Stories", true);
    damaged[84 + 5000] ^= 1;
    const Converted c = run_converter(convert_dc42, damaged);
    ASSERT_EQ(c.error, Failure::none);
    ASSERT_EQ(c.out.warnings.size(), 1u);
    EXPECT_EQ(c.out.warnings[0].rfind("Warning: the DiskCopy data checksum is ", 0), 0u) << c.out.warnings[0];

    struct Case {
        const char* what;
        void (*apply)(Bytes& d);
    };
    const Case bad[] = {
        {"data size larger than the file", [](Bytes& d) { d[0x41] = 0x0D; }},
        {"data size of no disk", [](Bytes& d) { d.erase(d.end() - 512, d.end()), d[0x42] = 0x04; }},
        {"tag size larger than the file", [](Bytes& d) { d[0x47] = 0x01; }},
        {"file cut short", [](Bytes& d) { d.pop_back(); }},
        {"file longer", [](Bytes& d) { d.push_back(0); }},
        {"no 0x0100 word", [](Bytes& d) { d[0x52] = 0; }},
        {"name longer than its field", [](Bytes& d) { d[0] = 64; }},
        {"header only", [](Bytes& d) { d.resize(84); }},
        {"less than a header", [](Bytes& d) { d.resize(83); }},
    };
    for (const Case& b : bad) {
        SCOPED_TRACE(b.what);
        Bytes d = make_dc42(mfs, "Stories", true);
        b.apply(d);
        const Converted r = run_converter(convert_dc42, d);
        ASSERT_NE(r.error, Failure::none);
        EXPECT_STREQ(failure_text(r.error), "Disk image has bad format");
    }
}

} // namespace
