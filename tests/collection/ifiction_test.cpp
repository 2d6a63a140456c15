// pelfry -l --ifiction end to end: the whole listing as one iFiction
// document, a story for each IFID of the story rows, titled by the releases
// table or by the set's name without its disk markers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/apple2_writer.h"
#include "support/collection_writer.h"
#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"

namespace {

Bytes story_of(int release, const char* serial, std::uint32_t seed, bool header_length = true)
{
    StoryOptions o;
    o.release = release;
    o.serial = serial;
    o.length = 6144;
    o.seed = seed;
    o.header_length = header_length;
    return make_story(o);
}

// A shelf of a game over two disks named with markers, a known release
// (twice: one story for its IFID), a lone disk whose name has a marker, an
// early story whose header gives no length (so no checksum), and a blank
// disk (a row, but no story).
class IfictionShelf : public ::testing::Test {
protected:
    ScratchDir d;
    void SetUp() override
    {
        mkdir(d.file("shelf").c_str(), 0777);
        const std::vector<Bytes> harbour = two_disk_game(7, 7);
        write_file(d.file("shelf/Harbour Lights (Disk 1 of 2).d64"), harbour[0]);
        write_file(d.file("shelf/Harbour Lights (Disk 2 of 2).d64"), harbour[1]);
        const Bytes zork = dsk_image(story_of(88, "840726", 1), 48, order_dos);
        write_file(d.file("shelf/zork.dsk"), zork);
        write_file(d.file("shelf/zork copy.dsk"), zork);
        write_file(d.file("shelf/Lantern Side A.dsk"), dsk_image(story_of(3, "261222", 3), 48, order_dos));
        write_file(d.file("shelf/early.dsk"), dsk_image(story_of(2, "830101", 4, false), 48, order_dos));
        write_file(d.file("shelf/blank.dsk"), Bytes(143360, 0));
    }
};

TEST_F(IfictionShelf, OneDocumentOfTheStoryRows)
{
    const RunResult r = run_pelfry({"-l", "--ifiction", "shelf"}, d.path());
    EXPECT_EQ(r.out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<ifindex version=\"1.0\" xmlns=\"http://babel.ifarchive.org/protocol/iFiction/\">\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-7-261222-EFDB</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>Harbour Lights</title><author>Anonymous</author></bibliographic>\n"
              "    <zcode><release>7</release><serial>261222</serial><checksum>EFDB</checksum></zcode>\n"
              "  </story>\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-3-261222-BF8E</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>Lantern</title><author>Anonymous</author></bibliographic>\n"
              "    <zcode><release>3</release><serial>261222</serial><checksum>BF8E</checksum></zcode>\n"
              "  </story>\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-2-830101</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>early</title><author>Anonymous</author></bibliographic>\n"
              "    <zcode><release>2</release><serial>830101</serial></zcode>\n"
              "  </story>\n"
              "  <story>\n"
              "    <identification><ifid>ZCODE-88-840726</ifid><format>zcode</format></identification>\n"
              "    <bibliographic><title>Zork I</title><author>Infocom</author></bibliographic>\n"
              "    <zcode><release>88</release><serial>840726</serial><checksum>C20A</checksum></zcode>\n"
              "  </story>\n"
              "</ifindex>\n");
    EXPECT_EQ(r.err, "6 sets read, 4 stories found, 1 duplicate, 1 no story, 0 damaged, 0 errors\n");
    EXPECT_EQ(r.status, 0);
}

// One form of the listing at a time, and the document with -l only.
TEST_F(IfictionShelf, RefusedWithJsonAndWithAll)
{
    const std::string usage = "Usage: pelfry -l [-r] [--json | --ifiction] PATH...\n";
    const std::vector<std::vector<std::string>> refused = {
        {"-l", "--json", "--ifiction", "shelf"},
        {"-l", "--ifiction", "--json", "shelf"},
        {"--all", "--ifiction", "-o", "out", "shelf"},
    };
    for (const std::vector<std::string>& args : refused) {
        const RunResult r = run_pelfry(args, d.path());
        EXPECT_EQ(r.out.substr(0, usage.size()), usage) << args[1] << " " << args[2];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
    // The same form twice is that form.
    const RunResult twice = run_pelfry({"-l", "--ifiction", "--ifiction", "shelf"}, d.path());
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.out, run_pelfry({"-l", "--ifiction", "shelf"}, d.path()).out);
}

} // namespace
