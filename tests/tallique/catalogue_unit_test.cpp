// The catalogue's pure parts in-process: the streamed checks against the
// whole-buffer rule, the IFID by the Treaty of Babel's forms, the brand
// search across pieces, the table of releases and the serial as shown; the
// writers of every form are in listing_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "rename/catalogue.h"
#include "catalogue/releases.h"
#include "rename/story_scan.h"
#include "support/files.h"
#include "support/story_builder.h"

namespace {

const std::uint8_t* bytes_of(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }

// Feeds data to a scan in pieces of the sizes given, cycling through them.
StoryScan scan_in_pieces(const Bytes& data, const std::vector<std::size_t>& pieces, bool brand)
{
    StoryScan scan;
    scan_start(scan, brand);
    std::size_t at = 0, k = 0;
    while (at < data.size()) {
        std::size_t n = std::min(pieces[k++ % pieces.size()], data.size() - at);
        scan_bytes(scan, data.data() + at, n);
        at += n;
    }
    return scan;
}

TEST(StoryScan, StreamedSumIsTheWholeBufferSumOverTheStory)
{
    struct Case {
        const char* what;
        Bytes data;
        std::size_t story_end;  // what the sum must cover
    };
    StoryOptions o;
    o.length = 6000;
    Bytes sound = make_story(o);
    Bytes padded = sound;
    padded.resize(7000, 0x5A);
    Bytes truncated(sound.begin(), sound.begin() + 5000);
    o.header_length = false;
    Bytes no_length = make_story(o);
    no_length.resize(6100, 0x33);
    Bytes bad_version = sound;
    bad_version[0] = 9;
    std::vector<Case> cases = {
        {"sound", sound, 6000},
        {"padded", padded, 6000},
        {"truncated", truncated, 5000},
        {"no length: all of it", no_length, 6100},
        {"bad version: nothing", bad_version, 64},
    };
    for (const Case& c : cases) {
        for (std::vector<std::size_t> pieces :
             {std::vector<std::size_t>{1}, {7, 64, 1000}, {29, 1}, {65536}}) {
            StoryScan scan = scan_in_pieces(c.data, pieces, false);
            EXPECT_EQ(scan.sum & 0xFFFF, story_checksum_of(c.data, c.story_end)) << c.what;
            EXPECT_EQ(scan.seen, c.data.size()) << c.what;
            EXPECT_EQ(std::memcmp(scan.header, c.data.data(), 64), 0) << c.what;
            EXPECT_EQ(scan_bytes_needed(scan, c.data.size()), c.story_end) << c.what;
        }
    }
}

TEST(StoryScan, VerdictOfTheHeaderAndTheData)
{
    StoryOptions o;
    o.length = 6000;
    Bytes s = make_story(o);
    StoryScan scan = scan_in_pieces(s, {100}, false);
    StoryVerdict v = scan_verdict(scan, 6000);
    EXPECT_TRUE(v.version_valid);
    EXPECT_EQ(v.length, 6000u);
    EXPECT_FALSE(v.length_differs);
    EXPECT_TRUE(v.checksum_right);
    v = scan_verdict(scan, 6002);  // as if two bytes more had been loaded
    EXPECT_TRUE(v.length_differs);
}

TEST(Ifid, LegacyFormsOfTheTreaty)
{
    struct Case {
        unsigned release;
        const char* serial;  // six bytes
        unsigned checksum;
        const char* ifid;
    };
    std::vector<Case> cases = {
        {88, "840726", 0xA129, "ZCODE-88-840726"},        // starts with 8: no checksum
        {2, "950321", 0x0BCD, "ZCODE-2-950321-0BCD"},     // 9: with it
        {7, "061101", 0xFFFF, "ZCODE-7-061101-FFFF"},     // 0: with it
        {1, "000000", 0x1234, "ZCODE-1-000000"},
        {1, "999999", 0x1234, "ZCODE-1-999999"},
        {1, "------", 0x1234, "ZCODE-1-------"},
        {15, "UG3AU5", 0x1234, "ZCODE-15-UG3AU5"},         // no digit first: no checksum
        {3, "1a.b c", 0x00AB, "ZCODE-3-1a-b-c-00AB"},     // not letters or digits: '-'
        {3, "\xff\x01\x00\x00\x00\x00", 0x1234, "ZCODE-3-------"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(legacy_ifid(c.release, bytes_of(c.serial), c.checksum), c.ifid) << c.ifid;
}

TEST(Ifid, BrandWinsOnlyWhereTheSerialAllowsIt)
{
    const char brand[] = "UUID://01234567-89AB-CDEF-0123-456789ABCDEF//";
    struct Case {
        const char* serial;
        bool brand_wins;
    };
    std::vector<Case> cases = {{"840726", false}, {"950101", false}, {"001234", false},
                               {"051234", false}, {"061234", true},  {"123456", true},
                               {"UG3AU5", true},  {"------", true}};
    for (const Case& c : cases) {
        StoryOptions o;
        o.length = 6000;
        o.serial = c.serial;
        Bytes s = make_story(o);
        std::memcpy(s.data() + 3000, brand, std::strlen(brand));
        fix_checksum(s);
        CatalogueEntry e;
        e.file = "s";
        e.loaded = true;
        e.size = 6000;
        StoryScan scan = scan_in_pieces(s, {333}, true);
        std::memcpy(e.header, scan.header, 64);
        e.verdict = scan_verdict(scan, 6000);
        e.brand_found = scan.brand_found;
        e.brand = scan.brand;
        std::string legacy = legacy_ifid(1, bytes_of(c.serial), get_word(s, 0x1C));
        EXPECT_EQ(catalogue_ifid(e),
                  c.brand_wins ? "01234567-89AB-CDEF-0123-456789ABCDEF" : legacy)
            << c.serial;
    }
}

TEST(Ifid, BrandFoundAcrossPiecesAndOnlyWhole)
{
    struct Case {
        std::string text;
        const char* ifid;  // "" for none
    };
    std::vector<Case> cases = {
        {"xxUUID://ABCDEFGH//yy", "ABCDEFGH"},
        {"UUID://ABCDEFG//", ""},                          // 7 characters: too short
        {"UUID://" + std::string(63, 'A') + "//", nullptr},  // the longest
        {"UUID://" + std::string(64, 'A') + "//", ""},
        {"UUID://ABCD EFGH//", ""},
        {"UUID://ABCDEFGH/", ""},                          // cut off
        {"UUID:/UUID://abc-0123//", "abc-0123"},
        {"UUID://ABCDEFGH// UUID://IJKLMNOP//", "ABCDEFGH"},  // the first wins
    };
    for (const Case& c : cases) {
        std::string want = c.ifid == nullptr ? std::string(63, 'A') : c.ifid;
        StoryOptions o;
        o.length = 4096;
        o.serial = "123456";
        Bytes s = make_story(o);
        std::memcpy(s.data() + 2000, c.text.data(), c.text.size());
        for (std::vector<std::size_t> pieces :
             {std::vector<std::size_t>{1}, {2000, 3}, {2010, 7}, {4096}}) {
            StoryScan scan = scan_in_pieces(s, pieces, true);
            EXPECT_EQ(scan.brand_found ? scan.brand : "", want) << c.text;
        }
    }
    // Only inside the story: a brand in the padding after it is not looked at.
    StoryOptions o;
    o.length = 4096;
    o.serial = "123456";
    Bytes s = make_story(o);
    std::string text = "UUID://ABCDEFGH//";
    s.insert(s.end(), text.begin(), text.end());
    EXPECT_FALSE(scan_in_pieces(s, {100}, true).brand_found);
}

TEST(Releases, TableLookupByReleaseAndSerial)
{
    const InfocomRelease* r = find_infocom_release(3, 88, bytes_of("840726"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(infocom_release_title(*r), "Zork I");
    r = find_infocom_release(5, 52, bytes_of("871125"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(infocom_release_title(*r), "Zork I (solid gold)");
    r = find_infocom_release(3, 67, bytes_of("000000"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(infocom_release_title(*r), "Sorcerer (beta, doubtful)");
    // The earliest file has no serial: release and version decide.
    r = find_infocom_release(1, 5, bytes_of("\0\0\0\0\0\0"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(infocom_release_title(*r), "Zork I");
    EXPECT_EQ(find_infocom_release(3, 5, bytes_of("\0\0\0\0\0\0")), nullptr);
    EXPECT_EQ(find_infocom_release(3, 88, bytes_of("840727")), nullptr);
    EXPECT_EQ(find_infocom_release(3, 89, bytes_of("840726")), nullptr);
    EXPECT_EQ(infocom_release_count, 123u);
}

TEST(Escaping, ShownSerial)
{
    EXPECT_EQ(shown_serial(bytes_of("8\t0\x80" "12")), "8?0?12");
}

} // namespace
