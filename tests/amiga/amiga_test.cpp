// End-to-end tests of the Amiga ADF reader, on Old File System images made by
// the ADF writer (checked against unadf) and on raw placements for the
// damaged cases.
#include <gtest/gtest.h>

#include "extract/extraction/protocol.h"
#include "support/adf_writer.h"
#include "support/files.h"
#include "support/inform.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

constexpr std::size_t known_offset = 482328;  // block 942, 24 bytes in
const int known_block = ofs_block_for_offset(known_offset);

const std::string type_line = input_line("Commodore Amiga disk image.");

// A whole successful run on the story as its header gives release, serial
// and length.
std::string success_out(const Bytes& story)
{
    return type_line + story_lines_of(story, static_cast<std::int64_t>(story.size())) +
           verdict_lines("good");
}

// A story carrying (or, for certain, not carrying) the byte pair the reader
// expects just behind the header.
Bytes story_with_marker(StoryOptions o, bool marker)
{
    Bytes s = make_story(o);
    s[65] = marker ? 0xAA : 0x00;
    s[66] = marker ? 0x80 : 0x00;
    fix_checksum(s);
    return s;
}

// The same story with one header rule broken: still accepted, but scoring
// lower than an unbroken one.
Bytes lower_scoring(Bytes s)
{
    set_word(s, 0x10, 0x0200);  // flags 2 beyond what the games set
    return s;
}

int score(const Bytes& s) { return score_header(s.data()); }

RunResult extract(const ScratchDir& dir, const Bytes& image)
{
    write_file(dir.file("game.adf"), image);
    return run_pelfry({"game.adf", "story.z"}, dir.path());
}

void expect_story(const ScratchDir& dir, const RunResult& r, const Bytes& story)
{
    EXPECT_EQ(r.out, success_out(story));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z")), story);
}

// --- the writer is a true Old File System ----------------------------------

std::string unadf_path() { return find_tool("unadf"); }
const char* const unadf_missing = "unadf not installed (package unadf): skipped";

TEST(AdfWriter, UnadfListsAndExtractsEveryFile)
{
    if (unadf_path().empty()) GTEST_SKIP() << unadf_missing;
    ScratchDir dir;
    // Sizes around the data area and the extension blocks, and more files
    // than the root's hash table has slots, so that hash chains are needed.
    std::vector<AdfFile> files;
    for (std::size_t size : {1u, 488u, 489u, 35136u, 35137u, 70273u, 150000u})
        files.push_back({"file" + std::to_string(size), pseudo_random_bytes(size, unsigned(size))});
    for (int i = 0; i < 75; ++i)
        files.push_back({"note" + std::to_string(i), pseudo_random_bytes(100 + i, unsigned(i))});
    write_file(dir.file("disk.adf"), make_adf(files));

    RunResult list = run_program(unadf_path(), {"-l", "disk.adf"}, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err.find("Warning"), std::string::npos) << list.err;
    for (const AdfFile& f : files)
        EXPECT_NE(list.out.find(std::to_string(f.data.size()) + "  1986/01/29   0:00:00  " +
                                f.name + "\n"),
                  std::string::npos)
            << f.name << "\n" << list.out;

    ASSERT_EQ(system(("mkdir " + dir.file("x")).c_str()), 0);
    RunResult x = run_program(unadf_path(), {"disk.adf", "-d", "x"}, dir.path());
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err.find("Warning"), std::string::npos) << x.err;
    EXPECT_EQ(list_dir(dir.file("x")).size(), files.size());
    for (const AdfFile& f : files) EXPECT_EQ(read_file(dir.file("x/" + f.name)), f.data) << f.name;
}

// --- the three ways of finding the header ----------------------------------

TEST(Amiga, FullScanFindsAStoryWrittenByTheFileSystem)
{
    ScratchDir dir;
    Bytes story = story_with_marker({.length = 60000, .seed = 4}, false);
    Bytes image = make_adf({{"Readme", pseudo_random_bytes(3000, 5)}, {"Story.Data", story}});
    write_file(dir.file("game.adf"), image);
    ASSERT_NE(image[known_offset], story[0]);  // not at the known place

    if (!unadf_path().empty()) {
        RunResult p = run_program(unadf_path(), {"-p", "game.adf", "Story.Data"}, dir.path());
        std::string piped(story.begin(), story.end());
        EXPECT_EQ(p.out.substr(p.out.size() - story.size()), piped);
    }
    RunResult r = run_pelfry({"game.adf", "story.z"}, dir.path());
    expect_story(dir, r, story);
}

TEST(Amiga, KnownPlaceComesFirst)
{
    ScratchDir dir;
    Bytes story = story_with_marker({.release = 26, .length = 50000, .seed = 1}, false);
    // Equally good stories behind it, one with the marker pair: the pattern
    // scan would take the first, the full scan the last.
    Bytes marked = story_with_marker({.release = 27, .length = 4000, .seed = 2}, true);
    Bytes plain = story_with_marker({.release = 28, .length = 4000, .seed = 3}, false);
    ASSERT_EQ(score(story), score(marked));
    ASSERT_EQ(score(story), score(plain));
    Bytes image = make_adf({{"story", story, known_block},
                            {"marked", marked, 1300},
                            {"plain", plain, 1500}});
    RunResult r = extract(dir, image);
    expect_story(dir, r, story);
    // The output begins with the header and the rest of its data area.
    EXPECT_TRUE(std::equal(story.begin(), story.begin() + 488,
                           image.begin() + std::ptrdiff_t(known_offset)));

    // Further images of the same kind are accepted and ignored.
    write_file(dir.file("side2.adf"), make_adf({{"other", plain}}));
    r = run_pelfry({"game.adf", "side2.adf", "story.z"}, dir.path());
    expect_story(dir, r, story);
}

TEST(Amiga, PatternScanTakesTheFirstAcceptedCandidate)
{
    ScratchDir dir;
    Bytes first = lower_scoring(story_with_marker({.release = 30, .length = 40000, .seed = 6}, true));
    Bytes better = story_with_marker({.release = 31, .length = 4000, .seed = 7}, true);
    Bytes unmarked = story_with_marker({.release = 32, .length = 4000, .seed = 8}, false);
    Bytes early = story_with_marker({.release = 33, .length = 4000, .seed = 9}, true);
    ASSERT_GE(score(first), header_accept_score);
    ASSERT_LT(score(first), score(better));
    ASSERT_EQ(score(better), score(unmarked));
    // A marked header in front of the known place is not looked at by the
    // pattern scan, a better one behind the first accepted is never reached.
    Bytes image = make_adf({{"early", early, 100},
                            {"first", first, 1000},
                            {"better", better, 1200},
                            {"unmarked", unmarked, 1400}});
    RunResult r = extract(dir, image);
    EXPECT_EQ(r.out, type_line + story_lines_of(first, 40000) + verdict_lines("good"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z")), first);
}

TEST(Amiga, FullScanKeepsTheBestAndTheLaterOfEqualOnes)
{
    Bytes best = story_with_marker({.release = 40, .length = 6000, .seed = 10}, false);
    Bytes worse = lower_scoring(story_with_marker({.release = 41, .length = 6000, .seed = 11}, false));
    Bytes equal = story_with_marker({.release = 42, .length = 6000, .seed = 12}, false);
    ASSERT_LT(score(worse), score(best));
    ASSERT_EQ(score(equal), score(best));
    {
        ScratchDir dir;
        RunResult r = extract(dir, make_adf({{"best", best, 100}, {"worse", worse, 1200}}));
        expect_story(dir, r, best);
    }
    {
        ScratchDir dir;
        RunResult r = extract(dir, make_adf({{"best", best, 100}, {"equal", equal, 1200}}));
        expect_story(dir, r, equal);
    }
}

TEST(Amiga, MarkerPairSplitBetweenChunksIsNotSeen)
{
    ScratchDir dir;
    // Chunks start 24 bytes into each block, so a header 470 bytes into a
    // block has its pair at the last byte of one chunk and the first of the
    // next.
    Bytes split = story_with_marker({.release = 50, .length = 4000, .seed = 13}, true);
    Bytes plain = story_with_marker({.release = 51, .length = 4000, .seed = 14}, false);
    ASSERT_EQ(score(split), score(plain));
    Bytes image = make_adf({{"plain", plain, 1400}});
    const std::size_t at = 1100 * 512 + 470;
    std::copy(split.begin(), split.begin() + 67, image.begin() + std::ptrdiff_t(at));
    RunResult r = extract(dir, image);
    expect_story(dir, r, plain);
}

// --- the copy of the data areas ---------------------------------------------

TEST(Amiga, DataAreasAroundTheExtensionBlocks)
{
    struct Case {
        int version;
        std::size_t length;
    };
    // 72 data blocks exactly; the shortest length a header can give beyond
    // them, whose last bytes come from block 73 behind the extension block;
    // a last part of 500 bytes taken 488 + 12; and a story reaching past the
    // fourth extension block.
    const Case cases[] = {{3, 35136}, {3, 35138}, {3, 488 * 10 + 500}, {5, 150000}};
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes story = story_with_marker({.version = c.version, .length = c.length}, false);
        Bytes image = make_adf({{"story", story, known_block}});
        if (c.length > 35136) {
            // The file system put an extension block (T_LIST) at block 72.
            ASSERT_EQ(image[std::size_t(known_block + 72) * 512 + 3], 16) << c.length;
        }
        RunResult r = extract(dir, image);
        expect_story(dir, r, story);
    }
}

TEST(Amiga, CompiledStoryExtractedByteForByte)
{
    ScratchDir dir;
    std::string path = compile_long_story(dir, "long", 5, 150000);
    if (path.empty()) GTEST_SKIP() << inform_missing_message();
    Bytes story = load_story_file(path);
    ASSERT_GT(story.size(), 140544u);  // past the third extension block
    Bytes image = make_adf({{"Readme", pseudo_random_bytes(2000, 3)}, {"Story.Data", story}});
    write_file(dir.file("game.adf"), image);

    if (!unadf_path().empty()) {
        ASSERT_EQ(system(("mkdir " + dir.file("x")).c_str()), 0);
        RunResult x = run_program(unadf_path(), {"game.adf", "-d", "x"}, dir.path());
        EXPECT_EQ(read_file(dir.file("x/Story.Data")), story);
    }
    RunResult r = run_pelfry({"game.adf", "story.z5"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("story.z5")), story);
    if (dfrotz_path().empty()) GTEST_SKIP() << dfrotz_missing_message();
    EXPECT_NE(play_story(dir.file("story.z5")).find(long_story_opening_line()), std::string::npos);
}

// --- bad images --------------------------------------------------------------

TEST(Amiga, BadImages)
{
    Bytes story = story_with_marker({.length = 30000, .seed = 20}, false);
    Bytes long_story = story_with_marker({.length = 40000, .seed = 21}, false);
    const std::size_t near_end = 1700 * 512 + 24;  // 30696 bytes before the end
    const std::string head = type_line + release_line_of(story);
    std::string text;
    while (text.size() < 50000) text += "Deadline, an Infocom interactive mystery. ";
    const Bytes readme(text.begin(), text.end());

    // The story's data areas from near_end on, as far as the disk goes.
    Bytes truncated = make_adf({});
    std::size_t fits = 0;
    for (std::size_t b = 1700; b < 1760 && fits < story.size(); ++b, fits += 488)
        std::copy(story.begin() + std::ptrdiff_t(fits),
                  story.begin() + std::ptrdiff_t(std::min(story.size(), fits + 488)),
                  truncated.begin() + std::ptrdiff_t(b * 512 + 24));
    Bytes too_long = make_adf({});
    std::copy(long_story.begin(), long_story.begin() + 64,
              too_long.begin() + std::ptrdiff_t(near_end));

    struct Case {
        const char* what;
        Bytes image;
        std::string out;
        std::string err;
        Bytes written;
    };
    const Case cases[] = {
        {"no header anywhere", make_adf({{"Readme", readme}}), type_line,
         error_line("Could not find story header"), {}},
        {"length beyond the image", too_long, head, error_line("Disk image has bad format"), {}},
        {"story runs past the end", truncated,
         type_line + story_lines_of(story, 30000),
         error_lines("Cannot read input file", {{"game.adf", "the image ends before byte 901632"}}),
         Bytes(story.begin(), story.begin() + 60 * 488)},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunResult r = extract(dir, c.image);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(read_file(dir.file("story.z")), c.written) << c.what;
    }
}

} // namespace
