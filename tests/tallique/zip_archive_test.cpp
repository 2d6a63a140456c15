// tallique end to end on zip archives made by our own writer: the naming
// pattern, which member is examined, and every way the load can fail, with
// the console text, the ziperr.txt lines and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

Bytes story(int release = 15, const std::string& serial = "820308", std::size_t length = 6000)
{
    StoryOptions o;
    o.version = 3;
    o.length = length;
    o.release = release;
    o.serial = serial;
    return make_story(o);
}

FixtureMember member(const std::string& name, const Bytes& data, std::uint16_t method = 8)
{
    return fixture_member(name, data, method);
}

Bytes archive_of(std::vector<FixtureMember> members)
{
    FixtureArchive a;
    a.members = std::move(members);
    return build_zip(a);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string log_in(const ScratchDir& dir)
{
    if (!file_exists(dir.file("ziperr.txt"))) return "";
    Bytes b = read_file(dir.file("ziperr.txt"));
    return std::string(b.begin(), b.end());
}

const std::string canonical = "story v15 (19xx)(Infocom)[820308].zip";

TEST(TalliqueZipNames, ReleaseSerialAndExtensionAfterTheBaseName)
{
    struct Case {
        std::string folder, name;
        Bytes story;
        std::string renamed;
    };
    std::vector<Case> cases = {
        {"", "story.zip", story(), canonical},
        {"", "story.z3.zip", story(), canonical},
        {"", "story.ZIP", story(), "story v15 (19xx)(Infocom)[820308].ZIP"},
        {"", "story.zip", story(7, "UG3AU5"), "story v7 (19xx)(Infocom)[].zip"},
        {"", "story.zip", story(88, "84072"), "story v88 (19xx)(Infocom)[].zip"},
        {"", "story", story(), "story v15 (19xx)(Infocom)[820308]"},
        // The dots of a folder's name are not looked at: the file stays there.
        {"old.games", "story.zip", story(), canonical},
        {"old.games", "story", story(), "story v15 (19xx)(Infocom)[820308]"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string folder = dir.path();
        std::string arg = c.name;
        if (!c.folder.empty()) {
            folder = dir.file(c.folder);
            mkdir(folder.c_str(), 0777);
            arg = c.folder + "/" + c.name;
        }
        Bytes zip = archive_of({member("STORY.DAT", c.story)});
        write_file(folder + "/" + c.name, zip);
        RunResult r = run_tallique({arg}, dir.path());
        EXPECT_EQ(r.err, "") << arg;
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{c.renamed}) << arg;
        EXPECT_EQ(read_file(folder + "/" + c.renamed), zip) << arg;
        EXPECT_EQ(log_in(dir), "") << arg;

        // Running again over the renamed archive stays quiet, and the
        // archive keeps the name it has.
        std::string again = c.folder.empty() ? c.renamed : c.folder + "/" + c.renamed;
        r = run_tallique({again}, dir.path());
        EXPECT_EQ(r.err, "") << again;
        EXPECT_EQ(r.status, 0) << again;
        EXPECT_EQ(list_dir(folder), std::vector<std::string>{c.renamed}) << again;
        EXPECT_EQ(read_file(folder + "/" + c.renamed), zip) << again;
    }

    // "./story.zip" stays in the current folder.
    ScratchDir dir;
    write_file(dir.file("story.zip"), archive_of({member("s", story())}));
    RunResult r = run_tallique({"./story.zip"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{canonical});
}

TEST(TalliqueZipLoad, FirstNonEmptyMemberThatLoadsIsTheStory)
{
    Bytes s = story();
    Bytes other = story(99, "999999");
    Bytes huge_stored = text("a member that claims far more bytes than the archive holds");
    struct Case {
        std::string what;
        Bytes zip;
        std::string err;
        int status;
        std::string log;
        std::string renamed;
    };
    FixtureMember folder = member("folder/", {}, 0);
    FixtureMember empty = member("empty.txt", {}, 0);
    FixtureMember bzip2 = member("first.bz2", text(std::string(500, 'b')), 12);
    FixtureMember lzma = member("first.lzma", text(std::string(500, 'l')), 14);
    FixtureMember sizes_differ = member("bad", s, 0);
    sizes_differ.uncompressed_size = 5999;
    FixtureMember huge = member("huge", text("x"), 8);
    huge.uncompressed_size = 0xFFFFFF00;
    FixtureMember huge_raw = member("huge", huge_stored, 0);
    huge_raw.compressed_size = 0x7FFFFFF0;
    huge_raw.uncompressed_size = 0x7FFFFFF0;
    FixtureMember short_member = member("short", text("only twenty-nine bytes long.."), 0);
    const std::string no_member_loads =
        "Error opening story.zip\n" + file_reason_line("story.zip", "no member of the zip archive loads");
    const std::string not_a_zip =
        "Error opening story.zip\n" + file_reason_line("story.zip", "is not a zip archive that can be read");
    FixtureMember too_long = member("long", s, 8);
    too_long.uncompressed_size = 6001;
    FixtureMember wrong_crc = member("s", s, 8);
    wrong_crc.crc32 = 0;
    char check[80];
    std::snprintf(check, sizeof check, "Check %4X incorrect, should be %5X\n",
                  story_checksum_of(s, 5000), get_word(s, 0x1C));
    const std::string check_line = check;
    const std::string unsupported = "Error in zipfile story.zip: Compression method unsupported\n";

    std::vector<Case> cases = {
        {"folder and empty file skipped", archive_of({folder, empty, member("s", s)}), "", 0, "",
         canonical},
        {"members after the story not looked at", archive_of({member("s", s), member("o", other)}),
         "", 0, "", canonical},
        {"stored story", archive_of({member("s", s, 0)}), "", 0, "", canonical},
        {"wrong CRC-32 is not looked at", archive_of({wrong_crc}), "", 0, "", canonical},
        {"unsupported method before the story", archive_of({bzip2, member("s", s)}), "", 0,
         unsupported, canonical},
        {"two unsupported members", archive_of({bzip2, lzma, member("s", s)}), "", 0,
         unsupported + unsupported, canonical},
        {"declared size beyond any member of the archive", archive_of({huge, member("s", s)}), "",
         0, "", canonical},
        {"stored sizes beyond the archive", archive_of({huge_raw, member("s", s)}), "", 0, "",
         canonical},
        {"text member first", archive_of({member("readme.txt", text(std::string(40, 'h')))}),
         "Version 104 not allowed\n", 0, "", "story.zip"},
        {"only empty members", archive_of({folder, empty}), no_member_loads, 1, "", "story.zip"},
        {"no member loads", archive_of({bzip2, sizes_differ, too_long}), no_member_loads, 1,
         unsupported +
             "Error in zipfile story.zip: Wrong uncompressed size in store compression\n"
             "Error in zipfile story.zip: Inflating compressed data\n",
         "story.zip"},
        // The walk stops at the first member that loads, however short.
        {"first member too short for a header", archive_of({short_member, member("s", s)}),
         "Error opening story.zip\n" + file_reason_line("story.zip", "its member \"short\" is shorter than a story header (30 bytes)"), 1, "", "story.zip"},
        {"PK but no archive", text("PK this is only text, no zip archive at all"), not_a_zip, 1,
         "Error in zipfile story.zip: Reading ECD (end of central directory)\n", "story.zip"},
        {"PK alone", text("PK"), not_a_zip, 1,
         "Error in zipfile story.zip: Reading ECD (end of central directory)\n", "story.zip"},
        {"truncated story in the archive",
         archive_of({member("s", Bytes(s.begin(), s.begin() + 5000))}),
         "Size  1388 incorrect, should be  1770\n" + check_line, 0, "", "story.zip"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("story.zip"), c.zip);
        RunResult r = run_tallique({"story.zip"}, dir.path());
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(log_in(dir), c.log) << c.what;
        std::vector<std::string> files = {c.renamed};
        if (!c.log.empty()) files.push_back("ziperr.txt");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(list_dir(dir.path()), files) << c.what;
        EXPECT_EQ(read_file(dir.file(c.renamed)), c.zip) << c.what;
    }
}

TEST(TalliqueZipLoad, LogGrowsAcrossRunsAndNamesTheArchiveAsTyped)
{
    ScratchDir dir;
    mkdir(dir.file("sub").c_str(), 0777);
    write_file(dir.file("sub/a.zip"), text("PK but nothing more than that"));
    write_file(dir.file("b.zip"), {'P', 'K', 0x05, 0x06});
    for (const char* name : {"sub/a.zip", "b.zip", "sub/a.zip"}) {
        RunResult r = run_tallique({"-i", name}, dir.path());
        EXPECT_EQ(r.err, std::string("Error opening ") + name + "\n" + file_reason_line(name, "is not a zip archive that can be read"));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(log_in(dir), "Error in zipfile sub/a.zip: Reading ECD (end of central directory)\n"
                           "Error in zipfile b.zip: Reading ECD (end of central directory)\n"
                           "Error in zipfile sub/a.zip: Reading ECD (end of central directory)\n");
}

TEST(TalliqueZipRename, MeetsAnExistingFile)
{
    ScratchDir dir;
    Bytes zip = archive_of({member("s", story())});
    Bytes other = text("someone else's file");
    write_file(dir.file("story.zip"), zip);
    write_file(dir.file(canonical), other);
    RunResult r = run_tallique({"story.zip"}, dir.path());
    EXPECT_EQ(r.err, "Cannot rename story.zip to " + canonical + "\n" + file_reason_line(canonical, "exists already"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir.file("story.zip")), zip);
    EXPECT_EQ(read_file(dir.file(canonical)), other);

    // A name too long for the file system.
    ScratchDir dir2;
    std::string base(240, 'z');
    write_file(dir2.file(base + ".zip"), zip);
    r = run_tallique({base + ".zip"}, dir2.path());
    const std::string long_name = base + " v15 (19xx)(Infocom)[820308].zip";
    EXPECT_EQ(r.err, "Cannot rename " + base + ".zip to " + long_name + "\n" +
                         file_reason_line(long_name, "File name too long"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(list_dir(dir2.path()), std::vector<std::string>{base + ".zip"});
}

} // namespace
