// The whole-file scan against the plain rule: offering each offset in turn.
// Whatever shortcuts the scan takes, it must accept the same candidate and
// leave the same best_header and best_score in the extraction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "extract/extraction/protocol.h"
#include "story/header_rules.h"
#include "support/files.h"
#include "support/story_builder.h"
#include "support/transcript.h"

namespace {

struct Outcome {
    std::int64_t accepted;
    std::int32_t score;
    Bytes header;
};

void start_search(Extraction& x, std::int32_t score)
{
    x.best_score = score;
    std::memset(x.best_header.bytes, 0, sizeof x.best_header.bytes);
}

Outcome finish_search(const Extraction& x, std::int64_t accepted)
{
    return {accepted, x.best_score, Bytes(x.best_header.bytes, x.best_header.bytes + story_header_size)};
}

Outcome one_by_one(const Bytes& data, std::int64_t first, std::int64_t last, std::int32_t score)
{
    Extraction x;
    start_search(x, score);
    std::int64_t accepted = -1;
    for (std::int64_t i = first; i <= last; ++i)
        if (offer_header_bytes(x, data.data() + i)) accepted = i;
    return finish_search(x, accepted);
}

Outcome scanned(const Bytes& data, std::int64_t first, std::int64_t last, std::int32_t score)
{
    ScratchDir dir;
    const std::string path = dir.file("image.bin");
    write_file(path, data);
    Extraction x;
    x.image_files[0] = std::fopen(path.c_str(), "rb");
    if (x.image_files[0] == nullptr) throw std::runtime_error("cannot open " + path);
    start_search(x, score);
    const std::int64_t accepted = scan_story_headers(x, 0, first, last);
    return finish_search(x, accepted);
}

// Every kind of scanning code the build has (AVX2, SSE2, plain), from
// offset 0 and from 1, against the one-by-one rule.
void expect_same(const Bytes& data, std::int32_t score, const std::string& what,
                 std::initializer_list<std::int64_t> firsts = {0, 1})
{
    const auto last = static_cast<std::int64_t>(data.size()) - story_header_size;
    for (std::int64_t first : firsts) {
        const Outcome want = one_by_one(data, first, last, score);
        for (int kind : {2, 1, 0}) {
            scan_vector_limit = kind;
            const Outcome got = scanned(data, first, last, score);
            const std::string where = what + ", from " + std::to_string(first) + ", code " +
                                      std::to_string(kind);
            EXPECT_EQ(got.accepted, want.accepted) << where;
            EXPECT_EQ(got.score, want.score) << where;
            EXPECT_EQ(got.header, want.header) << where;
        }
        scan_vector_limit = 2;
    }
}

Bytes story_header(const StoryOptions& o)
{
    Bytes h = make_story(o);
    h.resize(story_header_size);
    return h;
}

void plant(Bytes& data, std::size_t at, const Bytes& what)
{
    std::copy(what.begin(), what.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
}

// Bytes where most offsets hold a version byte and most header words are
// zero, so that many candidates pass the cheap rules and reach full scoring;
// `zeros` in 256 of the bytes are zero.
Bytes dense(std::size_t size, std::uint32_t seed, int zeros)
{
    Bytes noise = pseudo_random_bytes(size * 2, seed);
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t r = noise[2 * i];
        data[i] = noise[2 * i + 1] < zeros ? 0 : static_cast<std::uint8_t>(1 + r % 8);
        if (r >= 0xF0) data[i] = static_cast<std::uint8_t>(r);  // a few big bytes
    }
    return data;
}

constexpr std::size_t window_edge = 256 * 1024;  // the scanner's window
constexpr std::size_t mib = 1024 * 1024;

TEST(Scan, RandomBytesMatchOneByOne)
{
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Bytes data = pseudo_random_bytes(3 * window_edge + 1000, seed);
        expect_same(data, 0, "random " + std::to_string(seed));
    }
}

TEST(Scan, DenseCandidatesMatchOneByOne)
{
    for (int zeros : {128, 200, 240, 250, 254}) {
        for (std::int32_t score : {0, 905, 930, 960, 990, 1000}) {
            Bytes data = dense(200 * 1024 + 77, static_cast<std::uint32_t>(zeros + score), zeros);
            expect_same(data, score, "dense " + std::to_string(zeros) + " best " +
                                         std::to_string(score));
        }
    }
}

TEST(Scan, PlantedHeadersMatchOneByOne)
{
    Bytes data = pseudo_random_bytes(2 * window_edge + 4096, 7);
    plant(data, 5, story_header({.version = 3}));
    plant(data, 40000, story_header({.version = 5, .release = 88}));
    plant(data, 40000 + 64 * 3, story_header({.version = 8, .release = 2}));
    plant(data, 300001, story_header({.version = 6, .release = 12}));
    plant(data, 500000, story_header({.version = 1, .serial = ""}));
    for (std::int32_t score : {0, 900, 950, 1000})
        expect_same(data, score, "planted, best " + std::to_string(score));

    // A header whose score is just at the mark, with the one-by-one rule
    // deciding it.
    Bytes low = story_header({.version = 4});
    for (int field : {0x1E, 0x20, 0x22, 0x24, 0x26, 0x2C, 0x30})
        set_word(low, static_cast<std::size_t>(field), 0x1234);
    Bytes again = pseudo_random_bytes(100000, 8);
    plant(again, 1234, low);
    plant(again, 77777, low);
    ASSERT_GE(score_header(low.data()), 900);
    ASSERT_LT(score_header(low.data()), 1000);
    for (std::int32_t score : {0, score_header(low.data()), score_header(low.data()) + 1})
        expect_same(again, score, "low, best " + std::to_string(score));
}

// Headers of exactly 900 points in which only one of the eleven ten-point
// rules that hold in every version is kept (flags1, release, flags2 and the
// eight words that must be zero), with the failing values at their
// boundaries: any cheap test that wrongly drops a rule loses the header.
TEST(Scan, HeadersAtTheMarkWithOneCheapRuleLeftMatchOneByOne)
{
    Bytes perfect = story_header({.version = 5});
    set_word(perfect, 0x32, 0);
    ASSERT_EQ(score_header(perfect.data()), 1000);
    const int words[] = {0x1E, 0x20, 0x22, 0x24, 0x26, 0x2C, 0x30, 0x32};
    for (int kept = 0; kept < 11; ++kept) {
        Bytes h = perfect;
        h[0x01] = kept == 0 ? 7 : 8;
        set_word(h, 0x02, kept == 1 ? 399 : 400);
        set_word(h, 0x10, kept == 2 ? 0x01FF : 0x0200);
        for (int w = 0; w < 8; ++w)
            if (kept != 3 + w) set_word(h, static_cast<std::size_t>(words[w]), w % 2 ? 0x0100 : 0x0001);
        ASSERT_EQ(score_header(h.data()), 900) << kept;
        Bytes data = pseudo_random_bytes(3000, static_cast<std::uint32_t>(20 + kept));
        // Offset 1024 is a multiple of 32: lanes 0 to 3, 15, 16, 30 and 31.
        for (std::size_t at : {24u, 25u, 26u, 27u, 39u, 40u, 54u, 55u}) {
            Bytes copy = data;
            plant(copy, at + 1000, h);
            expect_same(copy, 0, "kept " + std::to_string(kept) + " at " + std::to_string(at));
            expect_same(copy, 900, "kept " + std::to_string(kept) + " at " + std::to_string(at));
        }
        // Among bytes 1 to 8, where whole blocks of offsets pass the first
        // test and the block-wide second one judges them.
        Bytes small = dense(3000, static_cast<std::uint32_t>(40 + kept), 0);
        plant(small, 1024 + 5, h);
        expect_same(small, 0, "kept " + std::to_string(kept) + " among small bytes");
    }
}

// Headers of every version near the mark, each with a few table words or
// version-dependent fields set to values at the edges of their rules (equal
// to static memory, one above, below 64, zero, a length without a
// checksum and so on), planted among bytes 1 to 8 where the block-wide
// second test judges them, with the mark at the header's own score.
TEST(Scan, HeadersNearTheMarkWithEdgeTablesMatchOneByOne)
{
    const int fields[] = {0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x18, 0x1A,
                          0x1C, 0x28, 0x2A, 0x2E, 0x34, 0x36};
    const std::uint16_t statics = 0x360;  // story_header()'s static memory
    const std::uint16_t values[] = {0, 1, 63, 64, statics - 1, statics, statics + 1,
                                    0x02FF, 0x045F};
    int tried = 0;
    auto judge = [&](const Bytes& h, const std::string& what) {
        const std::int32_t score = score_header(h.data());
        if (score < 900) return;
        ++tried;
        Bytes data = dense(400, static_cast<std::uint32_t>(tried), 0);
        plant(data, 128 + static_cast<std::size_t>(tried % 16), h);
        expect_same(data, score, what, {0});
    };
    // Versions 1 and 2 as their stories are: no length, no checksum, and
    // in version 1 a serial of zeros, so that every point is in play.
    auto base = [](int version) {
        if (version > 2) return story_header({.version = version});
        return story_header({.version = version,
                             .serial = version == 1 ? "" : "261222",
                             .header_length = false,
                             .correct_checksum = false});
    };
    for (int version = 1; version <= 8; ++version) {
        for (int field : fields)
            for (std::uint16_t value : values) {
                Bytes h = base(version);
                set_word(h, static_cast<std::size_t>(field), value);
                judge(h, "version " + std::to_string(version) + " field " + std::to_string(field) +
                             " value " + std::to_string(value));
            }
        // Two tables at address 0, a sized one first or two markers.
        for (int a = 0; a < 6; ++a)
            for (int b = a + 1; b < 6; ++b) {
                Bytes h = base(version);
                set_word(h, static_cast<std::size_t>(fields[a]), 0);
                set_word(h, static_cast<std::size_t>(fields[b]), 0);
                judge(h, "version " + std::to_string(version) + " zero " +
                             std::to_string(fields[a]) + " and " + std::to_string(fields[b]));
            }
    }
    EXPECT_GT(tried, 900);
}

TEST(Scan, CandidatesStraddlingTheWindowsMatchOneByOne)
{
    Bytes data = pseudo_random_bytes(mib + 8192, 9);
    const Bytes h = story_header({.version = 5});
    for (std::size_t edge : {window_edge, 2 * window_edge, mib}) {
        // Windows begin at offsets first + k * (window - 63).
        for (std::size_t back : {64u, 63u, 62u, 32u, 1u, 0u}) {
            Bytes copy = data;
            plant(copy, edge - 63 * (edge / window_edge) - back, h);
            plant(copy, edge - back + 1, h);
            expect_same(copy, 0, "edge " + std::to_string(edge) + " back " +
                                     std::to_string(back));
        }
    }
}

// A file of some megabytes is scanned in its mapping, window by window,
// and its last bytes are read: headers at the windows' edges, in the last
// bytes, among zeros with a header-like unit repeated every 64 bytes (the
// same bytes refused again and again) and among bytes 1 to 8.
TEST(Scan, AMappedFileMatchesOneByOne)
{
    Bytes data = pseudo_random_bytes(5 * mib + 3000, 31);
    Bytes unit(64, 0);
    unit[0] = 3;
    unit[0x0E] = 0xFF;
    unit[0x1C] = 1;
    for (std::size_t at = mib; at < mib + 300000; at += 64) plant(data, at, unit);
    plant(data, 3 * mib, dense(100000, 32, 200));
    const Bytes h = story_header({.version = 5});
    plant(data, mib + 64 * 100 + 3, h);
    for (std::size_t at : {2 * mib - 63, 2 * mib - 1, 4 * mib, data.size() - 300, data.size() - 64})
        plant(data, at, h);
    for (std::int32_t score : {0, 900, 950}) expect_same(data, score, "mapped, best " + std::to_string(score));
}

TEST(Scan, TinyRangesAndAHeaderAtTheLastOffset)
{
    const Bytes h = story_header({.version = 2});
    for (std::size_t size : {64u, 65u, 100u, 200u}) {
        Bytes data = pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
        plant(data, size - 64, h);
        expect_same(data, 0, "size " + std::to_string(size));
    }
}

TEST(Scan, PointsBoundAndOverlapFloorNeverUnderrate)
{
    Bytes data = dense(64 * 1024, 11, 230);
    Bytes noise = pseudo_random_bytes(64 * 1024, 12);
    for (const Bytes* d : {&data, &noise})
        for (std::size_t i = 0; i + 64 <= d->size(); ++i) {
            const std::uint8_t* h = d->data() + i;
            ASSERT_GE(header_points_bound(h), header_rule_points(h)) << i;
            ASSERT_LE(header_overlap_floor(h), header_overlap_penalty(h)) << i;
        }
}

TEST(Scan, CandidatesBeyondTheEndAreAReadError)
{
    ScratchDir dir;
    const std::string path = dir.file("short.bin");
    write_file(path, pseudo_random_bytes(1000, 3));
    Extraction x;
    x.image_files[0] = std::fopen(path.c_str(), "rb");
    ASSERT_NE(x.image_files[0], nullptr);
    start_search(x, 0);
    testing::internal::CaptureStderr();
    std::string message;
    try {
        scan_story_headers(x, 0, 1, 1000 - 63);
    } catch (const ExtractionFailure& failure) {
        message = failure.message;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the library prints no error
    EXPECT_EQ(message, "Cannot read input file");
}

} // namespace
