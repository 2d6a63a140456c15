// pelfry on flux dumps, end to end: the sample story comes out of MFI files
// that floptool makes from the suite's sample images, and of SCP, A2R,
// KryoFlux and HFE files that the test-side writers make from the same
// disks' cells with jitter, drift and three revolutions; each run prints
// what the run on the bare image prints, after one "Converting" line.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "extract/media/convert.h"
#include "extract/flux/pll.h"
#include "extract/machines/machines.h"
#include "extract/sources/flux_disk.h"
#include "extract/sources/mfi.h"
#include "support/apple13_writer.h"
#include "support/atr_writer.h"
#include "support/c64_layouts.h"
#include "support/files.h"
#include "support/flux_writer.h"
#include "support/g64_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/woz_writer.h"

namespace {

// The sample images of every machine, written once by make_samples.
const ScratchDir& samples()
{
    static ScratchDir dir;
    static bool made = [] {
        RunResult r = run_program(MAKE_SAMPLES_BIN, {std::string(SAMPLES_DIR) + "/lantern.z3", dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The PC sample as make_samples builds it: a 360K volume, the story
        // from byte 24576.
        Bytes story = read_file(std::string(SAMPLES_DIR) + "/lantern.z3");
        Bytes volume(368640, 0xF6);
        std::copy(story.begin(), story.end(), volume.begin() + 24576);
        write_file(dir.file("pc.img"), volume);
        // An Atari 1050 enhanced-density disk: 40 tracks of 26 sectors.
        Bytes atr = make_atr(1040);
        put_atr_sectors(atr, 64, story);
        write_file(dir.file("atari-ed.atr"), atr);
        return true;
    }();
    (void)made;
    return dir;
}

Bytes sample(const std::string& name) { return read_file(samples().file(name)); }

// What pelfry prints on the bare image, and the story it writes.
struct Expected {
    std::string out, err;
    int status;
    Bytes story;
};

Expected run_on(const std::string& input)
{
    ScratchDir dir;
    RunResult r = run_pelfry({input, dir.file("story.z3")});
    return {r.out, r.err, r.status, file_exists(dir.file("story.z3")) ? read_file(dir.file("story.z3")) : Bytes{}};
}

// pelfry on `input` must say `converting` and then all that it says on the
// bare sample, and write the same story.
void expect_same_story(const std::string& input, const std::string& bare, const std::string& converting)
{
    const Expected want = run_on(samples().file(bare));
    ASSERT_EQ(want.status, 0) << want.out << want.err;
    const Expected got = run_on(input);
    EXPECT_EQ(got.out, converting + "\n" + want.out) << input;
    EXPECT_EQ(got.err, want.err) << input;
    EXPECT_EQ(got.status, 0) << input;
    EXPECT_EQ(got.story, want.story) << input;
}

// --- the machines' cells -------------------------------------------------

struct DiskCells {
    std::vector<Cells> tracks;         // in track order
    std::vector<TrackPlace> places;
    std::vector<std::uint32_t> cell_ns;
    void add(Cells cells, TrackPlace place, std::uint32_t ns)
    {
        tracks.push_back(std::move(cells));
        places.push_back(place);
        cell_ns.push_back(ns);
    }
};

DiskCells apple_cells()
{
    DiskCells d;
    std::vector<WozTrack> woz = dsk_tracks(sample("apple.dsk"), false);
    for (int t = 0; t < 35; ++t) {
        const WozTrack& w = woz[static_cast<std::size_t>(t)];
        d.add(cells_of_bits(w.bits, w.bit_count), {t, 0, 0}, cell_time::apple_gcr);
    }
    return d;
}

DiskCells c64_cells()
{
    DiskCells d;
    const Bytes d64 = sample("c64.d64");
    for (int t = 1; t <= 35; ++t) {
        Bytes gcr = g64_standard_track(d64, t);
        d.add(cells_of_bits(gcr, gcr.size() * 8), {t - 1, 0, 0}, cell_time::c64_zone_ns(t));
    }
    return d;
}

DiskCells amiga_cells()
{
    DiskCells d;
    const Bytes adf = sample("amiga.adf");
    for (int t = 0; t < 160; ++t) {
        d.add(amiga_track(t, adf.data() + static_cast<std::size_t>(t) * 11 * 512), {t / 2, t % 2, 0}, cell_time::mfm_dd);
    }
    return d;
}

IbmTrackOptions double_density() { return {false, 50, 22, 40, 6250}; }

DiskCells atari_cells()
{
    DiskCells d;
    const Bytes atr = sample("atari.atr");
    const Bytes body(atr.begin() + 16, atr.end());
    IbmTrackOptions fm{true, 16, 11, 17, 3125};
    for (int t = 0; t < 40; ++t) {
        d.add(ibm_track(ibm_sectors(body, static_cast<std::size_t>(t) * 18 * 128, t, 0, 1, 18, 0), fm), {t, 0, 0}, cell_time::fm);
    }
    return d;
}

DiskCells atari_enhanced_cells()
{
    DiskCells d;
    const Bytes atr = sample("atari-ed.atr");
    const Bytes body(atr.begin() + 16, atr.end());
    for (int t = 0; t < 40; ++t)
        d.add(ibm_track(ibm_sectors(body, static_cast<std::size_t>(t) * 26 * 128, t, 0, 1, 26, 0), {false, 30, 22, 20, 6250}),
              {t, 0, 0}, cell_time::mfm_dd);
    return d;
}

DiskCells cpc_cells()
{
    DiskCells d;
    const Bytes dsk = sample("cpc.dsk");
    for (int t = 0; t < 40; ++t) {
        // the sectors in the order of the track information block
        const std::size_t track = 256 + static_cast<std::size_t>(t) * 4864;
        std::vector<IbmSector> sectors;
        for (std::size_t p = 0; p < 9; ++p) {
            IbmSector s;
            s.cylinder = t;
            s.id = dsk[track + 0x18 + p * 8 + 2];
            s.size_code = 2;
            s.data.assign(dsk.begin() + static_cast<std::ptrdiff_t>(track + 256 + p * 512),
                          dsk.begin() + static_cast<std::ptrdiff_t>(track + 256 + (p + 1) * 512));
            sectors.push_back(s);
        }
        d.add(ibm_track(sectors, double_density()), {t, 0, 0}, cell_time::mfm_dd);
    }
    return d;
}

DiskCells pc_cells()
{
    DiskCells d;
    const Bytes volume = sample("pc.img");
    for (int t = 0; t < 80; ++t) {
        d.add(ibm_track(ibm_sectors(volume, static_cast<std::size_t>(t) * 9 * 512, t / 2, t % 2, 1, 9, 2),
                                     double_density()), {t / 2, t % 2, 0}, cell_time::mfm_dd);
    }
    return d;
}

std::vector<FluxTrack> flux_of(const DiskCells& d, FluxOptions options = {})
{
    std::vector<FluxTrack> out;
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        options.cell_ns = d.cell_ns[i];
        options.seed = static_cast<std::uint32_t>(i + 1);
        out.push_back(flux_of_cells(d.tracks[i], options, d.places[i]));
    }
    return out;
}

Bytes hfe_of(const DiskCells& d, int version)
{
    std::vector<std::array<Cells, 2>> cylinders;
    bool two_sides = false;
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        const TrackPlace p = d.places[i];
        if (cylinders.size() <= static_cast<std::size_t>(p.cylinder)) cylinders.resize(static_cast<std::size_t>(p.cylinder) + 1);
        cylinders[static_cast<std::size_t>(p.cylinder)][static_cast<std::size_t>(p.head)] = d.tracks[i];
        two_sides = two_sides || p.head == 1;
    }
    HfeOptions o;
    o.version = version;
    o.sides = two_sides ? 2 : 1;
    o.bitrate = static_cast<std::uint16_t>(500000000u / d.cell_ns[0] / 1000u);
    return hfe_file(cylinders, o);
}

struct Machine {
    const char* name;
    DiskCells (*cells)();
    const char* bare;  // the sample image
    const char* made;  // what the conversion says it made
};

const Machine machines[] = {
    {"Apple II", apple_cells, "apple.dsk", "a sector image"},
    {"C64", c64_cells, "c64.d64", "a D64 image"},
    {"Atari 810", atari_cells, "atari.atr", "an ATR image"},
    {"Atari 1050", atari_enhanced_cells, "atari-ed.atr", "an ATR image"},
    {"Amiga", amiga_cells, "amiga.adf", "an ADF image"},
    {"CPC", cpc_cells, "cpc.dsk", "a 40-track CPC DSK image"},
    {"PC", pc_cells, "pc.img", "a raw disk image"},
};

std::string converting(const char* kind, const char* made)
{
    return std::string("Converting the ") + kind + " to " + made + ".";
}

}  // namespace

// --- every writer, every machine ------------------------------------------

TEST(FluxRead, EveryMachineFromEveryWriter)
{
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        const DiskCells cells = m.cells();
        const std::vector<FluxTrack> flux = flux_of(cells);
        ScratchDir dir;

        write_file(dir.file("disk.scp"), scp_file(flux));
        expect_same_story(dir.file("disk.scp"), m.bare, converting("SCP image", m.made));

        for (int version : {1, 3}) {
            write_file(dir.file("disk.hfe"), hfe_of(cells, version));
            expect_same_story(dir.file("disk.hfe"), m.bare, converting("HFE image", m.made));
        }

        ScratchDir kf;
        for (const FluxTrack& t : flux) {
            char name[32];
            std::snprintf(name, sizeof name, "track%02d.%d.raw", t.place.cylinder, t.place.head);
            write_file(kf.file(name), kryoflux_stream(t));
        }
        expect_same_story(kf.path(), m.bare, converting("KryoFlux stream", m.made));
        expect_same_story(kf.file("track00.0.raw"), m.bare, converting("KryoFlux stream", m.made));
    }
}

// MS-DOS disks of the shapes other machines formatted (the parameter block
// says so, not the size): mtools writes the volume, the test-side writer
// its tracks, and the story comes out of every flux file as out of the
// volume itself; floptool's MFI where it takes the shape (its PC format
// knows the IBM sizes and the one-sided 80-track disk, not 8 sectors on two
// sides of 80 or 9 on 70 tracks).
TEST(FluxRead, FatOfOtherGeometriesFromFlux)
{
    if (find_tool("mformat").empty()) GTEST_SKIP() << "mtools not installed: skipped";
    const std::string floptool = find_tool("floptool");
    struct Shape {
        int cylinders, heads, sectors;
        bool floptool_takes;
    };
    const Shape shapes[] = {{80, 2, 8, false}, {70, 1, 9, false}, {80, 1, 8, true}, {77, 2, 8, false}};
    StoryOptions o;
    o.length = 40000;  // over many tracks, both sides
    const Bytes story = make_story(o);
    for (const Shape& g : shapes) {
        SCOPED_TRACE(std::to_string(g.cylinders) + " cylinders, " + std::to_string(g.heads) + " sides, " +
                     std::to_string(g.sectors) + " sectors");
        ScratchDir dir;
        write_file(dir.file("story"), story);
        write_file(dir.file("filler"), pseudo_random_bytes(5000, 3));
        const std::string shape = " -t " + std::to_string(g.cylinders) + " -h " + std::to_string(g.heads) + " -s " +
                                  std::to_string(g.sectors);
        const RunResult m = run_program(
            find_tool("sh"),
            {"-c", "export MTOOLS_SKIP_CHECK=1; mformat -C -i d.img" + shape +
                       " :: && mcopy -i d.img filler ::A.DAT && mcopy -i d.img filler ::B.DAT &&"
                       " mdel -i d.img ::A.DAT && mcopy -i d.img story ::STORY.DAT"},
            dir.path());
        ASSERT_EQ(m.status, 0) << m.err;
        const Bytes volume = read_file(dir.file("d.img"));
        ASSERT_EQ(volume.size(), std::size_t(g.cylinders * g.heads * g.sectors) * 512);
        write_file(dir.file("bare.img"), volume);
        const Expected want = run_on(dir.file("bare.img"));
        ASSERT_EQ(want.status, 0) << want.out << want.err;
        ASSERT_EQ(want.story, story);

        DiskCells cells;
        for (int t = 0; t < g.cylinders * g.heads; ++t) {
            const int cylinder = t / g.heads, head = t % g.heads;
            const std::size_t at = std::size_t(t) * std::size_t(g.sectors) * 512;
            cells.add(ibm_track(ibm_sectors(volume, at, cylinder, head, 1, g.sectors, 2), double_density()),
                      {cylinder, head, 0}, cell_time::mfm_dd);
        }
        const std::vector<FluxTrack> flux = flux_of(cells);
        const auto same = [&](const std::string& input, const char* kind) {
            const Expected got = run_on(input);
            EXPECT_EQ(got.out, converting(kind, "a raw disk image") + "\n" + want.out) << input;
            EXPECT_EQ(got.err, want.err) << input;
            EXPECT_EQ(got.status, 0) << input;
            EXPECT_EQ(got.story, story) << input;
        };
        write_file(dir.file("disk.scp"), scp_file(flux));
        same(dir.file("disk.scp"), "SCP image");
        for (int version : {1, 3}) {
            write_file(dir.file("disk.hfe"), hfe_of(cells, version));
            same(dir.file("disk.hfe"), "HFE image");
        }
        if (g.floptool_takes && !floptool.empty()) {
            const RunResult r = run_program(floptool, {"flopconvert", "pc", "mfi", dir.file("bare.img"), dir.file("d.mfi")});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            same(dir.file("d.mfi"), "MFI image");
        }
    }
}

TEST(FluxRead, AppleFromA2rAndWozFlux)
{
    const std::vector<FluxTrack> flux = flux_of(apple_cells());
    ScratchDir dir;
    for (int version : {2, 3}) {
        write_file(dir.file("disk.a2r"), a2r_file(flux, version));
        expect_same_story(dir.file("disk.a2r"), "apple.dsk", converting("A2R image", "a sector image"));
    }
    FluxOptions one;
    one.revolutions = 1;
    write_file(dir.file("disk.woz"), woz_flux_file(flux_of(apple_cells(), one)));
    expect_same_story(dir.file("disk.woz"), "apple.dsk", converting("WOZ image", "a sector image"));
}

TEST(FluxRead, WozWithSomeTracksAsFluxAndTheRestAsBits)
{
    // Flux where a track needs it, bit streams elsewhere: each track from
    // what it has, whether the first track is flux or bits, and whether
    // TMAP names the flux tracks' entries too or leaves them out.
    const std::vector<WozTrack> bits = dsk_tracks(sample("apple.dsk"), false);
    FluxOptions one;
    one.revolutions = 1;
    const std::vector<FluxTrack> all = flux_of(apple_cells(), one);
    ScratchDir dir;
    for (int first_as_flux : {1, 0})
        for (bool tmap_names_flux : {false, true}) {
            SCOPED_TRACE(first_as_flux * 2 + tmap_names_flux);
            std::vector<FluxTrack> flux;
            for (const FluxTrack& t : all)
                if ((t.place.cylinder + first_as_flux) % 3 == 1) flux.push_back(t);
            write_file(dir.file("disk.woz"), woz_mixed_file(flux, bits, tmap_names_flux));
            expect_same_story(dir.file("disk.woz"), "apple.dsk", converting("WOZ image", "a sector image"));
        }
}

// --- floptool, the peer -----------------------------------------------------

TEST(FluxRead, MfiOfEveryMachineFloptoolWrites)
{
    const std::string tool = find_tool("floptool");
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    struct Case {
        const char* format;  // floptool's name of the sample's format
        const char* sample;
        const char* bare;
        const char* made;
    } cases[] = {
        {"a2_16sect_dos", "apple.dsk", "apple.dsk", "a sector image"},
        {"d64", "c64.d64", "c64.d64", "a D64 image"},
        {"adf", "amiga.adf", "amiga.adf", "an ADF image"},
        {"dsk", "cpc.dsk", "cpc.dsk", "a 40-track CPC DSK image"},
        {"pc", "pc.img", "pc.img", "a raw disk image"},
        {"oric_dsk", "oric.mfm", nullptr, "an Oric disk image"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string mfi = dir.file(std::string(c.format) + ".mfi");
        RunResult r = run_program(tool, {"flopconvert", c.format, "mfi", samples().file(c.sample), mfi});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        if (c.bare != nullptr) {
            expect_same_story(mfi, c.bare, converting("MFI image", c.made));
            // floptool takes its MFI back to the same sectors (it writes
            // no CPC DSK, and no Oric disk)
            if (std::strcmp(c.format, "dsk") == 0) continue;
            const std::string back = dir.file(std::string(c.format) + ".back");
            r = run_program(tool, {"flopconvert", "mfi", c.format, mfi, back});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(back), sample(c.sample));
            continue;
        }
        // The Oric: the story fluxmill's sector image gives.
        ScratchDir oric;
        RunResult f = run_fluxmill({samples().file("oric.mfm"), oric.file("oric.dsk")});
        ASSERT_EQ(f.status, 0) << f.out << f.err;
        const Expected want = run_on(oric.file("oric.dsk"));
        const Expected got = run_on(mfi);
        EXPECT_EQ(got.out, converting("MFI image", c.made) + "\n" + want.out);
        EXPECT_EQ(got.story, want.story);
        EXPECT_EQ(got.status, 0);
    }
}

TEST(FluxRead, TheMachineIsFoundByGoodSectorsNotOneField)
{
    // Both disks of a version-5 game, each an MFI from floptool: the
    // second's first track, read as Apple II cells, holds a chance 13-sector
    // address field, but no sector of that code reads; the disks are the
    // C64's, and the run is the one on the D64 images.
    const std::string tool = find_tool("floptool");
    if (tool.empty()) GTEST_SKIP() << "floptool not installed (package mame-tools): skipped";
    StoryOptions o;
    o.version = 5;
    o.length = 120000;
    o.seed = 6;  // a story whose disk 2 holds the chance field
    const c64_test::Game game = c64_test::lay_game(c64_test::release_of(5, 'C'), make_story(o));
    ScratchDir dir;
    write_file(dir.file("side1.d64"), game.disk1);
    write_file(dir.file("side2.d64"), game.disk2);
    for (const char* side : {"side1", "side2"}) {
        RunResult r = run_program(tool, {"flopconvert", "d64", "mfi", dir.file(std::string(side) + ".d64"),
                                         dir.file(std::string(side) + ".mfi")});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    RunResult want = run_pelfry({"side1.d64", "side2.d64", "want.z5"}, dir.path());
    ASSERT_EQ(want.status, 0) << want.out << want.err;
    RunResult got = run_pelfry({"side1.mfi", "side2.mfi", "got.z5"}, dir.path());
    const std::string conv = converting("MFI image", "a D64 image") + "\n";
    EXPECT_EQ(got.out, conv + conv + want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(dir.file("got.z5")), read_file(dir.file("want.z5")));
}

// --- damage -------------------------------------------------------------------

TEST(FluxRead, ADamagedRevolutionIsRepairedFromAnother)
{
    // Every track's first turn scratched over its middle: the second turn
    // gives those sectors.
    FluxOptions scratched;
    scratched.damage_revolution = 0;
    scratched.damage_from = 20000;
    scratched.damage_to = 40000;
    for (const Machine& m : {machines[0], machines[3]}) {
        SCOPED_TRACE(m.name);
        ScratchDir dir;
        write_file(dir.file("disk.scp"), scp_file(flux_of(m.cells(), scratched)));
        expect_same_story(dir.file("disk.scp"), m.bare, converting("SCP image", m.made));
    }
}

TEST(FluxRead, ASectorNoRevolutionGivesIsDamage)
{
    // A PC disk of one turn, the data of the story's second sector
    // (cylinder 2 head 1 sector 5) scratched: the PC volume's warning when
    // the story is copied from it.
    FluxOptions once;
    once.revolutions = 1;
    const DiskCells cells = pc_cells();
    std::vector<FluxTrack> flux = flux_of(cells, once);
    FluxOptions scratched = once;
    scratched.damage_revolution = 0;
    scratched.damage_from = 43000;
    scratched.damage_to = 45000;
    scratched.cell_ns = cell_time::mfm_dd;
    flux[5] = flux_of_cells(cells.tracks[5], scratched, {2, 1, 0});
    ScratchDir dir;
    write_file(dir.file("disk.scp"), scp_file(flux));
    RunResult r = run_pelfry({dir.file("disk.scp"), dir.file("story.z3")});
    EXPECT_EQ(r.err, "Warning: cylinder 2 head 1 sector 5 is marked damaged in the image (data error).\n") << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), converting("SCP image", "a raw disk image"));
}

TEST(FluxRead, AnAmigaSectorNoTurnGivesWarnsWhenTheStoryReadsIt)
{
    // The story's second block (942 is its first: cylinder 42 head 1
    // sector 8) with a wrong data checksum, on an HFE and an SCP: the
    // ADF's damage stretch, warned of as the Amiga reader copies it.
    DiskCells cells = amiga_cells();
    const Bytes adf = sample("amiga.adf");
    cells.tracks[85] = amiga_track(85, adf.data() + 85 * 11 * 512, {8});
    const char* warning = "Warning: cylinder 42 head 1 sector 8 is marked damaged in the image (sector not read cleanly).\n";
    ScratchDir dir;
    write_file(dir.file("disk.hfe"), hfe_of(cells, 1));
    write_file(dir.file("disk.scp"), scp_file(flux_of(cells)));
    for (const char* file : {"disk.hfe", "disk.scp"}) {
        RunResult r = run_pelfry({dir.file(file), dir.file("story.z3")});
        EXPECT_EQ(r.err, warning) << file << r.out;
        EXPECT_EQ(r.status, 0) << file;
    }
}

TEST(FluxRead, ThirteenSectorDisksFromA2r)
{
    // The 13-sector sample's tracks (5-and-3 code) as A2R 2 and 3.
    const std::vector<WozTrack> woz = d13_tracks(sample("apple13.d13"), false);
    DiskCells cells;
    for (int t = 0; t < 35; ++t) {
        const WozTrack& w = woz[static_cast<std::size_t>(t)];
        cells.add(cells_of_bits(w.bits, w.bit_count), {t, 0, 0}, cell_time::apple_gcr);
    }
    const std::vector<FluxTrack> flux = flux_of(cells);
    ScratchDir dir;
    for (int version : {2, 3}) {
        write_file(dir.file("disk.a2r"), a2r_file(flux, version));
        expect_same_story(dir.file("disk.a2r"), "apple13.d13", converting("A2R image", "a 13-sector image"));
    }
}

// --- a bit track is a loop ---------------------------------------------------

// The disk's tracks each written from another point of the turn, as a real
// drive writes them (its index is not where the track's writing began):
// some sector of every track lies over the index.
DiskCells turned(DiskCells d)
{
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
        Cells& c = d.tracks[i];
        const std::size_t by = (i * 7919 + 3001) % c.size();
        std::rotate(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(by), c.end());
    }
    return d;
}

TEST(FluxRead, ASectorOverTheIndexOfABitTrackIsRead)
{
    for (const Machine& m : {machines[0], machines[4], machines[6]}) {
        SCOPED_TRACE(m.name);
        const DiskCells cells = turned(m.cells());
        ScratchDir dir;
        for (int version : {1, 3}) {
            write_file(dir.file("disk.hfe"), hfe_of(cells, version));
            expect_same_story(dir.file("disk.hfe"), m.bare, converting("HFE image", m.made));
        }
    }
}

// --- bad input ----------------------------------------------------------------

TEST(FluxRead, BadInputIsAClearErrorOrDamage)
{
    FluxOptions once;
    once.revolutions = 2;
    const std::vector<FluxTrack> flux = flux_of(pc_cells(), once);
    const Bytes scp = scp_file(flux);
    const Bytes a2r = a2r_file(flux_of(apple_cells(), once), 3);
    const Bytes hfe = hfe_of(pc_cells(), 3);
    std::vector<FluxTrack> empty_tracks(4);
    for (std::size_t i = 0; i < empty_tracks.size(); ++i) empty_tracks[i].place = {static_cast<int>(i), 0, 0};
    FluxTrack huge;
    huge.intervals.assign(10000000, 2000);
    huge.revolutions = {0};

    struct Case {
        const char* what;
        ImageConverter convert;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"SCP of empty tracks", convert_scp, scp_file(empty_tracks)},
        {"SCP of a track of 10^7 transitions", convert_scp, scp_file({huge})},
    };
    for (std::size_t cut : {std::size_t{3}, std::size_t{16}, std::size_t{0x2B0}, scp.size() / 2, scp.size() - 1})
        cases.push_back({"SCP cut", convert_scp, Bytes(scp.begin(), scp.begin() + static_cast<std::ptrdiff_t>(cut))});
    for (std::size_t cut : {std::size_t{8}, std::size_t{40}, a2r.size() / 2})
        cases.push_back({"A2R cut", convert_a2r, Bytes(a2r.begin(), a2r.begin() + static_cast<std::ptrdiff_t>(cut))});
    for (std::size_t cut : {std::size_t{8}, std::size_t{512}, std::size_t{1024}, hfe.size() / 2})
        cases.push_back({"HFE cut", convert_hfe, Bytes(hfe.begin(), hfe.begin() + static_cast<std::ptrdiff_t>(cut))});
    // a revolution of no duration; an HFE bit rate of 0
    Bytes zero_time = scp;
    const std::size_t track0 = zero_time[0x10] | zero_time[0x11] << 8 | zero_time[0x12] << 16 |
                               static_cast<std::size_t>(zero_time[0x13]) << 24;
    std::memset(zero_time.data() + track0 + 4, 0, 4);
    cases.push_back({"SCP revolution of no time", convert_scp, zero_time});
    Bytes zero_rate = hfe;
    zero_rate[12] = zero_rate[13] = 0;
    cases.push_back({"HFE bit rate 0", convert_hfe, zero_rate});
    const Bytes kf = kryoflux_stream(flux[0]);
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, kf.size() / 2}) {
        Bytes dump(6 + cut, 0);
        std::copy(kf.begin(), kf.begin() + static_cast<std::ptrdiff_t>(cut), dump.begin() + 6);
        for (int k = 0; k < 4; ++k) dump[2 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(cut >> (8 * k));
        cases.push_back({"KryoFlux stream cut", convert_kryoflux, dump});
    }
    cases.push_back({"KryoFlux length past the end", convert_kryoflux, Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x0D}});
    const Bytes mfi = mfi_file({std::vector<std::uint32_t>(flux[0].intervals.begin(), flux[0].intervals.end())});
    for (std::size_t cut : {std::size_t{16}, std::size_t{32}, mfi.size() / 2})
        cases.push_back({"MFI cut", convert_mfi, Bytes(mfi.begin(), mfi.begin() + static_cast<std::ptrdiff_t>(cut))});
    Bytes wild_offsets = scp;
    std::fill(wild_offsets.begin() + 0x10, wild_offsets.begin() + 0x14, std::uint8_t{0xFF});
    cases.push_back({"SCP track offset outside", convert_scp, wild_offsets});

    for (const Case& c : cases) {
        ConvertOutput out;
        const Failure error = c.convert(c.bytes.data(), c.bytes.size(), out);
        if (error != Failure::none)
            EXPECT_STREQ(failure_text(error), "Disk image has bad format") << c.what;
        else
            EXPECT_FALSE(out.image.empty()) << c.what;
    }
}

// An MFI is read a track at a time, each inflated when the disk's reader
// asks for it: a damaged track still fails the conversion as it fails the
// file's whole reading, wherever it lies (one the reader reads late, one it
// never reads) and however it is damaged.
TEST(FluxRead, AnMfiTrackDamagedAnywhereFailsItsConversion)
{
    FluxOptions once;
    once.revolutions = 1;
    std::vector<std::vector<std::uint32_t>> words;
    for (const FluxTrack& t : flux_of(apple_cells(), once)) words.emplace_back(t.intervals.begin(), t.intervals.end());
    while (words.size() < 40) words.push_back(words.back());  // cylinders the Apple II reader never reads
    const Bytes good = mfi_file(words);
    ConvertOutput made;
    ASSERT_EQ(convert_mfi(good.data(), good.size(), made), Failure::none);

    auto field = [](const Bytes& f, std::size_t at) {
        return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<std::size_t>(f[at + 3]) << 24;
    };
    struct Case {
        const char* what;
        std::size_t track;
        int damage;  // 0: the Adler-32, 1: a plain size the data do not fill, 2: a word of no type
    };
    const Case cases[] = {
        {"Adler-32 of a track read last", 34, 0}, {"Adler-32 of a track never read", 39, 0},
        {"plain size of a track read late", 30, 1}, {"plain size of a track never read", 38, 1},
        {"word type of a track read late", 33, 2}, {"word type of a track never read", 37, 2},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        const std::size_t entry = 32 + 16 * c.track;
        if (c.damage == 0) {
            bad[field(bad, entry) + field(bad, entry + 4) - 1] ^= 0x01;
        } else if (c.damage == 1) {
            const std::size_t plain = field(bad, entry + 8) + 4;
            for (int k = 0; k < 4; ++k) bad[entry + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(plain >> (8 * k));
        } else {
            std::vector<std::vector<std::uint32_t>> odd = words;
            odd[c.track][100] |= 5u << 28;
            bad = mfi_file(odd);
        }
        SourceTracks whole;
        EXPECT_EQ(read_mfi(bad.data(), bad.size(), whole), Failure::bad_format) << c.what;
        ConvertOutput out;
        EXPECT_EQ(convert_mfi(bad.data(), bad.size(), out), Failure::bad_format) << c.what;
    }
}

// --- a KryoFlux dump in a collection ----------------------------------------

namespace {

std::vector<std::string> cells_of(const std::string& line)
{
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    return cells;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

}  // namespace

// A folder of trackNN.S.raw files is one disk: one row, its set the folder,
// read once, and --all writes its story once.  It was a set (and a whole
// conversion of the disk) per stream file.
TEST(FluxRead, AKryoFluxDumpFolderIsOneSetOfACollection)
{
    ScratchDir shelf;
    ASSERT_EQ(std::system(("mkdir '" + shelf.file("game") + "'").c_str()), 0);
    for (const FluxTrack& t : flux_of(c64_cells())) {
        char name[32];
        std::snprintf(name, sizeof name, "track%02d.%d.raw", t.place.cylinder, t.place.head);
        write_file(shelf.file("game/" + std::string(name)), kryoflux_stream(t));
    }
    write_file(shelf.file("c64.d64"), sample("c64.d64"));

    const RunResult r = run_pelfry({"-l", "-r", "."}, shelf.path());
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;  // the header, the disk image, the dump
    std::vector<std::string> bare = cells_of(lines[1]);
    const std::vector<std::string> dump = cells_of(lines[2]);
    ASSERT_EQ(bare[0], "./c64.d64") << r.out;
    // The dump's row is the bare image's, named by its folder and converted.
    bare[0] = "./game";
    bare[1] = "./game/track00.0.raw";
    bare[2] = "KryoFlux stream > " + bare[2];
    // A dump of three turns whose every sector reads cleanly in each: its
    // confidence 3 (every turn of each stream counted, not the first turn
    // it is first read with alone), where a bare image has none.
    ASSERT_EQ(bare.back(), "-");
    bare.back() = "3";
    EXPECT_EQ(dump, bare) << r.out;
    EXPECT_EQ(r.err, "2 sets read, 1 story found, 1 duplicate, 0 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(r.status, 0);

    ScratchDir out;
    const RunResult all = run_pelfry({"--all", "-j", "1", "-o", out.path(), "game"}, shelf.path());
    EXPECT_EQ(lines_of(all.out).size(), 2u) << all.out;
    EXPECT_EQ(all.status, 0) << all.err;
    std::string made;
    for (const std::string& f : list_dir(out.path())) made += f + "\n";
    const std::vector<std::string> row = cells_of(lines_of(all.out).at(1));
    const std::string output = row.at(12);  // the output column, before the confidence
    EXPECT_EQ(made, "catalogue.tsv\n" + output + "\n");
    EXPECT_EQ(read_file(out.file(output)), run_on(samples().file("c64.d64")).story);
}
