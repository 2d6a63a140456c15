// One extraction as a library call: run_extraction over images written by
// the fixture writers, its result (kind, header fields, verdict, damage, the
// story in memory), and two extractions running side by side in threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "extract/extraction/protocol.h"
#include "support/apple2_writer.h"
#include "support/c64_layouts.h"
#include "support/files.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

using c64_test::lay_game;
using c64_test::places_of;
using c64_test::release_of;

// Quiet: no transcript, no warnings printed, the story into memory.
ExtractionOptions quiet()
{
    ExtractionOptions o;
    o.transcript = nullptr;
    o.warnings = nullptr;
    return o;
}

Bytes apple_story() { return make_story({.release = 15, .serial = "870628", .length = 30000, .seed = 7}); }
Bytes c64_story() { return make_story({.release = 88, .serial = "840726", .length = 20000, .seed = 9}); }

// A version-3 game on a D64 image of interpreter release '1'.
Bytes c64_disk(const Bytes& story) { return lay_game(release_of(3, '1'), story).disk1; }

// The D64 image followed by its 683 error bytes, with the story's sectors
// `damaged` (indexes into the story's places) and one sector outside the
// story marked: only the story's count.
Bytes damaged_c64_disk(const Bytes& story, const std::vector<std::size_t>& damaged)
{
    Bytes image = c64_disk(story);
    Bytes errors(683, 0x01);
    const std::vector<D64Place> places = places_of(release_of(3, '1').disk1);
    for (std::size_t k : damaged) errors[d64_offset(places[k]) / 256] = 0x05;
    errors[d64_offset({1, 0}) / 256] = 0x05;
    image.insert(image.end(), errors.begin(), errors.end());
    return image;
}

struct Expected {
    Verdict verdict;
    std::string message;
    std::string kind;
    unsigned version;
    std::uint16_t release;
    std::string serial;
    std::int32_t length;
    int damage_warnings;
    const Bytes* story;  // null: no story bytes
};

TEST(Extraction, ResultOfOneRun)
{
    ScratchDir dir;
    const Bytes apple = apple_story(), c64 = c64_story();
    Bytes bad = apple;
    bad[5000] ^= 0x40;
    write_file(dir.file("game.dsk"), dsk_image(apple, 48, order_dos));
    write_file(dir.file("bad.dsk"), dsk_image(bad, 48, order_dos));
    write_file(dir.file("c64.d64"), damaged_c64_disk(c64, {3, 10}));
    write_file(dir.file("noise.bin"), pseudo_random_bytes(20000, 4));

    struct Case {
        std::vector<std::string> inputs;
        Expected expected;
    };
    const Case cases[] = {
        {{"game.dsk"}, {Verdict::good, "", "Apple ][ disk image", 3, 15, "870628", 30000, 0, &apple}},
        {{"bad.dsk"}, {Verdict::bad_checksum, "", "Apple ][ disk image", 3, 15, "870628", 30000, 0, &bad}},
        {{"c64.d64"},
         {Verdict::good, "", "D64 image > Commodore 64/128 disk image", 3, 88, "840726", 20000, 2, &c64}},
        {{"noise.bin"},
         {Verdict::no_story, "Could not find story header", "an unknown file format", 0, 0, "", 0, 0, nullptr}},
        {{"missing.dsk"}, {Verdict::error, "Cannot open disk image", "", 0, 0, "", 0, 0, nullptr}},
        {{"game.dsk", "c64.d64"}, {Verdict::error, "Disk images have different types", "", 0, 0, "", 0, 0, nullptr}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const std::string& name : c.inputs) paths.push_back(dir.file(name));
        const ExtractionResult r = run_extraction(paths, quiet());
        const Expected& e = c.expected;
        const std::string what = c.inputs[0];
        EXPECT_EQ(r.verdict, e.verdict) << what;
        EXPECT_EQ(r.message, e.message) << what;
        EXPECT_EQ(r.kind, e.kind) << what;
        EXPECT_EQ(r.have_story, e.story != nullptr) << what;
        EXPECT_EQ(r.version, e.version) << what;
        EXPECT_EQ(r.release, e.release) << what;
        EXPECT_EQ(r.serial, e.serial) << what;
        EXPECT_EQ(r.length, e.length) << what;
        EXPECT_EQ(r.damage_warnings, e.damage_warnings) << what;
        EXPECT_EQ(r.story, e.story != nullptr ? *e.story : Bytes{}) << what;
    }
    EXPECT_FALSE(file_exists(dir.file("out"))) << "nothing is written without an output path";
}

// The failure's lines about its files come with the result, for a caller
// that prints them its own way.
TEST(Extraction, TheFailureNamesItsFiles)
{
    ScratchDir dir;
    write_file(dir.file("game.dsk"), dsk_image(apple_story(), 48, order_dos));
    write_file(dir.file("c64.d64"), c64_disk(c64_story()));
    const std::string game = dir.file("game.dsk"), c64 = dir.file("c64.d64");
    const std::string missing = dir.file("missing.dsk");
    ExtractionResult r = run_extraction({missing}, quiet());
    EXPECT_EQ(r.about, std::vector<std::string>{"  " + missing + ": No such file or directory"});
    r = run_extraction({game, c64}, quiet());
    EXPECT_EQ(r.about, (std::vector<std::string>{"  " + game + ": Apple ][ disk image",
                                                 "  " + c64 + ": Commodore 64/128 disk image"}));
    r = run_extraction({game}, quiet());
    EXPECT_TRUE(r.about.empty());
}

// The transcript and the warnings go to the streams the caller gives, and
// are the lines the command line prints.
TEST(Extraction, TranscriptAndWarningsGoWhereTheCallerSays)
{
    ScratchDir dir;
    const Bytes c64 = c64_story();
    write_file(dir.file("c64.d64"), damaged_c64_disk(c64, {3}));
    std::FILE* transcript = std::tmpfile();
    std::FILE* warnings = std::tmpfile();
    ASSERT_NE(transcript, nullptr);
    ASSERT_NE(warnings, nullptr);
    ExtractionOptions o;
    o.transcript = transcript;
    o.warnings = warnings;
    o.output_path = nullptr;
    const ExtractionResult r = run_extraction({dir.file("c64.d64")}, o);

    auto text_of = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
        std::fclose(f);
        return s;
    };
    EXPECT_EQ(text_of(transcript),
              converting_line("D64 image", "a 35-track D64 image") +
                  input_line("Commodore 64/128 disk image.") + "Detected V3 interpreter '1'.\n" +
                  story_lines_of(c64, 20000) + verdict_lines("good"));
    const std::string warning = "Warning: track 4 sector 3 is marked damaged in the image (error code 05).";
    EXPECT_EQ(text_of(warnings), warning + "\n");
    EXPECT_EQ(r.warnings, std::vector<std::string>{warning});
    EXPECT_EQ(r.story, c64);
}

// Two extractions in two threads at once, each many times over, on images
// of two machines and a whole-file scan: every run gets its own story.
TEST(Extraction, TwoExtractionsSideBySide)
{
    ScratchDir dir;
    const Bytes apple = apple_story(), c64 = c64_story();
    write_file(dir.file("game.dsk"), dsk_image(apple, 48, order_dos));
    write_file(dir.file("c64.d64"), damaged_c64_disk(c64, {3, 10}));
    Bytes dump = pseudo_random_bytes(1 << 20, 11);
    std::copy(apple.begin(), apple.end(), dump.begin() + 300001);
    write_file(dir.file("dump.bin"), dump);

    constexpr int rounds = 20;
    struct Worker {
        std::vector<std::string> inputs;
        const Bytes* story;
        int damage;
        int right = 0;
    };
    Worker workers[] = {
        {{dir.file("c64.d64")}, &c64, 2},
        {{dir.file("game.dsk")}, &apple, 0},
        {{dir.file("dump.bin")}, &apple, 0},
    };
    std::vector<std::thread> threads;
    for (Worker& w : workers)
        threads.emplace_back([&w] {
            for (int i = 0; i < rounds; ++i) {
                const ExtractionResult r = run_extraction(w.inputs, quiet());
                if (r.verdict == Verdict::good && r.story == *w.story && r.damage_warnings == w.damage)
                    ++w.right;
            }
        });
    for (std::thread& t : threads) t.join();
    for (const Worker& w : workers) EXPECT_EQ(w.right, rounds) << w.inputs[0];
}

} // namespace
