// CP/M directories of disks written by cpmtools (mkfs.cpm, cpmcp, cpmrm
// with its published disk definitions), the story fragmented by files
// written and deleted before it, and damaged directories.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/filesystems/apple_mac_cpm.h"
#include "support/cpm_order.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "filesystems/listed.h"

namespace {

// cpmtools has no definition for the DEC Rainbow: this one is written from
// the Rainbow's published CP/M format.
const char* rainbow_diskdef = "diskdef rainbow\n  seclen 512\n  tracks 80\n  sectrk 10\n  blocksize 2048\n"
                              "  maxdir 128\n  skew 2\n  boottrk 2\n  os 2.2\nend\n";

struct Format {
    const char* cpmtools;  // its diskdef name
    const char* ours;      // the definition it should be read with
    std::size_t size;      // the whole disk's bytes
    int outout = 0;        // cylinders a side when side 0 comes before side 1
};
const Format formats[] = {
    {"cpcsys", "Amstrad CPC system", 184320},   {"cpcdata", "Amstrad CPC data", 184320},
    {"kpii", "Kaypro II", 204800},              {"osborne1", "Osborne 1 double density", 204800},
    {"osb1sssd", "Osborne 1 single density", 102400}, {"rainbow", "DEC Rainbow", 409600},
    {"ibm-3740", "IBM 3740 8-inch", 256256},    {"epsqx10", "Epson QX-10", 409600},
    {"pcw", "Amstrad PCW 180K", 184320},        {"cf2dd", "Amstrad PCW 720K", 737280},
    {"trsg", "TRS-80 Model 4 system", 184320},  {"trsh", "TRS-80 Model 4 data", 204800},
    {"trso", "TRS-80 Model 4 extended", 204800}, {"trsp", "TRS-80 Model 4 extended", 409600},
    {"trss", "TRS-80 Model 4 super data", 245760},
    {"trsi", "TRS-80 Model 4 system", 368640, 40}, {"trsj", "TRS-80 Model 4 data", 409600, 40},
    {"trsk", "TRS-80 Model 4 system", 368640},  {"trsl", "TRS-80 Model 4 data", 409600},
    {"trsm", "TRS-80 Model 4 system", 737280},  {"trsn", "TRS-80 Model 4 data", 819200},
    {"trsq", "TRS-80 Model 4 extended", 409600}, {"trsr", "TRS-80 Model 4 extended", 819200},
    {"trst", "TRS-80 Model 4 super data", 491520, 40}, {"trsu", "TRS-80 Model 4 super data", 491520},
    {"trsv", "TRS-80 Model 4 super data", 983040},
};

const CpmDiskDef* def_named(const char* name)
{
    for (int i = 0; i < cpm_disk_def_count; ++i)
        if (std::strcmp(cpm_disk_defs[i].name, name) == 0) return &cpm_disk_defs[i];
    return nullptr;
}

// The row of a format: its name, size and side order (names repeat).
const CpmDiskDef* def_of(const Format& f)
{
    for (const CpmDiskDef* d : cpm_defs_for(f.size, 0, 0))
        if (std::strcmp(d->name, f.ours) == 0 && d->outout_cylinders == f.outout) return d;
    return nullptr;
}

// Whether two rows read a disk alike (the Rainbow's and the Model 4's
// two-sided extended system disk's are the same definition).
bool same_reading(const CpmDiskDef& a, const CpmDiskDef& b)
{
    return a.tracks == b.tracks && a.sectors == b.sectors && a.sector_size == b.sector_size && a.skew == b.skew &&
           a.reserved_tracks == b.reserved_tracks && a.block_size == b.block_size &&
           a.dir_entries == b.dir_entries && a.outout_cylinders == b.outout_cylinders;
}

struct Cpmtools {
    ScratchDir dir;
    Cpmtools()
    {
        // cpmtools takes no comment or trailing blank on a diskdef's name
        // line, as its TRS-80 Model 4 definitions have: they are cut.
        std::string cleaned = cleaned_diskdefs(read_file("/etc/cpmtools/diskdefs"));
        write_text(dir.file(".libdskrc"), fix_model4_geometries(cleaned));
        write_text(dir.file("diskdefs"), cleaned + "\n" + rainbow_diskdef);
    }
    bool run(const std::string& tool, const std::vector<std::string>& args)
    {
        // libdsk reads its formats from $HOME/.libdskrc.
        std::vector<std::string> with_home{"HOME=" + dir.path(), find_tool(tool)};
        with_home.insert(with_home.end(), args.begin(), args.end());
        const RunResult r = run_program(find_tool("env"), with_home, dir.path());
        if (r.status != 0) ADD_FAILURE() << tool << ": " << r.err;
        return r.status == 0;
    }
    // A disk of the format with the story fragmented among other files;
    // padded to its whole size as a formatted disk (cpmtools writes only
    // what it uses).
    Bytes disk(const Format& f, const Bytes& story)
    {
        const std::string img = dir.file(std::string(f.cpmtools) + ".img");
        write_file(dir.file("filler"), Bytes(3000, 'f'));
        write_file(dir.file("story"), story);
        if (!run("mkfs.cpm", {"-f", f.cpmtools, img})) return {};
        for (int i = 1; i <= 6; ++i)
            if (!run("cpmcp", {"-f", f.cpmtools, img, "filler", "0:f" + std::to_string(i)})) return {};
        for (int i : {2, 4})
            if (!run("cpmrm", {"-f", f.cpmtools, img, "0:f" + std::to_string(i)})) return {};
        if (!run("cpmcp", {"-f", f.cpmtools, img, "story", "0:story.dat"})) return {};
        if (!run("cpmcp", {"-f", f.cpmtools, img, "story", "3:zork.z3"})) return {};
        Bytes d = read_file(img);
        const CpmDiskDef* def = def_of(f);
        if (def == nullptr) {
            ADD_FAILURE() << "no row " << f.ours << " of " << f.size << " bytes";
            return {};
        }
        d.resize(f.size, 0xE5);
        if (f.outout != 0)
            d = outout_as_cylinders(d, std::size_t(f.outout), std::size_t(def->sectors * def->sector_size));
        return d;
    }
};

TEST(Cpm, StoryComesBackFromCpmtoolsDisks)
{
    if (find_tool("mkfs.cpm").empty()) GTEST_SKIP() << "cpmtools is not installed";
    ScratchDir sd;
    std::vector<Bytes> stories{story_of(3, 30000)};
    const std::string path = compile_long_story(sd, "tide", 3, 24000);
    if (!path.empty()) stories.push_back(load_story_file(path));
    for (const Format& f : formats) {
        SCOPED_TRACE(f.cpmtools);
        for (const Bytes& story : stories) {
            Cpmtools tools;
            const Bytes disk = tools.disk(f, story);
            ASSERT_FALSE(disk.empty());
            std::vector<DiskFile> files;
            const CpmDiskDef* chosen = nullptr;
            ASSERT_EQ(list_cpm_by_size(disk.data(), disk.size(), files, &chosen), Failure::none);
            ASSERT_NE(chosen, nullptr);
            const CpmDiskDef* want = def_of(f);
            ASSERT_NE(want, nullptr);
            EXPECT_TRUE(same_reading(*chosen, *want)) << chosen->name;
            if (chosen != want) {
                // Another row of the same values, before it in the table.
                EXPECT_LT(chosen, want) << chosen->name;
            }
            Listed l;
            l.files = files;
            ASSERT_EQ(l.files.size(), 6u);  // F1 F3 F5 F6 STORY.DAT ZORK.Z3
            EXPECT_EQ(l.find("F2"), nullptr);
            const DiskFile* s = l.find("STORY.DAT");
            EXPECT_TRUE(holds_story(disk, s, story));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->length, std::int64_t((story.size() + 127) / 128 * 128));
            EXPECT_GT(s->runs.size(), 1u);
            EXPECT_TRUE(holds_story(disk, l.find("ZORK.Z3"), story));
        }
    }
}

TEST(Cpm, DefinitionsByGeometry)
{
    auto names = [](std::size_t size) {
        std::vector<std::string> out;
        for (const CpmDiskDef* d : cpm_defs_for(size, 0, 0)) out.push_back(d->name);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(184320), (Names{"Amstrad CPC system", "Amstrad CPC data", "Amstrad PCW 180K",
                                    "TRS-80 Model 4 system"}));
    EXPECT_EQ(names(204800), (Names{"Kaypro II", "Osborne 1 double density", "TRS-80 Model 4 data",
                                    "TRS-80 Model 4 extended"}));
    EXPECT_EQ(names(256256), (Names{"IBM 3740 8-inch"}));
    EXPECT_EQ(names(409600), (Names{"DEC Rainbow", "Epson QX-10", "TRS-80 Model 4 extended", "TRS-80 Model 4 data",
                                    "TRS-80 Model 4 data"}));
    EXPECT_EQ(names(737280), (Names{"Amstrad PCW 720K", "TRS-80 Model 4 system"}));
    EXPECT_EQ(names(368640), (Names{"TRS-80 Model 4 system", "TRS-80 Model 4 system"}));
    EXPECT_EQ(names(491520), (Names{"TRS-80 Model 4 super data", "TRS-80 Model 4 super data"}));
    EXPECT_EQ(names(819200), (Names{"TRS-80 Model 4 data", "TRS-80 Model 4 extended"}));
    EXPECT_EQ(names(983040), (Names{"TRS-80 Model 4 super data"}));
    ASSERT_EQ(cpm_defs_for(256256, 128, 26).size(), 1u);
    EXPECT_EQ(cpm_defs_for(256256, 512, 0).size(), 0u);
    ASSERT_EQ(cpm_defs_for(204800, 1024, 5).size(), 1u);  // a container that knows its sectors
    EXPECT_STREQ(cpm_defs_for(204800, 1024, 5)[0]->name, "Osborne 1 double density");
    EXPECT_TRUE(cpm_defs_for(12345, 0, 0).empty());
}

TEST(Cpm, DamagedDirectoriesEndCleanly)
{
    if (find_tool("mkfs.cpm").empty()) GTEST_SKIP() << "cpmtools is not installed";
    Cpmtools tools;
    const Bytes story = story_of(3, 30000);
    const Bytes good = tools.disk(formats[2], story);  // Kaypro II: directory at 5120, 8-bit blocks
    ASSERT_FALSE(good.empty());
    const CpmDiskDef& def = *def_named("Kaypro II");
    // The story's entries, by extent number (one extent an entry here).
    std::vector<std::size_t> story_entries(2, 0);
    for (std::size_t e = 0; e < 64; ++e) {
        const std::size_t at = 5120 + e * 32;
        if (std::memcmp(&good[at + 1], "STORY   DAT", 11) == 0 && good[at] == 0 && good[at + 12] < 2)
            story_entries[good[at + 12]] = at;
    }
    ASSERT_NE(story_entries[0], 0u);
    ASSERT_NE(story_entries[1], 0u);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
        bool error;      // else the story is listed
        bool truncated;
    };
    const Case cases[] = {
        {"block number past the disk", story_entries[0] + 16, 0xF0, true, false},
        {"record count past an extent", story_entries[0] + 15, 0x81, true, false},
        {"user number of no CP/M", story_entries[0], 0x40, true, false},
        {"first extent deleted", story_entries[0], 0xE5, false, true},
        {"hole in the block list", story_entries[0] + 17, 0x00, false, true},
        // The last extent gone, the file is shorter, and whole as far as
        // the directory can tell.
        {"last extent deleted", story_entries[1], 0xE5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk = good;
        disk[c.at] = c.value;
        Listed l;
        l.error = list_cpm_with(disk.data(), disk.size(), def, l.files);
        ASSERT_EQ(l.error != Failure::none, c.error);
        if (c.error) continue;
        const DiskFile* s = l.find("STORY.DAT");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->truncated, c.truncated);
        EXPECT_LE(copy_runs(disk, *s).size(), std::size_t(s->length));
    }
    std::vector<DiskFile> none;
    EXPECT_NE(list_cpm(good.data(), good.size() - 1, none), Failure::none);
}

} // namespace
