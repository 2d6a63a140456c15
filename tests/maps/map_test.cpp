// pelfry --map end to end: the real program on images with known damage,
// its SVG read back as XML (svg_cells.py), the damaged cells of the story
// matched against the warnings the run printed, the turns of a flux dump,
// the names the map is written to, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/apple13_writer.h"
#include "support/apple2_writer.h"
#include "support/c64_layouts.h"
#include "support/damaged_images.h"
#include "support/files.h"
#include "support/flux_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/woz_writer.h"
#include "extract/flux/pll.h"

namespace {

Bytes sample_story() { return lantern_story(); }

struct Cell {
    int panel;
    std::set<std::string> classes;
    std::string place;  // "cylinder C head H sector S" or "block K"
    std::string title;
};

struct Drawing {
    std::vector<std::string> captions;
    std::vector<Cell> cells;
    std::vector<std::string> external;
};

// The SVG as Python's XML parser reads it; a file that does not parse
// fails the test.
Drawing read_drawing(const std::string& svg)
{
    Drawing d;
#ifndef PYTHON3_BIN
    (void)svg;
#else
    const RunResult r = run_program(PYTHON3_BIN, {std::string(TESTS_SOURCE_DIR) + "/maps/svg_cells.py", svg});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        if (f[0] == "caption") d.captions.push_back(f[2]);
        if (f[0] == "external") d.external.push_back(f[1]);
        if (f[0] != "cell" || f.size() < 4) continue;
        Cell c;
        c.panel = std::stoi(f[1]);
        std::istringstream words(f[2]);
        for (std::string w; words >> w;) c.classes.insert(w);
        c.title = f[3];
        c.place = f[3].substr(0, f[3].find(':'));
        d.cells.push_back(c);
    }
#endif
    return d;
}

#ifndef PYTHON3_BIN
#define NEED_PYTHON() GTEST_SKIP() << "python3 was not found when the suite was configured: the SVG is not parsed"
#else
#define NEED_PYTHON() (void)0
#endif

// The places the damage warnings name, as the map's titles name them:
// "track T sector S" is cylinder T head 0.
std::set<std::string> warned_places(const std::string& err)
{
    std::set<std::string> places;
    static const std::regex track(R"(Warning: track (\d+) sector (\d+) )");
    static const std::regex place(R"(Warning: cylinder (\d+) head (\d+) sector (\d+) )");
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, track))
            places.insert("cylinder " + m[1].str() + " head 0 sector " + m[2].str());
        else if (std::regex_search(line, m, place))
            places.insert("cylinder " + m[1].str() + " head " + m[2].str() + " sector " + m[3].str());
    }
    return places;
}

std::set<std::string> places_with(const Drawing& d, const std::vector<std::string>& all_of)
{
    std::set<std::string> places;
    for (const Cell& c : d.cells)
        if (std::all_of(all_of.begin(), all_of.end(), [&](const std::string& k) { return c.classes.count(k) > 0; }))
            places.insert(c.place);
    return places;
}

std::set<std::string> damaged_places(const Drawing& d, bool story_only)
{
    std::set<std::string> places = places_with(d, {"damaged"});
    const std::set<std::string> missing = places_with(d, {"missing"});
    places.insert(missing.begin(), missing.end());
    if (!story_only) return places;
    const std::set<std::string> story = places_with(d, {"story"});
    std::set<std::string> both;
    for (const std::string& p : places)
        if (story.count(p) > 0) both.insert(p);
    return both;
}

struct DamageCase {
    const char* name;
    const char* file;
    Bytes (*image)();
    std::set<std::string> damaged;  // every damaged or missing cell
    std::size_t cells;              // how many the map has
};

const DamageCase damage_cases[] = {
    {"D64 with error bytes", "game.d64", d64_with_error_bytes,
     {"cylinder 1 head 0 sector 0", "cylinder 4 head 0 sector 1", "cylinder 4 head 0 sector 4"}, 683},
    {"WOZ with a damaged track", "game.woz", woz_with_damaged_track,
     {"cylinder 3 head 0 sector 4", "cylinder 3 head 0 sector 9", "cylinder 20 head 0 sector 4"}, 560},
    {"13-sector WOZ", "game.woz", thirteen_sector_woz, {"cylinder 3 head 0 sector 1"}, 455},
    {"SCP with a scratched turn", "game.scp", scp_with_scratched_turn, {}, 560},
};

// --------------------------------------------------------------- tests --

// The map shows exactly the damage the warnings name (the damaged cells
// that hold story bytes are the places warned of), the damage outside the
// story as well, and nothing else; the transcript and warnings are the
// classic form's, and the caption counts the damaged story sectors.
TEST(Map, ShowsTheDamageTheWarningsName)
{
    NEED_PYTHON();
    for (const DamageCase& c : damage_cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file(c.file), c.image());
        const RunResult classic = run_pelfry({dir.file(c.file), dir.file("story.z")});
        const RunResult r = run_pelfry({"--map", "-o", dir.file("map.svg"), dir.file(c.file)});
        EXPECT_EQ(r.status, classic.status);
        EXPECT_EQ(r.err, classic.err);
        EXPECT_EQ(r.out, classic.out + "Sector map written to " + dir.file("map.svg") + ".\n");
        ASSERT_TRUE(file_exists(dir.file("map.svg")));

        const Drawing d = read_drawing(dir.file("map.svg"));
        EXPECT_EQ(d.external, std::vector<std::string>{});
        EXPECT_EQ(d.cells.size(), c.cells);
        const std::set<std::string> warned = warned_places(classic.err);
        EXPECT_EQ(damaged_places(d, true), warned);
        EXPECT_EQ(damaged_places(d, false), c.damaged);
        // Every cell is of one state, and the story's cells are there.
        for (const Cell& cell : d.cells) {
            int states = 0;
            for (const char* s : {"good", "damaged", "missing", "blank"}) states += static_cast<int>(cell.classes.count(s));
            EXPECT_EQ(states, 1) << cell.title;
        }
        EXPECT_FALSE(places_with(d, {"story"}).empty());
        ASSERT_EQ(d.captions.size(), 2u);
        EXPECT_EQ(d.captions[0], dir.file(c.file) + (std::string(c.file) == "game.d64" ? " (D64 image)"
                                                      : std::string(c.file) == "game.scp" ? " (SCP image)"
                                                                                           : " (WOZ image)"));
        const std::size_t n = warned.size();
        EXPECT_NE(d.captions[1].find("story release "), std::string::npos) << d.captions[1];
        EXPECT_NE(d.captions[1].find("; " + std::to_string(n) + " damaged story sector" + (n == 1 ? "" : "s")),
                  std::string::npos)
            << d.captions[1];
    }
}

// A flux dump's cells say how many turns read them cleanly: the scratched
// turn of track 3 leaves its sectors 2 of 3, every other sector 3 of 3,
// whether the dump is an SCP or a KryoFlux folder (read lazily, a stream
// whole for its later turns); an image of bits has no turns to count.
TEST(Map, CountsTheTurnsOfAFluxDump)
{
    NEED_PYTHON();
    ScratchDir dir;
    write_file(dir.file("game.scp"), scp_with_scratched_turn());
    ASSERT_EQ(run_program("/bin/mkdir", {dir.file("kf")}).status, 0);
    for (const FluxTrack& t : apple_flux(3)) {
        char name[32];
        std::snprintf(name, sizeof name, "kf/track%02d.0.raw", t.place.cylinder);
        write_file(dir.file(name), kryoflux_stream(t));
    }
    write_file(dir.file("game.woz"), woz_file(dsk_tracks(dsk_image(sample_story(), 48, order_dos), false)));
    for (const char* dump : {"game.scp", "kf/track00.0.raw"}) {
        SCOPED_TRACE(dump);
        const RunResult r = run_pelfry({"--map", "-o", dir.file("flux.svg"), dir.file(dump)});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, int> counts;
        for (const Cell& c : read_drawing(dir.file("flux.svg")).cells) {
            const bool track3 = c.place.rfind("cylinder 3 head", 0) == 0;
            const std::string tail = c.title.substr(c.title.find(','));
            EXPECT_EQ(tail, track3 ? ", read cleanly in 2 of 3 revolutions" : ", read cleanly in 3 of 3 revolutions")
                << c.title;
            ++counts[tail];
        }
        EXPECT_EQ(counts[", read cleanly in 2 of 3 revolutions"], 16);
        std::remove(dir.file("flux.svg").c_str());
    }

    const RunResult w = run_pelfry({"--map", "-o", dir.file("woz.svg"), dir.file("game.woz")});
    ASSERT_EQ(w.status, 0) << w.err;
    const Drawing d = read_drawing(dir.file("woz.svg"));
    ASSERT_FALSE(d.cells.empty());
    for (const Cell& c : d.cells) EXPECT_EQ(c.title.find("revolutions"), std::string::npos) << c.title;
    EXPECT_EQ(d.cells.front().title, "cylinder 0 head 0 sector 0: good");
}

// A later turn that turn 1 read cleanly, changed inside one sector's data
// field of track 3: a transition more, or one a cell later.  Turn 1 read
// the sector cleanly, but this turn's cells differ from turn 1's, so the
// turn is decoded and the sector is 2 of 3; every other sector is 3 of 3.
TEST(Map, ALaterTurnChangedInsideASectorIsCountedFromItsOwnCells)
{
    NEED_PYTHON();
    const std::vector<WozTrack> woz = dsk_tracks(dsk_image(sample_story(), 48, order_dos), false);
    const Cells circle = cells_of_bits(woz[3].bits, woz[3].bit_count);
    // the fifth data field's prologue (D5 AA AD), and a transition a
    // hundred nibbles into its field
    const Cells prologue = cells_of_bits({0xD5, 0xAA, 0xAD}, 24);
    auto field = circle.begin();
    for (int k = 0; k < 5; ++k) field = std::search(field + 1, circle.end(), prologue.begin(), prologue.end());
    ASSERT_NE(field, circle.end());
    const auto inside = field + 24 + 8 * 100;
    const auto ones_before = static_cast<std::size_t>(std::count(circle.begin(), inside, 1));

    struct Change {
        const char* name;
        void (*apply)(FluxTrack&, std::size_t);
    };
    const Change changes[] = {
        {"a transition more", [](FluxTrack& f, std::size_t i) { add_transition(f, i); }},
        {"a transition a cell later",
         [](FluxTrack& f, std::size_t i) { delay_transition(f, i, cell_time::apple_gcr); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::vector<FluxTrack> flux = apple_flux(-1);
        FluxTrack& track3 = flux[3];
        // the same transition in the second turn
        change.apply(track3, track3.revolutions[1] + ones_before);
        ScratchDir dir;
        ScpOptions so;
        so.disk_type = 0x20;
        write_file(dir.file("game.scp"), scp_file(flux, so));
        ASSERT_EQ(run_program("/bin/mkdir", {dir.file("kf")}).status, 0);
        for (const FluxTrack& t : flux) {
            char name[32];
            std::snprintf(name, sizeof name, "kf/track%02d.0.raw", t.place.cylinder);
            write_file(dir.file(name), kryoflux_stream(t));
        }
        for (const char* dump : {"game.scp", "kf/track00.0.raw"}) {
            SCOPED_TRACE(dump);
            const RunResult r = run_pelfry({"--map", "-o", dir.file("flux.svg"), dir.file(dump)});
            ASSERT_EQ(r.status, 0) << r.err;
            std::map<std::string, int> counts, on_track3;
            for (const Cell& c : read_drawing(dir.file("flux.svg")).cells) {
                const std::string tail = c.title.substr(c.title.find(','));
                ++counts[tail];
                if (c.place.rfind("cylinder 3 head", 0) == 0) ++on_track3[tail];
            }
            EXPECT_EQ(counts[", read cleanly in 2 of 3 revolutions"], 1);
            EXPECT_EQ(on_track3[", read cleanly in 2 of 3 revolutions"], 1);
            EXPECT_EQ(counts[", read cleanly in 3 of 3 revolutions"], 35 * 16 - 1);
            std::remove(dir.file("flux.svg").c_str());
        }
    }
}

// A 360K PC disk as an SCP of three turns a track (MFM, nine sectors of
// 512 bytes), its volume filled with F6 and the story from byte 24576 on,
// where the IBM reader looks.
Bytes pc_scp(const Bytes& story)
{
    Bytes volume(368640, 0xF6);
    std::copy(story.begin(), story.end(), volume.begin() + 24576);
    std::vector<FluxTrack> flux;
    for (int t = 0; t < 80; ++t) {
        FluxOptions o;
        o.cell_ns = cell_time::mfm_dd;
        o.seed = static_cast<std::uint32_t>(t + 1);
        const Cells cells = ibm_track(ibm_sectors(volume, static_cast<std::size_t>(t) * 9 * 512, t / 2, t % 2, 1, 9, 2),
                                      {false, 50, 22, 40, 6250});
        flux.push_back(flux_of_cells(cells, o, {t / 2, t % 2, 0}));
    }
    ScpOptions so;
    so.disk_type = 0x30;
    return scp_file(flux, so);
}

std::string place_name(int cylinder, int head, int sector)
{
    return "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) + " sector " +
           std::to_string(sector);
}

// A story a reader copies from its own temporary stream (the IBM volume's
// blocks from byte 24576, side 2 of a two-side Apple game decoded from its
// nibble image, a 13-sector nibble image decoded whole) is traced back to the sectors it was read from: the cells
// marked `story` are exactly those, in the panel of the image they lie on,
// and the other images' story cells are where they were.
TEST(Map, AStoryReadThroughATemporaryStreamMarksItsSectors)
{
    NEED_PYTHON();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> files;
        std::size_t panel;                // of the image read through the stream
        std::set<std::string> story;      // its story cells
        std::vector<std::size_t> others;  // how many story cells each other panel has
        const char* turns;                // the title's count of turns, "" for none
    };
    const Bytes lantern = sample_story();
    std::set<std::string> pc_story;
    for (std::size_t k = 24576 / 512; k <= (24576 + lantern.size() - 1) / 512; ++k)
        pc_story.insert(place_name(static_cast<int>(k / 18), static_cast<int>(k / 9 % 2), static_cast<int>(k % 9 + 1)));

    // Side 1 holds the story's first 394 sectors from logical sector 48,
    // side 2 the rest from its first sector on.
    const Bytes big = make_story({.version = 5, .length = 120000});
    const std::size_t side1 = 394 * 256;
    std::set<std::string> side2_story;
    for (std::size_t k = 0; k * 256 < big.size() - side1; ++k)
        side2_story.insert(place_name(static_cast<int>(k / 18), 0, static_cast<int>(k % 18)));
    const Bytes s1(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(side1));
    const Bytes s2(big.begin() + static_cast<std::ptrdiff_t>(side1), big.end());

    // A 13-sector disk's story from logical sector 39 on (track 3).
    std::set<std::string> d13_story;
    for (std::size_t k = 39; k < 39 + (lantern.size() + 255) / 256; ++k)
        d13_story.insert(place_name(static_cast<int>(k / 13), 0, static_cast<int>(k % 13)));

    const Case cases[] = {
        {"PC SCP", {{"pc.scp", pc_scp(lantern)}}, 0, pc_story, {}, ", read cleanly in 3 of 3 revolutions"},
        {"13-sector nibble image", {{"game.nib", nib_from_d13(d13_image(lantern, 39, order13_logical))}}, 0, d13_story,
         {}, ""},
        {"Apple two sides, side 2 a nibble image",
         {{"side1.dsk", dsk_image(s1, 48, order_dos)}, {"side2.nib", nib_image(s2)}},
         1,
         side2_story,
         {394},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::vector<std::string> args = {"--map", "-o", dir.file("map.svg")};
        for (const auto& [name, bytes] : c.files) {
            write_file(dir.file(name), bytes);
            args.push_back(dir.file(name));
        }
        const RunResult r = run_pelfry(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Drawing d = read_drawing(dir.file("map.svg"));
        std::set<std::string> story;
        std::map<std::size_t, std::size_t> story_cells;
        for (const Cell& cell : d.cells) {
            if (cell.classes.count("story") == 0) continue;
            ++story_cells[static_cast<std::size_t>(cell.panel)];
            if (static_cast<std::size_t>(cell.panel) != c.panel) continue;
            story.insert(cell.place);
            // read cleanly (a story's sector may be all one value)
            const std::string state = cell.title.substr(cell.place.size());
            EXPECT_TRUE(state == std::string(": good") + c.turns || state == std::string(": blank") + c.turns)
                << cell.title;
        }
        EXPECT_EQ(story, c.story);
        for (std::size_t p = 0, other = 0; p < c.files.size(); ++p) {
            if (p == c.panel) continue;
            EXPECT_EQ(story_cells[p], c.others.at(other++)) << "panel " << p;
        }
        EXPECT_NE(d.captions.back().find("; 0 damaged story sectors"), std::string::npos) << d.captions.back();
    }
}

// Without -o the map is NAME.svg beside the first input, and a name that is
// taken is never written over: " (2)", then " (3)".
TEST(Map, NamedBesideTheFirstInputNeverOverwriting)
{
    NEED_PYTHON();
    ScratchDir dir;
    write_file(dir.file("zork.d64"), d64_with_error_bytes());
    write_file(dir.file("zork.svg"), Bytes{'k', 'e', 'e', 'p'});
    for (const char* name : {"zork (2).svg", "zork (3).svg"}) {
        const RunResult r = run_pelfry({"--map", dir.file("zork.d64")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Sector map written to " + dir.file(name) + ".\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_drawing(dir.file(name)).cells.size(), 683u);
    }
    EXPECT_EQ(read_file(dir.file("zork.svg")), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(file_exists(dir.file("zork.z3")));
}

// A bare image without tracks is drawn as its 256-byte blocks, rows of 16;
// names are escaped (the file still parses, the caption shows the name).
TEST(Map, BareImageAsBlocksAndNamesEscaped)
{
    NEED_PYTHON();
    ScratchDir dir;
    const std::string name = "a&b<c>\"d'.z3";
    const Bytes story = sample_story();
    write_file(dir.file(name), story);
    const RunResult r = run_pelfry({"--map", "-o", dir.file("m.svg"), dir.file(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    const Drawing d = read_drawing(dir.file("m.svg"));
    ASSERT_EQ(d.cells.size(), (story.size() + 255) / 256);
    EXPECT_EQ(d.cells.front().title, "block 0: good");
    EXPECT_EQ(places_with(d, {"story"}).size(), d.cells.size());
    ASSERT_FALSE(d.captions.empty());
    EXPECT_EQ(d.captions[0].substr(0, dir.file(name).size()), dir.file(name));
}

// Bad input: the classic form's error and status; a map only of the images
// that were read (none for a file that cannot be opened); a command line
// without an input is its usage.
TEST(Map, BadInputIsTheClassicError)
{
    ScratchDir dir;
    const RunResult missing = run_pelfry({"--map", "-o", dir.file("m.svg"), dir.file("none.dsk")});
    const RunResult classic = run_pelfry({dir.file("none.dsk"), dir.file("out.z")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, classic.out);
    EXPECT_EQ(missing.err, classic.err);
    EXPECT_FALSE(file_exists(dir.file("m.svg")));

    write_file(dir.file("blank.dsk"), Bytes(143360, 0xE5));
    const RunResult blank = run_pelfry({"--map", "-o", dir.file("b.svg"), dir.file("blank.dsk")});
    const RunResult blank_classic = run_pelfry({dir.file("blank.dsk"), dir.file("out.z")});
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.err, blank_classic.err);
    EXPECT_EQ(blank.out, blank_classic.out + "Sector map written to " + dir.file("b.svg") + ".\n");
    EXPECT_TRUE(file_exists(dir.file("b.svg")));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--map"}, {"--map", "-o"}, {"--map", "-o", dir.file("x.svg")}, {"--map", "-x", "a"}}) {
        const RunResult u = run_pelfry(args);
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.out, "");
        EXPECT_EQ(u.err, "Usage: pelfry --map [-o OUT.svg] INPUT...\n");
    }
}

} // namespace
