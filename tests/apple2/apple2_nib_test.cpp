// Two-side Apple II games: side 1 as a sector image, side 2 as a nibble
// image of 18-sector tracks decoded into a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "apple2/apple2_helpers.h"
#include "extract/readers/readers.h"
#include "support/apple2_writer.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

constexpr std::size_t side1_bytes = 394 * 256;  // 100864
const std::string bad_sector = "Warning: Bad sector checksum on NIB image\n";

// Side 1 from sector `first` on, the rest of the story on side 2.
std::vector<Bytes> two_sides(const Bytes& story, int first = 48,
                             const std::vector<std::size_t>& marks = {})
{
    std::size_t split = std::min(story.size(), side1_bytes);
    Bytes s1(story.begin(), story.begin() + static_cast<std::ptrdiff_t>(split));
    Bytes s2(story.begin() + static_cast<std::ptrdiff_t>(split), story.end());
    return {dsk_image(s1, first, order_dos), nib_image(s2, marks)};
}

RunResult run_two_sides(const ScratchDir& dir, const std::vector<Bytes>& images)
{
    write_images(dir, images, {"side1.dsk", "side2.nib"});
    return run_pelfry({"side1.dsk", "side2.nib", "story"}, dir.path());
}

// Decodes a nibble image with the reader's converter, in this process, and
// returns the temporary file's contents.
Bytes decode_side(const ScratchDir& dir, const Bytes& nib)
{
    write_file(dir.file("side2.nib"), nib);
    Extraction x;
    x.image_files[1] = std::fopen(dir.file("side2.nib").c_str(), "rb");
    EXPECT_NO_THROW(convert_nib_image(x)) << "the converter ended the run";
    std::FILE* temp = x.image_files[scratch_image];
    EXPECT_NE(temp, nullptr);
    Bytes decoded;
    if (temp != nullptr) {
        EXPECT_EQ(std::ftell(temp), static_cast<long>(nib_side_bytes));  // left at its end
        std::rewind(temp);
        for (int c; (c = std::fgetc(temp)) != EOF;) decoded.push_back(static_cast<std::uint8_t>(c));
    }
    return decoded;
}

TEST(AppleNib, CodeTableFromTheDriveRule)
{
    std::vector<std::uint8_t> code = gcr62_code_bytes();
    ASSERT_EQ(code.size(), 64u);
    EXPECT_EQ(code.front(), 0x96);
    EXPECT_EQ(code[1], 0x97);
    EXPECT_EQ(code[2], 0x9A);
    EXPECT_EQ(code.back(), 0xFF);
}

// The writer's encoder and the reader's decoder as a pair: every track
// turned differently (the first two so that the data mark straddles the
// track's end), a false mark after the real one, all byte values.
TEST(AppleNib, EncodeThenDecodeRoundTrip)
{
    ScratchDir dir;
    Bytes side = pseudo_random_bytes(nib_side_bytes, 5);
    for (std::size_t i = 0; i < 256; ++i) side[i] = static_cast<std::uint8_t>(i);
    std::vector<std::size_t> marks = default_mark_positions();
    marks[0] = nib_track_bytes - 1;  // D5 at the last byte, AA AD at bytes 0 and 1
    marks[1] = nib_track_bytes - 2;  // D5 AA at the end, AD at byte 0
    marks[2] = 0;
    Bytes nib = nib_image(side, marks);
    EXPECT_EQ(nib[nib_track_bytes - 1], 0xD5);
    EXPECT_EQ(nib[0], 0xAA);
    EXPECT_EQ(nib[1], 0xAD);
    // Track 2's sync bytes after its 18 sectors hold another mark: the
    // first one from byte 0 on is the track's.
    const std::size_t track2 = 2 * nib_track_bytes;
    nib[track2 + 6300] = 0xD5;
    nib[track2 + 6301] = 0xAA;
    nib[track2 + 6302] = 0xAD;

    testing::internal::CaptureStderr();
    Bytes decoded = decode_side(dir, nib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(decoded, side);
}

// Disk bytes that are not code bytes.  A zero sector is all 0x96 (value 0,
// nothing changing), so a replaced byte shows plainly.
TEST(AppleNib, BytesOutsideTheCode)
{
    ScratchDir dir;
    std::vector<std::size_t> marks = default_mark_positions();
    Bytes nib = nib_image(Bytes{}, marks);
    // Track 0 sector 0: the high six bits of data byte 10 come from
    // position 96.  A byte below 0x80 is its own value and leaves the chain
    // alone, so the checksum still holds.
    nib[nib_sector_byte(marks, 0, 0, 86 + 10)] = 0x15;
    // Track 0 sector 1: a byte of 0x80 or more outside the code counts as
    // 0xFF from position 106 (data byte 20) to the end: a bad checksum.
    nib[nib_sector_byte(marks, 0, 1, 86 + 20)] = 0x80;

    testing::internal::CaptureStderr();
    Bytes decoded = decode_side(dir, nib);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bad_sector);
    Bytes expected(nib_side_bytes, 0);
    expected[10] = 0x54;  // 0x15 shifted left by two
    for (std::size_t i = 20; i < 256; ++i) expected[256 + i] = 0xFC;
    EXPECT_EQ(decoded, expected);
}

// A story over both sides, one past the last sector of side 1, one ending
// exactly at it, and one of unknown length filling both sides.
TEST(AppleNib, StoryOverBothSides)
{
    struct Case {
        StoryOptions options;
        std::int64_t size;    // as the size line gives it
        std::string verdict;  // "unknown": the size is assumed
    };
    const Case cases[] = {
        {{.version = 5, .length = 150000}, 150000, "good"},
        {{.version = 5, .length = side1_bytes}, 100864, "good"},
        {{.version = 5, .length = side1_bytes + 4}, 100868, "good"},
        {{.version = 5, .length = 262144, .header_length = false}, 262144, "unknown"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Bytes story = make_story(c.options);
        RunResult r = run_two_sides(dir, two_sides(story));
        EXPECT_EQ(r.out, success_transcript("Apple ][ disk image.", 1, "261222", c.size, c.verdict));
        EXPECT_EQ(r.err, "") << c.size;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir.file("story")), story) << c.size;
    }
}

// The header is looked for at track 3 and at track 4; with equal scores the
// later one wins.
TEST(AppleNib, StartAtTrackThreeOrFour)
{
    Bytes story = make_story({.version = 5, .length = 120000});
    struct Case {
        const char* what;
        int first;
        bool copy_header_to_48;
    };
    const Case cases[] = {
        {"track 3", 48, false},
        {"track 4", 64, false},
        {"the same header at both", 64, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<Bytes> images = two_sides(story, c.first);
        if (c.copy_header_to_48)
            std::copy(story.begin(), story.begin() + 256,
                      images[0].begin() + static_cast<std::ptrdiff_t>(dsk_sector_offset(order_dos, 48)));
        RunResult r = run_two_sides(dir, images);
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(read_file(dir.file("story")), story) << c.what;
    }
}

// Damaged sectors are reported one line each and used as decoded.
TEST(AppleNib, BadSectorsWarnAndTheRunGoesOn)
{
    ScratchDir dir;
    Bytes story = make_story({.version = 5, .length = 120000});
    std::vector<Bytes> images = two_sides(story);
    std::vector<std::size_t> marks = default_mark_positions();
    auto spoil = [&](int t, int s, int i) {
        std::uint8_t& b = images[1][nib_sector_byte(marks, t, s, i)];
        b = b == 0xFF ? 0xFE : 0xFF;  // another code byte
    };
    spoil(0, 3, 200);   // inside the story
    spoil(34, 17, 10);  // the last sector of the side, after the story
    RunResult r = run_two_sides(dir, images);
    EXPECT_EQ(r.out, apple_line + story_lines(1, "261222", 120000) + verdict_lines("bad"));
    EXPECT_EQ(r.err, bad_sector + bad_sector);
    EXPECT_EQ(r.status, 0);
    Bytes out = read_file(dir.file("story"));
    ASSERT_EQ(out.size(), story.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + side1_bytes + 3 * 256, story.begin()));
}

TEST(AppleNib, FailuresOfTheTwoSides)
{
    Bytes story = make_story({.version = 5, .length = 120000});
    struct Case {
        const char* what;
        std::function<void(std::vector<Bytes>&)> damage;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"track 20 without its data mark",
         [](std::vector<Bytes>& im) {
             for (std::size_t i = 20 * nib_track_bytes; i < 21 * nib_track_bytes; ++i)
                 if (im[1][i] == 0xD5) im[1][i] = 0xD6;
         },
         apple_line, error_line("NIB file has bad format")},
        {"no header on side 1",
         [](std::vector<Bytes>& im) { im[0] = dsk_image(Bytes{}, 48, order_dos); }, apple_line,
         error_line("Could not find story header")},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::vector<Bytes> images = two_sides(story);
        c.damage(images);
        RunResult r = run_two_sides(dir, images);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(dir.file("story")), Bytes{}) << c.what;
    }

    // A version-6 story of unknown length is taken as 524288 bytes and runs
    // out of side 2 after 262144.
    ScratchDir dir;
    Bytes v6 = make_story({.version = 6, .length = 262144, .header_length = false});
    RunResult r = run_two_sides(dir, two_sides(v6));
    EXPECT_EQ(r.err, error_line("Cannot read input file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("story")), v6);
}

// The decoded side lives in an anonymous temporary file: created without a
// name (or with one in $TMPDIR that is unlinked at once), so nothing can be
// left behind in any folder, and its storage goes when its last descriptor
// is closed.  So the sound check is on the process itself: while the file is
// open /proc shows it as "(deleted)", and after every run, whether it
// succeeded or failed, no descriptor the run opened remains.  (Counting
// files in a temporary folder would prove nothing here: no name is left to
// count even while the file is open.)
TEST(AppleNib, TemporaryFileGoesOnEveryPath)
{
    ScratchDir dir;
    Bytes story = make_story({.version = 5, .length = 120000});

    std::vector<Bytes> sound = two_sides(story);
    write_file(dir.file("temp_check.nib"), sound[1]);
    {
        Extraction x;
        x.image_files[1] = std::fopen(dir.file("temp_check.nib").c_str(), "rb");
        EXPECT_NO_THROW(convert_nib_image(x));
        ASSERT_NE(x.image_files[scratch_image], nullptr);
        std::string link = "/proc/self/fd/" + std::to_string(fileno(x.image_files[scratch_image]));
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string(target, static_cast<std::size_t>(n)).find("(deleted)"), std::string::npos);
    }

    std::vector<Bytes> no_mark = sound;
    std::fill(no_mark[1].begin() + 30 * nib_track_bytes, no_mark[1].begin() + 31 * nib_track_bytes, 0xFF);
    std::vector<Bytes> no_header = sound;
    no_header[0] = dsk_image(Bytes{}, 48, order_dos);
    std::vector<Bytes> too_long = two_sides(make_story({.version = 6, .length = 262144, .header_length = false}));
    std::vector<Bytes> bad_sector_run = sound;
    bad_sector_run[1][nib_sector_byte(default_mark_positions(), 5, 5, 5)] ^= 0x01;

    struct Case {
        const char* what;
        const std::vector<Bytes>* images;
        int status;
    };
    const Case cases[] = {
        {"success", &sound, 0},
        {"bad sector, success", &bad_sector_run, 0},
        {"no data mark", &no_mark, 1},
        {"no header", &no_header, 1},
        {"side 2 used up", &too_long, 1},
    };
    std::vector<std::string> before = open_files();
    std::sort(before.begin(), before.end());
    for (const Case& c : cases) {
        write_images(dir, *c.images, {"a.dsk", "b.nib"});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = run_pelfry_in_process({dir.file("a.dsk"), dir.file("b.nib"), dir.file("out")});
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.what;
        std::vector<std::string> after = open_files();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before) << c.what;
    }
}

} // namespace
