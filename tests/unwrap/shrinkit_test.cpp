// ShrinkIt (NuFX) archives end to end through the real pelfry: nulib2
// (Debian's) writes the GS/ShrinkIt kind (LZW/2, stored), the test-side
// writer P8 ShrinkIt's (LZW/1, names in the header) and the Binary II
// wrapper; disk archives give their disk, file archives their files.
// Exact stdout, stderr, status and output bytes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "extract/sources/nufx.h"
#include "support/apple2_variant_writer.h"
#include "support/apple_fs_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/nufx_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

Bytes cut(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

Bytes lantern() { return load_story_file(std::string(SAMPLES_DIR) + "/lantern.z3"); }

std::string file_line(const std::string& file, const std::string& fs)
{
    return "Reading the story from the file \"" + file + "\" of the " + fs + " file system.\n";
}

// Runs nulib2 in dir; false, with the failure added, when it fails.
bool nulib2(const ScratchDir& dir, const std::vector<std::string>& args)
{
    const RunResult r = run_program(find_tool("nulib2"), args, dir.path());
    if (r.status != 0) ADD_FAILURE() << r.out << r.err;
    return r.status == 0;
}

struct Archive {
    std::string name;
    Bytes bytes;
    std::string lines;  // before the story's own
};

using Maker = std::function<std::optional<Archive>(const ScratchDir&, const Bytes& story)>;

struct Case {
    const char* title;
    bool needs_nulib2;
    Maker make;
};

// A DOS 3.3 disk with the story a file out of a row, and a ProDOS volume.
Bytes dos_disk(const Bytes& story)
{
    return make_dos3_disk(16, {{"HELLO", 0x02, Bytes(300, 1)}, {"STORY", 0x00, story}}, true);
}
Bytes prodos_disk(std::size_t blocks, const Bytes& story)
{
    return make_prodos_volume(blocks, {{"README", Bytes(900, 'r')}, {"GAMES/STORY", story}}, true);
}

const std::string generic = input_line("an unknown file format.");

const Case cases[] = {
    // nulib2: files in LZW/2, the story among them.
    {"files_lzw2", true,
     [](const ScratchDir& dir, const Bytes& story) -> std::optional<Archive> {
         write_file(dir.file("README"), pseudo_random_bytes(9000, 4));
         write_file(dir.file("STORY"), story);
         if (!nulib2(dir, {"-a", "game.shk", "README", "STORY"})) return std::nullopt;
         return Archive{"game.shk", read_file(dir.file("game.shk")), taking_line("STORY", "game.shk") + generic};
     }},
    {"files_stored", true,
     [](const ScratchDir& dir, const Bytes& story) -> std::optional<Archive> {
         write_file(dir.file("STORY"), story);
         if (!nulib2(dir, {"-a0", "game.shk", "STORY"})) return std::nullopt;
         return Archive{"game.shk", read_file(dir.file("game.shk")), taking_line("STORY", "game.shk") + generic};
     }},
    // nulib2 -k: disk images, named as the files were.
    {"disk_dsk_lzw2", true,
     [](const ScratchDir& dir, const Bytes& story) -> std::optional<Archive> {
         write_file(dir.file("game.dsk"), dos_disk(story));
         if (!nulib2(dir, {"-ak", "game.sdk", "game.dsk"})) return std::nullopt;
         return Archive{"game.sdk", read_file(dir.file("game.sdk")),
                        taking_line("game.dsk", "game.sdk") + input_line("Apple ][ disk image.") +
                            file_line("STORY", "Apple DOS 3.3")};
     }},
    {"disk_800K_lzw2", true,
     [](const ScratchDir& dir, const Bytes& story) -> std::optional<Archive> {
         write_file(dir.file("GAMES"), prodos_disk(1600, story));
         if (!nulib2(dir, {"-ak", "game.sdk", "GAMES"})) return std::nullopt;
         return Archive{"game.sdk", read_file(dir.file("game.sdk")),
                        taking_line("GAMES.po", "game.sdk") + input_line("Apple ][ ProDOS volume.") +
                            file_line("GAMES/STORY", "ProDOS")};
     }},
    // The test-side writer: P8 ShrinkIt's LZW/1.
    {"disk_140K_lzw1", false,
     [](const ScratchDir&, const Bytes& story) -> std::optional<Archive> {
         return Archive{"game.sdk", make_nufx({{"GAMES", prodos_disk(280, story), true}}),
                        taking_line("GAMES.po", "game.sdk") + converting_line("ProDOS-order image", "a sector image") +
                            input_line("Apple ][ disk image.") + file_line("GAMES/STORY", "ProDOS")};
     }},
    {"files_lzw1_names_in_header", false,
     [](const ScratchDir&, const Bytes& story) -> std::optional<Archive> {
         NufxRecord readme{"DOCS/README", pseudo_random_bytes(5000, 2)};
         readme.name_in_thread = false;
         NufxRecord game{"GAMES/STORY", story};
         game.name_in_thread = false;
         return Archive{"game.shk", make_nufx({readme, game}), taking_line("GAMES/STORY", "game.shk") + generic};
     }},
    {"binary2_wrapped", false,
     [](const ScratchDir&, const Bytes& story) -> std::optional<Archive> {
         return Archive{"game.bxy", make_binary2("GAME.SHK", make_nufx({{"STORY", story}})),
                        taking_line("STORY", "game.bxy") + generic};
     }},
    {"binary2_files", false,
     [](const ScratchDir&, const Bytes& story) -> std::optional<Archive> {
         Bytes b = make_binary2("README", Bytes(700, 'r'), 1);
         const Bytes s = make_binary2("STORY", story);
         b.insert(b.end(), s.begin(), s.end());
         return Archive{"game.bny", b, taking_line("STORY", "game.bny") + generic};
     }},
};

class ShrinkIt : public testing::TestWithParam<Case> {};

TEST_P(ShrinkIt, TheStoryComesOutByteForByte)
{
    const Case& c = GetParam();
    if (c.needs_nulib2 && find_tool("nulib2").empty()) GTEST_SKIP() << "nulib2 not installed (package nulib2): skipped";
    StoryOptions o;
    o.length = 60000;
    o.seed = 9;
    for (const Bytes& story : {lantern(), make_story(o)}) {
        ScratchDir dir;
        const std::optional<Archive> a = c.make(dir, story);
        ASSERT_TRUE(a.has_value());
        write_file(dir.file(a->name), a->bytes);
        const RunResult r = run_pelfry({a->name, "out.z"}, dir.path());
        EXPECT_EQ(r.out, a->lines + story_lines_of(story, std::int64_t(story.size())) + verdict_lines("good"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_file(dir.file("out.z")) == story);
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, ShrinkIt, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.title); });

// nulib2 reads the test-side writer's LZW/1 archives (and their CRCs) as
// its own: the writer is what P8 ShrinkIt writes.
TEST(ShrinkItWriter, Nulib2ExtractsTheSameBytes)
{
    if (find_tool("nulib2").empty()) GTEST_SKIP() << "nulib2 not installed (package nulib2): skipped";
    ScratchDir dir;
    const Bytes text = pseudo_random_bytes(30000, 3), disk = prodos_disk(280, lantern());
    write_file(dir.file("w.shk"), make_nufx({{"TEXT", text}, {"DISK", disk, true}}));
    ASSERT_TRUE(nulib2(dir, {"-i", "w.shk"}));
    ASSERT_TRUE(nulib2(dir, {"-x", "w.shk"}));
    EXPECT_TRUE(read_file(dir.file("TEXT")) == text);
    EXPECT_TRUE(read_file(dir.file("DISK")) == disk);
}

// Archives that do not hold: their own structure (the archive), a member's
// data (damaged), a method not read (deflate).
TEST(ShrinkItBad, ArchivesThatDoNotHoldEndWithTheirReason)
{
    const Bytes good = make_nufx({{"STORY", lantern()}});
    Bytes damaged = good;
    damaged[damaged.size() - 40] ^= 0xFF;  // inside the LZW codes
    Bytes method = make_nufx({{"STORY", lantern(), false, 6}});
    // A thread that says it unpacks to 16 MiB from a few hundred bytes.
    Bytes bomb = good;
    const std::size_t data_thread = 48 + 0x3C + 16;
    bomb[data_thread + 8] = 0xF0, bomb[data_thread + 9] = 0xFF, bomb[data_thread + 10] = 0xFF;
    struct Bad {
        const char* title;
        Bytes bytes;
        std::string err;
    };
    const Bad bads[] = {
        {"cut inside a record", cut(good, 0, 100), error_line("Cannot read ShrinkIt archive")},
        {"cut inside the data", cut(good, 0, good.size() - 10), error_line("Cannot read ShrinkIt archive")},
        {"LZW codes damaged", damaged, error_line("Cannot take \"STORY\" from game.shk: its data is damaged")},
        {"more than 1032 times its bytes", bomb, error_line("Cannot take \"STORY\" from game.shk: it is too large")},
        {"deflate", method, error_line("Cannot take \"STORY\" from game.shk: its compression method is not supported")},
    };
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.title);
        ScratchDir dir;
        write_file(dir.file("game.shk"), b.bytes);
        const RunResult r = run_pelfry({"game.shk", "out.z"}, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, b.err);
        EXPECT_EQ(r.status, 1);
    }
}

// The decoder alone on every cut of a small archive: never past its bytes
// (the sanitizer build catches a read), a member only when whole.
TEST(ShrinkItDecoder, EveryCutEndsCleanly)
{
    const Bytes story = lantern();
    const Bytes full = make_nufx({{"STORY", story}, {"DISK", Bytes(143360, 7), true}});
    for (std::size_t n = 0; n <= full.size(); n += 7) {
        const Bytes part = cut(full, 0, n);
        std::string failed;
        std::size_t members = 0;
        const Failure f = read_nufx(part.data(), part.size(), [](void* c, const NufxMember& m) {
            ++*static_cast<std::size_t*>(c);
            return !m.bytes.empty();
        }, &members, &failed);
        if (n == full.size()) {
            EXPECT_EQ(f, Failure::none);
            EXPECT_EQ(members, 2u);
        } else {
            EXPECT_NE(f, Failure::none) << n;
        }
    }
}

} // namespace
