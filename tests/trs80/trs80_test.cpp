// TRS-80 Model I and III disks: the TRSDOS-family lister, the JV3 and DMK
// sources and the layout in process, and pelfry end to end on JV1, JV3, DMK
// and ImageDisk images of TRSDOS 2.3, TRSDOS 1.3, LDOS and NEWDOS/80-shaped
// disks holding the sample story and inform6 stories, fragmented.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/filesystems/file_runs.h"
#include "extract/filesystems/story_file.h"
#include "extract/filesystems/trsdos.h"
#include "extract/sources/converters.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/trs80_writer.h"

namespace {

struct DiskCase {
    const char* label;
    TrsDos dos;
    TrsGeometry geometry;
    int dir_cylinder;
    const char* fs_name;  // as the transcript names it
};

const DiskCase disks[] = {
    {"TRSDOS 2.3, 35 tracks", TrsDos::trsdos23, {35, 1, 10, 0}, 17, "TRSDOS"},
    {"TRSDOS 2.3, 40 tracks", TrsDos::trsdos23, {40, 1, 10, 0}, 17, "TRSDOS"},
    {"NEWDOS/80, 80 tracks, two sides", TrsDos::newdos80, {80, 2, 10, 0}, 40, "NEWDOS/80"},
    {"NEWDOS/80, 35 tracks", TrsDos::newdos80, {35, 1, 10, 0}, 17, "NEWDOS/80"},
    {"LDOS, double density", TrsDos::ldos, {40, 1, 18, 0}, 20, "LDOS"},
    {"LDOS, two sides", TrsDos::ldos, {40, 2, 18, 0}, 20, "LDOS"},
    {"TRSDOS 1.3", TrsDos::trsdos13, {40, 1, 18, 1}, 17, "TRSDOS"},
};

TrsDiskShape spec_of(const DiskCase& c, std::uint32_t seed = 7)
{
    TrsDiskShape s;
    s.dos = c.dos;
    s.geometry = c.geometry;
    s.dir_cylinder = c.dir_cylinder;
    s.seed = seed;
    return s;
}

std::vector<TrsFile> files_with(const Bytes& story)
{
    return {{"BOOT/SYS", pseudo_random_bytes(3000, 3)}, {"README/TXT", pseudo_random_bytes(700, 4)},
            {"STORY/DAT", story}};
}

Bytes sample_story(std::size_t length = 20000)
{
    StoryOptions o;
    o.length = length;
    return make_story(o);
}

Bytes file_bytes(const Bytes& image, const DiskFile& f)
{
    Bytes out(static_cast<std::size_t>(f.length));
    out.resize(read_file_bytes(image.data(), image.size(), f, 0, out.data(), out.size()));
    return out;
}

const DiskFile* named(const std::vector<DiskFile>& files, const std::string& name)
{
    for (const DiskFile& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

Bytes converted(ImageConverter convert, const Bytes& container, std::vector<ImageDamage>* damage = nullptr)
{
    ConvertOutput out;
    EXPECT_EQ(convert(container.data(), container.size(), out), Failure::none);
    if (damage != nullptr) *damage = out.damage;
    return out.image;
}

} // namespace

TEST(Trsdos, ListsEveryFileThroughItsExtents)
{
    const Bytes story = sample_story(22000);
    for (const DiskCase& c : disks) {
        SCOPED_TRACE(c.label);
        const Bytes disk = make_trs_disk(spec_of(c), files_with(story));
        std::vector<DiskFile> files;
        TrsdosVolume v;
        ASSERT_EQ(list_trs80_disk(disk.data(), disk.size(), files, &v), Failure::none);
        EXPECT_EQ(v.dir_cylinder, c.dir_cylinder);
        EXPECT_EQ(v.family == TrsdosFamily::ldos, c.dos == TrsDos::ldos);
        EXPECT_EQ(v.family == TrsdosFamily::newdos80, c.dos == TrsDos::newdos80);
        EXPECT_EQ(v.model3_13, c.dos == TrsDos::trsdos13);
        ASSERT_EQ(files.size(), 3u);
        const DiskFile* f = named(files, "STORY/DAT");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->truncated);
        EXPECT_GT(f->runs.size(), 4u);  // scattered: more extents than one entry holds
        EXPECT_EQ(file_bytes(disk, *f), story);
        const DiskFile* readme = named(files, "README/TXT");
        ASSERT_NE(readme, nullptr);
        EXPECT_EQ(file_bytes(disk, *readme), pseudo_random_bytes(700, 4));
    }
}

TEST(Trsdos, OnlyItsFamilysListerReadsADisk)
{
    for (const DiskCase& c : disks) {
        SCOPED_TRACE(c.label);
        const Bytes disk = make_trs_disk(spec_of(c), files_with(sample_story()));
        std::vector<DiskFile> a, b, n;
        const bool trsdos = list_trsdos(disk.data(), disk.size(), a) == Failure::none;
        const bool ldos = list_ldos(disk.data(), disk.size(), b) == Failure::none;
        const bool newdos = list_newdos80(disk.data(), disk.size(), n) == Failure::none;
        EXPECT_EQ(trsdos, std::string(c.fs_name) == "TRSDOS");
        EXPECT_EQ(ldos, std::string(c.fs_name) == "LDOS");
        EXPECT_EQ(newdos, std::string(c.fs_name) == "NEWDOS/80");
    }
}

TEST(Trsdos, DamagedDirectoriesEndTheFileOrTheListing)
{
    const DiskCase& c = disks[0];
    const TrsDiskShape disk_shape = spec_of(c);
    const Bytes story = sample_story(22000);
    const Bytes good = make_trs_disk(disk_shape, files_with(story));
    const std::size_t hit = trs_dir_sector_offset(disk_shape, 1);
    // The story is the third file: slot 2 (code 2); its extension entry the
    // next slot (code 3).
    const std::size_t story_entry = trs_dir_sector_offset(disk_shape, 2 + 2);
    struct Damage {
        const char* label;
        void (*apply)(Bytes&, std::size_t entry, std::size_t hit);
        bool listed;     // the directory still reads
        bool truncated;  // and the story file is cut short
    };
    const Damage cases[] = {
        {"an extension entry that links to itself",
         [](Bytes& d, std::size_t e, std::size_t) {
             const std::size_t x = e - 2 * 256 + 3 * 256;  // code 3: sector 3 of the directory
             (void)x;
             // The primary entry's link names the primary entry itself.
             d[e + 30] = 0xFE;
             d[e + 31] = 2;
         },
         true, true},
        {"an extent past the last cylinder",
         [](Bytes& d, std::size_t e, std::size_t) { d[e + 22] = 200; }, true, true},
        {"an extent of a granule past the cylinder's",
         [](Bytes& d, std::size_t e, std::size_t) { d[e + 23] = 0xE0; }, true, true},
        {"a granule taken twice",
         [](Bytes& d, std::size_t e, std::size_t) { d[e + 24] = d[e + 22]; d[e + 25] = d[e + 23]; }, true, true},
        {"a HIT slot whose entry is free",
         [](Bytes& d, std::size_t, std::size_t h) { d[h + 9] = 0x55; }, true, false},
        {"a boot sector naming no cylinder of the disk",
         [](Bytes& d, std::size_t, std::size_t) { d[2] = 90; }, false, false},
    };
    for (const Damage& k : cases) {
        SCOPED_TRACE(k.label);
        Bytes disk = good;
        k.apply(disk, story_entry, hit);
        std::vector<DiskFile> files;
        const bool listed = list_trs80_disk(disk.data(), disk.size(), files, nullptr) == Failure::none;
        if (std::string(k.label) == "a HIT slot whose entry is free") {
            // Code 9 would be directory sector 11's first entry: beyond this
            // disk's 8 directory sectors, so it is passed over.
            EXPECT_TRUE(listed);
            continue;
        }
        EXPECT_EQ(listed, k.listed);
        if (!listed) continue;
        const DiskFile* f = named(files, "STORY/DAT");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->truncated, k.truncated);
        EXPECT_LT(run_bytes(*f), static_cast<std::int64_t>(story.size()));
    }
    // A HIT slot inside the directory whose entry is not in use: the
    // directory does not read.
    Bytes disk = good;
    disk[hit + 0x21] = 0x42;  // code 0x21: the second entry of the second directory sector
    std::vector<DiskFile> files;
    EXPECT_NE(list_trs80_disk(disk.data(), disk.size(), files, nullptr), Failure::none);
}

// The GAT's version byte names the family; the values the systems write.
TEST(Trsdos, TheGatsVersionByteNamesTheFamily)
{
    const DiskCase& c = disks[0];
    const TrsDiskShape disk_shape = spec_of(c);
    const Bytes good = make_trs_disk(disk_shape, files_with(sample_story()));
    const std::size_t gat = trs_dir_sector_offset(disk_shape, 0);
    struct Version {
        std::uint8_t byte;
        TrsdosFamily family;
    };
    const Version versions[] = {
        {0x21, TrsdosFamily::trsdos},   {0x00, TrsdosFamily::trsdos},   {0x34, TrsdosFamily::trsdos},
        {0x51, TrsdosFamily::ldos},     {0x63, TrsdosFamily::ldos},     {0x80, TrsdosFamily::newdos80},
        {0x82, TrsdosFamily::newdos80}, {0xFF, TrsdosFamily::trsdos},
    };
    for (const Version& k : versions) {
        SCOPED_TRACE(int(k.byte));
        Bytes disk = good;
        disk[gat + 0xCB] = k.byte;
        std::vector<DiskFile> files;
        TrsdosVolume v;
        ASSERT_EQ(list_trs80_disk(disk.data(), disk.size(), files, &v), Failure::none);
        EXPECT_EQ(v.family, k.family);
    }
}

// A TRSDOS 1.3 disk laid out byte by byte as the documents of the Model
// III's directory give it, not by the test-side writer: boot sector FE and
// the directory cylinder, the GAT and HIT as the directory's first two
// sectors, a 48-byte entry with the name at 5, the EOF offset at 3, the
// ending record number at 20, and extents from 22 whose low five bits are
// the count of granules itself.
TEST(Trsdos, Model3EntryIsReadAsItsDocumentsLayItOut)
{
    constexpr std::size_t track = 18 * 256, granule = 3 * 256;
    auto base = [&](int dir_cylinder) {
        Bytes disk(40 * track, 0xE5);
        disk[0] = 0xFE;
        disk[1] = static_cast<std::uint8_t>(dir_cylinder);
        std::uint8_t* gat = disk.data() + std::size_t(dir_cylinder) * track;
        std::memset(gat, 0, 256);
        std::uint8_t* hit = gat + 256;
        std::memset(hit, 0, 256);
        for (int k = 2; k < 18; ++k) {
            std::memset(gat + k * 256, 0, 256);
            std::memcpy(gat + k * 256 + 240, "(c) 1980 Tandy  ", 16);
        }
        std::uint8_t* e = gat + 2 * 256 + 48;  // the second slot
        hit[1] = trs_name_hash("STORY/DAT");
        const std::uint8_t entry[48] = {0x10, 1, 86, 0x34, 0, 'S', 'T', 'O', 'R', 'Y', ' ', ' ', ' ', 'D', 'A', 'T',
                                        0xEF, 0x5C, 0xEF, 0x5C, 7, 0,
                                        3, 0x02,   // cylinder 3, granules 0 and 1
                                        7, 0x41,   // cylinder 7, granule 2
                                        0xFF, 0xFF};
        std::memcpy(e, entry, 28);
        std::memset(e + 28, 0xFF, 20);
        return disk;
    };
    struct Case {
        const char* label;
        int dir_cylinder;
        void (*apply)(Bytes&, std::uint8_t* entry, std::uint8_t* hit);
        bool listed;
        bool truncated;
        std::int64_t second_run;  // bytes from cylinder 7
    };
    const Case cases[] = {
        {"as formatted", 17, [](Bytes&, std::uint8_t*, std::uint8_t*) {}, true, false, 308},
        {"the directory where the boot sector says", 20, [](Bytes&, std::uint8_t*, std::uint8_t*) {}, true, false,
         308},
        {"an extent of no granules ends the file", 17,
         [](Bytes&, std::uint8_t* e, std::uint8_t*) { e[25] = 0x40; }, true, true, 0},
        {"an entry in use that the HIT does not name is left over", 17,
         [](Bytes&, std::uint8_t* e, std::uint8_t*) {
             std::memcpy(e + 48, e, 48);
             std::memcpy(e + 48 + 5, "OLD     DAT", 11);
         },
         true, false, 308},
        {"a HIT slot whose entry is free", 17, [](Bytes&, std::uint8_t*, std::uint8_t* h) { h[4] = 0x33; }, false,
         false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        Bytes disk = base(k.dir_cylinder);
        std::uint8_t* dir = disk.data() + std::size_t(k.dir_cylinder) * track;
        k.apply(disk, dir + 2 * 256 + 48, dir + 256);
        std::vector<DiskFile> files;
        TrsdosVolume v;
        const bool listed = list_trs80_disk(disk.data(), disk.size(), files, &v) == Failure::none;
        ASSERT_EQ(listed, k.listed);
        if (!listed) continue;
        EXPECT_TRUE(v.model3_13);
        EXPECT_EQ(v.dir_cylinder, k.dir_cylinder);
        ASSERT_EQ(files.size(), 1u);
        const DiskFile& f = files[0];
        EXPECT_EQ(f.name, "STORY/DAT");
        EXPECT_EQ(f.length, 7 * 256 + 0x34);
        EXPECT_EQ(f.truncated, k.truncated);
        ASSERT_GE(f.runs.size(), 1u);
        EXPECT_EQ(f.runs[0].offset, static_cast<std::int64_t>(3 * track));
        EXPECT_EQ(f.runs[0].length, static_cast<std::int32_t>(2 * granule));
        const std::int64_t second = f.runs.size() > 1 ? f.runs[1].length : 0;
        EXPECT_EQ(second, k.second_run);
        if (f.runs.size() > 1) {
            EXPECT_EQ(f.runs[1].offset, static_cast<std::int64_t>(7 * track + 2 * granule));
        }
    }
}

TEST(Trs80Sources, Jv3AndDmkGiveTheBareImage)
{
    for (const DiskCase& c : disks) {
        SCOPED_TRACE(c.label);
        const TrsDiskShape disk_shape = spec_of(c);
        const Bytes disk = make_trs_disk(disk_shape, files_with(sample_story()));
        const Bytes jv3 = make_jv3(disk, c.geometry, c.dir_cylinder);
        EXPECT_TRUE(is_jv3_head(jv3.data(), 264));
        EXPECT_EQ(converted(convert_jv3, jv3), disk);
        for (bool single_byte : {false, true}) {
            const Bytes dmk = make_dmk(disk, c.geometry, c.dir_cylinder, single_byte);
            EXPECT_TRUE(is_dmk_head(dmk.data(), 264));
            EXPECT_FALSE(is_jv3_head(dmk.data(), 264));
            EXPECT_EQ(converted(convert_dmk, dmk), disk);
        }
        EXPECT_FALSE(is_dmk_head(jv3.data(), 264));
    }
}

TEST(Trs80Sources, DamagedSectorsAreDamageStretches)
{
    const DiskCase& c = disks[4];  // double density
    const Bytes disk = make_trs_disk(spec_of(c), files_with(sample_story()));
    const std::vector<TrsSectorFlag> bad = {{5, 0, 7, true}};
    const std::size_t at = (5 * 18 + 7) * 256;
    std::vector<ImageDamage> damage;
    converted(convert_jv3, make_jv3(disk, c.geometry, c.dir_cylinder, bad), &damage);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].offset, static_cast<std::int64_t>(at));
    EXPECT_EQ(damage[0].warning, "Warning: cylinder 5 head 0 sector 7 is marked damaged in the image (CRC error).");
    converted(convert_dmk, make_dmk(disk, c.geometry, c.dir_cylinder, false, bad), &damage);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].offset, static_cast<std::int64_t>(at));
    EXPECT_EQ(damage[0].warning,
              "Warning: cylinder 5 head 0 sector 7 is marked damaged in the image (data CRC error).");
}

TEST(Trs80Sources, ImpossibleContainersAreRefused)
{
    const DiskCase& c = disks[0];
    const Bytes disk = make_trs_disk(spec_of(c), files_with(sample_story()));
    const Bytes jv3 = make_jv3(disk, c.geometry, c.dir_cylinder);
    const Bytes dmk = make_dmk(disk, c.geometry, c.dir_cylinder);
    struct Case {
        const char* label;
        ImageConverter convert;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Bytes b = jv3;
        b[3 * 5] = 200;  // a track no disk has
        cases.push_back({"JV3 header on track 200", convert_jv3, b});
    }
    {
        Bytes b(jv3.begin(), jv3.end() - 100);  // the last sector's data cut
        cases.push_back({"JV3 data past the file's end", convert_jv3, b});
    }
    cases.push_back({"JV3 shorter than its table", convert_jv3, Bytes(jv3.begin(), jv3.begin() + 4000)});
    {
        Bytes b = dmk;
        const std::size_t t = dmk_track_offset(dmk, 3, 0);
        b[t + 4] = 0xFF;  // the third ID pointer: 0x3FFF, past the track
        b[t + 5] = 0x3F;
        cases.push_back({"DMK ID pointer outside its track", convert_dmk, b});
    }
    {
        Bytes b = dmk;
        const std::size_t t = dmk_track_offset(dmk, 3, 0);
        b[t + 0] = 0x10;  // inside the pointer table itself
        b[t + 1] = 0x00;
        cases.push_back({"DMK ID pointer into the table", convert_dmk, b});
    }
    cases.push_back({"DMK shorter than its tracks", convert_dmk, Bytes(dmk.begin(), dmk.end() - 1)});
    {
        Bytes b = dmk;
        b[12] = 0x78; b[13] = 0x56; b[14] = 0x34; b[15] = 0x12;
        cases.push_back({"DMK naming a real drive", convert_dmk, b});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ConvertOutput out;
        EXPECT_EQ(k.convert(k.bytes.data(), k.bytes.size(), out), Failure::bad_format);
    }
}

// ------------------------------------------------------------ end to end --

namespace {

std::string transcript(const std::string& converting, const std::string& fs, const Bytes& story)
{
    return converting + input_line("TRS-80 disk image.") + "Reading the story from the file \"STORY/DAT\" of the " +
           fs + " file system.\n" + story_lines_of(story, static_cast<std::int64_t>(story.size())) +
           verdict_lines("good");
}

void expect_story(const ScratchDir& dir, const std::string& name, const Bytes& image, const std::string& converting,
                  const std::string& fs, const Bytes& story)
{
    write_file(dir.file(name), image);
    const RunResult r = run_pelfry({dir.file(name), dir.file("out.z")});
    EXPECT_EQ(r.out, transcript(converting, fs, story));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

} // namespace

TEST(Trs80EndToEnd, EveryContainerOfEveryDisk)
{
    ScratchDir dir;
    const Bytes story = sample_story(30000);
    for (const DiskCase& c : disks) {
        SCOPED_TRACE(c.label);
        const Bytes disk = make_trs_disk(spec_of(c), files_with(story));
        const bool jv1 = c.geometry.sectors == 10;
        if (jv1) {
            expect_story(dir, "game.dsk", disk, "", c.fs_name, story);
            expect_story(dir, "game.jv1", disk, "", c.fs_name, story);
        }
        expect_story(dir, "game.jv3", make_jv3(disk, c.geometry, c.dir_cylinder),
                     converting_line("JV3 image", "a TRS-80 sector image"), c.fs_name, story);
        expect_story(dir, "game.dsk", make_jv3(disk, c.geometry, c.dir_cylinder),
                     converting_line("JV3 image", "a TRS-80 sector image"), c.fs_name, story);
        expect_story(dir, "game.dmk", make_dmk(disk, c.geometry, c.dir_cylinder),
                     converting_line("DMK image", "a TRS-80 sector image"), c.fs_name, story);
        expect_story(dir, "game.imd", make_trs_imd(disk, c.geometry),
                     converting_line("ImageDisk image", "a raw disk image"), c.fs_name, story);
    }
}

TEST(Trs80EndToEnd, InformStoriesOfVersions3To8)
{
    ScratchDir dir;
    for (int version : {3, 5, 8}) {
        SCOPED_TRACE(version);
        const std::string path = compile_long_story(dir, "v" + std::to_string(version), version, 60000);
        if (path.empty()) GTEST_SKIP() << inform_missing_message();
        const Bytes story = load_story_file(path);
        for (const DiskCase& c : {disks[2], disks[5]}) {
            SCOPED_TRACE(c.label);
            const Bytes disk = make_trs_disk(spec_of(c, static_cast<std::uint32_t>(version)), files_with(story));
            expect_story(dir, "game.dmk", make_dmk(disk, c.geometry, c.dir_cylinder),
                         converting_line("DMK image", "a TRS-80 sector image"), c.fs_name, story);
        }
    }
}

TEST(Trs80EndToEnd, ADamagedSectorOfTheStoryWarns)
{
    ScratchDir dir;
    const DiskCase& c = disks[4];
    const Bytes story = sample_story(20000);
    const TrsDiskShape disk_shape = spec_of(c);
    const Bytes disk = make_trs_disk(disk_shape, files_with(story));
    std::vector<DiskFile> files;
    ASSERT_EQ(list_trs80_disk(disk.data(), disk.size(), files, nullptr), Failure::none);
    const DiskFile* f = named(files, "STORY/DAT");
    ASSERT_NE(f, nullptr);
    // The sector holding the story's byte 3000.
    std::int64_t at = 0, left = 3000;
    for (const FileRun& r : f->runs) {
        if (left < r.length) { at = r.offset + left; break; }
        left -= r.length;
    }
    const int sector = static_cast<int>(at / 256);
    const int cylinder = sector / 18, id = sector % 18;
    write_file(dir.file("game.dmk"), make_dmk(disk, c.geometry, c.dir_cylinder, false, {{cylinder, 0, id, true}}));
    const RunResult r = run_pelfry({dir.file("game.dmk"), dir.file("out.z")});
    EXPECT_EQ(r.out, transcript(converting_line("DMK image", "a TRS-80 sector image"), "LDOS", story));
    EXPECT_EQ(r.err, "Warning: cylinder " + std::to_string(cylinder) + " head 0 sector " + std::to_string(id) +
                         " is marked damaged in the image (data CRC error).\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Trs80EndToEnd, AStoryOutsideTheFileSystemIsFoundByTheSearch)
{
    // A booter's game: the story in a row of sectors from cylinder 1, the
    // directory holding only the system.
    ScratchDir dir;
    const DiskCase& c = disks[1];
    Bytes story = sample_story(12000);
    Bytes disk = make_trs_disk(spec_of(c), {{"BOOT/SYS", pseudo_random_bytes(900, 5)}});
    std::memcpy(disk.data() + 2560, story.data(), story.size());
    write_file(dir.file("game.dsk"), disk);
    const RunResult r = run_pelfry({dir.file("game.dsk"), dir.file("out.z")});
    EXPECT_EQ(r.out, input_line("TRS-80 disk image.") + story_lines_of(story, 12000) + verdict_lines("good"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out.z")), story);
}

// A JV1 .dsk whose first bytes are no TRSDOS boot sector's (another
// system's, a game's own) is told by its directory, on the sizes no other
// row of .dsk takes; every other image stays the kind it was.
TEST(Trs80EndToEnd, AJv1WhoseBootSectorIsAnothersIsToldByItsDirectory)
{
    ScratchDir dir;
    const Bytes story = sample_story(20000);
    struct Case {
        const char* label;
        TrsGeometry geometry;
        std::uint8_t first[2];
        bool directory;
        const char* type;  // as the input line names it
    };
    const Case cases[] = {
        {"DOSPLUS's first bytes", {35, 1, 10, 0}, {0xF3, 0xFE}, true, "TRS-80 disk image."},
        {"a boot sector of some LDOS disks", {35, 1, 10, 0}, {0x76, 0xFE}, true, "TRS-80 disk image."},
        {"two sides, a game's own boot code", {35, 2, 10, 0}, {0xC3, 0x00}, true, "TRS-80 disk image."},
        {"no directory: still a file of no known kind", {35, 1, 10, 0}, {0xF3, 0xFE}, false,
         "an unknown file format."},
        {"a CP/M disk's size stays CP/M's", {40, 1, 10, 0}, {0xF3, 0xFE}, true, "CP/M disk image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TrsDiskShape disk_shape;
        disk_shape.geometry = c.geometry;
        disk_shape.seed = 11;
        Bytes disk = make_trs_disk(disk_shape, files_with(story));
        disk[0] = c.first[0];
        disk[1] = c.first[1];
        if (!c.directory) std::memset(disk.data() + trs_dir_sector_offset(disk_shape, 1), 0, 256);
        write_file(dir.file("game.dsk"), disk);
        const RunResult r = run_pelfry({dir.file("game.dsk"), dir.file("out.z")});
        if (std::string(c.type) == "TRS-80 disk image.") {
            EXPECT_EQ(r.out, transcript("", "TRSDOS", story));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(read_file(dir.file("out.z")), story);
        } else {
            EXPECT_EQ(r.out.rfind(input_line(c.type), 0), 0u) << r.out;
        }
    }
}

TEST(Trs80EndToEnd, APcImageDiskIsStillThePcs)
{
    // A 256-byte-sector ImageDisk with no TRSDOS directory keeps its row.
    ScratchDir dir;
    const TrsGeometry g{40, 1, 10, 0};
    Bytes blank(g.image_bytes(), 0xE5);
    write_file(dir.file("pc.imd"), make_trs_imd(blank, g));
    const RunResult r = run_pelfry({dir.file("pc.imd"), dir.file("out.z")});
    EXPECT_NE(r.out.find("Input type is IBM bootable disk."), std::string::npos) << r.out;
}
