// The shared catalogue writers in-process: TSV, JSON Lines, CSV and the
// iFiction document over names of every byte, each read back by Python's
// own readers (listing_forms_check.py); and MD5 against RFC 1321's test
// suite and md5sum.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/ifiction.h"
#include "catalogue/listing.h"
#include "catalogue/md5.h"
#include "support/files.h"
#include "support/run.h"
#include "support/zip_fixtures.h"

namespace {

std::string md5_of(const std::string& text, std::size_t piece)
{
    Md5 md5;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::size_t at = 0; at < text.size(); at += piece)
        md5_bytes(md5, p + at, std::min(piece, text.size() - at));
    return md5_hex(md5);
}

TEST(Md5, TestSuiteOfTheRfcInPiecesOfAnySize)
{
    struct Case {
        std::string text, digest;
    };
    const std::string digits = "1234567890";
    std::string eighty;
    for (int i = 0; i < 8; ++i) eighty += digits;
    std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {eighty, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u})
            EXPECT_EQ(md5_of(c.text, piece), c.digest) << c.text << " in pieces of " << piece;
}

TEST(Md5, SameAsMd5sumAcrossBlockEdges)
{
    if (find_tool("md5sum").empty()) GTEST_SKIP() << "md5sum not installed (coreutils): skipped";
    ScratchDir dir;
    for (std::size_t size : {55u, 56u, 63u, 64u, 119u, 120u, 100000u}) {
        Bytes data = pseudo_random_bytes(size, static_cast<std::uint32_t>(size));
        write_file(dir.file("data"), data);
        RunResult r = run_program(find_tool("md5sum"), {"data"}, dir.path());
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(md5_of(std::string(data.begin(), data.end()), 4096), r.out.substr(0, 32)) << size;
    }
}

TEST(Listing, EscapesOfEachForm)
{
    struct Case {
        std::string in, tsv, json, csv;
    };
    std::vector<Case> cases = {
        {"plain.z3", "plain.z3", "\"plain.z3\"", "plain.z3"},
        {"a\tb\nc\\d\re", "a\\tb\\nc\\\\d\\re", "\"a\\tb\\nc\\\\d\\re\"", "\"a\tb\nc\\d\re\""},
        {"\x1b[2J\x7f\x01", "\\x1B[2J\\x7F\\x01", "\"\\u001b[2J\\u007f\\u0001\"", "\x1b[2J\x7f\x01"},
        {"q\"b,c", "q\"b,c", "\"q\\\"b,c\"", "\"q\"\"b,c\""},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xb2", "caf\xc3\xa9 \xf0\x9f\x8e\xb2",
         "\"caf\xc3\xa9 \xf0\x9f\x8e\xb2\"", "caf\xc3\xa9 \xf0\x9f\x8e\xb2"},
        // Not UTF-8 (a stray byte, an overlong form, a surrogate, beyond
        // U+10FFFF, cut short): the bytes as an array, which no string is.
        {"a\xff", "a\xff", "[97, 255]", "a\xff"},
        {"\xc0\x80", "\xc0\x80", "[192, 128]", "\xc0\x80"},
        {"\xed\xa0\x80", "\xed\xa0\x80", "[237, 160, 128]", "\xed\xa0\x80"},
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80", "[244, 144, 128, 128]", "\xf4\x90\x80\x80"},
        {"\xe2\x82", "\xe2\x82", "[226, 130]", "\xe2\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsv_escape(c.in), c.tsv) << c.tsv;
        EXPECT_EQ(json_text(c.in), c.json) << c.json;
        EXPECT_EQ(csv_field(c.in), c.csv) << c.csv;
    }
}

TEST(Listing, RowsOfTypedFieldsInEachForm)
{
    const Columns columns = {"file", "size", "game"};
    const Row row = {text_field("a,b"), number_field(6000), no_field()};
    EXPECT_EQ(listing_header(ListingForm::tsv, columns), "file\tsize\tgame\n");
    EXPECT_EQ(listing_row(ListingForm::tsv, columns, row), "a,b\t6000\t-\n");
    EXPECT_EQ(listing_header(ListingForm::json, columns), "");
    EXPECT_EQ(listing_row(ListingForm::json, columns, row),
              "{\"file\": \"a,b\", \"size\": 6000, \"game\": null}\n");
    EXPECT_EQ(listing_header(ListingForm::csv, columns), "file,size,game\r\n");
    EXPECT_EQ(listing_row(ListingForm::csv, columns, row), "\"a,b\",6000,\r\n");
}

TEST(Ifiction, OneStoryPerIfidInTheOrderMet)
{
    Ifiction doc;
    const IfictionStory zork{"ZCODE-88-840726", "Zork I", "Infocom", 88, "840726", true, 0xA129};
    ifiction_add(doc, zork);
    IfictionStory copy = zork;
    copy.title = "another copy";
    ifiction_add(doc, copy);
    ifiction_add(doc, {"ZCODE-5-------", "x<&>\"'\\", "Anonymous", 5, "??????", false, 0});
    EXPECT_EQ(ifiction_document(doc),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ifindex version=\"1.0\" xmlns=\"http://babel.ifarchive.org/protocol/iFiction/\">\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-88-840726</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>Zork I</title><author>Infocom</author></bibliographic>\n"
              "    <zcode><release>88</release><serial>840726</serial><checksum>A129</checksum></zcode>\n"
              "  </story>\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-5-------</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>x&lt;&amp;&gt;&quot;&apos;\\\\</title><author>Anonymous</author></bibliographic>\n"
              "    <zcode><release>5</release><serial>??????" "</serial></zcode>\n"
              "  </story>\n"
              "</ifindex>\n");
    // What XML 1.0 cannot hold: control bytes, bytes of no UTF-8 sequence,
    // U+FFFE and U+FFFF.
    EXPECT_EQ(xml_text("a\x01\xff\xef\xbf\xbe\xef\xbf\xbd\t"), "a\\x01\\xFF\\xEF\\xBF\\xBE\xef\xbf\xbd\\t");
}

// Every single byte, the edges of UTF-8 and a few hundred random names,
// written in each form and read back by Python's json, csv and xml readers.
TEST(Listing, EveryNameReadBackByPythonsReaders)
{
    if (find_tool("python3").empty()) GTEST_SKIP() << "python3 not installed: skipped";
    std::vector<std::string> names;
    for (int b = 0; b < 256; ++b) names.push_back(std::string(1, static_cast<char>(b)) + "x");
    for (const char* edge : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb2", "\xc0\x80", "\xed\xa0\x80",
                             "\xef\xbf\xbe", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                             "\\x41", "\\", "-", "\"\"", "a,\"b\r\n"})
        names.emplace_back(edge);
    Bytes noise = pseudo_random_bytes(300 * 12, 7);
    for (std::size_t i = 0; i < 300; ++i)
        names.emplace_back(noise.begin() + static_cast<std::ptrdiff_t>(i * 12),
                           noise.begin() + static_cast<std::ptrdiff_t>(i * 12 + 1 + i % 11));

    const Columns columns = {"file"};
    std::string hex, tsv = listing_header(ListingForm::tsv, columns), json,
                     csv = listing_header(ListingForm::csv, columns);
    Ifiction doc;
    for (std::size_t i = 0; i < names.size(); ++i) {
        static const char digits[] = "0123456789abcdef";
        for (char c : names[i]) {
            hex += digits[static_cast<std::uint8_t>(c) >> 4];
            hex += digits[static_cast<std::uint8_t>(c) & 15];
        }
        hex += '\n';
        const Row row = {text_field(names[i])};
        tsv += listing_row(ListingForm::tsv, columns, row);
        json += listing_row(ListingForm::json, columns, row);
        csv += listing_row(ListingForm::csv, columns, row);
        IfictionStory s;
        s.ifid = "ZCODE-" + std::to_string(i) + "-000000";
        s.title = names[i];
        s.author = "Anonymous";
        ifiction_add(doc, s);
    }
    ScratchDir dir;
    write_text(dir.file("names.hex"), hex);
    write_text(dir.file("names.tsv"), tsv);
    write_text(dir.file("names.jsonl"), json);
    write_text(dir.file("names.csv"), csv);
    write_text(dir.file("names.xml"), ifiction_document(doc));
    std::string script = std::string(__FILE__);
    script = script.substr(0, script.find_last_of('/') + 1) + "listing_forms_check.py";
    RunResult r = run_program(find_tool("python3"), {script}, dir.path());
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!find_tool("xmllint").empty()) {
        EXPECT_TRUE(run_shell("xmllint --noout names.xml", dir.path()));
    }
}

} // namespace
