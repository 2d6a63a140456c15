// pelfry on ImageDisk and Teledisk files of an IBM PC boot disk: the demo
// story at volume byte 24576, from files that libdsk's dsktrans writes and
// from the test-side writers (compressed Teledisk included), the warning
// of a damaged sector under the story, and refused files.
#include <gtest/gtest.h>

#include "support/imd_writer.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/td0_writer.h"
#include "support/transcript.h"

namespace {

constexpr std::size_t story_offset = 24576;
const std::string ibm_kind = "IBM bootable disk.";
const std::string imd_line = converting_line("ImageDisk image", "a raw disk image");
const std::string td0_line = converting_line("Teledisk image", "a raw disk image");

Bytes demo_story() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

// A boot disk: boot code and interpreter in front (noise, and the 0xF6 of
// a freshly formatted disk behind the story).
Bytes boot_volume(const PcGeometry& g, const Bytes& story)
{
    Bytes v(g.volume_bytes(), 0xF6);
    const Bytes code = pseudo_random_bytes(story_offset, 41);
    std::copy(code.begin(), code.end(), v.begin());
    std::copy(story.begin(), story.end(), v.begin() + std::ptrdiff_t(story_offset));
    return v;
}

struct Format {
    const char* name;  // libdsk's
    PcGeometry geometry;
};
const Format formats[] = {{"ibm360", pc_360k}, {"ibm1440", pc_1440k}};

Td0Options options_for(const PcGeometry& g, bool advanced)
{
    Td0Options o;
    o.advanced = advanced;
    if (g.sectors >= 15) {
        o.data_rate = 2;
        o.drive_type = 4;
    }
    return o;
}

void expect_story(const ScratchDir& dir, const std::string& file, const std::string& converting,
                  const Bytes& story, const std::string& what)
{
    std::remove(dir.file("story.z3").c_str());
    RunResult r = run_pelfry({file, "story.z3"}, dir.path());
    EXPECT_EQ(r.out, converting + success_transcript(ibm_kind, 3, "261222", std::int64_t(story.size())))
        << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_TRUE(read_file(dir.file("story.z3")) == story) << what;
}

TEST(PcImageEndToEnd, DemoStoryFromTheWritersFiles)
{
    const Bytes story = demo_story();
    ScratchDir dir;
    for (const Format& f : formats) {
        const Bytes volume = boot_volume(f.geometry, story);
        write_file(dir.file("game.imd"), make_imd(imd_tracks_of(volume, f.geometry)));
        expect_story(dir, "game.imd", imd_line, story, std::string(f.name) + " imd");
        for (int encoding : {0, 1, 2, td0_as_teledisk})
            for (bool advanced : {false, true}) {
                write_file(dir.file("game.td0"),
                           make_td0(td0_tracks_of(volume, f.geometry, encoding), options_for(f.geometry, advanced)));
                expect_story(dir, "game.td0", td0_line, story,
                             std::string(f.name) + " td0 encoding " + std::to_string(encoding) +
                                 (advanced ? " compressed" : ""));
            }
    }
}

TEST(PcImageEndToEnd, DemoStoryFromDsktransFiles)
{
    const std::string tool = find_tool("dsktrans");
    if (tool.empty()) GTEST_SKIP() << "dsktrans (libdsk-utils) is not installed";
    const Bytes story = demo_story();
    ScratchDir dir;
    for (const Format& f : formats) {
        write_file(dir.file("boot.img"), boot_volume(f.geometry, story));
        for (const auto& [type, file, line] : {std::tuple{"imd", "game.imd", imd_line}, {"tele", "game.td0", td0_line}}) {
            std::remove(dir.file(file).c_str());
            ASSERT_EQ(run_program(tool, {"-itype", "raw", "-format", f.name, dir.file("boot.img"), "-otype", type,
                                         dir.file(file)})
                          .status,
                      0);
            expect_story(dir, file, line, story, std::string(f.name) + " " + type);
        }
    }
}

// A sector under the story read with an error: its warning comes once,
// while the story is copied; a damaged sector elsewhere says nothing.
TEST(PcImageEndToEnd, DamagedSectorUnderTheStory)
{
    const Bytes story = demo_story();
    const PcGeometry g = pc_360k;
    const Bytes volume = boot_volume(g, story);
    ScratchDir dir;
    // Byte 24576 is cylinder 2 head 1 sector 4 (the track starts at 23040).
    std::vector<ImdTrack> tracks = imd_tracks_of(volume, g);
    tracks[5].sectors[3].type = 5;
    tracks[10].sectors[0].type = 0;  // far from the story
    write_file(dir.file("game.imd"), make_imd(tracks));
    RunResult r = run_pelfry({"game.imd", "story.z3"}, dir.path());
    EXPECT_EQ(r.out, imd_line + success_transcript(ibm_kind, 3, "261222", std::int64_t(story.size())));
    EXPECT_EQ(r.err, "Warning: cylinder 2 head 1 sector 4 is marked damaged in the image (data error).\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir.file("story.z3")) == story);

    // A Teledisk sector without data under the story: zero-filled, so the
    // header is gone.
    std::vector<Td0Track> t = td0_tracks_of(volume, g, 2);
    t[5].sectors[3].flags = 0x20;
    t[5].sectors[3].data.clear();
    write_file(dir.file("game.td0"), make_td0(t, options_for(g, true)));
    r = run_pelfry({"game.td0", "story.z3"}, dir.path());
    EXPECT_EQ(r.out, td0_line + input_line(ibm_kind));
    EXPECT_EQ(r.err, error_line("Could not find story header"));
    EXPECT_EQ(r.status, 1);
}

TEST(PcImageEndToEnd, RefusedFiles)
{
    const Bytes story = demo_story();
    const Bytes volume = boot_volume(pc_360k, story);
    ScratchDir dir;
    const Bytes imd = make_imd(imd_tracks_of(volume, pc_360k));
    const Bytes td0 = make_td0(td0_tracks_of(volume, pc_360k, 0), options_for(pc_360k, true));
    const std::pair<std::string, Bytes> cases[] = {
        {"cut.imd", Bytes(imd.begin(), imd.end() - 100)},
        {"cut.td0", Bytes(td0.begin(), td0.end() - 100)},
        {"header.td0", Bytes(td0.begin(), td0.begin() + 12)},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(dir.file(name), bytes);
        RunResult r = run_pelfry({name, "story.z3"}, dir.path());
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, error_line("Disk image has bad format")) << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_FALSE(file_exists(dir.file("story.z3"))) << name;
    }
    // A volume shorter than the 38 blocks the reader takes.
    const PcGeometry small{4, 2, 9, 2};
    write_file(dir.file("small.imd"), make_imd(imd_tracks_of(boot_volume(small, story), small)));
    RunResult r = run_pelfry({"small.imd", "story.z3"}, dir.path());
    EXPECT_EQ(r.out, imd_line + input_line(ibm_kind));
    EXPECT_EQ(r.err, error_line("ReadFile(...) failed, stopping") + "\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
