// tallique end to end on a collection: several inputs with their paths in
// front of each line, -r over folders, and the catalogue (-l, TSV and JSON)
// of a mixed folder, checked line for line; nothing is ever renamed there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cstring>

#include "support/files.h"
#include "support/run.h"
#include "support/story_builder.h"
#include "support/transcript.h"
#include "support/zip_fixtures.h"

namespace {

Bytes story(int version, int release, const std::string& serial, std::size_t length = 6000)
{
    StoryOptions o;
    o.version = version;
    o.release = release;
    o.serial = serial;
    o.length = length;
    return make_story(o);
}

std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// The MD5 of a file or of bytes, by md5sum: the peer the md5 column is
// meant to agree with.
std::string md5sum_of(const Bytes& data)
{
    ScratchDir dir;
    write_file(dir.file("data"), data);
    RunResult r = run_program(find_tool("md5sum"), {"data"}, dir.path());
    return r.status == 0 ? r.out.substr(0, 32) : "md5sum failed";
}

std::string text_of(const std::string& path)
{
    if (!file_exists(path)) return "";
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

// The mixed folder and the lines its catalogue must give, in name order.
struct Collection {
    ScratchDir dir;
    std::vector<std::string> names;  // every entry made, for the no-rename check
    std::string tsv;                 // the expected lines after the header
    std::string json;
};

void make_collection(Collection& c)
{
    std::string d = c.dir.file("games");
    mkdir(d.c_str(), 0777);
    mkdir((d + "/sub").c_str(), 0777);

    Bytes zork = story(3, 88, "840726");
    write_file(d + "/a-zork.dat", zork);
    c.tsv += "games/a-zork.dat\t-\t3\t88\t840726\t6000\t6000\tgood\tZCODE-88-840726\tZork I\t" +
             md5sum_of(zork) + "\n";
    c.json += "{\"file\": \"games/a-zork.dat\", \"member\": null, \"version\": 3, \"release\": 88, "
              "\"serial\": \"840726\", \"length\": 6000, \"size\": 6000, \"verdict\": \"good\", "
              "\"ifid\": \"ZCODE-88-840726\", \"game\": \"Zork I\", \"md5\": \"" + md5sum_of(zork) +
              "\"}\n";

    Bytes padded = story(3, 2, "950321");
    std::string sum_padded = hex4(get_word(padded, 0x1C));
    padded.resize(6200, 0);
    write_file(d + "/b-padded.dat", padded);
    c.tsv += "games/b-padded.dat\t-\t3\t2\t950321\t6000\t6200\tbad length\tZCODE-2-950321-" +
             sum_padded + "\t-\t" + md5sum_of(padded) + "\n";

    Bytes damaged = story(4, 77, "850814", 8000);
    std::string sum_damaged = hex4(get_word(damaged, 0x1C));
    damaged[5000] ^= 0xFF;
    write_file(d + "/c-damaged.z4", damaged);
    c.tsv += "games/c-damaged.z4\t-\t4\t77\t850814\t8000\t8000\tbad checksum\tZCODE-77-850814\t"
             "A Mind Forever Voyaging\t" + md5sum_of(damaged) + "\n";

    std::string readme = "Hello, this is a text file\twith a tab and some more words.\n";
    write_text(d + "/d-readme.txt", readme);
    c.tsv += "games/d-readme.txt\t-\t-\t-\t-\t-\t" + std::to_string(readme.size()) +
             "\tbad version\t-\t-\t-\n";

    Bytes gold = story(5, 52, "871125", 8000);
    FixtureArchive a;
    a.members = {fixture_member("folder/", {}, 0), fixture_member("zork1.z5", gold, 8)};
    write_file(d + "/e-gold.zip", build_zip(a));
    c.tsv += "games/e-gold.zip\tzork1.z5\t5\t52\t871125\t8000\t8000\tgood\tZCODE-52-871125\t"
             "Zork I (solid gold)\t" + md5sum_of(gold) + "\n";
    c.json += "{\"file\": \"games/e-gold.zip\", \"member\": \"zork1.z5\", \"version\": 5, "
              "\"release\": 52, \"serial\": \"871125\", \"length\": 8000, \"size\": 8000, "
              "\"verdict\": \"good\", \"ifid\": \"ZCODE-52-871125\", "
              "\"game\": \"Zork I (solid gold)\", \"md5\": \"" + md5sum_of(gold) + "\"}\n";

    write_text(d + "/f-broken.zip", "PK, but no archive");
    c.tsv += "games/f-broken.zip\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n";
    c.json += "{\"file\": \"games/f-broken.zip\", \"member\": null, \"version\": null, "
              "\"release\": null, \"serial\": null, \"length\": null, \"size\": null, "
              "\"verdict\": \"not loaded\", \"ifid\": null, \"game\": null, \"md5\": null}\n";

    StoryOptions early;
    early.version = 1;
    early.release = 5;
    early.serial = std::string(6, '\0');
    early.header_length = false;
    early.length = 3000;
    write_file(d + "/g-early.dat", make_story(early));
    c.tsv += "games/g-early.dat\t-\t1\t5\t??????\t-\t3000\tunknown checksum\tZCODE-5-------\t"
             "Zork I\t" + md5sum_of(make_story(early)) + "\n";

    // A name with a tab, a newline and a byte that is not UTF-8.
    std::string odd = "h\tname\n\xff.dat";
    write_file(d + "/" + odd, story(3, 1, "261222"));
    std::string sum_odd = hex4(get_word(story(3, 1, "261222"), 0x1C));
    std::string md5_odd = md5sum_of(story(3, 1, "261222"));
    c.tsv += "games/h\\tname\\n\xff.dat\t-\t3\t1\t261222\t6000\t6000\tgood\tZCODE-1-261222-" +
             sum_odd + "\t-\t" + md5_odd + "\n";
    // Not UTF-8: the name as its bytes, "games/h\tname\n\xff.dat".
    c.json += "{\"file\": [103, 97, 109, 101, 115, 47, 104, 9, 110, 97, 109, 101, 10, 255, 46, 100, "
              "97, 116], \"member\": null, \"version\": 3, "
              "\"release\": 1, \"serial\": \"261222\", \"length\": 6000, \"size\": 6000, "
              "\"verdict\": \"good\", \"ifid\": \"ZCODE-1-261222-" + sum_odd +
              "\", \"game\": null, \"md5\": \"" + md5_odd + "\"}\n";

    write_file(d + "/i-short.dat", Bytes(10, 3));
    c.tsv += "games/i-short.dat\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n";

    // Links to folders are not followed, a FIFO is passed over; a link to
    // a file is a file.
    ASSERT_EQ(symlink("sub", (d + "/j-link").c_str()), 0);
    ASSERT_EQ(symlink("..", (d + "/sub/loop").c_str()), 0);
    ASSERT_EQ(mkfifo((d + "/k-fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink("a-zork.dat", (d + "/l-file-link").c_str()), 0);
    c.tsv += "games/l-file-link\t-\t3\t88\t840726\t6000\t6000\tgood\tZCODE-88-840726\tZork I\t" +
             md5sum_of(zork) + "\n";

    Bytes branded = story(3, 9, "123456");
    const char brand[] = "UUID://0BF8C2D4-1111-4222-8333-944455556666//";
    std::memcpy(branded.data() + 4000, brand, std::strlen(brand));
    fix_checksum(branded);
    write_file(d + "/sub/branded.dat", branded);
    c.tsv += "games/sub/branded.dat\t-\t3\t9\t123456\t6000\t6000\tgood\t"
             "0BF8C2D4-1111-4222-8333-944455556666\t-\t" + md5sum_of(branded) + "\n";
    c.names = list_dir(d);
}

TEST(TalliqueCatalogue, MixedFolderLineForLine)
{
    Collection c;
    make_collection(c);
    RunResult r = run_tallique({"-l", "-r", "games"}, c.dir.path());
    EXPECT_EQ(r.out,
              "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n" + c.tsv);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);  // two files did not load
    EXPECT_EQ(list_dir(c.dir.file("games")), c.names);
    EXPECT_EQ(text_of(c.dir.file("ziperr.txt")),
              "Error in zipfile games/f-broken.zip: Reading ECD (end of central directory)\n");

    // The JSON form: the same files, one object per line.
    RunResult j = run_tallique({"-lr", "--json", "games"}, c.dir.path());
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < j.out.size()) {
        std::size_t end = j.out.find('\n', at);
        lines.push_back(j.out.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 11u) << j.out;
    at = 0;
    for (std::size_t index : {0u, 4u, 5u, 7u}) {
        std::size_t end = c.json.find('\n', at);
        EXPECT_EQ(lines[index], c.json.substr(at, end + 1 - at)) << index;
        at = end + 1;
    }
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(list_dir(c.dir.file("games")), c.names);
}

// A zip of two games and a note gives a row per game; what pelfry reads as a
// disk image (a bare image, a zip of images, a gzipped image) says so and
// fakes no header values; two copies of one story are one iFiction story.
// Each form line for line, the iFiction document also through Python's XML
// parser.
TEST(TalliqueCatalogue, StoryMembersDiskImagesAndEveryForm)
{
    if (find_tool("md5sum").empty()) GTEST_SKIP() << "md5sum not installed (coreutils): skipped";
    ScratchDir dir;
    std::string d = dir.file("c");
    mkdir(d.c_str(), 0777);
    Bytes one = story(3, 1, "261222"), gold = story(5, 52, "871125", 8000);
    FixtureArchive two;
    two.members = {fixture_member("readme.txt", Bytes(500, 'x'), 8), fixture_member("one.z3", one, 8),
                   fixture_member("gold/two.z5", gold, 0)};
    write_file(d + "/a-two.zip", build_zip(two));
    Bytes apple(143360, 0);
    apple[0] = 1;  // a DOS 3.3 boot sector starts so: no story's version 1
    write_file(d + "/b-apple.dsk", apple);
    FixtureArchive disks;
    disks.members = {fixture_member("Disk 1.d64", Bytes(174848, 0), 8)};
    Bytes disks_zip = build_zip(disks);
    write_file(d + "/c-disks.zip", disks_zip);
    gzFile gz = gzopen((d + "/d-game.adf.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    Bytes adf(901120, 0);
    ASSERT_EQ(gzwrite(gz, adf.data(), static_cast<unsigned>(adf.size())), static_cast<int>(adf.size()));
    gzclose(gz);
    const std::string gz_size = std::to_string(read_file(d + "/d-game.adf.gz").size());
    Bytes zork = story(3, 88, "840726");
    write_file(d + "/e-zork.dat", zork);
    write_file(d + "/f-copy, \"2\".z3", zork);

    const std::string m1 = md5sum_of(one), m2 = md5sum_of(gold), mz = md5sum_of(zork);
    const std::string s1 = hex4(get_word(one, 0x1C));
    const std::string zip_size = std::to_string(disks_zip.size());
    RunResult r = run_tallique({"-l", "-r", "c"}, dir.path());
    EXPECT_EQ(r.out,
              "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n"
              "c/a-two.zip\tone.z3\t3\t1\t261222\t6000\t6000\tgood\tZCODE-1-261222-" + s1 + "\t-\t" + m1 + "\n"
              "c/a-two.zip\tgold/two.z5\t5\t52\t871125\t8000\t8000\tgood\tZCODE-52-871125\t"
              "Zork I (solid gold)\t" + m2 + "\n"
              "c/b-apple.dsk\t-\t-\t-\t-\t-\t143360\tdisk image\t-\t-\t-\n"
              "c/c-disks.zip\t-\t-\t-\t-\t-\t" + zip_size + "\tdisk image\t-\t-\t-\n"
              "c/d-game.adf.gz\t-\t-\t-\t-\t-\t" + gz_size + "\tdisk image\t-\t-\t-\n"
              "c/e-zork.dat\t-\t3\t88\t840726\t6000\t6000\tgood\tZCODE-88-840726\tZork I\t" + mz + "\n"
              "c/f-copy, \"2\".z3\t-\t3\t88\t840726\t6000\t6000\tgood\tZCODE-88-840726\tZork I\t" + mz + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    RunResult csv = run_tallique({"-l", "--csv", "-r", "c"}, dir.path());
    EXPECT_EQ(csv.out,
              "file,member,version,release,serial,length,size,verdict,ifid,game,md5\r\n"
              "c/a-two.zip,one.z3,3,1,261222,6000,6000,good,ZCODE-1-261222-" + s1 + ",," + m1 + "\r\n"
              "c/a-two.zip,gold/two.z5,5,52,871125,8000,8000,good,ZCODE-52-871125,"
              "Zork I (solid gold)," + m2 + "\r\n"
              "c/b-apple.dsk,,,,,,143360,disk image,,,\r\n"
              "c/c-disks.zip,,,,,," + zip_size + ",disk image,,,\r\n"
              "c/d-game.adf.gz,,,,,," + gz_size + ",disk image,,,\r\n"
              "c/e-zork.dat,,3,88,840726,6000,6000,good,ZCODE-88-840726,Zork I," + mz + "\r\n"
              "\"c/f-copy, \"\"2\"\".z3\",,3,88,840726,6000,6000,good,ZCODE-88-840726,Zork I," + mz +
                  "\r\n");
    EXPECT_EQ(csv.status, 0);

    RunResult xml = run_tallique({"-l", "-r", "--ifiction", "c"}, dir.path());
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ifindex version=\"1.0\" xmlns=\"http://babel.ifarchive.org/protocol/iFiction/\">\n"
        "  <story>\n"
        "    <identification><ifid>ZCODE-1-261222-" + s1 + "</ifid><format>zcode</format></identification>\n"
        "    <bibliographic><title>one</title><author>Anonymous</author></bibliographic>\n"
        "    <zcode><release>1</release><serial>261222</serial><checksum>" + s1 + "</checksum></zcode>\n"
        "  </story>\n"
        "  <story>\n"
        "    <identification><ifid>ZCODE-52-871125</ifid><format>zcode</format></identification>\n"
        "    <bibliographic><title>Zork I (solid gold)</title><author>Infocom</author></bibliographic>\n"
        "    <zcode><release>52</release><serial>871125</serial><checksum>" + hex4(get_word(gold, 0x1C)) +
        "</checksum></zcode>\n"
        "  </story>\n"
        "  <story>\n"
        "    <identification><ifid>ZCODE-88-840726</ifid><format>zcode</format></identification>\n"
        "    <bibliographic><title>Zork I</title><author>Infocom</author></bibliographic>\n"
        "    <zcode><release>88</release><serial>840726</serial><checksum>" + hex4(get_word(zork, 0x1C)) +
        "</checksum></zcode>\n"
        "  </story>\n"
        "</ifindex>\n";
    EXPECT_EQ(xml.out, document);
    EXPECT_EQ(xml.status, 0);
    if (find_tool("python3").empty()) GTEST_SKIP() << "python3 not installed: XML parser check skipped";
    write_text(dir.file("out.xml"), xml.out);
    EXPECT_TRUE(run_shell(
        "python3 -c \"import xml.etree.ElementTree as E; n='{http://babel.ifarchive.org/protocol/iFiction/}'; "
        "r=E.parse('out.xml').getroot(); assert r.tag==n+'ifindex'; "
        "assert [s.find(n+'identification/'+n+'ifid').text for s in r.findall(n+'story')]=="
        "['ZCODE-1-261222-" + s1 + "','ZCODE-52-871125','ZCODE-88-840726']\"",
        dir.path()));
}

// A name with a carriage return and a terminal's escape sequence can
// neither split a line nor reach the terminal raw, in any form.
// The disks pelfry now reads by their content at byte 1024 or their size
// are disk images to the catalogue too: ProDOS volumes (.po and .hdv of any
// size, an 800K .dsk), a 1.44 MB HFS disk, an HD ADF.  An 800K .po without
// ProDOS's volume directory is none.
TEST(TalliqueCatalogue, NewDiskKindsAreDiskImages)
{
    ScratchDir dir;
    auto prodos = [](std::size_t size) {
        Bytes b(size, 0);
        b[1028] = 0xF5;  // the volume directory's header: storage type F, a name of 5
        std::memcpy(&b[1029], "GAMES", 5);
        b[1028 + 0x1F] = 0x27;
        b[1028 + 0x20] = 0x0D;
        return b;
    };
    Bytes hfs(1474560, 0);
    hfs[1024] = 'B', hfs[1025] = 'D', hfs[1024 + 0x13] = 0x40, hfs[1024 + 0x16] = 0x02;
    const struct {
        const char* name;
        Bytes bytes;
        bool image;
    } files[] = {
        {"a.po", prodos(819200), true},       {"b.hdv", prodos(4000 * 512), true}, {"c.dsk", prodos(819200), true},
        {"d.img", hfs, true},                 {"e.adf", Bytes(1802240, 0), true},  {"f.po", Bytes(819200, 0), false},
    };
    std::string want = "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n";
    std::vector<std::string> args{"-l"};
    for (const auto& f : files) {
        write_file(dir.file(f.name), f.bytes);
        args.push_back(f.name);
        want += std::string(f.name) + "\t-\t-\t-\t-\t-\t" + std::to_string(f.bytes.size()) + "\t" +
                (f.image ? "disk image" : "bad version") + "\t-\t-\t-\n";
    }
    const RunResult r = run_tallique(args, dir.path());
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
}

TEST(TalliqueCatalogue, ControlBytesOfANameAreEscaped)
{
    ScratchDir dir;
    const std::string name = "x\r\x1b[2J.z3";
    Bytes s = story(3, 88, "840726");
    write_file(dir.file(name), s);
    RunResult tsv = run_tallique({"-l", name}, dir.path());
    EXPECT_EQ(tsv.out.find("\nx\\r\\x1B[2J.z3\t-\t3\t88\t"), tsv.out.find('\n')) << tsv.out;
    RunResult json = run_tallique({"-l", "--json", name}, dir.path());
    EXPECT_EQ(json.out.rfind("{\"file\": \"x\\r\\u001b[2J.z3\", \"member\": null, ", 0), 0u) << json.out;
    RunResult csv = run_tallique({"-l", "--csv", name}, dir.path());
    EXPECT_EQ(csv.out.find("\n\"x\r\x1b[2J.z3\",,3,88,"), csv.out.find('\n')) << csv.out;
    RunResult xml = run_tallique({"-l", "--ifiction", name}, dir.path());
    EXPECT_NE(xml.out.find("<title>Zork I</title>"), std::string::npos);
    for (const RunResult* r : {&tsv, &json, &xml})
        EXPECT_EQ(r->out.find_first_of("\r\x1b"), std::string::npos) << r->out;
}

// Options of the catalogue: one form only, and only with -l.
TEST(TalliqueCatalogue, FormOptions)
{
    ScratchDir dir;
    write_file(dir.file("z.dat"), story(3, 88, "840726"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"--csv", "z.dat"}, "Illegal option --csv"},
        {{"-i", "--ifiction", "z.dat"}, "Illegal option --ifiction"},
        {{"-l", "--csv", "--json", "z.dat"}, "Illegal option --json"},
    };
    for (const Case& c : cases) {
        RunResult r = run_tallique(c.args, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
    RunResult twice = run_tallique({"-l", "--csv", "--csv", "z.dat"}, dir.path());
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.out.rfind("file,member,", 0), 0u);
}

// Without -r a folder is a file that does not load; with one input no path
// is put in front of the renaming form's lines, with several every line has
// its file's.
TEST(TalliqueSeveral, PathsInFrontOfEveryLine)
{
    ScratchDir dir;
    mkdir(dir.file("f").c_str(), 0777);
    Bytes padded = story(3, 1, "261222");
    padded.resize(6002, 0);
    write_file(dir.file("f/one.dat"), padded);
    write_file(dir.file("f/two.dat"), story(3, 1, "261222"));
    write_text(dir.file("f/three.dat"), "x");

    RunResult r = run_tallique({"-i", "f"}, dir.path());
    EXPECT_EQ(r.err, "Error opening f\n" + file_reason_line("f", "is a folder (use -r)"));
    EXPECT_EQ(r.status, 1);

    r = run_tallique({"-i", "-r", "f"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "f/one.dat: Size  1772 incorrect, should be  1770\n"
                     "f/three.dat: Error opening f/three.dat\n" +
                         file_reason_line("f/three.dat", "is shorter than a story header (30 bytes)"));
    EXPECT_EQ(r.status, 1);

    r = run_tallique({"-i", "f/two.dat", "f/one.dat"}, dir.path());
    EXPECT_EQ(r.err, "f/one.dat: Size  1772 incorrect, should be  1770\n");
    EXPECT_EQ(r.status, 0);

    r = run_tallique({"-l", "f"}, dir.path());
    EXPECT_EQ(r.out, "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n"
                     "f\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n");
    EXPECT_EQ(r.status, 1);

    // Renaming a whole folder: each file gets its own name.
    r = run_tallique({"-r", "f/"}, dir.path());
    EXPECT_EQ(r.err, "f/one.dat: Size  1772 incorrect, should be  1770\n"
                     "f/three.dat: Error opening f/three.dat\n" +
                         file_reason_line("f/three.dat", "is shorter than a story header (30 bytes)"));
    EXPECT_EQ(list_dir(dir.file("f")),
              (std::vector<std::string>{"one.z3", "three.dat", "two.z3"}));
}

// A folder that cannot be read is a line of its own; the walk goes on.
TEST(TalliqueSeveral, UnreadableFolder)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not bind";
    ScratchDir dir;
    mkdir(dir.file("f").c_str(), 0777);
    mkdir(dir.file("f/closed").c_str(), 0000);
    write_file(dir.file("f/z.dat"), story(3, 88, "840726"));
    RunResult r = run_tallique({"-l", "-r", "f"}, dir.path());
    chmod(dir.file("f/closed").c_str(), 0777);
    EXPECT_EQ(r.out, "file\tmember\tversion\trelease\tserial\tlength\tsize\tverdict\tifid\tgame\tmd5\n"
                     "f/closed\t-\t-\t-\t-\t-\t-\tnot loaded\t-\t-\t-\n"
                     "f/z.dat\t-\t3\t88\t840726\t6000\t6000\tgood\tZCODE-88-840726\tZork I\t" +
                     md5sum_of(story(3, 88, "840726")) + "\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
