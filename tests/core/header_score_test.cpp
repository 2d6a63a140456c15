// Scoring of candidate story headers, from 64 bytes in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "extract/extraction/protocol.h"
#include "story/header_rules.h"
#include "support/story_builder.h"

namespace {

Bytes header_of(const StoryOptions& o)
{
    Bytes s = make_story(o);
    s.resize(64);
    return s;
}

// A header in which every rule holds and whose tables lie apart.
Bytes perfect_v3()
{
    Bytes h = header_of({});
    // The builder's header text is printable; the screen words are zero.
    set_word(h, 0x32, 0);
    return h;
}

TEST(HeaderScore, PerfectVersion3HeaderScores1000)
{
    Bytes h = perfect_v3();
    EXPECT_EQ(header_rule_points(h.data()), 1000);
    EXPECT_EQ(header_overlap_penalty(h.data()), 0);
    EXPECT_EQ(score_header(h.data()), 1000);
}

// One field of the perfect version 3 header changed, and the points that
// costs by the rules, counted by hand: each value at the edge of its rule.
struct FieldCase {
    const char* what;
    int offset;
    int width;  // 1: a byte, 2: a word
    int value;
    std::int32_t score;
};

const FieldCase field_cases[] = {
    {"flags1 7", 0x01, 1, 7, 1000},
    {"flags1 8", 0x01, 1, 8, 990},
    {"release 399", 0x02, 2, 399, 1000},
    {"release 400", 0x02, 2, 400, 990},
    {"flags2 0x01FF", 0x10, 2, 0x01FF, 1000},
    {"flags2 0x0200", 0x10, 2, 0x0200, 990},
    {"serial space", 0x12, 1, 0x20, 1000},
    {"serial tilde", 0x17, 1, 0x7E, 1000},
    {"serial 0x1F", 0x12, 1, 0x1F, 998},
    {"serial 0x7F", 0x17, 1, 0x7F, 998},
    {"serial 0", 0x14, 1, 0, 998},
    {"interpreter version", 0x1F, 1, 1, 990},
    {"screen size", 0x20, 2, 0x0100, 990},
    {"screen width", 0x22, 2, 1, 990},
    {"screen height", 0x24, 2, 1, 990},
    {"font size", 0x26, 2, 1, 990},
    {"routines offset", 0x28, 2, 1, 990},
    {"strings offset", 0x2A, 2, 1, 990},
    {"default colours", 0x2C, 2, 1, 990},
    {"terminating characters", 0x2E, 2, 1, 990},
    {"stream 3 width", 0x30, 2, 1, 990},
    {"standard revision", 0x32, 2, 0x0100, 990},
    {"alphabet table", 0x34, 2, 1, 990},
    {"header extension", 0x36, 2, 1, 990},
    {"header text 0", 0x38, 1, 0, 1000},
    {"header text 0x7F", 0x3F, 1, 0x7F, 999},
    {"header text 0x80", 0x38, 1, 0x80, 999},
};

TEST(HeaderScore, EachRuleOfOneFieldCostsItsPoints)
{
    for (const FieldCase& c : field_cases) {
        Bytes h = perfect_v3();
        if (c.width == 1)
            h[static_cast<std::size_t>(c.offset)] = static_cast<std::uint8_t>(c.value);
        else
            set_word(h, static_cast<std::size_t>(c.offset), static_cast<std::uint16_t>(c.value));
        EXPECT_EQ(score_header(h.data()), c.score) << c.what;
    }
}

TEST(HeaderScore, EveryVersionOfTheBuilderReachesTheMark)
{
    for (int v = 1; v <= 8; ++v) {
        Bytes h = header_of({.version = v, .serial = v == 1 ? "" : "261222"});
        EXPECT_GE(score_header(h.data()), 900) << "version " << v;
    }
}

TEST(HeaderScore, VersionOutsideOneToEightCanNeverBeAccepted)
{
    for (int v : {0, 9, 255}) {
        Bytes h = perfect_v3();
        h[0] = static_cast<std::uint8_t>(v);
        EXPECT_LE(score_header(h.data()), 250) << v;
    }
}

TEST(HeaderScore, Version1AndVersion2DifferBySerialAndAbbreviations)
{
    Bytes h(64, 0);
    h[0] = 1;
    set_word(h, 0x04, 0x4000);  // high memory
    set_word(h, 0x06, 0x4000);  // initial pc
    set_word(h, 0x08, 0x3000);  // dictionary
    set_word(h, 0x0A, 0x0100);  // objects
    set_word(h, 0x0C, 0x0200);  // globals
    set_word(h, 0x0E, 0x2000);  // static memory
    // Serial, abbreviations, length and checksum all zero.
    const std::int32_t v1 = score_header(h.data());
    EXPECT_EQ(v1, 1000);
    h[0] = 2;
    // Zero serial bytes are not printable (12), and the 64-byte
    // abbreviations table at 0 meets the header (10).
    EXPECT_EQ(score_header(h.data()), v1 - 22);
}

TEST(HeaderScore, Version3LengthAndChecksumRules)
{
    Bytes h = perfect_v3();
    set_word(h, 0x1A, 0);
    set_word(h, 0x1C, 0);
    EXPECT_EQ(score_header(h.data()), 1000);  // rule 16 instead of 15
    set_word(h, 0x1C, 0x1234);
    EXPECT_EQ(score_header(h.data()), 980);  // neither rule
}

TEST(HeaderScore, TableRunningAcrossStaticMemoryCostsPerRegionInside)
{
    Bytes h = perfect_v3();
    // Globals (480 bytes) start 100 bytes below static memory (0x360):
    // the static memory marker and the dictionary at 0x364 lie inside.
    set_word(h, 0x0C, 0x360 - 100);
    EXPECT_EQ(header_overlap_penalty(h.data()), 20 + 10);  // also the code marker at 0x368
    // Equal addresses: a sized region added first costs against the marker.
    Bytes g = perfect_v3();
    set_word(g, 0x08, 0x360);  // dictionary at static memory
    EXPECT_EQ(header_overlap_penalty(g.data()), 10);
}

class Acceptance : public ::testing::Test {
protected:
    Extraction x;  // a fresh search: best score 0, header all zero bytes
};

TEST_F(Acceptance, LowerScoreAfterBetterBestIsRefused)
{
    Bytes good = perfect_v3();
    set_word(good, 0x20, 1);  // 990
    ASSERT_EQ(score_header(good.data()), 990);
    EXPECT_EQ(offer_header_bytes(x, good.data()), 1);
    Bytes worse = good;
    for (int field : {0x22, 0x24, 0x26, 0x2C, 0x30}) set_word(worse, static_cast<std::size_t>(field), 1);
    ASSERT_EQ(score_header(worse.data()), 940);
    EXPECT_EQ(offer_header_bytes(x, worse.data()), 0);
    EXPECT_EQ(x.best_score, 990);
    EXPECT_EQ(std::memcmp(x.best_header.bytes, good.data(), 64), 0);
}

TEST_F(Acceptance, EqualScoreReplacesTheBest)
{
    Bytes a = perfect_v3();
    Bytes b = perfect_v3();
    set_word(b, 0x02, 77);  // another release, same score
    EXPECT_EQ(offer_header_bytes(x, a.data()), 1);
    EXPECT_EQ(offer_header_bytes(x, a.data()), 1);
    EXPECT_EQ(offer_header_bytes(x, b.data()), 1);
    EXPECT_EQ(std::memcmp(x.best_header.bytes, b.data(), 64), 0);
}

TEST_F(Acceptance, BelowTheMarkIsNeverAccepted)
{
    Bytes h = perfect_v3();
    // Eleven rules of ten points each fail.
    for (int field : {0x20, 0x22, 0x24, 0x26, 0x2C, 0x30, 0x32, 0x10, 0x02})
        set_word(h, static_cast<std::size_t>(field), 0xFFFF);
    h[1] = 0xFF;      // flags 1
    h[0x1E] = 0xFF;   // interpreter number
    ASSERT_LT(score_header(h.data()), 900);
    EXPECT_EQ(offer_header_bytes(x, h.data()), 0);
    EXPECT_EQ(x.best_score, 0);
}

} // namespace
